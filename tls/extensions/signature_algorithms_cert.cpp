// signature_algorithms_cert (RFC 8446 section 4.2.3): the list a peer sent
// is held in the connection (at most kPairListSize bytes) and a later TLS
// 1.3 ClientHello of ours carries it back.
#include <cstring>

#include "core/internal.h"
#include "extensions/extension.h"

namespace tirn {

bool WantSignatureAlgorithmsCert(const ExtensionBlock& block, const TlsExtension*)
{
    const SslConnection* conn = block.conn;
    const bool tls13 = conn->version.major == kSslMajor && conn->version.minor >= kTls13Minor;
    return tls13 && conn->sigAlgsCertSz > 0;
}

void WriteSignatureAlgorithmsCert(ExtensionBlock& block, const TlsExtension*, WireWriter& out)
{
    const size_t at = out.Open16();
    out.Bytes(block.conn->sigAlgsCert, block.conn->sigAlgsCertSz);
    out.Close16(at);
}

int ParseSignatureAlgorithmsCert(ExtensionBlock& block, WireReader body)
{
    WireReader list;
    if (body.Left() < 4 || body.Left() % 2 != 0 || !body.Sub16(list) || !body.Empty())
        return TIRNSSL_ERR_BUFFER;
    const size_t kept = list.Left() < kPairListSize ? list.Left() : kPairListSize;
    memcpy(block.conn->sigAlgsCert, list.Data(), kept);
    block.conn->sigAlgsCertSz = static_cast<uint16_t>(kept);
    return 0;
}

} // namespace tirn
