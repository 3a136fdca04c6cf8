// Reading a peer's Certificate message: the chain split, the CA
// certificates verified farthest from the leaf first, the leaf with its
// key usages, host name and key size, the callbacks' verdicts, and the
// peer's key kept for the rest of the handshake.
//
// A CA certificate the library verified itself is learned into the shared
// CA manager. One that only a verify callback accepted serves this chain
// alone: it goes into a manager of this call's own, which the lookups try
// first and which is dropped when the call ends.
#include <string.h>

#include "certs/ca_manager.h"
#include "certs/cert_message.h"
#include "certs/verify.h"
#include "codec/der_buffer.h"
#include "keys/key_ops.h"
#include "keys/suites.h"
#include "record/record.h"
#include "tirncrypt/asn.h"
#include "tirncrypt/ecc.h"
#include "tirncrypt/error.h"
#include "tirncrypt/key_codecs.h"
#include "tirncrypt/memory.h"
#include "tirncrypt/rsa.h"
#include "tirnssl/error.h"

namespace tirn {
namespace {

constexpr uint16_t kKeyUsageKeyEncipherment = 0x0020;
constexpr int32_t kVersion3 = 2; // the raw version field of a v3 certificate

namespace AD = AlertDescription;

// The alert for a certificate's verdict: a refused certificate is a bad
// one, unless the code says more (its dates, an unknown issuer) or the
// failure was ours (memory); a missing one is TLS 1.3's own alert.
uint8_t CertificateAlert(int error, bool tls13)
{
    if (error == TIRNSSL_ERR_NO_PEER_CERT && tls13)
        return AD::kCertificateRequired;
    switch (error) {
    case TC_ERR_ASN_BEFORE_DATE:
    case TC_ERR_ASN_AFTER_DATE:
    case TC_ERR_ASN_NO_SIGNER:
    case TIRNSSL_ERR_NO_PEER_CERT:
    case TC_ERR_MEMORY:
    case TIRNSSL_ERR_MEMORY: return AlertForCode(error);
    default: return AD::kBadCertificate;
    }
}

// A key slot of the connection made on first use, cleared for reuse, and
// filled from the certificate's public key.
template <typename Key, int (*Init)(Key*, void*, int), int (*Clear)(Key*),
          int (*Decode)(const uint8_t*, uint32_t*, Key*, uint32_t)>
int LoadPeerKey(SslConnection* conn, Key*& slot, const DecodedCert& cert)
{
    if (slot == nullptr) {
        auto* key = static_cast<Key*>(TirnSSL_Malloc(sizeof(Key)));
        if (key == nullptr)
            return TC_ERR_MEMORY;
        if (Init(key, conn->heap, conn->devId) != 0) {
            TirnSSL_Free(key);
            return TC_ERR_BAD_ARG;
        }
        slot = key;
    } else {
        Clear(slot);
        Init(slot, conn->heap, conn->devId);
    }
    uint32_t idx = 0;
    return cert.publicKey == nullptr ? TC_ERR_BAD_ARG : Decode(cert.publicKey, &idx, slot, cert.pubKeySize);
}

// The work of one ReadCertificateMessage call; what it holds goes with it.
class ChainReader {
public:
    explicit ChainReader(SslConnection* conn)
        : conn_(conn), cm_(conn->ctx != nullptr ? conn->ctx->caManager : nullptr),
          tls13_(IsTls13Connection(conn)), server_(IsServerSide(conn)), verify_(!HasOption(conn, Option::VerifyNone))
    {
        list_.count = 0;
        args_ = {list_.entries, 0, 0, nullptr, false};
    }
    ~ChainReader()
    {
        ReleaseDecoded();
        TirnSSL_CaManagerFree(scratch_);
    }
    ChainReader(const ChainReader&) = delete;
    ChainReader& operator=(const ChainReader&) = delete;

    int Run(const uint8_t* body, uint32_t size);
    uint8_t Alert() const { return alert_; }

private:
    int Fail(int error, uint8_t alert)
    {
        alert_ = alert;
        return error;
    }
    int Split(const uint8_t* body, uint32_t size);
    int NoCertificate();
    int ReadCas();
    int ReadLeaf();
    void CheckLeaf();
    void KeepPeerKey();
    template <typename Key, int (*Init)(Key*, void*, int), int (*Clear)(Key*),
              int (*Decode)(const uint8_t*, uint32_t*, Key*, uint32_t), int (*Size)(const Key*)>
    bool KeepKey(Key*& slot, uint8_t& present, int minSize, int sizeError);
    int Verdict();
    int ParseEntry(int index, bool* viaScratch);
    int KeySizeError() const;
    int KeepCa(bool learn, int index);
    bool NeedsDigitalSignature() const;
    void Decode(int index);
    void ReleaseDecoded()
    {
        if (decodedHeld_)
            FreeDecodedCert(&decoded_);
        decodedHeld_ = false;
    }
    int Callbacks(int index, int error)
    {
        args_.chainLength = list_.count;
        args_.index = index;
        args_.cert = decodedHeld_ ? &decoded_ : nullptr;
        return RunVerifyCallbacks(cm_, conn_, error, &args_);
    }

    SslConnection* conn_;
    CaManager* cm_;
    CaManager* scratch_ = nullptr; // CAs only a callback accepted
    const bool tls13_;
    const bool server_;
    const bool verify_;
    CertificateList list_;
    VerifyArgs args_;
    DecodedCert decoded_;
    bool decodedHeld_ = false;
    int deferred_ = 0; // the first CA failure, or -141
    int result_ = 0;   // the leaf's verdict so far
    uint8_t alert_ = AD::kBadCertificate;
};

void ChainReader::Decode(int index)
{
    ReleaseDecoded();
    const ChainEntry& e = list_.entries[index];
    InitDecodedCert(&decoded_, e.der, e.length, conn_->heap);
    decoded_.sigCtx.devId = conn_->devId;
    if (index > 0)
        decoded_.flags |= CertFlags::kIntermediate;
    decodedHeld_ = true;
}

// Parses and, with verification on, verifies entry index. The CAs of this
// call's own manager are tried first; viaScratch tells that one of them
// was the issuer.
int ChainReader::ParseEntry(int index, bool* viaScratch)
{
    *viaScratch = false;
    const int mode = verify_ ? kCertVerify : kCertParseOnly;
    if (verify_ && scratch_ != nullptr) {
        Decode(index);
        const int ret = ParseAndVerifyCert(&decoded_, TC_DER_CERT, mode, scratch_);
        if (ret != TC_ERR_ASN_NO_SIGNER) {
            *viaScratch = true;
            return ret;
        }
    }
    Decode(index);
    return ParseAndVerifyCert(&decoded_, TC_DER_CERT, mode, cm_);
}

// Key sizes measured on the modulus or the curve.
int ChainReader::KeySizeError() const
{
    if (decoded_.keyOid == TC_SUM_KEY_RSA && decoded_.keySize < conn_->minRsaKeySz)
        return TIRNSSL_ERR_RSA_KEY_SIZE;
    if (decoded_.keyOid == TC_SUM_KEY_EC && decoded_.keySize < conn_->minEccKeySz)
        return TIRNSSL_ERR_ECC_KEY_SIZE;
    return 0;
}

// An accepted CA certificate for the lookups of the certificates below it:
// into the shared manager when learn, else into this call's own.
int ChainReader::KeepCa(bool learn, int index)
{
    if (learn && IsCaKnown(cm_, decoded_.subjectKeyId))
        return 0;
    CaManager* target = cm_;
    if (!learn) {
        if (scratch_ == nullptr && (scratch_ = TirnSSL_CaManagerNewEx(conn_->heap)) == nullptr)
            return TC_ERR_MEMORY;
        target = scratch_;
    }
    const ChainEntry& e = list_.entries[index];
    DerBuffer* der = nullptr;
    if (AllocDerBuffer(&der, e.length, TC_DER_CA_CERT, conn_->heap) != 0)
        return TC_ERR_MEMORY;
    memcpy(der->data, e.der, e.length);
    return AddCa(target, &der, kCaLearned, kCertParseOnly, decoded_.signer);
}

int ChainReader::Split(const uint8_t* body, uint32_t size)
{
    int ret = ParseCertificateList(body, size, tls13_, conn_->verifyDepth, &list_);
    for (int i = 0; ret == 0 && tls13_ && i < list_.count; i++)
        ret = ParseCertEntryExtensions(conn_, list_.extensions[i].data, list_.extensions[i].length);
    return ret;
}

int ChainReader::NoCertificate()
{
    if (server_) {
        if (HasOption(conn_, Option::MutualAuth) || (HasOption(conn_, Option::FailNoCert) && tls13_))
            return Fail(TIRNSSL_ERR_NO_PEER_CERT, CertificateAlert(TIRNSSL_ERR_NO_PEER_CERT, tls13_));
        return 0;
    }
    // A server always authenticates: an empty list leaves nothing to trust
    // (RFC 8446 4.4.2.4).
    return Fail(TIRNSSL_ERR_NO_PEER_CERT, tls13_ ? AD::kDecodeError : AD::kHandshakeFailure);
}

int ChainReader::ReadCas()
{
    int outcome = 0;
    for (int i = list_.count - 1; i >= 1; i--) {
        bool viaScratch = false;
        int ret = ParseEntry(i, &viaScratch);
        if (ret == 0 && verify_)
            ret = KeySizeError();
        const int verdict = ret;
        ret = Callbacks(i, ret);
        if (ret == 0 && verify_ && (decoded_.flags & CertFlags::kIsCa))
            ret = KeepCa(verdict == 0 && !viaScratch, i);
        outcome = 0;
        if (ret != 0) {
            conn_->error = ret;
            // The first failure is held for the final verdict; the
            // certificate counts as passed so the leaf is still seen.
            if (deferred_ == 0)
                deferred_ = ret;
            else
                outcome = ret;
        }
        ReleaseDecoded();
    }
    return outcome != 0 ? Fail(outcome, CertificateAlert(outcome, tls13_)) : 0;
}

int ChainReader::ReadLeaf()
{
    bool viaScratch = false;
    const int ret = ParseEntry(0, &viaScratch);
    if (ret == 0) {
        if (server_ && decoded_.version != kVersion3)
            deferred_ = TC_ERR_ASN_VERSION;
        if (args_.vetoed && deferred_ != 0)
            return Fail(deferred_, CertificateAlert(deferred_, tls13_));
    } else if (ret == TC_ERR_ASN_PARSE || ret == TC_ERR_BUFFER || conn_->verifyCallback == nullptr ||
               args_.vetoed) {
        return Fail(ret, CertificateAlert(ret, tls13_));
    }
    result_ = ret;
    CheckLeaf();
    return 0;
}

// The leaf signs the handshake whenever it carries a key usage under TLS
// 1.3 (RFC 8446 4.4.2.2) and when a client certificate signs its
// CertificateVerify; under TLS 1.2 a server's when its suite signs.
bool ChainReader::NeedsDigitalSignature() const
{
    if (tls13_ || server_)
        return true;
    const CipherSpec& s = conn_->cipherSpec;
    return s.sigAlgo == SignatureAlgorithm::kRsa || IsPssSignature(s.sigAlgo) ||
           (s.sigAlgo == SignatureAlgorithm::kEcdsa && !s.staticEcdh);
}

void ChainReader::CheckLeaf()
{
    if (decoded_.flags & CertFlags::kKeyUsage) {
        if (!server_ && conn_->cipherSpec.kea == kKeaRsa && !(decoded_.keyUsage & kKeyUsageKeyEncipherment))
            result_ = TIRNSSL_ERR_KEY_USAGE_ENCIPHER;
        if (NeedsDigitalSignature() && !(decoded_.keyUsage & kKeyUsageDigitalSignature))
            result_ = TIRNSSL_ERR_KEY_USAGE_SIGN;
    }
    if (decoded_.flags & CertFlags::kExtKeyUsage) {
        const uint8_t purpose = server_ ? ExtKeyUsage::kClientAuth : ExtKeyUsage::kServerAuth;
        if (!(decoded_.extKeyUsage & (ExtKeyUsage::kAny | purpose)))
            result_ = TIRNSSL_ERR_EXT_KEY_USAGE;
    }
    SetOption(conn_, Option::PeerCertSeen);
    if (verify_) {
        // A check that was asked for but could not keep its name fails
        // rather than going missing.
        if (conn_->domainCheckFailed)
            result_ = TIRNSSL_ERR_MEMORY;
        else if (conn_->domainName != nullptr && CheckHostAgainstCert(&decoded_, conn_->domainName) != 0)
            result_ = TIRNSSL_ERR_DOMAIN_MISMATCH;
    }
    KeepPeerKey();
}

// The leaf's key into its slot: -342 when it does not decode (-303 without
// memory for it); with no
// earlier failure and verification on, sizeError below the minimum.
template <typename Key, int (*Init)(Key*, void*, int), int (*Clear)(Key*),
          int (*Decode)(const uint8_t*, uint32_t*, Key*, uint32_t), int (*Size)(const Key*)>
bool ChainReader::KeepKey(Key*& slot, uint8_t& present, int minSize, int sizeError)
{
    present = 0;
    const int loaded = LoadPeerKey<Key, Init, Clear, Decode>(conn_, slot, decoded_);
    if (loaded != 0) {
        // running out of memory is ours, not a key the peer sent
        result_ = loaded == TC_ERR_MEMORY ? TIRNSSL_ERR_MEMORY : TIRNSSL_ERR_PEER_KEY_DECODE;
        return false;
    }
    present = 1;
    if (result_ == 0 && verify_ && Size(slot) < minSize)
        result_ = sizeError;
    return true;
}

void ChainReader::KeepPeerKey()
{
    HandshakeState& hs = conn_->handshake;
    if (decoded_.keyOid == TC_SUM_KEY_EC) {
        const bool kept = KeepKey<EccKey, tc_EccKeyInit, tc_EccKeyFree, tc_EccPublicKeyDecode, tc_EccKeySize>(
            hs.peerEccDsaKey, hs.peerEccDsaKeyPresent, conn_->minEccKeySz, TIRNSSL_ERR_ECC_KEY_SIZE);
        if (kept && !server_ && conn_->eccCurveId == 0)
            conn_->eccCurveId = static_cast<int32_t>(decoded_.curveOid);
    } else if (decoded_.keyOid == TC_SUM_KEY_RSA) {
        KeepKey<RsaKey, tc_RsaKeyInit, tc_RsaKeyFree, tc_RsaPublicKeyDecode, tc_RsaOutputSize>(
            hs.peerRsaKey, hs.peerRsaKeyPresent, conn_->minRsaKeySz, TIRNSSL_ERR_RSA_KEY_SIZE);
    }
}

// The callbacks' last word, over the leaf's verdict or the held failure.
int ChainReader::Verdict()
{
    const int ret = Callbacks(0, result_ != 0 ? result_ : deferred_);
    if (ret != 0)
        return Fail(ret, CertificateAlert(ret, tls13_));
    if (!server_)
        conn_->serverState = ServerState::kCertificate;
    return 0;
}

int ChainReader::Run(const uint8_t* body, uint32_t size)
{
    if (cm_ == nullptr)
        return Fail(TC_ERR_BAD_ARG, AD::kInternalError);
    if (tls13_ && server_ && HandshakeComplete(conn_))
        return Fail(TIRNSSL_ERR_CERT_CONTEXT, AD::kUnexpectedMessage);
    int ret = Split(body, size);
    if (ret != 0)
        return Fail(ret, AlertForCode(ret));
    if (list_.count == 0)
        ret = NoCertificate();
    else if ((ret = ReadCas()) == 0)
        ret = ReadLeaf();
    return ret != 0 ? ret : Verdict();
}

} // namespace

int ReadCertificateMessage(SslConnection* conn, const uint8_t* input, uint32_t* inOutIndex, uint32_t size)
{
    if (conn == nullptr || input == nullptr || inOutIndex == nullptr)
        return TC_ERR_BAD_ARG;
    int ret;
    uint8_t alert;
    {
        ChainReader reader(conn);
        ret = reader.Run(input + *inOutIndex, size);
        alert = reader.Alert();
    }
    FreeKeyExchangeTemporaries(conn);
    if (ret != 0) {
        conn->error = ret;
        FailWithAlert(conn, alert, ret);
        SetOption(conn, Option::Closed);
        return ret;
    }
    *inOutIndex += size;
    return 0;
}

} // namespace tirn
