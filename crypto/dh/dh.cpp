// Finite-field Diffie-Hellman: parameters, key pairs, agreement and checks.
#include "tirncrypt/dh.h"

#include <math.h>
#include <string.h>

#include <array>

#include "bigint/bigint_core.h"
#include "internal/util.h"
#include "tirncrypt/error.h"
#include "tirncrypt/memory.h"

namespace {

// RFC 7919 ffdhe2048.
constexpr uint8_t kFfdhe2048Prime[256] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xAD, 0xF8, 0x54, 0x58, 0xA2, 0xBB, 0x4A, 0x9A,
    0xAF, 0xDC, 0x56, 0x20, 0x27, 0x3D, 0x3C, 0xF1, 0xD8, 0xB9, 0xC5, 0x83, 0xCE, 0x2D, 0x36, 0x95,
    0xA9, 0xE1, 0x36, 0x41, 0x14, 0x64, 0x33, 0xFB, 0xCC, 0x93, 0x9D, 0xCE, 0x24, 0x9B, 0x3E, 0xF9,
    0x7D, 0x2F, 0xE3, 0x63, 0x63, 0x0C, 0x75, 0xD8, 0xF6, 0x81, 0xB2, 0x02, 0xAE, 0xC4, 0x61, 0x7A,
    0xD3, 0xDF, 0x1E, 0xD5, 0xD5, 0xFD, 0x65, 0x61, 0x24, 0x33, 0xF5, 0x1F, 0x5F, 0x06, 0x6E, 0xD0,
    0x85, 0x63, 0x65, 0x55, 0x3D, 0xED, 0x1A, 0xF3, 0xB5, 0x57, 0x13, 0x5E, 0x7F, 0x57, 0xC9, 0x35,
    0x98, 0x4F, 0x0C, 0x70, 0xE0, 0xE6, 0x8B, 0x77, 0xE2, 0xA6, 0x89, 0xDA, 0xF3, 0xEF, 0xE8, 0x72,
    0x1D, 0xF1, 0x58, 0xA1, 0x36, 0xAD, 0xE7, 0x35, 0x30, 0xAC, 0xCA, 0x4F, 0x48, 0x3A, 0x79, 0x7A,
    0xBC, 0x0A, 0xB1, 0x82, 0xB3, 0x24, 0xFB, 0x61, 0xD1, 0x08, 0xA9, 0x4B, 0xB2, 0xC8, 0xE3, 0xFB,
    0xB9, 0x6A, 0xDA, 0xB7, 0x60, 0xD7, 0xF4, 0x68, 0x1D, 0x4F, 0x42, 0xA3, 0xDE, 0x39, 0x4D, 0xF4,
    0xAE, 0x56, 0xED, 0xE7, 0x63, 0x72, 0xBB, 0x19, 0x0B, 0x07, 0xA7, 0xC8, 0xEE, 0x0A, 0x6D, 0x70,
    0x9E, 0x02, 0xFC, 0xE1, 0xCD, 0xF7, 0xE2, 0xEC, 0xC0, 0x34, 0x04, 0xCD, 0x28, 0x34, 0x2F, 0x61,
    0x91, 0x72, 0xFE, 0x9C, 0xE9, 0x85, 0x83, 0xFF, 0x8E, 0x4F, 0x12, 0x32, 0xEE, 0xF2, 0x81, 0x83,
    0xC3, 0xFE, 0x3B, 0x1B, 0x4C, 0x6F, 0xAD, 0x73, 0x3B, 0xB5, 0xFC, 0xBC, 0x2E, 0xC2, 0x20, 0x05,
    0xC5, 0x8E, 0xF1, 0x83, 0x7D, 0x16, 0x83, 0xB2, 0xC6, 0xF3, 0x4A, 0x26, 0xC1, 0xB2, 0xEF, 0xFA,
    0x88, 0x6B, 0x42, 0x38, 0x61, 0x28, 0x5C, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
};
constexpr uint8_t kFfdhe2048Generator[1] = {0x02};
constexpr DhGroupParams kFfdhe2048 = {kFfdhe2048Prime, sizeof kFfdhe2048Prime, kFfdhe2048Generator,
                                      sizeof kFfdhe2048Generator};

constexpr int kPrimeTestRounds = 8;

// Private-value bytes for primes of 1024, 2048, ... 8192 bits.
constexpr std::array<uint32_t, 8> kPrivateLengths = {21, 29, 34, 39, 42, 46, 49, 52};

// The private length for a prime of primeBytes bytes: the table at its
// sizes, else the work-factor estimate of the prime's strength.
uint32_t PrivateLength(uint32_t primeBytes)
{
    if (primeBytes % 128 == 0 && primeBytes >= 128 && primeBytes <= 1024)
        return kPrivateLengths[primeBytes / 128 - 1];
    double bits = 8.0 * primeBytes;
    double estimate = 2.4 * cbrt(bits) * pow(log(bits), 2.0 / 3.0) - 5.0;
    uint32_t length = ((static_cast<uint32_t>(estimate) >> 2) & 0x1FFFFFFFu) + 1;
    return length < primeBytes ? length : primeBytes;
}

// Skips exactly one leading zero byte.
void SkipOneZero(const uint8_t*& bytes, uint32_t& length)
{
    if (length > 0 && bytes[0] == 0x00) {
        bytes++;
        length--;
    }
}

// Loads bytes as a value; false when they do not fit.
bool Load(BigInt* a, const uint8_t* bytes, uint32_t length)
{
    return length <= 0x7FFFFFFFu && mp_read_unsigned_bin(a, bytes, static_cast<int>(length)) == 0;
}

// Wipes a private value's big integers whatever path leaves the call.
struct WipeOnExit {
    BigInt* a;
    BigInt* b;
    ~WipeOnExit()
    {
        mp_wipe(a);
        if (b != nullptr)
            mp_wipe(b);
    }
};

// Digits of a private value read from `length` bytes: the width the
// exponentiation runs over, whatever the value.
int PrivateDigits(uint32_t length)
{
    uint32_t digits = (length + 3) / 4;
    return digits < TC_BIGINT_DIGITS ? static_cast<int>(digits) : TC_BIGINT_DIGITS;
}

// v (secret, below 2^(8 width)) in minimal big-endian form into out, which
// has room bytes: written at the full width and its leading zeros shifted
// out by masks, the length never branched on; only when room is below the
// width is whether it fits a verdict (tooSmall when not). The bytes past
// the length, up to the width or the room, are zero.
int WriteMinimal(const BigInt* v, uint32_t width, uint8_t* out, uint32_t room, uint32_t* length, int tooSmall)
{
    uint8_t bytes[4 * TC_BIGINT_DIGITS];
    mp_to_unsigned_bin_fixed(v, bytes, static_cast<int>(width));
    const uint32_t size = width - tirn::ct::LeadingZeroBytes(bytes, width);
    tirn::ct::ShiftLeftHidden(bytes, width, width - size);
    int ret = 0;
    if (room < width && tirn::ct::Declassify(tirn::ct::Less(room, size)) != 0) {
        ret = tooSmall;
    } else {
        memcpy(out, bytes, room < width ? room : width);
        *length = size;
    }
    tirn::SecureZero(bytes, sizeof bytes);
    return ret;
}

// y = g^x mod p over the private value's digits, written in minimal form;
// -234 when room is too small.
int WritePublic(const DhKey* key, const BigInt* x, int digits, uint8_t* out, uint32_t* outLength)
{
    BigInt y;
    mp_init(&y);
    if (tirn::bn::ExpModFixed(&key->g, x->digits, digits, &key->p, &y) != 0)
        return TC_ERR_MP_EXPTMOD;
    const uint32_t width = static_cast<uint32_t>(mp_unsigned_bin_size(&key->p));
    return WriteMinimal(&y, width, out, *outLength, outLength, TC_ERR_KEY_SIZE);
}

// x in [1, q-1] from q's size plus 8 random bytes.
int GeneratePrivateWithQ(const DhKey* key, RngState* rng, BigInt* x)
{
    int pBits = mp_bit_length(&key->p);
    int qBits = mp_bit_length(&key->q);
    if (!((pBits == 1024 && qBits == 160) || (pBits == 2048 && (qBits == 224 || qBits == 256))))
        return TC_ERR_BAD_ARG;
    uint32_t size = static_cast<uint32_t>(mp_unsigned_bin_size(&key->q)) + 8;
    uint8_t* buffer = static_cast<uint8_t*>(TirnSSL_Malloc(size));
    if (buffer == nullptr)
        return TC_ERR_MEMORY;
    BigInt qMinusOne;
    mp_init(&qMinusOne);
    int ret = mp_sub_digit(&key->q, 1, &qMinusOne) == 0 ? 0 : TC_ERR_MP_SUB;
    while (ret == 0) {
        ret = tc_RNG_GenerateBlock(rng, buffer, size);
        if (ret != 0)
            break;
        if (mp_read_unsigned_bin(x, buffer, static_cast<int>(size)) != 0) {
            ret = TC_ERR_MP_READ;
            break;
        }
        // a draw of 0 or 1 is drawn again: only that verdict is public
        if (tirn::ct::Declassify(tirn::bn::BelowPow2Ct(x, 1)) == 0)
            break;
    }
    if (ret == 0 && (qMinusOne.used == 0 || qMinusOne.sign != 0))
        ret = TC_ERR_MP_MOD;
    if (ret == 0) {
        // x mod (q - 1), then + 1, by masks over q's width
        tirn::bn::ReduceDigitsCt(x->digits, PrivateDigits(size), &qMinusOne, x);
        uint64_t carry = 1;
        for (int i = 0; i <= qMinusOne.used && i < TC_BIGINT_DIGITS; i++) {
            carry += x->digits[i];
            x->digits[i] = static_cast<uint32_t>(carry);
            carry >>= 32;
        }
        x->used = tirn::bn::LengthCt(x->digits, qMinusOne.used < TC_BIGINT_DIGITS ? qMinusOne.used + 1 : qMinusOne.used);
    }
    tirn::SecureZero(buffer, size);
    TirnSSL_Free(buffer);
    return ret;
}

int CheckPublic(const DhKey* key, const uint8_t* value, uint32_t length, const BigInt* q)
{
    BigInt y, pMinusTwo;
    mp_init(&y);
    mp_init(&pMinusTwo);
    if (!Load(&y, value, length))
        return TC_ERR_MP_READ;
    if (mp_cmp_digit(&y, 2) < 0)
        return TC_ERR_MP_CMP;
    if (mp_sub_digit(&key->p, 2, &pMinusTwo) != 0)
        return TC_ERR_MP_SUB;
    if (mp_cmp(&y, &pMinusTwo) > 0)
        return TC_ERR_MP_CMP;
    if (q != nullptr && !mp_is_zero(q)) {
        BigInt r;
        mp_init(&r);
        if (mp_exp_mod(&y, q, &key->p, &r) != 0)
            return TC_ERR_MP_EXPTMOD;
        if (mp_cmp_digit(&r, 1) != 0)
            return TC_ERR_MP_CMP;
    }
    return 0;
}

// The q of a check: the given bytes, else the key's.
int PickQ(const DhKey* key, const uint8_t* qBytes, uint32_t qLength, BigInt* q)
{
    mp_init(q);
    if (qBytes != nullptr)
        return Load(q, qBytes, qLength) ? 0 : TC_ERR_MP_READ;
    return mp_copy(&key->q, q) == 0 ? 0 : TC_ERR_MP_INIT;
}

} // namespace

extern "C" {

const DhGroupParams* tc_DhGetFfdhe2048(void)
{
    return &kFfdhe2048;
}

int tc_DhKeyInit(DhKey* key, void* heap, int devId)
{
    (void)devId;
    if (key == nullptr)
        return TC_ERR_BAD_ARG;
    key->heap = heap;
    if (mp_init(&key->p) != 0 || mp_init(&key->g) != 0 || mp_init(&key->q) != 0)
        return TC_ERR_MEMORY;
    return 0;
}

int tc_DhKeyInitNoHeap(DhKey* key)
{
    return tc_DhKeyInit(key, nullptr, TC_INVALID_DEVID);
}

int tc_DhKeyFree(DhKey* key)
{
    if (key != nullptr) {
        mp_clear(&key->p);
        mp_clear(&key->g);
        mp_clear(&key->q);
    }
    return 0;
}

int tc_DhSetKeyWithCheck(DhKey* key, const uint8_t* p, uint32_t pLength, const uint8_t* g,
                         uint32_t gLength, const uint8_t* q, uint32_t qLength, int trusted,
                         RngState* rng)
{
    if (key == nullptr || p == nullptr || g == nullptr || pLength == 0 || gLength == 0)
        return TC_ERR_BAD_ARG;
    SkipOneZero(p, pLength);
    SkipOneZero(g, gLength);
    if (q != nullptr)
        SkipOneZero(q, qLength);

    if (mp_init(&key->p) != 0)
        return TC_ERR_MP_INIT;
    if (!Load(&key->p, p, pLength)) {
        mp_clear(&key->p);
        return TC_ERR_ASN_DH_KEY;
    }
    int ret = 0;
    if (!trusted) {
        // Fixed bases are passed by crafted composites, so an untrusted
        // prime is only tested on random bases.
        int prime = 0;
        if (rng == nullptr)
            ret = TC_ERR_MISSING_RNG;
        else if ((ret = mp_prime_test_random(&key->p, kPrimeTestRounds, &prime, rng)) == 0 && !prime)
            ret = TC_ERR_DH_CHECK_PUBLIC;
    }
    if (ret == 0) {
        if (mp_init(&key->g) != 0)
            ret = TC_ERR_MP_INIT;
        else if (!Load(&key->g, g, gLength))
            ret = TC_ERR_ASN_DH_KEY;
    }
    if (ret == 0) {
        mp_zero(&key->q);
        if (q != nullptr && !Load(&key->q, q, qLength))
            ret = TC_ERR_MP_INIT;
    }
    if (ret != 0) {
        mp_clear(&key->p);
        mp_clear(&key->g);
        mp_clear(&key->q);
    }
    return ret;
}

int tc_DhSetKey(DhKey* key, const uint8_t* p, uint32_t pLength, const uint8_t* g, uint32_t gLength)
{
    return tc_DhSetKeyWithCheck(key, p, pLength, g, gLength, nullptr, 0, 1, nullptr);
}

int tc_DhSetKeyWithQ(DhKey* key, const uint8_t* p, uint32_t pLength, const uint8_t* g,
                     uint32_t gLength, const uint8_t* q, uint32_t qLength)
{
    return tc_DhSetKeyWithCheck(key, p, pLength, g, gLength, q, qLength, 1, nullptr);
}

int tc_DhGenerateKeyPair(const DhKey* key, RngState* rng, uint8_t* privateValue,
                         uint32_t* privateLength, uint8_t* publicValue, uint32_t* publicLength)
{
    if (key == nullptr || rng == nullptr || privateValue == nullptr || privateLength == nullptr ||
        publicValue == nullptr || publicLength == nullptr)
        return TC_ERR_BAD_ARG;
    BigInt x;
    mp_init(&x);
    WipeOnExit wipe{&x, nullptr};
    // The exponent runs over the private value's full width (L bytes, or
    // q's), never its own length.
    int digits;
    if (mp_is_zero(&key->q)) {
        uint32_t length = PrivateLength(static_cast<uint32_t>(mp_unsigned_bin_size(&key->p)));
        if (*privateLength < length)
            return TC_ERR_KEY_SIZE;
        int ret = tc_RNG_GenerateBlock(rng, privateValue, length);
        if (ret != 0)
            return ret;
        privateValue[0] |= 0x0C;
        *privateLength = length;
        if (!Load(&x, privateValue, length))
            return TC_ERR_MP_READ;
        digits = PrivateDigits(length);
    } else {
        int ret = GeneratePrivateWithQ(key, rng, &x);
        if (ret != 0)
            return ret;
        const uint32_t width = static_cast<uint32_t>(mp_unsigned_bin_size(&key->q));
        ret = WriteMinimal(&x, width, privateValue, *privateLength, privateLength, TC_ERR_BAD_ARG);
        if (ret != 0)
            return ret;
        digits = key->q.used;
    }
    return WritePublic(key, &x, digits, publicValue, publicLength);
}

int tc_DhAgree(const DhKey* key, uint8_t* secret, uint32_t* secretLength, const uint8_t* privateValue,
               uint32_t privateLength, const uint8_t* peerValue, uint32_t peerLength)
{
    if (key == nullptr || secret == nullptr || secretLength == nullptr || privateValue == nullptr ||
        peerValue == nullptr)
        return TC_ERR_BAD_ARG;
    BigInt x, z;
    mp_init(&x);
    mp_init(&z);
    WipeOnExit wipe{&x, &z};
    BigInt y;
    mp_init(&y);
    if (!Load(&x, privateValue, privateLength) || !Load(&y, peerValue, peerLength))
        return TC_ERR_MP_READ;
    // A peer value of 0, 1, p-1 or p (or above) fixes the secret.
    BigInt pMinusOne;
    mp_init(&pMinusOne);
    if (mp_sub_digit(&key->p, 1, &pMinusOne) != 0)
        return TC_ERR_MP_SUB;
    if (mp_cmp_digit(&y, 2) < 0 || mp_cmp(&y, &pMinusOne) >= 0)
        return -1;
    // Over the private value's width; a secret of 1 is the one verdict.
    if (tirn::bn::ExpModFixed(&y, x.digits, PrivateDigits(privateLength), &key->p, &z) != 0)
        return TC_ERR_MP_EXPTMOD;
    BigInt one;
    mp_set_digit(&one, 1);
    if (tirn::ct::Declassify(tirn::bn::EqualCt(&z, &one)) != 0)
        return -1;
    // The wire form is minimal: the zeros are shifted out after the
    // computation, by masks. secret holds the size of p.
    const uint32_t width = static_cast<uint32_t>(mp_unsigned_bin_size(&key->p));
    return WriteMinimal(&z, width, secret, width, secretLength, TC_ERR_MP_TO);
}

int tc_DhCheckPublicValueWithQ(const DhKey* key, const uint8_t* value, uint32_t length,
                               const uint8_t* q, uint32_t qLength)
{
    if (key == nullptr || value == nullptr)
        return TC_ERR_BAD_ARG;
    BigInt order;
    int ret = PickQ(key, q, qLength, &order);
    if (ret != 0)
        return ret;
    return CheckPublic(key, value, length, &order);
}

int tc_DhCheckPublicValue(const DhKey* key, const uint8_t* value, uint32_t length)
{
    return tc_DhCheckPublicValueWithQ(key, value, length, nullptr, 0);
}

int tc_DhCheckPublicValueRaw(const uint8_t* prime, uint32_t primeLength, const uint8_t* value,
                             uint32_t length)
{
    if (prime == nullptr || value == nullptr)
        return TC_ERR_BAD_ARG;
    while (length > 0 && value[0] == 0) {
        value++;
        length--;
    }
    // The prime's leading zeros are skipped too, or a value of the prime's
    // true length would count as shorter and pass even when at least p.
    while (primeLength > 0 && prime[0] == 0) {
        prime++;
        primeLength--;
    }
    if (length == 0 || (length == 1 && value[0] == 1) || length > primeLength)
        return -1;
    if (length < primeLength)
        return 0;
    int prefix = memcmp(value, prime, length - 1);
    if (prefix != 0)
        return prefix < 0 ? 0 : -1;
    // Same leading bytes: the odd prime and p-1 differ only in the last one.
    return value[length - 1] < prime[length - 1] - 1 ? 0 : -1;
}

int tc_DhCheckPrivateValueWithQ(const DhKey* key, const uint8_t* value, uint32_t length,
                                const uint8_t* q, uint32_t qLength)
{
    if (key == nullptr || value == nullptr)
        return TC_ERR_BAD_ARG;
    BigInt x, order;
    mp_init(&x);
    WipeOnExit wipe{&x, nullptr};
    if (!Load(&x, value, length))
        return TC_ERR_MP_READ;
    int ret = PickQ(key, q, qLength, &order);
    if (ret != 0)
        return ret;
    // masked over the private value: only the verdicts are public
    if (tirn::ct::Declassify(tirn::bn::IsZeroCt(&x)) != 0)
        return TC_ERR_MP_CMP;
    if (mp_is_zero(&order))
        return 0;
    return tirn::ct::Declassify(tirn::bn::LessCt(&x, &order)) != 0 ? 0 : TC_ERR_DH_CHECK_PRIVATE;
}

int tc_DhCheckPrivateValue(const DhKey* key, const uint8_t* value, uint32_t length)
{
    return tc_DhCheckPrivateValueWithQ(key, value, length, nullptr, 0);
}

int tc_DhCheckKeyPair(const DhKey* key, const uint8_t* publicValue, uint32_t publicLength,
                      const uint8_t* privateValue, uint32_t privateLength)
{
    if (key == nullptr || publicValue == nullptr || privateValue == nullptr)
        return TC_ERR_BAD_ARG;
    BigInt x, y, expected;
    mp_init(&x);
    mp_init(&y);
    mp_init(&expected);
    WipeOnExit wipe{&x, nullptr};
    if (!Load(&y, publicValue, publicLength) || !Load(&x, privateValue, privateLength))
        return TC_ERR_MP_READ;
    // Over the private value's width (a zero generator, public, keeps
    // mp_exp_mod's answer of 1 for x = 0); whether g^x is y is the verdict.
    const int rc = mp_is_zero(&key->g)
                       ? mp_exp_mod(&key->g, &x, &key->p, &expected)
                       : tirn::bn::ExpModFixed(&key->g, x.digits, PrivateDigits(privateLength), &key->p, &expected);
    if (rc != 0)
        return TC_ERR_MP_EXPTMOD;
    return tirn::ct::Declassify(tirn::bn::EqualCt(&expected, &y)) != 0 ? 0 : TC_ERR_MP_CMP;
}

} // extern "C"
