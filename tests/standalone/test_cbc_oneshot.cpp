// The stand-alone one-call AES-CBC object.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "aes_vectors.h"
#include "hex.h"
#include "process.h"
#include "tirncrypt/cbc_oneshot.h"
#include "tirncrypt/error.h"

using namespace tirntest;

namespace {

// The calls take 32-bit lengths; the buffers here are at most 1600 bytes, so the cast loses
// nothing.
uint32_t Len(const Bytes& b)
{
    return static_cast<uint32_t>(b.size());
}

// SP 800-38A F.2.1-F.2.6 through both calls, out of place and in place.
TEST(CbcOneShot, Sp800_38a)
{
    // The plaintext is four blocks, so each call also chains from block to block. The same IV is
    // passed every time, since no chaining state carries over between calls.
    const Bytes iv = FromHex(kSp800Iv), plain = FromHex(kSp800Plain);
    for (const auto& c : kSp800Cbc) {
        const Bytes key = FromHex(c.key), cipher = FromHex(c.cipher);
        Bytes out(plain.size());
        ASSERT_EQ(tc_AesCbcEncryptWithKey(out.data(), plain.data(), Len(plain), key.data(), Len(key), iv.data()),
                  0);
        EXPECT_EQ(out, cipher);
        ASSERT_EQ(tc_AesCbcDecryptWithKey(out.data(), cipher.data(), Len(cipher), key.data(), Len(key), iv.data()),
                  0);
        EXPECT_EQ(out, plain);
        Bytes buf = plain;
        ASSERT_EQ(tc_AesCbcEncryptWithKey(buf.data(), buf.data(), Len(buf), key.data(), Len(key), iv.data()), 0);
        EXPECT_EQ(buf, cipher);
        // In-place decryption is the harder case: each block needs the previous ciphertext block,
        // which the plaintext has already replaced, so the call must keep a copy.
        ASSERT_EQ(tc_AesCbcDecryptWithKey(buf.data(), buf.data(), Len(buf), key.data(), Len(key), iv.data()), 0);
        EXPECT_EQ(buf, plain);
    }
}

TEST(CbcOneShot, MatchesOpenssl)
{
    if (!HaveProgram("openssl"))
        TIRN_MISSING() << "openssl not found";
    std::mt19937 rng(8);
    for (size_t keyLen : {16u, 24u, 32u}) {
        // Whole blocks only, 16 to 1600 bytes, because both the one-call form and openssl with
        // -nopad refuse a partial block.
        Bytes key(keyLen), iv(16), plain(16 * (1 + rng() % 100));
        for (auto* v : {&key, &iv, &plain})
            for (auto& b : *v)
                b = static_cast<uint8_t>(rng());
        // The key length in bits picks the cipher, so 24 bytes gives aes-192-cbc. The plaintext
        // goes in on standard input as raw bytes, zeros included.
        const CommandResult r = RunCommand("openssl enc -aes-" + std::to_string(keyLen * 8) + "-cbc -nopad -K " +
                                               ToHex(key) + " -iv " + ToHex(iv),
                                           std::string(plain.begin(), plain.end()));
        ASSERT_EQ(r.status, 0);
        Bytes out(plain.size());
        ASSERT_EQ(tc_AesCbcEncryptWithKey(out.data(), plain.data(), Len(plain), key.data(), Len(key), iv.data()),
                  0);
        EXPECT_EQ(out, Bytes(r.output.begin(), r.output.end()));
        Bytes back(plain.size());
        // Decrypts our own output, which by now has been compared with that of openssl.
        ASSERT_EQ(tc_AesCbcDecryptWithKey(back.data(), out.data(), Len(out), key.data(), Len(key), iv.data()), 0);
        EXPECT_EQ(back, plain);
    }
}

TEST(CbcOneShot, Arguments)
{
    const Bytes key(16, 7), iv(16, 0), zeroIv(16, 0);
    uint8_t in[32] = {5}, out[32];
    // The 32 bytes of 0xAA set by reset, written as 64 hex digits.
    const std::string untouched(64, 'a');
    auto reset = [&] { memset(out, 0xAA, sizeof(out)); };

    // Decryption checks every pointer itself; a null IV is refused there.
    reset();
    EXPECT_EQ(tc_AesCbcDecryptWithKey(nullptr, in, 16, key.data(), 16, iv.data()), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_AesCbcDecryptWithKey(out, nullptr, 16, key.data(), 16, iv.data()), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_AesCbcDecryptWithKey(out, in, 16, nullptr, 16, iv.data()), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_AesCbcDecryptWithKey(out, in, 16, key.data(), 16, nullptr), TC_ERR_BAD_ARG);
    // 20 bytes is one block and 4 over: refused as a whole, without decrypting the first block.
    EXPECT_EQ(tc_AesCbcDecryptWithKey(out, in, 20, key.data(), 16, iv.data()), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_AesCbcDecryptWithKey(out, in, 16, key.data(), 17, iv.data()), TC_ERR_BAD_ARG);
    // Length 0 with valid pointers is a success that does nothing, not an error.
    EXPECT_EQ(tc_AesCbcDecryptWithKey(out, in, 0, key.data(), 16, iv.data()), 0);
    // One check covers all the calls above, as none of them may write. The buffer then still holds
    // the filler for the encryption calls.
    EXPECT_EQ(ToHex(out, sizeof(out)), untouched);

    // Encryption relies on the AES calls: the same codes for nulls, a bad key
    // length and a partial block, with nothing written.
    EXPECT_EQ(tc_AesCbcEncryptWithKey(nullptr, in, 16, key.data(), 16, iv.data()), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_AesCbcEncryptWithKey(out, nullptr, 16, key.data(), 16, iv.data()), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_AesCbcEncryptWithKey(out, in, 16, nullptr, 16, iv.data()), TC_ERR_BAD_ARG);
    // 17 is no AES key length; it must be refused before any block is written.
    EXPECT_EQ(tc_AesCbcEncryptWithKey(out, in, 16, key.data(), 17, iv.data()), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_AesCbcEncryptWithKey(out, in, 20, key.data(), 16, iv.data()), TC_ERR_BAD_ARG);
    EXPECT_EQ(ToHex(out, sizeof(out)), untouched);

    // A null IV on encryption is the zero IV.
    uint8_t withZero[32];
    // Two blocks, so the comparison covers the chaining after the first block as well as the IV
    // itself.
    ASSERT_EQ(tc_AesCbcEncryptWithKey(out, in, 32, key.data(), 16, nullptr), 0);
    ASSERT_EQ(tc_AesCbcEncryptWithKey(withZero, in, 32, key.data(), 16, zeroIv.data()), 0);
    EXPECT_EQ(ToHex(out, 32), ToHex(withZero, 32));
}

} // namespace
