// Named groups: the table and ids, supported_groups lists and defaults, the
// public group calls, the TLS 1.1/1.2 curve check and FFDHE choice, and the
// TLS 1.3 server's preference.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keys/groups.h"
#include "tirncrypt/dh.h"
#include "tirncrypt/error.h"
#include "tirnssl/error.h"
#include "tirnssl/ssl.h"
#include "tls13_conn.h"

using namespace tirntest;

namespace {

// Returns the ids in list order, so a comparison checks the order too. A missing extension and an
// empty list both give an empty vector, so a caller that must tell them apart has to look the node
// up itself.
std::vector<uint16_t> GroupsIn(tirn::TlsExtension* list)
{
    std::vector<uint16_t> ids;
    tirn::TlsExtension* node = tirn::FindExtension(list, tirn::ExtensionType::kSupportedGroups);
    for (auto* g = node != nullptr ? static_cast<tirn::GroupNode*>(node->data) : nullptr; g != nullptr; g = g->next)
        ids.push_back(g->group);
    return ids;
}

// Clears the count and both seen marks before adding, so what AddPeerGroup records comes from ids
// alone, even on a connection that already held a peer list.
void SetPeerGroups(SslConnection* conn, std::initializer_list<uint16_t> ids)
{
    conn->handshake.peerGroupCount = 0;
    conn->handshake.peerGroupsSeen = 0;
    conn->handshake.peerFfdheSeen = 0;
    for (uint16_t id : ids)
        tirn::AddPeerGroup(conn, id);
}

using Ids = std::vector<uint16_t>;

} // namespace

TEST(NamedGroups, ValidIdsAndTable)
{
    // 65536 + 23 passes here while 65536 fails below, which is what a check on the low 16 bits
    // gives: 65559 keeps 23, 65536 keeps 0. Callers pass int, so a wide value can still name a
    // group.
    for (int id : {15, 21, 22, 23, 24, 25, 29, 30, 256, 257, 260, 65536 + 23})
        EXPECT_TRUE(tirn::IsValidGroupId(id)) << id;
    for (int id : {0, 14, 31, 255, 261, 511, -1, 65536})
        EXPECT_FALSE(tirn::IsValidGroupId(id)) << id;
    struct Row {
        uint16_t id;
        uint8_t size;
        uint32_t oidSum;
    };
    // oidSum adds up the bytes of the curve's encoded OID. For secp384r1 they are 2B 81 04 00 22,
    // so 43 + 129 + 4 + 0 + 34 = 210. curveSize is the field size rounded up to whole bytes: 521
    // bits give 66.
    for (const Row& r : {Row{21, 28, 209}, Row{23, 32, 526}, Row{24, 48, 210}, Row{25, 66, 211}}) {
        const tirn::GroupInfo* g = tirn::FindGroupInfo(r.id);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->curveSize, r.size);
        EXPECT_EQ(g->oidSum, r.oidSum);
    }
    EXPECT_EQ(tirn::FindGroupInfo(23)->curveId, 7);
    EXPECT_EQ(tirn::FindGroupInfo(24)->curveId, 15);
    EXPECT_EQ(tirn::FindGroupInfo(25)->curveId, 16);
    // An id without a table row gives null, not a default row, so lookups of unchecked ids need a
    // null test.
    EXPECT_EQ(tirn::FindGroupInfo(26), nullptr);
    // the built-in prime is RFC 7919's ffdhe2048
    const DhGroupParams* p = tc_DhGetFfdhe2048();
    // The length must hold before the next checks, which read bytes 240 to 255 of the prime. Group
    // id 256 and the 256-byte prime size are different quantities that happen to be equal.
    ASSERT_EQ(p->primeLength, 256u);
    EXPECT_EQ(ToHex(p->prime, 16), "ffffffffffffffffadf85458a2bb4a9a");
    EXPECT_EQ(ToHex(p->prime + 240, 16), "886b423861285c97ffffffffffffffff");
    EXPECT_EQ(tirn::FindGroupInfo(256)->primeSize, 256);
}

TEST(NamedGroups, DefaultListFollowsTheDhBounds)
{
    // The bounds are prime sizes in bytes, both inclusive. The built-in prime has 256, so 256..256
    // keeps group 256, while a minimum of 257 or a maximum of 255 drops it. The curves stay in
    // either case.
    struct Row {
        uint16_t minDh, maxDh;
        Ids expect;
    };
    const Row rows[] = {
        {128, 512, {25, 24, 23, 21, 256}},
        {256, 256, {25, 24, 23, 21, 256}},
        {257, 512, {25, 24, 23, 21}},
        {128, 255, {25, 24, 23, 21}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.minDh) + ".." + std::to_string(r.maxDh));
        Tls13Conn c(true);
        c->minDhKeySz = r.minDh;
        c->maxDhKeySz = r.maxDh;
        tirn::TlsExtension* list = nullptr;
        ASSERT_EQ(tirn::AddDefaultGroups(c.get(), &list), 0);
        EXPECT_EQ(GroupsIn(list), r.expect);
        // AddDefaultGroups built this list through a local pointer, not on the connection, so the
        // test has to free it.
        tirn::FreeExtensionList(&list);
    }
    // a user list goes out as it stands
    Tls13Conn c(true);
    int ids[] = {23, 256};
    // The public calls return 1 for success and the internal tirn functions 0; the two must not be
    // mixed up when adding checks.
    ASSERT_EQ(TirnSSL_SetGroups(c.get(), ids, 2), 1);
    tirn::TlsExtension* list = nullptr;
    ASSERT_EQ(tirn::AddDefaultGroups(c.get(), &list), 0);
    EXPECT_EQ(GroupsIn(list), (Ids{23, 256}));
    tirn::FreeExtensionList(&list);
}

TEST(NamedGroups, PublicGroupCalls)
{
    Tls13Conn c(true);
    SslConnection* conn = c.get();
    const int bad = TC_ERR_BAD_ARG;
    EXPECT_EQ(TirnSSL_UseSupportedGroup(nullptr, 23), bad);
    EXPECT_EQ(TirnSSL_UseSupportedGroup(conn, 31), bad);
    // A refused id must not mark the connection as having a user list, or its defaults would be
    // lost without a replacement.
    EXPECT_FALSE(tirn::HasOption(conn, tirn::Option::UserGroups));
    EXPECT_EQ(TirnSSL_UseSupportedGroup(conn, 24), 1);
    // Adding a group twice succeeds but leaves one entry, which is why the list below is 24, 257.
    EXPECT_EQ(TirnSSL_UseSupportedGroup(conn, 24), 1);
    EXPECT_EQ(TirnSSL_UseSupportedGroup(conn, 257), 1);
    EXPECT_TRUE(tirn::HasOption(conn, tirn::Option::UserGroups));
    EXPECT_EQ(GroupsIn(conn->handshake.extensions), (Ids{24, 257}));

    // Ten ids is the limit. The first ten name five groups twice each and are accepted with a
    // groupCount of 10, so the count includes duplicates.
    int eleven[] = {23, 24, 25, 256, 21, 23, 24, 25, 256, 21, 23};
    EXPECT_EQ(TirnSSL_SetGroups(conn, eleven, 11), bad);
    EXPECT_EQ(TirnSSL_SetGroups(conn, eleven, -1), bad);
    EXPECT_EQ(TirnSSL_SetGroups(conn, eleven, 10), 1);
    EXPECT_EQ(conn->groupCount, 10);
    int two[] = {23, 256};
    // SetGroups replaces the earlier list, whereas UseSupportedGroup appends to it.
    EXPECT_EQ(TirnSSL_SetGroups(conn, two, 2), 1);
    EXPECT_EQ(GroupsIn(conn->handshake.extensions), (Ids{23, 256}));
    EXPECT_EQ(conn->groupCount, 2);
    EXPECT_EQ(conn->groups[0], 23);
    EXPECT_EQ(conn->groups[1], 256);
    // a refused id leaves no half list behind
    int withBad[] = {24, 300};
    // 24 is valid and comes first, yet nothing of it remains after 300 is refused. The previous
    // list of 23 and 256 is gone as well, so a failed call does not restore the old state.
    EXPECT_EQ(TirnSSL_SetGroups(conn, withBad, 2), bad);
    EXPECT_TRUE(GroupsIn(conn->handshake.extensions).empty());
    // A count of zero is a valid request to clear the list, and the pointer may then be null.
    EXPECT_EQ(TirnSSL_SetGroups(conn, nullptr, 0), 1);
    EXPECT_EQ(conn->groupCount, 0);

    // TLS 1.3-capable only
    conn->version.minor = tirn::kTls12Minor;
    // The connection stays at TLS 1.2 from here on, so the checks below work on contexts and on a
    // new connection.
    EXPECT_EQ(TirnSSL_SetGroups(conn, two, 2), bad);
    SslContext* ctx12 = TirnSSL_CTX_New(TirnSSL_Tls12ClientMethod());
    ASSERT_NE(ctx12, nullptr);
    EXPECT_EQ(TirnSSL_CTX_SetGroups(ctx12, two, 2), bad);
    TirnSSL_CTX_Free(ctx12);

    // a context's list reaches the connections made after it
    EXPECT_EQ(TirnSSL_CTX_UseSupportedGroup(nullptr, 23), bad);
    EXPECT_EQ(TirnSSL_CTX_SetGroups(c.ctx(), eleven, 11), bad);
    int three[] = {25, 23, 256};
    ASSERT_EQ(TirnSSL_CTX_SetGroups(c.ctx(), three, 3), 1);
    EXPECT_EQ(c.ctx()->userChoseGroups, 1);
    EXPECT_EQ(GroupsIn(c.ctx()->extensions), (Ids{25, 23, 256}));
    // The list must be set on the context before this call. The new connection takes over the ids,
    // their count and the UserGroups option.
    SslConnection* fresh = TirnSSL_NewConnection(c.ctx());
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->groupCount, 3);
    EXPECT_EQ(fresh->groups[0], 25);
    EXPECT_TRUE(tirn::HasOption(fresh, tirn::Option::UserGroups));
    TirnSSL_FreeConnection(fresh);
}

TEST(NamedGroups, SuiteCurveCheck)
{
    // These are the oidSum values from the group table. certKeyCurve and eccCurveId hold such
    // sums, not group ids, and 0 in eccCurveId means that no curve is chosen yet.
    constexpr int32_t kP256 = 526, kP384 = 210, kP521 = 211;
    struct Row {
        const char* what;
        uint8_t b0, b1;
        std::vector<uint16_t> peer; // empty: the peer sent no supported_groups
        int32_t certCurve, chosenBefore;
        uint16_t ephemeralSize;
        int pass;
        int32_t chosenAfter;
    };
    // With a 32-byte ephemeral key, an offer of 25, 24, 23 picks 23 although it comes last, since
    // its size matches exactly. For 25, 24 both are larger, and 48 bytes beats 66. With a 48-byte
    // key and 21, 23 both are smaller, so 32 beats 28. A curve chosen earlier is never swapped: it
    // is only looked for in the offer.
    const Row rows[] = {
        {"RSA ECDHE, exact size first", 0xC0, 0x2F, {25, 24, 23}, 0, 0, 32, 1, kP256},
        {"RSA ECDHE, smallest larger", 0xC0, 0x2F, {25, 24}, 0, 0, 32, 1, kP384},
        // a client offering only curves below our size still gets one of them
        {"RSA ECDHE, all smaller", 0xC0, 0x2F, {21}, 0, 0, 32, 1, 209},
        {"RSA ECDHE, all smaller: the largest", 0xC0, 0x2F, {21, 23}, 0, 0, 48, 1, kP256},
        {"RSA ECDHE, secp224r1 by size", 0xC0, 0x13, {23, 21}, 0, 0, 28, 1, 209},
        {"unknown and unsupported ids only", 0xC0, 0x30, {22, 29, 256}, 0, 0, 32, 0, 0},
        {"ECDSA without the certificate curve", 0xC0, 0x2B, {23}, kP384, 0, 32, 0, kP256},
        {"ECDSA with it", 0xC0, 0x2B, {23, 24}, kP384, 0, 32, 1, kP256},
        {"ChaCha ECDSA", 0xCC, 0xA9, {25}, kP521, 0, 66, 1, kP521},
        {"chosen curve not offered", 0xC0, 0x2F, {23}, 0, kP521, 32, 0, kP521},
        {"chosen curve offered", 0xC0, 0x2F, {23, 25}, 0, kP521, 32, 1, kP521},
        {"no supported_groups", 0xC0, 0x2F, {}, 0, 0, 32, 1, 0},
        {"not an EC suite", 0x00, 0x9C, {21}, 0, 0, 32, 1, 0},
        {"ChaCha PSK/DHE", 0xCC, 0xAA, {21}, 0, 0, 32, 1, 0},
        {"static ECDH", 0xC0, 0x04, {21}, 0, 0, 32, 1, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Tls13Conn c(false);
        SslConnection* conn = c.get();
        conn->version.minor = tirn::kTls12Minor;
        for (uint16_t id : r.peer)
            tirn::AddPeerGroup(conn, id);
        conn->certKeyCurve = r.certCurve;
        conn->eccCurveId = r.chosenBefore;
        conn->ecdheKeySz = r.ephemeralSize;
        // The result is 1 or 0, not an error code. The choice is stored before the certificate's
        // curve is checked, so the row that offers 23 against a P-384 certificate fails and still
        // leaves P-256 in eccCurveId.
        EXPECT_EQ(tirn::CheckSuiteCurve(conn, r.b0, r.b1), r.pass);
        EXPECT_EQ(conn->eccCurveId, r.chosenAfter);
    }
}

TEST(NamedGroups, FfdheChoiceOfATls12Server)
{
    const DhGroupParams* ffdhe = tc_DhGetFfdhe2048();
    // Stands for the server's own DH parameters; the test recognises them by address.
    uint8_t oldP[1] = {0x17};
    struct Row {
        const char* what;
        std::vector<int> ours; // empty: defaults
        std::initializer_list<uint16_t> peer;
        uint16_t minDh;
        // Three outcomes are possible: the built-in group is chosen, the server's own parameters
        // stay, or DHE is switched off. paramsKept is read only when chosen is false.
        bool chosen;
        bool paramsKept;
    };
    const Row rows[] = {
        {"defaults, peer offers 256", {}, {23, 256}, 128, true, false},
        {"no parameters for 257: passed over", {257, 256}, {257, 256}, 128, true, false},
        {"only 257 in common: nothing, no failure", {257, 256}, {257}, 128, false, false},
        {"prime below the minimum", {}, {256}, 257, false, false},
        {"peer offers no FFDHE", {}, {23, 24}, 128, false, true},
        // ids of the FFDHE range no group here has: still no DHE with our own parameters
        {"only 511", {}, {511}, 128, false, false},
        {"only 261 and 300 beside curves", {}, {23, 261, 300}, 128, false, false},
        {"unknown before 256", {}, {511, 300, 256}, 128, true, false},
        {"an id just below the range", {}, {255, 23}, 128, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Tls13Conn c(false);
        SslConnection* conn = c.get();
        for (size_t i = 0; i < r.ours.size(); i++)
            conn->groups[i] = static_cast<uint16_t>(r.ours[i]);
        conn->groupCount = static_cast<uint8_t>(r.ours.size());
        SetPeerGroups(conn, r.peer);
        conn->minDhKeySz = r.minDh;
        conn->handshake.dhP = oldP;
        conn->handshake.dhPSz = 1;
        // The old prime lies on the stack, so it must be marked as not owned before the call
        // replaces it.
        conn->handshake.dhOwned = 0;
        tirn::SetOption(conn, tirn::Option::DhParams);
        // Having no common group is not an error. The caller has to read the outcome from the
        // parameters and the DhParams option.
        ASSERT_EQ(tirn::ChooseFfdheGroup(conn), 0);
        if (r.chosen) {
            // The pointers are equal because the connection borrows the built-in prime and does
            // not copy it.
            EXPECT_EQ(conn->handshake.dhP, ffdhe->prime);
            EXPECT_EQ(conn->handshake.dhPSz, 256u);
            EXPECT_EQ(conn->handshake.dhGSz, 1u);
            EXPECT_EQ(conn->group, 256);
            EXPECT_TRUE(tirn::HasOption(conn, tirn::Option::DhParams));
            EXPECT_FALSE(tirn::HasOption(conn, tirn::Option::DhKeyTest));
        } else if (r.paramsKept) {
            EXPECT_EQ(conn->handshake.dhP, oldP);
        } else {
            // The peer named ids of the FFDHE range but none is usable, so the server's own
            // parameters are dropped too and no DHE suite can rest on them.
            EXPECT_EQ(conn->handshake.dhP, nullptr);
            EXPECT_FALSE(tirn::HasOption(conn, tirn::Option::DhParams));
            EXPECT_EQ(conn->group, 0);
        }
        conn->handshake.dhP = nullptr; // borrowed either way
        conn->handshake.dhG = nullptr;
    }
}

TEST(NamedGroups, ServerPreferenceInEncryptedExtensions)
{
    struct Row {
        std::initializer_list<uint16_t> peer;
        bool flagged;
    };
    // Only the server's first choice, 23, counts. An offer of 25, 23 contains it, so there is
    // nothing to tell the peer; an offer of 24 alone does not.
    for (const Row& r : {Row{{23}, false}, Row{{24}, true}, Row{{25, 23}, false}}) {
        Tls13Conn c(false);
        SslConnection* conn = c.get();
        tirn::FillDefaultPreference(conn); // as the key-share choice leaves it
        SetPeerGroups(conn, r.peer);
        ASSERT_EQ(tirn::PreferOwnGroups(conn), 0);
        tirn::TlsExtension* node
            = tirn::FindExtension(conn->handshake.extensions, tirn::ExtensionType::kSupportedGroups);
        if (!r.flagged) {
            EXPECT_TRUE(node == nullptr || !node->respond);
            continue;
        }
        ASSERT_NE(node, nullptr);
        EXPECT_TRUE(node->respond);
        // The answer carries the server's whole list in its own order, not just the groups shared
        // with the peer.
        EXPECT_EQ(GroupsIn(conn->handshake.extensions), (Ids{23, 24, 25, 256}));
    }
}

TEST(NamedGroups, FirstAndPreferredGroup)
{
    Tls13Conn c(true);
    SslConnection* conn = c.get();
    EXPECT_EQ(tirn::FirstKeyShareGroup(conn, 0), TC_ERR_BAD_ARG);
    ASSERT_EQ(TirnSSL_UseSupportedGroup(conn, 21), 1);
    ASSERT_EQ(TirnSSL_UseSupportedGroup(conn, 24), 1);
    // The second argument is a position in the list, in the order the groups were added.
    EXPECT_EQ(tirn::FirstKeyShareGroup(conn, 0), 21);
    EXPECT_EQ(tirn::FirstKeyShareGroup(conn, 1), 24);
    EXPECT_EQ(TirnSSL_GetPreferredGroup(conn), TIRNSSL_ERR_NOT_READY);
    conn->handshakeState = tirn::kHandshakeDone;
    // 24 is preferred although 21 was added first, so this call ranks the groups and does not
    // return the head of the list.
    EXPECT_EQ(TirnSSL_GetPreferredGroup(conn), 24);
    EXPECT_EQ(TirnSSL_GetPreferredGroup(nullptr), TC_ERR_BAD_ARG);
    tirn::SetOption(conn, tirn::Option::Side, tirn::kSideServer);
    EXPECT_EQ(TirnSSL_GetPreferredGroup(conn), TIRNSSL_ERR_SIDE);
    // The side is set back to client so that the next refusal can come only from the version.
    tirn::SetOption(conn, tirn::Option::Side, tirn::kSideClient);
    conn->version.minor = tirn::kTls12Minor;
    EXPECT_EQ(TirnSSL_GetPreferredGroup(conn), TC_ERR_BAD_ARG);
}
