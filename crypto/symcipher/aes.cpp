// AES key schedule, CBC, GCM and GMAC on top of the block-level code paths.
#include "tirncrypt/aes.h"

#include "symcipher/aes_backend.h"
#include "internal/cpu.h"
#include "internal/util.h"
#include "tirncrypt/error.h"

namespace tirn::aes {
namespace {

// Encrypts and decrypts with AES in CBC and GCM mode and computes GMAC tags as GCM over an empty
// text. Setting a key fills the round keys and the round count, by which later calls recognise a
// keyed state; the GCM key calls also derive the hash key H. Operations check their arguments,
// take a backend from Select and leave the block work to it. The register reg serves both as the
// CBC IV and as the stored GCM IV, so setting one replaces the other, and setting a key rewrites
// it too.
constexpr uint8_t kRcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};

// Takes the first backend whose getter returns non-null, so the order of the tests is the order of
// preference. The portable one comes last and is returned by reference, so callers never have to
// handle a missing backend.
const Backend& Select()
{
    if (const Backend* b = VaesBackend())
        return *b;
    if (const Backend* b = Vaes256Backend())
        return *b;
    if (const Backend* b = AesNiBackend())
        return *b;
    if (const Backend* b = ArmCeBackend())
        return *b;
    return PortableBackend();
}

bool Keyed(const AesState* aes)
{
    // ExpandKey sets rounds to the key words plus 6, so 16, 24 and 32-byte keys give 10, 12 and
    // 14.
    return aes->rounds == 10 || aes->rounds == 12 || aes->rounds == 14;
}

bool ValidStoredIvSize(uint32_t len)
{
    return len == 8 || len == 12 || len == 16;
}

// 2^64 - 1 encryptions for a 12-byte IV, 2^32 - 1 for the others.
void StartInvocations(AesState* aes, uint32_t ivSz)
{
    aes->nonceSz = ivSz;
    aes->invokeCtr[0] = 0;
    // Word 0 is the low half of the count and word 1 the high half, and both at all ones means
    // exhausted. Starting the high half at all ones therefore leaves 2^32 - 1 steps of the low
    // half.
    aes->invokeCtr[1] = ivSz == TC_GCM_NONCE_MID_SIZE ? 0 : 0xFFFFFFFFu;
}

bool ValidKeyLength(uint32_t len)
{
    return len == 16 || len == 24 || len == 32;
}

uint8_t Xt(uint8_t b)
{
    // Doubling in GF(2^8): the mask is all ones only if the top bit was set, so 0x80 becomes 0x1b
    // and 0x01 becomes 0x02. Using a mask instead of a branch keeps the timing independent of the
    // key-derived byte.
    return static_cast<uint8_t>((b << 1) ^ (0x1b & (0u - (b >> 7))));
}

uint32_t InvMixColumn(uint32_t w)
{
    uint8_t a[4], out[4];
    for (int i = 0; i < 4; i++)
        a[i] = static_cast<uint8_t>(w >> (24 - 8 * i));
    for (int i = 0; i < 4; i++) {
        // 14, 11, 13, 9 times the bytes from this row on, built from x, x^2, x^3.
        uint8_t acc = 0;
        const uint8_t m[4] = {14, 11, 13, 9};
        for (int j = 0; j < 4; j++) {
            const uint8_t v = a[(i + j) % 4], v2 = Xt(v), v4 = Xt(v2), v8 = Xt(v4);
            // All four factors contain 8, so v8 is the starting value and the lower bits add the
            // rest: 14 is 8+4+2, 11 is 8+2+1, 13 is 8+4+1 and 9 is 8+1. Addition here is XOR.
            uint8_t p = v8;
            if (m[j] & 4)
                p ^= v4;
            if (m[j] & 2)
                p ^= v2;
            if (m[j] & 1)
                p ^= v;
            acc ^= p;
        }
        out[i] = acc;
    }
    return LoadBe32(out);
}

// Expects a keyLen already accepted by ValidKeyLength. The schedule takes 44, 52 or 60 words for
// 16, 24 or 32-byte keys.
void ExpandKey(AesState* aes, const uint8_t* key, uint32_t keyLen, int dir)
{
    const uint32_t nk = keyLen / 4;
    const uint32_t rounds = nk + 6;
    const uint32_t total = 4 * (rounds + 1);
    uint32_t* w = aes->key;
    for (uint32_t i = 0; i < nk; i++)
        w[i] = LoadBe32(key + 4 * i);
    for (uint32_t i = nk; i < total; i++) {
        uint32_t t = w[i - 1];
        // Every nk-th word is rotated by a byte, substituted and given a round constant. A 16-byte
        // key reaches i = 40 and so uses the last entry, kRcon[9]. Only 32-byte keys take the
        // extra substitution halfway, at i = 12, 20 and so on.
        if (i % nk == 0)
            t = SubWord((t << 8) | (t >> 24)) ^ (uint32_t{kRcon[i / nk - 1]} << 24);
        else if (nk > 6 && i % nk == 4)
            t = SubWord(t);
        w[i] = w[i - nk] ^ t;
    }
    aes->rounds = rounds;
    aes->keySize = keyLen;
    if (dir != TC_AES_DECRYPTION)
        return;
    // Equivalent inverse cipher: round keys reversed, InvMixColumns on the inner ones.
    for (uint32_t i = 0, j = 4 * rounds; i < j; i += 4, j -= 4)
        for (uint32_t k = 0; k < 4; k++) {
            // Whole round keys trade places while the word order inside each stays. With 10 rounds
            // i and j run from 0 and 40 to 20, where the middle key is left in place.
            const uint32_t t = w[i + k];
            w[i + k] = w[j + k];
            w[j + k] = t;
        }
    // The first and last round keys are skipped because they are added outside the rounds that
    // contain InvMixColumns.
    for (uint32_t i = 4; i < 4 * rounds; i++)
        w[i] = InvMixColumn(w[i]);
}

// 1 when there are whole blocks to process, else the call's result.
int CheckCbc(const AesState* aes, const uint8_t* out, const uint8_t* in, uint32_t sz)
{
    if (aes == nullptr || out == nullptr || in == nullptr)
        return TC_ERR_BAD_ARG;
    // Null pointers are refused even for an empty input, but an empty input succeeds before the
    // key is looked at.
    if (sz == 0)
        return 0;
    if (sz % TC_AES_BLOCK_SIZE != 0 || !Keyed(aes))
        return TC_ERR_BAD_ARG;
    return 1;
}

// A null iv means an all-zero register; otherwise 16 bytes are read.
void SetRegister(AesState* aes, const uint8_t* iv)
{
    for (int i = 0; i < TC_AES_BLOCK_SIZE; i++)
        aes->reg[i] = iv != nullptr ? iv[i] : 0;
}

void Inc32(uint8_t* block)
{
    // Only the last four bytes count, wrapping modulo 2^32 with no carry into the first twelve, as
    // GCM defines its counter.
    StoreBe32(block + 12, LoadBe32(block + 12) + 1);
}

void PreCounter(const Backend& be, const AesState* aes, const uint8_t* iv, uint32_t ivSz, uint8_t* j0)
{
    // A 12-byte IV is used directly, followed by the 32-bit value 1. Other lengths are hashed
    // under H together with a block holding the bit length, 128 for a 16-byte IV, so H must be set
    // by then.
    if (ivSz == TC_GCM_NONCE_MID_SIZE) {
        for (int i = 0; i < 12; i++)
            j0[i] = iv[i];
        StoreBe32(j0 + 12, 1);
        return;
    }
    uint8_t lengths[16] = {};
    for (int i = 0; i < 16; i++)
        j0[i] = 0;
    be.ghash(aes, j0, iv, ivSz);
    StoreBe64(lengths + 8, uint64_t{ivSz} * 8);
    be.ghash(aes, j0, lengths, sizeof(lengths));
}

// s = GHASH(A, C) without its length block: over the additional data, and
// over the ciphertext unless the caller hashes it itself (c null).
void HashAadAndText(const Backend& be, const AesState* aes, const uint8_t* aad, uint32_t aadSz, const uint8_t* c,
                    uint32_t cSz, uint8_t* s)
{
    for (int i = 0; i < 16; i++)
        s[i] = 0;
    // The additional data and the text go in through separate calls because GCM pads each to a
    // block boundary on its own.
    if (aad != nullptr && aadSz > 0)
        be.ghash(aes, s, aad, aadSz);
    if (c != nullptr && cSz > 0)
        be.ghash(aes, s, c, cSz);
}

// Full 16-byte tag E_K(J0) ^ GHASH(A, C), from s as HashAadAndText left it.
void FinishTag(const Backend& be, const AesState* aes, const uint8_t* j0, uint32_t aadSz, uint32_t cSz,
               uint8_t* s, uint8_t* tag)
{
    uint8_t lengths[16], ek[16];
    // The sizes are widened before the multiplication: 0x20000000 bytes times 8 would wrap to 0 in
    // 32 bits.
    StoreBe64(lengths, uint64_t{aadSz} * 8);
    StoreBe64(lengths + 8, uint64_t{cSz} * 8);
    be.ghash(aes, s, lengths, sizeof(lengths));
    be.encryptBlock(aes, j0, ek);
    for (int i = 0; i < 16; i++)
        tag[i] = ek[i] ^ s[i];
}

int GcmEncrypt(AesState* aes, uint8_t* out, const uint8_t* in, uint32_t sz, const uint8_t* iv, uint32_t ivSz,
               uint8_t* tag, uint32_t tagSz, const uint8_t* aad, uint32_t aadSz)
{
    if (aes == nullptr || ivSz == 0 || tagSz < TC_GCM_AUTH_TAG_MIN_SIZE || tagSz > TC_GCM_AUTH_TAG_MAX_SIZE)
        return TC_ERR_BAD_ARG;
    if (iv == nullptr || (sz > 0 && (in == nullptr || out == nullptr)) || (aad == nullptr && aadSz > 0) ||
        !Keyed(aes))
        return TC_ERR_BAD_ARG;
    const Backend& be = Select();
    uint8_t j0[16], ctr[16];
    PreCounter(be, aes, iv, ivSz, j0);
    for (int i = 0; i < 16; i++)
        ctr[i] = j0[i];
    // The text starts at J0 + 1, because the encryption of J0 itself masks the tag.
    Inc32(ctr);
    // Without a tag buffer only the encryption is done, though tagSz had to be in range all the
    // same.
    if (tag == nullptr) {
        if (sz > 0)
            be.ctr32(aes, ctr, out, in, sz);
        return 0;
    }
    uint8_t full[16];
    // The combined routine receives J0 rather than the advanced counter. The separate steps below
    // must give the same ciphertext and tag.
    if (be.gcmSeal != nullptr) {
        be.gcmSeal(aes, j0, aad, aadSz, in, out, sz, full);
    } else {
        uint8_t s[16];
        HashAadAndText(be, aes, aad, aadSz, nullptr, 0, s);
        if (sz > 0) {
            // GHASH covers the ciphertext, so encryption comes first and the hash reads out, which
            // also holds when in and out are the same buffer.
            be.ctr32(aes, ctr, out, in, sz);
            be.ghash(aes, s, out, sz);
        }
        FinishTag(be, aes, j0, aadSz, sz, s, full);
    }
    for (uint32_t i = 0; i < tagSz; i++)
        tag[i] = full[i];
    return 0;
}

int GcmDecrypt(AesState* aes, uint8_t* out, const uint8_t* in, uint32_t sz, const uint8_t* iv, uint32_t ivSz,
               const uint8_t* tag, uint32_t tagSz, const uint8_t* aad, uint32_t aadSz)
{
    if (aes == nullptr || iv == nullptr || tag == nullptr || ivSz == 0 || tagSz < 1 ||
        tagSz > TC_AES_BLOCK_SIZE || (sz > 0 && (in == nullptr || out == nullptr)))
        return TC_ERR_BAD_ARG;
    if ((aad == nullptr && aadSz > 0) || !Keyed(aes))
        return TC_ERR_BAD_ARG;
    const Backend& be = Select();
    uint8_t j0[16], expected[16], s[16];
    PreCounter(be, aes, iv, ivSz, j0);
    if (be.gcmOpen != nullptr)
        return be.gcmOpen(aes, j0, aad, aadSz, in, out, sz, tag, tagSz) ? 0 : TC_ERR_AES_GCM_AUTH;
    // On this path the tag is computed from the ciphertext and compared before anything is
    // decrypted, so a mismatch leaves out unwritten.
    HashAadAndText(be, aes, aad, aadSz, in, sz, s);
    FinishTag(be, aes, j0, aadSz, sz, s, expected);
    if (!ct::BytesEqual(expected, tag, tagSz))
        return TC_ERR_AES_GCM_AUTH;
    if (sz > 0) {
        // J0 may be advanced only now, since FinishTag needed its original value.
        Inc32(j0);
        be.ctr32(aes, j0, out, in, sz);
    }
    return 0;
}

int GcmSetKey(AesState* aes, const uint8_t* key, uint32_t keyLen)
{
    // GCM uses the forward cipher in both directions, so the schedule is an encryption one even
    // for decryption. The null IV clears reg, so a stored IV has to be set after the key.
    const int ret = tc_AesSetKey(aes, key, keyLen, nullptr, TC_AES_ENCRYPTION);
    if (ret != 0)
        return ret;
    const uint8_t zero[16] = {};
    // H is the encryption of the zero block, and every GHASH under this key depends on it.
    Select().encryptBlock(aes, zero, aes->H);
    return 0;
}

} // namespace
} // namespace tirn::aes

using namespace tirn::aes;

extern "C" {

int tc_AesInit(AesState* aes, void* heap, int devId)
{
    (void)devId;
    if (aes == nullptr)
        return TC_ERR_BAD_ARG;
    aes->heap = heap;
    return 0;
}

void tc_AesFree(AesState* aes)
{
    (void)aes;
}

int tc_AesSetKey(AesState* aes, const uint8_t* key, uint32_t keyLen, const uint8_t* iv, int dir)
{
    // All arguments are checked before anything is written, so a refused call keeps the previous
    // key and IV.
    if (aes == nullptr || !ValidKeyLength(keyLen) || key == nullptr)
        return TC_ERR_BAD_ARG;
    ExpandKey(aes, key, keyLen, dir);
    SetRegister(aes, iv);
    return 0;
}

int tc_AesSetIV(AesState* aes, const uint8_t* iv)
{
    if (aes == nullptr)
        return TC_ERR_BAD_ARG;
    SetRegister(aes, iv);
    return 0;
}

int tc_AesGetKeySize(const AesState* aes, uint32_t* keySize)
{
    if (aes == nullptr || keySize == nullptr)
        return TC_ERR_BAD_ARG;
    // Derived from the round count, so a state without a valid one reports size 0 along with the
    // error.
    switch (aes->rounds) {
    case 10:
        *keySize = 16;
        return 0;
    case 12:
        *keySize = 24;
        return 0;
    case 14:
        *keySize = 32;
        return 0;
    default:
        *keySize = 0;
        return TC_ERR_BAD_ARG;
    }
}

int tc_AesCbcEncrypt(AesState* aes, uint8_t* out, const uint8_t* in, uint32_t sz)
{
    // A trailing partial block would stay plaintext in the output: refused too.
    const int ret = CheckCbc(aes, out, in, sz);
    if (ret <= 0)
        return ret;
    Select().cbcEncrypt(aes, out, in, sz / TC_AES_BLOCK_SIZE);
    return 0;
}

int tc_AesCbcDecrypt(AesState* aes, uint8_t* out, const uint8_t* in, uint32_t sz)
{
    const int ret = CheckCbc(aes, out, in, sz);
    if (ret <= 0)
        return ret;
    // Needs a key set with TC_AES_DECRYPTION, because only then does ExpandKey build the inverse
    // schedule.
    Select().cbcDecrypt(aes, out, in, sz / TC_AES_BLOCK_SIZE);
    return 0;
}

int tc_AesGcmSetKey(AesState* aes, const uint8_t* key, uint32_t keyLen)
{
    return GcmSetKey(aes, key, keyLen);
}

int tc_AesGcmEncrypt(AesState* aes, uint8_t* out, const uint8_t* in, uint32_t sz, const uint8_t* iv,
                     uint32_t ivSz, uint8_t* authTag, uint32_t authTagSz, const uint8_t* authIn,
                     uint32_t authInSz)
{
    return GcmEncrypt(aes, out, in, sz, iv, ivSz, authTag, authTagSz, authIn, authInSz);
}

int tc_AesGcmDecrypt(AesState* aes, uint8_t* out, const uint8_t* in, uint32_t sz, const uint8_t* iv,
                     uint32_t ivSz, const uint8_t* authTag, uint32_t authTagSz, const uint8_t* authIn,
                     uint32_t authInSz)
{
    return GcmDecrypt(aes, out, in, sz, iv, ivSz, authTag, authTagSz, authIn, authInSz);
}

int tc_AesGcmSetExternalIV(AesState* aes, const uint8_t* iv, uint32_t ivSz)
{
    if (aes == nullptr || iv == nullptr || !ValidStoredIvSize(ivSz))
        return TC_ERR_BAD_ARG;
    for (uint32_t i = 0; i < ivSz; i++)
        aes->reg[i] = iv[i];
    // A new IV restarts the invocation count and records the length that
    // tc_AesGcmEncryptInternalIV will insist on.
    StartInvocations(aes, ivSz);
    return 0;
}

int tc_AesGcmSetRandomIV(AesState* aes, uint32_t ivSz, const uint8_t* fixed, uint32_t fixedSz, RngState* rng)
{
    // The fixed part is either absent or exactly 4 bytes. With it, a 12-byte IV becomes 4 fixed
    // bytes followed by 8 random ones.
    if (aes == nullptr || rng == nullptr || !ValidStoredIvSize(ivSz) || (fixed == nullptr && fixedSz != 0) ||
        (fixed != nullptr && fixedSz != 4))
        return TC_ERR_BAD_ARG;
    for (uint32_t i = 0; i < fixedSz; i++)
        aes->reg[i] = fixed[i];
    const int ret = tc_RNG_GenerateBlock(rng, aes->reg + fixedSz, ivSz - fixedSz);
    if (ret != 0)
        return ret;
    StartInvocations(aes, ivSz);
    return 0;
}

int tc_AesGcmEncryptInternalIV(AesState* aes, uint8_t* out, const uint8_t* in, uint32_t sz, uint8_t* ivOut,
                               uint32_t ivOutSz, uint8_t* authTag, uint32_t authTagSz, const uint8_t* authIn,
                               uint32_t authInSz)
{
    if (aes == nullptr || (sz > 0 && (in == nullptr || out == nullptr)) || ivOut == nullptr ||
        ivOutSz != aes->nonceSz || (authIn == nullptr && authInSz > 0))
        return TC_ERR_BAD_ARG;
    // No IV was ever set when the nonce size is none of the settable ones.
    if (!ValidStoredIvSize(ivOutSz))
        return TC_ERR_BAD_ARG;
    // Once exhausted the counter stays so: nothing moves until a new IV is set.
    if (aes->invokeCtr[0] == 0xFFFFFFFFu && aes->invokeCtr[1] == 0xFFFFFFFFu)
        return TC_ERR_AES_GCM_OVERFLOW;
    // The low word wrapping to 0 carries into the high word. The step is taken before encrypting,
    // so a call that GcmEncrypt refuses still uses up one invocation.
    if (++aes->invokeCtr[0] == 0)
        aes->invokeCtr[1]++;
    // The caller gets the IV before it is advanced below, which is the one the receiver needs.
    for (uint32_t i = 0; i < ivOutSz; i++)
        ivOut[i] = aes->reg[i];
    // GcmEncrypt fails only in its argument checks, before any encryption, so on failure the IV is
    // still unused and may stay where it is.
    const int ret = GcmEncrypt(aes, out, in, sz, aes->reg, ivOutSz, authTag, authTagSz, authIn, authInSz);
    if (ret != 0)
        return ret;
    // Steps the IV as one big-endian number, stopping at the first byte that does not wrap: an
    // ending of 00 ff becomes 01 00.
    for (uint32_t i = ivOutSz; i-- > 0;)
        if (++aes->reg[i] != 0)
            break;
    return 0;
}

int tc_GmacSetKey(GmacState* gmac, const uint8_t* key, uint32_t keyLen)
{
    if (gmac == nullptr || key == nullptr)
        return TC_ERR_BAD_ARG;
    return GcmSetKey(&gmac->aes, key, keyLen);
}

int tc_GmacComputeTag(GmacState* gmac, const uint8_t* iv, uint32_t ivSz, const uint8_t* authIn,
                      uint32_t authInSz, uint8_t* authTag, uint32_t authTagSz)
{
    if (gmac == nullptr)
        return TC_ERR_BAD_ARG;
    // With an empty text the tag depends on the IV and the additional data alone, which is what
    // makes it a GMAC.
    return GcmEncrypt(&gmac->aes, nullptr, nullptr, 0, iv, ivSz, authTag, authTagSz, authIn, authInSz);
}

int tc_GmacGenerate(const uint8_t* key, uint32_t keySz, uint8_t* iv, uint32_t ivSz, const uint8_t* authIn,
                    uint32_t authInSz, uint8_t* authTag, uint32_t authTagSz, RngState* rng)
{
    if (key == nullptr || iv == nullptr || authTag == nullptr || rng == nullptr || authTagSz == 0 ||
        (authIn == nullptr && authInSz > 0) || !ValidKeyLength(keySz) || !ValidStoredIvSize(ivSz))
        return TC_ERR_BAD_ARG;
    AesState aes;
    int ret = GcmSetKey(&aes, key, keySz);
    // The random IV is drawn after the key is set, because GcmSetKey clears reg. Here iv is an
    // output, filled only once the generator has succeeded.
    if (ret == 0)
        ret = tc_RNG_GenerateBlock(rng, aes.reg, ivSz);
    if (ret == 0) {
        for (uint32_t i = 0; i < ivSz; i++)
            iv[i] = aes.reg[i];
        ret = GcmEncrypt(&aes, nullptr, nullptr, 0, iv, ivSz, authTag, authTagSz, authIn, authInSz);
    }
    // Failures after the key setup also pass through here, so the round keys and H are wiped from
    // the stack whatever the result.
    tirn::SecureZero(&aes, sizeof(aes));
    return ret;
}

int tc_GmacVerify(const uint8_t* key, uint32_t keySz, const uint8_t* iv, uint32_t ivSz, const uint8_t* authIn,
                  uint32_t authInSz, const uint8_t* authTag, uint32_t authTagSz)
{
    if (key == nullptr || iv == nullptr || authTag == nullptr || (authIn == nullptr && authInSz > 0) ||
        authTagSz < 1 || authTagSz > TC_AES_BLOCK_SIZE || !ValidKeyLength(keySz))
        return TC_ERR_BAD_ARG;
    AesState aes;
    int ret = GcmSetKey(&aes, key, keySz);
    // Decrypting an empty text leaves just the tag comparison, so the result is 0 for a match and
    // TC_ERR_AES_GCM_AUTH for a mismatch.
    if (ret == 0)
        ret = GcmDecrypt(&aes, nullptr, nullptr, 0, iv, ivSz, authTag, authTagSz, authIn, authInSz);
    tirn::SecureZero(&aes, sizeof(aes));
    return ret;
}

} // extern "C"
