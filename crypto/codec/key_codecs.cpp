// RSA, PKCS#8 and DH-parameter codecs over the DER element parsers.
#include "tirncrypt/key_codecs.h"

#include <string.h>

#include "codec/asn_core.h"
#include "internal/util.h"
#include "rsa/rsa_key.h"
#include "tirncrypt/asn.h"
#include "tirncrypt/error.h"

using namespace tirn::asn;

namespace {

// Reads an INTEGER header and hands out its magnitude.
int TakeMagnitude(const uint8_t* input, uint32_t& idx, uint32_t maxIndex, const uint8_t*& magnitude,
                  uint32_t& length)
{
    // A negative result is an error code and is handed on; otherwise idx now stands on the first
    // magnitude byte.
    int len = ParseIntegerHeader(input, idx, maxIndex);
    if (len < 0)
        return len;
    // This points into input rather than at a copy, so it is good only while the caller's buffer
    // lives unchanged.
    magnitude = input + idx;
    length = static_cast<uint32_t>(len);
    // Moving past the integer lets the next call read its neighbour: n then e, or p then g.
    idx += length;
    return 0;
}

// The outer SEQUENCE of a raw decoder: 30 and a non-zero length in short
// form or 1 to 4 bytes (not 0x80) whose content fits. Answers the index of
// the content or -1.
int OuterSequence(const uint8_t* input, uint32_t inputLength)
{
    if (input == nullptr || inputLength < 2 || input[0] != kTagSequence || input[1] == 0x80)
        return -1;
    uint32_t idx = 1;
    // ParseLength moves idx over the length bytes. For 30 06 the content index is 2, for 30 82 01
    // 08 it is 4.
    int len = ParseLength(input, idx, inputLength, true);
    if (len <= 0)
        return -1;
    return static_cast<int>(idx);
}

// Copies an INTEGER's magnitude into a buffer of *capacity bytes.
int CopyMagnitude(const uint8_t* input, uint32_t& idx, uint32_t maxIndex, uint8_t* out, uint32_t* capacity)
{
    const uint8_t* magnitude = nullptr;
    uint32_t length = 0;
    if (TakeMagnitude(input, idx, maxIndex, magnitude, length) != 0)
        return TC_ERR_ASN_PARSE;
    // *capacity is the room on entry and the length on success. When the room is too small,
    // neither out nor *capacity changes.
    if (*capacity < length)
        return TC_ERR_BUFFER;
    memcpy(out, magnitude, length);
    *capacity = length;
    return 0;
}

} // namespace

namespace tirn::asn {

bool ReadVersionedSequence(const uint8_t* input, uint32_t& idx, uint32_t maxIndex, int* version)
{
    // The headers are read through a copy, so a failed read leaves the caller's idx where it was.
    uint32_t i = idx;
    int len = 0;
    if (ReadSequenceHeader(input, &i, &len, maxIndex) < 0 || ReadVersionByte(input, &i, version, maxIndex) < 0)
        return false;
    idx = i;
    return true;
}

} // namespace tirn::asn

extern "C" {

int tc_RsaPrivateKeyDecode(const uint8_t* input, uint32_t* index, RsaKey* key, uint32_t inputLength)
{
    if (input == nullptr || index == nullptr || key == nullptr)
        return TC_ERR_BAD_ARG;
    // Work runs on a local index, and *index moves only once the whole key has been read.
    uint32_t idx = *index;
    int version = 0;
    if (!ReadVersionedSequence(input, idx, inputLength, &version))
        return TC_ERR_ASN_PARSE;
    // Version 1 is a multi-prime key, whose otherPrimeInfos the two-prime
    // operations cannot use: refused here rather than at every later call,
    // with the code of a key whose integers do not read.
    if (version != 0)
        return TC_ERR_ASN_RSA_KEY;
    key->type = TC_RSA_KEY_PRIVATE;
    // This is the order of the integers in the encoding. The loop fills the parts in array order,
    // so swapping two entries would load valid numbers into the wrong fields.
    BigInt* const parts[] = {&key->n, &key->e, &key->d, &key->p, &key->q, &key->dP, &key->dQ, &key->u};
    for (BigInt* part : parts)
        if (ReadDerInteger(part, input, &idx, inputLength) != 0)
            return TC_ERR_ASN_RSA_KEY;
    // This needs n in place, so it follows the loop; tc_RsaPublicKeyImportRaw also calls it last.
    tirn::rsa::PrepareModulus(key);
    *index = idx;
    return 0;
}

// Accepts a bare SEQUENCE of n and e or a SubjectPublicKeyInfo around one. It allocates nothing:
// *n and *e point into input, and outputs and *index are written only after both integers parse.
int tc_RsaPublicKeyDecodeRaw(const uint8_t* input, uint32_t* index, uint32_t inputLength,
                             const uint8_t** n, uint32_t* nLength, const uint8_t** e, uint32_t* eLength)
{
    if (input == nullptr || index == nullptr)
        return TC_ERR_BAD_ARG;
    uint32_t idx = *index;
    int len = 0;
    if (ReadSequenceHeader(input, &idx, &len, inputLength) < 0)
        return TC_ERR_ASN_PARSE;
    if (idx >= inputLength)
        return TC_ERR_BUFFER;
    // The first tag inside the outer SEQUENCE picks the form: an INTEGER is already n, anything
    // else is taken as the algorithm SEQUENCE.
    if (input[idx] != kTagInteger) {
        // SubjectPublicKeyInfo: step over the algorithm, whichever it is
        // (rsaEncryption with NULL, RSASSA-PSS with its parameters), to the
        // BIT STRING.
        if (ReadSequenceHeader(input, &idx, &len, inputLength) < 0)
            return TC_ERR_ASN_PARSE;
        // Taken while idx is at the start of the algorithm's content, because the parameters below
        // must end exactly here.
        const uint32_t algorithmEnd = idx + static_cast<uint32_t>(len);
        if (ParseTagged(input, &idx, &len, inputLength, kTagOid, true) < 0)
            return TC_ERR_ASN_PARSE;
        idx += static_cast<uint32_t>(len);
        if (idx >= inputLength)
            return TC_ERR_BUFFER;
        // NULL is the two bytes 05 00, so the second must lie within the input before it is read.
        if (input[idx] == kTagNull) {
            if (idx + 1 >= inputLength)
                return TC_ERR_BUFFER;
            if (input[idx + 1] != 0)
                return TC_ERR_ASN_EXPECT_ZERO;
            idx += 2;
        } else if (idx < algorithmEnd) {
            // other parameters: one element that ends the algorithm
            uint32_t content = idx + 1;
            // Content starts after the tag, whose value is not checked. With the tag at 15, length
            // byte 0D and algorithmEnd 30, content becomes 17 and 17 + 13 = 30, so the element is
            // accepted. When parameters are absent, idx already equals algorithmEnd and neither
            // branch runs.
            int paramsLen = ParseLength(input, content, algorithmEnd, true);
            if (paramsLen < 0 || content + static_cast<uint32_t>(paramsLen) != algorithmEnd)
                return TC_ERR_ASN_PARSE;
            idx = algorithmEnd;
        }
        int bits = ParseBitStringHeader(input, idx, inputLength, 1, nullptr);
        if (bits < 0)
            return bits;
        // The BIT STRING holds the same SEQUENCE of n and e as the bare form, so after this header
        // both forms continue alike.
        if (inputLength - idx < 2 || ReadSequenceHeader(input, &idx, &len, inputLength) < 0)
            return TC_ERR_ASN_PARSE;
    }
    const uint8_t* nBytes = nullptr;
    const uint8_t* eBytes = nullptr;
    uint32_t nLen = 0, eLen = 0;
    // The left operand runs first, so n is read before e and idx is at e for the second call.
    if (TakeMagnitude(input, idx, inputLength, nBytes, nLen) != 0 ||
        TakeMagnitude(input, idx, inputLength, eBytes, eLen) != 0)
        return TC_ERR_ASN_RSA_KEY;
    // Each output is optional; a caller may pass null for what it does not need.
    if (n != nullptr)
        *n = nBytes;
    if (nLength != nullptr)
        *nLength = nLen;
    if (e != nullptr)
        *e = eBytes;
    if (eLength != nullptr)
        *eLength = eLen;
    *index = idx;
    return 0;
}

int tc_RsaPublicKeyImportRaw(const uint8_t* n, uint32_t nLength, const uint8_t* e, uint32_t eLength,
                             RsaKey* key)
{
    if (n == nullptr || e == nullptr || key == nullptr)
        return TC_ERR_BAD_ARG;
    key->type = TC_RSA_KEY_PUBLIC;
    if (mp_init(&key->n) != 0 || mp_init(&key->e) != 0)
        return TC_ERR_MP_INIT;
    // The lengths are checked before the casts, since 0x80000000 and above do not fit in the int
    // that mp_read_unsigned_bin takes.
    if (nLength > 0x7FFFFFFFu || eLength > 0x7FFFFFFFu ||
        mp_read_unsigned_bin(&key->n, n, static_cast<int>(nLength)) != 0 ||
        mp_read_unsigned_bin(&key->e, e, static_cast<int>(eLength)) != 0) {
        // Either read may have failed, so both numbers are cleared and no half-loaded pair stays
        // in the key.
        mp_clear(&key->n);
        mp_clear(&key->e);
        return TC_ERR_ASN_GET_INT;
    }
    tirn::rsa::PrepareModulus(key);
    return 0;
}

int tc_RsaPublicKeyDecode(const uint8_t* input, uint32_t* index, RsaKey* key, uint32_t inputLength)
{
    if (key == nullptr)
        return TC_ERR_BAD_ARG;
    const uint8_t* n = nullptr;
    const uint8_t* e = nullptr;
    uint32_t nLength = 0, eLength = 0;
    // The raw decoder checks input and index. Its pointers refer to input, and the import below
    // reads the numbers from there into key.
    int ret = tc_RsaPublicKeyDecodeRaw(input, index, inputLength, &n, &nLength, &e, &eLength);
    if (ret != 0)
        return ret;
    return tc_RsaPublicKeyImportRaw(n, nLength, e, eLength, key);
}

// Walks version, algorithm, an optional OID and the OCTET STRING header. It answers the inner
// key's length with *index at its first byte; the key itself is not moved. *index and
// *algorithmSum stay untouched on failure.
int UnwrapPkcs8Key(const uint8_t* input, uint32_t* index, uint32_t inputLength, uint32_t* algorithmSum)
{
    if (input == nullptr || index == nullptr)
        return TC_ERR_BAD_ARG;
    uint32_t idx = *index;
    if (!ReadVersionedSequence(input, idx, inputLength))
        return TC_ERR_ASN_PARSE;
    int len = 0;
    uint32_t sum = 0;
    if (ReadAlgorithmIdentifier(input, &idx, &sum, TC_OID_KEY, inputLength) != 0)
        return TC_ERR_ASN_PARSE;
    if (idx >= inputLength)
        return TC_ERR_ASN_PARSE;
    // An elliptic-curve key may name its curve in a second OID, as WrapPkcs8Key writes it. It is
    // stepped over, not reported.
    if (input[idx] == kTagOid) {
        if (ParseTagged(input, &idx, &len, inputLength, kTagOid, true) < 0)
            return TC_ERR_ASN_PARSE;
        idx += static_cast<uint32_t>(len);
    }
    // Without the OCTET STRING there is no inner key to answer.
    int keyLength = ReadOctetStringHeader(input, &idx, &len, inputLength);
    if (keyLength < 0)
        return TC_ERR_ASN_PARSE;
    if (algorithmSum != nullptr)
        *algorithmSum = sum;
    *index = idx;
    return keyLength;
}

int tc_Pkcs8KeyLocate(const uint8_t* input, uint32_t* index, uint32_t inputLength)
{
    return UnwrapPkcs8Key(input, index, inputLength, nullptr);
}

int tc_Pkcs8KeyLocateChecked(const uint8_t* input, uint32_t* index, uint32_t inputLength)
{
    // An index equal to inputLength passes this test and is left to the header parsing; only one
    // beyond the end is refused here.
    if (input == nullptr || index == nullptr || *index > inputLength)
        return TC_ERR_BAD_ARG;
    return tc_Pkcs8KeyLocate(input, index, inputLength);
}

int tc_Pkcs8UnwrapInPlace(uint8_t* buffer, uint32_t size, uint32_t* algorithmSum)
{
    if (buffer == nullptr || algorithmSum == nullptr)
        return TC_ERR_BAD_ARG;
    uint32_t idx = 0;
    int length = UnwrapPkcs8Key(buffer, &idx, size, algorithmSum);
    if (length < 0)
        return length;
    uint32_t keyLength = static_cast<uint32_t>(length);
    // The sum is taken in 64 bits so that it cannot wrap before the comparison with size.
    if (uint64_t{idx} + keyLength > size)
        return TC_ERR_BUFFER;
    // Source and target overlap when the key is longer than the header before it, hence memmove.
    memmove(buffer, buffer + idx, keyLength);
    // The tail still holds the end of the key; it is not part of the result.
    tirn::SecureZero(buffer + keyLength, idx);
    return length;
}

int tc_Pkcs8StripInPlace(uint8_t* buffer, uint32_t size)
{
    uint32_t sum = 0;
    // The algorithm sum is a required output of the call, so a local takes it and is dropped.
    return tc_Pkcs8UnwrapInPlace(buffer, size, &sum);
}

// Builds a PrivateKeyInfo in two passes: sizes first, with null outputs, then the bytes. The
// return value is the size written; *outLength is changed only by a size query.
int WrapPkcs8Key(uint8_t* out, uint32_t* outLength, const uint8_t* key, uint32_t keyLength,
                 uint32_t algorithmSum, const uint8_t* curveOid, uint32_t curveOidLength)
{
    bool withCurve = curveOid != nullptr && curveOidLength != 0;
    // An allowance for the headers, not the exact size. A key of 121 bytes with an 8-byte curve
    // OID asks for 121 + 13 + 40 = 174.
    uint64_t room = uint64_t{keyLength} + (withCurve ? curveOidLength + 5u : 0u) + 40u;
    if (room > 0x7FFFFFFFu)
        return TC_ERR_BAD_ARG;
    // A null out asks for the size. This comes before the key check, so the query works with a
    // null key too.
    if (out == nullptr && outLength != nullptr) {
        *outLength = static_cast<uint32_t>(room);
        return TC_ERR_LENGTH_ONLY;
    }
    if (outLength == nullptr || out == nullptr || key == nullptr)
        return TC_ERR_BAD_ARG;
    if (*outLength < room)
        return TC_ERR_BUFFER;
    uint32_t curveElement =
        withCurve ? static_cast<uint32_t>(WriteOidHeader(curveOidLength, nullptr)) + curveOidLength : 0;
    // The curve element is written separately, after this call's output, but belongs inside the
    // algorithm SEQUENCE. Its size is passed in so that the SEQUENCE's length covers it.
    int algorithm = WriteAlgorithmIdentifier(algorithmSum, nullptr, TC_OID_KEY, curveElement);
    // An unknown algorithm would leave a PrivateKeyInfo without one.
    if (algorithm <= 0)
        return TC_ERR_BAD_ARG;
    uint32_t octets = static_cast<uint32_t>(WriteOctetStringHeader(keyLength, nullptr)) + keyLength;
    // The 3 is the version INTEGER, 02 01 00. The algorithm size excludes the curve element, which
    // is therefore added here.
    uint32_t content = 3 + static_cast<uint32_t>(algorithm) + curveElement + octets;
    int n = WriteSequenceHeader(content, out);
    n += WriteVersionInteger(0, out + n, 0);
    n += WriteAlgorithmIdentifier(algorithmSum, out + n, TC_OID_KEY, curveElement);
    if (withCurve) {
        // These bytes must directly follow the algorithm identifier, whose length already counts
        // them.
        n += WriteOidHeader(curveOidLength, out + n);
        memcpy(out + n, curveOid, curveOidLength);
        n += static_cast<int>(curveOidLength);
    }
    n += WriteOctetStringHeader(keyLength, out + n);
    memcpy(out + n, key, keyLength);
    return n + static_cast<int>(keyLength);
}

int tc_DhKeyDecode(const uint8_t* input, uint32_t* index, DhKey* key, uint32_t inputLength)
{
    if (index == nullptr || key == nullptr)
        return TC_ERR_BAD_ARG;
    uint32_t idx = *index;
    int len = 0;
    // A null input is reported as a parse error, unlike a null index or key.
    if (input == nullptr || ReadSequenceHeader(input, &idx, &len, inputLength) < 0)
        return TC_ERR_ASN_PARSE;
    if (ReadDerInteger(&key->p, input, &idx, inputLength) != 0)
        return TC_ERR_ASN_DH_KEY;
    if (ReadDerInteger(&key->g, input, &idx, inputLength) != 0) {
        // p was already loaded, so it is released before the failure is reported; *index has not
        // moved.
        mp_clear(&key->p);
        return TC_ERR_ASN_DH_KEY;
    }
    *index = idx;
    return 0;
}

int tc_DhParamsDecodeRaw(const uint8_t* input, uint32_t inputLength, uint8_t* p, uint32_t* pLength,
                         uint8_t* g, uint32_t* gLength)
{
    // The outer shape is tested before the output pointers, so malformed input answers a parse
    // error even when an output is null.
    int start = OuterSequence(input, inputLength);
    if (start < 0)
        return TC_ERR_ASN_PARSE;
    if (p == nullptr || pLength == nullptr || g == nullptr || gLength == nullptr)
        return TC_ERR_BAD_ARG;
    uint32_t idx = static_cast<uint32_t>(start);
    // *pLength and *gLength carry the buffer sizes in and the lengths out. If g fails, p and
    // *pLength have already been written. Whatever follows g is not read.
    int ret = CopyMagnitude(input, idx, inputLength, p, pLength);
    if (ret == 0)
        ret = CopyMagnitude(input, idx, inputLength, g, gLength);
    return ret;
}

} // extern "C"
