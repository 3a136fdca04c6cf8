// The record reader over arbitrary bytes from the peer. The first byte picks
// the connection: plaintext in the middle of a TLS 1.2 handshake, or one of
// the protected modes with fixed keys (AES-GCM, ChaCha20-Poly1305 in both
// forms, AES-CBC MAC-then-encrypt and encrypt-then-MAC, TLS 1.0 CBC, and
// TLS 1.3 under a stand-in cipher); the rest arrives through the receive
// callback, record after record, until the reader stops. The dispatchers
// behave as the handshake layers do: one message each, stepping over a
// protected record's tail.
//
// Built with TIRN_FUZZ_SEED_WRITER instead, the same file is a program that
// writes one valid record per mode into the directory it is given.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/internal.h"
#include "keys/keys.h"
#include "record/record.h"
#include "tirncrypt/error.h"
#include "tirnssl/ssl.h"

namespace {

namespace CO = tirn::ConnectionOptions;

struct Mode {
    const char* name;
    uint8_t byte0, byte1; // 0, 0: no keys
    tirn::ProtocolVersion version;
    bool etm;
};

const Mode kModes[] = {
    {"plain", 0, 0, {3, 3}, false},
    {"gcm", 0xc0, 0x2f, {3, 3}, false},
    {"chacha", 0xcc, 0xa8, {3, 3}, false},
    {"chacha_old", 0xcc, 0x13, {3, 3}, false},
    {"cbc", 0xc0, 0x27, {3, 3}, false},
    {"cbc_etm", 0xc0, 0x28, {3, 3}, true},
    {"cbc_tls10", 0xc0, 0x13, {3, 1}, false},
    {"tls13", 0x13, 0x01, {3, 4}, false},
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

uint32_t Tail(const SslConnection* conn)
{
    if (conn->record.encryptionOn == 0 || conn->readCipher.setUp == 0)
        return 0;
    const bool etm = (conn->options8 & CO::kEtmRead) != 0;
    return static_cast<uint32_t>(conn->record.pendingPadding) + (etm ? conn->cipherSpec.hashSize : 0);
}

// Reads every byte of the message, as a parser would.
volatile uint8_t sink;

void Touch(const uint8_t* p, uint32_t n)
{
    uint8_t x = 0;
    for (uint32_t i = 0; i < n; i++)
        x ^= p[i];
    sink = x;
}

int Dispatch12(SslConnection* conn, uint8_t* input, uint32_t* index, uint8_t, uint32_t size, uint32_t total)
{
    if (*index > total || size > total - *index)
        return TIRNSSL_ERR_INCOMPLETE_DATA;
    Touch(input + *index, size);
    *index += size + Tail(conn);
    return 0;
}

int Reassemble13(SslConnection* conn, uint8_t* input, uint32_t* index, uint32_t total)
{
    const uint32_t tail = Tail(conn);
    if (total < tail || *index > total - tail || total - tail - *index < 4)
        return TIRNSSL_ERR_HEADER_PARSE;
    const uint32_t end = total - tail;
    const uint32_t size = (uint32_t {input[*index + 1]} << 16) | (input[*index + 2] << 8) | input[*index + 3];
    if (size > end - *index - 4)
        return TIRNSSL_ERR_INCOMPLETE_DATA;
    Touch(input + *index + 4, size);
    *index += 4 + size + tail;
    return 0;
}

// TLS 1.3 under a stand-in cipher: the tag is the XOR of the ciphertext
// bytes, repeated, and the plaintext the ciphertext itself. What is fuzzed
// is the reader around it.
int Unprotect13(SslConnection*, uint8_t* out, const uint8_t* in, uint16_t size, const uint8_t*, uint16_t)
{
    if (size < 16)
        return TIRNSSL_ERR_VERIFY_MAC;
    uint8_t x = 0;
    for (uint16_t i = 0; i < size - 16; i++)
        x ^= in[i];
    for (int i = 0; i < 16; i++)
        if (in[size - 16 + i] != x)
            return TIRNSSL_ERR_VERIFY_MAC;
    memmove(out, in, size - 16u);
    return 0;
}

int Protect13(
    SslConnection*, uint8_t* out, int outSize, const uint8_t* in, int inSize, int type, int, int sizeOnly)
{
    const int size = inSize + 1 + 16 + 5;
    if (sizeOnly != 0)
        return size;
    if (outSize < size)
        return TC_ERR_BUFFER;
    uint8_t* body = out + 5;
    memmove(body, in, static_cast<size_t>(inSize));
    body[inSize] = static_cast<uint8_t>(type);
    uint8_t x = 0;
    for (int i = 0; i <= inSize; i++)
        x ^= body[i];
    memset(body + inSize + 1, x, 16);
    out[0] = tirn::ContentType::kApplicationData;
    out[1] = 3;
    out[2] = 3;
    out[3] = static_cast<uint8_t>((size - 5) >> 8);
    out[4] = static_cast<uint8_t>(size - 5);
    return size;
}

int Negotiate(SslConnection*)
{
    return TIRNSSL_ERR_NOT_READY;
}

const tirn::HandshakeHooks kHooks = {Dispatch12, Reassemble13, Unprotect13, Protect13, Negotiate};

SslContext* Context()
{
    static SslContext* ctx = [] {
        SslContext* c = TirnSSL_CTX_New(TirnSSL_Tls13ClientMethod());
        tirn::SetHandshakeHooks(&kHooks);
        return c;
    }();
    return ctx;
}

// A client connection as the mode has it; the same keys on a server make
// what it reads.
SslConnection* Open(const Mode& m, bool server)
{
    SslConnection* conn = TirnSSL_NewConnection(Context());
    if (conn == nullptr)
        return nullptr;
    TirnSSL_SSLSetIOSend(conn, Send);
    conn->version = m.version;
    if (server)
        conn->options &= ~CO::kSideMask;
    if (m.byte0 == 0 && m.byte1 == 0) {
        conn->connectState = 3;
        return conn;
    }
    conn->suite[0] = m.byte0;
    conn->suite[1] = m.byte1;
    std::vector<uint8_t> block;
    if (tirn::SetCipherSpec(conn) == 0) {
        if (m.etm)
            conn->options8 |= CO::kEtm | CO::kEtmRead | CO::kEtmWrite;
        block.resize(tirn::KeyBlockSize(conn->cipherSpec));
        for (size_t i = 0; i < block.size(); i++)
            block[i] = static_cast<uint8_t>(i * 7 + 1);
        tirn::StoreKeyBlock(conn, block.data(), tirn::kKeysBoth);
        tirn::SetupRecordCiphers(conn, tirn::kSetupBoth);
        conn->record.encryptionOn = 1;
        conn->readCipher.setUp = 1;
        conn->writeCipher.setUp = 1;
    }
    conn->handshakeState = tirn::kHandshakeDone;
    conn->handshakeDone = 1;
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
        if (conn->pendingDataSz > 0)
            Touch(conn->pendingData, static_cast<uint32_t>(conn->pendingDataSz));
        conn->pendingDataSz = 0;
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
        const Mode& m = kModes[i];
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
