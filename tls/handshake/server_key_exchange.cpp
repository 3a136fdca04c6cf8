// ServerKeyExchange: the server's ephemeral DHE or ECDHE parameters signed
// over both randoms. The server makes its key pair once per handshake and
// signs; the client checks the parameters' sizes and curve, takes them in
// and checks the signature with the server's certificate key.
#include <string.h>

#include "handshake/handshake.h"
#include "keys/groups.h"
#include "internal/util.h"
#include "keys/key_ops.h"
#include "keys/keys.h"
#include "tirncrypt/dh.h"
#include "tirncrypt/ecc.h"
#include "tirncrypt/error.h"
#include "tirncrypt/memory.h"
#include "tirnssl/error.h"

namespace tirn {

namespace {

constexpr uint32_t kEcdhParamsHeader = 4; // curve type, group, point length

// What a signature covers: both randoms, then the parameters as sent.
struct SignedParams {
    // The buffer belongs to this struct and goes with it, so a caller can return at any step after
    // Make without releasing it.
    uint8_t* data = nullptr;
    uint32_t size = 0;
    ~SignedParams() { TirnSSL_Free(data); }
    // Builds the byte string that both sides hash. The parser caps the parameters at
    // kMaxSignedParams for a received message. With 32-byte randoms and a P-256 parameter block of
    // 69 bytes, size is 64 + 69 = 133. Make is meant to run once per object, since a second call
    // would drop the first buffer.
    int Make(const HandshakeSecrets* hs, ByteView params)
    {
        size = 2 * kRandomSize + params.size;
        data = static_cast<uint8_t*>(TirnSSL_Malloc(size));
        if (data == nullptr)
            return TC_ERR_MEMORY;
        // The client's random comes first on both sides, whoever is signing. Any other order gives
        // a different digest and the signature no longer verifies.
        memcpy(data, hs->clientRandom, kRandomSize);
        memcpy(data + kRandomSize, hs->serverRandom, kRandomSize);
        memcpy(data + 2 * kRandomSize, params.data, params.size);
        return 0;
    }
};

bool IsEcdhe(uint8_t kea)
{
    return kea == kKeaEcdhe;
}

// The curves a TLS 1.0-1.2 ServerKeyExchange names.
constexpr uint16_t kTls12Curves[] = {NamedGroup::kSecp224r1, NamedGroup::kSecp256r1, NamedGroup::kSecp384r1,
                                     NamedGroup::kSecp521r1};

// Maps a key's curve back to the group id sent on the wire. Zero means the curve is not in
// kTls12Curves, and MakeEcdheKey relies on that value to switch to P-256.
uint16_t GroupOfCurveSum(uint32_t oidSum)
{
    for (uint16_t id : kTls12Curves) {
        const GroupInfo* g = FindGroupInfo(id);
        if (g != nullptr && g->oidSum == oidSum)
            return id;
    }
    return 0;
}

// Only the low byte of a received group is looked at.
const GroupInfo* CurveOfGroupLowByte(uint8_t low)
{
    // The four ids differ in their low byte, so at most one can match. For example 0x0017 gives
    // 0x17, which is secp256r1.
    for (uint16_t id : kTls12Curves)
        if (static_cast<uint8_t>(id) == low)
            return FindGroupInfo(id);
    return nullptr;
}

} // namespace

// Splits the message without touching the connection, so nothing is stored until the whole layout
// has been read. out->params points into body instead of copying it, so body must stay in place
// while the message is used. Bytes after the last field are not an error here; used tells the
// caller how far the fields reached.
int ParseServerKeyExchange(ByteView body, uint8_t kea, bool anonymous, bool tls12, ServerKeyExchangeMsg* out,
                           uint32_t* used)
{
    *out = {};
    WireReader r = ReaderOf(body);
    if (kea == kKeaDhe) {
        if (!Vector16(r, &out->p) || !Vector16(r, &out->g) || !Vector16(r, &out->ys))
            return TIRNSSL_ERR_BUFFER;
    } else if (IsEcdhe(kea)) {
        // A body too short for the fixed header is a length error, whatever its first byte says.
        if (body.size < kEcdhParamsHeader || !r.U8(out->curveType))
            return TIRNSSL_ERR_BUFFER;
        // The fields that follow depend on the curve type, so it is checked before the group is
        // read. Only a named curve has the layout read below.
        if (out->curveType != kEcCurveTypeNamed)
            return TIRNSSL_ERR_ECC_CURVE_TYPE;
        if (!r.U16(out->group) || !Vector8(r, &out->point))
            return TIRNSSL_ERR_BUFFER;
    } else {
        return TIRNSSL_ERR_KEA_TYPE;
    }
    // Taken before the scheme and signature are read, because the signature covers the parameters
    // alone. For a P-256 point this is 1 + 2 + 1 + 65 = 69 bytes.
    out->params = {body.data, Used(body, r)};
    if (!anonymous) {
        // Bounds the allocation that SignedParams::Make does with this size. Anonymous messages
        // are never signed and skip the limit.
        if (out->params.size > kMaxSignedParams)
            return TIRNSSL_ERR_BUFFER;
        // The two scheme bytes exist from TLS 1.2 on. Below it hasScheme stays false, and
        // PeerScheme takes the algorithm from the suite.
        if (tls12) {
            if (!ReadScheme(r, &out->scheme))
                return TIRNSSL_ERR_BUFFER;
            out->hasScheme = true;
        }
        if (!Vector16(r, &out->signature))
            return TIRNSSL_ERR_BUFFER;
        out->hasSignature = true;
    }
    *used = Used(body, r);
    return 0;
}

// Writes p, g and Ys in the order ParseServerKeyExchange reads them, each behind a 16-bit length.
// Those three lengths are the 6 in the size BuildServerKeyExchange computes: a 256-byte prime, a
// 1-byte generator and a 256-byte public value take 6 + 256 + 1 + 256 = 519 bytes.
void WriteDhParams(ByteView p, ByteView g, ByteView ys, WireWriter& w)
{
    for (ByteView v : {p, g, ys}) {
        w.U16(static_cast<uint16_t>(v.size));
        WriteView(w, v);
    }
}

// The fixed fields take 1 + 2 + 1 bytes, which must stay equal to kEcdhParamsHeader, since the
// buffer is sized with it.
void WriteEcdhParams(uint16_t group, ByteView point, WireWriter& w)
{
    w.U8(kEcCurveTypeNamed);
    w.U16(group);
    // One byte is enough for the length: the largest point here, P-521 uncompressed, is 2 * 66 + 1
    // = 133 bytes.
    w.U8(static_cast<uint8_t>(point.size));
    WriteView(w, point);
}

// Must follow the parameters directly, with the same tls12 value the peer will parse by; otherwise
// the scheme bytes would be read as the signature length.
void WriteSignaturePart(bool tls12, SigScheme scheme, ByteView signature, WireWriter& w)
{
    if (tls12)
        WriteScheme(w, scheme);
    w.U16(static_cast<uint16_t>(signature.size));
    WriteView(w, signature);
}

// Turns the two wire bytes into a hash and a signature kind. RSA-PSS schemes carry the hash in the
// second byte: 4 is SHA-256 with an ordinary RSA key, and 9 becomes 9 - 5 = 4, SHA-256 with a PSS
// key. Other second bytes, such as 7, come out as a PSS hash number that PeerScheme refuses for
// being out of range.
SigScheme DecodeScheme(uint8_t first, uint8_t second)
{
    if (first == HashAlgorithm::kIntrinsic) {
        if (second >= 9 && second <= 11)
            return {static_cast<uint8_t>(second - 5), kSigRsaPssPss};
        return {second, kSigRsaPss};
    }
    return {first, second};
}

// Leaves the scheme untouched when fewer than two bytes remain.
bool ReadScheme(WireReader& r, SigScheme* scheme)
{
    uint8_t first = 0, second = 0;
    if (!r.U8(first) || !r.U8(second))
        return false;
    *scheme = DecodeScheme(first, second);
    return true;
}

void WriteScheme(WireWriter& w, SigScheme scheme)
{
    uint8_t bytes[2];
    EncodeScheme(scheme, bytes);
    w.Bytes(bytes, 2);
}

// The inverse of DecodeScheme, and the two must change together. A hash of 4 with kSigRsaPssPss
// gives kIntrinsic and 4 + 5 = 9, which decodes back to the same pair.
void EncodeScheme(SigScheme scheme, uint8_t out[2])
{
    if (scheme.sig == kSigRsaPss) {
        out[0] = HashAlgorithm::kIntrinsic;
        out[1] = scheme.hash;
    } else if (scheme.sig == kSigRsaPssPss) {
        out[0] = HashAlgorithm::kIntrinsic;
        out[1] = static_cast<uint8_t>(scheme.hash + 5);
    } else {
        out[0] = scheme.hash;
        out[1] = scheme.sig;
    }
}

// Decides on both sides whether the message carries a signature: the writer skips signing and the
// parser stops after the parameters. The option alone is enough, even when the suite names a
// signing algorithm.
bool AnonymousSuite(const SslConnection* conn)
{
    return HasOption(conn, Option::Anonymous) || conn->cipherSpec.sigAlgo == SignatureAlgorithm::kAnonymous;
}

// With static ECDH the server's key is the one in its certificate, so there are no ephemeral
// parameters to send.
bool StaticEcdhSuite(const SslConnection* conn)
{
    return conn->cipherSpec.staticEcdh != 0;
}

// ---- server: writing ----

namespace {

// The DHE key pair of this handshake, made once: the value sent must stay
// the one the ClientKeyExchange is combined with.
int MakeDhKeyPair(SslConnection* conn)
{
    HandshakeState& hs = conn->handshake;
    if (hs.dhP == nullptr || hs.dhPSz == 0 || hs.dhG == nullptr || hs.dhGSz == 0)
        return TIRNSSL_ERR_NO_DH_PARAMS;
    // The sizes are stored only after generation succeeds, so buffers left by a failed attempt do
    // not pass for a finished pair.
    if (hs.dhPublic != nullptr && hs.dhPublicSz > 0 && hs.dhPrivate != nullptr && hs.dhPrivateSz > 0)
        return 0;
    // A value below the prime never needs more bytes than the prime itself, so this is enough for
    // both halves: 256 + 2 = 258 for a 2048-bit prime.
    const uint32_t room = hs.dhPSz + 2;
    if (hs.dhPublic == nullptr && (hs.dhPublic = static_cast<uint8_t*>(TirnSSL_Malloc(room))) == nullptr)
        return TC_ERR_MEMORY;
    if (hs.dhPrivate == nullptr && (hs.dhPrivate = static_cast<uint8_t*>(TirnSSL_Malloc(room))) == nullptr)
        return TC_ERR_MEMORY;
    conn->dhKeySz = static_cast<uint16_t>(hs.dhPSz);
    // A key object still held is refused rather than replaced by the new one.
    if (hs.dhKey != nullptr)
        return TC_ERR_BAD_STATE;
    int ret = MakeKeyObject(conn, kKeyDh, hs.dhKey);
    if (ret != 0)
        return ret;
    // The prime is tested at most once per connection, because the test is slow. The argument
    // below is the inverse of this flag: 0 asks for the test and 1 skips it.
    const bool test = HasOption(conn, Option::DhKeyTest) && !HasOption(conn, Option::DhValidated);
    ret = tc_DhSetKeyWithCheck(hs.dhKey, hs.dhP, hs.dhPSz, hs.dhG, hs.dhGSz, nullptr, 0,
                               test ? 0 : 1, conn->rng);
    if (ret != 0)
        return ret;
    // Recorded only after the check has passed, so a failed one is not remembered as done.
    if (test)
        SetOption(conn, Option::DhValidated);
    // Both sizes go in as the room available and come back as the lengths written.
    uint32_t privSz = room, pubSz = room;
    ret = TlsDhGenerateKeyPair(conn, hs.dhKey, hs.dhPrivate, &privSz, hs.dhPublic, &pubSz);
    if (ret != 0)
        return ret;
    hs.dhPrivateSz = privSz;
    hs.dhPublicSz = pubSz;
    return 0;
}

// Releases the key held in this slot first, so calling it again for the same slot does not leak.
// The key is passed by reference, so the connection's own pointer is the one replaced.
int NewEccKey(SslConnection* conn, EccKey*& key)
{
    FreeKey(key);
    return MakeKeyObject(conn, kKeyEcc, key);
}

// The ECDHE key of this handshake, made once and reused. A curve without a
// TLS group id cannot be named: P-256 is used instead.
int MakeEcdheKey(SslConnection* conn, uint16_t* group)
{
    int ret;
    // While the flag is set the existing key is used again, so the point sent stays the one whose
    // private half completes the ClientKeyExchange.
    if (conn->handshake.eccTempKeyPresent == 0) {
        if ((ret = NewEccKey(conn, conn->handshake.eccTempKey)) != 0)
            return ret;
        if ((ret = TlsEccMakeKey(conn, conn->handshake.eccTempKey, nullptr)) != 0)
            return ret;
        // The curve is known only once the key exists, so an unnameable one is found here and the
        // key is made a second time.
        if (GroupOfCurveSum(conn->handshake.eccTempKey->dp->oidSum) == 0) {
            if ((ret = NewEccKey(conn, conn->handshake.eccTempKey)) != 0)
                return ret;
            if ((ret = tc_EccGenerateKey(conn->rng, 32, conn->handshake.eccTempKey, TC_ECC_SECP256R1)) != 0)
                return ret;
            // Must follow the replacement key, or the connection would go on naming the curve just
            // given up.
            conn->eccCurveId = static_cast<int32_t>(conn->handshake.eccTempKey->dp->oidSum);
        }
        // Set last: after a failure above, the next call starts again and NewEccKey clears away
        // the partial key.
        conn->handshake.eccTempKeyPresent = 1;
    }
    *group = GroupOfCurveSum(conn->handshake.eccTempKey->dp->oidSum);
    return *group != 0 ? 0 : TIRNSSL_ERR_ECC_MAKE_KEY;
}

// Our signature scheme: the pair chosen from the client's list, which must
// fit the key we hold.
int OwnScheme(const SslConnection* conn, SigScheme* scheme)
{
    const SslSuites* s = conn->handshake.suites;
    if (s == nullptr)
        return TIRNSSL_ERR_SUITES;
    uint8_t sig = s->sigAlgo;
    // For DHE, anything but RSA or RSA-PSS is replaced by plain RSA, for example an ECDSA choice.
    // The check after it can therefore fail only for ECDHE.
    if (conn->cipherSpec.kea == kKeaDhe && sig != SignatureAlgorithm::kRsa && sig != kSigRsaPss)
        sig = SignatureAlgorithm::kRsa;
    if (sig != SignatureAlgorithm::kRsa && sig != kSigRsaPss && sig != SignatureAlgorithm::kEcdsa)
        return TC_ERR_CERT_ALGO_ID;
    *scheme = {s->hashAlgo, sig};
    return 0;
}

// Makes the key pair, sizes the message, writes the parameters, signs exactly the bytes written
// and queues the result. The early returns come before the body is allocated and may leave key
// objects loaded, which WriteServerKeyExchange releases.
int BuildServerKeyExchange(SslConnection* conn)
{
    HandshakeState& hs = conn->handshake;
    const bool tls12 = IsAtLeastTls12(conn);
    const uint8_t kea = conn->cipherSpec.kea;
    uint8_t point[TC_ECC_MAX_X963];
    ByteView value;
    uint16_t group = 0;
    int ret;
    if (kea == kKeaDhe) {
        if ((ret = MakeDhKeyPair(conn)) != 0)
            return ret;
        value = {hs.dhPublic, hs.dhPublicSz};
    } else {
        if ((ret = MakeEcdheKey(conn, &group)) != 0)
            return ret;
        // In: the room in the buffer. Out: the length of the point, for instance 65 for P-256.
        uint32_t pointSz = sizeof point;
        if (tc_EccExportX963(hs.eccTempKey, point, &pointSz) != 0)
            return TIRNSSL_ERR_ECC_EXPORT;
        value = {point, pointSz};
    }

    // Parameters, then room for the scheme, the length and the signature.
    const uint32_t paramsSize = kea == kKeaDhe ? 6 + hs.dhPSz + hs.dhGSz + value.size
                                               : kEcdhParamsHeader + value.size;
    SigScheme scheme = {};
    uint32_t maxSig = 0;
    const bool anonymous = AnonymousSuite(conn);
    if (!anonymous) {
        if ((ret = OwnScheme(conn, &scheme)) != 0)
            return ret;
        // Also leaves the decoded key in the handshake state, where SignDigest finds it. It has to
        // come before the allocation because maxSig is part of the size.
        if ((ret = LoadOwnPrivateKey(conn, &maxSig)) != 0)
            return ret;
        // A signed suite without a signature would be accepted by no one.
        if (maxSig == 0 || maxSig > kMaxSignatureSize)
            return TIRNSSL_ERR_NO_PRIVATE_KEY;
    }
    // The 4 covers two scheme bytes and two length bytes. A P-256 point with a 2048-bit RSA key
    // gives 69 + 4 + 256 = 329. This is an upper limit: below TLS 1.2 the scheme bytes go unused,
    // and an ECDSA signature may be shorter than maxSig. Only w.Size() bytes are sent.
    const uint32_t room = paramsSize + (anonymous ? 0 : 4 + maxSig);
    auto* body = static_cast<uint8_t*>(TirnSSL_Malloc(room));
    if (body == nullptr)
        return TC_ERR_MEMORY;
    WireWriter w(body, room);
    if (kea == kKeaDhe)
        WriteDhParams({hs.dhP, hs.dhPSz}, {hs.dhG, hs.dhGSz}, value, w);
    else
        WriteEcdhParams(group, value, w);
    // Checked before signing, since the signature is made over what the writer holds.
    ret = !w.Overflow() ? 0 : TIRNSSL_ERR_BUILD_MESSAGE;

    if (ret == 0 && !anonymous) {
        SignedParams signedParams;
        uint8_t digest[TC_MAX_DIGEST_SIZE + TC_MD5_DIGEST_SIZE];
        uint32_t digestSz = 0;
        uint8_t signature[kMaxSignatureSize];
        uint32_t sigSz = sizeof signature;
        // At this point the writer holds the parameters and nothing else, so its size marks the
        // end of the signed part. This must stay ahead of WriteSignaturePart.
        ret = signedParams.Make(conn->secrets, {body, static_cast<uint32_t>(w.Size())});
        if (ret == 0)
            ret = DigestForSignature(conn, scheme, signedParams.data, signedParams.size, digest, &digestSz);
        if (ret == 0)
            ret = SignDigest(conn, scheme, digest, digestSz, signature, &sigSz);
        // Catches a signer, possibly the signing hook, that reports success but produces nothing.
        if (ret == 0 && sigSz == 0)
            ret = TIRNSSL_ERR_NO_PRIVATE_KEY;
        if (ret == 0)
            WriteSignaturePart(tls12, scheme, {signature, sigSz}, w);
        if (ret == 0 && w.Overflow())
            ret = TIRNSSL_ERR_BUILD_MESSAGE;
    }
    if (ret == 0) {
        ret = QueueHandshakeMessage(conn, HandshakeType::kServerKeyExchange, body, w.Size());
        // The state moves on whatever the queue returned; that result still goes back to the
        // caller.
        conn->serverState = ServerState::kKeyExchange;
    }
    // Every path after the allocation runs through here, so errors above set ret instead of
    // returning.
    TirnSSL_Free(body);
    return ret;
}

} // namespace

// Returns 0 without queuing anything when the suite has no ephemeral key, so the caller need not
// check the suite first. The randoms in conn->secrets are needed only past that point.
int WriteServerKeyExchange(SslConnection* conn)
{
    const uint8_t kea = conn->cipherSpec.kea;
    if ((kea != kKeaDhe && kea != kKeaEcdhe) || StaticEcdhSuite(conn))
        return 0;
    if (conn->secrets == nullptr)
        return TC_ERR_BAD_ARG;
    const int ret = BuildServerKeyExchange(conn);
    // The own DH values stay for the ClientKeyExchange; the key objects go.
    FreeKeyExchangeTemporaries(conn);
    return ret;
}

// ---- client: reading ----

namespace {

// Checks the sizes, then replaces the connection's DH parameters with copies of the received ones.
// On failure the old parameters stay as they were.
int TakeDhParams(SslConnection* conn, const ServerKeyExchangeMsg& m)
{
    HandshakeState& hs = conn->handshake;
    // Limits are in bytes, not bits: a minimum of 128 admits a 1024-bit prime. Only the prime has
    // a lower limit, because g is normally very short.
    if (m.p.size < conn->minDhKeySz || m.p.size > conn->maxDhKeySz || m.g.size > conn->maxDhKeySz ||
        m.ys.size > conn->maxDhKeySz)
        return FailWithAlert(conn, AlertDescription::kHandshakeFailure, TIRNSSL_ERR_DH_KEY_SIZE);
    // The range check lets an empty g or ys through, and an empty p too if the minimum is 0.
    if (m.p.size == 0 || m.g.size == 0 || m.ys.size == 0)
        return TIRNSSL_ERR_BUFFER;
    // All three copies are made before anything held is given up.
    auto* p = static_cast<uint8_t*>(TirnSSL_Malloc(m.p.size));
    auto* g = static_cast<uint8_t*>(TirnSSL_Malloc(m.g.size));
    auto* ys = static_cast<uint8_t*>(TirnSSL_Malloc(m.ys.size));
    if (p == nullptr || g == nullptr || ys == nullptr) {
        TirnSSL_Free(p);
        TirnSSL_Free(g);
        TirnSSL_Free(ys);
        return TIRNSSL_ERR_MEMORY;
    }
    memcpy(p, m.p.data, m.p.size);
    memcpy(g, m.g.data, m.g.size);
    memcpy(ys, m.ys.data, m.ys.size);
    // p and g may be borrowed from elsewhere, and then they must not be freed here. The peer's
    // public value has no such flag and is released regardless.
    if (hs.dhOwned) {
        TirnSSL_Free(hs.dhP);
        TirnSSL_Free(hs.dhG);
    }
    TirnSSL_Free(hs.dhPeerPublic);
    hs.dhP = p;
    hs.dhPSz = m.p.size;
    hs.dhG = g;
    hs.dhGSz = m.g.size;
    // From here on p and g are this connection's own copies, so the next replacement has to free
    // them.
    hs.dhOwned = 1;
    hs.dhPeerPublic = ys;
    hs.dhPeerPublicSz = m.ys.size;
    // The cast loses nothing, since the size came from a 16-bit length field.
    conn->dhKeySz = static_cast<uint16_t>(m.p.size);
    hs.dhParamsReceived = 1;
    // The built-in group needs no prime test.
    const DhGroupParams* ff = tc_DhGetFfdhe2048();
    // Lengths are compared first so that memcmp reads no further than either value reaches.
    if (m.p.size == ff->primeLength && m.g.size == ff->generatorLength &&
        memcmp(m.p.data, ff->prime, ff->primeLength) == 0 && memcmp(m.g.data, ff->generator, m.g.size) == 0) {
        conn->group = NamedGroup::kFfdhe2048;
        ClearOption(conn, Option::DhKeyTest);
    }
    return 0;
}

// Turns the named group into a curve and imports the server's point as the peer key. For P-256 the
// point must be 2 * 32 + 1 = 65 bytes, which rules out the compressed form.
int TakeEcdhParams(SslConnection* conn, const ServerKeyExchangeMsg& m)
{
    // Only the low byte of the group names the curve.
    const GroupInfo* curve = CurveOfGroupLowByte(static_cast<uint8_t>(m.group));
    if (curve == nullptr || curve->kind != GroupKind::Curve)
        return TIRNSSL_ERR_ECC_CURVE;
    const int curveId = tc_EccCurveFromOidSum(curve->oidSum, nullptr, nullptr);
    if (curveId < 0)
        return TIRNSSL_ERR_ECC_CURVE;
    // This field holds the OID sum, as it does on the server side; curveId serves only the import
    // below.
    conn->eccCurveId = static_cast<int32_t>(curve->oidSum);
    int ret = NewEccKey(conn, conn->handshake.peerEccKey);
    if (ret != 0)
        return ret;
    // The new key object is empty until the import succeeds, so the flag stays down if the point
    // is refused.
    conn->handshake.peerEccKeyPresent = 0;
    // Exactly one uncompressed point of the curve; that it lies on the
    // curve is checked before any secret is made with it.
    if (m.point.size != 2u * curve->curveSize + 1 ||
        tc_EccImportX963ForCurve(m.point.data, m.point.size, conn->handshake.peerEccKey, curveId) != 0)
        return TIRNSSL_ERR_ECC_PEER_KEY;
    conn->handshake.peerEccKeyPresent = 1;
    return 0;
}

// The scheme the server signed with: its own from TLS 1.2, the suite's
// signature below.
int PeerScheme(const SslConnection* conn, const ServerKeyExchangeMsg& m, SigScheme* scheme)
{
    // No hash is named below TLS 1.2; DigestForSignature then picks it from the signature
    // algorithm alone.
    if (!m.hasScheme) {
        *scheme = {HashAlgorithm::kNone, conn->cipherSpec.sigAlgo};
        return 0;
    }
    *scheme = m.scheme;
    // Shuts out no hash and MD5 below the range, and above it the odd numbers DecodeScheme can
    // pass on.
    if (scheme->hash < HashAlgorithm::kSha1 || scheme->hash > HashAlgorithm::kSha512)
        return TC_ERR_CERT_ALGO_ID;
    if (scheme->sig == kSigRsaPssPss)
        return TC_ERR_CERT_ALGO_ID;
    return 0;
}

// Rebuilds the signed bytes from the received view of the parameters, not from the stored copies,
// so that the digest covers exactly what was sent.
int CheckParamsSignature(SslConnection* conn, const ServerKeyExchangeMsg& m)
{
    SigScheme scheme;
    int ret = PeerScheme(conn, m, &scheme);
    if (ret != 0)
        return ret;
    SignedParams signedParams;
    uint8_t digest[TC_MAX_DIGEST_SIZE + TC_MD5_DIGEST_SIZE];
    uint32_t digestSz = 0;
    if ((ret = signedParams.Make(conn->secrets, m.params)) != 0)
        return ret;
    if ((ret = DigestForSignature(conn, scheme, signedParams.data, signedParams.size, digest, &digestSz)) != 0)
        return ret;
    ret = VerifyPeerSignature(conn, scheme, digest, digestSz, m.signature, TIRNSSL_ERR_VERIFY_SIGNATURE);
    // The certificate key has done its work.
    if (scheme.sig == SignatureAlgorithm::kEcdsa) {
        FreeKey(conn->handshake.peerEccDsaKey);
        conn->handshake.peerEccDsaKeyPresent = 0;
    } else {
        // Every scheme other than ECDSA lands here, RSA-PSS included. The key is released whether
        // or not the signature verified.
        FreeKey(conn->handshake.peerRsaKey);
        conn->handshake.peerRsaKeyPresent = 0;
    }
    return ret;
}

// The parameters are stored before their signature is checked, so they count only once this
// returns 0. The index and the server state move on only then.
int TakeServerKeyExchange(SslConnection* conn, const uint8_t* input, uint32_t* index, uint32_t size)
{
    const uint8_t kea = conn->cipherSpec.kea;
    if (kea != kKeaDhe && kea != kKeaEcdhe)
        return TIRNSSL_ERR_KEA_TYPE;
    // Taken from the negotiated suite and options, never from the message, so a server cannot
    // leave the signature out by itself.
    const bool anonymous = AnonymousSuite(conn);
    ServerKeyExchangeMsg m;
    uint32_t used = 0;
    int ret = ParseServerKeyExchange({input + *index, size}, kea, anonymous, IsAtLeastTls12(conn), &m, &used);
    if (ret != 0)
        return ret;
    ret = kea == kKeaDhe ? TakeDhParams(conn, m) : TakeEcdhParams(conn, m);
    if (ret != 0)
        return ret;
    if (!anonymous && (ret = CheckParamsSignature(conn, m)) != 0)
        return ret;
    *index += used;
    conn->serverState = ServerState::kKeyExchange;
    return 0;
}

} // namespace

int ReadServerKeyExchange(SslConnection* conn, const uint8_t* input, uint32_t* index, uint32_t size)
{
    if (conn->secrets == nullptr)
        return TC_ERR_BAD_ARG;
    // The result is held so that the temporaries are released on failure as well as on success.
    const int ret = TakeServerKeyExchange(conn, input, index, size);
    FreeKeyExchangeTemporaries(conn);
    return ret;
}

} // namespace tirn
