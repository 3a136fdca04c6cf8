// Default cipher-suite and signature-algorithm lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hex.h"
#include "core/internal.h"

namespace {

const char* kTls12All =
    "c02c c02b c030 c02f 009f 009e cca9 cca8 ccaa c027 c023 c028 c024"
    " c00a c009 c014 c013 006b 0067 0039 0033 cc14 cc13 cc15";
const char* kAllPairs = "0603 0503 0403 0203 0806 080b 0805 080a 0804 0809 0601 0501 0401 0301 0201";

} // namespace

TEST(DefaultSuites, OrderTable)
{
    struct Case {
        const char* what;
        tirn::ProtocolVersion version;
        bool dh, ecdsaSigned, ecc, staticEcc;
        uint8_t side;
        std::string suites;
        std::string pairs;
    } cases[] = {
        {"TLS 1.2 client", {3, 3}, true, true, true, true, tirn::kSideClient, kTls12All, kAllPairs},
        {"TLS 1.3 client", {3, 4}, true, true, true, true, tirn::kSideClient,
         std::string("1301 1302 1303 ") + kTls12All, kAllPairs},
        {"TLS 1.1 RSA server without DH", {3, 2}, false, false, false, false, tirn::kSideServer, "c014 c013",
         "0601 0501 0401 0301 0201"},
        {"TLS 1.1 RSA server with DH", {3, 2}, true, false, false, false, tirn::kSideServer,
         "c014 c013 0039 0033", "0601 0501 0401 0301 0201"},
        {"TLS 1.2 server with a static ECC key", {3, 3}, false, true, true, true, tirn::kSideServer,
         "c02c c02b cca9 c023 c024 c00a c009 cc14", "0603 0503 0403 0203"},
        {"TLS 1.2 RSA server without DH keeps the DHE ChaCha suites", {3, 3}, false, false, false, false,
         tirn::kSideServer, "c030 c02f cca8 ccaa c027 c028 c014 c013 cc13 cc15",
         "0806 080b 0805 080a 0804 0809 0601 0501 0401 0301 0201"},
        {"SSL 3.0", {3, 0}, true, false, false, false, tirn::kSideClient, "", "0601 0501 0401 0301 0201"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tirn::SslSuites s{};
        tirn::BuildDefaultSuites(&s, c.version, true, c.dh, c.ecdsaSigned, c.ecc, c.staticEcc, c.side);
        EXPECT_EQ(tirntest::ToHex(s.suites, s.suiteSz), tirntest::ToHex(tirntest::FromHex(c.suites)));
        EXPECT_EQ(tirntest::ToHex(s.pairs, s.pairSz), tirntest::ToHex(tirntest::FromHex(c.pairs)));
    }
}

TEST(DefaultSuites, KeepsWhatTheApplicationSet)
{
    tirn::SslSuites s{};
    s.setByUser = 1;
    s.suiteSz = 2;
    s.suites[0] = 0xc0;
    s.suites[1] = 0x2f;
    tirn::BuildDefaultSuites(&s, {3, 4}, true, true, true, true, true, tirn::kSideClient);
    EXPECT_EQ(s.suiteSz, 2);
    EXPECT_EQ(s.pairSz, 0);
    tirn::BuildDefaultSuites(nullptr, {3, 4}, true, true, true, true, true, tirn::kSideClient);

    // An existing pair list stays; only the suites are rebuilt.
    tirn::SslSuites t{};
    t.pairSz = 2;
    t.pairs[0] = 0x04;
    t.pairs[1] = 0x03;
    tirn::BuildDefaultSuites(&t, {3, 4}, true, true, true, true, false, tirn::kSideClient);
    EXPECT_EQ(t.pairSz, 2);
    EXPECT_EQ(t.suites[0], 0x13);
}
