// x86-64 compression paths: SHA-1 and SHA-256 with the SHA extensions, and
// SHA-512 in assembly, its message schedule in AVX registers beside scalar
// BMI2 rounds. Compiled for the extensions by function attribute (or, for
// the assembly, by nothing at all); callers check the CPU first.
#include "hash/hash_blocks.h"

#if defined(__x86_64__)

#include <immintrin.h>

#define TIRN_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

namespace tirn {

// Four rounds on message register m[g % 4]; the schedule of the next words
// is interleaved as the instructions' latencies favour.
#define TIRN_SHA256_GROUP(g)                                                                       \
    do {                                                                                           \
        if ((g) < 4)                                                                               \
            m[(g) % 4] = _mm_shuffle_epi8(                                                         \
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * (g))), kSwap);        \
        __m128i k = _mm_add_epi32(m[(g) % 4],                                                      \
                                  _mm_load_si128(reinterpret_cast<const __m128i*>(kSha256K + 4 * (g)))); \
        s1 = _mm_sha256rnds2_epu32(s1, s0, k);                                                     \
        if ((g) >= 3 && (g) < 15) {                                                                \
            const __m128i w = _mm_alignr_epi8(m[(g) % 4], m[((g) + 3) % 4], 4);                    \
            m[((g) + 1) % 4] = _mm_sha256msg2_epu32(_mm_add_epi32(m[((g) + 1) % 4], w), m[(g) % 4]); \
        }                                                                                          \
        k = _mm_shuffle_epi32(k, 0x0e);                                                            \
        s0 = _mm_sha256rnds2_epu32(s0, s1, k);                                                     \
        if ((g) >= 1 && (g) < 13)                                                                  \
            m[((g) + 3) % 4] = _mm_sha256msg1_epu32(m[((g) + 3) % 4], m[(g) % 4]);                 \
    } while (0)

TIRN_SHA_TARGET void Sha256BlocksShaNi(uint32_t state[8], const uint8_t* data, size_t blocks)
{
    const __m128i kSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i t = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xb1);
    __m128i s1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1b);
    __m128i s0 = _mm_alignr_epi8(t, s1, 8);  // ABEF
    s1 = _mm_blend_epi16(s1, t, 0xf0);       // CDGH

    for (; blocks > 0; blocks--, data += 64) {
        const __m128i abef = s0;
        const __m128i cdgh = s1;
        __m128i m[4];
        TIRN_SHA256_GROUP(0);
        TIRN_SHA256_GROUP(1);
        TIRN_SHA256_GROUP(2);
        TIRN_SHA256_GROUP(3);
        TIRN_SHA256_GROUP(4);
        TIRN_SHA256_GROUP(5);
        TIRN_SHA256_GROUP(6);
        TIRN_SHA256_GROUP(7);
        TIRN_SHA256_GROUP(8);
        TIRN_SHA256_GROUP(9);
        TIRN_SHA256_GROUP(10);
        TIRN_SHA256_GROUP(11);
        TIRN_SHA256_GROUP(12);
        TIRN_SHA256_GROUP(13);
        TIRN_SHA256_GROUP(14);
        TIRN_SHA256_GROUP(15);
        s0 = _mm_add_epi32(s0, abef);
        s1 = _mm_add_epi32(s1, cdgh);
    }

    t = _mm_shuffle_epi32(s0, 0x1b);     // FEBA
    s1 = _mm_shuffle_epi32(s1, 0xb1);    // DCHG
    s0 = _mm_blend_epi16(t, s1, 0xf0);   // DCBA
    s1 = _mm_alignr_epi8(s1, t, 8);      // HGFE
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), s0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), s1);
}

#undef TIRN_SHA256_GROUP

// Four rounds of SHA-1 (group r of 20) on message register m[r % 4], with
// e[r % 2] carrying E into them; the schedule runs three groups ahead.
#define TIRN_SHA1_GROUP(r)                                                                         \
    do {                                                                                           \
        if ((r) < 4)                                                                               \
            m[(r) % 4] = _mm_shuffle_epi8(                                                         \
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * (r))), kSwap);        \
        if ((r) == 0)                                                                              \
            e[0] = _mm_add_epi32(e[0], m[0]);                                                      \
        else                                                                                       \
            e[(r) % 2] = _mm_sha1nexte_epu32(e[(r) % 2], m[(r) % 4]);                              \
        e[((r) + 1) % 2] = abcd;                                                                   \
        if ((r) >= 3 && (r) <= 18)                                                                 \
            m[((r) + 1) % 4] = _mm_sha1msg2_epu32(m[((r) + 1) % 4], m[(r) % 4]);                   \
        abcd = _mm_sha1rnds4_epu32(abcd, e[(r) % 2], (r) / 5);                                     \
        if ((r) >= 1 && (r) <= 16)                                                                 \
            m[((r) + 3) % 4] = _mm_sha1msg1_epu32(m[((r) + 3) % 4], m[(r) % 4]);                   \
        if ((r) >= 2 && (r) <= 17)                                                                 \
            m[((r) + 2) % 4] = _mm_xor_si128(m[((r) + 2) % 4], m[(r) % 4]);                        \
    } while (0)

TIRN_SHA_TARGET void Sha1BlocksShaNi(uint32_t state[5], const uint8_t* data, size_t blocks)
{
    const __m128i kSwap = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1b);
    __m128i e[2];
    e[0] = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);

    for (; blocks > 0; blocks--, data += 64) {
        const __m128i abcdSave = abcd;
        const __m128i eSave = e[0];
        __m128i m[4];
        TIRN_SHA1_GROUP(0);
        TIRN_SHA1_GROUP(1);
        TIRN_SHA1_GROUP(2);
        TIRN_SHA1_GROUP(3);
        TIRN_SHA1_GROUP(4);
        TIRN_SHA1_GROUP(5);
        TIRN_SHA1_GROUP(6);
        TIRN_SHA1_GROUP(7);
        TIRN_SHA1_GROUP(8);
        TIRN_SHA1_GROUP(9);
        TIRN_SHA1_GROUP(10);
        TIRN_SHA1_GROUP(11);
        TIRN_SHA1_GROUP(12);
        TIRN_SHA1_GROUP(13);
        TIRN_SHA1_GROUP(14);
        TIRN_SHA1_GROUP(15);
        TIRN_SHA1_GROUP(16);
        TIRN_SHA1_GROUP(17);
        TIRN_SHA1_GROUP(18);
        TIRN_SHA1_GROUP(19);
        e[0] = _mm_sha1nexte_epu32(e[0], eSave);
        abcd = _mm_add_epi32(abcd, abcdSave);
    }

    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1b));
    state[4] = static_cast<uint32_t>(_mm_extract_epi32(e[0], 3));
}

#undef TIRN_SHA1_GROUP

} // namespace tirn

namespace tirn {
namespace {

// With branch protection GCC starts a naked function with its landing pad
// itself; clang leaves it to the assembly.
#if defined(__CET__) && defined(__clang__)
#define TIRN_ENDBR "endbr64\n"
#else
#define TIRN_ENDBR ""
#endif

// The whole block loop in one piece of assembly, so the frame, the W + K
// buffer and the order of the scalar and vector work are ours: the buffer
// sits in a 64-byte aligned frame and every word is written by an aligned
// 16-byte store 16 rounds before its 8-byte load (a compiler's spills and
// stores of unknown alignment made the load wait on the store at times).
//
// Rounds: a..h in r8..r15, renamed each round rather than moved; each
// round computes a ^ b, which the next takes as its b ^ c, so rbx and rax
// trade the two roles round by round (Maj = ((a ^ b) & (b ^ c)) ^ b); rcx,
// rdx, rdi are scratch. The round is kept to the fewest instructions: on
// these CPUs the rounds with the schedule beside them are bound by how many
// instructions issue, more than by the e chain.
//
// Schedule: words 2j and 2j + 1 in xmm(j % 8), sixteen rounds ahead of use;
// the last sixteen rounds, which need no new words, load the next block's
// first sixteen beside them, so no block starts on a burst of vector work.
// xmm8 rotates each word by 8 bits (a byte shuffle), xmm15 swaps the bytes
// of the input words. rbp points at K, rsi at the block; frame: W + K at
// 0..639, the state pointer at 640, the end of the input at 648, the
// caller's rsp at 656, the block the last rounds load at 664.
[[gnu::naked, gnu::noinline]] void Sha512Avx2Asm(uint64_t*, const uint8_t*, size_t, const uint64_t*)
{
    asm(TIRN_ENDBR R"(
.macro TIRN_RND a, b, c, d, e, f, g, h, m, bc, ab
    addq    \m, \h
    rorxq   $14, \e, %rdx
    rorxq   $18, \e, %rdi
    movq    \f, %rcx
    xorq    \g, %rcx
    andq    \e, %rcx
    xorq    \g, %rcx
    xorq    %rdi, %rdx
    rorxq   $41, \e, %rdi
    addq    %rcx, \h
    xorq    %rdi, %rdx
    addq    %rdx, \h
    rorxq   $28, \a, %rdx
    rorxq   $34, \a, %rdi
    addq    \h, \d
    movq    \a, \ab
    xorq    \b, \ab
    xorq    %rdi, %rdx
    rorxq   $39, \a, %rdi
    andq    \ab, \bc
    xorq    %rdi, %rdx
    xorq    \b, \bc
    addq    %rdx, \h
    addq    \bc, \h
.endm

# Words 2j, 2j + 1 into xmm x from x (j - 8), x7 (j - 7), x4 (j - 4),
# x3 (j - 3), in two halves; the second adds sigma1 of x1 (j - 1) and stores
# W + K at byte off.
.macro TIRN_SCHED1 x, x7, x4, x3
    vpalignr $8, %xmm\x, %xmm\x7, %xmm9
    vpalignr $8, %xmm\x4, %xmm\x3, %xmm10
    vpsrlq  $1, %xmm9, %xmm11
    vpsllq  $63, %xmm9, %xmm12
    vpsrlq  $7, %xmm9, %xmm13
    vpshufb %xmm8, %xmm9, %xmm14
    vpxor   %xmm12, %xmm11, %xmm11
    vpxor   %xmm14, %xmm13, %xmm13
    vpaddq  %xmm10, %xmm\x, %xmm\x
    vpxor   %xmm13, %xmm11, %xmm11
    vpaddq  %xmm11, %xmm\x, %xmm\x
.endm

.macro TIRN_SCHED2 x, x1, off
    vpsrlq  $6, %xmm\x1, %xmm9
    vpsrlq  $19, %xmm\x1, %xmm10
    vpsllq  $45, %xmm\x1, %xmm11
    vpsrlq  $61, %xmm\x1, %xmm12
    vpsllq  $3, %xmm\x1, %xmm13
    vpxor   %xmm10, %xmm9, %xmm9
    vpxor   %xmm12, %xmm11, %xmm11
    vpxor   %xmm13, %xmm9, %xmm9
    vpxor   %xmm11, %xmm9, %xmm9
    vpaddq  %xmm9, %xmm\x, %xmm\x
    vpaddq  \off(%rbp), %xmm\x, %xmm10
    vmovdqa %xmm10, \off(%rsp)
.endm

# Rounds i and i + 1 with the registers of round i, and beside them, where s
# is 1, the schedule of pair i / 2 + 8, where s is 2, the load of pair x of
# the block at 664; b ^ c comes in and goes out in rbx.
.macro TIRN_PAIR s, i, a, b, c, d, e, f, g, h, x, x7, x4, x3, x1
.if \s == 1
    TIRN_SCHED1 \x, \x7, \x4, \x3
.endif
.if \s == 2
    movq    664(%rsp), %rdx
    vmovdqu (16*\x)(%rdx), %xmm\x
    vpshufb %xmm15, %xmm\x, %xmm\x
.endif
    TIRN_RND \a, \b, \c, \d, \e, \f, \g, \h, (8*(\i))(%rsp), %rbx, %rax
.if \s == 1
    TIRN_SCHED2 \x, \x1, (8*(\i)+128)
.endif
.if \s == 2
    vpaddq  (16*\x)(%rbp), %xmm\x, %xmm9
    vmovdqa %xmm9, (16*\x)(%rsp)
.endif
    TIRN_RND \h, \a, \b, \c, \d, \e, \f, \g, (8*(\i+1))(%rsp), %rax, %rbx
.endm

# Sixteen rounds from round i, a multiple of 16, with s as in TIRN_PAIR.
.macro TIRN_ROUNDS16 s, i
    TIRN_PAIR \s, (\i+0),  %r8,  %r9,  %r10, %r11, %r12, %r13, %r14, %r15, 0, 1, 4, 5, 7
    TIRN_PAIR \s, (\i+2),  %r14, %r15, %r8,  %r9,  %r10, %r11, %r12, %r13, 1, 2, 5, 6, 0
    TIRN_PAIR \s, (\i+4),  %r12, %r13, %r14, %r15, %r8,  %r9,  %r10, %r11, 2, 3, 6, 7, 1
    TIRN_PAIR \s, (\i+6),  %r10, %r11, %r12, %r13, %r14, %r15, %r8,  %r9,  3, 4, 7, 0, 2
    TIRN_PAIR \s, (\i+8),  %r8,  %r9,  %r10, %r11, %r12, %r13, %r14, %r15, 4, 5, 0, 1, 3
    TIRN_PAIR \s, (\i+10), %r14, %r15, %r8,  %r9,  %r10, %r11, %r12, %r13, 5, 6, 1, 2, 4
    TIRN_PAIR \s, (\i+12), %r12, %r13, %r14, %r15, %r8,  %r9,  %r10, %r11, 6, 7, 2, 3, 5
    TIRN_PAIR \s, (\i+14), %r10, %r11, %r12, %r13, %r14, %r15, %r8,  %r9,  7, 0, 3, 4, 6
.endm

.macro TIRN_LOAD k
    vmovdqu (16*\k)(%rsi), %xmm\k
    vpshufb %xmm15, %xmm\k, %xmm\k
    vpaddq  (16*\k)(%rbp), %xmm\k, %xmm9
    vmovdqa %xmm9, (16*\k)(%rsp)
.endm

    pushq   %rbx
    pushq   %rbp
    pushq   %r12
    pushq   %r13
    pushq   %r14
    pushq   %r15
    movq    %rsp, %rax
    subq    $704, %rsp
    andq    $-64, %rsp
    movq    %rax, 656(%rsp)
    movq    %rdi, 640(%rsp)
    shlq    $7, %rdx
    addq    %rsi, %rdx
    movq    %rdx, 648(%rsp)
    movq    %rcx, %rbp
    cmpq    %rsi, %rdx
    je      3f
    movabsq $0x0001020304050607, %rax
    vmovq   %rax, %xmm15
    movabsq $0x08090a0b0c0d0e0f, %rax
    vpinsrq $1, %rax, %xmm15, %xmm15
    movabsq $0x0007060504030201, %rax
    vmovq   %rax, %xmm8
    movabsq $0x080f0e0d0c0b0a09, %rax
    vpinsrq $1, %rax, %xmm8, %xmm8
    .irp r, 8, 9, 10, 11, 12, 13, 14, 15
    movq    (8*(\r-8))(%rdi), %r\r
    .endr
    TIRN_LOAD 0
    TIRN_LOAD 1
    TIRN_LOAD 2
    TIRN_LOAD 3
    TIRN_LOAD 4
    TIRN_LOAD 5
    TIRN_LOAD 6
    TIRN_LOAD 7
1:
    movq    %r9, %rbx
    xorq    %r10, %rbx
    TIRN_ROUNDS16 1, 0
    TIRN_ROUNDS16 1, 16
    TIRN_ROUNDS16 1, 32
    TIRN_ROUNDS16 1, 48
    # The last rounds load the next block (the current one again after the
    # last, only to be read).
    addq    $128, %rsi
    movq    %rsi, %rdx
    cmpq    648(%rsp), %rsi
    jne     2f
    leaq    -128(%rsi), %rdx
2:
    movq    %rdx, 664(%rsp)
    TIRN_ROUNDS16 2, 64
    movq    640(%rsp), %rdi
    .irp r, 8, 9, 10, 11, 12, 13, 14, 15
    addq    (8*(\r-8))(%rdi), %r\r
    movq    %r\r, (8*(\r-8))(%rdi)
    .endr
    cmpq    648(%rsp), %rsi
    jne     1b
    # The schedule holds words of the message (key blocks, for HMAC): the
    # vector registers and the W + K buffer are cleared before returning.
    vzeroall
    .irp o, 0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 480, 512, 544, 576, 608
    vmovdqa %ymm0, \o(%rsp)
    .endr
3:
    movq    656(%rsp), %rsp
    popq    %r15
    popq    %r14
    popq    %r13
    popq    %r12
    popq    %rbp
    popq    %rbx
    ret

.purgem TIRN_RND
.purgem TIRN_SCHED1
.purgem TIRN_SCHED2
.purgem TIRN_PAIR
.purgem TIRN_ROUNDS16
.purgem TIRN_LOAD
)");
}

#undef TIRN_ENDBR

} // namespace

void Sha512BlocksAvx2(uint64_t state[8], const uint8_t* data, size_t blocks)
{
    Sha512Avx2Asm(state, data, blocks, kSha512K);
}

} // namespace tirn

#endif
