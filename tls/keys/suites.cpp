// The default suite and signature-algorithm lists and the application's
// cipher lists.
#include <array>
#include <cstring>
#include <span>
#include <string_view>

#include "core/internal.h"
#include "keys/suites.h"
#include "tirncrypt/error.h"
#include "tirncrypt/memory.h"
#include "tirnssl/keys.h"

namespace tirn {
namespace {

// Fills the suite and signature lists of an SslSuites, either from built-in defaults or from a
// colon-separated list of names. Defaults come from an ordered table of groups, each taken when
// the version and key kinds allow it; names are resolved through the suite table. Both ways end in
// BuildSignatureAlgorithms, so the signature list follows from the suites. The setByUser flag
// links them: once an application list is accepted, BuildDefaultSuites leaves the object alone.
enum class Needs : uint8_t { Tls13, Tls12Ecc, Tls12Rsa, Tls12RsaDh, TlsEcc, TlsRsa, TlsRsaDh };

// Room for three suites of two bytes each. Shorter groups are padded with zeros, so count must be
// right or a false suite 00 00 would be added.
struct SuiteGroup {
    Needs needs;
    std::array<uint8_t, 6> bytes;
    uint8_t count; // suites in bytes
};

// The default order: each group is appended when its condition holds.
constexpr SuiteGroup kDefaultOrder[] = {
    {Needs::Tls13, {0x13, 0x01, 0x13, 0x02, 0x13, 0x03}, 3},
    {Needs::Tls12Ecc, {0xc0, 0x2c, 0xc0, 0x2b}, 2},
    {Needs::Tls12Rsa, {0xc0, 0x30, 0xc0, 0x2f}, 2},
    {Needs::Tls12RsaDh, {0x00, 0x9f, 0x00, 0x9e}, 2},
    {Needs::Tls12Ecc, {0xcc, 0xa9}, 1},
    {Needs::Tls12Rsa, {0xcc, 0xa8, 0xcc, 0xaa, 0xc0, 0x27}, 3},
    {Needs::Tls12Ecc, {0xc0, 0x23}, 1},
    {Needs::Tls12Rsa, {0xc0, 0x28}, 1},
    {Needs::Tls12Ecc, {0xc0, 0x24}, 1},
    {Needs::TlsEcc, {0xc0, 0x0a, 0xc0, 0x09}, 2},
    {Needs::TlsRsa, {0xc0, 0x14, 0xc0, 0x13}, 2},
    {Needs::Tls12RsaDh, {0x00, 0x6b, 0x00, 0x67}, 2},
    {Needs::TlsRsaDh, {0x00, 0x39, 0x00, 0x33}, 2},
    {Needs::Tls12Ecc, {0xcc, 0x14}, 1},
    {Needs::Tls12Rsa, {0xcc, 0x13, 0xcc, 0x15}, 2},
};

namespace SS = SignatureScheme;
constexpr uint16_t kEcdsaPairs[] = {SS::kEcdsaSecp521r1Sha512, SS::kEcdsaSecp384r1Sha384, SS::kEcdsaSecp256r1Sha256,
                                    SS::kEcdsaSha1};
constexpr uint16_t kPssPairs[] = {SS::kRsaPssRsaeSha512, SS::kRsaPssPssSha512, SS::kRsaPssRsaeSha384,
                                  SS::kRsaPssPssSha384,  SS::kRsaPssRsaeSha256, SS::kRsaPssPssSha256};
constexpr uint16_t kRsaPairs[] = {SS::kRsaPkcs1Sha512, SS::kRsaPkcs1Sha384, SS::kRsaPkcs1Sha256, SS::kRsaPkcs1Sha224,
                                  SS::kRsaPkcs1Sha1};

// Neither overload checks for space, so the target must hold everything its caller can add. All
// default groups together make 27 suites, or 54 bytes.
void Append(uint8_t* list, uint16_t& used, std::span<const uint8_t> bytes)
{
    for (uint8_t b : bytes)
        list[used++] = b;
}

// Schemes go on the list as the wire has them, hash byte first.
void Append(uint8_t* list, uint16_t& used, std::span<const uint16_t> schemes)
{
    for (uint16_t s : schemes) {
        // 0x0403 goes out as 04 03: SHA-256, then ECDSA.
        list[used++] = static_cast<uint8_t>(s >> 8);
        list[used++] = static_cast<uint8_t>(s);
    }
}

// The first row whose short or standard name is the whole piece.
const SuiteNameEntry* MatchName(std::string_view piece)
{
    const SuiteNameEntry* table = GetCipherNameTable();
    for (int i = 0; i < GetCipherNameTableSize(); i++) {
        if (piece == table[i].shortName || piece == table[i].standardName)
            return &table[i];
    }
    return nullptr;
}

} // namespace

// Starts again from the front, replacing any earlier list. With all three flags set it writes 4, 6
// and 5 schemes, 30 bytes in all. The pss flag has no effect without rsa.
void BuildSignatureAlgorithms(SslSuites* suites, bool ecdsa, bool rsa, bool pss)
{
    uint16_t used = 0;
    if (ecdsa)
        Append(suites->pairs, used, kEcdsaPairs);
    if (rsa && pss)
        Append(suites->pairs, used, kPssPairs);
    if (rsa)
        Append(suites->pairs, used, kRsaPairs);
    suites->pairSz = used;
}

void BuildDefaultSuites(SslSuites* suites, ProtocolVersion version, bool rsa, bool dh, bool ecdsaSignedCert, bool ecc,
                        bool staticEcc, uint8_t side)
{
    if (suites == nullptr || suites->setByUser)
        return;
    const bool tls = version.major == kSslMajor && version.minor >= kTls10Minor;
    const bool tls12 = version.major == kSslMajor && version.minor >= kTls12Minor;
    const bool tls13 = version.major == kSslMajor && version.minor >= kTls13Minor;
    // A server with a static ECC key drops the RSA suites even when rsa is set; a client keeps
    // them.
    const bool rsaSign = rsa && !(side == kSideServer && staticEcc);

    uint16_t used = 0;
    // Table order becomes preference order. TLS 1.2 with ecc alone gives c0 2c, c0 2b, cc a9, c0
    // 23, c0 24, c0 0a, c0 09, cc 14, so suiteSz is 16.
    for (const SuiteGroup& g : kDefaultOrder) {
        bool take = false;
        switch (g.needs) {
        case Needs::Tls13: take = tls13; break;
        case Needs::Tls12Ecc: take = tls12 && ecc; break;
        case Needs::Tls12Rsa: take = tls12 && rsaSign; break;
        case Needs::Tls12RsaDh: take = tls12 && rsaSign && dh; break;
        case Needs::TlsEcc: take = tls && ecc; break;
        case Needs::TlsRsa: take = tls && rsaSign; break;
        case Needs::TlsRsaDh: take = tls && rsaSign && dh; break;
        }
        if (take)
            Append(suites->suites, used, std::span(g.bytes).first(g.count * 2u));
    }
    suites->suiteSz = used;
    // An existing signature list is kept. Otherwise a client always offers RSA schemes, since its
    // peer may present an RSA certificate, and PSS is added from TLS 1.2 on.
    if (suites->pairSz == 0)
        BuildSignatureAlgorithms(suites, ecc || ecdsaSignedCert, rsaSign || !ecdsaSignedCert || side == kSideClient,
                                 tls12);
}

int ParseCipherList(SslSuites* suites, const char* list)
{
    if (suites == nullptr || list == nullptr)
        return 0;
    std::string_view rest(list);
    // These keywords are accepted without touching the lists, and anything after them is not read.
    if (rest.empty() || rest.starts_with("ALL") || rest.starts_with("DEFAULT"))
        return 1;

    // Built aside and committed only when the whole list is accepted, so a
    // failed call leaves the old list in force. Pieces are compared whole:
    // a longer piece never matches a name by being cut.
    uint8_t built[kSuiteListSize];
    uint16_t used = 0;
    bool rsa = false;
    bool ecdsa = false;
    for (;;) {
        const size_t colon = rest.find(':');
        const std::string_view piece = rest.substr(0, colon);
        // A name that is not in the table is skipped without an error.
        if (const SuiteNameEntry* row = MatchName(piece)) {
            // Repeated names are stored again, so a long list of duplicates can also reach this
            // limit.
            if (used >= kSuiteListSize)
                return 0;
            built[used++] = row->byte0;
            built[used++] = row->byte1;
            // A TLS 1.3 name says nothing about the certificate's key, so both kinds of signature
            // are offered.
            if (row->byte0 == kTls13SuiteByte)
                rsa = ecdsa = true;
            else if (!ecdsa && piece.find("ECDSA") != std::string_view::npos)
                ecdsa = true;
            else
                rsa = true;
        }
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    // Not one name was known, so the call fails and the previous list stays.
    if (used == 0)
        return 0;
    memcpy(suites->suites, built, used);
    suites->suiteSz = used;
    suites->setByUser = 1;
    // The protocol version is not known here, so the PSS schemes are included whenever RSA is.
    BuildSignatureAlgorithms(suites, ecdsa, rsa, true);
    return 1;
}

} // namespace tirn

extern "C" {

int TirnSSL_CTX_SetCipherList(SslContext* ctx, const char* list)
{
    if (ctx == nullptr)
        return 0;
    if (ctx->suites == nullptr) {
        auto* suites = static_cast<tirn::SslSuites*>(TirnSSL_Malloc(sizeof(tirn::SslSuites)));
        if (suites == nullptr)
            return 0;
        // Zeroed sizes and a zero setByUser mark the lists as unfilled. The object stays with the
        // context even if parsing then fails, and later calls reuse it.
        memset(suites, 0, sizeof(*suites));
        ctx->suites = suites;
    }
    return tirn::ParseCipherList(ctx->suites, list);
}

int TirnSSL_SetCipherList(SslConnection* conn, const char* list)
{
    if (conn == nullptr)
        return 0;
    // Nothing is allocated here: a connection without a suites object gets 0 from ParseCipherList.
    return tirn::ParseCipherList(conn->handshake.suites, list);
}

int TirnSSL_CTX_PreferPeerCipherOrder(SslContext* ctx)
{
    if (ctx == nullptr)
        return TC_ERR_BAD_ARG;
    tirn::SetOption(ctx, tirn::Option::PreferPeerOrder);
    return 0;
}

int TirnSSL_PreferPeerCipherOrder(SslConnection* conn)
{
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    // ChooseSuite reads this option when it starts, so it must be set before the suite is
    // negotiated. Success is 0 here, but 1 in the cipher list functions.
    tirn::SetOption(conn, tirn::Option::PreferPeerOrder);
    return 0;
}

} // extern "C"
