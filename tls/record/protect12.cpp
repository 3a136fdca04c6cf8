// Record protection up to TLS 1.2: keying each direction's cipher objects,
// AES-GCM, ChaCha20-Poly1305 (RFC 7905 and the older form) and AES-CBC
// bodies, the constant-time CBC padding and MAC check, and the sequence
// numbers.
#include <string.h>

#include <utility>

#include "symcipher/chacha_poly.h"
#include "internal/util.h"
#include "record/record.h"
#include "tirncrypt/error.h"
#include "tirncrypt/memory.h"

namespace tirn {
namespace {

constexpr int kMaxMacSize = 64;
constexpr int kMacScanWindow = 256; // the padding with its length byte at most
// A window of MAC and padding, room for its greatest shift, and a word more.
constexpr int kWindowBuffer = 2 * (kMaxMacSize + kMacScanWindow) + 8;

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
    const CipherSpec& params = conn->cipherSpec;
    Direction d = KeysFor(conn, write);
    switch (params.bulkCipher) {
    case kCipherChaChaPoly: {
        if (d.cs->chacha == nullptr && (d.cs->chacha = MakeZeroed<ChaChaState>()) == nullptr)
            return TC_ERR_MEMORY;
        const int ret = tc_Chacha_SetKey(d.cs->chacha, d.key, params.keySize);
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
        if (params.bulkCipher == kCipherAesCbc) {
            ret = tc_AesSetKey(
                d.cs->aes, d.key, params.keySize, d.iv, write ? TC_AES_ENCRYPTION : TC_AES_DECRYPTION);
        } else {
            ret = tc_AesGcmSetKey(d.cs->aes, d.key, params.keySize);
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

// An AES-GCM direction that can take a body of size bytes: its buffers
// made, its sequence number taken and the additional data written; 0 with
// the content length, or a code.
int GcmRecordInputs(SslConnection* conn, bool reading, const HeaderFields& h, uint32_t size, uint32_t* length)
{
    CipherState& cs = reading ? conn->readCipher : conn->writeCipher;
    const uint32_t tagSize = conn->cipherSpec.tagSize;
    if (size < kGcmExplicitSize + tagSize || cs.aes == nullptr)
        return reading ? TIRNSSL_ERR_DECRYPT : TIRNSSL_ERR_ENCRYPT;
    if (MakeBuffer(cs.additional, kAeadAdditionalSize) == nullptr
        || MakeBuffer(cs.nonce, kAeadNonceSize) == nullptr)
        return TC_ERR_MEMORY;
    *length = size - tagSize - kGcmExplicitSize;
    uint8_t seq[kSequenceSize];
    NextSequenceNumber(conn, reading ? 1 : 0, seq);
    AdditionalData(cs.additional, seq, h.type, h.major, h.minor, *length);
    return 0;
}

int GcmEncrypt(SslConnection* conn, uint8_t* body, const uint8_t* content, uint32_t size)
{
    uint32_t length;
    int ret = GcmRecordInputs(conn, false, WrittenHeader(body), size, &length);
    if (ret != 0)
        return ret;
    CipherState& cs = conn->writeCipher;
    ret = tc_AesGcmEncryptInternalIV(cs.aes, body + kGcmExplicitSize, content, length, cs.nonce,
        kAeadNonceSize, body + kGcmExplicitSize + length, conn->cipherSpec.tagSize, cs.additional,
        kAeadAdditionalSize);
    if (ret == 0)
        memcpy(body, cs.nonce + 4, kGcmExplicitSize);
    SecureZero(cs.nonce, kAeadNonceSize);
    return ret;
}

// A ChaCha20-Poly1305 direction that can take a body of size bytes: its
// sequence number taken, the nonce and additional data made.
bool ChaChaRecordInputs(SslConnection* conn, bool reading, const HeaderFields& h, uint32_t size,
    uint8_t nonce[kAeadNonceSize], uint8_t ad[kAeadAdditionalSize])
{
    const CipherState& cs = reading ? conn->readCipher : conn->writeCipher;
    const uint32_t tagSize = conn->cipherSpec.tagSize;
    if (size < tagSize || tagSize != TC_POLY1305_DIGEST_SIZE || cs.chacha == nullptr
        || conn->poly1305 == nullptr)
        return false;
    uint8_t seq[kSequenceSize];
    NextSequenceNumber(conn, reading ? 1 : 0, seq);
    ChaChaNonce(conn, reading ? conn->keys.readImplicitIv : conn->keys.writeImplicitIv, seq, nonce);
    AdditionalData(ad, seq, h.type, h.major, h.minor, size - tagSize);
    return true;
}

int ChaChaEncrypt(SslConnection* conn, uint8_t* body, const uint8_t* content, uint32_t size)
{
    uint8_t nonce[kAeadNonceSize], ad[kAeadAdditionalSize];
    if (!ChaChaRecordInputs(conn, false, WrittenHeader(body), size, nonce, ad))
        return TIRNSSL_ERR_ENCRYPT;
    const uint32_t length = size - conn->cipherSpec.tagSize;
    const int ret = ChaChaPolySeal(conn->writeCipher.chacha, conn->poly1305, LegacyChaCha(conn), nonce, ad,
        kAeadAdditionalSize, content, body, length, body + length);
    SecureZero(nonce, sizeof nonce);
    return ret;
}

// CBC over the body. Content held elsewhere goes straight from there into
// the body, whole blocks at a time, so it is never copied first.
int CbcEncrypt(SslConnection* conn, uint8_t* body, const uint8_t* content, uint32_t size)
{
    AesState* aes = conn->writeCipher.aes;
    const CipherSpec& params = conn->cipherSpec;
    const uint32_t block = params.blockSize;
    if (aes == nullptr || block == 0 || size == 0 || size % block != 0)
        return TIRNSSL_ERR_ENCRYPT;
    const uint32_t iv = HasOption(conn, Option::Tls11) ? block : 0;
    const bool etm = HasOption(conn, Option::EtmWrite);
    const uint32_t trailer = (etm ? 0u : params.hashSize) + body[size - 1] + 1u;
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
    uint32_t length;
    int ret = GcmRecordInputs(conn, true, ReadHeader(conn), size, &length);
    if (ret != 0)
        return ret;
    CipherState& cs = conn->readCipher;
    memcpy(cs.nonce, conn->keys.readImplicitIv, 4);
    memcpy(cs.nonce + 4, in, kGcmExplicitSize);
    ret = tc_AesGcmDecrypt(cs.aes, out + kGcmExplicitSize, in + kGcmExplicitSize, length, cs.nonce,
        kAeadNonceSize, in + kGcmExplicitSize + length, conn->cipherSpec.tagSize, cs.additional,
        kAeadAdditionalSize);
    SecureZero(cs.nonce, kAeadNonceSize);
    if (ret != 0)
        return FailWithAlert(conn, AlertDescription::kBadRecordMac, TIRNSSL_ERR_VERIFY_MAC);
    return 0;
}

int ChaChaDecrypt(SslConnection* conn, uint8_t* out, const uint8_t* in, uint32_t size)
{
    uint8_t nonce[kAeadNonceSize], ad[kAeadAdditionalSize];
    if (!ChaChaRecordInputs(conn, true, ReadHeader(conn), size, nonce, ad))
        return TIRNSSL_ERR_DECRYPT;
    const uint32_t length = size - conn->cipherSpec.tagSize;
    const int ret = ChaChaPolyOpen(conn->readCipher.chacha, conn->poly1305, LegacyChaCha(conn), nonce, ad,
        kAeadAdditionalSize, in, out, length, in + length);
    SecureZero(nonce, sizeof nonce);
    return ret == TIRNSSL_ERR_VERIFY_MAC ? FailWithAlert(conn, AlertDescription::kBadRecordMac, ret) : ret;
}

uint64_t LoadWord(const uint8_t* p)
{
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

void StoreWord(uint8_t* p, uint64_t v)
{
    memcpy(p, &v, sizeof v);
}

// All ones when the pad bytes in front of the pad-length byte (the last of
// len) all equal value. The last 255 bytes before that byte are read,
// eight at a time, whatever pad is; each word's bytes in the padding are
// picked by a mask, shifted by a count that is clamped, not branched on.
uint32_t PaddingMatches(const uint8_t* plain, uint32_t len, uint32_t pad, uint32_t value)
{
    const uint32_t end = len - 1;
    const uint32_t scan = end < 255 ? end : 255;
    const uint64_t pattern = 0x0101010101010101u * (value & 0xff);
    uint64_t bad = 0;
    for (uint32_t at = end - scan; at < end; at += 8) {
        const uint32_t n = end - at < 8 ? end - at : 8;
        uint8_t bytes[8] = {};
        memcpy(bytes, plain + at, n);
        // Bytes from t = end - at - pad on lie in the padding.
        const uint64_t t = uint64_t {end - at} - pad;
        const uint64_t negative = ct::MaskFromBit64(t >> 63);
        uint64_t from = t & ~negative;
        from = (from & ct::MaskFromBit64((from - 8) >> 63)) | (8 & ~ct::MaskFromBit64((from - 8) >> 63));
        const uint64_t inPad = (~uint64_t {0} << (4 * from)) << (4 * from);
        const uint64_t held = n == 8 ? ~uint64_t {0} : (uint64_t {1} << (8 * n)) - 1;
        bad |= (LoadLe64(bytes) ^ pattern) & inPad & held;
    }
    return ct::IsZero(static_cast<uint32_t>(bad | (bad >> 32)));
}

int CbcDecrypt(SslConnection* conn, uint8_t* out, const uint8_t* in, uint32_t size)
{
    AesState* aes = conn->readCipher.aes;
    return aes != nullptr ? tc_AesCbcDecrypt(aes, out, in, size) : TIRNSSL_ERR_DECRYPT;
}

// One direction's record body through its bulk cipher: AES-GCM,
// ChaCha20-Poly1305 or AES-CBC; failure for a direction not set up or any
// other cipher. The step byte is 1 while the body is worked on.
using BodyCipher = int (*)(SslConnection*, uint8_t*, const uint8_t*, uint32_t);
struct BodyCiphers {
    BodyCipher gcm, chacha, cbc;
};

int RunCipher(SslConnection* conn, CipherState& cs, int failure, const BodyCiphers& ciphers, uint8_t* out,
    const uint8_t* in, uint32_t size)
{
    if (cs.setUp == 0)
        return failure;
    const BodyCipher run = conn->cipherSpec.bulkCipher == kCipherAesGcm ? ciphers.gcm
        : conn->cipherSpec.bulkCipher == kCipherChaChaPoly              ? ciphers.chacha
        : conn->cipherSpec.bulkCipher == kCipherAesCbc                  ? ciphers.cbc
                                                                        : nullptr;
    if (run == nullptr)
        return failure;
    cs.step = 1;
    const int ret = run(conn, out, in, size);
    cs.step = 0;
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
    return RunCipher(conn, conn->writeCipher, TIRNSSL_ERR_ENCRYPT, {GcmEncrypt, ChaChaEncrypt, CbcEncrypt},
        body, content, size);
}

int DecryptRecord(SslConnection* conn, uint8_t* out, const uint8_t* in, uint32_t size)
{
    return RunCipher(
        conn, conn->readCipher, TIRNSSL_ERR_DECRYPT, {GcmDecrypt, ChaChaDecrypt, CbcDecrypt}, out, in, size);
}

int ChaChaPolySeal(ChaChaState* chacha, Poly1305State* poly, bool legacy, const uint8_t nonce[kAeadNonceSize],
    const uint8_t* ad, uint32_t adSize, const uint8_t* in, uint8_t* out, uint32_t size, uint8_t* tag)
{
    uint8_t key[TC_POLY1305_KEY_SIZE];
    int ret = ChaChaPolyKey(chacha, nonce, key);
    if (ret == 0 && legacy) {
        ret = tc_Chacha_Process(chacha, out, in, size);
        if (ret == 0)
            ret = ChaChaPolyTag(poly, legacy, ad, adSize, out, size, key, tag);
    } else if (ret == 0) {
        // The cipher and the MAC in one pass where the CPU has one.
        ret = tc_Poly1305SetKey(poly, key, TC_POLY1305_KEY_SIZE);
        if (ret == 0)
            ret = tirn::chacha::AeadSeal(chacha, poly, ad, adSize, in, out, size, tag);
    }
    SecureZero(key, sizeof key);
    return ret;
}

int ChaChaPolyOpen(ChaChaState* chacha, Poly1305State* poly, bool legacy, const uint8_t nonce[kAeadNonceSize],
    const uint8_t* ad, uint32_t adSize, const uint8_t* in, uint8_t* out, uint32_t size, const uint8_t* tag)
{
    uint8_t key[TC_POLY1305_KEY_SIZE], expected[TC_POLY1305_DIGEST_SIZE];
    int ret = ChaChaPolyKey(chacha, nonce, key);
    if (ret == 0 && !legacy && in == out) {
        // In place the cipher and the MAC run in one pass where the CPU has
        // one; a record whose tag fails is left as it came.
        ret = tc_Poly1305SetKey(poly, key, TC_POLY1305_KEY_SIZE);
        if (ret == 0)
            ret = tirn::chacha::AeadOpen(chacha, poly, ad, adSize, out, size, tag);
        SecureZero(key, sizeof key);
        return ret == TC_ERR_MAC_COMPARE ? TIRNSSL_ERR_VERIFY_MAC : ret;
    }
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
    good &= PaddingMatches(content, len, pad, padValue);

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

    // The received MAC ends where the padding starts, somewhere in the last
    // mac + 256 bytes. That window, whose place does not depend on the
    // pad, is shifted left by where the MAC starts in it, one bit of the
    // shift at a time, each step taken or not by a mask.
    const uint32_t macStart = len - pad - 1 - mac;
    const uint32_t from = len > mac + kMacScanWindow ? len - (mac + kMacScanWindow) : 0;
    const uint32_t width = len - from;
    uint8_t windows[2][kWindowBuffer] = {};
    memcpy(windows[0], content + from, width);
    const uint32_t offset = macStart - from;
    const uint32_t words = (width + 7) / 8;
    uint8_t* src = windows[0];
    uint8_t* dst = windows[1];
    for (uint32_t step = 1, bit = 0; step < width; step <<= 1, bit++) {
        const uint64_t take = ct::MaskFromBit64(offset >> bit);
        for (uint32_t k = 0; k < words; k++)
            StoreWord(dst + 8 * k, (LoadWord(src + 8 * k + step) & take) | (LoadWord(src + 8 * k) & ~take));
        std::swap(src, dst);
    }
    const uint8_t* window = src;
    uint32_t diff = 0;
    for (uint32_t i = 0; i < mac; i++)
        diff |= window[i] ^ computed[i];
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
    good &= PaddingMatches(plain, len, pad & good, pad);
    return Verdict(good, TIRNSSL_ERR_DECRYPT);
}

} // namespace tirn
