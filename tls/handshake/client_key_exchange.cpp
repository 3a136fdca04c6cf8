// ClientKeyExchange: the client's ephemeral ECDHE point or DHE value. Each
// side combines it with the other's key into the pre-master secret, makes
// the master secret and wipes the pre-master at once. The server then takes
// the CertificateVerify digests: the transcript up to this message is what
// a client certificate's key must sign.
#include <string.h>

#include "handshake/handshake.h"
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

// The buffer is allocated on first use and kept for later calls, always at full kPreMasterSize, so
// both sides can pass that constant as its capacity.
int PreMasterBuffer(HandshakeSecrets* hs)
{
    if (hs->preMaster == nullptr) {
        hs->preMaster = static_cast<uint8_t*>(TirnSSL_Malloc(kPreMasterSize));
        if (hs->preMaster == nullptr)
            return TC_ERR_MEMORY;
    }
    // The length stays 0 until an agreement succeeds, so a length left by an earlier exchange
    // can't be paired with new or partial bytes.
    hs->preMasterSz = 0;
    return 0;
}

// Clears the whole capacity rather than preMasterSz bytes: a failed agreement leaves the length at
// 0 even if it had already written something. The buffer itself stays allocated for
// PreMasterBuffer to reuse.
void WipePreMaster(HandshakeSecrets* hs)
{
    if (hs != nullptr && hs->preMaster != nullptr)
        SecureZero(hs->preMaster, kPreMasterSize);
    if (hs != nullptr)
        hs->preMasterSz = 0;
}

// The DH key of the connection's p and g, made here (it must not exist).
int LoadDhKey(SslConnection* conn, bool checkPrime)
{
    HandshakeState& hs = conn->handshake;
    if (hs.dhKey != nullptr)
        return TC_ERR_BAD_STATE;
    const int ret = MakeKeyObject(conn, kKeyDh, hs.dhKey);
    if (ret != 0)
        return ret;
    // The flag is the inverse of checkPrime: 0 asks for the check of p, 1 skips it. On failure
    // hs.dhKey stays set, so another call is refused until it has been freed.
    return tc_DhSetKeyWithCheck(hs.dhKey, hs.dhP, hs.dhPSz, hs.dhG, hs.dhGSz, nullptr, 0,
                                checkPrime ? 0 : 1, conn->rng);
}

bool HasServerDhValues(const SslConnection* conn)
{
    const HandshakeState& hs = conn->handshake;
    return hs.dhP != nullptr && hs.dhPSz > 0 && hs.dhG != nullptr && hs.dhGSz > 0 &&
           hs.dhPeerPublic != nullptr && hs.dhPeerPublicSz > 0;
}

// ECDHE on the client: a key on the server's curve, its point, the secret.
int ClientEcdhe(SslConnection* conn, uint8_t* value, uint32_t* valueSz)
{
    if (conn->handshake.peerEccKey == nullptr || conn->handshake.peerEccKeyPresent == 0)
        return TIRNSSL_ERR_NO_PEER_KEY;
    // A leftover key is refused rather than overwritten, which would lose the only pointer to it
    // here.
    if (conn->handshake.hsKey != nullptr)
        return TC_ERR_BAD_STATE;
    conn->handshake.hsKeyKind = kKeyEcc;
    int ret = AllocKeyObject(conn, kKeyEcc, &conn->handshake.hsKey);
    if (ret != 0)
        return ret;
    auto* own = static_cast<EccKey*>(conn->handshake.hsKey);
    if ((ret = TlsEccMakeKey(conn, own, conn->handshake.peerEccKey)) != 0)
        return ret;
    // valueSz holds the capacity on entry and the point's length on return; an uncompressed point
    // on a 32-byte curve takes 1 + 2 * 32 = 65 bytes.
    if (tc_EccExportX963(own, value, valueSz) != 0)
        return TIRNSSL_ERR_ECC_EXPORT;
    HandshakeSecrets* hs = conn->secrets;
    uint32_t secretSz = kPreMasterSize;
    if ((ret = TlsEccSharedSecret(conn, own, conn->handshake.peerEccKey, hs->preMaster, &secretSz)) != 0)
        return ret;
    hs->preMasterSz = static_cast<int32_t>(secretSz);
    // The server's point has served its purpose once the secret exists. With KeepResources both
    // the key and its present flag stay as they are.
    if (!HasOption(conn, Option::KeepResources)) {
        FreeKey(conn->handshake.peerEccKey);
        conn->handshake.peerEccKeyPresent = 0;
    }
    return 0;
}

// DHE on the client: a key pair over the server's p and g, the secret with
// its Ys (checked to lie in 2..p-2 first).
int ClientDhe(SslConnection* conn, uint8_t* value, uint32_t* valueSz)
{
    HandshakeState& hs = conn->handshake;
    if (!HasServerDhValues(conn))
        return TIRNSSL_ERR_NO_PEER_KEY;
    // The costly test of p runs only if asked for and not yet passed on this connection;
    // DhValidated is set below only after LoadDhKey has succeeded with the test on.
    const bool test = HasOption(conn, Option::DhKeyTest) && !HasOption(conn, Option::DhValidated);
    int ret = LoadDhKey(conn, test);
    if (ret != 0)
        return ret;
    if (test)
        SetOption(conn, Option::DhValidated);
    uint8_t priv[kPreMasterSize];
    uint32_t privSz = sizeof priv;
    ret = TlsDhGenerateKeyPair(conn, hs.dhKey, priv, &privSz, value, valueSz);
    HandshakeSecrets* secrets = conn->secrets;
    uint32_t secretSz = kPreMasterSize;
    if (ret == 0)
        ret = TlsDhAgree(conn, hs.dhKey, priv, privSz, hs.dhPeerPublic, hs.dhPeerPublicSz, secrets->preMaster,
                         &secretSz, hs.dhP, hs.dhPSz);
    // Reached whether key generation and agreement succeeded or not, so the private value never
    // outlives this call on the stack. The earlier returns come before priv exists.
    SecureZero(priv, sizeof priv);
    if (ret == 0)
        secrets->preMasterSz = static_cast<int32_t>(secretSz);
    return ret;
}

// Builds the message in order: buffer, key pair and secret, body, queueing, master secret. It may
// return at any step without cleaning up, because WriteClientKeyExchange wipes and frees after
// every outcome.
int SendClientKeyExchange(SslConnection* conn)
{
    const uint8_t kea = conn->cipherSpec.kea;
    // No suite of the table transports an RSA pre-master secret.
    if (kea != kKeaEcdhe && kea != kKeaDhe)
        return TIRNSSL_ERR_KEA_TYPE;
    int ret = PreMasterBuffer(conn->secrets);
    if (ret != 0)
        return ret;
    uint8_t value[kPreMasterSize];
    uint32_t valueSz = sizeof value;
    ret = kea == kKeaEcdhe ? ClientEcdhe(conn, value, &valueSz) : ClientDhe(conn, value, &valueSz);
    if (ret != 0)
        return ret;
    // Room for the wider of the two length prefixes, DHE's 2 bytes, plus the largest value the
    // buffer above can hold.
    uint8_t body[2 + kPreMasterSize];
    WireWriter w(body, sizeof body);
    WriteClientKeyExchangeBody(kea, {value, valueSz}, w);
    if (w.Overflow())
        return TIRNSSL_ERR_BUILD_MESSAGE;
    const int queued = QueueHandshakeMessage(conn, HandshakeType::kClientKeyExchange, body, w.Size());
    // WANT_WRITE means the message is queued but not fully sent, so the work goes on. The master
    // secret has to be made now, since the caller wipes the pre-master on return; the code is
    // handed back at the end.
    if (queued != 0 && queued != TIRNSSL_ERR_WANT_WRITE)
        return queued;
    if ((ret = MakeMasterSecret(conn)) != 0)
        return ret;
    conn->clientState = ClientState::kKeyExchange;
    return queued;
}

} // namespace

int ParseClientKeyExchange(ByteView body, uint8_t kea, ClientKeyExchangeMsg* out, uint32_t* used)
{
    *out = {};
    WireReader r = ReaderOf(body);
    // ECDHE has a 1-byte length and anything else is read with a 2-byte one, so callers must rule
    // out other key exchanges first. A 65-byte point gives used = 66, a 256-byte DHE value 258.
    // Bytes left over are not an error here; the dispatcher compares the index with the message's
    // end.
    const bool ok = kea == kKeaEcdhe ? Vector8(r, &out->value) : Vector16(r, &out->value);
    if (!ok)
        return TIRNSSL_ERR_BUFFER;
    *used = Used(body, r);
    return 0;
}

// The value must fit its prefix, at most 255 bytes for ECDHE and 65535 for DHE, as the casts drop
// higher bits. A 256-byte DHE value is written as 01 00 and then its bytes.
void WriteClientKeyExchangeBody(uint8_t kea, ByteView value, WireWriter& w)
{
    if (kea == kKeaEcdhe)
        w.U8(static_cast<uint8_t>(value.size));
    else
        w.U16(static_cast<uint16_t>(value.size));
    WriteView(w, value);
}

int WriteClientKeyExchange(SslConnection* conn)
{
    if (conn->secrets == nullptr)
        return TC_ERR_BAD_ARG;
    const int ret = SendClientKeyExchange(conn);
    WipePreMaster(conn->secrets);
    FreeKeyExchangeTemporaries(conn);
    return ret;
}

// ---- server: reading ----

namespace {

int ServerEcdhe(SslConnection* conn, ByteView point)
{
    if (conn->handshake.eccTempKey == nullptr || conn->handshake.eccTempKeyPresent == 0)
        return TIRNSSL_ERR_ECC_MAKE_KEY;
    EccKey* own = conn->handshake.eccTempKey;
    FreeKey(conn->handshake.peerEccKey);
    int ret = MakeKeyObject(conn, kKeyEcc, conn->handshake.peerEccKey);
    if (ret != 0)
        return ret;
    // Only the uncompressed form has this length: on a 32-byte curve 65 bytes pass, while a
    // 33-byte compressed point is refused before the import. The import is tied to the curve of
    // our own key.
    if (point.size != 2u * static_cast<uint32_t>(own->dp->size) + 1 ||
        tc_EccImportX963ForCurve(point.data, point.size, conn->handshake.peerEccKey, own->dp->id) != 0)
        return TIRNSSL_ERR_ECC_PEER_KEY;
    conn->handshake.peerEccKeyPresent = 1;
    HandshakeSecrets* hs = conn->secrets;
    uint32_t secretSz = kPreMasterSize;
    ret = TlsEccSharedSecret(conn, own, conn->handshake.peerEccKey, hs->preMaster, &secretSz);
    if (ret == 0)
        hs->preMasterSz = static_cast<int32_t>(secretSz);
    // The client's point is used once, so it is dropped whether or not the agreement succeeded.
    FreeKey(conn->handshake.peerEccKey);
    conn->handshake.peerEccKeyPresent = 0;
    return ret;
}

int ServerDhe(SslConnection* conn, ByteView yc)
{
    HandshakeState& hs = conn->handshake;
    if (hs.dhPrivate == nullptr || hs.dhPrivateSz == 0 || hs.dhP == nullptr || hs.dhG == nullptr)
        return TIRNSSL_ERR_NO_DH_PARAMS;
    int ret = LoadDhKey(conn, false);
    if (ret != 0)
        return ret;
    HandshakeSecrets* secrets = conn->secrets;
    uint32_t secretSz = kPreMasterSize;
    ret = TlsDhAgree(conn, hs.dhKey, hs.dhPrivate, hs.dhPrivateSz, yc.data, yc.size, secrets->preMaster,
                     &secretSz, hs.dhP, hs.dhPSz);
    if (ret == 0)
        secrets->preMasterSz = static_cast<int32_t>(secretSz);
    return ret;
}

// A server that insists on the client's certificate has not seen one.
bool MissingRequiredCertificate(const SslConnection* conn)
{
    // Without VerifyPeer nothing is required. With it, a client without a certificate still passes
    // unless one of the two options below insists, the second only for suites where
    // SuiteNeedsNoPsk is nonzero.
    if (!HasOption(conn, Option::VerifyPeer) || HasOption(conn, Option::PeerCertSeen))
        return false;
    return HasOption(conn, Option::FailNoCert) ||
           (HasOption(conn, Option::FailNoCertExceptPsk) && SuiteNeedsNoPsk(conn) != 0);
}

int TakeClientKeyExchange(SslConnection* conn, const uint8_t* input, uint32_t* index, uint32_t size)
{
    // A client's certificate precedes this message, so its absence is settled by now and the
    // handshake ends before any key work.
    if (MissingRequiredCertificate(conn))
        return FailWithAlert(conn, AlertDescription::kHandshakeFailure, TIRNSSL_ERR_NO_PEER_CERT);
    int ret = PreMasterBuffer(conn->secrets);
    if (ret != 0)
        return ret;
    const uint8_t kea = conn->cipherSpec.kea;
    if (kea != kKeaEcdhe && kea != kKeaDhe)
        return TIRNSSL_ERR_KEA_TYPE;
    ClientKeyExchangeMsg m;
    uint32_t used = 0;
    // The index moves only after the secret has been computed, so a message that fails to parse or
    // agree leaves it at the body's start.
    if ((ret = ParseClientKeyExchange({input + *index, size}, kea, &m, &used)) != 0)
        return ret;
    ret = kea == kKeaEcdhe ? ServerEcdhe(conn, m.value) : ServerDhe(conn, m.value);
    if (ret != 0)
        return ret;
    *index += used;
    if ((ret = MakeMasterSecret(conn)) != 0)
        return ret;
    conn->clientState = ClientState::kKeyExchange;
    // Taken after every ClientKeyExchange: a CertificateVerify is only ever
    // checked against these.
    if (conn->handshake.hashes == nullptr)
        return TC_ERR_BAD_ARG;
    // The dispatcher hashes a message before calling its reader, so the transcript already
    // includes this one. By the time CertificateVerify is read it has been hashed too, so the live
    // transcript would no longer match what the client signed.
    if ((ret = SnapshotCertVerifyDigests(conn, &conn->handshake.hashes->certVerify)) != 0)
        return ret;
    conn->handshake.certVerifyDigestsTaken = 1;
    return 0;
}

} // namespace

// The single way out of TakeClientKeyExchange: its early returns all pass through the wipe and the
// release below. The check comes first because PreMasterBuffer dereferences secrets.
int ReadClientKeyExchange(SslConnection* conn, const uint8_t* input, uint32_t* index, uint32_t size)
{
    if (conn->secrets == nullptr)
        return TC_ERR_BAD_ARG;
    const int ret = TakeClientKeyExchange(conn, input, index, size);
    WipePreMaster(conn->secrets);
    FreeKeyExchangeTemporaries(conn);
    return ret;
}

} // namespace tirn
