// Finite-field Diffie-Hellman: the ffdhe2048 record, key pairs, agreement
// against OpenSSL on ffdhe2048 and the RFC 5114 groups, and the checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "alloc.h"
#include "der_fixtures.h"
#include "hex.h"
#include "process.h"
#include "rng.h"
#include "vectors.h"
#include "tirncrypt/asn.h"
#include "tirncrypt/dh.h"
#include "tirncrypt/error.h"

using dertest::ReadFile;
using dertest::StripZeros;
using tirntest::Bytes;
using tirntest::FromHex;
using tirntest::ToHex;

namespace {

using Rng = tirntest::TestRng;

// Exercises finite-field Diffie-Hellman from parameter loading to key pairs, agreement and value
// checks, with OpenSSL and Wycheproof vectors as outside references. Tests load a group into a
// DhKey held by the small wrapper here, which initialises in its constructor and frees in its
// destructor, so a failed ASSERT that leaves a test early still releases the record. OpenSSL keys
// arrive as DER files in a scratch directory; ParseOpensslKey cuts them into big-endian values,
// and MakeSpki goes the other way so that OpenSSL can derive against a public value made here.
// Parameters have to be loaded before a pair is generated or a value checked against the key.
class Key {
public:
    // EXPECT is used because the fatal ASSERT macros return from the enclosing function and do not
    // compile in a constructor; a failed initialisation is reported and the test goes on.
    Key() { EXPECT_EQ(tc_DhKeyInitNoHeap(&key_), 0); }
    ~Key() { tc_DhKeyFree(&key_); }
    DhKey* get() { return &key_; }

private:
    DhKey key_{};
};

// Returns a copy of the record's big-endian prime, so callers can shift it by AddSmall or put a
// zero byte in front without touching the library's table.
Bytes Ffdhe2048Prime()
{
    const DhGroupParams* group = tc_DhGetFfdhe2048();
    return Bytes(group->prime, group->prime + group->primeLength);
}

// Returns void because ASSERT_EQ needs that. A failure ends just this helper; the calling test is
// marked failed but keeps running.
void LoadFfdhe2048(DhKey* key)
{
    const DhGroupParams* group = tc_DhGetFfdhe2048();
    ASSERT_EQ(tc_DhSetKey(key, group->prime, group->primeLength, group->generator,
                          group->generatorLength),
              0);
}

// Adds a small signed delta to a big-endian value of the same length.
Bytes AddSmall(Bytes v, int delta)
{
    int carry = delta;
    // Walks from the last byte up and stops once the carry is gone. With v = 01 00 and delta = -1:
    // x = -1 gives byte FF and carry -1, then x = 0 gives byte 00 and carry 0, so the result is 00
    // FF. A carry out of the top byte would be dropped, since the length is fixed.
    for (size_t i = v.size(); i-- > 0 && carry != 0;) {
        int x = v[i] + carry;
        v[i] = static_cast<uint8_t>(x & 0xFF);
        // For a negative x the shift has to keep the sign: -1 >> 8 is -1, which is the borrow for
        // the next byte.
        carry = x >> 8;
    }
    return v;
}

// Content of the INTEGER at index, without its sign pad.
Bytes TakeInteger(const Bytes& der, uint32_t& index, uint32_t end)
{
    int len = 0;
    EXPECT_EQ(ReadIntegerHeader(der.data(), &index, &len, end), 0);
    Bytes v(der.begin() + index, der.begin() + index + len);
    // Leaving the index behind the content lets calls be chained: p, then g, then q come from
    // successive calls on one cursor.
    index += static_cast<uint32_t>(len);
    return v;
}

// The pieces of an OpenSSL DH key: domain parameters from its
// AlgorithmIdentifier, the private value from PKCS#8 and the public value
// and whole AlgorithmIdentifier from the SubjectPublicKeyInfo.
struct OpensslDhKey {
    // q stays empty when the key is parsed with withQ false. algorithm keeps its own SEQUENCE
    // header, so MakeSpki can paste it in unchanged.
    Bytes p, g, q, x, y, algorithm;
};

// Runs one cursor through the PKCS#8 bytes for p, g, q and x, then restarts it on the
// SubjectPublicKeyInfo for the algorithm and y. The function returns a value, so its checks are
// EXPECTs: malformed input records failures and parsing continues.
OpensslDhKey ParseOpensslKey(const Bytes& pkcs8, const Bytes& spki, bool withQ)
{
    OpensslDhKey k;
    const uint32_t end8 = static_cast<uint32_t>(pkcs8.size());
    uint32_t i = 0;
    int len = 0;
    // The SEQUENCE and OCTET STRING readers signal success with a positive value, the version,
    // OID, INTEGER and BIT STRING readers with 0; hence the mix of EXPECT_GT and EXPECT_EQ below.
    EXPECT_GT(ReadSequenceHeader(pkcs8.data(), &i, &len, end8), 0);
    EXPECT_EQ(ReadVersionByte(pkcs8.data(), &i, nullptr, end8), 0);
    EXPECT_GT(ReadSequenceHeader(pkcs8.data(), &i, &len, end8), 0);
    uint32_t sum = 0;
    EXPECT_EQ(ReadOid(pkcs8.data(), &i, &sum, TC_OID_ANY, end8), 0);
    EXPECT_GT(ReadSequenceHeader(pkcs8.data(), &i, &len, end8), 0);
    // Taken before the INTEGERs are read, while i still stands at the start of the parameter
    // content. It bounds them and later serves as the jump target.
    const uint32_t paramsEnd = i + static_cast<uint32_t>(len);
    k.p = TakeInteger(pkcs8, i, paramsEnd);
    k.g = TakeInteger(pkcs8, i, paramsEnd);
    // The third INTEGER is q in X9.42 (DHX) parameters. In PKCS #3 parameters that place holds the
    // optional private value length, so withQ has to match the key type.
    if (withQ)
        k.q = TakeInteger(pkcs8, i, paramsEnd);
    // Skips whatever optional fields follow in the parameters, so the next read starts at the
    // private key's OCTET STRING.
    i = paramsEnd;
    EXPECT_GT(ReadOctetStringHeader(pkcs8.data(), &i, &len, end8), 0);
    // PKCS#8 wraps the private value twice: the OCTET STRING holds a DER INTEGER, which
    // TakeInteger unwraps.
    k.x = TakeInteger(pkcs8, i, end8);

    const uint32_t endP = static_cast<uint32_t>(spki.size());
    i = 0;
    EXPECT_GT(ReadSequenceHeader(spki.data(), &i, &len, endP), 0);
    // Remembered before the AlgorithmIdentifier's header is read, so that the copy below covers
    // header and content together.
    const uint32_t algStart = i;
    EXPECT_GT(ReadSequenceHeader(spki.data(), &i, &len, endP), 0);
    i += static_cast<uint32_t>(len);
    k.algorithm.assign(spki.begin() + algStart, spki.begin() + i);
    EXPECT_EQ(ReadBitStringHeader(spki.data(), &i, &len, endP, 1, nullptr), 0);
    // y is a DER INTEGER inside the BIT STRING; TakeInteger drops the sign pad it has when its top
    // bit is set.
    k.y = TakeInteger(spki, i, endP);
    return k;
}

// A SubjectPublicKeyInfo with another key's AlgorithmIdentifier and our y.
Bytes MakeSpki(const Bytes& algorithm, const Bytes& y)
{
    // Eight spare bytes leave room for the INTEGER header. A 256-byte y with its top bit set needs
    // five: tag 02, length 82 01 01 and the pad 00. y must not be empty, because y[0] is read to
    // decide on the pad.
    Bytes yInt(8 + y.size());
    int n = WriteIntegerHeader(static_cast<uint32_t>(y.size()), y[0], yInt.data());
    std::copy(y.begin(), y.end(), yInt.begin() + n);
    yInt.resize(static_cast<size_t>(n) + y.size());
    Bytes bits(8);
    // The header is written into the eight-byte buffer first and the buffer is then cut to the
    // length returned, so the INTEGER can be appended directly behind it.
    bits.resize(static_cast<size_t>(WriteBitStringHeader(static_cast<uint32_t>(yInt.size()), 0, bits.data())));
    bits.insert(bits.end(), yInt.begin(), yInt.end());
    // The outer SEQUENCE length is the sum of both parts with their own headers, so it can be
    // computed only once the BIT STRING header has its final size.
    uint32_t content = static_cast<uint32_t>(algorithm.size() + bits.size());
    Bytes out(8);
    out.resize(static_cast<size_t>(WriteSequenceHeader(content, out.data())));
    out.insert(out.end(), algorithm.begin(), algorithm.end());
    out.insert(out.end(), bits.begin(), bits.end());
    return out;
}

} // namespace

// Compares the built-in p and g with the parameters OpenSSL generates for the same group name. The
// size and generator checks come before the search for the program, so they run on machines
// without openssl too.
TEST(Dh, Ffdhe2048MatchesOpenssl)
{
    const DhGroupParams* group = tc_DhGetFfdhe2048();
    ASSERT_EQ(group->primeLength, 256u);
    ASSERT_EQ(group->generatorLength, 1u);
    EXPECT_EQ(group->generator[0], 2);
    if (!tirntest::HaveProgram("openssl"))
        TIRN_MISSING() << "openssl not found";
    tirntest::ScratchDir dir;
    // The two commands are joined with &&, so a failure of either shows in the status. The DER
    // bytes come back through standard output.
    auto r = tirntest::RunCommand("cd '" + dir.Path() +
                                  "' && openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 "
                                  "-out ff.pem 2>/dev/null && openssl dhparam -in ff.pem -outform DER");
    ASSERT_EQ(r.status, 0);
    Bytes der(r.output.begin(), r.output.end());
    uint32_t i = 0;
    int len = 0;
    const uint32_t end = static_cast<uint32_t>(der.size());
    ASSERT_GT(ReadSequenceHeader(der.data(), &i, &len, end), 0);
    EXPECT_EQ(ToHex(TakeInteger(der, i, end)), ToHex(Ffdhe2048Prime()));
    // TakeInteger has moved i past p, so this second call reads g; the two lines cannot be
    // swapped.
    EXPECT_EQ(ToHex(TakeInteger(der, i, end)), "02");
}

// Covers the room checks of key generation, the shape of its output, agreement from both sides and
// the null arguments.
TEST(Dh, KeyPairLengthsAndAgreement)
{
    Rng rng;
    Key key;
    LoadFfdhe2048(key.get());
    uint8_t privA[256], pubA[256], privB[256], pubB[256];
    // One byte less than the 29 that a 2048-bit prime needs for the private value, with enough
    // room for the public one. The next call reverses this: 29 is enough, 10 for the public value
    // is not.
    uint32_t privALen = 28, pubALen = 256;
    EXPECT_EQ(tc_DhGenerateKeyPair(key.get(), rng.get(), privA, &privALen, pubA, &pubALen), TC_ERR_KEY_SIZE);
    privALen = 29;
    pubALen = 10;
    EXPECT_EQ(tc_DhGenerateKeyPair(key.get(), rng.get(), privA, &privALen, pubA, &pubALen), TC_ERR_KEY_SIZE);
    // The lengths are in-out: room on entry, bytes written on return. They are set afresh because
    // the calls above were given smaller ones.
    privALen = sizeof privA;
    pubALen = sizeof pubA;
    ASSERT_EQ(tc_DhGenerateKeyPair(key.get(), rng.get(), privA, &privALen, pubA, &pubALen), 0);
    EXPECT_EQ(privALen, 29u);
    // Bits 2 and 3 of the leading byte must both be set: 0x0C and 0xFD pass, 0x08 does not. The
    // private value therefore keeps nearly its full 29-byte size.
    EXPECT_EQ(privA[0] & 0x0C, 0x0C);
    EXPECT_LE(pubALen, 256u);
    // The public value is written without leading zero bytes, which is why pubALen may be below
    // 256 and the first byte may not be 0.
    EXPECT_NE(pubA[0], 0);
    EXPECT_EQ(tc_DhCheckKeyPair(key.get(), pubA, pubALen, privA, privALen), 0);
    EXPECT_EQ(tc_DhCheckPublicValue(key.get(), pubA, pubALen), 0);

    uint32_t privBLen = sizeof privB, pubBLen = sizeof pubB;
    ASSERT_EQ(tc_DhGenerateKeyPair(key.get(), rng.get(), privB, &privBLen, pubB, &pubBLen), 0);
    uint8_t s1[256], s2[256];
    // Zero on entry is accepted, so tc_DhAgree does not treat the length as the room available.
    // The caller has to supply a buffer as large as p.
    uint32_t s1Len = 0, s2Len = 0;
    ASSERT_EQ(tc_DhAgree(key.get(), s1, &s1Len, privA, privALen, pubB, pubBLen), 0);
    ASSERT_EQ(tc_DhAgree(key.get(), s2, &s2Len, privB, privBLen, pubA, pubALen), 0);
    // Side A computes (g^b)^a and side B (g^a)^b, which are the same residue modulo p.
    EXPECT_EQ(ToHex(s1, s1Len), ToHex(s2, s2Len));
    EXPECT_NE(s1[0], 0);
    // A public value from another private value does not pair.
    EXPECT_EQ(tc_DhCheckKeyPair(key.get(), pubB, pubBLen, privA, privALen), TC_ERR_MP_CMP);

    EXPECT_EQ(tc_DhGenerateKeyPair(nullptr, rng.get(), privA, &privALen, pubA, &pubALen), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_DhGenerateKeyPair(key.get(), nullptr, privA, &privALen, pubA, &pubALen), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_DhAgree(key.get(), s1, nullptr, privA, privALen, pubB, pubBLen), TC_ERR_BAD_ARG);
}

// The exponent runs over the private value's given width: the same value
// with leading zero bytes agrees. Outputs are minimal, with zeros after
// them up to the size of p (the shift that strips the leading zeros leaves
// them there).
TEST(Dh, WidthsOfPrivateValuesAndOutputs)
{
    Rng rng;
    Key key;
    LoadFfdhe2048(key.get());
    uint8_t privA[256], pubA[256], privB[256], pubB[256];
    uint32_t privALen = sizeof privA, pubALen = sizeof pubA, privBLen = sizeof privB, pubBLen = sizeof pubB;
    // Filling the buffer with EE first means that zeros found behind the public value were written
    // by the call. The loop below has something to inspect only when pubALen is under 256.
    memset(pubA, 0xEE, sizeof pubA);
    ASSERT_EQ(tc_DhGenerateKeyPair(key.get(), rng.get(), privA, &privALen, pubA, &pubALen), 0);
    ASSERT_EQ(tc_DhGenerateKeyPair(key.get(), rng.get(), privB, &privBLen, pubB, &pubBLen), 0);
    for (uint32_t i = pubALen; i < 256; i++)
        EXPECT_EQ(pubA[i], 0) << "public value byte " << i;

    uint8_t want[256], got[256];
    uint32_t wantLen = 0, gotLen = 0;
    ASSERT_EQ(tc_DhAgree(key.get(), want, &wantLen, privA, privALen, pubB, pubBLen), 0);
    for (uint32_t i = wantLen; i < 256; i++)
        EXPECT_EQ(want[i], 0) << "secret byte " << i;
    // With a 29-byte private value this is 227 zero bytes followed by the value, 256 in total.
    Bytes padded(256 - privALen, 0x00);
    padded.insert(padded.end(), privA, privA + privALen);
    ASSERT_EQ(tc_DhAgree(key.get(), got, &gotLen, padded.data(), 256, pubB, pubBLen), 0);
    EXPECT_EQ(ToHex(got, gotLen), ToHex(want, wantLen));

}

// Tries each prime size twice, with one byte less than the expected private length and then with
// exactly that length, so both sides of the limit are fixed.
TEST(Dh, PrivateLengthBySizeOfPrime)
{
    // The table's sizes and the estimate between them (1536 bits: 25).
    // Primes above the exponentiation's limit still report the length.
    struct Case {
        // bytes is the size of the prime, length the private value size expected for it: a
        // 128-byte prime goes with 21 bytes, a 512-byte prime with 39.
        uint32_t bytes, length;
    };
    Rng rng;
    for (const Case& c : {Case{128, 21}, Case{192, 25}, Case{256, 29}, Case{384, 34}, Case{512, 39}}) {
        Key key;
        // A number of all FF bytes serves as the prime. tc_DhSetKey does not test primality, and
        // the private length depends on the size alone.
        Bytes p(c.bytes, 0xFF);
        const uint8_t g = 2;
        ASSERT_EQ(tc_DhSetKey(key.get(), p.data(), c.bytes, &g, 1), 0);
        // 600 bytes hold a public value for the largest prime here, so a size refusal can come
        // only from the private room.
        uint8_t priv[64], pub[600];
        uint32_t privLen = c.length - 1, pubLen = sizeof pub;
        EXPECT_EQ(tc_DhGenerateKeyPair(key.get(), rng.get(), priv, &privLen, pub, &pubLen), TC_ERR_KEY_SIZE)
            << c.bytes;
        privLen = c.length;
        int ret = tc_DhGenerateKeyPair(key.get(), rng.get(), priv, &privLen, pub, &pubLen);
        EXPECT_EQ(privLen, c.length) << c.bytes;
        // Sizes 128, 192 and 256 finish with 0, while 384 and 512 bytes exceed the
        // exponentiation's limit and give TC_ERR_MP_EXPTMOD.
        EXPECT_EQ(ret, c.bytes <= 268 ? 0 : TC_ERR_MP_EXPTMOD) << c.bytes;
    }
}

// Peer values that force a predictable secret must be refused, and their nearest acceptable
// neighbours must still work.
TEST(Dh, AgreementRefusesDegeneratePeerValues)
{
    Key key;
    LoadFfdhe2048(key.get());
    const Bytes p = Ffdhe2048Prime();
    // A fixed private value leaves the peer value as the one thing that differs between the cases.
    const Bytes priv = FromHex("0C 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 00 11 22 33 44 55 66 77 88 99 AA");
    uint8_t secret[256];
    struct Case {
        const char* what;
        Bytes peer;
        int result;
    };
    // 0, 1 and p - 1 lead to a secret of 0, 1 or p - 1 whatever the private value is, and p and p
    // + 1 reduce to 0 and 1. The accepted range is 2 to p - 2, tested at both ends.
    const Case cases[] = {
        {"0", {0x00}, -1},
        {"1", {0x01}, -1},
        {"p - 1", AddSmall(p, -1), -1},
        {"p", p, -1},
        {"p + 1", AddSmall(p, 1), -1},
        {"2", {0x02}, 0},
        {"p - 2", AddSmall(p, -2), 0},
    };
    for (const Case& c : cases) {
        // An arbitrary marker: after a refusal it must still be there, which shows that the length
        // is written on success alone.
        uint32_t len = 12345;
        EXPECT_EQ(tc_DhAgree(key.get(), secret, &len, priv.data(), static_cast<uint32_t>(priv.size()),
                             c.peer.data(), static_cast<uint32_t>(c.peer.size())),
                  c.result)
            << c.what;
        if (c.result != 0) {
            EXPECT_EQ(len, 12345u) << c.what;
        }
    }
}

// Runs the same values through the check on a loaded key and the check on raw prime bytes, then
// covers private values with and without q.
TEST(Dh, PublicAndPrivateValueChecks)
{
    Key key;
    LoadFfdhe2048(key.get());
    const Bytes p = Ffdhe2048Prime();
    struct Case {
        const char* what;
        Bytes value;
        // Both checks take the same decision but use different codes for a refusal: TC_ERR_MP_CMP
        // with a key, -1 with raw bytes.
        int keyed, raw;
    };
    // 255 bytes of FF are still below the 256-byte p, so a shorter value passes even though its
    // bytes are as large as they can be.
    Bytes shorter(255, 0xFF);
    Bytes pMinusOneZero = AddSmall(p, -1);
    // The result has 257 bytes but the same numeric value, so the refusal must come from the
    // number and not from the length.
    pMinusOneZero.insert(pMinusOneZero.begin(), 0x00);
    const Case cases[] = {
        {"0", {0x00}, TC_ERR_MP_CMP, -1},
        {"empty", {}, TC_ERR_MP_CMP, -1},
        {"1", {0x01}, TC_ERR_MP_CMP, -1},
        {"2", {0x02}, 0, 0},
        {"p - 2", AddSmall(p, -2), 0, 0},
        {"p - 1", AddSmall(p, -1), TC_ERR_MP_CMP, -1},
        {"p - 1 with a leading zero", pMinusOneZero, TC_ERR_MP_CMP, -1},
        {"p", p, TC_ERR_MP_CMP, -1},
        {"one byte shorter", shorter, 0, 0},
        {"one byte longer", Bytes(257, 0x01), TC_ERR_MP_CMP, -1},
    };
    Bytes pZero = p;
    pZero.insert(pZero.begin(), 0x00);
    for (const Case& c : cases) {
        // data() of an empty vector may be null, and a null pointer has its own code,
        // TC_ERR_BAD_ARG. A valid pointer with length 0 makes the empty case reach the range
        // check.
        const uint8_t* v = c.value.empty() ? p.data() : c.value.data();
        uint32_t n = static_cast<uint32_t>(c.value.size());
        EXPECT_EQ(tc_DhCheckPublicValue(key.get(), v, n), c.keyed) << c.what;
        EXPECT_EQ(tc_DhCheckPublicValueRaw(p.data(), 256, v, n), c.raw) << c.what;
        // A prime given with a leading zero byte decides the same.
        EXPECT_EQ(tc_DhCheckPublicValueRaw(pZero.data(), 257, v, n), c.raw) << c.what << " (p with 00)";
    }
    EXPECT_EQ(tc_DhCheckPublicValueRaw(nullptr, 0, p.data(), 1), TC_ERR_BAD_ARG);

    // Private values: zero is refused; without q nothing else is.
    const uint8_t zero = 0, one = 1;
    EXPECT_EQ(tc_DhCheckPrivateValue(key.get(), &zero, 1), TC_ERR_MP_CMP);
    EXPECT_EQ(tc_DhCheckPrivateValue(key.get(), p.data(), 256), 0);
    // With q bytes on a key without q: 1 and q - 1 pass, q does not.
    const Bytes q = FromHex("F518AA8781A8DF278ABA4E7D64B7CB9D49462353");
    EXPECT_EQ(tc_DhCheckPrivateValueWithQ(key.get(), &one, 1, q.data(), 20), 0);
    Bytes qm1 = AddSmall(q, -1);
    EXPECT_EQ(tc_DhCheckPrivateValueWithQ(key.get(), qm1.data(), 20, q.data(), 20), 0);
    // q is the first value above the accepted range 1 to q - 1 and has its own code; zero, in the
    // next line, keeps TC_ERR_MP_CMP.
    EXPECT_EQ(tc_DhCheckPrivateValueWithQ(key.get(), q.data(), 20, q.data(), 20), TC_ERR_DH_CHECK_PRIVATE);
    EXPECT_EQ(tc_DhCheckPrivateValueWithQ(key.get(), &zero, 1, q.data(), 20), TC_ERR_MP_CMP);
    EXPECT_EQ(tc_DhCheckPrivateValue(nullptr, &one, 1), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_DhCheckPublicValue(key.get(), nullptr, 1), TC_ERR_BAD_ARG);
}

// Checks argument refusals, leading zero bytes and, for values too long to load, that nothing of
// an earlier or partial load stays in the key.
TEST(Dh, LoadingParameters)
{
    const Bytes p = Ffdhe2048Prime();
    const uint8_t g = 2;
    Key key;
    EXPECT_EQ(tc_DhSetKey(nullptr, p.data(), 256, &g, 1), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_DhSetKey(key.get(), p.data(), 0, &g, 1), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_DhSetKey(key.get(), p.data(), 256, nullptr, 1), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_DhSetKey(key.get(), p.data(), 256, &g, 0), TC_ERR_BAD_ARG);

    // One leading zero byte loads the same value.
    Bytes pZero = p;
    pZero.insert(pZero.begin(), 0x00);
    const uint8_t gZero[] = {0x00, 0x02};
    ASSERT_EQ(tc_DhSetKey(key.get(), pZero.data(), 257, gZero, 2), 0);
    uint8_t back[256];
    // The buffer has exactly 256 bytes, which fits because the zero byte given on input is not
    // part of the number that is written back.
    ASSERT_EQ(mp_to_unsigned_bin(&key.get()->p, back), 0);
    EXPECT_EQ(ToHex(back, 256), ToHex(p));
    EXPECT_EQ(mp_cmp_digit(&key.get()->g, 2), 0);
    EXPECT_TRUE(mp_is_zero(&key.get()->q));

    // A value too long for the big integers is refused, p left cleared.
    Bytes huge(545, 0xFF);
    // The key still holds a valid p from the load above, so the zero check that follows shows that
    // a failed load removes the earlier prime.
    EXPECT_EQ(tc_DhSetKey(key.get(), huge.data(), 545, &g, 1), TC_ERR_ASN_DH_KEY);
    EXPECT_TRUE(mp_is_zero(&key.get()->p));
    // Here p is fine and g is too long. Both must read as zero afterwards, so no half-loaded group
    // remains.
    EXPECT_EQ(tc_DhSetKey(key.get(), p.data(), 256, huge.data(), 545), TC_ERR_ASN_DH_KEY);
    EXPECT_TRUE(mp_is_zero(&key.get()->p));
    EXPECT_TRUE(mp_is_zero(&key.get()->g));

    EXPECT_EQ(tc_DhKeyInit(nullptr, nullptr, TC_INVALID_DEVID), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_DhKeyFree(nullptr), 0);
}

// Covers loading with a primality test: a true prime, a missing generator, a composite, a size the
// test does not take, and composites built against fixed bases.
TEST(Dh, UntrustedPrimesAreTestedOnRandomBases)
{
    Rng rng;
    const Bytes p = Ffdhe2048Prime();
    const uint8_t g = 2;
    Key key;
    // No q is given, and the 0 before the generator argument requests the primality test, which
    // needs random bases and therefore an rng.
    EXPECT_EQ(tc_DhSetKeyWithCheck(key.get(), p.data(), 256, &g, 1, nullptr, 0, 0, rng.get()), 0);
    EXPECT_EQ(tc_DhSetKeyWithCheck(key.get(), p.data(), 256, &g, 1, nullptr, 0, 0, nullptr), TC_ERR_MISSING_RNG);
    EXPECT_TRUE(mp_is_zero(&key.get()->p));

    // p is a safe prime, 2r + 1 with r prime. It is 2 modulo 3, since a remainder of 1 would make
    // r divisible by 3, so p - 2 is a multiple of 3 and surely composite.
    Bytes composite = AddSmall(p, -2);
    EXPECT_EQ(tc_DhSetKeyWithCheck(key.get(), composite.data(), 256, &g, 1, nullptr, 0, 0, rng.get()),
              TC_ERR_DH_CHECK_PUBLIC);
    EXPECT_TRUE(mp_is_zero(&key.get()->p));
    // Above 2048 bits the random-base test refuses to run: a 3072-bit odd
    // value without small factors reaches that step.
    Bytes big(384, 0x00);
    big[0] = 0x80;
    // Searches upwards from 2^3071 + 1 in steps of two for a value without small divisors; the
    // number is odd at each step because last starts at 1.
    for (uint8_t last = 1;; last += 2) {
        big[383] = last;
        BigInt v;
        ASSERT_EQ(mp_read_unsigned_bin(&v, big.data(), 384), 0);
        bool smallFactor = false;
        // Trial division by the odd numbers from 3 to 1619. A value with such a factor could be
        // refused as composite before the step this case is meant to reach.
        for (uint32_t d = 3; d < 1620 && !smallFactor; d += 2) {
            uint32_t r = 0;
            ASSERT_EQ(mp_mod_digit(&v, d, &r), 0);
            smallFactor = r == 0;
        }
        if (!smallFactor)
            break;
    }
    // The code is -2 and not TC_ERR_DH_CHECK_PUBLIC: the value was not judged composite, the test
    // did not run. The key is cleared all the same.
    EXPECT_EQ(tc_DhSetKeyWithCheck(key.get(), big.data(), 384, &g, 1, nullptr, 0, 0, rng.get()), -2);
    EXPECT_TRUE(mp_is_zero(&key.get()->p));

    // Composites made to pass Miller-Rabin on fixed bases, up to 2048 bits.
    TIRN_LOAD_WYCHEPROOF_OR_SKIP(doc, "primality_test.json");
    int checked = 0;
    for (const auto& group : doc["testGroups"]) {
        for (const auto& t : group["tests"]) {
            Bytes value = tirntest::HexField(t, "value");
            // A vector is used when it carries the fixed-basis flag, is marked invalid, is not
            // empty or negative and has at most 256 significant bytes, the largest size the
            // random-base test takes.
            bool pseudoprime = false;
            for (const auto& flag : t["flags"])
                pseudoprime |= flag.get<std::string>() == "FixedMillerRabinBasis";
            // Negative values are written with a leading sign byte.
            if (!pseudoprime || t["result"] != "invalid" || value.empty() || (value[0] & 0x80) != 0 ||
                StripZeros(value).size() > 256)
                continue;
            EXPECT_EQ(tc_DhSetKeyWithCheck(key.get(), value.data(), static_cast<uint32_t>(value.size()), &g,
                                           1, nullptr, 0, 0, rng.get()),
                      TC_ERR_DH_CHECK_PUBLIC)
                << "tcId " << t["tcId"];
            checked++;
        }
    }
    EXPECT_EQ(checked, 18); // every such composite of the file
}

// Uses a group with a known subgroup order q, where public values get an order check and private
// values are drawn below q.
TEST(Dh, WithSubgroupOrder)
{
    if (!tirntest::HaveProgram("openssl"))
        TIRN_MISSING() << "openssl not found";
    Rng rng;
    tirntest::ScratchDir dir;
    // RFC 5114 group 3 (2048-bit p, 256-bit q) as OpenSSL makes it.
    ASSERT_EQ(tirntest::RunCommand("cd '" + dir.Path() +
                                   "' && openssl genpkey -genparam -algorithm DHX -pkeyopt dh_rfc5114:3 "
                                   "-out params.pem 2>/dev/null && openssl genpkey -paramfile params.pem "
                                   "-out a.pem && openssl pkey -in a.pem -outform DER -out a.der && "
                                   "openssl pkey -in a.pem -pubout -outform DER -out a.pub")
                  .status,
              0);
    OpensslDhKey a = ParseOpensslKey(ReadFile(dir.Path() + "/a.der"), ReadFile(dir.Path() + "/a.pub"), true);
    // 256 bits are 32 bytes; the size confirms that the third INTEGER of the parameters was indeed
    // q.
    ASSERT_EQ(a.q.size(), 32u);
    Key key;
    ASSERT_EQ(tc_DhSetKeyWithQ(key.get(), a.p.data(), static_cast<uint32_t>(a.p.size()), a.g.data(),
                               static_cast<uint32_t>(a.g.size()), a.q.data(), static_cast<uint32_t>(a.q.size())),
              0);
    EXPECT_EQ(tc_DhCheckPublicValue(key.get(), a.y.data(), static_cast<uint32_t>(a.y.size())), 0);
    // A value outside the subgroup fails the order check, not the range.
    const uint8_t two = 2;
    EXPECT_EQ(tc_DhCheckPublicValue(key.get(), &two, 1), TC_ERR_MP_CMP);
    // The raw form knows p but not q, so the range check alone decides, and 2 lies inside the
    // range.
    EXPECT_EQ(tc_DhCheckPublicValueRaw(a.p.data(), static_cast<uint32_t>(a.p.size()), &two, 1), 0);
    EXPECT_EQ(tc_DhCheckPrivateValue(key.get(), a.q.data(), static_cast<uint32_t>(a.q.size())),
              TC_ERR_DH_CHECK_PRIVATE);

    BigInt x, q;
    mp_init(&x);
    mp_init(&q);
    ASSERT_EQ(mp_read_unsigned_bin(&q, a.q.data(), static_cast<int>(a.q.size())), 0);
    // Each round draws a new pair and compares x as a number with 1 and q, since its byte length
    // says nothing exact about the range.
    for (int i = 0; i < 20; i++) {
        uint8_t priv[64], pub[256];
        uint32_t privLen = sizeof priv, pubLen = sizeof pub;
        ASSERT_EQ(tc_DhGenerateKeyPair(key.get(), rng.get(), priv, &privLen, pub, &pubLen), 0);
        ASSERT_EQ(mp_read_unsigned_bin(&x, priv, static_cast<int>(privLen)), 0);
        EXPECT_GE(mp_cmp_digit(&x, 1), 0);
        EXPECT_LT(mp_cmp(&x, &q), 0);
        EXPECT_EQ(tc_DhCheckPrivateValue(key.get(), priv, privLen), 0);
        EXPECT_EQ(tc_DhCheckPublicValue(key.get(), pub, pubLen), 0);
        EXPECT_EQ(tc_DhCheckKeyPair(key.get(), pub, pubLen, priv, privLen), 0);
    }
    // The private-value room must hold x.
    uint8_t priv[64], pub[256];
    // Eight bytes cannot hold a value below a 32-byte q. With q loaded the code is TC_ERR_BAD_ARG,
    // where the group without q gives TC_ERR_KEY_SIZE.
    uint32_t privLen = 8, pubLen = sizeof pub;
    EXPECT_EQ(tc_DhGenerateKeyPair(key.get(), rng.get(), priv, &privLen, pub, &pubLen), TC_ERR_BAD_ARG);

    // Only the listed (p, q) sizes: a 224-bit q with a 1024-bit p is not.
    Key small;
    Bytes p1024(128, 0xFF);
    Bytes q224(28, 0xFF);
    const uint8_t g = 2;
    ASSERT_EQ(tc_DhSetKeyWithQ(small.get(), p1024.data(), 128, &g, 1, q224.data(), 28), 0);
    // Has to be restored: the 8 left from the previous case would produce the same TC_ERR_BAD_ARG
    // and hide the reason being tested.
    privLen = sizeof priv;
    EXPECT_EQ(tc_DhGenerateKeyPair(small.get(), rng.get(), priv, &privLen, pub, &pubLen), TC_ERR_BAD_ARG);

    // Its temporary buffer: no memory gives -125 without a leak.
    tirntest::CountingAllocator alloc;
    alloc.FailAt(1);
    privLen = sizeof priv;
    EXPECT_EQ(tc_DhGenerateKeyPair(key.get(), rng.get(), priv, &privLen, pub, &pubLen), TC_ERR_MEMORY);
    EXPECT_EQ(alloc.Live(), 0);
}

// Our key pairs against OpenSSL's: each side derives with its private value
// and the other's public value; OpenSSL pads its secret to the size of p.
TEST(Dh, AgreementMatchesOpenssl)
{
    if (!tirntest::HaveProgram("openssl"))
        TIRN_MISSING() << "openssl not found";
    // OpenSSL takes the padding option for PKCS #3 keys only.
    struct Group {
        const char* name;
        const char* genparam;
        bool withQ;
        // Appended straight after "-peerform DER", so a non-empty entry has to start with a space.
        const char* deriveOptions;
    };
    const Group groups[] = {
        {"ffdhe2048", "-algorithm DH -pkeyopt group:ffdhe2048", false, " -pkeyopt dh_pad:1"},
        {"RFC 5114 1024/160", "-algorithm DHX -pkeyopt dh_rfc5114:1", true, ""},
        {"RFC 5114 2048/224", "-algorithm DHX -pkeyopt dh_rfc5114:2", true, ""},
        {"RFC 5114 2048/256", "-algorithm DHX -pkeyopt dh_rfc5114:3", true, ""},
    };
    Rng rng;
    for (const Group& grp : groups) {
        tirntest::ScratchDir dir;
        const std::string cd = "cd '" + dir.Path() + "' && ";
        ASSERT_EQ(tirntest::RunCommand(cd + "openssl genpkey -genparam " + grp.genparam +
                                       " -out params.pem 2>/dev/null")
                      .status,
                  0)
            << grp.name;
        // The parameters are made once per group. Each round writes a new key over a.pem, a.der
        // and a.pub, so the files belong to the current round.
        for (int round = 0; round < 3; round++) {
            ASSERT_EQ(tirntest::RunCommand(cd + "openssl genpkey -paramfile params.pem -out a.pem && "
                                                "openssl pkey -in a.pem -outform DER -out a.der && "
                                                "openssl pkey -in a.pem -pubout -outform DER -out a.pub")
                          .status,
                      0);
            OpensslDhKey a =
                ParseOpensslKey(ReadFile(dir.Path() + "/a.der"), ReadFile(dir.Path() + "/a.pub"), grp.withQ);
            Key key;
            if (grp.withQ) {
                ASSERT_EQ(tc_DhSetKeyWithQ(key.get(), a.p.data(), static_cast<uint32_t>(a.p.size()),
                                           a.g.data(), static_cast<uint32_t>(a.g.size()), a.q.data(),
                                           static_cast<uint32_t>(a.q.size())),
                          0);
            } else {
                // The record is loaded instead of OpenSSL's numbers, so equality of the primes has
                // to be established first; otherwise the two sides could work in different groups.
                EXPECT_EQ(ToHex(a.p), ToHex(Ffdhe2048Prime()));
                LoadFfdhe2048(key.get());
            }
            // OpenSSL's own pair passes our checks.
            EXPECT_EQ(tc_DhCheckKeyPair(key.get(), a.y.data(), static_cast<uint32_t>(a.y.size()), a.x.data(),
                                        static_cast<uint32_t>(a.x.size())),
                      0)
                << grp.name;
            EXPECT_EQ(tc_DhCheckPublicValue(key.get(), a.y.data(), static_cast<uint32_t>(a.y.size())), 0);

            uint8_t priv[64], pub[256];
            uint32_t privLen = sizeof priv, pubLen = sizeof pub;
            ASSERT_EQ(tc_DhGenerateKeyPair(key.get(), rng.get(), priv, &privLen, pub, &pubLen), 0);
            // Reusing OpenSSL's own AlgorithmIdentifier gives the peer key exactly the parameters
            // of a.pem, which derivation between two DH keys requires.
            const Bytes spki = MakeSpki(a.algorithm, Bytes(pub, pub + pubLen));
            dir.Write("b.pub", std::string(spki.begin(), spki.end()));
            auto derived = tirntest::RunCommand(cd + "openssl pkeyutl -derive -inkey a.pem -peerkey b.pub "
                                                     "-peerform DER" + grp.deriveOptions);
            ASSERT_EQ(derived.status, 0) << grp.name;
            // The fixed output size can be expected only where dh_pad was passed, which is the
            // group without q.
            if (!grp.withQ) {
                EXPECT_EQ(derived.output.size(), a.p.size()) << grp.name;
            }

            uint8_t secret[256];
            uint32_t secretLen = 0;
            ASSERT_EQ(tc_DhAgree(key.get(), secret, &secretLen, priv, privLen, a.y.data(),
                                 static_cast<uint32_t>(a.y.size())),
                      0);
            // tc_DhAgree writes a minimal secret while OpenSSL may pad: a secret 5A .. can arrive
            // as 00 5A .. and must be stripped before the comparison.
            EXPECT_EQ(ToHex(secret, secretLen), ToHex(StripZeros(Bytes(derived.output.begin(), derived.output.end()))))
                << grp.name;
        }
    }
}
