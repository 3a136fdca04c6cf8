// Hash by type: the size and OID tables, the one-shot hashes and streaming
// over HashState.
#include "tirncrypt/hash.h"

#include "hash/hash_by_type.h"
#include "tirncrypt/error.h"

namespace tirn {
namespace {

// Answers questions about a hash type from two tables and runs the hashes through the second.
// kTypes holds sizes and OID sums, while kOps holds init, update and final calls that StreamingOps
// looks up for the one-shot and the streaming functions alike. The streaming functions do not
// record the type in the state, so a caller must pass the same one to init, update and final.
// SHAKE256 bypasses both tables.
constexpr int kNone = TC_ERR_BAD_ARG;
constexpr int kAbsent = TC_ERR_HASH_TYPE;

// A cell holds either a number or an error code. The getters return it as it stands, so callers
// must be ready for a code in place of a size. Row 9 has digest 36, the sum of 16 and 20 for MD5
// followed by SHA-1.
struct TypeRow {
    int digest, block, oidSum;
};

// Rows 0..15 of the HashType table; every other type reads as row 0.
constexpr TypeRow kTypes[16] = {
    {kNone, kNone, kNone},     {kAbsent, kAbsent, kAbsent}, {kAbsent, kAbsent, kNone}, {16, 64, 649},
    {20, 64, 88},              {28, 64, 417},               {32, 64, 414},             {48, 128, 415},
    {64, 128, 416},            {36, 128, 649},              {28, 144, 420},            {32, 136, 421},
    {48, 104, 422},            {64, 72, 423},               {kAbsent, kAbsent, kNone}, {kAbsent, kAbsent, kNone},
};

// Type 16 therefore yields TC_ERR_BAD_ARG from the getters, whereas type 1 has a row of its own
// and yields TC_ERR_HASH_TYPE.
const TypeRow& Row(HashType type)
{
    return type >= 0 && type < 16 ? kTypes[type] : kTypes[0];
}

// Binds three digest functions and the HashState member they work on at compile time. The lambdas
// capture nothing, which is what lets them convert to the plain function pointers of HashOps.
template <typename S, int (*Init)(S*, void*, int), int (*Update)(S*, const uint8_t*, uint32_t),
          int (*Final)(S*, uint8_t*), S HashState::*Member>
constexpr HashOps Ops()
{
    return {[](HashState* h, void* heap) { return Init(&(h->*Member), heap, TC_INVALID_DEVID); },
            [](HashState* h, const uint8_t* d, uint32_t n) { return Update(&(h->*Member), d, n); },
            [](HashState* h, uint8_t* out) { return Final(&(h->*Member), out); }};
}

// The order is fixed by the index arithmetic in StreamingOps: entries 0 to 5 run from MD5 to
// SHA-512, 6 to 9 are the SHA-3 sizes. SHA-224 shares a state member with SHA-256, and SHA-384
// with SHA-512.
constexpr HashOps kOps[] = {
    Ops<Md5State, tc_Md5InitWithHeap, tc_Md5Update, tc_Md5Final, &HashState::md5>(),
    Ops<Sha1State, tc_Sha1InitWithHeap, tc_Sha1Update, tc_Sha1Final, &HashState::sha>(),
    Ops<Sha256State, tc_Sha224InitWithHeap, tc_Sha224Update, tc_Sha224Final, &HashState::sha256>(),
    Ops<Sha256State, tc_Sha256InitWithHeap, tc_Sha256Update, tc_Sha256Final, &HashState::sha256>(),
    Ops<Sha512State, tc_Sha384InitWithHeap, tc_Sha384Update, tc_Sha384Final, &HashState::sha512>(),
    Ops<Sha512State, tc_Sha512InitWithHeap, tc_Sha512Update, tc_Sha512Final, &HashState::sha512>(),
    Ops<Sha3State, tc_Sha3_224Init, tc_Sha3_224Update, tc_Sha3_224Final, &HashState::sha3>(),
    Ops<Sha3State, tc_Sha3_256Init, tc_Sha3_256Update, tc_Sha3_256Final, &HashState::sha3>(),
    Ops<Sha3State, tc_Sha3_384Init, tc_Sha3_384Update, tc_Sha3_384Final, &HashState::sha3>(),
    Ops<Sha3State, tc_Sha3_512Init, tc_Sha3_512Update, tc_Sha3_512Final, &HashState::sha3>(),
};

// The type must be one StreamingOps knows, since ops is used without a null check. The first
// failing step skips the rest, but the free call still runs.
int OneShot(HashType type, const uint8_t* data, uint32_t len, uint8_t* out)
{
    const HashOps* ops = StreamingOps(type);
    HashState h;
    int ret = ops->init(&h, nullptr);
    if (ret == 0)
        ret = ops->update(&h, data, len);
    if (ret == 0)
        ret = ops->final(&h, out);
    tc_HashFree(&h, type);
    return ret;
}

} // namespace

const HashOps* StreamingOps(HashType type)
{
    if (type >= TC_HASH_TYPE_MD5 && type <= TC_HASH_TYPE_SHA512)
        return &kOps[type - TC_HASH_TYPE_MD5];
    // The combined MD5 and SHA-1 type lies between the two ranges and gets no entry, so the SHA-3
    // index restarts at 6: type 12 gives 12 - 10 + 6 = 8.
    if (type >= TC_HASH_TYPE_SHA3_224 && type <= TC_HASH_TYPE_SHA3_512)
        return &kOps[type - TC_HASH_TYPE_SHA3_224 + 6];
    return nullptr;
}

} // namespace tirn

using tirn::StreamingOps;

extern "C" {

HashType tc_HashTypeCheck(HashType type)
{
    // Passing this check does not mean a type can be streamed: type 9 passes, yet StreamingOps
    // returns null for it.
    return type >= 1 && type <= 15 ? type : TC_HASH_TYPE_NONE;
}

int tc_HashGetOidSum(HashType type)
{
    return tirn::Row(type).oidSum;
}

HashType tc_OidSumToHashType(int oidSum)
{
    switch (oidSum) {
    case 88: return TC_HASH_TYPE_SHA;
    case 414: return TC_HASH_TYPE_SHA256;
    case 415: return TC_HASH_TYPE_SHA384;
    case 416: return TC_HASH_TYPE_SHA512;
    case 417: return TC_HASH_TYPE_SHA224;
    case 420: return TC_HASH_TYPE_SHA3_224;
    case 421: return TC_HASH_TYPE_SHA3_256;
    case 422: return TC_HASH_TYPE_SHA3_384;
    case 423: return TC_HASH_TYPE_SHA3_512;
    // Row 9 carries 649 too, so converting its sum back gives MD5 and not the combined type.
    case 649: return TC_HASH_TYPE_MD5;
    default: return TC_HASH_TYPE_NONE;
    }
}

int tc_HashGetDigestSize(HashType type)
{
    return tirn::Row(type).digest;
}

int tc_HashGetBlockSize(HashType type)
{
    return tirn::Row(type).block;
}

int tc_Hash(HashType type, const uint8_t* data, uint32_t len, uint8_t* out, uint32_t outSz)
{
    if (type < TC_HASH_TYPE_MD5 || type > TC_HASH_TYPE_SHA3_512)
        return TC_ERR_BAD_ARG;
    // The range check above leaves rows 3 to 13, whose digest sizes are all positive, so the cast
    // cannot turn an error code into a huge size.
    if (outSz < static_cast<uint32_t>(tc_HashGetDigestSize(type)))
        return TC_ERR_BUFFER;
    if (type == TC_HASH_TYPE_MD5_SHA) {
        // MD5 fills the first 16 bytes and SHA-1 the next 20. If the second hash fails, the MD5
        // part is already in out.
        const int ret = tirn::OneShot(TC_HASH_TYPE_MD5, data, len, out);
        return ret != 0 ? ret : tirn::OneShot(TC_HASH_TYPE_SHA, data, len, out + TC_MD5_DIGEST_SIZE);
    }
    return tirn::OneShot(type, data, len, out);
}

// These wrappers take no output size, so out must have room for the full digest.
#define TIRN_ONE_SHOT(Name, type)                                                                 \
    int tc_##Name##Hash(const uint8_t* data, uint32_t len, uint8_t* out)                          \
    {                                                                                             \
        return tirn::OneShot(type, data, len, out);                                               \
    }
TIRN_ONE_SHOT(Md5, TC_HASH_TYPE_MD5)
TIRN_ONE_SHOT(Sha1, TC_HASH_TYPE_SHA)
TIRN_ONE_SHOT(Sha224, TC_HASH_TYPE_SHA224)
TIRN_ONE_SHOT(Sha256, TC_HASH_TYPE_SHA256)
TIRN_ONE_SHOT(Sha384, TC_HASH_TYPE_SHA384)
TIRN_ONE_SHOT(Sha512, TC_HASH_TYPE_SHA512)
TIRN_ONE_SHOT(Sha3_224, TC_HASH_TYPE_SHA3_224)
TIRN_ONE_SHOT(Sha3_256, TC_HASH_TYPE_SHA3_256)
TIRN_ONE_SHOT(Sha3_384, TC_HASH_TYPE_SHA3_384)
TIRN_ONE_SHOT(Sha3_512, TC_HASH_TYPE_SHA3_512)
#undef TIRN_ONE_SHOT

int tc_Shake256Hash(const uint8_t* data, uint32_t len, uint8_t* out, uint32_t outSz)
{
    // Needs its own sequence because the final call takes an output length, which HashOps has no
    // parameter for.
    Sha3State s;
    int ret = tc_Shake256Init(&s, nullptr, TC_INVALID_DEVID);
    if (ret == 0)
        ret = tc_Shake256Update(&s, data, len);
    if (ret == 0)
        ret = tc_Shake256Final(&s, out, outSz);
    tc_Shake256Free(&s);
    return ret;
}

int tc_HashInitWithHeap(HashState* hash, HashType type, void* heap, int)
{
    const tirn::HashOps* ops = StreamingOps(type);
    if (hash == nullptr || ops == nullptr)
        return TC_ERR_BAD_ARG;
    return ops->init(hash, heap);
}

int tc_HashInit(HashState* hash, HashType type)
{
    return tc_HashInitWithHeap(hash, type, nullptr, TC_INVALID_DEVID);
}

int tc_HashUpdate(HashState* hash, HashType type, const uint8_t* data, uint32_t len)
{
    const tirn::HashOps* ops = StreamingOps(type);
    // A null data pointer is accepted with length zero, so empty chunks need no special case in
    // callers.
    if (hash == nullptr || (data == nullptr && len != 0) || ops == nullptr)
        return TC_ERR_BAD_ARG;
    return ops->update(hash, data, len);
}

int tc_HashFinal(HashState* hash, HashType type, uint8_t* out)
{
    const tirn::HashOps* ops = StreamingOps(type);
    if (hash == nullptr || out == nullptr || ops == nullptr)
        return TC_ERR_BAD_ARG;
    return ops->final(hash, out);
}

int tc_HashFree(HashState* hash, HashType type)
{
    // The digest frees release nothing.
    if (hash == nullptr || StreamingOps(type) == nullptr)
        return TC_ERR_BAD_ARG;
    return 0;
}

} // extern "C"
