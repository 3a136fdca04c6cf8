// A counting, failing allocator installed through the library's allocator
// hooks: it counts live blocks, spots frees of blocks it never handed out,
// and can fail the N-th allocation, so tests can sweep every failure point
// and check for leaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace tirntest {

class CountingAllocator {
public:
    // Installs the hooks and resets the counters; the destructor restores
    // the hooks that were set before.
    CountingAllocator();
    ~CountingAllocator();
    CountingAllocator(const CountingAllocator&) = delete;
    CountingAllocator& operator=(const CountingAllocator&) = delete;

    // Live blocks handed out through the hooks and not yet freed.
    long Live() const;
    // Successful allocations (malloc and realloc) since the last Reset.
    long Allocations() const;
    // Frees of pointers this allocator never handed out.
    long ForeignFrees() const;
    // Allocation attempts counted (armed) since the last FailAt or Reset.
    long Attempts() const;
    // Allocations refused so far because of FailAt.
    long Refused() const;

    // Fail the n-th allocation attempt from now (1 = the next one); 0 never.
    void FailAt(long n);
    // Fail every attempt from the n-th on, not just the n-th.
    void FailFrom(long n);
    // While off, attempts are neither counted nor failed (blocks are still
    // tracked): a sweep aims at one side of a handshake. On after Reset.
    void Arm(bool on);
    void Reset();
};

// Hooks that remember every block's size and show each block to onFree
// just before it is released (to look for secrets left in it). Not
// reentrant; restores the earlier hooks at destruction.
class ReleaseWatch {
public:
    using OnFree = std::function<void(const uint8_t* block, size_t size)>;
    explicit ReleaseWatch(OnFree onFree = nullptr);
    ~ReleaseWatch();
    ReleaseWatch(const ReleaseWatch&) = delete;
    ReleaseWatch& operator=(const ReleaseWatch&) = delete;

    // Blocks handed out since construction, in order, and their sizes.
    const std::vector<void*>& Blocks() const;
    const std::vector<size_t>& Sizes() const;
    // Blocks from these hooks not yet released.
    long Live() const;
};

// Runs body with the 1st, 2nd, ... allocation attempt failing, until a run
// completes in which nothing was refused. body must release what it made and
// check its own results (success, or the documented code for no memory).
// After every run no block may remain live and no foreign block may have
// been freed (reported through gtest). Returns the number of allocation
// points swept, i.e. the allocations of one clean run.
long AllocationFailureSweep(const std::function<void(long failAt)>& body, long limit = 100000);

} // namespace tirntest
