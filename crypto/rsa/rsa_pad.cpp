// RSA encodings: PKCS#1 v1.5 block types 1 and 2, OAEP and PSS with MGF1,
// and the PSS checks of a recovered salt and hash.
#include "rsa/rsa_pad.h"

#include <cstring>

#include "internal/util.h"
#include "tirncrypt/error.h"
#include "tirncrypt/hash.h"
#include "tirncrypt/memory.h"
#include "tirncrypt/rsa.h"

namespace tirn {
namespace {

// Builds padded blocks for signing and encryption and takes them apart again, choosing v1.5, OAEP
// or PSS by padType. Padding draws its random bytes through one RandomSource, either the generator
// or supplied bytes, so both entry points share the same code. OAEP and PSS build on a common mask
// generator that hashes a seed with a counter. Encryption blocks are judged with masks and report
// a refusal as length 0, while signature blocks, being public, are checked with ordinary branches
// and error codes. Unpadding PSS only recovers salt and hash; the separate check functions tie
// them to a message.
constexpr uint32_t kMaxDigest = TC_MAX_DIGEST_SIZE;
// Holds a 64-byte seed with its 4 counter bytes; longer seeds go to the heap.
constexpr uint32_t kMgfStackInput = 68;
constexpr uint32_t kPssZeros = 8;
constexpr uint32_t kV15Overhead = 11; // 0x00, block type, 8 padding bytes, 0x00
constexpr uint8_t kPssTrailer = 0xBC;
// Stands in for a null pointer where the length is 0, because the C memory functions want a valid
// pointer even then.
constexpr uint8_t kEmpty[1] = {0};

// A heap block wiped and released when it goes out of scope.
class ScratchBuffer {
public:
    // Size 0 takes nothing from the heap.
    explicit ScratchBuffer(size_t size)
        : size_(size), data_(size > 0 ? static_cast<uint8_t*>(TirnSSL_Malloc(size)) : nullptr)
    {
    }
    ~ScratchBuffer()
    {
        if (data_ != nullptr) {
            SecureZero(data_, size_);
            TirnSSL_Free(data_);
        }
    }
    ScratchBuffer(const ScratchBuffer&) = delete;
    ScratchBuffer& operator=(const ScratchBuffer&) = delete;
    // Null after a failed allocation and also for size 0, so a user that may ask for 0 must not
    // read null as an error.
    uint8_t* Data() const { return data_; }

private:
    size_t size_;
    uint8_t* data_;
};

// Where an encoding takes its random bytes: the generator, or bytes a test
// hands in.
struct RandomSource {
    RngState* rng;
    const uint8_t* bytes;
    uint32_t left;

    int Draw(uint8_t* out, uint32_t n)
    {
        // Supplied bytes are used up in order, so successive draws get successive parts. A draw
        // that asks for more than is left takes nothing and fails.
        if (bytes == nullptr)
            return tc_RNG_GenerateBlock(rng, out, n);
        if (n > left)
            return TC_ERR_BAD_ARG;
        memcpy(out, bytes, n);
        bytes += n;
        left -= n;
        return 0;
    }
};

// Hash of data that may be absent (an empty label).
int HashOf(int hashType, const uint8_t* data, uint32_t len, uint8_t* out)
{
    return tc_Hash(hashType, data != nullptr ? data : kEmpty, len, out, kMaxDigest);
}

void XorInto(uint8_t* dst, const uint8_t* src, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++)
        dst[i] ^= src[i];
}

// Bits of the first encoded byte that lie above the modulus: zero when the
// encoding starts with a whole zero byte of its own.
uint8_t TopByteMask(int modBits)
{
    // The encoding has modBits - 1 bits. For 2048 bits, 2047 & 7 = 7 gives the mask 0x7F; for 1030
    // bits, 5 gives 0x1F; for 1025 bits, 0 means that the first byte is wholly zero and 0xFF is
    // the sign of that case.
    const int used = (modBits - 1) & 7;
    return used == 0 ? 0xFF : static_cast<uint8_t>(0xFF >> (8 - used));
}

// Writes 0x00, block type, padding, 0x00, message. For k = 256 and 51 message bytes the padding
// takes 202 bytes, the separator sits at index 204 and the message starts at 205.
int PadV15(const uint8_t* in, uint32_t inLen, uint8_t* block, uint32_t k, uint8_t blockType, RandomSource& rnd)
{
    if (in == nullptr || block == nullptr || inLen == 0 || k == 0)
        return TC_ERR_BAD_ARG;
    // The sum is formed in 64 bits so that a huge inLen cannot wrap, and passing it guarantees at
    // least 8 padding bytes.
    if (uint64_t{inLen} + kV15Overhead > k)
        return TC_ERR_RSA_PADDING;
    const uint32_t psLen = k - inLen - 3;
    // The message moves first and with memmove, since in may overlap the block and the header
    // bytes would overwrite it.
    memmove(block + k - inLen, in, inLen);
    block[0] = 0x00;
    block[1] = blockType;
    uint8_t* ps = block + 2;
    if (blockType == TC_RSA_BLOCK_SIGN) {
        memset(ps, 0xFF, psLen);
    } else {
        const int ret = rnd.Draw(ps, psLen);
        if (ret != 0)
            return ret;
        // A zero in the padding would be taken for the separator when the block is opened, so each
        // zero becomes 1, without a branch on the random byte.
        for (uint32_t i = 0; i < psLen; i++)
            ps[i] = static_cast<uint8_t>(ps[i] | (ct::IsZero(ps[i]) & 1u));
    }
    block[2 + psLen] = 0x00;
    return 0;
}

int PadOaep(const uint8_t* in, uint32_t inLen, uint8_t* block, uint32_t k, RandomSource& rnd, int hashType,
            int mgf, const uint8_t* label, uint32_t labelLen)
{
    if (label == nullptr && labelLen != 0)
        return TC_ERR_BUFFER;
    const int hLen = tc_HashGetDigestSize(hashType);
    if (hLen < 0)
        return hLen;
    if (block == nullptr || (in == nullptr && inLen != 0))
        return TC_ERR_BAD_ARG;
    const uint32_t L = static_cast<uint32_t>(hLen);
    uint8_t lHash[kMaxDigest];
    int ret = HashOf(hashType, label, labelLen, lHash);
    if (ret != 0)
        return ret;
    // Two hashes, the leading byte and the 0x01 separator must fit beside the message. With k =
    // 256 and a 32-byte hash, 190 bytes are the most, and the zero run then has length 0.
    if (uint64_t{k} < 2 * uint64_t{L} + 2 || uint64_t{inLen} + 2 * L + 2 > k)
        return TC_ERR_BAD_ARG;

    const uint32_t dbLen = k - L - 1;
    uint8_t* seed = block + 1;
    uint8_t* db = block + 1 + L;
    // Again before anything else is written to the block, because in may overlap it.
    memmove(block + k - inLen, in != nullptr ? in : kEmpty, inLen);
    memcpy(db, lHash, L);
    memset(db + L, 0, dbLen - L - inLen - 1);
    db[dbLen - inLen - 1] = 0x01;
    ret = rnd.Draw(seed, L);
    if (ret != 0)
        return ret;

    // One buffer serves both masks: the size condition makes dbLen at least L + 1. It is wiped on
    // release, since the mask would uncover the masked data.
    ScratchBuffer mask(dbLen);
    if (mask.Data() == nullptr)
        return TC_ERR_MEMORY;
    // The order is fixed: db is masked from the clear seed, then the seed from the masked db.
    // Unpadding runs the two steps backwards.
    ret = ApplyMgf(mgf, seed, L, mask.Data(), dbLen);
    if (ret != 0)
        return ret;
    XorInto(db, mask.Data(), dbLen);
    ret = ApplyMgf(mgf, db, dbLen, mask.Data(), L);
    if (ret != 0)
        return ret;
    XorInto(seed, mask.Data(), L);
    block[0] = 0x00;
    return 0;
}

int PadPss(const uint8_t* in, uint32_t inLen, uint8_t* block, uint32_t k, RandomSource& rnd, int hashType,
           int mgf, int saltLen, int modBits)
{
    const int hLen = tc_HashGetDigestSize(hashType);
    if (hLen < 0)
        return hLen;
    if (in == nullptr || block == nullptr || inLen != static_cast<uint32_t>(hLen))
        return TC_ERR_BAD_ARG;
    const int64_t L = hLen;
    uint8_t* em = block;
    int64_t emLen = k;
    // With modBits one above a multiple of 8, such as 1025, the block has 129 bytes but the
    // encoding only 128, so it starts one byte in.
    const bool zeroByte = TopByteMask(modBits) == 0xFF;
    if (zeroByte) {
        em = block + 1;
        emLen = int64_t{k} - 1;
    }
    if (saltLen == TC_RSA_PSS_SALT_DEFAULT)
        saltLen = DefaultPssSaltLength(hLen, modBits);
    if (saltLen < TC_RSA_PSS_SALT_DEFAULT || saltLen > hLen)
        return TC_ERR_PSS_SALT_LEN;
    // Hash, salt, the 0x01 byte and the trailer must fit. At 1024 bits a 64-byte hash leaves 64
    // bytes, enough for a salt of 62 but not of 64.
    if (emLen - L < int64_t{saltLen} + 2)
        return TC_ERR_PSS_SALT_LEN;

    const uint32_t sLen = static_cast<uint32_t>(saltLen);
    const uint32_t hashLen = static_cast<uint32_t>(hLen);
    const uint32_t dbLen = static_cast<uint32_t>(emLen - L - 1);
    uint8_t mHash[kMaxDigest];
    uint8_t salt[kMaxDigest];
    // Copied out first because in may overlap the block, where M' is about to be built.
    memcpy(mHash, in, hashLen);
    if (sLen > 0) {
        const int ret = rnd.Draw(salt, sLen);
        if (ret != 0)
            return ret;
    }

    // M' = 8 zero bytes || mHash || salt, in the block when it fits.
    const uint32_t mPrimeLen = kPssZeros + hashLen + sLen;
    // A 32-byte hash and salt make 72 bytes, which fit in a 256-byte block. At 1024 bits a 64-byte
    // hash with a 62-byte salt makes 134, more than the 128 available, so the heap is used.
    ScratchBuffer heapMPrime(emLen >= int64_t{mPrimeLen} ? 0 : mPrimeLen);
    uint8_t* mPrime = em;
    if (emLen < int64_t{mPrimeLen}) {
        mPrime = heapMPrime.Data();
        if (mPrime == nullptr)
            return TC_ERR_MEMORY;
    }
    memset(mPrime, 0, kPssZeros);
    memcpy(mPrime + kPssZeros, mHash, hashLen);
    memcpy(mPrime + kPssZeros + hashLen, salt, sLen);
    uint8_t h[kMaxDigest];
    int ret = tc_Hash(hashType, mPrime, mPrimeLen, h, kMaxDigest);
    if (ret != 0)
        return ret;

    if (zeroByte)
        block[0] = 0x00;
    memcpy(em + dbLen, h, hashLen);
    em[emLen - 1] = kPssTrailer;
    // The mask is written straight over the place of the data block. That block is zeros, 0x01 and
    // the salt, so XORing in only the last two finishes it and the zeros need no step. The seed is
    // h rather than its copy in em.
    ret = ApplyMgf(mgf, h, hashLen, em, dbLen);
    if (ret != 0)
        return ret;
    // Clears the bits above the encoding's length, which keeps the block's value below the
    // modulus.
    em[0] &= TopByteMask(modBits);
    em[dbLen - sLen - 1] ^= 0x01;
    XorInto(em + dbLen - sLen, salt, sLen);
    return 0;
}

// Sends each encoding the parameters it uses; blockType matters to v1.5 alone.
int Pad(const uint8_t* in, uint32_t inLen, uint8_t* block, uint32_t k, uint8_t blockType, RandomSource& rnd,
        int padType, int hashType, int mgf, const uint8_t* label, uint32_t labelLen, int saltLen, int modBits)
{
    switch (padType) {
    case TC_RSA_PAD_V15:
        return PadV15(in, inLen, block, k, blockType, rnd);
    case TC_RSA_PAD_OAEP:
        return PadOaep(in, inLen, block, k, rnd, hashType, mgf, label, labelLen);
    case TC_RSA_PAD_PSS:
        return PadPss(in, inLen, block, k, rnd, hashType, mgf, saltLen, modBits);
    default:
        return TC_ERR_RSA_PADDING;
    }
}

// Signature block: public data, so a plain scan.
int UnpadV15Sign(uint8_t* block, uint32_t k, uint8_t** out)
{
    if (block[0] != 0x00 || block[1] != TC_RSA_BLOCK_SIGN)
        return TC_ERR_RSA_PADDING;
    uint32_t i = 2;
    while (i < k && block[i] == 0xFF)
        i++;
    // The separator must be at index 10 or later, which means at least eight 0xFF bytes. With it
    // at index 204 of a 256-byte block, the payload is the last 51 bytes.
    if (i >= k || block[i] != 0x00 || i < kV15Overhead - 1)
        return TC_ERR_RSA_PADDING;
    *out = block + i + 1;
    return static_cast<int>(k - i - 1);
}

// Encryption block: one pass over every byte, the verdict and the position
// kept in masks.
int UnpadV15Crypt(uint8_t* block, uint32_t k, uint8_t** out, uint8_t blockType)
{
    uint32_t found = 0;
    uint32_t start = 0;
    for (uint32_t i = 2; i < k; i++) {
        const uint32_t zero = ct::IsZero(block[i]);
        // Records the position after the first zero only, as found blocks later ones. No early
        // exit, so the time does not depend on where the message starts.
        start = ct::Select(zero & ~found, i + 1, start);
        found |= zero;
    }
    // A start of at least 11 proves eight nonzero padding bytes. Any refusal turns the mask to
    // zero, which gives the start of the block and length 0, with no hint of which test failed.
    const uint32_t good = ct::IsZero(block[0]) & ct::Equal(block[1], blockType) & found &
                          ~ct::Less(start, kV15Overhead);
    *out = block + (start & good);
    return static_cast<int>((k - start) & good);
}

int UnpadOaep(uint8_t* block, uint32_t k, uint8_t** out, int hashType, int mgf, const uint8_t* label,
              uint32_t labelLen)
{
    if (label == nullptr && labelLen != 0)
        return TC_ERR_BUFFER;
    const int hLen = tc_HashGetDigestSize(hashType);
    if (hLen < 0 || uint64_t{k} < 2 * uint64_t(hLen) + 2)
        return TC_ERR_BAD_ARG;
    const uint32_t L = static_cast<uint32_t>(hLen);
    const uint32_t dbLen = k - L - 1;
    // k bytes are enough for either mask.
    ScratchBuffer mask(k);
    if (mask.Data() == nullptr)
        return TC_ERR_MEMORY;
    uint8_t* seed = block + 1;
    uint8_t* db = block + 1 + L;
    // The seed must be recovered first: its mask comes from db while db is still masked, and db's
    // own mask then comes from the clear seed.
    int ret = ApplyMgf(mgf, db, dbLen, mask.Data(), L);
    if (ret != 0)
        return ret;
    XorInto(seed, mask.Data(), L);
    ret = ApplyMgf(mgf, seed, L, mask.Data(), dbLen);
    if (ret != 0)
        return ret;
    XorInto(db, mask.Data(), dbLen);

    // The whole block after lHash is scanned: stopping at the separator
    // would time the plaintext's length.
    uint32_t found = 0;
    uint32_t start = 0;
    uint32_t separator = 0;
    // Begins after the leading byte, the seed and lHash, and finds the first nonzero byte,
    // whatever its value. With k = 256, L = 32 and a 190-byte message that is index 65, so start
    // is 66.
    for (uint32_t i = 2 * L + 1; i < k; i++) {
        const uint32_t first = ~ct::IsZero(block[i]) & ~found;
        start = ct::Select(first, i + 1, start);
        separator = ct::Select(first, block[i], separator);
        found |= first;
    }
    uint8_t lHash[kMaxDigest];
    ret = HashOf(hashType, label, labelLen, lHash);
    if (ret != 0)
        return ret;
    // The leading byte, the label hash and the separator are judged in one mask, so a wrong first
    // byte cannot be told from a wrong label.
    const uint32_t good = ct::IsZero(block[0]) & ct::IsZero(ct::Compare(db, lHash, L)) & found &
                          ct::Equal(separator, 0x01);
    *out = block + (start & good);
    return static_cast<int>((k - start) & good);
}

// Checks the PSS layout and returns salt followed by hash, which already lie side by side in the
// block. For 2048 bits and a 32-byte hash with default salt: 190 zeros, 0x01 at 190, salt at 191,
// hash at 223, trailer at 255, and the result is 64.
int UnpadPss(uint8_t* block, uint32_t k, uint8_t** out, int hashType, int mgf, int saltLen, int modBits)
{
    const int hLen = tc_HashGetDigestSize(hashType);
    if (hLen < 0)
        return hLen;
    const uint8_t topMask = TopByteMask(modBits);
    uint8_t* em = block;
    int64_t emLen = k;
    if (topMask == 0xFF) {
        // Bits above the encoding's length must be clear; for such a modulus that is this entire
        // byte.
        if (block[0] != 0x00)
            return TC_ERR_BAD_PADDING;
        em = block + 1;
        emLen = int64_t{k} - 1;
    } else if ((block[0] & ~topMask) != 0) {
        return TC_ERR_BAD_PADDING;
    }
    const int64_t dbLen64 = emLen - hLen - 1;
    if (dbLen64 < 0)
        return TC_ERR_KEY_SIZE;
    if (saltLen == TC_RSA_PSS_SALT_DEFAULT)
        saltLen = DefaultPssSaltLength(hLen, modBits);
    // A salt of dbLen or more would leave no room for the 0x01 byte and make psLen wrap.
    if (saltLen < TC_RSA_PSS_SALT_DEFAULT || saltLen > hLen || saltLen >= dbLen64)
        return TC_ERR_PSS_SALT_LEN;
    if (em[emLen - 1] != kPssTrailer)
        return TC_ERR_BAD_PADDING;

    const uint32_t dbLen = static_cast<uint32_t>(dbLen64);
    const uint32_t sLen = static_cast<uint32_t>(saltLen);
    ScratchBuffer mask(dbLen);
    if (mask.Data() == nullptr)
        return TC_ERR_MEMORY;
    const int ret = ApplyMgf(mgf, em + dbLen, static_cast<uint32_t>(hLen), mask.Data(), dbLen);
    if (ret != 0)
        return ret;
    em[0] &= topMask;
    // The padding cleared these bits after masking, so they have to be cleared in the mask as well
    // or the comparison would fail.
    mask.Data()[0] &= topMask;
    const uint32_t psLen = dbLen - sLen - 1;
    // Zeros XORed with the mask are the mask itself, so the zero run is tested by comparing em
    // with the mask directly. A mismatch often means a different salt length, hence the error
    // code.
    if (ct::Compare(em, mask.Data(), psLen) != 0 || (em[psLen] ^ mask.Data()[psLen]) != 0x01)
        return TC_ERR_PSS_SALT_LEN;
    XorInto(em + psLen + 1, mask.Data() + psLen + 1, sLen);
    *out = em + psLen + 1;
    return saltLen + hLen;
}

} // namespace

int DefaultPssSaltLength(int hashLen, int modBits)
{
    // A 1024-bit block has 128 bytes; less the 64-byte hash, the trailer and the 0x01 byte, 62
    // remain for the salt.
    return (modBits == 1024 && hashLen == 64) ? 62 : hashLen;
}

int PadRsaBlock(const uint8_t* in, uint32_t inLen, uint8_t* block, uint32_t k, uint8_t blockType,
                RngState* rng, int padType, int hashType, int mgf, const uint8_t* label, uint32_t labelLen,
                int saltLen, int modBits)
{
    RandomSource rnd{rng, nullptr, 0};
    return Pad(in, inLen, block, k, blockType, rnd, padType, hashType, mgf, label, labelLen, saltLen, modBits);
}

int PadRsaBlockWithRandom(const uint8_t* in, uint32_t inLen, uint8_t* block, uint32_t k, uint8_t blockType,
                          const uint8_t* random, uint32_t randomLen, int padType, int hashType, int mgf,
                          const uint8_t* label, uint32_t labelLen, int saltLen, int modBits)
{
    // Null random becomes an empty supply instead of a null pointer, which Draw would take as a
    // request for the generator.
    RandomSource rnd{nullptr, random != nullptr ? random : kEmpty, random != nullptr ? randomLen : 0};
    return Pad(in, inLen, block, k, blockType, rnd, padType, hashType, mgf, label, labelLen, saltLen, modBits);
}

int UnpadRsaBlock(uint8_t* block, uint32_t k, uint8_t** out, uint8_t blockType, int padType, int hashType,
                  int mgf, const uint8_t* label, uint32_t labelLen, int saltLen, int modBits)
{
    // The lower bound lets the v1.5 functions read the first two bytes without a test of their
    // own.
    if (out == nullptr || block == nullptr || k < 2 || k > 65535)
        return TC_ERR_BAD_ARG;
    switch (padType) {
    case TC_RSA_PAD_V15:
        if (blockType == TC_RSA_BLOCK_SIGN)
            return UnpadV15Sign(block, k, out);
        return UnpadV15Crypt(block, k, out, blockType);
    case TC_RSA_PAD_OAEP:
        return UnpadOaep(block, k, out, hashType, mgf, label, labelLen);
    case TC_RSA_PAD_PSS:
        return UnpadPss(block, k, out, hashType, mgf, saltLen, modBits);
    default:
        return TC_ERR_RSA_PADDING;
    }
}

// The block is shifted left by start in masked steps of 1, 2, 4, ...
// bytes, then its first bytes are selected into out.
void CopyDataHidden(uint8_t* block, uint32_t k, uint32_t start, uint32_t len, uint8_t* out, uint32_t outLen)
{
    // This rewrites the block, whose content is no longer in place afterwards. A start of 205 is
    // made of shifts by 1, 4, 8, 64 and 128.
    ct::ShiftLeftHidden(block, k, start);
    const uint32_t good = ~ct::IsZero(len) & ~ct::Less(outLen, len);
    // The loop length depends on public sizes alone. Each byte of out in range is written, but
    // those past len, or all of them when the message is refused, get their old value back.
    const uint32_t n = outLen < k ? outLen : k;
    // The barrier keeps the compiler from folding len into the addresses.
    for (uint32_t j = 0; j < n; j++)
        out[j] = static_cast<uint8_t>(ct::Select(good & ct::Less(ct::Barrier(j), len), block[j], out[j]));
}

// Output is Hash(seed || 0), Hash(seed || 1) and so on, cut to outLen. For 223 bytes from a
// 32-byte hash, seven rounds run and the last gives 31 bytes.
int ApplyMgf1(int hashType, const uint8_t* seed, uint32_t seedLen, uint8_t* out, uint32_t outLen)
{
    const int hLen = tc_HashGetDigestSize(hashType);
    if (hLen < 0)
        return hLen;
    // A digest size of 0 would keep the loop below from ever advancing, and the limit on seedLen
    // keeps the 4 counter bytes from wrapping inLen.
    if (hLen == 0 || (seed == nullptr && seedLen != 0) || (out == nullptr && outLen != 0) || seedLen > UINT32_MAX - 4)
        return TC_ERR_BAD_ARG;
    const uint32_t inLen = seedLen + 4;
    uint8_t stackInput[kMgfStackInput];
    ScratchBuffer heapInput(inLen > kMgfStackInput ? inLen : 0);
    uint8_t* input = stackInput;
    if (inLen > kMgfStackInput) {
        input = heapInput.Data();
        if (input == nullptr)
            return TC_ERR_MEMORY;
    }
    if (seedLen > 0)
        memcpy(input, seed, seedLen);

    // seed || counter is hashed into its own buffer, so every round starts
    // again from the seed.
    uint8_t digest[kMaxDigest];
    int ret = 0;
    uint32_t done = 0;
    for (uint32_t counter = 0; done < outLen && ret == 0; counter++) {
        StoreBe32(input + seedLen, counter);
        ret = tc_Hash(hashType, input, inLen, digest, kMaxDigest);
        if (ret == 0) {
            const uint32_t left = outLen - done;
            const uint32_t n = left < static_cast<uint32_t>(hLen) ? left : static_cast<uint32_t>(hLen);
            memcpy(out + done, digest, n);
            done += n;
        }
    }
    // The digest and the seed copy can reveal a mask; a heap copy is wiped by its own destructor.
    SecureZero(digest, sizeof digest);
    SecureZero(stackInput, sizeof stackInput);
    return ret;
}

// Turns the mask function's identifier into its hash and refuses unknown ones. MapHashToMgf is the
// reverse mapping, so a new hash has to be added to both.
int ApplyMgf(int mgf, const uint8_t* seed, uint32_t seedLen, uint8_t* out, uint32_t outLen)
{
    int hashType;
    switch (mgf) {
    case TC_MGF1_SHA1:
        hashType = TC_HASH_TYPE_SHA;
        break;
    case TC_MGF1_SHA224:
        hashType = TC_HASH_TYPE_SHA224;
        break;
    case TC_MGF1_SHA256:
        hashType = TC_HASH_TYPE_SHA256;
        break;
    case TC_MGF1_SHA384:
        hashType = TC_HASH_TYPE_SHA384;
        break;
    case TC_MGF1_SHA512:
        hashType = TC_HASH_TYPE_SHA512;
        break;
    default:
        return TC_ERR_BAD_ARG;
    }
    return ApplyMgf1(hashType, seed, seedLen, out, outLen);
}

int MapHashToMgf(int hashType)
{
    switch (hashType) {
    case TC_HASH_TYPE_SHA:
        return TC_MGF1_SHA1;
    case TC_HASH_TYPE_SHA224:
        return TC_MGF1_SHA224;
    case TC_HASH_TYPE_SHA256:
        return TC_MGF1_SHA256;
    case TC_HASH_TYPE_SHA384:
        return TC_MGF1_SHA384;
    case TC_HASH_TYPE_SHA512:
        return TC_MGF1_SHA512;
    default:
        return 0;
    }
}

} // namespace tirn

using namespace tirn;

// Expects data as the unpadding returns it, salt first and then hash. Hashes 8 zero bytes, mHash
// and the salt again and compares the result with the recovered hash; 0 means a match.
extern "C" int tc_RsaPssCheckPaddingSalt(const uint8_t* mHash, uint32_t mHashLen, const uint8_t* data,
                                         uint32_t dataLen, int hashType, int saltLen, int modBits)
{
    const int hLen = tc_HashGetDigestSize(hashType);
    if (mHash == nullptr || data == nullptr || hLen < 0 || mHashLen != static_cast<uint32_t>(hLen))
        return TC_ERR_BAD_ARG;
    if (saltLen == TC_RSA_PSS_SALT_DEFAULT)
        saltLen = DefaultPssSaltLength(hLen, modBits);
    // The data must be exactly salt plus hash. This also bounds the copies below, as neither part
    // exceeds one digest.
    if (saltLen < TC_RSA_PSS_SALT_DEFAULT || saltLen > hLen ||
        uint64_t{mHashLen} + static_cast<uint32_t>(saltLen) != dataLen)
        return TC_ERR_PSS_SALT_LEN;

    const uint32_t sLen = static_cast<uint32_t>(saltLen);
    uint8_t mPrime[kPssZeros + 2 * kMaxDigest];
    memset(mPrime, 0, kPssZeros);
    memcpy(mPrime + kPssZeros, mHash, mHashLen);
    memcpy(mPrime + kPssZeros + mHashLen, data, sLen);
    uint8_t h[kMaxDigest];
    const int ret = tc_Hash(hashType, mPrime, kPssZeros + mHashLen + sLen, h, kMaxDigest);
    if (ret != 0)
        return ret;
    return ct::Compare(h, data + sLen, mHashLen) == 0 ? 0 : TC_ERR_BAD_PADDING;
}

// The form for a salt as long as the hash. A 62-byte salt beside a 64-byte hash is refused here
// and needs the function above.
extern "C" int tc_RsaPssCheckPadding(const uint8_t* mHash, uint32_t mHashLen, const uint8_t* data,
                                     uint32_t dataLen, int hashType)
{
    const int hLen = tc_HashGetDigestSize(hashType);
    if (mHash == nullptr || data == nullptr || hLen < 0 || mHashLen != static_cast<uint32_t>(hLen))
        return TC_ERR_BAD_ARG;
    if (dataLen != 2 * mHashLen)
        return TC_ERR_PSS_SALT_LEN;
    // The salt length is given outright, so the modulus length is not consulted and 0 will do.
    return tc_RsaPssCheckPaddingSalt(mHash, mHashLen, data, dataLen, hashType, hLen, 0);
}
