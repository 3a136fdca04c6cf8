// The inbound TLS 1.0-1.2 dispatcher: each reassembled message is checked
// against what has been received (duplicates and order, by side), let
// through the gate of the handshake's phase, added to the transcript,
// handled by its type's reader, and must have been consumed exactly.
#include <string.h>

#include "handshake/handshake.h"
#include "keys/keys.h"
#include "record/record.h"
#include "tirncrypt/error.h"
#include "tirnssl/error.h"

namespace tirn {

namespace {

bool Client(const SslConnection* conn)
{
    return !IsServerSide(conn);
}

// A bit that may be received once: -395 the second time.
int Once(SslConnection* conn, uint32_t bit)
{
    if ((conn->receivedMessages & bit) != 0)
        return TIRNSSL_ERR_DUPLICATE_MESSAGE;
    conn->receivedMessages |= bit;
    return 0;
}

// A hello: its 2-bit count must still be 0.
int FirstHello(SslConnection* conn, uint32_t countMask, uint32_t one)
{
    if ((conn->receivedMessages & countMask) != 0)
        return TIRNSSL_ERR_DUPLICATE_MESSAGE;
    conn->receivedMessages |= one;
    return 0;
}

bool Has(const SslConnection* conn, uint32_t bit)
{
    return (conn->receivedMessages & bit) != 0;
}

int Rule(bool ok)
{
    return ok ? 0 : TIRNSSL_ERR_OUT_OF_ORDER;
}

// The server's flight on a client: after its ServerHello, before its
// ServerHelloDone, and never on a resumed session (whose ServerHello
// already settled the flight).
bool InServerFlight(const SslConnection* conn, uint8_t latestBefore)
{
    return Client(conn) && Has(conn, Received::kServerHelloCount) && conn->serverState >= ServerState::kServerHello &&
           conn->serverState <= latestBefore;
}

bool ServerHelloDoneNeedsCertificate(const SslConnection* conn)
{
    return conn->cipherSpec.kea != 4 && conn->cipherSpec.kea != 5 && conn->cipherSpec.kea != 6 &&
           !AnonymousSuite(conn);
}

bool ServerHelloDoneNeedsKeyExchange(const SslConnection* conn)
{
    return !StaticEcdhSuite(conn) && conn->cipherSpec.kea != kKeaRsa && conn->cipherSpec.kea != 7;
}

int ReadHelloRequest(SslConnection* conn, uint32_t size)
{
    if (size != 0)
        return TIRNSSL_ERR_BUFFER;
    if (!Client(conn))
        return FailWithAlert(conn, AlertDescription::kUnexpectedMessage, TIRNSSL_ERR_FATAL_ALERT);
    // Renegotiation is never started: the server hears so and we go on.
    return SendAlert(conn, AlertLevel::kWarning, AlertDescription::kNoRenegotiation);
}

// No datagram connection is made, so this only tells a TLS client that the
// server speaks the wrong protocol.
int ReadHelloVerifyRequest(SslConnection* conn, const uint8_t* input, uint32_t* index, uint32_t size)
{
    WireReader r(input + *index, size);
    uint8_t major = 0, minor = 0;
    ByteView cookie;
    if (size <= 2 || !r.U8(major) || !r.U8(minor) || !Vector8(r, &cookie))
        return TIRNSSL_ERR_BUFFER;
    if (major != kDatagramMajor || (minor != 253 && minor != 255) || !HasOption(conn, Option::Datagram))
        return TIRNSSL_ERR_VERSION;
    *index += size - r.Left();
    conn->serverState = ServerState::kHelloVerifyRequest;
    return 0;
}

// Status responses are never asked for: one that comes ends the handshake.
int ReadCertificateStatus(SslConnection* conn, const uint8_t* input, uint32_t* index, uint32_t size)
{
    WireReader r(input + *index, size);
    uint8_t statusType = 0;
    ByteView response;
    if (size > 3 && r.U8(statusType) && Vector24(r, &response) && r.Empty()) {
        *index += size;
        return FailWithAlert(conn, AlertDescription::kBadCertificateStatusResponse, TIRNSSL_ERR_BUFFER);
    }
    return TIRNSSL_ERR_BUFFER;
}

int Handle(SslConnection* conn, uint8_t* input, uint32_t* index, uint8_t type, uint32_t size)
{
    switch (type) {
    case HandshakeType::kClientHello: return ReadClientHello(conn, input, index, size);
    case HandshakeType::kServerHello: return ReadServerHello(conn, input, index, size);
    case kHelloVerifyRequestType: return ReadHelloVerifyRequest(conn, input, index, size);
    case HandshakeType::kCertificate: return ReadPeerCertificate(conn, input, index, size);
    case HandshakeType::kServerKeyExchange: return ReadServerKeyExchange(conn, input, index, size);
    case HandshakeType::kCertificateRequest: return ReadCertificateRequest(conn, input, index, size);
    case HandshakeType::kServerHelloDone: return ReadServerHelloDone(conn, input, index, size);
    case HandshakeType::kCertificateVerify: return ReadCertificateVerify(conn, input, index, size);
    case HandshakeType::kClientKeyExchange: return ReadClientKeyExchange(conn, input, index, size);
    case HandshakeType::kFinished: return ReadFinished(conn, input, index, size, false);
    case kCertificateStatusType: return ReadCertificateStatus(conn, input, index, size);
    default: return TIRNSSL_ERR_HANDSHAKE_TYPE;
    }
}

// The phase of the handshake lets through: after it only HelloRequest, and
// before the peer's hello only that hello.
bool PassesGate(const SslConnection* conn, uint8_t type)
{
    if (conn->handshakeState == kHandshakeDone)
        return type == HandshakeType::kHelloRequest;
    if (Client(conn))
        return conn->serverState != ServerState::kNone || type == HandshakeType::kServerHello;
    return conn->clientState != ClientState::kNone || type == HandshakeType::kClientHello;
}

} // namespace

int CheckMessageOrder(SslConnection* conn, uint8_t type)
{
    const bool client = Client(conn);
    int ret;
    switch (type) {
    case HandshakeType::kHelloRequest:
        // Not a duplicate however often it comes: each one is refused alike.
        conn->receivedMessages |= Received::kHelloRequest;
        return 0;
    case kHelloVerifyRequestType:
        return Once(conn, Received::kHelloVerifyRequest);
    case HandshakeType::kNewSessionTicket:
        return Once(conn, Received::kNewSessionTicket);
    case HandshakeType::kClientHello:
        if ((ret = FirstHello(conn, Received::kClientHelloCount, Received::kClientHelloOne)) != 0)
            return ret;
        return Rule(!client);
    case HandshakeType::kServerHello:
        if ((ret = FirstHello(conn, Received::kServerHelloCount, Received::kServerHelloOne)) != 0)
            return ret;
        return Rule(client);
    case HandshakeType::kCertificate:
        if ((ret = Once(conn, Received::kCertificate)) != 0)
            return ret;
        // A client's certificate answers our request, so it comes after our
        // ServerHelloDone.
        if (client)
            return Rule(InServerFlight(conn, ServerState::kServerHello));
        return Rule(Has(conn, Received::kClientHelloCount) && conn->serverState >= ServerState::kHelloDone);
    case HandshakeType::kServerKeyExchange:
        if ((ret = Once(conn, Received::kServerKeyExchange)) != 0)
            return ret;
        return Rule(InServerFlight(conn, ServerState::kCertificate));
    case HandshakeType::kCertificateRequest:
        if ((ret = Once(conn, Received::kCertificateRequest)) != 0)
            return ret;
        return Rule(InServerFlight(conn, ServerState::kKeyExchange));
    case HandshakeType::kServerHelloDone:
        if ((ret = Once(conn, Received::kServerHelloDone)) != 0)
            return ret;
        return Rule(InServerFlight(conn, ServerState::kKeyExchange) &&
                    (Has(conn, Received::kCertificate) || !ServerHelloDoneNeedsCertificate(conn)) &&
                    (Has(conn, Received::kServerKeyExchange) || !ServerHelloDoneNeedsKeyExchange(conn)));
    case HandshakeType::kCertificateVerify:
        if ((ret = Once(conn, Received::kCertificateVerify)) != 0)
            return ret;
        // It signs the transcript up to the ClientKeyExchange, so it can only
        // come after it, and only for a certificate that was sent.
        return Rule(!client && Has(conn, Received::kCertificate) && Has(conn, Received::kClientKeyExchange) &&
                    HasOption(conn, Option::PeerCertSeen));
    case HandshakeType::kClientKeyExchange:
        if ((ret = Once(conn, Received::kClientKeyExchange)) != 0)
            return ret;
        // Our ServerKeyExchange parameters must have gone out first.
        return Rule(!client && Has(conn, Received::kClientHelloCount) && !HasOption(conn, Option::Resuming) &&
                    conn->serverState >= ServerState::kHelloDone);
    case HandshakeType::kFinished:
        if ((ret = Once(conn, Received::kFinished)) != 0)
            return ret;
        return Has(conn, Received::kChangeCipherSpec) ? 0 : TIRNSSL_ERR_FINISHED_BEFORE_CCS;
    case kCertificateStatusType:
        if ((ret = Once(conn, Received::kCertificateStatus)) != 0)
            return ret;
        return Rule(client && Has(conn, Received::kCertificate) && !Has(conn, Received::kServerKeyExchange));
    default:
        return TIRNSSL_ERR_MESSAGE_ORDER;
    }
}

int DispatchHandshakeMessage(SslConnection* conn, uint8_t* input, uint32_t* index, uint8_t type, uint32_t size,
                             uint32_t total)
{
    if (conn == nullptr || input == nullptr || index == nullptr)
        return TC_ERR_BAD_ARG;
    if (*index > total || size > total - *index)
        return TIRNSSL_ERR_INCOMPLETE_DATA;
    const uint32_t messageEnd = *index + size;

    int ret = CheckMessageOrder(conn, type);
    if (ret != 0)
        return Refuse(conn, ret);
    if (!PassesGate(conn, type))
        return FailWithAlert(conn, AlertDescription::kUnexpectedMessage, TIRNSSL_ERR_OUT_OF_ORDER);
    if (type == HandshakeType::kHelloRequest)
        return ReadHelloRequest(conn, size);

    if (conn->handshake.hashes == nullptr)
        return TC_ERR_BAD_ARG;
    if ((ret = UpdateTranscriptFromMessage(conn, input + *index, size)) != 0)
        return ret;
    if ((ret = Handle(conn, input, index, type, size)) != 0)
        return Refuse(conn, ret);
    // A reader leaves the index after what it read, which must be the
    // whole message.
    if (*index != messageEnd)
        return FailWithAlert(conn, AlertDescription::kDecodeError, TIRNSSL_ERR_DECODE_MESSAGE);
    return 0;
}

} // namespace tirn
