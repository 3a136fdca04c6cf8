// What the key decoders call in the RSA unit.
#ifndef TIRN_RSA_RSA_KEY_H
#define TIRN_RSA_RSA_KEY_H

#include "tirncrypt/rsa.h"

namespace tirn::rsa {

// Makes the key's set-up of n for the public operation (nSetup) from n as
// it stands, once a decoder has filled the key.
void PrepareModulus(RsaKey* key);

} // namespace tirn::rsa

#endif
