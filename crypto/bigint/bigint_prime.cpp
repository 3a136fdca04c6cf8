// Big integers: Miller-Rabin primality tests with fixed or random bases.
#include <array>

#include "tirncrypt/bigint.h"
#include "tirncrypt/random.h"

namespace {

// Decides whether a BigInt is probably prime: trial division by a table of small primes first,
// then Miller-Rabin rounds on what is left. Both entry points share SmallPrimeVerdict and
// RunMillerRabinRound and differ in their bases, one walking the table, the other drawing from the
// caller's generator. A return of 0 says only that the test ran; the verdict is in result.
constexpr int kTablePrimes = 256;

constexpr std::array<uint32_t, kTablePrimes> MakePrimes()
{
    std::array<uint32_t, kTablePrimes> primes{};
    int count = 0;
    for (uint32_t c = 2; count < kTablePrimes; c++) {
        bool prime = true;
        // Stops once the square of a known prime exceeds c: 29 is divided by 2, 3 and 5 only,
        // since 7 * 7 = 49.
        for (int i = 0; i < count && primes[i] * primes[i] <= c; i++)
            prime = prime && c % primes[i] != 0;
        if (prime)
            primes[count++] = c;
    }
    return primes;
}

constexpr std::array<uint32_t, kTablePrimes> kPrimes = MakePrimes();
static_assert(kPrimes[kTablePrimes - 1] == 1619);

bool IsOne(const BigInt* a)
{
    return a->used == 1 && a->sign == 0 && a->digits[0] == 1;
}

// 1 when a is a table prime, 0 when 1 or divisible by one, -1 to go on to
// the rounds; a failing division's code is stored in rc.
int SmallPrimeVerdict(const BigInt* a, int* rc)
{
    *rc = 0;
    if (IsOne(a))
        return 0;
    if (a->used == 1 && a->sign == 0) {
        // Equality is tested before the divisions, because a table prime leaves remainder 0 by
        // itself and would pass for composite.
        for (uint32_t p : kPrimes) {
            if (a->digits[0] == p)
                return 1;
        }
    }
    for (uint32_t p : kPrimes) {
        uint32_t rem = 0;
        *rc = mp_mod_digit(a, p, &rem);
        // A failed division gives 0 as well, so the 0 means composite only while rc is 0.
        if (*rc != 0 || rem == 0)
            return 0;
    }
    return -1;
}

struct Scratch {
    BigInt n1, y, r, base;
    Scratch() { mp_init_multi(&n1, &y, &r, &base, nullptr, nullptr); }
};

} // namespace

extern "C" {

// Writes a - 1 as r * 2^s, computes b^r mod a and squares it at most s - 1 times. With a = 13 and
// b = 2, s = 2, r = 3 and y = 8; one squaring gives 64 mod 13 = 12 = a - 1, so result is 1. The
// caller's n1, y and r are overwritten.
int RunMillerRabinRound(const BigInt* a, const BigInt* b, int* result, BigInt* n1, BigInt* y, BigInt* r)
{
    *result = 0;
    if (mp_cmp_digit(b, 2) < 0)
        return 0;
    int rc = mp_sub_digit(a, 1, n1);
    if (rc != 0)
        return rc;
    mp_copy(n1, r);
    int s = mp_trailing_zero_bits(r);
    mp_shr_bits(r, s);
    rc = mp_exp_mod(b, r, a, y);
    if (rc != 0)
        return rc;
    if (mp_cmp_digit(y, 1) != 0 && mp_cmp(y, n1) != 0) {
        for (int j = 1; j < s && mp_cmp(y, n1) != 0; j++) {
            rc = mp_sqr_mod(y, a, y);
            if (rc != 0)
                return rc;
            // Before this squaring y was neither 1 nor a - 1, and modulo a prime only those two
            // square to 1, so a is composite.
            if (mp_cmp_digit(y, 1) == 0)
                return 0;
        }
        if (mp_cmp(y, n1) != 0)
            return 0;
    }
    *result = 1;
    return 0;
}

int mp_prime_test(const BigInt* a, int t, int* result)
{
    if (a == nullptr || result == nullptr)
        return -1;
    *result = 0;
    // Each round uses up one table prime, hence the upper bound on t.
    if (t < 1 || t > kTablePrimes)
        return -1;
    int rc;
    int verdict = SmallPrimeVerdict(a, &rc);
    if (verdict >= 0) {
        *result = verdict;
        return rc;
    }
    Scratch s;
    for (int i = 0; i < t; i++) {
        mp_set_digit(&s.base, kPrimes[static_cast<size_t>(i)]);
        rc = RunMillerRabinRound(a, &s.base, result, &s.n1, &s.y, &s.r);
        if (rc != 0 || *result == 0)
            return rc;
    }
    *result = 1;
    return 0;
}

int mp_prime_test_random(const BigInt* a, int t, int* result, RngState* rng)
{
    if (a == nullptr || result == nullptr || rng == nullptr)
        return -1;
    // No rounds would leave trial division to decide.
    if (t < 1) {
        *result = 0;
        return -1;
    }
    int rc;
    int verdict = SmallPrimeVerdict(a, &rc);
    if (rc != 0)
        return -1;
    if (verdict >= 0) {
        *result = verdict;
        return 0;
    }
    int k = mp_unsigned_bin_size(a);
    if (k > 256)
        return -2;
    Scratch s;
    BigInt c;
    mp_init(&c);
    if (mp_sub_digit(a, 2, &c) != 0)
        return -1;
    uint8_t bytes[256];
    for (int i = 0; i < t; i++) {
        // A base in 3 .. a - 3, drawn again until it falls there.
        do {
            // Redrawing, rather than reducing modulo a, keeps the bases evenly spread. When the
            // top byte of a is 1, fewer than one draw in 100 is kept, so the loop may run many
            // times.
            rc = tc_RNG_GenerateBlock(rng, bytes, static_cast<uint32_t>(k));
            if (rc != 0)
                return rc;
            mp_read_unsigned_bin(&s.base, bytes, k);
        } while (mp_cmp_digit(&s.base, 3) < 0 || mp_cmp(&s.base, &c) >= 0);
        int round = 0;
        rc = RunMillerRabinRound(a, &s.base, &round, &s.n1, &s.y, &s.r);
        if (rc != 0)
            return rc;
        if (round == 0) {
            *result = 0;
            return 0;
        }
    }
    *result = 1;
    return 0;
}

} // extern "C"
