/* Fixed-size signed big integers: 136 digits of 32 bits inside the record,
 * no heap. Results are 0 on success and -1 for a value out of range (a result
 * over 136 digits, a product with used(a) + used(b) >= 136, a square of 68 or
 * more digits, division by zero, a bad radix or character, a bit index over
 * 4096). Outputs may be the same records as inputs. */
#ifndef TIRNCRYPT_BIGINT_H
#define TIRNCRYPT_BIGINT_H

#include "tirncrypt/random.h"
#include "tirncrypt/types.h"

TC_BEGIN_DECLS

#define TC_BIGINT_DIGITS 136
#define TC_BIGINT_DIGIT_BITS 32
/* Largest modulus of the Montgomery arithmetic, in digits. */
#define TC_BIGINT_MAX_MODULUS_DIGITS 68

/* Invariants: used is 0 or digits[used - 1] != 0; zero has sign 0; every
 * digit at index used and above is zero. */
typedef struct BigInt {
    int32_t used;                       /* significant digits, 0..136 */
    int32_t sign;                       /* 0 zero or positive, 1 negative */
    uint32_t digits[TC_BIGINT_DIGITS];  /* least significant first */
} BigInt;

/* Lifecycle. mp_init and mp_clear zero the record (null ignored); mp_free
 * does nothing; mp_wipe zeroes it in a way the compiler cannot drop. */
int mp_init(BigInt* a);
int mp_init_multi(BigInt* a, BigInt* b, BigInt* c, BigInt* d, BigInt* e, BigInt* f);
void mp_zero(BigInt* a);
void mp_clear(BigInt* a);
void mp_free(BigInt* a);
void mp_wipe(BigInt* a);

/* b = a. */
int mp_copy(const BigInt* a, BigInt* b);
/* a = b (note the order). */
int mp_init_copy(BigInt* a, const BigInt* b);
/* b = |a|. */
int mp_abs(const BigInt* a, BigInt* b);
int mp_set_digit(BigInt* a, uint32_t digit);
int mp_set_u64(BigInt* a, uint64_t value);
/* a = 2^k for 0 <= k < 4352, zero otherwise. */
int mp_set_pow2(BigInt* a, int k);
/* Sets bit k (0..4096, else -1); the sign is kept. */
int mp_set_bit(BigInt* a, int k);

/* Signed comparison: 1, 0 or -1. */
int mp_cmp(const BigInt* a, const BigInt* b);
/* |a| against |b|: 1, 0 or -1. */
int CompareMagnitudes(const BigInt* a, const BigInt* b);
int mp_cmp_digit(const BigInt* a, uint32_t digit);
int mp_is_zero(const BigInt* a);
int mp_is_odd(const BigInt* a);
int mp_bit_length(const BigInt* a);
/* 1 when the top bit of the most significant byte is set (a DER integer
 * needs a 0x00 pad); 0 for zero. */
int mp_leading_bit_set(const BigInt* a);
int mp_trailing_zero_bits(const BigInt* a);
/* Bit k (0 or 1); -1 for k outside 0..4096. */
int mp_test_bit(const BigInt* a, int k);
/* Bytes of |a| in minimal big-endian form; 0 for zero. */
int mp_unsigned_bin_size(const BigInt* a);
int mp_max_digits(void);
int mp_build_settings(void);

/* Signed arithmetic. */
int mp_add(const BigInt* a, const BigInt* b, BigInt* c);
int mp_sub(const BigInt* a, const BigInt* b, BigInt* c);
int mp_add_digit(const BigInt* a, uint32_t digit, BigInt* c);
int mp_sub_digit(const BigInt* a, uint32_t digit, BigInt* c);
/* c = a * b; -1 (c unchanged) when used(a) + used(b) >= 136. */
int mp_mul(const BigInt* a, const BigInt* b, BigInt* c);
int mp_mul_digit(const BigInt* a, uint32_t digit, BigInt* c);
/* c = a^2; -1 (c unchanged) when used(a) >= 68. */
int mp_sqr(const BigInt* a, BigInt* c);
/* c = 2a; -1 when a has 136 digits. */
int mp_double(const BigInt* a, BigInt* c);
/* c = a / 2 on the magnitude, sign kept. */
int mp_halve(const BigInt* a, BigInt* c);
/* c = a * 2^k; -1 when the result leaves 136 digits, and for any k that is
 * not a multiple of 32 once the value has 136 digits. */
int mp_shl_bits(const BigInt* a, int k, BigInt* c);
/* In place: magnitude shifted right by k bits (k <= 0 does nothing). */
int mp_shr_bits(BigInt* a, int k);
/* In place, whole digits. */
int mp_shl_digits(BigInt* a, int k);
int mp_shr_digits(BigInt* a, int k);

/* q = a / b truncated toward zero, r = a - q * b (sign of a); q or r may be
 * null. -1 for b = 0, or for a 136-digit a whose division needs a
 * normalising shift (b's bit length not 31 mod 32) when |a| >= |b|. */
int mp_div(const BigInt* a, const BigInt* b, BigInt* q, BigInt* r);
/* c = a mod m in m's sign (0..m-1 for a positive m). */
int ReduceModulo(const BigInt* a, const BigInt* m, BigInt* c);
/* q = a >> k (sign kept), r = |a| mod 2^k with a's sign; r may be null;
 * k <= 0 copies a to q and zeroes r. */
int mp_div_pow2(const BigInt* a, int k, BigInt* q, BigInt* r);
/* c = low k bits of |a| with a's sign; k <= 0 gives zero. */
int mp_mod_pow2(const BigInt* a, int k, BigInt* c);
/* Quotient (a's sign) and remainder of |a| by one digit; q and r may be
 * null; -1 for digit 0. */
int DivideByDigit(const BigInt* a, uint32_t digit, BigInt* q, uint32_t* r);
int mp_mod_digit(const BigInt* a, uint32_t digit, uint32_t* r);

/* n big-endian bytes as a non-negative value; leading zero bytes are
 * skipped, and -1 when more than 544 significant bytes remain or n < 0. */
int mp_read_unsigned_bin(BigInt* a, const uint8_t* bytes, int n);
/* Writes |a| as mp_unsigned_bin_size(a) big-endian bytes. */
int mp_to_unsigned_bin(const BigInt* a, uint8_t* out);
/* Exactly n bytes, right-aligned, zero-filled on the left; higher bytes of a
 * longer value are dropped. */
int mp_to_unsigned_bin_fixed(const BigInt* a, uint8_t* out, int n);
/* |a| as little-endian bytes at buffer + offset; returns the new offset. */
int mp_write_le_at(int offset, const BigInt* a, uint8_t* buffer);
void mp_reverse_bytes(uint8_t* buffer, int n);

/* Text in radix 2..64 with an optional leading '-'. The digits are
 * "0-9A-Za-z+/"; up to radix 36 letters are case-insensitive. Radix 16 is
 * written with an even number of digits ("00" for zero, "0A" for ten). */
int mp_read_radix(BigInt* a, const char* text, int radix);
/* out needs mp_radix_size bytes (NUL included). */
int mp_toradix(const BigInt* a, char* out, int radix);
int mp_radix_size(const BigInt* a, int radix, int* size);

/* Montgomery arithmetic for an odd modulus m of n = used(m) digits, with
 * R = 2^(32 n) and rho = -m^-1 mod 2^32. Moduli have at most 68 digits; a
 * step that multiplies two 68-digit values (or squares one) is refused with
 * -1, so 67 digits (2144 bits) is the practical limit. */
int mp_mont_setup(const BigInt* m, uint32_t* rho);
/* a = R mod m. */
int mp_mont_norm(BigInt* a, const BigInt* m);
/* a = a R^-1 mod m in place, for 0 <= a < m R; -1 when m has more than 68
 * digits or a more than 2n. */
int mp_mont_reduce(BigInt* a, const BigInt* m, uint32_t rho);

/* Modular arithmetic; results in 0..m-1 for a positive m (m's sign
 * otherwise, as ReduceModulo). */
int mp_mul_mod(const BigInt* a, const BigInt* b, const BigInt* m, BigInt* d);
int mp_sqr_mod(const BigInt* a, const BigInt* m, BigInt* c);
int mp_add_mod(const BigInt* a, const BigInt* b, const BigInt* m, BigInt* d);
int mp_sub_mod(const BigInt* a, const BigInt* b, const BigInt* m, BigInt* d);
/* Branch-free forms for 0 <= a, b < m; always 0. */
int mp_add_mod_ct(const BigInt* a, const BigInt* b, const BigInt* m, BigInt* c);
int mp_sub_mod_ct(const BigInt* a, const BigInt* b, const BigInt* m, BigInt* c);
int mp_halve_mod_ct(const BigInt* a, const BigInt* m, BigInt* c);

/* y = g^x mod p for an odd p; x = 0 gives 1, g = 0 gives 0 and a negative x
 * uses the inverse of g. Base 2 and every other base run in time that
 * depends on the length of x only. */
int mp_exp_mod(const BigInt* g, const BigInt* x, const BigInt* p, BigInt* y);
/* The same over exactly `digits` digits of x (used(x) <= digits <= 136, else
 * -1), for secret exponents: pass a fixed count such as the modulus size.
 * g = 0 gives 0. */
int mp_exp_mod_ct(const BigInt* g, const BigInt* x, int digits, const BigInt* p, BigInt* y);
/* Sliding window, for public exponents only; -2 when its table cannot be
 * allocated. */
int mp_exp_mod_vartime(const BigInt* g, const BigInt* x, const BigInt* p, BigInt* y);

/* c = a^-1 mod m for m > 0; -1 when there is none. For an odd m and a
 * negative a below m the result is negative (-(|a|^-1 mod m)). */
int mp_inv_mod(const BigInt* a, const BigInt* m, BigInt* c);
/* c = a^(m-2) in Montgomery form: the Montgomery form of a^-1 when m is a
 * prime and a (below m) is in Montgomery form. The steps depend on m only.
 * -1 for a modulus that is even or over 67 digits. */
int mp_inv_mod_mont_ct(const BigInt* a, const BigInt* m, BigInt* c, uint32_t rho);

/* Exchanges the used counts and the first n digits (n <= 136, else -1) of a
 * and b when swap is 1, by masks; signs stay. */
int mp_cond_swap_ct(BigInt* a, BigInt* b, int n, int swap);

/* Digit access, conditional copy, random values and fixed-width export (also
 * delivered as the object bigint_helpers). */

/* The masks {0, all ones} indexed by a bit, for branch-free selection. */
extern const uint64_t tc_off_on_addr[2];

/* used of a, 0 for null. */
int get_digit_count(const BigInt* a);
/* Digit index of a; 0 for null, a negative index or one at used or above. */
uint32_t get_digit(const BigInt* a, int index);
/* b = a when flag is 1, unchanged when 0, with the same accesses either way;
 * -173 for null records. */
int mp_cond_copy(const BigInt* a, int flag, BigInt* b);
/* 4 random bytes; the generator's result. */
int get_rand_digit(RngState* rng, uint32_t* digit);
/* A random value of exactly n digits (1..136; the top digit is never 0).
 * -236 without a generator, -173 for a null a or n out of range; a failing
 * draw returns the generator's code. */
int mp_rand(BigInt* a, int n, RngState* rng);
/* a in a field of width bytes, whose bytes are zeroed first: encoding 1
 * writes a's hexadecimal text (sign, an even number of digits, NUL) from the
 * start of out and needs max(width, mp_radix_size(a, 16)) bytes; any other
 * encoding writes |a| right-aligned big-endian in width bytes and gives -132
 * for a value longer than that. *length gives the room and is set to width,
 * or when the room is short to the room needed (-132). -173 for null
 * pointers. */
int tc_export_int(const BigInt* a, uint8_t* out, uint32_t* length, uint32_t width, int encoding);

/* Primality: trial division by the first 256 primes (2..1619), then
 * Miller-Rabin rounds. The flag is 1 for probably prime, 0 otherwise. */

/* One round with base b; n1, y and r are the caller's scratch records.
 * A base below 2 gives composite. */
int RunMillerRabinRound(const BigInt* a, const BigInt* b, int* result, BigInt* n1, BigInt* y, BigInt* r);
/* The first t primes (1..256) as bases; -1 with the flag 0 for t out of
 * range or null arguments. The bases are known: use the random form for
 * values from others. */
int mp_prime_test(const BigInt* a, int t, int* result);
/* t >= 1 random bases in 3..a-3; -1 for null arguments or t < 1, -2 for a
 * candidate over 2048 bits (flag unwritten), the generator's code when a
 * draw fails. */
int mp_prime_test_random(const BigInt* a, int t, int* result, RngState* rng);

TC_END_DECLS

#endif
