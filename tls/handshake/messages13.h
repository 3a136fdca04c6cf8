// The TLS 1.3 handshake messages that differ from the TLS 1.0-1.2 ones, as
// typed records with a bounded parser and a writer each: EncryptedExtensions,
// CertificateRequest and KeyUpdate. Parsers check the framing only; what a
// value means is the readers' to decide (handshake/tls13.h). CertificateVerify
// and Finished share their wire forms with TLS 1.2 (handshake/messages.h).
#ifndef TIRN_TLS_HANDSHAKE_MESSAGES13_H
#define TIRN_TLS_HANDSHAKE_MESSAGES13_H

#include <cstdint>

#include "handshake/messages.h"

namespace tirn {

// EncryptedExtensions (type 8): an extension block, always present.
struct EncryptedExtensionsMsg {
    ByteView extensions; // without its 2-byte length
};
// -328 unless the body is exactly the block with its length.
int ParseEncryptedExtensions(ByteView body, EncryptedExtensionsMsg* out);

// CertificateRequest (type 13): the request context, then the extension
// block.
struct CertificateRequestMsg13 {
    ByteView context;
    ByteView extensions;
};
// -328 unless the body is exactly the context and the block with their
// lengths.
int ParseTls13CertificateRequest(ByteView body, CertificateRequestMsg13* out);
void WriteTls13CertificateRequestHead(ByteView context, WireWriter& w);

// KeyUpdate (type 24): request_update.
namespace KeyUpdateRequest {
constexpr uint8_t kNotRequested = 0;
constexpr uint8_t kRequested = 1;
} // namespace KeyUpdateRequest
constexpr uint32_t kKeyUpdateBodySize = 1;
// TC_ERR_BUFFER unless the body is exactly one byte.
int ParseKeyUpdate(ByteView body, uint8_t* requestUpdate);

} // namespace tirn

#endif
