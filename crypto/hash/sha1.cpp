// SHA-1: portable compression, run-time choice of the hardware path (in
// sha_x86.cpp or sha_arm.cpp) and the public calls.
#include "tirncrypt/sha.h"

#include "internal/cpu.h"
#include "hash/hash_blocks.h"
#include "hash/md_hash.h"

namespace tirn {
namespace {

inline uint32_t Rotl(uint32_t x, int n)
{
    return std::rotl(x, n);
}

constexpr uint32_t kSha1Init[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};

// Connects SHA-1 to the shared templates. Blocks goes through the run-time dispatcher Sha1Blocks,
// so Update and Final both benefit from a hardware path.
struct Sha1Traits {
    using State = Sha1State;
    using Word = uint32_t;
    static constexpr size_t kBlock = TC_SHA_BLOCK_SIZE;
    static constexpr size_t kDigest = TC_SHA_DIGEST_SIZE;
    // Digest words are stored high byte first, and the high half of the bit count comes before the
    // low half.
    static constexpr bool kBigEndian = true;
    // An update with null data and length 0 returns 0 before the buffered count is looked at.
    static constexpr bool kNullFirst = true;
    static constexpr const auto& kInit = kSha1Init;
    static void Blocks(uint32_t* st, const uint8_t* p, size_t n) { Sha1Blocks(st, p, n); }
};

} // namespace

// Picks c where b is 1 and d where b is 0.
#define TIRN_SHA1_CH(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define TIRN_SHA1_PARITY(b, c, d) ((b) ^ (c) ^ (d))
// Each result bit is the value held by at least two of the three inputs.
#define TIRN_SHA1_MAJ(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
// Keeps the 80-word schedule in a ring of 16. Slot i & 15 still holds word i - 16 when it is
// overwritten; for i = 16 the inputs are slots 13, 8, 2 and 0. Because it assigns, it must be
// evaluated once per round, with i rising.
#define TIRN_SHA1_W(i)                                                                              \
    ((i) < 16 ? w[(i)&15]                                                                           \
              : (w[(i)&15] = Rotl(w[((i)-3) & 15] ^ w[((i)-8) & 15] ^ w[((i)-14) & 15] ^ w[(i)&15], 1)))
// Updates e and b in place; the new roles of the five variables come from the order of the names
// in the next expansion.
#define TIRN_SHA1_ROUND(f, k, a, b, c, d, e, i)                                                     \
    do {                                                                                            \
        e += Rotl(a, 5) + f(b, c, d) + (k) + TIRN_SHA1_W(i);                                        \
        b = Rotl(b, 30);                                                                            \
    } while (0)
// Five rounds bring the names back to their starting order, so groups can follow one another with
// i advancing by 5.
#define TIRN_SHA1_ROUND5(f, k, i)                                                                   \
    TIRN_SHA1_ROUND(f, k, a, b, c, d, e, (i) + 0);                                                  \
    TIRN_SHA1_ROUND(f, k, e, a, b, c, d, (i) + 1);                                                  \
    TIRN_SHA1_ROUND(f, k, d, e, a, b, c, (i) + 2);                                                  \
    TIRN_SHA1_ROUND(f, k, c, d, e, a, b, (i) + 3);                                                  \
    TIRN_SHA1_ROUND(f, k, b, c, d, e, a, (i) + 4)

// Handles n blocks of 64 bytes without special CPU instructions; n = 0 leaves st unchanged.
void Sha1BlocksPortable(uint32_t st[5], const uint8_t* p, size_t n)
{
    for (; n > 0; n--, p += 64) {
        uint32_t w[16];
        for (int i = 0; i < 16; i++)
            w[i] = LoadBe32(p + 4 * i);
        uint32_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4];
        TIRN_SHA1_ROUND5(TIRN_SHA1_CH, 0x5a827999, 0);
        TIRN_SHA1_ROUND5(TIRN_SHA1_CH, 0x5a827999, 5);
        TIRN_SHA1_ROUND5(TIRN_SHA1_CH, 0x5a827999, 10);
        // This group crosses into the expanded schedule: round 15 uses the last loaded word,
        // rounds 16 to 19 compute theirs.
        TIRN_SHA1_ROUND5(TIRN_SHA1_CH, 0x5a827999, 15);
        TIRN_SHA1_ROUND5(TIRN_SHA1_PARITY, 0x6ed9eba1, 20);
        TIRN_SHA1_ROUND5(TIRN_SHA1_PARITY, 0x6ed9eba1, 25);
        TIRN_SHA1_ROUND5(TIRN_SHA1_PARITY, 0x6ed9eba1, 30);
        TIRN_SHA1_ROUND5(TIRN_SHA1_PARITY, 0x6ed9eba1, 35);
        TIRN_SHA1_ROUND5(TIRN_SHA1_MAJ, 0x8f1bbcdc, 40);
        TIRN_SHA1_ROUND5(TIRN_SHA1_MAJ, 0x8f1bbcdc, 45);
        TIRN_SHA1_ROUND5(TIRN_SHA1_MAJ, 0x8f1bbcdc, 50);
        TIRN_SHA1_ROUND5(TIRN_SHA1_MAJ, 0x8f1bbcdc, 55);
        TIRN_SHA1_ROUND5(TIRN_SHA1_PARITY, 0xca62c1d6, 60);
        TIRN_SHA1_ROUND5(TIRN_SHA1_PARITY, 0xca62c1d6, 65);
        TIRN_SHA1_ROUND5(TIRN_SHA1_PARITY, 0xca62c1d6, 70);
        TIRN_SHA1_ROUND5(TIRN_SHA1_PARITY, 0xca62c1d6, 75);
        // The chaining value from before the block is added back in, which keeps the compression
        // from being inverted.
        st[0] += a;
        st[1] += b;
        st[2] += c;
        st[3] += d;
        st[4] += e;
    }
}

#undef TIRN_SHA1_ROUND5
#undef TIRN_SHA1_ROUND
#undef TIRN_SHA1_W
#undef TIRN_SHA1_MAJ
#undef TIRN_SHA1_PARITY
#undef TIRN_SHA1_CH

// The path is chosen once per call, not per block, so long inputs passed by Update pay for one
// check. On other architectures just the portable call is compiled.
void Sha1Blocks(uint32_t st[5], const uint8_t* p, size_t n)
{
#if defined(__x86_64__)
    if (cpu::Has(cpu::kShaNi | cpu::kSse41))
        return Sha1BlocksShaNi(st, p, n);
#elif defined(__aarch64__)
    if (cpu::Has(cpu::kArmSha1))
        return Sha1BlocksArm(st, p, n);
#endif
    Sha1BlocksPortable(st, p, n);
}

} // namespace tirn

extern "C" {
TIRN_MD_PUBLIC_CALLS(Sha1, tirn::Sha1Traits)

int tc_Sha1GetRawDigest(const Sha1State* sha, uint8_t* out)
{
    // Stores all five chaining words without padding, leaving the record untouched.
    return tirn::md::RawDigest<tirn::Sha1Traits, TC_SHA_DIGEST_SIZE>(sha, out);
}
} // extern "C"
