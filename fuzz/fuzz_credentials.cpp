// The credential and DH parameter loaders over arbitrary input: the first
// byte picks the call and the format, the rest is the file's content. The
// context keeps a known key loaded between inputs.
#include <cstdint>
#include <cstring>

#include "tirncrypt/ecc.h"
#include "tirncrypt/key_codecs.h"
#include "tirncrypt/random.h"
#include "tirnssl/ca_manager.h"
#include "tirnssl/credentials.h"

namespace {

// A fresh P-256 key in SEC 1 form, made once.
struct KnownKey {
    uint8_t der[160];
    long size = 0;
};

const KnownKey& Key()
{
    static const KnownKey key = [] {
        KnownKey k;
        RngState rng;
        EccKey ecc;
        if (tc_InitRng(&rng) == 0 && tc_EccKeyInit(&ecc, nullptr, -2) == 0 &&
            tc_EccGenerateKey(&rng, 32, &ecc, TC_ECC_SECP256R1) == 0) {
            const int n = tc_EccKeyToDer(&ecc, k.der, sizeof k.der);
            k.size = n > 0 ? n : 0;
        }
        tc_EccKeyFree(&ecc);
        tc_FreeRng(&rng);
        return k;
    }();
    return key;
}

SslContext* Context()
{
    static SslContext* ctx = [] {
        TirnSSL_Init();
        return TirnSSL_CTX_New(TirnSSL_Tls12ServerMethod());
    }();
    return ctx;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    SslContext* ctx = Context();
    if (ctx == nullptr)
        return 0;
    const int pick = data[0];
    const int format = 1 + (pick & 3) % 3;
    const uint8_t* in = data + 1;
    const long n = static_cast<long>(size - 1);
    switch ((pick >> 2) % 6) {
    case 0: TirnSSL_CTX_UseCertificateBuffer(ctx, in, n, format); break;
    case 1: TirnSSL_CTX_UseCertificateChainBufferFormat(ctx, in, n, format); break;
    case 2: TirnSSL_CTX_UsePrivateKeyBuffer(ctx, in, n, format); break;
    case 3: TirnSSL_CTX_LoadCaBuffer(ctx, in, n, format); break;
    case 4: TirnSSL_CTX_LoadCaChainBuffer(ctx, in, n, format); break;
    default: TirnSSL_CTX_SetDhParamsBuffer(ctx, in, n, format); break;
    }
    TirnSSL_CTX_UnloadCas(ctx);
    // Back to a known key, so the next input starts from the same state.
    const KnownKey& key = Key();
    if (key.size > 0 && TirnSSL_CTX_UsePrivateKeyBuffer(ctx, key.der, key.size, TIRN_FORMAT_DER) != 1)
        __builtin_trap();
    return 0;
}
