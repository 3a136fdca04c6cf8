// The RFC 8439 AEAD's sealing and opening with the cipher and the MAC run
// side by side, for the record layer.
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

// With chacha and poly as for AeadSeal: checks tag against ad, the size
// bytes of ciphertext at data and their lengths, and only when it matches
// leaves data decrypted in place (0), chacha moved on as tc_Chacha_Process
// moves it. Otherwise data and chacha are as they came on return
// (TC_ERR_MAC_COMPARE, or the code of a failed call): the plaintext may
// stand in data during the call, never after a failure.
int AeadOpen(ChaChaState* chacha, Poly1305State* poly, const uint8_t* ad, uint32_t adSize, uint8_t* data,
             uint32_t size, const uint8_t tag[TC_POLY1305_DIGEST_SIZE]);

} // namespace tirn::chacha

#endif
