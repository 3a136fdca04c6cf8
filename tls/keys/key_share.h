// TLS 1.3 key shares: making ours, choosing among the peer's or deciding on
// a HelloRetryRequest, and the (EC)DHE shared secret.
#ifndef TIRN_TLS_KEYS_KEY_SHARE_H
#define TIRN_TLS_KEYS_KEY_SHARE_H

#include <cstdint>

#include "core/internal.h"

namespace tirn {

// Bytes of our FFDHE private value: 232 bits suit ffdhe2048.
constexpr int32_t kFfdhePrivateSize = 29;

// Finds or makes the key_share node (its response flag cleared) and the
// slot of the group. With peer bytes the slot takes a copy of them (earlier
// ones released); without, our share for the group is made now.
// TC_ERR_BAD_ARG for bad arguments or a group without key shares,
// TC_ERR_NOT_COMPILED_IN for x25519/x448, TC_ERR_MEMORY, or
// TIRNSSL_ERR_ECC_EXPORT.
int UseKeyShare(SslConnection* conn, uint16_t group, uint16_t keyLength, const uint8_t* keyBytes,
                KeyShareSlot** slot);
// Our share for the slot's group: a P-256/384/521 point in X9.63 form, or
// an ffdhe2048 value left-padded to the prime's length. Values already made
// are reused. On failure the slot's key and values are released.
int MakeKeyShare(SslConnection* conn, KeyShareSlot* slot);
// Frees the slots of the key_share node, or makes an empty node; 0 or
// TC_ERR_MEMORY.
int EmptyKeyShares(SslConnection* conn);
// Server: the peer's share of the group first in our preference becomes
// the node's one slot, flagged for the ServerHello. Without a usable share
// *needHelloRetry is set and a share is made for the group that a retry
// names: the first of our preference the peer listed. Every share must be
// for a group the peer listed: TIRNSSL_ERR_KEY_SHARE_NOT_OFFERED otherwise, and
// when no group is in common (then no retry is asked for).
int ChooseKeyShare(SslConnection* conn, int* needHelloRetry);
// The shared secret of the key_share node's first slot;
// TIRNSSL_ERR_KEY_SHARE_GROUP without one.
int DeriveKeyShareSecret(SslConnection* conn);
// The shared secret of our key and the slot's peer bytes into the
// pre-master buffer. The peer's value must have the group's exact length
// and lie on the curve (TIRNSSL_ERR_ECC_PEER_KEY) or in 2..p-2
// (TIRNSSL_ERR_PEER_KEY_DECODE). Peer bytes, keys and our values are released on
// every path.
int ComputeKeyShareSecret(SslConnection* conn, KeyShareSlot* slot);

} // namespace tirn

#endif
