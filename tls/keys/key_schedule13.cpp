// TLS 1.3 key schedule over the connection's handshake secrets, transcript
// hashes and key slots.
#include "keys/key_schedule13.h"

#include <string.h>

#include <array>

#include "internal/util.h"
#include "keys/key_schedule12.h"
#include "tirncrypt/error.h"
#include "tirncrypt/hmac.h"
#include "tirncrypt/kdf.h"
#include "tirnssl/error.h"

namespace tirn {
namespace {

// Moves a connection through the TLS 1.3 secrets in a fixed order and turns each stage into
// traffic secrets, record keys and Finished keys. The early secret goes to tls13Secret and the
// (EC)DHE secret to the pre-master buffer; ComputeHandshakeSecret overwrites that buffer with the
// handshake secret, and ComputeMasterSecret empties it and fills masterSecret. tls13Stage records
// how far this has gone, and ExpandTrafficSecrets refuses a secret whose stage is not current, so
// handshake traffic secrets must be derived before the master secret. Expansions go through
// HkdfExpandLabel, and finished keys reach the slots through StoreKeyBlock.
constexpr std::string_view kLabelPrefix = "tls13 ";
// length (2), label length (1), label (at most 255), context length (1),
// context (at most 255)
constexpr size_t kMaxHkdfLabel = 2 + 1 + 255 + 1 + 255;

// Wipes a stack secret when it goes out of scope, on every path.
template <size_t N>
struct SecretBuffer {
    std::array<uint8_t, N> bytes{};
    ~SecretBuffer() { SecureZero(bytes.data(), bytes.size()); }
    uint8_t* data() { return bytes.data(); }
    // n must not exceed N, as span::first does not have to check it.
    std::span<uint8_t> first(size_t n) { return std::span<uint8_t>(bytes).first(n); }
};

int HashOfConnection(const SslConnection* conn, Tls13Hash* hash)
{
    // Fails for a suite whose hash is neither SHA-256 nor SHA-384, so code past this call can rely
    // on hash.size being 32 or 48.
    return Tls13HashOf(conn->cipherSpec.macAlgorithm, hash);
}

bool IsClient(const SslConnection* conn)
{
    return !IsServerSide(conn);
}

// The StoreKeyBlock selector of a direction on this connection.
int SidesOfDirection(const SslConnection* conn, int direction)
{
    const int own = IsClient(conn) ? kSideSelectClient : kSideSelectServer;
    // Works because the two side values add up to the value for both. They must also match the
    // kKeysClient and kKeysServer bits, since StoreKeyBlock receives them unchanged.
    const int peer = kSideSelectBoth - own;
    switch (direction) {
    case kDirectionOwn: return own;
    case kDirectionPeer: return peer;
    case kDirectionBoth: return kSideSelectBoth;
    // Zero means no side, which ExpandTrafficSecrets turns into TC_ERR_BAD_ARG.
    default: return 0;
    }
}

uint8_t* TrafficSecret(SslConnection* conn, bool client)
{
    // Points into the connection, so writing through it replaces the live secret. Handshake and
    // application secrets share this storage, one after the other.
    return client ? conn->clientTrafficSecret : conn->serverTrafficSecret;
}

int ExtractWithZeroKey(const Tls13Hash& hash, const uint8_t* salt, uint32_t saltSz, uint8_t* out)
{
    const std::array<uint8_t, TC_MAX_DIGEST_SIZE> zeros{};
    // The zeros are the input keying material, one digest long, and the salt is the HMAC key. This
    // serves both the early secret, without a salt, and the master secret, with the derived one.
    return tc_HkdfExtract(hash.type, salt, saltSz, zeros.data(), hash.size, out);
}

// Derive-Secret(secret, label, transcript now) for the selected sides.
int DeriveTrafficSecrets(SslConnection* conn, const Tls13Hash& hash, const uint8_t* secret, int sides,
                         std::string_view clientLabel, std::string_view serverLabel)
{
    std::array<uint8_t, TC_MAX_DIGEST_SIZE> transcript{};
    const std::span<const uint8_t> prk(secret, hash.size);
    // Taken once for both sides: the caller fixes what it covers.
    int ret = (sides & kSideSelectBoth) != 0 ? Tls13TranscriptHash(conn, hash, transcript.data()) : 0;
    if (ret != 0)
        return ret;
    // If the second side fails, the first side's new secret has already been written, so an error
    // here leaves the pair mixed.
    for (int side : {kSideSelectClient, kSideSelectServer}) {
        if ((sides & side) == 0)
            continue;
        const bool client = side == kSideSelectClient;
        ret = HkdfExpandLabel(hash.type, prk, client ? clientLabel : serverLabel,
                              std::span<const uint8_t>(transcript.data(), hash.size),
                              std::span<uint8_t>(TrafficSecret(conn, client), hash.size));
        if (ret != 0)
            return ret;
    }
    return 0;
}

int UpdateTrafficSecrets(SslConnection* conn, const Tls13Hash& hash, int sides)
{
    // The new secret is built apart from the old one, which is the key of its own expansion, and
    // copied only on success. A failed side thus keeps its old secret, but a side handled before
    // it has already moved on.
    SecretBuffer<TC_MAX_DIGEST_SIZE> next;
    for (int side : {kSideSelectClient, kSideSelectServer}) {
        if ((sides & side) == 0)
            continue;
        uint8_t* secret = TrafficSecret(conn, side == kSideSelectClient);
        const int ret = HkdfExpandLabel(hash.type, std::span<const uint8_t>(secret, hash.size), "traffic upd", {},
                                        next.first(hash.size));
        if (ret != 0)
            return ret;
        memcpy(secret, next.data(), hash.size);
    }
    return 0;
}

// Client key, server key, client IV, server IV of the selected sides, in
// that order, as StoreKeyBlock reads them.
int StoreTrafficKeys(SslConnection* conn, const Tls13Hash& hash, int sides)
{
    const uint32_t keySz = conn->cipherSpec.keySize;
    const uint32_t ivSz = conn->cipherSpec.ivSize;
    // Bounds the block below, which has room for two full key and IV slots.
    if (keySz == 0 || keySz > sizeof(conn->keys.clientWriteKey) || ivSz == 0 ||
        ivSz > sizeof(conn->keys.clientWriteIv))
        return TC_ERR_BAD_ARG;
    SecretBuffer<2 * (sizeof(KeyMaterial::clientWriteKey) + sizeof(KeyMaterial::clientWriteIv))> block;
    size_t at = 0;
    // Labels outside and sides inside give key, key, IV, IV. With a 16-byte key and a 12-byte IV
    // for both sides, the parts start at 0, 16, 32 and 44 and end at 56; for one side they start
    // at 0 and 16.
    for (const auto& [label, size] : {std::pair<std::string_view, uint32_t>{"key", keySz}, {"iv", ivSz}}) {
        for (int side : {kSideSelectClient, kSideSelectServer}) {
            if ((sides & side) == 0)
                continue;
            const uint8_t* secret = TrafficSecret(conn, side == kSideSelectClient);
            const int ret = HkdfExpandLabel(hash.type, std::span<const uint8_t>(secret, hash.size), label, {},
                                            std::span<uint8_t>(block.data() + at, size));
            if (ret != 0)
                return ret;
            at += size;
        }
    }
    // The block has no MAC secrets, so the CipherSpec must be marked AEAD; otherwise StoreKeyBlock
    // would read its first bytes as MAC secrets.
    return StoreKeyBlock(conn, block.data(), sides);
}

// One extract step of the schedule, from the stage it needs to the next:
// salt = Derive-Secret(previous secret, "derived"); the handshake secret
// over the (EC)DHE secret replaces it in the pre-master buffer, the master
// secret over zeros goes to its field and the buffer is wiped.
int NextExtract(SslConnection* conn, uint8_t from)
{
    if (conn == nullptr || conn->secrets == nullptr || conn->secrets->preMaster == nullptr)
        return TC_ERR_BAD_ARG;
    HandshakeSecrets* hs = conn->secrets;
    // without an (EC)DHE secret every key would follow from public data
    if (hs->tls13Stage != from || hs->preMasterSz <= 0 || hs->preMasterSz > kPreMasterSize)
        return TIRNSSL_ERR_KEY_SHARE_GROUP;
    Tls13Hash hash;
    int ret = HashOfConnection(conn, &hash);
    if (ret != 0)
        return ret;
    const bool handshake = from == kStageSharedSecret;
    SecretBuffer<TC_MAX_DIGEST_SIZE> salt;
    // The previous secret is the early secret in tls13Secret for the first step, and the handshake
    // secret, by now in the pre-master buffer, for the second.
    ret = ComputeDerivedSalt(conn, salt.data(), handshake ? hs->tls13Secret : hs->preMaster,
                             conn->cipherSpec.macAlgorithm);
    if (ret != 0)
        return ret;
    SecretBuffer<TC_MAX_DIGEST_SIZE> secret;
    // The handshake secret goes to a local first because its input still occupies the buffer it
    // will replace. The master secret has its own field and is written there directly.
    ret = handshake ? tc_HkdfExtract(hash.type, salt.data(), hash.size, hs->preMaster,
                                     static_cast<uint32_t>(hs->preMasterSz), secret.data())
                    : ExtractWithZeroKey(hash, salt.data(), hash.size, hs->masterSecret);
    if (ret != 0)
        return ret;
    // The whole buffer is cleared, not just a digest's length: a 66-byte P-521 secret replaced by
    // a 32-byte digest would otherwise leave 34 bytes behind. Up to here a failure leaves the
    // buffer, its size and the stage unchanged, so the step can be repeated.
    SecureZero(hs->preMaster, kPreMasterSize);
    if (handshake)
        memcpy(hs->preMaster, secret.data(), hash.size);
    // A size of zero after the master secret makes another extract fail until SetTls13SharedSecret
    // starts again.
    hs->preMasterSz = handshake ? static_cast<int32_t>(hash.size) : 0;
    hs->tls13Stage = handshake ? kStageHandshakeSecret : kStageMasterSecret;
    return 0;
}

} // namespace

int Tls13HashOf(uint8_t macAlgorithm, Tls13Hash* hash)
{
    switch (macAlgorithm) {
    case HashAlgorithm::kSha256: *hash = {TC_HASH_TYPE_SHA256, TC_SHA256_DIGEST_SIZE}; return 0;
    case HashAlgorithm::kSha384: *hash = {TC_HASH_TYPE_SHA384, TC_SHA384_DIGEST_SIZE}; return 0;
    // Leaves *hash unset, so callers must look at the code before using it.
    default: return TC_ERR_HASH_TYPE;
    }
}

int HkdfExpandLabel(HashType type, std::span<const uint8_t> secret, std::string_view label,
                    std::span<const uint8_t> context, std::span<uint8_t> out)
{
    const size_t labelSz = kLabelPrefix.size() + label.size();
    // Label and context lengths are stored in one byte each and the output length in two. The same
    // limits keep the encoding within the 514 bytes of info.
    if (labelSz > 255 || context.size() > 255 || out.size() > 0xffff)
        return TC_ERR_BAD_ARG;
    // For the label "key", no context and 16 bytes of output, the encoding is 00 10, 09, "tls13
    // key", 00: 13 bytes in all.
    SecretBuffer<kMaxHkdfLabel> info;
    uint8_t* p = info.data();
    *p++ = static_cast<uint8_t>(out.size() >> 8);
    *p++ = static_cast<uint8_t>(out.size());
    *p++ = static_cast<uint8_t>(labelSz);
    memcpy(p, kLabelPrefix.data(), kLabelPrefix.size());
    p += kLabelPrefix.size();
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!label.empty())
        memcpy(p, label.data(), label.size());
    p += label.size();
    *p++ = static_cast<uint8_t>(context.size());
    if (!context.empty())
        memcpy(p, context.data(), context.size());
    p += context.size();
    return tc_HkdfExpand(type, secret.data(), static_cast<uint32_t>(secret.size()), info.data(),
                         static_cast<uint32_t>(p - info.data()), out.data(), static_cast<uint32_t>(out.size()));
}

int Tls13TranscriptHash(const SslConnection* conn, const Tls13Hash& hash, uint8_t* out)
{
    // Covers the messages hashed so far, so the moment of the call decides the result. out needs
    // hash.size bytes.
    if (conn->handshake.hashes == nullptr)
        return TC_ERR_BAD_ARG;
    if (hash.type == TC_HASH_TYPE_SHA256)
        return tc_Sha256GetHash(&conn->handshake.hashes->sha256, out);
    // Everything other than SHA-256 is read as SHA-384, which holds because Tls13HashOf yields
    // only these two.
    return tc_Sha384GetHash(&conn->handshake.hashes->sha384, out);
}

int SetTls13SharedSecret(SslConnection* conn, std::span<const uint8_t> secret)
{
    if (conn == nullptr || conn->secrets == nullptr || conn->secrets->preMaster == nullptr || secret.empty() ||
        secret.size() > kPreMasterSize)
        return TC_ERR_BAD_ARG;
    HandshakeSecrets* hs = conn->secrets;
    // The buffer is cleared before the copy, so secret must not point into it.
    SecureZero(hs->preMaster, kPreMasterSize);
    memcpy(hs->preMaster, secret.data(), secret.size());
    hs->preMasterSz = static_cast<int32_t>(secret.size());
    // Restarts the schedule from any stage. ComputeHandshakeSecret is the only step that accepts
    // this one.
    hs->tls13Stage = kStageSharedSecret;
    return 0;
}

int ComputeEarlySecret(SslConnection* conn)
{
    if (conn == nullptr || conn->secrets == nullptr)
        return TC_ERR_BAD_ARG;
    Tls13Hash hash;
    const int ret = HashOfConnection(conn, &hash);
    if (ret != 0)
        return ret;
    // No pre-shared key enters here. The stage does not record this call, so it must be made
    // before ComputeHandshakeSecret, which reads tls13Secret without being able to tell whether it
    // was filled.
    return ExtractWithZeroKey(hash, nullptr, 0, conn->secrets->tls13Secret);
}

int ComputeDerivedSalt(SslConnection* conn, uint8_t* out, const uint8_t* secret, uint8_t macAlgorithm)
{
    if (conn == nullptr || out == nullptr || secret == nullptr)
        return TC_ERR_BAD_ARG;
    Tls13Hash hash;
    int ret = Tls13HashOf(macAlgorithm, &hash);
    if (ret != 0)
        return ret;
    // The "derived" step exists only in TLS 1.3, so the negotiated version must be set on the
    // connection by now.
    if (conn->version.minor != kTls13Minor)
        return TIRNSSL_ERR_VERSION;
    // The context is the hash of empty input, not the transcript, so the salt depends only on the
    // previous secret. Both secret and out must span hash.size bytes.
    std::array<uint8_t, TC_MAX_DIGEST_SIZE> empty{};
    ret = tc_Hash(hash.type, nullptr, 0, empty.data(), static_cast<uint32_t>(empty.size()));
    if (ret != 0)
        return ret;
    return HkdfExpandLabel(hash.type, std::span<const uint8_t>(secret, hash.size), "derived",
                           std::span<const uint8_t>(empty.data(), hash.size), std::span<uint8_t>(out, hash.size));
}

int ComputeHandshakeSecret(SslConnection* conn)
{
    return NextExtract(conn, kStageSharedSecret);
}

int ComputeMasterSecret(SslConnection* conn)
{
    // Destroys the handshake secret on success, so the handshake traffic secrets have to be
    // derived first.
    return NextExtract(conn, kStageHandshakeSecret);
}

int ExpandTrafficSecrets(SslConnection* conn, int secretType, int direction, int storeKeys)
{
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    const int sides = SidesOfDirection(conn, direction);
    if (sides == 0)
        return TC_ERR_BAD_ARG;
    Tls13Hash hash;
    int ret = HashOfConnection(conn, &hash);
    if (ret != 0)
        return ret;
    switch (secretType) {
    case kSecretHandshake:
    case kSecretApplication: {
        HandshakeSecrets* hs = conn->secrets;
        if (hs == nullptr || hs->preMaster == nullptr)
            return TC_ERR_BAD_ARG;
        const bool handshake = secretType == kSecretHandshake;
        // Before the handshake step the pre-master buffer holds the raw shared secret, and after
        // the master step it is empty; the stage check stops either from being expanded as a
        // handshake secret.
        if (hs->tls13Stage != (handshake ? kStageHandshakeSecret : kStageMasterSecret))
            return TIRNSSL_ERR_KEY_SHARE_GROUP;
        ret = handshake ? DeriveTrafficSecrets(conn, hash, hs->preMaster, sides, "c hs traffic", "s hs traffic")
                        : DeriveTrafficSecrets(conn, hash, hs->masterSecret, sides, "c ap traffic", "s ap traffic");
        break;
    }
    // Needs neither conn->secrets nor a stage, only the current traffic secrets, so it works after
    // the handshake secrets are released.
    case kSecretKeyUpdate: ret = UpdateTrafficSecrets(conn, hash, sides); break;
    default:
        // Any other type derives nothing and only installs keys from the traffic secrets already
        // held. A caller can thus derive with storeKeys at 0 and switch each direction later; with
        // nothing to store, the call has no purpose and fails.
        if (!storeKeys)
            return TC_ERR_BAD_ARG;
        break;
    }
    if (ret != 0 || !storeKeys)
        return ret;
    return StoreTrafficKeys(conn, hash, sides);
}

int DeriveFinishedKeys(SslConnection* conn, int sides)
{
    if (conn == nullptr || sides < kSideSelectClient || sides > kSideSelectBoth)
        return TC_ERR_BAD_ARG;
    Tls13Hash hash;
    const int ret = HashOfConnection(conn, &hash);
    if (ret != 0)
        return ret;
    for (int side : {kSideSelectClient, kSideSelectServer}) {
        if ((sides & side) == 0)
            continue;
        const bool client = side == kSideSelectClient;
        // The MAC slots are free because AEAD suites store no MAC secrets there, so installing
        // traffic keys does not overwrite these. Each slot must hold a digest, up to 48 bytes.
        // Call this while the handshake traffic secrets are still in place, as the application
        // ones overwrite them.
        uint8_t* slot = client ? conn->keys.clientWriteMacSecret : conn->keys.serverWriteMacSecret;
        const int r = HkdfExpandLabel(hash.type, std::span<const uint8_t>(TrafficSecret(conn, client), hash.size),
                                      "finished", {}, std::span<uint8_t>(slot, hash.size));
        if (r != 0)
            return r;
    }
    return 0;
}

int ComputeFinishedMac(SslConnection* conn, const uint8_t* finishedKey, uint8_t* out, uint32_t* outLength)
{
    if (conn == nullptr || finishedKey == nullptr || out == nullptr || outLength == nullptr)
        return TC_ERR_BAD_ARG;
    Tls13Hash hash;
    if (HashOfConnection(conn, &hash) != 0)
        return TC_ERR_BAD_ARG;
    // The transcript must end just before the Finished message being made or checked, or the two
    // sides compute different MACs.
    std::array<uint8_t, TC_MAX_DIGEST_SIZE> transcript{};
    int ret = Tls13TranscriptHash(conn, hash, transcript.data());
    if (ret != 0)
        return ret;
    HmacState hmac;
    ret = tc_HmacInit(&hmac, conn->heap, conn->devId);
    if (ret == 0)
        ret = tc_HmacSetKey(&hmac, hash.type, finishedKey, hash.size);
    if (ret == 0)
        ret = tc_HmacUpdate(&hmac, transcript.data(), hash.size);
    if (ret == 0)
        ret = tc_HmacFinal(&hmac, out);
    // The state is released and cleared even after a failed step, since it holds values derived
    // from the finished key.
    tc_HmacFree(&hmac);
    SecureZero(&hmac, sizeof(hmac));
    if (ret == 0)
        *outLength = hash.size;
    return ret;
}

int HashById(uint8_t* out, const uint8_t* input, uint32_t length, int hashId)
{
    // Accepts SHA-512 as well, unlike Tls13HashOf. out must have room for the chosen digest, up to
    // 64 bytes, as no capacity is passed in; the result is the digest's length or an error code.
    HashType type;
    switch (hashId) {
    case HashAlgorithm::kSha256: type = TC_HASH_TYPE_SHA256; break;
    case HashAlgorithm::kSha384: type = TC_HASH_TYPE_SHA384; break;
    case HashAlgorithm::kSha512: type = TC_HASH_TYPE_SHA512; break;
    default: return TC_ERR_BAD_ARG;
    }
    const int size = tc_HashGetDigestSize(type);
    const int ret = tc_Hash(type, input, length, out, static_cast<uint32_t>(size));
    return ret != 0 ? ret : size;
}

int HashInPlaceById(uint8_t* buffer, uint32_t length, int hashId)
{
    std::array<uint8_t, TC_MAX_DIGEST_SIZE> digest{};
    const int size = HashById(digest.data(), buffer, length, hashId);
    if (size < 0)
        return size;
    // length is both the input size and the room available: 20 bytes hashed with SHA-256 would
    // need 32, so the call fails and the buffer stays as it was.
    if (static_cast<uint32_t>(size) > length)
        return TC_ERR_BUFFER;
    // Bytes past the digest keep their old content; the returned size says how many are valid.
    memcpy(buffer, digest.data(), static_cast<size_t>(size));
    return size;
}

} // namespace tirn
