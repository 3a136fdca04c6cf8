// The feature names the benchmarks' CPU cap reads and prints.
#include <gtest/gtest.h>

#include <string>

#include "internal/cpu.h"

namespace {

using namespace tirn::cpu;

// Checks that comma-separated feature names parse into a bit mask and that a mask prints back as
// names. Each table row gives a list, whether it should parse and the expected mask; a second test
// prints masks, parses one back and cuts the output short.
struct NameCase {
    const char* list;
    bool ok;
    uint32_t features;
};

TEST(CpuFeatureNames, ParseLists)
{
    const NameCase cases[] = {
        {"", true, 0},
        {"aesni", true, kAesNi},
        {"vaes,vpclmul", true, kVaes | kVpclmul},
        {"avx512", true, kAvx512F | kAvx512VL | kAvx512BW | kAvx512Ifma},
        {"avx512,adx", true, kAvx512F | kAvx512VL | kAvx512BW | kAvx512Ifma | kAdx},
        {"all", true, ~0u},
        {",bmi2,", true, kBmi2},
        {"avx51", false, 0},      // a prefix of a name is no name
        {"avx512fx", false, 0},
        {"AESNI", false, 0},      // names are lower case
        {"aesni,bogus", false, 0},
    };
    for (const auto& c : cases) {
        // A mask value that a failed parse must leave in place; starting from 0 would hide a stray
        // write of 0.
        uint32_t f = 0xdeadbeef;
        EXPECT_EQ(ParseFeatureNames(c.list, &f), c.ok) << c.list;
        if (c.ok)
            EXPECT_EQ(f, c.features) << c.list;
        else
            EXPECT_EQ(f, 0xdeadbeefu) << c.list << ": left alone on failure";
    }
    uint32_t f = 0;
    EXPECT_FALSE(ParseFeatureNames(nullptr, &f));
    EXPECT_FALSE(ParseFeatureNames("aesni", nullptr));
}

TEST(CpuFeatureNames, FormatRoundTrips)
{
    char out[256];
    FormatFeatureNames(0, out, sizeof(out));
    EXPECT_STREQ(out, "none");
    FormatFeatureNames(kAesNi | kAvx2 | kAvx512Ifma, out, sizeof(out));
    EXPECT_STREQ(out, "aesni,avx2,avx512ifma");
    uint32_t back = 0;
    ASSERT_TRUE(ParseFeatureNames(out, &back));
    EXPECT_EQ(back, kAesNi | kAvx2 | kAvx512Ifma);

    // Cut to fit and always terminated.
    char small[6];
    // "aesni" and its NUL fill the 6 bytes exactly, so ",avx2" is dropped whole.
    FormatFeatureNames(kAesNi | kAvx2, small, sizeof(small));
    EXPECT_STREQ(small, "aesni");
    // One byte holds only the NUL.
    FormatFeatureNames(kAesNi, small, 1);
    EXPECT_STREQ(small, "");
}

} // namespace
