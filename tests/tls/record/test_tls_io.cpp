// Socket I/O: the default callbacks over real sockets, the connection's
// input and output buffers over scripted callbacks, and the setters.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "alloc.h"
#include "core/internal.h"
#include "tirncrypt/error.h"
#include "tirncrypt/memory.h"
#include "tirnssl/ssl.h"

using tirn::FlushOutput;
using tirn::ReadBytes;
using tirn::ReserveOutput;
using tirn::ShrinkInputBuffer;
using tirn::ShrinkOutputBuffer;
using tirn::HasOption;
using tirn::Option;
// Stands for "no option" in the tables below. The loops compare it with Closed and TransportReset,
// so it equals neither and a row carrying it demands that the options checked stay clear.
constexpr Option kNone = Option::Count;

namespace {

// A client connection; the library is started by the context and stopped
// again at the end.
class Conn {
public:
    Conn()
    {
        // The connection is made from the context, so a context that fails to start leaves conn_
        // null too instead of passing a null context on.
        ctx_ = TirnSSL_CTX_New(TirnSSL_Tls12ClientMethod());
        conn_ = ctx_ != nullptr ? TirnSSL_NewConnection(ctx_) : nullptr;
    }
    // Frees in the reverse order of creation. The object owns both pointers, so it must not be
    // copied: two destructors would free the same connection and context.
    ~Conn()
    {
        TirnSSL_FreeConnection(conn_);
        TirnSSL_CTX_Free(ctx_);
        TirnSSL_Cleanup();
    }
    // Gives the tests direct access to internal fields such as input, output and the stored
    // callbacks, which they both check and overwrite to set up a state.
    SslConnection* operator->() const { return conn_; }
    SslConnection* get() const { return conn_; }
    SslContext* ctx() const { return ctx_; }

private:
    SslContext* ctx_ = nullptr;
    SslConnection* conn_ = nullptr;
};

// Two connected stream sockets. The tests usually hand fd[0] to a connection and play the peer on
// fd[1] with plain read and write; closing one end early shows the other what a vanished peer
// looks like.
class SocketPair {
public:
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
    ~SocketPair()
    {
        CloseA();
        CloseB();
    }
    // Setting the slot to -1 turns a second call, including the one from the destructor, into a
    // no-op. Closing the same number twice could hit an unrelated descriptor that has since been
    // given that number.
    void CloseA()
    {
        if (fd[0] >= 0)
            close(fd[0]);
        fd[0] = -1;
    }
    void CloseB()
    {
        if (fd[1] >= 0)
            close(fd[1]);
        fd[1] = -1;
    }
    int fd[2] = {-1, -1};
};

// Scripted callbacks: each call takes the next step; a positive step moves
// that many bytes (or fewer when less was asked, unless exact is false),
// anything else is returned as is.
struct Script {
    // Consumed from the front by sends and receives alike. Once it is empty, calls answer
    // would-block, so a script that is too short ends the operation instead of spinning.
    std::deque<int> steps;
    std::vector<int> asked; // size argument of every call
    std::string source;     // bytes handed out by receives
    // Keeps rising across calls and is reduced modulo the source size on each use, so receives
    // deliver one continuous stream. A script with a positive receive step therefore needs a
    // non-empty source.
    size_t sourcePos = 0;
    std::string sink;       // bytes taken by sends
    bool overrun = false;   // report the step even when it exceeds size
};

// The next step's result for a call asking for size bytes.
int NextStep(Script* s, int size)
{
    // Recorded before the queue is looked at, so asked also counts the calls that find no step
    // left.
    s->asked.push_back(size);
    if (s->steps.empty())
        return TIRN_IO_WOULD_BLOCK;
    const int step = s->steps.front();
    s->steps.pop_front();
    if (step <= 0)
        return step;
    // The part of a step beyond size is dropped, not saved for the next call: a step of 20 for 7
    // bytes returns 7. With overrun set, a step of 9 for 7 bytes returns 9, which imitates a
    // callback that claims too much.
    return s->overrun ? step : std::min(step, size);
}

int ScriptedRecv(SslConnection*, char* buf, int size, void* ioCtx)
{
    auto* s = static_cast<Script*>(ioCtx);
    const int n = NextStep(s, size);
    // The copy stops at size even when n is larger, so an overrun step lies in its return value
    // without writing past the buffer. A zero or negative n copies nothing.
    for (int i = 0; i < std::min(n, size); i++)
        buf[i] = s->source[s->sourcePos++ % s->source.size()];
    return n;
}

int ScriptedSend(SslConnection*, char* buf, int size, void* ioCtx)
{
    auto* s = static_cast<Script*>(ioCtx);
    const int n = NextStep(s, size);
    // As in the receive, bytes are taken up to size while the unclamped n is returned, so a claim
    // of 21 for 20 bytes does not read past the output buffer.
    if (n > 0)
        s->sink.append(buf, static_cast<size_t>(std::min(n, size)));
    return n;
}

// Both directions share one Script and thus one queue of steps, so a test that mixes sends and
// receives must list the steps in call order. The connection holds the bare pointer, so the Script
// has to exist for as long as I/O runs.
void UseScript(SslConnection* conn, Script* s)
{
    TirnSSL_SSLSetIORecv(conn, ScriptedRecv);
    TirnSSL_SSLSetIOSend(conn, ScriptedSend);
    TirnSSL_SetIOReadCtx(conn, s);
    TirnSSL_SetIOWriteCtx(conn, s);
}

// Repeats the letters a to w, so index 23 is 'a' again. A period of 23 shares no factor with
// powers of two, so data displaced by such a block size compares unequal.
std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = static_cast<char>('a' + i % 23);
    return s;
}

// Appends bytes to the output buffer the way a record writer does.
void Queue(SslConnection* conn, const std::string& bytes)
{
    // Has to run before the write position is computed, because growing the buffer replaces data
    // and resets index. A failed assertion here returns from this helper only; the calling test
    // continues.
    ASSERT_EQ(ReserveOutput(conn, static_cast<int>(bytes.size())), 0);
    tirn::IoBuffer& out = conn->output;
    memcpy(out.data + out.index + out.length, bytes.data(), bytes.size());
    out.length += static_cast<int32_t>(bytes.size());
}

// For input buffers length is an end position measured from data, not a count from index: with
// index 2 and length 4, two bytes are unread. The index must not exceed length, or the difference
// turns negative and converts to a huge size.
std::string Held(const tirn::IoBuffer& b)
{
    return std::string(reinterpret_cast<const char*>(b.data + b.index), static_cast<size_t>(b.length - b.index));
}

// Output buffers hold length unsent bytes from the index on.
std::string Unsent(const tirn::IoBuffer& b)
{
    return std::string(reinterpret_cast<const char*>(b.data + b.index), static_cast<size_t>(b.length));
}

// Checks that a buffer is back on the five bytes inside the connection. The offset is zero there
// because the alignment shift belongs to heap blocks, see AllocatesWithTheHeaderAligned.
void ExpectStatic(const tirn::IoBuffer& b)
{
    EXPECT_EQ(b.data, b.staticArea);
    EXPECT_EQ(b.size, 5);
    EXPECT_EQ(b.dynamic, 0);
    EXPECT_EQ(b.offset, 0);
}

} // namespace

TEST(EmbedCallbacks, SocketPairMovesBytesAndMapsErrors)
{
    Conn conn;
    ASSERT_NE(conn.get(), nullptr);
    SocketPair sp;
    ASSERT_EQ(TirnSSL_SetFd(conn.get(), sp.fd[0]), 1);
    EXPECT_EQ(TirnSSL_GetIOReadCtx(conn.get()), &conn->readFd);

    char buf[64];
    const char hello[] = "hello, peer";
    // The length 11 leaves out the terminating zero of the array.
    EXPECT_EQ(EmbedSend(conn.get(), const_cast<char*>(hello), 11, TirnSSL_GetIOWriteCtx(conn.get())), 11);
    ASSERT_EQ(read(sp.fd[1], buf, sizeof buf), 11);
    EXPECT_EQ(std::string(buf, 11), "hello, peer");

    ASSERT_EQ(write(sp.fd[1], "abcdef", 6), 6);
    EXPECT_EQ(EmbedReceive(conn.get(), buf, 4, TirnSSL_GetIOReadCtx(conn.get())), 4) << "partial read";
    // Six bytes were written and four taken, so two remain. The callback returns what is there
    // rather than waiting to fill all 64 bytes.
    EXPECT_EQ(EmbedReceive(conn.get(), buf, 64, TirnSSL_GetIOReadCtx(conn.get())), 2);

    // The read flags reach recv: a blocking socket asked not to wait.
    TirnSSL_SetIOReadFlags(conn.get(), MSG_DONTWAIT);
    EXPECT_EQ(EmbedReceive(conn.get(), buf, 64, TirnSSL_GetIOReadCtx(conn.get())), TIRN_IO_WOULD_BLOCK);
    TirnSSL_SetIOReadFlags(conn.get(), 0);

    // The I/O context is a pointer to the descriptor, so passing &bad makes the callback work on
    // descriptor -1 whatever the connection itself has stored.
    int bad = -1;
    EXPECT_EQ(EmbedReceive(conn.get(), buf, 4, &bad), TIRN_IO_FAILED) << "EBADF";
    EXPECT_EQ(EmbedReceive(conn.get(), buf, 4, nullptr), TIRN_IO_FAILED);
    EXPECT_EQ(EmbedSend(nullptr, buf, 4, &bad), TIRN_IO_FAILED);

    sp.CloseB();
    // All six bytes were read above, so the receive meets the end of the stream at once. That is
    // reported as a close, distinct from the general failure code.
    EXPECT_EQ(EmbedReceive(conn.get(), buf, 4, TirnSSL_GetIOReadCtx(conn.get())), TIRN_IO_CLOSED);
}

TEST(EmbedCallbacks, SendToClosedPeerFailsWithoutSignal)
{
    Conn conn;
    SocketPair sp;
    TirnSSL_SetFd(conn.get(), sp.fd[0]);
    sp.CloseB();
    // SIGPIPE at its default action would end this test program.
    struct sigaction old {};
    struct sigaction dfl {};
    // If the test program inherited SIGPIPE as ignored, a send that raises the signal would go
    // unnoticed. Installing the default action makes such a send fatal, and the old action is put
    // back at the end for the tests that follow.
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, &old);
    char data[16] = {};
    EXPECT_EQ(EmbedSend(conn.get(), data, 16, TirnSSL_GetIOWriteCtx(conn.get())), TIRN_IO_FAILED);
    // The same failure through the output buffer: the callback's TIRN_IO_FAILED has to come out of
    // FlushOutput as the library's socket error.
    Queue(conn.get(), Pattern(16));
    EXPECT_EQ(FlushOutput(conn.get()), TIRNSSL_ERR_SOCKET);
    sigaction(SIGPIPE, &old, nullptr);
}

TEST(EmbedCallbacks, NonBlockingAndResetSockets)
{
    Conn conn;
    SocketPair sp;
    TirnSSL_SetFd(conn.get(), sp.fd[0]);
    // The existing flags are read and kept; setting O_NONBLOCK alone would clear the others.
    fcntl(sp.fd[0], F_SETFL, fcntl(sp.fd[0], F_GETFL) | O_NONBLOCK);
    char buf[8];
    EXPECT_EQ(EmbedReceive(conn.get(), buf, 8, TirnSSL_GetIOReadCtx(conn.get())), TIRN_IO_WOULD_BLOCK);

    // Bytes that arrived stay in the buffer across a want-read.
    ASSERT_EQ(write(sp.fd[1], "abc", 3), 3);
    EXPECT_EQ(ReadBytes(conn.get(), 5), TIRNSSL_ERR_WANT_READ);
    EXPECT_EQ(conn->input.length, 3);
    ASSERT_EQ(write(sp.fd[1], "de", 2), 2);
    // The count is the total of unread bytes wanted, not the number still to come. Three are
    // already held, so repeating the request for 5 is met by the two new ones.
    EXPECT_EQ(ReadBytes(conn.get(), 5), 0);
    EXPECT_EQ(Held(conn->input), "abcde");

    // A full socket buffer: the send side would block.
    std::string big(1 << 20, 'x');
    int sent = 0;
    while (true) {
        int n = EmbedSend(conn.get(), big.data(), static_cast<int>(big.size()), TirnSSL_GetIOWriteCtx(conn.get()));
        if (n < 0) {
            EXPECT_EQ(n, TIRN_IO_WOULD_BLOCK);
            break;
        }
        sent += n;
        // Short sends are normal and the loop carries on after them. The cap of 64 MiB makes the
        // test fail rather than run forever should the socket keep accepting data.
        ASSERT_LT(sent, 64 << 20);
    }

    // A TCP peer that aborts: ECONNRESET.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The address was bound with port 0, so the kernel chose a free port. getsockname reads it
    // back into addr, which the connect below needs.
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    listen(listener, 1);
    int client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    int server = accept(listener, nullptr, nullptr);
    // Lingering switched on with a timeout of zero makes close send a reset instead of an orderly
    // end of stream. The client socket is blocking, so its receive waits for that reset and the
    // order of events does not matter.
    linger lg{1, 0};
    setsockopt(server, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    close(server);
    Conn tcp;
    TirnSSL_SetFd(tcp.get(), client);
    EXPECT_EQ(EmbedReceive(tcp.get(), buf, 8, TirnSSL_GetIOReadCtx(tcp.get())), TIRN_IO_RESET);
    close(client);
    close(listener);
}

// Each row runs on a new connection, so neither options nor bytes carry over. In "pieces add up"
// the calls ask for 7, 5 and 4 bytes and receive 2, 1 and 4.
TEST(ReadBytes, ScriptedReceiveTable)
{
    struct Case {
        const char* what;
        std::vector<int> steps;
        bool overrun;
        int want;
        int expect;
        int held;       // bytes in the buffer afterwards
        Option bit;     // option set afterwards (Closed, TransportReset or kNone)
        // Counts the callback calls. It shows that an interruption is retried inside the same
        // ReadBytes, and that a zero result ends the call with the next step still unused.
        size_t calls;
    } cases[] = {
        {"one call", {7}, false, 7, 0, 7, kNone, 1},
        {"pieces add up", {2, 1, 4}, false, 7, 0, 7, kNone, 3},
        {"interrupted is retried at once", {TIRN_IO_INTERRUPTED, TIRN_IO_INTERRUPTED, 7}, false, 7, 0, 7, kNone, 3},
        {"would block keeps what arrived", {3, TIRN_IO_WOULD_BLOCK}, false, 7, TIRNSSL_ERR_WANT_READ, 3, kNone, 2},
        {"want-read code from the callback", {TIRNSSL_ERR_WANT_READ}, false, 7, TIRNSSL_ERR_WANT_READ, 0, kNone, 1},
        {"closed", {2, TIRN_IO_CLOSED}, false, 7, TIRNSSL_ERR_SOCKET, 2, Option::Closed, 2},
        {"zero is a close, not a loop", {0, 5}, false, 7, TIRNSSL_ERR_SOCKET, 0, Option::Closed, 1},
        {"reset", {TIRN_IO_RESET}, false, 7, TIRNSSL_ERR_SOCKET, 0, Option::TransportReset, 1},
        {"general failure", {TIRN_IO_FAILED}, false, 7, TIRNSSL_ERR_SOCKET, 0, kNone, 1},
        {"more than asked", {9}, true, 7, TIRNSSL_ERR_RECV_OVERRUN, 0, kNone, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Conn conn;
        Script s;
        s.steps.assign(c.steps.begin(), c.steps.end());
        s.overrun = c.overrun;
        s.source = Pattern(100);
        UseScript(conn.get(), &s);
        EXPECT_EQ(ReadBytes(conn.get(), c.want), c.expect);
        // After an overrun this is 0 although the callback did write seven bytes: a result larger
        // than the request must not be added to length.
        EXPECT_EQ(conn->input.length - conn->input.index, c.held);
        EXPECT_EQ(Held(conn->input), s.source.substr(0, static_cast<size_t>(c.held)));
        for (Option o : {Option::Closed, Option::TransportReset})
            EXPECT_EQ(HasOption(conn.get(), o), o == c.bit);
        EXPECT_EQ(s.asked.size(), c.calls);
        // Applies where the first two steps both move bytes. With steps 2, 1, 4 and 7 wanted, the
        // second request must be for 7 - 2 = 5.
        if (c.steps.size() > 1 && c.steps[0] > 0 && c.steps[1] > 0) {
            EXPECT_EQ(s.asked[1], c.want - c.steps[0]) << "asks only for what is missing";
        }
    }
}

TEST(ReadBytes, RefusedCallsAndMissingCallback)
{
    Conn conn;
    Script s;
    s.steps = {4};
    s.source = Pattern(10);
    UseScript(conn.get(), &s);
    ASSERT_EQ(ReadBytes(conn.get(), 4), 0);
    // A request that the held bytes already satisfy is an error, not a quick success, so callers
    // have to check what is unread before they call.
    EXPECT_EQ(ReadBytes(conn.get(), 4), TIRNSSL_ERR_BUFFER) << "already there";
    EXPECT_EQ(ReadBytes(conn.get(), 0), TIRNSSL_ERR_BUFFER);
    conn->input.index = 5; // index past the bytes held
    EXPECT_EQ(ReadBytes(conn.get(), 2), TIRNSSL_ERR_BUFFER);
    conn->input.index = 0;

    // Unread bytes move to the front before more arrive.
    conn->input.index = 2;
    // Two of the four bytes count as consumed, so "cd" is left and a request for 5 needs three
    // more. The source goes on at "efg" because the refused calls took nothing from it.
    s.steps = {3};
    ASSERT_EQ(ReadBytes(conn.get(), 5), 0);
    EXPECT_EQ(conn->input.index, 0);
    EXPECT_EQ(Held(conn->input), std::string("cd") + "efg");

    TirnSSL_SSLSetIORecv(conn.get(), nullptr);
    // Marks all five bytes as read, which makes the next request a valid one. The error then comes
    // from the missing callback and not from the buffer check.
    conn->input.index = 5;
    EXPECT_EQ(ReadBytes(conn.get(), 3), TIRNSSL_ERR_SOCKET);
}

// Sending maps results differently from receiving: a zero means want-write with the bytes kept,
// and a close sets TransportReset rather than Closed.
TEST(FlushOutput, ScriptedSendTable)
{
    struct Case {
        const char* what;
        std::vector<int> steps;
        bool overrun;
        int expect;
        int unsent;
        int index;
        Option bit;
    } cases[] = {
        {"all at once", {20}, false, 0, 0, 0,kNone},
        {"interrupted is retried", {TIRN_IO_INTERRUPTED, 20}, false, 0, 0, 0,kNone},
        {"three bytes then would block", {3, TIRN_IO_WOULD_BLOCK}, false, TIRNSSL_ERR_WANT_WRITE, 17, 3,kNone},
        {"zero keeps the bytes", {5, 0}, false, TIRNSSL_ERR_WANT_WRITE, 15, 5,kNone},
        {"closed", {TIRN_IO_CLOSED}, false, TIRNSSL_ERR_SOCKET, 20, 0, Option::TransportReset},
        {"reset", {4, TIRN_IO_RESET}, false, TIRNSSL_ERR_SOCKET, 16, 4, Option::TransportReset},
        {"general failure", {TIRN_IO_FAILED}, false, TIRNSSL_ERR_SOCKET, 20, 0,kNone},
        {"more than given", {21}, true, TIRNSSL_ERR_SEND_OVERRUN, 20, 0,kNone},
    };
    const std::string data = Pattern(20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Conn conn;
        Script s;
        s.steps.assign(c.steps.begin(), c.steps.end());
        s.overrun = c.overrun;
        UseScript(conn.get(), &s);
        Queue(conn.get(), data);
        EXPECT_EQ(FlushOutput(conn.get()), c.expect);
        // What was sent moves from length to index. Of 20 bytes with 3 sent, 17 remain at index 3;
        // in the rows that stop early the two add up to 20. After an overrun nothing counts as
        // sent, so all 20 stay queued.
        EXPECT_EQ(conn->output.length, c.unsent);
        EXPECT_EQ(conn->output.index, c.index);
        EXPECT_EQ(HasOption(conn.get(), Option::TransportReset), c.bit == Option::TransportReset);
        // A complete flush also gives the heap block back, so an idle connection holds no output
        // memory.
        if (c.expect == 0)
            ExpectStatic(conn->output);
        if (c.unsent > 0) {
            EXPECT_EQ(Unsent(conn->output), data.substr(static_cast<size_t>(c.index)));
        }
    }
}

TEST(FlushOutput, ResumesAfterWantWriteAndAppendsBehindUnsentBytes)
{
    Conn conn;
    Script s;
    s.steps = {3, TIRN_IO_WOULD_BLOCK};
    UseScript(conn.get(), &s);
    const std::string first = Pattern(40);
    Queue(conn.get(), first);
    ASSERT_EQ(FlushOutput(conn.get()), TIRNSSL_ERR_WANT_WRITE);
    ASSERT_EQ(conn->output.index, 3);

    // A writer appends after the unsent bytes; a reserve that must grow
    // moves them to the start of the new block.
    const std::string second(100, 'Z');
    // 37 bytes are unsent, and adding 100 makes 137. The three bytes already sent must disappear
    // in the move, or they would go out twice.
    Queue(conn.get(), second);
    EXPECT_EQ(conn->output.index, 0);
    EXPECT_EQ(conn->output.length, 137);

    s.steps = {50, 87};
    ASSERT_EQ(FlushOutput(conn.get()), 0);
    EXPECT_EQ(s.sink, first + second);
    ExpectStatic(conn->output);
    // The whole conversation: 40 offered and 3 taken, 37 refused, then 137 offered and 50 taken,
    // and the last 87. Each call offers everything that is unsent.
    EXPECT_EQ(s.asked, (std::vector<int>{40, 37, 137, 87}));

    TirnSSL_SSLSetIOSend(conn.get(), nullptr);
    // The buffer is empty by now, so the missing callback is reported even when there is nothing
    // to send.
    EXPECT_EQ(FlushOutput(conn.get()), TIRNSSL_ERR_SOCKET);
}

TEST(ReserveOutput, AllocatesWithTheHeaderAligned)
{
    Conn conn;
    tirntest::ReleaseWatch watch;
    EXPECT_EQ(ReserveOutput(conn.get(), 0), 0);
    EXPECT_EQ(ReserveOutput(conn.get(), 5), 0) << "fits the static area";
    EXPECT_TRUE(watch.Sizes().empty());
    EXPECT_EQ(ReserveOutput(conn.get(), -1), TC_ERR_BAD_ARG);

    ASSERT_EQ(ReserveOutput(conn.get(), 100), 0);
    ASSERT_EQ(watch.Sizes().size(), 1u);
    // The 100 bytes asked for plus 8 spare. Starting data 3 bytes into the block puts the byte
    // after a 5-byte header at block + 8, which is 8-aligned. size leaves the spare bytes out, and
    // data - offset is the address the allocator returned.
    EXPECT_EQ(watch.Sizes()[0], 108u);
    tirn::IoBuffer& out = conn->output;
    EXPECT_EQ(out.data, static_cast<uint8_t*>(watch.Blocks()[0]) + 3);
    EXPECT_EQ(out.offset, 3);
    EXPECT_EQ(out.size, 100);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(out.data + 5) % 8, 0u) << "the byte after the header";
    tirn::ShrinkOutputBuffer(conn.get());
    EXPECT_EQ(watch.Live(), 0);
}

TEST(InputBuffer, GrowsToAFullRecordAndShrinksBack)
{
    // Lives outside the inner block, so the connection has released everything before the last
    // count is compared with zero.
    tirntest::CountingAllocator alloc;
    {
        Conn conn;
        Script s;
        s.source = Pattern(40000);
        UseScript(conn.get(), &s);
        const long before = alloc.Live();

        // Header, then a body of the largest protected record.
        const int body = 16384 + 2048;
        s.steps = {5};
        ASSERT_EQ(ReadBytes(conn.get(), 5), 0);
        ExpectStatic(conn->input);
        conn->input.index = 5;
        // The steps are 8000, 8000 and 2432, together 18432. The buffer must be grown once for the
        // full size: the count below allows a single extra live block.
        s.steps = {8000, 8000, body - 16000};
        ASSERT_EQ(ReadBytes(conn.get(), body), 0);
        EXPECT_EQ(conn->input.dynamic, 1);
        EXPECT_GE(conn->input.size, body);
        EXPECT_EQ(Held(conn->input), s.source.substr(5, static_cast<size_t>(body)));
        EXPECT_EQ(alloc.Live(), before + 1);

        // More than five unread bytes keep the block; at most five move back.
        conn->input.index = body - 6;
        // Index body - 6 leaves six unread bytes, one more than the static area holds, so the
        // unforced call has to leave the heap block alone. With body - 4 the four remaining bytes
        // are copied back.
        ShrinkInputBuffer(conn.get(), 0);
        EXPECT_EQ(conn->input.dynamic, 1);
        conn->input.index = body - 4;
        ShrinkInputBuffer(conn.get(), 0);
        ExpectStatic(conn->input);
        EXPECT_EQ(Held(conn->input), s.source.substr(5 + body - 4, 4));
        EXPECT_EQ(alloc.Live(), before);

        // A forced shrink drops what is unread instead of keeping stale bytes.
        s.steps = {200};
        // Four bytes are still held, so 96 are asked for and the step of 200 is cut to that. The
        // 100 bytes exceed the static area and bring back a heap block for the forced shrink.
        ASSERT_EQ(ReadBytes(conn.get(), 100), 0);
        ASSERT_EQ(conn->input.dynamic, 1);
        ShrinkInputBuffer(conn.get(), 1);
        ExpectStatic(conn->input);
        EXPECT_EQ(conn->input.length, 0);
        EXPECT_EQ(conn->input.index, 0);
        EXPECT_EQ(alloc.Live(), before);
    }
    EXPECT_EQ(alloc.Live(), 0);
}

TEST(OutputBuffer, ShrinkKeepsUnsentBytes)
{
    Conn conn;
    Script s;
    UseScript(conn.get(), &s);
    Queue(conn.get(), Pattern(30));
    // Of 30 bytes 26 go out, and the four left fit the static area even though the flush stopped
    // early. Queueing 30 more makes 34, which must stay on the heap.
    s.steps = {26, TIRN_IO_WOULD_BLOCK};
    ASSERT_EQ(FlushOutput(conn.get()), TIRNSSL_ERR_WANT_WRITE);
    ShrinkOutputBuffer(conn.get());
    ExpectStatic(conn->output);
    EXPECT_EQ(Unsent(conn->output), Pattern(30).substr(26));

    Queue(conn.get(), Pattern(30));
    ShrinkOutputBuffer(conn.get());
    EXPECT_EQ(conn->output.dynamic, 1) << "34 unsent bytes do not fit";
    EXPECT_EQ(conn->output.length, 34);
}

TEST(SocketIo, RecordsOverASocketPair)
{
    Conn a;
    Conn b;
    SocketPair sp;
    TirnSSL_SetFd(a.get(), sp.fd[0]);
    TirnSSL_SetFd(b.get(), sp.fd[1]);
    const std::string record = Pattern(16384 + 5);
    Queue(a.get(), record);
    // Both ends run in this one thread, so the whole record has to fit in the kernel's socket
    // buffers. A larger blocking send would wait for a reader that gets its turn only afterwards.
    ASSERT_EQ(FlushOutput(a.get()), 0);
    ExpectStatic(a->output);

    ASSERT_EQ(ReadBytes(b.get(), 5), 0);
    b->input.index = 5;
    ASSERT_EQ(ReadBytes(b.get(), 16384), 0);
    EXPECT_EQ(Held(b->input), record.substr(5));

    sp.CloseA();
    // Everything counts as consumed, so the shrink may drop the block. The next read then starts
    // on an empty buffer and meets the peer's close.
    b->input.index = b->input.length;
    ShrinkInputBuffer(b.get(), 0);
    EXPECT_EQ(ReadBytes(b.get(), 5), TIRNSSL_ERR_SOCKET);
    EXPECT_TRUE(HasOption(b.get(), Option::Closed));
}

TEST(SocketIo, SettersAndGettersIgnoreNull)
{
    Conn conn;
    int token = 0;
    TirnSSL_SetIOReadCtx(conn.get(), &token);
    // Two different addresses show that the read and write contexts are stored separately. The one
    // past token is only compared, not dereferenced.
    TirnSSL_SetIOWriteCtx(conn.get(), &token + 1);
    EXPECT_EQ(TirnSSL_GetIOReadCtx(conn.get()), &token);
    EXPECT_EQ(TirnSSL_GetIOWriteCtx(conn.get()), &token + 1);
    TirnSSL_SetIOReadFlags(conn.get(), 7);
    TirnSSL_SetIOWriteFlags(conn.get(), 9);
    EXPECT_EQ(conn->readFlags, 7);
    EXPECT_EQ(conn->writeFlags, 9);
    EXPECT_EQ(conn->recvCallback, EmbedReceive);
    EXPECT_EQ(conn->sendCallback, EmbedSend);

    // Context callbacks reach connections made afterwards only.
    TirnSSL_CTX_SetIORecv(conn.ctx(), ScriptedRecv);
    TirnSSL_CTX_SetIOSend(conn.ctx(), ScriptedSend);
    EXPECT_EQ(conn->recvCallback, EmbedReceive);
    // Picks up the context's callbacks when it is created, while the older connection keeps its
    // own. Conn does not own this one, so it is freed by hand while its context still exists.
    SslConnection* later = TirnSSL_NewConnection(conn.ctx());
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(later->recvCallback, ScriptedRecv);
    EXPECT_EQ(later->sendCallback, ScriptedSend);
    TirnSSL_FreeConnection(later);

    // The setters' results are not looked at; what counts is that each call returns on a null
    // object. The getters answer null.
    TirnSSL_CTX_SetIORecv(nullptr, ScriptedRecv);
    TirnSSL_CTX_SetIOSend(nullptr, ScriptedSend);
    TirnSSL_SSLSetIORecv(nullptr, ScriptedRecv);
    TirnSSL_SSLSetIOSend(nullptr, ScriptedSend);
    TirnSSL_SetIOReadCtx(nullptr, &token);
    TirnSSL_SetIOWriteCtx(nullptr, &token);
    TirnSSL_SetIOReadFlags(nullptr, 1);
    TirnSSL_SetIOWriteFlags(nullptr, 1);
    EXPECT_EQ(TirnSSL_GetIOReadCtx(nullptr), nullptr);
    EXPECT_EQ(TirnSSL_GetIOWriteCtx(nullptr), nullptr);
}

TEST(SocketIo, CurrentSecondsFollowsTheClock)
{
    const uint32_t before = static_cast<uint32_t>(time(nullptr));
    const uint32_t now = tirn::CurrentSeconds();
    // The clock was read first, so the result cannot lie before it. The two seconds of slack cover
    // a second boundary or a slow run between the calls.
    EXPECT_GE(now, before);
    EXPECT_LE(now, before + 2);
}
