// The certificate parser: fields against OpenSSL's view of generated
// certificates, the structural failures of hand-built ones, and dates.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "alloc.h"
#include "x509/x509.h"
#include "process.h"
#include "tirncrypt/der_buffer.h"
#include "tirncrypt/error.h"
#include "der_builder.h"
#include "x509/fixtures.h"

namespace {

using tirntest::Bytes;
using tirntest::FromHex;
using tirntest::ToHex;
using namespace x509test;

// A parsed certificate that frees itself.
struct Parsed {
    // The parser is handed a pointer into these bytes, so they are kept beside cert. Being
    // declared first, they are in place before the constructor body runs and outlive the
    // destructor's call that frees cert.
    Bytes der;
    DecodedCert cert;
    int ret;
    // The result is stored in ret rather than asserted, because many tests expect a failure and
    // cert has to be freed either way. The default mode leaves the validity dates unchecked.
    explicit Parsed(Bytes d, int mode = tirn::kCertParseOnly, int type = TC_DER_CERT) : der(std::move(d))
    {
        tirn::InitDecodedCert(&cert, der.data(), static_cast<uint32_t>(der.size()), nullptr);
        ret = tirn::ParseAndVerifyCert(&cert, type, mode, nullptr);
    }
    // Runs after a failed parse too, so what was allocated before the error is released.
    // StructuralCases relies on this when it looks for live allocations.
    ~Parsed() { tirn::FreeDecodedCert(&cert); }
};

// Serial numbers are compared as text and OpenSSL prints them in capitals, so the hex digits are
// raised first. The unsigned char cast keeps toupper defined for bytes above 0x7F where char is
// signed.
std::string Upper(std::string s)
{
    for (char& ch : s)
        ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    return s;
}

// Runs openssl x509 for one field and returns what follows the first '='. Later ones belong to the
// name: "subject=/O=a/CN=b" gives "/O=a/CN=b". Output without '=' comes back whole. The compat
// name option selects the slash-separated form that Fit splits.
std::string OpensslField(const std::string& pem, const std::string& field)
{
    auto r = tirntest::RunCommand("openssl x509 -in '" + pem + "' -noout -nameopt compat -" + field);
    std::string out = r.output;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    const size_t eq = out.find('=');
    return eq == std::string::npos ? out : out.substr(eq + 1);
}

// OpenSSL's one-line name cut the way the parser cuts it: attributes that
// no longer fit in 255 characters are left out.
std::string Fit(const std::string& text)
{
    std::vector<std::string> attrs;
    for (size_t i = 0; i < text.size();) {
        // Searching from i + 1 passes over the slash that starts the current piece, so each
        // attribute keeps its leading '/'. A slash inside a value splits as well, and its tail is
        // then measured as a piece of its own.
        size_t next = text.find('/', i + 1);
        if (next == std::string::npos)
            next = text.size();
        attrs.push_back(text.substr(i, next - i));
        i = next;
    }
    std::string out;
    // A piece that does not fit is skipped without ending the loop, so a shorter one after it can
    // still go in. A total of exactly 255 is accepted.
    for (const std::string& a : attrs)
        if (out.size() + a.size() <= 255)
            out += a;
    return out;
}

} // namespace

// Holds each certificate in the manifest's "singles" against two references: openssl, run on the
// PEM file beside the DER, for the names and the serial, and the manifest itself for the hashes,
// the key and the common name.
TEST(X509Parse, FieldsMatchOpenssl)
{
    X509_FIXTURES_OR_SKIP(dir);
    if (!tirntest::HaveProgram("openssl"))
        TIRN_MISSING() << "openssl is missing";
    const auto manifest = nlohmann::json::parse(ReadFile(dir + "/manifest.json"));
    for (const auto& s : manifest["singles"]) {
        const std::string file = dir + "/" + std::string(s["file"]);
        // Replaces the last four characters, so "a.der" becomes "a.pem"; file names in the
        // manifest need an extension of three letters.
        const std::string pem = file.substr(0, file.size() - 4) + ".pem";
        const std::string name = s["name"];
        Parsed p(ReadBytes(file));
        // Fatal, because the fields mean nothing after a failed parse. It ends the whole test at
        // the first such certificate, with its name in the message.
        ASSERT_EQ(p.ret, 0) << name;
        EXPECT_EQ(std::string(p.cert.subject), Fit(OpensslField(pem, "subject"))) << name;
        EXPECT_EQ(std::string(p.cert.issuer), Fit(OpensslField(pem, "issuer"))) << name;
        EXPECT_EQ(Upper(ToHex(p.cert.serial, static_cast<size_t>(p.cert.serialSz))), OpensslField(pem, "serial")) << name;
        EXPECT_EQ(ToHex(p.cert.subjectHash, 20), std::string(s["subject_hash"])) << name;
        EXPECT_EQ(ToHex(p.cert.issuerHash, 20), std::string(s["issuer_hash"])) << name;
        EXPECT_EQ(p.cert.keyOid, s["key_sum"].get<uint32_t>()) << name;
        EXPECT_EQ(p.cert.keySize, s["key_size"].get<int>()) << name;
        // A null in the manifest stands for a certificate without a common name, which the parser
        // reports as a null pointer. Otherwise the text is built from pointer and length, so no
        // terminator is relied on.
        if (s["common_name"].is_null()) {
            EXPECT_EQ(p.cert.commonName, nullptr) << name;
        } else {
            EXPECT_EQ(std::string(p.cert.commonName, static_cast<size_t>(p.cert.commonNameLen)),
                      std::string(s["common_name"]))
                << name;
        }
    }
}

TEST(X509Parse, RichCertificateFields)
{
    X509_FIXTURES_OR_SKIP(dir);
    Parsed p(ReadBytes(dir + "/single/rich.der"));
    ASSERT_EQ(p.ret, 0);
    const DecodedCert& c = p.cert;
    // The encoded version counts from zero, so 2 means a v3 certificate.
    EXPECT_EQ(c.version, 2);
    // Compared for equality, not through a mask, so an extra usage bit would fail the test too.
    EXPECT_EQ(c.keyUsage, tirn::kKeyUsageDigitalSignature);
    EXPECT_EQ(c.extKeyUsage, tirn::ExtKeyUsage::kServerAuth | tirn::ExtKeyUsage::kClientAuth);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.ocspUri), static_cast<size_t>(c.ocspUriSz)),
              "http://ocsp.example.com");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.crlUri), static_cast<size_t>(c.crlUriSz)),
              "http://crl.example.com/a.crl");
    // Each entry becomes "type:name" with the GeneralName tag number, 6 for a URI and 2 for a DNS
    // name, so one comparison covers kind, text and list order. URIs share this list with DNS
    // names.
    std::vector<std::string> dns;
    for (const NameEntry* e = c.dnsNames; e != nullptr; e = e->next)
        dns.push_back(std::to_string(e->type) + ":" + e->name);
    EXPECT_EQ(dns, (std::vector<std::string>{"6:https://rich.example.com/x", "2:alt.example.com",
                                             "2:rich.example.com"}));
    ASSERT_NE(c.emailNames, nullptr);
    EXPECT_EQ(c.emailNames->type, tirn::kNameRfc822);
    EXPECT_STREQ(c.emailNames->name, "rich@example.com");
    ASSERT_NE(c.dirNames, nullptr);
    // The content of the directoryName's Name SEQUENCE.
    EXPECT_EQ(ToHex(reinterpret_cast<const uint8_t*>(c.dirNames->name), static_cast<size_t>(c.dirNames->length)),
              ToHex(Cat({Rdn("550406", "XX", 0x13), Rdn("55040A", "Tirn Test"), Cn("dir")})));
    // Masking before the comparison demands these eight bits and lets other flags be set as well.
    const uint32_t present = tirn::CertFlags::kSubjectKeyId | tirn::CertFlags::kAuthorityKeyId |
                             tirn::CertFlags::kKeyUsage | tirn::CertFlags::kExtKeyUsage |
                             tirn::CertFlags::kSubjectAltName | tirn::CertFlags::kAuthInfoAccess |
                             tirn::CertFlags::kCrlDistPoints | tirn::CertFlags::kBasicConstraints;
    EXPECT_EQ(c.flags & present, present);
    // Having basic constraints does not make a certificate a CA; the two are separate flags.
    EXPECT_FALSE(c.flags & tirn::CertFlags::kIsCa);
}

// Each case names an exact return code, so changing the order of checks in the parser can change
// which error a case sees, even if the certificate is still refused.
TEST(X509Parse, StructuralCases)
{
    // An INTEGER of 0x21 = 33 content bytes: a zero pad, needed because a leading 0x80 would read
    // as negative, then 1 + 31 = 32 serial bytes. It is accepted, while 33 bytes without a pad are
    // refused.
    const Bytes bigSerial = Cat({FromHex("022100"), Bytes(1, 0x80), Bytes(31, 0x01)});
    const std::string longOu(60, 'u');
    struct Case {
        const char* what;
        CertBuilder b;
        int ret;
    };
    // Starts from the default builder, which the "plain" case shows to parse, so an expected error
    // comes from the edit alone.
    auto with = [](auto edit) {
        CertBuilder b;
        edit(b);
        return b;
    };
    const Case cases[] = {
        {"plain", CertBuilder{}, 0},
        {"v1 with extensions", with([](CertBuilder& b) {
             // A certificate without a version field counts as v1, which may not carry extensions.
             b.version.clear();
             b.Extensions({Extension("551D13", false, Seq({FromHex("0101FF")}))});
         }),
         TC_ERR_ASN_VERSION},
        {"v2 with extensions", with([](CertBuilder& b) {
             // The [0] wrapper holds INTEGER 1, which is v2; extensions need v3.
             b.version = FromHex("A003020101");
             b.Extensions({Extension("551D13", false, Seq({FromHex("0101FF")}))});
         }),
         TC_ERR_ASN_VERSION},
        {"version 4", with([](CertBuilder& b) { b.version = FromHex("A003020104"); }), TC_ERR_ASN_PARSE},
        {"version not an INTEGER", with([](CertBuilder& b) { b.version = FromHex("A003040102"); }), TC_ERR_ASN_PARSE},
        {"33-byte serial", with([](CertBuilder& b) { b.serial = Cat({FromHex("022101"), Bytes(32, 0x02)}); }),
         TC_ERR_ASN_PARSE},
        {"32 bytes after the sign pad", with([&](CertBuilder& b) { b.serial = bigSerial; }), 0},
        {"mail attribute (pilot type 3)", with([](CertBuilder& b) { b.subject = Seq({Rdn("0992268993F22C640103", "x")}); }),
         TC_ERR_ASN_PARSE},
        {"attribute type not an OID", with([](CertBuilder& b) { b.subject = Seq({Set({Seq({FromHex("0203550403"), Tlv(0x0C, Text("x"))})})}); }),
         TC_ERR_ASN_OBJECT_ID},
        {"empty attribute", with([](CertBuilder& b) { b.subject = Seq({Set({Seq({})})}); }), TC_ERR_ASN_PARSE},
        {"11-character UTCTime", with([](CertBuilder& b) { b.validity = Seq({UtcTime("0101010000Z"), GenTime("20900101000000Z")}); }),
         TC_ERR_ASN_DATE_SIZE},
        {"date of another type", with([](CertBuilder& b) { b.validity = Seq({Tlv(0x13, Text("010101000000Z")), GenTime("20900101000000Z")}); }),
         TC_ERR_ASN_TIME},
        {"unknown key algorithm", with([](CertBuilder& b) {
             // The key is a single zero byte, yet the expected error is the algorithm's, so the
             // algorithm is judged before the key.
             b.spki = Seq({Seq({Tlv(0x06, FromHex("2A864886F70D010301")), FromHex("0500")}), FromHex("03020000")});
         }),
         TC_ERR_ASN_UNKNOWN_OID},
        {"unknown curve", with([](CertBuilder& b) {
             // The OID is secp384r1's with one more byte, FF, so a match on the leading bytes
             // alone would wrongly accept it.
             b.spki = Seq({Seq({Tlv(0x06, FromHex("2A8648CE3D0201")), Tlv(0x06, FromHex("2B81040022FF"))}), FromHex("03020004")});
         }),
         TC_ERR_ECC_CURVE_OID},
        {"curve OID with foreign bytes", with([](CertBuilder& b) {
             // The P-256 OID ends in 01 07 and here those two bytes are swapped. A sum over the
             // bytes stays the same, so the case needs the OID itself to be compared.
             b.spki = Seq({Seq({Tlv(0x06, FromHex("2A8648CE3D0201")), Tlv(0x06, FromHex("2A8648CE3D030701"))}), FromHex("03020004")});
         }),
         TC_ERR_ECC_CURVE_OID},
        {"EC key with unused bits", with([](CertBuilder& b) {
             // Offsets count back from the end of an uncompressed P-256 key. The point takes 65
             // bytes, so size - 66 is the unused-bits byte, size - 67 the length and size - 68 the
             // BIT STRING tag, which the next case overwrites.
             b.spki[b.spki.size() - 66] = 0x01;
             // The low bit of 0x10 is clear, as one unused bit requires, so it is the nonzero
             // count itself that is refused.
             b.spki.back() = 0x10;
         }),
         TC_ERR_ASN_EXPECT_ZERO},
        {"EC key not a BIT STRING", with([](CertBuilder& b) { b.spki[b.spki.size() - 68] = 0x04; }), TC_ERR_ASN_BIT_STRING},
        {"RSA key without its SEQUENCE", with([](CertBuilder& b) {
             // The BIT STRING is well formed, but its content 02 01 FF is an INTEGER where the
             // key's SEQUENCE has to start.
             b.spki = Seq({Seq({Tlv(0x06, FromHex("2A864886F70D010101")), FromHex("0500")}), FromHex("0304000201FF")});
         }),
         TC_ERR_ASN_PARSE},
        {"outer algorithm differs", with([](CertBuilder& b) { b.outerAlg = FromHex("300A06082A8648CE3D040303"); }),
         TC_ERR_ASN_SIG_OID},
        // issuerUniqueID [1] and subjectUniqueID [2] are stepped over in v2
        // and v3 certificates.
        {"unique identifiers in v3", with([](CertBuilder& b) {
             // 81 02 00 AA reads as tag [1], length 2, no unused bits and the byte AA; [2] follows
             // with two bytes of its own. The extensions after them show that parsing resumes at
             // the right place.
             b.uniqueIds = FromHex("810200AA820300BBC0");
             b.Extensions({Extension("551D13", false, Seq({FromHex("0101FF")}))});
         }),
         0},
        {"subject unique identifier in v2", with([](CertBuilder& b) {
             b.version = FromHex("A003020101");
             b.uniqueIds = FromHex("820200BB");
         }),
         0},
        {"unique identifier in v1", with([](CertBuilder& b) {
             // The [1] field is the one accepted in v3 above; dropping the version is what turns
             // it into an error.
             b.version.clear();
             b.uniqueIds = FromHex("810200AA");
         }),
         TC_ERR_ASN_VERSION},
        {"unique identifiers out of order", with([](CertBuilder& b) { b.uniqueIds = FromHex("820200BB810200AA"); }),
         TC_ERR_ASN_PARSE},
        {"empty unique identifier", with([](CertBuilder& b) { b.uniqueIds = FromHex("8100"); }), TC_ERR_ASN_PARSE},
        {"unique identifier with 8 unused bits", with([](CertBuilder& b) { b.uniqueIds = FromHex("810208AA"); }),
         TC_ERR_ASN_PARSE},
        {"unique identifier past the TBS", with([](CertBuilder& b) { b.uniqueIds = FromHex("810500AA"); }),
         TC_ERR_ASN_PARSE},
        {"bytes after the signature", with([](CertBuilder& b) { b.trailer = FromHex("0500"); }), TC_ERR_ASN_PARSE},
        {"signature not a BIT STRING", with([](CertBuilder& b) { b.signature[0] = 0x04; }), TC_ERR_ASN_BIT_STRING},
        {"signature with unused bits", with([](CertBuilder& b) { b.signature[2] = 0x01; }), TC_ERR_ASN_EXPECT_ZERO},
        {"empty TBS", with([](CertBuilder& b) {
             // Clearing these leaves the TBS SEQUENCE without content. The outer algorithm is
             // written out in full, so what follows the TBS is still well formed.
             b.version.clear(); b.serial.clear(); b.sigAlg.clear(); b.issuer.clear(); b.validity.clear();
             b.subject.clear(); b.spki.clear(); b.outerAlg = FromHex("300A06082A8648CE3D040302");
         }),
         TC_ERR_ASN_PARSE},
    };
    // Has to exist before the first parse, so that allocations and releases are both counted.
    tirntest::CountingAllocator alloc;
    for (const Case& c : cases) {
        {
            // The inner scope destroys p before Live() is read; otherwise memory the certificate
            // still holds would be counted.
            Parsed p(c.b.Build());
            EXPECT_EQ(p.ret, c.ret) << c.what;
        }
        EXPECT_EQ(alloc.Live(), 0) << c.what;
    }
    // A certificate cut short anywhere fails cleanly.
    const Bytes whole = CertBuilder{}.Build();
    // Tries each proper prefix, from no bytes to all but the last. The error depends on where the
    // cut falls, so just the sign is checked.
    for (size_t n = 0; n < whole.size(); n++) {
        Parsed p(Bytes(whole.begin(), whole.begin() + static_cast<long>(n)));
        EXPECT_LT(p.ret, 0) << n;
    }
    EXPECT_EQ(alloc.Live(), 0);
}

TEST(X509Parse, NamesAndSerial)
{
    CertBuilder b;
    b.serial = Cat({FromHex("022100"), Bytes(1, 0x80), Bytes(31, 0x01)});
    // The second attribute's OID is the common name's with one more byte. It does not fail the
    // parse, but the one-line subject expected below leaves it out.
    b.subject = Seq({Cn("first"), Rdn("55040301", "not a common name"), Cn("second"),
                     Rdn("0992268993F22C640119", "example"), Rdn("2A864886F70D010901", "me@example.com", 0x16)});
    std::string longValue(200, 'x');
    // "/OU=" and 200 characters make 204. The next unit needs 64 more, and 268 is over the limit
    // of 255; "/C=XX" needs 5, and 209 fits.
    b.issuer = Seq({Rdn("55040B", longValue), Rdn("55040B", std::string(60, 'y')), Rdn("550406", "XX", 0x13)});
    Parsed p(b.Build());
    ASSERT_EQ(p.ret, 0);
    // The encoding has 33 content bytes, but the size is 32 because the sign pad is dropped.
    EXPECT_EQ(p.cert.serialSz, 32);
    EXPECT_EQ(p.cert.serial[0], 0x80);
    // The later CN counts; 2.5.4.3.1 is not a CN.
    EXPECT_EQ(std::string(p.cert.commonName, static_cast<size_t>(p.cert.commonNameLen)), "second");
    EXPECT_EQ(p.cert.commonNameTag, 0x0C);
    EXPECT_STREQ(p.cert.subject, "/CN=first/CN=second/DC=example/emailAddress=me@example.com");
    // The 60-character unit no longer fits; the country after it still does.
    EXPECT_EQ(std::string(p.cert.issuer), "/OU=" + longValue + "/C=XX");
    ASSERT_NE(p.cert.emailNames, nullptr);
    // An address from the subject's emailAddress attribute has its own type, distinct from the
    // kNameRfc822 seen in RichCertificateFields.
    EXPECT_EQ(p.cert.emailNames->type, tirn::kNameEmailAttribute);
    EXPECT_STREQ(p.cert.emailNames->name, "me@example.com");

    // Without a CN the tag stays UTF8String and there is no name.
    CertBuilder none;
    none.subject = Seq({Rdn("55040A", "org")});
    Parsed q(none.Build());
    ASSERT_EQ(q.ret, 0);
    EXPECT_EQ(q.cert.commonName, nullptr);
    EXPECT_EQ(q.cert.commonNameTag, 12);
}

TEST(X509Parse, HashDerName)
{
    const Bytes name = Seq({Cn("hash me")});
    uint8_t expected[20];
    // The reference hash is taken over the whole encoded name, SEQUENCE header included.
    ASSERT_EQ(tirn::HashNameId(name.data(), static_cast<uint32_t>(name.size()), expected), 0);
    // A leading OID is stepped over.
    const Bytes withOid = Cat({Tlv(0x06, FromHex("550403")), name, FromHex("0500")});
    uint8_t out[20];
    uint32_t idx = 0;
    ASSERT_EQ(tc_HashDerName(withOid.data(), &idx, out, static_cast<uint32_t>(withOid.size())), 0);
    // The index stops just past the name; the two bytes left over are the 05 00 appended after it.
    EXPECT_EQ(idx, withOid.size() - 2);
    EXPECT_EQ(memcmp(out, expected, 20), 0);
    // The successful call moved idx, so it goes back to the start. With the last byte withheld,
    // the SEQUENCE's length then reaches past the end of the input.
    idx = 0;
    EXPECT_EQ(tc_HashDerName(name.data(), &idx, out, static_cast<uint32_t>(name.size() - 1)), TC_ERR_ASN_PARSE);
    EXPECT_EQ(tc_HashDerName(nullptr, &idx, out, 10), TC_ERR_ASN_PARSE);
}

namespace {

// Formats t in UTC and merely appends zone, so for an offset such as +0100 the caller has to shift
// t itself. UTCTime drops the century digits: 20491231235959 becomes 491231235959.
std::string Stamp(time_t t, bool generalized, const char* zone = "Z")
{
    struct tm tm;
    gmtime_r(&t, &tm);
    char buf[32];
    strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
    return std::string(generalized ? buf : buf + 2) + zone;
}

// CheckCertDate is given no length, so the text goes into a zeroed buffer, where the bytes after a
// short date are defined. The text has to fit in 32 characters.
int Check(const std::string& date, uint8_t format, int which)
{
    uint8_t buf[32] = {};
    memcpy(buf, date.data(), date.size());
    return tirn::CheckCertDate(buf, format, which);
}

} // namespace

TEST(X509Dates, CheckAgainstTheClock)
{
    // Read once for the whole table, while CheckCertDate consults the clock itself a moment later.
    // Margins of two minutes or an hour keep that delay from changing a result.
    const time_t now = time(nullptr);
    const time_t hour = 3600;
    // With +0100, now + 3600 - 120 is now - 120 in UTC, so notBefore has passed; with + 120 it has
    // not. The malformed rows hold dates that would count as valid if read leniently, so their 0
    // comes from the format.
    struct Case {
        std::string date;
        uint8_t format;
        int which;
        int valid;
    } cases[] = {
        {Stamp(now - hour, false), 0x17, tirn::kNotBefore, 1},
        {Stamp(now + hour, false), 0x17, tirn::kNotBefore, 0},
        {Stamp(now + hour, false), 0x17, tirn::kNotAfter, 1},
        {Stamp(now - hour, false), 0x17, tirn::kNotAfter, 0},
        {Stamp(now - hour, true), 0x18, tirn::kNotBefore, 1},
        {Stamp(now - hour, true), 0x18, tirn::kNotAfter, 0},
        // Local time one hour ahead of UTC: the wall-clock "now" there.
        {Stamp(now + hour - 120, false, "+0100"), 0x17, tirn::kNotBefore, 1},
        {Stamp(now + hour + 120, false, "+0100"), 0x17, tirn::kNotBefore, 0},
        {Stamp(now - hour + 120, false, "-0100"), 0x17, tirn::kNotAfter, 1},
        {Stamp(now - hour - 120, false, "-0100"), 0x17, tirn::kNotAfter, 0},
        {Stamp(now - hour, false, "X"), 0x17, tirn::kNotBefore, 0},
        {Stamp(now - hour, false, "+01"), 0x17, tirn::kNotBefore, 0},
        {"4912312359Z", 0x17, tirn::kNotAfter, 0}, // no seconds
    };
    for (const Case& c : cases)
        EXPECT_EQ(Check(c.date, c.format, c.which), c.valid) << c.date << " " << c.which;
}

// Two-digit years turn at 50: 49 means 2049, stored as 149, and 50 means 1950, stored as 50. The
// year 2050 therefore needs the four-digit form.
TEST(X509Dates, CenturiesAndFields)
{
    struct Case {
        const char* date;
        uint8_t format;
        int ok;
        int year; // since 1900
    } cases[] = {
        {"491231235959Z", 0x17, 1, 149}, {"500101000000Z", 0x17, 1, 50},  {"000101000000Z", 0x17, 1, 100},
        {"991231235959Z", 0x17, 1, 99},  {"20500101000000Z", 0x18, 1, 150}, {"19500101000000Z", 0x18, 1, 50},
        {"4912312359a9Z", 0x17, 0, 0},   {"2050010100000Z", 0x18, 0, 0},
    };
    for (const Case& c : cases) {
        uint8_t buf[32] = {};
        memcpy(buf, c.date, strlen(c.date));
        struct tm tm;
        int pos = 0;
        ASSERT_EQ(tirn::ParseDateDigits(buf, c.format, &tm, &pos), c.ok) << c.date;
        // The two functions report in opposite ways: ParseDateDigits returns 1 for success,
        // ReadDateAsTime returns 0.
        EXPECT_EQ(tirn::ReadDateAsTime(buf, c.format, &tm), c.ok ? 0 : TC_ERR_ASN_TIME) << c.date;
        if (c.ok) {
            EXPECT_EQ(tm.tm_year, c.year) << c.date;
            // The position is left on the zone, after 12 digits with a two-digit year or 14 with a
            // four-digit one.
            EXPECT_EQ(pos, c.format == 0x17 ? 12 : 14);
        }
    }
    uint8_t a[32] = "491231235959Z";
    uint8_t b[32] = "500101000000Z";
    struct tm ta, tb;
    tirn::ReadDateAsTime(a, 0x17, &ta);
    tirn::ReadDateAsTime(b, 0x17, &tb);
    // Full years are compared, so 2049 is later than 1950 although "49" sorts before "50". Equal
    // times do not count as later.
    EXPECT_EQ(tirn::IsDateLater(&ta, &tb), 1);
    EXPECT_EQ(tirn::IsDateLater(&tb, &ta), 0);
    EXPECT_EQ(tirn::IsDateLater(&ta, &ta), 0);
}

TEST(X509Dates, ReadDateHeader)
{
    // A lone 13 is refused for its type, while a lone 17 gets as far as the missing length. 17 0D
    // 34 39 promises 13 bytes and brings 2.
    struct Case {
        Bytes in;
        int ret;
    } cases[] = {
        {UtcTime("491231235959Z"), 0},
        {GenTime("20491231235959Z"), 0},
        {FromHex("00"), TC_ERR_BUFFER}, // with length 0, below
        {FromHex("13"), TC_ERR_ASN_TIME},
        {FromHex("17"), TC_ERR_ASN_PARSE},
        {FromHex("1780"), TC_ERR_ASN_DATE_SIZE},
        {UtcTime("0101010000Z"), TC_ERR_ASN_DATE_SIZE},
        {Tlv(0x18, Bytes(33, '0')), TC_ERR_ASN_DATE_SIZE},
        {FromHex("170D3439"), TC_ERR_ASN_PARSE},
        {FromHex("1785"), TC_ERR_ASN_PARSE},
    };
    for (const Case& c : cases) {
        const uint8_t* date = nullptr;
        uint8_t format = 0;
        int len = 0;
        // The TC_ERR_BUFFER row is passed with length 0 although it holds a byte; the other rows
        // use their full size.
        const uint32_t n = c.ret == TC_ERR_BUFFER ? 0 : static_cast<uint32_t>(c.in.size());
        EXPECT_EQ(tirn::ReadDateHeader(c.in.data(), n, &date, &format, &len), c.ret) << ToHex(c.in);
    }
    int64_t now = 0;
    // The second argument is the size of the receiving buffer: 8 holds the int64_t, and 7 is
    // refused.
    EXPECT_EQ(tc_GetTime(&now, 8), 0);
    EXPECT_NEAR(static_cast<double>(now), static_cast<double>(time(nullptr)), 5.0);
    EXPECT_EQ(tc_GetTime(&now, 7), TC_ERR_BUFFER);
    EXPECT_EQ(tc_GetTime(nullptr, 8), TC_ERR_BAD_ARG);
}

TEST(X509Dates, ValidityInTheParse)
{
    // One expired range fails under kCertVerifyNoSignature but passes under kCertParseOnly and
    // kCertVerifyNoDates. The last row wraps the dates in a SET, which is refused even when dates
    // are not checked.
    struct Case {
        Bytes validity;
        int mode;
        int ret;
    } cases[] = {
        {Seq({UtcTime("010101000000Z"), UtcTime("020101000000Z")}), tirn::kCertVerifyNoSignature, TC_ERR_ASN_AFTER_DATE},
        {Seq({GenTime("20900101000000Z"), GenTime("20950101000000Z")}), tirn::kCertVerifyNoSignature, TC_ERR_ASN_BEFORE_DATE},
        // Both wrong: expiry is the one reported.
        {Seq({GenTime("20900101000000Z"), UtcTime("020101000000Z")}), tirn::kCertVerifyNoSignature, TC_ERR_ASN_AFTER_DATE},
        {Seq({UtcTime("010101000000Z"), UtcTime("020101000000Z")}), tirn::kCertParseOnly, 0},
        {Seq({UtcTime("010101000000Z"), UtcTime("020101000000Z")}), tirn::kCertVerifyNoDates, 0},
        {Tlv(0x31, Cat({UtcTime("010101000000Z"), UtcTime("020101000000Z")})), tirn::kCertParseOnly, TC_ERR_ASN_PARSE},
    };
    for (const Case& c : cases) {
        CertBuilder b;
        b.validity = c.validity;
        b.issuer = b.subject; // self-issued, so no issuer is needed
        // Basic constraints with cA TRUE, to match the TC_DER_CA_CERT type passed below.
        b.Extensions({Extension("551D13", false, Seq({FromHex("0101FF")}))});
        Parsed p(b.Build(), c.mode, TC_DER_CA_CERT);
        EXPECT_EQ(p.ret, c.ret) << ToHex(c.validity) << " mode " << c.mode;
    }
}
