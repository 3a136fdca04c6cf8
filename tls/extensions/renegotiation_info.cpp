// renegotiation_info and its SCSV (RFC 5746), for initial handshakes only:
// renegotiation itself stays refused, so every renegotiated_connection we
// send or accept is empty. A server that saw either signal answers with an
// empty renegotiation_info; a client sends the SCSV after its suites.
#include "core/internal.h"
#include "extensions/extension.h"
#include "record/record.h"
#include "tirncrypt/error.h"

namespace tirn {
namespace {

int FlagRenegotiationAnswer(SslConnection* conn)
{
    TlsExtension* node = FindExtension(conn->handshake.extensions, ExtensionType::kRenegotiationInfo);
    if (node == nullptr
        && PushExtension(&conn->handshake.extensions, ExtensionType::kRenegotiationInfo, nullptr, &node) != 0)
        return TC_ERR_MEMORY;
    node->respond = 1;
    return 0;
}

} // namespace

void WriteRenegotiationInfo(ExtensionBlock&, const TlsExtension*, WireWriter& out)
{
    out.U8(0); // renegotiated_connection: empty
}

int ParseRenegotiationInfo(ExtensionBlock& block, WireReader body)
{
    WireReader renegotiated;
    if (!body.Sub8(renegotiated) || !body.Empty())
        return TIRNSSL_ERR_BUFFER;
    // finished data of an earlier handshake: there was none (section 3.4, 3.6)
    if (!renegotiated.Empty())
        return FailWithAlert(block.conn, AlertDescription::kHandshakeFailure, TIRNSSL_ERR_RENEGOTIATION);
    block.conn->peerSecureRenegotiation = 1;
    if (block.msgType == ExtensionMessage::kClientHello)
        return FlagRenegotiationAnswer(block.conn);
    return 0;
}

int NoteRenegotiationScsv(SslConnection* conn)
{
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    conn->peerSecureRenegotiation = 1;
    return FlagRenegotiationAnswer(conn);
}

bool SendsRenegotiationScsv(const SslConnection* conn)
{
    if (conn == nullptr || IsServerSide(conn))
        return false;
    const bool tls13 = conn->version.major == kSslMajor && conn->version.minor >= kTls13Minor;
    return !tls13 || HasOption(conn, Option::Downgrade);
}

bool HasRenegotiationScsv(const uint8_t* suites, size_t length)
{
    if (suites == nullptr)
        return false;
    for (size_t i = 0; i + 1 < length; i += 2)
        if (suites[i] == kRenegotiationScsv[0] && suites[i + 1] == kRenegotiationScsv[1])
            return true;
    return false;
}

} // namespace tirn
