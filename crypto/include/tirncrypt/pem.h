/* PEM armour to DER: the first block of a content type into a DerBuffer,
 * and copy-outs for keys and certificates. There is no PEM writer. */
#ifndef TIRNCRYPT_PEM_H
#define TIRNCRYPT_PEM_H

#include "tirncrypt/der_buffer.h"

TC_BEGIN_DECLS

/* Password callback: fills buf (size bytes) and answers the password
 * length. The converter never calls it: encrypted keys stay encrypted. */
typedef int (*PemPasswordCallback)(char* buf, int size, int rwflag, void* userdata);

/* Optional, zero-filled by the caller; consumed is set by the converter. */
typedef struct PemDecodeInfo {
    PemPasswordCallback passwordCallback;
    void* passwordUserdata;
    uint32_t consumed; /* bytes up to the next block (past the footer line) */
} PemDecodeInfo;

/* The header and footer lines of a type's label (each output optional);
 * -173 for a type without a label. */
int tc_PemGetHeaderFooter(int type, const char** header, const char** footer);

/* Converts the first block of the type into a new DerBuffer the caller
 * frees. keyFormat (optional) receives 518 for an EC key and the key
 * algorithm's sum of a PKCS#8 key. -173 bad type or null der, -162 no
 * header, -132 no footer, bad body size or Base64 error, -125 memory. On
 * failure *der is null. */
int tc_PemToDer(const uint8_t* pem, uint32_t pemSz, int type, DerBuffer** der, void* heap, PemDecodeInfo* info,
                int* keyFormat);

/* The DER of the first private key into out; its length, or a negative
 * code (-173 also when out is too small). */
int tc_PrivateKeyPemToDer(const uint8_t* pem, int pemSz, uint8_t* out, int outSz, const char* password);
/* The same for the first certificate; type must be 0 or 5. */
int tc_CertPemToDer(const uint8_t* pem, int pemSz, uint8_t* out, int outSz, int type);

TC_END_DECLS

#endif
