// The in-memory pair: bytes move both ways through the connections' own
// callbacks and buffers, with would-block, short reads and sends, the logs,
// the in-flight hook and a closed direction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "core/internal.h"
#include "codec/der_buffer.h"
#include "tirnssl/error.h"
#include "tls_pair.h"

using tirntest::Drive;
using tirntest::Side;
using tirntest::StepResult;
using tirntest::TlsPair;
using Bytes = std::vector<uint8_t>;

namespace {

// A TLS 1.2 pair with the faults each test sets.
class Pair : public TlsPair {
public:
    Pair() : TlsPair(tirntest::StandInCredentials) {}
};

Bytes Pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

// Appends bytes to the output buffer the way a record writer does.
void Queue(SslConnection* conn, const Bytes& bytes)
{
    ASSERT_EQ(tirn::ReserveOutput(conn, static_cast<int>(bytes.size())), 0);
    tirn::IoBuffer& out = conn->output;
    memcpy(out.data + out.index + out.length, bytes.data(), bytes.size());
    out.length += static_cast<int32_t>(bytes.size());
}

// The unread bytes of the input buffer.
Bytes Unread(SslConnection* conn)
{
    const tirn::IoBuffer& in = conn->input;
    return Bytes(in.data + in.index, in.data + in.length);
}

// Steps over the buffer layer: flush until sent, read until n bytes are
// there; a want-read or want-write means "again".
StepResult Result(int ret, int wouldBlock)
{
    if (ret == 0)
        return StepResult::Done;
    return ret == wouldBlock ? StepResult::Again : StepResult::Failed;
}

auto Flush(SslConnection* conn)
{
    return [conn] { return Result(tirn::FlushOutput(conn), TIRNSSL_ERR_WANT_WRITE); };
}

auto Read(SslConnection* conn, int n)
{
    return [conn, n] { return Result(tirn::ReadBytes(conn, n), TIRNSSL_ERR_WANT_READ); };
}

// Sends bytes from one side and reads them on the other under the pair's
// faults; the receiver's unread bytes are returned.
Bytes Move(TlsPair& pair, Side from, const Bytes& bytes, int want)
{
    SslConnection* s = pair.Conn(from);
    SslConnection* r = pair.Conn(tirntest::Peer(from));
    Queue(s, bytes);
    auto d = from == Side::Client ? Drive(Flush(s), Read(r, want)) : Drive(Read(r, want), Flush(s));
    EXPECT_TRUE(d.Finished()) << "rounds " << d.rounds << (d.failed ? ", failed" : "");
    return Unread(r);
}

TEST(TlsPair, MovesBytesBothWays)
{
    Pair pair;
    ASSERT_TRUE(pair.Ok());
    EXPECT_FALSE(TirnSSL_IsServer(pair.Client()));
    EXPECT_TRUE(TirnSSL_IsServer(pair.Server()));

    const Bytes hello = Pattern(300, 1), answer = Pattern(41, 90);
    EXPECT_EQ(Move(pair, Side::Client, hello, 300), hello);
    EXPECT_EQ(Move(pair, Side::Server, answer, 41), answer);
    EXPECT_EQ(pair.Log(Side::Client), hello);
    EXPECT_EQ(pair.Log(Side::Server), answer);
    EXPECT_EQ(pair.Pending(Side::Client), 0u);
    EXPECT_EQ(pair.Pending(Side::Server), 0u);
    EXPECT_EQ(pair.InjectedBlocks(Side::Client) + pair.InjectedBlocks(Side::Server), 0);
}

// Would-block and short transfers: each byte arrives once and in order,
// however the calls are cut.
TEST(TlsPair, FaultsKeepEveryByteOnceInOrder)
{
    struct Case {
        const char* name;
        tirntest::PairFaults sender, receiver;
        int minSendCalls, minRecvCalls;
    };
    const int n = 257;
    const Case cases[] = {
        {"none", {}, {}, 1, 1},
        {"send blocks every 2nd", {0, 2, 0, 0}, {}, 2, 1},
        {"receive blocks every 3rd", {}, {3, 0, 0, 0}, 1, 2},
        {"one-byte reads", {}, {0, 0, 1, 0}, 1, n},
        {"one-byte sends", {0, 0, 0, 1}, {}, n, 1},
        {"both one byte and blocking", {0, 3, 0, 1}, {2, 0, 1, 0}, n + n / 2, 2 * n - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (Side from : {Side::Client, Side::Server}) {
            Pair pair;
            ASSERT_TRUE(pair.Ok());
            const Side to = tirntest::Peer(from);
            pair.Faults(from) = c.sender;
            pair.Faults(to) = c.receiver;
            const Bytes bytes = Pattern(n, 3);
            EXPECT_EQ(Move(pair, from, bytes, n), bytes);
            EXPECT_EQ(pair.Log(from), bytes);
            EXPECT_GE(pair.SendCalls(from), c.minSendCalls);
            EXPECT_GE(pair.RecvCalls(to), c.minRecvCalls);
            const bool blocks = c.sender.sendBlockEvery != 0 || c.receiver.recvBlockEvery != 0;
            EXPECT_EQ(pair.InjectedBlocks(from) + pair.InjectedBlocks(to) > 0, blocks);
        }
    }
}

// A read with nothing queued wants more; what arrived stays in the buffer.
TEST(TlsPair, EmptyQueueWantsRead)
{
    Pair pair;
    ASSERT_TRUE(pair.Ok());
    EXPECT_EQ(tirn::ReadBytes(pair.Server(), 10), TIRNSSL_ERR_WANT_READ);
    Queue(pair.Client(), Pattern(4, 0));
    ASSERT_EQ(tirn::FlushOutput(pair.Client()), 0);
    EXPECT_EQ(tirn::ReadBytes(pair.Server(), 10), TIRNSSL_ERR_WANT_READ);
    EXPECT_EQ(Unread(pair.Server()), Pattern(4, 0));
    Queue(pair.Client(), Pattern(6, 4 * 7));
    ASSERT_EQ(tirn::FlushOutput(pair.Client()), 0);
    EXPECT_EQ(tirn::ReadBytes(pair.Server(), 10), 0);
    EXPECT_EQ(Unread(pair.Server()), Pattern(10, 0));
}

// The hook changes, drops or inserts bytes on the way; the log keeps what
// was sent.
TEST(TlsPair, HookAltersBytesInFlight)
{
    struct Case {
        const char* name;
        tirntest::InFlightHook hook;
        Bytes want;
    };
    const Bytes sent = {1, 2, 3, 4, 5, 6, 7, 8};
    const Case cases[] = {
        {"flip the byte at offset 5",
         [](Side, size_t offset, Bytes& b) {
             if (offset <= 5 && 5 < offset + b.size())
                 b[5 - offset] ^= 0x80;
         },
         {1, 2, 3, 4, 5, 0x86, 7, 8}},
        {"drop the first two",
         [](Side, size_t offset, Bytes& b) {
             const size_t k = offset < 2 ? std::min(b.size(), 2 - offset) : 0;
             b.erase(b.begin(), b.begin() + static_cast<long>(k));
         },
         {3, 4, 5, 6, 7, 8}},
        {"insert in front", [](Side, size_t offset, Bytes& b) { b.insert(b.begin(), offset == 0 ? 2 : 0, 0xEE); },
         {0xEE, 0xEE, 1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int maxSend : {0, 1}) {
            Pair pair;
            ASSERT_TRUE(pair.Ok());
            std::vector<Side> seen;
            pair.SetHook([&](Side from, size_t offset, Bytes& b) {
                seen.push_back(from);
                c.hook(from, offset, b);
            });
            pair.Faults(Side::Client).maxSend = maxSend;
            EXPECT_EQ(Move(pair, Side::Client, sent, static_cast<int>(c.want.size())), c.want);
            EXPECT_EQ(pair.Log(Side::Client), sent);
            EXPECT_EQ(seen, std::vector<Side>(maxSend == 1 ? sent.size() : 1, Side::Client));
        }
    }
}

// A closed direction reads as a closed transport once drained.
TEST(TlsPair, ClosedDirection)
{
    Pair pair;
    ASSERT_TRUE(pair.Ok());
    Queue(pair.Server(), Pattern(3, 0));
    ASSERT_EQ(tirn::FlushOutput(pair.Server()), 0);
    pair.Close(Side::Server);
    EXPECT_EQ(tirn::ReadBytes(pair.Client(), 3), 0);
    EXPECT_EQ(tirn::ReadBytes(pair.Client(), 4), TIRNSSL_ERR_SOCKET);
    EXPECT_EQ(Unread(pair.Client()), Pattern(3, 0));
    EXPECT_EQ(tirn::ReadBytes(pair.Server(), 1), TIRNSSL_ERR_WANT_READ) << "the other way stays open";
}

// The driver stops at its bound, on a failure, and steps a finished side
// no more.
TEST(TlsPair, DriveStopsAtBoundFailureOrDone)
{
    int a = 0, b = 0;
    auto count = [](int& calls, int doneAt) {
        return [&calls, doneAt] { return ++calls >= doneAt ? StepResult::Done : StepResult::Again; };
    };
    auto r = Drive(count(a, 3), count(b, 7), 100);
    EXPECT_TRUE(r.Finished());
    EXPECT_EQ(r.rounds, 7);
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 7);

    a = b = 0;
    r = Drive(count(a, 1000), count(b, 1000), 10);
    EXPECT_FALSE(r.Finished());
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(r.rounds, 10);

    a = b = 0;
    r = Drive([] { return StepResult::Failed; }, count(b, 5), 10);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.rounds, 1);
    EXPECT_EQ(b, 0) << "no step after a failure";
}

} // namespace
