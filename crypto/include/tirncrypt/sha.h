/* SHA-1. */
#ifndef TIRNCRYPT_SHA_H
#define TIRNCRYPT_SHA_H

#include "tirncrypt/types.h"

TC_BEGIN_DECLS

#define TC_SHA_BLOCK_SIZE 64
#define TC_SHA_DIGEST_SIZE 20

/* Caller-placed state; owns no heap memory. */
typedef struct Sha1State {
    uint32_t buffered;                /* bytes waiting in block (0..63) */
    uint32_t loLen;                   /* total bytes added, low word */
    uint32_t hiLen;                   /* total bytes added, high word */
    uint8_t block[TC_SHA_BLOCK_SIZE]; /* pending input */
    uint32_t digest[5];               /* chaining value */
    void* heap;                       /* heap hint, stored only */
} Sha1State;

/* Results and behaviour as for the SHA-256 calls (tirncrypt/sha256.h);
 * GetRawDigest writes the 20-byte chaining value. */
int tc_Sha1InitWithHeap(Sha1State* sha, void* heap, int devId);
int tc_Sha1Init(Sha1State* sha);
int tc_Sha1Update(Sha1State* sha, const uint8_t* data, uint32_t len);
int tc_Sha1Final(Sha1State* sha, uint8_t* out);
int tc_Sha1GetRawDigest(const Sha1State* sha, uint8_t* out);
int tc_Sha1GetHash(const Sha1State* sha, uint8_t* out);
int tc_Sha1Copy(const Sha1State* src, Sha1State* dst);
void tc_Sha1Free(Sha1State* sha);

TC_END_DECLS

#endif
