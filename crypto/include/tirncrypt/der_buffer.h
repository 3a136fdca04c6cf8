/* DER buffers: loaded DER bytes with their content type, in one
 * allocation (the record followed by its data). */
#ifndef TIRNCRYPT_DER_BUFFER_H
#define TIRNCRYPT_DER_BUFFER_H

#include "tirncrypt/types.h"

TC_BEGIN_DECLS

/* What a buffer holds. */
enum DerContentType {
    TC_DER_CERT = 0,
    TC_DER_PRIVATE_KEY = 1,
    TC_DER_DH_PARAMS = 2,
    TC_DER_CRL = 4,
    TC_DER_CA_CERT = 5,
    TC_DER_EC_PRIVATE_KEY = 6,
    TC_DER_ECC_KEY = 10,
    TC_DER_RSA_KEY = 11,
    TC_DER_PUBLIC_KEY = 12,
    TC_DER_RSA_PUBLIC_KEY = 14,
    TC_DER_TRUSTED_PEER_CERT = 15,
    TC_DER_PKCS8_KEY = 20,
    TC_DER_PKCS8_ENCRYPTED_KEY = 21,
    TC_DER_DETECT_CERT = 22,
    TC_DER_PKCS8_PRIVATE_KEY = 23
};

typedef struct DerBuffer {
    uint8_t* data;        /* the bytes after the record */
    void* heap;           /* owner's hint, kept only */
    uint32_t length;
    int32_t type;         /* a DerContentType */
    int32_t memoryKind;   /* allocator hint derived from the type, unused */
} DerBuffer;

/* One zero-filled allocation of the record and length data bytes:
 * 0, -173 for a null out pointer, -125 (and *der null) without memory. */
int tc_DerBufferAlloc(DerBuffer** der, uint32_t length, int type, void* heap);
/* Wipes private-key data, releases the buffer and nulls *der; null-safe. */
void tc_DerBufferFree(DerBuffer** der);

TC_END_DECLS

#endif
