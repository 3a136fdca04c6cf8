// Signatures of the TLS 1.0-1.2 handshake: the own private key decoded for
// signing, the digest a ServerKeyExchange or CertificateVerify signature
// covers, signing (RSA PKCS#1 v1.5 over a DigestInfo from TLS 1.2, RSA-PSS,
// ECDSA) and checking the peer's signature with its certificate key.
#include <string.h>

#include "handshake/handshake.h"
#include "internal/util.h"
#include "keys/key_ops.h"
#include "keys/suites.h"
#include "tirncrypt/asn.h"
#include "tirncrypt/ecc.h"
#include "tirncrypt/error.h"
#include "tirncrypt/hash.h"
#include "tirncrypt/key_codecs.h"
#include "tirncrypt/memory.h"
#include "tirncrypt/rsa.h"
#include "tirnssl/error.h"

namespace tirn {

namespace {

// Only the low six bits of keyDesc tell the key kind: 0x41 and 0x01 both give 1, RSA.
constexpr uint8_t kKeyKindMask = 0x3f;
constexpr uint8_t kKeyKindNone = 0;
constexpr uint8_t kKeyKindRsa = 1;
constexpr uint8_t kKeyKindEcc = 3;
// 16 + 20 = 36 bytes.
constexpr uint32_t kMd5ShaSize = TC_MD5_DIGEST_SIZE + TC_SHA_DIGEST_SIZE;

bool Tls12(const SslConnection* conn)
{
    return IsAtLeastTls12(conn);
}

// The HashType of a TLS hash number usable in a signature, or NONE.
int HashTypeOf(uint8_t hash)
{
    // MD5 and unknown numbers give NONE, which DigestForSignature turns into an error.
    switch (hash) {
    case HashAlgorithm::kSha1: return TC_HASH_TYPE_SHA;
    case HashAlgorithm::kSha224: return TC_HASH_TYPE_SHA224;
    case HashAlgorithm::kSha256: return TC_HASH_TYPE_SHA256;
    case HashAlgorithm::kSha384: return TC_HASH_TYPE_SHA384;
    case HashAlgorithm::kSha512: return TC_HASH_TYPE_SHA512;
    default: return TC_HASH_TYPE_NONE;
    }
}

bool IsRsa(uint8_t sig)
{
    return sig == SignatureAlgorithm::kRsa || IsPssSignature(sig);
}

// What RSA signs: from TLS 1.2 a DigestInfo for PKCS#1 v1.5 and the bare
// digest for PSS; below it the 36-byte MD5 || SHA-1.
int RsaInput(const SslConnection* conn, SigScheme scheme, const uint8_t* digest, uint32_t digestSize,
             uint8_t* out, uint32_t* outSize)
{
    // Here the digest is already what the RSA operation takes: the 36-byte pair, or the hash that
    // PSS pads by itself. The caller's buffer must hold it.
    if (!Tls12(conn) || IsPssSignature(scheme.sig)) {
        memcpy(out, digest, digestSize);
        *outSize = digestSize;
        return 0;
    }
    // For SHA-256 the result is a 19-byte prefix and the 32-byte digest, 51 bytes in all.
    const int n = tc_DigestInfoEncode(out, digest, digestSize, tc_HashTypeToOidSum(HashTypeOf(scheme.hash)));
    if (n <= 0)
        return TC_ERR_CERT_ALGO_ID;
    *outSize = static_cast<uint32_t>(n);
    return 0;
}

// A signature that does not check out is refused with the caller's code;
// running out of memory on the way is no verdict on it.
int Verdict(int ret, int failed)
{
    return ret == 0 || ret == TC_ERR_MEMORY ? ret : failed;
}

} // namespace

// Looks only at presence. Whether the key decodes, or belongs to the certificate, is not settled
// here.
bool HasOwnCredentials(const SslConnection* conn)
{
    const HandshakeState& hs = conn->handshake;
    return hs.certificate != nullptr && hs.certificate->length > 0 && hs.privateKey != nullptr &&
           hs.privateKey->length > 0;
}

// Decodes the own key into hsKey, where Sign expects it, and reports how large a signature may
// get. A key of unknown kind is tried as RSA first and then as ECC. An error return may leave a
// key object in place, so the caller still has to clean up.
int LoadOwnPrivateKey(SslConnection* conn, uint32_t* signatureSize)
{
    *signatureSize = 0;
    const DerBuffer* own = conn->handshake.privateKey;
    if (own == nullptr || own->data == nullptr || own->length == 0)
        return TIRNSSL_ERR_NO_PRIVATE_KEY;
    const uint8_t kind = conn->handshake.keyDesc & kKeyKindMask;
    // Stays the result when the kind is neither RSA nor ECC, since no decoder runs then.
    int rsaResult = TC_ERR_BAD_ARG;
    if (kind == kKeyKindNone || kind == kKeyKindRsa) {
        // Set along with the allocation, because FreeKeyObject and Sign go by this kind to tell
        // what hsKey points to.
        conn->handshake.hsKeyKind = kKeyRsa;
        int ret = AllocKeyObject(conn, kKeyRsa, &conn->handshake.hsKey);
        if (ret == TC_ERR_BAD_STATE)
            return TC_ERR_BAD_STATE;
        if (ret != 0)
            return ret;
        uint32_t at = 0;
        rsaResult = tc_RsaPrivateKeyDecode(own->data, &at, static_cast<RsaKey*>(conn->handshake.hsKey), own->length);
        if (rsaResult == 0) {
            const int size = tc_RsaOutputSize(static_cast<RsaKey*>(conn->handshake.hsKey));
            // A key that decodes as RSA but is too short is final; ECC is not tried after it.
            if (size < conn->minRsaKeySz)
                return TIRNSSL_ERR_RSA_KEY_SIZE;
            *signatureSize = static_cast<uint32_t>(size);
            return 0;
        }
    }
    // RSA and ECC share the one hsKey slot, so it is emptied before the ECC object goes in.
    FreeKeyObject(conn, conn->handshake.hsKeyKind, &conn->handshake.hsKey);
    // A key declared as RSA reports its own decode error. Only an undeclared one goes on to ECC.
    if (kind != kKeyKindNone && kind != kKeyKindEcc)
        return rsaResult;
    conn->handshake.hsKeyKind = kKeyEcc;
    int ret = AllocKeyObject(conn, kKeyEcc, &conn->handshake.hsKey);
    if (ret != 0)
        return ret;
    auto* key = static_cast<EccKey*>(conn->handshake.hsKey);
    uint32_t at = 0;
    if ((ret = tc_EccPrivateKeyDecode(own->data, &at, key, own->length)) != 0)
        return ret;
    if (tc_EccKeySize(key) < conn->minEccKeySz)
        return TIRNSSL_ERR_ECC_KEY_SIZE;
    *signatureSize = static_cast<uint32_t>(tc_EccSignatureSize(key));
    return 0;
}

// Hashes the whole signed data in one go. From TLS 1.2 the scheme names the hash, so SHA-256 gives
// 32 bytes; below it the scheme's hash is ignored and RSA gets 36 bytes, anything else 20. The
// caller's buffer must hold the largest of these. outSize may be set even when hashing fails, so
// the return value decides.
int DigestForSignature(const SslConnection* conn, SigScheme scheme, const uint8_t* data, uint32_t size,
                       uint8_t* out, uint32_t* outSize)
{
    if (Tls12(conn)) {
        const int type = HashTypeOf(scheme.hash);
        if (type == TC_HASH_TYPE_NONE)
            return TC_ERR_CERT_ALGO_ID;
        const int digestSize = tc_HashGetDigestSize(type);
        const int ret = tc_Hash(type, data, size, out, static_cast<uint32_t>(digestSize));
        *outSize = static_cast<uint32_t>(digestSize);
        return ret;
    }
    if (IsRsa(scheme.sig)) {
        *outSize = kMd5ShaSize;
        return tc_Hash(TC_HASH_TYPE_MD5_SHA, data, size, out, kMd5ShaSize);
    }
    *outSize = TC_SHA_DIGEST_SIZE;
    return tc_Hash(TC_HASH_TYPE_SHA, data, size, out, TC_SHA_DIGEST_SIZE);
}

// Selects among transcript digests that were computed earlier and hashes nothing itself, unlike
// DigestForSignature.
int CertVerifyDigest(const SslConnection* conn, SigScheme scheme, const HandshakeDigests& d, uint8_t* out,
                     uint32_t* outSize)
{
    // The preset serves two cases: SHA-1 named in TLS 1.2, and ECDSA below it.
    const uint8_t* from = d.sha1;
    uint32_t size = TC_SHA_DIGEST_SIZE;
    if (Tls12(conn)) {
        switch (scheme.hash) {
        case HashAlgorithm::kSha256: from = d.sha256, size = TC_SHA256_DIGEST_SIZE; break;
        case HashAlgorithm::kSha384: from = d.sha384, size = TC_SHA384_DIGEST_SIZE; break;
        case HashAlgorithm::kSha512: from = d.sha512, size = TC_SHA512_DIGEST_SIZE; break;
        case HashAlgorithm::kSha1: break;
        // No transcript digest exists for any other hash: it cannot be
        // signed or checked, rather than being taken as SHA-1.
        default: return TC_ERR_CERT_ALGO_ID;
        }
    } else if (IsRsa(scheme.sig)) {
        // MD5 || SHA-1, which the record holds side by side.
        memcpy(out, d.md5, TC_MD5_DIGEST_SIZE);
        memcpy(out + TC_MD5_DIGEST_SIZE, d.sha1, TC_SHA_DIGEST_SIZE);
        *outSize = kMd5ShaSize;
        return 0;
    }
    memcpy(out, from, size);
    *outSize = size;
    return 0;
}

namespace {

// One hook for the whole process, shared by all connections and read without a lock, so it should
// be set before any handshake signs.
SigningHook signingHook = nullptr;

// Signs with the key LoadOwnPrivateKey left behind, after checking that the scheme suits its kind.
// outSize goes in as the room in out and comes back as the signature's length.
int Sign(SslConnection* conn, SigScheme scheme, const uint8_t* digest, uint32_t digestSize, uint8_t* out,
    uint32_t* outSize)
{
    if (conn->handshake.hsKey == nullptr)
        return TIRNSSL_ERR_NO_PRIVATE_KEY;
    if (conn->handshake.hsKeyKind == kKeyEcc) {
        if (scheme.sig != SignatureAlgorithm::kEcdsa)
            return TC_ERR_CERT_ALGO_ID;
        return TlsEccSign(conn, digest, digestSize, out, outSize, static_cast<EccKey*>(conn->handshake.hsKey));
    }
    if (conn->handshake.hsKeyKind != kKeyRsa || !IsRsa(scheme.sig))
        return TC_ERR_CERT_ALGO_ID;
    auto* key = static_cast<RsaKey*>(conn->handshake.hsKey);
    uint8_t input[kMaxSignedDigest];
    uint32_t inputSize = 0;
    int ret = RsaInput(conn, scheme, digest, digestSize, input, &inputSize);
    if (ret == 0)
        ret = TlsRsaSign(conn, input, inputSize, out, outSize, scheme.sig, scheme.hash, key);
    if (ret == 0) {
        // A fault in the private operation would give the key away: every
        // signature is opened again before it leaves.
        uint8_t copy[kMaxRsaSignature];
        // Keeps the copy within its fixed buffer; an empty signature cannot be checked and counts
        // as a fault.
        if (*outSize == 0 || *outSize > sizeof copy) {
            ret = TIRNSSL_ERR_RSA_SIGNATURE_FAULT;
        } else {
            memcpy(copy, out, *outSize);
            // Opens the copy, so out keeps the bytes to send. A mismatch makes the whole call
            // fail.
            ret = TlsRsaSignCheck(conn, copy, *outSize, input, inputSize, scheme.sig, scheme.hash, key);
        }
    }
    SecureZero(input, sizeof input);
    return ret;
}

} // namespace

// Passing null goes back to signing directly.
void SetSigningHook(SigningHook hook)
{
    signingHook = hook;
}

int SignDigest(SslConnection* conn, SigScheme scheme, const uint8_t* digest, uint32_t digestSize,
    uint8_t* out, uint32_t* outSize)
{
    // The hook replaces the signing step entirely, and its result is the caller's result. It is
    // given Sign as its last argument so that it can still run the normal operation.
    if (signingHook != nullptr)
        return signingHook(conn, scheme, digest, digestSize, out, outSize, Sign);
    return Sign(conn, scheme, digest, digestSize, out, outSize);
}

// Picks the peer key by the scheme, not by the certificate, so a scheme for which no key was
// stored ends in TIRNSSL_ERR_NO_PEER_KEY. Errors found before the verification keep their own
// code.
int VerifyPeerSignature(SslConnection* conn, SigScheme scheme, const uint8_t* digest, uint32_t digestSize,
                        ByteView signature, int failed)
{
    if (scheme.sig == SignatureAlgorithm::kEcdsa) {
        if (conn->handshake.peerEccDsaKey == nullptr || conn->handshake.peerEccDsaKeyPresent == 0)
            return TIRNSSL_ERR_NO_PEER_KEY;
        const int ret =
            TlsEccVerify(conn, signature.data, signature.size, digest, digestSize, conn->handshake.peerEccDsaKey);
        return Verdict(ret, failed);
    }
    if (!IsRsa(scheme.sig))
        return TC_ERR_CERT_ALGO_ID;
    if (conn->handshake.peerRsaKey == nullptr || conn->handshake.peerRsaKeyPresent == 0)
        return TIRNSSL_ERR_NO_PEER_KEY;
    // Both limits protect the fixed copy below. A signature of impossible length is simply a bad
    // one, so the caller's code is returned.
    if (signature.size == 0 || signature.size > kMaxRsaSignature)
        return failed;
    uint8_t expected[kMaxSignedDigest];
    uint32_t expectedSize = 0;
    // Uses the same encoding as the signing side, so the opened signature is compared with exactly
    // what a correct signer would have put in.
    int ret = RsaInput(conn, scheme, digest, digestSize, expected, &expectedSize);
    if (ret != 0)
        return ret;
    // Opened in a copy: the message stays as it came for the transcript.
    uint8_t sig[kMaxRsaSignature];
    memcpy(sig, signature.data, signature.size);
    ret = TlsRsaVerifySignature(conn, sig, signature.size, expected, expectedSize, scheme.sig, scheme.hash,
                                conn->handshake.peerRsaKey);
    return Verdict(ret, failed);
}

} // namespace tirn
