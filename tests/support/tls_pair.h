// An in-memory client and server: two connections made from their own
// contexts through the public calls and joined by two byte queues through
// their I/O callbacks, so that every path over the wire runs in a unit test
// without sockets. Faults are injected per side: would-block every Nth
// call, short reads and sends (one byte at a time), a hook that changes,
// drops or inserts bytes in flight, and a close of one direction. Every
// byte a side sends is logged in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include "tirnssl/ssl.h"

namespace tirntest {

enum class Side { Client, Server };

inline Side Peer(Side s)
{
    return s == Side::Client ? Side::Server : Side::Client;
}

// Faults of one side's callbacks; 0 switches each off. Blocking hits calls
// 1, 1 + N, 1 + 2N, ... (N = 1: every call blocks).
struct PairFaults {
    int recvBlockEvery = 0; // every Nth receive call gives TIRN_IO_WOULD_BLOCK
    int sendBlockEvery = 0; // every Nth send call gives TIRN_IO_WOULD_BLOCK
    int maxRecv = 0;        // at most this many bytes per receive (1: one-byte reads)
    int maxSend = 0;        // at most this many bytes taken per send
};

// Sees each piece a side's send call accepted, with the offset of its first
// byte in that side's log, and may change, drop or insert bytes; what it
// leaves is what the peer receives. The log keeps the bytes as sent.
using InFlightHook = std::function<void(Side from, size_t offset, std::vector<uint8_t>& bytes)>;

// Readies a side's context before its connection is made (credentials,
// settings); false stops the pair.
using ContextSetup = std::function<bool(Side side, SslContext* ctx)>;

// Gives the server's context a stand-in certificate and key (nothing that
// runs without a handshake reads them) the way the credential loader stores
// them; a ContextSetup for pairs whose tests key the records by hand.
bool StandInCredentials(Side side, SslContext* ctx);

class TlsPair {
public:
    // The pair takes both methods (the contexts own them). A server
    // connection needs its context's credentials: setup supplies them.
    TlsPair(SslMethod* clientMethod, SslMethod* serverMethod, const ContextSetup& setup);
    // TLS 1.2 on both sides.
    explicit TlsPair(const ContextSetup& setup);
    ~TlsPair();
    TlsPair(const TlsPair&) = delete;
    TlsPair& operator=(const TlsPair&) = delete;

    // Both contexts and connections exist and are wired.
    bool Ok() const;
    // New connections from the same contexts in place of the old ones, with
    // empty queues and logs (a second connection, as for resumption); the
    // faults stay. False when a connection cannot be made.
    bool Reconnect();

    SslConnection* Conn(Side s) const { return end(s).conn; }
    SslContext* Ctx(Side s) const { return end(s).ctx; }
    SslConnection* Client() const { return Conn(Side::Client); }
    SslConnection* Server() const { return Conn(Side::Server); }

    PairFaults& Faults(Side s) { return end(s).faults; }
    void SetHook(InFlightHook hook) { hook_ = std::move(hook); }

    // Every byte the side's send callback accepted, in order.
    const std::vector<uint8_t>& Log(Side from) const { return end(from).log; }
    // Bytes waiting for the side to receive.
    size_t Pending(Side to) const { return end(to).inbox.size(); }
    // The side sends no more: once its peer has read what is queued, the
    // peer's receive callback gives TIRN_IO_CLOSED.
    void Close(Side from) { end(Peer(from)).peerClosed = true; }

    // Calls of each callback, and how many of them the faults turned into
    // would-block.
    int RecvCalls(Side s) const { return end(s).recvCalls; }
    int SendCalls(Side s) const { return end(s).sendCalls; }
    int InjectedBlocks(Side s) const { return end(s).injectedBlocks; }

private:
    struct End {
        TlsPair* pair = nullptr;
        Side side = Side::Client;
        SslContext* ctx = nullptr;
        SslConnection* conn = nullptr;
        PairFaults faults;
        std::deque<uint8_t> inbox;
        std::vector<uint8_t> log;
        bool peerClosed = false;
        int recvCalls = 0;
        int sendCalls = 0;
        int injectedBlocks = 0;
    };

    static int Recv(SslConnection* conn, char* buf, int size, void* ioCtx);
    static int Send(SslConnection* conn, char* buf, int size, void* ioCtx);
    void Open(End& e, Side side, SslMethod* method, const ContextSetup& setup);
    void Connect(End& e);
    End& end(Side s) { return s == Side::Client ? client_ : server_; }
    const End& end(Side s) const { return s == Side::Client ? client_ : server_; }

    End client_, server_;
    InFlightHook hook_;
    bool started_ = false;
};

// One step of one side: go on, finished, or failed.
enum class StepResult { Again, Done, Failed };

struct DriveResult {
    bool clientDone = false;
    bool serverDone = false;
    bool failed = false; // a step failed
    int rounds = 0;      // rounds run (a round: each unfinished side steps once)
    bool Finished() const { return clientDone && serverDone; }
};

// Alternates the two steps, client first, until both are done, one fails,
// or maxRounds rounds have run. A finished side is not stepped again.
DriveResult Drive(const std::function<StepResult()>& clientStep, const std::function<StepResult()>& serverStep,
                  int maxRounds = 1000);

} // namespace tirntest
