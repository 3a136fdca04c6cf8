// The default suite and signature-algorithm lists and the application's
// cipher lists.
#include <array>
#include <cstring>
#include <span>
#include <string_view>

#include "keys/suites.h"
#include "tirncrypt/error.h"
#include "tirncrypt/memory.h"
#include "tirnssl/keys.h"

namespace tirn {
namespace {

enum class Needs : uint8_t { Tls13, Tls12Ecc, Tls12Rsa, Tls12RsaDh, TlsEcc, TlsRsa, TlsRsaDh };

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

constexpr uint8_t kEcdsaPairs[] = {0x06, 0x03, 0x05, 0x03, 0x04, 0x03, 0x02, 0x03};
constexpr uint8_t kPssPairs[] = {0x08, 0x06, 0x08, 0x0b, 0x08, 0x05, 0x08, 0x0a, 0x08, 0x04, 0x08, 0x09};
constexpr uint8_t kRsaPairs[] = {0x06, 0x01, 0x05, 0x01, 0x04, 0x01, 0x03, 0x01, 0x02, 0x01};

void Append(uint8_t* list, uint16_t& used, std::span<const uint8_t> bytes)
{
    for (uint8_t b : bytes)
        list[used++] = b;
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
    const bool rsaSign = rsa && !(side == kSideServer && staticEcc);

    uint16_t used = 0;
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
    if (suites->pairSz == 0)
        BuildSignatureAlgorithms(suites, ecc || ecdsaSignedCert, rsaSign || !ecdsaSignedCert || side == kSideClient,
                                 tls12);
}

int ParseCipherList(SslSuites* suites, const char* list)
{
    if (suites == nullptr || list == nullptr)
        return 0;
    std::string_view rest(list);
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
        if (const SuiteNameEntry* row = MatchName(piece)) {
            if (used >= kSuiteListSize)
                return 0;
            built[used++] = row->byte0;
            built[used++] = row->byte1;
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
    if (used == 0)
        return 0;
    memcpy(suites->suites, built, used);
    suites->suiteSz = used;
    suites->setByUser = 1;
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
        memset(suites, 0, sizeof(*suites));
        ctx->suites = suites;
    }
    return tirn::ParseCipherList(ctx->suites, list);
}

int TirnSSL_SetCipherList(SslConnection* conn, const char* list)
{
    if (conn == nullptr)
        return 0;
    return tirn::ParseCipherList(conn->suites, list);
}

int TirnSSL_CTX_PreferPeerCipherOrder(SslContext* ctx)
{
    if (ctx == nullptr)
        return TC_ERR_BAD_ARG;
    ctx->featureFlags |= tirn::ContextFlags::kPreferPeerOrder;
    return 0;
}

int TirnSSL_PreferPeerCipherOrder(SslConnection* conn)
{
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    conn->options16 |= tirn::ConnectionOptions::kPreferPeerOrder;
    return 0;
}

} // extern "C"
