// Big integers for secret values: the fixed-width, branch-free helpers give
// what the plain calls give, at the edges of every size (the constant-time
// checks show they are branch-free, these that they are right).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "bigint/bigint_core.h"
#include "bigint/bigint_mont.h"
#include "tirncrypt/bigint.h"
#include "values.h"

namespace {

using tirntest::BigFromText;
namespace bn = tirn::bn;

// Takes one generator word per digit, low digit first, so a fixed seed gives the same values on
// each run. The count is not checked here, so it must fit the record. The result can have fewer
// used digits than asked for when the top words come out zero.
BigInt RandomDigits(std::mt19937_64& rng, int digits)
{
    BigInt a;
    mp_init(&a);
    for (int i = 0; i < digits; i++)
        a.digits[i] = static_cast<uint32_t>(rng());
    a.used = digits;
    // ExpectSame compares used as well as the value, so a zero top digit must not stay counted.
    while (a.used > 0 && a.digits[a.used - 1] == 0)
        a.used--;
    return a;
}

// Odd moduli of every shape the fields meet: one digit, the smallest and
// largest top digits, all ones, odd and even digit counts up to 68.
std::vector<BigInt> Moduli(std::mt19937_64& rng)
{
    std::vector<BigInt> out;
    for (int digits : {1, 2, 3, 7, 16, 17, 32, 33, 34, 64, 67, 68}) {
        BigInt m = RandomDigits(rng, digits);
        // A low bit in the top digit keeps that digit non-zero. The next line then sets used back
        // to the full count, which RandomDigits may have cut, and bit 0 of the lowest digit makes
        // the modulus odd, as Montgomery arithmetic needs.
        m.digits[digits - 1] |= 1;
        m.used = digits;
        m.digits[0] |= 1;
        out.push_back(m);
        BigInt low;
        // 2^(32 * (digits - 1)) puts a single 1 in the top digit, the smallest a top digit can be.
        mp_set_pow2(&low, 32 * (digits - 1));
        // Adding 3 to an even power gives an odd number, but with one digit the power is 2^0 = 1
        // and 1 + 3 would be even, so 4 is added there to give 5.
        mp_add_digit(&low, digits > 1 ? 3 : 4, &low);
        out.push_back(low);
        BigInt ones;
        // Subtracting 1 from 2^(32 * digits) leaves all digits FFFFFFFF. The power itself takes
        // one digit more than the modulus, 69 for the widest one.
        mp_set_pow2(&ones, 32 * digits);
        mp_sub_digit(&ones, 1, &ones);
        out.push_back(ones);
    }
    out.push_back(BigFromText("3"));
    return out;
}

// 2^bits mod m by division alone: 2^1024 mod m at a time.
BigInt PowerOfTwoModulo(int bits, const BigInt& m)
{
    BigInt x, step;
    mp_init_multi(&x, &step, nullptr, nullptr, nullptr, nullptr);
    mp_set_digit(&x, 1);
    // For bits = 2100 the steps are 2^1024, 2^1024 and 2^52, multiplied together modulo m. With
    // bits = 0 the loop does not run and x stays 1.
    for (; bits > 0; bits -= 1024) {
        mp_set_pow2(&step, std::min(bits, 1024));
        EXPECT_EQ(ReduceModulo(&step, &m, &step), 0);
        EXPECT_EQ(mp_mul_mod(&x, &step, &m, &x), 0);
    }
    // Covers the case of no steps, where the starting 1 has not been reduced yet.
    EXPECT_EQ(ReduceModulo(&x, &m, &x), 0);
    return x;
}

// Copies the limbs out as they stand, without leaving Montgomery form: f.one therefore reads back
// as R mod m. A test that wants the plain value runs FromMont first.
BigInt FromLimbs(const bn::MontField& f, const uint64_t* l)
{
    BigInt out;
    mp_init(&out);
    bn::StoreElement(f, l, &out);
    return out;
}

// The digit count has to match too, so a result that still counts leading zero digits fails even
// if its value is right.
void ExpectSame(const BigInt& got, const BigInt& want, const char* what)
{
    EXPECT_EQ(mp_cmp(&got, &want), 0) << what;
    EXPECT_EQ(got.used, want.used) << what;
}

// R mod m and R^2 mod m (R = 2^(64k)) without a division, and 2^bits at
// the exponents the exponentiations and the IFMA fields ask for; the
// public set-up by division gives the same.
TEST(BigIntSecret, FieldSetUpGivesThePowersOfTwo)
{
    std::mt19937_64 rng(1);
    for (const BigInt& m : Moduli(rng)) {
        SCOPED_TRACE(m.used);
        bn::MontField f, pub;
        bn::InitField(f, &m, true);
        bn::InitField(pub, &m);
        // The comparison runs over the whole arrays, including limbs above f.limbs, so both
        // set-ups must leave those limbs alike as well.
        EXPECT_EQ(memcmp(f.one, pub.one, sizeof f.one), 0);
        EXPECT_EQ(memcmp(f.rr, pub.rr, sizeof f.rr), 0);
        const int L = 64 * f.limbs;
        ExpectSame(FromLimbs(f, f.one), PowerOfTwoModulo(L, m), "R mod m");
        ExpectSame(FromLimbs(f, f.rr), PowerOfTwoModulo(2 * L, m), "R^2 mod m");
        // The exponents lie around the digit and limb edges of m and R. With used = 3 and limbs =
        // 2, L is 128 and the list is 64, 96, 127, 129, 144, 160, 464 and 385.
        for (int bits : {32 * (m.used - 1), 32 * m.used, L - 1, L + 1, L + 16, 2 * L - 32 * m.used, 2 * L + 208,
                         3 * L + 1}) {
            // The list starts exactly at this bound, the weight of the lowest bit in the top digit
            // of m, and PowerOfTwoMod is not called below it.
            if (bits < 32 * (m.used - 1))
                continue;
            uint64_t out[bn::kLimbs];
            bn::PowerOfTwoMod(f, bits, out);
            ExpectSame(FromLimbs(f, out), PowerOfTwoModulo(bits, m), "2^bits mod m");
        }
    }
}

// x R mod m for any width of x, every chunk count, and x of all ones.
TEST(BigIntSecret, WideValuesReduceIntoMontgomeryForm)
{
    std::mt19937_64 rng(2);
    for (const BigInt& m : Moduli(rng)) {
        SCOPED_TRACE(m.used);
        bn::MontField f;
        bn::InitField(f, &m, true);
        // The widths go from a single limb, through the width of the modulus and one limb past it,
        // to twice the capacity of a field element.
        for (int xLimbs : {1, f.limbs, f.limbs + 1, 2 * f.limbs, 2 * bn::kLimbs}) {
            for (bool ones : {false, true}) {
                std::vector<uint64_t> x(static_cast<size_t>(xLimbs));
                // All ones is the largest value of its width, which drives carries through every
                // limb; the other pass uses random limbs.
                for (auto& l : x)
                    l = ones ? ~uint64_t{0} : rng();
                // x mod m by division, a limb at a time from the top.
                BigInt xv, want, shift;
                mp_init_multi(&xv, &want, &shift, nullptr, nullptr, nullptr);
                mp_set_pow2(&shift, 64);
                // Horner's scheme from the top limb: want = want * 2^64 + limb, modulo m. For
                // limbs {5, 1} and m = 7, want is first 1, then 2^64 + 5, which is 2 + 5 = 7 and
                // so 0. Reducing on each pass keeps the product within m * 2^64.
                for (int i = xLimbs - 1; i >= 0; i--) {
                    BigInt limb;
                    mp_set_u64(&limb, x[static_cast<size_t>(i)]);
                    ASSERT_EQ(mp_mul(&want, &shift, &want), 0);
                    ASSERT_EQ(mp_add(&want, &limb, &want), 0);
                    ASSERT_EQ(ReduceModulo(&want, &m, &want), 0);
                }
                for (int i = 0; i < xLimbs; i++) {
                    // A 64-bit limb i becomes the 32-bit digits 2i (low half) and 2i + 1 (high
                    // half), the order ReduceDigitsCt reads below.
                    xv.digits[2 * i] = static_cast<uint32_t>(x[static_cast<size_t>(i)]);
                    xv.digits[2 * i + 1] = static_cast<uint32_t>(x[static_cast<size_t>(i)] >> 32);
                }
                xv.used = 2 * xLimbs;
                while (xv.used > 0 && xv.digits[xv.used - 1] == 0)
                    xv.used--;
                uint64_t mont[bn::kLimbs], back[bn::kLimbs];
                bn::ToMontWide(f, x.data(), xLimbs, mont);
                // ToMontWide gives x R mod m and FromMont takes the R out again, so the pair must
                // come back to plain x mod m.
                bn::FromMont(f, back, mont);
                ExpectSame(FromLimbs(f, back), want, "x mod m");

                BigInt got;
                mp_init(&got);
                // A second, independent way to the same remainder, checked against the same
                // division result.
                bn::ReduceDigitsCt(xv.digits, xv.used, &m, &got);
                ExpectSame(got, want, "x mod m by shift and subtraction");
            }
        }
    }
}

// The shift-and-subtract reduction takes even moduli too, and x == r.
TEST(BigIntSecret, MaskedReductionTakesEvenModuliAndAliasing)
{
    std::mt19937_64 rng(3);
    // Even moduli rule out Montgomery form, so these values reach the masked reduction alone: the
    // smallest, a full digit, a power of two with a zero low digit, and four digits.
    for (const char* text : {"2", "FFFFFFFE", "100000000", "1234567890ABCDEF1234567890ABCDEE"}) {
        const BigInt m = BigFromText(text);
        BigInt x = RandomDigits(rng, 9), want;
        mp_init(&want);
        // The expected remainder is taken first, because the masked call below overwrites x with
        // its result.
        ASSERT_EQ(ReduceModulo(&x, &m, &want), 0);
        const int n = x.used;
        bn::ReduceDigitsCt(x.digits, n, &m, &x);
        ExpectSame(x, want, text);
    }
}

// The constant-time inverse against the variable-time one; no inverse when
// v shares a factor with m.
TEST(BigIntSecret, ConstantTimeInverseAgreesWithTheInverse)
{
    std::mt19937_64 rng(4);
    for (const BigInt& m : Moduli(rng)) {
        // Modulo 1 there is nothing to invert, and a random one-digit modulus can come out as 1.
        if (mp_cmp_digit(&m, 1) == 0)
            continue;
        SCOPED_TRACE(m.used);
        bn::MontField f;
        bn::InitField(f, &m);
        BigInt random = RandomDigits(rng, m.used), mMinus1;
        mp_init(&mMinus1);
        ReduceModulo(&random, &m, &random);
        mp_sub_digit(&m, 1, &mMinus1);
        // 1 and m - 1 are their own inverses, and 2 has the inverse (m + 1) / 2 as m is odd:
        // modulo 5 it is 3, since 2 * 3 = 6. The random value is the one that may share a factor
        // with m.
        for (const BigInt& v : {BigFromText("1"), BigFromText("2"), mMinus1, random}) {
            BigInt want, got;
            mp_init_multi(&want, &got, nullptr, nullptr, nullptr, nullptr);
            uint64_t vl[bn::kLimbs] = {}, out[bn::kLimbs];
            bn::LoadLimbs(vl, v.digits, f.limbs);
            const bool invertible = bn::InvertOddCt(f.m, vl, f.limbs, out);
            // Both must first agree on whether an inverse exists; out and want are compared just
            // when it does.
            ASSERT_EQ(invertible, mp_inv_mod(&v, &m, &want) == 0);
            if (invertible)
                ExpectSame(FromLimbs(f, out), want, "inverse");
        }
    }
    // 3 * 5 * 7 with a multiple of 5; zero.
    const BigInt m = BigFromText("69");
    bn::MontField f;
    bn::InitField(f, &m);
    // The text is hex, so m is 105 and the value 0x14 is 20: their common factor 5 rules out an
    // inverse. Zero shares the whole of m.
    uint64_t out[bn::kLimbs], five[bn::kLimbs] = {0x14}, zero[bn::kLimbs] = {};
    EXPECT_FALSE(bn::InvertOddCt(f.m, five, f.limbs, out));
    EXPECT_FALSE(bn::InvertOddCt(f.m, zero, f.limbs, out));
}

// Four-limb moduli take their own inverse: it gives what the wide code gives
// for the same values one limb wider (a zero top limb) and the known
// inverses modulo P-256's prime and order, 0 and shared factors refused.
std::array<uint64_t, 4> Limbs4(const char* hex)
{
    const BigInt a = BigFromText(hex);
    std::array<uint64_t, 4> out{};
    // LoadLimbs gets no digit count, so a short value such as C5 relies on the digits above used
    // being zero to fill the upper limbs.
    bn::LoadLimbs(out.data(), a.digits, 4);
    return out;
}

TEST(BigIntSecret, FourLimbInverseAgreesWithTheWideOne)
{
    std::mt19937_64 rng(34);
    std::vector<std::array<uint64_t, 4>> moduli = {
        Limbs4("FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF"),
        Limbs4("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551"),
        Limbs4("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"),
        Limbs4("C5")};
    for (int i = 0; i < 4; i++) {
        // The shift leaves at most 64, 44, 24 and 4 bits in the top limb, so moduli well short of
        // 256 bits are covered too.
        std::array<uint64_t, 4> m{rng(), rng(), rng(), rng() >> (i * 20)};
        m[0] |= 1;
        moduli.push_back(m);
    }
    for (const auto& m : moduli) {
        const uint64_t m5[5] = {m[0], m[1], m[2], m[3], 0};
        // m is odd, so m[0] - 1 cannot borrow and the last value is exactly m - 1.
        std::vector<std::array<uint64_t, 4>> values = {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0},
                                                       {m[0] - 1, m[1], m[2], m[3]}};
        int top = 3;
        // m is odd and so not zero, which ends this search at limb 0 at the latest.
        while (m[top] == 0)
            top--;
        for (int i = 0; i < 64; i++) {
            // below m: the limbs above m's top zero, the top one below m's
            std::array<uint64_t, 4> v{};
            for (int j = 0; j < top; j++)
                v[j] = rng();
            // A top limb below that of m puts v below m whatever the lower limbs hold. For the
            // modulus C5, top is 0 and v is a random number modulo 197.
            v[top] = rng() % m[top];
            values.push_back(v);
        }
        for (const auto& v : values) {
            const uint64_t v5[5] = {v[0], v[1], v[2], v[3], 0};
            uint64_t got[4] = {}, want[5] = {};
            const bool ok = bn::InvertOddCt(m.data(), v.data(), 4, got);
            // The limb count of 4 or 5 is what chooses between the two routes; the numbers passed
            // are the same.
            ASSERT_EQ(ok, bn::InvertOddCt(m5, v5, 5, want)) << std::hex << m[3] << " " << v[0];
            if (ok) {
                EXPECT_EQ(0, memcmp(got, want, sizeof(got))) << std::hex << m[3] << " " << v[0];
                // An inverse is below m, whose fifth limb is zero, so the fifth limb here must be
                // zero as well.
                EXPECT_EQ(want[4], 0u);
            }
        }
    }
    // a shared factor: 3 divides both
    const uint64_t m3[4] = {3, 0, 0, 3}, three[4] = {3, 0, 0, 0};
    uint64_t out[4];
    // m3 is 3 * 2^192 + 3, so the factor 3 shows up across its lowest and highest limbs.
    EXPECT_FALSE(bn::InvertOddCt(m3, three, 4, out));
}

TEST(BigIntSecret, FourLimbInverseKnownValues)
{
    const char* p = "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF";
    const char* n = "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551";
    struct Case {
        const char *m, *v, *inverse; // inverse null: none
    };
    // Some rows can be checked by hand: the inverse of 2 is (m + 1) / 2, m - 1 is its own inverse,
    // and m - 2 has (m - 1) / 2.
    const Case cases[] = {
        {p, "0", nullptr},
        {p, "1", "1"},
        {p, "2", "7FFFFFFF80000000800000000000000000000000800000000000000000000000"},
        {p, "3", "AAAAAAAA00000000AAAAAAAAAAAAAAAAAAAAAAAB555555555555555555555555"},
        {p, "6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296",
         "E060CBB088706D5D24936933B69B16AB707D656273744B65664C49E577F35238"},
        {p, "8000000000000000000000000000000000000000000000000000000000003039",
         "C635C828D6DA2D4ECD3B2CEF0C200ED74F3B904054589363A10F6B0EBB4B497E"},
        {p, "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFE",
         "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFE"},
        {p, "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFD",
         "7FFFFFFF800000008000000000000000000000007FFFFFFFFFFFFFFFFFFFFFFF"},
        {n, "0", nullptr},
        {n, "1", "1"},
        {n, "2", "7FFFFFFF800000007FFFFFFFFFFFFFFFDE737D56D38BCF4279DCE5617E3192A9"},
        {n, "3", "AAAAAAAA00000000AAAAAAAAAAAAAAAA7DEF51C91A0FBF034D26872CA84218E1"},
        {n, "6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296",
         "4A8DBB62C2548DDCB57084BCEEAB15480DF0052A93D05CA48CAAA102E7EFDD93"},
        {n, "8000000000000000000000000000000000000000000000000000000000003039",
         "23E6BA329081089B07407DBBDD5819DF7517436109D5D03EDF1BC9466F675012"},
        {n, "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632550",
         "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632550"},
        {n, "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC63254F",
         "7FFFFFFF800000007FFFFFFFFFFFFFFFDE737D56D38BCF4279DCE5617E3192A8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        const auto m = Limbs4(c.m), v = Limbs4(c.v);
        uint64_t out[4];
        const bool ok = bn::InvertOddCt(m.data(), v.data(), 4, out);
        // Stops the test on a mismatch, so the null inverse of a row without one is not handed to
        // Limbs4.
        ASSERT_EQ(ok, c.inverse != nullptr);
        if (ok) {
            EXPECT_EQ(0, memcmp(out, Limbs4(c.inverse).data(), sizeof(out)));
        }
    }
}

// The masks over whole records, at the edges.
TEST(BigIntSecret, RecordMasks)
{
    // The masks are all ones for true and 0 for false. big is 2^68, which lies inside its third
    // digit and not on a digit boundary.
    const BigInt zero = BigFromText("0"), one = BigFromText("1"), big = BigFromText("100000000000000000");
    BigInt negative = BigFromText("-1"), top;
    mp_init(&top);
    // A 1 in the last digit of the record makes top equal 2^(32 * (TC_BIGINT_DIGITS - 1)), so a
    // scan that stops early would miss it.
    top.digits[TC_BIGINT_DIGITS - 1] = 1;
    top.used = TC_BIGINT_DIGITS;
    EXPECT_EQ(bn::IsZeroCt(&zero), ~0u);
    EXPECT_EQ(bn::IsZeroCt(&one), 0u);
    EXPECT_EQ(bn::IsZeroCt(&top), 0u);
    EXPECT_EQ(bn::BelowPow2Ct(&one, 1), ~0u);
    // The bound is strict: 2^0 is 1, and 1 is not below 1.
    EXPECT_EQ(bn::BelowPow2Ct(&one, 0), 0u);
    EXPECT_EQ(bn::BelowPow2Ct(&big, 69), ~0u);
    EXPECT_EQ(bn::BelowPow2Ct(&big, 68), 0u);
    EXPECT_EQ(bn::BelowPow2Ct(&big, 64), 0u);
    EXPECT_EQ(bn::BelowPow2Ct(&top, 32 * (TC_BIGINT_DIGITS - 1)), 0u);
    EXPECT_EQ(bn::BelowPow2Ct(&top, 32 * (TC_BIGINT_DIGITS - 1) + 1), ~0u);
    // A bound at the full width of the record has no digit of its own, and must still answer true.
    EXPECT_EQ(bn::BelowPow2Ct(&top, 32 * TC_BIGINT_DIGITS), ~0u);
    EXPECT_EQ(bn::LessCt(&zero, &one), ~0u);
    EXPECT_EQ(bn::LessCt(&one, &one), 0u);
    EXPECT_EQ(bn::LessCt(&big, &top), ~0u);
    EXPECT_EQ(bn::LessCt(&top, &big), 0u);
    EXPECT_EQ(bn::EqualCt(&one, &one), ~0u);
    EXPECT_EQ(bn::EqualCt(&one, &negative), 0u) << "the sign counts";
    EXPECT_EQ(bn::EqualCt(&one, &big), 0u);
}

// The fixed-width exponentiation is mp_exp_mod's for any digit count at or
// above used(x), base 2 and others, and gives 1 for x = 0.
TEST(BigIntSecret, FixedWidthExponentiationIsTheExponentiation)
{
    std::mt19937_64 rng(6);
    for (int digits : {1, 8, 32, 64}) {
        BigInt p = RandomDigits(rng, digits), x = RandomDigits(rng, std::max(1, digits / 4)), g = BigFromText("2");
        p.digits[0] |= 1;
        // The top bit keeps p at its full digit count, and the low bit set above makes it odd.
        p.digits[digits - 1] |= 0x80000000u;
        p.used = digits;
        // The random base has as many digits as p and can exceed it, so both exponentiations must
        // reduce it first.
        for (const BigInt& base : {g, RandomDigits(rng, digits)}) {
            BigInt want, got, zero, one = BigFromText("1");
            mp_init_multi(&want, &got, &zero, nullptr, nullptr, nullptr);
            ASSERT_EQ(mp_exp_mod(&base, &x, &p, &want), 0);
            // Widths above x.used take in leading zero digits of the exponent, which must not
            // change the result.
            for (int width : {x.used, x.used + 1, x.used + 7}) {
                ASSERT_EQ(bn::ExpModFixed(&base, x.digits, width, &p, &got), 0);
                ExpectSame(got, want, "width");
            }
            // The width is passed apart from the number, so three zero digits are processed here
            // although zero.used is 0.
            ASSERT_EQ(bn::ExpModFixed(&base, zero.digits, 3, &p, &got), 0);
            ExpectSame(got, one, "x = 0");
        }
    }
}

} // namespace
