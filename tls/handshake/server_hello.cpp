// ServerHello: its wire form, the server's writer (with the downgrade
// sentinel of RFC 8446 section 4.1.3) and the client's reader, which
// settles the version, the suite and resumption.
#include <string.h>

#include "handshake/handshake.h"
#include "extensions/extension.h"
#include "internal/util.h"
#include "keys/keys.h"
#include "session/session_cache.h"
#include "tirncrypt/error.h"
#include "tirncrypt/memory.h"
#include "tirncrypt/random.h"
#include "tirnssl/error.h"

namespace tirn {

namespace {

constexpr uint32_t kMinServerHello = 35;
// Only the seven bytes both sentinels share; the eighth tells them apart, 01 for a server that
// settled on TLS 1.2 and 00 for one that settled lower.
constexpr uint8_t kSentinel[7] = {'D', 'O', 'W', 'N', 'G', 'R', 'D'};
// With a random of 32 bytes this is 24: the shared bytes take 24 to 30 and the telling byte is 31.
constexpr int kSentinelAt = kRandomSize - 8;

} // namespace

int ParseServerHello(ByteView body, ServerHelloMsg* out, uint32_t* used)
{
    *out = {};
    // A first bound only. With an empty session id the head takes 2 + 32 + 1 = 35 bytes, and the
    // suite and compression need three more, so the shortest body that parses has 38.
    if (body.size < kMinServerHello)
        return TIRNSSL_ERR_BUFFER;
    WireReader r = ReaderOf(body);
    if (!ParseHelloHead(r, &out->version, &out->random, &out->sessionId))
        return TIRNSSL_ERR_BUFFER;
    if (!r.U8(out->suite[0]) || !r.U8(out->suite[1]) || !r.U8(out->compression))
        return TIRNSSL_ERR_BUFFER;
    return ParseHelloTail(body, r, &out->hasExtensions, &out->extensions, used);
}

// The extension block is not written here, even if m carries one; WriteServerHello hands over its
// size and its writer separately.
void WriteServerHelloFields(const ServerHelloMsg& m, WireWriter& w)
{
    WriteHelloHead(w, m.version, m.random, m.sessionId);
    w.U8(m.suite[0]);
    w.U8(m.suite[1]);
    w.U8(m.compression);
}

// ---- server: writing ----

namespace {

// A server able to speak TLS 1.3 (or 1.2) that settles lower says so in the
// last 8 bytes of its random.
void PlaceSentinel(const SslConnection* conn, uint8_t* random)
{
    const SslMethod* m = conn->ctx->method;
    const uint8_t negotiated = conn->version.minor;
    int last = -1;
    // The last byte depends on what was given up. A TLS 1.3 method settling on TLS 1.2 gives 1 and
    // on TLS 1.1 gives 0; a TLS 1.2 method settling on TLS 1.1 also gives 0.
    if (MethodIsAtLeastTls13(conn))
        last = negotiated == kTls12Minor ? 1 : 0;
    else if (m->major == kSslMajor && m->minor == kTls12Minor && negotiated < kTls12Minor)
        last = 0;
    // Nothing was given up, so all 32 bytes stay random; a sentinel here would make clients abort
    // a proper handshake.
    if (last < 0)
        return;
    memcpy(random + kSentinelAt, kSentinel, sizeof kSentinel);
    random[kRandomSize - 1] = static_cast<uint8_t>(last);
}

} // namespace

int WriteServerHello(SslConnection* conn)
{
    HandshakeSecrets* hs = conn->secrets;
    if (hs == nullptr)
        return TC_ERR_BAD_ARG;
    uint32_t extSize = 0;
    int ret = GetExtensionResponseSize(conn, ExtensionMessage::kServerHello, &extSize);
    if (ret != 0)
        return ret;
    const bool resuming = HasOption(conn, Option::Resuming);
    // When resuming, ResumeServerSession has already drawn the server random and derived the keys
    // from it. A new one here would no longer match those keys.
    if (!resuming) {
        // The random and the session id come from one draw.
        uint8_t fresh[kRandomSize + kSessionIdSize];
        if ((ret = tc_RNG_GenerateBlock(conn->rng, fresh, sizeof fresh)) != 0)
            return ret;
        // The sentinel goes in before the copy, so the random that is sent and the one used for
        // key derivation are the same bytes.
        PlaceSentinel(conn, fresh);
        memcpy(hs->serverRandom, fresh, kRandomSize);
        memcpy(hs->sessionId, fresh + kRandomSize, kSessionIdSize);
        hs->sessionIdSz = kSessionIdSize;
        SecureZero(fresh, sizeof fresh);
    }
    const bool cacheOff = HasOption(conn, Option::SessionCacheOff);
    ServerHelloMsg m = {};
    m.version = conn->version;
    m.random = {hs->serverRandom, kRandomSize};
    // With the cache off the client gets an empty session id, and so nothing it could offer for
    // resumption later. The id drawn above still stays in the secrets.
    m.sessionId = {hs->sessionId, cacheOff ? 0u : uint32_t{kSessionIdSize}};
    m.suite[0] = conn->suite[0];
    m.suite[1] = conn->suite[1];
    m.compression = HasOption(conn, Option::Compression) ? kCompressionZlib : kCompressionNull;

    conn->serverState = ServerState::kServerHello;
    return QueueHelloMessage(conn, HandshakeType::kServerHello, m, WriteServerHelloFields, extSize,
                             WriteExtensionResponse);
}

// ---- client: reading ----

int AcceptServerVersion(SslConnection* conn, ProtocolVersion version)
{
    // The server may answer with our version or a lower one, never a higher one or another major
    // number.
    if (version.major != conn->version.major || version.minor > conn->version.minor)
        return TIRNSSL_ERR_VERSION;
    if (version.minor == conn->version.minor)
        return 0;
    // A lower version needs the Downgrade option and must not fall below minDowngrade. With a
    // minimum of minor 2, a TLS 1.2 client (minor 3) takes TLS 1.1 (minor 2) but refuses TLS 1.0
    // (minor 1).
    if (!HasOption(conn, Option::Downgrade) || version.minor < conn->minDowngrade)
        return TIRNSSL_ERR_VERSION;
    if (version.minor < kTls13Minor)
        conn->version.minor = version.minor;
    return 0;
}

namespace {

// A suite of TLS 1.3, or one that needs TLS 1.2 on an older connection,
// cannot be what this ServerHello settles.
bool FitsVersion(const SslConnection* conn, const uint8_t suite[2])
{
    if (suite[0] == kTls13SuiteByte)
        return false;
    // This relies on conn->version already being the server's choice, so AcceptServerVersion has
    // to run first.
    return conn->version.minor >= kTls12Minor || SuiteRequires(suite[0], suite[1], kNeedsTls12) == 0;
}

int ChooseServerCompression(SslConnection* conn, uint8_t method)
{
    if (method != kCompressionNull && !HasOption(conn, Option::Compression))
        return TIRNSSL_ERR_COMPRESSION_MISMATCH;
    // From here on the option means that compression was agreed, not just offered: a null answer
    // clears it.
    if (method != kCompressionZlib)
        ClearOption(conn, Option::Compression);
    return 0;
}

bool SameSessionId(const SslConnection* conn)
{
    const HandshakeSecrets* hs = conn->secrets;
    // Both ids must have the full length, so two empty ids do not count as a match, and a short id
    // is not compared together with old bytes left behind it in the buffer.
    return hs->sessionIdSz == kSessionIdSize && conn->session.sessionIdSz == kSessionIdSize &&
           memcmp(hs->sessionId, conn->session.sessionId, kSessionIdSize) == 0;
}

bool SentinelRefused(const SslConnection* conn)
{
    const uint8_t* random = conn->secrets->serverRandom;
    if (memcmp(random + kSentinelAt, kSentinel, sizeof kSentinel) != 0)
        return false;
    const uint8_t last = random[kRandomSize - 1];
    // We offered TLS 1.3 when our hello carried supported_versions.
    const bool offeredTls13 = conn->handshake.offeredTls13 != 0 ||
                              FindExtension(conn->handshake.extensions, ExtensionType::kSupportedVersions) != nullptr;
    // A client that offered TLS 1.3 refuses both endings, because each says that the server could
    // have settled on a higher version.
    if (offeredTls13)
        return last == 0 || last == 1;
    const SslMethod* m = conn->ctx->method;
    // For a TLS 1.2 client only 00 is a downgrade. An ending of 01 comes from a TLS 1.3 server
    // that settled on TLS 1.2, which is the best this client can get.
    return m->major == kSslMajor && m->minor == kTls12Minor && last == 0;
}

// The server resumed our session: it must keep the session's suite and its
// extended-master-secret state (RFC 7627 section 5.3).
int ResumeClientSession(SslConnection* conn)
{
    const SslSession& s = conn->session;
    const bool ems = HasOption(conn, Option::ExtendedMasterSecret);
    if (conn->suite[0] != s.suite[0] || conn->suite[1] != s.suite[1] || ems != (s.extendedMasterSecret != 0))
        return FailWithAlert(conn, AlertDescription::kIllegalParameter, TIRNSSL_ERR_BAD_SUITE);
    // The cipher spec comes before the key block, because the suite decides how much key material
    // is needed.
    if (SetCipherSpec(conn) != 0)
        return TIRNSSL_ERR_BAD_SUITE;
    // The master secret is the old session's, but the key block also takes in both new randoms, so
    // the keys differ from those of the earlier connection.
    memcpy(conn->secrets->masterSecret, s.masterSecret, kSecretSize);
    const int ret = HasOption(conn, Option::Tls) ? DeriveKeyBlock(conn) : DeriveSsl3KeyBlock(conn);
    // A resuming server sends no certificate, key exchange or hello done, so its state jumps past
    // them and its ChangeCipherSpec and Finished are expected next.
    conn->serverState = ServerState::kHelloDone;
    return ret;
}

} // namespace

// Without a suite list nothing matches, so ReadServerHello then refuses any suite the server
// names.
bool SuiteInOwnList(const SslConnection* conn, const uint8_t suite[2])
{
    const SslSuites* s = conn->handshake.suites;
    for (int i = 0; s != nullptr && i + 1 < s->suiteSz; i += 2)
        if (s->suites[i] == suite[0] && s->suites[i + 1] == suite[1])
            return true;
    return false;
}

int ReadServerHello(SslConnection* conn, const uint8_t* input, uint32_t* index, uint32_t size)
{
    HandshakeSecrets* hs = conn->secrets;
    if (hs == nullptr)
        return TC_ERR_BAD_ARG;
    ServerHelloMsg m;
    uint32_t used = 0;
    // The views in m point into input, so what must outlast this call is copied into the secrets
    // below.
    int ret = ParseServerHello({input + *index, size}, &m, &used);
    if (ret != 0)
        return ret;
    if ((ret = AcceptServerVersion(conn, m.version)) != 0)
        return FailWithAlert(conn, AlertDescription::kProtocolVersion, ret);
    memcpy(hs->serverRandom, m.random.data, kRandomSize);
    // The size is stored even when it is 0; SameSessionId then fails and the handshake is a full
    // one. The parser allows at most 32 bytes, so the cast loses nothing.
    hs->sessionIdSz = static_cast<uint8_t>(m.sessionId.size);
    if (m.sessionId.size > 0) {
        memcpy(hs->sessionId, m.sessionId.data, m.sessionId.size);
        SetOption(conn, Option::HaveSessionId);
    }
    conn->suite[0] = m.suite[0];
    conn->suite[1] = m.suite[1];
    if (!SuiteInOwnList(conn, conn->suite) || !FitsVersion(conn, conn->suite))
        return FailWithAlert(conn, AlertDescription::kIllegalParameter, TIRNSSL_ERR_MATCH_SUITE);
    if ((ret = ChooseServerCompression(conn, m.compression)) != 0)
        return ret;
    // An SSL 3.0 connection leaves an extension block unread, though used still counts it, so the
    // index moves past it.
    if (m.hasExtensions && IsTls(conn)) {
        ret = ParseExtensions(conn, m.extensions.data, static_cast<uint16_t>(m.extensions.size),
                              ExtensionMessage::kServerHello, nullptr);
        if (ret != 0) {
            const int alert = ExtensionFailureAlert(ret);
            // A negative alert number means that no alert belongs to this failure, and only the
            // error is returned.
            return alert >= 0 ? FailWithAlert(conn, static_cast<uint8_t>(alert), ret) : ret;
        }
    } else if (!m.hasExtensions) {
        // The server did not answer the extended master secret.
        ClearOption(conn, Option::ExtendedMasterSecret);
    }
    *index += used;
    conn->serverState = ServerState::kServerHello;
    return FinishServerHello(conn);
}

// Runs after the extensions have been read, because ResumeClientSession compares the extended
// master secret state they settle.
int FinishServerHello(SslConnection* conn)
{
    if (conn->secrets == nullptr)
        return TC_ERR_BAD_ARG;
    if (HasOption(conn, Option::Resuming)) {
        // The server agrees to resume by sending back our session id. With any other id the offer
        // is dropped and a full handshake follows, which is no error.
        if (SameSessionId(conn))
            return ResumeClientSession(conn);
        ClearOption(conn, Option::Resuming);
    }
    // Only full handshakes get this far. Our own server likewise places the sentinel only in the
    // random of a full handshake.
    if (SentinelRefused(conn))
        return FailWithAlert(conn, AlertDescription::kIllegalParameter, TIRNSSL_ERR_VERSION);
    return SetCipherSpec(conn);
}

} // namespace tirn
