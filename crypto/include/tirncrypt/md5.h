/* MD5 (for TLS 1.0/1.1 and legacy uses only). */
#ifndef TIRNCRYPT_MD5_H
#define TIRNCRYPT_MD5_H

#include "tirncrypt/types.h"

TC_BEGIN_DECLS

#define TC_MD5_BLOCK_SIZE 64
#define TC_MD5_DIGEST_SIZE 16

/* Caller-placed state; owns no heap memory. */
typedef struct Md5State {
    uint32_t buffered;                /* bytes waiting in block (0..63) */
    uint32_t loLen;                   /* total bytes added, low word */
    uint32_t hiLen;                   /* total bytes added, high word */
    uint8_t block[TC_MD5_BLOCK_SIZE]; /* pending input */
    uint32_t digest[4];               /* chaining value A, B, C, D */
    void* heap;                       /* heap hint, stored only */
} Md5State;

/* Results and behaviour as for the SHA-256 calls (tirncrypt/sha256.h). */
int tc_Md5InitWithHeap(Md5State* md5, void* heap, int devId);
int tc_Md5Init(Md5State* md5);
int tc_Md5Update(Md5State* md5, const uint8_t* data, uint32_t len);
int tc_Md5Final(Md5State* md5, uint8_t* out);
int tc_Md5GetHash(const Md5State* md5, uint8_t* out);
int tc_Md5Copy(const Md5State* src, Md5State* dst);
void tc_Md5Free(Md5State* md5);

TC_END_DECLS

#endif
