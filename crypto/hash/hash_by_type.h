// The digest calls of a HashType behind one table, for HMAC and the KDFs.
#ifndef TIRN_HASH_HASH_BY_TYPE_H
#define TIRN_HASH_HASH_BY_TYPE_H

#include "tirncrypt/hash.h"

namespace tirn {

struct HashOps {
    int (*init)(HashState*, void* heap);
    int (*update)(HashState*, const uint8_t*, uint32_t);
    int (*final)(HashState*, uint8_t*);
};

// The calls of a streaming type (3..8, 10..13), or null for any other.
const HashOps* StreamingOps(HashType type);

} // namespace tirn

#endif
