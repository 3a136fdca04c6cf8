// Montgomery arithmetic with AVX-512 IFMA for the exponentiations: 52-bit
// limbs, four to a 256-bit register, products whose lane sums stay
// unnormalised until the end of each product, and a masked table scan.
#include <cstring>

#include "bigint/bigint_core.h"
#include "bigint/bigint_mont.h"
#include "internal/util.h"

#if defined(__x86_64__)
#include <immintrin.h>
// Lets the compiler emit AVX-512 in the functions that carry it, whatever the build's baseline, so
// they may run only after IfmaUsable said yes. The kernel header defines it empty if it is not set
// before the include.
#define TIRN_IFMA_TARGET __attribute__((target("avx512f,avx512vl,avx512ifma")))
#endif
#include "bigint/bigint_ifma_kernel.h"

namespace tirn::bn {
namespace {

// Three to eleven vectors cover moduli of 415 to 2286 bits. The cases of TIRN_BY_VECTORS must
// match this range.
constexpr int kMinVectors = 3;
constexpr int kMaxVectors = 11;
// Two products side by side fit the registers up to this size (the prime
// factors of the largest RSA moduli).
constexpr int kMaxPairVectors = 6;
static_assert(kMaxLimbs52 == 4 * kMaxVectors);
using ifma::kMask52;
using ifma::ProductJob;

// Vectors of four limbs for a modulus of `bits` bits: R = 2^(208 N) must
// exceed 4m, which keeps every product below 2m.
int VectorsFor(int bits)
{
    // The 2 is the factor of four in R and the 207 rounds up: 2048 bits give 2257 / 208 = 10
    // vectors, so 40 limbs and R = 2^2080.
    return (bits + 2 + 207) / 208;
}

#if defined(__x86_64__)
// The AVX-512 lane operations of the kernel.
struct Avx512Lanes {
    using Vec = __m256i;
    TIRN_IFMA_TARGET static inline Vec Zero() { return _mm256_setzero_si256(); }
    TIRN_IFMA_TARGET static inline Vec Set1(uint64_t v) { return _mm256_set1_epi64x(static_cast<long long>(v)); }
    TIRN_IFMA_TARGET static inline Vec Load(const uint64_t* p)
    {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    TIRN_IFMA_TARGET static inline void Store(uint64_t* p, Vec x)
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x);
    }
    TIRN_IFMA_TARGET static inline Vec Add(Vec a, Vec b) { return _mm256_add_epi64(a, b); }
    TIRN_IFMA_TARGET static inline Vec And(Vec a, Vec b) { return _mm256_and_si256(a, b); }
    TIRN_IFMA_TARGET static inline Vec Shift52(Vec a) { return _mm256_srli_epi64(a, 52); }
    // The instruction ignores bits 52 and up of a and b, so the kernel can take mu from a lane
    // that still holds carries without masking it first.
    TIRN_IFMA_TARGET static inline Vec MaddLo(Vec acc, Vec a, Vec b) { return _mm256_madd52lo_epu64(acc, a, b); }
    TIRN_IFMA_TARGET static inline Vec MaddHi(Vec acc, Vec a, Vec b) { return _mm256_madd52hi_epu64(acc, a, b); }
    // The shift is a template parameter because the intrinsic needs a compile-time constant.
    template <int S>
    TIRN_IFMA_TARGET static inline Vec AlignR(Vec hi, Vec lo)
    {
        return _mm256_alignr_epi64(hi, lo, S);
    }
    TIRN_IFMA_TARGET static inline Vec BroadcastLow(Vec a)
    {
        return _mm256_broadcastq_epi64(_mm256_castsi256_si128(a));
    }
    TIRN_IFMA_TARGET static inline uint64_t GreaterMask(Vec a, Vec b) { return _mm256_cmpgt_epu64_mask(a, b); }
    TIRN_IFMA_TARGET static inline uint64_t EqualMask(Vec a, Vec b) { return _mm256_cmpeq_epu64_mask(a, b); }
    TIRN_IFMA_TARGET static inline Vec MaskAdd(Vec src, uint64_t k, Vec a, Vec b)
    {
        return _mm256_mask_add_epi64(src, static_cast<__mmask8>(k), a, b);
    }
    TIRN_IFMA_TARGET static inline Vec Blend(uint64_t k, Vec a, Vec b)
    {
        return _mm256_mask_blend_epi64(static_cast<__mmask8>(k), a, b);
    }
};

template <int N>
TIRN_IFMA_TARGET void Amm52Single(const ProductJob* jobs)
{
    ifma::Amm52<Avx512Lanes, N, 1>(jobs);
}

// Reads jobs[0] and jobs[1] with the same N, so both moduli must have the same vector count.
template <int N>
TIRN_IFMA_TARGET void Amm52Pair(const ProductJob* jobs)
{
    ifma::Amm52<Avx512Lanes, N, 2>(jobs);
}

template <int N>
TIRN_IFMA_TARGET void Select52(const uint64_t* table, int stride, int entries, uint32_t index, uint64_t* out)
{
    ifma::Select52<Avx512Lanes, N>(table, stride, entries, index, out);
}

#undef TIRN_IFMA_TARGET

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

// A limb starts up to 31 bits into a digit, so it can touch three digits: limb 1 starts at bit 52
// and takes 12 bits of d[1], 32 of d[2] and 8 of d[3].
void ToRadix52(const uint32_t* d, int n, uint64_t* out, int limbs)
{
    for (int i = 0; i < limbs; i++) {
        int bit = 52 * i, w = bit / 32;
        u128 acc = 0;
        for (int t = 0; t < 3; t++) {
            // Digits past the end count as zero, which pads the upper limbs.
            if (w + t < n)
                acc |= static_cast<u128>(d[w + t]) << (32 * t);
        }
        out[i] = static_cast<uint64_t>(acc >> (bit % 32)) & kMask52;
    }
}

// Two limbs always cover one digit: digit 3 starts at bit 96 and takes 8 bits of l[1] and 24 of
// l[2]. The limbs must be normalised, since overlapping bits would be merged by the OR.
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

// Scalar-field limbs below m as 52-bit limbs.
void Limbs52From(const MontField& sf, const uint64_t* l, uint64_t* out, int limbs)
{
    uint32_t d[2 * kLimbs];
    StoreLimbs(d, l, sf.limbs);
    ToRadix52(d, sf.digits, out, limbs);
}

// 2^bits mod m in 52-bit limbs by one long division, for a public m.
void DividePowerOfTwo52(const BigInt* m, int bits, uint64_t* out, int limbs)
{
    uint32_t u[kDivMaxDigits] = {};
    // The single set bit lies in digit bits / 32, so u needs one digit more than that: 144 digits
    // for R^2 at 44 limbs, where bits is 4576.
    u[bits / 32] = 1u << (bits % 32);
    uint32_t r[kDigits] = {};
    DivideDigits(u, bits / 32 + 1, m->digits, m->used, nullptr, r);
    ToRadix52(r, m->used, out, limbs);
}

} // namespace

// The vector count agrees with the one IfmaOpen computes when modulusBits is 32 times the digit
// count of the modulus.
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
    // Each case returns, so a count outside 3 to 11 falls through and leaves r unwritten.
    TIRN_BY_VECTORS(Amm52Single, vectors, &job)
#endif
    (void)r, (void)a, (void)b, (void)n, (void)vectors, (void)k0;
}

void IfmaOpen(VectorField& f, const BigInt* m, const MontField* secret)
{
    // Sized by whole digits, so leading zero bits in the top digit do not change the vector count.
    f.vectors = VectorsFor(32 * m->used);
    f.limbs = 4 * f.vectors;
    ToRadix52(m->digits, m->used, f.m.v, f.limbs);
    uint64_t inv = f.m.v[0]; // m^-1 mod 2^64 by Newton steps
    // An odd number is its own inverse modulo 8, and each step doubles the 3 correct bits: 6, 12,
    // 24, 48, 96. An even m has no such inverse.
    for (int i = 0; i < 5; i++)
        inv *= 2 - f.m.v[0] * inv;
    // Negated so that adding mu times m clears the lowest limb: a low limb of 2^52 - 1 has inverse
    // -1 and gives k0 = 1.
    f.k0 = (0 - inv) & kMask52;
    if (secret == nullptr) {
        DividePowerOfTwo52(m, 52 * f.limbs, f.one.v, f.limbs);
        DividePowerOfTwo52(m, 104 * f.limbs, f.rr.v, f.limbs);
        return;
    }
    // R52 = 2^(52 limbs) mod m in the scalar field, and R52^2 from it by
    // two products there (MontMul(2^a, 2^b) = 2^(a + b - L)).
    const MontField& sf = *secret;
    uint64_t one[kLimbs], rr[kLimbs];
    PowerOfTwoMod(sf, 52 * f.limbs, one);
    // With L = 1024 and 20 limbs, one is 2^1040; this product gives 2^(1040 + 2048 - 1024) =
    // 2^2064, and the next 2^(1040 + 2064 - 1024) = 2^2080, which is R52^2.
    MontMul(sf, rr, one, sf.rr);
    MontMul(sf, rr, one, rr);
    Limbs52From(sf, one, f.one.v, f.limbs);
    Limbs52From(sf, rr, f.rr.v, f.limbs);
    SecureZero(one, sizeof(one));
    SecureZero(rr, sizeof(rr));
}

// Inputs below 2m give a result below 2m, so products chain without a subtraction; only
// IfmaFromMont reduces fully.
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
    // Only fa's size is looked at, so fb must have the same one. Other sizes run as two single
    // products with the same results.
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
    // The kernel counts its stride in 64-bit words, hence the factor kMaxLimbs52. An index that
    // matches no entry gives zeros.
    TIRN_BY_VECTORS(Select52, f.vectors, table[0].v, kMaxLimbs52 * stride, entries, index, out.v)
#endif
    SelectEntry(table, entries, f.limbs, index, out, stride);
}

void IfmaToMont(const VectorField& f, const uint32_t* a, int n, Limbs52& out)
{
    Limbs52 t = {};
    ToRadix52(a, n, t.v, f.limbs);
    // Multiplying by R^2 and dividing by R leaves a R mod m, below 2m.
    IfmaMul(f, out, t, f.rr);
    SecureZero(&t, sizeof(t));
}

void IfmaFromMont(const VectorField& f, const Limbs52& a, const BigInt* m, uint32_t* out)
{
    // a R^-1 is at most m, and m itself becomes 0 by a mask.
    Limbs52 unit = {}, t;
    unit.v[0] = 1;
    // Multiplying by a plain 1 only divides by R. The result is (a + q m) / R with q < R and a <
    // 2m < R, hence at most m, and one subtraction is enough.
    IfmaMul(f, t, a, unit);
    int n = m->used;
    uint32_t d[kDigits], diff[kDigits];
    FromRadix52(t.v, f.limbs, d, n);
    int64_t borrow = 0;
    for (int j = 0; j < n; j++) {
        // The 64-bit difference turns negative exactly when this digit borrows: 0 - 1 - 1 = -2
        // stores 0xFFFFFFFE and borrows 1.
        int64_t s = int64_t{d[j]} - m->digits[j] - borrow;
        diff[j] = static_cast<uint32_t>(s);
        borrow = s < 0;
    }
    // A final borrow means the value was already below m and d is kept; without one it equalled m
    // and diff, which is zero, is taken.
    uint32_t keep = ct::MaskFromBit(static_cast<uint32_t>(borrow));
    for (int j = 0; j < n; j++)
        out[j] = (d[j] & keep) | (diff[j] & ~keep);
    SecureZero(&t, sizeof(t));
    SecureZero(d, sizeof(d));
    SecureZero(diff, sizeof(diff));
}

} // namespace tirn::bn
