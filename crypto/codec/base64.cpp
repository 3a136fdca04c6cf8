// Base64 decoding. Also delivered as the object base64.o, which must refer
// to nothing: no library header beyond the declarations, no C library call.
#include "tirncrypt/base64.h"

#include "tirncrypt/error.h"

namespace {

// Turns Base64 text into bytes without any library call. Base64_Decode gathers characters in
// groups of four and calls Base64_SkipNewline before taking each one, so blanks and line breaks
// may stand between characters; the two share the position and the remaining count. ValueOf then
// maps the group through the exported table, and an accepted group gives one to three bytes.
// Padding, a zero byte at the start of a group or the end of the text stops the loop.
constexpr uint8_t kFirstChar = '+';
constexpr uint8_t kLastChar = 'z';
constexpr uint8_t kPad = '=';
constexpr uint8_t kBad = 0xFF;

constexpr bool IsPadAt(const uint8_t* group, int i) { return group[i] == kPad; }

// 6-bit value of c, or kBad.
inline uint8_t ValueOf(uint8_t c)
{
    if (c < kFirstChar || c > kLastChar)
        return kBad;
    // The table begins at '+', so 'A' (65) reads entry 65 - 43 = 22, which holds 0. The range test
    // above keeps the index within 0 to 79.
    return base64Decode[c - kFirstChar];
}

} // namespace

extern "C" {

const uint8_t base64Decode[TC_BASE64_DECODE_SZ] = {
    62,   0xFF, 0xFF, 0xFF, 63,                                        // + , - . /
    52,   53,   54,   55,   56,   57,   58,   59,   60,   61,          // 0-9
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,                          // : ; < = > ? @
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,
    13,   14,   15,   16,   17,   18,   19,   20,   21,   22,   23,   24,   25, // A-Z
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,                                // [ \ ] ^ _ `
    26,   27,   28,   29,   30,   31,   32,   33,   34,   35,   36,   37,   38,
    39,   40,   41,   42,   43,   44,   45,   46,   47,   48,   49,   50,   51, // a-z
};

// Works on local copies and stores them only on success, so an error leaves the caller's count and
// position as they were. On 0 at least one character remains and it is not a space. One line break
// is skipped, not a run of them.
int Base64_SkipNewline(const uint8_t* in, uint32_t* remaining, uint32_t* pos)
{
    if (in == nullptr || remaining == nullptr || pos == nullptr)
        return TC_ERR_BAD_ARG;
    uint32_t len = *remaining;
    uint32_t j = *pos;
    if (len == 0)
        return TC_ERR_BUFFER;
    // The last character is left for the line-break test below.
    while (len > 1 && in[j] == ' ') {
        j++;
        len--;
    }
    if (in[j] == '\r' || in[j] == '\n') {
        if (in[j] == '\r') {
            // A carriage return counts only together with the newline after it; a newline alone is
            // accepted below.
            if (len < 2 || in[j + 1] != '\n')
                return TC_ERR_ASN_INPUT;
            j++;
            len--;
        }
        j++;
        len--;
        if (len == 0)
            return TC_ERR_BUFFER;
    }
    while (len > 0 && in[j] == ' ') {
        j++;
        len--;
    }
    if (len == 0)
        return TC_ERR_BUFFER;
    *remaining = len;
    *pos = j;
    return 0;
}

int Base64_Decode(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen)
{
    // One line break per 64 characters is allowed for in the room test.
    const uint64_t breaks = (uint64_t{inLen} + 63) / 64;
    // For 65 characters breaks is 2, so need is (63 * 3 + 3) / 4 = 48. The 64-bit arithmetic keeps
    // the product from wrapping for a large inLen.
    const uint64_t need = ((uint64_t{inLen} - breaks) * 3 + 3) / 4;
    if (outLen == nullptr || (in == nullptr && inLen > 0) || uint64_t{*outLen} < need)
        return TC_ERR_BAD_ARG;
    if (out == nullptr && *outLen > 0)
        return TC_ERR_BAD_ARG;
    const uint32_t room = *outLen;
    uint32_t i = 0;
    uint32_t remaining = inLen;
    uint32_t written = 0;

    while (remaining >= 4) {
        uint8_t group[4];
        bool finished = false;
        for (int k = 0; k < 4; k++) {
            const int ret = Base64_SkipNewline(in, &remaining, &i);
            if (ret == TC_ERR_ASN_INPUT)
                return ret;
            if (ret != 0) {
                // Trailing spaces or a line break are the normal end of the text.
                if (k == 0) {
                    finished = true;
                    break;
                }
                return ret;
            }
            if (k == 0 && in[i] == 0) {
                finished = true;
                break;
            }
            group[k] = in[i++];
            remaining--;
        }
        if (finished)
            break;

        // Padding may fill the last place or the last two: "QQ==" and "QUI=" pass, "QQ=A" does
        // not.
        if (IsPadAt(group, 0) || IsPadAt(group, 1) || (IsPadAt(group, 2) && !IsPadAt(group, 3)))
            return TC_ERR_ASN_INPUT;
        const uint8_t e1 = ValueOf(group[0]);
        const uint8_t e2 = ValueOf(group[1]);
        const uint8_t e3 = IsPadAt(group, 2) ? 0 : ValueOf(group[2]);
        const uint8_t e4 = IsPadAt(group, 3) ? 0 : ValueOf(group[3]);
        if (e1 == kBad || e2 == kBad || e3 == kBad || e4 == kBad)
            return TC_ERR_ASN_INPUT;

        const uint32_t bytes = IsPadAt(group, 2) ? 1 : IsPadAt(group, 3) ? 2 : 3;
        // The first room test can be short when the text has no breaks: 128 characters give 96
        // bytes, yet pass it with 95. This exact test protects the writes below.
        if (room - written < bytes)
            return TC_ERR_BAD_ARG;
        out[written++] = static_cast<uint8_t>((e1 << 2) | (e2 >> 4));
        if (bytes > 1)
            out[written++] = static_cast<uint8_t>((e2 << 4) | (e3 >> 2));
        if (bytes > 2)
            out[written++] = static_cast<uint8_t>((e3 << 6) | e4);
        if (bytes < 3)
            break;
    }

    // The closing zero is written only if a byte is left over, and outLen does not count it.
    if (written < room)
        out[written] = 0;
    *outLen = written;
    return 0;
}

} // extern "C"
