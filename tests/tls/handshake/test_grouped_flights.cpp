// Grouped handshake messages (TirnSSL_CTX_SetGroupMessages) still leave as
// one flight before their side waits for the answer: a side that blocks in
// its read would otherwise wait for ever with its flight unsent. Each
// side's first call must leave its flight in the peer's inbox.
#include "handshake_pair.h"

#include <memory>
#include <vector>

#include "tirnssl/session.h"

namespace hstest {
namespace {

class GroupedFlights : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (credtest::Dir().empty())
            TIRN_MISSING() << "openssl is needed to make the credentials";
        Config c;
        c.clientKey = Key::Rsa;
        c.verifyClient = true;
        const bool resume = GetParam();
        c.context = [](Side, SslContext* ctx) { TirnSSL_CTX_SetGroupMessages(ctx); };
        pair_ = std::make_unique<TlsPair>(TirnSSL_Tls12ClientMethod(), TirnSSL_Tls12ServerMethod(), Contexts(c));
        ASSERT_TRUE(pair_->Ok());
        if (resume) {
            ASSERT_TRUE(Handshake(*pair_).Finished());
            SslSession* session = TirnSSL_GetSession(pair_->Client());
            ASSERT_NE(session, nullptr);
            ASSERT_TRUE(pair_->Reconnect());
            ASSERT_EQ(TirnSSL_SetSession(pair_->Client(), session), 1);
        }
    }
    std::unique_ptr<TlsPair> pair_;
};

TEST_P(GroupedFlights, EachFlightLeavesBeforeItsSideWaits)
{
    TlsPair& p = *pair_;
    // Client: ClientHello.
    EXPECT_EQ(TirnSSL_connect(p.Client()), -1);
    EXPECT_EQ(p.Client()->error, TIRNSSL_ERR_WANT_READ);
    EXPECT_GT(p.Pending(Side::Server), 0u) << "the ClientHello is still in the client's output";
    // Server: its whole first flight.
    EXPECT_EQ(TirnSSL_accept(p.Server()), -1);
    EXPECT_EQ(p.Server()->error, TIRNSSL_ERR_WANT_READ);
    EXPECT_GT(p.Pending(Side::Client), 0u) << "the server's flight is still in its output";
    // Client: its second flight (or its Finished when resuming), with no
    // further call needed to push it out.
    const int ret = TirnSSL_connect(p.Client());
    if (ret != 1) {
        EXPECT_EQ(p.Client()->error, TIRNSSL_ERR_WANT_READ);
    }
    EXPECT_GT(p.Pending(Side::Server), 0u) << "the client's flight is still in its output";
    EXPECT_TRUE(Handshake(p).Finished());
    EXPECT_EQ(TirnSSL_SessionReused(p.Client()), GetParam() ? 1 : 0);
    EXPECT_TRUE(Carry(p, Side::Client, std::vector<uint8_t>(3000, 0x5a)));
}

INSTANTIATE_TEST_SUITE_P(FullAndResumed, GroupedFlights, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Resumed" : "Full"; });

} // namespace
} // namespace hstest
