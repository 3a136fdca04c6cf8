// Test inputs that a script makes: made once per build tree and script
// version into a folder of the build tree, so test programs running side
// by side share one run of the script.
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

#include "process.h"

namespace tirntest {

inline std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The folder `runner 'script' 'folder'` filled (the script must write the
// file `done` last), or "" when it failed. Concurrent callers wait for the
// first one.
inline std::string GeneratedDir(const std::string& script, const std::string& runner, const std::string& stem,
                                const std::string& done)
{
    const size_t version = std::hash<std::string>{}(ReadWholeFile(script));
    const std::string final = std::string(TIRN_BINARY_DIR) + "/" + stem + "-" + std::to_string(version);
    if (std::filesystem::exists(final + "/" + done))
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
    if (std::filesystem::exists(final + "/" + done))
        return final;
    const std::string tmp = final + ".tmp." + std::to_string(getpid());
    const auto r = RunCommand(runner + " '" + script + "' '" + tmp + "' 2>&1");
    if (r.status != 0) {
        fprintf(stderr, "%s failed: %s\n", script.c_str(), r.output.c_str());
        std::filesystem::remove_all(tmp);
        return std::string();
    }
    std::error_code ec;
    std::filesystem::rename(tmp, final, ec);
    if (ec)
        std::filesystem::remove_all(tmp);
    return std::filesystem::exists(final + "/" + done) ? final : std::string();
}

} // namespace tirntest
