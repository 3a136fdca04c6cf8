// Internals of the elliptic-curve units: the curve texts, the named curves'
// fixed-width constants, the per-operation curve cache and the operations
// the key, ECDH and ECDSA code is built from.
#ifndef TIRN_EC_ECC_H
#define TIRN_EC_ECC_H

#include <cstdint>

#include "ec/ecc_field.h"
#include "ec/ecc_point_ops.h"
#include "tirncrypt/bigint.h"
#include "tirncrypt/ecc.h"
#include "tirncrypt/random.h"

namespace tirn::ecc {

// Constants here have internal linkage: inline ones would become unique
// global symbols, which a shared object built from the archive exports.
namespace text {
constexpr char kP224p[] = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF000000000000000000000001";
constexpr char kP224a[] = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFE";
constexpr char kP224b[] = "B4050A850C04B3ABF54132565044B0B7D7BFD8BA270B39432355FFB4";
constexpr char kP224n[] = "FFFFFFFFFFFFFFFFFFFFFFFFFFFF16A2E0B8F03E13DD29455C5C2A3D";
constexpr char kP224gx[] = "B70E0CBD6BB4BF7F321390B94A03C1D356C21122343280D6115C1D21";
constexpr char kP224gy[] = "BD376388B5F723FB4C22DFE6CD4375A05A07476444D5819985007E34";

constexpr char kP239p[] = "7FFFFFFFFFFFFFFFFFFFFFFF7FFFFFFFFFFF8000000000007FFFFFFFFFFF";
constexpr char kP239a[] = "7FFFFFFFFFFFFFFFFFFFFFFF7FFFFFFFFFFF8000000000007FFFFFFFFFFC";
constexpr char kP239b[] = "6B016C3BDCF18941D0D654921475CA71A9DB2FB27D1D37796185C2942C0A";
constexpr char kP239n[] = "7FFFFFFFFFFFFFFFFFFFFFFF7FFFFF9E5E9A9F5D9071FBD1522688909D0B";
constexpr char kP239gx[] = "0FFA963CDCA8816CCC33B8642BEDF905C3D358573D3F27FBBD3B3CB9AAAF";
constexpr char kP239gy[] = "7DEBE8E4E90A5DAE6E4054CA530BA04654B36818CE226B39FCCB7B02F1AE";

constexpr char kP256p[] = "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF";
constexpr char kP256a[] = "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFC";
constexpr char kP256b[] = "5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B";
constexpr char kP256n[] = "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551";
constexpr char kP256gx[] = "6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296";
constexpr char kP256gy[] = "4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5";

constexpr char kP384p[] =
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFF0000000000000000FFFFFFFF";
constexpr char kP384a[] =
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFF0000000000000000FFFFFFFC";
constexpr char kP384b[] =
    "B3312FA7E23EE7E4988E056BE3F82D19181D9C6EFE8141120314088F5013875AC656398D8A2ED19D2A85C8EDD3EC2AEF";
constexpr char kP384n[] =
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC7634D81F4372DDF581A0DB248B0A77AECEC196ACCC52973";
constexpr char kP384gx[] =
    "AA87CA22BE8B05378EB1C71EF320AD746E1D3B628BA79B9859F741E082542A385502F25DBF55296C3A545E3872760AB7";
constexpr char kP384gy[] =
    "3617DE4A96262C6F5D9E98BF9292DC29F8F41DBD289A147CE9DA3113B5F0B8C00A60B1CE1D7E819D7A431D7C90EA0E5F";

constexpr char kP521p[] =
    "1FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF";
constexpr char kP521a[] =
    "1FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC";
constexpr char kP521b[] =
    "51953EB9618E1C9A1F929A21A0B68540EEA2DA725B99B315F3B8B489918EF109E156193951EC7E937B1652C0BD3BB1BF0735"
    "73DF883D2C34F1EF451FD46B503F00";
constexpr char kP521n[] =
    "1FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFA51868783BF2F966B7FCC0148F709A5D03"
    "BB5C9B8899C47AEBB6FB71E91386409";
constexpr char kP521gx[] =
    "C6858E06B70404E9CD9E3ECB662395B4429C648139053FB521F828AF606B4D3DBAA14B5E77EFE75928FE1DC127A2FFA8DE33"
    "48B3C1856A429BF97E7E31C2E5BD66";
constexpr char kP521gy[] =
    "11839296A789A3BC0045C8A5FB42C7D1BD998F54449579B446817AFBD17273E662C97EE72995EF42640C550B9013FAD07613"
    "53C7086A272C24088BE94769FD16650";
} // namespace text

// A named curve's fixed-width view: field and order arithmetic and the
// normal-form constants b, Gx and Gy.
template <int N, const Modulus<N>& P, const Modulus<N>& Q, const char* B, const char* GX, const char* GY>
struct NamedCurve {
    static constexpr int kLimbs = N;
    using Fp = FixedField<N, P>;
    using Fn = FixedField<N, Q>;
    using FpAdx = FixedField<N, P, true>;
    using FnAdx = FixedField<N, Q, true>;
    static constexpr const Modulus<N>& kP = P;
    static constexpr const Modulus<N>& kN = Q;
    static constexpr Limbs<N> kB = MakeLimbs<N>(B);
    static constexpr Limbs<N> kGx = MakeLimbs<N>(GX);
    static constexpr Limbs<N> kGy = MakeLimbs<N>(GY);
};

constexpr Modulus<4> kP224p = MakeModulus<4>(text::kP224p);
constexpr Modulus<4> kP224n = MakeModulus<4>(text::kP224n);
constexpr Modulus<4> kP239p = MakeModulus<4>(text::kP239p);
constexpr Modulus<4> kP239n = MakeModulus<4>(text::kP239n);
constexpr Modulus<4> kP256p = MakeModulus<4>(text::kP256p);
constexpr Modulus<4> kP256n = MakeModulus<4>(text::kP256n);
constexpr Modulus<6> kP384p = MakeModulus<6>(text::kP384p);
constexpr Modulus<6> kP384n = MakeModulus<6>(text::kP384n);
constexpr Modulus<9> kP521p = MakeModulus<9>(text::kP521p, 521);
constexpr Modulus<9> kP521n = MakeModulus<9>(text::kP521n);

using CurveP224 = NamedCurve<4, kP224p, kP224n, text::kP224b, text::kP224gx, text::kP224gy>;
using CurveP239 = NamedCurve<4, kP239p, kP239n, text::kP239b, text::kP239gx, text::kP239gy>;
using CurveP256 = NamedCurve<4, kP256p, kP256n, text::kP256b, text::kP256gx, text::kP256gy>;
using CurveP384 = NamedCurve<6, kP384p, kP384n, text::kP384b, text::kP384gx, text::kP384gy>;
using CurveP521 = NamedCurve<9, kP521p, kP521n, text::kP521b, text::kP521gx, text::kP521gy>;

// Calls fn(Curve{}) with the named curve of a table index; -1 for others.
template <class Fn>
inline int WithNamedCurve(int index, Fn&& fn)
{
    switch (index) {
    case 0: return fn(CurveP224{});
    case 1: return fn(CurveP239{});
    case 2: return fn(CurveP256{});
    case 3: return fn(CurveP384{});
    case 4: return fn(CurveP521{});
    default: return -1;
    }
}

// Row 0..4 of the curve table, null for other indexes.
const EccCurveParams* CurveRow(int index);
// 0 when a row's text and a given value agree (form 1: bytes over the given
// length; form 2: as numbers), -1 otherwise, -173 for null.
int CompareCurveParam(const char* rowText, const uint8_t* value, uint32_t len, int form);

// Whether the BMI2/ADX field products run (and the fields have them).
bool UseAdxField();

// Table index of the named curve whose prime (or order, when order is set)
// equals v; -1 when none does.
int NamedCurveIndex(const BigInt* v, bool order);

// Test switch: when set, named curves run through the BigInt path instead
// of the fixed-width layer.
void SetGenericPathOnly(bool on);
bool GenericPathOnly();

// Curve values loaded from a row's texts for one operation.
enum CacheItem : uint8_t {
    kCacheP = 0x01,
    kCacheA = 0x02,
    kCacheB = 0x04,
    kCacheN = 0x08,
    kCacheGx = 0x10,
    kCacheGy = 0x20,
};

struct EccCurveCache {
    const EccCurveParams* row = nullptr;
    BigInt* prime = nullptr;
    BigInt* a = nullptr;
    BigInt* b = nullptr;
    BigInt* order = nullptr;
    BigInt* gx = nullptr;
    BigInt* gy = nullptr;
    BigInt* storage = nullptr;
    int capacity = 0;
    int used = 0;
    uint8_t loaded = 0;
};

// Caller-placed cache with room for every item.
struct CurveValues {
    BigInt slots[6];
    EccCurveCache cache;
    CurveValues()
    {
        cache.storage = slots;
        cache.capacity = 6;
    }
    ~CurveValues();
    CurveValues(const CurveValues&) = delete;
    CurveValues& operator=(const CurveValues&) = delete;
};

int LoadCurveCache(const EccCurveParams* row, EccCurveCache* cache, uint8_t items);
// One of the cache items of the table's own rows from the named curves'
// constants, without reading the texts; false for any other row.
bool NamedCurveValue(const EccCurveParams* row, uint8_t item, BigInt* out);
void FreeCurveCache(EccCurveCache* cache);

// A uniformly drawn value in [1, modulus - 1] from size + 8 random bytes.
int GenerateEccScalar(RngState* rng, int size, BigInt* result, const BigInt* modulus);
// 0 when the affine point satisfies y^2 = x^3 - 3x + b (mod p), else -214.
int CheckPointOnCurve(const EccPoint* point, const BigInt* a, const BigInt* b, const BigInt* prime);

enum MapMode { kNoMap = 0, kMapVarTime = 1, kMapConstTime = 2 };

// R = k * G, public scalar (no order check, no randomisation).
int ScalarMultiplyPoint(const BigInt* k, const EccPoint* g, EccPoint* r, const BigInt* a, const BigInt* prime,
                        int map);
// R = k * G for a secret k: -217 when k has more bits than n; randomised
// with rng when given; k = n - 1 gives -G.
int ScalarMultiplyPointChecked(const BigInt* k, const EccPoint* g, EccPoint* r, const BigInt* a,
                               const BigInt* prime, const BigInt* order, RngState* rng, int mapMode);
// C = u1 * A + u2 * B (affine inputs), mapped; public data.
int MultiplyTwoPoints(const EccPoint* pa, const BigInt* u1, const EccPoint* pb, const BigInt* u2, EccPoint* c,
                      const BigInt* a, const BigInt* prime);
// Montgomery-form Jacobian point to affine normal form.
int MapPointToAffine(EccPoint* point, const BigInt* prime, uint32_t mp, int constTime);

} // namespace tirn::ecc

#endif
