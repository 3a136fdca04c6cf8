// What only a handshake needs, in one record inside the connection: the
// suite and signature lists it offers or chooses from, the transcript, the
// extension list, what the peer's hellos offered, the key-exchange objects
// and values, and the connection's own credentials. ReleaseHandshakeState
// frees everything it holds and wipes it, in one call, when the handshake's
// resources are released and when the connection ends. Where the
// handshake stands (core/states.h), its secrets (kept on request) and what
// it negotiated live on in the connection.
#ifndef TIRN_TLS_HANDSHAKE_HANDSHAKE_STATE_H
#define TIRN_TLS_HANDSHAKE_HANDSHAKE_STATE_H

#include <cstdint>

#include "core/protocol.h"
#include "extensions/extension.h"
#include "keys/key_state.h"
#include "tirncrypt/der_buffer.h"

// Crypto records the TLS layer holds by pointer only.
struct RsaKey;
struct DhKey;
struct EccKey;

namespace tirn {

// Distinct named-group ids a peer's supported_groups can usefully hold
// (15..30 and 256..260).
constexpr int kMaxPeerGroups = 21;

struct HandshakeState {
    SslSuites* suites;
    HandshakeHashes* hashes;
    TlsExtension* extensions;
    // the hellos
    ProtocolVersion offeredVersion; // version of the ClientHello
    uint8_t clientMaxMinor;         // highest TLS 1.0-1.2 minor the client offered
    uint8_t offeredTls13;           // our ClientHello offered TLS 1.3 (the downgrade sentinel applies)
    // the peer's supported_groups (valid ids, its order), kept apart from
    // ours so no share or retry group is taken that the peer did not list
    uint16_t peerGroups[kMaxPeerGroups];
    uint8_t peerGroupCount;
    uint8_t peerGroupsSeen; // the peer sent supported_groups at all
    uint8_t peerFfdheSeen;  // it listed an FFDHE id (256..511), known here or not
    uint16_t pssSchemes;    // RSA-PSS schemes offered, by hash number
    uint8_t sigAlgsCert[kPairListSize];
    uint16_t sigAlgsCertSz;
    int32_t fragmentOffset;         // bytes of the message in flight already sent
    uint8_t certVerifyDigestsTaken; // the CertificateVerify digests hold the transcript up to the ClientKeyExchange
    // key exchange
    void* hsKey; // handshake key object of kind hsKeyKind
    int32_t hsKeyKind;
    uint8_t* signedData;
    uint32_t signedDataSz;
    uint8_t* digest;
    uint32_t digestSz;
    uint8_t* dhP; // the context's copy unless loaded or received (dhOwned)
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
    DhKey* dhKey; // peer's DH parameters as a key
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
};

} // namespace tirn

#endif
