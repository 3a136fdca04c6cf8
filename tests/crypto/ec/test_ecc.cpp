// Curve table, point arithmetic, keys, encodings and the refusals of the
// elliptic-curve layer.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "alloc.h"
#include "ecc_fixture.h"
#include "skip.h"
#include "hex.h"
#include "ec/ecc.h"
#include "internal/cpu.h"
#include "ec/ecc_key.h"
#include "ec/ecc_windows.h"
#include "tirncrypt/ecc.h"
#include "tirncrypt/error.h"
#include "tirncrypt/key_codecs.h"

using namespace ecctest;
using tirntest::Bytes;
using tirntest::FromHex;
using tirntest::ToHex;

namespace {

// Checks the elliptic-curve layer over the table's curves, from lookups and point arithmetic to
// key formats, ECDH and ECDSA. The arithmetic tests reach one result by two routes and compare
// them: ladder and windows, fixed-width fields and BigInt, portable and BMI2/ADX products. The key
// tests build a valid input, change one thing and expect an exact code. Two switches outlive a
// single call, the generic-path flag and the CPU feature mask, and a test that sets one has to put
// it back, or later tests would run on another path without notice.
Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Pins the relations between id, index, size, name and OID sum in both directions, then the
// answers for values outside the table.
TEST(EccCurves, Lookups)
{
    struct Row {
        int id, index, size;
        const char* name;
        // The sum of the OID's content bytes. For SECP256R1 these are 2A 86 48 CE 3D 03 01 07, or
        // 42 + 134 + 72 + 206 + 61 + 3 + 1 + 7 = 526.
        uint32_t sum;
    };
    const Row rows[] = {{14, 0, 28, "SECP224R1", 209},
                        {4, 1, 30, "PRIME239V1", 523},
                        {7, 2, 32, "SECP256R1", 526},
                        {15, 3, 48, "SECP384R1", 210},
                        {16, 4, 66, "SECP521R1", 211}};
    for (const Row& r : rows) {
        EXPECT_EQ(tc_EccCurveIdToIndex(r.id), r.index);
        EXPECT_EQ(tc_EccCurveIndexToId(r.index), r.id);
        EXPECT_EQ(tc_EccCurveIdToSize(r.id), r.size);
        EXPECT_STREQ(tc_EccCurveIdToName(r.id), r.name);
        EXPECT_EQ(tc_EccCurveNameToId(r.name), r.id);
        const uint8_t* oid = nullptr;
        uint32_t oidLen = 0;
        EXPECT_EQ(tc_EccCurveFromOidSum(r.sum, &oid, &oidLen), r.id);
        uint32_t sum = 0;
        // Recomputes the sum from the bytes handed out, so a wrong OID in the table cannot pass
        // just because the lookup by sum found its row.
        for (uint32_t i = 0; i < oidLen; i++)
            sum += oid[i];
        EXPECT_EQ(sum, r.sum);
        EXPECT_EQ(tc_EccCurveIdFromOid(oid, oidLen), r.id);
    }
    EXPECT_EQ(tc_EccCurveIdToIndex(5), -1);
    EXPECT_EQ(tc_EccCurveIdToSize(5), TC_ERR_ECC_BAD_ARG);
    EXPECT_EQ(tc_EccCurveIdToName(0), nullptr);
    EXPECT_EQ(tc_EccCurveIndexToId(-1), -1);
    EXPECT_EQ(tc_EccCurveIndexToId(5), -1);
    // -1 counts as valid because it marks a key on a caller-defined curve; 5 is the end row and is
    // not valid.
    EXPECT_EQ(tc_EccCurveIndexIsValid(-1), 1);
    EXPECT_EQ(tc_EccCurveIndexIsValid(4), 1);
    EXPECT_EQ(tc_EccCurveIndexIsValid(5), 0);
    EXPECT_EQ(tc_EccCurveIndexIsValid(-2), 0);
    // prefix matching, ignoring case
    EXPECT_EQ(tc_EccCurveNameToIndex("secp384r1"), 3);
    // The first row that starts with the text wins: "SECP" and "secp2" both stop at SECP224R1, and
    // the empty text matches row 0. A text longer than the name, such as "secp256r1x", matches
    // nothing.
    EXPECT_EQ(tc_EccCurveNameToIndex("SECP"), 0);
    EXPECT_EQ(tc_EccCurveNameToIndex("secp2"), 0);
    EXPECT_EQ(tc_EccCurveNameToIndex("prime"), 1);
    EXPECT_EQ(tc_EccCurveNameToIndex(""), 0);
    EXPECT_EQ(tc_EccCurveNameToIndex("secp256r1x"), -1);
    EXPECT_EQ(tc_EccCurveNameToIndex("brainpool"), -1);
    EXPECT_EQ(tc_EccCurveNameToIndex(nullptr), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_EccCurveNameToSize("SECP521"), 66);
    EXPECT_EQ(tc_EccCurveFromOidSum(0, nullptr, nullptr), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_EccCurveFromOidSum(212, nullptr, nullptr), TC_ERR_NOT_COMPILED_IN);
    EXPECT_EQ(tc_EccCurveIdFromOid(nullptr, 5), TC_ERR_BAD_ARG);
    const uint8_t p256Prefix[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D};
    // Unlike names, OIDs do not match by prefix: the first five bytes of the P-256 OID find no
    // curve.
    EXPECT_EQ(tc_EccCurveIdFromOid(p256Prefix, 5), -1);
    // Index 5 returns the end row, marked by size 0, id -1 and a null prime, so a loop over rows
    // can stop without a count. Index 6 gives null.
    const EccCurveParams* end = tc_EccGetCurveParams(5);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->size, 0);
    EXPECT_EQ(end->id, -1);
    EXPECT_EQ(end->prime, nullptr);
    EXPECT_EQ(tc_EccGetCurveParams(6), nullptr);
    EXPECT_EQ(tc_EccGetCurveParams(-1), nullptr);
}

// Fixes the shape of the hex constants, which matters to code that compares them as text.
TEST(EccCurves, TextFormat)
{
    for (int i = 0; i < TC_ECC_CURVE_COUNT; i++) {
        const EccCurveParams* c = tc_EccGetCurveParams(i);
        const char* texts[] = {c->prime, c->a, c->b, c->order, c->gx, c->gy};
        for (const char* t : texts) {
            // The first four rows keep leading zeros and have two digits per byte. The P-521 row
            // drops them: 521 bits take 131 digits, and a value with its top bit clear can take
            // 130.
            if (i < 4) {
                EXPECT_EQ(strlen(t), 2u * c->size) << c->name;
            } else {
                EXPECT_NE(t[0], '0') << c->name;
                EXPECT_TRUE(strlen(t) == 130 || strlen(t) == 131);
            }
        }
    }
    // The generator's x on prime239v1 starts with a zero digit, so this shows that the padding is
    // really stored.
    EXPECT_EQ(std::string(tc_EccGetCurveParams(1)->gx).substr(0, 4), "0FFA");
}

// Finds each curve again from its raw parameters and from a record, then spoils one item at a
// time.
TEST(EccCurves, IdFromParamsAndRecord)
{
    for (int i = 0; i < TC_ECC_CURVE_COUNT; i++) {
        Curve c(i);
        int sz = c.Size();
        Bytes p = ToBytes(c.p, sz), a = ToBytes(c.a, sz), b = ToBytes(c.b, sz), n = ToBytes(c.n, sz),
              gx = ToBytes(c.gx, sz), gy = ToBytes(c.gy, sz);
        int bits = mp_bit_length(&c.p);
        // Varies b alone and keeps the other parameters right. The last argument is the cofactor,
        // 1 for these curves; the call with 2 below must not match.
        auto find = [&](const Bytes& bb) {
            return tc_EccCurveIdFromParams(bits, p.data(), sz, a.data(), sz, bb.data(), sz, n.data(), sz,
                                           gx.data(), sz, gy.data(), sz, 1);
        };
        EXPECT_EQ(find(b), c.row->id);
        Bytes b2 = b;
        b2.back() ^= 1;
        EXPECT_EQ(find(b2), -1);
        EXPECT_EQ(tc_EccCurveIdFromParams(bits, p.data(), sz, a.data(), sz, b.data(), sz, n.data(), sz,
                                          gx.data(), sz, gy.data(), sz, 2),
                  -1);

        // A copy, so replacing the text of b leaves the library's table untouched.
        EccCurveParams rec = *c.row;
        EXPECT_EQ(tc_EccCurveIdFromRecord(&rec), c.row->id);
        // a truncated text must not match by prefix
        std::string shortB(c.row->b, 4);
        // rec.b borrows the characters of shortB, which therefore has to live until the lookup is
        // done.
        rec.b = shortB.c_str();
        EXPECT_EQ(tc_EccCurveIdFromRecord(&rec), -1);
        // An empty text is merely a mismatch, while a null pointer is an argument error; the two
        // codes must stay apart.
        rec.b = "";
        EXPECT_EQ(tc_EccCurveIdFromRecord(&rec), -1);
        rec.b = nullptr;
        EXPECT_EQ(tc_EccCurveIdFromRecord(&rec), TC_ERR_BAD_ARG);
    }
    EXPECT_EQ(tc_EccCurveIdFromRecord(nullptr), TC_ERR_BAD_ARG);
}

// n * G = O and G on the curve: catches a wrong constant and formula faults.
TEST(EccPoint, GroupLaw)
{
    for (int i = 0; i < TC_ECC_CURVE_COUNT; i++) {
        Curve c(i);
        SCOPED_TRACE(c.row->name);
        EXPECT_EQ(tirn::ecc::CheckPointOnCurve(&c.g, &c.a, &c.b, &c.p), 0);
        EccPoint r = NewPoint();
        ASSERT_EQ(tc_EccPointMultiply(&c.n, &c.g, &r, &c.a, &c.p, 1), 0);
        EXPECT_EQ(tc_EccPointIsInfinity(&r), 1);
        // Infinity comes back from the map with z = 1, so looking for z = 0 would miss it;
        // tc_EccPointIsInfinity is the check to use.
        EXPECT_EQ(mp_cmp_digit(&r.z, 1), 0);

        BigInt one = Small(1), two = Small(2), nm1;
        mp_init(&nm1);
        // n - 1 is the largest valid scalar, and (n - 1) G = nG - G = -G gives a result known in
        // advance.
        mp_sub_digit(&c.n, 1, &nm1);
        ASSERT_EQ(tc_EccPointMultiply(&one, &c.g, &r, &c.a, &c.p, 1), 0);
        EXPECT_TRUE(SameAffine(r, c.g));
        // (n - 1) G = -G through the plain ladder and the checked form
        EccPoint negG = NewPoint();
        mp_copy(&c.gx, &negG.x);
        // The negative of (x, y) is (x, p - y).
        mp_sub(&c.p, &c.gy, &negG.y);
        ASSERT_EQ(tc_EccPointMultiply(&nm1, &c.g, &r, &c.a, &c.p, 1), 0);
        EXPECT_TRUE(SameAffine(r, negG));
        Rng rng;
        ASSERT_EQ(tirn::ecc::ScalarMultiplyPointChecked(&nm1, &c.g, &r, &c.a, &c.p, &c.n, rng.get(),
                                                        tirn::ecc::kMapConstTime),
                  0);
        EXPECT_TRUE(SameAffine(r, negG));
        // 2G on the curve and (n + 2) G = 2G: bit n+1 of the ladder is read
        ASSERT_EQ(tc_EccPointMultiply(&two, &c.g, &r, &c.a, &c.p, 1), 0);
        EXPECT_EQ(tirn::ecc::CheckPointOnCurve(&r, &c.a, &c.b, &c.p), 0);
        EccPoint r2 = NewPoint();
        BigInt np2;
        mp_init(&np2);
        // n + 2 is passed unreduced. Since nG is infinity the result must be 2G, which fails if
        // the ladder leaves out a top bit.
        mp_add_digit(&c.n, 2, &np2);
        ASSERT_EQ(tc_EccPointMultiply(&np2, &c.g, &r2, &c.a, &c.p, 1), 0);
        EXPECT_TRUE(SameAffine(r, r2));

        // a scalar one bit longer than n: -217 in the checked form
        BigInt big;
        mp_init(&big);
        // Sets the bit just above n's highest one. For a 256-bit n the scalar is 2^256, which has
        // 257 bits.
        mp_set_bit(&big, mp_bit_length(&c.n));
        EXPECT_EQ(tirn::ecc::ScalarMultiplyPointChecked(&big, &c.g, &r, &c.a, &c.p, &c.n, nullptr, 1),
                  TC_ERR_ECC_OUT_OF_RANGE);
        // wider than the ladder reads, or negative: refused, not a wrong point
        mp_zero(&big);
        // The highest set bit has index bits(p) + 1, so for P-256 this is a 258-bit scalar.
        mp_set_bit(&big, mp_bit_length(&c.p) + 1);
        EXPECT_EQ(tc_EccPointMultiply(&big, &c.g, &r, &c.a, &c.p, 1), TC_ERR_ECC_BAD_ARG);
        BigInt neg = Small(5);
        // The sign is set by hand on the record; the magnitude 5 alone would be accepted.
        neg.sign = 1;
        EXPECT_EQ(tc_EccPointMultiply(&neg, &c.g, &r, &c.a, &c.p, 1), TC_ERR_ECC_BAD_ARG);
        EXPECT_EQ(tc_EccPointMultiply(nullptr, &c.g, &r, &c.a, &c.p, 1), TC_ERR_ECC_BAD_ARG);
    }
}

// The randomised ladder, the unmapped (Montgomery Jacobian) output with a
// later map, and the plain ladder all give the same affine point.
TEST(EccPoint, RepresentationsAgree)
{
    Rng rng;
    for (int i = 0; i < TC_ECC_CURVE_COUNT; i++) {
        Curve c(i);
        SCOPED_TRACE(c.row->name);
        uint32_t mp = 0; // the fixed-width map does not read it
        // Twelve random scalars per curve, each multiplied in three ways that must end in the same
        // affine coordinates.
        for (int t = 0; t < 12; t++) {
            BigInt k;
            mp_init(&k);
            ASSERT_EQ(tirn::ecc::GenerateEccScalar(rng.get(), c.Size(), &k, &c.n), 0);
            EccPoint plain = NewPoint(), blinded = NewPoint(), jac = NewPoint();
            ASSERT_EQ(tc_EccPointMultiply(&k, &c.g, &plain, &c.a, &c.p, 1), 0);
            ASSERT_EQ(tirn::ecc::ScalarMultiplyPointChecked(&k, &c.g, &blinded, &c.a, &c.p, &c.n, rng.get(),
                                                            tirn::ecc::kMapConstTime),
                      0);
            // The last argument 0 leaves the result unmapped. Its x and y are then Montgomery
            // residues under some z, which is why they must differ from the affine point until
            // tc_EccPointMap has run.
            ASSERT_EQ(tc_EccPointMultiply(&k, &c.g, &jac, &c.a, &c.p, 0), 0);
            EXPECT_FALSE(SameAffine(jac, plain));
            ASSERT_EQ(tc_EccPointMap(&jac, &c.p, mp), 0);
            EXPECT_TRUE(SameAffine(plain, blinded));
            EXPECT_TRUE(SameAffine(plain, jac));
            EXPECT_EQ(mp_cmp_digit(&jac.z, 1), 0);
        }
    }
}

// The generator in Montgomery form with z = 1.
template <class C, class F>
tirn::ecc::JPoint<F> Generator()
{
    tirn::ecc::JPoint<F> g;
    F::SetLimbs(g.x, C::kGx.v);
    F::SetLimbs(g.y, C::kGy.v);
    // z needs the conversion as well: one in Montgomery form is R mod p, and a bare 1 would stand
    // for a different z.
    F::SetSmall(g.z, 1);
    F::ToMont(g.x, g.x);
    F::ToMont(g.y, g.y);
    F::ToMont(g.z, g.z);
    return g;
}

// The safe addition's cases on the fixed-width field of P-256, with points
// in different Z representations.
TEST(EccPoint, SafeAdditionCases)
{
    using C = tirn::ecc::CurveP256;
    using F = C::Fp;
    using Pt = tirn::ecc::JPoint<F>;
    const F f{};
    Pt g = Generator<C, F>();
    // Multiplies z by r, x by r^2 and y by r^3. The affine point x/z^2, y/z^3 does not change, so
    // two calls with different r give one point under two representations.
    auto rescale = [](Pt p, uint64_t r) {
        F::Elem e, e2, e3;
        F::SetSmall(e, r);
        F::ToMont(e, e);
        F::Sqr(e2, e);
        F::Mul(e3, e2, e);
        F::Mul(p.x, p.x, e2);
        F::Mul(p.y, p.y, e3);
        F::Mul(p.z, p.z, e);
        return p;
    };
    // Takes the point by value, so mapping it for a comparison leaves the operand usable for the
    // next addition.
    auto affine = [&](Pt p) {
        tirn::ecc::MapAffine(f, p);
        return p;
    };
    // Different z values make the raw coordinates useless for comparison, so both sides are mapped
    // first.
    auto same = [&](const Pt& a, const Pt& b) {
        Pt x = affine(a), y = affine(b);
        return F::Equal(x.x, y.x) && F::Equal(x.y, y.y);
    };
    Pt twoG;
    tirn::ecc::DoubleJacobianPoint(f, g, twoG);
    Pt g5 = rescale(g, 5), g7 = rescale(g, 7);
    // Built from g7, so it shares z with g7 and not with g5. The sums below thus meet opposite
    // points both in one representation and in two.
    Pt negG = g7;
    F::Elem zero;
    F::SetZero(zero);
    F::Sub(negG.y, zero, negG.y);
    Pt inf;
    tirn::ecc::SetInfinity(f, inf);

    // The bool template argument selects the variant of the safe addition; both have to give the
    // same answers in each case.
    for (bool ct : {true, false}) {
        auto add = [&](const Pt& p, const Pt& q, Pt& r) {
            return ct ? tirn::ecc::AddPointsSafe<F, true>(f, p, q, r, false)
                      : tirn::ecc::AddPointsSafe<F, false>(f, p, q, r, false);
        };
        Pt r;
        // P + P in one representation (case 2) and in two (caught after the raw sum)
        EXPECT_EQ(add(g, g, r), 0u);
        EXPECT_TRUE(same(r, twoG));
        EXPECT_EQ(add(g5, g7, r), 0u);
        EXPECT_TRUE(same(r, twoG));
        // P + (-P): infinity with the flag
        EXPECT_NE(add(g5, negG, r), 0u);
        EXPECT_TRUE(F::IsZero(r.x) && F::IsZero(r.y));
        EXPECT_NE(add(g7, negG, r), 0u);
        EXPECT_TRUE(F::IsZero(r.x) && F::IsZero(r.y));
        // either operand at infinity gives the other
        EXPECT_EQ(add(inf, g5, r), 0u);
        EXPECT_TRUE(F::Equal(r.x, g5.x) && F::Equal(r.y, g5.y) && F::Equal(r.z, g5.z));
        EXPECT_EQ(add(g7, inf, r), 0u);
        EXPECT_TRUE(F::Equal(r.x, g7.x) && F::Equal(r.z, g7.z));
        // G + 2G = 3G = 2G + G
        Pt r2;
        // Both orders of adding G and 2G are mapped and compared, with g5 in one and g in the
        // other, so the representation must not matter either.
        add(g5, twoG, r);
        add(twoG, g, r2);
        EXPECT_TRUE(same(r, r2));
    }
    Pt d;
    // Doubling infinity has to stay at infinity, shown by x and y both being zero.
    tirn::ecc::DoublePointSafe(f, inf, d);
    EXPECT_TRUE(F::IsZero(d.x) && F::IsZero(d.y));
}

// u1 A + u2 B against the two products added, including the table's
// exceptional entries (B = A, -A, 2A) and zero scalars.
TEST(EccPoint, TwoScalarMultiplication)
{
    Rng rng;
    for (int i = 0; i < TC_ECC_CURVE_COUNT; i++) {
        Curve c(i);
        SCOPED_TRACE(c.row->name);
        BigInt ka, u1, u2;
        mp_init_multi(&ka, &u1, &u2, nullptr, nullptr, nullptr);
        // A itself is a random multiple of the generator, so the joint multiplication is not tried
        // on a table of G alone.
        ASSERT_EQ(tirn::ecc::GenerateEccScalar(rng.get(), c.Size(), &ka, &c.n), 0);
        EccPoint a = NewPoint(), twoA = NewPoint(), negA = NewPoint(), q = NewPoint();
        ASSERT_EQ(tc_EccPointMultiply(&ka, &c.g, &a, &c.a, &c.p, 1), 0);
        BigInt two = Small(2);
        ASSERT_EQ(tc_EccPointMultiply(&two, &a, &twoA, &c.a, &c.p, 1), 0);
        // Builds -A as (x, p - y, 1). a was mapped by the multiplication above, which makes z = 1
        // correct here.
        mp_copy(&a.x, &negA.x);
        mp_sub(&c.p, &a.y, &negA.y);
        mp_set_digit(&negA.z, 1);
        ASSERT_EQ(tc_EccPointMultiply(&ka, &c.g, &q, &c.a, &c.p, 1), 0);
        struct Case {
            const EccPoint* b;
            long factor; // B = factor * A
        };
        // B is tied to A by a known factor, so u1 A + u2 B collapses to one multiple of A that a
        // single multiplication can compute.
        const Case cases[] = {{&a, 1}, {&negA, -1}, {&twoA, 2}};
        for (const Case& cs : cases) {
            // Round 0 keeps both random scalars, round 1 clears u1 and round 2 clears u2.
            for (int zero = 0; zero < 3; zero++) {
                tirn::ecc::GenerateEccScalar(rng.get(), c.Size(), &u1, &c.n);
                tirn::ecc::GenerateEccScalar(rng.get(), c.Size(), &u2, &c.n);
                if (zero == 1)
                    mp_zero(&u1);
                if (zero == 2)
                    mp_zero(&u2);
                // expected: (u1 + factor u2) A
                BigInt t, s;
                mp_init(&t);
                mp_init(&s);
                // Forms s = u1 + factor * u2. With u1 = 3 and u2 = 5 the factors 1, -1 and 2 give
                // 8, -2 and 13.
                mp_mul_digit(&u2, static_cast<uint32_t>(cs.factor < 0 ? -cs.factor : cs.factor), &t);
                if (cs.factor < 0)
                    mp_sub(&u1, &t, &s);
                else
                    mp_add(&u1, &t, &s);
                // Brings s back below n. With factor -1 the difference can be negative, and
                // tc_EccPointMultiply refuses negative scalars.
                ReduceModulo(&s, &c.n, &s);
                EccPoint want = NewPoint(), got = NewPoint();
                ASSERT_EQ(tc_EccPointMultiply(&s, &a, &want, &c.a, &c.p, 1), 0);
                ASSERT_EQ(tirn::ecc::MultiplyTwoPoints(&a, &u1, cs.b, &u2, &got, &c.a, &c.p), 0);
                EXPECT_TRUE(SameAffine(want, got)) << "factor " << cs.factor << " zero " << zero;
            }
        }
        // u1 = u2 = 1 with B = -A sums to infinity
        BigInt one = Small(1);
        // The smallest input whose two terms cancel: A + (-A) must be reported as infinity and not
        // as an error.
        EccPoint got = NewPoint();
        ASSERT_EQ(tirn::ecc::MultiplyTwoPoints(&a, &one, &negA, &one, &got, &c.a, &c.p), 0);
        EXPECT_EQ(tc_EccPointIsInfinity(&got), 1);
    }
}

// Covers the random scalar draw with its refusals, then the life cycle of a heap point and the
// null handling around it.
TEST(EccPoint, ScalarDrawAndObjects)
{
    Rng rng;
    Curve c(2);
    BigInt k;
    mp_init(&k);
    // 67 bytes is one more than the 66 of the largest curve. A missing generator gives the same
    // code.
    EXPECT_EQ(tirn::ecc::GenerateEccScalar(rng.get(), 67, &k, &c.n), TC_ERR_BAD_ARG);
    EXPECT_EQ(tirn::ecc::GenerateEccScalar(nullptr, 32, &k, &c.n), TC_ERR_BAD_ARG);
    // below the modulus and non-zero, for a small modulus too (generic path)
    BigInt seven = Small(7);
    // With modulus 7 a zero draw is likely enough to turn up in 50 rounds. It is skipped here, and
    // other draws must lie between 1 and 6.
    for (int i = 0; i < 50; i++) {
        int err = tirn::ecc::GenerateEccScalar(rng.get(), 4, &k, &seven);
        if (err == TC_ERR_MP_ZERO) // a zero draw is reported, not redrawn
            continue;
        ASSERT_EQ(err, 0);
        EXPECT_LT(mp_cmp(&k, &seven), 0);
        EXPECT_FALSE(mp_is_zero(&k));
        ASSERT_EQ(tirn::ecc::GenerateEccScalar(rng.get(), 32, &k, &c.n), 0);
        EXPECT_LT(mp_cmp(&k, &c.n), 0);
    }
    BigInt one = Small(1);
    // Modulo 1 the sole residue is 0, so the draw has to end in the zero error whatever bytes the
    // generator returns.
    EXPECT_EQ(tirn::ecc::GenerateEccScalar(rng.get(), 8, &k, &one), TC_ERR_MP_ZERO);

    EccPoint* p = tc_EccPointNew();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(tc_EccPointIsInfinity(p), 1);
    EXPECT_EQ(tc_EccPointCopy(&c.g, p), 0);
    EXPECT_EQ(tc_EccPointCompare(&c.g, p), 0);
    // Raising y by one makes p the larger point. Comparing in both orders then gives 1 and -1, so
    // the function orders points and does not just test for equality.
    mp_add_digit(&p->y, 1, &p->y);
    EXPECT_EQ(tc_EccPointCompare(p, &c.g), 1);
    EXPECT_EQ(tc_EccPointCompare(&c.g, p), -1);
    EXPECT_EQ(tc_EccPointCompare(nullptr, p), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_EccPointIsInfinity(nullptr), TC_ERR_BAD_ARG);
    // The null codes differ by function: copying reports TC_ERR_ECC_BAD_ARG, comparing and the
    // infinity check TC_ERR_BAD_ARG.
    EXPECT_EQ(tc_EccPointCopy(nullptr, p), TC_ERR_ECC_BAD_ARG);
    tc_EccPointWipe(p);
    EXPECT_EQ(tc_EccPointIsInfinity(p), 1);
    tc_EccPointFree(p);
    // Freeing and wiping a null point must do nothing, so cleanup code needs no check of its own.
    tc_EccPointFree(nullptr);
    tc_EccPointWipe(nullptr);
}

// Follows the cache of parsed curve values through a full load, a repeated load, a missing slot, a
// change of row and the release.
TEST(EccPoint, CurveCache)
{
    tirn::ecc::EccCurveCache cache;
    BigInt slots[3];
    // The caller provides the slots. Three of them hold p, a and n, and a request for another item
    // has nowhere to go.
    cache.storage = slots;
    cache.capacity = 3;
    const EccCurveParams* row = tc_EccGetCurveParams(2);
    using namespace tirn::ecc;
    EXPECT_EQ(LoadCurveCache(row, &cache, kCacheP | kCacheA | kCacheN), 0);
    // loaded is a mask of the items present; the second load below asks for two that are already
    // there and uses no slot.
    EXPECT_EQ(cache.loaded, kCacheP | kCacheA | kCacheN);
    // loaded items are not loaded again; a fourth item has no slot
    EXPECT_EQ(LoadCurveCache(row, &cache, kCacheP | kCacheN), 0);
    EXPECT_EQ(LoadCurveCache(row, &cache, kCacheB), TC_ERR_ECC_BAD_ARG);
    Curve c(2);
    EXPECT_EQ(mp_cmp(cache.order, &c.n), 0);
    // another row resets the cache
    EXPECT_EQ(LoadCurveCache(tc_EccGetCurveParams(3), &cache, kCacheB), 0);
    EXPECT_EQ(cache.loaded, kCacheB);
    Curve c3(3);
    EXPECT_EQ(mp_cmp(cache.b, &c3.b), 0);
    FreeCurveCache(&cache);
    EXPECT_EQ(cache.loaded, 0);
}

TEST(EccKey, SizesAndCurveChoice)
{
    // Largest DER sizes per curve. For 32 bytes: two INTEGERs of 2 + 33 plus a 2-byte header make
    // 72. For P-521: two of 2 + 66 without a sign pad, since 521 bits leave the top bits of 66
    // bytes clear, plus a 3-byte header make 139.
    const int sigSizes[] = {64, 66, 72, 104, 139};
    for (int i = 0; i < TC_ECC_CURVE_COUNT; i++) {
        Key k;
        ASSERT_EQ(tc_EccSetCurve(k.get(), 0, kCurveIds[i]), 0);
        EXPECT_EQ(tc_EccSignatureSize(k.get()), sigSizes[i]);
        EXPECT_EQ(tc_EccKeySize(k.get()), tc_EccGetCurveParams(i)->size);
    }
    // Knowing just the key size, the function has to allow for a sign pad on both values: 2 * (2 +
    // 67) + 3 = 141, two more than for the actual P-521 key.
    EXPECT_EQ(tc_EccSignatureSizeForKeySize(66), 141);
    EXPECT_EQ(tc_EccSignatureSizeForKeySize(32), 72);
    const struct {
        int size, index;
    } bySize[] = {{1, 0}, {28, 0}, {29, 1}, {30, 1}, {31, 2}, {32, 2}, {33, 3}, {48, 3}, {49, 4}, {66, 4}};
    // With curve id 0 the requested size picks the first row that is large enough: 29 bytes do not
    // fit the 28 of index 0 and go to index 1 with 30.
    for (auto s : bySize) {
        Key k;
        ASSERT_EQ(tc_EccSetCurve(k.get(), s.size, 0), 0);
        EXPECT_EQ(k->idx, s.index) << s.size;
    }
    Key k;
    // Three separate refusals: a size above the largest curve, the id -1, and an id that is not in
    // the table.
    EXPECT_EQ(tc_EccSetCurve(k.get(), 67, 0), TC_ERR_ECC_BAD_ARG);
    EXPECT_EQ(tc_EccSetCurve(k.get(), 0, -1), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_EccSetCurve(k.get(), 32, 99), TC_ERR_ECC_CURVE_OID);
    EXPECT_EQ(tc_EccSetCurve(nullptr, 32, 0), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_EccKeySize(nullptr), 0);
    EXPECT_EQ(tc_EccSignatureSize(k.get()), 0);
    k->idx = -1; // a caller-defined curve stays
    EXPECT_EQ(tc_EccSetCurve(k.get(), 32, TC_ECC_SECP384R1), 0);
    EXPECT_EQ(k->idx, -1);
    EXPECT_EQ(tc_EccSetFlags(k.get(), 1), 0);
    // Flags accumulate: setting 1 and then 4 leaves 5.
    EXPECT_EQ(tc_EccSetFlags(k.get(), 4), 0);
    EXPECT_EQ(k->flags, 5u);
}

// Takes the uncompressed point format through length query, short buffer, export and import for
// each curve, then through malformed inputs.
TEST(EccKey, X963)
{
    Rng rng;
    // One format byte and two coordinates: 1 + 2 * 28 = 57 for the first curve, 1 + 2 * 66 = 133
    // for the last.
    const int lengths[] = {57, 61, 65, 97, 133};
    for (int i = 0; i < TC_ECC_CURVE_COUNT; i++) {
        Key k;
        ASSERT_EQ(tc_EccGenerateKey(rng.get(), 0, k.get(), kCurveIds[i]), 0);
        uint32_t len = 0;
        // A null buffer asks for the length. The answer comes with TC_ERR_LENGTH_ONLY and not with
        // 0, so a caller has to treat that code as expected.
        EXPECT_EQ(tc_EccExportX963(k.get(), nullptr, &len), TC_ERR_LENGTH_ONLY);
        EXPECT_EQ(len, static_cast<uint32_t>(lengths[i]));
        Bytes out(len);
        uint32_t shortLen = len - 1;
        EXPECT_EQ(tc_EccExportX963(k.get(), out.data(), &shortLen), TC_ERR_BUFFER);
        // A buffer that is too small is refused as well, and the length is corrected to what is
        // needed, so the caller can allocate and call again.
        EXPECT_EQ(shortLen, len);
        ASSERT_EQ(tc_EccExportX963(k.get(), out.data(), &len), 0);
        EXPECT_EQ(out[0], 0x04);
        // the length alone picks the curve
        Key pub;
        ASSERT_EQ(tc_EccImportX963(out.data(), len, pub.get()), 0);
        EXPECT_EQ(pub->idx, i);
        EXPECT_EQ(pub->type, TC_ECC_KEY_PUBLIC);
        EXPECT_TRUE(SameAffine(pub->pubkey, k->pubkey));
        EXPECT_EQ(tc_EccCheckKey(pub.get()), 0);
        EccPoint pt = NewPoint();
        // The point-level functions take the table index i, not the curve id, and must agree with
        // the key-level ones byte for byte.
        ASSERT_EQ(tc_EccPointImportX963(out.data(), len, i, &pt), 0);
        EXPECT_TRUE(SameAffine(pt, k->pubkey));
        Bytes again(len);
        uint32_t againLen = len;
        ASSERT_EQ(tc_EccPointExportX963(i, &pt, again.data(), &againLen), 0);
        EXPECT_EQ(again, out);
        againLen = 0;
        EXPECT_EQ(tc_EccPointExportX963(i, &pt, nullptr, &againLen), TC_ERR_LENGTH_ONLY);
        EXPECT_EQ(againLen, len);
        EXPECT_EQ(tc_EccPointExportX963WithFormat(i, &pt, again.data(), &againLen, 1), TC_ERR_NOT_COMPILED_IN);
    }
    Key k;
    // Reuses one key for the refused imports, so the type check further down also shows that none
    // of them left a usable key behind.
    auto import = [&](const Bytes& in) { return tc_EccImportX963(in.data(), static_cast<uint32_t>(in.size()), k.get()); };
    EXPECT_EQ(import(Cat(FromHex("02"), Bytes(64, 1))), TC_ERR_NOT_COMPILED_IN);
    EXPECT_EQ(import(Cat(FromHex("03"), Bytes(64, 1))), TC_ERR_NOT_COMPILED_IN);
    EXPECT_EQ(import(Cat(FromHex("05"), Bytes(64, 1))), TC_ERR_ASN_PARSE);
    // 64 bytes cannot be one format byte plus two equal halves; the total has to be odd.
    EXPECT_EQ(import(Bytes(64, 4)), TC_ERR_ECC_BAD_ARG);
    // 135 bytes would mean coordinates of 67 bytes, more than the largest curve has.
    EXPECT_EQ(import(Cat(FromHex("04"), Bytes(134, 1))), TC_ERR_ECC_BAD_ARG);
    // no point: "04" alone, or the point at infinity
    EXPECT_EQ(import(FromHex("04")), TC_ERR_ECC_BAD_ARG);
    EXPECT_EQ(tc_EccImportX963ForCurve(FromHex("04").data(), 1, k.get(), -1), TC_ERR_BAD_ARG);
    EXPECT_EQ(import(Cat(FromHex("04"), Bytes(64, 0))), TC_ERR_ECC_INFINITY);
    EXPECT_EQ(k->type, TC_ECC_KEY_EMPTY);
    EccPoint pt = NewPoint();
    EXPECT_EQ(tc_EccPointImportX963(FromHex("04").data(), 1, 2, &pt), TC_ERR_ECC_BAD_ARG);
    Bytes zero = Cat(FromHex("04"), Bytes(64, 0));
    EXPECT_EQ(tc_EccPointImportX963(zero.data(), 65, 2, &pt), TC_ERR_ECC_INFINITY);
    // Index 5 is the table's end row, which has no size to read a point with.
    EXPECT_EQ(tc_EccPointImportX963(zero.data(), 65, 5, &pt), TC_ERR_ECC_BAD_ARG);
    EXPECT_EQ(tc_EccImportX963ForCurve(zero.data(), 65, k.get(), 99), TC_ERR_ECC_CURVE_OID);

    // a private-only key has no point to export
    Key priv;
    Bytes d(32, 0x11);
    // No curve is given, so the 32 bytes of the scalar choose it. Without public bytes the key
    // becomes private-only and its point stays unset.
    ASSERT_EQ(tc_EccImportPrivateKey(d.data(), 32, nullptr, 0, priv.get()), 0);
    EXPECT_EQ(priv->type, TC_ECC_KEY_PRIVATE_ONLY);
    Bytes out(65);
    uint32_t len = 65;
    EXPECT_EQ(tc_EccExportX963(priv.get(), out.data(), &len), TC_ERR_ECC_PRIVATE_ONLY);
    Key empty;
    EXPECT_EQ(tc_EccExportX963(empty.get(), out.data(), &len), TC_ERR_ECC_BAD_ARG);
    len = 0;
    EXPECT_EQ(tc_EccExportX963(empty.get(), nullptr, &len), TC_ERR_LENGTH_ONLY);
    // A key without a curve still answers a length query, with 133 bytes, the room that the
    // largest curve needs.
    EXPECT_EQ(len, 133u);
}

// Sends one generated key through the raw byte, hex and private-only exports and imports, then
// covers a DER public part and the refused inputs.
TEST(EccKey, RawForms)
{
    Rng rng;
    for (int i = 0; i < TC_ECC_CURVE_COUNT; i++) {
        Key k;
        ASSERT_EQ(tc_EccGenerateKey(rng.get(), 0, k.get(), kCurveIds[i]), 0);
        uint32_t sz = static_cast<uint32_t>(tc_EccKeySize(k.get()));
        Bytes x(sz), y(sz), d(sz);
        uint32_t xl = sz, yl = sz, dl = sz;
        // x, y and d are exported at the full key size, as tc_EccImportRawBytes takes no lengths
        // and has to rely on that width.
        ASSERT_EQ(tc_EccExportKeyRaw(k.get(), x.data(), &xl, y.data(), &yl, d.data(), &dl), 0);
        Key back;
        ASSERT_EQ(tc_EccImportRawBytes(back.get(), x.data(), y.data(), d.data(), kCurveIds[i]), 0);
        EXPECT_EQ(back->type, TC_ECC_KEY_PRIVATE);
        EXPECT_EQ(tc_EccCheckKey(back.get()), 0);
        Key hex;
        std::string xs = ToHex(x), ys = ToHex(y), ds = ToHex(d);
        ASSERT_EQ(tc_EccImportRawByName(hex.get(), xs.c_str(), ys.c_str(), ds.c_str(), tc_EccGetCurveParams(i)->name),
                  0);
        // The key built from hex text must hold the same scalar and point as the generated one, so
        // no digit is lost on the way through text.
        EXPECT_EQ(mp_cmp(&hex->k, &k->k), 0);
        EXPECT_TRUE(SameAffine(hex->pubkey, k->pubkey));
        Bytes d2(sz);
        uint32_t d2l = sz;
        ASSERT_EQ(tc_EccExportPrivate(hex.get(), d2.data(), &d2l), 0);
        EXPECT_EQ(d2, d);
        d2l = sz - 1;
        EXPECT_EQ(tc_EccExportPrivate(hex.get(), d2.data(), &d2l), TC_ERR_BUFFER);
        // As with the point export, a short buffer is answered with the size required.
        EXPECT_EQ(d2l, sz);
        Key pubOnly;
        // A null scalar makes the hex import produce a public key, which then has no private value
        // to export.
        ASSERT_EQ(tc_EccImportRawHex(pubOnly.get(), xs.c_str(), ys.c_str(), nullptr, kCurveIds[i]), 0);
        EXPECT_EQ(pubOnly->type, TC_ECC_KEY_PUBLIC);
        EXPECT_EQ(tc_EccExportPrivate(pubOnly.get(), d2.data(), &d2l), TC_ERR_BAD_ARG);
    }
    // a private key whose public part is a SubjectPublicKeyInfo
    Key gen, spkiKey;
    ASSERT_EQ(tc_EccGenerateKey(rng.get(), 0, gen.get(), TC_ECC_SECP384R1), 0);
    uint8_t spki[200];
    int spkiLen = tc_EccPublicKeyEncode(gen.get(), spki, sizeof(spki), 1);
    ASSERT_GT(spkiLen, 0);
    Bytes scalar(48);
    uint32_t scalarLen = 48;
    ASSERT_EQ(tc_EccExportPrivate(gen.get(), scalar.data(), &scalarLen), 0);
    // The public bytes may be a raw point or a SubjectPublicKeyInfo. Here they are the latter, and
    // the key check below confirms that scalar and point belong together.
    ASSERT_EQ(tc_EccImportPrivateKey(scalar.data(), scalarLen, spki, static_cast<uint32_t>(spkiLen), spkiKey.get()), 0);
    EXPECT_EQ(spkiKey->type, TC_ECC_KEY_PRIVATE);
    EXPECT_EQ(tc_EccCheckKey(spkiKey.get()), 0);
    Key bad;
    spki[0] = 0x31; // neither X9.63 nor DER
    EXPECT_NE(tc_EccImportPrivateKey(scalar.data(), scalarLen, spki, static_cast<uint32_t>(spkiLen), bad.get()), 0);
    // The scalar was fine and the public part was not; the key must come back empty and not as
    // private-only.
    EXPECT_EQ(bad->type, TC_ECC_KEY_EMPTY);

    Key k;
    // The by-name form does not take a missing scalar, although tc_EccImportRawHex reads the same
    // null as a public-only key.
    EXPECT_EQ(tc_EccImportRawByName(k.get(), "01", "02", nullptr, "secp256r1"), TC_ERR_ASN_PARSE);
    // A zero coordinate is refused here, and a scalar of "00" in the next call, both with
    // TC_ERR_BAD_ARG.
    EXPECT_EQ(tc_EccImportRawHex(k.get(), "00", "02", nullptr, 7), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_EccImportRawHex(k.get(), "01", "02", "00", 7), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_EccImportRawHex(k.get(), "01", "02", nullptr, -1), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_EccImportRawHex(k.get(), "01", "02", nullptr, 99), TC_ERR_ECC_CURVE_OID);
    // Import does not evaluate the curve equation, so the point (1, 2) is taken; tc_EccCheckKey is
    // the step that tests it. Curve id 0 and these short values end at index 0.
    ASSERT_EQ(tc_EccImportRawHex(k.get(), "01", "02", nullptr, 0), 0);
    EXPECT_EQ(k->idx, 0);
    // a zero private scalar is no key
    Bytes zero(32, 0);
    EXPECT_EQ(tc_EccImportPrivateKey(zero.data(), 32, nullptr, 0, k.get()), TC_ERR_BAD_ARG);
    // One byte more than the 66 of the largest curve.
    Bytes big(67, 1);
    EXPECT_EQ(tc_EccImportPrivateKey(big.data(), 67, nullptr, 0, k.get()), TC_ERR_ECC_BAD_ARG);
}

// The key check's steps, and the wipe on free.
TEST(EccKey, CheckAndFree)
{
    Rng rng;
    for (int i = 0; i < TC_ECC_CURVE_COUNT; i++) {
        Curve c(i);
        SCOPED_TRACE(c.row->name);
        Key k;
        ASSERT_EQ(tc_EccGenerateKey(rng.get(), 0, k.get(), kCurveIds[i]), 0);
        EXPECT_EQ(k->type, TC_ECC_KEY_PRIVATE);
        EXPECT_EQ(tc_EccCheckKey(k.get()), 0);
        // A copy of the whole record, written back after a change so that the next case starts
        // from a valid key.
        EccKey saved = *k.get();
        // The scalar moves on by one while the stored point stays, so the two no longer match.
        mp_add_digit(&k->k, 1, &k->k);
        EXPECT_EQ(tc_EccCheckKey(k.get()), TC_ERR_ECC_PRIVATE_KEY);
        // A scalar equal to n is outside 1 to n - 1 and has the same code as a mismatch.
        mp_copy(&c.n, &k->k);
        EXPECT_EQ(tc_EccCheckKey(k.get()), TC_ERR_ECC_PRIVATE_KEY);
        *k.get() = saved;
        // public only, y -> p - y: still on the curve
        k->type = TC_ECC_KEY_PUBLIC;
        // Negating y also gives a point on the curve. The key was made public-only just before,
        // because with the scalar present the pair would no longer match.
        mp_sub(&c.p, &saved.pubkey.y, &k->pubkey.y);
        EXPECT_EQ(tc_EccCheckKey(k.get()), 0);
        mp_add_digit(&k->pubkey.y, 1, &k->pubkey.y);
        EXPECT_EQ(tc_EccCheckKey(k.get()), TC_ERR_ECC_NOT_ON_CURVE);
        // x + p is the same residue as x, so the curve equation would still hold. The refusal has
        // to come from the range check that coordinates lie below p.
        mp_add(&saved.pubkey.x, &c.p, &k->pubkey.x);
        EXPECT_EQ(tc_EccCheckKey(k.get()), TC_ERR_ECC_OUT_OF_RANGE);
        *k.get() = saved;

        // free keeps type and curve but wipes the scalar and the point
        ASSERT_EQ(tc_EccKeyFree(k.get()), 0);
        // The type still says private after the release, so later calls cannot rely on it; they
        // have to notice the zero scalar or the missing point.
        EXPECT_EQ(k->type, TC_ECC_KEY_PRIVATE);
        EXPECT_EQ(k->idx, i);
        EXPECT_TRUE(mp_is_zero(&k->k));
        // Looks at the raw bytes of the whole record, since mp_is_zero could be satisfied by a
        // reset length with old digits left in the storage.
        const uint8_t* raw = reinterpret_cast<const uint8_t*>(&k->k);
        EXPECT_EQ(std::vector<uint8_t>(raw, raw + sizeof(BigInt)), std::vector<uint8_t>(sizeof(BigInt), 0));
        EXPECT_EQ(tc_EccCheckKey(k.get()), TC_ERR_ECC_INFINITY);
    }
    Key priv;
    Bytes d(32, 0x11);
    ASSERT_EQ(tc_EccImportPrivateKey(d.data(), 32, nullptr, 0, priv.get()), 0);
    // A private-only key has no point, so the check stops at infinity before it can compare the
    // pair.
    EXPECT_EQ(tc_EccCheckKey(priv.get()), TC_ERR_ECC_INFINITY);
    EXPECT_EQ(tc_EccCheckKey(nullptr), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_EccKeyFree(nullptr), 0);
    EccKey* heapKey = tc_EccKeyNew(nullptr);
    ASSERT_NE(heapKey, nullptr);
    // Size 32 with curve id 0 selects P-256, which is index 2.
    ASSERT_EQ(tc_EccGenerateKey(rng.get(), 32, heapKey, 0), 0);
    EXPECT_EQ(heapKey->idx, 2);
    tc_EccKeyDelete(heapKey);
    tc_EccKeyDelete(nullptr);
}

// The private scalar at the edges of [1, n-1], through every call that
// takes it: the public point (1 G is G, (n-1) G is -G), the key check, ECDH
// and signing, each with its own code outside the range.
TEST(EccKey, ScalarEdgesHaveExactCodes)
{
    Rng rng;
    // Short names for the two codes that fill the table below.
    constexpr int kPriv = TC_ERR_ECC_PRIVATE_KEY, kInf = TC_ERR_ECC_INFINITY;
    struct Edge {
        const char* what;
        int offset;     // from 0 when fromN is false, else from n
        bool fromN;
        int makePublic; // tc_EccMakePublic
        int check;      // tc_EccCheckKey with the point of a valid key
        int shared;     // tc_EccSharedSecret
        int sign;       // tc_EccSignHash
    } edges[] = {
        {"0", 0, false, kPriv, kPriv, kInf, kPriv},
        {"1", 1, false, 0, kPriv, 0, 0},
        {"n-1", -1, true, 0, kPriv, 0, 0},
        {"n", 0, true, kPriv, kPriv, kPriv, kPriv},
        {"n+1", 1, true, kPriv, kPriv, kPriv, kPriv},
    };
    for (int i = 0; i < TC_ECC_CURVE_COUNT; i++) {
        Curve c(i);
        Key peer;
        ASSERT_EQ(tc_EccGenerateKey(rng.get(), 0, peer.get(), kCurveIds[i]), 0);
        for (const Edge& e : edges) {
            SCOPED_TRACE(std::string(c.row->name) + " k = " + e.what);
            Key k;
            ASSERT_EQ(tc_EccGenerateKey(rng.get(), 0, k.get(), kCurveIds[i]), 0);
            tc_EccSetRng(k.get(), rng.get());
            // Starts from 0 or n and adds the offset: "n-1" is n with offset -1. The digit
            // functions take unsigned values, hence the two branches.
            BigInt scalar = e.fromN ? c.n : Small(0);
            if (e.offset > 0)
                mp_add_digit(&scalar, static_cast<uint32_t>(e.offset), &scalar);
            else if (e.offset < 0)
                mp_sub_digit(&scalar, static_cast<uint32_t>(-e.offset), &scalar);
            // The scalar is replaced but the generated point stays. That is why the check column
            // expects a refusal even for the valid scalars 1 and n - 1.
            mp_copy(&scalar, &k->k);
            EXPECT_EQ(tc_EccCheckKey(k.get()), e.check);
            EccPoint out = NewPoint();
            EXPECT_EQ(tc_EccMakePublic(k.get(), &out), e.makePublic);
            // Just 1 and n - 1 get here. Both results have the generator's x, and y is gy for the
            // first and p - gy for the second.
            if (e.makePublic == 0) {
                EXPECT_EQ(mp_cmp(&out.x, &c.gx), 0);
                BigInt y = c.gy;
                if (e.fromN)
                    mp_sub(&c.p, &c.gy, &y);
                EXPECT_EQ(mp_cmp(&out.y, &y), 0);
            }
            uint8_t secret[TC_ECC_MAX_SIZE];
            uint32_t secretLength = sizeof secret;
            // Zero and n are both out of range but differ in code: zero ends as
            // TC_ERR_ECC_INFINITY, n as TC_ERR_ECC_PRIVATE_KEY.
            EXPECT_EQ(tc_EccSharedSecret(k.get(), peer.get(), secret, &secretLength), e.shared);
            const Bytes hash(32, 0x5c);
            uint8_t sig[160];
            uint32_t sigLength = sizeof sig;
            EXPECT_EQ(tc_EccSignHash(hash.data(), 32, sig, &sigLength, rng.get(), k.get()), e.sign);
        }
    }
}

// RFC 5903 section 8.1 and 8.2: i -> g^i and the shared x coordinate.
TEST(Ecdh, Rfc5903)
{
    struct Vec {
        int id;
        // i and r are the two private values, gix and giy the public point of i, and girx the
        // shared x coordinate.
        const char *i, *gix, *giy, *r, *girx;
    };
    const Vec vecs[] = {
        {TC_ECC_SECP256R1, "C88F01F510D9AC3F70A292DAA2316DE544E9AAB8AFE84049C62A9C57862D1433",
         "DAD0B65394221CF9B051E1FECA5787D098DFE637FC90B9EF945D0C3772581180",
         "5271A0461CDB8252D61F1C456FA3E59AB1F45B33ACCF5F58389E0577B8990BB3",
         "C6EF9C5D78AE012A011164ACB397CE2088685D8F06BF9BE0B283AB46476BEE53",
         "D6840F6B42F6EDAFD13116E0E12565202FEF8E9ECE7DCE03812464D04B9442DE"},
        {TC_ECC_SECP384R1,
         "099F3C7034D4A2C699884D73A375A67F7624EF7C6B3C0F160647B67414DCE655E35B538041E649EE3FAEF896783AB194",
         "667842D7D180AC2CDE6F74F37551F55755C7645C20EF73E31634FE72B4C55EE6DE3AC808ACB4BDB4C88732AEE95F41AA",
         "9482ED1FC0EEB9CAFC4984625CCFC23F65032149E0E144ADA024181535A0F38EEB9FCFF3C2C947DAE69B4C634573A81C",
         "41CB0779B4BDB85D47846725FBEC3C9430FAB46CC8DC5060855CC9BDA0AA2942E0308312916B8ED2960E4BD55A7448FC",
         "11187331C279962D93D604243FD592CB9D0A926F422E47187521287E7156C5C4D603135569B9E9D09CF5D4A270F59746"},
    };
    Rng rng;
    for (const Vec& v : vecs) {
        Key a, b;
        Bytes i = FromHex(v.i), r = FromHex(v.r);
        ASSERT_EQ(tc_EccImportPrivateKeyForCurve(i.data(), static_cast<uint32_t>(i.size()), nullptr, 0, a.get(), v.id), 0);
        // A null output point makes the call store the result in the key itself, which turns the
        // private-only key into a full one.
        ASSERT_EQ(tc_EccMakePublicWithRng(a.get(), nullptr, rng.get()), 0);
        EXPECT_EQ(a->type, TC_ECC_KEY_PRIVATE);
        BigInt gix = FromHexText(v.gix), giy = FromHexText(v.giy);
        EXPECT_EQ(mp_cmp(&a->pubkey.x, &gix), 0);
        EXPECT_EQ(mp_cmp(&a->pubkey.y, &giy), 0);
        ASSERT_EQ(tc_EccImportPrivateKeyForCurve(r.data(), static_cast<uint32_t>(r.size()), nullptr, 0, b.get(), v.id), 0);
        ASSERT_EQ(tc_EccMakePublic(b.get(), nullptr), 0);
        // The side that uses its private scalar needs an rng attached; without one the derivation
        // ends in TC_ERR_MISSING_RNG.
        tc_EccSetRng(a.get(), rng.get());
        uint8_t out[66];
        uint32_t len = sizeof(out);
        ASSERT_EQ(tc_EccSharedSecret(a.get(), b.get(), out, &len), 0);
        EXPECT_EQ(Bytes(out, out + len), FromHex(v.girx));
    }
}

// Goes through the reasons for which a shared secret is withheld, and checks the reported length
// or the state of the key afterwards where they matter.
TEST(Ecdh, Refusals)
{
    Rng rng;
    Key a, b, other;
    ASSERT_EQ(tc_EccGenerateKey(rng.get(), 0, a.get(), TC_ECC_SECP256R1), 0);
    ASSERT_EQ(tc_EccGenerateKey(rng.get(), 0, b.get(), TC_ECC_SECP256R1), 0);
    ASSERT_EQ(tc_EccGenerateKey(rng.get(), 0, other.get(), TC_ECC_SECP384R1), 0);
    uint8_t out[66];
    uint32_t len = sizeof(out);
    EXPECT_EQ(tc_EccSharedSecret(a.get(), b.get(), out, &len), TC_ERR_MISSING_RNG);
    // This failure sets the length to zero, so len has to be set again before the next call.
    EXPECT_EQ(len, 0u);
    tc_EccSetRng(a.get(), rng.get());
    len = sizeof(out);
    // The peer is on P-384 and the private key on P-256; points of two curves cannot be combined.
    EXPECT_EQ(tc_EccSharedSecret(a.get(), other.get(), out, &len), TC_ERR_ECC_BAD_ARG);
    EXPECT_EQ(tc_EccSharedSecret(a.get(), nullptr, out, &len), TC_ERR_BAD_ARG);
    // 31 bytes are one short of a P-256 secret, and the call answers with the 32 it needs.
    len = 31;
    EXPECT_EQ(tc_EccSharedSecret(a.get(), b.get(), out, &len), TC_ERR_BUFFER);
    EXPECT_EQ(len, 32u);
    // Now b is the private side and has no rng. The one attached to a does not help, since the
    // peer contributes just its point.
    EXPECT_EQ(tc_EccSharedSecret(b.get(), a.get(), out, &len), TC_ERR_MISSING_RNG);
    // a peer point off the curve
    EccPoint off = NewPoint();
    mp_copy(&b->pubkey.x, &off.x);
    // With the same x and y raised by one the curve equation no longer holds; y + 1 could fit only
    // if it were the negative of y.
    mp_add_digit(&b->pubkey.y, 1, &off.y);
    mp_set_digit(&off.z, 1);
    len = sizeof(out);
    EXPECT_EQ(tc_EccSharedSecretPoint(a.get(), &off, out, &len), TC_ERR_ECC_NOT_ON_CURVE);
    EXPECT_EQ(a->state, 0);

    // a freed key keeps type 2 with a zero scalar: no all-zero secret
    Key freed;
    ASSERT_EQ(tc_EccGenerateKey(rng.get(), 0, freed.get(), TC_ECC_SECP256R1), 0);
    tc_EccKeyFree(freed.get());
    tc_EccSetRng(freed.get(), rng.get());
    len = sizeof(out);
    EXPECT_EQ(tc_EccSharedSecret(freed.get(), b.get(), out, &len), TC_ERR_ECC_INFINITY);
    EXPECT_EQ(len, 0u);
    // a scalar equal to n is no private key (it would multiply to infinity)
    Curve c(2);
    Bytes n = ToBytes(c.n, 32);
    Key kn;
    // Import accepts a scalar equal to n, so the range has to be enforced when the key is used.
    ASSERT_EQ(tc_EccImportPrivateKeyForCurve(n.data(), 32, nullptr, 0, kn.get(), TC_ECC_SECP256R1), 0);
    tc_EccSetRng(kn.get(), rng.get());
    len = sizeof(out);
    EXPECT_EQ(tc_EccSharedSecret(kn.get(), b.get(), out, &len), TC_ERR_ECC_PRIVATE_KEY);
    EXPECT_EQ(len, 0u);

    // operation states: 2 (nothing left to finish) and others are refused
    for (int state : {2, 3, -1}) {
        // A refused state is also reset to 0, so the key is usable again at the next call and does
        // not stay blocked.
        a->state = state;
        len = sizeof(out);
        EXPECT_EQ(tc_EccSharedSecret(a.get(), b.get(), out, &len), TC_ERR_BAD_STATE) << state;
        EXPECT_EQ(a->state, 0);
    }
    // State 1 is an operation that can still be finished: the call completes with a secret and
    // returns the state to 0.
    a->state = 1;
    len = sizeof(out);
    EXPECT_EQ(tc_EccSharedSecret(a.get(), b.get(), out, &len), 0);
    EXPECT_EQ(a->state, 0);
}

// Signs and verifies on each curve, then tries altered hashes, range limits of r and s, unusual
// keys, operation states and missing arguments.
TEST(Ecdsa, SignVerifyEdges)
{
    Rng rng;
    uint8_t hash[80];
    for (int i = 0; i < 80; i++)
        hash[i] = static_cast<uint8_t>(i * 7 + 1);
    for (int i = 0; i < TC_ECC_CURVE_COUNT; i++) {
        Curve c(i);
        SCOPED_TRACE(c.row->name);
        Key k;
        ASSERT_EQ(tc_EccGenerateKey(rng.get(), 0, k.get(), kCurveIds[i]), 0);
        // The curve's own size is tried next to 20 and 64 bytes. On P-256 these are a hash shorter
        // than the order, one equal to it and one that has to be cut.
        for (uint32_t hlen : {20u, static_cast<uint32_t>(c.Size()), 64u}) {
            uint8_t sig[150];
            uint32_t sl = sizeof(sig);
            ASSERT_EQ(tc_EccSignHash(hash, hlen, sig, &sl, rng.get(), k.get()), 0);
            EXPECT_LE(sl, static_cast<uint32_t>(tc_EccSignatureSize(k.get())));
            int res = -1;
            ASSERT_EQ(tc_EccVerifyHash(sig, sl, hash, hlen, &res, k.get()), 0);
            EXPECT_EQ(res, 1) << hlen;
            uint8_t other[80];
            memcpy(other, hash, sizeof(other));
            // Changes the top bit of the first byte. The leftmost bits are the ones that count, so
            // the change matters even where a long hash is cut.
            other[0] ^= 0x80;
            // A signature that does not match is not an error: the call returns 0 and the verdict
            // is in res. Callers have to read both.
            ASSERT_EQ(tc_EccVerifyHash(sig, sl, other, hlen, &res, k.get()), 0);
            EXPECT_EQ(res, 0);
            EXPECT_EQ(k->state, 0);
        }
    }
    // a hash longer than the order counts its leftmost bits only
    Key k;
    ASSERT_EQ(tc_EccGenerateKey(rng.get(), 0, k.get(), TC_ECC_SECP256R1), 0);
    uint8_t sig[80];
    uint32_t sl = sizeof(sig);
    ASSERT_EQ(tc_EccSignHash(hash, 64, sig, &sl, rng.get(), k.get()), 0);
    int res = 0;
    // The signature was made over 64 bytes and is verified with the first 32, which are all that a
    // 256-bit order uses.
    ASSERT_EQ(tc_EccVerifyHash(sig, sl, hash, 32, &res, k.get()), 0);
    EXPECT_EQ(res, 1);

    Curve c(2);
    // Encodes the chosen r and s and returns the code of the verification. result starts at 5, so
    // finding 0 shows that a refusal overwrites the caller's variable.
    auto verifyRs = [&](const BigInt& r, const BigInt& s) {
        uint8_t der[80];
        uint32_t dl = sizeof(der);
        EXPECT_EQ(EncodeEcdsaSignature(der, &dl, &r, &s), 0);
        int result = 5;
        int ret = tc_EccVerifyHash(der, dl, hash, 32, &result, k.get());
        EXPECT_EQ(result, 0);
        return ret;
    };
    BigInt one = Small(1), zero = Small(0);
    EXPECT_EQ(verifyRs(zero, one), TC_ERR_MP_ZERO);
    EXPECT_EQ(verifyRs(one, zero), TC_ERR_MP_ZERO);
    // n is the first value above the range 1 to n - 1. It is refused with -1, while a zero has its
    // own code.
    EXPECT_EQ(verifyRs(one, c.n), -1);
    EXPECT_EQ(verifyRs(c.n, one), -1);
    // the point at infinity verifies nothing
    Key inf;
    // Setting the curve without a point and declaring the key public gives a key whose point is
    // infinity.
    ASSERT_EQ(tc_EccSetCurve(inf.get(), 0, TC_ECC_SECP256R1), 0);
    inf->type = TC_ECC_KEY_PUBLIC;
    res = 7;
    EXPECT_EQ(tc_EccVerifyHash(sig, sl, hash, 32, &res, inf.get()), TC_ERR_ECC_INFINITY);
    EXPECT_EQ(res, 0);
    // a private-only key verifies through its derived point
    Key priv;
    Bytes d(32);
    uint32_t dl = 32;
    ASSERT_EQ(tc_EccExportPrivate(k.get(), d.data(), &dl), 0);
    // Imports the same scalar without its point; verification has to derive the point before it
    // can use it.
    ASSERT_EQ(tc_EccImportPrivateKey(d.data(), 32, nullptr, 0, priv.get()), 0);
    ASSERT_EQ(tc_EccVerifyHash(sig, sl, hash, 32, &res, priv.get()), 0);
    EXPECT_EQ(res, 1);
    // states: 7 finishes with 0, others are refused
    k->state = 7;
    // The 9 must be replaced by 0: the call returns success in this state, yet it has not
    // confirmed the signature.
    res = 9;
    EXPECT_EQ(tc_EccVerifyHash(sig, sl, hash, 32, &res, k.get()), 0);
    EXPECT_EQ(res, 0);
    EXPECT_EQ(k->state, 0);
    k->state = 3;
    EXPECT_EQ(tc_EccVerifyHash(sig, sl, hash, 32, &res, k.get()), TC_ERR_BAD_STATE);
    EXPECT_EQ(k->state, 0);
    // argument codes
    Key pub;
    sl = sizeof(sig);
    // An empty key has no curve to sign on.
    EXPECT_EQ(tc_EccSignHash(hash, 32, sig, &sl, rng.get(), pub.get()), TC_ERR_ECC_BAD_ARG);
    EXPECT_EQ(tc_EccSignHash(hash, 32, sig, &sl, nullptr, k.get()), TC_ERR_ECC_BAD_ARG);
    EXPECT_EQ(tc_EccVerifyHash(nullptr, 0, hash, 32, &res, k.get()), TC_ERR_ECC_BAD_ARG);
}

TEST(Ecdsa, SignatureCodecs)
{
    uint8_t out[16];
    uint32_t len = sizeof(out);
    // r = 00 00 80 loses its extra zeros and gets one back because 80 has its top bit set: 02 02
    // 00 80. With 02 01 01 for s the content is 7 bytes and the whole is 9.
    ASSERT_EQ(EncodeEcdsaSignatureRaw(out, &len, FromHex("000080").data(), 3, FromHex("01").data(), 1), 0);
    EXPECT_EQ(ToHex(out, len), "3007020200800201" "01");
    // One byte less than the 9 needed.
    len = 8;
    EXPECT_EQ(EncodeEcdsaSignatureRaw(out, &len, FromHex("000080").data(), 3, FromHex("01").data(), 1),
              TC_ERR_BUFFER);
    len = sizeof(out);
    // A zero keeps one content byte, 02 01 00. The raw encoder takes it, while the hex form at the
    // end of the test refuses a zero r.
    ASSERT_EQ(tc_EccSigFromRawRs(FromHex("0000").data(), 2, FromHex("7F").data(), 1, out, &len), 0);
    EXPECT_EQ(ToHex(out, len), "3006020100" "02017f");

    Bytes sig = FromHex("3007020200800201" "01");
    uint8_t r[4], s[4];
    uint32_t rl = sizeof(r), sl = sizeof(s);
    // Decoding returns the bare values: the sign pad of r is dropped, so rl becomes 1.
    ASSERT_EQ(tc_EccSigToRawRs(sig.data(), 9, r, &rl, s, &sl), 0);
    EXPECT_EQ(ToHex(r, rl), "80");
    EXPECT_EQ(ToHex(s, sl), "01");
    // the given lengths are capacities
    Bytes longR = Cat(Cat(FromHex("300A0205"), Bytes(5, 0x11)), FromHex("020101"));
    rl = 4;
    sl = 4;
    EXPECT_EQ(tc_EccSigToRawRs(longR.data(), static_cast<uint32_t>(longR.size()), r, &rl, s, &sl), TC_ERR_BUFFER);
    Bytes extra = sig;
    // One byte behind the SEQUENCE; the decoder insists that the input ends where the structure
    // does.
    extra.push_back(0);
    rl = sl = 4;
    EXPECT_EQ(DecodeEcdsaSignatureRaw(extra.data(), 10, r, &rl, s, &sl), TC_ERR_ASN_ECC_KEY);
    const struct {
        const char* hex;
        int code;
    } bad[] = {
        {"3007020200" "7F0201" "01", TC_ERR_ASN_PARSE}, // 00 pad before a byte without its top bit
        {"30070202FF800201" "01", TC_ERR_ASN_PARSE},
        {"31060201010201" "01", TC_ERR_ASN_ECC_KEY},
        {"3080020101020101", TC_ERR_ASN_ECC_KEY},
        {"30", TC_ERR_ASN_ECC_KEY},
    };
    for (const auto& b : bad) {
        Bytes in = FromHex(b.hex);
        rl = sl = 4;
        EXPECT_EQ(DecodeEcdsaSignatureRaw(in.data(), static_cast<uint32_t>(in.size()), r, &rl, s, &sl), b.code)
            << b.hex;
        BigInt br, bs;
        mp_init(&br);
        mp_init(&bs);
        // The BigInt decoder reports one code for these inputs, where the raw one tells a bad
        // INTEGER from a bad outer structure.
        EXPECT_EQ(DecodeEcdsaSignature(in.data(), static_cast<uint32_t>(in.size()), &br, &bs), TC_ERR_ASN_ECC_KEY)
            << b.hex;
    }
    // lenient forms kept: a negative INTEGER reads as its magnitude
    Bytes neg = FromHex("3006020180020101");
    BigInt br, bs;
    mp_init(&br);
    mp_init(&bs);
    ASSERT_EQ(DecodeEcdsaSignature(neg.data(), 8, &br, &bs), 0);
    // The content byte 80 would be -128 as a signed DER INTEGER and is read as 128.
    EXPECT_EQ(mp_cmp_digit(&br, 0x80), 0);

    // BigInt form, with its size rule
    BigInt big = FromHexText("80FF"), one = Small(1);
    // The length is also the room that is checked when the buffer is null: 0 is too little, 64 is
    // enough and becomes the 10 bytes needed.
    len = 0;
    EXPECT_EQ(EncodeEcdsaSignature(nullptr, &len, &big, &one), TC_ERR_BUFFER);
    len = 64;
    ASSERT_EQ(EncodeEcdsaSignature(nullptr, &len, &big, &one), 0);
    // 30 08, then 02 03 00 80 FF for r and 02 01 01 for s: 2 + 5 + 3 = 10.
    EXPECT_EQ(len, 10u);
    len = sizeof(out);
    ASSERT_EQ(tc_EccSigFromHexRs("80FF", "01", out, &len), 0);
    EXPECT_EQ(ToHex(out, len), "300802030080ff020101");
    EXPECT_EQ(tc_EccSigFromHexRs("00", "01", out, &len), TC_ERR_MP_ZERO);
}

// Allocation failures surface as -125 (points) or -2 (byte buffers), and
// nothing leaks.
TEST(EccPoint, AllocationFailures)
{
    Curve c(2);
    BigInt k = FromHexText("0123456789ABCDEF");
    // The work is done inside the lambda so that it can be repeated with failing allocations; k
    // and the curve are prepared outside.
    tirntest::AllocationFailureSweep([&](long) {
        EccPoint* r = tc_EccPointNew();
        // Having no point at all is one of the expected outcomes, and there is then nothing to
        // release.
        if (r == nullptr)
            return;
        int err = tirn::ecc::MultiplyTwoPoints(&c.g, &k, &c.g, &k, r, &c.a, &c.p);
        EXPECT_TRUE(err == 0 || err == -2) << err;
        // Released on the error path too, since r was obtained before the multiplication failed.
        tc_EccPointFree(r);
    });
    Rng rng;
    Key peer;
    // The peer is created before the sweep starts, so its own allocations are not among those made
    // to fail.
    ASSERT_EQ(tc_EccGenerateKey(rng.get(), 0, peer.get(), TC_ECC_SECP256R1), 0);
    tirntest::AllocationFailureSweep([&](long) {
        Key a;
        int err = tc_EccGenerateKey(rng.get(), 0, a.get(), TC_ECC_SECP256R1);
        // Returning early is enough here, because the destructor of Key frees whatever the failed
        // generation left.
        if (err != 0) {
            EXPECT_EQ(err, TC_ERR_MEMORY);
            return;
        }
        tc_EccSetRng(a.get(), rng.get());
        uint8_t out[32];
        uint32_t len = sizeof(out);
        err = tc_EccSharedSecret(a.get(), peer.get(), out, &len);
        EXPECT_TRUE(err == 0 || err == TC_ERR_MEMORY) << err;
        uint8_t sig[80];
        uint32_t sl = sizeof(sig);
        err = tc_EccSignHash(out, 32, sig, &sl, rng.get(), a.get());
        EXPECT_TRUE(err == 0 || err == TC_ERR_MEMORY) << err;
        err = tc_EccCheckKey(a.get());
        // A failed allocation must surface as TC_ERR_MEMORY and not as a verdict that the key is
        // bad.
        EXPECT_TRUE(err == 0 || err == TC_ERR_MEMORY) << err;
    });
}

} // namespace

namespace {

// Forces the BigInt path for named curves while in scope.
struct GenericPath {
    // The switch is shared by later calls, so it is tied to a scope. The destructor sets it to
    // false and not to its former value: with two nested objects the inner one would end the
    // effect for both.
    GenericPath() { tirn::ecc::SetGenericPathOnly(true); }
    ~GenericPath() { tirn::ecc::SetGenericPathOnly(false); }
};

// The fixed-width layer against the BigInt path: the same Jacobian
// coordinates (Montgomery form) from the plain ladder, the same affine
// points from the randomised ladder and the two-scalar method, signatures
// of one path verified by the other, the same ECDH secrets.
TEST(EccPaths, FixedLayerMatchesBigIntPath)
{
    Rng rng;
    for (int i = 0; i < TC_ECC_CURVE_COUNT; i++) {
        Curve c(i);
        SCOPED_TRACE(c.row->name);
        for (int t = 0; t < 3; t++) {
            BigInt k, u2;
            mp_init(&k);
            mp_init(&u2);
            ASSERT_EQ(tirn::ecc::GenerateEccScalar(rng.get(), c.Size(), &k, &c.n), 0);
            ASSERT_EQ(tirn::ecc::GenerateEccScalar(rng.get(), c.Size(), &u2, &c.n), 0);
            // One of the three rounds uses n - 1, the edge scalar whose result is -G, in place of
            // a random one.
            if (t == 1)
                mp_sub_digit(&c.n, 1, &k);
            // f marks results of the fixed-width path and g those of the generic path; j is
            // unmapped Jacobian, a is affine.
            EccPoint fj = NewPoint(), gj = NewPoint(), fa = NewPoint(), ga = NewPoint();
            ASSERT_EQ(tc_EccPointMultiply(&k, &c.g, &fj, &c.a, &c.p, 0), 0);
            ASSERT_EQ(tirn::ecc::ScalarMultiplyPointChecked(&k, &c.g, &fa, &c.a, &c.p, &c.n, rng.get(), 2), 0);
            {
                GenericPath generic;
                ASSERT_EQ(tc_EccPointMultiply(&k, &c.g, &gj, &c.a, &c.p, 0), 0);
                ASSERT_EQ(tirn::ecc::ScalarMultiplyPointChecked(&k, &c.g, &ga, &c.a, &c.p, &c.n, rng.get(), 2), 0);
            }
            // The unmapped coordinates are compared as they are, so both paths have to follow the
            // same sequence of formulas and not merely reach the same point.
            EXPECT_EQ(tc_EccPointCompare(&fj, &gj), 0);
            EXPECT_EQ(tc_EccPointCompare(&fa, &ga), 0);
            uint32_t rho = 0;
            // The BigInt map reads this Montgomery constant, so a real value is needed here; the
            // fixed-width map does without it.
            mp_mont_setup(&c.p, &rho);
            {
                GenericPath generic;
                ASSERT_EQ(tc_EccPointMap(&gj, &c.p, rho), 0);
                // Reuses ga for the two-scalar result. That is possible because the comparison of
                // the affine products has already been made above.
                ASSERT_EQ(tirn::ecc::MultiplyTwoPoints(&c.g, &k, &fa, &u2, &ga, &c.a, &c.p), 0);
            }
            EXPECT_TRUE(SameAffine(gj, fa));
            ASSERT_EQ(tirn::ecc::MultiplyTwoPoints(&c.g, &k, &fa, &u2, &fj, &c.a, &c.p), 0);
            EXPECT_TRUE(SameAffine(fj, ga));
        }
        Key a, b;
        ASSERT_EQ(tc_EccGenerateKey(rng.get(), 0, a.get(), kCurveIds[i]), 0);
        uint8_t hash[32] = {1, 2, 3};
        uint8_t sig[150], sig2[150];
        uint32_t sl = sizeof(sig), sl2 = sizeof(sig2);
        int res1 = 0, res2 = 0;
        ASSERT_EQ(tc_EccSignHash(hash, 32, sig, &sl, rng.get(), a.get()), 0);
        {
            // b is generated and checked on the generic path and later serves as the peer on both
            // paths.
            GenericPath generic;
            ASSERT_EQ(tc_EccGenerateKey(rng.get(), 0, b.get(), kCurveIds[i]), 0);
            EXPECT_EQ(tc_EccCheckKey(b.get()), 0);
            ASSERT_EQ(tc_EccSignHash(hash, 32, sig2, &sl2, rng.get(), a.get()), 0);
            // The signature made on the fixed path is verified here on the generic one; sig2 takes
            // the opposite way after the scope ends.
            ASSERT_EQ(tc_EccVerifyHash(sig, sl, hash, 32, &res1, a.get()), 0);
        }
        ASSERT_EQ(tc_EccVerifyHash(sig2, sl2, hash, 32, &res2, a.get()), 0);
        EXPECT_EQ(res1, 1);
        EXPECT_EQ(res2, 1);
        tc_EccSetRng(a.get(), rng.get());
        uint8_t s1[66], s2[66];
        uint32_t l1 = sizeof(s1), l2 = sizeof(s2);
        ASSERT_EQ(tc_EccSharedSecret(a.get(), b.get(), s1, &l1), 0);
        {
            GenericPath generic;
            ASSERT_EQ(tc_EccSharedSecret(a.get(), b.get(), s2, &l2), 0);
        }
        EXPECT_EQ(Bytes(s1, s1 + l1), Bytes(s2, s2 + l2));
    }
}

// The secret-scalar multiplications (the generator's table for G, signed
// windows for other points) against the public ladder, on scalars that
// reach every window shape: small ones and those near n (where a window
// sum meets its own entry), all ones (every digit negative and a carry into
// the top window), window boundaries and random ones.
TEST(EccPaths, WindowedMultiplicationMatchesLadder)
{
    Rng rng;
    for (int i = 0; i < TC_ECC_CURVE_COUNT; i++) {
        Curve c(i);
        SCOPED_TRACE(c.row->name);
        // The bit length of n and not of p sets the window boundaries tested below.
        const int nBits = mp_bit_length(&c.n);
        std::vector<BigInt> ks;
        for (uint32_t v = 1; v <= 34; v++)
            ks.push_back(Small(v));
        // n - 1 down to n - 34, the mirror image of the small scalars.
        for (uint32_t v = 1; v <= 34; v++) {
            BigInt k;
            mp_init(&k);
            mp_sub_digit(&c.n, v, &k);
            ks.push_back(k);
        }
        // For each shift s the scalars 2^s - 1, 2^s and 2^s + 1 are used: s = 5 gives 31, 32 and
        // 33, which lie on both sides of a carry between bits.
        for (int shift : {5, 7, 31, 32, 64, 100, nBits - 6, nBits - 1}) {
            for (int delta : {-1, 0, 1}) {
                BigInt k = Small(1);
                mp_shl_bits(&k, shift, &k);
                if (delta < 0)
                    mp_sub_digit(&k, 1, &k);
                else if (delta > 0)
                    mp_add_digit(&k, 1, &k);
                ks.push_back(k);
            }
        }
        // 2^nBits - 1 is not below n but has the same bit length. The checked form accepts it,
        // since its limit is the number of bits.
        BigInt ones = Small(1);
        mp_shl_bits(&ones, nBits, &ones);
        mp_sub_digit(&ones, 1, &ones);
        ks.push_back(ones);
        for (int t = 0; t < 6; t++) {
            BigInt k;
            mp_init(&k);
            ASSERT_EQ(tirn::ecc::GenerateEccScalar(rng.get(), c.Size(), &k, &c.n), 0);
            ks.push_back(k);
        }
        EccPoint other = NewPoint();
        BigInt seven = Small(7);
        // 7G stands for a point other than the generator, so the second pass cannot use the
        // generator's table.
        ASSERT_EQ(tc_EccPointMultiply(&seven, &c.g, &other, &c.a, &c.p, 1), 0);
        for (const EccPoint* base : {static_cast<const EccPoint*>(&c.g), static_cast<const EccPoint*>(&other)}) {
            for (size_t j = 0; j < ks.size(); j++) {
                SCOPED_TRACE(j);
                EccPoint want = NewPoint(), got = NewPoint(), plain = NewPoint();
                ASSERT_EQ(tc_EccPointMultiply(&ks[j], base, &want, &c.a, &c.p, 1), 0);
                // One call with an rng and one without, each against the plain multiplication, so
                // both forms of the checked function are covered for both base points.
                ASSERT_EQ(tirn::ecc::ScalarMultiplyPointChecked(&ks[j], base, &got, &c.a, &c.p, &c.n, rng.get(), 2),
                          0);
                ASSERT_EQ(tirn::ecc::ScalarMultiplyPointChecked(&ks[j], base, &plain, &c.a, &c.p, &c.n, nullptr, 1),
                          0);
                EXPECT_EQ(tc_EccPointCompare(&want, &got), 0);
                EXPECT_EQ(tc_EccPointCompare(&want, &plain), 0);
            }
        }
    }
}

// The two-scalar method of verification (the generator's table read
// directly, width-5 non-adjacent forms for the other point) against the
// BigInt path, where sums meet their own terms: u1 or u2 zero, one or near
// n, Q = G and Q = -G (so u1 G + u2 Q can be 2 u1 G or infinity), and
// window boundaries.
TEST(EccPaths, PublicTwoScalarMethodMatchesBigIntPath)
{
    Rng rng;
    for (int i = 0; i < TC_ECC_CURVE_COUNT; i++) {
        Curve c(i);
        SCOPED_TRACE(c.row->name);
        // 15, 16 and 17 surround a window boundary of four bits; 0 makes one side of the sum
        // vanish.
        std::vector<BigInt> ks = {Small(0), Small(1), Small(2), Small(15), Small(16), Small(17), Small(64)};
        for (uint32_t v : {1u, 2u, 3u}) {
            BigInt k;
            mp_init(&k);
            mp_sub_digit(&c.n, v, &k);
            ks.push_back(k);
        }
        // Adds 2^s and 2^s - 1: a lone bit just above a boundary and a full run of ones below it.
        for (int shift : {7, 63, 64, 128, mp_bit_length(&c.n) - 1}) {
            BigInt k = Small(1);
            mp_shl_bits(&k, shift, &k);
            ks.push_back(k);
            mp_sub_digit(&k, 1, &k);
            ks.push_back(k);
        }
        BigInt r;
        mp_init(&r);
        ASSERT_EQ(tirn::ecc::GenerateEccScalar(rng.get(), c.Size(), &r, &c.n), 0);
        ks.push_back(r);
        EccPoint negG = c.g, seven = NewPoint();
        // -G as the second point lets equal scalars cancel to infinity, and G itself lets equal
        // scalars double.
        mp_sub(&c.p, &c.g.y, &negG.y);
        BigInt s7 = Small(7);
        ASSERT_EQ(tc_EccPointMultiply(&s7, &c.g, &seven, &c.a, &c.p, 1), 0);
        for (const EccPoint* q : {static_cast<const EccPoint*>(&c.g), static_cast<const EccPoint*>(&negG),
                                  static_cast<const EccPoint*>(&seven)}) {
            for (size_t a = 0; a < ks.size(); a++) {
                // The step of 3 thins out the second scalar: from 21 entries it takes 0, 15, 64, n
                // - 3, 2^63, 2^64 - 1 and the top power of two. With three points that is 441 sums
                // per curve.
                for (size_t b = 0; b < ks.size(); b += 3) {
                    SCOPED_TRACE(testing::Message() << a << " " << b);
                    EccPoint got = NewPoint(), want = NewPoint();
                    ASSERT_EQ(tirn::ecc::MultiplyTwoPoints(&c.g, &ks[a], q, &ks[b], &got, &c.a, &c.p), 0);
                    {
                        // The scope covers just the reference computation, so got comes from the
                        // fixed-width path.
                        GenericPath generic;
                        ASSERT_EQ(tirn::ecc::MultiplyTwoPoints(&c.g, &ks[a], q, &ks[b], &want, &c.a, &c.p), 0);
                    }
                    EXPECT_EQ(tc_EccPointCompare(&got, &want), 0);
                }
            }
        }
    }
}

// The P-521 product and square (58-bit limbs inside) against BigInt
// arithmetic, on random values and on those at the limb edges: p - 1,
// powers of two at and around the 58-bit boundaries, all ones below them.
TEST(EccPaths, P521ProductsMatchBigInt)
{
    using F = tirn::ecc::CurveP521::Fp;
    Curve c(4);
    // A fixed seed makes a failure repeatable, and the indices in the message identify the
    // operands.
    std::mt19937_64 gen(521);
    std::vector<BigInt> vals;
    BigInt pm1;
    mp_init(&pm1);
    mp_sub_digit(&c.p, 1, &pm1);
    vals.push_back(pm1);
    vals.push_back(Small(1));
    vals.push_back(Small(0));
    // 58, 116 and 464 are multiples of the 58-bit limb, 63 and 64 surround a machine word, and 519
    // and 520 are the top bits of a 521-bit value.
    for (int bit : {57, 58, 63, 64, 116, 464, 519, 520}) {
        BigInt v = Small(1);
        mp_shl_bits(&v, bit, &v);
        vals.push_back(v);
        BigInt ones;
        mp_init(&ones);
        mp_sub_digit(&v, 1, &ones);
        vals.push_back(ones);
    }
    for (int i = 0; i < 40; i++) {
        uint8_t bytes[66];
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(gen());
        // 66 bytes are 528 bits; keeping one bit of the first byte leaves 521.
        bytes[0] &= 1;
        BigInt v;
        mp_init(&v);
        mp_read_unsigned_bin(&v, bytes, sizeof(bytes));
        // A 521-bit value is at most p itself, because p = 2^521 - 1. One subtraction is therefore
        // enough.
        if (mp_cmp(&v, &c.p) >= 0)
            mp_sub(&v, &c.p, &v);
        vals.push_back(v);
    }
    for (size_t i = 0; i < vals.size(); i++) {
        // Starting at i includes each value times itself. The step of 7 limits the number of
        // products while still mixing edge and random values.
        for (size_t j = i; j < vals.size(); j += 7) {
            F::Elem a, b, r;
            F::FromBigInt(a, &vals[i]);
            F::FromBigInt(b, &vals[j]);
            BigInt want, got;
            mp_init_multi(&want, &got, nullptr, nullptr, nullptr, nullptr);
            F::Mul(r, a, b);
            F::ToBigInt(&got, r);
            ASSERT_EQ(mp_mul_mod(&vals[i], &vals[j], &c.p, &want), 0);
            EXPECT_EQ(mp_cmp(&got, &want), 0) << i << " x " << j;
            F::Sqr(r, a);
            F::ToBigInt(&got, r);
            ASSERT_EQ(mp_sqr_mod(&vals[i], &c.p, &want), 0);
            EXPECT_EQ(mp_cmp(&got, &want), 0) << i << " squared";
        }
    }
}

// A prime outside the table runs on the BigInt path: y^2 = x^3 - 3x + 5
// over p = 2^127 - 1, checked against the group law (order unknown, so
// k1 (k2 G) = (k1 k2) G).
TEST(EccPaths, OtherPrime)
{
    BigInt p = FromHexText("7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF");
    BigInt a, b = Small(5);
    mp_init(&a);
    // a = -3 is written as p - 3, as the functions take non-negative coefficients.
    mp_sub_digit(&p, 3, &a);
    // find a point: x = 2, 3, ... with y from y = r^((p+1)/4) (p = 3 mod 4)
    EccPoint g = NewPoint();
    BigInt e, rhs, y, x;
    mp_init_multi(&e, &rhs, &y, &x, nullptr, nullptr);
    // Computes (p + 1) / 4, which is 2^125 here. The division is exact because p is 3 modulo 4.
    mp_add_digit(&p, 1, &e);
    mp_shr_bits(&e, 2);
    for (uint32_t xv = 2;; xv++) {
        mp_set_digit(&x, xv);
        BigInt t;
        mp_init(&t);
        mp_sqr(&x, &t);
        mp_mul(&t, &x, &t);
        // Evaluates x^3 - 3x + 5 over the integers before reducing. It stays positive: x = 2 gives
        // 8 - 6 + 5 = 7.
        mp_sub_digit(&t, 3 * xv, &t);
        mp_add_digit(&t, 5, &t);
        ReduceModulo(&t, &p, &rhs);
        mp_exp_mod(&rhs, &e, &p, &y);
        // The power is a square root only if the right-hand side is a square, so it is squared
        // again and compared; otherwise the next x is tried. About half of the x values have a
        // point, so the search is short.
        mp_sqr_mod(&y, &p, &t);
        if (mp_cmp(&t, &rhs) == 0)
            break;
    }
    mp_copy(&x, &g.x);
    mp_copy(&y, &g.y);
    mp_set_digit(&g.z, 1);
    ASSERT_EQ(tirn::ecc::CheckPointOnCurve(&g, &a, &b, &p), 0);
    BigInt k1 = FromHexText("1234567890ABCDEF1234567890ABCDEF"), k2 = FromHexText("0FEDCBA987654321"), k12;
    mp_init(&k12);
    mp_mul(&k1, &k2, &k12);
    // k12 is wider than the ladder reads: refused, not a wrong point
    EccPoint r1 = NewPoint(), r2 = NewPoint();
    EXPECT_EQ(tc_EccPointMultiply(&k12, &g, &r1, &a, &p, 1), TC_ERR_ECC_BAD_ARG);
    // The shorter factor has 61 bits and k2 has 60, so the product stays within 121 bits and below
    // the width of the 127-bit prime.
    BigInt k1s = FromHexText("1234567890ABCDEF");
    mp_mul(&k1s, &k2, &k12);
    ASSERT_EQ(tc_EccPointMultiply(&k2, &g, &r1, &a, &p, 1), 0);
    // Multiplies in two steps, first by k2 and then by k1s, to be compared with one multiplication
    // by their product.
    ASSERT_EQ(tc_EccPointMultiply(&k1s, &r1, &r2, &a, &p, 1), 0);
    EccPoint r3 = NewPoint();
    ASSERT_EQ(tc_EccPointMultiply(&k12, &g, &r3, &a, &p, 1), 0);
    EXPECT_TRUE(SameAffine(r2, r3));
    EXPECT_EQ(tirn::ecc::CheckPointOnCurve(&r3, &a, &b, &p), 0);
    // an even modulus is refused by the Montgomery setup
    BigInt even = FromHexText("7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFE");
    // Montgomery arithmetic needs an odd modulus, because the modulus must have an inverse modulo
    // a power of two.
    EXPECT_NE(tc_EccPointMultiply(&k2, &g, &r1, &a, &even, 1), 0);
}

} // namespace

namespace {

// The portable products and the BMI2/ADX ones give the same coordinates.
TEST(EccPaths, PortableAndAdxProductsAgree)
{
    Rng rng;
    for (int i = 0; i < TC_ECC_CURVE_COUNT; i++) {
        Curve c(i);
        SCOPED_TRACE(c.row->name);
        BigInt k;
        mp_init(&k);
        ASSERT_EQ(tirn::ecc::GenerateEccScalar(rng.get(), c.Size(), &k, &c.n), 0);
        EccPoint fast = NewPoint(), portable = NewPoint();
        ASSERT_EQ(tc_EccPointMultiply(&k, &c.g, &fast, &c.a, &c.p, 0), 0);
        Key key;
        ASSERT_EQ(tc_EccGenerateKey(rng.get(), 0, key.get(), kCurveIds[i]), 0);
        uint8_t hash[32] = {9};
        uint8_t sig[150];
        uint32_t sl = sizeof(sig);
        // Hides the CPU features, so the calls below choose the portable products. The expectation
        // in the next line confirms that the mask took effect.
        tirn::cpu::SetFeatureMask(0);
        EXPECT_FALSE(tirn::ecc::UseAdxField());
        int err = tc_EccPointMultiply(&k, &c.g, &portable, &c.a, &c.p, 0);
        int signErr = tc_EccSignHash(hash, 32, sig, &sl, rng.get(), key.get());
        // The mask is restored before the codes are asserted. An ASSERT returns from the test, and
        // placed earlier it would leave the tests that follow on the portable path.
        tirn::cpu::SetFeatureMask(~0u);
        ASSERT_EQ(err, 0);
        ASSERT_EQ(signErr, 0);
        EXPECT_EQ(tc_EccPointCompare(&fast, &portable), 0);
        int res = 0;
        // The signature was made with portable products and is verified after the mask is lifted,
        // so the two also have to understand each other.
        ASSERT_EQ(tc_EccVerifyHash(sig, sl, hash, 32, &res, key.get()), 0);
        EXPECT_EQ(res, 1);
    }
}

// The BMI2/ADX fields against the portable ones, operation by operation,
// on the values where reductions go wrong: 0, 1, m - 1, m - 2, 2^255 and
// the top limb alone, and random ones; the inverse of zero is zero. For
// P-256's prime these are the assembly field operations.
template <class Fast, class Slow>
void CompareFields(std::mt19937_64& rng)
{
    using E = typename Fast::Elem;
    const auto& m = Fast::kMod;
    // Entry 0 stays as created, all limbs zero, and is the value 0 of the list.
    std::vector<E> values(6);
    values[1].v[0] = 1;
    for (int i = 0; i < Fast::kLimbs; i++)
        values[2].v[i] = values[3].v[i] = m.m[i];
    // Only the lowest limb is touched. This needs a modulus whose lowest limb is at least 2,
    // otherwise a borrow would be lost.
    values[2].v[0] -= 1;
    values[3].v[0] -= 2;
    // The top bit of the top limb: 2^255 with four limbs, 2^383 with six.
    values[4].v[Fast::kLimbs - 1] = uint64_t{1} << 63;
    values[5].v[Fast::kLimbs - 1] = m.m[Fast::kLimbs - 1] - 1;
    for (int i = 0; i < 20; i++) {
        E r{};
        for (auto& w : r.v)
            w = rng();
        values.push_back(r);
    }
    for (auto& v : values) {
        E zero{};
        // Random limbs can be at or above m, while the field operations are compared on reduced
        // values. Adding and subtracting zero in the field brings them below m.
        Slow::Add(v, v, zero); // below m: 2^255 may not be
        Slow::Sub(v, v, zero);
    }
    // Compares limbs, so both versions must return the same reduced representative and not just
    // the same residue.
    auto same = [](const E& a, const E& b) { return memcmp(a.v, b.v, sizeof a.v) == 0; };
    for (const E& a : values) {
        E f{}, s{};
        Fast::Sqr(f, a), Slow::Sqr(s, a);
        EXPECT_TRUE(same(f, s)) << "square";
        Fast::Halve(f, a), Slow::Halve(s, a);
        EXPECT_TRUE(same(f, s)) << "halve";
        // the fused steps, in place as the point formulas call them
        E g = a, sum{};
        Fast::Triple(g, g);
        Slow::Add(sum, a, a);
        Slow::Add(sum, sum, a);
        EXPECT_TRUE(same(g, sum)) << "triple";
        Fast::Invert(f, a), Slow::Invert(s, a);
        EXPECT_TRUE(same(f, s)) << "inverse";
        E one{}, product{};
        Slow::SetOne(one);
        Slow::Mul(product, f, a);
        E zero{};
        // The product is compared with the field's own one, which SetOne provides in the form that
        // Mul works on. Zero has no inverse, and for it the result must be zero.
        EXPECT_TRUE(same(a, zero) ? same(f, zero) : same(product, one)) << "a times its inverse";
        for (const E& b : values) {
            Fast::Mul(f, a, b), Slow::Mul(s, a, b);
            EXPECT_TRUE(same(f, s)) << "product";
            Fast::Add(f, a, b), Slow::Add(s, a, b);
            EXPECT_TRUE(same(f, s)) << "sum";
            Fast::Sub(f, a, b), Slow::Sub(s, a, b);
            EXPECT_TRUE(same(f, s)) << "difference";
            E h = a;
            Fast::SubTwice(h, h, b);
            // s still holds a - b from the subtraction just above, so taking b away once more
            // gives a - 2b. These lines therefore have to follow the difference check.
            Slow::Sub(s, s, b);
            EXPECT_TRUE(same(h, s)) << "a - 2b";
        }
    }
}

// Runs the comparison for P-256's prime and order and for the P-384 prime. The three share one
// generator, so each sees different random values.
TEST(EccPaths, FieldOperationsAgreeAcrossPaths)
{
    if (!tirn::ecc::UseAdxField())
        TIRN_IMPOSSIBLE_HERE() << "CPU lacks BMI2/ADX";
    std::mt19937_64 rng(256);
    using namespace tirn::ecc;
    {
        SCOPED_TRACE("P-256 prime");
        CompareFields<CurveP256::FpAdx, CurveP256::Fp>(rng);
    }
    {
        SCOPED_TRACE("P-256 order");
        CompareFields<CurveP256::FnAdx, CurveP256::Fn>(rng);
    }
    {
        SCOPED_TRACE("P-384 prime");
        CompareFields<CurveP384::FpAdx, CurveP384::Fp>(rng);
    }
}

// Field elements of P-256 for the routine checks: fully reduced random
// values and the reduction edges 0, 1, p - 1, p - 2 and a top limb below p's.
struct P256Elems {
    using E = tirn::ecc::CurveP256::Fp::Elem;
    std::mt19937_64 rng;
    // The seed makes the random elements repeatable, and each test passes its own.
    explicit P256Elems(uint64_t seed) : rng(seed) {}
    E random()
    {
        using Slow = tirn::ecc::CurveP256::Fp;
        E e{}, zero{};
        for (auto& w : e.v)
            w = rng();
        // Reduces the random limbs below p in the field itself, as the routines under test take
        // reduced coordinates.
        Slow::Add(e, e, zero);
        Slow::Sub(e, e, zero);
        return e;
    }
    static std::vector<E> edges()
    {
        const auto& m = tirn::ecc::CurveP256::Fp::kMod;
        std::vector<E> out(5);
        out[1].v[0] = 1;
        for (int i = 0; i < 4; i++)
            out[2].v[i] = out[3].v[i] = m.m[i];
        out[2].v[0] -= 1;
        out[3].v[0] -= 2;
        // The other limbs stay zero, so the value lies below p and differs from it already in the
        // top limb.
        out[4].v[3] = m.m[3] - 1;
        return out;
    }
};

// P-256's doubling routine on BMI2/ADX against the portable formula, on
// points and on coordinates off the curve (the formula is the same map):
// z = 0, y = 0 (no P-256 point has it), the reduction edge values in every
// coordinate, and random ones; into a separate point and in place.
TEST(EccPaths, P256DoublingRoutineMatchesFormula)
{
    if (!tirn::ecc::UseAdxField())
        TIRN_IMPOSSIBLE_HERE() << "CPU lacks BMI2/ADX";
    using C = tirn::ecc::CurveP256;
    using Slow = C::Fp;
    using Fast = C::FpAdx;
    using E = Slow::Elem;
    P256Elems gen(2256);
    auto random = [&] { return gen.random(); };
    const std::vector<E> edges = P256Elems::edges();
    std::vector<tirn::ecc::JPoint<Slow>> points;
    // Each of the 25 edge pairs is placed in (x, y), (y, z) and (z, x) in turn, with a random
    // third coordinate: 75 points.
    for (const E& a : edges)
        for (const E& b : edges) {
            points.push_back({a, b, random()});
            points.push_back({random(), a, b});
            points.push_back({b, random(), a});
        }
    auto g = Generator<C, Slow>();
    // Pushes G, 2G, 4G and so on, 24 points on the curve with a growing history of z, each
    // followed by a random off-curve triple.
    for (int i = 0; i < 24; i++) {
        points.push_back(g);
        tirn::ecc::DoubleJacobianPoint(Slow{}, g, g);
        points.push_back({random(), random(), random()});
    }
    points.push_back({random(), random(), E{}}); // z = 0
    points.push_back({random(), E{}, random()}); // y = 0
    points.push_back({E{}, E{}, E{}});
    for (const auto& p : points) {
        tirn::ecc::JPoint<Slow> want;
        tirn::ecc::DoubleJacobianPoint(Slow{}, p, want);
        tirn::ecc::JPoint<Fast> in{p.x, p.y, p.z}, out;
        tirn::ecc::DoubleJacobianPoint(Fast{}, in, out);
        // A bytewise comparison of the Jacobian coordinates: the routine has to return the
        // formula's own x, y and z, not another representation of the same point.
        EXPECT_EQ(memcmp(&out, &want, sizeof out), 0);
        // Done after the separate output has been checked, because this call overwrites the input.
        tirn::ecc::DoubleJacobianPoint(Fast{}, in, in);
        EXPECT_EQ(memcmp(&in, &want, sizeof in), 0) << "in place";
    }
}

// P-256's addition routine against the portable formula on pairs of
// points (random multiples of G, equal, opposite, at infinity on either
// side, z = 0) and of off-curve edge coordinates, into a separate point and
// into either input; and the masked wrapper around it on the same pairs.
TEST(EccPaths, P256AdditionRoutineMatchesFormula)
{
    if (!tirn::ecc::UseAdxField())
        TIRN_IMPOSSIBLE_HERE() << "CPU lacks BMI2/ADX";
    using C = tirn::ecc::CurveP256;
    using Slow = C::Fp;
    using Fast = C::FpAdx;
    using E = Slow::Elem;
    using SP = tirn::ecc::JPoint<Slow>;
    using FP = tirn::ecc::JPoint<Fast>;
    P256Elems gen(3256);
    auto random = [&] { return gen.random(); };
    const std::vector<E> edges = P256Elems::edges();
    // Takes the point by value and replaces y by 0 - y, so the original stays available for the
    // other pairs.
    auto negate = [](SP q) {
        E zero{};
        Slow::Sub(q.y, zero, q.y);
        return q;
    };
    auto g = Generator<C, Slow>();
    std::vector<SP> multiples{g};
    // Builds 1G to 12G by repeated addition. The first step adds G to itself, where the raw
    // formula gives z = 0, so that result is replaced by a doubling.
    for (int i = 1; i < 12; i++) {
        SP next;
        tirn::ecc::AddJacobianPoints(Slow{}, multiples.back(), g, next);
        if (i == 1)
            tirn::ecc::DoubleJacobianPoint(Slow{}, g, next);
        multiples.push_back(next);
    }
    SP inf;
    tirn::ecc::SetInfinity(Slow{}, inf);
    std::vector<std::pair<SP, SP>> pairs;
    for (size_t i = 0; i < multiples.size(); i++) {
        const SP& a = multiples[i];
        // Picks a partner that is not the point itself: i * 5 + 3 equals i modulo 12 only if 4i +
        // 3 is divisible by 12, and an odd number is not.
        const SP& b = multiples[(i * 5 + 3) % multiples.size()];
        // Five partners in both orders: another multiple, the same point, its negative, infinity,
        // and its own x and y with z = 0.
        for (const SP& q : {b, a, negate(a), inf, SP{a.x, a.y, E{}}})
            for (const auto& pq : {std::pair{a, q}, std::pair{q, a}})
                pairs.push_back(pq);
    }
    pairs.push_back({inf, inf});
    for (const E& a : edges)
        for (const E& b : edges) {
            pairs.push_back({{a, b, random()}, {random(), a, b}});
            pairs.push_back({{b, random(), a}, {a, random(), b}});
            pairs.push_back({{random(), random(), random()}, {random(), random(), random()}});
        }
    auto toFast = [](const SP& q) { return FP{q.x, q.y, q.z}; };
    for (const auto& [p, q] : pairs) {
        SP want;
        // The raw formula is the reference even where it is not a valid sum, as for equal points:
        // the routine has to compute the same map there too.
        tirn::ecc::AddJacobianPoints(Slow{}, p, q, want);
        FP fp = toFast(p), fq = toFast(q), out;
        tirn::ecc::AddJacobianPoints(Fast{}, fp, fq, out);
        EXPECT_EQ(memcmp(&out, &want, sizeof out), 0);
        // The output overlaps the first operand here and the second one further down, so a store
        // made before the last read of either input is caught.
        FP r = fp;
        tirn::ecc::AddJacobianPoints(Fast{}, r, fq, r);
        EXPECT_EQ(memcmp(&r, &want, sizeof r), 0) << "into P";
        r = fq;
        tirn::ecc::AddJacobianPoints(Fast{}, fp, r, r);
        EXPECT_EQ(memcmp(&r, &want, sizeof r), 0) << "into Q";
        SP safeWant;
        // Both the returned infinity mask and the coordinates of the masked wrapper must agree,
        // including the pairs in which it replaces the raw sum.
        uint64_t infWant = tirn::ecc::AddPointsSafe<Slow, true>(Slow{}, p, q, safeWant, false);
        FP safe;
        EXPECT_EQ((tirn::ecc::AddPointsSafe<Fast, true>(Fast{}, fp, fq, safe, false)), infWant);
        EXPECT_EQ(memcmp(&safe, &safeWant, sizeof safe), 0) << "masked sum";
    }
    SP gg;
    tirn::ecc::AddJacobianPoints(Slow{}, g, g, gg); // the raw formula's 0 for P + P
    // IsZero answers with a mask of all ones. The zero z for P + P is what makes the special first
    // step of the list above necessary.
    EXPECT_EQ(Slow::IsZero(gg.z), ~uint64_t{0});
}

// P-256's complete mixed addition routines against the portable formula:
// projective multiples of G plus affine ones (distinct, equal, opposite),
// infinity, z = 0 and off-curve edge coordinates, into a separate point and
// in place. The scanning one must also leave Q replaced by the entry of the
// row at its index (zero for an index past the end), whatever the sum.
TEST(EccPaths, P256MixedAdditionRoutinesMatchFormula)
{
    if (!tirn::ecc::UseAdxField())
        TIRN_IMPOSSIBLE_HERE() << "CPU lacks BMI2/ADX";
    using C = tirn::ecc::CurveP256;
    using Slow = C::Fp;
    using Fast = C::FpAdx;
    using E = Slow::Elem;
    using A = tirn::ecc::APoint<4>;
    using SP = tirn::ecc::PPoint<Slow>;
    using FP = tirn::ecc::PPoint<Fast>;
    P256Elems gen(4256);
    auto random = [&] { return gen.random(); };
    const std::vector<E> edges = P256Elems::edges();
    E b;
    Slow::SetLimbs(b, C::kB.v);
    // The complete formula uses the curve constant b, and it has to be in Montgomery form like the
    // coordinates.
    Slow::ToMont(b, b);
    // affine multiples of G and the same points scaled by a random z
    std::vector<A> affine;
    auto g = Generator<C, Slow>();
    auto m = g;
    for (int i = 0; i < 10; i++) {
        E zi, z2, z3;
        // Divides x by z^2 and y by z^3 to get the affine table points from the running Jacobian
        // multiple m.
        Slow::Invert(zi, m.z);
        Slow::Sqr(z2, zi);
        Slow::Mul(z3, z2, zi);
        A a;
        Slow::Mul(a.x, m.x, z2);
        Slow::Mul(a.y, m.y, z3);
        affine.push_back(a);
        // The safe addition is needed because the first step adds G to G, which the raw formula
        // cannot do.
        tirn::ecc::AddPointsSafe<Slow, false>(Slow{}, m, g, m, false);
    }
    // Projective coordinates, unlike Jacobian ones, stand for x/z and y/z, so both are multiplied
    // by z itself and not by its powers.
    auto scaled = [&](const A& a) {
        E z = random();
        SP p;
        Slow::Mul(p.x, a.x, z);
        Slow::Mul(p.y, a.y, z);
        p.z = z;
        return p;
    };
    auto negate = [](A a) {
        E zero{};
        Slow::Sub(a.y, zero, a.y);
        return a;
    };
    std::vector<std::pair<SP, A>> pairs;
    for (size_t i = 0; i < affine.size(); i++) {
        const A& q = affine[i];
        // Distinct, equal and opposite operands. The index i * 3 + 1 modulo 10 does not return i,
        // since 2i + 1 is odd.
        for (const A& p : {affine[(i * 3 + 1) % affine.size()], q, negate(q)})
            pairs.push_back({scaled(p), q});
        pairs.push_back({SP{E{}, random(), E{}}, q}); // infinity
        pairs.push_back({SP{q.x, q.y, E{}}, q});
    }
    for (const E& x : edges)
        for (const E& y : edges) {
            pairs.push_back({SP{x, y, random()}, A{random(), x}});
            pairs.push_back({SP{random(), x, y}, A{y, random()}});
            pairs.push_back({SP{random(), random(), random()}, A{random(), random()}});
        }
    A row[64];
    for (A& a : row)
        a = A{random(), random()};
    // The first entries, the middle, the last two of the 64, and two indices behind the end, for
    // which the entry must read as zero.
    const uint64_t indices[] = {0, 1, 2, 31, 62, 63, 64, 0xFFFFFFFF};
    // The scanning routine needs AVX2 besides BMI2/ADX. Without it the plain addition checks still
    // run and the loop skips the rest.
    const bool scans = tirn::cpu::Has(tirn::cpu::kAvx2);
    size_t n = 0;
    for (const auto& [p, q] : pairs) {
        SP want;
        tirn::ecc::AddMixedComplete(Slow{}, p, q, b, want);
        FP fp{p.x, p.y, p.z}, out;
        tirn::ecc::AddMixedComplete(Fast{}, fp, q, b, out);
        EXPECT_EQ(memcmp(&out, &want, sizeof out), 0);
        FP r = fp;
        tirn::ecc::AddMixedComplete(Fast{}, r, q, b, r);
        EXPECT_EQ(memcmp(&r, &want, sizeof r), 0) << "in place";
        if (!scans)
            continue;
        // Moves through the eight indices from pair to pair, so the kind of operands and the
        // position in the row vary together.
        const uint64_t index = indices[n++ % std::size(indices)];
        A entry = index < 64 ? row[index] : A{};
        for (bool inPlace : {false, true}) {
            // Q is an output as well: the routine leaves the scanned entry there. Both operands
            // are therefore copied afresh for each of the two runs.
            A fq = q;
            r = fp;
            FP* dst = inPlace ? &r : &out;
            // The sum uses the Q passed in, while the entry found at index replaces it for the
            // next step. That is why the two results below are compared with different references.
            Fast::AddMixedScan(dst->x.v, r.x.v, fq.x.v, b.v, &row[0].x.v[0], index);
            EXPECT_EQ(memcmp(dst, &want, sizeof want), 0) << "scanning, in place " << inPlace;
            EXPECT_EQ(memcmp(&fq, &entry, sizeof fq), 0) << "entry " << index;
        }
    }
}

} // namespace

namespace {

// A key on a caller-defined curve (index -1) keeps it through the calls
// that choose curves and runs its order arithmetic on the BigInt path.
TEST(EccKey, CallerDefinedCurve)
{
    Rng rng;
    // Static, because the keys keep a pointer to this record and must not outlive it. It has
    // P-256's values under another address and with index -1.
    static const EccCurveParams custom = *tc_EccGetCurveParams(2);
    Key a, b;
    for (Key* k : {&a, &b}) {
        (*k)->idx = -1;
        (*k)->dp = &custom;
        // Asks for 48 bytes and SECP384R1 on purpose. Both have to be ignored, since a key with
        // index -1 keeps its own curve.
        ASSERT_EQ(tc_EccGenerateKey(rng.get(), 48, k->get(), TC_ECC_SECP384R1), 0);
        EXPECT_EQ((*k)->idx, -1);
        EXPECT_EQ(tc_EccCheckKey(k->get()), 0);
    }
    uint8_t hash[32] = {7};
    uint8_t sig[80];
    uint32_t sl = sizeof(sig);
    ASSERT_EQ(tc_EccSignHash(hash, 32, sig, &sl, rng.get(), a.get()), 0);
    int res = 0;
    ASSERT_EQ(tc_EccVerifyHash(sig, sl, hash, 32, &res, a.get()), 0);
    EXPECT_EQ(res, 1);
    tc_EccSetRng(a.get(), rng.get());
    tc_EccSetRng(b.get(), rng.get());
    // 32 bytes suffice because the custom curve has the size of P-256; had the request for P-384
    // taken effect, this buffer would be refused.
    uint8_t s1[32], s2[32];
    uint32_t l1 = 32, l2 = 32;
    ASSERT_EQ(tc_EccSharedSecret(a.get(), b.get(), s1, &l1), 0);
    ASSERT_EQ(tc_EccSharedSecret(b.get(), a.get(), s2, &l2), 0);
    EXPECT_EQ(Bytes(s1, s1 + l1), Bytes(s2, s2 + l2));
}

} // namespace
