// Base64 decoding of arbitrary text, into an output exactly as large as the
// decoder's own room test asks (so any write past it is a report), and the
// line-break stepper at every position.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tirncrypt/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const uint32_t n = static_cast<uint32_t>(size);
    const uint32_t room = static_cast<uint32_t>(((uint64_t{n} - (uint64_t{n} + 63) / 64) * 3 + 3) / 4);
    auto* out = static_cast<uint8_t*>(malloc(room == 0 ? 1 : room));
    uint32_t outLen = room;
    const int ret = Base64_Decode(data, n, out, &outLen);
    if (ret == 0 && outLen > room)
        __builtin_trap();
    free(out);

    for (uint32_t pos = 0; pos < n && pos < 64; pos++) {
        uint32_t remaining = n - pos;
        uint32_t at = pos;
        if (Base64_SkipNewline(data, &remaining, &at) == 0 && (at >= n || at + remaining != n))
            __builtin_trap();
    }
    return 0;
}
