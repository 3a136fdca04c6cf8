/*
 * Joins two connections through memory: what one side's send callback takes is logged, passed
 * through the hook and appended to the peer's inbox, where the peer's receive callback finds it.
 * Both callbacks reach their End through the I/O context pointer, so an End must keep its address
 * while its connection lives. A failed opening leaves a null connection, which Ok reports. Drive
 * knows nothing of the pair and just alternates two step functions.
 */
#include "tls_pair.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <tuple>

#include "core/internal.h"
#include "codec/der_buffer.h"

namespace tirntest {

bool StandInCredentials(Side side, SslContext* ctx)
{
    if (side == Side::Client)
        return true;
    // The first element spells out std::tuple, which fixes the list's type; the second can then be
    // plain braces.
    for (auto [slot, type, n] : {std::tuple{&ctx->certificate, TC_DER_CERT, 64}, {&ctx->privateKey, TC_DER_PRIVATE_KEY, 32}}) {
        if (tirn::AllocDerBuffer(slot, n, type, nullptr) != 0)
            return false;
        memset((*slot)->data, 0x30, static_cast<size_t>(n));
    }
    ctx->keyDesc = 1;
    ctx->keySize = 256;
    return true;
}

// Opening goes on even when the library did not start, so both methods still reach a context; Ok
// then reports the failure.
TlsPair::TlsPair(SslMethod* clientMethod, SslMethod* serverMethod, const ContextSetup& setup)
{
    started_ = TirnSSL_Init() == 1;
    Open(client_, Side::Client, clientMethod, setup);
    Open(server_, Side::Server, serverMethod, setup);
}

TlsPair::TlsPair(const ContextSetup& setup)
    : TlsPair(TirnSSL_Tls12ClientMethod(), TirnSSL_Tls12ServerMethod(), setup)
{
}

TlsPair::~TlsPair()
{
    for (End* e : {&client_, &server_}) {
        TirnSSL_FreeConnection(e->conn);
        TirnSSL_CTX_Free(e->ctx);
    }
    if (started_)
        TirnSSL_Cleanup();
}

bool TlsPair::Ok() const
{
    return started_ && client_.conn != nullptr && server_.conn != nullptr;
}

void TlsPair::Open(End& e, Side side, SslMethod* method, const ContextSetup& setup)
{
    e.pair = this;
    e.side = side;
    e.ctx = TirnSSL_CTX_New(method);
    if (e.ctx == nullptr || (setup && !setup(side, e.ctx)))
        return;
    Connect(e);
}

void TlsPair::Connect(End& e)
{
    e.conn = TirnSSL_NewConnection(e.ctx);
    if (e.conn == nullptr)
        return;
    TirnSSL_SSLSetIORecv(e.conn, Recv);
    TirnSSL_SSLSetIOSend(e.conn, Send);
    TirnSSL_SetIOReadCtx(e.conn, &e);
    TirnSSL_SetIOWriteCtx(e.conn, &e);
}

// Call counters and faults carry over, so the blocking rhythm continues: with N = 3 and four calls
// made, the next block is call 7. Hook offsets restart at 0 because they come from the cleared
// log.
bool TlsPair::Reconnect()
{
    for (End* e : {&client_, &server_}) {
        TirnSSL_FreeConnection(e->conn);
        e->conn = nullptr;
        e->inbox.clear();
        e->log.clear();
        e->peerClosed = false;
        if (e->ctx != nullptr)
            Connect(*e);
    }
    return Ok();
}

namespace {

// Counts a call; true when it is one of calls 1, 1 + n, 1 + 2n, ..., which
// would block (the first call already meets the fault).
bool Blocks(int& calls, int n, int& injected)
{
    calls++;
    // Testing n first keeps a switched-off fault (0) away from the modulo.
    const bool blocks = n > 0 && (calls - 1) % n == 0;
    injected += blocks ? 1 : 0;
    return blocks;
}

int Limit(int size, int max)
{
    return max > 0 ? std::min(size, max) : size;
}

} // namespace

int TlsPair::Recv(SslConnection*, char* buf, int size, void* ioCtx)
{
    End& e = *static_cast<End*>(ioCtx);
    if (Blocks(e.recvCalls, e.faults.recvBlockEvery, e.injectedBlocks))
        return TIRN_IO_WOULD_BLOCK;
    // Queued bytes are handed out before a close shows. This natural would-block is not counted in
    // injectedBlocks.
    if (e.inbox.empty())
        return e.peerClosed ? TIRN_IO_CLOSED : TIRN_IO_WOULD_BLOCK;
    if (size <= 0)
        return TIRN_IO_FAILED;
    const int n = Limit(std::min(size, static_cast<int>(e.inbox.size())), e.faults.maxRecv);
    std::copy_n(e.inbox.begin(), n, buf);
    e.inbox.erase(e.inbox.begin(), e.inbox.begin() + n);
    return n;
}

int TlsPair::Send(SslConnection*, char* buf, int size, void* ioCtx)
{
    End& e = *static_cast<End*>(ioCtx);
    if (Blocks(e.sendCalls, e.faults.sendBlockEvery, e.injectedBlocks))
        return TIRN_IO_WOULD_BLOCK;
    if (size < 0)
        return TIRN_IO_FAILED;
    const int n = Limit(size, e.faults.maxSend);
    const auto* bytes = reinterpret_cast<const uint8_t*>(buf);
    const size_t offset = e.log.size();
    e.log.insert(e.log.end(), bytes, bytes + n);
    // The hook edits a copy, so the log and the returned count stay as sent even when it drops
    // everything. Eight bytes with maxSend 1 reach it as eight pieces at offsets 0 to 7.
    std::vector<uint8_t> piece(bytes, bytes + n);
    if (e.pair->hook_)
        e.pair->hook_(e.side, offset, piece);
    std::deque<uint8_t>& inbox = e.pair->end(Peer(e.side)).inbox;
    inbox.insert(inbox.end(), piece.begin(), piece.end());
    return n;
}

DriveResult Drive(const std::function<StepResult()>& clientStep, const std::function<StepResult()>& serverStep,
                  int maxRounds)
{
    DriveResult r;
    // Checking r.failed here also stops the server's step in the round where the client failed.
    auto step = [&r](const std::function<StepResult()>& f, bool& done) {
        if (done || r.failed)
            return;
        const StepResult s = f();
        done = s == StepResult::Done;
        r.failed = s == StepResult::Failed;
    };
    while (!r.Finished() && !r.failed && r.rounds < maxRounds) {
        r.rounds++;
        step(clientStep, r.clientDone);
        step(serverStep, r.serverDone);
    }
    return r;
}

} // namespace tirntest
