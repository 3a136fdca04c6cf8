// Big integers: digit access, conditional copy, random values and the
// fixed-width export. Built into the library and also on its own as
// bigint_helpers.o, which may refer only to the byte and text conversions,
// tc_RNG_GenerateBlock and memset: no other calls, no record assignments.
#include "tirncrypt/bigint.h"
#include "tirncrypt/error.h"
#include "tirncrypt/random.h"

#include "internal/util.h"

namespace {

constexpr int kDigits = TC_BIGINT_DIGITS;

uint32_t Mask(uint32_t bit)
{
    return tirn::ct::MaskFromBit(bit);
}

// mp_radix_size(a, 16), which this object may not call: an even number of
// digits (two for zero), the sign and the NUL.
uint32_t HexTextSize(const BigInt* a)
{
    uint32_t bytes = static_cast<uint32_t>(mp_unsigned_bin_size(a));
    return 2 * (bytes > 0 ? bytes : 1) + (a->sign != 0 ? 1 : 0) + 1;
}

} // namespace

extern "C" {

const uint64_t tc_off_on_addr[2] = {0, ~uint64_t{0}};

int get_digit_count(const BigInt* a)
{
    return a != nullptr ? a->used : 0;
}

uint32_t get_digit(const BigInt* a, int index)
{
    if (a == nullptr || index < 0 || index >= a->used)
        return 0;
    return a->digits[index];
}

int mp_cond_copy(const BigInt* a, int flag, BigInt* b)
{
    if (a == nullptr || b == nullptr)
        return TC_ERR_BAD_ARG;
    uint32_t mask = Mask(static_cast<uint32_t>(flag));
    int ua = a->used, ub = b->used;
    // Digits of b at used(b) and above are zero, so the first loop reads b
    // as it would read a zero there.
    for (int i = 0; i < ua; i++)
        b->digits[i] ^= mask & (b->digits[i] ^ a->digits[i]);
    for (int i = ua; i < ub; i++)
        b->digits[i] &= ~mask;
    b->used = static_cast<int32_t>((mask & static_cast<uint32_t>(ua)) | (~mask & static_cast<uint32_t>(ub)));
    b->sign = static_cast<int32_t>((mask & static_cast<uint32_t>(a->sign)) | (~mask & static_cast<uint32_t>(b->sign)));
    return 0;
}

int get_rand_digit(RngState* rng, uint32_t* digit)
{
    return tc_RNG_GenerateBlock(rng, reinterpret_cast<uint8_t*>(digit), sizeof(*digit));
}

int mp_rand(BigInt* a, int n, RngState* rng)
{
    if (rng == nullptr)
        return TC_ERR_MISSING_RNG;
    if (a == nullptr || n < 1 || n > kDigits)
        return TC_ERR_BAD_ARG;
    // A record that held a longer value keeps no digits above the new one.
    for (int i = n; i < a->used && i < kDigits; i++)
        a->digits[i] = 0;
    a->used = n;
    a->sign = 0;
    int rc = tc_RNG_GenerateBlock(rng, reinterpret_cast<uint8_t*>(a->digits), static_cast<uint32_t>(4 * n));
    // A zero top digit is redrawn: that verdict is public, the digits not.
    while (rc == 0 && tirn::ct::Declassify(tirn::ct::IsZero(a->digits[n - 1])) != 0)
        rc = get_rand_digit(rng, &a->digits[n - 1]);
    return rc;
}

int tc_export_int(const BigInt* a, uint8_t* out, uint32_t* length, uint32_t width, int encoding)
{
    if (a == nullptr || out == nullptr || length == nullptr)
        return TC_ERR_BAD_ARG;
    bool text = encoding == 1;
    // the text may be longer than the field, never than the room
    uint32_t needed = width;
    if (text && HexTextSize(a) > needed)
        needed = HexTextSize(a);
    uint32_t room = *length;
    if (room < needed) {
        *length = needed;
        return TC_ERR_BUFFER;
    }
    *length = width;
    uint32_t size = static_cast<uint32_t>(mp_unsigned_bin_size(a));
    if (!text && size > width)
        return TC_ERR_BUFFER;
    for (uint32_t i = 0; i < width; i++)
        out[i] = 0;
    if (text)
        return mp_toradix(a, reinterpret_cast<char*>(out), 16);
    return mp_to_unsigned_bin(a, out + (width - size));
}

} // extern "C"
