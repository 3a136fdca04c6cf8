// Error texts and the certificate-status stubs, for the units that report
// or send them.
#ifndef TIRN_TLS_CORE_ERRORS_H
#define TIRN_TLS_CORE_ERRORS_H

#include "tirnssl/ssl.h"

namespace tirn {

constexpr int kErrorTextSize = 80;

// Static text of any code: the crypto layer's for -299..-101, the TLS
// table's for -505..6, "unknown error number" for the rest and the gaps.
const char* GetTlsErrorText(int code);
// Fills all kErrorTextSize bytes of buffer: the text, NUL padding, and NUL
// in the last byte.
void CopyTlsErrorText(int code, char* buffer);

// No certificate status message is built: nothing is sent, 0.
int SendCertificateStatus(SslConnection* conn);
int CertificateStatusStub(SslConnection* conn);

} // namespace tirn

#endif
