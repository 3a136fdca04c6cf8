// Library frame: start and stop, methods, contexts and connections, their
// defaults, reference counts and release paths.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <cstring>
#include <initializer_list>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "alloc.h"
#include "hex.h"
#include "core/internal.h"
#include "x509/ca_store.h"
#include "codec/der_buffer.h"
#include "tirncrypt/dh.h"
#include "tirncrypt/ecc.h"
#include "tirncrypt/error.h"
#include "tirncrypt/memory.h"
#include "tirncrypt/random.h"
#include "tirncrypt/rsa.h"
#include "tirnssl/ssl.h"

using tirn::AdjustSslContextRef;
using tirn::GetOption;
using tirn::HasOption;
using tirn::LibraryStartCount;
using tirn::Option;
using tirn::SetOption;

namespace {

// The options that are on, read one by one through the accessors.
template <typename Object>
std::set<Option> OptionsOn(const Object* obj)
{
    // The ordered set lets a test compare the complete state in one step, so an option that is
    // wrongly on fails as surely as a missing one. An option that holds more than one bit, such as
    // CertSendMode, appears here without its value, so that needs GetOption.
    std::set<Option> on;
    for (int i = 0; i < static_cast<int>(Option::Count); i++)
        if (HasOption(obj, static_cast<Option>(i)))
            on.insert(static_cast<Option>(i));
    return on;
}

// Puts a certificate and a private key into a context the way the
// credential loader does; false when an allocation fails.
bool PlantCredentials(SslContext* ctx, uint8_t fill = 0x30)
{
    // On failure the context keeps whatever was allocated before, and the caller releases it by
    // freeing the context as usual.
    if (tirn::AllocDerBuffer(&ctx->certificate, 64, TC_DER_CERT, nullptr) != 0)
        return false;
    memset(ctx->certificate->data, fill, 64);
    if (tirn::AllocDerBuffer(&ctx->privateKey, 32, TC_DER_PRIVATE_KEY, nullptr) != 0)
        return false;
    // One more than the certificate's fill, so bytes taken from the wrong buffer are recognised:
    // 0x30 in the certificate goes with 0x31 in the key.
    memset(ctx->privateKey->data, fill + 1, 32);
    ctx->keyDesc = 1;
    ctx->keySize = 256;
    return true;
}

int RefCount(SslContext* ctx)
{
    // A change of zero leaves the count alone and returns it, which reads it through the same path
    // that changes it.
    return AdjustSslContextRef(ctx, 0);
}

// Holds exactly one library start for the length of each test and checks that the stop brings the
// count back to zero, so a test that starts the library once too often is caught by its own
// teardown.
class Library : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(TirnSSL_Init(), 1); }
    void TearDown() override
    {
        EXPECT_EQ(TirnSSL_Cleanup(), 1);
        EXPECT_EQ(LibraryStartCount(), 0);
    }
};

} // namespace

// Starts are counted and need as many stops. Both start calls feed the same counter, and a stop at
// zero succeeds without changing it.
TEST(StartStop, CountsStartsAndStops)
{
    // Needs a library no earlier test left running, otherwise the count checked next would not be
    // zero.
    EXPECT_EQ(TirnSSL_Cleanup(), 1) << "stop without a start";
    EXPECT_EQ(LibraryStartCount(), 0);
    EXPECT_EQ(TirnSSL_Init(), 1);
    EXPECT_EQ(TirnSSL_LibraryInit(), 1);
    EXPECT_EQ(LibraryStartCount(), 2);
    EXPECT_EQ(TirnSSL_Cleanup(), 1);
    EXPECT_EQ(LibraryStartCount(), 1);
    EXPECT_EQ(TirnSSL_Cleanup(), 1);
    EXPECT_EQ(LibraryStartCount(), 0);
    // If this surplus stop took the count to -1, the next start would only bring it to 0 and leave
    // the library unusable.
    EXPECT_EQ(TirnSSL_Cleanup(), 1);
    EXPECT_EQ(LibraryStartCount(), 0);
}

// Runs without the fixture, because the point is that making a context starts the library when the
// application has not.
TEST(StartStop, ContextStartsAStoppedLibrary)
{
    ASSERT_EQ(LibraryStartCount(), 0);
    SslContext* ctx = TirnSSL_CTX_New(TirnSSL_Tls12ClientMethod());
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(LibraryStartCount(), 1);
    SslContext* second = TirnSSL_CTX_New(TirnSSL_Tls12ServerMethod());
    EXPECT_EQ(LibraryStartCount(), 1) << "only a stopped library is started";
    TirnSSL_CTX_Free(second);
    TirnSSL_CTX_Free(ctx);
    // The implicit start counts like an explicit one and is undone by one stop, after both
    // contexts are gone.
    EXPECT_EQ(TirnSSL_Cleanup(), 1);
    EXPECT_EQ(LibraryStartCount(), 0);
}

// Every thread starts at the same moment; a first start that is not made
// under the lock loses counts or starts twice.
TEST(StartStop, ConcurrentStartsAndStopsKeepTheCount)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    // Each round passes the barrier four times: before starting, before the count is read, before
    // stopping, and before the count is read again. Every thread must pass all of them, so
    // problems are counted and not asserted; a thread leaving early would block the other seven.
    std::barrier sync(kThreads);
    // One slot for each thread, written by that thread alone and read only after the joins, so no
    // lock is needed.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        // The thread number is captured by value because the loop goes on changing it; everything
        // else outlives the threads and is shared by reference.
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; r++) {
                sync.arrive_and_wait();
                failures[t] += TirnSSL_Init() != 1;
                sync.arrive_and_wait();
                // All eight starts are complete and no stop can begin before the next barrier, so
                // the count must be exactly 8. One reader is enough.
                if (t == 0 && LibraryStartCount() != kThreads)
                    failures[t]++;
                sync.arrive_and_wait();
                failures[t] += TirnSSL_Cleanup() != 1;
                sync.arrive_and_wait();
                // After eight stops the count is back at zero, so the next round tests a true
                // first start again, 300 times over.
                if (t == 0 && LibraryStartCount() != 0)
                    failures[t]++;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < kThreads; t++)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
    EXPECT_EQ(LibraryStartCount(), 0);
}

// Each constructor exists in a plain form and in one that takes a heap hint; both must fill the
// method alike.
TEST(Methods, ConstructorTable)
{
    struct Case {
        const char* name;
        SslMethod* (*plain)(void);
        SslMethod* (*ex)(void*);
        // The major is 3 in every row. The minor is 2, 3 or 4 for TLS 1.1, 1.2 and 1.3, side is 1
        // for a client, and downgrade is 1 only for the constructors not tied to a single version.
        uint8_t minor, side, downgrade;
    } cases[] = {
        {"TlsClient", TirnSSL_TlsClientMethod, TirnSSL_TlsClientMethodEx, 4, 1, 1},
        {"AnyVersionClient", TirnSSL_AnyVersionClientMethod, TirnSSL_AnyVersionClientMethodEx, 4, 1, 1},
        {"Tls11Client", TirnSSL_Tls11ClientMethod, TirnSSL_Tls11ClientMethodEx, 2, 1, 0},
        {"Tls12Client", TirnSSL_Tls12ClientMethod, TirnSSL_Tls12ClientMethodEx, 3, 1, 0},
        {"Tls13Client", TirnSSL_Tls13ClientMethod, TirnSSL_Tls13ClientMethodEx, 4, 1, 0},
        {"TlsServer", TirnSSL_TlsServerMethod, TirnSSL_TlsServerMethodEx, 4, 0, 1},
        {"AnyVersionServer", TirnSSL_AnyVersionServerMethod, TirnSSL_AnyVersionServerMethodEx, 4, 0, 1},
        {"Tls11Server", TirnSSL_Tls11ServerMethod, TirnSSL_Tls11ServerMethodEx, 2, 0, 0},
        {"Tls12Server", TirnSSL_Tls12ServerMethod, TirnSSL_Tls12ServerMethodEx, 3, 0, 0},
        {"Tls13Server", TirnSSL_Tls13ServerMethod, TirnSSL_Tls13ServerMethodEx, 4, 0, 0},
    };
    tirntest::CountingAllocator alloc;
    // Only the address matters: it is a recognisable heap hint that no other pointer equals.
    int heapToken = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (SslMethod* m : {c.plain(), c.ex(&heapToken)}) {
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->major, 3);
            EXPECT_EQ(m->minor, c.minor);
            EXPECT_EQ(m->side, c.side);
            EXPECT_EQ(m->downgrade, c.downgrade);
            // No context took these methods over, so the test has to release them itself.
            TirnSSL_Free(m);
        }
        // Refuses the next allocation only; the constructors of the following row must succeed
        // again without a reset.
        alloc.FailAt(1);
        EXPECT_EQ(c.plain(), nullptr);
    }
    EXPECT_EQ(alloc.Live(), 0);
    EXPECT_EQ(TirnSSL_GetMethodObjectSize(), 4);
}

TEST(Methods, VersionPredicates)
{
    // The value carries the minor in the high byte, so TLS 1.3 with major 3 and minor 4 becomes
    // 0x0403, and plain number comparison orders versions by minor.
    EXPECT_TRUE(tirn::IsAtLeastTls13(tirn::VersionValue(tirn::Tls13Version())));
    EXPECT_FALSE(tirn::IsAtLeastTls13(tirn::VersionValue(tirn::Tls12Version())));
    EXPECT_EQ(tirn::VersionValue(tirn::Tls12Version()), 0x0303);
    EXPECT_EQ(tirn::VersionValue(tirn::Tls13Version()), 0x0403);
    // Read this way round, 0x0304 is major 4 with minor 3, and minor 3 is below TLS 1.3.
    EXPECT_FALSE(tirn::IsAtLeastTls13(0x0304)) << "the major sits in the low byte";
    // Minor 5 lies above TLS 1.3 and is accepted: the predicate is a lower bound, not an equality.
    EXPECT_TRUE(tirn::IsAtLeastTls13(0x0503));

    // A zeroed object is enough here, since the version is set before each pair of checks and
    // nothing has to be released.
    SslConnection conn{};
    struct Case {
        uint8_t major, minor;
        // Both need major 3. Minor 0 fails both, minors 1 and 2 pass the first only, 3 and up pass
        // both, and major 2 with minor 3 shows that the minor alone does not count.
        bool tls, tls12;
    } cases[] = {{3, 0, false, false}, {3, 1, true, false}, {3, 2, true, false},
                 {3, 3, true, true},   {3, 4, true, true},  {2, 3, false, false}};
    for (const Case& c : cases) {
        conn.version = {c.major, c.minor};
        EXPECT_EQ(tirn::IsTls(&conn), c.tls) << int(c.major) << "." << int(c.minor);
        EXPECT_EQ(tirn::IsAtLeastTls12(&conn), c.tls12) << int(c.major) << "." << int(c.minor);
    }
}

TEST_F(Library, ContextDefaults)
{
    for (bool client : {true, false}) {
        SCOPED_TRACE(client ? "client" : "server");
        int heapToken = 0;
        // The context takes the method over, so no test frees a method it has passed in.
        SslContext* ctx =
            TirnSSL_CTX_NewEx(client ? TirnSSL_Tls12ClientMethod() : TirnSSL_Tls12ServerMethod(), &heapToken);
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(RefCount(ctx), 1);
        EXPECT_EQ(ctx->mutexError, 0);
        EXPECT_EQ(ctx->sessionTimeout, 500u);
        EXPECT_EQ(ctx->minDowngrade, 1);
        EXPECT_EQ(ctx->verifyDepth, 9);
        EXPECT_EQ(ctx->ecdheKeySz, 32);
        EXPECT_EQ(ctx->keyDevId, -2);
        EXPECT_EQ(ctx->devId, -2);
        EXPECT_EQ(ctx->minDhKeySz, 128);
        EXPECT_EQ(ctx->maxDhKeySz, 512);
        EXPECT_EQ(ctx->minRsaKeySz, 128);
        EXPECT_EQ(ctx->minEccKeySz, 28);
        EXPECT_EQ(ctx->recvCallback, EmbedReceive);
        EXPECT_EQ(ctx->sendCallback, EmbedSend);
        EXPECT_EQ(ctx->verifyCallback, nullptr);
        EXPECT_EQ(ctx->heap, &heapToken);
        // A context starts without a suite list of its own; a connection made from such a context
        // still gets one, as the connection defaults show.
        EXPECT_EQ(ctx->suites, nullptr);
        EXPECT_EQ(ctx->options, 0u);
        EXPECT_EQ(ctx->eccCurveId, 0);
        EXPECT_EQ(ctx->certificate, nullptr);
        ASSERT_NE(ctx->caManager, nullptr);
        EXPECT_EQ(TirnSSL_CTX_GetCaManager(ctx), ctx->caManager);
        // The context holds the first reference to its certificate manager, and the getter returns
        // the same pointer without adding one that the test would have to give back.
        EXPECT_EQ(ctx->caManager->refCount, 1);
        // The key size limits are held in the manager as well as in the context, and both must
        // begin with the same values.
        EXPECT_EQ(ctx->caManager->minRsaKeySz, 128);
        EXPECT_EQ(ctx->caManager->minEccKeySz, 28);
        EXPECT_EQ(ctx->caManager->heap, &heapToken);
        const std::set<Option> clientFlags = {Option::EccKey, Option::EcdsaCert, Option::StaticEccKey,
                                              Option::ExtendedMasterSecret};
        // A server context starts with no option at all, which is why an empty set is compared and
        // not just the four client flags.
        EXPECT_EQ(OptionsOn(ctx), client ? clientFlags : std::set<Option>{});
        TirnSSL_CTX_Free(ctx);
    }
    // A missing method gives no context, and freeing a null context is allowed, so callers can
    // clean up without a check of their own.
    EXPECT_EQ(TirnSSL_CTX_New(nullptr), nullptr);
    TirnSSL_CTX_Free(nullptr);
    EXPECT_EQ(TirnSSL_CTX_GetObjectSize(), static_cast<int>(sizeof(SslContext)));
}

// The extension is on by default for clients of every version and off for servers, and a client
// connection takes the setting from its context.
TEST_F(Library, ExtendedMasterSecretOnlyForClients)
{
    SslMethod* (*clients[])(void) = {TirnSSL_TlsClientMethod, TirnSSL_AnyVersionClientMethod,
                                     TirnSSL_Tls11ClientMethod, TirnSSL_Tls12ClientMethod,
                                     TirnSSL_Tls13ClientMethod};
    SslMethod* (*servers[])(void) = {TirnSSL_TlsServerMethod, TirnSSL_AnyVersionServerMethod,
                                     TirnSSL_Tls11ServerMethod, TirnSSL_Tls12ServerMethod,
                                     TirnSSL_Tls13ServerMethod};
    for (auto make : clients) {
        // The method is made inside the call and belongs to the context from then on.
        SslContext* ctx = TirnSSL_CTX_New(make());
        EXPECT_TRUE(HasOption(ctx, Option::ExtendedMasterSecret));
        SslConnection* conn = TirnSSL_NewConnection(ctx);
        EXPECT_TRUE(HasOption(conn, Option::ExtendedMasterSecret));
        TirnSSL_FreeConnection(conn);
        TirnSSL_CTX_Free(ctx);
    }
    for (auto make : servers) {
        SslContext* ctx = TirnSSL_CTX_New(make());
        EXPECT_FALSE(HasOption(ctx, Option::ExtendedMasterSecret));
        TirnSSL_CTX_Free(ctx);
    }
}

TEST_F(Library, ContextReferenceCounting)
{
    tirntest::CountingAllocator alloc;
    // The application lets go first: the context lives on in its connections.
    SslContext* ctx = TirnSSL_CTX_New(TirnSSL_Tls12ClientMethod());
    SslConnection* a = TirnSSL_NewConnection(ctx);
    SslConnection* b = TirnSSL_NewConnection(ctx);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // One reference for the application and one for each of the two connections.
    EXPECT_EQ(RefCount(ctx), 3);
    // Gives back the application's reference only. The count falls from 3 to 2 and the context
    // stays valid, which the getter below relies on.
    TirnSSL_CTX_Free(ctx);
    EXPECT_EQ(RefCount(ctx), 2);
    EXPECT_EQ(TirnSSL_GetContext(a), ctx);
    TirnSSL_FreeConnection(a);
    EXPECT_EQ(RefCount(ctx), 1);
    TirnSSL_FreeConnection(b);
    // The last connection to go frees the context as well, together with all it owned.
    EXPECT_EQ(alloc.Live(), 0) << "freed with its last connection";

    // Connections go first.
    ctx = TirnSSL_CTX_New(TirnSSL_Tls12ClientMethod());
    a = TirnSSL_NewConnection(ctx);
    // The opposite order: the connection gives back its reference but must not free a context the
    // application still holds.
    TirnSSL_FreeConnection(a);
    EXPECT_EQ(RefCount(ctx), 1);
    TirnSSL_CTX_Free(ctx);
    EXPECT_EQ(alloc.Live(), 0);

    // Reference arithmetic.
    ctx = TirnSSL_CTX_New(TirnSSL_Tls12ClientMethod());
    EXPECT_EQ(AdjustSslContextRef(ctx, 2), 3);
    EXPECT_EQ(AdjustSslContextRef(ctx, -1), 2);
    // 2 - 10 would be -8; the count stops at 0. The object itself is still there, since adjusting
    // only counts and leaves freeing to the release call.
    EXPECT_EQ(AdjustSslContextRef(ctx, -10), 0) << "never below zero";
    // Brings the count back to 1, so that the release below drops the last reference and really
    // frees the context.
    EXPECT_EQ(AdjustSslContextRef(ctx, 1), 1);
    EXPECT_EQ(AdjustSslContextRef(nullptr, 1), TC_ERR_BAD_ARG);
    TirnSSL_CTX_Free(ctx);
    EXPECT_EQ(alloc.Live(), 0);
    EXPECT_EQ(alloc.ForeignFrees(), 0);
}

// A server connection is made with whatever credentials its context has,
// none included: they may be loaded into the connection afterwards, and the
// handshake is what refuses to run without them.
TEST_F(Library, ServerConnectionWithOrWithoutCredentials)
{
    struct Case {
        const char* name;
        int certLength; // -1: none
        // -1 means no buffer at all, while 0 means a buffer that exists with no data; the two must
        // stay distinct in the connection.
        int keyLength;
    };
    const Case cases[] = {
        {"neither", -1, -1},
        {"no key", 10, -1},
        {"a key without data", 10, 0},
        {"no certificate", -1, 4},
        {"both", 10, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each row, so a leak is reported under the case that caused it.
        tirntest::CountingAllocator alloc;
        SslContext* ctx = TirnSSL_CTX_New(TirnSSL_Tls12ServerMethod());
        ASSERT_NE(ctx, nullptr);
        if (c.certLength >= 0) {
            ASSERT_EQ(tirn::AllocDerBuffer(&ctx->certificate, c.certLength, TC_DER_CERT, nullptr), 0);
        }
        if (c.keyLength >= 0) {
            // The buffers are set up before the connection is made, because that is when a
            // connection takes them from its context.
            ASSERT_EQ(tirn::AllocDerBuffer(&ctx->privateKey, c.keyLength, TC_DER_PRIVATE_KEY, nullptr), 0);
        }
        SslConnection* conn = TirnSSL_NewConnection(ctx);
        ASSERT_NE(conn, nullptr);
        EXPECT_EQ(RefCount(ctx), 2);
        EXPECT_EQ(TirnSSL_IsServer(conn), 1);
        EXPECT_EQ(conn->handshake.certificate != nullptr, c.certLength >= 0);
        if (c.certLength > 0 && conn->handshake.certificate != nullptr) {
            EXPECT_EQ(conn->handshake.certificate->length, static_cast<uint32_t>(c.certLength));
        }
        // The comparison is with >= 0 and not > 0: the empty key still has to arrive as a buffer,
        // even though it holds nothing.
        EXPECT_EQ(conn->handshake.privateKey != nullptr, c.keyLength >= 0);
        TirnSSL_FreeConnection(conn);
        EXPECT_EQ(RefCount(ctx), 1);
        TirnSSL_CTX_Free(ctx);
        EXPECT_EQ(alloc.Live(), 0);
    }
    EXPECT_EQ(TirnSSL_NewConnection(nullptr), nullptr);
    TirnSSL_FreeConnection(nullptr);
}

// Takes a flexible client method with a heap hint, so that version, side, downgrade and heap all
// have values to hand down.
TEST_F(Library, ConnectionDefaults)
{
    int heapToken = 0;
    SslContext* ctx = TirnSSL_CTX_NewEx(TirnSSL_TlsClientMethod(), &heapToken);
    SslConnection* conn = TirnSSL_NewConnection(ctx);
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(conn->ctx, ctx);
    EXPECT_EQ(conn->heap, &heapToken);
    EXPECT_EQ(conn->readFd, -1);
    EXPECT_EQ(conn->writeFd, -1);
    // The I/O contexts point at descriptor fields inside the connection itself. A descriptor set
    // later is seen without updating them, and the object must not be moved in memory.
    EXPECT_EQ(conn->readIoCtx, &conn->readFd);
    EXPECT_EQ(conn->writeIoCtx, &conn->writeFd);
    EXPECT_EQ(conn->alertReceived.description, -1);
    EXPECT_EQ(conn->alertReceived.level, -1);
    EXPECT_EQ(conn->alertSent.description, -1);
    EXPECT_EQ(conn->alertSent.level, -1);
    EXPECT_EQ(conn->error, 0);
    // Side and Downgrade come from the method and four more from the client context. OwnRng and
    // DhKeyTest are set when a connection is made, whatever its context says.
    EXPECT_EQ(OptionsOn(conn), (std::set<Option>{Option::Side, Option::Downgrade, Option::EccKey, Option::EcdsaCert,
                                                  Option::StaticEccKey, Option::ExtendedMasterSecret, Option::OwnRng,
                                                  Option::DhKeyTest}));
    EXPECT_EQ(GetOption(conn, Option::Side), tirn::kSideClient);
    // Both buffers begin in the small area inside the connection. With dynamic at 0 there is no
    // heap block to free, so release code must look at it before freeing data.
    for (const tirn::IoBuffer* b : {&conn->input, &conn->output}) {
        EXPECT_EQ(b->data, b->staticArea);
        EXPECT_EQ(b->size, 5);
        EXPECT_EQ(b->length, 0);
        EXPECT_EQ(b->index, 0);
        EXPECT_EQ(b->dynamic, 0);
    }
    EXPECT_EQ(conn->cipher.conn, conn);
    EXPECT_EQ(conn->cipherSpec.keySize, 0);
    // Until a suite is chosen the algorithm fields hold 255, not zero, so a test for zero does not
    // tell whether they are set.
    EXPECT_EQ(conn->cipherSpec.bulkCipher, 255);
    EXPECT_EQ(conn->cipherSpec.cipherType, 255);
    EXPECT_EQ(conn->cipherSpec.macAlgorithm, 255);
    EXPECT_EQ(conn->cipherSpec.kea, 255);
    EXPECT_EQ(conn->cipherSpec.sigAlgo, 255);
    EXPECT_EQ(conn->cipherSpec.staticEcdh, 0);
    ASSERT_NE(conn->secrets, nullptr);
    EXPECT_EQ(conn->secrets->preMasterSz, 512);
    ASSERT_NE(conn->secrets->preMaster, nullptr);
    // Compares all 512 bytes, so a buffer that was allocated but not cleared is noticed wherever
    // the stale data lies.
    EXPECT_EQ(std::vector<uint8_t>(conn->secrets->preMaster, conn->secrets->preMaster + 512),
              std::vector<uint8_t>(512, 0));
    ASSERT_NE(conn->handshake.suites, nullptr);
    EXPECT_GT(conn->handshake.suites->suiteSz, 0);
    // TLS 1.3 suites have 0x13 as their first byte, so the first entry shows the preferred group.
    EXPECT_EQ(conn->handshake.suites->suites[0], 0x13) << "TLS 1.3 suites first";
    EXPECT_EQ(conn->version.major, 3);
    EXPECT_EQ(conn->version.minor, 4);
    EXPECT_EQ(conn->verifyDepth, 9);
    EXPECT_EQ(conn->sessionTimeout, 500u);
    EXPECT_EQ(conn->minDowngrade, 1);
    EXPECT_EQ(conn->ecdheKeySz, 32);
    EXPECT_EQ(conn->minDhKeySz, 128);
    EXPECT_EQ(conn->maxDhKeySz, 512);
    EXPECT_EQ(conn->minRsaKeySz, 128);
    EXPECT_EQ(conn->minEccKeySz, 28);
    EXPECT_EQ(conn->devId, -2);
    EXPECT_EQ(conn->handshake.keyDevId, -2);
    EXPECT_EQ(conn->recvCallback, EmbedReceive);
    EXPECT_EQ(conn->sendCallback, EmbedSend);
    EXPECT_EQ(conn->handshakeState, 0);
    EXPECT_EQ(TirnSSL_IsDtls(conn), 0);
    // Every transcript hash is started: each gives the digest of nothing.
    ASSERT_NE(conn->handshake.hashes, nullptr);
    // Large enough for the longest digest here, the 64 bytes of SHA-512; each call overwrites the
    // one before.
    uint8_t d[64];
    ASSERT_EQ(tc_Md5GetHash(&conn->handshake.hashes->md5, d), 0);
    EXPECT_EQ(tirntest::ToHex(d, 16), "d41d8cd98f00b204e9800998ecf8427e");
    ASSERT_EQ(tc_Sha1GetHash(&conn->handshake.hashes->sha1, d), 0);
    EXPECT_EQ(tirntest::ToHex(d, 20), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    ASSERT_EQ(tc_Sha256GetHash(&conn->handshake.hashes->sha256, d), 0);
    EXPECT_EQ(tirntest::ToHex(d, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    ASSERT_EQ(tc_Sha384GetHash(&conn->handshake.hashes->sha384, d), 0);
    EXPECT_EQ(tirntest::ToHex(d, 48), "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da"
                                      "274edebfe76f65fbd51ad2f14898b95b");
    ASSERT_EQ(tc_Sha512GetHash(&conn->handshake.hashes->sha512, d), 0);
    EXPECT_EQ(tirntest::ToHex(d, 8), "cf83e1357eefb8bd");
    // Called while a record already exists, so it has to release the old one before it puts the
    // new one in place.
    ASSERT_EQ(tirn::InitHandshakeHashes(conn), 0) << "a fresh record replaces the old one";
    EXPECT_NE(conn->handshake.hashes, nullptr);
    tirn::FreeHandshakeHashes(conn);
    EXPECT_EQ(conn->handshake.hashes, nullptr);
    // The first call cleared the pointer, which is what makes a second one harmless.
    tirn::FreeHandshakeHashes(conn);
    // Restores the hashes, so the connection is released below in the state creation left it in.
    ASSERT_EQ(tirn::InitHandshakeHashes(conn), 0);

    ASSERT_NE(conn->rng, nullptr);
    EXPECT_EQ(TirnSSL_GetRng(conn), conn->rng);
    EXPECT_EQ(conn->rng->status, TC_RNG_STATUS_OK);
    EXPECT_TRUE(HasOption(conn, Option::OwnRng));
    EXPECT_EQ(TirnSSL_GetObjectSize(), static_cast<int>(sizeof(SslConnection)));
    TirnSSL_FreeConnection(conn);
    TirnSSL_CTX_Free(ctx);
}

TEST_F(Library, DatagramBitOnlyForMajor254)
{
    for (uint8_t major : {uint8_t{3}, uint8_t{254}}) {
        // Built by hand because the constructors give major 3 only. It must come from the
        // library's allocator, since the context will release it.
        auto* m = static_cast<SslMethod*>(TirnSSL_Malloc(sizeof(SslMethod)));
        tirn::InitSslMethod(m, {major, 3});
        SslContext* ctx = TirnSSL_CTX_New(m);
        SslConnection* conn = TirnSSL_NewConnection(ctx);
        ASSERT_NE(conn, nullptr);
        // The minor is the same in both rounds, so nothing but the major 254, which DTLS versions
        // carry, can switch the option on.
        EXPECT_EQ(HasOption(conn, Option::Datagram), major == 254);
        EXPECT_EQ(TirnSSL_IsDtls(conn), major == 254 ? 1 : 0);
        TirnSSL_FreeConnection(conn);
        TirnSSL_CTX_Free(ctx);
    }
}

// Each context flag must land on its own connection option, and on no other.
TEST_F(Library, ContextFlagsBecomeConnectionOptions)
{
    struct Case {
        const char* what;
        Option option;
        // More than 1 only for the send mode, whose three rows check that both of its bits arrive.
        uint32_t value;
    } cases[] = {
        {"verify peer", Option::VerifyPeer, 1},
        {"verify none", Option::VerifyNone, 1},
        {"fail without certificate", Option::FailNoCert, 1},
        {"fail except PSK", Option::FailNoCertExceptPsk, 1},
        {"session cache off", Option::SessionCacheOff, 1},
        {"no flush", Option::NoFlush, 1},
        {"send mode 1", Option::CertSendMode, 1},
        {"send mode 2", Option::CertSendMode, 2},
        {"send mode 3", Option::CertSendMode, 3},
        {"ECC key", Option::EccKey, 1},
        {"DH parameters", Option::DhParams, 1},
        {"bit 11", Option::Reserved11, 1},
        {"ECDSA-signed", Option::EcdsaCert, 1},
        {"static ECC", Option::StaticEccKey, 1},
        {"partial writes", Option::PartialWrite, 1},
        {"quiet shutdown", Option::QuietShutdown, 1},
        {"group messages", Option::GroupMessages, 1},
        {"EMS", Option::ExtendedMasterSecret, 1},
        {"peer order", Option::PreferPeerOrder, 1},
        {"TLS 1.3 without DHE", Option::Tls13NoDhe, 1},
        {"mutual auth", Option::MutualAuth, 1},
        {"DH validated", Option::DhValidated, 1},
        {"EtM disallowed", Option::EtmDisallowed, 1},
    };
    // Set by creating the connection and not by the context, so they are expected beside the one
    // option under test.
    const std::set<Option> always = {Option::OwnRng, Option::DhKeyTest};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SslContext* ctx = TirnSSL_CTX_New(TirnSSL_Tls12ServerMethod());
        ASSERT_TRUE(PlantCredentials(ctx));
        // Wipes the context's defaults first, so that whatever turns up in the connection comes
        // from the option set next. The loop runs over a copy of the options, so clearing them
        // does not disturb it.
        for (Option o : OptionsOn(ctx))
            tirn::ClearOption(ctx, o);
        SetOption(ctx, c.option, c.value);
        // Checks the setup: if the context could not hold the value, the result for the connection
        // would mean nothing.
        ASSERT_EQ(GetOption(ctx, c.option), c.value);
        SslConnection* conn = TirnSSL_NewConnection(ctx);
        ASSERT_NE(conn, nullptr);
        std::set<Option> want = always;
        want.insert(c.option);
        // Equality of the whole sets finds a flag that lands on a neighbour as well as one that
        // gets lost.
        EXPECT_EQ(OptionsOn(conn), want);
        // The sets only say on or off; this tells send mode 1 from 2 and 3.
        EXPECT_EQ(GetOption(conn, c.option), c.value);
        TirnSSL_FreeConnection(conn);
        TirnSSL_CTX_Free(ctx);
    }

    // Groups chosen by the application travel with their count.
    SslContext* ctx = TirnSSL_CTX_New(TirnSSL_Tls13ClientMethod());
    // The larger number comes first, so a copy that sorted or reordered the application's
    // preference would fail.
    ctx->groups[0] = 24;
    ctx->groups[1] = 23;
    ctx->groupCount = 2;
    // A plain field in the context, unlike the options above, yet it has to turn into a connection
    // option.
    ctx->userChoseGroups = 1;
    SslConnection* conn = TirnSSL_NewConnection(ctx);
    EXPECT_EQ(conn->groupCount, 2);
    EXPECT_EQ(conn->groups[0], 24);
    EXPECT_EQ(conn->groups[1], 23);
    EXPECT_TRUE(HasOption(conn, Option::UserGroups));
    TirnSSL_FreeConnection(conn);
    TirnSSL_CTX_Free(ctx);
}

// Replacing the context's credentials while a connection lives must leave
// the connection's own copy intact.
TEST_F(Library, CredentialReloadLeavesLiveConnectionsAlone)
{
    tirntest::CountingAllocator alloc;
    SslContext* ctx = TirnSSL_CTX_New(TirnSSL_Tls12ServerMethod());
    ASSERT_TRUE(PlantCredentials(ctx, 0x30));
    // Chain and DH prime are separate buffers from the certificate and key, and each needs its own
    // copy in the connection.
    ASSERT_EQ(tirn::AllocDerBuffer(&ctx->certChain, 20, TC_DER_CERT, nullptr), 0);
    memset(ctx->certChain->data, 0x77, 20);
    ctx->chainCount = 1;
    const uint8_t dhP[4] = {1, 2, 3, 4};
    // Allocated by the library's allocator because the context owns it and frees it in the end.
    ctx->dhP = static_cast<uint8_t*>(TirnSSL_Malloc(4));
    memcpy(ctx->dhP, dhP, 4);
    ctx->dhPSz = 4;
    SslConnection* conn = TirnSSL_NewConnection(ctx);
    ASSERT_NE(conn, nullptr);
    // A different address means a real copy; a shared buffer would dangle once the context lets go
    // of it.
    EXPECT_NE(conn->handshake.certificate, ctx->certificate);
    EXPECT_EQ(conn->handshake.chainCount, 1);
    EXPECT_EQ(conn->handshake.keySize, 256);

    // What a reload does: the old buffers are freed and new ones take their place.
    tirn::FreeDerBuffer(&ctx->certificate);
    tirn::FreeDerBuffer(&ctx->privateKey);
    tirn::FreeDerBuffer(&ctx->certChain);
    TirnSSL_Free(ctx->dhP);
    // Freeing takes the pointer by value and cannot clear it, so without this line the context's
    // release would free the block twice.
    ctx->dhP = nullptr;
    ASSERT_TRUE(PlantCredentials(ctx, 0x50));

    ASSERT_NE(conn->handshake.certificate, nullptr);
    EXPECT_EQ(conn->handshake.certificate->length, 64u);
    // The context's buffer is gone and its successor holds 0x50, so 64 bytes of 0x30 can only come
    // from the connection's own copy.
    EXPECT_EQ(std::vector<uint8_t>(conn->handshake.certificate->data, conn->handshake.certificate->data + 64),
              std::vector<uint8_t>(64, 0x30));
    EXPECT_EQ(conn->handshake.privateKey->data[0], 0x31);
    EXPECT_EQ(conn->handshake.privateKey->type, TC_DER_PRIVATE_KEY);
    // The last of the 20 chain bytes, so a copy cut short would be noticed.
    EXPECT_EQ(conn->handshake.certChain->data[19], 0x77);
    ASSERT_NE(conn->handshake.dhP, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(conn->handshake.dhP, conn->handshake.dhP + 4), std::vector<uint8_t>(dhP, dhP + 4));

    // A connection made after the reload takes the new credentials, here 0x50, while the older one
    // still carries 0x30.
    SslConnection* later = TirnSSL_NewConnection(ctx);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(later->handshake.certificate->data[0], 0x50);
    TirnSSL_FreeConnection(later);
    TirnSSL_FreeConnection(conn);
    TirnSSL_CTX_Free(ctx);
    EXPECT_EQ(alloc.Live(), 0);
}

TEST_F(Library, FreeHandshakeResourcesOnlyOnceDoneAndIdempotent)
{
    tirntest::CountingAllocator alloc;
    SslContext* ctx = TirnSSL_CTX_New(TirnSSL_Tls12ServerMethod());
    ASSERT_TRUE(PlantCredentials(ctx));
    SslConnection* conn = TirnSSL_NewConnection(ctx);
    ASSERT_NE(conn, nullptr);
    // Gives the handshake secrets a session id, which has to be saved before that record is freed.
    conn->secrets->sessionIdSz = 32;
    memset(conn->secrets->sessionId, 0xab, 32);

    // The handshake still runs: nothing may go.
    EXPECT_EQ(TirnSSL_FreeHandshakeResources(conn), TIRNSSL_ERR_NOT_READY);
    EXPECT_NE(conn->handshake.suites, nullptr);
    EXPECT_NE(conn->secrets, nullptr);
    EXPECT_NE(conn->handshake.certificate, nullptr);
    EXPECT_EQ(TirnSSL_FreeHandshakeResources(nullptr), TC_ERR_BAD_ARG);

    // Done: a dynamic input buffer with few unread bytes goes back to the
    // static area, the handshake state goes, the session id stays.
    conn->handshakeState = tirn::kHandshakeDone;
    // Forces the input buffer onto the heap, as a larger record would.
    ASSERT_EQ(tirn::GrowInputBuffer(conn, 100, 0), 0);
    // Three unread bytes fit the 5-byte static area, so the heap block can go without losing them.
    memcpy(conn->input.data, "xyz", 3);
    conn->input.length = 3;
    EXPECT_EQ(TirnSSL_FreeHandshakeResources(conn), 0);
    EXPECT_EQ(conn->handshake.suites, nullptr);
    EXPECT_EQ(conn->handshake.hashes, nullptr);
    EXPECT_EQ(conn->secrets, nullptr);
    EXPECT_EQ(conn->handshake.certificate, nullptr);
    EXPECT_EQ(conn->handshake.privateKey, nullptr);
    // The id moves from the handshake secrets into the session before the secrets are freed; size
    // and last byte show it arrived whole.
    EXPECT_EQ(conn->session.sessionIdSz, 32);
    EXPECT_EQ(conn->session.sessionId[31], 0xab);
    EXPECT_EQ(conn->input.dynamic, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(conn->input.data), 3), "xyz");

    // Both release paths again over what is left.
    EXPECT_EQ(TirnSSL_FreeHandshakeResources(conn), 0);
    // Releases what the connection owns but not the object, so the full free after it meets an
    // emptied connection and must not free anything twice.
    tirn::FreeSslConnectionResources(conn);
    TirnSSL_FreeConnection(conn);
    TirnSSL_CTX_Free(ctx);
    EXPECT_EQ(alloc.Live(), 0);
    EXPECT_EQ(alloc.ForeignFrees(), 0);
}

// CBC explicit IVs and GCM nonces of TLS 1.1/1.2 records need the generator
// after the handshake; nothing else does.
TEST_F(Library, HandshakeEndKeepsTheGeneratorOnlyWhereRecordsNeedIt)
{
    struct Case {
        const char* what;
        // Version options a handshake would have set; here they are switched on by hand before the
        // handshake's end is played.
        std::initializer_list<Option> versionBits;
        uint8_t cipherType;
        // True needs TLS 1.1 or 1.2 together with a block or AEAD cipher. TLS 1.3 derives its
        // nonces and TLS 1.0 chains its CBC IVs, so neither draws random bytes for a record.
        bool kept;
    } cases[] = {
        {"TLS 1.2 AES-CBC", {Option::Tls, Option::Tls11}, tirn::kCipherTypeBlock, true},
        {"TLS 1.2 AES-GCM", {Option::Tls, Option::Tls11}, tirn::kCipherTypeAead, true},
        {"TLS 1.2 stream", {Option::Tls, Option::Tls11}, tirn::kCipherTypeStream, false},
        {"TLS 1.3", {Option::Tls, Option::Tls11, Option::Tls13}, tirn::kCipherTypeAead, false},
        {"TLS 1.0 AES-CBC", {Option::Tls}, tirn::kCipherTypeBlock, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SslContext* ctx = TirnSSL_CTX_New(TirnSSL_TlsClientMethod());
        SslConnection* conn = TirnSSL_NewConnection(ctx);
        ASSERT_NE(conn, nullptr);
        for (Option o : c.versionBits)
            SetOption(conn, o);
        conn->cipherSpec.cipherType = c.cipherType;
        conn->handshakeState = tirn::kHandshakeDone;
        EXPECT_EQ(TirnSSL_FreeHandshakeResources(conn), 0);
        EXPECT_EQ(TirnSSL_GetRng(conn) != nullptr, c.kept);
        // The ownership flag has to go with the generator, or a later release would act on one
        // that is no longer there.
        EXPECT_EQ(HasOption(conn, Option::OwnRng), c.kept);
        TirnSSL_FreeConnection(conn);
        TirnSSL_CTX_Free(ctx);
    }
}

// A finished connection's seeded generator goes back to its context for the
// next connection, which goes on from where it stopped; the context keeps a
// few, and a forked child never takes up one its parent seeded.
TEST_F(Library, FinishedConnectionsHandTheirGeneratorOn)
{
    SslContext* ctx = TirnSSL_CTX_New(TirnSSL_TlsClientMethod());
    ASSERT_NE(ctx, nullptr);
    SslConnection* first = TirnSSL_NewConnection(ctx);
    ASSERT_NE(first, nullptr);
    // Kept only to compare addresses once the first connection is gone; it is used for output only
    // while that connection lives.
    RngState* rng = TirnSSL_GetRng(first);
    uint8_t before[32];
    ASSERT_EQ(tc_RNG_GenerateBlock(rng, before, sizeof before), 0);
    TirnSSL_FreeConnection(first);

    SslConnection* second = TirnSSL_NewConnection(ctx);
    ASSERT_NE(second, nullptr);
    // The same address shows the generator was handed over and not seeded anew.
    EXPECT_EQ(TirnSSL_GetRng(second), rng);
    EXPECT_TRUE(HasOption(second, Option::OwnRng));
    uint8_t after[32];
    ASSERT_EQ(tc_RNG_GenerateBlock(TirnSSL_GetRng(second), after, sizeof after), 0);
    // Equal blocks would mean the generator was wound back to an earlier state and repeated its
    // output.
    EXPECT_NE(memcmp(before, after, sizeof after), 0);
    TirnSSL_FreeConnection(second);

    std::vector<SslConnection*> many;
    // All of these must be alive at once. Made and freed one by one they would keep passing the
    // same generator round, and the context's limit would never be reached.
    for (int i = 0; i < tirn::kSpareRngs + 2; i++)
        many.push_back(TirnSSL_NewConnection(ctx));
    for (SslConnection* c : many)
        TirnSSL_FreeConnection(c);
    // Two more came back than the context keeps; the surplus is released and the count stops at
    // the limit.
    EXPECT_EQ(ctx->spareRngCount, tirn::kSpareRngs);

    // The parent and a child both take a generator after the fork: the
    // child's output must be its own.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The spares filled above are duplicated into the child, so both processes now hold generators
    // in an identical state.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child reports through the pipe and its exit status and makes no assertions, as a
        // failed one would not reach the parent's test run.
        SslConnection* c = TirnSSL_NewConnection(ctx);
        uint8_t out[32] = {};
        const bool ok = c != nullptr && tc_RNG_GenerateBlock(TirnSSL_GetRng(c), out, sizeof out) == 0;
        const bool written = ok && write(fds[1], out, sizeof out) == static_cast<ssize_t>(sizeof out);
        // Leaves without running exit handlers or flushing stream buffers copied from the parent,
        // which would print the parent's pending output twice.
        _exit(written ? 0 : 1);
    }
    // The parent must drop its own write end, or the read below would never see the end of the
    // pipe if the child died without writing.
    close(fds[1]);
    SslConnection* parent = TirnSSL_NewConnection(ctx);
    ASSERT_NE(parent, nullptr);
    uint8_t mine[32];
    ASSERT_EQ(tc_RNG_GenerateBlock(TirnSSL_GetRng(parent), mine, sizeof mine), 0);
    uint8_t childs[32] = {};
    size_t got = 0;
    // A pipe may deliver fewer bytes than asked for, so reading goes on until all 32 are there, or
    // stops at end of file or an error.
    while (got < sizeof childs) {
        const ssize_t n = read(fds[0], childs + got, sizeof childs - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fds[0]);
    int status = 0;
    // Collects the child, so no zombie remains and a failure inside it becomes visible here.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(got, sizeof childs);
    // Had the child taken up an inherited generator, its first 32 bytes would equal the parent's.
    EXPECT_NE(memcmp(mine, childs, sizeof mine), 0);
    TirnSSL_FreeConnection(parent);
    TirnSSL_CTX_Free(ctx);
}

TEST_F(Library, KeptHandshakeArraysAreFreedOnRequestAfterTheHandshake)
{
    SslContext* ctx = TirnSSL_CTX_New(TirnSSL_Tls12ClientMethod());
    SslConnection* conn = TirnSSL_NewConnection(ctx);
    // Asks the handshake's end to spare the secrets; the application then has to free them through
    // the matching call.
    TirnSSL_KeepHandshakeArrays(conn);
    EXPECT_TRUE(HasOption(conn, Option::KeepArrays));
    conn->secrets->sessionIdSz = 5;
    conn->secrets->sessionId[0] = 0x42;
    // Too early, and there is no result to say so: the call simply leaves everything in place.
    TirnSSL_FreeHandshakeArrays(conn);
    EXPECT_NE(conn->secrets, nullptr) << "not before the handshake is done";
    conn->handshakeState = tirn::kHandshakeDone;
    EXPECT_EQ(TirnSSL_FreeHandshakeResources(conn), 0);
    EXPECT_NE(conn->secrets, nullptr) << "kept";
    // Only the secrets are spared; the rest of the handshake state goes as usual.
    EXPECT_EQ(conn->handshake.suites, nullptr);
    TirnSSL_FreeHandshakeArrays(conn);
    EXPECT_EQ(conn->secrets, nullptr);
    // The request is used up with the release, so the flag never claims arrays that no longer
    // exist.
    EXPECT_FALSE(HasOption(conn, Option::KeepArrays));
    // This path must save the session id just as the normal handshake end does.
    EXPECT_EQ(conn->session.sessionIdSz, 5);
    EXPECT_EQ(conn->session.sessionId[0], 0x42);
    TirnSSL_FreeHandshakeArrays(nullptr);
    TirnSSL_KeepHandshakeArrays(nullptr);
    TirnSSL_FreeConnection(conn);
    TirnSSL_CTX_Free(ctx);
}

TEST_F(Library, AllocationFailureSweepOverCreation)
{
    for (bool server : {false, true}) {
        SCOPED_TRACE(server ? "server" : "client");
        tirntest::CountingAllocator probe; // reads the sweep's counters
        // Runs the body again and again with a different allocation refused, and returns how many
        // points it covered. The body must therefore release everything on each way out.
        const long points = tirntest::AllocationFailureSweep([&](long) {
            SslContext* ctx = TirnSSL_CTX_New(server ? TirnSSL_Tls12ServerMethod() : TirnSSL_Tls12ClientMethod());
            if (ctx == nullptr) {
                // Creation may fail only because an allocation was refused, never for another
                // reason.
                EXPECT_GT(probe.Refused(), 0);
                return;
            }
            if (server && !PlantCredentials(ctx)) {
                TirnSSL_CTX_Free(ctx);
                return;
            }
            SslConnection* conn = TirnSSL_NewConnection(ctx);
            // Holds in both directions: a refused allocation must not be passed over to give a
            // half-built connection, and without one creation must succeed.
            EXPECT_EQ(conn == nullptr, probe.Refused() > 0);
            // A failed creation has to give back the reference it may have taken, so the count is
            // 1 again and the context is freed below.
            EXPECT_EQ(RefCount(ctx), conn != nullptr ? 2 : 1);
            TirnSSL_FreeConnection(conn);
            TirnSSL_CTX_Free(ctx);
        });
        // A lower bound on the points covered, so a sweep that ended early or never reached the
        // connection cannot pass unnoticed.
        EXPECT_GE(points, server ? 10 : 6);
    }
}

namespace {

constexpr uint8_t kSecret[16] = {0xde, 0xad, 0xbe, 0xef, 0x5e, 0xc2, 0xe7, 0x01,
                                 0x9a, 0x7c, 0x33, 0x81, 0x4f, 0xd0, 0x6b, 0x12};
constexpr size_t kScanned = 12; // as much as the smallest planted block holds

} // namespace

// Every released block is searched for a secret planted in the connection.
TEST_F(Library, SecretsAreWipedBeforeRelease)
{
    int leaked = 0;
    // The callback sees each block as it is released, while its contents can still be read, and
    // counts every place where the planted bytes survive.
    tirntest::ReleaseWatch watch([&](const uint8_t* block, size_t size) {
        // Adding on the left avoids an unsigned underflow: for a block of 8 bytes, 0 + 12 <= 8 is
        // false and the loop ends, whereas 8 - 12 would wrap to a huge limit.
        for (size_t i = 0; i + kScanned <= size; i++)
            leaked += memcmp(block + i, kSecret, kScanned) == 0;
    });
    SslContext* ctx = TirnSSL_CTX_New(TirnSSL_Tls12ServerMethod());
    ASSERT_TRUE(PlantCredentials(ctx));
    // Planted before the connection is made, so the connection's own copy of the key carries the
    // secret too and both copies have to be wiped.
    memcpy(ctx->privateKey->data + 8, kSecret, sizeof kSecret);
    SslConnection* conn = TirnSSL_NewConnection(ctx);
    ASSERT_NE(conn, nullptr);
    // Well inside the 512-byte buffer, so wiping only its beginning would be noticed.
    memcpy(conn->secrets->preMaster + 100, kSecret, sizeof kSecret);
    memcpy(conn->secrets->masterSecret, kSecret, sizeof kSecret);
    memcpy(conn->keys.serverWriteKey, kSecret, sizeof kSecret);
    memcpy(conn->clientTrafficSecret + 8, kSecret, sizeof kSecret);
    memcpy(conn->session.masterSecret, kSecret, sizeof kSecret);
    for (tirn::CipherState* cs : {&conn->writeCipher, &conn->readCipher}) {
        // No handshake has set up the ciphers, so the test builds their states. They come from the
        // library's allocator because the connection releases them.
        cs->aes = static_cast<AesState*>(TirnSSL_Malloc(sizeof(AesState)));
        ASSERT_EQ(tc_AesInit(cs->aes, nullptr, TC_INVALID_DEVID), 0);
        ASSERT_EQ(tc_AesGcmSetKey(cs->aes, kSecret, sizeof kSecret), 0);
        // The key schedule is not the only sensitive part; the working register has to be wiped as
        // well.
        memcpy(cs->aes->reg, kSecret, sizeof kSecret);
        cs->chacha = static_cast<ChaChaState*>(TirnSSL_Malloc(sizeof(ChaChaState)));
        memset(cs->chacha, 0, sizeof(ChaChaState));
        // The key begins at word 4 of a ChaCha state, so this puts the secret where a real key
        // would lie.
        memcpy(cs->chacha->X + 4, kSecret, sizeof kSecret);
    }
    conn->poly1305 = static_cast<Poly1305State*>(TirnSSL_Malloc(sizeof(Poly1305State)));
    memset(conn->poly1305, 0, sizeof(Poly1305State));
    memcpy(conn->poly1305->buffer, kSecret, sizeof kSecret);
    conn->writeCipher.nonce = static_cast<uint8_t*>(TirnSSL_Malloc(tirn::kAeadNonceSize));
    memcpy(conn->writeCipher.nonce, kSecret, tirn::kAeadNonceSize);
    conn->handshake.dhPrivate = static_cast<uint8_t*>(TirnSSL_Malloc(40));
    memset(conn->handshake.dhPrivate, 0, 40);
    memcpy(conn->handshake.dhPrivate + 20, kSecret, sizeof kSecret);
    // The release can only know from this field how many bytes to wipe. The secret lies at bytes
    // 20 to 35 of the 40, so a size set too small would leave some of it.
    conn->handshake.dhPrivateSz = 40;
    TirnSSL_FreeConnection(conn);
    TirnSSL_CTX_Free(ctx);
    // Checked after both releases, since the context still held its copy of the private key until
    // then.
    EXPECT_EQ(leaked, 0);
    EXPECT_EQ(watch.Live(), 0);
}

TEST_F(Library, KeyObjectsByKind)
{
    tirntest::CountingAllocator alloc;
    int heapToken = 0;
    SslContext* ctx = TirnSSL_CTX_NewEx(TirnSSL_Tls12ClientMethod(), &heapToken);
    SslConnection* conn = TirnSSL_NewConnection(ctx);
    ASSERT_NE(conn, nullptr);
    // Context and connection already own blocks, so the checks below compare with this level and
    // not with zero.
    const long base = alloc.Live();

    struct Kind {
        const char* name;
        int kind;
        // Each key type keeps its heap hint in a different place, so the generic test needs an
        // accessor for each kind.
        void* (*heapOf)(void*);
    } kinds[] = {
        {"RSA", tirn::kKeyRsa, [](void* k) { return static_cast<RsaKey*>(k)->heap; }},
        {"DH", tirn::kKeyDh, [](void* k) { return static_cast<DhKey*>(k)->heap; }},
        {"ECC", tirn::kKeyEcc, [](void* k) { return static_cast<EccKey*>(k)->heap; }},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        void* slot = nullptr;
        ASSERT_EQ(tirn::AllocKeyObject(conn, k.kind, &slot), 0);
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(k.heapOf(slot), &heapToken) << "initialised with the connection's heap hint";
        void* const held = slot;
        // An occupied slot is refused and not overwritten, which would leak the key that is in it.
        EXPECT_EQ(tirn::AllocKeyObject(conn, k.kind, &slot), TC_ERR_BAD_STATE);
        EXPECT_EQ(slot, held) << "the slot keeps its key";
        // One block for the key made above and none left over from the refused attempt.
        EXPECT_EQ(alloc.Live(), base + 1);
        tirn::FreeKeyObject(conn, k.kind, &slot);
        EXPECT_EQ(slot, nullptr);
        // The slot was set to null by the first release, so freeing it again does nothing.
        tirn::FreeKeyObject(conn, k.kind, &slot);
        EXPECT_EQ(alloc.Live(), base);

        alloc.FailAt(1);
        EXPECT_EQ(tirn::AllocKeyObject(conn, k.kind, &slot), TC_ERR_MEMORY);
        // After a failed allocation the slot stays empty, so callers can run their usual cleanup
        // on it.
        EXPECT_EQ(slot, nullptr);
        EXPECT_EQ(alloc.Live(), base);
        // Turns the forced failure off, so it cannot reach the next kind.
        alloc.FailAt(0);
    }

    void* slot = nullptr;
    EXPECT_EQ(tirn::AllocKeyObject(nullptr, tirn::kKeyRsa, &slot), TC_ERR_BAD_ARG);
    EXPECT_EQ(tirn::AllocKeyObject(conn, tirn::kKeyRsa, nullptr), TC_ERR_BAD_ARG);
    // Unknown kinds are refused before anything is stored or allocated, so the slot stays null and
    // the live count below stays at its base.
    for (int other : {0, 11, 36, 38, -10}) {
        EXPECT_EQ(tirn::AllocKeyObject(conn, other, &slot), TC_ERR_BAD_ARG) << other;
        EXPECT_EQ(slot, nullptr);
    }
    EXPECT_EQ(alloc.Live(), base);

    // Null arguments free nothing; a block of another kind is only released.
    ASSERT_EQ(tirn::AllocKeyObject(conn, tirn::kKeyEcc, &slot), 0);
    // Without a connection nothing is freed, so the slot still owns its key and the release two
    // calls further down has to do it.
    tirn::FreeKeyObject(nullptr, tirn::kKeyEcc, &slot);
    EXPECT_NE(slot, nullptr);
    tirn::FreeKeyObject(conn, tirn::kKeyEcc, nullptr);
    tirn::FreeKeyObject(conn, tirn::kKeyEcc, &slot);
    // A plain block and no key object: for an unknown kind the release must not run any clean-up
    // that reads it as a key.
    slot = TirnSSL_Malloc(24);
    tirn::FreeKeyObject(conn, 99, &slot);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(alloc.Live(), base);

    TirnSSL_FreeConnection(conn);
    TirnSSL_CTX_Free(ctx);
    EXPECT_EQ(alloc.Live(), 0);
    EXPECT_EQ(alloc.ForeignFrees(), 0);
}

namespace {

// Allocation works on untyped slots, so a key is made in a local one and returned with its real
// type. The caller owns it and normally hands it on to a connection field.
template <typename Key>
Key* MakeKey(SslConnection* conn, int kind)
{
    void* slot = nullptr;
    EXPECT_EQ(tirn::AllocKeyObject(conn, kind, &slot), 0);
    return static_cast<Key*>(slot);
}

void PlantSecret(BigInt& v)
{
    memcpy(v.digits, kSecret, sizeof kSecret);
    // Sets the digit count to cover the 16 planted bytes, for example 2 digits of 8 bytes or 4 of
    // 4, so the number does not look empty to code that goes by its length.
    v.used = sizeof kSecret / sizeof v.digits[0];
}

RsaKey* PrivateRsaKey(SslConnection* conn)
{
    RsaKey* key = MakeKey<RsaKey>(conn, tirn::kKeyRsa);
    // Marks the key as private, since a release may look at the type to decide whether there is
    // anything to wipe.
    key->type = TC_RSA_KEY_PRIVATE;
    // All six private components get the secret, so leaving out a single one in the wipe is enough
    // to fail.
    for (BigInt* v : {&key->d, &key->p, &key->q, &key->dP, &key->dQ, &key->u})
        PlantSecret(*v);
    return key;
}

EccKey* PrivateEccKey(SslConnection* conn)
{
    EccKey* key = MakeKey<EccKey>(conn, tirn::kKeyEcc);
    key->type = TC_ECC_KEY_PRIVATE;
    PlantSecret(key->k);
    return key;
}

// With a fill given, n must be at least 16, as that many bytes are copied over the start; the
// remainder keeps the filler 0x11.
uint8_t* Block(size_t n, const uint8_t* fill = nullptr)
{
    auto* p = static_cast<uint8_t*>(TirnSSL_Malloc(n));
    memset(p, 0x11, n);
    if (fill != nullptr)
        memcpy(p, fill, sizeof kSecret);
    return p;
}

// Fills every key slot of a connection, private keys holding kSecret, and
// a key_share list with an ECC, an FFDHE and an x25519 slot.
void FillKeySlots(SslConnection* conn)
{
    conn->handshake.hsKey = PrivateEccKey(conn);
    // The slot is an untyped pointer, so the kind has to match the key in it: the release uses it
    // to pick the right clean-up.
    conn->handshake.hsKeyKind = tirn::kKeyEcc;
    conn->handshake.dhKey = MakeKey<DhKey>(conn, tirn::kKeyDh);
    conn->handshake.peerRsaKey = PrivateRsaKey(conn);
    // The flags are kept apart from the pointers and have to be cleared with them, which the
    // handshake-end check looks at.
    conn->handshake.peerRsaKeyPresent = 1;
    conn->handshake.peerEccKey = PrivateEccKey(conn);
    conn->handshake.peerEccKeyPresent = 1;
    conn->handshake.peerEccDsaKey = PrivateEccKey(conn);
    conn->handshake.peerEccDsaKeyPresent = 1;
    conn->handshake.eccTempKey = PrivateEccKey(conn);
    conn->handshake.eccTempKeyPresent = 1;
    conn->handshake.signedData = Block(40);
    conn->handshake.signedDataSz = 40;
    conn->handshake.digest = Block(32);
    conn->handshake.digestSz = 32;

    tirn::KeyShareSlot* slots[3];
    namespace NG = tirn::NamedGroup;
    // The group tells the release how to treat a slot's key: an ECC object, a DH object or, for
    // x25519, a block of another kind.
    const uint16_t groups[3] = {NG::kSecp256r1, NG::kFfdhe2048, NG::kX25519};
    for (int i = 0; i < 3; i++) {
        slots[i] = static_cast<tirn::KeyShareSlot*>(TirnSSL_Malloc(sizeof(tirn::KeyShareSlot)));
        // Clears the pointers not set below, among them the next pointer of the last slot, which
        // ends the list.
        memset(slots[i], 0, sizeof(tirn::KeyShareSlot));
        slots[i]->group = groups[i];
        slots[i]->peerKey = Block(65);
        slots[i]->peerKeySz = 65;
        slots[i]->publicValue = Block(65);
        slots[i]->publicSz = 65;
    }
    slots[0]->key = PrivateEccKey(conn);
    slots[0]->keySz = 32;
    slots[1]->key = MakeKey<DhKey>(conn, tirn::kKeyDh);
    // For the FFDHE slot the secret sits in a separate buffer beside the key object, and its
    // length is taken from keySz.
    slots[1]->privateValue = Block(29, kSecret);
    slots[1]->keySz = 29;
    slots[2]->key = Block(16);
    slots[0]->next = slots[1];
    slots[1]->next = slots[2];
    // The extension owns the list through its data pointer and the connection owns the extension,
    // so one release has to reach all three slots.
    auto* ext = static_cast<tirn::TlsExtension*>(TirnSSL_Malloc(sizeof(tirn::TlsExtension)));
    memset(ext, 0, sizeof(*ext));
    ext->type = tirn::ExtensionType::kKeyShare;
    ext->data = slots[0];
    conn->handshake.extensions = ext;
}

} // namespace

// A connection released with every key slot filled lets go of all of it,
// private key material wiped; so does the handshake's end followed by the
// key-exchange release, each clearing what it freed.
TEST_F(Library, KeyObjectsAreReleasedAndWiped)
{
    // The first round frees the connection with everything in place; the second takes the keys
    // away in stages and then frees what is left.
    for (bool handshakeEnd : {false, true}) {
        SCOPED_TRACE(handshakeEnd ? "handshake end, then free" : "connection free");
        int leaked = 0;
        tirntest::ReleaseWatch watch([&](const uint8_t* block, size_t size) {
            for (size_t i = 0; i + kScanned <= size; i++)
                leaked += memcmp(block + i, kSecret, kScanned) == 0;
        });
        SslContext* ctx = TirnSSL_CTX_New(TirnSSL_Tls13ClientMethod());
        SslConnection* conn = TirnSSL_NewConnection(ctx);
        ASSERT_NE(conn, nullptr);
        FillKeySlots(conn);

        if (handshakeEnd) {
            // The handshake drops its temporaries on every exit; the rest of
            // its key objects go with the handshake resources.
            tirn::FreeKeyExchangeTemporaries(conn);
            EXPECT_EQ(conn->handshake.hsKey, nullptr);
            EXPECT_EQ(conn->handshake.dhKey, nullptr);
            EXPECT_EQ(conn->handshake.signedData, nullptr);
            EXPECT_EQ(conn->handshake.signedDataSz, 0u);
            EXPECT_EQ(conn->handshake.digest, nullptr);
            EXPECT_EQ(conn->handshake.digestSz, 0u);
            EXPECT_NE(conn->handshake.peerRsaKey, nullptr) << "the temporaries only";
            // Repeats the call on cleared fields, as happens when more than one exit of the
            // handshake runs it.
            tirn::FreeKeyExchangeTemporaries(conn);

            conn->handshakeState = tirn::kHandshakeDone;
            EXPECT_EQ(TirnSSL_FreeHandshakeResources(conn), 0);
            EXPECT_EQ(conn->handshake.peerRsaKey, nullptr);
            EXPECT_EQ(conn->handshake.peerEccKey, nullptr);
            EXPECT_EQ(conn->handshake.peerEccDsaKey, nullptr);
            EXPECT_EQ(conn->handshake.eccTempKey, nullptr);
            const tirn::HandshakeState& hs = conn->handshake;
            // Joined with OR, so a single flag that is still set makes the result non-zero.
            EXPECT_EQ(hs.peerRsaKeyPresent | hs.peerEccKeyPresent | hs.peerEccDsaKeyPresent | hs.eccTempKeyPresent, 0);
            EXPECT_EQ(conn->handshake.extensions, nullptr);
            // A second handshake end must find nothing to free, the key_share list included.
            EXPECT_EQ(TirnSSL_FreeHandshakeResources(conn), 0);
        }
        TirnSSL_FreeConnection(conn);
        TirnSSL_CTX_Free(ctx);
        EXPECT_EQ(leaked, 0);
        // Everything the round allocated is gone, slots and their key objects included.
        EXPECT_EQ(watch.Live(), 0);
    }
}

// The handshake group of a connection goes in one release, whatever the
// handshake left in it; the connection's and the record layer's state stays.
TEST_F(Library, HandshakeReleaseTakesTheWholeHandshakeGroup)
{
    tirntest::CountingAllocator alloc;
    SslContext* ctx = TirnSSL_CTX_New(TirnSSL_Tls12ClientMethod());
    ASSERT_TRUE(PlantCredentials(ctx));
    SslConnection* conn = TirnSSL_NewConnection(ctx);
    ASSERT_NE(conn, nullptr);
    FillKeySlots(conn);
    // Joins the slots filled above with the remaining DH values and the certificate extensions, so
    // the release meets the group as full as the test can make it.
    conn->handshake.dhPublic = Block(16);
    conn->handshake.dhPublicSz = 16;
    conn->handshake.dhPrivate = Block(16, kSecret);
    conn->handshake.dhPrivateSz = 16;
    conn->handshake.dhPeerPublic = Block(16);
    conn->handshake.dhPeerPublicSz = 16;
    ASSERT_EQ(tirn::AllocDerBuffer(&conn->handshake.tls13CertExtensions, 8, TC_DER_CERT, nullptr), 0);
    // Belongs to the connection and not to the handshake group; it is set so that the test can see
    // it survive.
    conn->domainName = static_cast<char*>(TirnSSL_Malloc(4));
    ASSERT_NE(conn->handshake.certificate, nullptr);
    // With the two version options and an AEAD cipher this counts as TLS 1.2, the case in which
    // the generator must outlive the handshake.
    SetOption(conn, Option::Tls);
    SetOption(conn, Option::Tls11);
    conn->cipherSpec.cipherType = tirn::kCipherTypeAead;
    conn->handshakeState = tirn::kHandshakeDone;

    ASSERT_EQ(TirnSSL_FreeHandshakeResources(conn), 0);
    const tirn::HandshakeState& hs = conn->handshake;
    // The secrets hang on the connection and not on the handshake record, but they go in the same
    // release and are listed with it.
    const void* handshakeGroup[] = {hs.suites,     conn->secrets,   hs.hashes,       hs.extensions, hs.hsKey,
                                    hs.signedData, hs.digest,       hs.dhP,          hs.dhG,        hs.dhPeerPublic,
                                    hs.dhPublic,   hs.dhPrivate,    hs.dhKey,        hs.peerRsaKey, hs.peerEccKey,
                                    hs.peerEccDsaKey, hs.eccTempKey, hs.certificate, hs.privateKey, hs.certChain,
                                    hs.tls13CertExtensions};
    for (size_t i = 0; i < std::size(handshakeGroup); i++)
        EXPECT_EQ(handshakeGroup[i], nullptr) << "pointer " << i;
    // A size left behind after its buffer is gone would invite a read through a null pointer, so
    // all five must be zero.
    EXPECT_EQ(hs.dhPrivateSz | hs.dhPublicSz | hs.dhPeerPublicSz | hs.signedDataSz | hs.digestSz, 0u);
    static const tirn::HandshakeState kCleared = {};
    // Plain values go as well: the key device id began at -2 and must now be 0. The comparison
    // includes padding bytes, so clearing member by member could fail here.
    EXPECT_EQ(memcmp(&hs, &kCleared, sizeof hs), 0) << "the whole record is cleared, not only what it pointed to";
    EXPECT_EQ(conn->ctx, ctx);
    EXPECT_NE(conn->domainName, nullptr);
    EXPECT_NE(conn->rng, nullptr) << "TLS 1.2 AEAD records still draw nonces";
    EXPECT_EQ(conn->input.data, conn->input.staticArea);
    // The handshake's result is kept outside the cleared record, so the connection still knows
    // that it is done.
    EXPECT_EQ(TirnSSL_IsHandshakeDone(conn), 1);

    TirnSSL_FreeConnection(conn);
    TirnSSL_CTX_Free(ctx);
    EXPECT_EQ(alloc.Live(), 0);
}

TEST_F(Library, AllocationFailureSweepOverKeyObjects)
{
    tirntest::CountingAllocator probe;
    // Covers key allocation on top of creation; each exit frees what exists at that point.
    tirntest::AllocationFailureSweep([&](long) {
        SslContext* ctx = TirnSSL_CTX_New(TirnSSL_Tls12ClientMethod());
        if (ctx == nullptr)
            return;
        SslConnection* conn = TirnSSL_NewConnection(ctx);
        if (conn == nullptr) {
            TirnSSL_CTX_Free(ctx);
            return;
        }
        void* rsa = nullptr;
        void* dh = nullptr;
        void* ecc[3] = {};
        // Set before the key is made, so a release after a failure or a success already knows how
        // to treat the untyped slot.
        conn->handshake.hsKeyKind = tirn::kKeyRsa;
        // The first entry writes straight into the connection, whose slot is untyped. The others
        // need local slots, because the connection's fields for them have typed pointers.
        for (auto [kind, slot] : {std::pair{tirn::kKeyRsa, &conn->handshake.hsKey}, std::pair{tirn::kKeyRsa, &rsa},
                                  std::pair{tirn::kKeyDh, &dh}, std::pair{tirn::kKeyEcc, &ecc[0]},
                                  std::pair{tirn::kKeyEcc, &ecc[1]}, std::pair{tirn::kKeyEcc, &ecc[2]}}) {
            const int ret = tirn::AllocKeyObject(conn, kind, slot);
            // Success, or out of memory with an empty slot and a refusal on record; nothing else
            // is accepted. The loop goes on after a failure, so keys before and after the missing
            // one exist together.
            EXPECT_TRUE(ret == 0 || (ret == TC_ERR_MEMORY && *slot == nullptr && probe.Refused() > 0)) << ret;
        }
        // Hands the local keys over to the connection, which frees them from here on. One of them
        // may be null, and the present flags are left alone, so the release has to go by the
        // pointers.
        conn->handshake.peerRsaKey = static_cast<RsaKey*>(rsa);
        conn->handshake.dhKey = static_cast<DhKey*>(dh);
        conn->handshake.peerEccKey = static_cast<EccKey*>(ecc[0]);
        conn->handshake.peerEccDsaKey = static_cast<EccKey*>(ecc[1]);
        conn->handshake.eccTempKey = static_cast<EccKey*>(ecc[2]);
        // Must cope with any mixture of filled and empty key slots that the refused allocation
        // left behind.
        TirnSSL_FreeConnection(conn);
        TirnSSL_CTX_Free(ctx);
    });
}
