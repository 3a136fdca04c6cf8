// Judging peer certificates: the verify callbacks of the CA manager and of
// the connection over one certificate of a chain, and host-name matching.
#ifndef TIRN_TLS_CERTS_VERIFY_H
#define TIRN_TLS_CERTS_VERIFY_H

#include <cstdint>

#include "core/internal.h"
#include "x509/x509.h"

namespace tirn {

// The longest common name a verify callback sees; longer ones are cut.
constexpr int kMaxCallbackName = 255;

// What a callback pass knows of the certificate in hand.
struct VerifyArgs {
    const ChainEntry* chain; // the peer's chain in message order
    int chainLength;
    int index;               // 0 is the leaf
    const DecodedCert* cert; // the certificate in hand, or null when none was decoded
    bool vetoed;             // set when a callback rejected
};

// The callback pass over one certificate with the library's verdict error
// (0 = none). The manager's callback runs whenever the manager has one; the
// connection's (conn may be null) when the manager's ran or when error is
// set and verify-none is not. A rejection by either wins: args->vetoed is
// set and the result is error, or -329 when error was 0. Answers 0 when
// accepted, the result otherwise; -173 for a null cm or args. Each callback
// sees its own argument: the manager's the manager, the connection's the
// connection's verify context.
int RunVerifyCallbacks(CaManager* cm, SslConnection* conn, int error, VerifyArgs* args);

// Host-name matching (RFC 6125 6.4). MatchNamePattern: 1 when the first
// patternLength bytes of pattern (a certificate's name) match name
// (NUL-terminated), case-insensitively; a wildcard only as the whole
// left-most label, with two labels or more after it, never matching an
// address.
int MatchNamePattern(const char* pattern, int patternLength, const char* name);
// 1 when a DNS alternative name matches name, -1 when none does but one
// began with '*', else 0. *checkCommonName is 1 exactly when the
// certificate has no alternative names (it then falls back on its common
// name), 0 after a match.
int MatchAltNameList(const DecodedCert* cert, const char* name, int* checkCommonName);
// 0 when the certificate carries host, else -322; -173 for null
// arguments. A host that reads as an address is checked as one.
int CheckHostAgainstCert(const DecodedCert* cert, const char* host);
// 0 when an iPAddress alternative name of the certificate holds the bytes
// of the address text (IPv4 or IPv6, ParseAddressText), else -322: DNS
// names and the common name are never consulted, and a text that is no
// address matches nothing. -173 for null arguments.
int CheckIpAgainstCert(const DecodedCert* cert, const char* ipText);

} // namespace tirn

#endif
