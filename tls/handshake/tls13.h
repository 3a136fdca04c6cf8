// The TLS 1.3 handshake: the dispatcher of inbound messages, the resumable
// connect and accept machines, and the reader and writer of each TLS 1.3
// message for the connection. The wire forms of the
// messages are in handshake/messages13.h (and handshake/messages.h for the
// hellos, which both generations share).
#ifndef TIRN_TLS_HANDSHAKE_TLS13_H
#define TIRN_TLS_HANDSHAKE_TLS13_H

#include <cstdint>

#include "handshake/handshake.h"
#include "handshake/messages13.h"

namespace tirn {

// The random of a HelloRetryRequest (RFC 8446 section 4.1.3).
constexpr uint8_t kHelloRetryRandom[kRandomSize] = {
    0xcf, 0x21, 0xad, 0x74, 0xe5, 0x9a, 0x61, 0x11, 0xbe, 0x1d, 0x8c, 0x02, 0x1e, 0x65, 0xb8, 0x91,
    0xc2, 0xa2, 0x11, 0x16, 0x7a, 0xbb, 0x8c, 0x5e, 0x07, 0x9e, 0x09, 0xe2, 0xc8, 0xa8, 0x33, 0x9c,
};

// ---- inbound (dispatch13.cpp) ----

// One whole message that the record layer has reassembled, whose body
// starts at input + *index and whose bytes end at end at the latest: the
// order and duplicate rules, the message's reader, the transcript, one
// fatal alert for a failure and, on a client, the key schedule. *index ends after the message. 0 or a code;
// TIRNSSL_ERR_WANT_WRITE when an answer the message asked for is queued.
int DispatchTls13Message(SslConnection* conn, uint8_t* input, uint32_t* index, uint8_t type, uint32_t size,
                         uint32_t end);
// The order and duplicate rules of one message type on its own; marks it
// received. 0, TIRNSSL_ERR_OUT_OF_ORDER, TIRNSSL_ERR_DUPLICATE_MESSAGE or
// TIRNSSL_ERR_MESSAGE_ORDER (a type never accepted).
int CheckTls13MessageOrder(SslConnection* conn, uint8_t type);

// ---- the machines (client13.cpp, server13.cpp) ----

// Run or resume the handshake: 1 once it is complete, -1 otherwise with
// the code stored (want-read and want-write resume; any other code sticks).
// A client whose server chose TLS 1.2 or lower goes on in the TLS 1.0-1.2
// machine when downgrade is allowed; a server whose client offered no TLS
// 1.3 likewise.
int Tls13Connect(SslConnection* conn);
int Tls13Accept(SslConnection* conn);

// ---- the messages ----

// Hellos (client_hello13.cpp, server_hello13.cpp). A reader leaves *index
// after its message. *msgType becomes 6 for a HelloRetryRequest.
int WriteTls13ClientHello(SslConnection* conn);
int ReadTls13ClientHello(SslConnection* conn, const uint8_t* input, uint32_t* index, uint32_t size);
int ReadTls13ServerHello(SslConnection* conn, const uint8_t* input, uint32_t* index, uint32_t size, uint8_t* msgType);
// type 2 ServerHello, 6 HelloRetryRequest.
int WriteTls13ServerHello(SslConnection* conn, uint8_t type);
// The transcript restarted as message_hash(ClientHello1) (RFC 8446 section
// 4.4.1), over the suite's hash.
int ReplaceTranscriptWithMessageHash(SslConnection* conn);

// EncryptedExtensions and CertificateRequest (encrypted_extensions.cpp,
// certificate_request13.cpp).
int WriteTls13EncryptedExtensions(SslConnection* conn);
int ReadTls13EncryptedExtensions(SslConnection* conn, const uint8_t* input, uint32_t* index, uint32_t size);
int WriteTls13CertificateRequest(SslConnection* conn);
int ReadTls13CertificateRequest(SslConnection* conn, const uint8_t* input, uint32_t* index, uint32_t size);

// Certificate: the message is the peer-certificate unit's; these put it in
// the TLS 1.3 flow (certificate13.cpp).
int WriteTls13Certificate(SslConnection* conn);
int ReadTls13Certificate(SslConnection* conn, const uint8_t* input, uint32_t* index, uint32_t size);

// CertificateVerify (certificate_verify13.cpp): RSA-PSS with an RSA key,
// ECDSA with the hash of the key's curve, over the content of RFC 8446
// section 4.4.3.
int WriteTls13CertificateVerify(SslConnection* conn);
int ReadTls13CertificateVerify(SslConnection* conn, const uint8_t* input, uint32_t* index, uint32_t size);
// The signed content: 64 spaces, the context string of the signing side,
// a zero byte and the transcript hash now. Its length, or a code.
int BuildCertificateVerifyContent(SslConnection* conn, bool serverSigns, uint8_t* out, uint32_t outSize);

// Finished (finished13.cpp). The reader compares in constant time.
int WriteTls13Finished(SslConnection* conn);
int ReadTls13Finished(SslConnection* conn, const uint8_t* input, uint32_t* index, uint32_t size);

// KeyUpdate (key_update.cpp). SendKeyUpdate queues the message under the
// current keys and moves our sending direction on (also when the flush
// would block: the record leaves with the next flush).
int SendKeyUpdate(SslConnection* conn);
int ReadKeyUpdate(SslConnection* conn, const uint8_t* input, uint32_t* index, uint32_t size);

// The session id a ClientHello offers: the one held for resumption, or none.
ByteView OfferedSessionId(const SslConnection* conn);

} // namespace tirn

#endif
