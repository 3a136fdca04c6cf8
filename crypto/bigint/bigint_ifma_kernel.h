// The AVX-512 IFMA Montgomery kernel of bigint_ifma.cpp written once over a
// lane type V: V = the AVX-512 instructions there, or Lanes64, a portable
// model of the same instructions on four 64-bit lanes. The model is the
// kernel's twin: the same steps on the same values, which the
// constant-time check runs under valgrind (valgrind cannot execute
// AVX-512) and the kernel tests hold against the hardware. Nothing here
// branches on or indexes by a value: comparisons give lane masks, the
// carries between lanes are integer arithmetic on those masks, and the
// table scan reads every entry.
//
// V provides Vec and the lane operations below; TIRN_IFMA_TARGET (the
// target attribute in bigint_ifma.cpp, empty elsewhere) goes on every
// function, which have internal linkage in each unit that includes this.
#ifndef TIRN_BIGINT_BIGINT_IFMA_KERNEL_H
#define TIRN_BIGINT_BIGINT_IFMA_KERNEL_H

#include <cstdint>

#ifndef TIRN_IFMA_TARGET
#define TIRN_IFMA_TARGET
#endif

namespace tirn::bn::ifma {

constexpr uint64_t kMask52 = (uint64_t{1} << 52) - 1;

// One product r = a b R^-1 mod n for the kernel.
struct ProductJob {
    uint64_t* r;
    const uint64_t* a;
    const uint64_t* b;
    const uint64_t* n;
    uint64_t k0;
};

// The instructions the kernel uses, each lane by lane on plain integers,
// with masks for every lane choice.
struct Lanes64 {
    struct Vec {
        uint64_t l[4];
    };

    static Vec Zero() { return Vec{}; }
    static Vec Set1(uint64_t v) { return Vec{{v, v, v, v}}; }
    static Vec Load(const uint64_t* p) { return Vec{{p[0], p[1], p[2], p[3]}}; }
    static void Store(uint64_t* p, const Vec& x)
    {
        for (int i = 0; i < 4; i++)
            p[i] = x.l[i];
    }
    static Vec Add(const Vec& a, const Vec& b)
    {
        Vec r;
        for (int i = 0; i < 4; i++)
            r.l[i] = a.l[i] + b.l[i];
        return r;
    }
    static Vec And(const Vec& a, const Vec& b)
    {
        Vec r;
        for (int i = 0; i < 4; i++)
            r.l[i] = a.l[i] & b.l[i];
        return r;
    }
    static Vec Shift52(const Vec& a)
    {
        Vec r;
        for (int i = 0; i < 4; i++)
            r.l[i] = a.l[i] >> 52;
        return r;
    }
    // acc + the low or the high 52 bits of the 104-bit lane products of the
    // low 52 bits of a and b.
    static Vec MaddLo(const Vec& acc, const Vec& a, const Vec& b)
    {
        Vec r;
        for (int i = 0; i < 4; i++)
            r.l[i] = acc.l[i] + (static_cast<uint64_t>(static_cast<unsigned __int128>(a.l[i] & kMask52) *
                                                       (b.l[i] & kMask52)) &
                                 kMask52);
        return r;
    }
    static Vec MaddHi(const Vec& acc, const Vec& a, const Vec& b)
    {
        Vec r;
        for (int i = 0; i < 4; i++)
            r.l[i] = acc.l[i] + static_cast<uint64_t>((static_cast<unsigned __int128>(a.l[i] & kMask52) *
                                                       (b.l[i] & kMask52)) >>
                                                      52);
        return r;
    }
    // Lanes s .. s + 3 of lo (lanes 0-3) followed by hi (lanes 4-7).
    template <int S>
    static Vec AlignR(const Vec& hi, const Vec& lo)
    {
        Vec r;
        for (int i = 0; i < 4; i++)
            r.l[i] = i + S < 4 ? lo.l[i + S] : hi.l[i + S - 4];
        return r;
    }
    static Vec BroadcastLow(const Vec& a) { return Set1(a.l[0]); }
    // Bit i set when lane i of a is above (equal to) lane i of b.
    static uint64_t GreaterMask(const Vec& a, const Vec& b)
    {
        uint64_t m = 0;
        for (int i = 0; i < 4; i++)
            m |= static_cast<uint64_t>((static_cast<unsigned __int128>(b.l[i]) - a.l[i]) >> 127) << i;
        return m;
    }
    static uint64_t EqualMask(const Vec& a, const Vec& b)
    {
        uint64_t m = 0;
        for (int i = 0; i < 4; i++) {
            const uint64_t d = a.l[i] ^ b.l[i];
            m |= ((~d & (d - 1)) >> 63) << i;
        }
        return m;
    }
    // Lane i: a + b where bit i of k is set, else src.
    static Vec MaskAdd(const Vec& src, uint64_t k, const Vec& a, const Vec& b)
    {
        Vec r;
        for (int i = 0; i < 4; i++) {
            const uint64_t keep = 0 - ((k >> i) & 1);
            r.l[i] = ((a.l[i] + b.l[i]) & keep) | (src.l[i] & ~keep);
        }
        return r;
    }
    // Lane i: b where bit i of k is set, else a.
    static Vec Blend(uint64_t k, const Vec& a, const Vec& b)
    {
        Vec r;
        for (int i = 0; i < 4; i++) {
            const uint64_t keep = 0 - ((k >> i) & 1);
            r.l[i] = (b.l[i] & keep) | (a.l[i] & ~keep);
        }
        return r;
    }
};

// Lanes of up to 64 bits back to 52-bit limbs, for a value below
// 2^(52 * 4N): the high bits move up one lane, and the single carries that
// may follow ripple through integer arithmetic on the lane masks.
template <class V, int N>
TIRN_IFMA_TARGET static inline void Normalize(typename V::Vec* x)
{
    const typename V::Vec mask = V::Set1(kMask52);
    const typename V::Vec one = V::Set1(1);
    typename V::Vec prev = V::Zero();
    uint64_t generate = 0, propagate = 0;
#pragma GCC unroll 16
    for (int j = 0; j < N; j++) {
        typename V::Vec hi = V::Shift52(x[j]);
        x[j] = V::Add(V::And(x[j], mask), V::template AlignR<3>(hi, prev));
        prev = hi;
        generate |= V::GreaterMask(x[j], mask) << (4 * j);
        propagate |= V::EqualMask(x[j], mask) << (4 * j);
    }
    uint64_t carries = ((generate << 1) + propagate) ^ propagate;
#pragma GCC unroll 16
    for (int j = 0; j < N; j++)
        x[j] = V::And(V::MaskAdd(x[j], (carries >> (4 * j)) & 0xF, x[j], one), mask);
}

// r = a b 2^(-52 * 4N) mod n, below 2n for a, b below 2n; r may be a or b.
// Per limb b_i: mu from the lowest lane, the products added, and the sum
// moved down one lane. The high halves and the next limb's low products go
// into a second accumulator, which keeps them off the chain through mu. K
// independent products run side by side, which hides more of that chain.
template <class V, int N, int K>
TIRN_IFMA_TARGET static void Amm52(const ProductJob* jobs)
{
    using Vec = typename V::Vec;
    const Vec zero = V::Zero();
    Vec kv[K], va[K][N], vn[K][N], x[K][N], h[K][N];
#pragma GCC unroll 2
    for (int k = 0; k < K; k++) {
        kv[k] = V::Set1(jobs[k].k0);
        const Vec b0 = V::Set1(jobs[k].b[0]);
#pragma GCC unroll 16
        for (int j = 0; j < N; j++) {
            va[k][j] = V::Load(jobs[k].a + 4 * j);
            vn[k][j] = V::Load(jobs[k].n + 4 * j);
            x[k][j] = zero;
            h[k][j] = V::MaddLo(zero, va[k][j], b0);
        }
    }
    for (int i = 0; i < 4 * N; i++) {
#pragma GCC unroll 2
        for (int k = 0; k < K; k++) {
            const uint64_t* b = jobs[k].b;
            const Vec bi = V::Set1(b[i]);
            const Vec next = V::Set1(i + 1 < 4 * N ? b[i + 1] : 0);
#pragma GCC unroll 16
            for (int j = 0; j < N; j++)
                x[k][j] = V::Add(x[k][j], h[k][j]);
            const Vec low = V::BroadcastLow(x[k][0]);
            const Vec mu = V::MaddLo(zero, low, kv[k]);
#pragma GCC unroll 16
            for (int j = 0; j < N; j++) {
                x[k][j] = V::MaddLo(x[k][j], vn[k][j], mu);
                Vec t = V::MaddHi(zero, va[k][j], bi);
                t = V::MaddLo(t, va[k][j], next);
                h[k][j] = V::MaddHi(t, vn[k][j], mu);
            }
            // The lowest lane is now a multiple of 2^52: its carry goes on.
            const Vec carry = V::Shift52(x[k][0]);
#pragma GCC unroll 16
            for (int j = 0; j < N - 1; j++)
                x[k][j] = V::template AlignR<1>(x[k][j + 1], x[k][j]);
            x[k][N - 1] = V::template AlignR<1>(zero, x[k][N - 1]);
            x[k][0] = V::MaskAdd(x[k][0], 1, x[k][0], carry);
        }
    }
#pragma GCC unroll 2
    for (int k = 0; k < K; k++) {
#pragma GCC unroll 16
        for (int j = 0; j < N; j++)
            x[k][j] = V::Add(x[k][j], h[k][j]);
        Normalize<V, N>(x[k]);
#pragma GCC unroll 16
        for (int j = 0; j < N; j++)
            V::Store(jobs[k].r + 4 * j, x[k][j]);
    }
}

// out = table[index] for a secret index, reading every entry; the mask of
// each entry comes from a lane comparison.
template <class V, int N>
TIRN_IFMA_TARGET static void Select52(const uint64_t* table, int stride, int entries, uint32_t index, uint64_t* out)
{
    using Vec = typename V::Vec;
    const Vec want = V::Set1(index);
    Vec acc[N];
#pragma GCC unroll 16
    for (int j = 0; j < N; j++)
        acc[j] = V::Zero();
    for (int e = 0; e < entries; e++) {
        const uint64_t hit = V::EqualMask(V::Set1(static_cast<uint64_t>(e)), want);
        const uint64_t* row = table + static_cast<size_t>(e) * static_cast<size_t>(stride);
#pragma GCC unroll 16
        for (int j = 0; j < N; j++)
            acc[j] = V::Blend(hit, acc[j], V::Load(row + 4 * j));
    }
#pragma GCC unroll 16
    for (int j = 0; j < N; j++)
        V::Store(out + 4 * j, acc[j]);
}

} // namespace tirn::bn::ifma

#endif
