// DH-2048 on ffdhe2048 and RSA/EC private-key decoding, beside libcrypto's.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <initializer_list>
#include <vector>

#include "tirncrypt/dh.h"
#include "tirncrypt/key_codecs.h"
#include "tirncrypt/random.h"

namespace {

// Measures finite-field Diffie-Hellman and private-key parsing with everything reusable prepared
// before the timed loop. TirnDh holds a seeded generator and a DhKey loaded with the group, and
// OpensslFfdheKey builds the libcrypto equivalent. The agreement runs make two key pairs first and
// time just the shared secret. For decoding, libcrypto generates one RSA and one EC key, whose DER
// bytes are cached for the life of the program, so both libraries parse identical input.
struct TirnDh {
    RngState rng{};
    DhKey key{};
    TirnDh()
    {
        tc_InitRng(&rng);
        tc_DhKeyInitNoHeap(&key);
        const DhGroupParams* g = tc_DhGetFfdhe2048();
        tc_DhSetKey(&key, g->prime, g->primeLength, g->generator, g->generatorLength);
    }
    ~TirnDh()
    {
        tc_DhKeyFree(&key);
        tc_FreeRng(&rng);
    }
};

// Returns a complete key pair on the group, owned by the caller. The key generation benchmark uses
// it merely as a source of parameters.
EVP_PKEY* OpensslFfdheKey()
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_keygen_init(ctx);
    // A writable array, because the parameter constructor takes a plain char pointer. The
    // parameter refers to this buffer rather than copying it, so the array has to live until the
    // set_params call; the length 0 means the string's own length is measured.
    char group[] = "ffdhe2048";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
                           OSSL_PARAM_construct_end()};
    // The group has to be set between keygen_init and generate: the first resets the context for
    // this operation and the second needs to know the group.
    EVP_PKEY_CTX_set_params(ctx, params);
    EVP_PKEY_generate(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
    return key;
}

void BM_DhKeyGen2048_Tirn(benchmark::State& state)
{
    TirnDh dh;
    uint8_t priv[256], pub[256];
    for (auto _ : state) {
        // The lengths go in as buffer capacities and come back as sizes written, so they are
        // restored for each call. 256 bytes hold any value of the 2048-bit group, since 2048 / 8 =
        // 256.
        uint32_t privLen = sizeof priv, pubLen = sizeof pub;
        if (tc_DhGenerateKeyPair(&dh.key, &dh.rng, priv, &privLen, pub, &pubLen) != 0)
            state.SkipWithError("key generation failed");
        benchmark::DoNotOptimize(pub);
    }
}
BENCHMARK(BM_DhKeyGen2048_Tirn);

// One context from the group's parameters for every key, as ours reuses
// its loaded group.
void BM_DhKeyGen2048_OpenSSL(benchmark::State& state)
{
    EVP_PKEY* group = OpensslFfdheKey();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(group, nullptr);
    EVP_PKEY_keygen_init(ctx);
    for (auto _ : state) {
        // A null pointer makes EVP_PKEY_keygen allocate the key, so the allocation and the free
        // below are part of the measured time.
        EVP_PKEY* key = nullptr;
        if (EVP_PKEY_keygen(ctx, &key) != 1)
            state.SkipWithError("key generation failed");
        EVP_PKEY_free(key);
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(group);
}
BENCHMARK(BM_DhKeyGen2048_OpenSSL);

void BM_DhAgree2048_Tirn(benchmark::State& state)
{
    TirnDh dh;
    uint8_t privA[256], pubA[256], privB[256], pubB[256], secret[256];
    uint32_t privALen = sizeof privA, pubALen = sizeof pubA, privBLen = sizeof privB, pubBLen = sizeof pubB;
    // One DhKey serves both parties: key pairs leave as byte arrays and the agreement takes them
    // back as bytes, so dh.key contributes the group.
    tc_DhGenerateKeyPair(&dh.key, &dh.rng, privA, &privALen, pubA, &pubALen);
    tc_DhGenerateKeyPair(&dh.key, &dh.rng, privB, &privBLen, pubB, &pubBLen);
    for (auto _ : state) {
        uint32_t secretLen = 0;
        if (tc_DhAgree(&dh.key, secret, &secretLen, privA, privALen, pubB, pubBLen) != 0)
            state.SkipWithError("agreement failed");
        benchmark::DoNotOptimize(secret);
    }
}
BENCHMARK(BM_DhAgree2048_Tirn);

void BM_DhAgree2048_OpenSSL(benchmark::State& state)
{
    EVP_PKEY* a = OpensslFfdheKey();
    EVP_PKEY* b = OpensslFfdheKey();
    uint8_t secret[256];
    // the context and its peer set up once, as for ECDH
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(a, nullptr);
    if (EVP_PKEY_derive_init(ctx) != 1 || EVP_PKEY_derive_set_peer(ctx, b) != 1)
        state.SkipWithError("derive set-up failed");
    for (auto _ : state) {
        // On entry len is the room in secret and on return the bytes written, so it starts from
        // 256 for every derivation.
        size_t len = sizeof secret;
        if (EVP_PKEY_derive(ctx, secret, &len) != 1)
            state.SkipWithError("derive failed");
        benchmark::DoNotOptimize(secret);
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(a);
    EVP_PKEY_free(b);
}
BENCHMARK(BM_DhAgree2048_OpenSSL);

// An OpenSSL-made key's traditional DER (PKCS#1 or ECPrivateKey), which
// both sides then decode.
std::vector<uint8_t> PrivateDer(EVP_PKEY* key)
{
    // With a null pointer i2d_PrivateKey allocates the output itself, so the bytes are copied to
    // the vector and the buffer goes back through OPENSSL_free. The function also consumes the key
    // it is given; callers must not use it afterwards.
    unsigned char* out = nullptr;
    int n = i2d_PrivateKey(key, &out);
    std::vector<uint8_t> bytes(out, out + n);
    OPENSSL_free(out);
    EVP_PKEY_free(key);
    return bytes;
}

const std::vector<uint8_t>& RsaPkcs1()
{
    // A function-local static is built on the first call only. The benchmarks call this before
    // their loops, so the slow RSA generation never falls inside a measurement.
    static const std::vector<uint8_t> der = PrivateDer(EVP_RSA_gen(2048));
    return der;
}

const std::vector<uint8_t>& EcSec1()
{
    static const std::vector<uint8_t> der = PrivateDer(EVP_EC_gen("P-256"));
    return der;
}

void DecodeOpenssl(benchmark::State& state, int type, const std::vector<uint8_t>& der)
{
    for (auto _ : state) {
        // d2i_PrivateKey moves the pointer past what it has parsed, so each iteration needs a
        // fresh one at the start of the DER.
        const unsigned char* p = der.data();
        EVP_PKEY* key = d2i_PrivateKey(type, nullptr, &p, static_cast<long>(der.size()));
        if (key == nullptr)
            state.SkipWithError("decode failed");
        // Freeing is timed too, as clearing the key is in the Tirn runs; EVP_PKEY_free accepts the
        // null left by a failed decode.
        EVP_PKEY_free(key);
    }
}

void BM_RsaPrivateKeyDecode2048_Tirn(benchmark::State& state)
{
    const std::vector<uint8_t>& der = RsaPkcs1();
    for (auto _ : state) {
        RsaKey key{};
        // The position in the input starts at 0 again for each decode, along with a newly zeroed
        // key, so no iteration depends on the one before.
        uint32_t index = 0;
        if (tc_RsaPrivateKeyDecode(der.data(), &index, &key, static_cast<uint32_t>(der.size())) != 0)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(key);
        // Goes through the key's integers by address and wipes them inside the loop, the
        // counterpart of EVP_PKEY_free in the libcrypto run.
        for (BigInt* a : {&key.n, &key.e, &key.d, &key.p, &key.q, &key.dP, &key.dQ, &key.u})
            mp_wipe(a);
    }
}
BENCHMARK(BM_RsaPrivateKeyDecode2048_Tirn);

void BM_RsaPrivateKeyDecode2048_OpenSSL(benchmark::State& state)
{
    DecodeOpenssl(state, EVP_PKEY_RSA, RsaPkcs1());
}
BENCHMARK(BM_RsaPrivateKeyDecode2048_OpenSSL);

void BM_EccPrivateKeyDecodeP256_Tirn(benchmark::State& state)
{
    const std::vector<uint8_t>& der = EcSec1();
    for (auto _ : state) {
        EccKey key;
        tc_EccKeyInitNoHeap(&key);
        uint32_t index = 0;
        if (tc_EccPrivateKeyDecode(der.data(), &index, &key, static_cast<uint32_t>(der.size())) != 0)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(key);
        tc_EccKeyFree(&key);
    }
}
BENCHMARK(BM_EccPrivateKeyDecodeP256_Tirn);

void BM_EccPrivateKeyDecodeP256_OpenSSL(benchmark::State& state)
{
    DecodeOpenssl(state, EVP_PKEY_EC, EcSec1());
}
BENCHMARK(BM_EccPrivateKeyDecodeP256_OpenSSL);

} // namespace
