// What the example server and the example client share: the option parser,
// the fatal-error printers, the verify callback with its per-thread action,
// the send callback that simulates a full socket, the search for the
// project root, and the connection report.
#pragma once

#include <netinet/in.h>

#include <cstddef>

#include "tirnssl/ssl.h"

// ---- option parser -------------------------------------------------------

// A "--word" option: its word and the value GetOption returns for it.
struct LongOption {
    const char* name;
    int value;
};

// Values GetOption returns besides option letters.
constexpr int kOptionEnd = -1;
constexpr int kOptionHelp = '?';

// Next argument to scan, and the value of the option just returned (null
// when it has none). Process-wide, like the position inside a group of
// letters.
extern int gOptionIndex;
extern char* gOptionArgument;

// One option per call, getopt-like. In optstring a letter followed by ':'
// takes a value (the rest of the argument, else the next argument), one
// followed by ';' an optional value (the rest of the argument, else the next
// argument unless it begins with '-'). A letter not in optstring, ':' or
// ';' themselves, or a missing value give kOptionHelp with no value. The
// first argument that is not an option, "--", or a "--word" not in
// longOptions (ended by a null name) ends the scan with kOptionEnd.
int GetOption(int argc, char** argv, const char* optstring, const LongOption* longOptions);
// Starts the next scan at argument 1.
void ResetOptionParser();

// The C library's decimal reading without its undefined overflow: "abc"
// reads as 0, values beyond int saturate.
int ReadNumber(const char* text);

// A number option held to [low, high]: false when it falls outside.
bool ReadNumberIn(const char* text, int low, int high, int* out);

// The -v argument of both programs: "d" negotiates, 0-4 name one version;
// false for any other number.
bool ReadVersionOption(const char* text, bool* negotiate, int* version);

// "bytes[,block]" of the benchmark options: bytes above 0 and, when given,
// a block above 0 (16384 otherwise). False for anything else, a negative
// byte count included.
bool ParseBenchmarkSize(const char* text, size_t* bytes, int* block);

// A -H test switch: accepted when the argument begins with the first
// `compared` characters of the name; `notice` (may be null) is printed with
// a newline when it is.
struct TestSwitch {
    const char* name;
    int compared;
    const char* notice;
};
// Index of the first switch that accepts arg (printing its notice), or -1.
int MatchTestSwitch(const char* arg, const TestSwitch* switches, int count);

// -#, -9, -@: this build has no introspection.
[[noreturn]] void ExitIntrospection();

// ---- fatal errors --------------------------------------------------------

// "TirnSSL error: <message>" on standard output, exit status 1.
[[noreturn]] void FatalError(const char* message);
// The same with ": " and the text of errno after the message.
[[noreturn]] void FatalErrorWithErrno(const char* message);

// ---- process settings ----------------------------------------------------

// Language of the usage and the reports: 0 English, 1 Japanese.
constexpr int kEnglish = 0;
constexpr int kJapanese = 1;
int Language();
void SetLanguage(int language);

// Moves the working directory up until "./certs/ntru-key.raw" opens (six
// tries); ends through FatalError when it never does.
void FindTirnRoot();

// ---- verification --------------------------------------------------------

// What ExampleVerifyCallback does, per thread.
enum VerifyAction {
    kVerifyWarnOnly = 0,     // accept a failed check with a warning
    kVerifyFailAll = 1,      // reject every certificate
    kVerifyShowInfo = 2,     // keep the library's verdict, only print
    kVerifyOverrideDate = 3, // accept certificate date errors
};
int GetVerifyAction();
void SetVerifyAction(int action);

// Prints the certificate in hand and decides by the thread's verify action.
int ExampleVerifyCallback(int preverify, VerifyStore* store);

// ---- I/O -----------------------------------------------------------------

// Every other call reports a full socket (the first one of the process
// does); the others send on the descriptor ioCtx points to.
int SimulatedWantWriteSend(SslConnection* conn, char* buf, int size, void* ioCtx);

// An IPv4 address for host: a name beginning with a letter through the
// resolver (FatalError "no entry for host" when it fails), else the dotted
// form.
void ResolveHost(const char* host, in_addr* out);

// How long either program waits for its peer: the receive and send limit
// of a connection's socket, and the bound of every wait for the peer to
// move. Past it that connection fails, so a peer that stalls cannot hold
// the program up for longer.
constexpr int kSocketTimeoutSeconds = 10;

// The receive and send limit of kSocketTimeoutSeconds on a connected
// socket. Best effort: without them a stalled peer is only waited for
// longer by a blocking read or write.
void SetSocketLimits(int fd);

// O_NONBLOCK on the descriptor; FatalErrorWithErrno when fcntl fails.
void SetNonBlocking(int fd);

// Waits up to timeoutMs for fd to become readable (or writable when
// forWrite), always watching the exception set too.
enum class SocketWait { Ready, Timeout, Error };
SocketWait WaitForSocket(int fd, bool forWrite, int timeoutMs);

// Seconds since the epoch with microseconds, for the benchmarks.
double CurrentSeconds();

// ---- connection report ---------------------------------------------------

// Version, suite, curve or DH size, and the reused-session label, in the
// current language.
void PrintConnectionReport(SslConnection* conn);

// With a single suite asked for by name, ends through FatalError when the
// connection runs another one.
void CheckEstablishedCipher(SslConnection* conn, const char* list);
