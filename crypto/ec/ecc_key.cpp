// ECC key object: lifecycle, curve choice, key generation and public point,
// the full key check, and the X9.63 and raw import/export forms.
#include <cstring>

#include "bigint/bigint_core.h"
#include "ec/ecc.h"
#include "ec/ecc_key.h"
#include "internal/util.h"
#include "tirncrypt/ecc.h"
#include "tirncrypt/error.h"
#include "tirncrypt/key_codecs.h"
#include "tirncrypt/memory.h"

namespace tirn::ecc {

namespace {

// Carries an ECC key from a zeroed struct to a usable key pair and converts it to and from byte
// and hexadecimal forms. Generation and the key imports first settle the curve through
// ChooseCurve, then fill the point, the scalar or both, and record in key->type which halves the
// key holds. That type later decides which exports are allowed and how much tc_EccCheckKey tests.
// The imports check form and zero values only, while tc_EccCheckKey tests the point against the
// curve and the scalar against the point. Tests on the private scalar run on masks, and just their
// verdicts are declassified.
int IndexForSize(int size)
{
    if (size <= 28)
        return 0;
    if (size <= 30)
        return 1;
    if (size <= 32)
        return 2;
    if (size <= 48)
        return 3;
    return 4;
}

// idx and dp must change together, since the size and every curve constant come from dp while the
// index test in CurveUsable reads idx.
void SetCurveIndex(EccKey* key, int idx)
{
    key->idx = idx;
    key->dp = CurveRow(idx);
}

// Curve choice shared by the imports: a key with index -1 keeps its curve,
// a positive id names one (-172 when unknown), else by size rule.
int ChooseCurve(EccKey* key, int curveId, int fallbackIdx)
{
    // Success here does not promise a curve: dp is left as it was and may still be null, so
    // callers that go on to read key->dp have to test it.
    if (key->idx == -1)
        return 0;
    if (curveId > 0) {
        int idx = tc_EccCurveIdToIndex(curveId);
        if (idx < 0)
            return TC_ERR_ECC_CURVE_OID;
        SetCurveIndex(key, idx);
        return 0;
    }
    SetCurveIndex(key, fallbackIdx);
    return 0;
}

// Clears the numbers only. Type, curve, flags and rng stay, so a caller whose key must no longer
// count as filled has to reset key->type itself.
void ClearKeyValues(EccKey* key)
{
    tirn::bn::ClearPublic(&key->pubkey.x);
    tirn::bn::ClearPublic(&key->pubkey.y);
    tirn::bn::ClearPublic(&key->pubkey.z);
    mp_wipe(&key->k);
}

// Starts all four values afresh, the scalar included, so a private scalar has to be read in after
// this call and not before it.
int InitKeyValues(EccKey* key)
{
    if (mp_init_multi(&key->pubkey.x, &key->pubkey.y, &key->pubkey.z, &key->k, nullptr, nullptr) != 0)
        return TC_ERR_MEMORY;
    return 0;
}

// Bit length of a number written in hexadecimal. Letters must be upper case, because a digit's
// value is taken as c - 'A' + 10. "01A" skips one zero, finds one bit in the digit 1 and adds 4
// for the digit after it, giving 5 bits (26 = 11010b).
int TextBits(const char* hex)
{
    size_t len = strlen(hex);
    size_t i = 0;
    while (i < len && hex[i] == '0')
        i++;
    // Zeros alone, or an empty text, have no top digit to measure.
    if (i == len)
        return 0;
    int c = hex[i];
    int v = c <= '9' ? c - '0' : c - 'A' + 10;
    int top = 0;
    while (v != 0) {
        top++;
        v >>= 1;
    }
    return static_cast<int>(4 * (len - i - 1)) + top;
}

// Big-endian, exactly size bytes; -132 (length set to size) when the given
// length was smaller.
int ExportFixed(const BigInt* v, int size, uint8_t* out, uint32_t* outLen)
{
    // The caller's capacity has to be saved first, because the next line overwrites it with the
    // required size even when the call then fails.
    uint32_t had = *outLen;
    *outLen = static_cast<uint32_t>(size);
    if (had < static_cast<uint32_t>(size))
        return TC_ERR_BUFFER;
    // the value may be a private scalar: only whether it fits is public
    if (tirn::ct::Declassify(tirn::bn::BelowPow2Ct(v, 8 * size)) == 0)
        return TC_ERR_BUFFER;
    return mp_to_unsigned_bin_fixed(v, out, size);
}

// Index -1 passes as long as dp is set: it marks a key that brings its own curve row, which
// ChooseCurve leaves alone.
bool CurveUsable(const EccKey* key)
{
    return key->dp != nullptr && key->idx >= -1 && key->idx < TC_ECC_CURVE_COUNT;
}

} // namespace

bool ScalarInRange(const BigInt* k, const BigInt* order)
{
    using namespace tirn::bn;
    // Each term is a mask that is zero when its test passes, and they are joined without an early
    // exit so that timing does not tell which one failed. For k = n, LessCt is false, its
    // complement is nonzero and the scalar is refused; k = n - 1 passes all three.
    const uint32_t bad = IsZeroCt(k) | ct::MaskFromBit(static_cast<uint32_t>(k->sign)) | ~LessCt(k, order);
    return ct::Declassify(bad) == 0;
}

bool KeyCurveOk(const EccKey* key)
{
    return CurveUsable(key);
}

// Runs in a fixed order: curve values, range test of the scalar, multiplication, then cleanup or
// the type change. Returns before the multiplication leave the target point untouched, while a
// failed multiplication clears it.
int MakePublicPoint(EccKey* key, EccCurveCache* given, EccPoint* out, RngState* rng)
{
    if (key == nullptr)
        return TC_ERR_BAD_ARG;
    if (!CurveUsable(key))
        return TC_ERR_BAD_ARG;
    // With out given, the key's own point and type stay as they are; without it the result lands
    // in key->pubkey.
    EccPoint* target = out != nullptr ? out : &key->pubkey;
    CurveValues local;
    EccCurveCache* cache = given != nullptr ? given : &local.cache;
    // the multiplication does not read a
    int err = LoadCurveCache(key->dp, cache, kCacheP | kCacheN | kCacheGx | kCacheGy);
    if (err != 0)
        return err;
    // The order must already be in the cache for this test, which keeps zero, negative and too
    // large scalars away from the multiplication.
    if (!ScalarInRange(&key->k, cache->order))
        return TC_ERR_ECC_PRIVATE_KEY;
    // The cache holds the generator as affine x and y; z = 1 turns it into the projective point
    // the multiplication takes.
    EccPoint g;
    mp_init_multi(&g.x, &g.y, &g.z, nullptr, nullptr, nullptr);
    mp_copy(cache->gx, &g.x);
    mp_copy(cache->gy, &g.y);
    mp_set_digit(&g.z, 1);
    err = ScalarMultiplyPointChecked(&key->k, &g, target, cache->a, cache->prime, cache->order, rng,
                                     kMapConstTime);
    if (err == TC_ERR_MP_INIT)
        err = TC_ERR_MEMORY;
    // A partly computed point must not be left looking like a result. When out is null this clears
    // the key's own public point.
    if (err != 0) {
        mp_clear(&target->x);
        mp_clear(&target->y);
        mp_clear(&target->z);
    } else if (out == nullptr) {
        // Only now does the key hold both halves, so a private-only key is promoted here and not
        // when the point went to a separate out.
        key->type = TC_ECC_KEY_PRIVATE;
    }
    return err;
}

} // namespace tirn::ecc

using namespace tirn::ecc;

extern "C" {

int tc_EccKeyInit(EccKey* key, void* heap, int devId)
{
    (void)devId;
    if (key == nullptr)
        return TC_ERR_BAD_ARG;
    // all zero is every value's valid zero already
    memset(key, 0, sizeof(*key));
    // Set after the memset, which would otherwise erase it.
    key->heap = heap;
    return 0;
}

int tc_EccKeyInitNoHeap(EccKey* key)
{
    return tc_EccKeyInit(key, nullptr, TC_INVALID_DEVID);
}

// The caller owns the result and gives it back with tc_EccKeyDelete. tc_EccKeyFree clears the
// values but does not release the struct.
EccKey* tc_EccKeyNew(void* heap)
{
    auto* key = static_cast<EccKey*>(TirnSSL_Malloc(sizeof(EccKey)));
    if (key == nullptr)
        return nullptr;
    if (tc_EccKeyInit(key, heap, TC_INVALID_DEVID) != 0) {
        TirnSSL_Free(key);
        return nullptr;
    }
    return key;
}

int tc_EccKeyFree(EccKey* key)
{
    if (key == nullptr)
        return 0;
    ClearKeyValues(key);
    return 0;
}

void tc_EccKeyDelete(EccKey* key)
{
    if (key == nullptr)
        return;
    // The order matters: values are cleared, then the whole struct is wiped, and only then is the
    // memory released, since nothing may touch it afterwards.
    tc_EccKeyFree(key);
    tirn::SecureZero(key, sizeof(*key));
    TirnSSL_Free(key);
}

int tc_EccSetFlags(EccKey* key, uint32_t flags)
{
    if (key == nullptr)
        return TC_ERR_BAD_ARG;
    // Bits are added to those already set and cannot be removed here. Key generation assigns the
    // field instead, so flags set before it are lost.
    key->flags |= flags;
    return 0;
}

int tc_EccSetRng(EccKey* key, RngState* rng)
{
    if (key == nullptr)
        return TC_ERR_BAD_ARG;
    // Only the pointer is kept and the key never frees it, so the rng must outlive its use by the
    // key. tc_EccCheckKey passes it to the multiplication by the private scalar.
    key->rng = rng;
    return 0;
}

int tc_EccSetCurve(EccKey* key, int keySize, int curveId)
{
    // One usable hint is enough. A positive curveId wins over the size; with curveId 0 or below
    // the size decides, so keySize 32 selects index 2.
    if (key == nullptr || (keySize <= 0 && curveId < 0))
        return TC_ERR_BAD_ARG;
    if (keySize > TC_ECC_MAX_SIZE)
        return TC_ERR_ECC_BAD_ARG;
    return ChooseCurve(key, curveId, IndexForSize(keySize));
}

int tc_EccKeySize(const EccKey* key)
{
    return key == nullptr || key->dp == nullptr ? 0 : key->dp->size;
}

// Upper bound for a DER signature: two integers of keySize bytes, each with a two-byte header and
// a possible zero pad, plus two bytes for the sequence header. Above 60 the content passes 127
// bytes and its length needs one byte more. Size 32 gives 72, size 66 gives 141.
int tc_EccSignatureSizeForKeySize(int keySize)
{
    return 2 * keySize + 8 + (keySize > 60 ? 1 : 0);
}

int tc_EccSignatureSize(const EccKey* key)
{
    if (key == nullptr || key->dp == nullptr)
        return 0;
    int s = key->dp->size;
    int bits = TextBits(key->dp->order);
    // The order can be longer than the field, in which case r and s need its byte count and not
    // the field's.
    int m = bits > 8 * s ? (bits + 7) / 8 : s;
    // An order filling its top byte can yield r and s with the high bit set, and each then needs a
    // pad byte, hence the 2 extra. The sum assumes a three-byte sequence header, and the return
    // takes one off when the short form will do. 256 bits give 73, returned as 72; 521 bits give m
    // = 66 and 139, returned unchanged.
    int a = bits % 8 == 0 ? 2 * m + 9 : 2 * m + 7;
    return a < 130 ? a - 1 : a;
}

int tc_EccGenerateKeyWithFlags(RngState* rng, int keySize, EccKey* key, int curveId, uint32_t flags)
{
    if (rng == nullptr || key == nullptr)
        return TC_ERR_BAD_ARG;
    key->state = 0;
    int err = tc_EccSetCurve(key, keySize, curveId);
    if (err != 0)
        return err;
    // A key with index -1 gets through tc_EccSetCurve without its row being looked at.
    if (key->dp == nullptr)
        return TC_ERR_ECC_BAD_ARG;
    key->flags = flags;
    CurveValues cv;
    // One cache serves both steps: the order bounds the new scalar, and MakePublicPoint then
    // reuses the same values.
    err = LoadCurveCache(key->dp, &cv.cache, kCacheP | kCacheN | kCacheGx | kCacheGy);
    if (err == 0)
        err = GenerateEccScalar(rng, key->dp->size, &key->k, cv.cache.order);
    if (err == 0)
        err = MakePublicPoint(key, &cv.cache, nullptr, rng);
    // A failed call must not leave a fresh secret in the key. The type is not touched on this
    // path, since MakePublicPoint sets it on success alone.
    if (err != 0)
        mp_wipe(&key->k);
    return err;
}

int tc_EccGenerateKey(RngState* rng, int keySize, EccKey* key, int curveId)
{
    return tc_EccGenerateKeyWithFlags(rng, keySize, key, curveId, 0);
}

int tc_EccGenerateKeyBySize(RngState* rng, int keySize, EccKey* key)
{
    // Curve id 0 names no curve, so the size rule picks it.
    return tc_EccGenerateKeyWithFlags(rng, keySize, key, 0, 0);
}

int tc_EccMakePublic(EccKey* key, EccPoint* out)
{
    // The key's stored rng is not consulted. A caller that wants blinding hands one to
    // tc_EccMakePublicWithRng.
    return MakePublicPoint(key, nullptr, out, nullptr);
}

int tc_EccMakePublicWithRng(EccKey* key, EccPoint* out, RngState* rng)
{
    return MakePublicPoint(key, nullptr, out, rng);
}

// Tests go from cheap to costly: point not zero, coordinates in range, curve equation, order of
// the point, and for a key with both halves the scalar and its match with the point. A
// private-only key whose point is still zero stops at the first of them.
int tc_EccCheckKey(EccKey* key)
{
    if (key == nullptr)
        return TC_ERR_BAD_ARG;
    if (mp_is_zero(&key->pubkey.x) && mp_is_zero(&key->pubkey.y))
        return TC_ERR_ECC_INFINITY;
    if (!CurveUsable(key))
        return TC_ERR_BAD_ARG;
    CurveValues cv;
    EccCurveCache* c = &cv.cache;
    int err = LoadCurveCache(key->dp, c, kCacheP | kCacheA | kCacheN | kCacheB);
    if (err != 0)
        return err;
    const EccPoint* q = &key->pubkey;
    // Coordinates must be the reduced values 0 to p - 1; x + p would stand for the same field
    // element under a second encoding.
    if (q->x.sign != 0 || q->y.sign != 0 || mp_cmp(&q->x, c->prime) >= 0 || mp_cmp(&q->y, c->prime) >= 0)
        return TC_ERR_ECC_OUT_OF_RANGE;
    err = CheckPointOnCurve(q, c->a, c->b, c->prime);
    if (err != 0)
        return err;
    EccPoint* r = tc_EccPointNew();
    if (r == nullptr)
        return TC_ERR_MEMORY;
    // Multiplying by the order n must give infinity, which shows that the point lies in the
    // subgroup of order n. The curve equation alone does not show this when the curve has a
    // cofactor above 1.
    err = tc_EccPointMultiply(c->order, q, r, c->a, c->prime, 1);
    // This code is also returned when n Q is a finite point, so it does not always mean that the
    // key's own point is infinity.
    if (err == 0 && tc_EccPointIsInfinity(r) != 1)
        err = TC_ERR_ECC_INFINITY;
    if (err == 0 && key->type == TC_ECC_KEY_PRIVATE) {
        if (!ScalarInRange(&key->k, c->order)) {
            err = TC_ERR_ECC_PRIVATE_KEY;
        } else {
            // The generator is loaded into the same cache only here, because a public key is
            // checked without it.
            err = LoadCurveCache(key->dp, c, kCacheGx | kCacheGy);
            EccPoint* g = err == 0 ? tc_EccPointNew() : nullptr;
            if (err == 0 && g == nullptr)
                err = TC_ERR_MEMORY;
            if (err == 0) {
                mp_copy(c->gx, &g->x);
                mp_copy(c->gy, &g->y);
                mp_set_digit(&g->z, 1);
                // mapped with the constant-time inverse: the scalar is secret
                err = ScalarMultiplyPointChecked(&key->k, g, r, c->a, c->prime, c->order, key->rng,
                                                 kMapConstTime);
                // k G against Q: only whether they match is public
                if (err == 0 && tirn::ct::Declassify(tirn::bn::EqualCt(&r->x, &q->x) & tirn::bn::EqualCt(&r->y, &q->y) &
                                               tirn::bn::EqualCt(&r->z, &q->z)) == 0)
                    err = TC_ERR_ECC_PRIVATE_KEY;
            }
            tc_EccPointFree(g);
        }
    }
    // r may hold k G for a scalar that did not match Q, so it is wiped before its memory goes
    // back.
    tc_EccPointWipe(r);
    tc_EccPointFree(r);
    return err;
}

int tc_EccPointImportX963(const uint8_t* in, uint32_t inLen, int curveIdx, EccPoint* point)
{
    // An odd length is one format byte plus two equal halves. It also rules out length 0, which
    // makes reading in[0] below valid.
    if (curveIdx < 0 || curveIdx >= TC_ECC_CURVE_COUNT || in == nullptr || point == nullptr || inLen % 2 == 0)
        return TC_ERR_ECC_BAD_ARG;
    if (mp_init_multi(&point->x, &point->y, &point->z, nullptr, nullptr, nullptr) != 0)
        return TC_ERR_MEMORY;
    if (in[0] == 0x02 || in[0] == 0x03)
        return TC_ERR_NOT_COMPILED_IN;
    if (in[0] != 0x04)
        return TC_ERR_ASN_PARSE;
    // "04" alone is no point
    if (inLen < 3)
        return TC_ERR_ECC_BAD_ARG;
    // For 65 bytes half is 32: x is bytes 1 to 32 and y is bytes 33 to 64.
    int half = static_cast<int>((inLen - 1) / 2);
    int err = mp_read_unsigned_bin(&point->x, in + 1, half);
    if (err == 0)
        err = mp_read_unsigned_bin(&point->y, in + 1 + half, half);
    if (err == 0)
        err = mp_set_digit(&point->z, 1);
    // The pair (0, 0) is how infinity looks in affine form, and it is refused under its own code,
    // while the other failures here are all returned as TC_ERR_MP_READ.
    if (err == 0 && mp_is_zero(&point->x) && mp_is_zero(&point->y))
        err = TC_ERR_ECC_INFINITY;
    if (err != 0) {
        mp_clear(&point->x);
        mp_clear(&point->y);
        mp_clear(&point->z);
        return err == TC_ERR_ECC_INFINITY ? err : TC_ERR_MP_READ;
    }
    return 0;
}

// Writes 04, x and y, each coordinate padded to the curve size. z is not read, so the point must
// already be in affine form.
int tc_EccPointExportX963(int curveIdx, const EccPoint* point, uint8_t* out, uint32_t* outLen)
{
    if (curveIdx < 0 || curveIdx >= TC_ECC_CURVE_COUNT)
        return TC_ERR_ECC_BAD_ARG;
    int size = CurveRow(curveIdx)->size;
    uint32_t need = static_cast<uint32_t>(2 * size + 1);
    // A null buffer is a length query: *outLen becomes 65 for a 32-byte curve and the return value
    // is TC_ERR_LENGTH_ONLY, not 0.
    if (point != nullptr && outLen != nullptr && out == nullptr) {
        *outLen = need;
        return TC_ERR_LENGTH_ONLY;
    }
    if (point == nullptr || out == nullptr || outLen == nullptr)
        return TC_ERR_ECC_BAD_ARG;
    if (*outLen < need) {
        *outLen = need;
        return TC_ERR_BUFFER;
    }
    // Checked before the first byte is written, since the fixed-width writes below have exactly
    // size bytes for each coordinate.
    if (mp_unsigned_bin_size(&point->x) > size || mp_unsigned_bin_size(&point->y) > size)
        return TC_ERR_ECC_BAD_ARG;
    out[0] = 0x04;
    mp_to_unsigned_bin_fixed(&point->x, out + 1, size);
    mp_to_unsigned_bin_fixed(&point->y, out + 1 + size, size);
    *outLen = need;
    return 0;
}

int tc_EccPointExportX963WithFormat(int curveIdx, const EccPoint* point, uint8_t* out, uint32_t* outLen,
                                    int compressed)
{
    if (compressed)
        return TC_ERR_NOT_COMPILED_IN;
    return tc_EccPointExportX963(curveIdx, point, out, outLen);
}

int tc_EccExportX963(const EccKey* key, uint8_t* out, uint32_t* outLen)
{
    // The query is answered before type and curve are looked at, so it works on an empty key too;
    // without a curve the largest possible length is reported.
    if (key != nullptr && outLen != nullptr && out == nullptr) {
        *outLen = key->dp != nullptr ? static_cast<uint32_t>(2 * key->dp->size + 1) : TC_ECC_MAX_X963;
        return TC_ERR_LENGTH_ONLY;
    }
    if (key == nullptr || out == nullptr || outLen == nullptr)
        return TC_ERR_ECC_BAD_ARG;
    if (key->type == TC_ECC_KEY_EMPTY)
        return TC_ERR_ECC_BAD_ARG;
    // Such a key has a scalar but no computed point. tc_EccMakePublic with a null out fills the
    // point in and lifts this limit.
    if (key->type == TC_ECC_KEY_PRIVATE_ONLY)
        return TC_ERR_ECC_PRIVATE_ONLY;
    if (!CurveUsable(key))
        return TC_ERR_ECC_BAD_ARG;
    int size = key->dp->size;
    uint32_t need = static_cast<uint32_t>(2 * size + 1);
    if (*outLen < need) {
        *outLen = need;
        return TC_ERR_BUFFER;
    }
    if (mp_unsigned_bin_size(&key->pubkey.x) > size || mp_unsigned_bin_size(&key->pubkey.y) > size)
        return TC_ERR_BUFFER;
    out[0] = 0x04;
    mp_to_unsigned_bin_fixed(&key->pubkey.x, out + 1, size);
    mp_to_unsigned_bin_fixed(&key->pubkey.y, out + 1 + size, size);
    *outLen = need;
    return 0;
}

int tc_EccExportX963WithFormat(const EccKey* key, uint8_t* out, uint32_t* outLen, int compressed)
{
    if (compressed)
        return TC_ERR_NOT_COMPILED_IN;
    return tc_EccExportX963(key, out, outLen);
}

int tc_EccImportX963ForCurve(const uint8_t* in, uint32_t inLen, EccKey* key, int curveId)
{
    if (in == nullptr || key == nullptr)
        return TC_ERR_BAD_ARG;
    // Also refuses length 0, so in[0] exists and inLen - 1 cannot wrap around.
    if (inLen % 2 == 0)
        return TC_ERR_ECC_BAD_ARG;
    key->state = 0;
    if (InitKeyValues(key) != 0)
        return TC_ERR_MEMORY;
    int err = 0;
    uint32_t n = inLen - 1;
    // The format byte is judged before the length, so a compressed point gets
    // TC_ERR_NOT_COMPILED_IN whatever its size.
    if (in[0] == 0x02 || in[0] == 0x03)
        err = TC_ERR_NOT_COMPILED_IN;
    else if (in[0] != 0x04)
        err = TC_ERR_ASN_PARSE;
    else if (n < 2 && curveId < 0)
        err = TC_ERR_BAD_ARG;
    else if (n < 2 || n >= 134) // "04" alone is no point
        err = TC_ERR_ECC_BAD_ARG;
    if (err == 0) {
        // Same size rule as IndexForSize, written for n, twice the coordinate size. A 65-byte
        // input has n = 64, so 32-byte coordinates and index 2; n = 58 means 29 bytes and index 1.
        // Change both rules together.
        int bySize = n < 58 ? 0 : n < 62 ? 1 : n < 66 ? 2 : n < 98 ? 3 : 4;
        err = ChooseCurve(key, curveId, bySize);
    }
    if (err == 0) {
        int half = static_cast<int>(n / 2);
        err = mp_read_unsigned_bin(&key->pubkey.x, in + 1, half);
        if (err == 0)
            err = mp_read_unsigned_bin(&key->pubkey.y, in + 1 + half, half);
        if (err == 0)
            err = mp_set_digit(&key->pubkey.z, 1);
        if (err != 0)
            err = TC_ERR_MP_READ;
        else if (mp_is_zero(&key->pubkey.x) && mp_is_zero(&key->pubkey.y))
            err = TC_ERR_ECC_INFINITY;
    }
    if (err != 0) {
        ClearKeyValues(key);
        return err;
    }
    // Set last, so that a failed import never marks the key as public.
    key->type = TC_ECC_KEY_PUBLIC;
    return 0;
}

int tc_EccImportX963(const uint8_t* in, uint32_t inLen, EccKey* key)
{
    return tc_EccImportX963ForCurve(in, inLen, key, 0);
}

int tc_EccExportPrivate(const EccKey* key, uint8_t* out, uint32_t* outLen)
{
    if (key == nullptr || out == nullptr || outLen == nullptr)
        return TC_ERR_BAD_ARG;
    if (!CurveUsable(key))
        return TC_ERR_ECC_BAD_ARG;
    if (key->type != TC_ECC_KEY_PRIVATE && key->type != TC_ECC_KEY_PRIVATE_ONLY)
        return TC_ERR_BAD_ARG;
    // Always the full curve size with leading zeros kept, so the output length tells nothing about
    // the scalar.
    return ExportFixed(&key->k, key->dp->size, out, outLen);
}

int tc_EccExportPublicRaw(const EccKey* key, uint8_t* qx, uint32_t* qxLen, uint8_t* qy, uint32_t* qyLen)
{
    if (key == nullptr || qx == nullptr || qxLen == nullptr || qy == nullptr || qyLen == nullptr)
        return TC_ERR_BAD_ARG;
    return tc_EccExportKeyRaw(key, qx, qxLen, qy, qyLen, nullptr, nullptr);
}

// Each of the three outputs is optional: a null buffer skips that part, so a private-only key can
// export d alone. d is written first and stays in its buffer if a coordinate fails afterwards.
int tc_EccExportKeyRaw(const EccKey* key, uint8_t* qx, uint32_t* qxLen, uint8_t* qy, uint32_t* qyLen,
                       uint8_t* d, uint32_t* dLen)
{
    if (key == nullptr)
        return TC_ERR_BAD_ARG;
    if (!CurveUsable(key))
        return TC_ERR_ECC_BAD_ARG;
    int size = key->dp->size;
    if (d != nullptr) {
        if (dLen == nullptr || (key->type != TC_ECC_KEY_PRIVATE && key->type != TC_ECC_KEY_PRIVATE_ONLY))
            return TC_ERR_BAD_ARG;
        int err = ExportFixed(&key->k, size, d, dLen);
        if (err != 0)
            return err;
    }
    const struct {
        uint8_t* out;
        uint32_t* len;
        const BigInt* v;
    } coords[] = {{qx, qxLen, &key->pubkey.x}, {qy, qyLen, &key->pubkey.y}};
    for (const auto& c : coords) {
        if (c.out == nullptr)
            continue;
        // Asking for a coordinate of a private-only key is an error and not a skip, because its
        // point was never computed.
        if (c.len == nullptr || key->type == TC_ECC_KEY_PRIVATE_ONLY)
            return TC_ERR_BAD_ARG;
        int err = ExportFixed(c.v, size, c.out, c.len);
        if (err != 0)
            return err;
    }
    return 0;
}

int tc_EccImportPrivateKeyForCurve(const uint8_t* priv, uint32_t privLen, const uint8_t* pub, uint32_t pubLen,
                                   EccKey* key, int curveId)
{
    if (priv == nullptr || key == nullptr)
        return TC_ERR_BAD_ARG;
    int err;
    if (pub != nullptr) {
        // Must run before the scalar is read, as it resets every value of the key, k included.
        err = tc_EccImportX963ForCurve(pub, pubLen, key, curveId);
        if (err != 0) {
            uint32_t idx = 0;
            // Bytes that are not an X9.63 point get a second try as an encoded public key. If that
            // fails too, the caller sees the first error and not the decoder's.
            if (tc_EccPublicKeyDecode(pub, &idx, key, pubLen) != 0) {
                key->type = TC_ECC_KEY_EMPTY;
                return err;
            }
        }
        // The two halves are not compared here; tc_EccCheckKey does that by computing k G.
        key->type = TC_ECC_KEY_PRIVATE;
    } else {
        key->state = 0;
        if (privLen == 0 && curveId < 0)
            return TC_ERR_BAD_ARG;
        if (privLen > TC_ECC_MAX_SIZE)
            return TC_ERR_ECC_BAD_ARG;
        // Without a curve id the scalar's byte count decides, leading zeros included: 32 bytes
        // select index 2.
        err = ChooseCurve(key, curveId, IndexForSize(static_cast<int>(privLen)));
        if (err != 0)
            return err;
        key->type = TC_ECC_KEY_PRIVATE_ONLY;
    }
    // read over privLen bytes whatever their value; a zero scalar is no key
    err = mp_read_unsigned_bin(&key->k, priv, static_cast<int>(privLen));
    if (err != 0)
        err = TC_ERR_MP_READ;
    else if (tirn::ct::Declassify(tirn::bn::IsZeroCt(&key->k)) != 0)
        err = TC_ERR_BAD_ARG;
    // The type was set before the scalar was read, so it has to be taken back along with the
    // values.
    if (err != 0) {
        ClearKeyValues(key);
        key->type = TC_ECC_KEY_EMPTY;
    }
    return err;
}

int tc_EccImportPrivateKey(const uint8_t* priv, uint32_t privLen, const uint8_t* pub, uint32_t pubLen,
                           EccKey* key)
{
    return tc_EccImportPrivateKeyForCurve(priv, privLen, pub, pubLen, key, 0);
}

} // extern "C"

namespace {

// Shared by the hexadecimal and byte forms of the raw import.
template <class Reader>
int ImportRaw(EccKey* key, const void* qx, const void* qy, const void* d, int curveId, Reader&& read)
{
    if (key == nullptr || qx == nullptr || qy == nullptr)
        return TC_ERR_BAD_ARG;
    key->state = 0;
    // No size is given from which to guess a curve, so a negative id is refused, and id 0 falls to
    // index 0 unless the key keeps its own curve.
    if (curveId < 0)
        return TC_ERR_BAD_ARG;
    int err = ChooseCurve(key, curveId, 0);
    if (err != 0)
        return err;
    // Needed for a key with index -1, whose row ChooseCurve does not look at; the size is read
    // from it below.
    if (key->dp == nullptr)
        return TC_ERR_ECC_BAD_ARG;
    if (InitKeyValues(key) != 0)
        return TC_ERR_MEMORY;
    int size = key->dp->size;
    err = read(&key->pubkey.x, qx, size);
    if (err == 0)
        err = read(&key->pubkey.y, qy, size);
    // Stricter than the X9.63 imports: a single zero coordinate is refused here, where those
    // refuse only a pair of zeros.
    if (err == 0 && (mp_is_zero(&key->pubkey.x) || mp_is_zero(&key->pubkey.y)))
        err = TC_ERR_BAD_ARG;
    if (err == 0)
        err = mp_set_digit(&key->pubkey.z, 1);
    // d is optional. When given it must be nonzero, and its presence alone decides between a
    // private and a public key below.
    if (err == 0 && d != nullptr) {
        err = read(&key->k, d, size);
        if (err == 0 && tirn::ct::Declassify(tirn::bn::IsZeroCt(&key->k)) != 0)
            err = TC_ERR_BAD_ARG;
    }
    if (err != 0) {
        ClearKeyValues(key);
        return err;
    }
    key->type = d != nullptr ? TC_ECC_KEY_PRIVATE : TC_ECC_KEY_PUBLIC;
    return 0;
}

} // namespace

extern "C" {

int tc_EccImportRawHex(EccKey* key, const char* qx, const char* qy, const char* d, int curveId)
{
    // The texts end at their terminator, so the curve size handed to the reader goes unused.
    return ImportRaw(key, qx, qy, d, curveId, [](BigInt* v, const void* src, int) {
        return mp_read_radix(v, static_cast<const char*>(src), 16) == 0 ? 0 : TC_ERR_MP_READ;
    });
}

// No lengths are passed: each buffer must hold exactly the curve's size in bytes, so shorter
// values need leading zeros.
int tc_EccImportRawBytes(EccKey* key, const uint8_t* qx, const uint8_t* qy, const uint8_t* d, int curveId)
{
    return ImportRaw(key, qx, qy, d, curveId, [](BigInt* v, const void* src, int size) {
        return mp_read_unsigned_bin(v, static_cast<const uint8_t*>(src), size) == 0 ? 0 : TC_ERR_MP_READ;
    });
}

int tc_EccImportRawByName(EccKey* key, const char* qx, const char* qy, const char* d, const char* curveName)
{
    if (key == nullptr || qx == nullptr || qy == nullptr || curveName == nullptr)
        return TC_ERR_BAD_ARG;
    size_t len = strlen(curveName);
    // The first row whose name begins with curveName is taken. The length test comes first so that
    // memcmp stays within the row's name.
    for (int i = 0; i < TC_ECC_CURVE_COUNT; i++)
        if (strlen(CurveRow(i)->name) >= len && memcmp(CurveRow(i)->name, curveName, len) == 0)
            return tc_EccImportRawHex(key, qx, qy, d, CurveRow(i)->id);
    return TC_ERR_ASN_PARSE;
}

} // extern "C"
