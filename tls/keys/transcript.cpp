// Transcript hashes of a handshake and the digests taken from them.
#include <cstring>

#include "internal/util.h"
#include "keys/suites.h"
#include "keys/transcript.h"
#include "tirncrypt/error.h"
#include "tirncrypt/hash.h"
#include "tirncrypt/kdf.h"
#include "tirncrypt/memory.h"
#include "tirnssl/error.h"

namespace tirn {
namespace {

// Both labels are 15 characters long. ComputeTlsFinishedData passes sizeof kClientFinishedLabel -
// 1 as the length of whichever one it picks, so a label of another length would be cut short or
// read past its end.
constexpr char kClientFinishedLabel[] = "client finished";
constexpr char kServerFinishedLabel[] = "server finished";
// Also the size of the pad buffer in Ssl3Part, so it has to stay the larger of the two pad
// lengths.
constexpr uint32_t kSsl3Md5Pad = 48;
constexpr uint32_t kSsl3ShaPad = 40;

// True for TLS 1.3 as well, since only a lower bound on the minor version is tested.
bool Tls12(const SslConnection* conn)
{
    return conn->version.major == kSslMajor && conn->version.minor >= kTls12Minor;
}

// Bits of HandshakeHashes::skipped.
constexpr uint8_t kSkipMd5 = 1;
constexpr uint8_t kSkipSha1 = 2;
constexpr uint8_t kSkipSha256 = 4;
constexpr uint8_t kSkipSha384 = 8;
constexpr uint8_t kSkipSha512 = 16;
constexpr uint8_t kSkipSha2 = kSkipSha256 | kSkipSha384 | kSkipSha512;
// All five bits, 31. PrfHashBit returns bits of the same set, so one hash can be kept running by
// masking its bit out of this value.
constexpr uint8_t kSkipAll = kSkipMd5 | kSkipSha1 | kSkipSha2;

// The bit of the hash the suite's PRF reads from TLS 1.2 on (a TLS 1.3
// suite's own hash too), 0 for none: MD5 || SHA-1 then.
uint8_t PrfHashBit(const SslConnection* conn)
{
    // This reads the CipherSpec, so the answer holds only once SetCipherSpec has run for the
    // negotiated suite. A MAC number below kSha256 still selects SHA-256, while kMacNone (255)
    // matches neither test and gives 0.
    const uint8_t mac = conn->cipherSpec.macAlgorithm;
    if (mac <= HashAlgorithm::kSha256 || mac == 8)
        return kSkipSha256;
    return mac == HashAlgorithm::kSha384 ? kSkipSha384 : 0;
}

// One SSL 3.0 digest: hash(master || pad2 || hash(running || sender ||
// master || pad1)), the running state taken from a copy.
template <typename State>
int Ssl3Part(const State& running, HashType type, const uint8_t* sender, const uint8_t* master, uint32_t padSz,
             uint8_t* out)
{
    uint8_t pad[kSsl3Md5Pad];
    uint8_t inner[TC_MAX_DIGEST_SIZE];
    HashState h;
    // The state's bytes are laid over the start of the HashState, which the generic tc_Hash calls
    // below work on. The running hash is not finished by this and can take further messages.
    memcpy(&h, &running, sizeof running);
    memset(pad, 0x36, padSz);
    const uint32_t digestSz = static_cast<uint32_t>(tc_HashGetDigestSize(type));
    // A Finished digest includes the 4-byte sender tag; a CertificateVerify digest passes null and
    // leaves it out.
    int ret = sender != nullptr ? tc_HashUpdate(&h, type, sender, 4) : 0;
    if (ret == 0)
        ret = tc_HashUpdate(&h, type, master, kSecretSize);
    if (ret == 0)
        ret = tc_HashUpdate(&h, type, pad, padSz);
    if (ret == 0)
        ret = tc_HashFinal(&h, type, inner);
    // The inner hash has already absorbed the 0x36 padding, so the same buffer can be refilled for
    // the outer hash.
    memset(pad, 0x5c, padSz);
    if (ret == 0)
        ret = tc_HashInit(&h, type);
    if (ret == 0)
        ret = tc_HashUpdate(&h, type, master, kSecretSize);
    if (ret == 0)
        ret = tc_HashUpdate(&h, type, pad, padSz);
    if (ret == 0)
        ret = tc_HashUpdate(&h, type, inner, digestSz);
    if (ret == 0)
        ret = tc_HashFinal(&h, type, out);
    // Errors are carried in ret instead of returned early, so these wipes run on every path. The
    // state has absorbed the master secret, and inner is derived from it.
    SecureZero(&h, sizeof h);
    SecureZero(inner, sizeof inner);
    return ret;
}

// MD5 part into out[0..16), SHA-1 part into out[16..36).
int Ssl3Digests(SslConnection* conn, const uint8_t* sender, uint8_t* md5Out, uint8_t* shaOut)
{
    if (conn->handshake.hashes == nullptr || conn->secrets == nullptr)
        return TC_ERR_BAD_ARG;
    const uint8_t* master = conn->secrets->masterSecret;
    int ret = Ssl3Part(conn->handshake.hashes->md5, TC_HASH_TYPE_MD5, sender, master, kSsl3Md5Pad, md5Out);
    if (ret == 0)
        ret = Ssl3Part(conn->handshake.hashes->sha1, TC_HASH_TYPE_SHA, sender, master, kSsl3ShaPad, shaOut);
    return ret;
}

} // namespace

// Starts an empty transcript. Calling it again drops everything hashed so far, because the old
// object is freed first.
int InitHandshakeHashes(SslConnection* conn)
{
    FreeHandshakeHashes(conn);
    auto* hh = static_cast<HandshakeHashes*>(TirnSSL_Malloc(sizeof(HandshakeHashes)));
    if (hh == nullptr)
        return TC_ERR_MEMORY;
    // Zeroing leaves skipped at 0, so all five hashes are enabled until SettleTranscript narrows
    // them.
    memset(hh, 0, sizeof(*hh));
    // The object is attached before the hashes are initialised, so when one of them fails the
    // connection still owns it and FreeHandshakeHashes can release it.
    conn->handshake.hashes = hh;
    int ret = tc_Md5InitWithHeap(&hh->md5, conn->heap, conn->devId);
    if (ret == 0)
        ret = tc_Sha1InitWithHeap(&hh->sha1, conn->heap, conn->devId);
    if (ret == 0)
        ret = tc_Sha256InitWithHeap(&hh->sha256, conn->heap, conn->devId);
    if (ret == 0)
        ret = tc_Sha384InitWithHeap(&hh->sha384, conn->heap, conn->devId);
    if (ret == 0)
        ret = tc_Sha512InitWithHeap(&hh->sha512, conn->heap, conn->devId);
    return ret;
}

// Does nothing without a transcript, and clears the pointer at the end, so repeated calls are
// harmless.
void FreeHandshakeHashes(SslConnection* conn)
{
    HandshakeHashes* hh = conn->handshake.hashes;
    if (hh == nullptr)
        return;
    tc_Md5Free(&hh->md5);
    tc_Sha1Free(&hh->sha1);
    tc_Sha256Free(&hh->sha256);
    tc_Sha384Free(&hh->sha384);
    tc_Sha512Free(&hh->sha512);
    // The expected Finished and the CertificateVerify digests are secret
    // enough to be wiped.
    SecureZero(hh, sizeof(*hh));
    TirnSSL_Free(hh);
    conn->handshake.hashes = nullptr;
}

void SettleTranscript(SslConnection* conn)
{
    HandshakeHashes* hh = conn->handshake.hashes;
    if (hh == nullptr || !Tls12(conn))
        return;
    const uint8_t prf = PrfHashBit(conn);
    // With no PRF hash, MD5 || SHA-1 is still read, so nothing is skipped. A TLS 1.3 suite on
    // SHA-256 gets 31 & ~4 = 27, leaving SHA-256 alone. TLS 1.2 stops only MD5, because a
    // CertificateVerify may still need any of the SHA digests. A stopped hash misses later
    // messages and cannot be picked up again.
    if (prf == 0)
        hh->skipped = 0;
    else if (conn->version.minor >= kTls13Minor && conn->suite[0] == kTls13SuiteByte)
        hh->skipped = kSkipAll & ~prf;
    else
        hh->skipped = kSkipMd5;
}

int UpdateTranscript(SslConnection* conn, const uint8_t* data, uint32_t length)
{
    if (conn == nullptr || conn->handshake.hashes == nullptr)
        return TC_ERR_BAD_ARG;
    HandshakeHashes* hh = conn->handshake.hashes;
    // Below TLS 1.2 no SHA-2 transcript is read.
    const uint8_t skipped = hh->skipped | (Tls12(conn) ? 0 : kSkipSha2);
    // The first failing update stops the rest, so after an error the hashes no longer cover the
    // same bytes and the transcript cannot be used further.
    int ret = 0;
    if ((skipped & kSkipSha1) == 0)
        ret = tc_Sha1Update(&hh->sha1, data, length);
    if (ret == 0 && (skipped & kSkipMd5) == 0)
        ret = tc_Md5Update(&hh->md5, data, length);
    if (ret == 0 && (skipped & kSkipSha256) == 0)
        ret = tc_Sha256Update(&hh->sha256, data, length);
    if (ret == 0 && (skipped & kSkipSha384) == 0)
        ret = tc_Sha384Update(&hh->sha384, data, length);
    if (ret == 0 && (skipped & kSkipSha512) == 0)
        ret = tc_Sha512Update(&hh->sha512, data, length);
    return ret;
}

int UpdateTranscriptFromRecord(SslConnection* conn, const uint8_t* record, uint32_t size, uint32_t offset)
{
    // The size check keeps the unsigned subtraction below from wrapping. A record of size 105 at
    // offset 0 feeds the 100 bytes from byte 5 on; size counts from offset, not from the start of
    // the buffer.
    if (conn == nullptr || conn->handshake.hashes == nullptr || record == nullptr || size < kRecordHeaderSize)
        return TC_ERR_BAD_ARG;
    return UpdateTranscript(conn, record + offset + kRecordHeaderSize, size - kRecordHeaderSize);
}

int UpdateTranscriptFromMessage(SslConnection* conn, const uint8_t* body, uint32_t length)
{
    if (conn == nullptr || conn->handshake.hashes == nullptr || body == nullptr)
        return TC_ERR_BAD_ARG;
    // The header is read from the memory just before body, so body must point into the original
    // message and not at a separate copy. A message with an empty body still adds its 4 header
    // bytes.
    return UpdateTranscript(conn, body - kHandshakeHeaderSize, length + kHandshakeHeaderSize);
}

int TakeHandshakeHash(SslConnection* conn, uint8_t* out, uint32_t* length)
{
    // The full 48 bytes are demanded even when the result is 32 or 36, so callers need not know
    // the suite to size their buffer.
    if (conn == nullptr || out == nullptr || length == nullptr || *length < kHandshakeHashMax ||
        conn->handshake.hashes == nullptr)
        return TC_ERR_BAD_ARG;
    const HandshakeHashes* hh = conn->handshake.hashes;
    const uint8_t prf = Tls12(conn) ? PrfHashBit(conn) : 0;
    if (prf == kSkipSha256) {
        *length = TC_SHA256_DIGEST_SIZE;
        // The digest is read from a const state, so the transcript goes on afterwards. The
        // library's own error code is replaced by the build-message code, and *length has been
        // changed even then.
        return tc_Sha256GetHash(&hh->sha256, out) != 0 ? TIRNSSL_ERR_BUILD_MESSAGE : 0;
    }
    if (prf == kSkipSha384) {
        *length = TC_SHA384_DIGEST_SIZE;
        return tc_Sha384GetHash(&hh->sha384, out) != 0 ? TIRNSSL_ERR_BUILD_MESSAGE : 0;
    }
    // MD5 fills bytes 0 to 15 and SHA-1 bytes 16 to 35. Both are attempted, and a failure of
    // either fails the call.
    bool failed = tc_Md5GetHash(&hh->md5, out) != 0;
    failed |= tc_Sha1GetHash(&hh->sha1, out + TC_MD5_DIGEST_SIZE) != 0;
    *length = TC_MD5_DIGEST_SIZE + TC_SHA_DIGEST_SIZE;
    return failed ? TIRNSSL_ERR_BUILD_MESSAGE : 0;
}

int ComputeTlsFinishedData(SslConnection* conn, uint8_t* out, const uint8_t* sender)
{
    if (conn == nullptr || out == nullptr || sender == nullptr || conn->secrets == nullptr)
        return TC_ERR_BAD_ARG;
    uint8_t hash[kHandshakeHashMax];
    uint32_t hashSz = sizeof hash;
    int ret = TakeHandshakeHash(conn, hash, &hashSz);
    if (ret != 0)
        return ret;
    // Any tag other than the client's selects the server label. The comparison reads 4 bytes, so
    // sender must point to at least that many.
    const char* label = memcmp(sender, kClientSender, sizeof kClientSender) == 0 ? kClientFinishedLabel
                                                                                  : kServerFinishedLabel;
    // The PRF takes the 48-byte master secret, the label and the handshake hash (36 bytes below
    // TLS 1.2) and writes 12 bytes. The version flag and MAC number must agree with the choice
    // TakeHandshakeHash made, or the two sides' values will differ.
    ret = tc_TlsPrf(out, kFinishedSize, conn->secrets->masterSecret, kSecretSize,
                    reinterpret_cast<const uint8_t*>(label), sizeof kClientFinishedLabel - 1, hash, hashSz,
                    Tls12(conn), conn->cipherSpec.macAlgorithm, conn->heap, conn->devId);
    SecureZero(hash, sizeof hash);
    return ret;
}

// The output size depends on the protocol: out needs 12 bytes for TLS and 36 for SSL 3.0. The
// missing-secrets check is left to the function called.
int ComputeFinishedData(SslConnection* conn, uint8_t* out, const uint8_t* sender)
{
    if (conn == nullptr || out == nullptr || sender == nullptr)
        return TC_ERR_BAD_ARG;
    if (HasOption(conn, Option::Tls))
        return ComputeTlsFinishedData(conn, out, sender);
    return Ssl3Digests(conn, sender, out, out + TC_MD5_DIGEST_SIZE);
}

int SnapshotCertVerifyDigests(SslConnection* conn, HandshakeDigests* out)
{
    if (conn == nullptr || out == nullptr || conn->handshake.hashes == nullptr)
        return TC_ERR_BAD_ARG;
    if (!HasOption(conn, Option::Tls))
        return Ssl3Digests(conn, nullptr, out->md5, out->sha1);
    const HandshakeHashes* hh = conn->handshake.hashes;
    // Below TLS 1.2 only md5 and sha1 are written; the SHA-2 fields of out keep whatever they
    // held.
    if (!Tls12(conn)) {
        const int ret = tc_Md5GetHash(&hh->md5, out->md5);
        return ret == 0 ? tc_Sha1GetHash(&hh->sha1, out->sha1) : ret;
    }
    // From TLS 1.2 on a signature covers one SHA digest, never MD5.
    memset(out->md5, 0, sizeof out->md5);
    // All the SHA digests are taken because the signature's hash is not consulted here. Once a TLS
    // 1.3 suite is settled, only the suite's own hash covers the whole transcript.
    int ret = tc_Sha1GetHash(&hh->sha1, out->sha1);
    if (ret == 0)
        ret = tc_Sha256GetHash(&hh->sha256, out->sha256);
    if (ret == 0)
        ret = tc_Sha384GetHash(&hh->sha384, out->sha384);
    if (ret == 0)
        ret = tc_Sha512GetHash(&hh->sha512, out->sha512);
    return ret;
}

} // namespace tirn
