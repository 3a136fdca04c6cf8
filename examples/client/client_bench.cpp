// The client's benchmarks: timed handshakes (-b) and timed throughput
// against an echoing server (-B).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client.h"
#include "example_common.h"
#include "tirncrypt/memory.h"
#include "tirncrypt/random.h"
#include "tirnssl/data.h"
#include "tirnssl/handshake.h"
#include "tirnssl/info.h"
#include "tirnssl/session.h"

namespace {

// Measures handshake time over many short connections, or transfer speed over a single one whose
// peer echoes what it is sent. Both benchmarks build a connection, attach a TCP socket and the
// host check to it, and then connect; key shares are also set before the handshake. The handshake
// benchmark can make a second pass that resumes the session saved by the first. The throughput
// benchmark sends one block, reads it back and compares it before sending the next. Both take
// ownership of the context and free it when they finish normally.
constexpr char kRequest[] = "GET /index.html HTTP/1.0\r\n\r\n";
constexpr int kReplySize = 256;

struct BenchLabels {
    const char* connect;
    const char* resume;
    const char* unit;
};
// Language() is the index, so the rows must stay in the order of the language numbers.
constexpr BenchLabels kBenchLabels[2] = {
    {"TirnSSL_connect avg took:", "TirnSSL_resume  avg took:", "milliseconds\n"},
    {"TirnSSL_connect 平均時間:", "TirnSSL_resume  平均時間:", "ミリ秒\n"},
};

SslConnection* NewConnection(SslContext* ctx)
{
    SslConnection* conn = TirnSSL_NewConnection(ctx);
    if (conn == nullptr)
        FatalError("unable to get SSL object");
    return conn;
}

// The TCP connection of one benchmark connection, ready for its handshake.
void Attach(SslConnection* conn, const ClientSettings& s, int* fd)
{
    TcpConnect(fd, s.host, s.port);
    if (TirnSSL_SetFd(conn, *fd) != 1)
        FatalError("error in setting fd");
    // The name has to be in place before the handshake, which is when the server's certificate is
    // checked.
    SetHostCheck(conn, s);
}

void CloseConnection(SslConnection* conn, int fd)
{
    TirnSSL_FreeConnection(conn);
    close(fd);
}

double MegabytesPerSecond(size_t bytes, double seconds)
{
    return seconds > 0 ? static_cast<double>(bytes) / seconds / 1024 / 1024 : 0.0;
}

// Random bytes for the send buffer, in the generator's largest requests.
void FillRandom(uint8_t* out, size_t size)
{
    RngState rng;
    if (tc_InitRng(&rng) != 0)
        FatalError("tc_InitRng failed");
    for (size_t done = 0; done < size;) {
        const size_t n = std::min<size_t>(size - done, TC_RNG_MAX_REQUEST);
        if (tc_RNG_GenerateBlock(&rng, out + done, static_cast<uint32_t>(n)) != 0)
            FatalError("tc_RNG_GenerateBlock failed");
        done += n;
    }
    tc_FreeRng(&rng);
}

// Reads exactly size bytes of echo; stops early when nothing more comes
// within two seconds. *waited is set when a read had to wait.
void ReadEcho(SslConnection* conn, int fd, uint8_t* buffer, size_t size, bool* waited)
{
    size_t got = 0;
    while (got < size) {
        const int ret = TirnSSL_read(conn, buffer + got, static_cast<int>(size - got));
        if (ret > 0) {
            got += static_cast<size_t>(ret);
            continue;
        }
        const int error = TirnSSL_GetError(conn, 0);
        if (error != TIRNSSL_CLASS_WANT_READ) {
            printf("SSL_read bench error %d\n", error);
            FatalError("SSL_read failed");
        }
        *waited = true;
        // Bytes the library has already decrypted do not make the socket readable, so they are
        // asked for before waiting. An early return leaves the rest of the buffer as the caller
        // cleared it.
        if (TirnSSL_pending(conn) == 0 && WaitForSocket(fd, false, 2000) != SocketWait::Ready)
            return;
    }
}

} // namespace

void ClientConnectionBenchmark(SslContext* ctx, const ClientSettings& s)
{
    const BenchLabels& labels = kBenchLabels[Language()];
    const int count = s.benchConnections;
    // The first tenth warms up and is not timed.
    const int skip = static_cast<int>(count * 0.1);
    SslSession* session = nullptr;
    for (int pass = 0; pass < (s.resume ? 2 : 1); ++pass) {
        const bool resuming = pass == 1;
        double start = CurrentSeconds();
        for (int i = 0; i < count; ++i) {
            // Restarting the clock drops the warm-up from the average: with a count of 20, skip is
            // 2 and the time is divided by 18. Counts below 10 skip nothing.
            if (i == skip)
                start = CurrentSeconds();
            SslConnection* conn = NewConnection(ctx);
            if (resuming) {
                TirnSSL_SetSession(conn, session);
            } else if (s.Tls13()) {
                // Without a share the server has to ask for one, which adds a round trip to the
                // measured handshake.
                if (s.noKeyShares)
                    TirnSSL_NoKeyShares(conn);
                else
                    SetClientKeyShares(conn, s.shareMode, true);
            }
            int fd = -1;
            Attach(conn, s, &fd);
            if (BlockingConnect(conn) != 1)
                FatalError("SSL_connect failed");
            // A TLS 1.3 server sends its session ticket after the handshake, so a request and a
            // reply give the connection a chance to read it before the session is taken.
            if (!resuming && s.resume && s.Tls13()) {
                char reply[kReplySize];
                if (TirnSSL_write(conn, kRequest, static_cast<int>(sizeof kRequest - 1)) <= 0)
                    FatalError("SSL_write failed");
                if (TirnSSL_read(conn, reply, kReplySize - 1) <= 0)
                    FatalError("SSL_read failed");
            }
            TirnSSL_shutdown(conn);
            // Taken while the connection still exists. Each one replaces the last, so the resuming
            // pass starts from the final full handshake's session.
            if (s.resume)
                session = TirnSSL_GetSession(conn);
            CloseConnection(conn, fd);
        }
        const double average = (CurrentSeconds() - start) * 1000 / (count - skip);
        printf("%s %8.3f %s\n", resuming ? labels.resume : labels.connect, average, labels.unit);
    }
    TirnSSL_CTX_Free(ctx);
    exit(0);
}

int ClientThroughputBenchmark(SslContext* ctx, const ClientSettings& s)
{
    const double start = CurrentSeconds();
    SslConnection* conn = NewConnection(ctx);
    int fd = -1;
    Attach(conn, s, &fd);
    if (s.Tls13())
        SetClientKeyShares(conn, s.shareMode, true);
    if (BlockingConnect(conn) != 1)
        FatalError("TirnSSL_connect failed");
    const double connected = CurrentSeconds();

    const size_t block = static_cast<size_t>(s.block);
    uint8_t* tx = static_cast<uint8_t*>(TirnSSL_Malloc(block));
    uint8_t* rx = static_cast<uint8_t*>(TirnSSL_Malloc(block));
    if (tx == nullptr || rx == nullptr)
        FatalError("Client buffer malloc failed");
    FillRandom(tx, block);

    int lastClass = 0;
    double txTotal = 0;
    double rxTotal = 0;
    for (size_t sent = 0; sent < s.benchBytes;) {
        // The last block may be short: 40000 bytes in blocks of 16384 go out as 16384, 16384 and
        // 7232.
        const size_t n = std::min(block, s.benchBytes - sent);
        double t = CurrentSeconds();
        if (WriteRetrying(conn, tx, static_cast<int>(n)) != static_cast<int>(n)) {
            lastClass = TirnSSL_GetError(conn, 0);
            printf("SSL_write bench error %d!\n", lastClass);
            if (!s.exitWithRet)
                FatalError("SSL_write failed");
        }
        txTotal += CurrentSeconds() - t;

        // A fresh buffer each time, so an echo that never comes cannot
        // pass for the bytes of the last one.
        memset(rx, 0, n);
        // This wait falls between the two timings, so the peer's delay before its first bytes
        // counts as neither TX nor RX. Waits inside ReadEcho do count as RX.
        if (TirnSSL_pending(conn) > 0 || WaitForSocket(fd, false, 2000) == SocketWait::Ready) {
            t = CurrentSeconds();
            bool waited = false;
            ReadEcho(conn, fd, rx, n, &waited);
            if (waited)
                lastClass = TIRNSSL_CLASS_WANT_READ;
            rxTotal += CurrentSeconds() - t;
        }
        if (memcmp(tx, rx, n) != 0) {
            TirnSSL_Free(tx);
            TirnSSL_Free(rx);
            FatalError("Compare TX and RX buffers failed");
        }
        sent += n;
    }

    TirnSSL_Free(tx);
    TirnSSL_Free(rx);
    TirnSSL_shutdown(conn);
    CloseConnection(conn, fd);
    // The report is skipped and the caller gets the last class recorded, or 0 when no write failed
    // and no read had to wait.
    if (s.exitWithRet) {
        TirnSSL_CTX_Free(ctx);
        return lastClass;
    }
    printf("TirnSSL Client Benchmark %zu bytes\n"
           "\tConnect %8.3f ms\n"
           "\tTX      %8.3f ms (%8.3f MBps)\n"
           "\tRX      %8.3f ms (%8.3f MBps)\n",
           s.benchBytes, (connected - start) * 1000, txTotal * 1000, MegabytesPerSecond(s.benchBytes, txTotal),
           rxTotal * 1000, MegabytesPerSecond(s.benchBytes, rxTotal));
    TirnSSL_CTX_Free(ctx);
    exit(0);
}
