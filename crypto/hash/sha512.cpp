// SHA-512 and SHA-384: portable compression, run-time choice of the vector
// path (in sha_x86.cpp) and the public calls.
#include "tirncrypt/sha512.h"

#include "internal/cpu.h"
#include "hash/hash_blocks.h"
#include "hash/md_hash.h"
#include "hash/sha2_compress.h"

namespace tirn {
namespace {

constexpr uint64_t kSha512Init[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                     0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                     0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
constexpr uint64_t kSha384Init[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                                     0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                                     0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};

// SHA-384 inherits from this, so a change to State, Word, kBlock or Blocks here reaches both
// hashes.
struct Sha512Traits {
    using State = Sha512State;
    using Word = uint64_t;
    static constexpr size_t kBlock = TC_SHA512_BLOCK_SIZE;
    static constexpr size_t kDigest = TC_SHA512_DIGEST_SIZE;
    static constexpr bool kBigEndian = true;
    static constexpr bool kNullFirst = false;
    static constexpr const auto& kInit = kSha512Init;
    // Goes through the run-time choice below, so both hashes use the vector path where the CPU has
    // it.
    static void Blocks(uint64_t* st, const uint8_t* p, size_t n) { Sha512Blocks(st, p, n); }
};

// SHA-384 is SHA-512 with another starting state and a shorter output. These two members hide the
// inherited ones rather than override them, so code that names Sha512Traits still gets the 512-bit
// values.
struct Sha384Traits : Sha512Traits {
    static constexpr size_t kDigest = TC_SHA384_DIGEST_SIZE;
    static constexpr const auto& kInit = kSha384Init;
};

} // namespace

void Sha512BlocksPortable(uint64_t st[8], const uint8_t* p, size_t n)
{
    sha2::Compress<sha2::Sha512Params>(st, p, n);
}

void Sha512Blocks(uint64_t st[8], const uint8_t* p, size_t n)
{
#if defined(__x86_64__)
    // The assembly's rounds use rorxq from BMI2 and its schedule uses AVX registers; a CPU without
    // them would stop on an illegal instruction.
    if (cpu::Has(cpu::kAvx2 | cpu::kBmi2))
        return Sha512BlocksAvx2(st, p, n);
#endif
    // Also the only path on other architectures, so it must leave the same state as the assembly.
    Sha512BlocksPortable(st, p, n);
}

} // namespace tirn

extern "C" {
TIRN_MD_PUBLIC_CALLS(Sha512, tirn::Sha512Traits)
TIRN_MD_PUBLIC_CALLS(Sha384, tirn::Sha384Traits)

int tc_Sha512GetRawDigest(const Sha512State* sha, uint8_t* out)
{
    return tirn::md::RawDigest<tirn::Sha512Traits, TC_SHA512_DIGEST_SIZE>(sha, out);
}

// Takes the same state type as SHA-512, so the compiler cannot tell which hash a state was started
// for.
int tc_Sha384GetRawDigest(const Sha512State* sha, uint8_t* out)
{
    return tirn::md::RawDigest<tirn::Sha384Traits, TC_SHA384_DIGEST_SIZE>(sha, out);
}
} // extern "C"
