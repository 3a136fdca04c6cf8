// HMAC (RFC 2104) over the streaming hash types.
#include "tirncrypt/hmac.h"

#include <cstring>

#include "hash/hash_by_type.h"
#include "tirncrypt/error.h"

namespace {

// Computes HMAC as an outer hash over opad and the inner digest, with one HashState serving both
// passes. tc_HmacInit must come first, since tc_HmacSetKey reads macType and heap from the state;
// the latter then leaves the masked pads there. The inner pad is absorbed here by the first update
// or final, so an empty message works too, and innerHashKeyed stops a second absorption. After a
// successful final the flag is cleared and the same key serves the next message. This relies on a
// hash's final call leaving its state ready for new input.
int FeedInnerPad(HmacState* hmac, const tirn::HashOps* ops)
{
    if (hmac->innerHashKeyed)
        return 0;
    const int ret = ops->update(&hmac->hash, hmac->ipad, static_cast<uint32_t>(tc_HashGetBlockSize(hmac->macType)));
    if (ret == 0)
        hmac->innerHashKeyed = 1;
    return ret;
}

} // namespace

extern "C" {

int tc_HmacDigestSize(HashType type)
{
    // The combined type has a digest size of 36 in the hash table but no streaming calls, so it is
    // refused here.
    return tirn::StreamingOps(type) != nullptr ? tc_HashGetDigestSize(type) : TC_ERR_BAD_ARG;
}

int tc_HmacMaxDigestSize(void)
{
    return TC_MAX_DIGEST_SIZE;
}

int tc_HmacInit(HmacState* hmac, void* heap, int)
{
    if (hmac == nullptr)
        return TC_ERR_BAD_ARG;
    memset(hmac, 0, sizeof *hmac);
    hmac->heap = heap;
    return 0;
}

int tc_HmacSetKey(HmacState* hmac, HashType type, const uint8_t* key, uint32_t keySz)
{
    const tirn::HashOps* ops = tirn::StreamingOps(type);
    if (hmac == nullptr || (key == nullptr && keySz != 0) || ops == nullptr)
        return TC_ERR_BAD_ARG;
    if (hmac->macType != TC_HASH_TYPE_NONE)
        tc_HmacFree(hmac);
    hmac->innerHashKeyed = 0;
    hmac->macType = static_cast<uint8_t>(type);
    int ret = ops->init(&hmac->hash, hmac->heap);
    if (ret != 0)
        return ret;

    const uint32_t block = static_cast<uint32_t>(tc_HashGetBlockSize(type));
    uint32_t len = keySz;
    // For SHA-256 a 64-byte key is used as it is, while a 65-byte key is hashed to 32 bytes and
    // followed by 32 zeros.
    if (keySz <= block) {
        if (key != nullptr)
            memcpy(hmac->ipad, key, keySz);
    } else {
        ret = ops->update(&hmac->hash, key, keySz);
        if (ret == 0)
            ret = ops->final(&hmac->hash, hmac->ipad);
        if (ret != 0)
            return ret;
        len = static_cast<uint32_t>(tc_HashGetDigestSize(type));
    }
    memset(hmac->ipad + len, 0, block - len);
    for (uint32_t i = 0; i < block; i++) {
        // opad must be derived first, because the next line masks the key bytes in ipad.
        hmac->opad[i] = hmac->ipad[i] ^ 0x5c;
        hmac->ipad[i] ^= 0x36;
    }
    return 0;
}


int tc_HmacUpdate(HmacState* hmac, const uint8_t* data, uint32_t len)
{
    if (hmac == nullptr || (data == nullptr && len != 0))
        return TC_ERR_BAD_ARG;
    const tirn::HashOps* ops = tirn::StreamingOps(hmac->macType);
    // Without a usable type the data is ignored and success returned; tc_HmacFinal is the call
    // that reports the error.
    if (ops == nullptr)
        return 0;
    const int ret = FeedInnerPad(hmac, ops);
    return ret != 0 ? ret : ops->update(&hmac->hash, data, len);
}

int tc_HmacFinal(HmacState* hmac, uint8_t* out)
{
    if (hmac == nullptr || out == nullptr)
        return TC_ERR_BAD_ARG;
    const tirn::HashOps* ops = tirn::StreamingOps(hmac->macType);
    if (ops == nullptr)
        return TC_ERR_BAD_ARG;
    int ret = FeedInnerPad(hmac, ops);
    if (ret == 0)
        ret = ops->final(&hmac->hash, hmac->innerHash);
    if (ret == 0)
        ret = ops->update(&hmac->hash, hmac->opad, static_cast<uint32_t>(tc_HashGetBlockSize(hmac->macType)));
    if (ret == 0)
        ret = ops->update(&hmac->hash, hmac->innerHash, static_cast<uint32_t>(tc_HashGetDigestSize(hmac->macType)));
    if (ret == 0)
        ret = ops->final(&hmac->hash, out);
    if (ret == 0)
        hmac->innerHashKeyed = 0;
    return ret;
}

void tc_HmacFree(HmacState* hmac)
{
    if (hmac != nullptr)
        tc_HashFree(&hmac->hash, hmac->macType);
}

} // extern "C"
