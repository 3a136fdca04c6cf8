/* Hash by type: the HashType numbers, their sizes and OID sums, one-shot
 * hashes and streaming over the HashState union. */
#ifndef TIRNCRYPT_HASH_H
#define TIRNCRYPT_HASH_H

#include "tirncrypt/md5.h"
#include "tirncrypt/sha.h"
#include "tirncrypt/sha256.h"
#include "tirncrypt/sha3.h"
#include "tirncrypt/sha512.h"
#include "tirncrypt/types.h"

TC_BEGIN_DECLS

/* The number that chooses a hash in the crypto library and the TLS layer.
 * 1, 2, 14 and 15 name no algorithm of this build (-232 from the size
 * queries). TC_HASH_TYPE_MD5_SHA is the 36-byte MD5 || SHA-1 of the one-shot
 * hash and the size queries only. */
typedef int HashType;
enum {
    TC_HASH_TYPE_NONE = 0,
    TC_HASH_TYPE_MD5 = 3,
    TC_HASH_TYPE_SHA = 4,
    TC_HASH_TYPE_SHA224 = 5,
    TC_HASH_TYPE_SHA256 = 6,
    TC_HASH_TYPE_SHA384 = 7,
    TC_HASH_TYPE_SHA512 = 8,
    TC_HASH_TYPE_MD5_SHA = 9,
    TC_HASH_TYPE_SHA3_224 = 10,
    TC_HASH_TYPE_SHA3_256 = 11,
    TC_HASH_TYPE_SHA3_384 = 12,
    TC_HASH_TYPE_SHA3_512 = 13
};

#define TC_MAX_DIGEST_SIZE 64

/* Any digest state; it does not record its type, so every streaming call
 * takes the HashType again. */
typedef union HashState {
    Md5State md5;
    Sha1State sha;
    Sha256State sha256;
    Sha512State sha512;
    Sha3State sha3;
} HashState;

/* The type itself when it lies in 1..15, else 0. */
HashType tc_HashTypeCheck(HashType type);
/* OID sum of the type's algorithm; -232 for type 1, -173 for 0, 2, 14, 15
 * and anything unknown. MD5 || SHA-1 answers MD5's sum. */
int tc_HashGetOidSum(HashType type);
/* The type of an OID sum, 0 for an unknown sum. */
HashType tc_OidSumToHashType(int oidSum);
/* Sizes in bytes; -232 for 1, 2, 14 and 15, -173 for 0 and unknown types. */
int tc_HashGetDigestSize(HashType type);
int tc_HashGetBlockSize(HashType type);

/* One-shot hash of any type 3..13 into out (-132 when outSz is below the
 * digest size); -173 for every other type. */
int tc_Hash(HashType type, const uint8_t* data, uint32_t len, uint8_t* out, uint32_t outSz);
/* out must hold the digest; its size is not checked. */
int tc_Md5Hash(const uint8_t* data, uint32_t len, uint8_t* out);
int tc_Sha1Hash(const uint8_t* data, uint32_t len, uint8_t* out);
int tc_Sha224Hash(const uint8_t* data, uint32_t len, uint8_t* out);
int tc_Sha256Hash(const uint8_t* data, uint32_t len, uint8_t* out);
int tc_Sha384Hash(const uint8_t* data, uint32_t len, uint8_t* out);
int tc_Sha512Hash(const uint8_t* data, uint32_t len, uint8_t* out);
int tc_Sha3_224Hash(const uint8_t* data, uint32_t len, uint8_t* out);
int tc_Sha3_256Hash(const uint8_t* data, uint32_t len, uint8_t* out);
int tc_Sha3_384Hash(const uint8_t* data, uint32_t len, uint8_t* out);
int tc_Sha3_512Hash(const uint8_t* data, uint32_t len, uint8_t* out);
int tc_Shake256Hash(const uint8_t* data, uint32_t len, uint8_t* out, uint32_t outSz);

/* Streaming by type, for types 3..8 and 10..13 (-173 for any other);
 * results of the type's digest calls are passed on. */
int tc_HashInitWithHeap(HashState* hash, HashType type, void* heap, int devId);
int tc_HashInit(HashState* hash, HashType type);
int tc_HashUpdate(HashState* hash, HashType type, const uint8_t* data, uint32_t len);
int tc_HashFinal(HashState* hash, HashType type, uint8_t* out);
int tc_HashFree(HashState* hash, HashType type);

TC_END_DECLS

#endif
