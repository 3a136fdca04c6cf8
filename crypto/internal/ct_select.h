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
// V vectors of four words and T words after them; the accumulators stay in
// registers.
template <int V, int T>
__attribute__((target("avx2"))) inline void SelectWordsAvx2(const uint64_t* table, int entries, int stride,
                                                            uint32_t index, uint64_t* out)
{
    const __m256i want = _mm256_set1_epi64x(static_cast<long long>(index));
    const __m256i one = _mm256_set1_epi64x(1);
    __m256i acc[V];
    for (int v = 0; v < V; v++)
        acc[v] = _mm256_setzero_si256();
    uint64_t tail[T + 1] = {};
    __m256i count = _mm256_setzero_si256();
    for (int e = 0; e < entries; e++) {
        const __m256i mask = _mm256_cmpeq_epi64(count, want);
        count = _mm256_add_epi64(count, one);
        const uint64_t* row = table + static_cast<long>(e) * stride;
        for (int v = 0; v < V; v++) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 4 * v));
            acc[v] = _mm256_or_si256(acc[v], _mm256_and_si256(x, mask));
        }
        if constexpr (T > 0) {
            const uint64_t m64 = static_cast<uint64_t>(_mm256_extract_epi64(mask, 0));
            for (int j = 0; j < T; j++)
                tail[j] |= row[4 * V + j] & m64;
        }
    }
    for (int v = 0; v < V; v++)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * v), acc[v]);
    for (int j = 0; j < T; j++)
        out[4 * V + j] = tail[j];
}
#endif

inline void SelectWords(const uint64_t* table, int entries, int stride, int words, uint32_t index, uint64_t* out)
{
#if defined(__x86_64__)
    // the sizes of the curve points and of the RSA and DH fields
    if (cpu::Has(cpu::kAvx2)) {
        switch (words) {
        case 8: return SelectWordsAvx2<2, 0>(table, entries, stride, index, out);
        case 12: return SelectWordsAvx2<3, 0>(table, entries, stride, index, out);
        case 16: return SelectWordsAvx2<4, 0>(table, entries, stride, index, out);
        case 18: return SelectWordsAvx2<4, 2>(table, entries, stride, index, out);
        case 24: return SelectWordsAvx2<6, 0>(table, entries, stride, index, out);
        case 27: return SelectWordsAvx2<6, 3>(table, entries, stride, index, out);
        case 32: return SelectWordsAvx2<8, 0>(table, entries, stride, index, out);
        default: break;
        }
    }
#endif
    SelectWordsPortable(table, entries, stride, words, index, out);
}

} // namespace tirn::ct

#endif
