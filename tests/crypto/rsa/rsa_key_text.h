// RSA key material for tests, until the key codecs exist: components from
// vector files, OpenSSL's `rsa -text` listing or a DER key, loaded into an
// RsaKey record. No gtest here: the test CLI uses it too.
#pragma once

#include <cctype>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tirncrypt/bigint.h"
#include "tirncrypt/rsa.h"

namespace tirntest {

using KeyBytes = std::vector<uint8_t>;

// Big-endian components; p empty for a public key.
struct RsaComponents {
    KeyBytes n, e, d, p, q, dP, dQ, u;
};

inline KeyBytes HexBytes(const std::string& text)
{
    KeyBytes out;
    int pending = -1;
    for (char c : text) {
        if (!isxdigit(static_cast<unsigned char>(c)))
            continue;
        const int v = isdigit(static_cast<unsigned char>(c)) ? c - '0' : (tolower(c) - 'a' + 10);
        if (pending < 0) {
            pending = v;
        } else {
            out.push_back(static_cast<uint8_t>(pending << 4 | v));
            pending = -1;
        }
    }
    return out;
}

// Fills an initialised key; returns false when a value does not fit.
inline bool LoadRsaKey(RsaKey* key, const RsaComponents& c)
{
    auto read = [](BigInt* a, const KeyBytes& b) {
        return mp_read_unsigned_bin(a, b.data(), static_cast<int>(b.size())) == 0;
    };
    bool ok = read(&key->n, c.n) && read(&key->e, c.e);
    key->type = TC_RSA_KEY_PUBLIC;
    if (!c.p.empty()) {
        ok = ok && read(&key->d, c.d) && read(&key->p, c.p) && read(&key->q, c.q) && read(&key->dP, c.dP) &&
             read(&key->dQ, c.dQ) && read(&key->u, c.u);
        key->type = TC_RSA_KEY_PRIVATE;
    }
    return ok;
}

// Parses `openssl rsa -text -noout` (private key) output.
inline std::optional<RsaComponents> ParseOpenSslKeyText(const std::string& text)
{
    RsaComponents c;
    std::istringstream in(text);
    std::string line;
    KeyBytes* current = nullptr;
    int found = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == ' ') {
            if (current != nullptr) {
                const KeyBytes more = HexBytes(line);
                current->insert(current->end(), more.begin(), more.end());
            }
            continue;
        }
        current = nullptr;
        struct Field {
            const char* name;
            KeyBytes* dst;
        } fields[] = {{"modulus:", &c.n},   {"privateExponent:", &c.d}, {"prime1:", &c.p},
                      {"prime2:", &c.q},    {"exponent1:", &c.dP},      {"exponent2:", &c.dQ},
                      {"coefficient:", &c.u}};
        for (const Field& f : fields) {
            if (line == f.name) {
                current = f.dst;
                found++;
            }
        }
        if (line.rfind("publicExponent:", 0) == 0) {
            const size_t open = line.find("(0x");
            if (open == std::string::npos)
                return std::nullopt;
            std::string hex = line.substr(open + 3, line.find(')') - open - 3);
            if (hex.size() % 2 != 0)
                hex = "0" + hex;
            c.e = HexBytes(hex);
            found++;
        }
    }
    if (found != 8)
        return std::nullopt;
    return c;
}

// The last eight INTEGERs of a DER RSA private key (PKCS#1 or PKCS#8):
// n, e, d, p, q, dP, dQ, u.
inline std::optional<RsaComponents> ParseDerPrivateKey(const KeyBytes& der)
{
    std::vector<KeyBytes> ints;
    bool ok = true;
    auto walk = [&](auto&& self, size_t pos, size_t end) -> void {
        while (ok && pos < end) {
            if (end - pos < 2) {
                ok = false;
                return;
            }
            const uint8_t tag = der[pos++];
            size_t len = der[pos++];
            if (len & 0x80) {
                const size_t n = len & 0x7F;
                if (n == 0 || n > 3 || end - pos < n) {
                    ok = false;
                    return;
                }
                len = 0;
                for (size_t i = 0; i < n; i++)
                    len = len << 8 | der[pos++];
            }
            if (end - pos < len) {
                ok = false;
                return;
            }
            if (tag == 0x30 || tag == 0x04)
                self(self, pos, pos + len);
            else if (tag == 0x02)
                ints.emplace_back(der.begin() + static_cast<long>(pos), der.begin() + static_cast<long>(pos + len));
            pos += len;
        }
    };
    walk(walk, 0, der.size());
    if (!ok || ints.size() < 8)
        return std::nullopt;
    const size_t b = ints.size() - 8;
    auto strip = [](KeyBytes v) {
        while (v.size() > 1 && v[0] == 0)
            v.erase(v.begin());
        return v;
    };
    return RsaComponents{strip(ints[b]),     strip(ints[b + 1]), strip(ints[b + 2]), strip(ints[b + 3]),
                         strip(ints[b + 4]), strip(ints[b + 5]), strip(ints[b + 6]), strip(ints[b + 7])};
}

} // namespace tirntest
