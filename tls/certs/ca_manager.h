// The CA manager's store inside the library: adding CAs and the lookups
// the certificate verifier makes.
#ifndef TIRN_TLS_CA_MANAGER_H
#define TIRN_TLS_CA_MANAGER_H

#include "core/internal.h"
#include "internal/x509.h"
#include "tirnssl/ca_manager.h"

namespace tirn {

// Parses the DER as a CA certificate under verifyMode and stores it: 1
// (also when the CA is already there) or a negative code. Always releases
// *der. verifiedBy is the manager's CA that verified a learned CA: the new
// CA takes its path budget from it and stays bound by its constraints.
int AddCa(CaManager* cm, DerBuffer** der, int caType, int verifyMode, const SignerRecord* verifiedBy = nullptr);
// 1 when a CA with that subject key identifier is stored, else 0.
int IsCaKnown(CaManager* cm, const uint8_t* keyId);

} // namespace tirn

#endif
