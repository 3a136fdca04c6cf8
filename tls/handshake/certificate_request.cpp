// CertificateRequest: the server asks for the client's certificate with
// its certificate types and, from TLS 1.2, the signature pairs it can check;
// the client picks the pair its own key signs with and whether it has a
// certificate to send.
#include <string.h>

#include "handshake/handshake.h"
#include "keys/keys.h"
#include "tirncrypt/error.h"
#include "tirnssl/error.h"

namespace tirn {

namespace {

constexpr uint8_t kRsaSign = 1;
constexpr uint8_t kEcdsaSign = 64;

// The pairs whose signatures the server can check, strongest first. No
// transcript digest exists for SHA-224, and certificates with RSA-PSS keys
// are not read, so neither is asked for.
constexpr uint8_t kVerifiablePairs[] = {
    0x06, 0x03, 0x05, 0x03, 0x04, 0x03, // ECDSA with SHA-512, SHA-384, SHA-256
    0x08, 0x06, 0x08, 0x05, 0x08, 0x04, // RSA-PSS (RSA key) with SHA-512, SHA-384, SHA-256
    0x06, 0x01, 0x05, 0x01, 0x04, 0x01, // RSA PKCS#1 with SHA-512, SHA-384, SHA-256
    0x02, 0x03, 0x02, 0x01,             // ECDSA and RSA PKCS#1 with SHA-1
};

// The certificate type of a pair's signature: ecdsa_sign for ECDSA, rsa_sign
// for RSA PKCS#1 and RSA-PSS over an RSA key (08 04..06).
constexpr uint8_t CertTypeOfPair(uint8_t hash, uint8_t sig)
{
    if (hash == 0x08)
        return kRsaSign;
    return sig == SignatureAlgorithm::kEcdsa ? kEcdsaSign : kRsaSign;
}

// A TLS 1.2 request offers the type of every pair it lists, in the order
// they first appear, so that no listed algorithm is ruled out by its type
// (RFC 5246 section 7.4.4).
struct CertTypes {
    uint8_t types[2] = {};
    uint8_t count = 0;
};

constexpr CertTypes TypesOfPairs()
{
    CertTypes t;
    for (size_t i = 0; i + 1 < sizeof kVerifiablePairs; i += 2) {
        const uint8_t type = CertTypeOfPair(kVerifiablePairs[i], kVerifiablePairs[i + 1]);
        bool seen = false;
        for (uint8_t j = 0; j < t.count; j++)
            seen = seen || t.types[j] == type;
        if (!seen)
            t.types[t.count++] = type;
    }
    return t;
}

constexpr CertTypes kTls12CertTypes = TypesOfPairs();

} // namespace

int ParseCertificateRequest(ByteView body, bool tls12, CertificateRequestMsg* out, uint32_t* used)
{
    *out = {};
    WireReader r = ReaderOf(body);
    if (!Vector8(r, &out->certTypes))
        return TIRNSSL_ERR_BUFFER;
    if (tls12) {
        if (!Vector16(r, &out->sigAlgs))
            return TIRNSSL_ERR_BUFFER;
        out->hasSigAlgs = true;
    }
    if (!Vector16(r, &out->authorities))
        return TIRNSSL_ERR_BUFFER;
    WireReader names = ReaderOf(out->authorities);
    while (!names.Empty()) {
        ByteView name;
        if (!Vector16(names, &name))
            return TIRNSSL_ERR_BUFFER;
    }
    *used = Used(body, r);
    return 0;
}

void WriteCertificateRequestBody(const CertificateRequestMsg& m, WireWriter& w)
{
    w.U8(static_cast<uint8_t>(m.certTypes.size));
    WriteView(w, m.certTypes);
    if (m.hasSigAlgs) {
        w.U16(static_cast<uint16_t>(m.sigAlgs.size));
        WriteView(w, m.sigAlgs);
    }
    w.U16(static_cast<uint16_t>(m.authorities.size));
    WriteView(w, m.authorities);
}

int WriteCertificateRequest(SslConnection* conn)
{
    if (AnonymousSuite(conn) || HasOption(conn, Option::Psk))
        return 0;
    CertificateRequestMsg m = {};
    m.hasSigAlgs = IsAtLeastTls12(conn);
    // Below TLS 1.2 the one type follows the suite's signature.
    const bool ecdsaSuite = (conn->suite[0] == 0xc0 || conn->suite[0] == 0xcc) &&
                            conn->cipherSpec.sigAlgo == SignatureAlgorithm::kEcdsa;
    const uint8_t certType = ecdsaSuite ? kEcdsaSign : kRsaSign;
    m.certTypes = {&certType, 1};
    if (m.hasSigAlgs) {
        m.certTypes = {kTls12CertTypes.types, kTls12CertTypes.count};
        m.sigAlgs = {kVerifiablePairs, sizeof kVerifiablePairs};
    }
    uint8_t body[1 + sizeof kTls12CertTypes.types + 2 + sizeof kVerifiablePairs + 2];
    WireWriter w(body, sizeof body);
    WriteCertificateRequestBody(m, w);
    if (w.Overflow())
        return TIRNSSL_ERR_BUILD_MESSAGE;
    return QueueHandshakeMessage(conn, HandshakeType::kCertificateRequest, body, w.Size());
}

int ReadCertificateRequest(SslConnection* conn, const uint8_t* input, uint32_t* index, uint32_t size)
{
    CertificateRequestMsg m;
    uint32_t used = 0;
    int ret = ParseCertificateRequest({input + *index, size}, IsAtLeastTls12(conn), &m, &used);
    if (ret != 0)
        return ret;
    const bool credentials = HasOwnCredentials(conn);
    if (m.hasSigAlgs) {
        // The pair follows our own key's kind, whatever the suite signs with.
        ret = ChooseSigAndHash(conn, m.sigAlgs.data, static_cast<int>(m.sigAlgs.size));
        if (ret != 0 && credentials)
            return TIRNSSL_ERR_SECURITY_PARAMETER;
        const SslSuites* s = conn->handshake.suites;
        conn->handshake.pssSchemes = 0;
        if (s != nullptr && s->sigAlgo == kSigRsaPss && s->hashAlgo < 16)
            conn->handshake.pssSchemes = static_cast<uint16_t>(1u << s->hashAlgo);
    }
    *index += used;
    if (credentials)
        SetOption(conn, Option::CertSendMode, kCertSend);
    else if (HasOption(conn, Option::Tls))
        SetOption(conn, Option::CertSendMode, kCertSendEmpty);
    return 0;
}

} // namespace tirn
