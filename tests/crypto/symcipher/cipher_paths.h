// Runs a cipher test once per code path the CPU offers, forcing the path
// through the feature mask.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "internal/cpu.h"

namespace tirntest {

struct CipherPath {
    std::string name;
    uint32_t mask; // features the path may use
};

inline void PrintTo(const CipherPath& p, std::ostream* os)
{
    *os << p.name;
}

// The portable path always; each accelerated path when this CPU has it.
inline std::vector<CipherPath> CipherPaths(const std::vector<CipherPath>& accelerated)
{
    std::vector<CipherPath> paths{{"portable", 0}};
    for (const CipherPath& p : accelerated)
        if ((tirn::cpu::DetectedFeatures() & p.mask) == p.mask)
            paths.push_back(p);
    return paths;
}

inline std::vector<CipherPath> AesPaths()
{
    using namespace tirn::cpu;
    return CipherPaths({{"aesni", kAesNi | kPclmul | kSsse3 | kSse41},
                        {"vaes", kAesNi | kPclmul | kSsse3 | kSse41 | kAvx | kAvx2 | kAvx512F | kAvx512VL |
                                     kAvx512BW | kVaes | kVpclmul}});
}

inline std::vector<CipherPath> ChaChaPaths()
{
    using namespace tirn::cpu;
    return CipherPaths({{"avx2", kAvx | kAvx2}, {"avx512", kAvx | kAvx2 | kAvx512F | kAvx512VL | kAvx512BW}});
}

class PathTest : public ::testing::TestWithParam<CipherPath> {
protected:
    void SetUp() override { tirn::cpu::SetFeatureMask(GetParam().mask); }
    void TearDown() override { tirn::cpu::SetFeatureMask(~0u); }
};

inline std::string PathName(const ::testing::TestParamInfo<CipherPath>& info)
{
    return info.param.name;
}

} // namespace tirntest
