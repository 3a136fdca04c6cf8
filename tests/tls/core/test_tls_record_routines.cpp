// The frame's release routines for its small pointer records.
#include <gtest/gtest.h>

#include "alloc.h"
#include "core/internal.h"
#include "tirncrypt/memory.h"

namespace {

// Runs the two record release routines against a counting allocator, so that both the fields left
// behind and the balance of allocations are checked. Each routine is also handed a null record,
// which it has to accept.
TEST(RecordRoutines, FreeRecordPointerFreesTheSecondPointerOnce)
{
    tirntest::CountingAllocator alloc;
    int heapToken = 0;
    tirn::PointerRecord r{&heapToken, TirnSSL_Malloc(24)};
    tirn::FreeRecordPointer(&r);
    EXPECT_EQ(r.data, nullptr);
    EXPECT_EQ(r.heap, &heapToken) << "only the second pointer is touched";
    // data is null by now, so releasing the same record again must not free the block twice.
    tirn::FreeRecordPointer(&r);
    tirn::FreeRecordPointer(nullptr);
    EXPECT_EQ(alloc.Live(), 0);
}

TEST(RecordRoutines, ResetBufferRecordFreesOnlyWithAHeap)
{
    tirntest::CountingAllocator alloc;
    int heapToken = 0;
    uint8_t outside[8];
    for (bool withHeap : {true, false}) {
        SCOPED_TRACE(withHeap ? "heap" : "no heap");
        // Without a heap the buffer is the stack array, so the record must be cleared without any
        // free.
        uint8_t* owned = withHeap ? static_cast<uint8_t*>(TirnSSL_Malloc(32)) : outside;
        tirn::BufferRecord r{&heapToken, outside, outside + 1, outside + 8, owned};
        tirn::ResetBufferRecord(withHeap ? &heapToken : nullptr, &r);
        EXPECT_EQ(r.heap, nullptr);
        EXPECT_EQ(r.begin, nullptr);
        EXPECT_EQ(r.cursor, nullptr);
        EXPECT_EQ(r.end, nullptr);
        EXPECT_EQ(r.buffer, nullptr);
        EXPECT_EQ(alloc.Live(), 0);
        EXPECT_EQ(alloc.ForeignFrees(), 0);
    }
    tirn::ResetBufferRecord(&heapToken, nullptr);
}

} // namespace
