// The record layer's internal calls: reading and acting on records, building
// them, alerts and ChangeCipherSpec, the TLS 1.0-1.2 record protection, and
// the narrow hooks through which it reaches the handshake layers.
#ifndef TIRN_TLS_RECORD_RECORD_H
#define TIRN_TLS_RECORD_RECORD_H

#include <cstdint>

#include "core/internal.h"
#include "keys/keys.h"

namespace tirn {

// Limits of the record layer.
constexpr int kMaxRecordBody = 17510; // any record body
constexpr int kMaxTls13Body = 16640; // protected TLS 1.3 body
constexpr int kMaxTls13Inner = 16385; // TLS 1.3 body before the tag
constexpr int kMaxHandshakeBody = 18462; // TLS 1.0-1.2 handshake message
constexpr int kGcmExplicitSize = 8;
constexpr int kAlertReserve = 104;

// Stored by TirnSSL_shutdown once both close_notify alerts have passed.
constexpr int kShutdownComplete = 5;

// Read states of ProcessIncomingRecord (1 is not a state).
enum ReadState : uint8_t {
    kReadHeader = 0,
    kHeaderHeld = 2,
    kReadBody = 3,
    kCheckEtm = 4,
    kDecrypt = 5,
    kCheckMac = 6,
    kActOnContent = 7,
};

// What the record layer asks of the handshake layers. The handshake units
// provide the defaults; tests put their own in place to drive the record
// layer without a handshake.
struct HandshakeHooks {
    // One whole handshake message, to the dispatcher of the connection's
    // version: its body starts at input + *index (size bytes, its 4-byte
    // header just before it) and ends at total. On success *index is at the
    // end of the message.
    int (*dispatch12)(
        SslConnection* conn, uint8_t* input, uint32_t* index, uint8_t type, uint32_t size, uint32_t total);
    int (*dispatch13)(
        SslConnection* conn, uint8_t* input, uint32_t* index, uint8_t type, uint32_t size, uint32_t total);
    // Opens one protected TLS 1.3 record body (ciphertext then tag): 0 or
    // a negative code.
    int (*unprotect13)(SslConnection* conn, uint8_t* out, const uint8_t* in, uint16_t size,
        const uint8_t* aad, uint16_t aadSize);
    // Builds one protected TLS 1.3 record, as BuildRecord does.
    int (*protect13)(SslConnection* conn, uint8_t* out, int outSize, const uint8_t* in, int inSize,
        int contentType, int hashOutput, int sizeOnly);
    // Runs or resumes the handshake: 0 once it is done, else its code.
    int (*negotiate)(SslConnection* conn);
};

const HandshakeHooks& Hooks();
// Replaces the hooks (tests only); null puts the defaults back.
void SetHandshakeHooks(const HandshakeHooks* hooks);

inline bool IsTls13Connection(const SslConnection* conn)
{
    return conn->version.major == kSslMajor && conn->version.minor >= kTls13Minor;
}

// The version in a record header: TLS 1.3 records carry 3.3, plain ones
// (the hellos) as much as protected ones (RFC 8446 section 5.1).
inline ProtocolVersion RecordHeaderVersion(const SslConnection* conn)
{
    return IsTls13Connection(conn) ? Tls12Version() : conn->version;
}

inline bool HandshakeComplete(const SslConnection* conn)
{
    return conn->handshakeState == kHandshakeDone;
}

// Reading (record_read.cpp).
int ProcessIncomingRecord(SslConnection* conn);
int ProcessApplicationData(SslConnection* conn, uint8_t* data, uint32_t* index);

// Handshake messages out of the content of handshake records, for both
// versions (reassembly.cpp): one step over the content from data + index to
// contentEnd. A message whole in what is left goes to its dispatcher in
// place; one that runs on (its header too may be cut anywhere) is gathered
// in the connection's fragment, up to kMaxHandshakeBody, and dispatched
// from there once complete. *pos is where the step ended. 0 or a code.
int ReassembleHandshake(SslConnection* conn, uint8_t* data, int32_t index, int32_t contentEnd, int32_t* pos);
// Whether a handshake message is being gathered: no record of another type
// may come before it is complete.
bool HandshakeFragmentPending(const SslConnection* conn);

// Writing (record_write.cpp). out and input are both given, or both null
// with sizeOnly; input may also lie at its place inside out.
int BuildRecord(SslConnection* conn, uint8_t* out, int outSize, const uint8_t* input, int inSize,
    int contentType, int hashOutput, int sizeOnly, int reserved, int sequenceSelector);
// An alert record, flushed. A connection sends one fatal alert at most: a
// fatal alert after one was sent or received is not built (0).
int SendAlert(SslConnection* conn, int level, int description);
int SendChangeCipherSpec(SslConnection* conn);

// The alert policy (alert_policy.cpp). The one map from a failure's code
// to the fatal alert that answers it: 0 where the peer is owed none (no
// failure, the transport gone, the peer's own close or fatal alert).
uint8_t AlertForCode(int code);
// The map's fatal alert for code, then code.
int Refuse(SslConnection* conn, int code);
// A fatal alert of the failing unit's own choosing, then code.
int FailWithAlert(SslConnection* conn, uint8_t description, int code);

// Protection of TLS 1.0-1.2 records (protect12.cpp).
constexpr int kSetupWrite = 1;
constexpr int kSetupRead = 2;
constexpr int kSetupBoth = 3;
int SetupRecordCiphers(SslConnection* conn, int sides);
// Encrypts the record body of size bytes at body (its header sits just
// before it). The plaintext content is read from content: its place inside
// the body, or another buffer holding the same bytes; explicit IV, MAC and
// padding are already in the body.
int EncryptRecord(SslConnection* conn, uint8_t* body, const uint8_t* content, uint32_t size);
// Opens size bytes at in into out (the same buffer for in place); AEAD tags
// are checked before anything is decrypted.
int DecryptRecord(SslConnection* conn, uint8_t* out, const uint8_t* in, uint32_t size);
// Constant-time check of a decrypted CBC record without its explicit IV:
// length covers content, MAC, padding and the pad-length byte. 0 or -305.
int CheckPaddingAndMac(
    SslConnection* conn, const uint8_t* content, int padLength, int macSize, int length, int contentType);
// ChaCha20-Poly1305 of size bytes from in to out with a 16-byte tag, in the
// RFC 8439 form or the older one (legacy). Open compares the whole tag
// before it decrypts anything: 0 or -305.
int ChaChaPolySeal(ChaChaState* chacha, Poly1305State* poly, bool legacy, const uint8_t nonce[kAeadNonceSize],
    const uint8_t* ad, uint32_t adSize, const uint8_t* in, uint8_t* out, uint32_t size, uint8_t* tag);
int ChaChaPolyOpen(ChaChaState* chacha, Poly1305State* poly, bool legacy, const uint8_t nonce[kAeadNonceSize],
    const uint8_t* ad, uint32_t adSize, const uint8_t* in, uint8_t* out, uint32_t size, const uint8_t* tag);
int Poly1305LegacyTag(SslConnection* conn, const uint8_t* additional, const uint8_t* ciphertext,
    const uint8_t* key, uint32_t bodyLength, uint8_t* tagOut);
// The padding of a decrypted encrypt-then-MAC record of length bytes (after
// its explicit IV), in constant time: 0, or -312 when it does not fit
// inside them or its bytes differ.
int CheckEtmPadding(const uint8_t* plain, int length);

// Application data and shutdown (app_data.cpp).
int SendData(SslConnection* conn, const uint8_t* data, int size);
int ReceiveData(SslConnection* conn, uint8_t* buffer, int size, int peek);

} // namespace tirn

#endif
