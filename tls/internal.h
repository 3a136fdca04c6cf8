// The TLS layer's records and the internal calls between its units. Every
// field of a context and a connection is declared here, with its default
// and the option bits other units read; units add behaviour, not fields.
#ifndef TIRN_TLS_INTERNAL_H
#define TIRN_TLS_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "internal/ca_store.h"
#include "tirncrypt/aes.h"
#include "tirncrypt/chacha.h"
#include "tirncrypt/der_buffer.h"
#include "tirncrypt/md5.h"
#include "tirncrypt/poly1305.h"
#include "tirncrypt/port.h"
#include "tirncrypt/sha.h"
#include "tirncrypt/sha256.h"
#include "tirncrypt/sha512.h"
#include "tirnssl/ssl.h"

// Crypto records the TLS layer holds by pointer only.
struct RsaKey;
struct DhKey;
struct EccKey;
struct SignerRecord;

namespace tirn {

// Protocol version as it sits in memory: major first. Read as one 16-bit
// little-endian value TLS 1.2 is 0x0303 and TLS 1.3 0x0403.
struct ProtocolVersion {
    uint8_t major;
    uint8_t minor;
};

constexpr uint8_t kSslMajor = 3;
constexpr uint8_t kDatagramMajor = 254;
constexpr uint8_t kTls10Minor = 1;
constexpr uint8_t kTls11Minor = 2;
constexpr uint8_t kTls12Minor = 3;
constexpr uint8_t kTls13Minor = 4;

constexpr ProtocolVersion Tls11Version() { return {kSslMajor, kTls11Minor}; }
constexpr ProtocolVersion Tls12Version() { return {kSslMajor, kTls12Minor}; }
constexpr ProtocolVersion Tls13Version() { return {kSslMajor, kTls13Minor}; }

// The 16-bit form of a version (major in the low byte).
constexpr uint16_t VersionValue(ProtocolVersion v)
{
    return static_cast<uint16_t>(v.major | (v.minor << 8));
}

constexpr uint8_t kSideServer = 0;
constexpr uint8_t kSideClient = 1;

constexpr int kStaticBufferSize = 5;
constexpr int kRecordHeaderSize = 5;
constexpr int kDatagramHeaderSize = 13;
constexpr int kMaxRecordPlaintext = 16384;
constexpr uint8_t kHandshakeDone = 16;
constexpr int kPreMasterSize = 512;
constexpr int kRandomSize = 32;
constexpr int kSessionIdSize = 32;
constexpr int kSecretSize = 48;
constexpr int kMaxGroups = 10;
// Distinct named-group ids a peer's supported_groups can usefully hold
// (15..30 and 256..260).
constexpr int kMaxPeerGroups = 21;
constexpr int kServerIdSize = 20;
constexpr int kSuiteListSize = 300;
constexpr int kPairListSize = 36;
constexpr int kNoDevice = -2;

// Kinds of the handshake key slot and of AllocKeyObject.
constexpr int kKeyRsa = 10;
constexpr int kKeyDh = 15;
constexpr int kKeyEcc = 37;

// Context flag words (SslContext::flags, sendFlags, featureFlags); each bit
// is copied into the connection's options when a connection is made.
namespace ContextFlags {
// 16-bit word.
constexpr uint16_t kVerifyPeer = 0x0001;
constexpr uint16_t kVerifyNone = 0x0002;
constexpr uint16_t kFailNoCert = 0x0004;
constexpr uint16_t kFailNoCertExceptPsk = 0x0008;
constexpr uint16_t kSessionCacheOff = 0x0010;
constexpr uint16_t kNoFlush = 0x0020;
constexpr uint16_t kCertSendMask = 0x00c0; // certificate sending mode, bits 6-7
constexpr int kCertSendShift = 6;
constexpr uint16_t kEccKey = 0x0200;
constexpr uint16_t kDhParams = 0x0400;
constexpr uint16_t kReserved11 = 0x0800;
constexpr uint16_t kEcdsaCert = 0x1000;
constexpr uint16_t kStaticEccKey = 0x2000;
constexpr uint16_t kPartialWrite = 0x4000;
constexpr uint16_t kQuietShutdown = 0x8000;
// First 8-bit word (sendFlags).
constexpr uint8_t kGroupMessages = 0x01;
// Second 8-bit word (featureFlags).
constexpr uint8_t kExtendedMasterSecret = 0x01;
constexpr uint8_t kPreferPeerOrder = 0x02;
constexpr uint8_t kTls13NoDhe = 0x08;
constexpr uint8_t kMutualAuth = 0x10;
constexpr uint8_t kDhValidated = 0x20;
constexpr uint8_t kEtmDisallowed = 0x40;
} // namespace ContextFlags

// Connection option words (SslConnection::options, options16, options8).
namespace ConnectionOptions {
// 32-bit word.
constexpr uint32_t kCertSendMask = 0x3;
constexpr uint32_t kSessionCacheOff = 0x4;
constexpr uint32_t kNoFlush = 0x8;
constexpr uint32_t kSideMask = 0x30;
constexpr uint32_t kSideClient = 0x10;
constexpr uint32_t kVerifyPeer = 0x40;
constexpr uint32_t kVerifyNone = 0x80;
constexpr uint32_t kFailNoCert = 0x100;
constexpr uint32_t kFailNoCertExceptPsk = 0x200;
constexpr uint32_t kDowngrade = 0x400;
constexpr uint32_t kResuming = 0x800;
constexpr uint32_t kHaveSessionId = 0x1000;
constexpr uint32_t kTls = 0x2000;
constexpr uint32_t kTls11 = 0x4000;
constexpr uint32_t kTls13 = 0x8000;
constexpr uint32_t kDatagram = 0x10000;
constexpr uint32_t kTransportReset = 0x20000;
constexpr uint32_t kClosed = 0x40000;
constexpr uint32_t kCloseNotifyReceived = 0x80000;
constexpr uint32_t kCloseNotifySent = 0x100000;
constexpr uint32_t kCompression = 0x200000;
constexpr uint32_t kEccKey = 0x800000;
constexpr uint32_t kDhParams = 0x1000000;
constexpr uint32_t kReserved25 = 0x2000000;
constexpr uint32_t kEcdsaCert = 0x8000000;
constexpr uint32_t kStaticEccKey = 0x10000000;
constexpr uint32_t kPeerCertSeen = 0x20000000;
constexpr uint32_t kPeerCertVerifySeen = 0x40000000;
constexpr uint32_t kPsk = 0x80000000;
// 16-bit word.
constexpr uint16_t kAnonymous = 0x1;
constexpr uint16_t kTls13NoDhe = 0x2;
constexpr uint16_t kAlertQueued = 0x4;
constexpr uint16_t kPartialWrite = 0x8;
constexpr uint16_t kQuietShutdown = 0x10;
constexpr uint16_t kStopAfterServerHello = 0x20;
constexpr uint16_t kGroupMessages = 0x40;
constexpr uint16_t kKeepArrays = 0x80;
constexpr uint16_t kOwnRng = 0x100;
constexpr uint16_t kExtendedMasterSecret = 0x200;
constexpr uint16_t kLegacyChaChaPoly = 0x400;
constexpr uint16_t kUserGroups = 0x1000;
constexpr uint16_t kKeepResources = 0x2000;
constexpr uint16_t kPreferPeerOrder = 0x4000;
constexpr uint16_t kMutualAuth = 0x8000;
// 8-bit word; starts at kDhKeyTest.
constexpr uint8_t kDhKeyTest = 0x2;
constexpr uint8_t kDhValidated = 0x4;
constexpr uint8_t kEtmDisallowed = 0x8;
constexpr uint8_t kEtm = 0x10;
constexpr uint8_t kEtmRead = 0x20;
constexpr uint8_t kEtmWrite = 0x40;
constexpr uint8_t kInitial8 = kDhKeyTest;
} // namespace ConnectionOptions

// The TLS 1.3 flag byte (SslConnection::tls13Flags).
constexpr uint8_t kKeyUpdateAwaited = 0x1;
constexpr uint8_t kKeyUpdateOwed = 0x2;

// Ordered suite list and signature/hash pair list.
struct SslSuites {
    uint16_t suiteSz;
    uint16_t pairSz;
    uint8_t suites[kSuiteListSize];
    uint8_t pairs[kPairListSize];
    uint8_t setByUser;
    uint8_t hashAlgo;
    uint8_t sigAlgo;
};

constexpr uint8_t kNotChosen = 255;

// The negotiated bulk cipher, MAC, key exchange and signature.
struct CipherSpec {
    uint16_t keySize;
    uint16_t ivSize;
    uint16_t blockSize;
    uint16_t tagSize;
    uint8_t bulkCipher; // 6 AES-CBC, 7 AES-GCM, 8 AES-CCM, 9 ChaCha20-Poly1305
    uint8_t cipherType; // 0 stream, 1 block, 2 AEAD
    uint8_t macAlgorithm;
    uint8_t kea;
    uint8_t sigAlgo;
    uint8_t hashSize;
    uint8_t padSize;
    uint8_t staticEcdh;
};

constexpr uint8_t kCipherAesCbc = 6;
constexpr uint8_t kCipherAesGcm = 7;
constexpr uint8_t kCipherAesCcm = 8;
constexpr uint8_t kCipherChaChaPoly = 9;
constexpr uint8_t kCipherTypeStream = 0;
constexpr uint8_t kCipherTypeBlock = 1;
constexpr uint8_t kCipherTypeAead = 2;

// One direction's record cipher objects.
struct CipherState {
    AesState* aes;
    uint8_t* additional; // 13 bytes
    uint8_t* nonce;      // 12 bytes, zeroed after every record
    ChaChaState* chacha;
    uint8_t step;
    uint8_t setUp;
};

constexpr int kAeadAdditionalSize = 13;
constexpr int kAeadNonceSize = 12;

// Per-handshake secrets, owned by the connection.
struct HandshakeSecrets {
    uint8_t* pendingFragment;
    uint8_t* preMaster; // kPreMasterSize bytes
    int32_t preMasterSz;
    int32_t fragmentSize; // message body + 4
    int32_t fragmentHeld;
    uint8_t clientRandom[kRandomSize];
    uint8_t serverRandom[kRandomSize];
    uint8_t sessionId[kSessionIdSize];
    uint8_t sessionIdSz;
    uint8_t tls13Secret[kSecretSize];
    uint8_t masterSecret[kSecretSize];
    uint8_t fragmentType;
    uint8_t tls13Stage; // how far the TLS 1.3 key schedule has come (kStage*)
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
    int32_t pendingPadding;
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

struct AlertRecord {
    int32_t description;
    int32_t level;
};

// A resumable session; copied whole between the cache and a connection.
struct SslSession {
    uint32_t bornOn;
    uint32_t timeout;
    uint8_t sessionId[kSessionIdSize];
    uint8_t sessionIdSz;
    uint8_t masterSecret[kSecretSize];
    uint16_t extendedMasterSecret;
    uint8_t suite[2];
    uint16_t serverIdSz;
    uint8_t serverId[kServerIdSize];
    uint16_t group;
    uint8_t side;
};

// Hello extension types whose nodes carry data of their own.
constexpr int32_t kExtSupportedGroups = 10;
constexpr int32_t kExtPointFormats = 11;
constexpr int32_t kExtKeyShare = 51;

// Hello extensions: one node per type; data by type (group nodes,
// point-format nodes, key-share slots, or the connection).
struct TlsExtension {
    int32_t type;
    void* data;
    uint8_t respond;
    TlsExtension* next;
};

struct GroupNode {
    uint16_t group;
    GroupNode* next;
};

struct PointFormatNode {
    uint8_t format;
    PointFormatNode* next;
};

// One TLS 1.3 key share.
struct KeyShareSlot {
    uint16_t group;
    uint8_t* peerKey;
    uint16_t peerKeySz;
    void* key; // DhKey for FFDHE, EccKey for curves
    int32_t keySz;
    uint8_t* publicValue;
    uint32_t publicSz;
    uint8_t* privateValue;
    KeyShareSlot* next;
};

// MAC of one record: (conn, out, data, size, pad, content type, verify,
// sequence selector) -> 0 or a negative code.
using RecordMacHook = int (*)(SslConnection* conn, uint8_t* out, const uint8_t* data, uint32_t size, int pad,
                              int contentType, int verify, int sequenceSelector);

struct HandshakeDigests {
    uint8_t md5[TC_MD5_DIGEST_SIZE];
    uint8_t sha1[TC_SHA_DIGEST_SIZE];
    uint8_t sha256[TC_SHA256_DIGEST_SIZE];
    uint8_t sha384[TC_SHA384_DIGEST_SIZE];
    uint8_t sha512[TC_SHA512_DIGEST_SIZE];
};

} // namespace tirn

// The running transcript hashes of a handshake; digests are taken from
// copies so the states go on.
struct HandshakeHashes {
    tirn::HandshakeDigests expectedFinished; // the peer's, once its ChangeCipherSpec arrived
    tirn::HandshakeDigests certVerify;
    Sha1State sha1;
    Md5State md5;
    Sha256State sha256;
    Sha512State sha384;
    Sha512State sha512;
};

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


struct SslContext {
    SslMethod* method;
    Mutex countMutex; // guards refCount only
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
    CaManager* caManager; // one reference
    tirn::SslSuites* suites; // null until a cipher list is set
    void* heap;
    uint8_t verifyDepth;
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
};

struct SslConnection {
    SslContext* ctx; // one reference
    tirn::SslSuites* suites;
    tirn::HandshakeSecrets* secrets;
    uint8_t clientTrafficSecret[tirn::kSecretSize];
    uint8_t serverTrafficSecret[tirn::kSecretSize];
    HandshakeHashes* hashes;
    void* readIoCtx;  // by default &readFd
    void* writeIoCtx; // by default &writeFd
    RngState* rng;    // owned while ConnectionOptions::kOwnRng is set
    VerifyCallback verifyCallback;
    void* heap;
    IORecvCallback recvCallback;
    IOSendCallback sendCallback;
    HandshakeDoneCallback handshakeDoneCallback;
    void* handshakeDoneArg;
    void* hsKey; // handshake key object of kind hsKeyKind
    int32_t hsKeyKind;
    SslCipher cipher;
    tirn::RecordMacHook macHook;
    tirn::CipherState writeCipher;
    tirn::CipherState readCipher;
    tirn::IoBuffer input;
    tirn::IoBuffer output;
    // application data decrypted but not yet handed out
    uint8_t* pendingData;
    int32_t pendingDataSz;
    // partial write: caller bytes already in records, and bytes of the
    // interrupted record
    int32_t partialWriteDone;
    int32_t partialWriteRecord;
    // key exchange
    char* domainName; // expected peer host name (owned)
    uint8_t* signedData;
    uint32_t signedDataSz;
    uint8_t* digest;
    uint32_t digestSz;
    uint8_t* dhP; // borrowed from the context unless dhOwned
    uint32_t dhPSz;
    uint8_t* dhG;
    uint32_t dhGSz;
    uint8_t dhOwned;
    uint8_t dhParamsReceived;
    uint8_t* dhPeerPublic; // the server's Ys (owned)
    uint32_t dhPeerPublicSz;
    uint8_t* dhPublic; // own public value (owned)
    uint32_t dhPublicSz;
    uint8_t* dhPrivate; // own private value (owned, wiped)
    uint32_t dhPrivateSz;
    uint16_t dhKeySz; // bytes of the DH prime in use
    DhKey* dhKey;     // peer's DH parameters as a key
    RsaKey* peerRsaKey;
    uint8_t peerRsaKeyPresent;
    EccKey* peerEccKey; // peer's ephemeral key
    uint8_t peerEccKeyPresent;
    EccKey* peerEccDsaKey; // peer's certificate key
    uint8_t peerEccDsaKeyPresent;
    EccKey* eccTempKey; // own ephemeral key
    uint8_t eccTempKeyPresent;
    int32_t eccVerifyResult;
    // own credentials: the connection's own copies (see CopyContextSettings)
    DerBuffer* certificate;
    DerBuffer* privateKey;
    DerBuffer* certChain;
    uint8_t keyDesc;
    int32_t keySize;
    int32_t keyDevId;
    int32_t chainCount;
    DerBuffer* tls13CertExtensions; // leaf extension block between calls
    int32_t fragmentOffset;         // bytes of the message in flight already sent
    // session
    tirn::SslSession session;
    uint8_t serverId[tirn::kServerIdSize];
    uint16_t serverIdSz;
    void* verifyCtx;
    // alert history, -1 until an alert passes
    tirn::AlertRecord alertReceived;
    tirn::AlertRecord alertSent;
    int32_t error; // last failing code, 0 for none
    int32_t readFd;
    int32_t writeFd;
    int32_t readFlags;
    int32_t writeFlags;
    uint32_t sessionTimeout;
    uint8_t verifyDepth;
    uint32_t receivedMessages;
    tirn::ProtocolVersion version;
    tirn::ProtocolVersion offeredVersion; // version of the ClientHello
    uint8_t clientMaxMinor;               // highest TLS 1.0-1.2 minor the client offered
    tirn::CipherSpec cipherSpec;
    tirn::KeyMaterial keys;
    tirn::RecordReadState record;
    uint32_t options;   // ConnectionOptions 32-bit word
    uint16_t options16; // ConnectionOptions 16-bit word
    uint8_t options8;   // ConnectionOptions 8-bit word
    uint8_t readState;
    uint8_t suite[2];
    uint8_t serverState;
    uint8_t clientState;
    uint8_t handshakeState; // kHandshakeDone when complete
    uint8_t handshakeDone;
    uint8_t minDowngrade;
    uint8_t connectState;
    uint8_t acceptState;
    uint8_t messageStep;
    uint8_t buildStep;
    uint8_t alertCount;
    uint16_t minDhKeySz;
    uint16_t maxDhKeySz;
    uint16_t minRsaKeySz;
    uint16_t minEccKeySz;
    uint16_t group; // negotiated named group
    uint16_t groups[tirn::kMaxGroups];
    uint8_t groupCount;
    // the peer's supported_groups (valid ids, its order), kept apart from
    // ours so no share or retry group is taken that the peer did not list
    uint16_t peerGroups[tirn::kMaxPeerGroups];
    uint8_t peerGroupCount;
    uint8_t peerGroupsSeen; // the peer sent supported_groups at all
    uint16_t pssSchemes; // RSA-PSS schemes offered, by hash number
    uint8_t sigAlgsCert[tirn::kPairListSize];
    uint16_t sigAlgsCertSz;
    int32_t eccCurveId; // key-exchange curve (OID sum)
    uint16_t ecdheKeySz;
    int32_t certKeyCurve;
    int32_t devId;
    Poly1305State* poly1305; // shared by both directions
    uint8_t poly1305SetUp;
    tirn::TlsExtension* extensions;
};

namespace tirn {

// Library start state.
Mutex* SessionCacheMutex();
int LibraryStartCount();
// Starts the library when it is stopped (as TirnSSL_Init would); 0 or a
// negative code.
int StartIfStopped();

void InitSslMethod(SslMethod* method, ProtocolVersion version);

int InitSslContext(SslContext* ctx, SslMethod* method, void* heap);
void FreeSslContextResources(SslContext* ctx);
void FreeSslContext(SslContext* ctx);
int AdjustSslContextRef(SslContext* ctx, int delta);

int InitSslConnection(SslConnection* conn, SslContext* ctx, int shared);
int CopyContextSettings(SslConnection* conn, SslContext* ctx, int shared);
int InitConnectionSuites(SslConnection* conn);
// The default suite list from the connection's version, side and key
// material (kept when the application set one).
void RebuildSuites(SslConnection* conn);
void FreeSslConnection(SslConnection* conn);
void FreeSslConnectionResources(SslConnection* conn);
void FreeHandshakeResources(SslConnection* conn);
void FreeHandshakeSecrets(SslConnection* conn, int keepSessionId);
void FreeOwnCredentials(SslConnection* conn);

// Key objects by kind (kKeyRsa, kKeyDh, kKeyEcc). AllocKeyObject makes one
// in an empty slot: 0, TC_ERR_BAD_ARG, TC_ERR_BAD_STATE (slot taken) or
// TC_ERR_MEMORY. The frees clear the key by its kind (any other kind is only
// released), wipe it, release it and clear the pointer; null is ignored.
int AllocKeyObject(SslConnection* conn, int kind, void** slot);
void FreeKeyObject(SslConnection* conn, int kind, void** slot);
void ReleaseKeyObject(int kind, void** slot);
void FreeKey(RsaKey*& key);
void FreeKey(DhKey*& key);
void FreeKey(EccKey*& key);
// The two key-exchange buffers, the handshake key object and the DhKey.
void FreeKeyExchangeTemporaries(SslConnection* conn);

// Transcript hashes: a fresh record with every hash started (0 or the
// first failure, the record then stays attached), and its release.
int InitHandshakeHashes(SslConnection* conn);
void FreeHandshakeHashes(SslConnection* conn);

void ResetCipherStates(SslConnection* conn);
void FreeCipherStates(SslConnection* conn);
void ResetCipherSpec(CipherSpec* cs);

// Version predicates.
bool IsTls(const SslConnection* conn);
bool IsAtLeastTls12(const SslConnection* conn);
bool IsAtLeastTls13(uint16_t version);
bool MethodIsAtLeastTls13(const SslConnection* conn);

inline bool IsServerSide(const SslConnection* conn)
{
    return (conn->options & ConnectionOptions::kSideMask) != ConnectionOptions::kSideClient;
}

// Connection buffers over the I/O callbacks.
int ReadBytes(SslConnection* conn, int want);
int GrowInputBuffer(SslConnection* conn, int want, int unread);
int ReserveOutput(SslConnection* conn, int n);
int FlushOutput(SslConnection* conn);
void ShrinkInputBuffer(SslConnection* conn, int force);
void ShrinkOutputBuffer(SslConnection* conn);
uint32_t CurrentSeconds();

// Frees a hello-extension list with its nodes' data and clears the head.
void FreeExtensionList(TlsExtension** head);
// The node of a type, or null.
TlsExtension* FindExtension(TlsExtension* head, int32_t type);
// Puts a new node of the type with the data at the head and releases an
// older node of that type further down with its data; 0 or TC_ERR_MEMORY
// (the data then stays the caller's).
int PushExtension(TlsExtension** head, int32_t type, void* data, TlsExtension** node);
// Unlinks the node of a type and frees it with its data; absent is fine.
void RemoveExtension(TlsExtension** head, int32_t type);
// Frees a key-share slot list: key objects, values (the private value
// wiped) and peer bytes.
void FreeKeyShares(KeyShareSlot* slots);

int ClampToMaxRecordSize(const SslConnection* conn, int n);

} // namespace tirn

#endif
