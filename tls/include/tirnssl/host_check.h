/* Host checks: the name a connection's peer certificate must carry, and
 * checks of a certificate against a host name or an address text.
 *
 * Names follow RFC 6125: a subject alternative name, when the certificate
 * has any, else its common name; a wildcard only as the whole left-most
 * label with at least two labels after it, never for an address. */
#ifndef TIRNSSL_HOST_CHECK_H
#define TIRNSSL_HOST_CHECK_H

#include "tirncrypt/der_buffer.h"
#include "tirnssl/ssl.h"

TC_BEGIN_DECLS

/* A certificate the checks read: one DER certificate. */
typedef struct SslCertificate {
    DerBuffer* derCert;
} SslCertificate;

/* The host name the peer's leaf certificate must match, kept as a copy (a
 * name set before is dropped). 1; 0 for a null connection or name. When the
 * copy cannot be made the call answers 0, stores -303 in the connection and
 * the connection's certificate check then fails with -303: a requested
 * check never goes missing. */
int TirnSSL_CheckDomainName(SslConnection* conn, const char* name);

/* 1 when the certificate matches host (NUL-terminated; hostLength is not
 * read), 0 otherwise: also for null arguments, flags equal to 4, a missing
 * or unparsable certificate. */
int TirnSSL_CertCheckHostName(SslCertificate* cert, const char* host, size_t hostLength, unsigned int flags);
/* The same for an address text; a wildcard never matches it. */
int TirnSSL_CertCheckIpAddress(SslCertificate* cert, const char* ipText);

TC_END_DECLS

#endif
