// Credential loading: an endpoint's certificate, chain and private key and
// trusted CAs, from files and buffers in PEM, DER or raw form. A load
// decodes and inspects everything first and replaces what the context or
// connection holds only when all of it passed, so a failed load leaves the
// earlier credential in use.
#include "certs/credentials.h"

#include <stdio.h>
#include <string.h>

#include "certs/ca_manager.h"
#include "codec/der_buffer.h"
#include "codec/pem.h"
#include "internal/util.h"
#include "x509/x509.h"
#include "tirncrypt/asn.h"
#include "tirncrypt/ecc.h"
#include "tirncrypt/error.h"
#include "tirncrypt/key_codecs.h"
#include "tirncrypt/memory.h"
#include "tirncrypt/port.h"
#include "tirncrypt/rsa.h"
#include "tirnssl/credentials.h"

namespace tirn {
namespace {

// Key kinds as they sit in the low six bits of a target's KeyDesc. kKeyTypeMask selects those
// bits, so StoreKey can change the kind and leave the top two bits as they were.
constexpr uint8_t kKeyTypeRsa = 1;
constexpr uint8_t kKeyTypeEcdsa = 3;
constexpr uint8_t kKeyTypeMask = 0x3f;
constexpr uint32_t kChainPrefixSize = 3;
// A DER chain grows by three bytes per certificate when it is stored. Input holding nine
// certificates needs 27 bytes more than its own size and just fits; a tenth makes Append answer
// TC_ERR_BUFFER. PEM text shrinks by far more than three bytes per certificate when decoded, so
// this bound is not felt there.
constexpr uint32_t kChainPrefixRoom = 27; // nine certificates' length prefixes

// Signature algorithms that make a certificate "ECDSA-signed": ECDSA with
// any SHA-1, SHA-2 or SHA-3 hash, and EdDSA.
constexpr uint32_t kEcdsaSignatures[] = {
    TC_SUM_ECDSA_SHA1,     TC_SUM_ECDSA_SHA224,   TC_SUM_ECDSA_SHA256,   TC_SUM_ECDSA_SHA384,
    TC_SUM_ECDSA_SHA512,   TC_SUM_ECDSA_SHA3_224, TC_SUM_ECDSA_SHA3_256, TC_SUM_ECDSA_SHA3_384,
    TC_SUM_ECDSA_SHA3_512, 256,                   257,
};

// Where a load goes: the connection when one is given, else the context.
// The context, when given, supplies the heap and the CA manager.
struct Target {
    // At least one of the two pointers is set: ProcessCredentialBuffer refuses a load with neither
    // before it builds a Target, and the accessors rely on that without testing again.
    SslContext* ctx;
    SslConnection* conn;

    // The context comes first here, while the slot accessors below prefer the connection. They
    // return references, so a store through them writes directly into the owner.
    void* Heap() const { return ctx != nullptr ? ctx->heap : conn->heap; }
    DerBuffer*& Certificate() const { return conn != nullptr ? conn->handshake.certificate : ctx->certificate; }
    DerBuffer*& Chain() const { return conn != nullptr ? conn->handshake.certChain : ctx->certChain; }
    int32_t& ChainCount() const { return conn != nullptr ? conn->handshake.chainCount : ctx->chainCount; }
    DerBuffer*& Key() const { return conn != nullptr ? conn->handshake.privateKey : ctx->privateKey; }
    uint8_t& KeyDesc() const { return conn != nullptr ? conn->handshake.keyDesc : ctx->keyDesc; }
    int32_t& KeySize() const { return conn != nullptr ? conn->handshake.keySize : ctx->keySize; }
    int32_t& CertKeyCurve() const { return conn != nullptr ? conn->certKeyCurve : ctx->certKeyCurve; }
    uint16_t MinRsa() const { return conn != nullptr ? conn->minRsaKeySz : ctx->minRsaKeySz; }
    uint16_t MinEcc() const { return conn != nullptr ? conn->minEccKeySz : ctx->minEccKeySz; }
    bool Server() const
    {
        if (conn != nullptr)
            return IsServerSide(conn);
        return ctx->method != nullptr && ctx->method->side == kSideServer;
    }
    // Null unless there is a context whose manager has a verify callback. A load given a
    // connection but no context therefore has nobody who could accept an undersized key.
    CaManager* CallbackManager() const
    {
        return ctx != nullptr && ctx->caManager != nullptr && ctx->caManager->verifyCallback != nullptr
                   ? ctx->caManager
                   : nullptr;
    }
};

// A capability bit of the target: the connection's option or the
// context's flag.
void SetCapability(const Target& t, Option o, bool on)
{
    if (t.conn != nullptr)
        SetOption(t.conn, o, on ? 1 : 0);
    else
        SetOption(t.ctx, o, on ? 1 : 0);
}

// Moves ownership: the old buffer is freed, the slot takes the new one, and fresh becomes null so
// that the caller's later FreeDerBuffer cannot release what is now stored. A null fresh simply
// empties the slot.
void Replace(DerBuffer*& slot, DerBuffer*& fresh)
{
    FreeDerBuffer(&slot);
    slot = fresh;
    fresh = nullptr;
}

// One object at the start of in into a new DerBuffer of the type; *taken
// is the number of input bytes it used. A chain element that is no DER
// SEQUENCE reads as "no further object" (-162).
int DecodeObject(const uint8_t* in, uint32_t size, int format, int type, void* heap, bool chainElement,
                 DerBuffer** out, uint32_t* taken)
{
    *out = nullptr;
    *taken = 0;
    // For PEM the consumed count is reported on failure too, which lets LoadPemSeries step past an
    // object that did not decode.
    if (format == kFormatPem) {
        PemDecodeInfo info{};
        const int ret = PemToDer(in, size, type, out, heap, &info, nullptr);
        *taken = info.consumed;
        return ret;
    }
    uint32_t objectSize = size;
    if (format == kFormatDer) {
        uint32_t idx = 0;
        int length = 0;
        // The header gives the object's full extent. With four header bytes and a content length
        // of 1000, objectSize becomes 1004, and whatever follows is left for WalkChain.
        if (ReadSequenceHeader(in, &idx, &length, size) < 0) {
            idx = 0;
            if (chainElement)
                return TC_ERR_ASN_NO_PEM_HEADER;
            // A private key may also be a bare OCTET STRING. idx was reset above because this
            // second attempt has to start again at the first byte.
            if (type != TC_DER_PRIVATE_KEY || ReadOctetStringHeader(in, &idx, &length, size) < 0) {
                *taken = size;
                return TC_ERR_ASN_PARSE;
            }
        }
        objectSize = idx + static_cast<uint32_t>(length);
    }
    // Reached by empty raw input, whose object is the whole buffer. Reporting all input as taken
    // leaves a caller nothing to retry.
    if (objectSize == 0) {
        *taken = size;
        return TC_ERR_ASN_PARSE;
    }
    if (AllocDerBuffer(out, objectSize, type, heap) != 0)
        return TC_ERR_MEMORY;
    memcpy((*out)->data, in, objectSize);
    *taken = objectSize;
    return 0;
}

// Removes a PKCS#8 wrapper from a DER or raw key in place: the wrapper's
// key algorithm, or 0 when there was none.
uint32_t UnwrapKey(DerBuffer* key)
{
    uint32_t algorithm = 0;
    const int inner = tc_Pkcs8UnwrapInPlace(key->data, key->length, &algorithm);
    // Zero or a negative result means no usable wrapper was found. The key is kept as given, and
    // the hint 0 makes InspectKey try both key forms.
    if (inner <= 0)
        return 0;
    const uint32_t innerSize = static_cast<uint32_t>(inner);
    // Nothing of the wrapper outlives the load, public parts included.
    SecureZero(key->data + innerSize, key->length - innerSize);
    // The length shrinks only after the wipe above, which needs the old length to reach the tail
    // behind the inner key.
    key->length = innerSize;
    return algorithm;
}

// The chain certificates of a load, each behind a 3-byte length, in one
// DerBuffer made at the size the input allows. A CA chain only counts.
class ChainBuilder {
public:
    // Frees a chain that was never taken, so each early error return in a load can simply leave
    // the builder behind.
    ~ChainBuilder() { FreeDerBuffer(&der_); }
    int Start(uint32_t capacity, bool keep, int type, void* heap)
    {
        capacity_ = capacity;
        return keep ? AllocDerBuffer(&der_, capacity, type, heap) : 0;
    }
    // Adds one certificate behind its length prefix, or refuses it with TC_ERR_BUFFER and changes
    // nothing. The bound also applies when nothing is kept, so a CA chain is held to the same size
    // limit as an own chain.
    int Append(const DerBuffer* cert)
    {
        // The sum is formed in 64 bits so that a large certificate length cannot wrap around and
        // pass the test.
        if (uint64_t{length_} + kChainPrefixSize + cert->length > capacity_)
            return TC_ERR_BUFFER;
        if (der_ != nullptr) {
            uint8_t* at = der_->data + length_;
            // Big-endian, as the Certificate message carries it: a 1200-byte certificate gets the
            // prefix 00 04 B0. The TLS 1.0-1.2 writer sends the stored chain unchanged, and
            // CountChainEntries walks it by these prefixes.
            at[0] = static_cast<uint8_t>(cert->length >> 16);
            at[1] = static_cast<uint8_t>(cert->length >> 8);
            at[2] = static_cast<uint8_t>(cert->length);
            memcpy(at + kChainPrefixSize, cert->data, cert->length);
        }
        length_ += kChainPrefixSize + cert->length;
        count_++;
        return 0;
    }
    int Count() const { return count_; }
    // The chain to store, or null when it is empty.
    DerBuffer* Take()
    {
        if (der_ == nullptr || count_ == 0)
            return nullptr;
        // The buffer was allocated at full capacity. Its length must come down to the bytes
        // written, because the message writers walk the chain up to that length and would read the
        // unused rest as further entries.
        der_->length = length_;
        DerBuffer* out = der_;
        // Ownership passes to the caller, and the destructor then finds nothing to free. The count
        // stays, so Count() is still right after Take().
        der_ = nullptr;
        return out;
    }

private:
    DerBuffer* der_ = nullptr;
    uint32_t capacity_ = 0;
    uint32_t length_ = 0;
    int count_ = 0;
};

// The chain after the first object, from pos on. CA certificates go to the
// manager one by one as they are read; an own chain is kept for the store.
int WalkChain(const Target& t, const uint8_t* in, uint32_t size, uint32_t pos, int format, int type, int verifyMode,
              ChainBuilder& chain, long* used)
{
    if (type == TC_DER_CA_CERT && t.ctx == nullptr)
        return TC_ERR_BAD_ARG;
    // Other types have no chain, and neither does input that ends with the first object. The
    // builder then stays unstarted, Take() gives null, and a chain load of a lone certificate
    // clears the stored chain.
    if ((type != TC_DER_CERT && type != TC_DER_CA_CERT) || pos >= size)
        return 0;
    // Only an own chain gets a buffer. For CA certificates the capacity is merely recorded, since
    // each of them goes to the manager below.
    if (chain.Start(size - pos + kChainPrefixRoom, type == TC_DER_CERT, type, t.Heap()) != 0)
        return TC_ERR_MEMORY;
    while (pos < size) {
        DerBuffer* cert = nullptr;
        uint32_t taken = 0;
        int ret = DecodeObject(in + pos, size - pos, format, type, t.Heap(), true, &cert, &taken);
        // Trailing text after a complete own chain ends it.
        if (ret == TC_ERR_ASN_NO_PEM_HEADER && type == TC_DER_CERT && chain.Count() > 0)
            return 0;
        // Input that starts with no further object right after the first certificate is an error
        // here, because the rule above needs at least one chain certificate. For CA input it is an
        // error at any position.
        if (ret < 0)
            return ret;
        ret = chain.Append(cert);
        if (ret == 0) {
            pos += taken;
            // Adds to the first object's count, which the caller has already put there, so the
            // total covers the first object and the chain.
            if (used != nullptr)
                *used += taken;
            if (type == TC_DER_CA_CERT) {
                // CAs stored before a later one fails stay in the manager; the walk has no
                // rollback.
                ret = AddUserCa(t.ctx->caManager, &cert, verifyMode);
            }
        }
        // Releases an own-chain certificate, whose bytes Append has copied, and also one that
        // Append refused. AddUserCa has already released its own.
        FreeDerBuffer(&cert);
        if (ret < 0)
            return ret;
    }
    return 0;
}

// The size minimum a certificate key is held to: the connection's unless
// it verifies nothing, else the context's unless it verifies nothing.
bool CertificateMinimums(const Target& t, uint16_t* minRsa, uint16_t* minEcc)
{
    if (t.conn != nullptr && !HasOption(t.conn, Option::VerifyNone)) {
        *minRsa = t.conn->minRsaKeySz;
        *minEcc = t.conn->minEccKeySz;
        return true;
    }
    // A connection that verifies nothing does not end the question: if its context does verify,
    // the context's minimums hold the key.
    if (t.ctx != nullptr && !HasOption(t.ctx, Option::VerifyNone)) {
        *minRsa = t.ctx->minRsaKeySz;
        *minEcc = t.ctx->minEccKeySz;
        return true;
    }
    return false;
}

// Copied out by value, so the facts outlive the DecodedCert they were read from.
struct CertFacts {
    bool ecdsaSigned;
    bool eccKey;
    int32_t curve;
};

// Parses the certificate up to its key and holds the key to the minimum.
int InspectCertificate(const Target& t, DecodedCert& cert, CertFacts& facts)
{
    if (ParseCertUpToKey(&cert, kCertParseOnly) < 0)
        return TIRNSSL_ERR_BAD_FILE;
    // The facts are filled in before any size test. When the manager's callback accepts an
    // undersized key, StoreCertificate goes on with these facts, so they must already be complete
    // at that point.
    facts.ecdsaSigned = false;
    for (uint32_t sum : kEcdsaSignatures)
        facts.ecdsaSigned = facts.ecdsaSigned || cert.signatureOid == sum;
    facts.eccKey = cert.keyOid == TC_SUM_KEY_EC;
    facts.curve = static_cast<int32_t>(cert.curveOid);
    uint16_t minRsa = 0;
    uint16_t minEcc = 0;
    if (!CertificateMinimums(t, &minRsa, &minEcc))
        return 0;
    // Keys that are neither EC nor RSA pass without a size test.
    if (cert.keyOid == TC_SUM_KEY_EC && cert.keySize < minEcc)
        return TIRNSSL_ERR_ECC_KEY_SIZE;
    if (cert.keyOid == TC_SUM_KEY_RSA) {
        uint32_t idx = 0;
        const uint8_t* n = nullptr;
        uint32_t nSize = 0;
        const int ret = tc_RsaPublicKeyDecodeRaw(cert.publicKey, &idx, cert.pubKeySize, &n, &nSize, nullptr, nullptr);
        if (ret < 0)
            return ret;
        // The modulus length is in bytes: a 2048-bit key gives 256. A key exactly at the minimum
        // passes.
        if (nSize < minRsa)
            return TIRNSSL_ERR_RSA_KEY_SIZE;
    }
    return 0;
}

// Stores an inspected certificate and, for a chain load, its chain; 1 on success. Everything that
// can fail comes before the first Replace, so an error leaves the target's certificate, chain and
// flags untouched, and the caller and the builder still own the new buffers.
int StoreCertificate(const Target& t, DerBuffer*& first, ChainBuilder& chain, bool chainLoad)
{
    DecodedCert cert;
    InitDecodedCert(&cert, first->data, first->length, t.Heap());
    CertFacts facts{};
    int ret = InspectCertificate(t, cert, facts);
    // The manager's callback may accept a key below the minimum, and that
    // acceptance is what gets stored; nothing else is overridden.
    CaManager* cm = t.CallbackManager();
    if ((ret == TIRNSSL_ERR_RSA_KEY_SIZE || ret == TIRNSSL_ERR_ECC_KEY_SIZE) && cm != nullptr)
        ret = RunManagerCallback(cm, first->data, first->length, &cert, ret);
    // The decoded form was set up over first's bytes, so it is released before first moves into
    // the target.
    FreeDecodedCert(&cert);
    if (ret < 0)
        return ret;

    // Null for a load without a chain, because the builder was never started; nothing is lost when
    // the branch below is skipped.
    DerBuffer* newChain = chain.Take();
    Replace(t.Certificate(), first);
    // A chain load describes the whole chain: one without chain
    // certificates leaves none of an earlier one behind.
    if (chainLoad) {
        Replace(t.Chain(), newChain);
        // Counts the certificates after the leaf: a file with a leaf and two intermediates gives
        // 2.
        t.ChainCount() = chain.Count();
    }
    // A server's flags describe the certificate it now holds.
    if (t.Server()) {
        // Both bits are cleared before the new facts are applied, since the code below only sets
        // them. Without this, a server going from an ECDSA certificate to an RSA one would still
        // carry the ECDSA bits.
        SetCapability(t, Option::EcdsaCert, false);
        SetCapability(t, Option::EccKey, false);
    } else if (t.conn != nullptr && t.ctx != nullptr && HasOption(t.ctx, Option::EcdsaCert)) {
        SetCapability(t, Option::EcdsaCert, false);
    }
    if (facts.ecdsaSigned)
        SetCapability(t, Option::EcdsaCert, true);
    if (facts.eccKey)
        SetCapability(t, Option::EccKey, true);
    t.CertKeyCurve() = facts.curve;
    // Comes last, when the certificate, flags and curve are all in place. A context has no suites
    // rebuilt here.
    if (t.conn != nullptr && t.Server())
        RebuildSuites(t.conn);
    return 1;
}

// The size is in the unit the minimums use; type is one of the kKeyType values.
struct KeyFacts {
    uint8_t type;
    int32_t size;
};

// Decodes the key as the hint says (both forms without a hint), holds it to
// the minimum and wipes the decoded key again. A key that decodes in
// neither form is refused, also when a wrapper named it RSA or ECC.
int InspectKey(const Target& t, const DerBuffer& der, uint32_t hint, KeyFacts& facts)
{
    // A hint that names some other algorithm matches neither branch and ends in
    // TIRNSSL_ERR_BAD_FILE.
    if (hint == 0 || hint == TC_SUM_KEY_RSA) {
        RsaKey key;
        int ret = tc_RsaKeyInit(&key, t.Heap(), kNoDevice);
        uint32_t idx = 0;
        const bool decoded = ret == 0 && tc_RsaPrivateKeyDecode(der.data, &idx, &key, der.length) == 0;
        if (decoded) {
            facts = {kKeyTypeRsa, tc_RsaOutputSize(&key)};
            // Unlike a certificate's key, a private key is held to the minimum even when the
            // target verifies nothing.
            ret = facts.size < t.MinRsa() ? TIRNSSL_ERR_RSA_KEY_SIZE : 0;
        }
        tc_RsaKeyFree(&key);
        // The wipe follows the free, which still needs the key's contents to release what it
        // holds.
        SecureZero(&key, sizeof(key));
        // Once the key has decoded as RSA the answer is final: an RSA key that is too small
        // reports its size error and is not tried as ECC.
        if (decoded)
            return ret;
    }
    if (hint == 0 || hint == TC_SUM_KEY_EC) {
        EccKey key;
        int ret = tc_EccKeyInit(&key, t.Heap(), kNoDevice);
        uint32_t idx = 0;
        const bool decoded = ret == 0 && tc_EccPrivateKeyDecode(der.data, &idx, &key, der.length) == 0;
        if (decoded) {
            facts = {kKeyTypeEcdsa, tc_EccKeySize(&key)};
            ret = facts.size < t.MinEcc() ? TIRNSSL_ERR_ECC_KEY_SIZE : 0;
        }
        tc_EccKeyFree(&key);
        SecureZero(&key, sizeof(key));
        if (decoded)
            return ret;
    }
    return TIRNSSL_ERR_BAD_FILE;
}

// Stores a private key and what is known about it; 1 on success. It does not compare the key with
// the stored certificate, so a mismatched pair loads without an error; TirnSSL_CTX_CheckPrivateKey
// makes that comparison.
int StoreKey(const Target& t, DerBuffer*& first, uint32_t hint, bool raw)
{
    // A raw key is taken as it is, unread.
    if (raw) {
        // Unread means neither decoded nor measured. A PKCS#8 wrapper has still been removed,
        // because UnwrapKey runs for raw input as well.
        Replace(t.Key(), first);
        return 1;
    }
    KeyFacts facts{};
    const int ret = InspectKey(t, *first, hint, facts);
    if (ret < 0)
        return ret;
    Replace(t.Key(), first);
    // Only the low six bits change: 0xC1 with an ECDSA key becomes 0xC3.
    t.KeyDesc() = static_cast<uint8_t>((t.KeyDesc() & ~kKeyTypeMask) | facts.type);
    t.KeySize() = facts.size;
    if (facts.type == kKeyTypeEcdsa)
        SetCapability(t, Option::StaticEccKey, true);
    else if (t.Server())
        SetCapability(t, Option::StaticEccKey, false);
    if (t.conn != nullptr && t.Server())
        RebuildSuites(t.conn);
    return 1;
}

// PEM objects one after the other, each loaded alone: 1 when any loaded,
// else the last code.
int LoadPemSeries(SslContext* ctx, SslConnection* conn, const uint8_t* in, long size, int type, int verifyMode)
{
    int ret = 0;
    bool any = false;
    long pos = 0;
    while (pos < size) {
        long used = 0;
        ret = ProcessCredentialBuffer(ctx, in + pos, size - pos, kFormatPem, type, conn, &used, 0, verifyMode);
        // One bad object does not undo the others: if the second of three fails but used up input,
        // the third is still tried and the result is 1. Likewise, text after the last object may
        // fail a final round without spoiling the result.
        any = any || ret == 1;
        // An object that used no input would be met again at the same position forever.
        if (used <= 0)
            break;
        pos += used;
    }
    return any ? 1 : ret;
}

int LoadCaBuffer(SslContext* ctx, const uint8_t* buf, long size, int format, int userChain, int verifyMode)
{
    // PEM input is walked object by object in any case, so userChain matters only for the other
    // formats. Empty PEM input answers 0, not an error code.
    if (format == kFormatPem)
        return size <= 0 ? 0 : LoadPemSeries(ctx, nullptr, buf, size, TC_DER_CA_CERT, verifyMode);
    return ProcessCredentialBuffer(ctx, buf, size, format, TC_DER_CA_CERT, nullptr, nullptr, userChain, verifyMode);
}

bool FileHasHeader(const CredentialFile& file, int type)
{
    const char* header = nullptr;
    if (tc_PemGetHeaderFooter(type, &header, nullptr) != 0 || header == nullptr)
        return false;
    // The search is bounded by the file's size because the data has no terminating zero.
    return mystrnstr(reinterpret_cast<const char*>(file.Data()), header, static_cast<unsigned>(file.Size())) !=
           nullptr;
}

// The file loaders' 1 / 0.
int Succeeded(int ret)
{
    // Folds every error code into 0. The buffer loaders skip this step and hand the code itself to
    // the application.
    return ret == 1 ? 1 : 0;
}

int ContextFile(SslContext* ctx, const char* path, int format, int type, int userChain)
{
    return Succeeded(ProcessCredentialFile(ctx, path, format, type, nullptr, userChain, LoadVerifyMode(ctx)));
}

int ConnectionFile(SslConnection* conn, const char* path, int format, int type, int userChain)
{
    // Tested here because conn->ctx is read in the call below.
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    return Succeeded(ProcessCredentialFile(conn->ctx, path, format, type, conn, userChain, LoadVerifyMode(conn)));
}

int ContextBuffer(SslContext* ctx, const uint8_t* buf, long size, int format, int type, int userChain)
{
    return ProcessCredentialBuffer(ctx, buf, size, format, type, nullptr, nullptr, userChain, LoadVerifyMode(ctx));
}

int ConnectionBuffer(SslConnection* conn, const uint8_t* buf, long size, int format, int type, int userChain)
{
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    return ProcessCredentialBuffer(conn->ctx, buf, size, format, type, conn, nullptr, userChain,
                                   LoadVerifyMode(conn));
}

} // namespace

CredentialFile::~CredentialFile()
{
    // The file may have held a private key, so both buffers are wiped before they go. The heap
    // buffer is wiped over size_ bytes, the length it was allocated with.
    SecureZero(stack_.data(), stack_.size());
    if (heap_ != nullptr) {
        SecureZero(heap_, static_cast<size_t>(size_));
        TirnSSL_Free(heap_);
    }
}

int CredentialFile::Read(const char* path)
{
    // An object holds one file: after a successful read, another one is refused.
    if (path == nullptr || data_ != nullptr)
        return TIRNSSL_ERR_BAD_FILE;
    FILE* f = fopen(path, "rb");
    if (f == nullptr)
        return TIRNSSL_ERR_BAD_FILE;
    int ret = TIRNSSL_ERR_BAD_FILE;
    const long length = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
    // Refuses an empty file, one above the limit, and a failed seek or tell, which gives -1.
    if (length >= 1 && length <= kMaxCredentialFile) {
        rewind(f);
        uint8_t* into = stack_.data();
        if (static_cast<size_t>(length) > stack_.size()) {
            heap_ = static_cast<uint8_t*>(TirnSSL_Malloc(static_cast<size_t>(length)));
            into = heap_;
        }
        // size_ is set first so that a partial read is wiped too.
        size_ = length;
        // A failed allocation leaves into null and the error code in place. data_ is set only
        // after a complete read, while a short read leaves it null.
        if (into != nullptr && fread(into, 1, static_cast<size_t>(length), f) == static_cast<size_t>(length)) {
            data_ = into;
            ret = 0;
        }
    }
    fclose(f);
    return ret;
}

// Gives a view of the input's DER. For DER and raw input the view is the caller's own buffer and
// *pem is not touched; for PEM it points into *pem, which the caller must keep as long as the view
// is used and then free.
int DerOfInput(const uint8_t* in, uint32_t size, int format, int type, void* heap, DerBuffer** pem,
               const uint8_t** der, uint32_t* derSz)
{
    *der = in;
    *derSz = size;
    if (format != kFormatPem)
        return 0;
    const int ret = PemToDer(in, size, type, pem, heap, nullptr, nullptr);
    if (ret == 0) {
        *der = (*pem)->data;
        *derSz = (*pem)->length;
    }
    return ret;
}

int LoadVerifyMode(const SslContext* ctx)
{
    // A null context yields the full verify mode; the null itself is refused later, in
    // ProcessCredentialBuffer.
    return ctx != nullptr && HasOption(ctx, Option::VerifyNone) ? kCertParseOnly : kCertVerify;
}

int LoadVerifyMode(const SslConnection* conn)
{
    return conn != nullptr && HasOption(conn, Option::VerifyNone) ? kCertParseOnly : kCertVerify;
}

// The common path of all loads: decode the first object, unwrap a key, walk the chain, then store
// by type. Each step runs only if the one before returned 0, and 1 means stored. On return *used
// holds the input bytes consumed.
int ProcessCredentialBuffer(SslContext* ctx, const uint8_t* buffer, long size, int format, int type,
                            SslConnection* conn, long* used, int userChain, int verifyMode)
{
    // Set before the argument checks, so that after a refusal LoadPemSeries moves to the end of
    // its input and stops.
    if (used != nullptr)
        *used = size;
    if (format < kFormatPem || format > kFormatRaw)
        return TIRNSSL_ERR_BAD_FORMAT;
    if ((ctx == nullptr && conn == nullptr) || buffer == nullptr || size < 0 || size > kMaxBufferSize)
        return TC_ERR_BAD_ARG;
    const Target t{ctx, conn};
    const uint32_t inSize = static_cast<uint32_t>(size);

    DerBuffer* first = nullptr;
    uint32_t taken = 0;
    int ret = DecodeObject(buffer, inSize, format, type, t.Heap(), false, &first, &taken);
    if (used != nullptr)
        *used = taken;
    uint32_t hint = 0;
    // PEM keys skip this and reach InspectKey with hint 0, which tries RSA first and then ECC.
    if (ret == 0 && type == TC_DER_PRIVATE_KEY && format != kFormatPem)
        hint = UnwrapKey(first);
    ChainBuilder chain;
    // For CA input the chain is added before the first certificate, which the switch below stores
    // last.
    if (ret == 0 && userChain)
        ret = WalkChain(t, buffer, inSize, taken, format, type, verifyMode, chain, used);
    if (ret == 0) {
        switch (type) {
        case TC_DER_CERT:
            ret = StoreCertificate(t, first, chain, userChain != 0);
            break;
        case TC_DER_PRIVATE_KEY:
            ret = StoreKey(t, first, hint, format == kFormatRaw);
            break;
        case TC_DER_CA_CERT:
            // AddUserCa reports success as 0 while the callers here look for 1, hence the
            // conversion.
            ret = ctx != nullptr ? SettingResult(AddUserCa(ctx->caManager, &first, verifyMode)) : TC_ERR_BAD_ARG;
            break;
        default:
            ret = TIRNSSL_ERR_BAD_CONTENT;
            break;
        }
    }
    // Releases first on every failure; after a successful store it is already null or released.
    FreeDerBuffer(&first);
    return ret;
}

int ProcessCredentialFile(SslContext* ctx, const char* path, int format, int type, SslConnection* conn,
                          int userChain, int verifyMode)
{
    CredentialFile file;
    const int ret = file.Read(path);
    if (ret != 0)
        return ret;
    if (type == TC_DER_DETECT_CERT) {
        // The CA header is looked for first, so a file that matches both is loaded as a CA.
        if (FileHasHeader(file, TC_DER_CA_CERT))
            type = TC_DER_CA_CERT;
        else if (FileHasHeader(file, TC_DER_CERT))
            type = TC_DER_CERT;
        else
            return TIRNSSL_ERR_BAD_CONTENT;
    }
    // Such a file may hold many certificates, and each is loaded on its own; userChain plays no
    // part.
    if (format == kFormatPem && (type == TC_DER_CA_CERT || type == TC_DER_TRUSTED_PEER_CERT))
        return LoadPemSeries(ctx, conn, file.Data(), file.Size(), type, verifyMode);
    return ProcessCredentialBuffer(ctx, file.Data(), file.Size(), format, type, conn, nullptr, userChain,
                                   verifyMode);
}

} // namespace tirn

extern "C" {

int TirnSSL_CTX_UseCertificateFile(SslContext* ctx, const char* path, int format)
{
    // Without the chain flag, only the first certificate is read and a chain stored earlier stays
    // in place.
    return tirn::ContextFile(ctx, path, format, TC_DER_CERT, 0);
}

int TirnSSL_CTX_UsePrivateKeyFile(SslContext* ctx, const char* path, int format)
{
    return tirn::ContextFile(ctx, path, format, TC_DER_PRIVATE_KEY, 0);
}

int TirnSSL_CTX_UseCertificateChainFile(SslContext* ctx, const char* path)
{
    // With the chain flag, the first certificate becomes the leaf and the following ones replace
    // the stored chain.
    return tirn::ContextFile(ctx, path, tirn::kFormatPem, TC_DER_CERT, 1);
}

int TirnSSL_CTX_UseCertificateChainFileFormat(SslContext* ctx, const char* path, int format)
{
    return tirn::ContextFile(ctx, path, format, TC_DER_CERT, 1);
}

int TirnSSL_UseCertificateFile(SslConnection* conn, const char* path, int format)
{
    return tirn::ConnectionFile(conn, path, format, TC_DER_CERT, 0);
}

int TirnSSL_UsePrivateKeyFile(SslConnection* conn, const char* path, int format)
{
    return tirn::ConnectionFile(conn, path, format, TC_DER_PRIVATE_KEY, 0);
}

int TirnSSL_UseCertificateChainFile(SslConnection* conn, const char* path)
{
    return tirn::ConnectionFile(conn, path, tirn::kFormatPem, TC_DER_CERT, 1);
}

int TirnSSL_UseCertificateChainFileFormat(SslConnection* conn, const char* path, int format)
{
    return tirn::ConnectionFile(conn, path, format, TC_DER_CERT, 1);
}

int TirnSSL_CTX_UseCertificateBuffer(SslContext* ctx, const uint8_t* buf, long size, int format)
{
    return tirn::ContextBuffer(ctx, buf, size, format, TC_DER_CERT, 0);
}

int TirnSSL_CTX_UsePrivateKeyBuffer(SslContext* ctx, const uint8_t* buf, long size, int format)
{
    return tirn::ContextBuffer(ctx, buf, size, format, TC_DER_PRIVATE_KEY, 0);
}

int TirnSSL_CTX_UseCertificateChainBufferFormat(SslContext* ctx, const uint8_t* buf, long size, int format)
{
    return tirn::ContextBuffer(ctx, buf, size, format, TC_DER_CERT, 1);
}

int TirnSSL_CTX_UseCertificateChainBuffer(SslContext* ctx, const uint8_t* buf, long size)
{
    return tirn::ContextBuffer(ctx, buf, size, tirn::kFormatPem, TC_DER_CERT, 1);
}

int TirnSSL_UseCertificateBuffer(SslConnection* conn, const uint8_t* buf, long size, int format)
{
    return tirn::ConnectionBuffer(conn, buf, size, format, TC_DER_CERT, 0);
}

int TirnSSL_UsePrivateKeyBuffer(SslConnection* conn, const uint8_t* buf, long size, int format)
{
    return tirn::ConnectionBuffer(conn, buf, size, format, TC_DER_PRIVATE_KEY, 0);
}

int TirnSSL_UseCertificateChainBufferFormat(SslConnection* conn, const uint8_t* buf, long size, int format)
{
    return tirn::ConnectionBuffer(conn, buf, size, format, TC_DER_CERT, 1);
}

int TirnSSL_UseCertificateChainBuffer(SslConnection* conn, const uint8_t* buf, long size)
{
    return tirn::ConnectionBuffer(conn, buf, size, tirn::kFormatPem, TC_DER_CERT, 1);
}

int TirnSSL_UseCertificateDerBuffer(SslConnection* conn, const uint8_t* buf, long size)
{
    if (conn == nullptr || buf == nullptr)
        return 0;
    // Passing no context has effects beyond the target: the heap is the connection's, only the
    // connection's minimums count, and no manager callback can accept an undersized key.
    return tirn::Succeeded(tirn::ProcessCredentialBuffer(nullptr, buf, size, tirn::kFormatDer, TC_DER_CERT, conn,
                                                         nullptr, 0, tirn::LoadVerifyMode(conn)));
}

int TirnSSL_CTX_LoadCaBuffer(SslContext* ctx, const uint8_t* buf, long size, int format)
{
    return tirn::LoadCaBuffer(ctx, buf, size, format, 0, tirn::LoadVerifyMode(ctx));
}

int TirnSSL_CTX_LoadCaBufferWithFlags(SslContext* ctx, const uint8_t* buf, long size, int format, int userChain,
                                      int flags)
{
    // The date flag takes precedence: with it set, a context that verifies nothing still loads in
    // the no-dates mode, not in parse-only mode.
    const int verifyMode = (flags & TIRN_LOAD_CA_DATE_ERR_OKAY) ? tirn::kCertVerifyNoDates : tirn::LoadVerifyMode(ctx);
    return tirn::LoadCaBuffer(ctx, buf, size, format, userChain, verifyMode);
}

int TirnSSL_CTX_LoadCaChainBuffer(SslContext* ctx, const uint8_t* buf, long size, int format)
{
    return tirn::LoadCaBuffer(ctx, buf, size, format, 1, tirn::LoadVerifyMode(ctx));
}

// Loads a PEM file, then each file of a directory. The directory is read only if the file, when
// given, loaded; CAs added before a failure stay in the manager.
int TirnSSL_CTX_LoadCaLocationsWithFlags(SslContext* ctx, const char* file, const char* directory, int flags)
{
    if (ctx == nullptr || (file == nullptr && directory == nullptr))
        return 0;
    const int verifyMode = (flags & TIRN_LOAD_CA_DATE_ERR_OKAY) ? tirn::kCertVerifyNoDates : tirn::LoadVerifyMode(ctx);
    int ret = 1;
    int loaded = 0;
    if (file != nullptr) {
        ret = tirn::ProcessCredentialFile(ctx, file, tirn::kFormatPem, TC_DER_CA_CERT, nullptr, 0, verifyMode);
        loaded = ret == 1 ? 1 : 0;
    }
    if (directory == nullptr || ret != 1)
        return ret;

    ReadDirContext walk;
    char* name = nullptr;
    int failures = 0;
    int last = 1;
    int step = tc_ReadDirFirst(&walk, directory, &name);
    while (step == 0) {
        const int r = tirn::ProcessCredentialFile(ctx, name, tirn::kFormatPem, TC_DER_CA_CERT, nullptr, 0, verifyMode);
        // The PEM-only flag forgives just files without a PEM header; a damaged certificate still
        // counts as a failure.
        const bool ignored = (flags & TIRN_LOAD_CA_IGNORE_ERRORS) ||
                             ((flags & TIRN_LOAD_CA_PEM_ONLY) && r == TC_ERR_ASN_NO_PEM_HEADER);
        if (r == 1) {
            loaded++;
            last = 1;
        } else if (ignored) {
            last = 1;
        } else {
            last = r;
            failures++;
        }
        step = tc_ReadDirNext(&walk, directory, &name);
    }
    tc_ReadDirClose(&walk);
    // -1 is the normal end of the walk; any other nonzero step is a directory error and is
    // returned as it is.
    if (step != -1)
        return step;
    if (loaded > 0 && failures == 0)
        return 1;
    // last follows the most recent file. One good file and then a bad one returns the bad one's
    // code; a bad one and then a good one returns 0, as does a directory with nothing to load when
    // no file was given.
    return last == 1 ? 0 : last;
}

int TirnSSL_CTX_LoadCaLocations(SslContext* ctx, const char* file, const char* directory)
{
    return TirnSSL_CTX_LoadCaLocationsWithFlags(ctx, file, directory, 0);
}

int TirnSSL_CTX_CheckPrivateKey(SslContext* ctx)
{
    if (ctx == nullptr || ctx->certificate == nullptr || ctx->privateKey == nullptr)
        return 0;
    DecodedCert cert;
    tirn::InitDecodedCert(&cert, ctx->certificate->data, ctx->certificate->length, ctx->heap);
    // Parse-only mode without a manager: the question is just whether the two keys belong
    // together, not whether the certificate is trusted. The key is compared only if the parse
    // succeeded.
    const bool match = tirn::ParseAndVerifyCert(&cert, TC_DER_CERT, tirn::kCertParseOnly, nullptr) == 0 &&
                       tc_CertCheckPrivateKey(ctx->privateKey->data, ctx->privateKey->length, &cert) == 1;
    tirn::FreeDecodedCert(&cert);
    return match ? 1 : 0;
}

} // extern "C"
