// The example server's command line: every option row with its output and
// exit status, both usage texts against their golden files, the root
// search, and what the server does before any handshake (the listening
// socket, the ready file, the connection count, -x) with plain TCP peers.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "process.h"
#include "server_run.h"

namespace {

using namespace std::chrono_literals;
using servertest::Finished;
using servertest::kServerBinary;
using servertest::ReadFile;
using servertest::RunToEnd;

// Ends with a slash, so a file name can be appended directly. This string, kBadVersion and
// kIntrospection have to stay above kRows: strings of one source file are built in order of
// definition, and the table concatenates or copies them while it is itself being built.
const std::string kGoldenDir = std::string(TIRN_SOURCE_DIR) + "/tests/examples/server/";
const std::string kBadVersion = "TirnSSL error: Bad SSL version\n";

// Selects what ExpectedOut compares stdout with. The usage kinds take their text from the golden
// files, so a change of wording there needs no edit in the rows.
enum class Out {
    Exact,         // stdout is the text
    English,       // stdout is the English usage
    Japanese,      // stdout is the Japanese usage
    NoticeEnglish, // the text, then the English usage
};

// Rows are filled by position, so the order of the fields matters. err comes last and has a
// default because most rows expect nothing on stderr. For the English and Japanese kinds out is
// not looked at, and the rows give it as an empty string.
struct Row {
    const char* name;
    std::vector<std::string> args;
    int status;
    Out kind;
    std::string out;
    std::string err = "";
};

// Expected on stderr, with stdout empty, which is why the rows for these letters fill in the sixth
// field.
const std::string kIntrospection = "compiled without BUILD_INTROSPECTION.\n";

// Rows that end before the server listens: a bad value, the usage, the
// introspection letters, or "-v 1" ("Bad SSL version", after the parse)
// as the end of rows whose options are good.
const std::vector<Row> kRows = {
    // -v
    {"v5", {"-v", "5"}, 2, Out::English, ""},
    {"vNegative", {"-v", "-1"}, 2, Out::English, ""},
    {"v1", {"-v", "1"}, 1, Out::Exact, kBadVersion},
    {"v0", {"-v", "0"}, 1, Out::Exact, kBadVersion},
    {"vNonNumericReadsAsZero", {"-v", "abc"}, 1, Out::Exact, kBadVersion},
    {"vMissing", {"-v"}, 0, Out::English, ""},
    {"datagramRefused", {"-u", "-v", "3"}, 1, Out::Exact, kBadVersion},
    {"xPassesBadVersionUntilContext",
     {"-x", "-v", "1"},
     1,
     Out::Exact,
     "TirnSSL error: Bad SSL version\nContinuing server execution...\n"
     "TirnSSL error: unable to get method\nContinuing server execution...\n"
     "TirnSSL error: unable to get ctx\n"},
    // -7
    {"floor9", {"-7", "9", "-v", "1"}, 2, Out::English, ""},
    {"floorNegative", {"-7", "-1"}, 2, Out::English, ""},
    {"floor3", {"-7", "3", "-v", "1"}, 1, Out::Exact, kBadVersion},
    {"floor0", {"-7", "0", "-v", "1"}, 1, Out::Exact, kBadVersion},
    {"floorMissing", {"-7"}, 0, Out::English, ""},
    // -Z
    {"dhBits0", {"-Z", "0"}, 2, Out::English, ""},
    {"dhBits16001", {"-Z", "16001"}, 2, Out::English, ""},
    {"dhBitsNegative", {"-Z", "-8"}, 2, Out::English, ""},
    {"dhBitsNonNumeric", {"-Z", "abc"}, 2, Out::English, ""},
    {"dhBits16000", {"-Z", "16000", "-v", "1"}, 1, Out::Exact, kBadVersion},
    {"dhBitsNotAByteMultiple", {"-Z", "1001"}, 1, Out::Exact, "TirnSSL error: Error setting minimum DH key size\n"},
    // -B
    {"benchBlock0", {"-B", "1000,0"}, 2, Out::English, ""},
    {"benchBlockNegative", {"-B", "1000,-1"}, 2, Out::English, ""},
    {"benchBytes0", {"-B", "0"}, 2, Out::English, ""},
    {"benchBytesNegative", {"-B", "-5"}, 2, Out::English, ""},
    {"benchBytesNegativeWithBlock", {"-B", "-5,100"}, 2, Out::English, ""},
    {"benchNonNumeric", {"-B", "abc"}, 2, Out::English, ""},
    {"benchBytes", {"-B", "1000", "-v", "1"}, 1, Out::Exact, kBadVersion},
    {"benchBytesAndBlock", {"-B", "1000,512", "-v", "1"}, 1, Out::Exact, kBadVersion},
    // -C
    {"count0", {"-C", "0"}, 2, Out::English, ""},
    {"countNegative", {"-C", "-1"}, 2, Out::English, ""},
    {"countNonNumeric", {"-C", "abc"}, 2, Out::English, ""},
    {"count2", {"-C", "2", "-v", "1"}, 1, Out::Exact, kBadVersion},
    // -H, compared over each switch's length, in the table's order
    {"switchUnknown", {"-H", "nope"}, 2, Out::English, ""},
    {"switchTooShort", {"-H", "verifyFai"}, 2, Out::English, ""},
    {"switchMissing", {"-H"}, 0, Out::English, ""},
    {"defCipherList", {"-H", "defCipherList", "-v", "1"}, 1, Out::Exact,
     "Using default cipher list for testing\n" + kBadVersion},
    {"exitWithRet", {"-H", "exitWithRet", "-v", "1"}, 1, Out::Exact, "Skip exit() for testing\n" + kBadVersion},
    {"verifyFail", {"-H", "verifyFail", "-v", "1"}, 1, Out::Exact, "Verify should fail\n" + kBadVersion},
    {"verifyFailLonger", {"-H", "verifyFailXYZ", "-v", "1"}, 1, Out::Exact, "Verify should fail\n" + kBadVersion},
    {"verifyInfo", {"-H", "verifyInfo", "-v", "1"}, 1, Out::Exact,
     "Verify should use preverify (just show info)\n" + kBadVersion},
    {"loadSSLOnly", {"-H", "loadSSLOnly", "-v", "1"}, 1, Out::Exact,
     "Only load cert/key into TirnSSL object\n" + kBadVersion},
    {"loadSSLOnlyLonger", {"-H", "loadSSLOnlyX", "-v", "1"}, 1, Out::Exact,
     "Only load cert/key into TirnSSL object\n" + kBadVersion},
    {"loadSSL", {"-H", "loadSSL", "-v", "1"}, 1, Out::Exact, "Also load cert/key into TirnSSL object\n" + kBadVersion},
    {"loadSSLLonger", {"-H", "loadSSLX", "-v", "1"}, 1, Out::Exact,
     "Also load cert/key into TirnSSL object\n" + kBadVersion},
    {"disallowETM", {"-H", "disallowETM", "-v", "1"}, 1, Out::Exact, "Disallow Encrypt-Then-MAC\n" + kBadVersion},
    {"overrideDateErrSilent", {"-H", "overrideDateErr", "-v", "1"}, 1, Out::Exact, kBadVersion},
    // -E, introspection, letters the option string lacks
    {"E", {"-E", "x"}, 2, Out::English, ""},
    {"EMissing", {"-E"}, 0, Out::English, ""},
    {"hash", {"-#"}, 2, Out::Exact, "", kIntrospection},
    {"nine", {"-9"}, 2, Out::Exact, "", kIntrospection},
    {"at", {"-@"}, 2, Out::Exact, "", kIntrospection},
    {"h", {"-h"}, 0, Out::English, ""},
    {"z", {"-z"}, 0, Out::English, ""},
    {"W", {"-W"}, 0, Out::English, ""},
    {"X", {"-X"}, 0, Out::English, ""},
    {"colonLetter", {"-:"}, 0, Out::English, ""},
    {"semicolonLetter", {"-;"}, 0, Out::English, ""},
    // languages
    {"unknownLetterInJapanese", {"-1", "1", "-h"}, 0, Out::Japanese, ""},
    {"language5IsEnglish", {"-1", "5", "-h"}, 0, Out::English, ""},
    {"helpJapanese", {"-?", "1"}, 0, Out::Japanese, ""},
    {"helpJapaneseGrouped", {"-?1"}, 0, Out::Japanese, ""},
    {"helpEnglish", {"-?", "0"}, 0, Out::English, ""},
    {"helpOtherValueEnglish", {"-1", "1", "-?", "7"}, 0, Out::English, ""},
    {"helpWithoutValueCurrentLanguage", {"-1", "1", "-?"}, 0, Out::Japanese, ""},
    {"missingValueCurrentLanguage", {"-1", "1", "-p"}, 0, Out::Japanese, ""},
    {"longHelp", {"--help"}, 0, Out::English, ""},
    {"longHelpJapanese", {"--ヘルプ"}, 0, Out::Japanese, ""},
    // the end of the options
    {"doubleDashEnds", {"-v", "1", "--", "-h"}, 1, Out::Exact, kBadVersion},
    {"unknownLongOptionEnds", {"-v", "1", "--helpme", "-h"}, 1, Out::Exact, kBadVersion},
    {"operandEnds", {"-v", "1", "foo", "-h"}, 1, Out::Exact, kBadVersion},
    {"dashAloneEnds", {"-v", "1", "-", "-h"}, 1, Out::Exact, kBadVersion},
    // grouped letters and values
    {"groupWithValueInside", {"-dfv1"}, 1, Out::Exact, kBadVersion},
    {"groupWithValueAfter", {"-dfv", "1"}, 1, Out::Exact, kBadVersion},
    {"groupBf", {"-bf", "-v", "1"}, 1, Out::Exact, kBadVersion},
    {"groupWithUnknownLetter", {"-dh"}, 0, Out::English, ""},
    {"requiredValueTakesDashArgument", {"-E", "-h"}, 2, Out::English, ""},
    {"requiredValueTakesDashArgument2", {"-l", "-h", "-v", "1"}, 1, Out::Exact, kBadVersion},
    {"optionalValueSkipsDashArgument", {"-u", "-h"}, 0, Out::English, ""},
    {"optionalValueTakesNextArgument", {"-u", "foo", "-h"}, 0, Out::English, ""},
    {"optionalValueInside", {"-ufoo", "-h"}, 0, Out::English, ""},
    // accepted and ignored, with their values
    {"ignoredLetters",
     {"-0", "-3", "x", "-4", "x", "-5", "-8", "-G", "-I", "-J", "-L", "x", "-M", "-O", "x", "-P", "-Q", "-S", "x",
      "-T", "-V", "-a", "-m", "-o", "-q", "x", "-t", "-v", "1"},
     1,
     Out::Exact,
     kBadVersion},
    // credential files
    {"certMissing", {"-c", "/nonexistent/cert.pem"}, 1, Out::Exact,
     "TirnSSL error: can't load server cert file, check file and run from TirnSSL home dir\n"},
    {"keyMissing", {"-k", "/nonexistent/key.pem"}, 1, Out::Exact,
     "TirnSSL error: can't load server private key file, check file and run from TirnSSL home dir\n"},
    {"caMissing", {"-A", "/nonexistent/ca.pem"}, 1, Out::Exact,
     "TirnSSL error: can't load ca file, Please run from TirnSSL home dir\n"},
    {"pskWithVerifyLoadsCert", {"-s", "-j", "-c", "/nonexistent/cert.pem"}, 1, Out::Exact,
     "TirnSSL error: can't load server cert file, check file and run from TirnSSL home dir\n"},
    {"loadSSLOnlyCertAtConnection", {"-H", "loadSSLOnly", "-c", "/nonexistent/cert.pem"}, 1, Out::Exact,
     "Only load cert/key into TirnSSL object\n"
     "TirnSSL error: can't load server cert file, check file and run from TirnSSL home dir\n"},
    {"loadSSLOnlyKeyAtConnection", {"-H", "loadSSLOnly", "-k", "/nonexistent/key.pem"}, 1, Out::Exact,
     "Only load cert/key into TirnSSL object\n"
     "TirnSSL error: can't load server private key file, checkfile and run from TirnSSL home dir\n"},
    {"loadSSLKeyInContextFirst", {"-H", "loadSSL", "-k", "/nonexistent/key.pem"}, 1, Out::Exact,
     "Also load cert/key into TirnSSL object\n"
     "TirnSSL error: can't load server private key file, check file and run from TirnSSL home dir\n"},
    {"cipherListUnknown", {"-l", "NO-SUCH-SUITE"}, 1, Out::Exact,
     "TirnSSL error: server can't set custom cipher list\n"},
    {"cipherListIgnoredByDefCipherList", {"-H", "defCipherList", "-l", "NO-SUCH-SUITE", "-v", "1"}, 1, Out::Exact,
     "Using default cipher list for testing\n" + kBadVersion},
};

// Builds the complete stdout a row must produce. Since the caller compares for equality, a stray
// extra line before or after the usage fails the row too.
std::string ExpectedOut(const Row& row)
{
    switch (row.kind) {
    case Out::English:
        return ReadFile(kGoldenDir + "usage_en.txt");
    case Out::Japanese:
        return ReadFile(kGoldenDir + "usage_ja.txt");
    case Out::NoticeEnglish:
        return row.out + ReadFile(kGoldenDir + "usage_en.txt");
    case Out::Exact:
        break;
    }
    // Reached for Out::Exact, which leaves the switch by break. The return stands outside the
    // switch so that the function has a result on every path without a default label.
    return row.out;
}

// Base of the fixtures below as well. They do not override SetUp, so the check for the binary runs
// before each of their tests too.
class ServerCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (kServerBinary == nullptr)
            TIRN_MISSING() << "the example server is not built (TIRN_BUILD_EXAMPLES is off)";
    }
};

// The status tells how far a row got. "-Z 16001" is refused while parsing, giving the usage and
// status 2, whereas "-Z 16000 -v 1" gets through the parse and stops at the bad version with
// status 1. Without the trailing "-v 1" a good value would let the server go on to listen, and the
// run would not end by itself.
TEST_F(ServerCli, OptionRows)
{
    for (const Row& row : kRows) {
        // All rows share one test, so the trace is what names the failing row. The checks are
        // EXPECT, not ASSERT, to let the remaining rows run after a failure.
        SCOPED_TRACE(row.name);
        const Finished f = RunToEnd(row.args);
        EXPECT_EQ(f.status, row.status);
        EXPECT_EQ(f.out, ExpectedOut(row));
        EXPECT_EQ(f.err, row.err);
    }
}

// The English text is the one the documentation gives, entry for entry;
// the Japanese one has the same entries with -T in place of -F, -1, -6 and
// -7 and the -2 line after it.
TEST_F(ServerCli, UsageTexts)
{
    // This test looks at the golden files alone and starts no server. OptionRows ties the
    // program's output to the same files, so the two tests together cover the real usage text.
    const std::string english = ReadFile(kGoldenDir + "usage_en.txt");
    const std::string japanese = ReadFile(kGoldenDir + "usage_ja.txt");
    // An empty text has to stop the test here, because the checks further down for absent entries
    // would pass on it.
    ASSERT_FALSE(english.empty());
    ASSERT_FALSE(japanese.empty());
    // rfind with position 0 can match at the very start only, so the result is 0 for a text with
    // this prefix and npos for all others.
    EXPECT_EQ(english.rfind("server 4.8.1 NOTE: All files relative to TirnSSL home dir\n", 0), 0u);
    EXPECT_EQ(japanese.rfind("server 4.8.1 ", 0), 0u);
    EXPECT_NE(english.find("-p <num>    Port to listen on, not 0, default 11111\n"), std::string::npos);
    // One search string spans three lines, so it checks that the entries follow each other
    // directly, not just that each exists. It stops within the -1 line, leaving the rest of that
    // line unchecked.
    EXPECT_NE(english.find("-F          Send alert if no mutual authentication\n"
                           "-2          Disable DH Prime check\n"
                           "-1 <num>    Display"),
              std::string::npos);
    // The leading newline ties the match to the start of a line, so the same letters inside a
    // description do not count.
    EXPECT_NE(japanese.find("\n-T "), std::string::npos);
    EXPECT_NE(japanese.find("\n-2          Disable DH Prime check\n"), std::string::npos);
    // Relies on the check for the -2 line just above: npos is the largest value, so with that line
    // gone this comparison would still hold.
    EXPECT_LT(japanese.find("\n-T "), japanese.find("\n-2 "));
    for (const char* absent : {"\n-F ", "\n-1 ", "\n-6 ", "\n-7 "})
        EXPECT_EQ(japanese.find(absent), std::string::npos) << absent;
    for (const char* line : {"-y ", "-Y ", "-U ", "-K ", "-C <num>", "-Z <num>"})
        EXPECT_NE(japanese.find(std::string("\n") + line), std::string::npos) << line;
    // The searches above look at chosen entries; the line counts also catch one added or lost
    // elsewhere. Adding a line to a golden file means changing the number here.
    EXPECT_EQ(std::count(english.begin(), english.end(), '\n'), 40);
    EXPECT_EQ(std::count(japanese.begin(), japanese.end(), '\n'), 39);
}

// Files that are empty, not PEM, cut short, of the wrong kind or not files
// at all give the loader's message and status 1, never a crash.
TEST_F(ServerCli, MalformedCredentialFiles)
{
    tirntest::ScratchDir dir;
    const std::string cert = ReadFile(servertest::CertPath("server-cert.pem"));
    const std::string key = ReadFile(servertest::CertPath("server-key.pem"));
    // With an empty source the half files would be empty as well, and those cases would only
    // repeat the one for empty.pem.
    ASSERT_FALSE(cert.empty());
    ASSERT_FALSE(key.empty());
    const std::string empty = dir.Write("empty.pem", "");
    // Three thousand equal bytes, a newline and two control bytes: long enough to be more than a
    // trivial file, but with no PEM marker line anywhere.
    const std::string garbage = dir.Write("garbage.pem", std::string(3000, '\x5a') + "\n\x01\x02");
    // Keeps the first half of the bytes, so the file begins exactly as the good one does and then
    // breaks off.
    const std::string halfCert = dir.Write("half-cert.pem", cert.substr(0, cert.size() / 2));
    const std::string halfKey = dir.Write("half-key.pem", key.substr(0, key.size() / 2));
    // The marker lines are right, but '!' is not in the base64 alphabet, so a loader gets past the
    // header and has to fail on the body.
    const std::string badBase64 =
        dir.Write("bad-base64.pem", "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n");
    // Good files used for the wrong option: the key goes to -c and -A, the certificate to -k.
    const std::string keyFile = servertest::CertPath("server-key.pem");
    const std::string certFile = servertest::CertPath("server-cert.pem");
    const std::string directory = dir.Path();

    const std::string certMessage =
        "TirnSSL error: can't load server cert file, check file and run from TirnSSL home dir\n";
    const std::string keyMessage =
        "TirnSSL error: can't load server private key file, check file and run from TirnSSL home dir\n";
    const std::string caMessage = "TirnSSL error: can't load ca file, Please run from TirnSSL home dir\n";
    struct Case {
        const char* option;
        std::string file;
        std::string message;
    };
    // Each option gets the inputs that make sense for it. The half key goes to -k alone, and the
    // file with certificate markers around a bad body goes to -c and -A.
    const Case cases[] = {
        {"-c", empty, certMessage},     {"-c", garbage, certMessage},   {"-c", halfCert, certMessage},
        {"-c", badBase64, certMessage}, {"-c", keyFile, certMessage},   {"-c", directory, certMessage},
        {"-k", empty, keyMessage},      {"-k", garbage, keyMessage},    {"-k", halfKey, keyMessage},
        {"-k", certFile, keyMessage},   {"-k", directory, keyMessage},  {"-A", empty, caMessage},
        {"-A", garbage, caMessage},     {"-A", halfCert, caMessage},    {"-A", badBase64, caMessage},
        {"-A", keyFile, caMessage},     {"-A", directory, caMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.file);
        // No "-v 1" is passed, so nothing but the loader's refusal ends the run. A file that was
        // accepted by mistake would leave the server going on towards listening.
        const Finished f = RunToEnd({c.option, c.file});
        EXPECT_EQ(f.status, 1);
        EXPECT_EQ(f.out, c.message);
        EXPECT_EQ(f.err, "");
    }
}

// ---- the root search -------------------------------------------------------

// A tree with the project's certs/ at its top (linked) and a chain of
// directories below it.
class RootSearch : public ServerCli {
protected:
    // Returns the path of a directory that many levels below the scratch directory, creating what
    // is needed. Below(3) gives <top>/d0/d1/d2, and Below(0) gives the top itself. Passing false
    // leaves the link out only if no earlier call in the same test has made it.
    std::string Below(int depth, bool withCerts = true)
    {
        const std::string top = dir_.Path();
        // A test may call this several times on one tree, and creating a link that exists would
        // throw, so it is made on the first call only.
        if (withCerts && !std::filesystem::exists(top + "/certs"))
            std::filesystem::create_directory_symlink(servertest::CertPath(""), top + "/certs");
        std::string p = top;
        for (int i = 0; i < depth; ++i)
            p += "/d" + std::to_string(i);
        // Directories that exist already are no error here, which covers depth 0 and the levels
        // shared with an earlier call.
        std::filesystem::create_directories(p);
        return p;
    }
    tirntest::ScratchDir dir_;
};

TEST_F(RootSearch, FoundUpToFiveLevelsBelow)
{
    // Depth 0 starts in the root itself and 5 is the last depth that works: from
    // <top>/d0/d1/d2/d3/d4 five steps up reach the top.
    for (int depth : {0, 3, 5}) {
        SCOPED_TRACE(depth);
        const Finished f = RunToEnd({"-v", "1"}, Below(depth));
        EXPECT_EQ(f.status, 1);
        // The version message stands for success: the run got past the root search and stopped at
        // "-v 1".
        EXPECT_EQ(f.out, kBadVersion);
    }
}

TEST_F(RootSearch, NotFoundSixLevelsBelow)
{
    // One level beyond the limit: from <top>/d0/.../d5 five steps up end at d0, one short of the
    // directory with certs/.
    const Finished f = RunToEnd({"-v", "1"}, Below(6));
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.out, "TirnSSL error: tirn root not found\n");
}

TEST_F(RootSearch, NotFoundWithoutCertsAbove)
{
    // Depth 2 is within the search limit, so the missing certs/ is the sole reason to fail. The
    // search also passes above the scratch directory, so the test relies on no certs/ in the
    // directories just over it.
    const Finished f = RunToEnd({"-v", "1"}, Below(2, false));
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.out, "TirnSSL error: tirn root not found\n");
}

// ---- before the handshake: listening, the ready file, the loop -------------

// Connects to 127.0.0.1:port and closes at once (a peer that gives up
// before the handshake); false when nothing listens there.
bool ConnectAndClose(int port)
{
    // No byte is sent before the close. A successful call uses up one of the connections the
    // server counts, so it cannot serve as a free probe for whether the server is up.
    const int fd = servertest::ConnectLoopback(port);
    if (fd >= 0)
        close(fd);
    return fd >= 0;
}

// A test starts the server, takes the port from the ready file, and then lets EndWithFailedPeer
// supply the last connection the server waits for and collect its output. One fixture can start
// several servers in turn, but the ready file must be removed in between, or the wait would return
// the previous port.
class Listening : public ServerCli {
protected:
    // Starts the server with -p 0 -R <ready> and the arguments; the port it
    // reported, or -1.
    int Start(const std::vector<std::string>& args)
    {
        // The caller's arguments go last, so a row that starts with "--" ends the options without
        // cutting off -p and -R.
        std::vector<std::string> all{"-p", "0", "-R", ready_};
        all.insert(all.end(), args.begin(), args.end());
        return StartRaw(all, ready_);
    }
    // The arguments are passed on as they are, so -R has to be among them when readyFile is named.
    // An empty readyFile means there is nothing to wait for: the call returns -1 at once, perhaps
    // before the server listens.
    int StartRaw(const std::vector<std::string>& args, const std::string& readyFile)
    {
        server_ = std::make_unique<tirntest::ChildProcess>(
            servertest::ServerArgv(args), tirntest::ChildProcess::Options{servertest::SourceDir(), {}});
        if (readyFile.empty())
            return -1;
        const std::string line = tirntest::WaitForFileLine(readyFile, 10s);
        // No line within the ten seconds becomes -1, which callers reject with ASSERT_GT. Handing
        // the empty string to stoi would throw instead.
        return line.empty() ? -1 : std::stoi(line);
    }
    // The server after one peer that closed before the handshake.
    Finished EndWithFailedPeer(int port)
    {
        // EXPECT, because an ASSERT can be used only in functions that return void.
        EXPECT_TRUE(ConnectAndClose(port));
        Finished f;
        f.status = server_->Wait(20s);
        // A status of -1 means the server has not ended in time. It is killed so that it does not
        // outlive the test, and the -1 stays in the result, where it fails the caller's comparison
        // with 0 or 1.
        if (f.status == -1)
            server_->Kill();
        f.out = server_->Stdout();
        f.err = server_->Stderr();
        return f;
    }

    tirntest::ScratchDir dir_;
    // Initialised from dir_, so dir_ must be declared first. Members are destroyed in reverse
    // order, which lets the server go before the directory it writes to.
    std::string ready_ = dir_.Path() + "/ready";
    std::unique_ptr<tirntest::ChildProcess> server_;
};

// The last line of stdout when a handshake fails without -x, hence the ends_with checks.
const std::string kAcceptFailed = "TirnSSL error: SSL_accept failed\n";

using servertest::CountOf;

TEST_F(Listening, ReadyFileHoldsTheChosenPort)
{
    const int port = Start({});
    ASSERT_GT(port, 0);
    // The whole file is compared, so it holds the decimal port and one newline and nothing else:
    // port 40001 gives "40001\n".
    EXPECT_EQ(ReadFile(ready_), std::to_string(port) + "\n");
    const Finished f = EndWithFailedPeer(port);
    EXPECT_EQ(f.status, 1);
    // The error code and its text are left open; just the start of the line and the closing
    // message are fixed.
    EXPECT_NE(f.out.find("SSL_accept error "), std::string::npos) << f.out;
    EXPECT_TRUE(f.out.ends_with(kAcceptFailed)) << f.out;
}

TEST_F(Listening, PortValueInsideAndAfterTheLetter)
{
    for (bool joined : {true, false}) {
        SCOPED_TRACE(joined ? "-pN" : "-p N");
        const int wanted = tirntest::FreeLoopbackPort();
        ASSERT_GT(wanted, 0);
        // For port 40001 the first form is the single argument "-p40001", the second the two
        // arguments "-p" and "40001".
        const std::vector<std::string> args =
            joined ? std::vector<std::string>{"-p" + std::to_string(wanted), "-R", ready_}
                   : std::vector<std::string>{"-p", std::to_string(wanted), "-R", ready_};
        // The second pass would otherwise find the first pass's file and report its port without
        // waiting. Removing a file that is not there is no error, so the first pass needs no
        // special case.
        std::filesystem::remove(ready_);
        EXPECT_EQ(StartRaw(args, ready_), wanted);
        EXPECT_EQ(EndWithFailedPeer(wanted).status, 1);
    }
}

// A ready file that cannot be written is reported; the server still serves.
TEST_F(Listening, UnwritableReadyFileWarns)
{
    // The port is chosen beforehand, since with no ready file the test has no other way to learn
    // it.
    const int port = tirntest::FreeLoopbackPort();
    ASSERT_GT(port, 0);
    StartRaw({"-p", std::to_string(port), "-R", "/nonexistent-dir/ready"}, "");
    bool connected = false;
    // Up to 200 tries 50 ms apart, about ten seconds, the same patience StartRaw has with the
    // ready file. Failed tries never reach the server and do not count as connections.
    for (int i = 0; i < 200 && !connected; ++i) {
        connected = ConnectAndClose(port);
        if (!connected)
            usleep(50000);
    }
    ASSERT_TRUE(connected);
    // The try that succeeded was already the failing peer that ends the server, so
    // EndWithFailedPeer, which connects once more, must not be used here.
    const int status = server_->Wait(20s);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(server_->Stdout().ends_with(kAcceptFailed)) << server_->Stdout();
    EXPECT_EQ(server_->Stderr().rfind("warning: cannot write ready file /nonexistent-dir/ready", 0), 0u)
        << server_->Stderr();
}

// Settings that leave out a credential or a file still reach the listening
// socket: a server connection is made without credentials, verifyFail
// loads no CA, -s and -n skip what they skip, the DH file is not examined.
TEST_F(Listening, SettingsThatSkipFiles)
{
    // Several of these files end the program when given without the skipping option: "-k
    // /nonexistent/key.pem" alone is the keyMissing row, while with -n the server listens. In the
    // first row "--" makes "-v 1" plain operands; read as an option it would end the run with the
    // bad version message.
    const std::vector<std::vector<std::string>> rows = {
        {"--", "-v", "1"},
        {"-H", "loadSSLOnly"},
        {"-H", "verifyFail", "-A", "/nonexistent/ca.pem"},
        {"-s", "-c", "/nonexistent/c.pem", "-k", "/nonexistent/k.pem", "-A", "/nonexistent/ca.pem"},
        {"-n", "-k", "/nonexistent/key.pem"},
        {"-d", "-A", "/nonexistent/ca.pem"},
        {"-D", "/nonexistent/dh.pem"},
        {"-D", servertest::CertPath("server-cert.pem")},
        {"-D", "/"},
    };
    for (const auto& args : rows) {
        SCOPED_TRACE(::testing::PrintToString(args));
        std::filesystem::remove(ready_);
        const int port = Start(args);
        // A server that stopped at a file has written no port, so Start gives -1, and its stdout
        // shows which message ended it.
        ASSERT_GT(port, 0) << server_->Stdout();
        const Finished f = EndWithFailedPeer(port);
        EXPECT_EQ(f.status, 1);
        EXPECT_TRUE(f.out.ends_with(kAcceptFailed)) << f.out;
    }
}

// With -x a failed connection prints its messages (one newline after the
// continuation line) and the next one is served; the count still ends the
// program, with status 0.
TEST_F(Listening, ContinueServesTheNextConnection)
{
    // The count of 2 is used up by the plain ConnectAndClose and the one inside EndWithFailedPeer.
    const int port = Start({"-x", "-C", "2"});
    ASSERT_GT(port, 0);
    ASSERT_TRUE(ConnectAndClose(port));
    // Gives the server time to deal with the first failure. Checked at once, Running() could be
    // true merely because the peer had not been handled yet.
    usleep(300000);
    EXPECT_TRUE(server_->Running()) << "the first failure ended the server";
    const Finished f = EndWithFailedPeer(port);
    EXPECT_EQ(f.status, 0) << f.out;
    EXPECT_EQ(f.err, "");
    // The search string runs across three lines, so both failures must be followed directly by the
    // continuation line and then the version line, with no blank line between.
    EXPECT_EQ(CountOf(f.out, kAcceptFailed + "Continuing server execution...\nSSL version is"), 2u) << f.out;
    EXPECT_EQ(f.out.find("Continuing server execution...\n\n"), std::string::npos);
}

TEST_F(Listening, ContinueWithBadCipherListListens)
{
    const int port = Start({"-x", "-l", "NO-SUCH-SUITE"});
    ASSERT_GT(port, 0);
    // Without -C the server ends after one connection, so a single peer is enough.
    const Finished f = EndWithFailedPeer(port);
    EXPECT_EQ(f.status, 0) << "-x passes the failed accept as well";
    // Without -x the same list ends the program with status 1, as in the cipherListUnknown row.
    // Here the message must open the output and the server still gets to listen.
    EXPECT_EQ(f.out.rfind("TirnSSL error: server can't set custom cipher list\nContinuing server execution...\n", 0),
              0u)
        << f.out;
}

TEST_F(Listening, CountAndEndless)
{
    {
        const int port = Start({"-C", "3", "-x"});
        ASSERT_GT(port, 0);
        // Two of the three connections; EndWithFailedPeer makes the third. In between the server
        // must still be running.
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(ConnectAndClose(port));
        usleep(300000);
        EXPECT_TRUE(server_->Running());
        const Finished f = EndWithFailedPeer(port);
        EXPECT_EQ(f.status, 0);
        EXPECT_EQ(CountOf(f.out, "SSL version is"), 3u) << f.out;
    }
    // The file still holds the first server's port, and Start would return it before the second
    // server has written its own.
    std::filesystem::remove(ready_);
    const int port = Start({"-i", "-x"});
    ASSERT_GT(port, 0);
    // Four peers are more than the single connection served by default and the three of the first
    // half, so a server that still counted would have ended.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(ConnectAndClose(port));
    usleep(300000);
    EXPECT_TRUE(server_->Running()) << "-i never ends by itself";
    // With -i no further peer would end the server, so the test has to stop it itself.
    server_->Kill();
}

// exitWithRet ends with the failed handshake's code as the status.
TEST_F(Listening, ExitWithRetGivesTheCode)
{
    const int port = Start({"-H", "exitWithRet"});
    ASSERT_GT(port, 0);
    const Finished f = EndWithFailedPeer(port);
    const size_t at = f.out.find("SSL_accept error ");
    ASSERT_NE(at, std::string::npos) << f.out;
    // "SSL_accept error " is 17 characters long, so the code starts there. stoi takes the sign and
    // the digits and ignores the text after them.
    const int code = std::stoi(f.out.substr(at + 17));
    // An exit status keeps just the low eight bits: a code of -1 arrives as 255, and -308 as 204.
    EXPECT_EQ(f.status, code & 0xff);
    // The usual closing message must be missing, which shows that the program ended with the code
    // and not through the normal error exit.
    EXPECT_EQ(f.out.find("SSL_accept failed"), std::string::npos);
}

} // namespace
