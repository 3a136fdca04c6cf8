// The test peer and the interop harness must make the same payload bytes,
// or every row with the peer reports a data mismatch that is nobody's fault.
#include <gtest/gtest.h>

#include <string>

#include "process.h"
#include "tls/peer/payload.h"

TEST(PeerPayload, SameBytesAsTheHarness)
{
    const std::string python = tirntest::Python();
    if (python.empty())
        TIRN_MISSING() << "python3 not found";
    const std::string dir = std::string(TIRN_SOURCE_DIR) + "/tests/interop";
    // lengths around the 64-byte lines: empty, one byte, a line less one,
    // one line, a line and a byte, and the sizes the rows use
    const long lengths[] = {0, 1, 2, 63, 64, 65, 129, 4096, 40000};
    std::string list, ours;
    for (long n : lengths) {
        list += std::to_string(n) + ",";
        const std::vector<char> p = peer::Payload(n);
        ours.append(p.begin(), p.end());
    }
    const auto r = tirntest::RunCommand(python + " -c 'import sys; sys.path.insert(0, \"" + dir +
                                        "\"); import harness; sys.stdout.buffer.write(b\"\".join(" +
                                        "harness.payload(n) for n in (" + list + ")))'");
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.output.size(), ours.size());
    size_t at = 0;
    for (long n : lengths) {
        EXPECT_EQ(r.output.substr(at, static_cast<size_t>(n)), ours.substr(at, static_cast<size_t>(n))) << n;
        at += static_cast<size_t>(n);
    }
}

TEST(PeerPayload, LinesArePalindromesStartingWithADigit)
{
    const std::vector<char> p = peer::Payload(1000);
    ASSERT_EQ(p.size(), 1000u);
    size_t start = 0;
    for (size_t i = 0; i < p.size(); i++) {
        if (p[i] != '\n')
            continue;
        const std::string line(p.begin() + static_cast<long>(start), p.begin() + static_cast<long>(i));
        EXPECT_EQ(line, std::string(line.rbegin(), line.rend()));
        if (!line.empty()) {
            EXPECT_TRUE(line[0] >= '0' && line[0] <= '9') << line;
        }
        EXPECT_LE(line.size(), 63u);
        start = i + 1;
    }
    EXPECT_EQ(start, p.size()); // the last line ends in '\n' too
}
