// Small internal helpers shared by the crypto and TLS units: wiping, byte
// order and constant-time selection.
#ifndef TIRN_INTERNAL_UTIL_H
#define TIRN_INTERNAL_UTIL_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(TIRN_CT_CHECK)
#include <valgrind/memcheck.h>
#endif

namespace tirn {

// Zeroes memory holding secrets; the barrier keeps the compiler from
// dropping the stores as dead.
inline void SecureZero(void* p, size_t n)
{
    if (p == nullptr || n == 0)
        return;
    memset(p, 0, n);
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

// The same without any C library call, for units delivered as stand-alone
// objects that may refer to nothing but their listed entry points.
inline void SecureZeroNoLib(void* p, size_t n)
{
    volatile uint8_t* q = static_cast<volatile uint8_t*>(p);
    while (n-- > 0)
        *q++ = 0;
}

inline uint32_t LoadBe32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline uint32_t LoadLe32(const uint8_t* p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

inline uint64_t LoadBe64(const uint8_t* p)
{
    return (uint64_t{LoadBe32(p)} << 32) | LoadBe32(p + 4);
}

inline uint64_t LoadLe64(const uint8_t* p)
{
    return uint64_t{LoadLe32(p)} | (uint64_t{LoadLe32(p + 4)} << 32);
}

inline void StoreBe32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

inline void StoreLe32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

inline void StoreBe64(uint8_t* p, uint64_t v)
{
    StoreBe32(p, static_cast<uint32_t>(v >> 32));
    StoreBe32(p + 4, static_cast<uint32_t>(v));
}

inline void StoreLe64(uint8_t* p, uint64_t v)
{
    StoreLe32(p, static_cast<uint32_t>(v));
    StoreLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

namespace ct {

// Hides a value from the optimiser so mask arithmetic is not turned back
// into a branch.
template <typename T>
inline T Barrier(T v)
{
    __asm__("" : "+r"(v));
    return v;
}

// All ones when bit is 1, zero when it is 0.
inline uint32_t MaskFromBit(uint32_t bit)
{
    return 0u - Barrier(bit & 1u);
}

inline uint64_t MaskFromBit64(uint64_t bit)
{
    return uint64_t{0} - Barrier(bit & 1u);
}

// All ones when x is zero.
inline uint32_t IsZero(uint32_t x)
{
    return MaskFromBit((~x & (x - 1)) >> 31);
}

inline uint32_t Equal(uint32_t a, uint32_t b)
{
    return IsZero(a ^ b);
}

// All ones when a < b (unsigned).
inline uint32_t Less(uint32_t a, uint32_t b)
{
    return MaskFromBit(static_cast<uint32_t>((uint64_t{a} - b) >> 63));
}

inline uint32_t Select(uint32_t mask, uint32_t a, uint32_t b)
{
    return (a & mask) | (b & ~mask);
}

// A verdict computed from secrets (a tag or padding accepted, a key or a
// draw usable) becomes public here, before it is branched on. Nothing else
// may pass through. Only the constant-time check's build (TIRN_CT_CHECK,
// run under valgrind) does anything: memcheck then takes the bytes as
// defined, so a branch on them is not reported.
template <typename T>
inline T Declassify(T v)
{
#if defined(TIRN_CT_CHECK)
    VALGRIND_MAKE_MEM_DEFINED(&v, sizeof v);
#endif
    return v;
}

// 0 when the n bytes are equal, non-zero otherwise, without early exit.
inline uint32_t Compare(const uint8_t* a, const uint8_t* b, size_t n)
{
    uint32_t diff = 0;
    for (size_t i = 0; i < n; i++)
        diff |= uint32_t{a[i]} ^ b[i];
    return Barrier(diff);
}

// buf[0 .. n) moved left by a secret shift below n (and below 2^16), zeros
// coming in at the end: masked steps of 1, 2, 4, ... bytes, every byte
// read and written in each.
inline void ShiftLeftHidden(uint8_t* buf, uint32_t n, uint32_t shift)
{
    for (uint32_t bit = 0; bit < 16 && (1u << bit) < n; bit++) {
        const uint32_t step = 1u << bit;
        const uint32_t take = MaskFromBit(shift >> bit);
        for (uint32_t i = 0; i < n; i++) {
            const uint32_t next = i + step < n ? buf[i + step] : 0u;
            buf[i] = static_cast<uint8_t>(Select(take, next, buf[i]));
        }
    }
}

// buf[0 .. n) moved right by a secret shift below n (and below 2^16), zeros
// coming in at the front: the mirror of ShiftLeftHidden, which left-pads a
// minimal big-endian value back to its full width.
inline void ShiftRightHidden(uint8_t* buf, uint32_t n, uint32_t shift)
{
    for (uint32_t bit = 0; bit < 16 && (1u << bit) < n; bit++) {
        const uint32_t step = 1u << bit;
        const uint32_t take = MaskFromBit(shift >> bit);
        for (uint32_t i = n; i-- > 0;) {
            const uint32_t prev = i >= step ? buf[i - step] : 0u;
            buf[i] = static_cast<uint8_t>(Select(take, prev, buf[i]));
        }
    }
}

// Leading zero bytes of a secret big-endian value, without early exit.
inline uint32_t LeadingZeroBytes(const uint8_t* b, uint32_t n)
{
    uint32_t run = ~0u, count = 0;
    for (uint32_t i = 0; i < n; i++) {
        run &= IsZero(b[i]);
        count += run & 1;
    }
    return count;
}

// Whether the n bytes are equal: the verdict of a tag check, public once
// computed (only the verdict, not which bytes differ).
inline bool BytesEqual(const uint8_t* a, const uint8_t* b, size_t n)
{
    return Declassify(IsZero(Compare(a, b, n))) != 0;
}

} // namespace ct
} // namespace tirn

#endif
