// What the key side of a handshake works on: the suite and signature lists
// it offers or chooses from, the negotiated cipher parameters, the per-handshake
// secrets and the transcript hashes, with the calls that make and release
// them.
#ifndef TIRN_TLS_KEYS_KEY_STATE_H
#define TIRN_TLS_KEYS_KEY_STATE_H

#include <cstdint>

#include "core/protocol.h"
#include "tirncrypt/md5.h"
#include "tirncrypt/sha.h"
#include "tirncrypt/sha256.h"
#include "tirncrypt/sha512.h"
#include "tirnssl/ssl.h"

namespace tirn {

constexpr int kPreMasterSize = 512;
constexpr int kSuiteListSize = 300;
constexpr int kPairListSize = 36;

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

// Per-handshake secrets, owned by the connection.
struct HandshakeSecrets {
    uint8_t* preMaster; // kPreMasterSize bytes
    int32_t preMasterSz;
    uint8_t clientRandom[kRandomSize];
    uint8_t serverRandom[kRandomSize];
    uint8_t sessionId[kSessionIdSize];
    uint8_t sessionIdSz;
    uint8_t tls13Secret[kSecretSize];
    uint8_t masterSecret[kSecretSize];
    uint8_t tls13Stage; // how far the TLS 1.3 key schedule has come (kStage*)
};

struct HandshakeDigests {
    uint8_t md5[TC_MD5_DIGEST_SIZE];
    uint8_t sha1[TC_SHA_DIGEST_SIZE];
    uint8_t sha256[TC_SHA256_DIGEST_SIZE];
    uint8_t sha384[TC_SHA384_DIGEST_SIZE];
    uint8_t sha512[TC_SHA512_DIGEST_SIZE];
};

// Default suite list for a version and the key material at hand, then the
// pair list when it is still empty; a list the application set is kept.
void BuildDefaultSuites(SslSuites* suites, ProtocolVersion version, bool rsa, bool dh, bool ecdsaSignedCert, bool ecc,
                        bool staticEcc, uint8_t side);
void BuildSignatureAlgorithms(SslSuites* suites, bool ecdsa, bool rsa, bool pss);

// Every size 0 and every choice kNotChosen.
void ResetCipherSpec(CipherSpec* cs);

// Transcript hashes: a fresh record with every hash started (0 or the
// first failure, the record then stays attached), and its release.
int InitHandshakeHashes(SslConnection* conn);
void FreeHandshakeHashes(SslConnection* conn);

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
    uint8_t skipped; // running hashes no later step reads (transcript.cpp), 0 at the start
};

#endif
