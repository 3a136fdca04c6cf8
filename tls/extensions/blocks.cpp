// Extension blocks over the table: sizing and writing the request and
// response blocks, parsing a received block, and the alert a failure asks
// its caller for. One walk both sizes and writes (a counting writer), so a
// size taken before writing is what is written.
#include <bitset>

#include "core/internal.h"
#include "extensions/extension.h"
#include "record/record.h"
#include "tirncrypt/error.h"

namespace tirn {
namespace {

enum class Generation : uint8_t { Older, Tls12, Tls13 };

Generation GenerationOf(const SslConnection* conn)
{
    const ProtocolVersion v = conn->version;
    if (v.major == kSslMajor && v.minor >= kTls13Minor)
        return Generation::Tls13;
    if (v.major == kSslMajor && v.minor == kTls12Minor)
        return Generation::Tls12;
    return Generation::Older;
}

const ParseRule& RuleOf(const ExtensionEntry& e, Generation g)
{
    switch (g) {
    case Generation::Tls13:
        return e.tls13;
    case Generation::Tls12:
        return e.tls12;
    case Generation::Older:
        break;
    }
    return e.older;
}

uint8_t ParseBit(uint8_t msgType)
{
    switch (msgType) {
    case ExtensionMessage::kClientHello:
        return MessageBit::kClientHello;
    case ExtensionMessage::kServerHello:
        return MessageBit::kServerHello;
    case ExtensionMessage::kHelloRetryRequest:
        return MessageBit::kHelloRetryRequest;
    case ExtensionMessage::kEncryptedExtensions:
        return MessageBit::kEncryptedExtensions;
    case ExtensionMessage::kCertificate:
        return MessageBit::kCertificate;
    case ExtensionMessage::kCertificateRequest:
        return MessageBit::kCertificateRequest;
    default:
        return 0;
    }
}

// Writing tells the two ServerHello generations apart.
uint8_t WriteBit(const SslConnection* conn, uint8_t msgType)
{
    if (msgType == ExtensionMessage::kServerHello && GenerationOf(conn) == Generation::Tls13)
        return MessageBit::kServerHello13;
    return ParseBit(msgType);
}

// Blocks that take every node their rules do not leave out; nodes of a type
// without a row go into these with an empty body.
constexpr uint8_t kOpenBlocks
    = MessageBit::kClientHello | MessageBit::kServerHello | MessageBit::kEncryptedExtensions;

void WriteHeader(WireWriter& w, uint32_t type)
{
    w.U16(static_cast<uint16_t>(type));
}

// 1 when the node went into the block, 0 when it stays out, or a code.
int WriteNode(ExtensionBlock& b, const TlsExtension* node, WireWriter& w, bool request)
{
    const uint64_t bit = SkipBit(static_cast<uint32_t>(node->type));
    if ((b.done & bit) != 0 || (!request && !node->respond))
        return 0;
    const ExtensionEntry* e = FindExtensionEntry(static_cast<uint32_t>(node->type));
    if (e == nullptr) {
        if ((b.msgBit & kOpenBlocks) == 0)
            return 0;
    } else {
        if ((e->writtenIn & b.msgBit) == 0)
            return (e->wrongIn & b.msgBit) != 0 ? TIRNSSL_ERR_MESSAGE_ORDER : 0;
        if (e->wanted != nullptr && !e->wanted(b, node))
            return 0;
    }
    WriteHeader(w, static_cast<uint32_t>(node->type));
    const size_t at = w.Open16();
    if (e != nullptr && e->write != nullptr)
        e->write(b, node, w);
    if (!w.Close16(at))
        return TIRNSSL_ERR_BUILD_MESSAGE;
    b.done |= bit;
    return 1;
}

int WriteList(ExtensionBlock& b, const TlsExtension* list, WireWriter& w, bool request, int& count)
{
    for (const TlsExtension* node = list; node != nullptr; node = node->next) {
        const int ret = WriteNode(b, node, w, request);
        if (ret < 0)
            return ret;
        count += ret;
    }
    return 0;
}

int WriteAppended(ExtensionBlock& b, WireWriter& w, int& count)
{
    for (const ExtensionEntry& e : kExtensionTable) {
        if (!e.appended || (e.writtenIn & b.msgBit) == 0 || (b.done & SkipBit(e.type)) != 0)
            continue;
        if (e.wanted != nullptr && !e.wanted(b, nullptr))
            continue;
        WriteHeader(w, e.type);
        const size_t at = w.Open16();
        if (e.write != nullptr)
            e.write(b, nullptr, w);
        if (!w.Close16(at))
            return TIRNSSL_ERR_BUILD_MESSAGE;
        b.done |= SkipBit(e.type);
        count++;
    }
    return 0;
}

// The whole block with its two-byte length. Requests walk the connection's
// list, then the context's; responses the connection's flagged nodes only.
// A ClientHello or ServerHello without extensions carries no block at all.
int WriteBlock(SslConnection* conn, uint8_t msgType, bool request, WireWriter& w)
{
    const uint8_t bit = WriteBit(conn, msgType);
    const bool known = request
        ? (msgType == ExtensionMessage::kClientHello || msgType == ExtensionMessage::kCertificateRequest)
        : (msgType == ExtensionMessage::kServerHello || msgType == ExtensionMessage::kHelloRetryRequest
            || msgType == ExtensionMessage::kEncryptedExtensions
            || msgType == ExtensionMessage::kCertificate);
    if (!known)
        return TC_ERR_BAD_ARG;
    if (request && !ExtensionsUsable(conn))
        return 0;
    ExtensionBlock b {conn, msgType, bit, nullptr, 0};
    const size_t start = w.Size();
    const size_t at = w.Open16();
    int count = 0;
    int ret = WriteList(b, conn->handshake.extensions, w, request, count);
    if (ret == 0 && request && conn->ctx != nullptr)
        ret = WriteList(b, conn->ctx->extensions, w, request, count);
    if (ret == 0)
        ret = WriteAppended(b, w, count);
    if (ret != 0)
        return ret;
    if (!w.Close16(at))
        return TIRNSSL_ERR_BUILD_MESSAGE;
    const bool omitEmpty
        = msgType == ExtensionMessage::kClientHello || msgType == ExtensionMessage::kServerHello;
    if (count == 0 && omitEmpty)
        w.Rewind(start);
    return 0;
}

int SizeBlock(SslConnection* conn, uint8_t msgType, bool request, uint32_t* length)
{
    if (conn == nullptr || length == nullptr)
        return TC_ERR_BAD_ARG;
    WireWriter w;
    const int ret = WriteBlock(conn, msgType, request, w);
    if (ret == 0)
        *length += static_cast<uint32_t>(w.Size());
    return ret;
}

int EmitBlock(
    SslConnection* conn, uint8_t* out, uint32_t outSize, uint8_t msgType, bool request, uint32_t* length)
{
    if (conn == nullptr || out == nullptr || length == nullptr)
        return TC_ERR_BAD_ARG;
    WireWriter w(out, outSize);
    const int ret = WriteBlock(conn, msgType, request, w);
    if (ret != 0)
        return ret;
    if (w.Overflow())
        return TIRNSSL_ERR_BUILD_MESSAGE;
    *length += static_cast<uint32_t>(w.Size());
    return 0;
}

} // namespace

int CheckExtensionBlock(const uint8_t* input, uint16_t length)
{
    if (input == nullptr && length != 0)
        return TC_ERR_BAD_ARG;
    // One bit per type: a repeat is found without comparing pairs, however
    // many extensions the block holds.
    std::bitset<0x10000> seen;
    bool repeated = false;
    WireReader r(input, length);
    while (!r.Empty()) {
        uint16_t type = 0;
        WireReader body;
        if (!r.U16(type) || !r.Sub16(body))
            return TIRNSSL_ERR_BUFFER;
        repeated = repeated || seen.test(type);
        seen.set(type);
    }
    return repeated ? TIRNSSL_ERR_SECURITY_PARAMETER : 0;
}

const ExtensionEntry* FindExtensionEntry(uint32_t type)
{
    for (const ExtensionEntry& e : kExtensionTable)
        if (e.type == type)
            return &e;
    return nullptr;
}

int GetExtensionRequestSize(SslConnection* conn, uint8_t msgType, uint32_t* length)
{
    return SizeBlock(conn, msgType, true, length);
}

int WriteExtensionRequest(
    SslConnection* conn, uint8_t* out, uint32_t outSize, uint8_t msgType, uint32_t* length)
{
    return EmitBlock(conn, out, outSize, msgType, true, length);
}

int GetExtensionResponseSize(SslConnection* conn, uint8_t msgType, uint32_t* length)
{
    return SizeBlock(conn, msgType, false, length);
}

int WriteExtensionResponse(
    SslConnection* conn, uint8_t* out, uint32_t outSize, uint8_t msgType, uint32_t* length)
{
    return EmitBlock(conn, out, outSize, msgType, false, length);
}

int ParseExtensions(
    SslConnection* conn, const uint8_t* input, uint16_t length, uint8_t msgType, SslSuites* suites)
{
    const uint8_t bit = ParseBit(msgType);
    const bool needsSuites
        = msgType == ExtensionMessage::kClientHello || msgType == ExtensionMessage::kCertificateRequest;
    if (conn == nullptr || input == nullptr || bit == 0 || (needsSuites && suites == nullptr))
        return TC_ERR_BAD_ARG;
    // a block whose lengths run over its end, or that holds a type twice, is
    // refused before any of it is used
    const int framing = CheckExtensionBlock(input, length);
    if (framing != 0)
        return framing;
    WireReader r(input, length);
    ExtensionBlock b {conn, msgType, bit, suites, 0};
    const Generation g = GenerationOf(conn);
    while (!r.Empty()) {
        uint16_t type = 0;
        WireReader body;
        r.U16(type);
        r.Sub16(body);
        const ExtensionEntry* e = FindExtensionEntry(type);
        if (e == nullptr)
            continue;
        const ParseRule& rule = RuleOf(*e, g);
        if ((rule.parsedIn & bit) != 0 && e->parse != nullptr) {
            const int ret = e->parse(b, body);
            if (ret != 0)
                return ret;
            b.done |= SkipBit(type);
        } else if ((rule.notAllowedIn & bit) != 0) {
            return TIRNSSL_ERR_EXTENSION_NOT_ALLOWED;
        } else if ((rule.parsedIn & bit) == 0 && rule.elsewhere != 0) {
            return rule.elsewhere;
        }
    }
    for (const ExtensionEntry& e : kExtensionTable) {
        if (e.absent == nullptr || (b.done & SkipBit(e.type)) != 0)
            continue;
        const int ret = e.absent(b);
        if (ret != 0)
            return ret;
    }
    return 0;
}

int ExtensionFailureAlert(int code)
{
    switch (code) {
    case 0:
    // these calls send their alert themselves
    case TIRNSSL_ERR_VERSION:
    case TIRNSSL_ERR_RENEGOTIATION:
        return -1;
    // an encrypt_then_mac answer to a hello that did not offer it
    case TIRNSSL_ERR_MESSAGE_ORDER:
        return AlertDescription::kUnsupportedExtension;
    // an extension the message must hold is not there
    case TIRNSSL_ERR_INCOMPLETE_DATA:
        return AlertDescription::kMissingExtension;
    default:
        return AlertForCode(code);
    }
}

} // namespace tirn
