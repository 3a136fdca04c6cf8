// Allocator hooks: the one route of the library's heap memory.
#include "tirncrypt/memory.h"

#include <stdlib.h>

namespace {
// Routes each allocation, resize and release through a hook if one is set, and through malloc,
// realloc and free otherwise. The hooks are plain globals read on each call, so change them as a
// matching set, before blocks are outstanding or other threads allocate.
MallocHook mallocHook = nullptr;
FreeHook freeHook = nullptr;
ReallocHook reallocHook = nullptr;
} // namespace

extern "C" {

int TirnSSL_SetAllocators(MallocHook mf, FreeHook ff, ReallocHook rf)
{
    mallocHook = mf;
    freeHook = ff;
    reallocHook = rf;
    return 0;
}

int TirnSSL_GetAllocators(MallocHook* mf, FreeHook* ff, ReallocHook* rf)
{
    if (mf != nullptr)
        *mf = mallocHook;
    if (ff != nullptr)
        *ff = freeHook;
    if (rf != nullptr)
        *rf = reallocHook;
    return 0;
}

void* TirnSSL_Malloc(size_t size)
{
    return mallocHook != nullptr ? mallocHook(size) : malloc(size);
}

void TirnSSL_Free(void* ptr)
{
    if (freeHook != nullptr)
        freeHook(ptr);
    else
        free(ptr);
}

void* TirnSSL_Realloc(void* ptr, size_t size)
{
    return reallocHook != nullptr ? reallocHook(ptr, size) : realloc(ptr, size);
}

} // extern "C"
