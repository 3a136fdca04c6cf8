// Running outside oracles (openssl, python3) and scratch directories.
#pragma once

#include <string>
#include <string_view>

#include "skip.h"

namespace tirntest {

struct CommandResult {
    int status = -1;    // exit status, -1 when it could not run
    std::string output; // standard output
};

// Runs a shell command, feeding input on its standard input.
CommandResult RunCommand(const std::string& command, std::string_view input = {});
// Whether a program is found on PATH.
bool HaveProgram(const std::string& name);
// The Python interpreter to use as an oracle (the system one, with the
// distribution's cryptography package), or "" when there is none.
std::string Python();

// A fresh directory removed with its content at destruction.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& Path() const { return path_; }
    // Writes a file below the directory and returns its full path.
    std::string Write(const std::string& name, std::string_view content) const;

private:
    std::string path_;
};

} // namespace tirntest
