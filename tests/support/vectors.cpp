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
        ADD_FAILURE() << "malformed vector file " << *path;
        return std::nullopt;
    }
    return j;
}

Bytes HexField(const Json& obj, const char* name)
{
    if (!obj.contains(name))
        return {};
    return FromHex(obj.at(name).get<std::string>());
}

WycheproofTally::WycheproofTally(std::initializer_list<const char*> eitherWayFlags)
    : eitherWay_(eitherWayFlags.begin(), eitherWayFlags.end())
{
}

void WycheproofTally::Record(const Json& tc, bool accepted, const std::string& detail)
{
    run_++;
    const std::string result = tc.value("result", "");
    if (result == "acceptable")
        return;
    if (tc.contains("flags")) {
        for (const auto& flag : tc.at("flags")) {
            for (const auto& either : eitherWay_) {
                if (flag.get<std::string>() == either)
                    return;
            }
        }
    }
    const bool expected = result == "valid";
    if (accepted != expected) {
        std::ostringstream line;
        line << "tcId " << tc.value("tcId", -1) << " (" << tc.value("comment", "") << "): expected "
             << result << ", library " << (accepted ? "accepted" : "rejected");
        if (!detail.empty())
            line << " [" << detail << "]";
        failures_.push_back(line.str());
    }
}

std::string WycheproofTally::Report() const
{
    std::ostringstream out;
    out << failures_.size() << " unexpected of " << run_ << "\n";
    for (const auto& f : failures_)
        out << "  " << f << "\n";
    return out.str();
}

} // namespace tirntest
