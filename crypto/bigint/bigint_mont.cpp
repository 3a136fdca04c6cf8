// Big integers: Montgomery arithmetic, modular operations, exponentiation,
// inverses and the constant-time swap.
//
// Exponentiation and the constant-time inverse run on a fixed-width field of
// 64-bit limbs (k = ceil(n/2) limbs for an n-digit modulus, R' = 2^(64k)):
// every step touches all k limbs, corrections are masks, and secret bits
// only ever feed masks. Values there are the same residues the 32-digit
// Montgomery form gives, so results are identical; with a 68-digit modulus
// R' = R and the refusals of 68-digit products are reproduced step by step.
// Where the CPU has AVX-512 IFMA, the exponentiations below 68 digits run on
// the 52-bit field of bigint_ifma.cpp instead, with the same results.
#include <array>
#include <cstring>

#include "internal/bigint_core.h"
#include "internal/util.h"
#include "tirncrypt/bigint.h"
#include "tirncrypt/memory.h"

namespace tirn::bn {
namespace {

constexpr int kLimbs = kMaxModDigits / 2;

// -m0^-1 mod 2^64 for an odd m0, by Newton steps.
uint64_t NegInverse64(uint64_t m0)
{
    uint64_t x = m0; // correct to 3 bits
    for (int i = 0; i < 5; i++)
        x *= 2 - m0 * x;
    return 0 - x;
}

struct Field {
    int digits = 0; // n, digits of the modulus
    int limbs = 0;  // k
    bool strict = false;
    uint64_t rho = 0;
    uint64_t m[kLimbs] = {};
    uint64_t one[kLimbs] = {}; // R' mod m
};

bool TopDigitSet(const Field& f, const uint64_t* a)
{
    return (a[f.limbs - 1] >> 32) != 0;
}

// x mod m for x = 2^bits, as limbs.
void PowerOfTwoMod(const Field& f, const uint32_t* mDigits, int bits, uint64_t* out)
{
    uint32_t u[kDivMaxDigits] = {};
    int nu = bits / 32 + 1;
    u[bits / 32] = 1u << (bits % 32);
    uint32_t r[2 * kLimbs] = {};
    DivideDigits(u, nu, mDigits, f.digits, nullptr, r);
    LoadLimbs(out, r, f.limbs);
}

// Sets up the field of a positive odd modulus of at most 68 digits.
void InitField(Field& f, const BigInt* m)
{
    f.digits = m->used;
    f.limbs = LimbsFor(m->used);
    f.strict = m->used == kMaxModDigits;
    LoadLimbs(f.m, m->digits, f.limbs);
    f.rho = NegInverse64(f.m[0]);
    PowerOfTwoMod(f, m->digits, 64 * f.limbs, f.one);
}

// Sets up the field of |p|; false for an even modulus, which Montgomery
// arithmetic cannot take.
bool OpenField(Field& f, const BigInt* m)
{
    if (!mp_is_odd(m))
        return false;
    InitField(f, m);
    return true;
}

// r = x - m when x (with the carry word top) is at least m, else x; masked.
void CondSubtract(const Field& f, uint64_t* r, const uint64_t* x, uint64_t top)
{
    int k = f.limbs;
    uint64_t d[kLimbs];
    uint64_t borrow = 0;
    for (int j = 0; j < k; j++) {
        u128 s = static_cast<u128>(x[j]) - f.m[j] - borrow;
        d[j] = static_cast<uint64_t>(s);
        borrow = static_cast<uint64_t>(s >> 64) & 1;
    }
    uint64_t keep = ct::MaskFromBit64(borrow & ~top);
    for (int j = 0; j < k; j++)
        r[j] = (x[j] & keep) | (d[j] & ~keep);
}

// r = a b R'^-1 mod m for a, b < m; r may be a or b. Without the row or
// fixed-size kernels the product and the reduction run as one column pass.
void MontMul(const Field& f, uint64_t* r, const uint64_t* a, const uint64_t* b)
{
    int k = f.limbs;
    uint64_t t[2 * kLimbs + 1];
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

void MontSqr(const Field& f, uint64_t* r, const uint64_t* a)
{
    uint64_t t[2 * kLimbs + 1];
    SqrLimbs(t, a, f.limbs);
    uint64_t top = RedcLimbs(t, f.m, f.limbs, f.rho);
    CondSubtract(f, r, t + f.limbs, top);
}

// The same with the refusals a 68-digit modulus brings: a product of two
// values that both fill 68 digits, or the square of one, exceeds the
// product limit.
int CheckedMul(const Field& f, uint64_t* r, const uint64_t* a, const uint64_t* b)
{
    if (f.strict && TopDigitSet(f, a) && TopDigitSet(f, b))
        return -1;
    MontMul(f, r, a, b);
    return 0;
}

int CheckedSqr(const Field& f, uint64_t* r, const uint64_t* a)
{
    if (f.strict && TopDigitSet(f, a))
        return -1;
    MontSqr(f, r, a);
    return 0;
}

// r = a R'^-1 mod m: leaves Montgomery form.
void FromMont(const Field& f, uint64_t* r, const uint64_t* a)
{
    uint64_t t[2 * kLimbs + 1] = {};
    memcpy(t, a, sizeof(uint64_t) * static_cast<size_t>(f.limbs));
    uint64_t top = RedcLimbs(t, f.m, f.limbs, f.rho);
    CondSubtract(f, r, t + f.limbs, top);
}

void Copy(const Field& f, uint64_t* r, const uint64_t* a)
{
    memcpy(r, a, sizeof(uint64_t) * static_cast<size_t>(f.limbs));
}

void CondSwap(const Field& f, uint64_t* a, uint64_t* b, uint64_t bit)
{
    uint64_t mask = ct::MaskFromBit64(bit);
    for (int j = 0; j < f.limbs; j++) {
        uint64_t t = mask & (a[j] ^ b[j]);
        a[j] ^= t;
        b[j] ^= t;
    }
}

// r = 2r mod m when bit is 1, unchanged when 0; masked.
void CondDouble(const Field& f, uint64_t* r, uint64_t bit)
{
    int k = f.limbs;
    uint64_t d[kLimbs] = {};
    uint64_t carry = 0;
    for (int j = 0; j < k; j++) {
        d[j] = (r[j] << 1) | carry;
        carry = r[j] >> 63;
    }
    CondSubtract(f, d, d, carry);
    uint64_t mask = ct::MaskFromBit64(bit);
    for (int j = 0; j < k; j++)
        r[j] = (d[j] & mask) | (r[j] & ~mask);
}

// r = r 2^v mod m for a secret v of 0..7: seven masked doublings. The
// counter goes through a barrier, or the compiler folds v into the loop's
// exit test.
void MulPow2(const Field& f, uint64_t* r, uint32_t v)
{
    for (uint32_t s = 0; s < 7; s++)
        CondDouble(f, r, ct::Less(ct::Barrier(s), v) & 1);
}

// A field element as a record: n digits, stale digits of the old value
// cleared, the length found without a branch on the value.
void StoreDigits(const uint32_t* d, int n, BigInt* y)
{
    int old = y->used;
    memcpy(y->digits, d, sizeof(uint32_t) * static_cast<size_t>(n));
    for (int i = n; i < old; i++)
        y->digits[i] = 0;
    y->used = LengthCt(y->digits, n);
    y->sign = 0;
}

void StoreElement(const Field& f, const uint64_t* a, BigInt* y)
{
    uint32_t d[2 * kLimbs];
    StoreLimbs(d, a, f.limbs);
    StoreDigits(d, f.digits, y);
}

void LoadElement(const Field& f, const BigInt* a, uint64_t* out)
{
    LoadLimbs(out, a->digits, f.limbs);
}

void SetZeroRecord(BigInt* y)
{
    Finish(y, 0, y->used, 0);
}

// |p| for the exponentiations; a negative p is copied, so the result may be
// written over p.
struct Modulus {
    BigInt copy;
    const BigInt* m;
    bool negative;

    explicit Modulus(const BigInt* p) : m(p), negative(p->sign != 0)
    {
        if (negative) {
            mp_init(&copy);
            mp_abs(p, &copy);
            m = &copy;
        }
    }
    // A non-zero result modulo a negative p takes p's sign, as the
    // reductions do: p is added.
    int Sign(BigInt* y) const { return negative && y->used != 0 ? mp_sub(y, m, y) : 0; }
};

// Digits of the digit-form normaliser R mod m (R = 2^(32n)), for the
// product limit of the first step; R' equals R for an even n.
int NormLength(const Field& f, const BigInt* m)
{
    if (f.digits % 2 == 0) {
        uint32_t d[2 * kLimbs];
        StoreLimbs(d, f.one, f.limbs);
        return Length(d, f.digits);
    }
    uint64_t r[kLimbs];
    PowerOfTwoMod(f, m->digits, 32 * f.digits, r);
    uint32_t d[2 * kLimbs];
    StoreLimbs(d, r, f.limbs);
    return Length(d, f.digits);
}

// The base in Montgomery form: g mod m times R' mod m. In digit form the
// first product is (g, or g mod m when g >= m) times R mod m, refused when
// the two together reach 136 digits (a long negative g).
int BaseToMont(const Field& f, const BigInt* g, const BigInt* m, uint64_t* out)
{
    bool below = mp_cmp(g, m) < 0;
    if (below && g->used + f.digits >= kDigits && g->used + NormLength(f, m) >= kDigits)
        return -1;
    BigInt reduced;
    mp_init(&reduced);
    int rc = ReduceSigned(g->digits, g->used, g->sign, m, &reduced);
    if (rc != 0)
        return rc;
    if (!below && f.strict && reduced.used + NormLength(f, m) >= kDigits)
        return -1;
    uint64_t gl[kLimbs] = {}, rr[kLimbs];
    LoadElement(f, &reduced, gl);
    PowerOfTwoMod(f, m->digits, 128 * f.limbs, rr);
    MontMul(f, out, gl, rr);
    mp_wipe(&reduced);
    return 0;
}

// The Montgomery ladder over exactly `digits` digits of x: per bit one
// product and one square, the registers exchanged by a mask of the bit.
int Ladder(const Field& f, const uint64_t* base, const uint32_t* x, int digits, uint64_t* out)
{
    uint64_t r0[kLimbs] = {}, r1[kLimbs] = {};
    Copy(f, r0, f.one);
    Copy(f, r1, base);
    uint64_t prev = 0;
    for (int i = digits - 1; i >= 0; i--) {
        uint32_t word = x[i];
        for (int bit = 31; bit >= 0; bit--) {
            uint64_t b = (word >> bit) & 1;
            CondSwap(f, r0, r1, b ^ prev);
            prev = b;
            // R[1-b] = R0 R1, R[b] = R[b]^2, with R[b] now in r0.
            if (CheckedMul(f, r1, r0, r1) != 0 || CheckedSqr(f, r0, r0) != 0)
                return -1;
        }
    }
    CondSwap(f, r0, r1, prev);
    FromMont(f, out, r0);
    return 0;
}

struct Limbs {
    uint64_t v[kLimbs];
};

// The scalar field for the window methods.
struct FieldOps {
    using Elem = Limbs;
    const Field& f;
    void One(Elem& r) const { Copy(f, r.v, f.one); }
    void Select(const Elem* table, int entries, uint32_t index, Elem& out) const
    {
        SelectEntry(table, entries, f.limbs, index, out);
    }
    void Mul(Elem& r, const Elem& a, const Elem& b) const { MontMul(f, r.v, a.v, b.v); }
    void Sqr(Elem& r, const Elem& a) const { MontSqr(f, r.v, a.v); }
    int MulChecked(Elem& r, const Elem& a, const Elem& b) const { return CheckedMul(f, r.v, a.v, b.v); }
    int SqrChecked(Elem& r, const Elem& a) const { return CheckedSqr(f, r.v, a.v); }
    int ToMont(const BigInt* g, const BigInt* m, Elem& out) const { return BaseToMont(f, g, m, out.v); }
    void Store(const Elem& a, const BigInt*, BigInt* y) const
    {
        uint64_t t[kLimbs];
        FromMont(f, t, a.v);
        StoreElement(f, t, y);
        SecureZero(t, sizeof(t));
    }
};

// The IFMA field, below 68 digits, where no product is refused.
struct VectorOps {
    using Elem = Limbs52;
    const VectorField& f;
    void One(Elem& r) const { r = f.one; }
    void Select(const Elem* table, int entries, uint32_t index, Elem& out) const
    {
        IfmaSelect(f, table, entries, index, out);
    }
    void Mul(Elem& r, const Elem& a, const Elem& b) const { IfmaMul(f, r, a, b); }
    void Sqr(Elem& r, const Elem& a) const { IfmaMul(f, r, a, a); }
    int MulChecked(Elem& r, const Elem& a, const Elem& b) const
    {
        Mul(r, a, b);
        return 0;
    }
    int SqrChecked(Elem& r, const Elem& a) const
    {
        Sqr(r, a);
        return 0;
    }
    int ToMont(const BigInt* g, const BigInt* m, Elem& out) const
    {
        BigInt reduced;
        mp_init(&reduced);
        int rc = ReduceSigned(g->digits, g->used, g->sign, m, &reduced);
        if (rc == 0)
            IfmaToMont(f, reduced.digits, m->used, out);
        mp_wipe(&reduced);
        return rc;
    }
    void Store(const Elem& a, const BigInt* m, BigInt* y) const
    {
        uint32_t d[kDigits];
        IfmaFromMont(f, a, m, d);
        StoreDigits(d, m->used, y);
        SecureZero(d, sizeof(d));
    }
};

// The IFMA field when the CPU has it and the modulus suits it. A long
// negative base, which the scalar path's first product may refuse, stays
// there.
bool OpenVector(VectorField& vf, const BigInt* g, const BigInt* m)
{
    if (m->used >= kMaxModDigits || !IfmaUsable(mp_bit_length(m)) ||
        (mp_cmp(g, m) < 0 && g->used + m->used >= kDigits))
        return false;
    IfmaOpen(vf, m);
    return true;
}

// y = g^x mod m over exactly `digits` digits of x by fixed windows.
template <typename Ops>
int FixedExp(const Ops& ops, const BigInt* g, const BigInt* m, const uint32_t* x, int digits, BigInt* y)
{
    using Elem = typename Ops::Elem;
    Elem table[1 << kMaxFixedWindow], base = {}, acc = {}, pick = {};
    int rc = ops.ToMont(g, m, base);
    if (rc == 0) {
        FixedWindowPow(ops, table, base, DigitWindows{x, digits}, 32 * digits, acc, pick);
        ops.Store(acc, m, y);
    }
    SecureZero(table, sizeof(table));
    SecureZero(&base, sizeof(base));
    SecureZero(&acc, sizeof(acc));
    SecureZero(&pick, sizeof(pick));
    return rc;
}

// y = g^x mod |p| over `digits` digits of x (x read as a magnitude), then
// p's sign. A 68-digit modulus runs the ladder, whose refusals are part of
// the result.
int LadderExp(const BigInt* g, const uint32_t* x, int digits, const BigInt* p, BigInt* y)
{
    Modulus mod(p);
    const BigInt* m = mod.m;
    if (!mp_is_odd(m))
        return -1;
    VectorField vf;
    int rc;
    if (OpenVector(vf, g, m)) {
        rc = FixedExp(VectorOps{vf}, g, m, x, digits, y);
    } else {
        Field f;
        InitField(f, m);
        if (f.strict) {
            uint64_t base[kLimbs] = {}, res[kLimbs];
            rc = BaseToMont(f, g, m, base);
            if (rc == 0)
                rc = Ladder(f, base, x, digits, res);
            if (rc == 0)
                StoreElement(f, res, y);
            SecureZero(base, sizeof(base));
        } else {
            rc = FixedExp(FieldOps{f}, g, m, x, digits, y);
        }
    }
    return rc == 0 ? mod.Sign(y) : rc;
}

// Two IFMA fields of one size, each element a pair of values.
struct PairOps {
    using Elem = Limbs52Pair;
    using Index = std::array<uint32_t, 2>;
    const VectorField& fa;
    const VectorField& fb;
    void One(Elem& r) const
    {
        r.v[0] = fa.one;
        r.v[1] = fb.one;
    }
    void Select(const Elem* table, int entries, Index index, Elem& out) const
    {
        IfmaSelect(fa, &table[0].v[0], entries, index[0], out.v[0], 2);
        IfmaSelect(fb, &table[0].v[1], entries, index[1], out.v[1], 2);
    }
    void Mul(Elem& r, const Elem& a, const Elem& b) const { IfmaMulPair(fa, fb, r, a, b); }
    void Sqr(Elem& r, const Elem& a) const { IfmaMulPair(fa, fb, r, a, a); }
};

struct PairWindows {
    DigitWindows a, b;
    std::array<uint32_t, 2> At(int pos, int count) const { return {a.At(pos, count), b.At(pos, count)}; }
};

// The two exponentiations of ExpModCtPair side by side, when both take the
// IFMA path with fields of one size and the same digit count; false (with
// nothing written) otherwise.
bool PairExp(const BigInt* g, const BigInt* xa, int da, const BigInt* pa, BigInt* ya, const BigInt* xb, int db,
             const BigInt* pb, BigInt* yb)
{
    // What mp_exp_mod_ct would do instead of the plain ladder.
    auto plain = [&](const BigInt* x, int d, const BigInt* p) {
        return p->sign == 0 && p->used <= kMaxModDigits && d >= x->used && d <= kDigits && x->sign == 0 &&
               mp_is_odd(p);
    };
    if (g->used == 0 || da != db || !plain(xa, da, pa) || !plain(xb, db, pb))
        return false;
    // Outputs are written at the end, so they must not be inputs (where one
    // call's output feeds the other, the calls run one after the other).
    for (const BigInt* in : {g, xa, pa, xb, pb}) {
        if (in == ya || in == yb)
            return false;
    }
    if (ya == yb)
        return false;
    VectorField fa, fb;
    if (!OpenVector(fa, g, pa) || !OpenVector(fb, g, pb) || fa.vectors != fb.vectors || !IfmaPairs(fa))
        return false;
    Limbs52Pair table[1 << kMaxFixedWindow], base = {}, acc = {}, pick = {};
    bool ok = VectorOps{fa}.ToMont(g, pa, base.v[0]) == 0 && VectorOps{fb}.ToMont(g, pb, base.v[1]) == 0;
    if (ok) {
        PairOps ops{fa, fb};
        FixedWindowPow(ops, table, base, PairWindows{{xa->digits, da}, {xb->digits, db}}, 32 * da, acc, pick);
        VectorOps{fa}.Store(acc.v[0], pa, ya);
        VectorOps{fb}.Store(acc.v[1], pb, yb);
    }
    SecureZero(table, sizeof(table));
    SecureZero(&base, sizeof(base));
    SecureZero(&acc, sizeof(acc));
    SecureZero(&pick, sizeof(pick));
    return ok;
}

// y = 2^x mod |p|: 3-bit windows from the top, each three squares and a
// multiplication by 2^v done as masked doublings; the first window takes the
// (32 used(x)) mod 3 top bits.
int Base2Exp(const BigInt* x, const BigInt* p, BigInt* y)
{
    Modulus mod(p);
    Field f;
    if (!OpenField(f, mod.m))
        return -1;
    uint64_t res[kLimbs] = {};
    Copy(f, res, f.one);
    int pos = 32 * x->used;
    int first = pos % 3;
    if (first != 0) {
        pos -= first;
        MulPow2(f, res, Bits(x->digits, x->used, pos, first));
    }
    while (pos > 0) {
        pos -= 3;
        for (int i = 0; i < 3; i++) {
            if (CheckedSqr(f, res, res) != 0)
                return -1;
        }
        MulPow2(f, res, Bits(x->digits, x->used, pos, 3));
    }
    FromMont(f, res, res);
    StoreElement(f, res, y);
    return mod.Sign(y);
}

int WindowSize(int bits)
{
    if (bits <= 21)
        return 1;
    if (bits <= 36)
        return 3;
    if (bits <= 140)
        return 4;
    if (bits <= 450)
        return 5;
    return 6;
}

// res = g^x mod m by a sliding window over a table of odd-top powers (table
// has 2^w + 1 zeroed entries, the last one the result); for public
// exponents only.
template <typename Ops>
int SlidingWindow(const Ops& ops, typename Ops::Elem* table, int w, const BigInt* g, const BigInt* x,
                  const BigInt* m, BigInt* y)
{
    auto& res = table[(1 << w)];
    ops.One(res);
    int rc = ops.ToMont(g, m, table[1]);
    int half = 1 << (w - 1);
    if (rc == 0 && half > 1) {
        table[half] = table[1];
        for (int i = 0; i < w - 1 && rc == 0; i++)
            rc = ops.SqrChecked(table[half], table[half]);
    }
    for (int i = half + 1; i < (1 << w) && rc == 0; i++)
        rc = ops.MulChecked(table[i], table[i - 1], table[1]);

    // Modes: 0 leading zeros, 1 between windows, 2 collecting a window.
    int mode = 0, collected = 0;
    uint32_t window = 0;
    for (int i = x->used - 1; i >= 0 && rc == 0; i--) {
        for (int bit = 31; bit >= 0 && rc == 0; bit--) {
            uint32_t b = (x->digits[i] >> bit) & 1;
            if (mode == 0 && b == 0)
                continue;
            if (mode == 1 && b == 0) {
                rc = ops.SqrChecked(res, res);
                continue;
            }
            window |= b << (w - ++collected);
            mode = 2;
            if (collected == w) {
                for (int j = 0; j < w && rc == 0; j++)
                    rc = ops.SqrChecked(res, res);
                if (rc == 0)
                    rc = ops.MulChecked(res, res, table[window]);
                collected = 0;
                window = 0;
                mode = 1;
            }
        }
    }
    if (rc == 0 && mode == 2) {
        for (int j = 0; j < collected && rc == 0; j++) {
            rc = ops.SqrChecked(res, res);
            window <<= 1;
            if (rc == 0 && (window & (1u << w)) != 0)
                rc = ops.MulChecked(res, res, table[1]);
        }
    }
    if (rc == 0)
        ops.Store(res, m, y);
    return rc;
}

int WindowExp(const BigInt* g, const BigInt* x, const BigInt* p, BigInt* y)
{
    int w = WindowSize(mp_bit_length(x));
    Modulus mod(p);
    const BigInt* m = mod.m;
    if (!mp_is_odd(m))
        return -1;
    VectorField vf;
    Field f;
    bool vector = OpenVector(vf, g, m);
    if (!vector)
        InitField(f, m);
    size_t entries = (size_t{1} << w) + 1;
    size_t bytes = entries * (vector ? sizeof(Limbs52) : sizeof(Limbs));
    void* table = TirnSSL_Malloc(bytes);
    if (table == nullptr)
        return -2;
    memset(table, 0, bytes);
    int rc = vector ? SlidingWindow(VectorOps{vf}, static_cast<Limbs52*>(table), w, g, x, m, y)
                    : SlidingWindow(FieldOps{f}, static_cast<Limbs*>(table), w, g, x, m, y);
    SecureZero(table, bytes);
    TirnSSL_Free(table);
    return rc == 0 ? mod.Sign(y) : rc;
}

// Negative exponents: the inverse of g modulo |p| raised to |x|.
template <typename Exp>
int WithInverse(const BigInt* g, const BigInt* p, Exp exp)
{
    Modulus mod(p);
    BigInt inv;
    mp_init(&inv);
    int rc = mp_inv_mod(g, mod.m, &inv);
    if (rc != 0)
        return rc;
    rc = exp(&inv);
    mp_wipe(&inv);
    return rc;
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

bool IsDigit(const BigInt* a, uint32_t d)
{
    return a->used == 1 && a->sign == 0 && a->digits[0] == d;
}

// --- inverses -----------------------------------------------------------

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

int ExpModCtPair(const BigInt* g, const BigInt* xa, int da, const BigInt* pa, BigInt* ya, const BigInt* xb, int db,
                 const BigInt* pb, BigInt* yb)
{
    if (PairExp(g, xa, da, pa, ya, xb, db, pb, yb))
        return 0;
    int rc = mp_exp_mod_ct(g, xa, da, pa, ya);
    return rc != 0 ? rc : mp_exp_mod_ct(g, xb, db, pb, yb);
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

int mp_exp_mod(const BigInt* g, const BigInt* x, const BigInt* p, BigInt* y)
{
    if (p->used == 0 || p->used > kMaxModDigits)
        return -1;
    if (IsDigit(p, 1)) {
        SetZeroRecord(y);
        return 0;
    }
    if (x->used == 0)
        return mp_set_digit(y, 1);
    if (g->used == 0) {
        SetZeroRecord(y);
        return 0;
    }
    if (x->sign != 0) {
        return WithInverse(g, p, [&](const BigInt* inv) { return LadderExp(inv, x->digits, x->used, p, y); });
    }
    if (IsDigit(g, 2))
        return Base2Exp(x, p, y);
    return LadderExp(g, x->digits, x->used, p, y);
}

int mp_exp_mod_ct(const BigInt* g, const BigInt* x, int digits, const BigInt* p, BigInt* y)
{
    if (g->used == 0) {
        SetZeroRecord(y);
        return 0;
    }
    if (p->used > kMaxModDigits || digits < x->used || digits > kDigits)
        return -1;
    // x's digits above used(x) are zero, so the ladder may read them.
    if (x->sign != 0)
        return WithInverse(g, p, [&](const BigInt* inv) { return LadderExp(inv, x->digits, digits, p, y); });
    return LadderExp(g, x->digits, digits, p, y);
}

int mp_exp_mod_vartime(const BigInt* g, const BigInt* x, const BigInt* p, BigInt* y)
{
    if (g->used == 0) {
        SetZeroRecord(y);
        return 0;
    }
    if (p->used > kMaxModDigits)
        return -1;
    if (x->sign != 0) {
        BigInt ax;
        mp_init(&ax);
        mp_abs(x, &ax);
        return WithInverse(g, p, [&](const BigInt* inv) { return WindowExp(inv, &ax, p, y); });
    }
    return WindowExp(g, x, p, y);
}

int mp_inv_mod(const BigInt* a, const BigInt* m, BigInt* c)
{
    return InvertModulo(a, m, c);
}

int mp_inv_mod_mont_ct(const BigInt* a, const BigInt* m, BigInt* c, uint32_t)
{
    if (m->sign != 0 || m->used >= kMaxModDigits || !mp_is_odd(m) || IsDigit(m, 1))
        return -1;
    Field f;
    InitField(f, m);
    int k = f.limbs;
    // In R' form: a' = a R'/R, which for an odd n is a 2^32.
    uint64_t base[kLimbs] = {};
    LoadElement(f, a, base);
    uint64_t toR[kLimbs] = {}, fromR[kLimbs] = {};
    bool odd = f.digits % 2 != 0;
    if (odd) {
        PowerOfTwoMod(f, m->digits, 128 * k - 32 * f.digits, toR);
        PowerOfTwoMod(f, m->digits, 32 * f.digits, fromR);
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
