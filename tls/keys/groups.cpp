// Named groups and the supported_groups lists.
#include "keys/groups.h"

#include <array>
#include <span>

#include "tirncrypt/dh.h"
#include "tirncrypt/ecc.h"
#include "tirncrypt/error.h"
#include "tirncrypt/memory.h"
#include "tirnssl/error.h"
#include "tirnssl/ssl.h"

namespace tirn {
namespace {

// In bytes, so 2048 bits. It has to be in the same unit as minDhKeySz and maxDhKeySz, which it is
// compared with below.
constexpr uint16_t kFfdhePrimeSize = 256;

// Columns follow GroupInfo: id, kind, curve size, OID sum, curve id, prime size. Each id that
// IsTls12CurveGroup accepts must have a row here, because CheckSuiteCurve uses the row it looks up
// without testing for null. The secp224r1 row has curve id 0 because no key share is made for it.
constexpr std::array<GroupInfo, 12> kGroups {{
    {NamedGroup::kSecp224r1, GroupKind::Curve, 28, 209, 0, 0},
    {NamedGroup::kSecp256k1, GroupKind::IdOnly, 0, 0, 0, 0},
    {NamedGroup::kSecp256r1, GroupKind::Curve, 32, 526, TC_ECC_SECP256R1, 0},
    {NamedGroup::kSecp384r1, GroupKind::Curve, 48, 210, TC_ECC_SECP384R1, 0},
    {NamedGroup::kSecp521r1, GroupKind::Curve, 66, 211, TC_ECC_SECP521R1, 0},
    {NamedGroup::kX25519, GroupKind::NotBuilt, 0, 0, 0, 0},
    {NamedGroup::kX448, GroupKind::NotBuilt, 0, 0, 0, 0},
    {NamedGroup::kFfdhe2048, GroupKind::Ffdhe, 0, 0, 0, kFfdhePrimeSize},
    {NamedGroup::kFfdhe3072, GroupKind::FfdheNoParams, 0, 0, 0, 0},
    {NamedGroup::kFfdhe4096, GroupKind::FfdheNoParams, 0, 0, 0, 0},
    {NamedGroup::kFfdhe6144, GroupKind::FfdheNoParams, 0, 0, 0, 0},
    {NamedGroup::kFfdhe8192, GroupKind::FfdheNoParams, 0, 0, 0, 0},
}};

// The order differs from the one AddDefaultGroups builds, which starts with the largest curve. The
// array must fit in the groups member that FillDefaultPreference copies it to.
constexpr std::array<uint16_t, 4> kDefaultPreference {
    NamedGroup::kSecp256r1, NamedGroup::kSecp384r1, NamedGroup::kSecp521r1, NamedGroup::kFfdhe2048};

// A null node gives null, so a FindExtension result can be passed straight in and a missing
// extension reads as an empty list.
GroupNode* GroupsOf(TlsExtension* node)
{
    return node == nullptr ? nullptr : static_cast<GroupNode*>(node->data);
}

// The caller owns the node until it is linked into a list. The next pointer is cleared here
// because list walks stop at null.
GroupNode* NewGroupNode(uint16_t id)
{
    auto* g = static_cast<GroupNode*>(TirnSSL_Malloc(sizeof(GroupNode)));
    if (g != nullptr) {
        g->group = id;
        g->next = nullptr;
    }
    return g;
}

bool Between(uint8_t b, uint8_t lo, uint8_t hi)
{
    return b >= lo && b <= hi;
}

// ECDHE suites whose server signs with ECDSA, and with RSA.
bool IsEcdsaEcdheSuite(uint8_t b0, uint8_t b1)
{
    // The same second byte means different suites under 0xCC and 0xC0, so the first byte is
    // settled first. Any other first byte would be read as 0xC0; CheckSuiteCurve filters those out
    // before calling.
    if (b0 == 0xCC)
        return b1 == 0x14 || b1 == 0xA9;
    return Between(b1, 0x07, 0x0A) || b1 == 0x23 || b1 == 0x24 || b1 == 0x2B || b1 == 0x2C || b1 == 0xAE ||
           b1 == 0xAF;
}

bool IsRsaEcdheSuite(uint8_t b0, uint8_t b1)
{
    if (b0 == 0xCC)
        return b1 == 0x13 || b1 == 0xA8;
    return Between(b1, 0x11, 0x14) || b1 == 0x27 || b1 == 0x28 || b1 == 0x2F || b1 == 0x30;
}

// These are exactly the table rows of kind Curve. Keeping secp256k1 out matters, since its row has
// size 0 and OID sum 0 and would distort the size comparison in CheckSuiteCurve.
bool IsTls12CurveGroup(uint16_t id)
{
    return id == NamedGroup::kSecp224r1 || id == NamedGroup::kSecp256r1 || id == NamedGroup::kSecp384r1
        || id == NamedGroup::kSecp521r1;
}

bool MethodTls13Capable(const SslMethod* m)
{
    return m != nullptr && IsAtLeastTls13(VersionValue({m->major, m->minor}));
}

void DropDhParameters(SslConnection* conn)
{
    // Only owned buffers are freed: ChooseFfdheGroup points these fields at a constant table.
    // Clearing dhOwned below keeps a later call from freeing such borrowed pointers.
    if (conn->handshake.dhOwned) {
        TirnSSL_Free(conn->handshake.dhP);
        TirnSSL_Free(conn->handshake.dhG);
    }
    conn->handshake.dhP = nullptr;
    conn->handshake.dhG = nullptr;
    conn->handshake.dhPSz = 0;
    conn->handshake.dhGSz = 0;
    conn->handshake.dhOwned = 0;
    ClearOption(conn, Option::DhParams);
}

// One group more in a connection's or a context's supported_groups.
int UseGroup(SslConnection* conn, int id)
{
    if (conn == nullptr || !IsValidGroupId(id))
        return TC_ERR_BAD_ARG;
    // Set before the append, so the option stands even when the append returns an error.
    SetOption(conn, Option::UserGroups);
    return AddSupportedGroup(&conn->handshake.extensions, static_cast<uint16_t>(id), conn->heap);
}

int UseGroup(SslContext* ctx, int id)
{
    if (ctx == nullptr || !IsValidGroupId(id))
        return TC_ERR_BAD_ARG;
    ctx->userChoseGroups = 1;
    return AddSupportedGroup(&ctx->extensions, static_cast<uint16_t>(id), ctx->heap);
}

// The ids replace the groups of a connection or context and become its
// preference list; a refused id leaves no supported_groups behind.
template <typename Owner>
int SetGroupList(Owner* owner, TlsExtension*& extensions, uint16_t (&groups)[kMaxGroups], uint8_t& groupCount,
                 const int* ids, int count)
{
    // A count of 0 is allowed, with or without an array, and leaves the owner with no groups and
    // no extension node.
    if (count < 0 || count > kMaxGroups || (count > 0 && ids == nullptr))
        return TC_ERR_BAD_ARG;
    // Zeroed before the loop and set again only at the end, so a failure midway leaves an empty
    // preference list instead of a count that covers half-replaced entries.
    groupCount = 0;
    // AddSupportedGroup only appends, so without this removal the old ids would stay ahead of the
    // new ones.
    RemoveExtension(&extensions, ExtensionType::kSupportedGroups);
    for (int i = 0; i < count; i++) {
        // The overload follows the owner type and appends to that owner's own list, so the
        // extensions argument must be that same list for the removals to match.
        const int ret = UseGroup(owner, ids[i]);
        if (ret != 0) {
            RemoveExtension(&extensions, ExtensionType::kSupportedGroups);
            return ret;
        }
        // Duplicates are kept here but dropped in the extension node: ids 23, 23 give one node
        // entry and a groupCount of 2.
        groups[i] = static_cast<uint16_t>(ids[i]);
    }
    groupCount = static_cast<uint8_t>(count);
    return 0;
}

} // namespace

const GroupInfo* FindGroupInfo(uint16_t id)
{
    // The result points into the static table, so it stays valid and must not be freed.
    for (const GroupInfo& g : kGroups)
        if (g.id == id)
            return &g;
    return nullptr;
}

bool IsValidGroupId(int id)
{
    // The cast comes before the range test, and the callers store the id with the same cast, so
    // the value tested is the value kept.
    const uint16_t g = static_cast<uint16_t>(id);
    // The first range is wider than the table: 20 passes here, yet FindGroupInfo(20) is null. Code
    // that walks a user's list must therefore expect ids without a row.
    return (g >= 15 && g <= 30) || (g >= NamedGroup::kFfdhe2048 && g <= NamedGroup::kFfdhe8192);
}

bool IsKeyShareGroup(uint16_t id)
{
    return id == NamedGroup::kSecp256r1 || id == NamedGroup::kSecp384r1 || id == NamedGroup::kSecp521r1
        || id == NamedGroup::kFfdhe2048;
}

bool IsFfdheGroup(uint16_t id)
{
    // Covers the whole FFDHE range up to 511, not just the five known ids, so that AddPeerGroup
    // also notes an id such as 300.
    return id >= NamedGroup::kFfdhe2048 && id <= 511;
}

int AddSupportedGroup(TlsExtension** list, uint16_t id, void* heap)
{
    (void)heap;
    if (list == nullptr)
        return TC_ERR_BAD_ARG;
    TlsExtension* node = FindExtension(*list, ExtensionType::kSupportedGroups);
    if (node == nullptr) {
        GroupNode* g = NewGroupNode(id);
        if (g == nullptr)
            return TC_ERR_MEMORY;
        // The list owns g only once the push succeeds; until then it must be freed here.
        if (PushExtension(list, ExtensionType::kSupportedGroups, g, nullptr) != 0) {
            TirnSSL_Free(g);
            return TC_ERR_MEMORY;
        }
        return 0;
    }
    GroupNode* g = GroupsOf(node);
    if (g == nullptr)
        return TC_ERR_BAD_ARG;
    // One walk does two jobs: it returns early on a duplicate and otherwise leaves g at the last
    // node, where the new one is linked.
    for (;; g = g->next) {
        if (g->group == id)
            return 0;
        if (g->next == nullptr)
            break;
    }
    g->next = NewGroupNode(id);
    return g->next == nullptr ? TC_ERR_MEMORY : 0;
}

int AddDefaultGroups(SslConnection* conn, TlsExtension** list)
{
    if (conn == nullptr || list == nullptr)
        return TC_ERR_BAD_ARG;
    // A configured list replaces the defaults entirely, including the DH size test below, so
    // ChooseFfdheGroup tests the bounds again itself.
    if (conn->groupCount > 0) {
        for (int i = 0; i < conn->groupCount && i < kMaxGroups; i++) {
            const int ret = AddSupportedGroup(list, conn->groups[i], conn->heap);
            // Groups added before a failure stay in the list; the callers here free the whole list
            // on error.
            if (ret != 0)
                return ret;
        }
        return 0;
    }
    for (uint16_t id :
        {NamedGroup::kSecp521r1, NamedGroup::kSecp384r1, NamedGroup::kSecp256r1, NamedGroup::kSecp224r1}) {
        const int ret = AddSupportedGroup(list, id, conn->heap);
        if (ret != 0)
            return ret;
    }
    // With bounds of 128 and 512 bytes the group is added; with a minimum of 384 it is left out.
    if (conn->minDhKeySz <= kFfdhePrimeSize && conn->maxDhKeySz >= kFfdhePrimeSize)
        return AddSupportedGroup(list, NamedGroup::kFfdhe2048, conn->heap);
    return 0;
}

void AddPeerGroup(SslConnection* conn, uint16_t id)
{
    // Set even when the id is dropped below. CheckSuiteCurve can then tell a peer that sent no
    // groups from one that sent none we know.
    conn->handshake.peerGroupsSeen = 1;
    // an FFDHE id of no group here still says the peer wants only named
    // FFDHE groups (RFC 7919 section 4)
    if (IsFfdheGroup(id))
        conn->handshake.peerFfdheSeen = 1;
    if (FindGroupInfo(id) == nullptr || PeerOffersGroup(conn, id) || conn->handshake.peerGroupCount >= kMaxPeerGroups)
        return;
    conn->handshake.peerGroups[conn->handshake.peerGroupCount++] = id;
}

bool PeerOffersGroup(const SslConnection* conn, uint16_t id)
{
    for (int i = 0; i < conn->handshake.peerGroupCount; i++)
        if (conn->handshake.peerGroups[i] == id)
            return true;
    return false;
}

void FillDefaultPreference(SslConnection* conn)
{
    // Once filled, groupCount is no longer 0, so AddDefaultGroups takes this list instead of its
    // built-in one.
    if (conn->groupCount != 0)
        return;
    for (size_t i = 0; i < kDefaultPreference.size(); i++)
        conn->groups[i] = kDefaultPreference[i];
    conn->groupCount = static_cast<uint8_t>(kDefaultPreference.size());
}

int PreferOwnGroups(SslConnection* conn)
{
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    TlsExtension* own = nullptr;
    int ret = AddDefaultGroups(conn, &own);
    if (ret != 0) {
        FreeExtensionList(&own);
        return ret;
    }
    GroupNode* ours = GroupsOf(own);
    // Only our first group is looked up in the peer's list; a match further down does not stop our
    // list from being sent.
    if (ours == nullptr || PeerOffersGroup(conn, ours->group)) {
        FreeExtensionList(&own);
        return 0;
    }
    TlsExtension* node = nullptr;
    ret = PushExtension(&conn->handshake.extensions, ExtensionType::kSupportedGroups, ours, &node);
    // After a failed push the nodes still belong to own, so freeing that list releases them.
    if (ret != 0) {
        FreeExtensionList(&own);
        return ret;
    }
    own->data = nullptr; // moved into the connection's node
    FreeExtensionList(&own);
    node->respond = 1;
    return 0;
}

int ChooseFfdheGroup(SslConnection* conn)
{
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    if (!conn->handshake.peerFfdheSeen)
        return 0;
    // Dropped before the search, so that when no group matches, the DhParams option stays off and
    // no DHE suite can be chosen.
    DropDhParameters(conn);
    TlsExtension* own = nullptr;
    const int ret = AddDefaultGroups(conn, &own);
    if (ret != 0) {
        FreeExtensionList(&own);
        return ret;
    }
    // The walk follows our list, so our order decides and the peer's list only filters.
    for (GroupNode* g = GroupsOf(own); g != nullptr; g = g->next) {
        const GroupInfo* ng = FindGroupInfo(g->group);
        // ids this build has no parameters for are passed over
        if (ng == nullptr || ng->kind != GroupKind::Ffdhe || !PeerOffersGroup(conn, g->group))
            continue;
        if (ng->primeSize < conn->minDhKeySz || ng->primeSize > conn->maxDhKeySz)
            continue;
        // The parameters are fixed because ffdhe2048 is the one table row of kind Ffdhe. A second
        // such row would need a selection here.
        const DhGroupParams* params = tc_DhGetFfdhe2048();
        // borrowed from the constant table, never written or freed
        conn->handshake.dhP = const_cast<uint8_t*>(params->prime);
        conn->handshake.dhPSz = params->primeLength;
        conn->handshake.dhG = const_cast<uint8_t*>(params->generator);
        conn->handshake.dhGSz = params->generatorLength;
        SetOption(conn, Option::DhParams);
        ClearOption(conn, Option::DhKeyTest);
        conn->group = g->group;
        break;
    }
    FreeExtensionList(&own);
    return 0;
}

bool CheckSuiteCurve(SslConnection* conn, uint8_t suiteByte0, uint8_t suiteByte1)
{
    if (conn == nullptr)
        return false;
    if (suiteByte0 != 0xC0 && suiteByte0 != 0xCC)
        return true;
    // These 0xCC suites do not use ECDHE, so the peer's curves have no bearing on them.
    if (suiteByte0 == 0xCC &&
        (suiteByte1 == 0xAA || suiteByte1 == 0xAB || suiteByte1 == 0xAD || suiteByte1 == 0x15))
        return true;
    if (!conn->handshake.peerGroupsSeen)
        return true;
    const bool ecdsa = IsEcdsaEcdheSuite(suiteByte0, suiteByte1);
    const bool ecdhe = ecdsa || IsRsaEcdheSuite(suiteByte0, suiteByte1);
    if (!ecdhe)
        return true;
    // An RSA suite puts no demand on the certificate's curve; an ECDSA suite needs the peer to
    // list it.
    bool certOk = !ecdsa;
    // With no curve chosen yet there is nothing to match, and the pick after the loop settles it.
    bool chosenOk = conn->eccCurveId == 0;
    const GroupInfo* equal = nullptr;
    const GroupInfo* larger = nullptr;
    const GroupInfo* smaller = nullptr; // the largest below the size, for a peer with only small curves
    for (int i = 0; i < conn->handshake.peerGroupCount; i++) {
        if (!IsTls12CurveGroup(conn->handshake.peerGroups[i]))
            continue;
        const GroupInfo* g = FindGroupInfo(conn->handshake.peerGroups[i]);
        if (ecdsa && static_cast<int32_t>(g->oidSum) == conn->certKeyCurve)
            certOk = true;
        if (static_cast<int32_t>(g->oidSum) == conn->eccCurveId)
            chosenOk = true;
        // Sorts each usable curve against the wanted size. For 32 bytes and a peer listing 66 and
        // 48, larger ends as the 48-byte curve, the nearest above.
        if (g->curveSize == conn->ecdheKeySz) {
            if (equal == nullptr)
                equal = g;
        } else if (g->curveSize > conn->ecdheKeySz && (larger == nullptr || g->curveSize < larger->curveSize)) {
            larger = g;
        } else if (g->curveSize < conn->ecdheKeySz && (smaller == nullptr || g->curveSize > smaller->curveSize)) {
            smaller = g;
        }
    }
    // The pick goes by exact size, then nearest above, then nearest below: wanting 48 with 28 and
    // 32 on offer gives 32. It is stored as an OID sum, and even when certOk is false, so it also
    // holds for suites checked later.
    if (conn->eccCurveId == 0) {
        const GroupInfo* pick = equal != nullptr ? equal : larger != nullptr ? larger : smaller;
        if (pick != nullptr)
            conn->eccCurveId = static_cast<int32_t>(pick->oidSum);
    }
    // The last test catches a peer that listed groups but no usable curve: chosenOk is then true
    // while eccCurveId is still 0.
    return certOk && chosenOk && conn->eccCurveId != 0;
}

int FirstKeyShareGroup(SslConnection* conn, int onlyKeyShareGroups)
{
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    for (GroupNode* g = GroupsOf(FindExtension(conn->handshake.extensions, ExtensionType::kSupportedGroups));
         g != nullptr; g = g->next)
        if (!onlyKeyShareGroups || IsKeyShareGroup(g->group))
            return g->group;
    return TC_ERR_BAD_ARG;
}

} // namespace tirn

using namespace tirn;

extern "C" {

int TirnSSL_UseSupportedGroup(SslConnection* conn, int id)
{
    return SettingResult(UseGroup(conn, id));
}

int TirnSSL_CTX_UseSupportedGroup(SslContext* ctx, int id)
{
    return SettingResult(UseGroup(ctx, id));
}

int TirnSSL_SetGroups(SslConnection* conn, int* ids, int count)
{
    // The version is tested on the connection itself. This error is returned as it is, while
    // results of the list change go through SettingResult.
    if (conn == nullptr || !IsAtLeastTls13(VersionValue(conn->version)))
        return TC_ERR_BAD_ARG;
    return SettingResult(SetGroupList(conn, conn->handshake.extensions, conn->groups, conn->groupCount, ids, count));
}

int TirnSSL_CTX_SetGroups(SslContext* ctx, int* ids, int count)
{
    // A context has no negotiated version, so its method decides, and a missing method is refused.
    if (ctx == nullptr || !MethodTls13Capable(ctx->method))
        return TC_ERR_BAD_ARG;
    return SettingResult(SetGroupList(ctx, ctx->extensions, ctx->groups, ctx->groupCount, ids, count));
}

} // extern "C"
