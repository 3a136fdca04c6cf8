// Name constraints: a certificate's names against the permitted and
// excluded subtrees of the CA that signed it and of every CA above that one
// which verified it (RFC 5280 section 4.2.1.10).
#include <string.h>

#include "x509/x509.h"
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

// The host of a URI with an authority (scheme "://" authority): without
// the user information and the port; false when it has none.
bool UriHost(const char* uri, int len, const char*& host, int& hostLen)
{
    const char* colon = static_cast<const char*>(memchr(uri, ':', static_cast<size_t>(len)));
    if (colon == nullptr)
        return false;
    int i = static_cast<int>(colon - uri) + 1;
    if (len - i < 2 || uri[i] != '/' || uri[i + 1] != '/')
        return false;
    i += 2;
    int end = i;
    while (end < len && uri[end] != '/' && uri[end] != '?' && uri[end] != '#')
        end++;
    for (int j = end - 1; j >= i; j--) {
        if (uri[j] == '@') {
            i = j + 1;
            break;
        }
    }
    int hostEnd = i;
    if (i < end && uri[i] == '[') {
        while (hostEnd < end && uri[hostEnd] != ']')
            hostEnd++;
        if (hostEnd == end)
            return false;
        hostEnd++;
    } else {
        while (hostEnd < end && uri[hostEnd] != ':')
            hostEnd++;
    }
    host = uri + i;
    hostLen = hostEnd - i;
    return hostLen > 0;
}

// RFC 5280 4.2.1.10: a URI base applies to the host; with a leading dot it
// matches the hosts below it, without one that host alone. A URI without a
// host matches an excluded base (excludes) and no permitted one, so a
// constraint on URIs refuses it either way.
bool UriMatch(const char* uri, int len, const char* base, int bl, bool excludes)
{
    const char* host = nullptr;
    int hl = 0;
    if (!UriHost(uri, len, host, hl))
        return excludes;
    if (bl <= 0 || hl < bl)
        return false;
    if (base[0] == '.')
        return hl > bl && EqualNoCase(host + hl - bl, base, bl);
    return hl == bl && EqualNoCase(host, base, bl);
}

// An address inside a base of the same family: the base is the network's
// address followed by its mask.
bool IpMatch(const uint8_t* addr, int al, const NameConstraintEntry* base)
{
    if (base->length != 2 * al)
        return false;
    const uint8_t* net = base->name;
    const uint8_t* mask = base->name + al;
    for (int i = 0; i < al; i++)
        if ((addr[i] & mask[i]) != (net[i] & mask[i]))
            return false;
    return true;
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

// The names of a certificate that one form of constraint applies to.
class CertNames {
public:
    explicit CertNames(const DecodedCert* cert) : cert_(cert)
    {
        for (const NameEntry* e = cert->dnsNames; e != nullptr; e = e->next)
            hasDns_ |= e->type == kNameDns;
        // Without a DNS name the certificate that ends the path is reached
        // by its common name, whatever its cA bit, so that must obey the
        // DNS constraints too.
        useCommonName_ = !hasDns_ && !(cert->flags & CertFlags::kIntermediate) && cert->commonName != nullptr &&
                         LooksLikeHost(cert->commonName, cert->commonNameLen);
    }

    // Whether match accepts one of the names of a processed form: e-mail
    // names are the subject's own addresses and rfc822Name entries (the
    // issuer's addresses are not this certificate's names); directory
    // names are the subject and the directoryName entries.
    template <typename F>
    bool Any(int form, F match) const
    {
        switch (form) {
        case kNameRfc822:
            for (const NameEntry* e = cert_->emailNames; e != nullptr && e != cert_->issuerEmailNames; e = e->next)
                if (match(e->name, e->length))
                    return true;
            return false;
        case kNameDns:
        case kNameUri:
            for (const NameEntry* e = cert_->dnsNames; e != nullptr; e = e->next)
                if (e->type == form && match(e->name, e->length))
                    return true;
            return form == kNameDns && useCommonName_ && match(cert_->commonName, cert_->commonNameLen);
        case kNameDirectory:
            if (cert_->subjectRawLen > 0 &&
                match(reinterpret_cast<const char*>(cert_->subjectRaw), cert_->subjectRawLen))
                return true;
            for (const NameEntry* e = cert_->dirNames; e != nullptr; e = e->next)
                if (match(e->name, e->length))
                    return true;
            return false;
        case kNameIp:
            for (const NameEntry* e = cert_->ipNames; e != nullptr; e = e->next)
                if (match(e->name, e->length))
                    return true;
            return false;
        default:
            return false;
        }
    }
    template <typename F>
    bool All(int form, F match) const
    {
        return !Any(form, [&](const char* n, int l) { return !match(n, l); });
    }

    // Whether the alternative names hold a name of this GeneralName form.
    bool HasForm(int form) const { return form < 32 && (cert_->altNameForms & (1u << form)) != 0; }

private:
    const DecodedCert* cert_;
    bool hasDns_ = false;
    bool useCommonName_ = false;
};

// A name against a base of its form. An excluded base takes an e-mail
// without a host and a URI without a host as matching, which errs towards
// refusing them.
bool Matches(const NameConstraintEntry* base, const char* name, int len, bool excluded)
{
    switch (base->type) {
    case kNameRfc822: return EmailMatch(name, len, Text(base), base->length, excluded);
    case kNameDns: return HostMatch(name, len, Text(base), base->length);
    case kNameDirectory: return DirectoryPrefix(reinterpret_cast<const uint8_t*>(name), len, base);
    case kNameUri: return UriMatch(name, len, Text(base), base->length, excluded);
    // An address of the other family lies in no base.
    case kNameIp: return IpMatch(reinterpret_cast<const uint8_t*>(name), len, base);
    default: return false;
    }
}

constexpr int kProcessedForms[] = {kNameRfc822, kNameDns, kNameDirectory, kNameUri, kNameIp};

bool IsProcessedForm(int form)
{
    for (int f : kProcessedForms)
        if (f == form)
            return true;
    return false;
}

bool HasBaseOfType(const NameConstraintEntry* list, int type)
{
    for (; list != nullptr; list = list->next)
        if (list->type == type)
            return true;
    return false;
}

// Every name of a form that the CA constrains must lie in one of its
// permitted subtrees of that form.
bool Permitted(const NameConstraintEntry* permitted, const CertNames& names)
{
    for (int form : kProcessedForms) {
        if (!HasBaseOfType(permitted, form))
            continue;
        const bool within = names.All(form, [&](const char* n, int l) {
            for (const NameConstraintEntry* b = permitted; b != nullptr; b = b->next)
                if (b->type == form && Matches(b, n, l, false))
                    return true;
            return false;
        });
        if (!within)
            return false;
    }
    return true;
}

// RFC 5280 4.2.1.10: a constraint on a name form must be processed, or the
// certificates with names of that form refused.
bool HasUnprocessedForm(const NameConstraintEntry* list, const CertNames& names)
{
    for (; list != nullptr; list = list->next)
        if (!IsProcessedForm(list->type) && names.HasForm(list->type))
            return true;
    return false;
}

bool Obeys(const SignerRecord* signer, const CertNames& names)
{
    if (HasUnprocessedForm(signer->permittedNames, names) || HasUnprocessedForm(signer->excludedNames, names))
        return false;
    for (const NameConstraintEntry* e = signer->excludedNames; e != nullptr; e = e->next)
        if (names.Any(e->type, [&](const char* n, int l) { return Matches(e, n, l, true); }))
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
