// The record MAC of TLS 1.0-1.2 and SSL 3.0, the MAC header and the
// sequence numbers it consumes.
#include <cstring>

#include "internal/util.h"
#include "keys/ct_hmac.h"
#include "keys/record_mac.h"
#include "keys/suites.h"
#include "tirncrypt/error.h"
#include "tirncrypt/hmac.h"
#include "tirnssl/error.h"
#include "tirnssl/keys.h"

namespace tirn {
namespace {

// Computes the MAC over one record. A hook takes the next sequence number of a direction, joins it
// with content type and length, picks that direction's secret and hashes everything with the
// record data. The shared state is the pair of counters in conn->keys: each number taken is spent,
// so records must be processed in order and once each. The C functions at the end give callers the
// same building blocks without the hash.
constexpr int kSsl3PadMax = 48;

} // namespace

void NextSequenceNumber(SslConnection* conn, int reading, uint8_t out[kSequenceSize])
{
    SequenceNumber& seq = reading ? conn->keys.readSeq : conn->keys.writeSeq;
    StoreBe32(out, seq.hi);
    StoreBe32(out + 4, seq.lo);
    // The number is stored before it is advanced, so the caller gets the one for the current
    // record. When lo is 0xffffffff, the increment wraps it to 0 and hi goes up by one.
    if (++seq.lo == 0)
        seq.hi++;
}

void WriteMacHeader(uint8_t out[kMacHeaderSize], const uint8_t sequence[kSequenceSize], int contentType,
                    ProtocolVersion version, uint32_t size)
{
    memcpy(out, sequence, kSequenceSize);
    out[8] = static_cast<uint8_t>(contentType);
    out[9] = version.major;
    out[10] = version.minor;
    // Only the low 16 bits of size reach the header: 0x0123 is written as 01 23, and a size that
    // wrapped below zero is cut the same way.
    out[11] = static_cast<uint8_t>(size >> 8);
    out[12] = static_cast<uint8_t>(size);
}

int MacHashType(int macAlgorithm)
{
    switch (macAlgorithm) {
    case HashAlgorithm::kMd5: return TC_HASH_TYPE_MD5;
    case HashAlgorithm::kSha1: return TC_HASH_TYPE_SHA;
    case HashAlgorithm::kSha256: return TC_HASH_TYPE_SHA256;
    case HashAlgorithm::kSha384: return TC_HASH_TYPE_SHA384;
    default: return -1;
    }
}

const uint8_t* MacSecretOf(const SslConnection* conn, int verify)
{
    const bool server = IsServerSide(conn);
    // The client's secret covers what a client sends: a server verifying or a client writing. A
    // server writing or a client verifying gets the server's secret.
    const bool client = (server && verify) || (!server && !verify);
    return client ? conn->keys.clientWriteMacSecret : conn->keys.serverWriteMacSecret;
}

int ConstantTimeRecordHmac(HashType type, const uint8_t* key, uint32_t keySz, const uint8_t header[kMacHeaderSize],
                           const uint8_t* data, uint32_t readable, uint32_t contentSz, uint8_t* out)
{
    // contentSz is left out of these checks because it depends on the secret padding length, and a
    // branch on it would show in the timing.
    if (key == nullptr || header == nullptr || out == nullptr || (data == nullptr && readable != 0) ||
        readable > kMaxMacData)
        return TC_ERR_BAD_ARG;
    // The argument only selects the digest type, which instantiates RecordHmac for it. Keys longer
    // than a block are refused, since HMAC would have to hash them first.
    const auto run = [&]<typename H>(H) -> int {
        if (keySz > H::kBlock)
            return TC_ERR_BAD_ARG;
        ctmac::RecordHmac<H>(key, keySz, header, data, readable, contentSz, out);
        return 0;
    };
    switch (type) {
    case TC_HASH_TYPE_SHA: return run(ctmac::Sha1Digest{});
    case TC_HASH_TYPE_SHA256: return run(ctmac::Sha256Digest{});
    case TC_HASH_TYPE_SHA384: return run(ctmac::Sha384Digest{});
    case TC_HASH_TYPE_SHA512: return run(ctmac::Sha512Digest{});
    default: return TC_ERR_BAD_ARG;
    }
}

int TlsRecordMac(SslConnection* conn, uint8_t* out, const uint8_t* data, uint32_t size, int pad, int contentType,
                 int verify, int)
{
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    uint8_t sequence[kSequenceSize];
    uint8_t header[kMacHeaderSize];
    // The number is taken before any step that can fail, so a failed call still uses one up.
    NextSequenceNumber(conn, verify, sequence);
    WriteMacHeader(header, sequence, contentType, conn->version, size);
    const HashType type = MacHashType(conn->cipherSpec.macAlgorithm);
    const uint8_t* secret = MacSecretOf(conn, verify);
    const uint32_t secretSz = conn->cipherSpec.hashSize;

    if (verify && pad >= 0) {
        // size was derived from the secret padding length; size + pad is
        // the public extent before the MAC (modulo 2^32 even for a bogus pad).
        const uint32_t readable = size + static_cast<uint32_t>(pad);
        // With a 64-byte record, a 20-byte MAC and pad 7, size is 36 and readable 43. A bogus pad
        // of 200 makes size -157, wrapped, yet adding 200 gives 43 again, so the extent read does
        // not depend on the pad.
        return ConstantTimeRecordHmac(type, secret, secretSz, header, data, readable, size, out);
    }

    HmacState hmac;
    int ret = tc_HmacInit(&hmac, conn->heap, conn->devId);
    if (ret == 0)
        ret = tc_HmacSetKey(&hmac, type, secret, secretSz);
    if (ret == 0)
        ret = tc_HmacUpdate(&hmac, header, sizeof header);
    if (ret == 0)
        ret = tc_HmacUpdate(&hmac, data, size);
    if (ret == 0)
        ret = tc_HmacFinal(&hmac, out);
    tc_HmacFree(&hmac);
    // The state was keyed with the MAC secret, so it is wiped on success and on failure.
    SecureZero(&hmac, sizeof hmac);
    return ret;
}

int Ssl3RecordMac(SslConnection* conn, uint8_t* out, const uint8_t* data, uint32_t size, int, int contentType,
                  int verify, int sequenceSelector)
{
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    const HashType type = conn->cipherSpec.macAlgorithm == HashAlgorithm::kMd5 ? TC_HASH_TYPE_MD5 : TC_HASH_TYPE_SHA;
    const uint32_t digestSz = static_cast<uint32_t>(tc_HashGetDigestSize(type));
    const uint8_t* secret = MacSecretOf(conn, verify);
    // The clamp keeps the hash updates inside the 48-byte pad arrays. SetCipherSpec stores 40, so
    // 40 bytes of each are used.
    const uint32_t padSz = conn->cipherSpec.padSize < kSsl3PadMax ? conn->cipherSpec.padSize : kSsl3PadMax;
    uint8_t pad1[kSsl3PadMax];
    uint8_t pad2[kSsl3PadMax];
    memset(pad1, 0x36, sizeof pad1);
    memset(pad2, 0x5c, sizeof pad2);

    // Sequence, content type and length make 11 bytes; unlike the TLS header this one holds no
    // version.
    uint8_t tail[kSequenceSize + 3];
    NextSequenceNumber(conn, sequenceSelector, tail);
    tail[8] = static_cast<uint8_t>(contentType);
    tail[9] = static_cast<uint8_t>(size >> 8);
    tail[10] = static_cast<uint8_t>(size);

    HashState hash;
    uint8_t inner[TC_MAX_DIGEST_SIZE];
    int ret = tc_HashInitWithHeap(&hash, type, conn->heap, conn->devId);
    if (ret != 0)
        return ret;
    // This is hash(secret, pad2, hash(secret, pad1, tail, data)). One state serves both passes, so
    // the second relies on tc_HashFinal leaving it ready for a new message. The first failure
    // skips the remaining steps.
    const bool ok = tc_HashUpdate(&hash, type, secret, digestSz) == 0 &&
                    tc_HashUpdate(&hash, type, pad1, padSz) == 0 && tc_HashUpdate(&hash, type, tail, sizeof tail) == 0 &&
                    tc_HashUpdate(&hash, type, data, size) == 0 && tc_HashFinal(&hash, type, inner) == 0 &&
                    tc_HashUpdate(&hash, type, secret, digestSz) == 0 &&
                    tc_HashUpdate(&hash, type, pad2, padSz) == 0 &&
                    tc_HashUpdate(&hash, type, inner, digestSz) == 0 && tc_HashFinal(&hash, type, out) == 0;
    tc_HashFree(&hash, type);
    SecureZero(&hash, sizeof hash);
    SecureZero(inner, sizeof inner);
    return ok ? 0 : TIRNSSL_ERR_VERIFY_MAC;
}

} // namespace tirn

extern "C" {

int TirnSSL_GetMacHashType(SslConnection* ssl)
{
    if (ssl == nullptr)
        return TC_ERR_BAD_ARG;
    return tirn::MacHashType(ssl->cipherSpec.macAlgorithm);
}

// Each call spends a sequence number, so calling this and the MAC hook for the same record would
// put the counter one ahead of the peer.
int TirnSSL_BuildMacHeader(SslConnection* ssl, uint8_t* out, uint32_t size, int contentType, int verify)
{
    if (ssl == nullptr || out == nullptr)
        return TC_ERR_BAD_ARG;
    uint8_t sequence[tirn::kSequenceSize];
    tirn::NextSequenceNumber(ssl, verify, sequence);
    tirn::WriteMacHeader(out, sequence, contentType, ssl->version, size);
    return 0;
}

const uint8_t* TirnSSL_MacSecret(SslConnection* ssl, int verify)
{
    return ssl != nullptr ? tirn::MacSecretOf(ssl, verify) : nullptr;
}

} // extern "C"
