// The TLS 1.3 ClientHello: the client's writer (the second hello after a
// HelloRetryRequest repeats the first one's random and session id) and the
// server's reader, which settles the version from supported_versions,
// hands anything below TLS 1.3 to the TLS 1.0-1.2 reader, and otherwise
// takes the client's shares and suites and chooses, or asks for a retry.
#include <string.h>

#include "extensions/extension.h"
#include "handshake/tls13.h"
#include "keys/key_schedule13.h"
#include "keys/keys.h"
#include "record/record.h"
#include "tirncrypt/error.h"
#include "tirncrypt/random.h"
#include "tirnssl/error.h"

namespace tirn {

namespace {

constexpr uint8_t kNullCompression[] = {kCompressionNull};

// Only a legacy_version of 3.3 can go on to TLS 1.3.
bool IsLegacyTls12(ProtocolVersion v)
{
    return v.major == kSslMajor && v.minor == kTls12Minor;
}

// A ClientHello that offers no TLS 1.3 goes to the TLS 1.0-1.2 reader when
// a lower version may be negotiated.
int HandOver(SslConnection* conn, const uint8_t* input, uint32_t* index, uint32_t size)
{
    if (!HasOption(conn, Option::Downgrade) || conn->version.minor < conn->minDowngrade)
        return FailWithAlert(conn, AlertDescription::kProtocolVersion, TIRNSSL_ERR_VERSION);
    const int ret = UpdateTranscriptFromMessage(conn, input + *index, size);
    return ret != 0 ? ret : ReadClientHello(conn, input, index, size);
}

// The version the hello settles: TLS 1.3 (1), or lower (0), or a code.
int SettleVersion(SslConnection* conn, const ClientHelloMsg& m)
{
    if (!IsLegacyTls12(m.version) || !m.hasExtensions)
        return 0;
    int found = 0;
    const int ret = PreScanSupportedVersions(conn, m.extensions.data, static_cast<uint16_t>(m.extensions.size),
                                             ExtensionMessage::kClientHello, &found);
    if (ret < 0)
        return ret;
    return found && IsTls13Connection(conn) ? 1 : 0;
}

int ParseTls13Offer(SslConnection* conn, const ClientHelloMsg& m, SslSuites* peer)
{
    HandshakeSecrets* hs = conn->secrets;
    memcpy(hs->clientRandom, m.random.data, kRandomSize);
    // Only 0 or 32 bytes: the middlebox form or none (a known limit).
    if (m.sessionId.size != 0 && m.sessionId.size != kSessionIdSize)
        return TIRNSSL_ERR_SECURITY_PARAMETER;
    memcpy(hs->sessionId, m.sessionId.data, m.sessionId.size);
    hs->sessionIdSz = static_cast<uint8_t>(m.sessionId.size);
    peer->suiteSz = static_cast<uint16_t>(m.suites.size);
    memcpy(peer->suites, m.suites.data, m.suites.size);
    if (m.compression.size != 1 || m.compression.data[0] != kCompressionNull)
        return TIRNSSL_ERR_SECURITY_PARAMETER;
    int ret = PopulateExtensions(conn, true);
    if (ret != 0)
        return ret;
    ret = ParseExtensions(conn, m.extensions.data, static_cast<uint16_t>(m.extensions.size),
                          ExtensionMessage::kClientHello, peer);
    // key_share and signature_algorithms are both required.
    if (ret == TIRNSSL_ERR_INCOMPLETE_DATA)
        return FailWithAlert(conn, AlertDescription::kMissingExtension, ret);
    return ret;
}

// What a HelloRetryRequest of ours asked the second hello for: a share for
// its group (the one we made our share for) under its suite.
struct RetryAsk {
    uint16_t group;
    uint8_t suite[2];
};

const KeyShareSlot* ChosenShare(const SslConnection* conn)
{
    const TlsExtension* node = FindExtension(conn->handshake.extensions, ExtensionType::kKeyShare);
    return node != nullptr ? static_cast<const KeyShareSlot*>(node->data) : nullptr;
}

RetryAsk AskedByRetry(const SslConnection* conn)
{
    const KeyShareSlot* ours = ChosenShare(conn);
    return {ours != nullptr ? ours->group : uint16_t {0}, {conn->suite[0], conn->suite[1]}};
}

// The second hello's choice answers the retry: the client's own share for
// the group it named, under the same suite, and no second retry. A hello
// without that share leaves our retry share chosen, with no peer bytes.
bool AnswersRetry(const SslConnection* conn, const RetryAsk& asked)
{
    const KeyShareSlot* chosen = ChosenShare(conn);
    return conn->serverState != ServerState::kHelloRetryRequest && chosen != nullptr
        && chosen->next == nullptr && chosen->group == asked.group && chosen->peerKey != nullptr
        && conn->suite[0] == asked.suite[0] && conn->suite[1] == asked.suite[1];
}

} // namespace

ByteView OfferedSessionId(const SslConnection* conn)
{
    const SslSession& s = conn->session;
    if (!HasOption(conn, Option::Resuming) || s.sessionIdSz == 0 || s.sessionIdSz > kSessionIdSize)
        return {s.sessionId, 0};
    return {s.sessionId, s.sessionIdSz};
}

int WriteTls13ClientHello(SslConnection* conn)
{
    if (conn == nullptr || conn->secrets == nullptr)
        return TC_ERR_BAD_ARG;
    if (conn->handshake.suites == nullptr)
        return TIRNSSL_ERR_SUITES;
    int ret = PopulateExtensions(conn, false);
    if (ret != 0)
        return ret;
    uint32_t extSize = 0;
    if ((ret = GetExtensionRequestSize(conn, ExtensionMessage::kClientHello, &extSize)) != 0)
        return ret;
    HandshakeSecrets* hs = conn->secrets;
    if (conn->connectState == Connect13::kSendHello &&
        (ret = tc_RNG_GenerateBlock(conn->rng, hs->clientRandom, kRandomSize)) != 0)
        return ret;
    // The signalling suite of secure renegotiation goes after ours when the
    // handshake may end at TLS 1.2.
    const uint16_t suiteBytes = conn->handshake.suites->suiteSz;
    const uint32_t scsv = SendsRenegotiationScsv(conn) ? sizeof kRenegotiationScsv : 0;
    uint8_t suites[kSuiteListSize + sizeof kRenegotiationScsv];
    memcpy(suites, conn->handshake.suites->suites, suiteBytes);
    memcpy(suites + suiteBytes, kRenegotiationScsv, scsv);

    ClientHelloMsg m = {};
    m.version = Tls12Version();
    m.random = {hs->clientRandom, kRandomSize};
    m.sessionId = OfferedSessionId(conn);
    m.suites = {suites, suiteBytes + scsv};
    m.compression = {kNullCompression, sizeof kNullCompression};

    conn->handshake.offeredVersion = conn->version;
    // A lower answer must then not carry the downgrade sentinel.
    conn->handshake.offeredTls13 = 1;
    conn->clientState = ClientState::kHello;
    // The hello goes out at once, grouping or not.
    const uint32_t grouped = GetOption(conn, Option::GroupMessages);
    ClearOption(conn, Option::GroupMessages);
    ret = QueueHelloMessage(conn, HandshakeType::kClientHello, m, WriteClientHelloFields, extSize,
                            WriteExtensionRequest);
    SetOption(conn, Option::GroupMessages, grouped);
    return ret;
}

int ReadTls13ClientHello(SslConnection* conn, const uint8_t* input, uint32_t* index, uint32_t size)
{
    if (conn->secrets == nullptr || conn->handshake.hashes == nullptr)
        return TC_ERR_BAD_ARG;
    ClientHelloMsg m;
    uint32_t used = 0;
    if (size >= 1 && input[*index] <= 2)
        return FailWithAlert(conn, AlertDescription::kProtocolVersion, TIRNSSL_ERR_SECURITY_PARAMETER);
    int ret = ParseClientHello({input + *index, size}, &m, &used);
    if (ret == 0 && used != size)
        ret = TIRNSSL_ERR_BUFFER;
    if (ret != 0)
        return ret;
    conn->handshake.offeredVersion = m.version;
    if ((ret = SettleVersion(conn, m)) < 0)
        return ret;
    if (ret == 0)
        return HandOver(conn, input, index, size);

    const bool second = conn->clientState == ClientState::kSecondHelloAwaited;
    RetryAsk asked = {};
    if (second) {
        asked = AskedByRetry(conn);
        conn->serverState = ServerState::kNone;
    }
    SslSuites peer = {};
    if ((ret = ParseTls13Offer(conn, m, &peer)) != 0)
        return ret;
    SetOption(conn, Option::CertSendMode, kCertSend);
    SetOption(conn, Option::HaveSessionId);
    // Pre-shared keys are not built: every handshake runs (EC)DHE.
    ClearOption(conn, Option::Tls13NoDhe);
    if ((ret = UpdateTranscriptFromMessage(conn, input + *index, size)) != 0)
        return ret;
    if ((ret = ChooseSuite(conn, &peer)) < 0)
        return FailWithAlert(conn, AlertDescription::kHandshakeFailure, ret);
    // RFC 8446 sections 4.1.2 and 4.1.4: the second hello answers the retry
    // with the share it asked for and the same suite; a second retry is
    // never asked for.
    if (second) {
        if (!AnswersRetry(conn, asked))
            return FailWithAlert(conn, AlertDescription::kIllegalParameter, TIRNSSL_ERR_KEY_SHARE_NOT_OFFERED);
        conn->serverState = ServerState::kHelloRetryRequest;
    }
    *index += size;
    conn->clientState = ClientState::kHello;
    if (conn->suite[0] != kTls13SuiteByte)
        return FailWithAlert(conn, AlertDescription::kHandshakeFailure, TIRNSSL_ERR_VERSION);
    return ComputeEarlySecret(conn);
}

} // namespace tirn
