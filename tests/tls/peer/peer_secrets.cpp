// The one place the test peer looks inside a connection: the client random
// and master secret of a TLS 1.0-1.2 handshake, printed only when a script
// asks with --print-secrets, to be compared with another stack's key log.
#include "peer_secrets.h"

#include <cstdio>

#include "core/internal.h"

std::string peer::KeyLogLine(SslConnection* ssl)
{
    const tirn::HandshakeSecrets* s = ssl != nullptr ? ssl->secrets : nullptr;
    if (s == nullptr)
        return {};
    std::string line = "CLIENT_RANDOM ";
    char hex[3];
    for (uint8_t b : s->clientRandom) {
        std::snprintf(hex, sizeof(hex), "%02x", b);
        line += hex;
    }
    line += ' ';
    for (uint8_t b : s->masterSecret) {
        std::snprintf(hex, sizeof(hex), "%02x", b);
        line += hex;
    }
    return line;
}
