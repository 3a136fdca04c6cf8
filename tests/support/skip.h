// The two ways a test may decline to run. CI (CI=true) installs every
// oracle, tool, fixture script and vector folder, so there a missing or
// failing one is a failure with the reason; elsewhere it stays a skip with
// the same message. What this machine cannot run at all (an instruction set
// the CPU lacks, an ability its OpenSSL or GnuTLS lacks: peer_abilities.h)
// is a skip everywhere, and its message carries the mark
// tests/scripts/check_skips.py accepts in a CI run.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace tirntest {

inline bool InCi()
{
    const char* ci = getenv("CI");
    return ci != nullptr && strcmp(ci, "true") == 0;
}

inline ::testing::TestPartResult::Type MissingResult()
{
    return InCi() ? ::testing::TestPartResult::kFatalFailure : ::testing::TestPartResult::kSkip;
}

inline const char* MissingTitle()
{
    return InCi() ? "Failed: needed in a CI run (CI=true)" : "";
}

} // namespace tirntest

// A missing or failing oracle, tool, fixture script or vector file: ends the
// calling function as a skip, or as a failure under CI; stream the reason.
#define TIRN_MISSING() return GTEST_MESSAGE_(::tirntest::MissingTitle(), ::tirntest::MissingResult())

// What this machine cannot run; stream what it lacks and which paths ran.
#define TIRN_IMPOSSIBLE_HERE() GTEST_SKIP() << "impossible on this machine: "
