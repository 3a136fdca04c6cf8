// extended_master_secret (RFC 7627): no node of its own; an empty body
// appended last to a ClientHello that may end below TLS 1.3 and to a
// ServerHello below TLS 1.3, while the option is on. A reply without it
// turns the option off.
#include "core/internal.h"
#include "extensions/extension.h"

namespace tirn {

bool WantExtendedMasterSecret(const ExtensionBlock& block, const TlsExtension*)
{
    const SslConnection* conn = block.conn;
    if (!HasOption(conn, Option::ExtendedMasterSecret))
        return false;
    if (block.msgBit != MessageBit::kClientHello)
        return true;
    const bool tls13 = conn->version.major == kSslMajor && conn->version.minor >= kTls13Minor;
    return !tls13 || HasOption(conn, Option::Downgrade);
}

int ParseExtendedMasterSecret(ExtensionBlock& block, WireReader body)
{
    if (!body.Empty())
        return TIRNSSL_ERR_BUFFER;
    if (block.msgType == ExtensionMessage::kClientHello
        || block.msgType == ExtensionMessage::kCertificateRequest)
        SetOption(block.conn, Option::ExtendedMasterSecret);
    return 0;
}

int MissExtendedMasterSecret(ExtensionBlock& block)
{
    const uint8_t m = block.msgType;
    const bool tls13 = block.conn->version.major == kSslMajor && block.conn->version.minor >= kTls13Minor;
    const bool request = m == ExtensionMessage::kClientHello || m == ExtensionMessage::kCertificateRequest;
    if (!request && !(tls13 && m == ExtensionMessage::kHelloRetryRequest))
        ClearOption(block.conn, Option::ExtendedMasterSecret);
    return 0;
}

} // namespace tirn
