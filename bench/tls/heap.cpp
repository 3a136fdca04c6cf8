/*
 * Puts a Header before each block, stamped with its size, library and the side EnterSide last
 * named. Release and Resize step back to it to find the counter that took the bytes, whichever
 * side runs by then. The state is plain globals without locks, so counted calls belong on one
 * thread.
 */
#include "heap.h"

#include <openssl/crypto.h>

#include <cstdint>
#include <cstdlib>

#include "ends.h"
#include "tirncrypt/memory.h"

namespace tlsbench {
namespace {

// Side whose call runs, or -1.
int current = -1;

} // namespace

void EnterSide(int side)
{
    current = side;
}

namespace heap {
namespace {

// The alignment keeps h + 1, the address handed out, on a 16-byte boundary.
struct alignas(16) Header {
    size_t size;
    int32_t lib;
    int32_t side; // -1: counted for nobody
};

Count counts[2][2];
// A block made before the last Reset of its library counts for nobody.
uint32_t epoch[2] = {1, 1};

void Add(int lib, int side, long bytes)
{
    if (side < 0)
        return;
    Count& c = counts[lib][side];
    c.live += bytes;
    if (bytes > 0)
        c.blocks++;
    if (c.live > c.peak)
        c.peak = c.live;
}

void* Alloc(int lib, size_t size)
{
    auto* h = static_cast<Header*>(malloc(sizeof(Header) + size));
    if (h == nullptr)
        return nullptr;
    h->size = size;
    h->lib = lib;
    // Side in bit 0, epoch above it: the server in epoch 1 gives 1 | 1 << 1 = 3, which OwnerOf
    // splits back into epoch 1 and side 1.
    h->side = current < 0 ? -1 : current | static_cast<int32_t>(epoch[lib] << 1);
    Add(lib, current, static_cast<long>(size));
    return h + 1;
}

// The side a block counts for now, or -1.
int OwnerOf(const Header* h)
{
    if (h->side < 0 || static_cast<uint32_t>(h->side) >> 1 != epoch[h->lib])
        return -1;
    return h->side & 1;
}

void Release(void* p)
{
    if (p == nullptr)
        return;
    Header* h = static_cast<Header*>(p) - 1;
    Add(h->lib, OwnerOf(h), -static_cast<long>(h->size));
    free(h);
}

void* Resize(int lib, void* p, size_t size)
{
    if (p == nullptr)
        return Alloc(lib, size);
    Header* h = static_cast<Header*>(p) - 1;
    const int owner = OwnerOf(h);
    const size_t old = h->size;
    auto* n = static_cast<Header*>(realloc(h, sizeof(Header) + size));
    // A failed realloc leaves the old block and header valid, so no counter has moved yet.
    if (n == nullptr)
        return nullptr;
    n->size = size;
    // Taking the old size off first keeps the peak from including both sizes.
    Add(lib, owner, -static_cast<long>(old));
    Add(lib, owner, static_cast<long>(size));
    return n + 1;
}

void* OurMalloc(size_t size)
{
    return Alloc(kOurs, size);
}
void* OurRealloc(void* p, size_t size)
{
    return Resize(kOurs, p, size);
}
void* OsslMalloc(size_t size, const char*, int)
{
    return Alloc(kOssl, size);
}
void* OsslRealloc(void* p, size_t size, const char*, int)
{
    return Resize(kOssl, p, size);
}
void OsslFree(void* p, const char*, int)
{
    Release(p);
}

} // namespace

bool InstallOssl()
{
    return CRYPTO_set_mem_functions(OsslMalloc, OsslRealloc, OsslFree) == 1;
}

void InstallOurs()
{
    TirnSSL_SetAllocators(OurMalloc, Release, OurRealloc);
}

void Reset(Lib lib)
{
    // Thirty bits, so that the shifted epoch stays clear of the sign bit, which marks unowned
    // blocks.
    epoch[lib] = (epoch[lib] + 1) & 0x3fffffff;
    counts[lib][0] = Count{};
    counts[lib][1] = Count{};
}

const Count& Of(Lib lib, int side)
{
    return counts[lib][side];
}

} // namespace heap
} // namespace tlsbench
