// What the library keeps of a peer certificate: its two names as text and
// the parts it owns, with their set-up and release.
#ifndef TIRN_TLS_CERTS_PEER_CERT_H
#define TIRN_TLS_CERTS_PEER_CERT_H

#include <cstdint>

#include "x509/x509.h"
#include "tirncrypt/der_buffer.h"

namespace tirn {

constexpr int kCertNameSize = 256;

// A certificate name as text: in the inline area unless it outgrew it, then
// in a heap block (dynamicName set).
struct CertName {
    char* name;
    int32_t sz;
    char staticName[kCertNameSize];
    uint8_t dynamicName;
    void* heap;
};

// A peer certificate's description; every pointer in it is owned.
struct PeerCert {
    CertName issuer;
    CertName subject;
    int32_t value; // as the caller gave it
    uint8_t* pubKey;
    uint32_t pubKeySz;
    uint8_t* sig;
    uint32_t sigSz;
    DerBuffer* derCert;
    NameEntry* altNames;
    void* heap;
};

// Zeroes the name and points it at its inline area; the second argument is
// not used.
void InitCertNameBuffer(CertName* name, int ignored, void* heap);
// Frees a heap text and points the name back at its inline area.
void FreeCertNameBuffer(CertName* name);
// Zeroes the description, sets up both names and stores value and heap.
void InitPeerCertRecord(PeerCert* cert, int value, void* heap);
// Frees both names' heap text, the two buffers, the certificate and the
// alternative names, clearing each; a second call finds nothing to free.
void FreePeerCertRecord(PeerCert* cert);

} // namespace tirn

#endif
