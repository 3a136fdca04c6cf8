// The suite table and everything read straight from its rows: name lookups,
// requirement kinds and the CipherSpec of the negotiated suite.
#include <cstring>
#include <string_view>

#include "keys/record_mac.h"
#include "keys/suites.h"
#include "keys/transcript.h"
#include "tirncrypt/error.h"
#include "tirnssl/error.h"

namespace tirn {
namespace {

namespace H = HashAlgorithm;
namespace S = SignatureAlgorithm;

// Holds each supported suite as one constant row and answers questions about suites from it.
// Lookups by code bytes go through FindSuite, lookups by name scan the rows directly, and both
// have linear cost. SetCipherSpec is the one function here that changes a connection: it turns
// conn->suite and conn->version into the cipher spec, the version options and the MAC hook. Those
// two fields must therefore be set before it is called. Adding a suite means adding a row and
// raising kSuiteCount to match.
struct Cipher {
    uint8_t bulk;
    uint8_t type;
};
constexpr Cipher kCbc = {kCipherAesCbc, kCipherTypeBlock};
constexpr Cipher kGcm = {kCipherAesGcm, kCipherTypeAead};
constexpr Cipher kChaCha = {kCipherChaChaPoly, kCipherTypeAead};

// Each requirement is one bit at the position of its kind, which SuiteRequires shifts back down.
// The mask is 8 bits wide, so a kind numbered 8 or higher would be cut to 0 and never be required.
constexpr uint8_t kRsa = 1u << kNeedsRsa;
constexpr uint8_t kDh = 1u << kNeedsDh;
constexpr uint8_t kEcc = 1u << kNeedsEcc;
constexpr uint8_t kTls12 = 1u << kNeedsTls12;

// The values are matched to the fields of SuiteNameEntry by position. Most are plain bytes, so two
// swapped arguments would compile without complaint. In TLS 1.2 GCM rows the iv of 4 is only the
// fixed part of the nonce, while the TLS 1.3 rows take all 12 bytes from the key schedule.
constexpr SuiteNameEntry Row(const char* shortName, const char* standardName, uint8_t b0, uint8_t b1, uint8_t key,
                             uint8_t iv, uint8_t tag, Cipher c, uint8_t mac, uint8_t kea, uint8_t sig, uint8_t hash,
                             uint8_t needs)
{
    return {shortName, standardName, b0, b1, 0, key, iv, tag, c.bulk, c.type, mac, kea, sig, hash, needs};
}

// Every block size is 16, every SSL 3.0 pad size 40, no suite is static ECDH.
constexpr uint16_t kBlockSize = 16;
// Ssl3RecordMac hashes this many bytes of each of its two pads.
constexpr uint8_t kPadSize = 40;

// The CBC suites with SHA-256 and SHA-384 need TLS 1.2 records like the AEAD
// suites: they are defined for TLS 1.2 only, and no peer speaks them below.
constexpr SuiteNameEntry kSuites[kSuiteCount] = {
    Row("TLS13-AES128-GCM-SHA256", "TLS_AES_128_GCM_SHA256", 0x13, 0x01,
        16, 12, 16, kGcm, H::kSha256, kKeaNone, S::kAnonymous, 32, 0),
    Row("TLS13-AES256-GCM-SHA384", "TLS_AES_256_GCM_SHA384", 0x13, 0x02,
        32, 12, 16, kGcm, H::kSha384, kKeaNone, S::kAnonymous, 48, 0),
    Row("TLS13-CHACHA20-POLY1305-SHA256", "TLS_CHACHA20_POLY1305_SHA256", 0x13, 0x03,
        32, 12, 16, kChaCha, H::kSha256, kKeaNone, S::kAnonymous, 32, 0),
    Row("DHE-RSA-AES128-SHA", "TLS_DHE_RSA_WITH_AES_128_CBC_SHA", 0x00, 0x33,
        16, 16, 0, kCbc, H::kSha1, kKeaDhe, S::kRsa, 20, kRsa | kDh),
    Row("DHE-RSA-AES256-SHA", "TLS_DHE_RSA_WITH_AES_256_CBC_SHA", 0x00, 0x39,
        32, 16, 0, kCbc, H::kSha1, kKeaDhe, S::kRsa, 20, kRsa | kDh),
    Row("ECDHE-RSA-AES128-SHA", "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", 0xc0, 0x13,
        16, 16, 0, kCbc, H::kSha1, kKeaEcdhe, S::kRsa, 20, kRsa),
    Row("ECDHE-RSA-AES256-SHA", "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", 0xc0, 0x14,
        32, 16, 0, kCbc, H::kSha1, kKeaEcdhe, S::kRsa, 20, kRsa),
    Row("ECDHE-ECDSA-AES128-SHA", "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", 0xc0, 0x09,
        16, 16, 0, kCbc, H::kSha1, kKeaEcdhe, S::kEcdsa, 20, kEcc),
    Row("ECDHE-ECDSA-AES256-SHA", "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", 0xc0, 0x0a,
        32, 16, 0, kCbc, H::kSha1, kKeaEcdhe, S::kEcdsa, 20, kEcc),
    Row("DHE-RSA-AES128-SHA256", "TLS_DHE_RSA_WITH_AES_128_CBC_SHA256", 0x00, 0x67,
        16, 16, 0, kCbc, H::kSha256, kKeaDhe, S::kRsa, 32, kRsa | kDh | kTls12),
    Row("DHE-RSA-AES256-SHA256", "TLS_DHE_RSA_WITH_AES_256_CBC_SHA256", 0x00, 0x6b,
        32, 16, 0, kCbc, H::kSha256, kKeaDhe, S::kRsa, 32, kRsa | kDh | kTls12),
    Row("DHE-RSA-AES128-GCM-SHA256", "TLS_DHE_RSA_WITH_AES_128_GCM_SHA256", 0x00, 0x9e,
        16, 4, 16, kGcm, H::kSha256, kKeaDhe, S::kRsa, 32, kRsa | kDh | kTls12),
    Row("DHE-RSA-AES256-GCM-SHA384", "TLS_DHE_RSA_WITH_AES_256_GCM_SHA384", 0x00, 0x9f,
        32, 4, 16, kGcm, H::kSha384, kKeaDhe, S::kRsa, 48, kRsa | kDh | kTls12),
    Row("ECDHE-RSA-AES128-GCM-SHA256", "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", 0xc0, 0x2f,
        16, 4, 16, kGcm, H::kSha256, kKeaEcdhe, S::kRsa, 32, kRsa | kTls12),
    Row("ECDHE-RSA-AES256-GCM-SHA384", "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", 0xc0, 0x30,
        32, 4, 16, kGcm, H::kSha384, kKeaEcdhe, S::kRsa, 48, kRsa | kTls12),
    Row("ECDHE-ECDSA-AES128-GCM-SHA256", "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", 0xc0, 0x2b,
        16, 4, 16, kGcm, H::kSha256, kKeaEcdhe, S::kEcdsa, 32, kEcc | kTls12),
    Row("ECDHE-ECDSA-AES256-GCM-SHA384", "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", 0xc0, 0x2c,
        32, 4, 16, kGcm, H::kSha384, kKeaEcdhe, S::kEcdsa, 48, kEcc | kTls12),
    Row("ECDHE-RSA-AES128-SHA256", "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", 0xc0, 0x27,
        16, 16, 0, kCbc, H::kSha256, kKeaEcdhe, S::kRsa, 32, kRsa | kTls12),
    Row("ECDHE-ECDSA-AES128-SHA256", "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", 0xc0, 0x23,
        16, 16, 0, kCbc, H::kSha256, kKeaEcdhe, S::kEcdsa, 32, kEcc | kTls12),
    Row("ECDHE-RSA-AES256-SHA384", "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA384", 0xc0, 0x28,
        32, 16, 0, kCbc, H::kSha384, kKeaEcdhe, S::kRsa, 48, kRsa | kTls12),
    Row("ECDHE-ECDSA-AES256-SHA384", "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA384", 0xc0, 0x24,
        32, 16, 0, kCbc, H::kSha384, kKeaEcdhe, S::kEcdsa, 48, kEcc | kTls12),
    Row("ECDHE-RSA-CHACHA20-POLY1305", "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", 0xcc, 0xa8,
        32, 12, 16, kChaCha, H::kSha256, kKeaEcdhe, S::kRsa, 32, kRsa | kTls12),
    Row("ECDHE-ECDSA-CHACHA20-POLY1305", "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", 0xcc, 0xa9,
        32, 12, 16, kChaCha, H::kSha256, kKeaEcdhe, S::kEcdsa, 32, kEcc | kTls12),
    Row("DHE-RSA-CHACHA20-POLY1305", "TLS_DHE_RSA_WITH_CHACHA20_POLY1305_SHA256", 0xcc, 0xaa,
        32, 12, 16, kChaCha, H::kSha256, kKeaDhe, S::kRsa, 32, kRsa | kDh | kTls12),
    Row("ECDHE-RSA-CHACHA20-POLY1305-OLD", "TLS_ECDHE_RSA_WITH_CHACHA20_OLD_POLY1305_SHA256", 0xcc, 0x13,
        32, 12, 16, kChaCha, H::kSha256, kKeaEcdhe, S::kRsa, 32, kRsa | kTls12),
    Row("ECDHE-ECDSA-CHACHA20-POLY1305-OLD", "TLS_ECDHE_ECDSA_WITH_CHACHA20_OLD_POLY1305_SHA256", 0xcc, 0x14,
        32, 12, 16, kChaCha, H::kSha256, kKeaEcdhe, S::kEcdsa, 32, kEcc | kTls12),
    Row("DHE-RSA-CHACHA20-POLY1305-OLD", "TLS_DHE_RSA_WITH_CHACHA20_OLD_POLY1305_SHA256", 0xcc, 0x15,
        32, 12, 16, kChaCha, H::kSha256, kKeaDhe, S::kRsa, 32, kRsa | kDh | kTls12),
};

// The null test comes first because building a string_view from a null pointer is undefined. The
// comparison covers the full length, so a prefix of a name does not match.
bool NameIs(const char* name, std::string_view want)
{
    return name != nullptr && std::string_view(name) == want;
}

} // namespace

const SuiteNameEntry* GetCipherNameTable()
{
    // The table has static storage, so this pointer and the rows and names reached through it stay
    // valid for the whole run and must not be freed.
    return kSuites;
}

int GetCipherNameTableSize()
{
    return kSuiteCount;
}

const SuiteNameEntry* FindSuite(uint8_t byte0, uint8_t byte1)
{
    // No two rows share a code, so the order of rows does not affect the result.
    for (const SuiteNameEntry& row : kSuites) {
        if (row.byte0 == byte0 && row.byte1 == byte1)
            return &row;
    }
    return nullptr;
}

const char* GetSuiteShortName(uint8_t byte0, uint8_t byte1)
{
    const SuiteNameEntry* row = FindSuite(byte0, byte1);
    // An unknown code gives a printable word, not null. The spelling differs from the "NONE" of
    // the standard-name lookup, which matters to a caller that compares the text.
    return row != nullptr ? row->shortName : "None";
}

const char* GetSuiteStandardName(uint8_t byte0, uint8_t byte1)
{
    const SuiteNameEntry* row = FindSuite(byte0, byte1);
    return row != nullptr ? row->standardName : "NONE";
}

const char* GetConnSuiteShortName(const SslConnection* conn)
{
    // Null comes back only for a null connection; a connection whose suite is not in the table
    // yields "None".
    return conn != nullptr ? GetSuiteShortName(conn->suite[0], conn->suite[1]) : nullptr;
}

const char* GetConnSuiteStandardName(const SslConnection* conn)
{
    return conn != nullptr ? GetSuiteStandardName(conn->suite[0], conn->suite[1]) : nullptr;
}

int GetSuiteByShortName(const char* name, uint8_t* byte0, uint8_t* byte1, uint8_t* flags)
{
    if (name == nullptr || byte0 == nullptr || byte1 == nullptr || flags == nullptr)
        return TC_ERR_BAD_ARG;
    std::string_view want(name);
    // Only the first name of a colon-separated list is looked up. Without a colon, find returns
    // npos and substr keeps the whole string. Standard names are not tried, and case matters.
    want = want.substr(0, want.find(':'));
    for (const SuiteNameEntry& row : kSuites) {
        if (NameIs(row.shortName, want)) {
            *byte0 = row.byte0;
            *byte1 = row.byte1;
            *flags = row.flags;
            return 0;
        }
    }
    // The outputs are written only on a match, so they keep their old values here.
    return TC_ERR_BAD_ARG;
}

int SuiteRequires(uint8_t byte0, uint8_t byte1, int kind)
{
    const SuiteNameEntry* row = FindSuite(byte0, byte1);
    // An unknown suite is reported as requiring nothing, so a 0 does not prove that the suite
    // exists; SetCipherSpec rejects unknown ones itself. The range test also keeps the shift below
    // from getting a negative count.
    if (row == nullptr || kind < 0 || kind > kNeedsTls12)
        return 0;
    // For ECDHE-RSA-AES128-GCM-SHA256, needs is kRsa | kTls12: shifting by kNeedsRsa or
    // kNeedsTls12 leaves a 1 in the low bit, and shifting by kNeedsDh leaves a 0.
    return (row->needs >> kind) & 1;
}

int SuiteNeedsNoPsk(const SslConnection* conn)
{
    // No row sets the PSK bit, so the answer is 1 for every suite in the table.
    return SuiteRequires(conn->suite[0], conn->suite[1], kNeedsPsk) ? 0 : 1;
}

// Both error returns come before the first write, so a rejected suite leaves the connection
// unchanged. The suite search may call this for several candidates in turn, each overwriting the
// spec of the one before.
int SetCipherSpec(SslConnection* conn)
{
    const uint8_t b0 = conn->suite[0];
    const uint8_t b1 = conn->suite[1];
    if (!IsServerSide(conn) && SuiteRequires(b0, b1, kNeedsPsk))
        return TIRNSSL_ERR_BAD_SUITE;
    const SuiteNameEntry* row = FindSuite(b0, b1);
    if (row == nullptr)
        return TIRNSSL_ERR_BAD_SUITE;

    CipherSpec& cs = conn->cipherSpec;
    cs.keySize = row->keySize;
    cs.ivSize = row->ivSize;
    cs.blockSize = kBlockSize;
    // A CBC suite leaves tagSize at its earlier value, so the field has meaning only when
    // cipherType is not kCipherTypeBlock.
    if (row->cipherType != kCipherTypeBlock)
        cs.tagSize = row->tagSize;
    cs.bulkCipher = row->bulkCipher;
    cs.cipherType = row->cipherType;
    cs.macAlgorithm = row->macAlgorithm;
    cs.kea = row->kea;
    cs.sigAlgo = row->sigAlgo;
    // For CBC suites this is both the MAC length and the length of the MAC secret that
    // TlsRecordMac passes to HMAC.
    cs.hashSize = row->hashSize;
    cs.padSize = kPadSize;
    cs.staticEcdh = 0;

    if (row->bulkCipher == kCipherChaChaPoly) {
        const bool legacy = b0 == 0xcc && (b1 == 0x13 || b1 == 0x14 || b1 == 0x15);
        // The option is written for both outcomes, so choosing cc a8 after cc 13 clears it again.
        // Other ciphers leave it as it was.
        SetOption(conn, Option::LegacyChaChaPoly, legacy ? 1 : 0);
    }

    const ProtocolVersion v = conn->version;
    // The options add up: TLS 1.2 sets Tls and Tls11, TLS 1.3 sets Tls13 as well. SSL 3.0 has
    // minor version 0 and skips this block, so the MAC hook stays the one already installed.
    if (v.major == kSslMajor && v.minor >= kTls10Minor) {
        SetOption(conn, Option::Tls);
        conn->macHook = TlsRecordMac;
        if (v.minor >= kTls11Minor)
            SetOption(conn, Option::Tls11);
        if (v.minor >= kTls13Minor)
            SetOption(conn, Option::Tls13);
    }
    const bool tls13 = v.major == kSslMajor && v.minor >= kTls13Minor;
    // Encrypt-then-MAC applies only to CBC records with a separate MAC. AEAD suites authenticate
    // the record themselves, so an option agreed earlier has to be dropped.
    if (tls13 || row->cipherType != kCipherTypeBlock)
        ClearOption(conn, Option::Etm);
    // Runs last, when the hash, the version options and the rest of the spec are in place.
    SettleTranscript(conn);
    return 0;
}

} // namespace tirn
