// The record reader: a resumable state machine that reads one record,
// checks its header, opens protected records in place and acts on the
// content (ChangeCipherSpec, alerts, handshake messages framed for the
// dispatchers, application data left in the input buffer).
#include <string.h>

#include <algorithm>

#include "internal/util.h"
#include "record/record.h"
#include "tirncrypt/error.h"
#include "tirncrypt/memory.h"

namespace tirn {

namespace {

bool Protected(const SslConnection* conn)
{
    return conn->record.encryptionOn != 0 && conn->readCipher.setUp != 0;
}

bool EtmReading(const SslConnection* conn)
{
    return HasOption(conn, Option::EtmRead);
}

bool Tls11(const SslConnection* conn)
{
    return HasOption(conn, Option::Tls11);
}

int MacSize(const SslConnection* conn)
{
    return conn->cipherSpec.hashSize;
}

// Bytes of a protected record after its content: the trailer, and the MAC
// of an encrypt-then-MAC record, which is kept apart from it.
int32_t Tail(const SslConnection* conn)
{
    if (!Protected(conn))
        return 0;
    return conn->record.trailerLength + (EtmReading(conn) ? MacSize(conn) : 0);
}

// Bytes in front of the content of a decrypted record: a CBC explicit IV
// from TLS 1.1 on, the explicit nonce of AES-GCM below TLS 1.3.
int32_t ExplicitPart(const SslConnection* conn)
{
    const CipherSpec& params = conn->cipherSpec;
    if (params.cipherType == kCipherTypeBlock && Tls11(conn))
        return params.blockSize;
    if (params.cipherType == kCipherTypeAead && params.bulkCipher != kCipherChaChaPoly
        && !IsTls13Connection(conn))
        return kGcmExplicitSize;
    return 0;
}

// A record that cannot be opened is the peer's fault, unless we ran out
// of memory on the way.
int OpeningFailure(int code)
{
    return code == TC_ERR_MEMORY ? code : TIRNSSL_ERR_DECRYPT;
}

bool IsClientSide(const SslConnection* conn)
{
    return !IsServerSide(conn);
}

int CheckHeader(SslConnection* conn)
{
    const RecordReadState& r = conn->record;
    // TLS 1.3 records carry a version that means nothing (RFC 8446 section
    // 5.1): only an older connection judges it.
    const bool judged = !IsTls13Connection(conn);
    if (judged && (r.major != conn->version.major || r.minor != conn->version.minor)) {
        const bool tolerated = IsServerSide(conn)
            ? conn->acceptState < kAcceptVersionSettled
            : HasOption(conn, Option::Downgrade) && conn->connectState < kConnectVersionSettled;
        if (!tolerated)
            return TIRNSSL_ERR_VERSION;
    }
    if (r.length > kMaxRecordBody)
        return TIRNSSL_ERR_RECORD_LENGTH;
    if (r.length != 0 && (r.type < ContentType::kChangeCipherSpec || r.type > ContentType::kApplicationData))
        return TIRNSSL_ERR_RECORD_TYPE;
    if (r.length == 0 && r.type != ContentType::kApplicationData)
        return TIRNSSL_ERR_RECORD_LENGTH;
    conn->record.decrypted = 0;
    if (IsTls13Connection(conn) && Protected(conn) && r.type != ContentType::kChangeCipherSpec
        && r.type != ContentType::kApplicationData)
        return FailWithAlert(conn, AlertDescription::kUnexpectedMessage, TIRNSSL_ERR_HEADER_PARSE);
    return 0;
}

// A TLS 1.3 ChangeCipherSpec record is never decrypted.
bool NeedsOpening(const SslConnection* conn)
{
    return Protected(conn) && conn->record.decrypted == 0
        && !(IsTls13Connection(conn) && conn->record.type == ContentType::kChangeCipherSpec);
}

// Encrypt-then-MAC: the MAC over the ciphertext, checked before anything
// is decrypted.
int CheckEtmMac(SslConnection* conn, const uint8_t* body, int32_t size)
{
    const int mac = MacSize(conn);
    if (size < mac)
        return FailWithAlert(conn, AlertDescription::kBadRecordMac, TIRNSSL_ERR_DECRYPT);
    uint8_t digest[64];
    const int ret
        = conn->macHook(conn, digest, body, static_cast<uint32_t>(size - mac), -1, conn->record.type, 1, 1);
    const uint32_t diff = ct::Compare(digest, body + size - mac, static_cast<size_t>(mac));
    if (ret != 0 || diff != 0)
        return FailWithAlert(conn, AlertDescription::kBadRecordMac, TIRNSSL_ERR_DECRYPT);
    conn->record.checkedLength = size;
    return 0;
}

int CheckMinimumSize(const SslConnection* conn, int32_t size)
{
    const CipherSpec& params = conn->cipherSpec;
    const int mac = MacSize(conn);
    switch (params.cipherType) {
    case kCipherTypeAead: {
        const int explicitNonce
            = params.bulkCipher != kCipherChaChaPoly && !IsTls13Connection(conn) ? kGcmExplicitSize : 0;
        return size < params.tagSize + explicitNonce ? TIRNSSL_ERR_CIPHERTEXT_SANITY : 0;
    }
    case kCipherTypeBlock: {
        const int block = params.blockSize;
        const int32_t encrypted = size - (EtmReading(conn) ? mac : 0);
        const int least = (block > mac + 1 ? block : mac + 1) + (Tls11(conn) ? block : 0);
        if (block == 0 || encrypted <= 0 || encrypted % block != 0 || size < least)
            return TIRNSSL_ERR_CIPHERTEXT_SANITY;
        return 0;
    }
    default:
        return size < mac ? TIRNSSL_ERR_CIPHERTEXT_SANITY : 0;
    }
}

int OpenRecord(SslConnection* conn, uint8_t* body, int32_t size)
{
    int ret = CheckMinimumSize(conn, size);
    if (ret != 0)
        return ret;
    RecordReadState& r = conn->record;
    if (IsTls13Connection(conn)) {
        const uint8_t header[kRecordHeaderSize]
            = {r.type, r.major, r.minor, static_cast<uint8_t>(r.length >> 8), static_cast<uint8_t>(r.length)};
        // its bad_record_mac alert is sent; -305 is stored as it is
        ret = Hooks().unprotect13(conn, body, body, static_cast<uint16_t>(size), header, kRecordHeaderSize);
        return ret != 0 ? TIRNSSL_ERR_VERIFY_MAC : 0;
    }
    if (EtmReading(conn)) {
        const int32_t encrypted = size - MacSize(conn);
        if ((ret = DecryptRecord(conn, body, body, static_cast<uint32_t>(encrypted))) != 0)
            return OpeningFailure(ret);
        const int32_t skip = ExplicitPart(conn);
        if (CheckEtmPadding(body + skip, encrypted - skip) != 0)
            return FailWithAlert(conn, AlertDescription::kBadRecordMac, TIRNSSL_ERR_DECRYPT);
        r.trailerLength = body[encrypted - 1] + 1;
        r.decrypted = 1;
        return 0;
    }
    ret = DecryptRecord(conn, body, body, static_cast<uint32_t>(size));
    return ret != 0 ? OpeningFailure(ret) : 0;
}

// MAC, padding or tag of a decrypted record, and its trailer. content is
// past the explicit part; end is the end of the record.
int CheckOpenedRecord(SslConnection* conn, uint8_t* data, int32_t index, int32_t end)
{
    RecordReadState& r = conn->record;
    const CipherSpec& params = conn->cipherSpec;
    const int mac = MacSize(conn);
    switch (params.cipherType) {
    case kCipherTypeBlock: {
        const int pad = data[end - 1];
        if (CheckPaddingAndMac(conn, data + index, pad, mac, end - index, r.type) != 0)
            return FailWithAlert(conn, AlertDescription::kBadRecordMac, TIRNSSL_ERR_DECRYPT);
        r.trailerLength = pad + 1 + mac;
        break;
    }
    case kCipherTypeAead:
        r.trailerLength = params.tagSize;
        break;
    default: {
        uint8_t digest[64];
        const int32_t size = end - index - mac;
        const int ret = size < 0
            ? TIRNSSL_ERR_DECRYPT
            : conn->macHook(conn, digest, data + index, static_cast<uint32_t>(size), -1, r.type, 1, 1);
        if (ret != 0 || ct::Compare(digest, data + end - mac, static_cast<size_t>(mac)) != 0)
            return FailWithAlert(conn, AlertDescription::kBadRecordMac, TIRNSSL_ERR_DECRYPT);
        r.trailerLength = mac;
        break;
    }
    }
    r.decrypted = 1;
    r.checkedLength = r.length;
    if (IsTls13Connection(conn)) {
        // The inner type is the last non-zero byte before the tag; zeros
        // only leave type 0, which no content handler takes.
        int32_t at = end - params.tagSize;
        while (at > index && data[at - 1] == 0)
            at--;
        r.type = at > index ? data[at - 1] : 0;
        r.trailerLength = end - (at > index ? at - 1 : index);
    }
    return 0;
}

// Up to TLS 1.2 the peer's ChangeCipherSpec switches reading to the new
// keys, in the one place of the handshake where it may come.
int ChangeCipherSpec12(SslConnection* conn, const uint8_t* content, int32_t length)
{
    if (length != 1 || content[0] != 1)
        return TIRNSSL_ERR_RECORD_LENGTH;
    const uint32_t got = conn->receivedMessages;
    if ((got & Received::kChangeCipherSpec) != 0)
        return TIRNSSL_ERR_DUPLICATE_MESSAGE;
    const bool resuming = HasOption(conn, Option::Resuming);
    if (IsClientSide(conn)) {
        if ((got & (resuming ? Received::kServerHelloCount : Received::kServerHelloDone)) == 0)
            return TIRNSSL_ERR_OUT_OF_ORDER;
    } else {
        if (!resuming && (got & Received::kClientKeyExchange) == 0)
            return TIRNSSL_ERR_OUT_OF_ORDER;
        // A client that sent a certificate proves it holds its key, whether
        // or not we insisted on one.
        if (HasOption(conn, Option::PeerCertSeen)
            && (!HasOption(conn, Option::PeerCertVerifySeen) || (got & Received::kCertificateVerify) == 0))
            return TIRNSSL_ERR_PEER_CERT_VERIFY_NEEDED;
    }
    conn->receivedMessages |= Received::kChangeCipherSpec;
    conn->record.encryptionOn = 1;
    int ret = SetupRecordCiphers(conn, kSetupRead);
    if (ret != 0)
        return ret;
    if (HasOption(conn, Option::Etm))
        SetOption(conn, Option::EtmRead);
    else
        ClearOption(conn, Option::EtmRead);
    if (conn->handshake.hashes == nullptr)
        return TC_ERR_BAD_ARG;
    return ComputeFinishedData(conn, reinterpret_cast<uint8_t*>(&conn->handshake.hashes->expectedFinished),
        IsClientSide(conn) ? kServerSender : kClientSender);
}

// TLS 1.3 allows one plaintext ChangeCipherSpec during the handshake, for
// middleboxes, and nothing else: not after the handshake, not a second one
// and never inside a protected record.
int ChangeCipherSpec13(SslConnection* conn, const uint8_t* content, int32_t length)
{
    if (conn->record.decrypted != 0 || HandshakeComplete(conn))
        return FailWithAlert(conn, AlertDescription::kUnexpectedMessage, TIRNSSL_ERR_RECORD_TYPE);
    if (length != 1 || content[0] != 1 || (conn->receivedMessages & Received::kChangeCipherSpec) != 0)
        return FailWithAlert(conn, AlertDescription::kIllegalParameter, TIRNSSL_ERR_RECORD_TYPE);
    conn->receivedMessages |= Received::kChangeCipherSpec;
    return 0;
}

constexpr uint8_t kMaxAlerts = 4;

int Alert(SslConnection* conn, const uint8_t* content, int32_t length)
{
    if (length != 2)
        return TC_ERR_BUFFER;
    const uint8_t level = content[0];
    const uint8_t description = content[1];
    conn->alertReceived = {description, level};
    if (level == AlertLevel::kFatal)
        SetOption(conn, Option::Closed);
    if (++conn->alertCount > kMaxAlerts)
        return TIRNSSL_ERR_ALERT_COUNT;
    if (description == AlertDescription::kCloseNotify)
        SetOption(conn, Option::CloseNotifyReceived);
    if (level == AlertLevel::kFatal || description == AlertDescription::kDecryptError)
        return TIRNSSL_ERR_FATAL_ALERT;
    if (description == AlertDescription::kCloseNotify) {
        conn->error = TIRNSSL_ERR_PEER_CLOSE_NOTIFY;
        return TIRNSSL_ERR_PEER_CLOSE_NOTIFY;
    }
    return 0;
}

// What the content of the record in hand does; *pos is where the handled
// part ended.
int ActOnContent(SslConnection* conn, uint8_t* data, int32_t index, int32_t contentEnd, int32_t* pos)
{
    const int32_t length = contentEnd - index;
    *pos = contentEnd;
    // A message begun in a handshake record ends in the next ones.
    if (conn->record.type != ContentType::kHandshake && HandshakeFragmentPending(conn))
        return FailWithAlert(conn, AlertDescription::kUnexpectedMessage, TIRNSSL_ERR_OUT_OF_ORDER);
    switch (conn->record.type) {
    case ContentType::kChangeCipherSpec:
        *pos = index + 1;
        return IsTls13Connection(conn) ? ChangeCipherSpec13(conn, data + index, length)
                                       : ChangeCipherSpec12(conn, data + index, length);
    case ContentType::kAlert:
        *pos = index + 2;
        return Alert(conn, data + index, length);
    case ContentType::kHandshake:
        return ReassembleHandshake(conn, data, index, contentEnd, pos);
    case ContentType::kApplicationData: {
        if ((conn->record.tls13Flags & kKeyUpdateOwed) != 0)
            return TIRNSSL_ERR_MESSAGE_ORDER;
        uint32_t at = static_cast<uint32_t>(index);
        return ProcessApplicationData(conn, data, &at);
    }
    default:
        if (IsTls13Connection(conn))
            return FailWithAlert(conn, AlertDescription::kUnexpectedMessage, TIRNSSL_ERR_RECORD_TYPE);
        return TIRNSSL_ERR_RECORD_TYPE;
    }
}

// Every message of the record in hand. A handler that had to leave its
// answer queued (-327) does not stop the record: it is finished first and
// the want-write comes back at the end.
int ActOnRecord(SslConnection* conn)
{
    IoBuffer& in = conn->input;
    int deferred = 0;
    for (;;) {
        const int32_t end = in.length;
        const int32_t contentEnd = end - Tail(conn);
        const int32_t start = in.index;
        if (contentEnd - start > kMaxRecordPlaintext) {
            if (!(Protected(conn) && EtmReading(conn)))
                return FailWithAlert(conn, AlertDescription::kRecordOverflow, TIRNSSL_ERR_BUFFER);
            return TIRNSSL_ERR_BUFFER;
        }
        if (contentEnd < start)
            return TIRNSSL_ERR_FATAL_ALERT;
        int32_t pos = contentEnd;
        const int ret = ActOnContent(conn, in.data, start, contentEnd, &pos);
        if (ret != 0 && ret != TIRNSSL_ERR_WANT_WRITE) {
            // An alert that ends the connection still ends its record.
            if (conn->record.type == ContentType::kAlert && ret != TC_ERR_BUFFER) {
                in.index = end;
                conn->readState = kReadHeader;
            }
            return ret;
        }
        if (ret != 0)
            deferred = ret;
        // Each handler must move on, and stay inside the content.
        if (pos < start || pos > contentEnd || (pos == start && pos != contentEnd))
            return TIRNSSL_ERR_FATAL_ALERT;
        if (pos == contentEnd) {
            in.index = end;
            conn->readState = kReadHeader;
            return deferred;
        }
        in.index = pos;
    }
}

} // namespace

int ProcessApplicationData(SslConnection* conn, uint8_t* data, uint32_t* index)
{
    if (!HandshakeComplete(conn))
        return FailWithAlert(conn, AlertDescription::kUnexpectedMessage, TIRNSSL_ERR_OUT_OF_ORDER);
    const int32_t tail = Tail(conn);
    const int64_t length = int64_t {conn->input.length} - tail - *index;
    if (length < 0)
        return FailWithAlert(conn, AlertDescription::kUnexpectedMessage, TIRNSSL_ERR_BUFFER);
    if (length > 0) {
        conn->pendingData = data + *index;
        conn->pendingDataSz = static_cast<int32_t>(length);
    }
    *index += static_cast<uint32_t>(length + tail);
    return 0;
}

namespace {

int ReadRecord(SslConnection* conn)
{
    IoBuffer& in = conn->input;
    RecordReadState& r = conn->record;
    int ret;
    switch (conn->readState) {
    case kReadHeader:
        // The next record overwrites the last one's bytes, and with them any
        // application data not handed out.
        conn->pendingData = nullptr;
        conn->pendingDataSz = 0;
        if (in.length - in.index < kRecordHeaderSize && (ret = ReadBytes(conn, kRecordHeaderSize)) != 0)
            return ret;
        conn->readState = kHeaderHeld;
        [[fallthrough]];
    case kHeaderHeld: {
        const uint8_t* h = in.data + in.index;
        in.index += kRecordHeaderSize;
        r.type = h[0];
        r.major = h[1];
        r.minor = h[2];
        r.length = static_cast<uint16_t>((h[3] << 8) | h[4]);
        if ((ret = CheckHeader(conn)) != 0)
            return ret;
        conn->readState = kReadBody;
        [[fallthrough]];
    }
    case kReadBody:
        if (in.length - in.index < r.length && (ret = ReadBytes(conn, r.length)) != 0)
            return ret;
        if (IsTls13Connection(conn) && Protected(conn)
            && (r.length > kMaxTls13Body || r.length - conn->cipherSpec.tagSize > kMaxTls13Inner))
            return FailWithAlert(conn, AlertDescription::kRecordOverflow, TIRNSSL_ERR_BUFFER);
        r.trailerLength = 0;
        conn->readState = kCheckEtm;
        [[fallthrough]];
    case kCheckEtm:
        // The buffer holds this record alone: its body ends where the
        // buffer's bytes do.
        if (NeedsOpening(conn) && EtmReading(conn) && !IsTls13Connection(conn)
            && (ret = CheckEtmMac(conn, in.data + in.length - r.length, r.length)) != 0)
            return ret;
        conn->readState = kDecrypt;
        [[fallthrough]];
    case kDecrypt:
        if (NeedsOpening(conn)) {
            if ((ret = OpenRecord(conn, in.data + in.length - r.length, r.length)) != 0)
                return ret;
            in.index += ExplicitPart(conn);
        }
        conn->readState = kCheckMac;
        [[fallthrough]];
    case kCheckMac:
        if (NeedsOpening(conn) && (ret = CheckOpenedRecord(conn, in.data, in.index, in.length)) != 0)
            return ret;
        conn->readState = kActOnContent;
        [[fallthrough]];
    case kActOnContent:
        return ActOnRecord(conn);
    default:
        return TIRNSSL_ERR_INPUT_STATE;
    }
}

} // namespace

int ProcessIncomingRecord(SslConnection* conn)
{
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    // A completed two-way shutdown leaves nothing to read.
    if (conn->error > 0)
        return TIRNSSL_ERR_PEER_CLOSE_NOTIFY;
    if (conn->error != 0 && conn->error != TIRNSSL_ERR_WANT_READ && conn->error != TIRNSSL_ERR_WANT_WRITE)
        return conn->error;
    // A record that fails, or whose content does, ends with the alert its
    // code calls for unless one went out on the way.
    return Refuse(conn, ReadRecord(conn));
}

} // namespace tirn
