// The connection's input and output buffers over the I/O callbacks: read at
// least n bytes, make room for n bytes, flush, and shrink back to the
// static areas.
#include <string.h>
#include <time.h>

#include "core/internal.h"
#include "tirncrypt/error.h"
#include "tirncrypt/memory.h"

namespace tirn {
namespace {

void ReleaseBlock(IoBuffer& b)
{
    if (b.dynamic)
        TirnSSL_Free(b.data - b.offset);
    b.data = b.staticArea;
    b.dynamic = 0;
    b.offset = 0;
    b.size = kStaticBufferSize;
}

bool IsDatagram(const SslConnection* conn)
{
    return HasOption(conn, Option::Datagram);
}

} // namespace

int GrowInputBuffer(SslConnection* conn, int want, int unread)
{
    if (want < 0 || unread < 0)
        return TC_ERR_BAD_ARG;
    IoBuffer& in = conn->input;
    const int64_t total = int64_t{want} + unread;
    // In datagram mode the data starts 3 bytes in, so the byte after a
    // 13-byte header is 16-byte aligned.
    const int align = IsDatagram(conn) ? 16 : 0;
    const int offset = IsDatagram(conn) ? 3 : 0;
    if (total > INT32_MAX - align)
        return TC_ERR_MEMORY;
    auto* block = static_cast<uint8_t*>(TirnSSL_Malloc(static_cast<size_t>(total + align)));
    if (block == nullptr)
        return TC_ERR_MEMORY;
    uint8_t* data = block + offset;
    if (unread > 0)
        memcpy(data, in.data + in.index, static_cast<size_t>(unread));
    ReleaseBlock(in);
    in.data = data;
    in.dynamic = 1;
    in.offset = static_cast<uint8_t>(offset);
    in.size = static_cast<int32_t>(total);
    in.index = 0;
    in.length = unread;
    return 0;
}

int ReadBytes(SslConnection* conn, int want)
{
    IoBuffer& in = conn->input;
    const int unread = in.length - in.index;
    int needed = want - unread;
    if (needed <= 0 || unread < 0 || unread > in.size)
        return TIRNSSL_ERR_BUFFER;

    if (needed > in.size - unread) {
        if (GrowInputBuffer(conn, want, unread) != 0)
            return TC_ERR_MEMORY;
    } else if (unread > 0 && in.index > 0) {
        memmove(in.data, in.data + in.index, static_cast<size_t>(unread));
    }
    in.index = 0;
    in.length = unread;

    while (in.length < want) {
        if (conn->recvCallback == nullptr)
            return TIRNSSL_ERR_SOCKET;
        const int got = conn->recvCallback(conn, reinterpret_cast<char*>(in.data + in.length), needed,
                                           conn->readIoCtx);
        switch (got) {
        case TIRN_IO_INTERRUPTED:
            continue;
        case TIRN_IO_WOULD_BLOCK:
        case TIRNSSL_ERR_WANT_READ:
            return TIRNSSL_ERR_WANT_READ;
        // A callback that reports 0 bytes has nothing more to give: taken as
        // an orderly close so the loop cannot spin.
        case 0:
        case TIRN_IO_CLOSED:
            SetOption(conn, Option::Closed);
            return TIRNSSL_ERR_SOCKET;
        case TIRN_IO_RESET:
            SetOption(conn, Option::TransportReset);
            return TIRNSSL_ERR_SOCKET;
        default:
            break;
        }
        if (got < 0)
            return TIRNSSL_ERR_SOCKET;
        if (got > needed)
            return TIRNSSL_ERR_RECV_OVERRUN;
        in.length += got;
        needed -= got;
    }
    return 0;
}

int ReserveOutput(SslConnection* conn, int n)
{
    if (n < 0)
        return TC_ERR_BAD_ARG;
    IoBuffer& out = conn->output;
    if (int64_t{out.size} - (int64_t{out.index} + out.length) >= n)
        return 0;

    // Place the data so the byte after a record header is aligned.
    const int header = IsDatagram(conn) ? kDatagramHeaderSize : kRecordHeaderSize;
    const int align = header <= 4 ? 4 : header <= 8 ? 8 : 16;
    const int64_t size = int64_t{out.length} + n;
    if (size > INT32_MAX - align)
        return TC_ERR_MEMORY;
    auto* block = static_cast<uint8_t*>(TirnSSL_Malloc(static_cast<size_t>(size + align)));
    if (block == nullptr)
        return TC_ERR_MEMORY;
    uint8_t* data = block + (align - header);
    if (out.length > 0)
        memcpy(data, out.data + out.index, static_cast<size_t>(out.length));
    ReleaseBlock(out);
    out.data = data;
    out.dynamic = 1;
    out.offset = static_cast<uint8_t>(align - header);
    out.size = static_cast<int32_t>(size);
    out.index = 0;
    return 0;
}

int FlushOutput(SslConnection* conn)
{
    if (conn->sendCallback == nullptr)
        return TIRNSSL_ERR_SOCKET;
    IoBuffer& out = conn->output;
    while (out.length > 0) {
        const int sent = conn->sendCallback(conn, reinterpret_cast<char*>(out.data + out.index), out.length,
                                            conn->writeIoCtx);
        switch (sent) {
        case TIRN_IO_INTERRUPTED:
            continue;
        // Nothing accepted: keep the bytes and let the caller come back,
        // rather than calling again at once for ever.
        case 0:
        case TIRN_IO_WOULD_BLOCK:
            return TIRNSSL_ERR_WANT_WRITE;
        case TIRN_IO_CLOSED:
        case TIRN_IO_RESET:
            SetOption(conn, Option::TransportReset);
            return TIRNSSL_ERR_SOCKET;
        default:
            break;
        }
        if (sent < 0)
            return TIRNSSL_ERR_SOCKET;
        if (sent > out.length)
            return TIRNSSL_ERR_SEND_OVERRUN;
        out.length -= sent;
        out.index += sent;
    }
    out.index = 0;
    ReleaseBlock(out);
    return 0;
}

void ShrinkInputBuffer(SslConnection* conn, int force)
{
    IoBuffer& in = conn->input;
    const int unread = in.length - in.index;
    if (!force && unread > kStaticBufferSize)
        return;
    // A forced shrink drops the unread bytes: they would not fit, and the
    // static area's old contents must not pass for data.
    const int keep = force ? 0 : unread;
    if (in.dynamic && keep > 0)
        memcpy(in.staticArea, in.data + in.index, static_cast<size_t>(keep));
    else if (!in.dynamic && keep > 0 && in.index > 0)
        memmove(in.staticArea, in.staticArea + in.index, static_cast<size_t>(keep));
    ReleaseBlock(in);
    in.index = 0;
    in.length = keep;
}

void ShrinkOutputBuffer(SslConnection* conn)
{
    IoBuffer& out = conn->output;
    // Unsent bytes that do not fit the static area keep the block alive.
    if (!out.dynamic || out.length > kStaticBufferSize)
        return;
    if (out.length > 0)
        memcpy(out.staticArea, out.data + out.index, static_cast<size_t>(out.length));
    ReleaseBlock(out);
    out.index = 0;
}

uint32_t CurrentSeconds()
{
    return static_cast<uint32_t>(time(nullptr));
}

} // namespace tirn
