/* X.509 helpers of the public interface: the clock the certificate dates
 * are checked against, and the hash of a DER Name. */
#ifndef TIRNCRYPT_X509_H
#define TIRNCRYPT_X509_H

#include "tirncrypt/types.h"

TC_BEGIN_DECLS

/* The current time as a 64-bit count of seconds into out: 0, -173 for a
 * null out, -132 when outSz is below 8. */
int tc_GetTime(void* out, uint32_t outSz);

/* SHA-1 of the Name element at *index (a leading OBJECT IDENTIFIER element
 * is stepped over) into the 20-byte out; the index moves past the Name.
 * -140 for a missing input or a malformed header. */
int tc_HashDerName(const uint8_t* input, uint32_t* index, uint8_t* out, uint32_t maxIndex);

TC_END_DECLS

#endif
