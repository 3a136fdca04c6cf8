// Simple settings and queries of contexts and connections: each stores or
// reads one field or option bit.
#include "core/internal.h"
#include "tirncrypt/error.h"

namespace tirn {
namespace {

// Negative, so it can be told apart from the 0 and 1 the other calls return on success.
constexpr int kNotAvailable = -3;
// Both bounds are inclusive and in bytes: 28 and 66 pass, 27 and 67 are refused.
constexpr uint16_t kMinEcdheKeySz = 28;
constexpr uint16_t kMaxEcdheKeySz = 66;
// Selects the kind in the low 6 bits of keyDesc; the top two bits are ignored, so 0x43 and 0x03
// both read as kind 3.
constexpr uint8_t kKeyKindMask = 0x3f;
constexpr uint8_t kKeyKindEcdsa = 3;

// Takes the caller's int unnarrowed, so a value such as 0x103 is refused here rather than cut down
// to 3 by the later cast to uint8_t.
bool ValidMinVersion(int v)
{
    return v == kTls11Minor || v == kTls12Minor || v == kTls13Minor;
}

bool ValidEcdheKeySize(uint16_t size)
{
    return size >= kMinEcdheKeySz && size <= kMaxEcdheKeySz;
}

// Dereferences conn, so every caller tests for null first.
bool HandshakeDone(const SslConnection* conn)
{
    return conn->handshakeState == kHandshakeDone;
}

// The settings a context and a connection share, written once for both.
template <typename Object>
int SetFlag(Object* obj, Option o, bool on)
{
    if (obj == nullptr)
        return TC_ERR_BAD_ARG;
    SetOption(obj, o, on);
    return 1;
}

// A refused value leaves the earlier minimum in place. Only the downgrade floor changes; the
// version field is not touched.
template <typename Object>
int SetMinDowngrade(Object* obj, int v)
{
    if (obj == nullptr || !ValidMinVersion(v))
        return TC_ERR_BAD_ARG;
    obj->minDowngrade = static_cast<uint8_t>(v);
    return 1;
}

template <typename Object>
int SetDeviceId(Object* obj, int devId)
{
    if (obj == nullptr)
        return TC_ERR_BAD_ARG;
    obj->devId = devId;
    return 1;
}

} // namespace

// Caps from above only: zero and negative n come back unchanged.
int ClampToMaxRecordSize(const SslConnection* conn, int n)
{
    (void)conn;
    return n < kMaxRecordPlaintext ? n : kMaxRecordPlaintext;
}

} // namespace tirn

using namespace tirn;

extern "C" {

// The option bit holds the refusal, so the argument is inverted: allow 0 sets the bit, any other
// value clears it.
int TirnSSL_CTX_AllowEncryptThenMac(SslContext* ctx, int allow)
{
    return SetFlag(ctx, Option::EtmDisallowed, allow == 0);
}

int TirnSSL_CTX_SetGroupMessages(SslContext* ctx)
{
    return SetFlag(ctx, Option::GroupMessages, true);
}

int TirnSSL_CTX_SetMinVersion(SslContext* ctx, int v)
{
    return SetMinDowngrade(ctx, v);
}

int TirnSSL_CTX_SetEcdheKeySize(SslContext* ctx, uint16_t size)
{
    if (ctx == nullptr)
        return TC_ERR_BAD_ARG;
    // Size 0 asks for the size of the context's own ECDSA key. With another kind of key,
    // ecdheKeySz stays as it was and the call still reports 1.
    if (size == 0) {
        if ((ctx->keyDesc & kKeyKindMask) != kKeyKindEcdsa)
            return 1;
        // An ECDSA kind without a positive key size gives nothing to copy, so the old value is
        // kept and an error returned.
        if (ctx->keySize <= 0)
            return TC_ERR_BAD_ARG;
        ctx->ecdheKeySz = static_cast<uint16_t>(ctx->keySize);
        return 1;
    }
    if (!ValidEcdheKeySize(size))
        return TC_ERR_BAD_ARG;
    ctx->ecdheKeySz = size;
    return 1;
}

int TirnSSL_CTX_SetDevice(SslContext* ctx, int devId)
{
    return SetDeviceId(ctx, devId);
}

int64_t TirnSSL_CTX_SetOptions(SslContext* ctx, uint64_t options)
{
    if (ctx == nullptr)
        return TC_ERR_BAD_ARG;
    // Bits are only added here: 0x1 followed by 0x4 returns 0x5, and passing 0 just reads the
    // current word.
    ctx->options |= options;
    return static_cast<int64_t>(ctx->options);
}

int TirnSSL_CTX_GetObjectSize(void)
{
    return static_cast<int>(sizeof(SslContext));
}

int TirnSSL_AllowEncryptThenMac(SslConnection* conn, int allow)
{
    return SetFlag(conn, Option::EtmDisallowed, allow == 0);
}

int TirnSSL_IsServer(SslConnection* conn)
{
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    return IsServerSide(conn) ? 1 : 0;
}

int TirnSSL_UseLegacyChaChaPoly(SslConnection* conn, int on)
{
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    // Only the lowest bit of on counts. Success is 0 here, not the 1 most setters return.
    SetOption(conn, Option::LegacyChaChaPoly, on & 1);
    return 0;
}

int TirnSSL_SetFd(SslConnection* conn, int fd)
{
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    conn->readFd = fd;
    conn->writeFd = fd;
    // The I/O arguments point into the connection itself, so they are valid only while it stays at
    // this address. They replace any argument set earlier.
    conn->readIoCtx = &conn->readFd;
    conn->writeIoCtx = &conn->writeFd;
    return 1;
}

// Leaves the write side alone, so the two directions can use different descriptors.
int TirnSSL_SetReadFd(SslConnection* conn, int fd)
{
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    conn->readFd = fd;
    conn->readIoCtx = &conn->readFd;
    return 1;
}

int TirnSSL_SetWriteFd(SslConnection* conn, int fd)
{
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    conn->writeFd = fd;
    conn->writeIoCtx = &conn->writeFd;
    return 1;
}

int TirnSSL_GetFd(SslConnection* conn)
{
    // Reports the read descriptor, even when the write side was given another one.
    return conn != nullptr ? conn->readFd : -1;
}

int TirnSSL_IsDtls(SslConnection* conn)
{
    return conn != nullptr && HasOption(conn, Option::Datagram) ? 1 : 0;
}

int TirnSSL_SetDatagramPeer(SslConnection* conn, void* peer, unsigned int peerSz)
{
    (void)conn;
    (void)peer;
    (void)peerSz;
    return kNotAvailable;
}

int TirnSSL_NotImplemented(void)
{
    return kNotAvailable;
}

// The generator is borrowed, and releasing the handshake may drop it, so the pointer should not be
// kept across that point.
RngState* TirnSSL_GetRng(SslConnection* conn)
{
    return conn != nullptr ? conn->rng : nullptr;
}

int TirnSSL_GetObjectSize(void)
{
    return static_cast<int>(sizeof(SslConnection));
}

int TirnSSL_GetMethodObjectSize(void)
{
    return static_cast<int>(sizeof(SslMethod));
}

int TirnSSL_GetMaxOutputSize(SslConnection* conn)
{
    // No size is reported until the handshake is complete; the short-circuit keeps HandshakeDone
    // from seeing null.
    if (conn == nullptr || !HandshakeDone(conn))
        return TC_ERR_BAD_ARG;
    return ClampToMaxRecordSize(conn, kMaxRecordPlaintext);
}

int TirnSSL_SetDevice(SslConnection* conn, int devId)
{
    return SetDeviceId(conn, devId);
}

int TirnSSL_GetDevice(SslContext* ctx, SslConnection* conn)
{
    // The context wins when both are given; the connection is consulted only when ctx is null.
    if (ctx != nullptr)
        return ctx->devId;
    if (conn != nullptr)
        return conn->devId;
    return kNoDevice;
}

void* TirnSSL_GetHeap(SslContext* ctx, SslConnection* conn)
{
    if (ctx != nullptr)
        return ctx->heap;
    if (conn != nullptr)
        return conn->heap;
    return nullptr;
}

// With this option set, the handshake secrets outlive the handshake's release, until
// TirnSSL_FreeHandshakeArrays gives them up.
void TirnSSL_KeepHandshakeArrays(SslConnection* conn)
{
    if (conn != nullptr)
        SetOption(conn, Option::KeepArrays);
}

void TirnSSL_FreeHandshakeArrays(SslConnection* conn)
{
    // A call before completion is dropped silently, and the keep option stays set.
    if (conn == nullptr || !HandshakeDone(conn))
        return;
    ClearOption(conn, Option::KeepArrays);
    FreeHandshakeSecrets(conn, 1);
}

int TirnSSL_KeepHandshakeResources(SslConnection* conn)
{
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    SetOption(conn, Option::KeepResources);
    return 0;
}

// Before the handshake is done the state machine still uses everything
// this would free.
int TirnSSL_FreeHandshakeResources(SslConnection* conn)
{
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    if (!HandshakeDone(conn))
        return TIRNSSL_ERR_NOT_READY;
    FreeHandshakeResources(conn);
    return 0;
}

int TirnSSL_SetGroupMessages(SslConnection* conn)
{
    return SetFlag(conn, Option::GroupMessages, true);
}

int TirnSSL_SetMinVersion(SslConnection* conn, int v)
{
    return SetMinDowngrade(conn, v);
}

int TirnSSL_GetVersion(SslConnection* conn)
{
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    // Only the minor number is returned, so the major must match first; an unknown pair becomes an
    // error instead of a misleading number.
    if (conn->version.major == kSslMajor && conn->version.minor <= kTls13Minor)
        return conn->version.minor;
    return TIRNSSL_ERR_VERSION;
}

int TirnSSL_SetVersion(SslConnection* conn, int v)
{
    if (conn == nullptr || !ValidMinVersion(v))
        return TC_ERR_BAD_ARG;
    // Stored before the rebuild, which receives only the connection and can learn the new version
    // only from there.
    conn->version = {kSslMajor, static_cast<uint8_t>(v)};
    RebuildSuites(conn);
    return 1;
}

int TirnSSL_SetEcdheKeySize(SslConnection* conn, uint16_t size)
{
    // Unlike the context's setter, 0 has no special meaning here and fails the range check.
    if (conn == nullptr || !ValidEcdheKeySize(size))
        return TC_ERR_BAD_ARG;
    conn->ecdheKeySz = size;
    return 1;
}

int TirnSSL_SetHandshakeDoneCallback(SslConnection* conn, HandshakeDoneCallback cb, void* arg)
{
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    // The argument is stored as a bare pointer, so it must stay valid for as long as the callback
    // may run.
    conn->handshakeDoneCallback = cb;
    conn->handshakeDoneArg = arg;
    return 1;
}

int TirnSSL_IsHandshakeDone(SslConnection* conn)
{
    return conn != nullptr && HandshakeDone(conn) ? 1 : 0;
}

int TirnSSL_GetShutdownState(SslConnection* conn)
{
    if (conn == nullptr)
        return 0;
    // Bit 1 stands for our close_notify sent, bit 2 for the peer's received. A transport reset
    // also counts as the peer's end, so sent plus reset gives 3.
    int state = 0;
    if (HasOption(conn, Option::CloseNotifySent))
        state |= 1;
    if (HasOption(conn, Option::CloseNotifyReceived) || HasOption(conn, Option::TransportReset))
        state |= 2;
    return state;
}

// No reference is added, so the caller must not release the result as its own.
SslContext* TirnSSL_GetContext(SslConnection* conn)
{
    return conn != nullptr ? conn->ctx : nullptr;
}

int TirnSSL_ReturnZero(void)
{
    return 0;
}

int TirnSSL_ReturnArgument(int a)
{
    return a;
}

int TirnSSL_ReturnArgument2(int a, int b)
{
    (void)b;
    return a;
}

int TirnSSL_NotCompiledIn(void)
{
    return TC_ERR_NOT_COMPILED_IN;
}

} // extern "C"
