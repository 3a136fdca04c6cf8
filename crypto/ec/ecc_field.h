// Fixed-width field arithmetic for the named curves: N 64-bit limbs,
// Montgomery form with R = 2^(64N), every reduction finished by a masked
// subtraction. The moduli are template constants, so the compiler folds
// each curve's limbs (zero limbs, rho = 1) into its own reduction.
#ifndef TIRN_EC_ECC_FIELD_H
#define TIRN_EC_ECC_FIELD_H

#include <cstdint>
#include <initializer_list>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "ec/ecc_p256_adx.h"
#include "bigint/bigint_mont.h"
#include "internal/cpu.h"
#include "internal/util.h"
#include "tirncrypt/bigint.h"

// Full unrolling of the limb loops: the trip counts are template constants.
#define TIRN_UNROLL _Pragma("GCC unroll 20")

namespace tirn::ecc {

using u128 = unsigned __int128;

constexpr int kMaxLimbs = 9;
// chunks of a BigInt record for the smallest named prime (7 digits)
constexpr int kMaxChunks = (TC_BIGINT_DIGITS + 6) / 7;

template <int N>
struct Modulus {
    uint64_t m[N] = {};
    uint64_t rho = 0;     // -m^-1 mod 2^64
    uint64_t one[N] = {}; // R mod m
    uint64_t r2[N] = {};  // R^2 mod m
    uint64_t r3[N] = {};  // R^3 mod m, for inverses taken outside Montgomery form
    uint64_t e[N] = {};   // m - 2, the inversion exponent
    uint64_t rgen[N] = {}; // 2^(32 digits) mod m, the BigInt layer's R
    uint64_t dgen[N] = {}; // R^2 / 2^(32 digits) mod m
    // R^2 2^(32 digits i) mod m: a record's chunk i of `digits` digits into
    // Montgomery form by one product
    uint64_t chunk[kMaxChunks][N] = {};
    int bits = 0;
    int digits = 0;        // 32-bit digits of m
    int mersenne = 0;      // k for m = 2^k - 1: values are kept in normal form (R = 1)
};

namespace detail {

constexpr int HexValue(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c - 'a' + 10;
}

template <int N>
constexpr void ParseHex(const char* hex, uint64_t (&out)[N])
{
    int len = 0;
    while (hex[len] != 0)
        len++;
    for (int i = 0; i < N; i++)
        out[i] = 0;
    for (int i = 0; i < len; i++) {
        int bit = 4 * (len - 1 - i);
        out[bit / 64] |= uint64_t(HexValue(hex[i])) << (bit % 64);
    }
}

// v = 2v mod m for v < m.
template <int N>
constexpr void DoubleMod(uint64_t (&v)[N], const uint64_t (&m)[N])
{
    uint64_t top = 0;
    for (int i = 0; i < N; i++) {
        uint64_t nt = v[i] >> 63;
        v[i] = (v[i] << 1) | top;
        top = nt;
    }
    bool ge = top != 0;
    if (!ge) {
        ge = true;
        for (int i = N - 1; i >= 0; i--) {
            if (v[i] != m[i]) {
                ge = v[i] > m[i];
                break;
            }
        }
    }
    if (ge) {
        uint64_t borrow = 0;
        for (int i = 0; i < N; i++) {
            u128 d = u128(v[i]) - m[i] - borrow;
            v[i] = uint64_t(d);
            borrow = uint64_t(d >> 64) & 1;
        }
    }
}

// v = v / 2 mod m for odd m.
template <int N>
constexpr void HalveMod(uint64_t (&v)[N], const uint64_t (&m)[N])
{
    uint64_t carry = 0;
    if (v[0] & 1) {
        for (int i = 0; i < N; i++) {
            u128 s = u128(v[i]) + m[i] + carry;
            v[i] = uint64_t(s);
            carry = uint64_t(s >> 64);
        }
    }
    for (int i = 0; i < N - 1; i++)
        v[i] = (v[i] >> 1) | (v[i + 1] << 63);
    v[N - 1] = (v[N - 1] >> 1) | (carry << 63);
}

} // namespace detail

template <int N>
struct Limbs {
    uint64_t v[N] = {};
};

template <int N>
constexpr Limbs<N> MakeLimbs(const char* hex)
{
    Limbs<N> l;
    detail::ParseHex(hex, l.v);
    return l;
}

template <int N>
constexpr Modulus<N> MakeModulus(const char* hex, int mersenne = 0)
{
    Modulus<N> M;
    M.mersenne = mersenne;
    detail::ParseHex(hex, M.m);
    uint64_t inv = 1; // Newton iteration for m^-1 mod 2^64
    for (int i = 0; i < 7; i++)
        inv *= 2 - M.m[0] * inv;
    M.rho = 0 - inv;
    M.one[0] = 1;
    const int rBits = mersenne != 0 ? 0 : 64 * N;
    for (int i = 0; i < rBits; i++)
        detail::DoubleMod(M.one, M.m);
    for (int i = 0; i < N; i++)
        M.r2[i] = M.one[i];
    for (int i = 0; i < rBits; i++)
        detail::DoubleMod(M.r2, M.m);
    for (int i = 0; i < N; i++)
        M.r3[i] = M.r2[i];
    for (int i = 0; i < rBits; i++)
        detail::DoubleMod(M.r3, M.m);
    uint64_t borrow = 2;
    for (int i = 0; i < N; i++) {
        u128 d = u128(M.m[i]) - borrow;
        M.e[i] = uint64_t(d);
        borrow = uint64_t(d >> 64) & 1;
    }
    int top = N - 1;
    while (top > 0 && M.m[top] == 0)
        top--;
    int b = 64 * top;
    for (uint64_t t = M.m[top]; t != 0; t >>= 1)
        b++;
    M.bits = b;
    M.digits = (b + 31) / 32;
    M.rgen[0] = 1;
    for (int i = 0; i < 32 * M.digits; i++)
        detail::DoubleMod(M.rgen, M.m);
    for (int c = 0; c < kMaxChunks && M.mersenne == 0; c++) {
        for (int i = 0; i < N; i++)
            M.chunk[c][i] = c == 0 ? M.r2[i] : M.chunk[c - 1][i];
        for (int i = 0; c > 0 && i < 32 * M.digits; i++)
            detail::DoubleMod(M.chunk[c], M.m);
    }
    for (int i = 0; i < N; i++)
        M.dgen[i] = M.r2[i];
    for (int i = 0; i < 32 * M.digits; i++)
        detail::HalveMod(M.dgen, M.m);
    return M;
}

// Stores N limbs into a BigInt without a branch on the value.
template <int N>
inline void BigIntFromLimbs(BigInt* out, const uint64_t* l)
{
    mp_zero(out);
    uint32_t used = 0;
    for (int i = 0; i < N; i++) {
        uint32_t lo = static_cast<uint32_t>(l[i]);
        uint32_t hi = static_cast<uint32_t>(l[i] >> 32);
        out->digits[2 * i] = lo;
        out->digits[2 * i + 1] = hi;
        used = ct::Select(~ct::IsZero(lo), uint32_t(2 * i + 1), used);
        used = ct::Select(~ct::IsZero(hi), uint32_t(2 * i + 2), used);
    }
    out->used = static_cast<int32_t>(used);
    out->sign = 0;
}

template <int N>
struct Fe {
    uint64_t v[N];
};

// Carry and borrow chains: the x86 intrinsics compile to adc/sbb runs.
inline uint64_t AddCarry(uint64_t a, uint64_t b, uint64_t carry, uint64_t* out)
{
#if defined(__x86_64__)
    unsigned long long r;
    uint64_t c = _addcarry_u64(static_cast<unsigned char>(carry), a, b, &r);
    *out = r;
    return c;
#else
    u128 s = u128(a) + b + carry;
    *out = uint64_t(s);
    return uint64_t(s >> 64);
#endif
}

inline uint64_t SubBorrow(uint64_t a, uint64_t b, uint64_t borrow, uint64_t* out)
{
#if defined(__x86_64__)
    unsigned long long r;
    uint64_t c = _subborrow_u64(static_cast<unsigned char>(borrow), a, b, &r);
    *out = r;
    return c;
#else
    u128 d = u128(a) - b - borrow;
    *out = uint64_t(d);
    return uint64_t(d >> 64) & 1;
#endif
}

// All ones when x is zero, without a branch.
inline uint64_t IsZeroMask64(uint64_t x)
{
    return ct::MaskFromBit64((~x & (x - 1)) >> 63);
}

// The order of P-256, whose inverses (and the prime's) take the
// constant-time division steps of the big-integer layer.
template <int N>
constexpr bool IsP256Order(const Modulus<N>& M)
{
    if constexpr (N != 4)
        return false;
    else
        return M.m[0] == 0xF3B9CAC2FC632551u && M.m[1] == 0xBCE6FAADA7179E84u && M.m[2] == ~uint64_t{0} &&
               M.m[3] == 0xFFFFFFFF00000000u;
}

// p = 2^256 - 2^224 + 2^192 + 2^96 - 1, which has its own field operations
// (ec/ecc_p256_adx.h) and inverses.
template <int N>
constexpr bool IsP256Prime(const Modulus<N>& M)
{
    if constexpr (N != 4)
        return false;
    else
        return M.m[0] == ~uint64_t{0} && M.m[1] == 0xFFFFFFFFu && M.m[2] == 0 && M.m[3] == 0xFFFFFFFF00000001u;
}

#if defined(__x86_64__)
// The BMI2/ADX Montgomery product is generated from one row shape: per limb
// of b a product row (mulx of every limb of a, adcx for the low words, adox
// for the high words) and a reduction row over the modulus, on a window of
// N + 2 accumulator registers t0.. that rotates by one per limb.
#define TIRN_OFF0 "0"
#define TIRN_OFF1 "8"
#define TIRN_OFF2 "16"
#define TIRN_OFF3 "24"
#define TIRN_OFF4 "32"
#define TIRN_OFF5 "40"
#define TIRN_SRC_A(j) TIRN_OFF##j "(%[a])"
#define TIRN_SRC_M(j) "%[m" #j "]"
// rax:rbx = rdx * src; lo += rax on the CF chain, hi += rbx on the OF chain.
#define TIRN_MULX_TERM(src, lo, hi)     \
    "mulxq " src ", %%rax, %%rbx\n\t"   \
    "adcxq %%rax, %[" #lo "]\n\t"       \
    "adoxq %%rbx, %[" #hi "]\n\t"
// Both chains closed into the top two words of the window.
#define TIRN_MULX_CLOSE(hi, top)        \
    "movl $0, %%eax\n\t"                \
    "adcxq %%rax, %[" #hi "]\n\t"       \
    "adoxq %%rax, %[" #top "]\n\t"      \
    "adcxq %%rax, %[" #top "]\n\t"
#define TIRN_MULX_TERMS4(S, r0, r1, r2, r3, r4)                  \
    TIRN_MULX_TERM(S(0), r0, r1) TIRN_MULX_TERM(S(1), r1, r2)    \
    TIRN_MULX_TERM(S(2), r2, r3) TIRN_MULX_TERM(S(3), r3, r4)
// rdx times the four or six limbs of S, added into the window r0...
#define TIRN_MULX_ROW4(S, r0, r1, r2, r3, r4, r5)                                     \
    "xorl %%eax, %%eax\n\t" TIRN_MULX_TERMS4(S, r0, r1, r2, r3, r4) TIRN_MULX_CLOSE(r4, r5)
#define TIRN_MULX_ROW6(S, r0, r1, r2, r3, r4, r5, r6, r7)                                       \
    "xorl %%eax, %%eax\n\t" TIRN_MULX_TERMS4(S, r0, r1, r2, r3, r4) TIRN_MULX_TERM(S(4), r4, r5) \
    TIRN_MULX_TERM(S(5), r5, r6) TIRN_MULX_CLOSE(r6, r7)
// Reduction row: mu = r0 rho, and window += mu m, which clears r0.
#define TIRN_REDC_ROW(ROW, r0, ...)     \
    "movq %[" #r0 "], %%rdx\n\t"        \
    "imulq %[rho], %%rdx\n\t" ROW(TIRN_SRC_M, r0, __VA_ARGS__)
// p = 2^256 - 2^224 + 2^192 + 2^96 - 1 (rho = 1): mu = r0, and mu m is
// mu 2^96 by shifts and one product with the top limb.
#define TIRN_REDC_P256(ROW, r0, r1, r2, r3, r4, r5)                                           \
    "movq %[" #r0 "], %%rdx\n\t" "movq %[" #r0 "], %%rax\n\t" "shlq $32, %%rax\n\t"           \
    "movq %[" #r0 "], %%rbx\n\t" "shrq $32, %%rbx\n\t"                                        \
    "addq %%rax, %[" #r1 "]\n\t" "adcq %%rbx, %[" #r2 "]\n\t" "mulxq %[m3], %%rax, %%rbx\n\t" \
    "adcq %%rax, %[" #r3 "]\n\t" "adcq %%rbx, %[" #r4 "]\n\t" "adcq $0, %[" #r5 "]\n\t"       \
    "movl $0, %k[" #r0 "]\n\t"
// Limb i of b: its product row and one reduction row.
#define TIRN_MONT_STEP(ROW, REDC, i, ...) \
    "movq " TIRN_OFF##i "(%[b]), %%rdx\n\t" ROW(TIRN_SRC_A, __VA_ARGS__) REDC(ROW, __VA_ARGS__)
#define TIRN_MONT_MUL4(REDC)                                        \
    TIRN_MONT_STEP(TIRN_MULX_ROW4, REDC, 0, t0, t1, t2, t3, t4, t5) \
    TIRN_MONT_STEP(TIRN_MULX_ROW4, REDC, 1, t1, t2, t3, t4, t5, t0) \
    TIRN_MONT_STEP(TIRN_MULX_ROW4, REDC, 2, t2, t3, t4, t5, t0, t1) \
    TIRN_MONT_STEP(TIRN_MULX_ROW4, REDC, 3, t3, t4, t5, t0, t1, t2)
#define TIRN_MONT_MUL6                                                                 \
    TIRN_MONT_STEP(TIRN_MULX_ROW6, TIRN_REDC_ROW, 0, t0, t1, t2, t3, t4, t5, t6, t7) \
    TIRN_MONT_STEP(TIRN_MULX_ROW6, TIRN_REDC_ROW, 1, t1, t2, t3, t4, t5, t6, t7, t0) \
    TIRN_MONT_STEP(TIRN_MULX_ROW6, TIRN_REDC_ROW, 2, t2, t3, t4, t5, t6, t7, t0, t1) \
    TIRN_MONT_STEP(TIRN_MULX_ROW6, TIRN_REDC_ROW, 3, t3, t4, t5, t6, t7, t0, t1, t2) \
    TIRN_MONT_STEP(TIRN_MULX_ROW6, TIRN_REDC_ROW, 4, t4, t5, t6, t7, t0, t1, t2, t3) \
    TIRN_MONT_STEP(TIRN_MULX_ROW6, TIRN_REDC_ROW, 5, t5, t6, t7, t0, t1, t2, t3, t4)
#define TIRN_MONT_WINDOW \
    [t0] "+&r"(t0), [t1] "+&r"(t1), [t2] "+&r"(t2), [t3] "+&r"(t3), [t4] "+&r"(t4), [t5] "+&r"(t5)
#define TIRN_MONT_INPUTS                                                                        \
    [a] "r"(a), [b] "r"(b), [rho] "m"(M.rho), [m0] "m"(M.m[0]), [m1] "m"(M.m[1]), [m2] "m"(M.m[2]), \
        [m3] "m"(M.m[3])
#define TIRN_MONT_CLOBBERS "rax", "rbx", "rdx", "cc", "memory"

// out[0 .. N] = a b R^-1 (below 2m, not yet reduced) by interleaved
// Montgomery rows on the BMI2/ADX instructions: mulx products with two
// carry chains (adcx for the low words, adox for the high words). Only for
// 4 and 6 limbs; callers check the CPU.
template <int N, const Modulus<N>& M>
__attribute__((always_inline)) inline void MontMulAdx(uint64_t* out, const uint64_t* a, const uint64_t* b)
{
    constexpr bool kP256Shape = IsP256Prime<N>(M);
    uint64_t t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0, t5 = 0, t6 = 0, t7 = 0;
    if constexpr (kP256Shape)
        __asm__(TIRN_MONT_MUL4(TIRN_REDC_P256) : TIRN_MONT_WINDOW : TIRN_MONT_INPUTS : TIRN_MONT_CLOBBERS);
    else if constexpr (N == 4)
        __asm__(TIRN_MONT_MUL4(TIRN_REDC_ROW) : TIRN_MONT_WINDOW : TIRN_MONT_INPUTS : TIRN_MONT_CLOBBERS);
    else if constexpr (N == 6)
        __asm__(TIRN_MONT_MUL6
                : TIRN_MONT_WINDOW, [t6] "+&r"(t6), [t7] "+&r"(t7)
                : TIRN_MONT_INPUTS, [m4] "m"(M.m[4]), [m5] "m"(M.m[5])
                : TIRN_MONT_CLOBBERS);
    // after N rotations the result starts at window word N mod (N + 2)
    const uint64_t w[] = {t0, t1, t2, t3, t4, t5, t6, t7};
    TIRN_UNROLL
    for (int i = 0; i <= N; i++)
        out[i] = w[(N + i) % (N + 2)];
}
#undef TIRN_OFF0
#undef TIRN_OFF1
#undef TIRN_OFF2
#undef TIRN_OFF3
#undef TIRN_OFF4
#undef TIRN_OFF5
#undef TIRN_SRC_A
#undef TIRN_SRC_M
#undef TIRN_MULX_TERM
#undef TIRN_MULX_CLOSE
#undef TIRN_MULX_TERMS4
#undef TIRN_MULX_ROW4
#undef TIRN_MULX_ROW6
#undef TIRN_REDC_ROW
#undef TIRN_REDC_P256
#undef TIRN_MONT_STEP
#undef TIRN_MONT_MUL4
#undef TIRN_MONT_MUL6
#undef TIRN_MONT_WINDOW
#undef TIRN_MONT_INPUTS
#undef TIRN_MONT_CLOBBERS
#endif

// Arithmetic modulo the constant M. Inputs below m give results below m.
// kAdx selects the BMI2/ADX products where they exist (4 and 6 limbs).
template <int N, const Modulus<N>& M, bool kAdx = false>
struct FixedField {
    using Elem = Fe<N>;
    static constexpr int kLimbs = N;
    static constexpr const Modulus<N>& kMod = M;

    // r = a - m when that does not borrow through the carry word, else a.
    __attribute__((always_inline)) static inline void FinalSubtract(uint64_t* r, const uint64_t* t, uint64_t carry)
    {
        uint64_t s[N];
        uint64_t borrow = 0;
        TIRN_UNROLL
        for (int i = 0; i < N; i++)
            borrow = SubBorrow(t[i], M.m[i], borrow, &s[i]);
        // keep t when the subtraction borrowed past the carry word
        uint64_t keep = ct::MaskFromBit64(borrow & ~carry);
        TIRN_UNROLL
        for (int i = 0; i < N; i++)
            r[i] = (t[i] & keep) | (s[i] & ~keep);
    }

    static constexpr bool kUsesAdx = kAdx && (N == 4 || N == 6);

    // t (2N limbs) mod 2^k - 1 by three folds and a masked subtraction.
    static inline void FoldMersenne(Elem& r, const uint64_t* t)
    {
        constexpr int k = M.mersenne;
        constexpr int limb = k / 64, bit = k % 64;
        constexpr uint64_t topMask = (uint64_t{1} << bit) - 1;
        static_assert(limb + 1 <= N, "the overflow limbs must fit");
        uint64_t s[N + 1];
        // fold 1: s = lo + hi over N + 1 limbs (hi has up to 2N*64 - k bits)
        uint64_t carry = 0;
        TIRN_UNROLL
        for (int i = 0; i <= N; i++) {
            uint64_t lo = i < limb ? t[i] : i == limb ? t[i] & topMask : 0;
            int j = i + limb;
            uint64_t hi = j < 2 * N ? (t[j] >> bit) | (j + 1 < 2 * N ? t[j + 1] << (64 - bit) : 0) : 0;
            u128 x = u128(lo) + hi + carry;
            s[i] = uint64_t(x);
            carry = uint64_t(x >> 64);
        }
        // folds 2 and 3 on the (small) overflow above bit k
        TIRN_UNROLL
        for (int round = 0; round < 2; round++) {
            uint64_t hi0 = (s[limb] >> bit) | (s[limb + 1] << (64 - bit));
            uint64_t hi1 = s[limb + 1] >> bit;
            s[limb] &= topMask;
            TIRN_UNROLL
            for (int i = limb + 1; i <= N; i++)
                s[i] = 0;
            u128 x = u128(s[0]) + hi0;
            s[0] = uint64_t(x);
            carry = uint64_t(x >> 64);
            x = u128(s[1]) + hi1 + carry;
            s[1] = uint64_t(x);
            carry = uint64_t(x >> 64);
            TIRN_UNROLL
            for (int i = 2; i <= N; i++) {
                x = u128(s[i]) + carry;
                s[i] = uint64_t(x);
                carry = uint64_t(x >> 64);
            }
        }
        FinalSubtract(r.v, s, 0);
    }

    __attribute__((always_inline)) static inline void Mul(Elem& r, const Elem& a, const Elem& b)
    {
        if constexpr (M.mersenne == 521 && N == 9) {
            uint64_t t[2 * N];
            MulP521<false>(t, a, b);
            FoldMersenne(r, t);
            return;
        } else if constexpr (M.mersenne != 0) {
            uint64_t t[2 * N] = {};
            TIRN_UNROLL
            for (int i = 0; i < N; i++) {
                u128 c = 0;
                TIRN_UNROLL
                for (int j = 0; j < N; j++) {
                    c += u128(a.v[j]) * b.v[i] + t[i + j];
                    t[i + j] = uint64_t(c);
                    c >>= 64;
                }
                t[i + N] = uint64_t(c);
            }
            FoldMersenne(r, t);
            return;
        }
#if defined(__x86_64__)
        if constexpr (kUsesAdx && IsP256Prime<N>(M)) {
            p256::Mul(r.v, a.v, b.v);
            return;
        } else if constexpr (kUsesAdx) {
            uint64_t t[N + 1];
            MontMulAdx<N, M>(t, a.v, b.v);
            FinalSubtract(r.v, t, t[N]);
            return;
        }
#endif
        uint64_t t[N + 2] = {};
        TIRN_UNROLL
        for (int i = 0; i < N; i++) {
            u128 c = 0;
            uint64_t bi = b.v[i];
            TIRN_UNROLL
            for (int j = 0; j < N; j++) {
                c += u128(a.v[j]) * bi + t[j];
                t[j] = uint64_t(c);
                c >>= 64;
            }
            c += t[N];
            t[N] = uint64_t(c);
            t[N + 1] = uint64_t(c >> 64);
            uint64_t mu = t[0] * M.rho;
            c = u128(mu) * M.m[0] + t[0];
            c >>= 64;
            TIRN_UNROLL
            for (int j = 1; j < N; j++) {
                c += u128(mu) * M.m[j] + t[j];
                t[j - 1] = uint64_t(c);
                c >>= 64;
            }
            c += t[N];
            t[N - 1] = uint64_t(c);
            t[N] = t[N + 1] + uint64_t(c >> 64);
        }
        FinalSubtract(r.v, t, t[N]);
    }

    // 2^521 - 1 in 58-bit limbs (9 of them, 522 bits): products of limbs
    // stay below 2^117, so each column of the product sums in one 128-bit
    // word without a carry chain through the products, and column 9 + k
    // folds into column k times 2 (2^522 = 2 mod p) before one carry pass.
    static constexpr uint64_t kMask58 = (uint64_t{1} << 58) - 1;

    __attribute__((always_inline)) static inline void Split58(uint64_t* x, const Elem& a)
    {
        TIRN_UNROLL
        for (int i = 0; i < 9; i++) {
            const int q = 58 * i / 64, s = 58 * i % 64;
            uint64_t v = a.v[q] >> s;
            if (s > 6 && q + 1 < 9)
                v |= a.v[q + 1] << (64 - s);
            x[i] = i < 8 ? v & kMask58 : v;
        }
    }

    // t (2N limbs, below 2^(64 N)) = the columns after one carry pass.
    __attribute__((always_inline)) static inline void Join58(uint64_t* t, u128* c)
    {
        uint64_t r[9];
        u128 carry = 0;
        TIRN_UNROLL
        for (int k = 0; k < 9; k++) {
            c[k] += carry;
            r[k] = uint64_t(c[k]) & kMask58;
            carry = c[k] >> 58;
        }
        TIRN_UNROLL
        for (int i = 0; i < 2 * N; i++)
            t[i] = 0;
        TIRN_UNROLL
        for (int k = 0; k < 9; k++) {
            const int q = 58 * k / 64, s = 58 * k % 64;
            t[q] |= r[k] << s;
            if (s > 6)
                t[q + 1] |= r[k] >> (64 - s);
        }
        // what the carry pass left above bit 522
        const uint64_t cl = uint64_t(carry), ch = uint64_t(carry >> 64);
        t[8] |= cl << 10;
        t[9] = (cl >> 54) | (ch << 10);
        t[10] = ch >> 54;
    }

    // t = a b, or a^2 with each cross product once, folded by the caller;
    // a and b below 2^522.
    template <bool kSquare>
    __attribute__((always_inline)) static inline void MulP521(uint64_t* t, const Elem& a, const Elem& b)
    {
        uint64_t x[9], y[9], y2[9], y4[9];
        Split58(x, a);
        if constexpr (kSquare) {
            TIRN_UNROLL
            for (int i = 0; i < 9; i++)
                y[i] = x[i];
        } else {
            Split58(y, b);
        }
        TIRN_UNROLL
        for (int i = 0; i < 9; i++) {
            y2[i] = 2 * y[i];
            y4[i] = 4 * y[i];
        }
        u128 c[9] = {};
        TIRN_UNROLL
        for (int i = 0; i < 9; i++) {
            TIRN_UNROLL
            for (int j = kSquare ? i : 0; j < 9; j++) {
                // a cross product of a square counts twice
                const bool twice = kSquare && j != i;
                if (i + j < 9)
                    c[i + j] += u128(x[i]) * (twice ? y2[j] : y[j]);
                else
                    c[i + j - 9] += u128(x[i]) * (twice ? y4[j] : y2[j]);
            }
        }
        Join58(t, c);
    }

#if defined(__x86_64__)
    // The whole Jacobian doubling (x, y, z one after the other) in one
    // routine on P-256's BMI2/ADX field.
    static void DoublePoint(uint64_t* r, const uint64_t* p)
        requires(kUsesAdx && IsP256Prime<N>(M))
    {
        p256::DoubleAdx(r, p);
    }

    // The raw Jacobian addition in one routine, likewise.
    static void AddPoints(uint64_t* r, const uint64_t* p, const uint64_t* q)
        requires(kUsesAdx && IsP256Prime<N>(M))
    {
        p256::AddAdx(r, p, q);
    }

    // The complete mixed addition of projective p and affine q, likewise.
    static void AddMixedPoints(uint64_t* r, const uint64_t* p, const uint64_t* q, const uint64_t* b)
        requires(kUsesAdx && IsP256Prime<N>(M))
    {
        p256::AddMixedAdx(r, p, q, b);
    }

    // Whether AddMixedScan may run here.
    static bool CanAddMixedScan()
        requires(kUsesAdx && IsP256Prime<N>(M))
    {
        return cpu::Has(cpu::kAvx2);
    }

    static void AddMixedScan(uint64_t* r, const uint64_t* p, uint64_t* q, const uint64_t* b, const uint64_t* row,
                             uint64_t index)
        requires(kUsesAdx && IsP256Prime<N>(M))
    {
        p256::AddMixedScanAdx(r, p, q, b, row, index);
    }
#endif

    // Squares of the Mersenne prime take each cross product once:
    // N(N+1)/2 products instead of N^2.
    __attribute__((always_inline)) static inline void Sqr(Elem& r, const Elem& a)
    {
#if defined(__x86_64__)
        if constexpr (kUsesAdx && IsP256Prime<N>(M)) {
            p256::Sqr(r.v, a.v);
            return;
        }
#endif
        if constexpr (M.mersenne == 521 && N == 9) {
            uint64_t t[2 * N];
            MulP521<true>(t, a, a);
            FoldMersenne(r, t);
        } else if constexpr (M.mersenne != 0) {
            uint64_t t[2 * N] = {};
            TIRN_UNROLL
            for (int i = 0; i < N; i++) {
                u128 c = 0;
                TIRN_UNROLL
                for (int j = i + 1; j < N; j++) {
                    c += u128(a.v[i]) * a.v[j] + t[i + j];
                    t[i + j] = uint64_t(c);
                    c >>= 64;
                }
                t[i + N] = uint64_t(c);
            }
            uint64_t top = 0;
            TIRN_UNROLL
            for (int i = 0; i < 2 * N; i++) {
                uint64_t nt = t[i] >> 63;
                t[i] = (t[i] << 1) | top;
                top = nt;
            }
            uint64_t carry = 0;
            TIRN_UNROLL
            for (int i = 0; i < N; i++) {
                u128 sq = u128(a.v[i]) * a.v[i];
                carry = AddCarry(t[2 * i], uint64_t(sq), carry, &t[2 * i]);
                carry = AddCarry(t[2 * i + 1], uint64_t(sq >> 64), carry, &t[2 * i + 1]);
            }
            FoldMersenne(r, t);
        } else {
            Mul(r, a, a);
        }
    }

    // r = t * R^-1 mod m for a 2N-limb t below m * R.
    static inline void Reduce(Elem& r, const uint64_t* in)
    {
        if constexpr (M.mersenne != 0) {
            FoldMersenne(r, in);
            return;
        }
        uint64_t t[2 * N + 1];
        TIRN_UNROLL
        for (int i = 0; i < 2 * N; i++)
            t[i] = in[i];
        t[2 * N] = 0;
        TIRN_UNROLL
        for (int i = 0; i < N; i++) {
            uint64_t mu = t[i] * M.rho;
            u128 c = 0;
            TIRN_UNROLL
            for (int j = 0; j < N; j++) {
                c += u128(mu) * M.m[j] + t[i + j];
                t[i + j] = uint64_t(c);
                c >>= 64;
            }
            TIRN_UNROLL
            for (int j = i + N; j <= 2 * N; j++) {
                c += t[j];
                t[j] = uint64_t(c);
                c >>= 64;
            }
        }
        FinalSubtract(r.v, t + N, t[2 * N]);
        SecureZero(t, sizeof(t));
    }

    __attribute__((always_inline)) static inline void Add(Elem& r, const Elem& a, const Elem& b)
    {
#if defined(__x86_64__)
        if constexpr (kUsesAdx && IsP256Prime<N>(M)) {
            p256::Add(r.v, a.v, b.v);
            return;
        }
#endif
        uint64_t t[N];
        uint64_t carry = 0;
        TIRN_UNROLL
        for (int i = 0; i < N; i++)
            carry = AddCarry(a.v[i], b.v[i], carry, &t[i]);
        FinalSubtract(r.v, t, carry);
    }

    __attribute__((always_inline)) static inline void Sub(Elem& r, const Elem& a, const Elem& b)
    {
#if defined(__x86_64__)
        if constexpr (kUsesAdx && IsP256Prime<N>(M)) {
            p256::Sub(r.v, a.v, b.v);
            return;
        }
#endif
        uint64_t t[N];
        uint64_t borrow = 0;
        TIRN_UNROLL
        for (int i = 0; i < N; i++)
            borrow = SubBorrow(a.v[i], b.v[i], borrow, &t[i]);
        uint64_t mask = ct::MaskFromBit64(borrow);
        uint64_t carry = 0;
        TIRN_UNROLL
        for (int i = 0; i < N; i++)
            carry = AddCarry(t[i], M.m[i] & mask, carry, &r.v[i]);
    }

    // r = 3a mod m.
    __attribute__((always_inline)) static inline void Triple(Elem& r, const Elem& a)
    {
#if defined(__x86_64__)
        if constexpr (kUsesAdx && IsP256Prime<N>(M)) {
            p256::Triple(r.v, a.v);
            return;
        }
#endif
        Elem t;
        Add(t, a, a);
        Add(r, t, a);
    }

    // r = a - 2b mod m.
    __attribute__((always_inline)) static inline void SubTwice(Elem& r, const Elem& a, const Elem& b)
    {
#if defined(__x86_64__)
        if constexpr (kUsesAdx && IsP256Prime<N>(M)) {
            p256::SubTwice(r.v, a.v, b.v);
            return;
        }
#endif
        Elem t;
        Sub(t, a, b);
        Sub(r, t, b);
    }

    // r = a / 2 mod m.
    __attribute__((always_inline)) static inline void Halve(Elem& r, const Elem& a)
    {
#if defined(__x86_64__)
        if constexpr (kUsesAdx && IsP256Prime<N>(M)) {
            p256::Halve(r.v, a.v);
            return;
        }
#endif
        uint64_t mask = ct::MaskFromBit64(a.v[0]);
        uint64_t t[N];
        uint64_t carry = 0;
        TIRN_UNROLL
        for (int i = 0; i < N; i++) {
            u128 s = u128(a.v[i]) + (M.m[i] & mask) + carry;
            t[i] = uint64_t(s);
            carry = uint64_t(s >> 64);
        }
        TIRN_UNROLL
        for (int i = 0; i < N - 1; i++)
            r.v[i] = (t[i] >> 1) | (t[i + 1] << 63);
        r.v[N - 1] = (t[N - 1] >> 1) | (carry << 63);
    }

    __attribute__((always_inline)) static inline uint64_t IsZero(const Elem& a)
    {
        uint64_t acc = 0;
        TIRN_UNROLL
        for (int i = 0; i < N; i++)
            acc |= a.v[i];
        return IsZeroMask64(ct::Barrier(acc));
    }

    __attribute__((always_inline)) static inline uint64_t Equal(const Elem& a, const Elem& b)
    {
        uint64_t acc = 0;
        TIRN_UNROLL
        for (int i = 0; i < N; i++)
            acc |= a.v[i] ^ b.v[i];
        return IsZeroMask64(ct::Barrier(acc));
    }

    // r = a where mask is all ones.
    __attribute__((always_inline)) static inline void Cmov(Elem& r, const Elem& a, uint64_t mask)
    {
        TIRN_UNROLL
        for (int i = 0; i < N; i++)
            r.v[i] ^= mask & (r.v[i] ^ a.v[i]);
    }

    __attribute__((always_inline)) static inline void Cswap(Elem& a, Elem& b, uint64_t mask)
    {
        TIRN_UNROLL
        for (int i = 0; i < N; i++) {
            uint64_t t = mask & (a.v[i] ^ b.v[i]);
            a.v[i] ^= t;
            b.v[i] ^= t;
        }
    }

    static inline void SetZero(Elem& r)
    {
        TIRN_UNROLL
        for (int i = 0; i < N; i++)
            r.v[i] = 0;
    }
    static inline void SetOne(Elem& r)
    {
        TIRN_UNROLL
        for (int i = 0; i < N; i++)
            r.v[i] = M.one[i];
    }
    static inline void SetSmall(Elem& r, uint64_t v)
    {
        SetZero(r);
        r.v[0] = v;
    }
    static inline void SetLimbs(Elem& r, const uint64_t* l)
    {
        TIRN_UNROLL
        for (int i = 0; i < N; i++)
            r.v[i] = l[i];
    }

    static inline void ToMont(Elem& r, const Elem& a)
    {
        Elem r2;
        SetLimbs(r2, M.r2);
        Mul(r, a, r2);
    }
    static inline void FromMont(Elem& r, const Elem& a)
    {
        Elem one{};
        one.v[0] = 1;
        Mul(r, a, one);
    }

    // Values in and out of BigInt records (normal form); a value that is
    // negative or not below m is reduced first (public values only).
    static void FromBigInt(Elem& e, const BigInt* v)
    {
        BigInt m, t;
        BigIntFromLimbs<N>(&m, M.m);
        const BigInt* src = v;
        if (v->sign != 0 || mp_cmp(v, &m) >= 0) {
            mp_init(&t);
            ReduceModulo(v, &m, &t);
            src = &t;
        }
        TIRN_UNROLL
        for (int i = 0; i < N; i++)
            e.v[i] = uint64_t{src->digits[2 * i]} | (uint64_t{src->digits[2 * i + 1]} << 32);
    }
    static void ToBigInt(BigInt* out, const Elem& e) { BigIntFromLimbs<N>(out, e.v); }
    // Montgomery form of v mod m over every digit of the record, with no
    // branch or address on the value, its length or its sign: for secret
    // values. The digits go in by chunks of m's digit count from the top,
    // acc = acc 2^(32 digits) + chunk, each step two products; a negative
    // value is negated by a mask at the end.
    static void MontFrom(Elem& e, const BigInt* v)
    {
        constexpr int D = M.digits;
        constexpr int chunks = (TC_BIGINT_DIGITS + D - 1) / D;
        static_assert(chunks <= kMaxChunks, "the chunk constants must cover the record");
        Elem r2, shift, acc{}, c, t;
        SetLimbs(r2, M.r2);
        SetLimbs(shift, M.rgen);
        ToMont(shift, shift);
        for (int i = chunks - 1; i >= 0; i--) {
            SetZero(c);
            for (int j = 0; j < D && i * D + j < TC_BIGINT_DIGITS; j++)
                c.v[j / 2] |= uint64_t{v->digits[i * D + j]} << (32 * (j % 2));
            if constexpr (M.mersenne == 0) {
                // one product with the chunk's own constant
                Elem k;
                SetLimbs(k, M.chunk[i]);
                Mul(t, c, k);
            } else {
                // a chunk is wider than p: folded first, as products take
                // values below p
                uint64_t w[2 * N] = {};
                TIRN_UNROLL
                for (int j = 0; j < N; j++)
                    w[j] = c.v[j];
                FoldMersenne(c, w);
                Mul(acc, acc, shift);
                Mul(t, c, r2);
                SecureZero(w, sizeof(w));
            }
            Add(acc, acc, t);
        }
        SetZero(t);
        Sub(t, t, acc);
        Cmov(acc, t, ct::MaskFromBit64(static_cast<uint64_t>(v->sign)));
        e = acc;
        SecureZero(&c, sizeof(c));
        SecureZero(&t, sizeof(t));
        SecureZero(&acc, sizeof(acc));
    }
    // Montgomery form of a non-negative v below 2m that fits N limbs (a
    // scalar below n, an x below p, a hash cut to n's bits), for secret
    // values: its N limbs read whatever its length, m taken off by a mask.
    static void MontFromShort(Elem& e, const BigInt* v)
    {
        uint64_t t[N];
        TIRN_UNROLL
        for (int i = 0; i < N; i++)
            t[i] = uint64_t{v->digits[2 * i]} | (uint64_t{v->digits[2 * i + 1]} << 32);
        FinalSubtract(e.v, t, 0);
        ToMont(e, e);
        SecureZero(t, sizeof(t));
    }
    // The BigInt layer's Montgomery form (R = 2^(32 digits of m)) in and out.
    static void FromBigIntMont(Elem& e, const BigInt* v)
    {
        FromBigInt(e, v);
        Elem d;
        SetLimbs(d, M.dgen);
        Mul(e, e, d);
    }
    static void ToBigIntMont(BigInt* out, const Elem& e)
    {
        Elem t, g;
        SetLimbs(g, M.rgen);
        Mul(t, e, g);
        ToBigInt(out, t);
    }
    static int Error() { return 0; }

    static constexpr bool kP256 = IsP256Prime<N>(M);

    // r = the inverse of a Montgomery-form a, in Montgomery form (zero for
    // zero): a^(m-2) by fixed 4-bit windows over the public exponent (table
    // reads by that exponent's windows only), or division steps.
    static void Invert(Elem& r, const Elem& a)
    {
        if constexpr (kP256 || IsP256Order<N>(M)) {
            // (a R)^-1 by constant-time division steps, a fixed count of
            // masked ones whatever a is (zero gives zero), then times R^3
            // into Montgomery form: quicker than either exponent's chain.
            uint64_t inv[N];
            bn::InvertOddCt(M.m, a.v, N, inv);
            Elem t, r3;
            SetLimbs(t, inv);
            SetLimbs(r3, M.r3);
            Mul(r, t, r3);
            SecureZero(inv, sizeof(inv));
            SecureZero(&t, sizeof(t));
            return;
        }
        Elem tab[16];
        SetOne(tab[0]);
        tab[1] = a;
        for (int i = 2; i < 16; i++)
            Mul(tab[i], tab[i - 1], a);
        Elem acc;
        SetOne(acc);
        bool started = false;
        for (int w = (M.bits + 3) / 4 - 1; w >= 0; w--) {
            unsigned win = unsigned(M.e[(4 * w) / 64] >> ((4 * w) % 64)) & 15u;
            if (started)
                for (int s = 0; s < 4; s++)
                    Sqr(acc, acc);
            if (win != 0) {
                if (started)
                    Mul(acc, acc, tab[win]);
                else
                    acc = tab[win];
                started = true;
            }
        }
        r = acc;
        SecureZero(tab, sizeof(tab));
    }
};

// Byte conversions of field values (normal form).
template <int N>
inline void LimbsFromBytes(uint64_t* l, const uint8_t* be, int len)
{
    for (int i = 0; i < N; i++)
        l[i] = 0;
    for (int i = 0; i < len; i++) {
        int pos = len - 1 - i;
        if (pos / 8 < N)
            l[pos / 8] |= uint64_t(be[i]) << (8 * (pos % 8));
    }
}

template <int N>
inline void LimbsToBytes(uint8_t* be, int len, const uint64_t* l)
{
    for (int i = 0; i < len; i++) {
        int pos = len - 1 - i;
        be[i] = pos / 8 < N ? uint8_t(l[pos / 8] >> (8 * (pos % 8))) : 0;
    }
}

} // namespace tirn::ecc

#endif
