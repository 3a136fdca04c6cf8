// Library-internal names of the PEM calls.
#ifndef TIRN_CODEC_PEM_H
#define TIRN_CODEC_PEM_H

#include "tirncrypt/pem.h"

namespace tirn {

int PemToDer(const uint8_t* pem, uint32_t pemSz, int type, DerBuffer** der, void* heap, PemDecodeInfo* info,
             int* keyFormat);
// The password callback of the key copy-out: strncpy semantics, answers
// the smaller of the password length and size (0 for no password).
int CopyPemPassword(char* buf, int size, int rwflag, void* password);

} // namespace tirn

#endif
