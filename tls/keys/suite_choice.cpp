// The server's choice of a suite and of a signature/hash pair from the
// peer's offer.
#include "keys/suites.h"
#include "tirncrypt/error.h"
#include "tirnssl/error.h"

namespace tirn {
namespace {

// Negotiates by trying suite pairs until one passes every test, then settles the signature and
// hash. TIRNSSL_ERR_MATCH_SUITE means "try the next pair"; any other result, success included,
// ends the search. A candidate is checked against the connection's keys, version and groups, then
// stored in conn->suite and expanded by SetCipherSpec. Only after that can ChooseSigAndHash run,
// because it reads the signature kind from the cipher spec.
constexpr uint8_t kKeyKindMask = 0x3f;

// TLS 1.3 passes this test too, so rules keyed on it hold from TLS 1.2 upwards.
bool IsTls12Version(ProtocolVersion v)
{
    return v.major == kSslMajor && v.minor >= kTls12Minor;
}

bool IsTls13Version(ProtocolVersion v)
{
    return v.major == kSslMajor && v.minor >= kTls13Minor;
}

// Whether the connection lacks what a suite's requirement kind needs.
bool KindFails(const SslConnection* conn, int kind)
{
    const auto has = [conn](Option o) { return HasOption(conn, o); };
    switch (kind) {
    case kNeedsRsa: return has(Option::StaticEccKey) || has(Option::Reserved11);
    case kNeedsDh: return !has(Option::DhParams);
    case kNeedsEcc: return !has(Option::EccKey);
    case kNeedsStaticEcc: return !has(Option::StaticEccKey);
    // A suite that asks for a pre-shared key can never be chosen here.
    case kNeedsPsk: return true;
    case kNeedsNtru: return !has(Option::Reserved11);
    case kNeedsRsaSignedEcc: return IsServerSide(conn) && has(Option::EcdsaCert);
    case kNeedsTls12: return conn->version.major == kSslMajor && conn->version.minor < kTls12Minor;
    default: return false;
    }
}

int DigestSizeOfHash(uint8_t hash)
{
    switch (hash) {
    case HashAlgorithm::kSha1: return 20;
    case HashAlgorithm::kSha256: return 32;
    case HashAlgorithm::kSha384: return 48;
    case HashAlgorithm::kSha512: return 64;
    default: return 0;
    }
}

} // namespace

int TryChooseSuite(SslConnection* conn, const SslSuites* peer, int ownIndex, int peerIndex,
                   const GroupDecisions& groups)
{
    const uint8_t b0 = conn->handshake.suites->suites[ownIndex];
    const uint8_t b1 = conn->handshake.suites->suites[ownIndex + 1];
    if (b0 != peer->suites[peerIndex] || b1 != peer->suites[peerIndex + 1])
        return TIRNSSL_ERR_MATCH_SUITE;
    // Walks the kinds by number, so a new kind is tested only if its value lies between these two.
    for (int kind = kNeedsRsa; kind <= kNeedsTls12; kind++) {
        if (SuiteRequires(b0, b1, kind) && KindFails(conn, kind))
            return TIRNSSL_ERR_MATCH_SUITE;
    }
    if (!groups.checkSuiteCurve(conn, b0, b1))
        return TIRNSSL_ERR_MATCH_SUITE;

    // A TLS 1.3 server serves TLS 1.3 suites only, and nobody else does.
    if (IsTls13Version(conn->version) && IsServerSide(conn)) {
        if (b0 != kTls13SuiteByte)
            return TIRNSSL_ERR_MATCH_SUITE;
        int needHelloRetry = 0;
        const int ret = groups.chooseKeyShare(conn, &needHelloRetry);
        // The retry flag is looked at before ret: when a retry is wanted, ret is ignored and the
        // suite is still settled below.
        if (needHelloRetry)
            conn->serverState = ServerState::kHelloRetryRequest;
        else if (ret != 0)
            return ret == TC_ERR_MEMORY ? ret : TIRNSSL_ERR_MATCH_SUITE; // memory ends the search
    } else if (b0 == kTls13SuiteByte) {
        return TIRNSSL_ERR_MATCH_SUITE;
    }

    // SetCipherSpec reads the suite from the connection, so it is stored first. If the signature
    // choice then fails to match, the search goes on and the next candidate overwrites it.
    conn->suite[0] = b0;
    conn->suite[1] = b1;
    const int ret = SetCipherSpec(conn);
    if (ret != 0)
        return ret;
    return ChooseSigAndHash(conn, peer->pairs, peer->pairSz);
}

int ChooseSuite(SslConnection* conn, const SslSuites* peer, const GroupDecisions& groups)
{
    if (conn == nullptr || peer == nullptr)
        return TC_ERR_BAD_ARG;
    if (peer->suiteSz == 0 || (peer->suiteSz & 1) != 0)
        return TIRNSSL_ERR_BUFFER;
    if (conn->handshake.suites == nullptr)
        return TIRNSSL_ERR_SUITES;
    const int own = conn->handshake.suites->suiteSz;
    const int theirs = peer->suiteSz;
    const bool peerOrder = HasOption(conn, Option::PreferPeerOrder);
    // The outer loop sets the preference. With own list A, B and peer list B, A, the result is A
    // by default and B under PreferPeerOrder, provided both pass.
    const int outer = peerOrder ? theirs : own;
    const int inner = peerOrder ? own : theirs;
    for (int i = 0; i + 1 < outer; i += 2) {
        for (int j = 0; j + 1 < inner; j += 2) {
            const int ret = peerOrder ? TryChooseSuite(conn, peer, j, i, groups)
                                      : TryChooseSuite(conn, peer, i, j, groups);
            if (ret != TIRNSSL_ERR_MATCH_SUITE)
                return ret;
        }
    }
    return TIRNSSL_ERR_MATCH_SUITE;
}

int ChooseSigAndHash(SslConnection* conn, const uint8_t* pairs, int length)
{
    SslSuites* s = conn->handshake.suites;
    if (s == nullptr)
        return TIRNSSL_ERR_SUITES;
    const bool tls13 = IsTls13Version(conn->version);
    // A client, and a TLS 1.3 server, sign with the kind of key they hold;
    // up to TLS 1.2 a server signs as its suite says.
    const bool byOwnKey = tls13 || !IsServerSide(conn);
    uint8_t serve = byOwnKey ? static_cast<uint8_t>(conn->handshake.keyDesc & kKeyKindMask) : conn->cipherSpec.sigAlgo;
    s->sigAlgo = serve;
    if (serve == SignatureAlgorithm::kAnonymous) {
        s->hashAlgo = conn->cipherSpec.macAlgorithm;
        return 0;
    }
    const uint8_t minHash = IsTls12Version(conn->version) ? HashAlgorithm::kSha256 : HashAlgorithm::kSha1;
    s->hashAlgo = minHash;
    // A peer that sent no pairs gets the minimum hash: SHA-256 from TLS 1.2 on, SHA-1 below.
    if (length == 0)
        return 0;
    if (length == 1 || pairs == nullptr)
        return TIRNSSL_ERR_MATCH_SUITE;

    int ret = TIRNSSL_ERR_MATCH_SUITE;
    bool chosen = false;
    for (int i = 0; i + 1 < length; i += 2) {
        uint8_t hash = pairs[i];
        uint8_t sig = pairs[i + 1];
        if (hash == 8) {
            // The RSA-PSS codes 08 xx: 09-0b name a PSS key with SHA-256..512,
            // anything else an RSA key with hash xx.
            if (sig >= 9 && sig <= 11) {
                // 08 09 becomes hash 4 (SHA-256) and 08 0b becomes hash 6 (SHA-512), the same
                // numbers the older pairs use.
                hash = static_cast<uint8_t>(sig - 5);
                sig = kSigRsaPssPss;
            } else {
                hash = sig;
                sig = kSigRsaPss;
            }
        }
        if (hash < minHash)
            continue;
        const bool rsaPssForRsa = serve == SignatureAlgorithm::kRsa && sig == kSigRsaPss;
        if (!rsaPssForRsa) {
            // TLS 1.3 handshake signatures with an RSA key must be PSS, so plain RSA pairs are
            // passed over.
            if (serve == SignatureAlgorithm::kRsa && tls13)
                continue;
            if (sig != serve)
                continue;
            if (sig == SignatureAlgorithm::kEcdsa && tls13) {
                // TLS 1.3 ties the hash to the curve of our key.
                const int digest = DigestSizeOfHash(hash);
                // Clearing the low two bits turns the 66 bytes of a P-521 key into 64, the SHA-512
                // size; 32 and 48 stay as they are. The first pair that fits is taken.
                if (digest == 0 || digest != (conn->handshake.keySize & ~3))
                    continue;
                s->hashAlgo = hash;
                s->sigAlgo = sig;
                return 0;
            }
        }
        // For an RSA key, 08 07 and 08 08 arrive here as hashes 7 and 8, which are not RSA-PSS
        // codes, and are dropped.
        if (hash < HashAlgorithm::kSha1 || hash > HashAlgorithm::kSha512)
            continue;
        ret = 0;
        // The lowest acceptable hash wins and a tie goes to the later pair. For an RSA suite in
        // TLS 1.2, the offer 06 01, 04 01, 08 04 moves from SHA-512 to SHA-256 and then to PSS
        // with SHA-256. Since serve becomes the chosen kind, plain RSA pairs no longer match once
        // PSS is taken.
        if (!chosen || hash <= s->hashAlgo) {
            chosen = true;
            s->hashAlgo = hash;
            s->sigAlgo = sig;
            serve = sig;
        }
    }
    return ret;
}

} // namespace tirn
