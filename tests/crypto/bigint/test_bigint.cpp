// Big integers: the documented edge cases of the core layer. The bulk of the
// arithmetic is checked against Python's integers (bigint_diff.py); these are
// the fixed examples and the refusals worth reading at a glance.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "values.h"
#include "tirncrypt/bigint.h"

namespace {

BigInt Num(const char* text, int radix = 10)
{
    return tirntest::BigFromText(text, radix);
}

// Ties the two calls together: the reported size includes the terminator, so the last character
// must have turned from '?' into NUL. A size reported too large would leave the '?' in place and
// fail.
std::string Text(const BigInt& a, int radix = 10)
{
    int size = 0;
    EXPECT_EQ(mp_radix_size(&a, radix, &size), 0);
    std::string s(static_cast<size_t>(size), '?');
    EXPECT_EQ(mp_toradix(&a, s.data(), radix), 0);
    EXPECT_EQ(s.back(), '\0');
    s.pop_back();
    return s;
}

// Division truncates towards zero and the remainder takes the sign of the dividend, while
// ReduceModulo gives a result with the sign of the modulus. So -7 / 2 is -3 remainder -1 but
// reduces to -1 + 2 = 1, and 7 with -5 leaves 2 but reduces to 2 - 5 = -3.
TEST(BigInt, SignedResultsOfTheExamples)
{
    struct Case {
        const char* a;
        const char* b;
        const char* quotient;
        const char* remainder;
        const char* reduced; // ReduceModulo(a, b)
    } cases[] = {
        {"-7", "2", "-3", "-1", "1"},
        {"-7", "5", "-1", "-2", "3"},
        {"7", "-5", "-1", "2", "-3"},
        {"-7", "-5", "1", "-2", "-2"},
        {"5", "-5", "-1", "0", "0"},
        {"3", "10", "0", "3", "3"},
        {"-3", "10", "0", "-3", "7"},
    };
    for (const Case& c : cases) {
        BigInt a = Num(c.a), b = Num(c.b), q, r, m;
        mp_init_multi(&q, &r, &m, nullptr, nullptr, nullptr);
        ASSERT_EQ(mp_div(&a, &b, &q, &r), 0);
        EXPECT_EQ(Text(q), c.quotient) << c.a << " / " << c.b;
        EXPECT_EQ(Text(r), c.remainder) << c.a << " / " << c.b;
        ASSERT_EQ(ReduceModulo(&a, &b, &m), 0);
        EXPECT_EQ(Text(m), c.reduced) << c.a << " mod " << c.b;
        // The modulus as output must still see the modulus.
        ASSERT_EQ(ReduceModulo(&a, &b, &b), 0);
        // The modulus has been overwritten by now, so this check has to stay last in the loop.
        EXPECT_EQ(Text(b), c.reduced) << c.a << " mod " << c.b << " into the modulus";
    }
    BigInt five = Num("5"), minus = Num("-5"), sum;
    mp_init(&sum);
    ASSERT_EQ(mp_add(&five, &minus, &sum), 0);
    // A sum that cancels must be the one canonical zero, with no digits and no sign, even though
    // one operand was negative.
    EXPECT_EQ(sum.used, 0);
    EXPECT_EQ(sum.sign, 0);
    ASSERT_EQ(mp_sub(&minus, &minus, &sum), 0);
    EXPECT_EQ(sum.sign, 0);
    BigInt zero;
    mp_init(&zero);
    EXPECT_EQ(mp_div(&five, &zero, &sum, nullptr), -1);
    EXPECT_EQ(ReduceModulo(&five, &zero, &sum), -1);
}

TEST(BigInt, TextForms)
{
    struct Out {
        const char* value;
        int radix;
        const char* text;
        // Counts the minus sign and the terminator, so "-101" has size 5. Radix 16 is padded to
        // whole bytes: 256 prints as "0100" with size 5, and zero as "00".
        int size;
    } outs[] = {
        {"0", 10, "0", 2}, {"0", 16, "00", 3}, {"255", 16, "FF", 3}, {"256", 16, "0100", 5},
        {"-10", 16, "-0A", 4}, {"-5", 2, "-101", 5}, {"0", 2, "0", 2}, {"63", 64, "/", 2},
        {"123456789012345678901234567890", 36, "BYW97UM9S91DLZ68TSI", 20},
    };
    for (const Out& o : outs) {
        BigInt a = Num(o.value);
        int size = -5;
        ASSERT_EQ(mp_radix_size(&a, o.radix, &size), 0);
        EXPECT_EQ(size, o.size) << o.value << " radix " << o.radix;
        EXPECT_EQ(Text(a, o.radix), o.text);
    }

    struct In {
        const char* text;
        int radix;
        int rc;
        // Compared only when rc is 0. Case matters from the larger radixes on: "z" is 35 in radix
        // 36 but 61 in radix 62, where "Z" is 35. In radix 64, "+/" is 62 * 64 + 63 = 4031.
        const char* value; // radix 10
    } ins[] = {
        {"-0", 10, 0, "0"},   {"-0", 16, 0, "0"},  {"ff", 16, 0, "255"}, {"FF", 16, 0, "255"},
        {"z", 36, 0, "35"},   {"z", 62, 0, "61"},  {"Z", 62, 0, "35"},   {"+/", 64, 0, "4031"},
        {"12", 2, -1, "0"},   {"1", 65, -1, "0"},  {"1", 1, -1, "0"},    {"", 10, 0, "0"},
        {"-", 10, 0, "0"},    {"-12", 10, 0, "-12"}, {"1g", 16, -1, "0"}, {"g", 17, 0, "16"},
    };
    for (const In& in : ins) {
        BigInt a;
        mp_init(&a);
        EXPECT_EQ(mp_read_radix(&a, in.text, in.radix), in.rc) << in.text << " radix " << in.radix;
        if (in.rc == 0) {
            EXPECT_EQ(Text(a), in.value) << in.text;
            // Reached by "-0", "-" and the empty string, where a minus sign that was read must not
            // survive on a zero.
            if (a.used == 0) {
                EXPECT_EQ(a.sign, 0);
            }
        }
    }
    BigInt a = Num("1");
    int size = 99;
    EXPECT_EQ(mp_radix_size(&a, 65, &size), -1);
    // A refused radix sets the size to 0 and does not leave the 99 there.
    EXPECT_EQ(size, 0);
    char buf[8];
    EXPECT_EQ(mp_toradix(&a, buf, 1), -1);

    // 1088 hexadecimal characters fit, 1089 do not, even as leading zeros.
    std::string hex(1088, 'f');
    // Eight characters fill a digit, so 1088 of them make exactly 136 digits.
    ASSERT_EQ(mp_read_radix(&a, hex.c_str(), 16), 0);
    EXPECT_EQ(a.used, TC_BIGINT_DIGITS);
    hex = "0" + hex;
    EXPECT_EQ(mp_read_radix(&a, hex.c_str(), 16), -1);
}

TEST(BigInt, ByteConversions)
{
    BigInt a;
    mp_init(&a);
    // More than 544 significant bytes is refused; zero bytes in front are not
    // significant.
    std::vector<uint8_t> bytes(600, 0);
    // Bytes 56 to 599 are 544 bytes, or 136 digits of four. The 0x80 therefore lands in the top
    // bit of the highest digit, and a non-zero byte 55 makes the number one byte too long.
    bytes[56] = 0x80;
    bytes[599] = 0x01;
    ASSERT_EQ(mp_read_unsigned_bin(&a, bytes.data(), 600), 0);
    EXPECT_EQ(a.used, TC_BIGINT_DIGITS);
    EXPECT_EQ(a.digits[TC_BIGINT_DIGITS - 1], 0x80000000u);
    EXPECT_EQ(a.digits[0], 1u);
    bytes[55] = 0x01;
    EXPECT_EQ(mp_read_unsigned_bin(&a, bytes.data(), 600), -1);
    EXPECT_EQ(mp_read_unsigned_bin(&a, bytes.data(), 0), 0);
    EXPECT_EQ(a.used, 0);
    EXPECT_EQ(mp_read_unsigned_bin(&a, bytes.data(), -1), -1);

    a = Num("010203", 16);
    uint8_t out[6];
    memset(out, 0xEE, sizeof(out));
    // A width that is too small is no error: the low bytes are kept, so 0x010203 in two bytes
    // gives 02 03 and the third byte stays untouched. A larger width is filled with zeros in
    // front.
    ASSERT_EQ(mp_to_unsigned_bin_fixed(&a, out, 2), 0);
    EXPECT_EQ(out[0], 0x02);
    EXPECT_EQ(out[1], 0x03);
    EXPECT_EQ(out[2], 0xEE);
    ASSERT_EQ(mp_to_unsigned_bin_fixed(&a, out, 5), 0);
    const uint8_t five[] = {0, 0, 1, 2, 3, 0xEE};
    EXPECT_EQ(memcmp(out, five, 6), 0);

    uint8_t le[8] = {0};
    // Returns the offset just past the last byte written: 2 + 3 = 5. The value lies as 03 02 01 in
    // le[2] to le[4], and reversing all eight bytes moves index 2 to index 5.
    EXPECT_EQ(mp_write_le_at(2, &a, le), 5);
    EXPECT_EQ(le[2], 3);
    EXPECT_EQ(le[4], 1);
    mp_reverse_bytes(le, 8);
    EXPECT_EQ(le[5], 3);
}

TEST(BigInt, LifecycleAndLimits)
{
    BigInt a = Num("-123456789123456789");
    mp_wipe(&a);
    BigInt zero;
    // The comparison covers the whole record, unused digits included, so the reference is cleared
    // byte by byte.
    memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(memcmp(&a, &zero, sizeof(a)), 0);
    EXPECT_EQ(mp_init_multi(&a, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    mp_clear(nullptr);
    EXPECT_EQ(mp_init(nullptr), 0);
    EXPECT_EQ(mp_max_digits(), 136);
    EXPECT_EQ(mp_build_settings(), 16);

    // A 136-digit value takes no bit shift at all, carry or not.
    BigInt full, out;
    mp_init(&out);
    // Sets the lowest bit of digit 135, the last one, so used is 136 although the shifted bit
    // alone would still fit in that digit.
    mp_set_pow2(&full, 32 * 135);
    EXPECT_EQ(mp_shl_bits(&full, 1, &out), -1);
    EXPECT_EQ(mp_shl_bits(&full, 32, &out), -1);
    EXPECT_EQ(mp_double(&full, &out), -1);
    // Products: used(a) + used(b) must stay below 136, squares below 68 digits.
    BigInt x67, x68;
    // 2^(32 * 66) occupies 67 digits. 67 + 68 = 135 is accepted and gives 2^(32 * 133) with 134
    // digits, while 68 + 68 = 136 is refused.
    mp_set_pow2(&x67, 32 * 66);
    mp_set_pow2(&x68, 32 * 67);
    EXPECT_EQ(mp_mul(&x67, &x68, &out), 0);
    EXPECT_EQ(out.used, 134);
    // Gives the output a known one-digit value, so the check after the refused product can tell
    // that it was left alone.
    mp_set_digit(&out, 7);
    EXPECT_EQ(mp_mul(&x68, &x68, &out), -1);
    EXPECT_EQ(out.used, 1) << "a refused product leaves the output alone";
    EXPECT_EQ(mp_sqr(&x68, &out), -1);
    EXPECT_EQ(mp_sqr(&x67, &out), 0);
    // The limit for setting a bit lies below the storage, which has 136 * 32 = 4352 bits.
    EXPECT_EQ(mp_set_bit(&out, 4097), -1);
    EXPECT_EQ(mp_test_bit(&out, -1), -1);
}

} // namespace
