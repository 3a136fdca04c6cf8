// Montgomery arithmetic with AVX-512 IFMA for the exponentiations: 52-bit
// limbs, four to a 256-bit register, products whose lane sums stay
// unnormalised until the end of each product, and a masked table scan.
#include <cstring>

#include "internal/bigint_core.h"
#include "internal/bigint_mont.h"
#include "internal/util.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tirn::bn {
namespace {

constexpr int kMinVectors = 3;
constexpr int kMaxVectors = 11;
// Two products side by side fit the registers up to this size (the prime
// factors of the largest RSA moduli).
constexpr int kMaxPairVectors = 6;
static_assert(kMaxLimbs52 == 4 * kMaxVectors);
constexpr uint64_t kMask52 = (uint64_t{1} << 52) - 1;

// Vectors of four limbs for a modulus of `bits` bits: R = 2^(208 N) must
// exceed 4m, which keeps every product below 2m.
int VectorsFor(int bits)
{
    return (bits + 2 + 207) / 208;
}

// One product r = a b R^-1 mod n for the kernel.
struct ProductJob {
    uint64_t* r;
    const uint64_t* a;
    const uint64_t* b;
    const uint64_t* n;
    uint64_t k0;
};

#if defined(__x86_64__)
#define TIRN_IFMA __attribute__((target("avx512f,avx512vl,avx512ifma")))

TIRN_IFMA inline __m256i Load(const uint64_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Lanes of up to 64 bits back to 52-bit limbs, for a value below
// 2^(52 * 4N): the high bits move up one lane, and the single carries that
// may follow ripple through integer arithmetic on the lane masks.
template <int N>
TIRN_IFMA inline void Normalize(__m256i* x)
{
    const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(kMask52));
    const __m256i one = _mm256_set1_epi64x(1);
    __m256i prev = _mm256_setzero_si256();
    uint64_t generate = 0, propagate = 0;
#pragma GCC unroll 16
    for (int j = 0; j < N; j++) {
        __m256i hi = _mm256_srli_epi64(x[j], 52);
        x[j] = _mm256_add_epi64(_mm256_and_si256(x[j], mask), _mm256_alignr_epi64(hi, prev, 3));
        prev = hi;
        generate |= uint64_t{_mm256_cmpgt_epu64_mask(x[j], mask)} << (4 * j);
        propagate |= uint64_t{_mm256_cmpeq_epu64_mask(x[j], mask)} << (4 * j);
    }
    uint64_t carries = ((generate << 1) + propagate) ^ propagate;
#pragma GCC unroll 16
    for (int j = 0; j < N; j++) {
        auto k = static_cast<__mmask8>((carries >> (4 * j)) & 0xF);
        x[j] = _mm256_and_si256(_mm256_mask_add_epi64(x[j], k, x[j], one), mask);
    }
}

// r = a b 2^(-52 * 4N) mod n, below 2n for a, b below 2n; r may be a or b.
// Per limb b_i: mu from the lowest lane, the products added, and the sum
// moved down one lane. The high halves and the next limb's low products go
// into a second accumulator, which keeps them off the chain through mu. K
// independent products run side by side, which hides more of that chain.
template <int N, int K>
TIRN_IFMA void Amm52(const ProductJob* jobs)
{
    const __m256i zero = _mm256_setzero_si256();
    __m256i kv[K], va[K][N], vn[K][N], x[K][N], h[K][N];
#pragma GCC unroll 2
    for (int k = 0; k < K; k++) {
        kv[k] = _mm256_set1_epi64x(static_cast<long long>(jobs[k].k0));
        const __m256i b0 = _mm256_set1_epi64x(static_cast<long long>(jobs[k].b[0]));
#pragma GCC unroll 16
        for (int j = 0; j < N; j++) {
            va[k][j] = Load(jobs[k].a + 4 * j);
            vn[k][j] = Load(jobs[k].n + 4 * j);
            x[k][j] = zero;
            h[k][j] = _mm256_madd52lo_epu64(zero, va[k][j], b0);
        }
    }
    for (int i = 0; i < 4 * N; i++) {
#pragma GCC unroll 2
        for (int k = 0; k < K; k++) {
            const uint64_t* b = jobs[k].b;
            const __m256i bi = _mm256_set1_epi64x(static_cast<long long>(b[i]));
            const __m256i next = _mm256_set1_epi64x(i + 1 < 4 * N ? static_cast<long long>(b[i + 1]) : 0);
#pragma GCC unroll 16
            for (int j = 0; j < N; j++)
                x[k][j] = _mm256_add_epi64(x[k][j], h[k][j]);
            const __m256i low = _mm256_broadcastq_epi64(_mm256_castsi256_si128(x[k][0]));
            const __m256i mu = _mm256_madd52lo_epu64(zero, low, kv[k]);
#pragma GCC unroll 16
            for (int j = 0; j < N; j++) {
                x[k][j] = _mm256_madd52lo_epu64(x[k][j], vn[k][j], mu);
                __m256i t = _mm256_madd52hi_epu64(zero, va[k][j], bi);
                t = _mm256_madd52lo_epu64(t, va[k][j], next);
                h[k][j] = _mm256_madd52hi_epu64(t, vn[k][j], mu);
            }
            // The lowest lane is now a multiple of 2^52: its carry goes on.
            const __m256i carry = _mm256_srli_epi64(x[k][0], 52);
#pragma GCC unroll 16
            for (int j = 0; j < N - 1; j++)
                x[k][j] = _mm256_alignr_epi64(x[k][j + 1], x[k][j], 1);
            x[k][N - 1] = _mm256_alignr_epi64(zero, x[k][N - 1], 1);
            x[k][0] = _mm256_mask_add_epi64(x[k][0], 1, x[k][0], carry);
        }
    }
#pragma GCC unroll 2
    for (int k = 0; k < K; k++) {
#pragma GCC unroll 16
        for (int j = 0; j < N; j++)
            x[k][j] = _mm256_add_epi64(x[k][j], h[k][j]);
        Normalize<N>(x[k]);
#pragma GCC unroll 16
        for (int j = 0; j < N; j++)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(jobs[k].r + 4 * j), x[k][j]);
    }
}

template <int N>
TIRN_IFMA void Amm52Single(const ProductJob* jobs)
{
    Amm52<N, 1>(jobs);
}

template <int N>
TIRN_IFMA void Amm52Pair(const ProductJob* jobs)
{
    Amm52<N, 2>(jobs);
}

// out = table[index] for a secret index, reading every entry; the mask of
// each entry comes from a comparison in a vector register.
template <int N>
TIRN_IFMA void Select52(const uint64_t* table, int stride, int entries, uint32_t index, uint64_t* out)
{
    const __m256i want = _mm256_set1_epi64x(static_cast<long long>(index));
    __m256i acc[N];
#pragma GCC unroll 16
    for (int j = 0; j < N; j++)
        acc[j] = _mm256_setzero_si256();
    for (int e = 0; e < entries; e++) {
        __mmask8 hit = _mm256_cmpeq_epi64_mask(_mm256_set1_epi64x(e), want);
        const uint64_t* row = table + static_cast<size_t>(e) * static_cast<size_t>(stride);
#pragma GCC unroll 16
        for (int j = 0; j < N; j++)
            acc[j] = _mm256_mask_blend_epi64(hit, acc[j], Load(row + 4 * j));
    }
#pragma GCC unroll 16
    for (int j = 0; j < N; j++)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * j), acc[j]);
}

#undef TIRN_IFMA

// TIRN_BY_VECTORS(F, v, args) calls F<v>(args) for the sizes above.
#define TIRN_BY_VECTORS(F, v, ...)                  \
    switch (v) {                                    \
    case 3: return F<3>(__VA_ARGS__);               \
    case 4: return F<4>(__VA_ARGS__);               \
    case 5: return F<5>(__VA_ARGS__);               \
    case 6: return F<6>(__VA_ARGS__);               \
    case 7: return F<7>(__VA_ARGS__);               \
    case 8: return F<8>(__VA_ARGS__);               \
    case 9: return F<9>(__VA_ARGS__);               \
    case 10: return F<10>(__VA_ARGS__);             \
    case 11: return F<11>(__VA_ARGS__);             \
    default: break;                                 \
    }
#endif

void ToRadix52(const uint32_t* d, int n, uint64_t* out, int limbs)
{
    for (int i = 0; i < limbs; i++) {
        int bit = 52 * i, w = bit / 32;
        u128 acc = 0;
        for (int t = 0; t < 3; t++) {
            if (w + t < n)
                acc |= static_cast<u128>(d[w + t]) << (32 * t);
        }
        out[i] = static_cast<uint64_t>(acc >> (bit % 32)) & kMask52;
    }
}

void FromRadix52(const uint64_t* l, int limbs, uint32_t* d, int n)
{
    for (int j = 0; j < n; j++) {
        int bit = 32 * j, i = bit / 52;
        u128 acc = l[i];
        if (i + 1 < limbs)
            acc |= static_cast<u128>(l[i + 1]) << 52;
        d[j] = static_cast<uint32_t>(acc >> (bit % 52));
    }
}

// 2^bits mod m in 52-bit limbs, from the scalar field of m.
void PowerOfTwo52(const MontField& sf, int bits, uint64_t* out, int limbs)
{
    uint64_t l[kLimbs];
    uint32_t d[2 * kLimbs];
    PowerOfTwoMod(sf, bits, l);
    StoreLimbs(d, l, sf.limbs);
    ToRadix52(d, sf.digits, out, limbs);
}

} // namespace

bool IfmaUsable(int modulusBits)
{
#if defined(__x86_64__)
    int v = VectorsFor(modulusBits);
    return v >= kMinVectors && v <= kMaxVectors &&
           cpu::Has(cpu::kAvx512F | cpu::kAvx512VL | cpu::kAvx512Ifma);
#else
    (void)modulusBits;
    return false;
#endif
}

void IfmaMontMul(uint64_t* r, const uint64_t* a, const uint64_t* b, const uint64_t* n, int vectors,
                 uint64_t k0)
{
#if defined(__x86_64__)
    const ProductJob job{r, a, b, n, k0};
    TIRN_BY_VECTORS(Amm52Single, vectors, &job)
#endif
    (void)r, (void)a, (void)b, (void)n, (void)vectors, (void)k0;
}

void IfmaOpen(VectorField& f, const BigInt* m, const MontField& sf)
{
    f.vectors = VectorsFor(32 * m->used);
    f.limbs = 4 * f.vectors;
    ToRadix52(m->digits, m->used, f.m.v, f.limbs);
    uint64_t inv = f.m.v[0]; // m^-1 mod 2^64 by Newton steps
    for (int i = 0; i < 5; i++)
        inv *= 2 - f.m.v[0] * inv;
    f.k0 = (0 - inv) & kMask52;
    PowerOfTwo52(sf, 52 * f.limbs, f.one.v, f.limbs);
    PowerOfTwo52(sf, 104 * f.limbs, f.rr.v, f.limbs);
}

void IfmaMul(const VectorField& f, Limbs52& r, const Limbs52& a, const Limbs52& b)
{
    IfmaMontMul(r.v, a.v, b.v, f.m.v, f.vectors, f.k0);
}

void IfmaMulPair(const VectorField& fa, const VectorField& fb, Limbs52Pair& r, const Limbs52Pair& a,
                 const Limbs52Pair& b)
{
#if defined(__x86_64__)
    const ProductJob jobs[2] = {{r.v[0].v, a.v[0].v, b.v[0].v, fa.m.v, fa.k0},
                                {r.v[1].v, a.v[1].v, b.v[1].v, fb.m.v, fb.k0}};
    switch (fa.vectors) {
    case 3: return Amm52Pair<3>(jobs);
    case 4: return Amm52Pair<4>(jobs);
    case 5: return Amm52Pair<5>(jobs);
    case 6: return Amm52Pair<6>(jobs);
    default: break;
    }
#endif
    IfmaMul(fa, r.v[0], a.v[0], b.v[0]);
    IfmaMul(fb, r.v[1], a.v[1], b.v[1]);
}

bool IfmaPairs(const VectorField& f)
{
    return f.vectors <= kMaxPairVectors;
}

void IfmaSelect(const VectorField& f, const Limbs52* table, int entries, uint32_t index, Limbs52& out, int stride)
{
#if defined(__x86_64__)
    TIRN_BY_VECTORS(Select52, f.vectors, table[0].v, kMaxLimbs52 * stride, entries, index, out.v)
#endif
    SelectEntry(table, entries, f.limbs, index, out, stride);
}

void IfmaToMont(const VectorField& f, const uint32_t* a, int n, Limbs52& out)
{
    Limbs52 t = {};
    ToRadix52(a, n, t.v, f.limbs);
    IfmaMul(f, out, t, f.rr);
    SecureZero(&t, sizeof(t));
}

void IfmaFromMont(const VectorField& f, const Limbs52& a, const BigInt* m, uint32_t* out)
{
    // a R^-1 is at most m, and m itself becomes 0 by a mask.
    Limbs52 unit = {}, t;
    unit.v[0] = 1;
    IfmaMul(f, t, a, unit);
    int n = m->used;
    uint32_t d[kDigits], diff[kDigits];
    FromRadix52(t.v, f.limbs, d, n);
    int64_t borrow = 0;
    for (int j = 0; j < n; j++) {
        int64_t s = int64_t{d[j]} - m->digits[j] - borrow;
        diff[j] = static_cast<uint32_t>(s);
        borrow = s < 0;
    }
    uint32_t keep = ct::MaskFromBit(static_cast<uint32_t>(borrow));
    for (int j = 0; j < n; j++)
        out[j] = (d[j] & keep) | (diff[j] & ~keep);
    SecureZero(&t, sizeof(t));
    SecureZero(d, sizeof(d));
    SecureZero(diff, sizeof(diff));
}

} // namespace tirn::bn
