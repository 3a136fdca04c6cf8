// Release of hello-extension lists with the data each node holds.
#include "core/internal.h"
#include "internal/util.h"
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

// The kind of a slot's key object: a DhKey for FFDHE, an EccKey for the
// curves; the x25519 and x448 slots hold no key this library made.
int KeyKindOfGroup(uint16_t group)
{
    if (group >= NamedGroup::kFfdhe2048 && group <= NamedGroup::kFfdhe8192)
        return kKeyDh;
    if (group == NamedGroup::kX25519 || group == NamedGroup::kX448)
        return 0;
    return kKeyEcc;
}

void FreeKeyShareList(void* head)
{
    auto* slot = static_cast<KeyShareSlot*>(head);
    while (slot != nullptr) {
        KeyShareSlot* next = slot->next;
        ReleaseKeyObject(KeyKindOfGroup(slot->group), &slot->key);
        TirnSSL_Free(slot->peerKey);
        TirnSSL_Free(slot->publicValue);
        if (slot->privateValue != nullptr && slot->keySz > 0)
            SecureZero(slot->privateValue, static_cast<size_t>(slot->keySz));
        TirnSSL_Free(slot->privateValue);
        TirnSSL_Free(slot);
        slot = next;
    }
}

} // namespace

void FreeExtensionList(TlsExtension** head)
{
    TlsExtension* ext = *head;
    *head = nullptr;
    while (ext != nullptr) {
        TlsExtension* next = ext->next;
        switch (ext->type) {
        case ExtensionType::kSupportedGroups: FreeNodeList<GroupNode>(ext->data); break;
        case ExtensionType::kEcPointFormats: FreeNodeList<PointFormatNode>(ext->data); break;
        case ExtensionType::kKeyShare: FreeKeyShareList(ext->data); break;
        default: break;
        }
        TirnSSL_Free(ext);
        ext = next;
    }
}

} // namespace tirn
