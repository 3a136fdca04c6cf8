// Uniform adapters over the digest calls, so one typed test suite covers
// every digest.
#pragma once

#include <cstdint>

#include "tirncrypt/md5.h"
#include "tirncrypt/sha.h"
#include "tirncrypt/sha256.h"
#include "tirncrypt/sha3.h"
#include "tirncrypt/sha512.h"

namespace tirntest {

// Token pasting builds the library call names, so Prefix Sha256 makes Update call tc_Sha256Update.
// All members are static, so an adapter is passed around purely as a type and the state stays with
// the caller. kBlock is also the first buffered count that the corrupt-state test expects to be
// refused. kNullFirst records whether an update with null data and length 0 succeeds before that
// count is checked.
#define TIRN_DIGEST_API_COMMON(StateT, Prefix, pyName, digestLen, blockLen, nullFirst)                \
        using State = StateT;                                                                         \
        static constexpr const char* kName = pyName;                                                  \
        static constexpr size_t kDigest = digestLen;                                                  \
        static constexpr size_t kBlock = blockLen;                                                    \
        static constexpr bool kNullFirst = nullFirst;                                                 \
        static int Update(State* s, const uint8_t* d, uint32_t n) { return tc_##Prefix##Update(s, d, n); } \
        static int Final(State* s, uint8_t* o) { return tc_##Prefix##Final(s, o); }                   \
        static int GetHash(const State* s, uint8_t* o) { return tc_##Prefix##GetHash(s, o); }         \
        static int Copy(const State* s, State* d) { return tc_##Prefix##Copy(s, d); }                 \
        static void Free(State* s) { tc_##Prefix##Free(s); }

// These digests have a separate InitWithHeap call, while their plain Init takes the state alone.
// The struct ends without a semicolon, so each use supplies it.
#define TIRN_DIGEST_API(Api, StateT, Prefix, pyName, digestLen, blockLen, nullFirst)                    \
    struct Api {                                                                                      \
        TIRN_DIGEST_API_COMMON(StateT, Prefix, pyName, digestLen, blockLen, nullFirst)                \
        static int Init(State* s) { return tc_##Prefix##Init(s); }                                    \
        static int InitWithHeap(State* s, void* h) { return tc_##Prefix##InitWithHeap(s, h, TC_INVALID_DEVID); } \
    }

// The SHA-3 init calls always take a heap hint and device id.
#define TIRN_SHA3_API(Api, Prefix, pyName, digestLen, blockLen)                                         \
    struct Api {                                                                                      \
        TIRN_DIGEST_API_COMMON(Sha3State, Prefix, pyName, digestLen, blockLen, true)                  \
        static int Init(State* s) { return tc_##Prefix##Init(s, nullptr, TC_INVALID_DEVID); }         \
        static int InitWithHeap(State* s, void* h) { return tc_##Prefix##Init(s, h, TC_INVALID_DEVID); } \
    }

// The two numbers are digest and block length in bytes.
TIRN_DIGEST_API(Md5Api, Md5State, Md5, "md5", 16, 64, false);
TIRN_DIGEST_API(Sha1Api, Sha1State, Sha1, "sha1", 20, 64, true);
// SHA-224 works on SHA-256's state type, as SHA-384 does on SHA-512's; only the calls and the
// digest length differ.
TIRN_DIGEST_API(Sha224Api, Sha256State, Sha224, "sha224", 28, 64, true);
TIRN_DIGEST_API(Sha256Api, Sha256State, Sha256, "sha256", 32, 64, true);
TIRN_DIGEST_API(Sha384Api, Sha512State, Sha384, "sha384", 48, 128, false);
TIRN_DIGEST_API(Sha512Api, Sha512State, Sha512, "sha512", 64, 128, false);
// For SHA-3 the block length is the rate, 200 bytes less twice the digest: 200 - 2 * 28 = 144
// here.
TIRN_SHA3_API(Sha3_224Api, Sha3_224, "sha3_224", 28, 144);
TIRN_SHA3_API(Sha3_256Api, Sha3_256, "sha3_256", 32, 136);
TIRN_SHA3_API(Sha3_384Api, Sha3_384, "sha3_384", 48, 104);
TIRN_SHA3_API(Sha3_512Api, Sha3_512, "sha3_512", 64, 72);

} // namespace tirntest
