// CPU feature detection, done once and cached in atomics so any thread may ask.
#include "internal/cpu.h"

#include <atomic>
#include <cstring>
#include <span>
#include <string_view>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#elif defined(__aarch64__) && defined(__linux__)
#include <sys/auxv.h>
#endif

namespace tirn::cpu {
namespace {

// Finds which instruction-set extensions this machine offers and answers which of them may be
// used. Probe reads the hardware, DetectedFeatures runs it on the first query and keeps the result
// in detected, and Features narrows that by featureMask. AddDetectedFeatures and SetFeatureMask
// change those two words, so they affect later queries. The name functions turn a feature word
// into a comma-separated list and read such a list, both through kNames. Bit 31 of detected marks
// that the probe has run, so a machine without features is not probed again.
constexpr uint32_t kDetectedBit = 1u << 31;

std::atomic<uint32_t> detected{0};
std::atomic<uint32_t> featureMask{~0u};

#if defined(__x86_64__) || defined(__i386__)
uint64_t ReadXcr0()
{
    uint32_t eax, edx;
    // xgetbv faults unless the OS has enabled it, so Probe calls this only when CPUID reports
    // OSXSAVE. ECX = 0 selects XCR0.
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
    // A CPUID bit says that the CPU has the instructions; XCR0 says whether the OS saves the wide
    // registers on a context switch. Both must hold, and the AVX-512 state also needs the YMM
    // state.
    const bool ymm = (xcr0 & 0x6) == 0x6;
    const bool zmm = ymm && (xcr0 & 0xe0) == 0xe0;
    if (ymm && (c & bit_AVX)) f |= kAvx;

    // This call overwrites a to d, so the leaf 1 bits must have been read by now.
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

struct FeatureName {
    const char* name;
    uint32_t bits;
};

constexpr FeatureName kNames[] = {
    {"ssse3", kSsse3},         {"sse41", kSse41},         {"aesni", kAesNi},
    {"pclmul", kPclmul},       {"shani", kShaNi},         {"avx", kAvx},
    {"avx2", kAvx2},           {"bmi2", kBmi2},           {"adx", kAdx},
    {"avx512f", kAvx512F},     {"avx512vl", kAvx512VL},   {"avx512bw", kAvx512BW},
    {"vaes", kVaes},           {"vpclmul", kVpclmul},     {"avx512ifma", kAvx512Ifma},
    {"armaes", kArmAes},       {"armpmull", kArmPmull},   {"armsha1", kArmSha1},
    {"armsha2", kArmSha2},     {"armsha512", kArmSha512}, {"armsha3", kArmSha3},
};

// Groups are only read, never printed.
constexpr FeatureName kGroups[] = {
    {"avx512", kAvx512F | kAvx512VL | kAvx512BW | kAvx512Ifma},
    {"all", ~0u},
};

bool LookUp(std::span<const FeatureName> table, std::string_view name, uint32_t* bits)
{
    for (const auto& e : table) {
        if (name == e.name) {
            *bits = e.bits;
            return true;
        }
    }
    return false;
}

} // namespace

bool ParseFeatureNames(const char* list, uint32_t* features)
{
    if (list == nullptr || features == nullptr)
        return false;
    uint32_t f = 0;
    const char* p = list;
    while (*p != '\0') {
        const char* end = strchr(p, ',');
        const size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
        uint32_t bits = 0;
        if (len > 0) {
            const std::string_view name(p, len);
            // Names match whole and case-sensitively, without trimming: "avx, aesni" fails at the
            // space. One unknown name fails the list and leaves *features untouched.
            if (!LookUp(kNames, name, &bits) && !LookUp(kGroups, name, &bits))
                return false;
            f |= bits;
        }
        p += len;
        if (*p == ',')
            ++p;
    }
    *features = f;
    return true;
}

void FormatFeatureNames(uint32_t f, char* out, size_t n)
{
    if (out == nullptr || n == 0)
        return;
    size_t used = 0;
    out[0] = '\0';
    auto put = [&](const char* s) {
        // Stops one short of n to leave room for the NUL, so a name can be cut: ssse3 and sse41 in
        // 8 bytes give "ssse3,s".
        for (; *s != '\0' && used + 1 < n; ++s)
            out[used++] = *s;
        out[used] = '\0';
    };
    for (const auto& e : kNames) {
        if ((f & e.bits) == 0)
            continue;
        if (used > 0)
            put(",");
        put(e.name);
    }
    if (used == 0)
        put("none");
}

uint32_t DetectedFeatures()
{
    uint32_t f = detected.load(std::memory_order_acquire);
    if ((f & kDetectedBit) == 0) {
        // There is no lock, so threads that arrive together may each run Probe.
        f = Probe() | kDetectedBit;
        detected.store(f, std::memory_order_release);
    }
    return f & ~kDetectedBit;
}

void AddDetectedFeatures(uint32_t features)
{
    // Going through DetectedFeatures runs the probe first, so the stored word holds the probed
    // bits as well as the added ones.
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
