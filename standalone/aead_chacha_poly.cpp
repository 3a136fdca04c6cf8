// ChaCha20-Poly1305 AEAD over the library's ChaCha20 and Poly1305 calls.
// Delivered on its own: it may call nothing else, so wipes and zero blocks
// use volatile loops rather than the C library.
#include "internal/util.h"
#include "tirncrypt/aead_chacha_poly.h"
#include "tirncrypt/error.h"

namespace {

// Runs ChaCha20 and Poly1305 as one authenticated cipher, either streamed or in one call. Init
// derives the MAC key and moves the keystream to block 1; associated data, message data and Final
// must then follow in that order, which the state field enforces as it goes from READY through AAD
// to DATA. The MAC is taken over the ciphertext in both directions. One-call encryption chains the
// streaming calls, while one-call decryption makes a MAC-only pass first and writes plaintext only
// once the tag matches.
constexpr uint32_t kMaxLen = 0xFFFFFFFFu;

bool Overflows(uint32_t sofar, uint32_t more)
{
    // Written as a subtraction so the test itself cannot wrap: with sofar at 0xFFFFFFF0, more =
    // 0x0F still fits and 0x10 is refused.
    return more > kMaxLen - sofar;
}

void Wipe(ChaChaPolyAead* aead)
{
    tirn::SecureZeroNoLib(aead, sizeof(*aead));
}

// Absorbs data into the MAC and, when `cipher`, runs it through ChaCha20 in
// the order of the direction. The MAC-only form serves one-call decryption,
// which checks the tag before writing any plaintext.
int AbsorbData(ChaChaPolyAead* aead, const uint8_t* in, uint8_t* out, uint32_t sz, bool cipher)
{
    if (aead->state != TC_CHACHA20_POLY1305_STATE_READY && aead->state != TC_CHACHA20_POLY1305_STATE_AAD &&
        aead->state != TC_CHACHA20_POLY1305_STATE_DATA)
        return TC_ERR_BAD_STATE;
    // Checked before the MAC or the state changes, so a refused call leaves the context as it was.
    if (Overflows(aead->dataLen, sz))
        return TC_ERR_CHACHA_POLY_OVERFLOW;
    // The associated data is padded once, on the first data call after it. From READY, aadLen is 0
    // and there is nothing to pad.
    if (aead->state == TC_CHACHA20_POLY1305_STATE_AAD) {
        aead->state = TC_CHACHA20_POLY1305_STATE_DATA;
        const int ret = tc_Poly1305_Pad(&aead->poly, aead->aadLen);
        if (ret != 0)
            return ret;
    }
    aead->state = TC_CHACHA20_POLY1305_STATE_DATA;
    int ret;
    if (!cipher)
        ret = tc_Poly1305Update(&aead->poly, in, sz);
    else if (aead->isEncrypt) {
        // Encrypt first, since the MAC covers the ciphertext just written to out.
        ret = tc_Chacha_Process(&aead->chacha, out, in, sz);
        if (ret == 0)
            ret = tc_Poly1305Update(&aead->poly, out, sz);
    } else {
        // The MAC must read the ciphertext before decryption, which would overwrite it when in and
        // out are the same buffer.
        ret = tc_Poly1305Update(&aead->poly, in, sz);
        if (ret == 0)
            ret = tc_Chacha_Process(&aead->chacha, out, in, sz);
    }
    if (ret == 0)
        aead->dataLen += sz;
    return ret;
}

// An empty message is refused here even with associated data present, so both one-call forms need
// inSz of at least 1.
int CheckOneCall(const uint8_t* key, const uint8_t* nonce, const uint8_t* in, uint32_t inSz, const uint8_t* out,
                 const uint8_t* tag)
{
    if (key == nullptr || nonce == nullptr || in == nullptr || out == nullptr || tag == nullptr || inSz == 0)
        return TC_ERR_BAD_ARG;
    return 0;
}

} // namespace

extern "C" {

int tc_ChaCha20Poly1305_Init(ChaChaPolyAead* aead, const uint8_t* key, const uint8_t* nonce, int isEncrypt)
{
    if (aead == nullptr || key == nullptr || nonce == nullptr)
        return TC_ERR_BAD_ARG;
    Wipe(aead);
    // Only the low bit counts: 1 encrypts, 0 decrypts, and 2 would decrypt too.
    aead->isEncrypt = static_cast<uint8_t>(isEncrypt & 1);
    // The Poly1305 key is the first half of keystream block 0.
    uint8_t polyKey[TC_POLY1305_KEY_SIZE];
    // Encrypting zeros yields the raw keystream, which becomes the MAC key.
    tirn::SecureZeroNoLib(polyKey, sizeof(polyKey));
    int ret = tc_Chacha_SetKey(&aead->chacha, key, TC_CHACHA20_POLY1305_AEAD_KEYSIZE);
    if (ret == 0)
        ret = tc_Chacha_SetIV(&aead->chacha, nonce, 0);
    if (ret == 0)
        ret = tc_Chacha_Process(&aead->chacha, polyKey, polyKey, sizeof(polyKey));
    if (ret == 0)
        ret = tc_Poly1305SetKey(&aead->poly, polyKey, sizeof(polyKey));
    // The setup used 32 bytes of block 0; restarting at block 1 drops the rest, so message bytes
    // never share keystream with the MAC key.
    if (ret == 0)
        ret = tc_Chacha_SetIV(&aead->chacha, nonce, 1);
    tirn::SecureZeroNoLib(polyKey, sizeof(polyKey));
    if (ret == 0)
        aead->state = TC_CHACHA20_POLY1305_STATE_READY;
    return ret;
}

int tc_ChaCha20Poly1305_UpdateAad(ChaChaPolyAead* aead, const uint8_t* aad, uint32_t aadSz)
{
    if (aead == nullptr || (aad == nullptr && aadSz > 0))
        return TC_ERR_BAD_ARG;
    if (aead->state != TC_CHACHA20_POLY1305_STATE_READY && aead->state != TC_CHACHA20_POLY1305_STATE_AAD)
        return TC_ERR_BAD_STATE;
    if (Overflows(aead->aadLen, aadSz))
        return TC_ERR_CHACHA_POLY_OVERFLOW;
    // An empty call leaves the state alone, so it does not by itself let Final run from READY.
    if (aad == nullptr || aadSz == 0)
        return 0;
    const int ret = tc_Poly1305Update(&aead->poly, aad, aadSz);
    if (ret != 0)
        return ret;
    aead->state = TC_CHACHA20_POLY1305_STATE_AAD;
    aead->aadLen += aadSz;
    return 0;
}

int tc_ChaCha20Poly1305_UpdateData(ChaChaPolyAead* aead, const uint8_t* in, uint8_t* out, uint32_t sz)
{
    if (aead == nullptr || in == nullptr || out == nullptr)
        return TC_ERR_BAD_ARG;
    return AbsorbData(aead, in, out, sz, true);
}

int tc_ChaCha20Poly1305_Final(ChaChaPolyAead* aead, uint8_t* tag)
{
    if (aead == nullptr || tag == nullptr)
        return TC_ERR_BAD_ARG;
    if (aead->state != TC_CHACHA20_POLY1305_STATE_AAD && aead->state != TC_CHACHA20_POLY1305_STATE_DATA)
        return TC_ERR_BAD_STATE;
    int ret = 0;
    // Still in AAD means no data call came, so the padding AbsorbData would have added is due
    // here.
    if (aead->state == TC_CHACHA20_POLY1305_STATE_AAD)
        ret = tc_Poly1305_Pad(&aead->poly, aead->aadLen);
    if (ret == 0)
        ret = tc_Poly1305_Pad(&aead->poly, aead->dataLen);
    if (ret == 0)
        ret = tc_Poly1305_EncodeSizes(&aead->poly, aead->aadLen, aead->dataLen);
    if (ret == 0)
        ret = tc_Poly1305Final(&aead->poly, tag);
    // The context is spent whether or not the tag came out; another message needs a new Init.
    Wipe(aead);
    return ret;
}

int tc_ChaCha20Poly1305_Encrypt(const uint8_t* key, const uint8_t* nonce, const uint8_t* aad, uint32_t aadSz,
                                const uint8_t* in, uint32_t inSz, uint8_t* out, uint8_t* tag)
{
    int ret = CheckOneCall(key, nonce, in, inSz, out, tag);
    if (ret != 0)
        return ret;
    ChaChaPolyAead aead;
    ret = tc_ChaCha20Poly1305_Init(&aead, key, nonce, 1);
    if (ret == 0)
        ret = tc_ChaCha20Poly1305_UpdateAad(&aead, aad, aadSz);
    if (ret == 0)
        ret = tc_ChaCha20Poly1305_UpdateData(&aead, in, out, inSz);
    if (ret == 0)
        return tc_ChaCha20Poly1305_Final(&aead, tag);
    Wipe(&aead);
    return ret;
}

int tc_ChaCha20Poly1305_Decrypt(const uint8_t* key, const uint8_t* nonce, const uint8_t* aad, uint32_t aadSz,
                                const uint8_t* in, uint32_t inSz, const uint8_t* tag, uint8_t* out)
{
    int ret = CheckOneCall(key, nonce, in, inSz, out, tag);
    if (ret != 0)
        return ret;
    ChaChaPolyAead aead;
    uint8_t computed[TC_CHACHA20_POLY1305_AEAD_AUTHTAG_SIZE];
    ret = tc_ChaCha20Poly1305_Init(&aead, key, nonce, 0);
    if (ret == 0)
        ret = tc_ChaCha20Poly1305_UpdateAad(&aead, aad, aadSz);
    if (ret == 0)
        ret = AbsorbData(&aead, in, out, inSz, false);
    if (ret == 0)
        ret = tc_ChaCha20Poly1305_Final(&aead, computed);
    else
        Wipe(&aead);
    if (ret == 0)
        ret = tc_ChaCha20Poly1305_CheckTag(computed, tag);
    tirn::SecureZeroNoLib(computed, sizeof(computed));
    if (ret != 0)
        return ret;
    // Authentic: decrypt from block 1 on a fresh keystream.
    ChaChaState chacha;
    // Final has wiped the streaming context, so the key and nonce are loaded again into a cipher
    // state of its own.
    ret = tc_Chacha_SetKey(&chacha, key, TC_CHACHA20_POLY1305_AEAD_KEYSIZE);
    if (ret == 0)
        ret = tc_Chacha_SetIV(&chacha, nonce, 1);
    if (ret == 0)
        ret = tc_Chacha_Process(&chacha, out, in, inSz);
    tirn::SecureZeroNoLib(&chacha, sizeof(chacha));
    return ret;
}

int tc_ChaCha20Poly1305_CheckTag(const uint8_t* a, const uint8_t* b)
{
    if (a == nullptr || b == nullptr)
        return TC_ERR_BAD_ARG;
    return tirn::ct::BytesEqual(a, b, TC_CHACHA20_POLY1305_AEAD_AUTHTAG_SIZE) ? 0 : TC_ERR_MAC_COMPARE;
}

} // extern "C"
