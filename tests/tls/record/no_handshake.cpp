// The record units reach the handshake through their default hooks; a
// program built from the record units alone, which never runs a handshake,
// links these refusals in its place.
#include "handshake/tls13.h"
#include "tirnssl/error.h"

namespace tirn {

int DispatchHandshakeMessage(SslConnection*, uint8_t*, uint32_t*, uint8_t, uint32_t, uint32_t)
{
    return TIRNSSL_ERR_NOT_READY;
}

int DispatchTls13Message(SslConnection*, uint8_t*, uint32_t*, uint8_t, uint32_t, uint32_t)
{
    return TIRNSSL_ERR_NOT_READY;
}

int NegotiateHandshake(SslConnection*)
{
    return TIRNSSL_ERR_NOT_READY;
}

} // namespace tirn
