// What every TLS unit includes: the records (core/records.h), the option
// accessors (core/options.h), the wire numbers (core/protocol.h), the
// handshake's state numbers (core/states.h) and the
// calls of the frame: library start, methods, contexts, connections, key
// objects and the release paths. The calls of the other domains are in their
// own headers, included from here.
#ifndef TIRN_TLS_CORE_INTERNAL_H
#define TIRN_TLS_CORE_INTERNAL_H

#include "core/options.h"
#include "core/protocol.h"
#include "core/records.h"
#include "core/states.h"
#include "extensions/extension.h"
#include "keys/key_state.h"
#include "record/record_state.h"
#include "session/session.h"

namespace tirn {

// The library's own calls answer 0 for success and a negative code for a
// failure; the public setting calls answer 1 for success (their callers'
// convention), which is made here, once, at the public edge.
constexpr int SettingResult(int code)
{
    return code == 0 ? 1 : code;
}

// Library start state.
Mutex* SessionCacheMutex();
int LibraryStartCount();
// Starts the library when it is stopped (as TirnSSL_Init would); 0 or a
// negative code.
int StartIfStopped();

void InitSslMethod(SslMethod* method, ProtocolVersion version);

int InitSslContext(SslContext* ctx, SslMethod* method, void* heap);
void FreeSslContextResources(SslContext* ctx);
void FreeSslContext(SslContext* ctx);
int AdjustSslContextRef(SslContext* ctx, int delta);

int InitSslConnection(SslConnection* conn, SslContext* ctx, int shared);
int CopyContextSettings(SslConnection* conn, SslContext* ctx, int shared);
int InitConnectionSuites(SslConnection* conn);
// The default suite list from the connection's version, side and key
// material (kept when the application set one).
void RebuildSuites(SslConnection* conn);
void FreeSslConnection(SslConnection* conn);
void FreeSslConnectionResources(SslConnection* conn);
void FreeHandshakeResources(SslConnection* conn);
void FreeHandshakeSecrets(SslConnection* conn, int keepSessionId);
void FreeOwnCredentials(SslConnection* conn);
// Everything the connection's HandshakeState holds, freed, and the record
// wiped; both release paths end the handshake here.
void ReleaseHandshakeState(SslConnection* conn);

// Key objects by kind (kKeyRsa, kKeyDh, kKeyEcc). AllocKeyObject makes one
// in an empty slot: 0, TC_ERR_BAD_ARG, TC_ERR_BAD_STATE (slot taken) or
// TC_ERR_MEMORY. The frees clear the key by its kind (any other kind is only
// released), wipe it, release it and clear the pointer; null is ignored.
int AllocKeyObject(SslConnection* conn, int kind, void** slot);
void FreeKeyObject(SslConnection* conn, int kind, void** slot);
void ReleaseKeyObject(int kind, void** slot);
void FreeKey(RsaKey*& key);
void FreeKey(DhKey*& key);
void FreeKey(EccKey*& key);
// The two key-exchange buffers, the handshake key object and the DhKey.
void FreeKeyExchangeTemporaries(SslConnection* conn);

// Version predicates.
bool IsTls(const SslConnection* conn);
bool IsAtLeastTls12(const SslConnection* conn);
bool IsAtLeastTls13(uint16_t version);
bool MethodIsAtLeastTls13(const SslConnection* conn);

} // namespace tirn

#endif
