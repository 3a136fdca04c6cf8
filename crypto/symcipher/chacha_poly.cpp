// ChaCha20-Poly1305 sealing: where the CPU has a pass that runs the cipher
// and the MAC side by side it takes the whole blocks, the public calls the
// rest, so the result is theirs.
#include "symcipher/chacha_poly.h"

#include "symcipher/chacha_backend.h"
#include "tirncrypt/error.h"

namespace tirn::chacha {
namespace {

// Beside the AVX-512 ChaCha20 the two vector passes are the faster.
SealFn SelectSeal()
{
    return Avx512Blocks() == nullptr ? Avx2Seal() : nullptr;
}

} // namespace

int AeadSeal(ChaChaState* chacha, Poly1305State* poly, const uint8_t* ad, uint32_t adSize, const uint8_t* in,
             uint8_t* out, uint32_t size, uint8_t tag[TC_POLY1305_DIGEST_SIZE])
{
    if (chacha == nullptr || poly == nullptr || in == nullptr || out == nullptr || tag == nullptr ||
        (ad == nullptr && adSize > 0))
        return TC_ERR_BAD_ARG;
    int ret = tc_Poly1305Update(poly, ad, adSize);
    if (ret == 0)
        ret = tc_Poly1305_Pad(poly, adSize);
    uint32_t done = 0;
    const SealFn seal = SelectSeal();
    if (ret == 0 && seal != nullptr && chacha->left == 0 && poly->leftover == 0 && poly->finished == 0) {
        const uint32_t blocks = size / TC_CHACHA_BLOCK_SIZE;
        seal(chacha->X, out, in, blocks, poly);
        chacha->X[12] += blocks;
        done = blocks * TC_CHACHA_BLOCK_SIZE;
    }
    if (ret == 0 && done < size)
        ret = tc_Chacha_Process(chacha, out + done, in + done, size - done);
    if (ret == 0)
        ret = tc_Poly1305Update(poly, out + done, size - done);
    if (ret == 0)
        ret = tc_Poly1305_Pad(poly, size);
    if (ret == 0)
        ret = tc_Poly1305_EncodeSizes(poly, adSize, size);
    if (ret == 0)
        ret = tc_Poly1305Final(poly, tag);
    return ret;
}

} // namespace tirn::chacha
