/* An endpoint's own certificate, chain and private key, trusted CA
 * certificates, and DH parameters: loaded from files or buffers into a
 * context or into one connection.
 *
 * Results: the buffer loaders answer 1 or a negative code; the file
 * loaders answer 1 or 0 (the connection forms -173 for a null connection).
 * A load that fails leaves what was loaded before in place and usable. */
#ifndef TIRNSSL_CREDENTIALS_H
#define TIRNSSL_CREDENTIALS_H

#include "tirnssl/ssl.h"

TC_BEGIN_DECLS

/* Formats; any other value gives -5. */
#define TIRN_FORMAT_PEM 1
#define TIRN_FORMAT_DER 2
#define TIRN_FORMAT_RAW 3 /* the buffer taken whole */

/* Flags of TirnSSL_CTX_LoadCaLocationsWithFlags and
 * TirnSSL_CTX_LoadCaBufferWithFlags. */
#define TIRN_LOAD_CA_IGNORE_ERRORS 1 /* files of a directory that fail are skipped */
#define TIRN_LOAD_CA_DATE_ERR_OKAY 2 /* CA dates are not checked */
#define TIRN_LOAD_CA_PEM_ONLY 4      /* files of a directory without PEM are skipped */

/* Largest file the loaders read. */
#define TIRN_MAX_CREDENTIAL_FILE 4194304

int TirnSSL_CTX_UseCertificateFile(SslContext* ctx, const char* path, int format);
int TirnSSL_CTX_UsePrivateKeyFile(SslContext* ctx, const char* path, int format);
/* A certificate followed by its chain; the first form reads PEM. A chain
 * load replaces the earlier chain, also with none. */
int TirnSSL_CTX_UseCertificateChainFile(SslContext* ctx, const char* path);
int TirnSSL_CTX_UseCertificateChainFileFormat(SslContext* ctx, const char* path, int format);
int TirnSSL_UseCertificateFile(SslConnection* conn, const char* path, int format);
int TirnSSL_UsePrivateKeyFile(SslConnection* conn, const char* path, int format);
int TirnSSL_UseCertificateChainFile(SslConnection* conn, const char* path);
int TirnSSL_UseCertificateChainFileFormat(SslConnection* conn, const char* path, int format);

int TirnSSL_CTX_UseCertificateBuffer(SslContext* ctx, const uint8_t* buf, long size, int format);
int TirnSSL_CTX_UsePrivateKeyBuffer(SslContext* ctx, const uint8_t* buf, long size, int format);
int TirnSSL_CTX_UseCertificateChainBufferFormat(SslContext* ctx, const uint8_t* buf, long size, int format);
int TirnSSL_CTX_UseCertificateChainBuffer(SslContext* ctx, const uint8_t* buf, long size);
int TirnSSL_UseCertificateBuffer(SslConnection* conn, const uint8_t* buf, long size, int format);
int TirnSSL_UsePrivateKeyBuffer(SslConnection* conn, const uint8_t* buf, long size, int format);
int TirnSSL_UseCertificateChainBufferFormat(SslConnection* conn, const uint8_t* buf, long size, int format);
int TirnSSL_UseCertificateChainBuffer(SslConnection* conn, const uint8_t* buf, long size);
/* One DER certificate into the connection, without its context: 1 or 0. */
int TirnSSL_UseCertificateDerBuffer(SslConnection* conn, const uint8_t* buf, long size);

/* Trusted CAs into the context's CA manager: 1 when at least one was
 * added, else the last code (0 for a PEM buffer of size 0 or less). PEM
 * input is taken certificate by certificate; userChain reads other input
 * as a row of certificates. The chain the endpoint sends is never touched. */
int TirnSSL_CTX_LoadCaBuffer(SslContext* ctx, const uint8_t* buf, long size, int format);
int TirnSSL_CTX_LoadCaBufferWithFlags(SslContext* ctx, const uint8_t* buf, long size, int format, int userChain,
                                      int flags);
int TirnSSL_CTX_LoadCaChainBuffer(SslContext* ctx, const uint8_t* buf, long size, int format);
/* A PEM CA file and every regular file of a directory (either may be
 * null, not both): 1 when something loaded and nothing counted failed,
 * else 0 or the failing code. */
int TirnSSL_CTX_LoadCaLocationsWithFlags(SslContext* ctx, const char* file, const char* directory, int flags);
int TirnSSL_CTX_LoadCaLocations(SslContext* ctx, const char* file, const char* directory);

/* 1 when the context's private key belongs to its certificate, else 0. */
int TirnSSL_CTX_CheckPrivateKey(SslContext* ctx);

/* DH parameters (prime p, generator g) for DHE suites. The context form
 * tests the prime at once; a server connection's parameters are tested by
 * the handshake while the key test is on. 1, -173, -401 (prime size
 * outside the limits), -344 (client connection), -125, or the prime
 * test's code. Primes above 2048 bits fail the context's test (-2). The
 * default minimum of 1024 bits is kept for old peers; raise it where they
 * do not matter. */
int TirnSSL_CTX_SetDhParams(SslContext* ctx, const uint8_t* p, int pSz, const uint8_t* g, int gSz);
int TirnSSL_SetDhParams(SslConnection* conn, const uint8_t* p, int pSz, const uint8_t* g, int gSz);
/* A SEQUENCE { p, g } in PEM ("DH PARAMETERS") or DER; -5 for another
 * format or parameters that do not decode. */
int TirnSSL_CTX_SetDhParamsBuffer(SslContext* ctx, const uint8_t* buf, long size, int format);
int TirnSSL_SetDhParamsBuffer(SslConnection* conn, const uint8_t* buf, long size, int format);
int TirnSSL_CTX_SetDhParamsFile(SslContext* ctx, const char* path, int format);
int TirnSSL_SetDhParamsFile(SslConnection* conn, const char* path, int format);
/* Turning the key test off lets a connection use a prime nobody tested. */
int TirnSSL_SetEnableDhKeyTest(SslConnection* conn, int enable);
/* Prime size limits in bits: multiples of 8 up to 16000; 1 or -173. */
int TirnSSL_CTX_SetMinDhKeySize(SslContext* ctx, int bits);
int TirnSSL_SetMinDhKeySize(SslConnection* conn, int bits);
int TirnSSL_CTX_SetMaxDhKeySize(SslContext* ctx, int bits);
int TirnSSL_SetMaxDhKeySize(SslConnection* conn, int bits);
/* Bits of the DH prime the handshake used (0 before one); -173 for null. */
int TirnSSL_GetDhKeySize(SslConnection* conn);

TC_END_DECLS

#endif
