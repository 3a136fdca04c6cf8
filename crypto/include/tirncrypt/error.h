/* Crypto error codes (-101 to -279, 0 is success) and their texts. */
#ifndef TIRNCRYPT_ERROR_H
#define TIRNCRYPT_ERROR_H

#include "tirncrypt/types.h"

TC_BEGIN_DECLS

enum TcError {
    TC_SUCCESS = 0,
#define TC_ERROR(name, code, text) name = (code),
#include "tirncrypt/error_list.h"
#undef TC_ERROR
    TC_ERR_MIN = -279,
    TC_ERR_MAX = -101
};

/* Static text of a crypto code; "unknown error number" for anything outside
 * -101..-279 or a slot without a text. Never null. */
const char* tc_GetErrorString(int error);

/* Copies the text into buffer (at least 80 bytes), writing exactly 80 bytes:
 * the text, NUL padding, and NUL in the 80th byte. */
void tc_CopyErrorString(int error, char* buffer);

#define TC_ERROR_STRING_MAX 80

TC_END_DECLS

#endif
