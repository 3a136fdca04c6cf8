// TLS 1.3 handshakes between our client and our server over the in-memory
// pair: every suite with every key-share group, with and without client
// certificates, with the client's share accepted at once or a
// HelloRetryRequest first, each with a would-block on every other send and
// one-byte receives on both sides; then data both ways, a key update from
// each side with data after it, and close_notify.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "core/internal.h"
#include "record/record.h"
#include "tirncrypt/error.h"
#include "tirnssl/info.h"
#include "tls13_pair.h"

namespace {

using tls13test::Pair;
using tls13test::Config;
using tirntest::Side;

struct Suite {
    const char* name;
    uint8_t byte1;
};
constexpr Suite kSuites[] = {
    {"TLS13-AES128-GCM-SHA256", 0x01},
    {"TLS13-AES256-GCM-SHA384", 0x02},
    {"TLS13-CHACHA20-POLY1305-SHA256", 0x03},
};
constexpr int kGroups[] = {23, 24, 25, 256};
constexpr const char* kGroupNames[] = {"SECP256R1", "SECP384R1", "SECP521R1", "FFDHE_2048"};

using Row = std::tuple<int, int, bool, bool>; // suite index, group, client auth, retry

std::vector<uint8_t> Payload(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

void Hamper(tirntest::TlsPair& pair)
{
    for (Side s : {Side::Client, Side::Server}) {
        pair.Faults(s).sendBlockEvery = 2;
        pair.Faults(s).maxRecv = 1;
    }
}

// Where the first record header in a side's bytes that does not carry 3.3
// starts (TLS 1.3 puts 3.3 in every one, the hellos' too), or where the
// bytes stop holding whole records; the log's size when all are right.
size_t FirstBadRecordVersion(const std::vector<uint8_t>& log)
{
    size_t at = 0;
    while (at + 5 <= log.size() && log[at + 1] == 3 && log[at + 2] == 3)
        at += 5 + (size_t{log[at + 3]} << 8 | log[at + 4]);
    return at;
}

class Loopback : public ::testing::TestWithParam<Row> {};

TEST_P(Loopback, HandshakeDataKeyUpdateClose)
{
    CHAINS_OR_SKIP();
    const auto [suite, group, clientAuth, retry] = GetParam();
    Config s;
    s.suite = kSuites[suite].name;
    s.group = group;
    s.clientAuth = clientAuth;
    s.retry = retry;
    // the certificates of the row: RSA-2048, P-256 and P-384 in turn
    static const char* const kFamilies[] = {"rsa", "p256", "p384"};
    s.family = kFamilies[(suite + group) % 3];
    Pair pair(s);
    ASSERT_TRUE(pair.Ok());
    Hamper(*pair);

    const tirntest::DriveResult r = tls13test::Handshake(*pair);
    ASSERT_TRUE(r.Finished()) << "client " << pair.Client()->error << " server " << pair.Server()->error;
    for (SslConnection* conn : {pair.Client(), pair.Server()}) {
        EXPECT_TRUE(tirn::IsTls13Connection(conn));
        EXPECT_EQ(conn->suite[0], 0x13);
        EXPECT_EQ(conn->suite[1], kSuites[suite].byte1);
        EXPECT_EQ(TirnSSL_IsHandshakeDone(conn), 1);
        // both ends name the group they agreed on
        EXPECT_EQ(conn->group, group);
        const char* name = TirnSSL_GetCurveName(conn);
        EXPECT_STREQ(name != nullptr ? name : "none", kGroupNames[group == 256 ? 3 : group - 23]);
    }
    EXPECT_GT(pair->InjectedBlocks(Side::Client), 0);
    EXPECT_GT(pair->InjectedBlocks(Side::Server), 0);

    ASSERT_TRUE(tls13test::Transfer(*pair, Side::Client, Payload(3000, 1)));
    ASSERT_TRUE(tls13test::Transfer(*pair, Side::Server, Payload(3000, 2)));
    for (Side updater : {Side::Client, Side::Server}) {
        SslConnection* conn = pair->Conn(updater);
        const int ret = TirnSSL_UpdateKeys(conn);
        EXPECT_TRUE(ret == TIRNSSL_UPDATE_KEYS_DONE || ret == TIRNSSL_UPDATE_KEYS_PENDING) << ret;
        int pending = -1;
        EXPECT_EQ(TirnSSL_KeyUpdatePending(conn, &pending), 0);
        EXPECT_EQ(pending, 1);
        ASSERT_TRUE(tls13test::Transfer(*pair, updater, Payload(2000, 3)));
        // the peer's answer reaches us with its data
        ASSERT_TRUE(tls13test::Transfer(*pair, tirntest::Peer(updater), Payload(500, 4)));
        EXPECT_EQ(TirnSSL_KeyUpdatePending(conn, &pending), 0);
        EXPECT_EQ(pending, 0);
    }

    int closing = 0;
    for (int i = 0; i < 200 && closing != 1; i++)
        closing = TirnSSL_shutdown(pair.Client());
    int serverClosing = 0;
    for (int i = 0; i < 200 && serverClosing != 1; i++) {
        uint8_t b;
        TirnSSL_read(pair.Server(), &b, 1);
        serverClosing = TirnSSL_shutdown(pair.Server());
    }
    EXPECT_EQ(serverClosing, 1);
    for (Side from : {Side::Client, Side::Server})
        EXPECT_EQ(FirstBadRecordVersion(pair->Log(from)), pair->Log(from).size());
}

std::string RowName(const ::testing::TestParamInfo<Row>& p)
{
    const auto [suite, group, clientAuth, retry] = p.param;
    static const char* const kNames[] = {"aes128", "aes256", "chacha"};
    return std::string(kNames[suite]) + "_g" + std::to_string(group) + (clientAuth ? "_auth" : "_noauth") +
           (retry ? "_hrr" : "_direct");
}

INSTANTIATE_TEST_SUITE_P(Matrix, Loopback,
                         ::testing::Combine(::testing::Values(0, 1, 2), ::testing::ValuesIn(kGroups),
                                            ::testing::Bool(), ::testing::Bool()),
                         RowName);

} // namespace

namespace {

// Pre-shared keys are not built: the switch set between two accept calls,
// after the ClientHello cleared it, still leaves an (EC)DHE handshake.
TEST(PskWithoutDhe, NeverSkipsTheSharedSecret)
{
    CHAINS_OR_SKIP();
    Pair pair(Config{});
    ASSERT_TRUE(pair.Ok());
    EXPECT_EQ(TirnSSL_SetPskWithoutDhe(pair.Server()), 0);
    pair->Faults(Side::Server).sendBlockEvery = 1; // the ServerHello waits in the output
    EXPECT_EQ(TirnSSL_connect(pair.Client()), -1);
    EXPECT_EQ(TirnSSL_accept(pair.Server()), -1);
    EXPECT_EQ(pair.Server()->error, TIRNSSL_ERR_WANT_WRITE);
    EXPECT_FALSE(tirn::HasOption(pair.Server(), tirn::Option::Tls13NoDhe)) << "the ClientHello cleared it";
    EXPECT_EQ(TirnSSL_SetPskWithoutDhe(pair.Server()), 0);
    pair->Faults(Side::Server).sendBlockEvery = 0;
    ASSERT_TRUE(tls13test::Handshake(*pair).Finished())
        << "client " << pair.Client()->error << " server " << pair.Server()->error;
    ASSERT_TRUE(tls13test::Transfer(*pair, Side::Client, Payload(100, 9)));
}

TEST(Tls13Switches, Results)
{
    SslContext* server = TirnSSL_CTX_New(TirnSSL_Tls13ServerMethod());
    SslContext* client = TirnSSL_CTX_New(TirnSSL_Tls13ClientMethod());
    SslContext* old = TirnSSL_CTX_New(TirnSSL_Tls12ServerMethod());
    EXPECT_EQ(TirnSSL_CTX_SetTls13ServerFlag(server), 0);
    EXPECT_EQ(TirnSSL_CTX_SetTls13ServerFlag(client), TIRNSSL_ERR_SIDE);
    EXPECT_EQ(TirnSSL_CTX_SetTls13ServerFlag(old), TC_ERR_BAD_ARG);
    EXPECT_EQ(TirnSSL_CTX_SetTls13ServerFlag(nullptr), TC_ERR_BAD_ARG);
    EXPECT_EQ(TirnSSL_CTX_SetPskWithoutDhe(client), 0);
    EXPECT_EQ(TirnSSL_CTX_SetPskWithoutDhe(old), TC_ERR_BAD_ARG);
    SslConnection* conn = TirnSSL_NewConnection(client);
    EXPECT_EQ(TirnSSL_SetTls13ServerFlag(conn), TIRNSSL_ERR_SIDE);
    EXPECT_EQ(TirnSSL_SetPskWithoutDhe(conn), 0);
    EXPECT_EQ(TirnSSL_SetPskWithoutDhe(nullptr), TC_ERR_BAD_ARG);
    TirnSSL_FreeConnection(conn);
    for (SslContext* ctx : {server, client, old})
        TirnSSL_CTX_Free(ctx);
}

} // namespace
