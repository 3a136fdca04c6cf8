// The example server against real peers on 127.0.0.1: openssl s_client,
// gnutls-cli, curl and Python's ssl module, and raw sockets that send
// garbage, stop half-way or never speak. Each server picks its port and
// reports it in a ready file; every wait is bounded and every process is
// stopped through its pid. While the library cannot complete a handshake
// yet (its handshake layer answers "not ready"), the rows skip and say so.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "example_common.h"
#include "peer_abilities.h"
#include "process.h"
#include "server_run.h"

namespace {

using namespace std::chrono_literals;
using servertest::CertPath;
using servertest::Finished;
using servertest::kServerBinary;
using servertest::SourceDir;
using tirntest::ChildProcess;

constexpr auto kWait = 30s;
using servertest::kPage;
using servertest::kReply;

// The peers run under the tests' own OpenSSL and GnuTLS configuration (the
// machine's own switches off what the library builds, TLS 1.1 among it).
ChildProcess::Options PeerOptions()
{
    return {SourceDir(), tirntest::PeerEnvironment()};
}

using servertest::CountOf;

// The rest of the first line of text that begins with prefix, or nullopt.
std::optional<std::string> LineAfter(const std::string& text, const std::string& prefix)
{
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.rfind(prefix, 0) == 0)
            return line.substr(prefix.size());
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return std::nullopt;
}

bool AllOf(const std::string& text, const char* allowed)
{
    return !text.empty() && text.find_first_not_of(allowed) == std::string::npos;
}

// A server of one test: started with -p 0 -R <file>, ended by itself or
// killed when the test ends.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TIRN_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TIRN_TEST_ASAN 1
#endif

class Server {
public:
    // memoryLimitKb: the address space the server may use, when not 0. The
    // sanitizer's allocator reserves far more than any such limit, so under
    // it the same bound is its own largest allocation instead.
    explicit Server(const std::vector<std::string>& args, int memoryLimitKb = 0)
    {
        std::vector<std::string> all{"-p", "0", "-R", ready_};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<std::string> argv = servertest::ServerArgv(all);
        ChildProcess::Options options{SourceDir(), {}};
#ifdef TIRN_TEST_ASAN
        if (memoryLimitKb > 0) {
            const char* given = getenv("ASAN_OPTIONS");
            options.env.emplace_back("ASAN_OPTIONS", std::string(given != nullptr ? given : "") +
                                                         ":allocator_may_return_null=1:max_allocation_size_mb=" +
                                                         std::to_string(memoryLimitKb / 1024));
        }
#else
        if (memoryLimitKb > 0)
            argv.insert(argv.begin(), {"sh", "-c", "ulimit -v " + std::to_string(memoryLimitKb) + " && exec \"$0\" \"$@\""});
#endif
        child_ = std::make_unique<ChildProcess>(argv, options);
        const std::string line = tirntest::WaitForFileLine(ready_, kWait);
        port_ = line.empty() ? -1 : std::stoi(line);
    }
    int Port() const { return port_; }
    ChildProcess& Child() { return *child_; }
    Finished End(std::chrono::milliseconds wait = kWait)
    {
        Finished f;
        f.status = child_->Wait(wait);
        if (f.status == -1)
            child_->Kill();
        f.out = child_->Stdout();
        f.err = child_->Stderr();
        return f;
    }

private:
    tirntest::ScratchDir dir_;
    std::string ready_ = dir_.Path() + "/ready";
    std::unique_ptr<ChildProcess> child_;
    int port_ = -1;
};

std::vector<std::string> SClientArgv(int port, const std::vector<std::string>& extra, bool withCert = true)
{
    std::vector<std::string> argv{"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-CAfile",
                                  CertPath("ca-cert.pem")};
    if (withCert) {
        for (const char* a : {"-cert", "client-cert.pem", "-key", "client-key.pem"})
            argv.push_back(a[0] == '-' ? std::string(a) : CertPath(a));
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
}

struct ClientRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Sends text, waits until the output holds `until` (or the client ends),
// then closes the client's input and waits for its end.
ClientRun Talk(const std::vector<std::string>& argv, const std::string& text, const std::string& until,
               std::chrono::milliseconds wait = kWait)
{
    ChildProcess client(argv, PeerOptions());
    client.Write(text);
    if (!until.empty())
        client.WaitForOutput(until, wait);
    client.CloseInput();
    ClientRun r;
    r.status = client.Wait(wait);
    if (r.status == -1)
        r.status = client.Kill() == -1 ? -1 : -2;
    r.out = client.Stdout();
    r.err = client.Stderr();
    return r;
}

// "hi" through s_client (quiet: stdout holds only what the server sent).
ClientRun SayHi(int port, const std::vector<std::string>& extra = {}, bool withCert = true)
{
    std::vector<std::string> args{"-quiet", "-no_ign_eof"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Talk(SClientArgv(port, args, withCert), "hi", kReply);
}

// Why the handshake rows cannot run yet, or "" when they can: a probe
// server and s_client, once per version.
std::string ProbeHandshake(bool tls13)
{
    Server server(tls13 ? std::vector<std::string>{"-v", "4", "-d"} : std::vector<std::string>{"-d"});
    if (server.Port() <= 0)
        return "";
    SayHi(server.Port(), {tls13 ? "-tls1_3" : "-tls1_2"}, false);
    const Finished f = server.End();
    if (f.out.find("SSL_accept error -324") != std::string::npos)
        return std::string("the library cannot complete a ") + (tls13 ? "TLS 1.3" : "TLS 1.2") +
               " handshake yet: " + f.out.substr(0, f.out.find('\n'));
    return "";
}

class ServerPeers : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (kServerBinary == nullptr || !tirntest::HaveProgram("openssl"))
            return;
        tls12Missing_ = ProbeHandshake(false);
    }
    void SetUp() override
    {
        if (kServerBinary == nullptr)
            TIRN_MISSING() << "the example server is not built";
        if (!tirntest::HaveProgram("openssl"))
            TIRN_MISSING() << "openssl not found";
        if (!tls12Missing_.empty())
            TIRN_MISSING() << tls12Missing_;
    }
    // Why the TLS 1.3 rows cannot run yet, or "".
    static const std::string& Tls13Missing()
    {
        if (!tls13Probed_) {
            tls13Missing_ = ProbeHandshake(true);
            tls13Probed_ = true;
        }
        return tls13Missing_;
    }
    static std::string tls12Missing_;
    static std::string tls13Missing_;
    static bool tls13Probed_;
};

// A skip ends the test only from its own body.
#define SKIP_WITHOUT_TLS13()                                                                                        \
    if (!Tls13Missing().empty())                                                                                    \
    TIRN_MISSING() << Tls13Missing()

std::string ServerPeers::tls12Missing_;
std::string ServerPeers::tls13Missing_;
bool ServerPeers::tls13Probed_ = false;

// ---- the default reply -------------------------------------------------------

TEST_F(ServerPeers, OpensslHiGetsTheReplyAndTheReport)
{
    Server server({});
    ASSERT_GT(server.Port(), 0);
    const ClientRun c = SayHi(server.Port());
    const Finished f = server.End();
    EXPECT_EQ(c.out, kReply) << c.err;
    EXPECT_EQ(f.status, 0) << f.out;
    EXPECT_NE(f.out.find("SSL version is TLSv1.2\n"), std::string::npos) << f.out;
    const auto suite = LineAfter(f.out, "SSL cipher suite is ");
    ASSERT_TRUE(suite.has_value()) << f.out;
    EXPECT_EQ(suite->rfind("TLS_ECDHE_RSA_WITH_", 0), 0u) << *suite;
    const auto curve = LineAfter(f.out, "SSL curve name is ");
    ASSERT_TRUE(curve.has_value()) << f.out;
    EXPECT_TRUE(AllOf(*curve, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_")) << *curve;
    EXPECT_NE(f.out.find("Client message: hi\n"), std::string::npos) << f.out;
    EXPECT_EQ(f.out.find("error"), std::string::npos) << f.out;
}

TEST_F(ServerPeers, JapaneseReport)
{
    Server server({"-1", "1"});
    ASSERT_GT(server.Port(), 0);
    EXPECT_EQ(SayHi(server.Port()).out, kReply);
    const Finished f = server.End();
    EXPECT_EQ(f.status, 0);
    EXPECT_NE(f.out.find("SSL バージョンは TLSv1.2\n"), std::string::npos) << f.out;
    EXPECT_NE(f.out.find("SSL 暗号スイートは TLS_"), std::string::npos) << f.out;
}

TEST_F(ServerPeers, GnutlsHiGetsTheReply)
{
    if (!tirntest::HaveProgram("gnutls-cli"))
        TIRN_MISSING() << "gnutls-cli not found";
    Server server({});
    ASSERT_GT(server.Port(), 0);
    const ClientRun c = Talk({"gnutls-cli", "--port", std::to_string(server.Port()), "--x509cafile",
                              CertPath("ca-cert.pem"), "--x509certfile", CertPath("client-cert.pem"),
                              "--x509keyfile", CertPath("client-key.pem"), "127.0.0.1"},
                             "hi", kReply);
    const Finished f = server.End();
    EXPECT_NE(c.out.find(kReply), std::string::npos) << c.out << c.err;
    EXPECT_EQ(f.status, 0) << f.out;
    EXPECT_NE(f.out.find("SSL version is TLSv1.2\n"), std::string::npos) << f.out;
    EXPECT_NE(f.out.find("Client message: hi"), std::string::npos) << f.out;
}

TEST_F(ServerPeers, HtmlPageByteForByte)
{
    Server server({"-g"});
    ASSERT_GT(server.Port(), 0);
    const ClientRun c = Talk(SClientArgv(server.Port(), {"-quiet", "-no_ign_eof"}), "GET / HTTP/1.0\r\n\r\n",
                             "</html>\r\n");
    EXPECT_EQ(server.End().status, 0);
    EXPECT_EQ(c.out.size(), 225u);
    EXPECT_EQ(c.out, kPage);
}

TEST_F(ServerPeers, CurlPrintsThePage)
{
    if (!tirntest::HaveProgram("curl"))
        TIRN_MISSING() << "curl not found";
    Server server({"-g", "-d"});
    ASSERT_GT(server.Port(), 0);
    const std::string port = std::to_string(server.Port());
    const ClientRun c = Talk({"curl", "-sS", "--max-time", "20", "--cacert", CertPath("ca-cert.pem"), "--resolve",
                              "localhost:" + port + ":127.0.0.1", "https://localhost:" + port + "/"},
                             "", "");
    EXPECT_EQ(server.End().status, 0);
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.out, kPage.substr(kPage.find("<html>"))) << c.err;
}

// Clients that connect by address check the server's certificate for it:
// certs/ carries the address as a standard IP:127.0.0.1 name.
TEST_F(ServerPeers, ClientsByAddress)
{
    {
        Server server({});
        ASSERT_GT(server.Port(), 0);
        const ClientRun c = SayHi(server.Port(), {"-verify_ip", "127.0.0.1", "-verify_return_error"});
        EXPECT_EQ(c.out, kReply) << c.err;
        EXPECT_EQ(server.End().status, 0);
    }
    {
        // Another address is refused by s_client itself.
        Server server({});
        ASSERT_GT(server.Port(), 0);
        const ClientRun c = SayHi(server.Port(), {"-verify_ip", "127.0.0.2", "-verify_return_error"});
        EXPECT_EQ(c.out, "") << c.err;
        server.End();
    }
    if (!tirntest::HaveProgram("curl"))
        TIRN_MISSING() << "curl not found";
    Server server({"-g", "-d"});
    ASSERT_GT(server.Port(), 0);
    const ClientRun c = Talk({"curl", "-sS", "--max-time", "20", "--cacert", CertPath("ca-cert.pem"),
                              "https://127.0.0.1:" + std::to_string(server.Port()) + "/"},
                             "", "");
    EXPECT_EQ(server.End().status, 0);
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.out, kPage.substr(kPage.find("<html>"))) << c.err;
}

// Python's default context: the server's chain and name checked against
// the test CA, a client certificate as the server asks for.
const char* const kPythonClient = R"(
import socket, ssl, sys
port, version, certs = int(sys.argv[1]), sys.argv[2], sys.argv[3]
ctx = ssl.create_default_context(cafile=certs + "/ca-cert.pem")
ctx.load_cert_chain(certs + "/client-cert.pem", certs + "/client-key.pem")
v = ssl.TLSVersion.TLSv1_2 if version == "1.2" else ssl.TLSVersion.TLSv1_3
ctx.minimum_version = ctx.maximum_version = v
with socket.create_connection(("127.0.0.1", port), timeout=20) as raw:
    with ctx.wrap_socket(raw, server_hostname="localhost") as tls:
        tls.sendall(b"hi")
        data = b""
        try:
            while True:
                chunk = tls.recv(4096)
                if not chunk:
                    break
                data += chunk
        except ssl.SSLEOFError:
            pass
        print(tls.version(), data.decode())
)";

void PythonReadsTheReply(const std::vector<std::string>& serverArgs, const char* version, const char* expected)
{
    const std::string python = tirntest::Python();
    if (python.empty())
        TIRN_MISSING() << "python3 not found";
    Server server(serverArgs);
    ASSERT_GT(server.Port(), 0);
    const ClientRun c =
        Talk({python, "-c", kPythonClient, std::to_string(server.Port()), version, SourceDir() + "/certs"}, "", "");
    const Finished f = server.End();
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.out, std::string(expected) + " " + kReply + "\n") << c.err;
    EXPECT_EQ(f.status, 0) << f.out;
}

TEST_F(ServerPeers, PythonTls12)
{
    PythonReadsTheReply({}, "1.2", "TLSv1.2");
}

TEST_F(ServerPeers, PythonTls13)
{
    SKIP_WITHOUT_TLS13();
    PythonReadsTheReply({"-v", "4"}, "1.3", "TLSv1.3");
}

// ---- versions, suites, client certificates -------------------------------------

TEST_F(ServerPeers, Tls11AndTheDowngradeFloor)
{
    TIRN_NEED_PEER("openssl", "version:1.1");
    // TLS 1.1 signs with MD5 and SHA-1, below OpenSSL's default security level
    const std::vector<std::string> tls11Client{"-tls1_1", "-cipher", "ALL:@SECLEVEL=0"};
    {
        Server server({"-v", "2"});
        ASSERT_GT(server.Port(), 0);
        EXPECT_EQ(SayHi(server.Port(), tls11Client).out, kReply);
        const Finished f = server.End();
        EXPECT_EQ(f.status, 0);
        EXPECT_NE(f.out.find("SSL version is TLSv1.1\n"), std::string::npos) << f.out;
    }
    Server server({"-v", "d", "-7", "3"});
    ASSERT_GT(server.Port(), 0);
    EXPECT_EQ(SayHi(server.Port(), tls11Client).out, "");
    const Finished f = server.End();
    EXPECT_EQ(f.status, 1);
    EXPECT_NE(f.out.find("TirnSSL error: SSL_accept failed"), std::string::npos) << f.out;
}

// The outside client of a row that needs one suite: s_client where this
// machine's OpenSSL has it, else gnutls-cli (so DHE keeps a real peer where
// one stack lacks it), else none, and the row is impossible here.
struct SuiteRow {
    const char* name;     // the library's and OpenSSL's
    const char* standard; // the peers' abilities name suites so
    const char* gnutls;   // the GnuTLS priority string of that suite alone
};

enum class SuitePeer { kOpenssl, kGnutls, kNone };

struct SuitePick {
    SuitePeer peer = SuitePeer::kNone;
    std::string missing; // a peer that could not be asked
};

SuitePick ClientWith(const SuiteRow& row, const std::string& what)
{
    SuitePick pick;
    std::string lacks;
    for (const auto& [tool, peer] : {std::pair{"openssl", SuitePeer::kOpenssl}, {"gnutls", SuitePeer::kGnutls}}) {
        const tirntest::PeerAnswer a = tirntest::AskPeer(tool, std::string("suite:") + row.standard);
        if (a.state == tirntest::PeerAnswer::kMissing) {
            pick.missing = a.why;
            return pick;
        }
        if (a.Present()) {
            pick.peer = peer;
            if (!lacks.empty())
                printf("%s: moved to '%s': %s\n", what.c_str(), tool, lacks.c_str());
            return pick;
        }
        lacks += (lacks.empty() ? "" : "; ") + a.why;
    }
    tirntest::ImpossibleRow(what, lacks);
    return pick;
}

// "hi" through the picked client with that suite alone: whether the reply
// came back. groupsArg: s_client's -groups, or "" (gnutls-cli gets the
// same as gnutlsGroups).
bool HiWithSuite(SuitePeer peer, int port, const SuiteRow& row, const std::string& groupsArg = "",
                 const std::string& gnutlsGroups = "")
{
    if (peer == SuitePeer::kOpenssl) {
        std::vector<std::string> args{"-cipher", row.name};
        if (!groupsArg.empty())
            args.insert(args.end(), {"-groups", groupsArg});
        return SayHi(port, args).out == kReply;
    }
    const ClientRun c = Talk({"gnutls-cli", "--port", std::to_string(port), "--priority",
                              std::string(row.gnutls) + gnutlsGroups, "--x509cafile", CertPath("ca-cert.pem"),
                              "--x509certfile", CertPath("client-cert.pem"), "--x509keyfile",
                              CertPath("client-key.pem"), "127.0.0.1"},
                             "hi", kReply);
    return c.out.find(kReply) != std::string::npos;
}

const SuiteRow kEcdheGcm{"ECDHE-RSA-AES128-GCM-SHA256", "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256",
                         "NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+ECDHE-RSA:-CIPHER-ALL:+AES-128-GCM:-MAC-ALL:+AEAD"};
const SuiteRow kDheGcm256{"DHE-RSA-AES256-GCM-SHA384", "TLS_DHE_RSA_WITH_AES_256_GCM_SHA384",
                          "NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+DHE-RSA:-CIPHER-ALL:+AES-256-GCM:-MAC-ALL:+AEAD"};
const SuiteRow kEcdheCbc{"ECDHE-RSA-AES128-SHA", "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA",
                         "NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+ECDHE-RSA:-CIPHER-ALL:+AES-128-CBC:-MAC-ALL:+SHA1"};
const SuiteRow kDheGcm128{"DHE-RSA-AES128-GCM-SHA256", "TLS_DHE_RSA_WITH_AES_128_GCM_SHA256",
                          "NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+DHE-RSA:-CIPHER-ALL:+AES-128-GCM:-MAC-ALL:+AEAD"};

TEST_F(ServerPeers, OneSuiteByName)
{
    int ran = 0;
    for (const SuiteRow* row : {&kEcdheGcm, &kDheGcm256, &kEcdheCbc}) {
        SCOPED_TRACE(row->name);
        const SuitePick pick = ClientWith(*row, row->name);
        if (!pick.missing.empty())
            TIRN_MISSING() << pick.missing;
        if (pick.peer == SuitePeer::kNone)
            continue;
        Server server({"-l", row->name});
        ASSERT_GT(server.Port(), 0);
        EXPECT_TRUE(HiWithSuite(pick.peer, server.Port(), *row));
        const Finished f = server.End();
        EXPECT_EQ(f.status, 0) << f.out;
        EXPECT_EQ(f.out.find("mismatch"), std::string::npos) << f.out;
        ++ran;
    }
    // DHE with a client that offers the ffdhe2048 group reports the group
    // as the curve; the server's own parameters report their size instead.
    const SuitePick dhe = ClientWith(kDheGcm128, "DHE-RSA-AES128-GCM-SHA256 with ffdhe2048 and own parameters");
    if (!dhe.missing.empty())
        TIRN_MISSING() << dhe.missing;
    if (dhe.peer != SuitePeer::kNone) {
        {
            Server server({"-l", kDheGcm128.name});
            ASSERT_GT(server.Port(), 0);
            EXPECT_TRUE(HiWithSuite(dhe.peer, server.Port(), kDheGcm128, "P-256:ffdhe2048"));
            const Finished f = server.End();
            EXPECT_NE(f.out.find("SSL curve name is FFDHE_2048\n"), std::string::npos) << f.out;
        }
        tirntest::ScratchDir dir;
        const std::string params = dir.Path() + "/dh1024.pem";
        ASSERT_EQ(tirntest::RunCommand("openssl dhparam -out '" + params + "' 1024 2>/dev/null").status, 0);
        Server server({"-l", kDheGcm128.name, "-D", params});
        ASSERT_GT(server.Port(), 0);
        EXPECT_TRUE(HiWithSuite(dhe.peer, server.Port(), kDheGcm128, "P-256", ":-GROUP-ALL:+GROUP-SECP256R1"));
        const Finished f = server.End();
        EXPECT_NE(f.out.find("SSL DH size is 1024 bits\n"), std::string::npos) << f.out;
        EXPECT_EQ(f.out.find("SSL curve name"), std::string::npos) << f.out;
        ++ran;
    }
    if (ran == 0)
        TIRN_IMPOSSIBLE_HERE() << "no outside client has any of the suites (see above)";
}

TEST_F(ServerPeers, ClientCertificateRequiredUnlessDisabled)
{
    {
        Server server({});
        ASSERT_GT(server.Port(), 0);
        EXPECT_EQ(SayHi(server.Port(), {}, false).out, "");
        const Finished f = server.End();
        EXPECT_EQ(f.status, 1);
        EXPECT_NE(f.out.find("SSL_accept error "), std::string::npos) << f.out;
        EXPECT_TRUE(f.out.ends_with("TirnSSL error: SSL_accept failed\n")) << f.out;
    }
    Server server({"-d"});
    ASSERT_GT(server.Port(), 0);
    EXPECT_EQ(SayHi(server.Port(), {}, false).out, kReply);
    EXPECT_EQ(server.End().status, 0);
}

// verifyFail loads no CA, so the client's certificate fails its check and
// the callback rejects it.
TEST_F(ServerPeers, VerifyFailRejectsAGoodClient)
{
    Server server({"-H", "verifyFail"});
    ASSERT_GT(server.Port(), 0);
    EXPECT_EQ(SayHi(server.Port()).out, "");
    const Finished f = server.End();
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.out.rfind("Verify should fail\nIn verification callback, error = ", 0), 0u) << f.out;
    EXPECT_NE(f.out.find("\tPeer certs: "), std::string::npos) << f.out;
    EXPECT_TRUE(f.out.ends_with("TirnSSL error: SSL_accept failed\n")) << f.out;
}

TEST_F(ServerPeers, ExitWithRetGivesTheHandshakeCode)
{
    Server server({"-H", "exitWithRet"});
    ASSERT_GT(server.Port(), 0);
    SayHi(server.Port(), {}, false);
    const Finished f = server.End();
    const auto line = LineAfter(f.out, "SSL_accept error ");
    ASSERT_TRUE(line.has_value()) << f.out;
    const int code = std::stoi(*line);
    EXPECT_LT(code, 0);
    EXPECT_EQ(f.status, code & 0xff);
}

// Credentials loaded into each connection only work; a server without a
// private key or without any credentials fails its handshakes cleanly.
TEST_F(ServerPeers, CredentialPlacement)
{
    {
        Server server({"-H", "loadSSLOnly"});
        ASSERT_GT(server.Port(), 0);
        EXPECT_EQ(SayHi(server.Port()).out, kReply);
        EXPECT_EQ(server.End().status, 0);
    }
    {
        Server server({"-H", "loadSSL"});
        ASSERT_GT(server.Port(), 0);
        EXPECT_EQ(SayHi(server.Port()).out, kReply);
        EXPECT_EQ(server.End().status, 0);
    }
    for (const char* option : {"-n", "-s"}) {
        SCOPED_TRACE(option);
        Server server({option});
        ASSERT_GT(server.Port(), 0);
        EXPECT_EQ(SayHi(server.Port()).out, "");
        const Finished f = server.End();
        EXPECT_EQ(f.status, 1);
        EXPECT_TRUE(f.out.ends_with("TirnSSL error: SSL_accept failed\n")) << f.out;
    }
}

// ---- the connection loop -----------------------------------------------------

TEST_F(ServerPeers, CountWithResumptionServesFour)
{
    TIRN_NEED_PEER("openssl", "switch:s_client -sess_out");
    TIRN_NEED_PEER("openssl", "switch:s_client -sess_in");
    tirntest::ScratchDir dir;
    const std::string session = dir.Path() + "/session";
    Server server({"-C", "2", "-r"});
    ASSERT_GT(server.Port(), 0);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const bool resume = i % 2 == 1;
        const ClientRun c = SayHi(server.Port(), {resume ? "-sess_in" : "-sess_out", session});
        EXPECT_EQ(c.out, kReply) << c.err;
    }
    const Finished f = server.End();
    EXPECT_EQ(f.status, 0) << f.out;
    EXPECT_EQ(CountOf(f.out, "Client message: hi\n"), 4u) << f.out;
    EXPECT_EQ(CountOf(f.out, "SSL reused session\n"), 2u) << f.out;
}

TEST_F(ServerPeers, NonBlockingAndSimulatedWantWrite)
{
    for (const char* option : {"-N", "-6"}) {
        SCOPED_TRACE(option);
        Server server({option});
        ASSERT_GT(server.Port(), 0);
        EXPECT_EQ(SayHi(server.Port()).out, kReply);
        const Finished f = server.End();
        EXPECT_EQ(f.status, 0) << f.out;
        EXPECT_NE(f.out.find("Client message: hi\n"), std::string::npos) << f.out;
    }
}

TEST_F(ServerPeers, GroupedMessagesAndNoEncryptThenMac)
{
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-f"}, {"-H", "disallowETM", "-l",
                                                                                    "ECDHE-RSA-AES128-SHA256"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        Server server(args);
        ASSERT_GT(server.Port(), 0);
        EXPECT_EQ(SayHi(server.Port()).out, kReply);
        EXPECT_EQ(server.End().status, 0);
    }
}

TEST_F(ServerPeers, WaitForBidirectionalShutdown)
{
    Server server({"-w"});
    ASSERT_GT(server.Port(), 0);
    EXPECT_EQ(SayHi(server.Port()).out, kReply);
    const Finished f = server.End();
    EXPECT_EQ(f.status, 0);
    EXPECT_NE(f.out.find("Bidirectional shutdown complete\n"), std::string::npos) << f.out;
}

// ---- echo and benchmark --------------------------------------------------------

TEST_F(ServerPeers, EchoUntilCloseNotify)
{
    Server server({"-e"});
    ASSERT_GT(server.Port(), 0);
    ChildProcess client(SClientArgv(server.Port(), {"-quiet", "-no_ign_eof"}), PeerOptions());
    client.Write("abc");
    EXPECT_TRUE(client.WaitForOutput("abc", kWait));
    client.Write("defg");
    EXPECT_TRUE(client.WaitForOutput("abcdefg", kWait));
    client.CloseInput(); // s_client sends close_notify
    const Finished f = server.End();
    EXPECT_EQ(f.status, 6) << f.out;
    EXPECT_EQ(client.Wait(kWait), 0);
    EXPECT_EQ(client.Stdout(), "abcdefg");
}

const char* const kPythonEcho = R"(
import os, socket, ssl, sys
port, certs, mode = int(sys.argv[1]), sys.argv[2], sys.argv[3]
ctx = ssl.create_default_context(cafile=certs + "/ca-cert.pem")
ctx.load_cert_chain(certs + "/client-cert.pem", certs + "/client-key.pem")
raw = socket.create_connection(("127.0.0.1", port), timeout=20)
side = raw.dup()   # the TCP connection under the TLS one, for what TLS would not send
tls = ctx.wrap_socket(raw, server_hostname="localhost")
def exactly(n):
    got = b""
    while len(got) < n:
        chunk = tls.recv(n - len(got))
        if not chunk:
            raise SystemExit("short echo")
        got += chunk
    return got
if mode == "garbage":
    tls.sendall(b"xyz")
    assert exactly(3) == b"xyz"
    side.sendall(b"\x17\x03\x03\x00\x20" + os.urandom(32))   # a record that fails its check
    try:
        tls.recv(10)   # the server's alert, or its close
    except (ssl.SSLError, OSError):
        pass
    side.close()
    tls.close()
elif mode == "tcp-close":
    tls.sendall(b"xyz")
    assert exactly(3) == b"xyz"
    side.shutdown(socket.SHUT_RDWR)   # the transport ends, no close_notify
    side.close()
    tls.close()
else:
    total, block = int(mode), 16384
    sent = 0
    while sent < total:
        n = min(block, total - sent)
        data = os.urandom(n)
        tls.sendall(data)
        assert exactly(n) == data, "echo differs"
        sent += n
    tls.unwrap()
print("ok")
)";

TEST_F(ServerPeers, EchoEndsOnABareTcpClose)
{
    const std::string python = tirntest::Python();
    if (python.empty())
        TIRN_MISSING() << "python3 not found";
    Server server({"-e"});
    ASSERT_GT(server.Port(), 0);
    const ClientRun c =
        Talk({python, "-c", kPythonEcho, std::to_string(server.Port()), SourceDir() + "/certs", "tcp-close"}, "", "");
    EXPECT_EQ(c.out, "ok\n") << c.err;
    const Finished f = server.End();
    EXPECT_EQ(f.status, 6) << f.out;
    EXPECT_EQ(f.out.find("SSL_read echo error"), std::string::npos) << f.out;
}

// A record that fails its check ends the echo: fatal without -x; with -x
// the messages are passed and the server goes on to the next connection
// instead of failing the same read again and again.
TEST_F(ServerPeers, EchoOfACorruptRecord)
{
    const std::string python = tirntest::Python();
    if (python.empty())
        TIRN_MISSING() << "python3 not found";
    for (bool passOn : {false, true}) {
        SCOPED_TRACE(passOn ? "-x" : "");
        Server server(passOn ? std::vector<std::string>{"-e", "-x"} : std::vector<std::string>{"-e"});
        ASSERT_GT(server.Port(), 0);
        const ClientRun c = Talk(
            {python, "-c", kPythonEcho, std::to_string(server.Port()), SourceDir() + "/certs", "garbage"}, "", "");
        EXPECT_EQ(c.out, "ok\n") << c.err;
        const Finished f = server.End();
        EXPECT_EQ(f.status, passOn ? 0 : 1) << f.out;
        EXPECT_EQ(CountOf(f.out, "SSL_read echo error "), 1u) << f.out;
        EXPECT_NE(f.out.find("TirnSSL error: SSL_read failed\n"), std::string::npos) << f.out;
    }
}

// A block the server cannot allocate: fatal without -x; with -x the loop
// is never entered, and the connection ends as usual.
TEST_F(ServerPeers, EchoBufferThatCannotBeAllocated)
{
    for (bool passOn : {false, true}) {
        SCOPED_TRACE(passOn ? "-x" : "");
        std::vector<std::string> args{"-B", "1,2147483647"};
        if (passOn)
            args.push_back("-x");
        Server server(args, 1 << 20);
        ASSERT_GT(server.Port(), 0);
        EXPECT_EQ(SayHi(server.Port()).out, "");
        const Finished f = server.End();
        EXPECT_EQ(f.status, passOn ? 0 : 1) << f.out;
        EXPECT_NE(f.out.find("TirnSSL error: Server buffer malloc failed\n"), std::string::npos) << f.out;
        EXPECT_EQ(f.out.find("TirnSSL Server Benchmark"), std::string::npos) << f.out;
    }
}

TEST_F(ServerPeers, BenchmarkPrintsOneReport)
{
    const std::string python = tirntest::Python();
    if (python.empty())
        TIRN_MISSING() << "python3 not found";
    Server server({"-B", "1048576"});
    ASSERT_GT(server.Port(), 0);
    const ClientRun c =
        Talk({python, "-c", kPythonEcho, std::to_string(server.Port()), SourceDir() + "/certs", "1048576"}, "", "");
    EXPECT_EQ(c.out, "ok\n") << c.err;
    const Finished f = server.End();
    EXPECT_EQ(f.status, 0) << f.out;
    EXPECT_EQ(CountOf(f.out, "TirnSSL Server Benchmark"), 1u) << f.out;
    // "TirnSSL Server Benchmark %zu bytes\n\tRX      %8.3f ms (%8.3f MBps)\n\tTX ..."
    const size_t at = f.out.find("TirnSSL Server Benchmark 1048576 bytes\n");
    ASSERT_NE(at, std::string::npos) << f.out;
    std::istringstream report(f.out.substr(at));
    std::string line;
    std::getline(report, line);
    for (const char* label : {"\tRX      ", "\tTX      "}) {
        ASSERT_TRUE(std::getline(report, line)) << f.out;
        ASSERT_EQ(line.rfind(label, 0), 0u) << line;
        const std::string rest = line.substr(strlen(label));
        // %8.3f ms (%8.3f MBps)
        ASSERT_EQ(rest.size(), 8u + 5 + 8 + 6) << line;
        EXPECT_TRUE(AllOf(rest.substr(0, 8), " 0123456789.")) << line;
        EXPECT_EQ(rest.substr(8, 5), " ms (") << line;
        EXPECT_TRUE(AllOf(rest.substr(13, 8), " 0123456789.")) << line;
        EXPECT_EQ(rest.substr(21), " MBps)") << line;
        EXPECT_EQ(rest[4], '.');
    }
}

// ---- peers that misbehave -----------------------------------------------------

// These need no handshake that completes.
class BadPeers : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (kServerBinary == nullptr)
            TIRN_MISSING() << "the example server is not built";
    }
};

void SendAndClose(int port, const std::string& bytes)
{
    const int fd = servertest::ConnectLoopback(port);
    ASSERT_GE(fd, 0);
    if (!bytes.empty()) {
        EXPECT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    usleep(100000);
    close(fd);
}

const std::string kPlainHttp = "GET / HTTP/1.0\r\n\r\n";
// A ClientHello record header that promises 200 bytes, and a few of them.
const std::string kHalfHello = std::string("\x16\x03\x01\x00\xc8\x01\x00\x00\xc4\x03\x03", 11) + std::string(20, 'r');
// A record of a type TLS does not have.
const std::string kBadRecord = std::string("\x63\x03\x03\x00\x04zzzz", 9);

TEST_F(BadPeers, EndWithTheMessage)
{
    for (const std::string& bytes : {kPlainHttp, kHalfHello, kBadRecord, std::string()}) {
        SCOPED_TRACE(::testing::PrintToString(bytes));
        Server server({});
        ASSERT_GT(server.Port(), 0);
        SendAndClose(server.Port(), bytes);
        const Finished f = server.End();
        EXPECT_EQ(f.status, 1) << f.out;
        EXPECT_EQ(f.out.rfind("SSL_accept error ", 0), 0u) << f.out;
        EXPECT_TRUE(f.out.ends_with("TirnSSL error: SSL_accept failed\n")) << f.out;
        EXPECT_EQ(f.err, "");
    }
}

// A peer that connects and says nothing keeps the server waiting no
// longer than it stays (and at most the limit, below); its close ends the
// wait.
TEST_F(BadPeers, SilentPeerThenClose)
{
    Server server({});
    ASSERT_GT(server.Port(), 0);
    const int fd = servertest::ConnectLoopback(server.Port());
    ASSERT_GE(fd, 0);
    usleep(1500000);
    EXPECT_TRUE(server.Child().Running());
    close(fd);
    const Finished f = server.End();
    EXPECT_EQ(f.status, 1) << f.out;
    EXPECT_TRUE(f.out.ends_with("TirnSSL error: SSL_accept failed\n")) << f.out;
}

// With -x every failed peer is passed and the next one served.
TEST_F(ServerPeers, ContinueAfterFailedPeers)
{
    Server server({"-x", "-C", "4"});
    ASSERT_GT(server.Port(), 0);
    SendAndClose(server.Port(), kPlainHttp);
    SendAndClose(server.Port(), kHalfHello);
    EXPECT_EQ(SayHi(server.Port(), {}, false).out, ""); // no client certificate
    EXPECT_EQ(SayHi(server.Port()).out, kReply);
    const Finished f = server.End();
    EXPECT_EQ(f.status, 0) << f.out;
    EXPECT_EQ(CountOf(f.out, "TirnSSL error: SSL_accept failed\nContinuing server execution...\n"), 3u) << f.out;
    EXPECT_NE(f.out.find("Client message: hi\n"), std::string::npos) << f.out;
}

// ---- peers that stall ------------------------------------------------------------
//
// A peer that stops sending, or stops reading, fails its own connection
// once the socket's limit passes; with -x the next peer, already waiting,
// is served. The limit is the programs' kSocketTimeoutSeconds.

const char* const kStallingPeer = R"(
import socket, ssl, sys
port, certs, mode = int(sys.argv[1]), sys.argv[2], sys.argv[3]
ctx = ssl.create_default_context(cafile=certs + "/ca-cert.pem")
ctx.load_cert_chain(certs + "/client-cert.pem", certs + "/client-key.pem")
tls = ctx.wrap_socket(socket.create_connection(("127.0.0.1", port), timeout=60), server_hostname="localhost")
print("ready", flush=True)
try:
    if mode == "quiet":
        while tls.recv(4096):
            pass
    else:  # sends, never reads
        while True:
            tls.sendall(b"x" * 65536)
except (ssl.SSLError, OSError):
    pass
print("closed")
)";

struct Stall {
    const char* name;
    std::vector<std::string> serverArgs;
    const char* peer;    // "silent", "half-hello" (raw sockets), or the Python peer's mode
    std::string reports; // what the server prints for the stalled connection
    bool passOn;         // -x: the next peer is served
};

void PrintTo(const Stall& k, std::ostream* os) { *os << k.name; }

class StalledPeers : public ServerPeers, public ::testing::WithParamInterface<Stall> {};

TEST_P(StalledPeers, FailTheirOwnConnection)
{
    const Stall& k = GetParam();
    const bool python = k.peer != std::string("silent") && k.peer != std::string("half-hello");
    if (python && tirntest::Python().empty())
        TIRN_MISSING() << "python3 not found";
    const bool echo = std::find(k.serverArgs.begin(), k.serverArgs.end(), "-e") != k.serverArgs.end();
    std::vector<std::string> args = k.serverArgs;
    if (k.passOn)
        args.insert(args.end(), {"-x", "-C", "2"});
    const auto start = std::chrono::steady_clock::now();
    Server server(args);
    ASSERT_GT(server.Port(), 0);

    int raw = -1;
    std::unique_ptr<ChildProcess> stalled;
    if (python) {
        stalled = std::make_unique<ChildProcess>(
            std::vector<std::string>{tirntest::Python(), "-c", kStallingPeer, std::to_string(server.Port()),
                                     SourceDir() + "/certs", k.peer},
            PeerOptions());
        ASSERT_TRUE(stalled->WaitForOutput("ready\n", kWait)) << stalled->Stderr();
    } else {
        raw = servertest::ConnectLoopback(server.Port());
        ASSERT_GE(raw, 0);
        if (k.peer == std::string("half-hello")) {
            ASSERT_EQ(send(raw, kHalfHello.data(), kHalfHello.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(kHalfHello.size()));
        }
    }
    // Bounded by the limit (twice, for a send that moved some bytes before
    // it stalled) and what the test's own peers take.
    const auto bound = std::chrono::seconds(2 * kSocketTimeoutSeconds + 20);
    if (k.passOn) {
        // Waiting behind the stalled peer, served once that one fails.
        const ClientRun c =
            Talk(SClientArgv(server.Port(), {"-quiet", "-no_ign_eof"}), "hi", echo ? "hi" : kReply, bound);
        EXPECT_EQ(c.out, echo ? "hi" : kReply) << c.err;
    }
    const Finished f = server.End(bound);
    if (raw >= 0)
        close(raw);
    if (stalled) {
        EXPECT_EQ(stalled->Wait(kWait), 0);
        EXPECT_EQ(stalled->Stdout(), "ready\nclosed\n");
    }
    EXPECT_NE(f.out.find(k.reports), std::string::npos) << f.out;
    if (k.passOn) {
        EXPECT_EQ(f.status, echo ? 6 : 0) << f.out;
        EXPECT_NE(f.out.find("Continuing server execution...\n"), std::string::npos) << f.out;
    } else {
        EXPECT_EQ(f.status, 1) << f.out;
        EXPECT_TRUE(f.out.ends_with(k.reports)) << f.out;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, bound);
}

const std::string kAcceptLimit = "SSL_accept error 2, non-blocking socket wants data to be read\n"
                                 "TirnSSL error: SSL_accept failed\n";
const std::string kReadLimit = "SSL_read input error 2, non-blocking socket wants data to be read\n"
                               "TirnSSL error: SSL_read failed\n";
const std::string kEchoReadLimit = "SSL_read echo error 2\nTirnSSL error: SSL_read failed\n";
const std::string kEchoWriteLimit = "SSL_write echo error 3\nTirnSSL error: SSL_write failed\n";

INSTANTIATE_TEST_SUITE_P(
    Rows, StalledPeers,
    ::testing::Values(Stall{"SilentBeforeTheHandshake", {}, "silent", kAcceptLimit, true},
                      Stall{"StopsMidRecord", {}, "half-hello", kAcceptLimit, true},
                      Stall{"StopsMidRecordNonBlocking", {"-N"}, "half-hello", kAcceptLimit, true},
                      Stall{"SilentWithoutContinuing", {}, "silent", kAcceptLimit, false},
                      Stall{"QuietAfterTheHandshake", {}, "quiet", kReadLimit, true},
                      Stall{"QuietInEchoMode", {"-e"}, "quiet", kEchoReadLimit, true},
                      Stall{"NeverReadsTheEcho", {"-e"}, "flood", kEchoWriteLimit, true}),
    [](const ::testing::TestParamInfo<Stall>& row) { return std::string(row.param.name); });

// ---- the last alert reaches the peer ------------------------------------------------
//
// A server that refuses a client without the required certificate sends
// its alert while the rest of the client's flight is still unread. Closed
// at once, the socket would answer with a reset, and a client still
// writing would fail on that reset without ever reading the alert.

// > 0 when fd is readable within timeoutMs, 0 on timeout, < 0 on error.
int Readable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs);
}

std::string Record(uint8_t type, const std::string& body)
{
    return std::string{static_cast<char>(type), 3, 3, static_cast<char>(body.size() >> 8),
                       static_cast<char>(body.size() & 0xFF)} +
           body;
}

std::string Handshake(uint8_t type, const std::string& body)
{
    return std::string{static_cast<char>(type), 0, static_cast<char>(body.size() >> 8),
                       static_cast<char>(body.size() & 0xFF)} +
           body;
}

std::string Bytes16(const std::string& inner)
{
    return std::string{static_cast<char>(inner.size() >> 8), static_cast<char>(inner.size() & 0xFF)} + inner;
}

const std::string kGroupsP256 = std::string("\x00\x0a\x00\x04\x00\x02\x00\x17", 8);
const std::string kPointFormats = std::string("\x00\x0b\x00\x02\x01\x00", 6);
const std::string kRsaPairs = std::string("\x00\x0d\x00\x06\x00\x04\x04\x01\x08\x04", 10);

// A ClientHello record of a version, suites (two bytes each) and extension
// blocks, with method 0 only.
std::string ClientHelloOf(const std::string& version, const std::string& suites, const std::string& extensions)
{
    const std::string body = version + std::string(32, 'r') + std::string("\x00", 1) + Bytes16(suites) +
                             std::string("\x01\x00", 2) + Bytes16(extensions);
    return Record(22, Handshake(1, body));
}

// A TLS 1.2 ClientHello for TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256 over
// secp256r1, signatures rsa_pkcs1_sha256 and rsa_pss_rsae_sha256.
std::string ClientHello12()
{
    return ClientHelloOf("\x03\x03", "\xc0\x2f", kGroupsP256 + kPointFormats + kRsaPairs);
}

// Reads records until a handshake message of the type has come; false on
// a timeout or the end of the stream.
bool ReadUntilHandshake(int fd, uint8_t type)
{
    std::string in;
    std::string messages;
    while (Readable(fd, 20000) > 0) {
        char buf[16384];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        in.append(buf, static_cast<size_t>(n));
        while (in.size() >= 5) {
            const size_t len = (static_cast<uint8_t>(in[3]) << 8) | static_cast<uint8_t>(in[4]);
            if (in.size() < 5 + len)
                break;
            if (in[0] == 22)
                messages += in.substr(5, len);
            in.erase(0, 5 + len);
        }
        for (size_t at = 0; at + 4 <= messages.size();) {
            if (static_cast<uint8_t>(messages[at]) == type)
                return true;
            at += 4 + ((static_cast<uint8_t>(messages[at + 1]) << 16) | (static_cast<uint8_t>(messages[at + 2]) << 8) |
                       static_cast<uint8_t>(messages[at + 3]));
        }
    }
    return false;
}

TEST_F(BadPeers, AlertArrivesInsteadOfAReset)
{
    Server server({});
    ASSERT_GT(server.Port(), 0);
    const int fd = servertest::ConnectLoopback(server.Port());
    ASSERT_GE(fd, 0);
    const std::string hello = ClientHello12();
    ASSERT_EQ(send(fd, hello.data(), hello.size(), MSG_NOSIGNAL), static_cast<ssize_t>(hello.size()));
    ASSERT_TRUE(ReadUntilHandshake(fd, 14)); // ServerHelloDone
    // No certificate, then the rest of the flight in the same write; the
    // server reads only as far as the empty Certificate and its verdict.
    const std::string flight = Record(22, Handshake(11, std::string(3, '\0'))) +
                               Record(22, Handshake(16, "\x41\x04" + std::string(64, 'k'))) +
                               Record(20, "\x01") + Record(22, std::string(40, 'f'));
    ASSERT_EQ(send(fd, flight.data(), flight.size(), MSG_NOSIGNAL), static_cast<ssize_t>(flight.size()));
    // A client that goes on writing before it reads, as TLS 1.3 clients
    // do after their Finished.
    usleep(200000);
    const std::string more = Record(23, std::string(32, 'd'));
    EXPECT_EQ(send(fd, more.data(), more.size(), MSG_NOSIGNAL), static_cast<ssize_t>(more.size())) << strerror(errno);
    std::string got;
    int readError = 0;
    while (Readable(fd, 20000) > 0) {
        char buf[256];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0)
            readError = errno;
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    // The fatal handshake_failure alert, then the orderly end of the stream.
    EXPECT_EQ(got, Record(21, "\x02\x28"));
    EXPECT_EQ(readError, 0) << strerror(readError);
    const Finished f = server.End();
    EXPECT_EQ(f.status, 1) << f.out;
    EXPECT_NE(f.out.find("SSL_accept error -345, "), std::string::npos) << f.out;
}

// The server's first answer to a ClientHello from a raw socket: "hello
// <version> <suite>" for a ServerHello, "alert <description>", or "none".
std::string FirstAnswer(int fd)
{
    std::string in;
    while (Readable(fd, 20000) > 0) {
        char buf[4096];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        in.append(buf, static_cast<size_t>(n));
        if (in.size() >= 7 && in[0] == 21)
            return "alert " + std::to_string(static_cast<uint8_t>(in[6]));
        if (in.size() < 5 + 4 + 2 + 32 + 1 || in[0] != 22)
            continue;
        const size_t suite = 5 + 4 + 2 + 32 + 1 + static_cast<uint8_t>(in[5 + 4 + 2 + 32]);
        if (in.size() < suite + 2)
            continue;
        char text[32];
        snprintf(text, sizeof text, "hello %d.%d %02x%02x", in[9], in[10], static_cast<uint8_t>(in[suite]),
                 static_cast<uint8_t>(in[suite + 1]));
        return text;
    }
    return "none";
}

// Hellos that strict and hostile clients send, over a raw socket: a
// version above TLS 1.2 gets TLS 1.2; a client listing only FFDHE ids we
// lack gets no DHE on our own parameters (ECDHE where it also lists a
// curve, else handshake_failure); a repeated extension, illegal_parameter.
TEST_F(BadPeers, HelloRulesOverRawBytes)
{
    const std::string dheAndEcdhe("\x00\x9e\xc0\x2f", 4);
    const std::string only511 = std::string("\x00\x0a\x00\x04\x00\x02\x01\xff", 8);
    const std::string p256And511 = std::string("\x00\x0a\x00\x06\x00\x04\x01\xff\x00\x17", 10);
    const std::string serverName = std::string("\x00\x00\x00\x08\x00\x06\x00\x00\x03", 9) + "abc";
    struct Row {
        const char* name;
        std::string hello;
        std::string answer;
    };
    const Row rows[] = {
        {"version 3.4", ClientHelloOf("\x03\x04", "\xc0\x2f", kGroupsP256 + kPointFormats + kRsaPairs),
         "hello 3.3 c02f"},
        {"version 4.1", ClientHelloOf("\x04\x01", "\xc0\x2f", kGroupsP256 + kPointFormats + kRsaPairs),
         "hello 3.3 c02f"},
        {"version 254.254", ClientHelloOf("\xfe\xfe", "\xc0\x2f", kGroupsP256 + kPointFormats + kRsaPairs),
         "hello 3.3 c02f"},
        {"version 2.0", ClientHelloOf(std::string("\x02\x00", 2), "\xc0\x2f", kGroupsP256 + kRsaPairs), "alert 70"},
        {"no FFDHE id: DHE", ClientHelloOf("\x03\x03", dheAndEcdhe, kGroupsP256 + kPointFormats + kRsaPairs),
         "hello 3.3 009e"},
        {"only FFDHE id 511", ClientHelloOf("\x03\x03", dheAndEcdhe, only511 + kRsaPairs), "alert 40"},
        {"511 and a curve: ECDHE", ClientHelloOf("\x03\x03", dheAndEcdhe, p256And511 + kPointFormats + kRsaPairs),
         "hello 3.3 c02f"},
        {"two server_name extensions", ClientHelloOf("\x03\x03", "\xc0\x2f", serverName + kRsaPairs + serverName),
         "alert 47"},
        {"supported_groups twice", ClientHelloOf("\x03\x03", "\xc0\x2f", kGroupsP256 + kRsaPairs + kGroupsP256),
         "alert 47"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Server server({"-d", "-l", "DHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256"});
        ASSERT_GT(server.Port(), 0);
        const int fd = servertest::ConnectLoopback(server.Port());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, r.hello.data(), r.hello.size(), MSG_NOSIGNAL), static_cast<ssize_t>(r.hello.size()));
        EXPECT_EQ(FirstAnswer(fd), r.answer);
        close(fd);
        server.End();
    }
}

// The same with a real TLS 1.3 client: Python's ssl module writes once its
// handshake is done, then reads, and must see certificate_required.
TEST_F(BadPeers, Tls13ClientSeesCertificateRequired)
{
    const std::string python = tirntest::Python();
    if (python.empty())
        TIRN_MISSING() << "python3 not found";
    Server server({"-v", "4"});
    ASSERT_GT(server.Port(), 0);
    ChildProcess client({python, "-c", R"(
import socket, ssl, sys, time
ctx = ssl.create_default_context(cafile=sys.argv[2] + "/ca-cert.pem")
ctx.minimum_version = ssl.TLSVersion.TLSv1_3
try:
    with ctx.wrap_socket(socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=20),
                         server_hostname="localhost") as tls:
        time.sleep(0.2)
        tls.sendall(b"hi")
        print(tls.recv(100))
except ssl.SSLError as e:
    print(e.reason)
except OSError as e:
    print(type(e).__name__)
)",
                         std::to_string(server.Port()), SourceDir() + "/certs"},
                        PeerOptions());
    EXPECT_EQ(client.Wait(kWait), 0) << client.Stderr();
    EXPECT_EQ(client.Stdout(), "TLSV13_ALERT_CERTIFICATE_REQUIRED\n");
    EXPECT_EQ(server.End().status, 1);
}

// ---- TLS 1.3 ---------------------------------------------------------------------

// The bytes of the handshake messages s_client -msg shows as received
// under the given name, one vector per message.
std::vector<std::vector<uint8_t>> ReceivedMessages(const std::string& msgOutput, const std::string& name)
{
    std::vector<std::vector<uint8_t>> found;
    std::istringstream in(msgOutput);
    std::string line;
    std::vector<uint8_t>* current = nullptr;
    // "<<< TLS 1.3, Handshake [length 005a], ServerHello", then lines of
    // hex bytes indented by blanks.
    while (std::getline(in, line)) {
        const size_t tag = line.find("], ");
        if (line.rfind("<<< ", 0) == 0 && line.find("Handshake [length ") != std::string::npos &&
            tag != std::string::npos) {
            current = line.substr(tag + 3) == name ? &found.emplace_back() : nullptr;
        } else if (current != nullptr && line.rfind("    ", 0) == 0 && AllOf(line.substr(4), "0123456789abcdef ")) {
            std::istringstream bytes(line);
            std::string b;
            while (bytes >> b)
                current->push_back(static_cast<uint8_t>(std::stoi(b, nullptr, 16)));
        } else {
            current = nullptr;
        }
    }
    return found;
}

// The group of a ServerHello's key_share, or -1.
int KeyShareGroup(const std::vector<uint8_t>& hello)
{
    size_t i = 4 + 2 + 32; // header, version, random
    if (hello.size() < i + 1)
        return -1;
    i += 1 + hello[i] + 2 + 1; // session id, suite, compression
    if (hello.size() < i + 2)
        return -1;
    const size_t end = i + 2 + ((hello[i] << 8) | hello[i + 1]);
    i += 2;
    while (i + 4 <= end && end <= hello.size()) {
        const int type = (hello[i] << 8) | hello[i + 1];
        const size_t len = (hello[i + 2] << 8) | hello[i + 3];
        if (type == 0x33 && len >= 2)
            return (hello[i + 4] << 8) | hello[i + 5];
        i += 4 + len;
    }
    return -1;
}

// The client offers X25519, P-256 and ffdhe2048: s_client, which shows the
// last ServerHello's key share, or where this machine's OpenSSL lacks one
// of the groups gnutls-cli, which names the group it got.
TEST_F(ServerPeers, Tls13KeyShareOfOneGroup)
{
    SKIP_WITHOUT_TLS13();
    std::string lacks;
    bool gnutls = false;
    for (const char* tool : {"openssl", "gnutls"}) {
        std::string these;
        for (const char* ability : {"group:x25519", "group:ffdhe2048"}) {
            const tirntest::PeerAnswer a = tirntest::AskPeer(tool, ability);
            if (a.state == tirntest::PeerAnswer::kMissing)
                TIRN_MISSING() << a.why;
            if (!a.Present())
                these += (these.empty() ? "" : "; ") + a.why;
        }
        if (these.empty())
            break;
        lacks += (lacks.empty() ? "" : "; ") + these;
        if (gnutls)
            TIRN_IMPOSSIBLE_HERE() << lacks;
        gnutls = true;
    }
    struct Case {
        const char* option;
        int group;           // of the ServerHello's key share
        const char* gnutlsIs; // in gnutls-cli's description of the session
    };
    for (const Case& k : {Case{"-y", 0x0100, "-(DHE-FFDHE2048)-"}, Case{"-Y", 0x0017, "-(ECDHE-SECP256R1)-"}}) {
        SCOPED_TRACE(k.option);
        Server server({"-v", "4", k.option});
        ASSERT_GT(server.Port(), 0);
        if (!gnutls) {
            const ClientRun c = Talk(SClientArgv(server.Port(), {"-msg", "-tls1_3", "-groups", "X25519:P-256:ffdhe2048"}),
                                     "hi\n", kReply);
            const auto hellos = ReceivedMessages(c.out, "ServerHello");
            ASSERT_FALSE(hellos.empty()) << c.out;
            EXPECT_EQ(KeyShareGroup(hellos.back()), k.group) << c.out;
        } else {
            const ClientRun c =
                Talk({"gnutls-cli", "--port", std::to_string(server.Port()), "--priority",
                      "NORMAL:-VERS-ALL:+VERS-TLS1.3:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-FFDHE2048",
                      "--x509cafile", CertPath("ca-cert.pem"), "--x509certfile", CertPath("client-cert.pem"),
                      "--x509keyfile", CertPath("client-key.pem"), "127.0.0.1"},
                     "hi\n", kReply);
            EXPECT_NE(c.out.find(k.gnutlsIs), std::string::npos) << lacks << "\n" << c.out;
        }
        const Finished f = server.End();
        EXPECT_EQ(f.status, 0) << f.out;
        EXPECT_NE(f.out.find("SSL version is TLSv1.3\n"), std::string::npos) << f.out;
    }
}

TEST_F(ServerPeers, Tls13KeyUpdateBeforeTheReply)
{
    SKIP_WITHOUT_TLS13();
    Server server({"-v", "4", "-U"});
    ASSERT_GT(server.Port(), 0);
    ChildProcess client(SClientArgv(server.Port(), {"-msg", "-tls1_3"}), PeerOptions());
    client.Write("hi\n");
    EXPECT_TRUE(client.WaitForOutput(kReply, kWait));
    client.Write("again\n"); // the server reads once more after its reply
    const Finished f = server.End();
    client.CloseInput();
    client.Wait(kWait);
    EXPECT_EQ(f.status, 0) << f.out;
    EXPECT_FALSE(ReceivedMessages(client.Stdout(), "KeyUpdate").empty()) << client.Stdout();
    EXPECT_NE(f.out.find("Client message: again"), std::string::npos) << f.out;
}

// -K asks for TLS 1.3 key exchange without (EC)DHE; with no pre-shared
// keys built the handshake still uses (EC)DHE and completes. A negotiating
// server meets a TLS 1.2 client at TLS 1.2.
TEST_F(ServerPeers, Tls13WithoutDheAndNegotiatedDown)
{
    SKIP_WITHOUT_TLS13();
    for (const auto& [args, client, version] :
         std::vector<std::tuple<std::vector<std::string>, std::string, std::string>>{
             {{"-v", "4", "-K"}, "-tls1_3", "TLSv1.3"}, {{"-v", "d"}, "-tls1_2", "TLSv1.2"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        Server server(args);
        ASSERT_GT(server.Port(), 0);
        EXPECT_EQ(SayHi(server.Port(), {client}).out, kReply);
        const Finished f = server.End();
        EXPECT_EQ(f.status, 0) << f.out;
        EXPECT_NE(f.out.find("SSL version is " + version + "\n"), std::string::npos) << f.out;
    }
}

TEST_F(ServerPeers, Tls13WithGnutlsAndNegotiation)
{
    SKIP_WITHOUT_TLS13();
    {
        Server server({"-v", "d"});
        ASSERT_GT(server.Port(), 0);
        EXPECT_EQ(SayHi(server.Port()).out, kReply);
        const Finished f = server.End();
        EXPECT_NE(f.out.find("SSL version is TLSv1.3\n"), std::string::npos) << f.out;
    }
    if (!tirntest::HaveProgram("gnutls-cli"))
        TIRN_MISSING() << "gnutls-cli not found";
    Server server({"-v", "4"});
    ASSERT_GT(server.Port(), 0);
    const ClientRun c = Talk({"gnutls-cli", "--port", std::to_string(server.Port()), "--priority",
                              "NORMAL:-VERS-ALL:+VERS-TLS1.3", "--x509cafile", CertPath("ca-cert.pem"),
                              "--x509certfile", CertPath("client-cert.pem"), "--x509keyfile",
                              CertPath("client-key.pem"), "127.0.0.1"},
                             "hi", kReply);
    const Finished f = server.End();
    EXPECT_NE(c.out.find(kReply), std::string::npos) << c.out << c.err;
    EXPECT_EQ(f.status, 0) << f.out;
    EXPECT_NE(f.out.find("SSL version is TLSv1.3\n"), std::string::npos) << f.out;
}

} // namespace
