/* Host checks: the name a connection's peer certificate must carry, and
 * checks of a certificate against a host name or an address text.
 *
 * Host names follow RFC 6125: a DNS subject alternative name, when the
 * certificate has alternative names, else its common name; a wildcard only
 * as the whole left-most label with at least two labels after it.
 * Addresses (dotted IPv4, IPv6 text) match iPAddress alternative names
 * byte for byte and nothing else: never a DNS name or the common name,
 * never a wildcard. A name that reads as an address is taken as one. */
#ifndef TIRNSSL_HOST_CHECK_H
#define TIRNSSL_HOST_CHECK_H

#include "tirncrypt/der_buffer.h"
#include "tirnssl/ssl.h"

TC_BEGIN_DECLS

/* A certificate the checks read: one DER certificate. */
typedef struct SslCertificate {
    DerBuffer* derCert;
} SslCertificate;

/* The host name or address the peer's leaf certificate must match, kept as
 * a copy (a name set before is dropped). 1; 0 for a null connection or name. When the
 * copy cannot be made the call answers 0, stores -303 in the connection and
 * the connection's certificate check then fails with -303: a requested
 * check never goes missing. */
int TirnSSL_CheckDomainName(SslConnection* conn, const char* name);

/* 1 when the certificate matches host (NUL-terminated; hostLength is not
 * read), 0 otherwise: also for null arguments, flags equal to 4, a missing
 * or unparsable certificate. */
int TirnSSL_CertCheckHostName(SslCertificate* cert, const char* host, size_t hostLength, unsigned int flags);
/* 1 when an iPAddress alternative name of the certificate is the address
 * ipText names ("192.0.2.1", "2001:db8::1", "::ffff:192.0.2.1"; the IPv4 and
 * IPv6 forms of one address are different names), 0 otherwise: also for a
 * text that is no plain address, null arguments and a missing or
 * unparsable certificate. */
int TirnSSL_CertCheckIpAddress(SslCertificate* cert, const char* ipText);

TC_END_DECLS

#endif
