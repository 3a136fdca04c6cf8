// Poly1305 block processing per code path.
#ifndef TIRN_SYMCIPHER_POLY1305_BACKEND_H
#define TIRN_SYMCIPHER_POLY1305_BACKEND_H

#include <cstddef>
#include <cstdint>

#include "internal/util.h"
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

// The accumulator and key in radix 2^64 (h2 a few bits), for a loop that runs
// blocks beside other work: four full products and two small ones per block,
// half of what the 44-bit limbs take. s1 = 5 r1 / 4 folds the 2^128 terms
// (r1 is a multiple of 4, as clamping leaves it).
struct Radix64 {
    uint64_t h0, h1, h2, r0, r1, s1;
};

inline Radix64 ToRadix64(Poly1305State* ctx)
{
    Normalize(ctx->h);
    const uint64_t* h = ctx->h;
    const uint64_t* r = ctx->r;
    const uint64_t r1 = (r[1] >> 20) | (r[2] << 24);
    return {h[0] | (h[1] << 44), (h[1] >> 20) | (h[2] << 24), h[2] >> 40, r[0] | (r[1] << 44), r1, r1 + (r1 >> 2)};
}

// Back into the state's limbs, partly reduced as the 44-bit code leaves them.
inline void FromRadix64(const Radix64& p, Poly1305State* ctx)
{
    ctx->h[0] = p.h0 & kMask44;
    ctx->h[1] = ((p.h0 >> 44) | (p.h1 << 20)) & kMask44;
    ctx->h[2] = (p.h1 >> 24) | (p.h2 << 40);
}

// h = (h + block + 2^128) * r, partly reduced.
[[gnu::always_inline]] inline void Block64(Radix64& p, const uint8_t* m)
{
    using u128 = unsigned __int128;
    u128 t = u128{p.h0} + LoadLe64(m);
    p.h0 = static_cast<uint64_t>(t);
    t = u128{p.h1} + LoadLe64(m + 8) + static_cast<uint64_t>(t >> 64);
    p.h1 = static_cast<uint64_t>(t);
    p.h2 += static_cast<uint64_t>(t >> 64) + 1;
    const u128 d0 = u128{p.h0} * p.r0 + u128{p.h1} * p.s1;
    u128 d1 = u128{p.h0} * p.r1 + u128{p.h1} * p.r0 + p.h2 * p.s1;
    uint64_t d2 = p.h2 * p.r0;
    p.h0 = static_cast<uint64_t>(d0);
    d1 += static_cast<uint64_t>(d0 >> 64);
    p.h1 = static_cast<uint64_t>(d1);
    d2 += static_cast<uint64_t>(d1 >> 64);
    // 2^130 = 5: the bits from 2^130 on come back times five.
    p.h2 = d2 & 3;
    t = u128{p.h0} + ((d2 & ~uint64_t{3}) + (d2 >> 2));
    p.h0 = static_cast<uint64_t>(t);
    t = u128{p.h1} + static_cast<uint64_t>(t >> 64);
    p.h1 = static_cast<uint64_t>(t);
    p.h2 += static_cast<uint64_t>(t >> 64);
}
// Null when the CPU (or the feature mask) lacks the instructions, or when
// the path only pays off from `blocks` blocks on.
BlocksFn SimdBlocks(size_t blocks);

} // namespace tirn::poly1305

#endif
