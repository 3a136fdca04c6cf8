// The TLS 1.3 ServerHello and HelloRetryRequest: the server's writer and
// the client's reader, which tells the two apart by the fixed random,
// hands a TLS 1.2 or lower answer to the TLS 1.0-1.2 reader when downgrade
// is allowed, and otherwise checks the echo and the suite against what the
// ClientHello offered. A retry restarts the transcript with the hash of the
// first ClientHello.
#include <string.h>

#include "extensions/extension.h"
#include "handshake/tls13.h"
#include "internal/util.h"
#include "keys/key_schedule13.h"
#include "keys/keys.h"
#include "record/record.h"
#include "tirncrypt/error.h"
#include "tirncrypt/random.h"
#include "tirnssl/error.h"

namespace tirn {

namespace {

// message_hash header: type 254 and the hash length as a 3-byte length.
constexpr uint8_t kMessageHashHeader[3] = {HandshakeType::kMessageHash, 0, 0};

bool SameView(ByteView a, ByteView b)
{
    return a.size == b.size && (a.size == 0 || memcmp(a.data, b.data, a.size) == 0);
}

// A server that answered at TLS 1.2 or lower: the TLS 1.0-1.2 reader takes
// the whole message when a lower version may be negotiated.
int HandOver(SslConnection* conn, const uint8_t* input, uint32_t* index, uint32_t size)
{
    if (!HasOption(conn, Option::Downgrade) || conn->minDowngrade >= kTls13Minor)
        return FailWithAlert(conn, AlertDescription::kProtocolVersion, TIRNSSL_ERR_VERSION);
    conn->handshake.offeredVersion = Tls12Version();
    return ReadServerHello(conn, input, index, size);
}

// The suite the server chose must be a TLS 1.3 suite of our list.
int TakeSuite(SslConnection* conn, const uint8_t suite[2])
{
    if (suite[0] != kTls13SuiteByte)
        return TIRNSSL_ERR_SECURITY_PARAMETER;
    if (!SuiteInOwnList(conn, suite))
        return TIRNSSL_ERR_SUITE_NOT_OFFERED;
    conn->suite[0] = suite[0];
    conn->suite[1] = suite[1];
    return SetCipherSpec(conn) == 0 ? 0 : TIRNSSL_ERR_SECURITY_PARAMETER;
}

int ReadTls13Answer(SslConnection* conn, const ServerHelloMsg& m, bool retry)
{
    HandshakeSecrets* hs = conn->secrets;
    memcpy(hs->serverRandom, m.random.data, kRandomSize);
    if (!SameView(m.sessionId, OfferedSessionId(conn)) || m.compression != kCompressionNull)
        return TIRNSSL_ERR_SECURITY_PARAMETER;
    SetOption(conn, Option::HaveSessionId);
    int ret = TakeSuite(conn, m.suite);
    if (ret != 0)
        return ret;
    const uint8_t msgType = retry ? ExtensionMessage::kHelloRetryRequest : ExtensionMessage::kServerHello;
    ret = ParseExtensions(conn, m.extensions.data, static_cast<uint16_t>(m.extensions.size), msgType, nullptr);
    if (ret != 0)
        return ret;
    // A retry's cookie is not echoed (cookies are not built): a server that
    // sends one refuses the second hello.
    if (retry) {
        conn->receivedMessages |= Received::kHelloRetryRequest;
        SetOption(conn, Option::Tls13);
        conn->serverState = ServerState::kHelloRetryRequest;
        return ReplaceTranscriptWithMessageHash(conn);
    }
    // Without the server's share there is no (EC)DHE secret, and no key
    // may come from public data alone.
    if (hs->tls13Stage != kStageSharedSecret)
        return FailWithAlert(conn, AlertDescription::kMissingExtension, TIRNSSL_ERR_INCOMPLETE_DATA);
    conn->record.encryptionOn = 1;
    conn->serverState = ServerState::kServerHello;
    return 0;
}

// The retry's extension block: response nodes written for message type 6.
int WriteRetryBlock(SslConnection* conn, uint8_t* out, uint32_t outSize, uint8_t, uint32_t* length)
{
    return WriteExtensionResponse(conn, out, outSize, ExtensionMessage::kHelloRetryRequest, length);
}

} // namespace

int ReplaceTranscriptWithMessageHash(SslConnection* conn)
{
    if (conn == nullptr || conn->handshake.hashes == nullptr)
        return TC_ERR_BAD_ARG;
    Tls13Hash hash;
    if (Tls13HashOf(conn->cipherSpec.macAlgorithm, &hash) != 0)
        return TC_ERR_BAD_ARG;
    uint8_t entry[kHandshakeHeaderSize + TC_SHA384_DIGEST_SIZE];
    memcpy(entry, kMessageHashHeader, sizeof kMessageHashHeader);
    entry[sizeof kMessageHashHeader] = static_cast<uint8_t>(hash.size);
    int ret = Tls13TranscriptHash(conn, hash, entry + kHandshakeHeaderSize);
    if (ret == 0)
        ret = InitHandshakeHashes(conn);
    if (ret == 0)
        ret = UpdateTranscript(conn, entry, kHandshakeHeaderSize + hash.size);
    return ret;
}

int ReadTls13ServerHello(SslConnection* conn, const uint8_t* input, uint32_t* index, uint32_t size, uint8_t* msgType)
{
    if (conn == nullptr || conn->secrets == nullptr || msgType == nullptr)
        return TC_ERR_BAD_ARG;
    *msgType = HandshakeType::kServerHello;
    ServerHelloMsg m;
    uint32_t used = 0;
    int ret = ParseServerHello({input + *index, size}, &m, &used);
    if (ret != 0)
        return ret;
    if (m.version.major != conn->version.major || m.version.minor > kTls12Minor)
        return FailWithAlert(conn, AlertDescription::kProtocolVersion, TIRNSSL_ERR_VERSION);
    if (m.version.minor < kTls12Minor || !m.hasExtensions)
        return HandOver(conn, input, index, size);
    if (used != size)
        return TIRNSSL_ERR_BUFFER;
    const bool retry = memcmp(m.random.data, kHelloRetryRandom, kRandomSize) == 0;
    if (retry) {
        *msgType = kHelloRetryRequestType;
        if ((conn->receivedMessages & Received::kHelloRetryRequest) != 0)
            return FailWithAlert(conn, AlertDescription::kUnexpectedMessage, TIRNSSL_ERR_DUPLICATE_MESSAGE);
    }
    int found = 0;
    ret = PreScanSupportedVersions(conn, m.extensions.data, static_cast<uint16_t>(m.extensions.size),
                                   retry ? ExtensionMessage::kHelloRetryRequest : ExtensionMessage::kServerHello,
                                   &found);
    if (ret < 0)
        return ret;
    if (!found || !IsTls13Connection(conn))
        return HandOver(conn, input, index, size);
    if ((ret = ReadTls13Answer(conn, m, retry)) != 0)
        return ret;
    *index += size;
    return 0;
}

int WriteTls13ServerHello(SslConnection* conn, uint8_t type)
{
    if (conn == nullptr || conn->secrets == nullptr)
        return TC_ERR_BAD_ARG;
    const bool retry = type == kHelloRetryRequestType;
    int ret = retry ? ReplaceTranscriptWithMessageHash(conn) : 0;
    if (ret != 0)
        return ret;
    // Pre-shared keys are not built: the answer always carries our share.
    ClearOption(conn, Option::Tls13NoDhe);
    HandshakeSecrets* hs = conn->secrets;
    if (retry)
        memcpy(hs->serverRandom, kHelloRetryRandom, kRandomSize);
    else if ((ret = tc_RNG_GenerateBlock(conn->rng, hs->serverRandom, kRandomSize)) != 0)
        return ret;
    const uint8_t extType = retry ? ExtensionMessage::kHelloRetryRequest : ExtensionMessage::kServerHello;
    uint32_t extSize = 0;
    if ((ret = GetExtensionResponseSize(conn, extType, &extSize)) != 0)
        return ret;
    ServerHelloMsg m = {};
    m.version = Tls12Version();
    m.random = {hs->serverRandom, kRandomSize};
    m.sessionId = {hs->sessionId, hs->sessionIdSz};
    m.suite[0] = conn->suite[0];
    m.suite[1] = conn->suite[1];
    m.compression = kCompressionNull;
    // A retry goes out at once; a ServerHello waits for the rest of the
    // flight when messages are grouped.
    const uint32_t grouped = GetOption(conn, Option::GroupMessages);
    if (retry)
        ClearOption(conn, Option::GroupMessages);
    else
        conn->serverState = ServerState::kServerHello;
    ret = QueueHelloMessage(conn, HandshakeType::kServerHello, m, WriteServerHelloFields, extSize,
                            retry ? WriteRetryBlock : WriteExtensionResponse);
    SetOption(conn, Option::GroupMessages, grouped);
    return ret;
}

} // namespace tirn
