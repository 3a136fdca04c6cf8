// Address texts read into iPAddress bytes: the plain IPv4 and IPv6 forms,
// and the near misses a resolver might take but a host check must not.
#include <gtest/gtest.h>

#include <string>

#include "certs/address_text.h"
#include "hex.h"

namespace {

// ParseAddressText reports the family through its return value: 4 bytes for IPv4, 16 for IPv6 and
// 0 for a refusal, so one table covers both.
TEST(AddressText, Forms)
{
    struct Row {
        const char* text;
        const char* hex; // the bytes, or null when it is no address
    };
    const Row rows[] = {
        {"127.0.0.1", "7f000001"},
        {"0.0.0.0", "00000000"},
        {"255.255.255.255", "ffffffff"},
        {"10.20.30.40", "0a141e28"},
        {"256.0.0.1", nullptr},
        {"1.2.3", nullptr},
        {"1.2.3.4.5", nullptr},
        {"127.1", nullptr},
        {"01.2.3.4", nullptr},
        {"1.2.3.0004", nullptr},
        {"1..2.3", nullptr},
        {".1.2.3.4", nullptr},
        {"1.2.3.4.", nullptr},
        {"1.2.3.4 ", nullptr},
        {"+1.2.3.4", nullptr},
        {"0x7f.0.0.1", nullptr},
        {"", nullptr},
        {"::1", "00000000000000000000000000000001"},
        {"::", "00000000000000000000000000000000"},
        {"1::", "00010000000000000000000000000000"},
        {"2001:db8::1", "20010db8000000000000000000000001"},
        {"2001:DB8:0:0:0:0:0:1", "20010db8000000000000000000000001"},
        {"1:2:3:4:5:6:7:8", "00010002000300040005000600070008"},
        {"1:2:3:4:5:6:7::", "00010002000300040005000600070000"},
        {"::2:3:4:5:6:7:8", "00000002000300040005000600070008"},
        {"fe80::abcd:1", "fe8000000000000000000000abcd0001"},
        {"::ffff:127.0.0.1", "00000000000000000000ffff7f000001"},
        {"1:2:3:4:5:6:1.2.3.4", "00010002000300040005000601020304"},
        {"1:2:3:4:5:6:7:8:9", nullptr},
        {"1:2:3:4:5:6:7", nullptr},
        {"1:2:3:4:5:6:7:8::", nullptr},
        {"1::2::3", nullptr},
        {":::", nullptr},
        {":1::", nullptr},
        {"1:", nullptr},
        {":1", nullptr},
        {"12345::", nullptr},
        {"::g", nullptr},
        {"1:2:3:4:5:6:7:1.2.3.4", nullptr},
        {"::1.2.3", nullptr},
        {"::1.2.3.4:5", nullptr},
        {"[::1]", nullptr},
        {"fe80::1%eth0", nullptr},
        {":: 1", nullptr},
    };
    for (const Row& r : rows) {
        // Sized for the longer family, as the text alone decides which one is written.
        uint8_t out[tirn::kIpv6Size];
        const int n = tirn::ParseAddressText(r.text, out);
        // Must come before the std::string below, which cannot be built from null.
        if (r.hex == nullptr) {
            EXPECT_EQ(n, 0) << r.text;
            continue;
        }
        const std::string want = r.hex;
        // Two hex digits per byte: "7f000001" has 8, so n must be 4. ASSERT ends the test here
        // because ToHex would otherwise read n bytes from out with a wrong count.
        ASSERT_EQ(n, static_cast<int>(want.size() / 2)) << r.text;
        EXPECT_EQ(tirntest::ToHex(out, static_cast<size_t>(n)), want) << r.text;
    }
    uint8_t out[tirn::kIpv6Size];
    EXPECT_EQ(tirn::ParseAddressText(nullptr, out), 0);
}

// What a host check takes for an address: a name that can only be one.
TEST(AddressText, LooksLikeAddress)
{
    // Wider than the parser: "1.2.3" and "[::1]" count as addresses here although ParseAddressText
    // returns 0 for them.
    for (const char* text : {"127.0.0.1", "1.2.3", "999.1", "::1", "a:b", "[::1]"})
        EXPECT_TRUE(tirn::LooksLikeAddress(text)) << text;
    // Digits without a dot ("127") and hex letters without a colon ("a.b.c") remain names.
    for (const char* text : {"localhost", "1.2.3.com", "127", "", "a.b.c", "0x7f.0.0.1"})
        EXPECT_FALSE(tirn::LooksLikeAddress(text)) << text;
}

} // namespace
