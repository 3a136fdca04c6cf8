// DH parameters for DHE suites on contexts and server connections, with
// the limits on the prime's size. New parameters are copied in full before
// the old ones are released, so a failure leaves the earlier ones in use.
#include <string.h>

#include "certs/credentials.h"
#include "codec/der_buffer.h"
#include "tirncrypt/dh.h"
#include "tirncrypt/error.h"
#include "tirncrypt/key_codecs.h"
#include "tirncrypt/memory.h"
#include "tirncrypt/random.h"
#include "tirnssl/credentials.h"

namespace tirn {
namespace {

constexpr int kMaxDhLimitBits = 16000;
constexpr uint32_t kMaxDhValueSize = 513; // a 4096-bit prime with its sign byte

// Copies of p and g from the heap; both or neither.
struct DhCopy {
    uint8_t* p = nullptr;
    uint8_t* g = nullptr;
    ~DhCopy()
    {
        TirnSSL_Free(p);
        TirnSSL_Free(g);
    }
    int Make(const uint8_t* pIn, int pSz, const uint8_t* gIn, int gSz)
    {
        p = static_cast<uint8_t*>(TirnSSL_Malloc(static_cast<size_t>(pSz)));
        g = static_cast<uint8_t*>(TirnSSL_Malloc(static_cast<size_t>(gSz)));
        if (p == nullptr || g == nullptr)
            return TC_ERR_MEMORY;
        memcpy(p, pIn, static_cast<size_t>(pSz));
        memcpy(g, gIn, static_cast<size_t>(gSz));
        return 0;
    }
    // Hands the copies to the caller's fields.
    void MoveTo(uint8_t*& pOut, uint32_t& pOutSz, int pSz, uint8_t*& gOut, uint32_t& gOutSz, int gSz)
    {
        pOut = p;
        gOut = g;
        pOutSz = static_cast<uint32_t>(pSz);
        gOutSz = static_cast<uint32_t>(gSz);
        p = nullptr;
        g = nullptr;
    }
};

// The argument and size tests both setters share: 0, -173 or -401. The
// size is compared in full, so no large value wraps into the range.
int CheckDhArguments(const void* object, const uint8_t* p, int pSz, const uint8_t* g, int gSz, uint16_t minSz,
                     uint16_t maxSz)
{
    if (object == nullptr || p == nullptr || g == nullptr || gSz <= 0)
        return TC_ERR_BAD_ARG;
    if (pSz < minSz || pSz > maxSz || pSz <= 0)
        return TIRNSSL_ERR_DH_KEY_SIZE;
    return 0;
}

// Loads the parameters into a scratch key as untrusted, which tests p.
int TestDhParams(const uint8_t* p, int pSz, const uint8_t* g, int gSz)
{
    RngState rng;
    int ret = tc_InitRng(&rng);
    if (ret == 0) {
        DhKey key;
        ret = tc_DhKeyInitNoHeap(&key);
        if (ret == 0)
            ret = tc_DhSetKeyWithCheck(&key, p, static_cast<uint32_t>(pSz), g, static_cast<uint32_t>(gSz), nullptr, 0,
                                       0, &rng);
        tc_DhKeyFree(&key);
    }
    tc_FreeRng(&rng);
    return ret;
}

// Limits in bits, range-tested as given: a multiple of 8 up to 16000.
int SetDhLimit(int bits, uint16_t& field)
{
    if (bits < 0 || bits > kMaxDhLimitBits || bits % 8 != 0)
        return TC_ERR_BAD_ARG;
    field = static_cast<uint16_t>(bits / 8);
    return 1;
}

// p and g of a DER SEQUENCE (PEM armour removed first) into the context or
// the connection.
int LoadDhParamsBuffer(SslContext* ctx, SslConnection* conn, const uint8_t* buf, long size, int format)
{
    if (ctx == nullptr || buf == nullptr || size < 0 || size > kMaxBufferSize)
        return TC_ERR_BAD_ARG;
    if (format != kFormatPem && format != kFormatDer)
        return TIRNSSL_ERR_BAD_FORMAT;
    DerBuffer* pem = nullptr;
    const uint8_t* der = nullptr;
    uint32_t derSz = 0;
    const int ret = DerOfInput(buf, static_cast<uint32_t>(size), format, TC_DER_DH_PARAMS, ctx->heap, &pem, &der, &derSz);
    if (ret != 0)
        return ret;
    uint8_t p[kMaxDhValueSize];
    uint8_t g[kMaxDhValueSize];
    uint32_t pSz = sizeof(p);
    uint32_t gSz = sizeof(g);
    const int decoded = tc_DhParamsDecodeRaw(der, derSz, p, &pSz, g, &gSz);
    FreeDerBuffer(&pem);
    if (decoded != 0)
        return TIRNSSL_ERR_BAD_FORMAT;
    const int pLen = static_cast<int>(pSz);
    const int gLen = static_cast<int>(gSz);
    return conn != nullptr ? TirnSSL_SetDhParams(conn, p, pLen, g, gLen) : TirnSSL_CTX_SetDhParams(ctx, p, pLen, g, gLen);
}

int LoadDhParamsFile(SslContext* ctx, SslConnection* conn, const char* path, int format)
{
    if (ctx == nullptr || path == nullptr)
        return TC_ERR_BAD_ARG;
    CredentialFile file;
    const int ret = file.Read(path);
    if (ret != 0)
        return ret;
    return LoadDhParamsBuffer(ctx, conn, file.Data(), file.Size(), format);
}

} // namespace
} // namespace tirn

extern "C" {

int TirnSSL_CTX_SetDhParams(SslContext* ctx, const uint8_t* p, int pSz, const uint8_t* g, int gSz)
{
    int ret = tirn::CheckDhArguments(ctx, p, pSz, g, gSz, ctx ? ctx->minDhKeySz : 0, ctx ? ctx->maxDhKeySz : 0);
    if (ret != 0)
        return ret;
    ret = tirn::TestDhParams(p, pSz, g, gSz);
    if (ret != 0)
        return ret;
    tirn::DhCopy copy;
    ret = copy.Make(p, pSz, g, gSz);
    if (ret != 0)
        return ret;
    TirnSSL_Free(ctx->dhP);
    TirnSSL_Free(ctx->dhG);
    copy.MoveTo(ctx->dhP, ctx->dhPSz, pSz, ctx->dhG, ctx->dhGSz, gSz);
    tirn::SetOption(ctx, tirn::Option::DhValidated);
    tirn::SetOption(ctx, tirn::Option::DhParams);
    return 1;
}

int TirnSSL_SetDhParams(SslConnection* conn, const uint8_t* p, int pSz, const uint8_t* g, int gSz)
{
    int ret = tirn::CheckDhArguments(conn, p, pSz, g, gSz, conn ? conn->minDhKeySz : 0, conn ? conn->maxDhKeySz : 0);
    if (ret != 0)
        return ret;
    if (!tirn::IsServerSide(conn))
        return TIRNSSL_ERR_SIDE;
    tirn::DhCopy copy;
    ret = copy.Make(p, pSz, g, gSz);
    if (ret != 0)
        return ret;
    if (conn->handshake.dhOwned) {
        TirnSSL_Free(conn->handshake.dhP);
        TirnSSL_Free(conn->handshake.dhG);
    }
    copy.MoveTo(conn->handshake.dhP, conn->handshake.dhPSz, pSz, conn->handshake.dhG, conn->handshake.dhGSz, gSz);
    conn->handshake.dhOwned = 1;
    // Not tested here: the handshake tests the prime while the key test is on.
    tirn::ClearOption(conn, tirn::Option::DhValidated);
    tirn::SetOption(conn, tirn::Option::DhKeyTest);
    tirn::SetOption(conn, tirn::Option::DhParams);
    tirn::RebuildSuites(conn);
    return 1;
}

int TirnSSL_CTX_SetDhParamsBuffer(SslContext* ctx, const uint8_t* buf, long size, int format)
{
    return tirn::LoadDhParamsBuffer(ctx, nullptr, buf, size, format);
}

int TirnSSL_SetDhParamsBuffer(SslConnection* conn, const uint8_t* buf, long size, int format)
{
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    return tirn::LoadDhParamsBuffer(conn->ctx, conn, buf, size, format);
}

int TirnSSL_CTX_SetDhParamsFile(SslContext* ctx, const char* path, int format)
{
    return tirn::LoadDhParamsFile(ctx, nullptr, path, format);
}

int TirnSSL_SetDhParamsFile(SslConnection* conn, const char* path, int format)
{
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    return tirn::LoadDhParamsFile(conn->ctx, conn, path, format);
}

int TirnSSL_SetEnableDhKeyTest(SslConnection* conn, int enable)
{
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    tirn::SetOption(conn, tirn::Option::DhKeyTest, enable != 0 ? 1 : 0);
    return 1;
}

int TirnSSL_CTX_SetMinDhKeySize(SslContext* ctx, int bits)
{
    return ctx == nullptr ? TC_ERR_BAD_ARG : tirn::SetDhLimit(bits, ctx->minDhKeySz);
}

int TirnSSL_SetMinDhKeySize(SslConnection* conn, int bits)
{
    return conn == nullptr ? TC_ERR_BAD_ARG : tirn::SetDhLimit(bits, conn->minDhKeySz);
}

int TirnSSL_CTX_SetMaxDhKeySize(SslContext* ctx, int bits)
{
    return ctx == nullptr ? TC_ERR_BAD_ARG : tirn::SetDhLimit(bits, ctx->maxDhKeySz);
}

int TirnSSL_SetMaxDhKeySize(SslConnection* conn, int bits)
{
    return conn == nullptr ? TC_ERR_BAD_ARG : tirn::SetDhLimit(bits, conn->maxDhKeySz);
}

int TirnSSL_GetDhKeySize(SslConnection* conn)
{
    return conn == nullptr ? TC_ERR_BAD_ARG : conn->dhKeySz * 8;
}

} // extern "C"
