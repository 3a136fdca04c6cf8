// ECDSA sign/verify, ECDH and key generation beside libcrypto's.
#include <benchmark/benchmark.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <cstring>

#include "ec/ecc.h"
#include "tirncrypt/ecc.h"
#include "tirncrypt/random.h"

namespace {

// Compares elliptic-curve operations of the two libraries by preparing matching fixtures, Tirn and
// Ossl, each with a key, a peer on the same curve, a fixed 32-byte hash and a valid signature over
// it. The signing, verifying and agreement loops draw on these, so only the operation itself is
// timed. The Generic runs wrap the Tirn benchmarks in a switch that turns off the fixed-width
// code. Below that level, FieldChain times single field operations. Both fixtures release what
// they hold when the benchmark function returns.
struct Tirn {
    RngState rng;
    EccKey key, peer;
    uint8_t hash[32];
    uint8_t sig[160];
    uint32_t sigLen = sizeof(sig);

    explicit Tirn(int curveId)
    {
        tc_InitRng(&rng);
        tc_EccKeyInit(&key, nullptr, TC_INVALID_DEVID);
        tc_EccKeyInit(&peer, nullptr, TC_INVALID_DEVID);
        tc_EccGenerateKey(&rng, 0, &key, curveId);
        tc_EccGenerateKey(&rng, 0, &peer, curveId);
        // The shared-secret call has no generator parameter, so the key is given one here. It is
        // passed by address, which is why the destructor frees the keys before the generator.
        tc_EccSetRng(&key, &rng);
        memset(hash, 0x5A, sizeof(hash));
        // Leaves a valid signature and its true length for the verify runs; signing runs overwrite
        // both.
        tc_EccSignHash(hash, sizeof(hash), sig, &sigLen, &rng, &key);
    }
    ~Tirn()
    {
        tc_EccKeyFree(&key);
        tc_EccKeyFree(&peer);
        tc_FreeRng(&rng);
    }
};

struct Ossl {
    EVP_PKEY* key = nullptr;
    EVP_PKEY* peer = nullptr;
    uint8_t hash[32];
    // Large enough for the biggest case: a P-521 signature in DER has two integers of up to 66
    // bytes plus 2 bytes of header each, 136 in all, and a 3-byte sequence header, making 139.
    uint8_t sig[160];
    size_t sigLen = sizeof(sig);

    static EVP_PKEY* Generate(int nid)
    {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr);
        EVP_PKEY* k = nullptr;
        EVP_PKEY_keygen_init(ctx);
        // The curve is a setting of the generation step, so it comes after keygen_init and before
        // the key is made.
        EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx, nid);
        EVP_PKEY_keygen(ctx, &k);
        EVP_PKEY_CTX_free(ctx);
        return k;
    }
    explicit Ossl(int nid) : key(Generate(nid)), peer(Generate(nid))
    {
        memset(hash, 0x5A, sizeof(hash));
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
        EVP_PKEY_sign_init(ctx);
        // sigLen enters as the buffer size and leaves as the signature's length, which the verify
        // run passes on.
        EVP_PKEY_sign(ctx, sig, &sigLen, hash, sizeof(hash));
        EVP_PKEY_CTX_free(ctx);
    }
    ~Ossl()
    {
        EVP_PKEY_free(key);
        EVP_PKEY_free(peer);
    }
};

// Maps the benchmark argument to a curve. Any value other than 256 or 384 selects P-521, so a new
// size needs its own case here and in Nid.
int TirnId(int bits)
{
    return bits == 256 ? TC_ECC_SECP256R1 : bits == 384 ? TC_ECC_SECP384R1 : TC_ECC_SECP521R1;
}

int Nid(int bits)
{
    return bits == 256 ? NID_X9_62_prime256v1 : bits == 384 ? NID_secp384r1 : NID_secp521r1;
}

void BM_EcdsaSign_Tirn(benchmark::State& state)
{
    Tirn t(TirnId(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        // The previous call replaced the capacity with the length it wrote. DER signatures vary in
        // length, so without this reset a later, longer one could find too little room declared.
        t.sigLen = sizeof(t.sig);
        benchmark::DoNotOptimize(tc_EccSignHash(t.hash, sizeof(t.hash), t.sig, &t.sigLen, &t.rng, &t.key));
    }
}

void BM_EcdsaSign_OpenSSL(benchmark::State& state)
{
    Ossl o(Nid(static_cast<int>(state.range(0))));
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(o.key, nullptr);
    EVP_PKEY_sign_init(ctx);
    for (auto _ : state) {
        o.sigLen = sizeof(o.sig);
        benchmark::DoNotOptimize(EVP_PKEY_sign(ctx, o.sig, &o.sigLen, o.hash, sizeof(o.hash)));
    }
    EVP_PKEY_CTX_free(ctx);
}

void BM_EcdsaVerify_Tirn(benchmark::State& state)
{
    Tirn t(TirnId(static_cast<int>(state.range(0))));
    // The verdict comes back through result, apart from the return code, and starts at 0 so that a
    // call that never sets it counts as a failure. The check sits after the loop and costs no
    // measured time.
    int result = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(tc_EccVerifyHash(t.sig, t.sigLen, t.hash, sizeof(t.hash), &result, &t.key));
    if (result != 1)
        state.SkipWithError("verification failed");
}

void BM_EcdsaVerify_OpenSSL(benchmark::State& state)
{
    Ossl o(Nid(static_cast<int>(state.range(0))));
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(o.key, nullptr);
    EVP_PKEY_verify_init(ctx);
    for (auto _ : state)
        benchmark::DoNotOptimize(EVP_PKEY_verify(ctx, o.sig, o.sigLen, o.hash, sizeof(o.hash)));
    EVP_PKEY_CTX_free(ctx);
}

void BM_Ecdh_Tirn(benchmark::State& state)
{
    Tirn t(TirnId(static_cast<int>(state.range(0))));
    // 66 bytes hold the widest shared secret: 521 bits need 65 full bytes for 520 bits and one
    // more for the last bit.
    uint8_t out[66];
    for (auto _ : state) {
        uint32_t len = sizeof(out);
        benchmark::DoNotOptimize(tc_EccSharedSecret(&t.key, &t.peer, out, &len));
    }
}

// The context with its peer is set up once: setting the peer also runs
// libcrypto's full public-key check (n Q = O), which ours leaves to
// tc_EccCheckKey.
void BM_Ecdh_OpenSSL(benchmark::State& state)
{
    Ossl o(Nid(static_cast<int>(state.range(0))));
    uint8_t out[66];
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(o.key, nullptr);
    EVP_PKEY_derive_init(ctx);
    EVP_PKEY_derive_set_peer(ctx, o.peer);
    for (auto _ : state) {
        size_t len = sizeof(out);
        benchmark::DoNotOptimize(EVP_PKEY_derive(ctx, out, &len));
    }
    EVP_PKEY_CTX_free(ctx);
}

void BM_EccKeyGen_Tirn(benchmark::State& state)
{
    // Only the generator of t is used; building its keys and signature happens before timing.
    Tirn t(TC_ECC_SECP256R1);
    for (auto _ : state) {
        EccKey k;
        tc_EccKeyInit(&k, nullptr, TC_INVALID_DEVID);
        benchmark::DoNotOptimize(tc_EccGenerateKey(&t.rng, 0, &k, TC_ECC_SECP256R1));
        // Initialising and freeing the key are timed with the generation, as allocation and free
        // are in the libcrypto run.
        tc_EccKeyFree(&k);
    }
}

// One context for every key, as ours reuses its curve set-up and RNG.
void BM_EccKeyGen_OpenSSL(benchmark::State& state)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx, NID_X9_62_prime256v1);
    for (auto _ : state) {
        EVP_PKEY* k = nullptr;
        if (EVP_PKEY_keygen(ctx, &k) != 1)
            state.SkipWithError("key generation failed");
        benchmark::DoNotOptimize(k);
        EVP_PKEY_free(k);
    }
    EVP_PKEY_CTX_free(ctx);
}

// The same operations forced onto the BigInt path (the state before the
// fixed-width layer).
struct GenericOnly {
    // The switch is shared by all curve code, so the destructor is what keeps later benchmarks off
    // the generic path. It sets false instead of the earlier value, so two nested objects would
    // end the mode early.
    GenericOnly() { tirn::ecc::SetGenericPathOnly(true); }
    ~GenericOnly() { tirn::ecc::SetGenericPathOnly(false); }
};

void BM_EcdsaSignGeneric_Tirn(benchmark::State& state)
{
    // Must exist before the inner benchmark runs: its key generation and first signature then take
    // the generic path too, and the switch goes back once it has returned.
    GenericOnly g;
    BM_EcdsaSign_Tirn(state);
}

void BM_EcdsaVerifyGeneric_Tirn(benchmark::State& state)
{
    GenericOnly g;
    BM_EcdsaVerify_Tirn(state);
}

void BM_EcdhGeneric_Tirn(benchmark::State& state)
{
    GenericOnly g;
    BM_Ecdh_Tirn(state);
}

void BM_EccKeyGenGeneric_Tirn(benchmark::State& state)
{
    GenericOnly g;
    BM_EccKeyGen_Tirn(state);
}

// One field product and one square of the fixed-width layer, in a chain so
// each waits for the last (the latency the point formulas see).
template <class F>
void FieldChain(benchmark::State& state, bool square)
{
    typename F::Elem a, b;
    // The starting values come from the modulus's own constants, so they are valid elements
    // without any random input. Adding them gives a multiplier that differs from the plain one
    // constant.
    F::SetLimbs(a, F::kMod.r2);
    F::SetLimbs(b, F::kMod.one);
    F::Add(b, b, a);
    for (auto _ : state) {
        // A hundred operations per iteration make the loop's own overhead small beside the field
        // work. Each result overwrites a, which is the next input, so the processor cannot overlap
        // them.
        for (int i = 0; i < 100; i++) {
            if (square)
                F::Sqr(a, a);
            else
                F::Mul(a, a, b);
        }
        benchmark::DoNotOptimize(a);
    }
    // Counts single operations, not chains: 10,000 iterations report 1,000,000 items, and the
    // inverse of the item rate is the time for one product or square.
    state.SetItemsProcessed(state.iterations() * 100);
}

template <class C>
void BM_FieldMul(benchmark::State& state)
{
    // The choice is made at run time but outside the loop; each branch is a separate
    // instantiation, so the chain itself contains no dispatch.
    if (tirn::ecc::UseAdxField())
        FieldChain<typename C::FpAdx>(state, state.range(0) != 0);
    else
        FieldChain<typename C::Fp>(state, state.range(0) != 0);
}

} // namespace

// Argument 0 times the product and 1 the square.
BENCHMARK(BM_FieldMul<tirn::ecc::CurveP256>)->Arg(0)->Arg(1);
BENCHMARK(BM_FieldMul<tirn::ecc::CurveP384>)->Arg(0)->Arg(1);
BENCHMARK(BM_FieldMul<tirn::ecc::CurveP521>)->Arg(0)->Arg(1);
// The arguments are curve sizes in bits, which TirnId and Nid translate, so a Tirn line and an
// OpenSSL line with the same number use the same curve.
BENCHMARK(BM_EcdsaSign_Tirn)->Arg(256)->Arg(384)->Arg(521)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EcdsaSign_OpenSSL)->Arg(256)->Arg(384)->Arg(521)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EcdsaVerify_Tirn)->Arg(256)->Arg(384)->Arg(521)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EcdsaVerify_OpenSSL)->Arg(256)->Arg(384)->Arg(521)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ecdh_Tirn)->Arg(256)->Arg(384)->Arg(521)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ecdh_OpenSSL)->Arg(256)->Arg(384)->Arg(521)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EccKeyGen_Tirn)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EccKeyGen_OpenSSL)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EcdsaSignGeneric_Tirn)->Arg(256)->Arg(384)->Arg(521)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EcdsaVerifyGeneric_Tirn)->Arg(256)->Arg(384)->Arg(521)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EcdhGeneric_Tirn)->Arg(256)->Arg(384)->Arg(521)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EccKeyGenGeneric_Tirn)->Unit(benchmark::kMicrosecond);
