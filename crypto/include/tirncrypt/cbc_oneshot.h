/* AES-CBC of a whole buffer with key and IV in the call. These calls are
 * delivered in the stand-alone object cbc_oneshot.o, which refers to the
 * library's AES calls. */
#ifndef TIRNCRYPT_CBC_ONESHOT_H
#define TIRNCRYPT_CBC_ONESHOT_H

#include "tirncrypt/types.h"

TC_BEGIN_DECLS

/* Every pointer is required; inSz a multiple of 16. */
int tc_AesCbcDecryptWithKey(uint8_t* out, const uint8_t* in, uint32_t inSz, const uint8_t* key, uint32_t keySz,
                            const uint8_t* iv);
/* A null IV means 16 zero bytes; inSz a multiple of 16. */
int tc_AesCbcEncryptWithKey(uint8_t* out, const uint8_t* in, uint32_t inSz, const uint8_t* key, uint32_t keySz,
                            const uint8_t* iv);

TC_END_DECLS

#endif
