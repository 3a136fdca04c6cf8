// Runs a cipher test once per code path, forcing the path through the
// feature mask; a path this CPU lacks is a skip that names it and the paths
// that did run.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "internal/cpu.h"
#include "skip.h"

namespace tirntest {

struct CipherPath {
    std::string name;
    uint32_t mask; // features the path may use
};

inline void PrintTo(const CipherPath& p, std::ostream* os)
{
    *os << p.name;
}

inline bool CpuHas(const CipherPath& p)
{
    return (tirn::cpu::DetectedFeatures() & p.mask) == p.mask;
}

// The portable path and every accelerated one.
inline std::vector<CipherPath> CipherPaths(const std::vector<CipherPath>& accelerated)
{
    std::vector<CipherPath> paths{{"portable", 0}};
    paths.insert(paths.end(), accelerated.begin(), accelerated.end());
    return paths;
}

// The names of the paths this CPU has, for the skip of one it lacks.
inline std::string PathsRun(const std::vector<CipherPath>& paths)
{
    std::string out;
    for (const CipherPath& p : paths)
        if (CpuHas(p))
            out += (out.empty() ? "" : ", ") + p.name;
    return out;
}

inline std::vector<CipherPath> AesPaths()
{
    using namespace tirn::cpu;
    constexpr uint32_t aesni = kAesNi | kPclmul | kSsse3 | kSse41;
    constexpr uint32_t vaes256 = aesni | kAvx | kAvx2 | kVaes | kVpclmul;
    return CipherPaths({{"aesni", aesni},
                        {"aesni_avx", aesni | kAvx},
                        {"vaes256", vaes256},
                        {"vaes", vaes256 | kAvx512F | kAvx512VL | kAvx512BW}});
}

inline std::vector<CipherPath> ChaChaPaths()
{
    using namespace tirn::cpu;
    // avx2_bmi2: the sealing and opening passes that run Poly1305 beside
    // ChaCha20 (mulx); avx2 without BMI2 takes the two one after the other.
    return CipherPaths({{"avx2", kAvx | kAvx2},
                        {"avx2_bmi2", kAvx | kAvx2 | kBmi2},
                        {"avx512", kAvx | kAvx2 | kAvx512F | kAvx512VL | kAvx512BW}});
}

class PathTest : public ::testing::TestWithParam<CipherPath> {
protected:
    // The paths of the suite, so a skip can name those that ran.
    virtual std::vector<CipherPath> Paths() const = 0;
    void SetUp() override
    {
        if (!CpuHas(GetParam()))
            TIRN_IMPOSSIBLE_HERE() << "the CPU lacks the " << GetParam().name << " path; ran: " << PathsRun(Paths());
        tirn::cpu::SetFeatureMask(GetParam().mask);
    }
    void TearDown() override { tirn::cpu::SetFeatureMask(~0u); }
};

inline std::string PathName(const ::testing::TestParamInfo<CipherPath>& info)
{
    return info.param.name;
}

} // namespace tirntest
