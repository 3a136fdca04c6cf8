// The alert policy: one map from a failure's code to the fatal alert that
// answers it, and the two ways a failing unit answers: the map's alert, or
// one the unit names because it knows better. A connection sends at most
// one fatal alert (SendAlert refuses a second), so the first answer on the
// way out of a failure is the one the peer hears: the reader and the
// handshake machines answer with the map what nothing on the way did.
#include "record/record.h"
#include "tirncrypt/error.h"
#include "tirnssl/error.h"

namespace tirn {

namespace AD = AlertDescription;

uint8_t AlertForCode(int code)
{
    switch (code) {
    // Not failures, or nothing to answer: the transport is gone, or the peer
    // closed or ended the connection with an alert of its own.
    case 0:
    case TIRNSSL_ERR_WANT_READ:
    case TIRNSSL_ERR_WANT_WRITE:
    case TIRNSSL_ERR_PEER_CLOSE_NOTIFY:
    case TIRNSSL_ERR_FATAL_ALERT:
    case TIRNSSL_ERR_SOCKET:
    case TIRNSSL_ERR_PEER_CLOSED_TRANSPORT:
    case TIRNSSL_ERR_RECV_OVERRUN:
    case TIRNSSL_ERR_SEND_OVERRUN:
    // Calls on a connection that cannot take them: no handshake to answer.
    case TIRNSSL_ERR_SIDE:
    case TIRNSSL_ERR_NOT_READY:
        return 0;

    case TIRNSSL_ERR_OUT_OF_ORDER:
    case TIRNSSL_ERR_DUPLICATE_MESSAGE:
    case TIRNSSL_ERR_MESSAGE_ORDER:
    case TIRNSSL_ERR_FINISHED_BEFORE_CCS:
    case TIRNSSL_ERR_HANDSHAKE_TYPE:
    case TIRNSSL_ERR_RECORD_TYPE:
    case TIRNSSL_ERR_PEER_CERT_VERIFY_NEEDED:
    case TIRNSSL_ERR_ALERT_COUNT:
        return AD::kUnexpectedMessage;

    case TIRNSSL_ERR_DECRYPT:
    case TIRNSSL_ERR_VERIFY_MAC:
    case TIRNSSL_ERR_CIPHERTEXT_SANITY:
        return AD::kBadRecordMac;

    case TIRNSSL_ERR_CHAIN_DEPTH:
        return AD::kBadCertificate;
    case TC_ERR_ASN_BEFORE_DATE:
    case TC_ERR_ASN_AFTER_DATE:
        return AD::kCertificateExpired;
    case TC_ERR_ASN_NO_SIGNER:
        return AD::kUnknownCa;

    case TIRNSSL_ERR_SECURITY_PARAMETER:
    case TIRNSSL_ERR_EXTENSION_NOT_ALLOWED:
    case TIRNSSL_ERR_KEY_SHARE_NOT_OFFERED:
    case TIRNSSL_ERR_SUITE_NOT_OFFERED:
    case TIRNSSL_ERR_CERT_CONTEXT:
    case TIRNSSL_ERR_ECC_PEER_KEY:
    case TIRNSSL_ERR_ECC_CURVE:
    case TIRNSSL_ERR_ECC_CURVE_TYPE:
    case TIRNSSL_ERR_PEER_KEY_DECODE:
    case TC_ERR_ECC_NOT_ON_CURVE:
    case TC_ERR_ECC_INFINITY:
    case TC_ERR_ECC_OUT_OF_RANGE:
    case TC_ERR_CERT_ALGO_ID:
        return AD::kIllegalParameter;

    case TIRNSSL_ERR_BUFFER:
    case TC_ERR_BUFFER:
    case TIRNSSL_ERR_MESSAGE_INCOMPLETE:
    case TIRNSSL_ERR_DECODE_MESSAGE:
    case TIRNSSL_ERR_RECORD_LENGTH:
    case TIRNSSL_ERR_MESSAGE_TOO_LARGE:
    case TIRNSSL_ERR_HEADER_PARSE:
    case TIRNSSL_ERR_INCOMPLETE_DATA:
        return AD::kDecodeError;

    case TIRNSSL_ERR_VERIFY_SIGNATURE:
    case TIRNSSL_ERR_VERIFY_CERT:
    case TIRNSSL_ERR_VERIFY_FINISHED:
    case TC_ERR_SIG_VERIFY:
        return AD::kDecryptError;

    case TIRNSSL_ERR_VERSION:
        return AD::kProtocolVersion;

    case TIRNSSL_ERR_EXTENSION_NOT_REQUESTED:
        return AD::kUnsupportedExtension;

    // Our own failures, the peer's bytes aside.
    case TC_ERR_MEMORY:
    case TIRNSSL_ERR_MEMORY:
    case TC_ERR_BAD_ARG:
    case TC_ERR_BAD_STATE:
    case TC_ERR_MUTEX:
    case TC_ERR_RNG_FAILURE:
    case TC_ERR_MISSING_RNG:
    case TIRNSSL_ERR_INPUT_STATE:
    case TIRNSSL_ERR_BUILD_MESSAGE:
    case TIRNSSL_ERR_ENCRYPT:
    case TIRNSSL_ERR_RSA_SIGNATURE_FAULT:
    case TIRNSSL_ERR_SUITES:
    case TIRNSSL_ERR_ECC_MAKE_KEY:
    case TIRNSSL_ERR_ECC_EXPORT:
        return AD::kInternalError;

    // Everything else is a handshake that cannot agree: suites, versions of
    // keys, certificates and parameters either side refuses.
    default:
        return code < 0 ? AD::kHandshakeFailure : 0;
    }
}

namespace {

// The first answer on the way out of a failure stands: once a fatal alert
// has passed either way nothing is built or flushed here (one still queued
// leaves with the next flush of the handshake call).
void Answer(SslConnection* conn, uint8_t description)
{
    if (description != 0 && conn->alertSent.level != AlertLevel::kFatal
        && conn->alertReceived.level != AlertLevel::kFatal)
        SendAlert(conn, AlertLevel::kFatal, description);
}

} // namespace

int Refuse(SslConnection* conn, int code)
{
    Answer(conn, AlertForCode(code));
    return code;
}

int FailWithAlert(SslConnection* conn, uint8_t description, int code)
{
    Answer(conn, description);
    return code;
}

} // namespace tirn
