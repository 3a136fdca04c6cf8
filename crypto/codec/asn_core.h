// DER element parsing shared by the DER readers and the key codecs. Every
// helper takes the index by reference and moves it only on success; none
// reads at or past maxIndex.
#ifndef TIRN_CODEC_ASN_CORE_H
#define TIRN_CODEC_ASN_CORE_H

#include <cstdint>

namespace tirn::asn {

constexpr uint8_t kTagInteger = 0x02;
constexpr uint8_t kTagBitString = 0x03;
constexpr uint8_t kTagOctetString = 0x04;
constexpr uint8_t kTagNull = 0x05;
constexpr uint8_t kTagOid = 0x06;
constexpr uint8_t kTagSequence = 0x30;
constexpr uint8_t kTagSet = 0x31;

constexpr uint32_t kMaxDigestSize = 64;
constexpr int kMaxSerialSize = 32;

// The length at idx; idx moves onto the content. -132 when the length bytes
// (or, with checkContent, the content) pass maxIndex; -140 for more than 4
// length bytes or a value of 2^31 or more.
int ParseLength(const uint8_t* input, uint32_t& idx, uint32_t maxIndex, bool checkContent);

// Tag byte and length (null pointers allowed, then -140): the length, or
// -140 for any failure.
int ParseTagged(const uint8_t* input, uint32_t* index, int* length, uint32_t maxIndex, uint8_t tag,
                bool checkContent);

// INTEGER header with the sign-pad rule: the magnitude length with idx on
// its first byte; -140 for any failure.
int ParseIntegerHeader(const uint8_t* input, uint32_t& idx, uint32_t maxIndex);

// BIT STRING header: the content length without the unused-bits byte with
// idx past that byte; codes as ReadBitStringHeader.
int ParseBitStringHeader(const uint8_t* input, uint32_t& idx, uint32_t maxIndex, int zeroUnused,
                         uint8_t* unusedBits);

// OBJECT IDENTIFIER header: the content length with idx on it; -132 no
// byte, -140 null input or bad length, -144 another tag.
int ParseOidHeader(const uint8_t* input, uint32_t& idx, uint32_t maxIndex);

// OBJECT IDENTIFIER element: 0 with its byte sum, content and idx past it;
// -132 no byte, -140 null input or bad length, -144 another tag.
int ParseOid(const uint8_t* input, uint32_t& idx, uint32_t maxIndex, uint32_t& sum,
             const uint8_t*& content, int& contentLength);

// Whether an OID's content agrees with the table entry of its (sum, kind);
// sums without an entry agree.
bool OidMatchesTable(uint32_t sum, int kind, const uint8_t* content, int contentLength);

// A SEQUENCE header followed by an INTEGER version of content length 1, as
// key structures begin; idx moves past both, and the version's value goes
// to version when given.
bool ReadVersionedSequence(const uint8_t* input, uint32_t& idx, uint32_t maxIndex, int* version = nullptr);

// Tag and DER length; with a null out only the size.
int WriteHeader(uint8_t tag, uint32_t length, uint8_t* out);

} // namespace tirn::asn

#endif
