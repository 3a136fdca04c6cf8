// The block-level AES and GHASH work behind the public AES calls, one set per
// code path (portable constant-time, AES-NI with PCLMULQDQ, VAES with
// VPCLMULQDQ on 256-bit vectors, the same on 512-bit vectors, ARMv8 Crypto
// Extensions). The modes pick a set per call.
#ifndef TIRN_SYMCIPHER_AES_BACKEND_H
#define TIRN_SYMCIPHER_AES_BACKEND_H

#include <cstddef>
#include <cstdint>

#include "tirncrypt/aes.h"

namespace tirn::aes {

struct Backend {
    // One block with the encryption schedule.
    void (*encryptBlock)(const AesState* aes, const uint8_t* in, uint8_t* out);
    // Whole blocks; the chain runs through aes->reg (and aes->tmp for decryption).
    void (*cbcEncrypt)(AesState* aes, uint8_t* out, const uint8_t* in, size_t blocks);
    void (*cbcDecrypt)(AesState* aes, uint8_t* out, const uint8_t* in, size_t blocks);
    // GCM counter mode: keystream E(ctr), E(inc32(ctr)), ... over len bytes.
    void (*ctr32)(const AesState* aes, const uint8_t* ctr, uint8_t* out, const uint8_t* in, size_t len);
    // x = GHASH update over data with aes->H; a final partial block is padded with zeros.
    void (*ghash)(const AesState* aes, uint8_t* x, const uint8_t* data, size_t len);
    // The whole of GCM from the pre-counter block J0 in one call: sealing
    // len bytes of in into out with the 16-byte tag E(J0) ^ GHASH(A, C); and
    // opening, which compares tagSz bytes of tag with that of in first and
    // writes out only when they match (false otherwise). Null where the path
    // composes them from the calls above.
    void (*gcmSeal)(const AesState* aes, const uint8_t* j0, const uint8_t* aad, size_t aadSz, const uint8_t* in,
                    uint8_t* out, size_t len, uint8_t* tag);
    bool (*gcmOpen)(const AesState* aes, const uint8_t* j0, const uint8_t* aad, size_t aadSz, const uint8_t* in,
                    uint8_t* out, size_t len, const uint8_t* tag, size_t tagSz);
};

const Backend& PortableBackend();
// The S-box applied to each byte of a word, without table look-ups.
uint32_t SubWord(uint32_t w);
// Null when the CPU (or the feature mask) lacks what the path needs.
const Backend* AesNiBackend();
const Backend* Vaes256Backend();
const Backend* VaesBackend();
const Backend* ArmCeBackend();

} // namespace tirn::aes

#endif
