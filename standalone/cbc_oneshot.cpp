// AES-CBC with key and IV in one call, on a state that lives only for the call.
#include "internal/util.h"
#include "tirncrypt/aes.h"
#include "tirncrypt/cbc_oneshot.h"
#include "tirncrypt/error.h"

namespace {

int Run(uint8_t* out, const uint8_t* in, uint32_t inSz, const uint8_t* key, uint32_t keySz, const uint8_t* iv,
        int dir)
{
    AesState aes;
    int ret = tc_AesInit(&aes, nullptr, TC_INVALID_DEVID);
    if (ret != 0)
        return ret;
    ret = tc_AesSetKey(&aes, key, keySz, iv, dir);
    if (ret == 0)
        ret = dir == TC_AES_DECRYPTION ? tc_AesCbcDecrypt(&aes, out, in, inSz) : tc_AesCbcEncrypt(&aes, out, in, inSz);
    tc_AesFree(&aes);
    // The free call leaves the expanded key in place.
    tirn::SecureZeroNoLib(&aes, sizeof(aes));
    return ret;
}

} // namespace

extern "C" {

int tc_AesCbcDecryptWithKey(uint8_t* out, const uint8_t* in, uint32_t inSz, const uint8_t* key, uint32_t keySz,
                            const uint8_t* iv)
{
    if (out == nullptr || in == nullptr || key == nullptr || iv == nullptr)
        return TC_ERR_BAD_ARG;
    return Run(out, in, inSz, key, keySz, iv, TC_AES_DECRYPTION);
}

int tc_AesCbcEncryptWithKey(uint8_t* out, const uint8_t* in, uint32_t inSz, const uint8_t* key, uint32_t keySz,
                            const uint8_t* iv)
{
    return Run(out, in, inSz, key, keySz, iv, TC_AES_ENCRYPTION);
}

} // extern "C"
