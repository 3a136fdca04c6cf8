// supported_versions (RFC 8446 section 4.2.1): written by a TLS 1.3 client
// and in a TLS 1.3 ServerHello or HelloRetryRequest; read only by the
// pre-scan, which settles the version before the rest of a hello is parsed.
#include "core/internal.h"
#include "extensions/extension.h"
#include "record/record.h"
#include "tirncrypt/error.h"
#include "tirncrypt/memory.h"

namespace tirn {
namespace {

// The server's answer goes last in its list, flagged, once.
int AppendVersionAnswer(SslConnection* conn)
{
    TlsExtension** link = &conn->handshake.extensions;
    for (; *link != nullptr; link = &(*link)->next) {
        if ((*link)->type == ExtensionType::kSupportedVersions) {
            (*link)->respond = 1;
            return 0;
        }
    }
    auto* ext = static_cast<TlsExtension*>(TirnSSL_Malloc(sizeof(TlsExtension)));
    if (ext == nullptr)
        return TC_ERR_MEMORY;
    ext->type = ExtensionType::kSupportedVersions;
    ext->data = conn;
    ext->respond = 1;
    ext->next = nullptr;
    *link = ext;
    return 0;
}

// Server: the highest version of the client's list we speak. Versions
// above ours are passed over; a lower one counts only where downgrade
// allows it, and TLS 1.3, once seen, wins.
int SettleFromClientList(SslConnection* conn, WireReader body)
{
    WireReader list;
    if (body.Left() < 3 || body.Left() % 2 == 0 || !body.Sub8(list) || !body.Empty())
        return TIRNSSL_ERR_BUFFER;
    const ProtocolVersion ours = conn->version;
    const bool downgrade = HasOption(conn, Option::Downgrade);
    bool accepted = false;
    bool tls13 = false;
    uint8_t major = 0;
    uint8_t minor = 0;
    while (list.U8(major) && list.U8(minor)) {
        if (major != ours.major || minor > ours.minor)
            continue;
        if (minor >= kTls13Minor) {
            const int ret = AppendVersionAnswer(conn);
            if (ret != 0)
                return ret;
            SetOption(conn, Option::Tls13);
            conn->version.minor = minor;
            accepted = tls13 = true;
            continue;
        }
        const bool usable = minor == ours.minor || (downgrade && minor >= conn->minDowngrade);
        if (usable) {
            if (!tls13 && minor > conn->handshake.clientMaxMinor)
                conn->version.minor = minor;
            accepted = true;
        }
        if (minor > conn->handshake.clientMaxMinor)
            conn->handshake.clientMaxMinor = minor;
    }
    if (!accepted)
        return FailWithAlert(conn, AlertDescription::kProtocolVersion, TIRNSSL_ERR_VERSION);
    return 0;
}

// Client: the one version the server chose must be TLS 1.3 or later and
// one we offered.
int SettleFromServerChoice(SslConnection* conn, WireReader body)
{
    uint8_t major = 0;
    uint8_t minor = 0;
    if (body.Left() != 2 || !body.U8(major) || !body.U8(minor))
        return TIRNSSL_ERR_BUFFER;
    if (major != conn->version.major || minor < kTls13Minor)
        return FailWithAlert(conn, AlertDescription::kIllegalParameter, TIRNSSL_ERR_VERSION);
    const bool downgrade = HasOption(conn, Option::Downgrade);
    const SslMethod* method = conn->ctx == nullptr ? nullptr : conn->ctx->method;
    if (downgrade && method != nullptr && conn->version.major == kSslMajor
        && conn->version.minor == kTls12Minor)
        conn->version = {method->major, method->minor};
    if (minor > conn->version.minor)
        return FailWithAlert(conn, AlertDescription::kIllegalParameter, TIRNSSL_ERR_VERSION);
    if (minor < conn->version.minor) {
        if (!downgrade || minor < conn->minDowngrade)
            return FailWithAlert(conn, AlertDescription::kIllegalParameter, TIRNSSL_ERR_VERSION);
        conn->version.minor = minor;
    }
    return 0;
}

} // namespace

bool WantSupportedVersions(const ExtensionBlock& block, const TlsExtension*)
{
    if (block.msgBit != MessageBit::kClientHello)
        return true;
    const ProtocolVersion v = block.conn->version;
    return v.major == kSslMajor && v.minor >= kTls12Minor;
}

void WriteSupportedVersions(ExtensionBlock& block, const TlsExtension*, WireWriter& out)
{
    if (block.msgBit != MessageBit::kClientHello) {
        out.U16(WireValue(block.conn->version));
        return;
    }
    const size_t at = out.Open8();
    out.U16(WireVersion::kTls13);
    if (HasOption(block.conn, Option::Downgrade)) {
        out.U16(WireVersion::kTls12);
        out.U16(WireVersion::kTls11);
    }
    out.Close8(at);
}

int PreScanSupportedVersions(
    SslConnection* conn, const uint8_t* input, uint16_t length, uint8_t msgType, int* found)
{
    if (conn == nullptr || input == nullptr || found == nullptr)
        return TC_ERR_BAD_ARG;
    *found = 0;
    // the whole block is judged before the version is taken from it
    const int framing = CheckExtensionBlock(input, length);
    if (framing != 0)
        return framing;
    WireReader r(input, length);
    WireReader body;
    bool present = false;
    while (!present && !r.Empty()) {
        uint16_t type = 0;
        r.U16(type);
        r.Sub16(body);
        present = type == ExtensionType::kSupportedVersions;
    }
    if (!present)
        return 0;
    *found = 1;
    switch (msgType) {
    case ExtensionMessage::kClientHello:
        return SettleFromClientList(conn, body);
    case ExtensionMessage::kServerHello:
    case ExtensionMessage::kHelloRetryRequest:
        return SettleFromServerChoice(conn, body);
    default:
        return TIRNSSL_ERR_MESSAGE_ORDER;
    }
}

} // namespace tirn
