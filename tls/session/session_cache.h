// The process-wide session cache and its client index by server id, for the
// handshakes that store and resume sessions.
#ifndef TIRN_TLS_SESSION_CACHE_H
#define TIRN_TLS_SESSION_CACHE_H

#include <cstdint>

#include "core/internal.h"

namespace tirn {

constexpr int kSessionRows = 11;
constexpr int kSessionSlots = 3;

// Every reading of the clock by the cache goes through here; tests move it.
// Null restores the system clock.
using SecondsClock = uint32_t (*)();
void SetSessionClock(SecondsClock clock);
uint32_t SessionClockNow();

// A tag for a new context: unique for the life of the process.
uint64_t NewSessionTag();

// Row of the cache (or of the client index) for some bytes: the first four
// bytes of their MD5, big-endian, modulo 11. 0 or the MD5 error.
int SessionRowOf(const uint8_t* bytes, uint32_t length, uint32_t* row);

// Stores the connection's finished session (0, also when there is nothing
// to store); -173 without handshake secrets; -106 for the lock; or the MD5
// error.
int AddSessionToCache(SslConnection* conn);
// The cached session of the connection's session id, or null. The pointer
// stays valid, but the record behind it may change with the next store into
// its row. With masterSecretOut (48 bytes) the master secret is copied out.
SslSession* LookupSession(SslConnection* conn, uint8_t* masterSecretOut);
// The newest unexpired client session stored under exactly this server id.
SslSession* LookupClientSession(SslConnection* conn, const uint8_t* id, int length);

// Zeroes both caches; the last library stop calls it before it destroys the
// session mutex.
void WipeSessionCaches();

} // namespace tirn

#endif
