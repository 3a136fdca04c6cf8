// DER buffers: the record that carries loaded certificates, keys and
// parameters through the library.
#include "codec/der_buffer.h"

#include <string.h>

#include "internal/util.h"
#include "tirncrypt/error.h"
#include "tirncrypt/memory.h"

namespace tirn {
namespace {

// Creates and releases the record that holds DER data. AllocDerBuffer puts the record and its
// bytes into one zeroed block and stores the type, which later decides through IsPrivateKeyType
// whether FreeDerBuffer wipes the content. MemoryKindOf only supplies a number kept in the record.
// The C entry points pass straight through to these functions.
int MemoryKindOf(int type)
{
    switch (type) {
    case TC_DER_CERT: return 2;
    case TC_DER_CA_CERT: return 1;
    case TC_DER_CRL: return 22;
    case 9: return 21;
    case TC_DER_ECC_KEY: return 37;
    case TC_DER_RSA_KEY: return 10;
    default: return 3;
    }
}

} // namespace

bool IsPrivateKeyType(int type)
{
    switch (type) {
    case TC_DER_PRIVATE_KEY:
    case TC_DER_EC_PRIVATE_KEY:
    case TC_DER_ECC_KEY:
    case TC_DER_RSA_KEY:
    case TC_DER_PKCS8_KEY:
    case TC_DER_PKCS8_ENCRYPTED_KEY:
    case TC_DER_PKCS8_PRIVATE_KEY:
        return true;
    default:
        return false;
    }
}

int AllocDerBuffer(DerBuffer** der, uint32_t length, int type, void* heap)
{
    if (der == nullptr)
        return TC_ERR_BAD_ARG;
    *der = nullptr;
    // Header and content share one allocation, so data must never be freed by itself. With length
    // 0, data still points just past the header.
    const size_t total = sizeof(DerBuffer) + size_t{length};
    auto* block = static_cast<uint8_t*>(TirnSSL_Malloc(total));
    if (block == nullptr)
        return TC_ERR_MEMORY;
    memset(block, 0, total);
    DerBuffer* d = reinterpret_cast<DerBuffer*>(block);
    d->data = block + sizeof(DerBuffer);
    // The heap pointer is only recorded; the block itself does not come from it.
    d->heap = heap;
    d->length = length;
    d->type = type;
    d->memoryKind = MemoryKindOf(type);
    *der = d;
    return 0;
}

// Every private-key form is wiped, not only the generic key type: the
// other key types carry the same secrets.
void FreeDerBuffer(DerBuffer** der)
{
    if (der == nullptr || *der == nullptr)
        return;
    DerBuffer* d = *der;
    // The wipe relies on type and length as they stand now, so it has to come before length is
    // cleared and the block is released.
    if (IsPrivateKeyType(d->type) && d->data != nullptr)
        SecureZero(d->data, d->length);
    d->data = nullptr;
    d->length = 0;
    TirnSSL_Free(d);
    *der = nullptr;
}

} // namespace tirn

extern "C" {

int tc_DerBufferAlloc(DerBuffer** der, uint32_t length, int type, void* heap)
{
    return tirn::AllocDerBuffer(der, length, type, heap);
}

void tc_DerBufferFree(DerBuffer** der)
{
    tirn::FreeDerBuffer(der);
}

} // extern "C"
