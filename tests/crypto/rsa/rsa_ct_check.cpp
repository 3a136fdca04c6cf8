// Constant-time check of the RSA decryption decoders, run under valgrind
// memcheck: the opened block is marked undefined, so any branch or memory
// address that depends on it is reported as a use of uninitialised data
// and fails the run.
#include <cstdio>
#include <cstring>
#include <vector>

#include "ct.h"
#include "internal/cpu.h"
#include "rsa/rsa_pad.h"
#include "tirncrypt/hash.h"
#include "tirncrypt/rsa.h"

namespace {

using Block = std::vector<uint8_t>;
using tirntest::ct::Declassify;
using tirntest::ct::Expect;
using tirntest::ct::MarkSecret;

// Decodes a copy of block with its content secret; the result becomes
// public only after the call.
int DecodeSecret(Block block, int padType, int hashType, int mgf, uint8_t** data, uint8_t* first)
{
    // The block was passed by value, so marking and decoding leave the caller's bytes alone, and
    // CheckOaep can go on to derive damaged blocks from the same original.
    MarkSecret(block.data(), block.size());
    int ret = tirn::UnpadRsaBlock(block.data(), static_cast<uint32_t>(block.size()), data, TC_RSA_BLOCK_CRYPT,
                                  padType, hashType, mgf, nullptr, 0, 0, 0);
    // The result must be made public before the test below, or that branch would itself be
    // reported.
    Declassify(ret);
    Declassify(*data);
    if (ret > 0) {
        // The byte has its own secret mark, apart from the pointer's. It is copied out now because
        // the local block, which the pointer may lead into, is gone after the return.
        Declassify(*data, 1);
        *first = **data;
    }
    return ret;
}

// Lays out 00 02, nonzero padding, 00, then data starting with D1. With k = 128 and dataLen = 20
// the padding fills 2 to 106, the separator is at 107 and the data starts at 108. dataLen must be
// at least 1, or the last write lands past the end.
Block V15Block(uint32_t k, uint32_t dataLen)
{
    Block b(k, 0x5A);
    b[0] = 0x00;
    b[1] = 0x02;
    b[k - dataLen - 1] = 0x00;
    b[k - dataLen] = 0xD1;
    return b;
}

void CheckV15()
{
    for (uint32_t k : {128u, 256u, 300u}) {
        uint8_t* data = nullptr;
        uint8_t first = 0;
        Expect(DecodeSecret(V15Block(k, 20), TC_RSA_PAD_V15, 0, 0, &data, &first) == 20 && first == 0xD1,
               "v1.5 valid block");
        Block bad = V15Block(k, 20);
        bad[1] = 0x01;
        Expect(DecodeSecret(bad, TC_RSA_PAD_V15, 0, 0, &data, &first) == 0, "v1.5 block type 1");
        bad = V15Block(k, 20);
        // The early zero leaves three padding bytes, at 2 to 4, where PKCS#1 demands eight. A
        // decoder without that minimum would return 122 for k = 128, not 0.
        bad[5] = 0x00;
        Expect(DecodeSecret(bad, TC_RSA_PAD_V15, 0, 0, &data, &first) == 0, "v1.5 short padding");
    }
}

void CheckOaep()
{
    const uint32_t k = 256;
    for (int hashType : {TC_HASH_TYPE_SHA, TC_HASH_TYPE_SHA256}) {
        const int mgf = tirn::MapHashToMgf(hashType);
        const uint32_t L = static_cast<uint32_t>(tc_HashGetDigestSize(hashType));
        const uint8_t msg[5] = {0xD1, 2, 3, 4, 5};
        // OAEP seeds are as long as the digest; a fixed one gives the same block on every run.
        Block seed(L, 0x42);
        Block block(k);
        int ret = tirn::PadRsaBlockWithRandom(msg, sizeof msg, block.data(), k, TC_RSA_BLOCK_CRYPT, seed.data(), L,
                                              TC_RSA_PAD_OAEP, hashType, mgf, nullptr, 0, 0, 0);
        Expect(ret == 0, "OAEP encoding");
        uint8_t* data = nullptr;
        uint8_t first = 0;
        Expect(DecodeSecret(block, TC_RSA_PAD_OAEP, hashType, mgf, &data, &first) == 5 && first == 0xD1,
               "OAEP valid block");
        Block other(k);
        ret = tirn::PadRsaBlockWithRandom(msg, 1, other.data(), k, TC_RSA_BLOCK_CRYPT, seed.data(), L,
                                          TC_RSA_PAD_OAEP, hashType, mgf, nullptr, 0, 0, 0);
        Expect(ret == 0 && DecodeSecret(other, TC_RSA_PAD_OAEP, hashType, mgf, &data, &first) == 1,
               "OAEP one-byte message");
        Block bad = block;
        // Only the leading byte is wrong; the masked seed and data block behind it still decode.
        bad[0] = 0x01;
        Expect(DecodeSecret(bad, TC_RSA_PAD_OAEP, hashType, mgf, &data, &first) == 0, "OAEP leading byte");
        bad = block;
        // The masked data block starts at L + 1, which is 21 for SHA-1, so this hits its third
        // byte. The seed is unmasked with a hash of that block, so one flipped bit yields a wrong
        // seed and from it a wrong mask.
        bad[L + 3] ^= 0x80; // garbles the whole unmasked block
        Expect(DecodeSecret(bad, TC_RSA_PAD_OAEP, hashType, mgf, &data, &first) == 0, "OAEP garbled");
    }
}

void CheckCopy()
{
    const uint32_t k = 256;
    // 11 is the earliest place v1.5 data can start, after two header bytes, eight of padding and
    // the separator; 255 leaves a single byte.
    for (uint32_t start : {11u, 100u, 255u}) {
        Block block(k);
        // Each byte equals its index, so a copy from a wrong offset shows in the comparison below.
        for (uint32_t i = 0; i < k; i++)
            block[i] = static_cast<uint8_t>(i);
        uint32_t len = k - start;
        uint8_t out[256];
        // The fill value reveals writes beyond len, which the second loop looks for.
        memset(out, 0xEE, sizeof out);
        MarkSecret(block.data(), k);
        MarkSecret(start);
        MarkSecret(len);
        tirn::CopyDataHidden(block.data(), k, start, len, out, sizeof out);
        // The loops below branch on start and len, so both must be public again by then.
        Declassify(start);
        Declassify(len);
        Declassify(out, sizeof out);
        bool ok = true;
        for (uint32_t j = 0; j < len; j++)
            ok = ok && out[j] == static_cast<uint8_t>(start + j);
        for (uint32_t j = len; j < sizeof out; j++)
            ok = ok && out[j] == 0xEE;
        Expect(ok, "hidden copy");
    }
}

} // namespace

int main()
{
    return tirntest::ct::Run("RSA decoder", [] {
        // The portable digest code: the emulated CPU lacks some extensions.
        tirn::cpu::SetFeatureMask(0);
        CheckV15();
        CheckOaep();
        CheckCopy();
    });
}
