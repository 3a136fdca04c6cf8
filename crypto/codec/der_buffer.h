// Library-internal names of the DER buffer calls.
#ifndef TIRN_CODEC_DER_BUFFER_H
#define TIRN_CODEC_DER_BUFFER_H

#include "tirncrypt/der_buffer.h"

namespace tirn {

int AllocDerBuffer(DerBuffer** der, uint32_t length, int type, void* heap);
void FreeDerBuffer(DerBuffer** der);
// Whether a buffer of this type holds private-key material.
bool IsPrivateKeyType(int type);

} // namespace tirn

#endif
