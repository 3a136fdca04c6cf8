// The inbound TLS 1.3 handshake: the dispatcher checks each message the
// record layer has reassembled against what has been received, runs its
// reader, adds it to the transcript, answers a failure with one fatal
// alert and, on a client, moves the key schedule on.
#include "handshake/tls13.h"
#include "keys/key_schedule13.h"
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

bool Has(const SslConnection* conn, uint32_t bit)
{
    return (conn->receivedMessages & bit) != 0;
}

// A message that may come once: -395 the second time.
int Once(SslConnection* conn, uint32_t bit)
{
    if (Has(conn, bit))
        return TIRNSSL_ERR_DUPLICATE_MESSAGE;
    conn->receivedMessages |= bit;
    return 0;
}

int Rule(bool ok)
{
    return ok ? 0 : TIRNSSL_ERR_OUT_OF_ORDER;
}

// A hello's 2-bit count: -395 once it has reached limit.
int CountHello(SslConnection* conn, uint32_t mask, uint32_t one, uint32_t limit)
{
    const uint32_t count = (conn->receivedMessages & mask) / one;
    if (count >= limit)
        return TIRNSSL_ERR_DUPLICATE_MESSAGE;
    conn->receivedMessages += one;
    return 0;
}

// After the handshake only these come: a ticket (skipped), a key update,
// and the types whose rules then refuse them.
bool PostHandshakeType(uint8_t type)
{
    switch (type) {
    case HandshakeType::kNewSessionTicket:
    case HandshakeType::kCertificate:
    case HandshakeType::kCertificateRequest:
    case HandshakeType::kFinished:
    case HandshakeType::kKeyUpdate:
        return true;
    default:
        return false;
    }
}

// The server's Finished rule: a certificate we asked for has come, and one
// that holds a certificate has been proved by its CertificateVerify.
bool ClientFlightComplete(const SslConnection* conn)
{
    if (conn->certificateRequested && !Has(conn, Received::kCertificate))
        return false;
    return !HasOption(conn, Option::PeerCertSeen) || Has(conn, Received::kCertificateVerify);
}

int ReadMessage(SslConnection* conn, const uint8_t* input, uint32_t* index, uint8_t type, uint32_t size,
                uint8_t* helloType)
{
    switch (type) {
    case HandshakeType::kClientHello: return ReadTls13ClientHello(conn, input, index, size);
    case HandshakeType::kServerHello: return ReadTls13ServerHello(conn, input, index, size, helloType);
    case HandshakeType::kEncryptedExtensions: return ReadTls13EncryptedExtensions(conn, input, index, size);
    case HandshakeType::kCertificate: return ReadTls13Certificate(conn, input, index, size);
    case HandshakeType::kCertificateRequest: return ReadTls13CertificateRequest(conn, input, index, size);
    case HandshakeType::kCertificateVerify: return ReadTls13CertificateVerify(conn, input, index, size);
    case HandshakeType::kFinished: return ReadTls13Finished(conn, input, index, size);
    case HandshakeType::kKeyUpdate: return ReadKeyUpdate(conn, input, index, size);
    default: return TIRNSSL_ERR_MESSAGE_ORDER;
    }
}

bool Hashed(uint8_t type)
{
    return type != HandshakeType::kClientHello && type != HandshakeType::kNewSessionTicket &&
           type != HandshakeType::kKeyUpdate;
}

// A client's key schedule: the handshake keys once the ServerHello is in
// the transcript, the application secrets once the server's Finished is.
int AdvanceClientSchedule(SslConnection* conn, uint8_t type, uint8_t helloType)
{
    if (!Client(conn) || !IsTls13Connection(conn))
        return 0;
    int ret = 0;
    if (type == HandshakeType::kServerHello && helloType == HandshakeType::kServerHello) {
        ret = ComputeEarlySecret(conn);
        if (ret == 0)
            ret = ComputeHandshakeSecret(conn);
        if (ret == 0)
            ret = ExpandTrafficSecrets(conn, kSecretHandshake, kDirectionBoth, 1);
        if (ret == 0)
            ret = SetupRecordCiphers(conn, kSetupBoth);
    } else if (type == HandshakeType::kFinished && !HandshakeComplete(conn)) {
        ret = ComputeMasterSecret(conn);
        if (ret == 0)
            ret = ExpandTrafficSecrets(conn, kSecretApplication, kDirectionBoth, 1);
    }
    return ret;
}

} // namespace

int CheckTls13MessageOrder(SslConnection* conn, uint8_t type)
{
    const bool client = Client(conn);
    if (HandshakeComplete(conn) && !PostHandshakeType(type))
        return TIRNSSL_ERR_OUT_OF_ORDER;
    // Each side's first message is the peer's hello.
    if (!client && type != HandshakeType::kClientHello && !Has(conn, Received::kClientHelloCount))
        return TIRNSSL_ERR_OUT_OF_ORDER;
    if (client && type != HandshakeType::kServerHello && conn->serverState == ServerState::kNone)
        return TIRNSSL_ERR_OUT_OF_ORDER;
    const uint8_t server = conn->serverState;
    const uint8_t peer = conn->clientState;
    int ret;
    switch (type) {
    case HandshakeType::kClientHello:
        // a second one only answers our retry
        if ((ret = CountHello(conn, Received::kClientHelloCount, Received::kClientHelloOne, 2)) != 0)
            return ret;
        return Rule(!client && peer <= ClientState::kSecondHelloAwaited);
    case HandshakeType::kServerHello:
        if ((ret = CountHello(conn, Received::kServerHelloCount, Received::kServerHelloOne, 1)) != 0)
            return ret;
        return Rule(client);
    case HandshakeType::kNewSessionTicket:
        return Rule(client && peer >= ClientState::kFinished);
    case HandshakeType::kEncryptedExtensions:
        if ((ret = Once(conn, Received::kEncryptedExtensions)) != 0)
            return ret;
        return Rule(client && server == ServerState::kServerHello);
    case HandshakeType::kCertificate:
        if ((ret = Once(conn, Received::kCertificate)) != 0)
            return ret;
        // A client's certificate only answers our request.
        if (!client)
            return Rule(server >= ServerState::kFinished && conn->certificateRequested);
        return Rule(server == ServerState::kEncryptedExtensions);
    case HandshakeType::kCertificateRequest:
        if ((ret = Once(conn, Received::kCertificateRequest)) != 0)
            return ret;
        return Rule(client && server == ServerState::kEncryptedExtensions);
    case HandshakeType::kCertificateVerify:
        if ((ret = Once(conn, Received::kCertificateVerify)) != 0)
            return ret;
        if (!client)
            return Rule(server >= ServerState::kFinished && peer >= ClientState::kHello &&
                        Has(conn, Received::kCertificate) && HasOption(conn, Option::PeerCertSeen));
        return Rule(server == ServerState::kCertificate);
    case HandshakeType::kFinished:
        if ((ret = Once(conn, Received::kFinished)) != 0)
            return ret;
        if (!client)
            return Rule(server == ServerState::kFinished && peer >= ClientState::kHello &&
                        ClientFlightComplete(conn));
        return Rule(server == ServerState::kCertificateVerify && peer >= ClientState::kHello);
    case HandshakeType::kKeyUpdate:
        // Only once our own Finished is out: the keys it moves must be the
        // application keys.
        return Rule(HandshakeComplete(conn));
    default:
        return TIRNSSL_ERR_MESSAGE_ORDER;
    }
}

int DispatchTls13Message(SslConnection* conn, uint8_t* input, uint32_t* index, uint8_t type, uint32_t size,
                         uint32_t end)
{
    if (conn == nullptr || input == nullptr || index == nullptr)
        return TC_ERR_BAD_ARG;
    if (*index > end || size > end - *index)
        return TIRNSSL_ERR_INCOMPLETE_DATA;
    const uint32_t start = *index;
    int ret = CheckTls13MessageOrder(conn, type);
    if (ret != 0)
        return Refuse(conn, ret);
    if (type == HandshakeType::kNewSessionTicket) {
        // Tickets are not kept: read and dropped.
        *index += size;
        return 0;
    }
    uint8_t helloType = type;
    ret = ReadMessage(conn, input, index, type, size, &helloType);
    // A reader that queued an answer it could not send yet has still done
    // its work.
    const int pending = ret == TIRNSSL_ERR_WANT_WRITE ? ret : 0;
    if (ret != 0 && ret != TIRNSSL_ERR_WANT_WRITE)
        return Refuse(conn, ret);
    if (*index != start + size)
        return Refuse(conn, TIRNSSL_ERR_DECODE_MESSAGE);
    // A retry is no ServerHello of its own: the real one may still come.
    if (helloType == kHelloRetryRequestType)
        conn->receivedMessages -= Received::kServerHelloOne;
    if (Hashed(type) && (ret = UpdateTranscriptFromMessage(conn, input + start, size)) != 0)
        return ret;
    if ((ret = AdvanceClientSchedule(conn, type, helloType)) != 0)
        return ret;
    return pending;
}

} // namespace tirn
