// ECDH shared secrets and ECDSA signing and verification over a hash.
// Arithmetic modulo the order runs on the fixed-width layer for the named
// curves, in Montgomery form with masked reductions.
#include <cstring>

#include "bigint/bigint_core.h"
#include "ec/ecc.h"
#include "ec/ecc_bigfield.h"
#include "ec/ecc_key.h"
#include "internal/util.h"
#include "tirncrypt/ecc.h"
#include "tirncrypt/error.h"

namespace tirn::ecc {

namespace {

constexpr int kSignAttempts = 64;

enum EcdhState { kEcdhIdle = 0, kEcdhComputing = 1, kEcdhDone = 2 };
enum VerifyState { kVerifyDecode = 5, kVerifyCheck = 6, kVerifyDone = 7 };

// e: the leftmost bits(n) bits of the hash.
int HashToInteger(const uint8_t* hash, uint32_t hashLen, const BigInt* order, BigInt* e)
{
    int bits = mp_bit_length(order);
    if (static_cast<int64_t>(hashLen) * 8 > bits) {
        int err = mp_read_unsigned_bin(e, hash, (bits + 7) / 8);
        if (err == 0 && bits % 8 != 0)
            err = mp_shr_bits(e, 8 - bits % 8);
        return err;
    }
    return mp_read_unsigned_bin(e, hash, static_cast<int>(hashLen));
}

// A value into Montgomery form modulo n, and back out to a BigInt. What
// signing brings in is below 2n and fits n's width (scalars below n, x below
// p, the hash cut to n's bits): the fixed-width fields read just that.
template <class F>
void ToOrderMont(const F& f, typename F::Elem& out, const BigInt* v)
{
    if constexpr (F::kLimbs > 0) {
        if constexpr (F::kMod.mersenne == 0) {
            f.MontFromShort(out, v);
            return;
        }
    }
    f.MontFrom(out, v);
}

template <class F>
void OrderToBigInt(const F& f, BigInt* out, const typename F::Elem& m)
{
    typename F::Elem t{};
    f.FromMont(t, m);
    f.ToBigInt(out, t);
    SecureZero(&t, sizeof(t));
}

// One signature attempt's algebra: s = (t e + t d r) b with t = (k b)^-1,
// so that the inverse only ever sees the blinded k b. Answers 1 when r or
// s came out zero.
template <class F>
int SignAlgebra(const F& f, const BigInt* e, const BigInt* d, const BigInt* blind, const EccKey* eph, BigInt* r,
                BigInt* s)
{
    typename F::Elem rm{}, em{}, dm{}, bm{}, km{}, t{}, u{}, ss{};
    // r = x mod n, secret until the signature is complete; only whether it
    // is zero (a retry) is a verdict.
    ToOrderMont(f, rm, &eph->pubkey.x);
    OrderToBigInt(f, r, rm);
    if (ct::Declassify(f.IsZero(rm)) != 0)
        return 1;
    ToOrderMont(f, em, e);
    ToOrderMont(f, dm, d);
    ToOrderMont(f, bm, blind);
    ToOrderMont(f, km, &eph->k);
    f.Mul(t, km, bm);
    f.Invert(t, t);
    f.Mul(ss, dm, rm);
    f.Mul(ss, t, ss);
    f.Mul(u, t, em);
    f.Add(ss, u, ss);
    f.Mul(ss, ss, bm);
    OrderToBigInt(f, s, ss);
    const uint64_t sZero = f.IsZero(ss);
    SecureZero(&dm, sizeof(dm));
    SecureZero(&km, sizeof(km));
    SecureZero(&bm, sizeof(bm));
    SecureZero(&t, sizeof(t));
    SecureZero(&u, sizeof(u));
    SecureZero(&ss, sizeof(ss));
    if (f.Error() != 0)
        return f.Error();
    return ct::Declassify(sZero) != 0 ? 1 : 0;
}

// Runs fn(field) on the fixed-width order field of a named curve, else on
// the BigInt field of n.
template <class Fn>
int WithOrderField(const EccKey* key, const BigInt* order, Fn&& fn)
{
    if (!GenericPathOnly() && key->idx >= 0)
        return WithNamedCurve(key->idx, [&](auto c) {
            using C = decltype(c);
            return UseAdxField() ? fn(typename C::FnAdx{}) : fn(typename C::Fn{});
        });
    BigField f;
    int err = f.Init(order);
    return err != 0 ? err : fn(f);
}

// r and s, and the byte width of n that holds them.
int SignHash(const uint8_t* hash, uint32_t hashLen, RngState* rng, EccKey* key, BigInt* r, BigInt* s,
             uint32_t* width)
{
    if (hash == nullptr || rng == nullptr || key == nullptr || r == nullptr || s == nullptr)
        return TC_ERR_ECC_BAD_ARG;
    if ((key->type != TC_ECC_KEY_PRIVATE && key->type != TC_ECC_KEY_PRIVATE_ONLY) || !KeyCurveOk(key))
        return TC_ERR_ECC_BAD_ARG;
    CurveValues cv;
    int err = LoadCurveCache(key->dp, &cv.cache, kCacheN);
    if (err != 0)
        return err;
    const BigInt* order = cv.cache.order;
    // a scalar outside [1, n-1] would still sign, for a key no one holds
    if (!ScalarInRange(&key->k, order))
        return TC_ERR_ECC_PRIVATE_KEY;
    *width = static_cast<uint32_t>(mp_unsigned_bin_size(order));
    BigInt e, blind;
    mp_init(&e);
    mp_init(&blind);
    err = HashToInteger(hash, hashLen, order, &e);
    int draws = 0;
    while (err == 0) {
        err = GenerateEccScalar(rng, key->dp->size, &blind, order);
        if (err != TC_ERR_MP_ZERO)
            break;
        err = ++draws < kSignAttempts ? 0 : TC_ERR_RNG_FAILURE;
    }
    EccKey eph;
    tc_EccKeyInit(&eph, key->heap, TC_INVALID_DEVID);
    bool done = false;
    for (int attempt = 0; err == 0 && !done && attempt < kSignAttempts; attempt++) {
        err = tc_EccGenerateKeyWithFlags(rng, key->dp->size, &eph, key->dp->id, 0);
        if (err != 0)
            break;
        int retry = WithOrderField(key, order, [&](const auto& f) {
            return SignAlgebra(f, &e, &key->k, &blind, &eph, r, s);
        });
        tc_EccKeyFree(&eph);
        if (retry < 0) {
            err = retry;
            break;
        }
        done = retry == 0;
    }
    if (err == 0 && !done)
        err = TC_ERR_RNG_FAILURE;
    tc_EccKeyFree(&eph);
    mp_wipe(&blind);
    mp_wipe(&e);
    return err;
}

// u1 = e / s, u2 = r / s modulo n; s is public, so its inverse is the
// variable-time one.
template <class F>
int VerifyScalars(const F& f, const BigInt* e, const BigInt* r, const BigInt* s, const BigInt* order, BigInt* u1,
                  BigInt* u2)
{
    typename F::Elem w{}, x{};
    BigInt inv;
    mp_init(&inv);
    int err = mp_inv_mod(s, order, &inv);
    if (err != 0)
        return err;
    ToOrderMont(f, w, &inv);
    ToOrderMont(f, x, e);
    f.Mul(x, x, w);
    OrderToBigInt(f, u1, x);
    ToOrderMont(f, x, r);
    f.Mul(x, x, w);
    OrderToBigInt(f, u2, x);
    return f.Error();
}

int VerifyRs(const BigInt* r, const BigInt* s, const uint8_t* hash, uint32_t hashLen, int* result, EccKey* key)
{
    if (!KeyCurveOk(key))
        return TC_ERR_ECC_BAD_ARG;
    CurveValues cv;
    EccCurveCache* c = &cv.cache;
    int err = LoadCurveCache(key->dp, c, kCacheP | kCacheA | kCacheN | kCacheGx | kCacheGy);
    if (err != 0)
        return err;
    if (mp_is_zero(r) || mp_is_zero(s))
        return TC_ERR_MP_ZERO;
    if (mp_cmp(r, c->order) >= 0 || mp_cmp(s, c->order) >= 0)
        return -1;
    if (key->type == TC_ECC_KEY_PRIVATE_ONLY) {
        err = MakePublicPoint(key, c, nullptr, nullptr);
        if (err != 0)
            return err;
    }
    // any signature verifies under the point at infinity
    if (tc_EccPointIsInfinity(&key->pubkey) == 1)
        return TC_ERR_ECC_INFINITY;
    BigInt e, u1, u2;
    mp_init(&e);
    mp_init(&u1);
    mp_init(&u2);
    err = HashToInteger(hash, hashLen, c->order, &e);
    if (err == 0)
        err = WithOrderField(key, c->order, [&](const auto& f) { return VerifyScalars(f, &e, r, s, c->order, &u1, &u2); });
    EccPoint* g = err == 0 ? tc_EccPointNew() : nullptr;
    EccPoint* sum = err == 0 ? tc_EccPointNew() : nullptr;
    if (err == 0 && (g == nullptr || sum == nullptr))
        err = TC_ERR_MEMORY;
    if (err == 0) {
        mp_copy(c->gx, &g->x);
        mp_copy(c->gy, &g->y);
        mp_set_digit(&g->z, 1);
        err = MultiplyTwoPoints(g, &u1, &key->pubkey, &u2, sum, c->a, c->prime);
    }
    if (err == 0) {
        err = ReduceModulo(&sum->x, c->order, &e);
        if (err == 0 && mp_cmp(&e, r) == 0)
            *result = 1;
    }
    tc_EccPointFree(g);
    tc_EccPointFree(sum);
    return err;
}

int SharedSecretCompute(EccKey* priv, const EccPoint* peer, uint8_t* out, uint32_t* outLen)
{
    if (priv == nullptr || peer == nullptr || out == nullptr || outLen == nullptr)
        return TC_ERR_BAD_ARG;
    CurveValues cv;
    EccCurveCache* c = &cv.cache;
    int err = LoadCurveCache(priv->dp, c, kCacheP | kCacheA | kCacheB | kCacheN);
    if (err != 0)
        return err;
    EccPoint* res = tc_EccPointNew();
    if (res == nullptr)
        return TC_ERR_MEMORY;
    uint32_t given = *outLen;
    *outLen = 0;
    if (priv->rng == nullptr)
        err = TC_ERR_MISSING_RNG;
    else if (peer->x.sign != 0 || peer->y.sign != 0 || mp_cmp(&peer->x, c->prime) >= 0 ||
             mp_cmp(&peer->y, c->prime) >= 0)
        err = TC_ERR_ECC_NOT_ON_CURVE;
    else
        err = CheckPointOnCurve(peer, c->a, c->b, c->prime);
    // a zero scalar (a freed key keeps type 2) has no secret; that and a
    // result at infinity are verdicts, the scalar and the point stay secret
    if (err == 0 && ct::Declassify(bn::IsZeroCt(&priv->k)) != 0)
        err = TC_ERR_ECC_INFINITY;
    // n and above would multiply by k mod n (n + 1 gives the peer's own x)
    if (err == 0 && !ScalarInRange(&priv->k, c->order))
        err = TC_ERR_ECC_PRIVATE_KEY;
    if (err == 0)
        err = ScalarMultiplyPointChecked(&priv->k, peer, res, c->a, c->prime, c->order, priv->rng,
                                         kMapConstTime);
    if (err == 0 && ct::Declassify(bn::IsZeroCt(&res->x) & bn::IsZeroCt(&res->y)) != 0)
        err = TC_ERR_ECC_INFINITY;
    if (err == 0) {
        // x is below p: all of it fits the field's size
        int size = mp_unsigned_bin_size(c->prime);
        *outLen = static_cast<uint32_t>(size);
        if (given < static_cast<uint32_t>(size))
            err = TC_ERR_BUFFER;
        else
            mp_to_unsigned_bin_fixed(&res->x, out, size);
    }
    tc_EccPointWipe(res);
    tc_EccPointFree(res);
    return err;
}

// Operation-state handling around a shared-secret computation.
int SharedSecretWithState(EccKey* priv, const EccPoint* peer, uint8_t* out, uint32_t* outLen)
{
    int state = priv->state;
    if (state != kEcdhIdle && state != kEcdhComputing) {
        // nothing in this build leaves a finished computation (state 2)
        priv->state = kEcdhIdle;
        return TC_ERR_BAD_STATE;
    }
    priv->state = kEcdhComputing;
    int err = SharedSecretCompute(priv, peer, out, outLen);
    priv->state = kEcdhIdle;
    return err;
}

bool PrivateKeyUsable(const EccKey* priv)
{
    return (priv->type == TC_ECC_KEY_PRIVATE || priv->type == TC_ECC_KEY_PRIVATE_ONLY) && KeyCurveOk(priv);
}

} // namespace

} // namespace tirn::ecc

using namespace tirn::ecc;

extern "C" {

int tc_EccSharedSecret(EccKey* priv, EccKey* pub, uint8_t* out, uint32_t* outLen)
{
    if (priv == nullptr || pub == nullptr || out == nullptr || outLen == nullptr)
        return TC_ERR_BAD_ARG;
    if (!PrivateKeyUsable(priv) || !KeyCurveOk(pub) || priv->dp->id != pub->dp->id)
        return TC_ERR_ECC_BAD_ARG;
    return SharedSecretWithState(priv, &pub->pubkey, out, outLen);
}

int tc_EccSharedSecretPoint(EccKey* priv, const EccPoint* peer, uint8_t* out, uint32_t* outLen)
{
    if (priv == nullptr || peer == nullptr || out == nullptr || outLen == nullptr)
        return TC_ERR_BAD_ARG;
    if (!PrivateKeyUsable(priv))
        return TC_ERR_ECC_BAD_ARG;
    return SharedSecretWithState(priv, peer, out, outLen);
}

int tc_EccSignHash(const uint8_t* hash, uint32_t hashLen, uint8_t* out, uint32_t* outLen, RngState* rng,
                   EccKey* key)
{
    if (hash == nullptr || out == nullptr || outLen == nullptr || rng == nullptr || key == nullptr)
        return TC_ERR_ECC_BAD_ARG;
    BigInt r, s;
    mp_init(&r);
    mp_init(&s);
    uint32_t width = 0;
    int err = SignHash(hash, hashLen, rng, key, &r, &s, &width);
    if (err == 0)
        err = EncodeEcdsaSignatureSecret(out, outLen, &r, &s, width);
    mp_wipe(&r);
    mp_wipe(&s);
    return err;
}

int tc_EccVerifyHash(const uint8_t* sig, uint32_t sigLen, const uint8_t* hash, uint32_t hashLen, int* result,
                     EccKey* key)
{
    if (sig == nullptr || hash == nullptr || result == nullptr || key == nullptr)
        return TC_ERR_ECC_BAD_ARG;
    *result = 0;
    int state = key->state;
    if (state == kVerifyDone) {
        key->state = 0;
        return 0;
    }
    if (state != 0 && state != kVerifyDecode && state != kVerifyCheck) {
        key->state = 0;
        return TC_ERR_BAD_STATE;
    }
    BigInt r, s;
    mp_init(&r);
    mp_init(&s);
    key->state = kVerifyDecode;
    int err = DecodeEcdsaSignature(sig, sigLen, &r, &s);
    if (err == 0) {
        key->state = kVerifyCheck;
        err = VerifyRs(&r, &s, hash, hashLen, result, key);
    }
    key->state = 0;
    mp_clear(&r);
    mp_clear(&s);
    return err;
}

int tc_EccSigFromHexRs(const char* r, const char* s, uint8_t* out, uint32_t* outLen)
{
    if (r == nullptr || s == nullptr || out == nullptr || outLen == nullptr)
        return TC_ERR_ECC_BAD_ARG;
    BigInt rv, sv;
    mp_init(&rv);
    mp_init(&sv);
    int err = mp_read_radix(&rv, r, 16) == 0 && mp_read_radix(&sv, s, 16) == 0 ? 0 : TC_ERR_MP_READ;
    if (err == 0 && (mp_is_zero(&rv) || mp_is_zero(&sv)))
        err = TC_ERR_MP_ZERO;
    if (err == 0)
        err = EncodeEcdsaSignature(out, outLen, &rv, &sv);
    mp_clear(&rv);
    mp_clear(&sv);
    return err;
}

int tc_EccSigFromRawRs(const uint8_t* r, uint32_t rLen, const uint8_t* s, uint32_t sLen, uint8_t* out,
                       uint32_t* outLen)
{
    if (r == nullptr || s == nullptr || out == nullptr || outLen == nullptr)
        return TC_ERR_ECC_BAD_ARG;
    return EncodeEcdsaSignatureRaw(out, outLen, r, rLen, s, sLen);
}

int tc_EccSigToRawRs(const uint8_t* sig, uint32_t sigLen, uint8_t* r, uint32_t* rLen, uint8_t* s,
                     uint32_t* sLen)
{
    if (sig == nullptr || r == nullptr || rLen == nullptr || s == nullptr || sLen == nullptr)
        return TC_ERR_ECC_BAD_ARG;
    return DecodeEcdsaSignatureRaw(sig, sigLen, r, rLen, s, sLen);
}

} // extern "C"
