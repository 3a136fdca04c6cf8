/* ChaCha20-Poly1305 AEAD with a streaming and a one-call interface. These
 * calls are delivered in the stand-alone object aead_chacha_poly.o, which
 * refers to the library's ChaCha20 and Poly1305 calls. */
#ifndef TIRNCRYPT_AEAD_CHACHA_POLY_H
#define TIRNCRYPT_AEAD_CHACHA_POLY_H

#include "tirncrypt/chacha.h"
#include "tirncrypt/poly1305.h"
#include "tirncrypt/types.h"

TC_BEGIN_DECLS

#define TC_CHACHA20_POLY1305_AEAD_KEYSIZE 32
#define TC_CHACHA20_POLY1305_AEAD_IV_SIZE 12
#define TC_CHACHA20_POLY1305_AEAD_AUTHTAG_SIZE 16

/* Values of ChaChaPolyAead.state. */
#define TC_CHACHA20_POLY1305_STATE_INIT 0
#define TC_CHACHA20_POLY1305_STATE_READY 1
#define TC_CHACHA20_POLY1305_STATE_AAD 2
#define TC_CHACHA20_POLY1305_STATE_DATA 3

/* Placed by the caller; wiped by Final. */
typedef struct ChaChaPolyAead {
    ChaChaState chacha;
    Poly1305State poly;
    uint32_t aadLen;   /* associated-data bytes so far */
    uint32_t dataLen;  /* data bytes so far */
    uint8_t state;     /* TC_CHACHA20_POLY1305_STATE_* */
    uint8_t isEncrypt; /* 1 encryption, 0 decryption */
} ChaChaPolyAead;

int tc_ChaCha20Poly1305_Init(ChaChaPolyAead* aead, const uint8_t* key, const uint8_t* nonce, int isEncrypt);
int tc_ChaCha20Poly1305_UpdateAad(ChaChaPolyAead* aead, const uint8_t* aad, uint32_t aadSz);
int tc_ChaCha20Poly1305_UpdateData(ChaChaPolyAead* aead, const uint8_t* in, uint8_t* out, uint32_t sz);
/* Writes the 16-byte tag; the object is wiped whatever the result. */
int tc_ChaCha20Poly1305_Final(ChaChaPolyAead* aead, uint8_t* tag);

/* One call each; inSz must be non-zero. Decrypt checks the tag before it
 * writes anything and writes nothing on a mismatch (-213). */
int tc_ChaCha20Poly1305_Encrypt(const uint8_t* key, const uint8_t* nonce, const uint8_t* aad, uint32_t aadSz,
                                const uint8_t* in, uint32_t inSz, uint8_t* out, uint8_t* tag);
int tc_ChaCha20Poly1305_Decrypt(const uint8_t* key, const uint8_t* nonce, const uint8_t* aad, uint32_t aadSz,
                                const uint8_t* in, uint32_t inSz, const uint8_t* tag, uint8_t* out);
/* 0 when the two 16-byte tags are equal, -213 otherwise; no early exit. */
int tc_ChaCha20Poly1305_CheckTag(const uint8_t* a, const uint8_t* b);

TC_END_DECLS

#endif
