// RSA engines: key record, round trips, the length and range checks, the
// operation state machine and buffer ownership.
#include <gtest/gtest.h>

#include "alloc.h"
#include "hex.h"
#include "internal/cpu.h"
#include "rsa/rsa_pad.h"
#include "rng.h"
#include "rsa_fixtures.h"
#include "tirncrypt/error.h"
#include "tirncrypt/hash.h"
#include "tirncrypt/key_codecs.h"
#include "tirncrypt/random.h"
#include "tirncrypt/rsa.h"

using namespace tirntest;

namespace {

// Primes of published keys (PKCS#1 v2.1 PSS examples 1, 2 and 10).
const Bytes kE = FromHex("010001");
// Each key is worked out once, on the first call, and then shared as a const reference by all the
// tests. The two primes are 64 bytes each, which gives a 128-byte modulus.
const RsaComponents& Key1024()
{
    static const RsaComponents k = KeyFromPrimes(
        FromHex("e7e8942720a877517273a356053ea2a1bc0c94aa72d55c6e86296b2dfc967948c0a72cbccca7eacb35706e09a1df55a1"
                "535bd9b3cc34160b3b6dcd3eda8e6443"),
        FromHex("b69dca1cf7d4d7ec81e75b90fcca874abcde123fd2700180aa90479b6e48de8d67ed24f9f19d85ba275874f542cd20dc"
                "723e6963364a1f9425452b269a6799fd"),
        kE);
    return k;
}
// Both primes start with a byte 0x01, so they take 65 bytes, and the modulus has one bit more than
// 128 bytes can hold. It therefore fills 129 bytes with a single bit in the top one, and a PSS
// block, one bit shorter than the modulus, needs just 128 of them.
const RsaComponents& Key1025()
{
    static const RsaComponents k = KeyFromPrimes(
        FromHex("016601e926a0f8c9e26ecab769ea65a5e7c52cc9e080ef519457c644da6891c5a104d3ea7955929a22e7c68a7af9fcad"
                "777c3ccc2b9e3d3650bce404399b7e59d1"),
        FromHex("014eafa1d4d0184da7e31f877d1281ddda625664869e8379e67ad3b75eae74a580e9827abd6eb7a002cb5411f5266797"
                "768fb8e95ae40e3e8a01f35ff89e56c079"),
        kE);
    return k;
}
// Primes of 128 bytes and a modulus of exactly 256 bytes. Tests that write the lengths 256 and
// 2048 as literals depend on this size.
const RsaComponents& Key2048()
{
    static const RsaComponents k = KeyFromPrimes(
        FromHex("cfd50283feeeb97f6f08d73cbc7b3836f82bbcd499479f5e6f76fdfcb8b38c4f71dc9e88bd6a6f76371afd65d2af1862"
                "b32afb34a95f71b8b132043ffebe3a952baf7592448148c03f9c69b1d68e4ce5cf32c86baf46fed301ca1ab403069b32"
                "f456b91f71898ab081cd8c4252ef5271915c9794b8f295851da7510f99cb73eb"),
        FromHex("cc4e90d2a1b3a065d3b2d1f5a8fce31b544475664eab561d2971b99fb7bef844e8ec1f360b8c2ac8359692971ea6a38f"
                "723fcc211f5dbcb177a0fdac5164a1d4ff7fbb4e829986353cb983659a148cdd420c7d31ba3822ea90a32be46c030e8c"
                "17e1fa0ad37859e06b0aa6fa3b216d9cbe6c0e22339769c0a615913e5da719cf"),
        kE);
    return k;
}

// googletest builds a new fixture for each test, so every test starts with its own generator. As a
// member, rng_ outlives the keys that the test bodies hold as locals.
class RsaTest : public ::testing::Test {
protected:

    // A private key with the generator attached.
    std::unique_ptr<TestKey> Private(const RsaComponents& c)
    {
        auto key = std::make_unique<TestKey>(c);
        // EXPECT and not ASSERT: a fatal googletest assertion returns void, which does not compile
        // in a function that returns a key.
        EXPECT_EQ(tc_RsaSetRng(key->get(), rng_.get()), 0);
        return key;
    }
    // The rule for a key between operations, after success and failure alike: state 0, no buffer
    // attached, none owned. StateMachine shows why it matters, since a leftover state or buffer
    // makes the next call fail.
    static void ExpectIdle(TestKey& key)
    {
        EXPECT_EQ(key->state, 0);
        EXPECT_EQ(key->opBuffer, nullptr);
        EXPECT_EQ(key->bufferOwned, 0);
    }
    tirntest::TestRng rng_;
};

TEST_F(RsaTest, RoundTrips)
{
    // The byte lengths are 128, 129 and 256. The middle one is the case where the PSS block is one
    // byte shorter than the modulus.
    for (const RsaComponents* c : {&Key1024(), &Key1025(), &Key2048()}) {
        auto key = Private(*c);
        const uint32_t k = key->K();
        SCOPED_TRACE(key->Bits());
        const Bytes msg = FromText("round trip message");
        Bytes sig(k), out(k);

        // v1.5 signature, opened in both forms.
        const Bytes di = DigestInfo(TC_HASH_TYPE_SHA256, Digest(TC_HASH_TYPE_SHA256, msg));
        // Signing does no hashing of its own: the caller passes the DigestInfo and gets k back.
        // Verifying returns the length of what was inside the padding, so the two calls have
        // different expected results.
        ASSERT_EQ(tc_RsaSign(di.data(), Len(di), sig.data(), k, key->get(), rng_.get()), static_cast<int>(k));
        ASSERT_EQ(tc_RsaVerify(sig.data(), k, out.data(), k, key->get()), static_cast<int>(di.size()));
        EXPECT_EQ(ToHex(Bytes(out.begin(), out.begin() + di.size())), ToHex(di));
        // The in-place form takes a writable signature and hands back a pointer instead of filling
        // an output buffer, so it works on a copy.
        Bytes inPlace = sig;
        uint8_t* data = nullptr;
        ASSERT_EQ(tc_RsaVerifyInPlace(inPlace.data(), k, &data, key->get()), static_cast<int>(di.size()));
        EXPECT_EQ(ToHex(Bytes(data, data + di.size())), ToHex(di));
        ExpectIdle(*key);

        // PSS with the default salt, checked against the message hash.
        for (int hash : {TC_HASH_TYPE_SHA, TC_HASH_TYPE_SHA256}) {
            const Bytes h = Digest(hash, msg);
            // The mask function uses the same hash as the message. Signing and verifying must
            // agree on it, or the salt is unmasked wrongly.
            const int mgf = tirn::MapHashToMgf(hash);
            ASSERT_EQ(tc_RsaPssSign(h.data(), Len(h), sig.data(), k, hash, mgf, key->get(), rng_.get()),
                      static_cast<int>(k));
            // Opening PSS returns salt and hash together. The default salt is as long as the hash
            // here, so the result is 20 + 20 = 40 for SHA-1 and 32 + 32 = 64 for SHA-256.
            EXPECT_EQ(tc_RsaPssVerifyCheck(sig.data(), k, out.data(), k, h.data(), Len(h), hash, mgf, key->get()),
                      static_cast<int>(2 * h.size()));
            // Copied again, because the buffer was handed to an in-place call before and the
            // signature has changed since.
            inPlace = sig;
            EXPECT_EQ(tc_RsaPssVerifyCheckInPlace(inPlace.data(), k, &data, h.data(), Len(h), hash, mgf,
                                                  key->get()),
                      static_cast<int>(2 * h.size()));
            // This form has no parameter for the mask function. It can only succeed by choosing
            // the one that fits the hash.
            EXPECT_EQ(tc_RsaVerifyWithPaddingHash(sig.data(), k, out.data(), k, key->get(), TC_RSA_PAD_PSS, hash),
                      static_cast<int>(2 * h.size()));
            // The two-step way: the opening is not told the message hash, so it can check only the
            // structure of the block. The comparison with h is left to the padding check, which
            // needs the returned length; hence the ASSERT before it.
            const int opened = tc_RsaPssVerify(sig.data(), k, out.data(), k, hash, mgf, key->get());
            ASSERT_EQ(opened, static_cast<int>(2 * h.size()));
            EXPECT_EQ(tc_RsaPssCheckPadding(h.data(), Len(h), out.data(), opened, hash), 0);
        }

        // v1.5 and OAEP encryption, decrypted in both forms.
        struct Enc {
            // One encryption case. The v1.5 case leaves hash at 0 and the label empty, as that
            // padding has neither.
            int pad, hash;
            Bytes label;
        };
        // The message must fit the smallest key under the largest overhead: OAEP with SHA-256
        // leaves 128 - 64 - 2 = 62 bytes at 1024 bits, and the message has 18.
        for (const Enc& e : {Enc{TC_RSA_PAD_V15, 0, {}}, Enc{TC_RSA_PAD_OAEP, TC_HASH_TYPE_SHA, {}},
                             Enc{TC_RSA_PAD_OAEP, TC_HASH_TYPE_SHA256, FromText("label")}}) {
            const int mgf = tirn::MapHashToMgf(e.hash);
            // No label is passed as a null pointer with length 0, so both the null and the real
            // label are covered.
            const uint8_t* label = e.label.empty() ? nullptr : e.label.data();
            Bytes ct(k);
            ASSERT_EQ(tc_RsaPublicEncryptPadded(msg.data(), Len(msg), ct.data(), k, key->get(), rng_.get(), e.pad, e.hash,
                                                mgf, label, Len(e.label)),
                      static_cast<int>(k));
            Bytes pt(k);
            ASSERT_EQ(tc_RsaPrivateDecryptPadded(ct.data(), k, pt.data(), k, key->get(), e.pad, e.hash, mgf, label,
                                                 Len(e.label)),
                      static_cast<int>(msg.size()));
            // pt has room for k bytes but only the first 18 hold the message, so the comparison is
            // cut to that length.
            EXPECT_EQ(ToHex(Bytes(pt.begin(), pt.begin() + msg.size())), ToHex(msg));
            // Decrypts ct directly, without a copy: this is its last use, and the next case makes
            // a new one.
            ASSERT_EQ(tc_RsaPrivateDecryptInPlacePadded(ct.data(), k, &data, key->get(), e.pad, e.hash, mgf, label,
                                                        Len(e.label)),
                      static_cast<int>(msg.size()));
            EXPECT_EQ(ToHex(Bytes(data, data + msg.size())), ToHex(msg));
            ExpectIdle(*key);
        }
        // The short forms, which take no padding arguments, must work as a pair too.
        Bytes ct(k), pt(k);
        ASSERT_EQ(tc_RsaPublicEncrypt(msg.data(), Len(msg), ct.data(), k, key->get(), rng_.get()), static_cast<int>(k));
        EXPECT_EQ(tc_RsaPrivateDecrypt(ct.data(), k, pt.data(), k, key->get()), static_cast<int>(msg.size()));
        EXPECT_EQ(tc_RsaPrivateDecryptInPlace(ct.data(), k, &data, key->get()), static_cast<int>(msg.size()));
    }
}

TEST_F(RsaTest, PssSaltRulesThroughTheKey)
{
    // 1024 bits with SHA-512: the default salt is 62 bytes; 64 does not fit.
    auto key = Private(Key1024());
    // The encoded block is 128 bytes. The 64-byte hash, the 0x01 before the salt and the 0xBC at
    // the end leave 128 - 64 - 2 = 62 for the salt, so opening returns 62 + 64 = 126.
    const Bytes h = Digest(TC_HASH_TYPE_SHA512, FromText("m"));
    Bytes sig(128), out(128);
    ASSERT_EQ(tc_RsaPssSign(h.data(), 64, sig.data(), 128, TC_HASH_TYPE_SHA512, TC_MGF1_SHA512, key->get(), rng_.get()), 128);
    EXPECT_EQ(tc_RsaPssVerify(sig.data(), 128, out.data(), 128, TC_HASH_TYPE_SHA512, TC_MGF1_SHA512, key->get()), 62 + 64);
    EXPECT_EQ(tc_RsaPssVerifyCheck(sig.data(), 128, out.data(), 128, h.data(), 64, TC_HASH_TYPE_SHA512, TC_MGF1_SHA512,
                                   key->get()),
              62 + 64);
    // An explicit salt length is not cut down to fit as the default is: 64 is more than 62, so the
    // call fails, and the key must still end up idle.
    EXPECT_EQ(tc_RsaPssSignSalt(h.data(), 64, sig.data(), 128, TC_HASH_TYPE_SHA512, TC_MGF1_SHA512, 64, key->get(), rng_.get()),
              TC_ERR_PSS_SALT_LEN);
    ExpectIdle(*key);

    // Explicit salts, opened with the same length; 0 is allowed.
    auto big = Private(Key2048());
    const Bytes h32 = Digest(TC_HASH_TYPE_SHA256, FromText("m"));
    Bytes s(256), o(256);
    for (int salt : {0, 10, 32}) {
        ASSERT_EQ(tc_RsaPssSignSalt(h32.data(), 32, s.data(), 256, TC_HASH_TYPE_SHA256, TC_MGF1_SHA256, salt, big->get(),
                                    rng_.get()),
                  256);
        // The result follows the salt: 32, 42 and 64 bytes for salts of 0, 10 and 32. The same
        // salt length goes to all the calls of one round.
        const int n = tc_RsaPssVerifySalt(s.data(), 256, o.data(), 256, TC_HASH_TYPE_SHA256, TC_MGF1_SHA256, salt, big->get());
        ASSERT_EQ(n, 32 + salt);
        // The check gets the salt length and the modulus size in bits, because the opened bytes
        // alone do not show either.
        EXPECT_EQ(tc_RsaPssCheckPaddingSalt(h32.data(), 32, o.data(), n, TC_HASH_TYPE_SHA256, salt, 2048), 0);
        // Only an output here, so it needs no initial value. The call may use s itself, since the
        // next round signs into it again.
        uint8_t* data;
        EXPECT_EQ(tc_RsaPssVerifyInPlaceSalt(s.data(), 256, &data, TC_HASH_TYPE_SHA256, TC_MGF1_SHA256, salt, big->get()),
                  32 + salt);
    }
    // A 256-byte block would have room for 256 - 32 - 2 = 222 bytes of salt. 33 is refused all the
    // same, so the limit tested here is the hash length and not the space.
    EXPECT_EQ(tc_RsaPssSignSalt(h32.data(), 32, s.data(), 256, TC_HASH_TYPE_SHA256, TC_MGF1_SHA256, 33, big->get(), rng_.get()),
              TC_ERR_PSS_SALT_LEN);
}

// A signature changed in its salt or trailer, re-signed raw so only that
// part is wrong.
TEST_F(RsaTest, PssTamperedBlocks)
{
    auto key = Private(Key1025());
    const uint32_t k = key->K();
    const Bytes h = Digest(TC_HASH_TYPE_SHA256, FromText("pss"));
    Bytes block(k);
    // Pads with a fixed 32-byte salt instead of the generator. The block stays at hand as plain
    // bytes, which lets the test change one place and leave the rest valid.
    ASSERT_EQ(tirn::PadRsaBlockWithRandom(h.data(), 32, block.data(), k, TC_RSA_BLOCK_SIGN, Bytes(32, 7).data(), 32,
                                          TC_RSA_PAD_PSS, TC_HASH_TYPE_SHA256, TC_MGF1_SHA256, nullptr, 0, 32, 1025),
              0);
    Bytes out(k);
    // The untouched block goes through the same raw signing first and must pass. This ties the
    // failures below to the edit and not to the way the block is made.
    EXPECT_EQ(tc_RsaPssVerifyCheck(RawRsa(Key1025(), block, true).data(), k, out.data(), k, h.data(), 32,
                                   TC_HASH_TYPE_SHA256, TC_MGF1_SHA256, key->get()),
              64);
    Bytes salted = block;
    // Counted from the end: 1 trailer byte, 32 of hash, then 32 of salt. With k = 129 the salt
    // lies at 64 to 95, and index 68 is its fifth byte. The salt is masked by XOR, so flipping a
    // masked bit flips the same salt bit and the recomputed hash no longer matches.
    salted[k - 33 - 32 + 4] ^= 0x10; // one salt byte
    EXPECT_EQ(tc_RsaPssVerifyCheck(RawRsa(Key1025(), salted, true).data(), k, out.data(), k, h.data(), 32,
                                   TC_HASH_TYPE_SHA256, TC_MGF1_SHA256, key->get()),
              TC_ERR_BAD_PADDING);
    Bytes trailer = block;
    // A PSS block must end in 0xBC. The plain opening sees this without the message hash, so no
    // check call is needed.
    trailer[k - 1] = 0xBD;
    EXPECT_EQ(tc_RsaPssVerify(RawRsa(Key1025(), trailer, true).data(), k, out.data(), k, TC_HASH_TYPE_SHA256,
                              TC_MGF1_SHA256, key->get()),
              TC_ERR_BAD_PADDING);
    // Opening PSS without a hash type.
    EXPECT_EQ(tc_RsaVerifyWithPadding(RawRsa(Key1025(), block, true).data(), k, out.data(), k, key->get(),
                                      TC_RSA_PAD_PSS),
              TC_ERR_BAD_ARG);
    ExpectIdle(*key);
}

TEST_F(RsaTest, EncryptionLengths)
{
    auto key = Private(Key2048());
    const uint32_t k = 256;
    Bytes out(k);
    // v1.5 needs 11 bytes besides the message: 0x00, 0x02, at least eight non-zero random bytes
    // and a closing 0x00. With k = 256, 245 bytes are the most that fit, and the next call with
    // 246 fails.
    EXPECT_EQ(tc_RsaPublicEncrypt(Bytes(k - 11, 1).data(), k - 11, out.data(), k, key->get(), rng_.get()), 256);
    EXPECT_EQ(tc_RsaPublicEncrypt(Bytes(k - 10, 1).data(), k - 10, out.data(), k, key->get(), rng_.get()),
              TC_ERR_RSA_BUFFER);
    EXPECT_EQ(tc_RsaPublicEncrypt(Bytes(5, 1).data(), 5, out.data(), k - 1, key->get(), rng_.get()), TC_ERR_RSA_BUFFER);
    // The pointer is valid and only the length is 0, so it is the empty message that is refused.
    EXPECT_EQ(tc_RsaPublicEncrypt(Bytes(5, 1).data(), 0, out.data(), k, key->get(), rng_.get()), TC_ERR_BAD_ARG);
    // The limit of 245 bytes holds for signature blocks as well, as their filler also has a
    // minimum of eight bytes.
    EXPECT_EQ(tc_RsaSign(Bytes(k - 10, 1).data(), k - 10, out.data(), k, key->get(), rng_.get()), TC_ERR_RSA_BUFFER);
    // OAEP's own limit: k - 2L - 2.
    EXPECT_EQ(tc_RsaPublicEncryptPadded(Bytes(k - 65, 1).data(), k - 65, out.data(), k, key->get(), rng_.get(),
                                        TC_RSA_PAD_OAEP, TC_HASH_TYPE_SHA256, TC_MGF1_SHA256, nullptr, 0),
              TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_RsaPublicEncryptPadded(Bytes(5, 1).data(), 5, out.data(), k, key->get(), rng_.get(), 7, 0, 0, nullptr, 0),
              TC_ERR_RSA_PADDING);
    ExpectIdle(*key);

    // A key of 10 bytes is too small for any encoding.
    TestKey tiny;
    // Ten bytes are fewer than the 11 that v1.5 padding takes, so even a one-byte message has no
    // room. The numbers are read straight into the record, without a key loader.
    const Bytes n = FromHex("c5b2c7b9f0e1d2a3b4c5");
    ASSERT_EQ(mp_read_unsigned_bin(&tiny->n, n.data(), 10), 0);
    ASSERT_EQ(mp_read_unsigned_bin(&tiny->e, kE.data(), 3), 0);
    EXPECT_EQ(tc_RsaPublicEncrypt(Bytes(1, 1).data(), 1, out.data(), k, tiny.get(), rng_.get()), TC_ERR_KEY_SIZE);
}

// Opening and decryption take exactly k bytes below n; decryption also
// needs 1 < c < n - 1.
TEST_F(RsaTest, InputLengthAndRange)
{
    auto key = Private(Key2048());
    const uint32_t k = 256;
    // out is two bytes longer than the modulus, so that the call with a 257-byte signature can
    // state a larger output that really exists.
    Bytes sig(k), out(k + 2), sPlusN;
    Bytes di;
    BigInt n = BigOf(Key2048().n);
    // A signature whose s + n still has k bytes.
    for (int i = 0; i < 40 && sPlusN.size() != k; i++) {
        di = DigestInfo(TC_HASH_TYPE_SHA256, Digest(TC_HASH_TYPE_SHA256, Bytes(1, static_cast<uint8_t>(i))));
        ASSERT_EQ(tc_RsaSign(di.data(), Len(di), sig.data(), k, key->get(), rng_.get()), 256);
        // s + n leaves the same remainder as s modulo n and would open to the same block. Only the
        // check against n can tell the two apart.
        BigInt s = BigOf(sig), sum{};
        ASSERT_EQ(mp_add(&s, &n, &sum), 0);
        sPlusN = BigBytes(sum);
    }
    // The loop also ends when no signature fitted, and the range test below would then fail on its
    // length instead.
    ASSERT_EQ(sPlusN.size(), k);
    // The same number as sig with a zero byte in front, 257 bytes in all: the value is fine and
    // only the length is wrong.
    Bytes prefixed{0x00};
    prefixed.insert(prefixed.end(), sig.begin(), sig.end());
    const Bytes nBytes = Key2048().n;
    // The real signature must open first, so that the refusals after it are due to the changed
    // input.
    EXPECT_EQ(tc_RsaVerify(sig.data(), k, out.data(), k, key->get()), static_cast<int>(di.size()));
    EXPECT_EQ(tc_RsaVerify(sPlusN.data(), k, out.data(), k, key->get()), TC_ERR_RSA_OUT_OF_RANGE);
    EXPECT_EQ(tc_RsaVerify(prefixed.data(), k + 1, out.data(), k + 2, key->get()), TC_ERR_RSA_BUFFER);
    EXPECT_EQ(tc_RsaVerify(sig.data() + 1, k - 1, out.data(), k, key->get()), TC_ERR_RSA_BUFFER);
    EXPECT_EQ(tc_RsaVerify(nBytes.data(), k, out.data(), k, key->get()), TC_ERR_RSA_OUT_OF_RANGE);
    ExpectIdle(*key);

    // Decryption: 0, 1 and n - 1 are out of range, 2 and n - 2 pass the
    // range check and fail on their padding.
    BigInt v{};
    // Pads to exactly k bytes. Without it, small values such as 1 would be refused for their
    // length and never reach the range check.
    auto fixed = [&](const BigInt& x) { return BigBytes(x, k); };
    auto decrypt = [&](const Bytes& c) { return tc_RsaPrivateDecrypt(c.data(), Len(c), out.data(), k, key->get()); };
    // 0, 1 and n - 1 are their own private results: 0 and 1 stay the same under any power, and n -
    // 1 stands for -1, which an odd exponent keeps.
    mp_set_digit(&v, 0);
    EXPECT_EQ(decrypt(fixed(v)), TC_ERR_RSA_OUT_OF_RANGE);
    mp_set_digit(&v, 1);
    EXPECT_EQ(decrypt(fixed(v)), TC_ERR_RSA_OUT_OF_RANGE);
    mp_set_digit(&v, 2);
    // A padding failure in decryption gives the same code as a wrong length, which sets it apart
    // from the range error here.
    EXPECT_EQ(decrypt(fixed(v)), TC_ERR_RSA_BUFFER);
    mp_sub_digit(&n, 1, &v);
    EXPECT_EQ(decrypt(fixed(v)), TC_ERR_RSA_OUT_OF_RANGE);
    mp_sub_digit(&n, 2, &v);
    EXPECT_EQ(decrypt(fixed(v)), TC_ERR_RSA_BUFFER);
    EXPECT_EQ(decrypt(nBytes), TC_ERR_RSA_OUT_OF_RANGE);
    Bytes ct(k);
    ASSERT_EQ(tc_RsaPublicEncrypt(di.data(), Len(di), ct.data(), k, key->get(), rng_.get()), 256);
    // assign drops the old signature bytes first. Two zeros before the ciphertext make 258 bytes
    // with an unchanged value.
    prefixed.assign(2, 0x00);
    prefixed.insert(prefixed.end(), ct.begin(), ct.end());
    EXPECT_EQ(decrypt(prefixed), TC_ERR_RSA_BUFFER);
    ExpectIdle(*key);
}

// Crafted type 2 blocks, encrypted raw: every bad one decrypts to -131 only.
TEST_F(RsaTest, BadEncryptionBlocks)
{
    auto key = Private(Key2048());
    const uint32_t k = 256;
    // Builds 00 02, non-zero filler and a zero at index 239, so the message is the last 16 bytes,
    // 240 to 255. The edit comes last and can therefore overwrite any of these, and the block is
    // then raised to the public exponent as it is.
    auto block = [&](auto&& edit) {
        Bytes b(k, 0x6B);
        b[0] = 0x00;
        b[1] = 0x02;
        b[k - 17] = 0x00;
        edit(b);
        return RawRsa(Key2048(), b, false);
    };
    Bytes out(k);
    // With no edit the block decrypts to its 16 bytes, which shows that the base block is valid.
    EXPECT_EQ(tc_RsaPrivateDecrypt(block([](Bytes&) {}).data(), k, out.data(), k, key->get()), 16);
    // Each entry breaks one rule. A zero at index 9 leaves only indexes 2 to 8 as filler, seven
    // bytes where eight are required. Removing the zero at 239 leaves nothing to mark the start of
    // the message.
    const std::pair<const char*, std::function<void(Bytes&)>> faults[] = {
        {"byte 1 = 0x01", [](Bytes& b) { b[1] = 0x01; }},
        {"first zero at index 9", [](Bytes& b) { b[9] = 0x00; }},
        {"no zero byte", [&](Bytes& b) { b[k - 17] = 0x6B; }},
    };
    for (const auto& [name, edit] : faults) {
        EXPECT_EQ(tc_RsaPrivateDecrypt(block(edit).data(), k, out.data(), k, key->get()), TC_ERR_RSA_BUFFER) << name;
        // The in-place form needs a writable buffer and returns a pointer, so the ciphertext is
        // kept in a variable and not in a temporary.
        Bytes c = block(edit);
        uint8_t* data;
        EXPECT_EQ(tc_RsaPrivateDecryptInPlace(c.data(), k, &data, key->get()), TC_ERR_RSA_BUFFER) << name;
    }
    // OAEP with another label.
    Bytes ct(k);
    // These five bytes serve as both the message and the label. Decrypting with length 4 uses the
    // label "labe", whose hash differs from the one in the block.
    const Bytes label = FromText("label");
    ASSERT_EQ(tc_RsaPublicEncryptPadded(label.data(), 5, ct.data(), k, key->get(), rng_.get(), TC_RSA_PAD_OAEP,
                                        TC_HASH_TYPE_SHA256, TC_MGF1_SHA256, label.data(), 5),
              256);
    EXPECT_EQ(tc_RsaPrivateDecryptPadded(ct.data(), k, out.data(), k, key->get(), TC_RSA_PAD_OAEP, TC_HASH_TYPE_SHA256,
                                         TC_MGF1_SHA256, label.data(), 4),
              TC_ERR_RSA_BUFFER);
    ExpectIdle(*key);
}

// A message longer than the output: -131 and the output untouched, also
// beyond its end.
TEST_F(RsaTest, ShortDecryptionOutput)
{
    auto key = Private(Key2048());
    const Bytes msg(40, 0x3D);
    Bytes ct(256);
    ASSERT_EQ(tc_RsaPublicEncrypt(msg.data(), 40, ct.data(), 256, key->get(), rng_.get()), 256);
    // The output window starts at offset 8, so the 0xA5 bytes before and after it show a write
    // outside. 39 is one byte too few for the message; with 40 it fills 8 to 47 exactly, and 7 and
    // 48 must keep their value.
    Bytes out(64, 0xA5);
    EXPECT_EQ(tc_RsaPrivateDecrypt(ct.data(), 256, out.data() + 8, 39, key->get()), TC_ERR_RSA_BUFFER);
    // Compares all 64 bytes, so a partly written message would show as well.
    EXPECT_EQ(out, Bytes(64, 0xA5));
    EXPECT_EQ(tc_RsaPrivateDecrypt(ct.data(), 256, out.data() + 8, 40, key->get()), 40);
    EXPECT_EQ(ToHex(Bytes(out.begin() + 8, out.begin() + 48)), ToHex(msg));
    EXPECT_EQ(out[7], 0xA5);
    EXPECT_EQ(out[48], 0xA5);
    // Opening into a short output gives -131 as well.
    const Bytes di = DigestInfo(TC_HASH_TYPE_SHA256, Digest(TC_HASH_TYPE_SHA256, msg));
    Bytes sig(256);
    ASSERT_EQ(tc_RsaSign(di.data(), Len(di), sig.data(), 256, key->get(), rng_.get()), 256);
    EXPECT_EQ(tc_RsaVerify(sig.data(), 256, out.data(), Len(di) - 1, key->get()), TC_ERR_RSA_BUFFER);
    ExpectIdle(*key);
}

TEST_F(RsaTest, PrivateOperationsNeedAGenerator)
{
    // Made directly and not through Private, so that no generator is attached.
    TestKey key(Key2048());
    const Bytes msg = FromText("m");
    Bytes ct(256), out(256);
    // Public encryption gets its generator as an argument and works without an attached one.
    ASSERT_EQ(tc_RsaPublicEncrypt(msg.data(), 1, ct.data(), 256, key.get(), rng_.get()), 256);
    EXPECT_EQ(tc_RsaPrivateDecrypt(ct.data(), 256, out.data(), 256, key.get()), TC_ERR_MISSING_RNG);
    EXPECT_EQ(tc_RsaSign(msg.data(), 1, out.data(), 256, key.get(), nullptr), TC_ERR_MISSING_RNG);
    ExpectIdle(key);
    EXPECT_EQ(tc_RsaSetRng(key.get(), nullptr), TC_ERR_BAD_ARG);
    // Blinded, v1.5 signatures still come out the same each time.
    ASSERT_EQ(tc_RsaSetRng(key.get(), rng_.get()), 0);
    Bytes a(256), b(256);
    ASSERT_EQ(tc_RsaSign(msg.data(), 1, a.data(), 256, key.get(), rng_.get()), 256);
    ASSERT_EQ(tc_RsaSign(msg.data(), 1, b.data(), 256, key.get(), rng_.get()), 256);
    // Blinding changes the numbers during the computation and is removed again at the end. v1.5
    // signature padding has no random part, so both results match although the generator has moved
    // on.
    EXPECT_EQ(a, b);
}

TEST_F(RsaTest, StateMachine)
{
    auto key = Private(Key2048());
    const Bytes di = DigestInfo(TC_HASH_TYPE_SHA256, Digest(TC_HASH_TYPE_SHA256, FromText("s")));
    Bytes sig(256), out(256);
    // The signature from a normal run, used as the reference for the resumed one.
    ASSERT_EQ(tc_RsaSign(di.data(), Len(di), sig.data(), 256, key->get(), rng_.get()), 256);

    // At state 2 the block already in out is exponentiated.
    Bytes block(256);
    // Makes by hand the padded block that a signing at state 2 expects in its output buffer.
    ASSERT_EQ(tirn::PadRsaBlock(di.data(), Len(di), block.data(), 256, TC_RSA_BLOCK_SIGN, rng_.get(), TC_RSA_PAD_V15, 0,
                                0, nullptr, 0, 0, 2048),
              0);
    (*key)->state = 2;
    Bytes resumed = block;
    EXPECT_EQ(tc_RsaSign(di.data(), Len(di), resumed.data(), 256, key->get(), rng_.get()), 256);
    EXPECT_EQ(resumed, sig);
    ExpectIdle(*key);
    (*key)->state = 3;
    // At state 3 the call reports the length and returns the key to state 0. The content of out is
    // not compared.
    EXPECT_EQ(tc_RsaSign(di.data(), Len(di), out.data(), 256, key->get(), rng_.get()), 256);
    EXPECT_EQ((*key)->state, 0);
    // The state is set again before each call, so no round depends on what the failed call before
    // it left there.
    for (int state : {4, 5, 6, 9}) {
        (*key)->state = state;
        EXPECT_EQ(tc_RsaSign(di.data(), Len(di), out.data(), 256, key->get(), rng_.get()), TC_ERR_BAD_STATE) << state;
    }
    (*key)->state = 6;
    // State 6 stands out for verifying: it reports a block type error, where the states in the
    // next loop give the bad state error.
    EXPECT_EQ(tc_RsaVerify(sig.data(), 256, out.data(), 256, key->get()), TC_ERR_RSA_BLOCK_TYPE);
    for (int state : {1, 2, 3, 7}) {
        (*key)->state = state;
        EXPECT_EQ(tc_RsaVerify(sig.data(), 256, out.data(), 256, key->get()), TC_ERR_BAD_STATE) << state;
    }
    // An attached buffer blocks a new opening.
    (*key)->state = 0;
    (*key)->opBuffer = block.data();
    // The state is 0 here, so the attached pointer alone causes the refusal. The buffer belongs to
    // the test, which is why it is detached again before the key is used or destroyed; the same
    // call then works.
    EXPECT_EQ(tc_RsaVerify(sig.data(), 256, out.data(), 256, key->get()), TC_ERR_BAD_STATE);
    (*key)->opBuffer = nullptr;
    EXPECT_EQ(tc_RsaVerify(sig.data(), 256, out.data(), 256, key->get()), static_cast<int>(di.size()));
    ExpectIdle(*key);
}

TEST_F(RsaTest, AllocationFailures)
{
    auto key = Private(Key2048());
    const Bytes msg = FromText("under memory pressure");
    Bytes ct(256), sig(256);
    // Encrypted before the sweep, so that only the decryption runs while allocations fail.
    ASSERT_EQ(tc_RsaPublicEncryptPadded(msg.data(), Len(msg), ct.data(), 256, key->get(), rng_.get(), TC_RSA_PAD_OAEP,
                                        TC_HASH_TYPE_SHA256, TC_MGF1_SHA256, nullptr, 0),
              256);
    AllocationFailureSweep([&](long) {
        Bytes out(256);
        const int ret = tc_RsaPrivateDecryptPadded(ct.data(), 256, out.data(), 256, key->get(), TC_RSA_PAD_OAEP,
                                                   TC_HASH_TYPE_SHA256, TC_MGF1_SHA256, nullptr, 0);
        // The body must accept success as well as failure. A failed allocation may show as the
        // memory error or as a failed exponentiation, but no other code is allowed.
        EXPECT_TRUE(ret == static_cast<int>(msg.size()) || ret == TC_ERR_MEMORY || ret == TC_ERR_MP_EXPTMOD) << ret;
        ExpectIdle(*key);
    });
    AllocationFailureSweep([&](long) {
        Bytes out(256);
        // Must give the argument error on every pass, never a memory error: the hash length has to
        // be judged before a failed allocation can decide the result.
        const int ret = tc_RsaPssSign(msg.data(), 21, sig.data(), 256, TC_HASH_TYPE_SHA256, TC_MGF1_SHA256, key->get(), rng_.get());
        EXPECT_TRUE(ret == TC_ERR_BAD_ARG) << ret; // 21 bytes is not a SHA-256 hash
        const Bytes h = Digest(TC_HASH_TYPE_SHA256, msg);
        const int s = tc_RsaPssSign(h.data(), 32, sig.data(), 256, TC_HASH_TYPE_SHA256, TC_MGF1_SHA256, key->get(), rng_.get());
        // The signature is opened only if signing succeeded, since sig holds nothing usable
        // otherwise. 64 is the 32-byte salt plus the 32-byte hash.
        if (s == 256) {
            const int v = tc_RsaPssVerify(sig.data(), 256, out.data(), 256, TC_HASH_TYPE_SHA256, TC_MGF1_SHA256, key->get());
            EXPECT_TRUE(v == 64 || v == TC_ERR_MEMORY || v == TC_ERR_MP_EXPTMOD) << v;
        } else {
            EXPECT_TRUE(s == TC_ERR_MEMORY || s == TC_ERR_MP_EXPTMOD) << s;
        }
        ExpectIdle(*key);
    });
}

TEST_F(RsaTest, KeyRecord)
{
    RsaKey key;
    // Filled with a pattern first, so that a field the initialisation leaves out does not pass as
    // zero by chance.
    memset(&key, 0x5A, sizeof key);
    // The heap argument only has to be a pointer that can be recognised afterwards; the address of
    // the key serves for that.
    ASSERT_EQ(tc_RsaKeyInitHeapOnly(&key, &key), 0);
    EXPECT_EQ(key.type, TC_RSA_KEY_UNSET);
    EXPECT_EQ(key.heap, &key);
    EXPECT_EQ(key.state, 0);
    EXPECT_EQ(key.rng, nullptr);
    EXPECT_TRUE(mp_is_zero(&key.n) && mp_is_zero(&key.u));
    EXPECT_EQ(tc_RsaOutputSize(&key), 0);
    EXPECT_EQ(tc_RsaKeyFree(&key), 0) << "never filled";

    // The freed record is initialised again and used for a second life with real key values.
    ASSERT_EQ(tc_RsaKeyInit(&key, nullptr, TC_INVALID_DEVID), 0);
    ASSERT_TRUE(LoadRsaKey(&key, Key1025()));
    EXPECT_EQ(tc_RsaOutputSize(&key), 129);
    ASSERT_EQ(tc_RsaKeyFree(&key), 0);
    // After freeing, each number must be zero over its whole storage. Comparing the bytes, and not
    // the value, also catches secret digits left above the used length.
    const BigInt zero{};
    for (const BigInt* v : {&key.n, &key.e, &key.d, &key.p, &key.q, &key.dP, &key.dQ, &key.u})
        EXPECT_EQ(memcmp(v, &zero, sizeof zero), 0);

    TestKey k(Key2048());
    Bytes e(3), n(256), d(256), p(128), q(128);
    // The sizes go in as the room in each buffer and come back as the lengths written, so they
    // must be set again before a later export.
    uint32_t eSz = 3, nSz = 256, dSz = 256, pSz = 128, qSz = 128;
    ASSERT_EQ(tc_RsaExportKey(k.get(), e.data(), &eSz, n.data(), &nSz, d.data(), &dSz, p.data(), &pSz, q.data(), &qSz),
              0);
    EXPECT_EQ(ToHex(e), "010001");
    EXPECT_EQ(ToHex(n), ToHex(Key2048().n));
    EXPECT_EQ(ToHex(Bytes(q.begin(), q.begin() + qSz)), ToHex(Key2048().q));
    eSz = 3;
    // One byte less than n needs.
    nSz = 255;
    EXPECT_EQ(tc_RsaExportPublic(k.get(), e.data(), &eSz, n.data(), &nSz), TC_ERR_RSA_BUFFER);
    EXPECT_EQ(eSz, 3u) << "e was written before n failed";
    // Now the exponent is the one that does not fit: 010001 takes three bytes.
    eSz = 2;
    EXPECT_EQ(tc_RsaExportPublic(k.get(), e.data(), &eSz, n.data(), &nSz), TC_ERR_RSA_BUFFER);
    // Only p is too small this time, with 127 bytes for a 128-byte prime.
    eSz = 3, nSz = 256, dSz = 256, pSz = 127;
    EXPECT_EQ(tc_RsaExportKey(k.get(), e.data(), &eSz, n.data(), &nSz, d.data(), &dSz, p.data(), &pSz, q.data(), &qSz),
              TC_ERR_RSA_BUFFER);
    EXPECT_EQ(tc_RsaExportPublic(k.get(), nullptr, &eSz, n.data(), &nSz), TC_ERR_BAD_ARG);
}

TEST_F(RsaTest, NullKey)
{
    // These small buffers serve as input and output at once. That is enough because the null key
    // has to be refused before anything is processed.
    uint8_t buf[8] = {1};
    uint8_t* ptr;
    uint32_t len = 8;
    const int bad = TC_ERR_BAD_ARG;
    EXPECT_EQ(tc_RsaKeyInit(nullptr, nullptr, 0), bad);
    EXPECT_EQ(tc_RsaKeyInitHeapOnly(nullptr, nullptr), bad);
    // Freeing a null key is an error here, unlike free(), which ignores null.
    EXPECT_EQ(tc_RsaKeyFree(nullptr), bad);
    EXPECT_EQ(tc_RsaSetRng(nullptr, rng_.get()), bad);
    EXPECT_EQ(tc_RsaOutputSize(nullptr), bad);
    EXPECT_EQ(tc_RsaExportPublic(nullptr, buf, &len, buf, &len), bad);
    EXPECT_EQ(tc_RsaExportKey(nullptr, buf, &len, buf, &len, buf, &len, buf, &len, buf, &len), bad);
    EXPECT_EQ(tc_RsaPublicEncrypt(buf, 1, buf, 8, nullptr, rng_.get()), bad);
    EXPECT_EQ(tc_RsaPublicEncryptPadded(buf, 1, buf, 8, nullptr, rng_.get(), 0, 0, 0, nullptr, 0), bad);
    EXPECT_EQ(tc_RsaSign(buf, 1, buf, 8, nullptr, rng_.get()), bad);
    EXPECT_EQ(tc_RsaPssSign(buf, 1, buf, 8, TC_HASH_TYPE_SHA256, 1, nullptr, rng_.get()), bad);
    EXPECT_EQ(tc_RsaPssSignSalt(buf, 1, buf, 8, TC_HASH_TYPE_SHA256, 1, 0, nullptr, rng_.get()), bad);
    EXPECT_EQ(tc_RsaPrivateDecryptInPlace(buf, 8, &ptr, nullptr), bad);
    EXPECT_EQ(tc_RsaPrivateDecrypt(buf, 8, buf, 8, nullptr), bad);
    EXPECT_EQ(tc_RsaPrivateDecryptInPlacePadded(buf, 8, &ptr, nullptr, 0, 0, 0, nullptr, 0), bad);
    EXPECT_EQ(tc_RsaPrivateDecryptPadded(buf, 8, buf, 8, nullptr, 0, 0, 0, nullptr, 0), bad);
    EXPECT_EQ(tc_RsaVerifyInPlace(buf, 8, &ptr, nullptr), bad);
    EXPECT_EQ(tc_RsaVerify(buf, 8, buf, 8, nullptr), bad);
    EXPECT_EQ(tc_RsaVerifyWithPadding(buf, 8, buf, 8, nullptr, 0), bad);
    EXPECT_EQ(tc_RsaVerifyWithPaddingHash(buf, 8, buf, 8, nullptr, 0, 0), bad);
    EXPECT_EQ(tc_RsaPssVerifyInPlace(buf, 8, &ptr, TC_HASH_TYPE_SHA256, 1, nullptr), bad);
    EXPECT_EQ(tc_RsaPssVerifyInPlaceSalt(buf, 8, &ptr, TC_HASH_TYPE_SHA256, 1, 0, nullptr), bad);
    EXPECT_EQ(tc_RsaPssVerify(buf, 8, buf, 8, TC_HASH_TYPE_SHA256, 1, nullptr), bad);
    EXPECT_EQ(tc_RsaPssVerifySalt(buf, 8, buf, 8, TC_HASH_TYPE_SHA256, 1, 0, nullptr), bad);
    // The hash length of 32 is larger than buf, so the key must be checked before the hash is
    // read.
    EXPECT_EQ(tc_RsaPssVerifyCheckInPlace(buf, 8, &ptr, buf, 32, TC_HASH_TYPE_SHA256, 1, nullptr), bad);
    EXPECT_EQ(tc_RsaPssVerifyCheck(buf, 8, buf, 8, buf, 32, TC_HASH_TYPE_SHA256, 1, nullptr), bad);
}

// The private operation reads the CRT coefficient over its whole record
// and sign (u + p and u - p give the same signatures as u), and refuses a
// key whose secret values the fixed widths cannot take: an even prime, a
// CRT exponent longer than its prime or negative.
TEST_F(RsaTest, PrivateKeyShapes)
{
    const Bytes di = DigestInfo(TC_HASH_TYPE_SHA256, Digest(TC_HASH_TYPE_SHA256, FromText("shape")));
    auto key = Private(Key2048());
    Bytes want(256), got(256);
    // The signature with the unchanged key. v1.5 signing is repeatable, so the altered forms of u
    // can be compared with it byte for byte.
    ASSERT_EQ(tc_RsaSign(di.data(), Len(di), want.data(), 256, key->get(), rng_.get()), 256);
    // Copies of the original values, because the loop writes its results into the key's own u.
    const BigInt u = (*key)->u, p = (*key)->p;
    for (int form = 0; form < 2; form++) {
        // u is used modulo p, so adding or subtracting p leaves the result the same. u + p can be
        // longer than p, and u - p is negative.
        if (form == 0)
            ASSERT_EQ(mp_add(&u, &p, &(*key)->u), 0);
        else
            ASSERT_EQ(mp_sub(&u, &p, &(*key)->u), 0);
        ASSERT_EQ(tc_RsaSign(di.data(), Len(di), got.data(), 256, key->get(), rng_.get()), 256) << form;
        EXPECT_EQ(got, want) << form;
    }
    (*key)->u = u;

    // apply is a plain function pointer, so the lambdas below cannot capture and get all they need
    // from the key.
    struct Change {
        const char* what;
        void (*apply)(RsaKey*);
    };
    // Flipping the lowest bit of an odd prime makes it even.
    const Change changes[] = {
        {"even p", [](RsaKey* k) { k->p.digits[0] ^= 1; }},
        {"dP wider than p",
         [](RsaKey* k) {
             // The extra digit is written just above the length of p and only then counted in
             // used, which makes dP exactly one digit longer than p.
             k->dP.digits[k->p.used] = 1;
             k->dP.used = k->p.used + 1;
         }},
        {"negative dQ", [](RsaKey* k) { k->dQ.sign = 1; }},
    };
    for (const Change& c : changes) {
        // A new key for each change, so that a fault does not carry over to the next case.
        auto bad = Private(Key2048());
        c.apply(bad->get());
        EXPECT_EQ(tc_RsaSign(di.data(), Len(di), got.data(), 256, bad->get(), rng_.get()), TC_ERR_MP_EXPTMOD)
            << c.what;
        ExpectIdle(*bad);
    }
}

// The public operation runs on the set-up of n the key keeps: made by the
// decoders, or by the first operation on a record filled by hand, and made
// again when n changes under it, on whichever kernels the CPU (and the
// feature mask) offers at the time.
TEST_F(RsaTest, PublicOperationOnTheKeptSetUp)
{
    const Bytes di = DigestInfo(TC_HASH_TYPE_SHA256, Digest(TC_HASH_TYPE_SHA256, FromText("kept")));
    TestKey key(Key2048());
    struct Use {
        const RsaComponents* c;
        uint32_t mask;
    };
    // Each modulus differs from the one before it, so a set-up kept from the last round would give
    // wrong results. ~0u allows all CPU features and 0u none, which also switches kernels between
    // rounds.
    for (Use use : {Use{&Key2048(), ~0u}, Use{&Key1024(), ~0u}, Use{&Key2048(), 0u}, Use{&Key1025(), ~0u}}) {
        // Plain assignments to the record: nothing tells the key that n is new, so the next
        // operation has to notice it by itself.
        key->n = BigOf(use.c->n);
        key->e = BigOf(use.c->e);
        SCOPED_TRACE(key.Bits());
        // A separate signer is needed, because key gets only a new n and e and its private parts
        // no longer match them.
        auto signer = Private(*use.c);
        const uint32_t k = signer->K();
        Bytes sig(k), back(k);
        ASSERT_EQ(tc_RsaSign(di.data(), Len(di), sig.data(), k, signer->get(), rng_.get()), static_cast<int>(k));
        // The mask covers just the one verification and is then set back for the code that
        // follows. The check between is an EXPECT, because an ASSERT would return early and leave
        // the features off.
        tirn::cpu::SetFeatureMask(use.mask);
        EXPECT_EQ(tc_RsaVerify(sig.data(), k, back.data(), k, key.get()), static_cast<int>(di.size()));
        tirn::cpu::SetFeatureMask(~0u);
        // Cut to the payload length, since the buffer was made k bytes long for the opening.
        back.resize(di.size());
        EXPECT_EQ(back, di);
    }
    // a decoded key has its set-up before its first use
    TestKey decoded;
    const Bytes n = Key2048().n, e = Key2048().e;
    ASSERT_EQ(tc_RsaPublicKeyImportRaw(n.data(), Len(n), e.data(), Len(e), decoded.get()), 0);
    // Non-zero before any operation has run, so the import itself must have made the set-up.
    EXPECT_NE(decoded->nSetup[0], 0u);
}

// Above 2144 bits the big integers refuse the exponentiation.
TEST_F(RsaTest, SizeLimit)
{
    TestKey key;
    // 384 bytes with the top bit set make a 3072-bit modulus.
    Bytes n(384, 0xC3);
    // The modulus must be odd, so that the refusal below is about its size and not about an even
    // number.
    n[383] |= 1;
    ASSERT_EQ(mp_read_unsigned_bin(&key->n, n.data(), 384), 0);
    ASSERT_EQ(mp_read_unsigned_bin(&key->e, kE.data(), 3), 0);
    Bytes ct(384), out(384);
    // The first 16 bytes of n are just a message here. They fit the padding easily, so the error
    // comes from the exponentiation.
    EXPECT_EQ(tc_RsaPublicEncrypt(n.data(), 16, ct.data(), 384, key.get(), rng_.get()), TC_ERR_MP_EXPTMOD);
    // 0x11... is below 0xC3... and has the full length, so the value passes the length and range
    // checks and gets as far as the exponentiation.
    Bytes sig(384, 0x11);
    EXPECT_EQ(tc_RsaVerify(sig.data(), 384, out.data(), 384, key.get()), TC_ERR_MP_EXPTMOD);
    ExpectIdle(key);
}

} // namespace
