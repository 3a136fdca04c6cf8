// The TLS 1.0-1.2 server: the resumable accept machine and the resumption
// of a cached session.
#include <errno.h>
#include <string.h>

#include "handshake/handshake.h"
#include "internal/util.h"
#include "keys/keys.h"
#include "record/record.h"
#include "session/session_cache.h"
#include "tirncrypt/error.h"
#include "tirncrypt/random.h"
#include "tirnssl/error.h"
#include "tirnssl/handshake.h"

namespace tirn {

namespace {

using namespace Accept12;

// The state after each one; 0 marks a value that is no state.
constexpr uint8_t kNext[] = {
    kAfterClientHello, 0, kSendServerHello, 0, kSendCertificate, kCertificateStatus, 0, kSendKeyExchange, 0,
    kSendCertificateRequest, kSendHelloDone, kReadClientFlight, kAfterClientFlight, kSendChangeCipherSpec,
    kSendFinished, kReadResumedFinished, kDone, kDone,
};

// The range test comes first because it guards the table lookup. The table has 18 entries: 1 and 3
// land on a zero and are refused, and 18 is already past the end.
bool IsState(uint8_t state)
{
    return state < sizeof kNext && (kNext[state] != 0 || state == kReadClientHello);
}

// A message of these states is queued whole before it is flushed. When the flush could not finish,
// the next call must send the rest and move to the next state, not build the message again.
bool WritingState(uint8_t state)
{
    switch (state) {
    case kSendServerHello:
    case kSendCertificate:
    case kSendKeyExchange:
    case kSendCertificateRequest:
    case kSendHelloDone:
    case kSendChangeCipherSpec:
    case kSendFinished:
        return true;
    default:
        return false;
    }
}

// The comparison is "at least", so ReadUntil also stops when the client's state has already moved
// beyond the hello.
bool ClientHelloIn(const SslConnection* conn)
{
    return conn->clientState >= ClientState::kHello;
}

bool ClientFinishedIn(const SslConnection* conn)
{
    return conn->clientState >= ClientState::kFinished;
}

bool Resuming(const SslConnection* conn)
{
    return HasOption(conn, Option::Resuming);
}

// Returns 0 when the step is finished or does not apply, and Tls12Accept then moves on; anything
// else stops the call in the same state. A resumed handshake passes through the same states as a
// full one, but everything between ServerHello and ChangeCipherSpec does nothing.
int Step(SslConnection* conn, uint8_t state)
{
    switch (state) {
    case kReadClientHello: return ReadUntil(conn, ClientHelloIn);
    case kSendServerHello: return WriteServerHello(conn);
    case kSendCertificate: return Resuming(conn) ? 0 : WriteOwnCertificate(conn);
    case kSendKeyExchange: return Resuming(conn) ? 0 : WriteServerKeyExchange(conn);
    case kSendCertificateRequest:
        return HasOption(conn, Option::VerifyPeer) && !Resuming(conn) ? WriteCertificateRequest(conn) : 0;
    case kSendHelloDone: return Resuming(conn) ? 0 : WriteServerHelloDone(conn);
    case kReadClientFlight: return Resuming(conn) ? 0 : ReadUntil(conn, ClientFinishedIn);
    case kSendChangeCipherSpec: return SendChangeCipherSpec(conn);
    case kSendFinished: return WriteFinished(conn);
    // The order of the Finished messages depends on resumption. In a full handshake the client's
    // was read in kReadClientFlight, before ours went out; in a resumed one ours goes first and
    // the client's is awaited here.
    case kReadResumedFinished: return Resuming(conn) ? ReadUntil(conn, ClientFinishedIn) : 0;
    default: return 0;
    }
}

// Where the cached suite stands in a suite list, or -1.
int IndexOf(const uint8_t* list, int size, const uint8_t suite[2])
{
    // The result is a byte offset, not a suite number: a match on the third suite gives 4. An odd
    // last byte is never compared.
    for (int i = 0; i + 1 < size; i += 2)
        if (list[i] == suite[0] && list[i + 1] == suite[1])
            return i;
    return -1;
}

} // namespace

int Tls12Accept(SslConnection* conn)
{
    const uint8_t entry = conn->acceptState;
    // The following state is handed over for the case that a writing state only had its flush
    // left. An invalid entry is passed as it is, since it must not index kNext; the loop then
    // refuses it.
    if (EnterHandshakeCall(conn, &conn->acceptState, WritingState(entry), IsState(entry) ? kNext[entry] : entry) != 0)
        return -1;
    for (;;) {
        const uint8_t state = conn->acceptState;
        if (!IsState(state))
            return StopHandshakeCall(conn, TIRNSSL_ERR_INPUT_STATE);
        // The version is known only after the ClientHello has been read, so the handover to TLS
        // 1.3 happens here, before a ServerHello of the older form is written.
        if (state == kAfterClientHello && IsTls13Connection(conn))
            return Tls13Machines().accept(conn);
        if (state == kDone)
            return FinishHandshakeCall(conn);
        const int ret = Step(conn, state);
        if (ret != 0)
            return StopHandshakeCall(conn, ret);
        conn->acceptState = kNext[state];
    }
}

// A return of 0 covers both outcomes: the session is resumed if Option::Resuming is still set, and
// a full handshake follows if it was cleared. A nonzero return ends the handshake.
int ResumeServerSession(SslConnection* conn, const SslSuites* peer)
{
    HandshakeSecrets* hs = conn->secrets;
    const SslSession* cached = LookupSession(conn, hs->masterSecret);
    if (cached == nullptr) {
        ClearOption(conn, Option::Resuming);
        return 0;
    }
    const bool cachedEms = cached->extendedMasterSecret != 0;
    const bool ourEms = HasOption(conn, Option::ExtendedMasterSecret);
    // A session and a hello that differ on the extended master secret are never resumed. If only
    // the hello has it, a full handshake can still follow; if only the session has it, the
    // handshake fails.
    if (!cachedEms && ourEms) {
        ClearOption(conn, Option::Resuming);
        return 0;
    }
    if (cachedEms && !ourEms)
        return TIRNSSL_ERR_EMS_REQUIRED;
    if (peer->suiteSz == 0)
        return TIRNSSL_ERR_BAD_SUITE;
    // The session goes on with its own suite: when the client no longer
    // offers it, or we no longer take it, the handshake is a full one.
    const uint8_t* suite = conn->session.suite;
    const int peerAt = IndexOf(peer->suites, peer->suiteSz, suite);
    const SslSuites* own = conn->handshake.suites;
    const int ownAt = own != nullptr ? IndexOf(own->suites, own->suiteSz, suite) : -1;
    // TryChooseSuite runs only when both lists hold the suite, so it never gets an offset of -1.
    if (peerAt < 0 || ownAt < 0 || TryChooseSuite(conn, peer, ownAt, peerAt) != 0) {
        // This buffer was handed to LookupSession, so it is wiped before the full handshake agrees
        // on a secret of its own.
        SecureZero(hs->masterSecret, kSecretSize);
        ClearOption(conn, Option::Resuming);
        return 0;
    }
    // WriteServerHello draws a random only for a full handshake, so a resumed one gets its random
    // here. It must exist before the key block, which is derived from it.
    int ret = tc_RNG_GenerateBlock(conn->rng, hs->serverRandom, kRandomSize);
    if (ret != 0)
        return ret;
    ret = HasOption(conn, Option::Tls) ? DeriveKeyBlock(conn) : DeriveSsl3KeyBlock(conn);
    // A resuming client sends no ClientKeyExchange, so its state is moved past that message by
    // hand.
    conn->clientState = ClientState::kKeyExchange;
    return ret;
}

} // namespace tirn

using namespace tirn;

extern "C" {

int TirnSSL_accept(SslConnection* conn)
{
    if (conn == nullptr)
        return -1;
    errno = 0;
    if (!IsServerSide(conn))
        return RefuseHandshakeCall(conn, TIRNSSL_ERR_SIDE);
    if (!HasOwnCredentials(conn))
        return RefuseHandshakeCall(conn, TIRNSSL_ERR_NO_PRIVATE_KEY);
    // Tls13Accept calls back into this function when the client offered no TLS 1.3. The connection
    // no longer counts as TLS 1.3 by then, so the call goes on to Tls12Accept and does not circle.
    if (IsTls13Connection(conn))
        return Tls13Machines().accept(conn);
    return Tls12Accept(conn);
}

} // extern "C"
