// Contexts: an application's settings and credentials, reference-counted
// between the application and its connections.
#include <string.h>

#include <initializer_list>

#include "core/internal.h"
#include "codec/der_buffer.h"
#include "session/session_cache.h"
#include "tirncrypt/error.h"
#include "tirncrypt/memory.h"
#include "tirncrypt/random.h"

namespace tirn {

// Ownership of method passes to ctx at once, so on failure the caller must release both through
// FreeSslContext and not free method itself. Returns 0 on success and an error code when the mutex
// or the CA manager can't be made.
int InitSslContext(SslContext* ctx, SslMethod* method, void* heap)
{
    // Zeroing first lets FreeSslContextResources run on a half-built context: spareRngCount is 0
    // and pointers not yet set are null.
    memset(ctx, 0, sizeof(*ctx));
    ctx->method = method;
    ctx->refCount = 1;
    ctx->sessionTimeout = Defaults::kSessionTimeout;
    ctx->minDowngrade = kTls10Minor;
    ctx->sessionTag = NewSessionTag();
    if (tc_InitMutex(&ctx->countMutex) != 0) {
        // FreeSslContext reads this mark to learn that countMutex was never made and must be
        // neither locked nor freed.
        ctx->mutexError = TIRNSSL_ERR_CTX_MUTEX;
        return TC_ERR_MUTEX;
    }
    ctx->ecdheKeySz = Defaults::kEcdheKeySz;
    ctx->verifyDepth = Defaults::kVerifyDepth;
    ctx->keyDevId = kNoDevice;
    ctx->minDhKeySz = Defaults::kMinDhKeySz;
    ctx->maxDhKeySz = Defaults::kMaxDhKeySz;
    ctx->minRsaKeySz = Defaults::kMinRsaKeySz;
    ctx->minEccKeySz = Defaults::kMinEccKeySz;
    ctx->recvCallback = EmbedReceive;
    ctx->sendCallback = EmbedSend;
    const bool client = method->side == kSideClient;
    if (client)
        for (Option o : {Option::EccKey, Option::EcdsaCert, Option::StaticEccKey})
            SetOption(ctx, o);
    ctx->devId = kNoDevice;
    ctx->caManager = TirnSSL_CaManagerNewEx(heap);
    if (ctx->caManager == nullptr)
        return TIRNSSL_ERR_CA_MANAGER;
    // Minor 0 of this major is SSL 3.0, which is left without the option; server methods are
    // skipped too.
    if (client && method->major == kSslMajor && method->minor != 0)
        SetOption(ctx, Option::ExtendedMasterSecret);
    ctx->heap = heap;
    return 0;
}

// Clears each pointer and count after release, but leaves the mutex and the context's own memory
// to FreeSslContext.
void FreeSslContextResources(SslContext* ctx)
{
    TirnSSL_Free(ctx->method);
    ctx->method = nullptr;
    TirnSSL_Free(ctx->suites);
    ctx->suites = nullptr;
    TirnSSL_Free(ctx->dhG);
    ctx->dhG = nullptr;
    ctx->dhGSz = 0;
    TirnSSL_Free(ctx->dhP);
    ctx->dhP = nullptr;
    ctx->dhPSz = 0;
    FreeDerBuffer(&ctx->privateKey);
    FreeDerBuffer(&ctx->certificate);
    FreeDerBuffer(&ctx->certChain);
    TirnSSL_CaManagerFree(ctx->caManager);
    ctx->caManager = nullptr;
    for (int i = 0; i < ctx->spareRngCount; i++) {
        // Two steps per generator: its inner state goes first, then the block that held it.
        tc_FreeRng(ctx->spareRngs[i]);
        TirnSSL_Free(ctx->spareRngs[i]);
        ctx->spareRngs[i] = nullptr;
    }
    ctx->spareRngCount = 0;
    FreeExtensionList(&ctx->extensions);
}

void FreeSslContext(SslContext* ctx)
{
    // Never made: nobody else can hold a reference, and the mutex must not
    // be touched.
    if (ctx->mutexError == TIRNSSL_ERR_CTX_MUTEX) {
        FreeSslContextResources(ctx);
        TirnSSL_Free(ctx);
        return;
    }
    if (tc_LockMutex(&ctx->countMutex) != 0)
        return;
    // The count stops at 0: 3 becomes 2, while both 1 and 0 become 0 and lead to the release
    // below.
    ctx->refCount = ctx->refCount <= 1 ? 0 : ctx->refCount - 1;
    // Decided under the lock, since another holder may change the count as soon as it is released.
    const bool last = ctx->refCount == 0;
    tc_UnLockMutex(&ctx->countMutex);
    if (last) {
        FreeSslContextResources(ctx);
        // The mutex lives inside ctx, so it has to go before the memory does.
        tc_FreeMutex(&ctx->countMutex);
        TirnSSL_Free(ctx);
    }
}

// Adds delta under the lock and returns the new count. Reaching 0 here releases nothing; only
// FreeSslContext does that.
int AdjustSslContextRef(SslContext* ctx, int delta)
{
    if (ctx == nullptr)
        return TC_ERR_BAD_ARG;
    if (tc_LockMutex(&ctx->countMutex) != 0)
        return TC_ERR_MUTEX;
    // Widened to 64 bits so the sum can't overflow. A count of 1 with delta -3 gives -2, stored as
    // 0.
    const int64_t n = int64_t{ctx->refCount} + delta;
    ctx->refCount = n < 0 ? 0 : static_cast<int32_t>(n);
    const int ret = ctx->refCount;
    tc_UnLockMutex(&ctx->countMutex);
    return ret;
}

} // namespace tirn

extern "C" {

// Takes over method on failure as well as success, so the caller must not free it after a null
// return.
SslContext* TirnSSL_CTX_NewEx(SslMethod* method, void* heap)
{
    if (tirn::StartIfStopped() != 0) {
        TirnSSL_Free(method);
        return nullptr;
    }
    if (method == nullptr)
        return nullptr;
    auto* ctx = static_cast<SslContext*>(TirnSSL_Malloc(sizeof(SslContext)));
    if (ctx == nullptr) {
        TirnSSL_Free(method);
        return nullptr;
    }
    if (tirn::InitSslContext(ctx, method, heap) < 0) {
        // With the count still at 1, or the mutex marked as failed, this one call releases ctx
        // together with method.
        tirn::FreeSslContext(ctx);
        return nullptr;
    }
    return ctx;
}

SslContext* TirnSSL_CTX_New(SslMethod* method)
{
    return TirnSSL_CTX_NewEx(method, nullptr);
}

void TirnSSL_CTX_Free(SslContext* ctx)
{
    if (ctx != nullptr)
        tirn::FreeSslContext(ctx);
}

} // extern "C"
