/* Cipher lists, the extended master secret, keying-material export and the
 * record-MAC helpers of TLS 1.0-1.2. */
#ifndef TIRNSSL_KEYS_H
#define TIRNSSL_KEYS_H

#include "tirncrypt/types.h"
#include "tirnssl/ssl.h"

TC_BEGIN_DECLS

/* An application cipher list: suite names (short or standard) joined by
 * ':'; unknown names are skipped. "ALL", "DEFAULT" and "" keep the list in
 * force. 1 when accepted, 0 with the old list kept otherwise. The
 * connection form gives 0 once the handshake resources are freed. */
int TirnSSL_CTX_SetCipherList(SslContext* ctx, const char* list);
int TirnSSL_SetCipherList(SslConnection* ssl, const char* list);
/* A server chooses by the client's order instead of its own; 0, or -173
 * for null. */
int TirnSSL_CTX_PreferPeerCipherOrder(SslContext* ctx);
int TirnSSL_PreferPeerCipherOrder(SslConnection* ssl);

/* Switch the extended master secret (RFC 7627) off; 1, or -173 for null. */
int TirnSSL_CTX_DisableExtendedMasterSecret(SslContext* ctx);
int TirnSSL_DisableExtendedMasterSecret(SslConnection* ssl);

/* Keying material (RFC 5705 without context): PRF(master secret, label,
 * client random || server random). Needs the handshake secrets (see
 * TirnSSL_KeepHandshakeArrays) and a TLS 1.0-1.2 connection, else -173. */
int TirnSSL_DeriveKeyingMaterial(SslConnection* ssl, uint8_t* out, uint32_t length, const char* label);

/* The TLS PRF derivations with caller-given values. tls12 chooses the
 * TLS 1.2 PRF over the hash of macAlgorithm (the TLS hash number of the
 * suite) instead of the MD5/SHA-1 PRF. The randoms are 32 bytes each: the
 * seed is random A || random B (server then client random for the key
 * block, client then server for the master secret). */
int TirnSSL_DeriveKeyBlock(uint8_t* out, uint32_t length, const uint8_t* master, uint32_t masterSz,
                           const uint8_t* randomA, const uint8_t* randomB, int tls12, int macAlgorithm);
int TirnSSL_DeriveMasterSecret(uint8_t* out, uint32_t length, const uint8_t* preMaster, uint32_t preMasterSz,
                               const uint8_t* randomA, const uint8_t* randomB, int tls12, int macAlgorithm);
int TirnSSL_DeriveExtendedMasterSecret(uint8_t* out, uint32_t length, const uint8_t* preMaster,
                                       uint32_t preMasterSz, const uint8_t* sessionHash, uint32_t hashSz, int tls12,
                                       int macAlgorithm);

/* The HashType of the connection's MAC algorithm (MD5, SHA-1, SHA-256,
 * SHA-384), -1 for any other, -173 for null. */
int TirnSSL_GetMacHashType(SslConnection* ssl);
/* The 13-byte MAC header of a record of this size and type with the read
 * (verify 1) or write (verify 0) sequence number, which it advances; 0, or
 * -173 for null. */
int TirnSSL_BuildMacHeader(SslConnection* ssl, uint8_t* out, uint32_t size, int contentType, int verify);
/* The MAC secret a record of this direction uses (the peer's when
 * verifying); null for null. */
const uint8_t* TirnSSL_MacSecret(SslConnection* ssl, int verify);

TC_END_DECLS

#endif
