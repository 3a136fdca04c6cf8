// The copy of a context's flag words into a new connection's option words,
// bit by bit from the one table both words are named in.
#include "core/internal.h"

namespace tirn {

void CopyContextOptions(SslConnection* conn, const SslContext* ctx, CopyStage stage)
{
    for (const OptionBits& b : detail::kOptionBits) {
        if (b.copy != stage)
            continue;
        const uint32_t value = GetOption(ctx, b.option);
        if (value != 0)
            SetOption(conn, b.option, GetOption(conn, b.option) | value);
    }
}

} // namespace tirn
