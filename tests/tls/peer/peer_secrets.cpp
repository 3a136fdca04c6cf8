// The one place the test peer looks inside the library: the client random
// and master secret of a TLS 1.0-1.2 handshake, printed only when a script
// asks with --print-secrets, to be compared with another stack's key log;
// and, with --sign-wrongly, the signing hook that makes its signatures
// fail at any peer.
#include "peer_secrets.h"

#include <cstdio>
#include <vector>

#include "core/internal.h"
#include "handshake/handshake.h"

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

namespace {

int FlipFirstBit(SslConnection* conn, tirn::SigScheme scheme, const uint8_t* digest, uint32_t size,
    uint8_t* out, uint32_t* outSize, tirn::Signer sign)
{
    std::vector<uint8_t> other(digest, digest + size);
    if (!other.empty())
        other[0] ^= 0x80;
    return sign(conn, scheme, other.data(), size, out, outSize);
}

} // namespace

void peer::SignWrongly()
{
    tirn::SetSigningHook(FlipFirstBit);
}
