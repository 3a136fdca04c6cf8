// Poly1305 with 44/44/42-bit limbs and 128-bit products, and the AEAD MAC
// helpers built on it.
#include "tirncrypt/poly1305.h"

#include "symcipher/poly1305_backend.h"
#include "internal/util.h"
#include "tirncrypt/error.h"

namespace tirn::poly1305 {
namespace {

using u128 = unsigned __int128;

// One block; hibit is 2^128 in the top limb's position (1 << 40), or 0 for
// the padded last block.
void Block(uint64_t* h, const uint64_t* r, const uint8_t* m, uint64_t hibit)
{
    // Cuts the 128-bit block at bits 44 and 88: the middle limb joins the top 20 bits of t0 to the
    // low 24 of t1, and the last 40 bits of t1 form the top limb, leaving bit 40 free for hibit.
    // The sums are not carried; Multiply's 128-bit products have room for the extra bit.
    const uint64_t t0 = LoadLe64(m), t1 = LoadLe64(m + 8);
    const uint64_t sum[3] = {h[0] + (t0 & kMask44), h[1] + (((t0 >> 44) | (t1 << 20)) & kMask44),
                             h[2] + (((t1 >> 24) & kMask42) | hibit)};
    Multiply(sum, r, h);
}

void Process(Poly1305State* ctx, const uint8_t* m, size_t blocks)
{
    // A BlocksFn adds 2^128 to each block, which is wrong once finished is set, so that state goes
    // to the portable code, which checks the flag.
    BlocksFn f = ctx->finished ? nullptr : SimdBlocks(blocks);
    if (f != nullptr)
        f(ctx, m, blocks);
    else
        PortableBlocks(ctx, m, blocks);
}

// Keeps leftover below 16 between calls, so any split of a message gives the same tag. With 10
// bytes buffered and 30 arriving, 6 complete the buffer, one block is taken straight from m and 8
// are buffered.
int Feed(Poly1305State* ctx, const uint8_t* m, size_t bytes)
{
    if (ctx->leftover > 0) {
        size_t want = TC_POLY1305_BLOCK_SIZE - ctx->leftover;
        if (want > bytes)
            want = bytes;
        for (size_t i = 0; i < want; i++)
            ctx->buffer[ctx->leftover + i] = m[i];
        ctx->leftover += want;
        m += want;
        bytes -= want;
        if (ctx->leftover < TC_POLY1305_BLOCK_SIZE)
            return 0;
        PortableBlocks(ctx, ctx->buffer, 1);
        ctx->leftover = 0;
    }
    const size_t blocks = bytes / TC_POLY1305_BLOCK_SIZE;
    if (blocks > 0) {
        Process(ctx, m, blocks);
        m += blocks * TC_POLY1305_BLOCK_SIZE;
        bytes -= blocks * TC_POLY1305_BLOCK_SIZE;
    }
    for (size_t i = 0; i < bytes; i++)
        ctx->buffer[i] = m[i];
    // Overwriting is correct: leftover was zero on entry or was reset after the buffered block.
    ctx->leftover = bytes;
    return 0;
}

constexpr uint8_t kZeros[TC_POLY1305_BLOCK_SIZE] = {};

} // namespace

void Multiply(const uint64_t* a, const uint64_t* r, uint64_t* out)
{
    // Products of limb weight 2^132 wrap to 4 * 2^130, which is 4 * 5 = 20 modulo 2^130 - 5, hence
    // the factor.
    const uint64_t s1 = r[1] * 20, s2 = r[2] * 20;
    u128 d0 = u128{a[0]} * r[0] + u128{a[1]} * s2 + u128{a[2]} * s1;
    u128 d1 = u128{a[0]} * r[1] + u128{a[1]} * r[0] + u128{a[2]} * s2;
    u128 d2 = u128{a[0]} * r[2] + u128{a[1]} * r[1] + u128{a[2]} * r[0];

    // All products are complete before out is written, which is what lets out alias a. The carry
    // out of the top limb returns times 5, and the last carry may leave out[1] slightly above 44
    // bits.
    uint64_t c = static_cast<uint64_t>(d0 >> 44);
    out[0] = static_cast<uint64_t>(d0) & kMask44;
    d1 += c;
    c = static_cast<uint64_t>(d1 >> 44);
    out[1] = static_cast<uint64_t>(d1) & kMask44;
    d2 += c;
    c = static_cast<uint64_t>(d2 >> 42);
    out[2] = static_cast<uint64_t>(d2) & kMask42;
    out[0] += c * 5;
    c = out[0] >> 44;
    out[0] &= kMask44;
    out[1] += c;
}

void Normalize(uint64_t* h)
{
    // The first round can carry into h[1] again, and the second settles that. The result is below
    // 2^130 but may still be at or above p.
    for (int round = 0; round < 2; round++) {
        uint64_t c = h[1] >> 44;
        h[1] &= kMask44;
        h[2] += c;
        c = h[2] >> 42;
        h[2] &= kMask42;
        h[0] += c * 5;
        c = h[0] >> 44;
        h[0] &= kMask44;
        h[1] += c;
    }
}

void PortableBlocks(Poly1305State* ctx, const uint8_t* m, size_t blocks)
{
    // The top limb starts at bit 88, so 2^128 is its bit 40.
    const uint64_t hibit = ctx->finished ? 0 : uint64_t{1} << 40;
    for (size_t i = 0; i < blocks; i++, m += TC_POLY1305_BLOCK_SIZE)
        Block(ctx->h, ctx->r, m, hibit);
}

} // namespace tirn::poly1305

using namespace tirn::poly1305;

extern "C" {

int tc_Poly1305SetKey(Poly1305State* ctx, const uint8_t* key, uint32_t keySz)
{
    if (ctx == nullptr || key == nullptr || keySz != TC_POLY1305_KEY_SIZE)
        return TC_ERR_BAD_ARG;
    // Clamps r. The cleared low two bits of hi also make r1 + (r1 >> 2) exact in ToRadix64.
    const uint64_t lo = tirn::LoadLe64(key) & 0x0FFFFFFC0FFFFFFFull;
    const uint64_t hi = tirn::LoadLe64(key + 8) & 0x0FFFFFFC0FFFFFFCull;
    ctx->r[0] = lo & kMask44;
    ctx->r[1] = ((lo >> 44) | (hi << 20)) & kMask44;
    ctx->r[2] = (hi >> 24) & kMask42;
    ctx->h[0] = ctx->h[1] = ctx->h[2] = 0;
    ctx->pad[0] = tirn::LoadLe64(key + 16);
    ctx->pad[1] = tirn::LoadLe64(key + 24);
    ctx->leftover = 0;
    ctx->finished = 0;
    return 0;
}

int tc_Poly1305Update(Poly1305State* ctx, const uint8_t* m, uint32_t bytes)
{
    if (ctx == nullptr || (m == nullptr && bytes > 0))
        return TC_ERR_BAD_ARG;
    if (bytes == 0)
        return 0;
    return Feed(ctx, m, bytes);
}

int tc_Poly1305Final(Poly1305State* ctx, uint8_t* tag)
{
    if (ctx == nullptr || tag == nullptr)
        return TC_ERR_BAD_ARG;
    // A message ending on a block boundary gets no extra block; an empty one leaves h zero, so its
    // tag is the pad itself.
    if (ctx->leftover > 0) {
        size_t i = ctx->leftover;
        ctx->buffer[i++] = 1;
        for (; i < TC_POLY1305_BLOCK_SIZE; i++)
            ctx->buffer[i] = 0;
        // Must be set before PortableBlocks: the 1 byte already marks the end, so 2^128 must not
        // be added.
        ctx->finished = 1;
        PortableBlocks(ctx, ctx->buffer, 1);
    }
    Normalize(ctx->h);
    uint64_t h0 = ctx->h[0], h1 = ctx->h[1], h2 = ctx->h[2], c;

    // h - p = h + 5 - 2^130, taken when it does not go negative.
    uint64_t g0 = h0 + 5;
    c = g0 >> 44;
    g0 &= kMask44;
    uint64_t g1 = h1 + c;
    c = g1 >> 44;
    g1 &= kMask44;
    // Left unmasked so that a borrow shows in bit 63. For h = p the carries ripple through and g2
    // is 0, so the reduced value 0 is chosen, without a branch on secret data.
    const uint64_t g2 = h2 + c - (uint64_t{1} << 42);
    const uint64_t keep = tirn::ct::MaskFromBit64(g2 >> 63); // all ones: h < p
    h0 = (h0 & keep) | (g0 & ~keep);
    h1 = (h1 & keep) | (g1 & ~keep);
    h2 = (h2 & keep) | (g2 & kMask42 & ~keep);

    const uint64_t t0 = ctx->pad[0], t1 = ctx->pad[1];
    h0 += t0 & kMask44;
    c = h0 >> 44;
    h0 &= kMask44;
    h1 += (((t0 >> 44) | (t1 << 20)) & kMask44) + c;
    c = h1 >> 44;
    h1 &= kMask44;
    h2 += ((t1 >> 24) & kMask42) + c;
    h2 &= kMask42;
    // The tag is the sum modulo 2^128: the shift by 24 drops the top two bits of h2.
    tirn::StoreLe64(tag, h0 | (h1 << 44));
    tirn::StoreLe64(tag + 8, (h1 >> 20) | (h2 << 24));

    // Another message needs tc_Poly1305SetKey first, which also resets leftover and finished.
    tirn::SecureZero(ctx->r, sizeof(ctx->r));
    tirn::SecureZero(ctx->h, sizeof(ctx->h));
    tirn::SecureZero(ctx->pad, sizeof(ctx->pad));
    return 0;
}

int tc_Poly1305_Pad(Poly1305State* ctx, uint32_t lenToPad)
{
    if (ctx == nullptr)
        return TC_ERR_BAD_ARG;
    // The outer remainder turns 16 into 0: length 20 gives 12 zeros, length 32 none. Only lenToPad
    // counts, so the padded part must have begun on a block boundary.
    const uint32_t n = (TC_POLY1305_BLOCK_SIZE - lenToPad % TC_POLY1305_BLOCK_SIZE) % TC_POLY1305_BLOCK_SIZE;
    if (n == 0)
        return 0;
    return tc_Poly1305Update(ctx, kZeros, n);
}

int tc_Poly1305_EncodeSizes64(Poly1305State* ctx, uint64_t aadSz, uint64_t dataSz)
{
    if (ctx == nullptr)
        return TC_ERR_BAD_ARG;
    uint8_t block[16];
    tirn::StoreLe64(block, aadSz);
    tirn::StoreLe64(block + 8, dataSz);
    return tc_Poly1305Update(ctx, block, sizeof(block));
}

int tc_Poly1305_EncodeSizes(Poly1305State* ctx, uint32_t aadSz, uint32_t dataSz)
{
    return tc_Poly1305_EncodeSizes64(ctx, aadSz, dataSz);
}

// Expects a freshly keyed ctx. Both parts are padded to whole blocks before the lengths, so Final
// finds nothing buffered.
int tc_Poly1305_AeadMac(Poly1305State* ctx, const uint8_t* additional, uint32_t addSz, const uint8_t* input,
                        uint32_t sz, uint8_t* tag, uint32_t tagSz)
{
    if (ctx == nullptr || input == nullptr || tag == nullptr || tagSz < TC_POLY1305_DIGEST_SIZE ||
        (additional == nullptr && addSz > 0))
        return TC_ERR_BAD_ARG;
    int ret = tc_Poly1305Update(ctx, additional, addSz);
    if (ret == 0)
        ret = tc_Poly1305_Pad(ctx, addSz);
    if (ret == 0)
        ret = tc_Poly1305Update(ctx, input, sz);
    if (ret == 0)
        ret = tc_Poly1305_Pad(ctx, sz);
    if (ret == 0)
        ret = tc_Poly1305_EncodeSizes(ctx, addSz, sz);
    if (ret == 0)
        ret = tc_Poly1305Final(ctx, tag);
    return ret;
}

} // extern "C"
