#include "cpu_cap.h"

#include <cstdio>
#include <cstdlib>

#include "internal/cpu.h"

namespace benchcap {
namespace {

uint32_t ReadCap()
{
    uint32_t off = 0;
    const char* list = getenv("TIRN_CPU_OFF");
    if (list != nullptr && !tirn::cpu::ParseFeatureNames(list, &off)) {
        fprintf(stderr, "TIRN_CPU_OFF: unknown feature name in \"%s\"\n", list);
        exit(2);
    }
    const uint32_t mask = ~off;
    tirn::cpu::SetFeatureMask(mask);
    char names[256];
    tirn::cpu::FormatFeatureNames(tirn::cpu::Features(), names, sizeof(names));
    fprintf(stderr, "cpu features in use: %s\n", names);
    return mask;
}

// Set before main, so every benchmark and every library call sees it.
const uint32_t kMask = ReadCap();

} // namespace

uint32_t Mask()
{
    return kMask;
}

} // namespace benchcap
