/* HMAC over MD5, SHA-1, SHA-2 and SHA-3. */
#ifndef TIRNCRYPT_HMAC_H
#define TIRNCRYPT_HMAC_H

#include "tirncrypt/hash.h"

TC_BEGIN_DECLS

/* Largest block size among the HMAC hashes (SHA3-224). */
#define TC_HMAC_BLOCK_SIZE 144

/* Caller-placed HMAC context; owns no heap memory. */
typedef struct HmacState {
    HashState hash;                       /* inner, then outer hash */
    uint8_t ipad[TC_HMAC_BLOCK_SIZE];     /* key ^ 0x36, block-size bytes used */
    uint8_t opad[TC_HMAC_BLOCK_SIZE];     /* key ^ 0x5c */
    uint8_t innerHash[TC_MAX_DIGEST_SIZE];
    void* heap;                           /* heap hint, stored only */
    uint8_t macType;                      /* HashType of the key, 0 before the first */
    uint8_t innerHashKeyed;               /* ipad already fed for this message */
} HmacState;

/* Zeroes the context and stores the heap hint; -173 for null. */
int tc_HmacInit(HmacState* hmac, void* heap, int devId);
/* Types 3..8 and 10..13; -173 for a null context, a null key with a length,
 * or another type. A key longer than the block size is hashed first. */
int tc_HmacSetKey(HmacState* hmac, HashType type, const uint8_t* key, uint32_t keySz);
/* Without a key the update hashes nothing and returns 0, final gives -173.
 * Final writes the MAC (digest-size bytes); the next update starts a new
 * message under the same key. */
int tc_HmacUpdate(HmacState* hmac, const uint8_t* data, uint32_t len);
int tc_HmacFinal(HmacState* hmac, uint8_t* out);
/* Releases nothing and does not wipe the key pads; accepts null. */
void tc_HmacFree(HmacState* hmac);

/* Digest size of an HMAC type, -173 for types without HMAC. */
int tc_HmacDigestSize(HashType type);
/* 64. */
int tc_HmacMaxDigestSize(void);

TC_END_DECLS

#endif
