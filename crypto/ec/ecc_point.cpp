// Point objects and scalar multiplication. Points whose prime is one of
// the named curves run on the fixed-width layer; every other prime runs on
// BigInt Montgomery arithmetic. Both follow the same formulas, so results
// (Jacobian coordinates included) agree.
#include <cstring>

#include "bigint/bigint_core.h"
#include "internal/cpu.h"
#include "ec/ecc.h"
#include "ec/ecc_bigfield.h"
#include "ec/ecc_windows.h"
#include "internal/util.h"
#include "tirncrypt/ecc.h"
#include "tirncrypt/error.h"
#include "tirncrypt/memory.h"
#include "tirncrypt/random.h"

namespace tirn::ecc {

namespace {

bool g_genericOnly = false;

constexpr int kMaxScalarBytes = 257;

// An affine normal-form point into Montgomery form.
template <class F>
void ConvertPointToMontgomery(const F& f, JPoint<F>& out, const EccPoint* in)
{
    f.FromBigInt(out.x, &in->x);
    f.FromBigInt(out.y, &in->y);
    f.FromBigInt(out.z, &in->z);
    f.ToMont(out.x, out.x);
    f.ToMont(out.y, out.y);
    f.ToMont(out.z, out.z);
}

// Mapped results leave in normal form; others in the BigInt layer's
// Montgomery form, the point at infinity with z = 1.
template <class F>
void StorePoint(const F& f, EccPoint* out, const JPoint<F>& p, bool mapped)
{
    if (mapped) {
        f.ToBigInt(&out->x, p.x);
        f.ToBigInt(&out->y, p.y);
        f.ToBigInt(&out->z, p.z);
        return;
    }
    bool inf = InfinityMask(f, p) != 0;
    f.ToBigIntMont(&out->x, p.x);
    f.ToBigIntMont(&out->y, p.y);
    f.ToBigIntMont(&out->z, p.z);
    if (inf)
        mp_set_digit(&out->z, 1);
}

// r in [1, m - 1] from size + 8 random bytes, reduced without a branch on
// the value; normal form.
template <class F>
int DrawElement(RngState* rng, int size, typename F::Elem& r)
{
    constexpr int N = F::kLimbs;
    uint8_t buf[TC_ECC_MAX_SIZE + 8];
    uint64_t wide[2 * N];
    int err = tc_RNG_GenerateBlock(rng, buf, static_cast<uint32_t>(size + 8));
    if (err == 0) {
        LimbsFromBytes<2 * N>(wide, buf, size + 8);
        typename F::Elem r2{};
        F::SetLimbs(r2, F::kMod.r2);
        F::Reduce(r, wide);
        F::Mul(r, r, r2);
        // a zero draw (a retry) is the one thing about r made public
        if (ct::Declassify(F::IsZero(r)) != 0)
            err = TC_ERR_MP_ZERO;
    }
    SecureZero(buf, sizeof(buf));
    SecureZero(wide, sizeof(wide));
    return err;
}

template <class F>
bool DrawFits(int size)
{
    return (size + 8) * 8 <= 64 * F::kLimbs + F::kMod.bits - 1;
}

int GenericDraw(RngState* rng, int size, BigInt* result, const BigInt* modulus)
{
    uint8_t buf[TC_ECC_MAX_SIZE + 8];
    int err = tc_RNG_GenerateBlock(rng, buf, static_cast<uint32_t>(size + 8));
    if (err == 0)
        err = mp_read_unsigned_bin(result, buf, size + 8);
    if (err == 0 && mp_cmp(result, modulus) >= 0)
        err = ReduceModulo(result, modulus, result);
    if (err == 0 && mp_is_zero(result))
        err = TC_ERR_MP_ZERO;
    SecureZero(buf, sizeof(buf));
    return err;
}

// A random nonzero r modulo p, for the z randomisation. A blinding needs an
// unpredictable r, not a uniform one: size bytes (one hash block for
// P-256), reduced once and taken as they come out as some element's
// Montgomery form.
template <class F>
int DrawForZ(const F& f, RngState* rng, int size, const BigInt* prime, typename F::Elem& r)
{
    uint8_t buf[TC_ECC_MAX_SIZE];
    int err = tc_RNG_GenerateBlock(rng, buf, static_cast<uint32_t>(size));
    if constexpr (F::kLimbs > 0) {
        (void)prime;
        (void)f;
        // below 2^(64 N) <= m R, as the reduction wants
        uint64_t wide[2 * F::kLimbs] = {};
        if (err == 0) {
            LimbsFromBytes<2 * F::kLimbs>(wide, buf, size);
            F::Reduce(r, wide);
            // a zero draw (a retry) is the one thing about r made public
            if (ct::Declassify(F::IsZero(r)) != 0)
                err = TC_ERR_MP_ZERO;
        }
        SecureZero(wide, sizeof(wide));
    } else {
        if (err == 0)
            err = mp_read_unsigned_bin(&r, buf, size);
        if (err == 0 && mp_cmp(&r, prime) >= 0)
            err = ReduceModulo(&r, prime, &r);
        if (err == 0 && mp_is_zero(&r))
            err = TC_ERR_MP_ZERO;
        if (err == 0)
            f.ToMont(r, r);
    }
    SecureZero(buf, sizeof(buf));
    return err;
}

// Z = Z r, X = X r^2, Y = Y r^3: the same point in a fresh representation.
template <class F>
int RandomizePointZ(const F& f, RngState* rng, int size, const BigInt* prime, JPoint<F>& pt)
{
    typename F::Elem r{}, r2{}, r3{};
    int err = DrawForZ(f, rng, size, prime, r);
    if (err == 0) {
        f.Sqr(r2, r);
        f.Mul(r3, r2, r);
        f.Mul(pt.z, pt.z, r);
        f.Mul(pt.x, pt.x, r2);
        f.Mul(pt.y, pt.y, r3);
    }
    SecureZero(&r, sizeof(r));
    SecureZero(&r2, sizeof(r2));
    SecureZero(&r3, sizeof(r3));
    return err;
}

// Calls fn(C{}) with the named curve whose prime is F's modulus and returns
// what it returns; 1 for other fields.
template <class F, class Fn>
int WithCurveOf(Fn&& fn)
{
    if constexpr (F::kLimbs == 0) {
        return 1;
    } else {
        for (int idx = 0; idx < TC_ECC_CURVE_COUNT; idx++) {
            int ret = WithNamedCurve(idx, [&](auto c) -> int {
                using C = decltype(c);
                if constexpr (C::kLimbs == F::kLimbs) {
                    if (&C::kP == &F::kMod)
                        return fn(c);
                }
                return 1;
            });
            if (ret != 1)
                return ret;
        }
        return 1;
    }
}

// Whether the affine point g is the generator of the named curve C.
template <class C>
bool IsGenerator(const EccPoint* g)
{
    using F = typename C::Fp;
    typename F::Elem x{}, y{};
    if (mp_cmp_digit(&g->z, 1) != 0)
        return false;
    F::FromBigInt(x, &g->x);
    F::FromBigInt(y, &g->y);
    return memcmp(x.v, C::kGx.v, sizeof(x.v)) == 0 && memcmp(y.v, C::kGy.v, sizeof(y.v)) == 0;
}

// k G on a named curve from its generator table, in affine normal form;
// randomised (the start of infinity) with rng when given. 1 when g is not
// the generator of a named curve.
template <class F>
int MultiplyGenerator(const F& f, const BigInt* k, const EccPoint* g, JPoint<F>& res, RngState* rng, int size,
                      const BigInt* prime)
{
    return WithCurveOf<F>([&](auto c) -> int {
        using C = decltype(c);
        if (!IsGenerator<C>(g))
            return 1;
        typename F::Elem startY{};
        f.SetOne(startY);
        if (rng != nullptr) {
            int err = DrawForZ(f, rng, size, prime, startY);
            if (err != 0)
                return err;
        }
        PPoint<F> p;
        FixedBaseMultiply<C>(f, k->digits, TC_BIGINT_DIGITS, startY, p);
        MapProjectiveAffine(f, p, res);
        SecureZero(&p, sizeof(p));
        SecureZero(&startY, sizeof(startY));
        return 0;
    });
}

// The ladder around its loading, the k = n - 1 replacement and the map.
// Point temporaries live on the heap for BigInt fields (-125 when they
// cannot be had).
template <class F>
int Multiply(const F& f, const BigInt* k, const EccPoint* g, EccPoint* r, const BigInt* prime,
             const BigInt* order, RngState* rng, int mapMode)
{
    using Pt = JPoint<F>;
    struct Temps {
        Pt base{}, res{}, neg{};
    };
    Temps local{};
    Temps* t = &local;
    if constexpr (F::kLimbs == 0) {
        t = static_cast<Temps*>(TirnSSL_Malloc(sizeof(Temps)));
        if (t == nullptr)
            return TC_ERR_MEMORY;
        memset(static_cast<void*>(t), 0, sizeof(Temps));
    }
    int size = (mp_bit_length(prime) + 7) / 8;
    auto randomise = [&](Pt& pt) -> int {
        return rng == nullptr ? 0 : RandomizePointZ(f, rng, size, prime, pt);
    };
    int err = f.Error();
    // without an order the scalar is a caller's public one
    using R = decltype(randomise);
    // the generator of a named curve has its table (secret scalars, mapped)
    int viaTable = 1;
    if (err == 0 && order != nullptr && mapMode != kNoMap)
        viaTable = MultiplyGenerator(f, k, g, t->res, rng, size, prime);
    // the table's complete additions need neither g's own form nor the
    // k = n - 1 case below
    if (viaTable == 1)
        ConvertPointToMontgomery(f, t->base, g);
    if (viaTable != 1) {
        err = viaTable;
    } else if (err == 0 && order != nullptr && mapMode != kNoMap && F::kLimbs > 0) {
        // other points of a named curve: signed windows
        err = randomise(t->base);
        if (err == 0)
            WindowMultiply(f, k->digits, TC_BIGINT_DIGITS, mp_bit_length(order), t->base, t->res);
    } else if (err == 0 && order != nullptr)
        err = RunScalarLadder<F, R&, true>(f, k->digits, TC_BIGINT_DIGITS, mp_bit_length(prime), t->base,
                                           t->res, randomise);
    else if (err == 0)
        err = RunScalarLadder<F, R&, false>(f, k->digits, TC_BIGINT_DIGITS, mp_bit_length(prime), t->base,
                                            t->res, randomise);
    if (err == 0 && order != nullptr && viaTable == 1) {
        // k = n - 1 gives -G, chosen without a branch on k
        BigInt nm1;
        mp_init(&nm1);
        mp_sub_digit(order, 1, &nm1);
        uint32_t diff = 0;
        for (int i = 0; i < order->used; i++)
            diff |= k->digits[i] ^ nm1.digits[i];
        uint64_t isNm1 = ct::MaskFromBit64(ct::IsZero(ct::Barrier(diff)) & 1u);
        t->neg = t->base;
        f.SetZero(t->neg.y);
        f.Sub(t->neg.y, t->neg.y, t->base.y);
        PointCmov(f, t->res, t->neg, isNm1);
    }
    // the table's result is mapped already
    if (err == 0 && mapMode != kNoMap && viaTable == 1)
        MapAffine(f, t->res);
    if (err == 0)
        err = f.Error();
    if (err == 0)
        StorePoint(f, r, t->res, mapMode != kNoMap);
    SecureZero(t, sizeof(Temps));
    if (t != &local)
        TirnSSL_Free(t);
    return err;
}

// MapAffine for a public point, with the variable-time inverse.
template <class F>
void MapAffinePublic(const F& f, JPoint<F>& p)
{
    BigInt z, prime;
    mp_init_multi(&z, &prime, nullptr, nullptr, nullptr, nullptr);
    typename F::Elem inv{};
    f.FromMont(inv, p.z);
    f.ToBigInt(&z, inv);
    BigIntFromLimbs<F::kLimbs>(&prime, F::kMod.m);
    if (mp_inv_mod(&z, &prime, &z) == 0) {
        f.FromBigInt(inv, &z);
        f.ToMont(inv, inv);
    } else {
        f.SetZero(inv);
    }
    MapAffineWith(f, p, inv);
}

// Whether y^2 = x^3 - 3x + b, all in Montgomery form.
template <class F>
bool OnCurve(const F& f, const typename F::Elem& x, const typename F::Elem& y, const typename F::Elem& b)
{
    typename F::Elem lhs{}, rhs{}, t{};
    f.Sqr(lhs, y);
    f.Sqr(rhs, x);
    f.Mul(rhs, rhs, x);
    f.Add(t, x, x);
    f.Add(t, t, x);
    f.Sub(rhs, rhs, t);
    f.Add(rhs, rhs, b);
    return f.Equal(lhs, rhs) != 0;
}

template <class F>
int CheckOnCurve(const F& f, const EccPoint* point, const BigInt* b)
{
    typename F::Elem x{}, y{}, bb{};
    f.FromBigInt(x, &point->x);
    f.FromBigInt(y, &point->y);
    f.FromBigInt(bb, b);
    f.ToMont(x, x);
    f.ToMont(y, y);
    f.ToMont(bb, bb);
    bool on = OnCurve(f, x, y, bb);
    if (f.Error() != 0)
        return f.Error();
    return on ? 0 : TC_ERR_ECC_NOT_ON_CURVE;
}

// u1 G + u2 Q on a named curve with G its generator and Q on the curve:
// the generator's table for the first, signed windows for the second.
// 1 when the inputs do not suit (another base, a scalar wider than n).
template <class F>
int TwoPointsWindowed(const F& f, const EccPoint* pa, const BigInt* u1, const EccPoint* pb, const BigInt* u2,
                      EccPoint* c)
{
    if constexpr (F::kLimbs == 0)
        return 1;
    else
        return WithCurveOf<F>([&](auto cv) -> int {
            using C = decltype(cv);
            constexpr int nBits = C::kN.bits;
            if (!IsGenerator<C>(pa) || u1->sign != 0 || u2->sign != 0 || mp_bit_length(u1) > nBits ||
                mp_bit_length(u2) > nBits || mp_cmp_digit(&pb->z, 1) != 0)
                return 1;
            JPoint<F> q{}, a{}, b{};
            ConvertPointToMontgomery(f, q, pb);
            // the windows want a point of order n: on the curve, not infinity
            typename F::Elem bb;
            f.SetLimbs(bb, C::kB.v);
            f.ToMont(bb, bb);
            if (!OnCurve(f, q.x, q.y, bb))
                return 1;
            // public scalars and points: the variable-time methods
            FixedBaseMultiplyPublic<C>(f, u1->digits, TC_BIGINT_DIGITS, a);
            WnafMultiply(f, u2->digits, TC_BIGINT_DIGITS, q, b);
            AddPointsSafe<F, false>(f, a, b, a, false);
            MapAffinePublic(f, a);
            StorePoint(f, c, a, true);
            return 0;
        });
}

template <class F>
int TwoPoints(const F& f, const EccPoint* pa, const uint8_t* u1, const EccPoint* pb, const uint8_t* u2, int len,
              EccPoint* c)
{
    using Pt = JPoint<F>;
    struct Temps {
        Pt a, b, res, tab[16];
    };
    Temps local{};
    Temps* t = &local;
    if constexpr (F::kLimbs == 0) {
        t = static_cast<Temps*>(TirnSSL_Malloc(sizeof(Temps)));
        if (t == nullptr)
            return TC_ERR_MEMORY;
        memset(static_cast<void*>(t), 0, sizeof(Temps));
    }
    ConvertPointToMontgomery(f, t->a, pa);
    ConvertPointToMontgomery(f, t->b, pb);
    TwoPointMultiply(f, t->a, u1, t->b, u2, len, t->res, t->tab);
    MapAffine(f, t->res);
    int err = f.Error();
    if (err == 0)
        StorePoint(f, c, t->res, true);
    SecureZero(t, sizeof(Temps));
    if (t != &local)
        TirnSSL_Free(t);
    return err;
}

template <class F>
int MapPoint(const F& f, EccPoint* point)
{
    JPoint<F> p{};
    f.FromBigIntMont(p.x, &point->x);
    f.FromBigIntMont(p.y, &point->y);
    f.FromBigIntMont(p.z, &point->z);
    MapAffine(f, p);
    int err = f.Error();
    if (err == 0)
        StorePoint(f, point, p, true);
    return err;
}

// Runs fn(field) on the fixed-width field of a named prime, else on the
// BigInt field of p.
template <class Fn>
int WithField(const BigInt* prime, Fn&& fn)
{
    int idx = g_genericOnly ? -1 : NamedCurveIndex(prime, false);
    if (idx >= 0)
        return WithNamedCurve(idx, [&](auto c) {
            using C = decltype(c);
            return UseAdxField() ? fn(typename C::FpAdx{}) : fn(typename C::Fp{});
        });
    BigField f;
    int err = f.Init(prime);
    return err != 0 ? err : fn(f);
}

} // namespace

bool UseAdxField()
{
    return cpu::Has(cpu::kBmi2 | cpu::kAdx);
}

void SetGenericPathOnly(bool on)
{
    g_genericOnly = on;
}

bool GenericPathOnly()
{
    return g_genericOnly;
}

CurveValues::~CurveValues()
{
    FreeCurveCache(&cache);
}

int LoadCurveCache(const EccCurveParams* row, EccCurveCache* cache, uint8_t items)
{
    if (row == nullptr || cache == nullptr)
        return TC_ERR_BAD_ARG;
    if (cache->row != row) {
        FreeCurveCache(cache);
        cache->row = row;
    }
    struct Item {
        uint8_t flag;
        const char* text;
        BigInt** slot;
    };
    const Item order[] = {
        {kCacheP, row->prime, &cache->prime}, {kCacheA, row->a, &cache->a},    {kCacheB, row->b, &cache->b},
        {kCacheN, row->order, &cache->order}, {kCacheGx, row->gx, &cache->gx}, {kCacheGy, row->gy, &cache->gy},
    };
    for (const Item& it : order) {
        if ((items & it.flag) == 0 || (cache->loaded & it.flag) != 0)
            continue;
        if (cache->used >= cache->capacity || cache->storage == nullptr)
            return TC_ERR_ECC_BAD_ARG;
        BigInt* v = &cache->storage[cache->used];
        // the named rows' values are constants, written whole; only other
        // rows are read, into a record made zero first
        if (!NamedCurveValue(row, it.flag, v) &&
            (it.text == nullptr || mp_init(v) != 0 || mp_read_radix(v, it.text, 16) != 0)) {
            mp_clear(v);
            FreeCurveCache(cache);
            cache->row = row;
            return TC_ERR_MP_READ;
        }
        cache->used++;
        *it.slot = v;
        cache->loaded |= it.flag;
    }
    return 0;
}

void FreeCurveCache(EccCurveCache* cache)
{
    if (cache == nullptr)
        return;
    // curve constants: public
    for (int i = 0; i < cache->used; i++)
        bn::ClearPublic(&cache->storage[i]);
    cache->used = 0;
    cache->loaded = 0;
    cache->prime = cache->a = cache->b = cache->order = cache->gx = cache->gy = nullptr;
}

int GenerateEccScalar(RngState* rng, int size, BigInt* result, const BigInt* modulus)
{
    if (rng == nullptr || result == nullptr || modulus == nullptr || size > TC_ECC_MAX_SIZE || size < 0)
        return TC_ERR_BAD_ARG;
    int idxP = g_genericOnly ? -1 : NamedCurveIndex(modulus, false);
    int idxN = g_genericOnly || idxP >= 0 ? -1 : NamedCurveIndex(modulus, true);
    if (idxP >= 0 || idxN >= 0) {
        int ret = WithNamedCurve(idxP >= 0 ? idxP : idxN, [&](auto c) -> int {
            using C = decltype(c);
            auto draw = [&](auto field) -> int {
                using F = decltype(field);
                if (!DrawFits<F>(size))
                    return 1;
                typename F::Elem e{};
                int err = DrawElement<F>(rng, size, e);
                if (err == 0 || err == TC_ERR_MP_ZERO)
                    BigIntFromLimbs<F::kLimbs>(result, e.v);
                SecureZero(&e, sizeof(e));
                return err;
            };
            return idxP >= 0 ? draw(typename C::Fp{}) : draw(typename C::Fn{});
        });
        if (ret != 1)
            return ret;
    }
    return GenericDraw(rng, size, result, modulus);
}

int CheckPointOnCurve(const EccPoint* point, const BigInt* a, const BigInt* b, const BigInt* prime)
{
    (void)a;
    if (point == nullptr || b == nullptr || prime == nullptr)
        return TC_ERR_BAD_ARG;
    return WithField(prime, [&](const auto& f) { return CheckOnCurve(f, point, b); });
}

int ScalarMultiplyPoint(const BigInt* k, const EccPoint* g, EccPoint* r, const BigInt* a, const BigInt* prime,
                        int map)
{
    if (k == nullptr || g == nullptr || r == nullptr || prime == nullptr)
        return TC_ERR_ECC_BAD_ARG;
    (void)a;
    return WithField(prime, [&](const auto& f) {
        return Multiply(f, k, g, r, prime, nullptr, nullptr, map ? kMapVarTime : kNoMap);
    });
}

int ScalarMultiplyPointChecked(const BigInt* k, const EccPoint* g, EccPoint* r, const BigInt* a,
                               const BigInt* prime, const BigInt* order, RngState* rng, int mapMode)
{
    if (k == nullptr || g == nullptr || r == nullptr || prime == nullptr || order == nullptr)
        return TC_ERR_ECC_BAD_ARG;
    // masked over the secret k: only the verdict is public
    if (ct::Declassify(bn::BelowPow2Ct(k, mp_bit_length(order))) == 0)
        return TC_ERR_ECC_OUT_OF_RANGE;
    (void)a;
    return WithField(prime, [&](const auto& f) { return Multiply(f, k, g, r, prime, order, rng, mapMode); });
}

int MultiplyTwoPoints(const EccPoint* pa, const BigInt* u1, const EccPoint* pb, const BigInt* u2, EccPoint* c,
                      const BigInt* a, const BigInt* prime)
{
    if (pa == nullptr || u1 == nullptr || pb == nullptr || u2 == nullptr || c == nullptr || prime == nullptr)
        return TC_ERR_ECC_BAD_ARG;
    int fast = WithField(prime, [&](const auto& f) { return TwoPointsWindowed(f, pa, u1, pb, u2, c); });
    if (fast != 1)
        return fast;
    int len1 = mp_unsigned_bin_size(u1);
    int len2 = mp_unsigned_bin_size(u2);
    if (len1 > kMaxScalarBytes || len2 > kMaxScalarBytes)
        return TC_ERR_BAD_ARG;
    int len = len1 > len2 ? len1 : len2;
    auto* b1 = static_cast<uint8_t*>(TirnSSL_Malloc(kMaxScalarBytes));
    auto* b2 = static_cast<uint8_t*>(TirnSSL_Malloc(kMaxScalarBytes));
    int err = -2;
    if (b1 != nullptr && b2 != nullptr) {
        mp_to_unsigned_bin_fixed(u1, b1, len);
        mp_to_unsigned_bin_fixed(u2, b2, len);
        err = WithField(prime, [&](const auto& f) { return TwoPoints(f, pa, b1, pb, b2, len, c); });
    }
    (void)a;
    if (b1 != nullptr) {
        SecureZero(b1, kMaxScalarBytes);
        TirnSSL_Free(b1);
    }
    if (b2 != nullptr) {
        SecureZero(b2, kMaxScalarBytes);
        TirnSSL_Free(b2);
    }
    return err;
}

int MapPointToAffine(EccPoint* point, const BigInt* prime, uint32_t mp, int constTime)
{
    (void)mp;
    (void)constTime;
    if (point == nullptr || prime == nullptr)
        return TC_ERR_ECC_BAD_ARG;
    return WithField(prime, [&](const auto& f) { return MapPoint(f, point); });
}

} // namespace tirn::ecc

using namespace tirn::ecc;

extern "C" {

EccPoint* tc_EccPointNew(void)
{
    auto* p = static_cast<EccPoint*>(TirnSSL_Malloc(sizeof(EccPoint)));
    if (p == nullptr)
        return nullptr;
    if (mp_init_multi(&p->x, &p->y, &p->z, nullptr, nullptr, nullptr) != 0) {
        TirnSSL_Free(p);
        return nullptr;
    }
    return p;
}

void tc_EccPointFree(EccPoint* p)
{
    if (p == nullptr)
        return;
    mp_clear(&p->x);
    mp_clear(&p->y);
    mp_clear(&p->z);
    TirnSSL_Free(p);
}

void tc_EccPointWipe(EccPoint* p)
{
    if (p != nullptr)
        tirn::SecureZero(p, sizeof(*p));
}

int tc_EccPointCopy(const EccPoint* src, EccPoint* dst)
{
    if (src == nullptr || dst == nullptr)
        return TC_ERR_ECC_BAD_ARG;
    if (src != dst)
        memcpy(dst, src, sizeof(*dst));
    return 0;
}

int tc_EccPointCompare(const EccPoint* a, const EccPoint* b)
{
    if (a == nullptr || b == nullptr)
        return TC_ERR_BAD_ARG;
    int c = mp_cmp(&a->x, &b->x);
    if (c == 0)
        c = mp_cmp(&a->y, &b->y);
    if (c == 0)
        c = mp_cmp(&a->z, &b->z);
    return c;
}

int tc_EccPointIsInfinity(const EccPoint* p)
{
    if (p == nullptr)
        return TC_ERR_BAD_ARG;
    return mp_is_zero(&p->x) && mp_is_zero(&p->y) ? 1 : 0;
}

int tc_EccPointMap(EccPoint* p, const BigInt* prime, uint32_t mp)
{
    return MapPointToAffine(p, prime, mp, 0);
}

int tc_EccPointMultiply(const BigInt* k, const EccPoint* g, EccPoint* r, const BigInt* a, const BigInt* prime,
                        int map)
{
    if (k == nullptr || g == nullptr || r == nullptr || prime == nullptr)
        return TC_ERR_ECC_BAD_ARG;
    // the ladder reads bits 0..bits(p): a longer or negative k would give
    // a wrong point
    if (k->sign != 0 || mp_bit_length(k) > mp_bit_length(prime) + 1)
        return TC_ERR_ECC_BAD_ARG;
    return ScalarMultiplyPoint(k, g, r, a, prime, map);
}

} // extern "C"
