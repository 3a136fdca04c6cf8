// DER readers and writers, the OID table, DigestInfo and the serial codec.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "hex.h"
#include "process.h"
#include "tirncrypt/asn.h"
#include "tirncrypt/error.h"

using tirntest::Bytes;
using tirntest::FromHex;
using tirntest::ToHex;

namespace {

// A reader under test: input, index in/out, maxIndex; answers its result.
using Reader = std::function<int(const uint8_t*, uint32_t*, uint32_t)>;

// One row of a reader's table. The strings are kept as pointers, so they must outlive the run,
// which is why the tables use literals or named constants.
struct ReaderCase {
    const char* what;
    const char* input;   // hex
    int maxIndex;        // -1: the input length
    int result;          // expected answer
    uint32_t indexAfter; // expected index (the start, 0, when it fails)
};

// Runs each row from index 0. The reader is a lambda that folds its outputs into one int, so a
// single expected number can check both the error code and the length or sum.
void RunReaderCases(const char* reader, const Reader& read, std::initializer_list<ReaderCase> cases)
{
    for (const ReaderCase& c : cases) {
        Bytes in = FromHex(c.input);
        // An exact-size heap copy, so an overread shows under the sanitizer.
        std::vector<uint8_t> exact(in.begin(), in.end());
        // data() of an empty vector may be null, and a null input takes the argument check instead
        // of the bounds check. A real pointer with maxIndex 0 tests the empty input itself.
        static const uint8_t none[1] = {0xEE};
        const uint8_t* data = exact.empty() ? none : exact.data();
        uint32_t maxIndex = c.maxIndex < 0 ? static_cast<uint32_t>(exact.size()) : c.maxIndex;
        uint32_t index = 0;
        int got = read(data, &index, maxIndex);
        EXPECT_EQ(got, c.result) << reader << ": " << c.what;
        // The index is checked on failures too. Most failing readers must leave it at 0, but
        // ReadOid has moved past the element when it refuses an unknown OID.
        EXPECT_EQ(index, c.indexAfter) << reader << ": " << c.what;
    }
}

} // namespace

TEST(DerReaders, Lengths)
{
    auto read = [](const uint8_t* in, uint32_t* idx, uint32_t max) {
        int len = -1;
        return ReadDerLength(in, idx, &len, max);
    };
    // A byte below 0x80 is the length itself; 0x80 + n announces n big-endian length bytes. So 82
    // 00 01 AA gives length 1 at index 3, with AA as the content. 81 80 asks for 128 bytes that
    // are not there, which is a buffer error, while a length that does not fit an int is a parse
    // error.
    RunReaderCases("ReadDerLength", read,
                   {
                       {"short form", "03 AA BB CC", -1, 3, 1},
                       {"zero", "00", -1, 0, 1},
                       {"0x80 reads as 0", "80", -1, 0, 1},
                       {"long form, content missing", "81 80", -1, TC_ERR_BUFFER, 0},
                       {"non-minimal long form kept", "81 02 AA BB", -1, 2, 2},
                       {"two length bytes", "82 00 01 AA", -1, 1, 3},
                       {"five length bytes", "85 00 00 00 00 01 AA", -1, TC_ERR_ASN_PARSE, 0},
                       {"2^31", "84 80 00 00 00", -1, TC_ERR_ASN_PARSE, 0},
                       {"2^31 - 1 past the end", "84 7F FF FF FF", -1, TC_ERR_BUFFER, 0},
                       {"length bytes cut", "82 01", -1, TC_ERR_BUFFER, 0},
                       {"content past maxIndex", "03 AA BB CC", 3, TC_ERR_BUFFER, 0},
                       {"no byte", "", -1, TC_ERR_BUFFER, 0},
                   });

    // A wide index near the top of the range must not wrap around.
    const uint8_t big[] = {0x84, 0x7F, 0xFF, 0xFF, 0xFF};
    // The array ends after the length bytes, so the reader may compare numbers but not touch the
    // content. Here 5 + 0x7FFFFFFF = 0x80000004, which is past the range of a signed int yet below
    // the bound.
    uint32_t index = 0;
    int len = 0;
    EXPECT_EQ(ReadDerLength(big, &index, &len, 0xFFFFFFFFu), 0x7FFFFFFF);
    EXPECT_EQ(index, 5u);

    // Without the content check only the length bytes must fit.
    const uint8_t longer[] = {0x82, 0x01, 0x00};
    index = 0;
    // 82 01 00 means 256. The last argument 0 turns the content check off, so three bytes of input
    // are enough.
    EXPECT_EQ(ReadDerLengthChecked(longer, &index, &len, 3, 0), 256);
    EXPECT_EQ(index, 3u);
    index = 0;
    // A bound of 2 cuts off the second length byte, and that is refused even without the content
    // check.
    EXPECT_EQ(ReadDerLengthChecked(longer, &index, &len, 2, 0), TC_ERR_BUFFER);
    EXPECT_EQ(ReadDerLength(nullptr, &index, &len, 2), TC_ERR_BAD_ARG);

    uint8_t tag = 0;
    index = 0;
    // The tag reader hands back whatever byte stands at the index, here 0x82, and moves on by one
    // without judging it.
    EXPECT_EQ(ReadDerTag(longer, &index, &tag, 3), 0);
    EXPECT_EQ(tag, 0x82);
    EXPECT_EQ(index, 1u);
    // An index equal to the bound leaves no byte to read.
    index = 3;
    EXPECT_EQ(ReadDerTag(longer, &index, &tag, 3), TC_ERR_BUFFER);
    EXPECT_EQ(ReadDerTag(longer, nullptr, &tag, 3), TC_ERR_BAD_ARG);
}

TEST(DerReaders, TagHeaders)
{
    auto seq = [](const uint8_t* in, uint32_t* idx, uint32_t max) {
        int len = -1;
        return ReadSequenceHeader(in, idx, &len, max);
    };
    // ReadSequenceHeader turns failures of the length into a parse error: 30 82 00 is cut in the
    // same way as the 82 01 that ReadDerLength answers with a buffer error. In the nested row the
    // outer length needs 2 + 4 = 6 bytes against a bound of 4.
    RunReaderCases("ReadSequenceHeader", seq,
                   {
                       {"sequence", "30 02 05 00", -1, 2, 2},
                       {"0x80 form is empty", "30 80", -1, 0, 2},
                       {"long form", "30 81 01 00", -1, 1, 3},
                       {"other tag", "31 00", -1, TC_ERR_ASN_PARSE, 0},
                       {"no length byte", "30", -1, TC_ERR_ASN_PARSE, 0},
                       {"length bytes cut", "30 82 00", -1, TC_ERR_ASN_PARSE, 0},
                       {"content overruns", "30 03 05 00", -1, TC_ERR_ASN_PARSE, 0},
                       {"nested overrun of the bound", "30 04 30 03 05 00", 4, TC_ERR_ASN_PARSE, 0},
                       {"five length bytes", "30 85 00 00 00 00 00", -1, TC_ERR_ASN_PARSE, 0},
                       {"empty", "", -1, TC_ERR_ASN_PARSE, 0},
                   });
    auto set = [](const uint8_t* in, uint32_t* idx, uint32_t max) {
        int len = -1;
        return ReadSetHeader(in, idx, &len, max);
    };
    RunReaderCases("ReadSetHeader", set,
                   {{"set", "31 01 00", -1, 1, 2}, {"sequence tag", "30 01 00", -1, TC_ERR_ASN_PARSE, 0}});
    auto octets = [](const uint8_t* in, uint32_t* idx, uint32_t max) {
        int len = -1;
        return ReadOctetStringHeader(in, idx, &len, max);
    };
    RunReaderCases("ReadOctetStringHeader", octets,
                   {{"octets", "04 01 AA", -1, 1, 2},
                    {"0x80 form is empty", "04 80", -1, 0, 2},
                    {"overrun", "04 02 AA", -1, TC_ERR_ASN_PARSE, 0}});
    auto oidHeader = [](const uint8_t* in, uint32_t* idx, uint32_t max) {
        // ReadOidHeader answers 0 on success and gives the length through its argument, unlike the
        // readers above that return the length, so the lambda picks whichever value the table
        // should see.
        int len = -1;
        int ret = ReadOidHeader(in, idx, &len, max);
        return ret == 0 ? len : ret;
    };
    // The kinds of failure keep separate codes here: no tag byte is a buffer error, a wrong tag an
    // object-id error, and content past the bound a parse error.
    RunReaderCases("ReadOidHeader", oidHeader,
                   {{"oid", "06 01 2A", -1, 1, 2},
                    {"no byte", "", -1, TC_ERR_BUFFER, 0},
                    {"other tag", "05 00", -1, TC_ERR_ASN_OBJECT_ID, 0},
                    {"overrun", "06 02 2A", -1, TC_ERR_ASN_PARSE, 0}});
    auto version = [](const uint8_t* in, uint32_t* idx, uint32_t max) {
        return ReadVersionByte(in, idx, nullptr, max);
    };
    // The version byte is read unsigned, so FF is 255 and cannot be taken for a negative error
    // code. Any length but 1 is a version error.
    RunReaderCases("ReadVersionByte", version,
                   {{"version 2", "02 01 02", -1, 2, 3},
                    {"version 255", "02 01 FF", -1, 255, 3},
                    {"length 2", "02 02 00 01", -1, TC_ERR_ASN_VERSION, 0},
                    {"other tag", "04 01 00", -1, TC_ERR_ASN_PARSE, 0},
                    {"two bytes", "02 01", -1, TC_ERR_ASN_PARSE, 0}});

    // The unchecked form lets the content pass the bound; the header does not.
    const uint8_t cut[] = {0x30, 0x10, 0x00};
    uint32_t index = 0;
    int len = 0;
    // 30 10 promises 16 content bytes and one follows. Without the check the header still gives 16
    // and stops at index 2, where the content starts.
    EXPECT_EQ(ReadSequenceHeaderChecked(cut, &index, &len, 3, 0), 16);
    EXPECT_EQ(index, 2u);
    index = 0;
    EXPECT_EQ(ReadSequenceHeaderChecked(cut, &index, &len, 3, 1), TC_ERR_ASN_PARSE);
    // A null input is a parse error from this reader, where ReadDerLength answers bad argument.
    EXPECT_EQ(ReadSequenceHeader(nullptr, &index, &len, 3), TC_ERR_ASN_PARSE);
}

TEST(DerReaders, IntegerSignPad)
{
    // DER wants the shortest INTEGER, so the first nine bits must not be all equal: 00 7F and FF
    // 80 are refused, while 00 80 needs its pad. That pad is left out of the length, so 02 02 00
    // 80 gives length 1 at index 3.
    auto header = [](const uint8_t* in, uint32_t* idx, uint32_t max) {
        int len = -1;
        int ret = ReadIntegerHeader(in, idx, &len, max);
        return ret == 0 ? len : ret;
    };
    // The answer is the magnitude length, the index its first byte.
    RunReaderCases("ReadIntegerHeader", header,
                   {
                       {"00 7F: needless pad", "02 02 00 7F", -1, TC_ERR_ASN_PARSE, 0},
                       {"00 80: pad dropped", "02 02 00 80", -1, 1, 3},
                       {"FF 80: needless sign", "02 02 FF 80", -1, TC_ERR_ASN_PARSE, 0},
                       {"FF 7F: a magnitude", "02 02 FF 7F", -1, 2, 2},
                       {"negative one-byte value as magnitude", "02 01 80", -1, 1, 2},
                       {"single zero", "02 01 00", -1, 1, 2},
                       {"empty INTEGER", "02 00", -1, 0, 2},
                       {"0x80 form", "02 80", -1, 0, 2},
                       {"other tag", "03 01 00", -1, TC_ERR_ASN_PARSE, 0},
                       {"overrun", "02 03 01 02", -1, TC_ERR_ASN_PARSE, 0},
                   });

    // The same number serves all the calls below and is not set up here, so ReadDerInteger has to
    // replace whatever it held.
    BigInt a;
    auto value = [&](const char* hex, int expect, const char* radix16) {
        Bytes in = FromHex(hex);
        uint32_t index = 0;
        // A failed ASSERT leaves just this lambda, so the values after it are still tried.
        ASSERT_EQ(ReadDerInteger(&a, in.data(), &index, static_cast<uint32_t>(in.size())), expect) << hex;
        if (expect != 0)
            return;
        EXPECT_EQ(index, in.size());
        char text[64];
        ASSERT_EQ(mp_toradix(&a, text, 16), 0);
        EXPECT_STREQ(text, radix16) << hex;
    };
    value("02 02 00 80", 0, "80");
    // Read as a signed number FF 7F would be -129; the reader takes the bytes as a magnitude,
    // 65407.
    value("02 02 FF 7F", 0, "FF7F");
    // Empty content and the 0x80 form both load as zero, which mp_toradix prints as two digits.
    value("02 00", 0, "00");
    value("02 80", 0, "00");
    value("02 02 00 7F", TC_ERR_ASN_PARSE, "");
}

TEST(DerReaders, IntegerAboveTheBigIntegerSizeIsRefused)
{
    // 544 bytes still load; 545 would have been cut to the low 544 bytes.
    for (int bytes : {544, 545, 700}) {
        // The two-byte length form covers all three sizes: 544 is 0x0220, giving the header 02 82
        // 02 20.
        Bytes der = {0x02, 0x82, static_cast<uint8_t>(bytes >> 8), static_cast<uint8_t>(bytes)};
        // A first byte of 01 needs no sign pad and is not zero, so the magnitude is exactly as
        // long as the content.
        for (int i = 0; i < bytes; i++)
            der.push_back(static_cast<uint8_t>(i == 0 ? 0x01 : i));
        BigInt a;
        mp_init(&a);
        // A starting value of 7 lets the failure branch tell a number that was cleared from one
        // that was left alone.
        mp_set_digit(&a, 7);
        uint32_t index = 0;
        int ret = ReadDerInteger(&a, der.data(), &index, static_cast<uint32_t>(der.size()));
        if (bytes <= 544) {
            EXPECT_EQ(ret, 0);
            EXPECT_EQ(mp_unsigned_bin_size(&a), bytes);
            EXPECT_EQ(index, der.size());
        } else {
            // A refusal must have no partial effect: the number is zero and the index is still at
            // the start, so the caller cannot go on with a shortened value.
            EXPECT_EQ(ret, TC_ERR_ASN_GET_INT) << bytes;
            EXPECT_TRUE(mp_is_zero(&a));
            EXPECT_EQ(index, 0u);
        }
    }
}

TEST(DerReaders, BitStrings)
{
    for (int zeroUnused : {0, 1}) {
        // The length counts the bytes after the unused-bits byte, so 03 03 00 AB CD gives 2. A
        // valid unused count is below 8, so multiplying the length by 16 keeps the two values
        // apart in one int.
        auto read = [zeroUnused](const uint8_t* in, uint32_t* idx, uint32_t max) {
            int len = -1;
            uint8_t unused = 0xEE;
            int ret = ReadBitStringHeader(in, idx, &len, max, zeroUnused, &unused);
            return ret == 0 ? len * 16 + unused : ret;
        };
        // With zeroUnused set, an unused count other than 0 is refused. Without it, count 7 over
        // the byte 80 is fine, because the seven low bits are clear: 1 * 16 + 7 = 23, at index 3.
        int sevenUnused = zeroUnused ? TC_ERR_ASN_EXPECT_ZERO : 1 * 16 + 7;
        // Count 1 over the byte 01 has its one unused bit set, and a count of 8 is out of range;
        // both give the same code in each mode.
        int oneBitSet = zeroUnused ? TC_ERR_ASN_EXPECT_ZERO : TC_ERR_ASN_PARSE;
        uint32_t sevenIndex = zeroUnused ? 0 : 3;
        // Answer: content length * 16 + unused count.
        RunReaderCases(zeroUnused ? "ReadBitStringHeader(zero)" : "ReadBitStringHeader", read,
                       {
                           {"plain", "03 03 00 AB CD", -1, 2 * 16, 3},
                           {"only the unused byte", "03 01 00", -1, 0, 3},
                           {"one unused bit set", "03 02 01 01", -1, oneBitSet, 0},
                           {"seven unused bits clear", "03 02 07 80", -1, sevenUnused, sevenIndex},
                           {"unused count 8", "03 02 08 00", -1, oneBitSet, 0},
                           {"zero length", "03 00", -1, TC_ERR_BUFFER, 0},
                           {"0x80 form", "03 80 00", -1, TC_ERR_BUFFER, 0},
                           {"other tag", "04 01 00", -1, TC_ERR_ASN_BIT_STRING, 0},
                           {"no byte", "", -1, TC_ERR_ASN_BIT_STRING, 0},
                           {"no length byte", "03", -1, TC_ERR_ASN_PARSE, 0},
                           {"overrun", "03 03 00 AB", -1, TC_ERR_ASN_PARSE, 0},
                       });
    }
    const uint8_t plain[] = {0x03, 0x02, 0x00, 0xFF};
    uint32_t index = 0;
    // The length and unused-count outputs are optional: null for both still checks the header and
    // moves the index.
    EXPECT_EQ(ReadBitStringHeader(plain, &index, nullptr, 4, 1, nullptr), 0);
    EXPECT_EQ(index, 3u);
}

TEST(DerReaders, OidsByKind)
{
    // Builds a reader for one OID kind. The sum starts at 12345 so that a failure can be seen to
    // set it to 0, which keeps a caller from using an old sum.
    auto readAs = [](int kind) {
        return [kind](const uint8_t* in, uint32_t* idx, uint32_t max) {
            uint32_t sum = 12345;
            int ret = ReadOid(in, idx, &sum, kind, max);
            if (ret != 0) {
                EXPECT_EQ(sum, 0u);
                return ret;
            }
            return static_cast<int>(sum);
        };
    };
    // sha1WithRSAEncryption, and a foreign OID 1.2.840.113549.1.1.1.4 of the
    // same byte sum 649.
    const char* sha1Rsa = "06 09 2A 86 48 86 F7 0D 01 01 05";
    // The sum adds up the content bytes. rsaEncryption comes to 645, so one more byte of 04 gives
    // 649, the same as ending in 05 instead of 01.
    const char* foreign649 = "06 0A 2A 86 48 86 F7 0D 01 01 01 04";
    // 0x55 + 0x1D + 0x0F = 129. A sum the table lacks, such as 213 for the second row, is passed
    // through for the caller to deal with.
    RunReaderCases("ReadOid(kind 6)", readAs(TC_OID_CERT_EXTENSION),
                   {{"keyUsage", "06 03 55 1D 0F", -1, 129, 5},
                    {"unknown extension keeps its sum", "06 03 55 1D 63", -1, 0x55 + 0x1D + 0x63, 5}});
    // No hash has the sum 129, so there are no bytes to compare and the sum is returned. 649 is
    // the sum of MD5, so the bytes are compared, and the signature OID fails.
    RunReaderCases("ReadOid(kind 0)", readAs(TC_OID_HASH),
                   {{"keyUsage bytes unchecked", "06 03 55 1D 0F", -1, 129, 5},
                    {"MD5 sum with other bytes", sha1Rsa, -1, TC_ERR_ASN_UNKNOWN_OID, 11}});
    // The same 649 is right or wrong depending on the bytes behind it. On a mismatch the index is
    // already past the element, at 11 + 1 = 12 for the longer OID, while header failures leave it
    // at 0.
    RunReaderCases("ReadOid(kind 1)", readAs(TC_OID_SIGNATURE),
                   {{"sha1WithRSAEncryption", sha1Rsa, -1, 649, 11},
                    {"sum collision", foreign649, -1, TC_ERR_ASN_UNKNOWN_OID, 12},
                    {"0x80 form", "06 80", -1, 0, 2},
                    {"no byte", "", -1, TC_ERR_BUFFER, 0},
                    {"other tag", "05 00", -1, TC_ERR_ASN_OBJECT_ID, 0},
                    {"overrun", "06 03 55 1D", -1, TC_ERR_ASN_PARSE, 0},
                    {"five length bytes", "06 85 00 00 00 00 01 55", -1, TC_ERR_ASN_PARSE, 0}});
    // With this kind the reader has no table to compare with, so the caller gets the sum alone and
    // must not take it as proof of which OID was read.
    RunReaderCases("ReadOid(any)", readAs(TC_OID_ANY), {{"collision unchecked", foreign649, -1, 649, 12}});
    // Curves are the curve table's: 1.2.840.10045.3.0.8 shares secp256r1's sum.
    RunReaderCases("ReadOid(kind 3)", readAs(TC_OID_CURVE),
                   {{"secp256r1", "06 08 2A 86 48 CE 3D 03 01 07", -1, 526, 10},
                    {"secp384r1", "06 05 2B 81 04 00 22", -1, 210, 7},
                    {"foreign sum 526", "06 08 2A 86 48 CE 3D 03 00 08", -1, TC_ERR_ASN_UNKNOWN_OID, 10}});

    // Sums 150 and 753 are known extensions, so foreign OIDs with those
    // sums are refused instead of being taken for them.
    RunReaderCases("ReadOid(kind 6)", readAs(TC_OID_CERT_EXTENSION),
                   {{"policyConstraints", "06 03 55 1D 24", -1, 150, 5},
                    {"foreign sum 150", "06 03 55 1C 25", -1, TC_ERR_ASN_UNKNOWN_OID, 5},
                    {"netscape cert type", "06 09 60 86 48 01 86 F8 42 01 01", -1, 753, 11},
                    {"foreign sum 753", "06 09 60 86 48 01 86 F8 42 00 02", -1, TC_ERR_ASN_UNKNOWN_OID, 11}});
}

TEST(DerReaders, AlgorithmIdentifier)
{
    // The result is the OID sum or the error. On success the index ends after a NULL if one
    // follows the OID, even when the SEQUENCE length does not cover it; other parameters stay
    // unread. With a curve OID behind it, the index stops at 2 + 2 + 7 = 11, where the caller
    // reads on.
    auto read = [](int kind) {
        return [kind](const uint8_t* in, uint32_t* idx, uint32_t max) {
            uint32_t sum = 1;
            int ret = ReadAlgorithmIdentifier(in, idx, &sum, kind, max);
            return ret == 0 ? static_cast<int>(sum) : ret;
        };
    };
    // Spelled out: the case table keeps only pointers.
    RunReaderCases("ReadAlgorithmIdentifier", read(TC_OID_KEY),
                   {
                       {"rsaEncryption with NULL", "30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00", -1, 645, 15},
                       {"without NULL", "30 0B 06 09 2A 86 48 86 F7 0D 01 01 01", -1, 645, 13},
                       {"NULL with content", "30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 01 00", -1,
                        TC_ERR_ASN_EXPECT_ZERO, 0},
                       {"NULL past the SEQUENCE", "30 0B 06 09 2A 86 48 86 F7 0D 01 01 01 05 00", -1, 645, 15},
                       {"NULL without length", "30 0B 06 09 2A 86 48 86 F7 0D 01 01 01 05", -1, TC_ERR_BUFFER, 0},
                       {"curve parameter left", "30 13 06 07 2A 86 48 CE 3D 02 01 06 08 2A 86 48 CE 3D 03 01 07",
                        -1, 518, 11},
                       {"not a SEQUENCE", "31 02 05 00", -1, TC_ERR_ASN_PARSE, 0},
                       {"OID tag", "30 02 05 00", -1, TC_ERR_ASN_OBJECT_ID, 0},
                       {"OID overrun", "30 03 06 05 2A", -1, TC_ERR_ASN_OBJECT_ID, 0},
                       {"SEQUENCE overrun", "30 0E 06 09 2A 86 48 86 F7 0D 01 01 01 05 00", -1, TC_ERR_ASN_PARSE, 0},
                   });
    // ReadOid calls this collision an unknown OID and moves on, but here it becomes an object-id
    // error with the index put back to 0. The same code covers a wrong OID tag and an OID overrun.
    RunReaderCases("ReadAlgorithmIdentifier", read(TC_OID_SIGNATURE),
                   {{"collision inside", "30 0C 06 0A 2A 86 48 86 F7 0D 01 01 01 04", -1,
                     TC_ERR_ASN_OBJECT_ID, 0}});
}

TEST(DerWriters, Headers)
{
    struct Case {
        uint32_t length;
        const char* der;
    };
    // The rows sit on both sides of each change of form: 0x7F is one byte, 0x80 takes the prefix
    // 81, 0x100 takes 82, and so on up to the largest length that fits an int.
    for (const Case& c : std::initializer_list<Case>{{0, "00"},
                                                     {0x7F, "7F"},
                                                     {0x80, "81 80"},
                                                     {0xFF, "81 FF"},
                                                     {0x100, "82 01 00"},
                                                     {0xFFFF, "82 FF FF"},
                                                     {0x10000, "83 01 00 00"},
                                                     {0x1000000, "84 01 00 00 00"},
                                                     {0x7FFFFFFF, "84 7F FF FF FF"}}) {
        uint8_t out[8] = {};
        Bytes want = FromHex(c.der);
        // A null output asks for the size alone, so a caller can measure first and write later;
        // both calls must give the same count.
        EXPECT_EQ(WriteDerLength(c.length, nullptr), static_cast<int>(want.size()));
        ASSERT_EQ(WriteDerLength(c.length, out), static_cast<int>(want.size()));
        EXPECT_EQ(ToHex(out, want.size()), ToHex(want)) << c.length;

        // What is written reads back as the same length.
        Bytes element = {0x30};
        // A SEQUENCE tag in front turns the bare length into a header. It is read back without the
        // content check because no content follows.
        element.insert(element.end(), want.begin(), want.end());
        uint32_t index = 0;
        int len = 0;
        EXPECT_EQ(ReadSequenceHeaderChecked(element.data(), &index, &len,
                                            static_cast<uint32_t>(element.size()), 0),
                  static_cast<int>(c.length));
    }

    uint8_t out[16];
    // out is reused by all the writers below, so the count returned by a writer decides how many
    // bytes are compared. A negative error code must not be passed in here.
    auto written = [&](int n) { return ToHex(out, static_cast<size_t>(n)); };
    EXPECT_EQ(written(WriteSequenceHeader(0x80, out)), "308180");
    EXPECT_EQ(WriteSequenceHeader(0x80, nullptr), 3);
    EXPECT_EQ(written(WriteSetHeader(3, out)), "3103");
    EXPECT_EQ(written(WriteOctetStringHeader(0x100, out)), "04820100");
    EXPECT_EQ(written(WriteOidHeader(9, out)), "0609");
    // The second argument is the first byte of the number. With its top bit set, a 00 pad is
    // written and counted: 32 + 1 = 33 = 0x21. With 0x7F the length stays 0x20 and no pad is
    // written.
    EXPECT_EQ(written(WriteIntegerHeader(32, 0x80, out)), "022100");
    EXPECT_EQ(WriteIntegerHeader(32, 0x80, nullptr), 3);
    EXPECT_EQ(written(WriteIntegerHeader(32, 0x7F, out)), "0220");
    // The length includes the unused-bits byte, so 65 content bytes give 66 = 0x42, followed by
    // the count 00.
    EXPECT_EQ(written(WriteBitStringHeader(65, 0, out)), "034200");
    EXPECT_EQ(WriteBitStringHeader(65, 0, nullptr), 3);
    // A last argument of 1 wraps the INTEGER in an explicit context tag 0, whose length 3 covers
    // 02 01 02.
    EXPECT_EQ(written(WriteVersionInteger(2, out, 1)), "a003020102");
    EXPECT_EQ(written(WriteVersionInteger(1, out, 0)), "020101");
    EXPECT_EQ(WriteVersionInteger(1, nullptr, 0), TC_ERR_BAD_ARG);
    // The first argument is the universal tag being replaced. SEQUENCE (16) and SET (17) keep the
    // constructed bit, so 0x80 + 0x20 + 3 gives A3, while OCTET STRING (4) stays primitive: 0x80 +
    // 2 gives 82.
    EXPECT_EQ(written(WriteContextTagHeader(16, 3, 5, out)), "a305");
    EXPECT_EQ(written(WriteContextTagHeader(17, 0, 5, out)), "a005");
    EXPECT_EQ(written(WriteContextTagHeader(4, 2, 0x81, out)), "828181");
    EXPECT_EQ(written(WriteExplicitTagHeader(1, 0x44, out)), "a144");
}

TEST(DerWriters, AlgorithmIdentifier)
{
    uint8_t out[32];
    // The OID element is 11 bytes and the NULL 2, so the SEQUENCE length is 13 = 0x0D and the
    // whole is 15, which the null-output call below also gives.
    int n = WriteAlgorithmIdentifier(TC_SUM_KEY_RSA, out, TC_OID_KEY, 0);
    EXPECT_EQ(ToHex(out, static_cast<size_t>(n)), "300d06092a864886f70d0101010500");
    EXPECT_EQ(WriteAlgorithmIdentifier(TC_SUM_KEY_RSA, nullptr, TC_OID_KEY, 0), 15);

    // ECDSA signature algorithms are written without a NULL, so the length is just the 10 bytes of
    // the OID element. The RSA signature after it does carry one.
    n = WriteAlgorithmIdentifier(TC_SUM_ECDSA_SHA256, out, TC_OID_SIGNATURE, 0);
    EXPECT_EQ(ToHex(out, static_cast<size_t>(n)), "300a06082a8648ce3d040302");
    n = WriteAlgorithmIdentifier(TC_SUM_RSA_SHA256, out, TC_OID_SIGNATURE, 0);
    EXPECT_EQ(ToHex(out, static_cast<size_t>(n)), "300d06092a864886f70d01010b0500");
    n = WriteAlgorithmIdentifier(TC_SUM_SHA1, out, TC_OID_HASH, 0);
    EXPECT_EQ(ToHex(out, static_cast<size_t>(n)), "300906052b0e03021a0500");
    // The extra length counts the curve OID the caller appends.
    n = WriteAlgorithmIdentifier(TC_SUM_KEY_EC, out, TC_OID_KEY, 10);
    // The length 0x13 is 19: 9 bytes of OID element and the 10 still to come. The writer itself
    // gives 11 bytes, so a caller that passes an extra length has to append exactly that many.
    EXPECT_EQ(ToHex(out, static_cast<size_t>(n)), "301306072a8648ce3d0201");
    // 414 also belongs to a hash; the kind is what selects the cipher OID here. Ciphers get no
    // NULL.
    n = WriteAlgorithmIdentifier(414, out, TC_OID_BLOCK_CIPHER, 0);
    EXPECT_EQ(ToHex(out, static_cast<size_t>(n)), "300b0609608648016503040102");
    // 129 is a certificate extension and not a hash, and TC_OID_ANY names no table, so in both
    // cases nothing can be written and the answer is 0.
    EXPECT_EQ(WriteAlgorithmIdentifier(129, out, TC_OID_HASH, 0), 0);
    EXPECT_EQ(WriteAlgorithmIdentifier(TC_SUM_KEY_RSA, out, TC_OID_ANY, 0), 0);
}

TEST(OidTable, EntriesMatchAnOutsideEncoder)
{
    // Kind and sum together make the key. The sum alone is not unique: 414 appears both as a hash
    // and as a block cipher, and 649 both as a hash and as a signature.
    struct Entry {
        int kind;
        uint32_t sum;
        const char* dotted;
    };
    const Entry entries[] = {
        {TC_OID_HASH, 88, "1.3.14.3.2.26"},
        {TC_OID_HASH, 414, "2.16.840.1.101.3.4.2.1"},
        {TC_OID_HASH, 415, "2.16.840.1.101.3.4.2.2"},
        {TC_OID_HASH, 416, "2.16.840.1.101.3.4.2.3"},
        {TC_OID_HASH, 417, "2.16.840.1.101.3.4.2.4"},
        {TC_OID_HASH, 420, "2.16.840.1.101.3.4.2.7"},
        {TC_OID_HASH, 421, "2.16.840.1.101.3.4.2.8"},
        {TC_OID_HASH, 422, "2.16.840.1.101.3.4.2.9"},
        {TC_OID_HASH, 423, "2.16.840.1.101.3.4.2.10"},
        {TC_OID_HASH, 649, "1.2.840.113549.2.5"},
        {TC_OID_SIGNATURE, 423, "2.16.840.1.101.3.4.3.9"},
        {TC_OID_SIGNATURE, 424, "2.16.840.1.101.3.4.3.10"},
        {TC_OID_SIGNATURE, 425, "2.16.840.1.101.3.4.3.11"},
        {TC_OID_SIGNATURE, 426, "2.16.840.1.101.3.4.3.12"},
        {TC_OID_SIGNATURE, 427, "2.16.840.1.101.3.4.3.13"},
        {TC_OID_SIGNATURE, 428, "2.16.840.1.101.3.4.3.14"},
        {TC_OID_SIGNATURE, 429, "2.16.840.1.101.3.4.3.15"},
        {TC_OID_SIGNATURE, 430, "2.16.840.1.101.3.4.3.16"},
        {TC_OID_SIGNATURE, 520, "1.2.840.10045.4.1"},
        {TC_OID_SIGNATURE, 523, "1.2.840.10045.4.3.1"},
        {TC_OID_SIGNATURE, 524, "1.2.840.10045.4.3.2"},
        {TC_OID_SIGNATURE, 525, "1.2.840.10045.4.3.3"},
        {TC_OID_SIGNATURE, 526, "1.2.840.10045.4.3.4"},
        {TC_OID_SIGNATURE, 648, "1.2.840.113549.1.1.4"},
        {TC_OID_SIGNATURE, 649, "1.2.840.113549.1.1.5"},
        {TC_OID_SIGNATURE, 655, "1.2.840.113549.1.1.11"},
        {TC_OID_SIGNATURE, 656, "1.2.840.113549.1.1.12"},
        {TC_OID_SIGNATURE, 657, "1.2.840.113549.1.1.13"},
        {TC_OID_SIGNATURE, 658, "1.2.840.113549.1.1.14"},
        {TC_OID_KEY, 518, "1.2.840.10045.2.1"},
        {TC_OID_KEY, 645, "1.2.840.113549.1.1.1"},
        {TC_OID_KEY, 647, "1.2.840.113549.1.3.1"},
        {TC_OID_BLOCK_CIPHER, 414, "2.16.840.1.101.3.4.1.2"},
        {TC_OID_BLOCK_CIPHER, 418, "2.16.840.1.101.3.4.1.6"},
        {TC_OID_BLOCK_CIPHER, 434, "2.16.840.1.101.3.4.1.22"},
        {TC_OID_BLOCK_CIPHER, 438, "2.16.840.1.101.3.4.1.26"},
        {TC_OID_BLOCK_CIPHER, 454, "2.16.840.1.101.3.4.1.42"},
        {TC_OID_BLOCK_CIPHER, 458, "2.16.840.1.101.3.4.1.46"},
        {TC_OID_CERT_EXTENSION, 69, "1.3.6.1.5.5.7.1.1"},
        {TC_OID_CERT_EXTENSION, 128, "2.5.29.14"},
        {TC_OID_CERT_EXTENSION, 129, "2.5.29.15"},
        {TC_OID_CERT_EXTENSION, 131, "2.5.29.17"},
        {TC_OID_CERT_EXTENSION, 133, "2.5.29.19"},
        {TC_OID_CERT_EXTENSION, 144, "2.5.29.30"},
        {TC_OID_CERT_EXTENSION, 145, "2.5.29.31"},
        {TC_OID_CERT_EXTENSION, 146, "2.5.29.32"},
        {TC_OID_CERT_EXTENSION, 149, "2.5.29.35"},
        {TC_OID_CERT_EXTENSION, 150, "2.5.29.36"},
        {TC_OID_CERT_EXTENSION, 151, "2.5.29.37"},
        {TC_OID_CERT_EXTENSION, 168, "2.5.29.54"},
        {TC_OID_CERT_EXTENSION, 753, "2.16.840.1.113730.1.1"},
        {TC_OID_ACCESS_METHOD, 117, "1.3.6.1.5.5.7.48.2"},
        {TC_OID_CERT_POLICY, 146, "2.5.29.32.0"},
        {TC_OID_OTHER_NAME, 79, "1.3.6.1.5.5.7.8.4"},
        {TC_OID_EXT_KEY_USAGE, 71, "1.3.6.1.5.5.7.3.1"},
        {TC_OID_EXT_KEY_USAGE, 72, "1.3.6.1.5.5.7.3.2"},
        {TC_OID_EXT_KEY_USAGE, 73, "1.3.6.1.5.5.7.3.3"},
        {TC_OID_EXT_KEY_USAGE, 74, "1.3.6.1.5.5.7.3.4"},
        {TC_OID_EXT_KEY_USAGE, 78, "1.3.6.1.5.5.7.3.8"},
        {TC_OID_EXT_KEY_USAGE, 79, "1.3.6.1.5.5.7.3.9"},
        {TC_OID_EXT_KEY_USAGE, 151, "2.5.29.37.0"},
        {TC_OID_KEY_DERIVATION, 660, "1.2.840.113549.1.5.12"},
        {TC_OID_KEY_WRAP, 417, "2.16.840.1.101.3.4.1.5"},
        {TC_OID_KEY_WRAP, 437, "2.16.840.1.101.3.4.1.25"},
        {TC_OID_KEY_WRAP, 457, "2.16.840.1.101.3.4.1.45"},
        {TC_OID_KEY_AGREEMENT, 188, "1.3.132.1.11.0"},
        {TC_OID_KEY_AGREEMENT, 189, "1.3.132.1.11.1"},
        {TC_OID_KEY_AGREEMENT, 190, "1.3.132.1.11.2"},
        {TC_OID_KEY_AGREEMENT, 191, "1.3.132.1.11.3"},
        {TC_OID_KEY_AGREEMENT, 464, "1.3.133.16.840.63.0.2"},
        {TC_OID_PASSWORD_ENCRYPTION, 13, "1.2.840.113549.1.5.13"},
        {TC_OID_HMAC, 652, "1.2.840.113549.2.8"},
        {TC_OID_HMAC, 653, "1.2.840.113549.2.9"},
        {TC_OID_HMAC, 654, "1.2.840.113549.2.10"},
        {TC_OID_HMAC, 655, "1.2.840.113549.2.11"},
    };
    if (!tirntest::HaveProgram("openssl"))
        TIRN_MISSING() << "openssl not found";
    tirntest::ScratchDir dir;
    // The openssl configuration describes one SEQUENCE holding an OID per table row, so a single
    // command encodes the whole table in the order of the entries.
    std::string conf = "asn1=SEQUENCE:oids\n[oids]\n";
    int n = 0;
    // The counter gives each row its own name (o0, o1 and so on), since names in a section must
    // differ to be kept apart.
    for (const Entry& e : entries)
        conf += "o" + std::to_string(n++) + "=OID:" + e.dotted + "\n";
    std::string confPath = dir.Write("oids.cnf", conf);
    std::string derPath = dir.Path() + "/oids.der";
    ASSERT_EQ(tirntest::RunCommand("openssl asn1parse -genconf '" + confPath + "' -out '" + derPath +
                                   "' -noout")
                  .status,
              0);
    std::ifstream file(derPath, std::ios::binary);
    // The parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    Bytes der((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    uint32_t index = 0;
    int len = 0;
    const uint32_t end = static_cast<uint32_t>(der.size());
    ASSERT_GT(ReadSequenceHeader(der.data(), &index, &len, end), 0);
    for (const Entry& e : entries) {
        int oidLength = 0;
        // The walk stops at the first bad header, as the position of the OIDs after it would be
        // unknown. The index now stands at the first content byte.
        ASSERT_EQ(ReadOidHeader(der.data(), &index, &oidLength, end), 0) << e.dotted;
        Bytes want(der.begin() + index, der.begin() + index + oidLength);
        uint32_t gotLength = 0;
        // The table gives the content bytes alone, without tag and length, so they are compared
        // with the content cut out of the file.
        const uint8_t* got = LookupOidBytes(e.sum, e.kind, &gotLength);
        ASSERT_NE(got, nullptr) << e.dotted;
        EXPECT_EQ(ToHex(got, gotLength), ToHex(want)) << e.dotted;
        uint32_t byteSum = 0;
        for (uint8_t b : want)
            byteSum += b;
        // 1.2.840.113549.1.5.13 has the byte sum 661 but is filed under 13, so its lookup number
        // is not its sum. For the other kinds the two must agree.
        if (e.kind != TC_OID_PASSWORD_ENCRYPTION) {
            EXPECT_EQ(byteSum, e.sum) << e.dotted;
        }
        // Reading the element with its kind gives the byte sum.
        uint32_t at = index - 2, sum = 0;
        // at goes back over the two header bytes, which is enough because these OIDs are far
        // shorter than 128 bytes. It is a copy, so the walk itself is not moved.
        EXPECT_EQ(ReadOid(der.data(), &at, &sum, e.kind, end), 0) << e.dotted;
        EXPECT_EQ(sum, byteSum);
        // ReadOidHeader stopped before the content, so the content is skipped by hand to reach the
        // next OID.
        index += static_cast<uint32_t>(oidLength);
    }
    EXPECT_EQ(index, end);

    // The starting value 7 shows that a failed lookup sets the length to 0 as well as answering
    // null.
    uint32_t length = 7;
    EXPECT_EQ(LookupOidBytes(TC_SUM_KEY_RSA, TC_OID_SIGNATURE, &length), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(LookupOidBytes(TC_SUM_KEY_RSA, TC_OID_ANY, &length), nullptr);
    // 661 is what ReadOid gives for this OID, but the lookup knows it by 13, so a sum that was
    // read cannot be passed straight back for this kind.
    EXPECT_EQ(LookupOidBytes(661, TC_OID_PASSWORD_ENCRYPTION, &length), nullptr);
}

TEST(OidTable, SignatureNames)
{
    EXPECT_STREQ(GetSignatureTypeName(TC_SUM_ECDSA_SHA256), "SHA256wECDSA");
    EXPECT_STREQ(GetSignatureTypeName(TC_SUM_ECDSA_SHA1), "SHAwECDSA");
    EXPECT_STREQ(GetSignatureTypeName(TC_SUM_RSA_SHA1), "sha1WithRSAEncryption");
    EXPECT_STREQ(GetSignatureTypeName(TC_SUM_RSA_SHA3_512), "sha3_512WithRSAEncryption");
    EXPECT_STREQ(GetSignatureTypeName(TC_SUM_ECDSA_SHA3_224), "SHA3_224wECDSA");
    // 645 is the sum of a key OID and not of a signature. An unknown sum gives a printable word
    // and not a null pointer.
    EXPECT_STREQ(GetSignatureTypeName(645), "Unknown");
    EXPECT_STREQ(GetSignatureTypeName(0), "Unknown");
}

TEST(DigestInfo, PrefixesOfPkcs1)
{
    // The DER prefixes listed with PKCS #1 v2.2's EMSA-PKCS1-v1_5.
    struct Case {
        uint32_t sum;
        size_t digestSize;
        const char* prefix;
    };
    const Case cases[] = {
        {TC_SUM_MD5, 16, "3020300c06082a864886f70d020505000410"},
        {TC_SUM_SHA1, 20, "3021300906052b0e03021a05000414"},
        {TC_SUM_SHA224, 28, "302d300d06096086480165030402040500041c"},
        {TC_SUM_SHA256, 32, "3031300d060960864801650304020105000420"},
        {TC_SUM_SHA384, 48, "3041300d060960864801650304020205000430"},
        {TC_SUM_SHA512, 64, "3051300d060960864801650304020305000440"},
    };
    for (const Case& c : cases) {
        // The digest need not come from a hash, since the encoder just copies it. Bytes that count
        // up from A0 would show a shift or a swap.
        Bytes digest(c.digestSize);
        for (size_t i = 0; i < digest.size(); i++)
            digest[i] = static_cast<uint8_t>(0xA0 + i);
        uint8_t out[96];
        int n = tc_DigestInfoEncode(out, digest.data(), static_cast<uint32_t>(digest.size()), c.sum);
        ASSERT_GT(n, 0) << c.sum;
        // For SHA-256 the outer length is 15 for the algorithm, 2 for the OCTET STRING header and
        // 32 for the digest: 49 = 0x31. With its own header that makes 51 bytes.
        EXPECT_EQ(ToHex(out, static_cast<size_t>(n)), c.prefix + ToHex(digest)) << c.sum;
    }

    uint8_t digest[65] = {};
    uint8_t out[96];
    EXPECT_EQ(tc_DigestInfoEncode(nullptr, digest, 32, TC_SUM_SHA256), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_DigestInfoEncode(out, nullptr, 32, TC_SUM_SHA256), TC_ERR_BAD_ARG);
    // One byte more than a SHA-512 digest is refused; the array has 65 bytes so that the length is
    // a true one.
    EXPECT_EQ(tc_DigestInfoEncode(out, digest, 65, TC_SUM_SHA512), TC_ERR_BAD_ARG);
    // A sum that is not a hash would give a DigestInfo without its algorithm.
    EXPECT_EQ(tc_DigestInfoEncode(out, digest, 32, TC_SUM_RSA_SHA256), TC_ERR_BAD_ARG);
    // 0 is also what tc_HashTypeToOidSum answers for a type without an OID, so an unsupported hash
    // is stopped here and not encoded.
    EXPECT_EQ(tc_DigestInfoEncode(out, digest, 32, 0), TC_ERR_BAD_ARG);
}

TEST(DigestInfo, HashTypesToSums)
{
    // The position is the hash type. 0 marks types without an OID, and types 3 and 9 share the sum
    // 649, so a sum does not lead back to one type.
    const uint32_t sums[] = {0, 0, 0, 649, 88, 417, 414, 415, 416, 649, 420, 421, 422, 423, 0, 0, 0};
    for (int type = 0; type < 17; type++)
        EXPECT_EQ(tc_HashTypeToOidSum(type), sums[type]) << type;
    EXPECT_EQ(tc_HashTypeToOidSum(-1), 0u);
}

TEST(SerialNumbers, EncodeAndDecode)
{
    // result is the number of bytes written or the error. A null der means the bytes are not
    // compared as text, just their count and the way back.
    struct Case {
        const char* serial;
        int outSize, maxContent;
        int result;
        const char* der;
    };
    // Leading zeros go first, then a 00 pad is added if the top bit is set: 00 00 81 becomes 81
    // and then 02 02 00 81. maxContent counts the pad, and outSize must hold the two header bytes
    // too, so 20 content bytes need 22 and fail with 21. A serial of zero is refused.
    const Case cases[] = {
        {"00 00 81", 32, 20, 4, "02020081"},
        {"01", 32, 20, 3, "020101"},
        {"7F FF", 32, 20, 4, "02027fff"},
        {"00 00 00", 32, 20, TC_ERR_BAD_ARG, ""},
        // Twenty bytes with the top bit set need 21 content bytes.
        {"80 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13", 32, 20, TC_ERR_BUFFER, ""},
        {"70 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13", 32, 20, 22, nullptr},
        {"70 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13", 21, 20, TC_ERR_BUFFER, ""},
        {"81", 4, 20, 4, "02020081"},
        {"81", 3, 20, TC_ERR_BUFFER, ""},
        {"81", 32, 0, TC_ERR_BUFFER, ""},
    };
    for (const Case& c : cases) {
        Bytes serial = FromHex(c.serial);
        uint8_t out[40];
        int n = tc_SerialNumberEncode(serial.data(), static_cast<int>(serial.size()), out, c.outSize,
                                      c.maxContent);
        ASSERT_EQ(n, c.result) << c.serial;
        // A refused serial leaves nothing to decode.
        if (n < 0)
            continue;
        if (c.der != nullptr) {
            EXPECT_EQ(ToHex(out, static_cast<size_t>(n)), c.der);
        }

        // And back: the magnitude without leading zeros.
        uint8_t back[32];
        int length = 0;
        uint32_t index = 0;
        // The bound is the number of bytes just written, so leftovers further on in out cannot be
        // read as part of the number.
        ASSERT_EQ(tc_SerialNumberDecode(out, &index, back, &length, static_cast<uint32_t>(n)), 0);
        size_t skip = 0;
        // No end check is needed, because a serial that was encoded has a byte other than zero.
        while (serial[skip] == 0)
            skip++;
        EXPECT_EQ(ToHex(back, static_cast<size_t>(length)),
                  ToHex(serial.data() + skip, serial.size() - skip));
        EXPECT_EQ(index, static_cast<uint32_t>(n));
    }
    uint8_t out[8];
    const uint8_t one = 1;
    EXPECT_EQ(tc_SerialNumberEncode(nullptr, 1, out, 8, 20), TC_ERR_BAD_ARG);
    // An empty serial is a bad argument, just as one made up of zeros is.
    EXPECT_EQ(tc_SerialNumberEncode(&one, 0, out, 8, 20), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_SerialNumberEncode(&one, 1, nullptr, 8, 20), TC_ERR_BAD_ARG);

    Bytes big = FromHex("02 22 00 80 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 "
                        "19 1A 1B 1C 1D 1E 1F 20");
    uint8_t back[40];
    int length = 0;
    uint32_t index = 0;
    // The content is 0x22 = 34 bytes: a pad and a 33-byte magnitude. It is refused although back
    // has 40 bytes, so the limit comes from the decoder and not from this buffer, whose size it is
    // not told.
    EXPECT_EQ(tc_SerialNumberDecode(big.data(), &index, back, &length, static_cast<uint32_t>(big.size())),
              TC_ERR_ASN_PARSE);
    index = static_cast<uint32_t>(big.size());
    // With the index at the end there is no tag byte left, which is a buffer error and not a parse
    // error.
    EXPECT_EQ(tc_SerialNumberDecode(big.data(), &index, back, &length, index), TC_ERR_BUFFER);
    index = 0;
    // The length output is required, as the caller could not tell otherwise how many bytes of back
    // were filled.
    EXPECT_EQ(tc_SerialNumberDecode(big.data(), &index, back, nullptr, 4), TC_ERR_BAD_ARG);
    const Bytes padded = FromHex("02 02 00 7F");
    // The refused call before this one left the index at 0, so the read starts at the tag. The pad
    // before 7F is needless, and the decoder refuses it just as ReadIntegerHeader does.
    EXPECT_EQ(tc_SerialNumberDecode(padded.data(), &index, back, &length, 4), TC_ERR_ASN_PARSE);
}
