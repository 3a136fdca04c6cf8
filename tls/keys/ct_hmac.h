// The constant-time HMAC of a decrypted CBC record (the Lucky Thirteen
// countermeasure), written once over a digest's compression function. The
// content length is secret: every call for a given readable length makes
// the same compression calls and reads the same bytes. Tests instantiate it
// over counting digests to see that.
#ifndef TIRN_TLS_KEYS_CT_HMAC_H
#define TIRN_TLS_KEYS_CT_HMAC_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hash/hash_blocks.h"
#include "internal/util.h"
#include "tirncrypt/sha.h"
#include "tirncrypt/sha256.h"
#include "tirncrypt/sha512.h"

namespace tirn::ctmac {

// A digest as the constant-time HMAC sees it: chaining words, block size,
// digest size, length-field size, its initial value (from a fresh state)
// and its compression.
template <typename W, size_t Words, size_t BlockSz, size_t DigestSz, typename State, int (*InitFn)(State*),
          void (*BlocksFn)(W*, const uint8_t*, size_t)>
struct DigestOf {
    using Word = W;
    static constexpr size_t kWords = Words, kBlock = BlockSz, kDigest = DigestSz;
    static constexpr size_t kLengthField = 2 * sizeof(W);
    static void Start(Word* cv)
    {
        State s;
        InitFn(&s);
        memcpy(cv, s.digest, sizeof(Word) * kWords);
    }
    static void Blocks(Word* cv, const uint8_t* p, size_t n) { BlocksFn(cv, p, n); }
};

using Sha1Digest = DigestOf<uint32_t, 5, 64, 20, Sha1State, tc_Sha1Init, Sha1Blocks>;
using Sha256Digest = DigestOf<uint32_t, 8, 64, 32, Sha256State, tc_Sha256Init, Sha256Blocks>;
using Sha384Digest = DigestOf<uint64_t, 8, 128, 48, Sha512State, tc_Sha384Init, Sha512Blocks>;
using Sha512Digest = DigestOf<uint64_t, 8, 128, 64, Sha512State, tc_Sha512Init, Sha512Blocks>;

constexpr uint32_t kHeaderSize = 13;
// Blocks at the end that are built byte by byte under masks: enough to
// hold the end of the padded message for any padding of 0..255 bytes.
constexpr uint32_t kMaskedBlocks = 6;

template <typename H>
void StoreWords(uint8_t* out, const typename H::Word* cv, size_t bytes)
{
    for (size_t i = 0; i < bytes / sizeof(typename H::Word); i++) {
        if constexpr (sizeof(typename H::Word) == 8)
            StoreBe64(out + 8 * i, cv[i]);
        else
            StoreBe32(out + 4 * i, cv[i]);
    }
}

template <typename H>
void KeyedStart(typename H::Word* cv, const uint8_t* key, uint32_t keySz, uint8_t pad, uint8_t* block)
{
    for (uint32_t i = 0; i < H::kBlock; i++)
        block[i] = static_cast<uint8_t>((i < keySz ? key[i] : 0) ^ pad);
    H::Start(cv);
    H::Blocks(cv, block, 1);
}

// HMAC(key, header || data[0 .. contentSz)), reading data[0 .. readable).
// The caller checks: keySz <= block size, readable bounded (the arithmetic
// is 32-bit), contentSz within 255 bytes below readable for a right result.
template <typename H>
void RecordHmac(const uint8_t* key, uint32_t keySz, const uint8_t* header, const uint8_t* data, uint32_t readable,
                uint32_t contentSz, uint8_t* out)
{
    using Word = typename H::Word;
    constexpr uint32_t bs = H::kBlock;
    constexpr uint32_t lengthAndMarker = H::kLengthField + 1;

    Word inner[H::kWords];
    Word outer[H::kWords];
    Word kept[H::kWords] = {};
    uint8_t block[bs];
    KeyedStart<H>(inner, key, keySz, 0x36, block);
    KeyedStart<H>(outer, key, keySz, 0x5c, block);

    // Stream = header || data: `max` bytes can be read, the MAC covers the
    // first `real`. A content length past what can be read counts as 0.
    const uint32_t max = kHeaderSize + readable;
    const uint32_t real = kHeaderSize + (contentSz & ~ct::Less(readable, contentSz));
    const uint32_t total = (max + lengthAndMarker + bs - 1) / bs;
    const uint32_t first = total > kMaskedBlocks ? total - kMaskedBlocks : 0;

    // Blocks that lie wholly before the shortest possible content end.
    if (first > 0) {
        memcpy(block, header, kHeaderSize);
        memcpy(block + kHeaderSize, data, bs - kHeaderSize);
        H::Blocks(inner, block, 1);
        if (first > 1)
            H::Blocks(inner, data + (bs - kHeaderSize), first - 1);
    }

    // The padded message ends in block endBlock; its bit length counts the
    // key block too.
    const uint32_t endBlock = (real + lengthAndMarker - 1) / bs;
    const uint64_t bits = uint64_t{8} * (bs + real);
    for (uint32_t j = first; j < total; j++) {
        const uint32_t isEnd = ct::Equal(j, endBlock);
        for (uint32_t i = 0; i < bs; i++) {
            const uint32_t p = j * bs + i;
            uint32_t b = 0;
            if (p < kHeaderSize)
                b = header[p];
            else if (p < max)
                b = data[p - kHeaderSize];
            const uint32_t atEnd = ct::Equal(p, real);
            const uint32_t past = ct::Less(real, p);
            b = (b & ~(atEnd | past)) | (0x80 & atEnd);
            if (i >= bs - 8)
                b |= static_cast<uint32_t>(bits >> (8 * (bs - 1 - i))) & 0xff & isEnd;
            block[i] = static_cast<uint8_t>(b);
        }
        H::Blocks(inner, block, 1);
        const Word keep = static_cast<Word>(0) - static_cast<Word>(isEnd & 1);
        for (size_t w = 0; w < H::kWords; w++)
            kept[w] |= inner[w] & keep;
    }

    // Outer hash over the inner digest: one block.
    static_assert(H::kDigest + H::kLengthField + 1 <= bs);
    memset(block, 0, bs);
    StoreWords<H>(block, kept, H::kDigest);
    block[H::kDigest] = 0x80;
    StoreBe64(block + bs - 8, uint64_t{8} * (bs + H::kDigest));
    H::Blocks(outer, block, 1);
    StoreWords<H>(out, outer, H::kDigest);

    SecureZero(inner, sizeof inner);
    SecureZero(outer, sizeof outer);
    SecureZero(kept, sizeof kept);
    SecureZero(block, sizeof block);
}

} // namespace tirn::ctmac

#endif
