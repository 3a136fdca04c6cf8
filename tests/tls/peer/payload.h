// The payload both ends of an interop row know: lines of at most 64 bytes,
// each a palindrome before its '\n' (so openssl s_server -rev sends it back
// unchanged) and starting with a digit (so no peer takes a line for one of
// its commands). tests/interop/harness.py's payload() makes the same bytes.
#pragma once

#include <algorithm>
#include <vector>

namespace peer {

inline std::vector<char> Payload(long n)
{
    std::vector<char> out;
    out.reserve(static_cast<size_t>(std::max(n, 0L)));
    for (long line = 0; static_cast<long>(out.size()) < n; line++) {
        const long length = std::min<long>(64, n - static_cast<long>(out.size()));
        const long body = length - 1;
        for (long j = 0; j < body; j++) {
            const long m = std::min(j, body - 1 - j);
            out.push_back(static_cast<char>(m == 0 ? '0' + line % 10 : 'a' + (line * 7 + m) % 26));
        }
        out.push_back('\n');
    }
    return out;
}

} // namespace peer
