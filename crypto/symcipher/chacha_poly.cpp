// ChaCha20-Poly1305 sealing and opening: where the CPU has a pass that runs
// the cipher and the MAC side by side it takes the whole blocks, the public
// calls the rest, so the result is theirs.
#include "symcipher/chacha_poly.h"

#include "symcipher/chacha_backend.h"
#include "internal/util.h"
#include "tirncrypt/error.h"

namespace tirn::chacha {
namespace {

// Beside the AVX-512 ChaCha20 the two vector passes are the faster.
SealFn SelectSeal()
{
    return Avx512Blocks() == nullptr ? Avx2Seal() : nullptr;
}

// Below one group of eight blocks the pass would decrypt what a failed tag
// then has to restore.
constexpr uint32_t kGroupBytes = 8 * TC_CHACHA_BLOCK_SIZE;

SealFn SelectOpen()
{
    return Avx512Blocks() == nullptr ? Avx2Open() : nullptr;
}

bool FastPass(const ChaChaState* chacha, const Poly1305State* poly)
{
    return chacha->left == 0 && poly->leftover == 0 && poly->finished == 0;
}

// The additional data and its padding.
int MacAd(Poly1305State* poly, const uint8_t* ad, uint32_t adSize)
{
    const int ret = tc_Poly1305Update(poly, ad, adSize);
    return ret != 0 ? ret : tc_Poly1305_Pad(poly, adSize);
}

// The data from done on, its padding and the two lengths, then the tag.
int MacRest(Poly1305State* poly, const uint8_t* data, uint32_t done, uint32_t adSize, uint32_t size,
            uint8_t tag[TC_POLY1305_DIGEST_SIZE])
{
    int ret = tc_Poly1305Update(poly, data + done, size - done);
    if (ret == 0)
        ret = tc_Poly1305_Pad(poly, size);
    if (ret == 0)
        ret = tc_Poly1305_EncodeSizes(poly, adSize, size);
    if (ret == 0)
        ret = tc_Poly1305Final(poly, tag);
    return ret;
}

// The whole blocks through a pass; the bytes it took.
uint32_t RunPass(SealFn pass, ChaChaState* chacha, uint8_t* out, const uint8_t* in, uint32_t size,
                 Poly1305State* poly)
{
    const uint32_t blocks = size / TC_CHACHA_BLOCK_SIZE;
    pass(chacha->X, out, in, blocks, poly);
    chacha->X[12] += blocks;
    return blocks * TC_CHACHA_BLOCK_SIZE;
}

} // namespace

int AeadSeal(ChaChaState* chacha, Poly1305State* poly, const uint8_t* ad, uint32_t adSize, const uint8_t* in,
             uint8_t* out, uint32_t size, uint8_t tag[TC_POLY1305_DIGEST_SIZE])
{
    if (chacha == nullptr || poly == nullptr || in == nullptr || out == nullptr || tag == nullptr ||
        (ad == nullptr && adSize > 0))
        return TC_ERR_BAD_ARG;
    int ret = MacAd(poly, ad, adSize);
    uint32_t done = 0;
    const SealFn seal = SelectSeal();
    if (ret == 0 && seal != nullptr && FastPass(chacha, poly))
        done = RunPass(seal, chacha, out, in, size, poly);
    if (ret == 0 && done < size)
        ret = tc_Chacha_Process(chacha, out + done, in + done, size - done);
    return ret != 0 ? ret : MacRest(poly, out, done, adSize, size, tag);
}

int AeadOpen(ChaChaState* chacha, Poly1305State* poly, const uint8_t* ad, uint32_t adSize, uint8_t* data,
             uint32_t size, const uint8_t tag[TC_POLY1305_DIGEST_SIZE])
{
    if (chacha == nullptr || poly == nullptr || data == nullptr || tag == nullptr || (ad == nullptr && adSize > 0))
        return TC_ERR_BAD_ARG;
    int ret = MacAd(poly, ad, adSize);
    // The whole blocks of a message of a group or more are decrypted as they
    // are authenticated; the rest is authenticated first and decrypted only
    // after the check.
    const uint32_t counter = chacha->X[12];
    uint32_t done = 0;
    const SealFn open = SelectOpen();
    if (ret == 0 && open != nullptr && size >= kGroupBytes && FastPass(chacha, poly))
        done = RunPass(open, chacha, data, data, size, poly);
    uint8_t expected[TC_POLY1305_DIGEST_SIZE];
    if (ret == 0)
        ret = MacRest(poly, data, done, adSize, size, expected);
    if (ret == 0 && !ct::BytesEqual(expected, tag, TC_POLY1305_DIGEST_SIZE))
        ret = TC_ERR_MAC_COMPARE;
    SecureZero(expected, sizeof expected);
    if (ret == 0)
        return tc_Chacha_Process(chacha, data + done, data + done, size - done);
    if (done > 0) {
        // The same keystream again turns what was decrypted back.
        chacha->X[12] = counter;
        tc_Chacha_Process(chacha, data, data, done);
        chacha->X[12] = counter;
    }
    return ret;
}

} // namespace tirn::chacha
