// Library start and stop: the start count, its mutex and the session-cache
// mutex that the first start makes and the last stop destroys.
#include "core/internal.h"
#include "session/session_cache.h"
#include "tirncrypt/error.h"

namespace tirn {
namespace {

// Statically initialised so that two threads starting at once meet on the
// same lock: a mutex made by the first start could be made twice.
Mutex countMutex = PTHREAD_MUTEX_INITIALIZER;
int32_t startCount = 0;
Mutex sessionMutex;

// Caller holds countMutex. Undoes its own steps on failure.
int StartLocked()
{
    if (startCount == 0) {
        if (TirnCrypt_Init() != 0)
            return TC_ERR_INIT_FAILURE;
        if (tc_InitMutex(&sessionMutex) != 0) {
            TirnCrypt_Cleanup();
            return TC_ERR_MUTEX;
        }
    }
    startCount++;
    return 0;
}

int Start()
{
    if (tc_LockMutex(&countMutex) != 0)
        return TC_ERR_MUTEX;
    const int ret = StartLocked();
    tc_UnLockMutex(&countMutex);
    return ret;
}

} // namespace

Mutex* SessionCacheMutex()
{
    return &sessionMutex;
}

int LibraryStartCount()
{
    tc_LockMutex(&countMutex);
    const int n = startCount;
    tc_UnLockMutex(&countMutex);
    return n;
}

int StartIfStopped()
{
    if (tc_LockMutex(&countMutex) != 0)
        return TC_ERR_MUTEX;
    const int ret = startCount == 0 ? StartLocked() : 0;
    tc_UnLockMutex(&countMutex);
    return ret;
}

} // namespace tirn

extern "C" {

int TirnSSL_Init(void)
{
    const int ret = tirn::Start();
    return ret != 0 ? ret : 1;
}

int TirnSSL_LibraryInit(void)
{
    return tirn::Start() != 0 ? -1 : 1;
}

int TirnSSL_Cleanup(void)
{
    using namespace tirn;
    if (tc_LockMutex(&countMutex) != 0)
        return TC_ERR_MUTEX;
    if (startCount == 0) {
        tc_UnLockMutex(&countMutex);
        return 1;
    }
    const int32_t before = startCount--;
    if (before != 1) {
        tc_UnLockMutex(&countMutex);
        return 1;
    }
    // Master secrets must not outlive the library in static memory.
    const bool locked = tc_LockMutex(&sessionMutex) == 0;
    WipeSessionCaches();
    if (locked)
        tc_UnLockMutex(&sessionMutex);
    const int mutexRet = tc_FreeMutex(&sessionMutex);
    const int cryptoRet = TirnCrypt_Cleanup();
    tc_UnLockMutex(&countMutex);
    if (cryptoRet != 0)
        return TC_ERR_CLEANUP;
    return mutexRet != 0 ? TC_ERR_MUTEX : 1;
}

} // extern "C"
