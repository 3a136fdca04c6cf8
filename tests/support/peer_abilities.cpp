/*
 * Answers whether a peer tool has an ability, from a JSON file of probe results. The first
 * question loads that file, or runs the probe script when the file does not fit the current peer
 * configuration, and the outcome is kept for the rest of the process. AskPeer then looks up one
 * tool and ability in it, and PeerEnvironment names the same configuration files for the peers
 * that tests start.
 */
#include "peer_abilities.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "process.h"

namespace tirntest {

namespace {

// A variable that is set but empty counts as unset.
std::string PeerFile(const char* override, const char* neutral)
{
    const char* given = getenv(override);
    if (given != nullptr && *given != '\0')
        return given;
    return std::string(TIRN_SOURCE_DIR) + "/tests/interop/" + neutral;
}

// The file's answers when it was made for these peer files, else null.
nlohmann::json Load(const std::string& path, const std::string& opensslConf, const std::string& gnutlsFile)
{
    std::ifstream in(path);
    if (!in)
        return nullptr;
    // With exceptions turned off, broken JSON comes back as a discarded value, which is treated
    // like a file that is not there.
    const nlohmann::json data = nlohmann::json::parse(in, nullptr, false);
    if (data.is_discarded() || !data.contains("env") || !data.contains("abilities"))
        return nullptr;
    const nlohmann::json& env = data["env"];
    // Answers found under other configuration files could be wrong for these, so both paths must
    // match exactly.
    if (env.value("OPENSSL_CONF", "") != opensslConf || env.value("GNUTLS_SYSTEM_PRIORITY_FILE", "") != gnutlsFile)
        return nullptr;
    return data["abilities"];
}

// When abilities is null, problem holds the reason, which AskPeer passes on.
struct Answers {
    nlohmann::json abilities;
    std::string problem; // why there are none
};

const Answers& TheAnswers()
{
    static std::once_flag once;
    static Answers answers;
    // Runs once per process, and a failure is kept as well: later questions get the same problem
    // text without a new probe.
    std::call_once(once, [] {
        const std::string opensslConf = PeerFile("TIRN_PEER_OPENSSL_CONF", "openssl.cnf");
        const std::string gnutlsFile = PeerFile("TIRN_PEER_GNUTLS_PRIORITY_FILE", "gnutls.config");
        answers.abilities = Load(TIRN_PEER_ABILITIES, opensslConf, gnutlsFile);
        if (!answers.abilities.is_null())
            return;
        // Run alone, or for other peer files: ask the peers now.
        const std::string python = Python();
        if (python.empty()) {
            answers.problem = "python3 not found: the peers' abilities cannot be probed";
            return;
        }
        ScratchDir dir;
        const std::string json = dir.Path() + "/abilities.json";
        const CommandResult r = RunCommand(python + " '" TIRN_SOURCE_DIR "/tests/interop/abilities.py' --certs '" +
                                           TIRN_SOURCE_DIR "/certs' --preload '" TIRN_LOOPBACK_BIND "' --json '" +
                                           json + "' --work '" + dir.Path() + "/work' 2>&1");
        // The file decides, not the exit status, which only goes into the message. It must be read
        // here, before dir is destroyed and takes it along.
        answers.abilities = Load(json, opensslConf, gnutlsFile);
        if (answers.abilities.is_null())
            answers.problem = "abilities.py failed (" + std::to_string(r.status) + "): " + r.output;
    });
    return answers;
}

} // namespace

std::vector<std::pair<std::string, std::string>> PeerEnvironment()
{
    return {{"OPENSSL_CONF", PeerFile("TIRN_PEER_OPENSSL_CONF", "openssl.cnf")},
            {"GNUTLS_SYSTEM_PRIORITY_FILE", PeerFile("TIRN_PEER_GNUTLS_PRIORITY_FILE", "gnutls.config")},
            {"LC_ALL", "C"}};
}

PeerAnswer AskPeer(const std::string& tool, const std::string& ability)
{
    const Answers& all = TheAnswers();
    PeerAnswer a;
    if (all.abilities.is_null()) {
        a.why = all.problem;
        return a;
    }
    // An unknown tool yields an empty object and so ends in the "was not asked" answer below.
    const nlohmann::json& got = all.abilities.value(tool, nlohmann::json::object());
    if (!got.contains(ability)) {
        a.why = tool + " was not asked for " + ability + " (abilities.py knows no such ability)";
        return a;
    }
    const std::string state = got[ability].value("state", "");
    a.why = got[ability].value("why", "");
    // Only the exact word "absent" counts as lacking; an empty or unknown state becomes kMissing.
    a.state = state == "present" ? PeerAnswer::kPresent : state == "absent" ? PeerAnswer::kAbsent : PeerAnswer::kMissing;
    return a;
}

void ImpossibleRow(const std::string& row, const std::string& why)
{
    printf("%s: impossible on this machine: %s\n", row.c_str(), why.c_str());
    fflush(stdout);
}

} // namespace tirntest
