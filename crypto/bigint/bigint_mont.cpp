// Big integers: the fixed-width Montgomery field (bigint/bigint_mont.h),
// the record-level Montgomery calls, the modular operations and the
// constant-time swap.
#include <cstring>

#include "bigint/bigint_adx.h"
#include "bigint/bigint_core.h"
#include "bigint/bigint_mont.h"
#include "internal/util.h"
#include "tirncrypt/bigint.h"

namespace tirn::bn {
namespace {

bool TopDigitSet(const MontField& f, const uint64_t* a)
{
    return (a[f.limbs - 1] >> 32) != 0;
}

// r = x - m when x (with the carry word top) is at least m, else x; masked.
// K > 0 fixes the limb count so the borrow chain unrolls.
template <int K>
void CondSubtractN(const MontField& f, uint64_t* r, const uint64_t* x, uint64_t top)
{
    const int k = K > 0 ? K : f.limbs;
    uint64_t d[kLimbs];
    uint64_t borrow = 0;
#pragma GCC unroll 32
    for (int j = 0; j < k; j++)
        borrow = SubBorrow(x[j], f.m[j], borrow, &d[j]);
    uint64_t keep = ct::MaskFromBit64(borrow & ~top);
#pragma GCC unroll 32
    for (int j = 0; j < k; j++)
        r[j] = (x[j] & keep) | (d[j] & ~keep);
}

void CondSubtract(const MontField& f, uint64_t* r, const uint64_t* x, uint64_t top)
{
    switch (f.limbs) {
    case 8: return CondSubtractN<8>(f, r, x, top);
    case 16: return CondSubtractN<16>(f, r, x, top);
    case 32: return CondSubtractN<32>(f, r, x, top);
    default: return CondSubtractN<0>(f, r, x, top);
    }
}

// r = 2a mod m for a < m; r may be a.
void Double(const MontField& f, uint64_t* r, const uint64_t* a)
{
    uint64_t d[kLimbs] = {};
    uint64_t carry = 0;
    for (int j = 0; j < f.limbs; j++) {
        d[j] = (a[j] << 1) | carry;
        carry = a[j] >> 63;
    }
    CondSubtract(f, r, d, carry);
}

// r = 2r mod m when bit is 1, unchanged when 0; masked.
void CondDouble(const MontField& f, uint64_t* r, uint64_t bit)
{
    uint64_t d[kLimbs] = {};
    Double(f, d, r);
    uint64_t mask = ct::MaskFromBit64(bit);
    for (int j = 0; j < f.limbs; j++)
        r[j] = (d[j] & mask) | (r[j] & ~mask);
}

// out = x - m when x (n + 1 digits, n = used(m)) is at least m, else x, by a
// mask; the old value's digits above are cleared and the length is found
// without a branch on the value. A zero result has sign 0.
void StoreLessModulus(const uint32_t* x, const BigInt* m, BigInt* out, int sign)
{
    int n = m->used, old = out->used;
    uint32_t diff[kDigits + 1];
    int64_t borrow = 0;
    for (int j = 0; j <= n; j++) {
        int64_t s = int64_t{x[j]} - (j < n ? m->digits[j] : 0u) - borrow;
        diff[j] = static_cast<uint32_t>(s);
        borrow = s < 0;
    }
    uint32_t keep = ct::MaskFromBit(static_cast<uint32_t>(borrow));
    int count = n < kDigits ? n + 1 : n;
    for (int j = 0; j < count; j++)
        out->digits[j] = (x[j] & keep) | (diff[j] & ~keep);
    for (int j = count; j < old; j++)
        out->digits[j] = 0;
    out->used = LengthCt(out->digits, count);
    out->sign = sign & static_cast<int>(~ct::IsZero(static_cast<uint32_t>(out->used)) & 1);
}

// out = op's result mod m, the result formed in a temporary first (out may
// be m or an operand).
template <typename Op>
int ThenReduce(const BigInt* m, BigInt* out, Op op)
{
    BigInt t;
    t.used = 0;
    t.sign = 0;
    int rc = op(&t);
    if (rc != 0)
        return rc;
    return ReduceSigned(t.digits, t.used, t.sign, m, out);
}

// a = a R^-1 mod m for the record call: 64-bit steps over the first
// 2 floor(n/2) digits, then one 32-bit step for an odd n, which makes the
// same multiple of m as n 32-bit steps and so the same result. K > 0 fixes
// the limb count so the loops unroll.
template <int K>
int ReduceRecord(BigInt* a, const BigInt* m, uint32_t rho)
{
    int n = m->used;
    int k = K > 0 ? K : LimbsFor(n);
    // 2k limbs of a: the digits above used(a) <= 2n are zero.
    uint64_t t[2 * kLimbs + 2], ml[kLimbs];
    LoadLimbs(t, a->digits, 2 * k);
    t[2 * k] = 0;
    LoadLimbs(ml, m->digits, k);
    uint64_t m0 = uint64_t{m->digits[0]} | (uint64_t{m->digits[1]} << 32);
    uint64_t inv = 0 - uint64_t{rho};
    uint64_t rho64 = 0 - inv * (2 - m0 * inv);
    t[2 * k] += RedcLimbs(t, ml, k, rho64, n % 2 != 0 ? rho : 0);
    // The result is digits n .. 2n of t (below R + m), taken as k + 1 limbs;
    // m is subtracted once, by a mask, when it is at least m.
    uint64_t r[kLimbs + 1], d[kLimbs + 1];
    int base = n / 2;
    bool shift = n % 2 != 0;
    for (int i = 0; i <= k; i++)
        r[i] = shift ? (t[base + i] >> 32) | (t[base + i + 1] << 32) : t[base + i];
    uint64_t borrow = 0;
    for (int i = 0; i <= k; i++) {
        u128 s = static_cast<u128>(r[i]) - (i < k ? ml[i] : 0) - borrow;
        d[i] = static_cast<uint64_t>(s);
        borrow = static_cast<uint64_t>(s >> 64) & 1;
    }
    uint64_t keep = ct::MaskFromBit64(borrow);
    int old = a->used;
    for (int i = 0; i <= n; i++) {
        uint64_t v = (r[i / 2] & keep) | (d[i / 2] & ~keep);
        a->digits[i] = static_cast<uint32_t>(v >> (32 * (i & 1)));
    }
    for (int i = n + 1; i < old; i++)
        a->digits[i] = 0;
    a->used = LengthCt(a->digits, n + 1);
    a->sign &= static_cast<int32_t>(~ct::IsZero(static_cast<uint32_t>(a->used)) & 1);
    return 0;
}

} // namespace

uint64_t NegInverse64(uint64_t m0)
{
    uint64_t x = m0; // correct to 3 bits
    for (int i = 0; i < 5; i++)
        x *= 2 - m0 * x;
    return 0 - x;
}

// Below 2^L (L = 64k) the work starts from 2^(32 (n - 1)), which is at most
// m (m's top digit is not zero) and equal only for m = 1, so one masked
// subtraction reduces it; from 2^L on it starts from f.one. A Montgomery
// square takes 2^e to 2^(2e - L): s of them reach 2^bits from
// 2^(L + (bits - L) / 2^s) when 2^s divides bits - L. Of those s, the one
// with the least work (a square costs about k / 2 doublings) is taken.
void PowerOfTwoMod(const MontField& f, int bits, uint64_t* out)
{
    const int size = 64 * f.limbs;
    uint64_t x[kLimbs] = {};
    int from, target = bits, squares = 0;
    if (bits < size) {
        from = 32 * (f.digits - 1);
        x[from / 64] = uint64_t{1} << (from % 64);
        CondSubtract(f, x, x, 0);
    } else {
        from = size;
        Copy(f, x, f.one);
        int best = bits - size;
        for (int s = 1, rest = bits - size; rest > 0 && rest % 2 == 0; s++) {
            rest /= 2;
            const int cost = rest + s * (f.limbs / 2 + 1);
            if (cost < best) {
                best = cost;
                target = size + rest;
                squares = s;
            }
        }
    }
    for (int e = from; e < target; e++)
        Double(f, x, x);
    for (int i = 0; i < squares; i++)
        MontSqr(f, x, x);
    Copy(f, out, x);
    SecureZero(x, sizeof(x));
}

// 2^bits mod m by one long division: quicker, for a public modulus.
void DividePowerOfTwo(const MontField& f, const BigInt* m, int bits, uint64_t* out)
{
    uint32_t u[kDivMaxDigits] = {};
    u[bits / 32] = 1u << (bits % 32);
    uint32_t r[2 * kLimbs] = {};
    DivideDigits(u, bits / 32 + 1, m->digits, m->used, nullptr, r);
    LoadLimbs(out, r, f.limbs);
}

void InitField(MontField& f, const BigInt* m, bool secret)
{
    f.digits = m->used;
    f.limbs = LimbsFor(m->used);
    f.strict = m->used == kMaxModDigits;
    f.bands = adx::Takes(f.limbs);
    LoadLimbs(f.m, m->digits, f.limbs);
    f.rho = NegInverse64(f.m[0]);
    if (secret) {
        PowerOfTwoMod(f, 64 * f.limbs - 1, f.one);
        Double(f, f.one, f.one);
        PowerOfTwoMod(f, 128 * f.limbs, f.rr);
    } else {
        DividePowerOfTwo(f, m, 64 * f.limbs, f.one);
        DividePowerOfTwo(f, m, 128 * f.limbs, f.rr);
    }
}

bool OpenField(MontField& f, const BigInt* m)
{
    if (!mp_is_odd(m))
        return false;
    InitField(f, m);
    return true;
}

// Without the row or fixed-size kernels the product and the reduction run
// as one column pass.
void MontMul(const MontField& f, uint64_t* r, const uint64_t* a, const uint64_t* b)
{
    int k = f.limbs;
    uint64_t t[2 * kLimbs + 1];
    if (f.bands) {
        uint64_t top = adx::MulRedc(t, a, b, f.m, f.rho, k);
        CondSubtract(f, r, t + k, top);
        return;
    }
    if (UseAdx() || FixedLimbs(k)) {
        MulLimbs(t, a, k, b, k);
        uint64_t top = RedcLimbs(t, f.m, k, f.rho);
        CondSubtract(f, r, t + k, top);
        return;
    }
    uint64_t q[kLimbs];
    u128 acc = 0;
    uint64_t over = 0;
    auto add = [&](uint64_t x, uint64_t y) {
        u128 p = static_cast<u128>(x) * y;
        acc += p;
        over += acc < p;
    };
    auto shift = [&]() {
        acc = (acc >> 64) | (static_cast<u128>(over) << 64);
        over = 0;
    };
    for (int i = 0; i < k; i++) {
        for (int j = 0; j < i; j++) {
            add(a[j], b[i - j]);
            add(q[j], f.m[i - j]);
        }
        add(a[i], b[0]);
        q[i] = static_cast<uint64_t>(acc) * f.rho;
        add(q[i], f.m[0]);
        shift();
    }
    for (int i = k; i < 2 * k - 1; i++) {
        for (int j = i - k + 1; j < k; j++) {
            add(a[j], b[i - j]);
            add(q[j], f.m[i - j]);
        }
        t[i - k] = static_cast<uint64_t>(acc);
        shift();
    }
    t[k - 1] = static_cast<uint64_t>(acc);
    CondSubtract(f, r, t, static_cast<uint64_t>(acc >> 64));
}

void MontSqr(const MontField& f, uint64_t* r, const uint64_t* a)
{
    uint64_t t[2 * kLimbs + 1];
    if (f.bands) {
        uint64_t top = adx::SqrRedc(t, a, f.m, f.rho, f.limbs);
        CondSubtract(f, r, t + f.limbs, top);
        return;
    }
    SqrLimbs(t, a, f.limbs);
    uint64_t top = RedcLimbs(t, f.m, f.limbs, f.rho);
    CondSubtract(f, r, t + f.limbs, top);
}

int CheckedMul(const MontField& f, uint64_t* r, const uint64_t* a, const uint64_t* b)
{
    if (f.strict && TopDigitSet(f, a) && TopDigitSet(f, b))
        return -1;
    MontMul(f, r, a, b);
    return 0;
}

int CheckedSqr(const MontField& f, uint64_t* r, const uint64_t* a)
{
    if (f.strict && TopDigitSet(f, a))
        return -1;
    MontSqr(f, r, a);
    return 0;
}

void FromMont(const MontField& f, uint64_t* r, const uint64_t* a)
{
    uint64_t t[2 * kLimbs + 1] = {};
    memcpy(t, a, sizeof(uint64_t) * static_cast<size_t>(f.limbs));
    uint64_t top = RedcLimbs(t, f.m, f.limbs, f.rho);
    CondSubtract(f, r, t + f.limbs, top);
}

void Copy(const MontField& f, uint64_t* r, const uint64_t* a)
{
    memcpy(r, a, sizeof(uint64_t) * static_cast<size_t>(f.limbs));
}

void CondSwap(const MontField& f, uint64_t* a, uint64_t* b, uint64_t bit)
{
    uint64_t mask = ct::MaskFromBit64(bit);
    for (int j = 0; j < f.limbs; j++) {
        uint64_t t = mask & (a[j] ^ b[j]);
        a[j] ^= t;
        b[j] ^= t;
    }
}

// The counter goes through a barrier, or the compiler folds v into the
// loop's exit test.
void MulPow2(const MontField& f, uint64_t* r, uint32_t v)
{
    for (uint32_t s = 0; s < 7; s++)
        CondDouble(f, r, ct::Less(ct::Barrier(s), v) & 1);
}

void AddMod(const MontField& f, uint64_t* r, const uint64_t* a, const uint64_t* b)
{
    uint64_t sum[kLimbs];
    uint64_t carry = 0;
    for (int j = 0; j < f.limbs; j++) {
        u128 s = static_cast<u128>(a[j]) + b[j] + carry;
        sum[j] = static_cast<uint64_t>(s);
        carry = static_cast<uint64_t>(s >> 64);
    }
    CondSubtract(f, r, sum, carry);
}

void SubMod(const MontField& f, uint64_t* r, const uint64_t* a, const uint64_t* b)
{
    uint64_t diff[kLimbs];
    uint64_t borrow = 0;
    for (int j = 0; j < f.limbs; j++) {
        u128 s = static_cast<u128>(a[j]) - b[j] - borrow;
        diff[j] = static_cast<uint64_t>(s);
        borrow = static_cast<uint64_t>(s >> 64) & 1;
    }
    uint64_t mask = ct::MaskFromBit64(borrow);
    uint64_t carry = 0;
    for (int j = 0; j < f.limbs; j++) {
        u128 s = static_cast<u128>(diff[j]) + (f.m[j] & mask) + carry;
        r[j] = static_cast<uint64_t>(s);
        carry = static_cast<uint64_t>(s >> 64);
    }
}

void ToMontWide(const MontField& f, const uint64_t* x, int xLimbs, uint64_t* r)
{
    const int k = f.limbs;
    uint64_t power[kLimbs], acc[kLimbs] = {}, chunk[kLimbs], t[kLimbs];
    Copy(f, power, f.rr);
    for (int i = 0; i * k < xLimbs; i++) {
        for (int j = 0; j < k; j++)
            chunk[j] = i * k + j < xLimbs ? x[i * k + j] : 0;
        MontMul(f, t, chunk, power);
        AddMod(f, acc, acc, t);
        MontMul(f, power, power, f.rr);
    }
    Copy(f, r, acc);
    SecureZero(acc, sizeof(acc));
    SecureZero(chunk, sizeof(chunk));
    SecureZero(t, sizeof(t));
}

void StoreDigits(const uint32_t* d, int n, BigInt* y)
{
    int old = y->used;
    memcpy(y->digits, d, sizeof(uint32_t) * static_cast<size_t>(n));
    for (int i = n; i < old; i++)
        y->digits[i] = 0;
    y->used = LengthCt(y->digits, n);
    y->sign = 0;
}

void StoreElement(const MontField& f, const uint64_t* a, BigInt* y)
{
    uint32_t d[2 * kLimbs];
    StoreLimbs(d, a, f.limbs);
    StoreDigits(d, f.digits, y);
}

void LoadElement(const MontField& f, const BigInt* a, uint64_t* out)
{
    LoadLimbs(out, a->digits, f.limbs);
}

void SetZeroRecord(BigInt* y)
{
    Finish(y, 0, y->used, 0);
}

} // namespace tirn::bn

using namespace tirn::bn;
namespace ct = tirn::ct;

extern "C" {

int mp_mont_setup(const BigInt* m, uint32_t* rho)
{
    if (m->used == 0 || (m->digits[0] & 1) == 0)
        return -1;
    *rho = static_cast<uint32_t>(NegInverse64(m->digits[0]));
    return 0;
}

int mp_mont_norm(BigInt* a, const BigInt* m)
{
    int n = m->used;
    if (n == 0 || n >= kDigits)
        return -1;
    uint32_t u[kDigits + 1] = {};
    u[n] = 1;
    uint32_t r[kDigits];
    DivideDigits(u, n + 1, m->digits, n, nullptr, r);
    int old = a->used;
    memcpy(a->digits, r, sizeof(uint32_t) * static_cast<size_t>(n));
    Finish(a, n, old, 0);
    return 0;
}

int mp_mont_reduce(BigInt* a, const BigInt* m, uint32_t rho)
{
    int n = m->used;
    if (n > kMaxModDigits || a->used > 2 * n)
        return -1;
    if (n == 0)
        return 0;
    TIRN_BN_FIXED_LIMBS(ReduceRecord, LimbsFor(n), a, m, rho)
    return ReduceRecord<0>(a, m, rho);
}

int mp_mul_mod(const BigInt* a, const BigInt* b, const BigInt* m, BigInt* d)
{
    return ThenReduce(m, d, [&](BigInt* t) { return mp_mul(a, b, t); });
}

int mp_sqr_mod(const BigInt* a, const BigInt* m, BigInt* c)
{
    return ThenReduce(m, c, [&](BigInt* t) { return mp_sqr(a, t); });
}

int mp_add_mod(const BigInt* a, const BigInt* b, const BigInt* m, BigInt* d)
{
    return ThenReduce(m, d, [&](BigInt* t) { return mp_add(a, b, t); });
}

int mp_sub_mod(const BigInt* a, const BigInt* b, const BigInt* m, BigInt* d)
{
    return ThenReduce(m, d, [&](BigInt* t) { return mp_sub(a, b, t); });
}

int mp_add_mod_ct(const BigInt* a, const BigInt* b, const BigInt* m, BigInt* c)
{
    int n = m->used;
    uint32_t sum[kDigits + 1];
    uint64_t carry = 0;
    for (int i = 0; i < n; i++) {
        uint64_t s = uint64_t{a->digits[i]} + b->digits[i] + carry;
        sum[i] = static_cast<uint32_t>(s);
        carry = s >> 32;
    }
    sum[n] = static_cast<uint32_t>(carry);
    StoreLessModulus(sum, m, c, a->sign);
    return 0;
}

int mp_sub_mod_ct(const BigInt* a, const BigInt* b, const BigInt* m, BigInt* c)
{
    int n = m->used, old = c->used;
    // a - b, and m added back when that borrowed; computed apart from c, which
    // may be b.
    uint32_t diff[kDigits + 1];
    int64_t borrow = 0;
    for (int i = 0; i < n; i++) {
        int64_t s = int64_t{a->digits[i]} - b->digits[i] - borrow;
        diff[i] = static_cast<uint32_t>(s);
        borrow = s < 0;
    }
    uint32_t mask = ct::MaskFromBit(static_cast<uint32_t>(borrow));
    uint64_t carry = 0;
    for (int i = 0; i < n; i++) {
        uint64_t s = uint64_t{diff[i]} + (m->digits[i] & mask) + carry;
        c->digits[i] = static_cast<uint32_t>(s);
        carry = s >> 32;
    }
    for (int i = n; i < old; i++)
        c->digits[i] = 0;
    c->used = LengthCt(c->digits, n);
    c->sign = 0;
    return 0;
}

int mp_halve_mod_ct(const BigInt* a, const BigInt* m, BigInt* c)
{
    int n = m->used, old = c->used;
    uint32_t mask = ct::MaskFromBit(a->digits[0]);
    uint32_t t[kDigits + 1];
    uint64_t carry = 0;
    for (int i = 0; i < n; i++) {
        uint64_t s = uint64_t{a->digits[i]} + (m->digits[i] & mask) + carry;
        t[i] = static_cast<uint32_t>(s);
        carry = s >> 32;
    }
    t[n] = static_cast<uint32_t>(carry);
    for (int i = 0; i < n; i++)
        c->digits[i] = (t[i] >> 1) | (t[i + 1] << 31);
    for (int i = n; i < old; i++)
        c->digits[i] = 0;
    c->used = LengthCt(c->digits, n);
    c->sign = 0;
    return 0;
}

int mp_cond_swap_ct(BigInt* a, BigInt* b, int n, int swap)
{
    if (n > kDigits)
        return -1;
    uint32_t mask = ct::MaskFromBit(static_cast<uint32_t>(swap));
    uint32_t d = mask & static_cast<uint32_t>(a->used ^ b->used);
    a->used ^= static_cast<int32_t>(d);
    b->used ^= static_cast<int32_t>(d);
    for (int i = 0; i < n; i++) {
        uint32_t t = mask & (a->digits[i] ^ b->digits[i]);
        a->digits[i] ^= t;
        b->digits[i] = b->digits[i] ^ t;
    }
    return 0;
}

} // extern "C"
