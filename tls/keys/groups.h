// Named groups: the table, the supported_groups lists of a connection and
// its peer, the TLS 1.1/1.2 FFDHE group choice and ECDHE curve check, and
// the TLS 1.3 server's group preference.
#ifndef TIRN_TLS_KEYS_GROUPS_H
#define TIRN_TLS_KEYS_GROUPS_H

#include <cstdint>

#include "core/internal.h"

namespace tirn {

enum class GroupKind : uint8_t {
    Curve,        // an ECDHE curve of this build
    IdOnly,       // accepted as an id, never used
    NotBuilt,     // x25519, x448: key shares give TC_ERR_NOT_COMPILED_IN
    Ffdhe,        // built-in parameters
    FfdheNoParams // accepted as an id; no parameters here
};

struct GroupInfo {
    uint16_t id;
    GroupKind kind;
    uint8_t curveSize;  // bytes of a curve coordinate, 0 for the others
    uint32_t oidSum;    // the curve's OID sum, 0 for the others
    int32_t curveId;    // EccCurveId of a key-share curve, 0 otherwise
    uint16_t primeSize; // bytes of an FFDHE prime with parameters
};

// The table row of an id, or null.
const GroupInfo* FindGroupInfo(uint16_t id);
// 15..30 and 256..260, the id taken as 16 bits.
bool IsValidGroupId(int id);
// The groups TLS 1.3 key shares are made for: 23, 24, 25 and 256.
bool IsKeyShareGroup(uint16_t id);
bool IsFfdheGroup(uint16_t id);

// Appends id to the supported_groups node of list (made when missing);
// duplicates are ignored. 0, TC_ERR_MEMORY, or TC_ERR_BAD_ARG for a null
// list or a supported_groups node without groups.
int AddSupportedGroup(TlsExtension** list, uint16_t id, void* heap);
// The user group list in order, or 25, 24, 23, 21 and 256 when the DH size
// bounds admit a 256-byte prime. 0 or an error.
int AddDefaultGroups(SslConnection* conn, TlsExtension** list);
// Records one id of the peer's supported_groups in its order (duplicates
// and ids outside the table are dropped; an FFDHE id is noted either way).
void AddPeerGroup(SslConnection* conn, uint16_t id);
bool PeerOffersGroup(const SslConnection* conn, uint16_t id);
// TLS 1.3 server before EncryptedExtensions: unless the peer lists our
// first group, our own list replaces the connection's supported_groups node
// and is flagged for the response. 0 or an error.
int PreferOwnGroups(SslConnection* conn);
// TLS 1.1/1.2 server after the ClientHello: when the peer lists any FFDHE
// id, our own DH parameters are dropped and the first of our groups it
// offers that has parameters within the DH size bounds becomes the
// connection's DH group; with none, no DHE suite can be chosen. 0 or an
// error.
int ChooseFfdheGroup(SslConnection* conn);
// Whether a TLS 1.1/1.2 suite suits the peer's curves; picks the
// connection's ephemeral curve when none is chosen yet.
bool CheckSuiteCurve(SslConnection* conn, uint8_t suiteByte0, uint8_t suiteByte1);
// The first group of the connection's supported_groups node, or with
// onlyKeyShareGroups the first key-share group; TC_ERR_BAD_ARG when none.
int FirstKeyShareGroup(SslConnection* conn, int onlyKeyShareGroups);
// Our preference list: the user group list, filled with 23, 24, 25, 256
// when empty.
void FillDefaultPreference(SslConnection* conn);

} // namespace tirn

#endif
