// What the machine's OpenSSL and GnuTLS can do, as tests/interop/abilities.py
// found by asking them: a test that leans on an ability of a peer asks here
// first, and skips as impossible on this machine where the peer lacks it.
// Ability names are abilities.py's ("suite:<standard name>", "group:x25519",
// "version:1.1", "keyupdate", ...).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "skip.h"

namespace tirntest {

// The environment of a peer process: the peers' configuration files (the
// neutral ones of tests/interop/, or the files TIRN_PEER_OPENSSL_CONF and
// TIRN_PEER_GNUTLS_PRIORITY_FILE name) and LC_ALL=C.
std::vector<std::pair<std::string, std::string>> PeerEnvironment();

struct PeerAnswer {
    enum State { kPresent, kAbsent, kMissing };
    State state = kMissing;
    std::string why; // "<tool> lacks ..." when absent; what is missing when missing
    bool Present() const { return state == kPresent; }
};

// The answer for one ability of "openssl" or "gnutls", from the file the
// peer_abilities test wrote for this peer environment (made here when there
// is none).
PeerAnswer AskPeer(const std::string& tool, const std::string& ability);

// Says, with the mark tests/scripts/check_skips.py lists, that one row of a
// table cannot run here, for a test that goes on with its other rows.
void ImpossibleRow(const std::string& row, const std::string& why);

} // namespace tirntest

// Ends the calling test unless the peer has the ability: as impossible on
// this machine where it lacks it, as missing where it cannot be asked.
#define TIRN_NEED_PEER(tool, ability)                                                                           \
    if (const ::tirntest::PeerAnswer tirnAnswer = ::tirntest::AskPeer(tool, ability);                           \
        tirnAnswer.state == ::tirntest::PeerAnswer::kMissing)                                                   \
        TIRN_MISSING() << tirnAnswer.why;                                                                       \
    else if (!tirnAnswer.Present())                                                                             \
    TIRN_IMPOSSIBLE_HERE() << tirnAnswer.why
