// Simple settings and queries of contexts and connections.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>

#include "client_connection.h"
#include "core/internal.h"
#include "codec/der_buffer.h"
#include "tirncrypt/error.h"
#include "tirnssl/ssl.h"

using tirn::HasOption;
using tirn::Option;
using tirn::SetOption;

namespace {

// Drives the settings and queries of a context and a connection through their return values and
// the state they leave. The setters are rows of a table that RunTable works through in order on
// the fixture's ctx and conn, so what one row sets is still in force when the next one runs. The
// other tests cover answers that depend on the handshake state, on option bits or on the loaded
// key, and show when a context's settings reach a connection.
class Settings : public tirntest::ClientConnectionTest {};

// One call, the value it must return and, where there is an effect to look at, a predicate over
// the state. The int64_t result lets int codes, comparisons and the 64-bit option mask share one
// table.
struct Row {
    std::string what;
    std::function<int64_t()> call;
    int64_t expect;
    std::function<bool()> after; // state afterwards, or null
};

// Rows share state and run in order, and a failed EXPECT does not end the loop, so one broken
// setter can make later rows fail as well. The first failure is the one to look at. A row given
// nullptr for after holds an empty std::function, which tests false and is skipped.
void RunTable(const std::vector<Row>& rows)
{
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.call(), r.expect);
        if (r.after) {
            EXPECT_TRUE(r.after());
        }
    }
}

} // namespace

// The order of the rows matters. The refusal rows come first and read the untouched defaults:
// minDowngrade is still 1 after 1 and 5 were refused, and ecdheKeySz still 32 after 27 and 67. The
// accepted ends of the range, 28 and 66, follow and change the field.
TEST_F(Settings, ContextSettersTable)
{
    SslContext* c = ctx;
    const int bad = TC_ERR_BAD_ARG;
    // The encrypt-then-MAC option is stored negated, so allowing it with any nonzero value, here
    // 5, clears EtmDisallowed. The option rows build on each other: 0x5 is set first, then bit 32,
    // and the second call returns the whole mask 0x100000005, which would not fit in 32 bits.
    RunTable({
        {"EtM disallowed", [&] { return TirnSSL_CTX_AllowEncryptThenMac(c, 0); }, 1,
         [&] { return HasOption(c, Option::EtmDisallowed); }},
        {"EtM allowed again", [&] { return TirnSSL_CTX_AllowEncryptThenMac(c, 5); }, 1,
         [&] { return !HasOption(c, Option::EtmDisallowed); }},
        {"EtM null", [] { return TirnSSL_CTX_AllowEncryptThenMac(nullptr, 0); }, bad, nullptr},
        {"group messages", [&] { return TirnSSL_CTX_SetGroupMessages(c); }, 1,
         [&] { return HasOption(c, Option::GroupMessages); }},
        {"group messages null", [] { return TirnSSL_CTX_SetGroupMessages(nullptr); }, bad, nullptr},
        {"min version 1 refused", [&] { return TirnSSL_CTX_SetMinVersion(c, 1); }, bad,
         [&] { return c->minDowngrade == 1; }},
        {"min version 5 refused", [&] { return TirnSSL_CTX_SetMinVersion(c, 5); }, bad,
         [&] { return c->minDowngrade == 1; }},
        {"min version 2", [&] { return TirnSSL_CTX_SetMinVersion(c, 2); }, 1, [&] { return c->minDowngrade == 2; }},
        {"min version 4", [&] { return TirnSSL_CTX_SetMinVersion(c, 4); }, 1, [&] { return c->minDowngrade == 4; }},
        {"min version null", [] { return TirnSSL_CTX_SetMinVersion(nullptr, 3); }, bad, nullptr},
        {"ECDHE 27", [&] { return TirnSSL_CTX_SetEcdheKeySize(c, 27); }, bad, [&] { return c->ecdheKeySz == 32; }},
        {"ECDHE 67", [&] { return TirnSSL_CTX_SetEcdheKeySize(c, 67); }, bad, [&] { return c->ecdheKeySz == 32; }},
        {"ECDHE 28", [&] { return TirnSSL_CTX_SetEcdheKeySize(c, 28); }, 1, [&] { return c->ecdheKeySz == 28; }},
        {"ECDHE 66", [&] { return TirnSSL_CTX_SetEcdheKeySize(c, 66); }, 1, [&] { return c->ecdheKeySz == 66; }},
        {"ECDHE null", [] { return TirnSSL_CTX_SetEcdheKeySize(nullptr, 32); }, bad, nullptr},
        {"device", [&] { return TirnSSL_CTX_SetDevice(c, 7); }, 1, [&] { return c->devId == 7; }},
        {"device null", [] { return TirnSSL_CTX_SetDevice(nullptr, 7); }, bad, nullptr},
        {"options", [&] { return TirnSSL_CTX_SetOptions(c, 0x5); }, 0x5, nullptr},
        {"options are ORed", [&] { return TirnSSL_CTX_SetOptions(c, 0x100000000ull); }, 0x100000005ll, nullptr},
        {"options null", [] { return TirnSSL_CTX_SetOptions(nullptr, 1); }, bad, nullptr},
    });
}

// Size 0 asks the context to take the ECDHE size from its key. An ECC key gives its own size, also
// with flag bits in keyDesc: 0x83 is treated like 3, so a 66-byte key gives 66. An RSA key, or
// none, leaves 32 and still succeeds, while an ECC key of size 0 is an error that leaves 32 too.
TEST_F(Settings, EcdheKeySizeZeroFollowsTheKey)
{
    struct Case {
        const char* what;
        uint8_t keyDesc;
        int keySize;
        int expect;
        uint16_t size;
    } cases[] = {
        {"RSA key: unchanged", 0xc1, 256, 1, 32},
        {"no key: unchanged", 0, 0, 1, 32},
        {"ECC key of 48 bytes", 3, 48, 1, 48},
        {"ECC key with flag bits", 0x83, 66, 1, 66},
        {"ECC key of size 0", 3, 0, TC_ERR_BAD_ARG, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Put back before each case, since an ECC case leaves its own size behind and the
        // unchanged cases compare with 32.
        ctx->ecdheKeySz = 32;
        ctx->keyDesc = c.keyDesc;
        ctx->keySize = c.keySize;
        EXPECT_EQ(TirnSSL_CTX_SetEcdheKeySize(ctx, 0), c.expect);
        EXPECT_EQ(ctx->ecdheKeySz, c.size);
    }
}

// The descriptor rows depend on each other: 9 goes to both sides, then 11 to the read side only,
// then 12 to the write side only, and TirnSSL_GetFd reports the read side. Swapping these rows
// would break the expected values.
TEST_F(Settings, ConnectionSettersTable)
{
    SslConnection* s = conn;
    const int bad = TC_ERR_BAD_ARG;
    int arg = 0;
    // The table only stores this callback and its argument; no handshake runs that could call it.
    auto doneCb = [](SslConnection*, void*) { return 0; };
    // Some rows differ from what one might expect. The legacy ChaCha setter looks at bit 0 alone,
    // so 3 turns it on and 2 turns it off. The connection was just given device 5, yet asking with
    // a context returns the context's -2. ECDHE size 0 is refused here, although the context
    // setter takes it to mean the size of its key.
    RunTable({
        {"EtM disallowed", [&] { return TirnSSL_AllowEncryptThenMac(s, 0); }, 1,
         [&] { return HasOption(s, Option::EtmDisallowed); }},
        {"EtM allowed", [&] { return TirnSSL_AllowEncryptThenMac(s, 1); }, 1,
         [&] { return !HasOption(s, Option::EtmDisallowed); }},
        {"EtM null", [] { return TirnSSL_AllowEncryptThenMac(nullptr, 1); }, bad, nullptr},
        {"is server (client)", [&] { return TirnSSL_IsServer(s); }, 0, nullptr},
        {"is server null", [] { return TirnSSL_IsServer(nullptr); }, bad, nullptr},
        {"legacy ChaCha on", [&] { return TirnSSL_UseLegacyChaChaPoly(s, 3); }, 0,
         [&] { return HasOption(s, Option::LegacyChaChaPoly); }},
        {"legacy ChaCha bit 0 only", [&] { return TirnSSL_UseLegacyChaChaPoly(s, 2); }, 0,
         [&] { return !HasOption(s, Option::LegacyChaChaPoly); }},
        {"legacy ChaCha null", [] { return TirnSSL_UseLegacyChaChaPoly(nullptr, 1); }, bad, nullptr},
        {"set fd", [&] { return TirnSSL_SetFd(s, 9); }, 1,
         [&] {
             // The I/O contexts point at the connection's own descriptor fields, so a later change
             // of readFd or writeFd is seen through them without setting the pointers again.
             return s->readFd == 9 && s->writeFd == 9 && s->readIoCtx == &s->readFd && s->writeIoCtx == &s->writeFd;
         }},
        {"set read fd", [&] { return TirnSSL_SetReadFd(s, 11); }, 1,
         [&] { return s->readFd == 11 && s->writeFd == 9 && TirnSSL_GetFd(s) == 11; }},
        {"set write fd", [&] { return TirnSSL_SetWriteFd(s, 12); }, 1,
         [&] { return s->readFd == 11 && s->writeFd == 12 && s->writeIoCtx == &s->writeFd; }},
        {"set fd null", [] { return TirnSSL_SetFd(nullptr, 1); }, bad, nullptr},
        {"set read fd null", [] { return TirnSSL_SetReadFd(nullptr, 1); }, bad, nullptr},
        {"set write fd null", [] { return TirnSSL_SetWriteFd(nullptr, 1); }, bad, nullptr},
        {"get fd null", [] { return TirnSSL_GetFd(nullptr); }, -1, nullptr},
        {"is dtls null", [] { return TirnSSL_IsDtls(nullptr); }, 0, nullptr},
        {"datagram peer", [&] { return TirnSSL_SetDatagramPeer(s, &arg, 4); }, -3, nullptr},
        {"not implemented", [] { return TirnSSL_NotImplemented(); }, -3, nullptr},
        {"device", [&] { return TirnSSL_SetDevice(s, 5); }, 1, [&] { return TirnSSL_GetDevice(nullptr, s) == 5; }},
        {"device null", [] { return TirnSSL_SetDevice(nullptr, 5); }, bad, nullptr},
        {"context device wins", [&] { return TirnSSL_GetDevice(ctx, s); }, -2, nullptr},
        {"no device", [] { return TirnSSL_GetDevice(nullptr, nullptr); }, -2, nullptr},
        {"keep resources", [&] { return TirnSSL_KeepHandshakeResources(s); }, 0,
         [&] { return HasOption(s, Option::KeepResources); }},
        {"keep resources null", [] { return TirnSSL_KeepHandshakeResources(nullptr); }, bad, nullptr},
        {"group messages", [&] { return TirnSSL_SetGroupMessages(s); }, 1,
         [&] { return HasOption(s, Option::GroupMessages); }},
        {"group messages null", [] { return TirnSSL_SetGroupMessages(nullptr); }, bad, nullptr},
        {"min version 1", [&] { return TirnSSL_SetMinVersion(s, 1); }, bad, [&] { return s->minDowngrade == 1; }},
        {"min version 3", [&] { return TirnSSL_SetMinVersion(s, 3); }, 1, [&] { return s->minDowngrade == 3; }},
        {"min version null", [] { return TirnSSL_SetMinVersion(nullptr, 3); }, bad, nullptr},
        {"ECDHE 27", [&] { return TirnSSL_SetEcdheKeySize(s, 27); }, bad, [&] { return s->ecdheKeySz == 32; }},
        {"ECDHE 0", [&] { return TirnSSL_SetEcdheKeySize(s, 0); }, bad, [&] { return s->ecdheKeySz == 32; }},
        {"ECDHE 48", [&] { return TirnSSL_SetEcdheKeySize(s, 48); }, 1, [&] { return s->ecdheKeySz == 48; }},
        {"ECDHE null", [] { return TirnSSL_SetEcdheKeySize(nullptr, 48); }, bad, nullptr},
        {"done callback", [&] { return TirnSSL_SetHandshakeDoneCallback(s, doneCb, &arg); }, 1,
         [&] { return s->handshakeDoneCallback != nullptr && s->handshakeDoneArg == &arg; }},
        {"done callback null", [&] { return TirnSSL_SetHandshakeDoneCallback(nullptr, doneCb, &arg); }, bad, nullptr},
        {"version", [&] { return TirnSSL_GetVersion(s); }, 3, nullptr},
        {"version null", [] { return TirnSSL_GetVersion(nullptr); }, bad, nullptr},
        {"set version 1", [&] { return TirnSSL_SetVersion(s, 1); }, bad, [&] { return s->version.minor == 3; }},
        {"set version null", [] { return TirnSSL_SetVersion(nullptr, 3); }, bad, nullptr},
        {"context", [&] { return TirnSSL_GetContext(s) == ctx; }, 1, nullptr},
        {"context null", [] { return TirnSSL_GetContext(nullptr) == nullptr; }, 1, nullptr},
        {"rng null", [] { return TirnSSL_GetRng(nullptr) == nullptr; }, 1, nullptr},
        {"zero", [] { return TirnSSL_ReturnZero(); }, 0, nullptr},
        {"argument", [] { return TirnSSL_ReturnArgument(-77); }, -77, nullptr},
        {"first argument", [] { return TirnSSL_ReturnArgument2(5, 6); }, 5, nullptr},
        {"not compiled in", [] { return TirnSSL_NotCompiledIn(); }, TC_ERR_NOT_COMPILED_IN, nullptr},
    });
    // Only the address of this token is compared. A context's heap is preferred to the
    // connection's, the connection's is used without a context, and with neither the result is
    // null.
    int heapToken = 0;
    ctx->heap = &heapToken;
    EXPECT_EQ(TirnSSL_GetHeap(ctx, s), &heapToken);
    EXPECT_EQ(TirnSSL_GetHeap(nullptr, s), s->heap);
    EXPECT_EQ(TirnSSL_GetHeap(nullptr, nullptr), nullptr);
}

// The state is set by hand, so no peer is needed. Before the handshake is done the output size is
// an error code rather than 0, whereas the done query simply answers 0, also for a null
// connection.
TEST_F(Settings, QueriesThatWaitForTheHandshake)
{
    EXPECT_EQ(TirnSSL_GetMaxOutputSize(conn), TC_ERR_BAD_ARG);
    EXPECT_EQ(TirnSSL_IsHandshakeDone(conn), 0);
    conn->handshakeState = tirn::kHandshakeDone;
    EXPECT_EQ(TirnSSL_GetMaxOutputSize(conn), 16384);
    EXPECT_EQ(TirnSSL_IsHandshakeDone(conn), 1);
    EXPECT_EQ(TirnSSL_GetMaxOutputSize(nullptr), TC_ERR_BAD_ARG);
    EXPECT_EQ(TirnSSL_IsHandshakeDone(nullptr), 0);

    // The clamp has an upper bound only: 20000 becomes 16384, while -5 comes back as -5, so a
    // negative value is not hidden.
    struct Case {
        int n, expect;
    } clamp[] = {{-5, -5}, {0, 0}, {16383, 16383}, {16384, 16384}, {20000, 16384}};
    for (const Case& c : clamp)
        EXPECT_EQ(tirn::ClampToMaxRecordSize(conn, c.n), c.expect) << c.n;
}

// The shutdown state is a mask worked out from option bits: 1 for a close_notify sent, 2 for one
// received or for a transport reset. Sent and reset together give 1 + 2 = 3, and Closed by itself
// adds nothing.
TEST_F(Settings, ShutdownStateAndVersions)
{
    struct Case {
        const char* what;
        std::initializer_list<Option> on;
        int state;
    } cases[] = {
        {"nothing", {}, 0},
        {"sent", {Option::CloseNotifySent}, 1},
        {"received", {Option::CloseNotifyReceived}, 2},
        {"reset", {Option::TransportReset}, 2},
        {"sent and reset", {Option::CloseNotifySent, Option::TransportReset}, 3},
        {"closed", {Option::Closed}, 0},
    };
    for (const Case& c : cases) {
        // Options stay set on the shared connection, so all four are cleared first; otherwise the
        // bits of one case would count in the next.
        for (Option o : {Option::CloseNotifySent, Option::CloseNotifyReceived, Option::TransportReset, Option::Closed})
            tirn::ClearOption(conn, o);
        for (Option o : c.on)
            SetOption(conn, o);
        EXPECT_EQ(TirnSSL_GetShutdownState(conn), c.state) << c.what;
    }
    EXPECT_EQ(TirnSSL_GetShutdownState(nullptr), 0);

    // The result is the minor byte, provided the major is 3 and the minor at most 4: 3.4 gives 4,
    // while 3.5, 2.0 and 254.253 all give the version error.
    struct Version {
        uint8_t major, minor;
        int expect;
    } versions[] = {{3, 0, 0}, {3, 1, 1}, {3, 4, 4}, {3, 5, TIRNSSL_ERR_VERSION}, {2, 0, TIRNSSL_ERR_VERSION},
                    {254, 253, TIRNSSL_ERR_VERSION}};
    for (const Version& v : versions) {
        conn->version = {v.major, v.minor};
        EXPECT_EQ(TirnSSL_GetVersion(conn), v.expect) << int(v.major) << "." << int(v.minor);
    }

    // Setting the version rebuilds the default suites; the downgrade bit stays.
    conn->version = {3, 3};
    // Set by hand before the version changes, so that the check below can show it survived.
    SetOption(conn, Option::Downgrade);
    // TLS 1.3 suites start with the byte 0x13, so the first byte of the list tells which version's
    // suites were built.
    EXPECT_NE(conn->handshake.suites->suites[0], 0x13);
    EXPECT_EQ(TirnSSL_SetVersion(conn, 4), 1);
    EXPECT_EQ(conn->version.minor, 4);
    EXPECT_EQ(conn->handshake.suites->suites[0], 0x13);
    EXPECT_TRUE(HasOption(conn, Option::Downgrade));
    EXPECT_EQ(TirnSSL_SetVersion(conn, 2), 1);
    EXPECT_EQ(conn->handshake.suites->suites[0], 0xc0) << "TLS 1.1 starts with the ECDHE-ECDSA CBC suites";
}

// The fixture made conn before these setters ran, so it keeps the defaults 1 and 32, while a
// connection made afterwards takes over all four settings. To change an existing connection, its
// own setters have to be used.
TEST_F(Settings, ContextSettingsReachOnlyLaterConnections)
{
    ASSERT_EQ(TirnSSL_CTX_SetGroupMessages(ctx), 1);
    ASSERT_EQ(TirnSSL_CTX_SetMinVersion(ctx, 3), 1);
    ASSERT_EQ(TirnSSL_CTX_SetEcdheKeySize(ctx, 48), 1);
    ASSERT_EQ(TirnSSL_CTX_AllowEncryptThenMac(ctx, 0), 1);
    EXPECT_FALSE(HasOption(conn, Option::GroupMessages));
    EXPECT_EQ(conn->minDowngrade, 1);
    EXPECT_EQ(conn->ecdheKeySz, 32);
    SslConnection* later = TirnSSL_NewConnection(ctx);
    ASSERT_NE(later, nullptr);
    EXPECT_TRUE(HasOption(later, Option::GroupMessages));
    EXPECT_EQ(later->minDowngrade, 3);
    EXPECT_EQ(later->ecdheKeySz, 48);
    EXPECT_TRUE(HasOption(later, Option::EtmDisallowed));
    TirnSSL_FreeConnection(later);
}

// Stands outside the fixture because it needs a context made with a server method. The certificate
// and key are 8-byte buffers that nothing fills in; they are there for the connection to be
// created, and no handshake runs that would read them.
TEST(SettingsServer, IsServer)
{
    SslContext* ctx = TirnSSL_CTX_New(TirnSSL_Tls13ServerMethod());
    tirn::AllocDerBuffer(&ctx->certificate, 8, TC_DER_CERT, nullptr);
    tirn::AllocDerBuffer(&ctx->privateKey, 8, TC_DER_PRIVATE_KEY, nullptr);
    SslConnection* conn = TirnSSL_NewConnection(ctx);
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(TirnSSL_IsServer(conn), 1);
    // The connection goes first because it refers to its context.
    TirnSSL_FreeConnection(conn);
    TirnSSL_CTX_Free(ctx);
    TirnSSL_Cleanup();
}
