// Full TLS 1.1 and 1.2 handshakes between our client and our server over
// the in-memory pair, in every mode the machines have: each key exchange
// and signature, CBC with and without encrypt-then-MAC, client
// certificates, the extended master secret on and off, resumption, message
// grouping, and would-block or one-byte I/O at every step. Each case ends
// with 40000 bytes carried both ways, which only matching keys allow.
#include "handshake_pair.h"

#include <memory>

#include "handshake/handshake.h"
#include "keys/groups.h"
#include "tirnssl/info.h"
#include "tirnssl/session.h"

namespace hstest {
namespace {

using tirntest::PairFaults;

// One handshake configuration and what it must settle on. The kModes rows fill it by position, so
// a field added or moved anywhere but at the end shifts the meaning of the existing rows.
struct Mode {
    const char* name;
    const char* suites;
    uint16_t suite; // what must be chosen
    Key serverKey = Key::Rsa;
    // None leaves the client without a certificate. The rows that name a key here also set
    // verifyClient.
    Key clientKey = Key::None;
    bool verifyClient = false;
    // The minor version on the wire: 3 is TLS 1.2 and 2 is TLS 1.1.
    uint8_t minor = kTls12MinorForTests;
    bool ems = true;
    // Matters only to CBC suites. ExpectAgreement expects encrypt-then-MAC off for the AEAD suites
    // even while this is true.
    bool etm = true;
    int group = 0; // the client's only group, 0 for the defaults
    // Applied to the transport of both sides, once the pair has been built.
    PairFaults faults = {};
    bool group_messages = false;
    // Static, so it takes no place in the positional lists of kModes.
    static constexpr uint8_t kTls12MinorForTests = 3;
};

// Makes every second read and every second write report would-block, so both state machines must
// stop and pick up again in the middle of a flight.
PairFaults EveryOtherCallBlocks()
{
    PairFaults f;
    f.recvBlockEvery = 2;
    f.sendBlockEvery = 2;
    return f;
}

// Moves a single byte per call, which splits record headers as well as bodies across many reads
// and writes.
PairFaults OneByteAtATime()
{
    PairFaults f;
    f.maxRecv = 1;
    f.maxSend = 1;
    return f;
}

// Fields left off the end of a row keep their defaults: the first row is TLS 1.2 with an RSA
// server key and no client certificate. In EcdheRsaCbcSha384NoEtm the tail 3, true, false reads
// minor 3, extended master secret on, encrypt-then-MAC off.
const Mode kModes[] = {
    {"EcdheRsaAes128Gcm", "ECDHE-RSA-AES128-GCM-SHA256", 0xc02f},
    {"EcdheRsaAes256Gcm", "ECDHE-RSA-AES256-GCM-SHA384", 0xc030},
    {"EcdheRsaChaCha", "ECDHE-RSA-CHACHA20-POLY1305", 0xcca8},
    {"EcdheEcdsaAes256Gcm", "ECDHE-ECDSA-AES256-GCM-SHA384", 0xc02c, Key::Ec},
    {"EcdheEcdsaChaCha", "ECDHE-ECDSA-CHACHA20-POLY1305", 0xcca9, Key::Ec},
    {"EcdheRsaCbcSha256Etm", "ECDHE-RSA-AES128-SHA256", 0xc027},
    {"EcdheRsaCbcSha384NoEtm", "ECDHE-RSA-AES256-SHA384", 0xc028, Key::Rsa, Key::None, false, 3, true, false},
    {"EcdheEcdsaCbcSha", "ECDHE-ECDSA-AES128-SHA", 0xc009, Key::Ec},
    {"DheRsaAes128Gcm", "DHE-RSA-AES128-GCM-SHA256", 0x009e},
    {"DheRsaCbcSha256", "DHE-RSA-AES256-SHA256", 0x006b},
    {"DheRsaChaCha", "DHE-RSA-CHACHA20-POLY1305", 0xccaa},
    {"Tls11EcdheRsaCbc", "ECDHE-RSA-AES128-SHA", 0xc013, Key::Rsa, Key::None, false, 2},
    {"Tls11EcdheEcdsaCbc", "ECDHE-ECDSA-AES256-SHA", 0xc00a, Key::Ec, Key::None, false, 2},
    {"Tls11DheRsaCbcNoEtm", "DHE-RSA-AES128-SHA", 0x0033, Key::Rsa, Key::None, false, 2, true, false},
    {"RsaClientCertificate", "ECDHE-RSA-AES128-GCM-SHA256", 0xc02f, Key::Rsa, Key::Rsa, true},
    {"EcdsaClientCertificate", "ECDHE-RSA-AES128-GCM-SHA256", 0xc02f, Key::Rsa, Key::Ec, true},
    // The client signs with its own key's scheme, not the suite's.
    {"RsaClientKeyOnEcdsaSuite", "ECDHE-ECDSA-AES128-GCM-SHA256", 0xc02b, Key::Ec, Key::Rsa, true},
    {"EcdsaClientKeyOnRsaSuite", "DHE-RSA-AES128-GCM-SHA256", 0x009e, Key::Rsa, Key::Ec, true},
    {"Tls11ClientCertificate", "ECDHE-RSA-AES128-SHA", 0xc013, Key::Rsa, Key::Ec, true, 2},
    {"NoExtendedMasterSecret", "ECDHE-RSA-AES128-GCM-SHA256", 0xc02f, Key::Rsa, Key::None, false, 3, false},
    {"Secp224r1", "ECDHE-RSA-AES128-GCM-SHA256", 0xc02f, Key::Rsa, Key::None, false, 3, true, true, 21},
    {"Secp384r1", "ECDHE-RSA-AES128-GCM-SHA256", 0xc02f, Key::Rsa, Key::None, false, 3, true, true, 24},
    {"Secp521r1", "ECDHE-RSA-AES256-GCM-SHA384", 0xc030, Key::Rsa, Key::None, false, 3, true, true, 25},
    {"WouldBlockEcdhe", "ECDHE-RSA-AES128-GCM-SHA256", 0xc02f, Key::Rsa, Key::Rsa, true, 3, true, true, 0,
     EveryOtherCallBlocks()},
    {"WouldBlockDhe", "DHE-RSA-AES128-SHA256", 0x0067, Key::Rsa, Key::Ec, true, 3, true, true, 0,
     EveryOtherCallBlocks()},
    {"OneByteEcdhe", "ECDHE-ECDSA-AES128-SHA256", 0xc023, Key::Ec, Key::Rsa, true, 3, true, true, 0,
     OneByteAtATime()},
    {"OneByteDheTls11", "DHE-RSA-AES256-SHA", 0x0039, Key::Rsa, Key::None, false, 2, true, true, 0,
     OneByteAtATime()},
    {"GroupedMessages", "DHE-RSA-AES128-GCM-SHA256", 0x009e, Key::Rsa, Key::Rsa, true, 3, true, true, 0,
     EveryOtherCallBlocks(), true},
};

SslMethod* ClientMethod(uint8_t minor)
{
    return minor == 2 ? TirnSSL_Tls11ClientMethod() : TirnSSL_Tls12ClientMethod();
}

SslMethod* ServerMethod(uint8_t minor)
{
    return minor == 2 ? TirnSSL_Tls11ServerMethod() : TirnSSL_Tls12ServerMethod();
}

Config ConfigOf(const Mode& m)
{
    Config c;
    c.serverKey = m.serverKey;
    c.clientKey = m.clientKey;
    c.suites = m.suites;
    c.verifyClient = m.verifyClient;
    // The mode is captured by value because the callback is kept in the returned Config and runs
    // after this function is done.
    c.context = [m](Side side, SslContext* ctx) {
        // Only the client turns an extension off. The server keeps its defaults and must follow
        // what the client offers, which ExpectAgreement then checks on both sides.
        if (side == Side::Client && !m.ems)
            TirnSSL_CTX_DisableExtendedMasterSecret(ctx);
        if (side == Side::Client && !m.etm)
            TirnSSL_CTX_AllowEncryptThenMac(ctx, 0);
        if (side == Side::Client && m.group != 0)
            TirnSSL_CTX_UseSupportedGroup(ctx, m.group);
        // The server keeps its default ephemeral key size (32 bytes): a
        // client with only secp224r1 still gets it.
        if (m.group_messages)
            TirnSSL_CTX_SetGroupMessages(ctx);
    };
    return c;
}

// A pattern that repeats only every 256 bytes, as 31 is odd: it starts 7, 38, 69, and after 255 at
// i = 8 wraps to 30. Lost or swapped bytes show up, which a constant fill would hide.
std::vector<uint8_t> Payload(size_t n)
{
    std::vector<uint8_t> data(n);
    for (size_t i = 0; i < n; i++)
        data[i] = static_cast<uint8_t>(i * 31 + 7);
    return data;
}

// What both sides must agree on once the handshake is done.
void ExpectAgreement(TlsPair& pair, const Mode& m)
{
    SslConnection* c = pair.Client();
    SslConnection* s = pair.Server();
    EXPECT_EQ(TirnSSL_GetCurrentSuiteId(c), m.suite);
    EXPECT_EQ(TirnSSL_GetCurrentSuiteId(s), m.suite);
    EXPECT_EQ(c->version.minor, m.minor);
    EXPECT_EQ(s->version.minor, m.minor);
    EXPECT_EQ(tirn::HasOption(c, tirn::Option::ExtendedMasterSecret), m.ems);
    EXPECT_EQ(tirn::HasOption(s, tirn::Option::ExtendedMasterSecret), m.ems);
    // The suite's kind is read from the negotiated spec, not from the row, because only block
    // ciphers use encrypt-then-MAC.
    const bool cbc = c->cipherSpec.cipherType == tirn::kCipherTypeBlock;
    // The client's write and the server's read are the two ends of one direction, so they must
    // agree.
    EXPECT_EQ(tirn::HasOption(c, tirn::Option::EtmWrite), cbc && m.etm);
    EXPECT_EQ(tirn::HasOption(s, tirn::Option::EtmRead), cbc && m.etm);
    if (m.verifyClient) {
        EXPECT_TRUE(tirn::HasOption(s, tirn::Option::PeerCertVerifySeen));
    }
    EXPECT_TRUE(TirnSSL_IsHandshakeDone(c) == 1 && TirnSSL_IsHandshakeDone(s) == 1);
    if (m.group != 0) {
        // The connection records a curve by its oidSum and not by the group number, so the number
        // has to be looked up first. A failed ASSERT here leaves only this helper, and the calling
        // test goes on.
        const tirn::GroupInfo* g = tirn::FindGroupInfo(static_cast<uint16_t>(m.group));
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(c->eccCurveId, static_cast<int32_t>(g->oidSum));
        EXPECT_EQ(s->eccCurveId, static_cast<int32_t>(g->oidSum));
    }
}

class Handshake12 : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override
    {
        if (credtest::Dir().empty())
            TIRN_MISSING() << "openssl is needed to make the credentials";
        const Mode& m = GetParam();
        pair_ = std::make_unique<TlsPair>(ClientMethod(m.minor), ServerMethod(m.minor), Contexts(ConfigOf(m)));
        ASSERT_TRUE(pair_->Ok());
        // Faults go in before the first handshake call, so they are in force from the ClientHello
        // on.
        pair_->Faults(Side::Client) = m.faults;
        pair_->Faults(Side::Server) = m.faults;
    }
    std::unique_ptr<TlsPair> pair_;
};

TEST_P(Handshake12, CompletesAndCarriesData)
{
    const Mode& m = GetParam();
    TlsPair& pair = *pair_;
    const auto r = Handshake(pair, 200000);
    ASSERT_TRUE(r.Finished()) << "client " << pair.Client()->error << ", server " << pair.Server()->error;
    ExpectAgreement(pair, m);
    // More than two full records of 16384 bytes, so the record layer must split the data and
    // advance its sequence numbers in both directions.
    const auto data = Payload(40000);
    EXPECT_TRUE(Carry(pair, Side::Client, data, 400000));
    EXPECT_TRUE(Carry(pair, Side::Server, data, 400000));
}

// A session of the first connection resumes on the second one from the
// same contexts: an abbreviated handshake with the cached suite and master
// secret, on both sides.
TEST_P(Handshake12, ResumesTheSession)
{
    const Mode& m = GetParam();
    TlsPair& pair = *pair_;
    ASSERT_TRUE(Handshake(pair, 200000).Finished());
    // Taken from the client while its first connection still stands. It is given back after
    // Reconnect and before the new handshake, since the ClientHello has to offer it.
    SslSession* session = TirnSSL_GetSession(pair.Client());
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(pair.Reconnect());
    ASSERT_EQ(TirnSSL_SetSession(pair.Client(), session), 1);
    const auto r = Handshake(pair, 200000);
    ASSERT_TRUE(r.Finished()) << "client " << pair.Client()->error << ", server " << pair.Server()->error;
    EXPECT_EQ(TirnSSL_SessionReused(pair.Client()), 1);
    EXPECT_EQ(TirnSSL_SessionReused(pair.Server()), 1);
    // An abbreviated handshake has no certificates and no key exchange. The expected mode is
    // therefore rebuilt with verifyClient false and no group, while suite, version and both
    // extension settings must match the first connection.
    ExpectAgreement(pair, {m.name, m.suites, m.suite, m.serverKey, m.clientKey, false, m.minor, m.ems, m.etm});
    EXPECT_TRUE(Carry(pair, Side::Client, Payload(3000), 400000));
    EXPECT_TRUE(Carry(pair, Side::Server, Payload(3000), 400000));
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Modes, Handshake12, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<Mode>& i) { return std::string(i.param.name); });

} // namespace
} // namespace hstest
