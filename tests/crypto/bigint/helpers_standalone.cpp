// bigint_helpers.o linked on its own: the byte and text conversions come from
// the library, the random generator is a stub here, so the redraw of a zero
// top digit and the generator's failures can be forced.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tirncrypt/bigint.h"

namespace {

// Scripted draws: each request is served from the next entry (its bytes
// repeat to the length asked); an entry of -1 fails with code -199.
std::vector<int> script;
size_t calls;

} // namespace

extern "C" int tc_RNG_GenerateBlock(RngState*, uint8_t* out, uint32_t sz)
{
    int v = calls < script.size() ? script[calls] : 0x5A;
    calls++;
    if (v < 0)
        return -199;
    memset(out, v, sz);
    return 0;
}

namespace {

TEST(BigIntHelpersObject, ZeroTopDigitIsDrawnAgain)
{
    RngState* rng = reinterpret_cast<RngState*>(&calls); // never read by the stub
    script = {0, 0, 0, 0x11};
    calls = 0;
    BigInt a;
    mp_init(&a);
    ASSERT_EQ(mp_rand(&a, 3, rng), 0);
    EXPECT_EQ(calls, 4u) << "one draw of the three digits, then the top digit until non-zero";
    EXPECT_EQ(a.used, 3);
    EXPECT_EQ(a.digits[0], 0u);
    EXPECT_EQ(a.digits[2], 0x11111111u);

    script = {0x22, -1};
    calls = 0;
    EXPECT_EQ(mp_rand(&a, 2, rng), 0);
    script = {0, -1};
    calls = 0;
    EXPECT_EQ(mp_rand(&a, 2, rng), -199) << "the generator's code comes back";
    script = {-1};
    calls = 0;
    uint32_t d = 0;
    EXPECT_EQ(get_rand_digit(rng, &d), -199);
}

TEST(BigIntHelpersObject, ExportUsesTheLibraryConversions)
{
    BigInt a;
    mp_init(&a);
    mp_set_digit(&a, 0xABCDEF);
    uint8_t out[10];
    uint32_t len = sizeof(out);
    ASSERT_EQ(tc_export_int(&a, out, &len, 4, 1), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(out), "ABCDEF");
    ASSERT_EQ(tc_export_int(&a, out, &len, 4, 2), 0);
    const uint8_t want[] = {0, 0xAB, 0xCD, 0xEF};
    EXPECT_EQ(memcmp(out, want, 4), 0);
}

} // namespace
