// Key-level operations shared by the key, ECDH and ECDSA units.
#ifndef TIRN_INTERNAL_ECC_KEY_H
#define TIRN_INTERNAL_ECC_KEY_H

#include "internal/ecc.h"
#include "tirncrypt/ecc.h"

namespace tirn::ecc {

// Whether the key has a curve row and an index in -1..4.
bool KeyCurveOk(const EccKey* key);

// Q = k * G into out, or into the key's own point (the key then becomes
// type 2). cache may hold the curve values already; rng blinds the ladder.
int MakePublicPoint(EccKey* key, EccCurveCache* cache, EccPoint* out, RngState* rng);

} // namespace tirn::ecc

#endif
