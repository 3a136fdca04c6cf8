// The TLS 1.0-1.2 client: the resumable connect machine. Each state either
// writes one message, reads until the server's messages it waits for have
// been handled, or does nothing; a call that stops on want-read or
// want-write resumes in the same state, and one that queued its message
// moves on once the queue has drained.
#include <errno.h>

#include "handshake/handshake.h"
#include "record/record.h"
#include "tirncrypt/error.h"
#include "tirnssl/error.h"
#include "tirnssl/handshake.h"

namespace tirn {

namespace {

using namespace Connect12;

bool WritingState(uint8_t state)
{
    return state == kSendHello || (state >= kSendCertificate && state <= kSendFinished);
}

bool ServerFlightIn(const SslConnection* conn)
{
    // A resumed session's flight ends with the server's Finished; whether
    // it resumes is known once the ServerHello has been read.
    const uint8_t target = HasOption(conn, Option::Resuming) ? ServerState::kFinished : ServerState::kHelloDone;
    return conn->serverState >= target || IsTls13Connection(conn);
}

bool ServerFinishedIn(const SslConnection* conn)
{
    return conn->serverState >= ServerState::kFinished;
}

bool SendsCertificate(const SslConnection* conn)
{
    return GetOption(conn, Option::CertSendMode) != kCertSendNone && !HasOption(conn, Option::Resuming);
}

// One state's work: 0 to go on to the next state, or a code.
int Step(SslConnection* conn, uint8_t state)
{
    switch (state) {
    case kSendHello: return WriteClientHello(conn);
    case kReadServerFlight: return ReadUntil(conn, ServerFlightIn);
    case kSendCertificate: return SendsCertificate(conn) ? WriteOwnCertificate(conn) : 0;
    case kSendKeyExchange: return HasOption(conn, Option::Resuming) ? 0 : WriteClientKeyExchange(conn);
    case kSendCertificateVerify: return SendsCertificate(conn) ? WriteCertificateVerify(conn) : 0;
    case kSendChangeCipherSpec: return SendChangeCipherSpec(conn);
    case kSendFinished: return WriteFinished(conn);
    case kReadServerFinished: return ReadUntil(conn, ServerFinishedIn);
    default: return 0;
    }
}

} // namespace

int Tls12Connect(SslConnection* conn)
{
    if (EnterHandshakeCall(conn, &conn->connectState, WritingState(conn->connectState),
                           static_cast<uint8_t>(conn->connectState + 1)) != 0)
        return -1;
    for (;;) {
        const uint8_t state = conn->connectState;
        if (state > kDone)
            return StopHandshakeCall(conn, TIRNSSL_ERR_INPUT_STATE);
        // The server chose TLS 1.3: its machine takes the connection over.
        if (state >= kReadServerFlight && state <= kSendKeyExchange && IsTls13Connection(conn))
            return Tls13Machines().connect(conn);
        if (state == kAfterServerFlight && HasOption(conn, Option::StopAfterServerHello))
            return 1;
        if (state == kDone)
            return FinishHandshakeCall(conn);
        const int ret = Step(conn, state);
        if (ret != 0)
            return StopHandshakeCall(conn, ret);
        conn->connectState = static_cast<uint8_t>(state + 1);
    }
}

} // namespace tirn

using namespace tirn;

extern "C" {

int TirnSSL_connect(SslConnection* conn)
{
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    errno = 0;
    if (IsTls13Connection(conn))
        return Tls13Machines().connect(conn);
    if (IsServerSide(conn))
        return RefuseHandshakeCall(conn, TIRNSSL_ERR_SIDE);
    return Tls12Connect(conn);
}

int TirnSSL_ConnectToServerHello(SslConnection* conn)
{
    if (conn == nullptr)
        return 0;
    SetOption(conn, Option::StopAfterServerHello);
    const int ret = TirnSSL_connect(conn);
    ClearOption(conn, Option::StopAfterServerHello);
    return ret;
}

} // extern "C"
