// Reading an address text into the bytes of an iPAddress name. Only the
// plain forms count: whatever a resolver might also take ("127.1", octal
// "010.0.0.1", "[::1]", "fe80::1%eth0") is no address here and so matches
// no certificate.
#include "certs/address_text.h"

#include <string.h>

namespace tirn {
namespace {

constexpr int kIpv6Groups = 8;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c)
{
    if (IsDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Four decimal parts to the end of the text.
bool ParseIpv4(const char* p, uint8_t* out)
{
    for (int part = 0; part < kIpv4Size; part++) {
        if (part > 0 && *p++ != '.')
            return false;
        if (!IsDigit(*p) || (*p == '0' && IsDigit(p[1])))
            return false;
        int value = 0;
        for (int digits = 0; IsDigit(*p); digits++, p++) {
            value = value * 10 + (*p - '0');
            if (digits == 3 || value > 255)
                return false;
        }
        out[part] = static_cast<uint8_t>(value);
    }
    return *p == '\0';
}

bool ParseIpv6(const char* p, uint8_t* out)
{
    uint16_t groups[kIpv6Groups] = {};
    int count = 0;
    int gap = -1; // where "::" stands, in groups
    if (p[0] == ':') {
        if (p[1] != ':')
            return false;
        gap = 0;
        p += 2;
    }
    while (*p != '\0') {
        const char* end = p;
        while (HexValue(*end) >= 0)
            end++;
        if (*end == '.') {
            // The last 32 bits in the dotted form.
            uint8_t v4[kIpv4Size];
            if (count > kIpv6Groups - 2 || !ParseIpv4(p, v4))
                return false;
            groups[count++] = static_cast<uint16_t>(v4[0] << 8 | v4[1]);
            groups[count++] = static_cast<uint16_t>(v4[2] << 8 | v4[3]);
            break;
        }
        const long digits = end - p;
        if (digits < 1 || digits > 4 || count == kIpv6Groups)
            return false;
        uint16_t value = 0;
        for (; p < end; p++)
            value = static_cast<uint16_t>(value << 4 | HexValue(*p));
        groups[count++] = value;
        if (*p == '\0')
            break;
        if (*p++ != ':')
            return false;
        if (*p == ':') {
            if (gap >= 0)
                return false;
            gap = count;
            p++;
        } else if (*p == '\0') {
            return false; // a single trailing colon
        }
    }
    // Without "::" all eight groups are written; with it, it stands for one
    // zero group at least.
    if (gap < 0 ? count != kIpv6Groups : count > kIpv6Groups - 1)
        return false;
    uint16_t full[kIpv6Groups] = {};
    const int tail = gap < 0 ? 0 : count - gap;
    for (int i = 0; i < count - tail; i++)
        full[i] = groups[i];
    for (int i = 0; i < tail; i++)
        full[kIpv6Groups - tail + i] = groups[count - tail + i];
    for (int i = 0; i < kIpv6Groups; i++) {
        out[2 * i] = static_cast<uint8_t>(full[i] >> 8);
        out[2 * i + 1] = static_cast<uint8_t>(full[i]);
    }
    return true;
}

} // namespace

int ParseAddressText(const char* text, uint8_t (&out)[kIpv6Size])
{
    if (text == nullptr)
        return 0;
    if (strchr(text, ':') != nullptr)
        return ParseIpv6(text, out) ? kIpv6Size : 0;
    return ParseIpv4(text, out) ? kIpv4Size : 0;
}

bool LooksLikeAddress(const char* name)
{
    if (strchr(name, ':') != nullptr)
        return true;
    bool dot = false;
    for (const char* p = name; *p != '\0'; p++) {
        if (*p == '.')
            dot = true;
        else if (!IsDigit(*p))
            return false;
    }
    return dot;
}

} // namespace tirn
