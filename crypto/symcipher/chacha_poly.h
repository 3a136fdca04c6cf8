// The RFC 8439 AEAD's sealing with the cipher and the MAC run side by side,
// for the record layer.
#ifndef TIRN_SYMCIPHER_CHACHA_POLY_H
#define TIRN_SYMCIPHER_CHACHA_POLY_H

#include <cstdint>

#include "tirncrypt/chacha.h"
#include "tirncrypt/poly1305.h"

namespace tirn::chacha {

// With chacha set to the message's first data block and poly keyed:
// out = ChaCha20 of in (size bytes; the two may be the same buffer), then the
// tag over ad, out and their lengths, as tc_Chacha_Process followed by
// tc_Poly1305_AeadMac over out gives it, with the same codes.
int AeadSeal(ChaChaState* chacha, Poly1305State* poly, const uint8_t* ad, uint32_t adSize, const uint8_t* in,
             uint8_t* out, uint32_t size, uint8_t tag[TC_POLY1305_DIGEST_SIZE]);

} // namespace tirn::chacha

#endif
