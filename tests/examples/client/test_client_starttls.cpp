// SMTP STARTTLS against a small Python SMTP server: replies that come in
// pieces and span several lines, plaintext a server slips in after its 220,
// and servers that refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client_run.h"

namespace {

using namespace std::chrono_literals;
using clienttest::Finished;
using clienttest::PythonPeer;
using clienttest::RunClient;

class ClientStarttls : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (clienttest::kClientBinary == nullptr)
            TIRN_MISSING() << "the example client is not built";
        if (tirntest::Python().empty())
            TIRN_MISSING() << "python3 not found";
    }
};

const std::string kGreeting = "220 smtp.test ESMTP ready\r\n\n";
const std::string kEhloAnswer = "250-smtp.test greets you\r\n250-PIPELINING\r\n250 STARTTLS\r\n\n";
const std::string kReady = "220 2.0.0 Ready to start TLS\r\n\n";

// The three replies, would-block lines while the handshake waits, the
// report, then the QUIT answer read through TLS.
bool MatchesSession(const std::string& out)
{
    const std::string plain = kGreeting + kEhloAnswer + kReady;
    if (out.rfind(plain, 0) != 0)
        return false;
    size_t at = plain.size();
    const std::string wouldBlock = "... client would ";
    while (out.compare(at, wouldBlock.size(), wouldBlock) == 0)
        at = out.find('\n', at) + 1;
    for (const char* label : {"SSL version is TLSv1.2\n", "SSL cipher suite is TLS_", "SSL curve name is SECP"}) {
        if (out.compare(at, strlen(label), label) != 0)
            return false;
        at = out.find('\n', at) + 1;
    }
    return out.substr(at) == "\nTirnSSL client shutting down SMTP connection\n221 2.0.0 Bye\r\n\n";
}

// Each reply printed whole once its last line is in, the TLS report, then
// QUIT answered through TLS; with plaintext after the 220 too, which never
// reaches the TLS layer, and with TLS sends that would block.
TEST_F(ClientStarttls, RepliesByLinesThenTls)
{
    struct Case {
        const char* name;
        bool inject;
        const char* mode; // a client option, or null
    };
    for (const Case& c : {Case{"plain", false, nullptr}, Case{"plaintext after the 220", true, nullptr},
                          Case{"every other TLS send refused once", false, "-6"},
                          Case{"non-blocking", false, "-N"}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"--mode", "smtp"};
        if (c.inject)
            args.push_back("--inject");
        PythonPeer peer(args);
        ASSERT_GT(peer.Port(), 0);
        std::vector<std::string> clientArgs{"-M", "smtp", "-p", peer.PortText()};
        if (c.mode != nullptr)
            clientArgs.push_back(c.mode);
        const Finished f = RunClient(clientArgs, 60s);
        std::string err;
        EXPECT_EQ(peer.End(&err), 0) << err;
        EXPECT_EQ(f.status, 0) << f.out;
        EXPECT_TRUE(MatchesSession(f.out)) << f.out;
    }
}

TEST_F(ClientStarttls, RefusingServers)
{
    struct Case {
        const char* mode;
        std::string out;
    };
    const Case cases[] = {
        {"smtp-554", "TirnSSL error: incorrect STARTTLS command received\n"},
        {"smtp-454", kGreeting + kEhloAnswer + "TirnSSL error: incorrect STARTTLS command received, expected 220\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        PythonPeer peer({"--mode", c.mode});
        ASSERT_GT(peer.Port(), 0);
        const Finished f = RunClient({"-M", "smtp", "-p", peer.PortText()}, 60s);
        std::string err;
        EXPECT_EQ(peer.End(&err), 0) << err;
        EXPECT_EQ(f.status, 1);
        EXPECT_EQ(f.out, c.out);
    }
}

// QUIT left unanswered: the wait for the answer is bounded.
TEST_F(ClientStarttls, QuitWithoutAnswer)
{
    for (const char* mode : {"", "-N"}) {
        SCOPED_TRACE(mode);
        PythonPeer peer({"--mode", "smtp", "--no-bye"});
        ASSERT_GT(peer.Port(), 0);
        std::vector<std::string> args{"-M", "smtp", "-p", peer.PortText()};
        if (*mode != '\0')
            args.push_back(mode);
        const auto start = std::chrono::steady_clock::now();
        const Finished f = RunClient(args, 90s);
        std::string err;
        EXPECT_EQ(peer.End(&err), 0) << err;
        EXPECT_EQ(f.status, 1);
        EXPECT_TRUE(f.out.ends_with("\nTirnSSL client shutting down SMTP connection\n"
                                    "TirnSSL error: failed to read SMTP closing down response\n\n"))
            << f.out;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    }
}

// A server that closes, or says nothing, before its greeting is complete.
TEST_F(ClientStarttls, ServerGoneBeforeTheReply)
{
    const std::string failed = "TirnSSL error: failed to read STARTTLS command\n\n";
    {
        clienttest::RawPeer peer([](int fd) { send(fd, "220 half", 8, 0); });
        const Finished f = RunClient({"-M", "smtp", "-p", peer.PortText()}, 60s);
        EXPECT_EQ(f.status, 1);
        EXPECT_EQ(f.out, failed);
    }
    clienttest::RawPeer silent([](int fd) { clienttest::HoldUntilClosed(fd, 60000); });
    const auto start = std::chrono::steady_clock::now();
    const Finished f = RunClient({"-M", "smtp", "-p", silent.PortText()}, 60s);
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.out, failed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 40s);
}

} // namespace
