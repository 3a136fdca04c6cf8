// TLS 1.3 record protection over the cipher objects SetupRecordCiphers
// keyed: AES-GCM or ChaCha20-Poly1305 with a per-record nonce.
#include "record/protect13.h"

#include <string.h>

#include "internal/util.h"
#include "record/record.h"
#include "tirncrypt/error.h"
#include "tirnssl/error.h"

namespace tirn {
namespace {

// every protected record claims application data
constexpr uint8_t kOuterType = ContentType::kApplicationData;
// Both 32-bit halves of a sequence number hold this value when the 64-bit count is at its last
// step.
constexpr uint32_t kLastSequence = 0xffffffffu;

// Wipes the per-record nonce on every path.
struct RecordSecrets {
    uint8_t nonce[kAeadNonceSize] = {};
    // Runs after a return expression has been evaluated, so the cipher call in it still sees the
    // nonce intact.
    ~RecordSecrets() { SecureZero(nonce, sizeof nonce); }
};

// Takes the direction's sequence number (refusing the last value, after
// which it would wrap and repeat nonces) and forms IV XOR (0^4 || seq).
bool TakeNonce(SslConnection* conn, bool reading, uint8_t nonce[kAeadNonceSize])
{
    // A reference to the live counter, tested before NextSequenceNumber moves it on; a refused
    // call leaves the counter as it was.
    const SequenceNumber& seq = reading ? conn->keys.readSeq : conn->keys.writeSeq;
    if (seq.hi == kLastSequence && seq.lo == kLastSequence)
        return false;
    // The first four bytes stay zero, so the first four IV bytes pass into the nonce unchanged and
    // only the last eight vary from record to record.
    uint8_t padded[kAeadNonceSize] = {};
    NextSequenceNumber(conn, reading ? 1 : 0, padded + 4);
    const uint8_t* iv = reading ? conn->keys.readImplicitIv : conn->keys.writeImplicitIv;
    for (int i = 0; i < kAeadNonceSize; i++)
        nonce[i] = static_cast<uint8_t>(iv[i] ^ padded[i]);
    return true;
}

// Encrypts in place and writes the tag straight after the inner bytes, so the buffer needs tagSize
// more bytes there. The five header bytes must be final beforehand, since they are the additional
// data.
int Seal(SslConnection* conn, uint8_t* record, uint32_t innerSize)
{
    const CipherSpec& params = conn->cipherSpec;
    CipherState& cs = conn->writeCipher;
    uint8_t* inner = record + kRecordHeaderSize;
    uint8_t* tag = inner + innerSize;
    RecordSecrets rs;
    // setUp is tested first, so a direction without keys uses up no sequence number. Once the
    // nonce is taken the number is spent, even if the cipher then fails.
    if (cs.setUp == 0 || !TakeNonce(conn, false, rs.nonce))
        return TIRNSSL_ERR_ENCRYPT;
    switch (params.bulkCipher) {
    case kCipherAesGcm:
        if (cs.aes == nullptr)
            return TIRNSSL_ERR_ENCRYPT;
        return tc_AesGcmEncrypt(cs.aes, inner, inner, innerSize, rs.nonce, kAeadNonceSize, tag, params.tagSize, record,
                                kRecordHeaderSize);
    case kCipherChaChaPoly:
        if (cs.chacha == nullptr || conn->poly1305 == nullptr)
            return TIRNSSL_ERR_ENCRYPT;
        return ChaChaPolySeal(cs.chacha, conn->poly1305, false, rs.nonce, record, kRecordHeaderSize, inner,
            inner, innerSize, tag);
    default: return TIRNSSL_ERR_ENCRYPT;
    }
}

// Every failure gives the same code, so the caller cannot tell a bad length from a bad tag. A
// record that fails its tag has still used up a read sequence number.
int Open(SslConnection* conn, uint8_t* output, const uint8_t* input, uint32_t size, const uint8_t* aad,
         uint32_t aadLength)
{
    const CipherSpec& params = conn->cipherSpec;
    CipherState& cs = conn->readCipher;
    // the length check belongs here, whatever the caller checked
    if (params.tagSize == 0 || size < params.tagSize || size > kMaxTls13Body || cs.setUp == 0 ||
        (aad == nullptr && aadLength != 0))
        return TIRNSSL_ERR_VERIFY_MAC;
    RecordSecrets rs;
    if (!TakeNonce(conn, true, rs.nonce))
        return TIRNSSL_ERR_VERIFY_MAC;
    // Cannot wrap, as size is at least tagSize here. With size 40 and a 16-byte tag, 24 bytes are
    // ciphertext and the tag starts at input + 24.
    const uint32_t cipherSize = size - params.tagSize;
    const uint8_t* tag = input + cipherSize;
    switch (params.bulkCipher) {
    case kCipherAesGcm:
        if (cs.aes == nullptr)
            return TIRNSSL_ERR_VERIFY_MAC;
        return tc_AesGcmDecrypt(cs.aes, output, input, cipherSize, rs.nonce, kAeadNonceSize, tag, params.tagSize, aad,
                                aadLength) == 0
                   ? 0
                   : TIRNSSL_ERR_VERIFY_MAC;
    case kCipherChaChaPoly:
        if (cs.chacha == nullptr || conn->poly1305 == nullptr)
            return TIRNSSL_ERR_VERIFY_MAC;
        // the whole tag is compared before anything is decrypted
        if (ChaChaPolyOpen(cs.chacha, conn->poly1305, false, rs.nonce, aad, aadLength, input, output,
                cipherSize, tag)
            != 0)
            return TIRNSSL_ERR_VERIFY_MAC;
        return 0;
    default: return TIRNSSL_ERR_VERIFY_MAC;
    }
}

} // namespace

int ProtectTls13Record(SslConnection* conn, uint8_t* out, int outSize, const uint8_t* input, int inLength,
                       int contentType, int hashOutput, int sizeOnly)
{
    if (conn == nullptr || inLength < 0)
        return TC_ERR_BAD_ARG;
    const int tagSize = conn->cipherSpec.tagSize;
    // Header, content, one content type byte and tag: 100 bytes of content with a 16-byte tag make
    // 5 + 100 + 1 + 16 = 122.
    const int size = kRecordHeaderSize + inLength + 1 + tagSize;
    const bool buffers = out != nullptr && input != nullptr;
    // A size query must pass both pointers as null; it returns before the transcript, the sequence
    // number or any buffer is touched.
    if (sizeOnly != 0)
        return out == nullptr && input == nullptr ? size : TC_ERR_BAD_ARG;
    if (!buffers)
        return TC_ERR_BAD_ARG;
    if (inLength > kMaxRecordPlaintext)
        return TIRNSSL_ERR_INPUT_TOO_LARGE;
    if (outSize < size)
        return TC_ERR_BUFFER;
    uint8_t* inner = out + kRecordHeaderSize;
    // Hashes the plaintext without header or type byte. This has to come before the move and the
    // encryption, which may overwrite input when it lies inside out.
    if (hashOutput != 0) {
        const int ret = UpdateTranscript(conn, input, static_cast<uint32_t>(inLength));
        if (ret != 0)
            return ret;
    }
    const uint32_t innerSize = static_cast<uint32_t>(inLength) + 1;
    out[0] = kOuterType;
    // TLS 1.3 records carry the TLS 1.2 version on the wire; the negotiated minor version does not
    // appear here.
    out[1] = conn->version.major;
    out[2] = kTls12Minor;
    // The length counts type byte and tag but not the header: 100 bytes of content with a 16-byte
    // tag give 117, stored as 0 and 117.
    out[3] = static_cast<uint8_t>((innerSize + tagSize) >> 8);
    out[4] = static_cast<uint8_t>(innerSize + tagSize);
    // The regions may overlap, hence memmove, and the type byte is written only afterwards because
    // its place could still hold unmoved input.
    if (input != inner)
        memmove(inner, input, static_cast<size_t>(inLength));
    inner[inLength] = static_cast<uint8_t>(contentType);
    const int ret = Seal(conn, out, innerSize);
    return ret != 0 ? ret : size;
}

// inLength includes the tag. On success output holds inLength minus the tag size, with the inner
// type byte and any zero padding still at the end for the caller to strip.
int UnprotectTls13Record(SslConnection* conn, uint8_t* output, const uint8_t* input, uint16_t inLength,
                         const uint8_t* aad, uint16_t aadLength)
{
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    // Null buffers take the same path as a failed tag, so they too end in the bad_record_mac
    // alert.
    const int ret = output == nullptr || input == nullptr ? TIRNSSL_ERR_VERIFY_MAC
                                                          : Open(conn, output, input, inLength, aad, aadLength);
    return ret != 0 ? FailWithAlert(conn, AlertDescription::kBadRecordMac, TIRNSSL_ERR_VERIFY_MAC) : 0;
}

} // namespace tirn
