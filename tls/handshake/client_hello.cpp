// ClientHello: its wire form, the client's writer and the server's reader
// (version negotiation, session id, suites, compression, extensions, then
// resumption or the suite choice).
#include <string.h>

#include "handshake/handshake.h"
#include "extensions/extension.h"
#include "keys/groups.h"
#include "keys/keys.h"
#include "record/record.h"
#include "tirncrypt/error.h"
#include "tirncrypt/memory.h"
#include "tirncrypt/random.h"
#include "tirnssl/error.h"

namespace tirn {

namespace {

// Turns ClientHello bytes into a ClientHelloMsg and back, and applies a received hello to the
// connection. The parsers copy nothing: their views point into the input body, so the reader
// copies what it keeps into the secrets and a local suite list. When writing, the extensions are
// populated and sized first, then message, size and field writer go to QueueHelloMessage together.
// When reading, the version is settled before extensions and suites are looked at, and an accepted
// resumption skips the suite choice. Both directions need conn->secrets to be allocated.
constexpr uint32_t kMinClientHello = 35; // a body of 34 bytes or less is refused

} // namespace

bool ParseHelloHead(WireReader& r, ProtocolVersion* version, ByteView* random, ByteView* sessionId)
{
    uint8_t major = 0, minor = 0;
    if (!r.U8(major) || !r.U8(minor) || !r.Bytes(kRandomSize, random->data))
        return false;
    // Bytes sets only the data pointer, so the size is filled in by hand.
    random->size = kRandomSize;
    *version = {major, minor};
    // The length byte could announce up to 255 bytes; the cap here is what lets callers copy the
    // id into a kSessionIdSize buffer.
    return Vector8(r, sessionId) && sessionId->size <= kSessionIdSize;
}

// The id length is narrowed to one byte, so callers must pass a session id no longer than
// kSessionIdSize.
void WriteHelloHead(WireWriter& w, ProtocolVersion version, ByteView random, ByteView sessionId)
{
    w.U8(version.major);
    w.U8(version.minor);
    WriteView(w, random);
    w.U8(static_cast<uint8_t>(sessionId.size));
    WriteView(w, sessionId);
}

// A hello may end right after its compression methods: has is then false and block is left
// untouched. Bytes after the extension block are not an error here; they show as used being
// smaller than the body, which the TLS 1.3 reader compares with the message size.
int ParseHelloTail(ByteView body, WireReader& r, bool* has, ByteView* block, uint32_t* used)
{
    *has = !r.Empty();
    if (*has && !Vector16(r, block))
        return TIRNSSL_ERR_BUFFER;
    *used = Used(body, r);
    return 0;
}

int ParseClientHello(ByteView body, ClientHelloMsg* out, uint32_t* used)
{
    *out = {};
    // 35 is 2 version bytes, 32 of random and the id's length byte. Passing this test does not
    // make the body complete; each later read still checks its own length.
    if (body.size < kMinClientHello)
        return TIRNSSL_ERR_BUFFER;
    WireReader r = ReaderOf(body);
    if (!ParseHelloHead(r, &out->version, &out->random, &out->sessionId))
        return TIRNSSL_ERR_BUFFER;
    // Suites are two bytes each, so an odd length is malformed. The upper bound matters beyond
    // parsing: both readers copy the list into SslSuites with no further check. An empty list
    // passes here.
    if (!Vector16(r, &out->suites) || out->suites.size % 2 != 0 || out->suites.size > kMaxPeerSuiteBytes)
        return TIRNSSL_ERR_BUFFER;
    if (!Vector8(r, &out->compression))
        return TIRNSSL_ERR_BUFFER;
    return ParseHelloTail(body, r, &out->hasExtensions, &out->extensions, used);
}

// Shared by the TLS 1.2 and TLS 1.3 hellos. It stops after compression; the extensions come from
// the separate writer handed to QueueHelloMessage.
void WriteClientHelloFields(const ClientHelloMsg& m, WireWriter& w)
{
    WriteHelloHead(w, m.version, m.random, m.sessionId);
    w.U16(static_cast<uint16_t>(m.suites.size));
    WriteView(w, m.suites);
    w.U8(static_cast<uint8_t>(m.compression.size));
    WriteView(w, m.compression);
}

// ---- client: writing ----

int WriteClientHello(SslConnection* conn)
{
    if (IsAtLeastTls13(VersionValue(conn->version))) {
        // The TLS 1.3 hello offers 1.3: a lower answer must not carry the
        // downgrade sentinel.
        conn->handshake.offeredTls13 = 1;
        return Tls13Machines().writeClientHello(conn);
    }
    if (conn->handshake.suites == nullptr)
        return TIRNSSL_ERR_SUITES;
    if (conn->secrets == nullptr)
        return TC_ERR_BAD_ARG;
    conn->handshake.offeredTls13 = 0;
    int ret = PopulateExtensions(conn, false);
    if (ret != 0)
        return ret;
    uint32_t extSize = 0;
    if ((ret = GetExtensionRequestSize(conn, ExtensionMessage::kClientHello, &extSize)) != 0)
        return ret;

    HandshakeSecrets* hs = conn->secrets;
    if ((ret = tc_RNG_GenerateBlock(conn->rng, hs->clientRandom, kRandomSize)) != 0)
        return ret;
    const bool resuming = HasOption(conn, Option::Resuming);
    // Without Resuming, an id still stored in the session is not offered: the length goes out as
    // 0. A stored length above kSessionIdSize is treated the same way.
    const uint8_t idSize = resuming && conn->session.sessionIdSz <= kSessionIdSize ? conn->session.sessionIdSz : 0;
    // The signalling suite of secure renegotiation goes after our own.
    const uint16_t suiteBytes = conn->handshake.suites->suiteSz;
    // When no signalling suite is sent this is 0, so the second copy below adds nothing and the
    // list length stays suiteBytes.
    const uint32_t scsv = SendsRenegotiationScsv(conn) ? sizeof kRenegotiationScsv : 0;
    uint8_t suites[kSuiteListSize + sizeof kRenegotiationScsv];
    memcpy(suites, conn->handshake.suites->suites, suiteBytes);
    memcpy(suites + suiteBytes, kRenegotiationScsv, scsv);
    const uint8_t compression = HasOption(conn, Option::Compression) ? kCompressionZlib : kCompressionNull;

    // The views point at locals of this call as well as at connection state, so m must not be kept
    // after return.
    ClientHelloMsg m = {};
    m.version = conn->version;
    m.random = {hs->clientRandom, kRandomSize};
    m.sessionId = {conn->session.sessionId, idSize};
    m.suites = {suites, suiteBytes + scsv};
    m.compression = {&compression, 1};

    conn->handshake.offeredVersion = conn->version;
    conn->clientState = ClientState::kHello;
    return QueueHelloMessage(conn, HandshakeType::kClientHello, m, WriteClientHelloFields, extSize,
                             WriteExtensionRequest);
}

// ---- server: reading ----

namespace {

// The client's version against ours: the offered version is kept, ours
// moves down to the client's when a downgrade may reach it. A version above
// every one we know (3.4, 4.1, 254.254) counts as TLS 1.2, the highest this
// reader speaks (RFC 5246 E.1).
int NegotiateDown(SslConnection* conn, ProtocolVersion offered)
{
    // Recorded before any refusal, and as the client sent it, not as lowered below.
    conn->handshake.offeredVersion = offered;
    if (offered.major < kSslMajor)
        return TIRNSSL_ERR_VERSION;
    // The major is compared first: 4.1 must count as minor 3, not as TLS 1.0 because its minor is
    // 1.
    const bool higher = offered.major > kSslMajor || offered.minor > kTls12Minor;
    const uint8_t minor = higher ? kTls12Minor : offered.minor;
    // The lower side wins. With ours at 3.2 and the client at 3.3, 3 >= 2 keeps 3.2; with ours at
    // 3.3 and the client at 3.1, the code goes on to lower ours to 3.1 if minDowngrade permits.
    if (minor >= conn->version.minor)
        return 0;
    if (!HasOption(conn, Option::Downgrade) || minor < conn->minDowngrade)
        return TIRNSSL_ERR_VERSION;
    conn->version.minor = minor;
    // The flags fall in steps: 3.1 clears Tls11 only, 3.0 clears Tls11 and Tls.
    if (minor <= kTls10Minor)
        ClearOption(conn, Option::Tls11);
    if (minor < kTls10Minor)
        ClearOption(conn, Option::Tls);
    RebuildSuites(conn);
    return 0;
}

// Method 0 must be offered unless we compress and the client offers 221.
int ChooseCompression(SslConnection* conn, ByteView methods)
{
    if (methods.size == 0)
        return TIRNSSL_ERR_COMPRESSION_MISMATCH;
    bool none = false, zlib = false;
    for (uint32_t i = 0; i < methods.size; i++) {
        none = none || methods.data[i] == kCompressionNull;
        zlib = zlib || methods.data[i] == kCompressionZlib;
    }
    // Without compression of our own, a list of only 221 is refused, while 221 and 0 together
    // pass.
    if (!HasOption(conn, Option::Compression))
        return none ? 0 : TIRNSSL_ERR_COMPRESSION_MISMATCH;
    if (zlib)
        return 0;
    // Falling back to method 0 has to clear the option, since the option is how the choice is
    // passed on.
    ClearOption(conn, Option::Compression);
    return none ? 0 : TIRNSSL_ERR_COMPRESSION_MISMATCH;
}

int ParseClientExtensions(SslConnection* conn, ByteView block, SslSuites* peer)
{
    int ret = PopulateExtensions(conn, true);
    if (ret != 0)
        return ret;
    // The cast loses nothing: the block was read with a two-byte length.
    ret = ParseExtensions(conn, block.data, static_cast<uint16_t>(block.size), ExtensionMessage::kClientHello, peer);
    if (ret != 0) {
        // A negative value means no alert belongs to this failure, and the bare code goes back to
        // the caller.
        const int alert = ExtensionFailureAlert(ret);
        return alert >= 0 ? FailWithAlert(conn, static_cast<uint8_t>(alert), ret) : ret;
    }
    // A TLS 1.3 offer that reached this reader was not taken.
    if (FindExtension(conn->handshake.extensions, ExtensionType::kSupportedVersions) != nullptr)
        return TIRNSSL_ERR_VERSION;
    return 0;
}

} // namespace

int ReadClientHello(SslConnection* conn, const uint8_t* input, uint32_t* index, uint32_t size)
{
    if (conn->secrets == nullptr)
        return TC_ERR_BAD_ARG;
    ClientHelloMsg m;
    uint32_t used = 0;
    int ret = ParseClientHello({input + *index, size}, &m, &used);
    if (ret != 0)
        return ret;
    if ((ret = NegotiateDown(conn, m.version)) != 0)
        return ret;
    HandshakeSecrets* hs = conn->secrets;
    memcpy(hs->clientRandom, m.random.data, kRandomSize);

    // An id of 1 to 31 bytes is refused although the protocol allows it: a
    // client that offers one cannot connect.
    if (m.sessionId.size != 0 && m.sessionId.size != kSessionIdSize)
        return TIRNSSL_ERR_BUFFER;
    // Resuming is only tentative here; ResumeServerSession below decides whether the id leads
    // anywhere.
    if (m.sessionId.size == kSessionIdSize) {
        memcpy(hs->sessionId, m.sessionId.data, kSessionIdSize);
        hs->sessionIdSz = kSessionIdSize;
        SetOption(conn, Option::Resuming);
    }

    SslSuites peer = {};
    peer.suiteSz = static_cast<uint16_t>(m.suites.size);
    memcpy(peer.suites, m.suites.data, m.suites.size);

    if ((ret = ChooseCompression(conn, m.compression)) != 0)
        return ret;
    // Below TLS the extensions are skipped unread, yet used still counts them, so the index moves
    // past them.
    if (m.hasExtensions && IsTls(conn) && (ret = ParseClientExtensions(conn, m.extensions, &peer)) != 0)
        return ret;
    if (HasRenegotiationScsv(m.suites.data, m.suites.size) && (ret = NoteRenegotiationScsv(conn)) != 0)
        return ret;
    *index += used;
    // Set before the resumption attempt, so that kKeyExchange seen after it can only come from
    // ResumeServerSession.
    conn->clientState = ClientState::kHello;
    SetOption(conn, Option::HaveSessionId);

    if (HasOption(conn, Option::Resuming)) {
        if ((ret = ResumeServerSession(conn, &peer)) != 0)
            return ret;
        // The session was resumed and its suite stands. In any other state the hello goes on as a
        // full handshake.
        if (conn->clientState == ClientState::kKeyExchange)
            return 0;
    }
    if (conn->handshake.peerGroupsSeen && (ret = ChooseFfdheGroup(conn)) != 0)
        return ret;
    return ChooseSuite(conn, &peer);
}

} // namespace tirn
