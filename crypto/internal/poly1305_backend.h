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

void PortableBlocks(Poly1305State* ctx, const uint8_t* m, size_t blocks);
// Null when the CPU (or the feature mask) lacks the instructions, or when
// the path only pays off from `blocks` blocks on.
BlocksFn SimdBlocks(size_t blocks);

} // namespace tirn::poly1305

#endif
