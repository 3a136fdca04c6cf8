// ARMv8 Crypto Extensions path of AES and GHASH (AESE/AESD, PMULL).
//
// The stored big-endian round-key words are byte-swapped into registers per
// call. GHASH uses the same byte-reversed Montgomery form as the x86 path:
// H' = H * x, a 256-bit carry-less product, two folds with 0xC2 << 56.
#include "symcipher/aes_backend.h"
#include "internal/cpu.h"
#include "internal/util.h"

#if defined(__aarch64__)
#include <arm_neon.h>

#if defined(__clang__)
#define TIRN_ARMCE __attribute__((target("aes")))
#else
// Turns on the AES and PMULL instructions one function at a time, so the rest of the program can
// be built for plain ARMv8. These functions may only be reached through the feature test in
// ArmCeBackend.
#define TIRN_ARMCE __attribute__((target("+crypto")))
#endif

namespace tirn::aes {
namespace {

// Both are required together because one table serves AES and GHASH.
constexpr uint32_t kFeatures = cpu::kArmAes | cpu::kArmPmull;

// Slots 0 to rounds are filled, so 15 are enough for the 14 rounds of AES-256.
struct RoundKeys {
    uint8x16_t k[15];
    uint32_t rounds;
};

TIRN_ARMCE void LoadKeys(const AesState* aes, RoundKeys& rk)
{
    rk.rounds = aes->rounds;
    // On a little-endian CPU the key word 0x00010203 lies in memory as 03 02 01 00; reversing each
    // word gives the byte order AESE expects.
    for (uint32_t i = 0; i <= aes->rounds; i++)
        rk.k[i] = vrev32q_u8(vld1q_u8(reinterpret_cast<const uint8_t*>(aes->key + 4 * i)));
}

TIRN_ARMCE inline uint8x16_t EncryptOne(const RoundKeys& rk, uint8x16_t x)
{
    // AESE adds the key before SubBytes and ShiftRows, so key r opens round r. With 10 rounds the
    // loop uses keys 0 to 8; the last round takes key 9, skips MixColumns and leaves key 10 for
    // the closing XOR.
    for (uint32_t r = 0; r + 1 < rk.rounds; r++)
        x = vaesmcq_u8(vaeseq_u8(x, rk.k[r]));
    return veorq_u8(vaeseq_u8(x, rk.k[rk.rounds - 1]), rk.k[rk.rounds]);
}

TIRN_ARMCE inline uint8x16_t DecryptOne(const RoundKeys& rk, uint8x16_t x)
{
    // This order is the equivalent inverse cipher, so aes->key must hold the decryption schedule:
    // reversed, with InvMixColumns already applied to the inner keys.
    for (uint32_t r = 0; r + 1 < rk.rounds; r++)
        x = vaesimcq_u8(vaesdq_u8(x, rk.k[r]));
    return veorq_u8(vaesdq_u8(x, rk.k[rk.rounds - 1]), rk.k[rk.rounds]);
}

// Four blocks side by side through the rounds.
template <bool Decrypt>
TIRN_ARMCE inline void Rounds4(const RoundKeys& rk, uint8x16_t* b)
{
    // The blocks don't depend on each other, so interleaving them within a round hides the latency
    // of the AES instructions.
    for (uint32_t r = 0; r + 1 < rk.rounds; r++)
        for (int i = 0; i < 4; i++)
            b[i] = Decrypt ? vaesimcq_u8(vaesdq_u8(b[i], rk.k[r])) : vaesmcq_u8(vaeseq_u8(b[i], rk.k[r]));
    for (int i = 0; i < 4; i++)
        b[i] = veorq_u8(Decrypt ? vaesdq_u8(b[i], rk.k[rk.rounds - 1]) : vaeseq_u8(b[i], rk.k[rk.rounds - 1]),
                        rk.k[rk.rounds]);
}

TIRN_ARMCE void CeEncryptBlock(const AesState* aes, const uint8_t* in, uint8_t* out)
{
    RoundKeys rk;
    LoadKeys(aes, rk);
    vst1q_u8(out, EncryptOne(rk, vld1q_u8(in)));
    SecureZero(&rk, sizeof(rk));
}

TIRN_ARMCE void CeCbcEncrypt(AesState* aes, uint8_t* out, const uint8_t* in, size_t blocks)
{
    RoundKeys rk;
    LoadKeys(aes, rk);
    uint8x16_t c = vld1q_u8(aes->reg);
    for (size_t n = 0; n < blocks; n++, in += 16, out += 16) {
        // Each input depends on the previous ciphertext, which rules out Rounds4 here.
        c = EncryptOne(rk, veorq_u8(c, vld1q_u8(in)));
        vst1q_u8(out, c);
    }
    vst1q_u8(aes->reg, c);
    SecureZero(&rk, sizeof(rk));
}

TIRN_ARMCE void CeCbcDecrypt(AesState* aes, uint8_t* out, const uint8_t* in, size_t blocks)
{
    RoundKeys rk;
    LoadKeys(aes, rk);
    uint8x16_t prev = vld1q_u8(aes->reg);
    for (; blocks >= 4; blocks -= 4, in += 64, out += 64) {
        uint8x16_t c[4], b[4];
        // The ciphertext is kept because an in-place call overwrites it below, and each block
        // still needs the one before it for its XOR.
        for (int i = 0; i < 4; i++)
            b[i] = c[i] = vld1q_u8(in + 16 * i);
        Rounds4<true>(rk, b);
        vst1q_u8(out, veorq_u8(b[0], prev));
        for (int i = 1; i < 4; i++)
            vst1q_u8(out + 16 * i, veorq_u8(b[i], c[i - 1]));
        prev = c[3];
    }
    for (; blocks > 0; blocks--, in += 16, out += 16) {
        const uint8x16_t c = vld1q_u8(in);
        vst1q_u8(out, veorq_u8(DecryptOne(rk, c), prev));
        prev = c;
    }
    // With zero blocks reg keeps its value and tmp becomes a copy of it.
    vst1q_u8(aes->reg, prev);
    vst1q_u8(aes->tmp, prev);
    SecureZero(&rk, sizeof(rk));
}

TIRN_ARMCE void CeCtr32(const AesState* aes, const uint8_t* ctr, uint8_t* out, const uint8_t* in, size_t len)
{
    RoundKeys rk;
    LoadKeys(aes, rk);
    uint8_t block[64];
    // Only these 32 bits count, wrapping without a carry into the first 12 bytes: after FFFFFFFF
    // comes 00000000. ctr itself isn't advanced, so that is left to the caller.
    uint32_t counter = LoadBe32(ctr + 12);
    while (len > 0) {
        uint8x16_t b[4];
        for (int i = 0; i < 4; i++) {
            for (int j = 0; j < 12; j++)
                block[16 * i + j] = ctr[j];
            StoreBe32(block + 16 * i + 12, counter++);
            b[i] = vld1q_u8(block + 16 * i);
        }
        Rounds4<false>(rk, b);
        const size_t n = len < 64 ? len : 64;
        if (n == 64) {
            for (int i = 0; i < 4; i++)
                vst1q_u8(out + 16 * i, veorq_u8(b[i], vld1q_u8(in + 16 * i)));
        } else {
            // The tail goes byte by byte so that nothing beyond len is read or written. For len 70
            // this handles the last 6 bytes and drops the other 58 of keystream.
            for (int i = 0; i < 4; i++)
                vst1q_u8(block + 16 * i, b[i]);
            for (size_t i = 0; i < n; i++)
                out[i] = in[i] ^ block[i];
        }
        in += n;
        out += n;
        len -= n;
    }
    SecureZero(block, sizeof(block));
    SecureZero(&rk, sizeof(rk));
}

// ---- GHASH ----

struct Wide {
    uint64x2_t lo, hi;
};

TIRN_ARMCE inline Wide ClMul(uint64x2_t a, uint64x2_t b)
{
    const uint64x2_t lo = vreinterpretq_u64_p128(
        vmull_p64(static_cast<poly64_t>(vgetq_lane_u64(a, 0)), static_cast<poly64_t>(vgetq_lane_u64(b, 0))));
    const uint64x2_t hi = vreinterpretq_u64_p128(vmull_high_p64(vreinterpretq_p64_u64(a), vreinterpretq_p64_u64(b)));
    // The cross products straddle the middle: their low half belongs in the upper lane of lo,
    // their high half in the lower lane of hi.
    const uint64x2_t mid = veorq_u64(
        vreinterpretq_u64_p128(
            vmull_p64(static_cast<poly64_t>(vgetq_lane_u64(a, 0)), static_cast<poly64_t>(vgetq_lane_u64(b, 1)))),
        vreinterpretq_u64_p128(
            vmull_p64(static_cast<poly64_t>(vgetq_lane_u64(a, 1)), static_cast<poly64_t>(vgetq_lane_u64(b, 0)))));
    const uint64x2_t zero = vdupq_n_u64(0);
    return {veorq_u64(lo, vextq_u64(zero, mid, 1)), veorq_u64(hi, vextq_u64(mid, zero, 1))};
}

// Adds the multiple of the reflected modulus that clears the low 64 bits, then drops them, which
// divides by x^64. Swapping the halves accounts for the modulus's x^128 term.
TIRN_ARMCE inline uint64x2_t Fold(uint64x2_t t)
{
    const poly64_t poly = static_cast<poly64_t>(0xC200000000000000ull);
    const uint64x2_t m = vreinterpretq_u64_p128(vmull_p64(static_cast<poly64_t>(vgetq_lane_u64(t, 0)), poly));
    return veorq_u64(vextq_u64(t, t, 1), m);
}

TIRN_ARMCE inline uint64x2_t Reduce(Wide w)
{
    // Two folds divide by x^128. Everything here is linear over XOR, so several products may be
    // summed before one reduction.
    return veorq_u64(Fold(Fold(w.lo)), w.hi);
}

TIRN_ARMCE inline uint64x2_t Reversed(const uint8_t* p)
{
    // Reverses all 16 bytes: first within each half, then by swapping the halves.
    const uint8x16_t v = vrev64q_u8(vld1q_u8(p));
    return vreinterpretq_u64_u8(vextq_u8(v, v, 8));
}

TIRN_ARMCE inline void StoreReversed(uint8_t* p, uint64x2_t x)
{
    const uint8x16_t v = vrev64q_u8(vreinterpretq_u8_u64(x));
    vst1q_u8(p, vextq_u8(v, v, 8));
}

TIRN_ARMCE uint64x2_t HashKey(const AesState* aes)
{
    const uint64x2_t h = Reversed(aes->H);
    // Carries bit 63 of the low half into the high half, as the lane shift alone would lose it.
    const uint64x2_t carried = vextq_u64(vdupq_n_u64(0), vshrq_n_u64(h, 63), 1);
    const uint64x2_t shifted = vorrq_u64(vshlq_n_u64(h, 1), carried);
    // All ones if the doubling overflows bit 127, otherwise zero; a mask avoids a branch on key
    // bits.
    const uint64x2_t mask = vdupq_n_u64(0 - (vgetq_lane_u64(h, 1) >> 63));
    const uint64x2_t poly = vcombine_u64(vcreate_u64(1), vcreate_u64(0xC200000000000000ull));
    return veorq_u64(shifted, vandq_u64(mask, poly));
}

TIRN_ARMCE void CeGhash(const AesState* aes, uint8_t* x, const uint8_t* data, size_t len)
{
    const uint64x2_t h1 = HashKey(aes);
    uint64x2_t powers[4];
    powers[0] = h1;
    // powers[i] stands for H to the power i + 1.
    for (int i = 1; i < 4; i++)
        powers[i] = Reduce(ClMul(powers[i - 1], h1));
    uint64x2_t y = Reversed(x);
    for (; len >= 64; len -= 64, data += 64) {
        // Four Horner steps at once: (y ^ d0)H^4 ^ d1 H^3 ^ d2 H^2 ^ d3 H, with a single reduction
        // at the end.
        Wide acc = ClMul(veorq_u64(y, Reversed(data)), powers[3]);
        for (int i = 1; i < 4; i++) {
            const Wide w = ClMul(Reversed(data + 16 * i), powers[3 - i]);
            acc.lo = veorq_u64(acc.lo, w.lo);
            acc.hi = veorq_u64(acc.hi, w.hi);
        }
        y = Reduce(acc);
    }
    // Takes up to three whole blocks and a zero-padded remainder. Because of the padding, data
    // split over several calls must be cut at multiples of 16 bytes.
    for (; len > 0; data += 16) {
        uint8_t block[16] = {};
        const size_t n = len < 16 ? len : 16;
        for (size_t i = 0; i < n; i++)
            block[i] = data[i];
        y = Reduce(ClMul(veorq_u64(y, Reversed(block)), h1));
        len -= n;
    }
    StoreReversed(x, y);
}

constexpr Backend kArmCe = {CeEncryptBlock, CeCbcEncrypt, CeCbcDecrypt, CeCtr32, CeGhash, nullptr, nullptr};

} // namespace

const Backend* ArmCeBackend()
{
    return cpu::Has(kFeatures) ? &kArmCe : nullptr;
}

} // namespace tirn::aes

#else

namespace tirn::aes {

// Other architectures get the same symbol, so callers need no conditional code.
const Backend* ArmCeBackend()
{
    return nullptr;
}

} // namespace tirn::aes

#endif
