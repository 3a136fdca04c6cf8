// Message digests: published vectors, split feeding against Python's
// hashlib, lifecycle and argument checks, on every code path.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "digest_api.h"
#include "hex.h"
#include "internal/cpu.h"
#include "hash/hash_blocks.h"
#include "internal/util.h"
#include "process.h"
#include "tirncrypt/error.h"

using namespace tirntest;

namespace {

// Feature masks that select each code path of this machine: everything
// detected, and portable only.
std::vector<uint32_t> PathMasks()
{
    // The order does not matter to the callers, because each loop sets the mask afresh before it
    // hashes.
    return {~0u, 0u};
}

// Puts the full mask back when the test scope ends, also when a failed ASSERT returns early.
// Without it a test stopped in the portable pass would leave mask 0 in force for the tests that
// run after it. It sets all bits rather than the mask found on entry.
struct PathGuard {
    ~PathGuard() { tirn::cpu::SetFeatureMask(~0u); }
};

// Runs one whole life of a state: init, one update per piece, final, free. The checks are EXPECT
// because gtest's ASSERT macros return without a value and so cannot be used in a function that
// returns one. A failed call is therefore reported and the sequence carries on. An empty piece is
// still passed to Update, with length 0 and a pointer that may be null.
template <typename Api>
Bytes Digest(const std::vector<Bytes>& pieces)
{
    typename Api::State s;
    EXPECT_EQ(Api::Init(&s), 0);
    for (const Bytes& p : pieces)
        EXPECT_EQ(Api::Update(&s, p.data(), static_cast<uint32_t>(p.size())), 0);
    Bytes out(Api::kDigest);
    EXPECT_EQ(Api::Final(&s, out.data()), 0);
    Api::Free(&s);
    return out;
}

// Wraps the message as a single piece, so even an empty message makes one Update call of length 0
// instead of going straight from init to final.
template <typename Api>
Bytes Digest(const Bytes& m)
{
    return Digest<Api>(std::vector<Bytes>{m});
}

// Digests of the messages by Python's hashlib (hex), or empty when there
// is no Python.
std::vector<std::string> Hashlib(const std::string& name, const std::vector<Bytes>& msgs, size_t xofLen = 0)
{
    // An empty result tells the caller that there is nothing to compare with, so callers must test
    // for it before they index the answers.
    const std::string py = Python();
    if (py.empty())
        return {};
    // Messages go to the script as one line of hex each, and the answers come back in the same
    // order, which is what lets callers match them by index. An empty message travels as "-",
    // which the script turns back into b''.
    std::string input;
    for (const Bytes& m : msgs)
        input += (m.empty() ? "-" : ToHex(m)) + "\n";
    // The SHAKE functions need an output length in hexdigest, for example ".hexdigest(136)", while
    // the fixed-length digests take none. Since 0 selects the second form, a zero-length SHAKE
    // output cannot be asked for here.
    std::string expr = xofLen != 0 ? ".hexdigest(" + std::to_string(xofLen) + ")" : ".hexdigest()";
    // The script is placed between double quotes on the command line, so its own strings must keep
    // to single quotes.
    const std::string script = "import hashlib,sys\n"
                               "for l in sys.stdin:\n"
                               "    l=l.strip(); d=b'' if l=='-' else bytes.fromhex(l)\n"
                               "    print(hashlib.new('" +
                               name + "', d)" + expr + ")\n";
    const CommandResult r = RunCommand(py + " -c \"" + script + "\"", input);
    std::vector<std::string> out;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);)
        out.push_back(line);
    // A script that fails or prints too few lines is reported here, apart from any digest mismatch
    // that follows from it.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(out.size(), msgs.size());
    return out;
}

// The standard fixes the output of mt19937, so the same length and seed give the same bytes on
// every run and platform. Each byte is the low 8 bits of one generator step, which makes a shorter
// pattern a prefix of a longer one with the same seed.
Bytes Pattern(size_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    Bytes m(n);
    for (auto& b : m)
        b = static_cast<uint8_t>(gen());
    return m;
}

// FIPS 180-4 / RFC 1321 / FIPS 202 examples: "", "abc", the 448-bit and
// 896-bit messages, one million 'a'.
const std::string kMsg448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// At 112 bytes this is to the 128-byte digests what the 56-byte message is to the 64-byte ones:
// the padding no longer fits beside the data. 56 + 1 + 8 = 65 exceeds 64 and 112 + 1 + 16 = 129
// exceeds 128, so a second block is needed.
const std::string kMsg896 = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

// Expected digests as lower-case hex, one per message. The table below fills the members by
// position, so their order must match the order of the strings there.
struct Kat {
    std::string empty, abc, m448, m896, million;
};

// The keys must equal the adapters' kName, because the lookup uses at(), which throws for a name
// that is not in the table. The map is built on the first call and shared from then on.
const std::map<std::string, Kat>& Kats()
{
    static const std::map<std::string, Kat> kats = {
        {"md5",
         {"d41d8cd98f00b204e9800998ecf8427e",
          "900150983cd24fb0d6963f7d28e17f72",
          "8215ef0796a20bcaaae116d3876c664a",
          "03dd8807a93175fb062dfb55dc7d359c",
          "7707d6ae4e027c70eea2a935c2296f21"}},
        {"sha1",
         {"da39a3ee5e6b4b0d3255bfef95601890afd80709",
          "a9993e364706816aba3e25717850c26c9cd0d89d",
          "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
          "a49b2446a02c645bf419f995b67091253a04a259",
          "34aa973cd4c4daa4f61eeb2bdbad27316534016f"}},
        {"sha224",
         {"d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f",
          "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7",
          "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525",
          "c97ca9a559850ce97a04a96def6d99a9e0e0e2ab14e6b8df265fc0b3",
          "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67"}},
        {"sha256",
         {"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
          "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
          "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
          "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1",
          "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}},
        {"sha384",
         {"38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b",
          "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7",
          "3391fdddfc8dc7393707a65b1b4709397cf8b1d162af05abfe8f450de5f36bc6b0455a8520bc4e6f5fe95b1fe3c8452b",
          "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039",
          "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"}},
        {"sha512",
         {"cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e",
          "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
          "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd70354ec631238ca3445",
          "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909",
          "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"}},
        {"sha3_224",
         {"6b4e03423667dbb73b6e15454f0eb1abd4597f9a1b078e3f5b5a6bc7",
          "e642824c3f8cf24ad09234ee7d3c766fc9a3a5168d0c94ad73b46fdf",
          "8a24108b154ada21c9fd5574494479ba5c7e7ab76ef264ead0fcce33",
          "543e6868e1666c1a643630df77367ae5a62a85070a51c14cbf665cbc",
          "d69335b93325192e516a912e6d19a15cb51c6ed5c15243e7a7fd653c"}},
        {"sha3_256",
         {"a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a",
          "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532",
          "41c0dba2a9d6240849100376a8235e2c82e1b9998a999e21db32dd97496d3376",
          "916f6061fe879741ca6469b43971dfdb28b1a32dc36cb3254e812be27aad1d18",
          "5c8875ae474a3634ba4fd55ec85bffd661f32aca75c6d699d0cdcb6c115891c1"}},
        {"sha3_384",
         {"0c63a75b845e4f7d01107d852e4c2485c51a50aaaa94fc61995e71bbee983a2ac3713831264adb47fb6bd1e058d5f004",
          "ec01498288516fc926459f58e2c6ad8df9b473cb0fc08c2596da7cf0e49be4b298d88cea927ac7f539f1edf228376d25",
          "991c665755eb3a4b6bbdfb75c78a492e8c56a22c5c4d7e429bfdbc32b9d4ad5aa04a1f076e62fea19eef51acd0657c22",
          "79407d3b5916b59c3e30b09822974791c313fb9ecc849e406f23592d04f625dc8c709b98b43b3852b337216179aa7fc7",
          "eee9e24d78c1855337983451df97c8ad9eedf256c6334f8e948d252d5e0e76847aa0774ddb90a842190d2c558b4b8340"}},
        {"sha3_512",
         {"a69f73cca23a9ac5c8b567dc185a756e97c982164fe25859e0d1dcc1475c80a615b2123af1f5f94c11e3e9402c3ac558f500199d95b6d3e301758586281dcd26",
          "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e10e116e9192af3c91a7ec57647e3934057340b4cf408d5a56592f8274eec53f0",
          "04a371e84ecfb5b8b77cb48610fca8182dd457ce6f326a0fd3d7ec2f1e91636dee691fbe0c985302ba1b0d8dc78c086346b533b49c030d99a27daf1139d6e75e",
          "afebb2ef542e6579c50cad06d2e578f9f8dd6881d7dc824d26360feebf18a4fa73e3261122948efcfd492e74e82e2189ed0fb440d187f382270cb455f21dd185",
          "3c3a876da14034ab60627c077bb98f7e120a2a5370212dffb3385a18d4f38859ed311d0a9d5141ce9cc5c66ee689b266a8aa18ace8282a0e0db596c90b0a7b87"}},
    };
    return kats;
}

} // namespace

// The fixture holds nothing; it only carries the adapter type, which the tests read as TypeParam.
template <typename Api>
class DigestTest : public ::testing::Test {};

using DigestApis = ::testing::Types<Md5Api, Sha1Api, Sha224Api, Sha256Api, Sha384Api, Sha512Api, Sha3_224Api,
                                     Sha3_256Api, Sha3_384Api, Sha3_512Api>;
// Each TYPED_TEST below is compiled once per adapter in the list. An adapter added there also
// needs an entry in Kats().
TYPED_TEST_SUITE(DigestTest, DigestApis);

// Checks the five known messages on each path. The short ones go in as a single update, the long
// one as many.
TYPED_TEST(DigestTest, PublishedVectorsOnEveryPath)
{
    using Api = TypeParam;
    const Kat& kat = Kats().at(Api::kName);
    // Declared before the loop so that it outlives every mask the loop sets.
    PathGuard guard;
    for (uint32_t mask : PathMasks()) {
        // The mask is set before any state is initialised, so a digest runs from init to final
        // under one mask.
        tirn::cpu::SetFeatureMask(mask);
        // Names the mask in a failure message, as the checks are otherwise the same in both
        // passes.
        SCOPED_TRACE("feature mask " + std::to_string(mask));
        EXPECT_EQ(ToHex(Digest<Api>(Bytes{})), kat.empty);
        EXPECT_EQ(ToHex(Digest<Api>(FromText("abc"))), kat.abc);
        EXPECT_EQ(ToHex(Digest<Api>(FromText(kMsg448))), kat.m448);
        EXPECT_EQ(ToHex(Digest<Api>(FromText(kMsg896))), kat.m896);
        // One million 'a' in uneven pieces crossing block boundaries.
        std::vector<Bytes> pieces;
        // The piece sizes run 1, 4, 13, 40, 121, 364 and then 96, because 364 * 3 = 1092, 1092 %
        // 997 = 95, and 1 is added. A size thus stays between 1 and 997 and is never zero, so the
        // loop always advances. The min cuts the last piece so that the total is exactly one
        // million, although done itself may step beyond it.
        for (size_t done = 0, n = 1; done < 1000000; done += n, n = n * 3 % 997 + 1)
            pieces.emplace_back(std::min(n, 1000000 - done), 'a');
        EXPECT_EQ(ToHex(Digest<Api>(pieces)), kat.million);
    }
}

// Every length up to three blocks (so every tail around the length field),
// one update, against hashlib; then one message split at every point, with
// an empty piece between, on every path.
TYPED_TEST(DigestTest, SplitFeedingMatchesHashlib)
{
    using Api = TypeParam;
    // With a 64-byte block this makes 194 messages, of 0 to 193 bytes. The length doubles as the
    // seed, so the messages are not prefixes of one another.
    std::vector<Bytes> msgs;
    for (size_t n = 0; n <= 3 * Api::kBlock + 1; n++)
        msgs.push_back(Pattern(n, static_cast<uint32_t>(n)));
    // Three blocks and 7 bytes, so that the message ends in a partly filled buffer. It is added
    // last, which is why its digest is read as expected.back() below.
    const Bytes split = Pattern(3 * Api::kBlock + 7, 99);
    msgs.push_back(split);
    // One Python run answers for all messages, and its answers serve both masks.
    const auto expected = Hashlib(Api::kName, msgs);
    if (expected.empty())
        TIRN_MISSING() << "python3 not found";

    PathGuard guard;
    for (uint32_t mask : PathMasks()) {
        tirn::cpu::SetFeatureMask(mask);
        SCOPED_TRACE("feature mask " + std::to_string(mask));
        // The bound i + 1 leaves out the last message, which is the one for splitting.
        for (size_t i = 0; i + 1 < msgs.size(); i++)
            ASSERT_EQ(ToHex(Digest<Api>(msgs[i])), expected[i]) << "length " << msgs[i].size();
        // Both ends are included, so the first or the last piece can be empty too. For a 64-byte
        // block the message has 199 bytes and is split in 200 ways.
        for (size_t at = 0; at <= split.size(); at++) {
            const Bytes a(split.begin(), split.begin() + static_cast<long>(at));
            const Bytes b(split.begin() + static_cast<long>(at), split.end());
            // The empty piece arrives while bytes of the first piece may be waiting in the buffer,
            // and it must neither drop them nor cause a block to be processed early. ASSERT stops
            // at the first wrong split, so one defect does not print hundreds of failures.
            ASSERT_EQ(ToHex(Digest<Api>({a, Bytes{}, b})), expected.back()) << "split at " << at;
        }
    }
}

TYPED_TEST(DigestTest, FinalReinitialisesAndGetHashLeavesStateRunning)
{
    using Api = TypeParam;
    // 100 bytes is not a multiple of any block length in the list, so the state has buffered bytes
    // when it is hashed and copied. A 64-byte digest holds 36 of them, a 128-byte one all 100.
    const Bytes m1 = Pattern(100, 1), m2 = Pattern(77, 2);
    Bytes m12 = m1;
    m12.insert(m12.end(), m2.begin(), m2.end());

    // Only the address matters: it is a value the test can recognise later in the state's heap
    // field.
    int heapMarker = 0;
    typename Api::State s;
    ASSERT_EQ(Api::InitWithHeap(&s, &heapMarker), 0);
    ASSERT_EQ(Api::Update(&s, m1.data(), static_cast<uint32_t>(m1.size())), 0);

    Bytes copyDigest(Api::kDigest), out(Api::kDigest);
    // The state goes on to take m2 after this, so a GetHash that padded or reset the running state
    // would spoil the digest of m12 further down.
    ASSERT_EQ(Api::GetHash(&s, copyDigest.data()), 0);
    EXPECT_EQ(copyDigest, Digest<Api>(m1));

    // The copy is taken between the two messages. From here on the states must not share anything
    // that an update changes.
    typename Api::State twin;
    ASSERT_EQ(Api::Copy(&s, &twin), 0);
    ASSERT_EQ(Api::Update(&s, m2.data(), static_cast<uint32_t>(m2.size())), 0);
    ASSERT_EQ(Api::Final(&s, out.data()), 0);
    // Covers the bytes fed before GetHash and Copy as well as those fed after.
    EXPECT_EQ(out, Digest<Api>(m12));
    EXPECT_EQ(s.heap, &heapMarker); // final keeps the heap hint

    // Second final without update: the empty message.
    ASSERT_EQ(Api::Final(&s, out.data()), 0);
    // Shows that the first final left a freshly initialised state, with no byte of m12 remaining.
    EXPECT_EQ(out, Digest<Api>(Bytes{}));

    // The copy was unaffected by the original's updates.
    ASSERT_EQ(Api::Final(&twin, out.data()), 0);
    EXPECT_EQ(out, Digest<Api>(m1));
    // Copy has to carry the heap hint over, and final on the copy keeps it as well.
    EXPECT_EQ(twin.heap, &heapMarker);
}

TYPED_TEST(DigestTest, ArgumentChecks)
{
    using Api = TypeParam;
    typename Api::State s;
    // Large enough for the longest digests in the list, which have 64 bytes.
    uint8_t out[64];
    const uint8_t byte = 0;
    EXPECT_EQ(Api::Init(nullptr), TC_ERR_BAD_ARG);
    EXPECT_EQ(Api::InitWithHeap(nullptr, nullptr), TC_ERR_BAD_ARG);
    ASSERT_EQ(Api::Init(&s), 0);
    EXPECT_EQ(Api::Update(nullptr, &byte, 1), TC_ERR_BAD_ARG);
    // Null data is an error only when a length comes with it; the same pointer with length 0 is a
    // valid empty update.
    EXPECT_EQ(Api::Update(&s, nullptr, 1), TC_ERR_BAD_ARG);
    EXPECT_EQ(Api::Update(&s, nullptr, 0), 0);
    EXPECT_EQ(Api::Final(nullptr, out), TC_ERR_BAD_ARG);
    EXPECT_EQ(Api::Final(&s, nullptr), TC_ERR_BAD_ARG);
    EXPECT_EQ(Api::GetHash(nullptr, out), TC_ERR_BAD_ARG);
    EXPECT_EQ(Api::GetHash(&s, nullptr), TC_ERR_BAD_ARG);
    EXPECT_EQ(Api::Copy(nullptr, &s), TC_ERR_BAD_ARG);
    EXPECT_EQ(Api::Copy(&s, nullptr), TC_ERR_BAD_ARG);
    // Free returns no status, so the check is simply that a null state does not crash.
    Api::Free(nullptr);
    // The refused calls above must have left the state as init made it. Had one of them absorbed a
    // byte or reset something wrongly, this would not be the digest of the empty message.
    ASSERT_EQ(Api::Final(&s, out), 0);
    EXPECT_EQ(Bytes(out, out + Api::kDigest), Digest<Api>(Bytes{}));
}

// A record whose buffered count reached the block size (never initialised,
// overwritten, or another digest's) is refused by update and final without
// being touched.
TYPED_TEST(DigestTest, CorruptBufferedCountIsRefused)
{
    using Api = TypeParam;
    typename Api::State s;
    ASSERT_EQ(Api::Init(&s), 0);
    const uint8_t byte = 1;
    // Puts one real byte in the buffer, so the record is in use and not merely fresh.
    ASSERT_EQ(Api::Update(&s, &byte, 1), 0);
    // Valid counts run from 0 to kBlock - 1. The first bad value is the smallest one out of range
    // and catches a check that is off by one. The second is the largest 32-bit value, where adding
    // the length 1 wraps to 0, so a check made on the sum would miss it.
    for (uint32_t bad : {static_cast<uint32_t>(Api::kBlock), 0xffffffffu}) {
        s.buffered = bad;
        // Taken after the bad count is written, so the comparison below expects that count to be
        // still there: a refusal must not repair the record either.
        const typename Api::State before = s;
        uint8_t out[64];
        EXPECT_EQ(Api::Update(&s, &byte, 1), TC_ERR_BUFFER);
        EXPECT_EQ(Api::Final(&s, out), TC_ERR_BUFFER);
        EXPECT_EQ(Api::GetHash(&s, out), TC_ERR_BUFFER);
        // Compares the whole record in one go, after all three refused calls.
        EXPECT_EQ(memcmp(&before, &s, sizeof s), 0);
        // Null data with length 0 is answered before the count check in
        // some digests and after it in others.
        EXPECT_EQ(Api::Update(&s, nullptr, 0), Api::kNullFirst ? 0 : TC_ERR_BUFFER);
    }
}

// The raw chaining value: the initial value on a fresh state, and after one
// whole block (plus a buffered tail that must not enter it) that block's
// compression, computed here through the portable code directly.
TEST(RawDigest, ChainingValueIsExposedUnfinished)
{
    // One 128-byte block and 10 more bytes serve SHA-512 and SHA-384. The SHA-1 and SHA-256 parts
    // use only the first 74.
    const Bytes data = Pattern(128 + 10, 5);
    {
        Sha1State s;
        ASSERT_EQ(tc_Sha1Init(&s), 0);
        uint8_t raw[20];
        ASSERT_EQ(tc_Sha1GetRawDigest(&s, raw), 0);
        // The raw value is written as big-endian words, so the hex reads the same as the constants
        // two lines down.
        EXPECT_EQ(ToHex(raw, 20), "67452301efcdab8998badcfe10325476c3d2e1f0");
        uint32_t st[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
        tirn::Sha1BlocksPortable(st, data.data(), 1);
        // 74 bytes complete one 64-byte block and leave 10 buffered. If those 10 were padded or
        // compressed for the raw value, it would differ from st, which has seen one block only.
        ASSERT_EQ(tc_Sha1Update(&s, data.data(), 64 + 10), 0);
        ASSERT_EQ(tc_Sha1GetRawDigest(&s, raw), 0);
        for (int i = 0; i < 5; i++)
            EXPECT_EQ(tirn::LoadBe32(raw + 4 * i), st[i]);
        EXPECT_EQ(tc_Sha1GetRawDigest(nullptr, raw), TC_ERR_BAD_ARG);
        EXPECT_EQ(tc_Sha1GetRawDigest(&s, nullptr), TC_ERR_BAD_ARG);
    }
    {
        Sha256State s;
        ASSERT_EQ(tc_Sha256Init(&s), 0);
        uint8_t raw[32];
        ASSERT_EQ(tc_Sha256GetRawDigest(&s, raw), 0);
        EXPECT_EQ(ToHex(raw, 32), "6a09e667bb67ae853c6ef372a54ff53a510e527f9b05688c1f83d9ab5be0cd19");
        uint32_t st[8];
        // The compression updates its state in place, so it works on a copy of the shared initial
        // value.
        memcpy(st, tirn::kSha256Init, sizeof st);
        tirn::Sha256BlocksPortable(st, data.data(), 1);
        ASSERT_EQ(tc_Sha256Update(&s, data.data(), 64 + 10), 0);
        ASSERT_EQ(tc_Sha256GetRawDigest(&s, raw), 0);
        for (int i = 0; i < 8; i++)
            EXPECT_EQ(tirn::LoadBe32(raw + 4 * i), st[i]);
        EXPECT_EQ(tc_Sha256GetRawDigest(nullptr, raw), TC_ERR_BAD_ARG);
        EXPECT_EQ(tc_Sha256GetRawDigest(&s, nullptr), TC_ERR_BAD_ARG);
    }
    // SHA-512 and SHA-384 use the same state type and block length. They differ in the initial
    // value and in how many words are handed out.
    for (bool is384 : {false, true}) {
        Sha512State s;
        ASSERT_EQ(is384 ? tc_Sha384Init(&s) : tc_Sha512Init(&s), 0);
        uint64_t st[8];
        // Takes the starting value from the fresh state itself. That it is the right one for the
        // variant is checked separately through its first word below.
        memcpy(st, s.digest, sizeof st);
        uint8_t raw[64 + 1];
        // Marks the byte just after SHA-384's 48 bytes of output, to show whether it gets
        // overwritten. For SHA-512 this byte lies inside the output and the mark is not checked.
        raw[48] = 0xee;
        const auto getRaw = is384 ? tc_Sha384GetRawDigest : tc_Sha512GetRawDigest;
        ASSERT_EQ(getRaw(&s, raw), 0);
        EXPECT_EQ(ToHex(raw, 8), is384 ? "cbbb9d5dc1059ed8" : "6a09e667f3bcc908");
        if (is384) {
            EXPECT_EQ(raw[48], 0xee); // six words only
        }
        tirn::Sha512Blocks(st, data.data(), 1);
        ASSERT_EQ(tc_Sha512Update(&s, data.data(), 128 + 10), 0);
        ASSERT_EQ(getRaw(&s, raw), 0);
        // Compares six 8-byte words for SHA-384, since nothing beyond raw[47] is written for it,
        // and all eight for SHA-512.
        for (int i = 0; i < (is384 ? 6 : 8); i++)
            EXPECT_EQ(tirn::LoadBe64(raw + 8 * i), st[i]);
        EXPECT_EQ(getRaw(nullptr, raw), TC_ERR_BAD_ARG);
        EXPECT_EQ(getRaw(&s, nullptr), TC_ERR_BAD_ARG);
    }
}

TEST(Md5, Rfc1321Suite)
{
    // The empty message and "abc" are already in Kats(). Of these, the 62-character message needs
    // a second block for its padding alone (62 + 1 + 8 = 71), and the 80-character one fills a
    // block and leaves 16 bytes.
    const std::pair<std::string, std::string> cases[] = {
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [msg, md] : cases)
        EXPECT_EQ(ToHex(Digest<Md5Api>(FromText(msg))), md) << msg;
}

// A SHA-3 record left with more bytes buffered than a smaller-rate function
// takes (SHA3-224 buffers up to 143; SHA3-384 and SHA3-512 absorb 104 and
// 72 bytes per block) is refused.
TEST(Sha3, ForeignStateIsRefused)
{
    Sha3State s;
    ASSERT_EQ(tc_Sha3_224Init(&s, nullptr, TC_INVALID_DEVID), 0);
    // 110 bytes stay below SHA3-224's 144, so no block is absorbed and all of them remain in the
    // buffer. That count is too high for both 104 and 72, yet valid for 136.
    const Bytes m = Pattern(110, 3);
    ASSERT_EQ(tc_Sha3_224Update(&s, m.data(), 110), 0);
    ASSERT_EQ(s.buffered, 110);
    const Sha3State before = s;
    uint8_t out[136];
    EXPECT_EQ(tc_Sha3_512Update(&s, m.data(), 10), TC_ERR_BUFFER);
    EXPECT_EQ(tc_Sha3_512Final(&s, out), TC_ERR_BUFFER);
    EXPECT_EQ(tc_Sha3_384Update(&s, m.data(), 10), TC_ERR_BUFFER);
    // None of the refused calls may have changed the record, which the accepted final below still
    // has to use.
    EXPECT_EQ(memcmp(&before, &s, sizeof s), 0);
    // SHA3-256 and SHAKE256 (rate 136) still accept it.
    EXPECT_EQ(tc_Shake256Final(&s, out, 10), 0);
    // 136 is the first count that SHAKE256 must refuse; 135 is the highest it can hold between
    // calls.
    s.buffered = 136;
    EXPECT_EQ(tc_Shake256Update(&s, m.data(), 1), TC_ERR_BUFFER);
    EXPECT_EQ(tc_Shake256Final(&s, out, 10), TC_ERR_BUFFER);
}

// SHAKE256 at output lengths around the rate, after messages around the
// rate (rate - 1 bytes buffered gets the single pad byte 0x9f), and fed in
// pieces, against hashlib.
TEST(Shake256, OutputLengthsMatchHashlib)
{
    // FIPS 202 SHAKE256 of the empty message, first 32 bytes.
    const std::string kShakeEmpty = "46b9dd2b0ba88d13233b3feb743eeb243fcd52ea62b81b82b50c27646ed5762f";
    // SHAKE256 gives out 136 bytes per permutation, so 136 ends exactly on a block, 137 needs one
    // byte of the next, 272 is two full blocks, and 500 is three blocks and 92 bytes.
    const std::vector<size_t> outLens = {0, 1, 135, 136, 137, 272, 500};
    const std::vector<size_t> msgLens = {0, 1, 135, 136, 137, 300};
    std::vector<Bytes> msgs;
    // The offset of 1000 gives these messages other seeds than the length alone would.
    for (size_t n : msgLens)
        msgs.push_back(Pattern(n, static_cast<uint32_t>(n) + 1000));
    std::map<size_t, std::vector<std::string>> expected;
    for (size_t outLen : outLens) {
        // Hashlib() reads a length of 0 as a fixed-length digest, so this length gets no expected
        // value. It is still run below for its status and the guard byte.
        if (outLen == 0)
            continue;
        expected[outLen] = Hashlib("shake_256", msgs, outLen);
        if (expected[outLen].empty())
            TIRN_MISSING() << "python3 not found";
    }
    for (size_t i = 0; i < msgs.size(); i++) {
        for (size_t outLen : outLens) {
            Sha3State s;
            ASSERT_EQ(tc_Shake256Init(&s, nullptr, TC_INVALID_DEVID), 0);
            // For a message of 1 byte the first half is empty, and for an empty message both are.
            const size_t half = msgs[i].size() / 2;
            ASSERT_EQ(tc_Shake256Update(&s, msgs[i].data(), static_cast<uint32_t>(half)), 0);
            ASSERT_EQ(tc_Shake256Update(&s, msgs[i].data() + half, static_cast<uint32_t>(msgs[i].size() - half)), 0);
            // The extra byte is a guard behind the output. It also keeps the vector non-empty for
            // outLen 0, so the pointer passed to final is not null, which would be refused even
            // for length 0.
            Bytes out(outLen + 1, 0xaa);
            Sha3State copy;
            // Copied before final, because final resets the state it is called on.
            ASSERT_EQ(tc_Shake256Copy(&s, &copy), 0);
            ASSERT_EQ(tc_Shake256Final(&s, out.data(), static_cast<uint32_t>(outLen)), 0);
            EXPECT_EQ(out[outLen], 0xaa) << "wrote past the output";
            if (outLen != 0) {
                EXPECT_EQ(ToHex(out.data(), outLen), expected[outLen][i]) << msgs[i].size() << "/" << outLen;
            }
            // The copy runs on alone; a shorter output is a prefix.
            uint8_t out32[32];
            ASSERT_EQ(tc_Shake256Final(&copy, out32, 32), 0);
            // The 64 hex digits are the first 32 bytes. Requests for 0 or 1 byte have no expected
            // value that long to compare with.
            if (outLen >= 32) {
                EXPECT_EQ(ToHex(out32, 32), expected[outLen][i].substr(0, 64));
            }
            // Final cleared the state: next comes the empty message's output.
            ASSERT_EQ(tc_Shake256Final(&s, out32, 32), 0);
            EXPECT_EQ(ToHex(out32, 32), kShakeEmpty);
        }
    }
    Sha3State s;
    ASSERT_EQ(tc_Shake256Init(&s, nullptr, TC_INVALID_DEVID), 0);
    uint8_t out[32];
    EXPECT_EQ(tc_Shake256Init(nullptr, nullptr, TC_INVALID_DEVID), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_Shake256Update(&s, nullptr, 1), TC_ERR_BAD_ARG);
    // A null output is refused even when no bytes are asked for, unlike null data with length 0 in
    // an update.
    EXPECT_EQ(tc_Shake256Final(&s, nullptr, 0), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_Shake256Final(nullptr, out, 0), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_Shake256Copy(nullptr, &s), TC_ERR_BAD_ARG);
}

// The hardware compression equals the portable one on many blocks at once.
TEST(ShaPaths, Sha512VectorScheduleMatchesPortable)
{
#if defined(__x86_64__)
    // Has is asked for both features together, since the vector code is called directly below and
    // would fault on a CPU without its instructions.
    if (!tirn::cpu::Has(tirn::cpu::kAvx2 | tirn::cpu::kBmi2))
        TIRN_IMPOSSIBLE_HERE() << "the CPU has no AVX2 and BMI2; ran: the portable SHA-512";
    // The 7 extra bytes let the largest case, 19 blocks at offset 7, end exactly at the end of the
    // data.
    const Bytes data = Pattern(128 * 19 + 7, 8);
    // No blocks at all must leave the state alone; the others mix odd and even counts, and the
    // offsets 1, 3 and 7 give unaligned input.
    const struct {
        size_t blocks, offset;
    } cases[] = {{0, 0}, {1, 0}, {2, 0}, {19, 0}, {3, 1}, {4, 0}, {5, 3}, {19, 7}};
    for (const auto& c : cases) {
        // The compression accepts any chaining value, so both sides simply start from the same
        // easily read numbers.
        uint64_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        tirn::Sha512BlocksPortable(a, data.data() + c.offset, c.blocks);
        tirn::Sha512BlocksAvx2(b, data.data() + c.offset, c.blocks);
        EXPECT_EQ(memcmp(a, b, sizeof a), 0) << c.blocks << " blocks at offset " << c.offset;
    }
    // The path is assembly the sanitizers do not see: the input ends where
    // an unreadable page begins, so a read past it faults.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED, not as null.
    ASSERT_NE(map, MAP_FAILED);
    // The first page holds the input and the second only serves as the barrier.
    uint8_t* const end = static_cast<uint8_t*>(map) + page;
    ASSERT_EQ(mprotect(end, page, PROT_NONE), 0);
    for (size_t blocks = 1; blocks <= 5; blocks++) {
        // Places the input so that its last byte is the last readable one: five blocks start 640
        // bytes before the barrier.
        uint8_t* const in = end - 128 * blocks;
        memcpy(in, data.data(), 128 * blocks);
        uint64_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        tirn::Sha512BlocksPortable(a, in, blocks);
        tirn::Sha512BlocksAvx2(b, in, blocks);
        EXPECT_EQ(memcmp(a, b, sizeof a), 0) << blocks << " blocks before an unreadable page";
    }
    munmap(map, 2 * page);
#else
    TIRN_IMPOSSIBLE_HERE() << "no SHA-512 vector path on this architecture; ran: the portable SHA-512";
#endif
}

TEST(ShaPaths, HardwareMatchesPortable)
{
#if defined(__x86_64__)
    if (!(tirn::cpu::DetectedFeatures() & tirn::cpu::kShaNi))
        TIRN_IMPOSSIBLE_HERE() << "the CPU has no SHA extensions; ran: the portable SHA-1 and SHA-256";
    const Bytes data = Pattern(64 * 37, 7);
    // 37 blocks use up the data exactly.
    for (size_t blocks : {1, 2, 37}) {
        // SHA-256 uses all eight words, SHA-1 the first five. The SHA-1 runs continue from what
        // SHA-256 left in a and b, which is equal on both sides if the first check passed.
        // Comparing the full arrays again also shows that SHA-1 leaves the last three words alone.
        uint32_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        tirn::Sha256BlocksPortable(a, data.data(), blocks);
        tirn::Sha256BlocksShaNi(b, data.data(), blocks);
        EXPECT_EQ(memcmp(a, b, sizeof a), 0) << "SHA-256, " << blocks << " blocks";
        tirn::Sha1BlocksPortable(a, data.data(), blocks);
        tirn::Sha1BlocksShaNi(b, data.data(), blocks);
        EXPECT_EQ(memcmp(a, b, sizeof a), 0) << "SHA-1, " << blocks << " blocks";
    }
#else
    TIRN_IMPOSSIBLE_HERE() << "no SHA hardware path on this architecture; ran: the portable SHA-1 and SHA-256";
#endif
}
