// The session cache: 11 rows of 3 sessions, each row chosen by the MD5 of
// the session id, overwritten in turn; the client index finds a client's
// sessions by the application's server id. Nothing expires on its own:
// lookups test the age against the clock.
#include "session/session_cache.h"

#include <string.h>

#include <atomic>

#include "internal/util.h"
#include "tirncrypt/error.h"
#include "tirncrypt/hash.h"
#include "tirnssl/session.h"

namespace tirn {
namespace {

struct CacheRow {
    int32_t next;   // slot the next new session takes, 0..2
    int32_t stores; // sessions stored into the row; only grows
    SslSession slots[kSessionSlots];
};

struct ClientEntry {
    uint16_t row;
    uint16_t slot;
};

struct ClientRow {
    int32_t next;
    int32_t entries; // entries made; only grows
    ClientEntry entry[kSessionSlots];
};

// Guarded by SessionCacheMutex().
CacheRow sessionCache[kSessionRows];
ClientRow clientCache[kSessionRows];

std::atomic<SecondsClock> sessionClock{nullptr};
std::atomic<uint64_t> lastTag{0};

// A server id as the cache keeps it: ids up to 20 bytes as they are, longer
// ones as their length and the first 20 bytes of their SHA-256, so two ids
// that share their first 20 bytes stay apart.
struct ServerIdKey {
    uint16_t length;
    uint8_t bytes[kServerIdSize];
};

int MakeServerIdKey(const uint8_t* id, int length, ServerIdKey* key)
{
    memset(key, 0, sizeof(*key));
    if (length <= kServerIdSize) {
        key->length = static_cast<uint16_t>(length);
        memcpy(key->bytes, id, static_cast<size_t>(length));
        return 0;
    }
    uint8_t digest[TC_SHA256_DIGEST_SIZE];
    const int ret = tc_Sha256Hash(id, static_cast<uint32_t>(length), digest);
    if (ret != 0)
        return ret;
    key->length = length > 0xffff ? 0xffff : static_cast<uint16_t>(length);
    memcpy(key->bytes, digest, kServerIdSize);
    return 0;
}

uint32_t StoredIdBytes(uint16_t length)
{
    return length < kServerIdSize ? length : kServerIdSize;
}

bool SameServerId(const SslSession& s, const ServerIdKey& key)
{
    return s.serverIdSz == key.length && memcmp(s.serverId, key.bytes, StoredIdBytes(key.length)) == 0;
}

uint8_t SideOf(const SslConnection* conn)
{
    return IsServerSide(conn) ? kSideServer : kSideClient;
}

bool RunsTls13(const SslConnection* conn)
{
    return IsAtLeastTls13(VersionValue(conn->version));
}

bool CacheOff(const SslConnection* conn)
{
    return HasOption(conn, Option::SessionCacheOff);
}

uint64_t ContextTag(const SslConnection* conn)
{
    return conn->ctx != nullptr ? conn->ctx->sessionTag : 0;
}

// Unsigned and without wrap-around: a long timeout never turns into an
// early expiry.
bool Expired(const SslSession& s, uint32_t now)
{
    return uint64_t{now} >= uint64_t{s.bornOn} + s.timeout;
}

// Whether this handshake authenticated the peer: its certificate was checked,
// and a client also proved it holds the key.
bool PeerAuthenticated(const SslConnection* conn)
{
    if (HasOption(conn, Option::VerifyNone) || !HasOption(conn, Option::PeerCertSeen))
        return false;
    return !IsServerSide(conn) || HasOption(conn, Option::PeerCertVerifySeen);
}

// Whether a full handshake on this connection would insist on the peer's
// authentication.
bool PeerAuthRequired(const SslConnection* conn)
{
    if (HasOption(conn, Option::VerifyNone))
        return false;
    if (!IsServerSide(conn))
        return true;
    return HasOption(conn, Option::MutualAuth) || HasOption(conn, Option::FailNoCert) ||
           HasOption(conn, Option::FailNoCertExceptPsk);
}

// A cached session this connection may take over: made under its context,
// on its side, and with the peer authenticated where that is required.
bool MayResume(const SslConnection* conn, const SslSession& s)
{
    return s.side == SideOf(conn) && s.contextTag == ContextTag(conn) &&
           (s.peerAuthenticated || !PeerAuthRequired(conn));
}

// Slots of a row from the newest, at most min(made, 3) of them.
template <typename Visit>
void VisitNewestFirst(int32_t next, int32_t made, Visit visit)
{
    const int count = made < kSessionSlots ? made : kSessionSlots;
    int i = next <= 0 ? kSessionSlots - 1 : next - 1;
    for (int n = 0; n < count; n++) {
        if (visit(i))
            return;
        i = i == 0 ? kSessionSlots - 1 : i - 1;
    }
}

int32_t Grow(int32_t count)
{
    return count == INT32_MAX ? count : count + 1;
}

int32_t NextSlot(int32_t next)
{
    return next + 1 >= kSessionSlots ? 0 : next + 1;
}

// Takes the session over into the connection. The caller holds the lock.
void TakeOver(SslConnection* conn, const SslSession& s)
{
    conn->session = s;
    SetOption(conn, Option::Resuming);
    conn->suite[0] = s.suite[0];
    conn->suite[1] = s.suite[1];
}

// The checks and the copy under one hold of the lock.
int TakeOverIfAllowed(SslConnection* conn, const SslSession* session)
{
    if (conn == nullptr || session == nullptr || CacheOff(conn))
        return 0;
    if (tc_LockMutex(SessionCacheMutex()) != 0)
        return TC_ERR_MUTEX;
    int ret = 0;
    if (!Expired(*session, SessionClockNow()) && MayResume(conn, *session)) {
        TakeOver(conn, *session);
        ret = 1;
    }
    if (tc_UnLockMutex(SessionCacheMutex()) != 0)
        return TC_ERR_MUTEX;
    return ret;
}

// Calls use with the newest unexpired client session stored under exactly
// this server id that the connection may take over (or with null), under
// the lock. Nothing is called when the MD5 or the lock fails.
template <typename Use>
void WithClientSession(const SslConnection* conn, const ServerIdKey& key, Use use)
{
    uint32_t row = 0;
    if (SessionRowOf(key.bytes, StoredIdBytes(key.length), &row) != 0 || tc_LockMutex(SessionCacheMutex()) != 0)
        return;
    const uint32_t now = SessionClockNow();
    const ClientRow& index = clientCache[row];
    SslSession* found = nullptr;
    VisitNewestFirst(index.next, index.entries, [&](int i) {
        const ClientEntry e = index.entry[i];
        SslSession& s = sessionCache[e.row].slots[e.slot];
        if (!SameServerId(s, key) || !MayResume(conn, s) || Expired(s, now))
            return false;
        found = &s;
        return true;
    });
    use(found);
    tc_UnLockMutex(SessionCacheMutex());
}

bool ClientCacheOn(const SslConnection* conn)
{
    return !IsServerSide(conn) && conn->ctx != nullptr && !HasOption(conn->ctx, Option::SessionCacheOff);
}

} // namespace

void SetSessionClock(SecondsClock clock)
{
    sessionClock.store(clock);
}

uint32_t SessionClockNow()
{
    const SecondsClock clock = sessionClock.load();
    return clock != nullptr ? clock() : CurrentSeconds();
}

uint64_t NewSessionTag()
{
    return lastTag.fetch_add(1) + 1;
}

int SessionRowOf(const uint8_t* bytes, uint32_t length, uint32_t* row)
{
    uint8_t digest[TC_MD5_DIGEST_SIZE];
    const int ret = tc_Md5Hash(bytes, length, digest);
    if (ret != 0)
        return ret;
    *row = LoadBe32(digest) % kSessionRows;
    return 0;
}

int AddSessionToCache(SslConnection* conn)
{
    if (!HasOption(conn, Option::HaveSessionId) || CacheOff(conn))
        return 0;
    const HandshakeSecrets* hs = conn->secrets;
    if (hs == nullptr)
        return TC_ERR_BAD_ARG;
    uint32_t row = 0;
    int ret = SessionRowOf(hs->sessionId, kSessionIdSize, &row);
    if (ret != 0)
        return ret;
    const bool client = !IsServerSide(conn);
    const bool indexed = client && conn->serverIdSz > 0;
    uint32_t clientRow = 0;
    const int indexRet = indexed ? SessionRowOf(conn->serverId, StoredIdBytes(conn->serverIdSz), &clientRow) : 0;

    const uint8_t side = SideOf(conn);
    const uint64_t tag = ContextTag(conn);
    if (tc_LockMutex(SessionCacheMutex()) != 0)
        return TC_ERR_MUTEX;
    CacheRow& r = sessionCache[row];
    int slot = -1;
    for (int i = 0; i < kSessionSlots && slot < 0; i++) {
        const SslSession& s = r.slots[i];
        if (memcmp(s.sessionId, hs->sessionId, kSessionIdSize) == 0 && s.side == side && s.contextTag == tag)
            slot = i;
    }
    if (slot < 0) {
        slot = r.next;
        r.next = NextSlot(r.next);
    }
    // Nothing of an earlier occupant survives, its server id least of all.
    SslSession& s = r.slots[slot];
    SecureZero(&s, sizeof(s));
    s.side = side;
    const bool tls13 = RunsTls13(conn);
    memcpy(s.masterSecret, tls13 ? conn->session.masterSecret : hs->masterSecret, kSecretSize);
    s.sessionIdSz = tls13 ? kSessionIdSize : hs->sessionIdSz;
    memcpy(s.sessionId, hs->sessionId, kSessionIdSize);
    s.extendedMasterSecret = HasOption(conn, Option::ExtendedMasterSecret) ? 1 : 0;
    s.timeout = conn->sessionTimeout;
    s.bornOn = SessionClockNow();
    s.suite[0] = conn->suite[0];
    s.suite[1] = conn->suite[1];
    s.group = conn->group;
    s.contextTag = tag;
    s.peerAuthenticated = PeerAuthenticated(conn) ? 1 : 0;
    r.stores = Grow(r.stores);

    if (indexed) {
        s.serverIdSz = conn->serverIdSz;
        memcpy(s.serverId, conn->serverId, kServerIdSize);
        if (indexRet == 0) {
            ClientRow& c = clientCache[clientRow];
            c.entry[c.next] = {static_cast<uint16_t>(row), static_cast<uint16_t>(slot)};
            c.next = NextSlot(c.next);
            c.entries = Grow(c.entries);
        }
        ret = indexRet;
    }
    if (tc_UnLockMutex(SessionCacheMutex()) != 0)
        return TC_ERR_MUTEX;
    return ret;
}

SslSession* LookupSession(SslConnection* conn, uint8_t* masterSecretOut)
{
    if (!HasOption(conn, Option::HaveSessionId) || CacheOff(conn))
        return nullptr;
    const uint8_t* id =
        RunsTls13(conn) || conn->secrets == nullptr ? conn->session.sessionId : conn->secrets->sessionId;
    uint32_t row = 0;
    if (SessionRowOf(id, kSessionIdSize, &row) != 0)
        return nullptr;
    if (tc_LockMutex(SessionCacheMutex()) != 0)
        return nullptr;
    const uint32_t now = SessionClockNow();
    CacheRow& r = sessionCache[row];
    SslSession* found = nullptr;
    VisitNewestFirst(r.next, r.stores, [&](int i) {
        SslSession& s = r.slots[i];
        if (memcmp(s.sessionId, id, kSessionIdSize) != 0 || s.side != SideOf(conn) ||
            s.contextTag != ContextTag(conn))
            return false;
        // The one slot of this id: expired or refused, the answer is none.
        if (Expired(s, now) || !MayResume(conn, s))
            return true;
        if (masterSecretOut != nullptr)
            memcpy(masterSecretOut, s.masterSecret, kSecretSize);
        conn->session.suite[0] = s.suite[0];
        conn->session.suite[1] = s.suite[1];
        found = &s;
        return true;
    });
    tc_UnLockMutex(SessionCacheMutex());
    return found;
}

SslSession* LookupClientSession(SslConnection* conn, const uint8_t* id, int length)
{
    if (conn == nullptr || id == nullptr || length <= 0 || !ClientCacheOn(conn))
        return nullptr;
    ServerIdKey key;
    if (MakeServerIdKey(id, length, &key) != 0)
        return nullptr;
    SslSession* found = nullptr;
    WithClientSession(conn, key, [&](SslSession* s) { found = s; });
    return found;
}

void WipeSessionCaches()
{
    SecureZero(sessionCache, sizeof(sessionCache));
    SecureZero(clientCache, sizeof(clientCache));
}

} // namespace tirn

using namespace tirn;

extern "C" {

SslSession* TirnSSL_GetSession(SslConnection* conn)
{
    return conn == nullptr ? nullptr : LookupSession(conn, nullptr);
}

int TirnSSL_SetSession(SslConnection* conn, SslSession* session)
{
    return TakeOverIfAllowed(conn, session);
}

int TirnSSL_SetSessionRecord(SslConnection* conn, SslSession* session)
{
    return TakeOverIfAllowed(conn, session);
}

int TirnSSL_SetServerId(SslConnection* conn, const uint8_t* id, int length, int newSession)
{
    if (conn == nullptr || id == nullptr || length <= 0)
        return TC_ERR_BAD_ARG;
    ServerIdKey key;
    const int ret = MakeServerIdKey(id, length, &key);
    if (ret != 0)
        return ret;
    // Found and taken over under one hold of the lock, so no store can
    // change the session in between.
    bool resumed = false;
    if (!newSession && !CacheOff(conn) && ClientCacheOn(conn)) {
        WithClientSession(conn, key, [&](SslSession* found) {
            if (found != nullptr) {
                TakeOver(conn, *found);
                resumed = true;
            }
        });
    }
    if (resumed)
        return 1;
    memcpy(conn->serverId, key.bytes, kServerIdSize);
    conn->serverIdSz = key.length;
    return 1;
}

int TirnSSL_CTX_SetSessionCacheMode(SslContext* ctx, int mode)
{
    if (ctx == nullptr)
        return TC_ERR_BAD_ARG;
    if (mode == TIRNSSL_SESSION_CACHE_OFF)
        SetOption(ctx, Option::SessionCacheOff);
    if (mode & TIRNSSL_SESSION_CACHE_NO_FLUSH)
        SetOption(ctx, Option::NoFlush);
    return 1;
}

int TirnSSL_SetSessionTimeout(SslConnection* conn, uint32_t seconds)
{
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    conn->sessionTimeout = seconds != 0 ? seconds : Defaults::kSessionTimeout;
    return 1;
}

int TirnSSL_CTX_SetSessionTimeout(SslContext* ctx, uint32_t seconds)
{
    if (ctx == nullptr)
        return TC_ERR_BAD_ARG;
    ctx->sessionTimeout = seconds != 0 ? seconds : Defaults::kSessionTimeout;
    return 1;
}

int TirnSSL_SessionReused(SslConnection* conn)
{
    return conn != nullptr && HasOption(conn, Option::Resuming);
}

void TirnSSL_SessionCacheNoOp(int value)
{
    (void)value;
}

} // extern "C"
