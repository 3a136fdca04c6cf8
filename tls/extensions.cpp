// Release of hello-extension lists with the data each node holds.
#include "internal.h"
#include "internal/util.h"
#include "tirncrypt/memory.h"

namespace tirn {
namespace {

constexpr int32_t kExtSupportedGroups = 10;
constexpr int32_t kExtPointFormats = 11;
constexpr int32_t kExtKeyShare = 51;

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

constexpr uint16_t kGroupX25519 = 29;
constexpr uint16_t kGroupX448 = 30;
constexpr uint16_t kGroupFirstFfdhe = 256;
constexpr uint16_t kGroupLastFfdhe = 260;

// The kind of a slot's key object: a DhKey for FFDHE, an EccKey for the
// curves; the x25519 and x448 slots hold no key this library made.
int KeyKindOfGroup(uint16_t group)
{
    if (group >= kGroupFirstFfdhe && group <= kGroupLastFfdhe)
        return kKeyDh;
    if (group == kGroupX25519 || group == kGroupX448)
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
        case kExtSupportedGroups: FreeNodeList<GroupNode>(ext->data); break;
        case kExtPointFormats: FreeNodeList<PointFormatNode>(ext->data); break;
        case kExtKeyShare: FreeKeyShareList(ext->data); break;
        default: break;
        }
        TirnSSL_Free(ext);
        ext = next;
    }
}

} // namespace tirn
