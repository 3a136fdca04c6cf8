// What a TLS 1.0-1.2 server makes of a ClientHello, as our client and
// server show it on the wire: a legacy_version above every one we know, an
// FFDHE group list of ids we do not have, and the certificate types a
// CertificateRequest offers beside its signature pairs.
#include "flight.h"
#include "handshake_pair.h"

#include <algorithm>
#include <string>

#include "extensions/extension.h"
#include "handshake/handshake.h"
#include "keys/groups.h"
#include "tirnssl/info.h"

namespace hstest {
namespace {

namespace AD = tirn::AlertDescription;

bool HaveCredentials()
{
    return !credtest::Dir().empty();
}

#define NEED_CREDENTIALS()                                                                                   \
    if (!HaveCredentials())                                                                                  \
    TIRN_MISSING() << "openssl is needed to make the credentials"

std::string VersionText(uint8_t major, uint8_t minor)
{
    return std::to_string(major) + "." + std::to_string(minor);
}

// ---- legacy_version ----

// The client's hello rewritten to a version above TLS 1.2: the server
// answers with TLS 1.2 (its ServerHello and the rest of its flight) where
// it sent protocol_version before. The client's transcript still holds the
// hello as it wrote it, so the Finished exchange is not reached.
TEST(Server12Choices, HigherClientVersionsCountAsTls12)
{
    NEED_CREDENTIALS();
    struct Row {
        uint8_t major, minor;
        bool answered; // false: protocol_version
    };
    const Row rows[] = {{3, 4, true}, {4, 1, true}, {6, 3, true}, {254, 254, true}, {3, 255, true},
                        {2, 0, false}, {0, 3, false}};
    for (SslMethod* (*server)() : {TirnSSL_Tls12ServerMethod, TirnSSL_AnyVersionServerMethod}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(VersionText(r.major, r.minor) + (server == TirnSSL_Tls12ServerMethod ? " to a TLS 1.2 server"
                                                                                             : " to a negotiating server"));
            Config c;
            c.suites = "ECDHE-RSA-AES128-GCM-SHA256";
            TlsPair pair(TirnSSL_Tls12ClientMethod(), server(), Contexts(c));
            ASSERT_TRUE(pair.Ok());
            pair.SetHook([&r](Side from, size_t, Bytes& bytes) {
                if (from == Side::Client && IsPlainMessage(bytes, tirn::HandshakeType::kClientHello)) {
                    bytes[kHelloBody] = r.major;
                    bytes[kHelloBody + 1] = r.minor;
                }
            });
            EXPECT_FALSE(Handshake(pair).Finished());
            const std::vector<Bytes> sent = PlainMessages(pair.Log(Side::Server));
            if (!r.answered) {
                // a major version below 3 is not even read on by a negotiating server
                EXPECT_TRUE(sent.empty());
                EXPECT_EQ(pair.Server()->error, server == TirnSSL_Tls12ServerMethod ? TIRNSSL_ERR_VERSION
                                                                                    : TIRNSSL_ERR_SECURITY_PARAMETER);
                EXPECT_EQ(pair.Server()->alertSent.description, AD::kProtocolVersion);
                continue;
            }
            ASSERT_GE(sent.size(), 4u) << "server error " << pair.Server()->error;
            EXPECT_EQ(sent.front()[0], tirn::HandshakeType::kServerHello);
            EXPECT_EQ(VersionText(sent.front()[4], sent.front()[5]), "3.3");
            EXPECT_EQ(sent.back()[0], tirn::HandshakeType::kServerHelloDone);
            EXPECT_EQ(pair.Server()->version.minor, 3);
            // the version the client offered is kept as it came
            EXPECT_EQ(VersionText(pair.Server()->handshake.offeredVersion.major,
                                  pair.Server()->handshake.offeredVersion.minor),
                      VersionText(r.major, r.minor));
        }
    }
}

// ---- FFDHE ids ----

// The client lists exactly these groups: put on its context's list, which
// a connection writes in place of the default groups.
std::function<void(Side, SslContext*)> ClientGroups(std::vector<uint16_t> ids)
{
    return [ids](Side side, SslContext* ctx) {
        if (side != Side::Client)
            return;
        for (uint16_t id : ids)
            ASSERT_EQ(tirn::AddSupportedGroup(&ctx->extensions, id, nullptr), 0);
    };
}

// Once the client lists any FFDHE id (256..511), a DHE suite runs only on a
// named group both sides have, never on the server's own parameters (RFC
// 7919 section 4); ids of no group here change nothing else.
TEST(Server12Choices, FfdheIdsWeDoNotKnow)
{
    NEED_CREDENTIALS();
    constexpr uint16_t kDhe = 0x009e, kEcdhe = 0xc02f;
    struct Row {
        const char* what;
        std::vector<uint16_t> groups;
        uint16_t suite; // 0: refused
        uint16_t group; // the server's named group, 0: none
    };
    const Row rows[] = {
        {"no FFDHE id: our own parameters", {23}, kDhe, 0},
        {"only 511: no DHE, and no curve for ECDHE", {511}, 0, 0},
        {"only 256..511 ids without parameters here", {256 + 1, 300, 511}, 0, 0},
        {"511 beside a curve: ECDHE", {511, 23}, kEcdhe, 0},
        {"unknown ids before ffdhe2048", {300, 511, 256}, kDhe, 256},
        {"ffdhe2048 alone", {256}, kDhe, 256},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Config c;
        c.suites = "DHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256";
        c.context = ClientGroups(r.groups);
        TlsPair pair(Contexts(c));
        ASSERT_TRUE(pair.Ok());
        const tirntest::DriveResult result = Handshake(pair);
        SslConnection* server = pair.Server();
        if (r.suite == 0) {
            EXPECT_FALSE(result.Finished());
            EXPECT_EQ(server->error, TIRNSSL_ERR_MATCH_SUITE);
            EXPECT_EQ(server->alertSent.description, AD::kHandshakeFailure);
            EXPECT_TRUE(PlainMessages(pair.Log(Side::Server)).empty());
            continue;
        }
        ASSERT_TRUE(result.Finished()) << "client " << pair.Client()->error << ", server " << server->error;
        EXPECT_EQ((server->suite[0] << 8) | server->suite[1], r.suite);
        EXPECT_EQ(server->group, r.group);
        EXPECT_TRUE(Carry(pair, Side::Client, Bytes(4000, 0x42)));
    }
}

// ---- CertificateRequest ----

struct Request {
    Bytes types;
    Bytes pairs;
};

Request CertificateRequestOf(const Bytes& log)
{
    for (const Bytes& m : PlainMessages(log)) {
        if (m[0] != tirn::HandshakeType::kCertificateRequest)
            continue;
        Request r;
        size_t at = kMessageHeader;
        r.types.assign(m.begin() + static_cast<std::ptrdiff_t>(at + 1),
                       m.begin() + static_cast<std::ptrdiff_t>(at + 1 + m[at]));
        at += 1 + m[at];
        if (m.size() >= at + 4 && m.size() != at + 2) {
            const size_t n = Get16(m, at);
            r.pairs.assign(m.begin() + static_cast<std::ptrdiff_t>(at + 2),
                           m.begin() + static_cast<std::ptrdiff_t>(at + 2 + n));
        }
        return r;
    }
    ADD_FAILURE() << "no CertificateRequest sent";
    return {};
}

// A TLS 1.2 request offers the certificate type of every signature pair it
// lists (RFC 5246 section 7.4.4): an RSA suite's request still lists ECDSA
// pairs, and must then offer ecdsa_sign beside rsa_sign, or a strict client
// with an ECDSA certificate sends none. Below TLS 1.2, without pairs, the
// one type follows the suite.
TEST(Server12Choices, CertificateTypesOfEveryListedPair)
{
    NEED_CREDENTIALS();
    constexpr uint8_t kRsaSign = 1, kEcdsaSign = 64;
    struct Row {
        const char* what;
        const char* suite;
        Key serverKey;
        Key clientKey;
        uint8_t minor;
        Bytes types;
    };
    const Row rows[] = {
        {"TLS 1.2 RSA suite, ECDSA client", "ECDHE-RSA-AES128-GCM-SHA256", Key::Rsa, Key::Ec, 3,
         {kEcdsaSign, kRsaSign}},
        {"TLS 1.2 RSA suite, RSA client", "ECDHE-RSA-AES128-GCM-SHA256", Key::Rsa, Key::Rsa, 3,
         {kEcdsaSign, kRsaSign}},
        {"TLS 1.2 ECDSA suite, RSA client", "ECDHE-ECDSA-AES128-GCM-SHA256", Key::Ec, Key::Rsa, 3,
         {kEcdsaSign, kRsaSign}},
        {"TLS 1.1 RSA suite", "ECDHE-RSA-AES128-SHA", Key::Rsa, Key::Rsa, 2, {kRsaSign}},
        {"TLS 1.1 ECDSA suite", "ECDHE-ECDSA-AES128-SHA", Key::Ec, Key::Ec, 2, {kEcdsaSign}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Config c;
        c.suites = r.suite;
        c.serverKey = r.serverKey;
        c.clientKey = r.clientKey;
        c.verifyClient = true;
        TlsPair pair(r.minor == 3 ? TirnSSL_Tls12ClientMethod() : TirnSSL_Tls11ClientMethod(),
                     r.minor == 3 ? TirnSSL_Tls12ServerMethod() : TirnSSL_Tls11ServerMethod(), Contexts(c));
        ASSERT_TRUE(pair.Ok());
        ASSERT_TRUE(Handshake(pair).Finished()) << "client " << pair.Client()->error << ", server "
                                                << pair.Server()->error;
        const Request req = CertificateRequestOf(pair.Log(Side::Server));
        EXPECT_EQ(req.types, r.types);
        EXPECT_EQ(req.pairs.empty(), r.minor < 3);
        for (size_t i = 0; i + 1 < req.pairs.size(); i += 2) {
            const bool ecdsa = req.pairs[i] != 8 && req.pairs[i + 1] == tirn::SignatureAlgorithm::kEcdsa;
            const uint8_t type = ecdsa ? kEcdsaSign : kRsaSign;
            EXPECT_NE(std::find(req.types.begin(), req.types.end(), type), req.types.end())
                << "pair " << int(req.pairs[i]) << "," << int(req.pairs[i + 1]) << " without its type";
        }
    }
}

} // namespace
} // namespace hstest
