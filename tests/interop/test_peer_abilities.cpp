// The probes of the peers' abilities (abilities.py) against what is known
// of the peers: every stack of this kind has the ECDHE and TLS 1.3 AES-GCM
// suites, and a GnuTLS priority file's overrides take away what they name
// whatever a priority string asks. A probe that took a present ability for
// absent would skip rows that could run; one that took an absent ability
// for present would fail them.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "peer_abilities.h"
#include "process.h"

namespace {

TEST(PeerAbilities, BothStacksHaveTheCommonSuites)
{
    for (const char* tool : {"openssl", "gnutls"}) {
        for (const char* ability : {"suite:TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "suite:TLS_AES_128_GCM_SHA256"}) {
            SCOPED_TRACE(std::string(tool) + " " + ability);
            const tirntest::PeerAnswer a = tirntest::AskPeer(tool, ability);
            if (a.state == tirntest::PeerAnswer::kMissing)
                TIRN_MISSING() << a.why;
            EXPECT_TRUE(a.Present()) << a.why;
        }
    }
}

// abilities.py with the reduced GnuTLS priority file: each ability it
// overrides answers absent, naming GnuTLS; the rest stays.
TEST(PeerAbilities, GnutlsOverridesTakeAbilitiesAway)
{
    const std::string python = tirntest::Python();
    if (python.empty())
        TIRN_MISSING() << "python3 not found";
    tirntest::ScratchDir dir;
    const std::string interop = std::string(TIRN_SOURCE_DIR) + "/tests/interop/";
    const std::string json = dir.Path() + "/abilities.json";
    const tirntest::CommandResult r =
        tirntest::RunCommand("TIRN_PEER_GNUTLS_PRIORITY_FILE='" + interop + "gnutls-reduced.config' " + python + " '" +
                             interop + "abilities.py' --certs '" TIRN_SOURCE_DIR "/certs' --preload '" +
                             TIRN_BINARY_DIR + "/tests/interop/loopback_bind.so' --json '" + json + "' --work '" +
                             dir.Path() + "/work' 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
    std::ifstream in(json);
    const nlohmann::json gnutls = nlohmann::json::parse(in)["abilities"]["gnutls"];
    if (gnutls.value("suite:TLS_AES_128_GCM_SHA256", nlohmann::json::object()).value("state", "") == "missing")
        TIRN_MISSING() << gnutls["suite:TLS_AES_128_GCM_SHA256"].value("why", "");
    for (const char* ability :
         {"suite:TLS_DHE_RSA_WITH_AES_128_GCM_SHA256", "suite:TLS_DHE_RSA_WITH_AES_256_CBC_SHA", "group:ffdhe2048",
          "group:secp224r1", "sig:rsa-sha1", "version:1.0", "version:1.1"}) {
        SCOPED_TRACE(ability);
        ASSERT_TRUE(gnutls.contains(ability));
        EXPECT_EQ(gnutls[ability].value("state", ""), "absent");
        EXPECT_EQ(gnutls[ability].value("why", "").rfind("gnutls lacks ", 0), 0u) << gnutls[ability].dump();
    }
    for (const char* ability :
         {"suite:TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "suite:TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", "group:x25519"}) {
        SCOPED_TRACE(ability);
        EXPECT_EQ(gnutls[ability].value("state", ""), "present") << gnutls[ability].dump();
    }
}

} // namespace
