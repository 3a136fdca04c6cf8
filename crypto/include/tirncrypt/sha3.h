/* SHA3-224, SHA3-256, SHA3-384, SHA3-512 and SHAKE256. */
#ifndef TIRNCRYPT_SHA3_H
#define TIRNCRYPT_SHA3_H

#include "tirncrypt/types.h"

TC_BEGIN_DECLS

#define TC_SHA3_224_DIGEST_SIZE 28
#define TC_SHA3_256_DIGEST_SIZE 32
#define TC_SHA3_384_DIGEST_SIZE 48
#define TC_SHA3_512_DIGEST_SIZE 64
/* Rates in bytes; the block sizes HMAC uses. */
#define TC_SHA3_224_BLOCK_SIZE 144
#define TC_SHA3_256_BLOCK_SIZE 136
#define TC_SHA3_384_BLOCK_SIZE 104
#define TC_SHA3_512_BLOCK_SIZE 72
#define TC_SHAKE256_BLOCK_SIZE 136

/* Caller-placed Keccak state; it does not record which function it serves,
 * so use the calls of one function on it. Owns no heap memory. */
typedef struct Sha3State {
    uint64_t lanes[25];  /* Keccak-f[1600] state, lane x + 5y at index x + 5y */
    uint8_t buffer[200]; /* pending input, the first rate bytes used */
    uint8_t buffered;    /* bytes in buffer, below the rate */
    void* heap;          /* heap hint, stored only */
} Sha3State;

/* Init clears the state (all forms take a heap hint and a device id).
 * Update and final give -173 for null arguments, and -132 for a state whose
 * buffered count is not below the function's rate (corrupted, or used by
 * another function with a smaller rate); the state is then left alone.
 * Final writes the digest and clears the state for the next message. */
int tc_Sha3_224Init(Sha3State* sha, void* heap, int devId);
int tc_Sha3_224Update(Sha3State* sha, const uint8_t* data, uint32_t len);
int tc_Sha3_224Final(Sha3State* sha, uint8_t* out);
int tc_Sha3_224GetHash(const Sha3State* sha, uint8_t* out);
int tc_Sha3_224Copy(const Sha3State* src, Sha3State* dst);
void tc_Sha3_224Free(Sha3State* sha);

int tc_Sha3_256Init(Sha3State* sha, void* heap, int devId);
int tc_Sha3_256Update(Sha3State* sha, const uint8_t* data, uint32_t len);
int tc_Sha3_256Final(Sha3State* sha, uint8_t* out);
int tc_Sha3_256GetHash(const Sha3State* sha, uint8_t* out);
int tc_Sha3_256Copy(const Sha3State* src, Sha3State* dst);
void tc_Sha3_256Free(Sha3State* sha);

int tc_Sha3_384Init(Sha3State* sha, void* heap, int devId);
int tc_Sha3_384Update(Sha3State* sha, const uint8_t* data, uint32_t len);
int tc_Sha3_384Final(Sha3State* sha, uint8_t* out);
int tc_Sha3_384GetHash(const Sha3State* sha, uint8_t* out);
int tc_Sha3_384Copy(const Sha3State* src, Sha3State* dst);
void tc_Sha3_384Free(Sha3State* sha);

int tc_Sha3_512Init(Sha3State* sha, void* heap, int devId);
int tc_Sha3_512Update(Sha3State* sha, const uint8_t* data, uint32_t len);
int tc_Sha3_512Final(Sha3State* sha, uint8_t* out);
int tc_Sha3_512GetHash(const Sha3State* sha, uint8_t* out);
int tc_Sha3_512Copy(const Sha3State* src, Sha3State* dst);
void tc_Sha3_512Free(Sha3State* sha);

/* SHAKE256: final squeezes exactly outLen bytes (0 allowed). */
int tc_Shake256Init(Sha3State* shake, void* heap, int devId);
int tc_Shake256Update(Sha3State* shake, const uint8_t* data, uint32_t len);
int tc_Shake256Final(Sha3State* shake, uint8_t* out, uint32_t outLen);
int tc_Shake256Copy(const Sha3State* src, Sha3State* dst);
void tc_Shake256Free(Sha3State* shake);

TC_END_DECLS

#endif
