// Windowed scalar multiplication of the named curves: signed windows of the
// scalar, read with no branch or address on its bits.
//  - k G from a table of multiples of the generator (with w-bit windows row
//    i holds 1..2^(w-1) times 2^(w i) G in affine form; w is 7 for P-256 and
//    5 for the others), one masked scan of a whole row and one complete
//    mixed addition per window, no doubling at all;
//  - k P for any point from a 16-entry table of P's multiples, five
//    doublings and one addition per window.
// Same points as the ladder; the table of each curve is built once, on
// first use, guarded by an atomic (no C++ runtime call, so C programs link
// the archive as before).
#ifndef TIRN_EC_ECC_WINDOWS_H
#define TIRN_EC_ECC_WINDOWS_H

#include <sched.h>

#include <atomic>
#include <cstdint>

#include "internal/ct_select.h"
#include "ec/ecc_point_ops.h"
#include "internal/util.h"

namespace tirn::ecc {

constexpr int kWindowBits = 5;
constexpr int kWindowEntries = 16; // |digit| 1..16

// Affine point (Montgomery form) and homogeneous projective point
// (x = X/Z, y = Y/Z; infinity is (0 : Y : 0)).
template <int N>
struct APoint {
    Fe<N> x, y;
};

template <class F>
struct PPoint {
    typename F::Elem x{}, y{}, z{};
};

// Signed windows of width W of a scalar given as little-endian 32-bit
// digits: k = sum d_i 2^(W i) with d_i in [-2^(W-1), 2^(W-1)], for windows
// 0 .. count-1 as long as k < 2^(W count - 1). Window i reads bits
// W i - 1 .. W i + W - 1.
inline uint32_t ScalarBits(const uint32_t* k, int kDigits, int pos, int count)
{
    // pos is public; digits past the array read as zero
    uint64_t v = 0;
    int d = pos / 32, s = pos % 32;
    if (d < kDigits)
        v = k[d];
    if (d + 1 < kDigits)
        v |= uint64_t{k[d + 1]} << 32;
    return static_cast<uint32_t>(v >> s) & ((1u << count) - 1);
}

struct SignedDigit {
    uint32_t mag; // 0 .. 2^(W-1)
    uint64_t neg; // all ones for a negative digit
};

template <int W = kWindowBits>
inline SignedDigit WindowDigit(const uint32_t* k, int kDigits, int i)
{
    uint32_t w = i == 0 ? (ScalarBits(k, kDigits, 0, W) << 1) : ScalarBits(k, kDigits, W * i - 1, W + 1);
    // w in 0..2^(W+1)-1 stands for w/2 rounded (the low bit is the carry
    // in); the top bit set means digit w/2 - 2^W, as a magnitude and a sign
    uint32_t top = ct::MaskFromBit(w >> W);
    uint32_t m = ct::Select(top, (2u << W) - 1u - w, w);
    SignedDigit r;
    r.mag = (m >> 1) + (m & 1);
    r.neg = ct::MaskFromBit64(top & 1u);
    return r;
}

// All ones when a == b (small public-width values).
inline uint64_t EqualMask64(uint32_t a, uint32_t b)
{
    return ct::MaskFromBit64(ct::IsZero(a ^ b) & 1u);
}

// R = P + Q for Q affine (not infinity), complete for every P (infinity,
// Q, -Q included): the a = -3 mixed formula of Renes, Costello and Batina,
// 11 products and 2 by b. R may be P.
template <class F>
void AddMixedComplete(const F& f, const PPoint<F>& p, const APoint<F::kLimbs>& q, const typename F::Elem& b,
                      PPoint<F>& r)
{
    if constexpr (requires { f.AddMixedPoints(r.x.v, p.x.v, q.x.v, b.v); }) {
        static_assert(sizeof(PPoint<F>) == 3 * sizeof(typename F::Elem));
        static_assert(sizeof(APoint<F::kLimbs>) == 2 * sizeof(typename F::Elem));
        f.AddMixedPoints(r.x.v, p.x.v, q.x.v, b.v);
        return;
    }
    typename F::Elem t0, t1, t2, t3, t4, x3, y3, z3;
    f.Mul(t0, p.x, q.x);
    f.Mul(t1, p.y, q.y);
    f.Add(t3, q.x, q.y);
    f.Add(t4, p.x, p.y);
    f.Mul(t3, t3, t4);
    f.Add(t4, t0, t1);
    f.Sub(t3, t3, t4);
    f.Mul(t4, q.y, p.z);
    f.Add(t4, t4, p.y);
    f.Mul(y3, q.x, p.z);
    f.Add(y3, y3, p.x);
    f.Mul(z3, b, p.z);
    f.Sub(x3, y3, z3);
    Triple(f, x3, x3);
    f.Sub(z3, t1, x3);
    f.Add(x3, t1, x3);
    f.Mul(y3, b, y3);
    Triple(f, t2, p.z);
    f.Sub(y3, y3, t2);
    f.Sub(y3, y3, t0);
    Triple(f, y3, y3);
    Triple(f, t0, t0);
    f.Sub(t0, t0, t2);
    f.Mul(t1, t4, y3);
    f.Mul(t2, t0, y3);
    f.Mul(y3, x3, z3);
    f.Add(y3, y3, t2);
    f.Mul(x3, x3, t3);
    f.Sub(x3, x3, t1);
    f.Mul(z3, z3, t4);
    f.Mul(t1, t3, t0);
    f.Add(z3, z3, t1);
    r.x = x3;
    r.y = y3;
    r.z = z3;
}

// z[i] = z[i]^-1 for count values, by one inversion (prefix products);
// prod has room for count values. Public data only (a zero spoils all).
template <class F>
void InvertBatch(const F& f, typename F::Elem* z, typename F::Elem* prod, int count)
{
    prod[0] = z[0];
    for (int i = 1; i < count; i++)
        f.Mul(prod[i], prod[i - 1], z[i]);
    typename F::Elem inv;
    f.Invert(inv, prod[count - 1]);
    for (int i = count - 1; i > 0; i--) {
        typename F::Elem zi;
        f.Mul(zi, inv, prod[i - 1]);
        f.Mul(inv, inv, z[i]);
        z[i] = zi;
    }
    z[0] = inv;
}

// The generator's table of a named curve C: kRows rows of kEntries affine
// points for windows of kBits, row i entry j = (j + 1) 2^(kBits i) G, in the
// Montgomery form every field of C shares. P-256's 7-bit windows take 37
// additions for 52 at the price of 148 KiB and 64 entries a scan.
template <class C>
struct GeneratorTable {
    using F = typename C::Fp;
    static constexpr int N = C::kLimbs;
    static constexpr int kBits = IsP256Prime<N>(C::kP) ? 7 : kWindowBits;
    static constexpr int kEntries = 1 << (kBits - 1);
    static constexpr int kRows = (C::kN.bits + kBits) / kBits;
    APoint<N> row[kRows][kEntries];
};

template <class C>
void BuildGeneratorTable(GeneratorTable<C>& tab)
{
    using F = typename C::Fp;
    constexpr int kEntries = GeneratorTable<C>::kEntries;
    F f;
    JPoint<F> base, pts[kEntries];
    f.SetLimbs(base.x, C::kGx.v);
    f.SetLimbs(base.y, C::kGy.v);
    f.ToMont(base.x, base.x);
    f.ToMont(base.y, base.y);
    f.SetOne(base.z);
    typename F::Elem z[kEntries], prod[kEntries];
    for (int i = 0; i < GeneratorTable<C>::kRows; i++) {
        pts[0] = base;
        DoublePointSafe(f, base, pts[1]);
        for (int j = 2; j < kEntries; j++)
            AddPointsSafe<F, false>(f, pts[j - 1], base, pts[j], false);
        for (int j = 0; j < kEntries; j++)
            z[j] = pts[j].z;
        InvertBatch(f, z, prod, kEntries);
        for (int j = 0; j < kEntries; j++) {
            typename F::Elem z2, z3;
            f.Sqr(z2, z[j]);
            f.Mul(z3, z2, z[j]);
            f.Mul(tab.row[i][j].x, pts[j].x, z2);
            f.Mul(tab.row[i][j].y, pts[j].y, z3);
        }
        // 2^kBits base = 2 (2^(kBits - 1) base)
        DoublePointSafe(f, pts[kEntries - 1], base);
    }
}

namespace {

// Each curve's table in static storage (internal linkage, zero until
// built) with its state: 0 not built, 1 being built, 2 ready.
template <class C>
struct TableSlot {
    static GeneratorTable<C> table;
    static std::atomic<int> state;
};
template <class C>
GeneratorTable<C> TableSlot<C>::table;
template <class C>
std::atomic<int> TableSlot<C>::state{0};

} // namespace

// The table of C, built by the first caller; any other thread that comes
// meanwhile waits for it.
template <class C>
const GeneratorTable<C>& GeneratorTableOf()
{
    using S = TableSlot<C>;
    if (S::state.load(std::memory_order_acquire) != 2) {
        int expected = 0;
        if (S::state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
            BuildGeneratorTable<C>(S::table);
            S::state.store(2, std::memory_order_release);
        } else {
            while (S::state.load(std::memory_order_acquire) != 2)
                sched_yield();
        }
    }
    return S::table;
}

// e = -e when neg is all ones.
template <class F, class Entry>
void NegateEntry(const F& f, Entry& e, uint64_t neg)
{
    typename F::Elem ny;
    f.SetZero(ny);
    f.Sub(ny, ny, e.y);
    f.Cmov(e.y, ny, neg);
}

// e = the entry of magnitude mag (1..entries) of a row, negated when neg is
// set; every entry is read, whole points at a time. mag 0 leaves e zero,
// which the caller discards.
template <class F, class Entry>
void SelectEntry(const F& f, const Entry* row, int entries, SignedDigit d, Entry& e)
{
    constexpr int kWords = static_cast<int>(sizeof(Entry) / sizeof(uint64_t));
    static_assert(sizeof(Entry) == kWords * sizeof(uint64_t), "a point is its coordinates' limbs");
    ct::SelectWords(reinterpret_cast<const uint64_t*>(row), entries, kWords, kWords, d.mag - 1,
                    reinterpret_cast<uint64_t*>(&e));
    NegateEntry(f, e, d.neg);
}

// acc = sum unless the window's digit is zero.
template <class F>
void TakeSum(const F& f, PPoint<F>& acc, const PPoint<F>& sum, SignedDigit d)
{
    uint64_t use = ~EqualMask64(d.mag, 0);
    f.Cmov(acc.x, sum.x, use);
    f.Cmov(acc.y, sum.y, use);
    f.Cmov(acc.z, sum.z, use);
}

// r = k G (k below 2^bits(n)), r in projective form; start is the form of
// infinity to begin from, (0 : y : 0) for any nonzero y (a random y
// randomises every intermediate value). Constant time in k.
template <class C, class F>
void FixedBaseMultiply(const F& f, const uint32_t* k, int kDigits, const typename F::Elem& startY, PPoint<F>& r)
{
    using T = GeneratorTable<C>;
    const T& tab = GeneratorTableOf<C>();
    typename F::Elem b;
    f.SetLimbs(b, C::kB.v);
    f.ToMont(b, b);
    PPoint<F> acc, sum;
    APoint<F::kLimbs> e;
    // The first window's sum with the starting infinity is its entry, here
    // (x Y : y Y : Y), or for a zero digit that infinity, (0 : Y : 0).
    SignedDigit d0 = WindowDigit<T::kBits>(k, kDigits, 0);
    SelectEntry(f, tab.row[0], T::kEntries, d0, e);
    const uint64_t none = EqualMask64(d0.mag, 0);
    typename F::Elem zero;
    f.SetZero(zero);
    f.Mul(acc.x, e.x, startY);
    f.Mul(acc.y, e.y, startY);
    f.Cmov(acc.y, startY, none);
    acc.z = startY;
    f.Cmov(acc.z, zero, none);
    int i = 1;
    if constexpr (requires { f.AddMixedScan(sum.x.v, acc.x.v, e.x.v, b.v, &tab.row[0][0].x.v[0], 0); }) {
        // Each addition scans the next row on the vector units meanwhile;
        // e holds window i's entry when the step for i begins.
        if (T::kEntries == 64 && f.CanAddMixedScan()) {
            SignedDigit d = WindowDigit<T::kBits>(k, kDigits, 1);
            SelectEntry(f, tab.row[1], T::kEntries, d, e);
            for (; i + 1 < T::kRows; i++) {
                SignedDigit next = WindowDigit<T::kBits>(k, kDigits, i + 1);
                f.AddMixedScan(sum.x.v, acc.x.v, e.x.v, b.v, &tab.row[i + 1][0].x.v[0], next.mag - 1u);
                TakeSum(f, acc, sum, d);
                NegateEntry(f, e, next.neg);
                d = next;
            }
            AddMixedComplete(f, acc, e, b, sum);
            TakeSum(f, acc, sum, d);
            i = T::kRows;
        }
    }
    for (; i < T::kRows; i++) {
        SignedDigit d = WindowDigit<T::kBits>(k, kDigits, i);
        SelectEntry(f, tab.row[i], T::kEntries, d, e);
        AddMixedComplete(f, acc, e, b, sum);
        TakeSum(f, acc, sum, d);
    }
    r = acc;
    SecureZero(&acc, sizeof(acc));
    SecureZero(&sum, sizeof(sum));
    SecureZero(&e, sizeof(e));
}

// acc = acc + e for Jacobian points where acc and e may be infinity but are
// never equal or opposite otherwise (the raw formula, then masks). acc's
// infinity may also be one the raw doubling left, z = 0.
template <class F>
void AddPointsNoDoubling(const F& f, JPoint<F>& acc, const JPoint<F>& e, uint64_t eInf)
{
    uint64_t accInf = InfinityMask(f, acc) | f.IsZero(acc.z);
    JPoint<F> sum;
    AddJacobianPoints(f, acc, e, sum);
    PointCmov(f, sum, e, accInf);
    PointCmov(f, sum, acc, eInf);
    acc = sum;
}

// r = k P for a point P of prime order n above 32 (not infinity, Jacobian,
// Montgomery form) and k below 2^bits(n), signed 5-bit windows from the top:
// five doublings and one addition per window, the window's entry read by a
// masked scan of the 16 multiples of P. Inside the loop the running sum is
// a multiple of P below n / 8 while the entry is at most 16 P, so the two
// never meet but as infinity; only the last addition can meet its own
// entry (k = 2 d mod n) or its negative (k = n) and takes the full safe
// addition. The doublings are the raw formula: the running sum at infinity
// only keeps z = 0 (2YZ, and no point of odd order has Y = 0), which the
// additions take for infinity. Constant time in k.
template <class F>
void WindowMultiply(const F& f, const uint32_t* k, int kDigits, int nBits, const JPoint<F>& p, JPoint<F>& r)
{
    JPoint<F> tab[kWindowEntries];
    tab[0] = p;
    for (int j = 1; j < kWindowEntries; j++) {
        if (j % 2 == 1)
            DoublePointSafe(f, tab[j / 2], tab[j]);
        else
            AddJacobianPoints(f, tab[j - 1], p, tab[j]);
    }
    const int rows = (nBits + kWindowBits) / kWindowBits;
    JPoint<F> acc, e;
    SetInfinity(f, acc);
    for (int i = rows - 1; i >= 0; i--) {
        for (int d = 0; i != rows - 1 && d < kWindowBits; d++)
            DoubleJacobianPoint(f, acc, acc);
        SignedDigit d = WindowDigit(k, kDigits, i);
        SelectEntry(f, tab, kWindowEntries, d, e);
        uint64_t eInf = EqualMask64(d.mag, 0);
        // infinity as the formulas know it, z = 1
        JPoint<F> inf;
        SetInfinity(f, inf);
        PointCmov(f, e, inf, eInf);
        if (i != 0) {
            AddPointsNoDoubling(f, acc, e, eInf);
        } else {
            PointCmov(f, acc, inf, f.IsZero(acc.z));
            AddPointsSafe<F, true>(f, acc, e, acc, false);
        }
    }
    r = acc;
    SecureZero(tab, sizeof(tab));
    SecureZero(&acc, sizeof(acc));
    SecureZero(&e, sizeof(e));
}

// Affine normal form (z = 1) of a projective point by one constant-time
// inverse, x = X/Z and y = Y/Z; infinity (Z = 0) gives (0, 0, 1), as
// MapAffine does.
template <class F>
void MapProjectiveAffine(const F& f, const PPoint<F>& p, JPoint<F>& r)
{
    typename F::Elem inv{};
    f.Invert(inv, p.z);
    // Z^-1 itself, not its Montgomery form: the products then leave x and y
    // in normal form
    f.FromMont(inv, inv);
    f.Mul(r.x, p.x, inv);
    f.Mul(r.y, p.y, inv);
    f.SetSmall(r.z, 1);
    SecureZero(&inv, sizeof(inv));
}

// Verification's multiplications, for public scalars and points: branches
// and table addresses follow the scalars, which signing never runs.

// R = P + Q for an affine Q (not infinity) and a Jacobian P, the cases P at
// infinity, P = Q and P = -Q by branches: 8 products and 3 squares.
template <class F>
void AddMixedPublic(const F& f, JPoint<F>& p, const APoint<F::kLimbs>& q)
{
    if (InfinityMask(f, p) != 0) {
        p.x = q.x;
        p.y = q.y;
        f.SetOne(p.z);
        return;
    }
    typename F::Elem z1z1, u2, s2, h, rr, hh, hhh, v, t;
    f.Sqr(z1z1, p.z);
    f.Mul(u2, q.x, z1z1);
    f.Mul(s2, p.z, z1z1);
    f.Mul(s2, q.y, s2);
    f.Sub(h, u2, p.x);
    f.Sub(rr, s2, p.y);
    if (f.IsZero(h) != 0) {
        if (f.IsZero(rr) != 0) {
            JPoint<F> d;
            d.x = q.x;
            d.y = q.y;
            f.SetOne(d.z);
            DoubleJacobianPoint(f, d, p);
        } else {
            SetInfinity(f, p);
        }
        return;
    }
    f.Sqr(hh, h);
    f.Mul(hhh, h, hh);
    f.Mul(v, p.x, hh);
    f.Sqr(t, rr);
    f.Sub(t, t, hhh);
    f.Sub(t, t, v);
    f.Sub(p.x, t, v);
    f.Sub(t, v, p.x);
    f.Mul(t, rr, t);
    f.Mul(hhh, p.y, hhh);
    f.Sub(p.y, t, hhh);
    f.Mul(p.z, p.z, h);
}

// r = k G for a public k below n: the generator's table read directly, one
// mixed addition per nonzero window.
template <class C, class F>
void FixedBaseMultiplyPublic(const F& f, const uint32_t* k, int kDigits, JPoint<F>& r)
{
    using T = GeneratorTable<C>;
    const T& tab = GeneratorTableOf<C>();
    SetInfinity(f, r);
    for (int i = 0; i < T::kRows; i++) {
        SignedDigit d = WindowDigit<T::kBits>(k, kDigits, i);
        if (d.mag == 0)
            continue;
        APoint<F::kLimbs> e = tab.row[i][d.mag - 1];
        if (d.neg != 0) {
            typename F::Elem zero;
            f.SetZero(zero);
            f.Sub(e.y, zero, e.y);
        }
        AddMixedPublic(f, r, e);
    }
}

constexpr int kWnafBits = 5;

// The width-5 non-adjacent form of a public k of `words` 64-bit limbs:
// digits[i] odd in -15..15 or zero, k = sum digits[i] 2^i; returns the
// digit count (64 words + 1 at most).
inline int WnafDigits(const uint64_t* kIn, int words, int8_t* digits)
{
    uint64_t k[kMaxLimbs + 1] = {};
    for (int i = 0; i < words; i++)
        k[i] = kIn[i];
    int n = 0, last = 0;
    auto nonzero = [&] {
        uint64_t acc = 0;
        for (int i = 0; i <= words; i++)
            acc |= k[i];
        return acc != 0;
    };
    while (nonzero()) {
        int d = 0;
        if (k[0] & 1) {
            d = static_cast<int>(k[0] & ((1u << kWnafBits) - 1));
            if (d >= (1 << (kWnafBits - 1)))
                d -= 1 << kWnafBits;
            // k -= d
            const uint64_t sub = static_cast<uint64_t>(static_cast<int64_t>(d));
            const uint64_t ext = d < 0 ? ~uint64_t{0} : 0;
            uint64_t borrow = 0;
            for (int i = 0; i <= words; i++) {
                const uint64_t y = i == 0 ? sub : ext;
                const u128 diff = static_cast<u128>(k[i]) - y - borrow;
                k[i] = static_cast<uint64_t>(diff);
                borrow = static_cast<uint64_t>(diff >> 64) & 1;
            }
            last = n;
        }
        digits[n++] = static_cast<int8_t>(d);
        for (int i = 0; i < words; i++)
            k[i] = (k[i] >> 1) | (k[i + 1] << 63);
        k[words] >>= 1;
    }
    return n == 0 ? 0 : last + 1;
}

// r = k P for a public k below n and a point P of order n (not infinity,
// Jacobian, Montgomery form): sliding width-5 windows over the odd
// multiples P, 3P, .., 15P.
template <class F>
void WnafMultiply(const F& f, const uint32_t* k, int kDigits, const JPoint<F>& p, JPoint<F>& r)
{
    constexpr int N = F::kLimbs;
    uint64_t limbs[N] = {};
    for (int i = 0; i < 2 * N && i < kDigits; i++)
        limbs[i / 2] |= uint64_t{k[i]} << (32 * (i % 2));
    int8_t digits[64 * N + 1];
    const int count = WnafDigits(limbs, N, digits);
    JPoint<F> odd[1 << (kWnafBits - 2)], twice;
    odd[0] = p;
    DoublePointSafe(f, p, twice);
    for (int j = 1; j < (1 << (kWnafBits - 2)); j++)
        AddPointsSafe<F, false>(f, odd[j - 1], twice, odd[j], false);
    SetInfinity(f, r);
    bool started = false;
    for (int i = count - 1; i >= 0; i--) {
        if (started && InfinityMask(f, r) == 0)
            DoubleJacobianPoint(f, r, r);
        const int d = digits[i];
        if (d == 0)
            continue;
        JPoint<F> e = odd[(d < 0 ? -d : d) / 2];
        if (d < 0) {
            typename F::Elem zero;
            f.SetZero(zero);
            f.Sub(e.y, zero, e.y);
        }
        if (started)
            AddPointsSafe<F, false>(f, r, e, r, false);
        else
            r = e;
        started = true;
    }
}

} // namespace tirn::ecc

#endif
