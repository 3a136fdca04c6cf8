// AES block cipher, key schedules and CBC, on every code path.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "aes_vectors.h"
#include "cipher_paths.h"
#include "hex.h"
#include "symcipher/aes_backend.h"
#include "internal/util.h"
#include "process.h"
#include "tirncrypt/aes.h"
#include "tirncrypt/error.h"
#include "vectors.h"

using namespace tirntest;

namespace {

// Checks AES key setup and CBC against published vectors, the openssl program and bad arguments. A
// test on this fixture runs once per entry of AesPaths(): SetUp skips a path the CPU lacks, or
// else sets the feature mask before the test keys anything, and TearDown lifts the mask again.
// Known answers go through Cbc, which keys a new state with Keyed and makes one call on it. The
// chaining tests keep one state from Keyed over many calls, since the chain value lives in that
// state. The two plain TEST cases run with no path forced.
class AesPath : public PathTest {
    std::vector<CipherPath> Paths() const override { return AesPaths(); }
};

// The checks are EXPECT because ASSERT returns without a value and so can't be used in a function
// that returns one. With the default null iv the chain register starts as zeros, which
// KeyAndStateArguments checks.
AesState Keyed(const Bytes& key, int dir, const uint8_t* iv = nullptr)
{
    AesState aes;
    EXPECT_EQ(tc_AesInit(&aes, nullptr, TC_INVALID_DEVID), 0);
    EXPECT_EQ(tc_AesSetKey(&aes, key.data(), static_cast<uint32_t>(key.size()), iv, dir), 0);
    return aes;
}

// One-shot CBC: a new state per call, so no chain value carries over from an earlier one. The
// input must be whole 16-byte blocks; another length is refused by the call and fails the EXPECT
// here. A dir other than TC_AES_DECRYPTION encrypts.
Bytes Cbc(const Bytes& key, const Bytes& iv, const Bytes& in, int dir)
{
    AesState aes = Keyed(key, dir, iv.data());
    Bytes out(in.size());
    const int ret = dir == TC_AES_DECRYPTION
                        ? tc_AesCbcDecrypt(&aes, out.data(), in.data(), static_cast<uint32_t>(in.size()))
                        : tc_AesCbcEncrypt(&aes, out.data(), in.data(), static_cast<uint32_t>(in.size()));
    EXPECT_EQ(ret, 0);
    return out;
}

// A path that quietly fell back to another would still give the right bytes in every vector test,
// so this asks directly which backends are offered under the current mask.
TEST_P(AesPath, SelectsThePathAsked)
{
    const std::string& name = GetParam().name;
    // The wider path includes the narrower one: "vaes" expects both VAES backends, "vaes256" only
    // the 256-bit one, and "aesni" or "aesni_avx" neither of them, just AES-NI.
    const bool vaes = name == "vaes", vaes256 = vaes || name == "vaes256";
    EXPECT_EQ(tirn::aes::VaesBackend() != nullptr, vaes);
    EXPECT_EQ(tirn::aes::Vaes256Backend() != nullptr, vaes256);
    EXPECT_EQ(tirn::aes::AesNiBackend() != nullptr, name != "portable");
}

// FIPS 197 Appendix C (one block, so CBC with a zero IV is the bare cipher)
// and the last word of each Appendix A key expansion.
TEST_P(AesPath, Fips197)
{
    const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
    const struct {
        const char* key;
        const char* cipher;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
    };
    const Bytes zero(16, 0);
    for (const auto& c : cases) {
        const Bytes key = FromHex(c.key);
        EXPECT_EQ(ToHex(Cbc(key, zero, plain, TC_AES_ENCRYPTION)), c.cipher) << c.key;
        EXPECT_EQ(ToHex(Cbc(key, zero, FromHex(c.cipher), TC_AES_DECRYPTION)), ToHex(plain)) << c.key;
    }

    // Each expansion holds four words per round key and one round key more than there are rounds.
    // So 44 words mean 44 / 4 - 1 = 10 rounds, 52 mean 12 and 60 mean 14.
    const struct {
        const char* key;
        uint32_t words;
        uint32_t last;
    } expansions[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", 44, 0xb6630ca6},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 52, 0x01002202},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 60, 0x706c631e},
    };
    for (const auto& e : expansions) {
        const Bytes key = FromHex(e.key);
        const AesState enc = Keyed(key, TC_AES_ENCRYPTION);
        EXPECT_EQ(enc.rounds, e.words / 4 - 1);
        EXPECT_EQ(enc.keySize, key.size());
        // The schedule keeps its words as big-endian values: the first key, which starts 2b 7e 15
        // 16, must give 0x2b7e1516 whatever the byte order of the host.
        EXPECT_EQ(enc.key[0], tirn::LoadBe32(key.data()));
        EXPECT_EQ(enc.key[e.words - 1], e.last);
        // The decryption form starts with the last round key, unchanged.
        const AesState dec = Keyed(key, TC_AES_DECRYPTION);
        // With 44 words, dec.key[0..3] must equal enc.key[40..43] and dec.key[40..43] must equal
        // enc.key[0..3]. The round keys in between are not compared.
        for (uint32_t i = 0; i < 4; i++) {
            EXPECT_EQ(dec.key[i], enc.key[e.words - 4 + i]);
            EXPECT_EQ(dec.key[e.words - 4 + i], enc.key[i]);
        }
    }
}

// SP 800-38A F.2.1-F.2.6, whole and block by block in place: the chain
// continues across calls and in-place decryption keeps the ciphertext it needs.
TEST_P(AesPath, Sp800_38aCbc)
{
    const Bytes iv = FromHex(kSp800Iv);
    const Bytes plain = FromHex(kSp800Plain);
    for (const auto& c : kSp800Cbc) {
        const Bytes key = FromHex(c.key);
        EXPECT_EQ(ToHex(Cbc(key, iv, plain, TC_AES_ENCRYPTION)), c.cipher);
        EXPECT_EQ(ToHex(Cbc(key, iv, FromHex(c.cipher), TC_AES_DECRYPTION)), kSp800Plain);

        for (int dir : {TC_AES_ENCRYPTION, TC_AES_DECRYPTION}) {
            // Each direction needs its own state: the key schedule depends on dir, and the
            // register must start again from the IV.
            AesState aes = Keyed(key, dir, iv.data());
            Bytes buf = dir == TC_AES_ENCRYPTION ? plain : FromHex(c.cipher);
            // The IV is given only once, through Keyed. From the second block on the result is
            // right only if the previous call left its last ciphertext block in the state.
            for (size_t off = 0; off < buf.size(); off += 16)
                ASSERT_EQ(dir == TC_AES_ENCRYPTION ? tc_AesCbcEncrypt(&aes, &buf[off], &buf[off], 16)
                                                   : tc_AesCbcDecrypt(&aes, &buf[off], &buf[off], 16),
                          0);
            EXPECT_EQ(ToHex(buf), dir == TC_AES_ENCRYPTION ? c.cipher : kSp800Plain);
        }
    }
}

// Random data against openssl, split at random block boundaries, in place.
TEST_P(AesPath, CbcMatchesOpenssl)
{
    if (!HaveProgram("openssl"))
        TIRN_MISSING() << "openssl not found";
    // The fixed seed makes a failing run repeat with the same keys, data and split points.
    std::mt19937 rng(4242);
    for (size_t keyLen : {16u, 24u, 32u}) {
        // 1 to 200 whole blocks, so 16 to 3200 bytes. Whole blocks are needed because openssl is
        // run with -nopad below.
        Bytes key(keyLen), iv(16), plain(16 * (1 + rng() % 200));
        for (auto* v : {&key, &iv, &plain})
            for (auto& b : *v)
                b = static_cast<uint8_t>(rng());
        const std::string cmd = "openssl enc -aes-" + std::to_string(keyLen * 8) + "-cbc -nopad -K " +
                                ToHex(key) + " -iv " + ToHex(iv);
        const CommandResult r = RunCommand(cmd, std::string(plain.begin(), plain.end()));
        ASSERT_EQ(r.status, 0) << cmd;
        const Bytes expected(r.output.begin(), r.output.end());
        // Without padding the output is as long as the input. This is checked first because the
        // decryption pass below uses the openssl output as its buffer.
        ASSERT_EQ(expected.size(), plain.size());

        for (int dir : {TC_AES_ENCRYPTION, TC_AES_DECRYPTION}) {
            AesState aes = Keyed(key, dir, iv.data());
            Bytes buf = dir == TC_AES_ENCRYPTION ? plain : expected;
            size_t off = 0;
            while (off < buf.size()) {
                // A step is 0 to 19 blocks, cut to what is left, so off stays a multiple of 16. A
                // draw of 0 makes an empty call that must succeed and leave the chain alone; the
                // loop then draws again.
                const size_t n = std::min(buf.size() - off, 16 * (rng() % 20));
                const uint32_t len = static_cast<uint32_t>(n);
                ASSERT_EQ(dir == TC_AES_ENCRYPTION ? tc_AesCbcEncrypt(&aes, &buf[off], &buf[off], len)
                                                   : tc_AesCbcDecrypt(&aes, &buf[off], &buf[off], len),
                          0);
                off += n;
            }
            EXPECT_EQ(buf, dir == TC_AES_ENCRYPTION ? expected : plain) << keyLen << " dir " << dir;
        }
    }
}

// Valid cases of the PKCS#5 file with the padding added here.
TEST_P(AesPath, WycheproofCbc)
{
    TIRN_LOAD_WYCHEPROOF_OR_SKIP(doc, "aes_cbc_pkcs5_test.json");
    WycheproofTally tally("aes_cbc_pkcs5_test.json", doc);
    for (const auto& group : doc["testGroups"])
        for (const auto& t : group["tests"]) {
            if (t["result"] != "valid") {
                tally.Exclude("bad padding: CBC here takes whole blocks and leaves the padding to its caller");
                continue;
            }
            const Bytes key = HexField(t, "key"), iv = HexField(t, "iv"), ct = HexField(t, "ct");
            Bytes msg = HexField(t, "msg");
            // The pad is 1 to 16 bytes, each holding the pad length. A 5-byte message gets 11
            // bytes of 0x0b, and a 16-byte one gets a whole extra block of 0x10.
            const size_t pad = 16 - msg.size() % 16;
            msg.insert(msg.end(), pad, static_cast<uint8_t>(pad));
            tally.Record(t, Cbc(key, iv, msg, TC_AES_ENCRYPTION) == ct && Cbc(key, iv, ct, TC_AES_DECRYPTION) == msg);
        }
    tally.Check();
}

// PathName puts the path in the test's name, so a failure shows which code path it came from.
INSTANTIATE_TEST_SUITE_P(Paths, AesPath, ::testing::ValuesIn(AesPaths()), PathName);

TEST(Aes, KeyAndStateArguments)
{
    AesState aes;
    // Only 32 bytes long, though length 33 is tried below: a length has to be refused before the
    // key is read.
    const Bytes key(32, 0x11);
    EXPECT_EQ(tc_AesInit(nullptr, nullptr, TC_INVALID_DEVID), TC_ERR_BAD_ARG);
    int heapHint = 0;
    ASSERT_EQ(tc_AesInit(&aes, &heapHint, TC_INVALID_DEVID), 0);
    EXPECT_EQ(aes.heap, &heapHint);
    // The neighbours of the accepted sizes 16, 24 and 32, together with 0 and 1.
    for (uint32_t len : {0u, 1u, 15u, 17u, 23u, 25u, 31u, 33u})
        EXPECT_EQ(tc_AesSetKey(&aes, key.data(), len, nullptr, TC_AES_ENCRYPTION), TC_ERR_BAD_ARG) << len;
    EXPECT_EQ(tc_AesSetKey(nullptr, key.data(), 16, nullptr, TC_AES_ENCRYPTION), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_AesSetKey(&aes, nullptr, 16, nullptr, TC_AES_ENCRYPTION), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_AesSetIV(nullptr, nullptr), TC_ERR_BAD_ARG);

    // A direction other than 1 keeps the encryption form; a null IV is zeros.
    AesState enc = Keyed(key, TC_AES_ENCRYPTION);
    AesState other = Keyed(key, 7);
    // 60 words is the full schedule of a 32-byte key: 15 round keys of 4 words.
    EXPECT_EQ(0, memcmp(enc.key, other.key, sizeof(enc.key[0]) * 60));
    EXPECT_EQ(ToHex(enc.reg, 16), std::string(32, '0'));
    const Bytes iv = FromHex("000102030405060708090a0b0c0d0e0f");
    ASSERT_EQ(tc_AesSetIV(&enc, iv.data()), 0);
    EXPECT_EQ(Bytes(enc.reg, enc.reg + 16), iv);
    // The register holds a non-zero IV at this point, so zeros afterwards show that null clears it
    // rather than leaving it.
    ASSERT_EQ(tc_AesSetIV(&enc, nullptr), 0);
    EXPECT_EQ(ToHex(enc.reg, 16), std::string(32, '0'));

    uint32_t size = 99;
    // The order of the rows matters: 11 rounds comes after a success that left 32 in size, so the
    // 0 expected there must have been written by the failing call.
    const struct {
        uint32_t rounds, size;
        int ret;
    } sizes[] = {{10, 16, 0}, {12, 24, 0}, {14, 32, 0}, {11, 0, TC_ERR_BAD_ARG}, {0, 0, TC_ERR_BAD_ARG}};
    for (const auto& s : sizes) {
        // Every tc_AesSetKey call on this state was refused, so the size can only come from the
        // rounds set here.
        aes.rounds = s.rounds;
        EXPECT_EQ(tc_AesGetKeySize(&aes, &size), s.ret) << s.rounds;
        EXPECT_EQ(size, s.size) << s.rounds;
    }
    EXPECT_EQ(tc_AesGetKeySize(nullptr, &size), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_AesGetKeySize(&enc, nullptr), TC_ERR_BAD_ARG);
    tc_AesFree(&enc);
    tc_AesFree(nullptr);
}

TEST(Aes, CbcArguments)
{
    const Bytes key(16, 0x22), iv(16, 0x33);
    uint8_t in[32] = {1, 2, 3}, out[32];
    for (int dir : {TC_AES_ENCRYPTION, TC_AES_DECRYPTION}) {
        // Captures dir, so the same list of bad arguments runs against both directions.
        auto call = [dir](AesState* a, uint8_t* o, const uint8_t* i, uint32_t n) {
            return dir == TC_AES_ENCRYPTION ? tc_AesCbcEncrypt(a, o, i, n) : tc_AesCbcDecrypt(a, o, i, n);
        };
        AesState aes = Keyed(key, dir, iv.data());
        EXPECT_EQ(call(nullptr, out, in, 16), TC_ERR_BAD_ARG);
        EXPECT_EQ(call(&aes, nullptr, in, 16), TC_ERR_BAD_ARG);
        EXPECT_EQ(call(&aes, out, nullptr, 16), TC_ERR_BAD_ARG);
        // Length 0 does nothing; 20 bytes is refused before anything is written.
        memset(out, 0xAA, sizeof(out));
        EXPECT_EQ(call(&aes, out, in, 0), 0);
        // 20 bytes is one whole block and 4 more. The call must not process the first block and
        // then fail, which the untouched 0xAA fill shows below.
        EXPECT_EQ(call(&aes, out, in, 20), TC_ERR_BAD_ARG) << dir;
        EXPECT_EQ(call(&aes, out, in, 15), TC_ERR_BAD_ARG) << dir;
        EXPECT_EQ(ToHex(out, sizeof(out)), std::string(64, 'a'));
        // Neither the empty call nor the refused ones may move the chain, so the register still
        // holds the IV from Keyed.
        EXPECT_EQ(Bytes(aes.reg, aes.reg + 16), iv);
        // An unkeyed state is refused rather than read past its schedule.
        aes.rounds = 1000;
        EXPECT_EQ(call(&aes, out, in, 16), TC_ERR_BAD_ARG);
    }
}

} // namespace
