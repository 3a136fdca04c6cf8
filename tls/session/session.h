// A resumable session as the cache and a connection hold it.
#ifndef TIRN_TLS_SESSION_SESSION_H
#define TIRN_TLS_SESSION_SESSION_H

#include <cstdint>

#include "core/protocol.h"

namespace tirn {

constexpr int kServerIdSize = 20;

} // namespace tirn

// Copied whole between the cache and a connection; the application holds it
// by pointer only (tirnssl/session.h).
struct SslSession {
    uint32_t bornOn;
    uint32_t timeout;
    uint8_t sessionId[tirn::kSessionIdSize];
    uint8_t sessionIdSz;
    uint8_t masterSecret[tirn::kSecretSize];
    uint16_t extendedMasterSecret;
    uint8_t suite[2];
    uint16_t serverIdSz; // the identifier's length; above 20 the bytes are its digest
    uint8_t serverId[tirn::kServerIdSize];
    uint16_t group;
    uint8_t side;
    // A session resumes only under the context that made it, and only where
    // the peer's authentication is not required or took place.
    uint64_t contextTag;
    uint8_t peerAuthenticated;
};

namespace tirn {

using SslSession = ::SslSession;

} // namespace tirn

#endif
