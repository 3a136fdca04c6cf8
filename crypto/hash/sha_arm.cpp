// AArch64 compression paths: SHA-1 and SHA-256 with the ARMv8 SHA
// instructions. Compiled for them by function attribute only; callers check
// the CPU first.
#include "hash/hash_blocks.h"

#if defined(__aarch64__)

#include <arm_neon.h>

#define TIRN_ARM_SHA_TARGET __attribute__((target("+crypto")))

namespace tirn {

TIRN_ARM_SHA_TARGET void Sha256BlocksArm(uint32_t state[8], const uint8_t* data, size_t blocks)
{
    // The instructions take the state as a..d and e..h in memory order, so no reshuffling is
    // needed; with zero blocks it is stored back unchanged.
    uint32x4_t s0 = vld1q_u32(state), s1 = vld1q_u32(state + 4);
    for (; blocks > 0; blocks--, data += 64) {
        const uint32x4_t save0 = s0, save1 = s1;
        uint32x4_t m[4];
        // Message words are big-endian: bytes 61 62 63 80 become 0x61626380.
        for (int i = 0; i < 4; i++)
            m[i] = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(data + 16 * i)));
        for (int g = 0; g < 16; g++) {
            const uint32x4_t k = vaddq_u32(m[g % 4], vld1q_u32(kSha256K + 4 * g));
            // vsha256h2q needs a..d from before these rounds, and the next line overwrites s0.
            const uint32x4_t t = s0;
            s0 = vsha256hq_u32(s0, s1, k);
            s1 = vsha256h2q_u32(s1, t, k);
            // Once used, a register takes the words of sixteen rounds later: group 0 turns W0..3
            // into W16..19. Twelve groups make the 48 words beyond the first 16; the last four
            // need no more.
            if (g < 12)
                m[g % 4] = vsha256su1q_u32(vsha256su0q_u32(m[g % 4], m[(g + 1) % 4]), m[(g + 2) % 4], m[(g + 3) % 4]);
        }
        s0 = vaddq_u32(s0, save0);
        s1 = vaddq_u32(s1, save1);
    }
    vst1q_u32(state, s0);
    vst1q_u32(state + 4, s1);
}

TIRN_ARM_SHA_TARGET void Sha1BlocksArm(uint32_t state[5], const uint8_t* data, size_t blocks)
{
    static constexpr uint32_t kK[4] = {0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xca62c1d6};
    uint32x4_t abcd = vld1q_u32(state);
    uint32_t e = state[4];
    for (; blocks > 0; blocks--, data += 64) {
        const uint32x4_t abcdSave = abcd;
        const uint32_t eSave = e;
        uint32x4_t m[4];
        for (int i = 0; i < 4; i++)
            m[i] = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(data + 16 * i)));
        // Four rounds per group; the E of the next group comes from A
        // before this group's rounds.
        for (int g = 0; g < 20; g++) {
            // Each constant serves 20 rounds, or five groups: group 7 uses kK[1].
            const uint32x4_t w = vaddq_u32(m[g % 4], vdupq_n_u32(kK[g / 5]));
            const uint32_t eIn = e;
            // A reaches the E position after four rounds, rotated left by 30 on the way, which is
            // what vsha1h_u32 computes. eIn keeps the current E for this group.
            e = vsha1h_u32(vgetq_lane_u32(abcd, 0));
            if (g < 5)
                abcd = vsha1cq_u32(abcd, eIn, w);
            else if (g >= 10 && g < 15)
                abcd = vsha1mq_u32(abcd, eIn, w);
            else
                abcd = vsha1pq_u32(abcd, eIn, w);
            // Sixteen groups make W16..79, the last at group 15.
            if (g < 16)
                m[g % 4] = vsha1su1q_u32(vsha1su0q_u32(m[g % 4], m[(g + 1) % 4], m[(g + 2) % 4]), m[(g + 3) % 4]);
        }
        abcd = vaddq_u32(abcd, abcdSave);
        // E lives outside the vector, so it gets its own addition of the block's starting value,
        // modulo 2^32.
        e += eSave;
    }
    vst1q_u32(state, abcd);
    state[4] = e;
}

} // namespace tirn

#endif
