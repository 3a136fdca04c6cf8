// Access to the public test-vector files (Wycheproof JSON) read at test time
// from the folder given by TIRN_VECTORS_DIR (environment first, then the
// value fixed at configure time). Tests skip with a message when absent.
#pragma once

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "hex.h"

namespace tirntest {

using Json = nlohmann::json;

// Path of a file below <vectors>/wycheproof/, or nullopt when missing.
std::optional<std::string> WycheproofPath(const std::string& file);
// Parsed file, or nullopt when missing (a malformed file fails the test).
std::optional<Json> LoadWycheproof(const std::string& file);

// Hex field of a JSON object as bytes ("" gives an empty vector).
Bytes HexField(const Json& obj, const char* name);

// Counts Wycheproof cases against the library's verdicts. "acceptable"
// results, and cases carrying any of the given flags, may go either way.
class WycheproofTally {
public:
    explicit WycheproofTally(std::initializer_list<const char*> eitherWayFlags = {});
    // accepted: whether the library accepted the case (valid result).
    void Record(const Json& testCase, bool accepted, const std::string& detail = "");
    int Run() const { return run_; }
    int Unexpected() const { return static_cast<int>(failures_.size()); }
    // One line per unexpected case, for the failure message.
    std::string Report() const;

private:
    std::vector<std::string> eitherWay_;
    std::vector<std::string> failures_;
    int run_ = 0;
};

} // namespace tirntest

// Loads a Wycheproof file into `var` or skips the test with a message.
#define TIRN_LOAD_WYCHEPROOF_OR_SKIP(var, file)                                               \
    auto var##_opt = ::tirntest::LoadWycheproof(file);                                      \
    if (!var##_opt)                                                                           \
        GTEST_SKIP() << "test vectors not found: " << file << " (set TIRN_VECTORS_DIR)";      \
    const ::tirntest::Json& var = *var##_opt
