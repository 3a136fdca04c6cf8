// Record protection up to TLS 1.2: keying each direction's cipher objects,
// AES-GCM, ChaCha20-Poly1305 (RFC 7905 and the older form) and AES-CBC
// bodies, the constant-time CBC padding and MAC check, and the sequence
// numbers.
#include <string.h>

#include "internal/util.h"
#include "record/record.h"
#include "tirncrypt/error.h"
#include "tirncrypt/memory.h"

namespace tirn {
namespace {

constexpr int kMaxMacSize = 64;
constexpr int kMacScanWindow = 256; // the padding with its length byte at most

// A direction's key, IV and implicit-IV slot: a client writes with the
// client keys and reads with the server's, a server the other way round.
struct Direction {
    CipherState* cs;
    const uint8_t* key;
    const uint8_t* iv;
    uint8_t* implicitIv;
};

Direction KeysFor(SslConnection* conn, bool write)
{
    KeyMaterial& k = conn->keys;
    const bool client = !IsServerSide(conn);
    const bool clientKeys = write == client;
    return {write ? &conn->writeCipher : &conn->readCipher, clientKeys ? k.clientWriteKey : k.serverWriteKey,
        clientKeys ? k.clientWriteIv : k.serverWriteIv, write ? k.writeImplicitIv : k.readImplicitIv};
}

template <typename T> T* MakeZeroed()
{
    auto* p = static_cast<T*>(TirnSSL_Malloc(sizeof(T)));
    if (p != nullptr)
        memset(p, 0, sizeof(T));
    return p;
}

uint8_t* MakeBuffer(uint8_t*& slot, size_t n)
{
    if (slot == nullptr) {
        slot = static_cast<uint8_t*>(TirnSSL_Malloc(n));
        if (slot != nullptr)
            memset(slot, 0, n);
    }
    return slot;
}

int SetupDirection(SslConnection* conn, bool write)
{
    const CipherSpec& spec = conn->cipherSpec;
    Direction d = KeysFor(conn, write);
    switch (spec.bulkCipher) {
    case kCipherChaChaPoly: {
        if (d.cs->chacha == nullptr && (d.cs->chacha = MakeZeroed<ChaChaState>()) == nullptr)
            return TC_ERR_MEMORY;
        const int ret = tc_Chacha_SetKey(d.cs->chacha, d.key, spec.keySize);
        if (ret != 0)
            return ret;
        memcpy(d.implicitIv, d.iv, kAeadNonceSize);
        break;
    }
    case kCipherAesCbc:
    case kCipherAesGcm: {
        if (d.cs->aes == nullptr) {
            if ((d.cs->aes = MakeZeroed<AesState>()) == nullptr)
                return TC_ERR_MEMORY;
            if (tc_AesInit(d.cs->aes, conn->heap, conn->devId) != 0)
                return TC_ERR_ASYNC_INIT;
        }
        int ret;
        if (spec.bulkCipher == kCipherAesCbc) {
            ret = tc_AesSetKey(
                d.cs->aes, d.key, spec.keySize, d.iv, write ? TC_AES_ENCRYPTION : TC_AES_DECRYPTION);
        } else {
            ret = tc_AesGcmSetKey(d.cs->aes, d.key, spec.keySize);
            memcpy(d.implicitIv, d.iv, kAeadNonceSize);
            // The explicit nonce starts at a random value and counts up.
            if (ret == 0 && write && !IsTls13Connection(conn))
                ret = tc_AesGcmSetRandomIV(d.cs->aes, kAeadNonceSize, d.implicitIv, 4, conn->rng);
        }
        if (ret != 0)
            return ret;
        break;
    }
    default:
        break;
    }
    d.cs->setUp = 1;
    (write ? conn->keys.writeSeq : conn->keys.readSeq) = {0, 0};
    return 0;
}

// sequence ‖ type ‖ version ‖ length, the additional data of an AEAD record
// and the start of a MAC header.
void AdditionalData(uint8_t ad[kAeadAdditionalSize], const uint8_t seq[kSequenceSize], uint8_t type,
    uint8_t major, uint8_t minor, uint32_t length)
{
    memcpy(ad, seq, kSequenceSize);
    ad[8] = type;
    ad[9] = major;
    ad[10] = minor;
    ad[11] = static_cast<uint8_t>(length >> 8);
    ad[12] = static_cast<uint8_t>(length);
}

bool LegacyChaCha(const SslConnection* conn)
{
    return HasOption(conn, Option::LegacyChaChaPoly);
}

// RFC 7905: the implicit IV XOR the padded sequence; the older form: four
// zero bytes ‖ sequence.
void ChaChaNonce(const SslConnection* conn, const uint8_t* implicitIv, const uint8_t seq[kSequenceSize],
    uint8_t nonce[kAeadNonceSize])
{
    const bool legacy = LegacyChaCha(conn);
    for (int i = 0; i < 4; i++)
        nonce[i] = legacy ? 0 : implicitIv[i];
    for (int i = 0; i < kSequenceSize; i++)
        nonce[4 + i] = static_cast<uint8_t>((legacy ? 0 : implicitIv[4 + i]) ^ seq[i]);
}

// The older form's tag: Poly1305 over additional data, its length, the
// ciphertext and its length, with no padding between them.
int LegacyTag(Poly1305State* poly, const uint8_t* ad, uint32_t adSize, const uint8_t* ciphertext,
    uint32_t size, const uint8_t* key, uint8_t* tag)
{
    uint8_t lengths[2][8];
    StoreLe64(lengths[0], adSize);
    StoreLe64(lengths[1], size);
    int ret = tc_Poly1305SetKey(poly, key, TC_POLY1305_KEY_SIZE);
    if (ret == 0)
        ret = tc_Poly1305Update(poly, ad, adSize);
    if (ret == 0)
        ret = tc_Poly1305Update(poly, lengths[0], 8);
    if (ret == 0)
        ret = tc_Poly1305Update(poly, ciphertext, size);
    if (ret == 0)
        ret = tc_Poly1305Update(poly, lengths[1], 8);
    if (ret == 0)
        ret = tc_Poly1305Final(poly, tag);
    return ret;
}

// The one-time Poly1305 key is the first 32 bytes of block 0; the data is
// processed from block 1 on.
int ChaChaPolyKey(ChaChaState* chacha, const uint8_t nonce[kAeadNonceSize], uint8_t key[TC_POLY1305_KEY_SIZE])
{
    memset(key, 0, TC_POLY1305_KEY_SIZE);
    int ret = tc_Chacha_SetIV(chacha, nonce, 0);
    if (ret == 0)
        ret = tc_Chacha_Process(chacha, key, key, TC_POLY1305_KEY_SIZE);
    if (ret == 0)
        ret = tc_Chacha_SetIV(chacha, nonce, 1);
    return ret;
}

int ChaChaPolyTag(Poly1305State* poly, bool legacy, const uint8_t* ad, uint32_t adSize,
    const uint8_t* ciphertext, uint32_t size, const uint8_t* key, uint8_t* tag)
{
    if (legacy)
        return LegacyTag(poly, ad, adSize, ciphertext, size, key, tag);
    int ret = tc_Poly1305SetKey(poly, key, TC_POLY1305_KEY_SIZE);
    if (ret == 0)
        ret = tc_Poly1305_AeadMac(poly, ad, adSize, ciphertext, size, tag, TC_POLY1305_DIGEST_SIZE);
    return ret;
}

// The wire bytes of a record header at hdr, for the AEAD additional data.
struct HeaderFields {
    uint8_t type, major, minor;
};

HeaderFields WrittenHeader(const uint8_t* body)
{
    return {body[-5], body[-4], body[-3]};
}

HeaderFields ReadHeader(const SslConnection* conn)
{
    return {conn->record.type, conn->record.major, conn->record.minor};
}

int GcmEncrypt(SslConnection* conn, uint8_t* body, const uint8_t* content, uint32_t size)
{
    CipherState& cs = conn->writeCipher;
    const uint32_t tagSize = conn->cipherSpec.tagSize;
    if (size < kGcmExplicitSize + tagSize)
        return TIRNSSL_ERR_ENCRYPT;
    if (MakeBuffer(cs.additional, kAeadAdditionalSize) == nullptr
        || MakeBuffer(cs.nonce, kAeadNonceSize) == nullptr)
        return TC_ERR_MEMORY;
    const uint32_t length = size - tagSize - kGcmExplicitSize;
    uint8_t seq[kSequenceSize];
    NextSequenceNumber(conn, 0, seq);
    const HeaderFields h = WrittenHeader(body);
    AdditionalData(cs.additional, seq, h.type, h.major, h.minor, length);
    const int ret = tc_AesGcmEncryptInternalIV(cs.aes, body + kGcmExplicitSize, content, length, cs.nonce,
        kAeadNonceSize, body + size - tagSize, tagSize, cs.additional, kAeadAdditionalSize);
    if (ret == 0)
        memcpy(body, cs.nonce + 4, kGcmExplicitSize);
    SecureZero(cs.nonce, kAeadNonceSize);
    return ret;
}

int ChaChaEncrypt(SslConnection* conn, uint8_t* body, const uint8_t* content, uint32_t size)
{
    CipherState& cs = conn->writeCipher;
    const uint32_t tagSize = conn->cipherSpec.tagSize;
    if (size < tagSize || tagSize != TC_POLY1305_DIGEST_SIZE || cs.chacha == nullptr
        || conn->poly1305 == nullptr)
        return TIRNSSL_ERR_ENCRYPT;
    uint8_t seq[kSequenceSize], nonce[kAeadNonceSize], ad[kAeadAdditionalSize];
    NextSequenceNumber(conn, 0, seq);
    ChaChaNonce(conn, conn->keys.writeImplicitIv, seq, nonce);
    const HeaderFields h = WrittenHeader(body);
    AdditionalData(ad, seq, h.type, h.major, h.minor, size - tagSize);
    const int ret = ChaChaPolySeal(cs.chacha, conn->poly1305, LegacyChaCha(conn), nonce, ad,
        kAeadAdditionalSize, content, body, size - tagSize, body + size - tagSize);
    SecureZero(nonce, sizeof nonce);
    return ret;
}

// CBC over the body. Content held elsewhere goes straight from there into
// the body, whole blocks at a time, so it is never copied first.
int CbcEncrypt(SslConnection* conn, uint8_t* body, const uint8_t* content, uint32_t size)
{
    AesState* aes = conn->writeCipher.aes;
    const CipherSpec& spec = conn->cipherSpec;
    const uint32_t block = spec.blockSize;
    if (aes == nullptr || block == 0 || size == 0 || size % block != 0)
        return TIRNSSL_ERR_ENCRYPT;
    const uint32_t iv = HasOption(conn, Option::Tls11) ? block : 0;
    const bool etm = HasOption(conn, Option::EtmWrite);
    const uint32_t trailer = (etm ? 0u : spec.hashSize) + body[size - 1] + 1u;
    if (content == body + iv || iv + trailer > size)
        return tc_AesCbcEncrypt(aes, body, body, size);

    const uint32_t length = size - iv - trailer;
    const uint32_t whole = length - length % block;
    int ret = iv > 0 ? tc_AesCbcEncrypt(aes, body, body, iv) : 0;
    if (ret == 0 && whole > 0)
        ret = tc_AesCbcEncrypt(aes, body + iv, content, whole);
    if (ret == 0) {
        memcpy(body + iv + whole, content + whole, length - whole);
        ret = tc_AesCbcEncrypt(aes, body + iv + whole, body + iv + whole, size - iv - whole);
    }
    return ret;
}

int GcmDecrypt(SslConnection* conn, uint8_t* out, const uint8_t* in, uint32_t size)
{
    CipherState& cs = conn->readCipher;
    const uint32_t tagSize = conn->cipherSpec.tagSize;
    if (size < kGcmExplicitSize + tagSize)
        return TIRNSSL_ERR_DECRYPT;
    if (MakeBuffer(cs.additional, kAeadAdditionalSize) == nullptr
        || MakeBuffer(cs.nonce, kAeadNonceSize) == nullptr)
        return TC_ERR_MEMORY;
    const uint32_t length = size - tagSize - kGcmExplicitSize;
    uint8_t seq[kSequenceSize];
    NextSequenceNumber(conn, 1, seq);
    const HeaderFields h = ReadHeader(conn);
    AdditionalData(cs.additional, seq, h.type, h.major, h.minor, length);
    memcpy(cs.nonce, conn->keys.readImplicitIv, 4);
    memcpy(cs.nonce + 4, in, kGcmExplicitSize);
    const int ret = tc_AesGcmDecrypt(cs.aes, out + kGcmExplicitSize, in + kGcmExplicitSize, length, cs.nonce,
        kAeadNonceSize, in + size - tagSize, tagSize, cs.additional, kAeadAdditionalSize);
    SecureZero(cs.nonce, kAeadNonceSize);
    if (ret != 0) {
        SendAlert(conn, AlertLevel::kFatal, AlertDescription::kBadRecordMac);
        return TIRNSSL_ERR_VERIFY_MAC;
    }
    return 0;
}

int ChaChaDecrypt(SslConnection* conn, uint8_t* out, const uint8_t* in, uint32_t size)
{
    CipherState& cs = conn->readCipher;
    const uint32_t tagSize = conn->cipherSpec.tagSize;
    if (size < tagSize || tagSize != TC_POLY1305_DIGEST_SIZE || cs.chacha == nullptr
        || conn->poly1305 == nullptr)
        return TIRNSSL_ERR_DECRYPT;
    uint8_t seq[kSequenceSize], nonce[kAeadNonceSize], ad[kAeadAdditionalSize];
    NextSequenceNumber(conn, 1, seq);
    ChaChaNonce(conn, conn->keys.readImplicitIv, seq, nonce);
    const HeaderFields h = ReadHeader(conn);
    AdditionalData(ad, seq, h.type, h.major, h.minor, size - tagSize);
    const int ret = ChaChaPolyOpen(cs.chacha, conn->poly1305, LegacyChaCha(conn), nonce, ad,
        kAeadAdditionalSize, in, out, size - tagSize, in + size - tagSize);
    SecureZero(nonce, sizeof nonce);
    if (ret == TIRNSSL_ERR_VERIFY_MAC)
        SendAlert(conn, AlertLevel::kFatal, AlertDescription::kBadRecordMac);
    return ret;
}

// 0 when the mask is all ones, else the code; computed, not chosen, so the
// verdict leaves the check as a value.
int Verdict(uint32_t good, int code)
{
    return static_cast<int>(~ct::Barrier(good) & static_cast<uint32_t>(code));
}

} // namespace

int SetupRecordCiphers(SslConnection* conn, int sides)
{
    if (conn == nullptr || sides < kSetupWrite || sides > kSetupBoth)
        return TC_ERR_BAD_ARG;
    if (conn->cipherSpec.bulkCipher == kCipherChaChaPoly && conn->poly1305SetUp == 0) {
        if ((conn->poly1305 = MakeZeroed<Poly1305State>()) == nullptr)
            return TC_ERR_MEMORY;
        conn->poly1305SetUp = 1;
    }
    int ret = 0;
    if ((sides & kSetupWrite) != 0)
        ret = SetupDirection(conn, true);
    if (ret == 0 && (sides & kSetupRead) != 0)
        ret = SetupDirection(conn, false);
    return ret;
}

int EncryptRecord(SslConnection* conn, uint8_t* body, const uint8_t* content, uint32_t size)
{
    CipherState& cs = conn->writeCipher;
    if (cs.setUp == 0)
        return TIRNSSL_ERR_ENCRYPT;
    cs.step = 1;
    int ret;
    switch (conn->cipherSpec.bulkCipher) {
    case kCipherAesGcm:
        ret = GcmEncrypt(conn, body, content, size);
        break;
    case kCipherChaChaPoly:
        ret = ChaChaEncrypt(conn, body, content, size);
        break;
    case kCipherAesCbc:
        ret = CbcEncrypt(conn, body, content, size);
        break;
    default:
        ret = TIRNSSL_ERR_ENCRYPT;
        break;
    }
    cs.step = 0;
    return ret;
}

int DecryptRecord(SslConnection* conn, uint8_t* out, const uint8_t* in, uint32_t size)
{
    CipherState& cs = conn->readCipher;
    if (cs.setUp == 0)
        return TIRNSSL_ERR_DECRYPT;
    cs.step = 1;
    int ret;
    switch (conn->cipherSpec.bulkCipher) {
    case kCipherAesGcm:
        ret = GcmDecrypt(conn, out, in, size);
        break;
    case kCipherChaChaPoly:
        ret = ChaChaDecrypt(conn, out, in, size);
        break;
    case kCipherAesCbc:
        ret = cs.aes != nullptr ? tc_AesCbcDecrypt(cs.aes, out, in, size) : TIRNSSL_ERR_DECRYPT;
        break;
    default:
        ret = TIRNSSL_ERR_DECRYPT;
        break;
    }
    cs.step = 0;
    return ret;
}

int ChaChaPolySeal(ChaChaState* chacha, Poly1305State* poly, bool legacy, const uint8_t nonce[kAeadNonceSize],
    const uint8_t* ad, uint32_t adSize, const uint8_t* in, uint8_t* out, uint32_t size, uint8_t* tag)
{
    uint8_t key[TC_POLY1305_KEY_SIZE];
    int ret = ChaChaPolyKey(chacha, nonce, key);
    if (ret == 0)
        ret = tc_Chacha_Process(chacha, out, in, size);
    if (ret == 0)
        ret = ChaChaPolyTag(poly, legacy, ad, adSize, out, size, key, tag);
    SecureZero(key, sizeof key);
    return ret;
}

int ChaChaPolyOpen(ChaChaState* chacha, Poly1305State* poly, bool legacy, const uint8_t nonce[kAeadNonceSize],
    const uint8_t* ad, uint32_t adSize, const uint8_t* in, uint8_t* out, uint32_t size, const uint8_t* tag)
{
    uint8_t key[TC_POLY1305_KEY_SIZE], expected[TC_POLY1305_DIGEST_SIZE];
    int ret = ChaChaPolyKey(chacha, nonce, key);
    if (ret == 0)
        ret = ChaChaPolyTag(poly, legacy, ad, adSize, in, size, key, expected);
    // Nothing is decrypted before the whole tag has been compared.
    if (ret == 0 && ct::Compare(expected, tag, TC_POLY1305_DIGEST_SIZE) != 0)
        ret = TIRNSSL_ERR_VERIFY_MAC;
    if (ret == 0)
        ret = tc_Chacha_Process(chacha, out, in, size);
    SecureZero(key, sizeof key);
    return ret;
}

int Poly1305LegacyTag(SslConnection* conn, const uint8_t* additional, const uint8_t* ciphertext,
    const uint8_t* key, uint32_t bodyLength, uint8_t* tagOut)
{
    const uint32_t tagSize = conn->cipherSpec.tagSize;
    if (bodyLength < tagSize)
        return TIRNSSL_ERR_INPUT_STATE;
    return LegacyTag(
        conn->poly1305, additional, kAeadAdditionalSize, ciphertext, bodyLength - tagSize, key, tagOut);
}

// Neither a branch nor an address depends on the pad length or on the bytes
// compared: the padding scan, the constant-time HMAC and
// the extraction of the received MAC all touch the same bytes for every pad
// value of a given record length. Only the verdict leaves the masks.
int CheckPaddingAndMac(
    SslConnection* conn, const uint8_t* content, int padLength, int macSize, int length, int contentType)
{
    if (conn == nullptr || content == nullptr || macSize <= 0 || macSize > kMaxMacSize
        || length < macSize + 1)
        return TIRNSSL_ERR_VERIFY_MAC;
    const uint32_t len = static_cast<uint32_t>(length);
    const uint32_t mac = static_cast<uint32_t>(macSize);
    const uint32_t padValue = content[len - 1];
    uint32_t pad = static_cast<uint32_t>(padLength) & 0xff;

    // The padding with its length byte must fit in front of nothing but
    // the MAC; a pad length that does not is treated as 0 from here on.
    uint32_t good = ct::Less(pad + mac, len);
    pad &= good;
    uint32_t bad = 0;
    const uint32_t scan = len - 1 < 255 ? len - 1 : 255;
    for (uint32_t j = 0; j < scan; j++)
        bad |= ct::Less(ct::Barrier(j), pad) & (content[len - 2 - j] ^ padValue);
    good &= ct::IsZero(bad);

    // The MAC over header and content, in constant time over everything in
    // front of the padding's greatest extent. The extent is handed over as
    // the public length it is, not as the hook's sum of content and pad
    // sizes, which would carry the pad's secrecy.
    uint8_t computed[kMaxMacSize];
    uint8_t seq[kSequenceSize], header[kMacHeaderSize];
    NextSequenceNumber(conn, 1, seq);
    const uint32_t contentSize = len - mac - pad - 1;
    WriteMacHeader(header, seq, contentType, conn->version, contentSize);
    const int hookRet
        = ConstantTimeRecordHmac(static_cast<HashType>(MacHashType(conn->cipherSpec.macAlgorithm)),
            MacSecretOf(conn, 1), mac, header, content, len - mac - 1, contentSize, computed);

    // The received MAC ends where the padding starts. Collect it from a
    // window that does not depend on the pad, rotated by where it began.
    const uint32_t macEnd = len - pad - 1;
    const uint32_t macStart = macEnd - mac;
    const uint32_t from = len > mac + kMacScanWindow ? len - (mac + kMacScanWindow) : 0;
    uint8_t rotated[kMaxMacSize] = {};
    uint32_t inMac = 0, offset = 0;
    for (uint32_t i = from, j = 0; i < len; i++) {
        const uint32_t at = ct::Barrier(i);
        const uint32_t started = ct::Equal(at, macStart);
        inMac = (inMac | started) & ct::Less(at, macEnd);
        offset |= j & started;
        rotated[j] |= static_cast<uint8_t>(content[i] & inMac);
        if (++j == mac)
            j = 0;
    }
    uint32_t diff = 0;
    for (uint32_t i = 0; i < mac; i++) {
        uint32_t at = offset + i;
        at = ct::Select(ct::Less(at, mac), at, at - mac);
        uint32_t byte = 0;
        for (uint32_t j = 0; j < mac; j++)
            byte |= rotated[j] & ct::Equal(ct::Barrier(j), at);
        diff |= byte ^ computed[i];
    }
    good &= ct::IsZero(diff);
    good &= ct::IsZero(static_cast<uint32_t>(hookRet));
    return Verdict(good, TIRNSSL_ERR_VERIFY_MAC);
}

// The MAC was checked over the ciphertext before; the padding still takes
// the same time whatever its bytes.
int CheckEtmPadding(const uint8_t* plain, int length)
{
    if (plain == nullptr || length < 1)
        return TIRNSSL_ERR_DECRYPT;
    const uint32_t len = static_cast<uint32_t>(length);
    const uint32_t pad = plain[len - 1];
    uint32_t good = ct::Less(pad, len);
    uint32_t bad = 0;
    const uint32_t scan = len - 1 < 255 ? len - 1 : 255;
    for (uint32_t j = 0; j < scan; j++)
        bad |= ct::Less(ct::Barrier(j), pad) & (plain[len - 2 - j] ^ pad);
    good &= ct::IsZero(bad);
    return Verdict(good, TIRNSSL_ERR_DECRYPT);
}

} // namespace tirn
