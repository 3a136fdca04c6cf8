// A resumable session as the cache and a connection hold it.
#ifndef TIRN_TLS_SESSION_SESSION_H
#define TIRN_TLS_SESSION_SESSION_H

#include <cstdint>

#include "core/protocol.h"

namespace tirn {

constexpr int kServerIdSize = 20;

// Copied whole between the cache and a connection.
struct SslSession {
    uint32_t bornOn;
    uint32_t timeout;
    uint8_t sessionId[kSessionIdSize];
    uint8_t sessionIdSz;
    uint8_t masterSecret[kSecretSize];
    uint16_t extendedMasterSecret;
    uint8_t suite[2];
    uint16_t serverIdSz;
    uint8_t serverId[kServerIdSize];
    uint16_t group;
    uint8_t side;
};

} // namespace tirn

#endif
