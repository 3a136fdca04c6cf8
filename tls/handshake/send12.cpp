// Handshake messages out: a whole message is put into the output buffer as
// records of at most 16384 bytes before anything is flushed, so a want-write
// never leaves half a message to rebuild: the next handshake call only
// flushes what is queued and moves on.
#include <string.h>

#include <algorithm>

#include "handshake/handshake.h"
#include "internal/util.h"
#include "keys/keys.h"
#include "record/record.h"
#include "tirncrypt/error.h"
#include "tirncrypt/memory.h"
#include "tirnssl/error.h"

namespace tirn {

namespace {

// Both passes of QueueRecords ask this, the one that adds up sizes and the one that writes, so
// they agree on the form of the records as long as the write cipher does not change between them.
bool WriteProtected(const SslConnection* conn)
{
    return conn->writeCipher.setUp != 0;
}

// Gives the size of one record with its header, or a negative error. For a protected record,
// BuildRecord is called without an output buffer and with its eighth argument set, so it only
// computes the size.
int RecordSize(SslConnection* conn, uint32_t piece)
{
    if (!WriteProtected(conn))
        return kRecordHeaderSize + static_cast<int>(piece);
    return BuildRecord(conn, nullptr, 0, nullptr, static_cast<int>(piece), ContentType::kHandshake, 0, 1, 0, 0);
}

// Puts message (size bytes, header included) into the output buffer; the
// transcript is the caller's.
int QueueRecords(SslConnection* conn, const uint8_t* message, uint32_t size)
{
    // The sum is 64 bits wide so that it cannot overflow before the limit below is checked. An
    // unprotected message of 40000 bytes is cut into 16384, 16384 and 7232 bytes; with three
    // 5-byte headers, need becomes 40015.
    int64_t need = 0;
    for (uint32_t at = 0; at < size; at += kMaxRecordPlaintext) {
        const int record = RecordSize(conn, std::min<uint32_t>(size - at, kMaxRecordPlaintext));
        if (record < 0)
            return record;
        need += record;
    }
    if (need > INT32_MAX / 2)
        return TC_ERR_MEMORY;
    // Room for every record is reserved before the first is written, so a failed reservation
    // leaves the output without part of this message.
    int ret = ReserveOutput(conn, static_cast<int>(need));
    if (ret != 0)
        return ret;
    IoBuffer& out = conn->output;
    for (uint32_t at = 0; at < size; at += kMaxRecordPlaintext) {
        const uint32_t piece = std::min<uint32_t>(size - at, kMaxRecordPlaintext);
        // New records go behind the bytes still waiting to be sent, which start at index and run
        // for length bytes.
        uint8_t* place = out.data + out.index + out.length;
        const int room = out.size - out.index - out.length;
        int written;
        if (WriteProtected(conn)) {
            written = BuildRecord(conn, place, room, message + at, static_cast<int>(piece), ContentType::kHandshake,
                                  0, 0, 0, 0);
            if (written < 0)
                return written;
        } else {
            written = kRecordHeaderSize + static_cast<int>(piece);
            if (written > room)
                return TC_ERR_BUFFER;
            const ProtocolVersion v = RecordHeaderVersion(conn);
            place[0] = ContentType::kHandshake;
            place[1] = v.major;
            place[2] = v.minor;
            place[3] = static_cast<uint8_t>(piece >> 8);
            place[4] = static_cast<uint8_t>(piece);
            memcpy(place + kRecordHeaderSize, message + at, piece);
        }
        // The length grows only once a record is complete, so a piece that fails is never counted
        // as output.
        out.length += written;
    }
    return 0;
}

// With GroupMessages set, the records stay in the output buffer until a later flush, and the call
// still reports success.
int FlushUnlessGrouped(SslConnection* conn)
{
    return HasOption(conn, Option::GroupMessages) ? 0 : FlushOutput(conn);
}

} // namespace

// The three length bytes count the body only, without these four header bytes: a body of 300 bytes
// gives 00 01 2c.
void WriteHandshakeHeader(uint8_t type, uint32_t size, WireWriter& w)
{
    w.U8(type);
    w.U24(size);
}

// The transcript takes the plain message once, with its handshake header but without record
// headers, before it is cut up. By the time a flush reports want-write, the message is both hashed
// and queued. Sending it again would put it into both twice, so a caller must only flush and go
// on.
int SendHandshakeInFragments(SslConnection* conn, const uint8_t* message, uint32_t size)
{
    if (conn == nullptr || message == nullptr || size < kHandshakeHeaderSize)
        return TC_ERR_BAD_ARG;
    const IoBuffer& out = conn->output;
    // The message must lie outside the output buffer, because QueueRecords reserves room and
    // writes there while it still reads from message.
    if (message >= out.data && message < out.data + out.size)
        return TC_ERR_BAD_ARG;
    int ret = UpdateTranscript(conn, message, size);
    if (ret == 0)
        ret = QueueRecords(conn, message, size);
    if (ret == 0)
        ret = FlushUnlessGrouped(conn);
    conn->handshake.fragmentOffset = 0;
    return ret;
}

int QueueHello(SslConnection* conn, uint8_t type, ByteView fields, uint32_t extSize, ExtensionBlockWriter writeBlock)
{
    const uint32_t size = fields.size + extSize;
    // At least one byte is asked for, so that a null result means a failed allocation and not an
    // empty body.
    auto* body = static_cast<uint8_t*>(TirnSSL_Malloc(size > 0 ? size : 1));
    if (body == nullptr)
        return TC_ERR_MEMORY;
    memcpy(body, fields.data, fields.size);
    uint32_t written = 0;
    // Without extensions the writer is not called and written stays 0, which passes the check
    // below. Otherwise the block must fill exactly extSize bytes, since the message size was fixed
    // from that number.
    int ret = extSize > 0 ? writeBlock(conn, body + fields.size, extSize, type, &written) : 0;
    if (ret == 0 && written != extSize)
        ret = TIRNSSL_ERR_BUILD_MESSAGE;
    if (ret == 0)
        ret = QueueHandshakeMessage(conn, type, body, size);
    TirnSSL_Free(body);
    return ret;
}

int QueueHandshakeMessage(SslConnection* conn, uint8_t type, const uint8_t* body, uint32_t size)
{
    // The length field has three bytes, so a body can hold at most 16777215. A null body is
    // accepted only together with size 0.
    if (conn == nullptr || (body == nullptr && size != 0) || size > (1u << 24) - 1)
        return TC_ERR_BAD_ARG;
    const uint32_t total = size + kHandshakeHeaderSize;
    auto* message = static_cast<uint8_t*>(TirnSSL_Malloc(total));
    if (message == nullptr)
        return TC_ERR_MEMORY;
    WireWriter w(message, total);
    WriteHandshakeHeader(type, size, w);
    w.Bytes(body, size);
    const int ret = SendHandshakeInFragments(conn, message, total);
    SecureZero(message, total);
    TirnSSL_Free(message);
    return ret;
}

} // namespace tirn
