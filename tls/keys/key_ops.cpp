// The handshakes' key operations over the crypto layer: each checks what a
// peer or a caller could get wrong (sizes, hash numbers, curves) before the
// primitive runs, and turns its results into the TLS layer's codes.
#include "keys/key_ops.h"

#include <string.h>

#include "keys/suites.h"
#include "tirncrypt/bigint.h"
#include "tirncrypt/dh.h"
#include "tirncrypt/ecc.h"
#include "tirncrypt/error.h"
#include "tirncrypt/hash.h"
#include "tirncrypt/rsa.h"
#include "tirnssl/error.h"

namespace tirn {
namespace {

// The hash and MGF of a PSS signature, or -173 for a hash TLS does not
// pair with PSS.
struct PssParams {
    // The defaults name no hash and no MGF, and TlsPssHashParams leaves them as they are when it
    // refuses a hash.
    int hashType = TC_HASH_TYPE_NONE;
    int mgf = TC_MGF1_NONE;
};

int PssOf(int hashId, PssParams* p)
{
    return TlsPssHashParams(hashId, &p->hashType, &p->mgf);
}

// A signature or ciphertext must be exactly the modulus long: a shorter or
// longer one is another integer than the sender made.
int CheckBlockSize(const RsaKey* key, uint32_t sigLen)
{
    const int k = tc_RsaOutputSize(key);
    // Must come before the cast below, which would turn a negative code into a huge length.
    if (k <= 0)
        return TC_ERR_BAD_ARG;
    // For a 2048-bit key k is 256, so a 255-byte signature gives TC_ERR_BUFFER.
    return sigLen == static_cast<uint32_t>(k) ? 0 : TC_ERR_BUFFER;
}

// Opens sig in place and answers whether it carries data: 0 when it
// matches, mismatch when it opened to something else, or the opening's
// code.
int OpenAndCompare(SslConnection* conn, uint8_t* sig, uint32_t sigLen, const uint8_t* data, uint32_t dataLen,
                   int sigAlgo, int hashId, RsaKey* key, int mismatch)
{
    // The opening works in place, so this will point into sig. The signature bytes are overwritten
    // and the buffer must stay alive until the comparison is done.
    uint8_t* opened = nullptr;
    const int n = TlsRsaVerify(conn, sig, sigLen, &opened, sigAlgo, hashId, key);
    // Negative codes, including those of the size and hash checks, pass through unchanged; an
    // empty result counts as a mismatch.
    if (n < 1)
        return n < 0 ? n : mismatch;
    if (opened == nullptr)
        return mismatch;
    // PSS is salted, so the opened bytes cannot be compared with the data directly; the padding
    // check works the salt in. PssOf's result needs no test here, because TlsRsaVerify has already
    // refused a hash it cannot map.
    if (IsPssSignature(sigAlgo)) {
        PssParams p;
        PssOf(hashId, &p);
        return tc_RsaPssCheckPaddingSalt(data, dataLen, opened, static_cast<uint32_t>(n), p.hashType,
                                         TC_RSA_PSS_SALT_DEFAULT, mp_bit_length(&key->n)) == 0
                   ? 0
                   : mismatch;
    }
    // The length is compared first, so memcmp reads no more than n opened bytes. The data must be
    // everything the padding enclosed, not a prefix of it.
    if (static_cast<uint32_t>(n) != dataLen || memcmp(opened, data, dataLen) != 0)
        return mismatch;
    return 0;
}

// The length an RSA call answered into *outLen: a call that answers no
// length has made nothing, which is no success.
int StoreLength(int ret, uint32_t* outLen)
{
    // On an error *outLen keeps its old value; a return of 256 stores 256 and answers 0.
    if (ret < 0)
        return ret;
    if (ret == 0)
        return TIRNSSL_ERR_RSA_PRIVATE;
    *outLen = static_cast<uint32_t>(ret);
    return 0;
}

// The callers read dp->id and dp->size or hand the key on, so a key without curve parameters is
// refused first.
bool HasCurve(const EccKey* key)
{
    return key != nullptr && key->dp != nullptr;
}

// Whether sig is the one DER encoding of its r and s: other length forms,
// padding bytes or signs would make the same signature several byte
// strings.
bool IsStrictDerSignature(const uint8_t* sig, uint32_t sigLen)
{
    // Works by decoding to raw r and s, encoding them again and comparing. An r of 1 written as 02
    // 02 00 01 would come back as 02 01 01, so the bytes differ and the signature is refused.
    uint8_t r[TC_ECC_MAX_SIZE + 8], s[TC_ECC_MAX_SIZE + 8];
    uint32_t rLen = sizeof(r), sLen = sizeof(s);
    if (tc_EccSigToRawRs(sig, sigLen, r, &rLen, s, &sLen) != 0)
        return false;
    uint8_t der[2 * (TC_ECC_MAX_SIZE + 8) + 16];
    uint32_t derLen = sizeof(der);
    if (tc_EccSigFromRawRs(r, rLen, s, sLen, der, &derLen) != 0)
        return false;
    return derLen == sigLen && memcmp(der, sig, sigLen) == 0;
}

} // namespace

// Both ids take the PSS path everywhere in this file; any other value is handled as the plain RSA
// signature scheme.
bool IsPssSignature(int sigAlgo)
{
    return sigAlgo == kSigRsaPss || sigAlgo == kSigRsaPssPss;
}

int TlsPssHashParams(int tlsHash, int* hashType, int* mgf)
{
    // Only hashType is required; a caller that does not need the MGF passes null for mgf.
    if (hashType == nullptr)
        return TC_ERR_BAD_ARG;
    switch (tlsHash) {
    case HashAlgorithm::kSha256:
        *hashType = TC_HASH_TYPE_SHA256;
        if (mgf != nullptr)
            *mgf = TC_MGF1_SHA256;
        return 0;
    case HashAlgorithm::kSha384:
        *hashType = TC_HASH_TYPE_SHA384;
        if (mgf != nullptr)
            *mgf = TC_MGF1_SHA384;
        return 0;
    case HashAlgorithm::kSha512:
        *hashType = TC_HASH_TYPE_SHA512;
        if (mgf != nullptr)
            *mgf = TC_MGF1_SHA512;
        return 0;
    // Both outputs are left untouched for a hash that has no pairing.
    default: return TC_ERR_BAD_ARG;
    }
}

int TlsRsaSign(SslConnection* conn, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen, int sigAlgo,
               int hashId, RsaKey* key)
{
    if (conn == nullptr || in == nullptr || out == nullptr || outLen == nullptr || key == nullptr)
        return TC_ERR_BAD_ARG;
    int ret;
    // On entry *outLen is the room in out; StoreLength replaces it with the signature's length.
    // hashId matters only on the PSS branch.
    if (IsPssSignature(sigAlgo)) {
        PssParams p;
        if ((ret = PssOf(hashId, &p)) != 0)
            return ret;
        ret = tc_RsaPssSign(in, inLen, out, *outLen, p.hashType, p.mgf, key, conn->rng);
    } else {
        ret = tc_RsaSign(in, inLen, out, *outLen, key, conn->rng);
    }
    return StoreLength(ret, outLen);
}

int TlsRsaVerify(SslConnection* conn, uint8_t* sig, uint32_t sigLen, uint8_t** out, int sigAlgo, int hashId,
                 RsaKey* key)
{
    if (conn == nullptr || sig == nullptr || out == nullptr || key == nullptr)
        return TC_ERR_BAD_ARG;
    *out = nullptr;
    // Runs ahead of both schemes, so neither primitive sees a signature of the wrong length.
    int ret = CheckBlockSize(key, sigLen);
    if (ret != 0)
        return ret;
    // The plain scheme ignores hashId and returns the enclosed bytes, which the caller has to
    // compare itself.
    if (!IsPssSignature(sigAlgo))
        return tc_RsaVerifyInPlace(sig, sigLen, out, key);
    PssParams p;
    if ((ret = PssOf(hashId, &p)) != 0)
        return ret;
    return tc_RsaPssVerifyInPlace(sig, sigLen, out, p.hashType, p.mgf, key);
}

int TlsRsaVerifySignature(SslConnection* conn, uint8_t* sig, uint32_t sigLen, const uint8_t* expected,
                          uint32_t expectedLen, int sigAlgo, int hashId, RsaKey* key)
{
    // An empty expectation is refused as a bad argument, so it is not reported as a signature
    // mismatch.
    if (expected == nullptr || expectedLen == 0)
        return TC_ERR_BAD_ARG;
    return OpenAndCompare(conn, sig, sigLen, expected, expectedLen, sigAlgo, hashId, key,
                          TIRNSSL_ERR_VERIFY_SIGNATURE);
}

int TlsRsaSignCheck(SslConnection* conn, uint8_t* sigCopy, uint32_t sigLen, const uint8_t* signedData,
                    uint32_t signedLen, int sigAlgo, int hashId, RsaKey* key)
{
    if (sigCopy == nullptr || signedData == nullptr)
        return TC_ERR_BAD_ARG;
    // Takes a copy because the check overwrites its input; the caller's real signature has to
    // survive in another buffer.
    if (sigLen > kMaxRsaSignature)
        return TC_ERR_BUFFER;
    // The two schemes report a failed check under different codes, so callers must be ready for
    // either.
    const int mismatch = IsPssSignature(sigAlgo) ? TIRNSSL_ERR_VERIFY_CERT : TIRNSSL_ERR_RSA_SIGNATURE_FAULT;
    return OpenAndCompare(conn, sigCopy, sigLen, signedData, signedLen, sigAlgo, hashId, key, mismatch);
}

int TlsRsaDecrypt(SslConnection* conn, uint8_t* in, uint32_t inLen, uint8_t** out, uint32_t* outLen, RsaKey* key)
{
    if (conn == nullptr || in == nullptr || out == nullptr || outLen == nullptr || key == nullptr)
        return TC_ERR_BAD_ARG;
    int ret = CheckBlockSize(key, inLen);
    // Each step runs only if the one before gave 0. An earlier failure stays in ret and
    // StoreLength hands it back.
    if (ret == 0)
        ret = tc_RsaSetRng(key, conn->rng);
    // On success *out points into in, so the plaintext lives only as long as that buffer.
    if (ret == 0)
        ret = tc_RsaPrivateDecryptInPlace(in, inLen, out, key);
    return StoreLength(ret, outLen);
}

int TlsRsaEncrypt(SslConnection* conn, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen,
                  RsaKey* key)
{
    if (conn == nullptr || in == nullptr || out == nullptr || outLen == nullptr || key == nullptr)
        return TC_ERR_BAD_ARG;
    // *outLen is read as the room in out before StoreLength overwrites it with the ciphertext's
    // length.
    return StoreLength(tc_RsaPublicEncrypt(in, inLen, out, *outLen, key, conn->rng), outLen);
}

int TlsEccSign(SslConnection* conn, const uint8_t* hash, uint32_t hashLen, uint8_t* out, uint32_t* outLen,
               EccKey* key)
{
    if (conn == nullptr || hash == nullptr || hashLen == 0 || out == nullptr || outLen == nullptr ||
        !HasCurve(key))
        return TC_ERR_BAD_ARG;
    return tc_EccSignHash(hash, hashLen, out, outLen, conn->rng, key);
}

int TlsEccVerify(SslConnection* conn, const uint8_t* sig, uint32_t sigLen, const uint8_t* hash, uint32_t hashLen,
                 EccKey* key)
{
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    // Cleared before the input checks, so a refused signature cannot leave an earlier verdict
    // standing.
    conn->handshake.eccVerifyResult = 0;
    // Malformed input gets the same code as a signature that does not verify. TC_ERR_BAD_ARG is
    // left for a null connection.
    if (sig == nullptr || sigLen == 0 || hash == nullptr || hashLen == 0 || hashLen > TC_MAX_DIGEST_SIZE ||
        !HasCurve(key) || !IsStrictDerSignature(sig, sigLen))
        return TIRNSSL_ERR_VERIFY_SIGNATURE;
    int verdict = 0;
    const int ret = tc_EccVerifyHash(sig, sigLen, hash, hashLen, &verdict, key);
    // The verdict is recorded only when the call itself succeeded.
    conn->handshake.eccVerifyResult = ret == 0 ? verdict : 0;
    if (ret == TC_ERR_MEMORY)
        return ret; // no verdict either way
    // Both conditions are needed: a call can succeed and still find the signature wrong, with
    // verdict 0.
    return ret == 0 && verdict == 1 ? 0 : TIRNSSL_ERR_VERIFY_SIGNATURE;
}

int TlsEccSharedSecret(SslConnection* conn, EccKey* privateKey, EccKey* peerKey, uint8_t* out, uint32_t* outLen)
{
    if (conn == nullptr || out == nullptr || outLen == nullptr || !HasCurve(privateKey) || !HasCurve(peerKey))
        return TC_ERR_BAD_ARG;
    // Both keys must be on one curve, and the peer's key must hold a public point, which an empty
    // or private-only key does not.
    if (privateKey->dp->id != peerKey->dp->id || peerKey->type == TC_ECC_KEY_EMPTY ||
        peerKey->type == TC_ECC_KEY_PRIVATE_ONLY)
        return TC_ERR_ECC_BAD_ARG;
    // The secret is one field element long: on a 256-bit curve 32 bytes are needed, and room for
    // 31 gives TC_ERR_BUFFER.
    if (*outLen < static_cast<uint32_t>(privateKey->dp->size))
        return TC_ERR_BUFFER;
    int ret = tc_EccSetRng(privateKey, conn->rng);
    if (ret == 0)
        ret = tc_EccSharedSecret(privateKey, peerKey, out, outLen);
    return ret;
}

int TlsEccMakeKey(SslConnection* conn, EccKey* key, EccKey* peerKey)
{
    if (conn == nullptr || key == nullptr)
        return TC_ERR_BAD_ARG;
    int size = conn->ecdheKeySz;
    int curveId = 0;
    // The peer's curve comes first, since the two keys must match for a shared secret. Next is the
    // connection's chosen curve, and last the configured size alone with curve id 0.
    if (HasCurve(peerKey)) {
        size = peerKey->dp->size;
        curveId = peerKey->dp->id;
    } else if (conn->eccCurveId != 0) {
        // eccCurveId holds an OID sum, not a curve id, and has to be converted: 526 stands for
        // secp256r1, whose size is 32.
        curveId = tc_EccCurveFromOidSum(static_cast<uint32_t>(conn->eccCurveId), nullptr, nullptr);
        if (curveId < 0)
            return curveId;
        size = tc_EccCurveIdToSize(curveId);
    }
    const int ret = tc_EccGenerateKey(conn->rng, size, key, curveId);
    if (ret != 0)
        return ret;
    // Records the curve actually generated, so a later call without a peer key stays on it even if
    // this one started from a size alone.
    conn->eccCurveId = static_cast<int32_t>(key->dp->oidSum);
    conn->group = 0;
    return 0;
}

int TlsDhGenerateKeyPair(SslConnection* conn, DhKey* dhKey, uint8_t* priv, uint32_t* privLen, uint8_t* pub,
                         uint32_t* pubLen)
{
    if (conn == nullptr || dhKey == nullptr)
        return TC_ERR_BAD_ARG;
    return tc_DhGenerateKeyPair(dhKey, conn->rng, priv, privLen, pub, pubLen);
}

int TlsDhAgree(SslConnection* conn, DhKey* dhKey, const uint8_t* priv, uint32_t privLen, const uint8_t* peerPub,
               uint32_t peerPubLen, uint8_t* out, uint32_t* outLen, const uint8_t* prime, uint32_t primeLen)
{
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    // Prime bytes passed by the caller take precedence over the key's own parameters for the
    // check, and without a key they are the only source.
    const bool byPrime = dhKey == nullptr || (prime != nullptr && primeLen != 0);
    const int check = byPrime ? tc_DhCheckPublicValueRaw(prime, primeLen, peerPub, peerPubLen)
                              : tc_DhCheckPublicValue(dhKey, peerPub, peerPubLen);
    // The peer's value is checked before the private key is used, and each way it can fail gives
    // one code.
    if (check != 0)
        return TIRNSSL_ERR_PEER_KEY_DECODE;
    // Tested after the check, so without a key a bad peer value is still reported as such and a
    // good one gives TC_ERR_BAD_ARG.
    if (dhKey == nullptr)
        return TC_ERR_BAD_ARG;
    return tc_DhAgree(dhKey, out, outLen, priv, privLen, peerPub, peerPubLen);
}

} // namespace tirn
