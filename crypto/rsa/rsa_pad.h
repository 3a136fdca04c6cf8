// Encoding layer under RSA: PKCS#1 v1.5 block types 1 and 2, OAEP, PSS and
// MGF1. Nothing here touches a key; callers pass the block length k (the
// modulus size in bytes) and the modulus bit length.
#ifndef TIRN_RSA_RSA_PAD_H
#define TIRN_RSA_RSA_PAD_H

#include <cstdint>

#include "tirncrypt/random.h"

namespace tirn {

// PSS salt length when the caller asks for the default (-1): the digest
// size, except 62 for a 1024-bit modulus with a 64-byte digest.
int DefaultPssSaltLength(int hashLen, int modBits);

// Fills the k-byte block with the encoding of in; random bytes (v1.5 type 2
// padding, OAEP seed, PSS salt) come from rng. 0 or a negative code.
int PadRsaBlock(const uint8_t* in, uint32_t inLen, uint8_t* block, uint32_t k, uint8_t blockType,
                RngState* rng, int padType, int hashType, int mgf, const uint8_t* label, uint32_t labelLen,
                int saltLen, int modBits);

// The same with the random bytes given: exactly those the encoding draws,
// in order (the v1.5 padding string, the OAEP seed or the PSS salt). -173
// when fewer are given than the encoding needs. For known-answer tests.
int PadRsaBlockWithRandom(const uint8_t* in, uint32_t inLen, uint8_t* block, uint32_t k, uint8_t blockType,
                          const uint8_t* random, uint32_t randomLen, int padType, int hashType, int mgf,
                          const uint8_t* label, uint32_t labelLen, int saltLen, int modBits);

// Checks and removes the padding of the opened k-byte block in place: the
// data length with *out pointing into the block, or a negative code. Bad
// v1.5 type 2 and OAEP blocks give length 0 without a branch on their
// content.
int UnpadRsaBlock(uint8_t* block, uint32_t k, uint8_t** out, uint8_t blockType, int padType, int hashType,
                  int mgf, const uint8_t* label, uint32_t labelLen, int saltLen, int modBits);

// Copies the len bytes at block + start to out (room for outLen) with
// memory accesses that depend on neither start nor len, for data decoded
// from a secret block; the block is rearranged in the process. Nothing is
// written unless 0 < len <= outLen. k is at most 65,535.
void CopyDataHidden(uint8_t* block, uint32_t k, uint32_t start, uint32_t len, uint8_t* out, uint32_t outLen);

// MGF1 by mask generation id (-173 for an unknown id) or by hash type.
int ApplyMgf(int mgf, const uint8_t* seed, uint32_t seedLen, uint8_t* out, uint32_t outLen);
int ApplyMgf1(int hashType, const uint8_t* seed, uint32_t seedLen, uint8_t* out, uint32_t outLen);

// The mask generation id for a hash type, 0 when there is none.
int MapHashToMgf(int hashType);

} // namespace tirn

#endif
