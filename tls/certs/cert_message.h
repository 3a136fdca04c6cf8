// The Certificate handshake message: its two wire forms (TLS 1.0-1.2 and
// TLS 1.3 with per-entry extensions), the writers of our own chain, the
// bounded split of a peer's message into its entries, and the reader that
// verifies the peer's chain and keeps its key.
#ifndef TIRN_TLS_CERTS_CERT_MESSAGE_H
#define TIRN_TLS_CERTS_CERT_MESSAGE_H

#include <cstdint>

#include "core/internal.h"

namespace tirn {

// Certificates a peer's message may hold at most.
constexpr int kMaxChainEntries = Defaults::kMaxVerifyDepth;
// Longest certificate_list a peer may send: a whole handshake message.
constexpr uint32_t kMaxCertificateList = 18462;
// Body bytes of a message's first record, after the 4-byte header.
constexpr int kFirstRecordBody = kMaxRecordPlaintext - kHandshakeHeaderSize;
// Room a protected record needs beyond its content and the cipher parameters'
// sizes.
constexpr int kProtectedRecordReserve = 102;

// One entry's extension block inside a TLS 1.3 message (body, without the
// 2-byte length).
struct EntryExtensions {
    const uint8_t* data;
    uint16_t length;
};

// A peer's Certificate message split into its entries; every pointer
// points into the message.
struct CertificateList {
    ChainEntry entries[kMaxChainEntries];
    EntryExtensions extensions[kMaxChainEntries]; // TLS 1.3 only
    int count;
};

// Splits a message body of size bytes: the TLS 1.3 form (request context,
// entry extensions) when tls13. At most maxEntries entries (-368 for one
// more, before it is read); -328 for any length that runs past the body or
// does not end with it, an empty certificate, or a list over 18462 bytes;
// -420 for a non-empty request context; the entry extension parser's codes.
int ParseCertificateList(const uint8_t* body, uint32_t size, bool tls13, int maxEntries, CertificateList* out);

// The extension block of a TLS 1.3 certificate entry. Reading: every
// extension's header and body must fit (-328), a type may come once
// (-425), and the hello extensions have no place here (-424); others are
// skipped. Writing: this build sends none (size 2: the empty block).
int ParseCertEntryExtensions(SslConnection* conn, const uint8_t* block, uint16_t length);
uint32_t CertEntryExtensionsSize(const SslConnection* conn);
// Writes the block (with its length) of CertEntryExtensionsSize bytes.
int WriteCertEntryExtensions(SslConnection* conn, uint8_t* out);

// Our Certificate message (TLS 1.0-1.2, or TLS 1.3 protected), in records
// of at most 16384 bytes; resumable: after -327 the next call sends what is
// left. 0; -327; -328 without an own certificate (unless an empty one is
// to be sent); -125, -132 or the record layer's code. The TLS 1.0-1.2 form
// sends nothing for anonymous and PSK suites.
int WriteCertificateMessage(SslConnection* conn);
int WriteTls13CertificateMessage(SslConnection* conn);

// Parses and verifies the peer's Certificate message body (size bytes at
// input + *inOutIndex) against the context's CA manager with the verify
// callbacks, checks the leaf (key usages, host name, key size) and keeps
// its key in the connection. 0 with *inOutIndex past the message;
// otherwise the failure's code, stored in the connection after one fatal
// alert.
int ReadCertificateMessage(SslConnection* conn, const uint8_t* input, uint32_t* inOutIndex, uint32_t size);

} // namespace tirn

#endif
