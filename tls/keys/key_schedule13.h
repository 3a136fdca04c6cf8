// TLS 1.3 key schedule (RFC 8446 section 7.1) for the (EC)DHE-only
// handshake: HKDF-Expand-Label, the early, handshake and master secrets,
// traffic secrets and their updates, traffic keys and IVs, Finished keys and
// the Finished MAC.
#ifndef TIRN_TLS_KEYS_KEY_SCHEDULE13_H
#define TIRN_TLS_KEYS_KEY_SCHEDULE13_H

#include <cstdint>
#include <span>
#include <string_view>

#include "core/internal.h"
#include "keys/suites.h"
#include "tirncrypt/hash.h"

namespace tirn {

// Hash of the schedule: the suite's MAC algorithm 4 is SHA-256, 5 SHA-384.
struct Tls13Hash {
    HashType type;
    uint32_t size;
};

// 0, or TC_ERR_HASH_TYPE for any other MAC algorithm.
int Tls13HashOf(uint8_t macAlgorithm, Tls13Hash* hash);

// HKDF-Expand(secret, HkdfLabel(out.size(), "tls13 " + label, context)).
// The label buffer is wiped after use. TC_ERR_BAD_ARG when the label or
// context does not fit its one-byte length.
int HkdfExpandLabel(HashType type, std::span<const uint8_t> secret, std::string_view label,
                    std::span<const uint8_t> context, std::span<uint8_t> out);

// Where a connection's handshake stands in the schedule
// (HandshakeSecrets::tls13Stage). Traffic keys are only ever derived from
// an (EC)DHE secret: a stage that was skipped gives TIRNSSL_ERR_KEY_SHARE_GROUP.
constexpr uint8_t kStageNone = 0;
constexpr uint8_t kStageSharedSecret = 1; // (EC)DHE secret in the pre-master buffer
constexpr uint8_t kStageHandshakeSecret = 2;
constexpr uint8_t kStageMasterSecret = 3; // the handshake secret is wiped

// Secret types and directions of ExpandTrafficSecrets.
constexpr int kSecretHandshake = 2;
constexpr int kSecretApplication = 3;
constexpr int kSecretKeyUpdate = 4;
constexpr int kDirectionOwn = 1;  // our sending direction
constexpr int kDirectionPeer = 2; // the peer's sending direction
constexpr int kDirectionBoth = 3;

// Sides of DeriveFinishedKeys (the StoreKeyBlock selector).
constexpr int kSideSelectClient = 1;
constexpr int kSideSelectServer = 2;
constexpr int kSideSelectBoth = 3;

// Puts an (EC)DHE shared secret into the pre-master buffer and moves the
// schedule to kStageSharedSecret; TC_ERR_BAD_ARG for a missing or oversized
// secret.
int SetTls13SharedSecret(SslConnection* conn, std::span<const uint8_t> secret);

// Early secret = HKDF-Extract(no salt, hash-length zeros) into the current
// secret field. TC_ERR_BAD_ARG without a connection or its secrets.
int ComputeEarlySecret(SslConnection* conn);
// out = HKDF-Expand-Label(secret, "derived", Hash(""), hash length).
// TC_ERR_HASH_TYPE for a MAC algorithm other than 4 or 5,
// TIRNSSL_ERR_VERSION outside TLS 1.3.
int ComputeDerivedSalt(SslConnection* conn, uint8_t* out, const uint8_t* secret, uint8_t macAlgorithm);
// Handshake secret over the (EC)DHE secret, written over the pre-master
// buffer; TIRNSSL_ERR_KEY_SHARE_GROUP when no shared secret was computed.
int ComputeHandshakeSecret(SslConnection* conn);
// Master secret into its field; the handshake secret is wiped from the
// pre-master buffer, which nothing needs after this.
int ComputeMasterSecret(SslConnection* conn);
// Traffic secrets of the selected directions (types 2, 3, 4), then with
// storeKeys their keys and IVs through StoreKeyBlock. A key update needs no
// handshake secrets. Any other type derives no secret and, with storeKeys,
// re-derives the keys of the current secrets; without it TC_ERR_BAD_ARG.
int ExpandTrafficSecrets(SslConnection* conn, int secretType, int direction, int storeKeys);
// Finished keys of the selected sides (kSideSelect*) from the current
// traffic secrets into the client and server MAC-secret slots.
int DeriveFinishedKeys(SslConnection* conn, int sides);
// out = HMAC(hash, finishedKey, transcript hash now); *outLength = hash
// length. TC_ERR_BAD_ARG for a null argument or another MAC algorithm.
int ComputeFinishedMac(SslConnection* conn, const uint8_t* finishedKey, uint8_t* out, uint32_t* outLength);
// The running transcript's digest of the schedule hash (its state goes on).
int Tls13TranscriptHash(const SslConnection* conn, const Tls13Hash& hash, uint8_t* out);

// One-shot digest by TLS hash id: 4 SHA-256, 5 SHA-384, 6 SHA-512. The
// digest length, TC_ERR_BAD_ARG for other ids, or the hash error. The
// in-place form writes the digest over the start of its input, which must
// hold at least the digest length.
int HashById(uint8_t* out, const uint8_t* input, uint32_t length, int hashId);
int HashInPlaceById(uint8_t* buffer, uint32_t length, int hashId);

} // namespace tirn

#endif
