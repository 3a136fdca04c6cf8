// Certificate in the TLS 1.0-1.2 handshake: the message itself, its chain
// check and the peer's key are the peer-certificate unit's; here it joins
// the handshake's order (server flight, client answer).
#include "handshake/handshake.h"
#include "tirnssl/error.h"

namespace tirn {

int ReadPeerCertificate(SslConnection* conn, const uint8_t* input, uint32_t* index, uint32_t size)
{
    (void)conn, (void)input, (void)index, (void)size;
    return TIRNSSL_ERR_NOT_READY;
}

int WriteOwnCertificate(SslConnection* conn)
{
    (void)conn;
    return TIRNSSL_ERR_NOT_READY;
}

} // namespace tirn
