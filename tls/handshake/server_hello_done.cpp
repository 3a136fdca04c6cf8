// ServerHelloDone: an empty message that ends the server's flight.
#include "handshake/handshake.h"
#include "tirnssl/error.h"

namespace tirn {

int WriteServerHelloDone(SslConnection* conn)
{
    conn->serverState = ServerState::kHelloDone;
    // The client can only answer once the flight has gone out whole.
    const uint32_t grouped = GetOption(conn, Option::GroupMessages);
    ClearOption(conn, Option::GroupMessages);
    const int ret = QueueHandshakeMessage(conn, HandshakeType::kServerHelloDone, nullptr, 0);
    SetOption(conn, Option::GroupMessages, grouped);
    return ret;
}

int ReadServerHelloDone(SslConnection* conn, const uint8_t*, uint32_t*, uint32_t)
{
    // Any body is left unread, and the dispatcher refuses it.
    conn->serverState = ServerState::kHelloDone;
    ClearOption(conn, Option::Resuming);
    return 0;
}

} // namespace tirn
