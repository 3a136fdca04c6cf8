// The one seam between the layers: the TLS layer's store of trusted CAs as
// the crypto layer sees it. The CA manager (tls/certs/ca_manager.cpp) makes,
// fills, locks and frees this record; the certificate verifier
// (crypto/x509/x509_verify.cpp) only looks CAs up in it, by subject key
// identifier and by subject-name hash, through the two calls below. The
// record and its lookups live on the crypto side so that the crypto layer
// never includes a TLS header; nothing else crosses between the layers
// this way.
#ifndef TIRN_X509_CA_STORE_H
#define TIRN_X509_CA_STORE_H

#include <cstdint>

#include "tirncrypt/port.h"

struct SignerRecord;
struct VerifyStore;

namespace tirn {

constexpr int kCaRows = 11;

// Row of a subject key identifier: its first four bytes, big-endian, mod 11.
int CaRowOf(const uint8_t* keyId);

} // namespace tirn

// The store of trusted CAs; reference-counted.
struct CaManager {
    SignerRecord* rows[tirn::kCaRows]; // chains through SignerRecord::next, newest first
    void* heap;
    int (*verifyCallback)(int preverify, VerifyStore* store);
    void (*caCacheCallback)(const uint8_t* der, int derSz, int caType);
    Mutex caLock; // guards the rows and what they reach
    uint8_t featureFlags;
    int16_t minRsaKeySz; // bytes
    int16_t minEccKeySz;
    Mutex countLock;
    int32_t refCount;
};

namespace tirn {

// The stored CA with this subject key identifier, or the first (rows in
// order) with this subject-name hash; null when none or the lock fails. A
// CA learned from a peer's chain whose validity has ended counts as absent.
// The CA stays valid until the CAs are unloaded or the manager is freed.
SignerRecord* FindCaByKeyId(CaManager* cm, const uint8_t* keyId);
SignerRecord* FindCaByNameHash(CaManager* cm, const uint8_t* nameHash);
// The key-id lookup for a caller that holds the CA lock.
SignerRecord* FindCaInRowLocked(const CaManager* cm, const uint8_t* keyId);

} // namespace tirn

#endif
