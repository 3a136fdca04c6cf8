// Hash by type: the type table, one-shot hashes and streaming by type.
#include <gtest/gtest.h>

#include <string>

#include "hex.h"
#include "tirncrypt/error.h"
#include "tirncrypt/hash.h"

using namespace tirntest;

// Checks four lookups against one table, including types just outside the range at both ends.
TEST(HashType, TableOfSizesAndOidSums)
{
    struct Row {
        HashType type;
        int digest, block, oid;
    };
    // Two kinds of refusal are kept apart: a number outside 1 to 15 is a bad argument, while a
    // number inside that range without a digest behind it gives TC_ERR_HASH_TYPE for its sizes.
    // The OID lookup differs, as types 2, 14 and 15 give the bad-argument error there and only
    // type 1 the other.
    const int bad = TC_ERR_BAD_ARG, absent = TC_ERR_HASH_TYPE;
    const Row rows[] = {
        {0, bad, bad, bad},         {1, absent, absent, absent}, {2, absent, absent, bad}, {3, 16, 64, 649},
        {4, 20, 64, 88},            {5, 28, 64, 417},            {6, 32, 64, 414},         {7, 48, 128, 415},
        {8, 64, 128, 416},          {9, 36, 128, 649},           {10, 28, 144, 420},       {11, 32, 136, 421},
        {12, 48, 104, 422},         {13, 64, 72, 423},           {14, absent, absent, bad}, {15, absent, absent, bad},
        {16, bad, bad, bad},        {-1, bad, bad, bad},         {255, bad, bad, bad},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(tc_HashGetDigestSize(r.type), r.digest) << r.type;
        EXPECT_EQ(tc_HashGetBlockSize(r.type), r.block) << r.type;
        EXPECT_EQ(tc_HashGetOidSum(r.type), r.oid) << r.type;
        // Tests the range alone, so types without a digest, such as 1 or 14, are returned
        // unchanged too. Anything outside comes back as 0.
        EXPECT_EQ(tc_HashTypeCheck(r.type), r.type >= 1 && r.type <= 15 ? r.type : 0);
        // Every sum maps back to its type, MD5 || SHA-1's to MD5.
        if (r.oid > 0) {
            // Types 3 and 9 share the sum 649, so the way back cannot tell them apart and settles
            // on MD5.
            EXPECT_EQ(tc_OidSumToHashType(r.oid), r.type == TC_HASH_TYPE_MD5_SHA ? TC_HASH_TYPE_MD5 : r.type);
        }
    }
    // Zero, a positive sum that no row has, and a negative number are all answered with 0, not
    // with an error code.
    EXPECT_EQ(tc_OidSumToHashType(0), 0);
    EXPECT_EQ(tc_OidSumToHashType(418), 0);
    EXPECT_EQ(tc_OidSumToHashType(-173), 0);
}

TEST(HashType, OneShotsAgreeWithStreaming)
{
    const Bytes msg = FromText("abc");
    // The one-shot functions share one signature, which allows a table of pointers. SHAKE256 takes
    // an output length as well and has its own test below.
    const std::pair<HashType, int (*)(const uint8_t*, uint32_t, uint8_t*)> shots[] = {
        {TC_HASH_TYPE_MD5, tc_Md5Hash},         {TC_HASH_TYPE_SHA, tc_Sha1Hash},
        {TC_HASH_TYPE_SHA224, tc_Sha224Hash},   {TC_HASH_TYPE_SHA256, tc_Sha256Hash},
        {TC_HASH_TYPE_SHA384, tc_Sha384Hash},   {TC_HASH_TYPE_SHA512, tc_Sha512Hash},
        {TC_HASH_TYPE_SHA3_224, tc_Sha3_224Hash}, {TC_HASH_TYPE_SHA3_256, tc_Sha3_256Hash},
        {TC_HASH_TYPE_SHA3_384, tc_Sha3_384Hash}, {TC_HASH_TYPE_SHA3_512, tc_Sha3_512Hash},
    };
    for (const auto& [type, shot] : shots) {
        // The size comes from the type table, so a wrong entry there would also show here.
        const size_t n = static_cast<size_t>(tc_HashGetDigestSize(type));
        uint8_t a[64], b[64], c[64];
        ASSERT_EQ(shot(msg.data(), 3, a), 0);
        // A capacity of exactly the digest size has to be enough.
        ASSERT_EQ(tc_Hash(type, msg.data(), 3, b, static_cast<uint32_t>(n)), 0);
        HashState h;
        int heap = 0;
        ASSERT_EQ(tc_HashInitWithHeap(&h, type, &heap, TC_INVALID_DEVID), 0);
        // Feeds "a" and then "bc", so the second update meets a buffer that already holds a byte.
        ASSERT_EQ(tc_HashUpdate(&h, type, msg.data(), 1), 0);
        ASSERT_EQ(tc_HashUpdate(&h, type, msg.data() + 1, 2), 0);
        ASSERT_EQ(tc_HashFinal(&h, type, c), 0);
        // Unlike the digests' own free calls, this one returns a status, because it can be given a
        // type it does not know.
        EXPECT_EQ(tc_HashFree(&h, type), 0);
        EXPECT_EQ(ToHex(a, n), ToHex(b, n)) << type;
        EXPECT_EQ(ToHex(a, n), ToHex(c, n)) << type;
        // Below the digest size the one-shot refuses.
        EXPECT_EQ(tc_Hash(type, msg.data(), 3, b, static_cast<uint32_t>(n - 1)), TC_ERR_BUFFER);
    }
}

TEST(HashType, Md5ThenSha1)
{
    const Bytes msg = FromText("abc");
    // 16 bytes of MD5 and 20 of SHA-1 make 36. The last byte starts as zero and shows whether
    // anything is written past them.
    uint8_t out[37] = {};
    // 35 bytes would hold the MD5 part but not all of SHA-1, and the call is refused as a whole.
    EXPECT_EQ(tc_Hash(TC_HASH_TYPE_MD5_SHA, msg.data(), 3, out, 35), TC_ERR_BUFFER);
    ASSERT_EQ(tc_Hash(TC_HASH_TYPE_MD5_SHA, msg.data(), 3, out, 36), 0);
    // The first 32 hex digits are MD5 of "abc", the other 40 SHA-1 of it.
    EXPECT_EQ(ToHex(out, 36), "900150983cd24fb0d6963f7d28e17f72a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(out[36], 0);
    // Streaming refuses the concatenation.
    HashState h;
    EXPECT_EQ(tc_HashInit(&h, TC_HASH_TYPE_MD5_SHA), TC_ERR_BAD_ARG);
}

TEST(HashType, ArgumentsAndTypes)
{
    HashState h;
    uint8_t out[64];
    const uint8_t b = 0;
    // These are the types that streaming does not support, inside and outside the range, and here
    // they all give the same error. The state has not been initialised yet, so the type has to be
    // refused before anything in the state is used.
    for (HashType t : {0, 1, 2, 9, 14, 15, 16, -1}) {
        EXPECT_EQ(tc_HashInit(&h, t), TC_ERR_BAD_ARG) << t;
        EXPECT_EQ(tc_HashUpdate(&h, t, &b, 1), TC_ERR_BAD_ARG) << t;
        EXPECT_EQ(tc_HashFinal(&h, t, out), TC_ERR_BAD_ARG) << t;
        EXPECT_EQ(tc_HashFree(&h, t), TC_ERR_BAD_ARG) << t;
        // The one-shot call does accept the MD5 and SHA-1 pair, so it is left out of this check.
        if (t != TC_HASH_TYPE_MD5_SHA) {
            EXPECT_EQ(tc_Hash(t, &b, 1, out, 64), TC_ERR_BAD_ARG) << t;
        }
    }
    EXPECT_EQ(tc_HashInit(nullptr, TC_HASH_TYPE_SHA256), TC_ERR_BAD_ARG);
    ASSERT_EQ(tc_HashInit(&h, TC_HASH_TYPE_SHA256), 0);
    EXPECT_EQ(tc_HashUpdate(&h, TC_HASH_TYPE_SHA256, nullptr, 1), TC_ERR_BAD_ARG);
    // Length 0 makes the null pointer acceptable, as in the digests' own update calls.
    EXPECT_EQ(tc_HashUpdate(&h, TC_HASH_TYPE_SHA256, nullptr, 0), 0);
    EXPECT_EQ(tc_HashUpdate(nullptr, TC_HASH_TYPE_SHA256, &b, 1), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_HashFinal(&h, TC_HASH_TYPE_SHA256, nullptr), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_HashFinal(nullptr, TC_HASH_TYPE_SHA256, out), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_HashFree(nullptr, TC_HASH_TYPE_SHA256), TC_ERR_BAD_ARG);
    // A corrupted state's error comes through unchanged.
    h.sha256.buffered = 64;
    // 64 is SHA-256's block length and so the first count out of range. The error must stay
    // TC_ERR_BUFFER and not turn into the bad-argument code used for wrong types.
    EXPECT_EQ(tc_HashUpdate(&h, TC_HASH_TYPE_SHA256, &b, 1), TC_ERR_BUFFER);
    // One-shots pass the digest calls' errors on.
    EXPECT_EQ(tc_Hash(TC_HASH_TYPE_SHA256, nullptr, 1, out, 32), TC_ERR_BAD_ARG);
    // The capacity is sufficient here, so only the null output can be the reason for the error.
    EXPECT_EQ(tc_Hash(TC_HASH_TYPE_SHA256, &b, 1, nullptr, 32), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_Sha512Hash(nullptr, 1, out), TC_ERR_BAD_ARG);
    // Null data with length 0 hashes the empty message.
    EXPECT_EQ(tc_Hash(TC_HASH_TYPE_SHA256, nullptr, 0, out, 32), 0);
}

// Here the output length is chosen by the caller, so there is no digest size to check a capacity
// against.
TEST(HashType, Shake256OneShot)
{
    uint8_t out[40];
    ASSERT_EQ(tc_Shake256Hash(nullptr, 0, out, 32), 0);
    EXPECT_EQ(ToHex(out, 32), "46b9dd2b0ba88d13233b3feb743eeb243fcd52ea62b81b82b50c27646ed5762f");
    EXPECT_EQ(tc_Shake256Hash(nullptr, 1, out, 32), TC_ERR_BAD_ARG);
    // out merely serves as a readable input byte; the null output is what gets refused.
    EXPECT_EQ(tc_Shake256Hash(out, 1, nullptr, 32), TC_ERR_BAD_ARG);
}
