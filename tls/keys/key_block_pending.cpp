// Stand-in for the key-block store of the TLS 1.2 schedule until it lands:
// AEAD form only (no MAC-secret parts).
#include <string.h>

#include "internal.h"

namespace tirn {

int StoreKeyBlock(SslConnection* conn, const uint8_t* block, int which)
{
    const CipherSpec& cs = conn->cipherSpec;
    KeyMaterial& k = conn->keys;
    size_t at = 0;
    if (which & 1) { memcpy(k.clientWriteKey, block + at, cs.keySize); at += cs.keySize; }
    if (which & 2) { memcpy(k.serverWriteKey, block + at, cs.keySize); at += cs.keySize; }
    if (which & 1) { memcpy(k.clientWriteIv, block + at, cs.ivSize); at += cs.ivSize; }
    if (which & 2) { memcpy(k.serverWriteIv, block + at, cs.ivSize); at += cs.ivSize; }
    memset(k.aeadExplicitCounter, 0, sizeof(k.aeadExplicitCounter));
    return 0;
}

} // namespace tirn
