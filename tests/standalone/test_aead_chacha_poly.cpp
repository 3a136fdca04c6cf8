// The stand-alone ChaCha20-Poly1305 AEAD object: streaming and one-call forms.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "hex.h"
#include "process.h"
#include "tirncrypt/aead_chacha_poly.h"
#include "tirncrypt/error.h"
#include "vectors.h"

using namespace tirntest;

namespace {

// The AEAD calls take 32-bit lengths; the cast would drop the upper bits of a vector of 4 GiB or
// more.
uint32_t Len(const Bytes& b)
{
    return static_cast<uint32_t>(b.size());
}

const Bytes kKey = FromHex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
const Bytes kNonce = FromHex("070000004041424344454647");
const Bytes kAad = FromHex("50515253c0c1c2c3c4c5c6c7");
// 114 bytes: one full 64-byte ChaCha20 block and 50 bytes of a second, and seven 16-byte Poly1305
// blocks with 2 bytes left over, so both partial-block paths run.
const Bytes kPlain = FromText("Ladies and Gentlemen of the class of '99: If I could offer you only one tip for "
                              "the future, sunscreen would be it.");
const char* const kCipher = "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb"
                            "69da92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad6"
                            "75945585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116";
const char* const kTag = "1ae10b594f09e26a7e902ecbd0600691";

// Reads the object as raw bytes, padding and internal buffers included, so it holds only when the
// whole object was cleared and not just the key or the state field.
bool AllZero(const ChaChaPolyAead& a)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&a);
    for (size_t i = 0; i < sizeof(a); i++)
        if (p[i] != 0)
            return false;
    return true;
}

// Streams the message in pieces of the given sizes (cycled); returns Final's result.
int Stream(const Bytes& key, const Bytes& nonce, const Bytes& aad, const Bytes& in, int encrypt,
           const std::vector<size_t>& pieces, Bytes* out, Bytes* tag)
{
    ChaChaPolyAead aead;
    // The object is left uninitialised until here, so Init itself must set up whatever the later
    // calls read.
    int ret = tc_ChaCha20Poly1305_Init(&aead, key.data(), nonce.data(), encrypt);
    if (ret != 0)
        return ret;
    // One index runs through both loops, so the data goes on in the cycle where the additional
    // data stopped. With pieces {7, 64, 100} and 12 bytes of additional data, the data is cut 7 +
    // 5 and the message starts with 100.
    size_t off = 0, i = 0;
    // Empty additional data makes no UpdateAad call at all, and the message then follows Init
    // directly. The piece list must not be empty (the index is taken modulo its size) and needs a
    // non-zero entry for the loop to end.
    while (ret == 0 && off < aad.size()) {
        const size_t n = std::min(aad.size() - off, pieces[i++ % pieces.size()]);
        ret = tc_ChaCha20Poly1305_UpdateAad(&aead, &aad[off], static_cast<uint32_t>(n));
        off += n;
    }
    // Sized up front because the pieces are written by offset. The output must be a different
    // vector from the input, which this would otherwise clear.
    out->assign(in.size(), 0);
    // An empty message still moves to the data state, so that Final may follow.
    const uint8_t none = 0;
    // UpdateData refuses null pointers even for length 0, and the data pointer of an empty vector
    // may be null, so two dummy bytes stand in.
    uint8_t sink = 0;
    if (ret == 0 && in.empty())
        ret = tc_ChaCha20Poly1305_UpdateData(&aead, &none, &sink, 0);
    off = 0;
    while (ret == 0 && off < in.size()) {
        const size_t n = std::min(in.size() - off, pieces[i++ % pieces.size()]);
        ret = tc_ChaCha20Poly1305_UpdateData(&aead, &in[off], &(*out)[off], static_cast<uint32_t>(n));
        off += n;
    }
    tag->assign(16, 0);
    // Final hands out the computed tag in both directions and compares nothing; when decrypting,
    // the caller has to compare it with the expected one.
    if (ret == 0)
        ret = tc_ChaCha20Poly1305_Final(&aead, tag->data());
    // Checked only after a successful Final, which must leave no key, keystream or state behind.
    EXPECT_TRUE(ret != 0 || AllZero(aead)) << "object not wiped";
    return ret;
}

// RFC 8439 2.8.2 through both interfaces, streamed in pieces of 1, 63, 64 and 65 bytes.
TEST(AeadChaChaPoly, Rfc8439)
{
    Bytes out(kPlain.size()), tag(16);
    ASSERT_EQ(tc_ChaCha20Poly1305_Encrypt(kKey.data(), kNonce.data(), kAad.data(), Len(kAad), kPlain.data(),
                                          Len(kPlain), out.data(), tag.data()),
              0);
    EXPECT_EQ(ToHex(out), kCipher);
    EXPECT_EQ(ToHex(tag), kTag);
    Bytes back(kPlain.size());
    ASSERT_EQ(tc_ChaCha20Poly1305_Decrypt(kKey.data(), kNonce.data(), kAad.data(), Len(kAad), out.data(), Len(out),
                                          tag.data(), back.data()),
              0);
    EXPECT_EQ(back, kPlain);

    // The sizes straddle the 64-byte block: 63 leaves one keystream byte for the next piece (63 +
    // 51), 65 starts the next piece one byte into the second block (65 + 49), and 1 makes a call
    // for each byte.
    for (size_t piece : {1u, 63u, 64u, 65u}) {
        ASSERT_EQ(Stream(kKey, kNonce, kAad, kPlain, 1, {piece}, &out, &tag), 0);
        EXPECT_EQ(ToHex(out), kCipher) << piece;
        EXPECT_EQ(ToHex(tag), kTag) << piece;
        // The tag covers the ciphertext, so decryption has to authenticate its input where
        // encryption authenticates its output; both must arrive at the same tag.
        ASSERT_EQ(Stream(kKey, kNonce, kAad, FromHex(kCipher), 0, {piece}, &back, &tag), 0);
        EXPECT_EQ(back, kPlain) << piece;
        EXPECT_EQ(ToHex(tag), kTag) << piece;
    }

    // In place, both directions.
    Bytes buf = kPlain;
    ASSERT_EQ(tc_ChaCha20Poly1305_Encrypt(kKey.data(), kNonce.data(), kAad.data(), Len(kAad), buf.data(),
                                          Len(buf), buf.data(), tag.data()),
              0);
    EXPECT_EQ(ToHex(buf), kCipher);
    // Uses the tag the in-place encryption has just written. Here the ciphertext must be
    // authenticated before the plaintext replaces it.
    ASSERT_EQ(tc_ChaCha20Poly1305_Decrypt(kKey.data(), kNonce.data(), kAad.data(), Len(kAad), buf.data(),
                                          Len(buf), tag.data(), buf.data()),
              0);
    EXPECT_EQ(buf, kPlain);
}

// A changed tag bit, ciphertext bit or additional-data bit gives -213 and
// leaves the output as it was, in place too.
TEST(AeadChaChaPoly, DecryptWritesNothingOnMismatch)
{
    const Bytes cipher = FromHex(kCipher), tag = FromHex(kTag);
    // Each round takes fresh copies and flips one bit in byte 5 of the tag (0), the ciphertext (1)
    // or the additional data (2), so a refusal can come only from that one change.
    for (int what = 0; what < 3; what++) {
        Bytes c = cipher, t = tag, a = kAad;
        (what == 0 ? t : what == 1 ? c : a)[5] ^= 0x10;
        // The filler shows any write: neither plaintext nor zeros may appear in the output after a
        // mismatch.
        Bytes out(c.size(), 0x77);
        EXPECT_EQ(tc_ChaCha20Poly1305_Decrypt(kKey.data(), kNonce.data(), a.data(), Len(a), c.data(), Len(c),
                                              t.data(), out.data()),
                  TC_ERR_MAC_COMPARE)
            << what;
        EXPECT_EQ(out, Bytes(c.size(), 0x77)) << what;
        // In place, an untouched output means the ciphertext is still there, so the tag must be
        // compared before the first byte is decrypted.
        Bytes inPlace = c;
        EXPECT_EQ(tc_ChaCha20Poly1305_Decrypt(kKey.data(), kNonce.data(), a.data(), Len(a), inPlace.data(),
                                              Len(inPlace), t.data(), inPlace.data()),
                  TC_ERR_MAC_COMPARE);
        EXPECT_EQ(inPlace, c);
    }
}

// Runs each 96-bit IV case through the streaming form in both directions and, where there is
// ciphertext, through the one-call form as well.
TEST(AeadChaChaPoly, Wycheproof)
{
    TIRN_LOAD_WYCHEPROOF_OR_SKIP(doc, "chacha20_poly1305_test.json");
    WycheproofTally tally("chacha20_poly1305_test.json", doc);
    for (const auto& group : doc["testGroups"]) {
        if (group["ivSize"] != 96) {
            // Excluded one by one, so that the tally accounts for each case of the group and not
            // just for the group.
            for (size_t i = 0; i < group["tests"].size(); i++)
                tally.Exclude("IVs other than 96 bits: the RFC 8439 construction takes 96");
            continue;
        }
        for (const auto& t : group["tests"]) {
            const Bytes key = HexField(t, "key"), iv = HexField(t, "iv"), aad = HexField(t, "aad");
            const Bytes msg = HexField(t, "msg"), ct = HexField(t, "ct"), tag = HexField(t, "tag");
            Bytes out, got;
            // Sealing must reproduce both ciphertext and tag. An invalid case may well fail this,
            // which is why the result is asserted further down for valid cases only.
            const bool sealed = Stream(key, iv, aad, msg, 1, {7, 64, 100}, &out, &got) == 0 && out == ct && got == tag;
            // Streaming decryption does not judge the tag, so the comparison of the computed tag
            // with the vector's belongs to what counts as opened.
            bool opened = Stream(key, iv, aad, ct, 0, {200}, &out, &got) == 0 && out == msg && got == tag;
            // The one-call form refuses a message of length 0 with TC_ERR_BAD_ARG, so empty
            // messages are covered by the streaming form alone.
            if (!ct.empty()) {
                Bytes plain(ct.size(), 0x33);
                const int ret = tc_ChaCha20Poly1305_Decrypt(key.data(), iv.data(), aad.data(), Len(aad), ct.data(),
                                                            Len(ct), tag.data(), plain.data());
                // A valid case counts as opened only if both forms recover the message.
                opened = opened && ret == 0 && plain == msg;
                if (ret != 0) {
                    EXPECT_EQ(plain, Bytes(ct.size(), 0x33)) << t["tcId"];
                }
                Bytes sealedCt(msg.size()), sealedTag(16);
                // Runs for invalid cases too, and expects the vector's ciphertext to be the true
                // encryption of its message even there.
                ASSERT_EQ(tc_ChaCha20Poly1305_Encrypt(key.data(), iv.data(), aad.data(), Len(aad), msg.data(),
                                                      Len(msg), sealedCt.data(), sealedTag.data()),
                          0);
                EXPECT_EQ(sealedCt, ct) << t["tcId"];
            }
            // An implication: a valid case must seal to the vector's bytes, while for other
            // results nothing is asked of sealing.
            EXPECT_TRUE(t["result"] != "valid" || sealed) << t["tcId"];
            tally.Record(t, opened);
        }
    }
    tally.Check();
}

// Python's ChaCha20Poly1305 for random lengths, streamed in random pieces.
TEST(AeadChaChaPoly, MatchesPython)
{
    const std::string py = Python();
    if (py.empty())
        TIRN_MISSING() << "python3 not found";
    const std::string script = R"(
import random
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
r = random.Random(11)
for n in range(60):
    k, iv = r.randbytes(32), r.randbytes(12)
    aad = r.randbytes(r.choice([0, 1, 15, 16, 17, 100]))
    pt = r.randbytes(r.choice([1, 15, 16, 63, 64, 65, 511, 512, 513, 3000, 16384]))
    print(k.hex(), iv.hex(), aad.hex() or '-', pt.hex(), ChaCha20Poly1305(k).encrypt(iv, pt, aad).hex())
)";
    ScratchDir dir;
    const CommandResult r = RunCommand(py + " " + dir.Write("aead.py", script));
    if (r.status != 0)
        TIRN_MISSING() << "python cryptography not available";
    std::istringstream lines(r.output);
    // The fields are split at white space, so empty additional data is printed as "-"; an empty
    // field would vanish and shift the ones after it.
    std::string k, iv, aad, pt, ct;
    std::mt19937 rng(6);
    int n = 0;
    while (lines >> k >> iv >> aad >> pt >> ct) {
        const Bytes key = FromHex(k), nonce = FromHex(iv), a = FromHex(aad == "-" ? "" : aad), p = FromHex(pt);
        const Bytes expected = FromHex(ct);
        Bytes out, tag;
        // Adding 1 keeps each piece non-zero, as Stream needs. The sizes fall in 1 to 80 and 1 to
        // 700, and the fixed seed repeats them from run to run.
        ASSERT_EQ(Stream(key, nonce, a, p, 1, {1 + rng() % 80, 1 + rng() % 700}, &out, &tag), 0);
        // Python returns the ciphertext with the 16-byte tag appended, so ours is joined the same
        // way before comparing.
        out.insert(out.end(), tag.begin(), tag.end());
        EXPECT_EQ(out, expected) << n;
        n++;
    }
    // Catches a loop that ended early on short or malformed output, which would otherwise pass
    // with fewer comparisons.
    EXPECT_EQ(n, 60);
}

// Every call in every state, and the length limits.
TEST(AeadChaChaPoly, StateTable)
{
    const uint8_t data[32] = {1, 2, 3};
    uint8_t out[32], tag[16];
    enum Call { kInit, kUpdateAad, kAadEmpty, kData, kFinal };
    // Brings an object to a state through real calls: 1 after Init, 2 after additional data, 3
    // after message data.
    auto inState = [&](uint8_t state) {
        ChaChaPolyAead a;
        EXPECT_EQ(tc_ChaCha20Poly1305_Init(&a, kKey.data(), kNonce.data(), 1), 0);
        if (state >= 2) {
            EXPECT_EQ(tc_ChaCha20Poly1305_UpdateAad(&a, data, 3), 0);
        }
        if (state == 3) {
            EXPECT_EQ(tc_ChaCha20Poly1305_UpdateData(&a, data, out, 5), 0);
        }
        // Only the state field is cleared; key and counters stay as Init left them, so the
        // refusals in row 0 come from the state alone.
        if (state == 0)
            a.state = 0;
        return a;
    };
    auto call = [&](ChaChaPolyAead& a, Call c) {
        switch (c) {
        case kInit:
            return tc_ChaCha20Poly1305_Init(&a, kKey.data(), kNonce.data(), 1);
        case kUpdateAad:
            return tc_ChaCha20Poly1305_UpdateAad(&a, data, 4);
        case kAadEmpty:
            return tc_ChaCha20Poly1305_UpdateAad(&a, data, 0);
        case kData:
            return tc_ChaCha20Poly1305_UpdateData(&a, data, out, 6);
        case kFinal:
            return tc_ChaCha20Poly1305_Final(&a, tag);
        }
        return 1;
    };
    const int B = TC_ERR_BAD_STATE;
    // {result, state after} for Init, UpdateAad, UpdateAad(empty), UpdateData, Final.
    const struct {
        int ret;
        uint8_t after;
    } table[4][5] = {
        {{0, 1}, {B, 0}, {B, 0}, {B, 0}, {B, 0}},
        {{0, 1}, {0, 2}, {0, 1}, {0, 3}, {B, 1}},
        {{0, 1}, {0, 2}, {0, 2}, {0, 3}, {0, 0}},
        {{0, 1}, {B, 3}, {B, 3}, {0, 3}, {0, 0}},
    };
    // Rows are the starting state, columns the call. Init works from each state, and a refused
    // call leaves the state alone. In row 1 an empty UpdateAad succeeds but stays in state 1, so
    // it does not open the way for Final; an empty or non-empty UpdateData does.
    for (uint8_t s = 0; s < 4; s++)
        for (int c = kInit; c <= kFinal; c++) {
            ChaChaPolyAead a = inState(s);
            EXPECT_EQ(call(a, static_cast<Call>(c)), table[s][c].ret) << int(s) << " call " << c;
            EXPECT_EQ(a.state, table[s][c].after) << int(s) << " call " << c;
        }

    // Additional data alone (Final in state 2): whole or in pieces, the same tag.
    Bytes ct, t1, t2;
    ASSERT_EQ(Stream(kKey, kNonce, Bytes(16, 9), {}, 1, {16}, &ct, &t1), 0);
    // The 16 bytes are one whole Poly1305 block; pieces of 5 split it 5, 5, 5, 1 and so go through
    // the partial-block buffer.
    ASSERT_EQ(Stream(kKey, kNonce, Bytes(16, 9), {}, 1, {5}, &ct, &t2), 0);
    EXPECT_EQ(t1, t2);

    // Lengths: sums reaching 2^32 give -274 before anything changes.
    ChaChaPolyAead a = inState(1);
    // The counter is set by hand to avoid feeding 4 GiB. 0xFFFFFFF0 + 16 is 2^32 and refused,
    // while adding 15 gives 0xFFFFFFFF and still fits; the second call also shows that the refusal
    // left the object usable.
    a.aadLen = 0xFFFFFFF0u;
    EXPECT_EQ(tc_ChaCha20Poly1305_UpdateAad(&a, data, 16), TC_ERR_CHACHA_POLY_OVERFLOW);
    EXPECT_EQ(tc_ChaCha20Poly1305_UpdateAad(&a, data, 15), 0);
    EXPECT_EQ(a.aadLen, 0xFFFFFFFFu);
    a.dataLen = 0xFFFFFFFFu;
    EXPECT_EQ(tc_ChaCha20Poly1305_UpdateData(&a, data, out, 1), TC_ERR_CHACHA_POLY_OVERFLOW);
    // The refused call must not have moved to the data state; the empty call after it adds nothing
    // to the full counter and does move there.
    EXPECT_EQ(a.state, 2);
    EXPECT_EQ(tc_ChaCha20Poly1305_UpdateData(&a, data, out, 0), 0);
    EXPECT_EQ(a.state, 3);
}

TEST(AeadChaChaPoly, Arguments)
{
    ChaChaPolyAead a;
    const uint8_t data[16] = {};
    uint8_t out[16], tag[16] = {};
    const uint8_t* k = kKey.data();
    const uint8_t* n = kNonce.data();
    EXPECT_EQ(tc_ChaCha20Poly1305_Init(nullptr, k, n, 1), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_ChaCha20Poly1305_Init(&a, nullptr, n, 1), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_ChaCha20Poly1305_Init(&a, k, nullptr, 1), TC_ERR_BAD_ARG);
    // A non-zero direction other than 1 is accepted and stored as 1.
    ASSERT_EQ(tc_ChaCha20Poly1305_Init(&a, k, n, 3), 0);
    EXPECT_EQ(a.isEncrypt, 1);
    EXPECT_EQ(tc_ChaCha20Poly1305_UpdateAad(nullptr, data, 1), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_ChaCha20Poly1305_UpdateAad(&a, nullptr, 1), TC_ERR_BAD_ARG);
    // Null additional data is fine with length 0 only. UpdateData is stricter and refuses a null
    // input or output even when the length is 0.
    EXPECT_EQ(tc_ChaCha20Poly1305_UpdateAad(&a, nullptr, 0), 0);
    EXPECT_EQ(tc_ChaCha20Poly1305_UpdateData(nullptr, data, out, 1), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_ChaCha20Poly1305_UpdateData(&a, nullptr, out, 0), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_ChaCha20Poly1305_UpdateData(&a, data, nullptr, 0), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_ChaCha20Poly1305_Final(nullptr, tag), TC_ERR_BAD_ARG);
    // The object is in state 1 here, where Final would give TC_ERR_BAD_STATE; the null tag is
    // reported first.
    EXPECT_EQ(tc_ChaCha20Poly1305_Final(&a, nullptr), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_ChaCha20Poly1305_CheckTag(nullptr, tag), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_ChaCha20Poly1305_CheckTag(tag, nullptr), TC_ERR_BAD_ARG);
    uint8_t other[16] = {};
    EXPECT_EQ(tc_ChaCha20Poly1305_CheckTag(tag, other), 0);
    // The difference is a single bit in the last byte, which a comparison stopping short of 16
    // bytes would miss.
    other[15] = 0x80;
    EXPECT_EQ(tc_ChaCha20Poly1305_CheckTag(tag, other), TC_ERR_MAC_COMPARE);

    for (int dec = 0; dec < 2; dec++) {
        // Encrypt takes the output before the tag and Decrypt the tag before the output; the
        // wrapper hides this, so one list of cases serves both.
        auto run = [dec](const uint8_t* key, const uint8_t* nonce, const uint8_t* aad, uint32_t aadSz,
                         const uint8_t* in, uint32_t inSz, uint8_t* o, uint8_t* t) {
            return dec ? tc_ChaCha20Poly1305_Decrypt(key, nonce, aad, aadSz, in, inSz, t, o)
                       : tc_ChaCha20Poly1305_Encrypt(key, nonce, aad, aadSz, in, inSz, o, t);
        };
        EXPECT_EQ(run(nullptr, n, nullptr, 0, data, 16, out, tag), TC_ERR_BAD_ARG);
        EXPECT_EQ(run(k, nullptr, nullptr, 0, data, 16, out, tag), TC_ERR_BAD_ARG);
        EXPECT_EQ(run(k, n, nullptr, 0, nullptr, 16, out, tag), TC_ERR_BAD_ARG);
        EXPECT_EQ(run(k, n, nullptr, 0, data, 16, nullptr, tag), TC_ERR_BAD_ARG);
        EXPECT_EQ(run(k, n, nullptr, 0, data, 16, out, nullptr), TC_ERR_BAD_ARG);
        EXPECT_EQ(run(k, n, nullptr, 0, data, 0, out, tag), TC_ERR_BAD_ARG);
        // A null additional-data pointer is refused once its length is non-zero; the calls above
        // pass null with 0, so there the error comes from the other argument.
        EXPECT_EQ(run(k, n, nullptr, 4, data, 16, out, tag), TC_ERR_BAD_ARG);
    }
}

} // namespace
