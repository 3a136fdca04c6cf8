// SHA-3 and SHAKE256: Keccak-f[1600], sponge absorb and squeeze, and the
// public calls.
#include "tirncrypt/sha3.h"

#include <cstring>

#include "internal/cpu.h"
#include "hash/hash_blocks.h"
#include "internal/util.h"
#include "tirncrypt/error.h"

namespace tirn {
namespace {

// One constant per round, XORed into lane 0. It makes the rounds differ from one another; the
// other steps treat them all alike.
constexpr uint64_t kRoundConstants[24] = {
    0x0000000000000001, 0x0000000000008082, 0x800000000000808a, 0x8000000080008000, 0x000000000000808b,
    0x0000000080000001, 0x8000000080008081, 0x8000000000008009, 0x000000000000008a, 0x0000000000000088,
    0x0000000080008009, 0x000000008000000a, 0x000000008000808b, 0x800000000000008b, 0x8000000000008089,
    0x8000000000008003, 0x8000000000008002, 0x8000000000000080, 0x000000000000800a, 0x800000008000000a,
    0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008,
};

// Lanes are 64 bits wide, unlike the 32-bit words rotated in the MD5 and SHA-1 units.
inline uint64_t Rotl(uint64_t x, int n)
{
    return std::rotl(x, n);
}

} // namespace

// One round from the lanes named A.. into the lanes named E..; lane names
// are row (b g k m s = y 0..4) then column (a e i o u = x 0..4). Theta, rho,
// pi, chi and iota are fused so each output row is formed in one pass.
#define TIRN_KECCAK_CHI_ROW(E, row, rc)                                                             \
    E##row##a = ba ^ (~be & bi) ^ (rc);                                                             \
    E##row##e = be ^ (~bi & bo);                                                                    \
    E##row##i = bi ^ (~bo & bu);                                                                    \
    E##row##o = bo ^ (~bu & ba);                                                                    \
    E##row##u = bu ^ (~ba & be)
// ca to cu are the column parities, and da to du the values theta mixes into each column; the o
// column uses dq because do is a keyword. Each group of five then gathers the lanes that pi brings
// into one output row, with rho's rotation applied. A and E must name different lane sets, since
// later rows still read the old A lanes. The round constant goes into the first row alone, and the
// other four pass 0.
#define TIRN_KECCAK_ROUND(A, E, rc)                                                                 \
    do {                                                                                            \
        const uint64_t ca = A##ba ^ A##ga ^ A##ka ^ A##ma ^ A##sa;                                  \
        const uint64_t ce = A##be ^ A##ge ^ A##ke ^ A##me ^ A##se;                                  \
        const uint64_t ci = A##bi ^ A##gi ^ A##ki ^ A##mi ^ A##si;                                  \
        const uint64_t co = A##bo ^ A##go ^ A##ko ^ A##mo ^ A##so;                                  \
        const uint64_t cu = A##bu ^ A##gu ^ A##ku ^ A##mu ^ A##su;                                  \
        const uint64_t da = cu ^ Rotl(ce, 1), de = ca ^ Rotl(ci, 1), di = ce ^ Rotl(co, 1);        \
        const uint64_t dq = ci ^ Rotl(cu, 1), du = co ^ Rotl(ca, 1);                                \
        uint64_t ba, be, bi, bo, bu;                                                                \
        ba = A##ba ^ da;                                                                            \
        be = Rotl(A##ge ^ de, 44);                                                                  \
        bi = Rotl(A##ki ^ di, 43);                                                                  \
        bo = Rotl(A##mo ^ dq, 21);                                                                  \
        bu = Rotl(A##su ^ du, 14);                                                                  \
        TIRN_KECCAK_CHI_ROW(E, b, rc);                                                              \
        ba = Rotl(A##bo ^ dq, 28);                                                                  \
        be = Rotl(A##gu ^ du, 20);                                                                  \
        bi = Rotl(A##ka ^ da, 3);                                                                   \
        bo = Rotl(A##me ^ de, 45);                                                                  \
        bu = Rotl(A##si ^ di, 61);                                                                  \
        TIRN_KECCAK_CHI_ROW(E, g, 0);                                                               \
        ba = Rotl(A##be ^ de, 1);                                                                   \
        be = Rotl(A##gi ^ di, 6);                                                                   \
        bi = Rotl(A##ko ^ dq, 25);                                                                  \
        bo = Rotl(A##mu ^ du, 8);                                                                   \
        bu = Rotl(A##sa ^ da, 18);                                                                  \
        TIRN_KECCAK_CHI_ROW(E, k, 0);                                                               \
        ba = Rotl(A##bu ^ du, 27);                                                                  \
        be = Rotl(A##ga ^ da, 36);                                                                  \
        bi = Rotl(A##ke ^ de, 10);                                                                  \
        bo = Rotl(A##mi ^ di, 15);                                                                  \
        bu = Rotl(A##so ^ dq, 56);                                                                  \
        TIRN_KECCAK_CHI_ROW(E, m, 0);                                                               \
        ba = Rotl(A##bi ^ di, 62);                                                                  \
        be = Rotl(A##go ^ dq, 55);                                                                  \
        bi = Rotl(A##ku ^ du, 39);                                                                  \
        bo = Rotl(A##ma ^ da, 41);                                                                  \
        bu = Rotl(A##se ^ de, 2);                                                                   \
        TIRN_KECCAK_CHI_ROW(E, s, 0);                                                               \
    } while (0)

namespace {

// The permutation's body, compiled twice: as it is, and for CPUs with the
// BMI instructions, where chi's ~b & c is one ANDN and the rotations RORX,
// which leave their source intact and so save the copies.
[[gnu::always_inline]] inline void Permute(uint64_t s[25])
{
    // Lane x of row y is s[x + 5 * y]. Working in locals lets the compiler keep lanes in registers
    // rather than write to s during the rounds.
    uint64_t Aba = s[0], Abe = s[1], Abi = s[2], Abo = s[3], Abu = s[4];
    uint64_t Aga = s[5], Age = s[6], Agi = s[7], Ago = s[8], Agu = s[9];
    uint64_t Aka = s[10], Ake = s[11], Aki = s[12], Ako = s[13], Aku = s[14];
    uint64_t Ama = s[15], Ame = s[16], Ami = s[17], Amo = s[18], Amu = s[19];
    uint64_t Asa = s[20], Ase = s[21], Asi = s[22], Aso = s[23], Asu = s[24];
    // Left uninitialised because the first round writes all 25 before the second reads them.
    uint64_t Eba, Ebe, Ebi, Ebo, Ebu, Ega, Ege, Egi, Ego, Egu, Eka, Eke, Eki, Eko, Eku;
    uint64_t Ema, Eme, Emi, Emo, Emu, Esa, Ese, Esi, Eso, Esu;
    // Two rounds per pass, A to E and back to A, avoid copying lanes between rounds. After 12
    // passes the result is in the A set, which is what gets stored.
    for (int round = 0; round < 24; round += 2) {
        TIRN_KECCAK_ROUND(A, E, kRoundConstants[round]);
        TIRN_KECCAK_ROUND(E, A, kRoundConstants[round + 1]);
    }
    s[0] = Aba, s[1] = Abe, s[2] = Abi, s[3] = Abo, s[4] = Abu;
    s[5] = Aga, s[6] = Age, s[7] = Agi, s[8] = Ago, s[9] = Agu;
    s[10] = Aka, s[11] = Ake, s[12] = Aki, s[13] = Ako, s[14] = Aku;
    s[15] = Ama, s[16] = Ame, s[17] = Ami, s[18] = Amo, s[19] = Amu;
    s[20] = Asa, s[21] = Ase, s[22] = Asi, s[23] = Aso, s[24] = Asu;
}

void PermutePortable(uint64_t s[25])
{
    Permute(s);
}

#if defined(__x86_64__)
// The target attribute applies to this whole function, and Permute is forced inline, so its body
// is compiled here with these instructions available.
__attribute__((target("bmi,bmi2"))) void PermuteBmi(uint64_t s[25])
{
    Permute(s);
}
#endif

} // namespace

// Permutes the 25 lanes in place; the choice of version is made on each call.
void KeccakF1600(uint64_t s[25])
{
#if defined(__x86_64__)
    if (cpu::Has(cpu::kBmi2))
        return PermuteBmi(s);
#endif
    PermutePortable(s);
}

#undef TIRN_KECCAK_ROUND
#undef TIRN_KECCAK_CHI_ROW

namespace {

// Mixes one block into the first Rate / 8 lanes. With a rate of 136 that is 17 lanes, and the
// remaining 8 (the capacity) are changed by the permutation alone. Rate has to be a multiple of 8.
template <uint32_t Rate>
inline void XorBlock(uint64_t* lanes, const uint8_t* p)
{
    for (uint32_t i = 0; i < Rate / 8; i++)
        lanes[i] ^= LoadLe64(p + 8 * i);
}

// Serves the SHA-3 variants and SHAKE256 alike, since all start from zero lanes. The rate is not
// stored in the record: it is a template argument of the later calls, so one message must stay
// with the same function family.
int Sha3Init(Sha3State* s, void* heap)
{
    if (s == nullptr)
        return TC_ERR_BAD_ARG;
    memset(s->lanes, 0, sizeof s->lanes);
    // An empty count is enough to discard old input; the buffer bytes are overwritten before they
    // are absorbed.
    s->buffered = 0;
    s->heap = heap;
    return 0;
}

// The same three stages as the Merkle-Damgard Update, with the rate as block size. No message
// length is kept, because the sponge padding does not include one.
template <uint32_t Rate>
int Sha3Update(Sha3State* s, const uint8_t* data, uint32_t len)
{
    if (s == nullptr || (data == nullptr && len != 0))
        return TC_ERR_BAD_ARG;
    // Comes before the count check, so an empty update with null data succeeds whatever the count
    // holds.
    if (data == nullptr)
        return 0;
    // A count at or above the rate (a corrupted record, or one another SHA-3
    // function left behind) would run the copy past the buffer.
    if (s->buffered >= Rate)
        return TC_ERR_BUFFER;

    if (s->buffered != 0) {
        // With a rate of 136, 130 bytes buffered and 10 arriving, take is 6; one block is absorbed
        // and 4 bytes remain.
        const uint32_t take = len < Rate - s->buffered ? len : Rate - s->buffered;
        memcpy(s->buffer + s->buffered, data, take);
        // The count can reach Rate for a moment here. The largest SHA-3 rate, 144, still fits in
        // eight bits.
        s->buffered = static_cast<uint8_t>(s->buffered + take);
        data += take;
        len -= take;
        if (s->buffered < Rate)
            return 0;
        // Absorbing is XOR followed by the permutation, and buffered input has to go in before the
        // data after it.
        XorBlock<Rate>(s->lanes, s->buffer);
        KeccakF1600(s->lanes);
        s->buffered = 0;
    }
    // Whole blocks are absorbed directly from the caller's memory, skipping the buffer.
    for (; len >= Rate; len -= Rate, data += Rate) {
        XorBlock<Rate>(s->lanes, data);
        KeccakF1600(s->lanes);
    }
    if (len != 0) {
        // The buffer is empty here and len is below Rate, so the count stays in range for the next
        // call.
        memcpy(s->buffer, data, len);
        s->buffered = static_cast<uint8_t>(len);
    }
    return 0;
}

// Pads with the domain byte, absorbs the last block; false for a record
// whose count is out of range.
template <uint32_t Rate>
bool Sha3Pad(Sha3State* s, uint8_t domain)
{
    if (s->buffered >= Rate)
        return false;
    // There is room for this byte because buffered is below Rate; a full block was already
    // absorbed by Sha3Update.
    s->buffer[s->buffered] = domain;
    // Clears leftovers from earlier blocks. The length is 0 when the domain byte took the last
    // position.
    memset(s->buffer + s->buffered + 1, 0, Rate - s->buffered - 1);
    // OR rather than assignment, because the domain byte may sit in this same position: with Rate
    // - 1 bytes buffered, 0x06 becomes 0x86.
    s->buffer[Rate - 1] |= 0x80;
    // The permutation is left to the caller, which lets ShakeFinal run it at the head of its
    // output loop.
    XorBlock<Rate>(s->lanes, s->buffer);
    return true;
}

// Writes the first len bytes of the state, low byte of each lane first. For 28 bytes, three whole
// lanes are stored and the loop below takes the low 4 bytes of lane 3.
void CopyLanes(uint8_t* out, const uint64_t* lanes, uint32_t len)
{
    uint32_t i = 0;
    for (; i + 8 <= len; i += 8)
        StoreLe64(out + i, lanes[i / 8]);
    for (; i < len; i++)
        out[i] = static_cast<uint8_t>(lanes[i / 8] >> (8 * (i % 8)));
}

// One permutation is enough, as each SHA-3 digest is shorter than its rate and can be read from
// the state in one go.
template <uint32_t Rate, uint32_t Digest>
int Sha3Final(Sha3State* s, uint8_t* out)
{
    if (s == nullptr || out == nullptr)
        return TC_ERR_BAD_ARG;
    // The domain byte separates the functions: SHAKE256 uses 0x1f, so it does not share output
    // with SHA3-256 although both have the same rate.
    if (!Sha3Pad<Rate>(s, 0x06))
        return TC_ERR_BUFFER;
    KeccakF1600(s->lanes);
    CopyLanes(out, s->lanes, Digest);
    // The record is ready for another message with the same heap pointer.
    return Sha3Init(s, s->heap);
}

// Pads and finishes a local copy, so the running hash can take more input afterwards.
template <uint32_t Rate, uint32_t Digest>
int Sha3GetHash(const Sha3State* s, uint8_t* out)
{
    if (s == nullptr || out == nullptr)
        return TC_ERR_BAD_ARG;
    Sha3State copy;
    memcpy(&copy, s, sizeof copy);
    return Sha3Final<Rate, Digest>(&copy, out);
}

int Sha3Copy(const Sha3State* src, Sha3State* dst)
{
    if (src == nullptr || dst == nullptr)
        return TC_ERR_BAD_ARG;
    // Accepts src equal to dst, and carries over the buffered bytes and the heap pointer with the
    // lanes.
    memmove(dst, src, sizeof *dst);
    return 0;
}

constexpr uint32_t kShakeRate = TC_SHAKE256_BLOCK_SIZE;

// Squeezes outLen bytes by permuting before each output block; the first permutation also
// completes the absorption of the padded block. With outLen 0 nothing is written, but the record
// is still reset, and out must not be null even then.
int ShakeFinal(Sha3State* s, uint8_t* out, uint32_t outLen)
{
    if (s == nullptr || out == nullptr)
        return TC_ERR_BAD_ARG;
    if (!Sha3Pad<kShakeRate>(s, 0x1f))
        return TC_ERR_BUFFER;
    // With a rate of 136, a request for 300 bytes yields two full blocks here and 28 bytes below,
    // three permutations in all.
    for (; outLen >= kShakeRate; outLen -= kShakeRate, out += kShakeRate) {
        KeccakF1600(s->lanes);
        CopyLanes(out, s->lanes, kShakeRate);
    }
    // Skipped when the output length is an exact multiple of the rate, which saves a permutation
    // whose result would go unused.
    if (outLen != 0) {
        KeccakF1600(s->lanes);
        CopyLanes(out, s->lanes, outLen);
    }
    // Resetting means output cannot be continued: another call squeezes the empty message, not the
    // next bytes. The whole length must be asked for at once.
    return Sha3Init(s, s->heap);
}

} // namespace
} // namespace tirn

// Rate and Digest become template arguments, so each prefix gets its own Update, Final and
// GetHash, while Init and Copy are shared. The unnamed int of Init is ignored.
#define TIRN_SHA3_PUBLIC_CALLS(Prefix, Rate, Digest)                                                \
    int tc_##Prefix##Init(Sha3State* s, void* heap, int) { return tirn::Sha3Init(s, heap); }        \
    int tc_##Prefix##Update(Sha3State* s, const uint8_t* data, uint32_t len)                        \
    {                                                                                               \
        return tirn::Sha3Update<Rate>(s, data, len);                                                \
    }                                                                                               \
    int tc_##Prefix##Final(Sha3State* s, uint8_t* out) { return tirn::Sha3Final<Rate, Digest>(s, out); } \
    int tc_##Prefix##GetHash(const Sha3State* s, uint8_t* out)                                      \
    {                                                                                               \
        return tirn::Sha3GetHash<Rate, Digest>(s, out);                                             \
    }                                                                                               \
    int tc_##Prefix##Copy(const Sha3State* src, Sha3State* dst) { return tirn::Sha3Copy(src, dst); } \
    void tc_##Prefix##Free(Sha3State*) {}

extern "C" {
// Rate and digest size go together: the rate is 200 bytes less twice the digest, so 200 - 2 * 28 =
// 144 here and 200 - 2 * 64 = 72 for SHA3-512.
TIRN_SHA3_PUBLIC_CALLS(Sha3_224, TC_SHA3_224_BLOCK_SIZE, TC_SHA3_224_DIGEST_SIZE)
TIRN_SHA3_PUBLIC_CALLS(Sha3_256, TC_SHA3_256_BLOCK_SIZE, TC_SHA3_256_DIGEST_SIZE)
TIRN_SHA3_PUBLIC_CALLS(Sha3_384, TC_SHA3_384_BLOCK_SIZE, TC_SHA3_384_DIGEST_SIZE)
TIRN_SHA3_PUBLIC_CALLS(Sha3_512, TC_SHA3_512_BLOCK_SIZE, TC_SHA3_512_DIGEST_SIZE)

int tc_Shake256Init(Sha3State* s, void* heap, int)
{
    // SHAKE256 is written out by hand because its Final takes an output length, which the macro's
    // signature lacks.
    return tirn::Sha3Init(s, heap);
}

int tc_Shake256Update(Sha3State* s, const uint8_t* data, uint32_t len)
{
    return tirn::Sha3Update<tirn::kShakeRate>(s, data, len);
}

int tc_Shake256Final(Sha3State* s, uint8_t* out, uint32_t outLen)
{
    return tirn::ShakeFinal(s, out, outLen);
}

int tc_Shake256Copy(const Sha3State* src, Sha3State* dst)
{
    return tirn::Sha3Copy(src, dst);
}

// Nothing is allocated for a record in these functions, and the heap pointer is merely stored, so
// there is nothing to release.
void tc_Shake256Free(Sha3State*) {}
} // extern "C"
