// AVX2 and AVX-512 ChaCha20: one register per state word, holding that word
// of 8 or 16 consecutive blocks, then a transposition back to block order;
// and AVX2 ChaCha20 with Poly1305 over its output run beside it.
#include <cstddef>

#include "symcipher/chacha_backend.h"
#include "internal/cpu.h"
#include "symcipher/poly1305_backend.h"
#include "internal/util.h"
#include "internal/x86_intrinsics.h"

#if defined(__x86_64__)
#define TIRN_AVX2 __attribute__((target("avx,avx2")))
#define TIRN_AVX512 __attribute__((target("avx,avx2,avx512f,avx512vl,avx512bw")))

namespace tirn::chacha {
namespace {

constexpr uint32_t kAvx2Features = cpu::kAvx | cpu::kAvx2;
constexpr uint32_t kAvx512Features = kAvx2Features | cpu::kAvx512F | cpu::kAvx512VL | cpu::kAvx512BW;

// The 20 rounds over registers x[0..15], for the quarter round Q of a width.
#define TIRN_CHACHA_ROUNDS(Q, x)                                                                              \
    for (int round = 0; round < 10; round++) {                                                               \
        Q(x[0], x[4], x[8], x[12]);                                                                           \
        Q(x[1], x[5], x[9], x[13]);                                                                           \
        Q(x[2], x[6], x[10], x[14]);                                                                          \
        Q(x[3], x[7], x[11], x[15]);                                                                          \
        Q(x[0], x[5], x[10], x[15]);                                                                          \
        Q(x[1], x[6], x[11], x[12]);                                                                          \
        Q(x[2], x[7], x[8], x[13]);                                                                           \
        Q(x[3], x[4], x[9], x[14]);                                                                           \
    }

// A single block through the portable code, with the counter moved on.
void OneBlock(const uint32_t* state, uint32_t counter, uint8_t* out, const uint8_t* in)
{
    uint32_t s[16];
    for (int i = 0; i < 16; i++)
        s[i] = state[i];
    s[12] = counter;
    PortableBlocks(s, out, in, 1);
    SecureZero(s, sizeof(s));
}

// ---- AVX-512: 16 blocks ----

template <int N>
TIRN_AVX512 inline __m512i Rotl512(__m512i v)
{
    return _mm512_rol_epi32(v, N);
}

TIRN_AVX512 inline void Quarter512(__m512i& a, __m512i& b, __m512i& c, __m512i& d)
{
    a = _mm512_add_epi32(a, b);
    d = Rotl512<16>(_mm512_xor_si512(d, a));
    c = _mm512_add_epi32(c, d);
    b = Rotl512<12>(_mm512_xor_si512(b, c));
    a = _mm512_add_epi32(a, b);
    d = Rotl512<8>(_mm512_xor_si512(d, a));
    c = _mm512_add_epi32(c, d);
    b = Rotl512<7>(_mm512_xor_si512(b, c));
}

TIRN_AVX512 void Avx512Impl(const uint32_t* state, uint8_t* out, const uint8_t* in, size_t blocks)
{
    const __m512i lanes = _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    uint32_t counter = state[12];
    while (blocks >= 2) {
        __m512i s[16], x[16];
        for (int i = 0; i < 16; i++)
            s[i] = _mm512_set1_epi32(static_cast<int>(state[i]));
        s[12] = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(counter)), lanes);
        for (int i = 0; i < 16; i++)
            x[i] = s[i];
        TIRN_CHACHA_ROUNDS(Quarter512, x);
        for (int i = 0; i < 16; i++)
            x[i] = _mm512_add_epi32(x[i], s[i]);

        // t[g][j], lane L: words 4g..4g+3 of block 4L + j.
        __m512i t[4][4];
        for (int g = 0; g < 4; g++) {
            const __m512i ab0 = _mm512_unpacklo_epi32(x[4 * g], x[4 * g + 1]);
            const __m512i ab1 = _mm512_unpackhi_epi32(x[4 * g], x[4 * g + 1]);
            const __m512i cd0 = _mm512_unpacklo_epi32(x[4 * g + 2], x[4 * g + 3]);
            const __m512i cd1 = _mm512_unpackhi_epi32(x[4 * g + 2], x[4 * g + 3]);
            t[g][0] = _mm512_unpacklo_epi64(ab0, cd0);
            t[g][1] = _mm512_unpackhi_epi64(ab0, cd0);
            t[g][2] = _mm512_unpacklo_epi64(ab1, cd1);
            t[g][3] = _mm512_unpackhi_epi64(ab1, cd1);
        }
        const size_t n = blocks < 16 ? blocks : 16;
        for (int j = 0; j < 4; j++) {
            const __m512i u0 = _mm512_shuffle_i32x4(t[0][j], t[1][j], 0x44);
            const __m512i u1 = _mm512_shuffle_i32x4(t[0][j], t[1][j], 0xEE);
            const __m512i u2 = _mm512_shuffle_i32x4(t[2][j], t[3][j], 0x44);
            const __m512i u3 = _mm512_shuffle_i32x4(t[2][j], t[3][j], 0xEE);
            const __m512i block[4] = {_mm512_shuffle_i32x4(u0, u2, 0x88), _mm512_shuffle_i32x4(u0, u2, 0xDD),
                                      _mm512_shuffle_i32x4(u1, u3, 0x88), _mm512_shuffle_i32x4(u1, u3, 0xDD)};
            for (size_t l = 0; l < 4; l++) {
                const size_t b = 4 * l + j;
                if (b < n)
                    _mm512_storeu_si512(out + 64 * b,
                                        _mm512_xor_si512(block[l], _mm512_loadu_si512(in + 64 * b)));
            }
        }
        counter += static_cast<uint32_t>(n);
        blocks -= n;
        in += 64 * n;
        out += 64 * n;
    }
    if (blocks == 1)
        OneBlock(state, counter, out, in);
}

// ---- AVX2: 8 blocks ----

// A group of eight blocks is written in assembly: sixteen words and a
// temporary are one register more than AVX2 has, and the compiler spilled
// several words in every quarter round. Words 0-10 stay in ymm0-10 and 12-15 in
// ymm11-14; word 11 lives in memory, where each of its uses is one add from
// memory and one store; ymm15 is the temporary. The four quarter rounds of a
// half round move together step by step, so their chains overlap in the
// order written and not only through the out-of-order window, and the
// Poly1305 blocks of a seal or an open are woven into the same stream for
// the integer units (in radix 2^64, with mulx: BMI2).

// What the assembly reads and keeps besides the registers, at fixed offsets.
struct Avx2Work {
    __m256i start[16]; // the words of the eight blocks before the rounds
    __m256i words[16]; // word 11 during the rounds, words 8-15 after them
    uint64_t r0, r1, s1; // the Poly1305 key in radix 2^64 (Radix64)
    uint64_t rounds;     // the loop count
};
static_assert(offsetof(Avx2Work, words) == 512 && offsetof(Avx2Work, r0) == 1024 &&
              offsetof(Avx2Work, rounds) == 1048);

#define TIRN_Y(n) "%%ymm" #n
#define TIRN_ADD(s, d) "vpaddd " TIRN_Y(s) ", " TIRN_Y(d) ", " TIRN_Y(d) "\n\t"
#define TIRN_XOR(s, d) "vpxor " TIRN_Y(s) ", " TIRN_Y(d) ", " TIRN_Y(d) "\n\t"
#define TIRN_SHUF(mask, d) "vpshufb %[" mask "], " TIRN_Y(d) ", " TIRN_Y(d) "\n\t"
#define TIRN_ROT(d, n)                                                                                       \
    "vpsrld $32-" #n ", " TIRN_Y(d) ", %%ymm15\n\t"                                                          \
    "vpslld $" #n ", " TIRN_Y(d) ", " TIRN_Y(d) "\n\t"                                                       \
    "vpor %%ymm15, " TIRN_Y(d) ", " TIRN_Y(d) "\n\t"
// c += d and b ^= c for the quarter round whose c is word 11 (words[11]).
#define TIRN_ADD11_XOR(d, b)                                                                                  \
    "vpaddd 864(%[k]), " TIRN_Y(d) ", %%ymm15\n\t"                                                          \
    "vmovdqa %%ymm15, 864(%[k])\n\t" TIRN_XOR(15, b)

// One half round: quarter rounds (a_i, b_i, c_i, d_i), word 11 being the
// last one's c; p1..p9 go between its steps.
#define TIRN_HALF(a0, b0, c0, d0, a1, b1, c1, d1, a2, b2, c2, d2, a3, b3, d3, p1, p2, p3, p4, p5, p6, p7, p8, p9)  \
    TIRN_ADD(b0, a0) TIRN_ADD(b1, a1) TIRN_ADD(b2, a2) TIRN_ADD(b3, a3) p1                                    \
    TIRN_XOR(a0, d0) TIRN_XOR(a1, d1) TIRN_XOR(a2, d2) TIRN_XOR(a3, d3) p2                                    \
    TIRN_SHUF("r16", d0) TIRN_SHUF("r16", d1) TIRN_SHUF("r16", d2) TIRN_SHUF("r16", d3) p3                    \
    TIRN_ADD11_XOR(d3, b3) TIRN_ADD(d0, c0) TIRN_ADD(d1, c1) TIRN_ADD(d2, c2)                                 \
    TIRN_XOR(c0, b0) TIRN_XOR(c1, b1) TIRN_XOR(c2, b2) p4                                                     \
    TIRN_ROT(b0, 12) TIRN_ROT(b1, 12) TIRN_ROT(b2, 12) TIRN_ROT(b3, 12) p5                                    \
    TIRN_ADD(b0, a0) TIRN_ADD(b1, a1) TIRN_ADD(b2, a2) TIRN_ADD(b3, a3) p6                                    \
    TIRN_XOR(a0, d0) TIRN_XOR(a1, d1) TIRN_XOR(a2, d2) TIRN_XOR(a3, d3)                                       \
    TIRN_SHUF("r8", d0) TIRN_SHUF("r8", d1) TIRN_SHUF("r8", d2) TIRN_SHUF("r8", d3) p7                        \
    TIRN_ADD11_XOR(d3, b3) TIRN_ADD(d0, c0) TIRN_ADD(d1, c1) TIRN_ADD(d2, c2)                                 \
    TIRN_XOR(c0, b0) TIRN_XOR(c1, b1) TIRN_XOR(c2, b2) p8                                                     \
    TIRN_ROT(b0, 7) TIRN_ROT(b1, 7) TIRN_ROT(b2, 7) TIRN_ROT(b3, 7) p9

// A double round: the columns, then the diagonals (in registers: word w is
// ymm w below 11 and ymm w-1 above).
#define TIRN_DOUBLE(p1, p2, p3, p4, p5, p6, p7, p8, p9, q1, q2, q3, q4, q5, q6, q7, q8, q9)                      \
    TIRN_HALF(0, 4, 8, 11, 1, 5, 9, 12, 2, 6, 10, 13, 3, 7, 14, p1, p2, p3, p4, p5, p6, p7, p8, p9)              \
    TIRN_HALF(0, 5, 10, 14, 2, 7, 8, 12, 3, 4, 9, 13, 1, 6, 11, q1, q2, q3, q4, q5, q6, q7, q8, q9)

// One Poly1305 block at offset o of %[m], as Block64 computes it, in six
// pieces: h += block + 2^128; the products of h0, of h1 and of h2 with the
// key; the sums into d1 and d2; d2's bits from 2^130 on folded back times 5.
#define TIRN_PA(o) "addq " #o "(%[m]), %[h0]\n\tadcq 8+" #o "(%[m]), %[h1]\n\tadcq $1, %[h2]\n\t"
#define TIRN_PB "movq %[h0], %%rdx\n\tmulxq 1024(%[k]), %[h0], %[tb]\n\tmulxq 1032(%[k]), %[tc], %[td]\n\t"
#define TIRN_PC "movq %[h1], %%rdx\n\tmulxq 1040(%[k]), %[h1], %[tf]\n\taddq %[h1], %[h0]\n\tadcq %[tf], %[tb]\n\t"
#define TIRN_PD "mulxq 1024(%[k]), %[h1], %[tf]\n\taddq %[h1], %[tc]\n\tadcq %[tf], %[td]\n\t"
#define TIRN_PE                                                                                               \
    "movq %[h2], %%rdx\n\timulq 1040(%[k]), %%rdx\n\timulq 1024(%[k]), %[h2]\n\t"                             \
    "addq %%rdx, %[tc]\n\tadcq $0, %[td]\n\taddq %[tb], %[tc]\n\tadcq %[h2], %[td]\n\t"
#define TIRN_PF                                                                                               \
    "movq %[tc], %[h1]\n\tmovq %[td], %[h2]\n\tandq $3, %[h2]\n\tmovq %[td], %[tf]\n\t"                       \
    "andq $-4, %[td]\n\tshrq $2, %[tf]\n\taddq %[tf], %[td]\n\t"                                              \
    "addq %[td], %[h0]\n\tadcq $0, %[h1]\n\tadcq $0, %[h2]\n\t"
#define TIRN_PBLOCK(o) TIRN_PA(o) TIRN_PB TIRN_PC TIRN_PD TIRN_PE TIRN_PF

// The start words into the registers, word 11 into words[11].
#define TIRN_LOAD_START                                                                                       \
    "vmovdqa 0(%[k]), %%ymm0\n\tvmovdqa 32(%[k]), %%ymm1\n\tvmovdqa 64(%[k]), %%ymm2\n\t"                     \
    "vmovdqa 96(%[k]), %%ymm3\n\tvmovdqa 128(%[k]), %%ymm4\n\tvmovdqa 160(%[k]), %%ymm5\n\t"                  \
    "vmovdqa 192(%[k]), %%ymm6\n\tvmovdqa 224(%[k]), %%ymm7\n\tvmovdqa 256(%[k]), %%ymm8\n\t"                 \
    "vmovdqa 288(%[k]), %%ymm9\n\tvmovdqa 320(%[k]), %%ymm10\n\tvmovdqa 352(%[k]), %%ymm15\n\t"               \
    "vmovdqa 384(%[k]), %%ymm11\n\tvmovdqa 416(%[k]), %%ymm12\n\tvmovdqa 448(%[k]), %%ymm13\n\t"              \
    "vmovdqa 480(%[k]), %%ymm14\n\tvmovdqa %%ymm15, 864(%[k])\n\tmovq $10, 1048(%[k])\n"
// After the rounds: the start words added back, words 8-15 set aside.
#define TIRN_ADD_START                                                                                        \
    "vpaddd 0(%[k]), %%ymm0, %%ymm0\n\tvpaddd 32(%[k]), %%ymm1, %%ymm1\n\tvpaddd 64(%[k]), %%ymm2, %%ymm2\n\t" \
    "vpaddd 96(%[k]), %%ymm3, %%ymm3\n\tvpaddd 128(%[k]), %%ymm4, %%ymm4\n\t"                                 \
    "vpaddd 160(%[k]), %%ymm5, %%ymm5\n\tvpaddd 192(%[k]), %%ymm6, %%ymm6\n\t"                                \
    "vpaddd 224(%[k]), %%ymm7, %%ymm7\n\tvpaddd 256(%[k]), %%ymm8, %%ymm8\n\t"                                \
    "vpaddd 288(%[k]), %%ymm9, %%ymm9\n\tvpaddd 320(%[k]), %%ymm10, %%ymm10\n\t"                              \
    "vmovdqa 864(%[k]), %%ymm15\n\tvpaddd 352(%[k]), %%ymm15, %%ymm15\n\tvmovdqa %%ymm15, 864(%[k])\n\t"       \
    "vpaddd 384(%[k]), %%ymm11, %%ymm11\n\tvpaddd 416(%[k]), %%ymm12, %%ymm12\n\t"                            \
    "vpaddd 448(%[k]), %%ymm13, %%ymm13\n\tvpaddd 480(%[k]), %%ymm14, %%ymm14\n\t"                            \
    "vmovdqa %%ymm8, 768(%[k])\n\tvmovdqa %%ymm9, 800(%[k])\n\tvmovdqa %%ymm10, 832(%[k])\n\t"                \
    "vmovdqa %%ymm11, 896(%[k])\n\tvmovdqa %%ymm12, 928(%[k])\n\tvmovdqa %%ymm13, 960(%[k])\n\t"              \
    "vmovdqa %%ymm14, 992(%[k])\n\t"
#define TIRN_LOAD_HIGH                                                                                        \
    "vmovdqa 768(%[k]), %%ymm0\n\tvmovdqa 800(%[k]), %%ymm1\n\tvmovdqa 832(%[k]), %%ymm2\n\t"                 \
    "vmovdqa 864(%[k]), %%ymm3\n\tvmovdqa 896(%[k]), %%ymm4\n\tvmovdqa 928(%[k]), %%ymm5\n\t"                 \
    "vmovdqa 960(%[k]), %%ymm6\n\tvmovdqa 992(%[k]), %%ymm7\n\t"
// Eight words in ymm0-7, word per register and block per lane, to eight
// blocks' 32 bytes at offsets o0..o7, XORed with in into out.
#define TIRN_XOR_OUT(r, o)                                                                                    \
    "vpxor " #o "(%[in]), " TIRN_Y(r) ", " TIRN_Y(r) "\n\tvmovdqu " TIRN_Y(r) ", " #o "(%[out])\n\t"
#define TIRN_TRANSPOSE_OUT(o0, o1, o2, o3, o4, o5, o6, o7)                                                    \
    "vpunpckldq %%ymm1, %%ymm0, %%ymm8\n\tvpunpckhdq %%ymm1, %%ymm0, %%ymm9\n\t"                               \
    "vpunpckldq %%ymm3, %%ymm2, %%ymm10\n\tvpunpckhdq %%ymm3, %%ymm2, %%ymm11\n\t"                             \
    "vpunpckldq %%ymm5, %%ymm4, %%ymm12\n\tvpunpckhdq %%ymm5, %%ymm4, %%ymm13\n\t"                             \
    "vpunpckldq %%ymm7, %%ymm6, %%ymm14\n\tvpunpckhdq %%ymm7, %%ymm6, %%ymm15\n\t"                             \
    "vpunpcklqdq %%ymm10, %%ymm8, %%ymm0\n\tvpunpckhqdq %%ymm10, %%ymm8, %%ymm1\n\t"                           \
    "vpunpcklqdq %%ymm11, %%ymm9, %%ymm2\n\tvpunpckhqdq %%ymm11, %%ymm9, %%ymm3\n\t"                           \
    "vpunpcklqdq %%ymm14, %%ymm12, %%ymm4\n\tvpunpckhqdq %%ymm14, %%ymm12, %%ymm5\n\t"                         \
    "vpunpcklqdq %%ymm15, %%ymm13, %%ymm6\n\tvpunpckhqdq %%ymm15, %%ymm13, %%ymm7\n\t"                         \
    "vperm2i128 $0x20, %%ymm4, %%ymm0, %%ymm8\n\tvperm2i128 $0x31, %%ymm4, %%ymm0, %%ymm12\n\t"                \
    "vperm2i128 $0x20, %%ymm5, %%ymm1, %%ymm9\n\tvperm2i128 $0x31, %%ymm5, %%ymm1, %%ymm13\n\t"                \
    "vperm2i128 $0x20, %%ymm6, %%ymm2, %%ymm10\n\tvperm2i128 $0x31, %%ymm6, %%ymm2, %%ymm14\n\t"               \
    "vperm2i128 $0x20, %%ymm7, %%ymm3, %%ymm11\n\tvperm2i128 $0x31, %%ymm7, %%ymm3, %%ymm15\n\t"               \
    TIRN_XOR_OUT(8, o0) TIRN_XOR_OUT(9, o1) TIRN_XOR_OUT(10, o2) TIRN_XOR_OUT(11, o3)                         \
    TIRN_XOR_OUT(12, o4) TIRN_XOR_OUT(13, o5) TIRN_XOR_OUT(14, o6) TIRN_XOR_OUT(15, o7)
#define TIRN_FINISH_GROUP                                                                                     \
    TIRN_ADD_START TIRN_TRANSPOSE_OUT(0, 64, 128, 192, 256, 320, 384, 448)                                    \
    TIRN_LOAD_HIGH TIRN_TRANSPOSE_OUT(32, 96, 160, 224, 288, 352, 416, 480)
#define TIRN_YMM_CLOBBERS                                                                                     \
    "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", \
        "xmm13", "xmm14", "xmm15"

alignas(32) constexpr uint8_t kRot16[32] = {2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,
                                            2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13};
alignas(32) constexpr uint8_t kRot8[32] = {3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14,
                                           3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14};
alignas(32) constexpr uint8_t kZeros[8 * 64] = {};

// The eight blocks of the start words, XORed with the 512 bytes at in into out.
void Group(Avx2Work& k, uint8_t* out, const uint8_t* in)
{
    __asm__ volatile(TIRN_LOAD_START "1:\n\t" TIRN_DOUBLE("", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
                                                          "", "", "")
                     "decq 1048(%[k])\n\t"
                     "jnz 1b\n\t" TIRN_FINISH_GROUP
                     :
                     : [k] "r"(&k), [in] "r"(in), [out] "r"(out), [r16] "m"(kRot16), [r8] "m"(kRot8)
                     : "cc", "memory", TIRN_YMM_CLOBBERS);
}

// The same with Poly1305 taking the 32 blocks at mac (which may be in: they
// are read before out is written): three in each double round, the last two
// after them.
void GroupMac(Avx2Work& k, uint8_t* out, const uint8_t* in, const uint8_t* mac, poly1305::Radix64& p)
{
    uint64_t tb, tc, td, tf;
    __asm__ volatile(TIRN_LOAD_START "1:\n\t" TIRN_DOUBLE(TIRN_PA(0), TIRN_PB, TIRN_PC, TIRN_PD, TIRN_PE, TIRN_PF,
                                                          TIRN_PA(16), TIRN_PB, TIRN_PC, TIRN_PD, TIRN_PE, TIRN_PF,
                                                          TIRN_PA(32), TIRN_PB, TIRN_PC, TIRN_PD, TIRN_PE, TIRN_PF)
                     "addq $48, %[m]\n\t"
                     "decq 1048(%[k])\n\t"
                     "jnz 1b\n\t" TIRN_PBLOCK(0) TIRN_PBLOCK(16) TIRN_FINISH_GROUP
                     : [m] "+r"(mac), [h0] "+r"(p.h0), [h1] "+r"(p.h1), [h2] "+r"(p.h2), [tb] "=&r"(tb),
                       [tc] "=&r"(tc), [td] "=&r"(td), [tf] "=&r"(tf)
                     : [k] "r"(&k), [in] "r"(in), [out] "r"(out), [r16] "m"(kRot16), [r8] "m"(kRot8)
                     : "rdx", "cc", "memory", TIRN_YMM_CLOBBERS);
}

// Poly1305 alone over the blocks at m, with the key in k.
void MacBlocks(const Avx2Work& k, const uint8_t* m, size_t blocks, poly1305::Radix64& p)
{
    uint64_t tb, tc, td, tf;
    for (size_t b = 0; b < blocks; b++, m += 16)
        __asm__(TIRN_PBLOCK(0)
                : [h0] "+r"(p.h0), [h1] "+r"(p.h1), [h2] "+r"(p.h2), [tb] "=&r"(tb), [tc] "=&r"(tc), [td] "=&r"(td),
                  [tf] "=&r"(tf)
                : [k] "r"(&k), [m] "r"(m), "m"(*reinterpret_cast<const uint8_t(*)[16]>(m)), "m"(k.r0), "m"(k.r1),
                  "m"(k.s1)
                : "rdx", "cc");
}

TIRN_AVX2 void StartWords(Avx2Work& k, const uint32_t* state, uint32_t counter)
{
    for (int i = 0; i < 16; i++)
        k.start[i] = _mm256_set1_epi32(static_cast<int>(state[i]));
    const __m256i lanes = _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    k.start[12] = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(counter)), lanes);
}

TIRN_AVX2 void NextGroup(Avx2Work& k)
{
    k.start[12] = _mm256_add_epi32(k.start[12], _mm256_set1_epi32(8));
}

void SetMacKey(Avx2Work& k, const poly1305::Radix64& p)
{
    k.r0 = p.r0;
    k.r1 = p.r1;
    k.s1 = p.s1;
}

// Blocks from the group k starts at (whose counter is counter).
TIRN_AVX2 void Avx2From(Avx2Work& k, const uint32_t* state, uint32_t counter, uint8_t* out, const uint8_t* in,
                        size_t blocks)
{
    for (; blocks >= 8; blocks -= 8, counter += 8, in += 8 * 64, out += 8 * 64) {
        Group(k, out, in);
        NextGroup(k);
    }
    if (blocks >= 2) {
        // A part of a group: its keystream whole, then as much as is needed.
        alignas(32) uint8_t stream[8 * 64];
        Group(k, stream, kZeros);
        for (size_t i = 0; i < 64 * blocks; i++)
            out[i] = static_cast<uint8_t>(in[i] ^ stream[i]);
        SecureZero(stream, sizeof stream);
    } else if (blocks == 1) {
        OneBlock(state, counter, out, in);
    }
}

TIRN_AVX2 void Avx2Impl(const uint32_t* state, uint8_t* out, const uint8_t* in, size_t blocks)
{
    if (blocks < 2) {
        if (blocks == 1)
            OneBlock(state, state[12], out, in);
        return;
    }
    Avx2Work k;
    StartWords(k, state, state[12]);
    Avx2From(k, state, state[12], out, in, blocks);
    SecureZero(&k, sizeof k);
}

void Absorb(Poly1305State* poly, const uint8_t* m, size_t blocks)
{
    if (poly1305::BlocksFn f = poly1305::SimdBlocks(blocks))
        f(poly, m, blocks);
    else
        poly1305::PortableBlocks(poly, m, blocks);
}

// Sealing: the 32 Poly1305 blocks of each group of eight ChaCha20 blocks
// are taken during the rounds of the next group.
TIRN_AVX2 void Avx2SealImpl(const uint32_t* state, uint8_t* out, const uint8_t* in, size_t blocks,
                            Poly1305State* poly)
{
    constexpr size_t kGroupBytes = 8 * 64;
    const size_t groups = blocks / 8;
    if (groups < 2) {
        Avx2Impl(state, out, in, blocks);
        Absorb(poly, out, 4 * blocks);
        return;
    }
    Avx2Work k;
    StartWords(k, state, state[12]);
    poly1305::Radix64 p = poly1305::ToRadix64(poly);
    SetMacKey(k, p);
    Group(k, out, in);
    NextGroup(k);
    for (size_t g = 1; g < groups; g++) {
        GroupMac(k, out + kGroupBytes * g, in + kGroupBytes * g, out + kGroupBytes * (g - 1), p);
        NextGroup(k);
    }
    MacBlocks(k, out + kGroupBytes * (groups - 1), 32, p);
    poly1305::FromRadix64(p, poly);
    SecureZero(&p, sizeof(p));
    const size_t rest = blocks % 8;
    const uint32_t counter = state[12] + static_cast<uint32_t>(8 * groups);
    Avx2From(k, state, counter, out + kGroupBytes * groups, in + kGroupBytes * groups, rest);
    SecureZero(&k, sizeof k);
    Absorb(poly, out + kGroupBytes * groups, 4 * rest);
}

// Opening: Poly1305 takes the ciphertext of each group during its own
// rounds, before the group is written (out may be in).
TIRN_AVX2 void Avx2OpenImpl(const uint32_t* state, uint8_t* out, const uint8_t* in, size_t blocks,
                            Poly1305State* poly)
{
    constexpr size_t kGroupBytes = 8 * 64;
    const size_t groups = blocks / 8;
    Avx2Work k;
    StartWords(k, state, state[12]);
    if (groups > 0) {
        poly1305::Radix64 p = poly1305::ToRadix64(poly);
        SetMacKey(k, p);
        for (size_t g = 0; g < groups; g++) {
            GroupMac(k, out + kGroupBytes * g, in + kGroupBytes * g, in + kGroupBytes * g, p);
            NextGroup(k);
        }
        poly1305::FromRadix64(p, poly);
        SecureZero(&p, sizeof(p));
    }
    const size_t rest = blocks % 8;
    Absorb(poly, in + kGroupBytes * groups, 4 * rest);
    const uint32_t counter = state[12] + static_cast<uint32_t>(8 * groups);
    Avx2From(k, state, counter, out + kGroupBytes * groups, in + kGroupBytes * groups, rest);
    SecureZero(&k, sizeof k);
}

} // namespace

BlocksFn Avx2Blocks()
{
    return cpu::Has(kAvx2Features) ? Avx2Impl : nullptr;
}

BlocksFn Avx512Blocks()
{
    return cpu::Has(kAvx512Features) ? Avx512Impl : nullptr;
}

SealFn Avx2Seal()
{
    return cpu::Has(kAvx2Features | cpu::kBmi2) ? Avx2SealImpl : nullptr;
}

SealFn Avx2Open()
{
    return cpu::Has(kAvx2Features | cpu::kBmi2) ? Avx2OpenImpl : nullptr;
}

} // namespace tirn::chacha

#else

namespace tirn::chacha {

BlocksFn Avx2Blocks()
{
    return nullptr;
}

BlocksFn Avx512Blocks()
{
    return nullptr;
}

SealFn Avx2Seal()
{
    return nullptr;
}

SealFn Avx2Open()
{
    return nullptr;
}

} // namespace tirn::chacha

#endif
