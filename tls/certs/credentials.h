// Credential loading inside the library: the central buffer and file
// routines the public loaders, the CA manager's loaders and the DH
// parameter loader share.
#ifndef TIRN_TLS_CERTS_CREDENTIALS_H
#define TIRN_TLS_CERTS_CREDENTIALS_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/internal.h"

namespace tirn {

constexpr int kFormatPem = 1;
constexpr int kFormatDer = 2;
constexpr int kFormatRaw = 3;

constexpr long kMaxCredentialFile = 4194304; // 4 MiB
constexpr long kMaxBufferSize = 0x7fffffff;   // what a 32-bit DER index reaches
constexpr size_t kStackFileSize = 1024;

// A whole file read for loading: small files on the stack, larger ones
// from the heap. The bytes are wiped when it goes, since a key file holds
// the key in the clear.
class CredentialFile {
public:
    CredentialFile() = default;
    ~CredentialFile();
    CredentialFile(const CredentialFile&) = delete;
    CredentialFile& operator=(const CredentialFile&) = delete;

    // 0, or -4 for a null path, a file that cannot be opened, positioned
    // or fully read, one that is empty or above 4 MiB, and no memory.
    int Read(const char* path);
    const uint8_t* Data() const { return data_; }
    long Size() const { return size_; }

private:
    std::array<uint8_t, kStackFileSize> stack_{};
    uint8_t* heap_ = nullptr;
    const uint8_t* data_ = nullptr;
    long size_ = 0;
};

// The DER of input: for PEM the first block of type, into *pem (which the
// caller frees), else the input itself. 0 or the PEM converter's code.
int DerOfInput(const uint8_t* in, uint32_t size, int format, int type, void* heap, DerBuffer** pem,
               const uint8_t** der, uint32_t* derSz);

// The CertVerifyMode of CA checks for an object: parse only when its
// verify-none flag is set, else full verification (null: full).
int LoadVerifyMode(const SslContext* ctx);
int LoadVerifyMode(const SslConnection* conn);

// Decodes the first object of buffer (and with userChain the chain after
// it) and stores it in the connection when conn is given, else in the
// context; ctx supplies the CA manager and the heap. 1 or a negative code;
// *used (optional) receives the bytes taken. Nothing stored before is
// released unless the whole load succeeds.
int ProcessCredentialBuffer(SslContext* ctx, const uint8_t* buffer, long size, int format, int type,
                            SslConnection* conn, long* used, int userChain, int verifyMode);
// The same over a whole file; a PEM CA file is taken certificate by
// certificate, and type TC_DER_DETECT_CERT picks CA or certificate from
// the PEM header the file holds (-8 for neither).
int ProcessCredentialFile(SslContext* ctx, const char* path, int format, int type, SslConnection* conn,
                          int userChain, int verifyMode);
} // namespace tirn

#endif
