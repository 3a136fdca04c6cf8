// The example TLS server: serves one TLS connection at a time on a TCP port,
// reports what was negotiated and answers the client's message with a fixed
// text or a small HTML page, or echoes, or measures throughput.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "example_common.h"
#include "server_usage.h"
#include "tirncrypt/error.h"
#include "tirnssl/ca_manager.h"
#include "tirnssl/credentials.h"
#include "tirnssl/data.h"
#include "tirnssl/handshake.h"
#include "tirnssl/info.h"
#include "tirnssl/keys.h"
#include "tirnssl/session.h"
#include "tirnssl/ssl.h"
#include "tirnssl/tls13.h"

namespace {

// Read by GetOption, where ':' marks a required value and ';' an optional one. Since '?' requires
// a value, a bare "-?" comes back as kOptionHelp, which is the same character, with no argument.
// Unknown letters and missing values take that path too, so ParseOptions handles them all in one
// case.
constexpr const char* kOptionString =
    "?:abc:defgijk:l:mnop:q:rstu;v:wxyA:B:C:D:E:FGH:IJKL:MNO:PQR:S:T;UVYZ:01:23:4:567:89@#";

// Values from 256 up cannot collide with an option letter, because GetOption returns letters as
// unsigned bytes, 255 at most.
constexpr int kLongHelp = 256;
constexpr int kLongHelpJapanese = 257;
constexpr LongOption kLongOptions[] = {{"help", kLongHelp}, {"ヘルプ", kLongHelpJapanese}, {nullptr, 0}};

constexpr char kReplyText[] = "I hear you fa shizzle!";
// Content-Length counts the bytes after the blank line: 141 for the body, which with 84 bytes of
// header makes the 225 asserted below. A change to the body has to update the header and the
// assertion.
constexpr char kReplyPage[] = "HTTP/1.1 200 OK\r\n"
                              "Content-Type: text/html\r\n"
                              "Connection: close\r\n"
                              "Content-Length: 141\r\n"
                              "\r\n"
                              "<html>\r\n"
                              "<head>\r\n"
                              "<title>Welcome to TirnSSL!</title>\r\n"
                              "</head>\r\n"
                              "<body>\r\n"
                              "<p>TirnSSL has successfully performed handshake!</p>\r\n"
                              "</body>\r\n"
                              "</html>\r\n";
static_assert(sizeof(kReplyText) - 1 == 22);
static_assert(sizeof(kReplyPage) - 1 == 225);

// MatchTestSwitch returns a position in kTestSwitches, and ParseOptions compares it with these
// values, so both lists must keep the same order.
enum SwitchIndex {
    kDefCipherList,
    kExitWithRet,
    kVerifyFail,
    kVerifyInfo,
    kLoadSslOnly,
    kLoadSsl,
    kDisallowEtm,
    kOverrideDateErr,
};
// Matched in this order, so loadSSLOnly is found before loadSSL.
constexpr TestSwitch kTestSwitches[] = {
    {"defCipherList", 13, "Using default cipher list for testing"},
    {"exitWithRet", 11, "Skip exit() for testing"},
    {"verifyFail", 10, "Verify should fail"},
    {"verifyInfo", 10, "Verify should use preverify (just show info)"},
    {"loadSSLOnly", 11, "Only load cert/key into TirnSSL object"},
    {"loadSSL", 7, "Also load cert/key into TirnSSL object"},
    {"disallowETM", 11, "Disallow Encrypt-Then-MAC"},
    {"overrideDateErr", 15, nullptr},
};

// Where the certificate and key go: the context only, each connection only,
// or both.
enum LoadMode { kLoadIntoContext = 0, kLoadIntoConnectionOnly = 1, kLoadIntoBoth = 2 };

constexpr int kGroupFfdhe2048 = 256;
constexpr int kGroupSecp256r1 = 23;
// Includes the terminating zero, which is why ReadClientMessage asks for one byte less.
constexpr int kClientMessageSize = 32;

// What a peer still sends once the server is done with its connection is
// read and dropped for at most this long before the socket closes.
constexpr int kLingerMilliseconds = 1000;

// -x: the errors of the passable class print and the server goes on.
bool gContinueOnError = false;

// The socket of the connection being served, or -1.
int gConnectionFd = -1;

// Closes a connection's socket so that the last record sent (an alert, a
// close_notify) reaches the peer: closing with the peer's bytes unread
// makes the kernel answer with a reset, and a peer that is still writing
// then fails on that reset without reading the alert. So the write side
// ends first and what the peer sends meanwhile is read and dropped, until
// it closes too or the bound passes.
void CloseLingering(int fd)
{
    using namespace std::chrono;
    // Ends only the sending direction. What is already queued still goes out, followed by the end
    // of the stream, while the peer's bytes can still be read.
    shutdown(fd, SHUT_WR);
    const auto end = steady_clock::now() + milliseconds(kLingerMilliseconds);
    char scratch[4096];
    for (;;) {
        // The remaining time is worked out anew on each round, so a peer that keeps sending cannot
        // stretch the wait beyond the one second.
        const auto left = duration_cast<milliseconds>(end - steady_clock::now()).count();
        if (left <= 0 || WaitForSocket(fd, false, static_cast<int>(left)) != SocketWait::Ready)
            break;
        // WaitForSocket also reports Ready for the exception set, when there may be nothing to
        // read. MSG_DONTWAIT keeps that case from blocking past the bound.
        const ssize_t n = recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            break;
    }
    close(fd);
    // The kernel may give the same number to the next descriptor it opens, so the record is
    // cleared to keep PassableError from closing the wrong one.
    if (fd == gConnectionFd)
        gConnectionFd = -1;
}

// Returns only under -x. Each caller therefore needs a way to go on after the call, such as
// leaving its loop or giving up the write.
void PassableError(const char* message)
{
    if (!gContinueOnError) {
        // The process ends: the connection's last alert must still arrive.
        if (gConnectionFd >= 0)
            CloseLingering(gConnectionFd);
        FatalError(message);
    }
    printf("TirnSSL error: %s\n", message);
    printf("Continuing server execution...\n");
}

// One wait for the peer. A step that reports would-block is tried again
// only until kSocketTimeoutSeconds have passed since the wait began or the
// peer last moved it on; on a blocking socket, where only the socket's own
// limit makes a read or write report would-block, never.
class PeerWait {
public:
    using Clock = std::chrono::steady_clock;

    // The mode is read once, here, so a PeerWait must be made after SetNonBlocking has run on the
    // descriptor. Built earlier, it would treat the first would-block as a limit already used up.
    explicit PeerWait(int fd) : blocking_(fd >= 0 && (fcntl(fd, F_GETFL) & O_NONBLOCK) == 0) {}
    bool Over() const { return Clock::now() - start_ >= std::chrono::seconds(kSocketTimeoutSeconds); }
    // Whether a step that failed with error is tried again.
    bool Again(int error) const
    {
        // On a blocking socket these errors mean that the socket's own limit of
        // kSocketTimeoutSeconds has already run out, so another try would double the wait.
        if (blocking_ && (error == TIRNSSL_CLASS_WANT_READ || error == TIRNSSL_CLASS_WANT_WRITE))
            return false;
        return !Over();
    }
    // Called when the peer has made progress. The limit then bounds the peer's silence and not the
    // length of the whole transfer.
    void Restart() { start_ = Clock::now(); }

private:
    bool blocking_;
    Clock::time_point start_ = Clock::now();
};

bool WouldBlock(int error)
{
    return error == TIRNSSL_CLASS_WANT_READ || error == TIRNSSL_CLASS_WANT_WRITE || error == TC_ERR_PENDING;
}

// A peer that kept the server waiting past the limit: nothing more is read
// from it or written to it, so the rest of its pass ends at once instead
// of waiting for it again.
void GiveUpOnPeer(int fd)
{
    // Shuts both directions but does not close the descriptor, so its number stays reserved until
    // CloseLingering closes it.
    shutdown(fd, SHUT_RDWR);
}

struct ReadyRecord {
    const char* file = nullptr;
};

struct ServerArgs {
    int argc;
    char** argv;
    int result;
    ReadyRecord* ready;
};

// What one command line asks for, filled by ParseOptions and read-only afterwards. The language,
// the verify action and gContinueOnError are not kept here, because functions that never see a
// Settings use them. A minVersion of -1 leaves the context's minimum alone, and a count of -1
// serves without end.
struct Settings {
    int port = kDefaultPort;
    int version = kDefaultVersion;
    bool negotiate = false;
    int minVersion = -1;
    const char* cipherList = nullptr;
    const char* certFile = kDefaultCertFile;
    const char* keyFile = kDefaultKeyFile;
    const char* caFile = kDefaultCaFile;
    const char* dhFile = kDefaultDhFile;
    const char* readyFile = nullptr;
    int minDhBits = kDefaultMinDhBits;
    size_t benchBytes = 0;
    int block = 16384;
    int count = 1;
    bool verifyPeer = true;
    bool dhPrimeCheck = true;
    bool bindAny = false;
    bool psk = false;
    bool verifyFailExceptPsk = false; // -j
    bool noPrivateKey = false;
    bool datagram = false;
    bool groupMessages = false;
    bool nonBlocking = false;
    bool simulateWantWrite = false;
    bool waitShutdown = false;
    bool echo = false;
    bool html = false;
    bool updateKeys = false;
    bool pskWithoutDhe = false;
    bool ffdheShareOnly = false;
    bool p256ShareOnly = false;
    bool requireMutualAuth = false;
    bool resume = false;
    bool defCipherList = false;
    bool exitWithRet = false;
    bool disallowEtm = false;
    int loadMode = kLoadIntoContext;

    // -s without -j: no own credentials and no verification settings.
    bool SkipsCredentials() const { return psk && !verifyFailExceptPsk; }
};

[[noreturn]] void UsageExit(int status)
{
    PrintServerUsage(Language());
    exit(status);
}

// Options take effect in the order given, so a later one overrides an earlier one. A value the
// parser refuses ends the program with status 2, while asking for help ends it with status 0.
void ParseOptions(const ServerArgs& args, Settings& s)
{
    ResetOptionParser();
    for (;;) {
        const int ch = GetOption(args.argc, args.argv, kOptionString, kLongOptions);
        if (ch == kOptionEnd)
            break;
        const char* arg = gOptionArgument;
        switch (ch) {
        case '?':
            if (arg != nullptr)
                PrintServerUsage(ReadNumber(arg) == kJapanese ? kJapanese : kEnglish);
            else
                PrintServerUsage(Language());
            exit(0);
        case kLongHelp:
            PrintServerUsage(kEnglish);
            exit(0);
        case kLongHelpJapanese:
            PrintServerUsage(kJapanese);
            exit(0);
        case 'p':
            s.port = ReadNumber(arg);
            break;
        case 'v':
            if (!ReadVersionOption(arg, &s.negotiate, &s.version))
                UsageExit(2);
            break;
        case '7':
            if (!ReadNumberIn(arg, 0, 4, &s.minVersion))
                UsageExit(2);
            break;
        case 'l':
            s.cipherList = arg;
            break;
        case 'c':
            s.certFile = arg;
            break;
        case 'k':
            s.keyFile = arg;
            break;
        case 'A':
            s.caFile = arg;
            break;
        case 'D':
            s.dhFile = arg;
            break;
        case 'R':
            s.readyFile = arg;
            break;
        case 'Z':
            if (!ReadNumberIn(arg, 1, 16000, &s.minDhBits))
                UsageExit(2);
            break;
        case 'B':
            if (!ParseBenchmarkSize(arg, &s.benchBytes, &s.block))
                UsageExit(2);
            break;
        case 'C':
            s.count = ReadNumber(arg);
            if (s.count <= 0)
                UsageExit(2);
            break;
        case 'i':
            // RunServer only decrements a count above 0 and stops at exactly 0, so -1 never ends
            // the loop. That is also why -C refuses 0 and negative numbers.
            s.count = -1;
            break;
        case 'r':
            s.resume = true;
            break;
        case 'd':
            s.verifyPeer = false;
            break;
        case 'b':
            s.bindAny = true;
            break;
        case 's':
            s.psk = true;
            break;
        case 'j':
            s.verifyFailExceptPsk = true;
            break;
        case 'n':
            s.noPrivateKey = true;
            break;
        case 'u':
            s.datagram = true;
            break;
        case 'f':
            s.groupMessages = true;
            break;
        case 'N':
            s.nonBlocking = true;
            break;
        case '6':
            // The simulated would-block needs the non-blocking path: on a blocking socket PeerWait
            // would take the first WANT_WRITE for an expired limit and fail the connection.
            s.nonBlocking = true;
            s.simulateWantWrite = true;
            break;
        case 'w':
            s.waitShutdown = true;
            break;
        case 'x':
            gContinueOnError = true;
            break;
        case 'e':
            s.echo = true;
            break;
        case 'g':
            s.html = true;
            break;
        case 'U':
            s.updateKeys = true;
            break;
        case 'K':
            s.pskWithoutDhe = true;
            break;
        case 'y':
            s.ffdheShareOnly = true;
            break;
        case 'Y':
            s.p256ShareOnly = true;
            break;
        case 'F':
            s.requireMutualAuth = true;
            break;
        case '1':
            // Applies to the options scanned after it, so "-1 1 -?" prints the usage in Japanese.
            SetLanguage(ReadNumber(arg));
            break;
        case '2':
            s.dhPrimeCheck = false;
            break;
        case 'H':
            switch (MatchTestSwitch(arg, kTestSwitches, static_cast<int>(std::size(kTestSwitches)))) {
            case kDefCipherList:
                s.defCipherList = true;
                break;
            case kExitWithRet:
                s.exitWithRet = true;
                break;
            case kVerifyFail:
                SetVerifyAction(kVerifyFailAll);
                break;
            case kVerifyInfo:
                SetVerifyAction(kVerifyShowInfo);
                break;
            case kLoadSslOnly:
                s.loadMode = kLoadIntoConnectionOnly;
                break;
            case kLoadSsl:
                s.loadMode = kLoadIntoBoth;
                break;
            case kDisallowEtm:
                s.disallowEtm = true;
                break;
            case kOverrideDateErr:
                SetVerifyAction(kVerifyOverrideDate);
                break;
            default:
                // Reached when MatchTestSwitch returns -1, which no SwitchIndex value equals.
                UsageExit(2);
            }
            break;
        case 'E':
            UsageExit(2);
        case '#':
        case '9':
        case '@':
            ExitIntrospection();
        default:
            // The remaining letters of the option string are accepted and
            // ignored, with their values.
            break;
        }
    }
}

// Negotiation takes precedence over the version number. Versions 2 to 4 pick TLS 1.1 to 1.3, and
// any other gives null, which SetUpContext reports.
SslMethod* ServerMethod(const Settings& s)
{
    if (s.negotiate)
        return TirnSSL_AnyVersionServerMethodEx(nullptr);
    switch (s.version) {
    case 2:
        return TirnSSL_Tls11ServerMethodEx(nullptr);
    case 3:
        return TirnSSL_Tls12ServerMethodEx(nullptr);
    case 4:
        return TirnSSL_Tls13ServerMethodEx(nullptr);
    default:
        return nullptr;
    }
}

// Builds the one context that all connections of the run share. Failures that go through
// FatalError end the program even under -x: no context, or a certificate, key or CA file that does
// not load. The others go through PassableError and may be passed over.
SslContext* SetUpContext(const Settings& s)
{
    SslMethod* method = nullptr;
    // DTLS and the versions below TLS 1.1 are refused before ServerMethod is asked. Under -x both
    // messages print, the second because method is still null.
    if (s.datagram || (!s.negotiate && s.version < 2))
        PassableError("Bad SSL version");
    else
        method = ServerMethod(s);
    if (method == nullptr)
        PassableError("unable to get method");
    SslContext* ctx = TirnSSL_CTX_New(method);
    if (ctx == nullptr)
        FatalError("unable to get ctx");

    if (s.minVersion >= 0)
        TirnSSL_CTX_SetMinVersion(ctx, s.minVersion);
    if (s.simulateWantWrite)
        TirnSSL_CTX_SetIOSend(ctx, SimulatedWantWriteSend);
    // The defCipherList test switch wins over -l, so the context then keeps the library's own
    // list.
    if (s.cipherList != nullptr && !s.defCipherList && TirnSSL_CTX_SetCipherList(ctx, s.cipherList) != 1)
        PassableError("server can't set custom cipher list");
    if (s.groupMessages)
        TirnSSL_CTX_SetGroupMessages(ctx);

    // False when SetUpConnection alone is to load the files, or when -s runs without -j. The same
    // value guards the certificate here and the key further down, so the two are not separated by
    // accident.
    const bool ownCredentials = s.loadMode != kLoadIntoConnectionOnly && !s.SkipsCredentials();
    if (ownCredentials && TirnSSL_CTX_UseCertificateChainFile(ctx, s.certFile) != 1)
        FatalError("can't load server cert file, check file and run from TirnSSL home dir");
    if (TirnSSL_CTX_SetMinDhKeySize(ctx, s.minDhBits) != 1)
        PassableError("Error setting minimum DH key size");
    if (TirnSSL_CTX_SetMinRsaKeySize(ctx, 1024) != 1)
        PassableError("Error setting minimum RSA key size");
    if (TirnSSL_CTX_SetMinEccKeySize(ctx, 224) != 1)
        PassableError("Error setting minimum ECC key size");
    if (ownCredentials && !s.noPrivateKey && TirnSSL_CTX_UsePrivateKeyFile(ctx, s.keyFile, TIRN_FORMAT_PEM) != 1)
        FatalError("can't load server private key file, check file and run from TirnSSL home dir");
    if (s.requireMutualAuth)
        TirnSSL_CTX_RequireMutualAuth(ctx, 1);
    if (TirnSSL_CTX_SetEcdheKeySize(ctx, 0) != 1)
        PassableError("Error setting ECDHE size");

    if (s.verifyPeer && !s.SkipsCredentials()) {
        const int action = GetVerifyAction();
        // With -j a client that authenticates by PSK may come without a certificate; without -j a
        // missing client certificate fails the handshake.
        const int mode = TIRN_VERIFY_PEER | (s.verifyFailExceptPsk ? TIRN_VERIFY_FAIL_EXCEPT_PSK
                                                                   : TIRN_VERIFY_FAIL_IF_NO_PEER_CERT);
        // ExampleVerifyCallback is installed for two actions only. Under kVerifyWarnOnly, the
        // server's default, and kVerifyShowInfo no callback is set, so the library's own verdict
        // stands and the callback's warn-only acceptance does not apply here.
        const bool callback = action == kVerifyFailAll || action == kVerifyOverrideDate;
        TirnSSL_CTX_SetVerify(ctx, mode, callback ? ExampleVerifyCallback : nullptr);
        // Under verifyFail no CA is trusted, so every client certificate
        // fails its check and reaches the callback, which rejects it.
        if (action != kVerifyFailAll && TirnSSL_CTX_LoadCaLocationsWithFlags(ctx, s.caFile, nullptr, 0) != 1)
            FatalError("can't load ca file, Please run from TirnSSL home dir");
    }
    if (s.pskWithoutDhe)
        TirnSSL_CTX_SetPskWithoutDhe(ctx);
    return ctx;
}

int HandshakeDoneNoop(SslConnection* conn, void* arg)
{
    (void)conn;
    (void)arg;
    return 0;
}

// The listening socket on 127.0.0.1 (any interface with -b); the ready
// file gets the port it listens on.
int TcpListen(const Settings& s, const ReadyRecord& ready)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(s.port));
    if (s.bindAny)
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
    else
        ResolveHost("127.0.0.1", &addr.sin_addr);

    const int fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0)
        FatalErrorWithErrno("socket failed\n");
    // Writing to a connection the peer has closed would otherwise raise SIGPIPE and end the
    // process. Ignored, it becomes an ordinary write error that the loops below can report.
    signal(SIGPIPE, SIG_IGN);
    const int on = 1;
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) < 0)
        FatalErrorWithErrno("setsockopt TCP_NODELAY failed\n");
    // Lets a restarted server bind its port while connections of the previous run are still in
    // TIME_WAIT.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0)
        FatalErrorWithErrno("setsockopt SO_REUSEADDR failed\n");
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) < 0)
        FatalErrorWithErrno("setsockopt SO_REUSEPORT failed\n");
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        FatalErrorWithErrno("tcp bind failed");
    if (listen(fd, 5) != 0)
        FatalErrorWithErrno("tcp listen failed");

    int port = s.port;
    // With port 0 the kernel chooses one at bind, so the real number has to be asked for before
    // the ready file can name it.
    if (port == 0) {
        sockaddr_in bound{};
        socklen_t len = sizeof bound;
        port = getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) == 0 ? ntohs(bound.sin_port) : 0;
    }
    // Written only after listen has succeeded, so whoever waits for the file can connect as soon
    // as the port can be read from it.
    if (ready.file != nullptr) {
        FILE* f = fopen(ready.file, "w");
        if (f == nullptr) {
            // A monitor waiting for this file would wait for ever: say so.
            fprintf(stderr, "warning: cannot write ready file %s: %s\n", ready.file, strerror(errno));
        } else {
            fprintf(f, "%d\n", port);
            fclose(f);
        }
    }
    return fd;
}

// Runs TirnSSL_accept on a non-blocking socket, waiting with select for
// what the handshake wants; a peer quiet for the limit fails it.
int NonBlockingAccept(SslConnection* conn, int fd)
{
    PeerWait quiet(fd);
    int ret = TirnSSL_accept(conn);
    int error = TirnSSL_GetError(conn, 0);
    while (ret != 1 && (error == TIRNSSL_CLASS_WANT_READ || error == TIRNSSL_CLASS_WANT_WRITE) && !quiet.Over()) {
        // Waits in slices of one second so that the loop test looks at the limit regularly, even
        // when the peer sends nothing.
        const SocketWait wait = WaitForSocket(fd, error == TIRNSSL_CLASS_WANT_WRITE, 1000);
        if (wait == SocketWait::Timeout) {
            error = TIRNSSL_CLASS_WANT_READ;
            // Goes back to the loop test without calling TirnSSL_accept or restarting quiet, so
            // the silent time keeps adding up towards the limit.
            continue;
        }
        if (wait == SocketWait::Error)
            break;
        // Any activity on the socket starts the ten seconds again, so a slow handshake that keeps
        // moving may take longer than that in total.
        quiet.Restart();
        ret = TirnSSL_accept(conn);
        error = TirnSSL_GetError(conn, 0);
    }
    return ret;
}

int BlockingAccept(SslConnection* conn)
{
    const PeerWait wait(TirnSSL_GetFd(conn));
    int ret;
    int error;
    do {
        ret = TirnSSL_accept(conn);
        error = TirnSSL_GetError(conn, 0);
    } while (ret != 1 && (error == TC_ERR_PENDING || error == TIRNSSL_CLASS_WANT_WRITE) && wait.Again(error));
    return ret;
}

// Reads the client's message (at most 31 bytes) and prints it.
void ReadClientMessage(SslConnection* conn, char* buffer)
{
    char text[TIRNSSL_ERROR_STRING_MAX];
    const PeerWait wait(TirnSSL_GetFd(conn));
    int ret;
    for (;;) {
        ret = TirnSSL_read(conn, buffer, kClientMessageSize - 1);
        if (ret < 0) {
            const int error = TirnSSL_GetError(conn, ret);
            if (error == TIRNSSL_CLASS_WANT_READ && wait.Again(error))
                continue;
            // True when the limit has run out or, on a blocking socket, at the first would-block.
            // The peer is then cut off before the error is reported, so later steps of this pass
            // do not wait for it again.
            const bool stalled = WouldBlock(error) && !wait.Again(error);
            if (stalled)
                GiveUpOnPeer(TirnSSL_GetFd(conn));
            printf("SSL_read input error %d, %s\n", error, TirnSSL_ErrorString(error, text));
            PassableError("SSL_read failed");
            // Passed by -x: what may still move is tried again.
            if (stalled || !WouldBlock(error))
                break;
            continue;
        }
        if (TirnSSL_GetError(conn, 0) != 0)
            break;
        // Polls without waiting. If more bytes have arrived, the loop reads again into the start
        // of the buffer, so the result of the last read decides what is printed.
        if (WaitForSocket(TirnSSL_GetFd(conn), false, 0) != SocketWait::Ready)
            break;
    }
    if (ret > 0) {
        // The read asked for at most 31 bytes, so the zero lands at index 31 at the latest, inside
        // the 32-byte buffer.
        buffer[ret] = '\0';
        printf("Client message: %s\n", buffer);
    }
}

void WriteServerReply(SslConnection* conn, const char* data, int length)
{
    char text[TIRNSSL_ERROR_STRING_MAX];
    PeerWait wait(TirnSSL_GetFd(conn));
    int written = 0;
    while (written < length) {
        // A write may take only part of the data. If 100 of the page's 225 bytes go out, the next
        // call starts at offset 100 with 125 left, and the wait starts afresh.
        const int ret = TirnSSL_write(conn, data + written, length - written);
        if (ret > 0) {
            written += ret;
            wait.Restart();
            continue;
        }
        const int error = TirnSSL_GetError(conn, 0);
        if ((error == TC_ERR_PENDING || error == TIRNSSL_CLASS_WANT_WRITE) && wait.Again(error))
            continue;
        if (WouldBlock(error))
            GiveUpOnPeer(TirnSSL_GetFd(conn));
        printf("SSL_write msg error %d, %s\n", error, TirnSSL_ErrorString(error, text));
        PassableError("SSL_write failed");
        // Reached only under -x. The rest of the reply is dropped, and RunServer goes on to shut
        // the connection down.
        return;
    }
}

// The peer is gone: its close_notify, or a transport that closed or failed.
bool PeerClosed(int readResult, int error)
{
    return readResult == 0 || error == TIRNSSL_CLASS_CLOSE_NOTIFY || error == TIRNSSL_ERR_PEER_CLOSED_TRANSPORT ||
           error == TIRNSSL_ERR_SOCKET;
}

// Counts 1024 * 1024 bytes as a megabyte: 10485760 bytes in 2 seconds give 5.0. A time of 0 gives
// 0 instead of a division by zero.
double MegabytesPerSecond(size_t bytes, double seconds)
{
    return seconds > 0 ? static_cast<double>(bytes) / seconds / 1024 / 1024 : 0.0;
}

// Echo mode (echo, no byte count) sends back what arrives until the peer
// closes; benchmark mode (a byte count, no echo) times reading and writing
// back that many bytes in blocks. 6 when the peer closed, else 0.
int ServerEchoLoop(SslConnection* conn, int fd, bool echo, int block, size_t bytes)
{
    char* buffer = static_cast<char*>(malloc(static_cast<size_t>(block)));
    if (buffer == nullptr) {
        PassableError("Server buffer malloc failed");
        return 0;
    }
    // With neither or both of echo and a byte count, both flags are false and the loop below does
    // not run. RunServer relies on this when a plain connection ends in a close_notify: the call
    // simply returns 0.
    const bool echoMode = echo && bytes == 0;
    const bool benchMode = bytes > 0 && !echo;
    double rxTime = 0;
    double txTime = 0;
    size_t handled = 0;
    bool failed = false;
    // The peer's quiet time: past the limit its read has failed, and the
    // connection is given up without moving what is left.
    PeerWait quiet(fd);
    bool stalled = false;
    // failed ends the outer loop, and stalled additionally skips writing back what this cycle had
    // read.
    auto stall = [&](int error) {
        GiveUpOnPeer(fd);
        printf("SSL_read echo error %d\n", error);
        PassableError("SSL_read failed");
        failed = stalled = true;
    };
    while (!failed && (echoMode || (benchMode && handled < bytes))) {
        // The one-second wait keeps the loop looking at the quiet limit while nothing arrives.
        // Neither a timeout nor an error of the wait counts as progress.
        if (WaitForSocket(fd, false, 1000) != SocketWait::Ready) {
            if (quiet.Over())
                stall(TIRNSSL_CLASS_WANT_READ);
            continue;
        }
        size_t size = static_cast<size_t>(block);
        // Trims the last block so that exactly the requested amount is moved: 40000 bytes in
        // blocks of 16384 run as 16384, 16384 and 7232.
        if (benchMode && bytes - handled < size)
            size = bytes - handled;
        double start = CurrentSeconds();

        size_t got = 0;
        while (got < size) {
            const int ret = TirnSSL_read(conn, buffer + got, static_cast<int>(size - got));
            if (ret > 0) {
                got += static_cast<size_t>(ret);
                quiet.Restart();
                // Echo mode sends back whatever one read delivers, since waiting for a full block
                // would hold up a short message. Benchmark mode keeps reading until the block is
                // complete.
                if (echoMode)
                    break;
                continue;
            }
            const int error = TirnSSL_GetError(conn, ret);
            const bool retried = error == TIRNSSL_CLASS_WANT_READ || error == TIRNSSL_ERR_APP_DATA_READY;
            if (retried && quiet.Again(error))
                continue;
            // Tested before the stall case, so a peer that has closed ends the loop normally and
            // is not reported as an error. This return leaves early and so has to free the buffer
            // itself.
            if (PeerClosed(ret, error)) {
                free(buffer);
                return TIRNSSL_CLASS_CLOSE_NOTIFY;
            }
            if (retried) {
                stall(error);
                break;
            }
            printf("SSL_read echo error %d\n", error);
            PassableError("SSL_read failed");
            // Passed by -x: this cycle goes on with what it has, but a
            // failed connection fails every later read, so no more cycles.
            failed = true;
            break;
        }
        if (stalled)
            break;
        if (benchMode) {
            rxTime += CurrentSeconds() - start;
            start = CurrentSeconds();
        }

        // Shorter than size after a single echo read, or when a benchmark read failed partway
        // under -x.
        const int length = static_cast<int>(got < size ? got : size);
        const PeerWait sending(fd);
        int ret;
        int error;
        // A retry passes the same buffer and length again, and success means the whole length was
        // taken in one call.
        do {
            ret = TirnSSL_write(conn, buffer, length);
            error = TirnSSL_GetError(conn, 0);
        } while (ret != length && (error == TC_ERR_PENDING || error == TIRNSSL_CLASS_WANT_WRITE) &&
                 sending.Again(error));
        if (ret != length) {
            if (WouldBlock(error)) {
                GiveUpOnPeer(fd);
                failed = true;
            }
            printf("SSL_write echo error %d\n", error);
            PassableError("SSL_write failed");
        }
        if (benchMode)
            txTime += CurrentSeconds() - start;
        handled += size;
    }
    free(buffer);
    if (bytes > 0) {
        printf("TirnSSL Server Benchmark %zu bytes\n"
               "\tRX      %8.3f ms (%8.3f MBps)\n"
               "\tTX      %8.3f ms (%8.3f MBps)\n",
               bytes, rxTime * 1000, MegabytesPerSecond(bytes, rxTime), txTime * 1000,
               MegabytesPerSecond(bytes, txTime));
    }
    return 0;
}

// A TLS 1.3 key share made now for the one group the connection accepts.
void UseOnlyKeyShare(SslConnection* conn, int group, const char* failure)
{
    int groups[] = {group};
    if (TirnSSL_UseKeyShare(conn, static_cast<uint16_t>(group)) != 1)
        FatalError(failure);
    if (TirnSSL_SetGroups(conn, groups, 1) != 1)
        FatalError("unable to set groups");
}

void SetUpConnection(SslConnection* conn, const Settings& s)
{
    // The connection-level counterpart of the loading in SetUpContext, using the same exceptions
    // for -s and -n. Under loadSSL both places load the files.
    if ((s.loadMode == kLoadIntoConnectionOnly || s.loadMode == kLoadIntoBoth) && !s.SkipsCredentials()) {
        if (TirnSSL_UseCertificateChainFile(conn, s.certFile) != 1)
            FatalError("can't load server cert file, check file and run from TirnSSL home dir");
        if (!s.noPrivateKey && TirnSSL_UsePrivateKeyFile(conn, s.keyFile, TIRN_FORMAT_PEM) != 1)
            FatalError("can't load server private key file, checkfile and run from TirnSSL home dir");
    }
    TirnSSL_SetHandshakeDoneCallback(conn, HandshakeDoneNoop, nullptr);
    // Key shares belong to TLS 1.3, so -y and -Y have no effect with another version or when the
    // version is negotiated.
    if (s.version == 4 && !s.negotiate) {
        if (s.ffdheShareOnly)
            UseOnlyKeyShare(conn, kGroupFfdhe2048, "unable to use DH 2048-bit parameters");
        if (s.p256ShareOnly)
            UseOnlyKeyShare(conn, kGroupSecp256r1, "unable to use curve secp256r1");
    }
    if (s.disallowEtm)
        TirnSSL_AllowEncryptThenMac(conn, 0);
}

// Each pass of the loop creates a connection, accepts a client, performs the handshake, exchanges
// data according to the mode and closes. The context and the listening socket outlive the passes,
// which lets a second connection resume the session of the first. The result goes both into args
// and to the caller.
int RunServer(ServerArgs* args)
{
    args->result = -1;
    // Comes before ParseOptions because the -H switches change the action; set afterwards, it
    // would undo them.
    SetVerifyAction(kVerifyWarnOnly);
    Settings s;
    ParseOptions(*args, s);
    SslContext* ctx = SetUpContext(s);
    const char* reply = s.html ? kReplyPage : kReplyText;
    const int replyLength = static_cast<int>(s.html ? sizeof(kReplyPage) - 1 : sizeof(kReplyText) - 1);
    // Only a list without ':' names a single suite, and only then can CheckEstablishedCipher
    // compare the outcome with the request.
    const bool singleSuite = s.cipherList != nullptr && !s.defCipherList && strchr(s.cipherList, ':') == nullptr;

    int listenFd = -1;
    int count = s.count;
    bool resumePass = false;
    for (;;) {
        SslConnection* conn = TirnSSL_NewConnection(ctx);
        if (conn == nullptr)
            FatalError("unable to create an SSL object");
        SetUpConnection(conn, s);
        args->ready->file = s.readyFile;
        // Opened on the first pass only. The connection is set up before this, so a bad
        // certificate or key ends the program before the ready file announces the port.
        if (listenFd < 0)
            listenFd = TcpListen(s, *args->ready);

        sockaddr_in client{};
        socklen_t clientLen = sizeof client;
        const int fd = accept(listenFd, reinterpret_cast<sockaddr*>(&client), &clientLen);
        if (fd < 0)
            FatalErrorWithErrno("tcp accept failed");
        // Recorded at once, so that a PassableError anywhere in this pass can still deliver the
        // last alert before the process ends.
        gConnectionFd = fd;
        // A peer that stalls fails its own connection, not every later one.
        SetSocketLimits(fd);
        if (TirnSSL_SetFd(conn, fd) != 1)
            FatalError("error in setting fd");
        if (!(s.SkipsCredentials() && s.cipherList == nullptr))
            TirnSSL_SetDhParamsFile(conn, s.dhFile, TIRN_FORMAT_PEM);
        if (!s.dhPrimeCheck)
            TirnSSL_SetEnableDhKeyTest(conn, 0);

        int ret;
        if (s.nonBlocking) {
            // Must come before NonBlockingAccept and the later read and write helpers, whose
            // PeerWait objects read the mode from the descriptor.
            SetNonBlocking(fd);
            ret = NonBlockingAccept(conn, fd);
        } else {
            ret = BlockingAccept(conn);
        }
        if (ret != 1) {
            char text[TIRNSSL_ERROR_STRING_MAX];
            const int error = TirnSSL_GetError(conn, 0);
            printf("SSL_accept error %d, %s\n", error, TirnSSL_ErrorString(error, text));
            if (WouldBlock(error))
                GiveUpOnPeer(fd);
            // Returns the handshake error to main as the exit status instead of ending inside
            // PassableError. All that this pass holds is released here, since the end of the loop
            // is not reached.
            if (s.exitWithRet) {
                TirnSSL_FreeConnection(conn);
                TirnSSL_CTX_Free(ctx);
                CloseLingering(fd);
                close(listenFd);
                args->result = error;
                return error;
            }
            PassableError("SSL_accept failed");
        }

        PrintConnectionReport(conn);
        if (TirnSSL_GetStoredError(conn) != 0)
            PassableError("SSL in error state");
        if (singleSuite)
            CheckEstablishedCipher(conn, s.cipherList);

        char message[kClientMessageSize];
        int error = 0;
        // In the plain mode the client speaks first. Echo and benchmark leave the first bytes for
        // ServerEchoLoop.
        if (s.benchBytes == 0 && !s.echo) {
            ReadClientMessage(conn, message);
            error = TirnSSL_GetError(conn, 0);
        }
        if (s.benchBytes > 0 || s.echo || error != 0) {
            // Any other error after the read skips both the loop and the reply, and the pass goes
            // straight to the shutdown.
            if (error == 0 || error == TIRNSSL_CLASS_CLOSE_NOTIFY) {
                const int loop = ServerEchoLoop(conn, fd, s.echo, s.block, s.benchBytes);
                // Nonzero means the peer closed during echo or benchmark. That ends the server
                // with this value as its status, whatever is left of count.
                if (loop != 0) {
                    TirnSSL_FreeConnection(conn);
                    TirnSSL_CTX_Free(ctx);
                    CloseLingering(fd);
                    close(listenFd);
                    args->result = loop;
                    return loop;
                }
            }
        } else if (s.updateKeys) {
            TirnSSL_UpdateKeys(conn);
            WriteServerReply(conn, reply, replyLength);
            // Reads one more message after the reply, which gives the client a chance to send
            // under the updated keys.
            ReadClientMessage(conn, message);
        } else {
            WriteServerReply(conn, reply, replyLength);
        }

        // The second call is made only under -w and only when the first returned 2; the line is
        // printed when that second call returns 1.
        if (TirnSSL_shutdown(conn) == 2 && s.waitShutdown && TirnSSL_shutdown(conn) == 1)
            printf("Bidirectional shutdown complete\n");
        TirnSSL_FreeConnection(conn);
        CloseLingering(fd);

        // With -r each counted connection is followed by one more that leaves count alone, so "-C
        // 2 -r" accepts four connections in all.
        if (s.resume && !resumePass) {
            resumePass = true;
            continue;
        }
        resumePass = false;
        if (count > 0)
            --count;
        if (count == 0)
            break;
    }
    close(listenFd);
    TirnSSL_CTX_Free(ctx);
    args->result = 0;
    return 0;
}

} // namespace

// FindTirnRoot runs before the options are parsed, so relative file names on the command line are
// taken from the project root and not from the directory the program was started in.
// TirnSSL_Cleanup is reached only when RunServer returns; the paths that call exit skip it.
int main(int argc, char** argv)
{
    ReadyRecord ready;
    ServerArgs args{argc, argv, -1, &ready};
    TirnSSL_Init();
    FindTirnRoot();
    RunServer(&args);
    TirnSSL_Cleanup();
    return args.result;
}
