// RSA key record, the RSA primitive with blinding and CRT, and the two
// engines that run it with the PKCS#1 encodings.
#include "tirncrypt/rsa.h"

#include <cstring>
#include <initializer_list>

#include "bigint/bigint_adx.h"
#include "bigint/bigint_core.h"
#include "bigint/bigint_mont.h"
#include "rsa/rsa_pad.h"
#include "internal/util.h"
#include "rsa/rsa_key.h"
#include "tirncrypt/error.h"
#include "tirncrypt/hash.h"
#include "tirncrypt/memory.h"

namespace tirn {
namespace {

// Carries RSA calls from the C entry points through two engines, one that pads and then
// exponentiates, one that exponentiates and then unpads; both reach the key arithmetic through
// ApplyRsaFunction. The private exponentiation works modulo each prime on a blinded input, the
// public one on a Montgomery field kept in the key where n allows it. Progress lives in the key
// itself: state holds the step, while opBuffer, length and bufferOwned describe the block being
// opened, so one key serves one call at a time. A key must be initialised first, and private
// decryption also needs a generator set on it.
enum EngineState : int32_t {
    kIdle = 0,
    kPadding = 1,
    kEncrypting = 2,
    kEncrypted = 3,
    kOpening = 4,
    kUnpadding = 5,
    kOpened = 6
};

// What v1.5 padding adds at the least: two leading bytes, eight padding bytes and a zero
// separator. The engine that pads applies this limit to every padding type, so a 256-byte modulus
// takes at most 245 input bytes there.
constexpr uint32_t kMinSignedBlock = 11;

// The block length k used throughout: n's size rounded up to whole bytes, so 2048 bits give 256
// and 1025 bits give 129.
uint32_t ModulusBytes(const RsaKey* key)
{
    return static_cast<uint32_t>(mp_unsigned_bin_size(&key->n));
}

// Lets go of the block of an opening call. Only a copy the engine allocated is wiped and freed; an
// in-place call lends the caller's own buffer, which must survive because the result points into
// it. Clearing all three fields makes a second call harmless, and that happens whenever
// ApplyRsaFunction fails inside the opening engine.
void ReleaseOpBuffer(RsaKey* key)
{
    if (key->bufferOwned != 0 && key->opBuffer != nullptr) {
        // The wipe must come before the free and while length still holds the allocation's size.
        // The primitive keeps that true: an opening operation demands an input of exactly k bytes
        // and stores k back as the length.
        if (key->type == TC_RSA_KEY_PRIVATE)
            SecureZero(key->opBuffer, key->length);
        TirnSSL_Free(key->opBuffer);
    }
    key->bufferOwned = 0;
    key->opBuffer = nullptr;
    key->length = 0;
}

// Wipes its records on every path out of the private operation.
template <size_t N>
struct WipedInts {
    BigInt v[N];
    WipedInts()
    {
        for (BigInt& b : v)
            mp_init(&b);
    }
    ~WipedInts()
    {
        for (BigInt& b : v)
            mp_wipe(&b);
    }
    // Copying is barred so that a secret has one home and one wipe.
    WipedInts(const WipedInts&) = delete;
    WipedInts& operator=(const WipedInts&) = delete;
};

// One prime factor's part of the private operation, wiped on every way
// out: its field, the blinded base in Montgomery form, r^-1 in Montgomery
// form, the half result.
struct PrimeSide {
    bn::MontField f;
    uint64_t base[bn::kLimbs], rInv[bn::kLimbs], result[bn::kLimbs], t[bn::kLimbs];
    PrimeSide() = default;
    // The members have no initial values; BlindSide fills them, and this wipe covers the record
    // whether or not it got that far.
    ~PrimeSide() { SecureZero(this, sizeof *this); }
    PrimeSide(const PrimeSide&) = delete;
    PrimeSide& operator=(const PrimeSide&) = delete;
};

// What the fixed-width arithmetic needs of the secret values: odd p and q,
// and CRT exponents that are not negative and fit the widths of p and q.
// Only the verdict is public.
bool KeyShapeOk(const RsaKey* key)
{
    // The four tests are joined with & on masks rather than &&, so no branch tells which one
    // failed. Bit 0 of the ANDed low digits is set only when p and q are both odd. The bound
    // follows the prime's width: a p of 32 digits admits a dP below 2^1024.
    const uint32_t ok = ct::MaskFromBit(key->p.digits[0] & key->q.digits[0]) &
                        bn::BelowPow2Ct(&key->dP, 32 * key->p.used) & bn::BelowPow2Ct(&key->dQ, 32 * key->q.used) &
                        ~ct::MaskFromBit(static_cast<uint32_t>(key->dP.sign | key->dQ.sign));
    return ct::Declassify(ok) != 0;
}

// out = base^e R mod m for a Montgomery-form base and the public e: square
// and multiply over e's bits.
void PowPublic(const bn::MontField& f, const uint64_t* base, const BigInt* e, uint64_t* out)
{
    // f.one is 1 in Montgomery form, so e = 0 would yield one. For e = 5, binary 101, out goes
    // through 1, base, base^2, base^4 and base^5. Branching on the bits is acceptable only because
    // e is public; secret exponents go through ExpModSecretPair.
    bn::Copy(f, out, f.one);
    for (int bit = mp_bit_length(e) - 1; bit >= 0; bit--) {
        bn::MontSqr(f, out, out);
        if (mp_test_bit(e, bit) == 1)
            bn::MontMul(f, out, out, base);
    }
}

// The blinding of one factor P: base = c r^e mod P and rInv = r^-1 mod P,
// both in Montgomery form; false when r has no inverse modulo P.
bool BlindSide(PrimeSide& s, const BigInt* prime, const uint64_t* c, const uint64_t* r, int nLimbs, const BigInt* e)
{
    bn::InitField(s.f, prime, true);
    uint64_t rm[bn::kLimbs], cm[bn::kLimbs];
    bn::ToMontWide(s.f, r, nLimbs, rm);
    // s.t first holds plain r mod P for the inversion and is later reused for r^e, so the inverse
    // has to be taken before PowPublic overwrites it.
    bn::FromMont(s.f, s.t, rm);
    const bool invertible = bn::InvertOddCt(s.f.m, s.t, s.f.limbs, s.rInv);
    // The inverse comes out as a plain number; a Montgomery product with rr, which is R^2, gives
    // r^-1 R^2 / R = r^-1 R, the Montgomery form.
    bn::MontMul(s.f, s.rInv, s.rInv, s.f.rr);
    PowPublic(s.f, rm, e, s.t);
    bn::ToMontWide(s.f, c, nLimbs, cm);
    // Both factors carry one R and the product removes one, which leaves c r^e in Montgomery form.
    bn::MontMul(s.f, s.base, s.t, cm);
    // Wiped before the verdict is returned, so a factor without an inverse leaves no trace of r
    // either.
    SecureZero(rm, sizeof rm);
    SecureZero(cm, sizeof cm);
    return invertible;
}

// m = c^d mod n through CRT, with c blinded by r^e first and each half
// result unblinded by r^-1 before the recombination (modulo p and q, so no
// step works modulo n). Every secret (r, p, q, dP, dQ, u and all between)
// goes through fixed-width steps: fields set up without division,
// reductions by Montgomery products, masked additions, the constant-time
// inverse. Only the lengths of n, p and q steer the work; the verdicts are
// the key's shape and whether r is invertible.
int PrivateExp(const BigInt* c, BigInt* m, const RsaKey* key, RngState* rng)
{
    // Blinding is not optional: without a generator the private operation is refused instead of
    // running on the bare input.
    if (rng == nullptr)
        return TC_ERR_MISSING_RNG;
    WipedInts<1> drawn;
    BigInt& r = drawn.v[0];
    // r gets as many digits as n and need not be below it, because BlindSide reduces it modulo
    // each prime.
    int ret = mp_rand(&r, key->n.used, rng);
    if (ret != 0)
        return ret;
    const BigInt* n = &key->n;
    const BigInt* p = &key->p;
    const BigInt* q = &key->q;
    // These bounds come before any limb is loaded, since the arrays below have a fixed size.
    // KeyShapeOk stands last because it relies on p and q having digits.
    if (n->used >= bn::kMaxModDigits || p->used == 0 || p->used >= bn::kMaxModDigits || q->used == 0 ||
        q->used >= bn::kMaxModDigits || !mp_is_odd(n) || !KeyShapeOk(key))
        return TC_ERR_MP_EXPTMOD;
    // r and c (which has at most n's digits) as limbs.
    const int kn = bn::LimbsFor(n->used);
    uint64_t rl[bn::kLimbs], cl[bn::kLimbs];
    bn::LoadLimbs(rl, r.digits, kn);
    bn::LoadLimbs(cl, c->digits, kn);
    PrimeSide sp, sq;
    // Both sides are completed before either verdict is looked at, so a failure shows only that r
    // was unusable, not for which prime.
    const bool invertibleP = BlindSide(sp, p, cl, rl, kn, &key->e);
    const bool invertibleQ = BlindSide(sq, q, cl, rl, kn, &key->e);
    SecureZero(rl, sizeof rl);
    if (!invertibleP || !invertibleQ)
        return TC_ERR_MP_INVMOD;

    // m1 and m2, side by side where the CPU allows, then unblinded.
    bn::ExpModSecretPair(bn::SecretExp{&sp.f, p, sp.base, key->dP.digits, p->used, sp.result},
                         bn::SecretExp{&sq.f, q, sq.base, key->dQ.digits, q->used, sq.result});
    // The exponentiation delivers m1 r as a plain number, since (r^e)^dP is r modulo p.
    // Multiplying it by r^-1 R in a Montgomery product cancels both r and R and leaves plain m1;
    // the q side does the same for m2.
    bn::MontMul(sp.f, sp.result, sp.result, sp.rInv);
    bn::MontMul(sq.f, sq.result, sq.result, sq.rInv);

    // h = (m1 - m2) u mod p, u read over its whole record and its sign by a
    // mask.
    const int kp = sp.f.limbs, kq = sq.f.limbs;
    uint64_t h[bn::kLimbs], t[bn::kLimbs], neg[bn::kLimbs] = {}, wide[2 * bn::kLimbs];
    // Brings plain m1 into Montgomery form modulo p. m2 follows on the next line and is reduced
    // there too, as it may exceed p when q is the larger prime.
    bn::MontMul(sp.f, h, sp.result, sp.f.rr);
    bn::ToMontWide(sp.f, sq.result, kq, t);
    bn::SubMod(sp.f, h, h, t);
    bn::LoadLimbs(wide, key->u.digits, 2 * bn::kLimbs);
    bn::ToMontWide(sp.f, wide, 2 * bn::kLimbs, t);
    // neg starts as zero, so this gives -u modulo p. The swap then puts it in t when u's sign is
    // set, and the same steps run for either sign.
    bn::SubMod(sp.f, neg, neg, t);
    bn::CondSwap(sp.f, t, neg, static_cast<uint64_t>(key->u.sign));
    // With u the inverse of q modulo p, h is the multiple of q that lifts m2 to the full result.
    // For p = 11, q = 3, u = 4 and m = 20: m1 = 9, m2 = 2, h = 7 * 4 mod 11 = 6, and 2 + 6 * 3 =
    // 20.
    bn::MontMul(sp.f, h, h, t);
    bn::FromMont(sp.f, h, h);

    // m = m2 + h q over kp + kq limbs, below p q.
    bn::LoadLimbs(t, q->digits, kq);
    bn::MulLimbs(wide, h, kp, t, kq);
    uint64_t carry = 0;
    // Adds m2 to the product, taking zeros once i passes q's limbs. Since h is at most p - 1 and
    // m2 at most q - 1, the sum is at most p q - 1 and no carry leaves the top limb.
    for (int i = 0; i < kp + kq; i++) {
        bn::u128 sum = static_cast<bn::u128>(wide[i]) + (i < kq ? sq.result[i] : 0) + carry;
        wide[i] = static_cast<uint64_t>(sum);
        carry = static_cast<uint64_t>(sum >> 64);
    }
    uint32_t digits[2 * bn::kDigits];
    bn::StoreLimbs(digits, wide, kp + kq);
    // Whole limbs can hold more digits than n has: primes of 3 digits take 2 limbs each, 8 digits
    // together, where n has 6. Only n's digits are stored.
    bn::StoreDigits(digits, n->used, m);
    // These arrays have no destructor to clear them, unlike sp, sq and drawn.
    SecureZero(h, sizeof h);
    SecureZero(t, sizeof t);
    SecureZero(neg, sizeof neg);
    SecureZero(wide, sizeof wide);
    SecureZero(digits, sizeof digits);
    return 0;
}

// PublicField copies a whole MontField into and out of these bytes with memcpy, so they must be
// large enough, while their alignment does not matter.
static_assert(sizeof(bn::MontField) <= sizeof(RsaKey::nSetup), "the key's set-up holds n's field");

// Whether the public operation runs on a set-up field: n positive, odd and
// below the 68 digits whose product limits the field reproduces only step
// by step.
bool TakesSetup(const RsaKey* key)
{
    // The used > 0 test also matters to SetupMatches: a zeroed nSetup has a digit count of 0 and
    // so can never pass for the field of an accepted n.
    return key->n.sign == 0 && key->n.used > 0 && key->n.used < bn::kMaxModDigits && mp_is_odd(&key->n);
}

bool SetupMatches(const bn::MontField& f, const BigInt* n)
{
    // The counts are compared first, which also keeps f.limbs from being trusted as a length
    // before it agrees with n.
    if (f.digits != n->used || f.limbs != bn::LimbsFor(n->used))
        return false;
    uint64_t limbs[bn::kLimbs];
    bn::LoadLimbs(limbs, n->digits, f.limbs);
    return memcmp(limbs, f.m, sizeof(uint64_t) * static_cast<size_t>(f.limbs)) == 0;
}

// n's field from the key's set-up, made again (and kept) when n is not the
// modulus it was made for (a record filled or changed by hand). n is
// public.
void PublicField(RsaKey* key, bn::MontField& f)
{
    memcpy(&f, key->nSetup, sizeof f);
    if (!SetupMatches(f, &key->n)) {
        // A rebuild writes to the key, so even a public operation may change it. A decoder that
        // has called PrepareModulus spares the first operation this work as long as n stays the
        // same.
        bn::InitField(f, &key->n);
        memcpy(key->nSetup, &f, sizeof f);
    }
    // the kernels the CPU (and a test's feature mask) allows now
    f.bands = bn::adx::Takes(f.limbs);
}

// Takes the field in the key when n suits it. A modulus that TakesSetup turns down, or a negative
// e, goes to the general exponentiation; its variable time is acceptable because n, e and the
// input are public here.
int PublicExp(const BigInt* c, BigInt* m, RsaKey* key)
{
    if (!TakesSetup(key) || key->e.sign != 0)
        return mp_exp_mod_vartime(c, &key->e, &key->n, m);
    bn::MontField f;
    PublicField(key, f);
    return bn::ExpModPublic(f, c, &key->e, &key->n, m);
}

// One raw RSA operation from bytes to bytes. Opening operations need an input of exactly k bytes,
// and every success writes exactly k bytes and sets *outLen to k.
int RunPrimitive(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen, int op, RsaKey* key,
                 RngState* rng)
{
    if (outLen == nullptr || out == nullptr || in == nullptr || key == nullptr || inLen == 0 || op == -1 ||
        *outLen == 0)
        return TC_ERR_BAD_ARG;
    const uint32_t k = ModulusBytes(key);
    const bool opening = op == TC_RSA_OP_PUBLIC_OPEN || op == TC_RSA_OP_PRIVATE_DECRYPT;
    if (opening && inLen != k)
        return TC_ERR_RSA_BUFFER;

    WipedInts<2> t;
    BigInt& c = t.v[0];
    BigInt& m = t.v[1];
    // The input is read in full into c before out is written, which is what lets both engines pass
    // one buffer as in and out.
    if (mp_read_unsigned_bin(&c, in, static_cast<int>(inLen)) != 0)
        return TC_ERR_MP_READ;

    if (op == TC_RSA_OP_PRIVATE_DECRYPT) {
        // 1 < c < n - 1
        BigInt nMinus1{};
        if (mp_sub_digit(&key->n, 1, &nMinus1) != 0)
            return TC_ERR_MP_SUB;
        // The excluded values 0, 1 and n - 1 have powers anyone can name without the key. With n =
        // 33 the accepted range is 2 to 31.
        if (mp_cmp_digit(&c, 1) != 1 || mp_cmp(&c, &nMinus1) != -1)
            return TC_ERR_RSA_OUT_OF_RANGE;
    }

    int ret;
    switch (op) {
    case TC_RSA_OP_PUBLIC_ENCRYPT:
    case TC_RSA_OP_PUBLIC_OPEN:
        // A public input of n or more would give the same result as its remainder, so one value
        // would have several encodings; it is refused instead.
        if (mp_cmp(&c, &key->n) != -1)
            return TC_ERR_RSA_OUT_OF_RANGE;
        if (PublicExp(&c, &m, key) != 0)
            return TC_ERR_MP_EXPTMOD;
        break;
    case TC_RSA_OP_PRIVATE_SIGN:
    case TC_RSA_OP_PRIVATE_DECRYPT:
        ret = PrivateExp(&c, &m, key, rng);
        if (ret != 0)
            return ret;
        break;
    default:
        return TC_ERR_RSA_BLOCK_TYPE;
    }

    // Tested only after the exponentiation but before the first byte is written, so a short buffer
    // is left untouched.
    if (*outLen < k)
        return TC_ERR_RSA_BUFFER;
    // Fixed width keeps the leading zeros. An opened v1.5 block begins with 0x00, and a minimal
    // encoding would drop it and shift every position the unpadding relies on.
    if (mp_to_unsigned_bin_fixed(&m, out, static_cast<int>(k)) != 0)
        return TC_ERR_MP_TO;
    *outLen = k;
    return 0;
}

// Runs the primitive and, on failure, puts the key back to idle and drops the opening buffer, so
// that the next call starts afresh. A null key is the one failure with nothing to reset.
int ApplyRsaFunction(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen, int op, RsaKey* key,
                     RngState* rng)
{
    const int ret = RunPrimitive(in, inLen, out, outLen, op, key, rng);
    if (ret != 0 && key != nullptr) {
        key->state = kIdle;
        ReleaseOpBuffer(key);
    }
    return ret;
}

// The encoding choices an engine passes on to the padding functions. The label is borrowed and
// must outlive the call; v1.5 reads only blockType and padType.
struct Padding {
    uint8_t blockType;
    int padType;
    int hashType;
    int mgf;
    const uint8_t* label;
    uint32_t labelLen;
    int saltLen;
};

constexpr Padding SignV15{TC_RSA_BLOCK_SIGN, TC_RSA_PAD_V15, 0, 0, nullptr, 0, 0};
constexpr Padding CryptV15{TC_RSA_BLOCK_CRYPT, TC_RSA_PAD_V15, 0, 0, nullptr, 0, 0};

Padding Pss(int hashType, int mgf, int saltLen)
{
    return Padding{TC_RSA_BLOCK_SIGN, TC_RSA_PAD_PSS, hashType, mgf, nullptr, 0, saltLen};
}

Padding Chosen(uint8_t blockType, int padType, int hashType, int mgf, const uint8_t* label, uint32_t labelLen)
{
    // The salt length is 0 because neither v1.5 nor OAEP, the encodings for encryption, reads it.
    return Padding{blockType, padType, hashType, mgf, label, labelLen, 0};
}

// Pads into out and then exponentiates out in place, so out must hold k bytes from the start.
// Returns k on success. The state advances with each step and falls through to the next, which
// lets a key left at kEncrypting resume with the block already in out.
int RunRsaEncryptOrSign(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outLen, RsaKey* key, int op,
                        const Padding& pad, RngState* rng)
{
    if (in == nullptr || out == nullptr || key == nullptr || inLen == 0)
        return TC_ERR_BAD_ARG;
    const uint32_t k = ModulusBytes(key);
    if (outLen < k)
        return TC_ERR_RSA_BUFFER;
    // Has to precede the next test, whose subtraction would wrap for a smaller k. OAEP narrows the
    // limit further in its own code: 190 bytes for k = 256 with a 32-byte hash.
    if (k < kMinSignedBlock)
        return TC_ERR_KEY_SIZE;
    if (inLen > k - kMinSignedBlock)
        return TC_ERR_RSA_BUFFER;

    int ret = 0;
    switch (key->state) {
    case kIdle:
    case kPadding:
        key->state = kPadding;
        ret = PadRsaBlock(in, inLen, out, k, pad.blockType, rng, pad.padType, pad.hashType, pad.mgf, pad.label,
                          pad.labelLen, pad.saltLen, mp_bit_length(&key->n));
        if (ret != 0)
            break;
        key->state = kEncrypting;
        [[fallthrough]];
    case kEncrypting: {
        uint32_t len = outLen;
        ret = ApplyRsaFunction(out, k, out, &len, op, key, rng);
        if (ret != 0)
            break;
        key->state = kEncrypted;
    }
        [[fallthrough]];
    case kEncrypted:
        ret = static_cast<int>(k);
        break;
    default:
        // A key in one of the opening states is refused and keeps its state and buffer.
        return TC_ERR_BAD_STATE;
    }
    key->state = kIdle;
    return ret;
}

// Exponentiates the block and strips its padding, returning the message length. With outPtr the
// work happens in the caller's buffer and *outPtr is set to point into it; without it, a private
// copy is opened and the message is copied to out, so in is never written.
int RunRsaDecryptOrVerify(uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outLen, uint8_t** outPtr,
                          RsaKey* key, int op, const Padding& pad, RngState* rng)
{
    if (in == nullptr || out == nullptr || key == nullptr || inLen == 0)
        return TC_ERR_BAD_ARG;

    int ret = 0;
    switch (key->state) {
    case kIdle:
        // A buffer still attached would be lost if it were replaced here.
        if (key->opBuffer != nullptr)
            return TC_ERR_BAD_STATE;
        key->length = inLen;
        if (outPtr != nullptr) {
            key->opBuffer = in;
        } else {
            key->opBuffer = static_cast<uint8_t*>(TirnSSL_Malloc(inLen));
            if (key->opBuffer == nullptr) {
                key->length = 0;
                return TC_ERR_MEMORY;
            }
            memcpy(key->opBuffer, in, inLen);
            key->bufferOwned = 1;
        }
        key->state = kOpening;
        [[fallthrough]];
    case kOpening:
        // length is both the input size and the room for output, and the result replaces the
        // input. On failure the buffer is already released when this returns, and the release
        // below then finds nothing to do.
        ret = ApplyRsaFunction(key->opBuffer, key->length, key->opBuffer, &key->length, op, key, rng);
        if (ret != 0)
            break;
        key->state = kUnpadding;
        [[fallthrough]];
    case kUnpadding: {
        uint8_t* data = nullptr;
        ret = UnpadRsaBlock(key->opBuffer, key->length, &data, pad.blockType, pad.padType, pad.hashType, pad.mgf,
                            pad.label, pad.labelLen, pad.saltLen, mp_bit_length(&key->n));
        // A negative answer is a failure of the call (arguments, memory),
        // never of the block: public either way.
        if (ct::Declassify(static_cast<uint32_t>(ret) >> 31) != 0)
            break;
        const uint32_t len = static_cast<uint32_t>(ret);
        if (op == TC_RSA_OP_PUBLIC_OPEN) {
            // A signature's content is public, so plain comparisons and an early exit do no harm
            // here, unlike in the decryption branch.
            if (len > outLen) {
                ret = TC_ERR_RSA_BUFFER;
                break;
            }
            if (outPtr != nullptr)
                *outPtr = data;
            else
                memcpy(out, data, len);
            // An empty payload counts as a failure: zero is never returned as a successful length.
            ret = len > 0 ? ret : TC_ERR_RSA_BUFFER;
        } else {
            // A decrypted block: its length stays secret, and only whether
            // it is accepted (valid padding, room for the message) is a
            // verdict.
            const uint32_t accepted = ~ct::IsZero(len) & ~ct::Less(outLen, len);
            if (outPtr != nullptr)
                *outPtr = data;
            else
                CopyDataHidden(key->opBuffer, key->length, static_cast<uint32_t>(data - key->opBuffer), len, out,
                               outLen);
            if (ct::Declassify(accepted) == 0)
                ret = TC_ERR_RSA_BUFFER;
        }
        key->state = kOpened;
        break;
    }
    case kOpened:
        return TC_ERR_RSA_BLOCK_TYPE;
    default:
        return TC_ERR_BAD_STATE;
    }
    key->state = kIdle;
    // After an in-place call this only forgets the caller's buffer, so *outPtr stays valid.
    ReleaseOpBuffer(key);
    return ret;
}

// One row of the table that tc_RsaExportKey walks through.
struct Export {
    const BigInt* value;
    uint8_t* out;
    uint32_t* size;
};

// Minimal big-endian bytes into a buffer of *size bytes; *size becomes the
// length written.
int ExportValue(const BigInt* value, uint8_t* out, uint32_t* size)
{
    // Leading zeros are dropped, so e = 65537 needs 3 bytes. When the buffer is too small, *size
    // keeps its old value.
    const uint32_t need = static_cast<uint32_t>(mp_unsigned_bin_size(value));
    if (*size < need)
        return TC_ERR_RSA_BUFFER;
    mp_to_unsigned_bin(value, out);
    *size = need;
    return 0;
}

} // namespace

namespace rsa {

// Only the side effect counts: PublicField leaves the field in nSetup and the local copy is
// discarded. For a modulus that TakesSetup refuses nothing is done, and PublicExp takes its
// general path.
void PrepareModulus(RsaKey* key)
{
    if (TakesSetup(key)) {
        bn::MontField f;
        PublicField(key, f);
    }
}

} // namespace rsa
} // namespace tirn

using namespace tirn;

extern "C" {

int tc_RsaKeyInit(RsaKey* key, void* heap, int devId)
{
    (void)devId;
    if (key == nullptr)
        return TC_ERR_BAD_ARG;
    // Zeroing gives the idle state, no owned buffer and a set-up that matches no modulus. It must
    // not be run on a key that still owns a buffer, as the pointer would be lost without a free.
    memset(key, 0, sizeof *key);
    key->heap = heap;
    key->type = TC_RSA_KEY_UNSET;
    mp_init_multi(&key->n, &key->e, &key->d, &key->p, &key->q, &key->dP);
    mp_init(&key->dQ);
    mp_init(&key->u);
    return 0;
}

int tc_RsaKeyInitHeapOnly(RsaKey* key, void* heap)
{
    return tc_RsaKeyInit(key, heap, TC_INVALID_DEVID);
}

int tc_RsaKeyFree(RsaKey* key)
{
    if (key == nullptr)
        return TC_ERR_BAD_ARG;
    // Comes first because it reads the type and length to decide on the wipe. The record itself
    // belongs to the caller and is not freed.
    ReleaseOpBuffer(key);
    if (key->type == TC_RSA_KEY_PRIVATE) {
        for (BigInt* secret : {&key->d, &key->p, &key->q, &key->dP, &key->dQ, &key->u})
            mp_wipe(secret);
    }
    for (BigInt* v : {&key->n, &key->e, &key->d, &key->p, &key->q, &key->dP, &key->dQ, &key->u})
        mp_clear(v);
    // Without this, the field of the old n would stay behind in the record.
    memset(key->nSetup, 0, sizeof key->nSetup);
    return 0;
}

int tc_RsaSetRng(RsaKey* key, RngState* rng)
{
    if (key == nullptr || rng == nullptr)
        return TC_ERR_BAD_ARG;
    // The pointer is borrowed, so the generator must outlive its use by the key. The decrypt calls
    // take it from here, while the signing calls receive theirs as an argument.
    key->rng = rng;
    return 0;
}

int tc_RsaOutputSize(const RsaKey* key)
{
    if (key == nullptr)
        return TC_ERR_BAD_ARG;
    return static_cast<int>(ModulusBytes(key));
}

int tc_RsaExportPublic(const RsaKey* key, uint8_t* e, uint32_t* eSz, uint8_t* n, uint32_t* nSz)
{
    if (key == nullptr || e == nullptr || eSz == nullptr || n == nullptr || nSz == nullptr)
        return TC_ERR_BAD_ARG;
    const int ret = ExportValue(&key->e, e, eSz);
    // n is written only once e has been, so an error can leave e already exported.
    return ret != 0 ? ret : ExportValue(&key->n, n, nSz);
}

int tc_RsaExportKey(const RsaKey* key, uint8_t* e, uint32_t* eSz, uint8_t* n, uint32_t* nSz, uint8_t* d,
                    uint32_t* dSz, uint8_t* p, uint32_t* pSz, uint8_t* q, uint32_t* qSz)
{
    if (key == nullptr || e == nullptr || eSz == nullptr || n == nullptr || nSz == nullptr || d == nullptr ||
        dSz == nullptr || p == nullptr || pSz == nullptr || q == nullptr || qSz == nullptr)
        return TC_ERR_BAD_ARG;
    int ret = tc_RsaExportPublic(key, e, eSz, n, nSz);
    // The first error stops further exports but does not undo those before it.
    for (auto [value, out, size] : {Export{&key->d, d, dSz}, Export{&key->p, p, pSz}, Export{&key->q, q, qSz}})
        ret = ret != 0 ? ret : ExportValue(value, out, size);
    return ret;
}

int tc_RsaPublicEncrypt(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outLen, RsaKey* key,
                        RngState* rng)
{
    return RunRsaEncryptOrSign(in, inLen, out, outLen, key, TC_RSA_OP_PUBLIC_ENCRYPT, CryptV15, rng);
}

int tc_RsaPublicEncryptPadded(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outLen, RsaKey* key,
                              RngState* rng, int padType, int hashType, int mgf, const uint8_t* label,
                              uint32_t labelLen)
{
    return RunRsaEncryptOrSign(in, inLen, out, outLen, key, TC_RSA_OP_PUBLIC_ENCRYPT,
                               Chosen(TC_RSA_BLOCK_CRYPT, padType, hashType, mgf, label, labelLen), rng);
}

// The input goes into the block as it stands; nothing here hashes it or adds an algorithm
// identifier.
int tc_RsaSign(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outLen, RsaKey* key, RngState* rng)
{
    return RunRsaEncryptOrSign(in, inLen, out, outLen, key, TC_RSA_OP_PRIVATE_SIGN, SignV15, rng);
}

int tc_RsaPssSignSalt(const uint8_t* mHash, uint32_t mHashLen, uint8_t* out, uint32_t outLen, int hashType,
                      int mgf, int saltLen, RsaKey* key, RngState* rng)
{
    return RunRsaEncryptOrSign(mHash, mHashLen, out, outLen, key, TC_RSA_OP_PRIVATE_SIGN,
                               Pss(hashType, mgf, saltLen), rng);
}

int tc_RsaPssSign(const uint8_t* mHash, uint32_t mHashLen, uint8_t* out, uint32_t outLen, int hashType, int mgf,
                  RsaKey* key, RngState* rng)
{
    return tc_RsaPssSignSalt(mHash, mHashLen, out, outLen, hashType, mgf, TC_RSA_PSS_SALT_DEFAULT, key, rng);
}

int tc_RsaPrivateDecryptInPlace(uint8_t* in, uint32_t inLen, uint8_t** out, RsaKey* key)
{
    // The engine checks for null too, but key->rng is read before the engine runs.
    if (key == nullptr)
        return TC_ERR_BAD_ARG;
    return RunRsaDecryptOrVerify(in, inLen, in, inLen, out, key, TC_RSA_OP_PRIVATE_DECRYPT, CryptV15,
                                 key->rng);
}

int tc_RsaPrivateDecrypt(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outLen, RsaKey* key)
{
    if (key == nullptr)
        return TC_ERR_BAD_ARG;
    // The cast is sound because a null outPtr makes the engine work on its own copy and only read
    // in.
    return RunRsaDecryptOrVerify(const_cast<uint8_t*>(in), inLen, out, outLen, nullptr, key,
                                 TC_RSA_OP_PRIVATE_DECRYPT, CryptV15, key->rng);
}

int tc_RsaPrivateDecryptInPlacePadded(uint8_t* in, uint32_t inLen, uint8_t** out, RsaKey* key, int padType,
                                      int hashType, int mgf, const uint8_t* label, uint32_t labelLen)
{
    if (key == nullptr)
        return TC_ERR_BAD_ARG;
    return RunRsaDecryptOrVerify(in, inLen, in, inLen, out, key, TC_RSA_OP_PRIVATE_DECRYPT,
                                 Chosen(TC_RSA_BLOCK_CRYPT, padType, hashType, mgf, label, labelLen),
                                 key->rng);
}

int tc_RsaPrivateDecryptPadded(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outLen, RsaKey* key,
                               int padType, int hashType, int mgf, const uint8_t* label, uint32_t labelLen)
{
    if (key == nullptr)
        return TC_ERR_BAD_ARG;
    return RunRsaDecryptOrVerify(const_cast<uint8_t*>(in), inLen, out, outLen, nullptr, key,
                                 TC_RSA_OP_PRIVATE_DECRYPT,
                                 Chosen(TC_RSA_BLOCK_CRYPT, padType, hashType, mgf, label, labelLen),
                                 key->rng);
}

int tc_RsaVerifyInPlace(uint8_t* in, uint32_t inLen, uint8_t** out, RsaKey* key)
{
    return RunRsaDecryptOrVerify(in, inLen, in, inLen, out, key, TC_RSA_OP_PUBLIC_OPEN, SignV15, nullptr);
}

// A positive result says that the block is well formed and gives the payload's length; comparing
// the payload with the expected value is left to the caller.
int tc_RsaVerify(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outLen, RsaKey* key)
{
    return RunRsaDecryptOrVerify(const_cast<uint8_t*>(in), inLen, out, outLen, nullptr, key,
                                 TC_RSA_OP_PUBLIC_OPEN, SignV15, nullptr);
}

int tc_RsaVerifyWithPaddingHash(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outLen, RsaKey* key,
                                int padType, int hashType)
{
    // The mask function is derived from the hash, and the salt has the default length.
    return RunRsaDecryptOrVerify(
        const_cast<uint8_t*>(in), inLen, out, outLen, nullptr, key, TC_RSA_OP_PUBLIC_OPEN,
        Padding{TC_RSA_BLOCK_SIGN, padType, hashType, MapHashToMgf(hashType), nullptr, 0, TC_RSA_PSS_SALT_DEFAULT},
        nullptr);
}

int tc_RsaVerifyWithPadding(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outLen, RsaKey* key,
                            int padType)
{
    // Hash 0 is enough for v1.5, which does not read it.
    return tc_RsaVerifyWithPaddingHash(in, inLen, out, outLen, key, padType, 0);
}

int tc_RsaPssVerifyInPlaceSalt(uint8_t* in, uint32_t inLen, uint8_t** out, int hashType, int mgf, int saltLen,
                               RsaKey* key)
{
    return RunRsaDecryptOrVerify(in, inLen, in, inLen, out, key, TC_RSA_OP_PUBLIC_OPEN,
                                 Pss(hashType, mgf, saltLen), nullptr);
}

int tc_RsaPssVerifyInPlace(uint8_t* in, uint32_t inLen, uint8_t** out, int hashType, int mgf, RsaKey* key)
{
    return tc_RsaPssVerifyInPlaceSalt(in, inLen, out, hashType, mgf, TC_RSA_PSS_SALT_DEFAULT, key);
}

// Recovers salt and hash into out without comparing them to a message; tc_RsaPssVerifyCheck adds
// that step.
int tc_RsaPssVerifySalt(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outLen, int hashType, int mgf,
                        int saltLen, RsaKey* key)
{
    return RunRsaDecryptOrVerify(const_cast<uint8_t*>(in), inLen, out, outLen, nullptr, key,
                                 TC_RSA_OP_PUBLIC_OPEN, Pss(hashType, mgf, saltLen), nullptr);
}

int tc_RsaPssVerify(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outLen, int hashType, int mgf,
                    RsaKey* key)
{
    return tc_RsaPssVerifySalt(in, inLen, out, outLen, hashType, mgf, TC_RSA_PSS_SALT_DEFAULT, key);
}

// Complete PSS verification: the unpadding yields salt followed by hash, then the hash is
// recomputed from mHash and compared. On success the return value is the length of that data, not
// 0: 64 for a 32-byte hash with a default salt.
int tc_RsaPssVerifyCheckInPlace(uint8_t* in, uint32_t inLen, uint8_t** out, const uint8_t* mHash,
                                uint32_t mHashLen, int hashType, int mgf, RsaKey* key)
{
    if (key == nullptr)
        return TC_ERR_BAD_ARG;
    const int hLen = tc_HashGetDigestSize(hashType);
    if (hLen < 0 || mHashLen != static_cast<uint32_t>(hLen))
        return TC_ERR_BAD_ARG;
    const int ret = tc_RsaPssVerifyInPlace(in, inLen, out, hashType, mgf, key);
    if (ret <= 0)
        return ret;
    if (mHash == nullptr || out == nullptr)
        return TC_ERR_BAD_ARG;
    // Uses the same default salt and modulus length as the unpadding did, so both split the data
    // at the same place.
    const int check = tc_RsaPssCheckPaddingSalt(mHash, mHashLen, *out, static_cast<uint32_t>(ret), hashType,
                                                TC_RSA_PSS_SALT_DEFAULT, mp_bit_length(&key->n));
    return check != 0 ? check : ret;
}

// The copying form of the check above: out must have room for salt and hash together, although the
// caller wants only the verdict.
int tc_RsaPssVerifyCheck(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outLen, const uint8_t* mHash,
                         uint32_t mHashLen, int hashType, int mgf, RsaKey* key)
{
    if (key == nullptr)
        return TC_ERR_BAD_ARG;
    const int hLen = tc_HashGetDigestSize(hashType);
    if (hLen < 0)
        return hLen;
    if (mHashLen != static_cast<uint32_t>(hLen))
        return TC_ERR_BAD_ARG;
    const int ret = tc_RsaPssVerify(in, inLen, out, outLen, hashType, mgf, key);
    if (ret <= 0)
        return ret;
    if (mHash == nullptr)
        return TC_ERR_BAD_ARG;
    const int check = tc_RsaPssCheckPaddingSalt(mHash, mHashLen, out, static_cast<uint32_t>(ret), hashType,
                                                TC_RSA_PSS_SALT_DEFAULT, mp_bit_length(&key->n));
    return check != 0 ? check : ret;
}

} // extern "C"
