// AES-NI/PCLMULQDQ and VAES/VPCLMULQDQ code paths.
#include "internal/aes_backend.h"
#include "internal/cpu.h"

namespace tirn::aes {

const Backend* AesNiBackend()
{
    return nullptr;
}

const Backend* VaesBackend()
{
    return nullptr;
}

} // namespace tirn::aes
