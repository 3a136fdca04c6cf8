// X.509 signature confirmation: the digest of the TBS part by the
// signature algorithm, the signer's key loaded into the signature context,
// and RSA PKCS#1 v1.5, RSASSA-PSS or ECDSA verification, resumable by the
// context's state.
#include <string.h>

#include "codec/asn_core.h"
#include "x509/x509.h"
#include "tirncrypt/asn.h"
#include "tirncrypt/ecc.h"
#include "tirncrypt/error.h"
#include "tirncrypt/hash.h"
#include "tirncrypt/key_codecs.h"
#include "tirncrypt/memory.h"
#include "tirncrypt/rsa.h"

namespace tirn {
namespace {

// A key object of the signature context from the heap, set up by init.
template <typename Key, typename Init>
int NewKey(SignatureContext* ctx, Key*& key, Init init)
{
    key = static_cast<Key*>(TirnSSL_Malloc(sizeof(Key)));
    if (key == nullptr)
        return TC_ERR_MEMORY;
    const int ret = init(key);
    // An object whose init failed is released as plain memory and never reaches ctx, where
    // FreeSignatureContext would run the key type's own free function on it.
    if (ret < 0) {
        TirnSSL_Free(key);
        key = nullptr;
        return ret;
    }
    // From here on ctx owns the key. Its free function is chosen by ctx->keySum, which must
    // therefore already match the type allocated.
    ctx->key = key;
    return 0;
}

int SignatureFailed(SignatureContext* ctx, int ret)
{
    // This also puts state back to 0, so a call after a failure starts from the beginning.
    FreeSignatureContext(ctx);
    return ret;
}

// MD5 signatures are taken only from a certificate that is itself a trust
// anchor the application loaded (it names itself as its signer).
bool IsLoadedTrustAnchor(const DecodedCert* cert, const SignerRecord* s)
{
    // The key id alone would not settle it, since a certificate states its own; the key bytes
    // decide. The sizes are compared first so that memcmp stays inside both keys.
    return s->caType == kCaTrustedByUser && memcmp(s->subjectKeyIdHash, cert->subjectKeyId, kKeyIdSize) == 0 &&
           s->pubKeySize == cert->pubKeySize && cert->publicKey != nullptr &&
           memcmp(s->publicKey, cert->publicKey, s->pubKeySize) == 0;
}

} // namespace

// Checks the signature with the key of cert->signer while ctx->state goes from 0 to 4: allocate
// the digest, hash the TBS part, load the key, run the key operation, judge the result. A stage
// raises the state only when its work is done. The signer must not be null, which
// ParseAndVerifyCert tests beforehand. Failure and success both release the context.
int ConfirmSignature(DecodedCert* cert)
{
    SignatureContext* ctx = &cert->sigCtx;
    const SignerRecord* s = cert->signer;
    if (s->publicKey == nullptr || s->pubKeySize == 0 || cert->source == nullptr || cert->tbsStart == cert->tbsEnd ||
        cert->signature == nullptr || cert->sigLength == 0)
        return SignatureFailed(ctx, TC_ERR_BAD_ARG);
    const bool pss = cert->signatureOid == kSumRsaPss;
    int ret = 0;

    if (ctx->state == 0) {
        ctx->keySum = s->keyOid;
        ctx->digest = static_cast<uint8_t*>(TirnSSL_Malloc(kSigDigestSize));
        if (ctx->digest == nullptr)
            return SignatureFailed(ctx, TC_ERR_MEMORY);
        ctx->state = 1;
    }
    if (ctx->state == 1) {
        // The RSASSA-PSS OID does not name a hash, which stands in the signature parameters, so
        // the row is found by the hash's own OID. Other signature OIDs, such as
        // sha256WithRSAEncryption, name it themselves.
        const SignatureHash* row = pss ? FindPssHash(static_cast<uint32_t>(tc_HashGetOidSum(cert->pssHash)))
                                       : FindSignatureHash(cert->signatureOid);
        if (row == nullptr || (row->sum == kSumMd5WithRsa && !IsLoadedTrustAnchor(cert, s)))
            return SignatureFailed(ctx, TC_ERR_HASH_TYPE);
        ret = tc_Hash(row->hash, cert->source + cert->tbsStart, cert->tbsEnd - cert->tbsStart, ctx->digest,
                      kSigDigestSize);
        if (ret < 0)
            return SignatureFailed(ctx, ret);
        ctx->hashSum = row->hashSum;
        ctx->digestSize = row->digestSize;
        ctx->state = 2;
    }
    if (ctx->state == 2) {
        uint32_t idx = 0;
        // PSS is an RSA scheme: an EC key with a PSS signature fails this test and the RSA one,
        // and ends as an unknown OID.
        if (ctx->keySum == TC_SUM_KEY_EC && !pss) {
            EccKey* key = nullptr;
            ret = NewKey(ctx, key, [&](EccKey* k) { return tc_EccKeyInit(k, cert->heap, ctx->devId); });
            if (ret == 0)
                ret = tc_EccPublicKeyDecode(s->publicKey, &idx, key, s->pubKeySize);
        } else if (ctx->keySum == TC_SUM_KEY_RSA) {
            RsaKey* key = nullptr;
            ret = NewKey(ctx, key, [&](RsaKey* k) { return tc_RsaKeyInit(k, cert->heap, ctx->devId); });
            if (ret < 0)
                return SignatureFailed(ctx, ret);
            // The in-place RSA calls overwrite their input, so they work on a copy and the
            // certificate buffer keeps the signature. The copy has to last until state 4 has
            // looked at ctx->opened.
            ctx->sigCopy = static_cast<uint8_t*>(TirnSSL_Malloc(kMaxRsaSignatureSize));
            if (ctx->sigCopy == nullptr)
                return SignatureFailed(ctx, TC_ERR_MEMORY);
            // Must stay ahead of the memcpy below, whose target holds kMaxRsaSignatureSize bytes.
            if (cert->sigLength > kMaxRsaSignatureSize)
                return SignatureFailed(ctx, TC_ERR_BUFFER);
            const uint8_t* n = nullptr;
            const uint8_t* e = nullptr;
            uint32_t nLen = 0;
            uint32_t eLen = 0;
            ret = tc_RsaPublicKeyDecodeRaw(s->publicKey, &idx, s->pubKeySize, &n, &nLen, &e, &eLen);
            if (ret == 0)
                ret = tc_RsaPublicKeyImportRaw(n, nLen, e, eLen, key);
            if (ret == 0)
                memcpy(ctx->sigCopy, cert->signature, cert->sigLength);
        } else {
            return SignatureFailed(ctx, TC_ERR_ASN_UNKNOWN_OID);
        }
        if (ret < 0)
            return SignatureFailed(ctx, ret);
        ctx->state = 3;
    }
    // Local to this call and not kept in ctx, so state 4 needs state 3 to have run in the same
    // call.
    int openedLen = 0;
    if (ctx->state == 3) {
        if (ctx->keySum == TC_SUM_KEY_EC) {
            ret = tc_EccVerifyHash(cert->signature, cert->sigLength, ctx->digest, static_cast<uint32_t>(ctx->digestSize),
                                   &ctx->eccResult, static_cast<EccKey*>(ctx->key));
        } else if (pss) {
            ret = tc_RsaPssVerifyInPlaceSalt(ctx->sigCopy, cert->sigLength, &ctx->opened, cert->pssHash,
                                             cert->pssMgf, cert->pssSaltLen, static_cast<RsaKey*>(ctx->key));
        } else {
            ret = tc_RsaVerifyInPlace(ctx->sigCopy, cert->sigLength, &ctx->opened, static_cast<RsaKey*>(ctx->key));
        }
        if (ret < 0)
            return SignatureFailed(ctx, TC_ERR_ASN_SIG_CONFIRM);
        // Has a use for RSA only. For EC a successful return says that the check ran, not that the
        // signature matched; that answer is in ctx->eccResult.
        openedLen = ret;
        ctx->state = 4;
    }
    if (ctx->state == 4) {
        bool good = false;
        if (ctx->keySum == TC_SUM_KEY_EC) {
            good = ctx->eccResult == 1;
        } else if (pss) {
            const int bits = tc_RsaOutputSize(static_cast<RsaKey*>(ctx->key)) * 8;
            good = tc_RsaPssCheckPaddingSalt(ctx->digest, static_cast<uint32_t>(ctx->digestSize), ctx->opened,
                                             static_cast<uint32_t>(openedLen), cert->pssHash, cert->pssSaltLen,
                                             bits) == 0;
        } else {
            uint8_t expected[asn::kMaxDigestSize + 32];
            // The expected DigestInfo is built and compared whole instead of parsing the opened
            // one, so a different header or an extra byte fails. For SHA-256 it is a 19-byte
            // header and the 32-byte digest, so openedLen must be 51.
            const int n = tc_DigestInfoEncode(expected, ctx->digest, static_cast<uint32_t>(ctx->digestSize),
                                              ctx->hashSum);
            good = n > 0 && n == openedLen && ctx->opened != nullptr &&
                   memcmp(expected, ctx->opened, static_cast<size_t>(n)) == 0;
        }
        // The verdict has to be settled before this, as the digest, the opened block and the key
        // it rests on are released here.
        FreeSignatureContext(ctx);
        if (!good)
            return TC_ERR_ASN_SIG_CONFIRM;
    }
    return 0;
}

void InitSignatureContext(SignatureContext* ctx, void* heap, int devId)
{
    if (ctx == nullptr)
        return;
    // Overwrites the pointers without freeing them, so it is meant for a fresh or released
    // context. Zeroing also sets state 0, where ConfirmSignature begins.
    memset(ctx, 0, sizeof(*ctx));
    ctx->heap = heap;
    ctx->devId = devId;
}

// Clears pointers and state but leaves heap and devId, so ConfirmSignature can start over on the
// same context without another init.
void FreeSignatureContext(SignatureContext* ctx)
{
    if (ctx == nullptr)
        return;
    TirnSSL_Free(ctx->digest);
    ctx->digest = nullptr;
    TirnSSL_Free(ctx->sigCopy);
    ctx->sigCopy = nullptr;
    // Only cleared, not freed: the RSA calls set it as a view, and it is no allocation of its own.
    ctx->opened = nullptr;
    if (ctx->key != nullptr) {
        if (ctx->keySum == TC_SUM_KEY_EC)
            tc_EccKeyFree(static_cast<EccKey*>(ctx->key));
        else
            tc_RsaKeyFree(static_cast<RsaKey*>(ctx->key));
        TirnSSL_Free(ctx->key);
        ctx->key = nullptr;
    }
    ctx->state = 0;
}

} // namespace tirn
