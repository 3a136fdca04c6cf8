// Poly1305 block processing per code path.
#ifndef TIRN_INTERNAL_POLY1305_BACKEND_H
#define TIRN_INTERNAL_POLY1305_BACKEND_H

#include <cstddef>
#include <cstdint>

#include "tirncrypt/poly1305.h"

namespace tirn::poly1305 {

constexpr uint64_t kMask44 = 0xFFFFFFFFFFFull;
constexpr uint64_t kMask42 = 0x3FFFFFFFFFFull;

// h = (h + m_i + 2^128) * r for each of the blocks whole 16-byte blocks of m,
// h left partly reduced in the 44/44/42-bit limbs of the state.
using BlocksFn = void (*)(Poly1305State* ctx, const uint8_t* m, size_t blocks);

// out = a * r modulo 2^130 - 5, partly reduced; out may be a.
void Multiply(const uint64_t* a, const uint64_t* r, uint64_t* out);
// Carries fully, so that the limbs fit 44, 44 and 42 bits (h < 2^130).
void Normalize(uint64_t* h);
void PortableBlocks(Poly1305State* ctx, const uint8_t* m, size_t blocks);
// Null when the CPU (or the feature mask) lacks the instructions, or when
// the path only pays off from `blocks` blocks on.
BlocksFn SimdBlocks(size_t blocks);

} // namespace tirn::poly1305

#endif
