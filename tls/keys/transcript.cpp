// Transcript hashes of a handshake.
#include <string.h>

#include "core/internal.h"
#include "tirncrypt/error.h"
#include "tirncrypt/memory.h"

namespace tirn {

int InitHandshakeHashes(SslConnection* conn)
{
    FreeHandshakeHashes(conn);
    auto* hh = static_cast<HandshakeHashes*>(TirnSSL_Malloc(sizeof(HandshakeHashes)));
    if (hh == nullptr)
        return TC_ERR_MEMORY;
    memset(hh, 0, sizeof(*hh));
    conn->hashes = hh;
    int ret = tc_Md5InitWithHeap(&hh->md5, conn->heap, conn->devId);
    if (ret == 0)
        ret = tc_Sha1InitWithHeap(&hh->sha1, conn->heap, conn->devId);
    if (ret == 0)
        ret = tc_Sha256InitWithHeap(&hh->sha256, conn->heap, conn->devId);
    if (ret == 0)
        ret = tc_Sha384InitWithHeap(&hh->sha384, conn->heap, conn->devId);
    if (ret == 0)
        ret = tc_Sha512InitWithHeap(&hh->sha512, conn->heap, conn->devId);
    return ret;
}

void FreeHandshakeHashes(SslConnection* conn)
{
    HandshakeHashes* hh = conn->hashes;
    if (hh == nullptr)
        return;
    tc_Md5Free(&hh->md5);
    tc_Sha1Free(&hh->sha1);
    tc_Sha256Free(&hh->sha256);
    tc_Sha384Free(&hh->sha384);
    tc_Sha512Free(&hh->sha512);
    TirnSSL_Free(hh);
    conn->hashes = nullptr;
}

} // namespace tirn
