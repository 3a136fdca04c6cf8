/* Public TLS interface: library start and stop, methods, contexts,
 * connections, their I/O callbacks and simple settings. */
#ifndef TIRNSSL_SSL_H
#define TIRNSSL_SSL_H

#include "tirncrypt/random.h"
#include "tirncrypt/types.h"
#include "tirnssl/error.h"

TC_BEGIN_DECLS

typedef struct SslMethod SslMethod;
typedef struct SslContext SslContext;
typedef struct SslConnection SslConnection;
typedef struct SslCipher SslCipher;
typedef struct SslSession SslSession;
typedef struct CaManager CaManager;

/* Results an I/O callback gives instead of a byte count. */
enum TirnIoResult {
    TIRN_IO_FAILED = -1,
    TIRN_IO_WOULD_BLOCK = -2,
    TIRN_IO_RESET = -3,
    TIRN_IO_INTERRUPTED = -4,
    TIRN_IO_CLOSED = -5
};

/* Bytes received (at most size) or a TirnIoResult; an orderly close is
 * TIRN_IO_CLOSED (a 0 is taken as one too). */
typedef int (*IORecvCallback)(SslConnection* conn, char* buf, int size, void* ioCtx);
/* Bytes sent (at most size) or a TirnIoResult. */
typedef int (*IOSendCallback)(SslConnection* conn, char* buf, int size, void* ioCtx);

/* One certificate of the peer's chain, inside the received message. */
typedef struct ChainEntry {
    const uint8_t* der;
    uint32_t length;
} ChainEntry;

/* What a verify callback sees of the certificate in hand; valid only for
 * the duration of the call. */
typedef struct VerifyStore {
    char* commonName;
    void* callbackArg;
    int verifyError;
    int chainIndex;
    int chainLength;
    ChainEntry* chain;
} VerifyStore;

/* preverify is 1 when the library found no error; non-zero accepts. */
typedef int (*VerifyCallback)(int preverify, VerifyStore* store);
/* Called once when a handshake finishes; a negative result fails it. */
typedef int (*HandshakeDoneCallback)(SslConnection* conn, void* arg);

/* Start and stop. Init and LibraryInit return 1 (LibraryInit -1 on any
 * failure); Cleanup returns 1, -106 or -241. */
int TirnSSL_Init(void);
int TirnSSL_LibraryInit(void);
int TirnSSL_Cleanup(void);

/* Method constructors: a new method from TirnSSL_Malloc, or null. The
 * heap argument of the Ex forms is ignored. */
SslMethod* TirnSSL_TlsClientMethod(void);
SslMethod* TirnSSL_TlsClientMethodEx(void* heap);
SslMethod* TirnSSL_AnyVersionClientMethod(void);
SslMethod* TirnSSL_AnyVersionClientMethodEx(void* heap);
SslMethod* TirnSSL_Tls11ClientMethod(void);
SslMethod* TirnSSL_Tls11ClientMethodEx(void* heap);
SslMethod* TirnSSL_Tls12ClientMethod(void);
SslMethod* TirnSSL_Tls12ClientMethodEx(void* heap);
SslMethod* TirnSSL_Tls13ClientMethod(void);
SslMethod* TirnSSL_Tls13ClientMethodEx(void* heap);
SslMethod* TirnSSL_TlsServerMethod(void);
SslMethod* TirnSSL_TlsServerMethodEx(void* heap);
SslMethod* TirnSSL_AnyVersionServerMethod(void);
SslMethod* TirnSSL_AnyVersionServerMethodEx(void* heap);
SslMethod* TirnSSL_Tls11ServerMethod(void);
SslMethod* TirnSSL_Tls11ServerMethodEx(void* heap);
SslMethod* TirnSSL_Tls12ServerMethod(void);
SslMethod* TirnSSL_Tls12ServerMethodEx(void* heap);
SslMethod* TirnSSL_Tls13ServerMethod(void);
SslMethod* TirnSSL_Tls13ServerMethodEx(void* heap);

/* Contexts take ownership of the method (also when creation fails) and
 * start a stopped library. Null on any failure. */
SslContext* TirnSSL_CTX_New(SslMethod* method);
SslContext* TirnSSL_CTX_NewEx(SslMethod* method, void* heap);
/* Drops the caller's reference; the context lives on while connections
 * hold theirs. Null is ignored. */
void TirnSSL_CTX_Free(SslContext* ctx);

/* A connection holds a reference on its context; null on any failure. */
SslConnection* TirnSSL_NewConnection(SslContext* ctx);
void TirnSSL_FreeConnection(SslConnection* conn);

/* The store of trusted CAs; every context holds one reference. */
CaManager* TirnSSL_CaManagerNew(void);
CaManager* TirnSSL_CaManagerNewEx(void* heap);
/* Drops one reference; null is ignored. */
void TirnSSL_CaManagerFree(CaManager* cm);
/* 1, or 0 for null. */
int TirnSSL_CaManagerAddReference(CaManager* cm);
CaManager* TirnSSL_CTX_GetCaManager(SslContext* ctx);

/* Default callbacks over stream sockets: ioCtx points at the descriptor. */
int EmbedReceive(SslConnection* conn, char* buf, int size, void* ioCtx);
int EmbedSend(SslConnection* conn, char* buf, int size, void* ioCtx);
int TirnIO_Recv(int fd, char* buf, int size, int flags);
int TirnIO_Send(int fd, char* buf, int size, int flags);

/* Callback, I/O context and flag setters; a null object is ignored. */
void TirnSSL_CTX_SetIORecv(SslContext* ctx, IORecvCallback cb);
void TirnSSL_CTX_SetIOSend(SslContext* ctx, IOSendCallback cb);
void TirnSSL_SSLSetIORecv(SslConnection* conn, IORecvCallback cb);
void TirnSSL_SSLSetIOSend(SslConnection* conn, IOSendCallback cb);
void TirnSSL_SetIOReadCtx(SslConnection* conn, void* ioCtx);
void TirnSSL_SetIOWriteCtx(SslConnection* conn, void* ioCtx);
void* TirnSSL_GetIOReadCtx(SslConnection* conn);
void* TirnSSL_GetIOWriteCtx(SslConnection* conn);
void TirnSSL_SetIOReadFlags(SslConnection* conn, int flags);
void TirnSSL_SetIOWriteFlags(SslConnection* conn, int flags);

/* Context settings: 1 on success, -173 for null or a refused value unless
 * noted. A context setting reaches connections created after it. */
int TirnSSL_CTX_AllowEncryptThenMac(SslContext* ctx, int allow);
int TirnSSL_CTX_SetGroupMessages(SslContext* ctx);
/* v: 2 TLS 1.1, 3 TLS 1.2, 4 TLS 1.3. */
int TirnSSL_CTX_SetMinVersion(SslContext* ctx, int v);
/* 28..66 bytes; 0 takes the size of an ECC private key. */
int TirnSSL_CTX_SetEcdheKeySize(SslContext* ctx, uint16_t size);
int TirnSSL_CTX_SetDevice(SslContext* ctx, int devId);
/* ORs the bits in; the new option word, or -173 for null. */
int64_t TirnSSL_CTX_SetOptions(SslContext* ctx, uint64_t options);
int TirnSSL_CTX_GetObjectSize(void);

/* Connection settings and queries. */
int TirnSSL_AllowEncryptThenMac(SslConnection* conn, int allow);
int TirnSSL_IsServer(SslConnection* conn);
int TirnSSL_UseLegacyChaChaPoly(SslConnection* conn, int on);
int TirnSSL_SetFd(SslConnection* conn, int fd);
int TirnSSL_SetReadFd(SslConnection* conn, int fd);
int TirnSSL_SetWriteFd(SslConnection* conn, int fd);
int TirnSSL_GetFd(SslConnection* conn);
int TirnSSL_IsDtls(SslConnection* conn);
int TirnSSL_SetDatagramPeer(SslConnection* conn, void* peer, unsigned int peerSz);
int TirnSSL_NotImplemented(void);
RngState* TirnSSL_GetRng(SslConnection* conn);
int TirnSSL_GetObjectSize(void);
int TirnSSL_GetMethodObjectSize(void);
int TirnSSL_GetMaxOutputSize(SslConnection* conn);
int TirnSSL_SetDevice(SslConnection* conn, int devId);
int TirnSSL_GetDevice(SslContext* ctx, SslConnection* conn);
void* TirnSSL_GetHeap(SslContext* ctx, SslConnection* conn);
void TirnSSL_KeepHandshakeArrays(SslConnection* conn);
void TirnSSL_FreeHandshakeArrays(SslConnection* conn);
int TirnSSL_KeepHandshakeResources(SslConnection* conn);
/* 0 once done; -324 (and nothing freed) before the handshake completes. */
int TirnSSL_FreeHandshakeResources(SslConnection* conn);
int TirnSSL_SetGroupMessages(SslConnection* conn);
int TirnSSL_SetMinVersion(SslConnection* conn, int v);
/* The minor version (0 SSL 3.0 .. 4 TLS 1.3), -326 for an unknown one. */
int TirnSSL_GetVersion(SslConnection* conn);
int TirnSSL_SetVersion(SslConnection* conn, int v);
int TirnSSL_SetEcdheKeySize(SslConnection* conn, uint16_t size);
int TirnSSL_SetHandshakeDoneCallback(SslConnection* conn, HandshakeDoneCallback cb, void* arg);
int TirnSSL_IsHandshakeDone(SslConnection* conn);
/* Bit 0: close_notify sent; bit 1: close_notify received or reset. */
int TirnSSL_GetShutdownState(SslConnection* conn);
SslContext* TirnSSL_GetContext(SslConnection* conn);

/* Named groups and TLS 1.3 key shares. Group ids are those of RFC 8446 and
 * RFC 7919 (23 secp256r1, 24 secp384r1, 25 secp521r1, 256 ffdhe2048, ...).
 * UseSupportedGroup adds one id to the offered groups (1; -173 for null or
 * an invalid id, -125). SetGroups replaces the groups and their preference
 * order with up to 10 ids on a TLS 1.3-capable connection or context (1 or
 * -173). UseKeyShare makes a key share for a group now (1; -173, -174 for
 * x25519/x448, -125, -354). NoKeyShares makes a client offer none (1; -344
 * on a server). GetPreferredGroup gives a finished TLS 1.3 client the first
 * key-share group of the server's list (-173, -344, -324). */
int TirnSSL_UseSupportedGroup(SslConnection* conn, int id);
int TirnSSL_CTX_UseSupportedGroup(SslContext* ctx, int id);
int TirnSSL_SetGroups(SslConnection* conn, int* ids, int count);
int TirnSSL_CTX_SetGroups(SslContext* ctx, int* ids, int count);
int TirnSSL_UseKeyShare(SslConnection* conn, uint16_t group);
int TirnSSL_NoKeyShares(SslConnection* conn);
int TirnSSL_GetPreferredGroup(SslConnection* conn);

/* Calls that do nothing in this build. */
int TirnSSL_ReturnZero(void);
int TirnSSL_ReturnArgument(int a);
int TirnSSL_ReturnArgument2(int a, int b);
int TirnSSL_NotCompiledIn(void);

TC_END_DECLS

#endif
