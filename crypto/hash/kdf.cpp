// HKDF (RFC 5869), P_hash and the TLS 1.0/1.1 and 1.2 pseudo-random
// functions. Every stack buffer or context that held key material is wiped
// on every path.
#include "tirncrypt/kdf.h"

#include <cstring>

#include "internal/util.h"
#include "tirncrypt/error.h"
#include "tirncrypt/hmac.h"

namespace tirn {
namespace {

// Stretches secrets into key material by chaining HMAC calls. tc_Hkdf runs extract and then
// expand, while tc_TlsPrf uses one ComputePHash for TLS 1.2 or, for the older versions, XORs an
// MD5 and a SHA-1 run inside ComputeTls10Prf. KeyedHmac sets a key and Hmac finishes one message
// under it, after which the same state can take another. Errors travel as return codes past the
// remaining steps to the cleanup at the end.
constexpr uint32_t kMaxLabelSeed = 128;
constexpr uint32_t kMaxTls10Secret = 520;
constexpr uint32_t kMaxTls10Out = 224;
// Has to cover the largest digest ComputePHash can select, the 48 bytes of SHA-384, as it sizes
// both of that function's buffers.
constexpr uint32_t kPHashMaxDigest = 48;

int KeyedHmac(HmacState* h, HashType type, const uint8_t* key, uint32_t keySz, void* heap)
{
    const int ret = tc_HmacInit(h, heap, TC_INVALID_DEVID);
    return ret != 0 ? ret : tc_HmacSetKey(h, type, key, keySz);
}

// Input is absorbed before the result is written, so out may be the same buffer as a or b.
// ComputePHash depends on this when it advances its chain value in place.
int Hmac(HmacState* h, const uint8_t* a, uint32_t aSz, const uint8_t* b, uint32_t bSz, uint8_t* out)
{
    int ret = tc_HmacUpdate(h, a, aSz);
    if (ret == 0)
        ret = tc_HmacUpdate(h, b, bSz);
    return ret != 0 ? ret : tc_HmacFinal(h, out);
}

// P_hash of RFC 5246 section 5 with the MAC number's hash: 1 MD5, 4 SHA-256,
// 5 SHA-384, anything else SHA-1.
int ComputePHash(uint8_t* out, uint32_t outSz, const uint8_t* secret, uint32_t secretSz, const uint8_t* seed,
                 uint32_t seedSz, int macIndex, void* heap)
{
    const HashType type = macIndex == 1   ? TC_HASH_TYPE_MD5
                          : macIndex == 4 ? TC_HASH_TYPE_SHA256
                          : macIndex == 5 ? TC_HASH_TYPE_SHA384
                                          : TC_HASH_TYPE_SHA;
    const uint32_t len = static_cast<uint32_t>(tc_HashGetDigestSize(type));
    uint8_t a[kPHashMaxDigest];
    uint8_t block[kPHashMaxDigest];
    HmacState hmac;
    int ret = KeyedHmac(&hmac, type, secret, secretSz, heap);
    if (ret == 0)
        ret = Hmac(&hmac, seed, seedSz, nullptr, 0, a);
    // a starts as HMAC(seed), each block is HMAC(a || seed), and a then becomes HMAC(a). 100 bytes
    // with SHA-256 are copied as 32, 32, 32 and 4.
    for (uint32_t done = 0; ret == 0 && done < outSz; done += len) {
        ret = Hmac(&hmac, a, len, seed, seedSz, block);
        if (ret != 0)
            break;
        const uint32_t take = outSz - done < len ? outSz - done : len;
        memcpy(out + done, block, take);
        // A short copy means this was the last block, so the chain value is not needed again.
        if (take == len)
            ret = Hmac(&hmac, a, len, nullptr, 0, a);
    }
    tc_HmacFree(&hmac);
    SecureZero(a, sizeof a);
    SecureZero(block, sizeof block);
    SecureZero(&hmac, sizeof hmac);
    return ret;
}

// label || seed into buf (at most 128 bytes).
int JoinLabelSeed(uint8_t* buf, const uint8_t* label, uint32_t labelSz, const uint8_t* seed, uint32_t seedSz)
{
    // The sum is widened to 64 bits, since two large 32-bit sizes could wrap to a small total and
    // pass.
    if (uint64_t{labelSz} + seedSz > kMaxLabelSeed)
        return TC_ERR_BUFFER;
    if (labelSz != 0)
        memcpy(buf, label, labelSz);
    if (seedSz != 0)
        memcpy(buf + labelSz, seed, seedSz);
    return 0;
}

int ComputeTls10Prf(uint8_t* out, uint32_t outSz, const uint8_t* secret, uint32_t secretSz, const uint8_t* label,
                    uint32_t labelSz, const uint8_t* seed, uint32_t seedSz, void* heap)
{
    // These limits match the fixed buffers below, so they must be checked before anything is
    // written there.
    if (secretSz > kMaxTls10Secret || outSz > kMaxTls10Out || uint64_t{labelSz} + seedSz > kMaxLabelSeed)
        return TC_ERR_BUFFER;
    // Halves overlap in the middle byte of an odd-length secret.
    const uint32_t half = (secretSz + 1) / 2;
    const uint8_t* s1 = secret;
    // For 5 bytes half is 3: s1 covers bytes 0 to 2 and s2 starts at 3 - 1 = 2 and covers 2 to 4.
    // For 48 bytes the halves are 24 each and do not overlap.
    const uint8_t* s2 = secret != nullptr ? secret + half - (secretSz % 2) : nullptr;

    uint8_t labelSeed[kMaxLabelSeed];
    uint8_t md5Out[kMaxTls10Out] = {};
    uint8_t shaOut[kMaxTls10Out] = {};
    int ret = JoinLabelSeed(labelSeed, label, labelSz, seed, seedSz);
    if (ret == 0)
        ret = ComputePHash(md5Out, outSz, s1, half, labelSeed, labelSz + seedSz, 1, heap);
    // MAC number 2 reaches the SHA-1 default in ComputePHash.
    if (ret == 0)
        ret = ComputePHash(shaOut, outSz, s2, half, labelSeed, labelSz + seedSz, 2, heap);
    // out is written only once both hashes have succeeded.
    if (ret == 0) {
        for (uint32_t i = 0; i < outSz; i++)
            out[i] = md5Out[i] ^ shaOut[i];
    }
    SecureZero(labelSeed, sizeof labelSeed);
    SecureZero(md5Out, sizeof md5Out);
    SecureZero(shaOut, sizeof shaOut);
    return ret;
}

// Types with an HMAC: their digest size, else 0.
uint32_t HmacLen(HashType type)
{
    const int len = tc_HmacDigestSize(type);
    return len > 0 ? static_cast<uint32_t>(len) : 0;
}

} // namespace
} // namespace tirn

using namespace tirn;

extern "C" {

int tc_HkdfExtract(HashType type, const uint8_t* salt, uint32_t saltSz, const uint8_t* inKey, uint32_t inKeySz,
                   uint8_t* out)
{
    const uint32_t len = HmacLen(type);
    if (len == 0)
        return TC_ERR_BAD_ARG;
    const uint8_t zeros[TC_MAX_DIGEST_SIZE] = {};
    // The salt is the HMAC key and the input key is the message. Short HMAC keys are filled up
    // with zeros, so this default gives the same result as an empty salt.
    if (salt == nullptr) {
        salt = zeros;
        saltSz = len;
    }
    HmacState hmac;
    int ret = KeyedHmac(&hmac, type, salt, saltSz, nullptr);
    if (ret == 0)
        ret = Hmac(&hmac, inKey, inKeySz, nullptr, 0, out);
    tc_HmacFree(&hmac);
    SecureZero(&hmac, sizeof hmac);
    return ret;
}

int tc_HkdfExpand(HashType type, const uint8_t* inKey, uint32_t inKeySz, const uint8_t* info, uint32_t infoSz,
                  uint8_t* out, uint32_t outSz)
{
    if (out == nullptr)
        return TC_ERR_BAD_ARG;
    const uint32_t len = HmacLen(type);
    // The block counter is a single byte, which allows 255 blocks: 8160 bytes for SHA-256.
    if (len != 0 && outSz > 255 * len)
        return TC_ERR_BAD_ARG;
    // Comes before the type check, so a request for zero bytes succeeds even for a type without an
    // HMAC. tc_Hkdf checks the type first and refuses it.
    if (outSz == 0)
        return 0;
    if (len == 0)
        return TC_ERR_BAD_ARG;

    uint8_t t[TC_MAX_DIGEST_SIZE];
    HmacState hmac;
    int ret = tc_HmacInit(&hmac, nullptr, TC_INVALID_DEVID);
    uint8_t counter = 1;
    for (uint32_t done = 0; ret == 0 && done < outSz; done += len, counter++) {
        ret = tc_HmacSetKey(&hmac, type, inKey, inKeySz);
        // Each block is HMAC(previous block || info || counter), and the first has no previous
        // block. t is absorbed here before the final call overwrites it.
        if (ret == 0 && counter > 1)
            ret = tc_HmacUpdate(&hmac, t, len);
        if (ret == 0)
            ret = Hmac(&hmac, info, infoSz, &counter, 1, t);
        // The last block may be cut short: 42 bytes with SHA-256 are copied as 32 and 10. After an
        // error in a later block, the earlier ones remain in out.
        if (ret == 0)
            memcpy(out + done, t, outSz - done < len ? outSz - done : len);
    }
    tc_HmacFree(&hmac);
    SecureZero(t, sizeof t);
    SecureZero(&hmac, sizeof hmac);
    return ret;
}

int tc_Hkdf(HashType type, const uint8_t* inKey, uint32_t inKeySz, const uint8_t* salt, uint32_t saltSz,
            const uint8_t* info, uint32_t infoSz, uint8_t* out, uint32_t outSz)
{
    const uint32_t len = HmacLen(type);
    if (len == 0)
        return TC_ERR_BAD_ARG;
    uint8_t prk[TC_MAX_DIGEST_SIZE];
    int ret = tc_HkdfExtract(type, salt, saltSz, inKey, inKeySz, prk);
    if (ret == 0)
        ret = tc_HkdfExpand(type, prk, len, info, infoSz, out, outSz);
    SecureZero(prk, sizeof prk);
    return ret;
}

int tc_TlsPrf(uint8_t* out, uint32_t outSz, const uint8_t* secret, uint32_t secretSz, const uint8_t* label,
              uint32_t labelSz, const uint8_t* seed, uint32_t seedSz, int useTls12, int macIndex, void* heap,
              int)
{
    // Null buffers with lengths would be followed by the copies below.
    if ((out == nullptr && outSz != 0) || (secret == nullptr && secretSz != 0) ||
        (label == nullptr && labelSz != 0) || (seed == nullptr && seedSz != 0))
        return TC_ERR_BAD_ARG;
    // The older function has its hashes fixed, so macIndex plays no part on this path.
    if (!useTls12)
        return ComputeTls10Prf(out, outSz, secret, secretSz, label, labelSz, seed, seedSz, heap);

    uint8_t labelSeed[kMaxLabelSeed];
    int ret = JoinLabelSeed(labelSeed, label, labelSz, seed, seedSz);
    if (ret == 0) {
        // Numbers below 4, and 8, are raised to SHA-256, so the MD5 choice of ComputePHash cannot
        // be reached from here; 5 keeps SHA-384.
        const int index = macIndex < 4 || macIndex == 8 ? 4 : macIndex;
        ret = ComputePHash(out, outSz, secret, secretSz, labelSeed, labelSz + seedSz, index, heap);
    }
    SecureZero(labelSeed, sizeof labelSeed);
    return ret;
}

} // extern "C"
