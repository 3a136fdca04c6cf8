// The test peer's look inside the library (peer_secrets.cpp): a
// connection's secrets, and the switch that makes it sign wrongly.
#pragma once

#include <string>

typedef struct SslConnection SslConnection;

namespace peer {

// "CLIENT_RANDOM <hex> <hex>" as key log files have it, or "" when the
// connection kept no secrets (TirnSSL_KeepHandshakeArrays before the
// handshake keeps them).
std::string KeyLogLine(SslConnection* ssl);

// TEST ONLY: from now on every ServerKeyExchange and CertificateVerify of
// this process is signed over a digest with its first bit flipped, so the
// peer must refuse it.
void SignWrongly();

} // namespace peer
