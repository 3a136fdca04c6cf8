// Certificate in the TLS 1.0-1.2 handshake: the message itself, the chain
// check and the peer's key are the peer-certificate unit's
// (certs/cert_message.h); here it joins the handshake's order.
#include "certs/cert_message.h"
#include "handshake/handshake.h"

namespace tirn {

int ReadPeerCertificate(SslConnection* conn, const uint8_t* input, uint32_t* index, uint32_t size)
{
    return ReadCertificateMessage(conn, input, index, size);
}

int WriteOwnCertificate(SslConnection* conn)
{
    return WriteCertificateMessage(conn);
}

} // namespace tirn
