// MD5: compression and the public calls.
#include "tirncrypt/md5.h"

#include "hash/md_hash.h"

namespace tirn {
namespace {

// std::rotl is defined for counts of 0 and 32 too, where a hand-written pair of shifts would be
// undefined.
inline uint32_t Rotl(uint32_t x, int n)
{
    return std::rotl(x, n);
}

// Picks y where a bit of x is 1 and z where it is 0: with x = 1 the z terms cancel, z ^ (y ^ z) =
// y. This form needs no NOT.
#define TIRN_MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// The same selection with z as the selector: x where z is 1, y where z is 0.
#define TIRN_MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define TIRN_MD5_H(x, y, z) ((x) ^ (y) ^ (z))
// The operands are uint32_t, so ~ stays within 32 bits and the sum in the step wraps modulo 2^32
// as MD5 requires.
#define TIRN_MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Changes just its first argument. The callers shift the argument names by one place per step (a,
// d, c, b), so no values have to move between variables. It reads w by name and therefore expands
// only where that array is in scope.
#define TIRN_MD5_STEP(f, a, b, c, d, i, k, s) a = b + Rotl(a + f(b, c, d) + w[i] + (k), s)

// Folds n whole 64-byte blocks into st and leaves st alone when n is 0. Buffering and padding
// belong to the templates in md_hash.h, which pass complete blocks.
void Md5Blocks(uint32_t st[4], const uint8_t* p, size_t n)
{
    for (; n > 0; n--, p += 64) {
        uint32_t w[16];
        for (int i = 0; i < 16; i++)
            w[i] = LoadLe32(p + 4 * i);
        // Work on copies: st must keep the value from before the block until the additions at the
        // end of the loop.
        uint32_t a = st[0], b = st[1], c = st[2], d = st[3];

        // Round 1 takes the message words in order, 0 to 15, and after four steps the names are
        // back in their first arrangement.
        TIRN_MD5_STEP(TIRN_MD5_F, a, b, c, d, 0, 0xd76aa478, 7);
        TIRN_MD5_STEP(TIRN_MD5_F, d, a, b, c, 1, 0xe8c7b756, 12);
        TIRN_MD5_STEP(TIRN_MD5_F, c, d, a, b, 2, 0x242070db, 17);
        TIRN_MD5_STEP(TIRN_MD5_F, b, c, d, a, 3, 0xc1bdceee, 22);
        TIRN_MD5_STEP(TIRN_MD5_F, a, b, c, d, 4, 0xf57c0faf, 7);
        TIRN_MD5_STEP(TIRN_MD5_F, d, a, b, c, 5, 0x4787c62a, 12);
        TIRN_MD5_STEP(TIRN_MD5_F, c, d, a, b, 6, 0xa8304613, 17);
        TIRN_MD5_STEP(TIRN_MD5_F, b, c, d, a, 7, 0xfd469501, 22);
        TIRN_MD5_STEP(TIRN_MD5_F, a, b, c, d, 8, 0x698098d8, 7);
        TIRN_MD5_STEP(TIRN_MD5_F, d, a, b, c, 9, 0x8b44f7af, 12);
        TIRN_MD5_STEP(TIRN_MD5_F, c, d, a, b, 10, 0xffff5bb1, 17);
        TIRN_MD5_STEP(TIRN_MD5_F, b, c, d, a, 11, 0x895cd7be, 22);
        TIRN_MD5_STEP(TIRN_MD5_F, a, b, c, d, 12, 0x6b901122, 7);
        TIRN_MD5_STEP(TIRN_MD5_F, d, a, b, c, 13, 0xfd987193, 12);
        TIRN_MD5_STEP(TIRN_MD5_F, c, d, a, b, 14, 0xa679438e, 17);
        TIRN_MD5_STEP(TIRN_MD5_F, b, c, d, a, 15, 0x49b40821, 22);

        // Round 2 takes word (5j + 1) mod 16 at step j: 1, 6, 11, then 16 mod 16 = 0.
        TIRN_MD5_STEP(TIRN_MD5_G, a, b, c, d, 1, 0xf61e2562, 5);
        TIRN_MD5_STEP(TIRN_MD5_G, d, a, b, c, 6, 0xc040b340, 9);
        TIRN_MD5_STEP(TIRN_MD5_G, c, d, a, b, 11, 0x265e5a51, 14);
        TIRN_MD5_STEP(TIRN_MD5_G, b, c, d, a, 0, 0xe9b6c7aa, 20);
        TIRN_MD5_STEP(TIRN_MD5_G, a, b, c, d, 5, 0xd62f105d, 5);
        TIRN_MD5_STEP(TIRN_MD5_G, d, a, b, c, 10, 0x02441453, 9);
        TIRN_MD5_STEP(TIRN_MD5_G, c, d, a, b, 15, 0xd8a1e681, 14);
        TIRN_MD5_STEP(TIRN_MD5_G, b, c, d, a, 4, 0xe7d3fbc8, 20);
        TIRN_MD5_STEP(TIRN_MD5_G, a, b, c, d, 9, 0x21e1cde6, 5);
        TIRN_MD5_STEP(TIRN_MD5_G, d, a, b, c, 14, 0xc33707d6, 9);
        TIRN_MD5_STEP(TIRN_MD5_G, c, d, a, b, 3, 0xf4d50d87, 14);
        TIRN_MD5_STEP(TIRN_MD5_G, b, c, d, a, 8, 0x455a14ed, 20);
        TIRN_MD5_STEP(TIRN_MD5_G, a, b, c, d, 13, 0xa9e3e905, 5);
        TIRN_MD5_STEP(TIRN_MD5_G, d, a, b, c, 2, 0xfcefa3f8, 9);
        TIRN_MD5_STEP(TIRN_MD5_G, c, d, a, b, 7, 0x676f02d9, 14);
        TIRN_MD5_STEP(TIRN_MD5_G, b, c, d, a, 12, 0x8d2a4c8a, 20);

        // Round 3 takes word (3j + 5) mod 16: 5, 8, 11, 14, then 17 mod 16 = 1.
        TIRN_MD5_STEP(TIRN_MD5_H, a, b, c, d, 5, 0xfffa3942, 4);
        TIRN_MD5_STEP(TIRN_MD5_H, d, a, b, c, 8, 0x8771f681, 11);
        TIRN_MD5_STEP(TIRN_MD5_H, c, d, a, b, 11, 0x6d9d6122, 16);
        TIRN_MD5_STEP(TIRN_MD5_H, b, c, d, a, 14, 0xfde5380c, 23);
        TIRN_MD5_STEP(TIRN_MD5_H, a, b, c, d, 1, 0xa4beea44, 4);
        TIRN_MD5_STEP(TIRN_MD5_H, d, a, b, c, 4, 0x4bdecfa9, 11);
        TIRN_MD5_STEP(TIRN_MD5_H, c, d, a, b, 7, 0xf6bb4b60, 16);
        TIRN_MD5_STEP(TIRN_MD5_H, b, c, d, a, 10, 0xbebfbc70, 23);
        TIRN_MD5_STEP(TIRN_MD5_H, a, b, c, d, 13, 0x289b7ec6, 4);
        TIRN_MD5_STEP(TIRN_MD5_H, d, a, b, c, 0, 0xeaa127fa, 11);
        TIRN_MD5_STEP(TIRN_MD5_H, c, d, a, b, 3, 0xd4ef3085, 16);
        TIRN_MD5_STEP(TIRN_MD5_H, b, c, d, a, 6, 0x04881d05, 23);
        TIRN_MD5_STEP(TIRN_MD5_H, a, b, c, d, 9, 0xd9d4d039, 4);
        TIRN_MD5_STEP(TIRN_MD5_H, d, a, b, c, 12, 0xe6db99e5, 11);
        TIRN_MD5_STEP(TIRN_MD5_H, c, d, a, b, 15, 0x1fa27cf8, 16);
        TIRN_MD5_STEP(TIRN_MD5_H, b, c, d, a, 2, 0xc4ac5665, 23);

        // Round 4 takes word 7j mod 16: 0, 7, 14, then 21 mod 16 = 5.
        TIRN_MD5_STEP(TIRN_MD5_I, a, b, c, d, 0, 0xf4292244, 6);
        TIRN_MD5_STEP(TIRN_MD5_I, d, a, b, c, 7, 0x432aff97, 10);
        TIRN_MD5_STEP(TIRN_MD5_I, c, d, a, b, 14, 0xab9423a7, 15);
        TIRN_MD5_STEP(TIRN_MD5_I, b, c, d, a, 5, 0xfc93a039, 21);
        TIRN_MD5_STEP(TIRN_MD5_I, a, b, c, d, 12, 0x655b59c3, 6);
        TIRN_MD5_STEP(TIRN_MD5_I, d, a, b, c, 3, 0x8f0ccc92, 10);
        TIRN_MD5_STEP(TIRN_MD5_I, c, d, a, b, 10, 0xffeff47d, 15);
        TIRN_MD5_STEP(TIRN_MD5_I, b, c, d, a, 1, 0x85845dd1, 21);
        TIRN_MD5_STEP(TIRN_MD5_I, a, b, c, d, 8, 0x6fa87e4f, 6);
        TIRN_MD5_STEP(TIRN_MD5_I, d, a, b, c, 15, 0xfe2ce6e0, 10);
        TIRN_MD5_STEP(TIRN_MD5_I, c, d, a, b, 6, 0xa3014314, 15);
        TIRN_MD5_STEP(TIRN_MD5_I, b, c, d, a, 13, 0x4e0811a1, 21);
        TIRN_MD5_STEP(TIRN_MD5_I, a, b, c, d, 4, 0xf7537e82, 6);
        TIRN_MD5_STEP(TIRN_MD5_I, d, a, b, c, 11, 0xbd3af235, 10);
        TIRN_MD5_STEP(TIRN_MD5_I, c, d, a, b, 2, 0x2ad7d2bb, 15);
        TIRN_MD5_STEP(TIRN_MD5_I, b, c, d, a, 9, 0xeb86d391, 21);

        // Adding the old chaining value makes the block function one-way; without it the 64 steps
        // could be run backwards.
        st[0] += a;
        st[1] += b;
        st[2] += c;
        st[3] += d;
    }
}

#undef TIRN_MD5_STEP
#undef TIRN_MD5_I
#undef TIRN_MD5_H
#undef TIRN_MD5_G
#undef TIRN_MD5_F

// The first four words are shared with SHA-1's initial value.
constexpr uint32_t kMd5Init[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

// Binds MD5 to the shared templates, which read these members at compile time, so no virtual calls
// are involved.
struct Md5Traits {
    using State = Md5State;
    using Word = uint32_t;
    // Must equal the 64-byte stride written out in Md5Blocks, because Update and Final count
    // blocks in this unit.
    static constexpr size_t kBlock = TC_MD5_BLOCK_SIZE;
    static constexpr size_t kDigest = TC_MD5_DIGEST_SIZE;
    // Digest words go out low byte first, and Final writes the low half of the bit count before
    // the high half.
    static constexpr bool kBigEndian = false;
    // An update with null data and length 0 still has the buffered count checked, so it returns
    // TC_ERR_BUFFER for a record whose count is out of range.
    static constexpr bool kNullFirst = false;
    // A reference to the array, not a pointer, so sizeof in Init sees all 16 bytes and can compare
    // them with the record's digest field.
    static constexpr const auto& kInit = kMd5Init;
    static void Blocks(uint32_t* st, const uint8_t* p, size_t n) { Md5Blocks(st, p, n); }
};

} // namespace
} // namespace tirn

extern "C" {
// Expands to tc_Md5Init, tc_Md5Update, tc_Md5Final and their companions, with C linkage from the
// enclosing block.
TIRN_MD_PUBLIC_CALLS(Md5, tirn::Md5Traits)
} // extern "C"
