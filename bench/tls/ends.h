// Both ends of a connection in one process, ours over two byte queues
// through the I/O callbacks and libssl's as two SSL objects over a BIO
// pair, set up from one table row so both sides do the same handshake:
// same certificates, group, suite and version, the client verifying the
// server (and the server the client where the row asks), no tickets.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <vector>

#include "tirnssl/ssl.h"

namespace tlsbench {

enum Side { kClient = 0, kServer = 1 };

struct Case {
    const char* name;
    int version;            // 12 or 13
    const char* suite;      // ours; the TLS 1.2 names are libssl's too
    const char* osslSuite;  // libssl's name of the same suite
    int group;              // TLS id of the key-exchange group
    const char* osslGroup;  // libssl's name of it
    const char* cert;       // server certificate and key, under certs/
    const char* key;
    const char* clientCert; // null: no client authentication
    const char* clientKey;
};

// CPU seconds of the calling thread.
double CpuNow();

// CPU seconds each side spent in its own calls.
struct SideTimes {
    double side[2] = {0, 0};
};

// Heap attribution: the side whose calls run now, -1 for none (heap.cpp).
void EnterSide(int side);

// Our library's calls as the ends use them.
struct Ours {
    using Ctx = SslContext;
    using Conn = SslConnection;
    using Session = SslSession;
    struct Queue {
        std::vector<uint8_t> bytes;
        size_t head = 0;
    };
    struct Transport {
        Queue toSide[2];
    };
    static bool Contexts(const Case& c, Ctx* ctx[2]);
    static void FreeContexts(Ctx* ctx[2]);
    static Conn* New(Ctx* ctx);
    static bool Join(const Case& c, Conn* conn[2], Transport& t);
    static void Free(Conn* conn, Transport& t, int side);
    static int Handshake(Conn* conn, int side);
    static int Write(Conn* conn, const uint8_t* data, int n);
    static int Read(Conn* conn, uint8_t* into, int n);
    static bool Retry(Conn* conn, int ret);
    static void Explain(const Case& c, Conn* conn, int side);
    static bool Reused(Conn* conn);
    static Session* Keep(Conn* conn, Session* old);
    static void Forget(Session*) {}
    static bool Offer(Conn* conn, Session* s);
};

// libssl's.
struct Ossl {
    using Ctx = SSL_CTX;
    using Conn = SSL;
    using Session = SSL_SESSION;
    struct Transport {};
    static bool Contexts(const Case& c, Ctx* ctx[2]);
    static void FreeContexts(Ctx* ctx[2]);
    static Conn* New(Ctx* ctx);
    static bool Join(const Case& c, Conn* conn[2], Transport& t);
    static void Free(Conn* conn, Transport& t, int side);
    static int Handshake(Conn* conn, int side);
    static int Write(Conn* conn, const uint8_t* data, int n);
    static int Read(Conn* conn, uint8_t* into, int n);
    static bool Retry(Conn* conn, int ret);
    static void Explain(const Case& c, Conn* conn, int side);
    static bool Reused(Conn* conn);
    static Session* Keep(Conn* conn, Session* old);
    static void Forget(Session* s);
    static bool Offer(Conn* conn, Session* s);
};

template <typename Lib>
class Ends {
public:
    explicit Ends(const Case& c) : case_(c) { ok_ = Lib::Contexts(c, ctx_); }
    ~Ends()
    {
        Close();
        Lib::Forget(session_);
        Lib::FreeContexts(ctx_);
    }
    Ends(const Ends&) = delete;
    Ends& operator=(const Ends&) = delete;
    bool Ok() const { return ok_; }

    // New connections and a whole handshake on them (the client offering
    // the session kept by KeepSession when resume is set); they stay until
    // Close. Each side's CPU time is added to *t when given.
    bool Connect(SideTimes* t, bool resume = false);
    void Close(SideTimes* t = nullptr);
    bool Resumed() const { return Lib::Reused(conn_[kClient]) && Lib::Reused(conn_[kServer]); }
    void KeepSession() { session_ = Lib::Keep(conn_[kClient], session_); }
    // n bytes written by one side and read whole by the other.
    bool Move(Side from, const uint8_t* data, uint8_t* into, int n);

private:
    // Flights of the longest handshake take a handful of rounds.
    static constexpr int kMaxRounds = 64;

    const Case& case_;
    typename Lib::Ctx* ctx_[2] = {nullptr, nullptr};
    typename Lib::Conn* conn_[2] = {nullptr, nullptr};
    typename Lib::Session* session_ = nullptr;
    typename Lib::Transport transport_;
    bool ok_ = false;
};

using OurEnds = Ends<Ours>;
using OsslEnds = Ends<Ossl>;

} // namespace tlsbench
