// The context and the connection. Every field of both is declared here; the
// sub-records live with their domain (record/, keys/, extensions/, handshake/,
// session/).
//
// A connection's fields stand in four groups by lifetime; a field added later
// goes into the group whose lifetime it shares:
//   1. connection: lives from TirnSSL_NewConnection to TirnSSL_FreeConnection
//      (settings copied from the context, callbacks, descriptors, options,
//      errors and alerts);
//   2. record layer: what reading and writing records needs, for as long as
//      the connection carries records (buffers, cipher objects, keys,
//      sequence numbers, traffic secrets, a handshake message being
//      gathered from records);
//   3. handshake: what only the handshake needs, in one record
//      (HandshakeState, handshake/handshake_state.h) that
//      ReleaseHandshakeState frees and wipes in one call, when the handshake
//      resources are released and when the connection ends; beside it the
//      handshake's secrets and where the handshake stands, which outlive it;
//   4. negotiated: what the handshake settled and the record layer and the
//      session go on reading (version, cipher parameters, suite, group, session).
#ifndef TIRN_TLS_CORE_RECORDS_H
#define TIRN_TLS_CORE_RECORDS_H

#include <cstddef>
#include <cstdint>

#include "core/protocol.h"
#include "extensions/extension.h"
#include "handshake/handshake_state.h"
#include "keys/key_state.h"
#include "record/record_state.h"
#include "session/session.h"
#include "tirncrypt/der_buffer.h"
#include "tirncrypt/poly1305.h"
#include "tirncrypt/port.h"
#include "tirnssl/ssl.h"

namespace tirn {

constexpr uint8_t kSideServer = 0;
constexpr uint8_t kSideClient = 1;

constexpr int kMaxGroups = 10;
// Seeded generators a context keeps for its next connections.
constexpr int kSpareRngs = 4;
constexpr int kNoDevice = -2;

// Kinds of the handshake key slot and of AllocKeyObject.
constexpr int kKeyRsa = 10;
constexpr int kKeyDh = 15;
constexpr int kKeyEcc = 37;

// Defaults of a new context, in one place; a connection copies them.
namespace Defaults {
constexpr uint32_t kSessionTimeout = 500; // seconds
constexpr uint8_t kMaxVerifyDepth = 9;    // certificates of a peer chain at most
constexpr uint8_t kVerifyDepth = kMaxVerifyDepth;
constexpr uint16_t kEcdheKeySz = 32; // key-size values in bytes
constexpr uint16_t kMinDhKeySz = 128;
constexpr uint16_t kMaxDhKeySz = 512;
constexpr uint16_t kMinRsaKeySz = 128;
constexpr uint16_t kMinEccKeySz = 28;
} // namespace Defaults

// Two records the frame's release routines below work on: a pointer held
// beside the heap it came from, and a five-pointer buffer record whose last
// pointer is the block it owns. Nothing builds them yet.
struct PointerRecord {
    void* heap;
    void* data; // owned
};

struct BufferRecord {
    void* heap;
    uint8_t* begin;
    uint8_t* cursor;
    uint8_t* end;
    uint8_t* buffer; // owned
};

// Frees data and clears it; null is ignored.
void FreeRecordPointer(PointerRecord* record);
// With a heap hint, frees buffer; then zeroes the whole record.
void ResetBufferRecord(void* heap, BufferRecord* record);

} // namespace tirn

// Four bytes: version, side and whether a lower version may be negotiated.
struct SslMethod {
    uint8_t major;
    uint8_t minor;
    uint8_t side;      // tirn::kSideClient or kSideServer
    uint8_t downgrade; // 1: down to the context's lowest version
};

// The view of a connection's negotiated suite handed out as a handle.
struct SslCipher {
    uint8_t suite[2];
    SslConnection* conn;
};

// An application's settings and credentials; reference-counted between the
// application and its connections, which copy what they need at creation.
struct SslContext {
    SslMethod* method;
    Mutex countMutex; // guards refCount and the spare generators
    int32_t refCount;
    int32_t mutexError; // TIRNSSL_ERR_CTX_MUTEX when countMutex was never made
    // DH parameters (owned)
    uint8_t* dhP;
    uint32_t dhPSz;
    uint8_t* dhG;
    uint32_t dhGSz;
    // own credentials (owned)
    DerBuffer* certificate;
    DerBuffer* certChain; // chain certificates, each behind a 3-byte length
    int32_t chainCount;
    DerBuffer* privateKey;
    uint8_t keyDesc; // key kind in the low 6 bits
    int32_t keySize;
    int32_t keyDevId;
    CaManager* caManager;    // one reference
    // Generators that finished connections of this process handed back,
    // seeded and ready for the next connection (each owned, kept apart per
    // process id so that a forked child never repeats its parent's output).
    RngState* spareRngs[tirn::kSpareRngs];
    int32_t spareRngPids[tirn::kSpareRngs];
    int32_t spareRngCount;
    tirn::SslSuites* suites; // null until a cipher list is set
    void* heap;
    uint8_t verifyDepth;
    // flag words: read and written through the accessors of core/options.h
    uint16_t flags;       // ContextFlags 16-bit word
    uint8_t sendFlags;    // ContextFlags first 8-bit word
    uint8_t minDowngrade; // lowest minor version a downgrade may reach
    uint8_t featureFlags; // ContextFlags second 8-bit word
    uint16_t minDhKeySz;  // key-size limits, bytes
    uint16_t maxDhKeySz;
    uint16_t minRsaKeySz;
    uint16_t minEccKeySz;
    uint64_t options; // application's option word; read by nothing
    IORecvCallback recvCallback;
    IOSendCallback sendCallback;
    VerifyCallback verifyCallback;
    uint32_t sessionTimeout;
    int32_t eccCurveId;
    uint16_t ecdheKeySz;
    int32_t certKeyCurve; // OID sum of the certificate key's curve
    uint16_t groups[tirn::kMaxGroups];
    uint8_t groupCount;
    int32_t devId;
    tirn::TlsExtension* extensions;
    uint8_t userChoseGroups;
    uint64_t sessionTag; // unique per context, never reused; binds its sessions
};

struct SslConnection {
    // ---- 1. connection: from creation to release ----
    SslContext* ctx; // one reference
    void* heap;
    RngState* rng; // owned while the own-RNG option is set; the handshake
                   // release keeps it only for TLS 1.1/1.2 explicit IVs
    // callbacks and their arguments
    IORecvCallback recvCallback;
    IOSendCallback sendCallback;
    void* readIoCtx;  // by default &readFd
    void* writeIoCtx; // by default &writeFd
    VerifyCallback verifyCallback;
    void* verifyCtx;
    HandshakeDoneCallback handshakeDoneCallback;
    void* handshakeDoneArg;
    int32_t readFd;
    int32_t writeFd;
    int32_t readFlags;
    int32_t writeFlags;
    char* domainName; // expected peer host name (owned)
    uint32_t domainNameSz;
    uint8_t domainCheckFailed; // a host check was asked for but no name could be kept
    // settings copied from the context, then the connection's own
    uint32_t sessionTimeout;
    uint8_t verifyDepth;
    uint8_t minDowngrade;
    uint16_t minDhKeySz;
    uint16_t maxDhKeySz;
    uint16_t minRsaKeySz;
    uint16_t minEccKeySz;
    uint16_t groups[tirn::kMaxGroups]; // the user group list
    uint8_t groupCount;
    uint16_t ecdheKeySz;
    int32_t certKeyCurve;
    int32_t devId;
    // option words: read and written through the accessors of core/options.h
    uint32_t options;   // ConnectionOptions 32-bit word
    uint16_t options16; // ConnectionOptions 16-bit word
    uint8_t options8;   // ConnectionOptions 8-bit word
    // outcome
    int32_t error; // last failing code, 0 for none
    // alert history, -1 until an alert passes
    tirn::AlertRecord alertReceived;
    tirn::AlertRecord alertSent;

    // ---- 2. record layer ----
    tirn::IoBuffer input;
    tirn::IoBuffer output;
    tirn::RecordMacHook macHook;
    tirn::CipherState writeCipher;
    tirn::CipherState readCipher;
    Poly1305State* poly1305; // shared by both directions
    uint8_t poly1305SetUp;
    tirn::KeyMaterial keys;                           // wiped on release
    uint8_t clientTrafficSecret[tirn::kSecretSize];   // TLS 1.3; wiped on release
    uint8_t serverTrafficSecret[tirn::kSecretSize];
    tirn::RecordReadState record;                     // wiped on release
    tirn::HandshakeFragment fragment;                 // a message gathered over records
    uint8_t readState;
    uint8_t buildStep;
    uint8_t alertCount; // alerts received
    // application data decrypted but not yet handed out
    uint8_t* pendingData;
    int32_t pendingDataSz;
    // partial write: caller bytes already in records, and bytes of the
    // interrupted record
    int32_t partialWriteDone;
    int32_t partialWriteRecord;

    // ---- 3. handshake ----
    // what only the handshake needs: released by ReleaseHandshakeState
    tirn::HandshakeState handshake;
    tirn::HandshakeSecrets* secrets; // released with it unless keep-arrays is set
    // where the handshake stands (core/states.h), read after it too
    uint8_t serverState;
    uint8_t clientState;
    uint8_t connectState;
    uint8_t acceptState;
    uint32_t receivedMessages;
    uint8_t certificateRequested; // TLS 1.3 server: our CertificateRequest went out

    // ---- 4. negotiated: settled by the handshake, read after it ----
    tirn::ProtocolVersion version; // the method's until negotiated
    tirn::CipherSpec cipherSpec;
    uint8_t suite[2];
    SslCipher cipher;
    uint16_t group;     // named group of the key exchange
    int32_t eccCurveId; // key-exchange curve (OID sum)
    uint8_t handshakeState; // kHandshakeDone when complete (core/states.h)
    uint16_t dhKeySz;       // bytes of the DH prime in use
    uint8_t peerSecureRenegotiation; // the peer signalled RFC 5746 support
    // session
    SslSession session;
    uint8_t serverId[tirn::kServerIdSize];
    uint16_t serverIdSz;
};

#endif
