// The certificates tests/support/x509/make_certs.py makes, generated once per build
// tree and script version, and the chain verification the tests share.
#pragma once

#include <string>

#include "generated.h"
#include "hex.h"
#include "x509/x509.h"
#include "process.h"

namespace x509test {

inline std::string ReadFile(const std::string& path)
{
    return tirntest::ReadWholeFile(path);
}

inline tirntest::Bytes ReadBytes(const std::string& path)
{
    const std::string s = ReadFile(path);
    return tirntest::Bytes(s.begin(), s.end());
}

// The fixture directory, or "" when Python or its cryptography package is
// missing or the script failed (what it printed goes to stderr).
inline std::string FixtureDir()
{
    static const std::string dir = [] {
        const std::string python = tirntest::Python();
        if (python.empty())
            return std::string();
        return tirntest::GeneratedDir(std::string(TIRN_SOURCE_DIR) + "/tests/support/x509/make_certs.py", python,
                                      "x509-fixtures", "manifest.json");
    }();
    return dir;
}

inline constexpr const char* kFixturesMissing =
    "python3 with the cryptography package is missing, or make_certs.py failed (its output is above)";

// The CAs a manager holds, over all rows.
inline int CountSigners(const CaManager* cm)
{
    int n = 0;
    for (SignerRecord* row : cm->rows)
        for (const SignerRecord* s = row; s != nullptr; s = s->next)
            n++;
    return n;
}

} // namespace x509test

#define X509_FIXTURES_OR_SKIP(var)                                                                   \
    const std::string var = x509test::FixtureDir();                                                  \
    if (var.empty())                                                                                 \
        TIRN_MISSING() << x509test::kFixturesMissing
