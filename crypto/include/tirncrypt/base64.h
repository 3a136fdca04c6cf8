/* Base64 decoding (standard alphabet, '=' padding). There is no encoder. */
#ifndef TIRNCRYPT_BASE64_H
#define TIRNCRYPT_BASE64_H

#include "tirncrypt/types.h"

TC_BEGIN_DECLS

/* Value of each character from '+' (0x2B) to 'z'; 0xFF outside the
 * alphabet ('=' included, the decoder handles padding itself). */
#define TC_BASE64_DECODE_SZ 80
extern const uint8_t base64Decode[TC_BASE64_DECODE_SZ];

/* Steps over spaces and one line break (LF or CRLF) at *pos, with *remaining
 * the bytes left from there: 0 with both updated; -132 when nothing or only
 * spaces remain, or nothing follows the break; -154 for a CR without LF. */
int Base64_SkipNewline(const uint8_t* in, uint32_t* remaining, uint32_t* pos);

/* Decodes inLen characters into out; *outLen is the room on entry and the
 * bytes written on return (a NUL follows them when it fits). -173 when the
 * room is below what the input could need or a group has no room, -154 for
 * a character or padding error, -132 for input ending inside a group. */
int Base64_Decode(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen);

TC_END_DECLS

#endif
