// supported_groups (RFC 8422 section 5.1.1, RFC 8446 section 4.2.7): ours
// in preference order; a peer's ids go to the connection's peer list, never
// into our own, and ids no group uses never get that far.
#include "core/internal.h"
#include "extensions/extension.h"
#include "keys/groups.h"

namespace tirn {

void WriteSupportedGroups(ExtensionBlock&, const TlsExtension* node, WireWriter& out)
{
    const size_t at = out.Open16();
    for (const auto* g = static_cast<const GroupNode*>(node->data); g != nullptr; g = g->next)
        out.U16(g->group);
    out.Close16(at);
}

int ParseSupportedGroups(ExtensionBlock& block, WireReader body)
{
    WireReader ids;
    if (body.Left() < 2 || body.Left() % 2 != 0 || !body.Sub16(ids) || !body.Empty())
        return TIRNSSL_ERR_BUFFER;
    // An 18 KB hello holds some 9000 ids: each costs a table look-up and a
    // scan of the few kept, and no allocation.
    uint16_t id = 0;
    while (ids.U16(id))
        AddPeerGroup(block.conn, id);
    return 0;
}

} // namespace tirn
