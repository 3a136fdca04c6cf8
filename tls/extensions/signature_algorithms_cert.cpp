// signature_algorithms_cert (RFC 8446 section 4.2.3): the list a peer sent
// is held in the connection (at most kPairListSize bytes) and a later TLS
// 1.3 ClientHello of ours carries it back.
#include "core/internal.h"
#include "extensions/extension.h"

namespace tirn {

bool WantSignatureAlgorithmsCert(const ExtensionBlock& block, const TlsExtension*)
{
    const SslConnection* conn = block.conn;
    const bool tls13 = conn->version.major == kSslMajor && conn->version.minor >= kTls13Minor;
    return tls13 && conn->handshake.sigAlgsCertSz > 0;
}

void WriteSignatureAlgorithmsCert(ExtensionBlock& block, const TlsExtension*, WireWriter& out)
{
    const size_t at = out.Open16();
    out.Bytes(block.conn->handshake.sigAlgsCert, block.conn->handshake.sigAlgsCertSz);
    out.Close16(at);
}

int ParseSignatureAlgorithmsCert(ExtensionBlock& block, WireReader body)
{
    return ReadPairList(body, block.conn->handshake.sigAlgsCert, &block.conn->handshake.sigAlgsCertSz, nullptr);
}

} // namespace tirn
