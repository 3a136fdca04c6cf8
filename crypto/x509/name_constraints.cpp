// Name constraints: a certificate's names against the permitted and
// excluded subtrees of the CA that signed it and of every CA above that one
// which verified it (RFC 5280 section 4.2.1.10).
#include <string.h>

#include "internal/x509.h"
#include "tirncrypt/error.h"

namespace tirn {
namespace {

// Learned CAs link to the CA that verified them; chains are at most a few
// deep, so a longer walk can only be a loop.
constexpr int kMaxVerifierDepth = 16;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(const char* a, const char* b, int n)
{
    for (int i = 0; i < n; i++)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

const char* Text(const NameConstraintEntry* e) { return reinterpret_cast<const char*>(e->name); }

// A base with a leading dot matches names below it; any other base matches
// the equal name and the names below it.
bool HostMatch(const char* name, int nl, const char* base, int bl)
{
    if (nl <= 0 || bl <= 0 || bl > nl || name[0] == '.')
        return false;
    if (base[0] == '.' || nl == bl)
        return EqualNoCase(name + nl - bl, base, bl);
    return name[nl - bl - 1] == '.' && EqualNoCase(name + nl - bl, base, bl);
}

// A base with a leading dot matches addresses in that domain, one with an
// at sign the whole address, any other base the host after the at sign.
// An address without a host matches every host base only when that errs
// towards refusing it (an excluded base).
bool EmailMatch(const char* email, int el, const char* base, int bl, bool emptyHostMatches)
{
    if (el <= 0 || bl <= 0 || bl > el || email[0] == '.')
        return false;
    if (base[0] == '.')
        return EqualNoCase(email + el - bl, base, bl);
    if (memchr(base, '@', static_cast<size_t>(bl)) != nullptr)
        return el == bl && EqualNoCase(email, base, bl);
    const char* at = static_cast<const char*>(memchr(email, '@', static_cast<size_t>(el)));
    if (at == nullptr)
        return el == bl && EqualNoCase(email, base, bl);
    const char* host = at + 1;
    const int hl = static_cast<int>(email + el - host);
    if (hl == 0)
        return emptyHostMatches;
    return hl == bl && EqualNoCase(host, base, bl);
}

bool DirectoryPrefix(const uint8_t* content, int len, const NameConstraintEntry* base)
{
    return content != nullptr && len >= base->length && memcmp(content, base->name, static_cast<size_t>(base->length)) == 0;
}

// A common name that reads as a host name with at least two labels.
bool LooksLikeHost(const char* v, int n)
{
    bool labels = false;
    for (int i = 0; i < n; i++) {
        const char c = v[i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')
            continue;
        if (i > 0 && i < n - 1) {
            if (c == '-')
                continue;
            if (c == '.' && v[i + 1] != '.' && v[i - 1] != '-' && v[i + 1] != '-') {
                labels = true;
                continue;
            }
        }
        return false;
    }
    return labels;
}

// The names of a certificate that one type of constraint applies to.
class CertNames {
public:
    explicit CertNames(const DecodedCert* cert) : cert_(cert)
    {
        for (const NameEntry* e = cert->dnsNames; e != nullptr; e = e->next)
            hasDns_ |= e->type == kNameDns;
        // Without a DNS name an end-entity certificate is reached by its
        // common name, so that must obey the DNS constraints too.
        useCommonName_ = !hasDns_ && !(cert->flags & CertFlags::kIsCa) && cert->commonName != nullptr &&
                         LooksLikeHost(cert->commonName, cert->commonNameLen);
    }

    template <typename F>
    bool AnyDns(F match) const
    {
        for (const NameEntry* e = cert_->dnsNames; e != nullptr; e = e->next)
            if (e->type == kNameDns && match(e->name, e->length))
                return true;
        return useCommonName_ && match(cert_->commonName, cert_->commonNameLen);
    }
    template <typename F>
    bool AllDns(F match) const
    {
        return !AnyDns([&](const char* n, int l) { return !match(n, l); });
    }

    // The subject's own addresses and rfc822Name entries; the issuer's
    // addresses are not this certificate's names.
    template <typename F>
    bool AnyEmail(F match) const
    {
        for (const NameEntry* e = cert_->emailNames; e != nullptr && e != cert_->issuerEmailNames; e = e->next)
            if (match(e->name, e->length))
                return true;
        return false;
    }
    template <typename F>
    bool AllEmail(F match) const
    {
        return !AnyEmail([&](const char* n, int l) { return !match(n, l); });
    }

    template <typename F>
    bool AnyDirectory(F match) const
    {
        if (cert_->subjectRawLen > 0 && match(cert_->subjectRaw, cert_->subjectRawLen))
            return true;
        for (const NameEntry* e = cert_->dirNames; e != nullptr; e = e->next)
            if (match(reinterpret_cast<const uint8_t*>(e->name), e->length))
                return true;
        return false;
    }
    template <typename F>
    bool AllDirectory(F match) const
    {
        return !AnyDirectory([&](const uint8_t* n, int l) { return !match(n, l); });
    }

private:
    const DecodedCert* cert_;
    bool hasDns_ = false;
    bool useCommonName_ = false;
};

bool Excluded(const NameConstraintEntry* base, const CertNames& names)
{
    switch (base->type) {
    case kNameRfc822:
        return names.AnyEmail(
            [&](const char* n, int l) { return EmailMatch(n, l, Text(base), base->length, true); });
    case kNameDns:
        return names.AnyDns([&](const char* n, int l) { return HostMatch(n, l, Text(base), base->length); });
    case kNameDirectory:
        return names.AnyDirectory([&](const uint8_t* n, int l) { return DirectoryPrefix(n, l, base); });
    default:
        return false;
    }
}

bool HasBaseOfType(const NameConstraintEntry* list, int type)
{
    for (; list != nullptr; list = list->next)
        if (list->type == type)
            return true;
    return false;
}

// Whether some permitted base of the type accepts the name.
template <typename F>
bool SomeBase(const NameConstraintEntry* list, int type, F match)
{
    for (; list != nullptr; list = list->next)
        if (list->type == type && match(list))
            return true;
    return false;
}

// Every name of a type that the CA constrains must lie in one of its
// permitted subtrees of that type.
bool Permitted(const NameConstraintEntry* permitted, const CertNames& names)
{
    if (HasBaseOfType(permitted, kNameRfc822) && !names.AllEmail([&](const char* n, int l) {
            return SomeBase(permitted, kNameRfc822, [&](const NameConstraintEntry* b) {
                return EmailMatch(n, l, Text(b), b->length, false);
            });
        }))
        return false;
    if (HasBaseOfType(permitted, kNameDns) && !names.AllDns([&](const char* n, int l) {
            return SomeBase(permitted, kNameDns,
                            [&](const NameConstraintEntry* b) { return HostMatch(n, l, Text(b), b->length); });
        }))
        return false;
    if (HasBaseOfType(permitted, kNameDirectory) && !names.AllDirectory([&](const uint8_t* n, int l) {
            return SomeBase(permitted, kNameDirectory,
                            [&](const NameConstraintEntry* b) { return DirectoryPrefix(n, l, b); });
        }))
        return false;
    return true;
}

bool Obeys(const SignerRecord* signer, const CertNames& names)
{
    for (const NameConstraintEntry* e = signer->excludedNames; e != nullptr; e = e->next)
        if (Excluded(e, names))
            return false;
    return Permitted(signer->permittedNames, names);
}

} // namespace

int CheckNameConstraints(const SignerRecord* signer, const DecodedCert* cert)
{
    if (signer == nullptr || cert == nullptr)
        return 0;
    const CertNames names(cert);
    int depth = 0;
    for (const SignerRecord* s = signer; s != nullptr; s = s->verifiedBy) {
        if (++depth > kMaxVerifierDepth)
            return TC_ERR_NAME_CONSTRAINT;
        if ((s->permittedNames != nullptr || s->excludedNames != nullptr) && !Obeys(s, names))
            return TC_ERR_NAME_CONSTRAINT;
    }
    return 0;
}

} // namespace tirn
