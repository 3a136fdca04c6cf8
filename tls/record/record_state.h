// What the record layer owns inside a connection: the buffers over the I/O
// callbacks, each direction's cipher objects and keys, the reader's state
// between calls, and the calls on the buffers. Lives as long as the
// connection; wiped and released when it ends.
#ifndef TIRN_TLS_RECORD_RECORD_STATE_H
#define TIRN_TLS_RECORD_RECORD_STATE_H

#include <cstdint>

#include "tirncrypt/aes.h"
#include "tirncrypt/chacha.h"
#include "tirnssl/ssl.h"

namespace tirn {

constexpr int kStaticBufferSize = 5;
constexpr int kAeadAdditionalSize = 13;
constexpr int kAeadNonceSize = 12;

// One direction's record cipher objects.
struct CipherState {
    AesState* aes;
    uint8_t* additional; // 13 bytes
    uint8_t* nonce;      // 12 bytes, zeroed after every record
    ChaChaState* chacha;
    uint8_t step;
    uint8_t setUp;
};

struct SequenceNumber {
    uint32_t hi;
    uint32_t lo;
};

// Keys and sequence numbers of the record layer; wiped on release.
struct KeyMaterial {
    uint8_t clientWriteMacSecret[64];
    uint8_t serverWriteMacSecret[64];
    uint8_t clientWriteKey[32];
    uint8_t serverWriteKey[32];
    uint8_t clientWriteIv[16];
    uint8_t serverWriteIv[16];
    uint8_t writeImplicitIv[12];
    uint8_t readImplicitIv[12];
    SequenceNumber readSeq;
    SequenceNumber writeSeq;
    uint8_t aeadExplicitCounter[8];
};

// The TLS 1.3 flag byte (RecordReadState::tls13Flags).
constexpr uint8_t kKeyUpdateAwaited = 0x1;
constexpr uint8_t kKeyUpdateOwed = 0x2;

// The state the record reader keeps between calls.
struct RecordReadState {
    int32_t checkedLength;
    int32_t trailerLength;
    uint8_t encryptionOn;
    uint8_t decrypted;
    uint8_t tls13Flags; // kKeyUpdateAwaited, kKeyUpdateOwed
    // header of the record in hand
    uint8_t type;
    uint8_t major;
    uint8_t minor;
    uint16_t length;
};

// A handshake message that runs over several records, as the reader gathers
// it: the header bytes of the first records while fewer than four are in,
// then a block for the whole message. Lives as long as the connection, so a
// message after the handshake may be split too.
struct HandshakeFragment {
    uint8_t header[4];
    uint8_t headerHeld; // header bytes in, while there is no block yet
    uint8_t* message;   // header and body (owned)
    uint32_t size;      // of the whole message
    uint32_t held;      // bytes of it in the block
};

// An input or output buffer: the static area until a record needs more.
// index + length never exceeds size; a heap block is released as
// data - offset.
struct IoBuffer {
    uint8_t staticArea[kStaticBufferSize];
    uint8_t* data;
    int32_t length; // input: bytes held; output: bytes not yet sent
    int32_t index;  // input: next byte to process; output: first unsent byte
    int32_t size;
    uint8_t dynamic;
    uint8_t offset;
};

// One alert as the history keeps it; -1 until an alert passes.
struct AlertRecord {
    int32_t description;
    int32_t level;
};

// MAC of one record: (conn, out, data, size, pad, content type, verify,
// sequence selector) -> 0 or a negative code.
using RecordMacHook = int (*)(SslConnection* conn, uint8_t* out, const uint8_t* data, uint32_t size, int pad,
                              int contentType, int verify, int sequenceSelector);

// Connection buffers over the I/O callbacks.
int ReadBytes(SslConnection* conn, int want);
int GrowInputBuffer(SslConnection* conn, int want, int unread);
int ReserveOutput(SslConnection* conn, int n);
int FlushOutput(SslConnection* conn);
void ShrinkInputBuffer(SslConnection* conn, int force);
void ShrinkOutputBuffer(SslConnection* conn);
uint32_t CurrentSeconds();

// Frees a handshake message being gathered and forgets it.
void DropHandshakeFragment(SslConnection* conn);

// Both directions' cipher objects: cleared without freeing, or wiped and
// released.
void ResetCipherStates(SslConnection* conn);
void FreeCipherStates(SslConnection* conn);

int ClampToMaxRecordSize(const SslConnection* conn, int n);

} // namespace tirn

#endif
