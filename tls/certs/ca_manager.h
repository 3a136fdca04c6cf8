// The CA manager's store inside the library: adding CAs and the lookups
// the certificate verifier makes.
#ifndef TIRN_TLS_CA_MANAGER_H
#define TIRN_TLS_CA_MANAGER_H

#include "core/internal.h"
#include "x509/x509.h"
#include "tirnssl/ca_manager.h"

namespace tirn {

// Parses the DER as a CA certificate under verifyMode and stores it: 0
// (also when the CA is already there) or a negative code. Always releases
// *der. verifiedBy is the manager's CA that verified a learned CA: the new
// CA takes its path budget from it and stays bound by its constraints.
int AddCa(CaManager* cm, DerBuffer** der, int caType, int verifyMode, const SignerRecord* verifiedBy = nullptr);
// The parse, key-size and CA tests of AddCa on cert (initialised over the
// DER by the caller, who frees it): 0 or the failing code.
int CheckCa(CaManager* cm, DecodedCert& cert, int caType, int verifyMode, const SignerRecord* verifiedBy);
// Adds a CA the application loads. When the manager has a verify callback,
// the callback judges the check's result before anything is stored: a veto
// adds nothing and answers the error (-329 when there was none); accepting
// an error adds the CA without the date and key-size tests. 0 or a
// negative code; always releases *der.
int AddUserCa(CaManager* cm, DerBuffer** der, int verifyMode);
// The manager's verify callback over one certificate (its DER, and cert
// for the common name, may be null) with error: 0 when it accepts, else the
// error or -329. Without a callback: error.
int RunManagerCallback(CaManager* cm, const uint8_t* der, uint32_t derSz, const DecodedCert* cert, int error);
// Parses and fully verifies the first certificate of buffer (PEM for
// format 1, else DER) against the manager, then lets the manager's
// callback judge imposedError, or the verification result without one.
// 1 when accepted, else a negative code.
int VerifyCertBuffer(CaManager* cm, const uint8_t* buffer, long size, int format, int imposedError);
// 1 when a CA with that subject key identifier is stored, else 0.
int IsCaKnown(CaManager* cm, const uint8_t* keyId);

} // namespace tirn

#endif
