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
    Refuse(conn, conn->error);
    return -1;
}

int RefuseHandshakeCall(SslConnection* conn, int code)
{
    conn->error = code;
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
    if (writingState && conn->handshake.fragmentOffset == 0)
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
    // The public call's 1 or -1 with the code stored, as the seam's 0 or
    // that code.
    if (TirnSSL_negotiate(conn) == 1)
        return 0;
    return conn->error < 0 ? conn->error : TIRNSSL_ERR_INPUT_STATE;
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
