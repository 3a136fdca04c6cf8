/* AES block cipher with CBC, GCM (any IV length, stored-IV form) and GMAC. */
#ifndef TIRNCRYPT_AES_H
#define TIRNCRYPT_AES_H

#include "tirncrypt/random.h"
#include "tirncrypt/types.h"

TC_BEGIN_DECLS

#define TC_AES_BLOCK_SIZE 16
#define TC_AES_128_KEY_SIZE 16
#define TC_AES_192_KEY_SIZE 24
#define TC_AES_256_KEY_SIZE 32
#define TC_AES_MAX_ROUND_KEYS 60

/* Direction of tc_AesSetKey: the decryption form serves tc_AesCbcDecrypt only. */
#define TC_AES_ENCRYPTION 0
#define TC_AES_DECRYPTION 1

#define TC_GCM_NONCE_MID_SIZE 12
#define TC_GCM_AUTH_TAG_MIN_SIZE 12
#define TC_GCM_AUTH_TAG_MAX_SIZE 16

/* One key in one direction, placed by the caller. Holds no heap memory. */
typedef struct AesState {
    uint32_t key[TC_AES_MAX_ROUND_KEYS]; /* round keys, big-endian words of the key schedule */
    uint32_t rounds;                     /* 10, 12 or 14 */
    uint32_t keySize;                    /* key length in bytes */
    uint8_t reg[TC_AES_BLOCK_SIZE];      /* CBC chaining value, or the stored GCM IV */
    uint8_t tmp[TC_AES_BLOCK_SIZE];      /* CBC decryption's saved ciphertext block */
    uint32_t invokeCtr[2];               /* stored-IV encryptions: low word, high word */
    uint32_t nonceSz;                    /* length of the stored GCM IV: 8, 12 or 16 */
    uint8_t H[TC_AES_BLOCK_SIZE];        /* GCM hash subkey E_K(0^128) */
    void* heap;                          /* stored by tc_AesInit, never used */
} AesState;

/* A GMAC context is one AesState. */
typedef struct GmacState {
    AesState aes;
} GmacState;

int tc_AesInit(AesState* aes, void* heap, int devId);
/* Does nothing: the state holds nothing to release and is not wiped. */
void tc_AesFree(AesState* aes);

/* iv may be null (16 zero bytes). dir is TC_AES_ENCRYPTION or TC_AES_DECRYPTION. */
int tc_AesSetKey(AesState* aes, const uint8_t* key, uint32_t keyLen, const uint8_t* iv, int dir);
int tc_AesSetIV(AesState* aes, const uint8_t* iv);
int tc_AesGetKeySize(const AesState* aes, uint32_t* keySize);

/* Whole 16-byte blocks only; in and out may be the same buffer. The chain
 * continues across calls through the register. */
int tc_AesCbcEncrypt(AesState* aes, uint8_t* out, const uint8_t* in, uint32_t sz);
int tc_AesCbcDecrypt(AesState* aes, uint8_t* out, const uint8_t* in, uint32_t sz);

int tc_AesGcmSetKey(AesState* aes, const uint8_t* key, uint32_t keyLen);
/* authTag may be null (no tag made); otherwise authTagSz is 12..16. */
int tc_AesGcmEncrypt(AesState* aes, uint8_t* out, const uint8_t* in, uint32_t sz, const uint8_t* iv,
                     uint32_t ivSz, uint8_t* authTag, uint32_t authTagSz, const uint8_t* authIn,
                     uint32_t authInSz);
/* Checks authTagSz (1..16) bytes of the tag before writing anything. */
int tc_AesGcmDecrypt(AesState* aes, uint8_t* out, const uint8_t* in, uint32_t sz, const uint8_t* iv,
                     uint32_t ivSz, const uint8_t* authTag, uint32_t authTagSz, const uint8_t* authIn,
                     uint32_t authInSz);

/* Stored-IV form: the IV lives in reg, nonceSz bytes of it, with the
 * invocation counter in invokeCtr. */
int tc_AesGcmSetExternalIV(AesState* aes, const uint8_t* iv, uint32_t ivSz);
/* fixed (4 bytes) or null starts the IV; the rest is drawn from rng. */
int tc_AesGcmSetRandomIV(AesState* aes, uint32_t ivSz, const uint8_t* fixed, uint32_t fixedSz, RngState* rng);
int tc_AesGcmEncryptInternalIV(AesState* aes, uint8_t* out, const uint8_t* in, uint32_t sz, uint8_t* ivOut,
                               uint32_t ivOutSz, uint8_t* authTag, uint32_t authTagSz, const uint8_t* authIn,
                               uint32_t authInSz);

int tc_GmacSetKey(GmacState* gmac, const uint8_t* key, uint32_t keyLen);
int tc_GmacComputeTag(GmacState* gmac, const uint8_t* iv, uint32_t ivSz, const uint8_t* authIn,
                      uint32_t authInSz, uint8_t* authTag, uint32_t authTagSz);
/* One-shot GMAC with a random IV of ivSz (8, 12 or 16) bytes written to iv. */
int tc_GmacGenerate(const uint8_t* key, uint32_t keySz, uint8_t* iv, uint32_t ivSz, const uint8_t* authIn,
                    uint32_t authInSz, uint8_t* authTag, uint32_t authTagSz, RngState* rng);
int tc_GmacVerify(const uint8_t* key, uint32_t keySz, const uint8_t* iv, uint32_t ivSz, const uint8_t* authIn,
                  uint32_t authInSz, const uint8_t* authTag, uint32_t authTagSz);

TC_END_DECLS

#endif
