// The record MAC of TLS 1.0-1.2 CBC records: the MAC header with its
// sequence numbers, the connection's MAC hook functions and the
// constant-time HMAC that checks a decrypted CBC record.
#ifndef TIRN_TLS_KEYS_RECORD_MAC_H
#define TIRN_TLS_KEYS_RECORD_MAC_H

#include <cstdint>

#include "core/internal.h"
#include "tirncrypt/hash.h"

namespace tirn {

constexpr int kMacHeaderSize = 13;
constexpr int kSequenceSize = 8;
// The most data a record MAC covers: a record body of 2^14 + 2048 bytes.
constexpr uint32_t kMaxMacData = 16384 + 2048;

// Writes the read (reading non-zero) or write sequence number big-endian
// and advances it, the low word carrying into the high word.
void NextSequenceNumber(SslConnection* conn, int reading, uint8_t out[kSequenceSize]);

// sequence (8) || content type || version major, minor || size (16-bit BE).
void WriteMacHeader(uint8_t out[kMacHeaderSize], const uint8_t sequence[kSequenceSize], int contentType,
                    ProtocolVersion version, uint32_t size);

// The HashType of a TLS hash number (1 MD5, 2 SHA-1, 4 SHA-256, 5 SHA-384),
// -1 for every other number.
int MacHashType(int macAlgorithm);
// The MAC secret of a direction: the peer's when verifying.
const uint8_t* MacSecretOf(const SslConnection* conn, int verify);

// The connection's MAC hook (RecordMacHook): the MAC (hash-size bytes) of
// data[0 .. size) at out, taking one sequence number of the direction
// verify names. Writers pass verify 0, pad -1, selector 0; readers verify 1
// and selector 1, pad -1 for MAC-only data (encrypt-then-MAC) and the
// record's padding length for a decrypted CBC record, whose MAC is then
// computed in constant time: data then holds content, MAC, padding and the
// padding-length byte, size = record length - MAC size - pad - 1 (negative,
// as unsigned, for a bogus pad byte: the result is then a wrong MAC, and no
// byte past the record is read).
int TlsRecordMac(SslConnection* conn, uint8_t* out, const uint8_t* data, uint32_t size, int pad, int contentType,
                 int verify, int sequenceSelector);
int Ssl3RecordMac(SslConnection* conn, uint8_t* out, const uint8_t* data, uint32_t size, int pad, int contentType,
                  int verify, int sequenceSelector);

// HMAC(key, header || data[0 .. contentSz)) with the same compression calls
// and memory accesses for every contentSz of a given readable length: reads
// exactly data[0 .. readable). Correct when readable - 255 <= contentSz <=
// readable; any other contentSz gives a wrong MAC. SHA-1, SHA-256, SHA-384
// and SHA-512 only (else TC_ERR_BAD_ARG); keySz at most the block size;
// readable at most kMaxMacData.
int ConstantTimeRecordHmac(HashType type, const uint8_t* key, uint32_t keySz, const uint8_t header[kMacHeaderSize],
                           const uint8_t* data, uint32_t readable, uint32_t contentSz, uint8_t* out);

} // namespace tirn

#endif
