// The block-level AES and GHASH work behind the public AES calls, one set per
// code path (portable constant-time, AES-NI with PCLMULQDQ, VAES with
// VPCLMULQDQ on 256-bit vectors, the same on 512-bit vectors, ARMv8 Crypto
// Extensions). The modes pick a set per call.
#ifndef TIRN_INTERNAL_AES_BACKEND_H
#define TIRN_INTERNAL_AES_BACKEND_H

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
    // ctr32 and then ghash over its output, in one pass; null where the
    // path has no such pass.
    void (*gcmSeal)(const AesState* aes, const uint8_t* ctr, uint8_t* out, const uint8_t* in, size_t len, uint8_t* x);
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
