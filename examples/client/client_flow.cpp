// The client's normal connection: optional SMTP STARTTLS, the handshake,
// the report, the greeting or GET and the reply, optional key update and
// second send, shutdown, and the connection that resumes the session.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "client.h"
#include "example_common.h"
#include "tirncrypt/error.h"
#include "tirnssl/credentials.h"
#include "tirnssl/data.h"
#include "tirnssl/handshake.h"
#include "tirnssl/host_check.h"
#include "tirnssl/info.h"
#include "tirnssl/session.h"
#include "tirnssl/tls13.h"

namespace {

constexpr char kGreeting[] = "hello tirnssl!";
constexpr char kResumeGreeting[] = "resuming tirnssl!";
constexpr char kRequest[] = "GET /index.html HTTP/1.0\r\n\r\n";
static_assert(sizeof(kGreeting) - 1 == 14 && sizeof(kResumeGreeting) - 1 == 17 && sizeof(kRequest) - 1 == 28);

constexpr int kReplySize = 256;
constexpr double kReplyWaitSeconds = 10;
constexpr int kConnectTimeouts = 10;

// The host name of the EHLO line.
constexpr const char* kMailHost = "mail.example.com";
// A reply longer than this is not an SMTP server talking.
constexpr size_t kMaxSmtpReply = 64 * 1024;

int ConnectionClass(SslConnection* conn) { return TirnSSL_GetError(conn, 0); }

bool RetriesClass(int error)
{
    return error == TC_ERR_PENDING || error == TIRNSSL_CLASS_WANT_READ || error == TIRNSSL_CLASS_WANT_WRITE;
}

// TirnSSL_connect on a non-blocking socket, waiting with select for what
// the handshake wants; gives up after eleven quiet seconds in a row.
int NonBlockingConnect(SslConnection* conn)
{
    int ret = TirnSSL_connect(conn);
    if (ret == 1)
        return ret;
    const int fd = TirnSSL_GetFd(conn);
    int error = ConnectionClass(conn);
    int timeouts = 0;
    while (error == TIRNSSL_CLASS_WANT_READ || error == TIRNSSL_CLASS_WANT_WRITE) {
        const bool forWrite = error == TIRNSSL_CLASS_WANT_WRITE;
        printf(forWrite ? "... client would write block\n" : "... client would read block\n");
        const SocketWait wait = WaitForSocket(fd, forWrite, 1000);
        if (wait == SocketWait::Error)
            break;
        if (wait == SocketWait::Timeout) {
            if (++timeouts > kConnectTimeouts) {
                printf("Nonblocking connect timeout\n");
                break;
            }
            error = TIRNSSL_CLASS_WANT_READ;
            continue;
        }
        timeouts = 0;
        ret = TirnSSL_connect(conn);
        if (ret == 1)
            break;
        error = ConnectionClass(conn);
    }
    return ret;
}

int Handshake(SslConnection* conn, int fd, const ClientSettings& s)
{
    if (!s.nonBlocking)
        return BlockingConnect(conn);
    SetNonBlocking(fd);
    return NonBlockingConnect(conn);
}

// Reads the server's reply (at most 255 bytes) and prints it after prefix.
// 0 after a reply; 2 when nothing came (with wait, after ten seconds of
// trying); the error class on failure with exitWithRet.
int ReadServerReply(SslConnection* conn, char* buffer, bool wait, const char* prefix, bool exitWithRet)
{
    const double start = CurrentSeconds();
    for (;;) {
        const int ret = TirnSSL_read(conn, buffer, kReplySize - 1);
        if (ret > 0) {
            buffer[ret] = '\0';
            printf("%s%s\n", prefix, buffer);
            return 0;
        }
        const int error = ConnectionClass(conn);
        if (error != TIRNSSL_CLASS_WANT_READ) {
            char text[TIRNSSL_ERROR_STRING_MAX];
            printf("SSL_read reply error %d, %s\n", error, TirnSSL_ErrorString(error, text));
            if (exitWithRet)
                return error;
            FatalError("SSL_read failed");
        }
        if (!wait)
            return TIRNSSL_CLASS_WANT_READ;
        if (CurrentSeconds() - start >= kReplyWaitSeconds) {
            printf("Nonblocking read timeout\n");
            return TIRNSSL_CLASS_WANT_READ;
        }
    }
}

// Writes the message; a short write prints its error and, without
// exitWithRet, ends the program. The error class, 0 when all went out.
int SendMessage(SslConnection* conn, const char* message, int length, const char* infix, bool exitWithRet)
{
    if (WriteRetrying(conn, message, length) == length)
        return 0;
    const int error = ConnectionClass(conn);
    char text[TIRNSSL_ERROR_STRING_MAX];
    printf("SSL_write%s msg error %d, %s\n", infix, error, TirnSSL_ErrorString(error, text));
    if (!exitWithRet)
        FatalError("SSL_write failed");
    return error;
}

// ---- SMTP STARTTLS ---------------------------------------------------------

// The server's replies on the plain socket, a line at a time: a reply is
// its lines up to the final one ("250-" lines go on, "250 " ends it), and
// may come in any number of pieces.
class SmtpReplies {
public:
    explicit SmtpReplies(int fd) : fd_(fd) {}

    // False when the socket fails or closes before the final line, or the
    // reply grows past any sensible size.
    bool Read(std::string* reply)
    {
        reply->clear();
        for (;;) {
            const size_t end = pending_.find('\n');
            if (end == std::string::npos) {
                if (reply->size() + pending_.size() > kMaxSmtpReply || !Receive())
                    return false;
                continue;
            }
            const std::string line = pending_.substr(0, end + 1);
            pending_.erase(0, end + 1);
            *reply += line;
            if (line.size() < 4 || line[3] != '-')
                return true;
        }
    }

private:
    bool Receive()
    {
        char chunk[kReplySize];
        const ssize_t n = recv(fd_, chunk, sizeof chunk - 1, 0);
        if (n <= 0)
            return false;
        pending_.append(chunk, static_cast<size_t>(n));
        return true;
    }

    int fd_;
    // Bytes received after the last complete line. What follows the final
    // reply to STARTTLS dies with this object, so plaintext a server (or
    // anyone on the path) puts there never reaches the TLS layer.
    std::string pending_;
};

void ExpectReply(SmtpReplies& replies, const char* code, const char* wrongReply)
{
    std::string reply;
    if (!replies.Read(&reply))
        FatalError("failed to read STARTTLS command\n");
    if (reply.compare(0, 3, code) != 0)
        FatalError(wrongReply);
    printf("%s\n", reply.c_str());
}

bool SendLine(int fd, const std::string& line)
{
    return send(fd, line.data(), line.size(), 0) == static_cast<ssize_t>(line.size());
}

void StartTls(int fd)
{
    SmtpReplies replies(fd);
    ExpectReply(replies, "220", "incorrect STARTTLS command received");
    if (!SendLine(fd, std::string("EHLO ") + kMailHost + "\r\n"))
        FatalError("failed to send STARTTLS EHLO command\n");
    ExpectReply(replies, "250", "incorrect STARTTLS command received");
    if (!SendLine(fd, "STARTTLS\r\n"))
        FatalError("failed to send STARTTLS command\n");
    ExpectReply(replies, "220", "incorrect STARTTLS command received, expected 220");
}

// With -w, waits up to two seconds for the peer's close_notify.
void Shutdown(SslConnection* conn, int fd, const ClientSettings& s)
{
    if (TirnSSL_shutdown(conn) != 2 || !s.waitShutdown)
        return;
    if (WaitForSocket(fd, false, 2000) == SocketWait::Ready && TirnSSL_shutdown(conn) == 1)
        printf("Bidirectional shutdown complete\n");
    else
        printf("Bidirectional shutdown failed\n");
}

// After the handshake of a STARTTLS connection: QUIT through TLS, its
// answer, and the end of the program's work.
int QuitSmtp(SslContext* ctx, SslConnection* conn, int fd, const ClientSettings& s)
{
    static constexpr char kQuit[] = "QUIT\r\n";
    printf("\nTirnSSL client shutting down SMTP connection\n");
    if (WriteRetrying(conn, kQuit, static_cast<int>(sizeof kQuit - 1)) != static_cast<int>(sizeof kQuit - 1))
        FatalError("failed to send SMTP QUIT command\n");
    char reply[kReplySize];
    int ret;
    for (;;) {
        ret = TirnSSL_read(conn, reply, kReplySize - 1);
        if (ret > 0 || !RetriesClass(ConnectionClass(conn)))
            break;
        // A blocking socket has waited its limit already; a non-blocking
        // one waits as long once.
        if (ConnectionClass(conn) == TIRNSSL_CLASS_WANT_READ &&
            (!s.nonBlocking ||
             WaitForSocket(fd, false, static_cast<int>(kReplyWaitSeconds * 1000)) != SocketWait::Ready))
            break;
    }
    if (ret <= 0)
        FatalError("failed to read SMTP closing down response\n");
    reply[ret] = '\0';
    printf("%s\n", reply);
    Shutdown(conn, fd, s);
    TirnSSL_FreeConnection(conn);
    close(fd);
    TirnSSL_CTX_Free(ctx);
    return 0;
}

void LoadCertIntoConnection(SslConnection* conn, const ClientSettings& s)
{
    if (TirnSSL_UseCertificateChainFile(conn, s.certFile) != 1)
        FatalError("can't load client cert file, check file and run from TirnSSL home dir");
    if (TirnSSL_UsePrivateKeyFile(conn, s.keyFile, TIRN_FORMAT_PEM) != 1)
        FatalError("can't load client private key file, check file and run from TirnSSL home dir");
}

// The second connection, which takes over the first one's session.
void ResumeSession(SslContext* ctx, SslSession* session, const ClientSettings& s)
{
    SslConnection* conn = TirnSSL_NewConnection(ctx);
    if (conn == nullptr)
        FatalError("unable to get SSL object");
    if (!s.dhPrimeCheck)
        TirnSSL_SetEnableDhKeyTest(conn, 0);
    int fd = -1;
    TcpConnect(&fd, s.host, s.port);
    if (TirnSSL_SetFd(conn, fd) != 1)
        FatalError("error in setting fd");
    TirnSSL_SetSession(conn, session);
    // Should the server not resume, the full handshake checks the name too.
    SetHostCheck(conn, s);
    if (Handshake(conn, fd, s) != 1) {
        char text[TIRNSSL_ERROR_STRING_MAX];
        const int error = ConnectionClass(conn);
        printf("TirnSSL_connect resume error %d, %s\n", error, TirnSSL_ErrorString(error, text));
        FatalError("TirnSSL_connect resume failed");
    }
    PrintConnectionReport(conn);
    printf(TirnSSL_SessionReused(conn) == 1 ? "reused session id\n" : "didn't reuse session id!!!\n");

    const char* message = s.httpGet ? kRequest : kResumeGreeting;
    SendMessage(conn, message, static_cast<int>(strlen(message)), " resume", false);
    char reply[kReplySize];
    ReadServerReply(conn, reply, s.httpGet, "Server resume: ", false);
    if (TirnSSL_shutdown(conn) == 2 && s.waitShutdown)
        TirnSSL_shutdown(conn);
    TirnSSL_FreeConnection(conn);
    close(fd);
}

} // namespace

void TcpConnect(int* fd, const char* host, int port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (host == nullptr)
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
    else
        ResolveHost(host, &addr.sin_addr);

    *fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (*fd < 0)
        FatalErrorWithErrno("socket failed\n");
    signal(SIGPIPE, SIG_IGN);
    const int on = 1;
    if (setsockopt(*fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) < 0)
        FatalErrorWithErrno("setsockopt TCP_NODELAY failed\n");
    // A blocking read or write that waits this long reports that it would
    // block, so a server that stalls ends the program.
    SetSocketLimits(*fd);
    if (connect(*fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        FatalErrorWithErrno("tcp connect failed");
}

void SetClientKeyShares(SslConnection* conn, int mode, bool setGroups)
{
    int groups[2];
    int count = 0;
    if (mode == kShareBoth || mode == kShareEccOnly) {
        if (TirnSSL_UseKeyShare(conn, 23) != 1)
            FatalError("unable to use curve secp256r1");
        groups[count++] = 23;
    }
    if (mode == kShareBoth || mode == kShareFfdheOnly) {
        if (TirnSSL_UseKeyShare(conn, 256) != 1)
            FatalError("unable to use DH 2048-bit parameters");
        groups[count++] = 256;
    }
    if (setGroups && count > 0 && TirnSSL_SetGroups(conn, groups, count) != 1)
        FatalError("unable to set groups");
}

void SetHostCheck(SslConnection* conn, const ClientSettings& s)
{
    // When the name cannot be kept the library fails the certificate check
    // for it, so the result needs no test here.
    if (s.peerChecks)
        TirnSSL_CheckDomainName(conn, s.checkName);
}

int BlockingConnect(SslConnection* conn)
{
    int ret;
    do {
        ret = TirnSSL_connect(conn);
    } while (ret != 1 && (ConnectionClass(conn) == TC_ERR_PENDING ||
                          ConnectionClass(conn) == TIRNSSL_CLASS_WANT_WRITE));
    return ret;
}

int WriteRetrying(SslConnection* conn, const void* data, int size)
{
    int ret;
    do {
        ret = TirnSSL_write(conn, data, size);
    } while (ret != size && RetriesClass(ConnectionClass(conn)));
    return ret;
}

int RunClientConnection(SslContext* ctx, const ClientSettings& s)
{
    SslConnection* conn = TirnSSL_NewConnection(ctx);
    if (conn == nullptr) {
        TirnSSL_CTX_Free(ctx);
        FatalError("unable to get SSL object");
    }
    if (s.loadSsl && s.LoadsClientCert())
        LoadCertIntoConnection(conn, s);
    if (s.Tls13() && !s.noKeyShares)
        SetClientKeyShares(conn, s.shareMode, false);
    else
        TirnSSL_NoKeyShares(conn);
    if (!s.dhPrimeCheck)
        TirnSSL_SetEnableDhKeyTest(conn, 0);
    if (s.disallowEtm)
        TirnSSL_AllowEncryptThenMac(conn, 0);

    int fd = -1;
    TcpConnect(&fd, s.host, s.port);
    if (TirnSSL_SetFd(conn, fd) != 1) {
        TirnSSL_FreeConnection(conn);
        TirnSSL_CTX_Free(ctx);
        FatalError("error in setting fd");
    }
    if (s.smtp)
        StartTls(fd);
    SetHostCheck(conn, s);

    if (Handshake(conn, fd, s) != 1) {
        char text[TIRNSSL_ERROR_STRING_MAX];
        const int error = ConnectionClass(conn);
        printf("TirnSSL_connect error %d, %s\n", error, TirnSSL_ErrorString(error, text));
        TirnSSL_FreeConnection(conn);
        TirnSSL_CTX_Free(ctx);
        close(fd);
        if (s.exitWithRet)
            return error;
        FatalError("TirnSSL_connect failed");
    }
    PrintConnectionReport(conn);
    if (s.SingleSuite())
        CheckEstablishedCipher(conn, s.cipherList);
    if (s.smtp)
        return QuitSmtp(ctx, conn, fd, s);

    if (s.httpGet)
        printf("SSL connect ok, sending GET...\n");
    const char* message = s.httpGet ? kRequest : kGreeting;
    const int length = static_cast<int>(strlen(message));
    if (s.updateKeys)
        TirnSSL_UpdateKeys(conn);
    const int writeError = SendMessage(conn, message, length, "", s.exitWithRet);
    char reply[kReplySize];
    const int readError = writeError != 0 ? writeError : ReadServerReply(conn, reply, true, "", s.exitWithRet);
    if (s.exitWithRet && readError != 0) {
        TirnSSL_FreeConnection(conn);
        TirnSSL_CTX_Free(ctx);
        close(fd);
        return readError;
    }
    if (s.updateKeys)
        SendMessage(conn, message, length, "", false);

    SslSession* session = s.resume ? TirnSSL_GetSession(conn) : nullptr;
    Shutdown(conn, fd, s);
    TirnSSL_FreeConnection(conn);
    close(fd);
    if (s.resume)
        ResumeSession(ctx, session, s);
    TirnSSL_CTX_Free(ctx);
    return 0;
}
