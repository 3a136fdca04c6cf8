// The certificates tests/support/x509/make_certs.py makes, generated once per build
// tree and script version, and the chain verification the tests share.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "hex.h"
#include "process.h"

namespace x509test {

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline tirntest::Bytes ReadBytes(const std::string& path)
{
    const std::string s = ReadFile(path);
    return tirntest::Bytes(s.begin(), s.end());
}

// The fixture directory, or "" when Python or its cryptography package is
// missing. Concurrent test programs wait for the first one to make it.
inline std::string FixtureDir()
{
    static const std::string dir = [] {
        const std::string script = std::string(TIRN_SOURCE_DIR) + "/tests/support/x509/make_certs.py";
        const size_t version = std::hash<std::string>{}(ReadFile(script));
        const std::string final = std::string(TIRN_BINARY_DIR) + "/x509-fixtures-" + std::to_string(version);
        if (std::filesystem::exists(final + "/manifest.json"))
            return final;
        const int lock = open((final + ".lock").c_str(), O_CREAT | O_RDWR, 0600);
        if (lock >= 0)
            flock(lock, LOCK_EX);
        struct Unlock {
            int fd;
            ~Unlock()
            {
                if (fd >= 0)
                    close(fd);
            }
        } unlock{lock};
        if (std::filesystem::exists(final + "/manifest.json"))
            return final;
        const std::string python = tirntest::Python();
        if (python.empty())
            return std::string();
        const std::string tmp = final + ".tmp." + std::to_string(getpid());
        const auto r = tirntest::RunCommand(python + " '" + script + "' '" + tmp + "' 2>&1");
        if (r.status != 0) {
            fprintf(stderr, "make_certs.py failed: %s\n", r.output.c_str());
            std::filesystem::remove_all(tmp);
            return std::string();
        }
        std::error_code ec;
        std::filesystem::rename(tmp, final, ec);
        if (ec)
            std::filesystem::remove_all(tmp);
        return std::filesystem::exists(final + "/manifest.json") ? final : std::string();
    }();
    return dir;
}

} // namespace x509test

#define X509_FIXTURES_OR_SKIP(var)                                                                   \
    const std::string var = x509test::FixtureDir();                                                  \
    if (var.empty())                                                                                 \
        GTEST_SKIP() << "python3 with the cryptography package is needed for the certificates"
