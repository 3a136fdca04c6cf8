// The CA manager's life: creation with its two locks, and the reference
// count that contexts and applications share.
#include <string.h>

#include "internal.h"
#include "tirncrypt/memory.h"

namespace tirn {
namespace {

constexpr int16_t kDefaultMinRsaKeySz = 128;
constexpr int16_t kDefaultMinEccKeySz = 28;

} // namespace
} // namespace tirn

extern "C" {

CaManager* TirnSSL_CaManagerNewEx(void* heap)
{
    auto* cm = static_cast<CaManager*>(TirnSSL_Malloc(sizeof(CaManager)));
    if (cm == nullptr)
        return nullptr;
    memset(cm, 0, sizeof(*cm));
    cm->refCount = 1;
    // Both locks must exist: a manager whose count lock failed would take
    // it later anyway.
    if (tc_InitMutex(&cm->caLock) != 0) {
        TirnSSL_Free(cm);
        return nullptr;
    }
    if (tc_InitMutex(&cm->countLock) != 0) {
        tc_FreeMutex(&cm->caLock);
        TirnSSL_Free(cm);
        return nullptr;
    }
    cm->minRsaKeySz = tirn::kDefaultMinRsaKeySz;
    cm->minEccKeySz = tirn::kDefaultMinEccKeySz;
    cm->heap = heap;
    return cm;
}

CaManager* TirnSSL_CaManagerNew(void)
{
    return TirnSSL_CaManagerNewEx(nullptr);
}

void TirnSSL_CaManagerFree(CaManager* cm)
{
    if (cm == nullptr)
        return;
    if (tc_LockMutex(&cm->countLock) != 0)
        return;
    const int32_t refs = --cm->refCount;
    tc_UnLockMutex(&cm->countLock);
    if (refs > 0)
        return;
    tc_FreeMutex(&cm->caLock);
    tc_FreeMutex(&cm->countLock);
    TirnSSL_Free(cm);
}

int TirnSSL_CaManagerAddReference(CaManager* cm)
{
    if (cm == nullptr)
        return 0;
    if (tc_LockMutex(&cm->countLock) != 0)
        return 0;
    cm->refCount++;
    tc_UnLockMutex(&cm->countLock);
    return 1;
}

CaManager* TirnSSL_CTX_GetCaManager(SslContext* ctx)
{
    return ctx != nullptr ? ctx->caManager : nullptr;
}

} // extern "C"
