// Big integers: modular inverses. Odd moduli by batched division steps on
// signed 62-bit limbs, even ones by the binary extended Euclid; the
// constant-time inverse modulo an odd prime by exponentiation to m - 2 on
// the fixed-width field.
#include <array>
#include <cstring>

#include "bigint/bigint_core.h"
#include "bigint/bigint_mont.h"
#include "internal/util.h"
#include "tirncrypt/bigint.h"

namespace tirn::bn {
namespace {

bool LimbsZero(const uint64_t* a, int k)
{
    uint64_t acc = 0;
    for (int i = 0; i < k; i++)
        acc |= a[i];
    return acc == 0;
}

// Inverses modulo an odd m by batches of 62 division steps on signed 62-bit
// limbs (Bernstein and Yang's method with variable-time steps): each batch
// works on the low words of f and g alone and yields a 2x2 matrix, which is
// then applied to the full values and, with m's multiples cancelling the
// low bits, to the cofactors d and e.
constexpr int kS62Limbs = (32 * kDigits + 2) / 62 + 2;
constexpr uint64_t kMask62 = ~uint64_t{0} >> 2;

using i128 = __int128;

struct Signed62 {
    int64_t v[kS62Limbs];
};

struct Matrix62 {
    int64_t u, v, q, r;
};

void ToSigned62(const uint64_t* a, int k, int n, Signed62& out)
{
    for (int i = 0; i < n; i++) {
        int bit = 62 * i, w = bit / 64, s = bit % 64;
        uint64_t lo = w < k ? a[w] >> s : 0;
        uint64_t hi = s > 2 && w + 1 < k ? a[w + 1] << (64 - s) : 0;
        out.v[i] = static_cast<int64_t>((lo | hi) & kMask62);
    }
}

// A non-negative value below 2^(64k) back to k limbs.
void FromSigned62(const Signed62& a, int n, uint64_t* out, int k)
{
    for (int j = 0; j < k; j++)
        out[j] = 0;
    for (int i = 0; i < n; i++) {
        int bit = 62 * i, w = bit / 64, s = bit % 64;
        auto x = static_cast<uint64_t>(a.v[i]);
        if (w < k)
            out[w] |= x << s;
        if (s > 2 && w + 1 < k)
            out[w + 1] |= x >> (64 - s);
    }
}

// 62 division steps on the low words; returns the new eta (minus delta).
int64_t DivSteps62(int64_t eta, uint64_t f, uint64_t g, Matrix62& t)
{
    uint64_t u = 1, v = 0, q = 0, r = 1;
    int i = 62;
    for (;;) {
        // The steps that only halve g, all at once (a sentinel stops at i).
        int zeros = __builtin_ctzll(g | (~uint64_t{0} << i));
        g >>= zeros;
        u <<= zeros;
        v <<= zeros;
        eta -= zeros;
        i -= zeros;
        if (i == 0)
            break;
        uint64_t w, mask;
        int limit = eta + 1 > i ? i : static_cast<int>(eta + 1);
        if (eta < 0) {
            // Swap f and g (negating one), then cancel up to 6 low bits.
            eta = -eta;
            uint64_t tmp = f;
            f = g;
            g = 0 - tmp;
            tmp = u;
            u = q;
            q = 0 - tmp;
            tmp = v;
            v = r;
            r = 0 - tmp;
            limit = eta + 1 > i ? i : static_cast<int>(eta + 1);
            mask = (~uint64_t{0} >> (64 - limit)) & 63;
            w = (f * g * (f * f - 2)) & mask;
        } else {
            // Up to 4 low bits of g, with an inverse of f modulo 16.
            mask = (~uint64_t{0} >> (64 - limit)) & 15;
            w = f + (((f + 1) & 4) << 1);
            w = (0 - w * g) & mask;
        }
        g += f * w;
        q += u * w;
        r += v * w;
    }
    t.u = static_cast<int64_t>(u);
    t.v = static_cast<int64_t>(v);
    t.q = static_cast<int64_t>(q);
    t.r = static_cast<int64_t>(r);
    return eta;
}

// [d, e] = (t [d, e] + m [md, me]) / 2^62, with md and me chosen so that the
// division is exact; d and e stay in (-2m, m).
void UpdateDe(Signed62& d, Signed62& e, const Matrix62& t, const Signed62& m, uint64_t mInv62, int n)
{
    const int64_t u = t.u, v = t.v, q = t.q, r = t.r;
    int64_t sd = d.v[n - 1] >> 63, se = e.v[n - 1] >> 63;
    int64_t md = (u & sd) + (v & se);
    int64_t me = (q & sd) + (r & se);
    i128 cd = static_cast<i128>(u) * d.v[0] + static_cast<i128>(v) * e.v[0];
    i128 ce = static_cast<i128>(q) * d.v[0] + static_cast<i128>(r) * e.v[0];
    md -= static_cast<int64_t>((mInv62 * static_cast<uint64_t>(cd) + static_cast<uint64_t>(md)) & kMask62);
    me -= static_cast<int64_t>((mInv62 * static_cast<uint64_t>(ce) + static_cast<uint64_t>(me)) & kMask62);
    cd += static_cast<i128>(m.v[0]) * md;
    ce += static_cast<i128>(m.v[0]) * me;
    cd >>= 62;
    ce >>= 62;
    for (int i = 1; i < n; i++) {
        cd += static_cast<i128>(u) * d.v[i] + static_cast<i128>(v) * e.v[i] + static_cast<i128>(m.v[i]) * md;
        ce += static_cast<i128>(q) * d.v[i] + static_cast<i128>(r) * e.v[i] + static_cast<i128>(m.v[i]) * me;
        d.v[i - 1] = static_cast<int64_t>(cd) & static_cast<int64_t>(kMask62);
        e.v[i - 1] = static_cast<int64_t>(ce) & static_cast<int64_t>(kMask62);
        cd >>= 62;
        ce >>= 62;
    }
    d.v[n - 1] = static_cast<int64_t>(cd);
    e.v[n - 1] = static_cast<int64_t>(ce);
}

// [f, g] = t [f, g] / 2^62 over the first len limbs.
void UpdateFg(Signed62& f, Signed62& g, const Matrix62& t, int len)
{
    i128 cf = static_cast<i128>(t.u) * f.v[0] + static_cast<i128>(t.v) * g.v[0];
    i128 cg = static_cast<i128>(t.q) * f.v[0] + static_cast<i128>(t.r) * g.v[0];
    cf >>= 62;
    cg >>= 62;
    for (int i = 1; i < len; i++) {
        cf += static_cast<i128>(t.u) * f.v[i] + static_cast<i128>(t.v) * g.v[i];
        cg += static_cast<i128>(t.q) * f.v[i] + static_cast<i128>(t.r) * g.v[i];
        f.v[i - 1] = static_cast<int64_t>(cf) & static_cast<int64_t>(kMask62);
        g.v[i - 1] = static_cast<int64_t>(cg) & static_cast<int64_t>(kMask62);
        cf >>= 62;
        cg >>= 62;
    }
    f.v[len - 1] = static_cast<int64_t>(cf);
    g.v[len - 1] = static_cast<int64_t>(cg);
}

// a = a + (m when add is set), a = -a when negate is set, with the limbs
// carried back to 62 bits.
void AddNegate62(Signed62& a, const Signed62& m, int n, bool add, bool negate)
{
    int64_t carry = 0;
    for (int i = 0; i < n; i++) {
        int64_t x = a.v[i] + (add ? m.v[i] : 0);
        x = (negate ? -x : x) + carry;
        if (i + 1 < n) {
            carry = x >> 62;
            x &= static_cast<int64_t>(kMask62);
        }
        a.v[i] = x;
    }
}

// f == 1 or f == -1 over len limbs.
bool IsUnit62(const Signed62& f, int len)
{
    bool negative = f.v[len - 1] < 0;
    uint64_t low = static_cast<uint64_t>(f.v[0]) & kMask62;
    bool ok = negative ? (len == 1 ? f.v[0] == -1 : low == kMask62) : f.v[0] == 1;
    for (int i = 1; ok && i < len; i++) {
        auto x = static_cast<uint64_t>(f.v[i]);
        ok = negative ? (i + 1 < len ? x == kMask62 : f.v[i] == -1) : x == 0;
    }
    return ok;
}

// The inverse of v modulo an odd m > 1 (v in 1..m-1, k limbs each); false
// when gcd(v, m) is not 1.
bool InvertOdd(const uint64_t* m, const uint64_t* v, int k, uint64_t* out)
{
    int bits = 64 * k;
    while (bits > 1 && ((m[(bits - 1) / 64] >> ((bits - 1) % 64)) & 1) == 0)
        bits--;
    // d and e lie in (-2m, m): two bits beyond m, the top limb signed.
    int n = (bits + 2) / 62 + 1;
    Signed62 mm, d{}, e{}, f, g;
    ToSigned62(m, k, n, mm);
    ToSigned62(v, k, n, g);
    f = mm;
    e.v[0] = 1;
    uint64_t inv = m[0]; // m^-1 mod 2^62 by Newton steps
    for (int i = 0; i < 5; i++)
        inv *= 2 - m[0] * inv;
    inv &= kMask62;
    int len = n;
    int64_t eta = -1;
    for (;;) {
        Matrix62 t;
        eta = DivSteps62(eta, static_cast<uint64_t>(f.v[0]), static_cast<uint64_t>(g.v[0]), t);
        UpdateDe(d, e, t, mm, inv, n);
        UpdateFg(f, g, t, len);
        if (g.v[0] == 0) {
            int64_t any = 0;
            for (int j = 1; j < len; j++)
                any |= g.v[j];
            if (any == 0)
                break;
        }
        // Drop the top limb once it holds only the sign of both f and g.
        int64_t fn = f.v[len - 1], gn = g.v[len - 1];
        if (len > 1 && (fn ^ (fn >> 63)) == 0 && (gn ^ (gn >> 63)) == 0) {
            f.v[len - 2] = static_cast<int64_t>(static_cast<uint64_t>(f.v[len - 2]) | (uint64_t(fn) << 62));
            g.v[len - 2] = static_cast<int64_t>(static_cast<uint64_t>(g.v[len - 2]) | (uint64_t(gn) << 62));
            len--;
        }
    }
    // f is now the gcd up to its sign, and d the inverse times that sign.
    if (!IsUnit62(f, len))
        return false;
    AddNegate62(d, mm, n, d.v[n - 1] < 0, f.v[len - 1] < 0);
    AddNegate62(d, mm, n, d.v[n - 1] < 0, false);
    FromSigned62(d, n, out, k);
    return true;
}

// 62 division steps in constant time: the same steps as DivSteps62 (the
// same matrix for the same f and g), one at a time, each by masks.
int64_t DivSteps62Ct(int64_t eta, uint64_t f, uint64_t g, Matrix62& t)
{
    uint64_t u = 1, v = 0, q = 0, r = 1;
    for (int i = 0; i < 62; i++) {
        // With eta < 0 and g odd, (f, g) becomes (g, (g - f) / 2), else g
        // becomes (g + f) / 2 when odd or g / 2 when even.
        const uint64_t negative = static_cast<uint64_t>(eta >> 63);
        const uint64_t odd = ct::MaskFromBit64(g);
        const uint64_t x = (f ^ negative) - negative, y = (u ^ negative) - negative, z = (v ^ negative) - negative;
        g += x & odd;
        q += y & odd;
        r += z & odd;
        const uint64_t swap = negative & odd;
        eta = (eta ^ static_cast<int64_t>(swap)) - 1 - static_cast<int64_t>(swap);
        f += g & swap;
        u += q & swap;
        v += r & swap;
        g >>= 1;
        u <<= 1;
        v <<= 1;
    }
    t.u = static_cast<int64_t>(u);
    t.v = static_cast<int64_t>(v);
    t.q = static_cast<int64_t>(q);
    t.r = static_cast<int64_t>(r);
    return eta;
}

// a = (a + (m where add)) negated where negate, by masks, with the limbs
// carried back to 62 bits.
void AddNegate62Ct(Signed62& a, const Signed62& m, int n, int64_t add, int64_t negate)
{
    int64_t carry = 0;
    for (int i = 0; i < n; i++) {
        int64_t x = a.v[i] + (m.v[i] & add);
        x = ((x ^ negate) - negate) + carry;
        if (i + 1 < n) {
            carry = x >> 62;
            x &= static_cast<int64_t>(kMask62);
        }
        a.v[i] = x;
    }
}

// All ones when x is zero.
uint64_t ZeroMask64(uint64_t x)
{
    x = ct::Barrier(x);
    return ct::MaskFromBit64((~x & (x - 1)) >> 63);
}

// All ones when f (normalised, n limbs) is 1 or -1.
uint64_t UnitMask62(const Signed62& f, int n)
{
    uint64_t plus = static_cast<uint64_t>(f.v[0]) ^ 1, minus = 0;
    for (int i = 1; i < n; i++)
        plus |= static_cast<uint64_t>(f.v[i]);
    for (int i = 0; i < n; i++)
        minus |= static_cast<uint64_t>(f.v[i]) ^ (i + 1 < n ? kMask62 : ~uint64_t{0});
    return ZeroMask64(plus) | ZeroMask64(minus);
}

// Even modulus: the binary extended Euclid of the Handbook of Applied
// Cryptography, algorithm 14.61, on x = a mod m and y = m.
int InvertEven(const BigInt* a, const BigInt* m, BigInt* c)
{
    BigInt x, y, u, v, A, B, C, D;
    mp_init_multi(&x, &y, &u, &v, &A, &B);
    mp_init_multi(&C, &D, nullptr, nullptr, nullptr, nullptr);
    int rc = ReduceModulo(a, m, &x);
    if (rc != 0)
        return rc;
    mp_copy(m, &y);
    if (!mp_is_odd(&x) && !mp_is_odd(&y))
        return -1;
    mp_copy(&x, &u);
    mp_copy(&y, &v);
    mp_set_digit(&A, 1);
    mp_set_digit(&D, 1);
    auto halve = [&](BigInt* w, BigInt* p, BigInt* q) {
        while (rc == 0 && !mp_is_odd(w)) {
            mp_halve(w, w);
            if (mp_is_odd(p) || mp_is_odd(q)) {
                rc = mp_add(p, &y, p);
                if (rc == 0)
                    rc = mp_sub(q, &x, q);
            }
            mp_halve(p, p);
            mp_halve(q, q);
        }
    };
    do {
        halve(&u, &A, &B);
        halve(&v, &C, &D);
        if (rc != 0)
            return -1;
        if (mp_cmp(&u, &v) >= 0) {
            rc = mp_sub(&u, &v, &u) | mp_sub(&A, &C, &A) | mp_sub(&B, &D, &B);
        } else {
            rc = mp_sub(&v, &u, &v) | mp_sub(&C, &A, &C) | mp_sub(&D, &B, &D);
        }
        if (rc != 0)
            return -1;
    } while (!mp_is_zero(&u));
    if (!IsDigit(&v, 1))
        return -1;
    while (rc == 0 && C.sign != 0)
        rc = mp_add(&C, m, &C);
    while (rc == 0 && mp_cmp(&C, m) >= 0)
        rc = mp_sub(&C, m, &C);
    if (rc != 0)
        return -1;
    return mp_copy(&C, c);
}

int InvertModulo(const BigInt* a, const BigInt* m, BigInt* c)
{
    if (m->sign != 0 || m->used == 0 || a->used == 0)
        return -1;
    if (!mp_is_odd(m))
        return InvertEven(a, m, c);
    BigInt reduced;
    const BigInt* src = a;
    if (mp_cmp(a, m) >= 0) {
        mp_init(&reduced);
        int rc = ReduceModulo(a, m, &reduced);
        if (rc != 0)
            return rc;
        if (reduced.used == 0)
            return -1;
        src = &reduced;
    }
    int negative = src->sign;
    if (IsDigit(m, 1)) {
        // Everything is the inverse of everything modulo 1.
        SetZeroRecord(c);
        return 0;
    }
    // v = |a| mod m; the inverse of |a| is that of v.
    int k = LimbsFor(m->used);
    uint32_t vd[kDigits + 2] = {};
    if (CompareDigits(src->digits, src->used, m->digits, m->used) >= 0)
        DivideDigits(src->digits, src->used, m->digits, m->used, nullptr, vd);
    else
        memcpy(vd, src->digits, sizeof(uint32_t) * static_cast<size_t>(src->used));
    uint64_t ml[kDigits / 2] = {}, v[kDigits / 2] = {}, d[kDigits / 2];
    LoadLimbs(ml, m->digits, k);
    LoadLimbs(v, vd, k);
    if (LimbsZero(v, k) || !InvertOdd(ml, v, k, d))
        return -1;
    uint32_t out[kDigits + 2];
    StoreLimbs(out, d, k);
    int old = c->used;
    memcpy(c->digits, out, sizeof(uint32_t) * static_cast<size_t>(m->used));
    Finish(c, m->used, old, negative);
    return 0;
}

// Four-limb moduli (P-256's prime and order): the steps, batches and
// result of the generic constant-time code below, on five signed 62-bit
// limbs that stay in registers. Each batch of 62 steps runs as two halves
// of 31, of which the first 30 carry the matrix two entries to a register.
namespace four {

constexpr int kLimbs62 = 5;
using Limbs62 = std::array<int64_t, kLimbs62>;

inline Limbs62 Load(const uint64_t* a)
{
    constexpr auto m = static_cast<int64_t>(kMask62);
    return {static_cast<int64_t>(a[0]) & m, static_cast<int64_t>(a[0] >> 62 | a[1] << 2) & m,
            static_cast<int64_t>(a[1] >> 60 | a[2] << 4) & m, static_cast<int64_t>(a[2] >> 58 | a[3] << 6) & m,
            static_cast<int64_t>(a[3] >> 56)};
}

// A non-negative value below 2^256 back to four limbs.
inline void Store(const Limbs62& a, uint64_t* out)
{
    auto x = [&](int i) { return static_cast<uint64_t>(a[i]); };
    out[0] = x(0) | x(1) << 62;
    out[1] = x(1) >> 2 | x(2) << 60;
    out[2] = x(2) >> 4 | x(3) << 58;
    out[3] = x(3) >> 6 | x(4) << 56;
}

// The low words of f and g (the bits each step still needs) with eta.
struct Low {
    int64_t eta;
    uint64_t f, g;
};

// One step of DivSteps62Ct on the matrix t.
inline void Step(Low& s, Matrix62& t)
{
    const uint64_t negative = static_cast<uint64_t>(s.eta >> 63);
    const uint64_t odd = ct::MaskFromBit64(s.g);
    auto u = static_cast<uint64_t>(t.u), v = static_cast<uint64_t>(t.v);
    auto q = static_cast<uint64_t>(t.q), r = static_cast<uint64_t>(t.r);
    s.g += ((s.f ^ negative) - negative) & odd;
    q += ((u ^ negative) - negative) & odd;
    r += ((v ^ negative) - negative) & odd;
    const uint64_t swap = negative & odd;
    s.eta = (s.eta ^ static_cast<int64_t>(swap)) - 1 - static_cast<int64_t>(swap);
    s.f += s.g & swap;
    u += q & swap;
    v += r & swap;
    s.g >>= 1;
    t.u = static_cast<int64_t>(u << 1);
    t.v = static_cast<int64_t>(v << 1);
    t.q = static_cast<int64_t>(q);
    t.r = static_cast<int64_t>(r);
}

// 31 steps: 30 with (u, v) and (q, r) each packed as u + v 2^32, every
// operation on them linear modulo 2^64 (after i steps each entry is at most
// 2^i in magnitude, so at 30 both halves unpack), then one on the matrix.
inline void Steps31(Low& s, Matrix62& t)
{
    uint64_t f = s.f, g = s.g, uv = 1, qr = uint64_t{1} << 32;
    int64_t eta = s.eta;
#pragma GCC unroll 30
    for (int i = 0; i < 30; i++) {
        const uint64_t negative = static_cast<uint64_t>(eta >> 63);
        const uint64_t odd = ct::MaskFromBit64(g);
        g += ((f ^ negative) - negative) & odd;
        qr += ((uv ^ negative) - negative) & odd;
        const uint64_t swap = negative & odd;
        eta = (eta ^ static_cast<int64_t>(swap)) - 1 - static_cast<int64_t>(swap);
        f += g & swap;
        uv += qr & swap;
        g >>= 1;
        uv <<= 1;
    }
    s = {eta, f, g};
    t.u = static_cast<int32_t>(static_cast<uint32_t>(uv));
    t.v = static_cast<int64_t>(uv - static_cast<uint64_t>(t.u)) >> 32;
    t.q = static_cast<int32_t>(static_cast<uint32_t>(qr));
    t.r = static_cast<int64_t>(qr - static_cast<uint64_t>(t.q)) >> 32;
    Step(s, t);
}

// 62 steps, the matrix the product of the two halves'.
inline int64_t Steps62(int64_t eta, uint64_t f, uint64_t g, Matrix62& t)
{
    Low s{eta, f, g};
    Matrix62 a, b;
    Steps31(s, a);
    Steps31(s, b);
    t.u = b.u * a.u + b.v * a.q;
    t.v = b.u * a.v + b.v * a.r;
    t.q = b.q * a.u + b.r * a.q;
    t.r = b.q * a.v + b.r * a.r;
    return s.eta;
}

// out = (x a + y b + k m) / 2^62, exact: k is base (m where a or b is
// negative, as in UpdateDe) less the multiple that cancels the low limb.
inline Limbs62 CombineMod(const Limbs62& a, const Limbs62& b, int64_t x, int64_t y, const Limbs62& m,
                          uint64_t mInv62, int64_t base)
{
    Limbs62 out;
    i128 c = static_cast<i128>(x) * a[0] + static_cast<i128>(y) * b[0];
    const int64_t k =
        base - static_cast<int64_t>((mInv62 * static_cast<uint64_t>(c) + static_cast<uint64_t>(base)) & kMask62);
    c += static_cast<i128>(m[0]) * k;
    c >>= 62;
    for (int i = 1; i < kLimbs62; i++) {
        c += static_cast<i128>(x) * a[i] + static_cast<i128>(y) * b[i] + static_cast<i128>(m[i]) * k;
        out[i - 1] = static_cast<int64_t>(c) & static_cast<int64_t>(kMask62);
        c >>= 62;
    }
    out[4] = static_cast<int64_t>(c);
    return out;
}

// out = (x a + y b) / 2^62, exact.
inline Limbs62 Combine(const Limbs62& a, const Limbs62& b, int64_t x, int64_t y)
{
    Limbs62 out;
    i128 c = static_cast<i128>(x) * a[0] + static_cast<i128>(y) * b[0];
    c >>= 62;
    for (int i = 1; i < kLimbs62; i++) {
        c += static_cast<i128>(x) * a[i] + static_cast<i128>(y) * b[i];
        out[i - 1] = static_cast<int64_t>(c) & static_cast<int64_t>(kMask62);
        c >>= 62;
    }
    out[4] = static_cast<int64_t>(c);
    return out;
}

// UpdateDe and UpdateFg, a row at a time.
inline void UpdateDe(Limbs62& d, Limbs62& e, const Matrix62& t, const Limbs62& m, uint64_t mInv62)
{
    const int64_t sd = d[4] >> 63, se = e[4] >> 63;
    const Limbs62 nd = CombineMod(d, e, t.u, t.v, m, mInv62, (t.u & sd) + (t.v & se));
    e = CombineMod(d, e, t.q, t.r, m, mInv62, (t.q & sd) + (t.r & se));
    d = nd;
}

inline void UpdateFg(Limbs62& f, Limbs62& g, const Matrix62& t)
{
    const Limbs62 nf = Combine(f, g, t.u, t.v);
    g = Combine(f, g, t.q, t.r);
    f = nf;
}

inline void AddNegate(Limbs62& a, const Limbs62& m, int64_t add, int64_t negate)
{
    int64_t carry = 0;
    for (int i = 0; i < kLimbs62; i++) {
        int64_t x = a[i] + (m[i] & add);
        x = ((x ^ negate) - negate) + carry;
        if (i + 1 < kLimbs62) {
            carry = x >> 62;
            x &= static_cast<int64_t>(kMask62);
        }
        a[i] = x;
    }
}

bool Invert(const uint64_t* m, const uint64_t* v, uint64_t* out)
{
    const Limbs62 mm = Load(m);
    Limbs62 f = mm, g = Load(v), d{}, e{1};
    uint64_t inv = m[0];
    for (int i = 0; i < 5; i++)
        inv *= 2 - m[0] * inv;
    inv &= kMask62;
    int64_t eta = -1;
    // 12 batches: 744 steps, at least the 742 the bound asks for 256 bits
    for (int batch = 0; batch < 12; batch++) {
        Matrix62 t;
        eta = Steps62(eta, static_cast<uint64_t>(f[0]), static_cast<uint64_t>(g[0]), t);
        UpdateDe(d, e, t, mm, inv);
        UpdateFg(f, g, t);
    }
    uint64_t plus = static_cast<uint64_t>(f[0]) ^ 1, minus = 0;
    for (int i = 1; i < kLimbs62; i++)
        plus |= static_cast<uint64_t>(f[i]);
    for (int i = 0; i < kLimbs62; i++)
        minus |= static_cast<uint64_t>(f[i]) ^ (i + 1 < kLimbs62 ? kMask62 : ~uint64_t{0});
    const uint64_t unitMask = ZeroMask64(plus) | ZeroMask64(minus);
    const bool unit = ct::Declassify(unitMask) != 0;
    AddNegate(d, mm, d[4] >> 63, f[4] >> 63);
    AddNegate(d, mm, d[4] >> 63, 0);
    Store(d, out);
    SecureZero(d.data(), sizeof(d));
    SecureZero(e.data(), sizeof(e));
    SecureZero(f.data(), sizeof(f));
    SecureZero(g.data(), sizeof(g));
    return unit;
}

} // namespace four

} // namespace

// Bernstein and Yang: ceil((49 d + 57) / 17) division steps (d >= 46 bits,
// (49 d + 80) / 17 below) take any g below an odd f < 2^d to zero, so the
// steps run in whole batches of 62 to that count, over all limbs.
bool InvertOddCt(const uint64_t* m, const uint64_t* v, int k, uint64_t* out)
{
    if (k == 4)
        return four::Invert(m, v, out);
    const int bits = 64 * k;
    const int n = (bits + 2) / 62 + 1;
    const int steps = bits >= 46 ? (49 * bits + 57 + 16) / 17 : (49 * bits + 80 + 16) / 17;
    Signed62 mm, d{}, e{}, f, g;
    ToSigned62(m, k, n, mm);
    ToSigned62(v, k, n, g);
    f = mm;
    e.v[0] = 1;
    uint64_t inv = m[0];
    for (int i = 0; i < 5; i++)
        inv *= 2 - m[0] * inv;
    inv &= kMask62;
    int64_t eta = -1;
    for (int done = 0; done < steps; done += 62) {
        Matrix62 t;
        eta = DivSteps62Ct(eta, static_cast<uint64_t>(f.v[0]), static_cast<uint64_t>(g.v[0]), t);
        UpdateDe(d, e, t, mm, inv, n);
        UpdateFg(f, g, t, n);
    }
    // f is the gcd up to its sign, and d the inverse times that sign.
    const bool unit = ct::Declassify(UnitMask62(f, n)) != 0;
    AddNegate62Ct(d, mm, n, d.v[n - 1] >> 63, f.v[n - 1] >> 63);
    AddNegate62Ct(d, mm, n, d.v[n - 1] >> 63, 0);
    FromSigned62(d, n, out, k);
    SecureZero(&d, sizeof(d));
    SecureZero(&e, sizeof(e));
    SecureZero(&f, sizeof(f));
    SecureZero(&g, sizeof(g));
    return unit;
}

} // namespace tirn::bn

using namespace tirn::bn;

extern "C" {

int mp_inv_mod(const BigInt* a, const BigInt* m, BigInt* c)
{
    return InvertModulo(a, m, c);
}

int mp_inv_mod_mont_ct(const BigInt* a, const BigInt* m, BigInt* c, uint32_t)
{
    if (m->sign != 0 || m->used >= kMaxModDigits || !mp_is_odd(m) || IsDigit(m, 1))
        return -1;
    MontField f;
    InitField(f, m);
    int k = f.limbs;
    // In R' form: a' = a R'/R, which for an odd n is a 2^32.
    uint64_t base[kLimbs] = {};
    LoadElement(f, a, base);
    uint64_t toR[kLimbs] = {}, fromR[kLimbs] = {};
    bool odd = f.digits % 2 != 0;
    if (odd) {
        PowerOfTwoMod(f, 128 * k - 32 * f.digits, toR);
        PowerOfTwoMod(f, 32 * f.digits, fromR);
        MontMul(f, base, base, toR);
    }
    // pre[i] = a^(2^(i+1) - 1).
    uint64_t pre[8][kLimbs] = {};
    Copy(f, pre[0], base);
    for (int i = 1; i < 8; i++) {
        MontSqr(f, pre[i], pre[i - 1]);
        MontMul(f, pre[i], pre[i], base);
    }
    // e = m - 2, public: the steps below depend on it alone.
    BigInt e;
    mp_init(&e);
    mp_sub_digit(m, 2, &e);
    // The run of ones at the top, at most 8 (the top bit is one).
    int bit = mp_bit_length(&e) - 2;
    int j = 1;
    while (bit >= 0 && j < 8 && mp_test_bit(&e, bit) == 1) {
        j++;
        bit--;
    }
    uint64_t t[kLimbs] = {};
    Copy(f, t, pre[j - 1]);
    j = 0; // the run is in t now
    for (; bit >= 0; bit--) {
        int b = mp_test_bit(&e, bit);
        if (j == 8 || (b == 0 && j > 0)) {
            MontMul(f, t, t, pre[j - 1]);
            j = 0;
        }
        MontSqr(f, t, t);
        j += b;
    }
    if (j > 0)
        MontMul(f, t, t, pre[j - 1]);
    if (odd)
        MontMul(f, t, t, fromR);
    StoreElement(f, t, c);
    tirn::SecureZero(pre, sizeof(pre));
    tirn::SecureZero(base, sizeof(base));
    return 0;
}

} // extern "C"
