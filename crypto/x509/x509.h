// Decoded X.509 certificates, their name lists and the trusted-CA record
// the CA manager keeps. The parser fills a DecodedCert whose fields point
// into the caller's DER wherever possible.
#ifndef TIRN_X509_X509_H
#define TIRN_X509_X509_H

#include <cstdint>
#include <ctime>

#include "x509/ca_store.h"
#include "tirncrypt/hash.h"
#include "tirncrypt/x509.h"

namespace tirn {

constexpr int kKeyIdSize = 20; // SHA-1 digest
constexpr int kNameTextSize = 256;
constexpr int kCertSerialSize = 32;
constexpr int kDateBufferSize = 32;
constexpr int kSigDigestSize = 64;
constexpr int kMaxRsaSignatureSize = 512;
constexpr uint8_t kMaxPathBudget = 127;

// How far ParseAndVerifyCert goes.
enum CertVerifyMode : int {
    kCertParseOnly = 0,       // no dates, issuer, signature or name constraints
    kCertVerify = 1,          // everything
    kCertVerifyNoSignature = 2, // issuer required; no signature, no name constraints
    kCertVerifyNoOwnKeyId = 3,  // as 1 without the issuer lookup by the own key id
    kCertVerifyNoSigCheck = 4,  // issuer required with name constraints, no signature
    kCertVerifyNoDates = 5,     // as 1 with dates neither checked nor reported
};

// DecodedCert::flags.
namespace CertFlags {
constexpr uint32_t kOwnsCommonName = 0x1;
constexpr uint32_t kSubjectKeyId = 0x2;
constexpr uint32_t kAuthorityKeyId = 0x4;
constexpr uint32_t kNameConstraints = 0x8;
constexpr uint32_t kIsCa = 0x10;
constexpr uint32_t kPathLength = 0x20;
constexpr uint32_t kOwnsDnsNames = 0x40;
constexpr uint32_t kKeyUsage = 0x80;
constexpr uint32_t kExtKeyUsage = 0x100;
constexpr uint32_t kCrlDistPoints = 0x200;
constexpr uint32_t kAuthInfoAccess = 0x400;
constexpr uint32_t kBasicConstraints = 0x800;
constexpr uint32_t kPolicyConstraints = 0x1000;
constexpr uint32_t kRequireExplicitPolicy = 0x2000;
constexpr uint32_t kInhibitPolicyMapping = 0x4000;
constexpr uint32_t kSubjectAltName = 0x8000;
constexpr uint32_t kInhibitAnyPolicy = 0x10000;
constexpr uint32_t kSelfSigned = 0x20000;
// Below a CA whose path budget was used up: the certificate may end a path
// but not issue anything.
constexpr uint32_t kPathSpent = 0x40000;
// Set by the caller before the parse: the certificate is verified as a CA
// inside a path, not as its end (a self-issued one is then exempt from the
// name constraints above it).
constexpr uint32_t kIntermediate = 0x80000;
} // namespace CertFlags

// keyUsage value bits as stored (first value byte low, second high).
constexpr uint16_t kKeyUsageDigitalSignature = 0x0080;
constexpr uint16_t kKeyUsageKeyCertSign = 0x0004;
constexpr uint16_t kKeyUsageAll = 0xFFFF;

// extKeyUsage bits.
namespace ExtKeyUsage {
constexpr uint8_t kAny = 0x01;
constexpr uint8_t kServerAuth = 0x02;
constexpr uint8_t kClientAuth = 0x04;
constexpr uint8_t kCodeSigning = 0x08;
constexpr uint8_t kEmailProtection = 0x10;
constexpr uint8_t kTimeStamping = 0x20;
constexpr uint8_t kOcspSigning = 0x40;
} // namespace ExtKeyUsage

// NameEntry::type; NameConstraintEntry::type is the GeneralName tag number
// (these and the forms the verifier does not process).
constexpr int kNameEmailAttribute = 0;
constexpr int kNameRfc822 = 1;
constexpr int kNameDns = 2;
constexpr int kNameDirectory = 4;
constexpr int kNameUri = 6;
constexpr int kNameIp = 7; // raw address bytes: 4 (IPv4) or 16 (IPv6)

// Bytes of an iPAddress name, and of a name-constraint base (address and
// mask).
constexpr int kIpv4Size = 4;
constexpr int kIpv6Size = 16;

// Which name of a certificate.
constexpr int kIssuerName = 0;
constexpr int kSubjectName = 1;
constexpr int kNotBefore = 0;
constexpr int kNotAfter = 1;

// SignerRecord::caType.
constexpr uint8_t kCaTrustedByUser = 1;
constexpr uint8_t kCaLearned = 2;

// SignerRecord::flags.
constexpr uint8_t kSignerPathLength = 0x1;
constexpr uint8_t kSignerSelfSigned = 0x2;
constexpr uint8_t kSignerPathSpent = 0x4; // may issue nothing (CertFlags::kPathSpent)

} // namespace tirn

struct NameEntry {
    NameEntry* next;
    int32_t type;   // tirn::kName*
    int32_t length;
    char* name;     // owned; length bytes and a NUL
};

struct NameConstraintEntry {
    NameConstraintEntry* next;
    uint8_t* name;  // owned; length bytes, no terminator
    int32_t length;
    int32_t type;   // GeneralName tag number
};

// A certificate date kept for later checks: the content of the date
// element, zero-filled, and its tag (0 when none was kept).
struct CertDate {
    uint8_t text[tirn::kDateBufferSize];
    uint8_t format;
};

// The resumable signature confirmation inside a DecodedCert.
struct SignatureContext {
    void* heap;
    uint8_t* digest;   // kSigDigestSize bytes
    uint8_t* opened;   // RSA: the block the public-key operation opened
    uint8_t* sigCopy;  // RSA: kMaxRsaSignatureSize bytes
    int32_t eccResult;
    void* key;         // EccKey or RsaKey
    int32_t devId;
    uint8_t state;     // 0 idle .. 4 verified
    uint32_t hashSum;
    int32_t digestSize;
    uint32_t keySum;
};

struct SignerRecord;

struct DecodedCert {
    const uint8_t* publicKey; // RSA: RSAPublicKey in the input or owned; EC: owned SPKI
    uint32_t pubKeySize;
    int32_t pubKeyStored;     // 1 when publicKey is owned
    uint32_t tbsStart;
    uint32_t tbsEnd;          // start of signatureAlgorithm
    uint32_t sigLength;
    uint32_t signatureOid;    // sum, kind signature
    uint32_t keyOid;          // sum, kind public key: 645 RSA, 518 EC
    int32_t version;          // raw field: 2 is v3
    NameEntry* dnsNames;      // dNSName and URI entries, newest first
    NameEntry* emailNames;
    NameEntry* dirNames;
    NameConstraintEntry* permittedNames;
    NameConstraintEntry* excludedNames;
    uint8_t subjectHash[tirn::kKeyIdSize];
    uint8_t issuerHash[tirn::kKeyIdSize];
    const uint8_t* signature;
    const char* commonName;   // in the input, or owned (kOwnsCommonName)
    int32_t commonNameLen;
    uint8_t commonNameTag;
    char issuer[tirn::kNameTextSize];
    char subject[tirn::kNameTextSize];
    const uint8_t* source;
    uint32_t srcIdx;
    uint32_t maxIdx;
    void* heap;
    uint8_t serial[tirn::kCertSerialSize];
    int32_t serialSz;
    const uint8_t* extensions;
    uint32_t extensionsSz;
    uint32_t extensionsIdx;
    const uint8_t* ocspUri;
    int32_t ocspUriSz;
    const uint8_t* crlUri;
    int32_t crlUriSz;
    uint8_t subjectKeyId[tirn::kKeyIdSize];
    uint8_t authorityKeyId[tirn::kKeyIdSize];
    uint8_t pathLength;
    uint8_t maxPathLen;
    uint8_t policySkipCount;
    uint16_t keyUsage;
    uint8_t extKeyUsage;
    uint32_t curveOid;        // sum, kind curve
    const uint8_t* notBefore; // whole date element
    int32_t notBeforeLen;
    const uint8_t* notAfter;
    int32_t notAfterLen;
    const uint8_t* subjectRaw; // content of the subject Name
    int32_t subjectRawLen;
    SignerRecord* signer;
    SignatureContext sigCtx;
    int32_t dateError;
    int32_t criticalError;
    uint32_t flags;           // tirn::CertFlags
    // Bytes of the RSA modulus or of the curve's field; what key-size
    // minimums are measured against.
    int32_t keySize;
    // e-mail entries from the issuer Name start here in emailNames; the
    // subject's own addresses come before it.
    NameEntry* issuerEmailNames;
    // RSASSA-PSS parameters of the signature (HashType, MGF id, salt).
    int32_t pssHash;
    int32_t pssMgf;
    int32_t pssSaltLen;
    // A bit per GeneralName tag number met in subjectAltName.
    uint32_t altNameForms;
    // iPAddress alternative names (kNameIp), newest first.
    NameEntry* ipNames;
};

// One trusted CA in a CaManager row.
struct SignerRecord {
    uint32_t pubKeySize;
    uint32_t keyOid;
    uint16_t keyUsage; // kKeyUsageAll when the CA certificate has none
    uint8_t maxPathLen;
    uint8_t pathLength;
    uint8_t flags;     // kSignerPathLength, kSignerSelfSigned
    uint8_t* publicKey;
    int32_t nameLen;
    char* name;
    NameConstraintEntry* permittedNames;
    NameConstraintEntry* excludedNames;
    uint8_t subjectNameHash[tirn::kKeyIdSize];
    uint8_t subjectKeyIdHash[tirn::kKeyIdSize];
    SignerRecord* next;
    uint8_t caType;    // kCaTrustedByUser or kCaLearned
    // The CA that verified a learned CA; its constraints bind this one's
    // certificates too. Null for CAs the application loaded.
    const SignerRecord* verifiedBy;
    int32_t keySize;
    // The CA certificate's validity; a learned CA outside it is not used.
    CertDate notBefore;
    CertDate notAfter;
};

namespace tirn {

void InitDecodedCert(DecodedCert* cert, const uint8_t* source, uint32_t size, void* heap);
void FreeDecodedCert(DecodedCert* cert);
int ParseAndVerifyCert(DecodedCert* cert, int type, int verifyMode, CaManager* cm);
int ParseCertKeepCopies(DecodedCert* cert, int type, int verifyMode, CaManager* cm);
int ParseCertUpToKey(DecodedCert* cert, int verifyMode);
int ParseCertHeader(DecodedCert* cert, int verifyMode, int* dateError);
int ParseCertName(DecodedCert* cert, int which, uint32_t maxIdx);
int ReadCertDate(DecodedCert* cert, int which, int verifyMode, uint32_t maxIdx);

// Dates: format is the element's tag (0x17 UTCTime, 0x18 GeneralizedTime).
int CheckCertDate(const uint8_t* date, uint8_t format, int which);
int ParseDateDigits(const uint8_t* date, uint8_t format, struct tm* out, int* pos);
int IsDateLater(const struct tm* a, const struct tm* b);
int ReadDateHeader(const uint8_t* input, uint32_t length, const uint8_t** date, uint8_t* format, int* dateLen);
int ReadDateAsTime(const uint8_t* date, uint8_t format, struct tm* out);

int HashNameId(const uint8_t* data, uint32_t length, uint8_t* out);

// Keeps a date element (tag, length, content) as read by ReadCertDate;
// nothing is kept (format 0) when it does not read as a date.
void KeepCertDate(const uint8_t* element, int32_t length, CertDate* out);
// Whether the clock is on the valid side of a kept date (kNotBefore or
// kNotAfter); false for none.
bool CertDateHolds(const CertDate* date, int which);

// issuerUniqueID and subjectUniqueID after the subject key, when present:
// stepped over. -141 in a version 1 certificate, -140 when malformed.
int SkipUniqueIds(DecodedCert* cert);

// The signatureAlgorithm and signature fields after the TBS part (from
// cert->tbsEnd): -152 unless the algorithm repeats the inner one, -140
// unless the signature ends the certificate.
int ParseCertSignature(DecodedCert* cert);

// A signature algorithm by OID sum (kind signature), or a PSS hash by its
// OID sum (kind hash): the digest a signature is confirmed over.
struct SignatureHash {
    uint16_t sum;
    HashType hash;
    uint16_t hashSum;
    uint8_t digestSize;
    uint8_t mgf = 0; // MGF1 over this hash (PSS rows only)
};
constexpr uint16_t kSumRsaPss = 654;
constexpr uint16_t kSumMd5WithRsa = 648;
const SignatureHash* FindSignatureHash(uint32_t sum);
const SignatureHash* FindPssHash(uint32_t hashSum);

// Confirms cert's signature with cert->signer's key; resumable through
// cert->sigCtx, which it releases when it ends.
int ConfirmSignature(DecodedCert* cert);

// A heap copy of len bytes (one byte for none): 0 or -125.
int CopyBytes(const uint8_t* src, uint32_t len, uint8_t** out);

void InitSignatureContext(SignatureContext* ctx, void* heap, int devId);
void FreeSignatureContext(SignatureContext* ctx);

// Pushes a NUL-terminated copy of value onto list: 0 or -125.
int PushNameEntry(NameEntry** list, int type, const uint8_t* value, int len);
void FreeNameEntryList(NameEntry* head, void* heap);
void FreeNameConstraintList(NameConstraintEntry* head, void* heap);

SignerRecord* MakeSignerRecord(void* heap);
void FreeSignerRecord(SignerRecord* signer, void* heap);
void FreeSignerTable(SignerRecord** rows, int rowCount, void* heap);

// The path-length budget of a certificate whose issuer is signer (null for
// none): 0 or -238 when the signer's budget is spent and the certificate
// would need more.
int ApplyPathBudget(DecodedCert* cert, const SignerRecord* signer);

// The extension walk over the [3] element at cert->srcIdx.
int DecodeCertExtensions(DecodedCert* cert);
// 0, or -198 when cert breaks the constraints of signer or of a CA that
// verified it.
int CheckNameConstraints(const SignerRecord* signer, const DecodedCert* cert);

} // namespace tirn

#endif
