// The inbound TLS 1.0-1.2 dispatcher: the duplicate and order rules of each
// message type by side (as sequences over one connection's received bits
// and message states), and what the dispatcher does around the readers:
// bounds, the gate, exact consumption.
#include <gtest/gtest.h>

#include <vector>

#include "handshake/handshake.h"
#include "keys/suites.h"
#include "tirnssl/error.h"
#include "tls_pair.h"

namespace {

using tirntest::Side;
using tirntest::TlsPair;
namespace HT = tirn::HandshakeType;

// One message of a sequence: the states the handshake would have reached
// by then, the type, the order check's answer.
struct Step {
    // Written into the connection before the check, so a row can jump ahead without a real
    // handshake. ServerFlightOnAResumedSession goes straight from 0 to kDone after the
    // ServerHello.
    uint8_t serverState;
    // A raw type byte, not limited to known types: UnknownType passes 7 and 25.
    uint8_t type;
    int code;
};

struct Sequence {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    Side side;
    // Order matters: the steps share one connection, and an accepted message changes the answer
    // for a later one of its type.
    std::vector<Step> steps;
    // The order check is given no message body, so the row has to state this. ServerFullFlight and
    // CertificateVerifyForEmptyCertificate have the same steps and differ only here, which turns
    // the answer for CertificateVerify from kOk to kOrder.
    bool peerCertificate = false; // the peer's Certificate held a certificate
};

constexpr int kOk = 0;
// A known type at the wrong time or on the wrong side. A type the dispatcher does not know gets
// TIRNSSL_ERR_MESSAGE_ORDER instead.
constexpr int kOrder = TIRNSSL_ERR_OUT_OF_ORDER;
constexpr int kDuplicate = TIRNSSL_ERR_DUPLICATE_MESSAGE;
constexpr uint8_t kHello = tirn::ServerState::kServerHello;
constexpr uint8_t kCert = tirn::ServerState::kCertificate;
constexpr uint8_t kKex = tirn::ServerState::kKeyExchange;
// The end of the server's first flight, not of the handshake, which has its own state, kFinished.
constexpr uint8_t kDone = tirn::ServerState::kHelloDone;

// Nothing but the check itself runs between two steps, so a kDuplicate answer shows that the check
// notes the types it accepts. In SecondClientKeyExchange the state is kDone both times, yet the
// first call gives kOk and the second kDuplicate.
const Sequence kSequences[] = {
    {"ServerFullFlight", Side::Server,
     {{0, HT::kClientHello, kOk}, {kDone, HT::kCertificate, kOk}, {kDone, HT::kClientKeyExchange, kOk},
      {kDone, HT::kCertificateVerify, kOk}},
     true},
    {"SecondClientHello", Side::Server, {{0, HT::kClientHello, kOk}, {kDone, HT::kClientHello, kDuplicate}}},
    {"ServerHelloAtServer", Side::Server, {{0, HT::kServerHello, kOrder}}},
    {"ServerKeyExchangeAtServer", Side::Server, {{0, HT::kClientHello, kOk}, {kDone, HT::kServerKeyExchange, kOrder}}},
    // The certificate answers our request, which ServerHelloDone ends.
    {"ClientCertificateBeforeOurServerHelloDone", Side::Server,
     {{0, HT::kClientHello, kOk}, {kKex, HT::kCertificate, kOrder}}},
    // It signs the transcript up to the ClientKeyExchange.
    {"CertificateVerifyBeforeClientKeyExchange", Side::Server,
     {{0, HT::kClientHello, kOk}, {kDone, HT::kCertificate, kOk}, {kDone, HT::kCertificateVerify, kOrder}},
     true},
    {"CertificateVerifyForEmptyCertificate", Side::Server,
     {{0, HT::kClientHello, kOk}, {kDone, HT::kCertificate, kOk}, {kDone, HT::kClientKeyExchange, kOk},
      {kDone, HT::kCertificateVerify, kOrder}}},
    {"ClientKeyExchangeBeforeOurServerHelloDone", Side::Server,
     {{0, HT::kClientHello, kOk}, {kKex, HT::kClientKeyExchange, kOrder}}},
    {"SecondClientKeyExchange", Side::Server,
     {{0, HT::kClientHello, kOk}, {kDone, HT::kClientKeyExchange, kOk}, {kDone, HT::kClientKeyExchange, kDuplicate}}},
    {"FinishedBeforeChangeCipherSpec", Side::Server,
     {{0, HT::kClientHello, kOk}, {kDone, HT::kFinished, TIRNSSL_ERR_FINISHED_BEFORE_CCS}}},
    {"UnknownType", Side::Server, {{0, 7, TIRNSSL_ERR_MESSAGE_ORDER}, {0, 25, TIRNSSL_ERR_MESSAGE_ORDER}}},
    {"HelloRequestsAreNeverDuplicates", Side::Client,
     {{kDone, HT::kHelloRequest, kOk}, {kDone, HT::kHelloRequest, kOk}, {kDone, HT::kHelloRequest, kOk}}},
    {"ClientFullFlight", Side::Client,
     {{0, HT::kServerHello, kOk}, {kHello, HT::kCertificate, kOk}, {kCert, HT::kServerKeyExchange, kOk},
      {kKex, HT::kCertificateRequest, kOk}, {kKex, HT::kServerHelloDone, kOk}}},
    {"SecondServerHello", Side::Client, {{0, HT::kServerHello, kOk}, {kHello, HT::kServerHello, kDuplicate}}},
    {"CertificateAfterServerKeyExchange", Side::Client,
     {{0, HT::kServerHello, kOk}, {kHello, HT::kServerKeyExchange, kOk}, {kKex, HT::kCertificate, kOrder}}},
    {"ServerHelloDoneWithoutServerKeyExchange", Side::Client,
     {{0, HT::kServerHello, kOk}, {kHello, HT::kCertificate, kOk}, {kCert, HT::kServerHelloDone, kOrder}}},
    {"ServerFlightOnAResumedSession", Side::Client,
     {{0, HT::kServerHello, kOk}, {kDone, HT::kCertificate, kOrder}, {kDone, HT::kServerKeyExchange, kOrder}}},
    {"ClientMessagesAtClient", Side::Client,
     {{0, HT::kServerHello, kOk}, {kHello, HT::kClientKeyExchange, kOrder}, {kHello, HT::kCertificateVerify, kOrder},
      {kHello, HT::kClientHello, kOrder}}},
    {"CertificateStatusBeforeServerKeyExchange", Side::Client,
     {{0, HT::kServerHello, kOk}, {kHello, HT::kCertificate, kOk}, {kCert, tirn::kCertificateStatusType, kOk}}},
    {"CertificateStatusAfterServerKeyExchange", Side::Client,
     {{0, HT::kServerHello, kOk}, {kHello, HT::kCertificate, kOk}, {kCert, HT::kServerKeyExchange, kOk},
      {kKex, tirn::kCertificateStatusType, kOrder}}},
};

tirntest::ContextSetup NoCredentials()
{
    return [](Side, SslContext*) { return true; };
}

class Dispatch12Order : public ::testing::TestWithParam<Sequence> {};

// A server connection needs credentials to be made; the order rules do not
// read them, so a client connection set to the server side stands in.
SslConnection* Connection(TlsPair& pair, Side side)
{
    SslConnection* conn = pair.Client();
    tirn::SetOption(conn, tirn::Option::Side, side == Side::Client ? tirn::kSideClient : tirn::kSideServer);
    return conn;
}

TEST_P(Dispatch12Order, EachMessageGetsItsRule)
{
    const Sequence& s = GetParam();
    TlsPair pair(TirnSSL_Tls12ClientMethod(), TirnSSL_Tls12ClientMethod(), NoCredentials());
    ASSERT_NE(pair.Client(), nullptr);
    SslConnection* conn = Connection(pair, s.side);
    // No ServerHello is parsed here, so the suite's key exchange is set by hand.
    // ServerHelloDoneWithoutServerKeyExchange depends on it: with ECDHE the server has to send a
    // ServerKeyExchange before its ServerHelloDone.
    conn->cipherSpec.kea = tirn::kKeaEcdhe;
    conn->cipherSpec.sigAlgo = tirn::SignatureAlgorithm::kRsa;
    // Set before the first step, since checking the order of a Certificate does not read its
    // contents.
    if (s.peerCertificate)
        tirn::SetOption(conn, tirn::Option::PeerCertSeen);
    // A wrong answer does not end the loop, so one run can report several steps; the number
    // printed counts from 0.
    for (size_t i = 0; i < s.steps.size(); i++) {
        conn->serverState = s.steps[i].serverState;
        EXPECT_EQ(tirn::CheckMessageOrder(conn, s.steps[i].type), s.steps[i].code) << "message " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, Dispatch12Order, ::testing::ValuesIn(kSequences),
                         [](const ::testing::TestParamInfo<Sequence>& i) { return std::string(i.param.name); });

// Around the readers: a message that runs past its input, one the gate
// holds back, one read short of its end.
class Dispatch12 : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so the tests can use conn without
        // a null check.
        ASSERT_NE(pair.Client(), nullptr);
        conn = pair.Client();
    }
    // Frames body as one message and dispatches it. A total other than 0 replaces the input size
    // the dispatcher is told, while the buffer stays whole.
    int Dispatch(uint8_t type, std::vector<uint8_t> body, uint32_t total = 0)
    {
        // Only the low byte of the three-byte length is filled, so body can be at most 255 bytes.
        std::vector<uint8_t> input = {type, 0, 0, static_cast<uint8_t>(body.size())};
        input.insert(input.end(), body.begin(), body.end());
        // Reading starts behind the four-byte header, which the dispatcher gets as its type and
        // size arguments.
        uint32_t index = 4;
        return tirn::DispatchHandshakeMessage(conn, input.data(), &index, type, static_cast<uint32_t>(body.size()),
                                              total != 0 ? total : static_cast<uint32_t>(input.size()));
    }
    TlsPair pair{TirnSSL_Tls12ClientMethod(), TirnSSL_Tls12ClientMethod(), NoCredentials()};
    SslConnection* conn = nullptr;
};

TEST_F(Dispatch12, MessageLongerThanItsInput)
{
    // The message takes 4 + 40 = 44 bytes, but the dispatcher is told that only 30 are there.
    EXPECT_EQ(Dispatch(HT::kServerHello, std::vector<uint8_t>(40), 30), TIRNSSL_ERR_INCOMPLETE_DATA);
    // A message refused for its length must leave no received bit, or the complete one would later
    // count as a duplicate.
    EXPECT_EQ(conn->receivedMessages, 0u);
}

TEST_F(Dispatch12, ClientTakesOnlyServerHelloFirst)
{
    EXPECT_EQ(Dispatch(HT::kServerKeyExchange, {0}), TIRNSSL_ERR_OUT_OF_ORDER);
    // The order sequences compare return codes only; this also checks the alert that goes with the
    // refusal.
    EXPECT_EQ(conn->alertSent.description, tirn::AlertDescription::kUnexpectedMessage);
}

TEST_F(Dispatch12, AfterTheHandshakeOnlyHelloRequest)
{
    conn->handshakeState = tirn::kHandshakeDone;
    conn->serverState = tirn::ServerState::kFinished;
    // Without this bit the refusal could come from the missing ServerHello, which gives the same
    // code, and the test would not show the rule for a finished handshake.
    conn->receivedMessages = tirn::Received::kServerHelloOne;
    EXPECT_EQ(Dispatch(HT::kCertificateRequest, {0, 0, 0, 0, 0}), TIRNSSL_ERR_OUT_OF_ORDER);
}

TEST_F(Dispatch12, HelloRequestMustBeEmpty)
{
    conn->serverState = tirn::ServerState::kHelloDone;
    // The stray byte gives TIRNSSL_ERR_BUFFER here, not the TIRNSSL_ERR_DECODE_MESSAGE that
    // ServerHelloDone gets in ExtraByteAfterAMessage.
    EXPECT_EQ(Dispatch(HT::kHelloRequest, {1}), TIRNSSL_ERR_BUFFER);
}

// A reader that leaves bytes of its message unread: decode_error.
TEST_F(Dispatch12, ExtraByteAfterAMessage)
{
    conn->serverState = tirn::ServerState::kKeyExchange;
    conn->cipherSpec.kea = tirn::kKeaEcdhe;
    // A single message is dispatched, so the earlier flight is marked by hand; otherwise the order
    // rules would refuse the ServerHelloDone before its length mattered.
    conn->receivedMessages = tirn::Received::kServerHelloOne | tirn::Received::kCertificate |
                             tirn::Received::kServerKeyExchange;
    // ServerHelloDone has no body, so reading ends at index 4 while the message runs to 5.
    EXPECT_EQ(Dispatch(HT::kServerHelloDone, {0}), TIRNSSL_ERR_DECODE_MESSAGE);
    EXPECT_EQ(conn->alertSent.description, tirn::AlertDescription::kDecodeError);
}

} // namespace
