// The SHA-2 compression function, one template for the 32-bit (SHA-224/256)
// and 64-bit (SHA-384/512) families. Rounds are fully unrolled at compile
// time; the working variables rotate by index instead of by copying.
#ifndef TIRN_HASH_SHA2_COMPRESS_H
#define TIRN_HASH_SHA2_COMPRESS_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "hash/hash_blocks.h"
#include "internal/util.h"

namespace tirn::sha2 {

// Word type, round count, constants and the rotation and shift amounts of
// the four sigma functions of each family. Internal to each unit: as
// members of types with linkage, the arrays would become unique global
// symbols.
namespace {

struct Sha256Params {
    using Word = uint32_t;
    static constexpr size_t kRounds = 64;
    static constexpr const auto& kK = kSha256K;
    static constexpr int kA[3] = {2, 13, 22}, kE[3] = {6, 11, 25};
    static constexpr int kS0[3] = {7, 18, 3}, kS1[3] = {17, 19, 10};
};

struct Sha512Params {
    using Word = uint64_t;
    static constexpr size_t kRounds = 80;
    static constexpr const auto& kK = kSha512K;
    static constexpr int kA[3] = {28, 34, 39}, kE[3] = {14, 18, 41};
    static constexpr int kS0[3] = {1, 8, 7}, kS1[3] = {19, 61, 6};
};

} // namespace

template <typename P>
inline typename P::Word LoadWord(const uint8_t* p)
{
    if constexpr (sizeof(typename P::Word) == 8)
        return LoadBe64(p);
    else
        return LoadBe32(p);
}

// The sigma functions. Without three-operand rotates the nested form saves
// two register copies; with them (BMI2) the flat form is shorter in latency.
// r0 < r1 < r2 are the rotation amounts.
template <bool Flat, typename W>
[[gnu::always_inline]] inline W BigSigma(W x, const int (&r)[3])
{
    if constexpr (Flat)
        return std::rotr(x, r[0]) ^ std::rotr(x, r[1]) ^ std::rotr(x, r[2]);
    else
        return std::rotr(std::rotr(std::rotr(x, r[2] - r[1]) ^ x, r[1] - r[0]) ^ x, r[0]);
}

template <typename W>
[[gnu::always_inline]] inline W SmallSigma(W x, const int (&r)[3])
{
    return std::rotr(std::rotr(x, r[1] - r[0]) ^ x, r[0]) ^ (x >> r[2]);
}

// The round function given W[I] + K[I]. Maj(a, b, c) = ((a ^ b) & (b ^ c)) ^ b,
// where b ^ c is the previous round's a ^ b, carried in bc.
template <typename P, size_t I, bool Flat = false>
[[gnu::always_inline]] inline void RoundCore(typename P::Word (&v)[8], typename P::Word& bc, typename P::Word wk)
{
    using W = typename P::Word;
    W& a = v[(8 - I % 8) % 8];
    W& b = v[(9 - I % 8) % 8];
    W& d = v[(11 - I % 8) % 8];
    W& e = v[(12 - I % 8) % 8];
    W& f = v[(13 - I % 8) % 8];
    W& g = v[(14 - I % 8) % 8];
    W& h = v[(15 - I % 8) % 8];
    const W t1 = h + BigSigma<Flat>(e, P::kE) + (g ^ (e & (f ^ g))) + wk;
    d += t1;
    const W ab = a ^ b;
    h = t1 + BigSigma<Flat>(a, P::kA) + ((ab & bc) ^ b);
    bc = ab;
}

// One round with its message schedule step. Message words are loaded in the
// round that first uses them: a separate load loop invites vector stores
// that the scalar rounds then stall on.
template <typename P, size_t I>
[[gnu::always_inline]] inline void Round(typename P::Word (&v)[8], typename P::Word (&w)[16], typename P::Word& bc,
                                         const uint8_t* p)
{
    using W = typename P::Word;
    if constexpr (I < 16) {
        w[I] = LoadWord<P>(p + I * sizeof(W));
    } else {
        w[I & 15] += SmallSigma(w[(I - 2) & 15], P::kS1) + w[(I - 7) & 15] + SmallSigma(w[(I - 15) & 15], P::kS0);
    }
    RoundCore<P, I>(v, bc, P::kK[I] + w[I & 15]);
}

template <typename P, size_t... I>
[[gnu::always_inline]] inline void Rounds(typename P::Word (&v)[8], typename P::Word (&w)[16],
                                          typename P::Word& bc, const uint8_t* p, std::index_sequence<I...>)
{
    (Round<P, I>(v, w, bc, p), ...);
}

template <typename P>
void Compress(typename P::Word st[8], const uint8_t* p, size_t blocks)
{
    using W = typename P::Word;
    for (; blocks > 0; blocks--, p += 16 * sizeof(W)) {
        W w[16];
        W v[8];
        for (size_t i = 0; i < 8; i++)
            v[i] = st[i];
        W bc = v[1] ^ v[2];
        Rounds<P>(v, w, bc, p, std::make_index_sequence<P::kRounds>{});
        for (size_t i = 0; i < 8; i++)
            st[i] += v[i];
    }
}

} // namespace tirn::sha2

#endif
