// Run-time CPU feature detection for the accelerated code paths.
#ifndef TIRN_INTERNAL_CPU_H
#define TIRN_INTERNAL_CPU_H

#include <cstddef>
#include <cstdint>

namespace tirn::cpu {

enum Feature : uint32_t {
    kSsse3 = 1u << 0,
    kSse41 = 1u << 1,
    kAesNi = 1u << 2,
    kPclmul = 1u << 3,
    kShaNi = 1u << 4,
    kAvx = 1u << 5,
    kAvx2 = 1u << 6,
    kBmi2 = 1u << 7,
    kAdx = 1u << 8,
    kAvx512F = 1u << 9,
    kAvx512VL = 1u << 10,
    kAvx512BW = 1u << 11,
    kVaes = 1u << 12,
    kVpclmul = 1u << 13,
    kAvx512Ifma = 1u << 14,
    kArmAes = 1u << 16,
    kArmPmull = 1u << 17,
    kArmSha1 = 1u << 18,
    kArmSha2 = 1u << 19,
    kArmSha512 = 1u << 20,
    kArmSha3 = 1u << 21,
};

// Features of this CPU that the OS supports, restricted by the mask of
// SetFeatureMask. Cheap after the first call; safe from any thread.
uint32_t Features();

inline bool Has(uint32_t wanted)
{
    return (Features() & wanted) == wanted;
}

// Test and benchmark switch: only features in mask are reported from now on
// (0 forces every portable path, ~0u restores detection).
void SetFeatureMask(uint32_t mask);

// What the hardware offers, ignoring the mask.
uint32_t DetectedFeatures();

// Test switch for emulators that run instructions they hide from CPUID
// (valgrind hides ADX): these features count as detected from now on. Only
// for features the host's CPU has.
void AddDetectedFeatures(uint32_t features);

// Feature names for the benchmark cap and reports: "aesni", "avx512f", ...;
// the group "avx512" names AVX-512F/VL/BW/IFMA and "all" every feature.
// Parses a comma-separated list into *features; false on an unknown name.
bool ParseFeatureNames(const char* list, uint32_t* features);

// The names of the features in f, comma-separated ("none" for 0), cut to
// fit out[0..n) and always terminated.
void FormatFeatureNames(uint32_t f, char* out, size_t n);

} // namespace tirn::cpu

#endif
