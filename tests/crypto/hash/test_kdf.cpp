// HKDF (RFC 5869, Wycheproof) and the TLS PRFs against `openssl kdf`.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "hex.h"
#include "process.h"
#include "tirncrypt/error.h"
#include "tirncrypt/hmac.h"
#include "tirncrypt/kdf.h"
#include "vectors.h"

using namespace tirntest;

namespace {

// Counts upwards from first and wraps at 256. The RFC writes its inputs as such runs: Range(0xb0,
// 80) is b0 to ff.
Bytes Range(uint8_t first, size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(first + i);
    return b;
}

// data() of an empty vector may or may not be null. This makes it null for certain, so empty
// inputs reach the library as a null pointer with length 0.
const uint8_t* Ptr(const Bytes& b)
{
    return b.empty() ? nullptr : b.data();
}

// The library takes 32-bit lengths; the inputs here are far below that limit.
uint32_t Len(const Bytes& b)
{
    return static_cast<uint32_t>(b.size());
}

} // namespace

// Checks each case in two ways: extract followed by expand, with the intermediate key compared as
// well, and then the one-shot call, which must give the same output.
TEST(Hkdf, Rfc5869Vectors)
{
    // Expected values are hex, and the length of prk doubles as the digest size of the case's
    // hash.
    struct Case {
        const char* name;
        HashType type;
        Bytes ikm;
        std::optional<Bytes> salt; // nullopt: no salt given (null pointer)
        Bytes info;
        uint32_t len;
        std::string prk, okm;
    };
    const Case cases[] = {
        {"A.1", TC_HASH_TYPE_SHA256, Bytes(22, 0x0b), Range(0x00, 13), Range(0xf0, 10), 42,
         "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {"A.2", TC_HASH_TYPE_SHA256, Range(0x00, 80), Range(0x60, 80), Range(0xb0, 80), 82,
         "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {"A.3", TC_HASH_TYPE_SHA256, Bytes(22, 0x0b), Bytes{}, Bytes{}, 42,
         "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
        {"A.4", TC_HASH_TYPE_SHA, Bytes(11, 0x0b), Range(0x00, 13), Range(0xf0, 10), 42,
         "9b6c18c432a7bf8f0e71c8eb88f4b30baa2ba243",
         "085a01ea1b10f36933068b56efa5ad81a4f14b822f5b091568a9cdd4f155fda2c22e422478d305f3f896"},
        {"A.5", TC_HASH_TYPE_SHA, Range(0x00, 80), Range(0x60, 80), Range(0xb0, 80), 82,
         "8adae09a2a307059478d309b26c4115a224cfaf6",
         "0bd770a74d1160f7c9f12cd5912a06ebff6adcae899d92191fe4305673ba2ffe8fa3f1a4e5ad79f3f334b3b202b2173c486ea37ce3d397ed034c7f9dfeb15c5e927336d0441f4c4300e2cff0d0900b52d3b4"},
        {"A.6", TC_HASH_TYPE_SHA, Bytes(22, 0x0b), Bytes{}, Bytes{}, 42,
         "da8c8a73c7fa77288ec6f5e7c297786aa0d32d01",
         "0ac1af7002b3d761d1e55298da9d0506b9ae52057220a306e07b6b87e8df21d0ea00033de03984d34918"},
        {"A.7", TC_HASH_TYPE_SHA, Bytes(22, 0x0c), std::nullopt, Bytes{}, 42,
         "2adccada18779e7c2077ad2eb19d3f3e731385dd",
         "2c91117204d745f3500d636a62f64f0ab3bae548aa53d423b0d1f27ebba6f5e5673a081d70cce7acfc48"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A salt that is present but empty (A.3) and one that is absent (A.7) both have length 0;
        // only the absent one is certain to be passed as null.
        const uint8_t* salt = c.salt ? c.salt->data() : nullptr;
        const uint32_t saltLen = c.salt ? Len(*c.salt) : 0;
        // Room for the largest digest; the cases here fill 32 bytes for SHA-256 and 20 for SHA-1.
        uint8_t prk[64];
        ASSERT_EQ(tc_HkdfExtract(c.type, salt, saltLen, c.ikm.data(), Len(c.ikm), prk), 0);
        EXPECT_EQ(ToHex(prk, c.prk.size() / 2), c.prk);
        Bytes okm(c.len);
        // Two hex digits make a byte, so 64 digits give a 32-byte key and the 40 digits of the
        // SHA-1 cases give 20. Passing the whole 64-byte buffer would feed uninitialised bytes to
        // expand.
        ASSERT_EQ(tc_HkdfExpand(c.type, prk, static_cast<uint32_t>(c.prk.size() / 2), Ptr(c.info), Len(c.info),
                                okm.data(), c.len),
                  0);
        EXPECT_EQ(ToHex(okm), c.okm);
        Bytes oneShot(c.len);
        ASSERT_EQ(tc_Hkdf(c.type, c.ikm.data(), Len(c.ikm), salt, saltLen, Ptr(c.info), Len(c.info),
                          oneShot.data(), c.len),
                  0);
        EXPECT_EQ(ToHex(oneShot), c.okm);
    }
    // No salt equals a salt of digest-size zero bytes, whatever length is given.
    uint8_t a[32], b[32];
    const Bytes ikm = Range(1, 20);
    // The length 99 goes with a null pointer and has to be ignored; reading 99 bytes through it
    // would crash.
    ASSERT_EQ(tc_HkdfExtract(TC_HASH_TYPE_SHA256, nullptr, 99, ikm.data(), 20, a), 0);
    const Bytes zeros(32, 0);
    ASSERT_EQ(tc_HkdfExtract(TC_HASH_TYPE_SHA256, zeros.data(), 32, ikm.data(), 20, b), 0);
    // The two agree because the salt is the HMAC key, and HMAC pads a short key with zeros.
    EXPECT_EQ(ToHex(a, 32), ToHex(b, 32));
}

TEST(Hkdf, WycheproofFiles)
{
    // A file name does not reach the library, so the hash type has to be paired with it here.
    const std::pair<const char*, HashType> files[] = {{"hkdf_sha1_test.json", TC_HASH_TYPE_SHA},
                                                      {"hkdf_sha256_test.json", TC_HASH_TYPE_SHA256},
                                                      {"hkdf_sha384_test.json", TC_HASH_TYPE_SHA384},
                                                      {"hkdf_sha512_test.json", TC_HASH_TYPE_SHA512}};
    std::string missing;
    for (const auto& [name, type] : files) {
        auto file = LoadWycheproof(name);
        // As with the HMAC files, an absent file is noted and the others still run.
        if (!file) {
            missing += std::string(" ") + name;
            continue;
        }
        WycheproofTally tally(name, *file);
        for (const auto& group : file->at("testGroups")) {
            for (const auto& tc : group.at("tests")) {
                const Bytes ikm = HexField(tc, "ikm"), salt = HexField(tc, "salt"), info = HexField(tc, "info");
                const Bytes okm = HexField(tc, "okm");
                const uint32_t size = tc.at("size").get<uint32_t>();
                // The extra byte keeps the vector non-empty, so data() is a usable pointer even
                // for a vector that asks for 0 bytes.
                Bytes out(size + 1);
                // An empty salt is given as a pointer with length 0.
                const int ret = tc_Hkdf(type, ikm.data(), Len(ikm), salt.data(), Len(salt), info.data(), Len(info),
                                        out.data(), size);
                // Drops the extra byte, since the comparison below also compares lengths.
                out.resize(size);
                tally.Record(tc, ret == 0 && out == okm, "code " + std::to_string(ret));
                if (ret != 0) {
                    // A refusal is allowed, for instance for an output longer than HKDF can give,
                    // but only with this code; any other error fails whatever the vector expects.
                    EXPECT_EQ(ret, TC_ERR_BAD_ARG);
                }
            }
        }
        tally.Check();
    }
    if (!missing.empty())
        TIRN_MISSING() << "Wycheproof HKDF files not found (set TIRN_VECTORS_DIR):" << missing;
}

// HKDF numbers its output blocks with a single byte starting at 1, so it can give at most 255
// digests. The test goes to that limit and one byte beyond, then tries null pointers and
// unsupported types.
TEST(Hkdf, LimitsAndArguments)
{
    const Bytes prk = Range(7, 48);
    for (HashType type : {TC_HASH_TYPE_SHA, TC_HASH_TYPE_SHA384, TC_HASH_TYPE_SHA3_256, TC_HASH_TYPE_MD5}) {
        const uint32_t l = static_cast<uint32_t>(tc_HmacDigestSize(type));
        // One byte more than the limit, filled with 0xee. For SHA-1 that is 255 * 20 + 1 = 5101
        // bytes, and the last one must still be 0xee after 5100 have been asked for.
        Bytes out(255 * l + 1, 0xee);
        EXPECT_EQ(tc_HkdfExpand(type, prk.data(), 48, nullptr, 0, out.data(), 255 * l), 0) << type;
        EXPECT_EQ(out[255 * l], 0xee);
        // A longer output extends a shorter one.
        Bytes shorter(l + 3);
        // Ends three bytes into the second block, so the cut falls inside a block. The requested
        // length is not an input to the derivation, hence the equal prefix.
        EXPECT_EQ(tc_HkdfExpand(type, prk.data(), 48, nullptr, 0, shorter.data(), l + 3), 0);
        EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), out.begin()));
        // The buffer does have room for this length, so the refusal comes from the limit of 255
        // blocks.
        EXPECT_EQ(tc_HkdfExpand(type, prk.data(), 48, nullptr, 0, out.data(), 255 * l + 1), TC_ERR_BAD_ARG);
    }
    uint8_t out[64];
    // Asking for nothing is a success, not an error.
    EXPECT_EQ(tc_HkdfExpand(TC_HASH_TYPE_SHA256, prk.data(), 48, nullptr, 0, out, 0), 0);
    EXPECT_EQ(tc_HkdfExpand(TC_HASH_TYPE_SHA256, prk.data(), 48, nullptr, 0, nullptr, 32), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_HkdfExpand(TC_HASH_TYPE_SHA256, nullptr, 48, nullptr, 0, out, 32), TC_ERR_BAD_ARG);
    // A null info is fine with length 0, as used above, but not with length 5.
    EXPECT_EQ(tc_HkdfExpand(TC_HASH_TYPE_SHA256, prk.data(), 48, nullptr, 5, out, 32), TC_ERR_BAD_ARG);
    // The one-shot function must refuse the same types as the two steps it combines.
    for (HashType type : {0, 1, 2, 9, 14, 15, 16}) {
        EXPECT_EQ(tc_HkdfExtract(type, nullptr, 0, prk.data(), 48, out), TC_ERR_BAD_ARG) << type;
        EXPECT_EQ(tc_HkdfExpand(type, prk.data(), 48, nullptr, 0, out, 32), TC_ERR_BAD_ARG) << type;
        EXPECT_EQ(tc_Hkdf(type, prk.data(), 48, nullptr, 0, nullptr, 0, out, 32), TC_ERR_BAD_ARG) << type;
    }
    EXPECT_EQ(tc_HkdfExtract(TC_HASH_TYPE_SHA256, nullptr, 0, nullptr, 5, out), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_HkdfExtract(TC_HASH_TYPE_SHA256, nullptr, 0, prk.data(), 5, nullptr), TC_ERR_BAD_ARG);
}

namespace {

// Parameters of one PRF call, shared by the comparison with OpenSSL and by Limits, which leaves
// the digest name empty because it only looks at return codes.
struct PrfCase {
    // Zero selects the older form, whose expected PRF is MD5-SHA1 whatever mac says; otherwise mac
    // chooses the hash.
    int tls12;
    int mac;
    // Label and seed are counted together because the PRF runs over their concatenation.
    uint32_t secretLen, labelSeedLen, outLen;
    const char* digest; // openssl's name of the expected PRF
};

// Calls the PRF and hands back the output, with the return code in ret. A labelSeedLen of 77 is
// split into a 13-byte label and a 64-byte seed; with 13 or less the seed is null with length 0.
Bytes Prf(const PrfCase& c, const Bytes& secret, const Bytes& labelSeed, int* ret)
{
    // The label is the first 13 bytes of label || seed, the rest the seed.
    const uint32_t labelLen = c.labelSeedLen < 13 ? c.labelSeedLen : 13;
    // The spare last byte shows whether the call wrote beyond outLen, and it is checked even when
    // the call is refused.
    Bytes out(c.outLen + 1, 0xee);
    *ret = tc_TlsPrf(out.data(), c.outLen, Ptr(secret), Len(secret), Ptr(labelSeed), labelLen,
                     c.labelSeedLen > labelLen ? labelSeed.data() + labelLen : nullptr, c.labelSeedLen - labelLen,
                     c.tls12, c.mac, nullptr, TC_INVALID_DEVID);
    EXPECT_EQ(out[c.outLen], 0xee) << "wrote past the output";
    out.resize(c.outLen);
    return out;
}

} // namespace

// Secrets of odd and even length (an odd one shares its middle byte between
// the halves), outputs that do and do not end on a digest block, and every
// MAC number's choice of hash, against `openssl kdf ... TLS1-PRF`.
TEST(TlsPrf, MatchesOpensslKdf)
{
    if (!HaveProgram("openssl"))
        TIRN_MISSING() << "openssl not found";
    // The row with 520, 128 and 224 sits exactly on the limits of the older form; Limits shows
    // that one more of any of them is refused.
    const PrfCase cases[] = {
        {0, 2, 47, 77, 104, "MD5-SHA1"},  {0, 2, 48, 77, 104, "MD5-SHA1"},  {0, 2, 1, 13, 1, "MD5-SHA1"},
        {0, 2, 47, 77, 12, "MD5-SHA1"},   {0, 2, 520, 128, 224, "MD5-SHA1"}, {0, 4, 3, 20, 48, "MD5-SHA1"},
        {1, 4, 47, 77, 100, "SHA256"},    {1, 5, 47, 77, 100, "SHA384"},     {1, 2, 48, 77, 12, "SHA256"},
        {1, 1, 48, 77, 48, "SHA256"},     {1, 3, 48, 77, 48, "SHA256"},      {1, 0, 48, 77, 48, "SHA256"},
        {1, 8, 48, 77, 48, "SHA256"},     {1, 5, 48, 128, 97, "SHA384"},     {1, 4, 1000, 128, 300, "SHA256"},
        // Kept as built: in the TLS 1.2 form these MAC numbers give SHA-1.
        {1, 6, 48, 77, 48, "SHA1"},       {1, 7, 48, 77, 48, "SHA1"},        {1, 255, 48, 77, 41, "SHA1"},
        {1, 9, 48, 77, 48, "SHA1"},
    };
    std::string script;
    // Kept from the first loop so that the library gets the very bytes that were written into the
    // script.
    std::vector<std::pair<Bytes, Bytes>> inputs;
    for (const PrfCase& c : cases) {
        // Starting from the length makes secrets of different lengths start differently. The cast
        // wraps: 520 starts at 8.
        const Bytes secret = Range(static_cast<uint8_t>(c.secretLen), c.secretLen);
        Bytes labelSeed = Range(static_cast<uint8_t>(c.outLen * 3), c.labelSeedLen);
        inputs.emplace_back(secret, labelSeed);
        // OpenSSL separates the bytes with colons. tr removes these and any newline, and echo then
        // ends the line, so there is one line per case even if openssl prints nothing, and later
        // cases stay aligned.
        script += "openssl kdf -keylen " + std::to_string(c.outLen) + " -kdfopt digest:" + c.digest +
                  " -kdfopt hexsecret:" + ToHex(secret) + " -kdfopt hexseed:" + ToHex(labelSeed) +
                  " TLS1-PRF | tr -d ':\\n'; echo\n";
    }
    ScratchDir dir;
    const CommandResult r = RunCommand("sh " + dir.Write("prf.sh", script));
    // The script's status is that of its last echo, so a failing openssl is not seen here; it
    // leaves an empty line that fails the comparison below.
    ASSERT_EQ(r.status, 0);
    std::istringstream lines(r.output);
    for (size_t i = 0; i < std::size(cases); i++) {
        std::string expected;
        std::getline(lines, expected);
        int ret = -1;
        const Bytes out = Prf(cases[i], inputs[i].first, inputs[i].second, &ret);
        ASSERT_EQ(ret, 0) << "case " << i;
        // OpenSSL prints capital hex digits. Decoding and encoding again brings the expected value
        // into the form ToHex gives.
        EXPECT_EQ(ToHex(out), ToHex(FromHex(expected))) << "case " << i << " (" << cases[i].digest << ")";
    }
}

// The older form has fixed limits: 520 bytes of secret, 128 of label and seed together, 224 of
// output. The newer form keeps only the one on label and seed.
TEST(TlsPrf, Limits)
{
    struct Case {
        PrfCase c;
        int expected;
    };
    // The refused rows exceed one limit by one byte each. The fifth row exceeds two of them at
    // once in the newer form, where it must succeed; the rest show that empty output and empty
    // inputs are accepted.
    const Case cases[] = {
        {{0, 2, 521, 77, 48, ""}, TC_ERR_BUFFER},  {{0, 2, 520, 77, 225, ""}, TC_ERR_BUFFER},
        {{0, 2, 48, 129, 48, ""}, TC_ERR_BUFFER},  {{1, 4, 48, 129, 48, ""}, TC_ERR_BUFFER},
        {{1, 4, 521, 128, 225, ""}, 0},            {{0, 2, 48, 77, 0, ""}, 0},
        {{1, 5, 48, 77, 0, ""}, 0},                {{0, 2, 0, 0, 16, ""}, 0},
    };
    for (const Case& t : cases) {
        const Bytes secret = Range(1, t.c.secretLen), labelSeed = Range(2, t.c.labelSeedLen);
        int ret = 1;
        // The output is not needed, but Prf still checks the byte after it.
        Prf(t.c, secret, labelSeed, &ret);
        EXPECT_EQ(ret, t.expected) << t.c.tls12 << "/" << t.c.secretLen << "/" << t.c.labelSeedLen << "/"
                                   << t.c.outLen;
    }
    // Null buffers with lengths are refused, never followed.
    uint8_t out[16];
    const uint8_t b[4] = {};
    // Each call makes just one pointer null while its length stays above 0, and both forms must
    // catch it.
    for (int tls12 : {0, 1}) {
        EXPECT_EQ(tc_TlsPrf(nullptr, 16, b, 4, b, 4, b, 4, tls12, 4, nullptr, -2), TC_ERR_BAD_ARG);
        EXPECT_EQ(tc_TlsPrf(out, 16, nullptr, 4, b, 4, b, 4, tls12, 4, nullptr, -2), TC_ERR_BAD_ARG);
        EXPECT_EQ(tc_TlsPrf(out, 16, b, 4, nullptr, 4, b, 4, tls12, 4, nullptr, -2), TC_ERR_BAD_ARG);
        EXPECT_EQ(tc_TlsPrf(out, 16, b, 4, b, 4, nullptr, 4, tls12, 4, nullptr, -2), TC_ERR_BAD_ARG);
    }
}
