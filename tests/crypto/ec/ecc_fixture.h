// Shared helpers of the elliptic-curve tests: a curve's values as BigInt
// records, a seeded generator, and hex/BigInt conversions.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "hex.h"
#include "rng.h"
#include "ec/ecc.h"
#include "tirncrypt/ecc.h"
#include "tirncrypt/random.h"

namespace ecctest {

using tirntest::Bytes;

// Supplies the elliptic-curve tests with numbers and points in the library's own types. Curve
// parses one table row from hex and builds the affine generator with z = 1; the free functions
// convert between bytes, text and BigInt, initialising each record before it is filled. Key ties a
// key record to its scope, so an early return from a test still frees it.
struct Curve {
    const EccCurveParams* row;
    BigInt p, a, b, n, gx, gy;
    EccPoint g;

    explicit Curve(int index) : row(tc_EccGetCurveParams(index))
    {
        mp_init_multi(&p, &a, &b, &n, &gx, &gy);
        mp_read_radix(&p, row->prime, 16);
        mp_read_radix(&a, row->a, 16);
        mp_read_radix(&b, row->b, 16);
        mp_read_radix(&n, row->order, 16);
        mp_read_radix(&gx, row->gx, 16);
        mp_read_radix(&gy, row->gy, 16);
        mp_init_multi(&g.x, &g.y, &g.z, nullptr, nullptr, nullptr);
        mp_copy(&gx, &g.x);
        mp_copy(&gy, &g.y);
        mp_set_digit(&g.z, 1);
    }
    int Size() const { return row->size; }
};

inline BigInt FromBytes(const Bytes& b)
{
    BigInt v;
    mp_init(&v);
    mp_read_unsigned_bin(&v, b.data(), static_cast<int>(b.size()));
    return v;
}

inline BigInt FromHexText(const char* hex)
{
    BigInt v;
    mp_init(&v);
    mp_read_radix(&v, hex, 16);
    return v;
}

inline BigInt Small(uint32_t d)
{
    BigInt v;
    mp_init(&v);
    mp_set_digit(&v, d);
    return v;
}

// Pads on the left: 7 with size 4 gives 00 00 00 07.
inline Bytes ToBytes(const BigInt& v, int size)
{
    Bytes out(static_cast<size_t>(size));
    mp_to_unsigned_bin_fixed(&v, out.data(), size);
    return out;
}

inline EccPoint NewPoint()
{
    EccPoint p;
    mp_init_multi(&p.x, &p.y, &p.z, nullptr, nullptr, nullptr);
    return p;
}

// Ignores z, so both points must already be mapped to affine; one point under two different z
// values would compare as unequal.
inline bool SameAffine(const EccPoint& a, const EccPoint& b)
{
    return mp_cmp(&a.x, &b.x) == 0 && mp_cmp(&a.y, &b.y) == 0;
}

using Rng = tirntest::TestRng;

// An initialised key released at the end.
class Key {
public:
    Key() { tc_EccKeyInit(&key_, nullptr, TC_INVALID_DEVID); }
    ~Key() { tc_EccKeyFree(&key_); }
    EccKey* get() { return &key_; }
    EccKey* operator->() { return &key_; }

private:
    EccKey key_;
};

inline const int kCurveIds[TC_ECC_CURVE_COUNT] = {TC_ECC_SECP224R1, TC_ECC_PRIME239V1, TC_ECC_SECP256R1,
                                                  TC_ECC_SECP384R1, TC_ECC_SECP521R1};

} // namespace ecctest
