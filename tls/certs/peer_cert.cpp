// Set-up and release of a peer certificate's description and its names.
#include "certs/peer_cert.h"

#include <string.h>

#include "codec/der_buffer.h"
#include "tirncrypt/memory.h"

namespace tirn {

void InitCertNameBuffer(CertName* name, int /*ignored*/, void* heap)
{
    if (name == nullptr)
        return;
    memset(name, 0, sizeof(*name));
    // The pointer leads into the struct itself, so a bytewise copy of a CertName would still point
    // at the first one's inline area.
    name->name = name->staticName;
    name->heap = heap;
}

void FreeCertNameBuffer(CertName* name)
{
    if (name == nullptr)
        return;
    // The flag decides, not the pointer: an inline name is part of the struct and must never reach
    // the heap's free.
    if (name->dynamicName)
        TirnSSL_Free(name->name);
    name->name = name->staticName;
    name->dynamicName = 0;
}

void InitPeerCertRecord(PeerCert* cert, int value, void* heap)
{
    if (cert == nullptr)
        return;
    // Overwrites pointers without freeing them, so a record already filled must go through
    // FreePeerCertRecord first. The names are set up afterwards because this would null their
    // pointers.
    memset(cert, 0, sizeof(*cert));
    InitCertNameBuffer(&cert->issuer, 0, heap);
    InitCertNameBuffer(&cert->subject, 0, heap);
    cert->value = value;
    cert->heap = heap;
}

void FreePeerCertRecord(PeerCert* cert)
{
    if (cert == nullptr)
        return;
    FreeCertNameBuffer(&cert->issuer);
    FreeCertNameBuffer(&cert->subject);
    TirnSSL_Free(cert->pubKey);
    cert->pubKey = nullptr;
    cert->pubKeySz = 0;
    TirnSSL_Free(cert->sig);
    cert->sig = nullptr;
    cert->sigSz = 0;
    FreeDerBuffer(&cert->derCert);
    FreeNameEntryList(cert->altNames, cert->heap);
    cert->altNames = nullptr;
}

} // namespace tirn
