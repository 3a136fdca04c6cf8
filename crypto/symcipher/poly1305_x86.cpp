// Poly1305 over eight blocks at once with AVX-512: lane j runs Horner's rule
// with r^8 over blocks j, j + 8, ..., then is multiplied by r^(8 - j) and the
// lanes are summed. Limbs are 26 bits wide here, so that the products of
// 32-bit lanes fit 64 bits; the state keeps its 44/44/42-bit limbs.
#include "internal/cpu.h"
#include "internal/poly1305_backend.h"
#include "internal/util.h"
#include "internal/x86_intrinsics.h"

#if defined(__x86_64__)

#define TIRN_AVX512 __attribute__((target("avx,avx2,avx512f")))

namespace tirn::poly1305 {
namespace {

constexpr uint32_t kFeatures = cpu::kAvx | cpu::kAvx2 | cpu::kAvx512F;
constexpr uint64_t kMask26 = 0x3FFFFFF;
// Below this the powers of r cost more than the vector loop saves.
constexpr size_t kMinBlocks = 32;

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

struct Vec5 {
    __m512i v[5];
};

TIRN_AVX512 inline __m512i MulLo(__m512i x, __m512i y)
{
    return _mm512_mul_epu32(x, y);
}

TIRN_AVX512 inline __m512i Add64(__m512i x, __m512i y)
{
    return _mm512_add_epi64(x, y);
}

// a * r lane by lane before carrying, s = 5r: limbs below 2^59.
TIRN_AVX512 inline Vec5 MulRaw(const Vec5& a, const Vec5& r, const Vec5& s)
{
    const __m512i* h = a.v;
    Vec5 d;
    d.v[0] = Add64(Add64(Add64(MulLo(h[0], r.v[0]), MulLo(h[1], s.v[4])), Add64(MulLo(h[2], s.v[3]), MulLo(h[3], s.v[2]))),
                   MulLo(h[4], s.v[1]));
    d.v[1] = Add64(Add64(Add64(MulLo(h[0], r.v[1]), MulLo(h[1], r.v[0])), Add64(MulLo(h[2], s.v[4]), MulLo(h[3], s.v[3]))),
                   MulLo(h[4], s.v[2]));
    d.v[2] = Add64(Add64(Add64(MulLo(h[0], r.v[2]), MulLo(h[1], r.v[1])), Add64(MulLo(h[2], r.v[0]), MulLo(h[3], s.v[4]))),
                   MulLo(h[4], s.v[3]));
    d.v[3] = Add64(Add64(Add64(MulLo(h[0], r.v[3]), MulLo(h[1], r.v[2])), Add64(MulLo(h[2], r.v[1]), MulLo(h[3], r.v[0]))),
                   MulLo(h[4], s.v[4]));
    d.v[4] = Add64(Add64(Add64(MulLo(h[0], r.v[4]), MulLo(h[1], r.v[3])), Add64(MulLo(h[2], r.v[2]), MulLo(h[3], r.v[1]))),
                   MulLo(h[4], r.v[0]));
    return d;
}

// Carries modulo 2^130 - 5 to limbs just over 26 bits.
TIRN_AVX512 inline Vec5 Carry(Vec5 d)
{
    const __m512i mask = _mm512_set1_epi64(kMask26);
    for (int i = 0; i < 4; i++) {
        d.v[i + 1] = Add64(d.v[i + 1], _mm512_srli_epi64(d.v[i], 26));
        d.v[i] = _mm512_and_si512(d.v[i], mask);
    }
    const __m512i c = _mm512_srli_epi64(d.v[4], 26);
    d.v[4] = _mm512_and_si512(d.v[4], mask);
    d.v[0] = Add64(d.v[0], Add64(c, _mm512_slli_epi64(c, 2)));
    d.v[1] = Add64(d.v[1], _mm512_srli_epi64(d.v[0], 26));
    d.v[0] = _mm512_and_si512(d.v[0], mask);
    return d;
}

// Eight blocks as 26-bit limbs, lane j holding block j, with the 2^128 bit.
TIRN_AVX512 inline Vec5 LoadBlocks(const uint8_t* m)
{
    const __m512i a = _mm512_loadu_si512(m), b = _mm512_loadu_si512(m + 64);
    const __m512i lo = _mm512_permutex2var_epi64(a, _mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0), b);
    const __m512i hi = _mm512_permutex2var_epi64(a, _mm512_set_epi64(15, 13, 11, 9, 7, 5, 3, 1), b);
    const __m512i mask = _mm512_set1_epi64(kMask26);
    Vec5 x;
    x.v[0] = _mm512_and_si512(lo, mask);
    x.v[1] = _mm512_and_si512(_mm512_srli_epi64(lo, 26), mask);
    x.v[2] = _mm512_and_si512(_mm512_or_si512(_mm512_srli_epi64(lo, 52), _mm512_slli_epi64(hi, 12)), mask);
    x.v[3] = _mm512_and_si512(_mm512_srli_epi64(hi, 14), mask);
    x.v[4] = _mm512_or_si512(_mm512_srli_epi64(hi, 40), _mm512_set1_epi64(1 << 24));
    return x;
}

TIRN_AVX512 inline void Add(Vec5& a, const Vec5& b)
{
    for (int i = 0; i < 5; i++)
        a.v[i] = _mm512_add_epi64(a.v[i], b.v[i]);
}

TIRN_AVX512 inline Vec5 Times5(const Vec5& r)
{
    Vec5 s;
    for (int i = 0; i < 5; i++)
        s.v[i] = _mm512_add_epi64(r.v[i], _mm512_slli_epi64(r.v[i], 2));
    return s;
}

TIRN_AVX512 inline Vec5 BroadcastLane0(const Vec5& r)
{
    Vec5 b;
    for (int i = 0; i < 5; i++)
        b.v[i] = _mm512_permutexvar_epi64(_mm512_setzero_si512(), r.v[i]);
    return b;
}

// Lane j: r^(8 - j), from r..r^4 in scalar form and one vector product by r^4.
TIRN_AVX512 Vec5 LowPowers(const Poly1305State* ctx)
{
    uint64_t p[4][3], limbs[4][5];
    for (int i = 0; i < 3; i++)
        p[0][i] = ctx->r[i];
    for (int k = 1; k < 4; k++)
        Multiply(p[k - 1], ctx->r, p[k]);
    for (int k = 0; k < 4; k++) {
        Normalize(p[k]);
        To26(p[k], limbs[k]);
    }
    // Lanes 0-3 and 4-7 both r^4 .. r^1.
    Vec5 low;
    for (int i = 0; i < 5; i++)
        low.v[i] = _mm512_set_epi64(static_cast<long long>(limbs[0][i]), static_cast<long long>(limbs[1][i]),
                                    static_cast<long long>(limbs[2][i]), static_cast<long long>(limbs[3][i]),
                                    static_cast<long long>(limbs[0][i]), static_cast<long long>(limbs[1][i]),
                                    static_cast<long long>(limbs[2][i]), static_cast<long long>(limbs[3][i]));
    const Vec5 r4 = BroadcastLane0(low);
    const Vec5 high = Carry(MulRaw(low, r4, Times5(r4))); // r^8 .. r^5
    Vec5 out;
    for (int i = 0; i < 5; i++)
        out.v[i] = _mm512_mask_blend_epi64(0xF0, high.v[i], low.v[i]);
    SecureZero(p, sizeof(p));
    SecureZero(limbs, sizeof(limbs));
    return out;
}

// Two accumulators of eight lanes each take alternate groups of eight
// blocks, with r^16 per step, so that their carry chains overlap.
TIRN_AVX512 void Avx512Blocks(Poly1305State* ctx, const uint8_t* m, size_t blocks)
{
    const Vec5 tailB = LowPowers(ctx), sTailB = Times5(tailB); // r^8 .. r^1
    const Vec5 r8 = BroadcastLane0(tailB);
    const Vec5 tailA = Carry(MulRaw(tailB, r8, Times5(r8))), sTailA = Times5(tailA); // r^16 .. r^9
    const Vec5 r16 = BroadcastLane0(tailA), s16 = Times5(r16);

    uint64_t h[5];
    Normalize(ctx->h);
    To26(ctx->h, h);
    Vec5 a = LoadBlocks(m), b = LoadBlocks(m + 128);
    for (int i = 0; i < 5; i++)
        a.v[i] = _mm512_add_epi64(a.v[i], _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, static_cast<long long>(h[i])));
    const size_t pairs = blocks / 16;
    for (size_t p = 1; p < pairs; p++) {
        a = Carry(MulRaw(a, r16, s16));
        b = Carry(MulRaw(b, r16, s16));
        Add(a, LoadBlocks(m + 256 * p));
        Add(b, LoadBlocks(m + 256 * p + 128));
    }
    Vec5 d = MulRaw(a, tailA, sTailA);
    Add(d, MulRaw(b, tailB, sTailB));
    d = Carry(d);
    for (int i = 0; i < 5; i++)
        h[i] = static_cast<uint64_t>(_mm512_reduce_add_epi64(d.v[i]));
    From26(h, ctx->h);
    PortableBlocks(ctx, m + 256 * pairs, blocks % 16);

    SecureZero(h, sizeof(h));
}

} // namespace

BlocksFn SimdBlocks(size_t blocks)
{
    return blocks >= kMinBlocks && cpu::Has(kFeatures) ? Avx512Blocks : nullptr;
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
