// Connection information in words: version, suite and curve names, the
// joined cipher list with its size limits, the library version.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "core/internal.h"
#include "tirncrypt/error.h"
#include "tirnssl/info.h"
#include "client_connection.h"

namespace {

// The short names of the suite table, in its order.
const char* const kShortNames[] = {
    "TLS13-AES128-GCM-SHA256",
    "TLS13-AES256-GCM-SHA384",
    "TLS13-CHACHA20-POLY1305-SHA256",
    "DHE-RSA-AES128-SHA",
    "DHE-RSA-AES256-SHA",
    "ECDHE-RSA-AES128-SHA",
    "ECDHE-RSA-AES256-SHA",
    "ECDHE-ECDSA-AES128-SHA",
    "ECDHE-ECDSA-AES256-SHA",
    "DHE-RSA-AES128-SHA256",
    "DHE-RSA-AES256-SHA256",
    "DHE-RSA-AES128-GCM-SHA256",
    "DHE-RSA-AES256-GCM-SHA384",
    "ECDHE-RSA-AES128-GCM-SHA256",
    "ECDHE-RSA-AES256-GCM-SHA384",
    "ECDHE-ECDSA-AES128-GCM-SHA256",
    "ECDHE-ECDSA-AES256-GCM-SHA384",
    "ECDHE-RSA-AES128-SHA256",
    "ECDHE-ECDSA-AES128-SHA256",
    "ECDHE-RSA-AES256-SHA384",
    "ECDHE-ECDSA-AES256-SHA384",
    "ECDHE-RSA-CHACHA20-POLY1305",
    "ECDHE-ECDSA-CHACHA20-POLY1305",
    "DHE-RSA-CHACHA20-POLY1305",
    "ECDHE-RSA-CHACHA20-POLY1305-OLD",
    "ECDHE-ECDSA-CHACHA20-POLY1305-OLD",
    "DHE-RSA-CHACHA20-POLY1305-OLD",
};

// Builds the expected full list from the table, with a colon between names but none at either end:
// 27 names and 26 colons, 696 characters in all.
std::string Joined()
{
    std::string s;
    for (const char* name : kShortNames)
        s += (s.empty() ? "" : ":") + std::string(name);
    return s;
}

// Adds nothing to the base fixture, which supplies conn; it only gives these tests a suite name of
// their own.
class ConnInfo : public tirntest::ClientConnectionTest {};

} // namespace

TEST(CipherNames, ByIndex)
{
    // Pins the table's size, since the loop and the out-of-range checks below use 27 as a literal.
    // A new suite means changing all of them.
    ASSERT_EQ(std::size(kShortNames), 27u);
    for (int i = 0; i < 27; i++)
        EXPECT_STREQ(TirnSSL_GetCipherNameByIndex(i), kShortNames[i]) << i;
    // The nearest indexes on both sides of the valid range 0 to 26 give null, so a caller can loop
    // until null without knowing the count.
    EXPECT_EQ(TirnSSL_GetCipherNameByIndex(-1), nullptr);
    EXPECT_EQ(TirnSSL_GetCipherNameByIndex(27), nullptr);
}

// Both list functions write whole names only. A name of n characters at offset o needs a length of
// at least o + n + 2: room for the name, a colon and a NUL. The first name has 23 characters, so
// 24 is refused and 25 holds it with its colon. When a later name does not fit, the call fails but
// leaves the earlier names in the buffer, ending in a colon.
TEST(CipherNames, ListAndItsSizeLimits)
{
    const std::string all = Joined();
    const int total = static_cast<int>(all.size());
    const std::string first = kShortNames[0];
    const int firstLen = static_cast<int>(first.size());
    struct Case {
        int length;
        int result;
        // Untouched is judged by the first byte, so a call that fails before any name fits must
        // not even store an empty string.
        std::string written; // buffer contents afterwards; "X" for untouched
    } cases[] = {
        {0, TC_ERR_BAD_ARG, "X"},
        {-4, TC_ERR_BAD_ARG, "X"},
        {10, TC_ERR_BUFFER, "X"},
        {firstLen + 1, TC_ERR_BUFFER, "X"},
        {firstLen + 2, TC_ERR_BUFFER, first + ":"},
        {total, TC_ERR_BUFFER, all.substr(0, all.rfind(':') + 1)},
        // The last name needs a byte beyond its NUL too.
        {total + 1, TC_ERR_BUFFER, all.substr(0, all.rfind(':') + 1)},
        {total + 2, 1, all},
        {1000, 1, all},
    };
    // Both functions have to give the same results for every row, so the table runs once for each.
    for (int filtered = 0; filtered < 2; filtered++) {
        for (const Case& c : cases) {
            // Larger than the greatest length passed, 1000, so a write beyond the given length
            // still lands inside the string, where the search below can find it.
            std::string buf(1100, 'X');
            const int ret = filtered ? TirnSSL_GetCipherListFiltered(buf.data(), c.length)
                                     : TirnSSL_GetCipherList(buf.data(), c.length);
            EXPECT_EQ(ret, c.result) << c.length;
            if (c.written == "X")
                EXPECT_EQ(buf[0], 'X') << c.length;
            else
                EXPECT_EQ(std::string(buf.c_str()), c.written) << c.length;
            // Looks for a changed byte from the given length onwards. Zero and negative lengths
            // start at 0, so the whole buffer must be intact; casting -4 directly would give a
            // huge offset and check nothing.
            EXPECT_EQ(buf.find_first_not_of('X', c.length > 0 ? static_cast<size_t>(c.length) : 0), std::string::npos)
                << "wrote past " << c.length;
        }
    }
    EXPECT_EQ(TirnSSL_GetCipherList(nullptr, 100), TC_ERR_BAD_ARG);
    EXPECT_EQ(TirnSSL_GetCipherListFiltered(nullptr, 100), TC_ERR_BAD_ARG);
}

TEST(CipherNames, BySuiteBytesAndByName)
{
    EXPECT_STREQ(TirnSSL_GetCipherShortNameBySuite(0xc0, 0x2f), "ECDHE-RSA-AES128-GCM-SHA256");
    EXPECT_STREQ(TirnSSL_GetCipherNameBySuite(0xc0, 0x2f), "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256");
    // The two lookups spell their fallback differently, "None" for short names and "NONE" for long
    // ones, and callers comparing text depend on the exact case.
    EXPECT_STREQ(TirnSSL_GetCipherShortNameBySuite(0, 0), "None");
    EXPECT_STREQ(TirnSSL_GetCipherNameBySuite(0, 0), "NONE");

    // Flags starts at 9 so that the 0 expected below proves the call wrote it.
    uint8_t a = 0, b = 0, flags = 9;
    // Only the name before the first colon is looked up: the result is 0xcc15, and the second name
    // in the list has no effect.
    EXPECT_EQ(TirnSSL_GetSuiteByName("DHE-RSA-CHACHA20-POLY1305-OLD:ECDHE-RSA-AES128-SHA", &a, &b, &flags), 0);
    EXPECT_EQ(a, 0xcc);
    EXPECT_EQ(b, 0x15);
    EXPECT_EQ(flags, 0);
    // The lookup takes short names only; the long form of a known suite is refused as a bad
    // argument.
    EXPECT_EQ(TirnSSL_GetSuiteByName("TLS_AES_128_GCM_SHA256", &a, &b, &flags), TC_ERR_BAD_ARG);
    EXPECT_EQ(TirnSSL_GetSuiteByName(nullptr, &a, &b, &flags), TC_ERR_BAD_ARG);
    EXPECT_EQ(TirnSSL_GetSuiteByName("DHE-RSA-AES128-SHA", nullptr, &b, &flags), TC_ERR_BAD_ARG);
    EXPECT_EQ(TirnSSL_GetSuiteByName("DHE-RSA-AES128-SHA", &a, nullptr, &flags), TC_ERR_BAD_ARG);
    EXPECT_EQ(TirnSSL_GetSuiteByName("DHE-RSA-AES128-SHA", &a, &b, nullptr), TC_ERR_BAD_ARG);
}

TEST(LibraryVersion, TextAndNumber)
{
    EXPECT_STREQ(TirnSSL_LibraryVersionString(), "4.8.1");
    // The number packs the text's three parts: 4 in the top byte, then 8 and 1 in three hex digits
    // each, 0x04 008 001.
    EXPECT_EQ(TirnSSL_LibraryVersionNumber(), 0x04008001u);
    EXPECT_EQ(TirnSSL_ReturnNull(), nullptr);
}

TEST_F(ConnInfo, VersionNames)
{
    struct Case {
        uint8_t major, minor;
        const char* name;
    } cases[] = {
        {3, 0, "SSLv3"}, {3, 1, "TLSv1"}, {3, 2, "TLSv1.1"}, {3, 3, "TLSv1.2"},
        {3, 4, "TLSv1.3"}, {3, 5, "unknown"}, {254, 253, "unknown"}, {2, 3, "unknown"},
    };
    // Each row goes through the connection and through its cipher view. The major byte counts as
    // well as the minor: {2, 3} is unknown although {3, 3} is TLSv1.2.
    for (const Case& c : cases) {
        conn->version = {c.major, c.minor};
        EXPECT_STREQ(TirnSSL_GetVersionName(conn), c.name) << int{c.major} << "." << int{c.minor};
        EXPECT_STREQ(TirnSSL_CipherGetVersionName(TirnSSL_GetCurrentCipher(conn)), c.name);
    }
    // Null is handled differently by the two: the connection call still returns printable text,
    // the cipher call returns null.
    EXPECT_STREQ(TirnSSL_GetVersionName(nullptr), "unknown");
    EXPECT_EQ(TirnSSL_CipherGetVersionName(nullptr), nullptr);
}

TEST_F(ConnInfo, NegotiatedSuite)
{
    // Before a suite is chosen.
    EXPECT_STREQ(TirnSSL_GetCipherAtPriority(conn, 0), "None");
    EXPECT_STREQ(TirnSSL_GetCurrentCipherName(conn), "NONE");
    EXPECT_EQ(TirnSSL_GetCurrentSuiteId(conn), 0);

    // The first byte is the high half of the id, so 0x13 and 0x02 read back as 0x1302.
    conn->suite[0] = 0x13;
    conn->suite[1] = 0x02;
    EXPECT_EQ(TirnSSL_GetCurrentSuiteId(conn), 0x1302);
    EXPECT_STREQ(TirnSSL_GetCipherAtPriority(conn, 0), "TLS13-AES256-GCM-SHA384");
    // Priority 0 is the negotiated suite and nothing follows it, so index 1 ends the list with
    // null.
    EXPECT_EQ(TirnSSL_GetCipherAtPriority(conn, 1), nullptr);
    EXPECT_STREQ(TirnSSL_GetCurrentCipherShortName(conn), "TLS13-AES256-GCM-SHA384");
    SslCipher* cipher = TirnSSL_GetCurrentCipher(conn);
    ASSERT_NE(cipher, nullptr);
    EXPECT_STREQ(TirnSSL_CipherGetName(cipher), "TLS_AES_256_GCM_SHA384");
    EXPECT_EQ(TirnSSL_CipherGetSuiteId(cipher), 0x1302);

    // The view shows the suite it was refreshed with; its id follows the
    // connection.
    conn->suite[0] = 0xcc;
    conn->suite[1] = 0xa8;
    // These checks must run before the next name lookup on the connection. The view's name is
    // still that of 0x1302 here, while its id already reads the new bytes.
    EXPECT_STREQ(TirnSSL_CipherGetName(cipher), "TLS_AES_256_GCM_SHA384");
    EXPECT_EQ(TirnSSL_CipherGetSuiteId(cipher), 0xcca8);
    // Asking the connection for its cipher name refreshes the shared view, so the pointer fetched
    // earlier gives the new name on the next line. Swapping the two lines would make the test
    // fail.
    EXPECT_STREQ(TirnSSL_GetCurrentCipherName(conn), "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256");
    EXPECT_STREQ(TirnSSL_CipherGetName(cipher), "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256");

    SslSession session{};
    session.suite[0] = 0xc0;
    session.suite[1] = 0x24;
    EXPECT_STREQ(TirnSSL_SessionGetCipherName(&session), "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA384");
    // Only the first byte changes, leaving 0x99 0x24, a pair without a name: the session lookup
    // must match both bytes.
    session.suite[0] = 0x99;
    EXPECT_STREQ(TirnSSL_SessionGetCipherName(&session), "NONE");

    EXPECT_EQ(TirnSSL_GetCurrentCipher(nullptr), nullptr);
    EXPECT_EQ(TirnSSL_CipherGetName(nullptr), nullptr);
    EXPECT_EQ(TirnSSL_CipherGetSuiteId(nullptr), 0);
    EXPECT_EQ(TirnSSL_SessionGetCipherName(nullptr), nullptr);
    EXPECT_EQ(TirnSSL_GetCurrentCipherName(nullptr), nullptr);
    EXPECT_EQ(TirnSSL_GetCurrentCipherShortName(nullptr), nullptr);
    EXPECT_EQ(TirnSSL_GetCipherAtPriority(nullptr, 0), nullptr);
    EXPECT_EQ(TirnSSL_GetCurrentSuiteId(nullptr), 0);
}

// The length is the buffer's full size, NUL included, so at most length - 1 characters are copied.
// The name has 37: a length of 37 loses its last character, 38 holds it whole, and 1 leaves an
// empty string.
TEST_F(ConnInfo, CopyCipherNameAlwaysTerminates)
{
    conn->suite[0] = 0xc0;
    conn->suite[1] = 0x2f;
    const std::string name = "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256";
    const int len = static_cast<int>(name.size());
    struct Case {
        int length;
        std::string expect; // "X" for untouched
    } cases[] = {
        {-1, "X"}, {0, "X"}, {1, ""}, {5, "TLS_"}, {len, name.substr(0, name.size() - 1)}, {len + 1, name}, {80, name},
    };
    for (const Case& c : cases) {
        char buf[100];
        memset(buf, 'X', sizeof buf);
        // The buffer comes back even for lengths of 0 and -1, when nothing is written, so a
        // non-null return does not mean the buffer holds a string.
        EXPECT_EQ(TirnSSL_CopyCipherName(conn, buf, c.length), buf);
        if (c.expect == "X") {
            EXPECT_EQ(buf[0], 'X') << c.length;
            continue;
        }
        EXPECT_EQ(std::string(buf), c.expect) << c.length;
        // Bytes after the NUL must keep their fill, so the rest of the buffer may not be padded
        // with zeros as strncpy would do.
        for (size_t i = c.expect.size() + 1; i < sizeof buf; i++)
            ASSERT_EQ(buf[i], 'X') << "wrote past the name at " << i;
    }
    char buf[8];
    EXPECT_EQ(TirnSSL_CopyCipherName(nullptr, buf, 8), nullptr);
    EXPECT_EQ(TirnSSL_CopyCipherName(conn, nullptr, 8), nullptr);
}

// A group from 256 to 260 decides the name before the curve sum is looked at: {260, 526} gives
// FFDHE_8192, while {23, 526} falls through to the sum and gives SECP256R1. Groups 255 and 261 sit
// just outside that range and, with a sum of 0, give null.
TEST_F(ConnInfo, CurveAndGroupNames)
{
    struct Case {
        uint16_t group;
        int32_t curveOidSum;
        const char* name; // null for none
    } cases[] = {
        {256, 0, "FFDHE_2048"},    {257, 0, "FFDHE_3072"},  {258, 0, "FFDHE_4096"}, {259, 0, "FFDHE_6144"},
        {260, 526, "FFDHE_8192"},  {261, 0, nullptr},       {255, 0, nullptr},      {23, 526, "SECP256R1"},
        {0, 209, "SECP224R1"},     {24, 210, "SECP384R1"},  {25, 211, "SECP521R1"}, {0, 999, nullptr},
        {0, 0, nullptr},
    };
    for (const Case& c : cases) {
        // Both fields are set for every row, so no value from the row before can decide the name.
        conn->group = c.group;
        conn->eccCurveId = c.curveOidSum;
        const char* name = TirnSSL_GetCurveName(conn);
        if (c.name == nullptr)
            EXPECT_EQ(name, nullptr) << c.group << " " << c.curveOidSum;
        else
            EXPECT_STREQ(name, c.name) << c.group << " " << c.curveOidSum;
    }
    EXPECT_EQ(TirnSSL_GetCurveName(nullptr), nullptr);
}
