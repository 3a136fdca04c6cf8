// Jacobian point formulas (a = -3), the safe wrappers, the scalar ladder and
// the two-scalar method, written once over a field type F so the named
// curves' fixed-width layer and any other field run the same steps and
// produce the same coordinates.
//
// F provides Elem, Mul, Sqr, Add, Sub, Halve, IsZero/Equal (all-ones masks),
// Cmov, Cswap, SetZero, SetOne (the Montgomery one) and Invert.
#ifndef TIRN_INTERNAL_ECC_POINT_OPS_H
#define TIRN_INTERNAL_ECC_POINT_OPS_H

#include <cstdint>

#include "internal/util.h"

namespace tirn::ecc {

template <class F>
struct JPoint {
    typename F::Elem x, y, z;
};

template <class F>
inline void PointCmov(JPoint<F>& r, const JPoint<F>& a, uint64_t mask)
{
    F::Cmov(r.x, a.x, mask);
    F::Cmov(r.y, a.y, mask);
    F::Cmov(r.z, a.z, mask);
}

template <class F>
inline void PointCswap(JPoint<F>& a, JPoint<F>& b, uint64_t mask)
{
    F::Cswap(a.x, b.x, mask);
    F::Cswap(a.y, b.y, mask);
    F::Cswap(a.z, b.z, mask);
}

template <class F>
inline void SetInfinity(JPoint<F>& r)
{
    F::SetZero(r.x);
    F::SetZero(r.y);
    F::SetOne(r.z);
}

template <class F>
inline uint64_t InfinityMask(const JPoint<F>& p)
{
    return F::IsZero(p.x) & F::IsZero(p.y);
}

// R = 2P; R may be P.
template <class F>
void DoubleRaw(const JPoint<F>& p, JPoint<F>& r)
{
    typename F::Elem t1, t2, m, y2, s, z3, x3;
    F::Sqr(t1, p.z);
    F::Mul(z3, p.y, p.z);
    F::Add(z3, z3, z3);
    F::Sub(t2, p.x, t1);
    F::Add(t1, p.x, t1);
    F::Mul(t2, t1, t2);
    F::Add(m, t2, t2);
    F::Add(m, m, t2);
    F::Add(y2, p.y, p.y);
    F::Sqr(y2, y2);
    F::Sqr(t2, y2);
    F::Halve(t2, t2);
    F::Mul(s, y2, p.x);
    F::Sqr(x3, m);
    F::Sub(x3, x3, s);
    F::Sub(x3, x3, s);
    F::Sub(t1, s, x3);
    F::Mul(t1, m, t1);
    F::Sub(r.y, t1, t2);
    r.x = x3;
    r.z = z3;
}

// R = P + Q by the raw formulas (H = U1 - U2, r = S1 - S2); R may alias.
template <class F>
void AddRaw(const JPoint<F>& p, const JPoint<F>& q, JPoint<F>& r)
{
    typename F::Elem z1z1, z2z2, u1, u2, s1, s2, h, rr, hh, t, x3, y3, z3;
    F::Sqr(z1z1, p.z);
    F::Sqr(z2z2, q.z);
    F::Mul(u1, p.x, z2z2);
    F::Mul(u2, q.x, z1z1);
    F::Mul(s1, q.z, z2z2);
    F::Mul(s1, p.y, s1);
    F::Mul(s2, p.z, z1z1);
    F::Mul(s2, q.y, s2);
    F::Sub(h, u1, u2);
    F::Sub(rr, s1, s2);
    F::Mul(z3, p.z, q.z);
    F::Mul(z3, z3, h);
    F::Sqr(hh, h);
    F::Add(u1, u1, u2);
    F::Mul(u1, u1, hh); // (U1 + U2) H^2
    F::Sqr(x3, rr);
    F::Sub(x3, x3, u1);
    F::Mul(hh, hh, h); // H^3
    F::Add(s1, s1, s2);
    F::Mul(s1, s1, hh);
    F::Sub(t, u1, x3);
    F::Sub(t, t, x3);
    F::Mul(t, rr, t);
    F::Sub(y3, t, s1);
    F::Halve(r.y, y3);
    r.x = x3;
    r.z = z3;
}

// 2P, with the point at infinity copied unchanged. Constant time.
template <class F>
void DoubleSafe(const JPoint<F>& p, JPoint<F>& r)
{
    uint64_t inf = InfinityMask(p);
    JPoint<F> d;
    DoubleRaw(p, d);
    PointCmov(d, p, inf);
    r = d;
}

// P + Q handling the point at infinity and equal or opposite points.
// Returns an all-ones mask when the sum is the point at infinity. With
// kConstTime every case is computed and the result chosen by masks;
// otherwise the exceptional cases branch (public points only). qIsR tells
// that the caller's Q and R are one object, in which case P and Q are
// exchanged for the raw formula.
template <class F, bool kConstTime>
uint64_t AddSafe(const JPoint<F>& pIn, const JPoint<F>& qIn, JPoint<F>& r, bool qIsR)
{
    const JPoint<F>& p = qIsR ? qIn : pIn;
    const JPoint<F>& q = qIsR ? pIn : qIn;
    uint64_t infP = InfinityMask(pIn);
    uint64_t infQ = InfinityMask(qIn);
    uint64_t sameXZ = F::Equal(p.x, q.x) & F::Equal(p.z, q.z);
    uint64_t sameY = F::Equal(p.y, q.y);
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
    JPoint<F> sum;
    AddRaw(p, q, sum);
    uint64_t zZero = F::IsZero(sum.z);
    uint64_t xyZero = F::IsZero(sum.x) & F::IsZero(sum.y);
    uint64_t needDouble = (sameXZ & sameY) | (~sameXZ & zZero & xyZero);
    uint64_t toInf = (sameXZ & ~sameY) | (~sameXZ & zZero & ~xyZero);
    JPoint<F> dbl;
    if (kConstTime || needDouble) {
        dbl = q;
        // a Q with z = 0 is doubled as if z were one
        typename F::Elem one;
        F::SetOne(one);
        F::Cmov(dbl.z, one, F::IsZero(q.z) & ~(sameXZ & sameY));
        DoubleRaw(dbl, dbl);
        PointCmov(sum, dbl, needDouble);
    }
    JPoint<F> inf;
    SetInfinity(inf);
    PointCmov(sum, inf, toInf);
    PointCmov(sum, pIn, infQ);
    PointCmov(sum, qIn, infP);
    r = sum;
    return toInf & ~infP & ~infQ;
}

// Multiplies by the scalar whose little-endian 32-bit digits are k (bits
// 0..bits, digits above the array read as zero) with the regular ladder:
// one masked swap, one doubling and one addition per bit. g in Montgomery
// form. With a randomiser, T0 and T1 get fresh z before the loop;
// randomise(point) returns 0 or an error code.
template <class F, class Randomise>
int RunLadder(const uint32_t* k, int kDigits, int bits, const JPoint<F>& g, JPoint<F>& r, Randomise&& randomise)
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
        PointCswap(t0, t1, ct::MaskFromBit64(b ^ prev));
        DoubleSafe(t0, t0);
        AddSafe<F, true>(t0, t1, t0, false);
        prev = b;
    }
    PointCswap(t0, t1, ct::MaskFromBit64(prev ^ 1));
    t2.x = g.x;
    F::SetZero(t2.y);
    F::Sub(t2.y, t2.y, g.y);
    t2.z = g.z;
    uint64_t b0 = ct::MaskFromBit64(bitAt(0));
    PointCswap(t0, t1, b0);
    AddSafe<F, true>(t0, t2, t0, false);
    PointCswap(t0, t1, b0);
    r = t0;
    SecureZero(&t0, sizeof(t0));
    SecureZero(&t1, sizeof(t1));
    SecureZero(&t2, sizeof(t2));
    return 0;
}

// Affine normal form (z = 1) of a Montgomery-form Jacobian point, through
// the constant-time inverse; z = 0 gives (0, 0, 1).
template <class F>
void MapAffine(JPoint<F>& p)
{
    typename F::Elem inv, t2, t1;
    F::Invert(inv, p.z);
    F::Sqr(t2, inv);
    F::Mul(t1, t2, inv);
    F::Mul(p.x, p.x, t2);
    F::Mul(p.y, p.y, t1);
    F::FromMont(p.x, p.x);
    F::FromMont(p.y, p.y);
    F::SetSmall(p.z, 1);
    SecureZero(&inv, sizeof(inv));
}

// u1 * A + u2 * B (Montgomery-form inputs), public data: 2-bit windows of
// both scalars read together from big-endian byte strings of equal length.
template <class F>
void TwoPointMultiply(const JPoint<F>& a, const uint8_t* u1, const JPoint<F>& b, const uint8_t* u2, int len,
                      JPoint<F>& c)
{
    JPoint<F> tab[16];
    tab[1] = a;
    tab[4] = b;
    DoubleSafe(tab[1], tab[2]);
    AddSafe<F, false>(tab[1], tab[2], tab[3], false);
    DoubleSafe(tab[4], tab[8]);
    AddSafe<F, false>(tab[4], tab[8], tab[12], false);
    for (int j = 1; j <= 3; j++)
        for (int i = 1; i <= 3; i++)
            AddSafe<F, false>(tab[4 * j], tab[i], tab[i + 4 * j], false);
    bool started = false;
    SetInfinity(c);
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
            DoubleSafe(c, c);
            DoubleSafe(c, c);
            if (w != 0)
                AddSafe<F, false>(c, tab[w], c, false);
        }
    }
}

} // namespace tirn::ecc

#endif
