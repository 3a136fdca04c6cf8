// Access to the public test-vector files (Wycheproof JSON) read at test time
// from the folder given by TIRN_VECTORS_DIR (environment first, then the
// value fixed at configure time). Tests skip with a message when absent,
// and fail under CI.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "hex.h"
#include "skip.h"

namespace tirntest {

using Json = nlohmann::json;

// Path of a file below <vectors>/wycheproof/, or nullopt when missing.
std::optional<std::string> WycheproofPath(const std::string& file);
// Parsed file, or nullopt when missing (a malformed file fails the test).
std::optional<Json> LoadWycheproof(const std::string& file);

// Runs body over each of the files that is there, and returns the names of
// the missing ones (after the others ran) for the caller's skip.
std::string EachWycheproof(std::initializer_list<const char*> files,
                           const std::function<void(const char* name, const Json& file)>& body);

// Hex field of a JSON object as bytes ("" gives an empty vector).
Bytes HexField(const Json& obj, const char* name);

// The verdict a rule gives the cases carrying its flag.
enum class Expect { kAccepted, kRejected, kEitherWay };

// A flag whose cases the library answers its own way, and why.
struct FlagRule {
    const char* flag;
    Expect expect;
    const char* reason;
};

// The library's answers that the files leave open ("acceptable"), shared
// by the tests of the same decoders.
inline constexpr FlagRule kRejectsMissingNull{"MissingNull", Expect::kRejected,
                                              "a DigestInfo is compared with the DER made here, NULL included"};
inline constexpr FlagRule kRejectsCompressed{"CompressedPublic", Expect::kRejected,
                                             "compressed points are not decoded: peers send them uncompressed"};
inline constexpr FlagRule kRejectsUnnamedCurve{"UnnamedCurve", Expect::kRejected,
                                               "explicit curve parameters are refused: named curves only"};

// Counts one Wycheproof file's cases against the library's verdicts, all of
// them: "valid" must be accepted and "invalid" rejected, and an
// "acceptable" case has one right answer too (accepted), unless a rule
// names one of its flags. Check() then wants every case of the file either
// run or excluded with a reason, and no unexpected verdict.
class WycheproofTally {
public:
    WycheproofTally(const std::string& name, const Json& file, std::initializer_list<FlagRule> rules = {});
    // accepted: whether the library accepted the case (valid result).
    void Record(const Json& testCase, bool accepted, const std::string& detail = "");
    // A case the test does not run.
    void Exclude(const std::string& reason);
    int Run() const { return run_; }
    int Unexpected() const { return static_cast<int>(failures_.size()); }
    // One line per unexpected case and per reason of exclusion.
    std::string Report() const;
    // Cases run + excluded == cases in the file, and nothing unexpected.
    void Check() const;

private:
    std::string name_;
    int total_ = 0;
    std::vector<FlagRule> rules_;
    std::vector<std::string> failures_;
    std::vector<std::pair<std::string, int>> excluded_;
    int run_ = 0;
};

// The cases of a Wycheproof file (over all its groups).
int WycheproofCount(const Json& file);

} // namespace tirntest

// The skip (a failure under CI) naming the files EachWycheproof missed.
#define TIRN_MISSING_VECTORS(missing)                                                         \
    if (!(missing).empty())                                                                   \
    TIRN_MISSING() << "test vectors not found:" << (missing) << " (set TIRN_VECTORS_DIR)"

// Loads a Wycheproof file into `var`, or skips the test with a message (a
// failure under CI).
#define TIRN_LOAD_WYCHEPROOF_OR_SKIP(var, file)                                               \
    auto var##_opt = ::tirntest::LoadWycheproof(file);                                      \
    if (!var##_opt)                                                                           \
        TIRN_MISSING() << "test vectors not found: " << file << " (set TIRN_VECTORS_DIR)";      \
    const ::tirntest::Json& var = *var##_opt
