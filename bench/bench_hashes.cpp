// Digests and the random generator, beside libcrypto's same operations.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <vector>

#include "tirncrypt/hmac.h"
#include "tirncrypt/random.h"
#include "tirncrypt/sha.h"
#include "tirncrypt/sha256.h"
#include "tirncrypt/sha3.h"
#include "tirncrypt/sha512.h"

namespace {

// Measures hashing, HMAC and random generation over buffers allocated before timing. For digests a
// template takes the state type and its three functions as compile-time arguments, while the
// libcrypto side takes an algorithm name; a macro then stamps out a matching pair of benchmarks
// for each digest. Every iteration processes a whole message from initialisation to final output.
// The HMAC and generator benchmarks are written out singly, since their set-up differs, and all of
// them report bytes per second.
template <typename State, int (*Init)(State*), int (*Update)(State*, const uint8_t*, uint32_t),
          int (*Final)(State*, uint8_t*)>
void DigestTirn(benchmark::State& state)
{
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5a);
    // 64 bytes fit the longest digest used here, SHA-512; shorter ones fill only the front.
    uint8_t out[64];
    State s;
    for (auto _ : state) {
        // Final ends a message, so the state has to be initialised again before the next one. That
        // cost belongs to the figure and shows more at 1024 bytes than at 16384.
        Init(&s);
        Update(&s, data.data(), static_cast<uint32_t>(data.size()));
        Final(&s, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// DigestTirn expects an Init that takes just the state, but the SHA-3 one also wants a heap hint
// and a device id; this wrapper fills them in to fit the template's signature.
int Sha3_256InitPlain(Sha3State* s)
{
    return tc_Sha3_256Init(s, nullptr, TC_INVALID_DEVID);
}

void DigestOpenSsl(benchmark::State& state, const char* name)
{
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5a);
    uint8_t out[64];
    unsigned outLen;
    // Fetching looks the algorithm up by name among the providers, a slow step, so it is done once
    // and the loop reuses the method object.
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    for (auto _ : state) {
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, data.data(), data.size());
        EVP_DigestFinal_ex(ctx, out, &outLen);
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

} // namespace

// Op names the two benchmarks and Prefix is pasted onto Init, Update and Final: tc_Sha256 gives
// tc_Sha256Init and so on. All three functions must therefore exist under that prefix with the
// template's signatures. The last line has no semicolon, so each use supplies it.
#define TIRN_DIGEST_BENCH(Op, StateT, Prefix, sslName)                                               \
    static void BM_##Op##_Tirn(benchmark::State& state)                                             \
    {                                                                                               \
        DigestTirn<StateT, Prefix##Init, Prefix##Update, Prefix##Final>(state);                     \
    }                                                                                               \
    BENCHMARK(BM_##Op##_Tirn)->Arg(1024)->Arg(16384);                                               \
    static void BM_##Op##_OpenSSL(benchmark::State& state)                                          \
    {                                                                                               \
        DigestOpenSsl(state, sslName);                                                              \
    }                                                                                               \
    BENCHMARK(BM_##Op##_OpenSSL)->Arg(1024)->Arg(16384)

TIRN_DIGEST_BENCH(Sha1, Sha1State, tc_Sha1, "SHA1");
TIRN_DIGEST_BENCH(Sha256, Sha256State, tc_Sha256, "SHA256");
// SHA-384 is SHA-512's algorithm with other starting values and a shortened output, so it works on
// the same state type.
TIRN_DIGEST_BENCH(Sha384, Sha512State, tc_Sha384, "SHA384");
TIRN_DIGEST_BENCH(Sha512, Sha512State, tc_Sha512, "SHA512");

// Written out by hand because the Init here is the wrapper above, which the macro's name pasting
// could not reach.
static void BM_Sha3_256_Tirn(benchmark::State& state)
{
    DigestTirn<Sha3State, Sha3_256InitPlain, tc_Sha3_256Update, tc_Sha3_256Final>(state);
}
BENCHMARK(BM_Sha3_256_Tirn)->Arg(1024)->Arg(16384);
static void BM_Sha3_256_OpenSSL(benchmark::State& state)
{
    DigestOpenSsl(state, "SHA3-256");
}
BENCHMARK(BM_Sha3_256_OpenSSL)->Arg(1024)->Arg(16384);

// HMAC-SHA256 with a 32-byte key, keyed afresh for every message.
static void BM_HmacSha256_Tirn(benchmark::State& state)
{
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5a);
    // The remaining 29 bytes are zero. The libcrypto run uses the same key.
    const uint8_t key[32] = {1, 2, 3};
    uint8_t out[32];
    HmacState h;
    tc_HmacInit(&h, nullptr, TC_INVALID_DEVID);
    for (auto _ : state) {
        // Setting the key inside the loop makes each message pay for preparing the padded key
        // blocks, as the libcrypto run does by passing the key to EVP_MAC_init.
        tc_HmacSetKey(&h, TC_HASH_TYPE_SHA256, key, sizeof key);
        tc_HmacUpdate(&h, data.data(), static_cast<uint32_t>(data.size()));
        tc_HmacFinal(&h, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HmacSha256_Tirn)->Arg(1024)->Arg(16384);

static void BM_HmacSha256_OpenSSL(benchmark::State& state)
{
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5a);
    const uint8_t key[32] = {1, 2, 3};
    uint8_t out[32];
    size_t outLen;
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    // The parameter keeps a pointer to this array, so the array has to stay alive for as long as
    // params is used, here the entire loop.
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    for (auto _ : state) {
        // Giving the key again on every call forces a full rekey; with a null key EVP_MAC_init
        // would reuse the one already set and skip work that the Tirn run does.
        EVP_MAC_init(ctx, key, sizeof key, params);
        EVP_MAC_update(ctx, data.data(), data.size());
        EVP_MAC_final(ctx, out, &outLen, sizeof out);
        benchmark::DoNotOptimize(out);
    }
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HmacSha256_OpenSSL)->Arg(1024)->Arg(16384);

// Random output: our Hash_DRBG over SHA-256 beside libcrypto's own
// Hash_DRBG over SHA-256 (no prediction resistance, no additional input).
static void BM_DrbgGenerate_Tirn(benchmark::State& state)
{
    RngState rng{};
    // Seeding happens once, outside the timing, so the figure is for producing output from a
    // running generator.
    tc_InitRng(&rng);
    std::vector<uint8_t> out(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        // The generator's state advances with each call, so iterations yield different bytes. At
        // 32 bytes the fixed cost per request dominates, at 16384 the hashing of output blocks.
        tc_RNG_GenerateBlock(&rng, out.data(), static_cast<uint32_t>(out.size()));
        benchmark::DoNotOptimize(out.data());
    }
    tc_FreeRng(&rng);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DrbgGenerate_Tirn)->Arg(32)->Arg(16384);

static void BM_DrbgGenerate_OpenSSL(benchmark::State& state)
{
    EVP_RAND* rand = EVP_RAND_fetch(nullptr, "HASH-DRBG", nullptr);
    // The library's primary generator becomes the parent, from which this one draws its seed.
    EVP_RAND_CTX* ctx = EVP_RAND_CTX_new(rand, RAND_get0_primary(nullptr));
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    // Asks for 256-bit strength without prediction resistance or a personalisation string. A
    // libcrypto that does not offer this generator leads to a skipped benchmark with a message
    // instead of a failed program.
    if (ctx == nullptr || !EVP_RAND_instantiate(ctx, 256, 0, nullptr, 0, params)) {
        state.SkipWithError("libcrypto Hash_DRBG unavailable");
        return;
    }
    std::vector<uint8_t> out(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        // The request repeats the 256-bit strength given at instantiation; a generator refuses
        // requests above its own strength.
        EVP_RAND_generate(ctx, out.data(), out.size(), 256, 0, nullptr, 0);
        benchmark::DoNotOptimize(out.data());
    }
    EVP_RAND_CTX_free(ctx);
    EVP_RAND_free(rand);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DrbgGenerate_OpenSSL)->Arg(32)->Arg(16384);
