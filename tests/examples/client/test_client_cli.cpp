// The example client's command line: every option row with its output and
// exit status, both usage texts against their golden files, the listings,
// the root search, and what the client does with hosts that do not resolve,
// ports where nothing listens and servers that do not speak TLS (silent,
// closing, sending garbage), with a non-blocking connect that gives up.
#include "quiet_regex.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "client_run.h"
#include "process.h"
#include "tirnssl/info.h"

namespace {

using namespace std::chrono_literals;
using clienttest::Finished;
using clienttest::kClientBinary;
using clienttest::ReadFile;
using clienttest::RunClient;

const std::string kGoldenDir = std::string(TIRN_SOURCE_DIR) + "/tests/examples/client/";
// Many rows add "-v 1" to stop the client at this known point. Getting this message instead of a
// usage text shows that the option under test was accepted.
const std::string kBadVersion = "TirnSSL error: Bad SSL version\n";
// The only text the table expects on stderr, for the "hash" and "at" rows.
const std::string kIntrospection = "compiled without BUILD_INTROSPECTION.\n";
// Expected when the low 16 bits of the port value are zero: 65536 is 0x10000, whose low half is 0,
// and "abc" counts as 0 too.
const std::string kPortZero = "TirnSSL error: port number cannot be 0\n";

// "{closed}" in a row's arguments stands for a loopback port where nothing
// listens, so rows whose options are all good end at the TCP connect.
const std::string kClosed = "{closed}";

// Selects where ExpectedOut takes a row's stdout from. The two usage kinds ignore the row's own
// text, so those rows leave it "".
enum class Out {
    Exact,    // stdout is the text
    English,  // stdout is the English usage
    Japanese, // stdout is the Japanese usage
};

// One run of the client. Rows are filled by position, so a new member must go at the end with a
// default, as err does, or every row in kRows has to change.
struct Row {
    const char* name;
    // Each element is one argument of the client. An element that equals kClosed is replaced by a
    // real port just before the run.
    std::vector<std::string> args;
    // In the table, 0 goes with listings and with usage shown for help or a missing value, 2 with
    // a refused option or option value, and 1 with a "TirnSSL error" line.
    int status;
    Out kind;
    std::string out;
    // Rows that leave this out still check stderr: it must then be empty.
    std::string err = "";
};

// Rows ending here got through the options and the set-up. A row that also names a missing file
// therefore shows that the client did not try to load it.
const std::string kRefused = "TirnSSL error: tcp connect failed: Connection refused\n";
// Shared by two kinds of row: the file is loaded during set-up, or with "-H loadSSL" only at the
// connection, where the switch's own line comes first in the output.
const std::string kCertMessage = "TirnSSL error: can't load client cert file, check file and run from TirnSSL home dir\n";
const std::string kKeyMessage =
    "TirnSSL error: can't load client private key file, check file and run from TirnSSL home dir\n";
const std::string kCaMessage = "TirnSSL error: can't load ca file, Please run from TirnSSL home dir\n";

// The strings above must stay defined before this table, because it copies them while the program
// starts. Several rows work in pairs around a limit: "disallo" is accepted and "disall" refused,
// 16000 is accepted and 16001 refused. Others show how values are taken: "-E" swallows the "-V"
// after it, so no listing appears, while "-u" leaves a following "-V" alone and the listing is
// printed.
const std::vector<Row> kRows = {
    // listings
    {"versions", {"-V"}, 0, Out::Exact, "2:3:4:d(downgrade):\n"},
    {"sniCheck", {"-S", "check"}, 0, Out::Exact, "SNI is: OFF\n"},
    {"sniCheckLonger", {"-S", "checkme"}, 0, Out::Exact, "SNI is: OFF\n"},
    {"sniOtherIgnored", {"-S", "foo", "-v", "1"}, 1, Out::Exact, kBadVersion},
    {"sniShortIgnored", {"-S", "chec", "-v", "1"}, 1, Out::Exact, kBadVersion},
    // -p: the low 16 bits must not be 0
    {"port0", {"-p", "0"}, 1, Out::Exact, kPortZero},
    {"port65536", {"-p", "65536"}, 1, Out::Exact, kPortZero},
    {"portNonNumeric", {"-p", "abc"}, 1, Out::Exact, kPortZero},
    {"portJoined", {"-p65536"}, 1, Out::Exact, kPortZero},
    {"portMissing", {"-p"}, 0, Out::English, ""},
    // -v
    {"v5", {"-v", "5"}, 2, Out::English, ""},
    {"vNegative", {"-v", "-1"}, 2, Out::English, ""},
    {"v1", {"-v", "1"}, 1, Out::Exact, kBadVersion},
    {"v0", {"-v", "0"}, 1, Out::Exact, kBadVersion},
    {"vNonNumericReadsAsZero", {"-v", "abc"}, 1, Out::Exact, kBadVersion},
    {"datagramRefused", {"-u"}, 1, Out::Exact, kBadVersion},
    {"datagramWithValueRefused", {"-u", "x", "-v", "d"}, 1, Out::Exact, kBadVersion},
    // -7
    {"floor9", {"-7", "9"}, 2, Out::English, ""},
    {"floorNegative", {"-7", "-1"}, 2, Out::English, ""},
    {"floor4", {"-7", "4", "-v", "1"}, 1, Out::Exact, kBadVersion},
    // -Z
    {"dhBits0", {"-Z", "0"}, 2, Out::English, ""},
    {"dhBits16001", {"-Z", "16001"}, 2, Out::English, ""},
    {"dhBitsNonNumeric", {"-Z", "abc"}, 2, Out::English, ""},
    {"dhBits16000", {"-Z", "16000", "-v", "1"}, 1, Out::Exact, kBadVersion},
    {"dhBitsNotAByteMultiple", {"-Z", "1001"}, 1, Out::Exact, "TirnSSL error: Error setting minimum DH key size\n"},
    // -b
    {"bench1000001", {"-b", "1000001"}, 2, Out::English, ""},
    {"benchNegative", {"-b", "-1"}, 2, Out::English, ""},
    {"bench1000000", {"-b", "1000000", "-v", "1"}, 1, Out::Exact, kBadVersion},
    {"bench0RunsTheNormalPath", {"-b", "0", "-p", kClosed}, 1, Out::Exact, kRefused},
    // -B
    {"throughputBlock0", {"-B", "1000,0"}, 2, Out::English, ""},
    {"throughputBlockNegative", {"-B", "1000,-1"}, 2, Out::English, ""},
    {"throughputBytes0", {"-B", "0"}, 2, Out::English, ""},
    {"throughputBytesNegative", {"-B", "-5"}, 2, Out::English, ""},
    {"throughputNonNumeric", {"-B", "abc"}, 2, Out::English, ""},
    {"throughputBlockGiven", {"-B", "1000,512", "-p", kClosed}, 1, Out::Exact, kRefused},
    // -M
    {"starttlsImap", {"-M", "imap"}, 2, Out::English, ""},
    {"starttlsShort", {"-M", "smt"}, 2, Out::English, ""},
    {"starttlsSmtp", {"-M", "smtp", "-v", "1"}, 1, Out::Exact, kBadVersion},
    {"starttlsFourCharacters", {"-M", "smtpx", "-v", "1"}, 1, Out::Exact, kBadVersion},
    // -H, compared over each switch's length
    {"switchUnknown", {"-H", "nope"}, 2, Out::English, ""},
    {"switchTooShort", {"-H", "disall"}, 2, Out::English, ""},
    {"switchMissing", {"-H"}, 0, Out::English, ""},
    {"defCipherList", {"-H", "defCipherList", "-v", "1"}, 1, Out::Exact,
     "Using default cipher list for testing\n" + kBadVersion},
    {"exitWithRet", {"-H", "exitWithRet", "-v", "1"}, 1, Out::Exact, "Skip exit() for testing\n" + kBadVersion},
    {"verifyFail", {"-H", "verifyFail", "-v", "1"}, 1, Out::Exact, "Verify should fail\n" + kBadVersion},
    {"verifyInfo", {"-H", "verifyInfo", "-v", "1"}, 1, Out::Exact,
     "Verify should not override error\n" + kBadVersion},
    {"useSupCurve", {"-H", "useSupCurve", "-v", "1"}, 1, Out::Exact,
     "Attempting to test use supported curve\n" + kBadVersion},
    {"loadSSLLonger", {"-H", "loadSSLfoo", "-v", "1"}, 1, Out::Exact,
     "Load cert/key into TirnSSL object\n" + kBadVersion},
    {"disallowETMLonger", {"-H", "disallowETMX", "-v", "1"}, 1, Out::Exact,
     "Disallow Encrypt-Then-MAC\n" + kBadVersion},
    {"disallowETMSevenCharacters", {"-H", "disallo", "-v", "1"}, 1, Out::Exact,
     "Disallow Encrypt-Then-MAC\n" + kBadVersion},
    // -E, introspection, every other letter is in the option string
    {"E", {"-E", "x"}, 2, Out::English, ""},
    {"EMissing", {"-E"}, 0, Out::English, ""},
    {"hash", {"-#"}, 2, Out::Exact, "", kIntrospection},
    {"at", {"-@"}, 2, Out::Exact, "", kIntrospection},
    {"nineIgnored", {"-9", "-v", "1"}, 1, Out::Exact, kBadVersion},
    {"colonLetter", {"-:"}, 0, Out::English, ""},
    {"semicolonLetter", {"-;"}, 0, Out::English, ""},
    {"objectSizePrintsNothing", {"-z", "-v", "1"}, 1, Out::Exact, kBadVersion},
    // languages
    {"helpJapanese", {"-?", "1"}, 0, Out::Japanese, ""},
    {"helpJapaneseGrouped", {"-?1"}, 0, Out::Japanese, ""},
    {"helpEnglish", {"-?", "0"}, 0, Out::English, ""},
    {"helpOtherValueEnglish", {"-1", "1", "-?", "7"}, 0, Out::English, ""},
    {"helpWithoutValueCurrentLanguage", {"-1", "1", "-?"}, 0, Out::Japanese, ""},
    {"missingValueCurrentLanguage", {"-1", "1", "-h"}, 0, Out::Japanese, ""},
    {"badValueCurrentLanguage", {"-1", "1", "-v", "9"}, 2, Out::Japanese, ""},
    {"language5IsEnglish", {"-1", "5", "-p"}, 0, Out::English, ""},
    {"longHelp", {"--help"}, 0, Out::English, ""},
    {"longHelpJapanese", {"--ヘルプ"}, 0, Out::Japanese, ""},
    // the end of the options
    {"doubleDashEnds", {"-v", "1", "--", "-V"}, 1, Out::Exact, kBadVersion},
    {"unknownLongOptionEnds", {"-v", "1", "--helpme", "-V"}, 1, Out::Exact, kBadVersion},
    {"operandEnds", {"-v", "1", "foo", "-V"}, 1, Out::Exact, kBadVersion},
    // grouped letters and values
    {"groupWithValueInside", {"-dgv1"}, 1, Out::Exact, kBadVersion},
    {"groupWithValueAfter", {"-dgv", "1"}, 1, Out::Exact, kBadVersion},
    {"groupEndingInListing", {"-dgV"}, 0, Out::Exact, "2:3:4:d(downgrade):\n"},
    {"requiredValueTakesDashArgument", {"-E", "-V"}, 2, Out::English, ""},
    {"optionalValueSkipsDashArgument", {"-u", "-V"}, 0, Out::Exact, "2:3:4:d(downgrade):\n"},
    {"optionalValueTakesNextArgument", {"-p", kClosed, "-i", "x", "-V"}, 0, Out::Exact, "2:3:4:d(downgrade):\n"},
    // accepted and ignored, with their values
    {"ignoredLetters",
     {"-0", "-3", "x", "-4", "-5", "-8", "-9", "-C", "-F", "x", "-G", "-L", "x", "-O", "x", "-P", "-Q", "-R", "-T",
      "-U", "-W", "x", "-X", "-a", "-i", "x", "-o", "-q", "x", "-t", "-v", "1"},
     1,
     Out::Exact,
     kBadVersion},
    // the context's files, in the set-up's order
    {"cipherListUnknown", {"-l", "NO-SUCH-SUITE"}, 1, Out::Exact, "TirnSSL error: client can't set cipher list 1\n"},
    {"cipherListIgnoredByDefCipherList", {"-H", "defCipherList", "-l", "NO-SUCH-SUITE", "-p", kClosed}, 1,
     Out::Exact, "Using default cipher list for testing\n" + kRefused},
    {"certMissing", {"-c", "/nonexistent/cert.pem"}, 1, Out::Exact, kCertMessage},
    {"keyMissing", {"-k", "/nonexistent/key.pem"}, 1, Out::Exact, kKeyMessage},
    {"caMissing", {"-A", "/nonexistent/ca.pem"}, 1, Out::Exact, kCaMessage},
    {"caMissingEvenWithoutPeerChecks", {"-d", "-A", "/nonexistent/ca.pem"}, 1, Out::Exact, kCaMessage},
    {"noClientCertSkipsItsFiles", {"-x", "-c", "/nonexistent/c.pem", "-k", "/nonexistent/k.pem", "-p", kClosed}, 1,
     Out::Exact, kRefused},
    {"pskSkipsEveryFile",
     {"-s", "-c", "/nonexistent/c.pem", "-k", "/nonexistent/k.pem", "-A", "/nonexistent/ca.pem", "-p", kClosed},
     1,
     Out::Exact,
     kRefused},
    {"verifyCallbackSkipsTheCaFiles", {"-j", "-A", "/nonexistent/ca.pem", "-p", kClosed}, 1, Out::Exact, kRefused},
    {"verifyFailSkipsTheCaFiles", {"-H", "verifyFail", "-A", "/nonexistent/ca.pem", "-p", kClosed}, 1, Out::Exact,
     "Verify should fail\n" + kRefused},
    {"loadSSLLoadsAtTheConnection", {"-H", "loadSSL", "-c", "/nonexistent/cert.pem", "-p", kClosed}, 1,
     Out::Exact, "Load cert/key into TirnSSL object\n" + kCertMessage},
    {"loadSSLKeyAtTheConnection", {"-H", "loadSSL", "-k", "/nonexistent/key.pem", "-p", kClosed}, 1, Out::Exact,
     "Load cert/key into TirnSSL object\n" + kKeyMessage},
    {"everySwitchUpToTheConnect",
     {"-f", "-n", "-K", "-2", "-m", "-r", "-w", "-I", "-J", "-y", "-7", "3", "-Z", "2048", "-H", "useSupCurve",
      "-H", "disallowETM", "-p", kClosed},
     1,
     Out::Exact,
     "Attempting to test use supported curve\nDisallow Encrypt-Then-MAC\n" + kRefused},
    {"tls13SharesUpToTheConnect", {"-v", "4", "-p", kClosed}, 1, Out::Exact, kRefused},
    {"negotiateUpToTheConnect", {"-v", "dtls", "-p", kClosed}, 1, Out::Exact, kRefused},
    // where the client connects
    {"closedPort", {"-p", kClosed}, 1, Out::Exact, kRefused},
    {"closedPortWithBenchmark", {"-b", "5", "-p", kClosed}, 1, Out::Exact, kRefused},
    {"closedPortWithStarttls", {"-M", "smtp", "-p", kClosed}, 1, Out::Exact, kRefused},
    // A label longer than 63 characters: the resolver refuses the name
    // without asking any server.
    {"hostDoesNotResolve", {"-h", std::string(70, 'a') + ".invalid", "-p", kClosed}, 1, Out::Exact,
     "TirnSSL error: no entry for host\n"},
    {"hostNameResolved", {"-h", "localhost", "-p", kClosed}, 1, Out::Exact, kRefused},
    {"hostNumericLoopback", {"-h", "127.0.0.1", "-p", kClosed}, 1, Out::Exact, kRefused},
};

// Usage rows compare with the whole golden file, so a change to the client's usage text needs the
// matching file changed too.
std::string ExpectedOut(const Row& row)
{
    // There is no default label, so a compiler that warns of unhandled enumerators points here
    // when Out gains a value.
    switch (row.kind) {
    case Out::English:
        return ReadFile(kGoldenDir + "usage_en.txt");
    case Out::Japanese:
        return ReadFile(kGoldenDir + "usage_ja.txt");
    case Out::Exact:
        break;
    }
    return row.out;
}

// Base of the tests here that run the client. The check in SetUp comes before each test body, so
// the bodies use the client without testing the pointer.
class ClientCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The pointer is null when the build has no example client.
        if (kClientBinary == nullptr)
            TIRN_MISSING() << "the example client is not built (TIRN_BUILD_EXAMPLES is off)";
    }
};

TEST_F(ClientCli, OptionRows)
{
    // Made once, outside the loop, so every row that names kClosed gets the same port. The
    // argument false asks for a socket that does not listen, unlike the one in
    // NonBlockingConnectTimesOut.
    const clienttest::LoopbackSocket closed(false);
    // With port 0 the rows would fail with the port-zero message instead of the refused connect,
    // so the test stops here.
    ASSERT_GT(closed.Port(), 0);
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        // A copy, because the table is const and the port is known only at run time.
        std::vector<std::string> args = row.args;
        for (std::string& a : args) {
            // Only a whole argument is replaced; "{closed}" inside a longer one would reach the
            // client as it stands.
            if (a == kClosed)
                a = closed.PortText();
        }
        const Finished f = RunClient(args, 30s);
        // These checks are not fatal, so one bad row shows all its differences and the rows after
        // it still run.
        EXPECT_EQ(f.status, row.status);
        EXPECT_EQ(f.out, ExpectedOut(row));
        EXPECT_EQ(f.err, row.err);
    }
}

// Every suite name of the library's table, joined by ':', on one line.
TEST_F(ClientCli, EveryCipherSuite)
{
    char names[4096];
    // Fatal, because names is not initialised: after a failed call the string built from it below
    // would read indeterminate bytes.
    ASSERT_EQ(TirnSSL_GetCipherList(names, static_cast<int>(sizeof names)), 1);
    const Finished f = RunClient({"-e"});
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(f.out, std::string(names) + "\n");
    // The comparison above would also pass if the library and the client shared a wrong list. This
    // fixes the count at 26 names with a colon plus a last one, 27 in all, so adding or removing a
    // suite means changing the number.
    EXPECT_TRUE(std::regex_match(f.out, std::regex("(?:[A-Z0-9-]+:){26}[A-Z0-9-]+\n"))) << f.out;
}

// The English text is the documented one entry for entry; the Japanese one
// has the same 40 entries in the same order, the -H continuation line
// shared with the English text.
TEST_F(ClientCli, UsageTexts)
{
    // This test reads only the golden files and never runs the client; the usage rows of
    // OptionRows tie the client's output to them.
    const std::string english = ReadFile(kGoldenDir + "usage_en.txt");
    const std::string japanese = ReadFile(kGoldenDir + "usage_ja.txt");
    // Two empty texts would agree with each other in the comparison of letters, so emptiness is
    // ruled out first.
    ASSERT_FALSE(english.empty());
    ASSERT_FALSE(japanese.empty());
    // rfind with position 0 can match only at the very start, so a result of 0 means that the text
    // begins with this and anything else gives npos.
    EXPECT_EQ(english.rfind("TirnSSL client 4.8.1 NOTE: All files relative to TirnSSL home dir\n"
                            "Max RSA key size in bits for build is set at : 2048\n",
                            0),
              0u);
    EXPECT_EQ(japanese.rfind("TirnSSL client 4.8.1 ", 0), 0u);
    // Each string ends with its newline, so text added after a default value breaks the match.
    for (const char* line : {"-h <host>   Host to connect to, default 127.0.0.1\n",
                             "-p <num>    Port to connect on, not 0, default 11111\n",
                             "-A <file>   Certificate Authority file, default ./certs/ca-cert.pem\n",
                             "-Z <num>    Minimum DH key bits,        default 1024\n"})
        EXPECT_NE(english.find(line), std::string::npos) << line;
    // The leading newline makes the spaces the start of a line, so the indentation is checked
    // along with the words.
    const std::string shared = "\n                            loadSSL, disallowETM]\n";
    EXPECT_NE(english.find(shared), std::string::npos);
    EXPECT_NE(japanese.find(shared), std::string::npos);
    // The option letters start their lines in the same order in both.
    auto letters = [](const std::string& text) {
        // Collects the first two characters of each line that starts with a dash: "-h <host> ..."
        // adds "-h " and "--help" adds "-- ". Indented continuation lines add nothing.
        std::string order;
        // The position is always the start of a line; each step moves to the character after the
        // next newline.
        for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
            if (text.compare(at, 1, "-") == 0)
                order += text.substr(at, 2) + " ";
            // Needed for a last line without a newline: find would return npos, and npos + 1 wraps
            // to 0, which would start the walk again without end.
            if (text.find('\n', at) == std::string::npos)
                break;
        }
        return order;
    };
    EXPECT_EQ(letters(japanese), letters(english));
    // Fixes the order itself, which the comparison of the two files cannot do. A new option line
    // in the usage needs its letter here.
    EXPECT_EQ(letters(english), "-? -- -h -p -v -V -l -c -k -A -Z -b -B -d -D -e -g -u -m -N -r -w -M -f -x -X -j -n "
                                "-H -J -K -I -y -Y -1 -2 -6 -7 ");
}

// ---- the root search -------------------------------------------------------

class RootSearch : public ClientCli {
protected:
    // Returns a directory the given number of levels below the scratch directory, whose top holds
    // a link to the real certs. Below(3) gives d0/d1/d2 under the top.
    std::string Below(int depth)
    {
        const std::string top = dir_.Path();
        // A test may call this more than once, and creating a link that already exists would
        // throw.
        if (!std::filesystem::exists(top + "/certs"))
            std::filesystem::create_directory_symlink(clienttest::CertPath(""), top + "/certs");
        std::string p = top;
        for (int i = 0; i < depth; ++i)
            p += "/d" + std::to_string(i);
        // Directories left by an earlier call are accepted, so Below(6) after Below(3) only adds
        // d3 to d5.
        std::filesystem::create_directories(p);
        return p;
    }
    tirntest::ScratchDir dir_;
};

TEST_F(RootSearch, FoundThreeLevelsBelowNotSix)
{
    // "-v 1" makes the result readable: the bad version message means that the root was found. The
    // same arguments give the root error from six levels down, so the search comes before the
    // version check.
    Finished f = RunClient({"-v", "1"}, 30s, Below(3));
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.out, kBadVersion);
    f = RunClient({"-v", "1"}, 30s, Below(6));
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.out, "TirnSSL error: tirn root not found\n");
}

// ---- servers that do not speak TLS ----------------------------------------

const std::string kConnectFailed = "TirnSSL error: TirnSSL_connect failed\n";

// The number after the first "TirnSSL_connect error " of the output, 0
// when there is none.
int ConnectErrorCode(const std::string& out)
{
    const std::string label = "TirnSSL_connect error ";
    const size_t at = out.find(label);
    // The label ends in a space, so the number starts right after it. atoi takes the sign and
    // stops at the comma: "-322, text" gives -322.
    return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + label.size());
}

// "TirnSSL_connect error <code>, <text>" and the fatal line; the code.
int ExpectConnectFailure(const Finished& f)
{
    // Not fatal, so the caller still gets a code to check after a wrong status.
    EXPECT_EQ(f.status, 1) << f.out;
    // The closing $ requires the fatal line to be the last output, while a search instead of a
    // full match allows other lines before it.
    EXPECT_TRUE(std::regex_search(f.out, std::regex("TirnSSL_connect error -?[0-9]+, [^\n]+\n" + kConnectFailed + "$")))
        << f.out;
    return ConnectErrorCode(f.out);
}

// Each server misbehaves at a different point; the client reports the
// failed handshake and ends, within the bounded wait of its socket.
TEST_F(ClientCli, ServersThatDoNotSpeakTls)
{
    // What each server sends after reading the ClientHello's first bytes
    // (nothing at all for the first), and whether it then waits for more.
    struct Case {
        const char* name;
        // When false, the handler goes straight to its reply without waiting for the client.
        bool readsHello;
        // May hold zero bytes, so it is sent by its size and not as a C string.
        std::string reply;
        // When true, the connection stays open after the reply, so the client has to fail on the
        // bytes it got and not on a close.
        bool lingers;
    };
    // The binary replies give their length because a string built from the bare literal ends at
    // its first zero byte: the eight-byte one would shrink to six, and the alert to three.
    const Case cases[] = {
        {"closesAtOnce", false, "", false},
        {"closesAfterTheHello", true, "", false},
        {"sendsText", true, "HTTP/1.0 400 Bad Request\r\n\r\n", true},
        {"sendsAHugeRecordHeader", true, std::string("\x16\x03\x03\xff\xff\x02\x00\x00", 8), true},
        {"sendsAnAlert", true, std::string("\x15\x03\x03\x00\x02\x02\x28", 7), true},
        {"stopsHalfWayThroughARecord", true, std::string("\x16\x03\x03\x00\x40\x02\x00", 7), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Capturing the case by reference is sound because the peer is declared inside the loop
        // body and is gone before the case is.
        clienttest::RawPeer peer([&c](int fd) {
            if (c.readsHello)
                clienttest::ReadSome(fd, 5);
            // An empty reply puts nothing on the stream, so in the first two cases the client sees
            // only the close.
            send(fd, c.reply.data(), c.reply.size(), 0);
            if (c.lingers)
                clienttest::ReadSome(fd, 1);
        });
        ASSERT_GT(peer.Port(), 0);
        const Finished f = RunClient({"-p", peer.PortText()}, 30s);
        const int code = ExpectConnectFailure(f);
        // Library errors are negative. A 2 would mean that the client ran into its waiting limit,
        // as in StallingServer, and a 0 that no error line was printed.
        EXPECT_LT(code, 0);
    }
}

// A server that accepts and never answers: the blocking socket stops
// waiting after its limit and the handshake fails with want-read.
TEST_F(ClientCli, StallingServer)
{
    // The connection is held open without an answer, so it is the client's own limit that ends the
    // wait and not a close by the server.
    clienttest::RawPeer peer([](int fd) {
        clienttest::ReadSome(fd, 5);
        clienttest::HoldUntilClosed(fd, 60000);
    });
    // A steady clock, so a change of the system time during the long wait cannot spoil the
    // measurement.
    const auto start = std::chrono::steady_clock::now();
    const Finished f = RunClient({"-p", peer.PortText()}, 60s);
    EXPECT_EQ(ExpectConnectFailure(f), 2);
    // Tighter than the 60 s allowed to the run, so a client that ends by itself but too late still
    // fails the test.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 40s);
}

// Non-blocking connect against a listener that never accepts: the
// would-read line each second, eleven quiet seconds, then the timeout.
TEST_F(ClientCli, NonBlockingConnectTimesOut)
{
    // This socket listens but nothing accepts from it. The kernel completes the TCP connect by
    // itself, so the client gets as far as the handshake and then waits for bytes that never come.
    const clienttest::LoopbackSocket silent(true);
    ASSERT_GT(silent.Port(), 0);
    for (bool exitWithRet : {false, true}) {
        SCOPED_TRACE(exitWithRet);
        std::vector<std::string> args{"-N", "-p", silent.PortText()};
        if (exitWithRet)
            args.insert(args.end(), {"-H", "exitWithRet"});
        const auto start = std::chrono::steady_clock::now();
        const Finished f = RunClient(args, 60s);
        const auto took = std::chrono::steady_clock::now() - start;
        // The switch announces itself while the options are read, so its line comes before the
        // waiting lines.
        std::string expected = exitWithRet ? "Skip exit() for testing\n" : "";
        for (int i = 0; i < 11; ++i)
            expected += "... client would read block\n";
        expected += "Nonblocking connect timeout\n";
        // Fatal, because substr below throws when the output is shorter than the expected start.
        ASSERT_EQ(f.out.rfind(expected, 0), 0u) << f.out;
        const std::string rest = f.out.substr(expected.size());
        // A full match: nothing may follow the error line except, without the switch, the fatal
        // line.
        EXPECT_TRUE(std::regex_match(rest, std::regex("TirnSSL_connect error 2, [^\n]+\n" +
                                                      std::string(exitWithRet ? "" : kConnectFailed))))
            << rest;
        // With the switch the status is the code from the error line, 2; without it the fatal
        // error gives 1.
        EXPECT_EQ(f.status, exitWithRet ? 2 : 1);
        // Eleven waits of one second take about 11 s. The lower bound leaves a second of slack and
        // still fails a client that prints its lines without waiting.
        EXPECT_GE(took, 10s);
        EXPECT_LT(took, 40s);
    }
}

// With exitWithRet a failed handshake ends with its code as the status.
TEST_F(ClientCli, ExitWithRetGivesTheHandshakeCode)
{
    // The handler returns after its read without sending anything, so the handshake fails at once
    // and not after a timeout.
    clienttest::RawPeer peer([](int fd) { clienttest::ReadSome(fd, 5); });
    const Finished f = RunClient({"-H", "exitWithRet", "-p", peer.PortText()}, 30s);
    // ExpectConnectFailure does not fit here, since it demands status 1 and the fatal line, both
    // of which the switch changes.
    const int code = ConnectErrorCode(f.out);
    // Without an error line the code would be 0, and a client that ended with status 0 would then
    // pass the next check.
    ASSERT_NE(code, 0) << f.out;
    // An exit status keeps only the low eight bits, so a code of -322 would arrive as 190.
    EXPECT_EQ(f.status, code & 0xff);
    // The error line says "TirnSSL_connect error", so this text could come only from the fatal
    // line, which the switch must suppress.
    EXPECT_EQ(f.out.find("TirnSSL_connect failed"), std::string::npos);
}

} // namespace
