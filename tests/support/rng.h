// A seeded random generator for one test, released at the end.
#pragma once

#include <gtest/gtest.h>

#include "tirncrypt/random.h"

namespace tirntest {

class TestRng {
public:
    TestRng() { EXPECT_EQ(tc_InitRng(&state_), 0); }
    ~TestRng() { tc_FreeRng(&state_); }
    TestRng(const TestRng&) = delete;
    TestRng& operator=(const TestRng&) = delete;

    RngState* get() { return &state_; }
    RngState* operator->() { return &state_; }

private:
    RngState state_{};
};

} // namespace tirntest
