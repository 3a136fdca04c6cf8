// Elliptic curves against outside ground truth: Wycheproof ECDSA and ECDH
// files, and OpenSSL as key generator, signer, verifier and ECDH peer on
// all five curves.
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "ecc_fixture.h"
#include "hex.h"
#include "process.h"
#include "tirncrypt/ecc.h"
#include "tirncrypt/error.h"
#include "tirncrypt/hash.h"
#include "vectors.h"

using namespace ecctest;
using tirntest::Bytes;
using tirntest::FromHex;
using tirntest::HexField;
using tirntest::Json;
using tirntest::ToHex;

namespace {

// Checks the library's elliptic-curve calls against answers it did not produce. The Wycheproof
// suites take one JSON file per parameter, import its keys for the file's curve, run a
// verification or a key agreement, and hand each outcome to a tally that is judged at the end. The
// OpenSSL suites take a curve index, run the command-line tool, read its keys, signatures and
// secrets back as hex, and compare them with the library's results. That index selects from this
// table, from kCurveIds and from tc_EccGetCurveParams, so the three must keep one order.
const char* const kOpensslNames[TC_ECC_CURVE_COUNT] = {"secp224r1", "prime239v1", "prime256v1", "secp384r1",
                                                      "secp521r1"};

// Any name other than the three tested here ends up as SHA-512, so a file that names another hash
// needs its own branch before the final return.
int HashTypeFor(const std::string& sha)
{
    if (sha == "SHA-224")
        return TC_HASH_TYPE_SHA224;
    if (sha == "SHA-256")
        return TC_HASH_TYPE_SHA256;
    if (sha == "SHA-384")
        return TC_HASH_TYPE_SHA384;
    return TC_HASH_TYPE_SHA512;
}

// Hashes into a buffer of 64 bytes, enough for SHA-512, then cuts it to the digest's real size,
// such as 28 bytes for SHA-224. A hash failure is only recorded by EXPECT_EQ, so the caller still
// gets a buffer of that size.
Bytes Digest(int type, const Bytes& msg)
{
    Bytes out(64);
    int size = tc_HashGetDigestSize(static_cast<HashType>(type));
    EXPECT_EQ(tc_Hash(static_cast<HashType>(type), msg.data(), static_cast<uint32_t>(msg.size()), out.data(), 64), 0);
    out.resize(static_cast<size_t>(size));
    return out;
}

struct EcdsaFile {
    const char* file;
    int curveId;
    bool p1363;
};

// By file name, so the test names stay the same from run to run.
void PrintTo(const EcdsaFile& f, std::ostream* os)
{
    *os << f.file;
}

class WycheproofEcdsa : public ::testing::TestWithParam<EcdsaFile> {};

constexpr const char* kLenientDer = "the DER reader is lenient about length forms and integer signs";

// BerEncodedSignature and MissingZero cases are accepted: the DER reader
// stays lenient about length forms and integer signs.
TEST_P(WycheproofEcdsa, Verify)
{
    const EcdsaFile& f = GetParam();
    TIRN_LOAD_WYCHEPROOF_OR_SKIP(doc, f.file);
    tirntest::WycheproofTally tally(f.file, doc,
                                    {{"BerEncodedSignature", tirntest::Expect::kEitherWay, kLenientDer},
                                     {"MissingZero", tirntest::Expect::kEitherWay, kLenientDer}});
    for (const Json& group : doc.at("testGroups")) {
        Bytes pub = HexField(group.at("publicKey"), "uncompressed");
        int hashType = HashTypeFor(group.at("sha").get<std::string>());
        Key key;
        int err = tc_EccImportX963ForCurve(pub.data(), static_cast<uint32_t>(pub.size()), key.get(), f.curveId);
        ASSERT_EQ(err, 0) << ToHex(pub);
        for (const Json& tc : group.at("tests")) {
            Bytes hash = Digest(hashType, HexField(tc, "msg"));
            Bytes sig = HexField(tc, "sig");
            if (f.p1363) {
                // 160 bytes hold the longest case: two 66-byte integers, each with a 2-byte header
                // and perhaps a zero pad, and a 3-byte outer header come to 2 * 69 + 3 = 141.
                Bytes der(160);
                uint32_t derLen = static_cast<uint32_t>(der.size());
                size_t half = sig.size() / 2;
                // Both halves must be exactly as wide as the curve's key size, so for secp256r1
                // only 64 bytes pass. Without this a short, odd or over-long signature could be
                // split at the wrong place and judged as a different r and s.
                bool shapeOk = !sig.empty() && sig.size() % 2 == 0 &&
                               half == static_cast<size_t>(tc_EccKeySize(key.get()));
                if (!shapeOk || tc_EccSigFromRawRs(sig.data(), static_cast<uint32_t>(half), sig.data() + half,
                                                   static_cast<uint32_t>(half), der.data(), &derLen) != 0) {
                    tally.Record(tc, false, "raw form");
                    continue;
                }
                der.resize(derLen);
                sig = der;
            }
            // Starts at a value that is neither verdict, so a call that returned without writing
            // it can't pass for a valid signature.
            int result = -1;
            // An empty vector's data() may be null, so the hash pointer stands in for it with
            // length 0: the case then tests an empty signature and not a null argument.
            int ret = tc_EccVerifyHash(sig.empty() ? hash.data() : sig.data(), static_cast<uint32_t>(sig.size()),
                                       hash.data(), static_cast<uint32_t>(hash.size()), &result, key.get());
            tally.Record(tc, ret == 0 && result == 1, "ret " + std::to_string(ret));
        }
    }
    tally.Check();
}

INSTANTIATE_TEST_SUITE_P(
    Files, WycheproofEcdsa,
    ::testing::Values(EcdsaFile{"ecdsa_secp224r1_sha224_test.json", TC_ECC_SECP224R1, false},
                      EcdsaFile{"ecdsa_secp256r1_sha256_test.json", TC_ECC_SECP256R1, false},
                      EcdsaFile{"ecdsa_secp384r1_sha384_test.json", TC_ECC_SECP384R1, false},
                      EcdsaFile{"ecdsa_secp521r1_sha512_test.json", TC_ECC_SECP521R1, false},
                      EcdsaFile{"ecdsa_secp224r1_sha224_p1363_test.json", TC_ECC_SECP224R1, true},
                      EcdsaFile{"ecdsa_secp256r1_sha256_p1363_test.json", TC_ECC_SECP256R1, true},
                      EcdsaFile{"ecdsa_secp384r1_sha384_p1363_test.json", TC_ECC_SECP384R1, true},
                      EcdsaFile{"ecdsa_secp521r1_sha512_p1363_test.json", TC_ECC_SECP521R1, true}));

struct EcdhFile {
    const char* file;
    int curveId;
};

void PrintTo(const EcdhFile& f, std::ostream* os)
{
    *os << f.file;
}

class WycheproofEcdh : public ::testing::TestWithParam<EcdhFile> {};

TEST_P(WycheproofEcdh, SharedSecret)
{
    const EcdhFile& f = GetParam();
    TIRN_LOAD_WYCHEPROOF_OR_SKIP(doc, f.file);
    tirntest::WycheproofTally tally(f.file, doc, {tirntest::kRejectsCompressed});
    Rng rng;
    for (const Json& group : doc.at("testGroups")) {
        for (const Json& tc : group.at("tests")) {
            Bytes pub = HexField(tc, "public");
            Bytes priv = HexField(tc, "private");
            Bytes shared = HexField(tc, "shared");
            size_t skip = 0;
            // Drops leading zero bytes but keeps the last byte, so a scalar of zero still goes in
            // as one byte. A 33-byte private value that begins with a single 00 on a 256-bit curve
            // is passed on as 32 bytes.
            while (skip + 1 < priv.size() && priv[skip] == 0)
                skip++;
            Key peer, own;
            int err = tc_EccImportX963ForCurve(pub.data(), static_cast<uint32_t>(pub.size()), peer.get(), f.curveId);
            if (err == 0)
                err = tc_EccImportPrivateKeyForCurve(priv.data() + skip, static_cast<uint32_t>(priv.size() - skip),
                                                     nullptr, 0, own.get(), f.curveId);
            uint8_t out[66];
            uint32_t len = sizeof(out);
            if (err == 0) {
                tc_EccSetRng(own.get(), rng.get());
                err = tc_EccSharedSecret(own.get(), peer.get(), out, &len);
            }
            // The comparison covers length and content, so a secret of the wrong size or value
            // counts as not accepted. out and len are read only after success.
            bool accepted = err == 0 && Bytes(out, out + len) == shared;
            tally.Record(tc, accepted, "ret " + std::to_string(err));
        }
    }
    tally.Check();
}

INSTANTIATE_TEST_SUITE_P(Files, WycheproofEcdh,
                         ::testing::Values(EcdhFile{"ecdh_secp224r1_ecpoint_test.json", TC_ECC_SECP224R1},
                                           EcdhFile{"ecdh_secp256r1_ecpoint_test.json", TC_ECC_SECP256R1},
                                           EcdhFile{"ecdh_secp384r1_ecpoint_test.json", TC_ECC_SECP384R1},
                                           EcdhFile{"ecdh_secp521r1_ecpoint_test.json", TC_ECC_SECP521R1}));

// An OpenSSL EC private key (ECPrivateKey DER): the scalar and the point.
struct OpensslKey {
    Bytes d;
    Bytes point;
};

// Reads the fixed layout by offset and is no general DER parser. One length byte puts the version
// at offset 2; the 0x81 form, which secp384r1 and secp521r1 need, puts it at 3. From there the
// octet string's tag is 3 bytes on, its length 4 and the scalar 5. False means that the tags or
// sizes didn't fit; out is already filled when the point's first byte is the reason.
bool ParseEcPrivateKey(const Bytes& der, int size, OpensslKey* out)
{
    // 30 len 02 01 01 04 dlen d ... with the point as the DER's last bytes
    size_t i = der.size() > 1 && der[1] == 0x81 ? 3 : 2;
    if (der.size() < i + 5 || der[i] != 0x02 || der[i + 3] != 0x04)
        return false;
    size_t dl = der[i + 4];
    size_t pl = static_cast<size_t>(2 * size + 1);
    if (der.size() < i + 5 + dl + pl)
        return false;
    out->d.assign(der.begin() + static_cast<long>(i + 5), der.begin() + static_cast<long>(i + 5 + dl));
    out->point.assign(der.end() - static_cast<long>(pl), der.end());
    return out->point[0] == 0x04;
}

std::vector<Bytes> HexLines(const std::string& text)
{
    std::vector<Bytes> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            lines.push_back(FromHex(line));
    return lines;
}

// Expands to an if without braces that the caller's semicolon closes, so it belongs on a line of
// its own at the top of a test and not in front of an else.
#define SKIP_WITHOUT_OPENSSL()                                  \
    if (!tirntest::HaveProgram("openssl"))                      \
    TIRN_MISSING() << "openssl not found"

class OpensslCurve : public ::testing::TestWithParam<int> {};

// d * G for OpenSSL-generated key pairs.
TEST_P(OpensslCurve, PublicKeysMatch)
{
    SKIP_WITHOUT_OPENSSL();
    int index = GetParam();
    int size = tc_EccGetCurveParams(index)->size;
    const int kKeys = 200;
    // Each pass of the shell loop prints one key as a single hex line: od -v keeps repeated rows
    // instead of folding them into an asterisk, tr joins its rows, and echo ends the line.
    std::string cmd = "for i in $(seq " + std::to_string(kKeys) + "); do openssl ecparam -name " +
                      kOpensslNames[index] +
                      " -genkey -noout -outform DER | od -An -tx1 -v | tr -d ' \\n'; echo; done";
    auto res = tirntest::RunCommand(cmd);
    ASSERT_EQ(res.status, 0);
    std::vector<Bytes> keys = HexLines(res.output);
    // The loop's exit status is that of its last echo, so a failed key generation shows up here:
    // HexLines drops the blank line and the count falls below 200.
    ASSERT_EQ(keys.size(), static_cast<size_t>(kKeys));
    Rng rng;
    int matched = 0;
    for (const Bytes& der : keys) {
        OpensslKey k;
        ASSERT_TRUE(ParseEcPrivateKey(der, size, &k)) << ToHex(der);
        Key ours;
        // Only the scalar goes in, with no public point, so the point exported below has to come
        // from the library's own multiplication.
        ASSERT_EQ(tc_EccImportPrivateKeyForCurve(k.d.data(), static_cast<uint32_t>(k.d.size()), nullptr, 0,
                                                 ours.get(), kCurveIds[index]),
                  0);
        ASSERT_EQ(tc_EccMakePublicWithRng(ours.get(), nullptr, rng.get()), 0);
        Bytes point(k.point.size());
        uint32_t len = static_cast<uint32_t>(point.size());
        ASSERT_EQ(tc_EccExportX963(ours.get(), point.data(), &len), 0);
        matched += point == k.point;
    }
    EXPECT_EQ(matched, kKeys);
}

// A DER SubjectPublicKeyInfo around an X9.63 point, for OpenSSL.
Bytes Spki(int index, const Bytes& point)
{
    const EccCurveParams* c = tc_EccGetCurveParams(index);
    Bytes alg = FromHex("06072a8648ce3d0201");
    alg.push_back(0x06);
    alg.push_back(static_cast<uint8_t>(c->oidLength));
    alg.insert(alg.end(), c->oid, c->oid + c->oidLength);
    // A body of 128 bytes or more gets the 0x81 long form: secp521r1's 134-byte bit string starts
    // 03 81 86, while secp256r1's 66 bytes give 03 42. One length byte is written, so a body must
    // stay below 256 bytes.
    auto wrap = [](uint8_t tag, const Bytes& body) {
        Bytes out{tag};
        if (body.size() >= 0x80)
            out.push_back(0x81);
        out.push_back(static_cast<uint8_t>(body.size()));
        out.insert(out.end(), body.begin(), body.end());
        return out;
    };
    Bytes bits{0x00};
    bits.insert(bits.end(), point.begin(), point.end());
    Bytes body = wrap(0x30, alg);
    Bytes bs = wrap(0x03, bits);
    body.insert(body.end(), bs.begin(), bs.end());
    return wrap(0x30, body);
}

// Signatures both ways and ECDH agreement with OpenSSL; on prime239v1 the
// 256-bit hashes exercise the shift of the hash truncation, and 64-byte
// hashes cut to the order's length on every curve.
TEST_P(OpensslCurve, SignVerifyDerive)
{
    SKIP_WITHOUT_OPENSSL();
    int index = GetParam();
    int size = tc_EccGetCurveParams(index)->size;
    tirntest::ScratchDir dir;
    std::string d = dir.Path();
    std::string name = kOpensslNames[index];
    auto run = [&](const std::string& cmd) { return tirntest::RunCommand("cd " + d + " && " + cmd); };
    ASSERT_EQ(run("openssl ecparam -name " + name + " -genkey -noout -out k.pem && openssl ec -in k.pem "
                  "-outform DER -out k.der 2>/dev/null")
                  .status,
              0);
    auto der = run("od -An -tx1 -v k.der | tr -d ' \\n'");
    OpensslKey ok;
    ASSERT_TRUE(ParseEcPrivateKey(FromHex(der.output), size, &ok));
    Key key;
    ASSERT_EQ(tc_EccImportPrivateKeyForCurve(ok.d.data(), static_cast<uint32_t>(ok.d.size()), ok.point.data(),
                                             static_cast<uint32_t>(ok.point.size()), key.get(), kCurveIds[index]),
              0);
    ASSERT_EQ(tc_EccCheckKey(key.get()), 0);
    Rng rng;
    // 20 bytes are shorter than every curve's order, and 64 bytes are longer than all but
    // secp521r1's. With 32 bytes on prime239v1, 239 of 256 bits count: 30 bytes hold 240, so one
    // more bit has to be shifted out.
    for (uint32_t hlen : {20u, 32u, 48u, 64u}) {
        for (int round = 0; round < 3; round++) {
            Bytes hash(hlen);
            ASSERT_EQ(tc_RNG_GenerateBlock(rng.get(), hash.data(), hlen), 0);
            std::string h = dir.Write("h.bin", std::string(hash.begin(), hash.end()));
            // ours signs, OpenSSL verifies
            uint8_t sig[160];
            uint32_t sl = sizeof(sig);
            ASSERT_EQ(tc_EccSignHash(hash.data(), hlen, sig, &sl, rng.get(), key.get()), 0);
            dir.Write("s.der", std::string(sig, sig + sl));
            auto v = run("openssl pkeyutl -verify -inkey k.pem -in h.bin -sigfile s.der");
            EXPECT_NE(v.output.find("Signature Verified Successfully"), std::string::npos)
                << name << " hash " << hlen << ": " << v.output;
            // OpenSSL signs, ours verifies
            auto s = run("openssl pkeyutl -sign -inkey k.pem -in h.bin | od -An -tx1 -v | tr -d ' \\n'");
            ASSERT_EQ(s.status, 0);
            Bytes osig = FromHex(s.output);
            int result = 0;
            // Return code and result are checked apart: zero says that the signature could be
            // processed, and only result 1 that it matches the hash.
            ASSERT_EQ(tc_EccVerifyHash(osig.data(), static_cast<uint32_t>(osig.size()), hash.data(), hlen, &result,
                                       key.get()),
                      0);
            EXPECT_EQ(result, 1) << name << " hash " << hlen;
        }
    }
    // ECDH: OpenSSL's key with our public point, and ours with OpenSSL's
    for (int round = 0; round < 3; round++) {
        Key peer;
        ASSERT_EQ(tc_EccGenerateKey(rng.get(), 0, peer.get(), kCurveIds[index]), 0);
        Bytes point(static_cast<size_t>(2 * size + 1));
        uint32_t pl = static_cast<uint32_t>(point.size());
        ASSERT_EQ(tc_EccExportX963(peer.get(), point.data(), &pl), 0);
        Bytes spki = Spki(index, point);
        dir.Write("peer.der", std::string(spki.begin(), spki.end()));
        auto dv = run("openssl pkeyutl -derive -inkey k.pem -peerkey peer.der -peerform DER | od -An -tx1 -v | "
                      "tr -d ' \\n'");
        ASSERT_EQ(dv.status, 0);
        tc_EccSetRng(peer.get(), rng.get());
        uint8_t out[66];
        uint32_t len = sizeof(out);
        ASSERT_EQ(tc_EccSharedSecret(peer.get(), key.get(), out, &len), 0);
        EXPECT_EQ(Bytes(out, out + len), FromHex(dv.output)) << name;
    }
}

// The range leaves out its upper end, so the indices run from 0 to TC_ECC_CURVE_COUNT - 1.
// GoogleTest takes only letters, digits and underscores in these names, which the OpenSSL curve
// names satisfy.
INSTANTIATE_TEST_SUITE_P(Curves, OpensslCurve, ::testing::Range(0, TC_ECC_CURVE_COUNT),
                         [](const ::testing::TestParamInfo<int>& p) {
                             return std::string(kOpensslNames[p.param]);
                         });

} // namespace
