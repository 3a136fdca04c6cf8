/*
 * Replaces the library's allocator hooks during a test, to count blocks, refuse chosen allocations
 * or look at a block as it is freed. CountingAllocator keeps its figures in one process-wide State
 * behind a mutex; ReleaseWatch uses a global WatchState without a lock. Each saves the hooks it
 * finds and puts them back when destroyed, so lifetimes must nest, and a second object of the same
 * kind would overwrite the first one's saved hooks. AllocationFailureSweep uses the counting one
 * to fail each allocation of a body in turn.
 */
#include "alloc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_set>

#include "tirncrypt/memory.h"

namespace tirntest {
namespace {

struct State {
    std::mutex lock;
    std::unordered_set<void*> live;
    long allocations = 0;
    long attempts = 0;
    long failAt = 0;
    bool failFrom = false;
    bool armed = true;
    long refused = 0;
    long foreignFrees = 0;
    MallocHook prevMalloc = nullptr;
    FreeHook prevFree = nullptr;
    ReallocHook prevRealloc = nullptr;
};

State& S()
{
    static State s;
    return s;
}

// Caller holds the lock.
bool ShouldFail(State& s)
{
    if (!s.armed)
        return false;
    s.attempts++;
    // Positions count from 1, and 0 means no failure. With failAt 3 the third request is refused;
    // with failFrom set, the later ones are too.
    if (s.failAt > 0 && (s.attempts == s.failAt || (s.failFrom && s.attempts > s.failAt))) {
        s.refused++;
        return true;
    }
    return false;
}

void* CountingMalloc(size_t n)
{
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    if (ShouldFail(s))
        return nullptr;
    // malloc(0) may return null, which the caller would take for a failed allocation.
    void* p = malloc(n == 0 ? 1 : n);
    if (p != nullptr) {
        s.live.insert(p);
        s.allocations++;
    }
    return p;
}

void CountingFree(void* p)
{
    if (p == nullptr)
        return;
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.live.erase(p) == 0) {
        s.foreignFrees++;
        return; // never freed: it did not come from this allocator
    }
    free(p);
}

void* CountingRealloc(void* p, size_t n)
{
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    // A foreign block is turned away before the request is counted, so it does not shift the
    // failure position.
    if (p != nullptr && s.live.count(p) == 0) {
        s.foreignFrees++;
        return nullptr;
    }
    if (ShouldFail(s))
        return nullptr;
    // When realloc fails the old block stays valid, so it also stays in the live set.
    void* q = realloc(p, n == 0 ? 1 : n);
    if (q != nullptr) {
        if (p != nullptr)
            s.live.erase(p);
        s.live.insert(q);
        s.allocations++;
    }
    return q;
}

} // namespace

CountingAllocator::CountingAllocator()
{
    State& s = S();
    TirnSSL_GetAllocators(&s.prevMalloc, &s.prevFree, &s.prevRealloc);
    Reset();
    TirnSSL_SetAllocators(CountingMalloc, CountingFree, CountingRealloc);
}

CountingAllocator::~CountingAllocator()
{
    State& s = S();
    TirnSSL_SetAllocators(s.prevMalloc, s.prevFree, s.prevRealloc);
    // Blocks still live are leaked on purpose: the test already reported them.
    std::lock_guard<std::mutex> g(s.lock);
    s.live.clear();
}

long CountingAllocator::Live() const
{
    std::lock_guard<std::mutex> g(S().lock);
    return static_cast<long>(S().live.size());
}

long CountingAllocator::Allocations() const
{
    std::lock_guard<std::mutex> g(S().lock);
    return S().allocations;
}

long CountingAllocator::ForeignFrees() const
{
    std::lock_guard<std::mutex> g(S().lock);
    return S().foreignFrees;
}

long CountingAllocator::Attempts() const
{
    std::lock_guard<std::mutex> g(S().lock);
    return S().attempts;
}

long CountingAllocator::Refused() const
{
    std::lock_guard<std::mutex> g(S().lock);
    return S().refused;
}

void CountingAllocator::FailAt(long n)
{
    std::lock_guard<std::mutex> g(S().lock);
    // Restarts the count, so n is relative to this call and not to the object's creation.
    S().attempts = 0;
    S().failAt = n;
    S().failFrom = false;
}

void CountingAllocator::FailFrom(long n)
{
    std::lock_guard<std::mutex> g(S().lock);
    S().attempts = 0;
    S().failAt = n;
    S().failFrom = true;
}

void CountingAllocator::Arm(bool on)
{
    std::lock_guard<std::mutex> g(S().lock);
    S().armed = on;
}

// Leaves the live set alone: blocks still held from before must remain known, or freeing them
// would count as foreign.
void CountingAllocator::Reset()
{
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    s.armed = true;
    s.allocations = 0;
    s.attempts = 0;
    s.failAt = 0;
    s.failFrom = false;
    s.refused = 0;
    s.foreignFrees = 0;
}

namespace {

struct WatchState {
    ReleaseWatch::OnFree onFree;
    std::map<void*, size_t> live;
    // Parallel to sizes, in order of allocation, and kept after a free; an address malloc hands
    // out again appears twice.
    std::vector<void*> blocks;
    std::vector<size_t> sizes;
    MallocHook prevMalloc = nullptr;
    FreeHook prevFree = nullptr;
    ReallocHook prevRealloc = nullptr;
};
WatchState* watch = nullptr;

void* WatchMalloc(size_t n)
{
    void* p = malloc(n == 0 ? 1 : n);
    if (p != nullptr) {
        watch->live[p] = n;
        watch->blocks.push_back(p);
        watch->sizes.push_back(n);
    }
    return p;
}

void WatchFree(void* p)
{
    if (p == nullptr)
        return;
    auto it = watch->live.find(p);
    if (it != watch->live.end()) {
        // Runs before the free, while the contents can still be read. A block from before the
        // watch is freed without a callback.
        if (watch->onFree)
            watch->onFree(static_cast<const uint8_t*>(p), it->second);
        watch->live.erase(it);
    }
    free(p);
}

void* WatchRealloc(void* p, size_t n)
{
    // Always moves to a new block, so the old contents pass through WatchFree and its callback;
    // plain realloc could release them unseen. Growing 40 to 100 bytes copies 40, shrinking 100 to
    // 40 also 40.
    void* q = WatchMalloc(n);
    if (q != nullptr && p != nullptr) {
        auto it = watch->live.find(p);
        memcpy(q, p, it != watch->live.end() && it->second < n ? it->second : n);
        WatchFree(p);
    }
    return q;
}

} // namespace

ReleaseWatch::ReleaseWatch(OnFree onFree)
{
    // Must exist before the hooks are installed, since they use it unchecked; the destructor
    // restores the hooks first for the same reason.
    watch = new WatchState;
    watch->onFree = std::move(onFree);
    TirnSSL_GetAllocators(&watch->prevMalloc, &watch->prevFree, &watch->prevRealloc);
    TirnSSL_SetAllocators(WatchMalloc, WatchFree, WatchRealloc);
}

ReleaseWatch::~ReleaseWatch()
{
    TirnSSL_SetAllocators(watch->prevMalloc, watch->prevFree, watch->prevRealloc);
    delete watch;
    watch = nullptr;
}

const std::vector<void*>& ReleaseWatch::Blocks() const
{
    return watch->blocks;
}

const std::vector<size_t>& ReleaseWatch::Sizes() const
{
    return watch->sizes;
}

long ReleaseWatch::Live() const
{
    return static_cast<long>(watch->live.size());
}

// A body with three allocations is refused something at n = 1, 2 and 3, runs undisturbed at n = 4,
// and the result is 3. The body must cope with being run repeatedly.
long AllocationFailureSweep(const std::function<void(long failAt)>& body, long limit)
{
    CountingAllocator alloc;
    for (long n = 1; n <= limit; n++) {
        const long liveBefore = alloc.Live();
        alloc.Reset();
        alloc.FailAt(n);
        body(n);
        const bool refused = alloc.Refused() > 0;
        alloc.FailAt(0);
        EXPECT_EQ(alloc.Live(), liveBefore) << "blocks leaked with allocation " << n << " failing";
        EXPECT_EQ(alloc.ForeignFrees(), 0) << "free of a foreign block with allocation " << n << " failing";
        // A failed check also ends the sweep, so that one leak is not reported again at each later
        // point.
        if (!refused || ::testing::Test::HasFailure())
            return n - 1;
    }
    ADD_FAILURE() << "allocation sweep did not finish within " << limit << " points";
    return limit;
}

} // namespace tirntest
