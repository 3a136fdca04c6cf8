// CertificateVerify in TLS 1.3: a signature over 64 spaces, the context
// string of the signing side, a zero byte and the transcript hash. RSA keys
// sign RSA-PSS (the RSAE schemes), ECC keys ECDSA with the hash that goes
// with their curve; PKCS#1 v1.5 is never taken.
#include <string.h>

#include <string_view>

#include "handshake/tls13.h"
#include "internal/util.h"
#include "keys/key_ops.h"
#include "keys/key_schedule13.h"
#include "keys/keys.h"
#include "record/record.h"
#include "tirncrypt/ecc.h"
#include "tirncrypt/error.h"
#include "tirnssl/error.h"

namespace tirn {

namespace {

constexpr uint32_t kPadSize = 64;
constexpr uint8_t kPad = 0x20;
constexpr std::string_view kServerContext = "TLS 1.3, server CertificateVerify";
constexpr std::string_view kClientContext = "TLS 1.3, client CertificateVerify";
// pad, context, zero byte, the longest transcript hash
constexpr uint32_t kMaxContent = kPadSize + kServerContext.size() + 1 + TC_SHA384_DIGEST_SIZE;
// scheme, length and the longest signature
constexpr uint32_t kMaxBody = 2 + 2 + kMaxSignatureSize;

bool IsRsaeHash(uint8_t hash)
{
    return hash >= HashAlgorithm::kSha256 && hash <= HashAlgorithm::kSha512;
}

// ECDSA in TLS 1.3 ties the hash to the curve: P-256 SHA-256, P-384
// SHA-384, P-521 SHA-512 (the curve sizes rounded down to a digest size).
bool HashFitsCurve(uint8_t hash, int curveSize)
{
    const int digest = hash == HashAlgorithm::kSha256   ? TC_SHA256_DIGEST_SIZE
                       : hash == HashAlgorithm::kSha384 ? TC_SHA384_DIGEST_SIZE
                       : hash == HashAlgorithm::kSha512 ? TC_SHA512_DIGEST_SIZE
                                                        : 0;
    return digest != 0 && digest == (curveSize & ~3);
}

// The digest of the content the side signs, by the scheme's hash.
int ContentDigest(SslConnection* conn, bool serverSigns, uint8_t hash, uint8_t* digest, uint32_t* digestSize)
{
    uint8_t content[kMaxContent];
    const int n = BuildCertificateVerifyContent(conn, serverSigns, content, sizeof content);
    if (n < 0)
        return n;
    const int size = HashById(digest, content, static_cast<uint32_t>(n), hash);
    SecureZero(content, sizeof content);
    if (size < 0)
        return TIRNSSL_ERR_SECURITY_PARAMETER;
    *digestSize = static_cast<uint32_t>(size);
    return 0;
}

bool Signs(const SslConnection* conn)
{
    return GetOption(conn, Option::CertSendMode) != kCertSendEmpty;
}

int SignAndQueue(SslConnection* conn)
{
    uint32_t maxSignature = 0;
    int ret = LoadOwnPrivateKey(conn, &maxSignature);
    if (ret != 0)
        return ret;
    if (maxSignature == 0 || maxSignature > kMaxSignatureSize)
        return TIRNSSL_ERR_NO_PRIVATE_KEY;
    const uint8_t hash = conn->handshake.suites != nullptr ? conn->handshake.suites->hashAlgo : HashAlgorithm::kSha256;
    SigScheme scheme;
    if (conn->handshake.hsKeyKind == kKeyRsa)
        scheme = {hash, kSigRsaPss};
    else if (conn->handshake.hsKeyKind == kKeyEcc)
        scheme = {hash, SignatureAlgorithm::kEcdsa};
    else
        return TC_ERR_CERT_ALGO_ID;

    uint8_t digest[TC_MAX_DIGEST_SIZE];
    uint32_t digestSize = 0;
    if ((ret = ContentDigest(conn, IsServerSide(conn), hash, digest, &digestSize)) != 0)
        return ret;
    uint8_t body[kMaxBody];
    uint32_t sigSize = kMaxSignatureSize;
    ret = SignDigest(conn, scheme, digest, digestSize, body + 4, &sigSize);
    SecureZero(digest, sizeof digest);
    if (ret != 0)
        return ret;
    EncodeScheme(scheme, body);
    body[2] = static_cast<uint8_t>(sigSize >> 8);
    body[3] = static_cast<uint8_t>(sigSize);
    return QueueHandshakeMessage(conn, HandshakeType::kCertificateVerify, body, 4 + sigSize);
}

// Whether the scheme can be checked with the peer's certificate key: 0, or
// the code that refuses it.
int CheckPeerScheme(const SslConnection* conn, SigScheme scheme)
{
    const bool rsaKey = conn->handshake.peerRsaKey != nullptr && conn->handshake.peerRsaKeyPresent != 0;
    const bool eccKey = conn->handshake.peerEccDsaKey != nullptr && conn->handshake.peerEccDsaKeyPresent != 0;
    if (scheme.sig == kSigRsaPss) {
        if (!IsRsaeHash(scheme.hash))
            return TIRNSSL_ERR_SECURITY_PARAMETER;
        return rsaKey ? 0 : TC_ERR_SIG_VERIFY;
    }
    if (scheme.sig != SignatureAlgorithm::kEcdsa)
        return TIRNSSL_ERR_SECURITY_PARAMETER;
    if (rsaKey)
        return TIRNSSL_ERR_SECURITY_PARAMETER;
    if (!eccKey)
        return TC_ERR_SIG_VERIFY;
    const int curveSize = tc_EccKeySize(conn->handshake.peerEccDsaKey);
    return HashFitsCurve(scheme.hash, curveSize) ? 0 : TIRNSSL_ERR_SECURITY_PARAMETER;
}

} // namespace

int BuildCertificateVerifyContent(SslConnection* conn, bool serverSigns, uint8_t* out, uint32_t outSize)
{
    Tls13Hash hash;
    int ret = Tls13HashOf(conn->cipherSpec.macAlgorithm, &hash);
    if (ret != 0)
        return ret;
    const std::string_view context = serverSigns ? kServerContext : kClientContext;
    const uint32_t size = kPadSize + static_cast<uint32_t>(context.size()) + 1 + hash.size;
    if (out == nullptr || outSize < size)
        return TC_ERR_BUFFER;
    memset(out, kPad, kPadSize);
    memcpy(out + kPadSize, context.data(), context.size());
    out[kPadSize + context.size()] = 0;
    ret = Tls13TranscriptHash(conn, hash, out + kPadSize + context.size() + 1);
    return ret != 0 ? ret : static_cast<int>(size);
}

int WriteTls13CertificateVerify(SslConnection* conn)
{
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    // An empty Certificate has nothing to prove.
    if (!Signs(conn))
        return 0;
    const int ret = SignAndQueue(conn);
    FreeKeyExchangeTemporaries(conn);
    return ret;
}

int ReadTls13CertificateVerify(SslConnection* conn, const uint8_t* input, uint32_t* index, uint32_t size)
{
    CertificateVerifyMsg m;
    uint32_t used = 0;
    int ret = ParseCertificateVerify({input + *index, size}, true, &m, &used);
    if (ret == 0 && used != size)
        ret = TIRNSSL_ERR_BUFFER;
    if (ret == 0 && (ret = CheckPeerScheme(conn, m.scheme)) == 0) {
        uint8_t digest[TC_MAX_DIGEST_SIZE];
        uint32_t digestSize = 0;
        ret = ContentDigest(conn, !IsServerSide(conn), m.scheme.hash, digest, &digestSize);
        if (ret == 0)
            ret = VerifyPeerSignature(conn, m.scheme, digest, digestSize, m.signature, TIRNSSL_ERR_VERIFY_SIGNATURE);
        SecureZero(digest, sizeof digest);
    }
    // Malformed and illegal values are the dispatcher's to answer (decode
    // error, illegal parameter); anything else is a decrypt_error.
    if (ret != 0 && ret != TIRNSSL_ERR_BUFFER && ret != TIRNSSL_ERR_SECURITY_PARAMETER)
        ret = FailWithAlert(conn, AlertDescription::kDecryptError, ret);
    FreeKeyExchangeTemporaries(conn);
    if (ret != 0)
        return ret;
    SetOption(conn, Option::PeerCertVerifySeen);
    *index += size;
    if (!IsServerSide(conn))
        conn->serverState = ServerState::kCertificateVerify;
    return 0;
}

} // namespace tirn
