// The record reader over arbitrary bytes from the peer. The first byte picks
// the connection: plaintext in the middle of a TLS 1.2 handshake, or one of
// the protected modes with fixed keys (AES-GCM, ChaCha20-Poly1305 in both
// forms, AES-CBC MAC-then-encrypt and encrypt-then-MAC, TLS 1.0 CBC, and
// TLS 1.3 under the tests' stand-in cipher); the rest arrives through the
// receive callback, record after record, until the reader stops. The
// stand-in dispatchers take one message each, as the handshake layers do.
//
// Built with TIRN_FUZZ_SEED_WRITER instead, the same file is a program that
// writes one valid record per mode into the directory it is given.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/internal.h"
#include "record_hooks.h"
#include "record_keys.h"
#include "tirncrypt/error.h"
#include "tirnssl/ssl.h"

namespace {

namespace CO = tirn::ConnectionOptions;

// The client's suite; no bytes: plaintext, in the middle of the handshake.
const tirntest::RecordSuite kModes[] = {
    {"plain", 0, 0, false},
    {"gcm", 0xc0, 0x2f, false},
    {"chacha", 0xcc, 0xa8, false},
    {"chacha_old", 0xcc, 0x13, false},
    {"cbc", 0xc0, 0x27, false},
    {"cbc_etm", 0xc0, 0x28, true},
    {"cbc_tls10", 0xc0, 0x13, false, {3, 1}},
    {"tls13", 0x13, 0x01, false, {3, 4}},
};
constexpr size_t kModeCount = sizeof kModes / sizeof kModes[0];

struct Wire {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

int Recv(SslConnection*, char* buf, int size, void* ctx)
{
    auto* w = static_cast<Wire*>(ctx);
    if (w->pos == w->size)
        return TIRN_IO_CLOSED;
    size_t n = w->size - w->pos;
    if (n > static_cast<size_t>(size))
        n = static_cast<size_t>(size);
    memcpy(buf, w->data + w->pos, n);
    w->pos += n;
    return static_cast<int>(n);
}

int Send(SslConnection*, char*, int size, void*)
{
    return size;
}

// Reads every byte handed to the application, as it would.
volatile uint8_t sink;

void Touch(const uint8_t* p, int32_t n)
{
    uint8_t x = 0;
    for (int32_t i = 0; i < n; i++)
        x ^= p[i];
    sink = x;
}

SslContext* Context()
{
    static SslContext* ctx = [] {
        SslContext* c = TirnSSL_CTX_New(TirnSSL_Tls13ClientMethod());
        tirn::SetHandshakeHooks(&tirntest::kStandInHooks);
        return c;
    }();
    return ctx;
}

// A client connection as the mode has it; the same keys on a server make
// what it reads.
SslConnection* Open(const tirntest::RecordSuite& m, bool server)
{
    SslConnection* conn = TirnSSL_NewConnection(Context());
    if (conn == nullptr)
        return nullptr;
    TirnSSL_SSLSetIOSend(conn, Send);
    if (server)
        conn->options &= ~CO::kSideMask;
    if (m.byte0 == 0 && m.byte1 == 0) {
        conn->version = m.version;
        conn->connectState = tirn::Connect12::kBeforeCertificate;
    } else {
        tirntest::InstallRecordKeys(conn, m);
    }
    return conn;
}

} // namespace

#ifndef TIRN_FUZZ_SEED_WRITER

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 18) || Context() == nullptr)
        return 0;
    SslConnection* conn = Open(kModes[data[0] % kModeCount], false);
    if (conn == nullptr)
        return 0;
    Wire wire {data + 1, size - 1, 0};
    TirnSSL_SSLSetIORecv(conn, Recv);
    TirnSSL_SetIOReadCtx(conn, &wire);
    // Each call takes at least a header from the wire or stops.
    for (;;) {
        const int ret = tirn::ProcessIncomingRecord(conn);
        // The application takes what the reader left for it.
        Touch(conn->pendingData, conn->pendingDataSz);
        conn->pendingDataSz = 0;
        tirntest::StandInLog().Clear();
        if (ret != 0 && ret != TIRNSSL_ERR_WANT_WRITE)
            break;
        conn->error = 0;
    }
    TirnSSL_FreeConnection(conn);
    return 0;
}

#else

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <seed directory>\n", argv[0]);
        return 2;
    }
    const uint8_t message[] = {20, 0, 0, 12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    for (size_t i = 0; i < kModeCount; i++) {
        const tirntest::RecordSuite& m = kModes[i];
        SslConnection* peer = Open(m, true);
        if (peer == nullptr)
            return 1;
        std::vector<uint8_t> seed(1, static_cast<uint8_t>(i));
        std::vector<uint8_t> record(400);
        int n;
        if (m.byte0 == 0 && m.byte1 == 0) {
            record = {tirn::ContentType::kHandshake, 3, 3, 0, sizeof message};
            record.insert(record.end(), message, message + sizeof message);
            n = static_cast<int>(record.size());
        } else {
            n = tirn::BuildRecord(peer, record.data(), static_cast<int>(record.size()), message,
                sizeof message, tirn::ContentType::kHandshake, 0, 0, 0, 0);
        }
        if (n <= 0)
            return 1;
        seed.insert(seed.end(), record.begin(), record.begin() + n);
        const std::string path = std::string(argv[1]) + "/record_" + m.name + ".bin";
        FILE* f = fopen(path.c_str(), "wb");
        if (f == nullptr || fwrite(seed.data(), 1, seed.size(), f) != seed.size())
            return 1;
        fclose(f);
        TirnSSL_FreeConnection(peer);
    }
    TirnSSL_CTX_Free(Context());
    TirnSSL_Cleanup();
    return 0;
}

#endif
