// Big-integer test values from text.
#pragma once

#include <gtest/gtest.h>

#include "tirncrypt/bigint.h"

namespace tirntest {

inline BigInt BigFromText(const char* text, int radix = 16)
{
    BigInt a;
    mp_init(&a);
    EXPECT_EQ(mp_read_radix(&a, text, radix), 0) << text;
    return a;
}

} // namespace tirntest
