// What a connection's list holds before a hello is written (client) or a
// peer's hello parsed (server).
#include "core/internal.h"
#include "extensions/extension.h"
#include "keys/groups.h"
#include "keys/key_share.h"
#include "tirncrypt/error.h"

namespace tirn {
namespace {

// A node whose data is the connection: one already in the list keeps its
// place, so a second ClientHello (after a HelloRetryRequest) lists its
// extensions in the first one's order (RFC 8446 section 4.1.2).
int KeepOrPush(SslConnection* conn, int32_t type)
{
    TlsExtension* node = FindExtension(conn->handshake.extensions, type);
    if (node != nullptr) {
        node->data = conn;
        return 0;
    }
    return PushExtension(&conn->handshake.extensions, type, conn, nullptr);
}

// The group of our first share: the first key-share group of the user
// list, else secp256r1 - unless the supported_groups we send leave it out,
// when their first key-share group is taken: a share for a group the hello
// does not list is refused by the server.
uint16_t FirstShareGroup(const SslConnection* conn)
{
    for (int i = 0; i < conn->groupCount && i < kMaxGroups; i++)
        if (IsKeyShareGroup(conn->groups[i]))
            return conn->groups[i];
    const TlsExtension* node = FindExtension(conn->handshake.extensions, ExtensionType::kSupportedGroups);
    if (node == nullptr && conn->ctx != nullptr)
        node = FindExtension(conn->ctx->extensions, ExtensionType::kSupportedGroups);
    const auto* groups = node == nullptr ? nullptr : static_cast<const GroupNode*>(node->data);
    uint16_t first = 0;
    for (const GroupNode* g = groups; g != nullptr; g = g->next) {
        if (g->group == NamedGroup::kSecp256r1)
            return g->group;
        if (first == 0 && IsKeyShareGroup(g->group))
            first = g->group;
    }
    return first != 0 ? first : NamedGroup::kSecp256r1;
}

// An empty key_share node offers no share; otherwise its first slot's
// share is made unless it was made already.
int OfferKeyShare(SslConnection* conn)
{
    const TlsExtension* node = FindExtension(conn->handshake.extensions, ExtensionType::kKeyShare);
    if (node != nullptr) {
        const auto* first = static_cast<const KeyShareSlot*>(node->data);
        return first == nullptr ? 0 : UseKeyShare(conn, first->group, 0, nullptr, nullptr);
    }
    return UseKeyShare(conn, FirstShareGroup(conn), 0, nullptr, nullptr);
}

int PopulateClientOnly(SslConnection* conn, bool tls13)
{
    if (!HasOption(conn, Option::EtmDisallowed)
        && FindExtension(conn->handshake.extensions, ExtensionType::kEncryptThenMac) == nullptr
        && PushExtension(&conn->handshake.extensions, ExtensionType::kEncryptThenMac, nullptr, nullptr) != 0)
        return TC_ERR_MEMORY;
    const SslContext* ctx = conn->ctx;
    const bool userGroups
        = HasOption(conn, Option::UserGroups) || (ctx != nullptr && (ctx->userChoseGroups & 1));
    const bool ctxGroups = ctx != nullptr && FindExtension(ctx->extensions, ExtensionType::kSupportedGroups);
    if (!userGroups && !ctxGroups) {
        const int ret = AddDefaultGroups(conn, &conn->handshake.extensions);
        if (ret != 0)
            return ret;
    }
    if ((!tls13 || HasOption(conn, Option::Downgrade))
        && IsExtensionMissing(conn, ExtensionType::kEcPointFormats)) {
        const int ret = AddPointFormat(&conn->handshake.extensions, kPointFormatUncompressed);
        if (ret != 0)
            return ret;
    }
    return 0;
}

} // namespace

int PopulateExtensions(SslConnection* conn, bool isServer)
{
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    const bool tls13 = conn->version.major == kSslMajor && conn->version.minor >= kTls13Minor;
    int ret = isServer ? 0 : PopulateClientOnly(conn, tls13);
    if (ret == 0)
        ret = KeepOrPush(conn, ExtensionType::kSignatureAlgorithms);
    if (ret != 0 || isServer || !tls13)
        return ret;
    ret = KeepOrPush(conn, ExtensionType::kSupportedVersions);
    if (ret == 0 && conn->handshake.sigAlgsCertSz > 0)
        ret = KeepOrPush(conn, ExtensionType::kSignatureAlgorithmsCert);
    if (ret == 0)
        ret = OfferKeyShare(conn);
    return ret;
}

} // namespace tirn
