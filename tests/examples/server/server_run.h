// Running the example server from the tests: where it is, its golden
// files, and a run that ends by itself.
#pragma once

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace servertest {

#ifdef TIRN_SERVER_BIN
inline constexpr const char* kServerBinary = TIRN_SERVER_BIN;
#else
inline constexpr const char* kServerBinary = nullptr;
#endif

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

// Runs the server to its end from workDir (the project root by default).
inline Finished RunToEnd(const std::vector<std::string>& args, const std::string& workDir = SourceDir(),
                         std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    tirntest::ChildProcess child(ServerArgv(args), {workDir, {}});
    Finished f;
    f.status = child.Wait(timeout);
    if (f.status == -1)
        child.Kill();
    f.out = child.Stdout();
    f.err = child.Stderr();
    return f;
}

} // namespace servertest
