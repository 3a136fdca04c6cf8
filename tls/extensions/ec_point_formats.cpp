// ec_point_formats (RFC 8422 section 5.1.2): uncompressed points only. A
// server answers a client's list with uncompressed, whatever the list held.
#include "core/internal.h"
#include "extensions/extension.h"
#include "keys/suites.h"
#include "tirncrypt/error.h"

namespace tirn {

// A ServerHello carries it only for a suite that uses a curve.
bool WantPointFormats(const ExtensionBlock& block, const TlsExtension*)
{
    if (block.msgBit != MessageBit::kServerHello)
        return true;
    const uint8_t b0 = block.conn->suite[0];
    return b0 == 0xc0 || b0 == 0xcc || b0 == kTls13SuiteByte;
}

void WritePointFormats(ExtensionBlock&, const TlsExtension* node, WireWriter& out)
{
    const size_t at = out.Open8();
    for (const auto* pf = static_cast<const PointFormatNode*>(node->data); pf != nullptr; pf = pf->next)
        out.U8(pf->format);
    out.Close8(at);
}

int ParsePointFormats(ExtensionBlock& block, WireReader body)
{
    WireReader formats;
    if (!body.Sub8(formats) || !body.Empty())
        return TIRNSSL_ERR_BUFFER;
    if (block.msgType != ExtensionMessage::kClientHello
        && block.msgType != ExtensionMessage::kCertificateRequest)
        return 0;
    const int ret = AddPointFormat(&block.conn->handshake.extensions, kPointFormatUncompressed);
    if (ret != 0)
        return ret;
    FlagExtensionResponse(block.conn, ExtensionType::kEcPointFormats);
    return 0;
}

} // namespace tirn
