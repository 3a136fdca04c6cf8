// Session cache and the client index by server id, on connections whose
// handshake results are filled in by hand, with the clock moved by the test.
#include <gtest/gtest.h>

#include <string.h>

#include <array>
#include <string>
#include <vector>

#include "core/internal.h"
#include "codec/der_buffer.h"
#include "session/session_cache.h"
#include "tirncrypt/error.h"
#include "tirnssl/ca_manager.h"
#include "tirnssl/session.h"
#include "tirnssl/ssl.h"

namespace CF = tirn::ContextFlags;
using tirn::ClearOption;
using tirn::HasOption;
using tirn::Option;
using tirn::SetOption;

namespace {

using SessionId = std::array<uint8_t, tirn::kSessionIdSize>;

// The cache row follows from a hash of the id, so the fill byte alone decides the row and two ids
// with different fill bytes are different sessions.
SessionId IdOf(uint8_t b)
{
    SessionId id;
    id.fill(b);
    return id;
}

// A server context needs a certificate and a key before it makes
// connections; the cache never reads them.
SslContext* NewServerContext()
{
    SslContext* ctx = TirnSSL_CTX_New(TirnSSL_Tls12ServerMethod());
    // One byte per buffer is enough to make the fields non-null. The chain stops at the first
    // failure and the half-built context is freed, so the caller gets either a usable context or
    // null.
    if (ctx == nullptr || tirn::AllocDerBuffer(&ctx->certificate, 1, TC_DER_CERT, nullptr) != 0 ||
        tirn::AllocDerBuffer(&ctx->privateKey, 1, TC_DER_PRIVATE_KEY, nullptr) != 0) {
        TirnSSL_CTX_Free(ctx);
        return nullptr;
    }
    return ctx;
}

// The session clock is a plain function pointer, so the time it returns has to live in a global.
// Tests move this value forward instead of sleeping, and SetUp resets it for each test.
uint32_t fakeNow = 0;
uint32_t FakeClock()
{
    return fakeNow;
}

// The session caches belong to the process, not to a context, so SetUp wipes them to keep tests
// independent. Connections and extra contexts are collected in vectors; tests use the pointers and
// leave the freeing to TearDown.
class SessionCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(TirnSSL_Init(), 1);
        tirn::WipeSessionCaches();
        fakeNow = 100000;
        tirn::SetSessionClock(FakeClock);
        server = NewServerContext();
        client = TirnSSL_CTX_New(TirnSSL_Tls12ClientMethod());
        ASSERT_NE(server, nullptr);
        ASSERT_NE(client, nullptr);
    }
    void TearDown() override
    {
        // Connections go before the contexts they were made from. After
        // FinalCleanupZeroesTheCaches, conns is empty, both contexts are null and the library has
        // been started again, so this code frees nothing twice and its cleanup still has a start
        // to match.
        for (SslConnection* c : conns)
            TirnSSL_FreeConnection(c);
        for (SslContext* c : extraContexts)
            TirnSSL_CTX_Free(c);
        TirnSSL_CTX_Free(server);
        TirnSSL_CTX_Free(client);
        tirn::SetSessionClock(nullptr);
        TirnSSL_Cleanup();
    }

    // The context is registered for TearDown, so callers must not free it themselves.
    SslContext* NewContext(bool serverSide)
    {
        SslContext* c = serverSide ? NewServerContext() : TirnSSL_CTX_New(TirnSSL_Tls12ClientMethod());
        EXPECT_NE(c, nullptr);
        extraContexts.push_back(c);
        return c;
    }

    // A connection as its full handshake leaves it just before the session
    // is stored: session id, master secret, suite and group known.
    SslConnection* Finished(SslContext* ctx, const SessionId& id, uint8_t secret = 0x11)
    {
        SslConnection* c = TirnSSL_NewConnection(ctx);
        EXPECT_NE(c, nullptr);
        conns.push_back(c);
        SetOption(c, Option::HaveSessionId);
        memcpy(c->secrets->sessionId, id.data(), id.size());
        c->secrets->sessionIdSz = tirn::kSessionIdSize;
        // One repeated byte makes a stored secret recognisable at any position, so a test can tell
        // which store it came from and whether its last byte was copied.
        memset(c->secrets->masterSecret, secret, tirn::kSecretSize);
        c->suite[0] = 0xc0;
        c->suite[1] = 0x2f;
        c->group = 23;
        // A client's full handshake checked the server's certificate; a
        // server saw no client certificate unless a test says so.
        if (!tirn::IsServerSide(c))
            SetOption(c, Option::PeerCertSeen);
        return c;
    }

    // Returns what the connection reports as its session after the store. This points into the
    // cache rather than to a copy, as the slot arithmetic in
    // FourthSessionOfARowOverwritesTheOldest shows, so later stores may change the record behind
    // it.
    SslSession* Store(SslContext* ctx, const SessionId& id, uint8_t secret = 0x11)
    {
        SslConnection* c = Finished(ctx, id, secret);
        EXPECT_EQ(tirn::AddSessionToCache(c), 0);
        return TirnSSL_GetSession(c);
    }

    // A new server connection offered this id, as the resumption asks.
    SslSession* ServerLookup(SslContext* ctx, const SessionId& id, uint8_t* secretOut = nullptr)
    {
        // The connection's own secret is all zeros, so a non-zero secret in secretOut can only
        // have come from the cache.
        SslConnection* c = Finished(ctx, id, 0);
        return tirn::LookupSession(c, secretOut);
    }

    SslConnection* ClientWithServerId(SslContext* ctx, const std::string& serverId, const SessionId& id)
    {
        SslConnection* c = Finished(ctx, id);
        // The final 1 asks for a new session: the id is recorded on the connection without looking
        // for one to resume. It must be set before the store, which enters the session under that
        // id.
        EXPECT_EQ(TirnSSL_SetServerId(c, reinterpret_cast<const uint8_t*>(serverId.data()),
                                      static_cast<int>(serverId.size()), 1),
                  1);
        EXPECT_EQ(tirn::AddSessionToCache(c), 0);
        return c;
    }

    // Uses a connection with no handshake state, since a client asks by server id before any
    // handshake has run.
    SslSession* ClientLookup(SslContext* ctx, const std::string& serverId)
    {
        SslConnection* c = TirnSSL_NewConnection(ctx);
        conns.push_back(c);
        return tirn::LookupClientSession(c, reinterpret_cast<const uint8_t*>(serverId.data()),
                                         static_cast<int>(serverId.size()));
    }

    SslContext* server = nullptr;
    SslContext* client = nullptr;
    std::vector<SslConnection*> conns;
    std::vector<SslContext*> extraContexts;
};

// Ids 9, 16, 25 and 29 (each byte repeated 32 times) share row 5.
const SessionId kRow5[] = {IdOf(9), IdOf(16), IdOf(25), IdOf(29)};

} // namespace

TEST(SessionRow, FirstFourMd5BytesBigEndianModEleven)
{
    // Rows from Python: int.from_bytes(hashlib.md5(data).digest()[:4], "big") % 11.
    SessionId counting;
    for (size_t i = 0; i < counting.size(); i++)
        counting[i] = static_cast<uint8_t>(i);
    struct Case {
        std::vector<uint8_t> data;
        uint32_t row;
    } cases[] = {
        {std::vector<uint8_t>(counting.begin(), counting.end()), 0}, // md5 b4ffcb23...
        {std::vector<uint8_t>(32, 0xff), 1},                          // 0d7dc426
        {std::vector<uint8_t>(32, 0x01), 4},                          // e05ba795
        {std::vector<uint8_t>(32, 0x09), 5},                          // 482639c7
        {std::vector<uint8_t>(32, 0x06), 10},                         // 890bd687
        {{'a', 'b', 'c'}, 10},                                        // 90015098
        {{'a', 'b', 'c', 'd', 'e', 'f'}, 4},
    };
    for (const Case& c : cases) {
        // Rows run from 0 to 10, so 99 cannot pass as a result if the function leaves the output
        // untouched.
        uint32_t row = 99;
        // For "abc" the digest starts 90 01 50 98, which read big-endian is 2416005272; divided by
        // 11 that leaves 10. Reading the bytes in the opposite order would generally give another
        // row.
        ASSERT_EQ(tirn::SessionRowOf(c.data.data(), static_cast<uint32_t>(c.data.size()), &row), 0);
        EXPECT_EQ(row, c.row) << c.data.size() << " bytes starting " << int{c.data[0]};
    }
}

TEST_F(SessionCache, FourthSessionOfARowOverwritesTheOldest)
{
    SslSession* slots[4];
    // All four ids fall into one row of three slots, and the secrets 0x20 to 0x23 tell the records
    // apart.
    for (int i = 0; i < 4; i++)
        slots[i] = Store(server, kRow5[i], static_cast<uint8_t>(0x20 + i));
    // Slots 0, 1, 2, then 0 again.
    EXPECT_EQ(slots[3], slots[0]);
    EXPECT_EQ(slots[1], slots[0] + 1);
    EXPECT_EQ(slots[2], slots[0] + 2);
    // The first id shared slot 0 with the fourth, so it must be gone, while the loop below still
    // finds the other three.
    EXPECT_EQ(ServerLookup(server, kRow5[0]), nullptr);
    for (int i = 1; i < 4; i++) {
        uint8_t secret[tirn::kSecretSize] = {};
        ASSERT_NE(ServerLookup(server, kRow5[i], secret), nullptr) << i;
        EXPECT_EQ(secret[0], 0x20 + i);
        // The last byte is checked along with the first, so a copy that stops short of the full
        // secret is noticed.
        EXPECT_EQ(secret[tirn::kSecretSize - 1], 0x20 + i);
    }
    // Another row is untouched.
    SslSession* other = Store(server, IdOf(2));
    ASSERT_NE(other, nullptr);
    EXPECT_NE(ServerLookup(server, kRow5[3]), nullptr);
}

TEST_F(SessionCache, SameIdReusesItsSlotPerSide)
{
    SslSession* first = Store(server, kRow5[0], 0x01);
    // Storing a known id again updates its slot in place. The lookup further down has to return
    // the newer secret 0x02.
    SslSession* again = Store(server, kRow5[0], 0x02);
    EXPECT_EQ(again, first);
    // The client's copy of the same id is a session of its own.
    SslSession* clientSide = Store(client, kRow5[0], 0x03);
    ASSERT_NE(clientSide, nullptr);
    EXPECT_NE(clientSide, first);
    Store(server, kRow5[1]);
    // Three slots: server's, client's, kRow5[1]; nothing was pushed out.
    uint8_t secret[tirn::kSecretSize] = {};
    ASSERT_NE(ServerLookup(server, kRow5[0], secret), nullptr);
    EXPECT_EQ(secret[0], 0x02);
    EXPECT_EQ(clientSide->side, tirn::kSideClient);
    EXPECT_EQ(clientSide->masterSecret[0], 0x03);
}

TEST_F(SessionCache, StoredRecordHoldsTheHandshakesResult)
{
    SslConnection* c = Finished(server, IdOf(7), 0x5c);
    SetOption(c, Option::ExtendedMasterSecret);
    // Set before the store, because the record takes its timeout from the connection at that
    // moment.
    ASSERT_EQ(TirnSSL_SetSessionTimeout(c, 77), 1);
    ASSERT_EQ(tirn::AddSessionToCache(c), 0);
    const SslSession* s = TirnSSL_GetSession(c);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->bornOn, fakeNow);
    EXPECT_EQ(s->timeout, 77u);
    EXPECT_EQ(s->sessionIdSz, 32);
    EXPECT_EQ(memcmp(s->sessionId, IdOf(7).data(), 32), 0);
    // Index 47 is the last byte of the 48-byte master secret.
    EXPECT_EQ(s->masterSecret[47], 0x5c);
    EXPECT_EQ(s->extendedMasterSecret, 1);
    EXPECT_EQ(s->suite[0], 0xc0);
    EXPECT_EQ(s->suite[1], 0x2f);
    EXPECT_EQ(s->group, 23);
    EXPECT_EQ(s->side, tirn::kSideServer);
    EXPECT_EQ(s->serverIdSz, 0);

    // TLS 1.3: the connection's own session secret and a 32-byte id.
    SslConnection* t = Finished(server, IdOf(3), 0x01);
    t->version = tirn::Tls13Version();
    // The handshake fields now hold an id length of 0 and a secret of 0x01, while the connection's
    // session record holds the id and 0x77. A store that read the TLS 1.2 fields would show up in
    // the two checks at the end.
    t->secrets->sessionIdSz = 0;
    memset(t->session.masterSecret, 0x77, tirn::kSecretSize);
    memcpy(t->session.sessionId, IdOf(3).data(), 32);
    ASSERT_EQ(tirn::AddSessionToCache(t), 0);
    const SslSession* s13 = TirnSSL_GetSession(t);
    ASSERT_NE(s13, nullptr);
    EXPECT_EQ(s13->sessionIdSz, 32);
    EXPECT_EQ(s13->masterSecret[0], 0x77);
}

TEST_F(SessionCache, NothingToStore)
{
    SslConnection* noId = Finished(server, IdOf(4));
    ClearOption(noId, Option::HaveSessionId);
    // Having no session id is an ordinary outcome: the call succeeds and stores nothing. Missing
    // handshake secrets, tried next, are an error instead.
    EXPECT_EQ(tirn::AddSessionToCache(noId), 0);
    EXPECT_EQ(ServerLookup(server, IdOf(4)), nullptr);

    SslConnection* noSecrets = Finished(server, IdOf(4));
    tirn::FreeHandshakeSecrets(noSecrets, 1);
    EXPECT_EQ(tirn::AddSessionToCache(noSecrets), TC_ERR_BAD_ARG);
    EXPECT_EQ(ServerLookup(server, IdOf(4)), nullptr);
}

// A session is valid while the clock is below bornOn + timeout. In the first case it is stored at
// 100000 with the default of 500, so it is found at 100499 and refused at 100500.
TEST_F(SessionCache, ExpiresAtBornOnPlusTimeout)
{
    struct Case {
        uint32_t timeout; // set on the connection; 0 means the default
        uint32_t lifetime;
    } cases[] = {{0, 500}, {2, 2}, {500, 500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeout);
        // The same id is used in each case, so the record of the previous one is removed first.
        tirn::WipeSessionCaches();
        const uint32_t born = fakeNow;
        SslConnection* conn = Finished(server, kRow5[0]);
        ASSERT_EQ(TirnSSL_SetSessionTimeout(conn, c.timeout), 1);
        ASSERT_EQ(tirn::AddSessionToCache(conn), 0);
        SslSession* s = TirnSSL_GetSession(conn);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->timeout, c.lifetime);

        fakeNow = born + c.lifetime - 1;
        EXPECT_NE(ServerLookup(server, kRow5[0]), nullptr);
        SslConnection* taker = TirnSSL_NewConnection(server);
        conns.push_back(taker);
        // SetSession receives the record directly, with no search in between, so it needs an
        // expiry check of its own. Both sides of the limit are tried on separate connections.
        EXPECT_EQ(TirnSSL_SetSession(taker, s), 1);

        fakeNow = born + c.lifetime;
        EXPECT_EQ(ServerLookup(server, kRow5[0]), nullptr);
        SslConnection* late = TirnSSL_NewConnection(server);
        conns.push_back(late);
        EXPECT_EQ(TirnSSL_SetSession(late, s), 0);
        EXPECT_EQ(TirnSSL_SessionReused(late), 0);
        // Puts the next case's birth time clear of both lifetimes just tested.
        fakeNow = born + 1000;
    }
}

TEST_F(SessionCache, LongTimeoutDoesNotWrapIntoExpiry)
{
    // The sum 0xfffffff0 + 0x7fffffff wraps in 32 bits to 0x7fffffef, which is below the current
    // time. An expiry test on that wrapped sum would reject the session the moment it was stored.
    fakeNow = 0xfffffff0u;
    SslConnection* conn = Finished(server, IdOf(1));
    ASSERT_EQ(TirnSSL_SetSessionTimeout(conn, 0x7fffffffu), 1);
    ASSERT_EQ(tirn::AddSessionToCache(conn), 0);
    EXPECT_NE(ServerLookup(server, IdOf(1)), nullptr);
}

TEST_F(SessionCache, CacheOffStoresAndTakesNothing)
{
    SslSession* kept = Store(server, IdOf(5));
    ASSERT_NE(kept, nullptr);
    SslContext* off = NewContext(true);
    ASSERT_EQ(TirnSSL_CTX_SetSessionCacheMode(off, TIRNSSL_SESSION_CACHE_OFF), 1);
    EXPECT_TRUE(HasOption(off, Option::SessionCacheOff));
    SslConnection* c = Finished(off, IdOf(8));
    // The connection inherits the setting from its context when it is made, so the context's mode
    // must be set first.
    EXPECT_TRUE(HasOption(c, Option::SessionCacheOff));
    EXPECT_EQ(tirn::AddSessionToCache(c), 0);
    // With the option cleared the lookup really searches, so the null result shows that nothing
    // was stored rather than that looking was refused.
    ClearOption(c, Option::SessionCacheOff);
    EXPECT_EQ(tirn::LookupSession(c, nullptr), nullptr);
    SetOption(c, Option::SessionCacheOff);
    EXPECT_EQ(TirnSSL_SetSession(c, kept), 0);
    EXPECT_EQ(TirnSSL_GetSession(c), nullptr);
}

// Mode 0 is the value that switches the cache off, and 8 sets the no-flush flag. 9 is 8 combined
// with 1, which adds no flag of its own.
TEST_F(SessionCache, CacheModeSetsOnlyItsBits)
{
    struct Case {
        int mode;
        uint16_t flags;
    } cases[] = {{1, 0}, {2, 0}, {8, CF::kNoFlush}, {9, CF::kNoFlush}, {0, CF::kSessionCacheOff}};
    for (const Case& c : cases) {
        SslContext* ctx = NewContext(true);
        EXPECT_EQ(TirnSSL_CTX_SetSessionCacheMode(ctx, c.mode), 1);
        // The mask limits the comparison to the two flags that a mode can set, so whatever else
        // the context carries does not matter.
        EXPECT_EQ(ctx->flags & (CF::kNoFlush | CF::kSessionCacheOff), c.flags) << c.mode;
    }
    // No mode turns a setting back.
    SslContext* ctx = NewContext(true);
    TirnSSL_CTX_SetSessionCacheMode(ctx, 0);
    TirnSSL_CTX_SetSessionCacheMode(ctx, 8);
    EXPECT_EQ(ctx->flags & (CF::kNoFlush | CF::kSessionCacheOff), CF::kNoFlush | CF::kSessionCacheOff);
    EXPECT_EQ(TirnSSL_CTX_SetSessionCacheMode(nullptr, 0), TC_ERR_BAD_ARG);
}

TEST_F(SessionCache, Timeouts)
{
    EXPECT_EQ(TirnSSL_CTX_SetSessionTimeout(server, 0), 1);
    EXPECT_EQ(server->sessionTimeout, 500u);
    EXPECT_EQ(TirnSSL_CTX_SetSessionTimeout(server, 30), 1);
    // Takes over the context's 30 seconds on creation. Setting 0 on the connection afterwards
    // gives the default of 500, not a return to the context's value.
    SslConnection* c = TirnSSL_NewConnection(server);
    conns.push_back(c);
    EXPECT_EQ(c->sessionTimeout, 30u);
    EXPECT_EQ(TirnSSL_SetSessionTimeout(c, 0), 1);
    EXPECT_EQ(c->sessionTimeout, 500u);
    EXPECT_EQ(TirnSSL_SetSessionTimeout(nullptr, 5), TC_ERR_BAD_ARG);
    EXPECT_EQ(TirnSSL_CTX_SetSessionTimeout(nullptr, 5), TC_ERR_BAD_ARG);
}

TEST_F(SessionCache, SetSessionTakesTheRecordOver)
{
    SslSession* s = Store(client, IdOf(6), 0x42);
    ASSERT_NE(s, nullptr);
    SslConnection* next = TirnSSL_NewConnection(client);
    conns.push_back(next);
    EXPECT_EQ(TirnSSL_SessionReused(next), 0);
    // Besides copying the record, this marks the connection as resuming and takes over the
    // session's cipher suite.
    EXPECT_EQ(TirnSSL_SetSession(next, s), 1);
    EXPECT_EQ(TirnSSL_SessionReused(next), 1);
    EXPECT_EQ(next->suite[0], 0xc0);
    EXPECT_EQ(next->suite[1], 0x2f);
    // Compares the whole structure, so a field added to SslSession must also be carried over by
    // SetSession.
    EXPECT_EQ(memcmp(&next->session, s, sizeof(*s)), 0);

    EXPECT_EQ(TirnSSL_SetSession(next, nullptr), 0);
    EXPECT_EQ(TirnSSL_SetSession(nullptr, s), 0);
    EXPECT_EQ(TirnSSL_SetSessionRecord(next, nullptr), 0);
    EXPECT_EQ(TirnSSL_GetSession(nullptr), nullptr);
    EXPECT_EQ(TirnSSL_SessionReused(nullptr), 0);
}

// A prefix, a longer id and a change of case in the last letter must all miss, so both the length
// and every byte count.
TEST_F(SessionCache, ServerIdMatchesExactly)
{
    ClientWithServerId(client, "abcdef", IdOf(10));
    struct Case {
        std::string id;
        bool found;
    } cases[] = {
        {"abc", false},
        {"abcdef", true},
        {"abcdefg", false},
        {"abcdeF", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClientLookup(client, c.id) != nullptr, c.found) << c.id;

    // Ids longer than the 20 bytes kept: two that share those 20 bytes stay
    // apart.
    const std::string longA = "mail.example.com:443/a-long-path";
    const std::string longB = "mail.example.com:443/a-long-path-2";
    ClientWithServerId(client, longA, IdOf(12));
    EXPECT_NE(ClientLookup(client, longA), nullptr);
    EXPECT_EQ(ClientLookup(client, longB), nullptr);
    // "mail.example.com:443" is exactly the 20 bytes that longA keeps. It still must not match, so
    // the kept bytes alone cannot serve as the identity of a longer id.
    EXPECT_EQ(ClientLookup(client, longA.substr(0, 20)), nullptr);
}

TEST_F(SessionCache, OverwrittenSlotLosesItsServerId)
{
    ClientWithServerId(client, "abc", kRow5[0]);
    ASSERT_NE(ClientLookup(client, "abc"), nullptr);
    // Three more client sessions without a server id in the same row: the
    // slot of "abc" is reused, the index entry still points at it.
    for (int i = 1; i < 4; i++)
        Store(client, kRow5[i]);
    // The old index entry now leads to the slot taken over by kRow5[3]. The lookup must therefore
    // compare the server id held in the slot itself, or the client would resume a session made
    // with some other server.
    EXPECT_EQ(ClientLookup(client, "abc"), nullptr);
}

TEST_F(SessionCache, ServerSessionsAreNotFoundByServerId)
{
    SslConnection* s = Finished(server, IdOf(13));
    // Fills in the server id by hand on a server connection. The store has to ignore it, which
    // shows in the zero size and in the client lookup that finds nothing.
    memcpy(s->serverId, "abc", 3);
    s->serverIdSz = 3;
    ASSERT_EQ(tirn::AddSessionToCache(s), 0);
    EXPECT_EQ(TirnSSL_GetSession(s)->serverIdSz, 0);
    EXPECT_EQ(ClientLookup(client, "abc"), nullptr);
    // A server connection asks nothing of the client index.
    ClientWithServerId(client, "abc", IdOf(14));
    // The index does hold "abc" by this point, so the null result comes from the side of the
    // asking connection and not from an empty index.
    EXPECT_EQ(ClientLookup(server, "abc"), nullptr);
}

TEST_F(SessionCache, SetServerIdResumesOrRecords)
{
    const std::string id32(32, 'z');
    ClientWithServerId(client, "host-a", IdOf(15));

    SslConnection* resume = TirnSSL_NewConnection(client);
    conns.push_back(resume);
    // With a final argument of 0 the index is searched first, and a match is taken over at once as
    // the session to resume.
    ASSERT_EQ(TirnSSL_SetServerId(resume, reinterpret_cast<const uint8_t*>("host-a"), 6, 0), 1);
    EXPECT_EQ(TirnSSL_SessionReused(resume), 1);
    EXPECT_EQ(memcmp(resume->session.sessionId, IdOf(15).data(), 32), 0);
    EXPECT_EQ(resume->serverIdSz, 0) << "a resumed session records no server id";

    SslConnection* fresh = TirnSSL_NewConnection(client);
    conns.push_back(fresh);
    // The same id with a 1 skips the search although a session exists. The id is kept on the
    // connection so that the coming session can be stored under it.
    ASSERT_EQ(TirnSSL_SetServerId(fresh, reinterpret_cast<const uint8_t*>("host-a"), 6, 1), 1);
    EXPECT_EQ(TirnSSL_SessionReused(fresh), 0);
    EXPECT_EQ(fresh->serverIdSz, 6);
    EXPECT_EQ(memcmp(fresh->serverId, "host-a", 6), 0);

    SslConnection* unknown = TirnSSL_NewConnection(client);
    conns.push_back(unknown);
    // Nothing is stored under this id, so the call falls back to recording it and still returns 1:
    // a miss is not an error.
    ASSERT_EQ(TirnSSL_SetServerId(unknown, reinterpret_cast<const uint8_t*>(id32.data()), 32, 0), 1);
    EXPECT_EQ(TirnSSL_SessionReused(unknown), 0);
    EXPECT_EQ(unknown->serverIdSz, 32);

    const uint8_t one = 1;
    EXPECT_EQ(TirnSSL_SetServerId(nullptr, &one, 1, 0), TC_ERR_BAD_ARG);
    EXPECT_EQ(TirnSSL_SetServerId(fresh, nullptr, 1, 0), TC_ERR_BAD_ARG);
    EXPECT_EQ(TirnSSL_SetServerId(fresh, &one, 0, 0), TC_ERR_BAD_ARG);
    EXPECT_EQ(TirnSSL_SetServerId(fresh, &one, -1, 0), TC_ERR_BAD_ARG);
}

TEST_F(SessionCache, ExpiredServerIdMatchIsPassedOver)
{
    SslConnection* older = ClientWithServerId(client, "srv", kRow5[0]);
    (void)older;
    fakeNow += 400;
    // Built step by step rather than with ClientWithServerId, because the timeout has to be set
    // between the handshake state and the store.
    SslConnection* newer = Finished(client, kRow5[1]);
    ASSERT_EQ(TirnSSL_SetServerId(newer, reinterpret_cast<const uint8_t*>("srv"), 3, 1), 1);
    ASSERT_EQ(TirnSSL_SetSessionTimeout(newer, 50), 1);
    ASSERT_EQ(tirn::AddSessionToCache(newer), 0);
    // The newer session expired first; the search goes on to the older one.
    fakeNow += 60;
    // The older session runs from 100000 to 100500, the newer from 100400 to 100450. At 100460 the
    // newer has expired and the older is returned; 100 seconds later both are gone.
    SslSession* s = ClientLookup(client, "srv");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(memcmp(s->sessionId, kRow5[0].data(), 32), 0);
    fakeNow += 100;
    EXPECT_EQ(ClientLookup(client, "srv"), nullptr);
}

TEST_F(SessionCache, SessionOfAnotherContextDoesNotResume)
{
    SslSession* s = Store(server, IdOf(18));
    ASSERT_NE(s, nullptr);
    SslContext* other = NewContext(true);
    // The record is in the cache under this very id, but it belongs to another context. The lookup
    // through the original context right after it shows that the refusal did not remove it.
    EXPECT_EQ(ServerLookup(other, IdOf(18)), nullptr);
    EXPECT_NE(ServerLookup(server, IdOf(18)), nullptr);
    SslConnection* c = TirnSSL_NewConnection(other);
    conns.push_back(c);
    // Handing the pointer over directly skips the lookup, so SetSession has to compare the
    // contexts as well.
    EXPECT_EQ(TirnSSL_SetSession(c, s), 0);
    EXPECT_EQ(TirnSSL_SessionReused(c), 0);

    ClientWithServerId(client, "host", IdOf(19));
    SslContext* otherClient = NewContext(false);
    EXPECT_EQ(ClientLookup(otherClient, "host"), nullptr);
    EXPECT_NE(ClientLookup(client, "host"), nullptr);
    // The other context stores its own session under the same id.
    SslSession* mine = Store(other, IdOf(18));
    // Reusing a slot therefore requires the same context, not just the same id and side. Otherwise
    // one context could overwrite the session of another.
    EXPECT_NE(mine, s);
}

TEST_F(SessionCache, UnauthenticatedSessionDoesNotResumeWhereAuthIsRequired)
{
    // Full handshake without a client certificate.
    Store(server, IdOf(21));
    // The same for one that authenticated the client.
    SslConnection* authed = Finished(server, IdOf(26));
    // On the server side both options are set here: a client certificate was received and so was
    // the proof that the client holds its key. Together they make the stored record count as
    // authenticated.
    SetOption(authed, Option::PeerCertSeen);
    SetOption(authed, Option::PeerCertVerifySeen);
    ASSERT_EQ(tirn::AddSessionToCache(authed), 0);
    EXPECT_EQ(TirnSSL_GetSession(authed)->peerAuthenticated, 1);

    struct Case {
        const char* what;
        int verifyMode; // -1 leaves the default
        bool mutual;
        bool unauthFound;
    } cases[] = {
        {"nothing required", -1, false, true},
        {"certificate asked, not required", 1, false, true},
        {"fail without certificate", 1 | 2, false, false},
        {"mutual authentication", -1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const SessionId& id : {IdOf(21), IdOf(26)}) {
            // The verify settings are changed on the connection, so each combination gets a new
            // one and leaves the server context at its defaults.
            SslConnection* conn = Finished(server, id, 0);
            if (c.verifyMode >= 0)
                TirnSSL_SetVerify(conn, c.verifyMode, nullptr);
            if (c.mutual) {
                ASSERT_EQ(TirnSSL_RequireMutualAuth(conn, 1), 0);
            }
            // The authenticated session must be found in each row; the other one only where the
            // row says that nothing demands a client certificate.
            const bool expected = id == IdOf(26) || c.unauthFound;
            EXPECT_EQ(tirn::LookupSession(conn, nullptr) != nullptr, expected) << int{id[0]};
        }
    }

    // A client that skipped verifying the server does not hand its session
    // to one that verifies.
    SslConnection* lax = Finished(client, IdOf(27));
    TirnSSL_SetVerify(lax, 0, nullptr);
    SetOption(lax, Option::PeerCertSeen);
    ASSERT_EQ(tirn::AddSessionToCache(lax), 0);
    SslSession* laxSession = TirnSSL_GetSession(lax);
    ASSERT_NE(laxSession, nullptr);
    // The certificate was seen, but with verification off that does not count as authentication. A
    // connection left at the client's default verification must then refuse the record.
    EXPECT_EQ(laxSession->peerAuthenticated, 0);
    SslConnection* strict = TirnSSL_NewConnection(client);
    conns.push_back(strict);
    EXPECT_EQ(TirnSSL_SetSession(strict, laxSession), 0);
}

TEST_F(SessionCache, FinalCleanupZeroesTheCaches)
{
    SslSession* s = Store(server, IdOf(28), 0x99);
    ClientWithServerId(client, "abc", IdOf(23));
    SslSession* cs = ClientLookup(client, "abc");
    ASSERT_NE(s, nullptr);
    ASSERT_NE(cs, nullptr);
    ASSERT_EQ(s->masterSecret[0], 0x99);
    // Freed here because the caches are to be inspected after the last cleanup. Clearing the
    // vector and nulling the contexts keeps TearDown from freeing them again.
    for (SslConnection* c : conns)
        TirnSSL_FreeConnection(c);
    conns.clear();
    TirnSSL_CTX_Free(server);
    TirnSSL_CTX_Free(client);
    server = client = nullptr;
    // One start is ours, one each context's made while stopped (none here).
    while (tirn::LibraryStartCount() > 0)
        ASSERT_EQ(TirnSSL_Cleanup(), 1);
    const SslSession zero{};
    // Both pointers lead to cache slots, which outlive the contexts and the cleanup, so the old
    // records can be read back. Comparing whole structures shows that secrets and ids alike are
    // gone.
    EXPECT_EQ(memcmp(s, &zero, sizeof(zero)), 0);
    EXPECT_EQ(memcmp(cs, &zero, sizeof(zero)), 0);
    // Gives TearDown a start to balance, since the loop above has used them all up.
    ASSERT_EQ(TirnSSL_Init(), 1);
}

TEST_F(SessionCache, ReuseQueryAndNoOp)
{
    SslConnection* c = TirnSSL_NewConnection(server);
    conns.push_back(c);
    TirnSSL_SessionCacheNoOp(1);
    EXPECT_EQ(TirnSSL_SessionReused(c), 0);
    // The query reflects this option alone: set by hand and with no session attached, it turns the
    // answer from 0 to 1.
    SetOption(c, Option::Resuming);
    EXPECT_EQ(TirnSSL_SessionReused(c), 1);
}
