// The fixed-width Montgomery field the exponentiations (bigint_exp.cpp) and
// the constant-time inverse (bigint_inverse.cpp) run on: k = ceil(n/2)
// 64-bit limbs for an n-digit odd modulus, R' = 2^(64k); every step touches
// all k limbs, corrections are masks, and secret bits only ever feed masks.
// Values are the same residues the 32-digit Montgomery form gives; with a
// 68-digit modulus R' = R and the refusals of 68-digit products are
// reproduced step by step.
#ifndef TIRN_BIGINT_BIGINT_MONT_H
#define TIRN_BIGINT_BIGINT_MONT_H

#include <cstdint>

#include "bigint/bigint_core.h"
#include "tirncrypt/bigint.h"

namespace tirn::bn {

constexpr int kLimbs = kMaxModDigits / 2;

struct MontField {
    int digits = 0; // n, digits of the modulus
    int limbs = 0;  // k
    bool strict = false;
    bool bands = false; // the BMI2/ADX band kernels take the size
    uint64_t rho = 0;
    uint64_t m[kLimbs] = {};
    uint64_t one[kLimbs] = {}; // R' mod m
    uint64_t rr[kLimbs] = {};  // R'^2 mod m
};

// -m0^-1 mod 2^64 for an odd m0, by Newton steps.
uint64_t NegInverse64(uint64_t m0);

// 2^bits mod m as limbs, for bits >= 32 (n - 1), without a division:
// masked doublings and Montgomery squares. m, rho and limbs of f must be
// set, and one too for bits of 64k and above.
void PowerOfTwoMod(const MontField& f, int bits, uint64_t* out);

// Sets up the field of a positive odd modulus of at most 68 digits: R' and
// R'^2 by long division for a public modulus, or for a secret one without
// division (masked doublings and squares), where only used(m) steers the
// work.
void InitField(MontField& f, const BigInt* m, bool secret = false);
// Sets up the field of |p|; false for an even modulus, which Montgomery
// arithmetic cannot take.
bool OpenField(MontField& f, const BigInt* m);

// r = a b R'^-1 mod m for a, b < m (one of them may be any value below
// R'); r may be a or b.
void MontMul(const MontField& f, uint64_t* r, const uint64_t* a, const uint64_t* b);
void MontSqr(const MontField& f, uint64_t* r, const uint64_t* a);
// The same with the refusals a 68-digit modulus brings (-1): a product of
// two values that both fill 68 digits, or the square of one, exceeds the
// product limit.
int CheckedMul(const MontField& f, uint64_t* r, const uint64_t* a, const uint64_t* b);
int CheckedSqr(const MontField& f, uint64_t* r, const uint64_t* a);
// r = a R'^-1 mod m: leaves Montgomery form.
void FromMont(const MontField& f, uint64_t* r, const uint64_t* a);

void Copy(const MontField& f, uint64_t* r, const uint64_t* a);
// a and b exchanged when bit is 1; masked.
void CondSwap(const MontField& f, uint64_t* a, uint64_t* b, uint64_t bit);
// r = r 2^v mod m for a secret v of 0..7, by seven masked doublings.
void MulPow2(const MontField& f, uint64_t* r, uint32_t v);
// r = a + b and r = a - b mod m for a, b < m, by masks; r may be a or b.
void AddMod(const MontField& f, uint64_t* r, const uint64_t* a, const uint64_t* b);
void SubMod(const MontField& f, uint64_t* r, const uint64_t* a, const uint64_t* b);
// r = x R' mod m, the Montgomery form of x mod m, for any x of xLimbs
// limbs: chunks of k limbs, each times R'^(i + 2) by a product, summed by
// masks. Every limb is read; nothing depends on the values.
void ToMontWide(const MontField& f, const uint64_t* x, int xLimbs, uint64_t* r);

// An exponentiation with a secret modulus: y = g^x mod m over exactly
// `digits` digits of x for a base g given in f's Montgomery form, the
// result fully reduced in f's limbs. Only the lengths are public: used(m)
// and the digit count.
struct SecretExp {
    const MontField* f;
    const BigInt* m;
    const uint64_t* base;
    const uint32_t* x;
    int digits;
    uint64_t* y;
};

// y = g^x mod m by sliding windows, for a public exponent x >= 0, a base
// g >= 0 and the field f set up for m (positive, odd, below 68 digits):
// mp_exp_mod_vartime's result without the set-up's divisions.
int ExpModPublic(const MontField& f, const BigInt* g, const BigInt* x, const BigInt* m, BigInt* y);

// Both exponentiations, for the prime factors of an RSA modulus: fixed
// windows and masked table scans, side by side on IFMA when both moduli
// take the same vector size and the digit counts agree, else one after the
// other.
void ExpModSecretPair(const SecretExp& a, const SecretExp& b);

// The inverse of v modulo an odd m > 1, both of k limbs (v below m), in
// constant time: a fixed number of batched division steps for 64k-bit
// inputs, every step by masks. False, a declassified verdict, when
// gcd(v, m) is not 1.
bool InvertOddCt(const uint64_t* m, const uint64_t* v, int k, uint64_t* out);

// A field element as a record: n digits, stale digits of the old value
// cleared, the length found without a branch on the value.
void StoreDigits(const uint32_t* d, int n, BigInt* y);
void StoreElement(const MontField& f, const uint64_t* a, BigInt* y);
void LoadElement(const MontField& f, const BigInt* a, uint64_t* out);
void SetZeroRecord(BigInt* y);

inline bool IsDigit(const BigInt* a, uint32_t d)
{
    return a->used == 1 && a->sign == 0 && a->digits[0] == d;
}

} // namespace tirn::bn

#endif
