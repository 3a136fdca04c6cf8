// Test peer: one side of a TLS connection on 127.0.0.1, for scripts that
// run it against other TLS stacks (tests/interop/). Uses the public
// interface only. The client sends --bytes of the shared payload and
// expects them back; the server echoes until the peer closes. One result
// line per connection:
//   result conn=N version=TLSv1.2 suite=c02f suite_name=... group=secp256r1
//          dh_bits=0 resumed=no bytes=ok close_notify=yes
// Failures print "error conn=N step=... code=... text=..." and exit 1; 3
// when the handshake calls are not in the library yet, 4 when another call
// is missing, 2 for a bad command line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "payload.h"
#include "peer_compat.h"
#include "peer_secrets.h"

namespace {

// Drives one process through a fixed sequence: the command line becomes one Options value, that
// value builds one context, and the client or server loop runs its connections on that context one
// after another. A failed step does not unwind. It goes through Fail, which prints one line and
// exits, so code after a check may assume that the check held. The list behind MissingCalls is
// shared state: once it has an entry, Fail reports the missing names instead of the step's own
// code, and Report refuses to print a result. Settings that affect a handshake must be made before
// connect or accept.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoHandshake = 3;
constexpr int kExitMissingCall = 4;

// What the command line asked for, with defaults that mean "not given". Parse fills it once and
// the rest of the program only reads it, apart from HelloWritten, which changes its own copy.
struct Options {
    bool server = false;
    bool probe = false;
    std::string version = "negotiate";
    std::string ciphers, groups, cert, key, ca, dh, ready, host;
    bool requireClientCert = false;
    bool keyUpdate = false;
    bool noEms = false;
    bool printSecrets = false;
    bool signWrongly = false;
    // Empty means no export; Parse refuses an empty label, so a given --export is never mistaken
    // for none.
    std::string exportLabel;
    int exportLength = 0;
    // 0 leaves the context's ephemeral key size alone; Parse accepts only 1 to 255, so 0 cannot be
    // asked for.
    int ecdheKeySize = 0;
    // -1 stands for not given, because 0 is a real value: it names the first connection.
    int authFrom = -1;
    int port = 0;
    // Counts the connections after the first, so both loops run resume + 1 times: 0 gives one
    // connection, 2 gives three.
    int resume = 0;
    long bytes = 0;
    int timeout = 10;
};

const char kUsage[] =
    "usage: tirn_peer --side client|server [options]\n"
    "       tirn_peer --probe [--version V]   exit 0 when the handshake (of that\n"
    "                       version's method) is in the library, 3 when not\n"
    "  --version V          1.1, 1.2, 1.3: that version's method; 1.0: the negotiating\n"
    "                       method, and TLS 1.0 must come out; negotiate (default)\n"
    "  --ciphers LIST       ':'-separated suite names\n"
    "  --groups LIST        ':'-separated: secp224r1 secp256r1 secp384r1 secp521r1 ffdhe2048\n"
    "  --cert FILE --key FILE   own certificate chain and key (PEM)\n"
    "  --ca FILE            trusted CAs: the client verifies the server; the server\n"
    "                       verifies client certificates\n"
    "  --auth require|none  server: require a verified client certificate (default none)\n"
    "  --auth-from N        server: require a verified client certificate from\n"
    "                       connection N on (0 the first), set on the connection\n"
    "  --dh FILE            server: DH parameters (PEM)\n"
    "  --host NAME          client: name the server's certificate must carry\n"
    "  --resume N           client: reconnect N times with the first session;\n"
    "                       server: serve N more connections\n"
    "  --bytes N            client: send N payload bytes and expect them back;\n"
    "                       server: expect N bytes on the last connection\n"
    "  --port N             client: port to connect to; server: to listen on (default 0)\n"
    "  --ready FILE         server: write the port there (\"%d\\n\") once listening\n"
    "  --timeout S          bound of every wait in seconds (default 10)\n"
    "  --key-update         TLS 1.3: update our keys once amid the data (the client\n"
    "                       after half its payload, the server after its first echo)\n"
    "  --ecdhe-size BYTES   server: ephemeral ECDHE key size (28, 32, 48, 66), which\n"
    "                       picks the TLS 1.0-1.2 curve among the client's\n"
    "  --no-ems             client: do without the extended master secret (a\n"
    "                       server follows what its client offers)\n"
    "  --export LABEL:LEN   TLS 1.0-1.2: print LEN bytes of exported keying material\n"
    "  --print-secrets      TEST ONLY: print each connection's client random and\n"
    "                       master secret as a key log line (\"keylog CLIENT_RANDOM ...\")\n"
    "  --sign-wrongly       TEST ONLY: sign every ServerKeyExchange and CertificateVerify\n"
    "                       over other data than it should, so the peer must refuse it\n";

[[noreturn]] void Usage(const char* why)
{
    std::fprintf(stderr, "tirn_peer: %s\n%s", why, kUsage);
    std::exit(kExitUsage);
}

// Accepts a whole decimal number within lo and hi, both included, and ends the program otherwise.
// "12x" fails because end stops at the 'x', and "" fails because end never leaves text.
long Number(const char* text, long lo, long hi)
{
    char* end = nullptr;
    // strtol reports overflow through errno and does not reset it on success, so an old value
    // would make a good number look bad.
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi)
        Usage("bad number");
    return v;
}

// Options that take a word or a file name as it is.
struct TextOption {
    const char* name;
    // A pointer to member lets Parse store the value through the table, so another plain text
    // option needs only a field and a row here, besides its usage text.
    std::string Options::*field;
};
constexpr TextOption kTextOptions[] = {
    {"--ciphers", &Options::ciphers}, {"--groups", &Options::groups}, {"--cert", &Options::cert},
    {"--key", &Options::key},         {"--ca", &Options::ca},         {"--dh", &Options::dh},
    {"--ready", &Options::ready},     {"--host", &Options::host},
};

bool OneOf(const char* v, std::initializer_list<const char*> words)
{
    for (const char* w : words)
        if (std::strcmp(v, w) == 0)
            return true;
    return false;
}

// Walks the arguments once, left to right. Flags are handled first because they take no value;
// every other option consumes the next argument whatever it looks like, so "--cert --key" takes
// "--key" as the file name. When an option is repeated the later one wins. Rules that involve
// several options wait until the loop is over, so the order of options does not matter.
Options Parse(int argc, char** argv)
{
    Options o;
    bool sideGiven = false;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--probe") {
            o.probe = true;
            continue;
        }
        if (a == "--key-update" || a == "--no-ems" || a == "--print-secrets" || a == "--sign-wrongly") {
            (a == "--key-update"      ? o.keyUpdate
             : a == "--no-ems"        ? o.noEms
             : a == "--print-secrets" ? o.printSecrets
                                      : o.signWrongly)
                = true;
            continue;
        }
        // Comes after the flags, so a flag may be the last argument. An unknown option in last
        // place is reported as lacking its value.
        if (i + 1 >= argc)
            Usage(("missing value of " + a).c_str());
        const char* v = argv[++i];
        const TextOption* text = nullptr;
        for (const TextOption& t : kTextOptions)
            if (a == t.name)
                text = &t;
        if (text != nullptr) {
            o.*(text->field) = v;
        } else if (a == "--side") {
            if (!OneOf(v, {"server", "client"}))
                Usage("--side is client or server");
            o.server = std::strcmp(v, "server") == 0;
            sideGiven = true;
        } else if (a == "--version") {
            if (!OneOf(v, {"1.0", "1.1", "1.2", "1.3", "negotiate"}))
                Usage("bad --version");
            o.version = v;
        } else if (a == "--auth") {
            if (!OneOf(v, {"require", "none"}))
                Usage("--auth is require or none");
            o.requireClientCert = std::strcmp(v, "require") == 0;
        } else if (a == "--port") {
            o.port = static_cast<int>(Number(v, 0, 65535));
        } else if (a == "--resume") {
            o.resume = static_cast<int>(Number(v, 0, 1000));
        } else if (a == "--bytes") {
            o.bytes = Number(v, 0, 1L << 30);
        } else if (a == "--auth-from") {
            o.authFrom = static_cast<int>(Number(v, 0, 1000));
        } else if (a == "--ecdhe-size") {
            o.ecdheKeySize = static_cast<int>(Number(v, 1, 255));
        } else if (a == "--export") {
            // The last colon splits label from length, so a label may hold colons itself: "a:b:32"
            // gives label "a:b" and length 32. A colon in first place would leave the label empty
            // and is refused.
            const char* colon = std::strrchr(v, ':');
            if (colon == nullptr || colon == v)
                Usage("--export is LABEL:LEN");
            o.exportLabel.assign(v, colon);
            o.exportLength = static_cast<int>(Number(colon + 1, 1, 1024));
        } else if (a == "--timeout") {
            o.timeout = static_cast<int>(Number(v, 1, 3600));
        } else {
            Usage(("unknown option " + a).c_str());
        }
    }
    if (!o.probe && !sideGiven)
        Usage("--side is required");
    // Port 0 is meaningful only to a server, where the kernel then picks a free port; a client has
    // to be told where to connect.
    if (!o.probe && !o.server && o.port == 0)
        Usage("a client needs --port");
    if ((o.requireClientCert || o.authFrom >= 0) && o.ca.empty())
        Usage("--auth require and --auth-from need --ca");
    return o;
}

int GroupId(const std::string& name)
{
    struct Named {
        const char* name;
        int id;
    };
    // The ids are the TLS named group numbers, as they appear on the wire.
    static constexpr Named kGroups[] = {
        {"secp224r1", 21}, {"secp256r1", 23}, {"secp384r1", 24}, {"secp521r1", 25}, {"ffdhe2048", 256}};
    for (const Named& g : kGroups)
        if (name == g.name)
            return g.id;
    Usage(("unknown group " + name).c_str());
}

// Splits at ':' and looks up each piece. For "secp256r1:secp384r1", 19 characters long, the first
// piece ends at 9; the next search finds no colon, so min turns npos into 19, and start becomes 20
// and ends the loop. The loop condition is <= so that a trailing colon still yields an empty
// piece, which GroupId refuses as unknown.
std::vector<int> GroupIds(const std::string& list)
{
    std::vector<int> ids;
    size_t start = 0;
    while (start <= list.size()) {
        const size_t end = std::min(list.find(':', start), list.size());
        ids.push_back(GroupId(list.substr(start, end - start)));
        start = end + 1;
    }
    return ids;
}

// The minor version a fixed --version must end at; 0 for negotiate.
int WantedMinor(const std::string& v)
{
    // TLS counts its minor version one above the digit after the dot: "1.0" gives 1, "1.2" gives 3
    // and "1.3" gives 4. Reading v[2] relies on Parse having let only its listed words through.
    return v == "negotiate" ? 0 : v[2] - '0' + 1;
}

std::string ErrorText(int code)
{
    char buf[80] = {};
    const char* text = TIRN_PEER_CALL(static_cast<const char*>(nullptr), TirnSSL_ErrorString, code, buf);
    return text != nullptr ? text : "no text";
}

// Ends the program after a failed step: "handshake not built yet" or the
// names of the calls that are missing take precedence over the code.
[[noreturn]] void Fail(int conn, const char* step, int code, const std::string& text)
{
    // Looked at before the code is reported, since a failure seen here may only be the result of a
    // call that the library does not have.
    const auto& missing = peer::MissingCalls();
    if (!missing.empty()) {
        bool handshake = false;
        std::string names;
        for (const std::string& m : missing) {
            // One missing handshake call is enough to choose exit code 3, even when other calls
            // are missing as well; without one the exit code is 4.
            handshake = handshake || m == "TirnSSL_connect" || m == "TirnSSL_accept";
            names += (names.empty() ? "" : ",") + m;
        }
        std::printf("error conn=%d step=%s missing=%s text=%s\n", conn, step, names.c_str(),
                    handshake ? "handshake not built yet" : "the library lacks these calls");
        std::fflush(stdout);
        std::exit(handshake ? kExitNoHandshake : kExitMissingCall);
    }
    std::printf("error conn=%d step=%s code=%d text=%s\n", conn, step, code, text.c_str());
    std::fflush(stdout);
    std::exit(kExitFailed);
}

// Turns a failed call's result into the connection's error code and text, then ends the program
// through Fail. The timeout wording belongs to codes 2 and 3 because the sockets block: a call
// that still wants to read or write has run into the socket timeout.
[[noreturn]] void FailConn(int conn, const char* step, SslConnection* ssl, int result)
{
    const int code = TIRN_PEER_CALL(-1, TirnSSL_GetError, ssl, result);
    std::string text = ErrorText(code);
    if (code == 2 || code == 3)
        text = "timed out (" + text + ")";
    Fail(conn, step, code, text);
}

// For setup steps that belong to no numbered connection, hence conn=-1 in the printed line. The
// code is 0 because only success or refusal is known here.
void Check(bool ok, const char* step)
{
    if (!ok)
        Fail(-1, step, 0, "refused");
}

SslMethod* MakeMethod(const Options& o)
{
    if (o.version == "1.1")
        return o.server ? TirnSSL_Tls11ServerMethod() : TirnSSL_Tls11ClientMethod();
    if (o.version == "1.2")
        return o.server ? TirnSSL_Tls12ServerMethod() : TirnSSL_Tls12ClientMethod();
    if (o.version == "1.3")
        return o.server ? TirnSSL_Tls13ServerMethod() : TirnSSL_Tls13ClientMethod();
    // Both "negotiate" and "1.0" end up here. For "1.0" nothing in the method forces the version,
    // so it is CheckVersion that fails the run after the handshake if something else came out.
    return o.server ? TirnSSL_AnyVersionServerMethod() : TirnSSL_AnyVersionClientMethod();
}

// Stands in for the socket on the sending side: it adds up the bytes and claims all of them were
// sent, so the handshake goes on as if a peer had them.
int CountSent(SslConnection*, char*, int size, void* ioCtx)
{
    *static_cast<int*>(ioCtx) += size;
    return size;
}

// With no answer to read, the handshake has to stop once it has written its first flight, and the
// probe needs no peer.
int NothingToRead(SslConnection*, char*, int, void*)
{
    return TIRN_IO_WOULD_BLOCK;
}

// Whether a client of the version's method gets as far as its ClientHello:
// a library without that version's handshake refuses before sending.
bool HelloWritten(Options o)
{
    // The options come by value, so this change stays local; the probe runs the client side even
    // when --side server was given.
    o.server = false;
    if (TirnSSL_Init() != 1)
        return false;
    SslContext* ctx = TirnSSL_CTX_New(MakeMethod(o));
    SslConnection* ssl = ctx != nullptr ? TirnSSL_NewConnection(ctx) : nullptr;
    // The result of connect is ignored below, as it cannot succeed without a peer. Only whether
    // some bytes reached CountSent matters.
    int sent = 0;
    if (ssl != nullptr) {
        TirnSSL_SSLSetIOSend(ssl, CountSent);
        TirnSSL_SSLSetIORecv(ssl, NothingToRead);
        TirnSSL_SetIOWriteCtx(ssl, &sent);
        TIRN_PEER_CALL(-1, TirnSSL_connect, ssl);
    }
    TirnSSL_FreeConnection(ssl);
    TirnSSL_CTX_Free(ctx);
    TirnSSL_Cleanup();
    return sent > 0;
}

// Applies the options to a new context. The first setting that is refused ends the program, so the
// returned context carries everything that was asked for. RunClient and RunServer create their
// connections from it, and main frees it.
SslContext* MakeContext(const Options& o)
{
    SslContext* ctx = TirnSSL_CTX_New(MakeMethod(o));
    Check(ctx != nullptr, "context");
    if (!o.ciphers.empty())
        Check(TIRN_PEER_CALL(0, TirnSSL_CTX_SetCipherList, ctx, o.ciphers.c_str()) == 1, "ciphers");
    // Group names are first looked up here, not in Parse, so an unknown one still exits as a usage
    // error but only after the library has started.
    if (!o.groups.empty()) {
        std::vector<int> ids = GroupIds(o.groups);
        // The preference list is a TLS 1.3 setting; below it the groups are
        // offered one by one.
        if (o.version == "1.3" || o.version == "negotiate") {
            // Version "1.0" takes the other branch although its method negotiates, because only
            // "1.3" and "negotiate" are tested for.
            Check(TIRN_PEER_CALL(0, TirnSSL_CTX_SetGroups, ctx, ids.data(), static_cast<int>(ids.size())) == 1,
                  "groups");
        } else {
            for (int id : ids)
                Check(TIRN_PEER_CALL(0, TirnSSL_CTX_UseSupportedGroup, ctx, id) == 1, "groups");
        }
    }
    if (!o.cert.empty())
        Check(TIRN_PEER_CALL(0, TirnSSL_CTX_UseCertificateChainFile, ctx, o.cert.c_str()) == 1, "cert");
    if (!o.key.empty())
        Check(TIRN_PEER_CALL(0, TirnSSL_CTX_UsePrivateKeyFile, ctx, o.key.c_str(), TIRN_FORMAT_PEM) == 1, "key");
    if (!o.ca.empty())
        Check(TIRN_PEER_CALL(0, TirnSSL_CTX_LoadCaLocations, ctx, o.ca.c_str(), static_cast<const char*>(nullptr)) ==
                  1,
              "ca");
    // A server that has --ca without --auth require stays at NONE here: the CAs are loaded, and
    // RunServer may turn verification on for single connections through --auth-from. A client
    // verifies as soon as it has a CA file.
    int mode = TIRN_VERIFY_NONE;
    if (o.server && o.requireClientCert)
        mode = TIRN_VERIFY_PEER | TIRN_VERIFY_FAIL_IF_NO_PEER_CERT;
    else if (!o.server && !o.ca.empty())
        mode = TIRN_VERIFY_PEER;
    TirnSSL_CTX_SetVerify(ctx, mode, nullptr);
    if (!o.dh.empty())
        Check(TIRN_PEER_CALL(0, TirnSSL_CTX_SetDhParamsFile, ctx, o.dh.c_str(), TIRN_FORMAT_PEM) == 1, "dh");
    if (o.ecdheKeySize != 0)
        Check(TIRN_PEER_CALL(0, TirnSSL_CTX_SetEcdheKeySize, ctx, static_cast<uint16_t>(o.ecdheKeySize)) == 1,
              "ecdhe size");
    if (o.noEms)
        Check(TIRN_PEER_CALL(0, TirnSSL_CTX_DisableExtendedMasterSecret, ctx) == 1, "no ems");
    return ctx;
}

// Bounds each blocking send and receive on the socket. TCP_NODELAY sends small writes such as
// handshake messages and alerts at once, without waiting for earlier data to be acknowledged.
void SetTimeouts(int fd, int seconds)
{
    timeval tv{};
    tv.tv_sec = seconds;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

sockaddr_in Loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Must directly follow the failed call, because any other library call in between could overwrite
// errno.
[[noreturn]] void SocketFail(const char* step)
{
    Fail(-1, step, errno, std::strerror(errno));
}

// Written whole under a temporary name, so a reader never sees half a port.
void WriteReadyFile(const std::string& path, int port)
{
    const std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (f == nullptr)
        SocketFail("ready file");
    const bool ok = std::fprintf(f, "%d\n", port) > 0;
    // fclose stands first so that the file is closed in every case, and because buffered output
    // may fail only when it is flushed there. The rename comes last and only after both succeeded,
    // so a failed write never appears under the final name.
    if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), path.c_str()) != 0)
        SocketFail("ready file");
}

int Listen(const Options& o)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        SocketFail("socket");
    const int one = 1;
    // Allows binding a fixed port again while connections of an earlier run still linger in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a = Loopback(o.port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd, 8) != 0)
        SocketFail("listen");
    socklen_t len = sizeof(a);
    // Reads the address back because with port 0 only the kernel knows the number it chose. Both
    // the printed line and the ready file come after listen, so a client that waits for either can
    // connect at once.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        SocketFail("listen");
    const int port = ntohs(a.sin_port);
    std::printf("listening port=%d\n", port);
    std::fflush(stdout);
    if (!o.ready.empty())
        WriteReadyFile(o.ready, port);
    return fd;
}

int Accept(int listener, int timeout)
{
    pollfd p{listener, POLLIN, 0};
    // poll takes milliseconds; the largest timeout Parse allows, 3600, gives 3600000, which fits
    // an int.
    const int ready = poll(&p, 1, timeout * 1000);
    if (ready == 0) {
        // A poll that runs out returns 0 and sets no errno, so one is supplied for SocketFail to
        // print. When poll itself fails, its own errno is kept and fd becomes -1 below.
        errno = ETIMEDOUT;
        SocketFail("accept");
    }
    const int fd = ready > 0 ? accept(listener, nullptr, nullptr) : -1;
    if (fd < 0)
        SocketFail("accept");
    SetTimeouts(fd, timeout);
    return fd;
}

int Connect(const Options& o)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        SocketFail("socket");
    SetTimeouts(fd, o.timeout); // also bounds connect()
    sockaddr_in a = Loopback(o.port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0)
        SocketFail("connect");
    return fd;
}

// Sends all of data; false on failure (the code stays in the connection).
bool WriteAll(SslConnection* ssl, const char* data, long n)
{
    while (n > 0) {
        // Limits one call to 1 MiB, which keeps the length within int. A call may also take less
        // than the chunk, so the loop advances by what it returned. With n of 0 no call is made
        // and the result is true.
        const int chunk = static_cast<int>(std::min<long>(n, 1 << 20));
        const int r = TIRN_PEER_CALL(-1, TirnSSL_write, ssl, data, chunk);
        if (r <= 0)
            return false;
        data += r;
        n -= r;
    }
    return true;
}

// A KeyUpdate of ours, sent now or with the next write: false on failure.
bool UpdateKeys(SslConnection* ssl)
{
    const int r = TIRN_PEER_CALL(-1, TirnSSL_UpdateKeys, ssl);
    return r == 1 || r == 3;
}

// Sends our close_notify and waits (bounded by the socket timeout) for the
// peer's; whether it came.
bool Shutdown(SslConnection* ssl)
{
    int r = TIRN_PEER_CALL(-1, TirnSSL_shutdown, ssl);
    // A result of 2 means that the peer's close_notify is still outstanding, so the call is
    // repeated, at most eight times. Any other result ends the loop, and only 1 counts as having
    // received it.
    for (int tries = 0; r == 2 && tries < 8; tries++)
        r = TIRN_PEER_CALL(-1, TirnSSL_shutdown, ssl);
    return r == 1;
}

void Report(int conn, SslConnection* ssl, const char* bytes, bool closeNotify)
{
    const char* version = TIRN_PEER_CALL(static_cast<const char*>(nullptr), TirnSSL_GetVersionName, ssl);
    const int suite = TIRN_PEER_CALL(0, TirnSSL_GetCurrentSuiteId, ssl);
    const char* suiteName = TIRN_PEER_CALL(static_cast<const char*>(nullptr), TirnSSL_GetCurrentCipherName, ssl);
    const char* group = TIRN_PEER_CALL(static_cast<const char*>(nullptr), TirnSSL_GetCurveName, ssl);
    const int dhBits = TIRN_PEER_CALL(0, TirnSSL_GetDhKeySize, ssl);
    const int resumed = TIRN_PEER_CALL(0, TirnSSL_SessionReused, ssl);
    // Checked after all the queries and before printing, so a result line is never made up of
    // values from calls the library lacks.
    if (!peer::MissingCalls().empty())
        Fail(conn, "report", 0, "");
    std::printf("result conn=%d version=%s suite=%04x suite_name=%s group=%s dh_bits=%d resumed=%s bytes=%s "
                "close_notify=%s\n",
                conn, version ? version : "none", suite, suiteName ? suiteName : "none", group ? group : "none",
                dhBits > 0 ? dhBits : 0, resumed == 1 ? "yes" : "no", bytes, closeNotify ? "yes" : "no");
    std::fflush(stdout);
}

// What the exporter and the key log need survives the handshake.
void KeepSecrets(const Options& o, SslConnection* ssl)
{
    if (!o.exportLabel.empty() || o.printSecrets)
        TIRN_PEER_CALL(static_cast<void>(0), TirnSSL_KeepHandshakeArrays, ssl);
}

// Needs a finished handshake, and KeepSecrets must have been called before it. The lines are
// printed before any payload moves, so they are there even if the data exchange fails later.
void PrintKeyMaterial(const Options& o, int conn, SslConnection* ssl)
{
    if (!o.exportLabel.empty()) {
        std::vector<uint8_t> out(static_cast<size_t>(o.exportLength));
        const int r = TIRN_PEER_CALL(-1, TirnSSL_DeriveKeyingMaterial, ssl, out.data(),
                                     static_cast<uint32_t>(out.size()), o.exportLabel.c_str());
        if (r != 0 && r != 1)
            Fail(conn, "export", r, ErrorText(r));
        std::string hex;
        // Two digits and the terminating null: byte 0x0a becomes "0A", and an export of 16 bytes
        // prints 32 characters.
        char two[3];
        for (uint8_t b : out) {
            std::snprintf(two, sizeof(two), "%02X", b);
            hex += two;
        }
        std::printf("keying_material conn=%d %s\n", conn, hex.c_str());
    }
    if (o.printSecrets)
        std::printf("keylog conn=%d %s\n", conn, peer::KeyLogLine(ssl).c_str());
    std::fflush(stdout);
}

// Both sides call this straight after the handshake, so a wrong version is reported as such before
// any data is sent.
void CheckVersion(const Options& o, int conn, SslConnection* ssl)
{
    const int want = WantedMinor(o.version);
    const int got = TirnSSL_GetVersion(ssl);
    if (want != 0 && got != want)
        Fail(conn, "version", got, "negotiated minor version " + std::to_string(got) + ", wanted " +
                                       std::to_string(want));
}

using SessionHandle = decltype(peer::NoSession());

int RunClient(const Options& o, SslContext* ctx)
{
    const std::vector<char> data = peer::Payload(o.bytes);
    std::vector<char> back(static_cast<size_t>(o.bytes));
    SessionHandle session{};
    for (int conn = 0; conn <= o.resume; conn++) {
        const int fd = Connect(o);
        SslConnection* ssl = TirnSSL_NewConnection(ctx);
        Check(ssl != nullptr, "connection");
        Check(TirnSSL_SetFd(ssl, fd) == 1, "fd");
        if (!o.host.empty())
            Check(TIRN_PEER_CALL(0, TirnSSL_CheckDomainName, ssl, o.host.c_str()) == 1, "host");
        // Every connection after the first offers the session of connection 0, never that of a
        // later one. Whether it was accepted is not checked here; it shows as resumed= in the
        // result line.
        if (conn > 0)
            Check(TIRN_PEER_CALL(0, TirnSSL_SetSession, ssl, session) == 1, "session");
        KeepSecrets(o, ssl);
        const int r = TIRN_PEER_CALL(-1, TirnSSL_connect, ssl);
        if (r != 1)
            FailConn(conn, "handshake", ssl, r);
        CheckVersion(o, conn, ssl);
        PrintKeyMaterial(o, conn, ssl);
        // at a line's end: an s_server -rev turns lines round as they come
        long first = o.keyUpdate ? o.bytes / 2 : o.bytes;
        // Moves the split back to just after a '\n'. With 200 bytes the half is 100 and the split
        // ends at 64; with 100 bytes no line ends within the first 50, so it falls to 0 and the
        // key update precedes all payload. Without --key-update first equals bytes, the loop does
        // not run, and the second write has nothing to send.
        while (first > 0 && first < o.bytes && data[static_cast<size_t>(first - 1)] != '\n')
            first--;
        if (!WriteAll(ssl, data.data(), first))
            FailConn(conn, "write", ssl, -1);
        if (o.keyUpdate && !UpdateKeys(ssl))
            FailConn(conn, "key update", ssl, -1);
        if (!WriteAll(ssl, data.data() + first, o.bytes - first))
            FailConn(conn, "write", ssl, -1);
        for (long got = 0; got < o.bytes;) {
            const int chunk = static_cast<int>(std::min<long>(o.bytes - got, 16384));
            const int n = TIRN_PEER_CALL(-1, TirnSSL_read, ssl, back.data() + got, chunk);
            // 0 is a failure too, since the loop runs only while echoed bytes are still due: a
            // peer that closes early ends up here.
            if (n <= 0)
                FailConn(conn, "read", ssl, n);
            got += n;
        }
        const bool same = back == data;
        // Fetched after the echo has been read, because a TLS 1.3 server sends its session tickets
        // after the handshake, and before the connection is freed.
        if (conn == 0)
            session = TIRN_PEER_CALL(static_cast<SslSession*>(nullptr), TirnSSL_GetSession, ssl);
        // Has to precede Report, which prints whether the peer's close_notify came.
        const bool closeNotify = Shutdown(ssl);
        Report(conn, ssl, same ? "ok" : "mismatch", closeNotify);
        TirnSSL_FreeConnection(ssl);
        close(fd);
        if (!same)
            return kExitFailed;
    }
    return 0;
}

int RunServer(const Options& o, SslContext* ctx)
{
    const int listener = Listen(o);
    std::vector<char> buf(16384);
    int status = 0;
    for (int conn = 0; conn <= o.resume; conn++) {
        const int fd = Accept(listener, o.timeout);
        SslConnection* ssl = TirnSSL_NewConnection(ctx);
        Check(ssl != nullptr, "connection");
        Check(TirnSSL_SetFd(ssl, fd) == 1, "fd");
        KeepSecrets(o, ssl);
        // Set on the connection, so the context and earlier connections keep their own mode, and
        // before accept, where the certificate would be requested. With --auth-from 1, connection
        // 0 runs without this demand and connection 1 with it.
        if (o.authFrom >= 0 && conn >= o.authFrom)
            TirnSSL_SetVerify(ssl, TIRN_VERIFY_PEER | TIRN_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        const int r = TIRN_PEER_CALL(-1, TirnSSL_accept, ssl);
        if (r != 1)
            FailConn(conn, "handshake", ssl, r);
        CheckVersion(o, conn, ssl);
        PrintKeyMaterial(o, conn, ssl);
        long echoed = 0;
        bool closeNotify = false;
        for (;;) {
            const int n = TIRN_PEER_CALL(-1, TirnSSL_read, ssl, buf.data(), static_cast<int>(buf.size()));
            if (n == 0) {
                // A read of 0 only says that the stream ended; error code 6 tells a proper
                // close_notify from a connection that was just dropped.
                closeNotify = TIRN_PEER_CALL(-1, TirnSSL_GetError, ssl, 0) == 6;
                break;
            }
            if (n < 0)
                FailConn(conn, "read", ssl, n);
            if (!WriteAll(ssl, buf.data(), n))
                FailConn(conn, "write", ssl, -1);
            // Runs once per connection: echoed is 0 only in the first round, so it must be raised
            // after this test. A connection that brings no data gets no update.
            if (o.keyUpdate && echoed == 0 && !UpdateKeys(ssl))
                FailConn(conn, "key update", ssl, -1);
            echoed += n;
        }
        // the peer's close_notify is in already: this only sends ours
        const bool sent = TIRN_PEER_CALL(-1, TirnSSL_shutdown, ssl) >= 1;
        // Only the last connection is held to --bytes. With --resume 1 --bytes 4096, connection 0
        // reports "unchecked" and connection 1 must have echoed exactly 4096. A wrong count still
        // gets its result line and then becomes the exit status.
        const bool checked = o.bytes > 0 && conn == o.resume;
        const bool ok = !checked || echoed == o.bytes;
        Report(conn, ssl, !checked ? "unchecked" : ok ? "ok" : "mismatch", closeNotify && sent);
        TirnSSL_FreeConnection(ssl);
        close(fd);
        if (!ok)
            status = kExitFailed;
    }
    close(listener);
    return status;
}

} // namespace

std::vector<std::string>& peer::MissingCalls()
{
    // One list for the whole process, created on first use and handed out by reference, so an
    // entry made at any point is seen by every later Fail and Report.
    static std::vector<std::string> names;
    return names;
}

int main(int argc, char** argv)
{
    const Options o = Parse(argc, argv);
    if (o.probe) {
        // kHaveHandshake is tested first, so HelloWritten does not run when it is false. A probe
        // needs no --side and returns before the alarm is set.
        const bool built = peer::kHaveHandshake<SslConnection> && HelloWritten(o);
        std::printf("handshake of %s %s\n", o.version.c_str(), built ? "built" : "not built yet");
        return built ? 0 : kExitNoHandshake;
    }
    // Every wait is bounded by the socket timeouts; this bounds the whole run.
    alarm(static_cast<unsigned>(o.timeout * (o.resume + 2) * 2));
    if (TirnSSL_Init() != 1)
        Fail(-1, "init", 0, "library start failed");
    // The hook applies to the whole process, so it is in place before the first handshake.
    if (o.signWrongly)
        peer::SignWrongly();
    SslContext* ctx = MakeContext(o);
    const int status = o.server ? RunServer(o, ctx) : RunClient(o, ctx);
    TirnSSL_CTX_Free(ctx);
    TirnSSL_Cleanup();
    return status;
}
