/*
 * Runs shell commands and collects their output and exit status, and manages scratch directories
 * under /tmp that are removed with their object. RunCommand is the base on which HaveProgram and
 * Python build. Input for a command goes through a temporary file, because popen is used here for
 * reading only.
 */
#include "process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tirntest {

CommandResult RunCommand(const std::string& command, std::string_view input)
{
    CommandResult r;
    std::string full = command;
    std::string inputPath;
    if (!input.empty()) {
        char tmpl[] = "/tmp/tirn-input-XXXXXX";
        const int fd = mkstemp(tmpl);
        if (fd < 0)
            return r;
        inputPath = tmpl;
        const char* p = input.data();
        size_t left = input.size();
        while (left > 0) {
            const ssize_t n = write(fd, p, left);
            if (n <= 0)
                break;
            p += n;
            left -= static_cast<size_t>(n);
        }
        close(fd);
        // The parentheses give the input to the whole command; without them, in "a; b" only b
        // would get it.
        full = "(" + command + ") < '" + inputPath + "'";
    }
    FILE* pipe = popen(full.c_str(), "r");
    if (pipe != nullptr) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
            r.output.append(buf, n);
        const int status = pclose(pipe);
        // A shell that was ended by a signal has no exit status and is reported as -1.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (!inputPath.empty())
        unlink(inputPath.c_str());
    return r;
}

bool HaveProgram(const std::string& name)
{
    return RunCommand("command -v '" + name + "' >/dev/null 2>&1").status == 0;
}

std::string Python()
{
    if (std::filesystem::exists("/usr/bin/python3"))
        return "/usr/bin/python3";
    return HaveProgram("python3") ? "python3" : "";
}

ScratchDir::ScratchDir()
{
    // mkdtemp writes the final name into this array, so it must be writable. On failure path_
    // stays empty and the destructor removes nothing.
    char tmpl[] = "/tmp/tirn-test-XXXXXX";
    if (mkdtemp(tmpl) != nullptr)
        path_ = tmpl;
}

ScratchDir::~ScratchDir()
{
    if (!path_.empty()) {
        // With an error code, a failed removal does not throw a filesystem error out of the
        // destructor, which would end the program.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
}

std::string ScratchDir::Write(const std::string& name, std::string_view content) const
{
    const std::string p = path_ + "/" + name;
    std::ofstream out(p, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return p;
}

} // namespace tirntest
