/* Allocator hooks: every heap allocation of the library goes through these. */
#ifndef TIRNCRYPT_MEMORY_H
#define TIRNCRYPT_MEMORY_H

#include "tirncrypt/types.h"

TC_BEGIN_DECLS

typedef void* (*MallocHook)(size_t size);
typedef void (*FreeHook)(void* ptr);
typedef void* (*ReallocHook)(void* ptr, size_t size);

/* Stores the hooks unchanged; a null hook means the C library's function.
 * Set them before the library allocates anything: memory must be released
 * through the hook family that allocated it. Returns 0. */
int TirnSSL_SetAllocators(MallocHook mf, FreeHook ff, ReallocHook rf);
/* Writes the current hooks into each non-null output. Returns 0. */
int TirnSSL_GetAllocators(MallocHook* mf, FreeHook* ff, ReallocHook* rf);

void* TirnSSL_Malloc(size_t size);
void TirnSSL_Free(void* ptr);
void* TirnSSL_Realloc(void* ptr, size_t size);

TC_END_DECLS

#endif
