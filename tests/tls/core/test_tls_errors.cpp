// TLS error texts, the classes of TirnSSL_GetError and the error-text calls.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <set>
#include <string>

#include "core/errors.h"
#include "core/internal.h"
#include "tirncrypt/error.h"
#include "tirnssl/info.h"
#include "client_connection.h"

namespace {

// Checks the library's mapping from error codes to texts and to result classes. A table of
// expected texts drives the first tests: one walks it through both lookup calls, and the next
// walks the range -505 to 6 for codes the table leaves out. Further tests pin how many bytes the
// copying and printing calls write, using buffers prefilled with a marker. The connection tests
// store an error or alert directly in the connection and read it back through the public calls, so
// no handshake has to run.
struct CodeText {
    int code;
    const char* text;
};

// Every TLS code with its text, as the library must give them.
const CodeText kTlsTexts[] = {
    {-505, "Cookie does not match one sent in HelloRetryRequest"},
    {-504, "Client will not do post handshake authentication"},
    {-503, "Key share extension did not contain a valid named group"},
    {-502, "compression mismatch error"},
    {-501, "can't match cipher suite"},
    {-500, "unsupported cipher suite"},
    {-443, "Session stopped by network filter"},
    {-442, "Too much early data"},
    {-441, "Application data is available for reading"},
    {-440, "TLS1.3 No Certificate Set Error"},
    {-439, "DTLS trying to send too much in single datagram error"},
    {-438, "TLS1.3 Secret Callback Error"},
    {-437, "Shutdown has already occurred"},
    {-436, "Error importing client cert or key from callback"},
    {-435, "TSIP MAC size invalid, must be sized for SHA-1 or SHA-256"},
    {-434, "TLS Extension Trusted CA ID response absent"},
    {-433, "TLS Extension Trusted CA ID type invalid"},
    {-432, "Server DH parameters were not from the FFDHE set as required"},
    {-431, "DTLS interrupting flight transmit with retransmit"},
    {-430, "Pseudo-random function is not enabled"},
    {-429, "TLS Extension not requested by the client"},
    {-428, "Required TLS extension missing"},
    {-427, "Alert Count exceeded error"},
    {-426, "Multicast highwater callback returned error"},
    {-425, "The security parameter is invalid"},
    {-424, "Extension type not allowed in handshake message type"},
    {-423, "Binder value does not match value server calculated"},
    {-422, "The handshake message is missing required data"},
    {-421, "The Key Share data contains group that wasn't in Client Hello"},
    {-420, "Certificate context does not match request or not empty"},
    {-419, "Write dup read side can't write error"},
    {-418, "Write dup write side can't read error"},
    {-417, "HTTP timeout for OCSP or CRL req"},
    {-416, "Decode handshake message error"},
    {-415, "Maximum DTLS pool size exceeded"},
    {-414, "Extended Master Secret must be enabled to resume EMS session"},
    {-413, "Initialize ctx mutex error"},
    {-412, "Input size too large Error"},
    {-411, "Version needs updated after code change or version mismatch"},
    {-410, "ECC key too small"},
    {-409, "RSA key too small"},
    {-408, "OCSP nonblock wants read"},
    {-407, "Invalid OCSP Status Error"},
    {-406, "Bad Certificate Status Message Error"},
    {-405, "Unrecognized protocol name Error"},
    {-404, "Handshake message too large Error"},
    {-403, "RSA Signature Fault Error"},
    {-402, "No Server Name Indication extension Error"},
    {-401, "DH key too small Error"},
    {-400, "Bad user ticket callback encrypt Error"},
    {-399, "Bad session ticket message Size Error"},
    {-398, "Bad user session ticket key callback Size Error"},
    {-397, "Peer closed underlying transport Error"},
    {-396, "Protocol version does not support SNI Error"},
    {-395, "Duplicate HandShake message Error"},
    {-394, "Sanity Check on message order Error"},
    {-393, "Finished received from peer before Change Cipher Error"},
    {-392, "Session Secret Callback Error"},
    {-390, "Session Ticket Error"},
    {-389, "Session Ticket Too Long Error"},
    {-388, "Invalid Renegotiation Error"},
    {-387, "Send Callback Out of Bounds Read Error"},
    {-386, "Ext Key Use server/client auth not set Error"},
    {-385, "Key Use keyEncipherment not set Error"},
    {-383, "Key Use digitalSignature not set Error"},
    {-382, "Unrecognized max frag len Error"},
    {-381, "Unrecognized host name Error"},
    {-380, "Cache restore header match Error"},
    {-379, "fwrite Error"},
    {-378, "Need peer certificate verify Error"},
    {-377, "Generate Cookie Error"},
    {-376, "Receive callback returned more than requested"},
    {-375, "Sanity check on ciphertext failed"},
    {-374, "Bad KEA type found"},
    {-373, "Out of order message, fatal"},
    {-371, "Suites Pointer Error"},
    {-370, "DTLS Sequence Error"},
    {-369, "DTLS Cookie Error"},
    {-368, "Maximum Chain Depth Exceeded"},
    {-367, "OCSP Responder lookup fail"},
    {-366, "OCSP Cert unknown"},
    {-365, "OCSP need URL"},
    {-364, "Thread creation problem"},
    {-363, "CRL monitor setup error"},
    {-362, "CRL missing, not loaded"},
    {-361, "CRL Cert revoked"},
    {-360, "OCSP Cert revoked"},
    {-359, "Bad Cert Manager error"},
    {-357, "Not a CA by basic constraint error"},
    {-355, "ECC DHE shared failure"},
    {-354, "ECC Export Key failure"},
    {-353, "ECC Make Key failure"},
    {-352, "Bad ECC Peer Key"},
    {-351, "Bad ECC Curve or unsupported"},
    {-350, "Bad ECC Curve Type or unsupported"},
    {-349, "NTRU decrypt error"},
    {-348, "NTRU encrypt error"},
    {-347, "NTRU drbg error"},
    {-346, "NTRU key error"},
    {-345, "peer didn't send cert"},
    {-344, "wrong client/server type"},
    {-343, "peer sent close notify alert"},
    {-342, "cant decode peer key"},
    {-341, "record layer length error"},
    {-340, "setitimer() error"},
    {-339, "sigaction() error"},
    {-338, "getitimer() error"},
    {-337, "gettimeofday() error"},
    {-333, "psk key callback error"},
    {-332, "psk server hint error"},
    {-331, "psk client identity error"},
    {-330, "verify problem based on signature"},
    {-329, "verify problem on certificate"},
    {-328, "malformed buffer input error"},
    {-327, "non-blocking socket write buffer full"},
    {-326, "record layer version error"},
    {-325, "peer ip address mismatch"},
    {-324, "handshake layer not ready yet, complete first"},
    {-323, "non-blocking socket wants data to be read"},
    {-322, "peer subject name mismatch"},
    {-321, "client hello malformed"},
    {-320, "build message failure"},
    {-319, "server missing DH params"},
    {-318, "error during rsa priv op"},
    {-317, "need the private key"},
    {-316, "need peer's key"},
    {-315, "fread problem"},
    {-314, "error during encryption"},
    {-313, "received alert fatal error"},
    {-312, "error during decryption"},
    {-311, "unknown type in record hdr"},
    {-310, "don't have enough data to complete task"},
    {-309, "expected data, not there"},
    {-308, "error state on socket"},
    {-307, "weird handshake type"},
    {-306, "parse error on header"},
    {-305, "verify mac problem"},
    {-304, "verify problem on finished"},
    {-303, "out of memory"},
    {-302, "bad index to key rounds"},
    {-301, "input state error"},
    {2, "non-blocking socket wants data to be read"},
    {3, "non-blocking socket write buffer full"},
    {6, "peer sent close notify alert"},
};

// The connection under test, conn, comes from the base class; the derived name only gives these
// tests a suite of their own.
class ConnErrors : public tirntest::ClientConnectionTest {};

} // namespace

// Each row goes through the internal lookup and the public buffer call, so the two cannot drift
// apart for a listed code.
TEST(TlsErrorText, EveryTlsCode)
{
    // Pins the table itself: 6 codes from -505 to -500, 135 from -443 to -301 and the 3 positive
    // ones make 144. A row dropped by accident fails here and not silently.
    ASSERT_EQ(std::size(kTlsTexts), 144u);
    for (const CodeText& c : kTlsTexts) {
        EXPECT_STREQ(tirn::GetTlsErrorText(c.code), c.text) << c.code;
        char buf[TIRNSSL_ERROR_STRING_MAX];
        // The call returns the buffer it filled, so comparing the result also checks what was
        // copied.
        EXPECT_STREQ(TirnSSL_ErrorString(c.code, buf), c.text) << c.code;
    }
}

// The complement of the table: whatever is not listed and not in the crypto range must give the
// fallback text, including the holes between listed codes.
TEST(TlsErrorText, GapsAndOutsideCodesAreUnknown)
{
    // A set makes the membership test below simple and also folds duplicates, which the gap count
    // then exposes.
    std::set<int> listed;
    for (const CodeText& c : kTlsTexts)
        listed.insert(c.code);
    int gaps = 0;
    for (int code = -505; code <= 6; code++) {
        // Codes -299 to -101 belong to the crypto library and have texts of their own; a separate
        // test covers them.
        if (code >= -299 && code <= -101)
            continue;
        if (listed.count(code) == 0) {
            EXPECT_STREQ(tirn::GetTlsErrorText(code), "unknown error number") << code;
            gaps++;
        }
    }
    // The loop visits 512 codes (-505 to 6). Taking off 199 crypto codes and 144 listed ones
    // leaves 169 gaps. A duplicate row, or one outside the range, would keep the table's size but
    // change this count.
    EXPECT_EQ(gaps, 512 - 199 - 144);
    // Picks the spots where a range check or an index goes wrong: one step outside each end, the
    // integer limits, -300 between the TLS and the crypto range, and holes such as -356 and -391.
    for (int code : {-506, -1000, 7, 100, INT32_MIN, INT32_MAX, -300, -356, -391, -1, 0, 1, 4, 5})
        EXPECT_STREQ(tirn::GetTlsErrorText(code), "unknown error number") << code;
}

TEST(TlsErrorText, CryptoRangeKeepsTheCryptoTexts)
{
    // Both ends are included, giving 199 codes. The expected text is taken from the crypto library
    // at run time, so a text changed there needs no change here.
    for (int code = -299; code <= -101; code++)
        EXPECT_STREQ(tirn::GetTlsErrorText(code), tc_GetErrorString(code)) << code;
    EXPECT_STREQ(TirnSSL_ErrorString(-101, nullptr), "opening random device error");
}

// The call writes a fixed 80 bytes whatever the length of the text, so a caller's buffer must hold
// at least that much.
TEST(TlsErrorText, ErrorStringFillsEightyBytes)
{
    // 16 bytes longer than the call may fill; together with the marker below they show a write
    // past byte 79.
    char buf[96];
    memset(buf, 'X', sizeof buf);
    EXPECT_EQ(TirnSSL_ErrorString(-500, buf), buf);
    EXPECT_STREQ(buf, "unsupported cipher suite");
    // The text has 24 characters, so bytes 24 to 79 must all be zero. Without the padding the
    // marker would still stand there.
    for (size_t i = strlen("unsupported cipher suite"); i < 80; i++)
        EXPECT_EQ(buf[i], '\0') << i;
    for (size_t i = 80; i < sizeof buf; i++)
        EXPECT_EQ(buf[i], 'X') << i;

    // With a null buffer the text is returned in storage the caller does not own, so the test
    // never frees it. It is compared before the next null-buffer call, so nothing depends on the
    // storage keeping this text.
    char* own = TirnSSL_ErrorString(-500, nullptr);
    ASSERT_NE(own, nullptr);
    EXPECT_STREQ(own, "unsupported cipher suite");
    EXPECT_STREQ(TirnSSL_ErrorString(-1, nullptr), "unknown error number");
}

// The length counts the terminator, so at most length - 1 characters arrive. The text used has 28
// characters: length 28 cuts its last letter, and 29 is the first length that holds it whole.
TEST(TlsErrorText, ErrorStringNCutsAtLengthMinusOne)
{
    const std::string text = "peer sent close notify alert";
    struct Case {
        // Passed on as it is, negative values included; zero and below must be refused before
        // anything is written.
        int length;
        std::string expect;
        bool untouched; // nothing may be written
    } cases[] = {
        {-5, "", true},
        {0, "", true},
        {1, "", false},
        {5, "peer", false},
        {28, text.substr(0, 27), false},
        {29, text, false},
        {79, text, false},
        {80, text, false},
        {200, text, false},
    };
    for (const Case& c : cases) {
        // Smaller than the largest length tried (200), so that row also relies on the call never
        // writing more than 80 bytes.
        char buf[100];
        memset(buf, 'X', sizeof buf);
        TirnSSL_ErrorStringN(-343, buf, c.length);
        if (c.untouched) {
            // Not even a terminator may be stored when the length is zero or negative.
            EXPECT_EQ(buf[0], 'X') << c.length;
            continue;
        }
        EXPECT_EQ(std::string(buf), c.expect) << c.length;
        // Below 80 the length is the limit: for length 5 the call may touch bytes 0 to 4, and byte
        // 5 must still hold the marker.
        if (c.length < 80) {
            EXPECT_EQ(buf[c.length], 'X') << "wrote past the length " << c.length;
        } else {
            // From 80 on the padded form applies: byte 79 is zero and byte 80 is untouched, for
            // length 200 just as for 80.
            EXPECT_EQ(buf[79], '\0');
            EXPECT_EQ(buf[80], 'X');
        }
    }
    // A null buffer below 80 bytes is ignored; 80 or more uses the own one.
    TirnSSL_ErrorStringN(-343, nullptr, 5);
    // The call returns nothing, so for null buffers the test can only show that both forms come
    // back.
    TirnSSL_ErrorStringN(-343, nullptr, 80);
}

TEST(TlsErrorText, PrintWritesTheTextWithoutLineEnd)
{
    // A temporary file removes itself when closed, so nothing is left to clean up after the test.
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    TirnSSL_PrintErrorString(f, -323);
    // Printed straight after the first text, so that any line end or separator added by the call
    // would show up between the two. The unknown code must print the fallback text and not
    // nothing.
    TirnSSL_PrintErrorString(f, 12345);
    // Switching a stream from writing to reading needs a flush or a reposition in between; this
    // does both.
    rewind(f);
    char buf[200] = {};
    const size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    // Built from the byte count and not as a C string, so a terminator written into the file would
    // fail the comparison too.
    EXPECT_EQ(std::string(buf, n), "non-blocking socket wants data to be readunknown error number");
    // A null stream must be tolerated; the call has no result to check.
    TirnSSL_PrintErrorString(nullptr, -323);
}

// The result of the last call decides first: a positive one gives class 0 whatever is stored.
// Otherwise -323 becomes 2, -327 becomes 3, -343 becomes 6, and other stored values come back as
// they are.
TEST_F(ConnErrors, ClassesOfTheStoredError)
{
    struct Case {
        // Written straight into the connection, standing for what an earlier call left behind.
        int stored;
        // The return value of the I/O call that the application passes in, not something the
        // connection remembers.
        int result;
        int expect;
    } cases[] = {
        {-323, -1, 2}, {-327, -1, 3}, {-343, 0, 6},  {-308, -1, -308}, {-108, -1, -108},   {0, 0, 0},
        {5, 0, 5},     {2, -1, 2},    {-323, 5, 0},  {-343, 1, 0},     {-501, -1, -501}, {-140, -1, -140},
    };
    for (const Case& c : cases) {
        conn->error = c.stored;
        EXPECT_EQ(TirnSSL_GetError(conn, c.result), c.expect) << c.stored << " " << c.result;
        // Asking for the class must not change or consume the stored error, and this getter gives
        // it untranslated even when the class was 0.
        EXPECT_EQ(TirnSSL_GetStoredError(conn), c.stored);
        // The want calls look at the stored error alone. In the row with -323 and result 5 the
        // class is 0, yet a read is still reported as wanted.
        EXPECT_EQ(TirnSSL_WantRead(conn), c.stored == -323);
        EXPECT_EQ(TirnSSL_WantWrite(conn), c.stored == -327);
    }
    EXPECT_EQ(TirnSSL_GetError(nullptr, -1), TC_ERR_BAD_ARG);
    // A positive result wins even without a connection, so the result has to be looked at before
    // the null check.
    EXPECT_EQ(TirnSSL_GetError(nullptr, 1), 0);
    EXPECT_EQ(TirnSSL_GetStoredError(nullptr), TC_ERR_BAD_ARG);
    EXPECT_EQ(TirnSSL_WantRead(nullptr), 0);
    EXPECT_EQ(TirnSSL_WantWrite(nullptr), 0);
}

// The history is copied from the connection into the caller's record; -1 stands for no alert so
// far.
TEST_F(ConnErrors, AlertHistory)
{
    // Prefilled with a value that is neither the default nor tested later, so each -1 below proves
    // the field was written.
    AlertHistory h = {7, 7, 7, 7};
    EXPECT_EQ(TirnSSL_GetAlertHistory(conn, &h), 1);
    EXPECT_EQ(h.receivedDescription, -1);
    EXPECT_EQ(h.receivedLevel, -1);
    EXPECT_EQ(h.sentDescription, -1);
    EXPECT_EQ(h.sentLevel, -1);
    // The order is description, then level: 40 is the description and 2 the level.
    conn->alertReceived = {40, 2};
    // Description 0 is a real alert, close_notify in TLS, which is why zero cannot serve as the
    // mark for no alert.
    conn->alertSent = {0, 1};
    EXPECT_EQ(TirnSSL_GetAlertHistory(conn, &h), 1);
    EXPECT_EQ(h.receivedDescription, 40);
    EXPECT_EQ(h.receivedLevel, 2);
    EXPECT_EQ(h.sentDescription, 0);
    EXPECT_EQ(h.sentLevel, 1);
    // A null connection still yields 1, but the caller's record must stay as it was, so the return
    // value alone does not tell whether it was filled.
    AlertHistory untouched = {9, 9, 9, 9};
    EXPECT_EQ(TirnSSL_GetAlertHistory(nullptr, &untouched), 1);
    EXPECT_EQ(untouched.receivedDescription, 9);
    EXPECT_EQ(TirnSSL_GetAlertHistory(conn, nullptr), 1);
}

// Both calls are passed null and must report success, which shows they do not use the connection
// at all.
TEST(TlsErrorText, CertificateStatusStubsSendNothing)
{
    EXPECT_EQ(tirn::SendCertificateStatus(nullptr), 0);
    EXPECT_EQ(tirn::CertificateStatusStub(nullptr), 0);
}
