// The named-curve table and every lookup into it.
#include <cstring>

#include "ec/ecc.h"
#include "tirncrypt/ecc.h"
#include "tirncrypt/error.h"

namespace tirn::ecc {

namespace {

// Curves live in one read-only table of five rows plus a terminator, and lookups by id, name, OID,
// OID sum or parameter values are linear scans that stop before the terminator. The row index is
// the common key: id and name queries first find an index, then read the wanted field from that
// row. The same index also picks a compile-time curve type through WithNamedCurve, which lets the
// internal functions work on fixed-width constants instead of parsing hex text. Nothing here is
// modified after compilation, so calls need no order.
constexpr uint8_t kOidP224[] = {0x2B, 0x81, 0x04, 0x00, 0x21};
constexpr uint8_t kOidP239[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x04};
constexpr uint8_t kOidP256[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
constexpr uint8_t kOidP384[] = {0x2B, 0x81, 0x04, 0x00, 0x22};
constexpr uint8_t kOidP521[] = {0x2B, 0x81, 0x04, 0x00, 0x23};

// Row order must match the cases of WithNamedCurve, because NamedCurveValue and NamedCurveIndex
// use one index for both; a swapped row would pair one curve's texts with another's constants. The
// first column is the field size in whole bytes, so 521 bits give 66. The last row, with size 0
// and id -1, ends the table.
constexpr EccCurveParams kCurves[TC_ECC_CURVE_COUNT + 1] = {
    {28, TC_ECC_SECP224R1, "SECP224R1", text::kP224p, text::kP224a, text::kP224b, text::kP224n, text::kP224gx,
     text::kP224gy, kOidP224, sizeof(kOidP224), 209, 1},
    {30, TC_ECC_PRIME239V1, "PRIME239V1", text::kP239p, text::kP239a, text::kP239b, text::kP239n,
     text::kP239gx, text::kP239gy, kOidP239, sizeof(kOidP239), 523, 1},
    {32, TC_ECC_SECP256R1, "SECP256R1", text::kP256p, text::kP256a, text::kP256b, text::kP256n, text::kP256gx,
     text::kP256gy, kOidP256, sizeof(kOidP256), 526, 1},
    {48, TC_ECC_SECP384R1, "SECP384R1", text::kP384p, text::kP384a, text::kP384b, text::kP384n, text::kP384gx,
     text::kP384gy, kOidP384, sizeof(kOidP384), 210, 1},
    {66, TC_ECC_SECP521R1, "SECP521R1", text::kP521p, text::kP521a, text::kP521b, text::kP521n, text::kP521gx,
     text::kP521gy, kOidP521, sizeof(kOidP521), 211, 1},
    {0, -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0},
};

// Folds ASCII letters only, independent of locale. Names in the table are already upper case, so
// just the caller's side goes through it.
int Upper(int c)
{
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

// Compares a record with N 64-bit limbs by joining digit pairs, low digit first. All 2N digits are
// read whatever the used count says, so digits above it must be zero for equal values to match.
// The 224-bit prime, for example, fills 7 digits, yet the eighth is compared too.
template <int N>
bool LimbsEqual(const BigInt* v, const uint64_t* l)
{
    if (v->sign != 0 || v->used > 2 * N)
        return false;
    for (int i = 0; i < N; i++) {
        uint64_t d = uint64_t{v->digits[2 * i]} | (uint64_t{v->digits[2 * i + 1]} << 32);
        if (d != l[i])
            return false;
    }
    return true;
}

} // namespace

const EccCurveParams* CurveRow(int index)
{
    return index >= 0 && index < TC_ECC_CURVE_COUNT ? &kCurves[index] : nullptr;
}

// The row is recognised by its address, so a copy of a table row gives false even when its
// contents are identical.
bool NamedCurveValue(const EccCurveParams* row, uint8_t item, BigInt* out)
{
    int idx = -1;
    for (int i = 0; i < TC_ECC_CURVE_COUNT; i++)
        if (row == &kCurves[i])
            idx = i;
    // The lambda yields 1 after filling out and 0 for an unknown item, while WithNamedCurve yields
    // -1 when no row matched; only 1 becomes true. In both failing cases out is left untouched.
    return WithNamedCurve(idx, [&](auto c) -> int {
               using C = decltype(c);
               constexpr int N = C::kLimbs;
               switch (item) {
               case kCacheP: BigIntFromLimbs<N>(out, C::kP.m); break;
               case kCacheA:
                   // a = -3
                   BigIntFromLimbs<N>(out, C::kP.m);
                   // p - 3 stands for -3 modulo p. For P-256 the low digits go from ...FFFF to
                   // ...FFFC, which agrees with the text of a.
                   mp_sub_digit(out, 3, out);
                   break;
               case kCacheB: BigIntFromLimbs<N>(out, C::kB.v); break;
               case kCacheN: BigIntFromLimbs<N>(out, C::kN.m); break;
               case kCacheGx: BigIntFromLimbs<N>(out, C::kGx.v); break;
               case kCacheGy: BigIntFromLimbs<N>(out, C::kGy.v); break;
               default: return 0;
               }
               return 1;
           }) == 1;
}

// Works for the prime and the order alike, since both are stored as moduli of the same limb count.
// A null value gives -1, just like one that matches no curve.
int NamedCurveIndex(const BigInt* v, bool order)
{
    if (v == nullptr)
        return -1;
    for (int i = 0; i < TC_ECC_CURVE_COUNT; i++) {
        bool eq = WithNamedCurve(i, [&](auto c) -> int {
                      using C = decltype(c);
                      return LimbsEqual<C::kLimbs>(v, order ? C::kN.m : C::kP.m);
                  }) == 1;
        if (eq)
            return i;
    }
    return -1;
}

// Form 1 compares texts byte by byte over the given length; form 2 reads
// both as numbers.
int CompareCurveParam(const char* rowText, const uint8_t* value, uint32_t len, int form)
{
    if (rowText == nullptr || value == nullptr)
        return TC_ERR_BAD_ARG;
    if (form == 1)
        return memcmp(rowText, value, len) == 0 ? 0 : -1;
    BigInt a, b;
    mp_init(&a);
    mp_init(&b);
    int ret = -1;
    // A text or value that fails to parse gives -1, the same as a mismatch. Comparing numbers
    // makes leading zeros and the case of hex letters irrelevant.
    if (mp_read_radix(&a, rowText, 16) == 0 && mp_read_unsigned_bin(&b, value, static_cast<int>(len)) == 0 &&
        mp_cmp(&a, &b) == 0)
        ret = 0;
    mp_clear(&a);
    mp_clear(&b);
    return ret;
}

} // namespace tirn::ecc

using tirn::ecc::kCurves;
using tirn::ecc::Upper;

extern "C" {

const char* tc_EccCurveIdToName(int id)
{
    int idx = tc_EccCurveIdToIndex(id);
    return idx < 0 ? nullptr : kCurves[idx].name;
}

int tc_EccCurveIdToIndex(int id)
{
    for (int i = 0; i < TC_ECC_CURVE_COUNT; i++)
        if (kCurves[i].id == id)
            return i;
    return -1;
}

// Accepts -1 as well as the table's indexes, although tc_EccCurveIndexToId has no row for it and
// returns -1.
int tc_EccCurveIndexIsValid(int index)
{
    return index >= -1 && index < TC_ECC_CURVE_COUNT ? 1 : 0;
}

int tc_EccCurveIndexToId(int index)
{
    return index >= 0 && index < TC_ECC_CURVE_COUNT ? kCurves[index].id : -1;
}

int tc_EccCurveIdToSize(int id)
{
    int idx = tc_EccCurveIdToIndex(id);
    return idx < 0 ? TC_ERR_ECC_BAD_ARG : kCurves[idx].size;
}

int tc_EccCurveNameToIndex(const char* name)
{
    if (name == nullptr)
        return TC_ERR_BAD_ARG;
    size_t len = strlen(name);
    for (int i = 0; i < TC_ECC_CURVE_COUNT; i++) {
        const char* row = kCurves[i].name;
        size_t j = 0;
        while (j < len && Upper(static_cast<unsigned char>(name[j])) == row[j] && row[j] != 0)
            j++;
        if (j == len)
            return i;
    }
    return -1;
}

int tc_EccCurveNameToSize(const char* name)
{
    int idx = tc_EccCurveNameToIndex(name);
    // Negative results pass through unchanged, so a caller can still tell a null name from an
    // unknown one.
    return idx < 0 ? idx : kCurves[idx].size;
}

int tc_EccCurveNameToId(const char* name)
{
    int idx = tc_EccCurveNameToIndex(name);
    return idx < 0 ? idx : kCurves[idx].id;
}

int tc_EccCurveIdFromOid(const uint8_t* oid, uint32_t len)
{
    if (oid == nullptr)
        return TC_ERR_BAD_ARG;
    // Lengths are compared first, so memcmp never reads beyond the shorter of the two OIDs.
    for (int i = 0; i < TC_ECC_CURVE_COUNT; i++)
        if (kCurves[i].oidLength == len && memcmp(kCurves[i].oid, oid, len) == 0)
            return kCurves[i].id;
    return -1;
}

// The key is the plain sum of the OID's bytes: the first row has 43 + 129 + 4 + 0 + 33 = 209.
// Either output may be null, and neither is written when no row matches. The returned OID points
// into static storage and must not be freed.
int tc_EccCurveFromOidSum(uint32_t oidSum, const uint8_t** oid, uint32_t* oidLength)
{
    if (oidSum == 0)
        return TC_ERR_BAD_ARG;
    for (int i = 0; i < TC_ECC_CURVE_COUNT; i++) {
        if (kCurves[i].oidSum != oidSum)
            continue;
        if (oid != nullptr)
            *oid = kCurves[i].oid;
        if (oidLength != nullptr)
            *oidLength = kCurves[i].oidLength;
        return kCurves[i].id;
    }
    return TC_ERR_NOT_COMPILED_IN;
}

// Unlike CurveRow, this also accepts the index of the terminator row, so a caller can step through
// the table until it meets size 0.
const EccCurveParams* tc_EccGetCurveParams(int index)
{
    return index >= 0 && index <= TC_ECC_CURVE_COUNT ? &kCurves[index] : nullptr;
}

int tc_EccCurveIdFromParams(int fieldBits, const uint8_t* prime, uint32_t primeSz, const uint8_t* a,
                            uint32_t aSz, const uint8_t* b, uint32_t bSz, const uint8_t* order,
                            uint32_t orderSz, const uint8_t* gx, uint32_t gxSz, const uint8_t* gy,
                            uint32_t gySz, int cofactor)
{
    if (prime == nullptr || a == nullptr || b == nullptr || order == nullptr || gx == nullptr || gy == nullptr)
        return TC_ERR_BAD_ARG;
    using tirn::ecc::CompareCurveParam;
    // Rounds up to whole bytes, so 239 bits give 30 and 521 give 66. This cheap test rejects rows
    // of other sizes before any number is parsed.
    int size = (fieldBits + 7) / 8;
    for (int i = 0; i < TC_ECC_CURVE_COUNT; i++) {
        const EccCurveParams& c = kCurves[i];
        if (size == c.size && CompareCurveParam(c.prime, prime, primeSz, 2) == 0 &&
            CompareCurveParam(c.a, a, aSz, 2) == 0 && CompareCurveParam(c.b, b, bSz, 2) == 0 &&
            CompareCurveParam(c.order, order, orderSz, 2) == 0 && CompareCurveParam(c.gx, gx, gxSz, 2) == 0 &&
            CompareCurveParam(c.gy, gy, gySz, 2) == 0 && cofactor == c.cofactor)
            return c.id;
    }
    return -1;
}

int tc_EccCurveIdFromRecord(const EccCurveParams* record)
{
    if (record == nullptr || record->prime == nullptr || record->a == nullptr || record->b == nullptr ||
        record->order == nullptr || record->gx == nullptr || record->gy == nullptr)
        return TC_ERR_BAD_ARG;
    // Texts must be identical character for character: the same number in lower case or with
    // leading zeros is not found here, whereas tc_EccCurveIdFromParams compares by value. The
    // record's own id, name and OID play no part.
    auto same = [](const char* x, const char* y) { return strcmp(x, y) == 0; };
    for (int i = 0; i < TC_ECC_CURVE_COUNT; i++) {
        const EccCurveParams& c = kCurves[i];
        if (record->size == c.size && same(record->prime, c.prime) && same(record->a, c.a) &&
            same(record->b, c.b) && same(record->order, c.order) && same(record->gx, c.gx) &&
            same(record->gy, c.gy) && record->cofactor == c.cofactor)
            return c.id;
    }
    return -1;
}

} // extern "C"
