// DER element readers and writers, DigestInfo and the serial-number codec.
// Readers work in place and never read at or past maxIndex.
#include "tirncrypt/asn.h"

#include <string.h>

#include "codec/asn_core.h"
#include "tirncrypt/error.h"
#include "tirncrypt/hash.h"

namespace tirn::asn {

// Parses and builds DER elements over caller-owned buffers. The Parse helpers work on a local
// index and hand it back only on success; the exported readers wrap them, adding null checks and
// their own error codes. A reader returns a negative code on failure, and on success either 0 or
// the length or value it read. Most header writers accept a null out and then only return the
// size, which lets outer lengths be computed before inner bytes are written.
int ParseLength(const uint8_t* input, uint32_t& idx, uint32_t maxIndex, bool checkContent)
{
    if (idx >= maxIndex)
        return TC_ERR_BUFFER;
    uint32_t i = idx;
    uint8_t b = input[i++];
    uint32_t length = b;
    if (b >= 0x80) {
        // The low seven bits count the big-endian length bytes that follow: 82 01 00 has count 2
        // and gives length 256.
        uint32_t count = b & 0x7Fu;
        if (count > 4)
            return TC_ERR_ASN_PARSE;
        // The sum is taken in 64 bits so that an index near the top of the 32-bit range cannot
        // wrap past the check.
        if (uint64_t{i} + count > maxIndex)
            return TC_ERR_BUFFER;
        length = 0;
        for (uint32_t k = 0; k < count; k++)
            length = (length << 8) | input[i++];
        // The length is returned as an int whose negative values are error codes, so it has to
        // stay below 2^31.
        if (length >= 0x80000000u)
            return TC_ERR_ASN_PARSE;
    }
    // Without checkContent a header is accepted even if its content runs past maxIndex; the caller
    // must then bound its own reads.
    if (checkContent && uint64_t{i} + length > maxIndex)
        return TC_ERR_BUFFER;
    idx = i;
    return static_cast<int>(length);
}

// Folds every failure, a short buffer included, into the one parse error. Index and length are
// written only on success, and an empty element returns 0, so callers test for a negative value.
int ParseTagged(const uint8_t* input, uint32_t* index, int* length, uint32_t maxIndex, uint8_t tag,
                bool checkContent)
{
    if (input == nullptr || index == nullptr || length == nullptr)
        return TC_ERR_ASN_PARSE;
    uint32_t idx = *index;
    if (idx >= maxIndex || input[idx] != tag)
        return TC_ERR_ASN_PARSE;
    idx++;
    int len = ParseLength(input, idx, maxIndex, checkContent);
    if (len < 0)
        return TC_ERR_ASN_PARSE;
    *index = idx;
    *length = len;
    return len;
}

// Leaves idx at the first magnitude byte and returns the length without the sign byte: for 02 02
// 00 80, idx lands on the 80 and the result is 1.
int ParseIntegerHeader(const uint8_t* input, uint32_t& idx, uint32_t maxIndex)
{
    uint32_t i = idx;
    if (i >= maxIndex || input[i] != kTagInteger)
        return TC_ERR_ASN_PARSE;
    i++;
    int len = ParseLength(input, i, maxIndex, true);
    if (len < 0)
        return TC_ERR_ASN_PARSE;
    // With at least two content bytes, already checked against maxIndex, input[i + 1] can be read.
    // A lone 00 skips this block and stays the one-byte value zero.
    if (len > 1) {
        if (input[i] == 0x00) {
            // A leading 00 is allowed only where the next byte has its top bit set; 00 7F is
            // refused because 7F alone says the same.
            if ((input[i + 1] & 0x80) == 0)
                return TC_ERR_ASN_PARSE;
            i++;
            len--;
        } else if (input[i] == 0xFF && (input[i + 1] & 0x80) != 0) {
            // Likewise FF before a byte with its top bit set adds nothing to a negative number, so
            // FF 80 is refused.
            return TC_ERR_ASN_PARSE;
        }
    }
    idx = i;
    return len;
}

// On success idx is past the unused-bits byte and the result counts only the data bytes, one less
// than the encoded length.
int ParseBitStringHeader(const uint8_t* input, uint32_t& idx, uint32_t maxIndex, int zeroUnused,
                         uint8_t* unusedBits)
{
    uint32_t i = idx;
    if (i >= maxIndex || input[i] != kTagBitString)
        return TC_ERR_ASN_BIT_STRING;
    i++;
    // Caught ahead of ParseLength, so this length byte yields the same buffer error as an empty
    // content does below.
    if (i < maxIndex && input[i] == 0x80)
        return TC_ERR_BUFFER;
    int len = ParseLength(input, i, maxIndex, true);
    if (len < 0)
        return TC_ERR_ASN_PARSE;
    if (len == 0)
        return TC_ERR_BUFFER;
    uint8_t unused = input[i];
    // Runs before the range check, so with zeroUnused set a count of 9 is reported as not zero
    // rather than as a parse error.
    if (zeroUnused && unused != 0)
        return TC_ERR_ASN_EXPECT_ZERO;
    if (unused > 7)
        return TC_ERR_ASN_PARSE;
    // The unused low bits of the last byte must be 0: with unused = 3 the mask is 7, so A8 passes
    // and A9 fails. If len is 1, that last byte would be the unused-bits byte itself, hence the
    // guard.
    if (len > 1 && (input[i + len - 1] & ((1u << unused) - 1u)) != 0)
        return TC_ERR_ASN_PARSE;
    if (unusedBits != nullptr)
        *unusedBits = unused;
    idx = i + 1;
    return len - 1;
}

int ParseOidHeader(const uint8_t* input, uint32_t& idx, uint32_t maxIndex)
{
    uint32_t i = idx;
    // The bound is tested before the pointer, so an empty range gives the buffer error even for a
    // null input.
    if (i >= maxIndex)
        return TC_ERR_BUFFER;
    if (input == nullptr)
        return TC_ERR_ASN_PARSE;
    if (input[i] != kTagOid)
        return TC_ERR_ASN_OBJECT_ID;
    i++;
    int len = ParseLength(input, i, maxIndex, true);
    if (len < 0)
        return TC_ERR_ASN_PARSE;
    idx = i;
    return len;
}

// Identifies an OID by the plain sum of its content bytes: 2A 86 48 gives 42 + 134 + 72 = 248.
// Byte order does not affect the sum, so different OIDs can share one; content points into input
// so that OidMatchesTable can compare the bytes themselves.
int ParseOid(const uint8_t* input, uint32_t& idx, uint32_t maxIndex, uint32_t& sum,
             const uint8_t*& content, int& contentLength)
{
    uint32_t i = idx;
    int len = ParseOidHeader(input, i, maxIndex);
    if (len < 0)
        return len;
    content = input + i;
    contentLength = len;
    uint32_t s = 0;
    for (int k = 0; k < len; k++)
        s += input[i + static_cast<uint32_t>(k)];
    sum = s;
    idx = i + static_cast<uint32_t>(len);
    return 0;
}

bool OidMatchesTable(uint32_t sum, int kind, const uint8_t* content, int contentLength)
{
    if (kind == TC_OID_ANY)
        return true;
    uint32_t knownLength = 0;
    const uint8_t* known = LookupOidBytes(sum, kind, &knownLength);
    // A sum the table does not hold is let through; only a known sum with different bytes is a
    // mismatch. Callers still have to check that the sum is one they support.
    if (known == nullptr)
        return true;
    return knownLength == static_cast<uint32_t>(contentLength) &&
           memcmp(known, content, knownLength) == 0;
}

// Returns the header size alone, not counting the content: 2 for a length of 127, 3 for 200. A
// null out measures without writing.
int WriteHeader(uint8_t tag, uint32_t length, uint8_t* out)
{
    if (out != nullptr)
        out[0] = tag;
    return 1 + WriteDerLength(length, out != nullptr ? out + 1 : nullptr);
}

} // namespace tirn::asn

using namespace tirn::asn;

extern "C" {

// Passes ParseLength's own code on, so a caller can tell a short buffer from a malformed length,
// which the tagged readers do not allow.
int ReadDerLengthChecked(const uint8_t* input, uint32_t* index, int* length, uint32_t maxIndex,
                         int check)
{
    if (input == nullptr || index == nullptr || length == nullptr)
        return TC_ERR_BAD_ARG;
    uint32_t idx = *index;
    int len = ParseLength(input, idx, maxIndex, check != 0);
    if (len < 0)
        return len;
    *index = idx;
    *length = len;
    return len;
}

int ReadDerLength(const uint8_t* input, uint32_t* index, int* length, uint32_t maxIndex)
{
    return ReadDerLengthChecked(input, index, length, maxIndex, 1);
}

int ReadDerTag(const uint8_t* input, uint32_t* index, uint8_t* tag, uint32_t maxIndex)
{
    if (input == nullptr || index == nullptr || tag == nullptr)
        return TC_ERR_BAD_ARG;
    if (*index >= maxIndex)
        return TC_ERR_BUFFER;
    *tag = input[*index];
    (*index)++;
    return 0;
}

// Success returns the content length, which may be 0 or more, unlike the OID, integer and bit
// string readers, which return 0.
int ReadSequenceHeader(const uint8_t* input, uint32_t* index, int* length, uint32_t maxIndex)
{
    return ParseTagged(input, index, length, maxIndex, kTagSequence, true);
}

// With check 0 the header is accepted although its content may end beyond maxIndex, as for a
// buffer holding only the start of an element.
int ReadSequenceHeaderChecked(const uint8_t* input, uint32_t* index, int* length, uint32_t maxIndex,
                              int check)
{
    return ParseTagged(input, index, length, maxIndex, kTagSequence, check != 0);
}

int ReadSetHeader(const uint8_t* input, uint32_t* index, int* length, uint32_t maxIndex)
{
    return ParseTagged(input, index, length, maxIndex, kTagSet, true);
}

int ReadSetHeaderChecked(const uint8_t* input, uint32_t* index, int* length, uint32_t maxIndex,
                         int check)
{
    return ParseTagged(input, index, length, maxIndex, kTagSet, check != 0);
}

int ReadOctetStringHeader(const uint8_t* input, uint32_t* index, int* length, uint32_t maxIndex)
{
    return ParseTagged(input, index, length, maxIndex, kTagOctetString, true);
}

int ReadOidHeader(const uint8_t* input, uint32_t* index, int* length, uint32_t maxIndex)
{
    if (index == nullptr || length == nullptr)
        return TC_ERR_ASN_PARSE;
    uint32_t idx = *index;
    int len = ParseOidHeader(input, idx, maxIndex);
    if (len < 0)
        return len;
    *index = idx;
    *length = len;
    return 0;
}

// Takes exactly three bytes, so 02 01 02 returns 2 and moves the index by 3. Any length byte but
// 01 is a version error; version may be null, since the value is also returned.
int ReadVersionByte(const uint8_t* input, uint32_t* index, int* version, uint32_t maxIndex)
{
    if (input == nullptr || index == nullptr)
        return TC_ERR_ASN_PARSE;
    uint32_t idx = *index;
    // The subtraction cannot wrap, because idx < maxIndex is established first.
    if (idx >= maxIndex || maxIndex - idx < 3 || input[idx] != kTagInteger)
        return TC_ERR_ASN_PARSE;
    if (input[idx + 1] != 0x01)
        return TC_ERR_ASN_VERSION;
    int v = input[idx + 2];
    if (version != nullptr)
        *version = v;
    *index = idx + 3;
    return v;
}

int ReadIntegerHeader(const uint8_t* input, uint32_t* index, int* length, uint32_t maxIndex)
{
    if (input == nullptr || index == nullptr || length == nullptr)
        return TC_ERR_ASN_PARSE;
    uint32_t idx = *index;
    int len = ParseIntegerHeader(input, idx, maxIndex);
    if (len < 0)
        return len;
    *index = idx;
    *length = len;
    return 0;
}

// Initialises a only after the header has parsed, so a malformed header leaves it untouched. If
// the conversion fails, a is cleared again and the index stays where it was.
int ReadDerInteger(BigInt* a, const uint8_t* input, uint32_t* index, uint32_t maxIndex)
{
    if (input == nullptr || index == nullptr)
        return TC_ERR_ASN_PARSE;
    uint32_t idx = *index;
    int len = ParseIntegerHeader(input, idx, maxIndex);
    if (len < 0)
        return len;
    if (a == nullptr || mp_init(a) != 0)
        return TC_ERR_MP_INIT;
    if (mp_read_unsigned_bin(a, input + idx, len) != 0) {
        mp_clear(a);
        return TC_ERR_ASN_GET_INT;
    }
    *index = idx + static_cast<uint32_t>(len);
    return 0;
}

int ReadBitStringHeader(const uint8_t* input, uint32_t* index, int* length, uint32_t maxIndex,
                        int zeroUnused, uint8_t* unusedBits)
{
    if (input == nullptr || index == nullptr)
        return TC_ERR_ASN_BIT_STRING;
    uint32_t idx = *index;
    int len = ParseBitStringHeader(input, idx, maxIndex, zeroUnused, unusedBits);
    if (len < 0)
        return len;
    *index = idx;
    if (length != nullptr)
        *length = len;
    return 0;
}

int ReadOid(const uint8_t* input, uint32_t* index, uint32_t* sum, int kind, uint32_t maxIndex)
{
    // Cleared before the argument check, so every failure leaves sum at 0.
    if (sum != nullptr)
        *sum = 0;
    if (index == nullptr || sum == nullptr)
        return TC_ERR_ASN_PARSE;
    uint32_t idx = *index;
    uint32_t s = 0;
    const uint8_t* content = nullptr;
    int contentLength = 0;
    int ret = ParseOid(input, idx, maxIndex, s, content, contentLength);
    if (ret != 0)
        return ret;
    *index = idx;
    // By now the index has moved past the OID, so a caller that gets the unknown-OID error can
    // still step over it; sum stays 0.
    if (!OidMatchesTable(s, kind, content, contentLength))
        return TC_ERR_ASN_UNKNOWN_OID;
    *sum = s;
    return 0;
}

// Reads the sequence header, the OID and an optional NULL. Other parameters, such as a curve OID,
// are left unread with the index on their first byte. Index and sum change only on full success,
// and any ReadOid failure is reported as an object id error.
int ReadAlgorithmIdentifier(const uint8_t* input, uint32_t* index, uint32_t* sum, int kind,
                            uint32_t maxIndex)
{
    if (sum != nullptr)
        *sum = 0;
    if (input == nullptr || index == nullptr || sum == nullptr)
        return TC_ERR_ASN_PARSE;
    uint32_t idx = *index;
    int seqLength = 0;
    if (ReadSequenceHeader(input, &idx, &seqLength, maxIndex) < 0)
        return TC_ERR_ASN_PARSE;
    uint32_t s = 0;
    if (ReadOid(input, &idx, &s, kind, maxIndex) != 0)
        return TC_ERR_ASN_OBJECT_ID;
    // NULL is the two bytes 05 00; the second must lie within maxIndex before it is read.
    if (idx < maxIndex && input[idx] == kTagNull) {
        if (idx + 1 >= maxIndex)
            return TC_ERR_BUFFER;
        if (input[idx + 1] != 0)
            return TC_ERR_ASN_EXPECT_ZERO;
        idx += 2;
    }
    *index = idx;
    *sum = s;
    return 0;
}

// Uses the shortest form: 127 is the single byte 7F, while 300 = 0x012C needs two length bytes and
// becomes 82 01 2C.
int WriteDerLength(uint32_t length, uint8_t* out)
{
    if (length < 0x80) {
        if (out != nullptr)
            out[0] = static_cast<uint8_t>(length);
        return 1;
    }
    int bytes = 1;
    // Stopping at 4 also keeps the shift below 32, since shifting a 32-bit value by its full width
    // is undefined.
    while (bytes < 4 && (length >> (8 * bytes)) != 0)
        bytes++;
    if (out != nullptr) {
        out[0] = static_cast<uint8_t>(0x80 | bytes);
        for (int k = 0; k < bytes; k++)
            out[1 + k] = static_cast<uint8_t>(length >> (8 * (bytes - 1 - k)));
    }
    return 1 + bytes;
}

int WriteSequenceHeader(uint32_t length, uint8_t* out)
{
    return WriteHeader(kTagSequence, length, out);
}

int WriteSetHeader(uint32_t length, uint8_t* out)
{
    return WriteHeader(kTagSet, length, out);
}

int WriteOctetStringHeader(uint32_t length, uint8_t* out)
{
    return WriteHeader(kTagOctetString, length, out);
}

int WriteOidHeader(uint32_t length, uint8_t* out)
{
    return WriteHeader(kTagOid, length, out);
}

// Takes the length of the magnitude without a sign byte and adds a 00 when the top bit of
// firstByte is set, so the value stays positive. For one byte 80 it writes 02 02 00 and returns 3;
// the caller appends the magnitude.
int WriteIntegerHeader(uint32_t magnitudeLength, uint8_t firstByte, uint8_t* out)
{
    uint32_t pad = (firstByte & 0x80) != 0 ? 1 : 0;
    int n = WriteHeader(kTagInteger, magnitudeLength + pad, out);
    if (pad != 0 && out != nullptr)
        out[n] = 0x00;
    return n + static_cast<int>(pad);
}

int WriteBitStringHeader(uint32_t contentLength, uint8_t unusedBits, uint8_t* out)
{
    // The unused-bits byte belongs to the content, so the encoded length is one more than the data
    // length.
    int n = WriteHeader(kTagBitString, contentLength + 1, out);
    if (out != nullptr)
        out[n] = unusedBits;
    return n + 1;
}

// Writes 02 01 v, or A0 03 02 01 v with explicitTag, 3 or 5 bytes. Unlike the header writers it
// refuses a null out instead of measuring.
int WriteVersionInteger(uint8_t version, uint8_t* out, int explicitTag)
{
    if (out == nullptr)
        return TC_ERR_BAD_ARG;
    int n = 0;
    if (explicitTag) {
        out[n++] = 0xA0;
        out[n++] = 0x03;
    }
    out[n++] = kTagInteger;
    out[n++] = 0x01;
    out[n++] = version;
    return n;
}

int WriteContextTagHeader(int underlyingType, int tagNumber, uint32_t length, uint8_t* out)
{
    // 16 and 17 are the universal numbers of SEQUENCE and SET. An implicit tag replaces theirs but
    // must keep the constructed bit: tag 1 gives A1 on a SEQUENCE and 81 on an OCTET STRING.
    bool constructed = underlyingType == 16 || underlyingType == 17;
    uint8_t tag = static_cast<uint8_t>((constructed ? 0xA0 : 0x80) + tagNumber);
    return WriteHeader(tag, length, out);
}

int WriteExplicitTagHeader(int tagNumber, uint32_t length, uint8_t* out)
{
    // An explicit tag wraps a whole element, so it is constructed whatever lies inside, and length
    // must include the inner header.
    return WriteHeader(static_cast<uint8_t>(0xA0 + tagNumber), length, out);
}

// Returns the bytes it writes, or 0 for an OID the table lacks. The sequence length includes
// extraLength, but those bytes are neither written nor counted in the result; the caller must
// append them.
int WriteAlgorithmIdentifier(uint32_t sum, uint8_t* out, int kind, uint32_t extraLength)
{
    bool withNull = false;
    switch (kind) {
    case TC_OID_HASH:
        withNull = true;
        break;
    case TC_OID_SIGNATURE:
        // ECDSA signature identifiers carry no parameters, whereas the other signature kinds get
        // an explicit NULL.
        withNull = !(sum == TC_SUM_ECDSA_SHA1 || sum == TC_SUM_ECDSA_SHA224 ||
                     sum == TC_SUM_ECDSA_SHA256 || sum == TC_SUM_ECDSA_SHA384 ||
                     sum == TC_SUM_ECDSA_SHA512);
        break;
    case TC_OID_KEY:
        withNull = sum == TC_SUM_KEY_RSA;
        break;
    default:
        break;
    }
    uint32_t oidLength = 0;
    const uint8_t* oid = LookupOidBytes(sum, kind, &oidLength);
    if (oid == nullptr)
        return 0;
    uint32_t nullLength = withNull ? 2 : 0;
    uint32_t oidElement = static_cast<uint32_t>(WriteOidHeader(oidLength, nullptr)) + oidLength;
    uint32_t seqLength = oidElement + nullLength + extraLength;
    // For a 9-byte OID with NULL, oidElement is 11 and seqLength 13 with no extra, so the total is
    // 15.
    int total = WriteSequenceHeader(seqLength, nullptr) + static_cast<int>(oidElement + nullLength);
    if (out == nullptr)
        return total;
    int n = WriteSequenceHeader(seqLength, out);
    n += WriteOidHeader(oidLength, out + n);
    memcpy(out + n, oid, oidLength);
    n += static_cast<int>(oidLength);
    if (withNull) {
        out[n++] = kTagNull;
        out[n++] = 0x00;
    }
    return n;
}

uint32_t tc_HashTypeToOidSum(int hashType)
{
    int sum = tc_HashGetOidSum(tc_HashTypeCheck(hashType));
    return sum < 0 ? 0 : static_cast<uint32_t>(sum);
}

// The out buffer has no size argument, so the caller must provide enough room. For SHA-256 the
// algorithm takes 15 bytes, content is 15 + 2 + 32 = 49, and 51 bytes are returned.
int tc_DigestInfoEncode(uint8_t* out, const uint8_t* digest, uint32_t digestLength,
                        uint32_t hashSum)
{
    if (out == nullptr || (digest == nullptr && digestLength != 0) || digestLength > kMaxDigestSize)
        return TC_ERR_BAD_ARG;
    int algoLength = WriteAlgorithmIdentifier(hashSum, nullptr, TC_OID_HASH, 0);
    if (algoLength <= 0)
        return TC_ERR_BAD_ARG;
    // The 2 stands for the OCTET STRING tag and a one-byte length, which holds for digests under
    // 128 bytes.
    uint32_t content = static_cast<uint32_t>(algoLength) + 2 + digestLength;
    int n = WriteSequenceHeader(content, out);
    n += WriteAlgorithmIdentifier(hashSum, out + n, TC_OID_HASH, 0);
    n += WriteOctetStringHeader(digestLength, out + n);
    if (digestLength != 0)
        memcpy(out + n, digest, digestLength);
    return n + static_cast<int>(digestLength);
}

// Encodes the serial as a positive INTEGER in its shortest form: 00 00 9A 01 loses its zeros and
// becomes 02 03 00 9A 01. A serial of zeros only is refused. The sign byte counts towards
// maxContentLength.
int tc_SerialNumberEncode(const uint8_t* serial, int serialLength, uint8_t* out, int outSize,
                          int maxContentLength)
{
    if (serial == nullptr || out == nullptr || serialLength <= 0)
        return TC_ERR_BAD_ARG;
    int start = 0;
    while (start < serialLength && serial[start] == 0x00)
        start++;
    if (start == serialLength)
        return TC_ERR_BAD_ARG;
    int magnitude = serialLength - start;
    int pad = (serial[start] & 0x80) != 0 ? 1 : 0;
    int content = pad + magnitude;
    // A serial that does not fit is refused whole rather than cut short.
    if (content > maxContentLength)
        return TC_ERR_BUFFER;
    // Here header is the tag and length only, as the pad is already part of content. Both sizes
    // are checked before the first byte is written.
    int header = 1 + WriteDerLength(static_cast<uint32_t>(content), nullptr);
    if (outSize < 0 || header + content > outSize)
        return TC_ERR_BUFFER;
    int n = WriteIntegerHeader(static_cast<uint32_t>(magnitude), serial[start], out);
    memcpy(out + n, serial + start, static_cast<size_t>(magnitude));
    return n + magnitude;
}

int tc_SerialNumberDecode(const uint8_t* input, uint32_t* index, uint8_t* out, int* length,
                          uint32_t maxIndex)
{
    if (input == nullptr || index == nullptr || out == nullptr || length == nullptr)
        return TC_ERR_BAD_ARG;
    uint32_t idx = *index;
    if (idx >= maxIndex)
        return TC_ERR_BUFFER;
    int len = ParseIntegerHeader(input, idx, maxIndex);
    if (len < 0)
        return len;
    // The limit applies after the sign byte is dropped. With no size argument for out, the caller
    // must provide kMaxSerialSize bytes.
    if (len > kMaxSerialSize)
        return TC_ERR_ASN_PARSE;
    memcpy(out, input + idx, static_cast<size_t>(len));
    *length = len;
    *index = idx + static_cast<uint32_t>(len);
    return 0;
}

} // extern "C"
