// ChaCha20, Poly1305 and the AEAD MAC helpers, on every code path.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cipher_paths.h"
#include "hex.h"
#include "symcipher/chacha_backend.h"
#include "symcipher/chacha_poly.h"
#include "internal/util.h"
#include "process.h"
#include "tirncrypt/chacha.h"
#include "tirncrypt/error.h"
#include "tirncrypt/hash.h"
#include "tirncrypt/poly1305.h"
#include "vectors.h"

using namespace tirntest;

namespace {

// Holds the ChaCha20 and Poly1305 calls against published vectors, openssl, Python and one
// another. The ChaChaPath tests run once for each entry of ChaChaPaths(), with the same expected
// values for each. Small helpers key a state, run it in a single call and hand back the bytes;
// later tests take that result as the reference for split, in-place and combined calls. The
// combined seal and open calls are compared with separate cipher and MAC calls, including the
// counter and leftover they end with. Two plain tests at the end cover refused arguments, key
// setup, padding, length blocks and the wipe after Final.
class ChaChaPath : public PathTest {
    std::vector<CipherPath> Paths() const override { return ChaChaPaths(); }
};

uint32_t Len(const Bytes& b)
{
    return static_cast<uint32_t>(b.size());
}

// Returns a state that will use block `counter` next. The checks are EXPECT and not ASSERT because
// a fatal gtest assertion can only stand in a function returning void; a failed setup is therefore
// reported, but the caller still goes on with the state.
ChaChaState Keyed(const Bytes& key, const Bytes& nonce, uint32_t counter)
{
    ChaChaState ctx;
    EXPECT_EQ(tc_Chacha_SetKey(&ctx, key.data(), Len(key)), 0);
    EXPECT_EQ(tc_Chacha_SetIV(&ctx, nonce.data(), counter), 0);
    return ctx;
}

// Runs the whole input through one Process call on a fresh state. ChaCha20 XORs a keystream into
// the data, so the same helper encrypts and decrypts, and a zero input returns the bare keystream.
Bytes Xor(const Bytes& key, const Bytes& nonce, uint32_t counter, const Bytes& in)
{
    ChaChaState ctx = Keyed(key, nonce, counter);
    Bytes out(in.size());
    EXPECT_EQ(tc_Chacha_Process(&ctx, out.data(), in.data(), Len(in)), 0);
    return out;
}

// Bytes 0, 1, 2 and so on, wrapping after 255: in Seq(3000), byte 256 is 0 again.
Bytes Seq(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(i);
    return b;
}

// Used both as a ChaCha20 input and as a Poly1305 message, so a change to the text breaks vectors
// in two tests.
const Bytes kTwas = FromText("'Twas brillig, and the slithy toves\nDid gyre and gimble in the wabe:\n"
                             "All mimsy were the borogoves,\nAnd the mome raths outgrabe.");
const Bytes kSunscreen = FromText("Ladies and Gentlemen of the class of '99: If I could offer you only one tip "
                                  "for the future, sunscreen would be it.");
// Serves as a ChaCha20 key in the keystream test and, unchanged, as a Poly1305 key in the MAC
// test.
const char* const kTwasKey = "1c9240a5eb55d38af333888604f6b5f0473917c1402b80099dca5cbc207075c0";

// Guards the rest of the suite: every path must give identical bytes, so a path that was not
// really selected would go unnoticed in the other tests.
TEST_P(ChaChaPath, SelectsThePathAsked)
{
    const std::string& name = GetParam().name;
    EXPECT_EQ(tirn::chacha::Avx512Blocks() != nullptr, name == "avx512");
    // The AVX2 block function is expected under every name but "portable", so also under "avx512".
    // The seal and open passes below are expected under "avx2_bmi2" alone.
    EXPECT_EQ(tirn::chacha::Avx2Blocks() != nullptr, name != "portable");
    EXPECT_EQ(tirn::chacha::Avx2Seal() != nullptr, name == "avx2_bmi2");
    EXPECT_EQ(tirn::chacha::Avx2Open() != nullptr, name == "avx2_bmi2");
}

// RFC 8439 2.3.2, 2.4.2, A.1 #1-#5, A.2 #3 and A.4 #1-#3.
TEST_P(ChaChaPath, Rfc8439Keystream)
{
    const Bytes zero32(32, 0), zero12(12, 0), zero64(64, 0);
    Bytes key1(32, 0), keyFf(32, 0), nonce2(12, 0);
    // Each of these inputs is zero but for one byte, which lands in a single little-endian state
    // word: key byte 31 is the top byte of the last key word, key byte 1 the second byte of the
    // first key word, and nonce byte 11 the top byte of the last nonce word. A word loaded in the
    // wrong order or place changes the whole block.
    key1[31] = 1;
    keyFf[1] = 0xff;
    nonce2[11] = 2;
    const struct {
        Bytes key, nonce;
        uint32_t counter;
        Bytes in;
        const char* out;
    } cases[] = {
        {Seq(32), FromHex("000000090000004a00000000"), 1, zero64,
         "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4ed2826446079faa0914c2d705d98b02a2b"
         "5129cd1de164eb9cbd083e8a2503c4e"},
        {Seq(32), FromHex("000000000000004a00000000"), 1, kSunscreen,
         "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0bf91b65c5524733ab8f593dabcd62b3571"
         "639d624e65152ab8f530c359f0861d807ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818ce91ab77937365a"
         "f90bbf74a35be6b40b8eedf2785e42874d"},
        {zero32, zero12, 0, zero64,
         "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7da41597c5157488d7724e03fb8d84a376"
         "a43b8f41518a11cc387b669b2ee6586"},
        {zero32, zero12, 1, zero64,
         "9f07e7be5551387a98ba977c732d080dcb0f29a048e3656912c6533e32ee7aed29b721769ce64e43d57133b074d839d53"
         "1ed1f28510afb45ace10a1f4b794d6f"},
        {key1, zero12, 1, zero64,
         "3aeb5224ecf849929b9d828db1ced4dd832025e8018b8160b82284f3c949aa5a8eca00bbb4a73bdad192b5c42f73f2fd4"
         "e273644c8b36125a64addeb006c13a0"},
        {keyFf, zero12, 2, zero64,
         "72d54dfbf12ec44b362692df94137f328fea8da73990265ec1bbbea1ae9af0ca13b25aa26cb4a648cb9b9d1be65b2c092"
         "4a66c54d545ec1b7374f4872e99f096"},
        {zero32, nonce2, 0, zero64,
         "c2c64d378cd536374ae204b9ef933fcd1a8b2288b3dfa49672ab765b54ee27c78a970e0e955c14f3a88e741b97c286f75"
         "f8fc299e8148362fa198a39531bed6d"},
        {FromHex(kTwasKey), nonce2, 42, kTwas,
         "62e6347f95ed87a45ffae7426f27a1df5fb69110044c0d73118effa95b01e5cf166d3df2d721caf9b21e5fb14c616871f"
         "d84c54f9d65b283196c7fe4f60553ebf39c6402c42234e32a356b3e764312a61a5532055716ead6962568f87d3f3f7704"
         "c6a8d1bcd1bf4d50d6154b6da731b187b58dfd728afa36757a797ac188d1"},
        {key1, nonce2, 0, Bytes(32, 0), "ecfa254f845f647473d3cb140da9e87606cb33066c447b87bc2666dde3fbb739"},
        {FromHex(kTwasKey), nonce2, 0, Bytes(32, 0),
         "965e3bc6f9ec7ed9560808f4d229f94b137ff275ca9b3fcbdd59deaad23310ae"},
    };
    // The expected hex doubles as the failure message, as the cases carry no names.
    for (const auto& c : cases)
        EXPECT_EQ(ToHex(Xor(c.key, c.nonce, c.counter, c.in)), c.out) << c.out;
}

// Any split gives the output of one call; the counter word and leftover follow the block in use.
TEST_P(ChaChaPath, SplitsAndLeftover)
{
    const Bytes key = Seq(32), nonce = FromHex("000000090000004a00000000");
    const Bytes data = Seq(3000);
    // The reference for everything below: 3000 bytes in one call, starting at block 7.
    const Bytes whole = Xor(key, nonce, 7, data);

    ChaChaState ctx = Keyed(key, nonce, 7);
    // Room for the three calls that follow: 10 + 54 + 70 = 134 bytes.
    Bytes out(134);
    ASSERT_EQ(tc_Chacha_Process(&ctx, out.data(), data.data(), 10), 0);
    // The counter names the block being used up, not the next one. After 10 bytes it is still 7,
    // with 64 - 10 = 54 keystream bytes left; it moves to 8 only once those 54 are spent.
    EXPECT_EQ(ctx.X[12], 7u);
    EXPECT_EQ(ctx.left, 54u);
    ASSERT_EQ(tc_Chacha_Process(&ctx, out.data() + 10, data.data() + 10, 54), 0);
    EXPECT_EQ(ctx.X[12], 8u);
    EXPECT_EQ(ctx.left, 0u);
    ASSERT_EQ(tc_Chacha_Process(&ctx, out.data() + 64, data.data() + 64, 70), 0);
    // The 70 bytes take block 8 whole and 6 bytes of block 9, which leaves 64 - 6 = 58.
    EXPECT_EQ(ctx.X[12], 9u);
    EXPECT_EQ(ctx.left, 58u);
    EXPECT_EQ(out, Bytes(whole.begin(), whole.begin() + 134));

    std::mt19937 rng(99);
    for (int round = 0; round < 50; round++) {
        ChaChaState c = Keyed(key, nonce, 7);
        Bytes buf = data;
        size_t off = 0;
        while (off < buf.size()) {
            // The first 25 rounds use pieces of at most 129 bytes, so the leftover path is hit
            // often; later rounds go up to 1099, enough for many blocks at once. The draw can be
            // 0, which makes a zero-length call that must change nothing; the loop then simply
            // draws again.
            const size_t n = std::min<size_t>(buf.size() - off, rng() % (round < 25 ? 130 : 1100));
            // Input and output are the same buffer, so this also requires that in-place use
            // matches the out-of-place reference.
            ASSERT_EQ(tc_Chacha_Process(&c, &buf[off], &buf[off], static_cast<uint32_t>(n)), 0);
            off += n;
        }
        ASSERT_EQ(buf, whole) << "round " << round;
    }

    // Discarding the leftover moves to the next block; after whole blocks it does nothing.
    ChaChaState d = Keyed(key, nonce, 7);
    ASSERT_EQ(tc_Chacha_Process(&d, out.data(), data.data(), 10), 0);
    tc_Chacha_DiscardLeftover(&d);
    EXPECT_EQ(d.X[12], 8u);
    EXPECT_EQ(d.left, 0u);
    // The input starts at offset 64 because the state now stands at block 8, the second block of
    // the reference run; only that plaintext gives the bytes compared next.
    ASSERT_EQ(tc_Chacha_Process(&d, out.data(), data.data() + 64, 64), 0);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 64), Bytes(whole.begin() + 64, whole.begin() + 128));
    tc_Chacha_DiscardLeftover(&d);
    EXPECT_EQ(d.X[12], 9u);
    EXPECT_EQ(d.left, 0u);
}

// The block counter wraps within its word; the nonce words do not change.
TEST_P(ChaChaPath, CounterWrapsWithoutCarry)
{
    // The nonce must not be zero here: its first word sits right after the counter, and the last
    // check compares that word with the nonce as loaded.
    const Bytes key = Seq(32), nonce = Seq(12);
    const Bytes data(64 * 40, 0xA5);
    // Counters 0xFFFFFFF0 to 0xFFFFFFFF cover 16 blocks, so the wrap falls inside a single
    // 40-block call, where code handling several blocks at a time has to wrap each counter by
    // itself.
    const Bytes wrapped = Xor(key, nonce, 0xFFFFFFF0u, data);
    // Blocks 16.. of the wrapped run are blocks 0.. of a run from counter 0.
    const Bytes fromZero = Xor(key, nonce, 0, Bytes(data.begin() + 64 * 16, data.end()));
    EXPECT_EQ(Bytes(wrapped.begin() + 64 * 16, wrapped.end()), fromZero);
    ChaChaState ctx = Keyed(key, nonce, 0xFFFFFFF0u);
    Bytes out(data.size());
    ASSERT_EQ(tc_Chacha_Process(&ctx, out.data(), data.data(), Len(data)), 0);
    // 40 blocks less the 16 before the wrap gives 24.
    EXPECT_EQ(ctx.X[12], 24u);
    // A 64-bit counter would have carried into this word and raised it by one.
    EXPECT_EQ(ctx.X[13], tirn::LoadLe32(nonce.data()));
}

// Random lengths and counters against openssl's chacha20 (counter and nonce in its 16-byte IV).
TEST_P(ChaChaPath, MatchesOpenssl)
{
    if (!HaveProgram("openssl"))
        TIRN_MISSING() << "openssl not found";
    std::mt19937 rng(1234);
    for (int round = 0; round < 6; round++) {
        // The message has at least 1 byte and at most 5000. The generator has a fixed seed, so
        // each run and each path sees the same inputs.
        Bytes key(32), nonce(12), data(1 + rng() % 5000);
        for (auto* v : {&key, &nonce, &data})
            for (auto& b : *v)
                b = static_cast<uint8_t>(rng());
        // Counters stay below 100000 and a message spans at most 79 blocks, so the counter never
        // nears its 32-bit wrap in this comparison.
        const uint32_t counter = round == 0 ? 0 : static_cast<uint32_t>(rng() % 100000);
        uint8_t le[4];
        tirn::StoreLe32(le, counter);
        // The IV is the counter as 4 little-endian bytes followed by the 12 nonce bytes; counter 1
        // gives "01000000" and then the nonce hex.
        const std::string cmd = "openssl enc -chacha20 -K " + ToHex(key) + " -iv " + ToHex(le, 4) + ToHex(nonce);
        const CommandResult r = RunCommand(cmd, std::string(data.begin(), data.end()));
        ASSERT_EQ(r.status, 0) << cmd;
        ChaChaState ctx = Keyed(key, nonce, counter);
        Bytes out(data.size());
        size_t off = 0;
        while (off < data.size()) {
            // The pieces differ from openssl's own handling, so this checks splitting and
            // keystream together. A draw of 0 is harmless, as the offset just stays put for one
            // turn.
            const size_t n = std::min<size_t>(data.size() - off, rng() % 700);
            ASSERT_EQ(tc_Chacha_Process(&ctx, &out[off], &data[off], static_cast<uint32_t>(n)), 0);
            off += n;
        }
        EXPECT_EQ(out, Bytes(r.output.begin(), r.output.end())) << cmd;
    }
}

// The one-update reference tag. A fresh state is set up for each message because Final wipes the
// key, so a state cannot be used for a second tag without SetKey.
Bytes Mac(const Bytes& key, const Bytes& msg)
{
    Poly1305State ctx;
    EXPECT_EQ(tc_Poly1305SetKey(&ctx, key.data(), Len(key)), 0);
    EXPECT_EQ(tc_Poly1305Update(&ctx, msg.data(), Len(msg)), 0);
    Bytes tag(16);
    EXPECT_EQ(tc_Poly1305Final(&ctx, tag.data()), 0);
    return tag;
}

// RFC 8439 2.5.2 and A.3 #1, #4-#11: the carry and reduction corner cases.
TEST_P(ChaChaPath, Rfc8439Poly1305)
{
    // 32 hex digits, or 16 zero bytes. The first half of a key is the multiplier and the second
    // half is added at the end, so "02" + z.substr(2) + z means multiply by 2 and add 0. A message
    // block of 16 0xff bytes gets a 1 bit above it and becomes 2^129 - 1; doubled that is 2^130 -
    // 2, which modulo 2^130 - 5 is 3, hence the tag starting with 03.
    const std::string z(32, '0');
    const struct {
        std::string key;
        Bytes msg;
        const char* tag;
    } cases[] = {
        {"85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b",
         FromText("Cryptographic Forum Research Group"), "a8061dc1305136c6c22b8baf0c0127a9"},
        {z + z, Bytes(64, 0), "00000000000000000000000000000000"},
        {kTwasKey, kTwas, "4541669a7eaaee61e708dc7cbcc5eb62"},
        {"02" + z.substr(2) + z, FromHex(std::string(32, 'f')), "03000000000000000000000000000000"},
        {"02" + z.substr(2) + std::string(32, 'f'), FromHex("02" + z.substr(2)), "03000000000000000000000000000000"},
        {"01" + z.substr(2) + z,
         FromHex(std::string(32, 'f') + "f0" + std::string(30, 'f') + "11" + z.substr(2)),
         "05000000000000000000000000000000"},
        {"01" + z.substr(2) + z, FromHex(std::string(32, 'f') + "fbfefefefefefefefefefefefefefefe" + "01010101010101010101010101010101"),
         "00000000000000000000000000000000"},
        {"02" + z.substr(2) + z, FromHex("fd" + std::string(30, 'f')), "faffffffffffffffffffffffffffffff"},
        {"0100000000000000040000000000000000000000000000000000000000000000",
         FromHex("e33594d7505e43b90000000000000000" "3394d7505e4379cd0100000000000000" + z +
                 "01000000000000000000000000000000"),
         "14000000000000005500000000000000"},
        {"0100000000000000040000000000000000000000000000000000000000000000",
         FromHex("e33594d7505e43b90000000000000000" "3394d7505e4379cd0100000000000000" + z),
         "13000000000000000000000000000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToHex(Mac(FromHex(c.key), c.msg)), c.tag) << c.tag;
}

// Pieces of any size give the tag of one update; long inputs take the vector path.
TEST_P(ChaChaPath, Poly1305Splits)
{
    std::mt19937 rng(5);
    Bytes key(32);
    for (auto& b : key)
        b = static_cast<uint8_t>(rng());
    // The lengths sit on and beside the 16-byte block size, then grow to inputs of many blocks.
    // For 0 the split loop never runs, so a tag with no Update at all must equal one with an empty
    // Update.
    for (size_t len : {0u, 1u, 15u, 16u, 17u, 31u, 64u, 255u, 256u, 1000u, 4096u, 20000u}) {
        Bytes msg(len);
        for (auto& b : msg)
            b = static_cast<uint8_t>(rng());
        const Bytes whole = Mac(key, msg);
        for (int round = 0; round < 4; round++) {
            Poly1305State ctx;
            ASSERT_EQ(tc_Poly1305SetKey(&ctx, key.data(), 32), 0);
            // Round 0 cycles through these four sizes, which add up to 64, so the buffered partial
            // block is filled from several different positions. The other rounds draw sizes from 0
            // to 2999.
            const size_t pieces[] = {1, 15, 17, 31};
            size_t off = 0, i = 0;
            while (off < len) {
                const size_t n = std::min(len - off, round == 0 ? pieces[i++ % 4] : rng() % 3000);
                ASSERT_EQ(tc_Poly1305Update(&ctx, &msg[off], static_cast<uint32_t>(n)), 0);
                off += n;
            }
            Bytes tag(16);
            ASSERT_EQ(tc_Poly1305Final(&ctx, tag.data()), 0);
            EXPECT_EQ(tag, whole) << len << " round " << round;
        }
    }
}

// Python's Poly1305 over random keys and lengths, including the all-ones limbs.
TEST_P(ChaChaPath, Poly1305MatchesPython)
{
    const std::string py = Python();
    if (py.empty())
        TIRN_MISSING() << "python3 not found";
    // Every third key and every fifth message is all 0xff, so from n = 0 every fifteenth case has
    // both. An empty message is printed as "-", since the reader below splits on whitespace and an
    // empty field would shift the tag into its place.
    const std::string script = R"(
import random
from cryptography.hazmat.primitives.poly1305 import Poly1305
r = random.Random(3)
for n in range(120):
    k = r.randbytes(32) if n % 3 else bytes([0xff]) * 32
    m = r.randbytes(r.choice([0, 1, 16, 33, 128, 256, 511, 512, 2048, 5000])) if n % 5 else bytes([0xff]) * 1024
    print(k.hex(), m.hex() or '-', Poly1305.generate_tag(k, m).hex())
)";
    ScratchDir dir;
    const CommandResult r = RunCommand(py + " " + dir.Write("poly.py", script));
    if (r.status != 0)
        TIRN_MISSING() << "python cryptography not available";
    std::istringstream lines(r.output);
    std::string k, m, t;
    int n = 0;
    while (lines >> k >> m >> t) {
        EXPECT_EQ(ToHex(Mac(FromHex(k), FromHex(m == "-" ? "" : m))), t) << n;
        n++;
    }
    // Without this count, output that was cut short or empty would pass with few or no
    // comparisons.
    EXPECT_EQ(n, 120);
}

// The RFC 8439 construction from the library calls, over the Wycheproof file.
TEST_P(ChaChaPath, WycheproofAead)
{
    TIRN_LOAD_WYCHEPROOF_OR_SKIP(doc, "chacha20_poly1305_test.json");
    WycheproofTally tally("chacha20_poly1305_test.json", doc);
    for (const auto& group : doc["testGroups"]) {
        if (group["ivSize"] != 96) {
            // Each test of a skipped group is handed to the tally with the reason, so that it is
            // accounted for one by one and not silently dropped.
            for (size_t i = 0; i < group["tests"].size(); i++)
                tally.Exclude("IVs other than 96 bits: the RFC 8439 construction takes 96");
            continue;
        }
        for (const auto& t : group["tests"]) {
            const Bytes key = HexField(t, "key"), iv = HexField(t, "iv"), aad = HexField(t, "aad");
            const Bytes msg = HexField(t, "msg"), ct = HexField(t, "ct"), tag = HexField(t, "tag");
            ChaChaState chacha = Keyed(key, iv, 0);
            uint8_t polyKey[32] = {};
            // Processing 32 zero bytes in place leaves the first half of keystream block 0, which
            // is the one-time Poly1305 key of the RFC 8439 construction.
            ASSERT_EQ(tc_Chacha_Process(&chacha, polyKey, polyKey, 32), 0);
            // The data starts at block 1. This call also has to drop the 32 unused bytes of block
            // 0; if they stayed, the data would be processed with the tail of that block.
            ASSERT_EQ(tc_Chacha_SetIV(&chacha, iv.data(), 1), 0);
            Poly1305State poly;
            ASSERT_EQ(tc_Poly1305SetKey(&poly, polyKey, 32), 0);
            Bytes computed(16);
            // AeadMac refuses a null data pointer even for length 0, and data() of an empty vector
            // may be null, so an empty ciphertext needs a real address.
            const uint8_t dummy = 0;
            ASSERT_EQ(tc_Poly1305_AeadMac(&poly, aad.data(), Len(aad), ct.empty() ? &dummy : ct.data(), Len(ct),
                                          computed.data(), 16),
                      0);
            Bytes pt(ct.size());
            if (!ct.empty()) {
                ASSERT_EQ(tc_Chacha_Process(&chacha, pt.data(), ct.data(), Len(ct)), 0);
            }
            // The ciphertext is decrypted whether or not the tag matches; the outcome counts as
            // accepted only if the tag and the plaintext are both right.
            tally.Record(t, computed == tag && pt == msg);
        }
    }
    tally.Check();
}

// One oracle record per message: every length 0..1024 and 40 random ones up
// to 64 KiB; the pattern of each input follows from its length.
struct AeadCase {
    // The length is the only input stored: key, nonce, additional data and plaintext are all
    // rebuilt from it.
    uint32_t len;
    // Both are hex. The digest is SHA-256 of the ciphertext without its tag, so it takes 64 digits
    // even for a 64 KiB message.
    std::string ctDigest, tag;
};

// Byte i is (i * mul + add) modulo 256, the same rule as the "& 0xff" expressions in the Python
// script. For length 300 the key is Pattern(32, 3, 300), whose first byte is 300 - 256 = 44.
Bytes Pattern(size_t n, size_t mul, size_t add)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(i * mul + add);
    return b;
}

// The script runs at most once per process: the static is filled on the first call and shared by
// every path afterwards. An empty result means that Python was not found or the script failed, and
// the caller has to check for it.
const std::vector<AeadCase>& AeadOracle()
{
    static const std::vector<AeadCase> cases = [] {
        std::vector<AeadCase> out;
        const std::string py = Python();
        if (py.empty())
            return out;
        // The formulas here and the Pattern calls in the sweep test must change together, or every
        // digest differs. The upper bound of randrange is exclusive, so the longest message is
        // 65536 bytes.
        const std::string script = R"(
import random, hashlib
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
r = random.Random(3306)
for n in list(range(1025)) + [r.randrange(1025, 65537) for _ in range(40)]:
    key = bytes((n + 3 * i) & 0xff for i in range(32))
    nonce = bytes((7 * n + i) & 0xff for i in range(12))
    aad = bytes((5 * n + i) & 0xff for i in range(n % 23))
    pt = bytes((11 * i + n) & 0xff for i in range(n))
    ct = ChaCha20Poly1305(key).encrypt(nonce, pt, aad)
    print(n, hashlib.sha256(ct[:-16]).hexdigest(), ct[-16:].hex())
)";
        ScratchDir dir;
        const CommandResult r = RunCommand(py + " " + dir.Write("aead.py", script));
        if (r.status != 0)
            return out;
        std::istringstream lines(r.output);
        AeadCase c;
        while (lines >> c.len >> c.ctDigest >> c.tag)
            out.push_back(c);
        return out;
    }();
    return cases;
}

// The RFC 8439 AEAD from the library calls at every length: ChaCha20 from a
// misaligned input into a misaligned output (in place for odd lengths), and
// both it and Poly1305 fed in pieces that cut blocks anywhere.
TEST_P(ChaChaPath, AeadSweepMatchesPython)
{
    const std::vector<AeadCase>& cases = AeadOracle();
    if (cases.empty())
        TIRN_MISSING() << "python cryptography not available";
    // 1025 lengths from 0 to 1024 and 40 random ones; a partial script output stops here.
    ASSERT_EQ(cases.size(), 1025u + 40);
    std::mt19937 rng(33);
    for (const AeadCase& c : cases) {
        const Bytes key = Pattern(32, 3, c.len), nonce = Pattern(12, 1, 7 * c.len);
        const Bytes aad = Pattern(c.len % 23, 1, 5 * c.len), pt = Pattern(c.len, 11, c.len);
        ChaChaState chacha = Keyed(key, nonce, 0);
        uint8_t polyKey[32] = {};
        ASSERT_EQ(tc_Chacha_Process(&chacha, polyKey, polyKey, 32), 0);
        ASSERT_EQ(tc_Chacha_SetIV(&chacha, nonce.data(), 1), 0);

        const bool inPlace = c.len % 2 == 1;
        // One and three spare bytes in front move the data off the vector's own alignment.
        Bytes inBuf(c.len + 1), outBuf(c.len + 3);
        std::copy(pt.begin(), pt.end(), inPlace ? outBuf.begin() + 3 : inBuf.begin() + 1);
        const uint8_t* in = inPlace ? outBuf.data() + 3 : inBuf.data() + 1;
        uint8_t* ct = outBuf.data() + 3;
        // A whole call for short messages; pieces up to three blocks long beyond.
        const size_t most = c.len < 200 ? c.len + 1 : 3 * 64 + 17;
        for (size_t off = 0; off < c.len;) {
            // Adding 1 keeps every piece non-empty, so the loop always moves on. From length 200 a
            // piece has 1 to 209 bytes; below that the draw can cover the whole message at once.
            const size_t n = std::min<size_t>(c.len - off, 1 + rng() % most);
            ASSERT_EQ(tc_Chacha_Process(&chacha, ct + off, in + off, static_cast<uint32_t>(n)), 0);
            off += n;
        }
        Poly1305State poly;
        ASSERT_EQ(tc_Poly1305SetKey(&poly, polyKey, 32), 0);
        ASSERT_EQ(tc_Poly1305Update(&poly, aad.data(), Len(aad)), 0);
        // Pad goes by the total length of the section, not by the last piece. Additional data,
        // padding, ciphertext, padding and sizes must be fed in exactly this order, as the tag
        // depends on it.
        ASSERT_EQ(tc_Poly1305_Pad(&poly, Len(aad)), 0);
        // Half the lengths in pieces long enough for every vector Poly1305.
        const size_t macMost = c.len % 4 < 2 ? c.len + 1 : 2 * most;
        for (size_t off = 0; off < c.len;) {
            const size_t n = std::min<size_t>(c.len - off, 1 + rng() % macMost);
            ASSERT_EQ(tc_Poly1305Update(&poly, ct + off, static_cast<uint32_t>(n)), 0);
            off += n;
        }
        ASSERT_EQ(tc_Poly1305_Pad(&poly, c.len), 0);
        ASSERT_EQ(tc_Poly1305_EncodeSizes(&poly, Len(aad), c.len), 0);
        uint8_t tag[16], digest[32];
        ASSERT_EQ(tc_Poly1305Final(&poly, tag), 0);
        ASSERT_EQ(tc_Sha256Hash(ct, c.len, digest), 0);
        ASSERT_EQ(ToHex(digest, 32), c.ctDigest) << "length " << c.len;
        ASSERT_EQ(ToHex(tag, 16), c.tag) << "length " << c.len;

        // The record layer's one call, the other way round: in place for even lengths.
        ChaChaState sealer = Keyed(key, nonce, 1);
        // Final wiped this state above, so it needs its key again before the next tag.
        ASSERT_EQ(tc_Poly1305SetKey(&poly, polyKey, 32), 0);
        Bytes sealed(c.len + 5);
        std::copy(pt.begin(), pt.end(), sealed.begin() + 5);
        const uint8_t* from = inPlace ? inBuf.data() + 1 : sealed.data() + 5;
        // For odd lengths the first half put the plaintext into outBuf and left inBuf zero, so it
        // has to be filled here.
        if (inPlace)
            std::copy(pt.begin(), pt.end(), inBuf.begin() + 1);
        ASSERT_EQ(tirn::chacha::AeadSeal(&sealer, &poly, aad.data(), Len(aad), from, sealed.data() + 5, c.len, tag), 0);
        ASSERT_EQ(tc_Sha256Hash(sealed.data() + 5, c.len, digest), 0);
        ASSERT_EQ(ToHex(digest, 32), c.ctDigest) << "one call, length " << c.len;
        ASSERT_EQ(ToHex(tag, 16), c.tag) << "one call, length " << c.len;
        // The counter rests on the block in use: 130 bytes use up blocks 1 and 2 and part of 3,
        // giving 1 + 130 / 64 = 3.
        ASSERT_EQ(sealer.X[12], 1 + c.len / 64) << "length " << c.len;

        // And opened in place by the record layer's other call; with a
        // changed tag the ciphertext is left as it came.
        const Bytes ciphertext(sealed.begin() + 5, sealed.end());
        for (bool good : {true, false}) {
            std::copy(ciphertext.begin(), ciphertext.end(), sealed.begin() + 5);
            uint8_t expected[16];
            std::copy(tag, tag + 16, expected);
            // The changed byte moves with the length, so the sweep reaches all 16 tag bytes:
            // length 35 changes byte 3. A comparison that skipped part of the tag would accept one
            // of these.
            expected[c.len % 16] ^= good ? 0 : 0x40;
            ChaChaState opener = Keyed(key, nonce, 1);
            ASSERT_EQ(tc_Poly1305SetKey(&poly, polyKey, 32), 0);
            const int ret = tirn::chacha::AeadOpen(&opener, &poly, aad.data(), Len(aad), sealed.data() + 5, c.len,
                                                   expected);
            ASSERT_EQ(ret, good ? 0 : TC_ERR_MAC_COMPARE) << "length " << c.len;
            ASSERT_EQ(Bytes(sealed.begin() + 5, sealed.end()), good ? pt : ciphertext) << "length " << c.len;
            // A refused message must also leave the counter at 1, as if the call had not been
            // made.
            ASSERT_EQ(opener.X[12], good ? 1 + c.len / 64 : 1) << "length " << c.len;
        }
    }
}

// The one call from states the fast pass does not take (keystream left over,
// a partial Poly1305 block) gives what the separate calls give.
TEST_P(ChaChaPath, AeadSealFromAnyState)
{
    const Bytes key = Seq(32), nonce = Seq(12), aad = Seq(13), msg = Pattern(4000, 5, 1);
    // 0 is a fresh state, 10 leaves 54 keystream bytes over, and 64 ends exactly on a block, with
    // nothing left and the counter at 2.
    for (uint32_t lead : {0u, 10u, 64u}) {
        for (uint32_t macLead : {0u, 7u}) {
            ChaChaState a = Keyed(key, nonce, 1), b = Keyed(key, nonce, 1);
            Poly1305State pa, pb;
            // The cipher key serves as the MAC key as well. That is enough here, since only the
            // equality of two results is tested and not a standard tag.
            ASSERT_EQ(tc_Poly1305SetKey(&pa, key.data(), 32), 0);
            ASSERT_EQ(tc_Poly1305SetKey(&pb, key.data(), 32), 0);
            // One byte more than needed, so skip has an element to point at even when lead is 0.
            Bytes skip(lead + 1), outA(msg.size()), outB(msg.size());
            ASSERT_EQ(tc_Chacha_Process(&a, skip.data(), skip.data(), lead), 0);
            ASSERT_EQ(tc_Chacha_Process(&b, skip.data(), skip.data(), lead), 0);
            ASSERT_EQ(tc_Poly1305Update(&pa, msg.data(), macLead), 0);
            ASSERT_EQ(tc_Poly1305Update(&pb, msg.data(), macLead), 0);
            uint8_t tagA[16], tagB[16];
            ASSERT_EQ(tirn::chacha::AeadSeal(&a, &pa, aad.data(), Len(aad), msg.data(), outA.data(), Len(msg), tagA), 0);
            ASSERT_EQ(tc_Chacha_Process(&b, outB.data(), msg.data(), Len(msg)), 0);
            ASSERT_EQ(tc_Poly1305_AeadMac(&pb, aad.data(), Len(aad), outB.data(), Len(outB), tagB, 16), 0);
            EXPECT_EQ(outA, outB) << lead << " " << macLead;
            EXPECT_EQ(Bytes(tagA, tagA + 16), Bytes(tagB, tagB + 16)) << lead << " " << macLead;
            // The stream must be able to continue alike after either way. With lead 10, 4010 bytes
            // have been taken: 62 whole blocks and 42 bytes, so both states show counter 63 and 22
            // bytes left.
            EXPECT_EQ(a.X[12], b.X[12]);
            EXPECT_EQ(a.left, b.left);
        }
    }
    // This state never gets a key, so the calls below have to be refused on their arguments before
    // it is used.
    Poly1305State poly;
    ChaChaState chacha = Keyed(key, nonce, 1);
    uint8_t tag[16], byte = 0;
    EXPECT_EQ(tirn::chacha::AeadSeal(nullptr, &poly, nullptr, 0, &byte, &byte, 1, tag), TC_ERR_BAD_ARG);
    EXPECT_EQ(tirn::chacha::AeadSeal(&chacha, nullptr, nullptr, 0, &byte, &byte, 1, tag), TC_ERR_BAD_ARG);
    EXPECT_EQ(tirn::chacha::AeadSeal(&chacha, &poly, nullptr, 1, &byte, &byte, 1, tag), TC_ERR_BAD_ARG);
    EXPECT_EQ(tirn::chacha::AeadSeal(&chacha, &poly, nullptr, 0, nullptr, &byte, 1, tag), TC_ERR_BAD_ARG);
    EXPECT_EQ(tirn::chacha::AeadSeal(&chacha, &poly, nullptr, 0, &byte, &byte, 1, nullptr), TC_ERR_BAD_ARG);
}

// Opening from states the fast pass does not take gives what the separate
// calls give, and a wrong tag leaves the data and the ChaCha20 state as they
// came.
TEST_P(ChaChaPath, AeadOpenFromAnyState)
{
    const Bytes key = Seq(32), nonce = Seq(12), aad = Seq(13), ct = Pattern(4000, 5, 1);
    for (uint32_t lead : {0u, 10u, 64u}) {
        for (uint32_t macLead : {0u, 7u}) {
            for (bool good : {true, false}) {
                ChaChaState a = Keyed(key, nonce, 1), b = Keyed(key, nonce, 1);
                Poly1305State pa, pb;
                ASSERT_EQ(tc_Poly1305SetKey(&pa, key.data(), 32), 0);
                ASSERT_EQ(tc_Poly1305SetKey(&pb, key.data(), 32), 0);
                Bytes skip(lead + 1), data = ct, plain(ct.size());
                ASSERT_EQ(tc_Chacha_Process(&a, skip.data(), skip.data(), lead), 0);
                ASSERT_EQ(tc_Chacha_Process(&b, skip.data(), skip.data(), lead), 0);
                // Taken after the lead bytes, so that a refused open is compared with the state it
                // was given and not with a fresh one.
                const ChaChaState before = a;
                ASSERT_EQ(tc_Poly1305Update(&pa, ct.data(), macLead), 0);
                ASSERT_EQ(tc_Poly1305Update(&pb, ct.data(), macLead), 0);
                uint8_t tag[16];
                // The MAC covers the ciphertext, so the expected tag is computed from ct before b
                // decrypts it.
                ASSERT_EQ(tc_Poly1305_AeadMac(&pb, aad.data(), Len(aad), ct.data(), Len(ct), tag, 16), 0);
                ASSERT_EQ(tc_Chacha_Process(&b, plain.data(), ct.data(), Len(ct)), 0);
                // Flips one bit for the bad case; XOR with 0 keeps the tag as it is.
                tag[5] ^= good ? 0 : 1;
                const int ret = tirn::chacha::AeadOpen(&a, &pa, aad.data(), Len(aad), data.data(), Len(data), tag);
                EXPECT_EQ(ret, good ? 0 : TC_ERR_MAC_COMPARE) << lead << " " << macLead;
                EXPECT_EQ(data, good ? plain : ct) << lead << " " << macLead;
                // With lead 10 an accepted open ends at counter 63 with 22 bytes left, a refused
                // one stays at 1 with 54. The Poly1305 state is not compared, so nothing is
                // required of it after the call.
                EXPECT_EQ(a.X[12], good ? b.X[12] : before.X[12]);
                EXPECT_EQ(a.left, good ? b.left : before.left);
            }
        }
    }
    Poly1305State poly;
    ChaChaState chacha = Keyed(key, nonce, 1);
    // Open reads the tag, where seal writes it, so here it is given a value.
    uint8_t tag[16] = {}, byte = 0;
    EXPECT_EQ(tirn::chacha::AeadOpen(nullptr, &poly, nullptr, 0, &byte, 1, tag), TC_ERR_BAD_ARG);
    EXPECT_EQ(tirn::chacha::AeadOpen(&chacha, nullptr, nullptr, 0, &byte, 1, tag), TC_ERR_BAD_ARG);
    EXPECT_EQ(tirn::chacha::AeadOpen(&chacha, &poly, nullptr, 1, &byte, 1, tag), TC_ERR_BAD_ARG);
    EXPECT_EQ(tirn::chacha::AeadOpen(&chacha, &poly, nullptr, 0, nullptr, 1, tag), TC_ERR_BAD_ARG);
    EXPECT_EQ(tirn::chacha::AeadOpen(&chacha, &poly, nullptr, 0, &byte, 1, nullptr), TC_ERR_BAD_ARG);
}

// The values come from the same ChaChaPaths() the fixture returns, so an entry added there runs
// through every test above; PathName supplies the test name suffix.
INSTANTIATE_TEST_SUITE_P(Paths, ChaChaPath, ::testing::ValuesIn(ChaChaPaths()), PathName);

TEST(ChaCha, Arguments)
{
    ChaChaState ctx;
    const Bytes key = Seq(32), nonce = Seq(12);
    EXPECT_EQ(tc_Chacha_SetKey(nullptr, key.data(), 32), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_Chacha_SetKey(&ctx, nullptr, 32), TC_ERR_BAD_ARG);
    // Only 16 and 32 are accepted as key lengths; 24 is refused along with the odd sizes.
    for (uint32_t len : {0u, 15u, 24u, 31u, 33u})
        EXPECT_EQ(tc_Chacha_SetKey(&ctx, key.data(), len), TC_ERR_BAD_ARG) << len;
    EXPECT_EQ(tc_Chacha_SetIV(nullptr, nonce.data(), 0), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_Chacha_SetIV(&ctx, nullptr, 0), TC_ERR_BAD_ARG);

    // A 16-byte key: the 16-byte constant and the key repeated in words 8-11.
    ASSERT_EQ(tc_Chacha_SetKey(&ctx, key.data(), 16), 0);
    // The words are the ASCII constant read as little-endian: "expa", "nd 1", "6-by". With a
    // 32-byte key the second word reads "nd 3" instead, which is what tells the two key sizes
    // apart.
    EXPECT_EQ(ctx.X[0], 0x61707865u);
    EXPECT_EQ(ctx.X[1], 0x3120646eu);
    EXPECT_EQ(ctx.X[2], 0x79622d36u);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(ctx.X[8 + i], ctx.X[4 + i]);
    ASSERT_EQ(tc_Chacha_SetKey(&ctx, key.data(), 32), 0);
    EXPECT_EQ(ctx.X[1], 0x3320646eu);
    // Setting a longer key on the same state must replace the repeated half: word 8 now comes from
    // key bytes 16 to 19, here 0x13121110.
    EXPECT_EQ(ctx.X[8], tirn::LoadLe32(key.data() + 16));

    // Counter 5 is a marker: the refused calls and the empty one below must leave it at 5 with no
    // keystream left over.
    ASSERT_EQ(tc_Chacha_SetIV(&ctx, nonce.data(), 5), 0);
    uint8_t buf[8] = {};
    EXPECT_EQ(tc_Chacha_Process(nullptr, buf, buf, 8), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_Chacha_Process(&ctx, nullptr, buf, 8), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_Chacha_Process(&ctx, buf, nullptr, 8), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_Chacha_Process(&ctx, buf, buf, 0), 0);
    EXPECT_EQ(ctx.X[12], 5u);
    EXPECT_EQ(ctx.left, 0u);
    // There is no result to check; the call only has to return.
    tc_Chacha_DiscardLeftover(nullptr);
}

TEST(Poly1305, ArgumentsAndHelpers)
{
    Poly1305State ctx;
    const Bytes key = Seq(32);
    uint8_t tag[16];
    EXPECT_EQ(tc_Poly1305SetKey(nullptr, key.data(), 32), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_Poly1305SetKey(&ctx, nullptr, 32), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_Poly1305SetKey(&ctx, key.data(), 31), TC_ERR_BAD_ARG);
    ASSERT_EQ(tc_Poly1305SetKey(&ctx, key.data(), 32), 0);
    EXPECT_EQ(tc_Poly1305Update(nullptr, key.data(), 1), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_Poly1305Update(&ctx, nullptr, 1), TC_ERR_BAD_ARG);
    // A null pointer is accepted only together with length 0, which an empty vector may well pass.
    EXPECT_EQ(tc_Poly1305Update(&ctx, nullptr, 0), 0);
    EXPECT_EQ(tc_Poly1305Final(nullptr, tag), TC_ERR_BAD_ARG);
    // The state keyed above is used on below without a new SetKey, so the refused calls must not
    // have changed it, or the padded tag would differ.
    EXPECT_EQ(tc_Poly1305Final(&ctx, nullptr), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_Poly1305_Pad(nullptr, 3), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_Poly1305_EncodeSizes(nullptr, 1, 2), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_Poly1305_EncodeSizes64(nullptr, 1, 2), TC_ERR_BAD_ARG);

    // Pad feeds nothing after 32 bytes and 15 zeros after 33.
    ASSERT_EQ(tc_Poly1305_Pad(&ctx, 32), 0);
    EXPECT_EQ(ctx.leftover, 0u);
    ASSERT_EQ(tc_Poly1305_Pad(&ctx, 0), 0);
    ASSERT_EQ(tc_Poly1305Update(&ctx, key.data(), 1), 0);
    // 33 modulo 16 is 1, so 15 zeros follow. Pad trusts the length it is given: only one byte was
    // really fed, and together they make one full block.
    ASSERT_EQ(tc_Poly1305_Pad(&ctx, 33), 0);
    EXPECT_EQ(ctx.leftover, 0u);
    Bytes padded(16, 0);
    padded[0] = key[0];
    ASSERT_EQ(tc_Poly1305Final(&ctx, tag), 0);
    EXPECT_EQ(Bytes(tag, tag + 16), Mac(key, padded));
    // Final wipes the key and accumulator.
    EXPECT_EQ(ctx.r[0] | ctx.r[1] | ctx.r[2] | ctx.h[0] | ctx.h[1] | ctx.h[2] | ctx.pad[0] | ctx.pad[1], 0u);

    // The length blocks, 32- and 64-bit.
    Bytes lengths = FromHex("0500000000000000" "0001000000000000");
    ASSERT_EQ(tc_Poly1305SetKey(&ctx, key.data(), 32), 0);
    ASSERT_EQ(tc_Poly1305_EncodeSizes(&ctx, 5, 256), 0);
    ASSERT_EQ(tc_Poly1305Final(&ctx, tag), 0);
    EXPECT_EQ(Bytes(tag, tag + 16), Mac(key, lengths));
    // Both values exceed 32 bits, so a length cut to its low word would show up here: 0x100000005
    // must be written as 05000000 01000000.
    lengths = FromHex("0500000001000000" "0001000000000002");
    ASSERT_EQ(tc_Poly1305SetKey(&ctx, key.data(), 32), 0);
    ASSERT_EQ(tc_Poly1305_EncodeSizes64(&ctx, 0x100000005ull, 0x0200000000000100ull), 0);
    ASSERT_EQ(tc_Poly1305Final(&ctx, tag), 0);
    EXPECT_EQ(Bytes(tag, tag + 16), Mac(key, lengths));

    // AeadMac: null data is refused whatever its length; empty input still
    // authenticates the length block.
    const uint8_t one = 1;
    // Keyed once for the five refused calls and the good one after them; the final comparison
    // holds only if the refusals leave the state alone.
    ASSERT_EQ(tc_Poly1305SetKey(&ctx, key.data(), 32), 0);
    EXPECT_EQ(tc_Poly1305_AeadMac(nullptr, nullptr, 0, &one, 0, tag, 16), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_Poly1305_AeadMac(&ctx, nullptr, 0, nullptr, 0, tag, 16), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_Poly1305_AeadMac(&ctx, nullptr, 0, &one, 0, nullptr, 16), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_Poly1305_AeadMac(&ctx, nullptr, 0, &one, 0, tag, 15), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_Poly1305_AeadMac(&ctx, nullptr, 1, &one, 0, tag, 16), TC_ERR_BAD_ARG);
    ASSERT_EQ(tc_Poly1305_AeadMac(&ctx, nullptr, 0, &one, 0, tag, 16), 0);
    // Empty sections add no padding blocks, so all that is authenticated is the length block with
    // two zero lengths, 16 zero bytes.
    EXPECT_EQ(Bytes(tag, tag + 16), Mac(key, Bytes(16, 0)));

    // AeadMac's layout: 3 bytes of additional data and 17 of data, each padded.
    const Bytes aad = FromHex("010203"), data = Seq(17);
    Bytes manual = aad;
    // 3 bytes grow to 16; the 17 data bytes bring the buffer to 33, which the next resize takes to
    // 48. With the two 8-byte lengths, 3 and 0x11 = 17, the message is 64 bytes, four whole
    // blocks.
    manual.resize(16, 0);
    manual.insert(manual.end(), data.begin(), data.end());
    manual.resize(48, 0);
    const Bytes sizes = FromHex("0300000000000000" "1100000000000000");
    manual.insert(manual.end(), sizes.begin(), sizes.end());
    ASSERT_EQ(tc_Poly1305SetKey(&ctx, key.data(), 32), 0);
    ASSERT_EQ(tc_Poly1305_AeadMac(&ctx, aad.data(), 3, data.data(), 17, tag, 32), 0);
    EXPECT_EQ(Bytes(tag, tag + 16), Mac(key, manual));
}

} // namespace
