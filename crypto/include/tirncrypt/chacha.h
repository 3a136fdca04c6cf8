/* ChaCha20 stream cipher (12-byte nonce, 32-bit block counter). */
#ifndef TIRNCRYPT_CHACHA_H
#define TIRNCRYPT_CHACHA_H

#include "tirncrypt/types.h"

TC_BEGIN_DECLS

#define TC_CHACHA_BLOCK_SIZE 64
#define TC_CHACHA_NONCE_SIZE 12
#define TC_CHACHA_MAX_KEY_SIZE 32

/* Placed by the caller; holds no heap memory. */
typedef struct ChaChaState {
    uint32_t X[16]; /* constant, key (words 4-11), block counter (12), nonce (13-15) */
    uint32_t left;  /* unused keystream bytes at the end of the block of word 12 */
} ChaChaState;

/* keySz 16 or 32; counter and nonce are left as they are. */
int tc_Chacha_SetKey(ChaChaState* ctx, const uint8_t* key, uint32_t keySz);
int tc_Chacha_SetIV(ChaChaState* ctx, const uint8_t* nonce, uint32_t counter);
/* XORs the keystream into the output; splitting a message over several calls
 * gives the output of one call. output may equal input. */
int tc_Chacha_Process(ChaChaState* ctx, uint8_t* output, const uint8_t* input, uint32_t msglen);
/* Skips the rest of a partly used keystream block. */
void tc_Chacha_DiscardLeftover(ChaChaState* ctx);

TC_END_DECLS

#endif
