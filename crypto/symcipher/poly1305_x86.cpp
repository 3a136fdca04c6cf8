// Poly1305 on AVX2 (four 64-bit lanes) and AVX-512 (eight): lane j of a
// vector runs Horner's rule over every kLanes-th block with a power of r,
// then is multiplied by the power that block's place calls for, and the
// lanes are summed (poly1305_x86.inc). Limbs are 26 bits wide here, so that
// the products of 32-bit lanes fit 64 bits; the state keeps its 44/44/42-bit
// limbs; the blocks that do not fill a step take the scalar code.
#include "internal/cpu.h"
#include "symcipher/poly1305_backend.h"
#include "internal/util.h"
#include "internal/x86_intrinsics.h"

#if defined(__x86_64__)

#define TIRN_AVX2 __attribute__((target("avx,avx2")))
#define TIRN_AVX512 __attribute__((target("avx,avx2,avx512f")))

namespace tirn::poly1305 {
namespace {

constexpr uint32_t kAvx2Features = cpu::kAvx | cpu::kAvx2;
constexpr uint32_t kAvx512Features = kAvx2Features | cpu::kAvx512F;
constexpr uint64_t kMask26 = 0x3FFFFFF;
// Below these the powers of r cost more than the vector loops save.
constexpr size_t kMinBlocks = 32;
constexpr size_t kMinBlocksAvx2 = 16;

// 44/44/42-bit limbs (possibly a little over) to exact 26-bit limbs.
void To26(const uint64_t* h, uint64_t* l)
{
    uint64_t t = h[0];
    l[0] = t & kMask26;
    t = (t >> 26) + (h[1] << 18);
    l[1] = t & kMask26;
    t >>= 26;
    l[2] = t & kMask26;
    t = (t >> 26) + (h[2] << 10);
    l[3] = t & kMask26;
    l[4] = t >> 26;
}

// Limbs of up to 30 bits back to the state's form, partly reduced.
void From26(uint64_t* l, uint64_t* h)
{
    uint64_t c = 0;
    for (int i = 0; i < 5; i++) {
        l[i] += c;
        c = l[i] >> 26;
        l[i] &= kMask26;
    }
    l[0] += c * 5;
    l[1] += l[0] >> 26;
    l[0] &= kMask26;
    uint64_t t = l[0] + (l[1] << 26);
    h[0] = t & kMask44;
    t = (t >> 44) + (l[2] << 8) + (l[3] << 34);
    h[1] = t & kMask44;
    t = (t >> 44) + (l[4] << 16);
    h[2] = t & kMask42;
    h[0] += (t >> 42) * 5;
}

// The lane policies: V holds kLanes 64-bit lanes; Mul multiplies their low
// 32-bit halves; Halves splits kLanes blocks into their low and high 64-bit
// words, lane j from block j; Sum adds the lanes; Lane0 is a value in lane 0
// and zeros; TakeLow takes the lanes below n from a and the rest from b.

struct Lanes4 {
    using V = __m256i;
    static constexpr size_t kLanes = 4;
    TIRN_AVX2 static V Mul(V x, V y) { return _mm256_mul_epu32(x, y); }
    TIRN_AVX2 static V Add(V x, V y) { return _mm256_add_epi64(x, y); }
    TIRN_AVX2 static V And(V x, V y) { return _mm256_and_si256(x, y); }
    TIRN_AVX2 static V Or(V x, V y) { return _mm256_or_si256(x, y); }
    template <int N>
    TIRN_AVX2 static V Shr(V x) { return _mm256_srli_epi64(x, N); }
    template <int N>
    TIRN_AVX2 static V Shl(V x) { return _mm256_slli_epi64(x, N); }
    TIRN_AVX2 static V Set1(uint64_t v) { return _mm256_set1_epi64x(static_cast<long long>(v)); }
    TIRN_AVX2 static V Load(const uint64_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
    TIRN_AVX2 static void Halves(const uint8_t* m, V& lo, V& hi)
    {
        const V a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m));
        const V b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + 32));
        lo = _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(a, b), 0xD8);
        hi = _mm256_permute4x64_epi64(_mm256_unpackhi_epi64(a, b), 0xD8);
    }
    TIRN_AVX2 static V BroadcastLane0(V x) { return _mm256_permute4x64_epi64(x, 0); }
    TIRN_AVX2 static V Lane0(uint64_t v) { return _mm256_set_epi64x(0, 0, 0, static_cast<long long>(v)); }
    TIRN_AVX2 static V TakeLow(V a, V, size_t) { return a; }
    TIRN_AVX2 static uint64_t Sum(V x)
    {
        const __m128i t = _mm_add_epi64(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
        return static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_add_epi64(t, _mm_unpackhi_epi64(t, t))));
    }
};

struct Lanes8 {
    using V = __m512i;
    static constexpr size_t kLanes = 8;
    TIRN_AVX512 static V Mul(V x, V y) { return _mm512_mul_epu32(x, y); }
    TIRN_AVX512 static V Add(V x, V y) { return _mm512_add_epi64(x, y); }
    TIRN_AVX512 static V And(V x, V y) { return _mm512_and_si512(x, y); }
    TIRN_AVX512 static V Or(V x, V y) { return _mm512_or_si512(x, y); }
    template <int N>
    TIRN_AVX512 static V Shr(V x) { return _mm512_srli_epi64(x, N); }
    template <int N>
    TIRN_AVX512 static V Shl(V x) { return _mm512_slli_epi64(x, N); }
    TIRN_AVX512 static V Set1(uint64_t v) { return _mm512_set1_epi64(static_cast<long long>(v)); }
    TIRN_AVX512 static V Load(const uint64_t* p) { return _mm512_load_si512(p); }
    TIRN_AVX512 static void Halves(const uint8_t* m, V& lo, V& hi)
    {
        const V a = _mm512_loadu_si512(m), b = _mm512_loadu_si512(m + 64);
        lo = _mm512_permutex2var_epi64(a, _mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0), b);
        hi = _mm512_permutex2var_epi64(a, _mm512_set_epi64(15, 13, 11, 9, 7, 5, 3, 1), b);
    }
    TIRN_AVX512 static V BroadcastLane0(V x) { return _mm512_permutexvar_epi64(_mm512_setzero_si512(), x); }
    TIRN_AVX512 static V Lane0(uint64_t v) { return _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, static_cast<long long>(v)); }
    // Lanes below n from a, the others from b.
    TIRN_AVX512 static V TakeLow(V a, V b, size_t n)
    {
        return _mm512_mask_blend_epi64(static_cast<__mmask8>((1u << n) - 1), b, a);
    }
    TIRN_AVX512 static uint64_t Sum(V x) { return static_cast<uint64_t>(_mm512_reduce_add_epi64(x)); }
};

namespace p256 {
using P = Lanes4;
#define TIRN_POLY_TARGET TIRN_AVX2
#include "poly1305_x86.inc"
#undef TIRN_POLY_TARGET
} // namespace p256

namespace p512 {
using P = Lanes8;
#define TIRN_POLY_TARGET TIRN_AVX512
#include "poly1305_x86.inc"
#undef TIRN_POLY_TARGET
} // namespace p512

} // namespace

BlocksFn SimdBlocks(size_t blocks)
{
    if (blocks >= kMinBlocks && cpu::Has(kAvx512Features))
        return p512::Blocks;
    if (blocks >= kMinBlocksAvx2 && cpu::Has(kAvx2Features))
        return p256::Blocks;
    return nullptr;
}

} // namespace tirn::poly1305

#else

namespace tirn::poly1305 {

BlocksFn SimdBlocks(size_t)
{
    return nullptr;
}

} // namespace tirn::poly1305

#endif
