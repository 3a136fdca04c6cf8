// Helpers of the DER, key-codec and DH tests: OpenSSL-made files in a
// scratch directory, and byte-string odds and ends.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "hex.h"
#include "process.h"

namespace dertest {

using tirntest::Bytes;

inline Bytes ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline Bytes StripZeros(const Bytes& v)
{
    size_t i = 0;
    while (i < v.size() && v[i] == 0)
        i++;
    return Bytes(v.begin() + static_cast<long>(i), v.end());
}

// Runs openssl commands inside a scratch directory and reads what they made.
class OpensslDir {
public:
    static bool Available() { return tirntest::HaveProgram("openssl"); }
    // Runs a shell command line in the directory; true on exit status 0.
    bool Run(const std::string& commands) const
    {
        auto r = tirntest::RunCommand("cd '" + dir_.Path() + "' && (" + commands + ") 2>/dev/null");
        return r.status == 0;
    }
    std::string Output(const std::string& commands) const
    {
        return tirntest::RunCommand("cd '" + dir_.Path() + "' && (" + commands + ") 2>/dev/null").output;
    }
    Bytes Read(const std::string& name) const { return ReadFile(dir_.Path() + "/" + name); }
    void Write(const std::string& name, const Bytes& data) const
    {
        dir_.Write(name, std::string(data.begin(), data.end()));
    }
    const std::string& Path() const { return dir_.Path(); }

private:
    tirntest::ScratchDir dir_;
};

} // namespace dertest
