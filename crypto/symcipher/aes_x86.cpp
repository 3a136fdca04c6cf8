// AES-NI/PCLMULQDQ (SSE, and AVX encoded), VAES/VPCLMULQDQ on 256-bit and on
// 512-bit vectors: the code paths of AES and GHASH. GCM's counter mode and
// GHASH share one kernel per width (aes_gcm_x86.inc); encryption runs them
// stitched, the GHASH of one chunk of ciphertext between the rounds of the
// next.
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
#include "symcipher/aes_backend.h"
#include "internal/cpu.h"
#include "internal/util.h"

#if defined(__x86_64__)
#include "internal/x86_intrinsics.h"

#define TIRN_AESNI __attribute__((target("aes,pclmul,ssse3,sse4.1")))
#define TIRN_AESNI_AVX __attribute__((target("aes,pclmul,ssse3,sse4.1,avx")))
#define TIRN_VAES                                                                                             \
    __attribute__((target("aes,pclmul,ssse3,sse4.1,avx,avx2,avx512f,avx512vl,avx512bw,vaes,vpclmulqdq")))
#define TIRN_VAES2 __attribute__((target("aes,pclmul,ssse3,sse4.1,avx,avx2,vaes,vpclmulqdq")))

namespace tirn::aes {
namespace {

constexpr uint32_t kAesNiFeatures = cpu::kAesNi | cpu::kPclmul | cpu::kSsse3 | cpu::kSse41;
constexpr uint32_t kAesNiAvxFeatures = kAesNiFeatures | cpu::kAvx;
constexpr uint32_t kVaes256Features = kAesNiAvxFeatures | cpu::kAvx2 | cpu::kVaes | cpu::kVpclmul;
constexpr uint32_t kVaesFeatures = kVaes256Features | cpu::kAvx512F | cpu::kAvx512VL | cpu::kAvx512BW;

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

TIRN_VAES inline __m128i FoldLanes(__m512i v)
{
    const __m256i h = _mm256_xor_si256(_mm512_maskz_extracti64x4_epi64(0xF, v, 0), _mm512_maskz_extracti64x4_epi64(0xF, v, 1));
    return _mm_xor_si128(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
}

// ---- GCM counter mode and GHASH, one kernel per vector width ----
//
// The lane policies: V holds kLanes blocks; kVecs of them are in flight.
// Spread puts one block in every lane, Gather lane l from p[l]; LaneNumbers
// is l in the 32-bit word 0 of lane l; Fold sums the lanes; First is lane 0;
// Up64 and Down64 shift each lane by 64 bits.

struct Xmm {
    using V = __m128i;
    static constexpr size_t kLanes = 1, kVecs = 8;
    TIRN_AESNI static V Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    TIRN_AESNI static void Store(uint8_t* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    TIRN_AESNI static V Xor(V a, V b) { return _mm_xor_si128(a, b); }
    TIRN_AESNI static V Enc(V a, V k) { return _mm_aesenc_si128(a, k); }
    TIRN_AESNI static V EncLast(V a, V k) { return _mm_aesenclast_si128(a, k); }
    template <int I>
    TIRN_AESNI static V ClMul(V a, V b) { return _mm_clmulepi64_si128(a, b, I); }
    TIRN_AESNI static V Shuffle(V a, V m) { return _mm_shuffle_epi8(a, m); }
    TIRN_AESNI static V Swap64(V a) { return _mm_shuffle_epi32(a, 0x4E); }
    TIRN_AESNI static V Up64(V a) { return _mm_slli_si128(a, 8); }
    TIRN_AESNI static V Down64(V a) { return _mm_srli_si128(a, 8); }
    TIRN_AESNI static V Add32(V a, V b) { return _mm_add_epi32(a, b); }
    TIRN_AESNI static V Spread(__m128i v) { return v; }
    TIRN_AESNI static V Gather(const __m128i* p) { return p[0]; }
    TIRN_AESNI static V LaneNumbers() { return _mm_setzero_si128(); }
    TIRN_AESNI static __m128i Fold(V v) { return v; }
    TIRN_AESNI static __m128i First(V v) { return v; }
};

struct Ymm {
    using V = __m256i;
    static constexpr size_t kLanes = 2, kVecs = 8;
    TIRN_VAES2 static V Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    TIRN_VAES2 static void Store(uint8_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    TIRN_VAES2 static V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
    TIRN_VAES2 static V Enc(V a, V k) { return _mm256_aesenc_epi128(a, k); }
    TIRN_VAES2 static V EncLast(V a, V k) { return _mm256_aesenclast_epi128(a, k); }
    template <int I>
    TIRN_VAES2 static V ClMul(V a, V b) { return _mm256_clmulepi64_epi128(a, b, I); }
    TIRN_VAES2 static V Shuffle(V a, V m) { return _mm256_shuffle_epi8(a, m); }
    TIRN_VAES2 static V Swap64(V a) { return _mm256_shuffle_epi32(a, 0x4E); }
    TIRN_VAES2 static V Up64(V a) { return _mm256_slli_si256(a, 8); }
    TIRN_VAES2 static V Down64(V a) { return _mm256_srli_si256(a, 8); }
    TIRN_VAES2 static V Add32(V a, V b) { return _mm256_add_epi32(a, b); }
    TIRN_VAES2 static V Spread(__m128i v) { return _mm256_broadcastsi128_si256(v); }
    TIRN_VAES2 static V Gather(const __m128i* p) { return _mm256_set_m128i(p[1], p[0]); }
    TIRN_VAES2 static V LaneNumbers() { return _mm256_set_epi32(0, 0, 0, 1, 0, 0, 0, 0); }
    TIRN_VAES2 static __m128i Fold(V v)
    {
        return _mm_xor_si128(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    }
    TIRN_VAES2 static __m128i First(V v) { return _mm256_castsi256_si128(v); }
};

struct Zmm {
    using V = __m512i;
    static constexpr size_t kLanes = 4, kVecs = 4;
    TIRN_VAES static V Load(const uint8_t* p) { return _mm512_loadu_si512(p); }
    TIRN_VAES static void Store(uint8_t* p, V v) { _mm512_storeu_si512(p, v); }
    TIRN_VAES static V Xor(V a, V b) { return _mm512_xor_si512(a, b); }
    TIRN_VAES static V Enc(V a, V k) { return _mm512_aesenc_epi128(a, k); }
    TIRN_VAES static V EncLast(V a, V k) { return _mm512_aesenclast_epi128(a, k); }
    template <int I>
    TIRN_VAES static V ClMul(V a, V b) { return _mm512_clmulepi64_epi128(a, b, I); }
    TIRN_VAES static V Shuffle(V a, V m) { return _mm512_shuffle_epi8(a, m); }
    TIRN_VAES static V Swap64(V a) { return _mm512_shuffle_epi32(a, _MM_PERM_BADC); }
    TIRN_VAES static V Up64(V a) { return _mm512_bslli_epi128(a, 8); }
    TIRN_VAES static V Down64(V a) { return _mm512_bsrli_epi128(a, 8); }
    TIRN_VAES static V Add32(V a, V b) { return _mm512_add_epi32(a, b); }
    TIRN_VAES static V Spread(__m128i v) { return Broadcast(v); }
    TIRN_VAES static V Gather(const __m128i* p)
    {
        return _mm512_inserti32x4(_mm512_inserti32x4(_mm512_inserti32x4(aes::Widen(p[0]), p[1], 1), p[2], 2), p[3], 3);
    }
    TIRN_VAES static V LaneNumbers() { return _mm512_set_epi32(0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0); }
    TIRN_VAES static __m128i Fold(V v) { return FoldLanes(v); }
    TIRN_VAES static __m128i First(V v) { return _mm512_castsi512_si128(v); }
};

// Without the three-operand forms the stitched loop runs out of registers
// and loses to two passes: only the AVX build of this width stitches.
namespace gcm128 {
using P = Xmm;
#define TIRN_GCM_TARGET TIRN_AESNI
#include "aes_gcm_x86.inc"
#undef TIRN_GCM_TARGET
} // namespace gcm128

namespace gcm128avx {
using P = Xmm;
#define TIRN_GCM_TARGET TIRN_AESNI_AVX
#include "aes_gcm_x86.inc"
#undef TIRN_GCM_TARGET
} // namespace gcm128avx

namespace gcm256 {
using P = Ymm;
#define TIRN_GCM_TARGET TIRN_VAES2
#include "aes_gcm_x86.inc"
#undef TIRN_GCM_TARGET
} // namespace gcm256

namespace gcm512 {
using P = Zmm;
#define TIRN_GCM_TARGET TIRN_VAES
#include "aes_gcm_x86.inc"
#undef TIRN_GCM_TARGET
} // namespace gcm512

constexpr Backend kAesNi = {NiEncryptBlock, NiCbcEncrypt,     NiCbcDecrypt,          gcm128::Ctr32,
                            gcm128::Ghash,  gcm128::GcmSealTwoPasses, gcm128::GcmOpen};
constexpr Backend kAesNiAvx = {NiEncryptBlock,   NiCbcEncrypt,       NiCbcDecrypt,     gcm128avx::Ctr32,
                               gcm128avx::Ghash, gcm128avx::GcmSeal, gcm128avx::GcmOpen};
constexpr Backend kVaes256 = {NiEncryptBlock, NiCbcEncrypt,    NiCbcDecrypt,  gcm256::Ctr32,
                              gcm256::Ghash,  gcm256::GcmSeal, gcm256::GcmOpen};
constexpr Backend kVaes = {NiEncryptBlock, NiCbcEncrypt,    VCbcDecrypt,   gcm512::Ctr32,
                           gcm512::Ghash,  gcm512::GcmSeal, gcm512::GcmOpen};

} // namespace

const Backend* AesNiBackend()
{
    if (cpu::Has(kAesNiAvxFeatures))
        return &kAesNiAvx;
    return cpu::Has(kAesNiFeatures) ? &kAesNi : nullptr;
}

const Backend* VaesBackend()
{
    return cpu::Has(kVaesFeatures) ? &kVaes : nullptr;
}

const Backend* Vaes256Backend()
{
    return cpu::Has(kVaes256Features) ? &kVaes256 : nullptr;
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

const Backend* Vaes256Backend()
{
    return nullptr;
}

} // namespace tirn::aes

#endif
