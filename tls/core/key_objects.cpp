// Key objects a connection holds on the heap during a handshake: made by
// kind, and cleared by their own free call, wiped and released.
#include "core/internal.h"
#include "internal/util.h"
#include "tirncrypt/dh.h"
#include "tirncrypt/ecc.h"
#include "tirncrypt/error.h"
#include "tirncrypt/memory.h"
#include "tirncrypt/rsa.h"

namespace tirn {
namespace {

// The key's own free call, then a wipe of the whole record: the free calls
// leave parts of it (type, curve, heap) for the caller.
template <typename Key, int (*Clear)(Key*)>
void Release(Key*& key)
{
    if (key == nullptr)
        return;
    Clear(key);
    SecureZero(key, sizeof(*key));
    TirnSSL_Free(key);
    key = nullptr;
}

template <typename Key, int (*Init)(Key*, void*, int)>
int Make(SslConnection* conn, void** slot)
{
    auto* key = static_cast<Key*>(TirnSSL_Malloc(sizeof(Key)));
    if (key == nullptr)
        return TC_ERR_MEMORY;
    const int ret = Init(key, conn->heap, conn->devId);
    if (ret != 0) {
        TirnSSL_Free(key);
        *slot = nullptr;
        return ret;
    }
    *slot = key;
    return 0;
}

template <typename Key, int (*Clear)(Key*)>
void ReleaseSlot(void** slot)
{
    auto* key = static_cast<Key*>(*slot);
    Release<Key, Clear>(key);
}

} // namespace

void FreeKey(RsaKey*& key)
{
    Release<RsaKey, tc_RsaKeyFree>(key);
}

void FreeKey(DhKey*& key)
{
    Release<DhKey, tc_DhKeyFree>(key);
}

void FreeKey(EccKey*& key)
{
    Release<EccKey, tc_EccKeyFree>(key);
}

void ReleaseKeyObject(int kind, void** slot)
{
    if (slot == nullptr || *slot == nullptr)
        return;
    switch (kind) {
    case kKeyRsa: ReleaseSlot<RsaKey, tc_RsaKeyFree>(slot); break;
    case kKeyDh: ReleaseSlot<DhKey, tc_DhKeyFree>(slot); break;
    case kKeyEcc: ReleaseSlot<EccKey, tc_EccKeyFree>(slot); break;
    default: TirnSSL_Free(*slot); break;
    }
    *slot = nullptr;
}

int AllocKeyObject(SslConnection* conn, int kind, void** slot)
{
    if (conn == nullptr || slot == nullptr)
        return TC_ERR_BAD_ARG;
    if (kind != kKeyRsa && kind != kKeyDh && kind != kKeyEcc)
        return TC_ERR_BAD_ARG;
    if (*slot != nullptr)
        return TC_ERR_BAD_STATE;
    switch (kind) {
    case kKeyRsa: return Make<RsaKey, tc_RsaKeyInit>(conn, slot);
    case kKeyDh: return Make<DhKey, tc_DhKeyInit>(conn, slot);
    default: return Make<EccKey, tc_EccKeyInit>(conn, slot);
    }
}

void FreeKeyObject(SslConnection* conn, int kind, void** slot)
{
    if (conn != nullptr)
        ReleaseKeyObject(kind, slot);
}

} // namespace tirn
