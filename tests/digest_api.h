// Uniform adapters over the digest calls, so one typed test suite covers
// every digest.
#pragma once

#include <cstdint>

#include "tirncrypt/sha256.h"

namespace tirntest {

// Pastes Prefix into the tc_ function names, so Sha256 turns Init into a call of tc_Sha256Init,
// and wraps them as static members with the same names in each struct. A typed suite can then take
// the struct as its parameter and reach state type, sizes and calls through it. InitWithHeap fixes
// the device argument to TC_INVALID_DEVID. The expansion ends without a semicolon, which the use
// supplies.
#define TIRN_DIGEST_API(Api, StateT, Prefix, pyName, digestLen, blockLen, nullFirst)                    \
    struct Api {                                                                                      \
        using State = StateT;                                                                         \
        static constexpr const char* kName = pyName;                                                  \
        static constexpr size_t kDigest = digestLen;                                                  \
        static constexpr size_t kBlock = blockLen;                                                    \
        static constexpr bool kNullFirst = nullFirst;                                                 \
        static int Init(State* s) { return tc_##Prefix##Init(s); }                                    \
        static int InitWithHeap(State* s, void* h) { return tc_##Prefix##InitWithHeap(s, h, TC_INVALID_DEVID); } \
        static int Update(State* s, const uint8_t* d, uint32_t n) { return tc_##Prefix##Update(s, d, n); } \
        static int Final(State* s, uint8_t* o) { return tc_##Prefix##Final(s, o); }                   \
        static int GetHash(const State* s, uint8_t* o) { return tc_##Prefix##GetHash(s, o); }         \
        static int Copy(const State* s, State* d) { return tc_##Prefix##Copy(s, d); }                 \
        static void Free(State* s) { tc_##Prefix##Free(s); }                                          \
    }

// SHA-224 runs on Sha256State with the same 64-byte block and differs in its 28-byte digest and
// its own tc_Sha224 calls.
TIRN_DIGEST_API(Sha224Api, Sha256State, Sha224, "sha224", 28, 64, true);
TIRN_DIGEST_API(Sha256Api, Sha256State, Sha256, "sha256", 32, 64, true);

} // namespace tirntest
