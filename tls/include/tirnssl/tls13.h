/* TLS 1.3: key updates and the switches of the TLS 1.3 handshake. */
#ifndef TIRNSSL_TLS13_H
#define TIRNSSL_TLS13_H

#include "tirnssl/ssl.h"

TC_BEGIN_DECLS

/* Results of TirnSSL_UpdateKeys besides a negative code. */
enum TirnSslUpdateKeysResult {
    TIRNSSL_UPDATE_KEYS_DONE = 1,   /* the KeyUpdate has gone out */
    TIRNSSL_UPDATE_KEYS_PENDING = 3 /* it waits in the output: the next write or read sends it */
};

/* Sends a KeyUpdate on a TLS 1.3 connection whose handshake is complete and
 * moves our sending keys on; the first one asks the peer to update too.
 * 1 or 3 (above); -173 for null or another version, -324 before the
 * handshake is complete, or the failure's code. */
int TirnSSL_UpdateKeys(SslConnection* conn);
/* *pending = 1 while the peer has not answered a KeyUpdate that asked it
 * to update. 0, or -173 for null arguments or another version. */
int TirnSSL_KeyUpdatePending(SslConnection* conn, int* pending);

/* TLS 1.3 key exchange with a pre-shared key and no (EC)DHE. Pre-shared
 * keys are not built: the switch is kept but every handshake still runs
 * (EC)DHE. 0; -173 for null or a context or connection that cannot speak
 * TLS 1.3. */
int TirnSSL_CTX_SetPskWithoutDhe(SslContext* ctx);
int TirnSSL_SetPskWithoutDhe(SslConnection* conn);

/* Switches without effect: 0 for a TLS 1.3-capable server context or
 * connection, -344 for a client one, -173 for null or an older version. */
int TirnSSL_CTX_SetTls13ServerFlag(SslContext* ctx);
int TirnSSL_SetTls13ServerFlag(SslConnection* conn);

TC_END_DECLS

#endif
