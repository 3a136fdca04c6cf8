// The masked byte shifts that move secret-length values: every shift of a
// few widths against the plain memmove they replace.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "internal/util.h"

namespace {

std::vector<uint8_t> Ramp(uint32_t n)
{
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), uint8_t{1});
    return v;
}

TEST(HiddenShift, EveryShiftMatchesMemmove)
{
    for (uint32_t n : {1u, 2u, 3u, 7u, 32u, 255u, 256u, 300u}) {
        for (uint32_t shift = 0; shift < n; shift++) {
            const std::vector<uint8_t> in = Ramp(n);
            std::vector<uint8_t> left = in, right = in;
            tirn::ct::ShiftLeftHidden(left.data(), n, shift);
            tirn::ct::ShiftRightHidden(right.data(), n, shift);
            std::vector<uint8_t> wantLeft(n, 0), wantRight(n, 0);
            std::copy(in.begin() + shift, in.end(), wantLeft.begin());
            std::copy(in.begin(), in.end() - shift, wantRight.begin() + shift);
            ASSERT_EQ(left, wantLeft) << "n=" << n << " shift=" << shift;
            ASSERT_EQ(right, wantRight) << "n=" << n << " shift=" << shift;
        }
    }
}

} // namespace
