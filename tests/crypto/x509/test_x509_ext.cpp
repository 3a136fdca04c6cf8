// The extension walk: stored values, duplicates, criticality and the codes
// of malformed extension contents, over hand-built certificates.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "alloc.h"
#include "x509/x509.h"
#include "tirncrypt/der_buffer.h"
#include "tirncrypt/error.h"
#include "der_builder.h"

namespace {

using namespace x509test;
using tirntest::FromHex;

// Parses certificates that carry a chosen list of extensions and checks the return code together
// with the fields the parser filled in. Each case goes through Expect, which builds the
// certificate, parses it without a CA manager, lets an optional callback inspect the result, frees
// it and requires that no allocation stays live. The callback is the only place where the parsed
// certificate can be read. Simple values are written as hex through Ext, nested ones are put
// together with Tlv and Seq, and extensions that break the outer form are assembled by hand. The
// OID constants hold content bytes only, without tag and length.
constexpr const char* kSki = "551D0E";
// OID bytes in hex: 55 is 2*40+5, 1D is 29 and 0F is 15, which reads 2.5.29.15.
constexpr const char* kKu = "551D0F";
constexpr const char* kSan = "551D11";
constexpr const char* kBc = "551D13";
constexpr const char* kNc = "551D1E";
constexpr const char* kCrlDp = "551D1F";
constexpr const char* kPolicies = "551D20";
constexpr const char* kAki = "551D23";
constexpr const char* kPolicyConstraints = "551D24";
constexpr const char* kEku = "551D25";
constexpr const char* kInhibitAny = "551D36";
constexpr const char* kAia = "2B06010505070101";
constexpr const char* kNetscapeType = "6086480186F8420101";
// The arc 55555 takes three base-128 bytes, 83 B2 03: 3*16384 + 50*128 + 3.
constexpr const char* kPrivate = "2B0601040183B20301"; // 1.3.6.1.4.1.55555.1

// valueHex is the whole content of the OCTET STRING, with its own tag and length, and is copied as
// written. That is how a case gets a wrong inner length while the headers around it stay correct.
Bytes Ext(const char* oid, const std::string& valueHex, bool critical = false)
{
    return Extension(oid, critical, FromHex(valueHex));
}

// SEQUENCE { BOOLEAN TRUE }, so cA is set and there is no path length. The name constraint cases
// put it first because that extension is accepted only once the certificate is known to be a CA.
const Bytes kCa = Ext(kBc, "30030101FF");

using Check = std::function<void(const DecodedCert&)>;

// The check runs whatever the parse returned, so a callback can also look at what a failed parse
// left behind. A callback used with an error code must not count on fields being filled.
void Expect(const char* what, std::initializer_list<Bytes> exts, int ret, const Check& check = nullptr)
{
    tirntest::CountingAllocator alloc;
    CertBuilder b;
    b.Extensions(exts);
    const Bytes der = b.Build();
    DecodedCert cert;
    tirn::InitDecodedCert(&cert, der.data(), static_cast<uint32_t>(der.size()), nullptr);
    EXPECT_EQ(tirn::ParseAndVerifyCert(&cert, TC_DER_CERT, tirn::kCertParseOnly, nullptr), ret) << what;
    if (check)
        check(cert);
    // Also follows a failed parse, so the live count below covers the cleanup of half-filled
    // certificates.
    tirn::FreeDecodedCert(&cert);
    EXPECT_EQ(alloc.Live(), 0) << what;
}

// Takes an explicit length because the compared values may contain zero bytes, such as addresses
// and DER names.
std::string Str(const uint8_t* p, int n) { return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)); }

} // namespace

TEST(X509Extensions, KeyUsageAndBasicConstraints)
{
    // 03 02 05 A0 is a BIT STRING with 5 unused bits and the value byte 1010 0000, whose low five
    // bits are zero as they must be.
    Expect("KU 05 A0", {Ext(kKu, "030205A0")}, 0, [](const DecodedCert& c) { EXPECT_EQ(c.keyUsage, 0xA0); });
    Expect("KU two bytes", {Ext(kKu, "0303078080")}, 0, [](const DecodedCert& c) { EXPECT_EQ(c.keyUsage, 0x8080); });
    // Only the unused-bits count is there. The usage is then 0, and the flag is what tells this
    // from a certificate without the extension.
    Expect("KU no value byte", {Ext(kKu, "030100")}, 0, [](const DecodedCert& c) {
        EXPECT_EQ(c.keyUsage, 0);
        EXPECT_TRUE(c.flags & tirn::CertFlags::kKeyUsage);
    });
    // One bit is declared unused, yet the value byte 01 has exactly that bit set.
    Expect("KU unused bit set", {Ext(kKu, "03020101")}, TC_ERR_ASN_PARSE);
    Expect("KU not a BIT STRING", {Ext(kKu, "040101")}, TC_ERR_ASN_PARSE);
    // A lone tag: the content ends before the length byte.
    Expect("KU too short", {Ext(kKu, "03")}, TC_ERR_ASN_PARSE);
    Expect("BC CA", {kCa}, 0, [](const DecodedCert& c) {
        EXPECT_TRUE(c.flags & tirn::CertFlags::kIsCa);
        EXPECT_FALSE(c.flags & tirn::CertFlags::kPathLength);
    });
    // 30 06 holds 01 01 FF and 02 01 05. The flag is needed beside the number, since a path length
    // of 0 is a real limit and differs from having none.
    Expect("BC CA pathlen 5", {Ext(kBc, "30060101FF020105")}, 0, [](const DecodedCert& c) {
        EXPECT_TRUE(c.flags & tirn::CertFlags::kIsCa);
        EXPECT_TRUE(c.flags & tirn::CertFlags::kPathLength);
        EXPECT_EQ(c.pathLength, 5);
    });
    // A path length has meaning only for a CA, so it is refused when cA is missing.
    Expect("BC pathlen without cA", {Ext(kBc, "3003020100")}, TC_ERR_ASN_PARSE);
    // 02 02 01 00 encodes 256; a path length has to fit in one content byte.
    Expect("BC pathlen of two bytes", {Ext(kBc, "30070101FF02020100")}, TC_ERR_ASN_PARSE);
    // cA defaults to false, so an empty SEQUENCE is valid: the extension counts as present and the
    // certificate as no CA.
    Expect("BC empty", {Ext(kBc, "3000")}, 0, [](const DecodedCert& c) {
        EXPECT_FALSE(c.flags & tirn::CertFlags::kIsCa);
        EXPECT_TRUE(c.flags & tirn::CertFlags::kBasicConstraints);
    });
    // 80 is the BER mark for indefinite length, with nothing behind it here; the parser is
    // expected to return 0.
    Expect("BC indefinite form", {Ext(kBc, "3080")}, 0);
    Expect("BC not a SEQUENCE", {Ext(kBc, "31030101FF")}, TC_ERR_ASN_PARSE);
}

TEST(X509Extensions, DuplicatesAndOrder)
{
    // The repeat is refused even though both copies are identical.
    Expect("two key usages", {Ext(kKu, "030205A0"), Ext(kKu, "030205A0")}, TC_ERR_ASN_OBJECT_ID);
    Expect("two basic constraints", {kCa, kCa}, TC_ERR_ASN_OBJECT_ID);
    Expect("two inhibitAnyPolicy", {Ext(kInhibitAny, "020100"), Ext(kInhibitAny, "020100")}, TC_ERR_ASN_OBJECT_ID);
    // certificatePolicies is the exception here: a second one is let through.
    Expect("two certificatePolicies", {Ext(kPolicies, "3000"), Ext(kPolicies, "3000")}, 0);
    Expect("name constraints before basic constraints", {Ext(kNc, "3009A007300582032E6578"), kCa},
           TC_ERR_NAME_CONSTRAINT);
    // 82 03 2E 65 78 is the dNSName base ".ex". The value is the same as in the case before, so
    // the missing CA status alone decides.
    Expect("name constraints in a non-CA", {Ext(kNc, "3009A007300582032E6578")}, TC_ERR_NAME_CONSTRAINT);
    // 55 1D 23 01 adds up to policyConstraints' sum without being it.
    Expect("foreign OID with a handled sum", {Ext("551D2301", "3000")}, TC_ERR_ASN_UNKNOWN_OID);
    // Put together by hand because Extension writes the OCTET STRING tag 04 itself; here the tag
    // is 03.
    Expect("extnValue not an OCTET STRING", {Seq({Tlv(0x06, FromHex(kKu)), Tlv(0x03, FromHex("0205A0"))})},
           TC_ERR_ASN_PARSE);
    Expect("critical flag of two bytes", {Seq({Tlv(0x06, FromHex(kKu)), FromHex("0102FFFF"), Tlv(0x04, FromHex("030205A0"))})},
           TC_ERR_ASN_PARSE);
}

TEST(X509Extensions, Criticality)
{
    // Everything else passes, so the remembered -160 is the answer.
    Expect("critical SKI stops the walk", {Ext(kSki, "0414" + std::string(40, 'A'), true), kCa},
           TC_ERR_ASN_CRITICAL_EXT, [](const DecodedCert& c) {
               // kCa comes after the critical SKI in the list, so a clear flag shows that the walk
               // ended before reaching it.
               EXPECT_FALSE(c.flags & tirn::CertFlags::kIsCa);
               EXPECT_EQ(c.criticalError, TC_ERR_ASN_CRITICAL_EXT);
           });
    // This content is malformed, and the same bytes give a parse error when not critical. The
    // critical code wins, so criticality is judged before the content is read.
    Expect("critical AKI", {Extension(kAki, true, FromHex("30028000"))}, TC_ERR_ASN_CRITICAL_EXT);
    // Unlike a critical SKI, an unknown critical extension does not end the walk: the key usage
    // behind it is still stored, and the error is returned all the same.
    Expect("unknown critical, then KU", {Ext(kPrivate, "0500", true), Ext(kKu, "030205A0")}, TC_ERR_ASN_CRITICAL_EXT,
           [](const DecodedCert& c) { EXPECT_EQ(c.keyUsage, 0xA0); });
    Expect("unknown, not critical", {Ext(kPrivate, "0500")}, 0);
    // A FALSE written out in full, which Extension cannot produce since it leaves the flag out. It
    // must count the same as no flag.
    Expect("critical flag false", {Seq({Tlv(0x06, FromHex(kPrivate)), FromHex("010100"), Tlv(0x04, FromHex("0500"))})}, 0);
    Expect("handled and critical", {Ext(kKu, "030205A0", true)}, 0);
}

TEST(X509Extensions, AlternativeNames)
{
    const Bytes dirName = Seq({Cn("dir")});
    Expect("every name type",
           {Extension(kSan, false, Seq({Tlv(0x82, Text("a.example.com")), Tlv(0x81, Text("u@example.com")),
                                        Tlv(0x86, Text("https://example.com/p")), Tlv(0xA4, dirName),
                                        Tlv(0x87, FromHex("7F000001"))}))},
           0, [&](const DecodedCert& c) {
               // DNS names and URIs share one list, newest first: the URI came later in the
               // extension, so it heads the list. The ASSERTs leave only the callback, and Expect
               // still frees the certificate.
               ASSERT_NE(c.dnsNames, nullptr);
               EXPECT_EQ(c.dnsNames->type, tirn::kNameUri);
               EXPECT_STREQ(c.dnsNames->name, "https://example.com/p");
               ASSERT_NE(c.dnsNames->next, nullptr);
               EXPECT_EQ(c.dnsNames->next->type, tirn::kNameDns);
               EXPECT_STREQ(c.dnsNames->next->name, "a.example.com");
               ASSERT_NE(c.emailNames, nullptr);
               EXPECT_STREQ(c.emailNames->name, "u@example.com");
               ASSERT_NE(c.dirNames, nullptr);
               // The stored directory name is the content of the Name without its SEQUENCE header,
               // hence the comparison with the bare Cn("dir").
               EXPECT_EQ(Str(reinterpret_cast<const uint8_t*>(c.dirNames->name), c.dirNames->length),
                         Str(Cn("dir").data(), static_cast<int>(Cn("dir").size())));
               EXPECT_TRUE(c.flags & tirn::CertFlags::kOwnsDnsNames);
               // the forms met, iPAddress (7) among them, for the name
               // constraints
               EXPECT_EQ(c.altNameForms, 1u << 1 | 1u << 2 | 1u << 4 | 1u << 6 | 1u << 7);
               ASSERT_NE(c.ipNames, nullptr);
               EXPECT_EQ(c.ipNames->type, tirn::kNameIp);
               EXPECT_EQ(Str(reinterpret_cast<const uint8_t*>(c.ipNames->name), c.ipNames->length),
                         Str(FromHex("7F000001").data(), 4));
               EXPECT_EQ(c.ipNames->next, nullptr);
           });
    // An iPAddress name is the 4 bytes of an IPv4 or the 16 of an IPv6
    // address; nothing else is an address to compare.
    struct Ip {
        const char* hex;
        int ret;
    } ips[] = {{"C0000201", 0},
               {"20010DB8000000000000000000000001", 0},
               {"", TC_ERR_ASN_PARSE},
               {"7F0000", TC_ERR_ASN_PARSE},
               {"7F00000100", TC_ERR_ASN_PARSE},
               {"C0000201FFFFFF00", TC_ERR_ASN_PARSE},
               {"20010DB80000000000000000000001", TC_ERR_ASN_PARSE},
               {"20010DB8000000000000000000000001FF", TC_ERR_ASN_PARSE}};
    // The DNS name ahead of the address means an entry is already stored when a bad address fails
    // the parse, so Expect also checks that it is released.
    for (const Ip& ip : ips)
        Expect(ip.hex, {Extension(kSan, false, Seq({Tlv(0x82, Text("a")), Tlv(0x87, FromHex(ip.hex))}))}, ip.ret,
               [&](const DecodedCert& c) {
                   // The callback runs for the refused lengths too, where there is no address to
                   // look at.
                   if (ip.ret == 0) {
                       ASSERT_NE(c.ipNames, nullptr);
                       EXPECT_EQ(tirntest::ToHex(reinterpret_cast<const uint8_t*>(c.ipNames->name),
                                                 static_cast<size_t>(c.ipNames->length)),
                                 tirntest::ToHex(FromHex(ip.hex).data(), FromHex(ip.hex).size()));
                   }
               });
    struct Uri {
        const char* uri;
        int ret;
    } uris[] = {{"http://x", 0},          {"a://", 0},           {"a/b:c//x", TC_ERR_ASN_ALT_NAME},
                {"http:/x", TC_ERR_ASN_ALT_NAME}, {"http:x//", TC_ERR_ASN_ALT_NAME}, {"", TC_ERR_ASN_ALT_NAME},
                {"http:", TC_ERR_ASN_ALT_NAME},   {"nocolon", TC_ERR_ASN_ALT_NAME}};
    for (const Uri& u : uris)
        Expect(u.uri, {Extension(kSan, false, Seq({Tlv(0x86, Text(u.uri))}))}, u.ret);
    Expect("empty SAN", {Ext(kSan, "3000")}, TC_ERR_ASN_PARSE);
    // The name claims 5 bytes where only one, 61, is left in the SEQUENCE.
    Expect("SAN name past its end", {Ext(kSan, "3003820561")}, TC_ERR_ASN_PARSE);
    // A failure after some entries were added leaves them for the free.
    Expect("good names then a bad URI", {Extension(kSan, false, Seq({Tlv(0x82, Text("a")), Tlv(0x86, Text("bad"))}))},
           TC_ERR_ASN_ALT_NAME);
}

TEST(X509Extensions, KeyIdentifiersAndPolicies)
{
    const std::string id20 = "0102030405060708090A0B0C0D0E0F1011121314";
    Expect("SKI of 20 bytes", {Ext(kSki, "0414" + id20)}, 0, [&](const DecodedCert& c) {
        EXPECT_EQ(tirntest::ToHex(c.subjectKeyId, 20), "0102030405060708090a0b0c0d0e0f1011121314");
    });
    // 61 62 63 is "abc". An identifier that is not 20 bytes long is replaced by its SHA-1, so the
    // field can be compared at a fixed size.
    Expect("SKI of 3 bytes is hashed", {Ext(kSki, "0403616263")}, 0, [](const DecodedCert& c) {
        EXPECT_EQ(tirntest::ToHex(c.subjectKeyId, 20), "a9993e364706816aba3e25717850c26c9cd0d89d"); // SHA-1 "abc"
    });
    Expect("AKI of 20 bytes", {Ext(kAki, "30168014" + id20)}, 0, [&](const DecodedCert& c) {
        EXPECT_TRUE(c.flags & tirn::CertFlags::kAuthorityKeyId);
        EXPECT_EQ(tirntest::ToHex(c.authorityKeyId, 20), "0102030405060708090a0b0c0d0e0f1011121314");
    });
    // Gives the same hash as the SKI case for the same bytes, so a short authority identifier
    // still matches its issuer's subject identifier.
    Expect("AKI of 3 bytes is hashed", {Ext(kAki, "30058003616263")}, 0, [](const DecodedCert& c) {
               EXPECT_EQ(tirntest::ToHex(c.authorityKeyId, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
           });
    // Only a [1] element is present. That is accepted, but the flag stays clear so that nobody
    // relies on authorityKeyId.
    Expect("AKI without a key identifier", {Ext(kAki, "3004A1020500")}, 0,
           [](const DecodedCert& c) { EXPECT_FALSE(c.flags & tirn::CertFlags::kAuthorityKeyId); });
    Expect("AKI empty", {Ext(kAki, "3000")}, TC_ERR_ASN_PARSE);
    Expect("AKI empty key identifier", {Ext(kAki, "30028000")}, TC_ERR_ASN_PARSE);
    // 80 01 02 is element [0] with a skip count of 2; the next case uses [1], tag 81, for the
    // other constraint.
    Expect("requireExplicitPolicy", {Ext(kPolicyConstraints, "3003800102")}, 0, [](const DecodedCert& c) {
        EXPECT_TRUE(c.flags & tirn::CertFlags::kRequireExplicitPolicy);
        EXPECT_EQ(c.policySkipCount, 2);
    });
    Expect("inhibitPolicyMapping", {Ext(kPolicyConstraints, "3003810100")}, 0,
           [](const DecodedCert& c) { EXPECT_TRUE(c.flags & tirn::CertFlags::kInhibitPolicyMapping); });
    Expect("policy constraints empty", {Ext(kPolicyConstraints, "3000")}, TC_ERR_ASN_PARSE);
    Expect("policy constraints other tag", {Ext(kPolicyConstraints, "3003820100")}, TC_ERR_ASN_PARSE);
    // 80 02 01 00 would be a count of 256; like the path length, it has to fit in one byte.
    Expect("policy skip of two bytes", {Ext(kPolicyConstraints, "300480020100")}, TC_ERR_ASN_PARSE);
    Expect("netscape type", {Ext(kNetscapeType, "03020780")}, 0);
    Expect("netscape type not a BIT STRING", {Ext(kNetscapeType, "0400")}, TC_ERR_ASN_PARSE);
}

TEST(X509Extensions, UsagesAndLocations)
{
    // serverAuth, an unknown purpose, clientAuth, OCSPSigning, and a purpose
    // whose bytes only add up to timeStamping's sum.
    Expect("extended key usage",
           {Ext(kEku, "302D"
                      "06082B06010505070301"
                      "06032A0304"
                      "06082B06010505070302"
                      "06082B06010505070309"
                      "06082B06010505070209")},
           0, [](const DecodedCert& c) {
               // The last OID ends in 02 09 and timeStamping in 03 08. Both pairs add up to 0B, so
               // only a comparison of the bytes themselves keeps that usage out. The unknown
               // purpose is skipped without an error.
               EXPECT_EQ(c.extKeyUsage, tirn::ExtKeyUsage::kServerAuth | tirn::ExtKeyUsage::kClientAuth |
                                            tirn::ExtKeyUsage::kOcspSigning);
           });
    Expect("extended key usage not OIDs", {Ext(kEku, "3003020100")}, TC_ERR_ASN_PARSE);
    // Placed before the OCSP entry, so the parser has to step over another access method to find
    // the responder.
    const Bytes caIssuers = Seq({Tlv(0x06, FromHex("2B06010505073002")), Tlv(0x86, Text("http://ca"))});
    const Bytes ocsp = Seq({Tlv(0x06, FromHex("2B06010505073001")), Tlv(0x86, Text("http://ocsp"))});
    Expect("AIA", {Extension(kAia, false, Seq({caIssuers, ocsp}))}, 0, [](const DecodedCert& c) {
        EXPECT_EQ(Str(c.ocspUri, c.ocspUriSz), "http://ocsp");
    });
    Expect("AIA one byte", {Ext(kAia, "3001")}, TC_ERR_ASN_PARSE);
    // The three wrappers are the distribution point name [0], its full name [0] and the URI [6].
    // The reasons field 81 02 05 60 follows, so the parser also meets data after the name.
    const Bytes dp = Seq({Tlv(0xA0, Tlv(0xA0, Tlv(0x86, Text("http://crl")))), FromHex("81020560")});
    Expect("CRL distribution point", {Extension(kCrlDp, false, Seq({dp}))}, 0,
           [](const DecodedCert& c) { EXPECT_EQ(Str(c.crlUri, c.crlUriSz), "http://crl"); });
    Expect("CRL distribution point not a SEQUENCE", {Ext(kCrlDp, "30020500")}, TC_ERR_ASN_PARSE);
}

TEST(X509Extensions, NameConstraintLists)
{
    const Bytes permitted = Tlv(0xA0, Cat({Seq({Tlv(0x82, Text(".example.com"))}), Seq({Tlv(0xA4, Seq({Cn("dir")}))}),
                                           Seq({Tlv(0x87, FromHex("0A000000FF000000"))})}));
    // 80 01 00 is a minimum of 0 written out after the base, which must not get in the way of
    // storing the entry.
    const Bytes excluded = Tlv(0xA1, Cat({Seq({Tlv(0x81, Text("evil.com")), FromHex("800100")}),
                                          Seq({Tlv(0x86, Text(".evil.org"))})}));
    // kCa has to come first, and the constraints are marked critical, which a handled extension
    // may be.
    Expect("both lists", {kCa, Extension(kNc, true, Seq({permitted, excluded}))}, 0, [](const DecodedCert& c) {
        // Newest first, every form kept (the verifier refuses names of a
        // constrained form it does not match); an iPAddress base keeps its
        // address and mask.
        const std::vector<std::pair<int, std::string>> permittedWant = {
            {7, Str(FromHex("0A000000FF000000").data(), 8)},
            {4, Str(Cn("dir").data(), static_cast<int>(Cn("dir").size()))},
            {2, ".example.com"}};
        const std::vector<std::pair<int, std::string>> excludedWant = {{6, ".evil.org"}, {1, "evil.com"}};
        // Flattens a linked list into type and content pairs, so that one comparison covers order,
        // count and bytes.
        auto list = [](const NameConstraintEntry* e) {
            std::vector<std::pair<int, std::string>> out;
            for (; e != nullptr; e = e->next)
                out.emplace_back(e->type, Str(e->name, e->length));
            return out;
        };
        EXPECT_EQ(list(c.permittedNames), permittedWant);
        EXPECT_EQ(list(c.excludedNames), excludedWant);
    });
    // 16 is the universal IA5String tag, whereas a name form is recognised by its context tag.
    Expect("base not context-tagged", {kCa, Extension(kNc, false, Seq({Tlv(0xA0, Seq({Tlv(0x16, Text("x"))}))}))},
           TC_ERR_ASN_PARSE);
    // Only [0] for permitted and [1] for excluded are subtree lists; A2 is neither.
    Expect("other subtree tag", {kCa, Extension(kNc, false, Seq({Tlv(0xA2, Seq({Tlv(0x82, Text("x"))}))}))},
           TC_ERR_ASN_PARSE);
    Expect("empty subtree list", {kCa, Ext(kNc, "3002A000")}, TC_ERR_ASN_PARSE);
    // An iPAddress base is address and mask: 8 or 32 bytes, never constructed.
    for (const char* base : {"870400000000", "87070A000000FF0000", "87090A000000FF00000000",
                             "A708870400000000FFFFFFFF"})
        Expect(base, {kCa, Extension(kNc, false, Seq({Tlv(0xA0, Seq({FromHex(base)}))}))}, TC_ERR_ASN_PARSE);
    // 64 hex digits are 32 bytes, a 16-byte address and a 16-byte mask.
    Expect("IPv6 base", {kCa, Extension(kNc, false, Seq({Tlv(0xA1, Seq({Tlv(0x87, FromHex(std::string(64, 'F')))}))}))},
           0, [](const DecodedCert& c) {
               ASSERT_NE(c.excludedNames, nullptr);
               EXPECT_EQ(c.excludedNames->type, tirn::kNameIp);
               EXPECT_EQ(c.excludedNames->length, 32);
           });
    Expect("two name constraints", {kCa, Extension(kNc, false, Seq({permitted})), Extension(kNc, false, Seq({permitted}))},
           TC_ERR_ASN_OBJECT_ID);
}
