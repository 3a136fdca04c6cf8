// X.509 verification: the issuer lookup in the CA store, the path-length
// budget, and the whole parse with its checks in the order a verifying
// caller needs them.
#include <string.h>

#include "internal/ca_store.h"
#include "internal/x509.h"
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

} // namespace

// ---- path length ----

int ApplyPathBudget(DecodedCert* cert, const SignerRecord* signer)
{
    if (signer == nullptr) {
        cert->maxPathLen = kMaxPathBudget;
        return 0;
    }
    const bool hasLimit = (cert->flags & CertFlags::kPathLength) != 0;
    // A self-issued certificate under a CA spends nothing, but it cannot
    // raise the budget it was given.
    if (cert->flags & CertFlags::kSelfSigned) {
        cert->maxPathLen = hasLimit && cert->pathLength < signer->maxPathLen ? cert->pathLength : signer->maxPathLen;
        return 0;
    }
    const bool isCa = (cert->flags & CertFlags::kIsCa) != 0;
    if (!hasLimit && !isCa)
        return 0;
    if (signer->maxPathLen == 0) {
        cert->maxPathLen = 0;
        return TC_ERR_ASN_PATH_LEN_SIGNER;
    }
    const bool mayCertify = !(cert->flags & CertFlags::kKeyUsage) || (cert->keyUsage & kKeyUsageKeyCertSign);
    if (hasLimit && isCa && mayCertify && cert->pathLength < signer->maxPathLen)
        cert->maxPathLen = cert->pathLength;
    else
        cert->maxPathLen = static_cast<uint8_t>(signer->maxPathLen - 1);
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
    if (verifyMode == kCertVerify || verifyMode == kCertVerifyNoOwnKeyId || verifyMode == kCertVerifyNoDates) {
        ret = ConfirmSignature(cert);
        if (ret < 0)
            return ret;
    } else if (verifyMode == kCertVerifyNoSignature) {
        goto finish;
    }
    if (verifyMode == kCertVerify || verifyMode == kCertVerifyNoOwnKeyId || verifyMode == kCertVerifyNoSigCheck ||
        verifyMode == kCertVerifyNoDates) {
        if (CheckNameConstraints(cert->signer, cert) < 0)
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
