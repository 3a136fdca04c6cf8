// The TLS 1.0-1.2 handshake messages as typed records: what the wire holds,
// with a parser and a writer for each. Parsers only check the framing (every
// length fits, fixed sizes are right) and report how many bytes they used;
// what a value means for the connection is decided by the client and server
// units. Views point into the message the parser was given.
#ifndef TIRN_TLS_HANDSHAKE_MESSAGES_H
#define TIRN_TLS_HANDSHAKE_MESSAGES_H

#include <cstdint>

#include "core/protocol.h"
#include "core/wire.h"

namespace tirn {

// A view of message bytes: where they start and how many there are.
struct ByteView {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
};

inline ByteView ViewOf(const WireReader& r)
{
    return {r.Data(), static_cast<uint32_t>(r.Left())};
}

inline WireReader ReaderOf(ByteView v)
{
    return WireReader(v.data, v.size);
}

// A vector behind a 1-, 2- or 3-byte length, as a view.
inline bool Vector8(WireReader& r, ByteView* out)
{
    WireReader sub;
    if (!r.Sub8(sub))
        return false;
    *out = ViewOf(sub);
    return true;
}

inline bool Vector16(WireReader& r, ByteView* out)
{
    WireReader sub;
    if (!r.Sub16(sub))
        return false;
    *out = ViewOf(sub);
    return true;
}

inline bool Vector24(WireReader& r, ByteView* out)
{
    WireReader sub;
    if (!r.Sub24(sub))
        return false;
    *out = ViewOf(sub);
    return true;
}

inline void WriteView(WireWriter& w, ByteView v)
{
    w.Bytes(v.data, v.size);
}

// Bytes a parser used of the body it was given.
inline uint32_t Used(ByteView body, const WireReader& r)
{
    return body.size - static_cast<uint32_t>(r.Left());
}

// A hash and signature pair as the handshake uses it: the hash number and
// the signature number (SignatureAlgorithm, or kSigRsaPss / kSigRsaPssPss).
struct SigScheme {
    uint8_t hash;
    uint8_t sig;
};

// The two wire bytes of a scheme: 08 09..0b are RSA-PSS with a PSS key and
// SHA-256..512, 08 b RSA-PSS with an RSA key and hash b, anything else the
// hash and signature bytes as they are.
SigScheme DecodeScheme(uint8_t first, uint8_t second);
void EncodeScheme(SigScheme scheme, uint8_t out[2]);

constexpr uint32_t kMaxSignatureSize = 512;
constexpr uint32_t kMaxSignedParams = 1548;
constexpr int kMaxPeerSuiteBytes = 300;

// The start both hellos share: version, random and session id (at most 32
// bytes).
bool ParseHelloHead(WireReader& r, ProtocolVersion* version, ByteView* random, ByteView* sessionId);
void WriteHelloHead(WireWriter& w, ProtocolVersion version, ByteView random, ByteView sessionId);

// What may end a hello: its extension block. 0 with *has and the block's
// view, or -328 when its length does not fit; *used is then what the hello
// used of body (bytes after the block are left to the dispatcher).
int ParseHelloTail(ByteView body, WireReader& r, bool* has, ByteView* block, uint32_t* used);

// A signature scheme on the wire: two bytes.
bool ReadScheme(WireReader& r, SigScheme* scheme);
void WriteScheme(WireWriter& w, SigScheme scheme);

// ClientHello (type 1).
struct ClientHelloMsg {
    ProtocolVersion version;
    ByteView random; // 32 bytes
    ByteView sessionId;
    ByteView suites;
    ByteView compression;
    bool hasExtensions;
    ByteView extensions; // the block without its 2-byte length
};
// -328 for a body of 34 bytes or less, a session id above 32 bytes, an odd
// suite list or one above 300 bytes, and anything that does not fit.
int ParseClientHello(ByteView body, ClientHelloMsg* out, uint32_t* used);
// Everything up to the compression methods; the extension block follows.
void WriteClientHelloFields(const ClientHelloMsg& m, WireWriter& w);

// ServerHello (type 2).
struct ServerHelloMsg {
    ProtocolVersion version;
    ByteView random;
    ByteView sessionId;
    uint8_t suite[2];
    uint8_t compression;
    bool hasExtensions;
    ByteView extensions;
};
int ParseServerHello(ByteView body, ServerHelloMsg* out, uint32_t* used);
void WriteServerHelloFields(const ServerHelloMsg& m, WireWriter& w);

// ServerKeyExchange (type 12), DHE or ECDHE parameters and their signature.
struct ServerKeyExchangeMsg {
    ByteView p, g, ys;      // DHE
    uint8_t curveType;      // ECDHE
    uint16_t group;
    ByteView point;
    ByteView params;        // the parameter bytes exactly as sent
    bool hasScheme;         // from TLS 1.2
    SigScheme scheme;
    bool hasSignature;
    ByteView signature;
};
// kea is the suite's key exchange (kKeaDhe or kKeaEcdhe); an anonymous suite
// has no signature part. -328 for what does not fit or parameters above
// 1548 bytes, -350 for an ECDHE curve type other than named curve.
int ParseServerKeyExchange(ByteView body, uint8_t kea, bool anonymous, bool tls12, ServerKeyExchangeMsg* out,
                           uint32_t* used);
void WriteDhParams(ByteView p, ByteView g, ByteView ys, WireWriter& w);
void WriteEcdhParams(uint16_t group, ByteView point, WireWriter& w);
// The signature part: the scheme from TLS 1.2, then the signature.
void WriteSignaturePart(bool tls12, SigScheme scheme, ByteView signature, WireWriter& w);

// CertificateRequest (type 13).
struct CertificateRequestMsg {
    ByteView certTypes;
    bool hasSigAlgs; // from TLS 1.2
    ByteView sigAlgs;
    ByteView authorities;
};
int ParseCertificateRequest(ByteView body, bool tls12, CertificateRequestMsg* out, uint32_t* used);
void WriteCertificateRequestBody(const CertificateRequestMsg& m, WireWriter& w);

// ClientKeyExchange (type 16): the client's public value, with a 1-byte
// length for ECDHE and a 2-byte one for DHE and RSA.
struct ClientKeyExchangeMsg {
    ByteView value;
};
int ParseClientKeyExchange(ByteView body, uint8_t kea, ClientKeyExchangeMsg* out, uint32_t* used);
void WriteClientKeyExchangeBody(uint8_t kea, ByteView value, WireWriter& w);

// CertificateVerify (type 15).
struct CertificateVerifyMsg {
    bool hasScheme;
    SigScheme scheme;
    ByteView signature;
};
// -328 when the scheme or the signature does not fit or the signature is
// above 512 bytes.
int ParseCertificateVerify(ByteView body, bool tls12, CertificateVerifyMsg* out, uint32_t* used);

// Finished (type 20): the verify data, 12 bytes (36 for SSL 3.0).
int ParseFinished(ByteView body, uint32_t expectedSize, ByteView* verifyData);

// A handshake header in front of a body of size bytes.
void WriteHandshakeHeader(uint8_t type, uint32_t size, WireWriter& w);

} // namespace tirn

#endif
