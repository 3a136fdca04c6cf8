// Hello-extension lists: finding, pushing and removing nodes, and their
// release with the data each node holds.
#include "core/internal.h"
#include "tirncrypt/error.h"
#include "tirncrypt/memory.h"

namespace tirn {
namespace {

template <typename Node>
void FreeNodeList(void* head)
{
    auto* n = static_cast<Node*>(head);
    while (n != nullptr) {
        Node* next = n->next;
        TirnSSL_Free(n);
        n = next;
    }
}

void FreeNode(TlsExtension* ext)
{
    switch (ext->type) {
    case ExtensionType::kSupportedGroups: FreeNodeList<GroupNode>(ext->data); break;
    case ExtensionType::kEcPointFormats: FreeNodeList<PointFormatNode>(ext->data); break;
    case ExtensionType::kKeyShare: FreeKeyShares(static_cast<KeyShareSlot*>(ext->data)); break;
    default: break;
    }
    TirnSSL_Free(ext);
}

} // namespace

void FreeExtensionList(TlsExtension** head)
{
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
    auto* ext = static_cast<TlsExtension*>(TirnSSL_Malloc(sizeof(TlsExtension)));
    if (ext == nullptr)
        return TC_ERR_MEMORY;
    RemoveExtension(head, type);
    ext->type = type;
    ext->data = data;
    ext->respond = 0;
    ext->next = *head;
    *head = ext;
    if (node != nullptr)
        *node = ext;
    return 0;
}

} // namespace tirn
