// The TLS 1.0-1.2 key schedule and the keying-material export.
#include <cstring>

#include "internal/util.h"
#include "keys/key_schedule12.h"
#include "keys/transcript.h"
#include "tirncrypt/error.h"
#include "tirncrypt/hash.h"
#include "tirncrypt/kdf.h"
#include "tirncrypt/memory.h"
#include "tirncrypt/random.h"
#include "tirnssl/error.h"
#include "tirnssl/keys.h"

namespace tirn {
namespace {

// Turns a pre-master secret into a master secret and then into the record keys of a connection,
// for SSL 3.0 and for the TLS versions that use the PRF. MakeMasterSecret picks the branch: TLS
// goes through tc_TlsPrf, SSL 3.0 through rounds of nested MD5 and SHA-1, and both end in
// StoreKeyBlock, which cuts one flat block into the key slots. The secrets and both randoms live
// in conn->secrets, so they must be in place before any derivation, and the master secret must
// exist before a key block is made. The extern "C" functions run the same PRF on caller buffers or
// export from a connection.
constexpr char kMasterLabel[] = "master secret";
constexpr char kExtendedMasterLabel[] = "extended master secret";
constexpr char kKeyExpansionLabel[] = "key expansion";
// Both sides' share of a 32-byte key, a 64-byte MAC secret and a 16-byte IV, 224 bytes in all; it
// sizes the stack block in DeriveKeyBlock.
constexpr uint32_t kMaxKeyBlock = 2 * (32 + 64 + 16);
// Nine 16-byte MD5 outputs give 144 bytes, enough for the 136 that a 32-byte key, a 20-byte MAC
// secret and a 16-byte IV need for two sides. It also sizes the salt, since round 8 writes nine
// letters.
constexpr int kSsl3MaxPieces = 9;

template <size_t N>
const uint8_t* Label(const char (&text)[N])
{
    return reinterpret_cast<const uint8_t*>(text);
}

template <size_t N>
constexpr uint32_t LabelSize(const char (&)[N])
{
    // Leaves out the terminating NUL, which is not part of the PRF input: "master secret" counts
    // 13, not 14.
    return N - 1;
}

bool Tls12(const SslConnection* conn)
{
    // Any minor version from TLS 1.2 upwards counts. The answer goes to tc_TlsPrf as its tls12
    // flag.
    return conn->version.major == kSslMajor && conn->version.minor >= kTls12Minor;
}

// PRF(secret, label, a || b) with 32-byte randoms.
int PrfOverRandoms(uint8_t* out, uint32_t outSz, const uint8_t* secret, uint32_t secretSz, const uint8_t* label,
                   uint32_t labelSz, const uint8_t* a, const uint8_t* b, int tls12, int mac, void* heap, int devId)
{
    // The order of a and b is part of the result: the master secret takes the client random first,
    // the key expansion the server random first. Swapping them gives keys the peer does not have.
    if (a == nullptr || b == nullptr)
        return TC_ERR_BAD_ARG;
    uint8_t seed[2 * kRandomSize];
    memcpy(seed, a, kRandomSize);
    memcpy(seed + kRandomSize, b, kRandomSize);
    return tc_TlsPrf(out, outSz, secret, secretSz, label, labelSz, seed, sizeof seed, tls12, mac, heap, devId);
}

// The letter 'A' + i repeated i + 1 times, the SSL 3.0 salt of round i.
uint32_t Ssl3Salt(uint8_t* salt, int i)
{
    // Round 0 gives "A", round 1 "BB", round 2 "CCC"; salt must have room for i + 1 bytes.
    memset(salt, 'A' + i, static_cast<size_t>(i) + 1);
    return static_cast<uint32_t>(i) + 1;
}

// MD5(secret || SHA-1(salt || secret || r1 || r2)).
int Ssl3Round(uint8_t* out, int i, const uint8_t* secret, uint32_t secretSz, const uint8_t* r1, const uint8_t* r2)
{
    // Each round writes one MD5 digest, 16 bytes, to out, which is why the callers step their
    // output by 16. A failed step skips the rest but still reaches the wiping below.
    uint8_t salt[kSsl3MaxPieces];
    uint8_t sha[TC_SHA_DIGEST_SIZE];
    Sha1State s;
    Md5State m;
    int ret = tc_Sha1Init(&s);
    // The length argument fills salt as a side effect. Arguments are evaluated before the call is
    // entered, so the hash reads the finished letters.
    if (ret == 0)
        ret = tc_Sha1Update(&s, salt, Ssl3Salt(salt, i));
    if (ret == 0)
        ret = tc_Sha1Update(&s, secret, secretSz);
    if (ret == 0)
        ret = tc_Sha1Update(&s, r1, kRandomSize);
    if (ret == 0)
        ret = tc_Sha1Update(&s, r2, kRandomSize);
    if (ret == 0)
        ret = tc_Sha1Final(&s, sha);
    if (ret == 0)
        ret = tc_Md5Init(&m);
    if (ret == 0)
        ret = tc_Md5Update(&m, secret, secretSz);
    if (ret == 0)
        ret = tc_Md5Update(&m, sha, sizeof sha);
    if (ret == 0)
        ret = tc_Md5Final(&m, out);
    // Both states and the inner digest depend on the secret, so they are cleared on failure as
    // well as on success.
    SecureZero(&s, sizeof s);
    SecureZero(&m, sizeof m);
    SecureZero(sha, sizeof sha);
    return ret;
}

// Zero, overwrite with random bytes, zero again and release the pre-master
// buffer; a failed random fill keeps the (zeroed, then filled) buffer.
void WipePreMaster(SslConnection* conn)
{
    HandshakeSecrets* hs = conn->secrets;
    if (hs->preMaster == nullptr)
        return;
    // Zeroing comes first so that the secret is already gone if the generator is missing or fails
    // and the function returns early.
    SecureZero(hs->preMaster, kPreMasterSize);
    if (conn->rng == nullptr || tc_RNG_GenerateBlock(conn->rng, hs->preMaster, kPreMasterSize) != 0)
        return;
    SecureZero(hs->preMaster, kPreMasterSize);
    TirnSSL_Free(hs->preMaster);
    hs->preMaster = nullptr;
    hs->preMasterSz = 0;
}

int Ssl3MasterSecret(SslConnection* conn)
{
    HandshakeSecrets* hs = conn->secrets;
    // The size is signed, so a negative one has to be refused before the cast below turns it into
    // a huge length.
    if (hs->preMaster == nullptr || hs->preMasterSz < 0 || hs->preMasterSz > kPreMasterSize)
        return TC_ERR_BAD_ARG;
    // Three rounds at offsets 0, 16 and 32 fill the 48-byte master secret.
    for (int i = 0; i < 3; i++) {
        const int ret = Ssl3Round(hs->masterSecret + 16 * i, i, hs->preMaster,
                                  static_cast<uint32_t>(hs->preMasterSz), hs->clientRandom, hs->serverRandom);
        if (ret != 0)
            return ret;
    }
    return 0;
}

} // namespace

uint32_t KeyBlockSize(const CipherSpec& params)
{
    // A 16-byte key, 20-byte hash and 16-byte IV give 2 * 52 = 104. hashSize counts for AEAD
    // suites too, although StoreKeyBlock then takes no MAC secrets; the surplus lies unread at the
    // end of the block.
    return 2u * (params.keySize + params.hashSize + params.ivSize);
}

int StoreKeyBlock(SslConnection* conn, const uint8_t* keyBlock, int which)
{
    const CipherSpec& cs = conn->cipherSpec;
    KeyMaterial& k = conn->keys;
    const bool aead = cs.cipherType == kCipherTypeAead;
    const size_t macSz = aead ? 0 : cs.hashSize;
    // Only the client slots are measured, so the server slots have to be at least as large.
    if (macSz > sizeof k.clientWriteMacSecret || cs.keySize > sizeof k.clientWriteKey ||
        cs.ivSize > sizeof k.clientWriteIv)
        return TC_ERR_BAD_ARG;
    const bool client = (which & kKeysClient) != 0;
    const bool server = (which & kKeysServer) != 0;
    const uint8_t* p = keyBlock;
    // The read position moves only for parts that are present. With both sides and sizes 20, 16
    // and 16, the MAC secrets start at 0 and 20, the keys at 40 and 56, the IVs at 72 and 88. A
    // one-sided block must therefore be packed without gaps.
    const auto take = [&p](bool present, uint8_t* slot, size_t n) {
        if (present) {
            memcpy(slot, p, n);
            p += n;
        }
    };
    take(client, k.clientWriteMacSecret, macSz);
    take(server, k.serverWriteMacSecret, macSz);
    take(client, k.clientWriteKey, cs.keySize);
    take(server, k.serverWriteKey, cs.keySize);
    take(client, k.clientWriteIv, cs.ivSize);
    take(server, k.serverWriteIv, cs.ivSize);
    if (aead)
        memset(k.aeadExplicitCounter, 0, sizeof k.aeadExplicitCounter);
    return 0;
}

int DeriveKeyBlock(SslConnection* conn)
{
    if (conn == nullptr || conn->secrets == nullptr)
        return TC_ERR_BAD_ARG;
    const HandshakeSecrets* hs = conn->secrets;
    const uint32_t size = KeyBlockSize(conn->cipherSpec);
    // Keeps the PRF from writing past the fixed stack block.
    if (size > kMaxKeyBlock)
        return TC_ERR_BAD_ARG;
    uint8_t block[kMaxKeyBlock];
    int ret = PrfOverRandoms(block, size, hs->masterSecret, kSecretSize, Label(kKeyExpansionLabel),
                             LabelSize(kKeyExpansionLabel), hs->serverRandom, hs->clientRandom, Tls12(conn),
                             conn->cipherSpec.macAlgorithm, conn->heap, conn->devId);
    if (ret == 0)
        ret = StoreKeyBlock(conn, block, kKeysBoth);
    SecureZero(block, sizeof block);
    return ret;
}

int DeriveTlsMasterAndKeys(SslConnection* conn)
{
    if (conn == nullptr || conn->secrets == nullptr)
        return TC_ERR_BAD_ARG;
    HandshakeSecrets* hs = conn->secrets;
    if (hs->preMaster == nullptr || hs->preMasterSz < 0 || hs->preMasterSz > kPreMasterSize)
        return TC_ERR_BAD_ARG;
    const uint32_t preSz = static_cast<uint32_t>(hs->preMasterSz);
    int ret;
    // The extended form replaces the two randoms with the handshake hash as seed. The hash covers
    // what the transcript holds at this moment, so both peers must derive at the same point, once
    // the ClientKeyExchange is in it.
    if (HasOption(conn, Option::ExtendedMasterSecret)) {
        uint8_t hash[kHandshakeHashMax];
        uint32_t hashSz = sizeof hash;
        ret = TakeHandshakeHash(conn, hash, &hashSz);
        if (ret == 0)
            ret = tc_TlsPrf(hs->masterSecret, kSecretSize, hs->preMaster, preSz, Label(kExtendedMasterLabel),
                            LabelSize(kExtendedMasterLabel), hash, hashSz, Tls12(conn),
                            conn->cipherSpec.macAlgorithm, conn->heap, conn->devId);
        SecureZero(hash, sizeof hash);
    } else {
        ret = PrfOverRandoms(hs->masterSecret, kSecretSize, hs->preMaster, preSz, Label(kMasterLabel),
                             LabelSize(kMasterLabel), hs->clientRandom, hs->serverRandom, Tls12(conn),
                             conn->cipherSpec.macAlgorithm, conn->heap, conn->devId);
    }
    if (ret != 0)
        return ret;
    return DeriveKeyBlock(conn);
}

int DeriveSsl3KeyBlock(SslConnection* conn)
{
    if (conn == nullptr || conn->secrets == nullptr)
        return TC_ERR_BAD_ARG;
    const HandshakeSecrets* hs = conn->secrets;
    // Rounds up to whole MD5 outputs: 104 bytes need (104 + 15) / 16 = 7 rounds, and 145 would
    // need 10 and is refused.
    const int pieces = static_cast<int>((KeyBlockSize(conn->cipherSpec) + 15) / 16);
    if (pieces > kSsl3MaxPieces)
        return TIRNSSL_ERR_KEY_ROUNDS;
    uint8_t block[16 * kSsl3MaxPieces];
    int ret = 0;
    for (int i = 0; i < pieces && ret == 0; i++)
        ret = Ssl3Round(block + 16 * i, i, hs->masterSecret, kSecretSize, hs->serverRandom, hs->clientRandom);
    if (ret == 0)
        ret = StoreKeyBlock(conn, block, kKeysBoth);
    SecureZero(block, sizeof block);
    return ret;
}

int MakeMasterSecret(SslConnection* conn)
{
    if (conn == nullptr || conn->secrets == nullptr)
        return TC_ERR_BAD_ARG;
    // The TLS branch returns before the wipe below, so its pre-master buffer is still there
    // afterwards.
    if (HasOption(conn, Option::Tls))
        return DeriveTlsMasterAndKeys(conn);
    int ret = Ssl3MasterSecret(conn);
    if (ret == 0)
        ret = DeriveSsl3KeyBlock(conn);
    // Runs even when a derivation failed, and does not alter the code returned.
    WipePreMaster(conn);
    return ret;
}

} // namespace tirn

extern "C" {

int TirnSSL_DeriveKeyingMaterial(SslConnection* ssl, uint8_t* out, uint32_t length, const char* label)
{
    // The secrets are gone after the handshake unless kept, and a TLS 1.3
    // connection exports from its own schedule, not from this PRF.
    if (ssl == nullptr || out == nullptr || label == nullptr || ssl->secrets == nullptr ||
        (ssl->version.major == tirn::kSslMajor && ssl->version.minor >= tirn::kTls13Minor))
        return TC_ERR_BAD_ARG;
    const tirn::HandshakeSecrets* hs = ssl->secrets;
    // The caller's label goes in without its terminator, and no context value is mixed in.
    return tirn::PrfOverRandoms(out, length, hs->masterSecret, tirn::kSecretSize,
                                reinterpret_cast<const uint8_t*>(label), static_cast<uint32_t>(strlen(label)),
                                hs->clientRandom, hs->serverRandom, tirn::Tls12(ssl),
                                ssl->cipherSpec.macAlgorithm, ssl->heap, ssl->devId);
}

int TirnSSL_DeriveKeyBlock(uint8_t* out, uint32_t length, const uint8_t* master, uint32_t masterSz,
                           const uint8_t* randomA, const uint8_t* randomB, int tls12, int macAlgorithm)
{
    // To match DeriveKeyBlock, randomA must be the server random and randomB the client random.
    return tirn::PrfOverRandoms(out, length, master, masterSz, tirn::Label(tirn::kKeyExpansionLabel),
                                tirn::LabelSize(tirn::kKeyExpansionLabel), randomA, randomB, tls12, macAlgorithm,
                                nullptr, tirn::kNoDevice);
}

int TirnSSL_DeriveMasterSecret(uint8_t* out, uint32_t length, const uint8_t* preMaster, uint32_t preMasterSz,
                               const uint8_t* randomA, const uint8_t* randomB, int tls12, int macAlgorithm)
{
    // Here the client random goes first, the reverse of the key block call.
    return tirn::PrfOverRandoms(out, length, preMaster, preMasterSz, tirn::Label(tirn::kMasterLabel),
                                tirn::LabelSize(tirn::kMasterLabel), randomA, randomB, tls12, macAlgorithm,
                                nullptr, tirn::kNoDevice);
}

int TirnSSL_DeriveExtendedMasterSecret(uint8_t* out, uint32_t length, const uint8_t* preMaster,
                                       uint32_t preMasterSz, const uint8_t* sessionHash, uint32_t hashSz, int tls12,
                                       int macAlgorithm)
{
    // Calls the PRF directly because the seed is one hash of hashSz bytes, not two 32-byte
    // randoms.
    return tc_TlsPrf(out, length, preMaster, preMasterSz, tirn::Label(tirn::kExtendedMasterLabel),
                     tirn::LabelSize(tirn::kExtendedMasterLabel), sessionHash, hashSz, tls12, macAlgorithm,
                     nullptr, tirn::kNoDevice);
}

int TirnSSL_CTX_DisableExtendedMasterSecret(SslContext* ctx)
{
    if (ctx == nullptr)
        return TC_ERR_BAD_ARG;
    tirn::ClearOption(ctx, tirn::Option::ExtendedMasterSecret);
    // Success is 1 here, not the 0 of the derivation functions.
    return 1;
}

int TirnSSL_DisableExtendedMasterSecret(SslConnection* ssl)
{
    if (ssl == nullptr)
        return TC_ERR_BAD_ARG;
    // DeriveTlsMasterAndKeys reads the option when it runs, so clearing it later does not change a
    // master secret already made.
    tirn::ClearOption(ssl, tirn::Option::ExtendedMasterSecret);
    return 1;
}

} // extern "C"
