// X.509 certificates: the DecodedCert parser (header, names, dates, key,
// signature fields), the signature algorithms by OID sum, and the records
// of decoded certificates and trusted CAs.
#include "x509/x509.h"

#include <string.h>
#include <time.h>

#include <iterator>

#include "codec/asn_core.h"
#include "internal/util.h"
#include "tirncrypt/asn.h"
#include "tirncrypt/ecc.h"
#include "tirncrypt/error.h"
#include "tirncrypt/hash.h"
#include "tirncrypt/memory.h"
#include "tirncrypt/rsa.h"
#include "tirncrypt/sha.h"

namespace tirn {
namespace {

constexpr uint8_t kTagUtcTime = 0x17;
constexpr uint8_t kTagGeneralizedTime = 0x18;
constexpr uint8_t kTagVersion = 0xA0;
constexpr uint8_t kTagIssuerUniqueId = 0x81;
constexpr uint8_t kTagSubjectUniqueId = 0x82;
constexpr uint8_t kUtf8StringTag = 12;
// Limits on a date's content length, without tag and length bytes. Twelve bytes are six two-digit
// fields with no zone, so such a date passes ReadDateHeader, but CheckCertDate then fails it for
// want of a Z or an offset.
constexpr int kMinDateSize = 12;
constexpr int kMaxDateSize = 32;

// Steps over one whole element (tag, length and content): -140 unless it
// fits before maxIdx.
int SkipElement(const uint8_t* in, uint32_t& idx, uint32_t maxIdx)
{
    // Without this test the tag byte would be stepped over at or past the limit. A failed call
    // leaves idx where it was, because the work is done on the copy i.
    if (idx >= maxIdx)
        return TC_ERR_ASN_PARSE;
    uint32_t i = idx + 1;
    int len = 0;
    if (ReadDerLength(in, &i, &len, maxIdx) < 0)
        return TC_ERR_ASN_PARSE;
    idx = i + static_cast<uint32_t>(len);
    return 0;
}

// ---- names ----

struct NamePrefix {
    uint8_t type; // last byte of the attribute type
    const char* text;
};

// 2.5.4.n
constexpr NamePrefix kX520Prefixes[] = {{3, "/CN="}, {4, "/SN="}, {5, "/serialNumber="}, {6, "/C="},
                                        {7, "/L="},  {8, "/ST="}, {10, "/O="},           {11, "/OU="}};
// 0.9.2342.19200300.100.1.n
constexpr NamePrefix kPilotPrefixes[] = {{1, "/UID="}, {5, "/favouriteDrink="}, {25, "/DC="}};
constexpr uint8_t kX520CommonName = 3;

const char* FindPrefix(const NamePrefix* table, size_t n, uint8_t type)
{
    // Null is not an error in itself. ParseCertName leaves an unknown 2.5.4 attribute out of the
    // text, but refuses a name with an unknown attribute of the pilot arc.
    for (size_t i = 0; i < n; i++)
        if (table[i].type == type)
            return table[i].text;
    return nullptr;
}

// Appends prefix and value only when both fit with room for the NUL.
void AppendNameText(char* text, size_t& pos, const char* prefix, const uint8_t* value, size_t valueLen)
{
    const size_t prefixLen = strlen(prefix);
    // The >= keeps one byte free for the NUL that ParseCertName writes at text[pos]. An attribute
    // that does not fit is dropped whole and pos stays put, so a shorter one after it may still be
    // added.
    if (pos + prefixLen + valueLen >= kNameTextSize)
        return;
    memcpy(text + pos, prefix, prefixLen);
    memcpy(text + pos + prefixLen, value, valueLen);
    pos += prefixLen + valueLen;
}

// ---- dates ----

bool TwoDigits(const uint8_t* p, int& value)
{
    if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9')
        return false;
    value = (p[0] - '0') * 10 + (p[1] - '0');
    return true;
}

// The current time in seconds. The result of tc_GetTime can go unchecked, as its two refusals, a
// null pointer and a short buffer, cannot arise here.
int64_t Now()
{
    int64_t seconds = 0;
    tc_GetTime(&seconds, sizeof seconds);
    return seconds;
}

// ---- signature algorithms ----

constexpr SignatureHash kSignatureHashes[] = {
    {416, TC_HASH_TYPE_SHA256, 414, 32},   {524, TC_HASH_TYPE_SHA256, 414, 32},   {655, TC_HASH_TYPE_SHA256, 414, 32},
    {423, TC_HASH_TYPE_SHA3_224, 420, 28}, {427, TC_HASH_TYPE_SHA3_224, 420, 28}, {424, TC_HASH_TYPE_SHA3_256, 421, 32},
    {428, TC_HASH_TYPE_SHA3_256, 421, 32}, {425, TC_HASH_TYPE_SHA3_384, 422, 48}, {429, TC_HASH_TYPE_SHA3_384, 422, 48},
    {426, TC_HASH_TYPE_SHA3_512, 423, 64}, {430, TC_HASH_TYPE_SHA3_512, 423, 64}, {517, TC_HASH_TYPE_SHA, 88, 20},
    {520, TC_HASH_TYPE_SHA, 88, 20},       {649, TC_HASH_TYPE_SHA, 88, 20},       {523, TC_HASH_TYPE_SHA224, 417, 28},
    {658, TC_HASH_TYPE_SHA224, 417, 28},   {525, TC_HASH_TYPE_SHA384, 415, 48},   {656, TC_HASH_TYPE_SHA384, 415, 48},
    {526, TC_HASH_TYPE_SHA512, 416, 64},   {657, TC_HASH_TYPE_SHA512, 416, 64},   {648, TC_HASH_TYPE_MD5, 649, 16},
};

// The hash rows that can stand in RSASSA-PSS parameters.
constexpr SignatureHash kPssHashes[] = {
    {88, TC_HASH_TYPE_SHA, 88, 20, TC_MGF1_SHA1},        {417, TC_HASH_TYPE_SHA224, 417, 28, TC_MGF1_SHA224},
    {414, TC_HASH_TYPE_SHA256, 414, 32, TC_MGF1_SHA256}, {415, TC_HASH_TYPE_SHA384, 415, 48, TC_MGF1_SHA384},
    {416, TC_HASH_TYPE_SHA512, 416, 64, TC_MGF1_SHA512},
};

// 1.2.840.113549.1.1.10 and 1.2.840.113549.1.1.8
constexpr uint8_t kRsaPssOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0A};
constexpr uint8_t kMgf1Oid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x08};

// Compares the element's real bytes, since different OIDs can share one sum. The length test comes
// first so that nothing is read past maxIdx: the 9-byte MGF1 OID needs 11 bytes, counting its tag
// and length. Callers must pass idx no greater than maxIdx, or the unsigned subtraction wraps.
bool OidIs(const uint8_t* in, uint32_t idx, uint32_t maxIdx, const uint8_t* oid, uint32_t oidLen)
{
    return maxIdx - idx >= oidLen + 2 && in[idx] == asn::kTagOid && in[idx + 1] == oidLen &&
           memcmp(in + idx + 2, oid, oidLen) == 0;
}

// AlgorithmIdentifier of a hash inside PSS parameters: the hash row.
int ReadPssHashAlgorithm(const uint8_t* in, uint32_t& idx, uint32_t maxIdx, const SignatureHash*& row)
{
    // Two failures are kept apart: an AlgorithmIdentifier that cannot be read gives the parse
    // error, while a readable one whose hash has no row in kPssHashes gives the hash type error.
    // In the second case row has been set to null, so the caller must stop on the error before
    // using it.
    uint32_t sum = 0;
    if (ReadAlgorithmIdentifier(in, &idx, &sum, TC_OID_HASH, maxIdx) < 0)
        return TC_ERR_ASN_PARSE;
    row = FindPssHash(sum);
    return row != nullptr ? 0 : TC_ERR_HASH_TYPE;
}

// RSASSA-PSS-params (RFC 4055) between idx and end: hash, MGF1 with its
// hash, salt length; defaults SHA-1, MGF1-SHA-1, 20. The trailer field must
// be 1 when present.
struct PssParams {
    int32_t hash;
    int32_t mgf;
    int32_t salt;
};

int ReadPssParams(PssParams& out, const uint8_t* in, uint32_t idx, uint32_t end)
{
    // A field that is absent leaves these starting values in place, so the SHA-1 row must stay
    // first in kPssHashes.
    const SignatureHash* hash = &kPssHashes[0];
    const SignatureHash* mgfHash = &kPssHashes[0];
    int salt = 20;
    int len = 0;
    // Parameters that are absent altogether (idx equal to end) skip the parsing and yield the
    // defaults. An empty SEQUENCE does the same by way of a loop that never runs.
    if (idx < end) {
        if (ReadSequenceHeader(in, &idx, &len, end) < 0)
            return TC_ERR_ASN_PARSE;
        const uint32_t paramsEnd = idx + static_cast<uint32_t>(len);
        while (idx < paramsEnd) {
            const uint8_t tag = in[idx];
            uint32_t i = idx + 1;
            if (ReadDerLength(in, &i, &len, paramsEnd) < 0)
                return TC_ERR_ASN_PARSE;
            // Each field is read against its own end, not the end of the parameters, so an inner
            // length cannot reach into the next field.
            const uint32_t fieldEnd = i + static_cast<uint32_t>(len);
            int ret = 0;
            if (tag == 0xA0) {
                ret = ReadPssHashAlgorithm(in, i, fieldEnd, hash);
            } else if (tag == 0xA1) {
                int mgfLen = 0;
                if (ReadSequenceHeader(in, &i, &mgfLen, fieldEnd) < 0 || !OidIs(in, i, fieldEnd, kMgf1Oid, sizeof kMgf1Oid))
                    return TC_ERR_ASN_PARSE;
                // Steps over the tag and length bytes and the OID content that OidIs has just
                // matched, which leaves i at the AlgorithmIdentifier of the hash used inside MGF1.
                i += 2 + sizeof kMgf1Oid;
                ret = ReadPssHashAlgorithm(in, i, fieldEnd, mgfHash);
            } else if (tag == 0xA2 || tag == 0xA3) {
                int intLen = 0;
                if (ReadIntegerHeader(in, &i, &intLen, fieldEnd) < 0 || intLen < 1 || intLen > 2)
                    return TC_ERR_ASN_PARSE;
                // The integer is big-endian, in one or two bytes: 20 comes from the single byte 14
                // (hex), and the bytes 01 00 give (1 << 8) | 0 = 256.
                const int value = intLen == 1 ? in[i] : (in[i] << 8) | in[i + 1];
                if (tag == 0xA2)
                    salt = value;
                else if (value != 1)
                    return TC_ERR_ASN_PARSE;
            } else {
                return TC_ERR_ASN_PARSE;
            }
            if (ret < 0)
                return ret;
            // Moves to the field's end whatever the branch consumed. The branches advance only i,
            // so without this line the loop would read the same field again.
            idx = fieldEnd;
        }
    }
    out = PssParams{hash->hash, mgfHash->mgf, salt};
    return 0;
}

// A signature AlgorithmIdentifier: its sum, and for RSASSA-PSS its
// parameters (the inner field stores them, the outer one must repeat them,
// else -152); the index moves past the whole element. Codes of
// ReadAlgorithmIdentifier.
int ReadSignatureAlgorithm(DecodedCert* cert, uint32_t& idx, uint32_t maxIdx, uint32_t& sum, bool inner)
{
    const uint8_t* in = cert->source;
    // A second cursor looks inside the element while idx stays at its start, because
    // ReadAlgorithmIdentifier reads the SEQUENCE header again for itself.
    uint32_t i = idx;
    int len = 0;
    if (ReadSequenceHeader(in, &i, &len, maxIdx) < 0)
        return TC_ERR_ASN_PARSE;
    const uint32_t algEnd = i + static_cast<uint32_t>(len);
    // PSS is recognised by its OID bytes, not by the sum. This has to happen before
    // ReadAlgorithmIdentifier moves idx on, and the answer decides whether parameters are parsed
    // at all.
    const bool pss = OidIs(in, i, algEnd, kRsaPssOid, sizeof kRsaPssOid);
    const int ret = ReadAlgorithmIdentifier(in, &idx, &sum, TC_OID_SIGNATURE, maxIdx);
    if (ret < 0)
        return ret;
    if (pss) {
        PssParams params{};
        const int pret = ReadPssParams(params, in, idx, algEnd);
        if (pret < 0)
            return pret;
        // The inner call has to come first: it fills the three fields that the outer call compares
        // with. Defaults are already filled in by ReadPssParams, so an omitted salt length and an
        // explicit 20 compare as equal.
        if (inner) {
            cert->pssHash = params.hash;
            cert->pssMgf = params.mgf;
            cert->pssSaltLen = params.salt;
        } else if (params.hash != cert->pssHash || params.mgf != cert->pssMgf || params.salt != cert->pssSaltLen) {
            return TC_ERR_ASN_SIG_OID;
        }
    } else if (sum == kSumRsaPss) {
        sum = 0; // bytes that only add up to the PSS sum
    }
    // Parameters that were not consumed are stepped over here. The index never moves backwards,
    // and the next field is found at the element's end.
    if (idx < algEnd)
        idx = algEnd;
    return 0;
}

// ---- keys ----

// Bytes of the RSA modulus inside an RSAPublicKey element, 0 when it cannot
// be read (the key decoder refuses such a key later).
int RsaModulusSize(const uint8_t* in, uint32_t idx, uint32_t end)
{
    int len = 0;
    if (ReadSequenceHeader(in, &idx, &len, end) < 0 || ReadIntegerHeader(in, &idx, &len, end) < 0)
        return 0;
    // DER puts a zero byte before a modulus whose top bit is set, and it must not count towards
    // the size. A 2048-bit modulus stored as 257 bytes with a leading 00 gives 256. An integer
    // made up of zeros gives 0.
    while (len > 0 && in[idx] == 0) {
        idx++;
        len--;
    }
    return len;
}

// BIT STRING of a subject public key or a signature: the codes the
// certificate parser gives for it.
int ReadKeyBitString(const uint8_t* in, uint32_t& idx, uint32_t maxIdx, int& length)
{
    // The tag is tested here so that a missing or different element is reported as a bit string
    // error. Later failures keep the code of ReadBitStringHeader.
    if (idx >= maxIdx || in[idx] != asn::kTagBitString)
        return TC_ERR_ASN_BIT_STRING;
    return ReadBitStringHeader(in, &idx, &length, maxIdx, 1, nullptr);
}

} // namespace

// ---- signature algorithms ----

const SignatureHash* FindSignatureHash(uint32_t sum)
{
    // The result points into a constant table, so callers must not free it. Null means that the
    // sum belongs to no listed signature algorithm.
    for (const SignatureHash& row : kSignatureHashes)
        if (row.sum == sum)
            return &row;
    return nullptr;
}

// Takes the sum of a hash OID, not of a signature OID as FindSignatureHash does. The same number
// can mean different things in the two tables: 416 is a SHA-256 signature there and the SHA-512
// hash here.
const SignatureHash* FindPssHash(uint32_t hashSum)
{
    for (const SignatureHash& row : kPssHashes)
        if (row.sum == hashSum)
            return &row;
    return nullptr;
}

// ---- records ----

int CopyBytes(const uint8_t* src, uint32_t len, uint8_t** out)
{
    *out = static_cast<uint8_t*>(TirnSSL_Malloc(len == 0 ? 1 : len));
    // A length of zero still asks for one byte, so a null pointer here means that memory ran out
    // and never that the input was empty. On success the caller owns the copy.
    if (*out == nullptr)
        return TC_ERR_MEMORY;
    memcpy(*out, src, len);
    return 0;
}

// ---- records ----

int PushNameEntry(NameEntry** list, int type, const uint8_t* value, int len)
{
    auto* entry = static_cast<NameEntry*>(TirnSSL_Malloc(sizeof(NameEntry)));
    if (entry == nullptr)
        return TC_ERR_MEMORY;
    // One extra byte holds a terminating NUL that length does not count. The value comes from the
    // certificate and may contain zero bytes itself, so length is the reliable measure and not
    // strlen.
    entry->name = static_cast<char*>(TirnSSL_Malloc(static_cast<size_t>(len) + 1));
    if (entry->name == nullptr) {
        // The entry is not linked yet, so it has to be released here. The list is unchanged on
        // either failure.
        TirnSSL_Free(entry);
        return TC_ERR_MEMORY;
    }
    memcpy(entry->name, value, static_cast<size_t>(len));
    entry->name[len] = '\0';
    entry->type = type;
    entry->length = len;
    // New entries go to the front, so a list runs from newest to oldest. ParseCertName relies on
    // this to separate the subject's e-mail addresses from the issuer's.
    entry->next = *list;
    *list = entry;
    return 0;
}

void FreeNameEntryList(NameEntry* head, void* /*heap*/)
{
    while (head != nullptr) {
        // The link is saved before its entry is freed. Only the list's memory goes; the caller's
        // head pointer still has to be cleared, as FreeDecodedCert does.
        NameEntry* next = head->next;
        TirnSSL_Free(head->name);
        TirnSSL_Free(head);
        head = next;
    }
}

void FreeNameConstraintList(NameConstraintEntry* head, void* /*heap*/)
{
    while (head != nullptr) {
        NameConstraintEntry* next = head->next;
        TirnSSL_Free(head->name);
        TirnSSL_Free(head);
        head = next;
    }
}

// Prepares the record without copying source, which must therefore outlive every pointer the
// parser sets into it. Earlier contents are overwritten and not released, so a record already in
// use has to go through FreeDecodedCert first.
void InitDecodedCert(DecodedCert* cert, const uint8_t* source, uint32_t size, void* heap)
{
    if (cert == nullptr)
        return;
    memset(cert, 0, sizeof(*cert));
    cert->commonNameTag = kUtf8StringTag;
    cert->source = source;
    cert->maxIdx = size;
    cert->heap = heap;
    cert->maxPathLen = kMaxPathBudget;
    InitSignatureContext(&cert->sigCtx, heap, TC_INVALID_DEVID);
}

// Releases what the record owns and leaves pointers into the source buffer alone. The flags and
// pubKeyStored tell the two apart, and each pointer is cleared afterwards so that a second call
// does not free it again.
void FreeDecodedCert(DecodedCert* cert)
{
    if (cert == nullptr)
        return;
    if (cert->flags & CertFlags::kOwnsCommonName)
        TirnSSL_Free(const_cast<char*>(cert->commonName));
    cert->commonName = nullptr;
    cert->flags &= ~CertFlags::kOwnsCommonName;
    if (cert->pubKeyStored)
        TirnSSL_Free(const_cast<uint8_t*>(cert->publicKey));
    cert->publicKey = nullptr;
    cert->pubKeyStored = 0;
    if (cert->flags & CertFlags::kOwnsDnsNames)
        FreeNameEntryList(cert->dnsNames, cert->heap);
    cert->dnsNames = nullptr;
    FreeNameEntryList(cert->emailNames, cert->heap);
    cert->emailNames = nullptr;
    // Only cleared, never freed: it points at an entry in the middle of the emailNames list, which
    // has just been released as a whole.
    cert->issuerEmailNames = nullptr;
    FreeNameEntryList(cert->dirNames, cert->heap);
    cert->dirNames = nullptr;
    FreeNameEntryList(cert->ipNames, cert->heap);
    cert->ipNames = nullptr;
    FreeNameConstraintList(cert->permittedNames, cert->heap);
    cert->permittedNames = nullptr;
    FreeNameConstraintList(cert->excludedNames, cert->heap);
    cert->excludedNames = nullptr;
    FreeSignatureContext(&cert->sigCtx);
}

// Returns a zeroed record, or null when memory runs out. The zeroes make its pointers, links and
// lists start out empty.
SignerRecord* MakeSignerRecord(void* /*heap*/)
{
    auto* s = static_cast<SignerRecord*>(TirnSSL_Malloc(sizeof(SignerRecord)));
    if (s != nullptr)
        memset(s, 0, sizeof(*s));
    return s;
}

// Frees the record with its name, key and constraint lists. The next and verifiedBy links are not
// followed, so the caller must already have taken the record out of its chain.
void FreeSignerRecord(SignerRecord* s, void* heap)
{
    if (s == nullptr)
        return;
    TirnSSL_Free(s->name);
    TirnSSL_Free(s->publicKey);
    FreeNameConstraintList(s->permittedNames, heap);
    FreeNameConstraintList(s->excludedNames, heap);
    TirnSSL_Free(s);
}

// Empties each chain and sets its row to null, so the table can be filled again. The array of rows
// itself is not freed, and the caller must keep other threads away from the table meanwhile.
void FreeSignerTable(SignerRecord** rows, int rowCount, void* heap)
{
    if (rows == nullptr)
        return;
    for (int i = 0; i < rowCount; i++) {
        SignerRecord* s = rows[i];
        while (s != nullptr) {
            SignerRecord* next = s->next;
            FreeSignerRecord(s, heap);
            s = next;
        }
        rows[i] = nullptr;
    }
}

// ---- hashing ----

int HashNameId(const uint8_t* data, uint32_t length, uint8_t* out)
{
    // The digest is SHA-1, so out must have room for 20 bytes.
    return tc_Sha1Hash(data, length, out);
}

// ---- dates ----

int ParseDateDigits(const uint8_t* date, uint8_t format, struct tm* out, int* pos)
{
    // Returns 1 on success and 0 at the first pair that is not two digits. Nothing here checks a
    // length: the text must be readable until a non-digit stops the parse, which the zero-filled
    // buffer in ReadCertDate provides for short dates. On success pos is the index just after the
    // seconds, where the zone is expected.
    memset(out, 0, sizeof(*out));
    int i = 0;
    int century = 0;
    int v = 0;
    if (format == kTagUtcTime) {
        // UTCTime has a two-digit year, and its first digit picks the century: 49 becomes 2049 and
        // 50 becomes 1950.
        century = date[0] >= '0' && date[0] <= '4' ? 2000 : 1900;
    } else {
        if (!TwoDigits(date, v))
            return 0;
        century = v * 100;
        // The first two of the four year digits are used up as the century, so the six pairs that
        // follow have the same layout in both formats.
        i = 2;
    }
    int fields[6];
    for (int& f : fields) {
        if (!TwoDigits(date + i, f))
            return 0;
        i += 2;
    }
    // struct tm counts years from 1900 and months from 0. For a GeneralizedTime starting 203001,
    // century is 2000 and the first two fields are 30 and 1, which gives tm_year 130 and tm_mon 0.
    out->tm_year = century + fields[0] - 1900;
    out->tm_mon = fields[1] - 1;
    out->tm_mday = fields[2];
    out->tm_hour = fields[3];
    out->tm_min = fields[4];
    out->tm_sec = fields[5];
    *pos = i;
    return 1;
}

// Compares from the year down to the seconds, and the first field that differs decides. Equal
// times give 0, which is what makes both ends of the validity inclusive in CheckCertDate.
int IsDateLater(const struct tm* a, const struct tm* b)
{
    const int av[] = {a->tm_year, a->tm_mon, a->tm_mday, a->tm_hour, a->tm_min, a->tm_sec};
    const int bv[] = {b->tm_year, b->tm_mon, b->tm_mday, b->tm_hour, b->tm_min, b->tm_sec};
    for (int i = 0; i < 6; i++) {
        if (av[i] != bv[i])
            return av[i] > bv[i] ? 1 : 0;
    }
    return 0;
}

// Returns 1 when the date holds now and 0 when it does not. Text that cannot be parsed, a missing
// zone and a failed time conversion also give 0, so doubt counts against the certificate.
int CheckCertDate(const uint8_t* date, uint8_t format, int which)
{
    const int64_t now = Now();
    struct tm when;
    int pos = 0;
    if (!ParseDateDigits(date, format, &when, &pos))
        return 0;
    int64_t offset = 0;
    if (date[pos] == '+' || date[pos] == '-') {
        int hh = 0;
        int mm = 0;
        if (!TwoDigits(date + pos + 1, hh) || !TwoDigits(date + pos + 3, mm))
            return 0;
        // The clock is moved into the date's own zone instead of converting the date to UTC. For
        // +0530 the offset is (5 * 60 + 30) * 60 = 19800 seconds, so 06:30 UTC is compared as
        // 12:00 with the digits as written.
        offset = (int64_t{hh} * 60 + mm) * 60;
        if (date[pos] == '-')
            offset = -offset;
    } else if (date[pos] != 'Z') {
        return 0;
    }
    const time_t local = static_cast<time_t>(now + offset);
    struct tm current;
    if (gmtime_r(&local, &current) == nullptr)
        return 0;
    if (which == kNotBefore)
        return IsDateLater(&when, &current) ? 0 : 1;
    return IsDateLater(&current, &when) ? 0 : 1;
}

// Finds the text of a date element without copying it: date points into input. The three outputs
// are written only on success, and dateLen is then between kMinDateSize and kMaxDateSize, which
// callers rely on when they copy the text into fixed buffers.
int ReadDateHeader(const uint8_t* input, uint32_t length, const uint8_t** date, uint8_t* format, int* dateLen)
{
    if (input == nullptr || date == nullptr || format == nullptr || dateLen == nullptr)
        return TC_ERR_BAD_ARG;
    if (length == 0)
        return TC_ERR_BUFFER;
    if (input[0] != kTagUtcTime && input[0] != kTagGeneralizedTime)
        return TC_ERR_ASN_TIME;
    if (length < 2)
        return TC_ERR_ASN_PARSE;
    // In DER terms 0x80 is the indefinite length form. It is caught before the length is decoded
    // so that it gets the date size error and not the general parse error.
    if (input[1] == 0x80)
        return TC_ERR_ASN_DATE_SIZE;
    uint32_t idx = 1;
    int len = 0;
    if (ReadDerLengthChecked(input, &idx, &len, length, 0) < 0)
        return TC_ERR_ASN_PARSE;
    if (len < kMinDateSize || len > kMaxDateSize)
        return TC_ERR_ASN_DATE_SIZE;
    // Makes sure the content lies inside the input before a pointer to it is handed out. The
    // subtraction cannot wrap while idx stays within length.
    if (length - idx < static_cast<uint32_t>(len))
        return TC_ERR_ASN_PARSE;
    *format = input[0];
    *date = input + idx;
    *dateLen = len;
    return 0;
}

int ReadDateAsTime(const uint8_t* date, uint8_t format, struct tm* out)
{
    int pos = 0;
    return ParseDateDigits(date, format, out, &pos) ? 0 : TC_ERR_ASN_TIME;
}

// Keeps a copy of the date that no longer depends on the certificate's buffer. On any failure the
// record stays zeroed, and its format of 0 is what CertDateHolds reads as no date.
void KeepCertDate(const uint8_t* element, int32_t length, CertDate* out)
{
    memset(out, 0, sizeof(*out));
    const uint8_t* date = nullptr;
    uint8_t format = 0;
    int dateLen = 0;
    if (element == nullptr || length <= 0 ||
        ReadDateHeader(element, static_cast<uint32_t>(length), &date, &format, &dateLen) < 0)
        return;
    memcpy(out->text, date, static_cast<size_t>(dateLen));
    out->format = format;
}

// A date that was never kept fails for either end of the validity, so a stored CA with an
// unreadable date is treated as not in force.
bool CertDateHolds(const CertDate* date, int which)
{
    return date->format != 0 && CheckCertDate(date->text, date->format, which) == 1;
}

// Reads the date at srcIdx, records where the whole element lies, and checks it against the clock
// unless the mode rules that out. The recorded pointers include tag and length, the form that
// KeepCertDate expects.
int ReadCertDate(DecodedCert* cert, int which, int verifyMode, uint32_t maxIdx)
{
    if (cert == nullptr || cert->source == nullptr)
        return TC_ERR_BAD_ARG;
    const uint32_t start = cert->srcIdx;
    if (start >= maxIdx)
        return TC_ERR_BUFFER;
    const uint8_t* date = nullptr;
    uint8_t format = 0;
    int dateLen = 0;
    const int ret = ReadDateHeader(cert->source + start, maxIdx - start, &date, &format, &dateLen);
    if (ret < 0)
        return ret;
    const uint32_t elementLen = static_cast<uint32_t>(date - (cert->source + start)) + static_cast<uint32_t>(dateLen);
    if (which == kNotBefore) {
        cert->notBefore = cert->source + start;
        cert->notBeforeLen = static_cast<int32_t>(elementLen);
    } else {
        cert->notAfter = cert->source + start;
        cert->notAfterLen = static_cast<int32_t>(elementLen);
    }
    // The zero fill ends the text for ParseDateDigits, which takes no length. Reading straight
    // from the source could run on into the bytes of the next element.
    uint8_t text[kDateBufferSize] = {};
    memcpy(text, date, static_cast<size_t>(dateLen));
    // The index moves on before the clock check, so after a date error ParseCertHeader can still
    // go on to the second date.
    cert->srcIdx = start + elementLen;
    if (verifyMode != kCertParseOnly && verifyMode != kCertVerifyNoDates && !CheckCertDate(text, format, which))
        return which == kNotBefore ? TC_ERR_ASN_BEFORE_DATE : TC_ERR_ASN_AFTER_DATE;
    return 0;
}

// ---- header, names, key ----

int ParseCertName(DecodedCert* cert, int which, uint32_t maxIdx)
{
    if (cert->srcIdx >= maxIdx)
        return TC_ERR_BUFFER;
    if (cert->source == nullptr)
        return TC_ERR_ASN_PARSE;
    const uint8_t* in = cert->source;
    uint32_t idx = cert->srcIdx;
    if (in[idx] == asn::kTagOid && SkipElement(in, idx, maxIdx) < 0)
        return TC_ERR_ASN_PARSE;

    // The hash covers the name from its SEQUENCE tag onwards, so the position is noted after an
    // optional leading OID has been skipped. tc_HashDerName takes the same range, and the two
    // results can be compared.
    const uint32_t nameStart = idx;
    int len = 0;
    if (ReadSequenceHeader(in, &idx, &len, maxIdx) < 0)
        return TC_ERR_ASN_PARSE;
    const uint32_t nameEnd = idx + static_cast<uint32_t>(len);
    const bool subject = which == kSubjectName;
    int ret = HashNameId(in + nameStart, nameEnd - nameStart, subject ? cert->subjectHash : cert->issuerHash);
    if (ret < 0)
        return ret;
    if (subject) {
        // Unlike the hashed range, this starts after the SEQUENCE header. The directory name
        // constraints compare it as a prefix, which a header holding the total length would spoil.
        cert->subjectRaw = in + idx;
        cert->subjectRawLen = len;
    }

    char* text = subject ? cert->subject : cert->issuer;
    size_t pos = 0;
    while (idx < nameEnd) {
        // Only the header of the SET is stepped over, and its length is not kept. When one SET
        // holds several attributes, the next pass finds a SEQUENCE here and carries on with it.
        if (in[idx] == asn::kTagSet) {
            uint32_t setIdx = idx;
            int setLen = 0;
            if (ReadSetHeader(in, &setIdx, &setLen, nameEnd) >= 0)
                idx = setIdx;
        }
        int attrLen = 0;
        if (ReadSequenceHeader(in, &idx, &attrLen, nameEnd) < 0 || attrLen == 0)
            return TC_ERR_ASN_PARSE;
        int oidLen = 0;
        ret = ReadOidHeader(in, &idx, &oidLen, nameEnd);
        if (ret < 0)
            return ret;
        if (nameEnd - idx < 3)
            return TC_ERR_ASN_PARSE;
        const uint8_t* oid = in + idx;
        idx += static_cast<uint32_t>(oidLen);
        if (idx >= nameEnd)
            return TC_ERR_ASN_PARSE;
        const uint8_t valueTag = in[idx++];
        int valueLen = 0;
        if (ReadDerLength(in, &idx, &valueLen, nameEnd) < 0)
            return TC_ERR_ASN_PARSE;
        const uint8_t* value = in + idx;
        idx += static_cast<uint32_t>(valueLen);

        const char* prefix = nullptr;
        if (oidLen == 3 && oid[0] == 0x55 && oid[1] == 0x04) {
            prefix = FindPrefix(kX520Prefixes, std::size(kX520Prefixes), oid[2]);
            // Only the subject sets the common name, and if there are several the last one wins.
            // The pointer goes into the source buffer with no NUL after it, so it must be used
            // together with commonNameLen.
            if (subject && oid[2] == kX520CommonName) {
                cert->commonName = reinterpret_cast<const char*>(value);
                cert->commonNameLen = valueLen;
                cert->commonNameTag = valueTag;
            }
        } else if (oidLen >= 2 && oid[0] == 0x2A && oid[1] == 0x86) {
            ret = PushNameEntry(&cert->emailNames, kNameEmailAttribute, value, valueLen);
            if (ret < 0)
                return ret;
            prefix = "/emailAddress=";
        } else if (oidLen >= 2 && oid[0] == 0x09 && oid[1] == 0x92) {
            prefix = FindPrefix(kPilotPrefixes, std::size(kPilotPrefixes), oid[oidLen - 1]);
            if (prefix == nullptr)
                return TC_ERR_ASN_PARSE;
        }
        if (prefix != nullptr)
            AppendNameText(text, pos, prefix, value, static_cast<size_t>(valueLen));
    }
    text[pos] = '\0';
    // The issuer is parsed before the subject, so the list now holds only issuer addresses.
    // Subject addresses are pushed in front of this mark, and CertNames::Any stops on reaching it.
    // Parsing the names in the other order would mix the two.
    if (!subject)
        cert->issuerEmailNames = cert->emailNames;
    cert->srcIdx = nameEnd;
    return 0;
}

// Parses from the outer SEQUENCE to the end of the subject. Structural errors are returned at
// once, while a bad validity goes into dateError so that the caller can finish parsing and report
// it last.
int ParseCertHeader(DecodedCert* cert, int verifyMode, int* dateError)
{
    if (cert == nullptr || dateError == nullptr)
        return TC_ERR_BAD_ARG;
    *dateError = 0;
    if (cert->source == nullptr)
        return TC_ERR_ASN_PARSE;
    const uint8_t* in = cert->source;
    int len = 0;
    if (ReadSequenceHeader(in, &cert->srcIdx, &len, cert->maxIdx) < 0)
        return TC_ERR_ASN_PARSE;
    // From here on maxIdx is the end of the certificate itself and not of the buffer.
    // ParseCertSignature measures the signature's end against it, so bytes after the certificate
    // are ignored.
    cert->maxIdx = cert->srcIdx + static_cast<uint32_t>(len);
    cert->tbsStart = cert->srcIdx;
    if (ReadSequenceHeader(in, &cert->srcIdx, &len, cert->maxIdx) < 0 || len == 0)
        return TC_ERR_ASN_PARSE;
    cert->tbsEnd = cert->srcIdx + static_cast<uint32_t>(len);
    const uint32_t end = cert->tbsEnd;
    // This is a reference, so ParseCertName and ReadCertDate, which move cert->srcIdx, move idx as
    // well.
    uint32_t& idx = cert->srcIdx;

    cert->version = 0;
    // The version is optional and stays 0 when absent. The encoded number is one below the
    // version's name: A0 03 02 01 02 stores 2, a version 3 certificate.
    if (in[idx] == kTagVersion) {
        if (end - idx < 5 || in[idx + 2] != asn::kTagInteger || in[idx + 3] != 1 || in[idx + 4] > 3)
            return TC_ERR_ASN_PARSE;
        cert->version = in[idx + 4];
        idx += 5;
    }

    if (ReadIntegerHeader(in, &idx, &len, end) < 0 || len > kCertSerialSize)
        return TC_ERR_ASN_PARSE;
    memcpy(cert->serial, in + idx, static_cast<size_t>(len));
    cert->serialSz = len;
    idx += static_cast<uint32_t>(len);

    int ret = ReadSignatureAlgorithm(cert, idx, end, cert->signatureOid, true);
    if (ret < 0)
        return ret;
    ret = ParseCertName(cert, kIssuerName, end);
    if (ret < 0)
        return ret;

    // A copy is used because SkipElement needs idx still at the start of the element if the
    // validity turns out not to be a SEQUENCE.
    uint32_t validity = idx;
    if (ReadSequenceHeader(in, &validity, &len, end) < 0) {
        *dateError = TC_ERR_ASN_PARSE;
        if (SkipElement(in, idx, end) < 0)
            return TC_ERR_ASN_PARSE;
    } else {
        const uint32_t validityEnd = validity + static_cast<uint32_t>(len);
        idx = validity;
        const int before = ReadCertDate(cert, kNotBefore, verifyMode, validityEnd);
        if (before < 0 && before != TC_ERR_ASN_BEFORE_DATE)
            return before;
        const int after = ReadCertDate(cert, kNotAfter, verifyMode, validityEnd);
        if (after < 0 && after != TC_ERR_ASN_AFTER_DATE)
            return after;
        // When both dates fail, the end of the validity is the one reported.
        if (after < 0)
            *dateError = after;
        else if (before < 0)
            *dateError = before;
        idx = validityEnd;
    }
    return ParseCertName(cert, kSubjectName, end);
}

// Parses the header and the public key, leaving srcIdx after the key. A date error is returned
// only at the very end, so with such a code the names and the key are already filled in and
// usable.
int ParseCertUpToKey(DecodedCert* cert, int verifyMode)
{
    int dateError = 0;
    int ret = ParseCertHeader(cert, verifyMode, &dateError);
    if (ret < 0)
        return ret;
    // The flag rests on equal hashes of issuer and subject name alone; no signature is verified at
    // this point.
    if (memcmp(cert->issuerHash, cert->subjectHash, kKeyIdSize) == 0)
        cert->flags |= CertFlags::kSelfSigned;

    const uint8_t* in = cert->source;
    uint32_t& idx = cert->srcIdx;
    const uint32_t spkiStart = idx;
    int len = 0;
    if (ReadSequenceHeader(in, &idx, &len, cert->tbsEnd) < 0)
        return TC_ERR_ASN_PARSE;
    const uint32_t spkiEnd = idx + static_cast<uint32_t>(len);
    if (ReadAlgorithmIdentifier(in, &idx, &cert->keyOid, TC_OID_KEY, spkiEnd) < 0)
        return TC_ERR_ASN_PARSE;

    // For an EC key publicKey is an owned copy of the whole SubjectPublicKeyInfo, curve included.
    // For an RSA key it points into the source at the bare RSAPublicKey. Users have to go by
    // keyOid to know which form they hold.
    if (cert->keyOid == TC_SUM_KEY_EC) {
        // Parameters that open with a SEQUENCE name no curve by OID, so they are skipped below and
        // curveOid and keySize are not set.
        if (idx < spkiEnd && in[idx] != asn::kTagSequence) {
            // Curves are told apart by their OID bytes; a sum alone could
            // belong to foreign bytes.
            uint32_t oidIdx = idx;
            int oidLen = 0;
            if (ReadOid(in, &idx, &cert->curveOid, TC_OID_ANY, spkiEnd) < 0 ||
                ReadOidHeader(in, &oidIdx, &oidLen, spkiEnd) < 0)
                return TC_ERR_ASN_PARSE;
            const int curve = tc_EccCurveIdFromOid(in + oidIdx, static_cast<uint32_t>(oidLen));
            if (curve < 0)
                return TC_ERR_ECC_CURVE_OID;
            cert->keySize = tc_EccCurveIdToSize(curve);
        } else if (SkipElement(in, idx, spkiEnd) < 0) {
            return TC_ERR_ASN_PARSE;
        }
        ret = ReadKeyBitString(in, idx, spkiEnd, len);
        if (ret < 0)
            return ret;
        uint8_t* copy = nullptr;
        ret = CopyBytes(in + spkiStart, spkiEnd - spkiStart, &copy);
        if (ret < 0)
            return ret;
        cert->publicKey = copy;
        cert->pubKeySize = spkiEnd - spkiStart;
        // Hands the copy to FreeDecodedCert, which frees publicKey only when this is set.
        cert->pubKeyStored = 1;
        idx = spkiEnd;
    } else if (cert->keyOid == TC_SUM_KEY_RSA) {
        ret = ReadKeyBitString(in, idx, spkiEnd, len);
        if (ret < 0)
            return ret;
        const uint32_t keyStart = idx;
        if (ReadSequenceHeader(in, &idx, &len, spkiEnd) < 0)
            return TC_ERR_ASN_PARSE;
        const uint32_t keyEnd = idx + static_cast<uint32_t>(len);
        cert->publicKey = in + keyStart;
        cert->pubKeySize = keyEnd - keyStart;
        cert->keySize = RsaModulusSize(in, keyStart, keyEnd);
        idx = keyEnd;
    } else {
        return TC_ERR_ASN_UNKNOWN_OID;
    }
    return dateError;
}

// ---- unique identifiers ----

int SkipUniqueIds(DecodedCert* cert)
{
    const uint8_t* in = cert->source;
    uint32_t& idx = cert->srcIdx;
    // [1] issuerUniqueID, then [2] subjectUniqueID: implicit BIT STRINGs
    // (RFC 5280 4.1.2.8), only in version 2 and 3 certificates.
    for (const uint8_t tag : {kTagIssuerUniqueId, kTagSubjectUniqueId}) {
        // Both fields are optional, and each is tried once in this order. A tag that does not
        // match leaves idx alone for whatever follows.
        if (idx >= cert->tbsEnd || in[idx] != tag)
            continue;
        if (cert->version < 1)
            return TC_ERR_ASN_VERSION;
        uint32_t i = idx + 1;
        int len = 0;
        // The content of a BIT STRING opens with its count of unused bits, so at least one byte is
        // needed and the count is at most 7. With no data bytes after it, the count has to be 0.
        if (ReadDerLength(in, &i, &len, cert->tbsEnd) < 0 || len < 1 || in[i] > 7 || (len == 1 && in[i] != 0))
            return TC_ERR_ASN_PARSE;
        idx = i + static_cast<uint32_t>(len);
    }
    return 0;
}

// ---- the signature fields ----

int ParseCertSignature(DecodedCert* cert)
{
    const uint8_t* in = cert->source;
    uint32_t& idx = cert->srcIdx;
    // Jumps to the end of the signed part, so the result does not depend on how far the extensions
    // were read. ParseCertHeader must have run before, as it sets tbsEnd, maxIdx and the inner
    // algorithm compared below.
    idx = cert->tbsEnd;
    uint32_t outerSum = 0;
    int ret = ReadSignatureAlgorithm(cert, idx, cert->maxIdx, outerSum, false);
    if (ret < 0)
        return ret;
    int len = 0;
    ret = ReadKeyBitString(in, idx, cert->maxIdx, len);
    if (ret < 0)
        return ret;
    cert->signature = in + idx;
    cert->sigLength = static_cast<uint32_t>(len);
    idx += static_cast<uint32_t>(len);
    // The signature has to end exactly where the outer SEQUENCE does; leftover bytes inside the
    // certificate are refused.
    if (idx != cert->maxIdx)
        return TC_ERR_ASN_PARSE;
    // The algorithm outside the signed part must repeat the one inside it, because only the inner
    // one is covered by the signature.
    if (outerSum != cert->signatureOid)
        return TC_ERR_ASN_SIG_OID;
    return 0;
}

} // namespace tirn

extern "C" {

// Writes the time as a 64-bit count of seconds. The memcpy lets out have any alignment, and a
// buffer larger than eight bytes has only its first eight written.
int tc_GetTime(void* out, uint32_t outSz)
{
    if (out == nullptr)
        return TC_ERR_BAD_ARG;
    if (outSz < sizeof(int64_t))
        return TC_ERR_BUFFER;
    const int64_t now = static_cast<int64_t>(time(nullptr));
    memcpy(out, &now, sizeof now);
    return 0;
}

int tc_HashDerName(const uint8_t* input, uint32_t* index, uint8_t* out, uint32_t maxIndex)
{
    if (input == nullptr || index == nullptr || out == nullptr)
        return TC_ERR_ASN_PARSE;
    // Works on a copy, so the caller's index is left alone when the name cannot be read. It is
    // moved past the name before the hash is taken, so a hash failure still leaves it advanced.
    uint32_t idx = *index;
    if (idx < maxIndex && input[idx] == tirn::asn::kTagOid && tirn::SkipElement(input, idx, maxIndex) < 0)
        return TC_ERR_ASN_PARSE;
    const uint32_t start = idx;
    int len = 0;
    if (ReadSequenceHeader(input, &idx, &len, maxIndex) < 0)
        return TC_ERR_ASN_PARSE;
    idx += static_cast<uint32_t>(len);
    *index = idx;
    return tirn::HashNameId(input + start, idx - start, out);
}

} // extern "C"
