// Vector path of Poly1305. None is built yet: the portable blocks serve
// every CPU.
#include "internal/poly1305_backend.h"

namespace tirn::poly1305 {

BlocksFn SimdBlocks(size_t blocks)
{
    (void)blocks;
    return nullptr;
}

} // namespace tirn::poly1305
