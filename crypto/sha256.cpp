// SHA-256 and SHA-224: portable compression and the public calls; the
// hardware path lives in sha_x86.cpp.
#include "tirncrypt/sha256.h"

#include <array>

#include "internal/cpu.h"
#include "internal/hash_blocks.h"
#include "internal/md_hash.h"

namespace tirn {
namespace {


// Reduces messages to SHA-256 or SHA-224 digests by folding 64-byte blocks into an eight-word
// state. The two traits types give the shared hashing code its sizes, starting words and block
// function, and the macros at the end of the file turn them into the public calls. Whole blocks go
// through Blocks to Sha256Blocks, which chooses the hardware or the portable compression. SHA-224
// runs the same compression as SHA-256 and differs in its starting words and shorter digest.
struct Sha256Traits {
    using State = Sha256State;
    using Word = uint32_t;
    static constexpr size_t kBlock = TC_SHA256_BLOCK_SIZE;
    static constexpr size_t kDigest = TC_SHA256_DIGEST_SIZE;
    static constexpr bool kBigEndian = true;
    static constexpr bool kNullFirst = true;
    static constexpr const auto& kInit = kSha256Init;
    static void Blocks(uint32_t* st, const uint8_t* p, size_t n) { Sha256Blocks(st, p, n); }
};

// Redeclaring kDigest and kInit hides the inherited ones, so code that names them through this
// type gets the SHA-224 values, while the block size, flags and Blocks still come from the base.
struct Sha224Traits : Sha256Traits {
    static constexpr size_t kDigest = TC_SHA224_DIGEST_SIZE;
    static constexpr std::array<uint32_t, 8> kInit = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                                      0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
};

inline uint32_t Rotr(uint32_t x, int n)
{
    return std::rotr(x, n);
}

} // namespace

// Message words live in a 16-word ring; each round expands the word it uses.
#define TIRN_SHA256_W(i)                                                                                  \
    ((i) < 16 ? w[(i)&15]                                                                                 \
              : (w[(i)&15] += (Rotr(w[((i)-2) & 15], 17) ^ Rotr(w[((i)-2) & 15], 19) ^ (w[((i)-2) & 15] >> 10)) + \
                              w[((i)-7) & 15] +                                                           \
                              (Rotr(w[((i)-15) & 15], 7) ^ Rotr(w[((i)-15) & 15], 18) ^ (w[((i)-15) & 15] >> 3))))
// Only d and h are assigned; the other six names are just read, so the caller rotates the
// arguments instead of moving eight variables. Expanding TIRN_SHA256_W(i) updates the ring from
// round 16 on, so it must appear exactly once here.
#define TIRN_SHA256_ROUND(a, b, c, d, e, f, g, h, i)                                                      \
    do {                                                                                                  \
        const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + (g ^ (e & (f ^ g))) + kSha256K[i] +  \
                            TIRN_SHA256_W(i);                                                             \
        d += t1;                                                                                          \
        h = t1 + (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) | (c & (a | b)));                    \
    } while (0)
// Each line shifts the names by one place: round 0 writes d and h, round 1 writes c and g. After
// eight rounds the names line up again, which lets the next group start with the same order.
#define TIRN_SHA256_ROUND8(i)                                                                             \
    TIRN_SHA256_ROUND(a, b, c, d, e, f, g, h, (i) + 0);                                                   \
    TIRN_SHA256_ROUND(h, a, b, c, d, e, f, g, (i) + 1);                                                   \
    TIRN_SHA256_ROUND(g, h, a, b, c, d, e, f, (i) + 2);                                                   \
    TIRN_SHA256_ROUND(f, g, h, a, b, c, d, e, (i) + 3);                                                   \
    TIRN_SHA256_ROUND(e, f, g, h, a, b, c, d, (i) + 4);                                                   \
    TIRN_SHA256_ROUND(d, e, f, g, h, a, b, c, (i) + 5);                                                   \
    TIRN_SHA256_ROUND(c, d, e, f, g, h, a, b, (i) + 6);                                                   \
    TIRN_SHA256_ROUND(b, c, d, e, f, g, h, a, (i) + 7)

void Sha256BlocksPortable(uint32_t st[8], const uint8_t* p, size_t n)
{
    for (; n > 0; n--, p += 64) {
        // From round 16 on a slot is overwritten with its successor: round 16 adds terms from
        // slots 14, 9 and 1 to slot 0, which still holds word 0. This works only if the rounds run
        // in ascending order.
        uint32_t w[16];
        for (int i = 0; i < 16; i++)
            w[i] = LoadBe32(p + 4 * i);
        uint32_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6], h = st[7];
        TIRN_SHA256_ROUND8(0);
        TIRN_SHA256_ROUND8(8);
        TIRN_SHA256_ROUND8(16);
        TIRN_SHA256_ROUND8(24);
        TIRN_SHA256_ROUND8(32);
        TIRN_SHA256_ROUND8(40);
        TIRN_SHA256_ROUND8(48);
        TIRN_SHA256_ROUND8(56);
        // Adding the state from before the block, modulo 2^32, keeps the compression from being
        // undone by running the rounds backwards.
        st[0] += a;
        st[1] += b;
        st[2] += c;
        st[3] += d;
        st[4] += e;
        st[5] += f;
        st[6] += g;
        st[7] += h;
    }
}

#undef TIRN_SHA256_ROUND8
#undef TIRN_SHA256_ROUND
#undef TIRN_SHA256_W

void Sha256Blocks(uint32_t st[8], const uint8_t* p, size_t n)
{
#if defined(__x86_64__)
    // The request names both SHA-NI and SSE4.1. Both paths must leave the same words in st, since
    // callers cannot tell which one ran.
    if (cpu::Has(cpu::kShaNi | cpu::kSse41))
        return Sha256BlocksShaNi(st, p, n);
#endif
    Sha256BlocksPortable(st, p, n);
}

} // namespace tirn

extern "C" {
TIRN_MD_PUBLIC_CALLS(Sha256, tirn::Sha256Traits)
TIRN_MD_PUBLIC_CALLS(Sha224, tirn::Sha224Traits)

int tc_Sha256GetRawDigest(const Sha256State* sha, uint8_t* out)
{
    return tirn::md::RawDigest<tirn::Sha256Traits, TC_SHA256_DIGEST_SIZE>(sha, out);
}
} // extern "C"
