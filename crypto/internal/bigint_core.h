// Internals shared by the big-integer units: record helpers and the digit
// and 64-bit limb kernels the public calls are built from.
#ifndef TIRN_INTERNAL_BIGINT_CORE_H
#define TIRN_INTERNAL_BIGINT_CORE_H

#include <cstdint>

#include "tirncrypt/bigint.h"

namespace tirn::bn {

using u128 = unsigned __int128;

constexpr int kDigits = TC_BIGINT_DIGITS;
constexpr int kMaxModDigits = TC_BIGINT_MAX_MODULUS_DIGITS;
// Longest dividend the internal division takes, in digits.
constexpr int kDivMaxDigits = 2 * kDigits + 4;

// Lowers used past zero digits at the top; zero gets sign 0.
inline void Clamp(BigInt* a)
{
    int u = a->used;
    while (u > 0 && a->digits[u - 1] == 0)
        u--;
    a->used = u;
    if (u == 0)
        a->sign = 0;
}

// Finishes a result written into a's first n digits: clears the digits the
// old value held above n, then clamps.
inline void Finish(BigInt* a, int n, int oldUsed, int sign)
{
    for (int i = n; i < oldUsed; i++)
        a->digits[i] = 0;
    a->used = n;
    a->sign = sign;
    Clamp(a);
}

// Clamped length of a digit array.
inline int Length(const uint32_t* d, int n)
{
    while (n > 0 && d[n - 1] == 0)
        n--;
    return n;
}

inline void LoadLimbs(uint64_t* l, const uint32_t* d, int limbs)
{
    for (int i = 0; i < limbs; i++)
        l[i] = uint64_t{d[2 * i]} | (uint64_t{d[2 * i + 1]} << 32);
}

inline void StoreLimbs(uint32_t* d, const uint64_t* l, int limbs)
{
    for (int i = 0; i < limbs; i++) {
        d[2 * i] = static_cast<uint32_t>(l[i]);
        d[2 * i + 1] = static_cast<uint32_t>(l[i] >> 32);
    }
}

// Limbs covering the first n digits of a record (the digit above an odd n
// is read as the zero the invariant guarantees).
inline int LimbsFor(int digits)
{
    return (digits + 1) / 2;
}

// r[0 .. na + nb) = a * b; r must not overlap a or b. na, nb >= 1.
void MulLimbs(uint64_t* r, const uint64_t* a, int na, const uint64_t* b, int nb);
// r[0 .. 2 na) = a^2; r must not overlap a. na >= 1.
void SqrLimbs(uint64_t* r, const uint64_t* a, int na);

// |a| compared with |b| over clamped lengths: 1, 0 or -1.
int CompareDigits(const uint32_t* a, int na, const uint32_t* b, int nb);

// q[0 .. nu - nv] = u / v and r[0 .. nv) = u mod v, for clamped v (nv >= 1,
// nv <= nu <= kDivMaxDigits). q or r may be null; neither may overlap u or v.
void DivideDigits(const uint32_t* u, int nu, const uint32_t* v, int nv, uint32_t* q, uint32_t* r);

// |a| + |b| and |a| - |b| (for |a| >= |b|) into c, with c's stale digits
// cleared; the sign is left to the caller. c may be a or b.
int AddMagnitudes(const BigInt* a, const BigInt* b, BigInt* c);
int SubtractMagnitudes(const BigInt* a, const BigInt* b, BigInt* c);

} // namespace tirn::bn

#endif
