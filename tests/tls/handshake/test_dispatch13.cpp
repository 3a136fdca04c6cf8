// The TLS 1.3 dispatcher's order and duplicate rules, one row per rule and
// side, and the dispatcher behind the record layer's reassembler: a
// Finished read in place and one gathered from three records, both taken;
// the size limit; a ticket after the handshake skipped, and a message after
// it gathered from records like any other.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/internal.h"
#include "handshake/tls13.h"
#include "keys/key_schedule13.h"
#include "record/record.h"
#include "tirncrypt/error.h"
#include "tls/keys/tls13_conn.h"

namespace {

using tirntest::Bytes;
using tirntest::Tls13Conn;
namespace R = tirn::Received;
namespace S = tirn::ServerState;
namespace C = tirn::ClientState;
namespace H = tirn::HandshakeType;

// One state the order check can be asked about, and the answer it must give. EveryRule copies
// these fields into a fresh connection, so a row describes the connection as it stands just before
// the message of the given type arrives.
struct OrderRow {
    const char* name;
    bool client;
    uint8_t serverState;
    uint8_t clientState;
    // Messages already read. Flags such as R::kCertificate are ORed in, while the hello values are
    // units of a count, which is how the third ClientHello row can say 2 * kClientHello.
    uint32_t received;
    // Sets handshakeState to kHandshakeDone. The NewSessionTicket and KeyUpdate rows that expect 0
    // have it set.
    bool complete;
    bool requested;  // a server's CertificateRequest went out
    // Kept apart from the R::kCertificate flag because a client may answer a request with an empty
    // Certificate. The flag is then set but this is false, and the client's Finished is taken
    // without a CertificateVerify, which is itself refused.
    bool peerCert;   // the peer's Certificate held a certificate
    uint8_t type;
    // What CheckTls13MessageOrder must return: 0 when the message may be processed, otherwise one
    // of the three errors below.
    int code;
};

// One ClientHello in the received word. A server that sent a HelloRetryRequest takes a second one
// on top of this, but with two counted a further ClientHello is a duplicate.
constexpr uint32_t kClientHello = R::kClientHelloOne;
constexpr uint32_t kServerHello = R::kServerHelloOne;
// The type is known to TLS 1.3 but does not fit the side or the present state, such as a Finished
// before any ClientHello.
constexpr int kOrder = TIRNSSL_ERR_OUT_OF_ORDER;
// The message was already read and may come only once. NewSessionTicket is an exception: its
// second arrival still gives 0.
constexpr int kDuplicate = TIRNSSL_ERR_DUPLICATE_MESSAGE;
// For types the TLS 1.3 order check has no place for, here ServerKeyExchange and EndOfEarlyData
// sent to a client.
constexpr int kNever = TIRNSSL_ERR_MESSAGE_ORDER;

// clang-format off
const OrderRow kOrderRows[] = {
    // a server
    {"first ClientHello", false, 0, 0, 0, false, false, false, H::kClientHello, 0},
    {"ClientHello answering our retry", false, S::kHelloRetryRequest, C::kSecondHelloAwaited, kClientHello, false, false, false, H::kClientHello, 0},
    {"second ClientHello unasked", false, S::kServerHello, C::kHello, kClientHello, false, false, false, H::kClientHello, kOrder},
    {"third ClientHello", false, S::kHelloRetryRequest, C::kSecondHelloAwaited, 2 * kClientHello, false, false, false, H::kClientHello, kDuplicate},
    {"nothing before the ClientHello", false, 0, 0, 0, false, false, false, H::kFinished, kOrder},
    {"ServerHello to a server", false, S::kServerHello, C::kHello, kClientHello, false, false, false, H::kServerHello, kOrder},
    {"client Certificate we asked for", false, S::kFinished, C::kHello, kClientHello, false, true, false, H::kCertificate, 0},
    {"client Certificate unasked", false, S::kFinished, C::kHello, kClientHello, false, false, false, H::kCertificate, kOrder},
    {"client Certificate before our Finished", false, S::kCertificateVerify, C::kHello, kClientHello, false, true, false, H::kCertificate, kOrder},
    {"client Certificate twice", false, S::kFinished, C::kHello, kClientHello | R::kCertificate, false, true, true, H::kCertificate, kDuplicate},
    {"client CertificateVerify after its certificate", false, S::kFinished, C::kHello, kClientHello | R::kCertificate, false, true, true, H::kCertificateVerify, 0},
    {"client CertificateVerify after an empty Certificate", false, S::kFinished, C::kHello, kClientHello | R::kCertificate, false, true, false, H::kCertificateVerify, kOrder},
    {"client CertificateVerify without a Certificate", false, S::kFinished, C::kHello, kClientHello, false, true, false, H::kCertificateVerify, kOrder},
    {"client Finished", false, S::kFinished, C::kHello, kClientHello, false, false, false, H::kFinished, 0},
    {"client Finished before our Finished", false, S::kCertificateVerify, C::kHello, kClientHello, false, false, false, H::kFinished, kOrder},
    {"client Finished without the Certificate we asked for", false, S::kFinished, C::kHello, kClientHello, false, true, false, H::kFinished, kOrder},
    {"client Finished after an empty Certificate", false, S::kFinished, C::kHello, kClientHello | R::kCertificate, false, true, false, H::kFinished, 0},
    {"client Finished without the CertificateVerify", false, S::kFinished, C::kHello, kClientHello | R::kCertificate, false, true, true, H::kFinished, kOrder},
    {"client Finished after the CertificateVerify", false, S::kFinished, C::kHello, kClientHello | R::kCertificate | R::kCertificateVerify, false, true, true, H::kFinished, 0},
    {"NewSessionTicket to a server", false, S::kFinished, C::kFinished, kClientHello, true, false, false, H::kNewSessionTicket, kOrder},
    {"KeyUpdate before the client's Finished", false, S::kFinished, C::kHello, kClientHello, false, false, false, H::kKeyUpdate, kOrder},
    {"KeyUpdate after it", false, S::kFinished, C::kFinished, kClientHello | R::kFinished, true, false, false, H::kKeyUpdate, 0},
    {"a second client Finished", false, S::kFinished, C::kFinished, kClientHello | R::kFinished, true, false, false, H::kFinished, kDuplicate},
    {"EncryptedExtensions to a server", false, S::kFinished, C::kHello, kClientHello, false, false, false, H::kEncryptedExtensions, kOrder},
    {"a ClientHello after the handshake", false, S::kFinished, C::kFinished, kClientHello, true, false, false, H::kClientHello, kOrder},
    // a client
    {"ServerHello", true, 0, C::kHello, 0, false, false, false, H::kServerHello, 0},
    {"ServerHello after a retry", true, S::kHelloRetryRequest, C::kHello, R::kHelloRetryRequest, false, false, false, H::kServerHello, 0},
    {"second ServerHello", true, S::kServerHello, C::kHello, kServerHello, false, false, false, H::kServerHello, kDuplicate},
    {"nothing before the ServerHello", true, 0, C::kHello, 0, false, false, false, H::kEncryptedExtensions, kOrder},
    {"ClientHello to a client", true, S::kServerHello, C::kHello, kServerHello, false, false, false, H::kClientHello, kOrder},
    {"EncryptedExtensions", true, S::kServerHello, C::kHello, kServerHello, false, false, false, H::kEncryptedExtensions, 0},
    {"EncryptedExtensions twice", true, S::kEncryptedExtensions, C::kHello, kServerHello | R::kEncryptedExtensions, false, false, false, H::kEncryptedExtensions, kDuplicate},
    {"Certificate before EncryptedExtensions", true, S::kServerHello, C::kHello, kServerHello, false, false, false, H::kCertificate, kOrder},
    {"CertificateRequest", true, S::kEncryptedExtensions, C::kHello, kServerHello | R::kEncryptedExtensions, false, false, false, H::kCertificateRequest, 0},
    {"CertificateRequest after the Certificate", true, S::kCertificate, C::kHello, kServerHello | R::kCertificate, false, false, false, H::kCertificateRequest, kOrder},
    {"Certificate", true, S::kEncryptedExtensions, C::kHello, kServerHello | R::kEncryptedExtensions, false, false, false, H::kCertificate, 0},
    {"CertificateVerify before the Certificate", true, S::kEncryptedExtensions, C::kHello, kServerHello, false, false, false, H::kCertificateVerify, kOrder},
    {"CertificateVerify", true, S::kCertificate, C::kHello, kServerHello | R::kCertificate, false, false, false, H::kCertificateVerify, 0},
    {"Finished without the CertificateVerify", true, S::kCertificate, C::kHello, kServerHello | R::kCertificate, false, false, false, H::kFinished, kOrder},
    {"Finished", true, S::kCertificateVerify, C::kHello, kServerHello | R::kCertificateVerify, false, false, false, H::kFinished, 0},
    {"KeyUpdate between the server's Finished and ours", true, S::kFinished, C::kHello, kServerHello | R::kFinished, false, false, false, H::kKeyUpdate, kOrder},
    {"NewSessionTicket before our Finished", true, S::kFinished, C::kHello, kServerHello | R::kFinished, false, false, false, H::kNewSessionTicket, kOrder},
    {"NewSessionTicket after it", true, S::kFinished, C::kFinished, kServerHello | R::kFinished, true, false, false, H::kNewSessionTicket, 0},
    {"a second NewSessionTicket", true, S::kFinished, C::kFinished, kServerHello | R::kFinished | R::kNewSessionTicket, true, false, false, H::kNewSessionTicket, 0},
    {"KeyUpdate after the handshake", true, S::kFinished, C::kFinished, kServerHello | R::kFinished, true, false, false, H::kKeyUpdate, 0},
    {"CertificateRequest after the handshake", true, S::kFinished, C::kFinished, kServerHello | R::kFinished, true, false, false, H::kCertificateRequest, kOrder},
    {"Certificate after the handshake", true, S::kFinished, C::kFinished, kServerHello | R::kFinished | R::kCertificate, true, false, false, H::kCertificate, kDuplicate},
    {"EncryptedExtensions after the handshake", true, S::kFinished, C::kFinished, kServerHello | R::kFinished, true, false, false, H::kEncryptedExtensions, kOrder},
    {"ServerKeyExchange", true, S::kEncryptedExtensions, C::kHello, kServerHello, false, false, false, H::kServerKeyExchange, kNever},
    {"EndOfEarlyData", true, S::kEncryptedExtensions, C::kHello, kServerHello, false, false, false, H::kEndOfEarlyData, kNever},
};
// clang-format on

TEST(Tls13Order, EveryRule)
{
    for (const OrderRow& row : kOrderRows) {
        SCOPED_TRACE(row.name);
        // A new connection for each row, so no state, option or counter set for one rule can
        // decide the next.
        Tls13Conn conn(row.client);
        ASSERT_NE(conn.get(), nullptr);
        // The state is written straight into the connection instead of being reached by a
        // handshake. A row therefore needs to set just what its rule looks at, and some leave out
        // messages that a real peer would have sent earlier.
        conn->serverState = row.serverState;
        conn->clientState = row.clientState;
        conn->receivedMessages = row.received;
        conn->certificateRequested = row.requested;
        if (row.peerCert)
            tirn::SetOption(conn.get(), tirn::Option::PeerCertSeen);
        if (row.complete)
            conn->handshakeState = tirn::kHandshakeDone;
        // Only the order check runs: no message body is supplied, so a result of 0 says the type
        // is welcome here and nothing about its content.
        EXPECT_EQ(tirn::CheckTls13MessageOrder(conn.get(), row.type), row.code);
    }
}

// A refusal of the order check is one fatal unexpected_message alert.
TEST(Tls13Order, RefusalSendsOneAlert)
{
    // A new client has read no ServerHello, so a Finished cannot be in order.
    Tls13Conn conn(true);
    // The zeros are no valid Finished. The test expects the order error and not a MAC error, so
    // the refusal must come before the body is judged.
    uint8_t body[4] = {0, 0, 0, 0};
    uint32_t index = 0;
    EXPECT_EQ(tirn::DispatchTls13Message(conn.get(), body, &index, H::kFinished, 0, sizeof body), kOrder);
    EXPECT_EQ(conn->alertSent.level, tirn::AlertLevel::kFatal);
    EXPECT_EQ(conn->alertSent.description, tirn::AlertDescription::kUnexpectedMessage);
    // A plaintext alert record is a 5-byte header and a 2-byte alert, 7 bytes in all. A second
    // alert would make it 14.
    EXPECT_EQ(conn->output.length, 7) << "one plaintext alert record waits, nothing else";
}

// ---- behind the reassembler ----

// One record's content through the record layer's reassembler, which must
// use all of it when it takes it.
int FeedContent(SslConnection* conn, Bytes content)
{
    // Where the reassembler stopped reading. The content was taken by value, so the reassembler
    // works on a private buffer and the caller's bytes, such as the fixture's Finished, stay as
    // they were.
    int32_t pos = 0;
    int ret = 0;
    // A record may hold more than one message, so the reassembler is called again from where it
    // stopped until the content is used up or a call fails. The loop counts on a successful call
    // moving pos forward.
    for (int32_t at = 0; ret == 0 && at < static_cast<int32_t>(content.size()); at = pos)
        ret = tirn::ReassembleHandshake(conn, content.data(), at, static_cast<int32_t>(content.size()), &pos);
    // Checked only on success, since a refused message may leave part of the content unread.
    if (ret == 0) {
        EXPECT_EQ(pos, static_cast<int32_t>(content.size()));
    }
    return ret;
}

// Puts a client at the point where the server's Finished is the next message due, and prepares a
// Finished that verifies. The tests then differ only in how they cut or alter those bytes.
class Reassembly : public ::testing::Test {
protected:
    // A client that has read the server's flight up to its CertificateVerify:
    // handshake secrets from a fixed (EC)DHE secret, reading protected.
    void SetUp() override
    {
        SslConnection* c = conn.get();
        ASSERT_NE(c, nullptr);
        // A single short handshake message, type 1 with a one-byte body, forms the transcript. It
        // goes in first because the traffic secrets and the Finished MAC are both computed over
        // the transcript.
        conn.AddToTranscript(Bytes{1, 0, 0, 1, 0});
        const Bytes shared(32, 0x5a);
        // The key schedule is a chain and these calls must keep their order: the handshake secret
        // is made from the early secret and the shared secret, and the traffic secrets are
        // expanded from the handshake secret.
        ASSERT_EQ(tirn::SetTls13SharedSecret(c, shared), 0);
        ASSERT_EQ(tirn::ComputeEarlySecret(c), 0);
        ASSERT_EQ(tirn::ComputeHandshakeSecret(c), 0);
        ASSERT_EQ(tirn::ExpandTrafficSecrets(c, tirn::kSecretHandshake, tirn::kDirectionBoth, 1), 0);
        // Set by hand once the secrets exist, as if the server's CertificateVerify had just been
        // processed. The order check takes a Finished from this state, as the "Finished" row of
        // the table above shows.
        c->serverState = S::kCertificateVerify;
        c->clientState = C::kHello;
        c->receivedMessages = R::kServerHelloOne | R::kCertificateVerify;
        // the server's Finished as it must be
        ASSERT_EQ(tirn::DeriveFinishedKeys(c, tirn::kSideSelectBoth), 0);
        uint8_t mac[TC_MAX_DIGEST_SIZE];
        uint32_t n = 0;
        // Keyed for the server's side, because the client under test checks what the server sent.
        // It is computed while the transcript does not yet contain the Finished, which is the
        // state the client checks it in.
        ASSERT_EQ(tirn::ComputeFinishedMac(c, c->keys.serverWriteMacSecret, mac, &n), 0);
        // A handshake header is the type and a three-byte length. A digest is far shorter than 256
        // bytes, so only the last length byte is used: a 32-byte MAC gives 0, 0, 32 and a message
        // of 36 bytes.
        finished = {H::kFinished, 0, 0, static_cast<uint8_t>(n)};
        finished.insert(finished.end(), mac, mac + n);
    }

    int Feed(const Bytes& content) { return FeedContent(conn.get(), content); }

    Tls13Conn conn{true};
    // The server's complete Finished, header included. It belongs to this test's own secrets and
    // transcript and would not verify on another connection with different ones.
    Bytes finished;
};

// The whole message arrives in one piece, so it can be read where it lies. The move of serverState
// to kFinished is the proof that it reached the dispatcher and its MAC matched.
TEST_F(Reassembly, FinishedInPlace)
{
    EXPECT_EQ(Feed(finished), 0);
    EXPECT_EQ(conn->serverState, S::kFinished);
}

// The same Finished cut into three contents, which makes the reassembler keep the early parts
// until the length in the header is reached.
TEST_F(Reassembly, FinishedOverThreeRecords)
{
    // For a 36-byte message this is 12, so the first piece holds the header and 8 bytes of the
    // MAC. If the size does not divide by three, the last piece is longer: 52 bytes split into 17,
    // 17 and 18.
    const size_t third = finished.size() / 3;
    EXPECT_EQ(Feed(Bytes(finished.begin(), finished.begin() + static_cast<long>(third))), 0);
    // The header and part of the body are in, yet the state must not move: an incomplete message
    // may not be dispatched.
    EXPECT_EQ(conn->serverState, S::kCertificateVerify);
    EXPECT_EQ(Feed(Bytes(finished.begin() + static_cast<long>(third), finished.begin() + static_cast<long>(2 * third))), 0);
    EXPECT_EQ(Feed(Bytes(finished.begin() + static_cast<long>(2 * third), finished.end())), 0);
    EXPECT_EQ(conn->serverState, S::kFinished) << "the gathered Finished was taken";
    // Once the message is handed on, nothing may remain gathered, or the next record would be
    // joined to old bytes.
    EXPECT_FALSE(tirn::HandshakeFragmentPending(conn.get()));
}

// Gathering must not bypass the MAC check, so a Finished put together from two records is refused
// like one read in place.
TEST_F(Reassembly, GatheredFinishedStillChecked)
{
    // Flips one bit in the last MAC byte. The header and length stay right, so the message is
    // still gathered whole and fails only on its MAC.
    finished.back() ^= 1;
    // Ten bytes are the header and six MAC bytes. The result is 0 because nothing can be verified
    // before the message is complete.
    EXPECT_EQ(Feed(Bytes(finished.begin(), finished.begin() + 10)), 0);
    EXPECT_EQ(Feed(Bytes(finished.begin() + 10, finished.end())), TIRNSSL_ERR_VERIFY_FINISHED);
    EXPECT_EQ(conn->alertSent.description, tirn::AlertDescription::kDecryptError);
}

// The size limit works on the length a header announces, before any body has come, so a peer
// cannot make the client collect an oversized message.
TEST_F(Reassembly, Limits)
{
    // The length bytes 0, 0x48, 0x1f are 72 * 256 + 31 = 18463.
    EXPECT_EQ(Feed({H::kCertificate, 0, 0x48, 0x1f}), TIRNSSL_ERR_MESSAGE_TOO_LARGE) << "18463 bytes";
    EXPECT_EQ(Feed({H::kCertificate, 0, 0x48}), 0) << "a header cut short waits for the rest";
    // This single byte completes the four-byte header from the feed above and makes the announced
    // size 18463 again.
    EXPECT_EQ(Feed({0x1f}), TIRNSSL_ERR_MESSAGE_TOO_LARGE) << "and its size counts once it is whole";
}

// Reading after the handshake must not depend on the handshake secrets. The connection is put into
// its finished state by hand and the secrets are released before anything is fed.
TEST(Tls13PostHandshake, TicketSkippedAndMessagesGatheredAfterTheSecretsAreGone)
{
    Tls13Conn conn(true);
    SslConnection* c = conn.get();
    c->serverState = S::kFinished;
    c->clientState = C::kFinished;
    c->receivedMessages = R::kServerHelloOne | R::kFinished;
    c->handshakeState = tirn::kHandshakeDone;
    tirn::FreeHandshakeSecrets(c, 1);
    // A ticket with a five-byte body. That is too short for a real one, whose lifetime and age
    // fields alone take eight bytes, so the 0 shows that the body is passed over and not parsed.
    EXPECT_EQ(FeedContent(c, {H::kNewSessionTicket, 0, 0, 5, 1, 2, 3, 4, 5}), 0);
    // A level of -1 means no alert has been sent: skipping a ticket is silent.
    EXPECT_EQ(c->alertSent.level, -1);
    // A ticket cut anywhere, its header too, is gathered like any message.
    EXPECT_EQ(FeedContent(c, {H::kNewSessionTicket, 0, 0}), 0);
    EXPECT_TRUE(tirn::HandshakeFragmentPending(c));
    // The 9 completes the header's length and the 1 is the first body byte. The next feed brings
    // the other eight, and only then is the message whole.
    EXPECT_EQ(FeedContent(c, {9, 1}), 0);
    EXPECT_EQ(FeedContent(c, {2, 3, 4, 5, 6, 7, 8, 9}), 0);
    EXPECT_FALSE(tirn::HandshakeFragmentPending(c));
    EXPECT_EQ(c->alertSent.level, -1);
}

} // namespace
