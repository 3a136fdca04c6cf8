// The TLS 1.0-1.2 key schedule: master secret (plain and extended), key
// block and its storage into the connection's key slots, and the SSL 3.0
// forms the same code selects.
#ifndef TIRN_TLS_KEYS_KEY_SCHEDULE12_H
#define TIRN_TLS_KEYS_KEY_SCHEDULE12_H

#include <cstdint>

#include "core/internal.h"

namespace tirn {

// Which sides' parts a key block holds.
constexpr int kKeysClient = 1;
constexpr int kKeysServer = 2;
constexpr int kKeysBoth = 3;

// Bytes of the key block of the connection's CipherSpec (both sides).
uint32_t KeyBlockSize(const CipherSpec& params);

// Copies a key block into the key slots: client MAC secret, server MAC
// secret, client key, server key, client IV, server IV, only the selected
// sides' parts present and no MAC secrets for AEAD suites (whose explicit
// nonce counter restarts). 0, or TC_ERR_BAD_ARG for sizes beyond the slots.
int StoreKeyBlock(SslConnection* conn, const uint8_t* keyBlock, int which);

// The key block from the stored master secret, both sides stored.
int DeriveKeyBlock(SslConnection* conn);
// Master secret (extended when the option is on: over the handshake hash
// taken now) and then the key block. Leaves the pre-master secret alone.
int DeriveTlsMasterAndKeys(SslConnection* conn);
// The key exchanges' entry once the pre-master secret is in its buffer.
int MakeMasterSecret(SslConnection* conn);
// The SSL 3.0 key block from the master secret, both sides stored.
int DeriveSsl3KeyBlock(SslConnection* conn);

} // namespace tirn

#endif
