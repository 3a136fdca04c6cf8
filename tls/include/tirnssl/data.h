/* Application data and shutdown of a connection. The data calls run the
 * handshake first when it is not done yet. Reads and writes return a byte
 * count, 0 once the peer has closed, or -1 with the failing code kept for
 * TirnSSL_GetError; after want-read (-323) or want-write (-327) the same
 * call is repeated. */
#ifndef TIRNSSL_DATA_H
#define TIRNSSL_DATA_H

#include <sys/uio.h>

#include "tirnssl/ssl.h"

TC_BEGIN_DECLS

/* Records of at most 16384 bytes each. -173 for a null connection or data
 * or a negative size. */
int TirnSSL_write(SslConnection* conn, const void* data, int size);
/* As TirnSSL_write with the send flags replaced for this call. */
int TirnSSL_send(SslConnection* conn, const void* data, int size, int flags);
/* The buffers joined in order and written as by one TirnSSL_write; -173
 * for a null connection, a null iov with count > 0, a negative count, a
 * null base with a length or a total above INT_MAX. */
int TirnSSL_writev(SslConnection* conn, const struct iovec* iov, int count);
/* At most 16384 bytes per call. -173 for a null connection or buffer or a
 * negative size. */
int TirnSSL_read(SslConnection* conn, void* buffer, int size);
/* As TirnSSL_read, but the bytes stay pending. */
int TirnSSL_peek(SslConnection* conn, void* buffer, int size);
/* As TirnSSL_read with the receive flags replaced for this call. */
int TirnSSL_recv(SslConnection* conn, void* buffer, int size, int flags);
/* Decrypted bytes waiting to be read; 0 for null. */
int TirnSSL_pending(SslConnection* conn);
/* Sends close_notify (2: call again to wait for the peer's) and, once it
 * was sent, reads the peer's (1: closed both ways). -1 on failure, the
 * code kept; 1 at once with quiet shutdown. */
int TirnSSL_shutdown(SslConnection* conn);
/* Size of the record that carries n bytes of application data; -173 for
 * null, a negative n or before the handshake is done; -412 above 16384. */
int TirnSSL_GetOutputSize(SslConnection* conn, int n);

TC_END_DECLS

#endif
