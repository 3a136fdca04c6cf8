/* Finite-field Diffie-Hellman over a prime p with generator g and an
 * optional subgroup order q: parameter loading, the built-in ffdhe2048
 * group, key pairs, agreement and the checks of public values, private
 * values and key pairs. Private and public values are big-endian bytes held
 * by the caller; the key holds only the domain parameters. Calls answer 0
 * or a negative TcError code. */
#ifndef TIRNCRYPT_DH_H
#define TIRNCRYPT_DH_H

#include "tirncrypt/bigint.h"
#include "tirncrypt/random.h"
#include "tirncrypt/types.h"

TC_BEGIN_DECLS

typedef struct DhKey {
    BigInt p;   /* prime modulus */
    BigInt g;   /* generator */
    BigInt q;   /* subgroup order, zero when not known */
    void* heap; /* stored, never used */
} DhKey;

/* A built-in group: big-endian prime and generator. */
typedef struct DhGroupParams {
    const uint8_t* prime;
    uint32_t primeLength;
    const uint8_t* generator;
    uint32_t generatorLength;
} DhGroupParams;

/* The RFC 7919 ffdhe2048 group (generator 2). */
const DhGroupParams* tc_DhGetFfdhe2048(void);

/* Zero p, g and q and store the heap hint; -173 for a null key. The device
 * id is ignored. */
int tc_DhKeyInit(DhKey* key, void* heap, int devId);
int tc_DhKeyInitNoHeap(DhKey* key);
/* Clears p, g and q; null is ignored. */
int tc_DhKeyFree(DhKey* key);

/* Trusted parameters, no primality test; without q the key's q becomes 0. */
int tc_DhSetKey(DhKey* key, const uint8_t* p, uint32_t pLength, const uint8_t* g, uint32_t gLength);
int tc_DhSetKeyWithQ(DhKey* key, const uint8_t* p, uint32_t pLength, const uint8_t* g,
                     uint32_t gLength, const uint8_t* q, uint32_t qLength);
/* The general loader. One leading zero byte of p, g and q is skipped. When
 * not trusted, p gets 8 Miller-Rabin rounds on random bases from rng: -236
 * without rng, -243 for a composite p, the test's own error unchanged (-2
 * above 2048 bits). -173 for a null key, p or g or a zero length; -110 /
 * -158 when a value cannot be initialised / read. On failure p and g are
 * left cleared. */
int tc_DhSetKeyWithCheck(DhKey* key, const uint8_t* p, uint32_t pLength, const uint8_t* g,
                         uint32_t gLength, const uint8_t* q, uint32_t qLength, int trusted,
                         RngState* rng);

/* A key pair. Without q the private value has a length chosen from the
 * size of p (29 bytes for 2048 bits), -234 when *privateLength is below it;
 * with q (p/q of 1024/160, 2048/224 or 2048/256 bits only, else -173) it
 * lies in [1, q-1]. The public value g^x mod p is written in minimal form;
 * -234 when *publicLength is below its size. Both lengths are in/out. */
int tc_DhGenerateKeyPair(const DhKey* key, RngState* rng, uint8_t* privateValue,
                         uint32_t* privateLength, uint8_t* publicValue, uint32_t* publicLength);

/* The shared secret peer^x mod p in minimal big-endian form; secret must
 * hold the size of p. -1 for a peer value outside 2..p-2 or a secret of 1. */
int tc_DhAgree(const DhKey* key, uint8_t* secret, uint32_t* secretLength, const uint8_t* privateValue,
               uint32_t privateLength, const uint8_t* peerValue, uint32_t peerLength);

/* -120 unless 2 <= y <= p-2 and, when q is known (given or in the key),
 * y^q = 1 mod p. */
int tc_DhCheckPublicValue(const DhKey* key, const uint8_t* value, uint32_t length);
int tc_DhCheckPublicValueWithQ(const DhKey* key, const uint8_t* value, uint32_t length,
                               const uint8_t* q, uint32_t qLength);
/* The range check on bytes alone (leading zeros of both skipped): 0 for a
 * value in 2..p-2, -1 otherwise; -173 for a missing argument. */
int tc_DhCheckPublicValueRaw(const uint8_t* prime, uint32_t primeLength, const uint8_t* value,
                             uint32_t length);
/* -120 for x = 0; with q known (given or in the key) -263 unless x < q. */
int tc_DhCheckPrivateValue(const DhKey* key, const uint8_t* value, uint32_t length);
int tc_DhCheckPrivateValueWithQ(const DhKey* key, const uint8_t* value, uint32_t length,
                                const uint8_t* q, uint32_t qLength);
/* -120 unless g^x mod p equals the public value. */
int tc_DhCheckKeyPair(const DhKey* key, const uint8_t* publicValue, uint32_t publicLength,
                      const uint8_t* privateValue, uint32_t privateLength);

TC_END_DECLS

#endif
