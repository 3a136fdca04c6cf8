// AES-GCM, its stored-IV form and GMAC, on every code path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cipher_paths.h"
#include "hex.h"
#include "process.h"
#include "rng.h"
#include "tirncrypt/aes.h"
#include "tirncrypt/error.h"
#include "tirncrypt/hash.h"
#include "vectors.h"

using namespace tirntest;

namespace {

// Checks AES-GCM sealing and opening, the form that keeps its IV in the state, and GMAC, against
// published vectors and Python's AESGCM. Tests on this fixture run once per path of AesPaths(),
// with the feature mask set before a key is. Seal and Open key a new state through GcmKey for each
// call, and Open also checks that a failure leaves the output alone. The stored-IV tests instead
// keep one state, because its register, nonce size and invocation count change from call to call.
// The plain TEST cases cover arguments, IV handling and GMAC with no path forced.
class GcmPath : public PathTest {
    std::vector<CipherPath> Paths() const override { return AesPaths(); }
};

// The API takes 32-bit lengths. The buffers in these tests are far below 4 GiB, so the cast loses
// nothing.
uint32_t Len(const Bytes& b)
{
    return static_cast<uint32_t>(b.size());
}

// tc_AesInit comes before the key. One state keyed this way serves both sealing and opening, with
// no direction to choose as there is for CBC. The checks are EXPECT because ASSERT can't be used
// in a function that returns a value.
AesState GcmKey(const Bytes& key)
{
    AesState aes;
    EXPECT_EQ(tc_AesInit(&aes, nullptr, TC_INVALID_DEVID), 0);
    EXPECT_EQ(tc_AesGcmSetKey(&aes, key.data(), Len(key)), 0);
    return aes;
}

// ct is as long as the plaintext and tag as long as was asked for, even when ret is an error, so
// look at ret before using them.
struct Sealed {
    int ret;
    Bytes ct, tag;
};

// Returns the code instead of expecting success, since the Wycheproof test also passes it inputs
// that may be refused. Empty vectors may hand over null pointers, which are accepted together with
// length 0.
Sealed Seal(const Bytes& key, const Bytes& iv, const Bytes& aad, const Bytes& pt, size_t tagLen = 16)
{
    AesState aes = GcmKey(key);
    Sealed s{0, Bytes(pt.size()), Bytes(tagLen)};
    s.ret = tc_AesGcmEncrypt(&aes, s.ct.data(), pt.data(), Len(pt), iv.data(), Len(iv), s.tag.data(),
                             static_cast<uint32_t>(tagLen), aad.data(), Len(aad));
    return s;
}

// Plaintext on success; the output must stay untouched on failure.
int Open(const Bytes& key, const Bytes& iv, const Bytes& aad, const Bytes& ct, const Bytes& tag, Bytes* pt)
{
    AesState aes = GcmKey(key);
    // A fill that isn't zero, so that even zero bytes written by a failing call would be seen.
    Bytes out(ct.size(), 0x5A);
    const int ret = tc_AesGcmDecrypt(&aes, out.data(), ct.data(), Len(ct), iv.data(), Len(iv), tag.data(),
                                     Len(tag), aad.data(), Len(aad));
    if (ret != 0) {
        EXPECT_EQ(out, Bytes(ct.size(), 0x5A)) << "plaintext written on failure";
    }
    // Callers that only want the code pass null. After a failure the caller gets the 0x5A fill, so
    // pt means something only when the result is 0.
    if (pt != nullptr)
        *pt = out;
    return ret;
}

// The test cases of the GCM submission (1-18): 8-byte IVs in 5/11/17, 60-byte in 6/12/18.
TEST_P(GcmPath, SubmissionTestCases)
{
    // 16 bytes. The longer keys are built from it: its first 8 bytes added make 24, and k + k
    // makes 32.
    const std::string k = "feffe9928665731c6d6a8f9467308308";
    const std::string p = "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
                          "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
    // 120 hex digits are 60 bytes, three full blocks and a partial one of 12, while p is exactly
    // four blocks.
    const std::string p60 = p.substr(0, 120);
    const std::string a = "feedfacedeadbeeffeedfacedeadbeefabaddad2";
    // GCM uses a 12-byte IV directly in its first counter block and hashes any other length with
    // GHASH, so the 8-byte and 60-byte IVs take a different route from the 12-byte one.
    const std::string iv = "cafebabefacedbaddecaf888", iv8 = "cafebabefacedbad";
    const std::string iv60 = "9313225df88406e555909c5aff5269aa6a7a9538534f7da1e4c303d2a318a728"
                             "c3c0c95156809539fcf0e2429a6b525416aedbf5a0de6a57a637b39b";
    // Counted in hex digits: 12 and 16 zero bytes. z16 serves both as a key and as a one-block
    // plaintext.
    const std::string z12(24, '0'), z16(32, '0');
    // Six cases for each key size, in the same order: empty, one zero block, four blocks without
    // additional data, then 60 bytes with additional data under the 12-, 8- and 60-byte IVs.
    const struct {
        std::string key, iv, pt, aad, ct, tag;
    } cases[] = {
        {z16, z12, "", "", "", "58e2fccefa7e3061367f1d57a4e7455a"},
        {z16, z12, z16, "", "0388dace60b6a392f328c2b971b2fe78", "ab6e47d42cec13bdf53a67b21257bddf"},
        {k, iv, p, "",
         "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa05"
         "1ba30b396a0aac973d58e091473f5985",
         "4d5c2af327cd64a62cf35abd2ba6fab4"},
        {k, iv, p60, a,
         "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa05"
         "1ba30b396a0aac973d58e091",
         "5bc94fbc3221a5db94fae95ae7121a47"},
        {k, iv8, p60, a,
         "61353b4c2806934a777ff51fa22a4755699b2a714fcdc6f83766e5f97b6c742373806900e49f24b22b097544d4896b42"
         "4989b5e1ebac0f07c23f4598",
         "3612d2e79e3b0785561be14aaca2fccb"},
        {k, iv60, p60, a,
         "8ce24998625615b603a033aca13fb894be9112a5c3a211a8ba262a3cca7e2ca701e4a9a4fba43c90ccdcb281d48c7c6f"
         "d62875d2aca417034c34aee5",
         "619cc5aefffe0bfa462af43c1699d050"},
        {std::string(48, '0'), z12, "", "", "", "cd33b28ac773f74ba00ed1f312572435"},
        {std::string(48, '0'), z12, z16, "", "98e7247c07f0fe411c267e4384b0f600",
         "2ff58d80033927ab8ef4d4587514f0fb"},
        {k + "feffe9928665731c", iv, p, "",
         "3980ca0b3c00e841eb06fac4872a2757859e1ceaa6efd984628593b40ca1e19c7d773d00c144c525ac619d18c84a3f47"
         "18e2448b2fe324d9ccda2710acade256",
         "9924a7c8587336bfb118024db8674a14"},
        {k + "feffe9928665731c", iv, p60, a,
         "3980ca0b3c00e841eb06fac4872a2757859e1ceaa6efd984628593b40ca1e19c7d773d00c144c525ac619d18c84a3f47"
         "18e2448b2fe324d9ccda2710",
         "2519498e80f1478f37ba55bd6d27618c"},
        {k + "feffe9928665731c", iv8, p60, a,
         "0f10f599ae14a154ed24b36e25324db8c566632ef2bbb34f8347280fc4507057fddc29df9a471f75c66541d4d4dad1c9"
         "e93a19a58e8b473fa0f062f7",
         "65dcc57fcf623a24094fcca40d3533f8"},
        {k + "feffe9928665731c", iv60, p60, a,
         "d27e88681ce3243c4830165a8fdcf9ff1de9a1d8e6b447ef6ef7b79828666e4581e79012af34ddd9e2f037589b292db3"
         "e67c036745fa22e7e9b7373b",
         "dcf566ff291c25bbb8568fc3d376a6d9"},
        {std::string(64, '0'), z12, "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
        {std::string(64, '0'), z12, z16, "", "cea7403d4d606b6e074ec5d3baf39d18",
         "d0d1c8a799996bf0265b98b5d48ab919"},
        {k + k, iv, p, "",
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838"
         "c5f61e6393ba7a0abcc9f662898015ad",
         "b094dac5d93471bdec1a502270e3cc6c"},
        {k + k, iv, p60, a,
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838"
         "c5f61e6393ba7a0abcc9f662",
         "76fc6ece0f4e1768cddf8853bb2d551b"},
        {k + k, iv8, p60, a,
         "c3762df1ca787d32ae47c13bf19844cbaf1ae14d0b976afac52ff7d79bba9de0feb582d33934a4f0954cc2363bc73f78"
         "62ac430e64abe499f47c9b1f",
         "3a337dbf46a792c45e454913fe2ea8f2"},
        {k + k, iv60, p60, a,
         "5a8def2f0c9e53f1f75d7853659e2a20eeb2b22aafde6419a058ab4f6f746bf40fc0c3b780f244452da3ebf1c5d82cde"
         "a2418997200ef82e44ae7e3f",
         "a44a8266ee1c8eb0c8b5d4cf5ae9f19a"},
    };
    // Counts from 1, so a failure message shows the number of the test case.
    int n = 0;
    for (const auto& c : cases) {
        n++;
        const Bytes key = FromHex(c.key), ivb = FromHex(c.iv), aad = FromHex(c.aad), pt = FromHex(c.pt);
        const Sealed s = Seal(key, ivb, aad, pt);
        ASSERT_EQ(s.ret, 0) << n;
        EXPECT_EQ(ToHex(s.ct), c.ct) << n;
        EXPECT_EQ(ToHex(s.tag), c.tag) << n;
        // Truncated tags: 12 bytes on encryption, down to 1 byte on decryption.
        const Sealed s12 = Seal(key, ivb, aad, pt, 12);
        // 24 hex digits are 12 bytes: a shorter tag is the front of the full one, not a different
        // value.
        EXPECT_EQ(ToHex(s12.tag), std::string(c.tag).substr(0, 24)) << n;
        Bytes back;
        EXPECT_EQ(Open(key, ivb, aad, s.ct, s.tag, &back), 0) << n;
        EXPECT_EQ(back, pt) << n;
        // Opening compares just the bytes it is given, so the front of a valid tag must pass at
        // any of these lengths.
        for (size_t tl : {1u, 4u, 13u}) {
            Bytes tag(s.tag.begin(), s.tag.begin() + tl);
            EXPECT_EQ(Open(key, ivb, aad, s.ct, tag, nullptr), 0) << n << " tag " << tl;
            // Changes the last byte that was kept, so a comparison that stops one byte early would
            // accept it and fail the test.
            tag.back() ^= 0x01;
            EXPECT_EQ(Open(key, ivb, aad, s.ct, tag, nullptr), TC_ERR_AES_GCM_AUTH) << n << " tag " << tl;
        }
        // Cases 1, 7 and 13 have no ciphertext, and size() - 1 would wrap around for them.
        if (!s.ct.empty()) {
            Bytes bad = s.ct;
            // The last byte lies in the partial block of the 60-byte cases, so this also shows
            // that the tail is authenticated.
            bad[bad.size() - 1] ^= 0x80;
            EXPECT_EQ(Open(key, ivb, aad, bad, s.tag, nullptr), TC_ERR_AES_GCM_AUTH) << n;
        }
    }
}

TEST_P(GcmPath, WycheproofGcm)
{
    TIRN_LOAD_WYCHEPROOF_OR_SKIP(doc, "aes_gcm_test.json");
    WycheproofTally tally("aes_gcm_test.json", doc);
    for (const auto& group : doc["testGroups"])
        for (const auto& t : group["tests"]) {
            const Bytes key = HexField(t, "key"), iv = HexField(t, "iv"), aad = HexField(t, "aad");
            const Bytes msg = HexField(t, "msg"), ct = HexField(t, "ct"), tag = HexField(t, "tag");
            // Sealing runs for every vector, with the tag length of the vector, whatever result
            // the vector states.
            const Sealed s = Seal(key, iv, aad, msg, tag.size());
            Bytes pt;
            const int ret = Open(key, iv, aad, ct, tag, &pt);
            const bool sealedSame = s.ret == 0 && s.ct == ct && s.tag == tag;
            // Counts as accepted only if opening succeeds, the plaintext matches and sealing gives
            // the same ciphertext and tag. A vector with a changed tag fails on the first of
            // these.
            tally.Record(t, ret == 0 && pt == msg && sealedSame);
            // Repeats the sealing half for valid vectors so that a mismatch is reported with its
            // tcId. Other vectors need not be reproduced.
            EXPECT_TRUE(t["result"] != "valid" || sealedSame) << t["tcId"];
        }
    tally.Check();
}

TEST_P(GcmPath, WycheproofGmac)
{
    TIRN_LOAD_WYCHEPROOF_OR_SKIP(doc, "aes_gmac_test.json");
    WycheproofTally tally("aes_gmac_test.json", doc);
    for (const auto& group : doc["testGroups"])
        for (const auto& t : group["tests"]) {
            const Bytes key = HexField(t, "key"), iv = HexField(t, "iv"), msg = HexField(t, "msg");
            const Bytes tag = HexField(t, "tag");
            // Two routes to the same answer: verification from the raw key, and below it a tag
            // computed through a keyed state and compared here.
            const int ret = tc_GmacVerify(key.data(), Len(key), iv.data(), Len(iv), msg.data(), Len(msg),
                                          tag.data(), Len(tag));
            GmacState gmac;
            Bytes computed(tag.size());
            bool same = false;
            // A step that is refused ends the chain and leaves same false. Verification must then
            // also return something other than 0, or the comparison below fails.
            if (tc_AesInit(&gmac.aes, nullptr, TC_INVALID_DEVID) == 0 &&
                tc_GmacSetKey(&gmac, key.data(), Len(key)) == 0 &&
                tc_GmacComputeTag(&gmac, iv.data(), Len(iv), msg.data(), Len(msg), computed.data(),
                                  Len(computed)) == 0)
                same = computed == tag;
            EXPECT_EQ(ret == 0, same) << t["tcId"];
            tally.Record(t, ret == 0);
        }
    tally.Check();
}

// NIST CAVP decryption files: tags of 4..16 bytes, IVs of 1..128 bytes, FAIL cases.
TEST_P(GcmPath, CavpDecrypt)
{
    const std::string py = Python();
    if (py.empty())
        TIRN_MISSING() << "python3 not found";
    // Asks Python where the package is installed. The import error is sent to /dev/null because a
    // missing package is an expected outcome.
    const CommandResult r = RunCommand(
        py + " -c 'import cryptography_vectors,os;print(os.path.dirname(cryptography_vectors.__file__))' 2>/dev/null");
    // Keeps the first line of the output, without its newline.
    std::string dir = r.output.substr(0, r.output.find('\n'));
    dir += "/ciphers/AES/GCM";
    // The status has to be checked as well as the path: after a failed import the output is empty
    // and dir is just the suffix added above.
    if (r.status != 0 || !std::filesystem::exists(dir))
        TIRN_MISSING() << "cryptography_vectors not installed";
    int cases = 0;
    for (const char* file : {"gcmDecrypt128.rsp", "gcmDecrypt192.rsp", "gcmDecrypt256.rsp"}) {
        std::ifstream in(dir + "/" + file);
        ASSERT_TRUE(in) << file;
        // Holds the fields of one record by name. It is cleared at every Count line, so a value
        // can't slip from one record into the next.
        std::map<std::string, std::string> f;
        std::string line;
        bool fail = false;
        // Runs the record gathered so far. It is called when the next record begins, so the first
        // call in a file finds no Key or Tag and returns without counting a case.
        auto run = [&] {
            if (f.count("Key") == 0 || f.count("Tag") == 0)
                return;
            Bytes pt;
            const int ret = Open(FromHex(f["Key"]), FromHex(f["IV"]), FromHex(f["AAD"]), FromHex(f["CT"]),
                                 FromHex(f["Tag"]), &pt);
            if (fail) {
                EXPECT_EQ(ret, TC_ERR_AES_GCM_AUTH) << file << " Count " << f["Count"];
            } else {
                EXPECT_EQ(ret, 0) << file << " Count " << f["Count"];
                EXPECT_EQ(ToHex(pt), f["PT"]) << file << " Count " << f["Count"];
            }
            cases++;
        };
        while (std::getline(in, line)) {
            // With a carriage return left on, the comparison with "FAIL" below would never match
            // and a record that must be refused would be expected to open.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // rfind with position 0 is a test for a prefix. The finished record has to run before
            // its fields and the fail flag are reset.
            if (line.rfind("Count = ", 0) == 0) {
                run();
                f.clear();
                fail = false;
            }
            if (line == "FAIL")
                fail = true;
            // "Key = 11" is stored as f["Key"] = "11". A section header such as "[Keylen = 128]"
            // also contains " = ", hence the check for the bracket. A field with nothing after the
            // equals sign is stored as an empty string.
            const size_t eq = line.find(" = ");
            if (eq != std::string::npos && line[0] != '[')
                f[line.substr(0, eq)] = line.substr(eq + 3);
            else if (eq == std::string::npos && line.find(" =") != std::string::npos && line[0] != '[')
                f[line.substr(0, line.find(" ="))] = "";
        }
        // No Count line follows the last record, so it would be left out without this call.
        run();
    }
    // Catches a parser that drops records: 3 * 7875 = 23625 cases in all.
    EXPECT_EQ(cases, 3 * 7875); // every Count of the three files
}

// Python's AESGCM for IVs of 8..128 bytes (its range) and random lengths.
TEST_P(GcmPath, MatchesPython)
{
    const std::string py = Python();
    if (py.empty())
        TIRN_MISSING() << "python3 not found";
    // The IV length is 8 + n % 121, so n from 0 to 120 covers 8 to 128 bytes once and the rest
    // repeat the short ones. Empty fields are printed as '-' because they are read back by
    // whitespace, where an empty field would vanish and shift the others. The seed is fixed, so
    // every path sees the same cases.
    const std::string script = R"(
import random
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
r = random.Random(77)
for n in range(160):
    k = r.randbytes(r.choice([16, 24, 32]))
    iv = r.randbytes(8 + n % 121)
    aad = r.randbytes(r.choice([0, 1, 13, 16, 17, 64, 300]))
    pt = r.randbytes(r.choice([0, 1, 15, 16, 17, 63, 64, 65, 255, 256, 257, 1000, 4096 + 7]))
    ct = AESGCM(k).encrypt(iv, pt, aad)
    print(k.hex(), iv.hex(), aad.hex() or '-', pt.hex() or '-', ct.hex())
)";
    ScratchDir dir;
    const CommandResult r = RunCommand(py + " " + dir.Write("gcm.py", script));
    // A script that can't import the library ends with a non-zero status, which is treated as a
    // missing tool and not as a failure.
    if (r.status != 0)
        TIRN_MISSING() << "python cryptography not available";
    std::istringstream lines(r.output);
    std::string k, iv, aad, pt, ct;
    int n = 0;
    while (lines >> k >> iv >> aad >> pt >> ct) {
        const Bytes key = FromHex(k), ivb = FromHex(iv), ad = FromHex(aad == "-" ? "" : aad);
        const Bytes p = FromHex(pt == "-" ? "" : pt), c = FromHex(ct);
        const Sealed s = Seal(key, ivb, ad, p);
        ASSERT_EQ(s.ret, 0);
        // Python returns the ciphertext with the 16-byte tag behind it, so the two parts are
        // joined the same way before comparing.
        Bytes joined = s.ct;
        joined.insert(joined.end(), s.tag.begin(), s.tag.end());
        EXPECT_EQ(joined, c) << "case " << n << " iv " << ivb.size() << " pt " << p.size();
        Bytes back;
        EXPECT_EQ(Open(key, ivb, ad, s.ct, s.tag, &back), 0);
        EXPECT_EQ(back, p);
        n++;
    }
    // The loop also ends at a line it can't read, so the count shows that all the output was used.
    EXPECT_EQ(n, 160);
}

// In place over a buffer, and with no tag asked for.
TEST_P(GcmPath, InPlaceAndNoTag)
{
    const Bytes key(16, 0x42), iv(12, 0x24), aad(5, 0x01);
    Bytes data(1000);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<uint8_t>(i * 7);
    // Made with separate input and output buffers, as the reference for the in-place call. It also
    // supplies the tag for opening, since the call below returns none.
    const Sealed ref = Seal(key, iv, aad, data);
    AesState aes = GcmKey(key);
    Bytes buf = data;
    // A null tag pointer is accepted here and the ciphertext is still written. Opening has no such
    // form: a null tag is refused there.
    ASSERT_EQ(tc_AesGcmEncrypt(&aes, buf.data(), buf.data(), Len(buf), iv.data(), 12, nullptr, 16, aad.data(),
                               Len(aad)),
              0);
    EXPECT_EQ(buf, ref.ct);
    ASSERT_EQ(tc_AesGcmDecrypt(&aes, buf.data(), buf.data(), Len(buf), iv.data(), 12, ref.tag.data(), 16,
                               aad.data(), Len(aad)),
              0);
    EXPECT_EQ(buf, data);
}

// One oracle record per message of SweepCases: every length 0..1024 and
// 40 random ones up to 64 KiB, for 16- and 32-byte keys.
struct SweepCase {
    // Length in bytes of the message and of the key, in the order the script prints them.
    uint32_t len, keyLen;
    // Both in hex. ctDigest is the SHA-256 of the ciphertext without its tag, which keeps each
    // record short for messages of up to 64 KiB.
    std::string ctDigest, tag;
};

// Byte i is (i * mul + add) mod 256, so Pattern(3, 7, 250) is 250, 1, 8. It must match the
// expressions in the sweep script, as only digests and tags come back from Python and the inputs
// are rebuilt here.
Bytes Pattern(size_t n, size_t mul, size_t add)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(i * mul + add);
    return b;
}

// Python's AESGCM over the sweep, read once per run; empty when unavailable.
const std::vector<SweepCase>& SweepOracle()
{
    // A static local runs its initializer on the first call only, so all paths in one run share a
    // single Python run. An empty result is kept as well and isn't tried again.
    static const std::vector<SweepCase> cases = [] {
        std::vector<SweepCase> out;
        const std::string py = Python();
        if (py.empty())
            return out;
        // Inputs follow from the length n and key size ks alone. For ks 16 the key starts at byte
        // 3 * 16 = 48, the IV starts at n, and the additional data is n % 29 bytes long. Changing
        // a formula here means changing the matching Pattern call in the sweep test.
        const std::string script = R"(
import random, hashlib
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
r = random.Random(2033)
for n in list(range(1025)) + [r.randrange(1025, 65537) for _ in range(40)]:
    for ks in (16, 32):
        key = bytes((3 * ks + i) & 0xff for i in range(ks))
        iv = bytes((n + i) & 0xff for i in range(12))
        aad = bytes((5 * n + i) & 0xff for i in range(n % 29))
        pt = bytes((7 * i + n) & 0xff for i in range(n))
        ct = AESGCM(key).encrypt(iv, pt, aad)
        print(n, ks, hashlib.sha256(ct[:-16]).hexdigest(), ct[-16:].hex())
)";
        ScratchDir dir;
        const CommandResult r = RunCommand(py + " " + dir.Write("sweep.py", script));
        if (r.status != 0)
            return out;
        std::istringstream lines(r.output);
        SweepCase c;
        // No field is ever empty, since even a zero-length message has a digest and a tag, so
        // reading by whitespace stays in step.
        while (lines >> c.len >> c.keyLen >> c.ctDigest >> c.tag)
            out.push_back(c);
        return out;
    }();
    return cases;
}

// Every length against the oracle, sealed from and into misaligned buffers,
// opened in place, and refused with a changed tag without a byte written.
TEST_P(GcmPath, LengthSweepMatchesPython)
{
    const std::vector<SweepCase>& cases = SweepOracle();
    if (cases.empty())
        TIRN_MISSING() << "python cryptography not available";
    // 2130 records: lengths 0 to 1024 and 40 longer ones, each for two key sizes. A cut-off script
    // output is caught here.
    ASSERT_EQ(cases.size(), 2u * (1025 + 40));
    for (const SweepCase& c : cases) {
        // Rebuilds the script's inputs: for a 16-byte key the bytes are 48, 49, 50 and so on, and
        // the IV counts up from the low byte of the length.
        const Bytes key = Pattern(c.keyLen, 1, 3 * c.keyLen), iv = Pattern(12, 1, c.len);
        // The additional data runs from 0 to 28 bytes as the length grows, so it is at times
        // empty, at times under a block and at times over one.
        const Bytes aad = Pattern(c.len % 29, 1, 5 * c.len), pt = Pattern(c.len, 7, c.len);
        AesState aes = GcmKey(key);
        // Input one byte past alignment, output three.
        Bytes inBuf(c.len + 1), outBuf(c.len + 3);
        std::copy(pt.begin(), pt.end(), inBuf.begin() + 1);
        uint8_t tag[16], digest[32];
        ASSERT_EQ(tc_AesGcmEncrypt(&aes, outBuf.data() + 3, inBuf.data() + 1, c.len, iv.data(), 12, tag, 16,
                                   aad.data(), Len(aad)),
                  0);
        // The digest comes from the library's own SHA-256, so a fault in that hash would show up
        // here too.
        ASSERT_EQ(tc_Sha256Hash(outBuf.data() + 3, c.len, digest), 0);
        // ASSERT rather than EXPECT: a broken path would otherwise print up to 2130 failures.
        ASSERT_EQ(ToHex(digest, 32), c.ctDigest) << "length " << c.len << " key " << c.keyLen;
        ASSERT_EQ(ToHex(tag, 16), c.tag) << "length " << c.len << " key " << c.keyLen;

        Bytes inPlace(outBuf.begin() + 3, outBuf.end());
        // The state that sealed the message opens it too, without being keyed again.
        ASSERT_EQ(tc_AesGcmDecrypt(&aes, inPlace.data(), inPlace.data(), c.len, iv.data(), 12, tag, 16, aad.data(),
                                   Len(aad)),
                  0);
        ASSERT_EQ(inPlace, pt) << "length " << c.len;
        // Among the swept lengths this picks 0, 97, 194 and so on up to 970, enough to check
        // refusals without repeating them for every length.
        if (c.len % 97 == 0) {
            // 97 is 6 * 16 + 1, so the changed byte moves along with the length: tag byte 1 at
            // length 97, byte 2 at 194, byte 10 at 970.
            tag[c.len % 16] ^= 0x40;
            Bytes untouched(c.len, 0xA5);
            EXPECT_EQ(tc_AesGcmDecrypt(&aes, untouched.data(), outBuf.data() + 3, c.len, iv.data(), 12, tag, 16,
                                       aad.data(), Len(aad)),
                      TC_ERR_AES_GCM_AUTH);
            EXPECT_EQ(untouched, Bytes(c.len, 0xA5));
        }
    }
}

// Only the tests on GcmPath are repeated per path. The plain TEST cases below run once, with
// whatever features the mask allows by default.
INSTANTIATE_TEST_SUITE_P(Paths, GcmPath, ::testing::ValuesIn(AesPaths()), PathName);

TEST(Gcm, Arguments)
{
    const Bytes key(16, 1), iv(12, 2), aad(4, 3);
    AesState aes = GcmKey(key);
    uint8_t in[32] = {}, out[32] = {}, tag[16] = {};
    // The two directions have different lower bounds. Sealing refuses 11 and takes 12, while
    // opening takes even 1 byte; both refuse 0 and 17.
    const struct {
        uint32_t tagSz;
        int enc, dec;
    } tagSizes[] = {{0, TC_ERR_BAD_ARG, TC_ERR_BAD_ARG}, {1, TC_ERR_BAD_ARG, TC_ERR_AES_GCM_AUTH},
                    {11, TC_ERR_BAD_ARG, TC_ERR_AES_GCM_AUTH}, {12, 0, TC_ERR_AES_GCM_AUTH},
                    {16, 0, TC_ERR_AES_GCM_AUTH}, {17, TC_ERR_BAD_ARG, TC_ERR_BAD_ARG}};
    for (const auto& t : tagSizes) {
        EXPECT_EQ(tc_AesGcmEncrypt(&aes, out, in, 32, iv.data(), 12, tag, t.tagSz, aad.data(), 4), t.enc)
            << t.tagSz;
        // The tag buffer holds a tag of another message: a mismatch, unless the size is refused.
        uint8_t wrong[16] = {};
        // An authentication error means that the size was accepted and the tags were compared,
        // which tells it apart from a refused argument.
        EXPECT_EQ(tc_AesGcmDecrypt(&aes, out, in, 32, iv.data(), 12, wrong, t.tagSz, aad.data(), 4), t.dec)
            << t.tagSz;
    }

    // Null buffers with non-zero lengths, a zero IV length, no state.
    EXPECT_EQ(tc_AesGcmEncrypt(nullptr, out, in, 32, iv.data(), 12, tag, 16, nullptr, 0), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_AesGcmEncrypt(&aes, out, in, 32, iv.data(), 0, tag, 16, nullptr, 0), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_AesGcmEncrypt(&aes, out, in, 32, nullptr, 12, tag, 16, nullptr, 0), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_AesGcmEncrypt(&aes, nullptr, in, 32, iv.data(), 12, tag, 16, nullptr, 0), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_AesGcmEncrypt(&aes, out, nullptr, 32, iv.data(), 12, tag, 16, nullptr, 0), TC_ERR_BAD_ARG);
    // Null additional data is fine with length 0, as in the calls around this one, but not with a
    // length of 4.
    EXPECT_EQ(tc_AesGcmEncrypt(&aes, out, in, 32, iv.data(), 12, tag, 16, nullptr, 4), TC_ERR_BAD_ARG);
    // With length 0 both buffers may be null: the call then just produces a tag.
    EXPECT_EQ(tc_AesGcmEncrypt(&aes, nullptr, nullptr, 0, iv.data(), 12, tag, 16, nullptr, 0), 0);
    EXPECT_EQ(tc_AesGcmDecrypt(nullptr, out, in, 32, iv.data(), 12, tag, 16, nullptr, 0), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_AesGcmDecrypt(&aes, out, in, 32, nullptr, 12, tag, 16, nullptr, 0), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_AesGcmDecrypt(&aes, out, in, 32, iv.data(), 12, nullptr, 16, nullptr, 0), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_AesGcmDecrypt(&aes, out, in, 32, iv.data(), 0, tag, 16, nullptr, 0), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_AesGcmDecrypt(&aes, nullptr, in, 32, iv.data(), 12, tag, 16, nullptr, 0), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_AesGcmDecrypt(&aes, out, nullptr, 32, iv.data(), 12, tag, 16, nullptr, 0), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_AesGcmDecrypt(&aes, out, in, 32, iv.data(), 12, tag, 16, nullptr, 4), TC_ERR_BAD_ARG);

    // Never passed through tc_AesInit: these calls are to be refused on their arguments alone.
    AesState fresh;
    EXPECT_EQ(tc_AesGcmSetKey(nullptr, key.data(), 16), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_AesGcmSetKey(&fresh, key.data(), 15), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_AesGcmSetKey(&fresh, nullptr, 16), TC_ERR_BAD_ARG);
}

// The stored-IV form: IV handed out before its increment, carry over every
// nonce byte, and the invocation limit reached by setting the counter words.
TEST(Gcm, StoredIv)
{
    const Bytes key(32, 9), pt(40, 7);
    AesState aes = GcmKey(key);
    Bytes out(pt.size()), tag(16), ivOut(12);

    EXPECT_EQ(tc_AesGcmSetExternalIV(nullptr, ivOut.data(), 12), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_AesGcmSetExternalIV(&aes, nullptr, 12), TC_ERR_BAD_ARG);
    // Values around the accepted IV sizes of 8, 12 and 16 bytes.
    for (uint32_t bad : {0u, 4u, 11u, 13u, 32u})
        EXPECT_EQ(tc_AesGcmSetExternalIV(&aes, ivOut.data(), bad), TC_ERR_BAD_ARG) << bad;

    // Ends in three 0xFF bytes, so a single increment has to carry through all of them into the
    // fourth byte from the end.
    const Bytes iv = FromHex("000000000000000000ffffff");
    ASSERT_EQ(tc_AesGcmSetExternalIV(&aes, iv.data(), 12), 0);
    EXPECT_EQ(aes.nonceSz, 12u);
    EXPECT_EQ(aes.invokeCtr[0], 0u);
    EXPECT_EQ(aes.invokeCtr[1], 0u);
    ASSERT_EQ(tc_AesGcmEncryptInternalIV(&aes, out.data(), pt.data(), Len(pt), ivOut.data(), 12, tag.data(), 16,
                                         nullptr, 0),
              0);
    // The caller gets the IV that was used for this message, not the next one. It needs it to open
    // the message.
    EXPECT_EQ(ivOut, iv);
    // The same IV given directly must yield the same bytes: the stored form adds only the handling
    // of the IV and the count.
    const Sealed direct = Seal(key, iv, {}, pt);
    EXPECT_EQ(out, direct.ct);
    EXPECT_EQ(tag, direct.tag);
    // The IV counts up as a big-endian number: 00ffffff at its end has become 01000000.
    EXPECT_EQ(ToHex(aes.reg, 12), "000000000000000001000000");
    EXPECT_EQ(aes.invokeCtr[0], 1u);

    // Arguments: wrong IV output length, missing buffers.
    EXPECT_EQ(tc_AesGcmEncryptInternalIV(&aes, out.data(), pt.data(), Len(pt), ivOut.data(), 8, tag.data(), 16,
                                         nullptr, 0),
              TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_AesGcmEncryptInternalIV(&aes, out.data(), pt.data(), Len(pt), nullptr, 12, tag.data(), 16,
                                         nullptr, 0),
              TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_AesGcmEncryptInternalIV(&aes, nullptr, pt.data(), Len(pt), ivOut.data(), 12, tag.data(), 16,
                                         nullptr, 0),
              TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_AesGcmEncryptInternalIV(&aes, out.data(), pt.data(), Len(pt), ivOut.data(), 12, tag.data(), 16,
                                         nullptr, 3),
              TC_ERR_BAD_ARG);
    // The four refused calls above must not have used up an invocation, so the count still stands
    // at the one successful call.
    EXPECT_EQ(aes.invokeCtr[0], 1u);

    // A tag length the encryption refuses still counts, but the IV stays.
    EXPECT_EQ(tc_AesGcmEncryptInternalIV(&aes, out.data(), pt.data(), Len(pt), ivOut.data(), 12, tag.data(), 11,
                                         nullptr, 0),
              TC_ERR_BAD_ARG);
    // The count goes up although the encryption was refused, while the IV checked next moves only
    // after a success. The same IV is therefore offered again on the next call.
    EXPECT_EQ(aes.invokeCtr[0], 2u);
    EXPECT_EQ(ToHex(aes.reg, 12), "000000000000000001000000");

    // All 0xFF wraps to zeros; a 16-byte IV allows 2^32 - 1 calls.
    const Bytes ff(16, 0xFF);
    ASSERT_EQ(tc_AesGcmSetExternalIV(&aes, ff.data(), 16), 0);
    // The count is 64 bits wide, with its low word in invokeCtr[0] and its high word in
    // invokeCtr[1]. Starting the high word at its maximum leaves only the range of the low word,
    // where a 12-byte IV starts from 0 in both.
    EXPECT_EQ(aes.invokeCtr[1], 0xFFFFFFFFu);
    Bytes iv16(16);
    ASSERT_EQ(tc_AesGcmEncryptInternalIV(&aes, out.data(), pt.data(), Len(pt), iv16.data(), 16, tag.data(), 16,
                                         nullptr, 0),
              0);
    EXPECT_EQ(iv16, ff);
    // Wrapping the IV is not an error. It is the invocation count that ends the use of a key, not
    // the value of the IV.
    EXPECT_EQ(ToHex(aes.reg, 16), std::string(32, '0'));

    for (uint32_t ivSz : {8u, 12u, 16u}) {
        const Bytes start(ivSz, 0x10);
        ASSERT_EQ(tc_AesGcmSetExternalIV(&aes, start.data(), ivSz), 0);
        // One step below the limit: the next call raises the low word to 0xFFFFFFFF and succeeds,
        // and the one after it must be refused.
        aes.invokeCtr[0] = 0xFFFFFFFEu;
        aes.invokeCtr[1] = 0xFFFFFFFFu;
        Bytes got(ivSz);
        EXPECT_EQ(tc_AesGcmEncryptInternalIV(&aes, out.data(), pt.data(), Len(pt), got.data(), ivSz, tag.data(),
                                             16, nullptr, 0),
                  0);
        const std::string after = ToHex(aes.reg, ivSz);
        // Two refused calls, because one would not show a count that wraps: if the first refusal
        // let it run over to 0, the second call would go through.
        for (int i = 0; i < 2; i++) {
            // Filled again before each call, so that output written by a refused call shows.
            out.assign(out.size(), 0xEE);
            EXPECT_EQ(tc_AesGcmEncryptInternalIV(&aes, out.data(), pt.data(), Len(pt), got.data(), ivSz,
                                                 tag.data(), 16, nullptr, 0),
                      TC_ERR_AES_GCM_OVERFLOW)
                << ivSz << " call " << i;
            EXPECT_EQ(out, Bytes(out.size(), 0xEE));
            EXPECT_EQ(ToHex(aes.reg, ivSz), after);
        }
        // The low word carries into the high word below the limit.
        aes.invokeCtr[0] = 0xFFFFFFFFu;
        aes.invokeCtr[1] = 5;
        EXPECT_EQ(tc_AesGcmEncryptInternalIV(&aes, out.data(), pt.data(), Len(pt), got.data(), ivSz, tag.data(),
                                             16, nullptr, 0),
                  0);
        // From high 5 and low 0xFFFFFFFF one call gives high 6 and low 0. This is far below the
        // limit, so the call itself succeeds.
        EXPECT_EQ(aes.invokeCtr[0], 0u);
        EXPECT_EQ(aes.invokeCtr[1], 6u);
    }

    // No IV ever set: the nonce size matches nothing settable.
    AesState noIv = GcmKey(key);
    // Set by hand to equal the length passed below. A check that only compares the two sizes would
    // accept it, so the call must also refuse a size that can't be set.
    noIv.nonceSz = 64;
    Bytes big(64);
    EXPECT_EQ(tc_AesGcmEncryptInternalIV(&noIv, out.data(), pt.data(), Len(pt), big.data(), 64, tag.data(), 16,
                                         nullptr, 0),
              TC_ERR_BAD_ARG);
}

TEST(Gmac, ComputeAndVerify)
{
    // GCM test case 1 as GMAC, and a tag over additional data only.
    const Bytes key(16, 0), iv(12, 0);
    GmacState gmac;
    // The AES state inside is initialised on its own before tc_GmacSetKey is called on the whole.
    ASSERT_EQ(tc_AesInit(&gmac.aes, nullptr, TC_INVALID_DEVID), 0);
    EXPECT_EQ(tc_GmacSetKey(nullptr, key.data(), 16), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_GmacSetKey(&gmac, nullptr, 16), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_GmacSetKey(&gmac, key.data(), 20), TC_ERR_BAD_ARG);
    ASSERT_EQ(tc_GmacSetKey(&gmac, key.data(), 16), 0);
    Bytes tag(16);
    // An empty message as a null pointer with length 0 is allowed. Key and IV are all zeros, so
    // the tag is the one SubmissionTestCases expects for its first case.
    ASSERT_EQ(tc_GmacComputeTag(&gmac, iv.data(), 12, nullptr, 0, tag.data(), 16), 0);
    EXPECT_EQ(ToHex(tag), "58e2fccefa7e3061367f1d57a4e7455a");
    EXPECT_EQ(tc_GmacComputeTag(nullptr, iv.data(), 12, nullptr, 0, tag.data(), 16), TC_ERR_BAD_ARG);
    // Computing needs at least 12 bytes of tag, although verification further down accepts a
    // single one.
    EXPECT_EQ(tc_GmacComputeTag(&gmac, iv.data(), 12, nullptr, 0, tag.data(), 11), TC_ERR_BAD_ARG);

    const Bytes aad = FromText("additional data only");
    ASSERT_EQ(tc_GmacComputeTag(&gmac, iv.data(), 12, aad.data(), Len(aad), tag.data(), 16), 0);
    // GMAC is GCM with an empty plaintext, so sealing nothing with the same additional data has to
    // give the same tag.
    EXPECT_EQ(Seal(key, iv, aad, {}).tag, tag);
    EXPECT_EQ(tc_GmacVerify(key.data(), 16, iv.data(), 12, aad.data(), Len(aad), tag.data(), 16), 0);
    EXPECT_EQ(tc_GmacVerify(key.data(), 16, iv.data(), 12, aad.data(), Len(aad), tag.data(), 1), 0);
    tag[0] ^= 1;
    EXPECT_EQ(tc_GmacVerify(key.data(), 16, iv.data(), 12, aad.data(), Len(aad), tag.data(), 16),
              TC_ERR_AES_GCM_AUTH);
    // Verification takes the raw key instead of a keyed state, so it has to check the key, its
    // length, the IV and the tag size itself.
    EXPECT_EQ(tc_GmacVerify(nullptr, 16, iv.data(), 12, aad.data(), Len(aad), tag.data(), 16), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_GmacVerify(key.data(), 16, nullptr, 12, aad.data(), Len(aad), tag.data(), 16), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_GmacVerify(key.data(), 16, iv.data(), 12, nullptr, 4, tag.data(), 16), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_GmacVerify(key.data(), 16, iv.data(), 12, aad.data(), Len(aad), nullptr, 16), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_GmacVerify(key.data(), 16, iv.data(), 12, aad.data(), Len(aad), tag.data(), 0), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_GmacVerify(key.data(), 16, iv.data(), 12, aad.data(), Len(aad), tag.data(), 17), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_GmacVerify(key.data(), 17, iv.data(), 12, aad.data(), Len(aad), tag.data(), 16), TC_ERR_BAD_ARG);
}

} // namespace

namespace {

TEST(Gcm, RandomIv)
{
    const Bytes key(16, 3), fixed = FromHex("a1b2c3d4");
    AesState aes = GcmKey(key);
    tirntest::TestRng rng;
    // The 4 fixed bytes go to the front of the IV and the other 8 are random.
    ASSERT_EQ(tc_AesGcmSetRandomIV(&aes, 12, fixed.data(), 4, rng.get()), 0);
    EXPECT_EQ(ToHex(aes.reg, 4), "a1b2c3d4");
    EXPECT_EQ(aes.nonceSz, 12u);
    EXPECT_EQ(aes.invokeCtr[0], 0u);
    EXPECT_EQ(aes.invokeCtr[1], 0u);
    const std::string first = ToHex(aes.reg, 12);
    ASSERT_EQ(tc_AesGcmSetRandomIV(&aes, 12, fixed.data(), 4, rng.get()), 0);
    // Only the 8 random bytes can differ, and two equal draws would have a chance of 1 in 2^64.
    EXPECT_NE(ToHex(aes.reg, 12), first);
    // With no fixed part the whole IV is random. The high count word then starts at its maximum,
    // which leaves 2^32 - 1 calls, as for the 16-byte IV in StoredIv.
    ASSERT_EQ(tc_AesGcmSetRandomIV(&aes, 8, nullptr, 0, rng.get()), 0);
    EXPECT_EQ(aes.nonceSz, 8u);
    EXPECT_EQ(aes.invokeCtr[1], 0xFFFFFFFFu);

    EXPECT_EQ(tc_AesGcmSetRandomIV(nullptr, 12, fixed.data(), 4, rng.get()), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_AesGcmSetRandomIV(&aes, 12, fixed.data(), 4, nullptr), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_AesGcmSetRandomIV(&aes, 10, fixed.data(), 4, rng.get()), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_AesGcmSetRandomIV(&aes, 12, nullptr, 4, rng.get()), TC_ERR_BAD_ARG);
    // The fixed part is either 4 bytes or absent, and pointer and length must agree: length 3, a
    // null pointer with 4, and a pointer with 0 are all refused.
    EXPECT_EQ(tc_AesGcmSetRandomIV(&aes, 12, fixed.data(), 3, rng.get()), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_AesGcmSetRandomIV(&aes, 12, fixed.data(), 0, rng.get()), TC_ERR_BAD_ARG);

    // A generator that is not ready: its code, and the stored IV's size and count stay.
    RngState notReady{};
    // A marker that a reset would wipe out. The call below also asks for 12 bytes while the state
    // holds 8, so a size stored too early would show as well.
    aes.invokeCtr[0] = 77;
    EXPECT_EQ(tc_AesGcmSetRandomIV(&aes, 12, fixed.data(), 4, &notReady), TC_ERR_RNG_FAILURE);
    EXPECT_EQ(aes.nonceSz, 8u);
    EXPECT_EQ(aes.invokeCtr[0], 77u);
}

TEST(Gmac, Generate)
{
    const Bytes key(24, 5), aad = FromText("header");
    tirntest::TestRng rng;
    Bytes iv(12), tag(16), iv2(12);
    // Draws the IV, writes it to iv and computes the tag with it. The caller has to keep the IV,
    // because verification needs it.
    ASSERT_EQ(tc_GmacGenerate(key.data(), 24, iv.data(), 12, aad.data(), Len(aad), tag.data(), 16, rng.get()), 0);
    EXPECT_EQ(tc_GmacVerify(key.data(), 24, iv.data(), 12, aad.data(), Len(aad), tag.data(), 16), 0);
    // Sealing an empty message under the drawn IV must give the same tag, which checks the result
    // by a route other than GMAC verification.
    EXPECT_EQ(Seal(key, iv, aad, {}).tag, tag);
    ASSERT_EQ(tc_GmacGenerate(key.data(), 24, iv2.data(), 12, aad.data(), Len(aad), tag.data(), 16, rng.get()),
              0);
    EXPECT_NE(iv, iv2);

    // A tag length the computation refuses is found after the IV was drawn.
    Bytes drawn(16, 0);
    // drawn starts as zeros, so anything else in it afterwards was written by this failing call. A
    // caller can't take a filled IV as a sign of success.
    EXPECT_EQ(tc_GmacGenerate(key.data(), 24, drawn.data(), 16, aad.data(), Len(aad), tag.data(), 11, rng.get()),
              TC_ERR_BAD_ARG);
    EXPECT_NE(drawn, Bytes(16, 0));

    RngState notReady{};
    // The code of the generator reaches the caller and is not turned into an argument error.
    EXPECT_EQ(tc_GmacGenerate(key.data(), 24, iv.data(), 12, aad.data(), Len(aad), tag.data(), 16, &notReady),
              TC_ERR_RNG_FAILURE);
    const uint8_t* k = key.data();
    RngState* r = rng.get();
    EXPECT_EQ(tc_GmacGenerate(nullptr, 24, iv.data(), 12, nullptr, 0, tag.data(), 16, r), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_GmacGenerate(k, 24, nullptr, 12, nullptr, 0, tag.data(), 16, r), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_GmacGenerate(k, 24, iv.data(), 12, nullptr, 0, nullptr, 16, r), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_GmacGenerate(k, 24, iv.data(), 12, nullptr, 0, tag.data(), 16, nullptr), TC_ERR_BAD_ARG);
    // Tag length 0 is refused, as in tc_GmacVerify. The next calls cover null data with a length
    // of 2, a 20-byte key and an 11-byte IV, each with the other arguments valid.
    EXPECT_EQ(tc_GmacGenerate(k, 24, iv.data(), 12, nullptr, 0, tag.data(), 0, r), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_GmacGenerate(k, 24, iv.data(), 12, nullptr, 2, tag.data(), 16, r), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_GmacGenerate(k, 20, iv.data(), 12, nullptr, 0, tag.data(), 16, r), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_GmacGenerate(k, 24, iv.data(), 11, nullptr, 0, tag.data(), 16, r), TC_ERR_BAD_ARG);
}

} // namespace
