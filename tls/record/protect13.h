// TLS 1.3 record protection (RFC 8446 sections 5.2 and 5.3): the inner
// plaintext with its content type, the nonce from the IV and the sequence
// number, and the 5-byte header as additional data, with AES-GCM or
// ChaCha20-Poly1305, in place.
#ifndef TIRN_TLS_RECORD_PROTECT13_H
#define TIRN_TLS_RECORD_PROTECT13_H

#include <cstdint>

#include "core/internal.h"

namespace tirn {

// One protected record of inLength content bytes into out: header, the
// content (moved there unless already in place), its type, the tag. The
// record size, or: with sizeOnly and no buffers the size alone;
// TC_ERR_BAD_ARG for other mixes of sizeOnly and missing buffers;
// TC_ERR_BUFFER when outSize is short; TIRNSSL_ERR_INPUT_TOO_LARGE above 2^14
// content bytes; TIRNSSL_ERR_ENCRYPT without write keys, for another bulk
// cipher, or when the sequence number would wrap. With hashOutput the
// content goes into the transcript first.
int ProtectTls13Record(SslConnection* conn, uint8_t* out, int outSize, const uint8_t* input, int inLength,
                       int contentType, int hashOutput, int sizeOnly);
// Authenticates and decrypts one record body (ciphertext, then the tag)
// into output (input itself for in place) with the header as additional
// data: 0, or TIRNSSL_ERR_VERIFY_MAC after a fatal bad_record_mac alert for
// every failure, a body shorter than the tag and a sequence number that
// would wrap among them. Nothing is written before the tag checks out.
int UnprotectTls13Record(SslConnection* conn, uint8_t* output, const uint8_t* input, uint16_t inLength,
                         const uint8_t* aad, uint16_t aadLength);

} // namespace tirn

#endif
