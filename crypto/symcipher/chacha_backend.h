// The ChaCha20 block work behind tc_Chacha_Process, per code path.
#ifndef TIRN_SYMCIPHER_CHACHA_BACKEND_H
#define TIRN_SYMCIPHER_CHACHA_BACKEND_H

#include <cstddef>
#include <cstdint>

#include "tirncrypt/poly1305.h"

namespace tirn::chacha {

// XORs the keystream of `blocks` whole blocks into out, the first block
// being that of counter word state[12] (wrapping modulo 2^32). The state is
// not changed.
using BlocksFn = void (*)(const uint32_t* state, uint8_t* out, const uint8_t* in, size_t blocks);

// One 64-byte keystream block of the state as it is.
void Block(const uint32_t* state, uint8_t* stream);
void PortableBlocks(const uint32_t* state, uint8_t* out, const uint8_t* in, size_t blocks);
// Null when the CPU (or the feature mask) lacks the instructions.
BlocksFn Avx2Blocks();
BlocksFn Avx512Blocks();

// As BlocksFn, and poly takes every 16-byte block of out (sealing) or of in
// (opening; out may be in) as tc_Poly1305Update would (poly holds no partial
// block and is not finishing).
using SealFn = void (*)(const uint32_t* state, uint8_t* out, const uint8_t* in, size_t blocks, Poly1305State* poly);
// Null when the CPU (or the feature mask) lacks the instructions.
SealFn Avx2Seal();
SealFn Avx2Open();

} // namespace tirn::chacha

#endif
