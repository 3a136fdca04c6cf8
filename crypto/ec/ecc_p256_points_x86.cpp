// P-256 point doubling, addition and complete mixed addition on BMI2/ADX,
// each as one piece of assembly: the field products and squares are
// internal subroutines with a fixed register convention (shared by all
// three), so a value stays in registers from one step to the next and the
// intermediates sit in our own 64-byte aligned frame. The arithmetic is
// that of ecc_p256_adx.h and the steps those of the formulas in
// ecc_point_ops.h and ecc_windows.h: every result below p.
#include "ec/ecc_p256_adx.h"

#if defined(__x86_64__)

namespace tirn::ecc::p256 {

// With branch protection GCC starts a naked function with its landing pad
// itself; clang leaves it to the assembly.
#if defined(__CET__) && defined(__clang__)
#define TIRN_ENDBR "endbr64\n"
#else
#define TIRN_ENDBR ""
#endif

// The macros both routines assemble with, defined once at file level (both
// compilers put file-level assembly ahead of the functions).
asm(R"(
.pushsection .rodata
.p2align 4
.Ltirn_p256d_p1: .quad 0x00000000FFFFFFFF
.Ltirn_p256d_p3: .quad 0xFFFFFFFF00000001
.Ltirn_p256d_one: .quad 1
.popsection

# One reduction step on w1..w4 for mu = m, the carry into f; m is free after.
.macro TIRN_REDC m, w1, w2, w3, w4, f
    movq    \m, %rdx
    mulxq   .Ltirn_p256d_p3(%rip), %rax, %rbx
    movq    \m, \f
    shlq    $32, \f
    shrq    $32, \m
    addq    \f, \w1
    adcq    \m, \w2
    adcq    %rax, \w3
    adcq    %rbx, \w4
    movq    $0, \f
    adcq    $0, \f
.endm

# v0..v3 with the carry word c, less p when that does not borrow, into
# x0..x3.
.macro TIRN_FINAL_TO v0, v1, v2, v3, c, x0, x1, x2, x3
    movq    \v0, \x0
    subq    $-1, \x0
    movq    \v1, \x1
    sbbq    .Ltirn_p256d_p1(%rip), \x1
    movq    \v2, \x2
    sbbq    $0, \x2
    movq    \v3, \x3
    sbbq    .Ltirn_p256d_p3(%rip), \x3
    sbbq    $0, \c
    cmovcq  \v0, \x0
    cmovcq  \v1, \x1
    cmovcq  \v2, \x2
    cmovcq  \v3, \x3
.endm

# One product row of b's limb at off(%rsi) by v into the window w0..w4, f.
.macro TIRN_ROW off, w0, w1, w2, w3, w4, f
    movq    \off(%rsi), %rdx
    xorq    \f, \f
    mulxq   %r8, %rax, %rbx
    adcxq   %rax, \w0
    adoxq   %rbx, \w1
    mulxq   %r9, %rax, %rbx
    adcxq   %rax, \w1
    adoxq   %rbx, \w2
    mulxq   %r10, %rax, %rbx
    adcxq   %rax, \w2
    adoxq   %rbx, \w3
    mulxq   %r11, %rax, %rbx
    adcxq   %rax, \w3
    adoxq   %rbx, \w4
    movl    $0, %eax
    adcxq   %rax, \w4
    adoxq   %rax, \f
    adcxq   %rax, \f
.endm

# v += the four words at off(base) mod p.
.macro TIRN_ADDV off, base
    addq    \off(\base), %r8
    adcq    (\off+8)(\base), %r9
    adcq    (\off+16)(\base), %r10
    adcq    (\off+24)(\base), %r11
    movl    $0, %eax
    adcq    $0, %rax
    movq    %r8, %rbx
    subq    $-1, %rbx
    movq    %r9, %rdx
    sbbq    .Ltirn_p256d_p1(%rip), %rdx
    movq    %r10, %rcx
    sbbq    $0, %rcx
    movq    %r11, %rbp
    sbbq    .Ltirn_p256d_p3(%rip), %rbp
    sbbq    $0, %rax
    cmovncq %rbx, %r8
    cmovncq %rdx, %r9
    cmovncq %rcx, %r10
    cmovncq %rbp, %r11
.endm

# v += p & the mask in rax (p & mask is mask, mask >> 32, 0, mask & p3).
.macro TIRN_ADDPMASK
    movq    %rax, %rbx
    shrq    $32, %rbx
    movq    %rax, %rdx
    andq    .Ltirn_p256d_p3(%rip), %rdx
    addq    %rax, %r8
    adcq    %rbx, %r9
    adcq    $0, %r10
    adcq    %rdx, %r11
.endm

# v -= the four words at off(base) mod p: p added back by a mask of the
# borrow.
.macro TIRN_SUBV off, base
    subq    \off(\base), %r8
    sbbq    (\off+8)(\base), %r9
    sbbq    (\off+16)(\base), %r10
    sbbq    (\off+24)(\base), %r11
    sbbq    %rax, %rax
    TIRN_ADDPMASK
.endm

# The square of the limb at off(%rsi) added to lo, hi as they are doubled.
.macro TIRN_SQ off, lo, hi
    movq    \off(%rsi), %rdx
    mulxq   %rdx, %rax, %rbx
    adcxq   \lo, \lo
    adoxq   %rax, \lo
    adcxq   \hi, \hi
    adoxq   %rbx, \hi
.endm

.macro TIRN_LOADV off, base
    movq    \off(\base), %r8
    movq    (\off+8)(\base), %r9
    movq    (\off+16)(\base), %r10
    movq    (\off+24)(\base), %r11
.endm

.macro TIRN_STOREV off, base
    movq    %r8, \off(\base)
    movq    %r9, (\off+8)(\base)
    movq    %r10, (\off+16)(\base)
    movq    %r11, (\off+24)(\base)
.endm

# v = v / 2 mod p: p added when odd, then one bit down with the carry on
# top.
.macro TIRN_HALVEV
    movl    %r8d, %eax
    andl    $1, %eax
    negq    %rax
    TIRN_ADDPMASK
    movl    $0, %ecx
    adcq    $0, %rcx
    shrdq   $1, %r9, %r8
    shrdq   $1, %r10, %r9
    shrdq   $1, %r11, %r10
    shrdq   $1, %rcx, %r11
.endm

# Saves the callee-saved registers and opens a 64-byte aligned frame of
# size bytes, the caller's rsp kept at its offset at.
.macro TIRN_ENTER size, at
    pushq   %rbx
    pushq   %rbp
    pushq   %r12
    pushq   %r13
    pushq   %r14
    pushq   %r15
    movq    %rsp, %rax
    subq    $\size, %rsp
    andq    $-64, %rsp
    movq    %rax, \at(%rsp)
.endm

.macro TIRN_LEAVE at
    movq    \at(%rsp), %rsp
    popq    %r15
    popq    %r14
    popq    %r13
    popq    %r12
    popq    %rbp
    popq    %rbx
    ret
.endm

# One entry of the row at rax into the scan: ymm4 the wanted index, ymm5
# the entry's, ymm7 ones, ymm0 and ymm1 the kept entry.
.macro TIRN_SCAN1 off
    vpcmpeqq %ymm4, %ymm5, %ymm8
    vpaddq  %ymm7, %ymm5, %ymm5
    vpand   \off(%rax), %ymm8, %ymm9
    vpand   (\off+32)(%rax), %ymm8, %ymm10
    vpor    %ymm9, %ymm0, %ymm0
    vpor    %ymm10, %ymm1, %ymm1
.endm

# Entries first .. first + count - 1 of the row whose address is at
# 312(%rsp).
.macro TIRN_SCAN first, count
    movq    312(%rsp), %rax
    .set    tirn_scan_e, \first
    .rept   \count
    TIRN_SCAN1 (tirn_scan_e * 64)
    .set    tirn_scan_e, tirn_scan_e + 1
    .endr
.endm

.macro TIRN_NOSCAN first, count
.endm

# The complete mixed addition; scan is the macro run before each of its
# 13 products (frame and registers as AddMixedAdx says).
.macro TIRN_MIXED_BODY scan
    # t0 = X1 x2, t1 = Y1 y2
    TIRN_LOADV 0, %rdi
    movq    296(%rsp), %rsi
    \scan 0, 5
    call    .Ltirn_p256d_mul
    TIRN_STOREV 0, %rsp
    TIRN_LOADV 32, %rdi
    movq    296(%rsp), %rsi
    addq    $32, %rsi
    \scan 5, 5
    call    .Ltirn_p256d_mul
    TIRN_STOREV 32, %rsp
    # t3 = (x2 + y2)(X1 + Y1) - t0 - t1
    TIRN_LOADV 0, %rdi
    TIRN_ADDV 32, %rdi
    TIRN_STOREV 256, %rsp
    movq    296(%rsp), %rsi
    TIRN_LOADV 0, %rsi
    TIRN_ADDV 32, %rsi
    leaq    256(%rsp), %rsi
    \scan 10, 5
    call    .Ltirn_p256d_mul
    TIRN_SUBV 0, %rsp
    TIRN_SUBV 32, %rsp
    TIRN_STOREV 64, %rsp
    # t4 = y2 Z1 + Y1, y3 = x2 Z1 + X1
    movq    296(%rsp), %rsi
    TIRN_LOADV 32, %rsi
    leaq    64(%rdi), %rsi
    \scan 15, 5
    call    .Ltirn_p256d_mul
    TIRN_ADDV 32, %rdi
    TIRN_STOREV 96, %rsp
    movq    296(%rsp), %rsi
    TIRN_LOADV 0, %rsi
    leaq    64(%rdi), %rsi
    \scan 20, 5
    call    .Ltirn_p256d_mul
    TIRN_ADDV 0, %rdi
    TIRN_STOREV 128, %rsp
    # x3 = 3 (y3 - b Z1), then z3 = t1 - x3, x3 = t1 + x3
    movq    304(%rsp), %rsi
    TIRN_LOADV 0, %rsi
    leaq    64(%rdi), %rsi
    \scan 25, 5
    call    .Ltirn_p256d_mul
    TIRN_STOREV 256, %rsp
    TIRN_LOADV 128, %rsp
    TIRN_SUBV 256, %rsp
    TIRN_STOREV 256, %rsp
    TIRN_ADDV 256, %rsp
    TIRN_ADDV 256, %rsp
    TIRN_STOREV 192, %rsp
    TIRN_LOADV 32, %rsp
    TIRN_SUBV 192, %rsp
    TIRN_STOREV 160, %rsp
    TIRN_LOADV 32, %rsp
    TIRN_ADDV 192, %rsp
    TIRN_STOREV 192, %rsp
    # t2 = 3 Z1 (the last read of P), y3 = 3 (b y3 - t2 - t0),
    # t0 = 3 t0 - t2
    TIRN_LOADV 64, %rdi
    TIRN_ADDV 64, %rdi
    TIRN_ADDV 64, %rdi
    TIRN_STOREV 224, %rsp
    movq    304(%rsp), %rsi
    TIRN_LOADV 0, %rsi
    leaq    128(%rsp), %rsi
    \scan 30, 5
    call    .Ltirn_p256d_mul
    TIRN_SUBV 224, %rsp
    TIRN_SUBV 0, %rsp
    TIRN_STOREV 128, %rsp
    TIRN_ADDV 128, %rsp
    TIRN_ADDV 128, %rsp
    TIRN_STOREV 128, %rsp
    TIRN_LOADV 0, %rsp
    TIRN_ADDV 0, %rsp
    TIRN_ADDV 0, %rsp
    TIRN_SUBV 224, %rsp
    TIRN_STOREV 0, %rsp
    # t1 = t4 y3, t2 = t0 y3
    TIRN_LOADV 96, %rsp
    leaq    128(%rsp), %rsi
    \scan 35, 5
    call    .Ltirn_p256d_mul
    TIRN_STOREV 32, %rsp
    TIRN_LOADV 0, %rsp
    \scan 40, 5
    call    .Ltirn_p256d_mul
    TIRN_STOREV 224, %rsp
    # Y3 = x3 z3 + t2, X3 = x3 t3 - t1, Z3 = z3 t4 + t3 t0
    TIRN_LOADV 192, %rsp
    leaq    160(%rsp), %rsi
    \scan 45, 5
    call    .Ltirn_p256d_mul
    TIRN_ADDV 224, %rsp
    movq    288(%rsp), %rsi
    TIRN_STOREV 32, %rsi
    TIRN_LOADV 192, %rsp
    leaq    64(%rsp), %rsi
    \scan 50, 5
    call    .Ltirn_p256d_mul
    TIRN_SUBV 32, %rsp
    movq    288(%rsp), %rsi
    TIRN_STOREV 0, %rsi
    TIRN_LOADV 64, %rsp
    movq    %rsp, %rsi
    \scan 55, 5
    call    .Ltirn_p256d_mul
    TIRN_STOREV 32, %rsp
    TIRN_LOADV 160, %rsp
    leaq    96(%rsp), %rsi
    \scan 60, 4
    call    .Ltirn_p256d_mul
    TIRN_ADDV 32, %rsp
    movq    288(%rsp), %rsi
    TIRN_STOREV 64, %rsi
.endm
)");

// Registers: the value being worked on in r8..r11 (v). .Lmul takes one
// operand in v and the other at (rsi), .Lsqr its operand at (rsi); both
// leave the result in v and use rax, rbx, rdx, rcx, rbp, r12..r15. rdi
// holds the input point, rsi the operand of the next step.
// Frame: t1 at 0, 2Y and (2Y)^2 at 32, t2 at 64, m at 96, s at 128, the
// output pointer at 160, the caller's rsp at 168.
[[gnu::naked, gnu::noinline]] void DoubleAdx(uint64_t*, const uint64_t*)
{
    asm(TIRN_ENDBR R"(
    TIRN_ENTER 192, 168
    movq    %rdi, 160(%rsp)
    movq    %rsi, %rdi

    # t1 = Z^2
    leaq    64(%rdi), %rsi
    call    .Ltirn_p256d_sqr
    TIRN_STOREV 0, %rsp
    # 2Y, then Z3 = 2Y Z, written out at once: Z is not read again
    TIRN_LOADV 32, %rdi
    TIRN_ADDV 32, %rdi
    TIRN_STOREV 32, %rsp
    leaq    64(%rdi), %rsi
    call    .Ltirn_p256d_mul
    movq    160(%rsp), %rsi
    TIRN_STOREV 64, %rsi
    # t2 = X - t1, then m = 3 (X + t1) t2
    TIRN_LOADV 0, %rdi
    TIRN_SUBV 0, %rsp
    TIRN_STOREV 64, %rsp
    TIRN_LOADV 0, %rdi
    TIRN_ADDV 0, %rsp
    leaq    64(%rsp), %rsi
    call    .Ltirn_p256d_mul
    TIRN_STOREV 64, %rsp
    TIRN_ADDV 64, %rsp
    TIRN_ADDV 64, %rsp
    TIRN_STOREV 96, %rsp
    # (2Y)^2, s = (2Y)^2 X, t2 = (2Y)^4 / 2
    leaq    32(%rsp), %rsi
    call    .Ltirn_p256d_sqr
    TIRN_STOREV 32, %rsp
    movq    %rdi, %rsi
    call    .Ltirn_p256d_mul
    TIRN_STOREV 128, %rsp
    leaq    32(%rsp), %rsi
    call    .Ltirn_p256d_sqr
    TIRN_HALVEV
    TIRN_STOREV 64, %rsp
    # X3 = m^2 - 2s, written out: X is not read again
    leaq    96(%rsp), %rsi
    call    .Ltirn_p256d_sqr
    TIRN_SUBV 128, %rsp
    TIRN_SUBV 128, %rsp
    movq    160(%rsp), %rsi
    TIRN_STOREV 0, %rsi
    # Y3 = m (s - X3) - t2
    TIRN_LOADV 128, %rsp
    TIRN_SUBV 0, %rsi
    leaq    96(%rsp), %rsi
    call    .Ltirn_p256d_mul
    TIRN_SUBV 64, %rsp
    movq    160(%rsp), %rsi
    TIRN_STOREV 32, %rsi

    TIRN_LEAVE 168

# v = v (rsi) R^-1 mod p: per limb of (rsi) a product row into a window of
# six registers (r12..r15, rcx, rbp) that turns by one, then a reduction
# step.
.p2align 4
.Ltirn_p256d_mul:
    movq    0(%rsi), %rdx
    mulxq   %r8, %r12, %r13
    mulxq   %r9, %rax, %r14
    addq    %rax, %r13
    mulxq   %r10, %rax, %r15
    adcq    %rax, %r14
    mulxq   %r11, %rax, %rcx
    adcq    %rax, %r15
    adcq    $0, %rcx
    TIRN_REDC %r12, %r13, %r14, %r15, %rcx, %rbp
    TIRN_ROW 8, %r13, %r14, %r15, %rcx, %rbp, %r12
    TIRN_REDC %r13, %r14, %r15, %rcx, %rbp, %r12
    TIRN_ROW 16, %r14, %r15, %rcx, %rbp, %r12, %r13
    TIRN_REDC %r14, %r15, %rcx, %rbp, %r12, %r13
    TIRN_ROW 24, %r15, %rcx, %rbp, %r12, %r13, %r14
    TIRN_REDC %r15, %rcx, %rbp, %r12, %r13, %r14
    TIRN_FINAL_TO %rcx, %rbp, %r12, %r13, %r14, %r8, %r9, %r10, %r11
    ret

# v = (rsi)^2 R^-1 mod p: the six cross products once, doubled on one carry
# chain while the squares go in on the other; the low half reduced in four
# steps, then the high half added. t0..t9 are r12..r15, r8..r11, rcx, rbp.
.p2align 4
.Ltirn_p256d_sqr:
    movq    0(%rsi), %rdx
    mulxq   8(%rsi), %r13, %r14
    mulxq   16(%rsi), %rax, %r15
    addq    %rax, %r14
    mulxq   24(%rsi), %rax, %r8
    adcq    %rax, %r15
    movq    8(%rsi), %rdx
    mulxq   24(%rsi), %rax, %r9
    adcq    %rax, %r8
    adcq    $0, %r9
    mulxq   16(%rsi), %rax, %rbx
    addq    %rax, %r15
    adcq    %rbx, %r8
    movq    16(%rsi), %rdx
    mulxq   24(%rsi), %rax, %r10
    adcq    %rax, %r9
    adcq    $0, %r10
    xorl    %r11d, %r11d
    movq    0(%rsi), %rdx
    mulxq   %rdx, %r12, %rax
    adcxq   %r13, %r13
    adoxq   %rax, %r13
    TIRN_SQ 8, %r14, %r15
    TIRN_SQ 16, %r8, %r9
    TIRN_SQ 24, %r10, %r11
    xorl    %ecx, %ecx
    TIRN_REDC %r12, %r13, %r14, %r15, %rcx, %rbp
    TIRN_REDC %r13, %r14, %r15, %rcx, %rbp, %r12
    TIRN_REDC %r14, %r15, %rcx, %rbp, %r12, %r13
    TIRN_REDC %r15, %rcx, %rbp, %r12, %r13, %r14
    addq    %r8, %rcx
    adcq    %r9, %rbp
    adcq    %r10, %r12
    adcq    %r11, %r13
    adcq    $0, %r14
    TIRN_FINAL_TO %rcx, %rbp, %r12, %r13, %r14, %r8, %r9, %r10, %r11
    ret

)");
}

// Frame: Z1^2 at 0, Z2^2 at 32, U1 at 64, U2 at 96, S1 at 128, S2 at 160,
// H at 192, r at 224, H^2 (then H^3) at 256, the output pointer at 288,
// the pointer to Q at 296, the caller's rsp at 304. rdi holds P. Every
// input coordinate is read before Z3 is written, so the output may be
// either input; X3 is read back from the output.
[[gnu::naked, gnu::noinline]] void AddAdx(uint64_t*, const uint64_t*, const uint64_t*)
{
    asm(TIRN_ENDBR R"(
    TIRN_ENTER 320, 304
    movq    %rdi, 288(%rsp)
    movq    %rdx, 296(%rsp)
    movq    %rsi, %rdi

    # Z1^2, Z2^2, U1 = X1 Z2^2, U2 = X2 Z1^2
    leaq    64(%rdi), %rsi
    call    .Ltirn_p256d_sqr
    TIRN_STOREV 0, %rsp
    movq    296(%rsp), %rsi
    addq    $64, %rsi
    call    .Ltirn_p256d_sqr
    TIRN_STOREV 32, %rsp
    movq    %rdi, %rsi
    call    .Ltirn_p256d_mul
    TIRN_STOREV 64, %rsp
    TIRN_LOADV 0, %rsp
    movq    296(%rsp), %rsi
    call    .Ltirn_p256d_mul
    TIRN_STOREV 96, %rsp
    # S1 = Y1 Z2^3, S2 = Y2 Z1^3
    TIRN_LOADV 32, %rsp
    movq    296(%rsp), %rsi
    addq    $64, %rsi
    call    .Ltirn_p256d_mul
    leaq    32(%rdi), %rsi
    call    .Ltirn_p256d_mul
    TIRN_STOREV 128, %rsp
    TIRN_LOADV 0, %rsp
    leaq    64(%rdi), %rsi
    call    .Ltirn_p256d_mul
    movq    296(%rsp), %rsi
    addq    $32, %rsi
    call    .Ltirn_p256d_mul
    TIRN_STOREV 160, %rsp
    # r = S1 - S2, H = U1 - U2, Z3 = Z1 Z2 H written out
    TIRN_LOADV 128, %rsp
    TIRN_SUBV 160, %rsp
    TIRN_STOREV 224, %rsp
    TIRN_LOADV 64, %rsp
    TIRN_SUBV 96, %rsp
    TIRN_STOREV 192, %rsp
    leaq    64(%rdi), %rsi
    call    .Ltirn_p256d_mul
    movq    296(%rsp), %rsi
    addq    $64, %rsi
    call    .Ltirn_p256d_mul
    movq    288(%rsp), %rsi
    TIRN_STOREV 64, %rsi
    # H^2, U1 = (U1 + U2) H^2, X3 = r^2 - U1 written out
    leaq    192(%rsp), %rsi
    call    .Ltirn_p256d_sqr
    TIRN_STOREV 256, %rsp
    TIRN_LOADV 64, %rsp
    TIRN_ADDV 96, %rsp
    leaq    256(%rsp), %rsi
    call    .Ltirn_p256d_mul
    TIRN_STOREV 64, %rsp
    leaq    224(%rsp), %rsi
    call    .Ltirn_p256d_sqr
    TIRN_SUBV 64, %rsp
    movq    288(%rsp), %rsi
    TIRN_STOREV 0, %rsi
    # H^3, S1 = (S1 + S2) H^3
    TIRN_LOADV 256, %rsp
    leaq    192(%rsp), %rsi
    call    .Ltirn_p256d_mul
    TIRN_STOREV 256, %rsp
    TIRN_LOADV 128, %rsp
    TIRN_ADDV 160, %rsp
    leaq    256(%rsp), %rsi
    call    .Ltirn_p256d_mul
    TIRN_STOREV 128, %rsp
    # Y3 = (r (U1 - 2 X3) - S1) / 2
    TIRN_LOADV 64, %rsp
    movq    288(%rsp), %rsi
    TIRN_SUBV 0, %rsi
    TIRN_SUBV 0, %rsi
    leaq    224(%rsp), %rsi
    call    .Ltirn_p256d_mul
    TIRN_SUBV 128, %rsp
    TIRN_HALVEV
    movq    288(%rsp), %rsi
    TIRN_STOREV 32, %rsi

    TIRN_LEAVE 304
)");
}

// Frame: t0 at 0, t1 at 32, t3 at 64, t4 at 96, y3 at 128, z3 at 160, x3
// at 192, t2 at 224, a scratch value at 256, the output pointer at 288,
// the pointers to Q and b at 296 and 304, the row being scanned at 312,
// the caller's rsp at 320. rdi holds P. P is read to the end before
// anything is written, so the output may be P.
[[gnu::naked, gnu::noinline]] void AddMixedAdx(uint64_t*, const uint64_t*, const uint64_t*, const uint64_t*)
{
    asm(TIRN_ENDBR R"(
    TIRN_ENTER 352, 320
    movq    %rdi, 288(%rsp)
    movq    %rdx, 296(%rsp)
    movq    %rcx, 304(%rsp)
    movq    %rsi, %rdi
    TIRN_MIXED_BODY TIRN_NOSCAN
    TIRN_LEAVE 320
)");
}

// The same with the masked scan of the next window's row (64 entries of
// 64 bytes at r8, index r9) on the vector units between the products;
// the entry found replaces Q once Q has been read.
[[gnu::naked, gnu::noinline]] void AddMixedScanAdx(uint64_t*, const uint64_t*, uint64_t*, const uint64_t*,
                                                   const uint64_t*, uint64_t)
{
    asm(TIRN_ENDBR R"(
    TIRN_ENTER 352, 320
    movq    %rdi, 288(%rsp)
    movq    %rdx, 296(%rsp)
    movq    %rcx, 304(%rsp)
    movq    %r8, 312(%rsp)
    movq    %rsi, %rdi
    vmovq   %r9, %xmm4
    vpbroadcastq %xmm4, %ymm4
    vpbroadcastq .Ltirn_p256d_one(%rip), %ymm7
    vpxor   %xmm5, %xmm5, %xmm5
    vpxor   %xmm0, %xmm0, %xmm0
    vpxor   %xmm1, %xmm1, %xmm1
    TIRN_MIXED_BODY TIRN_SCAN
    movq    296(%rsp), %rax
    vmovdqu %ymm0, (%rax)
    vmovdqu %ymm1, 32(%rax)
    vzeroupper
    TIRN_LEAVE 320
)");
}

#undef TIRN_ENDBR

} // namespace tirn::ecc::p256

#endif
