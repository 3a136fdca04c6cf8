// ECDSA signature codecs: DER SEQUENCE { INTEGER r, INTEGER s } from and
// to BigInt values and big-endian byte strings.
#include <cstring>

#include "ec/ecc_key.h"
#include "internal/util.h"
#include "tirncrypt/asn.h"
#include "tirncrypt/bigint.h"
#include "tirncrypt/ecc.h"
#include "tirncrypt/error.h"

namespace {

// The outer SEQUENCE must span exactly the input.
int ReadOuter(const uint8_t* sig, uint32_t sigLen, uint32_t* idx)
{
    if (sig == nullptr || sigLen < 2 || sig[0] != 0x30)
        return TC_ERR_ASN_ECC_KEY;
    *idx = 1;
    int len = 0;
    // An 8-byte signature beginning 30 06 passes because 2 + 6 = 8; spare bytes behind the
    // SEQUENCE are refused.
    if (ReadDerLength(sig, idx, &len, sigLen) < 0 || *idx + static_cast<uint32_t>(len) != sigLen)
        return TC_ERR_ASN_ECC_KEY;
    return 0;
}

// SEQUENCE { INTEGER r, INTEGER s } from magnitudes without leading zero
// bytes; the size when out is null.
uint32_t WriteEncoding(uint8_t* out, const uint8_t* r, uint32_t rLen, const uint8_t* s, uint32_t sLen)
{
    // The first byte tells the header writer whether a zero must precede the value to keep it
    // positive. The length test avoids reading from an empty value.
    uint8_t rFirst = rLen > 0 ? r[0] : 0;
    uint8_t sFirst = sLen > 0 ? s[0] : 0;
    uint32_t content = static_cast<uint32_t>(WriteIntegerHeader(rLen, rFirst, nullptr)) + rLen +
                       static_cast<uint32_t>(WriteIntegerHeader(sLen, sFirst, nullptr)) + sLen;
    uint32_t size = static_cast<uint32_t>(WriteSequenceHeader(content, nullptr)) + content;
    if (out != nullptr) {
        uint32_t i = static_cast<uint32_t>(WriteSequenceHeader(content, out));
        i += static_cast<uint32_t>(WriteIntegerHeader(rLen, rFirst, out + i));
        memcpy(out + i, r, rLen);
        i += rLen;
        i += static_cast<uint32_t>(WriteIntegerHeader(sLen, sFirst, out + i));
        memcpy(out + i, s, sLen);
    }
    return size;
}

} // namespace

namespace tirn::ecc {

// Encodes r and s while hiding their lengths: both are handled at full width, and bytes are moved
// by hidden shifts instead of branches. width is public and must hold either value.
int EncodeEcdsaSignatureSecret(uint8_t* out, uint32_t* outLen, const BigInt* r, const BigInt* s, uint32_t width)
{
    constexpr uint32_t kMaxWidth = TC_ECC_MAX_SIZE;
    if (out == nullptr || outLen == nullptr || r == nullptr || s == nullptr || width == 0 || width > kMaxWidth)
        return TC_ERR_BAD_ARG;
    // Each INTEGER at its longest is 02, length, a zero byte and the value
    // in width bytes; DER keeps one leading zero only before a top bit, and
    // writes zero as one zero byte.
    const uint32_t intMax = width + 3;
    uint8_t ints[2][kMaxWidth + 3];
    uint32_t lens[2];
    const BigInt* values[2] = {r, s};
    for (int k = 0; k < 2; k++) {
        uint8_t* c = ints[k] + 2;
        c[0] = 0;
        mp_to_unsigned_bin_fixed(values[k], c + 1, static_cast<int>(width));
        uint32_t zeros = ct::LeadingZeroBytes(c + 1, width);
        // A zero value has width leading zero bytes; taking one back keeps a single zero byte as
        // its content.
        zeros -= ct::Equal(zeros, width) & 1;
        uint32_t first = 0;
        // Reads every byte and keeps the one at index zeros through a mask, so the access pattern
        // does not show where the value starts.
        for (uint32_t i = 0; i < width; i++)
            first |= c[1 + i] & ct::Equal(i, zeros);
        // With width 4, 00 00 80 01 has zeros 2 and a top bit, so strip is 2 and 00 80 01 remains.
        // For 00 00 7F 01 strip is 3 and 7F 01 remains.
        const uint32_t strip = zeros + 1 - (first >> 7);
        ct::ShiftLeftHidden(c, width + 1, strip);
        lens[k] = width + 1 - strip;
        ints[k][0] = 0x02;
        ints[k][1] = static_cast<uint8_t>(lens[k]);
    }
    // s's INTEGER moved up against r's.
    const uint32_t bodyMax = 2 * intMax;
    uint8_t body[2 * (kMaxWidth + 3)] = {}, tail[2 * (kMaxWidth + 3)] = {};
    memcpy(body, ints[0], intMax);
    memcpy(tail + intMax, ints[1], intMax);
    // s starts at intMax and must land right after r, at 2 + lens[0]. With width 4 and lens[0] 3
    // it moves from 7 to 5. The OR below needs zeros wherever the other value has bytes.
    ct::ShiftLeftHidden(tail, bodyMax, intMax - 2 - lens[0]);
    for (uint32_t i = 0; i < bodyMax; i++)
        body[i] |= tail[i];
    // The SEQUENCE header is 30 81 L from 128 content bytes on, else 30 L.
    const uint32_t content = 4 + lens[0] + lens[1];
    const uint32_t longForm = content >> 7;
    const uint32_t wholeMax = 3 + bodyMax;
    uint8_t whole[3 + 2 * (kMaxWidth + 3)];
    whole[0] = 0x30;
    whole[1] = 0x81;
    whole[2] = static_cast<uint8_t>(content);
    memcpy(whole + 3, body, bodyMax);
    // In the short form this drops the 81. Content of 70 bytes gives 30 46, content of 130 gives
    // 30 81 82.
    ct::ShiftLeftHidden(whole + 1, wholeMax - 1, 1 - longForm);
    const uint32_t size = 2 + longForm + content;
    int ret = 0;
    // With room for wholeMax bytes the true size is never tested, so nothing about it is revealed.
    // Only a smaller buffer forces the comparison into the open.
    if (*outLen < wholeMax && ct::Declassify(ct::Less(*outLen, size)) != 0) {
        ret = TC_ERR_BUFFER;
    } else {
        // The copy length depends on capacity alone, so bytes of out behind the reported size may
        // be overwritten as well.
        memcpy(out, whole, *outLen < wholeMax ? *outLen : wholeMax);
        *outLen = size;
    }
    SecureZero(ints, sizeof ints);
    SecureZero(body, sizeof body);
    SecureZero(tail, sizeof tail);
    SecureZero(whole, sizeof whole);
    return ret;
}

} // namespace tirn::ecc

extern "C" {

int EncodeEcdsaSignature(uint8_t* out, uint32_t* outLen, const BigInt* r, const BigInt* s)
{
    if (outLen == nullptr || r == nullptr || s == nullptr)
        return TC_ERR_BAD_ARG;
    uint32_t rLen = static_cast<uint32_t>(mp_unsigned_bin_size(r));
    uint32_t sLen = static_cast<uint32_t>(mp_unsigned_bin_size(s));
    uint32_t pads = (mp_leading_bit_set(r) ? 1u : 0u) + (mp_leading_bit_set(s) ? 1u : 0u);
    // The 6 counts three two-byte headers. Content of 128 bytes or more needs a longer SEQUENCE
    // header: two unpadded 66-byte values pass with 138 but take 139, hence the second test below.
    if (*outLen < rLen + sLen + pads + 6)
        return TC_ERR_BUFFER;
    uint8_t rb[TC_BIGINT_DIGITS * 4];
    uint8_t sb[TC_BIGINT_DIGITS * 4];
    if (mp_to_unsigned_bin(r, rb) != 0 || mp_to_unsigned_bin(s, sb) != 0)
        return TC_ERR_MP_TO;
    uint32_t size = WriteEncoding(nullptr, rb, rLen, sb, sLen);
    if (out != nullptr) {
        if (size > *outLen)
            return TC_ERR_BUFFER;
        WriteEncoding(out, rb, rLen, sb, sLen);
    }
    *outLen = size;
    return 0;
}

int EncodeEcdsaSignatureRaw(uint8_t* out, uint32_t* outLen, const uint8_t* r, uint32_t rLen, const uint8_t* s,
                            uint32_t sLen)
{
    if (out == nullptr || outLen == nullptr || r == nullptr || s == nullptr)
        return TC_ERR_BAD_ARG;
    auto strip = [](const uint8_t*& v, uint32_t& len) {
        // DER wants the shortest form, so 00 00 05 becomes 05. One byte always stays, so 00 00
        // becomes 00.
        while (len > 1 && v[0] == 0) {
            v++;
            len--;
        }
        if (len == 0) { // an empty value is written as one zero byte
            // Static, because v still points at it after the lambda returns.
            static constexpr uint8_t kZero = 0;
            v = &kZero;
            len = 1;
        }
    };
    strip(r, rLen);
    strip(s, sLen);
    uint32_t size = WriteEncoding(nullptr, r, rLen, s, sLen);
    if (*outLen < size)
        return TC_ERR_BUFFER;
    WriteEncoding(out, r, rLen, s, sLen);
    *outLen = size;
    return 0;
}

// r and s may each be null to skip the copy; a given length still receives the value's size. An
// error in s comes after r was already stored.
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
        int len = 0;
        if (ReadIntegerHeader(sig, &idx, &len, sigLen) != 0)
            return TC_ERR_ASN_PARSE;
        uint32_t n = static_cast<uint32_t>(len);
        if (o.out != nullptr && o.len != nullptr) {
            // the given lengths are capacities
            if (n > *o.len)
                return TC_ERR_BUFFER;
            memcpy(o.out, sig + idx, n);
        }
        if (o.len != nullptr)
            *o.len = n;
        idx += n;
    }
    // Both INTEGERs together must fill the SEQUENCE; bytes after s make the signature invalid.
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
        if (ReadDerInteger(v, sig, &idx, sigLen) != 0) {
            err = TC_ERR_ASN_ECC_KEY;
            break;
        }
    }
    if (err == 0 && idx != sigLen)
        err = TC_ERR_ASN_ECC_KEY;
    // A failure in s or at the end also clears r, so no half-decoded pair is left behind. A bad
    // outer header returns earlier and leaves both untouched.
    if (err != 0) {
        mp_clear(r);
        mp_clear(s);
    }
    return err;
}

} // extern "C"
