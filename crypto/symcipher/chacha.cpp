// ChaCha20 with keystream continuation across calls: a partly used block is
// recomputed when the next call needs its remaining bytes.
#include "tirncrypt/chacha.h"

#include "symcipher/chacha_backend.h"
#include "internal/util.h"
#include "tirncrypt/error.h"

namespace tirn::chacha {
namespace {

inline uint32_t Rotl(uint32_t v, int n)
{
    // n must stay between 1 and 31: a shift by 32 - n with n = 0 would be undefined. The callers
    // pass 16, 12, 8 and 7.
    return (v << n) | (v >> (32 - n));
}

// a to d are indices into x, which is updated in place; the additions wrap modulo 2^32, as the
// cipher needs.
inline void QuarterRound(uint32_t* x, int a, int b, int c, int d)
{
    x[a] += x[b];
    x[d] = Rotl(x[d] ^ x[a], 16);
    x[c] += x[d];
    x[b] = Rotl(x[b] ^ x[c], 12);
    x[a] += x[b];
    x[d] = Rotl(x[d] ^ x[a], 8);
    x[c] += x[d];
    x[b] = Rotl(x[b] ^ x[c], 7);
}

// Tries the widest vectors first. PortableBlocks needs no CPU feature, so the result is never null
// and can be called unchecked.
BlocksFn Select()
{
    if (BlocksFn f = Avx512Blocks())
        return f;
    if (BlocksFn f = Avx2Blocks())
        return f;
    return PortableBlocks;
}

// "expand 32-byte k" and "expand 16-byte k" as little-endian words.
constexpr uint32_t kSigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
constexpr uint32_t kTau[4] = {0x61707865, 0x3120646e, 0x79622d36, 0x6b206574};

} // namespace

void Block(const uint32_t* state, uint8_t* stream)
{
    uint32_t x[16];
    for (int i = 0; i < 16; i++)
        x[i] = state[i];
    for (int i = 0; i < 10; i++) {
        // Four column rounds, then four on the diagonals; ten passes make the 20 rounds.
        QuarterRound(x, 0, 4, 8, 12);
        QuarterRound(x, 1, 5, 9, 13);
        QuarterRound(x, 2, 6, 10, 14);
        QuarterRound(x, 3, 7, 11, 15);
        QuarterRound(x, 0, 5, 10, 15);
        QuarterRound(x, 1, 6, 11, 12);
        QuarterRound(x, 2, 7, 8, 13);
        QuarterRound(x, 3, 4, 9, 14);
    }
    // Adding the input state back keeps the rounds from being run backwards from the keystream,
    // which is why x is a copy.
    for (int i = 0; i < 16; i++)
        StoreLe32(stream + 4 * i, x[i] + state[i]);
    SecureZero(x, sizeof(x));
}

void PortableBlocks(const uint32_t* state, uint8_t* out, const uint8_t* in, size_t blocks)
{
    // The counter steps in this copy only; the caller advances its own state[12].
    uint32_t s[16];
    uint8_t stream[64];
    for (int i = 0; i < 16; i++)
        s[i] = state[i];
    for (size_t b = 0; b < blocks; b++, in += 64, out += 64) {
        Block(s, stream);
        for (int i = 0; i < 64; i++)
            out[i] = in[i] ^ stream[i];
        s[12]++;
    }
    SecureZero(s, sizeof(s));
    SecureZero(stream, sizeof(stream));
}

} // namespace tirn::chacha

using namespace tirn::chacha;

extern "C" {

int tc_Chacha_SetKey(ChaChaState* ctx, const uint8_t* key, uint32_t keySz)
{
    if (ctx == nullptr || key == nullptr || (keySz != 16 && keySz != 32))
        return TC_ERR_BAD_ARG;
    // Byte loads need no aligned copy of the key.
    const uint8_t* second = keySz == 32 ? key + 16 : key;
    const uint32_t* constants = keySz == 32 ? kSigma : kTau;
    // Words 0-3 hold the constants, 4-11 the key; a 16-byte key fills both halves. Words 12-15 are
    // left for tc_Chacha_SetIV.
    for (int i = 0; i < 4; i++) {
        ctx->X[i] = constants[i];
        ctx->X[4 + i] = tirn::LoadLe32(key + 4 * i);
        ctx->X[8 + i] = tirn::LoadLe32(second + 4 * i);
    }
    ctx->left = 0;
    return 0;
}

int tc_Chacha_SetIV(ChaChaState* ctx, const uint8_t* nonce, uint32_t counter)
{
    if (ctx == nullptr || nonce == nullptr)
        return TC_ERR_BAD_ARG;
    ctx->X[12] = counter;
    for (int i = 0; i < 3; i++)
        ctx->X[13 + i] = tirn::LoadLe32(nonce + 4 * i);
    ctx->left = 0;
    return 0;
}

int tc_Chacha_Process(ChaChaState* ctx, uint8_t* output, const uint8_t* input, uint32_t msglen)
{
    if (ctx == nullptr || output == nullptr || input == nullptr)
        return TC_ERR_BAD_ARG;
    if (msglen == 0)
        return 0;
    uint8_t stream[TC_CHACHA_BLOCK_SIZE];
    // left counts the unused bytes at the end of block X[12], whose counter stands still until
    // they are gone. With left = 24, the keystream resumes at byte 40; a 10-byte call leaves 14
    // and the same counter.
    if (ctx->left > 0) {
        Block(ctx->X, stream);
        const uint32_t n = msglen < ctx->left ? msglen : ctx->left;
        const uint8_t* ks = stream + TC_CHACHA_BLOCK_SIZE - ctx->left;
        for (uint32_t i = 0; i < n; i++)
            output[i] = input[i] ^ ks[i];
        ctx->left -= n;
        if (ctx->left == 0)
            ctx->X[12]++;
        input += n;
        output += n;
        msglen -= n;
    }
    // If leftover bytes remain, msglen is already 0 here and both steps below are skipped.
    const uint32_t blocks = msglen / TC_CHACHA_BLOCK_SIZE;
    if (blocks > 0) {
        Select()(ctx->X, output, input, blocks);
        ctx->X[12] += blocks;
        input += blocks * TC_CHACHA_BLOCK_SIZE;
        output += blocks * TC_CHACHA_BLOCK_SIZE;
        msglen -= blocks * TC_CHACHA_BLOCK_SIZE;
    }
    if (msglen > 0) {
        Block(ctx->X, stream);
        for (uint32_t i = 0; i < msglen; i++)
            output[i] = input[i] ^ stream[i];
        // X[12] still names this partial block, so the next call can rebuild it. From left = 0,
        // 200 bytes take 3 whole blocks and 8 bytes more, leaving left = 56.
        ctx->left = TC_CHACHA_BLOCK_SIZE - msglen;
    }
    tirn::SecureZero(stream, sizeof(stream));
    return 0;
}

void tc_Chacha_DiscardLeftover(ChaChaState* ctx)
{
    if (ctx == nullptr || ctx->left == 0)
        return;
    uint8_t zeros[TC_CHACHA_BLOCK_SIZE] = {};
    // Consuming exactly left bytes brings left to 0 and moves the counter to the next block; the
    // output is discarded.
    tc_Chacha_Process(ctx, zeros, zeros, ctx->left);
    tirn::SecureZero(zeros, sizeof(zeros));
}

} // extern "C"
