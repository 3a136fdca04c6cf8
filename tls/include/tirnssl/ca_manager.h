/* The CA manager's store and the verification settings of contexts and
 * connections. Creation, release and references are in tirnssl/ssl.h.
 *
 * Lookups hand out pointers to the stored CAs without a reference: unloading
 * the CAs (or freeing the manager) while another thread verifies against
 * them is the application's to prevent. */
#ifndef TIRNSSL_CA_MANAGER_H
#define TIRNSSL_CA_MANAGER_H

#include "tirnssl/ssl.h"

TC_BEGIN_DECLS

/* CA types handed to the CA-cache callback. */
enum TirnCaType {
    TIRN_CA_TRUSTED_BY_USER = 1, /* loaded through the public interface */
    TIRN_CA_LEARNED = 2          /* intermediate of a verified peer chain */
};

/* Told of every CA added: its DER bytes, their length and its TirnCaType. */
typedef void (*CaCacheCallback)(const uint8_t* der, int derSz, int caType);

/* Verify-mode bits. */
#define TIRN_VERIFY_NONE 0
#define TIRN_VERIFY_PEER 1
#define TIRN_VERIFY_FAIL_IF_NO_PEER_CERT 2
#define TIRN_VERIFY_FAIL_EXCEPT_PSK 8

/* The context loaders TirnSSL_CTX_LoadCaBuffer and
 * TirnSSL_CTX_LoadCaLocations (tirnssl/credentials.h) into this manager;
 * -1 for a null manager or when no temporary context can be made. */
int TirnSSL_CaManagerLoadCaBuffer(CaManager* cm, const uint8_t* buf, long size, int format);
int TirnSSL_CaManagerLoadCaLocations(CaManager* cm, const char* file, const char* directory);
/* Fully verifies one certificate (PEM or DER; a file of at most 4 MiB)
 * against the manager's CAs, then asks the manager's verify callback when
 * it has one: 1 when accepted, else a negative code (-4 for a file that
 * cannot be read). */
int TirnSSL_CaManagerVerifyBuffer(CaManager* cm, const uint8_t* buf, long size, int format);
int TirnSSL_CaManagerVerifyFile(CaManager* cm, const char* path, int format);

/* Drops every stored CA; the manager and its settings stay. 1, -173 for
 * null, -106 when the lock fails. */
int TirnSSL_CaManagerUnloadCas(CaManager* cm);
int TirnSSL_CTX_UnloadCas(SslContext* ctx);
void TirnSSL_CaManagerSetVerify(CaManager* cm, VerifyCallback callback);
void TirnSSL_CTX_SetCaCacheCallback(SslContext* ctx, CaCacheCallback callback);

/* Switches of features this build lacks: -174 (-173 for null); the two
 * disable calls clear their bit and answer 1. */
int TirnSSL_CaManagerEnableFeatureA(CaManager* cm);
int TirnSSL_CaManagerDisableFeatureA(CaManager* cm);
int TirnSSL_CaManagerEnableFeatureB(CaManager* cm);
int TirnSSL_CaManagerDisableFeatureB(CaManager* cm);
int TirnSSL_CaManagerFeatureStub1(void* object);
int TirnSSL_CaManagerFeatureStub2(void* object);
int TirnSSL_CaManagerFeatureStub3(void* object);
int TirnSSL_CaManagerFeatureStub4(void* object);

/* Verify mode (TIRN_VERIFY_* bits) and callback; null objects ignored. */
void TirnSSL_CTX_SetVerify(SslContext* ctx, int mode, VerifyCallback callback);
void TirnSSL_SetVerify(SslConnection* conn, int mode, VerifyCallback callback);
void TirnSSL_SetVerifyContext(SslConnection* conn, void* arg);
void TirnSSL_VerifyNoOp(SslConnection* conn, int value);
/* Depth 0..9 is recorded, anything else ignored; the getters answer 9
 * (-173 for null). */
void TirnSSL_CTX_SetVerifyDepth(SslContext* ctx, int depth);
int TirnSSL_CTX_GetVerifyDepth(SslContext* ctx);
int TirnSSL_GetVerifyDepth(SslConnection* conn);
/* Servers only: 0, -173 for null, -344 for a client. */
int TirnSSL_CTX_RequireMutualAuth(SslContext* ctx, int on);
int TirnSSL_RequireMutualAuth(SslConnection* conn, int on);
/* Minimum key sizes in bits (non-negative multiples of 8): 1 or -173. The
 * context forms also set the context's manager. */
int TirnSSL_CTX_SetMinRsaKeySize(SslContext* ctx, short bits);
int TirnSSL_CTX_SetMinEccKeySize(SslContext* ctx, short bits);
int TirnSSL_SetMinRsaKeySize(SslConnection* conn, short bits);
int TirnSSL_SetMinEccKeySize(SslConnection* conn, short bits);

TC_END_DECLS

#endif
