// EC key codecs and the key match: OpenSSL-made keys on all five curves
// (byte-identical SEC 1 and SubjectPublicKeyInfo encodings), Wycheproof
// ECDH over SubjectPublicKeyInfo keys, and malformed DER with its codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "alloc.h"
#include "der_fixtures.h"
#include "hex.h"
#include "rng.h"
#include "vectors.h"
#include "x509/x509.h"
#include "tirncrypt/asn.h"
#include "tirncrypt/error.h"
#include "tirncrypt/key_codecs.h"
#include "tirncrypt/random.h"

using dertest::OpensslDir;
using tirntest::Bytes;
using tirntest::FromHex;
using tirntest::ToHex;

namespace {

// Owns one EccKey for a scope. The constructor runs tc_EccKeyInit and the destructor
// tc_EccKeyFree, so the key is freed even when an ASSERT_ macro returns from the middle of a test.
class Ecc {
public:
    // EXPECT_ rather than ASSERT_, because gtest's fatal assertions expand to a return that a
    // constructor cannot use. A failed init is therefore recorded and the test body still runs.
    Ecc() { EXPECT_EQ(tc_EccKeyInit(&key_, nullptr, TC_INVALID_DEVID), 0); }
    ~Ecc() { tc_EccKeyFree(&key_); }
    // Borrowed pointer, valid only while this object lives; callers must not free it.
    EccKey* get() { return &key_; }

private:
    EccKey key_{};
};

// The codecs take 32-bit lengths, so every buffer size passes through this one narrowing cast. The
// buffers here are at most a few thousand bytes.
uint32_t Size(const Bytes& b)
{
    return static_cast<uint32_t>(b.size());
}

// Encodes the key as an ECPrivateKey, with the [1] public point when withPublic is set, and
// returns exactly the bytes written. On the way it also checks that EncodeEccPrivateKey refuses a
// null length.
Bytes ToDer(const EccKey* key, int withPublic)
{
    // 300 bytes cover the largest case: a secp521r1 key with its point takes 223, which is 3 of
    // header, 3 of version, 68 of scalar, 9 of curve and 140 of point.
    Bytes out(300);
    int n = EncodeEccPrivateKey(key, out.data(), nullptr, withPublic);
    EXPECT_EQ(n, TC_ERR_BAD_ARG); // no length: refused, not written unbounded
    n = withPublic ? tc_EccKeyToDer(key, out.data(), Size(out)) : tc_EccPrivateKeyToDer(key, out.data(), Size(out));
    EXPECT_GT(n, 0);
    // A negative code gives an empty result, so the caller's comparison fails cleanly. Cast
    // straight to size_t, it would ask resize for a huge length.
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// Encodes the public half as a SubjectPublicKeyInfo. The buffer is exactly what
// tc_EccPublicKeyEncodedSize answers, so a size that is too small for the encoder shows up here as
// a failed encode.
Bytes SpkiOf(const EccKey* key)
{
    Bytes out(static_cast<size_t>(tc_EccPublicKeyEncodedSize(key, 1)));
    int n = tc_EccPublicKeyEncode(key, out.data(), Size(out), 1);
    EXPECT_GT(n, 0);
    // The size asked for up front may exceed the bytes written, so the result is cut to the
    // returned length before it is compared.
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// Pairs the name the openssl command line takes with the id the decoded key must report in dp->id.
struct Curve {
    const char* openssl;
    int id;
};
// The field sizes are 28, 30, 32, 48 and 66 bytes. No two are alike, which is what allows a curve
// to be found from the length of a point or scalar when the DER does not name it.
const Curve kCurves[] = {{"secp224r1", TC_ECC_SECP224R1},
                         {"prime239v1", TC_ECC_PRIME239V1},
                         {"prime256v1", TC_ECC_SECP256R1},
                         {"secp384r1", TC_ECC_SECP384R1},
                         {"secp521r1", TC_ECC_SECP521R1}};

} // namespace

TEST(EccKeyCodecs, OpensslKeysOnEveryCurve)
{
    if (!OpensslDir::Available())
        TIRN_MISSING() << "openssl not found";
    for (const Curve& curve : kCurves) {
        // Adds the curve name to each failure message, since the same assertions run five times.
        SCOPED_TRACE(curve.openssl);
        OpensslDir dir;
        // The chain stops at the first failing command, so a passing ASSERT means all six DER
        // files exist. Five come from the same k.pem and must describe one key; other.der is the
        // public half of a second key on the same curve, for the mismatch check.
        ASSERT_TRUE(dir.Run(std::string("openssl ecparam -name ") + curve.openssl +
                            " -genkey -noout -out k.pem"
                            " && openssl ec -in k.pem -outform DER -out sec1.der"
                            " && openssl ec -in k.pem -no_public -outform DER -out nopub.der"
                            " && openssl ec -in k.pem -pubout -outform DER -out spki.der"
                            " && openssl pkcs8 -topk8 -nocrypt -in k.pem -outform DER -out p8.der"
                            " && openssl ecparam -name " + curve.openssl + " -genkey -noout -out other.pem"
                            " && openssl ec -in other.pem -pubout -outform DER -out other.der"));
        const Bytes sec1 = dir.Read("sec1.der"), nopub = dir.Read("nopub.der");
        const Bytes spki = dir.Read("spki.der"), p8 = dir.Read("p8.der"), other = dir.Read("other.der");

        Ecc key;
        uint32_t index = 0;
        // The decoder reads from index and moves it past what it consumed. A whole-file input must
        // leave it at the end, which the next check confirms.
        ASSERT_EQ(tc_EccPrivateKeyDecode(sec1.data(), &index, key.get(), Size(sec1)), 0);
        EXPECT_EQ(index, sec1.size());
        // Fatal, because the lines below read through dp.
        ASSERT_NE(key.get()->dp, nullptr);
        EXPECT_EQ(key.get()->dp->id, curve.id);
        EXPECT_EQ(tc_EccCheckKey(key.get()), 0);
        // Our encodings are OpenSSL's, byte for byte.
        EXPECT_EQ(ToHex(ToDer(key.get(), 1)), ToHex(sec1));
        EXPECT_EQ(ToHex(ToDer(key.get(), 0)), ToHex(nopub));
        EXPECT_EQ(ToHex(SpkiOf(key.get())), ToHex(spki));
        EXPECT_EQ(tc_EccKeyDerSize(key.get(), 1), static_cast<int>(sec1.size()));
        // An uncompressed point is one form byte followed by X and Y, each of field size: 65 bytes
        // for a 32-byte field, 133 for the 66-byte one.
        const uint32_t pointLength = 2 * static_cast<uint32_t>(key.get()->dp->size) + 1;
        EXPECT_EQ(tc_EccPublicKeyEncodedSize(key.get(), 0), static_cast<int>(pointLength));
        Bytes point(pointLength);
        EXPECT_EQ(tc_EccPublicKeyEncode(key.get(), point.data(), pointLength, 0), static_cast<int>(pointLength));
        // The BIT STRING is the last element of a SubjectPublicKeyInfo and the point is the last
        // thing in it, so the file's final pointLength bytes are the bare point.
        EXPECT_EQ(ToHex(point), ToHex(spki.data() + spki.size() - pointLength, pointLength));

        // The public point from both forms.
        for (const Bytes* form : {&spki, &sec1}) {
            Ecc pub;
            index = 0;
            // One public decoder takes both the SubjectPublicKeyInfo and the ECPrivateKey. For the
            // latter it reads the curve from [0] and the point from [1].
            ASSERT_EQ(tc_EccPublicKeyDecode(form->data(), &index, pub.get(), Size(*form)), 0);
            EXPECT_EQ(index, form == &spki ? spki.size() : sec1.size());
            EXPECT_EQ(pub.get()->dp->id, curve.id);
            // Encoding the decoded key again must give the same SubjectPublicKeyInfo whichever
            // form it came from, which proves curve and point arrived whole.
            EXPECT_EQ(ToHex(SpkiOf(pub.get())), ToHex(spki));
        }

        // OpenSSL's PKCS#8 leaves [0] out of the inner key: the curve
        // comes from the point's length.
        Bytes inner = p8;
        uint32_t sum = 0;
        // The unwrap moves the inner key to the front of the buffer and returns its length. It
        // works on a copy because p8 is needed unchanged for the match below.
        int innerLength = tc_Pkcs8UnwrapInPlace(inner.data(), Size(inner), &sum);
        ASSERT_GT(innerLength, 0);
        EXPECT_EQ(sum, static_cast<uint32_t>(TC_SUM_KEY_EC));
        Ecc fromP8;
        index = 0;
        // The limit is innerLength, not the size of the buffer, which is still that of the whole
        // PKCS#8 file.
        ASSERT_EQ(tc_EccPrivateKeyDecode(inner.data(), &index, fromP8.get(), static_cast<uint32_t>(innerLength)), 0);
        // The inner key had no [0], yet the encoding equals sec1, which has one. The curve found
        // from the point's length must therefore be set fully in the key.
        EXPECT_EQ(ToHex(ToDer(fromP8.get(), 1)), ToHex(sec1));
        // Without the point the scalar's length picks the curve.
        Ecc scalarOnly;
        index = 0;
        ASSERT_EQ(tc_EccPrivateKeyDecode(nopub.data(), &index, scalarOnly.get(), Size(nopub)), 0);
        EXPECT_EQ(scalarOnly.get()->type, TC_ECC_KEY_PRIVATE_ONLY);
        EXPECT_EQ(scalarOnly.get()->dp->id, curve.id);

        // Our PKCS#8 reads in OpenSSL and gives the same public key.
        Bytes ours(400);
        uint32_t oursLength = Size(ours);
        ASSERT_GT(tc_EccKeyToPkcs8(key.get(), ours.data(), &oursLength), 0);
        // The call replaces the room in oursLength with the length written; without this cut the
        // file would carry unused buffer bytes after the key.
        ours.resize(oursLength);
        dir.Write("ours.p8", ours);
        ASSERT_TRUE(dir.Run("openssl pkey -inform DER -in ours.p8 -pubout -outform DER -out ours.pub"));
        EXPECT_EQ(ToHex(dir.Read("ours.pub")), ToHex(spki));
        // The redirect is needed because openssl ec writes both of these lines to stderr.
        EXPECT_EQ(dir.Output("openssl ec -inform DER -in sec1.der -check -noout 2>&1"), "read EC key\nEC Key valid.\n");
        // And in ours.
        uint32_t at = 0;
        // Unlike the in-place unwrap, this only locates the inner key: at becomes its offset in
        // ours and the return value is its length.
        int wrapped = UnwrapPkcs8Key(ours.data(), &at, Size(ours), &sum);
        ASSERT_GT(wrapped, 0);
        Ecc back;
        // The size argument is an end position counted from the start of the buffer, not a count
        // of bytes left, so it is at + wrapped. Passing wrapped alone would cut the key short by
        // the header.
        ASSERT_EQ(tc_EccPrivateKeyDecode(ours.data(), &at, back.get(), at + static_cast<uint32_t>(wrapped)), 0);
        EXPECT_EQ(ToHex(ToDer(back.get(), 1)), ToHex(sec1));

        // The key matches its public key, as SPKI and as bare point, and
        // not another one.
        EXPECT_EQ(MatchPrivateKeyToPublic(sec1.data(), Size(sec1), spki.data(), Size(spki), TC_SUM_KEY_EC), 1);
        // The inner key ends the PKCS#8 file, so its bytes are the last innerLength ones of the
        // untouched p8. This pairs a private key without [0] with a bare point that names no curve
        // either.
        EXPECT_EQ(MatchPrivateKeyToPublic(p8.data() + (p8.size() - innerLength), static_cast<uint32_t>(innerLength),
                                          point.data(), pointLength, TC_SUM_KEY_EC),
                  1);
        // A mismatch is a negative code here and not 0. Callers have to compare with 1, because a
        // plain truth test would take the error for a match.
        EXPECT_LT(MatchPrivateKeyToPublic(sec1.data(), Size(sec1), other.data(), Size(other), TC_SUM_KEY_EC), 0);
    }
}

TEST(EccKeyCodecs, Pkcs8SizesAndPrivateOnlyKeys)
{
    tirntest::TestRng rng;
    Ecc key;
    ASSERT_EQ(tc_EccGenerateKey(rng.get(), 32, key.get(), TC_ECC_SECP256R1), 0);
    uint32_t need = 0;
    // A null output is a size query: the answer goes to need and the call returns
    // TC_ERR_LENGTH_ONLY, which is the expected result and not a failure.
    EXPECT_EQ(tc_EccKeyToPkcs8(key.get(), nullptr, &need), TC_ERR_LENGTH_ONLY);
    const int sec1 = tc_EccKeyDerSize(key.get(), 1);
    // For P-256 the ECPrivateKey is 121 bytes and the curve OID body 8, so need is 121 + 8 + 5 +
    // 40 = 174.
    EXPECT_EQ(need, static_cast<uint32_t>(sec1) + 8 + 5 + 40);
    Bytes out(need);
    // Room is checked against that estimate and not against the final length: 173 is refused,
    // although 121 bytes of key and 29 of wrapper come to no more than 150.
    uint32_t length = need - 1;
    EXPECT_EQ(tc_EccKeyToPkcs8(key.get(), out.data(), &length), TC_ERR_BUFFER);
    length = need;
    int n = tc_EccKeyToPkcs8(key.get(), out.data(), &length);
    ASSERT_GT(n, 0);
    EXPECT_EQ(length, static_cast<uint32_t>(n));
    EXPECT_EQ(tc_EccPrivateKeyToPkcs8(key.get(), nullptr, &need), TC_ERR_LENGTH_ONLY);
    // Without the point the ECPrivateKey loses the 70 bytes of [1], leaving 51, so the query
    // answers 51 + 53 = 104.
    EXPECT_EQ(need, static_cast<uint32_t>(tc_EccKeyDerSize(key.get(), 0)) + 8 + 5 + 40);

    // ECPrivateKey room: a short length is -173, as is a missing pointer.
    uint32_t small = static_cast<uint32_t>(sec1 - 1);
    // Here the room must hold the exact encoding: 120 for a 121-byte key is refused, and with
    // TC_ERR_BAD_ARG where the PKCS#8 and public encoders say TC_ERR_BUFFER.
    EXPECT_EQ(EncodeEccPrivateKey(key.get(), out.data(), &small, 1), TC_ERR_BAD_ARG);
    EXPECT_EQ(EncodeEccPrivateKey(key.get(), nullptr, nullptr, 1), TC_ERR_BAD_ARG);
    // 115 bytes would hold the 91 of a P-256 SubjectPublicKeyInfo, but the encoder wants its
    // estimated room in advance. Size buffers with tc_EccPublicKeyEncodedSize, not from the
    // expected result.
    EXPECT_EQ(tc_EccPublicKeyEncode(key.get(), out.data(), 65 + 50, 1), TC_ERR_BUFFER);
    EXPECT_EQ(tc_EccPublicKeyEncode(nullptr, out.data(), 200, 1), TC_ERR_BAD_ARG);
    EXPECT_EQ(EncodeEccPkcs8(key.get(), out.data(), nullptr, 1), TC_ERR_BAD_ARG);

    // A key with only its scalar has no point to write.
    uint8_t scalar[32];
    uint32_t scalarLength = sizeof scalar;
    ASSERT_EQ(tc_EccExportPrivate(key.get(), scalar, &scalarLength), 0);
    Ecc only;
    // Importing with a null point of length 0 leaves a key that knows its curve and scalar only.
    // Encoding with the point must then fail, while the private-only form still succeeds.
    ASSERT_EQ(tc_EccImportPrivateKeyForCurve(scalar, 32, nullptr, 0, only.get(), TC_ECC_SECP256R1), 0);
    EXPECT_EQ(tc_EccKeyToDer(only.get(), out.data(), Size(out)), TC_ERR_ECC_PRIVATE_ONLY);
    EXPECT_GT(tc_EccPrivateKeyToDer(only.get(), out.data(), Size(out)), 0);
    Ecc empty;
    // Initialised but never given a curve or a number, so there is nothing to encode.
    EXPECT_EQ(tc_EccKeyToDer(empty.get(), out.data(), Size(out)), TC_ERR_BAD_ARG);
}

// Checks the heap use of the private encoders in two passes: a watch looks through each released
// block for the scalar, then a sweep makes allocations fail. The scalar is exported first, into a
// stack array, to serve as the search pattern.
TEST(EccKeyCodecs, HeapBuffersAreWipedAndReleased)
{
    tirntest::TestRng rng;
    Ecc key;
    ASSERT_EQ(tc_EccGenerateKey(rng.get(), 48, key.get(), TC_ECC_SECP384R1), 0);
    uint8_t scalar[48];
    uint32_t scalarLength = sizeof scalar;
    ASSERT_EQ(tc_EccExportPrivate(key.get(), scalar, &scalarLength), 0);
    {
        // No released block may still hold the scalar.
        int leftovers = 0;
        tirntest::ReleaseWatch watch([&](const uint8_t* block, size_t size) {
            // A block shorter than the 48-byte scalar cannot hold it. The search finds only a
            // whole, unbroken copy in exported byte order; a fragment or another word order would
            // go unnoticed.
            if (size >= sizeof scalar &&
                std::search(block, block + size, scalar, scalar + sizeof scalar) != block + size)
                leftovers++;
        });
        Bytes out(400);
        uint32_t length = Size(out);
        ASSERT_GT(tc_EccKeyToPkcs8(key.get(), out.data(), &length), 0);
        ASSERT_GT(tc_EccKeyToDer(key.get(), out.data(), Size(out)), 0);
        // Both counts are read while out is still alive. That buffer rightly holds the scalar as
        // the encoders' result, so its own release at the end of the scope must not be judged.
        EXPECT_EQ(watch.Live(), 0);
        EXPECT_EQ(leftovers, 0);
    }
    // Every allocation may fail: -125, nothing left behind.
    tirntest::AllocationFailureSweep([&](long) {
        // Buffer and length are made anew in each round, since a call may overwrite both.
        Bytes out(400);
        uint32_t length = Size(out);
        int ret = tc_EccKeyToPkcs8(key.get(), out.data(), &length);
        // A run either completes or reports TC_ERR_MEMORY; any other code would mean an allocation
        // failure was mistaken for a different error.
        EXPECT_TRUE(ret > 0 || ret == TC_ERR_MEMORY) << ret;
    });
}

TEST(EccKeyCodecs, MalformedPrivateKeys)
{
    // A P-256 key from RFC 6979 A.2.5 (x, then Ux || Uy).
    const std::string x = "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721";
    const std::string point = "04 60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6"
                              "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299";
    const std::string p256 = "06 08 2A 86 48 CE 3D 03 01 07";
    // Ready-made elements for the rows below: an OCTET STRING of 34 bytes in all, and a [1] of 70
    // (A1 44, then 03 42 00, then the 65-byte point).
    const std::string scalar = "04 20 " + x;
    const std::string pub = "A1 44 03 42 00 " + point;
    struct Case {
        const char* what;
        std::string der;
        int result;
    };
    // Rows carry hand-counted outer lengths, so a changed element needs a new one: the whole key
    // is 3 + 34 + 12 + 70 = 119 = 0x77. The oversized rows sit just past secp521r1, the largest
    // curve: a scalar of 67 bytes against 66, a point of 135 against 133. In the last row 0x41
    // counts the zero byte and 64 point bytes, a length no curve in the list has.
    const Case cases[] = {
        {"whole", "30 77 02 01 01 " + scalar + " A0 0A " + p256 + " " + pub, 0},
        {"scalar tagged 06", "30 77 02 01 01 06 20 " + x + " A0 0A " + p256 + " " + pub, 0},
        {"without [0]", "30 6B 02 01 01 " + scalar + " " + pub, 0},
        {"without [1]", "30 31 02 01 01 " + scalar + " A0 0A " + p256, 0},
        {"ending after the scalar", "30 25 02 01 01 " + scalar, 0},
        {"version of length 2", "30 78 02 02 00 01 " + scalar + " A0 0A " + p256 + " " + pub, TC_ERR_ASN_PARSE},
        {"not a SEQUENCE", "31 25 02 01 01 " + scalar, TC_ERR_ASN_PARSE},
        {"scalar tagged 02", "30 25 02 01 01 02 20 " + x, TC_ERR_ASN_PARSE},
        {"scalar of 67 bytes", "30 48 02 01 01 04 43 " + std::string(134, 'A'), TC_ERR_BUFFER},
        {"scalar overruns", "30 25 02 01 01 04 21 " + x, TC_ERR_ASN_PARSE},
        {"[0] of length 0", "30 27 02 01 01 " + scalar + " A0 00 " + pub.substr(0, 2), TC_ERR_ASN_PARSE},
        {"[0] in 0x80 form", "30 31 02 01 01 " + scalar + " A0 80 " + p256, TC_ERR_ASN_PARSE},
        {"[0] without an OID", "30 31 02 01 01 " + scalar + " A0 0A 04 08 2A 86 48 CE 3D 03 01 07", TC_ERR_ASN_OBJECT_ID},
        {"[0] not a table curve", "30 31 02 01 01 " + scalar + " A0 0A 06 08 2A 86 48 CE 3D 03 01 09", TC_ERR_ECC_CURVE_OID},
        // 1.2.840.10045.3.0.8 shares secp256r1's byte sum (526).
        {"[0] with secp256r1's sum", "30 31 02 01 01 " + scalar + " A0 0A 06 08 2A 86 48 CE 3D 03 00 08",
         TC_ERR_ECC_CURVE_OID},
        {"[2] where [1] belongs", "30 77 02 01 01 " + scalar + " A0 0A " + p256 + " A2 44 03 42 00 " + point,
         TC_ERR_ASN_ECC_KEY},
        {"[1] in 0x80 form", "30 35 02 01 01 " + scalar + " A0 0A " + p256 + " A1 80 03 00", TC_ERR_ASN_PARSE},
        {"[1] without a BIT STRING", "30 77 02 01 01 " + scalar + " A0 0A " + p256 + " A1 44 04 42 00 " + point,
         TC_ERR_ASN_BIT_STRING},
        {"[1] with an empty BIT STRING", "30 35 02 01 01 " + scalar + " A0 0A " + p256 + " A1 02 03 00",
         TC_ERR_BUFFER},
        {"[1] with set unused bits", "30 35 02 01 01 " + scalar + " A0 0A " + p256 + " A1 04 03 02 01 01",
         TC_ERR_ASN_PARSE},
        {"point of 135 bytes", "30 81 BF 02 01 01 " + scalar + " A0 0A " + p256 + " A1 81 8B 03 81 88 00 " +
                                   std::string(270, 'B'),
         TC_ERR_BUFFER},
        {"point off the curve's size", "30 6A 02 01 01 " + scalar + " A1 43 03 41 00 " + point.substr(0, 130 + 3),
         TC_ERR_ECC_BAD_ARG},
    };
    for (const Case& c : cases) {
        Bytes der = FromHex(c.der);
        Ecc key;
        uint32_t index = 0;
        EXPECT_EQ(tc_EccPrivateKeyDecode(der.data(), &index, key.get(), Size(der)), c.result) << c.what;
        // A failed decode must leave index where it was, so that a caller can try another format
        // at the same place.
        EXPECT_EQ(index, c.result == 0 ? der.size() : 0u) << c.what;
        if (c.result == 0) {
            // Holds for the rows without [0] as well, where the 65-byte point or the 32-byte
            // scalar is all there is to identify the curve.
            EXPECT_EQ(key.get()->dp->id, TC_ECC_SECP256R1) << c.what;
            uint8_t d[32];
            uint32_t dLength = sizeof d;
            ASSERT_EQ(tc_EccExportPrivate(key.get(), d, &dLength), 0);
            EXPECT_EQ(ToHex(d, dLength), ToHex(FromHex(x)));
        }
    }
    Ecc key;
    uint32_t index = 0;
    const uint8_t one = 0x30;
    // The pointer is valid and only the size is 0, so the refusal is due to the empty input and
    // not to a null argument.
    EXPECT_EQ(tc_EccPrivateKeyDecode(&one, &index, key.get(), 0), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_EccPrivateKeyDecode(&one, &index, nullptr, 1), TC_ERR_BAD_ARG);
}

TEST(EccKeyCodecs, MalformedPublicKeys)
{
    const std::string point = "04 60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6"
                              "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299";
    const std::string ecAlg = "06 07 2A 86 48 CE 3D 02 01";
    const std::string p256 = "06 08 2A 86 48 CE 3D 03 01 07";
    struct Case {
        const char* what;
        std::string der;
        int result;
    };
    // The accepted rows show what is not examined: the algorithm OID may be any OID, as the curve
    // OID decides, and the ECPrivateKey's scalar may be a single byte, as it is skipped. The curve
    // OID itself is compared byte by byte, so one with a matching sum is still unknown. A BIT
    // STRING length of 0x80 ends like an empty one, in TC_ERR_BUFFER.
    const Case cases[] = {
        {"named curve", "30 59 30 13 " + ecAlg + " " + p256 + " 03 42 00 " + point, 0},
        {"any algorithm OID", "30 55 30 0F 06 03 2A 03 04 " + p256 + " 03 42 00 " + point, 0},
        {"ECPrivateKey", "30 58 02 01 01 04 01 05 A0 0A " + p256 + " A1 44 03 42 00 " + point, 0},
        {"explicit parameters", "30 5B 30 15 " + ecAlg + " 30 0A 02 01 01 02 01 02 02 01 03 03 42 00 " + point,
         TC_ERR_ASN_PARSE},
        {"not a SEQUENCE", "31 59 30 13 " + ecAlg + " " + p256 + " 03 42 00 " + point, TC_ERR_ASN_PARSE},
        {"no algorithm OID", "30 59 30 13 04 07 2A 86 48 CE 3D 02 01 " + p256 + " 03 42 00 " + point,
         TC_ERR_ASN_OBJECT_ID},
        {"ends after the algorithm OID", "30 0B 30 09 " + ecAlg, TC_ERR_BUFFER},
        {"curve not an OID", "30 59 30 13 " + ecAlg + " 04 08 2A 86 48 CE 3D 03 01 07 03 42 00 " + point,
         TC_ERR_ASN_OBJECT_ID},
        {"unknown curve", "30 59 30 13 " + ecAlg + " 06 08 2A 86 48 CE 3D 03 01 09 03 42 00 " + point,
         TC_ERR_ECC_CURVE_OID},
        {"secp256r1's sum, other bytes", "30 59 30 13 " + ecAlg + " 06 08 2A 86 48 CE 3D 03 00 08 03 42 00 " + point,
         TC_ERR_ECC_CURVE_OID},
        {"no BIT STRING", "30 59 30 13 " + ecAlg + " " + p256 + " 04 42 00 " + point, TC_ERR_ASN_BIT_STRING},
        {"unused bits", "30 59 30 13 " + ecAlg + " " + p256 + " 03 42 01 " + point, TC_ERR_ASN_EXPECT_ZERO},
        {"BIT STRING 0x80 form", "30 17 30 13 " + ecAlg + " " + p256 + " 03 80", TC_ERR_BUFFER},
        {"empty BIT STRING", "30 17 30 13 " + ecAlg + " " + p256 + " 03 00", TC_ERR_BUFFER},
        {"compressed point", "30 39 30 13 " + ecAlg + " " + p256 + " 03 22 00 02" + point.substr(3, 64),
         TC_ERR_ASN_ECC_KEY},
        {"point of unknown form", "30 59 30 13 " + ecAlg + " " + p256 + " 03 42 00 05" + point.substr(2),
         TC_ERR_ASN_ECC_KEY},
        {"ECPrivateKey without [0]", "30 4C 02 01 01 04 01 05 A1 44 03 42 00 " + point, TC_ERR_ASN_ECC_KEY},
        {"ECPrivateKey without [1]", "30 12 02 01 01 04 01 05 A0 0A " + p256 + " 03 00", TC_ERR_ASN_ECC_KEY},
        {"ECPrivateKey ends after the curve", "30 10 02 01 01 04 01 05 A0 0A " + p256, TC_ERR_ASN_PARSE},
        {"ECPrivateKey [0] of length 0", "30 0A 02 01 01 04 01 05 A0 00 06 00", TC_ERR_ASN_PARSE},
    };
    for (const Case& c : cases) {
        Bytes der = FromHex(c.der);
        Ecc key;
        uint32_t index = 0;
        EXPECT_EQ(tc_EccPublicKeyDecode(der.data(), &index, key.get(), Size(der)), c.result) << c.what;
        EXPECT_EQ(index, c.result == 0 ? der.size() : 0u) << c.what;
        if (c.result == 0) {
            Bytes out(65);
            // Encoding without the algorithm gives back the bare 65-byte point, which can be
            // compared with the input directly for all three accepted forms.
            EXPECT_EQ(tc_EccPublicKeyEncode(key.get(), out.data(), 65, 0), 65) << c.what;
            EXPECT_EQ(ToHex(out), ToHex(FromHex(point))) << c.what;
        }
    }
}

TEST(EccKeyCodecs, RsaKeyMatch)
{
    if (!OpensslDir::Available())
        TIRN_MISSING() << "openssl not found";
    OpensslDir dir;
    // Makes one private key in traditional form, its public key as SubjectPublicKeyInfo and as
    // bare RSAPublicKey, and a second key's public half.
    ASSERT_TRUE(dir.Run("openssl genrsa -out k.pem 1024 && openssl rsa -in k.pem -traditional -outform DER -out k.der"
                        " && openssl rsa -in k.pem -pubout -outform DER -out spki.der"
                        " && openssl rsa -in k.pem -RSAPublicKey_out -outform DER -out pub.der"
                        " && openssl genrsa -out o.pem 1024 && openssl rsa -in o.pem -pubout -outform DER -out o.der"));
    const Bytes priv = dir.Read("k.der"), spki = dir.Read("spki.der"), pub = dir.Read("pub.der");
    const Bytes other = dir.Read("o.der");
    EXPECT_EQ(MatchPrivateKeyToPublic(priv.data(), Size(priv), spki.data(), Size(spki), TC_SUM_KEY_RSA), 1);
    EXPECT_EQ(MatchPrivateKeyToPublic(priv.data(), Size(priv), pub.data(), Size(pub), TC_SUM_KEY_RSA), 1);
    EXPECT_EQ(MatchPrivateKeyToPublic(priv.data(), Size(priv), other.data(), Size(other), TC_SUM_KEY_RSA),
              TC_ERR_MP_CMP);
    // The same modulus with another public exponent.
    Bytes changed = pub;
    // Guards the edit below. The file must end in the INTEGER 02 03 01 00 01, which is 65537;
    // changing the last byte gives 65539 with all lengths intact, so the DER still parses and only
    // the exponent can differ.
    ASSERT_EQ(ToHex(changed.data() + changed.size() - 5, 5), "0203010001");
    changed.back() = 0x03;
    EXPECT_EQ(MatchPrivateKeyToPublic(priv.data(), Size(priv), changed.data(), Size(changed), TC_SUM_KEY_RSA),
              TC_ERR_MP_CMP);
    // An algorithm the matcher does not handle answers 0, neither a match nor an error code.
    EXPECT_EQ(MatchPrivateKeyToPublic(priv.data(), Size(priv), spki.data(), Size(spki), TC_SUM_KEY_DH), 0);
    // The sum chooses the decoder for the private key, so an RSA key announced as EC fails in
    // parsing and never reaches a comparison.
    EXPECT_EQ(MatchPrivateKeyToPublic(priv.data(), Size(priv), spki.data(), Size(spki), TC_SUM_KEY_EC),
              TC_ERR_ASN_PARSE);
    EXPECT_EQ(MatchPrivateKeyToPublic(spki.data(), Size(spki), spki.data(), Size(spki), TC_SUM_KEY_RSA),
              TC_ERR_ASN_PARSE);
    EXPECT_EQ(MatchPrivateKeyToPublic(nullptr, 0, spki.data(), Size(spki), TC_SUM_KEY_RSA), TC_ERR_BAD_ARG);
}

// ECDH with peer keys given as SubjectPublicKeyInfo, malformed ones included.
TEST(EccKeyCodecs, WycheproofEcdhOverSpki)
{
    tirntest::TestRng rng;
    const auto files = {"ecdh_secp224r1_test.json", "ecdh_secp256r1_test.json", "ecdh_secp384r1_test.json",
                        "ecdh_secp521r1_test.json"};
    const std::string missing = tirntest::EachWycheproof(files, [&](const char* file, const tirntest::Json& doc) {
        // The SubjectPublicKeyInfo reader takes the point after some malformed
        // outer forms (long-form lengths, altered OIDs) and refuses others.
        tirntest::WycheproofTally tally(file, doc,
                                        {tirntest::kRejectsCompressed, tirntest::kRejectsUnnamedCurve,
                                         {"InvalidAsn", tirntest::Expect::kEitherWay,
                                          "the key reader is lenient with some malformed outer DER"}});
        for (const auto& group : doc["testGroups"]) {
            for (const auto& t : group["tests"]) {
                Bytes pubDer = tirntest::HexField(t, "public");
                // The private values can carry leading zero bytes, such as a sign byte; they are
                // dropped so that the import sees only the number.
                Bytes priv = dertest::StripZeros(tirntest::HexField(t, "private"));
                Bytes shared = tirntest::HexField(t, "shared");
                Ecc pub, own;
                uint32_t index = 0;
                // An empty key never reaches the decoder and counts as refused, with -1 in the
                // detail text.
                int ret = pubDer.empty() ? -1 : tc_EccPublicKeyDecode(pubDer.data(), &index, pub.get(), Size(pubDer));
                std::string detail = "decode " + std::to_string(ret);
                if (ret == 0) {
                    // The bare scalar names no curve, so it is imported on whichever curve the
                    // peer's key decoded to. A key that decodes to the wrong curve then shows up
                    // as a failed import or a different secret.
                    ret = tc_EccImportPrivateKeyForCurve(priv.data(), Size(priv), nullptr, 0, own.get(),
                                                         pub.get()->dp->id);
                    detail += " import " + std::to_string(ret);
                }
                // 66 bytes hold the largest secret, the X coordinate on secp521r1. The length goes
                // in as room and comes back as size, so it is set again for each vector.
                Bytes secret(66);
                uint32_t secretLength = Size(secret);
                if (ret == 0) {
                    // The random source is attached to the private key before the agreement, since
                    // tc_EccSharedSecret has no parameter for one.
                    tc_EccSetRng(own.get(), rng.get());
                    ret = tc_EccSharedSecret(own.get(), pub.get(), secret.data(), &secretLength);
                    detail += " ecdh " + std::to_string(ret);
                }
                // Success alone is not acceptance: the secret must also equal the expected one, so
                // a wrong result on a valid vector is recorded as a rejection and reported.
                bool accepted = ret == 0 && ToHex(secret.data(), secretLength) == ToHex(shared);
                tally.Record(t, accepted, detail);
            }
        }
        tally.Check();
    });
    TIRN_MISSING_VECTORS(missing);
}

TEST(EccKeyCodecs, CertificateKeyMatch)
{
    if (!OpensslDir::Available())
        TIRN_MISSING() << "openssl not found";
    OpensslDir dir;
    ASSERT_TRUE(dir.Run("openssl ecparam -name prime256v1 -genkey -noout -out ec.pem"
                        " && openssl ec -in ec.pem -outform DER -out ec.der"
                        " && openssl req -x509 -new -key ec.pem -subj /CN=ec -days 2 -outform DER -out ec.crt"
                        " && openssl genrsa -out rsa.pem 2048 && openssl rsa -in rsa.pem -traditional -outform DER -out rsa.der"
                        " && openssl req -x509 -new -key rsa.pem -subj /CN=rsa -days 2 -outform DER -out rsa.crt"));
    const Bytes ecKey = dir.Read("ec.der"), rsaKey = dir.Read("rsa.der");
    struct Case {
        const char* cert;
        const Bytes* key;
        int result;
    };
    // The certificate's key type selects the decoder. An EC key checked against the RSA
    // certificate is therefore read as RSA and fails with TC_ERR_ASN_RSA_KEY, before any pair is
    // compared.
    const Case cases[] = {{"ec.crt", &ecKey, 1}, {"rsa.crt", &rsaKey, 1}, {"rsa.crt", &ecKey, TC_ERR_ASN_RSA_KEY}};
    for (const Case& c : cases) {
        const Bytes der = dir.Read(c.cert);
        DecodedCert cert;
        // ParseAndVerifyCert takes no buffer and works on the one given here, so der is declared
        // before cert and stays alive until FreeDecodedCert.
        tirn::InitDecodedCert(&cert, der.data(), Size(der), nullptr);
        ASSERT_EQ(tirn::ParseAndVerifyCert(&cert, 0, 0, nullptr), 0) << c.cert;
        EXPECT_EQ(tc_CertCheckPrivateKey(c.key->data(), Size(*c.key), &cert), c.result) << c.cert;
        EXPECT_EQ(tc_CertCheckPrivateKey(nullptr, 0, &cert), TC_ERR_BAD_ARG);
        tirn::FreeDecodedCert(&cert);
    }
    // An EC key against another EC certificate's key fails the pair check.
    ASSERT_TRUE(dir.Run("openssl ecparam -name prime256v1 -genkey -noout -outform DER -out other.der"));
    const Bytes other = dir.Read("other.der");
    const Bytes der = dir.Read("ec.crt");
    DecodedCert cert;
    tirn::InitDecodedCert(&cert, der.data(), Size(der), nullptr);
    ASSERT_EQ(tirn::ParseAndVerifyCert(&cert, 0, 0, nullptr), 0);
    EXPECT_LT(tc_CertCheckPrivateKey(other.data(), Size(other), &cert), 0);
    tirn::FreeDecodedCert(&cert);
    EXPECT_EQ(tc_CertCheckPrivateKey(ecKey.data(), Size(ecKey), nullptr), TC_ERR_BAD_ARG);
}
