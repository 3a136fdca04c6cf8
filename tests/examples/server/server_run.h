// Running the example server from the tests: where it is, its golden
// files, and a run that ends by itself.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "skip.h"

namespace servertest {

#ifdef TIRN_SERVER_BIN
inline constexpr const char* kServerBinary = TIRN_SERVER_BIN;
#else
inline constexpr const char* kServerBinary = nullptr;
#endif

// What the server answers a greeting, and with -g.
inline const std::string kReply = "I hear you fa shizzle!";
inline const std::string kPage = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: 141\r\n\r\n"
                                 "<html>\r\n<head>\r\n<title>Welcome to TirnSSL!</title>\r\n</head>\r\n<body>\r\n"
                                 "<p>TirnSSL has successfully performed handshake!</p>\r\n</body>\r\n</html>\r\n";

inline std::string SourceDir() { return TIRN_SOURCE_DIR; }
inline std::string CertPath(const std::string& name) { return SourceDir() + "/certs/" + name; }

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::string> ServerArgv(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{kServerBinary};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

struct Finished {
    int status = -1; // -1: still running after the timeout, then killed
    std::string out;
    std::string err;
};

// Runs a program to its end from workDir; killed after the timeout.
inline Finished RunArgvToEnd(const std::vector<std::string>& argv, const std::string& workDir,
                             std::chrono::milliseconds timeout)
{
    tirntest::ChildProcess child(argv, {workDir, {}});
    Finished f;
    f.status = child.Wait(timeout);
    if (f.status == -1)
        child.Kill();
    f.out = child.Stdout();
    f.err = child.Stderr();
    return f;
}

// Runs the server to its end from workDir (the project root by default).
inline Finished RunToEnd(const std::vector<std::string>& args, const std::string& workDir = SourceDir(),
                         std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    return RunArgvToEnd(ServerArgv(args), workDir, timeout);
}

inline size_t CountOf(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// A TCP connection to 127.0.0.1:port, or -1 when nothing listens there.
inline int ConnectLoopback(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace servertest
