// Portable constant-time AES and GHASH: a bitsliced block cipher working on
// four blocks at once (no table indexed by key or data) and a bit-serial
// GF(2^128) multiply whose conditional steps are masks.
#include <array>

#include "internal/aes_backend.h"
#include "internal/util.h"

namespace tirn::aes {
namespace {

// Eight bit planes: plane b holds bit b of each of the 64 bytes of four
// blocks. Byte (row r, column c) of block k sits at bit 16r + 4c + k, so a
// whole row is one 16-bit group and "the next row" is a 16-bit rotation.
using Planes = std::array<uint64_t, 8>;

constexpr size_t kMaxRounds = 14;

struct SlicedKey {
    Planes rk[kMaxRounds + 1];
    uint32_t rounds;
};

// Offset, inside the buffer fed to the bit transposition, of input byte
// B = 16k + 4c + r: transposing swaps word index and bit-in-byte, so byte j
// of word i ends up as bit 8j + i of every plane.
constexpr std::array<uint8_t, 64> MakeSlots()
{
    std::array<uint8_t, 64> slot{};
    for (unsigned b = 0; b < 64; b++) {
        const unsigned k = b / 16, c = (b % 16) / 4, r = b % 4;
        const unsigned q = 16 * r + 4 * c + k;
        slot[b] = static_cast<uint8_t>((q & 7) * 8 + (q >> 3));
    }
    return slot;
}
constexpr std::array<uint8_t, 64> kSlot = MakeSlots();

inline void SwapMove(uint64_t& a, uint64_t& b, uint64_t mask, unsigned n)
{
    const uint64_t t = ((a >> n) ^ b) & mask;
    b ^= t;
    a ^= t << n;
}

// Swaps the three bits of the word index with the three low bits of the bit
// index; its own inverse.
void Transpose(uint64_t* w)
{
    for (int i = 0; i < 8; i += 2)
        SwapMove(w[i], w[i + 1], 0x5555555555555555ull, 1);
    for (int i : {0, 1, 4, 5})
        SwapMove(w[i], w[i + 2], 0x3333333333333333ull, 2);
    for (int i = 0; i < 4; i++)
        SwapMove(w[i], w[i + 4], 0x0F0F0F0F0F0F0F0Full, 4);
}

void Pack(const uint8_t* in, Planes& q)
{
    uint8_t buf[64];
    for (unsigned b = 0; b < 64; b++)
        buf[kSlot[b]] = in[b];
    for (unsigned i = 0; i < 8; i++)
        q[i] = LoadLe64(buf + 8 * i);
    Transpose(q.data());
}

void Unpack(Planes q, uint8_t* out)
{
    uint8_t buf[64];
    Transpose(q.data());
    for (unsigned i = 0; i < 8; i++)
        StoreLe64(buf + 8 * i, q[i]);
    for (unsigned b = 0; b < 64; b++)
        out[b] = buf[kSlot[b]];
}

// The AES S-box as a boolean circuit (Boyar-Peralta, depth 16) over the planes.
template <typename W>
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
    const W s0 = t59 ^ t63, s6 = t56 ^ ~t62, s7 = t48 ^ ~t60, t67 = t64 ^ t65, s3 = t53 ^ t66;
    const W s4 = t51 ^ t66, s5 = t47 ^ t65, s1 = t64 ^ ~s3, s2 = t55 ^ ~t67;

    q[7] = s0;
    q[6] = s1;
    q[5] = s2;
    q[4] = s3;
    q[3] = s4;
    q[2] = s5;
    q[1] = s6;
    q[0] = s7;
}

// The inverse affine map followed by XOR 0x05; InvSubBytes = this, S-box, this.
template <typename W>
void InverseAffine(W* q)
{
    W t[8];
    for (int i = 0; i < 8; i++)
        t[i] = q[(i + 2) % 8] ^ q[(i + 5) % 8] ^ q[(i + 7) % 8];
    for (int i = 0; i < 8; i++)
        q[i] = t[i];
    q[0] = ~q[0];
    q[2] = ~q[2];
}

void SubBytes(Planes& q)
{
    SubBytesCircuit(q.data());
}

void InvSubBytes(Planes& q)
{
    InverseAffine(q.data());
    SubBytesCircuit(q.data());
    InverseAffine(q.data());
}

inline uint64_t Rotr(uint64_t x, unsigned n)
{
    return (x >> n) | (x << (64 - n));
}

// Row r is rotated left by r columns: a right rotation by 4r bits of its group.
void ShiftRows(Planes& q)
{
    for (uint64_t& x : q)
        x = (x & 0x000000000000FFFFull) | ((x & 0x00000000FFF00000ull) >> 4) |
            ((x & 0x00000000000F0000ull) << 12) | ((x & 0x0000FF0000000000ull) >> 8) |
            ((x & 0x000000FF00000000ull) << 8) | ((x & 0xF000000000000000ull) >> 12) |
            ((x & 0x0FFF000000000000ull) << 4);
}

void InvShiftRows(Planes& q)
{
    for (uint64_t& x : q)
        x = (x & 0x000000000000FFFFull) | ((x & 0x000000000FFF0000ull) << 4) |
            ((x & 0x00000000F0000000ull) >> 12) | ((x & 0x0000FF0000000000ull) >> 8) |
            ((x & 0x000000FF00000000ull) << 8) | ((x & 0xFFF0000000000000ull) >> 4) |
            ((x & 0x000F000000000000ull) << 12);
}

// Multiplies every byte by x in GF(2^8).
Planes Xtime(const Planes& a)
{
    Planes r;
    r[0] = a[7];
    r[1] = a[0] ^ a[7];
    r[2] = a[1];
    r[3] = a[2] ^ a[7];
    r[4] = a[3] ^ a[7];
    r[5] = a[4];
    r[6] = a[5];
    r[7] = a[6];
    return r;
}

// out_r = 2a_r + 3a_{r+1} + a_{r+2} + a_{r+3} = 2t_r + a_{r+1} + t_{r+2}, t = a + a_{+1}.
void MixColumns(Planes& q)
{
    Planes r1, t;
    for (int b = 0; b < 8; b++) {
        r1[b] = Rotr(q[b], 16);
        t[b] = q[b] ^ r1[b];
    }
    const Planes xt = Xtime(t);
    for (int b = 0; b < 8; b++)
        q[b] = xt[b] ^ r1[b] ^ Rotr(t[b], 32);
}

// InvMixColumns = MixColumns after a_r += 4(a_r + a_{r+2}).
void InvMixColumns(Planes& q)
{
    Planes t;
    for (int b = 0; b < 8; b++)
        t[b] = q[b] ^ Rotr(q[b], 32);
    const Planes u = Xtime(Xtime(t));
    for (int b = 0; b < 8; b++)
        q[b] ^= u[b];
    MixColumns(q);
}

void AddRoundKey(Planes& q, const Planes& k)
{
    for (int b = 0; b < 8; b++)
        q[b] ^= k[b];
}

void SliceKey(const AesState* aes, SlicedKey& sk)
{
    sk.rounds = aes->rounds;
    uint8_t buf[64];
    for (uint32_t r = 0; r <= aes->rounds; r++) {
        for (unsigned p = 0; p < 16; p++) {
            const uint8_t byte = static_cast<uint8_t>(aes->key[4 * r + p / 4] >> (24 - 8 * (p % 4)));
            for (unsigned k = 0; k < 4; k++)
                buf[16 * k + p] = byte;
        }
        Pack(buf, sk.rk[r]);
    }
    SecureZero(buf, sizeof(buf));
}

// Encryption, or the equivalent inverse cipher (its schedule already has
// InvMixColumns applied) with the inverse steps.
template <void (*Sub)(Planes&), void (*Shift)(Planes&), void (*Mix)(Planes&)>
void Crypt4(const SlicedKey& sk, const uint8_t* in, uint8_t* out)
{
    Planes q;
    Pack(in, q);
    AddRoundKey(q, sk.rk[0]);
    for (uint32_t r = 1; r < sk.rounds; r++) {
        Sub(q);
        Shift(q);
        Mix(q);
        AddRoundKey(q, sk.rk[r]);
    }
    Sub(q);
    Shift(q);
    AddRoundKey(q, sk.rk[sk.rounds]);
    Unpack(q, out);
}

constexpr auto Encrypt4 = Crypt4<SubBytes, ShiftRows, MixColumns>;
constexpr auto Decrypt4 = Crypt4<InvSubBytes, InvShiftRows, InvMixColumns>;

void Xor16(uint8_t* out, const uint8_t* a, const uint8_t* b)
{
    for (int i = 0; i < 16; i++)
        out[i] = a[i] ^ b[i];
}

void PortableEncryptBlock(const AesState* aes, const uint8_t* in, uint8_t* out)
{
    SlicedKey sk;
    SliceKey(aes, sk);
    uint8_t buf[64] = {};
    for (int i = 0; i < 16; i++)
        buf[i] = in[i];
    Encrypt4(sk, buf, buf);
    for (int i = 0; i < 16; i++)
        out[i] = buf[i];
    SecureZero(&sk, sizeof(sk));
}

void PortableCbcEncrypt(AesState* aes, uint8_t* out, const uint8_t* in, size_t blocks)
{
    SlicedKey sk;
    SliceKey(aes, sk);
    uint8_t buf[64] = {};
    for (size_t n = 0; n < blocks; n++, in += 16, out += 16) {
        Xor16(buf, aes->reg, in);
        Encrypt4(sk, buf, buf);
        for (int i = 0; i < 16; i++)
            out[i] = aes->reg[i] = buf[i];
    }
    SecureZero(&sk, sizeof(sk));
}

void PortableCbcDecrypt(AesState* aes, uint8_t* out, const uint8_t* in, size_t blocks)
{
    SlicedKey sk;
    SliceKey(aes, sk);
    uint8_t cipher[64], plain[64];
    while (blocks > 0) {
        const size_t n = blocks < 4 ? blocks : 4;
        for (size_t i = 0; i < 16 * n; i++)
            cipher[i] = in[i];
        Decrypt4(sk, cipher, plain);
        for (size_t b = 0; b < n; b++) {
            Xor16(out + 16 * b, plain + 16 * b, b == 0 ? aes->reg : cipher + 16 * (b - 1));
        }
        for (int i = 0; i < 16; i++)
            aes->reg[i] = aes->tmp[i] = cipher[16 * (n - 1) + i];
        in += 16 * n;
        out += 16 * n;
        blocks -= n;
    }
    SecureZero(&sk, sizeof(sk));
    SecureZero(plain, sizeof(plain));
}

void PortableCtr32(const AesState* aes, const uint8_t* ctr, uint8_t* out, const uint8_t* in, size_t len)
{
    SlicedKey sk;
    SliceKey(aes, sk);
    uint8_t blocks[64], stream[64];
    uint32_t counter = LoadBe32(ctr + 12);
    while (len > 0) {
        for (int b = 0; b < 4; b++) {
            for (int i = 0; i < 12; i++)
                blocks[16 * b + i] = ctr[i];
            StoreBe32(blocks + 16 * b + 12, counter++);
        }
        Encrypt4(sk, blocks, stream);
        const size_t n = len < 64 ? len : 64;
        for (size_t i = 0; i < n; i++)
            out[i] = in[i] ^ stream[i];
        in += n;
        out += n;
        len -= n;
    }
    SecureZero(&sk, sizeof(sk));
    SecureZero(stream, sizeof(stream));
}

// x = x * H in GF(2^128), bit-serial over the bits of x.
void GfMul(uint64_t& xh, uint64_t& xl, uint64_t hh, uint64_t hl)
{
    uint64_t zh = 0, zl = 0, vh = hh, vl = hl;
    for (int i = 0; i < 128; i++) {
        const uint64_t bit = i < 64 ? xh >> (63 - i) : xl >> (127 - i);
        const uint64_t m = ct::MaskFromBit64(bit);
        zh ^= vh & m;
        zl ^= vl & m;
        const uint64_t carry = ct::MaskFromBit64(vl);
        vl = (vl >> 1) | (vh << 63);
        vh = (vh >> 1) ^ (0xE100000000000000ull & carry);
    }
    xh = zh;
    xl = zl;
}

void PortableGhash(const AesState* aes, uint8_t* x, const uint8_t* data, size_t len)
{
    const uint64_t hh = LoadBe64(aes->H), hl = LoadBe64(aes->H + 8);
    uint64_t xh = LoadBe64(x), xl = LoadBe64(x + 8);
    while (len > 0) {
        uint8_t block[16] = {};
        const size_t n = len < 16 ? len : 16;
        for (size_t i = 0; i < n; i++)
            block[i] = data[i];
        xh ^= LoadBe64(block);
        xl ^= LoadBe64(block + 8);
        GfMul(xh, xl, hh, hl);
        data += n;
        len -= n;
    }
    StoreBe64(x, xh);
    StoreBe64(x + 8, xl);
}

constexpr Backend kPortable = {PortableEncryptBlock, PortableCbcEncrypt, PortableCbcDecrypt, PortableCtr32,
                               PortableGhash};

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
    SubBytesCircuit(q);
    uint32_t r = 0;
    for (int b = 0; b < 8; b++)
        for (int j = 0; j < 4; j++)
            r |= ((q[b] >> j) & 1u) << (8 * j + b);
    return r;
}

} // namespace tirn::aes
