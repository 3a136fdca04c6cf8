// DER buffers: one allocation, content type, wipe of private-key data.
#include <gtest/gtest.h>

#include <cstring>

#include "alloc.h"
#include "codec/der_buffer.h"
#include "tirncrypt/error.h"
#include "tirncrypt/memory.h"

// Exercises the life of a DER buffer: allocation as a single zeroed block, the memory kind
// recorded for each content type, and release. The bytes sit directly behind the record, which
// lets the wiping test find them in the released block. The content type given at allocation
// decides whether they are cleared on release.
TEST(DerBuffer, AllocatesOneZeroedBlock)
{
    tirntest::CountingAllocator alloc;
    int heapToken = 0;
    // A non-null start value shows that allocation overwrites the pointer; the failure case below
    // repeats this and expects null.
    DerBuffer* der = reinterpret_cast<DerBuffer*>(1);
    ASSERT_EQ(tc_DerBufferAlloc(&der, 100, TC_DER_CERT, &heapToken), 0);
    EXPECT_EQ(alloc.Live(), 1);
    EXPECT_EQ(der->data, reinterpret_cast<uint8_t*>(der + 1));
    EXPECT_EQ(der->length, 100u);
    EXPECT_EQ(der->type, TC_DER_CERT);
    EXPECT_EQ(der->heap, &heapToken);
    for (uint32_t i = 0; i < der->length; i++)
        ASSERT_EQ(der->data[i], 0);
    tc_DerBufferFree(&der);
    EXPECT_EQ(der, nullptr);
    EXPECT_EQ(alloc.Live(), 0);
    // The pointer is already null here, so freeing twice through the same variable must be
    // harmless.
    tc_DerBufferFree(&der);
    tc_DerBufferFree(nullptr);

    EXPECT_EQ(tc_DerBufferAlloc(nullptr, 1, TC_DER_CERT, nullptr), TC_ERR_BAD_ARG);
    alloc.FailAt(1);
    der = reinterpret_cast<DerBuffer*>(1);
    EXPECT_EQ(tc_DerBufferAlloc(&der, 10, TC_DER_CERT, nullptr), TC_ERR_MEMORY);
    EXPECT_EQ(der, nullptr);
}

TEST(DerBuffer, MemoryKindByType)
{
    struct Case {
        // Several types share a kind: 1, 2, 3, 12 and 23 all map to 3.
        int type, kind;
    } cases[] = {{0, 2}, {1, 3}, {2, 3}, {3, 3}, {4, 22}, {5, 1}, {9, 21}, {10, 37}, {11, 10}, {12, 3}, {23, 3}};
    for (const Case& c : cases) {
        DerBuffer* der = nullptr;
        ASSERT_EQ(tirn::AllocDerBuffer(&der, 1, c.type, nullptr), 0);
        EXPECT_EQ(der->memoryKind, c.kind) << "type " << c.type;
        tirn::FreeDerBuffer(&der);
    }
}

TEST(DerBuffer, PrivateKeysOfEveryFormAreWiped)
{
    // The data follows the record; anything but zeros there is kept key material.
    bool sawData = false;
    tirntest::ReleaseWatch watch([&](const uint8_t* block, size_t size) {
        for (size_t i = sizeof(DerBuffer); i < size; i++)
            sawData |= block[i] != 0;
    });
    struct Case {
        int type;
        // The two false rows also prove that the watch can see data that was left in place.
        bool wiped;
    } cases[] = {{TC_DER_PRIVATE_KEY, true},     {TC_DER_EC_PRIVATE_KEY, true}, {TC_DER_ECC_KEY, true},
                 {TC_DER_RSA_KEY, true},         {TC_DER_PKCS8_KEY, true},      {TC_DER_PKCS8_ENCRYPTED_KEY, true},
                 {TC_DER_PKCS8_PRIVATE_KEY, true}, {TC_DER_CERT, false},        {TC_DER_DH_PARAMS, false}};
    for (const Case& c : cases) {
        DerBuffer* der = nullptr;
        ASSERT_EQ(tirn::AllocDerBuffer(&der, 48, c.type, nullptr), 0);
        // New buffers are zeroed, so without a nonzero fill the wiped cases would pass even if
        // nothing were cleared.
        memset(der->data, 0x5a, 48);
        // The callback only ever sets the flag, so it must be reset before each release.
        sawData = false;
        tirn::FreeDerBuffer(&der);
        EXPECT_EQ(sawData, !c.wiped) << "type " << c.type;
    }
}
