// The seam of x509/ca_store.h: lookups in the CA manager's rows, by
// subject key identifier within its row and by subject-name hash over all
// rows, each under the CA lock; learned CAs past their validity are
// passed over.
#include "x509/ca_store.h"

#include <string.h>

#include "internal/util.h"
#include "x509/x509.h"

namespace tirn {

int CaRowOf(const uint8_t* keyId)
{
    return static_cast<int>(LoadBe32(keyId) % kCaRows);
}

namespace {

// A CA learned from a peer's chain counts only within its validity; one
// the application loaded stays until it is unloaded.
bool InForce(const SignerRecord* s)
{
    return s->caType != kCaLearned ||
           (CertDateHolds(&s->notBefore, kNotBefore) && CertDateHolds(&s->notAfter, kNotAfter));
}

} // namespace

SignerRecord* FindCaInRowLocked(const CaManager* cm, const uint8_t* keyId)
{
    for (SignerRecord* s = cm->rows[CaRowOf(keyId)]; s != nullptr; s = s->next)
        if (memcmp(s->subjectKeyIdHash, keyId, kKeyIdSize) == 0 && InForce(s))
            return s;
    return nullptr;
}

SignerRecord* FindCaByKeyId(CaManager* cm, const uint8_t* keyId)
{
    if (cm == nullptr || keyId == nullptr || tc_LockMutex(&cm->caLock) != 0)
        return nullptr;
    SignerRecord* s = FindCaInRowLocked(cm, keyId);
    tc_UnLockMutex(&cm->caLock);
    return s;
}

SignerRecord* FindCaByNameHash(CaManager* cm, const uint8_t* nameHash)
{
    if (cm == nullptr || nameHash == nullptr || tc_LockMutex(&cm->caLock) != 0)
        return nullptr;
    SignerRecord* found = nullptr;
    for (int row = 0; row < kCaRows && found == nullptr; row++)
        for (SignerRecord* s = cm->rows[row]; s != nullptr && found == nullptr; s = s->next)
            if (memcmp(s->subjectNameHash, nameHash, kKeyIdSize) == 0 && InForce(s))
                found = s;
    tc_UnLockMutex(&cm->caLock);
    return found;
}

} // namespace tirn
