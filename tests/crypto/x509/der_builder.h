// A certificate assembled field by field, for parser cases that no tool
// writes. The defaults make a well-formed v3 certificate with a P-256 key
// whose signature is never checked (the tests parse without verifying).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "hex.h"

namespace x509test {

using tirntest::Bytes;
using tirntest::FromHex;

inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes Tlv(uint8_t tag, const Bytes& content)
{
    Bytes out{tag};
    const size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else if (n < 0x100) {
        out.push_back(0x81);
        out.push_back(static_cast<uint8_t>(n));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<uint8_t>(n >> 8));
        out.push_back(static_cast<uint8_t>(n));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

inline Bytes Seq(std::initializer_list<Bytes> parts) { return Tlv(0x30, Cat(parts)); }
inline Bytes Set(std::initializer_list<Bytes> parts) { return Tlv(0x31, Cat(parts)); }
inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// One RDN with one attribute: type given as OID content bytes (hex).
inline Bytes Rdn(const std::string& oidHex, const std::string& value, uint8_t tag = 0x0C)
{
    return Set({Seq({Tlv(0x06, FromHex(oidHex)), Tlv(tag, Text(value))})});
}
inline Bytes Cn(const std::string& v) { return Rdn("550403", v); }

inline Bytes UtcTime(const std::string& s) { return Tlv(0x17, Text(s)); }
inline Bytes GenTime(const std::string& s) { return Tlv(0x18, Text(s)); }

// extnID (OID content hex), criticality, extnValue content.
inline Bytes Extension(const std::string& oidHex, bool critical, const Bytes& value)
{
    if (critical)
        return Seq({Tlv(0x06, FromHex(oidHex)), FromHex("0101FF"), Tlv(0x04, value)});
    return Seq({Tlv(0x06, FromHex(oidHex)), Tlv(0x04, value)});
}

struct CertBuilder {
    Bytes version = FromHex("A003020102");
    Bytes serial = FromHex("020101");
    Bytes sigAlg = FromHex("300A06082A8648CE3D040302"); // ecdsa-with-SHA256
    Bytes issuer = Seq({Cn("Builder CA")});
    Bytes validity = Seq({UtcTime("010101000000Z"), GenTime("20900101000000Z")});
    Bytes subject = Seq({Cn("builder.example.com")});
    Bytes spki = Cat({FromHex("3059301306072A8648CE3D020106082A8648CE3D030107034200"),
                      FromHex("04" + std::string(128, '1'))});
    Bytes uniqueIds;  // [1] and [2] elements, or empty
    Bytes extensions; // the [3] element, or empty
    Bytes outerAlg;   // empty: the same as sigAlg
    Bytes signature = FromHex("0309003006020101020101");
    Bytes trailer;    // bytes inside the Certificate after the signature

    // Sets the [3] element from a list of Extension()s.
    CertBuilder& Extensions(std::initializer_list<Bytes> exts)
    {
        extensions = Tlv(0xA3, Tlv(0x30, Cat(exts)));
        return *this;
    }

    Bytes Tbs() const
    {
        return Tlv(0x30, Cat({version, serial, sigAlg, issuer, validity, subject, spki, uniqueIds, extensions}));
    }
    Bytes Build() const
    {
        return Tlv(0x30, Cat({Tbs(), outerAlg.empty() ? sigAlg : outerAlg, signature, trailer}));
    }
};

} // namespace x509test
