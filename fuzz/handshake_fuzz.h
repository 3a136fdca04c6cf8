// What the two handshake fuzz targets share: the mode the first input byte
// picks, contexts with the test credentials from certs/ loaded through the
// public loaders, a connection whose generator gives the same stream every
// run, and in-memory I/O (a byte queue in, a sink out).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/internal.h"
#include "fixed_rng.h"
#include "tirncrypt/random.h"
#include "tirnssl/ca_manager.h"
#include "tirnssl/credentials.h"
#include "tirnssl/handshake.h"
#include "tirnssl/keys.h"
#include "tirnssl/session.h"
#include "tirnssl/ssl.h"

#ifndef TIRN_CERTS_DIR
#define TIRN_CERTS_DIR "certs"
#endif

namespace hsfuzz {

// Bit 0: TLS 1.3 offered (both sides negotiate) instead of TLS 1.2 only;
// bit 1: ECDSA credentials instead of RSA; bit 2: client authentication;
// bit 3: both sides keep to CBC suites, with DHE for RSA, in place of the
// default list.
struct Mode {
    bool negotiate;
    bool ecdsa;
    bool clientAuth;
    bool cbc;
};
constexpr int kModeCount = 16;
constexpr const char* kCbcSuites = "DHE-RSA-AES256-SHA256:DHE-RSA-AES128-SHA:ECDHE-ECDSA-AES128-SHA";

// Each side's generator starts from its own fixed state.
constexpr uint8_t kClientSide = 1;
constexpr uint8_t kServerSide = 2;

inline Mode ModeOf(uint8_t b)
{
    return {(b & 1) != 0, (b & 2) != 0, (b & 4) != 0, (b & 8) != 0};
}

inline std::string CertPath(const char* name)
{
    return std::string(TIRN_CERTS_DIR) + "/" + name;
}

inline bool Use(SslContext* ctx, const char* cert, const char* key)
{
    return TirnSSL_CTX_UseCertificateFile(ctx, CertPath(cert).c_str(), TIRN_FORMAT_PEM) == 1 &&
           TirnSSL_CTX_UsePrivateKeyFile(ctx, CertPath(key).c_str(), TIRN_FORMAT_PEM) == 1;
}

// No session cache: what one input leaves there would change how the next
// one runs, and a finding would not replay on its own.
inline SslContext* NewContext(SslMethod* method, const Mode& m)
{
    SslContext* ctx = TirnSSL_CTX_New(method);
    if (ctx != nullptr && (TirnSSL_CTX_SetSessionCacheMode(ctx, TIRNSSL_SESSION_CACHE_OFF) != 1 ||
                           (m.cbc && TirnSSL_CTX_SetCipherList(ctx, kCbcSuites) != 1))) {
        TirnSSL_CTX_Free(ctx);
        return nullptr;
    }
    return ctx;
}

inline SslContext* ServerContext(const Mode& m)
{
    SslContext* ctx = NewContext(m.negotiate ? TirnSSL_TlsServerMethod() : TirnSSL_Tls12ServerMethod(), m);
    if (ctx == nullptr)
        return nullptr;
    bool ok = m.ecdsa ? Use(ctx, "server-ecc.pem", "ecc-key.pem") : Use(ctx, "server-cert.pem", "server-key.pem");
    ok = ok && TirnSSL_CTX_SetDhParamsFile(ctx, CertPath("dh2048.pem").c_str(), TIRN_FORMAT_PEM) == 1;
    if (ok && m.clientAuth) {
        TirnSSL_CTX_SetVerify(ctx, TIRN_VERIFY_PEER | TIRN_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        ok = TirnSSL_CTX_LoadCaLocations(ctx, CertPath("ca-cert.pem").c_str(), nullptr) == 1;
    }
    if (!ok) {
        TirnSSL_CTX_Free(ctx);
        return nullptr;
    }
    return ctx;
}

inline SslContext* ClientContext(const Mode& m)
{
    SslContext* ctx = NewContext(m.negotiate ? TirnSSL_TlsClientMethod() : TirnSSL_Tls12ClientMethod(), m);
    if (ctx == nullptr)
        return nullptr;
    TirnSSL_CTX_SetVerify(ctx, TIRN_VERIFY_PEER, nullptr);
    bool ok = TirnSSL_CTX_LoadCaLocations(ctx, CertPath("ca-cert.pem").c_str(), nullptr) == 1;
    if (ok && m.clientAuth)
        ok = m.ecdsa ? Use(ctx, "client-ecc-cert.pem", "client-ecc-key.pem")
                     : Use(ctx, "client-rsa-cert.pem", "client-rsa-key.pem");
    if (!ok) {
        TirnSSL_CTX_Free(ctx);
        return nullptr;
    }
    return ctx;
}

// The peer's bytes, handed out as asked; then the peer has closed, or
// while the peer is still live, nothing has come yet.
struct Queue {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    bool live = false;
};

inline int QueueRecv(SslConnection*, char* buf, int size, void* ctx)
{
    auto* q = static_cast<Queue*>(ctx);
    if (q->pos == q->size)
        return q->live ? TIRN_IO_WOULD_BLOCK : TIRN_IO_CLOSED;
    if (size <= 0)
        return TIRN_IO_FAILED;
    size_t n = q->size - q->pos;
    if (n > static_cast<size_t>(size))
        n = static_cast<size_t>(size);
    memcpy(buf, q->data + q->pos, n);
    q->pos += n;
    return static_cast<int>(n);
}

// Keeps what the connection sent when asked to (the seed writer), else
// drops it.
inline int SinkSend(SslConnection*, char* buf, int size, void* ctx)
{
    if (size < 0)
        return TIRN_IO_FAILED;
    if (ctx != nullptr)
        static_cast<std::vector<uint8_t>*>(ctx)->insert(static_cast<std::vector<uint8_t>*>(ctx)->end(),
                                                         buf, buf + size);
    return size;
}

inline SslConnection* Open(SslContext* ctx, uint8_t side, Queue* in, std::vector<uint8_t>* out)
{
    SslConnection* conn = TirnSSL_NewConnection(ctx);
    if (conn == nullptr)
        return nullptr;
    tirntest::FixRng(conn, side); // a captured flight of the peer still fits
    TirnSSL_SSLSetIORecv(conn, QueueRecv);
    TirnSSL_SSLSetIOSend(conn, SinkSend);
    TirnSSL_SetIOReadCtx(conn, in);
    TirnSSL_SetIOWriteCtx(conn, out);
    return conn;
}

inline bool Wants(SslConnection* conn, int ret)
{
    return ret != 1 && (conn->error == TIRNSSL_ERR_WANT_READ || conn->error == TIRNSSL_ERR_WANT_WRITE);
}

// Every call takes bytes from the queue or ends the handshake; the bound
// only guards against a machine that stops making progress.
constexpr int kMaxCalls = 256;

inline void RunToEnd(SslConnection* conn, bool server)
{
    for (int i = 0; i < kMaxCalls; i++) {
        const int ret = server ? TirnSSL_accept(conn) : TirnSSL_connect(conn);
        if (!Wants(conn, ret))
            return;
    }
}

// One fuzz input: the mode byte, then the peer's flights. The contexts are
// made once per mode and side (loading credentials is slow) and stay for the
// life of the process.
inline int RunInput(const uint8_t* data, size_t size, bool server)
{
    static SslContext* contexts[2][kModeCount] = {};
    if (size < 1 || size > (1u << 18))
        return 0;
    const uint8_t mode = static_cast<uint8_t>(data[0] % kModeCount);
    SslContext*& ctx = contexts[server][mode];
    if (ctx == nullptr)
        ctx = server ? ServerContext(ModeOf(mode)) : ClientContext(ModeOf(mode));
    if (ctx == nullptr)
        return 0;
    Queue in {data + 1, size - 1, 0};
    SslConnection* conn = Open(ctx, server ? kServerSide : kClientSide, &in, nullptr);
    if (conn == nullptr)
        return 0;
    RunToEnd(conn, server);
    TirnSSL_FreeConnection(conn);
    return 0;
}

} // namespace hsfuzz
