// The suite table against OpenSSL's, the cipher parameters of every suite, the
// default lists, the cipher-list parser and the name lookups.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "hex.h"
#include "keys/record_mac.h"
#include "keys/suites.h"
#include "keys_fixture.h"
#include "peer_abilities.h"
#include "process.h"
#include "tirncrypt/error.h"
#include "tirnssl/keys.h"

namespace CO = tirn::ConnectionOptions;

namespace {

// Suites are written as two-byte code points in hex, in the exact order BuildDefaultSuites has to
// emit them. These 24 plus the three 13xx suites make up the 27 rows that the suite table test
// counts.
const char* kTls12All =
    "c02c c02b c030 c02f 009f 009e cca9 cca8 ccaa c027 c023 c028 c024"
    " c00a c009 c014 c013 006b 0067 0039 0033 cc14 cc13 cc15";
// Two-byte signature pairs in preference order: four ECDSA ones (second byte 03), then the RSA-PSS
// code points (08xx), then four RSA ones (second byte 01). The shorter lists in this file are this
// one with whole groups left out, the rest in the same order.
const char* kAllPairs = "0603 0503 0403 0203 0806 080b 0805 080a 0804 0809 0601 0501 0401 0301 0201";

} // namespace

TEST(DefaultSuites, OrderTable)
{
    // One call of BuildDefaultSuites and its exact result. The four flags and the side go to the
    // call by position, so their order here has to follow its parameters; the call's third
    // argument is true in each row.
    struct Case {
        const char* what;
        tirn::ProtocolVersion version;
        bool dh, ecdsaSigned, ecc, staticEcc;
        uint8_t side;
        std::string suites;
        std::string pairs;
    } cases[] = {
        {"TLS 1.2 client", {3, 3}, true, true, true, true, tirn::kSideClient, kTls12All, kAllPairs},
        {"TLS 1.3 client", {3, 4}, true, true, true, true, tirn::kSideClient,
         std::string("1301 1302 1303 ") + kTls12All, kAllPairs},
        {"TLS 1.1 RSA server without DH", {3, 2}, false, false, false, false, tirn::kSideServer, "c014 c013",
         "0601 0501 0401 0301 0201"},
        {"TLS 1.1 RSA server with DH", {3, 2}, true, false, false, false, tirn::kSideServer,
         "c014 c013 0039 0033", "0601 0501 0401 0301 0201"},
        {"TLS 1.2 server with a static ECC key", {3, 3}, false, true, true, true, tirn::kSideServer,
         "c02c c02b cca9 c023 c024 c00a c009 cc14", "0603 0503 0403 0203"},
        {"TLS 1.2 RSA server without DH keeps the DHE ChaCha suites", {3, 3}, false, false, false, false,
         tirn::kSideServer, "c030 c02f cca8 ccaa c027 c028 c014 c013 cc13 cc15",
         "0806 080b 0805 080a 0804 0809 0601 0501 0401 0301 0201"},
        {"SSL 3.0", {3, 0}, true, false, false, false, tirn::kSideClient, "", "0601 0501 0401 0301 0201"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The record must start zeroed: a set setByUser would make the builder leave the suites
        // alone, and a nonzero pairSz would make it keep the old pairs.
        tirn::SslSuites s{};
        tirn::BuildDefaultSuites(&s, c.version, true, c.dh, c.ecdsaSigned, c.ecc, c.staticEcc, c.side);
        // The round trip through FromHex and ToHex drops the blanks of the table, so both sides
        // have one form. The text covers exactly suiteSz bytes, so a wrong length fails as well,
        // and the empty SSL 3.0 row demands a size of 0.
        EXPECT_EQ(tirntest::ToHex(s.suites, s.suiteSz), tirntest::ToHex(tirntest::FromHex(c.suites)));
        EXPECT_EQ(tirntest::ToHex(s.pairs, s.pairSz), tirntest::ToHex(tirntest::FromHex(c.pairs)));
    }
}

TEST(DefaultSuites, KeepsWhatTheApplicationSet)
{
    tirn::SslSuites s{};
    // With this flag set the builder must touch nothing. The version passed is TLS 1.3, so a
    // rebuild would show at once, as a longer suite list and as pairs where there were none.
    s.setByUser = 1;
    s.suiteSz = 2;
    s.suites[0] = 0xc0;
    s.suites[1] = 0x2f;
    tirn::BuildDefaultSuites(&s, {3, 4}, true, true, true, true, true, tirn::kSideClient);
    EXPECT_EQ(s.suiteSz, 2);
    EXPECT_EQ(s.pairSz, 0);
    // A null record has to be accepted quietly. There is no result to check; the call passes by
    // returning.
    tirn::BuildDefaultSuites(nullptr, {3, 4}, true, true, true, true, true, tirn::kSideClient);

    // An existing pair list stays; only the suites are rebuilt.
    tirn::SslSuites t{};
    t.pairSz = 2;
    t.pairs[0] = 0x04;
    t.pairs[1] = 0x03;
    tirn::BuildDefaultSuites(&t, {3, 4}, true, true, true, true, false, tirn::kSideClient);
    EXPECT_EQ(t.pairSz, 2);
    // The default list for TLS 1.3 starts with 1301, so a first byte of 0x13 shows that the suites
    // were built even though the pairs were kept.
    EXPECT_EQ(t.suites[0], 0x13);
}

namespace {

// What one source says of a suite, in OpenSSL's words (Kx=, Au=, Enc=,
// Mac= without the prefixes; version "TLSv1", "TLSv1.2" or "TLSv1.3"). A
// source that does not know a field leaves it empty.
struct SuiteFacts {
    // The facts are plain strings so that sources with different spellings can be compared after
    // conversion. GnuTLS's entries leave standard and name empty, and the tests skip those two
    // comparisons for them. The code point is not here; it is the key of the maps that hold these
    // records.
    std::string source, standard, name, version, kx, au, enc, mac;
    int bits = 0;
};

// Gives shell assignments to put in front of a command, as in NAME='value' openssl, so the
// settings hold for that one command and not for the test process. The quotes keep a value with
// blanks in one piece.
std::string EnvPrefix()
{
    std::string prefix;
    for (const auto& [name, value] : tirntest::PeerEnvironment())
        prefix += name + "='" + value + "' ";
    return prefix;
}

// Builds the key shared by all the suite maps. It copies the first column of openssl ciphers -V,
// with capital hex digits and no blank: 0xc0 and 0x2f give "0xC0,0x2F". A change of form here
// would make every lookup in OpenSSL's map miss.
std::string BytesKey(uint8_t b0, uint8_t b1)
{
    char buf[16];
    snprintf(buf, sizeof buf, "0x%02X,0x%02X", b0, b1);
    return buf;
}

// `openssl ciphers -stdname -V` of everything this OpenSSL has.
std::map<std::string, SuiteFacts> OpenSslSuites()
{
    std::map<std::string, SuiteFacts> out;
    // Security level 0 keeps OpenSSL from hiding suites it has but would refuse at a higher level.
    const tirntest::CommandResult r =
        tirntest::RunCommand(EnvPrefix() + "openssl ciphers -stdname -V 'ALL:@SECLEVEL=0' 2>/dev/null");
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string bytes, dash1, dash2, kx, au, enc, mac;
        SuiteFacts s;
        s.source = "openssl";
        // A line reads like "0xC0,0x2F - TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256 -
        // ECDHE-RSA-AES128-GCM-SHA256 TLSv1.2 Kx=ECDH Au=RSA Enc=AESGCM(128) Mac=AEAD". Splitting
        // on blanks gives ten words, two of which are the dashes.
        f >> bytes >> dash1 >> s.standard >> dash2 >> s.name >> s.version >> kx >> au >> enc >> mac;
        // A code point such as "0xC0,0x2F" is nine characters long. Lines without one are dropped,
        // and so are suites whose Enc= word has no key size in brackets, since the cutting below
        // relies on the bracket.
        if (bytes.size() != 9 || enc.find('(') == std::string::npos)
            continue;
        s.kx = kx.substr(3);
        s.au = au.substr(3);
        // For "Enc=AESGCM(128)" the bracket is at index 10, so 10 - 4 = 6 characters give
        // "AESGCM". The number is read from just after the bracket and atoi stops at the closing
        // one, giving 128.
        s.enc = enc.substr(4, enc.find('(') - 4);
        s.bits = std::atoi(enc.c_str() + enc.find('(') + 1);
        s.mac = mac.substr(4);
        out[bytes] = s;
    }
    return out;
}

// The facts that the words of a suite's name give: the key exchange and
// authentication words, then the cipher's (as in "AES_128_GCM_SHA256",
// "AES_256_CBC_SHA1" or "CHACHA20_POLY1305").
SuiteFacts FactsOfWords(const std::string& source, const std::string& kxAu, const std::string& cipher)
{
    // An empty kxAu stands for a TLS 1.3 suite, whose name has no key exchange or authentication
    // words. As an example, "ECDHE_RSA" with "AES_256_CBC_SHA384" gives ECDH, RSA, AES, 256 bits,
    // SHA384 and TLSv1.2.
    SuiteFacts s;
    s.source = source;
    // The test has to be on the start of the word: "ECDHE_RSA" also contains "DHE_", and a search
    // anywhere in it would take it for DH.
    s.kx = kxAu.empty() ? "any" : kxAu.starts_with("DHE_") ? "DH" : "ECDH";
    s.au = kxAu.empty() ? "any" : kxAu.ends_with("_RSA") ? "RSA" : "ECDSA";
    if (cipher.starts_with("CHACHA20_POLY1305")) {
        s.enc = "CHACHA20/POLY1305";
        s.bits = 256;
        s.mac = "AEAD";
    } else {
        // atoi stops at the next underscore, so "AES_128_GCM_SHA256" gives 128.
        s.bits = std::atoi(cipher.c_str() + 4); // after "AES_"
        const bool gcm = cipher.find("_GCM") != std::string::npos;
        s.enc = gcm ? "AESGCM" : "AES";
        const std::string last = cipher.substr(cipher.rfind('_') + 1);
        // In a GCM name the last word is the PRF hash and not a MAC, so it is ignored in favour of
        // AEAD. For CBC it is the MAC; the registered names write "SHA" where GnuTLS writes
        // "SHA1", and both become OpenSSL's "SHA1".
        s.mac = gcm ? "AEAD" : last == "SHA" || last == "SHA1" ? "SHA1" : last;
    }
    // This reads s.mac, so it must come after the cipher words are taken apart. Of the suites with
    // a named key exchange, the SHA-1 ones date from before TLS 1.2 and count as "TLSv1"; the
    // SHA-2 and AEAD ones need TLS 1.2.
    s.version = kxAu.empty() ? "TLSv1.3" : s.mac == "SHA1" ? "TLSv1" : "TLSv1.2";
    return s;
}

// GnuTLS's list of what its priority string allows, under the peers'
// configuration: "TLS_DHE_RSA_AES_128_CBC_SHA1  0x00, 0x33  TLS1.0".
std::map<std::string, SuiteFacts> GnutlsSuites()
{
    std::map<std::string, SuiteFacts> out;
    const tirntest::CommandResult r = tirntest::RunCommand(
        EnvPrefix() + "gnutls-cli --list --priority "
                      "NONE:+VERS-TLS-ALL:+KX-ALL:+CIPHER-ALL:+MAC-ALL:+SHA256:+SHA384:+SIGN-ALL:+GROUP-ALL:+COMP-NULL"
                      " 2>/dev/null");
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string name, b0, b1, version;
        f >> name >> b0 >> b1 >> version;
        // The first byte still carries its comma, "0x00,", hence five characters against four for
        // the second, "0x33". Headings and other lines of the listing fail one of these tests.
        if (!name.starts_with("TLS_") || b0.size() != 5 || b1.size() != 4)
            continue;
        std::string kxAu;
        std::string cipher = name.substr(4);
        // Splits "ECDHE_RSA_AES_128_CBC_SHA1" into "ECDHE_RSA" and "AES_128_CBC_SHA1". A TLS 1.3
        // name matches no prefix and leaves kxAu empty, which FactsOfWords reads as TLS 1.3.
        // Another key exchange stays in front of the cipher, and the filter below then drops the
        // suite because it does not start with a known cipher.
        for (const char* kx : {"ECDHE_ECDSA_", "ECDHE_RSA_", "DHE_RSA_"}) {
            if (cipher.starts_with(kx)) {
                kxAu = std::string(kx, strlen(kx) - 1);
                cipher = cipher.substr(strlen(kx));
            }
        }
        // the kinds of suite the library has (no CCM, no RSA key transport)
        if ((!cipher.starts_with("AES_") && !cipher.starts_with("CHACHA20_POLY1305")) ||
            cipher.find("_CCM") != std::string::npos)
            continue;
        SuiteFacts s = FactsOfWords("gnutls", kxAu, cipher);
        // FactsOfWords only infers the version from the name, so GnuTLS's own version column is
        // held against it here. A mismatch is stored as text that equals no OpenSSL version, which
        // makes the comparison fail and shows what GnuTLS said.
        if (version != (s.version == "TLSv1" ? "TLS1.0" : s.version == "TLSv1.2" ? "TLS1.2" : "TLS1.3"))
            s.version = "(gnutls: " + version + ")"; // then it disagrees below
        // The bytes are parsed and printed again instead of joined as text, so the key has exactly
        // the form of BytesKey. The cut to four characters takes the comma off the first byte.
        out[BytesKey(static_cast<uint8_t>(std::stoi(b0.substr(0, 4), nullptr, 16)),
                     static_cast<uint8_t>(std::stoi(b1, nullptr, 16)))] = s;
    }
    return out;
}

// The registered code points and names of the suites (and OpenSSL's short
// names for them), for the suites neither stack of this machine lists.
struct Registered {
    uint8_t b0, b1;
    const char* standard;
    const char* name;
};
// Has an entry for each of the 24 table rows that are not "-OLD" ones, so the lookup in
// AgreesWithOpenSsl always has a last resort. A new row in the suite table that neither openssl
// nor gnutls-cli lists needs an entry here too. For TLS 1.3 both names are the same, as OpenSSL
// has no separate short form.
const Registered kRegistered[] = {
    {0x13, 0x01, "TLS_AES_128_GCM_SHA256", "TLS_AES_128_GCM_SHA256"},
    {0x13, 0x02, "TLS_AES_256_GCM_SHA384", "TLS_AES_256_GCM_SHA384"},
    {0x13, 0x03, "TLS_CHACHA20_POLY1305_SHA256", "TLS_CHACHA20_POLY1305_SHA256"},
    {0xC0, 0x2B, "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256"},
    {0xC0, 0x2C, "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384"},
    {0xC0, 0x2F, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA-AES128-GCM-SHA256"},
    {0xC0, 0x30, "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "ECDHE-RSA-AES256-GCM-SHA384"},
    {0x00, 0x9E, "TLS_DHE_RSA_WITH_AES_128_GCM_SHA256", "DHE-RSA-AES128-GCM-SHA256"},
    {0x00, 0x9F, "TLS_DHE_RSA_WITH_AES_256_GCM_SHA384", "DHE-RSA-AES256-GCM-SHA384"},
    {0xCC, 0xA9, "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA-CHACHA20-POLY1305"},
    {0xCC, 0xA8, "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-RSA-CHACHA20-POLY1305"},
    {0xCC, 0xAA, "TLS_DHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "DHE-RSA-CHACHA20-POLY1305"},
    {0xC0, 0x27, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", "ECDHE-RSA-AES128-SHA256"},
    {0xC0, 0x23, "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", "ECDHE-ECDSA-AES128-SHA256"},
    {0xC0, 0x28, "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA384", "ECDHE-RSA-AES256-SHA384"},
    {0xC0, 0x24, "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA384", "ECDHE-ECDSA-AES256-SHA384"},
    {0xC0, 0x0A, "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", "ECDHE-ECDSA-AES256-SHA"},
    {0xC0, 0x09, "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", "ECDHE-ECDSA-AES128-SHA"},
    {0xC0, 0x14, "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", "ECDHE-RSA-AES256-SHA"},
    {0xC0, 0x13, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", "ECDHE-RSA-AES128-SHA"},
    {0x00, 0x6B, "TLS_DHE_RSA_WITH_AES_256_CBC_SHA256", "DHE-RSA-AES256-SHA256"},
    {0x00, 0x67, "TLS_DHE_RSA_WITH_AES_128_CBC_SHA256", "DHE-RSA-AES128-SHA256"},
    {0x00, 0x39, "TLS_DHE_RSA_WITH_AES_256_CBC_SHA", "DHE-RSA-AES256-SHA"},
    {0x00, 0x33, "TLS_DHE_RSA_WITH_AES_128_CBC_SHA", "DHE-RSA-AES128-SHA"},
};

std::map<std::string, SuiteFacts> RegisteredSuites()
{
    std::map<std::string, SuiteFacts> out;
    for (const Registered& r : kRegistered) {
        const std::string standard = r.standard;
        const size_t with = standard.find("_WITH_");
        // In "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA" the "_WITH_" is at index 13, so 13 - 4 = 9
        // characters give "ECDHE_RSA" and the cipher words start at 13 + 6 = 19. A name without
        // "_WITH_" is a TLS 1.3 one, and everything after "TLS_" is its cipher.
        SuiteFacts s = with == std::string::npos ? FactsOfWords("the registry", "", standard.substr(4))
                                                 : FactsOfWords("the registry", standard.substr(4, with - 4),
                                                                standard.substr(with + 6));
        s.standard = standard;
        s.name = r.name;
        out[BytesKey(r.b0, r.b1)] = s;
    }
    return out;
}

} // namespace

// The rows against OpenSSL's suite list: bytes, both names, key size, key
// exchange, authentication, cipher and MAC, and the requirement kinds they
// imply. A suite this machine's OpenSSL lacks (a build without DHE) is held
// against GnuTLS's list, else against the registered code points kept
// here. The three older ChaCha20-Poly1305 rows are not OpenSSL's; they must
// equal their RFC 7905 counterparts but for names.
TEST(SuiteTable, AgreesWithOpenSsl)
{
    if (!tirntest::HaveProgram("openssl"))
        TIRN_MISSING() << "no openssl";
    const auto ossl = OpenSslSuites();
    ASSERT_FALSE(ossl.empty());
    // GnuTLS is optional: without it the empty map matches no key and the search goes on to the
    // registered names.
    const auto gnutls = tirntest::HaveProgram("gnutls-cli") ? GnutlsSuites() : std::map<std::string, SuiteFacts>{};
    const auto registered = RegisteredSuites();
    ASSERT_EQ(tirn::GetCipherNameTableSize(), 27);
    const tirn::SuiteNameEntry* t = tirn::GetCipherNameTable();
    for (int i = 0; i < tirn::GetCipherNameTableSize(); i++) {
        const tirn::SuiteNameEntry& row = t[i];
        SCOPED_TRACE(row.standardName);
        if (std::string(row.shortName).ends_with("-OLD")) {
            // Adding 0x95 leads from each older ChaCha code point to its RFC 7905 one: 0x13 to
            // 0xa8, 0x14 to 0xa9 and 0x15 to 0xaa.
            const tirn::SuiteNameEntry* modern = tirn::FindSuite(0xcc, static_cast<uint8_t>(row.byte1 + 0x95));
            ASSERT_NE(modern, nullptr);
            // Compares the raw bytes from flags to the end of the entry. This relies on the member
            // order of SuiteNameEntry: what may differ, the names and the code point, has to stand
            // before flags, and a parameter added before it would not be compared.
            EXPECT_EQ(std::memcmp(&row.flags, &modern->flags, sizeof row - offsetof(tirn::SuiteNameEntry, flags)), 0);
            continue;
        }
        const std::string key = BytesKey(row.byte0, row.byte1);
        const SuiteFacts* found = nullptr;
        // The order is the order of trust: OpenSSL's word is taken if it knows the suite, then
        // GnuTLS's, then the registered one. The pointer stays good because the three maps live
        // until the end of the test.
        for (const auto* source : {&ossl, &gnutls, &registered}) {
            if (const auto it = source->find(key); it != source->end()) {
                found = &it->second;
                break;
            }
        }
        ASSERT_NE(found, nullptr) << "not even registered";
        const SuiteFacts& o = *found;
        // Leaves a note in the log, so a run shows which rows were checked against a second
        // source.
        if (o.source != "openssl")
            printf("%s: moved to '%s': openssl lacks the suite %s (openssl ciphers does not list it)\n",
                   row.standardName, o.source.c_str(), row.standardName);
        SCOPED_TRACE(o.source);
        if (!o.standard.empty()) {
            EXPECT_EQ(o.standard, row.standardName);
        }
        const bool tls13 = row.byte0 == 0x13;
        // The table has its own short names for TLS 1.3 suites, such as TLS13-AES128-GCM-SHA256,
        // which OpenSSL does not use, so only the standard name is compared there.
        if (!tls13 && !o.name.empty()) {
            EXPECT_EQ(o.name, row.shortName);
        }
        EXPECT_EQ(o.bits, row.keySize * 8);
        const uint8_t bulk = o.enc == "AESGCM" ? tirn::kCipherAesGcm
                             : o.enc == "AES"  ? tirn::kCipherAesCbc
                                               : tirn::kCipherChaChaPoly;
        EXPECT_EQ(row.bulkCipher, bulk);
        // A TLS 1.3 suite fixes neither key exchange nor authentication. The row's kea and sigAlgo
        // are therefore not looked at for it; only the source must say "any".
        EXPECT_EQ(o.kx, tls13 ? "any" : row.kea == tirn::kKeaDhe ? "DH" : "ECDH");
        EXPECT_EQ(o.au, tls13 ? "any" : row.sigAlgo == tirn::SignatureAlgorithm::kRsa ? "RSA" : "ECDSA");
        const char* mac = row.cipherType == tirn::kCipherTypeAead              ? "AEAD"
                          : row.macAlgorithm == tirn::HashAlgorithm::kSha1   ? "SHA1"
                          : row.macAlgorithm == tirn::HashAlgorithm::kSha256 ? "SHA256"
                                                                             : "SHA384";
        EXPECT_EQ(o.mac, mac);
        // The PRF hash is the standard name's last word.
        const std::string std = row.standardName;
        // Gives the digest size in bytes. A name ending in plain "SHA", as in
        // TLS_DHE_RSA_WITH_AES_128_CBC_SHA, falls through to SHA-1's 20.
        const int hashSize = std.ends_with("SHA384") ? 48 : std.ends_with("SHA256") ? 32 : 20;
        EXPECT_EQ(row.hashSize, hashSize);
        EXPECT_EQ(tirn::SuiteRequires(row.byte0, row.byte1, tirn::kNeedsRsa), !tls13 && o.au == "RSA");
        EXPECT_EQ(tirn::SuiteRequires(row.byte0, row.byte1, tirn::kNeedsEcc), !tls13 && o.au == "ECDSA");
        EXPECT_EQ(tirn::SuiteRequires(row.byte0, row.byte1, tirn::kNeedsDh), o.kx == "DH");
        // False for TLS 1.3 suites as well, since their version reads "TLSv1.3": the kind means
        // exactly TLS 1.2 and not "at least".
        EXPECT_EQ(tirn::SuiteRequires(row.byte0, row.byte1, tirn::kNeedsTls12), o.version == "TLSv1.2");
        // These kinds must be answered with 0 for each row that gets this far.
        for (int kind : {3, 4, 5, 6})
            EXPECT_EQ(tirn::SuiteRequires(row.byte0, row.byte1, kind), 0);
    }
}

// The facts read from GnuTLS's names and the registered names agree with
// OpenSSL's wherever both know a suite, so a suite checked against them is
// checked as fully as against OpenSSL.
TEST(SuiteTable, SecondSourcesAgreeWithOpenSsl)
{
    if (!tirntest::HaveProgram("openssl"))
        TIRN_MISSING() << "no openssl";
    const auto ossl = OpenSslSuites();
    ASSERT_FALSE(ossl.empty());
    const std::map<std::string, SuiteFacts> gnutls =
        tirntest::HaveProgram("gnutls-cli") ? GnutlsSuites() : std::map<std::string, SuiteFacts>{};
    const std::map<std::string, SuiteFacts> registered = RegisteredSuites();
    int compared = 0;
    for (const std::map<std::string, SuiteFacts>* source : {&gnutls, &registered}) {
        for (const auto& [key, s] : *source) {
            // Only suites known to both sides can be compared. The others are left out of the
            // count as well, so the minimum at the end measures real comparisons.
            const auto it = ossl.find(key);
            if (it == ossl.end())
                continue;
            SCOPED_TRACE(s.source + " " + key);
            const SuiteFacts& o = it->second;
            EXPECT_EQ(s.kx, o.kx);
            EXPECT_EQ(s.au, o.au);
            EXPECT_EQ(s.enc, o.enc);
            EXPECT_EQ(s.bits, o.bits);
            EXPECT_EQ(s.mac, o.mac);
            EXPECT_EQ(s.version, o.version);
            // Only the registered entries carry names; for GnuTLS's the field is empty and the two
            // checks would fail for no reason.
            if (!s.standard.empty()) {
                EXPECT_EQ(s.standard, o.standard);
                EXPECT_EQ(s.name, o.name);
            }
            ++compared;
        }
    }
    // Guards against a pass with nothing compared, for instance if the key formats drifted apart.
    // The registered list alone offers 17 such suites, 14 with ECDHE and three of TLS 1.3.
    EXPECT_GE(compared, 15); // this OpenSSL has at least the ECDHE and TLS 1.3 suites
}

class CipherSpecOf : public tirntest::KeysConnection {};

// Every row's cipher parameters: the sizes each record protection reads.
TEST_F(CipherSpecOf, EveryRow)
{
    const tirn::SuiteNameEntry* t = tirn::GetCipherNameTable();
    for (int i = 0; i < tirn::GetCipherNameTableSize(); i++) {
        const tirn::SuiteNameEntry& row = t[i];
        SCOPED_TRACE(row.standardName);
        // The connection is shared by all rows, so the spec is cleared each time; otherwise a
        // field that a suite fails to set could pass with the value of the row before.
        tirn::ResetCipherSpec(&conn->cipherSpec);
        // A marker that differs from the 16 expected of AEAD suites. It shows whether the tag size
        // was written at all, which a zero could not tell apart from a suite that sets 0.
        conn->cipherSpec.tagSize = 77;
        UseSuite(row.byte0, row.byte1, row.byte0 == 0x13 ? tirn::Tls13Version() : tirn::Tls12Version());
        const tirn::CipherSpec& cs = conn->cipherSpec;
        const bool cbc = row.bulkCipher == tirn::kCipherAesCbc;
        const bool gcm12 = row.bulkCipher == tirn::kCipherAesGcm && row.byte0 != 0x13;
        EXPECT_EQ(cs.keySize, row.keySize);
        // CBC takes an IV of one AES block. In TLS 1.2 GCM only 4 bytes of the 12-byte nonce come
        // from the key block, the other 8 travelling with each record. TLS 1.3 and
        // ChaCha20-Poly1305 derive all 12.
        EXPECT_EQ(cs.ivSize, cbc ? 16 : gcm12 ? 4 : 12);
        EXPECT_EQ(cs.blockSize, 16);
        EXPECT_EQ(cs.tagSize, cbc ? 77 : 16); // CBC suites leave the tag alone
        EXPECT_EQ(cs.cipherType, cbc ? tirn::kCipherTypeBlock : tirn::kCipherTypeAead);
        EXPECT_EQ(cs.bulkCipher, row.bulkCipher);
        EXPECT_EQ(cs.macAlgorithm, row.macAlgorithm);
        EXPECT_EQ(cs.hashSize, row.hashSize);
        EXPECT_EQ(cs.kea, row.kea);
        EXPECT_EQ(cs.sigAlgo, row.sigAlgo);
        EXPECT_EQ(cs.padSize, 40);
        EXPECT_EQ(cs.staticEcdh, 0);
    }
}

TEST_F(CipherSpecOf, VersionBitsLegacyChaChaAndEtm)
{
    // Each row gives the state before and after a suite is set. versionBits is the exact set of
    // version options expected, so a bit too many fails like a missing one.
    struct Case {
        const char* what;
        uint8_t b0, b1;
        tirn::ProtocolVersion v;
        uint32_t versionBits;
        bool legacyBefore, legacyAfter, etmAfter;
    } cases[] = {
        {"TLS 1.1 CBC keeps EtM", 0xc0, 0x13, {3, 2}, CO::kTls | CO::kTls11, true, true, true},
        {"TLS 1.0 CBC", 0xc0, 0x14, {3, 1}, CO::kTls, false, false, true},
        {"TLS 1.2 GCM drops EtM", 0xc0, 0x2f, {3, 3}, CO::kTls | CO::kTls11, true, true, false},
        {"older ChaCha sets the form", 0xcc, 0x13, {3, 3}, CO::kTls | CO::kTls11, false, true, false},
        {"RFC 7905 ChaCha clears it", 0xcc, 0xa8, {3, 3}, CO::kTls | CO::kTls11, true, false, false},
        {"TLS 1.3 ChaCha clears it", 0x13, 0x03, {3, 4}, CO::kTls | CO::kTls11 | CO::kTls13, true, false, false},
        {"SSL 3.0 sets no bit and keeps its MAC", 0xc0, 0x13, {3, 0}, 0, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share one connection, so everything a row checks is put in a known state first.
        // Bits left from the TLS 1.3 row, for instance, would break the SSL 3.0 row, which expects
        // none.
        conn->options &= ~(CO::kTls | CO::kTls11 | CO::kTls13);
        conn->macHook = tirn::Ssl3RecordMac;
        // The GCM row starts with this on and expects it to stay on: a suite that is not ChaCha
        // leaves the option alone, while a ChaCha suite sets or clears it whatever it was.
        tirn::SetOption(conn, tirn::Option::LegacyChaChaPoly, c.legacyBefore ? 1 : 0);
        // Encrypt-then-MAC is on before each row. The CBC rows must keep it and the AEAD rows must
        // clear it, as there is no separate MAC to move.
        conn->options8 |= CO::kEtm;
        UseSuite(c.b0, c.b1, c.v);
        EXPECT_EQ(conn->options & (CO::kTls | CO::kTls11 | CO::kTls13), c.versionBits);
        // versionBits is 0 only in the SSL 3.0 row, so it also picks the expected hook: the SSL
        // 3.0 MAC set above stays there and is replaced by the TLS one from TLS 1.0 on.
        EXPECT_EQ(conn->macHook, c.versionBits ? tirn::TlsRecordMac : tirn::Ssl3RecordMac);
        EXPECT_EQ((conn->options16 & CO::kLegacyChaChaPoly) != 0, c.legacyAfter);
        EXPECT_EQ((conn->options8 & CO::kEtm) != 0, c.etmAfter);
    }
}

TEST_F(CipherSpecOf, UnknownSuiteLeavesTheSpec)
{
    // Puts real values in the spec first, so a partial overwrite or a reset by the failing call
    // would show in the byte comparison.
    UseSuite(0xc0, 0x2f);
    const tirn::CipherSpec before = conn->cipherSpec;
    conn->suite[0] = 0x00;
    conn->suite[1] = 0x2f; // a real suite, but not one of ours
    EXPECT_EQ(tirn::SetCipherSpec(conn), TIRNSSL_ERR_BAD_SUITE);
    EXPECT_EQ(std::memcmp(&before, &conn->cipherSpec, sizeof before), 0);
}

namespace {

// One cipher-list string and what ParseCipherList makes of it. result alone does not tell whether
// the record changed: "DEFAULT" succeeds and still leaves it alone, which is why a null suites is
// a case of its own. pairs is read only when suites is given.
struct ListCase {
    const char* what;
    const char* list;
    int result;
    const char* suites; // hex; null: the record stays as it was
    const char* pairs;
};

const char* kRsaPairs = "0806 080b 0805 080a 0804 0809 0601 0501 0401 0301 0201";

// A record with something in it, to see what a call leaves.
tirn::SslSuites Filled()
{
    tirn::SslSuites s{};
    // Any non-empty record would do. This one is the TLS 1.2 RSA server list without DH, ten
    // suites from c030 to cc15 and the RSA pairs.
    tirn::BuildDefaultSuites(&s, {3, 3}, true, false, false, false, false, tirn::kSideServer);
    return s;
}

// Joins n copies with colons, the separator of a cipher list: "a" and 3 give "a:a:a". The same
// form is used for the expected hex, so FromHex has to pass over colons as well as blanks.
std::string Repeat(const std::string& name, int n)
{
    std::string out;
    for (int i = 0; i < n; i++)
        out += (i ? ":" : "") + name;
    return out;
}

} // namespace

TEST(CipherList, Table)
{
    // The list holds 150 suites of two bytes, 300 bytes in all, and these two strings sit on
    // either side of that limit. One repeated name is enough because duplicates are kept. The
    // strings must outlive the table, which stores only their c_str pointers.
    const std::string names150 = Repeat("ECDHE-RSA-AES128-SHA", 150);
    const std::string names151 = Repeat("ECDHE-RSA-AES128-SHA", 151);
    const std::string suites150 = Repeat("c013", 150);
    const ListCase cases[] = {
        {"short and standard names", "ECDHE-RSA-AES128-SHA:TLS_DHE_RSA_WITH_AES_256_CBC_SHA", 1, "c013 0039",
         kRsaPairs},
        {"a second ECDSA name sets the RSA flag", "ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA", 1, "c009 c00a",
         kAllPairs},
        {"one ECDSA name gives ECDSA pairs only", "ECDHE-ECDSA-AES128-GCM-SHA256", 1, "c02b",
         "0603 0503 0403 0203"},
        {"a TLS 1.3 name sets both", "TLS13-AES128-GCM-SHA256", 1, "1301", kAllPairs},
        {"the 49-character standard name is selectable", "TLS_ECDHE_ECDSA_WITH_CHACHA20_OLD_POLY1305_SHA256", 1,
         "cc14", "0603 0503 0403 0203"},
        {"and its short name", "ECDHE-ECDSA-CHACHA20-POLY1305-OLD", 1, "cc14", "0603 0503 0403 0203"},
        {"a longer piece matches nothing by being cut", "TLS_ECDHE_ECDSA_WITH_CHACHA20_OLD_POLY1305_SHA256X", 0,
         nullptr, nullptr},
        {"unknown and empty pieces are skipped", "::nope:ECDHE-RSA-AES128-SHA::x", 1, "c013", kRsaPairs},
        {"names are whole pieces", "ECDHE-RSA-AES128-SHA256X:ECDHE-RSA-AES128", 0, nullptr, nullptr},
        {"DEFAULT keeps the list", "DEFAULT", 1, nullptr, nullptr},
        {"ALL keeps the list, whatever follows", "ALL:!aNULL", 1, nullptr, nullptr},
        {"the empty list keeps it", "", 1, nullptr, nullptr},
        {"no known name fails and keeps it", "RC4-MD5:NULL-SHA", 0, nullptr, nullptr},
        {"150 names fill the list", names150.c_str(), 1, suites150.c_str(), kRsaPairs},
        {"151 names fail and keep the old list", names151.c_str(), 0, nullptr, nullptr},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.what);
        tirn::SslSuites s = Filled();
        const tirn::SslSuites before = s;
        EXPECT_EQ(tirn::ParseCipherList(&s, c.list), c.result);
        if (c.suites == nullptr) {
            // Compares the whole record, so the size fields, the pairs and setByUser must be
            // unchanged too, both after a failure and after a success that keeps the list.
            EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
            continue;
        }
        EXPECT_EQ(tirntest::ToHex(s.suites, s.suiteSz), tirntest::ToHex(tirntest::FromHex(c.suites)));
        EXPECT_EQ(tirntest::ToHex(s.pairs, s.pairSz), tirntest::ToHex(tirntest::FromHex(c.pairs)));
        // This flag is what stops a later BuildDefaultSuites from replacing the chosen list.
        EXPECT_EQ(s.setByUser, 1);
    }
    tirn::SslSuites s{};
    EXPECT_EQ(tirn::ParseCipherList(nullptr, "DEFAULT"), 0);
    EXPECT_EQ(tirn::ParseCipherList(&s, nullptr), 0);
}

// The public setters: the context's record is made on first use and
// reaches connections made after it; a connection's list is its own.
TEST(CipherList, ContextAndConnection)
{
    // The two families report a null object differently: the list setters return 0, their ordinary
    // failure value, and the order setters an error code, since 0 is their success.
    EXPECT_EQ(TirnSSL_CTX_SetCipherList(nullptr, "DEFAULT"), 0);
    EXPECT_EQ(TirnSSL_SetCipherList(nullptr, "DEFAULT"), 0);
    EXPECT_EQ(TirnSSL_CTX_PreferPeerCipherOrder(nullptr), TC_ERR_BAD_ARG);
    EXPECT_EQ(TirnSSL_PreferPeerCipherOrder(nullptr), TC_ERR_BAD_ARG);

    SslContext* ctx = TirnSSL_CTX_New(TirnSSL_Tls12ClientMethod());
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->suites, nullptr);
    EXPECT_EQ(TirnSSL_CTX_SetCipherList(ctx, "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-CHACHA20-POLY1305"), 1);
    EXPECT_EQ(TirnSSL_CTX_PreferPeerCipherOrder(ctx), 0);
    // Has to come after both context setters, as the checks below look for the list and the order
    // option that the connection took from the context.
    SslConnection* conn = TirnSSL_NewConnection(ctx);
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(tirntest::ToHex(conn->handshake.suites->suites, conn->handshake.suites->suiteSz), "c030cca8");
    EXPECT_NE(conn->options16 & CO::kPreferPeerOrder, 0);

    EXPECT_EQ(TirnSSL_SetCipherList(conn, "ECDHE-RSA-AES128-SHA"), 1);
    EXPECT_EQ(tirntest::ToHex(conn->handshake.suites->suites, conn->handshake.suites->suiteSz), "c013");
    // The connection's list was just changed, and the context must still have its own two suites.
    // A record shared between them would show c013 here.
    EXPECT_EQ(tirntest::ToHex(ctx->suites->suites, ctx->suites->suiteSz), "c030cca8");
    EXPECT_EQ(TirnSSL_SetCipherList(conn, "bogus"), 0);
    EXPECT_EQ(tirntest::ToHex(conn->handshake.suites->suites, conn->handshake.suites->suiteSz), "c013");

    // The connection goes before the context it was made from, and the library cleanup comes last.
    TirnSSL_FreeConnection(conn);
    TirnSSL_CTX_Free(ctx);
    TirnSSL_Cleanup();
}

TEST(SuiteNames, Lookups)
{
    EXPECT_STREQ(tirn::GetSuiteShortName(0xc0, 0x2f), "ECDHE-RSA-AES128-GCM-SHA256");
    EXPECT_STREQ(tirn::GetSuiteStandardName(0x13, 0x02), "TLS_AES_256_GCM_SHA384");
    // An unknown code point gives a printable word and not null, spelled differently by the two
    // functions. Null is the answer only for a null connection.
    EXPECT_STREQ(tirn::GetSuiteShortName(0x00, 0x00), "None");
    EXPECT_STREQ(tirn::GetSuiteStandardName(0x00, 0x00), "NONE");
    EXPECT_EQ(tirn::GetConnSuiteShortName(nullptr), nullptr);
    EXPECT_EQ(tirn::GetConnSuiteStandardName(nullptr), nullptr);

    // flags starts at a nonzero value so that the 0 expected below proves it was written.
    uint8_t b0 = 0, b1 = 0, flags = 9;
    // The name ends at the first colon, so a caller can pass a pointer into a longer cipher list.
    EXPECT_EQ(tirn::GetSuiteByShortName("DHE-RSA-CHACHA20-POLY1305-OLD:rest", &b0, &b1, &flags), 0);
    EXPECT_EQ(b0, 0xcc);
    EXPECT_EQ(b1, 0x15);
    EXPECT_EQ(flags, 0);
    // This lookup knows only the table's short names, so even a valid standard name is refused.
    // The next call checks that a name cut by one character does not match as a prefix.
    EXPECT_EQ(tirn::GetSuiteByShortName("TLS_AES_128_GCM_SHA256", &b0, &b1, &flags), TC_ERR_BAD_ARG);
    EXPECT_EQ(tirn::GetSuiteByShortName("ECDHE-RSA-AES128-SH", &b0, &b1, &flags), TC_ERR_BAD_ARG);
    EXPECT_EQ(tirn::GetSuiteByShortName(nullptr, &b0, &b1, &flags), TC_ERR_BAD_ARG);
}
