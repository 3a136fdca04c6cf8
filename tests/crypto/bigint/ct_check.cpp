// Constant-time check of the big-integer paths that take secrets, run under
// valgrind memcheck: the secret digits are marked undefined, so any jump or
// memory address that depends on them is reported as a use of an
// uninitialised value, and valgrind's error exit code fails the test.
// Lengths (used) stay defined: the layer treats them as public.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "ct.h"
#include "bigint/bigint_core.h"
#include "bigint/bigint_ifma_kernel.h"
#include "bigint/bigint_mont.h"
#include "tirncrypt/bigint.h"

namespace {

using tirntest::ct::Declassify;
using tirntest::ct::Expect;
using tirntest::ct::MarkSecret;

void Secret(BigInt* a)
{
    MarkSecret(a->digits, sizeof(a->digits));
}

// Results depend on the secret; they are made defined before the check.
bool Same(BigInt* a, const BigInt* b)
{
    Declassify(*a);
    return mp_cmp(a, b) == 0 && a->used == b->used;
}

BigInt FromHex(const char* hex)
{
    BigInt a;
    mp_init(&a);
    mp_read_radix(&a, hex, 16);
    return a;
}

// Digits of a value from a counter, so operands differ per size.
BigInt Pattern(int digits, uint32_t seed)
{
    BigInt a;
    mp_init(&a);
    uint32_t x = seed;
    for (int i = 0; i < digits; i++) {
        x = x * 1664525u + 1013904223u;
        a.digits[i] = x;
    }
    a.digits[digits - 1] |= 0x80000000u;
    a.used = digits;
    return a;
}

void Exponentiation(int digits)
{
    BigInt p = Pattern(digits, 7), g = Pattern(digits - 1, 9), x = Pattern(digits, 11), y, want;
    p.digits[0] |= 1;
    mp_init_multi(&y, &want, nullptr, nullptr, nullptr, nullptr);
    x.digits[digits - 1] &= 0x7FFFFFFF;
    mp_exp_mod_ct(&g, &x, p.used, &p, &want);

    BigInt secret = x;
    Secret(&secret);
    Expect(mp_exp_mod_ct(&g, &secret, p.used, &p, &y) == 0 && Same(&y, &want), "mp_exp_mod_ct");
    Secret(&secret);
    Expect(mp_exp_mod(&g, &secret, &p, &y) == 0 && Same(&y, &want), "mp_exp_mod, ladder");
    // The pair RSA runs for its two prime factors, the moduli secret too.
    BigInt secretP = p;
    Secret(&secretP);
    Secret(&secret);
    tirn::bn::MontField f;
    tirn::bn::InitField(f, &secretP, true);
    uint64_t gl[tirn::bn::kLimbs] = {}, gm[tirn::bn::kLimbs], ya[tirn::bn::kLimbs], yb[tirn::bn::kLimbs];
    tirn::bn::LoadLimbs(gl, g.digits, tirn::bn::LimbsFor(g.used));
    tirn::bn::ToMontWide(f, gl, tirn::bn::LimbsFor(g.used), gm);
    tirn::bn::ExpModSecretPair({&f, &secretP, gm, secret.digits, p.used, ya},
                               {&f, &secretP, gm, secret.digits, p.used, yb});
    BigInt y2;
    mp_init(&y2);
    tirn::bn::StoreElement(f, ya, &y);
    tirn::bn::StoreElement(f, yb, &y2);
    Expect(Same(&y, &want) && Same(&y2, &want), "secret-modulus exponentiation pair");

    // Base 2: the window values are secret.
    BigInt two = FromHex("2");
    mp_exp_mod_ct(&two, &x, x.used, &p, &want);
    Secret(&secret);
    Expect(mp_exp_mod(&two, &secret, &p, &y) == 0 && Same(&y, &want), "mp_exp_mod, base 2");
}

// The IFMA kernel through its portable twin (valgrind cannot run AVX-512):
// products of secret operands modulo a secret modulus, one and two side by
// side, and the masked scan of a secret table by a secret index.
template <int N>
void IfmaTwin()
{
    using tirn::bn::ifma::Lanes64;
    using tirn::bn::ifma::ProductJob;
    constexpr int limbs = 4 * N;
    constexpr uint64_t mask52 = (uint64_t{1} << 52) - 1;
    uint64_t n[limbs], a[limbs], b[limbs], want[limbs], r[limbs], r2[limbs];
    uint64_t x = 0x9E3779B97F4A7C15u;
    for (int i = 0; i < limbs; i++) {
        x = x * 6364136223846793005u + 1442695040888963407u;
        n[i] = x & mask52;
        a[i] = (x >> 7) & mask52;
        b[i] = (x >> 11) & mask52;
    }
    // n odd and below R / 4; a and b below n.
    n[0] |= 1;
    n[limbs - 1] = (n[limbs - 1] >> 3) | (uint64_t{1} << 47);
    a[limbs - 1] = b[limbs - 1] = n[limbs - 1] >> 1;
    uint64_t inv = n[0];
    for (int i = 0; i < 5; i++)
        inv *= 2 - n[0] * inv;
    uint64_t k0 = (0 - inv) & mask52;
    const ProductJob reference{want, a, b, n, k0};
    tirn::bn::ifma::Amm52<Lanes64, N, 1>(&reference);

    for (uint64_t* secret : {n, a, b})
        MarkSecret(secret, sizeof(uint64_t) * limbs);
    MarkSecret(k0);
    const ProductJob one{r, a, b, n, k0};
    tirn::bn::ifma::Amm52<Lanes64, N, 1>(&one);
    Declassify(r, sizeof r);
    Expect(memcmp(r, want, sizeof r) == 0, "IFMA twin product");
    const ProductJob two[2] = {{r, a, b, n, k0}, {r2, b, a, n, k0}};
    tirn::bn::ifma::Amm52<Lanes64, N, 2>(two);
    Declassify(r, sizeof r);
    Declassify(r2, sizeof r2);
    Expect(memcmp(r, want, sizeof r) == 0 && memcmp(r2, want, sizeof r2) == 0, "IFMA twin pair");

    uint64_t table[32 * limbs], out[limbs];
    for (int i = 0; i < 32 * limbs; i++)
        table[i] = static_cast<uint64_t>(i) * 0x0101010101u;
    uint32_t index = 21;
    MarkSecret(table, sizeof table);
    MarkSecret(index);
    tirn::bn::ifma::Select52<Lanes64, N>(table, limbs, 32, index, out);
    Declassify(out, sizeof out);
    Expect(out[0] == 21u * limbs * 0x0101010101u && out[limbs - 1] == (22u * limbs - 1) * 0x0101010101u,
           "IFMA twin table scan");
}

// The set-up of secret moduli: the scalar and IFMA fields without a
// division, reductions of wide values, the constant-time inverse, the
// masked reduction by shift and subtraction.
void SecretModuli(int digits)
{
    BigInt p = Pattern(digits, 31), x = Pattern(2 * digits, 33), want;
    mp_init(&want);
    p.digits[0] |= 1;
    tirn::bn::MontField pub, f;
    tirn::bn::InitField(pub, &p);
    BigInt secretP = p;
    Secret(&secretP);
    tirn::bn::InitField(f, &secretP, true);
    Declassify(f);
    Expect(memcmp(f.one, pub.one, sizeof f.one) == 0 && memcmp(f.rr, pub.rr, sizeof f.rr) == 0 && f.rho == pub.rho,
           "secret field set-up");
    Secret(&secretP);
    tirn::bn::InitField(f, &secretP, true);
    tirn::bn::VectorField vf, vpub;
    tirn::bn::IfmaOpen(vpub, &p);
    tirn::bn::IfmaOpen(vf, &secretP, &f);
    Declassify(vf);
    Expect(memcmp(&vf, &vpub, sizeof vf) == 0, "secret IFMA field set-up");

    // x mod p: through the Montgomery form, and by shift and subtraction.
    ReduceModulo(&x, &p, &want);
    BigInt secretX = x, got;
    mp_init(&got);
    Secret(&secretX);
    uint64_t xl[tirn::bn::kLimbs * 2] = {}, m[tirn::bn::kLimbs], back[tirn::bn::kLimbs];
    const int xLimbs = tirn::bn::LimbsFor(x.used);
    tirn::bn::LoadLimbs(xl, secretX.digits, xLimbs);
    tirn::bn::ToMontWide(f, xl, xLimbs, m);
    tirn::bn::FromMont(f, back, m);
    tirn::bn::StoreElement(f, back, &got);
    Expect(Same(&got, &want), "ToMontWide");
    tirn::bn::ReduceDigitsCt(secretX.digits, x.used, &secretP, &got);
    Expect(Same(&got, &want), "ReduceDigitsCt");

    // The inverse of x mod p, of x and p both secret.
    BigInt inv;
    mp_init(&inv);
    if (mp_inv_mod(&want, &p, &inv) != 0)
        return;
    uint64_t v[tirn::bn::kLimbs] = {}, out[tirn::bn::kLimbs];
    tirn::bn::LoadLimbs(v, want.digits, f.limbs);
    MarkSecret(v, sizeof v);
    const bool invertible = tirn::bn::InvertOddCt(f.m, v, f.limbs, out);
    tirn::bn::StoreElement(f, out, &got);
    Expect(invertible && Same(&got, &inv), "InvertOddCt");
}

void Inverse(const char* primeHex)
{
    BigInt p = FromHex(primeHex), a = Pattern(p.used - 1, 5), c, want;
    mp_init_multi(&c, &want, nullptr, nullptr, nullptr, nullptr);
    uint32_t rho;
    mp_mont_setup(&p, &rho);
    mp_inv_mod_mont_ct(&a, &p, &want, rho);
    BigInt secret = a;
    Secret(&secret);
    Expect(mp_inv_mod_mont_ct(&secret, &p, &c, rho) == 0 && Same(&c, &want), "mp_inv_mod_mont_ct");
}

void Selections()
{
    BigInt a = Pattern(8, 1), b = Pattern(8, 2), a0 = a, b0 = b;
    int swap = 1;
    MarkSecret(swap);
    Secret(&a);
    Secret(&b);
    mp_cond_swap_ct(&a, &b, 8, swap);
    Expect(Same(&a, &b0) && Same(&b, &a0), "mp_cond_swap_ct");

    BigInt from = Pattern(8, 3), to = Pattern(8, 4);
    int flag = 1;
    MarkSecret(flag);
    Secret(&from);
    Expect(mp_cond_copy(&from, flag, &to) == 0, "mp_cond_copy");
    BigInt want = Pattern(8, 3);
    Expect(Same(&to, &want), "mp_cond_copy value");
}

// The field operations of the curves: masked corrections, fixed loops.
void FieldOps()
{
    BigInt p = FromHex("FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF");
    BigInt a = Pattern(8, 21), b = Pattern(8, 22), c, want, prod;
    mp_init_multi(&c, &want, &prod, nullptr, nullptr, nullptr);
    ReduceModulo(&a, &p, &a);
    ReduceModulo(&b, &p, &b);
    Expect(a.used == 8 && b.used == 8, "operands of full length");
    uint32_t rho;
    mp_mont_setup(&p, &rho);

    BigInt sa = a, sb = b;
    Secret(&sa);
    Secret(&sb);
    mp_add_mod(&a, &b, &p, &want);
    Expect(mp_add_mod_ct(&sa, &sb, &p, &c) == 0 && Same(&c, &want), "mp_add_mod_ct");
    Secret(&sa);
    mp_sub_mod(&a, &b, &p, &want);
    Expect(mp_sub_mod_ct(&sa, &sb, &p, &c) == 0 && Same(&c, &want), "mp_sub_mod_ct");
    Secret(&sa);
    mp_halve_mod_ct(&a, &p, &want);
    Expect(mp_halve_mod_ct(&sa, &p, &c) == 0 && Same(&c, &want), "mp_halve_mod_ct");

    mp_mul(&a, &b, &prod);
    want = prod;
    mp_mont_reduce(&want, &p, rho);
    Secret(&prod);
    Expect(mp_mont_reduce(&prod, &p, rho) == 0 && Same(&prod, &want), "mp_mont_reduce");
}

} // namespace

int main()
{
    return tirntest::ct::Run("big-integer", [] {
        for (int digits : {2, 8, 17, 32, 64})
            Exponentiation(digits);
        Inverse("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF000000000000000000000001");             // secp224r1
        Inverse("7FFFFFFFFFFFFFFFFFFFFFFF7FFFFFFFFFFF8000000000007FFFFFFFFFFF");         // prime239v1
        Inverse("FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF");     // secp256r1
        Inverse("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFF"
                "0000000000000000FFFFFFFF");                                             // secp384r1
        Inverse("1FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
                "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF");       // secp521r1
        Selections();
        FieldOps();
        for (int digits : {3, 8, 16, 32, 33})
            SecretModuli(digits);
        IfmaTwin<3>();
        IfmaTwin<5>();
        IfmaTwin<6>();
        IfmaTwin<11>();
    });
}
