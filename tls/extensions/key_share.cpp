// key_share (RFC 8446 section 4.2.8): the slots of the key_share node.
// A ClientHello offers our shares, a ServerHello answers with the one
// chosen, a HelloRetryRequest names the group it wants. The shares
// themselves are made, chosen and combined in keys/key_share.cpp.
#include "keys/key_share.h"
#include "core/internal.h"
#include "extensions/extension.h"
#include "keys/groups.h"
#include "tirncrypt/error.h"

namespace tirn {
namespace {

bool IsTls13(const SslConnection* conn)
{
    return conn->version.major == kSslMajor && conn->version.minor >= kTls13Minor;
}

KeyShareSlot* SlotsOf(const TlsExtension* node)
{
    return node == nullptr ? nullptr : static_cast<KeyShareSlot*>(node->data);
}

const KeyShareSlot* FirstWithPublic(const TlsExtension* node)
{
    for (const KeyShareSlot* s = SlotsOf(node); s != nullptr; s = s->next)
        if (s->publicValue != nullptr)
            return s;
    return nullptr;
}

KeyShareSlot* OwnSlot(SslConnection* conn, uint16_t group)
{
    for (KeyShareSlot* s = SlotsOf(FindExtension(conn->handshake.extensions, ExtensionType::kKeyShare)); s != nullptr;
         s = s->next)
        if (s->group == group && s->publicValue != nullptr)
            return s;
    return nullptr;
}

// Whether our supported_groups (the connection's, else the context's) lists
// the group.
bool WeListGroup(const SslConnection* conn, uint16_t group)
{
    const TlsExtension* node = FindExtension(conn->handshake.extensions, ExtensionType::kSupportedGroups);
    if (node == nullptr && conn->ctx != nullptr)
        node = FindExtension(conn->ctx->extensions, ExtensionType::kSupportedGroups);
    for (const auto* g = node == nullptr ? nullptr : static_cast<const GroupNode*>(node->data); g != nullptr;
         g = g->next)
        if (g->group == group)
            return true;
    return false;
}

// Server: the client's shares, each kept with its group's slot (a repeated
// group replaces the bytes). Shares of groups no group row knows are
// passed over rather than kept.
int ParseClientShares(SslConnection* conn, WireReader body)
{
    WireReader shares;
    if (!body.Sub16(shares) || !body.Empty())
        return TIRNSSL_ERR_BUFFER;
    // every entry is checked before any is kept
    for (WireReader r = shares; !r.Empty();) {
        uint16_t group = 0;
        WireReader kx;
        if (!r.U16(group) || !r.Sub16(kx))
            return TIRNSSL_ERR_BUFFER;
        if (kx.Empty())
            return TIRNSSL_ERR_SECURITY_PARAMETER;
    }
    if (FindExtension(conn->handshake.extensions, ExtensionType::kKeyShare) == nullptr
        && PushExtension(&conn->handshake.extensions, ExtensionType::kKeyShare, nullptr, nullptr) != 0)
        return TC_ERR_MEMORY;
    while (!shares.Empty()) {
        uint16_t group = 0;
        WireReader kx;
        shares.U16(group);
        shares.Sub16(kx);
        if (FindGroupInfo(group) == nullptr)
            continue;
        const int ret = UseKeyShare(conn, group, static_cast<uint16_t>(kx.Left()), kx.Data(), nullptr);
        if (ret != 0)
            return ret;
    }
    return 0;
}

// Client: the server's share must be for a group we listed and shared.
int ParseServerShare(SslConnection* conn, WireReader body)
{
    uint16_t group = 0;
    if (!body.U16(group))
        return TIRNSSL_ERR_BUFFER;
    KeyShareSlot* slot = OwnSlot(conn, group);
    if (!WeListGroup(conn, group) || slot == nullptr)
        return TIRNSSL_ERR_KEY_SHARE_NOT_OFFERED;
    WireReader kx;
    if (!body.Sub16(kx) || kx.Empty() || !body.Empty())
        return TIRNSSL_ERR_BUFFER;
    if (slot->key == nullptr && slot->privateValue == nullptr)
        return TIRNSSL_ERR_KEY_SHARE_NOT_OFFERED;
    int ret = UseKeyShare(conn, group, static_cast<uint16_t>(kx.Left()), kx.Data(), &slot);
    if (ret == 0)
        ret = ComputeKeyShareSecret(conn, slot);
    return ret;
}

// Client: a retry names a group we listed but did not share; its share
// replaces the ones offered.
int ParseRetryGroup(SslConnection* conn, WireReader body)
{
    uint16_t group = 0;
    if (body.Left() != 2 || !body.U16(group))
        return TIRNSSL_ERR_BUFFER;
    if (!WeListGroup(conn, group) || OwnSlot(conn, group) != nullptr)
        return TIRNSSL_ERR_KEY_SHARE_NOT_OFFERED;
    int ret = EmptyKeyShares(conn);
    if (ret == 0)
        ret = UseKeyShare(conn, group, 0, nullptr, nullptr);
    return ret;
}

} // namespace

bool WantKeyShare(const ExtensionBlock& block, const TlsExtension* node)
{
    const SslConnection* conn = block.conn;
    switch (block.msgBit) {
    case MessageBit::kClientHello:
        return IsTls13(conn);
    case MessageBit::kServerHello13:
        return !HasOption(conn, Option::Tls13NoDhe) && FirstWithPublic(node) != nullptr;
    case MessageBit::kHelloRetryRequest:
        return !HasOption(conn, Option::Tls13NoDhe) && SlotsOf(node) != nullptr;
    default:
        return false;
    }
}

void WriteKeyShare(ExtensionBlock& block, const TlsExtension* node, WireWriter& out)
{
    if (block.msgBit == MessageBit::kHelloRetryRequest) {
        out.U16(SlotsOf(node)->group);
        return;
    }
    const bool all = block.msgBit == MessageBit::kClientHello;
    const size_t at = all ? out.Open16() : 0;
    for (const KeyShareSlot* s = SlotsOf(node); s != nullptr; s = s->next) {
        if (s->publicValue == nullptr)
            continue;
        out.U16(s->group);
        const size_t kx = out.Open16();
        out.Bytes(s->publicValue, s->publicSz);
        out.Close16(kx);
        if (!all)
            break;
    }
    if (all)
        out.Close16(at);
}

int ParseKeyShare(ExtensionBlock& block, WireReader body)
{
    switch (block.msgType) {
    case ExtensionMessage::kClientHello:
        return ParseClientShares(block.conn, body);
    case ExtensionMessage::kServerHello:
        return ParseServerShare(block.conn, body);
    case ExtensionMessage::kHelloRetryRequest:
        return ParseRetryGroup(block.conn, body);
    default:
        return TIRNSSL_ERR_EXTENSION_NOT_ALLOWED;
    }
}

// A TLS 1.3 ClientHello must carry it, even with no share in it.
int MissKeyShare(ExtensionBlock& block)
{
    if (IsTls13(block.conn) && block.msgType == ExtensionMessage::kClientHello)
        return TIRNSSL_ERR_INCOMPLETE_DATA;
    return 0;
}

} // namespace tirn
