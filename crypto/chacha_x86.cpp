// Vector paths of ChaCha20. None is built yet: the portable blocks serve
// every CPU.
#include "internal/chacha_backend.h"

namespace tirn::chacha {

BlocksFn Avx2Blocks()
{
    return nullptr;
}

BlocksFn Avx512Blocks()
{
    return nullptr;
}

} // namespace tirn::chacha
