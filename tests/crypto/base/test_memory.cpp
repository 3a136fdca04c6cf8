// Allocator hooks.
#include <gtest/gtest.h>

#include <cstdlib>

#include "alloc.h"
#include "tirncrypt/memory.h"

namespace {
// Checks that the library's allocation calls go through the installed hooks and fall back to the C
// library for a hook left null. The first test counts calls in its own hooks; the second uses the
// shared counting allocator to follow live blocks and forced failures. Installed hooks stay until
// replaced, so the first test saves the old ones and puts them back.
int mallocCalls, freeCalls, reallocCalls;
void* lastFreed;
void* MyMalloc(size_t n)
{
    mallocCalls++;
    return malloc(n);
}
void MyFree(void* p)
{
    freeCalls++;
    lastFreed = p;
    free(p);
}
void* MyRealloc(void* p, size_t n)
{
    reallocCalls++;
    return realloc(p, n);
}
} // namespace

TEST(Allocators, HooksAreChosenIndependently)
{
    MallocHook m0;
    FreeHook f0;
    ReallocHook r0;
    ASSERT_EQ(TirnSSL_GetAllocators(&m0, &f0, &r0), 0);

    mallocCalls = freeCalls = reallocCalls = 0;
    ASSERT_EQ(TirnSSL_SetAllocators(MyMalloc, MyFree, nullptr), 0);
    MallocHook m;
    FreeHook f;
    // Starts non-null, so the null read back must have been written by the call.
    ReallocHook r = MyRealloc;
    EXPECT_EQ(TirnSSL_GetAllocators(&m, &f, &r), 0);
    EXPECT_EQ(m, &MyMalloc);
    EXPECT_EQ(f, &MyFree);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(TirnSSL_GetAllocators(nullptr, nullptr, nullptr), 0);

    void* p = TirnSSL_Malloc(32);
    ASSERT_NE(p, nullptr);
    p = TirnSSL_Realloc(p, 64); // the C library's realloc serves
    ASSERT_NE(p, nullptr);
    TirnSSL_Free(p);
    TirnSSL_Free(nullptr); // passed on unchanged
    EXPECT_EQ(mallocCalls, 1);
    EXPECT_EQ(reallocCalls, 0);
    EXPECT_EQ(freeCalls, 2);
    EXPECT_EQ(lastFreed, nullptr);

    // Setting the first two to null removes MyMalloc and MyFree, so the count of frees stays at 2
    // below.
    TirnSSL_SetAllocators(nullptr, nullptr, MyRealloc);
    p = TirnSSL_Realloc(nullptr, 16);
    EXPECT_EQ(reallocCalls, 1);
    TirnSSL_Free(p);
    EXPECT_EQ(freeCalls, 2);

    TirnSSL_SetAllocators(m0, f0, r0);
}

TEST(Allocators, CountingAllocatorSeesEveryBlock)
{
    tirntest::CountingAllocator alloc;
    void* a = TirnSSL_Malloc(10);
    void* b = TirnSSL_Malloc(20);
    // A resized block still counts as one, so two remain live.
    b = TirnSSL_Realloc(b, 200);
    EXPECT_EQ(alloc.Live(), 2);
    TirnSSL_Free(a);
    TirnSSL_Free(b);
    EXPECT_EQ(alloc.Live(), 0);
    EXPECT_EQ(alloc.ForeignFrees(), 0);

    // Counted from this call: the first allocation succeeds and the second returns null.
    alloc.FailAt(2);
    void* ok = TirnSSL_Malloc(1);
    EXPECT_NE(ok, nullptr);
    EXPECT_EQ(TirnSSL_Malloc(1), nullptr);
    TirnSSL_Free(ok);

    // The sweep visits each allocation point once and then a clean run.
    const long points = tirntest::AllocationFailureSweep([](long) {
        void* x = TirnSSL_Malloc(8);
        void* y = TirnSSL_Malloc(8);
        TirnSSL_Free(x);
        TirnSSL_Free(y);
    });
    EXPECT_EQ(points, 2);
}
