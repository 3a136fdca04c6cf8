// SHA-256 and SHA-224: portable compression and the public calls; the
// hardware paths live in sha_x86.cpp and sha_arm.cpp.
#include "tirncrypt/sha256.h"

#include "internal/cpu.h"
#include "hash/hash_blocks.h"
#include "hash/md_hash.h"
#include "hash/sha2_compress.h"

namespace tirn {
namespace {

// All eight words are needed even though SHA-224 outputs seven, since the compression works on the
// full state.
constexpr uint32_t kSha224Init[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                     0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};

struct Sha256Traits {
    using State = Sha256State;
    using Word = uint32_t;
    static constexpr size_t kBlock = TC_SHA256_BLOCK_SIZE;
    static constexpr size_t kDigest = TC_SHA256_DIGEST_SIZE;
    static constexpr bool kBigEndian = true;
    static constexpr bool kNullFirst = true;
    static constexpr const auto& kInit = kSha256Init;
    static void Blocks(uint32_t* st, const uint8_t* p, size_t n) { Sha256Blocks(st, p, n); }
};

// Same record, block size and compression as SHA-256. The two members redeclared here hide the
// inherited ones, and the templates pick them up through T::kDigest and T::kInit.
struct Sha224Traits : Sha256Traits {
    static constexpr size_t kDigest = TC_SHA224_DIGEST_SIZE;
    static constexpr const auto& kInit = kSha224Init;
};

} // namespace

// Gives the template a plain function with the same signature as the hardware versions, so the
// dispatcher can call any of them alike.
void Sha256BlocksPortable(uint32_t st[8], const uint8_t* p, size_t n)
{
    sha2::Compress<sha2::Sha256Params>(st, p, n);
}

// Both SHA-256 and SHA-224 arrive here through their traits. Either hardware path takes all n
// blocks and returns, so the portable code is the fallback.
void Sha256Blocks(uint32_t st[8], const uint8_t* p, size_t n)
{
#if defined(__x86_64__)
    if (cpu::Has(cpu::kShaNi | cpu::kSse41))
        return Sha256BlocksShaNi(st, p, n);
#elif defined(__aarch64__)
    if (cpu::Has(cpu::kArmSha2))
        return Sha256BlocksArm(st, p, n);
#endif
    Sha256BlocksPortable(st, p, n);
}

} // namespace tirn

extern "C" {
TIRN_MD_PUBLIC_CALLS(Sha256, tirn::Sha256Traits)
TIRN_MD_PUBLIC_CALLS(Sha224, tirn::Sha224Traits)

int tc_Sha256GetRawDigest(const Sha256State* sha, uint8_t* out)
{
    // Stores the eight chaining words as they stand after the last whole block.
    return tirn::md::RawDigest<tirn::Sha256Traits, TC_SHA256_DIGEST_SIZE>(sha, out);
}
} // extern "C"
