// Montgomery products in bands of 8 limbs on the BMI2/ADX instructions.
//
// A band is 8 rows: each row adds one multiplier word times an 8-limb block
// of the other operand into a window of 8 registers (mulx for the products,
// adcx chaining the low words, adox the high words), stores the finished
// bottom word and puts the new top word, which the last product leaves in
// rdx, into its register; the window turns by one register a row and is
// back in place after the 8th. Between blocks the window takes the next 8
// words from memory with an ordinary carry chain whose carry is kept for
// the block after, so a row's window never overflows. The reduction's first
// block makes the 8 Montgomery multipliers of the band as it goes, two at a
// time from the two bottom words.
//
// Products interleave with the reduction band by band, so a product never
// exists whole; squares take each cross product once (triangles within a
// block, bands between blocks), then double and add the squares of the
// limbs, then reduce.
#include "bigint/bigint_adx.h"

#include <cstddef>
#include <cstring>

#include "internal/cpu.h"

namespace tirn::bn::adx {

#if defined(__x86_64__)

namespace {

constexpr int kBand = 8;
using u128 = unsigned __int128;

// One product term: rdx times the word at src, the low word into window
// slot lo on the CF chain, the high word into slot hi on the OF chain.
#define TIRN_ADX_TERM(src, lo, hi)                   \
    "mulxq " src ", %%rax, %%rbx\n\t"                \
    "adcxq %%rax, %[w" #lo "]\n\t"                   \
    "adoxq %%rbx, %[w" #hi "]\n\t"

// Slots n0..n7 += rdx times the 8 words at S: n0 is then finished (OUT0
// takes it) and its register receives the new top word, which the last
// product leaves in rdx. The xor that clears CF and OF also cuts the rows'
// flags apart, so a row starts before the last one's carries are done.
#define TIRN_ADX_ROW(S, OUT0, n0, n1, n2, n3, n4, n5, n6, n7)                                       \
    "xorl %%eax, %%eax\n\t"                                                                        \
    TIRN_ADX_TERM("0(" S ")", n0, n1) OUT0                                                         \
    TIRN_ADX_TERM("8(" S ")", n1, n2) TIRN_ADX_TERM("16(" S ")", n2, n3)                           \
    TIRN_ADX_TERM("24(" S ")", n3, n4) TIRN_ADX_TERM("32(" S ")", n4, n5)                          \
    TIRN_ADX_TERM("40(" S ")", n5, n6) TIRN_ADX_TERM("48(" S ")", n6, n7)                          \
    "mulxq 56(" S "), %%rax, %%rdx\n\t"                                                            \
    "adcxq %%rax, %[w" #n7 "]\n\t"                                                                 \
    "movl $0, %%eax\n\t"                                                                           \
    "adoxq %%rax, %%rdx\n\t"                                                                       \
    "adcxq %%rax, %%rdx\n\t"                                                                       \
    "movq %%rdx, %[w" #n0 "]\n\t"

// 8 rows over the block at S: MUL(r) puts row r's multiplier in rdx, OUT(r)
// takes the finished word of row r from slot r. The window turns by one
// slot a row, so after 8 it is back in place.
#define TIRN_ADX_BLOCK(S, MUL, OUT)                                   \
    MUL(0) TIRN_ADX_ROW(S, OUT(0), 0, 1, 2, 3, 4, 5, 6, 7)            \
    MUL(1) TIRN_ADX_ROW(S, OUT(1), 1, 2, 3, 4, 5, 6, 7, 0)            \
    MUL(2) TIRN_ADX_ROW(S, OUT(2), 2, 3, 4, 5, 6, 7, 0, 1)            \
    MUL(3) TIRN_ADX_ROW(S, OUT(3), 3, 4, 5, 6, 7, 0, 1, 2)            \
    MUL(4) TIRN_ADX_ROW(S, OUT(4), 4, 5, 6, 7, 0, 1, 2, 3)            \
    MUL(5) TIRN_ADX_ROW(S, OUT(5), 5, 6, 7, 0, 1, 2, 3, 4)            \
    MUL(6) TIRN_ADX_ROW(S, OUT(6), 6, 7, 0, 1, 2, 3, 4, 5)            \
    MUL(7) TIRN_ADX_ROW(S, OUT(7), 7, 0, 1, 2, 3, 4, 5, 6)

#define TIRN_ADX_MUL_B(r) "movq 8*" #r "(%[s]), %%rdx\n\t"
// The reduction's multipliers, two at a time from the two bottom words
// (w_r + 2^64 w_r+1) times -m^-1 mod 2^128, before either row: the
// multipliers a word-by-word reduction would make, with half its chain of
// waits. Odd rows take the second one.
#define TIRN_ADX_MU_PAIR(r, r1)                                             \
    "movq %[w" #r "], %%rdx\n\t"                                           \
    "mulxq 88(%[s]), %%rax, %%rbx\n\t"                                     \
    "imulq 96(%[s]), %%rdx\n\t"                                            \
    "addq %%rdx, %%rbx\n\t"                                                \
    "movq %[w" #r1 "], %%rdx\n\t"                                          \
    "imulq 88(%[s]), %%rdx\n\t"                                            \
    "addq %%rdx, %%rbx\n\t"                                                \
    "movq %%rax, 8*" #r "(%[s])\n\t"                                       \
    "movq %%rbx, 8*" #r1 "(%[s])\n\t"                                      \
    "movq %%rax, %%rdx\n\t"
#define TIRN_ADX_MU_0 TIRN_ADX_MU_PAIR(0, 1)
#define TIRN_ADX_MU_1 TIRN_ADX_MUL_B(1)
#define TIRN_ADX_MU_2 TIRN_ADX_MU_PAIR(2, 3)
#define TIRN_ADX_MU_3 TIRN_ADX_MUL_B(3)
#define TIRN_ADX_MU_4 TIRN_ADX_MU_PAIR(4, 5)
#define TIRN_ADX_MU_5 TIRN_ADX_MUL_B(5)
#define TIRN_ADX_MU_6 TIRN_ADX_MU_PAIR(6, 7)
#define TIRN_ADX_MU_7 TIRN_ADX_MUL_B(7)
#define TIRN_ADX_MUL_MU(r) TIRN_ADX_MU_##r
#define TIRN_ADX_OUT_T(r) "movq %[w" #r "], 8*" #r "(%[T])\n\t"
#define TIRN_ADX_OUT_NONE(r)

// The carry kept from the last memory add back in CF (the slot holds 0 or
// all ones).
#define TIRN_ADX_CARRY_IN "movq 64(%[s]), %%rax\n\t" "addq %%rax, %%rax\n\t"

// window += the 8 words at T, with the kept carry, keeping the new one.
#define TIRN_ADX_MEMADD                                                                   \
    TIRN_ADX_CARRY_IN                                                                     \
    "adcq 0(%[T]), %[w0]\n\t" "adcq 8(%[T]), %[w1]\n\t" "adcq 16(%[T]), %[w2]\n\t"        \
    "adcq 24(%[T]), %[w3]\n\t" "adcq 32(%[T]), %[w4]\n\t" "adcq 40(%[T]), %[w5]\n\t"      \
    "adcq 48(%[T]), %[w6]\n\t" "adcq 56(%[T]), %[w7]\n\t"                                 \
    "sbbq %%rax, %%rax\n\t" "movq %%rax, 64(%[s])\n\t"

// The band's end: window + the words at T (and the kept carry) stored
// there, and the carry through the `rest` words above (dec keeps CF), all
// of them whatever the carry.
#define TIRN_ADX_FINAL                                                                    \
    TIRN_ADX_CARRY_IN                                                                     \
    "adcq 0(%[T]), %[w0]\n\t" "movq %[w0], 0(%[T])\n\t"                                   \
    "adcq 8(%[T]), %[w1]\n\t" "movq %[w1], 8(%[T])\n\t"                                   \
    "adcq 16(%[T]), %[w2]\n\t" "movq %[w2], 16(%[T])\n\t"                                 \
    "adcq 24(%[T]), %[w3]\n\t" "movq %[w3], 24(%[T])\n\t"                                 \
    "adcq 32(%[T]), %[w4]\n\t" "movq %[w4], 32(%[T])\n\t"                                 \
    "adcq 40(%[T]), %[w5]\n\t" "movq %[w5], 40(%[T])\n\t"                                 \
    "adcq 48(%[T]), %[w6]\n\t" "movq %[w6], 48(%[T])\n\t"                                 \
    "adcq 56(%[T]), %[w7]\n\t" "movq %[w7], 56(%[T])\n\t"                                 \
    "movq 80(%[s]), %%rbx\n"                                                               \
    "3:\n\t"                                                                              \
    "adcq $0, 64(%[T])\n\t"                                                               \
    "leaq 8(%[T]), %[T]\n\t"                                                              \
    "decq %%rbx\n\t"                                                                      \
    "jnz 3b\n\t"

#define TIRN_ADX_WINDOW                                                                        \
    [w0] "=&r"(w0), [w1] "=&r"(w1), [w2] "=&r"(w2), [w3] "=&r"(w3), [w4] "=&r"(w4),            \
        [w5] "=&r"(w5), [w6] "=&r"(w6), [w7] "=&r"(w7)
#define TIRN_ADX_CLOBBERS "rax", "rbx", "rdx", "cc", "memory"

// One band's multipliers and what its kernel reads besides the window, T
// and the other operand, at fixed offsets from one register: the kernels
// take 14 registers, which leaves a frame pointer. The carry is written
// before it is read, and a reduction band writes its multipliers.
struct BandState {
    uint64_t v[kBand]; // 0
    uint64_t carry;    // 64
    const uint64_t* end; // 72
    uint64_t rest;     // 80
    uint64_t rho;      // 88: -m^-1 mod 2^128, low word
    uint64_t rho1;     // 96: and high word
};
static_assert(offsetof(BandState, carry) == 64 && offsetof(BandState, end) == 72 &&
              offsetof(BandState, rest) == 80 && offsetof(BandState, rho) == 88 &&
              offsetof(BandState, rho1) == 96);

// s.rho and s.rho1 from rho = -m^-1 mod 2^64: one Newton step takes the
// inverse to 128 bits.
void SetRho(BandState& s, const uint64_t* m, uint64_t rho)
{
    const u128 mm = static_cast<u128>(m[0]) | (static_cast<u128>(m[1]) << 64);
    u128 x = static_cast<u128>(0 - rho); // m^-1 mod 2^64
    x *= 2 - mm * x;
    x = 0 - x;
    s.rho = static_cast<uint64_t>(x);
    s.rho1 = static_cast<uint64_t>(x >> 64);
}

// Words from the one above a band's last window (n words of the other
// operand from T) to top, the value's last word.
uint64_t CarryWords(const uint64_t* T, long n, const uint64_t* top)
{
    return static_cast<uint64_t>(top - (T + n + kBand)) + 1;
}

// T[0 .. n + 8) += A[0 .. n) times the 8 words of s.v (n = end - A, a
// multiple of 8), the carry on to top: T is the product's position of the
// band.
void MulBand(uint64_t* T, const uint64_t* A, const uint64_t* end, const uint64_t* top, BandState& s)
{
    s.end = end;
    s.rest = CarryWords(T, end - A, top);
    uint64_t w0, w1, w2, w3, w4, w5, w6, w7;
    __asm__ __volatile__(
        "xorl %k[w0], %k[w0]\n\t" "xorl %k[w1], %k[w1]\n\t" "xorl %k[w2], %k[w2]\n\t"
        "xorl %k[w3], %k[w3]\n\t" "xorl %k[w4], %k[w4]\n\t" "xorl %k[w5], %k[w5]\n\t"
        "xorl %k[w6], %k[w6]\n\t" "xorl %k[w7], %k[w7]\n\t"
        "movq $0, 64(%[s])\n\t"
        "1:\n\t"
        TIRN_ADX_MEMADD
        TIRN_ADX_BLOCK("%[A]", TIRN_ADX_MUL_B, TIRN_ADX_OUT_T)
        "leaq 64(%[A]), %[A]\n\t"
        "leaq 64(%[T]), %[T]\n\t"
        "cmpq 72(%[s]), %[A]\n\t"
        "jne 1b\n\t"
        TIRN_ADX_FINAL
        : TIRN_ADX_WINDOW, [T] "+r"(T), [A] "+r"(A)
        : [s] "r"(&s)
        : TIRN_ADX_CLOBBERS);
}

// One reduction band at T: the 8 multipliers mu_r = T[r] rho (T[0 .. 8)
// become zero, and are left as they were) into s.v, then T[8 .. n + 8) +=
// the rest of the modulus times them (n = end - M), the carry on to top.
void RedBand(uint64_t* T, const uint64_t* M, const uint64_t* end, const uint64_t* top, BandState& s)
{
    s.end = end;
    s.rest = CarryWords(T, end - M, top);
    uint64_t w0, w1, w2, w3, w4, w5, w6, w7;
    __asm__ __volatile__(
        "movq 0(%[T]), %[w0]\n\t" "movq 8(%[T]), %[w1]\n\t" "movq 16(%[T]), %[w2]\n\t"
        "movq 24(%[T]), %[w3]\n\t" "movq 32(%[T]), %[w4]\n\t" "movq 40(%[T]), %[w5]\n\t"
        "movq 48(%[T]), %[w6]\n\t" "movq 56(%[T]), %[w7]\n\t"
        TIRN_ADX_BLOCK("%[M]", TIRN_ADX_MUL_MU, TIRN_ADX_OUT_NONE)
        "movq $0, 64(%[s])\n\t"
        "leaq 64(%[M]), %[M]\n\t"
        "leaq 64(%[T]), %[T]\n\t"
        "jmp 2f\n"
        "1:\n\t"
        TIRN_ADX_MEMADD
        TIRN_ADX_BLOCK("%[M]", TIRN_ADX_MUL_B, TIRN_ADX_OUT_T)
        "leaq 64(%[M]), %[M]\n\t"
        "leaq 64(%[T]), %[T]\n"
        "2:\n\t"
        "cmpq 72(%[s]), %[M]\n\t"
        "jne 1b\n\t"
        TIRN_ADX_FINAL
        : TIRN_ADX_WINDOW, [T] "+r"(T), [M] "+r"(M)
        : [s] "r"(&s)
        : TIRN_ADX_CLOBBERS);
}

// T[1 .. 15) = the cross products a_i a_j (i < j) of the 8 words at A, at
// position i + j; T[0] and T[15] are not written. Position p lives in slot
// p mod 8: row i finishes positions 2i + 1 and 2i + 2 and opens i + 8.
void Triangle(uint64_t* T, const uint64_t* A)
{
    uint64_t w0, w1, w2, w3, w4, w5, w6, w7;
#define TIRN_ADX_A(j) #j "*8(%[A])"
#define TIRN_ADX_NEXT(i, fresh) "movq " TIRN_ADX_A(i) ", %%rdx\n\t" "xorl %k[w" #fresh "], %k[w" #fresh "]\n\t"
#define TIRN_ADX_CLOSE(slot) "movl $0, %%eax\n\t" "adcxq %%rax, %[w" #slot "]\n\t"
#define TIRN_ADX_STORE2(p, q, sp, sq) "movq %[w" #sp "], " #p "*8(%[T])\n\t" "movq %[w" #sq "], " #q "*8(%[T])\n\t"
    __asm__ __volatile__(
        "movq 0(%[A]), %%rdx\n\t"
        "xorl %k[w1], %k[w1]\n\t" "xorl %k[w2], %k[w2]\n\t" "xorl %k[w3], %k[w3]\n\t" "xorl %k[w4], %k[w4]\n\t"
        "xorl %k[w5], %k[w5]\n\t" "xorl %k[w6], %k[w6]\n\t" "xorl %k[w7], %k[w7]\n\t" "xorl %k[w0], %k[w0]\n\t"
        TIRN_ADX_TERM(TIRN_ADX_A(1), 1, 2) TIRN_ADX_TERM(TIRN_ADX_A(2), 2, 3) TIRN_ADX_TERM(TIRN_ADX_A(3), 3, 4)
        TIRN_ADX_TERM(TIRN_ADX_A(4), 4, 5) TIRN_ADX_TERM(TIRN_ADX_A(5), 5, 6) TIRN_ADX_TERM(TIRN_ADX_A(6), 6, 7)
        TIRN_ADX_TERM(TIRN_ADX_A(7), 7, 0) TIRN_ADX_CLOSE(0) TIRN_ADX_STORE2(1, 2, 1, 2)

        TIRN_ADX_NEXT(1, 1)
        TIRN_ADX_TERM(TIRN_ADX_A(2), 3, 4) TIRN_ADX_TERM(TIRN_ADX_A(3), 4, 5) TIRN_ADX_TERM(TIRN_ADX_A(4), 5, 6)
        TIRN_ADX_TERM(TIRN_ADX_A(5), 6, 7) TIRN_ADX_TERM(TIRN_ADX_A(6), 7, 0) TIRN_ADX_TERM(TIRN_ADX_A(7), 0, 1)
        TIRN_ADX_CLOSE(1) TIRN_ADX_STORE2(3, 4, 3, 4)

        TIRN_ADX_NEXT(2, 2)
        TIRN_ADX_TERM(TIRN_ADX_A(3), 5, 6) TIRN_ADX_TERM(TIRN_ADX_A(4), 6, 7) TIRN_ADX_TERM(TIRN_ADX_A(5), 7, 0)
        TIRN_ADX_TERM(TIRN_ADX_A(6), 0, 1) TIRN_ADX_TERM(TIRN_ADX_A(7), 1, 2)
        TIRN_ADX_CLOSE(2) TIRN_ADX_STORE2(5, 6, 5, 6)

        TIRN_ADX_NEXT(3, 3)
        TIRN_ADX_TERM(TIRN_ADX_A(4), 7, 0) TIRN_ADX_TERM(TIRN_ADX_A(5), 0, 1) TIRN_ADX_TERM(TIRN_ADX_A(6), 1, 2)
        TIRN_ADX_TERM(TIRN_ADX_A(7), 2, 3)
        TIRN_ADX_CLOSE(3) TIRN_ADX_STORE2(7, 8, 7, 0)

        TIRN_ADX_NEXT(4, 4)
        TIRN_ADX_TERM(TIRN_ADX_A(5), 1, 2) TIRN_ADX_TERM(TIRN_ADX_A(6), 2, 3) TIRN_ADX_TERM(TIRN_ADX_A(7), 3, 4)
        TIRN_ADX_CLOSE(4) TIRN_ADX_STORE2(9, 10, 1, 2)

        TIRN_ADX_NEXT(5, 5)
        TIRN_ADX_TERM(TIRN_ADX_A(6), 3, 4) TIRN_ADX_TERM(TIRN_ADX_A(7), 4, 5)
        TIRN_ADX_CLOSE(5) TIRN_ADX_STORE2(11, 12, 3, 4)

        TIRN_ADX_NEXT(6, 6)
        TIRN_ADX_TERM(TIRN_ADX_A(7), 5, 6)
        TIRN_ADX_CLOSE(6) TIRN_ADX_STORE2(13, 14, 5, 6)
        : TIRN_ADX_WINDOW
        : [T] "r"(T), [A] "r"(A)
        : TIRN_ADX_CLOBBERS);
#undef TIRN_ADX_A
#undef TIRN_ADX_NEXT
#undef TIRN_ADX_CLOSE
#undef TIRN_ADX_STORE2
}

// T[0 .. 2n) = 2 T + the squares of the n words at A at positions 2i (n a
// multiple of 8): one chain doubles (adcx x, x), the other adds the squares.
void DoubleAddSquares(uint64_t* T, const uint64_t* A, int n)
{
    uint64_t count = static_cast<uint64_t>(n / kBand), x0, x1;
#define TIRN_ADX_SQ(i)                                             \
    "movq " #i "*8(%[A]), %%rdx\n\t"                               \
    "mulxq %%rdx, %%rax, %%rbx\n\t"                                \
    "movq " #i "*16(%[T]), %[x0]\n\t"                              \
    "movq " #i "*16+8(%[T]), %[x1]\n\t"                            \
    "adcxq %[x0], %[x0]\n\t"                                       \
    "adoxq %%rax, %[x0]\n\t"                                       \
    "adcxq %[x1], %[x1]\n\t"                                       \
    "adoxq %%rbx, %[x1]\n\t"                                       \
    "movq %[x0], " #i "*16(%[T])\n\t"                              \
    "movq %[x1], " #i "*16+8(%[T])\n\t"
    // xor clears CF and OF; lea and jrcxz keep them across the loop.
    __asm__ __volatile__(
        "xorl %%eax, %%eax\n\t"
        "1:\n\t"
        TIRN_ADX_SQ(0) TIRN_ADX_SQ(1) TIRN_ADX_SQ(2) TIRN_ADX_SQ(3)
        TIRN_ADX_SQ(4) TIRN_ADX_SQ(5) TIRN_ADX_SQ(6) TIRN_ADX_SQ(7)
        "leaq 64(%[A]), %[A]\n\t"
        "leaq 128(%[T]), %[T]\n\t"
        "leaq -1(%%rcx), %%rcx\n\t"
        "jrcxz 2f\n\t"
        "jmp 1b\n"
        "2:\n\t"
        : [T] "+r"(T), [A] "+r"(A), "+c"(count), [x0] "=&r"(x0), [x1] "=&r"(x1)
        :
        : TIRN_ADX_CLOBBERS);
#undef TIRN_ADX_SQ
}

#undef TIRN_ADX_TERM
#undef TIRN_ADX_ROW
#undef TIRN_ADX_BLOCK
#undef TIRN_ADX_MUL_B
#undef TIRN_ADX_MUL_MU
#undef TIRN_ADX_MU_PAIR
#undef TIRN_ADX_MU_0
#undef TIRN_ADX_MU_1
#undef TIRN_ADX_MU_2
#undef TIRN_ADX_MU_3
#undef TIRN_ADX_MU_4
#undef TIRN_ADX_MU_5
#undef TIRN_ADX_MU_6
#undef TIRN_ADX_MU_7
#undef TIRN_ADX_OUT_T
#undef TIRN_ADX_OUT_NONE
#undef TIRN_ADX_CARRY_IN
#undef TIRN_ADX_MEMADD
#undef TIRN_ADX_FINAL
#undef TIRN_ADX_WINDOW
#undef TIRN_ADX_CLOBBERS

// The reduction bands over a t that holds the whole value.
uint64_t ReduceBands(uint64_t* t, const uint64_t* m, uint64_t rho, int k, BandState& s)
{
    SetRho(s, m, rho);
    for (int band = 0; band < k; band += kBand)
        RedBand(t + band, m, m + k, t + 2 * k, s);
    return t[2 * k];
}

} // namespace

bool Takes(int k)
{
    return k % kBand == 0 && k > 0 && cpu::Has(cpu::kBmi2 | cpu::kAdx);
}

uint64_t MulRedc(uint64_t* t, const uint64_t* a, const uint64_t* b, const uint64_t* m, uint64_t rho, int k)
{
    memset(t, 0, sizeof(uint64_t) * static_cast<size_t>(2 * k + 1));
    BandState s;
    SetRho(s, m, rho);
    for (int band = 0; band < k; band += kBand) {
        // nothing above a band's top word has been written yet, so its
        // carry goes no further
        uint64_t* const top = t + band + k + kBand;
        memcpy(s.v, b + band, sizeof s.v);
        MulBand(t + band, a, a + k, top, s);
        RedBand(t + band, m, m + k, top, s);
    }
    return t[2 * k];
}

uint64_t SqrRedc(uint64_t* t, const uint64_t* a, const uint64_t* m, uint64_t rho, int k)
{
    memset(t, 0, sizeof(uint64_t) * static_cast<size_t>(2 * k + 1));
    BandState s;
    for (int block = 0; block < k; block += kBand)
        Triangle(t + 2 * block, a + block);
    for (int band = 0; band + kBand < k; band += kBand) {
        memcpy(s.v, a + band, sizeof s.v);
        MulBand(t + 2 * band + kBand, a + band + kBand, a + k, t + 2 * k, s);
    }
    DoubleAddSquares(t, a, k);
    return ReduceBands(t, m, rho, k, s);
}

uint64_t Redc(uint64_t* t, const uint64_t* m, uint64_t rho, int k)
{
    BandState s;
    return ReduceBands(t, m, rho, k, s);
}

#else

bool Takes(int)
{
    return false;
}

uint64_t MulRedc(uint64_t*, const uint64_t*, const uint64_t*, const uint64_t*, uint64_t, int)
{
    return 0;
}

uint64_t SqrRedc(uint64_t*, const uint64_t*, const uint64_t*, uint64_t, int)
{
    return 0;
}

uint64_t Redc(uint64_t*, const uint64_t*, uint64_t, int)
{
    return 0;
}

#endif

} // namespace tirn::bn::adx
