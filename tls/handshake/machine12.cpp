// What the connect and accept machines share: how a call starts (a fatal
// code sticks, waiting output goes first), how it stops (always with a code
// stored), reading until the peer's flight is in, the end of a handshake,
// the front that the data calls use, and the seam to the TLS 1.3 machines.
#include <errno.h>

#include "handshake/tls13.h"
#include "record/record.h"
#include "tirncrypt/error.h"
#include "tirnssl/error.h"
#include "tirnssl/handshake.h"

namespace tirn {

namespace {

bool Retryable(int code)
{
    return code == TIRNSSL_ERR_WANT_READ || code == TIRNSSL_ERR_WANT_WRITE;
}

// The alert for a failure the peer's bytes caused where no reader on the
// way sent one (record framing, key shares and points found bad after
// parsing, out-of-place ChangeCipherSpec), so the peer hears why the
// handshake ends instead of seeing the transport drop; 0 for the codes
// that are not the peer's fault or already answer an alert.
uint8_t FallbackAlert(int code)
{
    switch (code) {
    case TIRNSSL_ERR_RECORD_TYPE:
    case TIRNSSL_ERR_OUT_OF_ORDER:
    case TIRNSSL_ERR_PEER_CERT_VERIFY_NEEDED:
    case TIRNSSL_ERR_FINISHED_BEFORE_CCS:
    case TIRNSSL_ERR_DUPLICATE_MESSAGE:
        return AlertDescription::kUnexpectedMessage;
    case TIRNSSL_ERR_RECORD_LENGTH:
    case TIRNSSL_ERR_MESSAGE_TOO_LARGE:
    case TIRNSSL_ERR_HEADER_PARSE:
    case TIRNSSL_ERR_INCOMPLETE_DATA:
    case TIRNSSL_ERR_BUFFER:
        return AlertDescription::kDecodeError;
    case TIRNSSL_ERR_ECC_PEER_KEY:
    case TIRNSSL_ERR_ECC_CURVE:
    case TIRNSSL_ERR_ECC_CURVE_TYPE:
    case TIRNSSL_ERR_PEER_KEY_DECODE:
    case TC_ERR_ECC_NOT_ON_CURVE:
    case TC_ERR_ECC_INFINITY:
    case TC_ERR_ECC_OUT_OF_RANGE:
    case TC_ERR_CERT_ALGO_ID:
        return AlertDescription::kIllegalParameter;
    case TIRNSSL_ERR_VERSION:
        return AlertDescription::kProtocolVersion;
    default:
        return 0;
    }
}

constexpr Tls13Handover kTls13 = {Tls13Connect, Tls13Accept, WriteTls13ClientHello};
const Tls13Handover* tls13 = &kTls13;

} // namespace

const Tls13Handover& Tls13Machines()
{
    return *tls13;
}

void SetTls13Machines(const Tls13Handover* machines)
{
    tls13 = machines != nullptr ? machines : &kTls13;
}

int StopHandshakeCall(SslConnection* conn, int code)
{
    conn->error = code < 0 ? code : TIRNSSL_ERR_INPUT_STATE;
    const uint8_t alert = FallbackAlert(conn->error);
    if (alert != 0 && conn->alertSent.level != AlertLevel::kFatal)
        SendAlert(conn, AlertLevel::kFatal, alert);
    return -1;
}

int EnterHandshakeCall(SslConnection* conn, uint8_t* state, bool writingState, uint8_t next)
{
    if (conn->error != 0 && !Retryable(conn->error)) {
        // Once failed, always failed: only the alert that was waiting may
        // still leave.
        if (conn->output.length > 0)
            FlushOutput(conn);
        return -1;
    }
    conn->error = 0;
    if (conn->output.length == 0)
        return 0;
    const int ret = FlushOutput(conn);
    if (ret != 0)
        return StopHandshakeCall(conn, ret);
    if (writingState && conn->fragmentOffset == 0)
        *state = next;
    return 0;
}

int ReadUntil(SslConnection* conn, bool (*done)(const SslConnection* conn))
{
    // Grouped messages wait in the output; the flight they make must leave
    // before its answer is waited for.
    if (!done(conn) && conn->output.length > 0) {
        const int ret = FlushOutput(conn);
        if (ret != 0)
            return ret;
    }
    while (!done(conn)) {
        const int ret = ProcessIncomingRecord(conn);
        if (ret < 0)
            return ret;
        // A fatal code the reader stored ends the reading here.
        if (conn->error != 0 && !Retryable(conn->error))
            return conn->error;
    }
    return 0;
}

int FinishHandshakeCall(SslConnection* conn)
{
    if (conn->handshakeDoneCallback != nullptr) {
        const int ret = conn->handshakeDoneCallback(conn, conn->handshakeDoneArg);
        if (ret < 0)
            return StopHandshakeCall(conn, ret);
    }
    if (!HasOption(conn, Option::KeepResources))
        FreeHandshakeResources(conn);
    return 1;
}

int NegotiateHandshake(SslConnection* conn)
{
    return TirnSSL_negotiate(conn);
}

} // namespace tirn

using namespace tirn;

extern "C" {

int TirnSSL_negotiate(SslConnection* conn)
{
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    const uint32_t side = GetOption(conn, Option::Side);
    if (side == kSideServer)
        return TirnSSL_accept(conn);
    if (side == kSideClient)
        return TirnSSL_connect(conn);
    return -1;
}

} // extern "C"
