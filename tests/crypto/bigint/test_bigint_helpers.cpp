// Big integers: digit access, conditional copy, random values and the
// fixed-width export.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "values.h"
#include "rng.h"
#include "tirncrypt/bigint.h"
#include "tirncrypt/error.h"
#include "tirncrypt/random.h"

namespace {

using tirntest::BigFromText;

// Digits are 32 bits wide with the least significant first, so the low half of the sixteen hex
// characters is digit 0.
TEST(BigIntHelpers, DigitAccess)
{
    BigInt a = BigFromText("1122334455667788");
    EXPECT_EQ(get_digit_count(&a), 2);
    EXPECT_EQ(get_digit_count(nullptr), 0);
    EXPECT_EQ(get_digit(&a, 0), 0x55667788u);
    EXPECT_EQ(get_digit(&a, 1), 0x11223344u);
    // Reads at or past the used count, below zero or through a null record give 0, so callers can
    // walk two numbers of unequal length without a bounds check.
    EXPECT_EQ(get_digit(&a, 2), 0u);
    EXPECT_EQ(get_digit(&a, -1), 0u);
    EXPECT_EQ(get_digit(nullptr, 0), 0u);
    // Indexed by a 0 or 1 flag, the table yields an all-zeros or all-ones 64-bit mask.
    EXPECT_EQ(tc_off_on_addr[0], 0u);
    EXPECT_EQ(tc_off_on_addr[1], ~uint64_t{0});
}

TEST(BigIntHelpers, ConditionalCopy)
{
    struct Case {
        const char* a;
        const char* b;
        int flag;
    } cases[] = {
        {"-1122334455667788", "9999999988888888777777776666666655555555", 1},
        {"-1122334455667788", "9999999988888888777777776666666655555555", 0},
        {"9999999988888888777777776666666655555555", "-12", 1},
        {"0", "-12", 1},
        {"12", "0", 0},
    };
    for (const Case& c : cases) {
        BigInt a = BigFromText(c.a), b = BigFromText(c.b);
        // The expected record is taken before the call, because the copy goes from a into b and
        // overwrites it.
        BigInt want = c.flag ? a : b;
        ASSERT_EQ(mp_cond_copy(&a, c.flag, &b), 0);
        // Comparing whole records covers the sign, the used count and the digits above it. In the
        // first case two digits replace five, so digits 2 to 4 of b must come out zero.
        EXPECT_EQ(memcmp(&b, &want, sizeof(b)), 0) << c.a << " -> " << c.b << " flag " << c.flag;
    }
    BigInt a = BigFromText("1");
    EXPECT_EQ(mp_cond_copy(nullptr, 1, &a), TC_ERR_BAD_ARG);
    EXPECT_EQ(mp_cond_copy(&a, 1, nullptr), TC_ERR_BAD_ARG);
}

TEST(BigIntHelpers, RandomValues)
{
    tirntest::TestRng rng;
    BigInt a;
    mp_init(&a);
    // The count of 137 is itself invalid, so this result also shows that the missing generator is
    // reported before the size is judged.
    EXPECT_EQ(mp_rand(&a, 137, nullptr), TC_ERR_MISSING_RNG);
    EXPECT_EQ(mp_rand(&a, 137, rng.get()), TC_ERR_BAD_ARG);
    EXPECT_EQ(mp_rand(&a, 0, rng.get()), TC_ERR_BAD_ARG);
    EXPECT_EQ(mp_rand(nullptr, 1, rng.get()), TC_ERR_BAD_ARG);

    // Every digit position takes different values across draws; the top one
    // is never zero. A record that held a longer negative value is left in
    // the representation's form.
    BigInt draws[4];
    for (BigInt& d : draws) {
        mp_init(&d);
        // Bit 4351 is the top bit of digit 135, so each draw starts from a 136-digit negative
        // value whose upper digits and sign must be gone afterwards.
        mp_set_pow2(&d, 4351);
        d.sign = 1;
        ASSERT_EQ(mp_rand(&d, 9, rng.get()), 0);
        EXPECT_EQ(d.used, 9);
        EXPECT_NE(d.digits[8], 0u);
        EXPECT_EQ(d.sign, 0);
        EXPECT_EQ(d.digits[TC_BIGINT_DIGITS - 1], 0u);
    }
    // A position passes once one later draw differs from the first. Four equal uniform 32-bit
    // digits would come up by chance about once in 2^96.
    for (int i = 0; i < 9; i++) {
        bool varies = false;
        for (const BigInt& d : draws)
            varies = varies || d.digits[i] != draws[0].digits[i];
        EXPECT_TRUE(varies) << "digit " << i;
    }
    // With the refusal of 137 above, this pins the largest accepted count at 136.
    ASSERT_EQ(mp_rand(&a, 136, rng.get()), 0);
    EXPECT_EQ(a.used, 136);
    uint32_t digit = 0;
    EXPECT_EQ(get_rand_digit(rng.get(), &digit), 0);
    EXPECT_EQ(get_rand_digit(nullptr, &digit), TC_ERR_BAD_ARG);
}

TEST(BigIntHelpers, FixedWidthExport)
{
    BigInt a = BigFromText("010203");
    uint8_t out[80];
    // len carries the room on entry and the size on return; 31 is one byte short of the 32-byte
    // field.
    uint32_t len = 31;
    // Too short: the needed size is stored, nothing is written.
    memset(out, 0xEE, sizeof(out));
    EXPECT_EQ(tc_export_int(&a, out, &len, 32, 2), TC_ERR_BUFFER);
    EXPECT_EQ(len, 32u);
    EXPECT_EQ(out[0], 0xEE);
    len = 32;
    ASSERT_EQ(tc_export_int(&a, out, &len, 32, 2), 0);
    EXPECT_EQ(len, 32u);
    // The number is big-endian and right-aligned: three value bytes in a field of 32 leave 29
    // leading zeros.
    for (int i = 0; i < 29; i++)
        ASSERT_EQ(out[i], 0) << i;
    EXPECT_EQ(out[29], 1);
    EXPECT_EQ(out[31], 3);
    EXPECT_EQ(out[32], 0xEE) << "nothing past the field";

    // A value wider than the field is refused in bytes.
    BigInt wide = BigFromText("0100000000");
    // The room is ample here, so the refusal can only come from 2^32 needing five bytes in a field
    // of four.
    len = 80;
    EXPECT_EQ(tc_export_int(&wide, out, &len, 4, 2), TC_ERR_BUFFER);

    EXPECT_EQ(tc_export_int(nullptr, out, &len, 4, 2), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_export_int(&a, nullptr, &len, 4, 2), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_export_int(&a, out, nullptr, 4, 2), TC_ERR_BAD_ARG);
}

// Hex text needs max(width, mp_radix_size(a, 16)) bytes, whatever the
// width: a shorter room gives -132 with that size stored and leaves out as
// it was; the text may be longer than the field.
TEST(BigIntHelpers, HexTextExport)
{
    struct Case {
        const char* value;
        uint32_t width;
        uint32_t room;
        int result;
        // On success this is the width, even when the text is longer: width 1 stores 1 although 17
        // bytes are written. On failure it is the room needed.
        uint32_t length; // stored
        const char* text; // written on success
    };
    const Case cases[] = {
        {"00", 4, 4, 0, 4, "00"},
        {"0102", 4, 5, 0, 4, "0102"},
        {"0102", 4, 4, TC_ERR_BUFFER, 5, nullptr},
        {"4FFA3B884D336766", 1, 16, TC_ERR_BUFFER, 17, nullptr},
        {"4FFA3B884D336766", 1, 17, 0, 1, "4FFA3B884D336766"},
        {"010203", 4, 7, 0, 4, "010203"},
        {"010203", 4, 6, TC_ERR_BUFFER, 7, nullptr},
        {"010203", 8, 7, TC_ERR_BUFFER, 8, nullptr},
        {"-FFFFFFFF", 4, 10, 0, 4, "-FFFFFFFF"},
        {"-FFFFFFFF", 4, 9, TC_ERR_BUFFER, 10, nullptr},
        {"0100000000", 4, 11, 0, 4, "0100000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " width " + std::to_string(c.width));
        BigInt a = BigFromText(c.value);
        int radixSize = 0;
        ASSERT_EQ(mp_radix_size(&a, 16, &radixSize), 0);
        // The radix size counts the sign and the terminator: -FFFFFFFF takes 1 + 8 + 1 = 10 bytes,
        // which outweighs a width of 4.
        const uint32_t needed = std::max(c.width, static_cast<uint32_t>(radixSize));
        // This tests the table rather than the library, so a mistyped row shows up as such.
        EXPECT_EQ(c.result == 0, c.room >= needed) << "the case follows the rule";
        uint8_t out[40];
        memset(out, 0xEE, sizeof(out));
        uint32_t len = c.room;
        EXPECT_EQ(tc_export_int(&a, out, &len, c.width, 1), c.result);
        EXPECT_EQ(len, c.length);
        if (c.result != 0) {
            EXPECT_EQ(len, needed);
            EXPECT_EQ(out[0], 0xEE) << "nothing written";
            continue;
        }
        EXPECT_STREQ(reinterpret_cast<char*>(out), c.text);
        // First byte that must stay untouched: 5 for 0102 in width 4, where the terminator lies
        // past the field, but 4 for 00, where the field is longer.
        size_t end = std::max<size_t>(c.width, strlen(c.text) + 1);
        for (size_t i = strlen(c.text); i < c.width; i++)
            EXPECT_EQ(out[i], 0) << "the field is zeroed, " << i;
        EXPECT_EQ(out[end], 0xEE) << "nothing past what the text or the field needs";
    }
}

} // namespace
