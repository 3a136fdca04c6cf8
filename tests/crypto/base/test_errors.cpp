// Crypto error texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tirncrypt/error.h"

// Checks the texts behind the crypto error codes: exact strings for chosen codes, one fallback for
// unknown ones, and the copy into a caller's 80-byte buffer. The length bound on each text and the
// copy test belong together, as a text under 80 characters leaves room for its NUL.
TEST(ErrorText, KnownCodes)
{
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {-101, "opening random device error"},
        {-106, "Bad mutex, operation failed"},
        {-125, "out of memory error"},
        {-132, "Buffer error, output too small or input too big"},
        {-173, "Bad function argument"},
        {-213, "MAC comparison failed"},
        {-215, " ECC point at infinity error"},
        {-216, " ECC private key is not valid error"},
        {-217, " ECC Qx or Qy out of range error"},
        {-244, "Bad path for opendir error"},
        {-279, "Value of length parameter is invalid."},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(tc_GetErrorString(c.code), c.text) << c.code;
}

TEST(ErrorText, UnknownCodes)
{
    // -100 and -280 sit just outside the range -279 to -101, while codes such as -122 are gaps
    // inside it. The INT32 limits catch index arithmetic that would overflow.
    const int codes[] = {0, 1, -1, -100, -280, -1000, -122, -123, -124, -127, -128, -129, -163,
                         -166, -169, -179, -233, INT32_MIN, INT32_MAX};
    for (int code : codes)
        EXPECT_STREQ(tc_GetErrorString(code), "unknown error number") << code;
}

TEST(ErrorText, EveryCodeInRangeHasAText)
{
    for (int code = -279; code <= -101; code++) {
        const char* t = tc_GetErrorString(code);
        ASSERT_NE(t, nullptr);
        EXPECT_GT(strlen(t), 0u);
        EXPECT_LT(strlen(t), 80u) << code;
    }
}

TEST(ErrorText, CopyWritesExactlyEightyBytes)
{
    char buf[96];
    // The fill shows both edges: 61 characters of text, zeros from 61 to 79, then 16 untouched
    // bytes.
    memset(buf, 'X', sizeof buf);
    tc_CopyErrorString(-178, buf);
    const std::string text = "Invalid OCSP Responder, missing specific key usage extensions";
    ASSERT_EQ(text.size(), 61u);
    EXPECT_EQ(std::string(buf), text);
    for (int i = 61; i < 80; i++)
        EXPECT_EQ(buf[i], '\0') << i;
    for (int i = 80; i < 96; i++)
        EXPECT_EQ(buf[i], 'X') << "wrote past 80 bytes at " << i;

    memset(buf, 'X', sizeof buf);
    tc_CopyErrorString(5, buf);
    EXPECT_STREQ(buf, "unknown error number");
    tc_CopyErrorString(-173, nullptr);
}
