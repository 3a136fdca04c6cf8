// Big integers beside libcrypto's BN: Montgomery multiplication and
// constant-time modular exponentiation at 1024 and 2048 bits, modular
// inverses at 256 and 2048 bits.
#include <benchmark/benchmark.h>

#include <openssl/bn.h>

#include <random>
#include <vector>

#include "tirncrypt/bigint.h"

namespace {

// Deterministic operands: an odd modulus with its top bit set, and values
// below it.
struct Operands {
    // Each vector is a big-endian number of bits / 8 bytes, the layout that both
    // mp_read_unsigned_bin and BN_bin2bn read, so one Operands feeds either library unchanged.
    std::vector<uint8_t> m, a, b, e;
};

// Seeding with the size means the Tirn and the OpenSSL run of one size get identical numbers, and
// so does every later run. bits has to be a multiple of 8 and at least 8, since the fix-ups below
// index the first and last byte.
Operands Make(int bits)
{
    std::mt19937_64 rng(static_cast<uint64_t>(bits));
    auto bytes = [&](size_t n) {
        std::vector<uint8_t> v(n);
        // Each byte takes one full 64-bit draw and keeps its low eight bits.
        for (auto& x : v)
            x = static_cast<uint8_t>(rng());
        return v;
    };
    size_t n = static_cast<size_t>(bits) / 8;
    // A braced list is evaluated left to right, so m, a, b and e come from the generator in a
    // fixed order; drawing them in another order would change all the operands.
    Operands o{bytes(n), bytes(n), bytes(n), bytes(n)};
    // Byte 0 is the most significant: for 1024 bits n is 128 and this makes m at least 2^1023, so
    // the modulus has its full width.
    o.m[0] |= 0x80;
    // Montgomery reduction needs a modulus that is invertible modulo the word base, which holds
    // just for odd ones.
    o.m[n - 1] |= 1;
    // With the top bit clear a value is below 2^(bits-1), hence below m, and needs no reduction
    // before use.
    o.a[0] &= 0x7F;
    o.b[0] &= 0x7F;
    o.e[0] &= 0x7F;
    return o;
}

BigInt Load(const std::vector<uint8_t>& v)
{
    BigInt x;
    mp_init(&x);
    mp_read_unsigned_bin(&x, v.data(), static_cast<int>(v.size()));
    return x;
}

// Passing nullptr makes BN_bin2bn allocate the number; the caller owns it and must release it with
// BN_free.
BIGNUM* LoadBn(const std::vector<uint8_t>& v)
{
    return BN_bin2bn(v.data(), static_cast<int>(v.size()), nullptr);
}

// The library's Montgomery multiplication: full product, then reduction.
void BM_MontMul_Tirn(benchmark::State& state)
{
    Operands o = Make(static_cast<int>(state.range(0)));
    BigInt m = Load(o.m), a = Load(o.a), b = Load(o.b), c;
    mp_init(&c);
    uint32_t rho;
    // rho depends on the modulus alone, so it is computed once outside the timed loop, as
    // BN_MONT_CTX_set is in the libcrypto run.
    mp_mont_setup(&m, &rho);
    for (auto _ : state) {
        mp_mul(&a, &b, &c);
        // The reduction works in place on the double-width product. a and b are never converted to
        // Montgomery form, so c is a*b/R mod m, a different number from a*b mod m but the same
        // work.
        mp_mont_reduce(&c, &m, rho);
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_MontMul_Tirn)->Arg(256)->Arg(1024)->Arg(2048);

void BM_MontMul_OpenSSL(benchmark::State& state)
{
    Operands o = Make(static_cast<int>(state.range(0)));
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM *m = LoadBn(o.m), *a = LoadBn(o.a), *b = LoadBn(o.b), *c = BN_new();
    BN_MONT_CTX* mont = BN_MONT_CTX_new();
    BN_MONT_CTX_set(mont, m, ctx);
    for (auto _ : state) {
        BN_mod_mul_montgomery(c, a, b, mont, ctx);
        benchmark::DoNotOptimize(c);
    }
    BN_MONT_CTX_free(mont);
    BN_free(m);
    BN_free(a);
    BN_free(b);
    BN_free(c);
    BN_CTX_free(ctx);
}
BENCHMARK(BM_MontMul_OpenSSL)->Arg(256)->Arg(1024)->Arg(2048);

// Secret exponent of the modulus's size, constant-time forms.
void BM_ExpModCt_Tirn(benchmark::State& state)
{
    Operands o = Make(static_cast<int>(state.range(0)));
    BigInt m = Load(o.m), g = Load(o.a), x = Load(o.e), y;
    mp_init(&y);
    for (auto _ : state) {
        // The length argument comes from the modulus and not from x, so an exponent with leading
        // zeros is passed with the same length as a full one.
        if (mp_exp_mod_ct(&g, &x, m.used, &m, &y) != 0)
            state.SkipWithError("exp failed");
        benchmark::DoNotOptimize(y);
    }
}
BENCHMARK(BM_ExpModCt_Tirn)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);

void BM_ExpModCt_OpenSSL(benchmark::State& state)
{
    Operands o = Make(static_cast<int>(state.range(0)));
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM *m = LoadBn(o.m), *g = LoadBn(o.a), *x = LoadBn(o.e), *y = BN_new();
    BN_set_flags(x, BN_FLG_CONSTTIME);
    for (auto _ : state) {
        // No Montgomery context given: set up per call, as the library does.
        if (BN_mod_exp_mont_consttime(y, g, x, m, ctx, nullptr) != 1)
            state.SkipWithError("exp failed");
        benchmark::DoNotOptimize(y);
    }
    BN_free(m);
    BN_free(g);
    BN_free(x);
    BN_free(y);
    BN_CTX_free(ctx);
}
BENCHMARK(BM_ExpModCt_OpenSSL)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);

// The P-256 prime; inverses of a value below it.
const char* kP256 = "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF";

void BM_InvMod256_Tirn(benchmark::State& state)
{
    // Only o.a is used. Its top bit is clear, so it is below 2^255 and therefore below the prime,
    // whose leading 32 bits are all ones.
    Operands o = Make(256);
    BigInt p, a = Load(o.a), c;
    // The trailing nullptrs fill the slots of the fixed six-pointer call that have no number to
    // initialise.
    mp_init_multi(&p, &c, nullptr, nullptr, nullptr, nullptr);
    mp_read_radix(&p, kP256, 16);
    for (auto _ : state) {
        mp_inv_mod(&a, &p, &c);
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_InvMod256_Tirn);

// Body of both P-256 inverse runs for libcrypto; the flag on a is the one difference between them,
// so their gap is the price of the constant-time path.
void InvMod256OpenSSL(benchmark::State& state, bool constantTime)
{
    Operands o = Make(256);
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM *p = nullptr, *a = LoadBn(o.a), *c = BN_new();
    // BN_hex2bn allocates a number when the pointer it is given holds null, which is why p starts
    // as nullptr.
    BN_hex2bn(&p, kP256);
    // BN_mod_inverse looks at this flag on its inputs and switches to its branch-free algorithm
    // when it is set.
    if (constantTime)
        BN_set_flags(a, BN_FLG_CONSTTIME);
    for (auto _ : state) {
        // Handing in c reuses one result number, so the loop does not allocate a new one per
        // inverse.
        BN_mod_inverse(c, a, p, ctx);
        benchmark::DoNotOptimize(c);
    }
    BN_free(p);
    BN_free(a);
    BN_free(c);
    BN_CTX_free(ctx);
}

void BM_InvMod256_OpenSSL(benchmark::State& state)
{
    InvMod256OpenSSL(state, false);
}
BENCHMARK(BM_InvMod256_OpenSSL);

// The blinding inverse of RSA-2048: a random value modulo an odd 2048-bit
// modulus.
void BM_InvMod2048_Tirn(benchmark::State& state)
{
    // The modulus is merely odd, not known to be prime, so a could share a factor with it; that is
    // why both 2048-bit runs check for a missing inverse while the runs over the P-256 prime do
    // not.
    Operands o = Make(2048);
    BigInt m = Load(o.m), a = Load(o.a), c;
    mp_init(&c);
    for (auto _ : state) {
        if (mp_inv_mod(&a, &m, &c) != 0)
            state.SkipWithError("no inverse");
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_InvMod2048_Tirn);

void BM_InvMod2048_OpenSSL(benchmark::State& state)
{
    Operands o = Make(2048);
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM *m = LoadBn(o.m), *a = LoadBn(o.a), *c = BN_new();
    for (auto _ : state) {
        if (BN_mod_inverse(c, a, m, ctx) == nullptr)
            state.SkipWithError("no inverse");
        benchmark::DoNotOptimize(c);
    }
    BN_free(m);
    BN_free(a);
    BN_free(c);
    BN_CTX_free(ctx);
}
BENCHMARK(BM_InvMod2048_OpenSSL);

// The constant-time inverse (a^(p-2) in Montgomery form) beside libcrypto's
// constant-time inverse.
void BM_InvModCt256_Tirn(benchmark::State& state)
{
    Operands o = Make(256);
    BigInt p, a = Load(o.a), c;
    mp_init_multi(&p, &c, nullptr, nullptr, nullptr, nullptr);
    mp_read_radix(&p, kP256, 16);
    uint32_t rho;
    // The inverse takes rho as an argument, so it is prepared before timing starts and its cost is
    // not part of the result.
    mp_mont_setup(&p, &rho);
    for (auto _ : state) {
        mp_inv_mod_mont_ct(&a, &p, &c, rho);
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_InvModCt256_Tirn);

void BM_InvModCt256_OpenSSL(benchmark::State& state)
{
    InvMod256OpenSSL(state, true);
}
BENCHMARK(BM_InvModCt256_OpenSSL);

} // namespace
