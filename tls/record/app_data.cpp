// Application data and shutdown: records of at most 16384 bytes out, the
// content of application-data records handed out in pieces, and the
// two-way close.
#include <errno.h>
#include <limits.h>
#include <string.h>

#include <algorithm>

#include "internal/util.h"
#include "record/record.h"
#include "tirncrypt/error.h"
#include "tirncrypt/memory.h"
#include "tirnssl/data.h"

namespace tirn {
namespace {

// Largest total that TirnSSL_writev joins without allocating: 1024 bytes use the stack, 1025 the
// heap.
constexpr int kJoinOnStack = 1024;

bool TransportGone(const SslConnection* conn)
{
    return HasOption(conn, Option::Closed) || HasOption(conn, Option::TransportReset);
}

bool FatalAlertPassed(const SslConnection* conn)
{
    return conn->alertSent.level == AlertLevel::kFatal || conn->alertReceived.level == AlertLevel::kFatal;
}

// A socket failure on a closed or reset transport reads as the end of the
// stream.
int ClosedOr(SslConnection* conn, int ret)
{
    // Only the socket error is translated; want-read, want-write and the rest pass through
    // unchanged. The 0 tells the caller the stream has ended, and the stored code makes later
    // reads end the same way.
    if (ret == TIRNSSL_ERR_SOCKET && TransportGone(conn)) {
        conn->error = TIRNSSL_ERR_PEER_CLOSED_TRANSPORT;
        return 0;
    }
    return ret;
}

int Flush(SslConnection* conn)
{
    const int ret = FlushOutput(conn);
    // Success stores 0 and so clears an earlier want-write, while a blocked flush leaves the
    // want-write that the next call looks for.
    conn->error = ret;
    return ret;
}

} // namespace

int SendData(SslConnection* conn, const uint8_t* data, int size)
{
    if (conn->error == TIRNSSL_ERR_WANT_WRITE)
        conn->error = 0;
    // A corrupt input or a fatal alert ends the connection for writing.
    if (conn->error == TIRNSSL_ERR_VERIFY_MAC || conn->error == TIRNSSL_ERR_DECRYPT)
        return conn->error;
    if (FatalAlertPassed(conn)) {
        // An earlier, more specific failure is kept; the alert code is stored only when no
        // negative error is there yet.
        if (conn->error >= 0)
            conn->error = TIRNSSL_ERR_FATAL_ALERT;
        return conn->error;
    }
    if (!HandshakeComplete(conn)) {
        // The first write drives the handshake if the caller has not, and its result is handed
        // back as it is.
        const int ret = Hooks().negotiate(conn);
        if (ret != 0)
            return ret;
    }

    int sent = 0;
    if (conn->output.length > 0) {
        const int ret = Flush(conn);
        if (ret != 0)
            return ClosedOr(conn, ret);
        // A write interrupted by want-write goes on after the record that
        // was waiting; the caller repeats it with the same data.
        sent = conn->partialWriteDone + conn->partialWriteRecord;
        // A repeat must offer at least the bytes already consumed. If 40000 bytes blocked on the
        // second record, sent resumes at 16384 + 16384 = 32768 and 7232 remain; a size below 32768
        // is refused. When the queued bytes were not from an interrupted write, both counters are
        // 0 and sending starts at the beginning.
        if (size < sent) {
            conn->error = TC_ERR_BAD_ARG;
            return TC_ERR_BAD_ARG;
        }
    }
    while (sent < size) {
        const int chunk = std::min(size - sent, kMaxRecordPlaintext);
        // This first call has no output buffer and asks only for the finished record's size, so
        // that room can be reserved before anything is built.
        const int need
            = BuildRecord(conn, nullptr, 0, nullptr, chunk, ContentType::kApplicationData, 0, 1, 0, 0);
        if (need < 0)
            return TIRNSSL_ERR_BUILD_MESSAGE;
        int ret = ReserveOutput(conn, need);
        if (ret != 0) {
            conn->error = ret;
            return ret;
        }
        IoBuffer& out = conn->output;
        // The record goes behind bytes still waiting in the buffer. The position is computed after
        // ReserveOutput, from the buffer's current fields.
        const int record = BuildRecord(conn, out.data + out.index + out.length,
            out.size - out.index - out.length, data + sent, chunk, ContentType::kApplicationData, 0, 0, 0, 0);
        if (record < 0)
            return TIRNSSL_ERR_BUILD_MESSAGE;
        out.length += record;
        if ((ret = Flush(conn)) != 0) {
            // The record is already built and queued, so its chunk counts as consumed. Building it
            // again on the repeat would send the same data twice.
            conn->partialWriteDone = sent;
            conn->partialWriteRecord = chunk;
            return ClosedOr(conn, ret);
        }
        sent += chunk;
        // With partial writes enabled, one record ends the call: 40000 bytes return 16384, and the
        // caller passes the rest.
        if (HasOption(conn, Option::PartialWrite) && sent < size)
            break;
    }
    // Without this reset, a later flush of unrelated output would make the next write skip its
    // first bytes.
    conn->partialWriteDone = 0;
    conn->partialWriteRecord = 0;
    return sent;
}

int ReceiveData(SslConnection* conn, uint8_t* buffer, int size, int peek)
{
    // A reference, so each assignment below is what the next call on the connection sees.
    int& error = conn->error;
    if (error == TIRNSSL_ERR_WANT_READ)
        error = 0;
    // Once the peer has closed, every read says so: 0 (a stored 5 is a
    // completed two-way close).
    if (error == TIRNSSL_ERR_PEER_CLOSE_NOTIFY || error == TIRNSSL_ERR_PEER_CLOSED_TRANSPORT || error > 0)
        return 0;
    if (error == TIRNSSL_ERR_WANT_WRITE) {
        // An answer the reader queued goes out before anything is read.
        const int ret = Flush(conn);
        if (ret != 0)
            return ClosedOr(conn, ret);
    } else if (error != 0) {
        // Other stored failures are sticky: every later read reports them again without touching
        // the transport.
        return ClosedOr(conn, error);
    }
    if (!HandshakeComplete(conn)) {
        const int ret = Hooks().negotiate(conn);
        if (ret != 0)
            return ret;
    }

    // Each round hands out decrypted data first, then checks for a close, then reads one record.
    // Data that arrived ahead of a close_notify is therefore delivered before the end of stream is
    // reported.
    for (;;) {
        if (conn->pendingDataSz > 0) {
            // At most one record's content is returned per call. With 100 bytes pending and size
            // 30, this returns 30 and leaves 70. A size of 0 returns 0 and consumes nothing.
            const int n = std::min(conn->pendingDataSz, size);
            memcpy(buffer, conn->pendingData, static_cast<size_t>(n));
            if (peek == 0) {
                conn->pendingData += n;
                conn->pendingDataSz -= n;
                if (conn->pendingDataSz == 0) {
                    conn->pendingData = nullptr;
                    // The buffer is shrunk only after the pending pointer is dropped, and only if
                    // the unprocessed input still fits the static buffer.
                    if (conn->input.dynamic != 0
                        && conn->input.length - conn->input.index <= kStaticBufferSize)
                        ShrinkInputBuffer(conn, 0);
                }
            }
            return n;
        }
        if (HasOption(conn, Option::CloseNotifyReceived)) {
            error = TIRNSSL_ERR_PEER_CLOSE_NOTIFY;
            return 0;
        }
        if (TransportGone(conn)) {
            error = TIRNSSL_ERR_PEER_CLOSED_TRANSPORT;
            return 0;
        }
        // A return of 0 does not promise application data; the record may have been of another
        // type, in which case the loop goes round again.
        const int ret = ProcessIncomingRecord(conn);
        error = ret;
        if (ret == TIRNSSL_ERR_PEER_CLOSE_NOTIFY)
            return 0;
        if (ret != 0)
            return ClosedOr(conn, ret);
        // A TLS 1.3 post-handshake message leaves nothing to show yet.
        if (peek != 0 && IsTls13Connection(conn) && HandshakeComplete(conn)
            && conn->record.type == ContentType::kHandshake && conn->input.index == conn->input.length) {
            // Peek reports want-read here, where another round would go on to wait for a further
            // record.
            error = TIRNSSL_ERR_WANT_READ;
            return TIRNSSL_ERR_WANT_READ;
        }
    }
}

} // namespace tirn

using namespace tirn;

namespace {

int Counted(int ret)
{
    // Callers of the public functions see only -1; for a blocked read or write the reason stays in
    // conn->error.
    return ret < 0 ? -1 : ret;
}

int Read(SslConnection* conn, void* buffer, int size, int peek)
{
    // Argument errors are returned as their own code and do not pass through Counted, so they are
    // distinct from the -1 of a failed read.
    if (conn == nullptr || buffer == nullptr || size < 0)
        return TC_ERR_BAD_ARG;
    errno = 0;
    return Counted(ReceiveData(conn, static_cast<uint8_t*>(buffer), ClampToMaxRecordSize(conn, size), peek));
}

} // namespace

int TirnSSL_write(SslConnection* conn, const void* data, int size)
{
    if (conn == nullptr || data == nullptr || size < 0)
        return TC_ERR_BAD_ARG;
    errno = 0;
    return Counted(SendData(conn, static_cast<const uint8_t*>(data), size));
}

int TirnSSL_send(SslConnection* conn, const void* data, int size, int flags)
{
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    // The flags hold for this one call and are restored whatever its result. A write that blocked
    // and is repeated through TirnSSL_write therefore runs with the connection's own flags.
    const int saved = conn->writeFlags;
    conn->writeFlags = flags;
    const int ret = TirnSSL_write(conn, data, size);
    conn->writeFlags = saved;
    return ret;
}

int TirnSSL_writev(SslConnection* conn, const struct iovec* iov, int count)
{
    if (conn == nullptr || count < 0 || (iov == nullptr && count > 0))
        return TC_ERR_BAD_ARG;
    size_t total = 0;
    for (int i = 0; i < count; i++) {
        // Comparing with the room left avoids overflow in the sum and keeps the total within the
        // int that SendData takes. With total at INT_MAX - 10, the next piece may have at most 10
        // bytes. A null base is accepted for an empty piece.
        if ((iov[i].iov_base == nullptr && iov[i].iov_len != 0) || iov[i].iov_len > size_t {INT_MAX} - total)
            return TC_ERR_BAD_ARG;
        total += iov[i].iov_len;
    }
    uint8_t local[kJoinOnStack] = {};
    uint8_t* joined = local;
    if (total > sizeof local && (joined = static_cast<uint8_t*>(TirnSSL_Malloc(total))) == nullptr)
        return -1;
    size_t at = 0;
    for (int i = 0; i < count; i++) {
        if (iov[i].iov_len > 0)
            memcpy(joined + at, iov[i].iov_base, iov[i].iov_len);
        at += iov[i].iov_len;
    }
    errno = 0;
    // After a want-write the caller repeats the same vectors. They are joined again, and
    // SendData's resume offset applies to the joined bytes.
    const int ret = SendData(conn, joined, static_cast<int>(total));
    // The joined copy is plaintext, so it is wiped before the heap block is released or the stack
    // frame is left.
    SecureZero(joined, total);
    if (joined != local)
        TirnSSL_Free(joined);
    return Counted(ret);
}

int TirnSSL_read(SslConnection* conn, void* buffer, int size)
{
    return Read(conn, buffer, size, 0);
}

int TirnSSL_peek(SslConnection* conn, void* buffer, int size)
{
    return Read(conn, buffer, size, 1);
}

int TirnSSL_recv(SslConnection* conn, void* buffer, int size, int flags)
{
    // Checked here because the flags are touched before Read makes its own null check.
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    const int saved = conn->readFlags;
    conn->readFlags = flags;
    const int ret = Read(conn, buffer, size, 0);
    conn->readFlags = saved;
    return ret;
}

int TirnSSL_pending(SslConnection* conn)
{
    // Counts only the undelivered rest of the current record, so 0 does not mean that the
    // transport has nothing more.
    return conn != nullptr ? conn->pendingDataSz : 0;
}

// Returns 1 when the close is complete, 2 when the caller should call again for the peer's
// close_notify, and -1 on failure. The first call sends our close_notify; a later one reads for
// the peer's.
int TirnSSL_shutdown(SslConnection* conn)
{
    if (conn == nullptr)
        return -1;
    if (HasOption(conn, Option::QuietShutdown))
        return 1;
    if (!HasOption(conn, Option::CloseNotifySent) && !TransportGone(conn)) {
        const int ret = SendAlert(conn, AlertLevel::kWarning, AlertDescription::kCloseNotify);
        conn->error = ret;
        if (ret < 0)
            return -1;
        // Set only after SendAlert succeeded, because this option is what moves the next call on
        // to the reading half.
        SetOption(conn, Option::CloseNotifySent);
        return HasOption(conn, Option::CloseNotifyReceived) ? 1 : 2;
    }
    // Reached without our close_notify sent only when the transport is gone. That case, and a
    // close already completed in both directions, returns -1.
    if (!HasOption(conn, Option::CloseNotifySent) || HasOption(conn, Option::CloseNotifyReceived))
        return -1;
    const int ret = ProcessIncomingRecord(conn);
    if (ret == TIRNSSL_ERR_PEER_CLOSE_NOTIFY) {
        // The stored value is positive, which ReceiveData takes as the end of the stream, so later
        // reads return 0.
        conn->error = kShutdownComplete;
        return 1;
    }
    // Waiting for the peer's close_notify can fail like any read; that
    // failure is kept and reported, never turned into "call again".
    if (ret < 0) {
        conn->error = ret;
        return ret == TIRNSSL_ERR_WANT_READ ? 2 : -1;
    }
    // One record was processed but it was not the close_notify, so the caller has to call again.
    return 2;
}
