/*
 * Turns hex text into bytes and back and copies plain text into bytes, with bad hex ending the
 * process instead of returning an error.
 */
#include "hex.h"

#include <cstdio>
#include <cstdlib>

namespace tirntest {
namespace {
int Nibble(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

Bytes FromHex(std::string_view hex)
{
    Bytes out;
    // The high digit waiting for its partner, or -1 for none. For "4f" the 4 waits here, then 4 <<
    // 4 | 15 gives 0x4f; "4 f" gives the same, as separators leave it untouched.
    int pending = -1;
    for (char c : hex) {
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == ':')
            continue;
        const int v = Nibble(c);
        if (v < 0) {
            fprintf(stderr, "FromHex: bad character '%c'\n", c);
            abort();
        }
        if (pending < 0) {
            pending = v;
        } else {
            out.push_back(static_cast<uint8_t>(pending << 4 | v));
            pending = -1;
        }
    }
    if (pending >= 0) {
        fprintf(stderr, "FromHex: odd number of digits\n");
        abort();
    }
    return out;
}

std::string ToHex(const uint8_t* data, size_t len)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(len * 2);
    for (size_t i = 0; i < len; i++) {
        // High digit first, and a byte below 16 keeps its zero: 0x0a becomes "0a".
        s.push_back(digits[data[i] >> 4]);
        s.push_back(digits[data[i] & 15]);
    }
    return s;
}

std::string ToHex(std::span<const uint8_t> data)
{
    return ToHex(data.data(), data.size());
}

Bytes FromText(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

} // namespace tirntest
