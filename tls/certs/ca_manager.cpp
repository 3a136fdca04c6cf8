// The CA manager: creation with its two locks, the reference count that
// contexts and applications share, the store of trusted CAs with its
// lookups, and the verification settings of contexts and connections.
#include "certs/ca_manager.h"

#include <string.h>

#include "certs/credentials.h"
#include "certs/verify.h"
#include "codec/der_buffer.h"
#include "internal/util.h"
#include "tirncrypt/asn.h"
#include "tirncrypt/error.h"
#include "tirncrypt/memory.h"
#include "tirnssl/credentials.h"

namespace tirn {
namespace {

// Bits of the manager's featureFlags. The disable calls clear them through ClearFeature, while the
// enable calls end in NotCompiledIn and set nothing.
constexpr uint8_t kFeatureA = 0x01;
constexpr uint8_t kFeatureB = 0x04;
constexpr int kCaCertContent = TC_DER_CA_CERT;

// The CA test for CAs that were not loaded by the application: a CA whose
// key may sign certificates, self-issued or not (RFC 5280 6.1.4 (n)).
bool IsUsableCa(const DecodedCert& cert)
{
    // A missing key usage extension restricts nothing, so the CA flag alone is enough. With the
    // extension present, the certificate-signing bit must be in it.
    return (cert.flags & CertFlags::kIsCa) &&
           (!(cert.flags & CertFlags::kKeyUsage) || (cert.keyUsage & kKeyUsageKeyCertSign));
}

// The key-size minimum the CA misses, or 0.
int KeySizeError(const CaManager* cm, const DecodedCert& cert)
{
    // Sizes are in bytes, and a key exactly at the minimum passes: with a minimum of 28, a 28-byte
    // EC key is accepted and a 27-byte one is not. A negative minimum refuses every key of that
    // type. Key types other than EC and RSA have no minimum here.
    if (cert.keyOid == TC_SUM_KEY_EC && (cm->minEccKeySz < 0 || cm->minEccKeySz > cert.keySize))
        return TIRNSSL_ERR_ECC_KEY_SIZE;
    if (cert.keyOid == TC_SUM_KEY_RSA && (cm->minRsaKeySz < 0 || cm->minRsaKeySz > cert.keySize))
        return TIRNSSL_ERR_RSA_KEY_SIZE;
    return 0;
}

// Moves what the signer keeps out of the parsed certificate.
void FillSigner(SignerRecord* s, DecodedCert& cert, int caType, const SignerRecord* verifiedBy)
{
    s->keyOid = cert.keyOid;
    // Ownership of the key moves to the signer. Clearing the pointer and the flag keeps
    // FreeDecodedCert from releasing memory the signer now holds, so the certificate's key can't
    // be used after this.
    if (cert.pubKeyStored) {
        s->publicKey = const_cast<uint8_t*>(cert.publicKey);
        s->pubKeySize = cert.pubKeySize;
        cert.publicKey = nullptr;
        cert.pubKeyStored = 0;
    }
    // The name moves only if the certificate owns it. Otherwise the signer is left without one,
    // rather than with a pointer to memory that it must not free.
    if (cert.flags & CertFlags::kOwnsCommonName) {
        s->name = const_cast<char*>(cert.commonName);
        s->nameLen = cert.commonNameLen;
        cert.commonName = nullptr;
        cert.flags &= ~CertFlags::kOwnsCommonName;
    }
    s->pathLength = cert.pathLength;
    s->maxPathLen = cert.maxPathLen;
    if (cert.flags & CertFlags::kPathLength)
        s->flags |= kSignerPathLength;
    if (cert.flags & CertFlags::kSelfSigned)
        s->flags |= kSignerSelfSigned;
    if (cert.flags & CertFlags::kPathSpent)
        s->flags |= kSignerPathSpent;
    // The name constraint lists change owner as well, so both pointers in the certificate are
    // cleared before its cleanup runs.
    s->permittedNames = cert.permittedNames;
    s->excludedNames = cert.excludedNames;
    cert.permittedNames = nullptr;
    cert.excludedNames = nullptr;
    memcpy(s->subjectNameHash, cert.subjectHash, kKeyIdSize);
    memcpy(s->subjectKeyIdHash, cert.subjectKeyId, kKeyIdSize);
    // Without the extension the signer gets every usage, the same reading as in IsUsableCa. Later
    // checks can then test the bits without asking whether the extension was there.
    s->keyUsage = (cert.flags & CertFlags::kKeyUsage) ? cert.keyUsage : kKeyUsageAll;
    s->caType = static_cast<uint8_t>(caType);
    s->verifiedBy = verifiedBy;
    s->keySize = cert.keySize;
    KeepCertDate(cert.notBefore, cert.notBeforeLen, &s->notBefore);
    KeepCertDate(cert.notAfter, cert.notAfterLen, &s->notAfter);
}

// Adds the parsed CA to the table and returns 0, also when its key id is already there. In that
// case the existing record stays as it is, caType included, and the cache callback does not run. A
// new record takes over the key, name and constraints from cert, so the caller may only free cert
// afterwards.
int StoreSigner(CaManager* cm, DecodedCert& cert, const DerBuffer* der, int caType, const SignerRecord* verifiedBy)
{
    if (tc_LockMutex(&cm->caLock) == 0) {
        const bool known = FindCaInRowLocked(cm, cert.subjectKeyId) != nullptr;
        tc_UnLockMutex(&cm->caLock);
        if (known)
            return 0;
    }
    SignerRecord* s = MakeSignerRecord(cm->heap);
    if (s == nullptr)
        return TIRNSSL_ERR_MEMORY;
    // The record is filled before the lock is taken, so lookups wait only for the two pointer
    // writes that link it in.
    FillSigner(s, cert, caType, verifiedBy);
    if (tc_LockMutex(&cm->caLock) != 0) {
        // FillSigner has already moved the key and names into the record, so freeing the record
        // releases them too.
        FreeSignerRecord(s, cm->heap);
        return TC_ERR_MUTEX;
    }
    // The row comes from the subject key id, the value the duplicate check above searches by. The
    // new record goes to the head of its row, and its next pointer is set before the row points to
    // it.
    SignerRecord** row = &cm->rows[CaRowOf(s->subjectKeyIdHash)];
    s->next = *row;
    *row = s;
    tc_UnLockMutex(&cm->caLock);
    // Outside the lock: the callback may look CAs up.
    if (cm->caCacheCallback != nullptr)
        cm->caCacheCallback(der->data, static_cast<int>(der->length), caType);
    return 0;
}

// Runs a context loader on a temporary context that uses cm in place of its
// own manager, without a reference of its own.
template <typename Load>
int WithBorrowedManager(CaManager* cm, Load load)
{
    if (cm == nullptr)
        return -1;
    SslContext* ctx = TirnSSL_CTX_NewEx(TirnSSL_Tls11ClientMethod(), nullptr);
    if (ctx == nullptr)
        return -1;
    // The temporary context was created with a manager of its own. Its reference is dropped here,
    // because the pointer is about to be overwritten.
    TirnSSL_CaManagerFree(ctx->caManager);
    ctx->caManager = cm;
    const int ret = load(ctx);
    // cm must be detached before the context is freed: the context took no reference on it, and
    // releasing one would take away a reference that belongs to the caller.
    ctx->caManager = nullptr;
    TirnSSL_CTX_Free(ctx);
    return ret;
}

int NotCompiledIn(const void* object)
{
    // The null test comes first, so a null object gives a bad-argument error. Any other object
    // gets the not-compiled-in error without being touched.
    return object == nullptr ? TC_ERR_BAD_ARG : TC_ERR_NOT_COMPILED_IN;
}

int ClearFeature(CaManager* cm, uint8_t bit)
{
    if (cm == nullptr)
        return TC_ERR_BAD_ARG;
    // Only the given bit is cleared: for 0x04 the mask is 0xFB, so the other flags stay. Clearing
    // a bit that is already clear also succeeds.
    cm->featureFlags &= static_cast<uint8_t>(~bit);
    return 1;
}

// Verify-mode bits into a context's or a connection's options: 0 is
// verify-none; otherwise the peer, no-certificate and except-PSK bits as
// given; a mode with none of them leaves all four clear.
template <typename Object>
void SetVerify(Object* obj, int mode, VerifyCallback callback)
{
    if (obj == nullptr)
        return;
    const bool none = mode == TIRN_VERIFY_NONE;
    // All four options are written on each call, so nothing from an earlier mode remains. The
    // callback is replaced too, and passing null removes the previous one.
    SetOption(obj, Option::VerifyNone, none);
    SetOption(obj, Option::VerifyPeer, !none && (mode & TIRN_VERIFY_PEER));
    SetOption(obj, Option::FailNoCert, !none && (mode & TIRN_VERIFY_FAIL_IF_NO_PEER_CERT));
    SetOption(obj, Option::FailNoCertExceptPsk, !none && (mode & TIRN_VERIFY_FAIL_EXCEPT_PSK));
    obj->verifyCallback = callback;
}

bool IsClientSide(const SslContext* ctx)
{
    // A context without a method does not count as a client, so RequireMutualAuth accepts it.
    return ctx->method != nullptr && ctx->method->side == kSideClient;
}

bool IsClientSide(const SslConnection* conn)
{
    return !IsServerSide(conn);
}

// Mutual authentication is a server's setting.
template <typename Object>
int RequireMutualAuth(Object* obj, int on)
{
    if (obj == nullptr)
        return TC_ERR_BAD_ARG;
    if (IsClientSide(obj))
        return TIRNSSL_ERR_SIDE;
    // Only the lowest bit of on counts: 1 turns the option on, 0 and 2 turn it off. Success is 0
    // here, not the 1 that the key-size setters return.
    SetOption(obj, Option::MutualAuth, on & 1);
    return 0;
}

// Takes bits and stores bytes, the unit KeySizeError compares in: 2048 becomes 256. Negative sizes
// and sizes that are not whole bytes, such as 2047, are refused before either field changes. Zero
// is accepted and sets no lower limit. The largest short divisible by 8 gives 4095, which fits
// both field types.
int SetMinKeySize(short bits, uint16_t* ctxField, int16_t* cmField)
{
    if (bits < 0 || bits % 8 != 0)
        return TC_ERR_BAD_ARG;
    *ctxField = static_cast<uint16_t>(bits / 8);
    if (cmField != nullptr)
        *cmField = static_cast<int16_t>(bits / 8);
    return 1;
}

} // namespace

// Parses the CA and applies the manager's rules without storing anything. AddUserCa relies on this
// to show the result to the callback before it decides how to add the CA.
int CheckCa(CaManager* cm, DecodedCert& cert, int caType, int verifyMode, const SignerRecord* verifiedBy)
{
    int ret = ParseCertKeepCopies(&cert, kCaCertContent, verifyMode, cm);
    if (ret == 0 && verifiedBy != nullptr) {
        // A CA learned from a chain keeps the budget its verifier left it,
        // also when it is self-issued (the re-parse has no issuer).
        cert.signer = const_cast<SignerRecord*>(verifiedBy);
        // This has to happen before StoreSigner, because FillSigner copies the path limits from
        // cert into the record.
        ApplyPathBudget(&cert, verifiedBy);
    }
    // The key size is checked even if parsing reported an error, and a size error then replaces
    // that one. In parse-only mode the check is skipped, which is how AddUserCa lets an accepted
    // CA with a short key through.
    if (verifyMode != kCertParseOnly) {
        const int sizeError = KeySizeError(cm, cert);
        if (sizeError != 0)
            ret = sizeError;
    }
    // A CA loaded by the user is exempt from the CA test. One that came from elsewhere must pass
    // IsUsableCa.
    if (ret == 0 && caType != kCaTrustedByUser && !IsUsableCa(cert))
        ret = TIRNSSL_ERR_NOT_CA;
    return ret;
}

// Takes over the DER buffer: it is released on success and on failure, so callers must not use or
// free it afterwards. Returns 0 or an error code.
int AddCa(CaManager* cm, DerBuffer** der, int caType, int verifyMode, const SignerRecord* verifiedBy)
{
    if (cm == nullptr || der == nullptr || *der == nullptr) {
        FreeDerBuffer(der);
        return TC_ERR_BAD_ARG;
    }
    DecodedCert cert;
    InitDecodedCert(&cert, (*der)->data, (*der)->length, cm->heap);
    int ret = CheckCa(cm, cert, caType, verifyMode, verifiedBy);
    if (ret == 0)
        ret = StoreSigner(cm, cert, *der, caType, verifiedBy);
    // Both are freed only now because StoreSigner moves fields out of cert and hands the DER bytes
    // to the cache callback.
    FreeDecodedCert(&cert);
    FreeDerBuffer(der);
    return ret;
}

// Lets the manager's verify callback judge a user's CA before it is added; without a callback this
// is plain AddCa. The buffer is consumed on each path, either here on refusal or by AddCa.
int AddUserCa(CaManager* cm, DerBuffer** der, int verifyMode)
{
    if (cm == nullptr || cm->verifyCallback == nullptr || der == nullptr || *der == nullptr)
        return AddCa(cm, der, kCaTrustedByUser, verifyMode);
    DecodedCert cert;
    InitDecodedCert(&cert, (*der)->data, (*der)->length, cm->heap);
    // This first pass only produces the error for the callback. AddCa decodes the buffer again, so
    // this certificate is freed before that.
    const int checked = CheckCa(cm, cert, kCaTrustedByUser, verifyMode, nullptr);
    const int verdict = RunManagerCallback(cm, (*der)->data, (*der)->length, &cert, checked);
    FreeDecodedCert(&cert);
    if (verdict != 0) {
        FreeDerBuffer(der);
        return verdict;
    }
    // The callback's acceptance overrides the dates and key sizes only; a
    // CA that does not parse still fails.
    return AddCa(cm, der, kCaTrustedByUser, checked == 0 ? verifyMode : kCertParseOnly);
}

int RunManagerCallback(CaManager* cm, const uint8_t* der, uint32_t derSz, const DecodedCert* cert, int error)
{
    if (cm == nullptr)
        return TC_ERR_BAD_ARG;
    // The certificate is presented as a chain of one entry. The entry and the arguments live on
    // this stack frame, so they are valid only during the call.
    const ChainEntry entry{der, derSz};
    VerifyArgs args{&entry, 1, 0, cert, false};
    return RunVerifyCallbacks(cm, nullptr, error, &args);
}

// Verifies one certificate against the manager's CAs and returns 1 on success, otherwise the
// error. If the manager has a callback, its verdict becomes the result: it can accept a
// certificate that failed or refuse one that passed. A non-zero imposedError is what the callback
// sees in place of the parse result.
int VerifyCertBuffer(CaManager* cm, const uint8_t* buffer, long size, int format, int imposedError)
{
    if (cm == nullptr || buffer == nullptr || size <= 0 || size > kMaxBufferSize)
        return TC_ERR_BAD_ARG;
    DerBuffer* pem = nullptr;
    const uint8_t* der = nullptr;
    uint32_t derSz = 0;
    int ret = DerOfInput(buffer, static_cast<uint32_t>(size), format, TC_DER_CERT, cm->heap, &pem, &der, &derSz);
    if (ret != 0)
        return ret;
    DecodedCert cert;
    InitDecodedCert(&cert, der, derSz, cm->heap);
    ret = ParseAndVerifyCert(&cert, TC_DER_CERT, kCertVerify, cm);
    // The callback sees the DER, whatever form the caller gave.
    if (cm->verifyCallback != nullptr)
        ret = RunManagerCallback(cm, der, derSz, &cert, imposedError != 0 ? imposedError : ret);
    FreeDecodedCert(&cert);
    FreeDerBuffer(&pem);
    return ret == 0 ? 1 : ret;
}

int IsCaKnown(CaManager* cm, const uint8_t* keyId)
{
    return FindCaByKeyId(cm, keyId) != nullptr ? 1 : 0;
}

} // namespace tirn

extern "C" {

CaManager* TirnSSL_CaManagerNewEx(void* heap)
{
    auto* cm = static_cast<CaManager*>(TirnSSL_Malloc(sizeof(CaManager)));
    if (cm == nullptr)
        return nullptr;
    // Zeroing gives empty CA rows, no callbacks and no feature bits. The single reference set next
    // belongs to the caller.
    memset(cm, 0, sizeof(*cm));
    cm->refCount = 1;
    // Both locks must exist: a manager whose count lock failed would take
    // it later anyway.
    if (tc_InitMutex(&cm->caLock) != 0) {
        TirnSSL_Free(cm);
        return nullptr;
    }
    if (tc_InitMutex(&cm->countLock) != 0) {
        tc_FreeMutex(&cm->caLock);
        TirnSSL_Free(cm);
        return nullptr;
    }
    cm->minRsaKeySz = tirn::Defaults::kMinRsaKeySz;
    cm->minEccKeySz = tirn::Defaults::kMinEccKeySz;
    cm->heap = heap;
    return cm;
}

CaManager* TirnSSL_CaManagerNew(void)
{
    return TirnSSL_CaManagerNewEx(nullptr);
}

void TirnSSL_CaManagerFree(CaManager* cm)
{
    if (cm == nullptr)
        return;
    if (tc_LockMutex(&cm->countLock) != 0)
        return;
    // The count is copied while the lock is held. After the unlock another holder may drop the
    // last reference and free cm, so the test must not read cm again. With two references the
    // first call leaves 1 and returns; the second reaches 0 and tears the manager down.
    const int32_t refs = --cm->refCount;
    tc_UnLockMutex(&cm->countLock);
    if (refs > 0)
        return;
    tirn::FreeSignerTable(cm->rows, tirn::kCaRows, cm->heap);
    tc_FreeMutex(&cm->caLock);
    tc_FreeMutex(&cm->countLock);
    TirnSSL_Free(cm);
}

// Returns 1 once the reference is taken. On 0 none was taken, so the caller must not pair it with
// a TirnSSL_CaManagerFree.
int TirnSSL_CaManagerAddReference(CaManager* cm)
{
    if (cm == nullptr)
        return 0;
    if (tc_LockMutex(&cm->countLock) != 0)
        return 0;
    cm->refCount++;
    tc_UnLockMutex(&cm->countLock);
    return 1;
}

CaManager* TirnSSL_CTX_GetCaManager(SslContext* ctx)
{
    // No reference is added. A caller that wants the manager to outlive the context has to call
    // TirnSSL_CaManagerAddReference itself.
    return ctx != nullptr ? ctx->caManager : nullptr;
}

int TirnSSL_CaManagerUnloadCas(CaManager* cm)
{
    if (cm == nullptr)
        return TC_ERR_BAD_ARG;
    if (tc_LockMutex(&cm->caLock) != 0)
        return TC_ERR_MUTEX;
    // The lock keeps lookups from walking rows that are being freed. Callbacks, key-size minimums
    // and the reference count are not touched.
    tirn::FreeSignerTable(cm->rows, tirn::kCaRows, cm->heap);
    tc_UnLockMutex(&cm->caLock);
    return 1;
}

int TirnSSL_CTX_UnloadCas(SslContext* ctx)
{
    if (ctx == nullptr || ctx->caManager == nullptr)
        return TC_ERR_BAD_ARG;
    // The store belongs to the manager, so other contexts that share it lose these CAs too.
    return TirnSSL_CaManagerUnloadCas(ctx->caManager);
}

void TirnSSL_CaManagerSetVerify(CaManager* cm, VerifyCallback callback)
{
    if (cm != nullptr)
        cm->verifyCallback = callback;
}

void TirnSSL_CTX_SetCaCacheCallback(SslContext* ctx, CaCacheCallback callback)
{
    // Stored in the manager, so it also reports CAs added through other contexts that share it.
    if (ctx != nullptr && ctx->caManager != nullptr)
        ctx->caManager->caCacheCallback = callback;
}

int TirnSSL_CaManagerLoadCaBuffer(CaManager* cm, const uint8_t* buf, long size, int format)
{
    return tirn::WithBorrowedManager(cm, [&](SslContext* ctx) { return TirnSSL_CTX_LoadCaBuffer(ctx, buf, size, format); });
}

int TirnSSL_CaManagerLoadCaLocations(CaManager* cm, const char* file, const char* directory)
{
    return tirn::WithBorrowedManager(
        cm, [&](SslContext* ctx) { return TirnSSL_CTX_LoadCaLocationsWithFlags(ctx, file, directory, 0); });
}

int TirnSSL_CaManagerVerifyBuffer(CaManager* cm, const uint8_t* buf, long size, int format)
{
    return tirn::VerifyCertBuffer(cm, buf, size, format, 0);
}

int TirnSSL_CaManagerVerifyFile(CaManager* cm, const char* path, int format)
{
    tirn::CredentialFile file;
    const int ret = file.Read(path);
    if (ret != 0)
        return ret;
    return tirn::VerifyCertBuffer(cm, file.Data(), file.Size(), format, 0);
}

int TirnSSL_CaManagerEnableFeatureA(CaManager* cm)
{
    return tirn::NotCompiledIn(cm);
}

int TirnSSL_CaManagerDisableFeatureA(CaManager* cm)
{
    return tirn::ClearFeature(cm, tirn::kFeatureA);
}

int TirnSSL_CaManagerEnableFeatureB(CaManager* cm)
{
    return tirn::NotCompiledIn(cm);
}

int TirnSSL_CaManagerDisableFeatureB(CaManager* cm)
{
    return tirn::ClearFeature(cm, tirn::kFeatureB);
}

int TirnSSL_CaManagerFeatureStub1(void* object)
{
    return tirn::NotCompiledIn(object);
}

int TirnSSL_CaManagerFeatureStub2(void* object)
{
    return tirn::NotCompiledIn(object);
}

int TirnSSL_CaManagerFeatureStub3(void* object)
{
    return tirn::NotCompiledIn(object);
}

int TirnSSL_CaManagerFeatureStub4(void* object)
{
    return tirn::NotCompiledIn(object);
}

void TirnSSL_CTX_SetVerify(SslContext* ctx, int mode, VerifyCallback callback)
{
    tirn::SetVerify(ctx, mode, callback);
}

void TirnSSL_SetVerify(SslConnection* conn, int mode, VerifyCallback callback)
{
    tirn::SetVerify(conn, mode, callback);
}

void TirnSSL_SetVerifyContext(SslConnection* conn, void* arg)
{
    if (conn != nullptr)
        conn->verifyCtx = arg;
}

void TirnSSL_VerifyNoOp(SslConnection* /*conn*/, int /*value*/) {}

void TirnSSL_CTX_SetVerifyDepth(SslContext* ctx, int depth)
{
    // The unsigned comparison covers both ends: -1 becomes a huge value and is ignored just like a
    // depth above the maximum. The old depth then stays, and the caller is not told.
    if (ctx != nullptr && static_cast<unsigned>(depth) <= static_cast<unsigned>(tirn::Defaults::kMaxVerifyDepth))
        ctx->verifyDepth = static_cast<uint8_t>(depth);
}

int TirnSSL_CTX_GetVerifyDepth(SslContext* ctx)
{
    return ctx == nullptr ? TC_ERR_BAD_ARG : int{tirn::Defaults::kMaxVerifyDepth};
}

int TirnSSL_GetVerifyDepth(SslConnection* conn)
{
    return conn == nullptr ? TC_ERR_BAD_ARG : int{tirn::Defaults::kMaxVerifyDepth};
}

int TirnSSL_CTX_RequireMutualAuth(SslContext* ctx, int on)
{
    return tirn::RequireMutualAuth(ctx, on);
}

int TirnSSL_RequireMutualAuth(SslConnection* conn, int on)
{
    return tirn::RequireMutualAuth(conn, on);
}

int TirnSSL_CTX_SetMinRsaKeySize(SslContext* ctx, short bits)
{
    if (ctx == nullptr)
        return TC_ERR_BAD_ARG;
    // The limit is also written to the manager, where KeySizeError reads it when CAs are added. It
    // therefore applies to every context sharing that manager.
    return tirn::SetMinKeySize(bits, &ctx->minRsaKeySz, ctx->caManager ? &ctx->caManager->minRsaKeySz : nullptr);
}

int TirnSSL_CTX_SetMinEccKeySize(SslContext* ctx, short bits)
{
    if (ctx == nullptr)
        return TC_ERR_BAD_ARG;
    return tirn::SetMinKeySize(bits, &ctx->minEccKeySz, ctx->caManager ? &ctx->caManager->minEccKeySz : nullptr);
}

int TirnSSL_SetMinRsaKeySize(SslConnection* conn, short bits)
{
    // The null manager field keeps the change to this connection; the shared manager's minimum for
    // CAs stays as it was.
    return conn == nullptr ? TC_ERR_BAD_ARG : tirn::SetMinKeySize(bits, &conn->minRsaKeySz, nullptr);
}

int TirnSSL_SetMinEccKeySize(SslConnection* conn, short bits)
{
    return conn == nullptr ? TC_ERR_BAD_ARG : tirn::SetMinKeySize(bits, &conn->minEccKeySz, nullptr);
}

} // extern "C"
