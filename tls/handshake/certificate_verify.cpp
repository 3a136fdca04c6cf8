// CertificateVerify: the client proves it holds the key of the certificate
// it sent by signing the transcript up to its ClientKeyExchange. The client
// signs with the scheme of its own key; the server checks the signature
// only against the digests it took after that ClientKeyExchange.
#include <string.h>

#include "handshake/handshake.h"
#include "internal/util.h"
#include "keys/key_ops.h"
#include "keys/keys.h"
#include "tirncrypt/error.h"
#include "tirncrypt/hash.h"
#include "tirnssl/error.h"

namespace tirn {

int ParseCertificateVerify(ByteView body, bool tls12, CertificateVerifyMsg* out, uint32_t* used)
{
    *out = {};
    WireReader r = ReaderOf(body);
    if (tls12) {
        if (!ReadScheme(r, &out->scheme))
            return TIRNSSL_ERR_BUFFER;
        out->hasScheme = true;
    }
    if (!Vector16(r, &out->signature) || out->signature.size > kMaxSignatureSize)
        return TIRNSSL_ERR_BUFFER;
    *used = Used(body, r);
    return 0;
}

// ---- client: writing ----

namespace {

// The scheme of our own key: ECDSA for an ECC key; for an RSA key RSA-PSS
// when the server's request let us choose it, else PKCS#1 v1.5.
SigScheme OwnScheme(const SslConnection* conn)
{
    const SslSuites* s = conn->handshake.suites;
    const uint8_t hash = s != nullptr ? s->hashAlgo : HashAlgorithm::kSha256;
    if (conn->handshake.hsKeyKind == kKeyEcc)
        return {hash, SignatureAlgorithm::kEcdsa};
    if (IsAtLeastTls12(conn) && hash < 16 && (conn->handshake.pssSchemes & (1u << hash)) != 0)
        return {hash, kSigRsaPss};
    return {hash, SignatureAlgorithm::kRsa};
}

int SendCertificateVerify(SslConnection* conn)
{
    if (conn->handshake.hashes == nullptr)
        return TC_ERR_BAD_ARG;
    HandshakeDigests digests;
    int ret = SnapshotCertVerifyDigests(conn, &digests);
    uint32_t maxSig = 0;
    if (ret == 0)
        ret = LoadOwnPrivateKey(conn, &maxSig);
    if (ret == 0 && (maxSig == 0 || maxSig > kMaxSignatureSize))
        ret = TIRNSSL_ERR_NO_PRIVATE_KEY;
    const SigScheme scheme = OwnScheme(conn);
    uint8_t digest[TC_MAX_DIGEST_SIZE + TC_MD5_DIGEST_SIZE];
    uint32_t digestSz = 0;
    if (ret == 0)
        ret = CertVerifyDigest(conn, scheme, digests, digest, &digestSz);
    uint8_t signature[kMaxSignatureSize];
    uint32_t sigSz = sizeof signature;
    if (ret == 0)
        ret = SignDigest(conn, scheme, digest, digestSz, signature, &sigSz);
    SecureZero(&digests, sizeof digests);
    if (ret != 0)
        return ret;
    uint8_t body[4 + kMaxSignatureSize];
    WireWriter w(body, sizeof body);
    WriteSignaturePart(IsAtLeastTls12(conn), scheme, {signature, sigSz}, w);
    if (w.Overflow())
        return TIRNSSL_ERR_BUILD_MESSAGE;
    return QueueHandshakeMessage(conn, HandshakeType::kCertificateVerify, body, w.Size());
}

} // namespace

int WriteCertificateVerify(SslConnection* conn)
{
    // An empty certificate list has no key to prove.
    if (GetOption(conn, Option::CertSendMode) == kCertSendEmpty)
        return 0;
    const int ret = SendCertificateVerify(conn);
    FreeKeyExchangeTemporaries(conn);
    return ret;
}

// ---- server: reading ----

int ReadCertificateVerify(SslConnection* conn, const uint8_t* input, uint32_t* index, uint32_t size)
{
    if (conn->handshake.hashes == nullptr)
        return TC_ERR_BAD_ARG;
    // Without the digests of the transcript up to the ClientKeyExchange
    // there is nothing the signature could be checked against.
    if (conn->handshake.certVerifyDigestsTaken == 0)
        return FailWithAlert(conn, AlertDescription::kUnexpectedMessage, TIRNSSL_ERR_OUT_OF_ORDER);
    const bool tls12 = IsAtLeastTls12(conn);
    CertificateVerifyMsg m;
    uint32_t used = 0;
    int ret = ParseCertificateVerify({input + *index, size}, tls12, &m, &used);
    if (ret != 0)
        return ret;
    SigScheme scheme = m.scheme;
    if (!tls12) {
        const bool rsa = conn->handshake.peerRsaKey != nullptr && conn->handshake.peerRsaKeyPresent != 0;
        scheme = {HashAlgorithm::kSha1, rsa ? SignatureAlgorithm::kRsa : SignatureAlgorithm::kEcdsa};
    } else if (scheme.sig == kSigRsaPssPss) {
        return TC_ERR_CERT_ALGO_ID;
    }
    uint8_t digest[TC_MAX_DIGEST_SIZE + TC_MD5_DIGEST_SIZE];
    uint32_t digestSz = 0;
    if ((ret = CertVerifyDigest(conn, scheme, conn->handshake.hashes->certVerify, digest, &digestSz)) != 0)
        return ret;
    ret = VerifyPeerSignature(conn, scheme, digest, digestSz, m.signature, TC_ERR_SIG_VERIFY);
    SecureZero(digest, sizeof digest);
    FreeKeyExchangeTemporaries(conn);
    if (ret != 0)
        return ret;
    *index += used;
    SetOption(conn, Option::PeerCertVerifySeen);
    return 0;
}

} // namespace tirn
