// Secret values in the elliptic-curve layer: the fixed-width import of a
// scalar into a field's Montgomery form, and the signature encoding by
// masked shifts, against the plain forms (the end-to-end constant-time
// check shows they are branch-free, these that they are right).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "bigint/bigint_core.h"
#include "ec/ecc.h"
#include "ec/ecc_key.h"
#include "tirncrypt/ecc.h"
#include "tirncrypt/error.h"

namespace {

using namespace tirn::ecc;

BigInt FromLimbs(const uint64_t* l, int n)
{
    BigInt v;
    mp_init(&v);
    for (int i = 0; i < n; i++) {
        v.digits[2 * i] = static_cast<uint32_t>(l[i]);
        v.digits[2 * i + 1] = static_cast<uint32_t>(l[i] >> 32);
    }
    v.used = 2 * n;
    while (v.used > 0 && v.digits[v.used - 1] == 0)
        v.used--;
    return v;
}

// Values at the edges of a field: zero, one, m - 1, m, m + 1, 2m + 5, the
// whole record of ones, random ones of every length, and their negatives.
std::vector<BigInt> Values(const BigInt& m, std::mt19937_64& rng)
{
    std::vector<BigInt> out;
    BigInt v;
    mp_init(&v);
    out.push_back(v);
    for (uint32_t d : {1u, 5u}) {
        mp_set_digit(&v, d);
        out.push_back(v);
    }
    mp_sub_digit(&m, 1, &v);
    out.push_back(v);
    out.push_back(m);
    mp_add_digit(&m, 1, &v);
    out.push_back(v);
    mp_add(&m, &m, &v);
    mp_add_digit(&v, 5, &v);
    out.push_back(v);
    for (int digits : {3, m.used, m.used + 1, 40, TC_BIGINT_DIGITS}) {
        mp_init(&v);
        for (int i = 0; i < digits; i++)
            v.digits[i] = static_cast<uint32_t>(rng()) | (i == digits - 1 ? 1u : 0u);
        v.used = digits;
        out.push_back(v);
    }
    for (int i = 0; i < TC_BIGINT_DIGITS; i++)
        v.digits[i] = ~0u;
    out.push_back(v);
    const size_t plain = out.size();
    for (size_t i = 1; i < plain; i++) {
        out.push_back(out[i]);
        out.back().sign = 1;
    }
    return out;
}

// MontFrom reads the whole record; it must equal v mod m (m's sign
// convention: positive) brought into Montgomery form.
template <class F>
void CheckMontFrom(const char* name)
{
    SCOPED_TRACE(name);
    std::mt19937_64 rng(9);
    const BigInt m = FromLimbs(F::kMod.m, F::kLimbs);
    for (const BigInt& v : Values(m, rng)) {
        BigInt reduced;
        mp_init(&reduced);
        tirn::bn::ReduceDigitsCt(v.digits, TC_BIGINT_DIGITS, &m, &reduced);
        if (v.sign != 0 && reduced.used != 0)
            mp_sub(&m, &reduced, &reduced);
        typename F::Elem want, got;
        F::FromBigInt(want, &reduced);
        F::ToMont(want, want);
        F::MontFrom(got, &v);
        EXPECT_EQ(memcmp(got.v, want.v, sizeof got.v), 0) << "used " << v.used << " sign " << v.sign;
    }
}

TEST(EccSecret, ScalarsComeInOverTheWholeRecord)
{
    auto both = [](auto c, const char* name) {
        using C = decltype(c);
        CheckMontFrom<typename C::Fp>(name);
        CheckMontFrom<typename C::Fn>(name);
        if (UseAdxField()) {
            CheckMontFrom<typename C::FpAdx>(name);
            CheckMontFrom<typename C::FnAdx>(name);
        }
    };
    both(CurveP224{}, "secp224r1");
    both(CurveP239{}, "prime239v1");
    both(CurveP256{}, "secp256r1");
    both(CurveP384{}, "secp384r1");
    both(CurveP521{}, "secp521r1");
}

BigInt Pattern(int bytes, uint8_t first, uint8_t fill)
{
    std::vector<uint8_t> b(static_cast<size_t>(bytes), fill);
    if (bytes > 0)
        b[0] = first;
    BigInt v;
    mp_init(&v);
    EXPECT_EQ(mp_read_unsigned_bin(&v, b.data(), bytes), 0);
    return v;
}

// The masked encoding is the plain one for every width of n, values with a
// top bit (a zero pad), without one, with leading zero bytes, of one byte,
// and P-521 signatures on both sides of the long length form.
TEST(EccSecret, SignatureEncodingMatchesThePlainOne)
{
    struct Case {
        uint32_t width;
        int rBytes;
        uint8_t rFirst;
        int sBytes;
        uint8_t sFirst;
    };
    const Case cases[] = {
        {28, 28, 0x80, 28, 0x7F}, {28, 27, 0x01, 1, 0x05}, {30, 30, 0x7F, 25, 0xFF}, {32, 32, 0xFF, 32, 0xFF},
        {32, 31, 0x80, 32, 0x01}, {32, 1, 0x80, 1, 0x01},  {48, 48, 0xC0, 44, 0x10}, {48, 47, 0x7F, 48, 0x80},
        {66, 66, 0x01, 66, 0x01}, {66, 62, 0x80, 61, 0x7F}, {66, 60, 0x7F, 60, 0x7F}, {66, 65, 0xFF, 66, 0x01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " " << c.rBytes << " " << c.sBytes);
        const BigInt r = Pattern(c.rBytes, c.rFirst, 0xA5), s = Pattern(c.sBytes, c.sFirst, 0x00);
        uint8_t want[200], got[200];
        uint32_t wantLen = sizeof want, gotLen = sizeof got;
        ASSERT_EQ(EncodeEcdsaSignature(want, &wantLen, &r, &s), 0);
        memset(got, 0xEE, sizeof got);
        ASSERT_EQ(EncodeEcdsaSignatureSecret(got, &gotLen, &r, &s, c.width), 0);
        ASSERT_EQ(gotLen, wantLen);
        EXPECT_EQ(memcmp(got, want, wantLen), 0);
        const uint32_t longest = 2 * c.width + 9;
        for (uint32_t i = wantLen; i < longest; i++)
            EXPECT_EQ(got[i], 0) << "past the encoding, byte " << i;
        EXPECT_EQ(got[longest], 0xEE) << "past the longest encoding";

        // Room for exactly the encoding is enough; one byte less is not, and
        // nothing is reported back then.
        gotLen = wantLen;
        EXPECT_EQ(EncodeEcdsaSignatureSecret(got, &gotLen, &r, &s, c.width), 0);
        EXPECT_EQ(gotLen, wantLen);
        gotLen = wantLen - 1;
        EXPECT_EQ(EncodeEcdsaSignatureSecret(got, &gotLen, &r, &s, c.width), TC_ERR_BUFFER);
        EXPECT_EQ(gotLen, wantLen - 1);
    }
    const BigInt one = Pattern(1, 1, 0);
    uint32_t len = 100;
    uint8_t out[100];
    EXPECT_EQ(EncodeEcdsaSignatureSecret(out, &len, &one, &one, 0), TC_ERR_BAD_ARG);
    EXPECT_EQ(EncodeEcdsaSignatureSecret(out, &len, &one, &one, TC_ECC_MAX_SIZE + 1), TC_ERR_BAD_ARG);
}

} // namespace
