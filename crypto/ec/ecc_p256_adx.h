// The P-256 field on the BMI2/ADX instructions, modulo
// p = 2^256 - 2^224 + 2^192 + 2^96 - 1 in Montgomery form (R = 2^256).
// -p^-1 = 1 mod 2^64, so a reduction step's multiplier is the bottom word
// itself, and mu p = mu (2^256 - 2^224 + 2^192 + 2^96) - mu is shifts,
// adds and one product with the top limb. Every result is below p, its
// last subtraction of p chosen by cmov; operands come in registers or
// memory, as the compiler has them.
#ifndef TIRN_EC_ECC_P256_ADX_H
#define TIRN_EC_ECC_P256_ADX_H

#include <cstdint>

#if defined(__x86_64__)

namespace tirn::ecc::p256 {

constexpr uint64_t kP1 = 0x00000000FFFFFFFFu;
constexpr uint64_t kP3 = 0xFFFFFFFF00000001u;

// One reduction step on the words w1..w4 for mu = the word in m, the carry
// into f: t += mu p, t >>= 64. m's register is free afterwards.
#define TIRN_P256_REDC(m, w1, w2, w3, w4, f)                                                          \
    "movq %[t" #m "], %%rdx\n\t"                                                                      \
    "mulxq %[p3], %%rax, %%rbx\n\t"                                                                   \
    "movq %[t" #m "], %[t" #f "]\n\t"                                                                 \
    "shlq $32, %[t" #f "]\n\t"                                                                        \
    "shrq $32, %[t" #m "]\n\t"                                                                        \
    "addq %[t" #f "], %[t" #w1 "]\n\t"                                                                \
    "adcq %[t" #m "], %[t" #w2 "]\n\t"                                                                \
    "adcq %%rax, %[t" #w3 "]\n\t"                                                                     \
    "adcq %%rbx, %[t" #w4 "]\n\t"                                                                     \
    "movl $0, %k[t" #f "]\n\t"                                                                        \
    "adcq $0, %[t" #f "]\n\t"

// The words v0..v3 with the carry word c, less p when that does not borrow;
// x0..x3 are scratch. p0 = 2^64 - 1 is the immediate -1.
#define TIRN_P256_FINAL(v0, v1, v2, v3, c, x0, x1, x2, x3)                                            \
    "movq " v0 ", " x0 "\n\t" "subq $-1, " x0 "\n\t"                                                  \
    "movq " v1 ", " x1 "\n\t" "sbbq %[p1], " x1 "\n\t"                                                \
    "movq " v2 ", " x2 "\n\t" "sbbq $0, " x2 "\n\t"                                                   \
    "movq " v3 ", " x3 "\n\t" "sbbq %[p3], " x3 "\n\t"                                                \
    "sbbq $0, " c "\n\t"                                                                              \
    "cmovncq " x0 ", " v0 "\n\t" "cmovncq " x1 ", " v1 "\n\t"                                         \
    "cmovncq " x2 ", " v2 "\n\t" "cmovncq " x3 ", " v3 "\n\t"

// v0..v3 += the four words at %[b] mod p, the carry in c, x0..x3 scratch.
#define TIRN_P256_ADD_STEP                                                                            \
    "addq 0(%[b]), %[v0]\n\t" "adcq 8(%[b]), %[v1]\n\t" "adcq 16(%[b]), %[v2]\n\t"                    \
    "adcq 24(%[b]), %[v3]\n\t"                                                                        \
    "movl $0, %k[c]\n\t" "adcq $0, %[c]\n\t"                                                           \
    TIRN_P256_FINAL("%[v0]", "%[v1]", "%[v2]", "%[v3]", "%[c]", "%[x0]", "%[x1]", "%[x2]", "%[x3]")

// v0..v3 -= the four words at %[b] mod p: p added back by a mask of the
// borrow (p & mask is mask, mask >> 32, 0, mask & p3).
#define TIRN_P256_SUB_STEP                                                                            \
    "subq 0(%[b]), %[v0]\n\t" "sbbq 8(%[b]), %[v1]\n\t" "sbbq 16(%[b]), %[v2]\n\t"                   \
    "sbbq 24(%[b]), %[v3]\n\t"                                                                         \
    "sbbq %[m], %[m]\n\t"                                                                              \
    "movq %[m], %[m1]\n\t" "shrq $32, %[m1]\n\t"                                                       \
    "movq %[m], %[m3]\n\t" "andq %[p3], %[m3]\n\t"                                                     \
    "addq %[m], %[v0]\n\t" "adcq %[m1], %[v1]\n\t" "adcq $0, %[v2]\n\t" "adcq %[m3], %[v3]\n\t"

// r = a b R^-1 mod p for a, b < p: per limb of b a product row (mulx, adcx
// for the low words, adox for the high words) into a window of six
// registers that turns by one, then a reduction step.
__attribute__((always_inline)) inline void Mul(uint64_t* r, const uint64_t* a, const uint64_t* b)
{
    uint64_t t0, t1, t2, t3, t4, t5;
#define TIRN_P256_ROW(bi, w0, w1, w2, w3, w4, f)                                                      \
    "movq 8*" #bi "(%[b]), %%rdx\n\t"                                                                 \
    "xorl %k[t" #f "], %k[t" #f "]\n\t"                                                               \
    "mulxq 0(%[a]), %%rax, %%rbx\n\t" "adcxq %%rax, %[t" #w0 "]\n\t" "adoxq %%rbx, %[t" #w1 "]\n\t"  \
    "mulxq 8(%[a]), %%rax, %%rbx\n\t" "adcxq %%rax, %[t" #w1 "]\n\t" "adoxq %%rbx, %[t" #w2 "]\n\t"  \
    "mulxq 16(%[a]), %%rax, %%rbx\n\t" "adcxq %%rax, %[t" #w2 "]\n\t" "adoxq %%rbx, %[t" #w3 "]\n\t" \
    "mulxq 24(%[a]), %%rax, %%rbx\n\t" "adcxq %%rax, %[t" #w3 "]\n\t" "adoxq %%rbx, %[t" #w4 "]\n\t" \
    "movl $0, %%eax\n\t"                                                                              \
    "adcxq %%rax, %[t" #w4 "]\n\t" "adoxq %%rax, %[t" #f "]\n\t" "adcxq %%rax, %[t" #f "]\n\t"
    __asm__("movq 0(%[b]), %%rdx\n\t"
            "mulxq 0(%[a]), %[t0], %[t1]\n\t"
            "mulxq 8(%[a]), %%rax, %[t2]\n\t" "addq %%rax, %[t1]\n\t"
            "mulxq 16(%[a]), %%rax, %[t3]\n\t" "adcq %%rax, %[t2]\n\t"
            "mulxq 24(%[a]), %%rax, %[t4]\n\t" "adcq %%rax, %[t3]\n\t"
            "adcq $0, %[t4]\n\t"
            TIRN_P256_REDC(0, 1, 2, 3, 4, 5)
            TIRN_P256_ROW(1, 1, 2, 3, 4, 5, 0) TIRN_P256_REDC(1, 2, 3, 4, 5, 0)
            TIRN_P256_ROW(2, 2, 3, 4, 5, 0, 1) TIRN_P256_REDC(2, 3, 4, 5, 0, 1)
            TIRN_P256_ROW(3, 3, 4, 5, 0, 1, 2) TIRN_P256_REDC(3, 4, 5, 0, 1, 2)
            TIRN_P256_FINAL("%[t4]", "%[t5]", "%[t0]", "%[t1]", "%[t2]", "%%rax", "%%rbx", "%%rdx", "%[t3]")
            : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5)
            : [a] "r"(a), [b] "r"(b), [p1] "m"(kP1), [p3] "m"(kP3)
            : "rax", "rbx", "rdx", "cc", "memory");
#undef TIRN_P256_ROW
    r[0] = t4;
    r[1] = t5;
    r[2] = t0;
    r[3] = t1;
}

// r = a^2 R^-1 mod p for a < p: the six cross products once, doubled on
// one carry chain while the squares go in on the other; the low half
// reduced in four steps (t8, t9 and the freed registers take the words
// above it), then the high half added.
__attribute__((always_inline)) inline void Sqr(uint64_t* r, const uint64_t* a)
{
    uint64_t t0, t1, t2, t3, t4, t5, t6, t7, t8, t9;
    __asm__("movq 0(%[a]), %%rdx\n\t"
            "mulxq 8(%[a]), %[t1], %[t2]\n\t"
            "mulxq 16(%[a]), %%rax, %[t3]\n\t" "addq %%rax, %[t2]\n\t"
            "mulxq 24(%[a]), %%rax, %[t4]\n\t" "adcq %%rax, %[t3]\n\t"
            "movq 8(%[a]), %%rdx\n\t"
            "mulxq 24(%[a]), %%rax, %[t5]\n\t" "adcq %%rax, %[t4]\n\t"
            "adcq $0, %[t5]\n\t"
            "mulxq 16(%[a]), %%rax, %%rbx\n\t" "addq %%rax, %[t3]\n\t" "adcq %%rbx, %[t4]\n\t"
            "movq 16(%[a]), %%rdx\n\t"
            "mulxq 24(%[a]), %%rax, %[t6]\n\t" "adcq %%rax, %[t5]\n\t"
            "adcq $0, %[t6]\n\t"
            // 2 (cross products) + the squares of the limbs
            "xorl %k[t7], %k[t7]\n\t"
            "movq 0(%[a]), %%rdx\n\t" "mulxq %%rdx, %[t0], %%rax\n\t"
            "adcxq %[t1], %[t1]\n\t" "adoxq %%rax, %[t1]\n\t"
            "movq 8(%[a]), %%rdx\n\t" "mulxq %%rdx, %%rax, %%rbx\n\t"
            "adcxq %[t2], %[t2]\n\t" "adoxq %%rax, %[t2]\n\t"
            "adcxq %[t3], %[t3]\n\t" "adoxq %%rbx, %[t3]\n\t"
            "movq 16(%[a]), %%rdx\n\t" "mulxq %%rdx, %%rax, %%rbx\n\t"
            "adcxq %[t4], %[t4]\n\t" "adoxq %%rax, %[t4]\n\t"
            "adcxq %[t5], %[t5]\n\t" "adoxq %%rbx, %[t5]\n\t"
            "movq 24(%[a]), %%rdx\n\t" "mulxq %%rdx, %%rax, %%rbx\n\t"
            "adcxq %[t6], %[t6]\n\t" "adoxq %%rax, %[t6]\n\t"
            "adcxq %[t7], %[t7]\n\t" "adoxq %%rbx, %[t7]\n\t"
            // t0..t3 reduced: the result's words land in t8, t9, t0, t1 and
            // the carry in t2
            "xorl %k[t8], %k[t8]\n\t"
            TIRN_P256_REDC(0, 1, 2, 3, 8, 9)
            TIRN_P256_REDC(1, 2, 3, 8, 9, 0)
            TIRN_P256_REDC(2, 3, 8, 9, 0, 1)
            TIRN_P256_REDC(3, 8, 9, 0, 1, 2)
            "addq %[t4], %[t8]\n\t" "adcq %[t5], %[t9]\n\t" "adcq %[t6], %[t0]\n\t" "adcq %[t7], %[t1]\n\t"
            "adcq $0, %[t2]\n\t"
            TIRN_P256_FINAL("%[t8]", "%[t9]", "%[t0]", "%[t1]", "%[t2]", "%[t4]", "%[t5]", "%[t6]", "%[t7]")
            : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5),
              [t6] "=&r"(t6), [t7] "=&r"(t7), [t8] "=&r"(t8), [t9] "=&r"(t9)
            : [a] "r"(a), [p1] "m"(kP1), [p3] "m"(kP3)
            : "rax", "rbx", "rdx", "cc", "memory");
    r[0] = t8;
    r[1] = t9;
    r[2] = t0;
    r[3] = t1;
}

// v += the four words at b mod p for v, b < p, v staying in registers.
__attribute__((always_inline)) inline void AddStep(uint64_t (&v)[4], const uint64_t* b)
{
    uint64_t c, x0, x1, x2, x3;
    __asm__(TIRN_P256_ADD_STEP
            : [v0] "+&r"(v[0]), [v1] "+&r"(v[1]), [v2] "+&r"(v[2]), [v3] "+&r"(v[3]), [c] "=&r"(c),
              [x0] "=&r"(x0), [x1] "=&r"(x1), [x2] "=&r"(x2), [x3] "=&r"(x3)
            : [b] "r"(b), [p1] "m"(kP1), [p3] "m"(kP3)
            : "cc", "memory");
}

// v -= the four words at b mod p for v, b < p.
__attribute__((always_inline)) inline void SubStep(uint64_t (&v)[4], const uint64_t* b)
{
    uint64_t m, m1, m3;
    __asm__(TIRN_P256_SUB_STEP
            : [v0] "+&r"(v[0]), [v1] "+&r"(v[1]), [v2] "+&r"(v[2]), [v3] "+&r"(v[3]), [m] "=&r"(m),
              [m1] "=&r"(m1), [m3] "=&r"(m3)
            : [b] "r"(b), [p3] "m"(kP3)
            : "cc", "memory");
}

// r = a + b, 3a, a - b and a - 2b mod p for a, b < p; the fused ones keep
// the value in registers between their steps.
__attribute__((always_inline)) inline void Add(uint64_t* r, const uint64_t* a, const uint64_t* b)
{
    uint64_t v[4] = {a[0], a[1], a[2], a[3]};
    AddStep(v, b);
    r[0] = v[0], r[1] = v[1], r[2] = v[2], r[3] = v[3];
}

__attribute__((always_inline)) inline void Triple(uint64_t* r, const uint64_t* a)
{
    uint64_t v[4] = {a[0], a[1], a[2], a[3]};
    AddStep(v, a);
    AddStep(v, a);
    r[0] = v[0], r[1] = v[1], r[2] = v[2], r[3] = v[3];
}

__attribute__((always_inline)) inline void Sub(uint64_t* r, const uint64_t* a, const uint64_t* b)
{
    uint64_t v[4] = {a[0], a[1], a[2], a[3]};
    SubStep(v, b);
    r[0] = v[0], r[1] = v[1], r[2] = v[2], r[3] = v[3];
}

__attribute__((always_inline)) inline void SubTwice(uint64_t* r, const uint64_t* a, const uint64_t* b)
{
    uint64_t v[4] = {a[0], a[1], a[2], a[3]};
    SubStep(v, b);
    SubStep(v, b);
    r[0] = v[0], r[1] = v[1], r[2] = v[2], r[3] = v[3];
}

// r = a / 2 mod p for a < p: p added when a is odd, then one bit down with
// the carry on top.
__attribute__((always_inline)) inline void Halve(uint64_t* r, const uint64_t* a)
{
    uint64_t v0 = a[0], v1 = a[1], v2 = a[2], v3 = a[3], m, m1, m3, c;
    __asm__("movl %k[v0], %k[m]\n\t" "andl $1, %k[m]\n\t" "negq %[m]\n\t"
            "movq %[m], %[m1]\n\t" "shrq $32, %[m1]\n\t"
            "movq %[m], %[m3]\n\t" "andq %[p3], %[m3]\n\t"
            "addq %[m], %[v0]\n\t" "adcq %[m1], %[v1]\n\t" "adcq $0, %[v2]\n\t" "adcq %[m3], %[v3]\n\t"
            "movl $0, %k[c]\n\t" "adcq $0, %[c]\n\t"
            "shrdq $1, %[v1], %[v0]\n\t" "shrdq $1, %[v2], %[v1]\n\t" "shrdq $1, %[v3], %[v2]\n\t"
            "shrdq $1, %[c], %[v3]\n\t"
            : [v0] "+&r"(v0), [v1] "+&r"(v1), [v2] "+&r"(v2), [v3] "+&r"(v3), [m] "=&r"(m), [m1] "=&r"(m1),
              [m3] "=&r"(m3), [c] "=&r"(c)
            : [p3] "m"(kP3)
            : "cc");
    r[0] = v0;
    r[1] = v1;
    r[2] = v2;
    r[3] = v3;
}

// r = 2p for a Jacobian point p (x, y, z one after the other, a = -3), in
// the steps and to the coordinates of the field code; r may be p.
void DoubleAdx(uint64_t* r, const uint64_t* p);

// r = p + q by the raw Jacobian formula (no case of infinity or equal
// points), to the coordinates of the field code; r may be p or q.
void AddAdx(uint64_t* r, const uint64_t* p, const uint64_t* q);

// r = p + q for a projective p (x, y, z) and an affine q (x, y), by the
// complete a = -3 mixed formula with b the curve's b in Montgomery form;
// r may be p.
void AddMixedAdx(uint64_t* r, const uint64_t* p, const uint64_t* q, const uint64_t* b);

// The same, the vector units meanwhile scanning a row of 64 affine points
// (x, y) with masks for the one at index (none when index is 64 or more),
// which then replaces q. Needs AVX2.
void AddMixedScanAdx(uint64_t* r, const uint64_t* p, uint64_t* q, const uint64_t* b, const uint64_t* row,
                     uint64_t index);

#undef TIRN_P256_REDC
#undef TIRN_P256_FINAL
#undef TIRN_P256_ADD_STEP
#undef TIRN_P256_SUB_STEP

} // namespace tirn::ecc::p256

#endif

#endif
