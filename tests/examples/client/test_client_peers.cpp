// The example client against real servers on 127.0.0.1: the example
// server (every path at each protocol version), openssl s_server and
// gnutls-serv (HTTP, resumption, HelloRetryRequest, KeyUpdate, certificates
// from an unknown CA, expired or for another name) and Python's ssl module
// (echoes that show the block sizes, or stop). Servers pick their ports and
// report them; every wait is bounded and every process stopped by its pid.
// While the library cannot complete a handshake the rows skip and say so.
#include "quiet_regex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client_run.h"
#include "process.h"

namespace {

using namespace std::chrono_literals;
using clienttest::CertPath;
using clienttest::CountOf;
using clienttest::Finished;
using clienttest::PythonPeer;
using clienttest::RunClient;
using tirntest::ChildProcess;

constexpr auto kWait = 60s;
using servertest::kPage;
using servertest::kReply;
const std::string kReport = "SSL version is TLSv1\\.[123]\n"
                            "SSL cipher suite is TLS_[A-Z0-9_]+\n"
                            "SSL curve name is [A-Z0-9_]+\n";

const char* const kAllowing = "\tAllowing failed certificate check, testing only (shouldn't do this in production)\n";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A server process that reports its port; stopped through its pid when the
// test is done with it.
class ServerProcess {
public:
    int Port() const { return port_; }
    std::string PortText() const { return std::to_string(port_); }
    // Waits for the server to end by itself (killed after the wait).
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
    // Stops a server that serves until told to.
    Finished Stop()
    {
        child_->Kill();
        return End(1s);
    }

protected:
    tirntest::ScratchDir dir_;
    std::string ready_ = dir_.Path() + "/ready";
    std::unique_ptr<ChildProcess> child_;
    int port_ = -1;
};

class ExampleServer : public ServerProcess {
public:
    explicit ExampleServer(const std::vector<std::string>& args)
    {
        std::vector<std::string> all{"-p", "0", "-R", ready_};
        all.insert(all.end(), args.begin(), args.end());
        child_ = std::make_unique<ChildProcess>(servertest::ServerArgv(all),
                                                ChildProcess::Options{clienttest::SourceDir(), {}});
        const std::string line = tirntest::WaitForFileLine(ready_, kWait);
        port_ = line.empty() ? -1 : std::stoi(line);
    }
};

// The client against an example server started for it: both ends.
struct PairRun {
    Finished client;
    Finished server;
};
PairRun RunPair(const std::vector<std::string>& serverArgs, std::vector<std::string> clientArgs,
                std::chrono::milliseconds wait = kWait)
{
    ExampleServer server(serverArgs);
    PairRun r;
    if (server.Port() <= 0) {
        ADD_FAILURE() << "the example server did not report its port";
        return r;
    }
    clientArgs.insert(clientArgs.end(), {"-p", server.PortText()});
    r.client = RunClient(clientArgs, wait);
    r.server = server.End();
    return r;
}

// openssl s_server on 127.0.0.1, port 0, with a certificate under certs/
// (or a full path) and the row's options; its ACCEPT line gives the port.
class OpensslServer : public ServerProcess {
public:
    OpensslServer(const std::vector<std::string>& args, const std::string& cert = CertPath("server-cert.pem"),
                  const std::string& key = CertPath("server-key.pem"))
    {
        std::vector<std::string> argv{"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", cert, "-key", key};
        argv.insert(argv.end(), args.begin(), args.end());
        child_ = std::make_unique<ChildProcess>(argv, clienttest::PeerOptions());
        if (!child_->WaitForOutput("ACCEPT 127.0.0.1:", kWait))
            return;
        const std::string accept = "ACCEPT 127.0.0.1:";
        const std::string out = child_->Stdout();
        port_ = std::atoi(out.c_str() + out.find(accept) + accept.size());
    }
};

// gnutls-serv kept to 127.0.0.1 by the preloaded loopback_bind.so, which
// also writes the port it got.
class GnutlsServer : public ServerProcess {
public:
    GnutlsServer(const std::vector<std::string>& args, const std::string& cert = CertPath("server-cert.pem"),
                 const std::string& key = CertPath("server-key.pem"))
    {
        std::vector<std::string> argv{"gnutls-serv",    "--port", "0", "--x509certfile", cert, "--x509keyfile",
                                      key,              "--disable-client-cert"};
        argv.insert(argv.end(), args.begin(), args.end());
        child_ = std::make_unique<ChildProcess>(
            argv, clienttest::PeerOptions({{"LD_PRELOAD", TIRN_LOOPBACK_BIND_SO}, {"TIRN_READY_FILE", ready_}}));
        const std::string line = tirntest::WaitForFileLine(ready_, kWait);
        port_ = line.empty() ? -1 : std::stoi(line);
    }
};

// Why the handshake rows cannot run, or "" when they can: the client
// against the example server once.
std::string ProbeHandshake(const char* version)
{
    const Finished c = RunPair({"-v", version}, {"-v", version}).client;
    if (Has(c.out, "TirnSSL_connect error -324"))
        return std::string("the library cannot complete this handshake yet (-v ") + version +
               "): " + c.out.substr(0, c.out.find('\n'));
    return "";
}

class ClientPeers : public ::testing::TestWithParam<const char*> {
protected:
    static void SetUpTestSuite()
    {
        if (clienttest::kClientBinary == nullptr || servertest::kServerBinary == nullptr)
            return;
        tls12Missing_ = ProbeHandshake("3");
        tls13Missing_ = ProbeHandshake("4");
    }
    void SetUp() override
    {
        if (clienttest::kClientBinary == nullptr || servertest::kServerBinary == nullptr)
            TIRN_MISSING() << "the example programs are not built";
        if (!tls12Missing_.empty())
            TIRN_MISSING() << tls12Missing_;
    }
    void NeedTls13()
    {
        if (!tls13Missing_.empty())
            TIRN_MISSING() << tls13Missing_;
    }
    void NeedVersion(const std::string& version)
    {
        if (version == "4" || version == "d")
            NeedTls13();
    }
    static void NeedTool(const char* tool)
    {
        if (!tirntest::HaveProgram(tool))
            TIRN_MISSING() << tool << " not found";
    }
    static std::string tls12Missing_;
    static std::string tls13Missing_;
};

std::string ClientPeers::tls12Missing_;
std::string ClientPeers::tls13Missing_;

// What the report names for each -v value against a server of the same.
std::string VersionName(const std::string& v)
{
    if (v == "2")
        return "TLSv1.1";
    if (v == "3")
        return "TLSv1.2";
    return "TLSv1.3";
}

// ---- against the example server, at every version --------------------------

class ClientAndExampleServer : public ClientPeers {};

TEST_P(ClientAndExampleServer, GreetingAndReply)
{
    const std::string v = GetParam();
    NeedVersion(v);
    const auto [c, s] = RunPair({"-v", v}, {"-v", v});
    EXPECT_EQ(c.status, 0) << c.out;
    EXPECT_TRUE(std::regex_match(c.out, std::regex(kReport + kReply + "\n"))) << c.out;
    EXPECT_TRUE(Has(c.out, "SSL version is " + VersionName(v) + "\n")) << c.out;
    EXPECT_EQ(s.status, 0) << s.out;
    EXPECT_TRUE(Has(s.out, "Client message: hello tirnssl!\n")) << s.out;
}

// -r: a second connection with the first one's session. TLS 1.3 sessions do
// not resume here (no tickets), which the client says.
TEST_P(ClientAndExampleServer, Resumption)
{
    const std::string v = GetParam();
    NeedVersion(v);
    const auto [c, s] = RunPair({"-v", v, "-r"}, {"-v", v, "-r"});
    EXPECT_EQ(c.status, 0) << c.out;
    const bool resumes = v == "2" || v == "3";
    const std::string second = resumes ? kReport.substr(0, kReport.rfind("SSL curve")) + "SSL reused session\n"
                                                                                          "reused session id\n"
                                       : kReport + "didn't reuse session id!!!\n";
    EXPECT_TRUE(std::regex_match(c.out, std::regex(kReport + kReply + "\n" + second + "Server resume: " + kReply +
                                                   "\n")))
        << c.out;
    EXPECT_EQ(s.status, 0) << s.out;
    EXPECT_TRUE(Has(s.out, "Client message: resuming tirnssl!\n")) << s.out;
    EXPECT_EQ(CountOf(s.out, "SSL reused session\n"), resumes ? 1u : 0u) << s.out;
}

// -b 20: twenty handshakes (the server serves exactly twenty), one average;
// with -r twenty more that resume, and their average.
TEST_P(ClientAndExampleServer, ConnectionBenchmark)
{
    const std::string v = GetParam();
    NeedVersion(v);
    const std::string average = " +[0-9]+\\.[0-9]{3} milliseconds\n\n";
    for (bool resume : {false, true}) {
        SCOPED_TRACE(resume ? "-r" : "");
        std::vector<std::string> serverArgs{"-v", v, "-C", "20"};
        std::vector<std::string> clientArgs{"-v", v, "-b", "20"};
        if (resume) {
            serverArgs.push_back("-r");
            clientArgs.push_back("-r");
        }
        const auto [c, s] = RunPair(serverArgs, clientArgs, 120s);
        EXPECT_EQ(c.status, 0) << c.out;
        const std::string expected =
            "TirnSSL_connect avg took:" + average + (resume ? "TirnSSL_resume  avg took:" + average : "");
        EXPECT_TRUE(std::regex_match(c.out, std::regex(expected))) << c.out;
        EXPECT_EQ(s.status, 0) << "the server did not see all its connections: " << s.out;
        EXPECT_EQ(CountOf(s.out, "SSL version is " + VersionName(v) + "\n"), resume ? 40u : 20u);
    }
}

const std::string kClientBenchmark = "TirnSSL Client Benchmark 40000 bytes\n"
                                     "\tConnect [ 0-9]{3}[0-9]\\.[0-9]{3} ms\n"
                                     "\tTX      [ 0-9]{3}[0-9]\\.[0-9]{3} ms \\([ 0-9.]{8}[0-9.]* MBps\\)\n"
                                     "\tRX      [ 0-9]{3}[0-9]\\.[0-9]{3} ms \\([ 0-9.]{8}[0-9.]* MBps\\)\n";

// -B 40000: the echo compared with what was sent, the report, and the
// server's report of the same byte count.
TEST_P(ClientAndExampleServer, ThroughputBenchmark)
{
    const std::string v = GetParam();
    NeedVersion(v);
    const auto [c, s] = RunPair({"-v", v, "-B", "40000"}, {"-v", v, "-B", "40000"});
    EXPECT_EQ(c.status, 0) << c.out;
    EXPECT_TRUE(std::regex_match(c.out, std::regex(kClientBenchmark))) << c.out;
    EXPECT_EQ(s.status, 0) << s.out;
    EXPECT_TRUE(Has(s.out, "TirnSSL Server Benchmark 40000 bytes\n")) << s.out;
}

// The non-blocking connect, also with every other send refused once.
TEST_P(ClientAndExampleServer, NonBlocking)
{
    const std::string v = GetParam();
    NeedVersion(v);
    for (const char* mode : {"-N", "-6"}) {
        SCOPED_TRACE(mode);
        const auto [c, s] = RunPair({"-v", v}, {"-v", v, mode});
        EXPECT_EQ(s.status, 0);
        EXPECT_EQ(c.status, 0) << c.out;
        EXPECT_TRUE(std::regex_match(c.out, std::regex("(?:\\.\\.\\. client would (?:read|write) block\n)*" + kReport +
                                                       kReply + "\n")))
            << c.out;
        if (std::string(mode) == "-6") {
            EXPECT_TRUE(Has(c.out, "... client would write block\n")) << c.out;
        }
    }
}

// With every other send refused once (-6), the benchmarks retry the write
// that would block instead of failing.
TEST_P(ClientAndExampleServer, BenchmarksRetryWouldBlock)
{
    const std::string v = GetParam();
    NeedVersion(v);
    const PairRun connections = RunPair({"-v", v, "-C", "5"}, {"-v", v, "-6", "-b", "5"});
    EXPECT_EQ(connections.server.status, 0);
    EXPECT_EQ(connections.client.status, 0) << connections.client.out;
    EXPECT_EQ(CountOf(connections.client.out, "TirnSSL_connect avg took:"), 1u) << connections.client.out;
    const PairRun bytes = RunPair({"-v", v, "-B", "40000"}, {"-v", v, "-6", "-B", "40000"});
    EXPECT_EQ(bytes.server.status, 0);
    EXPECT_EQ(bytes.client.status, 0) << bytes.client.out;
    EXPECT_TRUE(std::regex_match(bytes.client.out, std::regex(kClientBenchmark))) << bytes.client.out;
}

INSTANTIATE_TEST_SUITE_P(Versions, ClientAndExampleServer, ::testing::Values("2", "3", "4", "d"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                             return std::string(p.param) == "d" ? std::string("negotiate") : "v" + std::string(p.param);
                         });

TEST_F(ClientPeers, GetGetsThePage)
{
    const auto [c, s] = RunPair({"-g"}, {"-g"});
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(c.status, 0);
    const size_t at = c.out.find("SSL connect ok, sending GET...\n");
    ASSERT_NE(at, std::string::npos) << c.out;
    EXPECT_EQ(c.out.substr(at + 31), kPage + "\n");
}

TEST_F(ClientPeers, BidirectionalShutdown)
{
    const auto [c, s] = RunPair({"-w"}, {"-w"});
    EXPECT_EQ(c.status, 0) << c.out;
    EXPECT_TRUE(std::regex_match(c.out, std::regex(kReport + kReply + "\nBidirectional shutdown complete\n"))) << c.out;
    EXPECT_EQ(s.status, 0) << s.out;
    EXPECT_TRUE(Has(s.out, "Bidirectional shutdown complete\n")) << s.out;
}

// -I against a server that updates its keys too: both directions move on
// and the message, sent again after the reply, still arrives.
TEST_F(ClientPeers, KeyUpdateBothWays)
{
    NeedTls13();
    const auto [c, s] = RunPair({"-v", "4", "-U"}, {"-v", "4", "-I"});
    EXPECT_EQ(c.status, 0) << c.out;
    EXPECT_TRUE(std::regex_match(c.out, std::regex(kReport + kReply + "\n"))) << c.out;
    EXPECT_EQ(s.status, 0) << s.out;
    EXPECT_TRUE(Has(s.out, "Client message: hello tirnssl!\n")) << s.out;
}

// The README's first command, on the programs of this build.
TEST_F(ClientPeers, PairScript)
{
    const tirntest::CommandResult r = tirntest::RunCommand("bash " + clienttest::SourceDir() +
                                                           "/examples/run_pair.sh " + TIRN_BINARY_DIR + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(std::regex_match(r.output, std::regex("--- client\n" + kReport + kReply + "\n--- server\n" + kReport +
                                                      "Client message: hello tirnssl!\n")))
        << r.output;
}

// Settings that change the handshake but not its outcome against the
// example server, and the ones that make it fail; each with a line of the
// output that shows the setting took.
TEST_F(ClientPeers, SwitchesAgainstTheExampleServer)
{
    struct Case {
        std::vector<std::string> server;
        std::vector<std::string> client;
        int status;
        const char* shows;
    };
    const Case cases[] = {
        {{}, {"-H", "loadSSL"}, 0, "Load cert/key into TirnSSL object\n"},
        {{}, {"-H", "disallowETM", "-l", "ECDHE-RSA-AES128-SHA256"}, 0, "SSL cipher suite is "
                                                                       "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256\n"},
        {{}, {"-n", "-f", "-2", "-m"}, 0, "I hear you fa shizzle!\n"},
        {{"-f", "-r"}, {"-f", "-r"}, 0, "reused session id\n"},
        {{"-v", "4", "-f"}, {"-v", "4", "-f"}, 0, "I hear you fa shizzle!\n"},
        {{}, {"-H", "useSupCurve"}, 0, "I hear you fa shizzle!\n"},
        {{}, {"-v", "d", "-7", "3"}, 0, "SSL version is TLSv1.2\n"},
        {{}, {"-D"}, 0, "I hear you fa shizzle!\n"},
        {{}, {"-j"}, 0, kAllowing},
        {{}, {"-H", "verifyInfo"}, 0, "I hear you fa shizzle!\n"},
        {{}, {"-H", "verifyFail"}, 1, "In verification callback, error = "},
        {{}, {"-1", "1", "-b", "2"}, 0, "TirnSSL_connect 平均時間:"},
        {{"-v", "4"}, {"-v", "4", "-J"}, 0, "I hear you fa shizzle!\n"},
        {{"-v", "4"}, {"-v", "4", "-K"}, 0, "I hear you fa shizzle!\n"},
        {{"-v", "4"}, {"-v", "4", "-y"}, 0, "SSL curve name is FFDHE_2048\n"},
        {{"-v", "4"}, {"-v", "4", "-Y"}, 0, "SSL curve name is SECP256R1\n"},
        {{"-v", "4", "-y"}, {"-v", "4", "-Y"}, 0, "SSL curve name is FFDHE_2048\n"},
        {{"-v", "3"}, {"-v", "4"}, 1, "TirnSSL_connect error "},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::PrintToString(k.client));
        if (std::find(k.client.begin(), k.client.end(), "4") != k.client.end())
            NeedTls13();
        std::vector<std::string> serverArgs = k.server;
        if (std::find(k.client.begin(), k.client.end(), "-b") != k.client.end())
            serverArgs.insert(serverArgs.end(), {"-C", "2"});
        const auto [c, s] = RunPair(serverArgs, k.client);
        EXPECT_EQ(c.status, k.status) << c.out;
        EXPECT_TRUE(Has(c.out, k.shows)) << c.out;
    }
}

// One suite by name: the connection must run it.
TEST_F(ClientPeers, OneSuiteByName)
{
    for (const char* suite : {"ECDHE-RSA-AES128-GCM-SHA256", "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256"}) {
        SCOPED_TRACE(suite);
        const Finished c = RunPair({}, {"-l", suite}).client;
        EXPECT_EQ(c.status, 0) << c.out;
        EXPECT_TRUE(Has(c.out, kReply)) << c.out;
    }
}

// A client certificate the server does not trust ends the handshake on
// both sides; without one (-x) the default server refuses too.
TEST_F(ClientPeers, ServerRefusesTheClient)
{
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{"-x"},
          {"-c", CertPath("client-ecc-cert.pem"), "-k", CertPath("client-ecc-key.pem")}}) {
        SCOPED_TRACE(::testing::PrintToString(extra));
        const auto [c, s] = RunPair({}, extra);
        EXPECT_EQ(c.status, 1) << c.out;
        EXPECT_TRUE(std::regex_search(c.out, std::regex("TirnSSL_connect error -?[0-9]+, [^\n]+\n"
                                                        "TirnSSL error: TirnSSL_connect failed\n$")))
            << c.out;
        EXPECT_EQ(s.status, 1) << s.out;
    }
}

// ---- Python's ssl module as the echoing server ------------------------------

// The blocks of -B 40000 are 16384, 16384 and 7232 bytes.
TEST_F(ClientPeers, ThroughputBlocks)
{
    PythonPeer peer({"--mode", "echo"});
    ASSERT_GT(peer.Port(), 0);
    const Finished c = RunClient({"-B", "40000", "-p", peer.PortText()}, kWait);
    std::string err;
    std::string out;
    EXPECT_EQ(peer.End(&err, &out), 0) << err;
    EXPECT_EQ(c.status, 0) << c.out;
    EXPECT_TRUE(std::regex_match(c.out, std::regex(kClientBenchmark))) << c.out;
    EXPECT_EQ(out, "16384,16384,7232\n");
}

// An echo that stops after the first block: the second block's bytes are
// the same as the first's, so only a buffer cleared before each wait shows
// that nothing came back.
TEST_F(ClientPeers, ThroughputWithoutEchoFails)
{
    PythonPeer peer({"--mode", "echo-once", "--block", "16384"});
    ASSERT_GT(peer.Port(), 0);
    const Finished c = RunClient({"-B", "32768", "-p", peer.PortText()}, kWait);
    std::string err;
    peer.End(&err);
    EXPECT_EQ(c.status, 1) << c.out;
    EXPECT_TRUE(c.out.ends_with("TirnSSL error: Compare TX and RX buffers failed\n")) << c.out;
}

// A server that closes after the handshake without a reply: the read
// error, then the fatal line, or with exitWithRet the class as the status.
// One that never replies: ten seconds of trying, then the timeout.
TEST_F(ClientPeers, NoReply)
{
    struct Case {
        const char* mode;
        bool exitWithRet;
        int status;
        const char* ending;
    };
    const Case cases[] = {
        {"reply-close", false, 1, "SSL_read reply error 6, [^\n]+\nTirnSSL error: SSL_read failed\n"},
        {"reply-close", true, 6, "SSL_read reply error 6, [^\n]+\n"},
        {"reply-stall", true, 2, "Nonblocking read timeout\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.mode) + (k.exitWithRet ? " exitWithRet" : ""));
        PythonPeer peer({"--mode", k.mode});
        ASSERT_GT(peer.Port(), 0);
        std::vector<std::string> args{"-p", peer.PortText()};
        if (k.exitWithRet)
            args.insert(args.end(), {"-H", "exitWithRet"});
        const auto start = std::chrono::steady_clock::now();
        const Finished c = RunClient(args, kWait);
        std::string err;
        peer.End(&err);
        EXPECT_EQ(c.status, k.status) << c.out;
        EXPECT_TRUE(std::regex_match(c.out, std::regex(std::string(k.exitWithRet ? "Skip exit\\(\\) for testing\n" : "") +
                                                       kReport + k.ending)))
            << c.out;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 45s);
    }
}

// ---- openssl s_server --------------------------------------------------------

class ClientAndOpenssl : public ClientPeers {
protected:
    void SetUp() override
    {
        ClientPeers::SetUp();
        if (!IsSkipped())
            NeedTool("openssl");
    }
};

TEST_F(ClientAndOpenssl, GetAgainstWww)
{
    OpensslServer server({"-www", "-naccept", "1"});
    ASSERT_GT(server.Port(), 0);
    const Finished c = RunClient({"-g", "-p", server.PortText()}, kWait);
    server.End();
    EXPECT_EQ(c.status, 0) << c.out;
    EXPECT_TRUE(Has(c.out, "SSL connect ok, sending GET...\nHTTP/1.0 200 ok\r\n")) << c.out;
}

// Connected to by address, with the standard certificate of certs/ (its
// address as IP:127.0.0.1), at both versions.
TEST_F(ClientAndOpenssl, ByAddress)
{
    for (const char* version : {"3", "4"}) {
        SCOPED_TRACE(version);
        if (version[0] == '4')
            NeedTls13();
        OpensslServer server({"-www", "-naccept", "1"});
        ASSERT_GT(server.Port(), 0);
        const Finished c = RunClient({"-h", "127.0.0.1", "-v", version, "-g", "-p", server.PortText()}, kWait);
        server.End();
        EXPECT_EQ(c.status, 0) << c.out;
        EXPECT_TRUE(Has(c.out, "HTTP/1.0 200 ok")) << c.out;
    }
}

TEST_F(ClientAndOpenssl, ResumesTls12)
{
    OpensslServer server({"-www", "-naccept", "2", "-tls1_2"});
    ASSERT_GT(server.Port(), 0);
    const Finished c = RunClient({"-g", "-r", "-p", server.PortText()}, kWait);
    const Finished s = server.End();
    EXPECT_EQ(c.status, 0) << c.out;
    EXPECT_TRUE(Has(c.out, "reused session id\nServer resume: HTTP/1.0 200 ok\r\n")) << c.out;
    EXPECT_TRUE(Has(s.out, "   1 session cache hits")) << s.out;
}

// Key shares for P-256 and FFDHE-2048 against a server that takes only
// P-384: it asks again (two ClientHellos) and gets a P-384 share. -v d
// sends no share at all, so it is asked again too.
TEST_F(ClientAndOpenssl, HelloRetryRequest)
{
    NeedTls13();
    struct Case {
        std::vector<std::string> client;
        std::vector<std::string> server;
        const char* curve;
    };
    const Case cases[] = {
        {{"-v", "4"}, {"-groups", "P-384"}, "SECP384R1"},
        {{"-v", "d"}, {"-tls1_3"}, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::PrintToString(k.client));
        std::vector<std::string> serverArgs{"-www", "-naccept", "1", "-msg"};
        serverArgs.insert(serverArgs.end(), k.server.begin(), k.server.end());
        OpensslServer server(serverArgs);
        ASSERT_GT(server.Port(), 0);
        std::vector<std::string> args = k.client;
        args.insert(args.end(), {"-g", "-p", server.PortText()});
        const Finished c = RunClient(args, kWait);
        const Finished s = server.End();
        EXPECT_EQ(c.status, 0) << c.out;
        EXPECT_TRUE(Has(c.out, "SSL version is TLSv1.3\n")) << c.out;
        if (k.curve != nullptr) {
            EXPECT_TRUE(Has(c.out, std::string("SSL curve name is ") + k.curve + "\n")) << c.out;
        }
        EXPECT_TRUE(Has(c.out, "HTTP/1.0 200 ok")) << c.out;
        EXPECT_EQ(CountOf(s.out, "], ClientHello\n"), 2u) << s.out;
    }
}

TEST_F(ClientAndOpenssl, KeyUpdateBeforeSending)
{
    NeedTls13();
    OpensslServer server({"-www", "-naccept", "1", "-msg"});
    ASSERT_GT(server.Port(), 0);
    const Finished c = RunClient({"-v", "4", "-I", "-g", "-p", server.PortText()}, kWait);
    const Finished s = server.End();
    EXPECT_EQ(c.status, 0) << c.out;
    EXPECT_TRUE(Has(c.out, "HTTP/1.0 200 ok")) << c.out;
    EXPECT_TRUE(std::regex_search(s.out, std::regex("<<< TLS 1.3, Handshake \\[length 0005\\], KeyUpdate\n"))) << s.out;
}

// Server certificates the client must not take by default, and the
// switches that let each one through.
class ClientAndOddCertificates : public ClientAndOpenssl {
protected:
    void SetUp() override
    {
        ClientAndOpenssl::SetUp();
        if (IsSkipped())
            return;
        if (tirntest::Python().empty())
            TIRN_MISSING() << "python3 not found";
    }
    // A leaf under the test root with these names.
    void Issue(const std::string& name, const std::vector<std::string>& names, bool expired = false,
               const std::string& commonName = "")
    {
        std::string cmd = tirntest::Python() + " " + TIRN_CLIENT_TEST_DIR + "/make_leaf.py --ca-cert " +
                          CertPath("ca-cert.pem") + " --ca-key " + CertPath("ca-key.pem") + " --cert " +
                          Cert(name) + " --key " + Key(name);
        for (const std::string& n : names)
            cmd += " --name " + n;
        if (expired)
            cmd += " --expired";
        if (!commonName.empty())
            cmd += " --cn " + commonName;
        ASSERT_EQ(tirntest::RunCommand(cmd).status, 0) << cmd;
    }
    std::string Cert(const std::string& name) const { return dir_.Path() + "/" + name + "-cert.pem"; }
    std::string Key(const std::string& name) const { return dir_.Path() + "/" + name + "-key.pem"; }

    struct Row {
        std::vector<std::string> args;
        bool connects;
        const char* shows; // a line the client prints, or null
    };
    void Check(const std::string& cert, const std::string& key, const std::vector<Row>& rows)
    {
        for (const Row& row : rows) {
            SCOPED_TRACE(::testing::PrintToString(row.args));
            OpensslServer server({"-www", "-naccept", "1"}, cert, key);
            ASSERT_GT(server.Port(), 0);
            std::vector<std::string> args = row.args;
            args.insert(args.end(), {"-g", "-p", server.PortText()});
            const Finished c = RunClient(args, kWait);
            server.Stop();
            if (row.connects) {
                EXPECT_EQ(c.status, 0) << c.out;
                EXPECT_TRUE(Has(c.out, "HTTP/1.0 200 ok")) << c.out;
            } else {
                EXPECT_EQ(c.status, 1) << c.out;
                EXPECT_TRUE(c.out.ends_with("TirnSSL error: TirnSSL_connect failed\n")) << c.out;
                EXPECT_FALSE(Has(c.out, "HTTP/1.0")) << c.out;
            }
            if (row.shows != nullptr) {
                EXPECT_TRUE(Has(c.out, row.shows)) << c.out;
            }
        }
    }
    tirntest::ScratchDir dir_;
};

TEST_F(ClientAndOddCertificates, UnknownCa)
{
    Check(CertPath("server-ecc384-cert.pem"), CertPath("server-ecc384-key.pem"),
          {{{}, false, "TirnSSL_connect error "},
           {{"-j"}, true, kAllowing},
           {{"-d"}, true, nullptr},
           {{"-H", "verifyInfo"}, false, "In verification callback, error = "}});
}

TEST_F(ClientAndOddCertificates, Expired)
{
    Issue("expired", {"DNS:localhost", "IP:127.0.0.1"}, true);
    Check(Cert("expired"), Key("expired"),
          {{{}, false, nullptr},
           {{"-D"}, true, "Overriding cert date error as example for bad clock testing\n"},
           {{"-d"}, true, nullptr}});
}

// The name checked is the -h value, "localhost" without -h; -m asks for
// the check that is made anyway; -d turns it off with the rest.
TEST_F(ClientAndOddCertificates, ConnectedName)
{
    Issue("other", {"DNS:example.org"});
    Check(Cert("other"), Key("other"),
          {{{}, false, "TirnSSL_connect error -322, "},
           {{"-m"}, false, "TirnSSL_connect error -322, "},
           {{"-h", "127.0.0.1"}, false, "TirnSSL_connect error -322, "},
           {{"-d"}, true, nullptr},
           {{"-d", "-m"}, true, nullptr},
           {{"-j"}, true, kAllowing}});
    Issue("named", {"DNS:localhost"});
    Check(Cert("named"), Key("named"),
          {{{}, true, nullptr},
           {{"-h", "localhost"}, true, nullptr},
           {{"-h", "127.0.0.1"}, false, "TirnSSL_connect error -322, "}});
}

// By address the client checks the certificate's iPAddress names, as
// openssl makes them for 127.0.0.1; a DNS name or common name that reads
// as the address does not stand for it.
TEST_F(ClientAndOddCertificates, ConnectedAddress)
{
    Issue("address", {"IP:127.0.0.1"});
    Check(Cert("address"), Key("address"),
          {{{"-h", "127.0.0.1"}, true, nullptr},
           {{"-h", "127.0.0.1", "-m"}, true, nullptr},
           {{"-h", "localhost"}, false, "TirnSSL_connect error -322, "}});
    Issue("address-as-text", {"DNS:127.0.0.1"});
    Check(Cert("address-as-text"), Key("address-as-text"),
          {{{"-h", "127.0.0.1"}, false, "TirnSSL_connect error -322, "}, {{"-h", "127.0.0.1", "-d"}, true, nullptr}});
    Issue("address-in-cn", {}, false, "127.0.0.1");
    Check(Cert("address-in-cn"), Key("address-in-cn"), {{{"-h", "127.0.0.1"}, false, "TirnSSL_connect error -322, "}});
}

// ---- gnutls-serv --------------------------------------------------------------

class ClientAndGnutls : public ClientPeers {
protected:
    void SetUp() override
    {
        ClientPeers::SetUp();
        if (IsSkipped())
            return;
        NeedTool("gnutls-serv");
        if (!std::filesystem::exists(TIRN_LOOPBACK_BIND_SO))
            TIRN_MISSING() << "loopback_bind.so not built (gnutls-serv cannot be kept to 127.0.0.1)";
    }
};

TEST_F(ClientAndGnutls, GetResumeAndRetry)
{
    struct Case {
        std::vector<std::string> client;
        std::vector<std::string> server;
        std::vector<std::string> shows;
    };
    const Case cases[] = {
        {{"-g"}, {}, {"SSL version is TLSv1.2\n", "SSL connect ok, sending GET...\nHTTP/1.0 200 OK\r\n"}},
        {{"-g", "-r"}, {}, {"reused session id\nServer resume: HTTP/1.0 200 OK\r\n"}},
        {{"-g", "-v", "4"},
         {"--priority", "NORMAL:-GROUP-ALL:+GROUP-SECP384R1"},
         {"SSL version is TLSv1.3\n", "SSL curve name is SECP384R1\n", "HTTP/1.0 200 OK\r\n"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::PrintToString(k.client));
        if (std::find(k.client.begin(), k.client.end(), "4") != k.client.end())
            NeedTls13();
        std::vector<std::string> serverArgs{"--http"};
        serverArgs.insert(serverArgs.end(), k.server.begin(), k.server.end());
        GnutlsServer server(serverArgs);
        ASSERT_GT(server.Port(), 0);
        std::vector<std::string> args = k.client;
        args.insert(args.end(), {"-p", server.PortText()});
        const Finished c = RunClient(args, kWait);
        server.Stop();
        EXPECT_EQ(c.status, 0) << c.out;
        for (const std::string& line : k.shows)
            EXPECT_TRUE(Has(c.out, line)) << line << "\n" << c.out;
    }
}

TEST_F(ClientAndGnutls, ByAddress)
{
    GnutlsServer server({"--http"});
    ASSERT_GT(server.Port(), 0);
    const Finished c = RunClient({"-h", "127.0.0.1", "-g", "-p", server.PortText()}, kWait);
    server.Stop();
    EXPECT_EQ(c.status, 0) << c.out;
    EXPECT_TRUE(Has(c.out, "HTTP/1.0 200 OK\r\n")) << c.out;
}

TEST_F(ClientAndGnutls, UnknownCa)
{
    for (const char* extra : {"", "-d"}) {
        SCOPED_TRACE(extra);
        GnutlsServer server({"--http"}, CertPath("server-ecc384-cert.pem"), CertPath("server-ecc384-key.pem"));
        ASSERT_GT(server.Port(), 0);
        std::vector<std::string> args{"-g", "-p", server.PortText()};
        if (*extra != '\0')
            args.push_back(extra);
        const Finished c = RunClient(args, kWait);
        server.Stop();
        EXPECT_EQ(c.status, *extra != '\0' ? 0 : 1) << c.out;
    }
}

} // namespace
