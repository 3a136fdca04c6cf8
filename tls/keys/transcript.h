// The running transcript hashes of a handshake and the digests taken from
// them: the handshake hash, Finished data and CertificateVerify digests.
#ifndef TIRN_TLS_KEYS_TRANSCRIPT_H
#define TIRN_TLS_KEYS_TRANSCRIPT_H

#include <cstdint>

#include "core/internal.h"

namespace tirn {

// Sender tags naming the side whose Finished is meant, compared by content.
// Internal linkage: an inline array would become a unique global symbol,
// which a shared object built from the archive exports.
constexpr uint8_t kClientSender[4] = {'C', 'L', 'N', 'T'};
constexpr uint8_t kServerSender[4] = {'S', 'R', 'V', 'R'};

constexpr int kFinishedSize = 12;      // TLS verify data
constexpr int kSsl3FinishedSize = 36;  // SSL 3.0 MD5 || SHA-1 form
constexpr int kHandshakeHashMax = 48;  // buffer TakeHandshakeHash needs

// Adds handshake bytes to every running hash that a later step still reads
// (SHA-256, SHA-384 and SHA-512 from TLS 1.2 on); TC_ERR_BAD_ARG without a
// transcript.
int UpdateTranscript(SslConnection* conn, const uint8_t* data, uint32_t length);
// A message built behind its 5-byte record header at record + offset, size
// bytes with the header.
int UpdateTranscriptFromRecord(SslConnection* conn, const uint8_t* record, uint32_t size, uint32_t offset);
// A message body with its 4-byte handshake header in front of it.
int UpdateTranscriptFromMessage(SslConnection* conn, const uint8_t* body, uint32_t length);

// The version and suite are settled: from TLS 1.2 on MD5 is never read
// again, and a TLS 1.3 suite reads its own hash only, so the others stop
// running (until the hashes start again, as after a HelloRetryRequest).
void SettleTranscript(SslConnection* conn);

// The handshake hash: MD5 || SHA-1 (36 bytes), or from TLS 1.2 on the PRF
// hash of the suite (32 or 48 bytes). *length is the buffer size in (at
// least 48) and the hash size out; -320 when a digest fails.
int TakeHandshakeHash(SslConnection* conn, uint8_t* out, uint32_t* length);

// 12 bytes of TLS verify data for the side sender names.
int ComputeTlsFinishedData(SslConnection* conn, uint8_t* out, const uint8_t* sender);
// The Finished data of the side sender names: the TLS form once the
// connection runs TLS, else the 36-byte SSL 3.0 form.
int ComputeFinishedData(SslConnection* conn, uint8_t* out, const uint8_t* sender);

// The digests a CertificateVerify signs or checks.
int SnapshotCertVerifyDigests(SslConnection* conn, HandshakeDigests* out);

} // namespace tirn

#endif
