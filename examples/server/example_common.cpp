/*
 * Implements the helpers that the example programs share, from reading the command line to
 * reporting on a finished connection. Several of them keep state between calls: the option parser
 * holds its place in argv, the language and the simulated-send toggle belong to the whole process,
 * and the verify action belongs to one thread. A program finds the project root, parses its
 * options, which may set the language and the verify action, and only then opens connections whose
 * callbacks and reports read those settings. Errors that cannot be passed over end the process
 * here through FatalError or FatalErrorWithErrno.
 */
#include "example_common.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tirnssl/credentials.h"
#include "tirnssl/info.h"
#include "tirnssl/session.h"

// ---- option parser -------------------------------------------------------

int gOptionIndex = 1;
// Points into the argv strings rather than at a copy, so a caller may keep the pointer for as long
// as argv lives.
char* gOptionArgument = nullptr;

namespace {

// Rest of the group of letters being scanned, or null between arguments.
char* gOptionGroup = nullptr;

} // namespace

void ResetOptionParser()
{
    gOptionIndex = 1;
    gOptionArgument = nullptr;
    gOptionGroup = nullptr;
}

// gOptionGroup remembers the place inside a group between calls: "-bd" returns 'b' and then 'd',
// and gOptionIndex has already moved past the argument when 'b' is returned. With "p:" in
// optstring, "-p80" and "-p 80" both return 'p' with the value "80".
int GetOption(int argc, char** argv, const char* optstring, const LongOption* longOptions)
{
    gOptionArgument = nullptr;
    if (gOptionGroup == nullptr || *gOptionGroup == '\0') {
        if (gOptionIndex < 1)
            gOptionIndex = 1;
        if (gOptionIndex >= argc)
            return kOptionEnd;
        char* arg = argv[gOptionIndex];
        // A lone "-" counts as an ordinary argument. The index is left on it, while "--" and long
        // options are stepped over before they are looked at.
        if (arg == nullptr || arg[0] != '-' || arg[1] == '\0')
            return kOptionEnd;
        if (arg[1] == '-') {
            ++gOptionIndex;
            if (arg[2] == '\0' || longOptions == nullptr)
                return kOptionEnd;
            for (const LongOption* o = longOptions; o->name != nullptr; ++o) {
                if (strcmp(arg + 2, o->name) == 0)
                    return o->value;
            }
            return kOptionEnd;
        }
        gOptionGroup = arg + 1;
        ++gOptionIndex;
    }

    // The group is never empty here, so letter cannot be 0, which strchr would match at the end of
    // optstring. The cast keeps bytes above 127 from turning negative.
    const int letter = static_cast<unsigned char>(*gOptionGroup++);
    const char* entry = (letter == ':' || letter == ';') ? nullptr : strchr(optstring, letter);
    if (entry == nullptr) {
        // Drops the rest of the group, so the next call starts at a new argument instead of
        // reading the remaining letters as options.
        gOptionGroup = nullptr;
        return kOptionHelp;
    }
    if (entry[1] == ':') {
        if (*gOptionGroup != '\0') {
            gOptionArgument = gOptionGroup;
        } else if (gOptionIndex < argc) {
            // A required value is taken even when it begins with '-', so "-p -1" gives the value
            // "-1". The optional form below leaves such an argument for the next call.
            gOptionArgument = argv[gOptionIndex++];
        } else {
            gOptionGroup = nullptr;
            return kOptionHelp;
        }
        gOptionGroup = nullptr;
    } else if (entry[1] == ';') {
        if (*gOptionGroup != '\0') {
            gOptionArgument = gOptionGroup;
        } else if (gOptionIndex < argc && argv[gOptionIndex][0] != '-') {
            gOptionArgument = argv[gOptionIndex++];
        }
        gOptionGroup = nullptr;
    }
    return letter;
}

int ReadNumber(const char* text)
{
    if (text == nullptr)
        return 0;
    // Where long is wider than int the result must be clamped before the cast: "99999999999"
    // becomes INT_MAX. Where the two are the same size, strtol has already saturated.
    const long v = strtol(text, nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

// The number is stored even when the result is false. Text without digits reads as 0, so it is
// accepted when low is 0.
bool ReadNumberIn(const char* text, int low, int high, int* out)
{
    *out = ReadNumber(text);
    return *out >= low && *out <= high;
}

// Any text beginning with 'd' negotiates and leaves version untouched. A number clears negotiate,
// so the last of several -v options wins.
bool ReadVersionOption(const char* text, bool* negotiate, int* version)
{
    *negotiate = text[0] == 'd';
    return *negotiate || ReadNumberIn(text, 0, 4, version);
}

// "1000,512" gives 1000 bytes in blocks of 512, because the first reading stops at the comma.
// "1000," fails, since an empty block reads as 0. By then the outputs have been written, so they
// count only when the result is true.
bool ParseBenchmarkSize(const char* text, size_t* bytes, int* block)
{
    const int n = ReadNumber(text);
    if (n <= 0)
        return false;
    *bytes = static_cast<size_t>(n);
    *block = 16384;
    const char* comma = strchr(text, ',');
    if (comma != nullptr) {
        *block = ReadNumber(comma + 1);
        if (*block <= 0)
            return false;
    }
    return true;
}

// Only the first `compared` characters are tested, so a longer argument also matches a shorter
// name. Where one name is the beginning of another, the longer one has to come first in the table.
int MatchTestSwitch(const char* arg, const TestSwitch* switches, int count)
{
    for (int i = 0; i < count; ++i) {
        if (strncmp(arg, switches[i].name, static_cast<size_t>(switches[i].compared)) == 0) {
            if (switches[i].notice != nullptr)
                printf("%s\n", switches[i].notice);
            return i;
        }
    }
    return -1;
}

void ExitIntrospection()
{
    fprintf(stderr, "compiled without BUILD_INTROSPECTION.\n");
    exit(2);
}

// ---- fatal errors --------------------------------------------------------

void FatalError(const char* message)
{
    printf("TirnSSL error: %s\n", message);
    exit(1);
}

void FatalErrorWithErrno(const char* message)
{
    // Saved before anything else runs, because printf may change errno.
    const int e = errno;
    printf("TirnSSL error: %s: %s\n", message, strerror(e));
    exit(1);
}

// ---- process settings ----------------------------------------------------

namespace {

int gLanguage = kEnglish;
thread_local int tVerifyAction = kVerifyWarnOnly;

} // namespace

int Language() { return gLanguage; }

// Stores nothing but 0 or 1, which lets PrintConnectionReport use Language() as a table index
// without a check.
void SetLanguage(int language) { gLanguage = language == kJapanese ? kJapanese : kEnglish; }

// Started two directories below the root, it fails twice, moves up twice and succeeds on the third
// try. The working directory stays changed, so relative paths opened later are taken from the
// root.
void FindTirnRoot()
{
    for (int attempt = 0; attempt < 6; ++attempt) {
        FILE* probe = fopen("./certs/ntru-key.raw", "rb");
        if (probe != nullptr) {
            fclose(probe);
            return;
        }
        if (chdir("../") < 0) {
            printf("chdir to ../ failed!\n");
            break;
        }
    }
    FatalError("tirn root not found");
}

// ---- verification --------------------------------------------------------

int GetVerifyAction() { return tVerifyAction; }

void SetVerifyAction(int action) { tVerifyAction = action; }

// A result of 1 accepts the certificate and 0 rejects it. The details are printed before the
// decision, so they also appear for a certificate that is then refused.
int ExampleVerifyCallback(int preverify, VerifyStore* store)
{
    if (store == nullptr)
        return 0;
    char text[TIRNSSL_ERROR_STRING_MAX];
    const int error = store->verifyError;
    printf("In verification callback, error = %d, %s\n", error, TirnSSL_ErrorString(error, text));
    printf("\tPeer certs: %d\n", store->chainLength);
    printf("\tSubject's domain name at %d is %s\n", store->chainIndex,
           store->commonName != nullptr ? store->commonName : "");

    switch (GetVerifyAction()) {
    case kVerifyFailAll:
        return 0;
    case kVerifyOverrideDate:
        if (error == -150 || error == -151) {
            printf("Overriding cert date error as example for bad clock testing\n");
            return 1;
        }
        return preverify;
    case kVerifyWarnOnly:
        if (error != 0)
            printf("\tAllowing failed certificate check, testing only (shouldn't do this in production)\n");
        return 1;
    // Covers kVerifyShowInfo, where the library's verdict passes through unchanged.
    default:
        return preverify;
    }
}

// ---- I/O -----------------------------------------------------------------

namespace {

// Shared by all connections of the process, so the alternation runs across them and not separately
// for each.
unsigned char gWantWriteToggle = 0;

} // namespace

int SimulatedWantWriteSend(SslConnection* conn, char* buf, int size, void* ioCtx)
{
    (void)conn;
    if (gWantWriteToggle != 1) {
        gWantWriteToggle = 1;
        return TIRN_IO_WOULD_BLOCK;
    }
    // Cleared before the send is tried, so the next call reports a full socket whether this one
    // succeeds or fails.
    gWantWriteToggle = 0;
    if (ioCtx == nullptr)
        return TIRN_IO_FAILED;
    const int sent = TirnIO_Send(*static_cast<int*>(ioCtx), buf, size, 0);
    if (sent >= 0)
        return sent;
    switch (errno) {
    case EINTR:
        return TIRN_IO_INTERRUPTED;
    case EAGAIN:
        return TIRN_IO_WOULD_BLOCK;
    case EPIPE:
        return TIRN_IO_CLOSED;
    case ECONNRESET:
        return TIRN_IO_RESET;
    default:
        return TIRN_IO_FAILED;
    }
}

void ResolveHost(const char* host, in_addr* out)
{
    if (isalpha(static_cast<unsigned char>(host[0]))) {
        const hostent* entry = gethostbyname(host);
        if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_addr_list[0] == nullptr)
            FatalError("no entry for host");
        // The resolver's answer lies in storage it reuses, so the address is copied out. The
        // AF_INET check above ensures that the entry has the four bytes copied here.
        memcpy(out, entry->h_addr_list[0], sizeof(*out));
    } else {
        out->s_addr = inet_addr(host);
    }
}

void SetSocketLimits(int fd)
{
    // On a blocking socket a read or write that exceeds this limit fails with EAGAIN, so to the
    // caller a stalled peer looks like a socket that would block.
    const timeval limit{kSocketTimeoutSeconds, 0};
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    (void)setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

void SetNonBlocking(int fd)
{
    // The current flags are read first so that setting O_NONBLOCK keeps the others.
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        FatalErrorWithErrno("fcntl get failed");
    if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        FatalErrorWithErrno("fcntl set failed");
}

SocketWait WaitForSocket(int fd, bool forWrite, int timeoutMs)
{
    // An fd_set has room only for descriptors below FD_SETSIZE; FD_SET on a larger one would write
    // outside it.
    if (fd < 0 || fd >= FD_SETSIZE)
        return SocketWait::Error;
    fd_set wanted;
    fd_set failed;
    FD_ZERO(&wanted);
    FD_ZERO(&failed);
    FD_SET(fd, &wanted);
    FD_SET(fd, &failed);
    // 1500 ms becomes 1 second and 500000 microseconds, which keeps the second field below one
    // million.
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    const int n = select(fd + 1, forWrite ? nullptr : &wanted, forWrite ? &wanted : nullptr, &failed, &timeout);
    if (n < 0)
        return SocketWait::Error;
    if (n == 0)
        return SocketWait::Timeout;
    return FD_ISSET(fd, &wanted) || FD_ISSET(fd, &failed) ? SocketWait::Ready : SocketWait::Error;
}

double CurrentSeconds()
{
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec) / 1000000.0;
}

// ---- connection report ---------------------------------------------------

namespace {

// Column numbers of kReportLabels, so the order here and in both of its rows must agree.
enum ReportLabel { kLabelVersion, kLabelSuite, kLabelSignature, kLabelCurve, kLabelDhSize, kLabelReused };

// The labels not printed by the report are kept for the table's numbering.
constexpr const char* kReportLabels[2][6] = {
    {"SSL version is", "SSL cipher suite is", "SSL signature algorithm is", "SSL curve name is",
     "SSL DH size is", "SSL reused session"},
    {"SSL バージョンは", "SSL 暗号スイートは", "SSL 署名アルゴリズムは", "SSL 曲線名は", "SSL DH サイズは",
     "SSL 再利用セッション"},
};

} // namespace

void PrintConnectionReport(SslConnection* conn)
{
    const char* const* label = kReportLabels[Language()];
    printf("%s %s\n", label[kLabelVersion], TirnSSL_GetVersionName(conn));
    printf("%s %s\n", label[kLabelSuite], TirnSSL_CipherGetName(TirnSSL_GetCurrentCipher(conn)));
    // A curve name takes precedence. The DH size is asked for only without one, and a size of 0
    // prints no line at all.
    const char* curve = TirnSSL_GetCurveName(conn);
    if (curve != nullptr) {
        printf("%s %s\n", label[kLabelCurve], curve);
    } else {
        const int dhBits = TirnSSL_GetDhKeySize(conn);
        if (dhBits > 0)
            printf("%s %d bits\n", label[kLabelDhSize], dhBits);
    }
    if (TirnSSL_SessionReused(conn) == 1)
        printf("%s\n", label[kLabelReused]);
}

// A list that the library does not know as one suite name is not checked. Otherwise the name is
// compared with both names of the running suite, and only if neither matches do the flags and the
// two ID bytes decide.
void CheckEstablishedCipher(SslConnection* conn, const char* list)
{
    const SslCipher* cipher = TirnSSL_GetCurrentCipher(conn);
    uint8_t first = 0;
    uint8_t second = 0;
    uint8_t flags = 0;
    if (cipher == nullptr || TirnSSL_GetSuiteByName(list, &first, &second, &flags) != 0)
        return;
    const uint16_t id = TirnSSL_CipherGetSuiteId(cipher);
    // The suite ID is split with its high byte first: 0xC02F gives 0xC0 and 0x2F, the order in
    // which the lookups take them.
    const uint8_t idFirst = static_cast<uint8_t>(id >> 8);
    const uint8_t idSecond = static_cast<uint8_t>(id & 0xff);
    const char* shortName = TirnSSL_GetCipherShortNameBySuite(idFirst, idSecond);
    const char* standardName = TirnSSL_GetCipherNameBySuite(idFirst, idSecond);
    if (shortName == nullptr)
        FatalError("error looking up name of established cipher");
    if (strcmp(list, shortName) == 0 || (standardName != nullptr && strcmp(list, standardName) == 0))
        return;
    // Without bit 0 in the flags from the lookup, a differing name is already fatal. With it, the
    // name may differ as long as both ID bytes agree.
    if ((flags & 1) == 0)
        FatalError("Unexpected mismatch between names of requested and established ciphers.");
    if (first != idFirst || second != idSecond)
        FatalError("Mismatch between IDs of requested and established ciphers.");
}
