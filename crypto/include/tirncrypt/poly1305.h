/* Poly1305 one-time authenticator and the helpers of the ChaCha20-Poly1305
 * AEAD construction. */
#ifndef TIRNCRYPT_POLY1305_H
#define TIRNCRYPT_POLY1305_H

#include "tirncrypt/types.h"

TC_BEGIN_DECLS

#define TC_POLY1305_KEY_SIZE 32
#define TC_POLY1305_BLOCK_SIZE 16
#define TC_POLY1305_DIGEST_SIZE 16

/* Placed by the caller; holds no heap memory. Limbs are 44, 44 and 42 bits. */
typedef struct Poly1305State {
    uint64_t r[3];
    uint64_t h[3];
    uint64_t pad[2];
    uint64_t leftover;                      /* bytes in buffer (0..15) */
    uint8_t buffer[TC_POLY1305_BLOCK_SIZE]; /* a block not yet complete */
    uint8_t finished;                       /* 1 while the padded last block is processed */
} Poly1305State;

int tc_Poly1305SetKey(Poly1305State* ctx, const uint8_t* key, uint32_t keySz);
int tc_Poly1305Update(Poly1305State* ctx, const uint8_t* m, uint32_t bytes);
/* Writes the 16-byte tag and wipes the state: key it again before reuse. */
int tc_Poly1305Final(Poly1305State* ctx, uint8_t* tag);

/* Zero bytes up to the next multiple of 16 after lenToPad bytes. */
int tc_Poly1305_Pad(Poly1305State* ctx, uint32_t lenToPad);
/* The 16-byte length block: both lengths as little-endian 64-bit numbers. */
int tc_Poly1305_EncodeSizes(Poly1305State* ctx, uint32_t aadSz, uint32_t dataSz);
int tc_Poly1305_EncodeSizes64(Poly1305State* ctx, uint64_t aadSz, uint64_t dataSz);
/* The ChaCha20-Poly1305 tag over a keyed state: additional data, padding,
 * data, padding, lengths. tagSz must be at least 16; 16 bytes are written. */
int tc_Poly1305_AeadMac(Poly1305State* ctx, const uint8_t* additional, uint32_t addSz, const uint8_t* input,
                        uint32_t sz, uint8_t* tag, uint32_t tagSz);

TC_END_DECLS

#endif
