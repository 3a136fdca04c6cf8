// Connections: creation from a context's settings, and the release paths
// that run after the handshake and when the connection is freed. Every free
// clears what it freed, since both paths may run on one connection and on
// a half-made one.
#include <string.h>
#include <unistd.h>

#include <initializer_list>

#include "core/internal.h"
#include "codec/der_buffer.h"
#include "internal/util.h"
#include "keys/record_mac.h"
#include "keys/suites.h"
#include "tirncrypt/error.h"
#include "tirncrypt/memory.h"

namespace tirn {
namespace {

// data points into the struct itself, so an SslConnection must stay where it was made: a byte copy
// would still point at the old one's area.
void InitBuffer(IoBuffer& b)
{
    b.data = b.staticArea;
    b.size = kStaticBufferSize;
}

void ReleaseBuffer(IoBuffer& b)
{
    // data may stand offset bytes past the start of its allocation; going back by offset gives the
    // pointer that has to be freed.
    if (b.dynamic)
        TirnSSL_Free(b.data - b.offset);
    // This also sets dynamic to 0, so a second release frees nothing. InitBuffer must follow, or
    // data would stay null.
    memset(&b, 0, sizeof(b));
    InitBuffer(b);
}

// Takes the pointer by reference, so the owner's field itself turns null and a later release path
// finds nothing to free.
template <typename T>
void FreeAndClear(T*& p)
{
    TirnSSL_Free(p);
    p = nullptr;
}

// len must still be the size of p on entry, since it sets how many bytes are wiped.
void FreeWiped(uint8_t*& p, uint32_t& len)
{
    if (p != nullptr)
        SecureZero(p, len);
    FreeAndClear(p);
    len = 0;
}

// Copies one of the context's buffers into one the connection owns, so a
// later reload of the context cannot free what the connection uses.
int CopyDer(DerBuffer** out, const DerBuffer* in, void* heap)
{
    // The old copy goes first, so a repeated call does not leak it, and a null source leaves the
    // connection without that buffer.
    FreeDerBuffer(out);
    if (in == nullptr)
        return 0;
    if (AllocDerBuffer(out, in->length, in->type, heap) != 0)
        return TC_ERR_MEMORY;
    if (in->length > 0)
        memcpy((*out)->data, in->data, in->length);
    return 0;
}

int CopyBytes(uint8_t** out, uint32_t* outSz, const uint8_t* in, uint32_t inSz)
{
    TirnSSL_Free(*out);
    *out = nullptr;
    *outSz = 0;
    if (in == nullptr)
        return 0;
    *out = static_cast<uint8_t*>(TirnSSL_Malloc(inSz > 0 ? inSz : 1));
    // At least one byte was asked for, so null means out of memory even for an empty input, where
    // a request for 0 bytes might return null by itself. The size is still 0 on this path.
    if (*out == nullptr)
        return TC_ERR_MEMORY;
    memcpy(*out, in, inSz);
    *outSz = inSz;
    return 0;
}

// Seeding a generator reads the OS device and runs the health test, which
// costs a short handshake as much as its own work: a context keeps a few
// seeded generators of finished connections for the next ones. Hash_DRBG
// state gives nothing of its earlier output away, and a generator is only
// ever taken up in the process that seeded it.
RngState* TakeSpareRng(SslContext* ctx)
{
    // The lock is the one that guards the context's reference count. Without it there is simply no
    // spare, and InitSslConnection seeds a generator of its own.
    if (ctx->mutexError != 0 || tc_LockMutex(&ctx->countMutex) != 0)
        return nullptr;
    RngState* rng = nullptr;
    int32_t pid = 0;
    if (ctx->spareRngCount > 0) {
        // Taken from the end: a count of 3 drops to 2 and slot 2 is handed out. Emptying the slot
        // under the lock keeps two connections from getting one generator.
        const int32_t last = --ctx->spareRngCount;
        rng = ctx->spareRngs[last];
        pid = ctx->spareRngPids[last];
        ctx->spareRngs[last] = nullptr;
    }
    tc_UnLockMutex(&ctx->countMutex);
    // After a fork the child holds copies of the spares. Using one in both processes would give
    // both the same random bytes, so a spare recorded under another process id is freed and the
    // caller gets null.
    if (rng != nullptr && pid != static_cast<int32_t>(getpid())) {
        tc_FreeRng(rng);
        FreeAndClear(rng);
    }
    return rng;
}

// True means the context now owns rng; on false it stays the caller's to free. A generator whose
// status is not OK is refused, as is one that finds the kSpareRngs slots full.
bool KeepSpareRng(SslContext* ctx, RngState* rng)
{
    if (ctx == nullptr || rng->status != TC_RNG_STATUS_OK || ctx->mutexError != 0 ||
        tc_LockMutex(&ctx->countMutex) != 0)
        return false;
    const bool kept = ctx->spareRngCount < kSpareRngs;
    if (kept) {
        ctx->spareRngs[ctx->spareRngCount] = rng;
        ctx->spareRngPids[ctx->spareRngCount] = static_cast<int32_t>(getpid());
        ctx->spareRngCount++;
    }
    tc_UnLockMutex(&ctx->countMutex);
    return kept;
}

void FreeOwnRng(SslConnection* conn)
{
    // Without OwnRng the generator is not the connection's to free, so it is left alone.
    if (!HasOption(conn, Option::OwnRng))
        return;
    // A generator the context took is only forgotten here, and the lines below then find null.
    // This needs conn->ctx, so it has to run before the connection lets go of its context.
    if (conn->rng != nullptr && KeepSpareRng(conn->ctx, conn->rng))
        conn->rng = nullptr;
    if (conn->rng != nullptr)
        tc_FreeRng(conn->rng);
    FreeAndClear(conn->rng);
    ClearOption(conn, Option::OwnRng);
}

// The peer's RSA key and the three ECC keys, with their presence bytes.
void FreePeerKeys(SslConnection* conn)
{
    // Each presence byte drops with its key, so that none goes on announcing a key that is gone.
    FreeKey(conn->handshake.peerRsaKey);
    conn->handshake.peerRsaKeyPresent = 0;
    FreeKey(conn->handshake.peerEccKey);
    conn->handshake.peerEccKeyPresent = 0;
    FreeKey(conn->handshake.peerEccDsaKey);
    conn->handshake.peerEccDsaKeyPresent = 0;
    FreeKey(conn->handshake.eccTempKey);
    conn->handshake.eccTempKeyPresent = 0;
}

void FreeDhValues(SslConnection* conn)
{
    // Only the private value is wiped; the public ones are just freed.
    FreeWiped(conn->handshake.dhPrivate, conn->handshake.dhPrivateSz);
    FreeAndClear(conn->handshake.dhPublic);
    conn->handshake.dhPublicSz = 0;
    FreeAndClear(conn->handshake.dhPeerPublic);
    conn->handshake.dhPeerPublicSz = 0;
    // P and G are freed only when dhOwned says they are the connection's own copies, as
    // CopyContextSettings makes them. Borrowed ones are merely forgotten below.
    if (conn->handshake.dhOwned) {
        FreeAndClear(conn->handshake.dhP);
        FreeAndClear(conn->handshake.dhG);
        conn->handshake.dhOwned = 0;
    }
    conn->handshake.dhP = nullptr;
    conn->handshake.dhG = nullptr;
    conn->handshake.dhPSz = 0;
    conn->handshake.dhGSz = 0;
}

} // namespace

// Also runs in the middle of a handshake: ReadCertificateMessage calls it right after ChainReader
// has stored the peer's key. The peer keys must therefore stay out of it; FreePeerKeys releases
// those.
void FreeKeyExchangeTemporaries(SslConnection* conn)
{
    FreeAndClear(conn->handshake.signedData);
    conn->handshake.signedDataSz = 0;
    FreeAndClear(conn->handshake.digest);
    conn->handshake.digestSz = 0;
    // hsKeyKind tells what type of key hsKey points to, so it must not be changed before this
    // call.
    FreeKeyObject(conn, conn->handshake.hsKeyKind, &conn->handshake.hsKey);
    FreeKey(conn->handshake.dhKey);
}

void ResetCipherSpec(CipherSpec* cs)
{
    memset(cs, 0, sizeof(*cs));
    // The choices below get a mark of their own, so that a connection without a suite is not taken
    // for one whose choices are 0.
    cs->bulkCipher = kNotChosen;
    cs->cipherType = kNotChosen;
    cs->macAlgorithm = kNotChosen;
    cs->kea = kNotChosen;
    cs->sigAlgo = kNotChosen;
}

void ResetCipherStates(SslConnection* conn)
{
    // This forgets the cipher objects without freeing them, so it suits only a connection that has
    // none yet, as in InitSslConnection. For a live one FreeCipherStates must come first.
    memset(&conn->writeCipher, 0, sizeof(conn->writeCipher));
    memset(&conn->readCipher, 0, sizeof(conn->readCipher));
    conn->poly1305 = nullptr;
    conn->poly1305SetUp = 0;
}

// The cipher objects' own free calls keep their key schedules; they are
// wiped here before release.
void FreeCipherStates(SslConnection* conn)
{
    for (CipherState* cs : {&conn->writeCipher, &conn->readCipher}) {
        // The order matters: tc_AesFree needs the object intact, the wipe needs the memory still
        // allocated, and the release comes last.
        if (cs->aes != nullptr) {
            tc_AesFree(cs->aes);
            SecureZero(cs->aes, sizeof(*cs->aes));
        }
        FreeAndClear(cs->aes);
        FreeAndClear(cs->additional);
        if (cs->nonce != nullptr)
            SecureZero(cs->nonce, kAeadNonceSize);
        FreeAndClear(cs->nonce);
        if (cs->chacha != nullptr)
            SecureZero(cs->chacha, sizeof(*cs->chacha));
        FreeAndClear(cs->chacha);
        cs->step = 0;
        cs->setUp = 0;
    }
    if (conn->poly1305 != nullptr)
        SecureZero(conn->poly1305, sizeof(*conn->poly1305));
    FreeAndClear(conn->poly1305);
    conn->poly1305SetUp = 0;
}

void FreeOwnCredentials(SslConnection* conn)
{
    // These are the copies made by CopyDer; the context's own certificate and key are not touched.
    FreeDerBuffer(&conn->handshake.certificate);
    FreeDerBuffer(&conn->handshake.privateKey);
    FreeDerBuffer(&conn->handshake.certChain);
    conn->handshake.chainCount = 0;
}

void FreeHandshakeSecrets(SslConnection* conn, int keepSessionId)
{
    HandshakeSecrets* hs = conn->secrets;
    // Null for a shared connection, which gets no secrets, and on a second run after the first has
    // released them.
    if (hs == nullptr)
        return;
    // The session id outlives the secrets only through this copy, so it is taken before hs is
    // wiped.
    if (keepSessionId) {
        memcpy(conn->session.sessionId, hs->sessionId, kSessionIdSize);
        conn->session.sessionIdSz = hs->sessionIdSz;
    }
    // TLS 1.3 leaves its handshake secret here until the end.
    if (hs->preMaster != nullptr)
        SecureZero(hs->preMaster, kPreMasterSize);
    // Goes before the wipe of hs, which would erase the only pointer to this buffer. The whole
    // kPreMasterSize bytes were wiped above, however many were in use.
    FreeAndClear(hs->preMaster);
    SecureZero(hs, sizeof(*hs));
    FreeAndClear(conn->secrets);
}

void ReleaseHandshakeState(SslConnection* conn)
{
    FreeAndClear(conn->handshake.suites);
    FreeHandshakeHashes(conn);
    FreeExtensionList(&conn->handshake.extensions);
    FreeKeyExchangeTemporaries(conn);
    FreePeerKeys(conn);
    FreeDhValues(conn);
    FreeOwnCredentials(conn);
    FreeDerBuffer(&conn->handshake.tls13CertExtensions);
    // Comes last, as it erases the pointers the calls above need. Afterwards suites is null, so
    // InitConnectionSuites answers TC_ERR_BAD_ARG, and the connection no longer has a certificate
    // or private key.
    SecureZero(&conn->handshake, sizeof(conn->handshake));
}

void FreeHandshakeResources(SslConnection* conn)
{
    if (conn->input.dynamic)
        ShrinkInputBuffer(conn, 0);
    // The CBC explicit IVs and GCM nonces of TLS 1.1/1.2 records still draw
    // from the generator.
    const bool tls11or12 = HasOption(conn, Option::Tls11) && !HasOption(conn, Option::Tls13);
    // With Tls11 set, Tls13 not set and an AEAD suite, the generator stays until
    // FreeSslConnectionResources. With Tls13 set it goes now, perhaps to the context's spares.
    const bool needsRng = tls11or12 && (conn->cipherSpec.cipherType == kCipherTypeBlock ||
                                        conn->cipherSpec.cipherType == kCipherTypeAead);
    if (!needsRng)
        FreeOwnRng(conn);
    // With KeepArrays the secrets stay readable after the handshake and are released with the
    // connection.
    if (!HasOption(conn, Option::KeepArrays))
        FreeHandshakeSecrets(conn, 1);
    ReleaseHandshakeState(conn);
}

// Repeats several steps of FreeHandshakeResources for what was kept then, or for a connection
// whose handshake never ended. What has already been released is null by now and is passed over.
void FreeSslConnectionResources(SslConnection* conn)
{
    FreeCipherStates(conn);
    DropHandshakeFragment(conn);
    FreeHandshakeSecrets(conn, 1);
    ReleaseHandshakeState(conn);
    FreeOwnRng(conn);
    TirnSSL_Free(conn->domainName);
    conn->domainName = nullptr;
    SecureZero(&conn->keys, sizeof(conn->keys));
    SecureZero(&conn->record, sizeof(conn->record));
    SecureZero(conn->clientTrafficSecret, sizeof(conn->clientTrafficSecret));
    SecureZero(conn->serverTrafficSecret, sizeof(conn->serverTrafficSecret));
    ReleaseBuffer(conn->input);
    ReleaseBuffer(conn->output);
}

void FreeSslConnection(SslConnection* conn)
{
    // Resources first: the context must outlive everything that came from it.
    FreeSslConnectionResources(conn);
    // ctx is null when creation failed before CopyContextSettings took its reference; then there
    // is none to give back.
    SslContext* ctx = conn->ctx;
    conn->ctx = nullptr;
    if (ctx != nullptr)
        FreeSslContext(ctx);
    // The wipe waits until the pointers in conn have been used, and covers whatever the steps
    // above left in the struct.
    SecureZero(conn, sizeof(*conn));
    TirnSSL_Free(conn);
}

// Writes into handshake.suites, which must exist. The version, side and key options it reads must
// be set before, and a later change to them needs another call.
void RebuildSuites(SslConnection* conn)
{
    const bool client = !IsServerSide(conn);
    // A client always offers the DHE suites; a server only with parameters.
    BuildDefaultSuites(conn->handshake.suites, conn->version, true, client || HasOption(conn, Option::DhParams),
                       HasOption(conn, Option::EcdsaCert), HasOption(conn, Option::EccKey),
                       HasOption(conn, Option::StaticEccKey), client ? kSideClient : kSideServer);
}

int InitConnectionSuites(SslConnection* conn)
{
    if (conn == nullptr || conn->handshake.suites == nullptr)
        return TC_ERR_BAD_ARG;
    RebuildSuites(conn);
    // A server connection may get its certificate and key after creation
    // (or run without them); the handshake refuses one that has none.
    return 0;
}

// A shared connection brings no suite list of its own, so it skips the suite steps. On an error
// the settings made so far stay in place for FreeSslConnection to release.
int CopyContextSettings(SslConnection* conn, SslContext* ctx, int shared)
{
    if (conn == nullptr || ctx == nullptr || (!shared && conn->handshake.suites == nullptr))
        return TC_ERR_BAD_ARG;
    if (conn->ctx != nullptr) {
        SslContext* old = conn->ctx;
        conn->ctx = nullptr;
        TirnSSL_CTX_Free(old);
    }
    if (tc_LockMutex(&ctx->countMutex) != 0)
        return TC_ERR_MUTEX;
    // A negative count is treated as no reference at all: -1 becomes 1, while 2 becomes 3.
    ctx->refCount = ctx->refCount < 0 ? 1 : ctx->refCount + 1;
    tc_UnLockMutex(&ctx->countMutex);
    // Set only once the reference is counted. If the lock fails, ctx stays null and
    // FreeSslConnection will not give back a reference that was never taken.
    conn->ctx = ctx;

    const SslMethod* m = ctx->method;
    conn->version = {m->major, m->minor};
    conn->ecdheKeySz = ctx->ecdheKeySz;
    conn->eccCurveId = ctx->eccCurveId;
    conn->certKeyCurve = ctx->certKeyCurve;
    conn->sessionTimeout = ctx->sessionTimeout;
    conn->verifyCallback = ctx->verifyCallback;
    SetOption(conn, Option::Side, m->side == kSideClient ? kSideClient : kSideServer);
    if (m->downgrade)
        SetOption(conn, Option::Downgrade);
    conn->minDowngrade = ctx->minDowngrade;
    // Version, side and options all have to be in place before InitConnectionSuites at the end,
    // which builds the suite list from them.
    CopyContextOptions(conn, ctx, CopyStage::WithSettings);
    conn->minDhKeySz = ctx->minDhKeySz;
    conn->maxDhKeySz = ctx->maxDhKeySz;
    conn->minRsaKeySz = ctx->minRsaKeySz;
    conn->minEccKeySz = ctx->minEccKeySz;
    // The callbacks and the depth come before the suites, whose result ends
    // this call.
    conn->recvCallback = ctx->recvCallback;
    conn->sendCallback = ctx->sendCallback;
    conn->verifyDepth = ctx->verifyDepth;

    if (CopyDer(&conn->handshake.certificate, ctx->certificate, conn->heap) != 0 ||
        CopyDer(&conn->handshake.certChain, ctx->certChain, conn->heap) != 0 ||
        CopyDer(&conn->handshake.privateKey, ctx->privateKey, conn->heap) != 0)
        return TC_ERR_MEMORY;
    conn->handshake.chainCount = ctx->chainCount;
    conn->handshake.keyDesc = ctx->keyDesc;
    conn->handshake.keySize = ctx->keySize;
    conn->handshake.keyDevId = ctx->keyDevId;
    if (CopyBytes(&conn->handshake.dhP, &conn->handshake.dhPSz, ctx->dhP, ctx->dhPSz) != 0 ||
        CopyBytes(&conn->handshake.dhG, &conn->handshake.dhGSz, ctx->dhG, ctx->dhGSz) != 0) {
        // P may have been copied when G runs out of memory. Without the mark, FreeDhValues would
        // take that copy for a borrowed one and leak it.
        conn->handshake.dhOwned = 1;
        return TC_ERR_MEMORY;
    }
    conn->handshake.dhOwned = conn->handshake.dhP != nullptr || conn->handshake.dhG != nullptr;

    if (!shared) {
        // The list is copied by value, so a change to the connection's suites does not reach the
        // context.
        if (ctx->suites != nullptr)
            *conn->handshake.suites = *ctx->suites;
        else
            memset(conn->handshake.suites, 0, sizeof(*conn->handshake.suites));
        return InitConnectionSuites(conn);
    }
    return 0;
}

int InitSslConnection(SslConnection* conn, SslContext* ctx, int shared)
{
    // Comes before anything that can fail: the release paths tell by null pointers and unset
    // options what a half-made connection lacks.
    memset(conn, 0, sizeof(*conn));
    conn->heap = ctx->heap;
    InitBuffer(conn->input);
    InitBuffer(conn->output);
    conn->readFd = -1;
    conn->writeFd = -1;
    // These point at the connection's own descriptor fields, so a descriptor stored there later is
    // seen through them.
    conn->readIoCtx = &conn->readFd;
    conn->writeIoCtx = &conn->writeFd;
    conn->devId = ctx->devId;
    SetOption(conn, Option::DhKeyTest);
    conn->cipher.conn = conn;
    conn->macHook = Ssl3RecordMac;

    CopyContextOptions(conn, ctx, CopyStage::AtCreation);
    if (ctx->groupCount > 0) {
        // The copy is cut to the kMaxGroups entries taken here, however many the context counts.
        const int n = ctx->groupCount > kMaxGroups ? kMaxGroups : ctx->groupCount;
        memcpy(conn->groups, ctx->groups, sizeof(ctx->groups[0]) * static_cast<size_t>(n));
        conn->groupCount = static_cast<uint8_t>(n);
    }
    if (ctx->userChoseGroups & 1)
        SetOption(conn, Option::UserGroups);

    ResetCipherStates(conn);
    // -1 stands for no alert yet, because 0 is a real alert code, close_notify.
    conn->alertReceived = {-1, -1};
    conn->alertSent = {-1, -1};
    ResetCipherSpec(&conn->cipherSpec);

    // A shared connection goes without secrets and suites. For the others the suite list must
    // exist before CopyContextSettings, which refuses a null one.
    if (!shared) {
        conn->secrets = static_cast<HandshakeSecrets*>(TirnSSL_Malloc(sizeof(HandshakeSecrets)));
        if (conn->secrets == nullptr)
            return TC_ERR_MEMORY;
        memset(conn->secrets, 0, sizeof(*conn->secrets));
        conn->secrets->preMasterSz = kPreMasterSize;
        conn->secrets->preMaster = static_cast<uint8_t*>(TirnSSL_Malloc(kPreMasterSize));
        if (conn->secrets->preMaster == nullptr)
            return TC_ERR_MEMORY;
        memset(conn->secrets->preMaster, 0, kPreMasterSize);
        conn->handshake.suites = static_cast<SslSuites*>(TirnSSL_Malloc(sizeof(SslSuites)));
        if (conn->handshake.suites == nullptr)
            return TC_ERR_MEMORY;
        memset(conn->handshake.suites, 0, sizeof(*conn->handshake.suites));
    }

    const int ret = CopyContextSettings(conn, ctx, shared);
    if (ret != 0)
        return ret;
    // The version is known only now, since CopyContextSettings takes it from the context's method.
    if (conn->version.major == kDatagramMajor)
        SetOption(conn, Option::Datagram);

    // A spare from the context saves the seeding. From here on the connection owns it, hence
    // OwnRng.
    if (conn->rng == nullptr && (conn->rng = TakeSpareRng(ctx)) != nullptr)
        SetOption(conn, Option::OwnRng);
    if (conn->rng == nullptr) {
        conn->rng = static_cast<RngState*>(TirnSSL_Malloc(sizeof(RngState)));
        if (conn->rng == nullptr)
            return TC_ERR_MEMORY;
        memset(conn->rng, 0, sizeof(*conn->rng));
        // Set before seeding, so that FreeOwnRng also releases a generator whose seeding fails.
        SetOption(conn, Option::OwnRng);
        const int rngRet = tc_InitRngWithHeap(conn->rng, conn->heap);
        if (rngRet != 0)
            return rngRet;
    }
    return InitHandshakeHashes(conn);
}

bool IsTls(const SslConnection* conn)
{
    // Minor 0 is SSLv3, which is not TLS. Datagram versions have another major number and answer
    // false here too.
    return conn->version.major == kSslMajor && conn->version.minor != 0;
}

bool IsAtLeastTls12(const SslConnection* conn)
{
    // Datagram connections answer false whatever their minor number.
    return conn->version.major == kSslMajor && conn->version.minor > kTls11Minor;
}

bool IsAtLeastTls13(uint16_t version)
{
    // The major number is in the low byte, the reverse of the order on the wire: TLS 1.3, major 3
    // and minor 4, comes in as 0x0403, not 0x0304.
    const uint8_t major = static_cast<uint8_t>(version & 0xff);
    const uint8_t minor = static_cast<uint8_t>(version >> 8);
    return major == kSslMajor && minor >= kTls13Minor;
}

bool MethodIsAtLeastTls13(const SslConnection* conn)
{
    // Asks what the context's method stands for, not conn->version, which is a separate copy. The
    // connection must still hold its context.
    const SslMethod* m = conn->ctx->method;
    return IsAtLeastTls13(VersionValue({m->major, m->minor}));
}

} // namespace tirn

extern "C" {

SslConnection* TirnSSL_NewConnection(SslContext* ctx)
{
    if (ctx == nullptr)
        return nullptr;
    auto* conn = static_cast<SslConnection*>(TirnSSL_Malloc(sizeof(SslConnection)));
    if (conn == nullptr)
        return nullptr;
    // A failed start is undone by the ordinary release path, which copes with whatever part of the
    // connection was made.
    if (tirn::InitSslConnection(conn, ctx, 0) != 0) {
        tirn::FreeSslConnection(conn);
        return nullptr;
    }
    return conn;
}

void TirnSSL_FreeConnection(SslConnection* conn)
{
    if (conn != nullptr)
        tirn::FreeSslConnection(conn);
}

} // extern "C"
