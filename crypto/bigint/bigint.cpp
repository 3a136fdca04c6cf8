// Fixed-size big integers: representation, arithmetic and conversion.
//
// Results are computed over the used digits only; products run on 64-bit
// limbs (two digits each) with a column accumulator. Every call that writes
// over a longer value clears the digits the old value held.
#include "tirncrypt/bigint.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <initializer_list>

#include "bigint/bigint_adx.h"
#include "bigint/bigint_core.h"
#include "bigint/bigint_mont.h"
#include "internal/util.h"

namespace tirn::bn {

namespace {

// Does sign-and-magnitude arithmetic on records that hold their 32-bit digits in place, least
// significant first. The mp_ calls check sizes and work out signs, then hand digit arrays to
// helpers: signed addition picks between AddOperands and SubOperands, multiplication goes from
// digits to limbs and back, and division and reduction meet in DivideDigits. Where a shorter
// result may replace a longer value, the old length is read before the first write and passed to
// Finish. Comparison and bit length rely on a nonzero top used digit, and fixed-size reads rely on
// zeros above it.
constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+/";
constexpr int kMaxBytes = kDigits * 4;
constexpr int kMaxHexChars = kDigits * 8;
constexpr int kMaxBitIndex = 4096;

// Three-limb column accumulator: (hi:lo) plus an overflow count.
struct Column {
    u128 acc = 0;
    uint64_t over = 0;

    void Add(uint64_t x, uint64_t y)
    {
        u128 p = static_cast<u128>(x) * y;
        acc += p;
        // The sum wrapped past 2^128 exactly when it is smaller than the addend; over counts these
        // wraps.
        over += acc < p;
    }
    void Add(u128 v)
    {
        acc += v;
        over += acc < v;
    }
    // Returns the finished limb of a column and moves the rest down by 64 bits, so the next column
    // starts with the carry. The overflow count becomes the new high limb.
    uint64_t Shift()
    {
        uint64_t low = static_cast<uint64_t>(acc);
        acc = (acc >> 64) | (static_cast<u128>(over) << 64);
        over = 0;
        return low;
    }
};

int BitLength32(uint32_t d)
{
    return 32 - std::countl_zero(d);
}

// A digit array with a sign, the operand form of the signed addition.
struct Operand {
    const uint32_t* d;
    int n;
    int sign;
};

// Copies length and sign but only points at the digits. The helpers can therefore change c->used
// and c->sign while c is also an operand, as long as they read each digit before writing it.
Operand Of(const BigInt* a)
{
    return {a->digits, a->used, a->sign};
}

// c = |x| + |y|; -1 when the sum needs digit 137.
int AddOperands(const Operand& x0, const Operand& y0, BigInt* c)
{
    // With the longer operand as x, the first loop adds the shared digits and the second carries
    // through the rest. Each digit is read before c's digit of that index is written, so c may be
    // either operand.
    const Operand& x = x0.n >= y0.n ? x0 : y0;
    const Operand& y = x0.n >= y0.n ? y0 : x0;
    int old = c->used;
    uint64_t carry = 0;
    int i = 0;
    for (; i < y.n; i++) {
        uint64_t s = uint64_t{x.d[i]} + y.d[i] + carry;
        c->digits[i] = static_cast<uint32_t>(s);
        carry = s >> 32;
    }
    for (; i < x.n; i++) {
        uint64_t s = uint64_t{x.d[i]} + carry;
        c->digits[i] = static_cast<uint32_t>(s);
        carry = s >> 32;
    }
    int n = x.n;
    if (carry != 0) {
        if (n == kDigits)
            return -1;
        c->digits[n++] = 1;
    }
    Finish(c, n, old, c->sign);
    return 0;
}

// c = |x| - |y| for |x| >= |y|.
void SubOperands(const Operand& x, const Operand& y, BigInt* c)
{
    int old = c->used;
    int64_t borrow = 0;
    int i = 0;
    for (; i < y.n; i++) {
        // A negative s keeps its low 32 bits and borrows 1 from the next digit: 0 - 1 stores
        // 0xFFFFFFFF. No borrow is left at the top because |x| >= |y|.
        int64_t s = int64_t{x.d[i]} - y.d[i] - borrow;
        c->digits[i] = static_cast<uint32_t>(s);
        borrow = s < 0;
    }
    for (; i < x.n; i++) {
        int64_t s = int64_t{x.d[i]} - borrow;
        c->digits[i] = static_cast<uint32_t>(s);
        borrow = s < 0;
    }
    Finish(c, x.n, old, c->sign);
}

// c = x + y with the signed rules.
int SignedAdd(const Operand& x, const Operand& y, BigInt* c)
{
    if (x.sign == y.sign) {
        int sign = x.sign;
        int rc = AddOperands(x, y, c);
        if (rc == 0)
            c->sign = c->used != 0 ? sign : 0;
        return rc;
    }
    // Opposite signs subtract the smaller magnitude from the larger and take the larger's sign: 3
    // + (-5) gives -(5 - 3) = -2. Equal magnitudes cancel to a zero with sign 0, since mp_cmp
    // looks at signs first.
    int cmp = CompareDigits(x.d, x.n, y.d, y.n);
    if (cmp == 0) {
        Finish(c, 0, c->used, 0);
        return 0;
    }
    const Operand& big = cmp > 0 ? x : y;
    const Operand& small = cmp > 0 ? y : x;
    int sign = big.sign;
    SubOperands(big, small, c);
    c->sign = c->used != 0 ? sign : 0;
    return 0;
}

void SetZero(BigInt* a)
{
    memset(a, 0, sizeof(*a));
}

// Writes n result digits held in d to c and finishes it.
void StoreResult(BigInt* c, const uint32_t* d, int n, int sign)
{
    int old = c->used;
    // memmove, because d may be c's own digits when ReduceSigned stores an already reduced value
    // in place.
    memmove(c->digits, d, sizeof(uint32_t) * static_cast<size_t>(n));
    Finish(c, n, old, sign);
}

// The quotient and remainder of |a| / |b| for |a| >= |b| > 0 into local
// digit arrays (the limit as in ReduceSigned).
int DivideMagnitudes(const BigInt* a, const BigInt* b, uint32_t* q, uint32_t* r)
{
    if (a->used == kDigits && BitLength32(b->digits[b->used - 1]) != 31)
        return -1;
    DivideDigits(a->digits, a->used, b->digits, b->used, q, r);
    return 0;
}

bool IsPowerOfTwo(uint32_t d)
{
    return (d & (d - 1)) == 0;
}

uint32_t DivideDigitsByDigit(uint32_t* q, const uint32_t* a, int n, uint32_t d)
{
    // d must not be 0, which passes this test too; DivideByDigit refuses it beforehand. Dividing
    // by 8 keeps a[0] & 7 and shifts by 3. The remainder is taken before the loop because q may be
    // a.
    if (IsPowerOfTwo(d)) {
        int e = std::countr_zero(d);
        uint32_t rem = n > 0 ? a[0] & (d - 1) : 0;
        if (q != nullptr && e > 0) {
            for (int i = 0; i < n; i++) {
                uint32_t hi = i + 1 < n ? a[i + 1] : 0;
                q[i] = (a[i] >> e) | (hi << (32 - e));
            }
        } else if (q != nullptr && q != a) {
            memcpy(q, a, sizeof(uint32_t) * static_cast<size_t>(n));
        }
        return rem;
    }
    uint64_t w = 0;
    for (int i = n - 1; i >= 0; i--) {
        // w is below d before each step, so the quotient fits 32 bits. Working from the top digit
        // down also lets q overwrite a.
        w = (w << 32) | a[i];
        uint64_t qd = w / d;
        w -= qd * d;
        if (q != nullptr)
            q[i] = static_cast<uint32_t>(qd);
    }
    return static_cast<uint32_t>(w);
}

// Value of a character in the alphabet, 64 when absent. Up to radix 36
// lower-case letters count as upper case (ASCII only: the locale must not
// change how numbers read).
int CharValue(char ch, int radix)
{
    if (radix <= 36 && ch >= 'a' && ch <= 'z')
        ch = static_cast<char>(ch - 'a' + 'A');
    for (int i = 0; i < 64; i++) {
        if (kAlphabet[i] == ch)
            return i;
    }
    // 64 is at least as large as each allowed radix, so mp_read_radix rejects an absent character
    // with the same test as a digit too large for the radix.
    return 64;
}

int HexValue(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    return -1;
}

// Largest power of the radix that fits a digit, and its exponent.
void RadixChunk(int radix, uint32_t* power, int* count)
{
    uint64_t p = static_cast<uint64_t>(radix);
    int k = 1;
    // For radix 10 this ends at 10^9 with 9 digits, as 10^10 exceeds 32 bits; for radix 2 it ends
    // at 2^31 with 31.
    while (p * static_cast<uint64_t>(radix) <= 0xFFFFFFFFu) {
        p *= static_cast<uint64_t>(radix);
        k++;
    }
    *power = static_cast<uint32_t>(p);
    *count = k;
}

// Writes the digit characters of |a| in radix, least significant first;
// returns how many.
int RadixDigitsReversed(const BigInt* a, int radix, char* out)
{
    int count = 0;
    if (IsPowerOfTwo(static_cast<uint32_t>(radix))) {
        int bits = std::countr_zero(static_cast<uint32_t>(radix));
        int total = mp_bit_length(a);
        for (int pos = 0; pos < total; pos += bits) {
            int digit = pos / 32, shift = pos % 32;
            // Two digits are joined because a character can straddle them: in radix 8 the one at
            // bit 30 takes two bits from digit 0 and one from digit 1.
            uint64_t w = a->digits[digit];
            if (digit + 1 < a->used)
                w |= uint64_t{a->digits[digit + 1]} << 32;
            out[count++] = kAlphabet[(w >> shift) & static_cast<uint64_t>(radix - 1)];
        }
        return count;
    }
    uint32_t power;
    int chunk;
    RadixChunk(radix, &power, &chunk);
    uint32_t work[kDigits];
    int n = a->used;
    memcpy(work, a->digits, sizeof(uint32_t) * static_cast<size_t>(n));
    while (n > 0) {
        uint32_t rem = DivideDigitsByDigit(work, work, n, power);
        n = Length(work, n);
        for (int i = 0; i < chunk; i++) {
            // Zeros inside the number must be written, leading ones must not. 10^9 in radix 10
            // first gives rem = 0 with n = 1, hence nine zeros, then rem = 1, which stops after
            // one character.
            if (n == 0 && rem == 0)
                break;
            out[count++] = kAlphabet[rem % static_cast<uint32_t>(radix)];
            rem /= static_cast<uint32_t>(radix);
        }
    }
    return count;
}

int RadixDigitCount(const BigInt* a, int radix)
{
    if (IsPowerOfTwo(static_cast<uint32_t>(radix))) {
        int bits = std::countr_zero(static_cast<uint32_t>(radix));
        return (mp_bit_length(a) + bits - 1) / bits;
    }
    char digits[kDigits * 32 + 1];
    return RadixDigitsReversed(a, radix, digits);
}

} // namespace

namespace {

// Column products; N > 0 fixes both lengths so the loops unroll.
template <int N>
void CombaMul(uint64_t* r, const uint64_t* a, int na, const uint64_t* b, int nb)
{
    if constexpr (N > 0) {
        na = N;
        nb = N;
    }
    Column col;
    int last = na + nb - 1;
#pragma GCC unroll 18
    for (int k = 0; k < last; k++) {
        // Column k sums a[i] * b[k - i], and the bounds keep both indexes in range: with na = 2,
        // nb = 3 and k = 3, lo and hi are both 1, which leaves a[1] * b[2].
        int lo = std::max(0, k - nb + 1);
        int hi = std::min(k, na - 1);
#pragma GCC unroll 9
        for (int i = lo; i <= hi; i++)
            col.Add(a[i], b[k - i]);
        r[k] = col.Shift();
    }
    r[last] = col.Shift();
}

template <int N>
void CombaSqr(uint64_t* r, const uint64_t* a, int na)
{
    if constexpr (N > 0)
        na = N;
    Column col;
    int last = 2 * na - 1;
#pragma GCC unroll 18
    for (int k = 0; k < last; k++) {
        int lo = std::max(0, k - na + 1);
        // Stops before i meets k - i: k = 3 sums a[0]a[3] and a[1]a[2], while k = 2 sums a[0]a[2]
        // and leaves a[1] squared to the even case below. For k = 0 it is -1 and the loop is
        // empty.
        int hi = (k - 1) >> 1;
        // Cross products a[i] a[k-i] for i < k-i, summed once and doubled.
        Column cross;
#pragma GCC unroll 9
        for (int i = lo; i <= hi; i++)
            cross.Add(a[i], a[k - i]);
        col.Add(cross.acc << 1);
        // Doubling pushes bit 127 of the cross sum out of acc, so that bit joins the doubled
        // overflow count.
        col.over += (cross.over << 1) | static_cast<uint64_t>(cross.acc >> 127);
        if ((k & 1) == 0)
            col.Add(a[k / 2], a[k / 2]);
        r[k] = col.Shift();
    }
    r[last] = col.Shift();
}

// Montgomery reduction by rows. Row i adds mu * m at limb i, with mu chosen through rho, the
// negated inverse of m modulo 2^64, so that limb i becomes 0. After k full rows the result lies in
// t[k] to t[2k - 1], and the returned top is the carry beyond them. No final subtraction of m is
// done here. K = 0 takes the length from k.
template <int K>
uint64_t RedcRows(uint64_t* t, const uint64_t* m, int k, uint64_t rho, uint32_t lastRho)
{
    if constexpr (K > 0)
        k = K;
    bool adx = K == 0 && UseAdx();
    uint64_t top = 0;
#pragma GCC unroll 9
    for (int i = 0; i < k; i++) {
        uint64_t mu = t[i] * rho;
        // A nonzero lastRho makes the last row cancel 32 bits instead of 64, so the total shift is
        // 64k - 32 bits, which suits a modulus with an odd number of digits.
        if (lastRho != 0 && i == k - 1)
            mu = static_cast<uint32_t>(static_cast<uint32_t>(t[i]) * lastRho);
        uint64_t c = 0;
        if (adx) {
            c = MulAddRow(t + i, m, k, mu, true);
        } else {
#pragma GCC unroll 9
            for (int j = 0; j < k; j++) {
                u128 p = static_cast<u128>(mu) * m[j] + t[i + j] + c;
                t[i + j] = static_cast<uint64_t>(p);
                c = static_cast<uint64_t>(p >> 64);
            }
        }
        // The row's carry belongs at limb i + k, and what overflows there belongs one limb higher,
        // where the next row ends, so top is held over.
        u128 s = static_cast<u128>(t[i + k]) + c + top;
        t[i + k] = static_cast<uint64_t>(s);
        top = static_cast<uint64_t>(s >> 64);
    }
    return top;
}

} // namespace

// r receives na + nb limbs and must not overlap a or b, which are still read after the first limb
// is written.
void MulLimbs(uint64_t* r, const uint64_t* a, int na, const uint64_t* b, int nb)
{
    if (na == nb) {
        TIRN_BN_FIXED_LIMBS(CombaMul, na, r, a, na, b, nb)
    }
#if defined(__x86_64__)
    if (UseAdx()) {
        // Rows of the longer operand times each limb of the shorter.
        if (na > nb) {
            std::swap(a, b);
            std::swap(na, nb);
        }
        // Clearing the low nb limbs is enough: row i adds into r[i] to r[i + nb - 1] and then
        // stores its carry in r[i + nb], which no earlier row has reached.
        memset(r, 0, sizeof(uint64_t) * static_cast<size_t>(nb));
        for (int i = 0; i < na; i++)
            r[i + nb] = MulAddRowAdx(r + i, b, nb, a[i]);
        return;
    }
#endif
    CombaMul<0>(r, a, na, b, nb);
}

void SqrLimbs(uint64_t* r, const uint64_t* a, int na)
{
    TIRN_BN_FIXED_LIMBS(CombaSqr, na, r, a, na)
#if defined(__x86_64__)
    if (UseAdx()) {
        // Cross products once, doubled, then the squares on the diagonal.
        memset(r, 0, sizeof(uint64_t) * static_cast<size_t>(2 * na));
        // Row i holds a[i] times the limbs above it. It starts at limb 2i + 1, and its carry lands
        // at (2i + 1) + (na - i - 1) = i + na.
        for (int i = 0; i + 1 < na; i++)
            r[i + na] = MulAddRowAdx(r + 2 * i + 1, a + i + 1, na - i - 1, a[i]);
        uint64_t bit = 0;
        for (int j = 0; j < 2 * na; j++) {
            uint64_t v = r[j];
            r[j] = (v << 1) | bit;
            bit = v >> 63;
        }
        uint64_t c = 0;
        for (int i = 0; i < na; i++) {
            u128 sq = static_cast<u128>(a[i]) * a[i];
            u128 s = static_cast<u128>(r[2 * i]) + static_cast<uint64_t>(sq) + c;
            r[2 * i] = static_cast<uint64_t>(s);
            s = static_cast<u128>(r[2 * i + 1]) + static_cast<uint64_t>(sq >> 64) + static_cast<uint64_t>(s >> 64);
            r[2 * i + 1] = static_cast<uint64_t>(s);
            c = static_cast<uint64_t>(s >> 64);
        }
        return;
    }
#endif
    CombaSqr<0>(r, a, na);
}

// Returns the carry above the k reduced limbs. t needs 2k + 1 limbs, because t[2k] is cleared on
// the adx path. That path takes no lastRho, so a nonzero one goes to RedcRows.
uint64_t RedcLimbs(uint64_t* t, const uint64_t* m, int k, uint64_t rho, uint32_t lastRho)
{
    if (lastRho == 0 && adx::Takes(k)) {
        // the bands leave their carry in t[2k] too, where the rows leave 0
        const uint64_t top = adx::Redc(t, m, rho, k);
        t[2 * k] = 0;
        return top;
    }
    TIRN_BN_FIXED_LIMBS(RedcRows, k, t, m, k, rho, lastRho)
    return RedcRows<0>(t, m, k, rho, lastRho);
}

namespace {

// c = a * b over na x nb limbs; K > 0 fixes both at K (the curve sizes), so
// the loads, the kernel and the stores unroll. The product has at most
// ua + ub digits: the limbs stored above are zero, inside the record.
template <int K>
int MulRecords(const BigInt* a, const BigInt* b, BigInt* c, int na, int nb)
{
    if constexpr (K > 0) {
        na = K;
        nb = K;
    }
    // These are read first because c may be a or b; the digits need no such care, as la and lb are
    // copies.
    int n = a->used + b->used, sign = a->sign ^ b->sign, old = c->used;
    uint64_t la[kDigits / 2], lb[kDigits / 2], lr[kDigits / 2 + 1];
    LoadLimbs(la, a->digits, na);
    LoadLimbs(lb, b->digits, nb);
    if constexpr (K > 0) {
        CombaMul<K>(lr, la, K, lb, K);
        StoreLimbs(c->digits, lr, 2 * K);
    } else {
        MulLimbs(lr, la, na, lb, nb);
        // na + nb can be one limb more than the product needs: 3 by 3 digits make 2 + 2 limbs but
        // 6 digits, so 3 limbs are stored and the zero fourth is left out.
        StoreLimbs(c->digits, lr, (n + 1) / 2);
    }
    Finish(c, n, old, sign);
    return 0;
}

template <int K>
int SqrRecord(const BigInt* a, BigInt* c, int na)
{
    if constexpr (K > 0)
        na = K;
    int n = 2 * a->used, old = c->used;
    uint64_t la[kMaxModDigits / 2] = {}, lr[kMaxModDigits];
    LoadLimbs(la, a->digits, na);
    if constexpr (K > 0) {
        CombaSqr<K>(lr, la, K);
        StoreLimbs(c->digits, lr, 2 * K);
    } else {
        SqrLimbs(lr, la, na);
        StoreLimbs(c->digits, lr, n / 2);
    }
    Finish(c, n, old, 0);
    return 0;
}

} // namespace

// A longer number counts as larger without a look at its digits, so both inputs must have nonzero
// top digits.
int CompareDigits(const uint32_t* a, int na, const uint32_t* b, int nb)
{
    if (na != nb)
        return na > nb ? 1 : -1;
    for (int i = na - 1; i >= 0; i--) {
        if (a[i] != b[i])
            return a[i] > b[i] ? 1 : -1;
    }
    return 0;
}

// Needs nu >= nv and a nonzero top digit in v. q, if given, gets nu - nv + 1 digits and r, if
// given, gets nv; neither is trimmed, which is why callers measure or finish them.
void DivideDigits(const uint32_t* u, int nu, const uint32_t* v, int nv, uint32_t* q, uint32_t* r)
{
    if (nv == 1) {
        uint32_t rem = DivideDigitsByDigit(q, u, nu, v[0]);
        if (r != nullptr)
            r[0] = rem;
        return;
    }
    // Knuth's algorithm D: normalise so the divisor's top bit is set.
    int s = std::countl_zero(v[nv - 1]);
    uint32_t vn[kDivMaxDigits];
    uint32_t un[kDivMaxDigits + 1];
    // The 64-bit casts matter when s is 0: a shift by 32 - s = 32 is undefined on a 32-bit value,
    // but here it brings in zero bits.
    for (int i = nv - 1; i > 0; i--)
        vn[i] = static_cast<uint32_t>((uint64_t{v[i]} << s) | (uint64_t{v[i - 1]} >> (32 - s)));
    vn[0] = v[0] << s;
    un[nu] = static_cast<uint32_t>(uint64_t{u[nu - 1]} >> (32 - s));
    for (int i = nu - 1; i > 0; i--)
        un[i] = static_cast<uint32_t>((uint64_t{u[i]} << s) | (uint64_t{u[i - 1]} >> (32 - s)));
    un[0] = u[0] << s;

    const uint64_t base = uint64_t{1} << 32;
    for (int j = nu - nv; j >= 0; j--) {
        uint64_t num = (uint64_t{un[j + nv]} << 32) | un[j + nv - 1];
        // The guess from the top two digits is never too small. The loop tests it against the next
        // divisor digit and lowers it, and stops once rhat reaches 2^32, where rhat << 32 would no
        // longer fit 64 bits and the test could not succeed.
        uint64_t qhat = num / vn[nv - 1];
        uint64_t rhat = num - qhat * vn[nv - 1];
        while (qhat >= base || qhat * vn[nv - 2] > ((rhat << 32) | un[j + nv - 2])) {
            qhat--;
            rhat += vn[nv - 1];
            if (rhat >= base)
                break;
        }
        int64_t borrow = 0;
        uint64_t carry = 0;
        for (int i = 0; i < nv; i++) {
            uint64_t p = qhat * vn[i] + carry;
            carry = p >> 32;
            int64_t t = int64_t{un[i + j]} - static_cast<int64_t>(p & 0xFFFFFFFFu) - borrow;
            un[i + j] = static_cast<uint32_t>(t);
            borrow = t < 0;
        }
        int64_t t = int64_t{un[j + nv]} - static_cast<int64_t>(carry) - borrow;
        un[j + nv] = static_cast<uint32_t>(t);
        if (t < 0) {
            // The estimate was one too large: add the divisor back.
            qhat--;
            uint64_t c = 0;
            for (int i = 0; i < nv; i++) {
                uint64_t sum = uint64_t{un[i + j]} + vn[i] + c;
                un[i + j] = static_cast<uint32_t>(sum);
                c = sum >> 32;
            }
            // The carry cancels the borrow that made the top digit negative, so the wrap is
            // wanted.
            un[j + nv] = static_cast<uint32_t>(un[j + nv] + c);
        }
        if (q != nullptr)
            q[j] = static_cast<uint32_t>(qhat);
    }
    if (r != nullptr) {
        for (int i = 0; i < nv; i++)
            r[i] = static_cast<uint32_t>((uint64_t{un[i]} >> s) | (uint64_t{un[i + 1]} << (32 - s)));
    }
}

int ReduceSigned(const uint32_t* d, int n, int sign, const BigInt* m, BigInt* c)
{
    if (m->used == 0)
        return -1;
    // The remainder goes to a local array before c is written: c may be m.
    Operand r{d, n, sign};
    uint32_t rd[kDigits];
    if (CompareDigits(d, n, m->digits, m->used) >= 0) {
        // The long division normalises the divisor to a 31-bit top digit; a
        // dividend that already fills every digit cannot take that shift.
        if (n == kDigits && BitLength32(m->digits[m->used - 1]) != 31)
            return -1;
        DivideDigits(d, n, m->digits, m->used, nullptr, rd);
        r = Operand{rd, Length(rd, m->used), sign};
    }
    // The remainder carries the dividend's sign, and a nonzero one whose sign differs from m's is
    // moved by one modulus: -7 modulo 5 reduces to -2 and then gives 3.
    if (r.n != 0 && r.sign != m->sign)
        return SignedAdd(r, Of(m), c);
    StoreResult(c, r.d, r.n, r.n != 0 ? r.sign : 0);
    return 0;
}

// Feeds x in bit by bit from the top. The number of steps depends on nx and the length of m, not
// on the digits of x. acc stays below m between steps, which keeps 2 * acc + 1 below 2m, so one
// subtraction is enough.
void ReduceDigitsCt(const uint32_t* x, int nx, const BigInt* m, BigInt* r)
{
    const int n = m->used;
    uint32_t acc[kDigits + 1] = {}, diff[kDigits + 1];
    for (int bit = 32 * nx - 1; bit >= 0; bit--) {
        // acc = 2 acc + the bit, below 2m in n + 1 digits, then less m when
        // that does not borrow.
        for (int j = n; j > 0; j--)
            acc[j] = (acc[j] << 1) | (acc[j - 1] >> 31);
        acc[0] = (acc[0] << 1) | ((x[bit / 32] >> (bit % 32)) & 1);
        int64_t borrow = 0;
        for (int j = 0; j <= n; j++) {
            int64_t d = int64_t{acc[j]} - (j < n ? m->digits[j] : 0u) - borrow;
            diff[j] = static_cast<uint32_t>(d);
            borrow = (d >> 63) & 1;
        }
        // A borrow means acc was already below m, so the mask keeps acc; otherwise diff replaces
        // it. A mask is used so that no branch follows the value.
        uint32_t keep = ct::MaskFromBit(static_cast<uint32_t>(borrow));
        for (int j = 0; j <= n; j++)
            acc[j] = ct::Select(keep, acc[j], diff[j]);
    }
    StoreDigits(acc, n, r);
    SecureZero(acc, sizeof(acc));
    SecureZero(diff, sizeof(diff));
}

int AddMagnitudes(const BigInt* a, const BigInt* b, BigInt* c)
{
    return AddOperands(Of(a), Of(b), c);
}

// |a| must be at least |b|; this is not checked, and the return is 0 regardless.
int SubtractMagnitudes(const BigInt* a, const BigInt* b, BigInt* c)
{
    SubOperands(Of(a), Of(b), c);
    return 0;
}

} // namespace tirn::bn

using namespace tirn::bn;

extern "C" {

int mp_init(BigInt* a)
{
    if (a != nullptr)
        SetZero(a);
    return 0;
}

// mp_init skips null pointers, so a caller with fewer than six numbers can pass null for the rest.
int mp_init_multi(BigInt* a, BigInt* b, BigInt* c, BigInt* d, BigInt* e, BigInt* f)
{
    for (BigInt* x : {a, b, c, d, e, f})
        mp_init(x);
    return 0;
}

void mp_zero(BigInt* a)
{
    SetZero(a);
}

void mp_clear(BigInt* a)
{
    if (a != nullptr)
        SetZero(a);
}

void mp_free(BigInt*) {}

void mp_wipe(BigInt* a)
{
    // A plain memset of a value that is not read again may be removed by the compiler, so mp_clear
    // is not enough for secrets.
    if (a != nullptr)
        tirn::SecureZero(a, sizeof(*a));
}

int mp_copy(const BigInt* a, BigInt* b)
{
    if (a != b)
        StoreResult(b, a->digits, a->used, a->sign);
    return 0;
}

int mp_init_copy(BigInt* a, const BigInt* b)
{
    return mp_copy(b, a);
}

int mp_abs(const BigInt* a, BigInt* b)
{
    mp_copy(a, b);
    b->sign = 0;
    return 0;
}

int mp_set_digit(BigInt* a, uint32_t digit)
{
    SetZero(a);
    a->digits[0] = digit;
    a->used = digit != 0 ? 1 : 0;
    return 0;
}

int mp_set_u64(BigInt* a, uint64_t value)
{
    SetZero(a);
    a->digits[0] = static_cast<uint32_t>(value);
    a->digits[1] = static_cast<uint32_t>(value >> 32);
    a->used = 2;
    Clamp(a);
    return 0;
}

// Gives 2^k. A k outside 0 to 4351 leaves a at zero and still returns 0; the unsigned cast turns a
// negative k into a large value, so one test covers both ends.
int mp_set_pow2(BigInt* a, int k)
{
    SetZero(a);
    if (static_cast<unsigned>(k) < static_cast<unsigned>(kDigits * 32)) {
        a->used = k / 32 + 1;
        a->digits[k / 32] = 1u << (k % 32);
    }
    return 0;
}

int mp_set_bit(BigInt* a, int k)
{
    if (static_cast<unsigned>(k) > static_cast<unsigned>(kMaxBitIndex))
        return -1;
    if (a->used < k / 32 + 1)
        a->used = k / 32 + 1;
    a->digits[k / 32] |= 1u << (k % 32);
    return 0;
}

int mp_cmp(const BigInt* a, const BigInt* b)
{
    // Differing signs decide alone, which is why zero results are given sign 0. For two negatives
    // the magnitude order is turned round.
    if (a->sign != b->sign)
        return a->sign != 0 ? -1 : 1;
    int m = CompareMagnitudes(a, b);
    return a->sign != 0 ? -m : m;
}

int CompareMagnitudes(const BigInt* a, const BigInt* b)
{
    return CompareDigits(a->digits, a->used, b->digits, b->used);
}

int mp_cmp_digit(const BigInt* a, uint32_t digit)
{
    if (a->used == 0)
        return digit == 0 ? 0 : -1;
    if (a->sign != 0)
        return -1;
    if (a->used > 1)
        return 1;
    if (a->digits[0] == digit)
        return 0;
    return a->digits[0] > digit ? 1 : -1;
}

int mp_is_zero(const BigInt* a)
{
    return a->used == 0;
}

int mp_is_odd(const BigInt* a)
{
    return a->used > 0 && (a->digits[0] & 1) != 0;
}

int mp_bit_length(const BigInt* a)
{
    if (a->used == 0)
        return 0;
    return 32 * (a->used - 1) + BitLength32(a->digits[a->used - 1]);
}

int mp_leading_bit_set(const BigInt* a)
{
    if (a->used == 0)
        return 0;
    // True when the highest bit of the leading byte is set: 0x80 has 8 bits and gives 1, while
    // 0x7F has 7 and 0x100 has 9, and both give 0.
    return BitLength32(a->digits[a->used - 1]) % 8 == 0;
}

int mp_trailing_zero_bits(const BigInt* a)
{
    for (int i = 0; i < a->used; i++) {
        if (a->digits[i] != 0)
            return 32 * i + std::countr_zero(a->digits[i]);
    }
    return 0;
}

int mp_test_bit(const BigInt* a, int k)
{
    if (static_cast<unsigned>(k) > static_cast<unsigned>(kMaxBitIndex))
        return -1;
    // When k / 32 equals used, the read below takes the digit just above the value, which is zero
    // by the record's rule.
    if (a->used < k / 32)
        return 0;
    return static_cast<int>((a->digits[k / 32] >> (k % 32)) & 1);
}

int mp_unsigned_bin_size(const BigInt* a)
{
    return (mp_bit_length(a) + 7) / 8;
}

int mp_max_digits(void)
{
    return kDigits;
}

int mp_build_settings(void)
{
    return 16;
}

int mp_add(const BigInt* a, const BigInt* b, BigInt* c)
{
    return SignedAdd(Of(a), Of(b), c);
}

int mp_sub(const BigInt* a, const BigInt* b, BigInt* c)
{
    Operand y = Of(b);
    y.sign ^= 1;
    return SignedAdd(Of(a), y, c);
}

int mp_add_digit(const BigInt* a, uint32_t digit, BigInt* c)
{
    return SignedAdd(Of(a), Operand{&digit, digit != 0 ? 1 : 0, 0}, c);
}

int mp_sub_digit(const BigInt* a, uint32_t digit, BigInt* c)
{
    return SignedAdd(Of(a), Operand{&digit, digit != 0 ? 1 : 0, 1}, c);
}

int mp_mul(const BigInt* a, const BigInt* b, BigInt* c)
{
    int ua = a->used, ub = b->used;
    // Refuses digit counts that add up to 136 or more, even where the product itself would fit.
    if (ua + ub >= kDigits)
        return -1;
    if (ua == 0 || ub == 0) {
        Finish(c, 0, c->used, 0);
        return 0;
    }
    int na = LimbsFor(ua), nb = LimbsFor(ub);
    // Curve-sized operands one limb apart take the unrolled kernel; the
    // record's zero digits fill the shorter one.
    int big = std::max(na, nb);
    if (std::min(na, nb) + 1 >= big) {
        TIRN_BN_FIXED_LIMBS(MulRecords, big, a, b, c, big, big)
    }
    return MulRecords<0>(a, b, c, na, nb);
}

int mp_sqr(const BigInt* a, BigInt* c)
{
    int ua = a->used;
    if (ua >= kMaxModDigits)
        return -1;
    if (ua == 0) {
        Finish(c, 0, c->used, 0);
        return 0;
    }
    int na = LimbsFor(ua);
    TIRN_BN_FIXED_LIMBS(SqrRecord, na, a, c, na)
    return SqrRecord<0>(a, c, na);
}

int mp_mul_digit(const BigInt* a, uint32_t digit, BigInt* c)
{
    int n = a->used, sign = a->sign, old = c->used;
    uint64_t carry = 0;
    for (int i = 0; i < n; i++) {
        // The largest case, (2^32 - 1)^2 + (2^32 - 1), is below 2^64, so p cannot overflow.
        uint64_t p = uint64_t{a->digits[i]} * digit + carry;
        c->digits[i] = static_cast<uint32_t>(p);
        carry = p >> 32;
    }
    if (carry != 0) {
        if (n == kDigits)
            return -1;
        c->digits[n++] = static_cast<uint32_t>(carry);
    }
    Finish(c, n, old, sign);
    return 0;
}

int mp_double(const BigInt* a, BigInt* c)
{
    if (a->used == kDigits)
        return -1;
    return mp_shl_bits(a, 1, c);
}

// Halves the magnitude, so it rounds towards zero: -3 gives -1.
int mp_halve(const BigInt* a, BigInt* c)
{
    int n = a->used, sign = a->sign, old = c->used;
    for (int i = 0; i < n; i++) {
        uint32_t hi = i + 1 < n ? a->digits[i + 1] : 0;
        c->digits[i] = (a->digits[i] >> 1) | (hi << 31);
    }
    Finish(c, n, old, sign);
    return 0;
}

int mp_shl_bits(const BigInt* a, int k, BigInt* c)
{
    if (k < 0)
        return -1;
    int ds = k / 32, bs = k % 32, ua = a->used;
    if (ua + ds > kDigits)
        return -1;
    int n = ua != 0 ? ua + ds : 0;
    if (bs != 0 && n == kDigits)
        return -1;
    int sign = a->sign, old = c->used;
    if (ua == 0) {
        Finish(c, 0, old, 0);
        return 0;
    }
    // top is saved, and the loop runs from the highest digit down, because c may be a and digits
    // move upwards. With k = 33, digit 0 moves to digit 1 and is shifted by 1. bs = 0 is kept
    // apart since a 32-bit shift by 32 is undefined.
    uint32_t top = bs != 0 ? a->digits[ua - 1] >> (32 - bs) : 0;
    for (int i = ua - 1; i >= 0; i--) {
        uint32_t lo = (bs != 0 && i > 0) ? a->digits[i - 1] >> (32 - bs) : 0;
        c->digits[i + ds] = (a->digits[i] << bs) | lo;
    }
    for (int i = 0; i < ds; i++)
        c->digits[i] = 0;
    if (top != 0)
        c->digits[n++] = top;
    Finish(c, n, old, sign);
    return 0;
}

int mp_shr_bits(BigInt* a, int k)
{
    if (k <= 0)
        return 0;
    int ds = k / 32, bs = k % 32, n = a->used;
    if (ds >= n) {
        Finish(a, 0, n, 0);
        return 0;
    }
    int m = n - ds;
    for (int i = 0; i < m; i++) {
        uint32_t hi = (bs != 0 && i + ds + 1 < n) ? a->digits[i + ds + 1] << (32 - bs) : 0;
        a->digits[i] = (a->digits[i + ds] >> bs) | hi;
    }
    Finish(a, m, n, a->sign);
    return 0;
}

int mp_shl_digits(BigInt* a, int k)
{
    if (k < 0 || a->used + k > kDigits)
        return -1;
    if (k == 0 || a->used == 0)
        return 0;
    // Moves the top digit first, so that no digit is overwritten before it has been copied.
    for (int i = a->used - 1; i >= 0; i--)
        a->digits[i + k] = a->digits[i];
    for (int i = 0; i < k; i++)
        a->digits[i] = 0;
    a->used += k;
    return 0;
}

int mp_shr_digits(BigInt* a, int k)
{
    if (k < 0)
        return -1;
    if (k >= a->used) {
        SetZero(a);
        return 0;
    }
    if (k == 0)
        return 0;
    int n = a->used;
    for (int i = 0; i < n - k; i++)
        a->digits[i] = a->digits[i + k];
    Finish(a, n - k, n, a->sign);
    return 0;
}

// Truncating division: q rounds towards zero and r takes the sign of a, so -7 / 2 gives -3 and -1.
// Either output may be null. The long division works in local arrays, so an output may also be an
// operand, but q and r must differ.
int mp_div(const BigInt* a, const BigInt* b, BigInt* q, BigInt* r)
{
    if (b->used == 0)
        return -1;
    if (CompareMagnitudes(a, b) < 0) {
        // r before q: q may be a.
        if (r != nullptr)
            mp_copy(a, r);
        if (q != nullptr)
            Finish(q, 0, q->used, 0);
        return 0;
    }
    uint32_t qd[kDigits], rd[kDigits];
    int nq = a->used - b->used + 1, nr = b->used;
    int qsign = a->sign ^ b->sign, rsign = a->sign;
    if (DivideMagnitudes(a, b, qd, rd) != 0)
        return -1;
    if (r != nullptr)
        StoreResult(r, rd, nr, rsign);
    if (q != nullptr)
        StoreResult(q, qd, nq, qsign);
    return 0;
}

int ReduceModulo(const BigInt* a, const BigInt* m, BigInt* c)
{
    return ReduceSigned(a->digits, a->used, a->sign, m, c);
}

int mp_div_pow2(const BigInt* a, int k, BigInt* q, BigInt* r)
{
    if (k <= 0) {
        if (q != nullptr)
            mp_copy(a, q);
        if (r != nullptr)
            Finish(r, 0, r->used, 0);
        return 0;
    }
    uint32_t rd[kDigits];
    int nr = std::min(a->used, (k + 31) / 32);
    memcpy(rd, a->digits, sizeof(uint32_t) * static_cast<size_t>(nr));
    // Only the digit that holds bit k needs a mask: k = 40 keeps two digits and the low 8 bits of
    // the second. A shorter a is below 2^k already.
    if (k % 32 != 0 && nr == (k + 31) / 32)
        rd[nr - 1] &= (1u << (k % 32)) - 1;
    int rsign = a->sign;
    if (q != nullptr) {
        mp_copy(a, q);
        mp_shr_bits(q, k);
    }
    // Stored after q has been taken from a, because r may be a.
    if (r != nullptr)
        StoreResult(r, rd, nr, rsign);
    return 0;
}

// Keeps the low k bits of the magnitude and the sign of a, so the result can be negative, unlike
// ReduceModulo with a positive modulus: -5 with k = 2 gives -1.
int mp_mod_pow2(const BigInt* a, int k, BigInt* c)
{
    if (k <= 0) {
        Finish(c, 0, c->used, 0);
        return 0;
    }
    if (k >= 32 * a->used)
        return mp_copy(a, c);
    int n = (k + 31) / 32, sign = a->sign, old = c->used;
    for (int i = 0; i < n; i++)
        c->digits[i] = a->digits[i];
    if (k % 32 != 0)
        c->digits[n - 1] &= (1u << (k % 32)) - 1;
    Finish(c, n, old, sign);
    return 0;
}

// The remainder is that of the magnitude, without a sign: for -7 and 5, *r is 2.
int DivideByDigit(const BigInt* a, uint32_t digit, BigInt* q, uint32_t* r)
{
    if (digit == 0)
        return -1;
    int n = a->used, sign = a->sign;
    int old = q != nullptr ? q->used : 0;
    uint32_t rem = DivideDigitsByDigit(q != nullptr ? q->digits : nullptr, a->digits, n, digit);
    if (q != nullptr)
        Finish(q, n, old, sign);
    if (r != nullptr)
        *r = rem;
    return 0;
}

int mp_mod_digit(const BigInt* a, uint32_t digit, uint32_t* r)
{
    return DivideByDigit(a, digit, nullptr, r);
}

// Every byte is read and the length found by masks, so a secret value's
// leading zeros are not timed; only for more than 544 bytes is it public
// whether the extra leading bytes are zero (whether the value fits).
int mp_read_unsigned_bin(BigInt* a, const uint8_t* bytes, int n)
{
    SetZero(a);
    if (n < 0)
        return -1;
    if (n > kMaxBytes) {
        uint32_t extra = 0;
        for (int i = 0; i < n - kMaxBytes; i++)
            extra |= bytes[i];
        if (tirn::ct::Declassify(tirn::ct::IsZero(extra)) == 0)
            return -1;
        bytes += n - kMaxBytes;
        n = kMaxBytes;
    }
    for (int i = 0; i < n; i++) {
        int pos = n - 1 - i; // byte i from the least significant end
        // The input is big-endian: 01 02 03 puts 03 in bits 0 to 7 and 01 in bits 16 to 23 of
        // digit 0, giving 0x010203.
        a->digits[i / 4] |= uint32_t{bytes[pos]} << (8 * (i % 4));
    }
    a->used = LengthCt(a->digits, (n + 3) / 4);
    a->sign = 0;
    return 0;
}

// Writes big-endian without leading zero bytes: out needs mp_unsigned_bin_size(a) bytes, and a
// zero writes none. The sign is dropped.
int mp_to_unsigned_bin(const BigInt* a, uint8_t* out)
{
    int size = mp_unsigned_bin_size(a);
    for (int i = 0; i < size; i++)
        out[size - 1 - i] = static_cast<uint8_t>(a->digits[i / 4] >> (8 * (i % 4)));
    return 0;
}

// Reads the record's digits up to n bytes whatever used says (the digits
// above it are zero), so the stores do not follow a secret length.
int mp_to_unsigned_bin_fixed(const BigInt* a, uint8_t* out, int n)
{
    // A value longer than n bytes loses its high bytes, and the return is still 0.
    for (int i = 0; i < n; i++)
        out[n - 1 - i] = i < kMaxBytes ? static_cast<uint8_t>(a->digits[i / 4] >> (8 * (i % 4))) : 0;
    return 0;
}

// Returns the offset just past the value, so calls can be chained to fill one buffer.
int mp_write_le_at(int offset, const BigInt* a, uint8_t* buffer)
{
    int size = mp_unsigned_bin_size(a);
    for (int i = 0; i < size; i++)
        buffer[offset + i] = static_cast<uint8_t>(a->digits[i / 4] >> (8 * (i % 4)));
    return offset + size;
}

void mp_reverse_bytes(uint8_t* buffer, int n)
{
    for (int i = 0, j = n - 1; i < j; i++, j--)
        std::swap(buffer[i], buffer[j]);
}

int mp_read_radix(BigInt* a, const char* text, int radix)
{
    SetZero(a);
    bool negative = false;
    if (radix == 16) {
        if (*text == '-') {
            negative = true;
            text++;
        }
        int len = static_cast<int>(strlen(text));
        if (len > kMaxHexChars)
            return -1;
        // Each hex character is four bits, so eight of them fill a digit from the end of the text
        // and no multiplication is needed.
        for (int i = 0; i < len; i++) {
            int v = HexValue(text[len - 1 - i]);
            if (v < 0) {
                SetZero(a);
                return -1;
            }
            a->digits[i / 8] |= static_cast<uint32_t>(v) << (4 * (i % 8));
        }
        a->used = (len + 7) / 8;
        Clamp(a);
        a->sign = negative && a->used != 0 ? 1 : 0;
        return 0;
    }
    if (radix < 2 || radix > 64)
        return -1;
    if (*text == '-') {
        negative = true;
        text++;
    }
    uint32_t power;
    int chunk;
    RadixChunk(radix, &power, &chunk);
    while (*text != '\0') {
        // Digits in groups that fit one digit: a = a * radix^k + group.
        uint32_t group = 0, scale = 1;
        int k = 0;
        for (; k < chunk && text[k] != '\0'; k++) {
            int v = CharValue(text[k], radix);
            if (v >= radix)
                return -1;
            group = group * static_cast<uint32_t>(radix) + static_cast<uint32_t>(v);
            scale *= static_cast<uint32_t>(radix);
        }
        text += k;
        // "12345678901" in radix 10 reads 123456789, then 01 with scale 100, which gives 123456789
        // * 100 + 1. The scale follows the characters really read, as the last group may be short.
        if (mp_mul_digit(a, scale, a) != 0 || mp_add_digit(a, group, a) != 0)
            return -1;
    }
    // Set last, because the group additions above must run on a non-negative value.
    a->sign = negative && a->used != 0 ? 1 : 0;
    return 0;
}

int mp_toradix(const BigInt* a, char* out, int radix)
{
    if (radix < 2 || radix > 64)
        return -1;
    // RadixDigitsReversed writes nothing for zero, so it is handled here; radix 16 gets "00" to
    // keep whole bytes.
    if (a->used == 0) {
        if (radix == 16)
            *out++ = '0';
        *out++ = '0';
        *out = '\0';
        return 0;
    }
    if (a->sign != 0)
        *out++ = '-';
    int count = RadixDigitsReversed(a, radix, out);
    // The padding goes at the end because the text is still reversed: 0xABC stands as "CBA",
    // becomes "CBA0" and is turned into "0ABC".
    if (radix == 16 && count % 2 != 0)
        out[count++] = '0';
    std::reverse(out, out + count);
    out[count] = '\0';
    return 0;
}

// The size counts the sign and the NUL, so it is the buffer length mp_toradix needs: -255 in radix
// 16 is "-FF" and gives 4.
int mp_radix_size(const BigInt* a, int radix, int* size)
{
    *size = 0;
    if (radix == 2) {
        *size = std::max(mp_bit_length(a), 1) + (a->sign != 0 ? 1 : 0) + 1;
        return 0;
    }
    if (radix < 2 || radix > 64)
        return -1;
    if (a->used == 0) {
        *size = radix == 16 ? 3 : 2;
        return 0;
    }
    int count = RadixDigitCount(a, radix);
    if (radix == 16 && count % 2 != 0)
        count++;
    *size = count + 1 + (a->sign != 0 ? 1 : 0);
    return 0;
}

} // extern "C"
