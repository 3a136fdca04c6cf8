// The TLS 1.3 handshake of one side over arbitrary bytes from its peer:
// the record reader, the reassembler, the dispatcher and every message
// reader, with the real hooks. The first byte picks the connection: bit 0
// the server side (with stand-in credentials, which sign nothing: what
// comes after the ClientHello and the server's answer is not reached),
// bit 1 a client that offers no key share (so a retry is taken), bit 2 a
// negotiating method (a TLS 1.2 answer goes to the older machine), bits
// 3-4 a receive size limit. The rest arrives through the receive callback.
// The seeds are the first flights of a real client and server
// (corpus/handshake13; remade with
//   g++ -std=c++20 -DTIRN_FUZZ_SEED_WRITER -Icrypto -Icrypto/include -Itls -Itls/include -Itests/support \
//       fuzz/fuzz_handshake13.cpp tests/support/tls_pair.cpp build/default/libtirnssl.a -o /tmp/seeds \
//       && /tmp/seeds fuzz/corpus/handshake13).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/internal.h"
#include "codec/der_buffer.h"
#include "tirnssl/handshake.h"
#include "tirnssl/ssl.h"

namespace {

struct Feed {
    const uint8_t* data;
    size_t left;
    int limit;
};

int Receive(SslConnection*, char* buf, int size, void* ctx)
{
    auto* f = static_cast<Feed*>(ctx);
    if (f->left == 0)
        return TIRN_IO_WOULD_BLOCK;
    size_t n = static_cast<size_t>(size);
    if (n > f->left)
        n = f->left;
    if (f->limit > 0 && n > static_cast<size_t>(f->limit))
        n = static_cast<size_t>(f->limit);
    memcpy(buf, f->data, n);
    f->data += n;
    f->left -= n;
    return static_cast<int>(n);
}

int Discard(SslConnection*, char*, int size, void*)
{
    return size;
}

// Certificate and key bytes as the loaders keep them; nothing parses them
// before the server signs.
bool StandIn(SslContext* ctx)
{
    if (tirn::AllocDerBuffer(&ctx->certificate, 64, TC_DER_CERT, nullptr) != 0 ||
        tirn::AllocDerBuffer(&ctx->privateKey, 32, TC_DER_PRIVATE_KEY, nullptr) != 0)
        return false;
    memset(ctx->certificate->data, 0x30, 64);
    memset(ctx->privateKey->data, 0x30, 32);
    ctx->keyDesc = 1;
    ctx->keySize = 256;
    return true;
}

bool started = [] { return TirnSSL_Init() == 1; }();

constexpr int kLimits[4] = {0, 1, 7, 300};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!started || size < 1 || size > (1u << 18))
        return 0;
    const uint8_t mode = data[0];
    const bool server = mode & 0x01;
    const bool negotiate = mode & 0x04;
    SslMethod* method = server ? (negotiate ? TirnSSL_AnyVersionServerMethod() : TirnSSL_Tls13ServerMethod())
                               : (negotiate ? TirnSSL_AnyVersionClientMethod() : TirnSSL_Tls13ClientMethod());
    SslContext* ctx = TirnSSL_CTX_New(method);
    if (ctx == nullptr)
        return 0;
    if (server && !StandIn(ctx)) {
        TirnSSL_CTX_Free(ctx);
        return 0;
    }
    SslConnection* conn = TirnSSL_NewConnection(ctx);
    if (conn == nullptr) {
        TirnSSL_CTX_Free(ctx);
        return 0;
    }
    Feed feed{data + 1, size - 1, kLimits[(mode >> 3) & 3]};
    TirnSSL_SSLSetIORecv(conn, Receive);
    TirnSSL_SSLSetIOSend(conn, Discard);
    TirnSSL_SetIOReadCtx(conn, &feed);
    if (!server && (mode & 0x02))
        TirnSSL_NoKeyShares(conn);
    // Each call reads until the input runs out or the handshake fails.
    for (int i = 0; i < 64; i++) {
        const int ret = server ? TirnSSL_accept(conn) : TirnSSL_connect(conn);
        if (ret == 1 || conn->error != TIRNSSL_ERR_WANT_READ || feed.left == 0)
            break;
    }
    TirnSSL_FreeConnection(conn);
    TirnSSL_CTX_Free(ctx);
    return 0;
}

#ifdef TIRN_FUZZ_SEED_WRITER
#include "tls_pair.h"

// Writes the client's and the server's first flights of a handshake over
// the in-memory pair as seeds: each one's bytes are the other side's input.
int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    int n = 0;
    for (int retry = 0; retry < 2; retry++) {
        tirntest::TlsPair pair(TirnSSL_Tls13ClientMethod(), TirnSSL_Tls13ServerMethod(),
                               [](tirntest::Side side, SslContext* ctx) {
                                   return side == tirntest::Side::Client || StandIn(ctx);
                               });
        if (!pair.Ok())
            return 1;
        if (retry)
            TirnSSL_NoKeyShares(pair.Client());
        for (int i = 0; i < 4; i++) {
            TirnSSL_connect(pair.Client());
            TirnSSL_accept(pair.Server());
        }
        for (tirntest::Side side : {tirntest::Side::Client, tirntest::Side::Server}) {
            const std::vector<uint8_t>& sent = pair.Log(side);
            // the input of the other side: server mode byte for a client's bytes
            const uint8_t modeByte = side == tirntest::Side::Client ? 0x01 : static_cast<uint8_t>(retry ? 0x02 : 0);
            const std::string path = std::string(argv[1]) + "/seed" + std::to_string(n++);
            FILE* f = fopen(path.c_str(), "wb");
            if (f == nullptr)
                return 1;
            fwrite(&modeByte, 1, 1, f);
            fwrite(sent.data(), 1, sent.size(), f);
            fclose(f);
        }
    }
    return 0;
}
#endif
