// RSA encodings and MGF1 on their own, without our RSA: published
// intermediate values, OpenSSL's raw RSA as the other half of each
// operation, and the boundaries of every decoder.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "alloc.h"
#include "hex.h"
#include "rsa/rsa_pad.h"
#include "process.h"
#include "rsa_fixtures.h"
#include "tirncrypt/error.h"
#include "tirncrypt/hash.h"
#include "tirncrypt/rsa.h"

using namespace tirntest;
using namespace tirn;

namespace {

// A label matches when it begins with prefix. The skip counter drops only on a match, because &&
// tests the prefix first, so skip = 1 returns the second matching entry. Too few matches give
// nullptr, which the callers catch with ASSERT_TRUE before they dereference. The result points
// into values, so that list must outlive it.
const Bytes* Find(const Labelled& values, const std::string& prefix, size_t skip = 0)
{
    // The binding has to stay a reference: &bytes is returned, and a by-value copy would be gone
    // after the loop step.
    for (const auto& [label, bytes] : values)
        if (label.rfind(prefix, 0) == 0 && skip-- == 0)
            return &bytes;
    return nullptr;
}

// Block of k bytes from the encoder with the given random bytes.
struct Encoded {
    int ret;
    Bytes block;
};

// Runs the encoder with a fixed byte string where the random bytes go, so the seed, salt or
// padding, and with it the whole block, is known beforehand. An empty label is passed as a null
// pointer with length 0; a null label with a non-zero length needs a direct call.
Encoded Encode(const Bytes& in, uint32_t k, int padType, const Bytes& random, int hashType = 0, int mgf = 0,
               const Bytes& label = {}, int saltLen = 0, int modBits = 0, uint8_t blockType = TC_RSA_BLOCK_CRYPT)
{
    // The 0xEE fill makes a byte the encoder leaves unwritten show up in a comparison, where a
    // zero fill could pass for real padding.
    Encoded e{0, Bytes(k, 0xEE)};
    e.ret = PadRsaBlockWithRandom(in.data(), Len(in), e.block.data(), k, blockType, random.data(), Len(random),
                                  padType, hashType, mgf, label.empty() ? nullptr : label.data(), Len(label),
                                  saltLen, modBits);
    return e;
}

// Decoded data, or the code in ret.
struct Decoded {
    int ret;
    Bytes data;
};

// The block is taken by value because the decoder gets a writable pointer to it; the caller's
// block stays as it was and can be decoded again with other arguments.
Decoded Decode(Bytes block, int padType, int hashType = 0, int mgf = 0, const Bytes& label = {}, int saltLen = 0,
               int modBits = 0, uint8_t blockType = TC_RSA_BLOCK_CRYPT)
{
    uint8_t* out = nullptr;
    Decoded d{UnpadRsaBlock(block.data(), Len(block), &out, blockType, padType, hashType, mgf,
                            label.empty() ? nullptr : label.data(), Len(label), saltLen, modBits),
              {}};
    // Only a positive ret is a length. The data is copied out while the local block is still
    // alive, so the result does not depend on where out points. For 0 or an error code data stays
    // empty.
    if (d.ret > 0)
        d.data.assign(out, out + d.ret);
    return d;
}

// Uses EXPECT because ASSERT needs a function that returns void. After a failed call the buffer is
// still returned, and the caller's own comparison then fails as well.
Bytes Mgf1(int hashType, const Bytes& seed, uint32_t len)
{
    Bytes out(len);
    EXPECT_EQ(ApplyMgf1(hashType, seed.data(), Len(seed), out.data(), len), 0);
    return out;
}

TEST(RsaMgf1, PublishedMasks)
{
    TIRN_RSA_VECTORS_OR_SKIP(pssInt, "pkcs-1v2-1d2-vec/pss-int.txt");
    TIRN_RSA_VECTORS_OR_SKIP(oaepInt, "pkcs-1v2-1d2-vec/oaep-int.txt");
    const Labelled pss = ReadLabelledHex(pssInt);
    const Bytes* hash = Find(pss, "hash = Hash(inBlock)");
    const Bytes* dbMask = Find(pss, "dbMask");
    ASSERT_TRUE(hash && dbMask);
    Bytes out(dbMask->size());
    // This check goes through ApplyMgf, which takes an MGF selector; the OAEP checks below go
    // through ApplyMgf1, which takes a hash type.
    ASSERT_EQ(ApplyMgf(TC_MGF1_SHA1, hash->data(), Len(*hash), out.data(), Len(out)), 0);
    EXPECT_EQ(ToHex(out), ToHex(*dbMask));

    const Labelled oaep = ReadLabelledHex(oaepInt);
    const Bytes* seed = Find(oaep, "seed");
    const Bytes* oaepDbMask = Find(oaep, "dbMask");
    const Bytes* maskedDb = Find(oaep, "maskedDB");
    const Bytes* seedMask = Find(oaep, "seedMask");
    ASSERT_TRUE(seed && oaepDbMask && maskedDb && seedMask);
    // OAEP masks in two steps: the seed yields the mask for DB, then the masked DB yields the mask
    // for the seed. Each step is checked against its own published input, so a fault in the first
    // does not spoil the second.
    EXPECT_EQ(ToHex(Mgf1(TC_HASH_TYPE_SHA, *seed, Len(*oaepDbMask))), ToHex(*oaepDbMask));
    EXPECT_EQ(ToHex(Mgf1(TC_HASH_TYPE_SHA, *maskedDb, Len(*seedMask))), ToHex(*seedMask));
}

// Every block is Hash(seed || counter) for its own counter: long outputs,
// seeds beyond the stack buffer, every hash.
TEST(RsaMgf1, BlocksFollowTheCounter)
{
    for (int hashType : {TC_HASH_TYPE_SHA, TC_HASH_TYPE_SHA224, TC_HASH_TYPE_SHA256, TC_HASH_TYPE_SHA384, TC_HASH_TYPE_SHA512}) {
        const uint32_t L = static_cast<uint32_t>(tc_HashGetDigestSize(hashType));
        // With length 0 the counter is all that gets hashed; 64 and 65 lie on either side of a
        // 64-byte edge.
        for (size_t seedLen : {0, 20, 64, 65, 300}) {
            Bytes seed(seedLen);
            // Because 7 is odd, the pattern 1, 8, 15, ... repeats only after 256 bytes, so a
            // shifted or dropped seed byte changes the hash.
            for (size_t i = 0; i < seedLen; i++)
                seed[i] = static_cast<uint8_t>(i * 7 + 1);
            Bytes expect;
            // The reference stream is built once, long enough for the largest request. With L = 20
            // that is 65 bytes, so counters 0 to 3 give 80 bytes and the loop stops.
            for (uint32_t c = 0; expect.size() < 3 * L + 5; c++) {
                Bytes in = seed;
                // The counter is appended as four bytes, high byte first: c = 1 becomes 00 00 00
                // 01.
                for (int s = 24; s >= 0; s -= 8)
                    in.push_back(static_cast<uint8_t>(c >> s));
                const Bytes d = Digest(hashType, in);
                expect.insert(expect.end(), d.begin(), d.end());
            }
            // Lengths around the block edges. For L = 32 they are 1, 31, 32, 33 and 101: part of a
            // block, a full one, one byte into the second, and three blocks with a 5-byte tail.
            for (uint32_t len : {1u, L - 1, L, L + 1, 3 * L + 5}) {
                const Bytes want(expect.begin(), expect.begin() + len);
                EXPECT_EQ(ToHex(Mgf1(hashType, seed, len)), ToHex(want))
                    << "hash " << hashType << " seed " << seedLen << " len " << len;
            }
        }
    }
    // The two layers refuse with different codes: an MGF selector without a function is a bad
    // argument, an unusable hash type is a hash type error.
    uint8_t out[4];
    EXPECT_EQ(ApplyMgf(5, out, 1, out, 4), TC_ERR_BAD_ARG);
    EXPECT_EQ(ApplyMgf(TC_MGF1_NONE, out, 1, out, 4), TC_ERR_BAD_ARG);
    EXPECT_EQ(ApplyMgf1(1, out, 1, out, 4), TC_ERR_HASH_TYPE);
}

TEST(RsaMgf1, HashToMgf)
{
    // The last three rows have no MGF: MD5, zero and an unknown number map to 0, not to an error
    // code, so a caller has to test for 0 itself.
    const std::pair<int, int> table[] = {{TC_HASH_TYPE_SHA, TC_MGF1_SHA1},       {TC_HASH_TYPE_SHA224, TC_MGF1_SHA224},
                                         {TC_HASH_TYPE_SHA256, TC_MGF1_SHA256},   {TC_HASH_TYPE_SHA384, TC_MGF1_SHA384},
                                         {TC_HASH_TYPE_SHA512, TC_MGF1_SHA512},   {TC_HASH_TYPE_MD5, 0},
                                         {0, 0},                             {11, 0}};
    for (auto [hash, mgf] : table)
        EXPECT_EQ(MapHashToMgf(hash), mgf) << hash;
}

// The encoders with the published seed and salt give the published blocks.
TEST(RsaPadding, PublishedEncodings)
{
    TIRN_RSA_VECTORS_OR_SKIP(pssInt, "pkcs-1v2-1d2-vec/pss-int.txt");
    TIRN_RSA_VECTORS_OR_SKIP(oaepInt, "pkcs-1v2-1d2-vec/oaep-int.txt");
    const Labelled pss = ReadLabelledHex(pssInt);
    const Bytes* mHash = Find(pss, "Message hash");
    const Bytes* salt = Find(pss, "salt");
    const Bytes* em = Find(pss, "EM");
    ASSERT_TRUE(mHash && salt && em);
    // The published salt takes the place of the random bytes, which makes the encoding repeatable.
    Encoded e = Encode(*mHash, Len(*em), TC_RSA_PAD_PSS, *salt, TC_HASH_TYPE_SHA, TC_MGF1_SHA1, {}, 20, 1024);
    ASSERT_EQ(e.ret, 0);
    EXPECT_EQ(ToHex(e.block), ToHex(*em));
    Decoded d = Decode(e.block, TC_RSA_PAD_PSS, TC_HASH_TYPE_SHA, TC_MGF1_SHA1, {}, 20, 1024);
    // Decoding PSS does not finish the verification. It returns the 20-byte salt followed by the
    // 20-byte hash from the block, and the check calls below compare that hash with one computed
    // from mHash and the salt.
    ASSERT_EQ(d.ret, 40);
    EXPECT_EQ(tc_RsaPssCheckPaddingSalt(mHash->data(), 20, d.data.data(), 40, TC_HASH_TYPE_SHA, 20, 1024), 0);
    // The variant without a salt length expects a salt as long as the hash, which holds here with
    // 20 and 20.
    EXPECT_EQ(tc_RsaPssCheckPadding(mHash->data(), 20, d.data.data(), 40, TC_HASH_TYPE_SHA), 0);

    const Labelled oaep = ReadLabelledHex(oaepInt);
    const Bytes* msg = Find(oaep, "Message to be encrypted");
    const Bytes* seed = Find(oaep, "seed");
    const Bytes* oaepEm = Find(oaep, "EM");
    ASSERT_TRUE(msg && seed && oaepEm);
    // The intermediate file lists EM without its leading zero byte.
    Bytes block{0x00};
    block.insert(block.end(), oaepEm->begin(), oaepEm->end());
    // The published seed goes in as the random bytes. The block length includes the leading zero
    // added above, since the encoder writes that byte too.
    e = Encode(*msg, Len(block), TC_RSA_PAD_OAEP, *seed, TC_HASH_TYPE_SHA, TC_MGF1_SHA1);
    ASSERT_EQ(e.ret, 0);
    EXPECT_EQ(ToHex(e.block), ToHex(block));
    d = Decode(block, TC_RSA_PAD_OAEP, TC_HASH_TYPE_SHA, TC_MGF1_SHA1);
    EXPECT_EQ(ToHex(d.data), ToHex(*msg));
}

// OpenSSL's raw RSA carries a block to the other side: what we encode,
// OpenSSL decodes and verifies; what OpenSSL encodes, we decode.
class RsaPaddingOpenSsl : public ::testing::TestWithParam<int> {
protected:
    // Makes one key per size for the whole suite, as key generation is slow. A size whose key
    // could not be made is simply left out of keys_, and SetUp reports it for the tests that need
    // it.
    static void SetUpTestSuite()
    {
        // Leaves dir_ null and keys_ empty, so SetUp finds no key for any size.
        if (!HaveProgram("openssl"))
            return;
        dir_ = new ScratchDir;
        for (int bits : {1024, 1025, 1031, 2048})
            if (auto k = MakeOpenSslKey(*dir_, bits))
                keys_[bits] = *k;
    }
    static void TearDownTestSuite()
    {
        // Also runs when no directory was made; deleting a null pointer does nothing. Both statics
        // are reset so that a repeated run of the suite starts empty.
        delete dir_;
        dir_ = nullptr;
        keys_.clear();
    }
    void SetUp() override
    {
        // Asks count() first, because keys_[] would insert an empty key for a missing size.
        if (keys_.count(GetParam()) == 0)
            TIRN_MISSING() << "openssl missing or failed to make a key";
        // Pointers to std::map elements stay valid while other entries come and go, so key_ holds
        // until TearDownTestSuite clears the map.
        key_ = &keys_[GetParam()];
        // Block length in bytes, rounded up: 1024 bits give 128, both 1025 and 1031 give 129, and
        // 2048 give 256.
        k_ = static_cast<uint32_t>((key_->bits + 7) / 8);
    }

    // The string is built from iterators, not from a C string, so zero bytes inside the data reach
    // the file.
    std::string File(const std::string& name, const Bytes& data)
    {
        return dir_->Write(name, std::string(data.begin(), data.end()));
    }
    // A file that cannot be opened yields an empty result, which then fails the caller's
    // comparison or size check.
    Bytes ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    // Error output is merged into the normal output, so r.output carries the reason when an
    // expectation fails.
    std::string Pkeyutl(const std::string& args) { return "openssl pkeyutl " + args + " 2>&1"; }

    // Raw private operation on a block we made: a signature.
    Bytes RawPrivate(const Bytes& block)
    {
        const std::string in = File("block.bin", block), out = dir_->Path() + "/raw.bin";
        // With padding mode none, -decrypt is the bare private-key operation. It therefore turns
        // an encoded block into a signature and a ciphertext back into its padded block, and it
        // needs an input of the full modulus length.
        CommandResult r = RunCommand(Pkeyutl("-decrypt -inkey " + key_->pem +
                                             " -pkeyopt rsa_padding_mode:none -in " + in + " -out " + out));
        // Not fatal, since the helper returns a value. raw.bin is shared with RawPublic and
        // rewritten by each call, which is why it is read back straight away.
        EXPECT_EQ(r.status, 0) << r.output;
        return ReadFile(out);
    }
    // Raw public operation: OpenSSL's block from a signature or ciphertext.
    Bytes RawPublic(const Bytes& value, const std::string& op = "-encrypt")
    {
        const std::string in = File("value.bin", value), out = dir_->Path() + "/raw.bin";
        // op chooses the pkeyutl command: -encrypt for a block we encoded, -verifyrecover for a
        // signature. Without padding both are the same public-key operation.
        CommandResult r = RunCommand(Pkeyutl(op + " -pubin -inkey " + key_->pubPem +
                                             " -pkeyopt rsa_padding_mode:none -in " + in + " -out " + out));
        EXPECT_EQ(r.status, 0) << r.output;
        return ReadFile(out);
    }
    static inline ScratchDir* dir_ = nullptr;
    static inline std::map<int, OpenSslKey> keys_;
    OpenSslKey* key_ = nullptr;
    uint32_t k_ = 0;
};

TEST_P(RsaPaddingOpenSsl, PssBothWays)
{
    // saltLen may be the default marker, which OpenSSL cannot be given in our form, so expectSalt
    // carries the real number of bytes for its options and for the length checks.
    struct Case {
        int hashType;
        int saltLen; // as passed to the encoder
        int expectSalt;
    };
    // SHA-512's default salt fits 1024 bits (62 bytes) and 2048; the odd
    // sizes between take a shorter one.
    const bool defaultFits = key_->bits == 1024 || key_->bits >= 2048;
    // Hash, salt and two fixed bytes must fit in the encoded message. At 1025 bits that is 128
    // bytes after the leading zero, leaving 128 - 64 - 2 = 62 for the salt; at 1031 bits it is 129
    // bytes, leaving 63. The SHA-384 case covers an empty salt.
    const std::vector<Case> cases = {
        {TC_HASH_TYPE_SHA256, 32, 32},
        {TC_HASH_TYPE_SHA, 20, 20},
        {TC_HASH_TYPE_SHA384, 0, 0},
        {TC_HASH_TYPE_SHA512, defaultFits ? TC_RSA_PSS_SALT_DEFAULT : 30, key_->bits == 1024 ? 62 : defaultFits ? 64 : 30}};
    const Bytes msg = FromText("message signed through the raw operation");
    for (const Case& c : cases) {
        SCOPED_TRACE(OpenSslHashName(c.hashType) + " salt " + std::to_string(c.saltLen));
        const Bytes mHash = Digest(c.hashType, msg);
        // Exactly as many bytes as the salt needs, so an encoder that wanted more would refuse the
        // call.
        Bytes salt(static_cast<size_t>(c.expectSalt));
        for (size_t i = 0; i < salt.size(); i++)
            salt[i] = static_cast<uint8_t>(0xA0 + i);
        Encoded e = Encode(mHash, k_, TC_RSA_PAD_PSS, salt, c.hashType, MapHashToMgf(c.hashType), {}, c.saltLen,
                           key_->bits);
        ASSERT_EQ(e.ret, 0);
        const std::string h = OpenSslHashName(c.hashType);
        // pkeyutl is handed the digest, not the message, so the hash must be named. The MGF1 hash
        // is spelled out too, to match MapHashToMgf on our side.
        const std::string opts = " -pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:" +
                                 std::to_string(c.expectSalt) + " -pkeyopt digest:" + h +
                                 " -pkeyopt rsa_mgf1_md:" + h;
        // The raw private operation makes our encoded block a signature, which OpenSSL then checks
        // with its own PSS decoder.
        const std::string sig = File("sig.bin", RawPrivate(e.block));
        CommandResult r = RunCommand(Pkeyutl("-verify -pubin -inkey " + key_->pubPem + " -in " +
                                             File("h.bin", mHash) + " -sigfile " + sig + opts));
        EXPECT_NE(r.output.find("Signature Verified Successfully"), std::string::npos) << r.output;

        // OpenSSL signs; the raw public operation gives its block.
        const std::string ours = dir_->Path() + "/osig.bin";
        // OpenSSL chooses its own random salt here, so its block cannot be compared with ours byte
        // for byte; the decoded length and the hash check stand in for that.
        r = RunCommand(Pkeyutl("-sign -inkey " + key_->pem + " -in " + File("h.bin", mHash) + " -out " + ours +
                               opts));
        ASSERT_EQ(r.status, 0) << r.output;
        const Bytes block = RawPublic(ReadFile(ours), "-verifyrecover");
        // The raw result keeps its leading zero bytes. At 1025 bits the first of the 129 bytes is
        // zero, and the decoder still expects all of them.
        ASSERT_EQ(block.size(), k_);
        Decoded d = Decode(block, TC_RSA_PAD_PSS, c.hashType, MapHashToMgf(c.hashType), {}, c.saltLen, key_->bits);
        ASSERT_EQ(d.ret, c.expectSalt + static_cast<int>(mHash.size()));
        EXPECT_EQ(tc_RsaPssCheckPaddingSalt(mHash.data(), Len(mHash), d.data.data(), Len(d.data), c.hashType,
                                            c.saltLen, key_->bits),
                  0);
    }
}

TEST_P(RsaPaddingOpenSsl, OaepBothWays)
{
    struct Case {
        // The label hash and the MGF1 hash are separate settings; the last two cases use different
        // ones, so mixing them up on either side fails.
        int hashType, mgfHash;
        Bytes label;
    };
    const std::vector<Case> cases = {{TC_HASH_TYPE_SHA, TC_HASH_TYPE_SHA, {}},
                                     {TC_HASH_TYPE_SHA256, TC_HASH_TYPE_SHA256, FromText("a label")},
                                     {TC_HASH_TYPE_SHA256, TC_HASH_TYPE_SHA, FromHex("00ff00")},
                                     {TC_HASH_TYPE_SHA384, TC_HASH_TYPE_SHA512, FromText("x")}};
    for (const Case& c : cases) {
        const uint32_t L = static_cast<uint32_t>(tc_HashGetDigestSize(c.hashType));
        // The block must hold 2L + 2 bytes of overhead and at least one of message. SHA-384 needs
        // 99 bytes and fits in 128, while SHA-512 as the label hash would need 131. The test also
        // keeps the unsigned subtraction below from wrapping.
        if (k_ < 2 * L + 2 + 1)
            continue;
        SCOPED_TRACE(OpenSslHashName(c.hashType) + "/" + OpenSslHashName(c.mgfHash));
        const Bytes msg = FromText("oaep message").size() <= k_ - 2 * L - 2 ? FromText("oaep message") : Bytes{1};
        std::string opts = " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:" + OpenSslHashName(c.hashType) +
                           " -pkeyopt rsa_mgf1_md:" + OpenSslHashName(c.mgfHash);
        // OpenSSL takes the label as hex, so a label with zero bytes such as 00ff00 passes through
        // the command line intact.
        if (!c.label.empty())
            opts += " -pkeyopt rsa_oaep_label:" + ToHex(c.label);
        // The OAEP seed is one digest long, so L bytes are what the encoder needs as random input.
        Bytes seed(L, 0x5C);
        Encoded e = Encode(msg, k_, TC_RSA_PAD_OAEP, seed, c.hashType, MapHashToMgf(c.mgfHash), c.label);
        ASSERT_EQ(e.ret, 0);
        // The block starts with a zero byte, so its value is below the modulus, as the raw
        // operation requires.
        const std::string ct = File("ct.bin", RawPublic(e.block)), pt = dir_->Path() + "/pt.bin";
        CommandResult r = RunCommand(Pkeyutl("-decrypt -inkey " + key_->pem + " -in " + ct + " -out " + pt + opts));
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(ToHex(ReadFile(pt)), ToHex(msg));

        const std::string oct = dir_->Path() + "/oct.bin";
        r = RunCommand(Pkeyutl("-encrypt -pubin -inkey " + key_->pubPem + " -in " + File("m.bin", msg) + " -out " +
                               oct + opts));
        ASSERT_EQ(r.status, 0) << r.output;
        // The raw private operation undoes OpenSSL's encryption but leaves its padding in place
        // for our decoder. Its seed is random, so only the message can be compared.
        const Bytes block = RawPrivate(ReadFile(oct));
        Decoded d = Decode(block, TC_RSA_PAD_OAEP, c.hashType, MapHashToMgf(c.mgfHash), c.label);
        EXPECT_EQ(ToHex(d.data), ToHex(msg));
        // Another label gives no data.
        EXPECT_EQ(Decode(block, TC_RSA_PAD_OAEP, c.hashType, MapHashToMgf(c.mgfHash), FromText("other")).ret, 0);
    }
}

TEST_P(RsaPaddingOpenSsl, V15BothWays)
{
    // The encoder pads what it is given and does not wrap the digest, so the caller builds the
    // DigestInfo. No random bytes are passed, since type 1 padding is a fixed run of 0xFF.
    const Bytes digestInfo = DigestInfo(TC_HASH_TYPE_SHA256, Digest(TC_HASH_TYPE_SHA256, FromText("v1.5")));
    Encoded e = Encode(digestInfo, k_, TC_RSA_PAD_V15, {}, 0, 0, {}, 0, 0, TC_RSA_BLOCK_SIGN);
    ASSERT_EQ(e.ret, 0);
    const std::string sig = File("sig.bin", RawPrivate(e.block));
    // OpenSSL gets the bare digest and the hash name and builds the DigestInfo itself, so this
    // also checks the bytes of ours.
    CommandResult r = RunCommand(Pkeyutl("-verify -pubin -inkey " + key_->pubPem + " -in " +
                                         File("h.bin", Digest(TC_HASH_TYPE_SHA256, FromText("v1.5"))) + " -sigfile " +
                                         sig + " -pkeyopt digest:sha256"));
    EXPECT_NE(r.output.find("Signature Verified Successfully"), std::string::npos) << r.output;
    // Takes our own signature back through the public key; type 1 padding has no random part, so
    // there is no second form of the block to cover.
    Bytes block = RawPublic(ReadFile(sig), "-verifyrecover");
    EXPECT_EQ(ToHex(Decode(block, TC_RSA_PAD_V15, 0, 0, {}, 0, 0, TC_RSA_BLOCK_SIGN).data), ToHex(digestInfo));

    const Bytes msg = FromText("v1.5 encrypted message");
    // Padding fills what is left after 00, 02, the separator and the message: 128 - 22 - 3 = 103
    // bytes for a 1024-bit key.
    Bytes ps(k_ - msg.size() - 3);
    for (size_t i = 0; i < ps.size(); i++)
        ps[i] = static_cast<uint8_t>(i); // zero bytes become 0x01
    e = Encode(msg, k_, TC_RSA_PAD_V15, ps);
    ASSERT_EQ(e.ret, 0);
    // ps[0] is zero, and a zero inside the padding would be read as the separator and end it
    // early.
    EXPECT_EQ(e.block[2], 0x01);
    const std::string ct = File("ct.bin", RawPublic(e.block)), pt = dir_->Path() + "/pt.bin";
    // No padding option is given, because pkeyutl uses PKCS#1 v1.5 for RSA by default.
    r = RunCommand(Pkeyutl("-decrypt -inkey " + key_->pem + " -in " + ct + " -out " + pt));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(ToHex(ReadFile(pt)), ToHex(msg));

    const std::string oct = dir_->Path() + "/oct.bin";
    r = RunCommand(Pkeyutl("-encrypt -pubin -inkey " + key_->pubPem + " -in " + File("m.bin", msg) + " -out " + oct));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(ToHex(Decode(RawPrivate(ReadFile(oct)), TC_RSA_PAD_V15).data), ToHex(msg));
}

// The sizes must match the list in SetUpTestSuite; one added only here would find no key. The
// generator ends each test name with the bit count.
INSTANTIATE_TEST_SUITE_P(Bits, RsaPaddingOpenSsl, ::testing::Values(1024, 1025, 1031, 2048),
                         [](const auto& p) { return std::to_string(p.param); });

TEST(RsaPadding, V15Lengths)
{
    const uint32_t k = 128;
    for (uint8_t type : {TC_RSA_BLOCK_SIGN, TC_RSA_BLOCK_CRYPT}) {
        Bytes ps(8, 0x33);
        // The longest data that fits: 11 bytes go to 00, the type, 8 padding bytes and the
        // separator. With k = 128 that leaves 117 bytes, starting at index 11.
        Encoded e = Encode(Bytes(k - 11, 0x42), k, TC_RSA_PAD_V15, ps, 0, 0, {}, 0, 0, type);
        ASSERT_EQ(e.ret, 0);
        EXPECT_EQ(e.block[1], type);
        EXPECT_EQ(e.block[10], 0x00) << "8 padding bytes, then the separator";
        EXPECT_NE(e.block[9], 0x00);
        EXPECT_EQ(Decode(e.block, TC_RSA_PAD_V15, 0, 0, {}, 0, 0, type).ret, static_cast<int>(k - 11));
        // One byte more would leave 7 bytes of padding, below the minimum of 8.
        EXPECT_EQ(Encode(Bytes(k - 10, 0x42), k, TC_RSA_PAD_V15, Bytes(8), 0, 0, {}, 0, 0, type).ret,
                  TC_ERR_RSA_PADDING);
        // A block too short for any data must not wrap around.
        EXPECT_EQ(Encode(Bytes(1, 1), 10, TC_RSA_PAD_V15, Bytes(8), 0, 0, {}, 0, 0, type).ret, TC_ERR_RSA_PADDING);
    }
    // The padding needs 64 - 5 - 3 = 56 random bytes and gets 10.
    EXPECT_EQ(Encode(Bytes(5, 1), 64, TC_RSA_PAD_V15, Bytes(10)).ret, TC_ERR_BAD_ARG) << "too few random bytes";
    // Empty input is refused for v1.5, whereas OAEP accepts an empty message.
    EXPECT_EQ(Encode({}, 64, TC_RSA_PAD_V15, Bytes(64)).ret, TC_ERR_BAD_ARG);
    EXPECT_EQ(Encode(Bytes(5, 1), 0, TC_RSA_PAD_V15, Bytes(64)).ret, TC_ERR_BAD_ARG);
    // An unknown padding type gives the padding error, not the bad argument code.
    EXPECT_EQ(Encode(Bytes(5, 1), 64, 3, Bytes(64)).ret, TC_ERR_RSA_PADDING);
}

// A well-formed type 2 block of k bytes with the data at the end.
Bytes Type2Block(uint32_t k, uint32_t dataLen)
{
    // The filler is non-zero, so the one zero after the header is the separator. For k = 64 and 16
    // bytes of data it sits at index 47, and the data runs from 48 to 63.
    Bytes b(k, 0x77);
    b[0] = 0x00;
    b[1] = 0x02;
    b[k - dataLen - 1] = 0x00;
    return b;
}

TEST(RsaPadding, V15CryptBadBlocksGiveNoData)
{
    // 255, 256 and 257 surround the point where an index no longer fits in one byte; 300 is the
    // size that reaches the last check.
    for (uint32_t k : {64u, 255u, 256u, 257u, 300u}) {
        SCOPED_TRACE(k);
        Decoded ok = Decode(Type2Block(k, 16), TC_RSA_PAD_V15);
        EXPECT_EQ(ok.ret, 16);
        EXPECT_EQ(ToHex(ok.data), ToHex(Bytes(16, 0x77)));

        Bytes b = Type2Block(k, 16);
        b[1] = 0x01;
        // Each malformed type 2 block returns 0 and not an error code, so the result does not tell
        // the faults apart.
        EXPECT_EQ(Decode(b, TC_RSA_PAD_V15).ret, 0) << "block type 1";
        b = Type2Block(k, 16);
        b[0] = 0x01;
        EXPECT_EQ(Decode(b, TC_RSA_PAD_V15).ret, 0) << "leading byte";
        b = Type2Block(k, 16);
        // This leaves 7 padding bytes, at indexes 2 to 8. The first zero decides, so the proper
        // separator further on does not rescue the block.
        b[9] = 0x00;
        EXPECT_EQ(Decode(b, TC_RSA_PAD_V15).ret, 0) << "separator at index 9";
        b = Type2Block(k, 16);
        // Now indexes 2 to 9 hold 8 padding bytes, the minimum. Data starts at 11, and the old
        // separator becomes part of it.
        b[10] = 0x00;
        EXPECT_EQ(Decode(b, TC_RSA_PAD_V15).ret, static_cast<int>(k - 11)) << "separator at index 10";
        b.assign(k, 0x77);
        b[0] = 0x00;
        b[1] = 0x02;
        EXPECT_EQ(Decode(b, TC_RSA_PAD_V15).ret, 0) << "no separator";
        // A separator whose index has a low byte below 11 but is past 255.
        if (k > 265) {
            // The index works out as 263 for any k, and its low byte is 7. A position cut to 8
            // bits would look too early and the block would be refused. For k = 300 the data is
            // the 36 bytes from 264 on.
            b[k - 1 - (k - 264)] = 0x00;
            EXPECT_EQ(Decode(b, TC_RSA_PAD_V15).ret, static_cast<int>(k - 264));
        }
    }
}

TEST(RsaPadding, V15SignDecoding)
{
    const uint32_t k = 64;
    // Builds a type 1 block with a chosen number of 0xFF bytes and a chosen byte after them. The
    // 0x55 filler is neither 0xFF nor zero, so it cannot lengthen the run or act as a separator.
    auto block = [&](int ffCount, uint8_t separator) {
        Bytes b(k, 0x55);
        b[0] = 0x00;
        b[1] = 0x01;
        for (int i = 0; i < ffCount; i++)
            b[2 + i] = 0xFF;
        b[2 + ffCount] = separator;
        return b;
    };
    const int sign = TC_RSA_BLOCK_SIGN;
    // Unlike type 2, faults in a signature block come back as an error code. Eight 0xFF bytes put
    // the separator at index 10 and leave 53 bytes of data.
    EXPECT_EQ(Decode(block(8, 0x00), TC_RSA_PAD_V15, 0, 0, {}, 0, 0, sign).ret, static_cast<int>(k - 11));
    EXPECT_EQ(Decode(block(7, 0x00), TC_RSA_PAD_V15, 0, 0, {}, 0, 0, sign).ret, TC_ERR_RSA_PADDING);
    EXPECT_EQ(Decode(block(8, 0x01), TC_RSA_PAD_V15, 0, 0, {}, 0, 0, sign).ret, TC_ERR_RSA_PADDING);
    Bytes b = block(8, 0x00);
    b[1] = 0x02;
    EXPECT_EQ(Decode(b, TC_RSA_PAD_V15, 0, 0, {}, 0, 0, sign).ret, TC_ERR_RSA_PADDING);
    // Shorter than the 11 bytes of overhead, and it ends inside the padding, so the scan has to
    // stop at the block's end.
    EXPECT_EQ(Decode(Bytes{0x00, 0x01, 0xFF, 0xFF}, TC_RSA_PAD_V15, 0, 0, {}, 0, 0, sign).ret, TC_ERR_RSA_PADDING);
    b.assign(k, 0xFF);
    b[0] = 0x00;
    b[1] = 0x01;
    EXPECT_EQ(Decode(b, TC_RSA_PAD_V15, 0, 0, {}, 0, 0, sign).ret, TC_ERR_RSA_PADDING) << "all 0xFF";
}

TEST(RsaPadding, DecoderArguments)
{
    // The block itself is well formed, so each refusal below comes from the argument under test.
    Bytes b = Type2Block(64, 4);
    uint8_t* out;
    EXPECT_EQ(UnpadRsaBlock(b.data(), 64, nullptr, 2, TC_RSA_PAD_V15, 0, 0, nullptr, 0, 0, 0), TC_ERR_BAD_ARG);
    EXPECT_EQ(UnpadRsaBlock(b.data(), 1, &out, 2, TC_RSA_PAD_V15, 0, 0, nullptr, 0, 0, 0), TC_ERR_BAD_ARG);
    // 65536 is the first length that no longer fits in 16 bits.
    Bytes big(65536);
    EXPECT_EQ(UnpadRsaBlock(big.data(), 65536, &out, 2, TC_RSA_PAD_V15, 0, 0, nullptr, 0, 0, 0), TC_ERR_BAD_ARG);
    EXPECT_EQ(UnpadRsaBlock(b.data(), 64, &out, 2, 3, 0, 0, nullptr, 0, 0, 0), TC_ERR_RSA_PADDING);
    // A null label with a non-zero length is a buffer error, both here and in the encoder.
    EXPECT_EQ(UnpadRsaBlock(b.data(), 64, &out, 2, TC_RSA_PAD_OAEP, TC_HASH_TYPE_SHA, TC_MGF1_SHA1, nullptr, 3, 0, 0),
              TC_ERR_BUFFER);
    // With a 20-byte hash the smallest OAEP block is 2 * 20 + 2 = 42 bytes.
    EXPECT_EQ(UnpadRsaBlock(b.data(), 41, &out, 2, TC_RSA_PAD_OAEP, TC_HASH_TYPE_SHA, TC_MGF1_SHA1, nullptr, 0, 0, 0),
              TC_ERR_BAD_ARG)
        << "k < 2L + 2";
    // The decoder reports an unusable hash type as a bad argument, while the encoder gives
    // TC_ERR_HASH_TYPE for the same value.
    EXPECT_EQ(UnpadRsaBlock(b.data(), 64, &out, 2, TC_RSA_PAD_OAEP, 1, TC_MGF1_SHA1, nullptr, 0, 0, 0),
              TC_ERR_BAD_ARG);
}

TEST(RsaPadding, OaepLimitsAndBadBlocks)
{
    const uint32_t k = 128;
    const Bytes seed(20, 0x3C);
    const Bytes label = FromText("label");
    // Longest message k - 2L - 2; one more byte is refused.
    Encoded e = Encode(Bytes(k - 42, 0x61), k, TC_RSA_PAD_OAEP, seed, TC_HASH_TYPE_SHA, TC_MGF1_SHA1, label);
    ASSERT_EQ(e.ret, 0);
    // 128 - 42 = 86 bytes of message leave no zero padding in DB, so the 0x01 separator directly
    // follows the label hash.
    EXPECT_EQ(Decode(e.block, TC_RSA_PAD_OAEP, TC_HASH_TYPE_SHA, TC_MGF1_SHA1, label).ret, static_cast<int>(k - 42));
    EXPECT_EQ(Encode(Bytes(k - 41, 0x61), k, TC_RSA_PAD_OAEP, seed, TC_HASH_TYPE_SHA, TC_MGF1_SHA1).ret, TC_ERR_BAD_ARG);
    EXPECT_EQ(Encode(Bytes(1, 0x61), 41, TC_RSA_PAD_OAEP, seed, TC_HASH_TYPE_SHA, TC_MGF1_SHA1).ret, TC_ERR_BAD_ARG);
    // An empty message.
    e = Encode({}, k, TC_RSA_PAD_OAEP, seed, TC_HASH_TYPE_SHA, TC_MGF1_SHA1);
    ASSERT_EQ(e.ret, 0);
    // Zero is also what a bad block returns, so an empty message and a failed decoding look alike
    // to the caller.
    EXPECT_EQ(Decode(e.block, TC_RSA_PAD_OAEP, TC_HASH_TYPE_SHA, TC_MGF1_SHA1).ret, 0);

    uint8_t block[128];
    // Calls the encoder directly, because Encode cannot pass a null label with a non-zero length.
    EXPECT_EQ(PadRsaBlockWithRandom(block, 1, block, k, 2, seed.data(), 20, TC_RSA_PAD_OAEP, TC_HASH_TYPE_SHA,
                                    TC_MGF1_SHA1, nullptr, 1, 0, 0),
              TC_ERR_BUFFER);
    EXPECT_EQ(Encode(Bytes(4, 1), k, TC_RSA_PAD_OAEP, seed, 1, TC_MGF1_SHA1).ret, TC_ERR_HASH_TYPE);
    EXPECT_EQ(Encode(Bytes(4, 1), k, TC_RSA_PAD_OAEP, seed, TC_HASH_TYPE_SHA, 7).ret, TC_ERR_BAD_ARG);

    // Block faults, each only after unmasking: re-mask a chosen DB.
    const Bytes msg = FromText("secret");
    auto remasked = [&](auto&& edit) {
        Encoded good = Encode(msg, k, TC_RSA_PAD_OAEP, seed, TC_HASH_TYPE_SHA, TC_MGF1_SHA1, label);
        Bytes b = good.block;
        // DB starts at index 21, after the leading byte and the 20-byte masked seed, and is 128 -
        // 21 = 107 bytes long.
        Bytes dbMask = Mgf1(TC_HASH_TYPE_SHA, seed, k - 21);
        for (uint32_t i = 0; i < k - 21; i++)
            b[21 + i] ^= dbMask[i]; // plain DB
        edit(b);
        for (uint32_t i = 0; i < k - 21; i++)
            b[21 + i] ^= dbMask[i];
        return b;
    };
    // With an empty edit the two XOR passes cancel out and the original block comes back, so it
    // must still decode.
    EXPECT_EQ(Decode(remasked([](Bytes&) {}), TC_RSA_PAD_OAEP, TC_HASH_TYPE_SHA, TC_MGF1_SHA1, label).ret,
              static_cast<int>(msg.size()));
    const std::pair<const char*, std::function<void(Bytes&)>> faults[] = {
        {"separator 0x02", [&](Bytes& b) { b[k - msg.size() - 1] = 0x02; }},
        {"no separator", [&](Bytes& b) { std::fill(b.begin() + 41, b.end(), 0x00); }},
        {"lHash changed", [&](Bytes& b) { b[25] ^= 0x01; }},
    };
    for (const auto& [name, edit] : faults)
        EXPECT_EQ(Decode(remasked(edit), TC_RSA_PAD_OAEP, TC_HASH_TYPE_SHA, TC_MGF1_SHA1, label).ret, 0) << name;
    Bytes b = remasked([](Bytes&) {});
    // The leading byte lies outside both masked parts, so changing it leaves the seed and DB
    // intact.
    b[0] = 0x01;
    EXPECT_EQ(Decode(b, TC_RSA_PAD_OAEP, TC_HASH_TYPE_SHA, TC_MGF1_SHA1, label).ret, 0) << "leading byte";
    // This label has the same length and differs in its last letter, so the label hash is what
    // gives it away.
    EXPECT_EQ(Decode(remasked([](Bytes&) {}), TC_RSA_PAD_OAEP, TC_HASH_TYPE_SHA, TC_MGF1_SHA1, FromText("labek")).ret, 0);
}

TEST(RsaPadding, PssSaltRules)
{
    const Bytes h64 = Digest(TC_HASH_TYPE_SHA512, FromText("m"));
    // 1024 bits with SHA-512: the default salt is 62 bytes, 64 does not fit.
    Encoded e = Encode(h64, 128, TC_RSA_PAD_PSS, Bytes(62, 0x11), TC_HASH_TYPE_SHA512, TC_MGF1_SHA512, {},
                       TC_RSA_PSS_SALT_DEFAULT, 1024);
    ASSERT_EQ(e.ret, 0);
    Decoded d = Decode(e.block, TC_RSA_PAD_PSS, TC_HASH_TYPE_SHA512, TC_MGF1_SHA512, {}, TC_RSA_PSS_SALT_DEFAULT, 1024);
    ASSERT_EQ(d.ret, 62 + 64);
    // The salt comes first in the decoded data and the hash after it.
    EXPECT_EQ(ToHex(Bytes(d.data.begin(), d.data.begin() + 62)), ToHex(Bytes(62, 0x11)));
    // A length asked for explicitly is not shortened the way the default is: 64 + 64 + 2 = 130
    // bytes do not fit in 128.
    EXPECT_EQ(Encode(h64, 128, TC_RSA_PAD_PSS, Bytes(64), TC_HASH_TYPE_SHA512, TC_MGF1_SHA512, {}, 64, 1024).ret,
              TC_ERR_PSS_SALT_LEN);

    const Bytes h32 = Digest(TC_HASH_TYPE_SHA256, FromText("m"));
    // 33 would fit easily in 256 bytes, but a salt may not be longer than the 32-byte hash.
    for (int salt : {-2, 33})
        EXPECT_EQ(Encode(h32, 256, TC_RSA_PAD_PSS, Bytes(64), TC_HASH_TYPE_SHA256, TC_MGF1_SHA256, {}, salt, 2048).ret,
                  TC_ERR_PSS_SALT_LEN)
            << salt;
    // The input must be exactly one digest long; 31 bytes cannot be a SHA-256 hash.
    EXPECT_EQ(Encode(Bytes(31), 256, TC_RSA_PAD_PSS, Bytes(32), TC_HASH_TYPE_SHA256, TC_MGF1_SHA256, {}, 32, 2048).ret,
              TC_ERR_BAD_ARG);
    EXPECT_EQ(Encode(h32, 256, TC_RSA_PAD_PSS, Bytes(31), TC_HASH_TYPE_SHA256, TC_MGF1_SHA256, {}, 32, 2048).ret,
              TC_ERR_BAD_ARG)
        << "too few random bytes";
    // A block too small for hash and salt.
    EXPECT_EQ(Encode(h32, 40, TC_RSA_PAD_PSS, Bytes(32), TC_HASH_TYPE_SHA256, TC_MGF1_SHA256, {}, 32, 320).ret,
              TC_ERR_PSS_SALT_LEN);
    // The trailer byte is right, so the size is what fails: a 32-byte hash and two fixed bytes
    // already need 34 bytes.
    Bytes tiny(32, 0x00);
    tiny[31] = 0xBC;
    EXPECT_EQ(Decode(tiny, TC_RSA_PAD_PSS, TC_HASH_TYPE_SHA256, TC_MGF1_SHA256, {}, 0, 255).ret, TC_ERR_KEY_SIZE);
}

TEST(RsaPadding, PssDecodingFaults)
{
    // The encoded message is one bit shorter than the modulus. At 1024 bits the top bit of the
    // block is clear, at 1025 a whole leading byte is zero, and at 2047 the top two bits are
    // clear.
    for (int modBits : {1024, 1025, 2047}) {
        SCOPED_TRACE(modBits);
        const uint32_t k = static_cast<uint32_t>((modBits + 7) / 8);
        const Bytes mHash = Digest(TC_HASH_TYPE_SHA256, FromText("pss"));
        Encoded e = Encode(mHash, k, TC_RSA_PAD_PSS, Bytes(32, 0x9A), TC_HASH_TYPE_SHA256, TC_MGF1_SHA256, {}, 32, modBits);
        ASSERT_EQ(e.ret, 0);
        auto decode = [&](const Bytes& b, int salt = 32) {
            return Decode(b, TC_RSA_PAD_PSS, TC_HASH_TYPE_SHA256, TC_MGF1_SHA256, {}, salt, modBits).ret;
        };
        ASSERT_EQ(decode(e.block), 64);
        if (modBits == 1025) {
            EXPECT_EQ(e.block[0], 0x00) << "lone leading zero byte";
        }

        Bytes b = e.block;
        // PSS blocks end in 0xBC.
        b[k - 1] = 0xBD;
        EXPECT_EQ(decode(b), TC_ERR_BAD_PADDING) << "trailer";
        b = e.block;
        b[0] |= 0x80;
        EXPECT_EQ(decode(b), TC_ERR_BAD_PADDING) << "bit above the modulus";
        // A padding byte that does not unmask to zero, and a wrong separator.
        b = e.block;
        // Counting back from the end: trailer, 32 bytes of hash, 32 of salt, the separator at k -
        // 66, then padding. The mask depends on the hash alone, which is untouched, so a bit
        // flipped here flips the same bit after unmasking.
        b[k - 32 - 32 - 10] ^= 0x04;
        EXPECT_EQ(decode(b), TC_ERR_PSS_SALT_LEN) << "padding byte";
        b = e.block;
        // The separator 0x01 unmasks to 0x02.
        b[k - 32 - 32 - 2] ^= 0x03;
        EXPECT_EQ(decode(b), TC_ERR_PSS_SALT_LEN) << "separator";
        // The separator is looked for where a 20-byte salt would put it, so a sound block fails
        // when the caller names the wrong length.
        EXPECT_EQ(decode(e.block, 20), TC_ERR_PSS_SALT_LEN) << "salt length differs";
        EXPECT_EQ(decode(e.block, 33), TC_ERR_PSS_SALT_LEN);

        // The check calls: a salt changed in one byte.
        Decoded d = Decode(e.block, TC_RSA_PAD_PSS, TC_HASH_TYPE_SHA256, TC_MGF1_SHA256, {}, 32, modBits);
        EXPECT_EQ(tc_RsaPssCheckPadding(mHash.data(), 32, d.data.data(), 64, TC_HASH_TYPE_SHA256), 0);
        // Index 5 lies in the salt, which fills the first 32 bytes. The recomputed hash then no
        // longer matches the stored one, and both check calls must notice.
        d.data[5] ^= 0x01;
        EXPECT_EQ(tc_RsaPssCheckPadding(mHash.data(), 32, d.data.data(), 64, TC_HASH_TYPE_SHA256), TC_ERR_BAD_PADDING);
        EXPECT_EQ(tc_RsaPssCheckPaddingSalt(mHash.data(), 32, d.data.data(), 64, TC_HASH_TYPE_SHA256, -1, modBits),
                  TC_ERR_BAD_PADDING);
    }
}

TEST(RsaPadding, PssCheckArguments)
{
    const Bytes h = Digest(TC_HASH_TYPE_SHA256, FromText("m"));
    const Bytes data(64);
    EXPECT_EQ(tc_RsaPssCheckPadding(nullptr, 32, data.data(), 64, TC_HASH_TYPE_SHA256), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_RsaPssCheckPadding(h.data(), 32, nullptr, 64, TC_HASH_TYPE_SHA256), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_RsaPssCheckPadding(h.data(), 31, data.data(), 64, TC_HASH_TYPE_SHA256), TC_ERR_BAD_ARG);
    // Without a salt length the data must be exactly twice the digest length, 64 bytes here.
    EXPECT_EQ(tc_RsaPssCheckPadding(h.data(), 32, data.data(), 63, TC_HASH_TYPE_SHA256), TC_ERR_PSS_SALT_LEN);
    EXPECT_EQ(tc_RsaPssCheckPaddingSalt(h.data(), 32, data.data(), 64, TC_HASH_TYPE_SHA256, -2, 2048),
              TC_ERR_PSS_SALT_LEN);
    // 65 = 32 + 33 is consistent, so it is the limit on the salt that refuses this one.
    EXPECT_EQ(tc_RsaPssCheckPaddingSalt(h.data(), 32, data.data(), 65, TC_HASH_TYPE_SHA256, 33, 2048),
              TC_ERR_PSS_SALT_LEN);
    // Here the lengths disagree: 32 + 10 is 42, not 40.
    EXPECT_EQ(tc_RsaPssCheckPaddingSalt(h.data(), 32, data.data(), 40, TC_HASH_TYPE_SHA256, 10, 2048),
              TC_ERR_PSS_SALT_LEN);
    // 32 + 8 = 40 passes the length checks, so the call gets as far as comparing hashes and fails
    // there.
    EXPECT_EQ(tc_RsaPssCheckPaddingSalt(h.data(), 32, data.data(), 40, TC_HASH_TYPE_SHA256, 8, 2048), TC_ERR_BAD_PADDING);
}

// Every heap buffer is released on every path, and a refused one gives -125.
TEST(RsaPadding, AllocationFailures)
{
    const Bytes seed(32, 0x21);
    const Bytes msg = FromText("m");
    const Bytes h64 = Digest(TC_HASH_TYPE_SHA512, msg);
    AllocationFailureSweep([&](long) {
        Encoded e = Encode(msg, 256, TC_RSA_PAD_OAEP, seed, TC_HASH_TYPE_SHA256, TC_MGF1_SHA256);
        // A memory error is an accepted outcome of a pass and ends it; any other failure is caught
        // by the assertion below.
        if (e.ret == TC_ERR_MEMORY)
            return;
        ASSERT_EQ(e.ret, 0);
        Decoded d = Decode(e.block, TC_RSA_PAD_OAEP, TC_HASH_TYPE_SHA256, TC_MGF1_SHA256);
        // Any result other than a memory error must carry the right message, so a failed
        // allocation cannot pass as a bad block.
        if (d.ret != TC_ERR_MEMORY) {
            EXPECT_EQ(ToHex(d.data), ToHex(msg));
        }
    });
    // 1024 bits, SHA-512 and a 62-byte salt: M' does not fit in the block.
    AllocationFailureSweep([&](long) {
        Encoded e = Encode(h64, 128, TC_RSA_PAD_PSS, Bytes(62, 1), TC_HASH_TYPE_SHA512, TC_MGF1_SHA512, {}, 62, 1024);
        if (e.ret == TC_ERR_MEMORY)
            return;
        ASSERT_EQ(e.ret, 0);
        const int ret = Decode(e.block, TC_RSA_PAD_PSS, TC_HASH_TYPE_SHA512, TC_MGF1_SHA512, {}, 62, 1024).ret;
        // 126 is the full decoded length, 62 bytes of salt and 64 of hash.
        EXPECT_TRUE(ret == TC_ERR_MEMORY || ret == 126) << ret;
    });
    const Bytes longSeed(100, 0x44);
    const long points = AllocationFailureSweep([&](long) {
        // 40 bytes of output take two SHA-256 blocks.
        Bytes out(40);
        const int ret = ApplyMgf1(TC_HASH_TYPE_SHA256, longSeed.data(), Len(longSeed), out.data(), Len(out));
        EXPECT_TRUE(ret == 0 || ret == TC_ERR_MEMORY) << ret;
    });
    // One failure point for two output blocks: the buffer for the long seed is allocated once per
    // call, not once per block.
    EXPECT_EQ(points, 1);
}

} // namespace
