// AES-NI/PCLMULQDQ and VAES/VPCLMULQDQ (512-bit) code paths of AES and GHASH.
//
// Round keys are stored as big-endian words; they are byte-swapped into
// registers at the start of each call (the decryption schedule is already
// the equivalent inverse cipher that AESDEC expects).
//
// GHASH works on byte-reversed blocks, where the bit order of a GCM field
// element is reversed. There, with H' = H * x (reduced), the carry-less
// product of X and H' followed by two folding steps with 0xC2 << 56 is the
// reversed X * H: a Montgomery multiplication by x^-128. Powers of H are
// formed the same way, so several blocks can be multiplied by their power
// and summed before one reduction.
#include "internal/aes_backend.h"
#include "internal/cpu.h"
#include "internal/util.h"

#if defined(__x86_64__)
#include <immintrin.h>

#define TIRN_AESNI __attribute__((target("aes,pclmul,ssse3,sse4.1")))
#define TIRN_VAES                                                                                             \
    __attribute__((target("aes,pclmul,ssse3,sse4.1,avx,avx2,avx512f,avx512vl,avx512bw,vaes,vpclmulqdq")))

namespace tirn::aes {
namespace {

constexpr uint32_t kAesNiFeatures = cpu::kAesNi | cpu::kPclmul | cpu::kSsse3 | cpu::kSse41;
constexpr uint32_t kVaesFeatures = kAesNiFeatures | cpu::kAvx | cpu::kAvx2 | cpu::kAvx512F | cpu::kAvx512VL |
                                   cpu::kAvx512BW | cpu::kVaes | cpu::kVpclmul;

struct RoundKeys {
    __m128i k[15];
    uint32_t rounds;
};

TIRN_AESNI inline __m128i WordSwap()
{
    return _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
}

TIRN_AESNI inline __m128i ByteReverse()
{
    return _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

TIRN_AESNI inline __m128i Load(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

TIRN_AESNI inline void Store(uint8_t* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

TIRN_AESNI void LoadKeys(const AesState* aes, RoundKeys& rk)
{
    const __m128i swap = WordSwap();
    rk.rounds = aes->rounds;
    for (uint32_t i = 0; i <= aes->rounds; i++)
        rk.k[i] = _mm_shuffle_epi8(Load(reinterpret_cast<const uint8_t*>(aes->key + 4 * i)), swap);
}

TIRN_AESNI inline __m128i EncryptOne(const RoundKeys& rk, __m128i x)
{
    x = _mm_xor_si128(x, rk.k[0]);
    for (uint32_t r = 1; r < rk.rounds; r++)
        x = _mm_aesenc_si128(x, rk.k[r]);
    return _mm_aesenclast_si128(x, rk.k[rk.rounds]);
}

// Eight blocks side by side through the rounds.
template <bool Decrypt>
TIRN_AESNI inline void Rounds8(const RoundKeys& rk, __m128i* b)
{
    for (int i = 0; i < 8; i++)
        b[i] = _mm_xor_si128(b[i], rk.k[0]);
    for (uint32_t r = 1; r < rk.rounds; r++)
        for (int i = 0; i < 8; i++)
            b[i] = Decrypt ? _mm_aesdec_si128(b[i], rk.k[r]) : _mm_aesenc_si128(b[i], rk.k[r]);
    for (int i = 0; i < 8; i++)
        b[i] = Decrypt ? _mm_aesdeclast_si128(b[i], rk.k[rk.rounds]) : _mm_aesenclast_si128(b[i], rk.k[rk.rounds]);
}

TIRN_AESNI void NiEncryptBlock(const AesState* aes, const uint8_t* in, uint8_t* out)
{
    RoundKeys rk;
    LoadKeys(aes, rk);
    Store(out, EncryptOne(rk, Load(in)));
    SecureZero(&rk, sizeof(rk));
}

// Serial by nature. The next plaintext block and the first round key enter
// through the last round's key, keeping the XOR off the chain.
TIRN_AESNI void NiCbcEncrypt(AesState* aes, uint8_t* out, const uint8_t* in, size_t blocks)
{
    RoundKeys rk;
    LoadKeys(aes, rk);
    const __m128i last = rk.k[rk.rounds];
    __m128i x = _mm_xor_si128(_mm_xor_si128(Load(in), Load(aes->reg)), rk.k[0]);
    __m128i c = x;
    for (size_t n = 0; n < blocks; n++) {
        for (uint32_t r = 1; r < rk.rounds; r++)
            x = _mm_aesenc_si128(x, rk.k[r]);
        if (n + 1 < blocks) {
            const __m128i t = _mm_xor_si128(Load(in + 16 * (n + 1)), rk.k[0]);
            x = _mm_aesenclast_si128(x, _mm_xor_si128(last, t));
            c = _mm_xor_si128(x, t);
        } else {
            c = _mm_aesenclast_si128(x, last);
        }
        Store(out + 16 * n, c);
    }
    Store(aes->reg, c);
    SecureZero(&rk, sizeof(rk));
}

// Decrypts whole blocks one at a time; `prev` carries the chain.
TIRN_AESNI __m128i NiCbcDecryptSerial(const RoundKeys& rk, __m128i prev, uint8_t* out, const uint8_t* in,
                                      size_t blocks)
{
    for (size_t n = 0; n < blocks; n++, in += 16, out += 16) {
        const __m128i c = Load(in);
        __m128i x = _mm_xor_si128(c, rk.k[0]);
        for (uint32_t r = 1; r < rk.rounds; r++)
            x = _mm_aesdec_si128(x, rk.k[r]);
        Store(out, _mm_xor_si128(_mm_aesdeclast_si128(x, rk.k[rk.rounds]), prev));
        prev = c;
    }
    return prev;
}

TIRN_AESNI void NiCbcDecrypt(AesState* aes, uint8_t* out, const uint8_t* in, size_t blocks)
{
    RoundKeys rk;
    LoadKeys(aes, rk);
    __m128i prev = Load(aes->reg);
    for (; blocks >= 8; blocks -= 8, in += 128, out += 128) {
        __m128i c[8], b[8];
        for (int i = 0; i < 8; i++)
            b[i] = c[i] = Load(in + 16 * i);
        Rounds8<true>(rk, b);
        Store(out, _mm_xor_si128(b[0], prev));
        for (int i = 1; i < 8; i++)
            Store(out + 16 * i, _mm_xor_si128(b[i], c[i - 1]));
        prev = c[7];
    }
    prev = NiCbcDecryptSerial(rk, prev, out, in, blocks);
    Store(aes->reg, prev);
    Store(aes->tmp, prev);
    SecureZero(&rk, sizeof(rk));
}

// The counter block byte-reversed, so that its last 32 bits are lane 0 and
// inc32 is a 32-bit lane addition (wrapping as GCM requires).
TIRN_AESNI inline __m128i ReversedCounter(const uint8_t* ctr)
{
    return _mm_shuffle_epi8(Load(ctr), ByteReverse());
}

TIRN_AESNI void XorPartial(uint8_t* out, const uint8_t* in, __m128i ks, size_t n)
{
    alignas(16) uint8_t stream[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(stream), ks);
    for (size_t i = 0; i < n; i++)
        out[i] = in[i] ^ stream[i];
    SecureZero(stream, sizeof(stream));
}

// Counter mode from a reversed counter; returns the counter after the last block used.
TIRN_AESNI __m128i NiCtrBlocks(const RoundKeys& rk, __m128i rctr, uint8_t* out, const uint8_t* in, size_t len)
{
    const __m128i rev = ByteReverse();
    const __m128i one = _mm_set_epi32(0, 0, 0, 1);
    for (; len >= 128; len -= 128, in += 128, out += 128) {
        __m128i b[8];
        for (int i = 0; i < 8; i++) {
            b[i] = _mm_shuffle_epi8(rctr, rev);
            rctr = _mm_add_epi32(rctr, one);
        }
        Rounds8<false>(rk, b);
        for (int i = 0; i < 8; i++)
            Store(out + 16 * i, _mm_xor_si128(b[i], Load(in + 16 * i)));
    }
    for (; len > 0; in += 16, out += 16) {
        const __m128i ks = EncryptOne(rk, _mm_shuffle_epi8(rctr, rev));
        rctr = _mm_add_epi32(rctr, one);
        if (len < 16) {
            XorPartial(out, in, ks, len);
            break;
        }
        Store(out, _mm_xor_si128(ks, Load(in)));
        len -= 16;
    }
    return rctr;
}

TIRN_AESNI void NiCtr32(const AesState* aes, const uint8_t* ctr, uint8_t* out, const uint8_t* in, size_t len)
{
    RoundKeys rk;
    LoadKeys(aes, rk);
    NiCtrBlocks(rk, ReversedCounter(ctr), out, in, len);
    SecureZero(&rk, sizeof(rk));
}

// ---- GHASH ----

// A 256-bit carry-less product, before reduction.
struct Wide {
    __m128i lo, hi;
};

TIRN_AESNI inline Wide ClMul(__m128i a, __m128i b)
{
    const __m128i lo = _mm_clmulepi64_si128(a, b, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(a, b, 0x11);
    const __m128i mid = _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x01), _mm_clmulepi64_si128(a, b, 0x10));
    return {_mm_xor_si128(lo, _mm_slli_si128(mid, 8)), _mm_xor_si128(hi, _mm_srli_si128(mid, 8))};
}

TIRN_AESNI inline void Accumulate(Wide& acc, Wide w)
{
    acc.lo = _mm_xor_si128(acc.lo, w.lo);
    acc.hi = _mm_xor_si128(acc.hi, w.hi);
}

// Two folds of 64 bits each: W * x^-128 modulo the reversed field polynomial.
TIRN_AESNI inline __m128i Reduce(Wide w)
{
    const __m128i poly = _mm_set_epi64x(0, static_cast<long long>(0xC200000000000000ull));
    __m128i t = _mm_xor_si128(_mm_shuffle_epi32(w.lo, 0x4E), _mm_clmulepi64_si128(w.lo, poly, 0x00));
    t = _mm_xor_si128(_mm_shuffle_epi32(t, 0x4E), _mm_clmulepi64_si128(t, poly, 0x00));
    return _mm_xor_si128(t, w.hi);
}

TIRN_AESNI inline __m128i MulReduce(__m128i a, __m128i b)
{
    return Reduce(ClMul(a, b));
}

// H' = H * x in the reversed representation: a 128-bit left shift with the
// carry folded back by mask.
TIRN_AESNI __m128i HashKey(const AesState* aes)
{
    const __m128i h = _mm_shuffle_epi8(Load(aes->H), ByteReverse());
    const __m128i shifted = _mm_or_si128(_mm_slli_epi64(h, 1), _mm_slli_si128(_mm_srli_epi64(h, 63), 8));
    const __m128i carry = _mm_shuffle_epi32(_mm_srai_epi32(h, 31), 0xFF);
    const __m128i poly = _mm_set_epi64x(static_cast<long long>(0xC200000000000000ull), 1);
    return _mm_xor_si128(shifted, _mm_and_si128(carry, poly));
}

// powers[i] = H'^(i+1) for i < count.
TIRN_AESNI void HashPowers(__m128i h1, __m128i* powers, size_t count)
{
    powers[0] = h1;
    for (size_t i = 1; i < count; i++)
        powers[i] = MulReduce(powers[i - 1], h1);
}

TIRN_AESNI inline __m128i LoadBlockReversed(const uint8_t* p)
{
    return _mm_shuffle_epi8(Load(p), ByteReverse());
}

TIRN_AESNI __m128i LoadPartialReversed(const uint8_t* p, size_t n)
{
    alignas(16) uint8_t block[16] = {};
    for (size_t i = 0; i < n; i++)
        block[i] = p[i];
    return _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(block)), ByteReverse());
}

// x = GHASH over whole and partial blocks, eight blocks per reduction.
TIRN_AESNI __m128i NiGhashBlocks(__m128i x, __m128i h1, const uint8_t* data, size_t len)
{
    const size_t blocks = (len + 15) / 16;
    __m128i powers[8];
    HashPowers(h1, powers, blocks < 8 ? blocks : 8);
    for (; len >= 128; len -= 128, data += 128) {
        Wide acc = ClMul(_mm_xor_si128(x, LoadBlockReversed(data)), powers[7]);
        for (int i = 1; i < 8; i++)
            Accumulate(acc, ClMul(LoadBlockReversed(data + 16 * i), powers[7 - i]));
        x = Reduce(acc);
    }
    if (len == 0)
        return x;
    // The last one to seven whole blocks and a partial one, in one reduction.
    const size_t left = (len + 15) / 16;
    Wide acc = {_mm_setzero_si128(), _mm_setzero_si128()};
    for (size_t i = 0; i < left; i++) {
        const size_t n = len - 16 * i < 16 ? len - 16 * i : 16;
        __m128i b = n == 16 ? LoadBlockReversed(data + 16 * i) : LoadPartialReversed(data + 16 * i, n);
        if (i == 0)
            b = _mm_xor_si128(b, x);
        Accumulate(acc, ClMul(b, powers[left - 1 - i]));
    }
    return Reduce(acc);
}

TIRN_AESNI void NiGhash(const AesState* aes, uint8_t* x, const uint8_t* data, size_t len)
{
    const __m128i y = NiGhashBlocks(LoadBlockReversed(x), HashKey(aes), data, len);
    Store(x, _mm_shuffle_epi8(y, ByteReverse()));
}

constexpr Backend kAesNi = {NiEncryptBlock, NiCbcEncrypt, NiCbcDecrypt, NiCtr32, NiGhash};

// ---- VAES / VPCLMULQDQ on 512-bit vectors: four blocks per register ----

// Without the intrinsics that leave lanes undefined, which GCC 12 reports as
// uninitialised.
TIRN_VAES inline __m512i Broadcast(__m128i v)
{
    return _mm512_maskz_broadcast_i32x4(0xFFFF, v);
}

TIRN_VAES inline __m512i Widen(__m128i v)
{
    return _mm512_inserti32x4(_mm512_setzero_si512(), v, 0);
}

struct WideKeys {
    __m512i k[15];
    uint32_t rounds;
};

TIRN_VAES void BroadcastKeys(const RoundKeys& rk, WideKeys& wk)
{
    wk.rounds = rk.rounds;
    for (uint32_t i = 0; i <= rk.rounds; i++)
        wk.k[i] = Broadcast(rk.k[i]);
}

template <bool Decrypt>
TIRN_VAES inline void Rounds4x4(const WideKeys& wk, __m512i* b)
{
    for (int i = 0; i < 4; i++)
        b[i] = _mm512_xor_si512(b[i], wk.k[0]);
    for (uint32_t r = 1; r < wk.rounds; r++)
        for (int i = 0; i < 4; i++)
            b[i] = Decrypt ? _mm512_aesdec_epi128(b[i], wk.k[r]) : _mm512_aesenc_epi128(b[i], wk.k[r]);
    for (int i = 0; i < 4; i++)
        b[i] = Decrypt ? _mm512_aesdeclast_epi128(b[i], wk.k[wk.rounds])
                       : _mm512_aesenclast_epi128(b[i], wk.k[wk.rounds]);
}

TIRN_VAES inline __m512i Load512(const uint8_t* p)
{
    return _mm512_loadu_si512(p);
}

TIRN_VAES inline void Store512(uint8_t* p, __m512i v)
{
    _mm512_storeu_si512(p, v);
}

TIRN_VAES void VCbcDecrypt(AesState* aes, uint8_t* out, const uint8_t* in, size_t blocks)
{
    RoundKeys rk;
    LoadKeys(aes, rk);
    WideKeys wk;
    BroadcastKeys(rk, wk);
    __m128i prev = Load(aes->reg);
    for (; blocks >= 16; blocks -= 16, in += 256, out += 256) {
        __m512i c[4], b[4];
        for (int i = 0; i < 4; i++)
            b[i] = c[i] = Load512(in + 64 * i);
        Rounds4x4<true>(wk, b);
        // Each lane's previous ciphertext: the register's lanes moved up by one.
        __m512i carry = Broadcast(prev);
        for (int i = 0; i < 4; i++) {
            Store512(out + 64 * i, _mm512_xor_si512(b[i], _mm512_maskz_alignr_epi64(0xFF, c[i], carry, 6)));
            carry = c[i];
        }
        prev = _mm512_maskz_extracti32x4_epi32(0xF, c[3], 3);
    }
    prev = NiCbcDecryptSerial(rk, prev, out, in, blocks);
    Store(aes->reg, prev);
    Store(aes->tmp, prev);
    SecureZero(&rk, sizeof(rk));
    SecureZero(&wk, sizeof(wk));
}

TIRN_VAES void VCtr32(const AesState* aes, const uint8_t* ctr, uint8_t* out, const uint8_t* in, size_t len)
{
    RoundKeys rk;
    LoadKeys(aes, rk);
    __m128i rctr = ReversedCounter(ctr);
    if (len >= 256) {
        WideKeys wk;
        BroadcastKeys(rk, wk);
        const __m512i rev = Broadcast(ByteReverse());
        const __m512i four = _mm512_set_epi32(0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 4);
        __m512i c = _mm512_add_epi32(Broadcast(rctr),
                                     _mm512_set_epi32(0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0));
        for (; len >= 256; len -= 256, in += 256, out += 256) {
            __m512i b[4];
            for (int i = 0; i < 4; i++) {
                b[i] = _mm512_shuffle_epi8(c, rev);
                c = _mm512_add_epi32(c, four);
            }
            Rounds4x4<false>(wk, b);
            for (int i = 0; i < 4; i++)
                Store512(out + 64 * i, _mm512_xor_si512(b[i], Load512(in + 64 * i)));
        }
        rctr = _mm512_maskz_extracti32x4_epi32(0xF, c, 0);
        SecureZero(&wk, sizeof(wk));
    }
    NiCtrBlocks(rk, rctr, out, in, len);
    SecureZero(&rk, sizeof(rk));
}

struct Wide512 {
    __m512i lo, hi, mid;
};

TIRN_VAES inline void ClMulAdd(Wide512& acc, __m512i a, __m512i b)
{
    acc.lo = _mm512_xor_si512(acc.lo, _mm512_clmulepi64_epi128(a, b, 0x00));
    acc.hi = _mm512_xor_si512(acc.hi, _mm512_clmulepi64_epi128(a, b, 0x11));
    acc.mid = _mm512_xor_si512(acc.mid, _mm512_clmulepi64_epi128(a, b, 0x01));
    acc.mid = _mm512_xor_si512(acc.mid, _mm512_clmulepi64_epi128(a, b, 0x10));
}

TIRN_VAES inline __m128i FoldLanes(__m512i v)
{
    const __m256i h = _mm256_xor_si256(_mm512_maskz_extracti64x4_epi64(0xF, v, 0), _mm512_maskz_extracti64x4_epi64(0xF, v, 1));
    return _mm_xor_si128(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
}

TIRN_VAES void VGhash(const AesState* aes, uint8_t* x, const uint8_t* data, size_t len)
{
    const __m128i h1 = HashKey(aes);
    __m128i y = LoadBlockReversed(x);
    if (len >= 256) {
        // Lane j of table[i] holds H'^(16 - 4i - j): the power for block 4i + j.
        __m128i powers[16];
        HashPowers(h1, powers, 16);
        __m512i table[4];
        for (int i = 0; i < 4; i++)
            table[i] = _mm512_inserti32x4(
                _mm512_inserti32x4(_mm512_inserti32x4(Widen(powers[15 - 4 * i]),
                                                      powers[14 - 4 * i], 1),
                                   powers[13 - 4 * i], 2),
                powers[12 - 4 * i], 3);
        const __m512i rev = Broadcast(ByteReverse());
        for (; len >= 256; len -= 256, data += 256) {
            Wide512 acc = {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
            for (int i = 0; i < 4; i++) {
                __m512i b = _mm512_shuffle_epi8(Load512(data + 64 * i), rev);
                if (i == 0)
                    b = _mm512_xor_si512(b, Widen(y));
                ClMulAdd(acc, b, table[i]);
            }
            const __m128i mid = FoldLanes(acc.mid);
            y = Reduce({_mm_xor_si128(FoldLanes(acc.lo), _mm_slli_si128(mid, 8)),
                        _mm_xor_si128(FoldLanes(acc.hi), _mm_srli_si128(mid, 8))});
        }
    }
    y = NiGhashBlocks(y, h1, data, len);
    Store(x, _mm_shuffle_epi8(y, ByteReverse()));
}

constexpr Backend kVaes = {NiEncryptBlock, NiCbcEncrypt, VCbcDecrypt, VCtr32, VGhash};

} // namespace

const Backend* AesNiBackend()
{
    return cpu::Has(kAesNiFeatures) ? &kAesNi : nullptr;
}

const Backend* VaesBackend()
{
    return cpu::Has(kVaesFeatures) ? &kVaes : nullptr;
}

} // namespace tirn::aes

#else

namespace tirn::aes {

const Backend* AesNiBackend()
{
    return nullptr;
}

const Backend* VaesBackend()
{
    return nullptr;
}

} // namespace tirn::aes

#endif
