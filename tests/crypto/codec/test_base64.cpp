// Base64 decoding, linked against the stand-alone object base64.o.
#include <gtest/gtest.h>

#include <string>

#include "hex.h"
#include "tirncrypt/base64.h"
#include "tirncrypt/error.h"

namespace {

// Checks Base64 decoding at three levels: whole texts, the skipping of spaces and line ends
// between characters, and the character lookup table. Most decoding cases go through Decode, which
// supplies an output buffer of a chosen size and returns the code together with the bytes, left
// empty on failure. Two checks call Base64_Decode directly because they must look at the byte just
// past the output.
struct Decoded {
    int ret;
    std::string bytes;
};

Decoded Decode(const std::string& text, uint32_t room = 1024)
{
    std::string out(room + 1, '\x7f');
    // In-out argument: it goes in as the room and comes back as the number of bytes written, which
    // the substr below relies on.
    uint32_t outLen = room;
    const int ret = Base64_Decode(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()),
                                  reinterpret_cast<uint8_t*>(out.data()), &outLen);
    return {ret, ret == 0 ? out.substr(0, outLen) : std::string()};
}

} // namespace

TEST(Base64, DecodesKnownTexts)
{
    const std::string line64(64, 'Q'); // 64 'Q' -> 48 bytes of 0x41,0x04,0x10 repeating
    std::string line64Bytes;
    // Each Q is value 16, bits 010000; four of them regroup as 01000001 00000100 00010000, so 64
    // characters give 16 such triples.
    for (int i = 0; i < 16; i++)
        line64Bytes += std::string("\x41\x04\x10", 3);
    struct Case {
        // A std::string rather than a C string, so the case with an embedded NUL can keep all 9
        // characters by giving its length.
        std::string text;
        // Zero does not mean all input was used: "QUJ" succeeds with no output, and "QQ==QUJD"
        // stops after the padded group.
        int ret;
        std::string bytes;
    } cases[] = {
        // RFC 4648 section 10
        {"", 0, ""},
        {"Zg==", 0, "f"},
        {"Zm8=", 0, "fo"},
        {"Zm9v", 0, "foo"},
        {"Zm9vYg==", 0, "foob"},
        {"Zm9vYmE=", 0, "fooba"},
        {"Zm9vYmFy", 0, "foobar"},
        // padding placement and the group rules
        {"QUJD", 0, "ABC"},
        {"QUI=", 0, "AB"},
        {"QQ==", 0, "A"},
        {"QQ=A", TC_ERR_ASN_INPUT, ""},
        {"Q===", TC_ERR_ASN_INPUT, ""},
        {"=QUJ", TC_ERR_ASN_INPUT, ""},
        {"QUJ", 0, ""},
        {"QU JD", 0, "ABC"},
        {"QUJD\rQUJD", TC_ERR_ASN_INPUT, ""},
        {"QUJD\rQ", 0, "ABC"},
        {"QUJDQUJD", 0, "ABCABC"},
        {"QUJD\n\nQUJD", TC_ERR_ASN_INPUT, ""},
        {"QUJD\r\nQUJD\r\n", 0, "ABCABC"},
        {"QUJD    ", 0, "ABC"},
        {"QUJD\n   ", 0, "ABC"},
        {std::string("QUJD\0QUJD", 9), 0, "ABC"},
        {"QUJ#", TC_ERR_ASN_INPUT, ""},
        {"QUJ{", TC_ERR_ASN_INPUT, ""},
        {"QU\nJD", 0, "ABC"},
        {"QU\n\nJD", TC_ERR_ASN_INPUT, ""},
        {"QUJDQU \n ", TC_ERR_BUFFER, ""},
        {"QQ==QUJD", 0, "A"},
        {line64 + "\r\n" + "QUJD", 0, line64Bytes + "ABC"},
    };
    for (const Case& c : cases) {
        const Decoded d = Decode(c.text);
        EXPECT_EQ(d.ret, c.ret) << tirntest::ToHex(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size());
        EXPECT_EQ(d.bytes, c.bytes) << c.text;
    }
}

TEST(Base64, RoomIsCheckedUpFrontAndPerGroup)
{
    // 8 characters may need (8 - 1) * 3 + 3) / 4 = 6 bytes.
    EXPECT_EQ(Decode("Zm9vYmFy", 5).ret, TC_ERR_BAD_ARG);
    // Six is the smallest room the estimate accepts here, and the text fills it completely.
    EXPECT_EQ(Decode("Zm9vYmFy", 6).bytes, "foobar");
    // Exactly full: no NUL written past the room.
    std::string out(7, '\x7f');
    // One less than the real buffer, so out[6] serves as a guard byte.
    uint32_t outLen = 6;
    ASSERT_EQ(Base64_Decode(reinterpret_cast<const uint8_t*>("Zm9vYmFy"), 8, reinterpret_cast<uint8_t*>(out.data()),
                            &outLen),
              0);
    EXPECT_EQ(outLen, 6u);
    EXPECT_EQ(out[6], '\x7f');
    // With room to spare a NUL follows the output.
    outLen = 7;
    ASSERT_EQ(Base64_Decode(reinterpret_cast<const uint8_t*>("Zm9vYg=="), 8, reinterpret_cast<uint8_t*>(out.data()),
                            &outLen),
              0);
    EXPECT_EQ(outLen, 4u);
    // This position held the 'a' of "foobar" from the previous call, so a zero here must have been
    // written by this one.
    EXPECT_EQ(out[4], '\0');
    // Spaces count against the up-front estimate but not the output: a
    // group that no longer fits is refused.
    EXPECT_EQ(Decode("QUJD QUJD QUJD QUJD", 11).ret, TC_ERR_BAD_ARG);
    // Without spaces the estimate is exact: ((16 - 1) * 3 + 3) / 4 = 12.
    EXPECT_EQ(Decode("QUJDQUJDQUJDQUJD", 12).bytes, "ABCABCABCABC");
}

TEST(Base64, SkipNewline)
{
    struct Case {
        std::string text;
        int ret;
        // Expected offset of the next character, compared only on success. At most one line end is
        // skipped, so "\n\nA" stops at 1, on the second newline.
        uint32_t pos;
    } cases[] = {
        {"", TC_ERR_BUFFER, 0},    {"A", 0, 0},          {"  A", 0, 2},           {"\nA", 0, 1},
        {"\r\nA", 0, 2},           {"\r\n  A", 0, 4},    {"\rA", TC_ERR_ASN_INPUT, 0}, {"\r", TC_ERR_ASN_INPUT, 0},
        {"\n", TC_ERR_BUFFER, 0},  {"   ", TC_ERR_BUFFER, 0}, {"\n  ", TC_ERR_BUFFER, 0}, {"\n\nA", 0, 1},
    };
    for (const Case& c : cases) {
        uint32_t remaining = static_cast<uint32_t>(c.text.size());
        uint32_t pos = 0;
        const int ret = Base64_SkipNewline(reinterpret_cast<const uint8_t*>(c.text.data()), &remaining, &pos);
        EXPECT_EQ(ret, c.ret) << tirntest::ToHex(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size());
        if (ret == 0) {
            EXPECT_EQ(pos, c.pos);
            // Both counters must move together: "\r\n  A" has 5 characters, so position 4 leaves
            // 1.
            EXPECT_EQ(remaining, c.text.size() - c.pos);
        }
    }
}

TEST(Base64, TableMatchesTheAlphabet)
{
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The table starts at '+', so 'A' sits at index 65 - 43 = 22. Characters inside the range but
    // outside the alphabet, such as '-' or '[', must map to 0xFF.
    for (int c = '+'; c <= 'z'; c++) {
        const size_t at = alphabet.find(static_cast<char>(c));
        const uint8_t want = at == std::string::npos ? 0xFF : static_cast<uint8_t>(at);
        EXPECT_EQ(base64Decode[c - '+'], want) << static_cast<char>(c);
    }
}
