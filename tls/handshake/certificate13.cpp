// Certificate in the TLS 1.3 flow: the message, the peer's chain check and
// the peer's key are the peer-certificate unit's; here it joins the order
// of the handshake.
#include "certs/cert_message.h"
#include "handshake/tls13.h"
#include "tirncrypt/error.h"

namespace tirn {

int WriteTls13Certificate(SslConnection* conn)
{
    return WriteTls13CertificateMessage(conn);
}

int ReadTls13Certificate(SslConnection* conn, const uint8_t* input, uint32_t* index, uint32_t size)
{
    const int ret = ReadCertificateMessage(conn, input, index, size);
    if (ret != 0)
        return ret;
    if (!IsServerSide(conn))
        conn->serverState = ServerState::kCertificate;
    return 0;
}

} // namespace tirn
