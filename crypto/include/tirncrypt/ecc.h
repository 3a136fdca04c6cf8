/* Elliptic curves over the five named prime curves: curve table and lookups,
 * Jacobian point arithmetic, ECC keys, ECDH, ECDSA and the X9.63 encodings.
 *
 * Argument codes: -170 for the arithmetic, signing, verification, ECDH and
 * point import/export calls; -173 for the key-object, key import/export and
 * lookup calls. Lookups that find nothing answer -1. */
#ifndef TIRNCRYPT_ECC_H
#define TIRNCRYPT_ECC_H

#include "tirncrypt/bigint.h"
#include "tirncrypt/random.h"
#include "tirncrypt/types.h"

TC_BEGIN_DECLS

/* The library's curve numbers; 0 or below asks for a choice by size. */
enum EccCurveId {
    TC_ECC_SECP224R1 = 14,
    TC_ECC_PRIME239V1 = 4,
    TC_ECC_SECP256R1 = 7,
    TC_ECC_SECP384R1 = 15,
    TC_ECC_SECP521R1 = 16
};

#define TC_ECC_CURVE_COUNT 5
/* Largest field size in bytes (secp521r1). */
#define TC_ECC_MAX_SIZE 66
/* Largest uncompressed X9.63 point: 0x04 and two coordinates. */
#define TC_ECC_MAX_X963 (2 * TC_ECC_MAX_SIZE + 1)

/* One row of the constant curve table. The six values are upper-case
 * hexadecimal texts; all curves have a = p - 3. */
typedef struct EccCurveParams {
    int32_t size; /* field size in bytes */
    int32_t id;   /* enum EccCurveId, -1 in the terminating row */
    const char* name;
    const char* prime;
    const char* a;
    const char* b;
    const char* order;
    const char* gx;
    const char* gy;
    const uint8_t* oid; /* DER content bytes of the curve's OID */
    uint32_t oidLength;
    uint32_t oidSum; /* sum of the OID content bytes */
    int32_t cofactor;
} EccCurveParams;

/* Jacobian point (X/Z^2, Y/Z^3). Callers hand in and receive affine points
 * in normal form with z = 1; the point at infinity has x = y = 0. */
typedef struct EccPoint {
    BigInt x;
    BigInt y;
    BigInt z;
} EccPoint;

/* EccKey.type */
enum EccKeyType {
    TC_ECC_KEY_EMPTY = 0,
    TC_ECC_KEY_PUBLIC = 1,
    TC_ECC_KEY_PRIVATE = 2,      /* scalar and its public point */
    TC_ECC_KEY_PRIVATE_ONLY = 3  /* scalar only */
};

typedef struct EccKey {
    int32_t type;           /* enum EccKeyType */
    int32_t idx;            /* curve table row 0..4, or -1 for a caller-defined curve */
    int32_t state;          /* step of a running operation, 0 between calls */
    uint32_t flags;         /* kept for the caller, not read by the library */
    const EccCurveParams* dp; /* null until a curve is chosen */
    void* heap;             /* heap hint, stored only */
    EccPoint pubkey;        /* affine, normal form */
    BigInt k;               /* private scalar */
    RngState* rng;          /* caller's generator, not owned */
} EccKey;

/* Curve lookups (constant data). */
const char* tc_EccCurveIdToName(int id);
int tc_EccCurveIdToIndex(int id);
int tc_EccCurveIndexIsValid(int index);
int tc_EccCurveIndexToId(int index);
int tc_EccCurveIdToSize(int id);
/* Case-insensitive over the length of the given name: a leading part of a
 * name finds the first row that begins with it. */
int tc_EccCurveNameToIndex(const char* name);
int tc_EccCurveNameToSize(const char* name);
int tc_EccCurveNameToId(const char* name);
int tc_EccCurveIdFromOid(const uint8_t* oid, uint32_t len);
/* The id for a known OID sum, with the row's OID bytes and length when
 * asked; 0 gives -173, any other sum -174. */
int tc_EccCurveFromOidSum(uint32_t oidSum, const uint8_t** oid, uint32_t* oidLength);
/* Rows 0..4 and the terminating row 5; null otherwise. */
const EccCurveParams* tc_EccGetCurveParams(int index);
/* Values as big-endian bytes. */
int tc_EccCurveIdFromParams(int fieldBits, const uint8_t* prime, uint32_t primeSz, const uint8_t* a,
                            uint32_t aSz, const uint8_t* b, uint32_t bSz, const uint8_t* order,
                            uint32_t orderSz, const uint8_t* gx, uint32_t gxSz, const uint8_t* gy,
                            uint32_t gySz, int cofactor);
/* Exact comparison of every text. */
int tc_EccCurveIdFromRecord(const EccCurveParams* record);

/* Points. */
EccPoint* tc_EccPointNew(void);
void tc_EccPointFree(EccPoint* p);
void tc_EccPointWipe(EccPoint* p);
int tc_EccPointCopy(const EccPoint* src, EccPoint* dst);
int tc_EccPointCompare(const EccPoint* a, const EccPoint* b);
int tc_EccPointIsInfinity(const EccPoint* p);
/* Maps a Montgomery-form Jacobian point to affine normal form. mp is the
 * Montgomery constant of p. Variable time: for public points only. */
int tc_EccPointMap(EccPoint* p, const BigInt* prime, uint32_t mp);
/* r = k * g for a public scalar; g affine. With map set r is affine,
 * otherwise Montgomery-form Jacobian. A k that is negative or has more
 * bits than p plus one is refused (-170). */
int tc_EccPointMultiply(const BigInt* k, const EccPoint* g, EccPoint* r, const BigInt* a, const BigInt* prime,
                        int map);

/* Key object. */
int tc_EccKeyInit(EccKey* key, void* heap, int devId);
int tc_EccKeyInitNoHeap(EccKey* key);
EccKey* tc_EccKeyNew(void* heap);
/* Clears the point and wipes the scalar; type, curve and generator stay. */
int tc_EccKeyFree(EccKey* key);
void tc_EccKeyDelete(EccKey* key);
int tc_EccSetFlags(EccKey* key, uint32_t flags);
int tc_EccSetRng(EccKey* key, RngState* rng);
int tc_EccSetCurve(EccKey* key, int keySize, int curveId);
int tc_EccKeySize(const EccKey* key);
int tc_EccSignatureSizeForKeySize(int keySize);
int tc_EccSignatureSize(const EccKey* key);

/* Key generation and public point. */
int tc_EccGenerateKeyWithFlags(RngState* rng, int keySize, EccKey* key, int curveId, uint32_t flags);
int tc_EccGenerateKey(RngState* rng, int keySize, EccKey* key, int curveId);
int tc_EccGenerateKeyBySize(RngState* rng, int keySize, EccKey* key);
int tc_EccMakePublic(EccKey* key, EccPoint* out);
int tc_EccMakePublicWithRng(EccKey* key, EccPoint* out, RngState* rng);

/* ECDH: the x coordinate, left-padded to the size of p. The private key
 * needs a generator (tc_EccSetRng). A zero scalar or a result at infinity
 * gives -215, a scalar of n or more -216, with the length set to 0. */
int tc_EccSharedSecret(EccKey* priv, EccKey* pub, uint8_t* out, uint32_t* outLen);
int tc_EccSharedSecretPoint(EccKey* priv, const EccPoint* peer, uint8_t* out, uint32_t* outLen);

/* ECDSA over a message hash; signatures are DER SEQUENCE { r, s }. A
 * private scalar outside [1, n-1] gives -216. */
int tc_EccSignHash(const uint8_t* hash, uint32_t hashLen, uint8_t* out, uint32_t* outLen, RngState* rng,
                   EccKey* key);
/* Answers 0 with *result 1 for a valid signature, 0 for an invalid one. */
int tc_EccVerifyHash(const uint8_t* sig, uint32_t sigLen, const uint8_t* hash, uint32_t hashLen, int* result,
                     EccKey* key);
int tc_EccSigFromHexRs(const char* r, const char* s, uint8_t* out, uint32_t* outLen);
int tc_EccSigFromRawRs(const uint8_t* r, uint32_t rLen, const uint8_t* s, uint32_t sLen, uint8_t* out,
                       uint32_t* outLen);
/* rLen and sLen are capacities in, lengths out (-132 when one is short). */
int tc_EccSigToRawRs(const uint8_t* sig, uint32_t sigLen, uint8_t* r, uint32_t* rLen, uint8_t* s,
                     uint32_t* sLen);

/* Full key check: 0, or -215/-214/-217/-216. */
int tc_EccCheckKey(EccKey* key);

/* X9.63 uncompressed points (0x04 || X || Y); compressed forms give -174. */
int tc_EccPointImportX963(const uint8_t* in, uint32_t inLen, int curveIdx, EccPoint* point);
int tc_EccPointExportX963(int curveIdx, const EccPoint* point, uint8_t* out, uint32_t* outLen);
int tc_EccPointExportX963WithFormat(int curveIdx, const EccPoint* point, uint8_t* out, uint32_t* outLen,
                                    int compressed);
int tc_EccExportX963(const EccKey* key, uint8_t* out, uint32_t* outLen);
int tc_EccExportX963WithFormat(const EccKey* key, uint8_t* out, uint32_t* outLen, int compressed);
int tc_EccImportX963ForCurve(const uint8_t* in, uint32_t inLen, EccKey* key, int curveId);
int tc_EccImportX963(const uint8_t* in, uint32_t inLen, EccKey* key);

/* Raw coordinates and scalars: big-endian, exactly the curve size. */
int tc_EccExportPrivate(const EccKey* key, uint8_t* out, uint32_t* outLen);
int tc_EccExportPublicRaw(const EccKey* key, uint8_t* qx, uint32_t* qxLen, uint8_t* qy, uint32_t* qyLen);
int tc_EccExportKeyRaw(const EccKey* key, uint8_t* qx, uint32_t* qxLen, uint8_t* qy, uint32_t* qyLen,
                       uint8_t* d, uint32_t* dLen);
int tc_EccImportPrivateKeyForCurve(const uint8_t* priv, uint32_t privLen, const uint8_t* pub, uint32_t pubLen,
                                   EccKey* key, int curveId);
int tc_EccImportPrivateKey(const uint8_t* priv, uint32_t privLen, const uint8_t* pub, uint32_t pubLen,
                           EccKey* key);
int tc_EccImportRawHex(EccKey* key, const char* qx, const char* qy, const char* d, int curveId);
int tc_EccImportRawBytes(EccKey* key, const uint8_t* qx, const uint8_t* qy, const uint8_t* d, int curveId);
/* The name is compared case-sensitively; no match gives -140. */
int tc_EccImportRawByName(EccKey* key, const char* qx, const char* qy, const char* d, const char* curveName);

/* ECDSA signature DER codecs: SEQUENCE { INTEGER r, INTEGER s }. */
int EncodeEcdsaSignature(uint8_t* out, uint32_t* outLen, const BigInt* r, const BigInt* s);
int EncodeEcdsaSignatureRaw(uint8_t* out, uint32_t* outLen, const uint8_t* r, uint32_t rLen, const uint8_t* s,
                            uint32_t sLen);
/* rLen and sLen: capacities in, magnitude lengths out. */
int DecodeEcdsaSignatureRaw(const uint8_t* sig, uint32_t sigLen, uint8_t* r, uint32_t* rLen, uint8_t* s,
                            uint32_t* sLen);
int DecodeEcdsaSignature(const uint8_t* sig, uint32_t sigLen, BigInt* r, BigInt* s);

TC_END_DECLS

#endif
