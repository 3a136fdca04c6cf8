// Masked table scans for secret indices, shared by the big-integer windows
// and the curve tables: every entry is read and the wanted one kept by a
// mask, so neither a branch nor an address depends on the index. With AVX2
// the scan runs four words at a time.
#ifndef TIRN_INTERNAL_CT_SELECT_H
#define TIRN_INTERNAL_CT_SELECT_H

#include <cstdint>

#include "internal/cpu.h"
#include "internal/util.h"
#include "internal/x86_intrinsics.h"

namespace tirn::ct {

// out[0 .. words) = table[index stride .. index stride + words) among
// `entries` entries; an index past the end leaves out zero.
inline void SelectWordsPortable(const uint64_t* table, int entries, int stride, int words, uint32_t index,
                                uint64_t* out)
{
    for (int j = 0; j < words; j++)
        out[j] = 0;
    for (int e = 0; e < entries; e++) {
        const uint64_t mask = MaskFromBit64(Equal(static_cast<uint32_t>(e), index) & 1u);
        const uint64_t* row = table + static_cast<long>(e) * stride;
        for (int j = 0; j < words; j++)
            out[j] |= row[j] & mask;
    }
}

#if defined(__x86_64__)
// One entry into accumulator set SET.
#define TIRN_SELECT_TAKE(KEEP, E, SET)                                                                \
    {                                                                                                  \
        const __m256i mask = _mm256_cmpeq_epi64(count[SET], want);                                     \
        count[SET] = _mm256_add_epi64(count[SET], two);                                                \
        const uint64_t* row = table + static_cast<long>(E) * stride;                                   \
        for (int v = 0; v < V; v++) {                                                                  \
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 4 * v));       \
            acc[SET][v] = KEEP(acc[SET][v], x, mask);                                                  \
        }                                                                                              \
        if constexpr (T > 0) {                                                                         \
            const uint64_t m64 = static_cast<uint64_t>(_mm256_extract_epi64(mask, 0));                 \
            for (int j = 0; j < T; j++)                                                                \
                tail[j] |= row[4 * V + j] & m64;                                                       \
        }                                                                                              \
    }

// V vectors of four words and T words after them; the accumulators stay in
// registers. With room for them (REGS vector registers), entries go two at
// a time on two sets of accumulators, so the or chains do not hold the loop
// back. KEEP(acc, x, mask) is acc | (x & mask).
#define TIRN_SELECT_WORDS_BODY(KEEP, REGS)                                                            \
    constexpr int S = 2 * V + 6 <= (REGS) ? 2 : 1;                                                     \
    const __m256i want = _mm256_set1_epi64x(static_cast<long long>(index));                            \
    const __m256i two = _mm256_set1_epi64x(S);                                                         \
    __m256i acc[S][V];                                                                                 \
    for (int set = 0; set < S; set++)                                                                  \
        for (int v = 0; v < V; v++)                                                                    \
            acc[set][v] = _mm256_setzero_si256();                                                      \
    uint64_t tail[T + 1] = {};                                                                         \
    __m256i count[2] = {_mm256_setzero_si256(), _mm256_set1_epi64x(1)};                                \
    int e = 0;                                                                                         \
    if constexpr (S == 2) {                                                                            \
        for (; e + 1 < entries; e += 2) {                                                              \
            TIRN_SELECT_TAKE(KEEP, e, 0)                                                               \
            TIRN_SELECT_TAKE(KEEP, e + 1, S - 1)                                                       \
        }                                                                                              \
    }                                                                                                  \
    for (; e < entries; e++) {                                                                         \
        TIRN_SELECT_TAKE(KEEP, e, 0)                                                                   \
    }                                                                                                  \
    for (int v = 0; v < V; v++) {                                                                      \
        __m256i all = acc[0][v];                                                                       \
        if constexpr (S == 2)                                                                          \
            all = _mm256_or_si256(all, acc[S - 1][v]);                                                 \
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * v), all);                             \
    }                                                                                                  \
    for (int j = 0; j < T; j++)                                                                        \
        out[4 * V + j] = tail[j];

#define TIRN_SELECT_KEEP_AVX2(acc, x, mask) _mm256_or_si256(acc, _mm256_and_si256(x, mask))
// AVX-512VL does the and and the or in one ternary-logic instruction
#define TIRN_SELECT_KEEP_AVX512(acc, x, mask) _mm256_ternarylogic_epi64(acc, x, mask, 0xF8)

template <int V, int T>
__attribute__((target("avx2"))) inline void SelectWordsAvx2(const uint64_t* table, int entries, int stride,
                                                            uint32_t index, uint64_t* out)
{
    TIRN_SELECT_WORDS_BODY(TIRN_SELECT_KEEP_AVX2, 16)
}

template <int V, int T>
__attribute__((target("avx2,avx512f,avx512vl"))) inline void SelectWordsAvx512(const uint64_t* table, int entries,
                                                                              int stride, uint32_t index,
                                                                              uint64_t* out)
{
    TIRN_SELECT_WORDS_BODY(TIRN_SELECT_KEEP_AVX512, 32)
}

#undef TIRN_SELECT_WORDS_BODY
#undef TIRN_SELECT_TAKE
#undef TIRN_SELECT_KEEP_AVX2
#undef TIRN_SELECT_KEEP_AVX512

template <int V, int T>
inline void SelectWordsBest(const uint64_t* table, int entries, int stride, uint32_t index, uint64_t* out)
{
    if (cpu::Has(cpu::kAvx512F | cpu::kAvx512VL))
        SelectWordsAvx512<V, T>(table, entries, stride, index, out);
    else
        SelectWordsAvx2<V, T>(table, entries, stride, index, out);
}
#endif

inline void SelectWords(const uint64_t* table, int entries, int stride, int words, uint32_t index, uint64_t* out)
{
#if defined(__x86_64__)
    // the sizes of the curve points and of the RSA and DH fields
    if (cpu::Has(cpu::kAvx2)) {
        switch (words) {
        case 8: return SelectWordsBest<2, 0>(table, entries, stride, index, out);
        case 12: return SelectWordsBest<3, 0>(table, entries, stride, index, out);
        case 16: return SelectWordsBest<4, 0>(table, entries, stride, index, out);
        case 18: return SelectWordsBest<4, 2>(table, entries, stride, index, out);
        case 24: return SelectWordsBest<6, 0>(table, entries, stride, index, out);
        case 27: return SelectWordsBest<6, 3>(table, entries, stride, index, out);
        case 32: return SelectWordsBest<8, 0>(table, entries, stride, index, out);
        default: break;
        }
    }
#endif
    SelectWordsPortable(table, entries, stride, words, index, out);
}

} // namespace tirn::ct

#endif
