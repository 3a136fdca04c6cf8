// The helpers both example programs share: the option parser, number and
// size reading, test switches, the simulated want-write send callback and
// the verify callback.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "example_common.h"
#include "tirnssl/info.h"

namespace {

// A letter followed by ':' needs a value, as in "p:", and one followed by ';' may take one, as in
// "u;". The letter h is absent, and the rows below with an unknown letter depend on that.
constexpr const char* kServerOptions =
    "?:abc:defgijk:l:mnop:q:rstu;v:wxyA:B:C:D:E:FGH:IJKL:MNO:PQR:S:T;UVYZ:01:23:4:567:89@#";
// The codes start at 256, above any single character, so a long option can't be mistaken for a
// letter. The entry with the null name ends the table.
constexpr LongOption kLong[] = {{"help", 256}, {"ヘルプ", 257}, {nullptr, 0}};

struct Parsed {
    int option;
    const char* value; // null: none
};

// Runs the parser over the arguments (program name first) to the end.
std::vector<Parsed> ParseAll(std::vector<std::string> args, int* endIndex = nullptr)
{
    args.insert(args.begin(), "prog");
    // Static, so the values in the returned list stay valid after the return. The next call
    // replaces the strings, so read one result before parsing again.
    static std::vector<std::string> keep; // the values returned point into it
    keep = std::move(args);
    std::vector<char*> argv;
    for (std::string& a : keep)
        argv.push_back(a.data());
    // The array ends in a null pointer as main's argv does; the count passed to the parser leaves
    // it out.
    argv.push_back(nullptr);
    // The parser keeps its position in globals, so without this a second scan would go on from
    // where the last one stopped.
    ResetOptionParser();
    std::vector<Parsed> out;
    // The bound turns a parser that never reports the end into a failed size check instead of a
    // hang.
    for (int guard = 0; guard < 100; ++guard) {
        const int c = GetOption(static_cast<int>(keep.size()), argv.data(), kServerOptions, kLong);
        if (c == kOptionEnd)
            break;
        // The value comes back through a global, so it is saved before the next call can change
        // it.
        out.push_back({c, gOptionArgument});
    }
    if (endIndex != nullptr)
        *endIndex = gOptionIndex;
    return out;
}

struct ParserRow {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<int, std::string>> expected; // value "\x01": none
};

// A std::string can't hold null, so this marker stands for "no value" and keeps it apart from an
// empty one.
const char* const kNone = "\x01";

TEST(OptionParser, Rows)
{
    // A required value takes the next argument even if it begins with a dash, so "-p -d" gives p
    // with "-d", while "-u -d" gives two options. A missing value and an unknown letter both come
    // back as '?'. After an unknown letter the rest of its group is dropped: "-dhf" gives d and
    // '?', but no f.
    const std::vector<ParserRow> rows = {
        {"plain letters", {"-d", "-f"}, {{'d', kNone}, {'f', kNone}}},
        {"grouped letters", {"-bf"}, {{'b', kNone}, {'f', kNone}}},
        {"value inside", {"-p1234"}, {{'p', "1234"}}},
        {"value after", {"-p", "1234"}, {{'p', "1234"}}},
        {"value after a group", {"-dp", "1234"}, {{'d', kNone}, {'p', "1234"}}},
        {"value rest of a group", {"-dp1234"}, {{'d', kNone}, {'p', "1234"}}},
        {"required value whatever it begins with", {"-p", "-d"}, {{'p', "-d"}}},
        {"missing value", {"-p"}, {{'?', kNone}}},
        {"missing value in a group", {"-dp"}, {{'d', kNone}, {'?', kNone}}},
        {"optional value inside", {"-ux"}, {{'u', "x"}}},
        {"optional value after", {"-u", "x"}, {{'u', "x"}}},
        {"optional value not a dash argument", {"-u", "-d"}, {{'u', kNone}, {'d', kNone}}},
        {"optional value absent at the end", {"-u"}, {{'u', kNone}}},
        {"unknown letter", {"-h", "-d"}, {{'?', kNone}, {'d', kNone}}},
        {"unknown letter in a group", {"-dhf"}, {{'d', kNone}, {'?', kNone}}},
        {"colon is no letter", {"-:"}, {{'?', kNone}}},
        {"semicolon is no letter", {"-;"}, {{'?', kNone}}},
        {"help with its value", {"-?", "1"}, {{'?', "1"}}},
        {"help without value", {"-?"}, {{'?', kNone}}},
        {"double dash ends", {"-d", "--", "-f"}, {{'d', kNone}}},
        {"operand ends", {"-d", "x", "-f"}, {{'d', kNone}}},
        {"dash alone ends", {"-d", "-", "-f"}, {{'d', kNone}}},
        {"long help", {"--help", "-d"}, {{256, kNone}, {'d', kNone}}},
        {"long Japanese help", {"--ヘルプ"}, {{257, kNone}}},
        {"unknown long option ends", {"--helpme", "-d"}, {}},
        {"long option prefix is not enough", {"--hel"}, {}},
        {"digits and signs", {"-2", "-#", "-@", "-9"}, {{'2', kNone}, {'#', kNone}, {'@', kNone}, {'9', kNone}}},
    };
    for (const ParserRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<Parsed> got = ParseAll(row.args);
        // Must stop the test on a mismatch, since the loop below indexes both lists by the same i.
        ASSERT_EQ(got.size(), row.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].option, row.expected[i].first) << i;
            if (row.expected[i].second == kNone)
                EXPECT_EQ(got[i].value, nullptr) << i;
            else
                EXPECT_STREQ(got[i].value, row.expected[i].second.c_str()) << i;
        }
    }
}

// The end index counts the program name: "prog -p 1 -d" ends at 4 and "prog -f" at 2. An index
// left at 4 would already be past the second list, and -f would be missed.
TEST(OptionParser, ScanRestartsAfterReset)
{
    int end = 0;
    ParseAll({"-p", "1", "-d"}, &end);
    EXPECT_EQ(end, 4);
    const std::vector<Parsed> again = ParseAll({"-f"}, &end);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].option, 'f');
    EXPECT_EQ(end, 2);
}

// Reading stops at the first character that is no digit, so "12abc" gives 12, and text without a
// leading number gives 0, as does null. Values outside the range of int are clamped to its limits.
TEST(ReadNumber, LikeTheDecimalConversionWithoutOverflow)
{
    const std::vector<std::pair<const char*, int>> rows = {
        {"0", 0},           {"11111", 11111},      {"-5", -5},           {"abc", 0},        {"12abc", 12},
        {"", 0},            {" 7", 7},             {"99999999999", INT_MAX}, {"-99999999999", INT_MIN},
        {"2147483647", INT_MAX}, {"-2147483648", INT_MIN},
    };
    for (const auto& [text, value] : rows)
        EXPECT_EQ(ReadNumber(text), value) << text;
    EXPECT_EQ(ReadNumber(nullptr), 0);
}

// Without a comma the block is 16384. Both numbers must be above zero, so "1," fails on its empty
// block. Text after the digits is skipped up to the comma, which makes "1x,2" a size of 1 and a
// block of 2.
TEST(BenchmarkSize, BytesAndBlock)
{
    struct Row {
        const char* text;
        bool ok;
        size_t bytes;
        int block;
    };
    const Row rows[] = {
        {"1048576", true, 1048576, 16384}, {"1000,512", true, 1000, 512}, {"1000,0", false, 0, 0},
        {"1000,-1", false, 0, 0},          {"0", false, 0, 0},            {"-5", false, 0, 0},
        {"-5,100", false, 0, 0},           {"abc", false, 0, 0},          {"1,abc", false, 0, 0},
        {"1,", false, 0, 0},               {"1x,2", true, 1, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        size_t bytes = 0;
        int block = 0;
        EXPECT_EQ(ParseBenchmarkSize(r.text, &bytes, &block), r.ok);
        // The outputs are compared on success alone; the zeros in the failing rows are fillers,
        // not a promise about what a failure leaves there.
        if (r.ok) {
            EXPECT_EQ(bytes, r.bytes);
            EXPECT_EQ(block, r.block);
        }
    }
}

TEST(TestSwitches, ComparedOverTheirLengthInOrder)
{
    // The longer name has to come first: the first entry that matches over its own length wins,
    // and "loadSSL" would also match "loadSSLOnly". "loadSSLOn" is too short for entry 0, but its
    // first 7 characters match entry 1. A null message prints nothing.
    const TestSwitch table[] = {
        {"loadSSLOnly", 11, "only"},
        {"loadSSL", 7, "also"},
        {"silent", 6, nullptr},
    };
    struct Row {
        const char* arg;
        int index;
        const char* printed;
    };
    const Row rows[] = {
        {"loadSSLOnly", 0, "only\n"}, {"loadSSLOnlyX", 0, "only\n"}, {"loadSSL", 1, "also\n"},
        {"loadSSLOn", 1, "also\n"},   {"loadSS", -1, ""},            {"silentX", 2, ""},
        {"", -1, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.arg);
        ::testing::internal::CaptureStdout();
        const int index = MatchTestSwitch(r.arg, table, 3);
        // Ends the capture before the index is checked, so a failure message for the index is not
        // swallowed.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), r.printed);
        EXPECT_EQ(index, r.index);
    }
}

TEST(Language, OnlyOneIsJapanese)
{
    for (const auto& [value, language] : std::vector<std::pair<int, int>>{{1, 1}, {0, 0}, {2, 0}, {-1, 0}}) {
        SetLanguage(value);
        EXPECT_EQ(Language(), language) << value;
    }
    // The language outlives this test, so it is put back for the others.
    SetLanguage(kEnglish);
}

// The first call of the process reports a full socket, then every other
// call sends; failures of the send map errno to the I/O results.
TEST(SimulatedWantWrite, AlternatesFromTheFirstCall)
{
    // With the default action, sending to the closed peer further down could kill the process
    // instead of returning EPIPE.
    signal(SIGPIPE, SIG_IGN);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    char data[] = "abcdef";
    // Calls here come in pairs, one refused and one real. A single extra call, here or in an
    // earlier test of the same process, would swap the two roles for all that follows.
    EXPECT_EQ(SimulatedWantWriteSend(nullptr, data, 6, &pair[0]), TIRN_IO_WOULD_BLOCK);
    EXPECT_EQ(SimulatedWantWriteSend(nullptr, data, 6, &pair[0]), 6);
    EXPECT_EQ(SimulatedWantWriteSend(nullptr, data, 3, &pair[0]), TIRN_IO_WOULD_BLOCK);
    EXPECT_EQ(SimulatedWantWriteSend(nullptr, data, 3, &pair[0]), 3);
    char got[16] = {};
    // 6 + 3 bytes: the two refused calls put nothing into the stream.
    EXPECT_EQ(read(pair[1], got, sizeof got), 9);
    EXPECT_STREQ(got, "abcdefabc");

    // A full non-blocking socket: EAGAIN.
    ASSERT_EQ(fcntl(pair[0], F_SETFL, O_NONBLOCK), 0);
    std::vector<char> big(1 << 16, 'x');
    int sent = 0;
    // Nobody reads the other end, so the buffer fills up. The loop ends at the first negative
    // result, or after 4096 rounds of 65536 bytes, 256 MiB in all.
    for (int i = 0; i < 4096 && sent >= 0; ++i) {
        EXPECT_EQ(SimulatedWantWriteSend(nullptr, big.data(), static_cast<int>(big.size()), &pair[0]),
                  TIRN_IO_WOULD_BLOCK);
        sent = SimulatedWantWriteSend(nullptr, big.data(), static_cast<int>(big.size()), &pair[0]);
    }
    EXPECT_EQ(sent, TIRN_IO_WOULD_BLOCK) << "the socket never filled";

    // The peer gone: EPIPE.
    close(pair[1]);
    // The simulated refusal comes before the socket is used, so even a dead connection first
    // reports would-block.
    EXPECT_EQ(SimulatedWantWriteSend(nullptr, data, 6, &pair[0]), TIRN_IO_WOULD_BLOCK);
    EXPECT_EQ(SimulatedWantWriteSend(nullptr, data, 6, &pair[0]), TIRN_IO_CLOSED);
    close(pair[0]);

    // Not a socket any more: any other errno.
    EXPECT_EQ(SimulatedWantWriteSend(nullptr, data, 6, &pair[0]), TIRN_IO_WOULD_BLOCK);
    // The variable still holds the number of the closed descriptor, so the send fails with an
    // errno that is neither EAGAIN nor EPIPE.
    EXPECT_EQ(SimulatedWantWriteSend(nullptr, data, 6, &pair[0]), TIRN_IO_FAILED);
    // No descriptor at all.
    EXPECT_EQ(SimulatedWantWriteSend(nullptr, data, 6, nullptr), TIRN_IO_WOULD_BLOCK);
    EXPECT_EQ(SimulatedWantWriteSend(nullptr, data, 6, nullptr), TIRN_IO_FAILED);
}

// Every verify action against a clean certificate, a date error and
// another error, with what the callback prints.
TEST(ExampleVerify, ActionsErrorsAndLines)
{
    char name[] = "www.example.test";
    const std::string kWarning =
        "\tAllowing failed certificate check, testing only (shouldn't do this in production)\n";
    const std::string kOverride = "Overriding cert date error as example for bad clock testing\n";
    struct Row {
        int action;
        int error;
        int preverify;
        int result;
        std::string extra; // after the three lines every call prints
    };
    // Warn-only turns an error into 1, fail-all returns 0 even for a good certificate, and
    // show-info hands back the preverify value. The date override accepts -150 and -151 alone, so
    // -188 under it keeps its 0 and prints no extra line.
    const Row rows[] = {
        {kVerifyWarnOnly, 0, 1, 1, ""},
        {kVerifyWarnOnly, -150, 0, 1, kWarning},
        {kVerifyWarnOnly, -188, 0, 1, kWarning},
        {kVerifyFailAll, 0, 1, 0, ""},
        {kVerifyFailAll, -150, 0, 0, ""},
        {kVerifyFailAll, -188, 0, 0, ""},
        {kVerifyShowInfo, 0, 1, 1, ""},
        {kVerifyShowInfo, -150, 0, 0, ""},
        {kVerifyShowInfo, -188, 0, 0, ""},
        {kVerifyOverrideDate, 0, 1, 1, ""},
        {kVerifyOverrideDate, -150, 0, 1, kOverride},
        {kVerifyOverrideDate, -151, 0, 1, kOverride},
        {kVerifyOverrideDate, -188, 0, 0, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << "action " << r.action << " error " << r.error);
        SetVerifyAction(r.action);
        // Zeroed first, so the fields not set below hold no stray values. Index 1 and length 2
        // reappear in the printed lines.
        VerifyStore store{};
        store.commonName = name;
        store.verifyError = r.error;
        store.chainIndex = 1;
        store.chainLength = 2;
        char text[80];
        const std::string first = "In verification callback, error = " + std::to_string(r.error) + ", " +
                                  TirnSSL_ErrorString(r.error, text) + "\n";
        ::testing::internal::CaptureStdout();
        const int result = ExampleVerifyCallback(r.preverify, &store);
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, r.result);
        EXPECT_EQ(printed, first + "\tPeer certs: 2\n\tSubject's domain name at 1 is www.example.test\n" + r.extra);
    }
    SetVerifyAction(kVerifyWarnOnly);
    // A null store is refused although preverify is 1 and the action is the lenient one.
    EXPECT_EQ(ExampleVerifyCallback(1, nullptr), 0);
}

// The action belongs to the thread that set it.
TEST(ExampleVerify, ActionIsPerThread)
{
    SetVerifyAction(kVerifyFailAll);
    int seen = -1;
    // Joined before seen is read, so there is no race. The new thread has set no action and must
    // see the default, not the fail-all set above.
    std::thread([&] { seen = GetVerifyAction(); }).join();
    EXPECT_EQ(seen, kVerifyWarnOnly);
    EXPECT_EQ(GetVerifyAction(), kVerifyFailAll);
    // Later tests on this thread would otherwise inherit fail-all.
    SetVerifyAction(kVerifyWarnOnly);
}

} // namespace
