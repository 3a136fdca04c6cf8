// ECDSA signature codecs: DER SEQUENCE { INTEGER r, INTEGER s } from and
// to BigInt values and big-endian byte strings.
#include <cstring>

#include "tirncrypt/bigint.h"
#include "tirncrypt/ecc.h"
#include "tirncrypt/error.h"

namespace {

// Translates ECDSA signatures between their DER form and an r, s pair. Decoding checks the outer
// SEQUENCE through ReadOuter, then reads r and s in turn with ReadIntegerHeader, all moving one
// index that must finish at the end of the input. Encoding settles the pad flags and the total
// size first and calls WriteEncoding last, because that function does no bounds checks of its own.
// The BigInt and raw byte-string entry points share these helpers but differ in size queries and
// error codes.
constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kInteger = 0x02;

// DER length at in[*idx]; 0x80 reads as 0. -1 when malformed or longer
// than what remains.
int ReadLength(const uint8_t* in, uint32_t* idx, uint32_t end, uint32_t* len)
{
    if (*idx >= end)
        return -1;
    uint8_t b = in[(*idx)++];
    if (b < 0x80) {
        *len = b;
    } else {
        int count = b & 0x7F;
        // At most four length bytes, so the shifts below cannot push bits out of v. 82 01 00 gives
        // count 2 and v = 256.
        if (count > 4 || end - *idx < static_cast<uint32_t>(count))
            return -1;
        uint32_t v = 0;
        for (int i = 0; i < count; i++)
            v = (v << 8) | in[(*idx)++];
        // Keeps lengths below 2^31, so the cast to int in DecodeEcdsaSignature stays non-negative.
        if (v >= 0x80000000u)
            return -1;
        *len = v;
    }
    // Compares with the bytes left instead of adding to *idx, which could wrap.
    return *len <= end - *idx ? 0 : -1;
}

// INTEGER header with the sign-pad rule; leaves *idx on the first
// magnitude byte. -140 on any failure.
int ReadIntegerHeader(const uint8_t* in, uint32_t* idx, uint32_t end, uint32_t* len)
{
    if (*idx >= end || in[*idx] != kInteger)
        return TC_ERR_ASN_PARSE;
    (*idx)++;
    if (ReadLength(in, idx, end, len) != 0)
        return TC_ERR_ASN_PARSE;
    // ReadLength has proved that *len bytes remain, so with two or more in[*idx + 1] is readable.
    // 00 80 shrinks to the single byte 80, 00 7F is refused because its zero is not needed, and a
    // lone 00 stays as the value zero.
    if (*len > 1) {
        uint8_t first = in[*idx];
        bool nextTop = (in[*idx + 1] & 0x80) != 0;
        if (first == 0x00) {
            if (!nextTop)
                return TC_ERR_ASN_PARSE;
            (*idx)++;
            (*len)--;
        } else if (first == 0xFF && nextTop) {
            return TC_ERR_ASN_PARSE;
        }
    }
    return 0;
}

// The outer SEQUENCE must span exactly the input.
int ReadOuter(const uint8_t* sig, uint32_t sigLen, uint32_t* idx)
{
    if (sig == nullptr || sigLen < 2 || sig[0] != kSequence)
        return TC_ERR_ASN_ECC_KEY;
    *idx = 1;
    uint32_t len = 0;
    if (ReadLength(sig, idx, sigLen, &len) != 0 || *idx + len != sigLen)
        return TC_ERR_ASN_ECC_KEY;
    return 0;
}

int LengthBytes(uint32_t len)
{
    // Has to agree with the branches of WriteLength, or the computed sizes drift from the bytes
    // written: 127 takes one byte, 128 two, 256 three.
    return len < 0x80 ? 1 : len < 0x100 ? 2 : 3;
}

uint32_t WriteLength(uint8_t* out, uint32_t len)
{
    if (len < 0x80) {
        out[0] = static_cast<uint8_t>(len);
        return 1;
    }
    if (len < 0x100) {
        out[0] = 0x81;
        out[1] = static_cast<uint8_t>(len);
        return 2;
    }
    out[0] = 0x82;
    out[1] = static_cast<uint8_t>(len >> 8);
    out[2] = static_cast<uint8_t>(len);
    return 3;
}

// Writes SEQUENCE { INTEGER r, INTEGER s } from magnitudes (with their pad
// flags) into out when given; the encoding size either way.
uint32_t EncodedSize(uint32_t rBody, uint32_t sBody)
{
    // For bodies of 33 and 32 bytes the content is 35 + 34 = 69 and the whole encoding 71.
    uint32_t content = 1 + LengthBytes(rBody) + rBody + 1 + LengthBytes(sBody) + sBody;
    return 1 + LengthBytes(content) + content;
}

void WriteEncoding(uint8_t* out, const uint8_t* r, uint32_t rLen, bool rPad, const uint8_t* s, uint32_t sLen,
                   bool sPad)
{
    uint32_t rBody = rLen + (rPad ? 1 : 0);
    uint32_t sBody = sLen + (sPad ? 1 : 0);
    uint32_t content = 1 + LengthBytes(rBody) + rBody + 1 + LengthBytes(sBody) + sBody;
    uint32_t i = 0;
    out[i++] = kSequence;
    i += WriteLength(out + i, content);
    const struct {
        const uint8_t* v;
        uint32_t len;
        bool pad;
        uint32_t body;
    } ints[] = {{r, rLen, rPad, rBody}, {s, sLen, sPad, sBody}};
    for (const auto& x : ints) {
        out[i++] = kInteger;
        i += WriteLength(out + i, x.body);
        // Without the zero byte, a magnitude whose first byte is 80 or above would read as a
        // negative INTEGER.
        if (x.pad)
            out[i++] = 0x00;
        memcpy(out + i, x.v, x.len);
        i += x.len;
    }
}

} // namespace

extern "C" {

int EncodeEcdsaSignature(uint8_t* out, uint32_t* outLen, const BigInt* r, const BigInt* s)
{
    if (outLen == nullptr || r == nullptr || s == nullptr)
        return TC_ERR_BAD_ARG;
    uint32_t rLen = static_cast<uint32_t>(mp_unsigned_bin_size(r));
    uint32_t sLen = static_cast<uint32_t>(mp_unsigned_bin_size(s));
    bool rPad = mp_leading_bit_set(r) != 0;
    bool sPad = mp_leading_bit_set(s) != 0;
    uint32_t rBody = rLen + (rPad ? 1 : 0);
    uint32_t sBody = sLen + (sPad ? 1 : 0);
    // Lower bound that allows three headers of one tag and one length byte. It applies to a null
    // out as well, so a size query also needs *outLen set on entry.
    if (*outLen < rBody + sBody + 6)
        return TC_ERR_BUFFER;
    uint32_t size = EncodedSize(rBody, sBody);
    if (out != nullptr) {
        // Long-form lengths can exceed that bound: two 66-byte bodies make 136 bytes of content
        // and a size of 139, not 138.
        if (size > *outLen)
            return TC_ERR_BUFFER;
        uint8_t rb[TC_BIGINT_DIGITS * 4];
        uint8_t sb[TC_BIGINT_DIGITS * 4];
        if (mp_to_unsigned_bin(r, rb) != 0 || mp_to_unsigned_bin(s, sb) != 0)
            return TC_ERR_MP_TO;
        WriteEncoding(out, rb, rLen, rPad, sb, sLen, sPad);
    }
    *outLen = size;
    return 0;
}

int EncodeEcdsaSignatureRaw(uint8_t* out, uint32_t* outLen, const uint8_t* r, uint32_t rLen, const uint8_t* s,
                            uint32_t sLen)
{
    if (out == nullptr || outLen == nullptr || r == nullptr || s == nullptr)
        return TC_ERR_BAD_ARG;
    // Drops leading zeros but keeps the last byte, so 00 00 8F becomes 8F and then gets one pad
    // byte.
    auto strip = [](const uint8_t*& v, uint32_t& len) {
        while (len > 1 && v[0] == 0) {
            v++;
            len--;
        }
        if (len == 0) { // an empty value is written as one zero byte
            // Static, because v still points here after the lambda returns.
            static constexpr uint8_t kZero = 0;
            v = &kZero;
            len = 1;
        }
    };
    strip(r, rLen);
    strip(s, sLen);
    bool rPad = (r[0] & 0x80) != 0;
    bool sPad = (s[0] & 0x80) != 0;
    uint32_t size = EncodedSize(rLen + rPad, sLen + sPad);
    if (*outLen < size)
        return TC_ERR_BUFFER;
    WriteEncoding(out, r, rLen, rPad, s, sLen, sPad);
    *outLen = size;
    return 0;
}

int DecodeEcdsaSignatureRaw(const uint8_t* sig, uint32_t sigLen, uint8_t* r, uint32_t* rLen, uint8_t* s,
                            uint32_t* sLen)
{
    uint32_t idx = 0;
    int err = ReadOuter(sig, sigLen, &idx);
    if (err != 0)
        return err;
    struct {
        uint8_t* out;
        uint32_t* len;
    } outs[] = {{r, rLen}, {s, sLen}};
    for (auto& o : outs) {
        uint32_t len = 0;
        err = ReadIntegerHeader(sig, &idx, sigLen, &len);
        if (err != 0)
            return err;
        // With a null buffer only the length is reported. A buffer without a length pointer has no
        // known capacity and is left unwritten.
        if (o.out != nullptr && o.len != nullptr) {
            // the given lengths are capacities
            if (len > *o.len)
                return TC_ERR_BUFFER;
            memcpy(o.out, sig + idx, len);
        }
        if (o.len != nullptr)
            *o.len = len;
        idx += len;
    }
    return idx == sigLen ? 0 : TC_ERR_ASN_ECC_KEY;
}

int DecodeEcdsaSignature(const uint8_t* sig, uint32_t sigLen, BigInt* r, BigInt* s)
{
    if (r == nullptr || s == nullptr)
        return TC_ERR_BAD_ARG;
    uint32_t idx = 0;
    int err = ReadOuter(sig, sigLen, &idx);
    if (err != 0)
        return err;
    BigInt* vals[] = {r, s};
    for (BigInt* v : vals) {
        uint32_t len = 0;
        if (ReadIntegerHeader(sig, &idx, sigLen, &len) != 0 ||
            mp_read_unsigned_bin(v, sig + idx, static_cast<int>(len)) != 0) {
            err = TC_ERR_ASN_ECC_KEY;
            break;
        }
        idx += len;
    }
    if (err == 0 && idx != sigLen)
        err = TC_ERR_ASN_ECC_KEY;
    // Clears both, so a failure in s does not leave a decoded r behind. A ReadOuter failure
    // returns earlier and leaves them as they were.
    if (err != 0) {
        mp_clear(r);
        mp_clear(s);
    }
    return err;
}

} // extern "C"
