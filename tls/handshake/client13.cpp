// The TLS 1.3 client: the resumable connect machine. Each state writes one
// message, reads until the server's messages it waits for have been
// handled, or does nothing; a call stopped by want-read or want-write
// resumes in its state, one whose message was queued moves on once the
// queue has drained, and any other failure sticks. A server that answers
// at TLS 1.2 or lower hands the connection to the TLS 1.0-1.2 machine.
#include <errno.h>

#include "handshake/tls13.h"
#include "record/record.h"
#include "tirncrypt/error.h"
#include "tirnssl/error.h"
#include "tirnssl/handshake.h"

namespace tirn {

namespace {

using namespace Connect13;

bool IsState(uint8_t state)
{
    return state <= kReadServerFlight || (state >= kSendCertificate && state <= kDone);
}

uint8_t Next(uint8_t state)
{
    switch (state) {
    case kReadServerFlight: return kSendCertificate;
    case kDone: return kDone;
    default: return static_cast<uint8_t>(state + 1);
    }
}

bool WritingState(uint8_t state)
{
    return state == kSendHello || state == kAfterServerHello || (state >= kSendCertificate && state <= kSendFinished);
}

bool HelloAnswered(const SslConnection* conn)
{
    return conn->serverState >= ServerState::kHelloRetryRequest;
}

bool ServerFinishedIn(const SslConnection* conn)
{
    return conn->serverState >= ServerState::kFinished;
}

bool SendsCertificate(const SslConnection* conn)
{
    return GetOption(conn, Option::CertSendMode) != kCertSendNone && !HasOption(conn, Option::Resuming);
}

bool StopsAfterServerHello(const SslConnection* conn)
{
    return HasOption(conn, Option::StopAfterServerHello);
}

int Step(SslConnection* conn, uint8_t state)
{
    switch (state) {
    case kSendHello: return WriteTls13ClientHello(conn);
    case kReadServerHello: return ReadUntil(conn, HelloAnswered);
    case kAfterServerHello:
        return conn->serverState == ServerState::kHelloRetryRequest ? WriteTls13ClientHello(conn) : 0;
    case kReadServerFlight: return ReadUntil(conn, ServerFinishedIn);
    case kSendCertificate: return SendsCertificate(conn) ? WriteTls13Certificate(conn) : 0;
    case kSendCertificateVerify: return SendsCertificate(conn) ? WriteTls13CertificateVerify(conn) : 0;
    case kSendFinished: return WriteTls13Finished(conn);
    default: return 0;
    }
}

} // namespace

int Tls13Connect(SslConnection* conn)
{
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    errno = 0;
    if (IsServerSide(conn))
        return RefuseHandshakeCall(conn, TIRNSSL_ERR_SIDE);
    const uint8_t entry = conn->connectState;
    if (EnterHandshakeCall(conn, &conn->connectState, IsState(entry) && WritingState(entry), Next(entry)) != 0)
        return -1;
    for (;;) {
        const uint8_t state = conn->connectState;
        if (!IsState(state))
            return StopHandshakeCall(conn, TIRNSSL_ERR_INPUT_STATE);
        if (state == kAfterServerHello && StopsAfterServerHello(conn))
            return 1;
        if (state == kDone)
            return FinishHandshakeCall(conn);
        const int ret = Step(conn, state);
        if (ret != 0)
            return StopHandshakeCall(conn, ret);
        // The server settled below TLS 1.3: the older machine reads the
        // rest of its flight from here.
        if (state == kReadServerHello && !IsTls13Connection(conn))
            return TirnSSL_connect(conn);
        conn->connectState = Next(state);
    }
}

} // namespace tirn
