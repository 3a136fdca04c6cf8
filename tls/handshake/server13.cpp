// The TLS 1.3 server: the resumable accept machine, with a retry when the
// client's shares hold none we take, the handshake secrets before
// EncryptedExtensions and the application keys with our Finished. A client
// that offers no TLS 1.3 goes on in the TLS 1.0-1.2 machine.
#include <errno.h>

#include "handshake/tls13.h"
#include "keys/groups.h"
#include "keys/key_schedule13.h"
#include "keys/key_share.h"
#include "record/record.h"
#include "tirncrypt/error.h"
#include "tirnssl/error.h"
#include "tirnssl/handshake.h"

namespace tirn {

namespace {

using namespace Accept13;

// The state after each one; 0 marks a value that is no state.
constexpr uint8_t kNext[] = {
    kSendHelloRetry, 0, kReadSecondHello, 0, kSendServerHello, kSendEncryptedExtensions, 0, kSendCertificateRequest,
    kSendCertificate, kSendCertificateVerify, kSendFinished, kReadClientFinished, 0, kDone, 0, kDone,
};

bool IsState(uint8_t state)
{
    return state < sizeof kNext && (kNext[state] != 0 || state == kReadHello);
}

bool WritingState(uint8_t state)
{
    switch (state) {
    case kSendHelloRetry:
    case kSendServerHello:
    case kSendEncryptedExtensions:
    case kSendCertificateRequest:
    case kSendCertificate:
    case kSendCertificateVerify:
    case kSendFinished:
        return true;
    default:
        return false;
    }
}

bool HelloIn(const SslConnection* conn)
{
    return conn->clientState >= ClientState::kHello;
}

bool ClientFinishedIn(const SslConnection* conn)
{
    return conn->clientState >= ClientState::kFinished;
}

bool Retrying(const SslConnection* conn)
{
    return conn->serverState == ServerState::kHelloRetryRequest;
}

bool Resuming(const SslConnection* conn)
{
    return HasOption(conn, Option::Resuming);
}

bool SendsCertificate(const SslConnection* conn)
{
    return !Resuming(conn) && GetOption(conn, Option::CertSendMode) != kCertSendNone;
}

int SendRetry(SslConnection* conn)
{
    // The retry's answer is the only ClientHello taken after it.
    conn->clientState = ClientState::kSecondHelloAwaited;
    return WriteTls13ServerHello(conn, kHelloRetryRequestType);
}

// The handshake secrets from the (EC)DHE secret, keys in both directions,
// then EncryptedExtensions under them. The shared secret is always
// computed: pre-shared keys are not built, so no handshake runs without it.
int SendEncryptedExtensions(SslConnection* conn)
{
    int ret = DeriveKeyShareSecret(conn);
    if (ret != 0)
        return ret;
    conn->record.encryptionOn = 1;
    if ((ret = PreferOwnGroups(conn)) != 0)
        return ret;
    if ((ret = ComputeHandshakeSecret(conn)) != 0)
        return ret;
    if ((ret = ExpandTrafficSecrets(conn, kSecretHandshake, kDirectionBoth, 1)) != 0)
        return ret;
    if ((ret = SetupRecordCiphers(conn, kSetupBoth)) != 0)
        return ret;
    return WriteTls13EncryptedExtensions(conn);
}

int Step(SslConnection* conn, uint8_t state)
{
    switch (state) {
    case kReadHello: return ReadUntil(conn, HelloIn);
    case kSendHelloRetry: return Retrying(conn) ? SendRetry(conn) : 0;
    case kReadSecondHello: return Retrying(conn) ? ReadUntil(conn, HelloIn) : 0;
    case kSendServerHello: return WriteTls13ServerHello(conn, HandshakeType::kServerHello);
    case kSendEncryptedExtensions: return SendEncryptedExtensions(conn);
    case kSendCertificateRequest:
        return HasOption(conn, Option::VerifyPeer) && !Resuming(conn) ? WriteTls13CertificateRequest(conn) : 0;
    case kSendCertificate: return SendsCertificate(conn) ? WriteTls13Certificate(conn) : 0;
    case kSendCertificateVerify: return SendsCertificate(conn) ? WriteTls13CertificateVerify(conn) : 0;
    case kSendFinished: return WriteTls13Finished(conn);
    case kReadClientFinished: return ReadUntil(conn, ClientFinishedIn);
    default: return 0;
    }
}

} // namespace

int Tls13Accept(SslConnection* conn)
{
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    errno = 0;
    if (!IsServerSide(conn))
        return RefuseHandshakeCall(conn, TIRNSSL_ERR_SIDE);
    if (!HasOwnCredentials(conn))
        return RefuseHandshakeCall(conn, TIRNSSL_ERR_NO_PRIVATE_KEY);
    const uint8_t entry = conn->acceptState;
    if (EnterHandshakeCall(conn, &conn->acceptState, WritingState(entry), IsState(entry) ? kNext[entry] : entry) != 0)
        return -1;
    for (;;) {
        const uint8_t state = conn->acceptState;
        if (!IsState(state))
            return StopHandshakeCall(conn, TIRNSSL_ERR_INPUT_STATE);
        if (state == kDone)
            return FinishHandshakeCall(conn);
        const int ret = Step(conn, state);
        if (ret != 0)
            return StopHandshakeCall(conn, ret);
        conn->acceptState = kNext[state];
        // The client offered no TLS 1.3: the older machine answers it.
        if (state == kReadHello && !IsTls13Connection(conn))
            return TirnSSL_accept(conn);
    }
}

} // namespace tirn
