// Hello extensions: the node lists a context and a connection hold, the
// table that says for every extension where it is written and accepted and
// what writes, parses and misses it, and the calls the hello, request and
// certificate messages make. One file per extension holds its routines;
// adding one is a row below and a file.
#ifndef TIRN_TLS_EXTENSIONS_EXTENSION_H
#define TIRN_TLS_EXTENSIONS_EXTENSION_H

#include <cstddef>
#include <cstdint>

#include "core/protocol.h"
#include "core/wire.h"
#include "tirnssl/error.h"

struct SslConnection;
struct SslContext;

namespace tirn {

struct SslSuites;

// One node per type; data by type (group nodes, point-format nodes,
// key-share slots, or the connection).
struct TlsExtension {
    int32_t type; // ExtensionType
    void* data;
    uint8_t respond; // 1: goes into the next response message
    TlsExtension* next;
};

struct GroupNode {
    uint16_t group;
    GroupNode* next;
};

struct PointFormatNode {
    uint8_t format;
    PointFormatNode* next;
};

// One TLS 1.3 key share.
struct KeyShareSlot {
    uint16_t group;
    uint8_t* peerKey;
    uint16_t peerKeySz;
    void* key; // DhKey for FFDHE, EccKey for curves
    int32_t keySz;
    uint8_t* publicValue;
    uint32_t publicSz;
    uint8_t* privateValue;
    KeyShareSlot* next;
};

// ---- node lists ----

// Frees a hello-extension list with its nodes' data and clears the head.
void FreeExtensionList(TlsExtension** head);
TlsExtension* FindExtension(TlsExtension* head, int32_t type);
// Puts a node at the head, after removing an older one of the type with its
// data; on TC_ERR_MEMORY the list is as it was. node may be null.
int PushExtension(TlsExtension** head, int32_t type, void* data, TlsExtension** node);
void RemoveExtension(TlsExtension** head, int32_t type);
// Frees a key-share slot list: key objects, values (the private value
// wiped) and peer bytes (keys/key_share.cpp).
void FreeKeyShares(KeyShareSlot* slots);
// Sets the response flag of the connection's node of the type, if any.
void FlagExtensionResponse(SslConnection* conn, int32_t type);
// 1 when neither the connection's nor the context's list holds the type.
int IsExtensionMissing(const SslConnection* conn, int32_t type);
// 1 when the connection's version carries extensions (TLS 1.0 and later).
int ExtensionsUsable(const SslConnection* conn);
// A fatal unsupported_extension alert; TIRNSSL_ERR_EXTENSION_NOT_REQUESTED.
int RejectUnsupportedExtension(SslConnection* conn);
// Adds a format to the ec_point_formats node (made and pushed when
// missing); duplicates are ignored. 0, TC_ERR_MEMORY, or TC_ERR_BAD_ARG for
// a null list or a node without formats.
int AddPointFormat(TlsExtension** list, uint8_t format);

// ---- the messages ----

// The messages an extension block belongs to: the msgType arguments below.
// A HelloRetryRequest is a ServerHello on the wire; 6 names it here.
namespace ExtensionMessage {
constexpr uint8_t kClientHello = HandshakeType::kClientHello;
constexpr uint8_t kServerHello = HandshakeType::kServerHello;
constexpr uint8_t kHelloRetryRequest = 6;
constexpr uint8_t kEncryptedExtensions = HandshakeType::kEncryptedExtensions;
constexpr uint8_t kCertificate = HandshakeType::kCertificate; // one TLS 1.3 certificate entry
constexpr uint8_t kCertificateRequest = HandshakeType::kCertificateRequest;
} // namespace ExtensionMessage

// Fills the connection's list before a client writes its hello, or before
// a server parses the peer's: 0, TC_ERR_MEMORY or a key-share error.
int PopulateExtensions(SslConnection* conn, bool isServer);

// The extension block of a ClientHello or CertificateRequest (requests),
// or of a ServerHello, HelloRetryRequest, EncryptedExtensions or TLS 1.3
// certificate entry (responses). *length grows by the block's size; the
// writers store at most outSize bytes and fail when the block needs more.
// 0, TC_ERR_BAD_ARG, TIRNSSL_ERR_MESSAGE_ORDER (an extension its message
// may not carry) or TIRNSSL_ERR_BUILD_MESSAGE (too large, or no room).
int GetExtensionRequestSize(SslConnection* conn, uint8_t msgType, uint32_t* length);
int WriteExtensionRequest(
    SslConnection* conn, uint8_t* out, uint32_t outSize, uint8_t msgType, uint32_t* length);
int GetExtensionResponseSize(SslConnection* conn, uint8_t msgType, uint32_t* length);
int WriteExtensionResponse(
    SslConnection* conn, uint8_t* out, uint32_t outSize, uint8_t msgType, uint32_t* length);

// Walks an extension block body (without its two-byte length): every
// header and body lies inside it, it ends with the last one, and no type
// comes twice (RFC 8446 section 4.2, RFC 5246 section 7.4.1.4). 0,
// TIRNSSL_ERR_BUFFER (framing, which is judged first) or
// TIRNSSL_ERR_SECURITY_PARAMETER (a repeated type: illegal_parameter).
int CheckExtensionBlock(const uint8_t* input, uint16_t length);

// Parses an extension block body (without its two-byte length) of a
// message, after CheckExtensionBlock. suites receives the peer's
// signature_algorithms and is required for a ClientHello and a
// CertificateRequest. 0 or a code; no alert is sent
// but for a non-empty renegotiation_info (handshake_failure, -388): the
// caller sends ExtensionFailureAlert(code).
int ParseExtensions(
    SslConnection* conn, const uint8_t* input, uint16_t length, uint8_t msgType, SslSuites* suites);

// Before the full parse of a TLS 1.3-capable ClientHello, ServerHello or
// HelloRetryRequest: finds supported_versions (*found 1) and settles the
// version from it. A version failure sends its alert itself (protocol_version
// to a client, illegal_parameter to a server) and gives TIRNSSL_ERR_VERSION.
int PreScanSupportedVersions(
    SslConnection* conn, const uint8_t* input, uint16_t length, uint8_t msgType, int* found);

// The fatal alert description a failing extension call leaves to its
// caller, or -1 when none is due (the call sent its own, or code is 0).
int ExtensionFailureAlert(int code);

// ---- secure renegotiation indication (RFC 5746), initial handshakes only ----

// Server: the ClientHello offered TLS_EMPTY_RENEGOTIATION_INFO_SCSV. Marks
// the peer's support and flags an empty renegotiation_info for the
// ServerHello; 0 or TC_ERR_MEMORY.
int NoteRenegotiationScsv(SslConnection* conn);
// Client: whether the ClientHello carries the SCSV after its suites: when
// it may end at TLS 1.2 or lower.
bool SendsRenegotiationScsv(const SslConnection* conn);
// Whether the suite list (two bytes per suite) holds the SCSV.
bool HasRenegotiationScsv(const uint8_t* suites, size_t length);

// ---- the table ----

// A message's bit in the table's masks. Writing tells a TLS 1.3 ServerHello
// from an older one; parsing reads the generation's rule instead.
namespace MessageBit {
constexpr uint8_t kClientHello = 0x01;
constexpr uint8_t kServerHello = 0x02;
constexpr uint8_t kServerHello13 = 0x04;
constexpr uint8_t kHelloRetryRequest = 0x08;
constexpr uint8_t kEncryptedExtensions = 0x10;
constexpr uint8_t kCertificate = 0x20;
constexpr uint8_t kCertificateRequest = 0x40;
constexpr uint8_t kAny = 0x7f;
} // namespace MessageBit

// One block being sized, written or parsed.
struct ExtensionBlock {
    SslConnection* conn;
    uint8_t msgType; // ExtensionMessage
    uint8_t msgBit; // MessageBit
    SslSuites* suites;
    uint64_t done; // SkipBit of every type written or parsed
};

// A type's bit in ExtensionBlock::done: bit n for types below 63,
// renegotiation_info bit 63, none for the others.
constexpr uint64_t SkipBit(uint32_t type)
{
    if (type < 63)
        return uint64_t {1} << type;
    return type == ExtensionType::kRenegotiationInfo ? uint64_t {1} << 63 : 0;
}

// How a parser treats an extension in one protocol generation: parsed in
// some messages, not allowed in others, and in the rest passed over
// (elsewhere 0) or refused with the code elsewhere.
struct ParseRule {
    uint8_t parsedIn;
    uint8_t notAllowedIn; // TIRNSSL_ERR_EXTENSION_NOT_ALLOWED
    int16_t elsewhere;
};

struct ExtensionEntry {
    uint16_t type;
    uint8_t writtenIn; // messages a node of the type is written in
    uint8_t wrongIn; // messages whose block may not take one: TIRNSSL_ERR_MESSAGE_ORDER
    bool appended; // written last in a block, without a node of its own
    ParseRule tls13;
    ParseRule tls12;
    ParseRule older; // TLS 1.0 and 1.1
    // Whether this block takes the node (null for an appended one); null
    // takes it always.
    bool (*wanted)(const ExtensionBlock& block, const TlsExtension* node);
    // Writes or counts the body; null writes none.
    void (*write)(ExtensionBlock& block, const TlsExtension* node, WireWriter& out);
    // The body in a message it is parsed in; 0 or a code.
    int (*parse)(ExtensionBlock& block, WireReader body);
    // What a parsed block without the extension means; null for nothing.
    int (*absent)(ExtensionBlock& block);
};

// Each extension's routines, in its own file.
void WriteSupportedGroups(ExtensionBlock& block, const TlsExtension* node, WireWriter& out);
int ParseSupportedGroups(ExtensionBlock& block, WireReader body);

bool WantPointFormats(const ExtensionBlock& block, const TlsExtension* node);
void WritePointFormats(ExtensionBlock& block, const TlsExtension* node, WireWriter& out);
int ParsePointFormats(ExtensionBlock& block, WireReader body);

bool WantSignatureAlgorithms(const ExtensionBlock& block, const TlsExtension* node);
void WriteSignatureAlgorithms(ExtensionBlock& block, const TlsExtension* node, WireWriter& out);
int ParseSignatureAlgorithms(ExtensionBlock& block, WireReader body);
int MissSignatureAlgorithms(ExtensionBlock& block);
// A signature/hash pair list body: its first kPairListSize bytes into kept,
// and the whole list when asked for; 0 or TIRNSSL_ERR_BUFFER.
int ReadPairList(WireReader body, uint8_t* kept, uint16_t* keptSz, WireReader* whole);

bool WantEncryptThenMac(const ExtensionBlock& block, const TlsExtension* node);
int ParseEncryptThenMac(ExtensionBlock& block, WireReader body);

bool WantExtendedMasterSecret(const ExtensionBlock& block, const TlsExtension* node);
int ParseExtendedMasterSecret(ExtensionBlock& block, WireReader body);
int MissExtendedMasterSecret(ExtensionBlock& block);

bool WantSupportedVersions(const ExtensionBlock& block, const TlsExtension* node);
void WriteSupportedVersions(ExtensionBlock& block, const TlsExtension* node, WireWriter& out);

bool WantSignatureAlgorithmsCert(const ExtensionBlock& block, const TlsExtension* node);
void WriteSignatureAlgorithmsCert(ExtensionBlock& block, const TlsExtension* node, WireWriter& out);
int ParseSignatureAlgorithmsCert(ExtensionBlock& block, WireReader body);

bool WantKeyShare(const ExtensionBlock& block, const TlsExtension* node);
void WriteKeyShare(ExtensionBlock& block, const TlsExtension* node, WireWriter& out);
int ParseKeyShare(ExtensionBlock& block, WireReader body);
int MissKeyShare(ExtensionBlock& block);

void WriteRenegotiationInfo(ExtensionBlock& block, const TlsExtension* node, WireWriter& out);
int ParseRenegotiationInfo(ExtensionBlock& block, WireReader body);

namespace table {
namespace M = MessageBit;
constexpr uint8_t CH = M::kClientHello;
constexpr uint8_t SH = M::kServerHello; // below TLS 1.3 when written
constexpr uint8_t SH13 = M::kServerHello13;
constexpr uint8_t HRR = M::kHelloRetryRequest;
constexpr uint8_t EE = M::kEncryptedExtensions;
constexpr uint8_t CT = M::kCertificate;
constexpr uint8_t CR = M::kCertificateRequest;
constexpr int16_t kMalformed = TIRNSSL_ERR_BUFFER;
constexpr int16_t kNotAllowed = TIRNSSL_ERR_EXTENSION_NOT_ALLOWED;
constexpr int16_t kWrongMessage = TIRNSSL_ERR_MESSAGE_ORDER;
constexpr ParseRule kPassedOver {0, 0, 0};
constexpr ParseRule kEverywhere {M::kAny, 0, 0};

// clang-format off
constexpr ExtensionEntry kExtensionTable[] = {
    // type, written in, wrong in, appended,
    //   TLS 1.3, TLS 1.2, TLS 1.0/1.1 {parsed in, not allowed in, elsewhere},
    //   wanted, write, parse, absent
    // a certificate entry's only extension; no node of it is ever made
    {ExtensionType::kStatusRequest, CT, 0, false,
     kPassedOver, kPassedOver, kPassedOver,
     nullptr, nullptr, nullptr, nullptr},
    {ExtensionType::kSupportedGroups, CH | EE, 0, false,
     {CH | SH | EE, 0, kNotAllowed}, {CH | CR, EE, kMalformed}, {CH | CR, EE, kMalformed},
     nullptr, WriteSupportedGroups, ParseSupportedGroups, nullptr},
    {ExtensionType::kEcPointFormats, CH | SH, 0, false,
     kPassedOver, kEverywhere, kEverywhere,
     WantPointFormats, WritePointFormats, ParsePointFormats, nullptr},
    {ExtensionType::kSignatureAlgorithms, CH | CR, 0, false,
     {CH | CR, 0, kNotAllowed}, {CH | CR, 0, kMalformed}, kPassedOver,
     WantSignatureAlgorithms, WriteSignatureAlgorithms, ParseSignatureAlgorithms, MissSignatureAlgorithms},
    {ExtensionType::kEncryptThenMac, CH | SH, EE, false,
     kPassedOver, {CH | SH, 0, kWrongMessage}, {CH | SH, 0, kWrongMessage},
     WantEncryptThenMac, nullptr, ParseEncryptThenMac, nullptr},
    {ExtensionType::kExtendedMasterSecret, CH | SH, 0, true,
     kPassedOver, kEverywhere, kEverywhere,
     WantExtendedMasterSecret, nullptr, ParseExtendedMasterSecret, MissExtendedMasterSecret},
    // read by PreScanSupportedVersions alone
    {ExtensionType::kSupportedVersions, CH | SH13 | HRR, SH, false,
     kPassedOver, kPassedOver, kPassedOver,
     WantSupportedVersions, WriteSupportedVersions, nullptr, nullptr},
    {ExtensionType::kSignatureAlgorithmsCert, CH, 0, false,
     {CH | CR, 0, kNotAllowed}, kPassedOver, kPassedOver,
     WantSignatureAlgorithmsCert, WriteSignatureAlgorithmsCert, ParseSignatureAlgorithmsCert, nullptr},
    {ExtensionType::kKeyShare, CH | SH13 | HRR, 0, false,
     {CH | SH | HRR, 0, kNotAllowed}, kPassedOver, kPassedOver,
     WantKeyShare, WriteKeyShare, ParseKeyShare, MissKeyShare},
    {ExtensionType::kRenegotiationInfo, SH, 0, false,
     kPassedOver, {CH | SH, 0, 0}, {CH | SH, 0, 0},
     nullptr, WriteRenegotiationInfo, ParseRenegotiationInfo, nullptr},
};
// clang-format on
} // namespace table

using table::kExtensionTable;

// The row of a type, or null.
const ExtensionEntry* FindExtensionEntry(uint32_t type);

} // namespace tirn

#endif
