// What the client checks in the server's hello and key exchange, case by
// case on one connection: the version against ours and our downgrade
// floor, the downgrade sentinel of RFC 8446 section 4.1.3, the DH sizes and
// the named curve of a ServerKeyExchange; and versions negotiated down
// between our own client and server.
#include "flight.h"
#include "handshake_pair.h"

#include <cstring>

#include "handshake/handshake.h"
#include "keys/suites.h"
#include "tirnssl/info.h"

namespace hstest {
namespace {

// A setup that loads nothing and reports success. It is enough for tests that call the client's
// checking functions directly and never run a handshake.
tirntest::ContextSetup NoCredentials()
{
    return [](Side, SslContext*) { return true; };
}

// Versions are given by their minor byte, with 1, 2 and 3 for TLS 1.0, 1.1 and 1.2. The last field
// is the minor the connection must hold after the call.
struct VersionRow {
    uint8_t ours;
    bool downgrade;
    uint8_t floor;
    uint8_t major, theirs;
    int code;
    uint8_t settled;
};

TEST(Handshake12Checks, ServerVersionAgainstOursAndTheFloor)
{
    // With the Downgrade option and a floor of 2, a 3.2 answer to our 3.3 is taken and settles on
    // 2, while 3.1 is refused. Without the option a lower version is refused even above the floor,
    // and a version higher than ours is refused with it too.
    const VersionRow rows[] = {
        {3, false, 1, 3, 3, 0, 3},  {3, false, 1, 3, 2, TIRNSSL_ERR_VERSION, 3},
        {3, false, 1, 3, 4, TIRNSSL_ERR_VERSION, 3}, {3, false, 1, 2, 3, TIRNSSL_ERR_VERSION, 3},
        {3, true, 2, 3, 2, 0, 2},   {3, true, 1, 3, 1, 0, 1},
        {3, true, 2, 3, 1, TIRNSSL_ERR_VERSION, 3},  {2, true, 1, 3, 3, TIRNSSL_ERR_VERSION, 2},
    };
    for (const VersionRow& r : rows) {
        // Only the client end is examined. The second method just fills the other half of the
        // pair, which is never driven.
        TlsPair pair(TirnSSL_Tls12ClientMethod(), TirnSSL_Tls12ClientMethod(), NoCredentials());
        SslConnection* conn = pair.Client();
        ASSERT_NE(conn, nullptr);
        conn->version.minor = r.ours;
        tirn::SetOption(conn, tirn::Option::Downgrade, r.downgrade ? 1 : 0);
        conn->minDowngrade = r.floor;
        EXPECT_EQ(tirn::AcceptServerVersion(conn, {r.major, r.theirs}), r.code)
            << "ours 3." << int(r.ours) << " theirs " << int(r.major) << "." << int(r.theirs);
        // A refusal must leave our version as it was, so the rows with an error settle on the
        // value of ours.
        EXPECT_EQ(conn->version.minor, r.settled);
    }
}

// One combination of what the client could do, what it offered and which marker the server's
// random carries. The answer depends on the offer: a TLS 1.3 method that offered only 1.2 takes
// the marker it would refuse after offering 1.3.
struct SentinelRow {
    const char* name;
    bool tls13Method;
    uint8_t methodMinor; // when not TLS 1.3
    bool offeredTls13;
    uint8_t last; // byte 31 of the server random after "DOWNGRD"
    bool refused;
};

TEST(Handshake12Checks, DowngradeSentinel)
{
    const SentinelRow rows[] = {
        {"Tls13OfferGetsTls12", true, 0, true, 1, true},
        {"Tls13OfferGetsOlder", true, 0, true, 0, true},
        {"Tls13OfferOtherByte", true, 0, true, 2, false},
        // A TLS 1.3-capable client that offered only TLS 1.2 hears the
        // truth from a TLS 1.3 server that answered 1.2.
        {"Tls12OfferFromTls13Method", true, 0, false, 1, false},
        {"Tls12ClientGetsOlder", false, 3, false, 0, true},
        {"Tls12ClientGetsTls12Note", false, 3, false, 1, false},
        {"Tls11Client", false, 2, false, 0, false},
    };
    for (const SentinelRow& r : rows) {
        SslMethod* method = r.tls13Method ? TirnSSL_Tls13ClientMethod()
                                          : (r.methodMinor == 2 ? TirnSSL_Tls11ClientMethod()
                                                                : TirnSSL_Tls12ClientMethod());
        TlsPair pair(method, TirnSSL_Tls12ClientMethod(), NoCredentials());
        SslConnection* conn = pair.Client();
        ASSERT_NE(conn, nullptr);
        // The state after a ServerHello that chose TLS 1.2 or 1.1. A TLS 1.3 method is set to 3.3,
        // as if it had been negotiated down.
        conn->version = {3, static_cast<uint8_t>(r.tls13Method ? 3 : r.methodMinor)};
        conn->handshake.offeredTls13 = r.offeredTls13 ? 1 : 0;
        // 0xc013 is ECDHE-RSA with AES-128-CBC and SHA-1, which exists in both TLS 1.1 and 1.2, so
        // one suite serves all the rows.
        conn->suite[0] = 0xc0;
        conn->suite[1] = 0x13;
        uint8_t* random = conn->secrets->serverRandom;
        // The marker takes the last eight of the 32 random bytes: seven letters at offsets 24 to
        // 30, without the string's final zero, and the version byte at 31, where 1 stands for TLS
        // 1.2 and 0 for anything older.
        memcpy(random + 24, "DOWNGRD", 7);
        random[31] = r.last;
        const int ret = tirn::FinishServerHello(conn);
        if (r.refused) {
            EXPECT_EQ(ret, TIRNSSL_ERR_VERSION) << r.name;
            EXPECT_EQ(conn->alertSent.description, tirn::AlertDescription::kIllegalParameter) << r.name;
        } else {
            EXPECT_EQ(ret, 0) << r.name;
        }
    }
}

// A client connection that has taken a ServerHello for a signed suite.
class ServerKeyExchangeChecks : public ::testing::Test {
protected:
    // Sets by hand the two things the key exchange reader needs from earlier messages: the
    // server's Certificate as the last message read, and a suite whose parameters are signed.
    void SetUp() override
    {
        conn = pair.Client();
        ASSERT_NE(conn, nullptr);
        conn->serverState = tirn::ServerState::kCertificate;
        conn->cipherSpec.sigAlgo = tirn::SignatureAlgorithm::kRsa;
    }
    // Feeds the given parameters followed by a well-formed but meaningless signature. Parameters
    // that pass are followed by the search for the peer's key, which this client lacks, so
    // TIRNSSL_ERR_NO_PEER_KEY is how these tests see that the parameters were taken.
    int Read(uint8_t kea, const Bytes& params)
    {
        conn->cipherSpec.kea = kea;
        Bytes body = params;
        // Scheme 0x0401, which is RSA PKCS #1 with SHA-256, then a length of 2 and two signature
        // bytes.
        const Bytes signature = {4, 1, 0, 2, 1, 2};
        body.insert(body.end(), signature.begin(), signature.end());
        uint32_t index = 0;
        return tirn::ReadServerKeyExchange(conn, body.data(), &index, static_cast<uint32_t>(body.size()));
    }
    TlsPair pair{TirnSSL_Tls12ClientMethod(), TirnSSL_Tls12ClientMethod(), NoCredentials()};
    SslConnection* conn = nullptr;
};

// Builds p, g and Ys, each behind a two-byte big-endian length: 513 becomes 2, 1. The 0xc3 filler
// gives no leading zeros, so the length on the wire is also the size of the number.
Bytes DhParams(size_t pSize, size_t gSize = 1, size_t ysSize = 1)
{
    Bytes b;
    for (const size_t n : {pSize, gSize, ysSize}) {
        b.push_back(static_cast<uint8_t>(n >> 8));
        b.push_back(static_cast<uint8_t>(n));
        b.insert(b.end(), n, 0xc3);
    }
    return b;
}

TEST_F(ServerKeyExchangeChecks, DhSizes)
{
    struct Row {
        size_t p, g, ys;
        bool tooSmallOrLarge;
    };
    // Defaults: p of 128 to 512 bytes, g and Ys at most 512.
    const Row rows[] = {{128, 1, 1, false}, {127, 1, 1, true}, {512, 1, 1, false}, {513, 1, 1, true},
                        {256, 513, 1, true}, {256, 1, 513, true}};
    for (const Row& r : rows) {
        // The rows share one connection, so the last alert is cleared. Otherwise the alert of an
        // earlier row could satisfy the check of a later one.
        conn->alertSent = {-1, -1};
        const int ret = Read(tirn::kKeaDhe, DhParams(r.p, r.g, r.ys));
        if (r.tooSmallOrLarge) {
            EXPECT_EQ(ret, TIRNSSL_ERR_DH_KEY_SIZE) << r.p << "/" << r.g << "/" << r.ys;
            EXPECT_EQ(conn->alertSent.description, tirn::AlertDescription::kHandshakeFailure);
        } else {
            // Sizes taken; the signature has no certificate key to check.
            EXPECT_EQ(ret, TIRNSSL_ERR_NO_PEER_KEY) << r.p;
            // The size kept from the message shows that p was stored before the signature step
            // stopped the read.
            EXPECT_EQ(conn->handshake.dhPSz, r.p);
        }
    }
}

// The base point of secp256r1 in X9.63 form.
const Bytes kP256Generator = {
    0x04, 0x6b, 0x17, 0xd1, 0xf2, 0xe1, 0x2c, 0x42, 0x47, 0xf8, 0xbc, 0xe6, 0xe5, 0x63, 0xa4, 0x40, 0xf2, 0x77,
    0x03, 0x7d, 0x81, 0x2d, 0xeb, 0x33, 0xa0, 0xf4, 0xa1, 0x39, 0x45, 0xd8, 0x98, 0xc2, 0x96, 0x4f, 0xe3, 0x42,
    0xe2, 0xfe, 0x1a, 0x7f, 0x9b, 0x8e, 0xe7, 0xeb, 0x4a, 0x7c, 0x0f, 0x9e, 0x16, 0x2b, 0xce, 0x33, 0x57, 0x6b,
    0x31, 0x5e, 0xce, 0xcb, 0xb6, 0x40, 0x68, 0x37, 0xbf, 0x51, 0xf5};

// Curve type 3 means a named curve. The group number and a one-byte point length follow, so group
// 23 with the 65-byte generator starts 3, 0, 23, 65.
Bytes EcdhParams(uint16_t group, const Bytes& point)
{
    Bytes b = {3, static_cast<uint8_t>(group >> 8), static_cast<uint8_t>(group), static_cast<uint8_t>(point.size())};
    b.insert(b.end(), point.begin(), point.end());
    return b;
}

// The same P-256 point is sent under different group numbers. 0x0117 has the low byte 0x17, which
// is 23, and so it is read as secp256r1.
TEST_F(ServerKeyExchangeChecks, NamedCurveByItsLowByte)
{
    struct Row {
        uint16_t group;
        int code;
    };
    const Row rows[] = {
        {23, TIRNSSL_ERR_NO_PEER_KEY},     // secp256r1: taken, the signature finds no key
        {0x0117, TIRNSSL_ERR_NO_PEER_KEY}, // the high byte is not looked at
        {22, TIRNSSL_ERR_ECC_CURVE},       // secp256k1 is not built
        {29, TIRNSSL_ERR_ECC_CURVE},
        {24, TIRNSSL_ERR_ECC_PEER_KEY},    // a P-256 point is no P-384 point
    };
    for (const Row& r : rows)
        EXPECT_EQ(Read(tirn::kKeaEcdhe, EcdhParams(r.group, kP256Generator)), r.code) << "group " << r.group;
}

// A point off the curve gets no shared secret out of our key.
TEST_F(ServerKeyExchangeChecks, PointOffTheCurve)
{
    Bytes offCurve = kP256Generator;
    // An uncompressed point is the byte 4 and two 32-byte coordinates, so index 64 is the last
    // byte of Y. It changes from 0xf5 to 0xf4 while the length and form stay right.
    offCurve[64] ^= 1;
    // Reading gets as far with this point as with the good one: the result is again the missing
    // signature key, and the point is kept as the peer's key.
    EXPECT_EQ(Read(tirn::kKeaEcdhe, EcdhParams(23, offCurve)), TIRNSSL_ERR_NO_PEER_KEY);
    ASSERT_EQ(conn->handshake.peerEccKeyPresent, 1);
    // The bad point surfaces here, when the client needs a shared secret from it. The call fails
    // and clientState stays 0, so the client does not go on as if its key exchange had been sent.
    EXPECT_LT(tirn::WriteClientKeyExchange(conn), 0);
    EXPECT_EQ(conn->clientState, 0);
}

// ---- versions negotiated down between our own client and server ----

bool NeedCredentials()
{
    // True when the credentials directory is there. The callers report what is missing when this
    // is false.
    return !credtest::Dir().empty();
}

// The server speaks up to TLS 1.2 and is allowed to go lower. It must follow an older client down
// to its floor and refuse one below it with protocol_version.
TEST(Handshake12Downgrade, ServerMovesDownToTheClientsVersion)
{
    if (!NeedCredentials())
        TIRN_MISSING() << "openssl is needed to make the credentials";
    struct Row {
        uint8_t client;
        uint8_t floor;
        bool taken;
    };
    // The last row is the refusal: a TLS 1.0 client, minor 1, against a floor of TLS 1.1, minor 2.
    const Row rows[] = {{1, 1, true}, {2, 1, true}, {1, 2, false}};
    for (const Row& r : rows) {
        Config c;
        // Both are CBC suites with SHA-1, which the versions before TLS 1.2 can use. AEAD suites
        // would leave such a client with nothing to offer.
        c.suites = "ECDHE-RSA-AES128-SHA:DHE-RSA-AES256-SHA";
        TlsPair pair(TirnSSL_Tls11ClientMethod(), TirnSSL_Tls12ServerMethod(), Contexts(c));
        ASSERT_TRUE(pair.Ok());
        // TLS 1.0 is below what the version setters take: only a
        // negotiating method reaches it, with the default floor.
        pair.Client()->version.minor = r.client;
        // The list of usable suites depends on the version, so it has to be rebuilt after the
        // minor is changed and before the ClientHello is written.
        tirn::RebuildSuites(pair.Client());
        tirn::SetOption(pair.Server(), tirn::Option::Downgrade);
        pair.Server()->minDowngrade = r.floor;
        const auto result = Handshake(pair);
        if (!r.taken) {
            EXPECT_FALSE(result.Finished());
            EXPECT_EQ(pair.Server()->error, TIRNSSL_ERR_VERSION);
            EXPECT_EQ(pair.Server()->alertSent.description, tirn::AlertDescription::kProtocolVersion);
            continue;
        }
        ASSERT_TRUE(result.Finished()) << "client " << pair.Client()->error << ", server " << pair.Server()->error;
        EXPECT_EQ(pair.Server()->version.minor, r.client);
        // The Tls11 option must follow the version settled on: set for minor 2, clear for minor 1.
        EXPECT_EQ(tirn::HasOption(pair.Server(), tirn::Option::Tls11), r.client >= 2);
        EXPECT_TRUE(Carry(pair, Side::Client, Bytes(20000, 0x42)));
        EXPECT_TRUE(Carry(pair, Side::Server, Bytes(20000, 0x24)));
    }
}

TEST(Handshake12Downgrade, ClientMovesDownToTheServersVersion)
{
    if (!NeedCredentials())
        TIRN_MISSING() << "openssl is needed to make the credentials";
    // The server is fixed at TLS 1.1. A floor of 2 lets the client follow it there, and a floor of
    // 3 makes the client itself refuse the ServerHello.
    for (const uint8_t floor : {uint8_t{2}, uint8_t{3}}) {
        Config c;
        c.suites = "ECDHE-RSA-AES128-SHA";
        TlsPair pair(TirnSSL_Tls12ClientMethod(), TirnSSL_Tls11ServerMethod(), Contexts(c));
        ASSERT_TRUE(pair.Ok());
        tirn::SetOption(pair.Client(), tirn::Option::Downgrade);
        // Called after the Downgrade option is set and before the handshake, since the floor is
        // compared when the server's version arrives.
        ASSERT_EQ(TirnSSL_SetMinVersion(pair.Client(), floor), 1);
        const auto result = Handshake(pair);
        if (floor == 3) {
            EXPECT_FALSE(result.Finished());
            EXPECT_EQ(pair.Client()->error, TIRNSSL_ERR_VERSION);
            continue;
        }
        ASSERT_TRUE(result.Finished()) << "client " << pair.Client()->error << ", server " << pair.Server()->error;
        EXPECT_EQ(pair.Client()->version.minor, 2);
        EXPECT_TRUE(tirn::HasOption(pair.Client(), tirn::Option::Tls11));
        EXPECT_TRUE(Carry(pair, Side::Client, Bytes(5000, 0x42)));
    }
}

// Stopping after the server's first flight, then going on from there.
TEST(Handshake12Downgrade, ConnectToServerHelloThenOn)
{
    if (!NeedCredentials())
        TIRN_MISSING() << "openssl is needed to make the credentials";
    Config c;
    TlsPair pair(Contexts(c));
    ASSERT_TRUE(pair.Ok());
    const auto first = tirntest::Drive(
        [&] {
            const int ret = TirnSSL_ConnectToServerHello(pair.Client());
            // Any result but 1 counts as not finished yet. A real error is therefore not told
            // apart here, but shows as clientDone staying false when the bound of 50 is reached.
            return ret == 1 ? StepResult::Done : StepResult::Again;
        },
        [&] { return HandshakeStep(pair.Server(), Side::Server); }, 50);
    ASSERT_TRUE(first.clientDone);
    // The client has read on through the server's ServerHelloDone and has sent nothing beyond its
    // own hello. The full handshake then continues on the same pair from this point.
    EXPECT_EQ(pair.Client()->serverState, tirn::ServerState::kHelloDone);
    EXPECT_EQ(pair.Client()->clientState, tirn::ClientState::kHello);
    EXPECT_TRUE(Handshake(pair).Finished());
}

} // namespace
} // namespace hstest
