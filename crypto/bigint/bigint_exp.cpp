// Big integers: modular exponentiation. Secret exponents run fixed windows
// with a masked table scan on the fixed-width field (the ladder for 68-digit
// moduli, whose product refusals are part of the result); a base of 2 runs
// 3-bit windows of masked doublings; public exponents run sliding windows.
// Where the CPU has AVX-512 IFMA, moduli below 68 digits run on the 52-bit
// field of bigint_ifma.cpp instead, with the same results.
#include <array>
#include <cstring>

#include "bigint/bigint_core.h"
#include "bigint/bigint_mont.h"
#include "internal/util.h"
#include "tirncrypt/bigint.h"
#include "tirncrypt/memory.h"

namespace tirn::bn {
namespace {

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
int NormLength(const MontField& f)
{
    if (f.digits % 2 == 0) {
        uint32_t d[2 * kLimbs];
        StoreLimbs(d, f.one, f.limbs);
        return Length(d, f.digits);
    }
    uint64_t r[kLimbs];
    PowerOfTwoMod(f, 32 * f.digits, r);
    uint32_t d[2 * kLimbs];
    StoreLimbs(d, r, f.limbs);
    return Length(d, f.digits);
}

// The base in Montgomery form: g mod m times R' mod m. In digit form the
// first product is (g, or g mod m when g >= m) times R mod m, refused when
// the two together reach 136 digits (a long negative g).
int BaseToMont(const MontField& f, const BigInt* g, const BigInt* m, uint64_t* out)
{
    bool below = mp_cmp(g, m) < 0;
    if (below && g->used + f.digits >= kDigits && g->used + NormLength(f) >= kDigits)
        return -1;
    BigInt reduced;
    mp_init(&reduced);
    int rc = ReduceSigned(g->digits, g->used, g->sign, m, &reduced);
    if (rc != 0)
        return rc;
    if (!below && f.strict && reduced.used + NormLength(f) >= kDigits)
        return -1;
    uint64_t gl[kLimbs] = {};
    LoadElement(f, &reduced, gl);
    MontMul(f, out, gl, f.rr);
    mp_wipe(&reduced);
    return 0;
}

// The Montgomery ladder over exactly `digits` digits of x: per bit one
// product and one square, the registers exchanged by a mask of the bit.
int Ladder(const MontField& f, const uint64_t* base, const uint32_t* x, int digits, uint64_t* out)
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
    const MontField& f;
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
    if (m->used >= kMaxModDigits || !IfmaUsable(32 * m->used) ||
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
        MontField f;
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

// The vector field of a secret modulus, sized by its digit count alone.
bool OpenSecretVector(VectorField& vf, const SecretExp& e)
{
    if (e.m->used >= kMaxModDigits || !IfmaUsable(32 * e.m->used))
        return false;
    IfmaOpen(vf, e.m, e.f);
    return true;
}

// A base in the scalar field's Montgomery form into the vector field's.
void VectorBase(const SecretExp& e, const VectorField& vf, const uint64_t* base, Limbs52& out)
{
    uint64_t t[kLimbs];
    uint32_t d[2 * kLimbs];
    FromMont(*e.f, t, base);
    StoreLimbs(d, t, e.f->limbs);
    IfmaToMont(vf, d, e.m->used, out);
    SecureZero(t, sizeof(t));
    SecureZero(d, sizeof(d));
}

void VectorResult(const SecretExp& e, const VectorField& vf, const Limbs52& acc)
{
    uint32_t d[kDigits + 1] = {};
    IfmaFromMont(vf, acc, e.m, d);
    LoadLimbs(e.y, d, e.f->limbs);
    SecureZero(d, sizeof(d));
}

// One exponentiation of ExpModSecretPair.
void SecretExpOne(const SecretExp& e)
{
    const uint64_t* base = e.base;
    VectorField vf;
    if (OpenSecretVector(vf, e)) {
        Limbs52 table[1 << kMaxFixedWindow], b = {}, acc = {}, pick = {};
        VectorBase(e, vf, base, b);
        FixedWindowPow(VectorOps{vf}, table, b, DigitWindows{e.x, e.digits}, 32 * e.digits, acc, pick);
        VectorResult(e, vf, acc);
        SecureZero(table, sizeof(table));
        SecureZero(&b, sizeof(b));
        SecureZero(&acc, sizeof(acc));
        SecureZero(&pick, sizeof(pick));
        return;
    }
    Limbs table[1 << kMaxFixedWindow], b = {}, acc = {}, pick = {};
    Copy(*e.f, b.v, base);
    FixedWindowPow(FieldOps{*e.f}, table, b, DigitWindows{e.x, e.digits}, 32 * e.digits, acc, pick);
    FromMont(*e.f, e.y, acc.v);
    SecureZero(table, sizeof(table));
    SecureZero(&b, sizeof(b));
    SecureZero(&acc, sizeof(acc));
    SecureZero(&pick, sizeof(pick));
}

// y = 2^x mod |p|: 3-bit windows from the top, each three squares and a
// multiplication by 2^v done as masked doublings; the first window takes the
// (32 used(x)) mod 3 top bits.
int Base2Exp(const uint32_t* x, int digits, const BigInt* p, BigInt* y)
{
    Modulus mod(p);
    MontField f;
    if (!OpenField(f, mod.m))
        return -1;
    uint64_t res[kLimbs] = {};
    Copy(f, res, f.one);
    int pos = 32 * digits;
    int first = pos % 3;
    if (first != 0) {
        pos -= first;
        MulPow2(f, res, Bits(x, digits, pos, first));
    }
    while (pos > 0) {
        pos -= 3;
        for (int i = 0; i < 3; i++) {
            if (CheckedSqr(f, res, res) != 0)
                return -1;
        }
        MulPow2(f, res, Bits(x, digits, pos, 3));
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

// The sliding window modulo a positive odd m, on the IFMA field where it
// takes m, else on the scalar field; a set-up field of m spares the
// divisions.
int WindowExpOn(const MontField* given, const BigInt* g, const BigInt* x, const BigInt* m, BigInt* y)
{
    int w = WindowSize(mp_bit_length(x));
    VectorField vf;
    bool vector = m->used < kMaxModDigits && IfmaUsable(32 * m->used) &&
                  !(mp_cmp(g, m) < 0 && g->used + m->used >= kDigits);
    if (vector)
        IfmaOpen(vf, m, given);
    MontField own;
    if (!vector && given == nullptr)
        InitField(own, m);
    const MontField& f = given != nullptr ? *given : own;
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
    return rc;
}

int WindowExp(const BigInt* g, const BigInt* x, const BigInt* p, BigInt* y)
{
    Modulus mod(p);
    if (!mp_is_odd(mod.m))
        return -1;
    int rc = WindowExpOn(nullptr, g, x, mod.m, y);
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

} // namespace

void ExpModSecretPair(const SecretExp& a, const SecretExp& b)
{
    VectorField va, vb;
    if (a.digits == b.digits && OpenSecretVector(va, a) && OpenSecretVector(vb, b) &&
        va.vectors == vb.vectors && IfmaPairs(va)) {
        Limbs52Pair table[1 << kMaxFixedWindow], base = {}, acc = {}, pick = {};
        VectorBase(a, va, a.base, base.v[0]);
        VectorBase(b, vb, b.base, base.v[1]);
        FixedWindowPow(PairOps{va, vb}, table, base, PairWindows{{a.x, a.digits}, {b.x, b.digits}}, 32 * a.digits,
                       acc, pick);
        VectorResult(a, va, acc.v[0]);
        VectorResult(b, vb, acc.v[1]);
        SecureZero(table, sizeof(table));
        SecureZero(&base, sizeof(base));
        SecureZero(&acc, sizeof(acc));
        SecureZero(&pick, sizeof(pick));
    } else {
        SecretExpOne(a);
        SecretExpOne(b);
    }
}

int ExpModPublic(const MontField& f, const BigInt* g, const BigInt* x, const BigInt* m, BigInt* y)
{
    if (g->used == 0) {
        SetZeroRecord(y);
        return 0;
    }
    return WindowExpOn(&f, g, x, m, y);
}

int ExpModFixed(const BigInt* g, const uint32_t* x, int digits, const BigInt* p, BigInt* y)
{
    if (p->used == 0 || p->used > kMaxModDigits)
        return -1;
    if (IsDigit(p, 1) || g->used == 0) {
        SetZeroRecord(y);
        return 0;
    }
    // the masked doublings of base 2 beat the scalar products, not the
    // IFMA field, which takes 2 as any other base
    if (IsDigit(g, 2) && (p->used >= kMaxModDigits || !IfmaUsable(32 * p->used)))
        return Base2Exp(x, digits, p, y);
    return LadderExp(g, x, digits, p, y);
}

} // namespace tirn::bn

using namespace tirn::bn;

extern "C" {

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
    if (x->sign != 0) {
        if (g->used == 0) {
            SetZeroRecord(y);
            return 0;
        }
        return WithInverse(g, p, [&](const BigInt* inv) { return LadderExp(inv, x->digits, x->used, p, y); });
    }
    return ExpModFixed(g, x->digits, x->used, p, y);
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

} // extern "C"
