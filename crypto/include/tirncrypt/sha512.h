/* SHA-512 and SHA-384. */
#ifndef TIRNCRYPT_SHA512_H
#define TIRNCRYPT_SHA512_H

#include "tirncrypt/types.h"

TC_BEGIN_DECLS

#define TC_SHA512_BLOCK_SIZE 128
#define TC_SHA512_DIGEST_SIZE 64
#define TC_SHA384_DIGEST_SIZE 48

/* Caller-placed state of SHA-512 or SHA-384; owns no heap memory. */
typedef struct Sha512State {
    uint64_t digest[8];                  /* chaining value */
    uint8_t block[TC_SHA512_BLOCK_SIZE]; /* pending input */
    uint32_t buffered;                   /* bytes waiting in block (0..127) */
    uint64_t loLen;                      /* total bytes added, low word */
    uint64_t hiLen;                      /* total bytes added, high word */
    void* heap;                          /* heap hint, stored only */
} Sha512State;

/* Results and behaviour as for the SHA-256 calls (tirncrypt/sha256.h).
 * GetRawDigest writes 64 bytes for SHA-512 and the first 48 (six words)
 * for SHA-384. */
int tc_Sha512InitWithHeap(Sha512State* sha, void* heap, int devId);
int tc_Sha512Init(Sha512State* sha);
int tc_Sha512Update(Sha512State* sha, const uint8_t* data, uint32_t len);
int tc_Sha512Final(Sha512State* sha, uint8_t* out);
int tc_Sha512GetRawDigest(const Sha512State* sha, uint8_t* out);
int tc_Sha512GetHash(const Sha512State* sha, uint8_t* out);
int tc_Sha512Copy(const Sha512State* src, Sha512State* dst);
void tc_Sha512Free(Sha512State* sha);

int tc_Sha384InitWithHeap(Sha512State* sha, void* heap, int devId);
int tc_Sha384Init(Sha512State* sha);
int tc_Sha384Update(Sha512State* sha, const uint8_t* data, uint32_t len);
int tc_Sha384Final(Sha512State* sha, uint8_t* out);
int tc_Sha384GetRawDigest(const Sha512State* sha, uint8_t* out);
int tc_Sha384GetHash(const Sha512State* sha, uint8_t* out);
int tc_Sha384Copy(const Sha512State* src, Sha512State* dst);
void tc_Sha384Free(Sha512State* sha);

TC_END_DECLS

#endif
