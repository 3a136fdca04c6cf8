// Internals shared by the big-integer units: record helpers and the digit
// and 64-bit limb kernels the public calls are built from.
#ifndef TIRN_BIGINT_BIGINT_CORE_H
#define TIRN_BIGINT_BIGINT_CORE_H

#include <cstdint>
#include <cstring>

#include "internal/cpu.h"
#include "internal/ct_select.h"
#include "internal/util.h"
#include "internal/x86_intrinsics.h"
#include "tirncrypt/bigint.h"

namespace tirn::bn {

using u128 = unsigned __int128;

constexpr int kDigits = TC_BIGINT_DIGITS;
constexpr int kMaxModDigits = TC_BIGINT_MAX_MODULUS_DIGITS;
// Longest dividend the internal division takes, in digits.
constexpr int kDivMaxDigits = 2 * kDigits + 4;

// Lowers used past zero digits at the top; zero gets sign 0.
inline void Clamp(BigInt* a)
{
    int u = a->used;
    while (u > 0 && a->digits[u - 1] == 0)
        u--;
    a->used = u;
    if (u == 0)
        a->sign = 0;
}

// Zeroes a record holding a public value: its invariant leaves nonzero
// digits only below used, so only those are written (a used out of range
// clears the whole record). Secrets take mp_wipe.
inline void ClearPublic(BigInt* a)
{
    int u = ct::Declassify(a->used);
    if (u < 0 || u > kDigits)
        u = kDigits;
    memset(a->digits, 0, sizeof(uint32_t) * static_cast<size_t>(u));
    a->used = 0;
    a->sign = 0;
}

// Finishes a result written into a's first n digits: clears the digits the
// old value held above n, then clamps.
inline void Finish(BigInt* a, int n, int oldUsed, int sign)
{
    for (int i = n; i < oldUsed; i++)
        a->digits[i] = 0;
    a->used = n;
    a->sign = sign;
    Clamp(a);
}

// Clamped length of a digit array.
inline int Length(const uint32_t* d, int n)
{
    while (n > 0 && d[n - 1] == 0)
        n--;
    return n;
}

// Clamped length of a digit array without a data-dependent branch.
inline int LengthCt(const uint32_t* d, int n)
{
    uint32_t len = 0;
    for (int i = 0; i < n; i++)
        len = ct::Select(~ct::IsZero(d[i]), static_cast<uint32_t>(i + 1), len);
    return static_cast<int>(len);
}

// Masks over every digit of a record, for secret values: the same reads and
// no branch whatever the value, its length or its sign.

// All ones when a is zero.
inline uint32_t IsZeroCt(const BigInt* a)
{
    uint32_t acc = 0;
    for (int i = 0; i < kDigits; i++)
        acc |= a->digits[i];
    return ct::IsZero(ct::Barrier(acc));
}

// All ones when a has no bit at index `bits` or above (0 <= bits).
inline uint32_t BelowPow2Ct(const BigInt* a, int bits)
{
    uint32_t acc = 0;
    for (int i = bits / 32; i < kDigits; i++)
        acc |= i == bits / 32 ? a->digits[i] >> (bits % 32) : a->digits[i];
    return ct::IsZero(ct::Barrier(acc));
}

// All ones when |a| < |b|.
inline uint32_t LessCt(const BigInt* a, const BigInt* b)
{
    uint64_t borrow = 0;
    for (int i = 0; i < kDigits; i++)
        borrow = ((uint64_t{a->digits[i]} - b->digits[i] - borrow) >> 63) & 1;
    return ct::MaskFromBit(static_cast<uint32_t>(borrow));
}

// All ones when a and b are the same value (digits and sign).
inline uint32_t EqualCt(const BigInt* a, const BigInt* b)
{
    uint32_t acc = static_cast<uint32_t>(a->sign ^ b->sign);
    for (int i = 0; i < kDigits; i++)
        acc |= a->digits[i] ^ b->digits[i];
    return ct::IsZero(ct::Barrier(acc));
}

// a - b - borrow into *out; returns the borrow out. adc/sbb chains on x86.
inline uint64_t SubBorrow(uint64_t a, uint64_t b, uint64_t borrow, uint64_t* out)
{
#if defined(__x86_64__)
    unsigned long long r;
    const uint64_t c = _subborrow_u64(static_cast<unsigned char>(borrow), a, b, &r);
    *out = r;
    return c;
#else
    const u128 d = static_cast<u128>(a) - b - borrow;
    *out = static_cast<uint64_t>(d);
    return static_cast<uint64_t>(d >> 64) & 1;
#endif
}

inline void LoadLimbs(uint64_t* l, const uint32_t* d, int limbs)
{
    for (int i = 0; i < limbs; i++)
        l[i] = uint64_t{d[2 * i]} | (uint64_t{d[2 * i + 1]} << 32);
}

inline void StoreLimbs(uint32_t* d, const uint64_t* l, int limbs)
{
    for (int i = 0; i < limbs; i++) {
        d[2 * i] = static_cast<uint32_t>(l[i]);
        d[2 * i + 1] = static_cast<uint32_t>(l[i] >> 32);
    }
}

// Limbs covering the first n digits of a record (the digit above an odd n
// is read as the zero the invariant guarantees).
inline int LimbsFor(int digits)
{
    return (digits + 1) / 2;
}

// Rows with the BMI2/ADX instructions: two carry chains, one for the low
// words into r and one for the high words of the previous product.
inline bool UseAdx()
{
#if defined(__x86_64__)
    return cpu::Has(cpu::kBmi2 | cpu::kAdx);
#else
    return false;
#endif
}

#if defined(__x86_64__)
// r[0 .. n) += a[0 .. n) * b; returns the carry word. Callers check UseAdx.
inline uint64_t MulAddRowAdx(uint64_t* r, const uint64_t* a, int n, uint64_t b)
{
    uint64_t lo, hi, carry;
    uint64_t single = static_cast<uint64_t>(n) & 3, blocks = static_cast<uint64_t>(n) >> 2;
#define TIRN_ROW_STEP(off, hin, hout)                \
    "mulxq " off "(%[a]), %[lo], " hout "\n\t"      \
    "adcxq " off "(%[r]), %[lo]\n\t"                \
    "adoxq " hin ", %[lo]\n\t"                      \
    "movq %[lo], " off "(%[r])\n\t"
    __asm__ __volatile__(
        // xor clears CF and OF; lea and jrcxz keep them across the loops.
        "xorl %%r8d, %%r8d\n\t"
        "jrcxz 3f\n\t"
        "1:\n\t" TIRN_ROW_STEP("0", "%%r8", "%[hi]")
        "movq %[hi], %%r8\n\t"
        "leaq 8(%[a]), %[a]\n\t"
        "leaq 8(%[r]), %[r]\n\t"
        "leaq -1(%%rcx), %%rcx\n\t"
        "jrcxz 3f\n\t"
        "jmp 1b\n\t"
        "3:\n\t"
        "movq %[blocks], %%rcx\n\t"
        "jrcxz 5f\n\t"
        "4:\n\t" TIRN_ROW_STEP("0", "%%r8", "%[hi]") TIRN_ROW_STEP("8", "%[hi]", "%%r8")
            TIRN_ROW_STEP("16", "%%r8", "%[hi]") TIRN_ROW_STEP("24", "%[hi]", "%%r8")
        "leaq 32(%[a]), %[a]\n\t"
        "leaq 32(%[r]), %[r]\n\t"
        "leaq -1(%%rcx), %%rcx\n\t"
        "jrcxz 5f\n\t"
        "jmp 4b\n\t"
        "5:\n\t"
        "movl $0, %k[lo]\n\t"
        "adcxq %[lo], %%r8\n\t"
        "adoxq %[lo], %%r8\n\t"
        "movq %%r8, %[carry]\n\t"
        : [r] "+r"(r), [a] "+r"(a), "+c"(single), [hi] "=&r"(hi), [lo] "=&r"(lo), [carry] "=r"(carry)
        : "d"(b), [blocks] "r"(blocks)
        : "r8", "cc", "memory");
#undef TIRN_ROW_STEP
    return carry;
}
#endif

// r[0 .. n) += a[0 .. n) * b with the kernel chosen by adx; returns the
// carry word.
inline uint64_t MulAddRow(uint64_t* r, const uint64_t* a, int n, uint64_t b, [[maybe_unused]] bool adx)
{
#if defined(__x86_64__)
    if (adx)
        return MulAddRowAdx(r, a, n, b);
#endif
    uint64_t c = 0;
    for (int j = 0; j < n; j++) {
        u128 p = static_cast<u128>(b) * a[j] + r[j] + c;
        r[j] = static_cast<uint64_t>(p);
        c = static_cast<uint64_t>(p >> 64);
    }
    return c;
}

// r[0 .. na + nb) = a * b; r must not overlap a or b. na, nb >= 1.
void MulLimbs(uint64_t* r, const uint64_t* a, int na, const uint64_t* b, int nb);
// r[0 .. 2 na) = a^2; r must not overlap a. na >= 1.
void SqrLimbs(uint64_t* r, const uint64_t* a, int na);

// t = t R^-1 mod m for R = 2^(64k), t < m R in 2k + 1 limbs (t[2k] = 0 on
// entry); the result, below 2m, is t[k .. 2k) with the carry returned. A
// non-zero lastRho (-m^-1 mod 2^32) makes the last step a 32-bit one, for a
// modulus of an odd digit count and R = 2^(64k - 32).
uint64_t RedcLimbs(uint64_t* t, const uint64_t* m, int k, uint64_t rho, uint32_t lastRho = 0);

// The curve field sizes (4, 6 and 9 limbs) run unrolled portable code,
// which beats the row kernel there: TIRN_BN_FIXED_LIMBS(F, n, args) returns
// F<n>(args) for those sizes and falls through otherwise. clang's code for 9
// unrolled limbs is slower than its loop, so it keeps the loop there.
#if defined(__clang__)
#define TIRN_BN_FIXED_LIMBS(F, n, ...)              \
    switch (n) {                                    \
    case 4: return F<4>(__VA_ARGS__);               \
    case 6: return F<6>(__VA_ARGS__);               \
    default: break;                                 \
    }
#else
#define TIRN_BN_FIXED_LIMBS(F, n, ...)              \
    switch (n) {                                    \
    case 4: return F<4>(__VA_ARGS__);               \
    case 6: return F<6>(__VA_ARGS__);               \
    case 9: return F<9>(__VA_ARGS__);               \
    default: break;                                 \
    }
#endif

inline bool FixedLimbs(int n)
{
#if defined(__clang__)
    return n == 4 || n == 6;
#else
    return n == 4 || n == 6 || n == 9;
#endif
}

// Bits pos .. pos + count - 1 of a digit array of n digits (count <= 32).
inline uint32_t Bits(const uint32_t* d, int n, int pos, int count)
{
    uint64_t w = d[pos / 32];
    if (pos / 32 + 1 < n)
        w |= uint64_t{d[pos / 32 + 1]} << 32;
    return static_cast<uint32_t>((w >> (pos % 32)) & ((uint64_t{1} << count) - 1));
}

constexpr int kMaxFixedWindow = 5;

// Width of the fixed windows for a secret exponent of `bits` bits (public).
inline int FixedWindowSize(int bits)
{
    if (bits >= 768)
        return 5;
    return bits >= 128 ? 4 : 3;
}

// The exponent's windows for the driver below: bits pos .. pos + count - 1.
struct DigitWindows {
    const uint32_t* d;
    int n;
    uint32_t At(int pos, int count) const { return Bits(d, n, pos, count); }
};

// out = table[index] for a secret index: every entry is read and the one
// wanted is kept by a mask. Elements are records of 64-bit words v, every
// stride-th one a table entry.
template <typename Elem>
void SelectEntry(const Elem* table, int entries, int words, uint32_t index, Elem& out, int stride = 1)
{
    constexpr int kWords = static_cast<int>(sizeof(Elem) / sizeof(uint64_t));
    ct::SelectWords(table[0].v, entries, stride * kWords, words, index, out.v);
}

// acc = base^x in Montgomery form over exactly `bits` bits of x, by fixed
// windows from the top: w squares and one product with a table entry picked
// by masks per window, whatever the window's value. Ops supplies Elem,
// One(r), Mul(r, a, b), Sqr(r, a) (r may be an operand) and the masked
// Select(table, entries, index, out) for the indices x.At gives. table holds
// 2^kMaxFixedWindow entries; the caller wipes it, acc and pick.
template <typename Ops, typename Windows>
void FixedWindowPow(const Ops& ops, typename Ops::Elem* table, const typename Ops::Elem& base,
                    const Windows& x, int bits, typename Ops::Elem& acc, typename Ops::Elem& pick)
{
    int w = FixedWindowSize(bits);
    int entries = 1 << w;
    ops.One(table[0]);
    table[1] = base;
    for (int e = 2; e < entries; e++) {
        if (e % 2 == 0)
            ops.Sqr(table[e], table[e / 2]);
        else
            ops.Mul(table[e], table[e - 1], base);
    }
    // The top window takes what is left over; no digits leave x^0 = 1.
    int pos = bits - (bits % w == 0 ? w : bits % w);
    if (bits == 0) {
        ops.One(acc);
        pos = 0;
    } else {
        ops.Select(table, entries, x.At(pos, bits - pos), acc);
    }
    while (pos > 0) {
        pos -= w;
        for (int i = 0; i < w; i++)
            ops.Sqr(acc, acc);
        ops.Select(table, entries, x.At(pos, w), pick);
        ops.Mul(acc, acc, pick);
    }
}

// Montgomery arithmetic in 52-bit limbs with AVX-512 IFMA (bigint_ifma.cpp),
// for odd moduli of 13 to 67 digits on CPUs that have it: 4 v limbs in v
// vectors of four, v from the digit count, R = 2^(208 v) > 4m, and values
// below 2m.
constexpr int kMaxLimbs52 = 44;

struct Limbs52 {
    uint64_t v[kMaxLimbs52];
};

struct VectorField {
    int vectors = 0;
    int limbs = 0;
    uint64_t k0 = 0; // -m^-1 mod 2^52
    Limbs52 m = {};
    Limbs52 one = {}; // R mod m
    Limbs52 rr = {};  // R^2 mod m
};

// Two elements of fields of one size, multiplied side by side.
struct Limbs52Pair {
    Limbs52 v[2];
};

struct MontField;

// Whether the CPU has IFMA and a modulus of this width (32 digits) takes it.
bool IfmaUsable(int modulusBits);
// Whether fields of this size take the side-by-side products.
bool IfmaPairs(const VectorField& f);
// Sets up f for an odd m whose width IfmaUsable takes, sized by used(m):
// R mod m and R^2 mod m by long division for a public m, or without a
// division from the scalar field of a secret m.
void IfmaOpen(VectorField& f, const BigInt* m, const MontField* secret = nullptr);
// r = a b R^-1 mod m (up to a multiple of m, below 2m); r may be a or b.
void IfmaMul(const VectorField& f, Limbs52& r, const Limbs52& a, const Limbs52& b);
// r.v[i] = a.v[i] b.v[i] R^-1 mod m_i, the two products side by side, for
// fields fa and fb of one size that IfmaPairs takes.
void IfmaMulPair(const VectorField& fa, const VectorField& fb, Limbs52Pair& r, const Limbs52Pair& a,
                 const Limbs52Pair& b);
// out = table[index stride] for a secret index, reading every entry.
void IfmaSelect(const VectorField& f, const Limbs52* table, int entries, uint32_t index, Limbs52& out,
                int stride = 1);
// Into Montgomery form from used(m) digits below m, and back to used(m)
// digits fully reduced.
void IfmaToMont(const VectorField& f, const uint32_t* a, int n, Limbs52& out);
void IfmaFromMont(const VectorField& f, const Limbs52& a, const BigInt* m, uint32_t* out);
// The product kernel alone: 4 vectors limbs, k0 = -n^-1 mod 2^52.
void IfmaMontMul(uint64_t* r, const uint64_t* a, const uint64_t* b, const uint64_t* n, int vectors,
                 uint64_t k0);

// y = g^x mod p over exactly `digits` digits of x, for a public p and a
// secret exponent: as mp_exp_mod gives it for x > 0 (base 2 by masked
// doublings, other bases by fixed windows), but neither x's length nor its
// sign is read, so a private value of a fixed width keeps its length
// hidden.
int ExpModFixed(const BigInt* g, const uint32_t* x, int digits, const BigInt* p, BigInt* y);

// |a| compared with |b| over clamped lengths: 1, 0 or -1.
int CompareDigits(const uint32_t* a, int na, const uint32_t* b, int nb);

// q[0 .. nu - nv] = u / v and r[0 .. nv) = u mod v, for clamped v (nv >= 1,
// nv <= nu <= kDivMaxDigits). q or r may be null; neither may overlap u or v.
void DivideDigits(const uint32_t* u, int nu, const uint32_t* v, int nv, uint32_t* q, uint32_t* r);

// c = (sign, d[0 .. n)) mod m in m's sign, as ReduceModulo. c may be m, and
// d may be c's digits.
int ReduceSigned(const uint32_t* d, int n, int sign, const BigInt* m, BigInt* c);

// r = x mod m for x of nx digits (any value; x may be r's digits) and a
// positive m, by masked shift-and-subtract over every bit of x: no branch
// or address on x or m's digits, only used(m) steers it.
void ReduceDigitsCt(const uint32_t* x, int nx, const BigInt* m, BigInt* r);

// |a| + |b| and |a| - |b| (for |a| >= |b|) into c, with c's stale digits
// cleared; the sign is left to the caller. c may be a or b.
int AddMagnitudes(const BigInt* a, const BigInt* b, BigInt* c);
int SubtractMagnitudes(const BigInt* a, const BigInt* b, BigInt* c);

} // namespace tirn::bn

#endif
