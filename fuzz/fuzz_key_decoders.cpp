// Runs every key decoder over arbitrary bytes in an exact-size block, so
// any read past the input is a sanitizer report; results that claim more
// than the input holds, or an in-place unwrap that fails but changed the
// buffer, trap.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "tirncrypt/key_codecs.h"

namespace {

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

// Releases the integers of one decode so the same struct can serve the next; it is called after
// failures too, as a decoder may stop with some fields already filled.
void ClearRsa(RsaKey& key)
{
    for (BigInt* a : {&key.n, &key.e, &key.d, &key.p, &key.q, &key.dP, &key.dQ, &key.u})
        mp_clear(a);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The 65536-byte cap keeps n within the int casts used in the checks below.
    if (size == 0 || size > (1u << 16))
        return 0;
    const uint32_t n = static_cast<uint32_t>(size);
    uint8_t* in = static_cast<uint8_t*>(malloc(size));
    memcpy(in, data, size);

    RsaKey rsa{};
    uint32_t i = 0;
    if (tc_RsaPrivateKeyDecode(in, &i, &rsa, n) == 0)
        Check(i <= n);
    ClearRsa(rsa);
    i = 0;
    // The modulus bytes come from the input, so a size above n means a wrong length was believed.
    if (tc_RsaPublicKeyDecode(in, &i, &rsa, n) == 0)
        Check(i <= n && mp_unsigned_bin_size(&rsa.n) <= static_cast<int>(n));
    ClearRsa(rsa);
    const uint8_t *mod = nullptr, *exp = nullptr;
    uint32_t modLen = 0, expLen = 0;
    i = 0;
    // The raw form hands back pointers into in rather than copies, so both ranges must lie inside
    // the block.
    if (tc_RsaPublicKeyDecodeRaw(in, &i, n, &mod, &modLen, &exp, &expLen) == 0)
        Check(i <= n && mod >= in && mod + modLen <= in + n && exp >= in && exp + expLen <= in + n);

    uint32_t sum = 0;
    i = 0;
    // A result of zero or more is the inner key's length and i its start; the sum is taken in 64
    // bits so it cannot wrap.
    int inner = UnwrapPkcs8Key(in, &i, n, &sum);
    if (inner >= 0)
        Check(uint64_t{i} + static_cast<uint32_t>(inner) <= n);
    uint8_t* copy = static_cast<uint8_t*>(malloc(size));
    memcpy(copy, in, size);
    // Works on a copy because a successful unwrap rewrites its buffer and the decoders below still
    // need in as it was. Both unwraps must agree, down to the error code.
    int moved = tc_Pkcs8UnwrapInPlace(copy, n, &sum);
    Check(moved == inner);
    if (moved < 0)
        Check(memcmp(copy, in, size) == 0);
    free(copy);

    EccKey ecc;
    tc_EccKeyInitNoHeap(&ecc);
    i = 0;
    if (tc_EccPrivateKeyDecode(in, &i, &ecc, n) == 0)
        Check(i <= n);
    tc_EccKeyFree(&ecc);
    tc_EccKeyInitNoHeap(&ecc);
    i = 0;
    if (tc_EccPublicKeyDecode(in, &i, &ecc, n) == 0)
        Check(i <= n);
    tc_EccKeyFree(&ecc);

    BigInt r, s;
    if (DecodeEcdsaSignature(in, n, &r, &s) == 0)
        Check(mp_unsigned_bin_size(&r) + mp_unsigned_bin_size(&s) <= static_cast<int>(n));
    uint8_t rOut[80], sOut[80];
    // The lengths go in as the room, 80 bytes each, and come back as the bytes used.
    uint32_t rLen = sizeof rOut, sLen = sizeof sOut;
    if (DecodeEcdsaSignatureRaw(in, n, rOut, &rLen, sOut, &sLen) == 0)
        Check(rLen <= sizeof rOut && sLen <= sizeof sOut && rLen + sLen <= n);

    DhKey dh;
    tc_DhKeyInitNoHeap(&dh);
    i = 0;
    if (tc_DhKeyDecode(in, &i, &dh, n) == 0)
        Check(i <= n);
    tc_DhKeyFree(&dh);
    uint8_t p[600], g[600];
    uint32_t pLen = sizeof p, gLen = sizeof g;
    if (tc_DhParamsDecodeRaw(in, n, p, &pLen, g, &gLen) == 0)
        Check(pLen + gLen <= n);

    free(in);
    return 0;
}
