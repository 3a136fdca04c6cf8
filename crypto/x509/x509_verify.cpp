// X.509 verification: the issuer lookup in the CA store, the path-length
// budget, and the whole parse with its checks in the order a verifying
// caller needs them.
#include <string.h>

#include "x509/ca_store.h"
#include "x509/x509.h"
#include "tirncrypt/asn.h"
#include "tirncrypt/error.h"

namespace tirn {
namespace {

constexpr int kContentCaCert = 5;
constexpr int kContentTrustedPeerCert = 15;

bool IsCaContent(int type) { return type == kContentCaCert || type == kContentTrustedPeerCert; }

bool SameNameHash(const SignerRecord* s, const DecodedCert* cert)
{
    return memcmp(s->subjectNameHash, cert->issuerHash, kKeyIdSize) == 0;
}

SignerRecord* LookupIssuer(DecodedCert* cert, int verifyMode, CaManager* cm)
{
    const bool hasAki = (cert->flags & CertFlags::kAuthorityKeyId) != 0;
    bool byKeyIdFailed = false;
    if (hasAki) {
        SignerRecord* s = FindCaByKeyId(cm, cert->authorityKeyId);
        if (s != nullptr) {
            if (SameNameHash(s, cert))
                return s;
            byKeyIdFailed = true;
        }
    }
    if (!byKeyIdFailed && verifyMode != kCertVerifyNoOwnKeyId && (cert->flags & CertFlags::kSubjectKeyId)) {
        SignerRecord* s = FindCaByKeyId(cm, cert->subjectKeyId);
        if (s != nullptr && SameNameHash(s, cert))
            return s;
    }
    SignerRecord* s = FindCaByNameHash(cm, cert->issuerHash);
    return hasAki ? nullptr : s;
}

// RFC 5280 4.2.1.3: a key whose usage leaves out keyCertSign verifies no
// certificate, the trust anchors' included, other than its own certificate
// (RFC 6818 2).
bool MayCertify(const SignerRecord* signer, const DecodedCert* cert)
{
    if (signer->keyUsage & kKeyUsageKeyCertSign)
        return true;
    return (cert->flags & CertFlags::kSelfSigned) && signer->publicKey != nullptr &&
           signer->pubKeySize == cert->pubKeySize && cert->publicKey != nullptr &&
           memcmp(signer->publicKey, cert->publicKey, cert->pubKeySize) == 0;
}

} // namespace

// ---- path length ----

// RFC 5280 6.1.4 (l), (m): a certificate that is not self-issued spends one
// of its issuer's budget, and its own path length constraint may lower
// what is left. Below a CA whose budget is already 0 a certificate may
// still end the path, whatever its cA bit, but may issue nothing: it is
// marked spent, and what it signs is refused.
int ApplyPathBudget(DecodedCert* cert, const SignerRecord* signer)
{
    cert->flags &= ~CertFlags::kPathSpent;
    cert->maxPathLen = kMaxPathBudget;
    if (signer == nullptr)
        return 0;
    if (signer->flags & kSignerPathSpent) {
        cert->maxPathLen = 0;
        cert->flags |= CertFlags::kPathSpent;
        return TC_ERR_ASN_PATH_LEN_SIGNER;
    }
    uint8_t budget = signer->maxPathLen;
    if (!(cert->flags & CertFlags::kSelfSigned)) {
        if (budget == 0) {
            cert->maxPathLen = 0;
            cert->flags |= CertFlags::kPathSpent;
            return 0;
        }
        budget--;
    }
    if ((cert->flags & CertFlags::kPathLength) && cert->pathLength < budget)
        budget = cert->pathLength;
    cert->maxPathLen = budget;
    return 0;
}

// ---- the whole parse ----

int ParseAndVerifyCert(DecodedCert* cert, int type, int verifyMode, CaManager* cm)
{
    if (cert == nullptr)
        return TC_ERR_BAD_ARG;
    const bool caContent = IsCaContent(type);
    int ret = 0;
    if (cert->sigCtx.state == 0) {
        cert->dateError = 0;
        cert->criticalError = 0;
        ret = ParseCertUpToKey(cert, verifyMode);
        if (ret == TC_ERR_ASN_BEFORE_DATE || ret == TC_ERR_ASN_AFTER_DATE)
            cert->dateError = ret;
        else if (ret < 0)
            return ret;

        ret = SkipUniqueIds(cert);
        if (ret < 0)
            return ret;
        if (cert->srcIdx < cert->tbsEnd) {
            if (cert->version < 2)
                return TC_ERR_ASN_VERSION;
            ret = DecodeCertExtensions(cert);
            if (ret < 0)
                return ret;
        }

        ret = ParseCertSignature(cert);
        if (ret < 0)
            return ret;

        if (!(cert->flags & CertFlags::kSubjectKeyId)) {
            ret = HashNameId(cert->publicKey, cert->pubKeySize, cert->subjectKeyId);
            if (ret < 0)
                return ret;
        }

        const bool selfSigned = (cert->flags & CertFlags::kSelfSigned) != 0;
        if (!(selfSigned && (verifyMode == kCertParseOnly || caContent)))
            cert->signer = LookupIssuer(cert, verifyMode, cm);

        if (ApplyPathBudget(cert, cert->signer) < 0) {
            if (verifyMode != kCertParseOnly && !caContent)
                return TC_ERR_ASN_PATH_LEN_SIGNER;
            goto finish;
        }
    }

    if (verifyMode == kCertParseOnly || caContent)
        goto finish;
    if (cert->signer == nullptr)
        return TC_ERR_ASN_NO_SIGNER;
    if (!MayCertify(cert->signer, cert))
        return TC_ERR_KEY_USAGE;
    if (verifyMode == kCertVerify || verifyMode == kCertVerifyNoOwnKeyId || verifyMode == kCertVerifyNoDates) {
        ret = ConfirmSignature(cert);
        if (ret < 0)
            return ret;
    } else if (verifyMode == kCertVerifyNoSignature) {
        goto finish;
    }
    if (verifyMode == kCertVerify || verifyMode == kCertVerifyNoOwnKeyId || verifyMode == kCertVerifyNoSigCheck ||
        verifyMode == kCertVerifyNoDates) {
        // RFC 5280 6.1.3 (b), (c): a self-issued CA inside the path is not
        // held to the constraints; one that ends the path is.
        const bool exempt = (cert->flags & CertFlags::kSelfSigned) && (cert->flags & CertFlags::kIntermediate);
        if (!exempt && CheckNameConstraints(cert->signer, cert) < 0)
            return TC_ERR_NAME_CONSTRAINT;
    }

finish:
    // An ignored critical extension outranks a date error, so a caller that
    // overrides dates never accepts it unseen.
    if (cert->criticalError != 0)
        return cert->criticalError;
    if (verifyMode != kCertVerifyNoDates && cert->dateError != 0)
        return cert->dateError;
    return 0;
}

int ParseCertKeepCopies(DecodedCert* cert, int type, int verifyMode, CaManager* cm)
{
    const int ret = ParseAndVerifyCert(cert, type, verifyMode, cm);
    if (ret != 0)
        return ret;
    if (!(cert->flags & CertFlags::kOwnsCommonName) && cert->commonName != nullptr && cert->commonNameLen > 0) {
        uint8_t* copy = nullptr;
        if (CopyBytes(reinterpret_cast<const uint8_t*>(cert->commonName), static_cast<uint32_t>(cert->commonNameLen) + 1,
                      &copy) < 0)
            return TC_ERR_MEMORY;
        copy[cert->commonNameLen] = 0;
        cert->commonName = reinterpret_cast<char*>(copy);
        cert->flags |= CertFlags::kOwnsCommonName;
    }
    if (cert->keyOid == TC_SUM_KEY_RSA && !cert->pubKeyStored && cert->publicKey != nullptr) {
        uint8_t* copy = nullptr;
        if (CopyBytes(cert->publicKey, cert->pubKeySize, &copy) < 0)
            return TC_ERR_MEMORY;
        cert->publicKey = copy;
        cert->pubKeyStored = 1;
    }
    return 0;
}

} // namespace tirn
