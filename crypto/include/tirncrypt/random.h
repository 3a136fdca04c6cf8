/* Random generator: Hash_DRBG over SHA-256 seeded from the OS random device,
 * with known-answer, seed-repeat and continuous health tests. */
#ifndef TIRNCRYPT_RANDOM_H
#define TIRNCRYPT_RANDOM_H

#include "tirncrypt/types.h"

TC_BEGIN_DECLS

#define TC_DRBG_SEED_LEN 55
/* Largest request of one tc_RNG_GenerateBlock call. */
#define TC_RNG_MAX_REQUEST 65536
/* A generate request finding the reseed counter at this value reseeds first. */
#define TC_DRBG_RESEED_INTERVAL 1000000u

/* RngState.status */
enum RngStatus {
    TC_RNG_STATUS_NOT_INIT = 0,
    TC_RNG_STATUS_OK = 1,
    TC_RNG_STATUS_FAILED = 2,
    TC_RNG_STATUS_HEALTH_FAILED = 3
};

/* The generator's working state, on the heap, owned by its RngState. */
typedef struct DrbgState {
    uint32_t reseedCounter;       /* 1 after instantiate/reseed, +1 per generate */
    uint32_t lastBlock;           /* first 4 bytes of the last tested output block */
    uint8_t V[TC_DRBG_SEED_LEN];  /* big-endian number */
    uint8_t C[TC_DRBG_SEED_LEN];  /* big-endian number */
    uint8_t repeated;             /* 1 after a block that repeated the previous one */
} DrbgState;

typedef struct RngState {
    int fd;           /* random device while a seed is read */
    void* heap;       /* heap hint, stored only */
    DrbgState* drbg;  /* null when there is none */
    uint8_t status;   /* enum RngStatus */
} RngState;

/* Initialise: 0 (status 1); -173 null generator or null nonce with a length;
 * -209 a failed known-answer or seed repeat test (status 3); -125 no memory
 * (status 2); -199 no device, failed or short read (status 2). */
int tc_InitRng(RngState* rng);
int tc_InitRngWithHeap(RngState* rng, void* heap);
int tc_InitRngNonce(RngState* rng, const uint8_t* nonce, uint32_t nonceSz);
int tc_InitRngNonceWithHeap(RngState* rng, const uint8_t* nonce, uint32_t nonceSz, void* heap);

/* A generator from TirnSSL_Malloc, initialised; null on any failure.
 * Release it with tc_DeleteRng. */
RngState* tc_NewRng(const uint8_t* nonce, uint32_t nonceSz, void* heap);
void tc_DeleteRng(RngState* rng);

/* -173 null generator or output, or more than 65,536 bytes; 0 for length 0
 * whatever the status; -199 when the generator is not ready. A failed
 * health test gives -209 (status 3), any other failure -199 (status 2).
 * Reseeds from the device every 999,999 requests. The generator does not
 * notice fork(): a child continues the parent's stream, so create a new
 * generator after forking. */
int tc_RNG_GenerateBlock(RngState* rng, uint8_t* out, uint32_t sz);
int tc_RNG_GenerateByte(RngState* rng, uint8_t* out);

/* Reseeds with the caller's entropy (no repeat test, status unchanged):
 * 0, or 1 when the derivation fails; -173 for null arguments or a
 * generator without a DrbgState. */
int tc_RNG_Reseed(RngState* rng, const uint8_t* entropy, uint32_t entropySz);

/* Wipes (verified by reading back) and releases the DrbgState, status 0;
 * -199 when the read-back found a non-zero byte, -173 for null. The
 * RngState itself stays the caller's. */
int tc_FreeRng(RngState* rng);

/* A complete DRBG run on a local state: instantiate from entropyA (and the
 * nonce), reseed with entropyB when reseed is set, generate 128 bytes twice
 * into out (the second output stays). -173 null entropyA or out, or reseed
 * without entropyB; -1 when outSz is not 128 or a step fails. */
int tc_RNG_HealthTest(int reseed, const uint8_t* entropyA, uint32_t entropyASz, const uint8_t* entropyB,
                      uint32_t entropyBSz, uint8_t* out, uint32_t outSz);
int tc_RNG_HealthTestWithNonce(int reseed, const uint8_t* nonce, uint32_t nonceSz, const uint8_t* entropyA,
                               uint32_t entropyASz, const uint8_t* entropyB, uint32_t entropyBSz,
                               uint8_t* out, uint32_t outSz);

/* One read of sz bytes from "/dev/urandom", else "/dev/random", into buf;
 * the descriptor is stored in *fd while open. -173 null fd, -101 neither
 * opens, -102 the read fails, -105 it returns fewer bytes. */
int ReadOsSeed(int* fd, uint8_t* buf, uint32_t sz);

TC_END_DECLS

#endif
