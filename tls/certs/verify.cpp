// The verify callbacks over one certificate, host-name matching after RFC
// 6125, address matching against iPAddress names, and the public host
// checks.
#include "certs/verify.h"

#include <string.h>

#include "certs/address_text.h"
#include "tirncrypt/error.h"
#include "tirncrypt/memory.h"
#include "tirnssl/error.h"
#include "tirnssl/host_check.h"

namespace tirn {
namespace {

// The flags value of TirnSSL_CertCheckHostName that refuses every name.
constexpr unsigned kRefusingCheckFlags = 4;

// Folds A to Z alone, whatever the locale: 'Q' becomes 'q', while digits, dots, hyphens and bytes
// above 0x7F come back unchanged.
char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Reads n bytes of both texts and stops at no NUL, so callers compare the lengths first.
bool SameTextNoCase(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

// What follows "*" in a wildcard pattern: ".label.label..." with two
// labels or more, none empty and no further '*'.
bool IsWildcardSuffix(const char* suffix, size_t n)
{
    // The shortest suffix that can pass is ".b.c", four bytes. The leading dot makes the star a
    // whole label, so "*a.b.c" is refused.
    if (n < 4 || suffix[0] != '.' || suffix[n - 1] == '.')
        return false;
    int labels = 0;
    for (size_t i = 0; i < n; i++) {
        if (suffix[i] == '*')
            return false;
        if (suffix[i] == '.') {
            if (i + 1 < n && suffix[i + 1] == '.')
                return false;
            labels++;
        }
    }
    // Each dot counted opens a non-empty label: ".example.com" gives 2 and passes, ".com" gives 1
    // and fails, since "*.com" must not cover every name under a top-level domain.
    return labels >= 2;
}

bool HasAltNames(const DecodedCert* cert)
{
    // Either sign is enough: with the flag set and dnsNames empty, the certificate still gets no
    // fallback on its common name.
    return (cert->flags & CertFlags::kSubjectAltName) != 0 || cert->dnsNames != nullptr;
}

// Callbacks get this NUL-terminated copy, so writing to it leaves the certificate alone. Without a
// certificate or common name it is an empty string.
void CopyCommonName(const DecodedCert* cert, char (&out)[kMaxCallbackName + 1])
{
    out[0] = 0;
    if (cert == nullptr || cert->commonName == nullptr || cert->commonNameLen <= 0)
        return;
    // A name of 300 bytes is cut to 255, which leaves the last of out's 256 bytes for the NUL.
    const size_t n = cert->commonNameLen < kMaxCallbackName ? static_cast<size_t>(cert->commonNameLen)
                                                            : static_cast<size_t>(kMaxCallbackName);
    memcpy(out, cert->commonName, n);
    out[n] = 0;
}

// The public checks' certificate, parsed without a manager.
template <typename Check>
int CheckPublicCert(SslCertificate* cert, const char* text, Check check)
{
    if (cert == nullptr || text == nullptr || cert->derCert == nullptr || cert->derCert->data == nullptr ||
        cert->derCert->length == 0)
        return 0;
    DecodedCert decoded;
    InitDecodedCert(&decoded, cert->derCert->data, cert->derCert->length, nullptr);
    // Nothing is verified in this mode, so a 1 from the public checks speaks for the name only,
    // not for trust in the certificate.
    int ret = ParseAndVerifyCert(&decoded, TC_DER_CERT, kCertParseOnly, nullptr);
    if (ret == 0)
        ret = check(&decoded, text);
    FreeDecodedCert(&decoded);
    // The checks answer 0 for a match, the public functions 1. A certificate that does not parse
    // also ends as 0.
    return ret == 0 ? 1 : 0;
}

} // namespace

int RunVerifyCallbacks(CaManager* cm, SslConnection* conn, int error, VerifyArgs* args)
{
    if (cm == nullptr || args == nullptr)
        return TC_ERR_BAD_ARG;
    const VerifyCallback own = conn != nullptr ? conn->verifyCallback : nullptr;
    const bool managerPass = cm->verifyCallback != nullptr;
    const bool ownPass =
        own != nullptr && (managerPass || (error != 0 && !HasOption(conn, Option::VerifyNone)));
    // With no callback to ask, error stands and args->vetoed keeps its value.
    if (!managerPass && !ownPass)
        return error;

    char name[kMaxCallbackName + 1];
    CopyCommonName(args->cert, name);
    VerifyStore store;
    // Filled again for each callback: the first may have written to it.
    auto fill = [&](void* callbackArg) {
        store.commonName = name;
        store.callbackArg = callbackArg;
        store.verifyError = error;
        store.chainIndex = args->index;
        store.chainLength = args->chainLength;
        store.chain = const_cast<ChainEntry*>(args->chain);
    };
    // Both callbacks are given the library's own verdict: neither preverify nor store.verifyError
    // tells the connection's callback what the manager's decided.
    const int preverify = error == 0 ? 1 : 0;
    int result = error;
    bool rejected = false;
    if (managerPass) {
        fill(cm);
        if (cm->verifyCallback(preverify, &store) != 0)
            result = 0;
        else
            rejected = true;
        // fill resets only the pointer to name, so the text itself is copied again in case the
        // first callback changed it.
        CopyCommonName(args->cert, name);
    }
    if (ownPass) {
        fill(conn->verifyCtx);
        if (own(preverify, &store) != 0)
            result = 0;
        else
            rejected = true;
    }
    if (!rejected)
        return result;
    // Nothing here lowers vetoed again, so it lasts over the calls for one chain.
    // ChainReader::ReadLeaf reads it to stop when a CA certificate was rejected.
    args->vetoed = true;
    // One callback may have accepted, and so set result to 0, while the other rejected. The
    // rejection then needs a code of its own.
    return result != 0 ? result : TIRNSSL_ERR_VERIFY_CERT;
}

int MatchNamePattern(const char* pattern, int patternLength, const char* name)
{
    if (pattern == nullptr || name == nullptr || patternLength < 1)
        return 0;
    const size_t n = static_cast<size_t>(patternLength);
    // A NUL inside the pattern would make it read one way by its length and another as a C string,
    // so it matches nothing.
    if (memchr(pattern, 0, n) != nullptr)
        return 0;
    const size_t nameLen = strlen(name);
    if (memchr(pattern, '*', n) == nullptr)
        return nameLen == n && SameTextNoCase(pattern, name, n) ? 1 : 0;

    // "*" + ".b.c": the name's first label stands for the star.
    if (pattern[0] != '*' || !IsWildcardSuffix(pattern + 1, n - 1) || LooksLikeAddress(name))
        return 0;
    const char* dot = strchr(name, '.');
    // Without a dot, or with one at the start, the name has no first label for the star to stand
    // for.
    if (dot == nullptr || dot == name)
        return 0;
    // For "*.b.c" the suffix has 4 bytes. "a.b.c" has its first dot at 1, so 5 - 1 = 4 and it
    // matches; "x.a.b.c" gives 7 - 1 = 6 and fails, since the star covers one label.
    const size_t suffixLen = nameLen - static_cast<size_t>(dot - name);
    return suffixLen == n - 1 && SameTextNoCase(dot, pattern + 1, suffixLen) ? 1 : 0;
}

int MatchAltNameList(const DecodedCert* cert, const char* name, int* checkCommonName)
{
    if (cert == nullptr || name == nullptr)
        return 0;
    if (checkCommonName != nullptr)
        *checkCommonName = HasAltNames(cert) ? 0 : 1;
    bool wildcardSeen = false;
    for (const NameEntry* e = cert->dnsNames; e != nullptr; e = e->next) {
        if (e->type != kNameDns || e->name == nullptr)
            continue;
        if (MatchNamePattern(e->name, e->length, name) == 1) {
            if (checkCommonName != nullptr)
                *checkCommonName = 0;
            return 1;
        }
        if (e->length > 0 && e->name[0] == '*')
            wildcardSeen = true;
    }
    return wildcardSeen ? -1 : 0;
}

int CheckHostAgainstCert(const DecodedCert* cert, const char* host)
{
    if (cert == nullptr || host == nullptr)
        return TC_ERR_BAD_ARG;
    // The answer for an address is final: it never falls through to the DNS names or the common
    // name.
    if (LooksLikeAddress(host))
        return CheckIpAgainstCert(cert, host);
    int checkCommonName = 0;
    // Only 1 is a match. The -1 for an unmatched wildcard is treated like 0.
    if (MatchAltNameList(cert, host, &checkCommonName) == 1)
        return 0;
    if (checkCommonName && MatchNamePattern(cert->commonName, cert->commonNameLen, host) == 1)
        return 0;
    return TIRNSSL_ERR_DOMAIN_MISMATCH;
}

int CheckIpAgainstCert(const DecodedCert* cert, const char* ipText)
{
    if (cert == nullptr || ipText == nullptr)
        return TC_ERR_BAD_ARG;
    // An address is the certificate's only when an iPAddress name holds
    // exactly its bytes: a DNS name or common name that reads the same is
    // not that name, and a wildcard never stands for part of an address.
    uint8_t address[kIpv6Size];
    const int length = ParseAddressText(ipText, address);
    if (length == 0)
        return TIRNSSL_ERR_DOMAIN_MISMATCH;
    // Comparing lengths first keeps the bytes of an IPv4 address from matching the start of a
    // longer entry, and memcmp from reading past a shorter one.
    for (const NameEntry* e = cert->ipNames; e != nullptr; e = e->next)
        if (e->length == length && memcmp(e->name, address, static_cast<size_t>(length)) == 0)
            return 0;
    return TIRNSSL_ERR_DOMAIN_MISMATCH;
}

} // namespace tirn

using namespace tirn;

extern "C" {

// The connection keeps its own copy of name, which ChainReader::CheckLeaf matches against the leaf
// when verification is on. The call therefore has to come before the peer's certificate is read.
int TirnSSL_CheckDomainName(SslConnection* conn, const char* name)
{
    if (conn == nullptr || name == nullptr)
        return 0;
    TirnSSL_Free(conn->domainName);
    conn->domainName = nullptr;
    conn->domainNameSz = 0;
    const size_t n = strlen(name);
    auto* copy = static_cast<char*>(TirnSSL_Malloc(n + 1));
    if (copy == nullptr) {
        // The check stays asked for: the peer's certificate is refused
        // rather than taken unchecked.
        conn->domainCheckFailed = 1;
        conn->error = TIRNSSL_ERR_MEMORY;
        return 0;
    }
    memcpy(copy, name, n + 1);
    conn->domainName = copy;
    conn->domainNameSz = static_cast<uint32_t>(n);
    // A stored name ends an earlier failure. Left at 1, the flag would make CheckLeaf refuse the
    // leaf without looking at domainName.
    conn->domainCheckFailed = 0;
    return 1;
}

int TirnSSL_CertCheckHostName(SslCertificate* cert, const char* host, size_t /*hostLength*/, unsigned int flags)
{
    if (flags == kRefusingCheckFlags)
        return 0;
    return CheckPublicCert(cert, host, CheckHostAgainstCert);
}

int TirnSSL_CertCheckIpAddress(SslCertificate* cert, const char* ipText)
{
    return CheckPublicCert(cert, ipText, CheckIpAgainstCert);
}

} // extern "C"
