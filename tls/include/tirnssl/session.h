/* Session resumption: the process-wide session cache, the client's lookup
 * by server id, the cache mode and the session lifetime. */
#ifndef TIRNSSL_SESSION_H
#define TIRNSSL_SESSION_H

#include "tirnssl/ssl.h"

TC_BEGIN_DECLS

/* Modes of TirnSSL_CTX_SetSessionCacheMode: 0 turns the cache off for the
 * context; the no-flush bit is kept but read by nothing. No mode turns a
 * setting back. */
#define TIRNSSL_SESSION_CACHE_OFF 0
#define TIRNSSL_SESSION_CACHE_NO_FLUSH 8

/* The cached session of the connection, or null. The pointer points into
 * the cache: it stays valid, but the next session stored into the same row
 * may replace what it shows. */
SslSession* TirnSSL_GetSession(SslConnection* conn);
/* Takes a copy of the session for the next handshake: 1; 0 for null, an
 * expired session, a session of another context, one whose peer was not
 * authenticated where this connection requires it, or with the session
 * cache off; -106 when the cache's lock fails. */
int TirnSSL_SetSession(SslConnection* conn, SslSession* session);
int TirnSSL_SetSessionRecord(SslConnection* conn, SslSession* session);
/* Unless newSession, takes over the newest session stored under exactly
 * this id; otherwise records the id for the session this connection will
 * make. 1; -173 for a null connection or id, or a length of 0 or less. */
int TirnSSL_SetServerId(SslConnection* conn, const uint8_t* id, int length, int newSession);
/* 1, -173 for null. */
int TirnSSL_CTX_SetSessionCacheMode(SslContext* ctx, int mode);
/* Lifetime of sessions made from now on, in seconds; 0 means 500. 1, -173
 * for null. */
int TirnSSL_SetSessionTimeout(SslConnection* conn, uint32_t seconds);
int TirnSSL_CTX_SetSessionTimeout(SslContext* ctx, uint32_t seconds);
/* 1 when the connection took over a session, else 0 (also for null). */
int TirnSSL_SessionReused(SslConnection* conn);
/* Does nothing. */
void TirnSSL_SessionCacheNoOp(int value);

TC_END_DECLS

#endif
