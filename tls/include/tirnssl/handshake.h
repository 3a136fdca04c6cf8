/* Running the handshake of a connection. Each call returns 1 once the
 * handshake is complete and -1 otherwise, with the failing code kept for
 * TirnSSL_GetError: after want-read (-323) or want-write (-327) the same call
 * is repeated when the socket is ready; any other code is final, and every
 * later call fails with it again. */
#ifndef TIRNSSL_HANDSHAKE_H
#define TIRNSSL_HANDSHAKE_H

#include "tirnssl/ssl.h"

TC_BEGIN_DECLS

/* The client's handshake; -173 for a null connection. */
int TirnSSL_connect(SslConnection* conn);
/* The server's handshake; the connection needs its certificate and private
 * key (-317 otherwise). */
int TirnSSL_accept(SslConnection* conn);
/* TirnSSL_accept or TirnSSL_connect by the connection's side. */
int TirnSSL_negotiate(SslConnection* conn);
/* As TirnSSL_connect, but returns 1 as soon as the server's first flight
 * (up to ServerHelloDone, or its Finished when resuming) has been handled;
 * a later TirnSSL_connect goes on from there. 0 for a null connection. */
int TirnSSL_ConnectToServerHello(SslConnection* conn);

TC_END_DECLS

#endif
