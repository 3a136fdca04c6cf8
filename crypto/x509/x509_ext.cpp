// The extension walk of the certificate parser: each handled extension
// fills its fields of the DecodedCert; duplicates and critical extensions
// that are not understood are caught here.
#include <string.h>

#include "codec/asn_core.h"
#include "x509/x509.h"
#include "tirncrypt/asn.h"
#include "tirncrypt/error.h"
#include "tirncrypt/memory.h"

namespace tirn {
namespace {

// Turns the extension list at the end of a certificate's TBS part into flags and fields of the
// DecodedCert. DecodeCertExtensions steps from entry to entry, reading OID, critical bit and
// value, and HandleExtension picks a handler by the OID sum. A handler gets its Span by value and
// moves only its own copy, so the walk goes on from the recorded end of the value whatever was
// left unread. Expect and the helpers around it check bounds while they advance the cursor. URIs
// are kept as pointers into the certificate buffer, which must therefore outlive those fields.
constexpr uint8_t kTagBoolean = 0x01;
constexpr uint8_t kTagExtensions = 0xA3;
// Context tags of a GeneralName: 0x80 plus the choice number when primitive, 0xA0 plus the number
// when constructed, so 0x82 is choice 2 and 0xA4 is choice 4. Masking with 0x1F gives the number
// back, which SubjectAltName and Subtrees depend on.
constexpr uint8_t kTagRfc822Name = 0x81;
constexpr uint8_t kTagDnsName = 0x82;
constexpr uint8_t kTagUri = 0x86;
constexpr uint8_t kTagIpAddress = 0x87;
constexpr uint8_t kTagDirectoryName = 0xA4;
constexpr uint8_t kTagKeyIdentifier = 0x80;
constexpr uint8_t kTagPermitted = 0xA0;
constexpr uint8_t kTagExcluded = 0xA1;
// The same byte as kTagPermitted. A context tag has a meaning only inside the structure being
// read, so equal values in this list do not clash.
constexpr uint8_t kTagContext0 = 0xA0;
constexpr uint8_t kTagReasons = 0x81;
constexpr uint8_t kTagCrlIssuer = 0xA2;
constexpr uint8_t kTagRequireExplicit = 0x80;
constexpr uint8_t kTagInhibitMapping = 0x81;
constexpr uint32_t kSumOcsp = 116;

constexpr int kParse = TC_ERR_ASN_PARSE;

// Input of one handler: the extnValue content [idx, end).
struct Span {
    // Base of the whole certificate buffer, not of the value; idx and end are offsets from it, the
    // form the codec readers take.
    const uint8_t* in;
    uint32_t idx;
    uint32_t end;
};

// Tag byte and DER length at s.idx: the content length with s.idx on the
// content; -140 when the tag differs or the content passes s.end.
int Expect(Span& s, uint8_t tag)
{
    // The bounds test has to come first, since an exhausted span has no tag byte to read.
    if (s.idx >= s.end || s.in[s.idx] != tag)
        return kParse;
    // The length is read through a copy of the cursor, so s.idx still stands on the tag when the
    // call fails.
    uint32_t i = s.idx + 1;
    int len = 0;
    if (ReadDerLength(s.in, &i, &len, s.end) < 0)
        return kParse;
    s.idx = i;
    return len;
}

// Any tag: the tag and the content length, s.idx on the content.
int AnyElement(Span& s, uint8_t& tag)
{
    if (s.idx >= s.end)
        return kParse;
    // The tag just read is handed back to Expect as the wanted one, so the comparison there holds
    // and only the length can still fail.
    tag = s.in[s.idx];
    return Expect(s, tag);
}

// The outer SEQUENCE most handlers start with; the extnValue must hold at
// least a header.
int OuterSequence(Span& s)
{
    // Tag and one length byte make the two. The subtraction is unsigned and relies on idx not
    // being past end, which holds on entry because the walk builds the span from a length that was
    // read successfully.
    if (s.end - s.idx < 2)
        return kParse;
    return Expect(s, asn::kTagSequence);
}

// 20 bytes are kept as they are; any other length is replaced by its SHA-1.
int StoreKeyId(const uint8_t* id, int len, uint8_t* out)
{
    // Key ids are compared as arrays of kKeyIdSize bytes, so an issuer's subject key id and the
    // authority key id of what it signs must be reduced by the same rule. An 8-byte id, for
    // example, becomes the same SHA-1 on both sides.
    if (len == kKeyIdSize) {
        memcpy(out, id, kKeyIdSize);
        return 0;
    }
    return HashNameId(id, static_cast<uint32_t>(len), out);
}

// scheme ':' "//" with no '/' in the scheme.
bool IsUriWithAuthority(const uint8_t* v, int len)
{
    int i = 0;
    while (i < len && v[i] != ':') {
        if (v[i] == '/')
            return false;
        i++;
    }
    return i + 2 < len && v[i + 1] == '/' && v[i + 2] == '/';
}

// Looks for the first OCSP entry whose location is a URI and stops there, leaving later entries
// unread. Finding none is no error and leaves ocspUri as it was.
int AuthorityInfoAccess(DecodedCert* cert, Span s)
{
    const int len = OuterSequence(s);
    if (len < 2)
        return kParse;
    while (s.idx < s.end) {
        const int adLen = Expect(s, asn::kTagSequence);
        if (adLen < 0)
            return kParse;
        // Both reads below are bounded by the end of this entry. The jump to it at the foot of the
        // loop is what steps over the location, because loc has a cursor of its own.
        const uint32_t adEnd = s.idx + static_cast<uint32_t>(adLen);
        uint32_t method = 0;
        if (ReadOid(s.in, &s.idx, &method, TC_OID_ACCESS_METHOD, adEnd) < 0)
            return kParse;
        Span loc{s.in, s.idx, adEnd};
        uint8_t tag = 0;
        const int locLen = AnyElement(loc, tag);
        if (locLen < 0)
            return kParse;
        if (tag == kTagUri && method == kSumOcsp) {
            cert->ocspUri = s.in + loc.idx;
            cert->ocspUriSz = locLen;
            return 0;
        }
        s.idx = adEnd;
    }
    return 0;
}

int SubjectKeyIdentifier(DecodedCert* cert, Span s)
{
    if (s.end - s.idx < 2)
        return kParse;
    // The extnValue wraps a second OCTET STRING around the id, so one more header has to come off
    // after the one the walk removed.
    const int len = Expect(s, asn::kTagOctetString);
    if (len < 0)
        return kParse;
    return StoreKeyId(s.in + s.idx, len, cert->subjectKeyId);
}

int KeyUsage(DecodedCert* cert, Span s)
{
    if (s.end - s.idx < 2 || s.in[s.idx] != asn::kTagBitString)
        return kParse;
    int len = 0;
    if (ReadBitStringHeader(s.in, &s.idx, &len, s.end, 0, nullptr) < 0)
        return kParse;
    // The first byte goes to the low half and the second to the high half: content 06 gives 0x0006
    // and content 00 80 gives 0x8000. The usage masks, such as the one MayCertify tests, have to
    // follow this layout.
    if (len == 0)
        cert->keyUsage = 0;
    else if (len == 2)
        cert->keyUsage = static_cast<uint16_t>(s.in[s.idx] | (s.in[s.idx + 1] << 8));
    else
        cert->keyUsage = s.in[s.idx];
    return 0;
}

int SubjectAltName(DecodedCert* cert, Span s)
{
    // A length byte of 0x80 is the indefinite form of BER, which DER does not allow.
    if (s.end - s.idx < 2 || s.in[s.idx + 1] == 0x80)
        return kParse;
    const int len = Expect(s, asn::kTagSequence);
    if (len <= 0)
        return kParse;
    // Set before the first push, so the flag already stands when a later name fails and the
    // function returns with part of the entries in the lists.
    cert->flags |= CertFlags::kOwnsDnsNames;
    const uint32_t end = s.idx + static_cast<uint32_t>(len);
    // Narrowed from the extnValue to the SEQUENCE, so that AnyElement refuses a name running past
    // it.
    s.end = end;
    while (s.idx < end) {
        uint8_t tag = 0;
        const int nameLen = AnyElement(s, tag);
        if (nameLen < 0)
            return kParse;
        const uint8_t* value = s.in + s.idx;
        // Noted for every form, also those the switch does not store: a dNSName 0x82 sets bit 2
        // (0x04), a directoryName 0xA4 sets bit 4 (0x10).
        cert->altNameForms |= 1u << (tag & 0x1F);
        int ret = 0;
        switch (tag) {
        case kTagRfc822Name:
            ret = PushNameEntry(&cert->emailNames, kNameRfc822, value, nameLen);
            break;
        case kTagDnsName:
            ret = PushNameEntry(&cert->dnsNames, kNameDns, value, nameLen);
            break;
        case kTagUri:
            if (!IsUriWithAuthority(value, nameLen))
                return TC_ERR_ASN_ALT_NAME;
            // URIs share the dnsNames list with host names, so whoever walks that list has to look
            // at the entry type.
            ret = PushNameEntry(&cert->dnsNames, kNameUri, value, nameLen);
            break;
        case kTagIpAddress:
            // An address is 4 or 16 bytes (RFC 5280 4.2.1.6); any other
            // length is no address a check could compare.
            if (nameLen != kIpv4Size && nameLen != kIpv6Size)
                return kParse;
            ret = PushNameEntry(&cert->ipNames, kNameIp, value, nameLen);
            break;
        case kTagDirectoryName: {
            // The entry holds the name without its SEQUENCE header, the same shape Subtrees
            // stores. Only inner moves past that header; s stays at the start of the value, so
            // adding the full nameLen below lands on the next name.
            Span inner{s.in, s.idx, s.idx + static_cast<uint32_t>(nameLen)};
            const int dirLen = Expect(inner, asn::kTagSequence);
            if (dirLen < 0)
                return kParse;
            ret = PushNameEntry(&cert->dirNames, kNameDirectory, s.in + inner.idx, dirLen);
            break;
        }
        default:
            break;
        }
        if (ret < 0)
            return ret;
        s.idx += static_cast<uint32_t>(nameLen);
    }
    return 0;
}

int BasicConstraints(DecodedCert* cert, Span s)
{
    if (s.end - s.idx < 2 || s.in[s.idx] != asn::kTagSequence)
        return kParse;
    if (s.in[s.idx + 1] == 0x80)
        return 0;
    const int len = Expect(s, asn::kTagSequence);
    if (len < 0)
        return kParse;
    // cA defaults to FALSE and DER leaves defaults out, so an empty SEQUENCE is a valid way to say
    // that this is no CA; kIsCa stays unset.
    if (len == 0)
        return 0;
    if (s.end - s.idx < 3 || s.in[s.idx] != kTagBoolean || s.in[s.idx + 1] != 1)
        return kParse;
    if (s.in[s.idx + 2] != 0)
        cert->flags |= CertFlags::kIsCa;
    s.idx += 3;
    if (s.idx < s.end) {
        if (s.end - s.idx < 3 || s.in[s.idx] != asn::kTagInteger || s.in[s.idx + 1] != 1)
            return kParse;
        // With 30 06 01 01 FF 02 01 03 the BOOLEAN sets kIsCa, s.idx then stands on the 02 and
        // pathLength becomes 3. ApplyPathBudget reads the value only when kPathLength is set, so
        // the two are written together.
        cert->pathLength = s.in[s.idx + 2];
        cert->flags |= CertFlags::kPathLength;
    }
    return 0;
}

// A DER length in short form or 1 to 4 bytes that is not zero.
int NonEmptyLength(Span& s, uint32_t end)
{
    // Moves s.idx directly, for callers that have consumed the tag themselves. They give up on
    // failure, so the cursor is not used after one.
    int len = 0;
    if (ReadDerLength(s.in, &s.idx, &len, end) < 0 || len == 0)
        return kParse;
    return len;
}

// Puts a copy of the name at the head of the list, so entries end up in the reverse of certificate
// order and do not depend on the certificate buffer. Nothing is linked until both allocations have
// succeeded.
int AddConstraint(NameConstraintEntry** list, int type, const uint8_t* name, int len)
{
    auto* entry = static_cast<NameConstraintEntry*>(TirnSSL_Malloc(sizeof(NameConstraintEntry)));
    if (entry == nullptr)
        return kParse;
    // At least one byte is requested because malloc may answer a size of 0 with null, which would
    // make an empty name look like a failed allocation.
    entry->name = static_cast<uint8_t*>(TirnSSL_Malloc(len > 0 ? static_cast<size_t>(len) : 1));
    if (entry->name == nullptr) {
        TirnSSL_Free(entry);
        return kParse;
    }
    memcpy(entry->name, name, static_cast<size_t>(len));
    entry->length = len;
    entry->type = type;
    entry->next = *list;
    *list = entry;
    return 0;
}

int Subtrees(Span s, NameConstraintEntry** list)
{
    while (s.idx < s.end) {
        const int len = Expect(s, asn::kTagSequence);
        if (len < 0)
            return kParse;
        const uint32_t subtreeEnd = s.idx + static_cast<uint32_t>(len);
        if (s.idx >= subtreeEnd)
            return kParse;
        // The tag is taken by hand because any GeneralName choice may stand here; its class is
        // tested once the length has been read.
        const uint8_t tag = s.in[s.idx++];
        const int baseLen = NonEmptyLength(s, subtreeEnd);
        // A GeneralName is context-tagged.
        if (baseLen < 0 || (tag & 0xC0) != 0x80)
            return kParse;
        // Every form is kept, also those the check does not match, so that
        // a constraint on them is not lost.
        const int form = tag & 0x1F;
        const uint8_t* name = s.in + s.idx;
        int nameLen = baseLen;
        // An iPAddress base is an address and its mask (RFC 5280
        // 4.2.1.10), never constructed.
        if (form == kNameIp && (tag != kTagIpAddress || (baseLen != 2 * kIpv4Size && baseLen != 2 * kIpv6Size)))
            return kParse;
        // The inner SEQUENCE header is dropped, as SubjectAltName does for its names. The name can
        // be empty here although the base cannot: A4 02 30 00 has a baseLen of 2 and a nameLen of
        // 0.
        if (form == kNameDirectory) {
            Span inner{s.in, s.idx, s.idx + static_cast<uint32_t>(baseLen)};
            nameLen = Expect(inner, asn::kTagSequence);
            if (nameLen < 0)
                return kParse;
            name = s.in + inner.idx;
        }
        if (AddConstraint(list, form, name, nameLen) < 0)
            return kParse;
        s.idx = subtreeEnd;
    }
    return 0;
}

int NameConstraints(DecodedCert* cert, Span s)
{
    const int len = OuterSequence(s);
    if (len < 0)
        return kParse;
    s.end = s.idx + static_cast<uint32_t>(len);
    while (s.idx < s.end) {
        const uint8_t tag = s.in[s.idx++];
        if (tag != kTagPermitted && tag != kTagExcluded)
            return kParse;
        const int subLen = NonEmptyLength(s, s.end);
        if (subLen < 0)
            return kParse;
        Span sub{s.in, s.idx, s.idx + static_cast<uint32_t>(subLen)};
        // The tag chooses the list that is filled. When a later subtree fails, the entries added
        // before it stay linked in the DecodedCert.
        const int ret = Subtrees(sub, tag == kTagPermitted ? &cert->permittedNames : &cert->excludedNames);
        if (ret < 0)
            return ret;
        s.idx = sub.end;
    }
    return 0;
}

// Reads the first DistributionPoint only, and of its names the first one when that is a URI.
// Another kind of name is no error and leaves crlUri as it was.
int CrlDistributionPoints(DecodedCert* cert, Span s)
{
    if (OuterSequence(s) < 0)
        return kParse;
    const int dpLen = Expect(s, asn::kTagSequence);
    if (dpLen < 0)
        return kParse;
    s.end = s.idx + static_cast<uint32_t>(dpLen);
    if (s.idx < s.end && s.in[s.idx] == kTagContext0) {
        const int nameLen = Expect(s, kTagContext0);
        if (nameLen < 0)
            return kParse;
        const uint32_t nameEnd = s.idx + static_cast<uint32_t>(nameLen);
        // The same tag appears at two levels: the outer A0 is the distributionPoint field, the
        // inner A0 its fullName choice, so a URI is reached through A0 len A0 len 86 len.
        if (s.idx < nameEnd && s.in[s.idx] == kTagContext0) {
            Span full{s.in, s.idx, nameEnd};
            if (Expect(full, kTagContext0) < 0)
                return kParse;
            if (full.idx < nameEnd && s.in[full.idx] == kTagUri) {
                const int uriLen = Expect(full, kTagUri);
                if (uriLen < 0)
                    return kParse;
                cert->crlUri = s.in + full.idx;
                cert->crlUriSz = uriLen;
            }
        }
        s.idx = nameEnd;
    }
    if (s.idx < s.end && s.in[s.idx] == kTagReasons) {
        const int reasonsLen = Expect(s, kTagReasons);
        if (reasonsLen < 0)
            return kParse;
        s.idx += static_cast<uint32_t>(reasonsLen);
    }
    if (s.idx < s.end && s.in[s.idx] == kTagCrlIssuer && Expect(s, kTagCrlIssuer) < 0)
        return kParse;
    return 0;
}

int AuthorityKeyIdentifier(DecodedCert* cert, Span s)
{
    const int len = OuterSequence(s);
    if (len <= 0)
        return kParse;
    // An authority key identifier may name the issuer and serial number alone. No key id is stored
    // then, so the presence flag is taken back; left set, it would make LookupIssuer search by an
    // unfilled authorityKeyId and discard a match found by name.
    if (s.in[s.idx] != kTagKeyIdentifier) {
        cert->flags &= ~CertFlags::kAuthorityKeyId;
        return 0;
    }
    s.idx++;
    const int idLen = NonEmptyLength(s, s.end);
    if (idLen < 0)
        return kParse;
    return StoreKeyId(s.in + s.idx, idLen, cert->authorityKeyId);
}

int PolicyConstraints(DecodedCert* cert, Span s)
{
    if (s.end - s.idx >= 2 && s.in[s.idx + 1] == 0x80)
        return kParse;
    const int len = OuterSequence(s);
    if (len <= 0)
        return kParse;
    uint8_t tag = 0;
    const int valueLen = AnyElement(s, tag);
    if (valueLen < 0 || valueLen > 1)
        return kParse;
    if (tag == kTagRequireExplicit)
        cert->flags |= CertFlags::kRequireExplicitPolicy;
    else if (tag == kTagInhibitMapping)
        cert->flags |= CertFlags::kInhibitPolicyMapping;
    else
        return kParse;
    // Both choices share this one field, and only the flag set above tells which of them the count
    // belongs to.
    cert->policySkipCount = valueLen == 1 ? s.in[s.idx] : 0;
    return 0;
}

// Pairs an OID sum, as ReadOid yields it, with its bit in extKeyUsage.
struct UsageBit {
    uint32_t sum;
    uint8_t bit;
};
// A purpose gets its bit only through a row here. An OID that ReadOid accepts but that has no row
// sets nothing and raises no error.
constexpr UsageBit kExtKeyUsages[] = {
    {TC_SUM_EKU_ANY, ExtKeyUsage::kAny},
    {TC_SUM_EKU_SERVER_AUTH, ExtKeyUsage::kServerAuth},
    {TC_SUM_EKU_CLIENT_AUTH, ExtKeyUsage::kClientAuth},
    {TC_SUM_EKU_CODE_SIGNING, ExtKeyUsage::kCodeSigning},
    {TC_SUM_EKU_EMAIL_PROTECTION, ExtKeyUsage::kEmailProtection},
    {TC_SUM_EKU_TIME_STAMPING, ExtKeyUsage::kTimeStamping},
    {TC_SUM_EKU_OCSP_SIGNING, ExtKeyUsage::kOcspSigning},
};

int ExtendedKeyUsage(DecodedCert* cert, Span s)
{
    const int len = OuterSequence(s);
    if (len < 0)
        return kParse;
    s.end = s.idx + static_cast<uint32_t>(len);
    while (s.idx < s.end) {
        uint32_t sum = 0;
        const int ret = ReadOid(s.in, &s.idx, &sum, TC_OID_EXT_KEY_USAGE, s.end);
        // Certificates may carry private purposes beside the standard ones, so an unknown OID is
        // passed over. This relies on ReadOid having moved s.idx past it; otherwise the loop would
        // not end.
        if (ret == TC_ERR_ASN_UNKNOWN_OID)
            continue;
        if (ret < 0)
            return kParse;
        for (const UsageBit& u : kExtKeyUsages)
            if (u.sum == sum)
                cert->extKeyUsage |= u.bit;
    }
    return 0;
}

int NetscapeCertType(Span s)
{
    if (s.idx >= s.end || s.in[s.idx] != asn::kTagBitString)
        return kParse;
    // Only the header is checked. Nothing is stored, so no length is asked for.
    return ReadBitStringHeader(s.in, &s.idx, nullptr, s.end, 0, nullptr) < 0 ? kParse : 0;
}

// Sets the presence flag; -144 when it was already set.
int MarkPresent(DecodedCert* cert, uint32_t flag)
{
    // RFC 5280 4.2 allows one instance of an extension; a second would overwrite fields or add to
    // lists filled by the first.
    if (cert->flags & flag)
        return TC_ERR_ASN_OBJECT_ID;
    cert->flags |= flag;
    return 0;
}

// Runs the handler of one extension. known is cleared for extensions the
// walk does not handle.
int HandleExtension(DecodedCert* cert, uint32_t sum, Span value, bool& known)
{
    known = true;
    int ret = 0;
    switch (sum) {
    case TC_SUM_EXT_AUTH_INFO_ACCESS:
        // Marking comes before decoding, here and in the cases below, so a repeated extension is
        // refused before its handler runs. AuthorityKeyIdentifier also needs this order, as it may
        // clear its flag again.
        return (ret = MarkPresent(cert, CertFlags::kAuthInfoAccess)) < 0 ? ret : AuthorityInfoAccess(cert, value);
    case TC_SUM_EXT_SUBJECT_KEY_ID:
        return (ret = MarkPresent(cert, CertFlags::kSubjectKeyId)) < 0 ? ret : SubjectKeyIdentifier(cert, value);
    case TC_SUM_EXT_KEY_USAGE:
        return (ret = MarkPresent(cert, CertFlags::kKeyUsage)) < 0 ? ret : KeyUsage(cert, value);
    case TC_SUM_EXT_SUBJECT_ALT_NAME:
        return (ret = MarkPresent(cert, CertFlags::kSubjectAltName)) < 0 ? ret : SubjectAltName(cert, value);
    case TC_SUM_EXT_BASIC_CONSTRAINTS:
        return (ret = MarkPresent(cert, CertFlags::kBasicConstraints)) < 0 ? ret : BasicConstraints(cert, value);
    case TC_SUM_EXT_NAME_CONSTRAINTS:
        if (!(cert->flags & CertFlags::kIsCa))
            return TC_ERR_NAME_CONSTRAINT;
        return (ret = MarkPresent(cert, CertFlags::kNameConstraints)) < 0 ? ret : NameConstraints(cert, value);
    case TC_SUM_EXT_CRL_DIST_POINTS:
        return (ret = MarkPresent(cert, CertFlags::kCrlDistPoints)) < 0 ? ret : CrlDistributionPoints(cert, value);
    case TC_SUM_EXT_CERT_POLICIES:
        return 0;
    case TC_SUM_EXT_AUTH_KEY_ID:
        return (ret = MarkPresent(cert, CertFlags::kAuthorityKeyId)) < 0 ? ret : AuthorityKeyIdentifier(cert, value);
    case TC_SUM_EXT_POLICY_CONSTRAINTS:
        return (ret = MarkPresent(cert, CertFlags::kPolicyConstraints)) < 0 ? ret : PolicyConstraints(cert, value);
    case TC_SUM_EXT_EXT_KEY_USAGE:
        return (ret = MarkPresent(cert, CertFlags::kExtKeyUsage)) < 0 ? ret : ExtendedKeyUsage(cert, value);
    case TC_SUM_EXT_INHIBIT_ANY_POLICY:
        return MarkPresent(cert, CertFlags::kInhibitAnyPolicy);
    case TC_SUM_EXT_NETSCAPE_CERT_TYPE:
        return NetscapeCertType(value);
    default:
        // Not an error at this point: whether an unhandled extension matters depends on its
        // critical bit, which only the caller has.
        known = false;
        return 0;
    }
}

} // namespace

// Expects srcIdx on the outer extensions tag and tbsEnd just past the list. A return of 0 does not
// yet mean that the extensions are acceptable: the caller must also look at criticalError. srcIdx
// moves to tbsEnd on success only.
int DecodeCertExtensions(DecodedCert* cert)
{
    const uint8_t* in = cert->source;
    uint32_t idx = cert->srcIdx;
    const uint32_t end = cert->tbsEnd;
    cert->extensions = in + idx;
    cert->extensionsSz = end - idx;
    cert->extensionsIdx = idx;

    if (end - idx < 2 || in[idx] != kTagExtensions)
        return kParse;
    idx++;
    int len = 0;
    // Two headers wrap the list, the explicit context tag 3 and a SEQUENCE. The second read
    // overwrites len, and the loop is bounded by the end of the TBS part instead.
    if (ReadDerLength(in, &idx, &len, end) < 0 || ReadSequenceHeader(in, &idx, &len, end) < 0)
        return kParse;

    bool unknownCritical = false;
    while (idx < end) {
        if (ReadSequenceHeader(in, &idx, &len, end) < 0)
            return kParse;
        uint32_t sum = 0;
        int ret = ReadOid(in, &idx, &sum, TC_OID_CERT_EXTENSION, end);
        if (ret < 0)
            return ret;
        bool critical = false;
        // The BOOLEAN is optional and defaults to FALSE. With 01 01 FF critical becomes true and
        // idx moves on by 3; without it idx already stands on the OCTET STRING.
        if (idx < end && in[idx] == kTagBoolean) {
            if (end - idx < 3)
                return TC_ERR_BUFFER;
            if (in[idx + 1] != 1)
                return kParse;
            critical = in[idx + 2] != 0;
            idx += 3;
        }
        int valueLen = 0;
        if (ReadOctetStringHeader(in, &idx, &valueLen, end) < 0)
            return kParse;
        const Span value{in, idx, idx + static_cast<uint32_t>(valueLen)};
        idx = value.end;

        if (critical && (sum == TC_SUM_EXT_SUBJECT_KEY_ID || sum == TC_SUM_EXT_AUTH_KEY_ID)) {
            cert->criticalError = TC_ERR_ASN_CRITICAL_EXT;
            break;
        }
        bool known = true;
        ret = HandleExtension(cert, sum, value, known);
        if (ret < 0)
            return ret;
        // Remembered instead of returned, so that the extensions after this one still fill their
        // fields; ParseAndVerifyCert reports the stored error at its end.
        if (!known && critical)
            unknownCritical = true;
    }
    if (unknownCritical)
        cert->criticalError = TC_ERR_ASN_CRITICAL_EXT;
    cert->srcIdx = end;
    return 0;
}

} // namespace tirn
