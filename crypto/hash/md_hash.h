// The update/final/copy machinery shared by the Merkle-Damgard digests
// (MD5, SHA-1, SHA-2). Each digest supplies a traits type:
//   State        its public record (fields digest, block, buffered, loLen, hiLen, heap)
//   Word         chaining word type
//   kBlock       block size in bytes
//   kDigest      bytes written by final
//   kBigEndian   word order of digest and length field
//   kNullFirst   whether "null data, length 0" is answered before the
//                buffered-count check (it is for SHA-1 and SHA-224/256)
//   kInit        initial chaining value
//   Blocks(digest, data, count)   compression of whole blocks
#ifndef TIRN_HASH_MD_HASH_H
#define TIRN_HASH_MD_HASH_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "internal/util.h"
#include "tirncrypt/error.h"

namespace tirn::md {

// Starts a new message. The block buffer is not cleared: with buffered at 0, its bytes are written
// by Update or Final before they are compressed.
template <typename T>
int Init(typename T::State* s, void* heap)
{
    if (s == nullptr)
        return TC_ERR_BAD_ARG;
    // Stops the build if a record's digest field and the initial value differ in size, which would
    // make the copy below overrun or fall short.
    static_assert(sizeof s->digest == sizeof T::kInit);
    memcpy(s->digest, std::data(T::kInit), sizeof s->digest);
    s->buffered = 0;
    s->loLen = 0;
    s->hiLen = 0;
    s->heap = heap;
    return 0;
}

// Absorbs input in three stages: top up a partly filled block, compress whole blocks straight from
// the caller's memory, then keep the tail. Between calls buffered stays below kBlock, and the
// later stages and Final rely on that.
template <typename T>
int Update(typename T::State* s, const uint8_t* data, uint32_t len)
{
    // Null data is accepted with length 0 and refused with a length.
    if (s == nullptr || (data == nullptr && len != 0))
        return TC_ERR_BAD_ARG;
    if constexpr (T::kNullFirst) {
        if (data == nullptr)
            return 0;
    }
    // Checked before the counters change, so a refused call leaves the record as it was.
    if (s->buffered >= T::kBlock)
        return TC_ERR_BUFFER;
    if constexpr (!T::kNullFirst) {
        if (data == nullptr)
            return 0;
    }

    // The byte count is split over two fields. An unsigned sum smaller than its start has wrapped:
    // with 32-bit counts, 0xfffffff0 + 0x20 gives 0x10, so one is carried into hiLen.
    const auto lo = s->loLen;
    s->loLen = static_cast<decltype(lo)>(lo + len);
    if (s->loLen < lo)
        s->hiLen++;

    size_t left = len;
    if (s->buffered != 0) {
        // With a 64-byte block, 60 bytes buffered and 10 arriving, take is 4; the block is
        // compressed and 6 bytes go on to the later stages.
        const size_t take = left < T::kBlock - s->buffered ? left : T::kBlock - s->buffered;
        memcpy(s->block + s->buffered, data, take);
        s->buffered += static_cast<uint32_t>(take);
        data += take;
        left -= take;
        // Still short of a block means the input is used up, so nothing remains for the stages
        // below.
        if (s->buffered < T::kBlock)
            return 0;
        // The buffered block precedes the rest of the input and has to be compressed first.
        T::Blocks(s->digest, s->block, 1);
        s->buffered = 0;
    }
    if (left >= T::kBlock) {
        // For 200 bytes and a 64-byte block n is 3: 192 bytes are compressed in one call and 8 are
        // left over.
        const size_t n = left / T::kBlock;
        T::Blocks(s->digest, data, n);
        data += n * T::kBlock;
        left -= n * T::kBlock;
    }
    if (left != 0) {
        // The buffer is empty at this point, so the tail starts at offset 0, and it is shorter
        // than a block.
        memcpy(s->block, data, left);
        s->buffered = static_cast<uint32_t>(left);
    }
    return 0;
}

// The width comes from the value's own type, since Final stores both digest words and length
// counts through this function.
template <typename T, typename W>
inline void StoreWord(uint8_t* p, W v)
{
    if constexpr (sizeof(W) == 8) {
        if constexpr (T::kBigEndian)
            StoreBe64(p, v);
        else
            StoreLe64(p, v);
    } else {
        if constexpr (T::kBigEndian)
            StoreBe32(p, v);
        else
            StoreLe32(p, v);
    }
}

// Appends 0x80, zeros and the message length in bits, compresses, writes the digest and resets the
// record for a new message.
template <typename T>
int Final(typename T::State* s, uint8_t* out)
{
    if (s == nullptr || out == nullptr)
        return TC_ERR_BAD_ARG;
    // A corrupted or foreign record would place the pad byte out of bounds.
    if (s->buffered >= T::kBlock)
        return TC_ERR_BUFFER;

    using Count = decltype(s->loLen);
    constexpr size_t kCountBytes = sizeof(Count);
    // The length field fills the end of the last block: 64 - 2 * 4 = 56 for a 64-byte block with
    // 4-byte counts.
    constexpr size_t kLenAt = T::kBlock - 2 * kCountBytes;
    uint8_t* b = s->block;
    size_t n = s->buffered;
    b[n++] = 0x80;
    // With kLenAt at 56, 55 buffered bytes plus the pad byte just fit. 56 bytes make n 57, so this
    // block is zero-filled and compressed and the length goes into another one.
    if (n > kLenAt) {
        memset(b + n, 0, T::kBlock - n);
        T::Blocks(s->digest, b, 1);
        n = 0;
    }
    memset(b + n, 0, kLenAt - n);
    // Bytes become bits by a shift of 3 across both counts, and the top three bits of loLen move
    // into the high half. With 32-bit counts, 0x20000000 bytes give hiBits 1 and loBits 0.
    const Count hiBits = static_cast<Count>((s->hiLen << 3) | (s->loLen >> (8 * kCountBytes - 3)));
    const Count loBits = static_cast<Count>(s->loLen << 3);
    if constexpr (T::kBigEndian) {
        StoreWord<T>(b + kLenAt, hiBits);
        StoreWord<T>(b + kLenAt + kCountBytes, loBits);
    } else {
        StoreWord<T>(b + kLenAt, loBits);
        StoreWord<T>(b + kLenAt + kCountBytes, hiBits);
    }
    T::Blocks(s->digest, b, 1);

    using Word = typename T::Word;
    // kDigest may be smaller than the chaining value: SHA-224 writes 28 / 4 = 7 of its 8 words.
    for (size_t i = 0; i < T::kDigest / sizeof(Word); i++)
        StoreWord<T>(out + i * sizeof(Word), s->digest[i]);
    // Keeps the heap pointer the record was set up with.
    return Init<T>(s, s->heap);
}

// Finishes a copy, because Final pads and resets the record it is given; the caller can go on
// updating the original.
template <typename T>
int GetHash(const typename T::State* s, uint8_t* out)
{
    if (s == nullptr || out == nullptr)
        return TC_ERR_BAD_ARG;
    typename T::State copy;
    memcpy(&copy, s, sizeof copy);
    return Final<T>(&copy, out);
}

// Chaining value big-endian, the first `bytes` of it, without finishing.
template <typename T, size_t Bytes>
int RawDigest(const typename T::State* s, uint8_t* out)
{
    if (s == nullptr || out == nullptr)
        return TC_ERR_BAD_ARG;
    using Word = typename T::Word;
    // Covers just the blocks compressed so far. Bytes still waiting in the buffer have no effect
    // on the result.
    for (size_t i = 0; i < Bytes / sizeof(Word); i++)
        StoreWord<T>(out + i * sizeof(Word), s->digest[i]);
    return 0;
}

template <typename State>
int Copy(const State* src, State* dst)
{
    if (src == nullptr || dst == nullptr)
        return TC_ERR_BAD_ARG;
    // memmove permits src and dst to be the same record. The heap pointer is copied as well, so
    // both records then refer to the same heap.
    memmove(dst, src, sizeof *dst);
    return 0;
}

} // namespace tirn::md

// The public calls every Merkle-Damgard digest offers, over its traits.
#define TIRN_MD_PUBLIC_CALLS(Prefix, Traits)                                                        \
    int tc_##Prefix##InitWithHeap(Traits::State* s, void* heap, int)                               \
    {                                                                                              \
        return tirn::md::Init<Traits>(s, heap);                                                    \
    }                                                                                              \
    int tc_##Prefix##Init(Traits::State* s) { return tirn::md::Init<Traits>(s, nullptr); }         \
    int tc_##Prefix##Update(Traits::State* s, const uint8_t* data, uint32_t len)                   \
    {                                                                                              \
        return tirn::md::Update<Traits>(s, data, len);                                             \
    }                                                                                              \
    int tc_##Prefix##Final(Traits::State* s, uint8_t* out) { return tirn::md::Final<Traits>(s, out); } \
    int tc_##Prefix##GetHash(const Traits::State* s, uint8_t* out)                                 \
    {                                                                                              \
        return tirn::md::GetHash<Traits>(s, out);                                                  \
    }                                                                                              \
    int tc_##Prefix##Copy(const Traits::State* src, Traits::State* dst) { return tirn::md::Copy(src, dst); } \
    void tc_##Prefix##Free(Traits::State*) {}

#endif
