// Application data and shutdown between the two ends of the in-memory pair,
// keyed by hand: records of at most 16384 bytes, writes resumed after
// want-write, reads in pieces, peek, writev, the two-way close, and what
// every call does once the peer closed, the transport failed or a fatal
// alert passed.
#include <gtest/gtest.h>

#include <sys/uio.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "record_hooks.h"
#include "record_keys.h"
#include "tirncrypt/error.h"
#include "tirnssl/data.h"
#include "tirnssl/info.h"

using tirntest::Side;
using Bytes = std::vector<uint8_t>;

namespace {

// The tests write on one side of an in-memory pair and check what the other side reads, with the
// per-side log of sent bytes showing how data was cut into records or that nothing went out. Keys
// are installed directly, so the calls reach the record layer without a handshake. Faults makes
// sends block, SetHook alters bytes on their way and Close ends a side's transport. The constant
// adds up what AES-GCM in TLS 1.2 puts around the content: a 5-byte header, an 8-byte explicit
// nonce and a 16-byte tag, 29 in all.
constexpr int kGcmOverhead = 5 + 8 + 16;

Bytes Pattern(size_t n, uint8_t seed = 1)
{
    Bytes b(n);
    // i * 7 alone repeats every 256 bytes, so records of 16384 bytes would all start alike. The
    // shifted term adds one every 2048 bytes: with seed 1, byte 0 is 1 and byte 16384 is 9, so
    // swapped or repeated records show.
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 11));
    return b;
}

// Body lengths of the records in a side's log.
std::vector<int> RecordBodies(const Bytes& log)
{
    std::vector<int> bodies;
    // Steps from header to header by the length field, which leaves out the 5 header bytes.
    // Lengths 0x40, 0x18 give 16408, a full GCM record's body. A tail shorter than a header is
    // ignored.
    for (size_t at = 0; at + 5 <= log.size();) {
        const int n = (log[at + 3] << 8) | log[at + 4];
        bodies.push_back(n);
        at += 5 + static_cast<size_t>(n);
    }
    return bodies;
}

class AppData : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tirntest::InstallRecordKeys(pair, {"AES128-GCM", 0xc0, 0x2f, false}));
    }
    void TearDown() override { tirn::SetHandshakeHooks(nullptr); }
    SslConnection* client() const { return pair.Client(); }
    SslConnection* server() const { return pair.Server(); }
    // Everything the side can read until it has n bytes or a read fails.
    Bytes ReadAll(SslConnection* conn, size_t n)
    {
        Bytes got;
        uint8_t buf[16384];
        while (got.size() < n) {
            // Each read may take up to 16384 bytes, so the result can be longer than n. A failed
            // or ended read leaves it shorter, which the caller's comparison with the expected
            // bytes then reports.
            const int r = TirnSSL_read(conn, buf, sizeof buf);
            if (r <= 0)
                break;
            got.insert(got.end(), buf, buf + r);
        }
        return got;
    }
    int Write(SslConnection* conn, const Bytes& b)
    {
        return TirnSSL_write(conn, b.data(), static_cast<int>(b.size()));
    }
    // Built anew for each test, as googletest makes a fixture object per test, so logs, faults and
    // call counts do not carry over.
    tirntest::TlsPair pair {tirntest::StandInCredentials};
};

} // namespace

TEST_F(AppData, AWriteBecomesRecordsOfAtMost16384Bytes)
{
    const Bytes data = Pattern(40000);
    EXPECT_EQ(Write(client(), data), 40000);
    // 40000 splits into 16384, 16384 and 7232. The log's lengths leave out the header, so each
    // body is 24 bytes longer than its content: 16408, 16408 and 7256.
    const std::vector<int> want
        = {16384 + kGcmOverhead - 5, 16384 + kGcmOverhead - 5, 7232 + kGcmOverhead - 5};
    EXPECT_EQ(RecordBodies(pair.Log(Side::Client)), want);
    EXPECT_EQ(ReadAll(server(), data.size()), data);
}

TEST_F(AppData, PartialWritesReturnAfterTheFirstRecord)
{
    tirn::SetOption(client(), tirn::Option::PartialWrite);
    const Bytes data = Pattern(40000);
    // The count covers only the first record; the other 23616 bytes are left for the caller to
    // pass again.
    EXPECT_EQ(Write(client(), data), 16384);
    EXPECT_EQ(RecordBodies(pair.Log(Side::Client)).size(), 1u);
}

TEST_F(AppData, AWriteThatWouldBlockIsRepeatedUntilDone)
{
    pair.Faults(Side::Client).sendBlockEvery = 2; // every other send call blocks
    const Bytes data = Pattern(40000);
    int r, tries = 0;
    // Each retry passes the same buffer and length, and the final result counts the whole buffer,
    // including what earlier calls sent. The try limit keeps a write that never finishes from
    // hanging the test.
    while ((r = Write(client(), data)) == -1 && tries++ < 10) {
        EXPECT_EQ(TirnSSL_GetError(client(), r), TIRNSSL_CLASS_WANT_WRITE);
        // A full record is 16384 + 29 = 16413 bytes; a larger backlog would mean the next record
        // was built before this one left.
        EXPECT_LE(client()->output.length, 16384 + kGcmOverhead) << "one record waits, no more";
    }
    EXPECT_EQ(r, 40000);
    EXPECT_EQ(RecordBodies(pair.Log(Side::Client)).size(), 3u) << "no record built twice";
    EXPECT_EQ(ReadAll(server(), data.size()), data);
}

TEST_F(AppData, ARepeatedWriteShorterThanWhatWasPackedIsRefused)
{
    pair.Faults(Side::Client).sendBlockEvery = 2;
    const Bytes data = Pattern(40000);
    EXPECT_EQ(Write(client(), data), -1);
    EXPECT_EQ(Write(client(), data), -1); // the first record went, the second waits
    // 100 bytes is less than the connection has already taken from the first buffer, so this
    // cannot be a continuation. The call returns -1 and stores the reason, unlike a null argument,
    // whose code is returned directly.
    EXPECT_EQ(TirnSSL_write(client(), data.data(), 100), -1);
    EXPECT_EQ(TirnSSL_GetError(client(), -1), TC_ERR_BAD_ARG);
}

TEST_F(AppData, ReadsInPiecesComeFromTheRecordAlreadyRead)
{
    const Bytes data = Pattern(300);
    ASSERT_EQ(Write(server(), data), 300);
    uint8_t buf[100];
    Bytes got;
    const int calls = pair.RecvCalls(Side::Client);
    ASSERT_EQ(TirnSSL_read(client(), buf, 100), 100);
    got.insert(got.end(), buf, buf + 100);
    // Taken once the first read has fetched the record; the two later reads must leave this count
    // unchanged.
    const int afterRecord = pair.RecvCalls(Side::Client);
    EXPECT_GT(afterRecord, calls);
    EXPECT_EQ(TirnSSL_pending(client()), 200);
    ASSERT_EQ(TirnSSL_read(client(), buf, 100), 100);
    got.insert(got.end(), buf, buf + 100);
    EXPECT_EQ(TirnSSL_pending(client()), 100);
    ASSERT_EQ(TirnSSL_read(client(), buf, 100), 100);
    got.insert(got.end(), buf, buf + 100);
    EXPECT_EQ(TirnSSL_pending(client()), 0);
    EXPECT_EQ(pair.RecvCalls(Side::Client), afterRecord) << "no socket access for the rest";
    EXPECT_EQ(got, data);
    EXPECT_EQ(client()->input.dynamic, 0) << "the record's block is released once read";
}

TEST_F(AppData, PeekLeavesTheDataPending)
{
    const Bytes data = Pattern(50);
    ASSERT_EQ(Write(server(), data), 50);
    uint8_t a[50], b[50];
    ASSERT_EQ(TirnSSL_peek(client(), a, 50), 50);
    // Peek copies without consuming, so the read that follows gets the same 50 bytes.
    EXPECT_EQ(TirnSSL_pending(client()), 50);
    ASSERT_EQ(TirnSSL_read(client(), b, 50), 50);
    EXPECT_EQ(memcmp(a, b, 50), 0);
    EXPECT_EQ(Bytes(b, b + 50), data);
}

TEST_F(AppData, ReadsNeverAskForMoreThanARecord)
{
    ASSERT_EQ(Write(server(), Pattern(40000)), 40000);
    std::vector<uint8_t> big(100000);
    // Although 40000 bytes are waiting and there is room for them, one call returns the content of
    // one record.
    EXPECT_EQ(TirnSSL_read(client(), big.data(), 100000), 16384);
}

TEST_F(AppData, TwoWayShutdown)
{
    // 2 means our close_notify went out and the peer's has not been seen; 1 means both directions
    // are closed.
    EXPECT_EQ(TirnSSL_shutdown(client()), 2);
    uint8_t buf[10];
    EXPECT_EQ(TirnSSL_read(server(), buf, 10), 0);
    EXPECT_EQ(TirnSSL_GetError(server(), 0), TIRNSSL_CLASS_CLOSE_NOTIFY);
    EXPECT_EQ(TirnSSL_shutdown(server()), 1) << "the peer closed first";
    // This second call reads the server's close_notify and so completes the close.
    EXPECT_EQ(TirnSSL_shutdown(client()), 1);
    EXPECT_EQ(TirnSSL_GetStoredError(client()), tirn::kShutdownComplete);
    // The completed close is held as a stored error, and handing that code back from a read would
    // look like a byte count.
    EXPECT_EQ(TirnSSL_read(client(), buf, 10), 0) << "a completed close reads as the end, not as 5 bytes";
}

TEST_F(AppData, EveryReadAfterCloseNotifyIsTheEnd)
{
    ASSERT_EQ(TirnSSL_shutdown(server()), 2);
    uint8_t buf[10];
    EXPECT_EQ(TirnSSL_read(client(), buf, 10), 0);
    // A close_notify ends only its sender's direction, so the client may still write, and doing so
    // must not change what its next read reports.
    EXPECT_EQ(Write(client(), Pattern(5)), 5) << "the other direction stays open";
    EXPECT_EQ(TirnSSL_read(client(), buf, 10), 0);
    EXPECT_EQ(TirnSSL_GetError(client(), 0), TIRNSSL_CLASS_CLOSE_NOTIFY);
    EXPECT_EQ(TirnSSL_peek(client(), buf, 10), 0);
}

TEST_F(AppData, ShutdownReportsATransportFailure)
{
    pair.Close(Side::Server);
    // The first call only sends and does not look for an answer, so the dead transport shows only
    // in the second call, which has to read.
    EXPECT_EQ(TirnSSL_shutdown(client()), 2);
    EXPECT_EQ(TirnSSL_shutdown(client()), -1) << "waiting for a close_notify that cannot come";
    EXPECT_EQ(TirnSSL_GetStoredError(client()), TIRNSSL_ERR_SOCKET);
    EXPECT_EQ(TirnSSL_shutdown(client()), -1);
    uint8_t buf[4];
    // Here read returns 0 where shutdown returned -1, and the stored error changes from the socket
    // failure to the closed transport.
    EXPECT_EQ(TirnSSL_read(client(), buf, 4), 0);
    EXPECT_EQ(TirnSSL_GetStoredError(client()), TIRNSSL_ERR_PEER_CLOSED_TRANSPORT);
}

TEST_F(AppData, ShutdownWaitsOnAnEmptySocket)
{
    EXPECT_EQ(TirnSSL_shutdown(client()), 2);
    EXPECT_EQ(TirnSSL_shutdown(client()), 2) << "nothing there yet: call again";
    EXPECT_EQ(TirnSSL_GetError(client(), 0), TIRNSSL_CLASS_WANT_READ);
    tirn::SetOption(server(), tirn::Option::QuietShutdown);
    // With quiet shutdown the call reports a finished close at once and sends nothing, as the
    // empty log confirms.
    EXPECT_EQ(TirnSSL_shutdown(server()), 1);
    EXPECT_TRUE(pair.Log(Side::Server).empty());
}

TEST_F(AppData, Writev)
{
    const Bytes a = Pattern(3, 1), b = Pattern(1000, 2), c = Pattern(40, 3);
    // A null base is accepted when its length is zero; nullBase below, with length 5, is refused.
    iovec small[] = {{const_cast<uint8_t*>(a.data()), a.size()}, {nullptr, 0}};
    EXPECT_EQ(TirnSSL_writev(client(), small, 2), 3);
    iovec large[] = {{const_cast<uint8_t*>(a.data()), a.size()}, {const_cast<uint8_t*>(b.data()), b.size()},
        {const_cast<uint8_t*>(c.data()), c.size()}};
    EXPECT_EQ(TirnSSL_writev(client(), large, 3), 1043) << "past the stack area";
    EXPECT_EQ(TirnSSL_writev(client(), nullptr, 0), 0);
    // Both successful writes land in one stream, so a is expected twice: 3 bytes from the small
    // call, then 1043 from the large one.
    Bytes want = a;
    for (const Bytes* p : {&a, &b, &c})
        want.insert(want.end(), p->begin(), p->end());
    EXPECT_EQ(ReadAll(server(), want.size()), want);

    const size_t sent = pair.Log(Side::Client).size();
    iovec nullBase[] = {{nullptr, 5}};
    // Each length is 2^30 and fits an int, but the two add up to 2^31, one past INT_MAX, so only a
    // check on the running sum catches it. The lengths far exceed the 3 bytes of a, so the refusal
    // must come before anything is copied.
    iovec overflow[] = {{const_cast<uint8_t*>(a.data()), size_t {INT_MAX} / 2 + 1},
        {const_cast<uint8_t*>(a.data()), size_t {INT_MAX} / 2 + 1}};
    // A single length that would turn into -1 if narrowed to int before the check.
    iovec huge[] = {{const_cast<uint8_t*>(a.data()), SIZE_MAX}};
    EXPECT_EQ(TirnSSL_writev(client(), nullptr, 1), TC_ERR_BAD_ARG);
    EXPECT_EQ(TirnSSL_writev(client(), small, -1), TC_ERR_BAD_ARG);
    EXPECT_EQ(TirnSSL_writev(client(), nullBase, 1), TC_ERR_BAD_ARG);
    EXPECT_EQ(TirnSSL_writev(client(), overflow, 2), TC_ERR_BAD_ARG);
    EXPECT_EQ(TirnSSL_writev(client(), huge, 1), TC_ERR_BAD_ARG);
    EXPECT_EQ(TirnSSL_writev(nullptr, small, 1), TC_ERR_BAD_ARG);
    // None of the refused calls may have sent a part of its data.
    EXPECT_EQ(pair.Log(Side::Client).size(), sent);
}

TEST_F(AppData, NothingIsWrittenAfterAFatalAlert)
{
    ASSERT_EQ(
        tirn::SendAlert(server(), tirn::AlertLevel::kFatal, tirn::AlertDescription::kHandshakeFailure), 0);
    uint8_t buf[10];
    EXPECT_EQ(TirnSSL_read(client(), buf, 10), -1);
    EXPECT_EQ(TirnSSL_GetError(client(), -1), TIRNSSL_ERR_FATAL_ALERT);
    const size_t sent = pair.Log(Side::Client).size();
    // The refusal is local: the write fails with the stored alert error and the log does not grow.
    EXPECT_EQ(Write(client(), Pattern(10)), -1);
    EXPECT_EQ(TirnSSL_GetError(client(), -1), TIRNSSL_ERR_FATAL_ALERT);
    EXPECT_EQ(pair.Log(Side::Client).size(), sent);
    // And the side that sent it.
    EXPECT_EQ(Write(server(), Pattern(10)), -1);
}

TEST_F(AppData, AFailedRecordStopsWritesAtOnce)
{
    pair.SetHook([](Side from, size_t, std::vector<uint8_t>& bytes) {
        // Header and explicit nonce fill bytes 0 to 12, so byte 20 lies in the ciphertext, and
        // flipping one bit makes the tag check fail. The 64-byte write gives a 93-byte record; the
        // size test keeps the index in range for shorter sends.
        if (from == Side::Server && bytes.size() > 20)
            bytes[20] ^= 1;
    });
    ASSERT_EQ(Write(server(), Pattern(64)), 64);
    uint8_t buf[64];
    EXPECT_EQ(TirnSSL_read(client(), buf, 64), -1);
    EXPECT_EQ(TirnSSL_GetError(client(), -1), TIRNSSL_ERR_DECRYPT);
    EXPECT_EQ(client()->alertSent.description, tirn::AlertDescription::kBadRecordMac);
    // Measured after the failed read, because the bad_record_mac alert it sent is itself in the
    // client's log.
    const size_t sent = pair.Log(Side::Client).size();
    EXPECT_EQ(Write(client(), Pattern(10)), -1);
    EXPECT_EQ(pair.Log(Side::Client).size(), sent);
}

TEST_F(AppData, NullAndNegativeArguments)
{
    uint8_t buf[4] = {};
    // Pending has no error to give and answers 0 for a null connection, and shutdown answers -1;
    // read, peek and write return the argument error itself.
    EXPECT_EQ(TirnSSL_pending(nullptr), 0);
    EXPECT_EQ(TirnSSL_read(nullptr, buf, 4), TC_ERR_BAD_ARG);
    EXPECT_EQ(TirnSSL_read(client(), nullptr, 4), TC_ERR_BAD_ARG);
    EXPECT_EQ(TirnSSL_read(client(), buf, -1), TC_ERR_BAD_ARG);
    EXPECT_EQ(TirnSSL_peek(nullptr, buf, 4), TC_ERR_BAD_ARG);
    EXPECT_EQ(TirnSSL_write(nullptr, buf, 4), TC_ERR_BAD_ARG);
    EXPECT_EQ(TirnSSL_write(client(), nullptr, 4), TC_ERR_BAD_ARG);
    EXPECT_EQ(TirnSSL_write(client(), buf, -1), TC_ERR_BAD_ARG);
    EXPECT_EQ(TirnSSL_shutdown(nullptr), -1);
}

TEST_F(AppData, SendAndRecvFlagsLastOneCall)
{
    // The connection's own flags differ from the 1 and 2 passed below, so a per-call value left
    // behind would show.
    client()->writeFlags = 7;
    server()->readFlags = 9;
    ASSERT_EQ(TirnSSL_send(client(), "abc", 3, 1), 3);
    EXPECT_EQ(client()->writeFlags, 7);
    char buf[3];
    ASSERT_EQ(TirnSSL_recv(server(), buf, 3, 2), 3);
    EXPECT_EQ(server()->readFlags, 9);
    EXPECT_EQ(std::string(buf, 3), "abc");
}

// A queued alert that a later flush sent does not swallow the next one.
TEST_F(AppData, AnAlertAfterAQueuedOneStillGoesOut)
{
    // Blocking every send leaves the alert built but waiting in the output buffer.
    pair.Faults(Side::Client).sendBlockEvery = 1;
    EXPECT_EQ(tirn::SendAlert(client(), tirn::AlertLevel::kWarning, 100), TIRNSSL_ERR_WANT_WRITE);
    pair.Faults(Side::Client).sendBlockEvery = 0;
    ASSERT_EQ(Write(client(), Pattern(10)), 10); // flushes the alert first
    // The close_notify must count as a new alert, not as the end of the queued one, or it would
    // never be sent.
    EXPECT_EQ(TirnSSL_shutdown(client()), 2);
    uint8_t buf[16];
    // The read passes over the warning alert ahead of the data and returns the 10 bytes.
    EXPECT_EQ(TirnSSL_read(server(), buf, 16), 10);
    EXPECT_EQ(TirnSSL_read(server(), buf, 16), 0) << "the close_notify came";
    // A read of 0 can also mean a closed transport; this bit shows that the close_notify itself
    // arrived.
    EXPECT_NE(server()->options & tirn::ConnectionOptions::kCloseNotifyReceived, 0u);
}

TEST_F(AppData, RepeatingAQueuedAlertOnlyCompletesIt)
{
    pair.Faults(Side::Client).sendBlockEvery = 1;
    EXPECT_EQ(tirn::SendAlert(client(), tirn::AlertLevel::kWarning, 100), TIRNSSL_ERR_WANT_WRITE);
    pair.Faults(Side::Client).sendBlockEvery = 0;
    // The same alert again flushes the waiting record and returns 0; the single record in the log
    // shows that no second one was built.
    EXPECT_EQ(tirn::SendAlert(client(), tirn::AlertLevel::kWarning, 100), 0);
    EXPECT_EQ(RecordBodies(pair.Log(Side::Client)).size(), 1u);
}

// TLS 1.3 under the stand-in cipher: a peek that meets only a handshake
// message after the handshake has nothing to show and says want-read.
TEST(AppData13, PeekPastAPostHandshakeMessage)
{
    tirntest::TlsPair pair(
        TirnSSL_Tls13ClientMethod(), TirnSSL_Tls13ServerMethod(), tirntest::StandInCredentials);
    ASSERT_TRUE(pair.Ok());
    tirn::SetHandshakeHooks(&tirntest::kStandInHooks);
    const tirntest::RecordSuite suite = {"TLS13-AES128-GCM", 0x13, 0x01, false, tirn::Tls13Version()};
    ASSERT_TRUE(tirntest::InstallRecordKeys(pair, suite));
    // A whole handshake message: type 4, a three-byte length of 2 and two body bytes, six bytes in
    // all.
    const Bytes ticket = {4, 0, 0, 2, 0xaa, 0xbb};
    Bytes record(64);
    const int n = tirn::BuildRecord(
        pair.Server(), record.data(), 64, ticket.data(), 6, tirn::ContentType::kHandshake, 0, 0, 0, 0);
    ASSERT_GT(n, 0);
    // TirnSSL_write sends application data, so the handshake record is put in the output buffer by
    // hand. Room must be reserved before the copy, and the length set before the flush.
    ASSERT_EQ(tirn::ReserveOutput(pair.Server(), n), 0);
    memcpy(pair.Server()->output.data, record.data(), static_cast<size_t>(n));
    pair.Server()->output.length = n;
    ASSERT_EQ(tirn::FlushOutput(pair.Server()), 0);

    uint8_t buf[8];
    // The peek takes in the handshake message, finds no application data behind it and has to
    // report want-read rather than a count.
    EXPECT_EQ(TirnSSL_peek(pair.Client(), buf, 8), -1);
    EXPECT_EQ(TirnSSL_GetError(pair.Client(), -1), TIRNSSL_CLASS_WANT_READ);
    ASSERT_EQ(TirnSSL_write(pair.Server(), "data", 4), 4);
    EXPECT_EQ(TirnSSL_peek(pair.Client(), buf, 8), 4) << "no 2 left behind as a byte count";
    EXPECT_EQ(TirnSSL_read(pair.Client(), buf, 8), 4);
    // A plain TEST has no TearDown, so the hooks are taken off here before the next test runs.
    tirn::SetHandshakeHooks(nullptr);
}
