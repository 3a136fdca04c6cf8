// Jacobian point formulas (a = -3), the safe wrappers, the scalar ladder and
// the two-scalar method, written once over a field type F so the named
// curves' fixed-width layer and any other field run the same steps and
// produce the same coordinates.
//
// F provides Elem, Mul, Sqr, Add, Sub, Halve, IsZero/Equal (all-ones masks),
// Cmov, Cswap, SetZero, SetOne (the Montgomery one), SetSmall, ToMont,
// FromMont and Invert; every call goes through a field object f.
#ifndef TIRN_EC_ECC_POINT_OPS_H
#define TIRN_EC_ECC_POINT_OPS_H

#include <cstdint>

#include "internal/util.h"

namespace tirn::ecc {

template <class F>
struct JPoint {
    typename F::Elem x{}, y{}, z{};
};

template <class F>
inline void PointCmov(const F& f, JPoint<F>& r, const JPoint<F>& a, uint64_t mask)
{
    f.Cmov(r.x, a.x, mask);
    f.Cmov(r.y, a.y, mask);
    f.Cmov(r.z, a.z, mask);
}

template <class F>
inline void PointCswap(const F& f, JPoint<F>& a, JPoint<F>& b, uint64_t mask)
{
    f.Cswap(a.x, b.x, mask);
    f.Cswap(a.y, b.y, mask);
    f.Cswap(a.z, b.z, mask);
}

template <class F>
inline void SetInfinity(const F& f, JPoint<F>& r)
{
    f.SetZero(r.x);
    f.SetZero(r.y);
    f.SetOne(r.z);
}

template <class F>
inline uint64_t InfinityMask(const F& f, const JPoint<F>& p)
{
    return f.IsZero(p.x) & f.IsZero(p.y);
}

// r = 3a and r = a - 2b, in one step where the field has one.
template <class F>
inline void Triple(const F& f, typename F::Elem& r, const typename F::Elem& a)
{
    if constexpr (requires { f.Triple(r, a); }) {
        f.Triple(r, a);
    } else {
        typename F::Elem t{};
        f.Add(t, a, a);
        f.Add(r, t, a);
    }
}

template <class F>
inline void SubTwice(const F& f, typename F::Elem& r, const typename F::Elem& a, const typename F::Elem& b)
{
    if constexpr (requires { f.SubTwice(r, a, b); }) {
        f.SubTwice(r, a, b);
    } else {
        typename F::Elem t{};
        f.Sub(t, a, b);
        f.Sub(r, t, b);
    }
}

// R = 2P; R may be P.
template <class F>
void DoubleJacobianPoint(const F& f, const JPoint<F>& p, JPoint<F>& r)
{
    if constexpr (requires { f.DoublePoint(r.x.v, p.x.v); }) {
        static_assert(sizeof(JPoint<F>) == 3 * sizeof(typename F::Elem));
        f.DoublePoint(r.x.v, p.x.v);
        return;
    }
    typename F::Elem t1{}, t2{}, m{}, y2{}, s{}, z3{}, x3{};
    f.Sqr(t1, p.z);
    f.Add(y2, p.y, p.y);
    f.Mul(z3, y2, p.z); // 2YZ
    f.Sub(t2, p.x, t1);
    f.Add(t1, p.x, t1);
    f.Mul(t2, t1, t2);
    Triple(f, m, t2);
    f.Sqr(y2, y2);
    f.Sqr(t2, y2);
    f.Halve(t2, t2);
    f.Mul(s, y2, p.x);
    f.Sqr(x3, m);
    SubTwice(f, x3, x3, s);
    f.Sub(t1, s, x3);
    f.Mul(t1, m, t1);
    f.Sub(r.y, t1, t2);
    r.x = x3;
    r.z = z3;
}

// R = P + Q by the raw formulas (H = U1 - U2, r = S1 - S2); R may alias.
template <class F>
void AddJacobianPoints(const F& f, const JPoint<F>& p, const JPoint<F>& q, JPoint<F>& r)
{
    if constexpr (requires { f.AddPoints(r.x.v, p.x.v, q.x.v); }) {
        static_assert(sizeof(JPoint<F>) == 3 * sizeof(typename F::Elem));
        f.AddPoints(r.x.v, p.x.v, q.x.v);
        return;
    }
    typename F::Elem z1z1{}, z2z2{}, u1{}, u2{}, s1{}, s2{}, h{}, rr{}, hh{}, t{}, x3{}, y3{}, z3{};
    f.Sqr(z1z1, p.z);
    f.Sqr(z2z2, q.z);
    f.Mul(u1, p.x, z2z2);
    f.Mul(u2, q.x, z1z1);
    f.Mul(s1, q.z, z2z2);
    f.Mul(s1, p.y, s1);
    f.Mul(s2, p.z, z1z1);
    f.Mul(s2, q.y, s2);
    f.Sub(h, u1, u2);
    f.Sub(rr, s1, s2);
    f.Mul(z3, p.z, q.z);
    f.Mul(z3, z3, h);
    f.Sqr(hh, h);
    f.Add(u1, u1, u2);
    f.Mul(u1, u1, hh); // (U1 + U2) H^2
    f.Sqr(x3, rr);
    f.Sub(x3, x3, u1);
    f.Mul(hh, hh, h); // H^3
    f.Add(s1, s1, s2);
    f.Mul(s1, s1, hh);
    SubTwice(f, t, u1, x3);
    f.Mul(t, rr, t);
    f.Sub(y3, t, s1);
    f.Halve(r.y, y3);
    r.x = x3;
    r.z = z3;
}

// 2P, with the point at infinity copied unchanged. Constant time.
template <class F>
void DoublePointSafe(const F& f, const JPoint<F>& p, JPoint<F>& r)
{
    uint64_t inf = InfinityMask(f, p);
    JPoint<F> d{};
    DoubleJacobianPoint(f, p, d);
    PointCmov(f, d, p, inf);
    r = d;
}

// P + Q handling the point at infinity and equal or opposite points.
// Returns an all-ones mask when the sum is the point at infinity. With
// kConstTime every case is computed and the result chosen by masks;
// otherwise the exceptional cases branch (public points only). qIsR tells
// that the caller's Q and R are one object, in which case P and Q are
// exchanged for the raw formula.
template <class F, bool kConstTime>
uint64_t AddPointsSafe(const F& f, const JPoint<F>& pIn, const JPoint<F>& qIn, JPoint<F>& r, bool qIsR)
{
    const JPoint<F>& p = qIsR ? qIn : pIn;
    const JPoint<F>& q = qIsR ? pIn : qIn;
    uint64_t infP = InfinityMask(f, pIn);
    uint64_t infQ = InfinityMask(f, qIn);
    uint64_t sameXZ = f.Equal(p.x, q.x) & f.Equal(p.z, q.z);
    uint64_t sameY = f.Equal(p.y, q.y);
    if (!kConstTime) {
        if (infP) {
            r = qIn;
            return 0;
        }
        if (infQ) {
            r = pIn;
            return 0;
        }
    }
    JPoint<F> sum{};
    AddJacobianPoints(f, p, q, sum);
    uint64_t zZero = f.IsZero(sum.z);
    uint64_t xyZero = f.IsZero(sum.x) & f.IsZero(sum.y);
    uint64_t needDouble = (sameXZ & sameY) | (~sameXZ & zZero & xyZero);
    uint64_t toInf = (sameXZ & ~sameY) | (~sameXZ & zZero & ~xyZero);
    JPoint<F> dbl{};
    if (kConstTime || needDouble) {
        dbl = q;
        // a Q with z = 0 is doubled as if z were one
        typename F::Elem one{};
        f.SetOne(one);
        f.Cmov(dbl.z, one, f.IsZero(q.z) & ~(sameXZ & sameY));
        DoubleJacobianPoint(f, dbl, dbl);
        PointCmov(f, sum, dbl, needDouble);
    }
    JPoint<F> inf{};
    SetInfinity(f, inf);
    PointCmov(f, sum, inf, toInf);
    PointCmov(f, sum, pIn, infQ);
    PointCmov(f, sum, qIn, infP);
    r = sum;
    return toInf & ~infP & ~infQ;
}

// Multiplies by the scalar whose little-endian 32-bit digits are k (bits
// 0..bits, digits above the array read as zero) with the regular ladder:
// one masked swap, one doubling and one addition per bit. g in Montgomery
// form. With a randomiser, T0 and T1 get fresh z before the loop;
// randomise(point) returns 0 or an error code.
// kConstTime false (public scalars only) lets the additions skip the
// doubling their exceptional case needs when it does not arise.
template <class F, class Randomise, bool kConstTime = true>
int RunScalarLadder(const F& f, const uint32_t* k, int kDigits, int bits, const JPoint<F>& g, JPoint<F>& r,
                    Randomise&& randomise)
{
    auto bitAt = [&](int i) -> uint64_t {
        int d = i / 32;
        return d < kDigits ? (k[d] >> (i % 32)) & 1u : 0u;
    };
    JPoint<F> t0 = g, t1 = g, t2;
    int err = randomise(t0);
    if (err == 0)
        err = randomise(t1);
    if (err != 0) {
        SecureZero(&t0, sizeof(t0));
        SecureZero(&t1, sizeof(t1));
        return err;
    }
    uint64_t prev = 1;
    for (int i = 1; i <= bits; i++) {
        uint64_t b = bitAt(i);
        PointCswap(f, t0, t1, ct::MaskFromBit64(b ^ prev));
        DoublePointSafe(f, t0, t0);
        AddPointsSafe<F, kConstTime>(f, t0, t1, t0, false);
        prev = b;
    }
    PointCswap(f, t0, t1, ct::MaskFromBit64(prev ^ 1));
    t2.x = g.x;
    f.SetZero(t2.y);
    f.Sub(t2.y, t2.y, g.y);
    t2.z = g.z;
    uint64_t b0 = ct::MaskFromBit64(bitAt(0));
    PointCswap(f, t0, t1, b0);
    AddPointsSafe<F, kConstTime>(f, t0, t2, t0, false);
    PointCswap(f, t0, t1, b0);
    r = t0;
    SecureZero(&t0, sizeof(t0));
    SecureZero(&t1, sizeof(t1));
    SecureZero(&t2, sizeof(t2));
    return 0;
}

// Affine normal form (z = 1) of a Montgomery-form Jacobian point given the
// inverse of its z (zero for z = 0, which gives (0, 0, 1)); MapAffine takes
// the constant-time inverse.
template <class F>
void MapAffineWith(const F& f, JPoint<F>& p, const typename F::Elem& inv)
{
    typename F::Elem t2{}, t1{};
    f.Sqr(t2, inv);
    f.Mul(t1, t2, inv);
    f.Mul(p.x, p.x, t2);
    f.Mul(p.y, p.y, t1);
    f.FromMont(p.x, p.x);
    f.FromMont(p.y, p.y);
    f.SetSmall(p.z, 1);
}

template <class F>
void MapAffine(const F& f, JPoint<F>& p)
{
    typename F::Elem inv{};
    f.Invert(inv, p.z);
    MapAffineWith(f, p, inv);
    SecureZero(&inv, sizeof(inv));
}

// u1 * A + u2 * B (Montgomery-form inputs), public data: 2-bit windows of
// both scalars read together from big-endian byte strings of equal length.
// tab holds the 16 table points (entry 0 unused).
template <class F>
void TwoPointMultiply(const F& f, const JPoint<F>& a, const uint8_t* u1, const JPoint<F>& b, const uint8_t* u2,
                      int len, JPoint<F>& c, JPoint<F>* tab)
{
    tab[1] = a;
    tab[4] = b;
    DoublePointSafe(f, tab[1], tab[2]);
    AddPointsSafe<F, false>(f, tab[1], tab[2], tab[3], false);
    DoublePointSafe(f, tab[4], tab[8]);
    AddPointsSafe<F, false>(f, tab[4], tab[8], tab[12], false);
    for (int j = 1; j <= 3; j++)
        for (int i = 1; i <= 3; i++)
            AddPointsSafe<F, false>(f, tab[4 * j], tab[i], tab[i + 4 * j], false);
    bool started = false;
    SetInfinity(f, c);
    for (int byte = 0; byte < len; byte++) {
        for (int shift = 6; shift >= 0; shift -= 2) {
            int w = ((u1[byte] >> shift) & 3) | (((u2[byte] >> shift) & 3) << 2);
            if (!started) {
                if (w == 0)
                    continue;
                c = tab[w];
                started = true;
                continue;
            }
            DoublePointSafe(f, c, c);
            DoublePointSafe(f, c, c);
            if (w != 0)
                AddPointsSafe<F, false>(f, c, tab[w], c, false);
        }
    }
}

} // namespace tirn::ecc

#endif
