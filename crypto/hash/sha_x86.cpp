// x86-64 compression paths: SHA-1 and SHA-256 with the SHA extensions, and
// SHA-512 with its message schedule in AVX2 registers beside scalar BMI2
// rounds. Compiled for the extensions by function attribute only; callers
// check the CPU first.
#include "hash/hash_blocks.h"
#include "hash/sha2_compress.h"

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

#define TIRN_AVX2_TARGET __attribute__((target("avx2,bmi2")))
#define TIRN_AVX2_INLINE __attribute__((target("avx2,bmi2"), always_inline)) inline

using sha2::Sha512Params;

template <int R>
TIRN_AVX2_INLINE __m128i Rotr64(__m128i x)
{
    return _mm_or_si128(_mm_srli_epi64(x, R), _mm_slli_epi64(x, 64 - R));
}

template <const int (&R)[3]>
TIRN_AVX2_INLINE __m128i SmallSigma2(__m128i x)
{
    return _mm_xor_si128(_mm_xor_si128(Rotr64<R[0]>(x), Rotr64<R[1]>(x)), _mm_srli_epi64(x, R[2]));
}

// sigma0: the rotation by 8 moves whole bytes, one shuffle; the parts of
// the rotation by 1 have no bits in common, so they are XORed in apart.
TIRN_AVX2_INLINE __m128i SmallSigma0(__m128i x)
{
    static_assert(Sha512Params::kS0[0] == 1 && Sha512Params::kS0[1] == 8 && Sha512Params::kS0[2] == 7);
    const __m128i rot8 = _mm_set_epi8(8, 15, 14, 13, 12, 11, 10, 9, 0, 7, 6, 5, 4, 3, 2, 1);
    const __m128i t = _mm_xor_si128(_mm_srli_epi64(x, 1), _mm_slli_epi64(x, 63));
    return _mm_xor_si128(_mm_xor_si128(t, _mm_srli_epi64(x, 7)), _mm_shuffle_epi8(x, rot8));
}

// Two rounds, and the schedule of the word pair J = G + 8 (16 rounds ahead)
// in x[J % 8], which holds pair J - 8 until then.
template <size_t G>
TIRN_AVX2_INLINE void Sha512Group(uint64_t (&v)[8], uint64_t& bc, __m128i (&x)[8], uint64_t* wk)
{
    sha2::RoundCore<Sha512Params, 2 * G, true>(v, bc, wk[2 * G]);
    sha2::RoundCore<Sha512Params, 2 * G + 1, true>(v, bc, wk[2 * G + 1]);
    if constexpr (G < 32) {
        constexpr size_t j = G + 8;
        const __m128i w15 = _mm_alignr_epi8(x[(j - 7) % 8], x[j % 8], 8);
        const __m128i w7 = _mm_alignr_epi8(x[(j - 3) % 8], x[(j - 4) % 8], 8);
        x[j % 8] = _mm_add_epi64(_mm_add_epi64(x[j % 8], SmallSigma0(w15)),
                                 _mm_add_epi64(w7, SmallSigma2<Sha512Params::kS1>(x[(j - 1) % 8])));
        _mm_store_si128(reinterpret_cast<__m128i*>(wk + 2 * j),
                        _mm_add_epi64(x[j % 8], _mm_load_si128(reinterpret_cast<const __m128i*>(kSha512K + 2 * j))));
    }
}

template <size_t... G>
TIRN_AVX2_INLINE void Sha512Groups(uint64_t (&v)[8], uint64_t& bc, __m128i (&x)[8], uint64_t* wk,
                                   std::index_sequence<G...>)
{
    (Sha512Group<G>(v, bc, x, wk), ...);
}

} // namespace

TIRN_AVX2_TARGET void Sha512BlocksAvx2(uint64_t state[8], const uint8_t* data, size_t blocks)
{
    const __m128i swap = _mm_set_epi64x(0x08090a0b0c0d0e0fULL, 0x0001020304050607ULL);
    for (; blocks > 0; blocks--, data += 128) {
        alignas(16) uint64_t wk[80];
        __m128i x[8];
        for (size_t j = 0; j < 8; j++) {
            x[j] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * j)), swap);
            _mm_store_si128(reinterpret_cast<__m128i*>(wk + 2 * j),
                            _mm_add_epi64(x[j], _mm_load_si128(reinterpret_cast<const __m128i*>(kSha512K + 2 * j))));
        }
        uint64_t v[8];
        for (size_t i = 0; i < 8; i++)
            v[i] = state[i];
        uint64_t bc = v[1] ^ v[2];
        Sha512Groups(v, bc, x, wk, std::make_index_sequence<40>{});
        for (size_t i = 0; i < 8; i++)
            state[i] += v[i];
    }
}

#undef TIRN_AVX2_INLINE
#undef TIRN_AVX2_TARGET

} // namespace tirn

#endif
