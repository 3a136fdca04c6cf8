// The alert policy: the one map from a failure's code to the fatal alert
// that answers it, pinned code by code; SendAlert's refusal of a second
// fatal alert and of an answer to the peer's; and the record reader's
// failures that went without their alert before: a record of another type
// inside a handshake message, a protected record too short to open, an
// alert record that is not two bytes.
#include <gtest/gtest.h>

#include "reader_fixture.h"
#include "tirncrypt/error.h"

using namespace readertest;

namespace {

namespace AD = tirn::AlertDescription;

struct Row {
    int code;
    uint8_t alert; // 0: none is owed
};

// clang-format off
const Row kMap[] = {
    // no failure, or nothing to answer
    {0, 0}, {1, 0}, {tirn::kShutdownComplete, 0},
    {TIRNSSL_ERR_WANT_READ, 0}, {TIRNSSL_ERR_WANT_WRITE, 0},
    {TIRNSSL_ERR_PEER_CLOSE_NOTIFY, 0}, {TIRNSSL_ERR_FATAL_ALERT, 0},
    {TIRNSSL_ERR_SOCKET, 0}, {TIRNSSL_ERR_PEER_CLOSED_TRANSPORT, 0},
    {TIRNSSL_ERR_RECV_OVERRUN, 0}, {TIRNSSL_ERR_SEND_OVERRUN, 0},
    {TIRNSSL_ERR_SIDE, 0}, {TIRNSSL_ERR_NOT_READY, 0},
    // messages and records where they may not be
    {TIRNSSL_ERR_OUT_OF_ORDER, AD::kUnexpectedMessage}, {TIRNSSL_ERR_DUPLICATE_MESSAGE, AD::kUnexpectedMessage},
    {TIRNSSL_ERR_MESSAGE_ORDER, AD::kUnexpectedMessage}, {TIRNSSL_ERR_FINISHED_BEFORE_CCS, AD::kUnexpectedMessage},
    {TIRNSSL_ERR_HANDSHAKE_TYPE, AD::kUnexpectedMessage}, {TIRNSSL_ERR_RECORD_TYPE, AD::kUnexpectedMessage},
    {TIRNSSL_ERR_PEER_CERT_VERIFY_NEEDED, AD::kUnexpectedMessage}, {TIRNSSL_ERR_ALERT_COUNT, AD::kUnexpectedMessage},
    // records that do not open
    {TIRNSSL_ERR_DECRYPT, AD::kBadRecordMac}, {TIRNSSL_ERR_VERIFY_MAC, AD::kBadRecordMac},
    {TIRNSSL_ERR_CIPHERTEXT_SANITY, AD::kBadRecordMac},
    // certificates
    {TIRNSSL_ERR_CHAIN_DEPTH, AD::kBadCertificate},
    {TC_ERR_ASN_BEFORE_DATE, AD::kCertificateExpired}, {TC_ERR_ASN_AFTER_DATE, AD::kCertificateExpired},
    {TC_ERR_ASN_NO_SIGNER, AD::kUnknownCa},
    // values a message may not hold
    {TIRNSSL_ERR_SECURITY_PARAMETER, AD::kIllegalParameter}, {TIRNSSL_ERR_EXTENSION_NOT_ALLOWED, AD::kIllegalParameter},
    {TIRNSSL_ERR_KEY_SHARE_NOT_OFFERED, AD::kIllegalParameter}, {TIRNSSL_ERR_SUITE_NOT_OFFERED, AD::kIllegalParameter},
    {TIRNSSL_ERR_CERT_CONTEXT, AD::kIllegalParameter}, {TIRNSSL_ERR_ECC_PEER_KEY, AD::kIllegalParameter},
    {TIRNSSL_ERR_ECC_CURVE, AD::kIllegalParameter}, {TIRNSSL_ERR_ECC_CURVE_TYPE, AD::kIllegalParameter},
    {TIRNSSL_ERR_PEER_KEY_DECODE, AD::kIllegalParameter}, {TC_ERR_ECC_NOT_ON_CURVE, AD::kIllegalParameter},
    {TC_ERR_ECC_INFINITY, AD::kIllegalParameter}, {TC_ERR_ECC_OUT_OF_RANGE, AD::kIllegalParameter},
    {TC_ERR_CERT_ALGO_ID, AD::kIllegalParameter},
    // bytes that do not frame
    {TIRNSSL_ERR_BUFFER, AD::kDecodeError}, {TC_ERR_BUFFER, AD::kDecodeError},
    {TIRNSSL_ERR_MESSAGE_INCOMPLETE, AD::kDecodeError}, {TIRNSSL_ERR_DECODE_MESSAGE, AD::kDecodeError},
    {TIRNSSL_ERR_RECORD_LENGTH, AD::kDecodeError}, {TIRNSSL_ERR_MESSAGE_TOO_LARGE, AD::kDecodeError},
    {TIRNSSL_ERR_HEADER_PARSE, AD::kDecodeError}, {TIRNSSL_ERR_INCOMPLETE_DATA, AD::kDecodeError},
    // signatures and Finished that do not check out
    {TIRNSSL_ERR_VERIFY_SIGNATURE, AD::kDecryptError}, {TIRNSSL_ERR_VERIFY_CERT, AD::kDecryptError},
    {TIRNSSL_ERR_VERIFY_FINISHED, AD::kDecryptError}, {TC_ERR_SIG_VERIFY, AD::kDecryptError},
    {TIRNSSL_ERR_VERSION, AD::kProtocolVersion},
    {TIRNSSL_ERR_EXTENSION_NOT_REQUESTED, AD::kUnsupportedExtension},
    // our own failures
    {TC_ERR_MEMORY, AD::kInternalError}, {TIRNSSL_ERR_MEMORY, AD::kInternalError},
    {TC_ERR_BAD_ARG, AD::kInternalError}, {TC_ERR_BAD_STATE, AD::kInternalError}, {TC_ERR_MUTEX, AD::kInternalError},
    {TC_ERR_RNG_FAILURE, AD::kInternalError}, {TC_ERR_MISSING_RNG, AD::kInternalError},
    {TIRNSSL_ERR_INPUT_STATE, AD::kInternalError}, {TIRNSSL_ERR_BUILD_MESSAGE, AD::kInternalError},
    {TIRNSSL_ERR_ENCRYPT, AD::kInternalError}, {TIRNSSL_ERR_RSA_SIGNATURE_FAULT, AD::kInternalError},
    {TIRNSSL_ERR_SUITES, AD::kInternalError}, {TIRNSSL_ERR_ECC_MAKE_KEY, AD::kInternalError},
    {TIRNSSL_ERR_ECC_EXPORT, AD::kInternalError},
    // a handshake that cannot agree: every other code
    {TIRNSSL_ERR_MATCH_SUITE, AD::kHandshakeFailure}, {TIRNSSL_ERR_COMPRESSION_MISMATCH, AD::kHandshakeFailure},
    {TIRNSSL_ERR_BAD_SUITE, AD::kHandshakeFailure}, {TIRNSSL_ERR_EMS_REQUIRED, AD::kHandshakeFailure},
    {TIRNSSL_ERR_DH_KEY_SIZE, AD::kHandshakeFailure}, {TIRNSSL_ERR_NO_PEER_CERT, AD::kHandshakeFailure},
    {TIRNSSL_ERR_NO_PRIVATE_KEY, AD::kHandshakeFailure}, {TIRNSSL_ERR_RSA_KEY_SIZE, AD::kHandshakeFailure},
    {TIRNSSL_ERR_DOMAIN_MISMATCH, AD::kHandshakeFailure}, {TIRNSSL_ERR_RENEGOTIATION, AD::kHandshakeFailure},
    {TC_ERR_ASN_ECC_KEY, AD::kHandshakeFailure},
};
// clang-format on

TEST(AlertPolicy, TheMapCodeByCode)
{
    for (const Row& row : kMap)
        EXPECT_EQ(tirn::AlertForCode(row.code), row.alert) << "code " << row.code;
}

// ---- SendAlert ----

class Alerts : public Reader {};

TEST_F(Alerts, ASecondFatalAlertIsNotSent)
{
    EXPECT_EQ(tirn::SendAlert(conn, tirn::AlertLevel::kFatal, AD::kDecodeError), 0);
    const Bytes first = wire.out;
    EXPECT_EQ(first, Bytes({kAlert, 3, 3, 0, 2, 2, AD::kDecodeError}));
    EXPECT_EQ(tirn::SendAlert(conn, tirn::AlertLevel::kFatal, AD::kHandshakeFailure), 0);
    EXPECT_EQ(tirn::Refuse(conn, TIRNSSL_ERR_VERSION), TIRNSSL_ERR_VERSION);
    EXPECT_EQ(tirn::FailWithAlert(conn, AD::kInternalError, TC_ERR_MEMORY), TC_ERR_MEMORY);
    EXPECT_EQ(wire.out, first);
    EXPECT_EQ(conn->alertSent.description, AD::kDecodeError);
    // A warning is still a warning.
    EXPECT_EQ(tirn::SendAlert(conn, tirn::AlertLevel::kWarning, AD::kCloseNotify), 0);
    EXPECT_EQ(wire.out.size(), 2 * first.size());
}

TEST_F(Alerts, ThePeersFatalAlertIsNotAnswered)
{
    Feed(Record(kAlert, {2, AD::kHandshakeFailure}));
    EXPECT_EQ(Read(), TIRNSSL_ERR_FATAL_ALERT);
    EXPECT_EQ(tirn::SendAlert(conn, tirn::AlertLevel::kFatal, AD::kInternalError), 0);
    EXPECT_EQ(tirn::Refuse(conn, TIRNSSL_ERR_BUFFER), TIRNSSL_ERR_BUFFER);
    EXPECT_TRUE(wire.out.empty());
}

// ---- the reader's failures: each ends with its alert ----

TEST_F(Alerts, EveryReaderFailureHereEndsWithItsAlert)
{
    struct Case {
        const char* name;
        bool protect;
        Bytes record;
        int code;
        uint8_t alert;
    };
    const Case cases[] = {
        {"an empty alert record", false, Record(kAlert, {}), TIRNSSL_ERR_RECORD_LENGTH, AD::kDecodeError},
        {"a one-byte alert record", false, Record(kAlert, {1}), TC_ERR_BUFFER, AD::kDecodeError},
        {"a GCM record shorter than nonce and tag", true, Record(kData, Bytes(23, 0)), TIRNSSL_ERR_CIPHERTEXT_SANITY,
         AD::kBadRecordMac},
        {"a CBC record of no whole blocks", true, Record(kData, Bytes(47, 0)), TIRNSSL_ERR_CIPHERTEXT_SANITY,
         AD::kBadRecordMac},
        {"a record of another type inside a ClientHello", false, Join({Record(kHs, {1, 0, 1}), Record(kCcs, {1})}),
         TIRNSSL_ERR_OUT_OF_ORDER, AD::kUnexpectedMessage},
        {"a record version after the hellos", false, Record(kHs, Message(2, 4), {3, 1}), TIRNSSL_ERR_VERSION,
         AD::kProtocolVersion},
        {"a record body over 17510 bytes", false, {kData, 3, 3, 0x44, 0x67}, TIRNSSL_ERR_RECORD_LENGTH,
         AD::kDecodeError},
        {"a content type 24", false, Record(24, {1}), TIRNSSL_ERR_RECORD_TYPE, AD::kUnexpectedMessage},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        conn->connectState = tirn::kConnectVersionSettled;
        if (c.protect)
            Protect(c.record.size() == 5 + 23 ? kGcm : kCbc);
        Feed(c.record);
        int ret = 0;
        for (int i = 0; i < 3 && ret == 0; i++)
            ret = Read();
        EXPECT_EQ(ret, c.code) << c.name;
        conn->error = ret; // as the callers store it
        EXPECT_TRUE(SentAlert(c.alert)) << c.name << ": sent " << conn->alertSent.description;
        const Bytes sent = wire.out;
        EXPECT_EQ(tirn::ProcessIncomingRecord(conn), c.code) << c.name << ": the failure sticks";
        EXPECT_EQ(wire.out, sent) << c.name << ": one alert";
        if (!c.protect) {
            EXPECT_EQ(sent.size(), size_t {7}) << c.name;
        }
    }
}

} // namespace
