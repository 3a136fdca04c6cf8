// HMAC: RFC 2202 and RFC 4231, Wycheproof, Python's hmac for keys around
// every block size, and the context's lifecycle.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "hex.h"
#include "process.h"
#include "tirncrypt/error.h"
#include "tirncrypt/hmac.h"
#include "vectors.h"

using namespace tirntest;

namespace {

// Takes one message through the whole context lifecycle: init, key, one update per piece, final,
// free. It uses EXPECT rather than ASSERT because ASSERT can only be used in functions that return
// void. The type has to be one that HMAC supports: the digest size is used as the buffer size, so
// an error code returned in its place would be taken as a length.
Bytes Mac(HashType type, const Bytes& key, const std::vector<Bytes>& pieces)
{
    HmacState h;
    EXPECT_EQ(tc_HmacInit(&h, nullptr, TC_INVALID_DEVID), 0);
    EXPECT_EQ(tc_HmacSetKey(&h, type, key.data(), static_cast<uint32_t>(key.size())), 0);
    // A piece may be empty. Its data() may then be null, so the update has to accept a null
    // pointer with length 0 and return 0.
    for (const Bytes& p : pieces)
        EXPECT_EQ(tc_HmacUpdate(&h, p.data(), static_cast<uint32_t>(p.size())), 0);
    Bytes out(static_cast<size_t>(tc_HmacDigestSize(type)));
    EXPECT_EQ(tc_HmacFinal(&h, out.data()), 0);
    tc_HmacFree(&h);
    return out;
}

// Wraps the message in a one-element list. An empty message therefore still makes one update call
// of length 0, unlike an empty list, which would go straight from setting the key to final.
Bytes Mac(HashType type, const Bytes& key, const Bytes& msg)
{
    return Mac(type, key, std::vector<Bytes>{msg});
}

// Ties a library hash type to the name Python's hmac knows it by and to its Wycheproof file. The
// name is passed to hmac.new unchanged, so it must be one that hashlib accepts.
struct NamedType {
    HashType type;
    const char* python;
    // Null where there is no file to load, as for MD5; WycheproofFiles then passes over the row
    // without reporting anything missing.
    const char* wycheproof;
};

// Drives both WycheproofFiles and KeysAroundTheBlockSizeMatchPython, so a row added here is tested
// by both. RfcVectors has its own table.
const NamedType kTypes[] = {
    {TC_HASH_TYPE_MD5, "md5", nullptr},
    {TC_HASH_TYPE_SHA, "sha1", "hmac_sha1_test.json"},
    {TC_HASH_TYPE_SHA224, "sha224", "hmac_sha224_test.json"},
    {TC_HASH_TYPE_SHA256, "sha256", "hmac_sha256_test.json"},
    {TC_HASH_TYPE_SHA384, "sha384", "hmac_sha384_test.json"},
    {TC_HASH_TYPE_SHA512, "sha512", "hmac_sha512_test.json"},
    {TC_HASH_TYPE_SHA3_224, "sha3_224", "hmac_sha3_224_test.json"},
    {TC_HASH_TYPE_SHA3_256, "sha3_256", "hmac_sha3_256_test.json"},
    {TC_HASH_TYPE_SHA3_384, "sha3_384", "hmac_sha3_384_test.json"},
    {TC_HASH_TYPE_SHA3_512, "sha3_512", "hmac_sha3_512_test.json"},
};

} // namespace

// RFC 2202 (MD5, SHA-1) and RFC 4231 (SHA-224..512) test cases 1-7; case 5
// of RFC 4231 compares the first 128 bits.
TEST(Hmac, RfcVectors)
{
    // One published vector. The key length also appears in the failure message, since it tells
    // apart the cases that share a type.
    struct Case {
        HashType type;
        Bytes key, msg;
        // Lowercase hex, and possibly only the start of the MAC: its length decides how many
        // digits are compared.
        std::string mac;
    };
    // The long keys are chosen by block size. 80 bytes exceed the 64-byte block of MD5 and SHA-1,
    // and 131 bytes exceed even the 128-byte block of SHA-384 and SHA-512, so the key is hashed
    // before use in these rows.
    const Case cases[] = {
        {TC_HASH_TYPE_MD5, Bytes(16, 0x0b), FromText("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d"},
        {TC_HASH_TYPE_MD5, FromHex("4a656665"), FromText("what do ya want for nothing?"), "750c783e6ab0b503eaa86e310a5db738"},
        {TC_HASH_TYPE_MD5, Bytes(16, 0xaa), Bytes(50, 0xdd), "56be34521d144c88dbb8c733f0e8b3f6"},
        {TC_HASH_TYPE_MD5, FromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd), "697eaf0aca3a3aea3a75164746ffaa79"},
        {TC_HASH_TYPE_MD5, Bytes(16, 0x0c), FromText("Test With Truncation"), "56461ef2342edc00f9bab995690efd4c"},
        {TC_HASH_TYPE_MD5, Bytes(80, 0xaa), FromText("Test Using Larger Than Block-Size Key - Hash Key First"), "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {TC_HASH_TYPE_MD5, Bytes(80, 0xaa), FromText("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"), "6f630fad67cda0ee1fb1f562db3aa53e"},
        {TC_HASH_TYPE_SHA, Bytes(20, 0x0b), FromText("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
        {TC_HASH_TYPE_SHA, FromHex("4a656665"), FromText("what do ya want for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {TC_HASH_TYPE_SHA, Bytes(20, 0xaa), Bytes(50, 0xdd), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {TC_HASH_TYPE_SHA, FromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {TC_HASH_TYPE_SHA, Bytes(20, 0x0c), FromText("Test With Truncation"), "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {TC_HASH_TYPE_SHA, Bytes(80, 0xaa), FromText("Test Using Larger Than Block-Size Key - Hash Key First"), "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {TC_HASH_TYPE_SHA, Bytes(80, 0xaa), FromText("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"), "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
        {TC_HASH_TYPE_SHA224, Bytes(20, 0x0b), FromText("Hi There"), "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22"},
        {TC_HASH_TYPE_SHA224, FromHex("4a656665"), FromText("what do ya want for nothing?"), "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44"},
        {TC_HASH_TYPE_SHA224, Bytes(20, 0xaa), Bytes(50, 0xdd), "7fb3cb3588c6c1f6ffa9694d7d6ad2649365b0c1f65d69d1ec8333ea"},
        {TC_HASH_TYPE_SHA224, FromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd), "6c11506874013cac6a2abc1bb382627cec6a90d86efc012de7afec5a"},
        {TC_HASH_TYPE_SHA224, Bytes(20, 0x0c), FromText("Test With Truncation"), "0e2aea68a90c8d37c988bcdb9fca6fa8"},
        {TC_HASH_TYPE_SHA224, Bytes(131, 0xaa), FromText("Test Using Larger Than Block-Size Key - Hash Key First"), "95e9a0db962095adaebe9b2d6f0dbce2d499f112f2d2b7273fa6870e"},
        {TC_HASH_TYPE_SHA224, Bytes(131, 0xaa), FromText("This is a test using a larger than block-size key and a larger than block-size data. The key needs to be hashed before being used by the HMAC algorithm."), "3a854166ac5d9f023f54d517d0b39dbd946770db9c2b95c9f6f565d1"},
        {TC_HASH_TYPE_SHA256, Bytes(20, 0x0b), FromText("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {TC_HASH_TYPE_SHA256, FromHex("4a656665"), FromText("what do ya want for nothing?"), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {TC_HASH_TYPE_SHA256, Bytes(20, 0xaa), Bytes(50, 0xdd), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {TC_HASH_TYPE_SHA256, FromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {TC_HASH_TYPE_SHA256, Bytes(20, 0x0c), FromText("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b"},
        {TC_HASH_TYPE_SHA256, Bytes(131, 0xaa), FromText("Test Using Larger Than Block-Size Key - Hash Key First"), "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {TC_HASH_TYPE_SHA256, Bytes(131, 0xaa), FromText("This is a test using a larger than block-size key and a larger than block-size data. The key needs to be hashed before being used by the HMAC algorithm."), "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
        {TC_HASH_TYPE_SHA384, Bytes(20, 0x0b), FromText("Hi There"), "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6"},
        {TC_HASH_TYPE_SHA384, FromHex("4a656665"), FromText("what do ya want for nothing?"), "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649"},
        {TC_HASH_TYPE_SHA384, Bytes(20, 0xaa), Bytes(50, 0xdd), "88062608d3e6ad8a0aa2ace014c8a86f0aa635d947ac9febe83ef4e55966144b2a5ab39dc13814b94e3ab6e101a34f27"},
        {TC_HASH_TYPE_SHA384, FromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd), "3e8a69b7783c25851933ab6290af6ca77a9981480850009cc5577c6e1f573b4e6801dd23c4a7d679ccf8a386c674cffb"},
        {TC_HASH_TYPE_SHA384, Bytes(20, 0x0c), FromText("Test With Truncation"), "3abf34c3503b2a23a46efc619baef897"},
        {TC_HASH_TYPE_SHA384, Bytes(131, 0xaa), FromText("Test Using Larger Than Block-Size Key - Hash Key First"), "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952"},
        {TC_HASH_TYPE_SHA384, Bytes(131, 0xaa), FromText("This is a test using a larger than block-size key and a larger than block-size data. The key needs to be hashed before being used by the HMAC algorithm."), "6617178e941f020d351e2f254e8fd32c602420feb0b8fb9adccebb82461e99c5a678cc31e799176d3860e6110c46523e"},
        {TC_HASH_TYPE_SHA512, Bytes(20, 0x0b), FromText("Hi There"), "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
        {TC_HASH_TYPE_SHA512, FromHex("4a656665"), FromText("what do ya want for nothing?"), "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
        {TC_HASH_TYPE_SHA512, Bytes(20, 0xaa), Bytes(50, 0xdd), "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb"},
        {TC_HASH_TYPE_SHA512, FromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd), "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd"},
        {TC_HASH_TYPE_SHA512, Bytes(20, 0x0c), FromText("Test With Truncation"), "415fad6271580a531d4179bc891d87a6"},
        {TC_HASH_TYPE_SHA512, Bytes(131, 0xaa), FromText("Test Using Larger Than Block-Size Key - Hash Key First"), "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
        {TC_HASH_TYPE_SHA512, Bytes(131, 0xaa), FromText("This is a test using a larger than block-size key and a larger than block-size data. The key needs to be hashed before being used by the HMAC algorithm."), "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58"},
    };
    for (const Case& c : cases) {
        const Bytes mac = Mac(c.type, c.key, c.msg);
        // Cuts the computed MAC to the length of the expected one. The truncated SHA-256 row has
        // 32 digits, so 16 of the 32 bytes are compared, while a full row has 64 digits and
        // compares everything. A MAC that came out too short would stay short after substr and
        // fail.
        EXPECT_EQ(ToHex(mac).substr(0, c.mac.size()), c.mac) << "type " << c.type << " key " << c.key.size();
    }
}

// Recomputes the MAC of each vector and compares it with the tag in the file. Whether a match is
// wanted is not decided here: the tally receives the test case itself along with the outcome.
TEST(Hmac, WycheproofFiles)
{
    // Collects the names of absent files, each with a leading space, so that one message at the
    // end can list them together.
    std::string missing;
    for (const NamedType& t : kTypes) {
        if (t.wycheproof == nullptr)
            continue;
        auto file = LoadWycheproof(t.wycheproof);
        // A file that is not there does not stop the loop; the remaining types are still tested
        // before the gap is reported.
        if (!file) {
            missing += std::string(" ") + t.wycheproof;
            continue;
        }
        WycheproofTally tally(t.wycheproof, *file);
        for (const auto& group : file->at("testGroups")) {
            // The file gives tag sizes in bits: 128 becomes 16 bytes.
            const size_t tagLen = group.at("tagSize").get<size_t>() / 8;
            for (const auto& tc : group.at("tests")) {
                const Bytes key = HexField(tc, "key"), msg = HexField(tc, "msg"), tag = HexField(tc, "tag");
                const Bytes mac = Mac(t.type, key, msg);
                // The order of the conditions matters. std::equal reads tag.size() bytes from mac,
                // so the tag must first be known to have tagLen bytes and tagLen to be no larger
                // than the MAC. A 16-byte tag for SHA-256 is compared with the first 16 of 32
                // bytes.
                tally.Record(tc, tag.size() == tagLen && tagLen <= mac.size() &&
                                     std::equal(tag.begin(), tag.end(), mac.begin()));
            }
        }
        // Runs once per file, after its last group, when the tally has seen all the cases.
        tally.Check();
    }
    // Placed after the loop so that missing files are reported only once the ones present have
    // been checked.
    if (!missing.empty())
        TIRN_MISSING() << "Wycheproof HMAC files not found (set TIRN_VECTORS_DIR):" << missing;
}

// Keys of block size - 1, block size (used as they are) and block size + 1
// (hashed first) for every type, messages fed in pieces, against Python.
TEST(Hmac, KeysAroundTheBlockSizeMatchPython)
{
    const std::string py = Python();
    if (py.empty())
        TIRN_MISSING() << "python3 not found";
    // One line per job, in the order of the jobs list. The script answers line by line, so results
    // are matched to jobs by position alone, and both must be extended together.
    std::string input;
    // What the second loop needs to repeat a computation in the library after Python has done it.
    struct Job {
        HashType type;
        Bytes key, msg;
    };
    std::vector<Job> jobs;
    for (const NamedType& t : kTypes) {
        const size_t block = static_cast<size_t>(tc_HashGetBlockSize(t.type));
        // With SHA-256's 64-byte block the key lengths are 0, 63, 64, 65 and 192. The last is
        // hashed first, like 65, but fills several blocks on its own.
        for (size_t keyLen : {size_t{0}, block - 1, block, block + 1, 3 * block}) {
            // For a 64-byte block the message has 131 bytes: two whole blocks and a tail of 3, so
            // both full-block processing and leftover handling are used.
            Bytes key(keyLen), msg(2 * block + 3);
            // The key length is part of the pattern, so a key is not just a longer copy of its
            // neighbour: a 63-byte key starts 63, 70, 77 and a 64-byte key 64, 71, 78. Values wrap
            // at 256.
            for (size_t i = 0; i < key.size(); i++)
                key[i] = static_cast<uint8_t>(i * 7 + keyLen);
            for (size_t i = 0; i < msg.size(); i++)
                msg[i] = static_cast<uint8_t>(i * 13 + 1);
            jobs.push_back({t.type, key, msg});
            // An empty key is written as "-". A blank field would vanish in Python's split(),
            // leaving two fields where the script unpacks three.
            input += std::string(t.python) + " " + (key.empty() ? "-" : ToHex(key)) + " " + ToHex(msg) + "\n";
        }
    }
    // The script stands between double quotes on a shell command line, so it uses single quotes
    // inside and must stay free of double quotes, dollar signs and backquotes.
    const std::string script = "import hmac,sys\n"
                               "for l in sys.stdin:\n"
                               "    h,k,m=l.split(); k=b'' if k=='-' else bytes.fromhex(k)\n"
                               "    print(hmac.new(k,bytes.fromhex(m),h).hexdigest())\n";
    const CommandResult r = RunCommand(py + " -c \"" + script + "\"", input);
    // Stops here if Python failed, since its output could not be paired with the jobs.
    ASSERT_EQ(r.status, 0);
    std::istringstream lines(r.output);
    for (const Job& j : jobs) {
        // Declared inside the loop, so it is empty if the output ends early; the comparison then
        // fails instead of reusing the previous line.
        std::string expected;
        std::getline(lines, expected);
        // A 131-byte message is fed as 43, 0 and 88 bytes. The first piece leaves a 64-byte block
        // part-filled, the empty one must change nothing, and the last completes that block with
        // 21 bytes, fills another and leaves 3.
        const size_t cut = j.msg.size() / 3;
        const Bytes a(j.msg.begin(), j.msg.begin() + static_cast<long>(cut));
        const Bytes b(j.msg.begin() + static_cast<long>(cut), j.msg.end());
        EXPECT_EQ(ToHex(Mac(j.type, j.key, {a, Bytes{}, b})), expected)
            << "type " << j.type << " key " << j.key.size();
    }
}

// Final must leave the context keyed and ready for the next message, so the key is set once and
// several MACs follow. Each result is compared with Mac, which uses a fresh context and so cannot
// carry anything over.
TEST(Hmac, OneKeyManyMessages)
{
    const Bytes key = FromText("key"), m1 = FromText("first message"), m2 = FromText("second");
    HmacState h;
    ASSERT_EQ(tc_HmacInit(&h, nullptr, TC_INVALID_DEVID), 0);
    ASSERT_EQ(tc_HmacSetKey(&h, TC_HASH_TYPE_SHA256, key.data(), 3), 0);
    uint8_t out[32];
    // Final without an update: the MAC of the empty message.
    ASSERT_EQ(tc_HmacFinal(&h, out), 0);
    EXPECT_EQ(Bytes(out, out + 32), Mac(TC_HASH_TYPE_SHA256, key, Bytes{}));
    // No key is set again here. If final left any trace of the previous message in the context,
    // this MAC would differ from the fresh one.
    ASSERT_EQ(tc_HmacUpdate(&h, m1.data(), static_cast<uint32_t>(m1.size())), 0);
    ASSERT_EQ(tc_HmacFinal(&h, out), 0);
    EXPECT_EQ(Bytes(out, out + 32), Mac(TC_HASH_TYPE_SHA256, key, m1));
    ASSERT_EQ(tc_HmacUpdate(&h, m2.data(), static_cast<uint32_t>(m2.size())), 0);
    ASSERT_EQ(tc_HmacFinal(&h, out), 0);
    EXPECT_EQ(Bytes(out, out + 32), Mac(TC_HASH_TYPE_SHA256, key, m2));

    // A new key of another type replaces the old one mid-stream.
    ASSERT_EQ(tc_HmacUpdate(&h, m1.data(), 4), 0);
    // The four bytes just hashed are still pending. Setting a key has to discard them along with
    // the old hash type, which is why the result below is the MAC of the empty message.
    ASSERT_EQ(tc_HmacSetKey(&h, TC_HASH_TYPE_SHA3_512, key.data(), 3), 0);
    // SHA3-512 writes 64 bytes, so the 32-byte buffer used so far would be overrun.
    uint8_t out64[64];
    ASSERT_EQ(tc_HmacFinal(&h, out64), 0);
    EXPECT_EQ(Bytes(out64, out64 + 64), Mac(TC_HASH_TYPE_SHA3_512, key, Bytes{}));
    tc_HmacFree(&h);

    // A null key of length 0 is an all-zero key, as is a zero-byte key.
    HmacState z;
    ASSERT_EQ(tc_HmacInit(&z, nullptr, TC_INVALID_DEVID), 0);
    // HMAC fills a short key with zeros up to the block size. For SHA-1 that is 64 bytes, so an
    // empty key and the 64 zero bytes used below must give the same MAC.
    ASSERT_EQ(tc_HmacSetKey(&z, TC_HASH_TYPE_SHA, nullptr, 0), 0);
    uint8_t o20[20];
    ASSERT_EQ(tc_HmacFinal(&z, o20), 0);
    EXPECT_EQ(Bytes(o20, o20 + 20), Mac(TC_HASH_TYPE_SHA, Bytes(64, 0), Bytes{}));
}

TEST(Hmac, ArgumentsAndTypes)
{
    HmacState h;
    // Only its address is used, as a recognisable heap pointer to look for in the context.
    int heap = 0;
    uint8_t out[64];
    const uint8_t k = 1;
    EXPECT_EQ(tc_HmacInit(nullptr, nullptr, TC_INVALID_DEVID), TC_ERR_BAD_ARG);
    ASSERT_EQ(tc_HmacInit(&h, &heap, TC_INVALID_DEVID), 0);
    EXPECT_EQ(h.heap, &heap);
    // A context without a key has type 0, and final goes by the missing key when it refuses below.
    EXPECT_EQ(h.macType, 0);
    // No key yet: update hashes nothing, final refuses.
    EXPECT_EQ(tc_HmacUpdate(&h, &k, 1), 0);
    EXPECT_EQ(tc_HmacFinal(&h, out), TC_ERR_BAD_ARG);
    // Numbers that have no HMAC, including 9, which lies between the supported ranges 3 to 8 and
    // 10 to 13, and a negative one. Setting a key and asking for the digest size must agree on
    // refusing them.
    for (HashType t : {0, 1, 2, 9, 14, 15, 16, -1}) {
        EXPECT_EQ(tc_HmacSetKey(&h, t, &k, 1), TC_ERR_BAD_ARG) << t;
        EXPECT_EQ(tc_HmacDigestSize(t), TC_ERR_BAD_ARG) << t;
    }
    // The plain hash interface does know this combined type: 36 is MD5's 16 bytes plus SHA-1's 20.
    EXPECT_EQ(tc_HashGetDigestSize(TC_HASH_TYPE_MD5_SHA), 36);
    EXPECT_EQ(tc_HmacSetKey(nullptr, TC_HASH_TYPE_SHA256, &k, 1), TC_ERR_BAD_ARG);
    // A null key is refused only because its length is 1; OneKeyManyMessages shows that null with
    // length 0 is accepted.
    EXPECT_EQ(tc_HmacSetKey(&h, TC_HASH_TYPE_SHA256, nullptr, 1), TC_ERR_BAD_ARG);
    // A valid key is set before the null checks that follow. Otherwise final would refuse for want
    // of a key and the test would not show that the null output was noticed.
    ASSERT_EQ(tc_HmacSetKey(&h, TC_HASH_TYPE_SHA256, &k, 1), 0);
    EXPECT_EQ(h.macType, TC_HASH_TYPE_SHA256);
    EXPECT_EQ(tc_HmacUpdate(nullptr, &k, 1), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_HmacUpdate(&h, nullptr, 1), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_HmacFinal(nullptr, out), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_HmacFinal(&h, nullptr), TC_ERR_BAD_ARG);
    // Nothing is returned to check; the test is that freeing null does not crash.
    tc_HmacFree(nullptr);
    tc_HmacFree(&h);
    // The types are given as plain numbers, not constants, so the numbering itself is pinned down:
    // 6 must go on meaning a 32-byte digest.
    const int sizes[][2] = {{3, 16}, {4, 20}, {5, 28}, {6, 32}, {7, 48}, {8, 64}, {10, 28}, {11, 32}, {12, 48}, {13, 64}};
    for (const auto& s : sizes)
        EXPECT_EQ(tc_HmacDigestSize(s[0]), s[1]);
    // Equals the largest size in the table above, so a buffer of this many bytes holds the MAC of
    // any type listed there.
    EXPECT_EQ(tc_HmacMaxDigestSize(), 64);
}
