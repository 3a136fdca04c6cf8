// Big integers: the accelerated Montgomery kernels against the portable ones
// over random operands, each path forced through the feature mask. The
// constant-time check under valgrind sees only the portable path (its CPU
// has neither ADX nor AVX-512), so agreement is checked here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "bigint/bigint_adx.h"
#include "bigint/bigint_core.h"
#include "bigint/bigint_ifma_kernel.h"
#include "internal/ct_select.h"
#include "bigint/bigint_mont.h"
#include "internal/cpu.h"
#include "skip.h"
#include "tirncrypt/bigint.h"

namespace {

using tirn::cpu::SetFeatureMask;

struct Path {
    const char* name;
    uint32_t mask;
};

constexpr Path kPaths[] = {
    {"portable", 0},
    {"bmi2/adx", tirn::cpu::kBmi2 | tirn::cpu::kAdx},
    {"all detected", ~0u},
};

struct MaskGuard {
    ~MaskGuard() { SetFeatureMask(~0u); }
};

BigInt RandomBits(std::mt19937_64& rng, int bits)
{
    BigInt a;
    mp_init(&a);
    for (int i = 0; i < (bits + 31) / 32; i++)
        a.digits[i] = static_cast<uint32_t>(rng());
    a.used = (bits + 31) / 32;
    if (bits % 32 != 0)
        a.digits[a.used - 1] &= (1u << (bits % 32)) - 1;
    a.digits[(bits - 1) / 32] |= 1u << ((bits - 1) % 32);
    return a;
}

BigInt RandomOdd(std::mt19937_64& rng, int bits)
{
    BigInt m = RandomBits(rng, bits);
    m.digits[0] |= 1;
    return m;
}

// Below m, with a random length so that short values come up too.
BigInt RandomBelow(std::mt19937_64& rng, const BigInt& m)
{
    int bits = mp_bit_length(&m);
    BigInt a = RandomBits(rng, 1 + static_cast<int>(rng() % static_cast<uint64_t>(bits)));
    ReduceModulo(&a, &m, &a);
    return a;
}

std::vector<uint64_t> ToLimbs52(const BigInt& a, int limbs)
{
    std::vector<uint64_t> out(static_cast<size_t>(limbs));
    for (int bit = 0; bit < 52 * limbs; bit++) {
        if (mp_test_bit(&a, bit) == 1)
            out[static_cast<size_t>(bit / 52)] |= uint64_t{1} << (bit % 52);
    }
    return out;
}

BigInt FromLimbs52(const std::vector<uint64_t>& l)
{
    BigInt a;
    mp_init(&a);
    for (size_t i = 0; i < l.size(); i++) {
        EXPECT_EQ(l[i] >> 52, 0u) << "limb " << i << " not normalised";
        for (int b = 0; b < 52; b++) {
            if ((l[i] >> b) & 1)
                mp_set_bit(&a, static_cast<int>(i) * 52 + b);
        }
    }
    return a;
}

// One Montgomery product of the 52-bit kernel: r, a, b, n of 4 vectors
// limbs, k0 = -n^-1 mod 2^52.
using Product52 = void (*)(uint64_t* r, const uint64_t* a, const uint64_t* b, const uint64_t* n, int vectors,
                           uint64_t k0);

// The kernel's portable twin, one product and two side by side.
template <int N>
void TwinProduct(uint64_t* r, const uint64_t* a, const uint64_t* b, const uint64_t* n, uint64_t k0)
{
    const tirn::bn::ifma::ProductJob job{r, a, b, n, k0};
    tirn::bn::ifma::Amm52<tirn::bn::ifma::Lanes64, N, 1>(&job);
}

template <int N>
void TwinPair(uint64_t* r, const uint64_t* a, const uint64_t* b, const uint64_t* n, uint64_t k0)
{
    // The second product is the first with the operands exchanged.
    std::vector<uint64_t> r2(4 * N);
    const tirn::bn::ifma::ProductJob jobs[2] = {{r, a, b, n, k0}, {r2.data(), b, a, n, k0}};
    tirn::bn::ifma::Amm52<tirn::bn::ifma::Lanes64, N, 2>(jobs);
    EXPECT_EQ(std::vector<uint64_t>(r, r + 4 * N), r2) << "the pair's two products";
}

template <int... N>
void Twin(std::integer_sequence<int, N...>, bool pair, uint64_t* r, const uint64_t* a, const uint64_t* b,
          const uint64_t* n, int vectors, uint64_t k0)
{
    ((vectors == N ? (pair ? TwinPair<N>(r, a, b, n, k0) : TwinProduct<N>(r, a, b, n, k0)) : void()), ...);
}

constexpr auto kVectorSizes = std::integer_sequence<int, 3, 4, 5, 6, 7, 8, 9, 10, 11>{};

void TwinSingle(uint64_t* r, const uint64_t* a, const uint64_t* b, const uint64_t* n, int vectors, uint64_t k0)
{
    Twin(kVectorSizes, false, r, a, b, n, vectors, k0);
}

void TwinSideBySide(uint64_t* r, const uint64_t* a, const uint64_t* b, const uint64_t* n, int vectors, uint64_t k0)
{
    Twin(kVectorSizes, vectors <= 6, r, a, b, n, vectors, k0);
}

// Every product of the kernel against a b R^-1 mod n from the record calls,
// at the largest modulus of each vector count and one just above the
// smaller, with operands up to 2n - 1 and all-ones moduli.
void CheckProducts(Product52 product)
{
    std::mt19937_64 rng(52);
    for (int vectors = 3; vectors <= 11; vectors++) {
        int limbs = 4 * vectors;
        for (int bits : {208 * vectors - 2, 208 * vectors - 207}) {
            bits = std::min(bits, 2144); // the reference products' limit
            SCOPED_TRACE(bits);
            for (int round = 0; round < 40; round++) {
                BigInt n = RandomOdd(rng, bits), twoN, a, b;
                mp_init_multi(&twoN, &a, &b, nullptr, nullptr, nullptr);
                if (round < 2) {
                    // All ones, where carries run the whole length.
                    mp_set_pow2(&n, bits);
                    mp_sub_digit(&n, 1, &n);
                }
                mp_add(&n, &n, &twoN);
                // Operands below 2n, the range products are fed back in.
                if (round % 2 == 0) {
                    mp_sub_digit(&twoN, 1, &a);
                    mp_sub_digit(&twoN, 1, &b);
                } else {
                    a = RandomBelow(rng, twoN);
                    b = RandomBelow(rng, twoN);
                }
                uint64_t inv = ToLimbs52(n, 1)[0], x = inv;
                for (int i = 0; i < 5; i++)
                    x *= 2 - inv * x;
                uint64_t k0 = (0 - x) & ((uint64_t{1} << 52) - 1);
                std::vector<uint64_t> la = ToLimbs52(a, limbs), lb = ToLimbs52(b, limbs);
                std::vector<uint64_t> ln = ToLimbs52(n, limbs), lr(static_cast<size_t>(limbs));
                product(lr.data(), la.data(), lb.data(), ln.data(), vectors, k0);
                BigInt r = FromLimbs52(lr);
                EXPECT_LT(mp_cmp(&r, &twoN), 0) << "product not below 2n";

                // a b R^-1 mod n by the record calls.
                BigInt rr, rinv, t, want, got;
                mp_init_multi(&rr, &rinv, &t, &want, &got, nullptr);
                mp_set_pow2(&rr, 52 * limbs);
                ASSERT_EQ(mp_inv_mod(&rr, &n, &rinv), 0);
                ReduceModulo(&a, &n, &a);
                ReduceModulo(&b, &n, &b);
                ASSERT_EQ(mp_mul_mod(&a, &b, &n, &t), 0);
                ASSERT_EQ(mp_mul_mod(&t, &rinv, &n, &want), 0);
                ReduceModulo(&r, &n, &got);
                EXPECT_EQ(mp_cmp(&got, &want), 0) << "round " << round;
            }
        }
    }
}

TEST(BigIntKernels, IfmaProductIsTheMontgomeryProduct)
{
    if (!tirn::bn::IfmaUsable(1024))
        TIRN_IMPOSSIBLE_HERE() << "the CPU has no AVX-512 IFMA; ran: the portable twin";
    CheckProducts(tirn::bn::IfmaMontMul);
}

// The portable twin the constant-time check runs: the same products, one
// and two side by side, on any CPU.
TEST(BigIntKernels, IfmaTwinIsTheMontgomeryProduct)
{
    CheckProducts(TwinSingle);
    CheckProducts(TwinSideBySide);
}

// The twin and the instructions give the same limbs, unnormalised lanes
// and all, and the same table entries.
TEST(BigIntKernels, IfmaTwinMatchesTheInstructions)
{
    if (!tirn::bn::IfmaUsable(1024))
        TIRN_IMPOSSIBLE_HERE() << "the CPU has no AVX-512 IFMA; ran: the portable twin";
    std::mt19937_64 rng(5);
    for (int vectors = 3; vectors <= 11; vectors++) {
        SCOPED_TRACE(vectors);
        const int limbs = 4 * vectors;
        BigInt n = RandomOdd(rng, 208 * vectors - 3), twoN;
        mp_init(&twoN);
        mp_add(&n, &n, &twoN);
        std::vector<uint64_t> ln = ToLimbs52(n, limbs);
        uint64_t x = ln[0];
        for (int i = 0; i < 5; i++)
            x *= 2 - ln[0] * x;
        const uint64_t k0 = (0 - x) & ((uint64_t{1} << 52) - 1);
        for (int round = 0; round < 20; round++) {
            std::vector<uint64_t> la = ToLimbs52(RandomBelow(rng, twoN), limbs);
            std::vector<uint64_t> lb = ToLimbs52(RandomBelow(rng, twoN), limbs);
            std::vector<uint64_t> hw(static_cast<size_t>(limbs)), twin(static_cast<size_t>(limbs));
            tirn::bn::IfmaMontMul(hw.data(), la.data(), lb.data(), ln.data(), vectors, k0);
            TwinSideBySide(twin.data(), la.data(), lb.data(), ln.data(), vectors, k0);
            EXPECT_EQ(hw, twin) << "round " << round;
        }
        // The masked table scan, entries every other record as the pairs lay
        // them out.
        tirn::bn::VectorField vf;
        vf.vectors = vectors;
        vf.limbs = limbs;
        std::vector<tirn::bn::Limbs52> table(64);
        for (auto& e : table)
            for (auto& l : e.v)
                l = rng();
        for (uint32_t index : {0u, 1u, 17u, 31u}) {
            tirn::bn::Limbs52 hw{}, twin{};
            tirn::bn::IfmaSelect(vf, table.data(), 32, index, hw, 2);
            [&]<int... N>(std::integer_sequence<int, N...>) {
                ((vectors == N ? tirn::bn::ifma::Select52<tirn::bn::ifma::Lanes64, N>(
                                     table[0].v, 2 * tirn::bn::kMaxLimbs52, 32, index, twin.v)
                               : void()),
                 ...);
            }(kVectorSizes);
            EXPECT_TRUE(std::equal(hw.v, hw.v + limbs, twin.v)) << "index " << index;
            EXPECT_TRUE(std::equal(twin.v, twin.v + limbs, table[2 * index].v)) << "index " << index;
        }
    }
}

// Every exponentiation gives the portable result on every path (base 2
// included), at sizes on both sides of each vector count and of the vector path's lower end.
TEST(BigIntKernels, ExponentiationsAgreeOnEveryPath)
{
    MaskGuard guard;
    std::mt19937_64 rng(7);
    for (int bits :
         {61, 256, 414, 415, 521, 622, 623, 1023, 1024, 1038, 1039, 1536, 1663, 2047, 2048, 2078, 2079, 2144}) {
        SCOPED_TRACE(bits);
        BigInt m = RandomOdd(rng, bits);
        int digits = m.used;
        std::vector<BigInt> bases = {RandomBelow(rng, m), RandomBelow(rng, m), m};
        mp_add_digit(&m, 3, &bases[2]); // at least m
        BigInt negative = RandomBelow(rng, m);
        negative.sign = 1;
        bases.push_back(negative);
        // base 2: masked doublings on the scalar path, products on the others
        BigInt two;
        mp_init(&two);
        mp_set_digit(&two, 2);
        bases.push_back(two);
        BigInt x = RandomBelow(rng, m), e = RandomBits(rng, 17), zero;
        mp_init(&zero);
        for (const BigInt& g : bases) {
            BigInt want[5] = {};
            for (size_t p = 0; p < std::size(kPaths); p++) {
                SCOPED_TRACE(kPaths[p].name);
                SetFeatureMask(kPaths[p].mask);
                BigInt got[5] = {};
                ASSERT_EQ(mp_exp_mod_ct(&g, &x, digits, &m, &got[0]), 0);
                ASSERT_EQ(mp_exp_mod_ct(&g, &x, digits + 3, &m, &got[1]), 0);
                ASSERT_EQ(mp_exp_mod(&g, &x, &m, &got[2]), 0);
                ASSERT_EQ(mp_exp_mod_vartime(&g, &e, &m, &got[3]), 0);
                ASSERT_EQ(mp_exp_mod_ct(&g, &zero, digits, &m, &got[4]), 0);
                for (int i = 0; i < 5; i++) {
                    if (p == 0)
                        want[i] = got[i];
                    EXPECT_EQ(mp_cmp(&got[i], &want[i]), 0) << "call " << i;
                    EXPECT_EQ(got[i].used, want[i].used) << "call " << i;
                }
            }
            EXPECT_EQ(mp_cmp(&want[0], &want[1]), 0) << "digit count beyond used(x)";
            EXPECT_EQ(mp_cmp(&want[0], &want[2]), 0);
            EXPECT_EQ(mp_cmp_digit(&want[4], 1), 0) << "x^0";
        }
    }
}

// The exponentiations of a secret modulus (the RSA factors) give what
// mp_exp_mod_ct gives, on every path: side by side for factors of one size,
// one after the other otherwise, for a base wider than either modulus.
TEST(BigIntKernels, SecretModulusExponentiationsMatchThePublicOnes)
{
    MaskGuard guard;
    std::mt19937_64 rng(11);
    struct Sizes {
        int bitsA, bitsB;
    };
    for (Sizes s :
         {Sizes{512, 512}, {1024, 1024}, {1024, 1023}, {1072, 1060}, {1024, 1536}, {2048, 2048}, {100, 100}}) {
        SCOPED_TRACE(testing::Message() << s.bitsA << "/" << s.bitsB);
        BigInt pa = RandomOdd(rng, s.bitsA), pb = RandomOdd(rng, s.bitsB);
        BigInt both = RandomBits(rng, s.bitsA + s.bitsB - 1);
        BigInt xa = RandomBelow(rng, pa), xb = RandomBelow(rng, pb);
        for (const Path& path : kPaths) {
            SCOPED_TRACE(path.name);
            SetFeatureMask(path.mask);
            BigInt want[2] = {};
            ASSERT_EQ(mp_exp_mod_ct(&both, &xa, pa.used, &pa, &want[0]), 0);
            ASSERT_EQ(mp_exp_mod_ct(&both, &xb, pb.used, &pb, &want[1]), 0);
            tirn::bn::MontField fa, fb;
            tirn::bn::InitField(fa, &pa, true);
            tirn::bn::InitField(fb, &pb, true);
            uint64_t g[2 * tirn::bn::kLimbs] = {}, ga[tirn::bn::kLimbs], gb[tirn::bn::kLimbs];
            uint64_t ya[tirn::bn::kLimbs] = {}, yb[tirn::bn::kLimbs] = {};
            const int gLimbs = tirn::bn::LimbsFor(both.used);
            tirn::bn::LoadLimbs(g, both.digits, gLimbs);
            tirn::bn::ToMontWide(fa, g, gLimbs, ga);
            tirn::bn::ToMontWide(fb, g, gLimbs, gb);
            tirn::bn::ExpModSecretPair({&fa, &pa, ga, xa.digits, pa.used, ya}, {&fb, &pb, gb, xb.digits, pb.used, yb});
            BigInt got[2] = {};
            tirn::bn::StoreElement(fa, ya, &got[0]);
            tirn::bn::StoreElement(fb, yb, &got[1]);
            for (int i = 0; i < 2; i++) {
                EXPECT_EQ(mp_cmp(&got[i], &want[i]), 0) << i;
                EXPECT_EQ(got[i].used, want[i].used) << i;
            }
        }
    }
}

// The BMI2/ADX band kernels (moduli of 8, 16, 24 and 32 limbs) against the
// portable products, on the moduli whose carries run far: all ones, a lone
// top bit, a small top limb, a random one; and operands 0, 1, m - 1 and
// random, the reduction also of m R - 1.
TEST(BigIntKernels, BandKernelsAgreeWithThePortableProducts)
{
    if (!tirn::bn::adx::Takes(8))
        TIRN_IMPOSSIBLE_HERE() << "CPU lacks BMI2/ADX";
    MaskGuard guard;
    namespace bn = tirn::bn;
    std::mt19937_64 rng(8);
    for (int limbs : {8, 16, 24, 32}) {
        const int digits = 2 * limbs;
        BigInt ones, top, smallTop;
        mp_init_multi(&ones, &top, &smallTop, nullptr, nullptr, nullptr);
        mp_set_pow2(&ones, 32 * digits);
        mp_sub_digit(&ones, 1, &ones);
        mp_set_pow2(&top, 32 * digits - 1);
        mp_add_digit(&top, 1, &top);
        mp_set_pow2(&smallTop, 32 * (digits - 1));
        mp_add_digit(&smallTop, 3, &smallTop);
        for (const BigInt& m : {ones, top, smallTop, RandomOdd(rng, 32 * digits)}) {
            SCOPED_TRACE(testing::Message() << limbs << " limbs, modulus of " << mp_bit_length(&m) << " bits");
            SetFeatureMask(~0u);
            bn::MontField bands;
            bn::InitField(bands, &m);
            ASSERT_TRUE(bands.bands);
            bn::MontField rows = bands;
            rows.bands = false;
            BigInt one, mMinus1;
            mp_init_multi(&one, &mMinus1, nullptr, nullptr, nullptr, nullptr);
            mp_set_digit(&one, 1);
            mp_sub_digit(&m, 1, &mMinus1);
            BigInt zero;
            mp_init(&zero);
            std::vector<BigInt> values = {zero, one, mMinus1};
            for (int i = 0; i < 6; i++)
                values.push_back(RandomBelow(rng, m));
            for (const BigInt& x : values) {
                for (const BigInt& y : values) {
                    uint64_t a[bn::kLimbs] = {}, b[bn::kLimbs] = {}, got[bn::kLimbs], want[bn::kLimbs];
                    bn::LoadElement(bands, &x, a);
                    bn::LoadElement(bands, &y, b);
                    SetFeatureMask(~0u);
                    bn::MontMul(bands, got, a, b);
                    SetFeatureMask(0);
                    bn::MontMul(rows, want, a, b);
                    EXPECT_TRUE(std::equal(got, got + limbs, want)) << "product";
                }
                uint64_t a[bn::kLimbs] = {}, got[bn::kLimbs], want[bn::kLimbs];
                bn::LoadElement(bands, &x, a);
                SetFeatureMask(~0u);
                bn::MontSqr(bands, got, a);
                SetFeatureMask(0);
                bn::MontSqr(rows, want, a);
                EXPECT_TRUE(std::equal(got, got + limbs, want)) << "square";
                SetFeatureMask(~0u);
                bn::FromMont(bands, got, a);
                SetFeatureMask(0);
                bn::FromMont(rows, want, a);
                EXPECT_TRUE(std::equal(got, got + limbs, want)) << "out of Montgomery form";
            }
            // The record reduction of m R - 1, every word of the input near
            // all ones.
            BigInt wide, viaBands, viaRows;
            mp_init_multi(&wide, &viaBands, &viaRows, nullptr, nullptr, nullptr);
            mp_copy(&m, &wide);
            mp_shl_digits(&wide, digits);
            mp_sub_digit(&wide, 1, &wide);
            uint32_t rho = 0;
            ASSERT_EQ(mp_mont_setup(&m, &rho), 0);
            mp_copy(&wide, &viaBands);
            mp_copy(&wide, &viaRows);
            SetFeatureMask(~0u);
            ASSERT_EQ(mp_mont_reduce(&viaBands, &m, rho), 0);
            SetFeatureMask(0);
            ASSERT_EQ(mp_mont_reduce(&viaRows, &m, rho), 0);
            EXPECT_EQ(mp_cmp(&viaBands, &viaRows), 0) << "reduction of m R - 1";
        }
    }
}

// The masked table scan with AVX-512VL, with AVX2 and without gives the
// entry asked for, at the sizes the tables use (odd entry counts too), and
// zero for an index past the end.
TEST(BigIntKernels, MaskedScanGivesTheEntry)
{
    if (!tirn::cpu::Has(tirn::cpu::kAvx2))
        TIRN_IMPOSSIBLE_HERE() << "CPU lacks AVX2";
    MaskGuard guard;
    std::mt19937_64 rng(3);
    for (int words : {8, 12, 16, 18, 24, 27, 32, 34}) {
        SCOPED_TRACE(words);
        for (int entries : {32, 17}) {
            const int stride = words + 3;
            std::vector<uint64_t> table(static_cast<size_t>(entries * stride));
            for (auto& w : table)
                w = rng();
            const uint32_t last = static_cast<uint32_t>(entries - 1);
            for (uint32_t index : {0u, 1u, 16u, last, last + 1}) {
                for (uint32_t mask : {~0u, ~(tirn::cpu::kAvx512F | tirn::cpu::kAvx512VL), 0u}) {
                    SetFeatureMask(mask);
                    std::vector<uint64_t> out(static_cast<size_t>(words), 1);
                    tirn::ct::SelectWords(table.data(), entries, stride, words, index, out.data());
                    for (int j = 0; j < words; j++) {
                        const uint64_t want =
                            index <= last ? table[index * stride + static_cast<size_t>(j)] : 0;
                        EXPECT_EQ(out[static_cast<size_t>(j)], want)
                            << "entries " << entries << " index " << index << " mask " << mask << " word " << j;
                    }
                }
            }
        }
    }
}

} // namespace

// A public value's clear writes only the digits below used: the record must
// come out the all-zero record, also when used is out of range.
TEST(BigIntKernels, PublicClearLeavesTheZeroRecord)
{
    struct Case {
        int32_t used;
        int filled; // digits set nonzero from the bottom
    } cases[] = {
        {0, 0}, {1, 1}, {8, 8}, {TC_BIGINT_DIGITS, TC_BIGINT_DIGITS}, {-1, TC_BIGINT_DIGITS},
        {TC_BIGINT_DIGITS + 1, TC_BIGINT_DIGITS},
    };
    BigInt zero;
    memset(&zero, 0, sizeof(zero));
    for (const Case& c : cases) {
        BigInt a;
        memset(&a, 0, sizeof(a));
        for (int i = 0; i < c.filled; i++)
            a.digits[i] = 0x9E3779B9u + static_cast<uint32_t>(i);
        a.used = c.used;
        a.sign = 1;
        tirn::bn::ClearPublic(&a);
        EXPECT_EQ(memcmp(&a, &zero, sizeof(a)), 0) << "used " << c.used;
        EXPECT_NE(mp_is_zero(&a), 0) << "used " << c.used;
    }
}
