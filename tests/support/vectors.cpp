/*
 * Loads Wycheproof JSON files and compares a library's verdicts with theirs. EachWycheproof hands
 * each parsed file to a test body; a WycheproofTally built on that file then takes one Record or
 * Exclude per case. Mismatches are only collected until Check turns them into test failures,
 * together with any case that was neither run nor excluded.
 */
#include "vectors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tirntest {

std::optional<std::string> WycheproofPath(const std::string& file)
{
    const char* env = getenv("TIRN_VECTORS_DIR");
    // An empty environment variable counts as unset, leaving the compiled-in folder.
    const std::string base = (env != nullptr && *env != '\0') ? env : TIRN_VECTORS_DIR;
    std::filesystem::path p = std::filesystem::path(base) / "wycheproof" / file;
    if (!std::filesystem::is_regular_file(p))
        return std::nullopt;
    return p.string();
}

std::optional<Json> LoadWycheproof(const std::string& file)
{
    auto path = WycheproofPath(file);
    if (!path)
        return std::nullopt;
    std::ifstream in(*path);
    Json j = Json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) {
        // A malformed file fails the test here, since the nullopt alone would look like an absent
        // file to the caller.
        ADD_FAILURE() << "malformed vector file " << *path;
        return std::nullopt;
    }
    return j;
}

// The body still runs for the files that load. The others come back as names with a space before
// each, so an empty string means that all of them loaded.
std::string EachWycheproof(std::initializer_list<const char*> files,
                           const std::function<void(const char* name, const Json& file)>& body)
{
    std::string missing;
    for (const char* name : files) {
        auto file = LoadWycheproof(name);
        if (!file) {
            missing += std::string(" ") + name;
            continue;
        }
        SCOPED_TRACE(name);
        body(name, *file);
    }
    return missing;
}

// An absent field and an empty one both give no bytes.
Bytes HexField(const Json& obj, const char* name)
{
    if (!obj.contains(name))
        return {};
    return FromHex(obj.at(name).get<std::string>());
}

int WycheproofCount(const Json& file)
{
    int n = 0;
    for (const Json& group : file.at("testGroups"))
        n += static_cast<int>(group.at("tests").size());
    return n;
}

WycheproofTally::WycheproofTally(const std::string& name, const Json& file, std::initializer_list<FlagRule> rules)
    : name_(name), total_(WycheproofCount(file)), rules_(rules)
{
    // The default of -1 makes a file without numberOfTests fail too, as no count is negative.
    EXPECT_EQ(total_, file.value("numberOfTests", -1)) << name << ": the groups do not hold numberOfTests cases";
}

void WycheproofTally::Record(const Json& tc, bool accepted, const std::string& detail)
{
    run_++;
    const std::string result = tc.value("result", "");
    // Any result but "invalid", a missing one included, expects acceptance unless a flag rule says
    // otherwise.
    Expect expect = result == "invalid" ? Expect::kRejected : Expect::kAccepted;
    if (tc.contains("flags")) {
        for (const auto& flag : tc.at("flags")) {
            for (const FlagRule& rule : rules_) {
                // There is no break, so the last match wins, going by the order of the case's
                // flags and then of the rules.
                if (flag.get<std::string>() == rule.flag)
                    expect = rule.expect;
            }
        }
    }
    // Such a case has already been counted as run, so Check does not miss it.
    if (expect == Expect::kEitherWay)
        return;
    if (accepted != (expect == Expect::kAccepted)) {
        std::ostringstream line;
        line << "tcId " << tc.value("tcId", -1) << " (" << tc.value("comment", "") << "): expected "
             << result << ", library " << (accepted ? "accepted" : "rejected");
        if (tc.contains("flags") && !tc.at("flags").empty())
            line << ", flags " << tc.at("flags").dump();
        if (!detail.empty())
            line << " [" << detail << "]";
        failures_.push_back(line.str());
    }
}

void WycheproofTally::Exclude(const std::string& reason)
{
    for (auto& [why, count] : excluded_) {
        if (why == reason) {
            count++;
            return;
        }
    }
    excluded_.emplace_back(reason, 1);
}

std::string WycheproofTally::Report() const
{
    std::ostringstream out;
    out << name_ << ": " << failures_.size() << " unexpected of " << run_ << " run\n";
    for (const auto& f : failures_)
        out << "  " << f << "\n";
    for (const auto& [why, count] : excluded_)
        out << "  excluded " << count << ": " << why << "\n";
    return out.str();
}

void WycheproofTally::Check() const
{
    int excluded = 0;
    for (const auto& entry : excluded_)
        excluded += entry.second;
    // Guards against cases skipped silently: with 100 in the file and 10 excluded, exactly 90 must
    // have been recorded.
    EXPECT_EQ(run_, total_ - excluded) << "cases run of " << total_ << " in the file\n" << Report();
    EXPECT_EQ(Unexpected(), 0) << Report();
}

} // namespace tirntest
