// The server's suite choice and the signature/hash choice from the peer's
// pair list.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "hex.h"
#include "keys/suites.h"
#include "keys_fixture.h"
#include "tirnssl/error.h"

namespace CO = tirn::ConnectionOptions;
using tirntest::FromHex;
using tirntest::ToHex;

namespace {

// Sizes count bytes, not entries: "c02f c030" gives a suiteSz of 4. Without a pairs argument
// pairSz is 0, an offer with no signature pairs.
tirn::SslSuites Offer(const char* suites, const char* pairs = "")
{
    tirn::SslSuites s{};
    const tirntest::Bytes b = FromHex(suites);
    const tirntest::Bytes p = FromHex(pairs);
    std::copy(b.begin(), b.end(), s.suites);
    s.suiteSz = static_cast<uint16_t>(b.size());
    std::copy(p.begin(), p.end(), s.pairs);
    s.pairSz = static_cast<uint16_t>(p.size());
    return s;
}

// Named-group decisions a test controls.
bool curveVerdict = true;
// These knobs are globals because the callbacks get only the connection and the suite or retry
// arguments, with no place for test state.
int keyShareResult = 0;
int keyShareRetry = 0;
int keyShareCalls = 0;
bool TestCurve(SslConnection*, uint8_t, uint8_t)
{
    return curveVerdict;
}
// The retry flag is written on failure too, so a test can combine an error result with a retry
// request.
int TestKeyShare(SslConnection*, int* retry)
{
    keyShareCalls++;
    *retry = keyShareRetry;
    return keyShareResult;
}
constexpr tirn::GroupDecisions kTestGroups = {TestCurve, TestKeyShare};

} // namespace

class SuiteChoice : public tirntest::KeysConnection {
protected:
    // The base SetUp must run first, as the lines after it change conn. The start is an RSA key
    // with no ECC key and no DH parameters, so a case adds just the options it needs. The globals
    // outlive a test and are reset here.
    void SetUp() override
    {
        KeysConnection::SetUp();
        BeServer();
        conn->version = tirn::Tls12Version();
        conn->handshake.keyDesc = tirn::SignatureAlgorithm::kRsa;
        conn->options &= ~(CO::kEccKey | CO::kDhParams | CO::kStaticEccKey | CO::kEcdsaCert);
        curveVerdict = true;
        keyShareResult = 0;
        keyShareRetry = 0;
        keyShareCalls = 0;
    }
    // Replaces only our suite list and its byte size; the other fields of the suites object stay
    // as they were.
    void Own(const char* hex)
    {
        const tirntest::Bytes b = FromHex(hex);
        std::copy(b.begin(), b.end(), conn->handshake.suites->suites);
        conn->handshake.suites->suiteSz = static_cast<uint16_t>(b.size());
    }
    std::string Chosen() const { return ToHex(conn->suite, 2); }
};

TEST_F(SuiteChoice, Table)
{
    // The own and peer lists are hex suite codes in order of preference. A null chosen marks a
    // case that must fail, where only the result is checked.
    struct Case {
        const char* what;
        tirn::ProtocolVersion version;
        uint32_t options;
        uint16_t options16;
        const char* own;
        const char* peer;
        int result;
        const char* chosen;
    } cases[] = {
        {"our order wins", {3, 3}, 0, 0, "c02f c030", "c030 c02f", 0, "c02f"},
        {"the peer's order on request", {3, 3}, 0, CO::kPreferPeerOrder, "c02f c030", "c030 c02f", 0, "c030"},
        {"TLS 1.3 suite on a TLS 1.2 server", {3, 3}, 0, 0, "1301 c02f", "1301", TIRNSSL_ERR_MATCH_SUITE, nullptr},
        {"DHE listed without parameters is passed over", {3, 3}, 0, 0, "ccaa c02f", "ccaa c02f", 0, "c02f"},
        {"DHE with parameters", {3, 3}, CO::kDhParams, 0, "ccaa c02f", "ccaa c02f", 0, "ccaa"},
        {"ECDSA suite without an ECC key", {3, 3}, 0, 0, "c02b c02f", "c02b c02f", 0, "c02f"},
        {"a static ECC key refuses RSA suites", {3, 3}, CO::kEccKey | CO::kStaticEccKey, 0, "c02f c02b",
         "c02f c02b", 0, "c02b"},
        {"TLS 1.1 refuses AEAD suites", {3, 2}, 0, 0, "c02f c013", "c02f c013", 0, "c013"},
        {"and the SHA-256 CBC suites", {3, 2}, 0, 0, "c027 c014", "c027 c014", 0, "c014"},
        {"no common suite", {3, 3}, 0, 0, "c02f", "c030", TIRNSSL_ERR_MATCH_SUITE, nullptr},
        {"TLS 1.3 server never picks a TLS 1.2 suite", {3, 4}, 0, 0, "c02f 1301", "c02f 1301", 0, "1301"},
        {"TLS 1.3 server with only TLS 1.2 suites in common", {3, 4}, 0, 0, "c02f 1301", "c02f",
         TIRNSSL_ERR_MATCH_SUITE, nullptr},
        {"empty offer", {3, 3}, 0, 0, "c02f", "", TIRNSSL_ERR_BUFFER, nullptr},
        {"odd offer", {3, 3}, 0, 0, "c02f", "c0", TIRNSSL_ERR_BUFFER, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        conn->version = c.version;
        conn->options |= c.options;
        conn->options16 |= c.options16;
        Own(c.own);
        // Cleared so that a suite left from the case before cannot pass for this one's choice.
        conn->suite[0] = conn->suite[1] = 0;
        const tirn::SslSuites peer = Offer(c.peer);
        EXPECT_EQ(tirn::ChooseSuite(conn, &peer, kTestGroups), c.result);
        if (c.chosen != nullptr) {
            EXPECT_EQ(Chosen(), c.chosen);
            // Choosing a suite must also load its cipher parameters, so the bulk cipher is
            // compared with the suite table's entry.
            EXPECT_EQ(conn->cipherSpec.bulkCipher, tirn::FindSuite(conn->suite[0], conn->suite[1])->bulkCipher);
        }
        // This clears the case's bits instead of restoring old values, so a case must not name an
        // option that the fixture needs to keep set.
        conn->options &= ~c.options;
        conn->options16 &= static_cast<uint16_t>(~c.options16);
    }
    tirn::SslSuites* own = conn->handshake.suites;
    // A connection without a suite list gets its own error, distinct from having no match. The
    // pointer is put back below so the fixture finds its object again.
    conn->handshake.suites = nullptr;
    const tirn::SslSuites peer = Offer("c02f");
    EXPECT_EQ(tirn::ChooseSuite(conn, &peer, kTestGroups), TIRNSSL_ERR_SUITES);
    conn->handshake.suites = own;
}

TEST_F(SuiteChoice, NamedGroupDecisions)
{
    Own("c02f 009e c030");
    // DH parameters make 009e otherwise usable, so its refusal below comes from the curve verdict.
    conn->options |= CO::kDhParams;
    const tirn::SslSuites peer = Offer("c030 009e c02f");
    curveVerdict = false; // no common curve: every suite is refused
    EXPECT_EQ(tirn::ChooseSuite(conn, &peer, kTestGroups), TIRNSSL_ERR_MATCH_SUITE);

    conn->version = tirn::Tls13Version();
    curveVerdict = true;
    Own("1302 1301");
    const tirn::SslSuites peer13 = Offer("1301 1302");
    // The key share error does not reach the caller. Both common suites are tried, which gives the
    // two calls counted below, and the result is the plain no-match error.
    keyShareResult = -421;
    EXPECT_EQ(tirn::ChooseSuite(conn, &peer13, kTestGroups), TIRNSSL_ERR_MATCH_SUITE);
    EXPECT_EQ(keyShareCalls, 2);

    // A key share the client must send again still fixes the suite.
    keyShareRetry = 1;
    // The key share result is still -421 here; only the retry flag turns it into success. Starting
    // from 0 shows that the choice itself moves the state to 2.
    conn->serverState = 0;
    EXPECT_EQ(tirn::ChooseSuite(conn, &peer13, kTestGroups), 0);
    EXPECT_EQ(Chosen(), "1302");
    EXPECT_EQ(conn->serverState, 2);
}

// The peer's pairs against our key: the smallest acceptable hash, a later
// pair winning a tie, RSA-PSS preferred codes, TLS 1.3 curve matching.
TEST_F(SuiteChoice, SigAndHashTable)
{
    // Most codes are hash byte then signature byte, so 0401 is hash 4 with signature 1. In the 08
    // codes the first byte is the signature, and 0804 is expected to give hash 4, signature 8.
    const char* kDefaultPairs = "0603 0503 0403 0203 0806 080b 0805 080a 0804 0809 0601 0501 0401 0301 0201";
    // Failing rows list a hash and signature too, the defaults that must stand after a refusal.
    // With the default list an RSA key must get 4 and 8: 0401 has the same hash as 0804 and comes
    // later, yet does not displace it. Key sizes are in bytes: 32, 48 and 66 stand for P-256,
    // P-384 and P-521.
    struct Case {
        const char* what;
        tirn::ProtocolVersion version;
        const char* suite; // negotiated, for the cipher parameters' signature
        uint8_t keyKind;
        int keySize;
        const char* pairs;
        int result;
        uint8_t hash, sig;
    } cases[] = {
        {"smallest hash", {3, 3}, "c02f", 1, 256, "0401 0501 0601", 0, 4, 1},
        {"order does not matter", {3, 3}, "c02f", 1, 256, "0601 0401", 0, 4, 1},
        {"SHA-1 below TLS 1.2's floor", {3, 3}, "c02f", 1, 256, "0201", TIRNSSL_ERR_MATCH_SUITE, 4, 1},
        {"SHA-1 allowed below TLS 1.2", {3, 2}, "c013", 1, 256, "0201 0401", 0, 2, 1},
        {"our own default list with an RSA key", {3, 3}, "c02f", 1, 256, kDefaultPairs, 0, 4, 8},
        {"RSA-PSS with a PSS key is not served", {3, 3}, "c02f", 1, 256, "080b 080a 0601", 0, 6, 1},
        {"ECDSA suite", {3, 3}, "c02b", 3, 32, kDefaultPairs, 0, 4, 3},
        {"ECDSA suite, no ECDSA pair", {3, 3}, "c02b", 3, 32, "0401 0804", TIRNSSL_ERR_MATCH_SUITE, 4, 3},
        {"a trailing odd byte is ignored", {3, 3}, "c02f", 1, 256, "0501 04", 0, 5, 1},
        {"one byte", {3, 3}, "c02f", 1, 256, "04", TIRNSSL_ERR_MATCH_SUITE, 4, 1},
        {"none: the defaults stand", {3, 3}, "c02f", 1, 256, "", 0, 4, 1},
        {"TLS 1.3 RSA key signs with PSS only", {3, 4}, "1301", 1, 256, "0401 0805 0804", 0, 4, 8},
        {"TLS 1.3 RSA key without PSS pairs", {3, 4}, "1301", 1, 256, "0401 0501", TIRNSSL_ERR_MATCH_SUITE, 4, 1},
        {"TLS 1.3 P-256 takes SHA-256", {3, 4}, "1301", 3, 32, "0603 0503 0403", 0, 4, 3},
        {"TLS 1.3 P-384 takes SHA-384", {3, 4}, "1302", 3, 48, "0403 0503 0603", 0, 5, 3},
        {"TLS 1.3 P-521 takes SHA-512", {3, 4}, "1302", 3, 66, "0403 0603", 0, 6, 3},
        {"TLS 1.3 P-256 key, no matching curve", {3, 4}, "1301", 3, 32, "0503 0603", TIRNSSL_ERR_MATCH_SUITE, 4,
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const tirntest::Bytes suite = FromHex(c.suite);
        UseSuite(suite[0], suite[1], c.version);
        conn->handshake.keyDesc = c.keyKind;
        conn->handshake.keySize = c.keySize;
        const tirntest::Bytes pairs = FromHex(c.pairs);
        // The length is in bytes, so odd lists can be passed: "0501 04" has 3 bytes and only its
        // first pair counts, while a single byte holds no pair and fails.
        EXPECT_EQ(tirn::ChooseSigAndHash(conn, pairs.data(), static_cast<int>(pairs.size())), c.result);
        EXPECT_EQ(conn->handshake.suites->hashAlgo, c.hash);
        EXPECT_EQ(conn->handshake.suites->sigAlgo, c.sig);
    }

    // A suite without a signature takes the MAC algorithm as its hash.
    UseSuite(0xc0, 0x2f);
    // Overwrites the signature that the suite has just set. The null list with length 0 must then
    // be accepted, since there is nothing to match.
    conn->cipherSpec.sigAlgo = tirn::SignatureAlgorithm::kAnonymous;
    EXPECT_EQ(tirn::ChooseSigAndHash(conn, nullptr, 0), 0);
    EXPECT_EQ(conn->handshake.suites->hashAlgo, tirn::HashAlgorithm::kSha256);
    EXPECT_EQ(conn->handshake.suites->sigAlgo, tirn::SignatureAlgorithm::kAnonymous);
}

// A suite whose pairs do not fit moves the choice on to the next suite.
TEST_F(SuiteChoice, PairMismatchTriesTheNextSuite)
{
    // The ECC key option lets c02b be considered at all, although the key kind is still RSA.
    conn->options |= CO::kEccKey;
    Own("c02b c02f");
    // The one pair on offer is RSA with SHA-256. It cannot serve c02b, which needs an ECDSA
    // signature, but fits c02f.
    const tirn::SslSuites peer = Offer("c02b c02f", "0401");
    EXPECT_EQ(tirn::ChooseSuite(conn, &peer, kTestGroups), 0);
    EXPECT_EQ(Chosen(), "c02f");
    // The stored signature must belong to the suite finally taken and not be left over from the
    // failed attempt with c02b.
    EXPECT_EQ(conn->handshake.suites->sigAlgo, tirn::SignatureAlgorithm::kRsa);
}
