// EC key codecs (SEC 1 ECPrivateKey, SubjectPublicKeyInfo, PKCS#8 around
// an EC key) and the private-to-public key match, also against a
// certificate's key.
#include <string.h>

#include "codec/asn_core.h"
#include "internal/util.h"
#include "x509/x509.h"
#include "tirncrypt/asn.h"
#include "tirncrypt/error.h"
#include "tirncrypt/key_codecs.h"
#include "tirncrypt/memory.h"

using namespace tirn::asn;

namespace {

// Reads and writes EC keys in their DER forms and checks that a private key belongs to a public
// one. The decoders walk the input with a local index, take the curve from its OID through
// ParseCurveOid and hand scalar and point to the import calls; the caller's index moves only on
// success. The encoders build on each other: EncodeEccPrivateKey makes the inner structure, and
// EncodeEccPkcs8 wraps that. The match functions decode the private key first and then test it
// against the public key.
constexpr uint32_t kMaxScalar = 66;
// An uncompressed point with 66-byte coordinates takes 1 + 2 * 66 = 133 bytes, so it fits.
constexpr uint32_t kMaxPoint = 134;
constexpr uint32_t kPublicHeaderRoom = 51;
constexpr uint32_t kPkcs8InnerRoom = 257;
constexpr uint8_t kTagCurve = 0xA0;
constexpr uint8_t kTagPublic = 0xA1;

// Heap block that is wiped before it is released.
class SecretBlock {
public:
    SecretBlock() = default;
    // Runs on every return path of the encoders, so an early error return also wipes what was
    // already written to the block.
    ~SecretBlock()
    {
        if (data_ != nullptr) {
            tirn::SecureZero(data_, size_);
            TirnSSL_Free(data_);
        }
    }
    SecretBlock(const SecretBlock&) = delete;
    SecretBlock& operator=(const SecretBlock&) = delete;

    // Zero-filled; false without memory.
    bool Allocate(uint32_t n)
    {
        // To be called once per object: a second call would overwrite the pointer to the first
        // block, which would then be neither wiped nor released.
        data_ = static_cast<uint8_t*>(TirnSSL_Malloc(n));
        if (data_ == nullptr)
            return false;
        size_ = n;
        memset(data_, 0, n);
        return true;
    }
    uint8_t* data() const { return data_; }
    uint32_t size() const { return size_; }

private:
    uint8_t* data_ = nullptr;
    uint32_t size_ = 0;
};

// Length of a [0] or [1] wrapper at idx: -140 for the 0x80 form, a bad
// form, zero, or content past maxIndex.
int ParseWrapperLength(const uint8_t* input, uint32_t& idx, uint32_t maxIndex)
{
    // idx is on the length byte here, since callers step over the A0 or A1 tag first. 0x80 is the
    // indefinite form of BER, which DER does not allow.
    if (idx < maxIndex && input[idx] == 0x80)
        return TC_ERR_ASN_PARSE;
    uint32_t i = idx;
    int len = ParseLength(input, i, maxIndex, true);
    // Zero is refused along with the errors, because a wrapper has to hold an element.
    if (len <= 0)
        return TC_ERR_ASN_PARSE;
    idx = i;
    return len;
}

// The private-key element (tag 04, 06 or 07): its content length with idx
// on it. -140 structure, -132 more than 66 bytes.
int ParseScalarElement(const uint8_t* input, uint32_t& idx, uint32_t maxIndex)
{
    if (idx >= maxIndex)
        return TC_ERR_ASN_PARSE;
    uint8_t tag = input[idx];
    if (tag != kTagOctetString && tag != kTagOid && tag != 0x07)
        return TC_ERR_ASN_PARSE;
    uint32_t i = idx + 1;
    int len = ParseLength(input, i, maxIndex, true);
    if (len < 0)
        return TC_ERR_ASN_PARSE;
    // Callers copy the content into a buffer of kMaxScalar bytes, so this limit is what keeps that
    // copy in bounds.
    if (static_cast<uint32_t>(len) > kMaxScalar)
        return TC_ERR_BUFFER;
    idx = i;
    return len;
}

// A named-curve OID: the curve id. Curves are told apart by their bytes,
// not by the byte sum alone, which foreign OIDs share. -132 no byte, -144
// another tag, -140 bad length, -172 not a table curve.
int ParseCurveOid(const uint8_t* input, uint32_t& idx, uint32_t maxIndex)
{
    // Parsing runs on a copy, so idx stays on the tag when the OID is malformed or names no known
    // curve.
    uint32_t i = idx, sum = 0;
    const uint8_t* content = nullptr;
    int contentLength = 0;
    int ret = ParseOid(input, i, maxIndex, sum, content, contentLength);
    if (ret != 0)
        return ret;
    const uint8_t* oid = nullptr;
    uint32_t oidLength = 0;
    int id = tc_EccCurveFromOidSum(sum, &oid, &oidLength);
    // The sum ignores byte order: contents 01 02 and 02 01 both add up to 3. The lengths are
    // compared before the bytes so that memcmp stays within both.
    if (id <= 0 || oidLength != static_cast<uint32_t>(contentLength) || memcmp(oid, content, oidLength) != 0)
        return TC_ERR_ECC_CURVE_OID;
    idx = i;
    return id;
}

// CurveElementSize and WriteCurveElement use dp and its OID without a test, so encoders must call
// this first.
bool HasNamedCurve(const EccKey* key)
{
    return key->dp != nullptr && key->dp->oid != nullptr && key->dp->oidLength != 0;
}

// Size of the whole OID element, header included. The 8 content bytes of the P-256 OID give 2 + 8
// = 10.
uint32_t CurveElementSize(const EccKey* key)
{
    return static_cast<uint32_t>(WriteOidHeader(key->dp->oidLength, nullptr)) + key->dp->oidLength;
}

// Must write exactly as many bytes as CurveElementSize reports, because the enclosing lengths are
// computed from that before anything is written.
int WriteCurveElement(const EccKey* key, uint8_t* out)
{
    int n = WriteOidHeader(key->dp->oidLength, out);
    memcpy(out + n, key->dp->oid, key->dp->oidLength);
    return n + static_cast<int>(key->dp->oidLength);
}

// Takes scalar and curve from the private key, imports the scalar again together with the other
// side's public key, and lets tc_EccCheckKey judge the pair. Returns 1 for a match and otherwise
// the code of the step that failed.
int MatchEcc(const uint8_t* privateKey, uint32_t privateLength, const uint8_t* publicKey, uint32_t publicLength)
{
    EccKey key;
    int ret = tc_EccKeyInit(&key, nullptr, TC_INVALID_DEVID);
    if (ret != 0)
        return ret;
    uint8_t scalar[kMaxScalar];
    uint32_t scalarLength = sizeof scalar;
    uint32_t idx = 0;
    ret = tc_EccPrivateKeyDecode(privateKey, &idx, &key, privateLength);
    if (ret == 0)
        ret = tc_EccExportPrivate(&key, scalar, &scalarLength);
    // The id has to be read before the key is freed. Passing it on makes the public key be read on
    // the private key's curve.
    const int curveId = key.dp != nullptr ? key.dp->id : 0;
    tc_EccKeyFree(&key);
    // The import takes the public key as a point or a SubjectPublicKeyInfo.
    if (ret == 0)
        ret = tc_EccKeyInit(&key, nullptr, TC_INVALID_DEVID);
    if (ret == 0)
        ret = tc_EccImportPrivateKeyForCurve(scalar, scalarLength, publicKey, publicLength, &key, curveId);
    if (ret == 0)
        ret = tc_EccCheckKey(&key);
    // Reached on success and failure alike, so the exported scalar does not stay on the stack.
    tirn::SecureZero(scalar, sizeof scalar);
    tc_EccKeyFree(&key);
    return ret == 0 ? 1 : ret;
}

// An RSA pair matches when modulus and public exponent are both equal; the private exponent is not
// tested. Returns 1 for a match, TC_ERR_MP_CMP for a difference, or the code of a failed init or
// decode.
int MatchRsa(const uint8_t* privateKey, uint32_t privateLength, const uint8_t* publicKey, uint32_t publicLength)
{
    RsaKey priv, pub;
    int ret = tc_RsaKeyInit(&priv, nullptr, TC_INVALID_DEVID);
    if (ret != 0)
        return ret;
    ret = tc_RsaKeyInit(&pub, nullptr, TC_INVALID_DEVID);
    if (ret != 0) {
        tc_RsaKeyFree(&priv);
        return ret;
    }
    uint32_t idx = 0;
    ret = tc_RsaPrivateKeyDecode(privateKey, &idx, &priv, privateLength);
    // The first decode moved idx through the private key; the public key is a separate input and
    // starts at 0.
    idx = 0;
    if (ret == 0)
        ret = tc_RsaPublicKeyDecode(publicKey, &idx, &pub, publicLength);
    if (ret == 0)
        ret = mp_cmp(&priv.n, &pub.n) == 0 && mp_cmp(&priv.e, &pub.e) == 0 ? 1 : TC_ERR_MP_CMP;
    tc_RsaKeyFree(&priv);
    tc_RsaKeyFree(&pub);
    return ret;
}

} // namespace

extern "C" {

// Reads version, scalar, an optional [0] curve and an optional [1] public point, in that order.
// The curve id stays 0 without a [0], and the import gets a null point without a [1].
int tc_EccPrivateKeyDecode(const uint8_t* input, uint32_t* index, EccKey* key, uint32_t inputLength)
{
    if (input == nullptr || index == nullptr || key == nullptr || inputLength == 0)
        return TC_ERR_BAD_ARG;
    uint32_t idx = *index;
    if (!ReadVersionedSequence(input, idx, inputLength))
        return TC_ERR_ASN_PARSE;
    int scalarLength = ParseScalarElement(input, idx, inputLength);
    if (scalarLength < 0)
        return scalarLength;
    uint8_t scalar[kMaxScalar];
    memcpy(scalar, input + idx, static_cast<size_t>(scalarLength));
    idx += static_cast<uint32_t>(scalarLength);

    int ret = 0;
    int curveId = 0;
    // The subtraction cannot wrap, since the scalar's content was checked to end within
    // inputLength.
    if (inputLength - idx >= 2 && input[idx] == kTagCurve) {
        idx++;
        ret = ParseWrapperLength(input, idx, inputLength);
        if (ret >= 0)
            ret = curveId = ParseCurveOid(input, idx, inputLength);
    }
    uint8_t point[kMaxPoint];
    int pointLength = -1;
    // After scalar and curve only the public point may follow; another tag with at least two bytes
    // left is an error.
    if (ret >= 0 && inputLength - idx >= 2) {
        if (input[idx] != kTagPublic) {
            ret = TC_ERR_ASN_ECC_KEY;
        } else {
            idx++;
            ret = ParseWrapperLength(input, idx, inputLength);
            if (ret >= 0)
                ret = pointLength = ParseBitStringHeader(input, idx, inputLength, 0, nullptr);
            // Checked before the copy, which would otherwise run past the 134 bytes of point.
            if (ret >= 0 && static_cast<uint32_t>(pointLength) > kMaxPoint)
                ret = TC_ERR_BUFFER;
            if (ret >= 0) {
                memcpy(point, input + idx, static_cast<size_t>(pointLength));
                idx += static_cast<uint32_t>(pointLength);
            }
        }
    }
    if (ret >= 0) {
        // pointLength is still -1 when there was no [1], which separates a missing point from an
        // empty one.
        ret = tc_EccImportPrivateKeyForCurve(scalar, static_cast<uint32_t>(scalarLength),
                                             pointLength >= 0 ? point : nullptr,
                                             pointLength >= 0 ? static_cast<uint32_t>(pointLength) : 0, key,
                                             curveId);
        if (ret == 0)
            *index = idx;
    }
    // Once the scalar has been copied there is no early return; errors travel in ret, so this wipe
    // is not bypassed.
    tirn::SecureZero(scalar, sizeof scalar);
    return ret;
}

// Accepts two layouts and brings both to the curve OID, where they share the code again. In the
// private form the point sits in a [1] wrapper after the curve; in a SubjectPublicKeyInfo the BIT
// STRING follows the OID directly.
int tc_EccPublicKeyDecode(const uint8_t* input, uint32_t* index, EccKey* key, uint32_t inputLength)
{
    if (input == nullptr || index == nullptr || key == nullptr || inputLength == 0)
        return TC_ERR_BAD_ARG;
    uint32_t idx = *index;
    int len = 0;
    if (ReadSequenceHeader(input, &idx, &len, inputLength) < 0)
        return TC_ERR_ASN_PARSE;
    // The first element decides the layout: 02 01 opens a version number and so an ECPrivateKey,
    // while a SubjectPublicKeyInfo continues with another SEQUENCE.
    const bool privateForm = inputLength - idx >= 2 && input[idx] == kTagInteger && input[idx + 1] == 0x01;
    if (privateForm) {
        // ECPrivateKey: step over version and scalar to [0].
        if (inputLength - idx < 3)
            return TC_ERR_ASN_PARSE;
        // Tag, length and the one value byte of the version; the value itself is not examined.
        idx += 3;
        int scalarLength = ParseScalarElement(input, idx, inputLength);
        if (scalarLength < 0)
            return scalarLength;
        idx += static_cast<uint32_t>(scalarLength);
        if (idx >= inputLength)
            return TC_ERR_ASN_PARSE;
        if (input[idx] != kTagCurve)
            return TC_ERR_ASN_ECC_KEY;
        idx++;
        if (ParseWrapperLength(input, idx, inputLength) < 0)
            return TC_ERR_ASN_PARSE;
    } else {
        // SubjectPublicKeyInfo: the algorithm OID is not looked at.
        if (ReadSequenceHeader(input, &idx, &len, inputLength) < 0)
            return TC_ERR_ASN_PARSE;
        uint32_t sum = 0;
        const uint8_t* content = nullptr;
        int ret = ParseOid(input, idx, inputLength, sum, content, len);
        if (ret != 0)
            return ret;
    }
    if (idx >= inputLength)
        return TC_ERR_BUFFER;
    if (input[idx] == kTagSequence)
        return TC_ERR_ASN_PARSE; // explicit curve parameters
    int curveId = ParseCurveOid(input, idx, inputLength);
    if (curveId < 0)
        return curveId;
    if (privateForm) {
        if (idx >= inputLength)
            return TC_ERR_ASN_PARSE;
        if (input[idx] != kTagPublic)
            return TC_ERR_ASN_ECC_KEY;
        idx++;
        if (ParseWrapperLength(input, idx, inputLength) < 0)
            return TC_ERR_ASN_PARSE;
    }
    int pointLength = ParseBitStringHeader(input, idx, inputLength, 1, nullptr);
    if (pointLength < 0)
        return pointLength;
    // Whatever the import reports, the caller sees one code, and index is left alone.
    if (tc_EccImportX963ForCurve(input + idx, static_cast<uint32_t>(pointLength), key, curveId) != 0)
        return TC_ERR_ASN_ECC_KEY;
    *index = idx + static_cast<uint32_t>(pointLength);
    return 0;
}

// Writes the bare point, or a SubjectPublicKeyInfo when withHeader is set. A null out returns the
// room to provide, otherwise the result is the number of bytes written.
int tc_EccPublicKeyEncode(const EccKey* key, uint8_t* out, uint32_t outSize, int withHeader)
{
    if (key == nullptr)
        return TC_ERR_BAD_ARG;
    uint32_t pointLength = 0;
    int ret = tc_EccExportX963(key, nullptr, &pointLength);
    if (ret != TC_ERR_LENGTH_ONLY)
        return ret;
    // With a header this is an upper bound. A 65-byte P-256 point asks for 65 + 51 = 116 bytes,
    // while the encoding takes 91, and outSize is held against the 116.
    uint32_t room = pointLength + (withHeader ? kPublicHeaderRoom : 0);
    if (out == nullptr)
        return static_cast<int>(room);
    if (outSize < room)
        return TC_ERR_BUFFER;
    uint8_t point[kPkcs8InnerRoom];
    pointLength = sizeof point;
    ret = tc_EccExportX963(key, point, &pointLength);
    if (ret != 0)
        return ret;
    if (!withHeader) {
        memcpy(out, point, pointLength);
        return static_cast<int>(pointLength);
    }
    if (!HasNamedCurve(key))
        return TC_ERR_BAD_ARG;
    uint32_t curve = CurveElementSize(key);
    uint32_t algorithm = static_cast<uint32_t>(WriteAlgorithmIdentifier(TC_SUM_KEY_EC, nullptr, TC_OID_KEY, curve));
    uint32_t bits = static_cast<uint32_t>(WriteBitStringHeader(pointLength, 0, nullptr)) + pointLength;
    // algorithm covers the identifier without the curve element, so curve is added separately,
    // both here and as the extra length given to WriteAlgorithmIdentifier.
    int n = WriteSequenceHeader(algorithm + curve + bits, out);
    n += WriteAlgorithmIdentifier(TC_SUM_KEY_EC, out + n, TC_OID_KEY, curve);
    n += WriteCurveElement(key, out + n);
    n += WriteBitStringHeader(pointLength, 0, out + n);
    memcpy(out + n, point, pointLength);
    return n + static_cast<int>(pointLength);
}

// The value is the room that tc_EccPublicKeyEncode demands, which with a header exceeds the bytes
// it then writes.
int tc_EccPublicKeyEncodedSize(const EccKey* key, int withHeader)
{
    return tc_EccPublicKeyEncode(key, nullptr, 0, withHeader);
}

// Builds the scalar and public parts in wiped blocks first, because the outer SEQUENCE length must
// be known before its header is written. Returns the bytes written; a null out stores the exact
// size in outLength and returns TC_ERR_LENGTH_ONLY.
int EncodeEccPrivateKey(const EccKey* key, uint8_t* out, uint32_t* outLength, int withPublic)
{
    // A length is needed with an output too, or the write would be unbounded.
    if (key == nullptr || outLength == nullptr || !HasNamedCurve(key))
        return TC_ERR_BAD_ARG;
    const uint32_t size = static_cast<uint32_t>(key->dp->size);
    SecretBlock priv;
    if (!priv.Allocate(size + 7))
        return TC_ERR_MEMORY;
    uint32_t privLength = static_cast<uint32_t>(WriteOctetStringHeader(size, priv.data()));
    uint32_t scalarLength = size;
    int ret = tc_EccExportPrivate(key, priv.data() + privLength, &scalarLength);
    if (ret != 0)
        return ret;
    privLength += scalarLength;

    uint32_t pubLength = 0;
    SecretBlock pub;
    if (withPublic) {
        uint32_t pointLength = 0;
        ret = tc_EccExportX963(key, nullptr, &pointLength);
        if (ret != TC_ERR_LENGTH_ONLY)
            return ret;
        // The 9 extra bytes hold the [1] and BIT STRING headers. For a 133-byte point these take 3
        // + 4 = 7.
        if (!pub.Allocate(pointLength + 9))
            return TC_ERR_MEMORY;
        uint32_t bits = static_cast<uint32_t>(WriteBitStringHeader(pointLength, 0, nullptr)) + pointLength;
        pubLength = static_cast<uint32_t>(WriteExplicitTagHeader(1, bits, pub.data()));
        pubLength += static_cast<uint32_t>(WriteBitStringHeader(pointLength, 0, pub.data() + pubLength));
        ret = tc_EccExportX963(key, pub.data() + pubLength, &pointLength);
        if (ret != 0)
            return ret;
        pubLength += pointLength;
    }

    const uint32_t curve = CurveElementSize(key);
    const uint32_t curveWrapper = static_cast<uint32_t>(WriteExplicitTagHeader(0, curve, nullptr)) + curve;
    // The 3 is the version element 02 01 01. For P-256 with its point the sum is 3 + 34 + 12 + 70
    // = 119, and the two-byte SEQUENCE header makes 121.
    const uint32_t content = 3 + privLength + curveWrapper + pubLength;
    const uint32_t total = static_cast<uint32_t>(WriteSequenceHeader(content, nullptr)) + content;
    if (out == nullptr) {
        *outLength = total;
        return TC_ERR_LENGTH_ONLY;
    }
    if (*outLength < total)
        return TC_ERR_BAD_ARG;
    int n = WriteSequenceHeader(content, out);
    n += WriteVersionInteger(1, out + n, 0);
    memcpy(out + n, priv.data(), privLength);
    n += static_cast<int>(privLength);
    n += WriteExplicitTagHeader(0, curve, out + n);
    n += WriteCurveElement(key, out + n);
    if (pubLength != 0)
        memcpy(out + n, pub.data(), pubLength);
    return n + static_cast<int>(pubLength);
}

int tc_EccKeyToDer(const EccKey* key, uint8_t* out, uint32_t outSize)
{
    // outSize is a local copy, so the needed size does not reach the caller; tc_EccKeyDerSize
    // supplies it.
    return EncodeEccPrivateKey(key, out, &outSize, 1);
}

int tc_EccPrivateKeyToDer(const EccKey* key, uint8_t* out, uint32_t outSize)
{
    return EncodeEccPrivateKey(key, out, &outSize, 0);
}

int tc_EccKeyDerSize(const EccKey* key, int withPublic)
{
    uint32_t size = 0;
    int ret = EncodeEccPrivateKey(key, nullptr, &size, withPublic);
    // TC_ERR_LENGTH_ONLY is the success code of a size query; other codes pass through as errors.
    return ret == TC_ERR_LENGTH_ONLY ? static_cast<int>(size) : ret;
}

// Encodes the EC key into a wiped block and wraps it as PKCS#8. outLength is the capacity on entry
// and the written size on success; with a null out it receives the room needed.
int EncodeEccPkcs8(const EccKey* key, uint8_t* out, uint32_t* outLength, int withPublic)
{
    if (key == nullptr || outLength == nullptr || !HasNamedCurve(key))
        return TC_ERR_BAD_ARG;
    const uint8_t* oid = nullptr;
    uint32_t oidLength = 0;
    int ret = tc_EccCurveFromOidSum(key->dp->oidSum, &oid, &oidLength);
    if (ret < 0)
        return ret;
    SecretBlock inner;
    if (!inner.Allocate(kPkcs8InnerRoom))
        return TC_ERR_MEMORY;
    uint32_t innerRoom = inner.size();
    int innerLength = EncodeEccPrivateKey(key, inner.data(), &innerRoom, withPublic);
    if (innerLength < 0)
        return innerLength;
    // An upper bound, not the exact size: a 121-byte P-256 key with its 8-byte OID asks for 121 +
    // 8 + 5 + 40 = 174.
    uint32_t room = static_cast<uint32_t>(innerLength) + oidLength + 5 + 40;
    if (out == nullptr) {
        *outLength = room;
        return TC_ERR_LENGTH_ONLY;
    }
    if (*outLength < room)
        return TC_ERR_BUFFER;
    ret = WrapPkcs8Key(out, outLength, inner.data(), static_cast<uint32_t>(innerLength), TC_SUM_KEY_EC, oid,
                       oidLength);
    if (ret > 0)
        *outLength = static_cast<uint32_t>(ret);
    return ret;
}

int tc_EccKeyToPkcs8(const EccKey* key, uint8_t* out, uint32_t* outLength)
{
    return EncodeEccPkcs8(key, out, outLength, 1);
}

int tc_EccPrivateKeyToPkcs8(const EccKey* key, uint8_t* out, uint32_t* outLength)
{
    return EncodeEccPkcs8(key, out, outLength, 0);
}

// Returns 1 for a match and an error code for a failed check. An algorithm other than EC and RSA
// gives 0, so callers must compare with 1 and not merely test for an error.
int MatchPrivateKeyToPublic(const uint8_t* privateKey, uint32_t privateLength, const uint8_t* publicKey,
                            uint32_t publicLength, uint32_t algorithmSum)
{
    if (privateKey == nullptr || publicKey == nullptr)
        return TC_ERR_BAD_ARG;
    if (algorithmSum == TC_SUM_KEY_EC)
        return MatchEcc(privateKey, privateLength, publicKey, publicLength);
    if (algorithmSum == TC_SUM_KEY_RSA)
        return MatchRsa(privateKey, privateLength, publicKey, publicLength);
    return 0;
}

int tc_CertCheckPrivateKey(const uint8_t* privateKey, uint32_t privateLength, const DecodedCert* cert)
{
    if (privateKey == nullptr || cert == nullptr || cert->publicKey == nullptr)
        return TC_ERR_BAD_ARG;
    // The certificate's key algorithm picks the comparison, so a private key of another kind fails
    // while it is being decoded.
    return MatchPrivateKeyToPublic(privateKey, privateLength, cert->publicKey, cert->pubKeySize, cert->keyOid);
}

} // extern "C"
