// Message digests: published vectors, split feeding against Python's
// hashlib, lifecycle and argument checks, on every code path.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "digest_api.h"
#include "hex.h"
#include "internal/cpu.h"
#include "internal/hash_blocks.h"
#include "process.h"
#include "tirncrypt/error.h"

using namespace tirntest;

namespace {

// Feature masks that select each code path of this machine: everything
// detected, and portable only.
std::vector<uint32_t> PathMasks()
{
    return {~0u, 0u};
}

struct PathGuard {
    ~PathGuard() { tirn::cpu::SetFeatureMask(~0u); }
};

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

template <typename Api>
Bytes Digest(const Bytes& m)
{
    return Digest<Api>(std::vector<Bytes>{m});
}

// Digests of the messages by Python's hashlib (hex), or empty when there
// is no Python.
std::vector<std::string> Hashlib(const std::string& name, const std::vector<Bytes>& msgs, size_t xofLen = 0)
{
    const std::string py = Python();
    if (py.empty())
        return {};
    std::string input;
    for (const Bytes& m : msgs)
        input += (m.empty() ? "-" : ToHex(m)) + "\n";
    std::string expr = xofLen != 0 ? ".hexdigest(" + std::to_string(xofLen) + ")" : ".hexdigest()";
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
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(out.size(), msgs.size());
    return out;
}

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
const std::string kMsg896 = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

struct Kat {
    std::string empty, abc, m448, m896, million;
};

const std::map<std::string, Kat>& Kats()
{
    static const std::map<std::string, Kat> kats = {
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
    };
    return kats;
}

} // namespace

template <typename Api>
class DigestTest : public ::testing::Test {};

using DigestApis = ::testing::Types<Sha224Api, Sha256Api>;
TYPED_TEST_SUITE(DigestTest, DigestApis);

TYPED_TEST(DigestTest, PublishedVectorsOnEveryPath)
{
    using Api = TypeParam;
    const Kat& kat = Kats().at(Api::kName);
    PathGuard guard;
    for (uint32_t mask : PathMasks()) {
        tirn::cpu::SetFeatureMask(mask);
        SCOPED_TRACE("feature mask " + std::to_string(mask));
        EXPECT_EQ(ToHex(Digest<Api>(Bytes{})), kat.empty);
        EXPECT_EQ(ToHex(Digest<Api>(FromText("abc"))), kat.abc);
        EXPECT_EQ(ToHex(Digest<Api>(FromText(kMsg448))), kat.m448);
        EXPECT_EQ(ToHex(Digest<Api>(FromText(kMsg896))), kat.m896);
        // One million 'a' in uneven pieces crossing block boundaries.
        std::vector<Bytes> pieces;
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
    std::vector<Bytes> msgs;
    for (size_t n = 0; n <= 3 * Api::kBlock + 1; n++)
        msgs.push_back(Pattern(n, static_cast<uint32_t>(n)));
    const Bytes split = Pattern(3 * Api::kBlock + 7, 99);
    msgs.push_back(split);
    const auto expected = Hashlib(Api::kName, msgs);
    if (expected.empty())
        GTEST_SKIP() << "python3 not found";

    PathGuard guard;
    for (uint32_t mask : PathMasks()) {
        tirn::cpu::SetFeatureMask(mask);
        SCOPED_TRACE("feature mask " + std::to_string(mask));
        for (size_t i = 0; i + 1 < msgs.size(); i++)
            ASSERT_EQ(ToHex(Digest<Api>(msgs[i])), expected[i]) << "length " << msgs[i].size();
        for (size_t at = 0; at <= split.size(); at++) {
            const Bytes a(split.begin(), split.begin() + static_cast<long>(at));
            const Bytes b(split.begin() + static_cast<long>(at), split.end());
            ASSERT_EQ(ToHex(Digest<Api>({a, Bytes{}, b})), expected.back()) << "split at " << at;
        }
    }
}

TYPED_TEST(DigestTest, FinalReinitialisesAndGetHashLeavesStateRunning)
{
    using Api = TypeParam;
    const Bytes m1 = Pattern(100, 1), m2 = Pattern(77, 2);
    Bytes m12 = m1;
    m12.insert(m12.end(), m2.begin(), m2.end());

    int heapMarker = 0;
    typename Api::State s;
    ASSERT_EQ(Api::InitWithHeap(&s, &heapMarker), 0);
    ASSERT_EQ(Api::Update(&s, m1.data(), static_cast<uint32_t>(m1.size())), 0);

    Bytes copyDigest(Api::kDigest), out(Api::kDigest);
    ASSERT_EQ(Api::GetHash(&s, copyDigest.data()), 0);
    EXPECT_EQ(copyDigest, Digest<Api>(m1));

    typename Api::State twin;
    ASSERT_EQ(Api::Copy(&s, &twin), 0);
    ASSERT_EQ(Api::Update(&s, m2.data(), static_cast<uint32_t>(m2.size())), 0);
    ASSERT_EQ(Api::Final(&s, out.data()), 0);
    EXPECT_EQ(out, Digest<Api>(m12));
    EXPECT_EQ(s.heap, &heapMarker); // final keeps the heap hint

    // Second final without update: the empty message.
    ASSERT_EQ(Api::Final(&s, out.data()), 0);
    EXPECT_EQ(out, Digest<Api>(Bytes{}));

    // The copy was unaffected by the original's updates.
    ASSERT_EQ(Api::Final(&twin, out.data()), 0);
    EXPECT_EQ(out, Digest<Api>(m1));
    EXPECT_EQ(twin.heap, &heapMarker);
}

TYPED_TEST(DigestTest, ArgumentChecks)
{
    using Api = TypeParam;
    typename Api::State s;
    uint8_t out[64];
    const uint8_t byte = 0;
    EXPECT_EQ(Api::Init(nullptr), TC_ERR_BAD_ARG);
    EXPECT_EQ(Api::InitWithHeap(nullptr, nullptr), TC_ERR_BAD_ARG);
    ASSERT_EQ(Api::Init(&s), 0);
    EXPECT_EQ(Api::Update(nullptr, &byte, 1), TC_ERR_BAD_ARG);
    EXPECT_EQ(Api::Update(&s, nullptr, 1), TC_ERR_BAD_ARG);
    EXPECT_EQ(Api::Update(&s, nullptr, 0), 0);
    EXPECT_EQ(Api::Final(nullptr, out), TC_ERR_BAD_ARG);
    EXPECT_EQ(Api::Final(&s, nullptr), TC_ERR_BAD_ARG);
    EXPECT_EQ(Api::GetHash(nullptr, out), TC_ERR_BAD_ARG);
    EXPECT_EQ(Api::GetHash(&s, nullptr), TC_ERR_BAD_ARG);
    EXPECT_EQ(Api::Copy(nullptr, &s), TC_ERR_BAD_ARG);
    EXPECT_EQ(Api::Copy(&s, nullptr), TC_ERR_BAD_ARG);
    Api::Free(nullptr);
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
    ASSERT_EQ(Api::Update(&s, &byte, 1), 0);
    for (uint32_t bad : {static_cast<uint32_t>(Api::kBlock), 0xffffffffu}) {
        s.buffered = bad;
        const typename Api::State before = s;
        uint8_t out[64];
        EXPECT_EQ(Api::Update(&s, &byte, 1), TC_ERR_BUFFER);
        EXPECT_EQ(Api::Final(&s, out), TC_ERR_BUFFER);
        EXPECT_EQ(Api::GetHash(&s, out), TC_ERR_BUFFER);
        EXPECT_EQ(memcmp(&before, &s, sizeof s), 0);
        // Null data with length 0 is answered before the count check in
        // some digests and after it in others.
        EXPECT_EQ(Api::Update(&s, nullptr, 0), Api::kNullFirst ? 0 : TC_ERR_BUFFER);
    }
}

TEST(Sha256Raw, ChainingValueIsExposedUnfinished)
{
    Sha256State s;
    ASSERT_EQ(tc_Sha256Init(&s), 0);
    uint8_t raw[32];
    ASSERT_EQ(tc_Sha256GetRawDigest(&s, raw), 0);
    EXPECT_EQ(ToHex(raw, 32), "6a09e667bb67ae853c6ef372a54ff53a510e527f9b05688c1f83d9ab5be0cd19");

    // After one whole block the raw value is that block's compression,
    // computed here through the portable path directly; buffered bytes do
    // not enter it.
    const Bytes block = Pattern(64 + 10, 5);
    ASSERT_EQ(tc_Sha256Update(&s, block.data(), static_cast<uint32_t>(block.size())), 0);
    uint32_t st[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    tirn::Sha256BlocksPortable(st, block.data(), 1);
    ASSERT_EQ(tc_Sha256GetRawDigest(&s, raw), 0);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ((uint32_t{raw[4 * i]} << 24) | (uint32_t{raw[4 * i + 1]} << 16) | (uint32_t{raw[4 * i + 2]} << 8) |
                      raw[4 * i + 3],
                  st[i]);
    EXPECT_EQ(tc_Sha256GetRawDigest(nullptr, raw), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_Sha256GetRawDigest(&s, nullptr), TC_ERR_BAD_ARG);
}

// The hardware compression equals the portable one on many blocks at once.
TEST(Sha256Paths, HardwareMatchesPortable)
{
#if defined(__x86_64__)
    if (!(tirn::cpu::DetectedFeatures() & tirn::cpu::kShaNi))
        GTEST_SKIP() << "no SHA extensions on this CPU";
    const Bytes data = Pattern(64 * 37, 7);
    for (size_t blocks : {1, 2, 37}) {
        uint32_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        tirn::Sha256BlocksPortable(a, data.data(), blocks);
        tirn::Sha256BlocksShaNi(b, data.data(), blocks);
        EXPECT_EQ(memcmp(a, b, sizeof a), 0) << blocks << " blocks";
    }
#else
    GTEST_SKIP() << "no hardware path on this architecture";
#endif
}
