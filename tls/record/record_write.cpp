// Outgoing records: one protected TLS 1.0-1.2 record (or its size), alerts
// and ChangeCipherSpec.
#include <string.h>

#include <cstdint>

#include "record/record.h"
#include "tirncrypt/error.h"
#include "tirnssl/data.h"

namespace tirn {

namespace {

// Largest block PlanRecord accepts when a record carries an explicit IV, since that IV is one
// block long.
constexpr int kMaxExplicitIv = 16;
// Five header bytes, then level and description.
constexpr int kAlertRecordSize = 7;
constexpr int kChangeCipherSpecRecordSize = 6;

// Writes the five header bytes with the length in big-endian order: a body of 300 bytes gives 1
// and 44. bodySize leaves out the header itself.
void WriteHeader(const SslConnection* conn, uint8_t* out, uint8_t type, int bodySize)
{
    const ProtocolVersion v = RecordHeaderVersion(conn);
    out[0] = type;
    out[1] = v.major;
    out[2] = v.minor;
    out[3] = static_cast<uint8_t>(bodySize >> 8);
    out[4] = static_cast<uint8_t>(bodySize);
}

// Treats both areas as half-open, so areas that only touch do not overlap. The addresses are
// compared as integers because ordering pointers into different objects has no defined result.
bool Overlaps(const uint8_t* a, size_t aSize, const uint8_t* b, size_t bSize)
{
    const auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    return x < y + bSize && y < x + aSize;
}

// The parts of a record around its content.
struct Layout {
    int explicitPart; // CBC explicit IV or GCM explicit nonce
    int mac; // MAC after the content, or after the ciphertext (EtM)
    int padding; // p + 1 bytes of value p
    int tag;
    bool etm;
    int Size(int content) const { return kRecordHeaderSize + explicitPart + content + mac + padding + tag; }
};

// Works out the size of each part from the cipher spec alone and writes no record bytes, so a size
// query and a real build get the same numbers. Parts a cipher does not use stay zero.
int PlanRecord(const SslConnection* conn, int inSize, Layout* l)
{
    const CipherSpec& params = conn->cipherSpec;
    *l = {};
    if (params.cipherType == kCipherTypeAead) {
        l->tag = params.tagSize;
        l->explicitPart = params.bulkCipher == kCipherAesGcm ? kGcmExplicitSize : 0;
        return 0;
    }
    l->mac = params.hashSize;
    // Without a block cipher the record is just header, content and MAC.
    if (params.cipherType != kCipherTypeBlock)
        return 0;
    const int block = params.blockSize;
    if (block <= 0)
        return TC_ERR_BAD_ARG;
    if (HasOption(conn, Option::Tls11)) {
        if (block > kMaxExplicitIv)
            return TC_ERR_BUFFER;
        l->explicitPart = block;
    }
    l->etm = HasOption(conn, Option::EtmWrite);
    // p = B - (v mod B) over everything from the explicit IV to the
    // pad-length byte, the MAC only when it is encrypted too.
    const int v = l->explicitPart + inSize + (l->etm ? 0 : l->mac) + 1;
    // With B = 16, a 16-byte IV, 100 bytes of content and a 20-byte MAC, v is 137 and p is 7:
    // eight bytes are added and 144 are encrypted. With EtM v is 117, p is 11 and 128 are
    // encrypted. A v that is already a multiple of B gives p = B, so a block cipher's padding is
    // never zero.
    l->padding = block - v % block + 1;
    return 0;
}

} // namespace

// Returns the whole record's size, header included, or a negative code. It does not touch the
// output buffer's length; the caller adds the returned size once the record is complete.
int BuildRecord(SslConnection* conn, uint8_t* out, int outSize, const uint8_t* input, int inSize,
    int contentType, int hashOutput, int sizeOnly, int reserved, int sequenceSelector)
{
    (void)reserved;
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    // TLS 1.3 leaves before the argument checks below, so the hook receives the arguments
    // unchecked and without the sequence selector.
    if (IsTls13Connection(conn))
        return Hooks().protect13(conn, out, outSize, input, inSize, contentType, hashOutput, sizeOnly);
    const bool buffers = out != nullptr && input != nullptr;
    // Either both pointers are given, or neither is and only the size is asked for.
    if (!(buffers || (out == nullptr && input == nullptr && sizeOnly != 0)) || inSize < 0
        || inSize > kMaxRecordPlaintext)
        return TC_ERR_BAD_ARG;
    Layout l;
    int ret = PlanRecord(conn, inSize, &l);
    if (ret != 0)
        return ret;
    const int size = l.Size(inSize);
    // A size query ends here, before random bytes are drawn, the transcript is updated or a
    // sequence number can be used.
    if (sizeOnly != 0)
        return size;
    if (outSize < size)
        return TC_ERR_BUFFER;

    // From here a failure is carried in ret and skips the remaining work, so the step counter is
    // back at 0 on both success and failure.
    conn->buildStep = 1;
    uint8_t* body = out + kRecordHeaderSize;
    const int bodySize = size - kRecordHeaderSize;
    WriteHeader(conn, out, static_cast<uint8_t>(contentType), bodySize);
    if (conn->cipherSpec.cipherType == kCipherTypeBlock && l.explicitPart > 0)
        ret = tc_RNG_GenerateBlock(conn->rng, body, static_cast<uint32_t>(l.explicitPart));

    // The content is read where it lies; only input that overlaps the
    // record other than at its own place is moved there first.
    uint8_t* place = body + l.explicitPart;
    const uint8_t* content = input;
    if (ret == 0 && input != place
        && Overlaps(input, static_cast<size_t>(inSize), out, static_cast<size_t>(size))) {
        memmove(place, input, static_cast<size_t>(inSize));
        content = place;
    }
    // The transcript covers the plaintext, so it must be updated before encryption, which may
    // overwrite the content in place.
    if (ret == 0 && hashOutput != 0 && contentType == ContentType::kHandshake)
        ret = conn->handshake.hashes != nullptr ? UpdateTranscript(conn, content, static_cast<uint32_t>(inSize))
                                      : TC_ERR_BAD_ARG;
    if (ret == 0 && l.padding > 0)
        memset(place + inSize + (l.etm ? 0 : l.mac), l.padding - 1, static_cast<size_t>(l.padding));
    conn->buildStep = 2;
    // MAC-then-encrypt: the MAC is taken over the plaintext and placed between content and
    // padding, so it is encrypted with them.
    if (ret == 0 && !l.etm && l.mac > 0)
        ret = conn->macHook(conn, place + inSize, content, static_cast<uint32_t>(inSize), -1, contentType, 0,
            sequenceSelector);
    conn->buildStep = 3;
    // Covers all of the body except an EtM MAC, which stays in the clear: a 148-byte body with a
    // 20-byte MAC gives 128.
    const int encrypted = bodySize - (l.etm ? l.mac : 0);
    if (ret == 0)
        ret = EncryptRecord(conn, body, content, static_cast<uint32_t>(encrypted));
    conn->buildStep = 4;
    // This MAC covers the explicit IV and the ciphertext, so it can only be computed after
    // encryption.
    if (ret == 0 && l.etm)
        ret = conn->macHook(conn, body + encrypted, body, static_cast<uint32_t>(encrypted), -1, contentType,
            0, sequenceSelector);
    conn->buildStep = 0;
    return ret != 0 ? ret : size;
}

// Option::AlertQueued carries an unfinished alert from one call to the next: it is set before the
// flush and cleared only when a flush succeeds. A suppressed fatal alert also returns 0.
int SendAlert(SslConnection* conn, int level, int description)
{
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    int ret;
    const bool queued = HasOption(conn, Option::AlertQueued);
    const bool repeat = queued && conn->alertSent.level == level && conn->alertSent.description == description;
    // One failure, one fatal alert: a connection that already ended with one,
    // ours or the peer's, sends no other (one still queued leaves with the
    // next flush).
    if (level == AlertLevel::kFatal && !repeat
        && (conn->alertSent.level == AlertLevel::kFatal || conn->alertReceived.level == AlertLevel::kFatal))
        return 0;
    if (queued) {
        if ((ret = FlushOutput(conn)) != 0)
            return ret;
        ClearOption(conn, Option::AlertQueued);
        // The call repeated after a want-write only completes its alert; a
        // different alert is built after the one that was waiting.
        if (repeat)
            return 0;
    }
    if ((ret = ReserveOutput(conn, kAlertReserve)) != 0)
        return ret;
    IoBuffer& buf = conn->output;
    if (buf.data == nullptr)
        return TC_ERR_BUFFER;
    // Recorded before the flush, so a repeated call after a want-write recognises its own alert.
    conn->alertSent = {description, level};
    if (level == AlertLevel::kFatal)
        SetOption(conn, Option::Closed);

    // Appends behind the bytes still waiting, which must leave first.
    uint8_t* out = buf.data + buf.index + buf.length;
    int size;
    // Until the write keys are in use, the alert goes out as plaintext.
    if (conn->record.encryptionOn != 0 && conn->writeCipher.setUp != 0) {
        const uint8_t alert[2] = {static_cast<uint8_t>(level), static_cast<uint8_t>(description)};
        size = BuildRecord(conn, out, kAlertReserve, alert, 2, ContentType::kAlert, 0, 0, 0, 0);
        if (size < 0)
            return TIRNSSL_ERR_BUILD_MESSAGE;
    } else {
        WriteHeader(conn, out, ContentType::kAlert, 2);
        out[5] = static_cast<uint8_t>(level);
        out[6] = static_cast<uint8_t>(description);
        size = kAlertRecordSize;
    }
    // Counted only now, so a record that failed to build is never sent.
    buf.length += size;
    SetOption(conn, Option::AlertQueued);
    if ((ret = FlushOutput(conn)) == 0)
        ClearOption(conn, Option::AlertQueued);
    return ret;
}

// The record itself is written in plaintext under the old state; the write ciphers are switched
// only after it, so what follows uses the new keys. TLS 1.3 keeps its ciphers as they are.
int SendChangeCipherSpec(SslConnection* conn)
{
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    int ret = ReserveOutput(conn, kChangeCipherSpecRecordSize);
    if (ret != 0)
        return ret;
    IoBuffer& buf = conn->output;
    uint8_t* out = buf.data + buf.index + buf.length;
    WriteHeader(conn, out, ContentType::kChangeCipherSpec, 1);
    out[5] = 1;
    buf.length += kChangeCipherSpecRecordSize;
    if (!IsTls13Connection(conn)) {
        if ((ret = SetupRecordCiphers(conn, kSetupWrite)) != 0)
            return ret;
        // PlanRecord reads EtmWrite, so the MAC order changes together with the write keys;
        // clearing it keeps an earlier setting from carrying over.
        if (HasOption(conn, Option::Etm))
            SetOption(conn, Option::EtmWrite);
        else
            ClearOption(conn, Option::EtmWrite);
    }
    // The record stays in the output buffer and leaves with a later flush.
    if (HasOption(conn, Option::GroupMessages))
        return 0;
    return FlushOutput(conn);
}

} // namespace tirn

using namespace tirn;

// The size depends on the negotiated cipher, hence the completed handshake. Zero bytes is a valid
// question and gives the bare overhead.
int TirnSSL_GetOutputSize(SslConnection* conn, int n)
{
    if (conn == nullptr || n < 0 || !HandshakeComplete(conn))
        return TC_ERR_BAD_ARG;
    if (n > kMaxRecordPlaintext)
        return TIRNSSL_ERR_INPUT_TOO_LARGE;
    return BuildRecord(conn, nullptr, 0, nullptr, n, ContentType::kApplicationData, 0, 1, 0, 0);
}
