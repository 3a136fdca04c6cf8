// Running the example client from the tests: where it is, its golden files,
// runs that end by themselves, and loopback sockets that play a server
// without TLS (closed, silent, or doing one thing to each connection).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "peer_abilities.h"
#include "process.h"
#include "server_run.h"

namespace clienttest {

using servertest::CertPath;
using servertest::CountOf;
using servertest::Finished;
using servertest::ReadFile;
using servertest::SourceDir;

#ifdef TIRN_CLIENT_BIN
inline constexpr const char* kClientBinary = TIRN_CLIENT_BIN;
#else
inline constexpr const char* kClientBinary = nullptr;
#endif

inline std::vector<std::string> ClientArgv(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{kClientBinary};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// The peers run under the tests' own OpenSSL and GnuTLS configuration (the
// machine's own switches off what the library builds).
inline tirntest::ChildProcess::Options PeerOptions(std::vector<std::pair<std::string, std::string>> extra = {})
{
    tirntest::ChildProcess::Options o{SourceDir(), tirntest::PeerEnvironment()};
    o.env.insert(o.env.end(), extra.begin(), extra.end());
    return o;
}

// Runs the client to its end from the project root (killed after timeout,
// status -1).
inline Finished RunClient(const std::vector<std::string>& args,
                          std::chrono::milliseconds timeout = std::chrono::seconds(60),
                          const std::string& workDir = SourceDir())
{
    return servertest::RunArgvToEnd(ClientArgv(args), workDir, timeout);
}

// > 0 when fd is readable within timeoutMs, 0 on timeout, < 0 on error.
inline int WaitReadable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs);
}

// A socket bound to 127.0.0.1 on a port of its own choosing, listening or
// not; closed at destruction.
class LoopbackSocket {
public:
    explicit LoopbackSocket(bool listening)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            (listening && listen(fd_, 8) != 0) || getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
    }
    ~LoopbackSocket()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;
    int Fd() const { return fd_; }
    int Port() const { return port_; }
    std::string PortText() const { return std::to_string(port_); }

private:
    int fd_ = -1;
    int port_ = -1;
};

// A listener that hands each accepted connection to a handler on its own
// thread, for up to `connections` connections; the handler closes nothing,
// the peer does that after it.
class RawPeer {
public:
    using Handler = std::function<void(int fd)>;
    RawPeer(Handler handler, int connections = 1) : listener_(true)
    {
        thread_ = std::thread([this, handler, connections] {
            for (int i = 0; i < connections && !stop_; ++i) {
                if (WaitReadable(listener_.Fd(), 30000) <= 0)
                    return;
                const int fd = accept(listener_.Fd(), nullptr, nullptr);
                if (fd < 0)
                    return;
                handler(fd);
                close(fd);
            }
        });
    }
    ~RawPeer()
    {
        stop_ = true;
        shutdown(listener_.Fd(), SHUT_RDWR);
        thread_.join();
    }
    int Port() const { return listener_.Port(); }
    std::string PortText() const { return listener_.PortText(); }

private:
    LoopbackSocket listener_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Reads what arrives on fd until `bytes` came, the peer closes or a second
// passes without anything; what came.
inline std::string ReadSome(int fd, size_t bytes)
{
    std::string got;
    char buf[4096];
    while (got.size() < bytes && WaitReadable(fd, 1000) > 0) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// One of the Python servers of tls_peer.py, started with its mode and
// arguments; Port() is -1 when it did not come up.
class PythonPeer {
public:
    explicit PythonPeer(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{tirntest::Python(), std::string(TIRN_CLIENT_TEST_DIR) + "/tls_peer.py",
                                      "--ready", ready_, "--certs", CertPath("")};
        argv.insert(argv.end(), args.begin(), args.end());
        child_ = std::make_unique<tirntest::ChildProcess>(argv, PeerOptions());
        const std::string line = tirntest::WaitForFileLine(ready_, std::chrono::seconds(30));
        port_ = line.empty() ? -1 : std::stoi(line);
    }
    int Port() const { return port_; }
    std::string PortText() const { return std::to_string(port_); }
    // The peer's exit status (-1 when it had to be killed) and its stderr
    // (and stdout when out is given).
    int End(std::string* err, std::string* out = nullptr)
    {
        int status = child_->Wait(std::chrono::seconds(30));
        if (status == -1)
            child_->Kill();
        *err = child_->Stderr();
        if (out != nullptr)
            *out = child_->Stdout();
        return status;
    }

private:
    tirntest::ScratchDir dir_;
    std::string ready_ = dir_.Path() + "/ready";
    std::unique_ptr<tirntest::ChildProcess> child_;
    int port_ = -1;
};

// Reads and drops what arrives until the peer closes or timeoutMs pass
// without anything.
inline void HoldUntilClosed(int fd, int timeoutMs)
{
    char buf[4096];
    while (WaitReadable(fd, timeoutMs) > 0 && recv(fd, buf, sizeof buf, 0) > 0) {
    }
}

} // namespace clienttest
