// Key-level operations shared by the key, ECDH and ECDSA units.
#ifndef TIRN_EC_ECC_KEY_H
#define TIRN_EC_ECC_KEY_H

#include "ec/ecc.h"
#include "tirncrypt/ecc.h"

namespace tirn::ecc {

// Whether the key has a curve row and an index in -1..4.
bool KeyCurveOk(const EccKey* key);

// Whether the secret scalar lies in [1, n - 1]: masked over the whole
// record, only the verdict made public.
bool ScalarInRange(const BigInt* k, const BigInt* order);

// Q = k * G into out, or into the key's own point (the key then becomes
// type 2). cache may hold the curve values already; rng blinds the ladder.
int MakePublicPoint(EccKey* key, EccCurveCache* cache, EccPoint* out, RngState* rng);

// The DER signature SEQUENCE { INTEGER r, INTEGER s } of secret r and s
// (each below 2^(8 width), width at most TC_ECC_MAX_SIZE) with no branch
// or address on their values or lengths: the bytes DER drops are removed
// by masked shifts. The same encoding as EncodeEcdsaSignature; -132 (only
// then is the length a verdict) when *outLen is below the encoding's size.
// The bytes past it, up to the longest encoding or *outLen, are zero.
int EncodeEcdsaSignatureSecret(uint8_t* out, uint32_t* outLen, const BigInt* r, const BigInt* s, uint32_t width);

} // namespace tirn::ecc

#endif
