// Point objects and scalar multiplication. Points whose prime is one of
// the named curves run on the fixed-width layer; every other prime runs on
// BigInt Montgomery arithmetic. Both follow the same formulas, so results
// (Jacobian coordinates included) agree.
#include <cstring>

#include "internal/ecc.h"
#include "internal/util.h"
#include "tirncrypt/ecc.h"
#include "tirncrypt/error.h"
#include "tirncrypt/memory.h"
#include "tirncrypt/random.h"

namespace tirn::ecc {

namespace {

// Turns BigInt points into fixed-width field elements, runs multiplication, mapping or the curve
// check on them, and writes BigInt points back. The exported functions check arguments, and
// FixedIndex picks the curve from the prime. WithNamedCurve then instantiates the matching Fixed
// template, which loads its points through LoadCoordinate and stores any result through
// StorePoint. When FixedIndex answers -1, only the curve check goes on in BigInt; the
// multiplications and the affine map return TC_ERR_ECC_BAD_ARG. The one state shared between calls
// is this flag, which also steers the scalar draw and, through GenericPathOnly, the order
// arithmetic of ECDSA.
bool g_genericOnly = false;

// Size of both scalar buffers in MultiplyTwoPoints, which refuses longer scalars before it writes
// a byte.
constexpr int kMaxScalarBytes = 257;

template <class C>
void PrimeAsBigInt(BigInt* p)
{
    BigIntFromLimbs<C::kLimbs>(p, C::kP.m);
}

// A public coordinate reduced below p, into a field element (normal form).
template <class C>
int LoadCoordinate(typename C::Fp::Elem& e, const BigInt* v)
{
    BigInt p;
    PrimeAsBigInt<C>(&p);
    if (v->sign == 0 && mp_cmp(v, &p) < 0) {
        ElemFromBigInt<C>(e, v);
        return 0;
    }
    BigInt t;
    mp_init(&t);
    int err = ReduceModulo(v, &p, &t);
    if (err == 0)
        ElemFromBigInt<C>(e, &t);
    mp_clear(&t);
    return err;
}

// An affine normal-form point into Montgomery form.
template <class C>
int LoadAffine(JPoint<typename C::Fp>& out, const EccPoint* in)
{
    using F = typename C::Fp;
    int err = LoadCoordinate<C>(out.x, &in->x);
    if (err == 0)
        err = LoadCoordinate<C>(out.y, &in->y);
    if (err == 0)
        err = LoadCoordinate<C>(out.z, &in->z);
    if (err != 0)
        return err;
    F::ToMont(out.x, out.x);
    F::ToMont(out.y, out.y);
    F::ToMont(out.z, out.z);
    return 0;
}

// Mapped results leave in normal form; others in the BigInt layer's
// Montgomery form (R = 2^(32 digits of p)), infinity with z = 1.
template <class C>
void StorePoint(EccPoint* out, JPoint<typename C::Fp>& p, bool mapped)
{
    using F = typename C::Fp;
    constexpr int N = C::kLimbs;
    if (!mapped) {
        // Taken before the scaling, while z may still hold anything. An infinity then gets a plain
        // 1 as z, not 1 in Montgomery form.
        bool inf = F::IsZero(p.x) & F::IsZero(p.y);
        typename F::Elem rg;
        F::SetLimbs(rg, C::kP.rgen);
        // The coordinate is xR for the fixed layer's R, and Mul divides by R once, so multiplying
        // by rgen leaves x * rgen, the form the BigInt layer expects. The two R values can differ:
        // a 224-bit prime fills seven 32-bit digits, giving 2^224, while four 64-bit limbs give
        // 2^256.
        F::Mul(p.x, p.x, rg);
        F::Mul(p.y, p.y, rg);
        F::Mul(p.z, p.z, rg);
        if (inf)
            F::SetSmall(p.z, 1);
    }
    BigIntFromLimbs<N>(&out->x, p.x.v);
    BigIntFromLimbs<N>(&out->y, p.y.v);
    BigIntFromLimbs<N>(&out->z, p.z.v);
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
        typename F::Elem r2;
        F::SetLimbs(r2, F::kMod.r2);
        // Reduce leaves wide / R, and the product with R^2 divides by R once more, so the factors
        // cancel and r is wide mod m in normal form.
        F::Reduce(r, wide);
        F::Mul(r, r, r2);
        if (F::IsZero(r))
            err = TC_ERR_MP_ZERO;
    }
    SecureZero(buf, sizeof(buf));
    SecureZero(wide, sizeof(wide));
    return err;
}

// Montgomery reduction needs an input below m * R. As m is at least 2^(bits - 1), size + 8 bytes
// fit when their bit count is at most 64 * limbs + bits - 1. With 4 limbs and 256 bits the limit
// is 511: size 32 gives 320 and passes, size 66 gives 592 and does not.
template <class F>
bool DrawFits(int size)
{
    return (size + 8) * 8 <= 64 * F::kLimbs + F::kMod.bits - 1;
}

// Z = Z r, X = X r^2, Y = Y r^3 for a random r: the same point in a fresh
// representation.
template <class C>
int RandomizeZ(RngState* rng, JPoint<typename C::Fp>& pt)
{
    using F = typename C::Fp;
    typename F::Elem r, r2, r3;
    int err = DrawElement<F>(rng, (C::kP.bits + 7) / 8, r);
    if (err == 0) {
        // The point is already in Montgomery form, so r must be too, or each product would lose a
        // factor R.
        F::ToMont(r, r);
        F::Sqr(r2, r);
        F::Mul(r3, r2, r);
        F::Mul(pt.z, pt.z, r);
        F::Mul(pt.x, pt.x, r2);
        F::Mul(pt.y, pt.y, r3);
    }
    SecureZero(&r, sizeof(r));
    SecureZero(&r2, sizeof(r2));
    SecureZero(&r3, sizeof(r3));
    return err;
}

// Computes k * g for an affine g. Without rng the representation is not randomised, and without
// order the n - 1 selection is skipped. r is written only on success, and every map mode except
// kNoMap gives an affine result in normal form.
template <class C>
int FixedMultiply(const BigInt* k, const EccPoint* g, EccPoint* r, const BigInt* order, RngState* rng,
                  int mapMode)
{
    using F = typename C::Fp;
    using Pt = JPoint<F>;
    Pt base, res;
    int err = LoadAffine<C>(base, g);
    if (err != 0)
        return err;
    auto randomise = [&](Pt& pt) -> int { return rng == nullptr ? 0 : RandomizeZ<C>(rng, pt); };
    err = RunLadder<F>(k->digits, TC_BIGINT_DIGITS, C::kP.bits, base, res, randomise);
    if (err == 0 && order != nullptr) {
        // k = n - 1 gives -G, chosen without a branch on k
        BigInt nm1;
        mp_init(&nm1);
        mp_sub_digit(order, 1, &nm1);
        // BigInt digits have 32 bits and limbs 64, hence two digits per limb. The differences are
        // gathered over all of them with no early exit, so the time does not show where k and n -
        // 1 part.
        uint32_t diff = 0;
        for (int i = 0; i < 2 * C::kLimbs; i++)
            diff |= k->digits[i] ^ nm1.digits[i];
        uint64_t isNm1 = ct::MaskFromBit64(ct::IsZero(ct::Barrier(diff)) & 1u);
        // -G is (x, 0 - y). It is built for every k, and the mask alone decides whether it
        // replaces the ladder's result.
        Pt neg = base;
        F::SetZero(neg.y);
        F::Sub(neg.y, neg.y, base.y);
        PointCmov(res, neg, isNm1);
        mp_clear(&nm1);
    }
    if (err == 0) {
        if (mapMode != kNoMap)
            MapAffine(res);
        StorePoint<C>(r, res, mapMode != kNoMap);
    }
    SecureZero(&res, sizeof(res));
    return err;
}

// Tests y^2 = x^3 - 3x + b with a = -3 built in, 3x being two additions. z is not read, so the
// point must be affine. The pair (0, 0) fails whenever b is nonzero modulo p.
template <class C>
int FixedCheckOnCurve(const EccPoint* point, const BigInt* b)
{
    using F = typename C::Fp;
    typename F::Elem x, y, bb, lhs, rhs, t;
    int err = LoadCoordinate<C>(x, &point->x);
    if (err == 0)
        err = LoadCoordinate<C>(y, &point->y);
    if (err == 0)
        err = LoadCoordinate<C>(bb, b);
    if (err != 0)
        return err;
    F::ToMont(x, x);
    F::ToMont(y, y);
    F::ToMont(bb, bb);
    F::Sqr(lhs, y);
    F::Sqr(rhs, x);
    F::Mul(rhs, rhs, x);
    F::Add(t, x, x);
    F::Add(t, t, x);
    F::Sub(rhs, rhs, t);
    F::Add(rhs, rhs, bb);
    return F::Equal(lhs, rhs) ? 0 : TC_ERR_ECC_NOT_ON_CURVE;
}

// Computes u1 * pa + u2 * pb as an affine point in normal form. Both scalars must be padded to the
// same len bytes, which MultiplyTwoPoints does.
template <class C>
int FixedTwoPoints(const EccPoint* pa, const uint8_t* u1, const EccPoint* pb, const uint8_t* u2, int len,
                   EccPoint* c)
{
    using F = typename C::Fp;
    JPoint<F> a, b, res;
    int err = LoadAffine<C>(a, pa);
    if (err == 0)
        err = LoadAffine<C>(b, pb);
    if (err != 0)
        return err;
    TwoPointMultiply<F>(a, u1, b, u2, len, res);
    MapAffine(res);
    StorePoint<C>(c, res, true);
    return 0;
}

// Takes what StorePoint writes for an unmapped result: Jacobian coordinates in the BigInt layer's
// Montgomery form. The point is overwritten with its affine, normal form.
template <class C>
int FixedMap(EccPoint* point)
{
    using F = typename C::Fp;
    JPoint<F> p;
    int err = LoadCoordinate<C>(p.x, &point->x);
    if (err == 0)
        err = LoadCoordinate<C>(p.y, &point->y);
    if (err == 0)
        err = LoadCoordinate<C>(p.z, &point->z);
    if (err != 0)
        return err;
    typename F::Elem d;
    // Multiplying by dgen trades the BigInt layer's R for the fixed layer's in one step, the
    // reverse of the rgen product in StorePoint.
    F::SetLimbs(d, C::kP.dgen);
    F::Mul(p.x, p.x, d);
    F::Mul(p.y, p.y, d);
    F::Mul(p.z, p.z, d);
    MapAffine(p);
    StorePoint<C>(point, p, true);
    return 0;
}

// The second argument of NamedCurveIndex chooses what is matched: false for a curve's prime, true
// for its order.
int FixedIndex(const BigInt* prime)
{
    return g_genericOnly ? -1 : NamedCurveIndex(prime, false);
}

// y^2 = x^3 - 3x + b over BigInt values with plain products and remainders.
int GenericCheckOnCurve(const EccPoint* point, const BigInt* b, const BigInt* prime)
{
    // Checks y^2 - x^3 + 3x against b, with x in t3 and y in t1. For p = 23, b = 7 and the point
    // (3, 5): y^2 is 2, x^3 is 4, the difference is -2, and adding 9 gives 7, which equals b. The
    // difference can be negative, so the sum is reduced before the comparison.
    BigInt t1, t2, t3;
    mp_init(&t1);
    mp_init(&t2);
    mp_init(&t3);
    int err = ReduceModulo(&point->x, prime, &t3);
    if (err == 0)
        err = ReduceModulo(&point->y, prime, &t1);
    if (err == 0)
        err = mp_sqr(&t1, &t1);
    if (err == 0)
        err = ReduceModulo(&t1, prime, &t1);
    if (err == 0)
        err = mp_sqr(&t3, &t2);
    if (err == 0)
        err = ReduceModulo(&t2, prime, &t2);
    if (err == 0)
        err = mp_mul(&t2, &t3, &t2);
    if (err == 0)
        err = ReduceModulo(&t2, prime, &t2);
    if (err == 0)
        err = mp_sub(&t1, &t2, &t1);
    if (err == 0)
        err = mp_mul_digit(&t3, 3, &t3);
    if (err == 0)
        err = mp_add(&t1, &t3, &t1);
    if (err == 0)
        err = ReduceModulo(&t1, prime, &t1);
    if (err == 0) {
        err = ReduceModulo(b, prime, &t2);
        if (err == 0)
            err = mp_cmp(&t1, &t2) == 0 ? 0 : TC_ERR_ECC_NOT_ON_CURVE;
    }
    mp_clear(&t1);
    mp_clear(&t2);
    mp_clear(&t3);
    return err;
}

} // namespace

// The flag is a plain bool without synchronisation, so it must not change while another thread is
// using these functions.
void SetGenericPathOnly(bool on)
{
    g_genericOnly = on;
}

bool GenericPathOnly()
{
    return g_genericOnly;
}

// Lets callers that hold a CurveValues return early without freeing the parsed constants by hand.
CurveValues::~CurveValues()
{
    FreeCurveCache(&cache);
}

// Parses only those requested constants that are not loaded yet, so repeated calls with more flags
// add to the cache. Values take storage slots in load order, not at fixed places: N loaded alone
// sits in slot 0, and a later P goes to slot 1.
int LoadCurveCache(const EccCurveParams* row, EccCurveCache* cache, uint8_t items)
{
    if (row == nullptr || cache == nullptr)
        return TC_ERR_BAD_ARG;
    // Changing the curve drops the old values, so pointers taken from the cache earlier no longer
    // hold.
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
        mp_init(v);
        // A constant that fails to parse empties the whole cache, including values loaded by
        // earlier calls.
        if (it.text == nullptr || mp_read_radix(v, it.text, 16) != 0) {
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

// Keeps row, storage and capacity, so the same cache can be loaded again afterwards.
void FreeCurveCache(EccCurveCache* cache)
{
    if (cache == nullptr)
        return;
    for (int i = 0; i < cache->used; i++)
        mp_clear(&cache->storage[i]);
    cache->used = 0;
    cache->loaded = 0;
    cache->prime = cache->a = cache->b = cache->order = cache->gx = cache->gy = nullptr;
}

// Draws a scalar in [1, modulus - 1] from size + 8 random bytes. TC_ERR_MP_ZERO means the draw
// came out zero and may be repeated, as SignHash does up to its limit.
int GenerateEccScalar(RngState* rng, int size, BigInt* result, const BigInt* modulus)
{
    if (rng == nullptr || result == nullptr || modulus == nullptr || size > TC_ECC_MAX_SIZE || size < 0)
        return TC_ERR_BAD_ARG;
    // The modulus may be a curve's prime or its order; the order is looked up only when no prime
    // matched, and that choice later selects Fp or Fn.
    int idxP = g_genericOnly ? -1 : NamedCurveIndex(modulus, false);
    int idxN = g_genericOnly || idxP >= 0 ? -1 : NamedCurveIndex(modulus, true);
    if (idxP >= 0 || idxN >= 0) {
        int ret = WithNamedCurve(idxP >= 0 ? idxP : idxN, [&](auto c) -> int {
            using C = decltype(c);
            auto draw = [&](auto field) -> int {
                using F = decltype(field);
                // 1 is no error code here: it says the bytes exceed what the reduction takes, and
                // the draw falls through to the BigInt path below.
                if (!DrawFits<F>(size))
                    return 1;
                typename F::Elem e;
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

int CheckPointOnCurve(const EccPoint* point, const BigInt* a, const BigInt* b, const BigInt* prime)
{
    (void)a;
    if (point == nullptr || b == nullptr || prime == nullptr)
        return TC_ERR_BAD_ARG;
    int idx = FixedIndex(prime);
    if (idx >= 0)
        return WithNamedCurve(idx, [&](auto c) { return FixedCheckOnCurve<decltype(c)>(point, b); });
    return GenericCheckOnCurve(point, b, prime);
}

// Passes neither order nor rng, so there is no n - 1 selection and no randomised representation.
// Secret scalars go through ScalarMultiplyPointChecked, as in the ECDH code.
int ScalarMultiplyPoint(const BigInt* k, const EccPoint* g, EccPoint* r, const BigInt* a, const BigInt* prime,
                        int map)
{
    if (k == nullptr || g == nullptr || r == nullptr || prime == nullptr)
        return TC_ERR_ECC_BAD_ARG;
    int idx = FixedIndex(prime);
    if (idx >= 0)
        return WithNamedCurve(idx, [&](auto c) {
            return FixedMultiply<decltype(c)>(k, g, r, nullptr, nullptr, map ? kMapVarTime : kNoMap);
        });
    (void)a;
    return TC_ERR_ECC_BAD_ARG;
}

int ScalarMultiplyPointChecked(const BigInt* k, const EccPoint* g, EccPoint* r, const BigInt* a,
                               const BigInt* prime, const BigInt* order, RngState* rng, int mapMode)
{
    if (k == nullptr || g == nullptr || r == nullptr || prime == nullptr || order == nullptr)
        return TC_ERR_ECC_BAD_ARG;
    // Compares bit lengths only, so a k equal to n still passes. Callers that need k below n check
    // it first, as SharedSecretCompute does with ScalarInRange.
    if (mp_bit_length(k) > mp_bit_length(order))
        return TC_ERR_ECC_OUT_OF_RANGE;
    int idx = FixedIndex(prime);
    if (idx >= 0)
        return WithNamedCurve(idx, [&](auto c) { return FixedMultiply<decltype(c)>(k, g, r, order, rng, mapMode); });
    (void)a;
    return TC_ERR_ECC_BAD_ARG;
}

int MultiplyTwoPoints(const EccPoint* pa, const BigInt* u1, const EccPoint* pb, const BigInt* u2, EccPoint* c,
                      const BigInt* a, const BigInt* prime)
{
    if (pa == nullptr || u1 == nullptr || pb == nullptr || u2 == nullptr || c == nullptr || prime == nullptr)
        return TC_ERR_ECC_BAD_ARG;
    int len1 = mp_unsigned_bin_size(u1);
    int len2 = mp_unsigned_bin_size(u2);
    if (len1 > kMaxScalarBytes || len2 > kMaxScalarBytes)
        return TC_ERR_BAD_ARG;
    // Both scalars are written at the longer length, the shorter one with leading zeros: 32 and 31
    // bytes both become 32, so the two byte strings line up position by position.
    int len = len1 > len2 ? len1 : len2;
    auto* b1 = static_cast<uint8_t*>(TirnSSL_Malloc(kMaxScalarBytes));
    auto* b2 = static_cast<uint8_t*>(TirnSSL_Malloc(kMaxScalarBytes));
    // This value is what the caller gets when either allocation fails; the cleanup below then
    // frees whichever buffer exists.
    int err = -2;
    if (b1 != nullptr && b2 != nullptr) {
        mp_to_unsigned_bin_fixed(u1, b1, len);
        mp_to_unsigned_bin_fixed(u2, b2, len);
        int idx = FixedIndex(prime);
        if (idx >= 0)
            err = WithNamedCurve(
                idx, [&](auto cv) { return FixedTwoPoints<decltype(cv)>(pa, b1, pb, b2, len, c); });
        else
            err = TC_ERR_ECC_BAD_ARG;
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

// The point must be in the BigInt layer's Montgomery form. mp and constTime have no effect, as the
// constants come from the named curve.
int MapPointToAffine(EccPoint* point, const BigInt* prime, uint32_t mp, int constTime)
{
    (void)mp;
    (void)constTime;
    if (point == nullptr || prime == nullptr)
        return TC_ERR_ECC_BAD_ARG;
    int idx = FixedIndex(prime);
    if (idx >= 0)
        return WithNamedCurve(idx, [&](auto c) { return FixedMap<decltype(c)>(point); });
    return TC_ERR_ECC_BAD_ARG;
}

} // namespace tirn::ecc

using namespace tirn::ecc;

extern "C" {

// The caller owns the point and releases it with tc_EccPointFree; null means the allocation or the
// BigInt setup failed.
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

// Accepts null, which lets VerifyRs free both of its points on every path after creating them.
void tc_EccPointFree(EccPoint* p)
{
    if (p == nullptr)
        return;
    mp_clear(&p->x);
    mp_clear(&p->y);
    mp_clear(&p->z);
    TirnSSL_Free(p);
}

// Clears the contents but does not release the memory. For a secret point call it before
// tc_EccPointFree, since afterwards the memory is gone.
void tc_EccPointWipe(EccPoint* p)
{
    if (p != nullptr)
        tirn::SecureZero(p, sizeof(*p));
}

int tc_EccPointCopy(const EccPoint* src, EccPoint* dst)
{
    if (src == nullptr || dst == nullptr)
        return TC_ERR_ECC_BAD_ARG;
    // The byte copy relies on BigInt holding its digits inside the struct; a pointer member would
    // leave both points sharing storage.
    if (src != dst)
        memcpy(dst, src, sizeof(*dst));
    return 0;
}

// Compares stored coordinates, not the points they stand for: (X, Y, Z) and (4X, 8Y, 2Z) are the
// same Jacobian point but compare as different. Map both to affine form first to test equality.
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

// Looks at x and y only, matching StorePoint, which gives infinity z = 1. Null yields an error
// code, so test for 1 and not merely for nonzero.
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
