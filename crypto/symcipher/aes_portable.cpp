// Portable constant-time AES and GHASH. The block cipher is bitsliced over
// eight blocks in 128-bit words (plain vector arithmetic, nothing beyond the
// baseline instruction set; no table indexed by key or data). GHASH multiplies
// with ordinary integer products whose operand bits are spread four apart, so
// no carry ever reaches a bit that is kept.
#include <array>
#include <bit>
#include <cstring>

#include "symcipher/aes_backend.h"
#include "internal/util.h"

namespace tirn::aes {
namespace {

// Lane c of a word is column c of the state; inside a lane, byte r is row r
// and bit k of that byte belongs to block k.
using Word = uint32_t __attribute__((vector_size(16)));
// Plane b holds bit b of every state byte of the eight blocks.
using Planes = std::array<Word, 8>;

constexpr size_t kBlocks = 8;
constexpr size_t kChunk = 16 * kBlocks;
constexpr size_t kMaxRounds = 14;

struct SlicedKey {
    Planes rk[kMaxRounds + 1];
    uint32_t rounds;
};

Word Splat(uint32_t x)
{
    return Word{x, x, x, x};
}

// A block as four little-endian column words.
Word LoadBlock(const uint8_t* p)
{
    if constexpr (std::endian::native == std::endian::little) {
        Word w;
        memcpy(&w, p, sizeof(w));
        return w;
    } else {
        return Word{LoadLe32(p), LoadLe32(p + 4), LoadLe32(p + 8), LoadLe32(p + 12)};
    }
}

void StoreBlock(uint8_t* p, Word w)
{
    if constexpr (std::endian::native == std::endian::little) {
        memcpy(p, &w, sizeof(w));
    } else {
        for (int c = 0; c < 4; c++)
            StoreLe32(p + 4 * c, w[c]);
    }
}

inline void SwapMove(Word& a, Word& b, uint32_t mask, unsigned n)
{
    const Word t = ((a >> n) ^ b) & mask;
    b ^= t;
    a ^= t << n;
}

// Swaps the three bits of the word index with the three low bits of the bit
// index: block words become bit planes and back (its own inverse).
void Transpose(Planes& w)
{
    #pragma GCC unroll 8
    for (int i = 0; i < 8; i += 2)
        SwapMove(w[i], w[i + 1], 0x55555555u, 1);
    #pragma GCC unroll 8
    for (int i : {0, 1, 4, 5})
        SwapMove(w[i], w[i + 2], 0x33333333u, 2);
    #pragma GCC unroll 8
    for (int i = 0; i < 4; i++)
        SwapMove(w[i], w[i + 4], 0x0F0F0F0Fu, 4);
}

// The AES S-box as a boolean circuit (Boyar-Peralta, depth 16) over the
// planes. Without kConstant the result lacks the affine constant 0x63, which
// the encryption round keys then carry.
template <bool kConstant, typename W>
void SubBytesCircuit(W* q)
{
    const W x0 = q[7], x1 = q[6], x2 = q[5], x3 = q[4], x4 = q[3], x5 = q[2], x6 = q[1], x7 = q[0];

    const W y14 = x3 ^ x5, y13 = x0 ^ x6, y9 = x0 ^ x3, y8 = x0 ^ x5, t0 = x1 ^ x2, y1 = t0 ^ x7;
    const W y4 = y1 ^ x3, y12 = y13 ^ y14, y2 = y1 ^ x0, y5 = y1 ^ x6, y3 = y5 ^ y8, t1 = x4 ^ y12;
    const W y15 = t1 ^ x5, y20 = t1 ^ x1, y6 = y15 ^ x7, y10 = y15 ^ t0, y11 = y20 ^ y9, y7 = x7 ^ y11;
    const W y17 = y10 ^ y11, y19 = y10 ^ y8, y16 = t0 ^ y11, y21 = y13 ^ y16, y18 = x0 ^ y16;

    const W t2 = y12 & y15, t3 = y3 & y6, t4 = t3 ^ t2, t5 = y4 & x7, t6 = t5 ^ t2, t7 = y13 & y16;
    const W t8 = y5 & y1, t9 = t8 ^ t7, t10 = y2 & y7, t11 = t10 ^ t7, t12 = y9 & y11, t13 = y14 & y17;
    const W t14 = t13 ^ t12, t15 = y8 & y10, t16 = t15 ^ t12, t17 = t4 ^ t14, t18 = t6 ^ t16;
    const W t19 = t9 ^ t14, t20 = t11 ^ t16, t21 = t17 ^ y20, t22 = t18 ^ y19, t23 = t19 ^ y21;
    const W t24 = t20 ^ y18;

    const W t25 = t21 ^ t22, t26 = t21 & t23, t27 = t24 ^ t26, t28 = t25 & t27, t29 = t28 ^ t22;
    const W t30 = t23 ^ t24, t31 = t22 ^ t26, t32 = t31 & t30, t33 = t32 ^ t24, t34 = t23 ^ t33;
    const W t35 = t27 ^ t33, t36 = t24 & t35, t37 = t36 ^ t34, t38 = t27 ^ t36, t39 = t29 & t38;
    const W t40 = t25 ^ t39;

    const W t41 = t40 ^ t37, t42 = t29 ^ t33, t43 = t29 ^ t40, t44 = t33 ^ t37, t45 = t42 ^ t41;
    const W z0 = t44 & y15, z1 = t37 & y6, z2 = t33 & x7, z3 = t43 & y16, z4 = t40 & y1, z5 = t29 & y7;
    const W z6 = t42 & y11, z7 = t45 & y17, z8 = t41 & y10, z9 = t44 & y12, z10 = t37 & y3;
    const W z11 = t33 & y4, z12 = t43 & y13, z13 = t40 & y5, z14 = t29 & y2, z15 = t42 & y9;
    const W z16 = t45 & y14, z17 = t41 & y8;

    const W t46 = z15 ^ z16, t47 = z10 ^ z11, t48 = z5 ^ z13, t49 = z9 ^ z10, t50 = z2 ^ z12;
    const W t51 = z2 ^ z5, t52 = z7 ^ z8, t53 = z0 ^ z3, t54 = z6 ^ z7, t55 = z16 ^ z17, t56 = z12 ^ t48;
    const W t57 = t50 ^ t53, t58 = z4 ^ t46, t59 = z3 ^ t54, t60 = t46 ^ t57, t61 = z14 ^ t57;
    const W t62 = t52 ^ t58, t63 = t49 ^ t58, t64 = z4 ^ t59, t65 = t61 ^ t62, t66 = z1 ^ t63;
    const W s0 = t59 ^ t63, s6 = t56 ^ t62, s7 = t48 ^ t60, t67 = t64 ^ t65, s3 = t53 ^ t66;
    const W s4 = t51 ^ t66, s5 = t47 ^ t65, s1 = t64 ^ s3, s2 = t55 ^ t67;

    q[7] = s0;
    q[6] = kConstant ? ~s1 : s1;
    q[5] = kConstant ? ~s2 : s2;
    q[4] = s3;
    q[3] = s4;
    q[2] = s5;
    q[1] = kConstant ? ~s6 : s6;
    q[0] = kConstant ? ~s7 : s7;
}

// The linear part of the inverse affine map. The inverse S-box is this,
// S-box, this, with 0x63 added at the input: the decryption round keys
// that feed one carry it, and the constants of the affine maps cancel.
void InverseLinear(Planes& q)
{
    Planes t;
    #pragma GCC unroll 8
    for (int i = 0; i < 8; i++)
        t[i] = q[(i + 2) % 8] ^ q[(i + 5) % 8] ^ q[(i + 7) % 8];
    q = t;
}

void InvSubBytes(Planes& q)
{
    InverseLinear(q);
    SubBytesCircuit<false>(q.data());
    InverseLinear(q);
}

// ShiftRows is never applied to the state: after s skipped shifts the byte
// of row r, column c sits at column c - s*r. The rounds instead mix the
// columns as they stand then (s mod 4 = S), and each round key is stored
// with the same displacement.

// Lane c takes lane c + n.
template <unsigned n>
inline Word RotateLanes(Word x)
{
    if constexpr (n % 4 == 0)
        return x;
    else
        return __builtin_shufflevector(x, x, n % 4, (n + 1) % 4, (n + 2) % 4, (n + 3) % 4);
}

// Every byte takes the one of the next row of its column.
template <unsigned S>
inline Word NextRow(Word x)
{
    return RotateLanes<S>((x >> 8) | (x << 24));
}

// ... and of the row after that: the halves of each lane swap places.
template <unsigned S>
inline Word RowAfterNext(Word x)
{
    using Halves = uint16_t __attribute__((vector_size(16)));
    const Halves h = reinterpret_cast<Halves>(x);
    return RotateLanes<2 * S>(reinterpret_cast<Word>(__builtin_shufflevector(h, h, 1, 0, 3, 2, 5, 4, 7, 6)));
}

// Multiplies every byte by x in GF(2^8).
Planes Xtime(const Planes& a)
{
    return {a[7], a[0] ^ a[7], a[1], a[2] ^ a[7], a[3] ^ a[7], a[4], a[5], a[6]};
}

// out_r = 2a_r + 3a_{r+1} + a_{r+2} + a_{r+3} = 2t_r + a_{r+1} + t_{r+2}, t = a + a_{+1}.
template <unsigned S>
void MixColumns(Planes& q)
{
    Planes r1, t;
    #pragma GCC unroll 8
    for (int b = 0; b < 8; b++) {
        r1[b] = NextRow<S>(q[b]);
        t[b] = q[b] ^ r1[b];
    }
    const Planes xt = Xtime(t);
    #pragma GCC unroll 8
    for (int b = 0; b < 8; b++)
        q[b] = xt[b] ^ r1[b] ^ RowAfterNext<S>(t[b]);
}

// InvMixColumns = MixColumns after a_r += 4(a_r + a_{r+2}).
template <unsigned S>
void InvMixColumns(Planes& q)
{
    Planes t;
    #pragma GCC unroll 8
    for (int b = 0; b < 8; b++)
        t[b] = q[b] ^ RowAfterNext<S>(q[b]);
    const Planes u = Xtime(Xtime(t));
    #pragma GCC unroll 8
    for (int b = 0; b < 8; b++)
        q[b] ^= u[b];
    MixColumns<S>(q);
}

void AddRoundKey(Planes& q, const Planes& k)
{
    #pragma GCC unroll 8
    for (int b = 0; b < 8; b++)
        q[b] ^= k[b];
}

// Displacement of the rows after round r: ShiftRows moves them one way,
// InvShiftRows the other.
unsigned Shift(uint32_t r, bool decrypt)
{
    return (decrypt ? 4 - r % 4 : r) % 4;
}

template <unsigned S, bool kDecrypt>
void Round(Planes& q, const Planes& k)
{
    if constexpr (kDecrypt) {
        InvSubBytes(q);
        InvMixColumns<S>(q);
    } else {
        SubBytesCircuit<false>(q.data());
        MixColumns<S>(q);
    }
    AddRoundKey(q, k);
}

// Eight blocks, each as its four column words, through the cipher or the
// equivalent inverse cipher (its schedule already has InvMixColumns
// applied). The displacement cycles with period four, so the rounds go four
// to a pass.
template <bool kDecrypt>
[[gnu::flatten]] void Crypt(const SlicedKey& sk, Planes& blocks)
{
    constexpr unsigned kStep = kDecrypt ? 3 : 1;
    Planes q = blocks;
    Transpose(q);
    AddRoundKey(q, sk.rk[0]);
    const Planes* k = sk.rk + 1;
    const Planes* last = sk.rk + sk.rounds;
    for (;;) {
        Round<kStep, kDecrypt>(q, *k);
        if (++k == last)
            break;
        Round<2 * kStep % 4, kDecrypt>(q, *k);
        if (++k == last)
            break;
        Round<3 * kStep % 4, kDecrypt>(q, *k);
        if (++k == last)
            break;
        Round<0, kDecrypt>(q, *k);
        if (++k == last)
            break;
    }
    if constexpr (kDecrypt)
        InvSubBytes(q);
    else
        SubBytesCircuit<false>(q.data());
    AddRoundKey(q, *last);
    // 10 and 14 rounds leave rows 1 and 3 two columns off, 12 rounds none.
    if (Shift(sk.rounds, kDecrypt) == 2) {
        const Word odd = Splat(0xFF00FF00u);
        #pragma GCC unroll 8
        for (Word& x : q)
            x = (x & ~odd) | (RotateLanes<2>(x) & odd);
    }
    Transpose(q);
    blocks = q;
}

// Round key r displaced as the state is after round r, broadcast to every
// block, with the S-box constant on the keys next to an S-box.
void SliceKey(const AesState* aes, bool decrypt, SlicedKey& sk)
{
    sk.rounds = aes->rounds;
    for (uint32_t r = 0; r <= aes->rounds; r++) {
        const uint32_t* w = aes->key + 4 * r;
        const unsigned s = Shift(r, decrypt);
        uint32_t lanes[4];
        for (unsigned c = 0; c < 4; c++) {
            lanes[c] = 0;
            for (unsigned row = 0; row < 4; row++)
                lanes[c] |= ((w[(c - s * row) % 4] >> (24 - 8 * row)) & 0xFF) << (8 * row);
            if (decrypt ? r < aes->rounds : r > 0)
                lanes[c] ^= 0x63636363u;
        }
        const Word key{lanes[0], lanes[1], lanes[2], lanes[3]};
        for (unsigned b = 0; b < 8; b++) {
            const Word bits = (key >> b) & 0x01010101u;
            sk.rk[r][b] = (bits << 8) - bits;
        }
        SecureZero(lanes, sizeof(lanes));
    }
}

void PortableEncryptBlock(const AesState* aes, const uint8_t* in, uint8_t* out)
{
    SlicedKey sk;
    SliceKey(aes, false, sk);
    Planes b{};
    b[0] = LoadBlock(in);
    Crypt<false>(sk, b);
    StoreBlock(out, b[0]);
    SecureZero(&sk, sizeof(sk));
    SecureZero(&b, sizeof(b));
}

// Chained, so one block per pass.
void PortableCbcEncrypt(AesState* aes, uint8_t* out, const uint8_t* in, size_t blocks)
{
    SlicedKey sk;
    SliceKey(aes, false, sk);
    Word chain = LoadBlock(aes->reg);
    for (size_t n = 0; n < blocks; n++, in += 16, out += 16) {
        Planes b{};
        b[0] = chain ^ LoadBlock(in);
        Crypt<false>(sk, b);
        chain = b[0];
        StoreBlock(out, chain);
    }
    StoreBlock(aes->reg, chain);
    SecureZero(&sk, sizeof(sk));
}

void PortableCbcDecrypt(AesState* aes, uint8_t* out, const uint8_t* in, size_t blocks)
{
    SlicedKey sk;
    SliceKey(aes, true, sk);
    Word chain = LoadBlock(aes->reg);
    Planes plain;
    while (blocks > 0) {
        const size_t n = blocks < kBlocks ? blocks : kBlocks;
        Planes cipher{};
        for (size_t k = 0; k < n; k++)
            cipher[k] = LoadBlock(in + 16 * k);
        plain = cipher;
        Crypt<true>(sk, plain);
        for (size_t k = 0; k < n; k++) {
            StoreBlock(out + 16 * k, plain[k] ^ chain);
            chain = cipher[k];
        }
        in += 16 * n;
        out += 16 * n;
        blocks -= n;
    }
    StoreBlock(aes->reg, chain);
    StoreBlock(aes->tmp, chain);
    SecureZero(&sk, sizeof(sk));
    SecureZero(&plain, sizeof(plain));
}

void PortableCtr32(const AesState* aes, const uint8_t* ctr, uint8_t* out, const uint8_t* in, size_t len)
{
    SlicedKey sk;
    SliceKey(aes, false, sk);
    const uint32_t w0 = LoadLe32(ctr), w1 = LoadLe32(ctr + 4), w2 = LoadLe32(ctr + 8);
    uint32_t counter = LoadBe32(ctr + 12);
    Planes stream;
    uint8_t tail[kChunk];
    while (len > 0) {
        #pragma GCC unroll 8
        for (size_t k = 0; k < kBlocks; k++)
            stream[k] = Word{w0, w1, w2, __builtin_bswap32(counter++)};
        Crypt<false>(sk, stream);
        if (len < kChunk) {
            for (size_t k = 0; k < kBlocks; k++)
                StoreBlock(tail + 16 * k, stream[k]);
            for (size_t i = 0; i < len; i++)
                out[i] = in[i] ^ tail[i];
            SecureZero(tail, sizeof(tail));
            break;
        }
        #pragma GCC unroll 8
        for (size_t k = 0; k < kBlocks; k++)
            StoreBlock(out + 16 * k, LoadBlock(in + 16 * k) ^ stream[k]);
        in += kChunk;
        out += kChunk;
        len -= kChunk;
    }
    SecureZero(&sk, sizeof(sk));
    SecureZero(&stream, sizeof(stream));
}

using u128 = unsigned __int128;

constexpr uint64_t kEvery4th = 0x1111111111111111ull;

// A 64-bit half of the hash key prepared for CarrylessMul: its bits from 4
// up in four lanes of bits four apart, and a mask for each of its low four
// bits. A lane then has 15 bits, so no column of an integer product sums
// more than 15 ones and the carries stay inside the three bits above it.
struct KeyHalf {
    uint64_t lane[4];
    uint64_t low[4];
};

KeyHalf SplitKey(uint64_t h)
{
    KeyHalf k;
    for (unsigned a = 0; a < 4; a++) {
        k.lane[a] = h & (kEvery4th << a) & ~uint64_t{0xF};
        k.low[a] = ct::MaskFromBit64(h >> a);
    }
    return k;
}

// Product of h and y as polynomials over GF(2).
u128 CarrylessMul(const KeyHalf& h, uint64_t y)
{
    const uint64_t y0 = y & kEvery4th, y1 = y & (kEvery4th << 1), y2 = y & (kEvery4th << 2),
                   y3 = y & (kEvery4th << 3);
    const uint64_t h0 = h.lane[0], h1 = h.lane[1], h2 = h.lane[2], h3 = h.lane[3];
    const auto mul = [](uint64_t a, uint64_t b) { return u128{a} * b; };
    const u128 z0 = mul(h0, y0) ^ mul(h1, y3) ^ mul(h2, y2) ^ mul(h3, y1);
    const u128 z1 = mul(h0, y1) ^ mul(h1, y0) ^ mul(h2, y3) ^ mul(h3, y2);
    const u128 z2 = mul(h0, y2) ^ mul(h1, y1) ^ mul(h2, y0) ^ mul(h3, y3);
    const u128 z3 = mul(h0, y3) ^ mul(h1, y2) ^ mul(h2, y1) ^ mul(h3, y0);
    const u128 m = (u128{kEvery4th} << 64) | kEvery4th;
    const u128 z = (z0 & m) | (z1 & (m << 1)) | (z2 & (m << 2)) | (z3 & (m << 3));
    // The low four bits of h times y.
    const uint64_t m0 = y & h.low[0], m1 = y & h.low[1], m2 = y & h.low[2], m3 = y & h.low[3];
    const uint64_t lo = m0 ^ (m1 << 1) ^ (m2 << 2) ^ (m3 << 3), hi = (m1 >> 63) ^ (m2 >> 62) ^ (m3 >> 61);
    return z ^ ((u128{hi} << 64) | lo);
}

struct HashKey {
    KeyHalf hi, lo, sum;
};

// x = x * H in GF(2^128), bit-reflected as GCM defines it: a Karatsuba
// product of the big-endian halves, one bit up, then folded by shifts.
void GfMul(uint64_t& xh, uint64_t& xl, const HashKey& key)
{
    const u128 hi = CarrylessMul(key.hi, xh), lo = CarrylessMul(key.lo, xl);
    const u128 mid = CarrylessMul(key.sum, xh ^ xl) ^ hi ^ lo;
    const auto high = [](u128 v) { return static_cast<uint64_t>(v >> 64); };
    const auto low = [](u128 v) { return static_cast<uint64_t>(v); };
    uint64_t x3 = high(hi), x2 = low(hi) ^ high(mid), x1 = high(lo) ^ low(mid), x0 = low(lo);
    x3 = (x3 << 1) | (x2 >> 63);
    x2 = (x2 << 1) | (x1 >> 63);
    x1 = (x1 << 1) | (x0 >> 63);
    x0 <<= 1;
    // x^128 = x^7 + x^2 + x + 1; the low half times it, twice over for the
    // bits the first fold pushes past the top.
    const uint64_t d = x1 ^ (x0 << 63) ^ (x0 << 62) ^ (x0 << 57);
    xh = x3 ^ d ^ (d >> 1) ^ (d >> 2) ^ (d >> 7);
    xl = x2 ^ x0 ^ ((x0 >> 1) | (d << 63)) ^ ((x0 >> 2) | (d << 62)) ^ ((x0 >> 7) | (d << 57));
}

void PortableGhash(const AesState* aes, uint8_t* x, const uint8_t* data, size_t len)
{
    const uint64_t hh = LoadBe64(aes->H), hl = LoadBe64(aes->H + 8);
    HashKey key{SplitKey(hh), SplitKey(hl), SplitKey(hh ^ hl)};
    uint64_t xh = LoadBe64(x), xl = LoadBe64(x + 8);
    for (; len >= 16; data += 16, len -= 16) {
        xh ^= LoadBe64(data);
        xl ^= LoadBe64(data + 8);
        GfMul(xh, xl, key);
    }
    if (len > 0) {
        uint8_t block[16] = {};
        memcpy(block, data, len);
        xh ^= LoadBe64(block);
        xl ^= LoadBe64(block + 8);
        GfMul(xh, xl, key);
        SecureZero(block, sizeof(block));
    }
    StoreBe64(x, xh);
    StoreBe64(x + 8, xl);
    SecureZero(&key, sizeof(key));
}

constexpr Backend kPortable = {PortableEncryptBlock, PortableCbcEncrypt, PortableCbcDecrypt, PortableCtr32,
                               PortableGhash, nullptr, nullptr};

} // namespace

const Backend& PortableBackend()
{
    return kPortable;
}

uint32_t SubWord(uint32_t w)
{
    uint32_t q[8] = {};
    for (int b = 0; b < 8; b++)
        for (int j = 0; j < 4; j++)
            q[b] |= ((w >> (8 * j + b)) & 1u) << j;
    SubBytesCircuit<true>(q);
    uint32_t r = 0;
    for (int b = 0; b < 8; b++)
        for (int j = 0; j < 4; j++)
            r |= ((q[b] >> j) & 1u) << (8 * j + b);
    return r;
}

} // namespace tirn::aes
