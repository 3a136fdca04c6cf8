// RSA, PKCS#8 and DH-parameter codecs: OpenSSL-made keys, Wycheproof keys
// and a table of malformed DER with the codes each decoder gives.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "der_fixtures.h"
#include "hex.h"
#include "vectors.h"
#include "tirncrypt/asn.h"
#include "tirncrypt/error.h"
#include "tirncrypt/key_codecs.h"

using dertest::OpensslDir;
using tirntest::Bytes;
using tirntest::FromHex;
using tirntest::ToHex;

namespace {

// Owns one RsaKey for a scope: initialised in the constructor, freed in the destructor, also when
// an ASSERT_ macro leaves the test early.
class Rsa {
public:
    // Non-fatal by necessity, as gtest's ASSERT_ macros cannot be used in a constructor.
    Rsa() { EXPECT_EQ(tc_RsaKeyInit(&key_, nullptr, TC_INVALID_DEVID), 0); }
    ~Rsa() { tc_RsaKeyFree(&key_); }
    RsaKey* get() { return &key_; }

private:
    RsaKey key_{};
};

// Writes the number as big-endian hex in whole bytes without leading zero bytes. Values from
// OpenSSL or the vector files need their sign bytes removed before they can be compared with this.
std::string Hex(const BigInt& a)
{
    Bytes out(static_cast<size_t>(mp_unsigned_bin_size(&a)));
    mp_to_unsigned_bin(&a, out.data());
    return ToHex(out);
}

// The hex numbers of `openssl rsa -text -noout` by field name.
std::map<std::string, std::string> RsaTextFields(const std::string& text)
{
    // The text has two layouts. A short value stands on its field's own line, as in
    // "publicExponent: 65537 (0x10001)", while a long one follows on indented lines of
    // colon-separated bytes. The name variable carries the current field from its heading to those
    // lines.
    std::map<std::string, std::string> fields;
    std::istringstream in(text);
    std::string line, name;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        // Only headings start in the first column, so this test separates them from the value
        // lines.
        if (line[0] != ' ') {
            name = line.substr(0, line.find(':'));
            size_t hex = line.find("(0x");
            if (hex != std::string::npos) {
                // Skips the three characters of "(0x" and stops before the bracket: "(0x10001)"
                // gives 10001. The five digits then get a leading 0 and become 010001, the whole
                // bytes that Hex writes.
                std::string v = line.substr(hex + 3, line.find(')') - hex - 3);
                if (v.size() % 2)
                    v = "0" + v;
                fields[name] = v;
            }
            continue;
        }
        // Keeps the hex digits and drops spaces and colons, so the lines of a long value join into
        // one string.
        for (char c : line)
            if (std::isxdigit(static_cast<unsigned char>(c)))
                fields[name] += static_cast<char>(std::tolower(c));
    }
    // DER puts a 00 byte before a number whose top bit is set and OpenSSL prints it; Hex does not,
    // so it is removed here. The size test keeps the last pair, which leaves a zero as 00 and not
    // as an empty string.
    for (auto& [k, v] : fields)
        while (v.size() > 2 && v.compare(0, 2, "00") == 0)
            v.erase(0, 2);
    return fields;
}

// Narrows a buffer's size to the 32-bit length the codecs take.
uint32_t Size(const Bytes& b)
{
    return static_cast<uint32_t>(b.size());
}

} // namespace

TEST(RsaKeyCodecs, OpensslKeys)
{
    if (!OpensslDir::Available())
        TIRN_MISSING() << "openssl not found";
    for (int bits : {1024, 2048, 2144}) {
        SCOPED_TRACE(bits);
        OpensslDir dir;
        // Four encodings of one key: traditional PKCS#1, PKCS#8, SubjectPublicKeyInfo and bare
        // RSAPublicKey. Being of the same key, they can be checked against each other as well as
        // against the printed numbers.
        ASSERT_TRUE(dir.Run("openssl genrsa -out k.pem " + std::to_string(bits) +
                            " && openssl rsa -in k.pem -traditional -outform DER -out pkcs1.der"
                            " && openssl pkcs8 -topk8 -nocrypt -in k.pem -outform DER -out pkcs8.der"
                            " && openssl rsa -in k.pem -pubout -outform DER -out spki.der"
                            " && openssl rsa -in k.pem -RSAPublicKey_out -outform DER -out public.der"));
        // Not const, because the lookups below use operator[]. A field missing from the text reads
        // as an empty string, so the comparison fails instead of throwing.
        auto fields = RsaTextFields(dir.Output("openssl rsa -in k.pem -text -noout"));
        const Bytes pkcs1 = dir.Read("pkcs1.der"), pkcs8 = dir.Read("pkcs8.der");
        const Bytes spki = dir.Read("spki.der"), pub = dir.Read("public.der");

        Rsa key;
        uint32_t index = 0;
        ASSERT_EQ(tc_RsaPrivateKeyDecode(pkcs1.data(), &index, key.get(), Size(pkcs1)), 0);
        EXPECT_EQ(index, pkcs1.size());
        EXPECT_EQ(key.get()->type, TC_RSA_KEY_PRIVATE);
        // Ties OpenSSL's field names to the key's members; the coefficient, the inverse of q
        // modulo p, is held in u.
        const std::pair<const char*, const BigInt*> parts[] = {
            {"modulus", &key.get()->n},   {"publicExponent", &key.get()->e}, {"privateExponent", &key.get()->d},
            {"prime1", &key.get()->p},    {"prime2", &key.get()->q},         {"exponent1", &key.get()->dP},
            {"exponent2", &key.get()->dQ}, {"coefficient", &key.get()->u}};
        for (const auto& [name, value] : parts)
            EXPECT_EQ(Hex(*value), fields[name]) << name;

        // PKCS#8: located, unwrapped in place to the traditional bytes.
        uint32_t sum = 0;
        index = 0;
        // Only locates the inner key, moving index to its start and returning its length. The
        // input stays const and the bytes are not moved.
        int inner = UnwrapPkcs8Key(pkcs8.data(), &index, Size(pkcs8), &sum);
        EXPECT_EQ(inner, static_cast<int>(pkcs1.size()));
        EXPECT_EQ(sum, static_cast<uint32_t>(TC_SUM_KEY_RSA));
        Bytes buffer = pkcs8;
        // Works on a copy, since the strip moves the inner key to the front of the buffer and
        // returns its length. The buffer itself keeps its old size.
        ASSERT_EQ(tc_Pkcs8StripInPlace(buffer.data(), Size(buffer)), static_cast<int>(pkcs1.size()));
        EXPECT_EQ(ToHex(buffer.data(), pkcs1.size()), ToHex(pkcs1));
        // What the move left behind is zero, not the end of the key.
        for (size_t i = pkcs1.size(); i < buffer.size(); i++)
            ASSERT_EQ(buffer[i], 0) << i;
        // A traditional key is refused and left as it was.
        Bytes traditional = pkcs1;
        // After the version a traditional key has the INTEGER n where PKCS#8 has the algorithm
        // SEQUENCE, so it cannot be taken for a wrapped key.
        EXPECT_EQ(tc_Pkcs8StripInPlace(traditional.data(), Size(traditional)), TC_ERR_ASN_PARSE);
        EXPECT_EQ(traditional, pkcs1);

        // Our PKCS#8 wrapping is OpenSSL's, byte for byte.
        Bytes wrapped(pkcs1.size() + 40);
        uint32_t room = Size(wrapped);
        int n = WrapPkcs8Key(wrapped.data(), &room, pkcs1.data(), Size(pkcs1), TC_SUM_KEY_RSA, nullptr, 0);
        ASSERT_GT(n, 0);
        // Compares the n bytes written and not the whole buffer, which is larger.
        EXPECT_EQ(ToHex(wrapped.data(), static_cast<size_t>(n)), ToHex(pkcs8));

        // Both public forms give the same n and e.
        for (const Bytes* form : {&spki, &pub}) {
            Rsa publicKey;
            index = 0;
            // The same decoder takes the key with or without the algorithm wrapper, and must use
            // up the whole input in both cases.
            ASSERT_EQ(tc_RsaPublicKeyDecode(form->data(), &index, publicKey.get(), Size(*form)), 0);
            EXPECT_EQ(index, form->size());
            EXPECT_EQ(publicKey.get()->type, TC_RSA_KEY_PUBLIC);
            EXPECT_EQ(Hex(publicKey.get()->n), fields["modulus"]);
            EXPECT_EQ(Hex(publicKey.get()->e), fields["publicExponent"]);
        }
    }
}

// An RSASSA-PSS key's SubjectPublicKeyInfo carries the algorithm's
// parameters; the key inside reads as from an rsaEncryption one. A key of
// three primes is refused when it is decoded, not at its first use.
TEST(RsaKeyCodecs, OpensslPssAndMultiPrimeKeys)
{
    if (!OpensslDir::Available())
        TIRN_MISSING() << "openssl not found";
    OpensslDir dir;
    // Makes an RSA-PSS key whose algorithm carries SHA-256 and salt-length parameters, and a
    // three-prime key in both traditional and PKCS#8 form.
    ASSERT_TRUE(dir.Run("openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:1024"
                        " -pkeyopt rsa_pss_keygen_md:sha256 -pkeyopt rsa_pss_keygen_saltlen:32 -out pss.pem"
                        " && openssl pkey -in pss.pem -pubout -outform DER -out pss.der"
                        " && openssl genrsa -primes 3 -out three.pem 1024"
                        " && openssl rsa -in three.pem -traditional -outform DER -out three.der"
                        " && openssl pkcs8 -topk8 -nocrypt -in three.pem -outform DER -out three8.der"));
    std::string modulus = dir.Output("openssl rsa -in pss.pem -modulus -noout");
    // Fatal, because the next line cuts off exactly these 8 characters.
    ASSERT_EQ(modulus.compare(0, 8, "Modulus="), 0) << modulus;
    // Takes the digits between the prefix and the line end. Without a line end the count is merely
    // very large, and substr stops at the end of the string.
    modulus = modulus.substr(8, modulus.find_first_of("\r\n") - 8);
    // OpenSSL prints the modulus in upper case and ToHex writes lower case.
    for (char& c : modulus)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    const Bytes spki = dir.Read("pss.der");
    Rsa key;
    uint32_t index = 0;
    ASSERT_EQ(tc_RsaPublicKeyDecode(spki.data(), &index, key.get(), Size(spki)), 0);
    EXPECT_EQ(index, spki.size());
    EXPECT_EQ(Hex(key.get()->n), modulus);
    EXPECT_EQ(mp_cmp_digit(&key.get()->e, 65537), 0);

    const Bytes three = dir.Read("three.der");
    Rsa multi;
    index = 0;
    EXPECT_EQ(tc_RsaPrivateKeyDecode(three.data(), &index, multi.get(), Size(three)), TC_ERR_ASN_RSA_KEY);
    Bytes wrapped = dir.Read("three8.der");
    // The strip looks only at the wrapper, so it succeeds for three primes too; the refusal has to
    // come from the RSA decoder, with the same code as for the traditional form.
    int inner = tc_Pkcs8StripInPlace(wrapped.data(), Size(wrapped));
    ASSERT_GT(inner, 0);
    Rsa unwrapped;
    index = 0;
    // Limits the decoder to the inner key at the front of the buffer, which still has the size of
    // the whole PKCS#8 file.
    EXPECT_EQ(tc_RsaPrivateKeyDecode(wrapped.data(), &index, unwrapped.get(), static_cast<uint32_t>(inner)),
              TC_ERR_ASN_RSA_KEY);
}

TEST(RsaKeyCodecs, WycheproofKeys)
{
    TIRN_LOAD_WYCHEPROOF_OR_SKIP(doc, "rsa_pkcs1_2048_test.json");
    int groups = 0;
    for (const auto& g : doc["testGroups"]) {
        Bytes pkcs8 = tirntest::HexField(g, "privateKeyPkcs8");
        uint32_t index = 0, sum = 0;
        int inner = UnwrapPkcs8Key(pkcs8.data(), &index, Size(pkcs8), &sum);
        ASSERT_GT(inner, 0);
        EXPECT_EQ(sum, static_cast<uint32_t>(TC_SUM_KEY_RSA));
        Rsa key;
        // The decoder moves the index it is given, so it gets a copy. Its last argument is the end
        // of the key counted from the start of the buffer, hence index + inner and not inner.
        uint32_t at = index;
        ASSERT_EQ(tc_RsaPrivateKeyDecode(pkcs8.data(), &at, key.get(), index + static_cast<uint32_t>(inner)), 0);
        const auto& pk = g["privateKey"];
        const std::pair<const char*, const BigInt*> parts[] = {
            {"modulus", &key.get()->n},   {"publicExponent", &key.get()->e}, {"privateExponent", &key.get()->d},
            {"prime1", &key.get()->p},    {"prime2", &key.get()->q},         {"exponent1", &key.get()->dP},
            {"exponent2", &key.get()->dQ}, {"coefficient", &key.get()->u}};
        for (const auto& [name, value] : parts)
            EXPECT_EQ(Hex(*value), ToHex(dertest::StripZeros(tirntest::HexField(pk, name)))) << name;
        groups++;
    }
    // Also catches a file that loaded but had no groups, for which the loop above would pass
    // without checking anything.
    EXPECT_EQ(groups, 33); // every group of the file

    TIRN_LOAD_WYCHEPROOF_OR_SKIP(sig, "rsa_signature_2048_sha256_test.json");
    for (const auto& g : sig["testGroups"]) {
        Bytes bare = tirntest::HexField(g, "publicKeyAsn");
        Bytes spki = tirntest::HexField(g, "publicKeyDer");
        const uint8_t *n1 = nullptr, *e1 = nullptr, *n2 = nullptr, *e2 = nullptr;
        uint32_t n1Len = 0, e1Len = 0, n2Len = 0, e2Len = 0, i1 = 0, i2 = 0;
        // The raw form answers with pointers and lengths instead of big integers, so no key object
        // is needed. The bare and the wrapped key must give the same n and e.
        ASSERT_EQ(tc_RsaPublicKeyDecodeRaw(bare.data(), &i1, Size(bare), &n1, &n1Len, &e1, &e1Len), 0);
        ASSERT_EQ(tc_RsaPublicKeyDecodeRaw(spki.data(), &i2, Size(spki), &n2, &n2Len, &e2, &e2Len), 0);
        EXPECT_EQ(ToHex(n1, n1Len), ToHex(n2, n2Len));
        EXPECT_EQ(ToHex(e1, e1Len), ToHex(e2, e2Len));
        EXPECT_EQ(ToHex(n1, n1Len), ToHex(dertest::StripZeros(tirntest::HexField(g["publicKey"], "modulus"))));
        // 256 bytes for 2048 bits: the DER INTEGER has a 257th, the 00 before a set top bit, and
        // the decoder must leave it out.
        EXPECT_EQ(n1Len, 256u);
    }
}

// Malformed DER, one decoder at a time, with the exact code.
struct Malformed {
    // Printed with a failing check. In the DH table it also decides the expected code, so a row
    // there cannot be renamed freely.
    const char* what;
    // Hex with spaces for reading only; FromHex skips them.
    const char* der;
    int result;
};

TEST(RsaKeyCodecs, MalformedPublicKeys)
{
    // The small key is n = C101, e = 3. Its 00 byte is required because C1 has the top bit set;
    // before 41 the same byte is needless and the INTEGER is refused. For RSASSA-PSS the
    // parameters must fill the algorithm SEQUENCE exactly: 11 bytes of OID and 50 of parameters
    // make 61 = 0x3D, and one byte more or less on either side is an error.
    const Malformed cases[] = {
        {"bare RSAPublicKey", "30 08 02 03 00 C1 01 02 01 03", 0},
        {"SubjectPublicKeyInfo", "30 1C 30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00 03 0B 00 30 08 02 03 00 C1 01 02 01 03", 0},
        {"without NULL", "30 1A 30 0B 06 09 2A 86 48 86 F7 0D 01 01 01 03 0B 00 30 08 02 03 00 C1 01 02 01 03", 0},
        {"any algorithm", "30 11 30 04 06 02 2A 03 03 09 00 30 06 02 01 05 02 01 03", 0},
        {"RSASSA-PSS with parameters",
         "30 4C 30 3D 06 09 2A 86 48 86 F7 0D 01 01 0A 30 30 A0 0D 30 0B 06 09 60 86 48 01 65 03 04 02 01 A1 1A 30 18 "
         "06 09 2A 86 48 86 F7 0D 01 01 08 30 0B 06 09 60 86 48 01 65 03 04 02 01 A2 03 02 01 20 03 0B 00 30 08 02 03 "
         "00 C1 01 02 01 03",
         0},
        {"parameters past the algorithm",
         "30 4C 30 3D 06 09 2A 86 48 86 F7 0D 01 01 0A 30 31 A0 0D 30 0B 06 09 60 86 48 01 65 03 04 02 01 A1 1A 30 18 "
         "06 09 2A 86 48 86 F7 0D 01 01 08 30 0B 06 09 60 86 48 01 65 03 04 02 01 A2 03 02 01 20 03 0B 00 30 08 02 03 "
         "00 C1 01 02 01 03",
         TC_ERR_ASN_PARSE},
        {"parameters short of the algorithm's end",
         "30 4D 30 3E 06 09 2A 86 48 86 F7 0D 01 01 0A 30 30 A0 0D 30 0B 06 09 60 86 48 01 65 03 04 02 01 A1 1A 30 18 "
         "06 09 2A 86 48 86 F7 0D 01 01 08 30 0B 06 09 60 86 48 01 65 03 04 02 01 A2 03 02 01 20 05 03 0B 00 30 08 02 "
         "03 00 C1 01 02 01 03",
         TC_ERR_ASN_PARSE},
        {"not a SEQUENCE", "31 08 02 03 00 C1 01 02 01 03", TC_ERR_ASN_PARSE},
        {"truncated outer", "30 09 02 03 00 C1 01 02 01 03", TC_ERR_ASN_PARSE},
        {"empty outer", "30 00", TC_ERR_BUFFER},
        {"neither INTEGER nor SEQUENCE", "30 02 04 00", TC_ERR_ASN_PARSE},
        {"algorithm without OID", "30 06 30 02 05 00 03 00", TC_ERR_ASN_PARSE},
        {"ends after the OID", "30 0D 30 0B 06 09 2A 86 48 86 F7 0D 01 01 01", TC_ERR_BUFFER},
        {"NULL without length", "30 0E 30 0B 06 09 2A 86 48 86 F7 0D 01 01 01 05", TC_ERR_BUFFER},
        {"NULL with content", "30 10 30 0E 06 09 2A 86 48 86 F7 0D 01 01 01 05 01 00 03 00", TC_ERR_ASN_EXPECT_ZERO},
        {"OCTET STRING for BIT STRING", "30 1C 30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00 04 0B 00 30 08 02 03 00 C1 01 02 01 03", TC_ERR_ASN_BIT_STRING},
        {"BIT STRING unused bits", "30 1C 30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00 03 0B 01 30 08 02 03 00 C1 01 02 01 03", TC_ERR_ASN_EXPECT_ZERO},
        {"BIT STRING 0x80 form", "30 12 30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00 03 80 00", TC_ERR_BUFFER},
        {"BIT STRING empty", "30 11 30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00 03 00", TC_ERR_BUFFER},
        {"BIT STRING overrun", "30 13 30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00 03 0B 00 30", TC_ERR_ASN_PARSE},
        {"BIT STRING holds one byte", "30 13 30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00 03 02 00 30", TC_ERR_ASN_PARSE},
        {"inner not a SEQUENCE", "30 1C 30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00 03 0B 00 31 08 02 03 00 C1 01 02 01 03", TC_ERR_ASN_PARSE},
        {"n needless pad", "30 08 02 03 00 41 01 02 01 03", TC_ERR_ASN_RSA_KEY},
        {"e missing", "30 05 02 03 00 C1 01", TC_ERR_ASN_RSA_KEY},
        {"e overruns", "30 08 02 03 00 C1 01 02 02 03", TC_ERR_ASN_RSA_KEY},
    };
    for (const Malformed& c : cases) {
        Bytes der = FromHex(c.der);
        const uint8_t* nOut = nullptr;
        uint32_t nLen = 0, index = 0;
        // The pointers for e are null, which the call permits. The rows with a missing or
        // overrunning e are still refused, so e is parsed even when nobody asks for it.
        EXPECT_EQ(tc_RsaPublicKeyDecodeRaw(der.data(), &index, Size(der), &nOut, &nLen, nullptr, nullptr), c.result)
            << c.what;
        // On failure index keeps its starting value, so a caller can try another decoder at the
        // same position.
        EXPECT_EQ(index, c.result == 0 ? der.size() : 0u) << c.what;
    }
    uint32_t index = 0;
    EXPECT_EQ(tc_RsaPublicKeyDecodeRaw(nullptr, &index, 4, nullptr, nullptr, nullptr, nullptr), TC_ERR_BAD_ARG);

    // Import: values too long for the big integers are refused whole.
    Rsa key;
    // One byte over the limit: 545 is refused and 544 accepted.
    Bytes big(545, 0xC1);
    const uint8_t three = 3;
    EXPECT_EQ(tc_RsaPublicKeyImportRaw(big.data(), 545, &three, 1, key.get()), TC_ERR_ASN_GET_INT);
    // After the refusal n must still be zero, with no truncated part of the value in it. The next
    // call reuses the same key and succeeds.
    EXPECT_TRUE(mp_is_zero(&key.get()->n));
    EXPECT_EQ(tc_RsaPublicKeyImportRaw(big.data(), 544, &three, 1, key.get()), 0);
    EXPECT_EQ(tc_RsaPublicKeyImportRaw(big.data(), 544, &three, 1, nullptr), TC_ERR_BAD_ARG);
}

TEST(RsaKeyCodecs, MalformedPrivateKeys)
{
    // version 0, then n e d p q dP dQ u as one-byte INTEGERs.
    const std::string ints = "02 01 0B 02 01 03 02 01 07 02 01 05 02 01 02 02 01 03 02 01 01 02 01 01";
    struct Case {
        const char* what;
        std::string der;
        int result;
    };
    // Only version 0, the two-prime form, is accepted. Version 1 is refused even when its list of
    // further primes is well formed, whereas stray elements after u in a version 0 key are passed
    // over.
    const Case cases[] = {
        {"well formed", "30 1B 02 01 00 " + ints, 0},
        {"other primes and trailing bytes ignored", "30 1E 02 01 00 " + ints + " 02 01 09 FF", 0},
        {"multi-prime: version 1 with otherPrimeInfos",
         "30 28 02 01 01 " + ints + " 30 0B 30 09 02 01 0D 02 01 05 02 01 07", TC_ERR_ASN_RSA_KEY},
        {"version 2", "30 1B 02 01 02 " + ints, TC_ERR_ASN_RSA_KEY},
        {"not a SEQUENCE", "31 1B 02 01 00 " + ints, TC_ERR_ASN_PARSE},
        {"SEQUENCE overruns", "30 1C 02 01 00 " + ints, TC_ERR_ASN_PARSE},
        {"version of length 2", "30 1C 02 02 00 00 " + ints, TC_ERR_ASN_PARSE},
        {"version not an INTEGER", "30 1B 04 01 00 " + ints, TC_ERR_ASN_PARSE},
        {"u missing", "30 18 02 01 00 02 01 0B 02 01 03 02 01 07 02 01 05 02 01 02 02 01 03 02 01 01",
         TC_ERR_ASN_RSA_KEY},
        {"d with a needless pad", "30 1C 02 01 00 02 01 0B 02 01 03 02 02 00 07 02 01 05 02 01 02 02 01 03 02 01 01 02 01 01",
         TC_ERR_ASN_RSA_KEY},
    };
    for (const Case& c : cases) {
        Bytes der = FromHex(c.der);
        Rsa key;
        uint32_t index = 0;
        EXPECT_EQ(tc_RsaPrivateKeyDecode(der.data(), &index, key.get(), Size(der)), c.result) << c.what;
        if (c.result == 0) {
            // The index stops right after u, at 2 + 27 = 29, in both accepted rows. In the one
            // with trailing bytes this is neither the end of the SEQUENCE nor the end of the
            // input.
            EXPECT_EQ(index, 29u) << c.what;
            EXPECT_EQ(mp_cmp_digit(&key.get()->u, 1), 0);
        }
    }
    // A modulus of more than 544 bytes no longer loads as its low bytes.
    Bytes der = {0x30, 0x82, 0x02, 0x40, 0x02, 0x01, 0x00, 0x02, 0x82, 0x02, 0x21};
    // 0x55 has its top bit clear, so the INTEGER needs no 00 byte and is correctly formed.
    der.resize(der.size() + 0x221, 0x55);
    // Fills up to the announced 4 + 0x240 = 580 bytes, so the outer length is right and the
    // refusal comes from the contents.
    der.resize(4 + 0x240, 0x00);
    Rsa key;
    uint32_t index = 0;
    EXPECT_EQ(tc_RsaPrivateKeyDecode(der.data(), &index, key.get(), Size(der)), TC_ERR_ASN_RSA_KEY);
    EXPECT_EQ(tc_RsaPrivateKeyDecode(der.data(), &index, nullptr, Size(der)), TC_ERR_BAD_ARG);
}

TEST(Pkcs8, LocateAndUnwrap)
{
    // The algorithm is 15 bytes for RSA and 21 for EC. The inner key therefore starts at 2 + 3 +
    // 15 + 2 = 22 or 2 + 3 + 21 + 2 = 28, the keyAt values below.
    const std::string rsaAlg = "30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00";
    const std::string ecAlg = "30 13 06 07 2A 86 48 CE 3D 02 01 06 08 2A 86 48 CE 3D 03 01 07";
    struct Case {
        const char* what;
        std::string der;
        int result;       // inner length or code
        uint32_t sum;     // algorithm sum on success
        uint32_t keyAt;   // index of the inner key on success
    };
    // Two accepted rows go beyond the usual layout: a curve OID may stand after the algorithm
    // SEQUENCE instead of inside it, and a key length in 0x80 form counts as length 0. That row
    // succeeds with result 0, so only a negative result is a failure.
    const Case cases[] = {
        {"RSA", "30 18 02 01 00 " + rsaAlg + " 04 04 DE AD BE EF", 4, TC_SUM_KEY_RSA, 22},
        {"EC with curve in the algorithm", "30 1E 02 01 00 " + ecAlg + " 04 04 DE AD BE EF", 4, TC_SUM_KEY_EC, 28},
        {"curve OID after the algorithm",
         "30 1C 02 01 00 30 09 06 07 2A 86 48 CE 3D 02 01 06 08 2A 86 48 CE 3D 03 01 07 04 02 AB CD", 2,
         TC_SUM_KEY_EC, 28},
        {"0x80 form of the key", "30 13 02 01 00 " + rsaAlg + " 04 80", 0, TC_SUM_KEY_RSA, 22},
        {"attributes after the key ignored", "30 1A 02 01 00 " + rsaAlg + " 04 04 DE AD BE EF A0 00", 4,
         TC_SUM_KEY_RSA, 22},
        // The missing OCTET STRING would have answered the outer length.
        {"no OCTET STRING", "30 16 02 01 00 " + rsaAlg + " 05 04 DE AD BE EF", TC_ERR_ASN_PARSE, 0, 0},
        {"OCTET STRING overruns", "30 18 02 01 00 " + rsaAlg + " 04 05 DE AD BE EF", TC_ERR_ASN_PARSE, 0, 0},
        {"nothing after the algorithm", "30 12 02 01 00 " + rsaAlg, TC_ERR_ASN_PARSE, 0, 0},
        {"bad curve OID", "30 0E 02 01 00 30 09 06 07 2A 86 48 CE 3D 02 01 06 08", TC_ERR_ASN_PARSE, 0, 0},
        {"version of length 2", "30 19 02 02 00 00 " + rsaAlg + " 04 04 DE AD BE EF", TC_ERR_ASN_PARSE, 0, 0},
        {"algorithm not a SEQUENCE", "30 0A 02 01 00 31 05 06 03 2A 03 04", TC_ERR_ASN_PARSE, 0, 0},
        {"PKCS#1 key", "30 1B 02 01 00 02 01 0B 02 01 03 02 01 07 02 01 05 02 01 02 02 01 03 02 01 01 02 01 01",
         TC_ERR_ASN_PARSE, 0, 0},
        {"ECPrivateKey", "30 07 02 01 01 04 02 01 02", TC_ERR_ASN_PARSE, 0, 0},
        {"truncated", "30 18 02 01 00 " + rsaAlg + " 04 04 DE AD", TC_ERR_ASN_PARSE, 0, 0},
    };
    for (const Case& c : cases) {
        const Bytes der = FromHex(c.der);
        // sum starts at a value no row expects, so a success that forgets to set it is noticed.
        uint32_t index = 0, sum = 99;
        EXPECT_EQ(UnwrapPkcs8Key(der.data(), &index, Size(der), &sum), c.result) << c.what;
        // A refused input must have no effect: index stays at 0, and the in-place form gives the
        // same code and leaves the buffer as it was, so the caller can still try the bytes as a
        // bare key.
        if (c.result < 0) {
            EXPECT_EQ(index, 0u) << c.what;
            Bytes buffer = der;
            EXPECT_EQ(tc_Pkcs8UnwrapInPlace(buffer.data(), Size(buffer), &sum), c.result) << c.what;
            EXPECT_EQ(buffer, der) << c.what;
            continue;
        }
        EXPECT_EQ(sum, c.sum) << c.what;
        EXPECT_EQ(index, c.keyAt) << c.what;
        index = 0;
        // The form without a sum has to give the same answer as UnwrapPkcs8Key from the same
        // start.
        EXPECT_EQ(tc_Pkcs8KeyLocate(der.data(), &index, Size(der)), c.result) << c.what;
        Bytes buffer = der;
        sum = 0;
        ASSERT_EQ(tc_Pkcs8UnwrapInPlace(buffer.data(), Size(buffer), &sum), c.result) << c.what;
        EXPECT_EQ(sum, c.sum);
        // After the move the key lies at offset 0, so the front of the buffer is compared with the
        // original at keyAt.
        EXPECT_EQ(ToHex(buffer.data(), static_cast<size_t>(c.result)),
                  ToHex(der.data() + c.keyAt, static_cast<size_t>(c.result)));
    }

    const Bytes der = FromHex("30 18 02 01 00 " + rsaAlg + " 04 04 DE AD BE EF");
    // The input is 26 bytes long, so 27 lies beyond its end. The checked form refuses that before
    // it reads anything.
    uint32_t index = 27;
    EXPECT_EQ(tc_Pkcs8KeyLocateChecked(der.data(), &index, Size(der)), TC_ERR_BAD_ARG);
    index = 0;
    EXPECT_EQ(tc_Pkcs8KeyLocateChecked(der.data(), &index, Size(der)), 4);
    EXPECT_EQ(tc_Pkcs8KeyLocateChecked(nullptr, &index, Size(der)), TC_ERR_BAD_ARG);
    EXPECT_EQ(UnwrapPkcs8Key(der.data(), nullptr, Size(der), nullptr), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_Pkcs8StripInPlace(nullptr, 4), TC_ERR_BAD_ARG);
    Bytes buffer = der;
    // The sum is required by this form; a caller that does not need the algorithm uses
    // tc_Pkcs8StripInPlace.
    EXPECT_EQ(tc_Pkcs8UnwrapInPlace(buffer.data(), Size(buffer), nullptr), TC_ERR_BAD_ARG);
}

TEST(Pkcs8, Wrap)
{
    const Bytes key(121, 0x5A);
    // Only the body of the OID: WrapPkcs8Key writes the 06 07 in front itself.
    const uint8_t curve[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01};
    uint32_t length = 0;
    // With a null output the call reports the room it wants in length; the 0 passed in is not
    // taken as a limit.
    EXPECT_EQ(WrapPkcs8Key(nullptr, &length, key.data(), 121, TC_SUM_KEY_EC, curve, 7), TC_ERR_LENGTH_ONLY);
    // 121 of key + 40 + 7 of curve OID + 5 = 173. Without a curve the last two drop out, which
    // gives the 161 below.
    EXPECT_EQ(length, 173u);
    EXPECT_EQ(WrapPkcs8Key(nullptr, &length, key.data(), 121, TC_SUM_KEY_RSA, nullptr, 0), TC_ERR_LENGTH_ONLY);
    EXPECT_EQ(length, 161u);

    Bytes out(173);
    // One byte under the estimate is refused although the result takes only 149, so room must
    // always come from the size query and not from the expected output.
    length = 172;
    EXPECT_EQ(WrapPkcs8Key(out.data(), &length, key.data(), 121, TC_SUM_KEY_EC, curve, 7), TC_ERR_BUFFER);
    length = 173;
    int n = WrapPkcs8Key(out.data(), &length, key.data(), 121, TC_SUM_KEY_EC, curve, 7);
    ASSERT_GT(n, 0);
    // The 28 header bytes: an outer length of 0x92 = 146, version 0, an algorithm SEQUENCE of 0x12
    // = 18 bytes with two OIDs of 9 each, and the OCTET STRING header for 0x79 = 121 key bytes.
    EXPECT_EQ(ToHex(out.data(), 28), "308192020100301206072a8648ce3d020106072a8648ce3d03010479");
    EXPECT_EQ(n, 28 + 121);
    // And it reads back.
    uint32_t index = 0, sum = 0;
    EXPECT_EQ(UnwrapPkcs8Key(out.data(), &index, static_cast<uint32_t>(n), &sum), 121);
    EXPECT_EQ(sum, static_cast<uint32_t>(TC_SUM_KEY_EC));
    EXPECT_EQ(index, 28u);
    EXPECT_EQ(ToHex(out.data() + 28, 121), ToHex(key));

    // The successful call replaced length with the size written, so it is set back; otherwise the
    // next refusals could be due to lack of room.
    length = 173;
    // TC_SUM_RSA_SHA256 names a signature algorithm and not a kind of key, so it cannot go into a
    // PKCS#8 header.
    EXPECT_EQ(WrapPkcs8Key(out.data(), &length, key.data(), 121, TC_SUM_RSA_SHA256, nullptr, 0), TC_ERR_BAD_ARG);
    EXPECT_EQ(WrapPkcs8Key(out.data(), nullptr, key.data(), 121, TC_SUM_KEY_RSA, nullptr, 0), TC_ERR_BAD_ARG);
    EXPECT_EQ(WrapPkcs8Key(out.data(), &length, nullptr, 121, TC_SUM_KEY_RSA, nullptr, 0), TC_ERR_BAD_ARG);
}

TEST(DhParamCodecs, OpensslParameters)
{
    if (!OpensslDir::Available())
        TIRN_MISSING() << "openssl not found";
    OpensslDir dir;
    // Makes two parameter files: the ffdhe2048 group as plain p and g, and an X9.42 group that
    // also has q. asn1parse serves only to turn the second from PEM into raw DER.
    ASSERT_TRUE(dir.Run("openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out ff.pem && "
                        "openssl dhparam -in ff.pem -outform DER -out ff.der && "
                        "openssl genpkey -genparam -algorithm DHX -pkeyopt dh_rfc5114:2 -out x.pem && "
                        "openssl pkeyparam -in x.pem -out x2.pem && openssl asn1parse -in x2.pem -out x.der -noout"));
    const DhGroupParams* group = tc_DhGetFfdhe2048();
    // The library's own ffdhe2048 prime is the expected value, so the file from OpenSSL checks the
    // built-in group as well.
    const Bytes prime(group->prime, group->prime + group->primeLength);
    const Bytes ff = dir.Read("ff.der");

    DhKey key;
    ASSERT_EQ(tc_DhKeyInitNoHeap(&key), 0);
    uint32_t index = 0;
    ASSERT_EQ(tc_DhKeyDecode(ff.data(), &index, &key, Size(ff)), 0);
    EXPECT_EQ(index, ff.size());
    Bytes p(256);
    ASSERT_EQ(mp_to_unsigned_bin(&key.p, p.data()), 0);
    EXPECT_EQ(p, prime);
    EXPECT_EQ(mp_cmp_digit(&key.g, 2), 0);

    uint8_t pOut[256], gOut[4];
    // Each length goes in as the room of its buffer and comes back as the size of the number.
    uint32_t pLen = 256, gLen = 4;
    ASSERT_EQ(tc_DhParamsDecodeRaw(ff.data(), Size(ff), pOut, &pLen, gOut, &gLen), 0);
    EXPECT_EQ(ToHex(pOut, pLen), ToHex(prime));
    EXPECT_EQ(ToHex(gOut, gLen), "02");
    // Both lengths are set again before each call, since the last one replaced them. First p is
    // one byte short, then g has no room, so each buffer's check is reached on its own.
    pLen = 255;
    gLen = 4;
    EXPECT_EQ(tc_DhParamsDecodeRaw(ff.data(), Size(ff), pOut, &pLen, gOut, &gLen), TC_ERR_BUFFER);
    pLen = 256;
    gLen = 0;
    EXPECT_EQ(tc_DhParamsDecodeRaw(ff.data(), Size(ff), pOut, &pLen, gOut, &gLen), TC_ERR_BUFFER);

    // X9.42 parameters carry q after g; it is not read, and the key's q stays.
    const Bytes x942 = dir.Read("x.der");
    // 7 is a marker: if the decoder touched q, the check after the decode would no longer find it.
    ASSERT_EQ(mp_set_digit(&key.q, 7), 0);
    index = 0;
    // The same key is decoded into a second time without a new init, so the new p has to replace
    // the ffdhe2048 one. The index is not checked, because q remains unread behind g.
    ASSERT_EQ(tc_DhKeyDecode(x942.data(), &index, &key, Size(x942)), 0);
    EXPECT_EQ(mp_bit_length(&key.p), 2048);
    EXPECT_EQ(mp_cmp_digit(&key.q, 7), 0);
    tc_DhKeyFree(&key);
}

TEST(DhParamCodecs, Malformed)
{
    const Malformed cases[] = {
        {"well formed", "30 06 02 01 17 02 01 05", 0},
        {"trailing elements ignored", "30 09 02 01 17 02 01 05 02 01 0B", 0},
        {"empty input", "", TC_ERR_ASN_PARSE},
        {"one byte", "30", TC_ERR_ASN_PARSE},
        {"not a SEQUENCE", "31 06 02 01 17 02 01 05", TC_ERR_ASN_PARSE},
        {"overrun", "30 07 02 01 17 02 01 05", TC_ERR_ASN_PARSE},
        {"p needless pad", "30 07 02 02 00 17 02 01 05", TC_ERR_ASN_PARSE},
        {"g missing", "30 03 02 01 17", TC_ERR_ASN_PARSE},
        {"g not an INTEGER", "30 06 02 01 17 04 01 05", TC_ERR_ASN_PARSE},
    };
    for (const Malformed& c : cases) {
        Bytes der = FromHex(c.der);
        // The data pointer of an empty vector is unspecified, so the empty row passes null
        // explicitly. Both decoders must then report a parse error for null with length 0.
        const uint8_t* in = der.empty() ? nullptr : der.data();
        uint8_t p[8], g[8];
        uint32_t pLen = 8, gLen = 8;
        EXPECT_EQ(tc_DhParamsDecodeRaw(in, Size(der), p, &pLen, g, &gLen), c.result) << c.what;
        DhKey key;
        tc_DhKeyInitNoHeap(&key);
        uint32_t index = 0;
        // The expected code depends on the row's text: one that begins with "p " or "g " is about
        // an integer and gives TC_ERR_ASN_DH_KEY in the key form, the other failures
        // TC_ERR_ASN_PARSE. New or renamed rows have to follow this.
        int expect = c.result == 0 ? 0 : TC_ERR_ASN_PARSE;
        // The key form reports the integers with its own code.
        if (std::string(c.what).find("p ") == 0 || std::string(c.what).find("g ") == 0)
            expect = TC_ERR_ASN_DH_KEY;
        EXPECT_EQ(tc_DhKeyDecode(in, &index, &key, Size(der)), expect) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(mp_cmp_digit(&key.p, 0x17), 0);
            EXPECT_EQ(mp_cmp_digit(&key.g, 5), 0);
        } else {
            // Also holds for the rows in which p is sound and only g fails: nothing of a half-read
            // group may remain in the key.
            EXPECT_TRUE(mp_is_zero(&key.p)) << c.what;
        }
    }
    // Raw form's own length rules: 0x80, five length bytes, zero length.
    for (const char* der : {"30 80 02 01 17 02 01 05", "30 85 00 00 00 00 06 02 01 17 02 01 05", "30 00"}) {
        Bytes b = FromHex(der);
        uint8_t p[8], g[8];
        uint32_t pLen = 8, gLen = 8;
        EXPECT_EQ(tc_DhParamsDecodeRaw(b.data(), Size(b), p, &pLen, g, &gLen), TC_ERR_ASN_PARSE) << der;
    }
    DhKey key;
    uint32_t index = 0;
    // A missing index is a caller's error and gives TC_ERR_BAD_ARG. With an index present, the
    // same null input of length 0 counts as bad DER instead.
    EXPECT_EQ(tc_DhKeyDecode(nullptr, nullptr, &key, 0), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_DhKeyDecode(nullptr, &index, &key, 0), TC_ERR_ASN_PARSE);
}
