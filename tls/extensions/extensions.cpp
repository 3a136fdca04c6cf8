// Hello-extension lists: finding, pushing and removing nodes, their release
// with the data each node holds, and the small queries over them.
#include "core/internal.h"
#include "record/record.h"
#include "tirncrypt/error.h"
#include "tirncrypt/memory.h"

namespace tirn {
namespace {

template <typename Node> void FreeNodeList(void* head)
{
    auto* n = static_cast<Node*>(head);
    while (n != nullptr) {
        // The link is read before the node is freed, since nothing in the node may be read
        // afterwards.
        Node* next = n->next;
        TirnSSL_Free(n);
        n = next;
    }
}

void FreeNode(TlsExtension* ext)
{
    // How data is released depends on the type, so a node whose data the list must free needs a
    // case here. For other types the pointer is left alone, because it may be null or the
    // connection itself.
    switch (ext->type) {
    case ExtensionType::kSupportedGroups:
        FreeNodeList<GroupNode>(ext->data);
        break;
    case ExtensionType::kEcPointFormats:
        FreeNodeList<PointFormatNode>(ext->data);
        break;
    case ExtensionType::kKeyShare:
        FreeKeyShares(static_cast<KeyShareSlot*>(ext->data));
        break;
    default:
        break;
    }
    TirnSSL_Free(ext);
}

} // namespace

void FreeExtensionList(TlsExtension** head)
{
    // The list is detached from its head first, so the head never points at a freed node.
    TlsExtension* ext = *head;
    *head = nullptr;
    while (ext != nullptr) {
        TlsExtension* next = ext->next;
        FreeNode(ext);
        ext = next;
    }
}

TlsExtension* FindExtension(TlsExtension* head, int32_t type)
{
    for (TlsExtension* ext = head; ext != nullptr; ext = ext->next)
        if (ext->type == type)
            return ext;
    return nullptr;
}

void RemoveExtension(TlsExtension** head, int32_t type)
{
    // link is the address of the pointer leading to the current node, so the first node and a
    // later one are unlinked the same way. One match is enough because PushExtension keeps one
    // node per type.
    for (TlsExtension** link = head; *link != nullptr; link = &(*link)->next) {
        if ((*link)->type == type) {
            TlsExtension* ext = *link;
            *link = ext->next;
            FreeNode(ext);
            return;
        }
    }
}

int PushExtension(TlsExtension** head, int32_t type, void* data, TlsExtension** node)
{
    // Allocation comes before the removal, so a failure leaves the older node in place.
    auto* ext = static_cast<TlsExtension*>(TirnSSL_Malloc(sizeof(TlsExtension)));
    if (ext == nullptr)
        return TC_ERR_MEMORY;
    // This frees the older node's data too, so data must not point into it.
    RemoveExtension(head, type);
    ext->type = type;
    ext->data = data;
    // Replacing a node drops its response flag; it has to be set again after the push.
    ext->respond = 0;
    ext->next = *head;
    *head = ext;
    if (node != nullptr)
        *node = ext;
    return 0;
}

void FlagExtensionResponse(SslConnection* conn, int32_t type)
{
    // Only the connection's list is searched, the same one WriteBlock walks for a response.
    TlsExtension* ext = FindExtension(conn->handshake.extensions, type);
    if (ext != nullptr)
        ext->respond = 1;
}

int IsExtensionMissing(const SslConnection* conn, int32_t type)
{
    const bool inConn = FindExtension(conn->handshake.extensions, type) != nullptr;
    const bool inCtx = conn->ctx != nullptr && FindExtension(conn->ctx->extensions, type) != nullptr;
    return inConn || inCtx ? 0 : 1;
}

int ExtensionsUsable(const SslConnection* conn)
{
    return conn->version.major == kSslMajor && conn->version.minor >= kTls10Minor ? 1 : 0;
}

int RejectUnsupportedExtension(SslConnection* conn)
{
    return FailWithAlert(conn, AlertDescription::kUnsupportedExtension, TIRNSSL_ERR_EXTENSION_NOT_REQUESTED);
}

int AddPointFormat(TlsExtension** list, uint8_t format)
{
    if (list == nullptr)
        return TC_ERR_BAD_ARG;
    TlsExtension* ext = FindExtension(*list, ExtensionType::kEcPointFormats);
    if (ext != nullptr && ext->data == nullptr)
        return TC_ERR_BAD_ARG;
    // link stays null when there is no node. Otherwise the loop leaves it on the list's closing
    // null: with format 0 held, adding 1 stops at that node's next, and the new format goes there.
    PointFormatNode** link = ext == nullptr ? nullptr : reinterpret_cast<PointFormatNode**>(&ext->data);
    for (; link != nullptr && *link != nullptr; link = &(*link)->next)
        if ((*link)->format == format)
            return 0;
    auto* pf = static_cast<PointFormatNode*>(TirnSSL_Malloc(sizeof(PointFormatNode)));
    if (pf == nullptr)
        return TC_ERR_MEMORY;
    pf->format = format;
    pf->next = nullptr;
    if (link != nullptr) {
        *link = pf;
        return 0;
    }
    // The list takes ownership of pf only when the push succeeds, so a failure frees it here.
    if (PushExtension(list, ExtensionType::kEcPointFormats, pf, nullptr) != 0) {
        TirnSSL_Free(pf);
        return TC_ERR_MEMORY;
    }
    return 0;
}

} // namespace tirn
