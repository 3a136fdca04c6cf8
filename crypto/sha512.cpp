// SHA-512 and SHA-384: compression and the public calls.
#include "tirncrypt/sha512.h"

#include "internal/hash_blocks.h"
#include "internal/md_hash.h"
#include "internal/sha2_compress.h"

namespace tirn {
namespace {

// Runs SHA-512 and SHA-384 through one 80-round compression on 64-bit words. The two hashes differ
// here only in their starting words and digest length, so a traits type for each gives those to
// the shared hashing templates, while a separate parameter type gives the round constants and
// rotation counts to the compression template. Data reaches the compression through the Blocks
// hook of the traits, which calls Sha512Blocks. The table below is indexed by round, so the order
// of its entries is part of the algorithm.
constexpr uint64_t kSha512K[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

constexpr uint64_t kSha512Init[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                     0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                     0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
// SHA-384 needs its own starting words: with those of SHA-512 its digest would be just a prefix of
// the SHA-512 digest of the same message.
constexpr uint64_t kSha384Init[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                                     0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                                     0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};

struct Sha512Traits {
    using State = Sha512State;
    using Word = uint64_t;
    static constexpr size_t kBlock = TC_SHA512_BLOCK_SIZE;
    static constexpr size_t kDigest = TC_SHA512_DIGEST_SIZE;
    static constexpr bool kBigEndian = true;
    static constexpr bool kNullFirst = false;
    // The reference keeps the array type with its eight words; a plain auto would decay to a
    // pointer and lose the length.
    static constexpr const auto& kInit = kSha512Init;
    static void Blocks(uint64_t* st, const uint8_t* p, size_t n) { Sha512Blocks(st, p, n); }
};

// Inherits the state, word type, block size and Blocks, and hides just the two members below.
// Hiding is resolved at compile time, so code must name Sha384Traits itself to get them; through
// Sha512Traits it would see the SHA-512 values.
struct Sha384Traits : Sha512Traits {
    static constexpr size_t kDigest = TC_SHA384_DIGEST_SIZE;
    static constexpr const auto& kInit = kSha384Init;
};

struct Sha512Params {
    using Word = uint64_t;
    static constexpr size_t kRounds = 80;
    static constexpr const auto& kK = kSha512K;
    // Rotation counts for the working variables a and e.
    static constexpr int kA[3] = {28, 34, 39}, kE[3] = {14, 18, 41};
    // Message schedule: the first two counts are rotations and the third is a plain shift, so {1,
    // 8, 7} means rotate by 1, rotate by 8, shift by 7. The third place cannot be swapped with the
    // others.
    static constexpr int kS0[3] = {1, 8, 7}, kS1[3] = {19, 61, 6};
};

} // namespace

void Sha512Blocks(uint64_t st[8], const uint8_t* p, size_t n)
{
    sha2::Compress<Sha512Params>(st, p, n);
}

} // namespace tirn

extern "C" {
TIRN_MD_PUBLIC_CALLS(Sha512, tirn::Sha512Traits)
TIRN_MD_PUBLIC_CALLS(Sha384, tirn::Sha384Traits)

int tc_Sha512GetRawDigest(const Sha512State* sha, uint8_t* out)
{
    return tirn::md::RawDigest<tirn::Sha512Traits, TC_SHA512_DIGEST_SIZE>(sha, out);
}

// Takes a Sha512State as well, so the compiler cannot tell the two hashes apart; the caller must
// match this call to a state started as SHA-384.
int tc_Sha384GetRawDigest(const Sha512State* sha, uint8_t* out)
{
    return tirn::md::RawDigest<tirn::Sha384Traits, TC_SHA384_DIGEST_SIZE>(sha, out);
}
} // extern "C"
