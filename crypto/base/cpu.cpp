// CPU feature detection, done once and cached in atomics so any thread may ask.
#include "internal/cpu.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#elif defined(__aarch64__) && defined(__linux__)
#include <sys/auxv.h>
#endif

namespace tirn::cpu {
namespace {

constexpr uint32_t kDetectedBit = 1u << 31;

std::atomic<uint32_t> detected{0};
std::atomic<uint32_t> featureMask{~0u};

#if defined(__x86_64__) || defined(__i386__)
uint64_t ReadXcr0()
{
    uint32_t eax, edx;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (uint64_t{edx} << 32) | eax;
}

uint32_t Probe()
{
    uint32_t f = 0;
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return 0;
    if (c & bit_SSSE3) f |= kSsse3;
    if (c & bit_SSE4_1) f |= kSse41;
    if (c & bit_AES) f |= kAesNi;
    if (c & bit_PCLMUL) f |= kPclmul;

    const bool osxsave = (c & bit_OSXSAVE) != 0;
    const uint64_t xcr0 = osxsave ? ReadXcr0() : 0;
    const bool ymm = (xcr0 & 0x6) == 0x6;
    const bool zmm = ymm && (xcr0 & 0xe0) == 0xe0;
    if (ymm && (c & bit_AVX)) f |= kAvx;

    if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) {
        if (ymm && (b & bit_AVX2)) f |= kAvx2;
        if (b & bit_BMI2) f |= kBmi2;
        if (b & bit_ADX) f |= kAdx;
        if (b & bit_SHA) f |= kShaNi;
        if (zmm && (b & bit_AVX512F)) f |= kAvx512F;
        if (zmm && (b & bit_AVX512VL)) f |= kAvx512VL;
        if (zmm && (b & bit_AVX512BW)) f |= kAvx512BW;
        if (zmm && (b & bit_AVX512IFMA)) f |= kAvx512Ifma;
        if (ymm && (c & bit_VAES)) f |= kVaes;
        if (ymm && (c & bit_VPCLMULQDQ)) f |= kVpclmul;
    }
    return f;
}
#elif defined(__aarch64__) && defined(__linux__)
uint32_t Probe()
{
    // HWCAP bit numbers of the arm64 Linux ABI.
    const unsigned long hw = getauxval(AT_HWCAP);
    uint32_t f = 0;
    if (hw & (1ul << 3)) f |= kArmAes;
    if (hw & (1ul << 4)) f |= kArmPmull;
    if (hw & (1ul << 5)) f |= kArmSha1;
    if (hw & (1ul << 6)) f |= kArmSha2;
    if (hw & (1ul << 17)) f |= kArmSha3;
    if (hw & (1ul << 21)) f |= kArmSha512;
    return f;
}
#else
uint32_t Probe()
{
    return 0;
}
#endif

} // namespace

uint32_t DetectedFeatures()
{
    uint32_t f = detected.load(std::memory_order_acquire);
    if ((f & kDetectedBit) == 0) {
        f = Probe() | kDetectedBit;
        detected.store(f, std::memory_order_release);
    }
    return f & ~kDetectedBit;
}

void AddDetectedFeatures(uint32_t features)
{
    detected.store(DetectedFeatures() | features | kDetectedBit, std::memory_order_release);
}

uint32_t Features()
{
    return DetectedFeatures() & featureMask.load(std::memory_order_relaxed);
}

void SetFeatureMask(uint32_t mask)
{
    featureMask.store(mask, std::memory_order_relaxed);
}

} // namespace tirn::cpu
