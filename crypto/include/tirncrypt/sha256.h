/* SHA-256 and SHA-224. */
#ifndef TIRNCRYPT_SHA256_H
#define TIRNCRYPT_SHA256_H

#include "tirncrypt/types.h"

TC_BEGIN_DECLS

#define TC_SHA256_BLOCK_SIZE 64
#define TC_SHA256_DIGEST_SIZE 32
#define TC_SHA224_DIGEST_SIZE 28

/* Caller-placed state of SHA-256 or SHA-224; owns no heap memory. */
typedef struct Sha256State {
    uint32_t digest[8];                  /* chaining value */
    uint8_t block[TC_SHA256_BLOCK_SIZE]; /* pending input */
    uint32_t buffered;                   /* bytes waiting in block (0..63) */
    uint32_t loLen;                      /* total bytes added, low word */
    uint32_t hiLen;                      /* total bytes added, high word */
    void* heap;                          /* heap hint, stored only */
} Sha256State;

/* Every call returns 0, -173 for a null state, output or destination (or
 * null data with a non-zero length), or -132 for a state whose buffered
 * count is not below the block size. Final writes the digest and leaves the
 * state ready for the next message. GetHash gives the digest of what was
 * added so far and leaves the state running. GetRawDigest writes the
 * chaining value big-endian, unpadded. Free does nothing and wipes nothing. */
int tc_Sha256InitWithHeap(Sha256State* sha, void* heap, int devId);
int tc_Sha256Init(Sha256State* sha);
int tc_Sha256Update(Sha256State* sha, const uint8_t* data, uint32_t len);
int tc_Sha256Final(Sha256State* sha, uint8_t* out);
int tc_Sha256GetRawDigest(const Sha256State* sha, uint8_t* out);
int tc_Sha256GetHash(const Sha256State* sha, uint8_t* out);
int tc_Sha256Copy(const Sha256State* src, Sha256State* dst);
void tc_Sha256Free(Sha256State* sha);

int tc_Sha224InitWithHeap(Sha256State* sha, void* heap, int devId);
int tc_Sha224Init(Sha256State* sha);
int tc_Sha224Update(Sha256State* sha, const uint8_t* data, uint32_t len);
int tc_Sha224Final(Sha256State* sha, uint8_t* out);
int tc_Sha224GetHash(const Sha256State* sha, uint8_t* out);
int tc_Sha224Copy(const Sha256State* src, Sha256State* dst);
void tc_Sha224Free(Sha256State* sha);

TC_END_DECLS

#endif
