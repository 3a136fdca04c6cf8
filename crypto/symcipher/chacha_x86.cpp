// AVX2 and AVX-512 ChaCha20: one register per state word, holding that word
// of 8 or 16 consecutive blocks, then a transposition back to block order;
// and AVX2 ChaCha20 with Poly1305 over its output run beside it.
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

template <int N>
TIRN_AVX2 inline __m256i Rotl256(__m256i v)
{
    return _mm256_or_si256(_mm256_slli_epi32(v, N), _mm256_srli_epi32(v, 32 - N));
}

// Rotations by 16 and 8 move whole bytes: one shuffle each.
TIRN_AVX2 inline void Quarter256(__m256i& a, __m256i& b, __m256i& c, __m256i& d)
{
    const __m256i rot16 = _mm256_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2, 13, 12, 15, 14, 9,
                                          8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2);
    const __m256i rot8 = _mm256_set_epi8(14, 13, 12, 15, 10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3, 14, 13, 12, 15, 10,
                                         9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3);
    a = _mm256_add_epi32(a, b);
    d = _mm256_shuffle_epi8(_mm256_xor_si256(d, a), rot16);
    c = _mm256_add_epi32(c, d);
    b = Rotl256<12>(_mm256_xor_si256(b, c));
    a = _mm256_add_epi32(a, b);
    d = _mm256_shuffle_epi8(_mm256_xor_si256(d, a), rot8);
    c = _mm256_add_epi32(c, d);
    b = Rotl256<7>(_mm256_xor_si256(b, c));
}

// Up to eight blocks from the counter given into out; between(round) runs
// after each of the ten double rounds, for work to overlap with them.
template <class Between>
TIRN_AVX2 inline void Avx2Group(const uint32_t* state, uint32_t counter, uint8_t* out, const uint8_t* in, size_t n,
                                Between&& between)
{
    const __m256i lanes = _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    __m256i x[16];
    for (int i = 0; i < 16; i++)
        x[i] = _mm256_set1_epi32(static_cast<int>(state[i]));
    const __m256i s12 = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(counter)), lanes);
    x[12] = s12;
    for (int round = 0; round < 10; round++) {
        Quarter256(x[0], x[4], x[8], x[12]);
        Quarter256(x[1], x[5], x[9], x[13]);
        Quarter256(x[2], x[6], x[10], x[14]);
        Quarter256(x[3], x[7], x[11], x[15]);
        Quarter256(x[0], x[5], x[10], x[15]);
        Quarter256(x[1], x[6], x[11], x[12]);
        Quarter256(x[2], x[7], x[8], x[13]);
        Quarter256(x[3], x[4], x[9], x[14]);
        between(round);
    }
    for (int i = 0; i < 16; i++)
        x[i] = _mm256_add_epi32(x[i], i == 12 ? s12 : _mm256_set1_epi32(static_cast<int>(state[i])));

    __m256i t[4][4];
    for (int g = 0; g < 4; g++) {
        const __m256i ab0 = _mm256_unpacklo_epi32(x[4 * g], x[4 * g + 1]);
        const __m256i ab1 = _mm256_unpackhi_epi32(x[4 * g], x[4 * g + 1]);
        const __m256i cd0 = _mm256_unpacklo_epi32(x[4 * g + 2], x[4 * g + 3]);
        const __m256i cd1 = _mm256_unpackhi_epi32(x[4 * g + 2], x[4 * g + 3]);
        t[g][0] = _mm256_unpacklo_epi64(ab0, cd0);
        t[g][1] = _mm256_unpackhi_epi64(ab0, cd0);
        t[g][2] = _mm256_unpacklo_epi64(ab1, cd1);
        t[g][3] = _mm256_unpackhi_epi64(ab1, cd1);
    }
    for (int j = 0; j < 4; j++) {
        // Lane 0 of each register pair is block j, lane 1 block 4 + j.
        const __m256i block[2][2] = {{_mm256_permute2x128_si256(t[0][j], t[1][j], 0x20),
                                      _mm256_permute2x128_si256(t[2][j], t[3][j], 0x20)},
                                     {_mm256_permute2x128_si256(t[0][j], t[1][j], 0x31),
                                      _mm256_permute2x128_si256(t[2][j], t[3][j], 0x31)}};
        for (size_t l = 0; l < 2; l++) {
            const size_t b = 4 * l + j;
            if (b >= n)
                continue;
            __m256i* dst = reinterpret_cast<__m256i*>(out + 64 * b);
            const __m256i* src = reinterpret_cast<const __m256i*>(in + 64 * b);
            _mm256_storeu_si256(dst, _mm256_xor_si256(block[l][0], _mm256_loadu_si256(src)));
            _mm256_storeu_si256(dst + 1, _mm256_xor_si256(block[l][1], _mm256_loadu_si256(src + 1)));
        }
    }
}

// Blocks from the counter given.
TIRN_AVX2 void Avx2From(const uint32_t* state, uint32_t counter, uint8_t* out, const uint8_t* in, size_t blocks)
{
    while (blocks >= 2) {
        const size_t n = blocks < 8 ? blocks : 8;
        Avx2Group(state, counter, out, in, n, [](int) {});
        counter += static_cast<uint32_t>(n);
        blocks -= n;
        in += 64 * n;
        out += 64 * n;
    }
    if (blocks == 1)
        OneBlock(state, counter, out, in);
}

TIRN_AVX2 void Avx2Impl(const uint32_t* state, uint8_t* out, const uint8_t* in, size_t blocks)
{
    Avx2From(state, state[12], out, in, blocks);
}

void Absorb(Poly1305State* poly, const uint8_t* m, size_t blocks)
{
    if (poly1305::BlocksFn f = poly1305::SimdBlocks(blocks))
        f(poly, m, blocks);
    else
        poly1305::PortableBlocks(poly, m, blocks);
}

// ChaCha20 on the vector units with Poly1305 on the scalar ones: the 32
// Poly1305 blocks of each group of eight ChaCha20 blocks are taken during
// the rounds of the next group, in radix 2^64, whose products the integer
// multipliers keep up with.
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
    poly1305::Radix64 p = poly1305::ToRadix64(poly);
    uint32_t counter = state[12];
    Avx2Group(state, counter, out, in, 8, [](int) {});
    for (size_t g = 1; g < groups; g++) {
        const uint8_t* prev = out + kGroupBytes * (g - 1);
        counter += 8;
        Avx2Group(state, counter, out + kGroupBytes * g, in + kGroupBytes * g, 8, [&](int round) {
            for (int b = round * 32 / 10; b < (round + 1) * 32 / 10; b++)
                poly1305::Block64(p, prev + 16 * b);
        });
    }
    const uint8_t* last = out + kGroupBytes * (groups - 1);
    for (int b = 0; b < 32; b++)
        poly1305::Block64(p, last + 16 * b);
    poly1305::FromRadix64(p, poly);
    SecureZero(&p, sizeof(p));
    const size_t rest = blocks % 8;
    Avx2From(state, counter + 8, out + kGroupBytes * groups, in + kGroupBytes * groups, rest);
    Absorb(poly, out + kGroupBytes * groups, 4 * rest);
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
    return cpu::Has(kAvx2Features) ? Avx2SealImpl : nullptr;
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

} // namespace tirn::chacha

#endif
