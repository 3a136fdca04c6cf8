/* HKDF and the TLS pseudo-random functions. */
#ifndef TIRNCRYPT_KDF_H
#define TIRNCRYPT_KDF_H

#include "tirncrypt/hash.h"

TC_BEGIN_DECLS

/* HKDF over the HMAC types (3..8, 10..13; -173 otherwise). Extract writes
 * the digest-size PRK; a null salt means digest-size zero bytes. Expand
 * refuses more than 255 digest-size blocks (-173) and does nothing for
 * outSz 0. */
int tc_HkdfExtract(HashType type, const uint8_t* salt, uint32_t saltSz, const uint8_t* inKey, uint32_t inKeySz,
                   uint8_t* out);
int tc_HkdfExpand(HashType type, const uint8_t* inKey, uint32_t inKeySz, const uint8_t* info, uint32_t infoSz,
                  uint8_t* out, uint32_t outSz);
int tc_Hkdf(HashType type, const uint8_t* inKey, uint32_t inKeySz, const uint8_t* salt, uint32_t saltSz,
            const uint8_t* info, uint32_t infoSz, uint8_t* out, uint32_t outSz);

/* The TLS PRF over label || seed. With useTls12 0: the TLS 1.0/1.1 PRF,
 * P_MD5 over the first half of the secret XOR P_SHA-1 over the second (an
 * odd secret's middle byte in both); -132 for a secret above 520 bytes, an
 * output above 224 bytes or label plus seed above 128 bytes.
 * With useTls12 set: P_hash of the MAC number (the negotiated suite's MAC
 * algorithm): 1 to 4, 8, 0 and below give SHA-256, 5 gives SHA-384, and
 * every other number (6, 7, 9 and above, 255 among them) gives a SHA-1
 * P_hash, as the TLS layer has always derived it; no TLS 1.2 suite uses
 * those numbers. Only label plus seed is limited (128 bytes, else -132).
 * Null pointers with non-zero lengths give -173. */
int tc_TlsPrf(uint8_t* out, uint32_t outSz, const uint8_t* secret, uint32_t secretSz, const uint8_t* label,
              uint32_t labelSz, const uint8_t* seed, uint32_t seedSz, int useTls12, int macIndex, void* heap,
              int devId);

TC_END_DECLS

#endif
