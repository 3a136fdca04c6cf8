// The record reader: header checks, resumption over a socket that has only
// part of a record, handshake framing against a recording dispatcher,
// alerts, ChangeCipherSpec in both generations, protected records whose
// checks fail, TLS 1.3 inner types, and messages after the handshake.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "reader_fixture.h"
#include "tirncrypt/aes.h"
#include "tirncrypt/error.h"

using namespace readertest;

namespace {

// Received-message bits the ChangeCipherSpec rule reads.
constexpr uint32_t kGotServerHello = 0x08;
// What a client needs before it accepts the peer's ChangeCipherSpec in a full handshake; when
// resuming, kGotServerHello is enough.
constexpr uint32_t kGotServerHelloDone = 0x4000;
// Not enough by itself: a server that asked for verification also needs the option
// kPeerCertVerifySeen, as the rows with this bit show.
constexpr uint32_t kGotCertificateVerify = 0x8000;
// What a server needs before it accepts the client's ChangeCipherSpec.
constexpr uint32_t kGotClientKeyExchange = 0x10000;

} // namespace

// ---- header ----

TEST_F(Reader, HeaderRefusals)
{
    struct Row {
        const char* name;
        Bytes header;
        int code;
    };
    // The length is the last two bytes, high byte first: 0x4467 is 17511. The rows with an unknown
    // type have a valid length, so that only the type can be the reason.
    const Row rows[] = {
        {"body of 17511 bytes", {kData, 3, 3, 0x44, 0x67}, TIRNSSL_ERR_RECORD_LENGTH},
        {"empty handshake record", {kHs, 3, 3, 0, 0}, TIRNSSL_ERR_RECORD_LENGTH},
        {"empty alert record", {kAlert, 3, 3, 0, 0}, TIRNSSL_ERR_RECORD_LENGTH},
        {"content type 24", {24, 3, 3, 0, 1}, TIRNSSL_ERR_RECORD_TYPE},
        {"content type 19", {19, 3, 3, 0, 1}, TIRNSSL_ERR_RECORD_TYPE},
    };
    for (const Row& row : rows) {
        // Each row gets a fresh connection, since an error stored by the row before would stop the
        // reader at once.
        TearDown();
        SetUp();
        Feed(row.header);
        // More than any row claims, so a read position of 5 shows that the reader chose to stop
        // and did not run out of bytes.
        Feed(Bytes(20000, 0));
        EXPECT_EQ(Read(), row.code) << row.name;
        EXPECT_EQ(wire.pos, 5u) << row.name << ": no byte of the body is asked for";
    }
}

TEST_F(Reader, VersionMismatchOnAClientSendsProtocolVersion)
{
    conn->connectState = tirn::kConnectVersionSettled; // past the hellos
    Feed(Record(kHs, Message(2, 10), {3, 1}));
    EXPECT_EQ(Read(), TIRNSSL_ERR_VERSION);
    EXPECT_TRUE(SentAlert(tirn::AlertDescription::kProtocolVersion));

    // While the hellos are still exchanged a downgrading client lets it be.
    TearDown();
    SetUp();
    // The same record as above, now with the option set and the connect state as SetUp leaves it;
    // the message must reach the dispatcher.
    conn->options |= CO::kDowngrade;
    Feed(Record(kHs, Message(2, 10), {3, 1}));
    EXPECT_EQ(Read(), 0);
    EXPECT_EQ(dispatched.size(), 1u);
}

// An empty application data record passes the header check, unlike an empty handshake or alert
// record, so it is the missing handshake that gets it refused.
TEST_F(Reader, ApplicationDataBeforeTheHandshakeIsRefused)
{
    Feed(Record(kData, {}));
    EXPECT_EQ(Read(), TIRNSSL_ERR_OUT_OF_ORDER);
    EXPECT_TRUE(SentAlert(tirn::AlertDescription::kUnexpectedMessage));
}

// ---- resumption ----

TEST_F(Reader, ARecordInThreePiecesCompletesOnTheThirdCall)
{
    // 5 bytes of record header, 4 of message header and 300 of body: 309 in all, arriving as 3,
    // 100 and 206. After the second piece the reader holds the record header and 98 bytes of the
    // body, and must keep them between the calls.
    const Bytes record = Record(kHs, Message(11, 300));
    Feed(record);
    wire.Arrive(3); // part of the header
    EXPECT_EQ(Read(), TIRNSSL_ERR_WANT_READ);
    wire.Arrive(100); // the header's rest and part of the body
    EXPECT_EQ(Read(), TIRNSSL_ERR_WANT_READ);
    EXPECT_TRUE(dispatched.empty());
    wire.Arrive(record.size() - 103);
    EXPECT_EQ(Read(), 0);
    ASSERT_EQ(dispatched.size(), 1u);
    // The body starts at byte 9, behind the record header and the message header.
    EXPECT_EQ(dispatched[0].body, Bytes(record.begin() + 9, record.end()));
    EXPECT_EQ(conn->readState, tirn::kReadHeader);
}

// ---- framing ----

TEST_F(Reader, TwoMessagesInOneRecordAreBothDispatchedInOneCall)
{
    // The second message is just its four header bytes and ends exactly with the record, so the
    // loop must still take it although no body follows.
    Feed(Record(kHs, Join({Message(2, 40), Message(14, 0)})));
    EXPECT_EQ(Read(), 0);
    ASSERT_EQ(dispatched.size(), 2u);
    EXPECT_EQ(dispatched[0].type, 2);
    EXPECT_EQ(dispatched[0].body.size(), 40u);
    EXPECT_EQ(dispatched[1].type, 14);
}

// The message is 16004 bytes with its header, cut into 9000 and 7004. The first call succeeds
// without a dispatch: a return of 0 means that a record was handled, not that a message was
// complete.
TEST_F(Reader, AMessageOverTwoRecordsIsDispatchedOnce)
{
    const Bytes m = Message(11, 16000);
    Feed(Record(kHs, Bytes(m.begin(), m.begin() + 9000)));
    Feed(Record(kHs, Bytes(m.begin() + 9000, m.end())));
    EXPECT_EQ(Read(), 0);
    EXPECT_TRUE(dispatched.empty());
    EXPECT_EQ(Read(), 0);
    ASSERT_EQ(dispatched.size(), 1u);
    EXPECT_EQ(dispatched[0].body, Bytes(m.begin() + 4, m.end()));
    EXPECT_FALSE(tirn::HandshakeFragmentPending(conn));
}

TEST_F(Reader, AMessageBodyOver18462BytesIsRefused)
{
    // The message is built with a 16000-byte body so that the record stays within its own limit;
    // then the header is rewritten to claim 0x4e20 bytes. The refusal must come from the claimed
    // length, as the rest is not there.
    Bytes body = Message(11, 16000);
    body[1] = 0;
    body[2] = 0x4e;
    body[3] = 0x20; // 20000
    Feed(Record(kHs, body));
    EXPECT_EQ(Read(), TIRNSSL_ERR_MESSAGE_TOO_LARGE);
}

// A header with one to three bytes left in its record is the start of the
// next message, whose rest comes in the next record.
TEST_F(Reader, AHeaderCutAtTheEndOfARecordWaitsForTheRest)
{
    for (size_t cut = 1; cut < 4; cut++) {
        TearDown();
        SetUp();
        const Bytes next = Message(14, 6);
        // The first record holds a whole message of 8 bytes and then 1, 2 or 3 bytes of the next
        // header. With one byte only the type is known; with three the length still lacks its last
        // byte.
        Feed(Record(kHs, Join({Message(2, 4), Bytes(next.begin(), next.begin() + static_cast<long>(cut))})));
        Feed(Record(kHs, Bytes(next.begin() + static_cast<long>(cut), next.end())));
        EXPECT_EQ(Read(), 0) << cut;
        EXPECT_EQ(dispatched.size(), 1u) << cut;
        EXPECT_EQ(Read(), 0) << cut;
        ASSERT_EQ(dispatched.size(), 2u) << cut;
        EXPECT_EQ(dispatched[1].type, 14) << cut;
        EXPECT_EQ(dispatched[1].body, Bytes(next.begin() + 4, next.end())) << cut;
    }
}

// The MAC and padding of a CBC record are no handshake bytes: a message that
// would reach into them waits for the next record.
TEST_F(Reader, FramingStopsAtTheContentNotAtTheRecord)
{
    Protect(kCbc);
    Bytes m = Message(20, 12);
    // The header now asks for 56 bytes in all. The plaintext behind the IV is 16 of content, 32 of
    // MAC and 16 of padding, 64 together, so a reader that went by the record's length would take
    // the message for complete.
    m[3] = 12 + 40; // claims the 32-byte MAC and some padding too
    Feed(Sealed(kHs, m));
    EXPECT_EQ(Read(), 0);
    EXPECT_TRUE(dispatched.empty());
    ASSERT_NE(conn->fragment.message, nullptr);
    // The four header bytes and the 12 bytes of real content, with nothing of the MAC.
    EXPECT_EQ(conn->fragment.held, 16u);
}

TEST_F(Reader, TwoMessagesInAProtectedRecord)
{
    // One suite for each way a record can end: a tag, a MAC under the encryption, a MAC behind it.
    for (const RecordSuite& s : {kGcm, kCbc, kCbcEtm, kChaCha}) {
        TearDown();
        SetUp();
        Protect(s);
        Feed(Sealed(kHs, Join({Message(20, 12), Message(4, 30)})));
        EXPECT_EQ(Read(), 0) << s.name;
        ASSERT_EQ(dispatched.size(), 2u) << s.name;
        const Bytes first = Message(20, 12);
        EXPECT_EQ(dispatched[0].body, Bytes(first.begin() + 4, first.end())) << s.name;
        EXPECT_EQ(dispatched[1].body.size(), 30u) << s.name;
        // The trailer has to be stepped over as well, or the next record would be looked for
        // inside it.
        EXPECT_EQ(conn->input.index, conn->input.length) << s.name;
    }
}

// ---- alerts ----

TEST_F(Reader, Alerts)
{
    struct Row {
        const char* name;
        Bytes body;
        int code;
        // The exact state expected of the two options kClosed and kCloseNotifyReceived, so 0 means
        // that neither may be set.
        uint32_t bits;
    };
    // The first body byte is the level, 1 for a warning and 2 for fatal; the second is the
    // description. The level alone does not decide: no_renegotiation is passed over, while
    // decrypt_error as a warning still ends the read, though without marking the connection
    // closed.
    const Row rows[] = {
        {"warning no_renegotiation is ignored", {1, 100}, 0, 0},
        {"warning decrypt_error", {1, 51}, TIRNSSL_ERR_FATAL_ALERT, 0},
        {"fatal handshake_failure", {2, 40}, TIRNSSL_ERR_FATAL_ALERT, CO::kClosed},
        {"close_notify", {1, 0}, TIRNSSL_ERR_PEER_CLOSE_NOTIFY, CO::kCloseNotifyReceived},
        {"three bytes", {1, 0, 0}, TC_ERR_BUFFER, CO::kClosed}, // answered with decode_error
    };
    for (const Row& row : rows) {
        TearDown();
        SetUp();
        Feed(Record(kAlert, row.body));
        EXPECT_EQ(Read(), row.code) << row.name;
        EXPECT_EQ(conn->options & (CO::kClosed | CO::kCloseNotifyReceived), row.bits) << row.name;
        if (row.code == TIRNSSL_ERR_PEER_CLOSE_NOTIFY) {
            EXPECT_EQ(conn->error, TIRNSSL_ERR_PEER_CLOSE_NOTIFY);
        }
        // The three-byte alert is malformed, so nothing is expected of the recorded description
        // there.
        if (row.body.size() == 2) {
            EXPECT_EQ(conn->alertReceived.description, row.body[1]) << row.name;
        }
    }
}

// The four ignored warnings count too. The fifth alert would be a normal close_notify, yet the
// count is reported and not the close, so the limit is applied before the meaning of the alert.
TEST_F(Reader, TheFifthAlertEndsTheConnectionEvenAsCloseNotify)
{
    for (int i = 0; i < 4; i++)
        Feed(Record(kAlert, {1, 100}));
    Feed(Record(kAlert, {1, 0}));
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(Read(), 0);
    EXPECT_EQ(Read(), TIRNSSL_ERR_ALERT_COUNT);
}

TEST_F(Reader, AProtectedAlert)
{
    Protect(kCbcEtm);
    Feed(Sealed(kAlert, {1, 0}));
    EXPECT_EQ(Read(), TIRNSSL_ERR_PEER_CLOSE_NOTIFY);
    // Although the call returns an error code, the whole record with its padding and MAC must have
    // been consumed.
    EXPECT_EQ(conn->input.index, conn->input.length);
}

// ---- ChangeCipherSpec ----

TEST_F(Reader, ChangeCipherSpecUpToTls12)
{
    struct Row {
        const char* name;
        bool server;
        uint32_t received;
        uint32_t options;
        Bytes body;
        int code;
    };
    // Together these make the server insist on a CertificateVerify before the client may change
    // its keys.
    const uint32_t verify = CO::kVerifyPeer | CO::kPeerCertSeen;
    const Row rows[] = {
        {"client before ServerHelloDone", false, kGotServerHello, 0, {1}, TIRNSSL_ERR_OUT_OF_ORDER},
        {"resuming client after ServerHello", false, kGotServerHello, CO::kResuming, {1}, 0},
        {"client after ServerHelloDone", false, kGotServerHelloDone, 0, {1}, 0},
        {"server before ClientKeyExchange", true, 0, 0, {1}, TIRNSSL_ERR_OUT_OF_ORDER},
        {"server after ClientKeyExchange", true, kGotClientKeyExchange, 0, {1}, 0},
        {"server without the peer's CertificateVerify", true, kGotClientKeyExchange, verify, {1},
            TIRNSSL_ERR_PEER_CERT_VERIFY_NEEDED},
        {"server with CertificateVerify received but not marked", true,
            kGotClientKeyExchange | kGotCertificateVerify, verify, {1}, TIRNSSL_ERR_PEER_CERT_VERIFY_NEEDED},
        {"server with the peer's CertificateVerify", true, kGotClientKeyExchange | kGotCertificateVerify,
            verify | CO::kPeerCertVerifySeen, {1}, 0},
        {"a second ChangeCipherSpec", false, kGotServerHelloDone | tirn::Received::kChangeCipherSpec, 0, {1},
            TIRNSSL_ERR_DUPLICATE_MESSAGE},
        {"two bytes", false, kGotServerHelloDone, 0, {1, 1}, TIRNSSL_ERR_RECORD_LENGTH},
        {"value 2", false, kGotServerHelloDone, 0, {2}, TIRNSSL_ERR_RECORD_LENGTH},
    };
    for (const Row& row : rows) {
        TearDown();
        SetUp();
        conn->suite[0] = 0xc0;
        conn->suite[1] = 0x2f;
        // The cipher spec has to be in place first, because accepting the ChangeCipherSpec sets up
        // the read cipher from it.
        ASSERT_EQ(tirn::SetCipherSpec(conn), 0);
        // SetUp makes a client; clearing the side bits turns it into a server.
        if (row.server)
            conn->options &= ~CO::kSideMask;
        conn->receivedMessages = row.received;
        conn->options |= row.options;
        Feed(Record(kCcs, row.body));
        EXPECT_EQ(Read(), row.code) << row.name;
        if (row.code == 0) {
            // The peer's ChangeCipherSpec changes only the direction it sends in: reading becomes
            // protected, while the write cipher waits for our own message.
            EXPECT_EQ(conn->record.encryptionOn, 1) << row.name;
            EXPECT_EQ(conn->readCipher.setUp, 1) << row.name;
            EXPECT_EQ(conn->writeCipher.setUp, 0) << row.name;
        } else {
            // A refused ChangeCipherSpec must not switch reading to the new keys.
            EXPECT_EQ(conn->record.encryptionOn, 0) << row.name;
        }
    }
}

TEST_F(Reader, ChangeCipherSpecCarriesEncryptThenMacToReading)
{
    // A CBC suite, since encrypt-then-MAC has a meaning only where there is a separate MAC.
    conn->suite[0] = 0xc0;
    conn->suite[1] = 0x27;
    ASSERT_EQ(tirn::SetCipherSpec(conn), 0);
    conn->options8 |= CO::kEtm;
    conn->receivedMessages = kGotServerHelloDone;
    Feed(Record(kCcs, {1}));
    EXPECT_EQ(Read(), 0);
    // The negotiated flag takes effect per direction: from here the peer's records carry the MAC
    // outside, while our own keep the earlier form until we change keys.
    EXPECT_NE(conn->options8 & CO::kEtmRead, 0);
    EXPECT_EQ(conn->options8 & CO::kEtmWrite, 0);
}

TEST_F(Reader, ChangeCipherSpecInTls13)
{
    BeTls13();
    Feed(Record(kCcs, {1}));
    EXPECT_EQ(Read(), 0) << "one is allowed during the handshake";
    // In TLS 1.3 the record is accepted and dropped, and no keys change with it.
    EXPECT_EQ(conn->record.encryptionOn, 0);
    Feed(Record(kCcs, {1}));
    EXPECT_EQ(Read(), TIRNSSL_ERR_RECORD_TYPE) << "a second one";
    EXPECT_TRUE(SentAlert(tirn::AlertDescription::kIllegalParameter));

    // Same two ChangeCipherSpec records as before, but with a handshake record between them. The
    // limit is on records in a row, not on the whole handshake.
    BeTls13();
    Feed(Record(kCcs, {1}));
    Feed(Record(kHs, Message(8, 2)));
    Feed(Record(kCcs, {1}));
    EXPECT_EQ(Read(), 0);
    EXPECT_EQ(Read(), 0);
    EXPECT_EQ(Read(), 0) << "a handshake record in between allows another";

    BeTls13();
    Feed(Record(kCcs, {2}));
    EXPECT_EQ(Read(), TIRNSSL_ERR_RECORD_TYPE);
    EXPECT_TRUE(SentAlert(tirn::AlertDescription::kIllegalParameter));

    // The content is valid here and only the time is wrong, hence unexpected_message and not
    // illegal_parameter as for a bad value.
    BeTls13();
    Done();
    Feed(Record(kCcs, {1}));
    EXPECT_EQ(Read(), TIRNSSL_ERR_RECORD_TYPE) << "after the handshake";
    EXPECT_TRUE(SentAlert(tirn::AlertDescription::kUnexpectedMessage));
}

// ---- TLS 1.3 protected records ----

class Tls13Reader : public Reader {
protected:
    // Puts the connection where a TLS 1.3 key change would have left it, with protection on and a
    // read cipher ready, so the first record fed is already taken as protected. The base class
    // runs first, because BeTls13 and SetCipherSpec work on the connection it makes. Refusals
    // calls this again for each row.
    void SetUp() override
    {
        Reader::SetUp();
        BeTls13();
        conn->suite[0] = 0x13;
        conn->suite[1] = 0x01;
        ASSERT_EQ(tirn::SetCipherSpec(conn), 0);
        conn->record.encryptionOn = 1;
        conn->readCipher.setUp = 1;
    }
};

TEST_F(Tls13Reader, InnerTypeAndPadding)
{
    // The 100 asks for that much padding behind the inner type. The reader has to find the type by
    // skipping the zeros from the end, and the six-byte body shows that none of them was taken for
    // content.
    Feed(StandInTls13Record(kHs, Message(8, 6), 100));
    EXPECT_EQ(Read(), 0);
    ASSERT_EQ(dispatched.size(), 1u);
    EXPECT_EQ(dispatched[0].type, 8);
    EXPECT_EQ(dispatched[0].body.size(), 6u);
    // After unwrapping, the stored type is the inner one and no longer that of the outer header.
    EXPECT_EQ(conn->record.type, kHs);
}

TEST_F(Tls13Reader, Refusals)
{
    struct Row {
        const char* name;
        Bytes record;
        int code;
        // 0 means that the row does not check for an alert.
        uint8_t alert;
    };
    Bytes badTag = StandInTls13Record(kHs, Message(8, 6));
    // The tag ends the record, so this damages the tag and leaves the ciphertext alone.
    badTag.back() ^= 1;
    // Two limits are tested one by one. A body may have 16384 + 256 = 16640 bytes, so 16641 is too
    // long. The other row has 16402 bytes and passes that, but before its tag it holds 16386, one
    // more than 16384 of content and the type byte.
    const Row rows[] = {
        {"a protected ChangeCipherSpec", StandInTls13Record(kCcs, {1}), TIRNSSL_ERR_RECORD_TYPE,
            tirn::AlertDescription::kUnexpectedMessage},
        {"zeros only", StandInTls13Record(0, {0, 0, 0}), TIRNSSL_ERR_RECORD_TYPE,
            tirn::AlertDescription::kUnexpectedMessage},
        {"inner type 24", StandInTls13Record(24, {1, 2}), TIRNSSL_ERR_RECORD_TYPE,
            tirn::AlertDescription::kUnexpectedMessage},
        {"outer handshake type", Record(kHs, Bytes(20, kFiller)), TIRNSSL_ERR_HEADER_PARSE,
            tirn::AlertDescription::kUnexpectedMessage},
        {"body of 16641 bytes", Record(kData, Bytes(16641, kFiller)), TIRNSSL_ERR_BUFFER,
            tirn::AlertDescription::kRecordOverflow},
        {"16386 bytes before the tag", Record(kData, Bytes(16386 + 16, kFiller)), TIRNSSL_ERR_BUFFER,
            tirn::AlertDescription::kRecordOverflow},
        // whatever the hook returns, the record layer stores bad_record_mac's code
        {"a wrong tag", badTag, TIRNSSL_ERR_VERIFY_MAC, 0},
        {"shorter than a tag", Record(kData, Bytes(15, kFiller)), TIRNSSL_ERR_CIPHERTEXT_SANITY, 0},
    };
    for (const Row& row : rows) {
        TearDown();
        SetUp();
        Done();
        Feed(row.record);
        EXPECT_EQ(Read(), row.code) << row.name;
        if (row.alert != 0) {
            EXPECT_TRUE(SentAlert(row.alert)) << row.name;
        }
    }
}

TEST_F(Tls13Reader, DataWhileAKeyUpdateIsOwed)
{
    // The record itself is well formed and the handshake is done, so the owed KeyUpdate is all
    // that makes the data unacceptable.
    Done();
    conn->record.tls13Flags |= tirn::kKeyUpdateOwed;
    Feed(StandInTls13Record(kData, {1, 2, 3}));
    EXPECT_EQ(Read(), TIRNSSL_ERR_MESSAGE_ORDER);
}

// ---- TLS 1.0-1.2 protected records that fail ----

namespace {

// A CBC record (MAC then encrypt) from the peer's keys whose padding bytes
// are given, so a MAC can be right while the padding is not.
Bytes CbcRecord(SslConnection* peer, const Bytes& content, const Bytes& padding, bool breakMac)
{
    const int mac = peer->cipherSpec.hashSize;
    // Encrypted along with the rest, this block becomes the explicit IV. The receiver drops the
    // first block after decrypting, so its value does not matter.
    Bytes plain(16, 0x77); // the explicit IV block
    plain.insert(plain.end(), content.begin(), content.end());
    plain.resize(plain.size() + static_cast<size_t>(mac));
    // The MAC covers the content without the IV block and is written right behind it, before the
    // padding is added. The checks here are EXPECT because ASSERT cannot be used in a function
    // that returns a value.
    EXPECT_EQ(peer->macHook(peer, plain.data() + 16 + content.size(), content.data(),
                  static_cast<uint32_t>(content.size()), -1, kData, 0, 0),
        0);
    // Done before the encryption, so the record decrypts cleanly and just the MAC comparison
    // fails.
    if (breakMac)
        plain[16 + content.size()] ^= 1;
    plain.insert(plain.end(), padding.begin(), padding.end());
    // The caller has to choose a padding length that fills the last block.
    EXPECT_EQ(plain.size() % 16, 0u);
    EXPECT_EQ(tc_AesCbcEncrypt(
                  peer->writeCipher.aes, plain.data(), plain.data(), static_cast<uint32_t>(plain.size())),
        0);
    return Record(kData, plain);
}

} // namespace

TEST_F(Reader, CbcFailuresSendBadRecordMac)
{
    struct Row {
        const char* name;
        Bytes padding;
        bool breakMac;
        int code;
    };
    // 16 + 20 content + 32 MAC = 68: padding of 12 (value 11) fills the block.
    const Bytes good(12, 11);
    Bytes wrongByte = good;
    wrongByte[3] = 10;
    // Behind the IV there are 64 bytes. A pad length of 60 claims 61 of them and leaves 3, too few
    // for the 32-byte MAC; 255 claims more than there are. All failures share one code and one
    // alert, so the answer does not tell which check failed.
    const Row rows[] = {
        {"good", good, false, 0},
        {"a padding byte differs", wrongByte, false, TIRNSSL_ERR_DECRYPT},
        {"the MAC differs", good, true, TIRNSSL_ERR_DECRYPT},
        {"pad length reaches into the content", Bytes(12, 60), false, TIRNSSL_ERR_DECRYPT},
        {"pad length 255", Join({Bytes(11, 0), {255}}), false, TIRNSSL_ERR_DECRYPT},
    };
    for (const Row& row : rows) {
        TearDown();
        SetUp();
        Protect(kCbc);
        Feed(CbcRecord(peer, Bytes(20, 0x33), row.padding, row.breakMac));
        EXPECT_EQ(Read(), row.code) << row.name;
        if (row.code != 0) {
            EXPECT_TRUE(SentAlert(tirn::AlertDescription::kBadRecordMac)) << row.name;
        } else {
            EXPECT_EQ(conn->pendingDataSz, 20) << row.name;
        }
    }
}

// Encrypt-then-MAC: a pad length of 255 in a record whose plaintext is one
// block must not send the scan in front of the record (ASan watches).
TEST_F(Reader, EncryptThenMacPaddingStaysInsideThePlaintext)
{
    Protect(kCbcEtm);
    Bytes body(16, 0x55); // explicit IV
    Bytes block(16, 0);
    block[15] = 255;
    ASSERT_EQ(tc_AesCbcEncrypt(peer->writeCipher.aes, body.data(), body.data(), 16), 0);
    // Continues the chain from the IV block encrypted just above, so the two calls have to stay in
    // this order.
    ASSERT_EQ(tc_AesCbcEncrypt(peer->writeCipher.aes, block.data(), block.data(), 16), 0);
    body.insert(body.end(), block.begin(), block.end());
    body.resize(32 + 32);
    // The MAC is right for the 32 bytes of IV and ciphertext; otherwise the record would be
    // refused before its padding was looked at.
    ASSERT_EQ(peer->macHook(peer, body.data() + 32, body.data(), 32, -1, kData, 0, 0), 0);
    // The record alone in a heap block, so the scan has nothing to hide in.
    Feed(Record(kData, body));
    EXPECT_EQ(Read(), TIRNSSL_ERR_DECRYPT);
    EXPECT_TRUE(SentAlert(tirn::AlertDescription::kBadRecordMac));
}

TEST_F(Reader, EncryptThenMacWithAWrongMac)
{
    Protect(kCbcEtm);
    Bytes r = Sealed(kData, Bytes(40, 1));
    // With encrypt-then-MAC the last byte of the record belongs to the MAC, which is not
    // encrypted.
    r.back() ^= 0x80;
    Feed(r);
    EXPECT_EQ(Read(), TIRNSSL_ERR_DECRYPT);
    EXPECT_TRUE(SentAlert(tirn::AlertDescription::kBadRecordMac));
}

TEST_F(Reader, AeadFailures)
{
    struct Row {
        RecordSuite suite;
        size_t flip; // byte of the record to change
    };
    // Offsets count from the start of the record, whose header takes 5 bytes. In GCM the explicit
    // nonce is bytes 5 to 12 and the 20 bytes of ciphertext are 13 to 32. ChaCha20 sends no nonce,
    // so its ciphertext is 5 to 24 and its tag 25 to 40.
    const Row rows[] = {
        {kGcm, 5}, // first byte of the explicit nonce
        {kGcm, 12}, // last byte of the explicit nonce
        {kGcm, 20}, // ciphertext
        {kChaCha, 40}, // tag
        {kChaCha, 5}, // ciphertext
    };
    for (const Row& row : rows) {
        TearDown();
        SetUp();
        Protect(row.suite);
        Bytes r = Sealed(kData, Bytes(20, 9));
        r[row.flip] ^= 0x10;
        Feed(r);
        EXPECT_EQ(Read(), TIRNSSL_ERR_DECRYPT) << row.suite.name << " byte " << row.flip;
        EXPECT_TRUE(SentAlert(tirn::AlertDescription::kBadRecordMac)) << row.suite.name;
        // Nothing from a record that failed its tag may be handed on as data.
        EXPECT_EQ(conn->pendingDataSz, 0);
    }
}

TEST_F(Reader, ShortOrMisalignedProtectedBodies)
{
    struct Row {
        RecordSuite suite;
        size_t body;
    };
    const Row rows[] = {
        {kGcm, 23}, // less than explicit nonce and tag
        {kChaCha, 15}, {kCbc, 47}, // not whole blocks
        {kCbc, 32}, // IV and one block, less than a MAC and a byte
        {kCbcEtm, 16 + 8}, // a right MAC over ciphertext that is no whole blocks
    };
    for (const Row& row : rows) {
        TearDown();
        SetUp();
        Protect(row.suite);
        Bytes body(row.body, 0);
        // The body gets a correct MAC, so that its length, which is no multiple of 16, is what the
        // reader objects to.
        if (row.suite.etm) {
            body.resize(row.body + 32);
            ASSERT_EQ(peer->macHook(peer, body.data() + row.body, body.data(),
                          static_cast<uint32_t>(row.body), -1, kData, 0, 0),
                0);
        }
        Feed(Record(kData, body));
        EXPECT_EQ(Read(), TIRNSSL_ERR_CIPHERTEXT_SANITY) << row.suite.name << " body " << row.body;
    }
}

TEST_F(Reader, ContentOverTheLimit)
{
    // One byte over the limit for content, yet short enough to pass the header check, which
    // refuses 17511; the error is therefore a different one.
    Feed(Record(kHs, Bytes(16385, 0)));
    EXPECT_EQ(Read(), TIRNSSL_ERR_BUFFER);
    EXPECT_TRUE(SentAlert(tirn::AlertDescription::kRecordOverflow));
}

// ---- after the handshake ----

TEST_F(Reader, APostHandshakeMessageLeavesTheHandshakeDone)
{
    Protect(kGcm);
    // A finished connection has given up its handshake secrets, so the reader has to handle later
    // messages without them.
    tirn::FreeHandshakeSecrets(conn, 0);
    ASSERT_EQ(conn->secrets, nullptr);
    Feed(Sealed(kHs, Message(0, 0)));
    Feed(Sealed(kData, Bytes(5, 7)));
    EXPECT_EQ(Read(), 0);
    ASSERT_EQ(dispatched.size(), 1u);
    // The message goes through the handshake dispatcher, but must not put the connection back into
    // a handshake.
    EXPECT_EQ(TirnSSL_IsHandshakeDone(conn), 1);
    EXPECT_EQ(conn->handshakeState, tirn::kHandshakeDone);
    EXPECT_EQ(Read(), 0);
    EXPECT_EQ(conn->pendingDataSz, 5) << "the connection goes on";

    // Without the secrets a message may still run over records.
    Feed(Sealed(kHs, Bytes {0, 0}));
    Feed(Sealed(kHs, Bytes {0, 0}));
    EXPECT_EQ(Read(), 0);
    EXPECT_EQ(Read(), 0);
    // The two records held two zero bytes each, together the header of a type 0 message with no
    // body.
    EXPECT_EQ(dispatched.size(), 2u);
}

TEST_F(Reader, AWantWriteFromAHandlerFinishesTheRecordFirst)
{
    // The first message's handler reports the blocked write. The second message is still
    // dispatched, and only then is the code returned, because a later call starts at a new record
    // and would not come back to this one.
    dispatchResults = {TIRNSSL_ERR_WANT_WRITE};
    Feed(Record(kHs, Join({Message(0, 0), Message(2, 8)})));
    EXPECT_EQ(Read(), TIRNSSL_ERR_WANT_WRITE);
    EXPECT_EQ(dispatched.size(), 2u);
    EXPECT_EQ(conn->readState, tirn::kReadHeader);
    EXPECT_EQ(conn->input.index, conn->input.length);

    // The next call reads the next record.
    conn->error = TIRNSSL_ERR_WANT_WRITE;
    // A stored want-write does not stop the reader, unlike the decrypt error in the next test.
    Feed(Record(kHs, Message(14, 0)));
    EXPECT_EQ(Read(), 0);
    EXPECT_EQ(dispatched.size(), 3u);
}

TEST_F(Reader, AStoredErrorStopsTheReader)
{
    conn->error = TIRNSSL_ERR_DECRYPT;
    Feed(Record(kHs, Message(2, 1)));
    EXPECT_EQ(Read(), TIRNSSL_ERR_DECRYPT);
    // The stored error is returned before the socket is asked for anything, although a whole
    // record is waiting.
    EXPECT_TRUE(wire.asked.empty());
    conn->error = tirn::kShutdownComplete;
    EXPECT_EQ(Read(), TIRNSSL_ERR_PEER_CLOSE_NOTIFY) << "a completed shutdown is no byte count";
    // With no error stored, a read state that does not belong here is itself reported as an error.
    conn->readState = 1;
    conn->error = 0;
    EXPECT_EQ(Read(), TIRNSSL_ERR_INPUT_STATE);
}

TEST_F(Reader, AnEmptyProtectedRecordYieldsNoData)
{
    Protect(kCbc);
    Feed(Sealed(kData, {}));
    Feed(Sealed(kData, {1, 2}));
    // An empty record ends the call with 0 and no data; the reader does not go on to the next
    // record by itself, so the caller has to call again.
    EXPECT_EQ(Read(), 0);
    EXPECT_EQ(conn->pendingDataSz, 0);
    EXPECT_EQ(Read(), 0);
    EXPECT_EQ(conn->pendingDataSz, 2);
}
