/*
 * Runs both ends of a TLS connection on one thread by calling the client and the server in turn,
 * with Ours and Ossl giving the two libraries the same set of static calls for the Ends template.
 * Contexts are built once per Ends, while Connect makes a fresh pair of connections, joins them
 * and drives the handshake; Move then carries data and Close frees the pair. Library calls on a
 * single connection that can allocate or take time go through Timed, which charges CPU time and
 * heap use to the side making them.
 */
#include "ends.h"

#include <openssl/err.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "tirnssl/ca_manager.h"
#include "tirnssl/credentials.h"
#include "tirnssl/data.h"
#include "tirnssl/error.h"
#include "tirnssl/handshake.h"
#include "tirnssl/info.h"
#include "tirnssl/keys.h"
#include "tirnssl/session.h"

namespace tlsbench {
namespace {

// The two parts are joined without a separator, so the macro has to end in one. Callers pass
// c_str() of the temporary straight to the library, which works because the string lives until the
// whole condition has been evaluated.
std::string Cert(const char* name)
{
    return std::string(TIRN_BENCH_CERTS) + name;
}

// Adds the CPU time of one call of a side to *t and tells the heap counter
// whose call it is.
template <typename F>
auto Timed(SideTimes* t, int side, F call)
{
    // The side is entered even when t is null, because heap attribution is wanted for calls whose
    // time is not.
    EnterSide(side);
    const double start = t != nullptr ? CpuNow() : 0;
    auto ret = call();
    if (t != nullptr)
        t->side[side] += CpuNow() - start;
    EnterSide(-1);
    return ret;
}

int OurRecv(SslConnection*, char* buf, int size, void* ctx)
{
    auto* q = static_cast<Ours::Queue*>(ctx);
    const size_t have = q->bytes.size() - q->head;
    // An empty queue means the peer has not written yet, not that the stream has ended.
    // Would-block makes the library return to the loop in Connect or Move, which then runs the
    // other side.
    if (have == 0)
        return TIRN_IO_WOULD_BLOCK;
    const size_t n = std::min(have, static_cast<size_t>(size));
    memcpy(buf, q->bytes.data() + q->head, n);
    q->head += n;
    // Rewinding only once everything is read avoids shifting bytes on each call, and clear keeps
    // the capacity for the next flight.
    if (q->head == q->bytes.size()) {
        q->bytes.clear();
        q->head = 0;
    }
    return static_cast<int>(n);
}

int OurSend(SslConnection*, char* buf, int size, void* ctx)
{
    auto* q = static_cast<Ours::Queue*>(ctx);
    // The queue grows as needed, so a send takes all its bytes and our side is never held up by a
    // full transport.
    q->bytes.insert(q->bytes.end(), buf, buf + size);
    return size;
}

} // namespace

double CpuNow()
{
    // The clock counts this thread's CPU time only, so time spent descheduled is left out. A
    // reading of 2 s and 500000000 ns gives 2.5.
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// ---- ours ----

bool Ours::Contexts(const Case& c, Ctx* ctx[2])
{
    if (TirnSSL_Init() != 1)
        return false;
    const bool v13 = c.version == 13;
    ctx[kClient] = TirnSSL_CTX_New(v13 ? TirnSSL_Tls13ClientMethod() : TirnSSL_Tls12ClientMethod());
    ctx[kServer] = TirnSSL_CTX_New(v13 ? TirnSSL_Tls13ServerMethod() : TirnSSL_Tls12ServerMethod());
    // On this and later failures the contexts already made stay in ctx; the destructor of Ends
    // releases them through FreeContexts.
    if (ctx[kClient] == nullptr || ctx[kServer] == nullptr)
        return false;
    int group = c.group;
    for (int side : {kClient, kServer}) {
        // TLS 1.2 contexts take groups one at a time.
        if (TirnSSL_CTX_SetCipherList(ctx[side], c.suite) != 1 ||
            (v13 ? TirnSSL_CTX_SetGroups(ctx[side], &group, 1) : TirnSSL_CTX_UseSupportedGroup(ctx[side], group)) != 1)
            return false;
    }
    SslContext* s = ctx[kServer];
    SslContext* cl = ctx[kClient];
    if (TirnSSL_CTX_UseCertificateFile(s, Cert(c.cert).c_str(), TIRN_FORMAT_PEM) != 1 ||
        TirnSSL_CTX_UsePrivateKeyFile(s, Cert(c.key).c_str(), TIRN_FORMAT_PEM) != 1 ||
        TirnSSL_CTX_LoadCaLocations(cl, Cert("ca-cert.pem").c_str(), nullptr) != 1)
        return false;
    TirnSSL_CTX_SetVerify(cl, TIRN_VERIFY_PEER, nullptr);
    TirnSSL_CTX_SetVerify(s, TIRN_VERIFY_NONE, nullptr);
    if (c.clientCert == nullptr)
        return true;
    if (TirnSSL_CTX_UseCertificateFile(cl, Cert(c.clientCert).c_str(), TIRN_FORMAT_PEM) != 1 ||
        TirnSSL_CTX_UsePrivateKeyFile(cl, Cert(c.clientKey).c_str(), TIRN_FORMAT_PEM) != 1 ||
        TirnSSL_CTX_LoadCaLocations(s, Cert("ca-cert.pem").c_str(), nullptr) != 1)
        return false;
    TirnSSL_CTX_SetVerify(s, TIRN_VERIFY_PEER | TIRN_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    return true;
}

void Ours::FreeContexts(Ctx* ctx[2])
{
    TirnSSL_CTX_Free(ctx[kClient]);
    TirnSSL_CTX_Free(ctx[kServer]);
    TirnSSL_Cleanup();
}

Ours::Conn* Ours::New(Ctx* ctx)
{
    return TirnSSL_NewConnection(ctx);
}

bool Ours::Join(const Case& c, Conn* conn[2], Transport& t)
{
    // The queues are crossed: the client (0) reads toSide[0] and writes toSide[1], which is the
    // one the server reads. The connections keep raw pointers to these queues, so the transport
    // must outlive them.
    for (int side : {kClient, kServer}) {
        TirnSSL_SSLSetIORecv(conn[side], OurRecv);
        TirnSSL_SSLSetIOSend(conn[side], OurSend);
        TirnSSL_SetIOReadCtx(conn[side], &t.toSide[side]);
        TirnSSL_SetIOWriteCtx(conn[side], &t.toSide[1 - side]);
    }
    int group = c.group;
    return c.version != 13 || TirnSSL_SetGroups(conn[kClient], &group, 1) == 1;
}

void Ours::Free(Conn* conn, Transport& t, int side)
{
    TirnSSL_FreeConnection(conn);
    // Bytes this side never read are dropped here, or the next connection over the same transport
    // would take them for the start of its own stream.
    t.toSide[side] = Queue{};
}

int Ours::Handshake(Conn* conn, int side)
{
    return side == kClient ? TirnSSL_connect(conn) : TirnSSL_accept(conn);
}

int Ours::Write(Conn* conn, const uint8_t* data, int n)
{
    return TirnSSL_write(conn, data, n);
}

int Ours::Read(Conn* conn, uint8_t* into, int n)
{
    return TirnSSL_read(conn, into, n);
}

bool Ours::Retry(Conn* conn, int ret)
{
    const int c = TirnSSL_GetError(conn, ret);
    return c == TIRNSSL_CLASS_WANT_READ || c == TIRNSSL_CLASS_WANT_WRITE;
}

void Ours::Explain(const Case& c, Conn* conn, int side)
{
    const int code = TirnSSL_GetStoredError(conn);
    fprintf(stderr, "%s: tirn %s: %d %s\n", c.name, side == kClient ? "client" : "server", code,
            TirnSSL_ErrorString(code, nullptr));
}

bool Ours::Reused(Conn* conn)
{
    return TirnSSL_SessionReused(conn) == 1;
}

Ours::Session* Ours::Keep(Conn* conn, Session*)
{
    // A pointer into the session cache: nothing to release.
    return TirnSSL_GetSession(conn);
}

bool Ours::Offer(Conn* conn, Session* s)
{
    return TirnSSL_SetSession(conn, s) == 1;
}

// ---- libssl ----

bool Ossl::Contexts(const Case& c, Ctx* ctx[2])
{
    ctx[kClient] = SSL_CTX_new(TLS_client_method());
    ctx[kServer] = SSL_CTX_new(TLS_server_method());
    if (ctx[kClient] == nullptr || ctx[kServer] == nullptr)
        return false;
    const int v = c.version == 13 ? TLS1_3_VERSION : TLS1_2_VERSION;
    for (int side : {kClient, kServer}) {
        SSL_CTX* x = ctx[side];
        // Equal minimum and maximum pin the version, so a mismatch fails the handshake instead of
        // negotiating another one. libssl keeps TLS 1.3 suites in a list of their own, hence the
        // two setters.
        if (SSL_CTX_set_min_proto_version(x, v) != 1 || SSL_CTX_set_max_proto_version(x, v) != 1 ||
            SSL_CTX_set1_groups_list(x, c.osslGroup) != 1 ||
            (c.version == 13 ? SSL_CTX_set_ciphersuites(x, c.osslSuite) : SSL_CTX_set_cipher_list(x, c.osslSuite)) != 1)
            return false;
        // Session ids only, as ours: no tickets of either generation.
        SSL_CTX_set_options(x, SSL_OP_NO_TICKET);
        // For TLS 1.3 the option alone only switches the server to stateful tickets; a count of
        // zero stops it sending them.
        SSL_CTX_set_num_tickets(x, 0);
    }
    SSL_CTX* s = ctx[kServer];
    SSL_CTX* cl = ctx[kClient];
    static const unsigned char kId[] = "tirn-bench";
    // Without an id context, a libssl server that verifies its client refuses to resume sessions.
    // The size leaves out the terminating NUL.
    if (SSL_CTX_set_session_id_context(s, kId, sizeof kId - 1) != 1 ||
        SSL_CTX_use_certificate_file(s, Cert(c.cert).c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(s, Cert(c.key).c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_load_verify_locations(cl, Cert("ca-cert.pem").c_str(), nullptr) != 1)
        return false;
    SSL_CTX_set_verify(cl, SSL_VERIFY_PEER, nullptr);
    if (c.clientCert == nullptr)
        return true;
    if (SSL_CTX_use_certificate_file(cl, Cert(c.clientCert).c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(cl, Cert(c.clientKey).c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_load_verify_locations(s, Cert("ca-cert.pem").c_str(), nullptr) != 1)
        return false;
    SSL_CTX_set_verify(s, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    return true;
}

void Ossl::FreeContexts(Ctx* ctx[2])
{
    SSL_CTX_free(ctx[kClient]);
    SSL_CTX_free(ctx[kServer]);
}

Ossl::Conn* Ossl::New(Ctx* ctx)
{
    return SSL_new(ctx);
}

bool Ossl::Join(const Case&, Conn* conn[2], Transport&)
{
    // The pair's two buffers are the transport: made outside both sides.
    BIO* bio[2] = {nullptr, nullptr};
    EnterSide(-1);
    // Size 0 picks libssl's default buffer, which is bounded, so a large write needs the peer to
    // read before it can finish.
    if (BIO_new_bio_pair(&bio[kClient], 0, &bio[kServer], 0) != 1)
        return false;
    for (int side : {kClient, kServer})
        SSL_set_bio(conn[side], bio[side], bio[side]);
    SSL_set_connect_state(conn[kClient]);
    SSL_set_accept_state(conn[kServer]);
    return true;
}

void Ossl::Free(Conn* conn, Transport&, int)
{
    // Closed as if both close_notify alerts had passed, so the session
    // stays resumable.
    SSL_set_shutdown(conn, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
    SSL_free(conn);
}

int Ossl::Handshake(Conn* conn, int)
{
    // The role was fixed in Join by the connect and accept states, so the side is not needed.
    return SSL_do_handshake(conn);
}

int Ossl::Write(Conn* conn, const uint8_t* data, int n)
{
    return SSL_write(conn, data, n);
}

int Ossl::Read(Conn* conn, uint8_t* into, int n)
{
    return SSL_read(conn, into, n);
}

bool Ossl::Retry(Conn* conn, int ret)
{
    const int e = SSL_get_error(conn, ret);
    return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE;
}

void Ossl::Explain(const Case& c, Conn*, int side)
{
    fprintf(stderr, "%s: libssl %s:\n", c.name, side == kClient ? "client" : "server");
    // Printing also empties the thread's error queue, so these entries do not show up in a later
    // report.
    ERR_print_errors_fp(stderr);
}

bool Ossl::Reused(Conn* conn)
{
    return SSL_session_reused(conn) == 1;
}

Ossl::Session* Ossl::Keep(Conn* conn, Session* old)
{
    // The old reference may be null on the first call, which libssl ignores. If a resumed
    // connection still uses that same session, its own reference keeps the object alive until get1
    // takes a new one, which then outlasts SSL_free.
    SSL_SESSION_free(old);
    return SSL_get1_session(conn);
}

void Ossl::Forget(Session* s)
{
    SSL_SESSION_free(s);
}

bool Ossl::Offer(Conn* conn, Session* s)
{
    return SSL_set_session(conn, s) == 1;
}

// ---- both ----

template <typename Lib>
bool Ends<Lib>::Connect(SideTimes* t, bool resume)
{
    // Any earlier pair is freed without t, so its teardown is not charged to this handshake.
    Close();
    for (int side : {kClient, kServer}) {
        conn_[side] = Timed(t, side, [&] { return Lib::New(ctx_[side]); });
        if (conn_[side] == nullptr)
            return false;
    }
    // The session has to be offered before the first handshake call, since the ClientHello carries
    // its id. With resume set, KeepSession must have run on an earlier connection.
    if (!Lib::Join(case_, conn_, transport_) || (resume && !Lib::Offer(conn_[kClient], session_)))
        return false;
    bool done[2] = {false, false};
    // The client goes first, so each round can carry a flight each way. In a full TLS 1.2
    // handshake, round 0 passes the hellos, round 1 the client's key exchange and the server's
    // Finished, and round 2 completes the client while the finished server is skipped. The cap
    // turns a stalled handshake into false.
    for (int round = 0; round < kMaxRounds && !(done[kClient] && done[kServer]); ++round) {
        for (int side : {kClient, kServer}) {
            if (done[side])
                continue;
            const int ret = Timed(t, side, [&] { return Lib::Handshake(conn_[side], side); });
            if (ret == 1) {
                done[side] = true;
            } else if (!Lib::Retry(conn_[side], ret)) {
                Lib::Explain(case_, conn_[side], side);
                return false;
            }
        }
    }
    return done[kClient] && done[kServer];
}

template <typename Lib>
void Ends<Lib>::Close(SideTimes* t)
{
    for (int side : {kClient, kServer}) {
        if (conn_[side] != nullptr)
            Timed(t, side, [&] {
                Lib::Free(conn_[side], transport_, side);
                // Timed stores the result of the call, so the lambda must return a value.
                return 0;
            });
        conn_[side] = nullptr;
    }
}

template <typename Lib>
bool Ends<Lib>::Move(Side from, const uint8_t* data, uint8_t* into, int n)
{
    auto* w = conn_[from];
    auto* r = conn_[1 - from];
    int sent = 0;
    int got = 0;
    // Writes and reads alternate because the transport may hold less than n bytes. The limit is 4
    // * 64 = 256 rounds, and n = 0 succeeds without a call.
    for (int round = 0; got < n && round < 4 * kMaxRounds; ++round) {
        if (sent < n) {
            // After a retry sent has not moved, so the next call repeats the same pointer and
            // length, as libssl requires of a write it could not finish.
            const int ret = Timed(nullptr, from, [&] { return Lib::Write(w, data + sent, n - sent); });
            if (ret > 0)
                sent += ret;
            else if (!Lib::Retry(w, ret))
                return false;
        }
        const int ret = Timed(nullptr, 1 - from, [&] { return Lib::Read(r, into + got, n - got); });
        if (ret > 0)
            got += ret;
        else if (!Lib::Retry(r, ret))
            return false;
    }
    return got == n;
}

// The member templates are defined in this source file, so other sources can link only against the
// two instantiations made here.
template class Ends<Ours>;
template class Ends<Ossl>;

} // namespace tlsbench
