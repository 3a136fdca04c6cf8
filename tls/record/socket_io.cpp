// Default socket I/O callbacks, the plain receive and send wrappers, and the
// setters and getters of callbacks, I/O contexts and flags. Also delivered
// alone as the object `socket_io`, so this unit refers to nothing but
// recv, send and errno.
#include <errno.h>
#include <sys/socket.h>
#include <sys/types.h>

#include "core/internal.h"

namespace {

int MapErrno(int err)
{
    switch (err) {
    case EINTR:
        return TIRN_IO_INTERRUPTED;
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EAGAIN:
        return TIRN_IO_WOULD_BLOCK;
    case ECONNABORTED:
        return TIRN_IO_CLOSED;
    case ECONNRESET:
        return TIRN_IO_RESET;
    default:
        return TIRN_IO_FAILED;
    }
}

} // namespace

extern "C" {

int TirnIO_Recv(int fd, char* buf, int size, int flags)
{
    return static_cast<int>(recv(fd, buf, static_cast<size_t>(size), flags));
}

int TirnIO_Send(int fd, char* buf, int size, int flags)
{
    return static_cast<int>(send(fd, buf, static_cast<size_t>(size), flags));
}

int EmbedReceive(SslConnection* conn, char* buf, int size, void* ioCtx)
{
    if (conn == nullptr || ioCtx == nullptr || size < 0)
        return TIRN_IO_FAILED;
    const int n = TirnIO_Recv(*static_cast<int*>(ioCtx), buf, size, conn->readFlags);
    if (n > 0)
        return n;
    if (n == 0)
        return TIRN_IO_CLOSED;
    return MapErrno(errno);
}

// MSG_NOSIGNAL: a peer that closed must give an error here, not a SIGPIPE
// that ends the application.
int EmbedSend(SslConnection* conn, char* buf, int size, void* ioCtx)
{
    if (conn == nullptr || ioCtx == nullptr || size < 0)
        return TIRN_IO_FAILED;
    const int n = TirnIO_Send(*static_cast<int*>(ioCtx), buf, size, conn->writeFlags | MSG_NOSIGNAL);
    if (n >= 0)
        return n;
    return MapErrno(errno);
}

void TirnSSL_CTX_SetIORecv(SslContext* ctx, IORecvCallback cb)
{
    if (ctx != nullptr)
        ctx->recvCallback = cb;
}

void TirnSSL_CTX_SetIOSend(SslContext* ctx, IOSendCallback cb)
{
    if (ctx != nullptr)
        ctx->sendCallback = cb;
}

void TirnSSL_SSLSetIORecv(SslConnection* conn, IORecvCallback cb)
{
    if (conn != nullptr)
        conn->recvCallback = cb;
}

void TirnSSL_SSLSetIOSend(SslConnection* conn, IOSendCallback cb)
{
    if (conn != nullptr)
        conn->sendCallback = cb;
}

void TirnSSL_SetIOReadCtx(SslConnection* conn, void* ioCtx)
{
    if (conn != nullptr)
        conn->readIoCtx = ioCtx;
}

void TirnSSL_SetIOWriteCtx(SslConnection* conn, void* ioCtx)
{
    if (conn != nullptr)
        conn->writeIoCtx = ioCtx;
}

void* TirnSSL_GetIOReadCtx(SslConnection* conn)
{
    return conn != nullptr ? conn->readIoCtx : nullptr;
}

void* TirnSSL_GetIOWriteCtx(SslConnection* conn)
{
    return conn != nullptr ? conn->writeIoCtx : nullptr;
}

void TirnSSL_SetIOReadFlags(SslConnection* conn, int flags)
{
    if (conn != nullptr)
        conn->readFlags = flags;
}

void TirnSSL_SetIOWriteFlags(SslConnection* conn, int flags)
{
    if (conn != nullptr)
        conn->writeFlags = flags;
}

} // extern "C"
