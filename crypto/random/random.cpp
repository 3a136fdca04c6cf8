// Hash_DRBG over SHA-256 (440-bit seed; no prediction resistance,
// personalisation or additional input) with its health tests, seeded from
// the OS random device.
#include "tirncrypt/random.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <initializer_list>
#include <span>

#include "hash/hash_blocks.h"
#include "internal/util.h"
#include "tirncrypt/error.h"
#include "tirncrypt/memory.h"
#include "tirncrypt/sha256.h"

namespace tirn {
namespace {

using Bytes = std::span<const uint8_t>;

// In bytes: 440 bits of V or C, which is one whole SHA-256 digest plus 23 bytes of a second.
constexpr uint32_t kSeedLen = TC_DRBG_SEED_LEN;
constexpr uint32_t kBlockLen = TC_SHA256_DIGEST_SIZE;
constexpr uint32_t kRepeatLen = 4; // leading seed bytes that only serve the repeat test
// The 48 bytes after the test block cover 32 of entropy and 16 standing in for a nonce, the same
// split the known-answer case uses.
constexpr uint32_t kInitSeedLen = kRepeatLen + 48;
// With a caller's nonce the device supplies only the 32 entropy bytes.
constexpr uint32_t kNonceSeedLen = kRepeatLen + 32;
constexpr uint32_t kReseedSeedLen = kRepeatLen + 32;
constexpr uint32_t kKatOutLen = 128;

// Internal to this unit. tc_RNG_GenerateBlock answers kDrbgNeedReseed with a reseed and a second
// try; HealthTest treats whatever is not kDrbgOk as a failure.
enum DrbgResult { kDrbgOk = 0, kDrbgFailure = 1, kDrbgContinuousFailure = 2, kDrbgNeedReseed = 3 };

// CAVP Hash_DRBG SHA-256 cases; the 48 bytes are EntropyInput || Nonce.
constexpr std::array<uint8_t, 48> kKatEntropy = {
    0xa6, 0x5a, 0xd0, 0xf3, 0x45, 0xdb, 0x4e, 0x0e, 0xff, 0xe8, 0x75, 0xc3, 0xa2, 0xe7, 0x1f, 0x42,
    0xc7, 0x12, 0x9d, 0x62, 0x0f, 0xf5, 0xc1, 0x19, 0xa9, 0xef, 0x55, 0xf0, 0x51, 0x85, 0xe0, 0xfb,
    0x85, 0x81, 0xf9, 0x31, 0x75, 0x17, 0x27, 0x6e, 0x06, 0xe9, 0x60, 0x7d, 0xdb, 0xcb, 0xcc, 0x2e};
// Expected bytes of the second 128-byte request: HealthTest generates twice into the same buffer,
// so the first output is overwritten and not compared.
constexpr std::array<uint8_t, kKatOutLen> kKatOutput = {
    0xd3, 0xe1, 0x60, 0xc3, 0x5b, 0x99, 0xf3, 0x40, 0xb2, 0x62, 0x82, 0x64, 0xd1, 0x75, 0x10, 0x60,
    0xe0, 0x04, 0x5d, 0xa3, 0x83, 0xff, 0x57, 0xa5, 0x7d, 0x73, 0xa6, 0x73, 0xd2, 0xb8, 0xd8, 0x0d,
    0xaa, 0xf6, 0xa6, 0xc3, 0x5a, 0x91, 0xbb, 0x45, 0x79, 0xd7, 0x3f, 0xd0, 0xc8, 0xfe, 0xd1, 0x11,
    0xb0, 0x39, 0x13, 0x06, 0x82, 0x8a, 0xdf, 0xed, 0x52, 0x8f, 0x01, 0x81, 0x21, 0xb3, 0xfe, 0xbd,
    0xc3, 0x43, 0xe7, 0x97, 0xb8, 0x7d, 0xbb, 0x63, 0xdb, 0x13, 0x33, 0xde, 0xd9, 0xd1, 0xec, 0xe1,
    0x77, 0xcf, 0xa6, 0xb7, 0x1f, 0xe8, 0xab, 0x1d, 0xa4, 0x66, 0x24, 0xed, 0x64, 0x15, 0xe5, 0x1c,
    0xcd, 0xe2, 0xc7, 0xca, 0x86, 0xe2, 0x83, 0x99, 0x0e, 0xea, 0xeb, 0x91, 0x12, 0x04, 0x15, 0x52,
    0x8b, 0x22, 0x95, 0x91, 0x02, 0x81, 0xb0, 0x2d, 0xd4, 0x31, 0xf4, 0xc9, 0xf7, 0x04, 0x27, 0xdf};
constexpr std::array<uint8_t, 48> kKatReseedEntropyA = {
    0x63, 0x36, 0x33, 0x77, 0xe4, 0x1e, 0x86, 0x46, 0x8d, 0xeb, 0x0a, 0xb4, 0xa8, 0xed, 0x68, 0x3f,
    0x6a, 0x13, 0x4e, 0x47, 0xe0, 0x14, 0xc7, 0x00, 0x45, 0x4e, 0x81, 0xe9, 0x53, 0x58, 0xa5, 0x69,
    0x80, 0x8a, 0xa3, 0x8f, 0x2a, 0x72, 0xa6, 0x23, 0x59, 0x91, 0x5a, 0x9f, 0x8a, 0x04, 0xca, 0x68};
constexpr std::array<uint8_t, 32> kKatReseedEntropyB = {
    0xe6, 0x2b, 0x8a, 0x8e, 0xe8, 0xf1, 0x41, 0xb6, 0x98, 0x05, 0x66, 0xe3, 0xbf, 0xe3, 0xc0, 0x49,
    0x03, 0xda, 0xd4, 0xac, 0x2c, 0xdf, 0x9f, 0x22, 0x80, 0x01, 0x0a, 0x67, 0x39, 0xbc, 0x83, 0xd3};
constexpr std::array<uint8_t, kKatOutLen> kKatReseedOutput = {
    0x04, 0xee, 0xc6, 0x3b, 0xb2, 0x31, 0xdf, 0x2c, 0x63, 0x0a, 0x1a, 0xfb, 0xe7, 0x24, 0x94, 0x9d,
    0x00, 0x5a, 0x58, 0x78, 0x51, 0xe1, 0xaa, 0x79, 0x5e, 0x47, 0x73, 0x47, 0xc8, 0xb0, 0x56, 0x62,
    0x1c, 0x18, 0xbd, 0xdc, 0xdd, 0x8d, 0x99, 0xfc, 0x5f, 0xc2, 0xb9, 0x20, 0x53, 0xd8, 0xcf, 0xac,
    0xfb, 0x0b, 0xb8, 0x83, 0x12, 0x05, 0xfa, 0xd1, 0xdd, 0xd6, 0xc0, 0x71, 0x31, 0x8a, 0x60, 0x18,
    0xf0, 0x3b, 0x73, 0xf5, 0xed, 0xe4, 0xd4, 0xd0, 0x71, 0xf9, 0xde, 0x03, 0xfd, 0x7a, 0xea, 0x10,
    0x5d, 0x92, 0x99, 0xb8, 0xaf, 0x99, 0xaa, 0x07, 0x5b, 0xdb, 0x4d, 0xb9, 0xaa, 0x28, 0xc1, 0x8d,
    0x17, 0x4b, 0x56, 0xee, 0x2a, 0x01, 0x4d, 0x09, 0x88, 0x96, 0xff, 0x22, 0x82, 0xc9, 0x55, 0xa8,
    0x19, 0x69, 0xe0, 0x69, 0xfa, 0x8c, 0xe0, 0x07, 0xa1, 0x80, 0x18, 0x3a, 0x07, 0xdf, 0xae, 0x17};

// SHA-256 over the concatenation of the parts; false when a hash call fails.
bool Sha256Of(uint8_t out[kBlockLen], std::initializer_list<Bytes> parts)
{
    Sha256State sha;
    bool ok = tc_Sha256Init(&sha) == 0;
    // After the first failure the short circuit skips the remaining hash calls, yet the state is
    // still wiped below.
    for (const Bytes& part : parts)
        ok = ok && tc_Sha256Update(&sha, part.data(), static_cast<uint32_t>(part.size())) == 0;
    ok = ok && tc_Sha256Final(&sha, out) == 0;
    SecureZero(&sha, sizeof sha);
    return ok;
}

// Hash_df with 440 output bits over [prefix byte] || in1 || in2.
bool ComputeHashDf(uint8_t out[kSeedLen], const uint8_t* prefix, Bytes in1, Bytes in2 = {})
{
    // out must not overlap in1 or in2: both rounds hash the inputs, and the first round has
    // already written 32 bytes of out by the time the second reads them.
    uint8_t block[kBlockLen];
    bool ok = true;
    for (uint8_t counter = 1; counter <= 2 && ok; counter++) {
        // The counter byte, then the output length in bits as a big-endian 32-bit number: 0x1b8 =
        // 440.
        const uint8_t head[5] = {counter, 0x00, 0x00, 0x01, 0xb8};
        // A null prefix becomes an empty part. Instantiation hashes no prefix, C uses 0x00 and a
        // reseed uses 0x01, which keeps the three derivations apart.
        ok = Sha256Of(block, {Bytes(head), Bytes(prefix, prefix != nullptr ? 1 : 0), in1, in2});
        // Round 1 fills bytes 0..31, round 2 fills bytes 32..54 and drops the last 9 bytes of its
        // digest.
        memcpy(out + (counter - 1) * kBlockLen, block, counter == 1 ? kBlockLen : kSeedLen - kBlockLen);
    }
    SecureZero(block, sizeof block);
    return ok;
}

// v = (v + x) mod 2^(8 * kSeedLen), both big-endian; x may be shorter.
// Word j (from the low end) of a big-endian value of len bytes.
uint64_t WordBe(const uint8_t* p, size_t len, size_t j)
{
    // Lets short addends be read as if zero-extended, and keeps the unsigned subtraction below
    // from wrapping.
    if (8 * j >= len)
        return 0;
    // One past the word's last byte. For len = 55, j = 0 gives end = 55 (bytes 47..54) and j = 6
    // gives end = 7, the partial top word of bytes 0..6.
    const size_t end = len - 8 * j;
    if (end >= 8)
        return LoadBe64(p + end - 8);
    uint64_t w = 0;
    for (size_t i = 0; i < end; i++)
        w = w << 8 | p[i];
    return w;
}

// v += the sum of xs, big-endian, modulo 2^(8 kSeedLen): a word at a time,
// every addend at once.
void AddBe(uint8_t v[kSeedLen], std::initializer_list<Bytes> xs)
{
    // Seven words for 55 bytes: six full ones and a top word of 7 bytes.
    constexpr size_t kWords = (kSeedLen + 7) / 8;
    // Several 64-bit addends are summed at once, so the carry into the next word can exceed 1; the
    // 128-bit type holds it.
    unsigned __int128 carry = 0;
    for (size_t j = 0; j < kWords; j++) {
        // Word j of v is read before it is overwritten below, so the update can run in place.
        unsigned __int128 sum = carry + WordBe(v, kSeedLen, j);
        for (Bytes x : xs)
            sum += WordBe(x.data(), x.size(), j);
        const auto w = static_cast<uint64_t>(sum);
        carry = sum >> 64;
        const size_t end = kSeedLen - 8 * j;
        if (end >= 8) {
            StoreBe64(v + end - 8, w);
        } else {
            // Only the low 7 bytes of the top word are stored. Dropping the rest, together with
            // the final carry, is the reduction modulo 2^440.
            for (size_t i = 0; i < end; i++)
                v[i] = static_cast<uint8_t>(w >> (8 * (end - 1 - i)));
        }
    }
}

// Everything after the V derivation is shared by instantiate and reseed.
bool DeriveC(DrbgState* d)
{
    // C depends on V, so V must be final before this runs. Resetting the counter to 1 also
    // suspends the repeat test for the next request, because there is no earlier block to compare
    // with.
    const uint8_t zero = 0x00;
    if (!ComputeHashDf(d->C, &zero, Bytes(d->V)))
        return false;
    d->reseedCounter = 1;
    d->lastBlock = 0;
    d->repeated = 0;
    return true;
}

bool InstantiateDrbg(DrbgState* d, Bytes entropy, Bytes nonce)
{
    // Entropy and nonce are simply hashed one after the other, so passing them joined in entropy
    // with an empty nonce gives the same V.
    return ComputeHashDf(d->V, nullptr, entropy, nonce) && DeriveC(d);
}

bool ReseedHashDrbg(DrbgState* d, Bytes entropy)
{
    const uint8_t one = 0x01;
    // The new V is built aside because the old V is an input to both hash rounds; writing straight
    // into d->V would change what the second round reads. A failed hash also leaves the old V in
    // place.
    uint8_t v[kSeedLen];
    const bool ok = ComputeHashDf(v, &one, Bytes(d->V), entropy);
    if (ok)
        memcpy(d->V, v, kSeedLen);
    SecureZero(v, sizeof v);
    return ok && DeriveC(d);
}

// Hashgen with the continuous test on every block, then the state update.
DrbgResult GenerateHashDrbg(DrbgState* d, uint8_t* out, uint32_t len)
{
    // Checked before anything is written, so the caller can reseed and repeat the same request.
    if (d->reseedCounter == TC_DRBG_RESEED_INTERVAL)
        return kDrbgNeedReseed;

    // The 55-byte data value fills exactly one padded SHA-256 block.
    uint8_t block[TC_SHA256_BLOCK_SIZE] = {};
    // V is copied because the loop increments it once per block, while the state update at the end
    // needs the V from the start of the request.
    memcpy(block, d->V, kSeedLen);
    block[kSeedLen] = 0x80;
    // The message length in bits, 55 * 8 = 440 = 0x01b8, in the last two bytes of the length
    // field. With the padding laid out by hand, each output block costs one compression.
    block[62] = 0x01;
    block[63] = 0xb8;
    uint8_t w[kBlockLen];
    DrbgResult result = kDrbgOk;

    // Rounded up: 33 bytes need 2 blocks, and the second contributes one byte.
    uint32_t blocks = (len + kBlockLen - 1) / kBlockLen;
    uint32_t done = 0;
    for (uint32_t i = 0; i < blocks; i++) {
        uint32_t st[8];
        memcpy(st, kSha256Init, sizeof st);
        Sha256Blocks(st, block, 1);
        for (int j = 0; j < 8; j++)
            StoreBe32(w + 4 * j, st[j]);
        SecureZero(st, sizeof st);

        // Only the first 32 bits of each block are compared, so a match can occur by chance about
        // once in 2^32 blocks. That is why one match is tolerated and only a second in a row
        // fails.
        const uint32_t head = LoadBe32(w);
        // A repeated block is the test's verdict; the outputs stay secret.
        if (d->reseedCounter > 1 && ct::Declassify(ct::Equal(head, d->lastBlock)) != 0) {
            if (d->repeated) {
                result = kDrbgContinuousFailure;
                break;
            }
            d->repeated = 1;
            // A match on the last block asks for one more, so the verdict does not wait for the
            // next request. For len = 32, block 0 matches, blocks becomes 2, and block 1 is tested
            // with take = 0, adding no output.
            if (i == blocks - 1)
                blocks++;
        } else {
            d->repeated = 0;
            d->lastBlock = head;
        }
        const uint32_t take = len - done < kBlockLen ? len - done : kBlockLen;
        memcpy(out + done, w, take);
        done += take;
        const uint8_t one = 1;
        // Adds 1 to the 55-byte value at the front of block; AddBe does not reach the padding
        // bytes behind it.
        AddBe(block, {Bytes(&one, 1)});
    }
    SecureZero(block, sizeof block);

    // V = V + SHA-256(0x03 || V) + C + reseedCounter. The counter is stored before its increment,
    // so the first request adds 1. After a continuous failure the state is not advanced.
    if (result == kDrbgOk) {
        const uint8_t three = 0x03;
        uint8_t counter[4];
        StoreBe32(counter, d->reseedCounter);
        if (Sha256Of(w, {Bytes(&three, 1), Bytes(d->V)})) {
            AddBe(d->V, {Bytes(w), Bytes(d->C), Bytes(counter)});
            d->reseedCounter++;
        } else {
            result = kDrbgFailure;
        }
    }
    SecureZero(w, sizeof w);
    return result;
}

// Zeroes the state with stores the compiler must keep, then reads it back:
// true when every byte reads zero.
bool WipeDrbg(DrbgState* d)
{
    SecureZeroNoLib(d, sizeof *d);
    const volatile uint8_t* p = reinterpret_cast<const volatile uint8_t*>(d);
    // ORing every byte, padding included, leaves acc at zero only if no bit survived; the volatile
    // reads keep the check from being optimised away.
    uint8_t acc = 0;
    for (size_t i = 0; i < sizeof *d; i++)
        acc |= p[i];
    return acc == 0;
}

int HealthTest(int reseed, Bytes nonce, const uint8_t* entropyA, uint32_t entropyASz, const uint8_t* entropyB,
               uint32_t entropyBSz, uint8_t* out, uint32_t outSz)
{
    if (entropyA == nullptr || out == nullptr || (reseed && entropyB == nullptr))
        return TC_ERR_BAD_ARG;
    // The known answers are 128 bytes long, so other output sizes are rejected as a failed test
    // rather than a bad argument.
    if (outSz != kKatOutLen)
        return -1;
    DrbgState d = {};
    bool ok = InstantiateDrbg(&d, Bytes(entropyA, entropyASz), nonce);
    if (ok && reseed)
        ok = ReseedHashDrbg(&d, Bytes(entropyB, entropyBSz));
    ok = ok && GenerateHashDrbg(&d, out, outSz) == kDrbgOk;
    // The second request runs with reseedCounter at 2, so it exercises the state update and the
    // repeat test as well. Its output is the one returned.
    ok = ok && GenerateHashDrbg(&d, out, outSz) == kDrbgOk;
    // The wipe stands first so that it runs even when ok is already false.
    ok = WipeDrbg(&d) && ok;
    return ok ? 0 : -1;
}

// Known-answer test, instantiate or reseed variant: 0 or -1.
int RunDrbgSelfTest(bool reseedVariant)
{
    uint8_t out[kKatOutLen];
    bool ok;
    if (reseedVariant) {
        ok = tc_RNG_HealthTest(1, kKatReseedEntropyA.data(), kKatReseedEntropyA.size(), kKatReseedEntropyB.data(),
                               kKatReseedEntropyB.size(), out, sizeof out) == 0 &&
             memcmp(out, kKatReseedOutput.data(), sizeof out) == 0;
    } else {
        ok = tc_RNG_HealthTest(0, kKatEntropy.data(), kKatEntropy.size(), nullptr, 0, out, sizeof out) == 0 &&
             memcmp(out, kKatOutput.data(), sizeof out) == 0;
        // The same case again with its nonce passed apart from the entropy.
        ok = ok &&
             tc_RNG_HealthTestWithNonce(0, kKatEntropy.data() + 32, 16, kKatEntropy.data(), 32, nullptr, 0, out,
                                        sizeof out) == 0 &&
             memcmp(out, kKatOutput.data(), sizeof out) == 0;
    }
    SecureZero(out, sizeof out);
    return ok ? 0 : -1;
}

// Seed repeat test: 3 when a 4-byte block equals the next one, else 0.
int CheckSeedBlocks(const uint8_t* seed, uint32_t len)
{
    // Steps through aligned neighbours only. A 52-byte seed gives 12 comparisons, the last at i =
    // 44; the bytes 01 02 03 04 01 02 03 04 return 3.
    for (uint32_t i = 0; i + 2 * kRepeatLen <= len; i += kRepeatLen) {
        if (memcmp(seed + i, seed + i + kRepeatLen, kRepeatLen) == 0)
            return 3;
    }
    return 0;
}

int OpenRandomDevice()
{
    // O_CLOEXEC keeps the descriptor from leaking into a program started by exec. A negative
    // result means neither device could be opened.
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fd = open("/dev/random", O_RDONLY | O_CLOEXEC);
    return fd;
}

// One read of exactly len bytes from the device (-199 otherwise), then the
// repeat test (-209).
int ReadSeed(RngState* rng, uint8_t* seed, uint32_t len)
{
    rng->fd = OpenRandomDevice();
    if (rng->fd < 0)
        return TC_ERR_RNG_FAILURE;
    const ssize_t got = read(rng->fd, seed, len);
    close(rng->fd);
    // A short read counts as a failure and is not retried. rng->fd still holds the number, but the
    // descriptor is already closed.
    if (got != static_cast<ssize_t>(len))
        return TC_ERR_RNG_FAILURE;
    return CheckSeedBlocks(seed, len) != 0 ? TC_ERR_DRBG_CONTINUOUS : 0;
}

uint8_t StatusFor(int err)
{
    return err == TC_ERR_DRBG_CONTINUOUS ? TC_RNG_STATUS_HEALTH_FAILED : TC_RNG_STATUS_FAILED;
}

int InstantiateRng(RngState* rng, const uint8_t* nonce, uint32_t nonceSz, void* heap)
{
    // A null nonce is accepted only with length zero. The fields below are overwritten without
    // being looked at, so a live generator has to go through tc_FreeRng first or its DrbgState is
    // lost.
    if (rng == nullptr || (nonce == nullptr && nonceSz != 0))
        return TC_ERR_BAD_ARG;
    rng->heap = heap;
    rng->drbg = nullptr;
    rng->status = TC_RNG_STATUS_NOT_INIT;

    // The self-test runs on every instantiation, before memory is allocated or the device is read.
    if (RunDrbgSelfTest(false) != 0) {
        rng->status = TC_RNG_STATUS_HEALTH_FAILED;
        return TC_ERR_DRBG_CONTINUOUS;
    }
    auto* drbg = static_cast<DrbgState*>(TirnSSL_Malloc(sizeof(DrbgState)));
    if (drbg == nullptr) {
        rng->status = TC_RNG_STATUS_FAILED;
        return TC_ERR_MEMORY;
    }

    uint8_t seed[kInitSeedLen];
    const uint32_t seedSz = nonceSz != 0 ? kNonceSeedLen : kInitSeedLen;
    int ret = ReadSeed(rng, seed, seedSz);
    if (ret == 0) {
        memset(drbg, 0, sizeof *drbg);
        // The first 4 seed bytes have served the repeat test and are left out of the entropy.
        if (!InstantiateDrbg(drbg, Bytes(seed + kRepeatLen, seedSz - kRepeatLen), Bytes(nonce, nonceSz)))
            ret = TC_ERR_RNG_FAILURE;
    }
    SecureZero(seed, sizeof seed);
    // rng->drbg is still null here, so a later tc_FreeRng will not free this block again.
    if (ret != 0) {
        WipeDrbg(drbg);
        TirnSSL_Free(drbg);
        rng->status = StatusFor(ret);
        return ret;
    }
    rng->drbg = drbg;
    rng->status = TC_RNG_STATUS_OK;
    return 0;
}

// The automatic reseed: its known-answer test, a fresh device seed, reseed.
int ReseedFromDevice(RngState* rng)
{
    if (RunDrbgSelfTest(true) != 0)
        return TC_ERR_DRBG_CONTINUOUS;
    uint8_t seed[kReseedSeedLen];
    int ret = ReadSeed(rng, seed, sizeof seed);
    // The old V is hashed in with the new seed, and success sets reseedCounter back to 1.
    if (ret == 0 && !ReseedHashDrbg(rng->drbg, Bytes(seed + kRepeatLen, sizeof seed - kRepeatLen)))
        ret = TC_ERR_RNG_FAILURE;
    SecureZero(seed, sizeof seed);
    return ret;
}

} // namespace
} // namespace tirn

using namespace tirn;

extern "C" {

int tc_InitRng(RngState* rng)
{
    return InstantiateRng(rng, nullptr, 0, nullptr);
}

int tc_InitRngWithHeap(RngState* rng, void* heap)
{
    return InstantiateRng(rng, nullptr, 0, heap);
}

int tc_InitRngNonce(RngState* rng, const uint8_t* nonce, uint32_t nonceSz)
{
    return InstantiateRng(rng, nonce, nonceSz, nullptr);
}

int tc_InitRngNonceWithHeap(RngState* rng, const uint8_t* nonce, uint32_t nonceSz, void* heap)
{
    return InstantiateRng(rng, nonce, nonceSz, heap);
}

RngState* tc_NewRng(const uint8_t* nonce, uint32_t nonceSz, void* heap)
{
    auto* rng = static_cast<RngState*>(TirnSSL_Malloc(sizeof(RngState)));
    if (rng == nullptr)
        return nullptr;
    // On failure InstantiateRng has already released its DrbgState, so only the RngState remains
    // to free. The error code is not passed on.
    if (InstantiateRng(rng, nonce, nonceSz, heap) != 0) {
        TirnSSL_Free(rng);
        return nullptr;
    }
    return rng;
}

// Counterpart of tc_NewRng: it frees the RngState itself, so it must not be given one that lives
// on the stack or inside another object. Use tc_FreeRng for those.
void tc_DeleteRng(RngState* rng)
{
    if (rng == nullptr)
        return;
    if (rng->drbg != nullptr) {
        SecureZeroNoLib(rng->drbg, sizeof *rng->drbg);
        TirnSSL_Free(rng->drbg);
    }
    SecureZeroNoLib(rng, sizeof *rng);
    TirnSSL_Free(rng);
}

int tc_RNG_GenerateBlock(RngState* rng, uint8_t* out, uint32_t sz)
{
    if (rng == nullptr || out == nullptr)
        return TC_ERR_BAD_ARG;
    // An empty request succeeds before the status is looked at, even on a generator that has
    // failed.
    if (sz == 0)
        return 0;
    if (sz > TC_RNG_MAX_REQUEST)
        return TC_ERR_BAD_ARG;
    // Once a failure has set the status, every non-empty request ends here until the generator is
    // instantiated again.
    if (rng->status != TC_RNG_STATUS_OK || rng->drbg == nullptr)
        return TC_ERR_RNG_FAILURE;

    DrbgResult r = GenerateHashDrbg(rng->drbg, out, sz);
    if (r == kDrbgNeedReseed) {
        const int ret = ReseedFromDevice(rng);
        if (ret != 0) {
            rng->status = StatusFor(ret);
            return ret;
        }
        // The reseed has restarted the counter, and the first attempt returned before writing, so
        // this call produces the whole request.
        r = GenerateHashDrbg(rng->drbg, out, sz);
    }
    if (r == kDrbgOk)
        return 0;
    const int ret = r == kDrbgContinuousFailure ? TC_ERR_DRBG_CONTINUOUS : TC_ERR_RNG_FAILURE;
    rng->status = StatusFor(ret);
    return ret;
}

int tc_RNG_GenerateByte(RngState* rng, uint8_t* out)
{
    return tc_RNG_GenerateBlock(rng, out, 1);
}

int tc_RNG_Reseed(RngState* rng, const uint8_t* entropy, uint32_t entropySz)
{
    // Without a DrbgState there is nothing to reseed.
    if (rng == nullptr || entropy == nullptr || rng->drbg == nullptr)
        return TC_ERR_BAD_ARG;
    // The caller's entropy is used in full, with no repeat test and no leading bytes removed. A
    // hash failure returns 1, not a negative code, and rng->status is not changed either way.
    return ReseedHashDrbg(rng->drbg, Bytes(entropy, entropySz)) ? 0 : 1;
}

int tc_FreeRng(RngState* rng)
{
    if (rng == nullptr)
        return TC_ERR_BAD_ARG;
    int ret = 0;
    // The RngState stays with the caller. Clearing the pointer means a second call has nothing to
    // free and returns 0.
    if (rng->drbg != nullptr) {
        if (!WipeDrbg(rng->drbg))
            ret = TC_ERR_RNG_FAILURE;
        TirnSSL_Free(rng->drbg);
        rng->drbg = nullptr;
    }
    rng->status = TC_RNG_STATUS_NOT_INIT;
    return ret;
}

int tc_RNG_HealthTest(int reseed, const uint8_t* entropyA, uint32_t entropyASz, const uint8_t* entropyB,
                      uint32_t entropyBSz, uint8_t* out, uint32_t outSz)
{
    return HealthTest(reseed, {}, entropyA, entropyASz, entropyB, entropyBSz, out, outSz);
}

int tc_RNG_HealthTestWithNonce(int reseed, const uint8_t* nonce, uint32_t nonceSz, const uint8_t* entropyA,
                               uint32_t entropyASz, const uint8_t* entropyB, uint32_t entropyBSz,
                               uint8_t* out, uint32_t outSz)
{
    // A null nonce is taken as empty whatever nonceSz says.
    return HealthTest(reseed, Bytes(nonce, nonce != nullptr ? nonceSz : 0), entropyA, entropyASz, entropyB,
                      entropyBSz, out, outSz);
}

int ReadOsSeed(int* fd, uint8_t* buf, uint32_t sz)
{
    if (fd == nullptr)
        return TC_ERR_BAD_ARG;
    *fd = OpenRandomDevice();
    if (*fd < 0)
        return TC_ERR_OPEN_RANDOM;
    const ssize_t got = read(*fd, buf, sz);
    close(*fd);
    // A read error is told apart from a short read, which is reported as
    // TC_ERR_RANDOM_WOULD_BLOCK. Unlike ReadSeed, no repeat test is applied, and *fd is left
    // holding a closed descriptor's number.
    if (got < 0)
        return TC_ERR_READ_RANDOM;
    if (got != static_cast<ssize_t>(sz))
        return TC_ERR_RANDOM_WOULD_BLOCK;
    return 0;
}

} // extern "C"
