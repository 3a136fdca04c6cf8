// The test peer's look at a connection's secrets (peer_secrets.cpp).
#pragma once

#include <string>

typedef struct SslConnection SslConnection;

namespace peer {

// "CLIENT_RANDOM <hex> <hex>" as key log files have it, or "" when the
// connection kept no secrets (TirnSSL_KeepHandshakeArrays before the
// handshake keeps them).
std::string KeyLogLine(SslConnection* ssl);

} // namespace peer
