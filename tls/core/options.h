// The flag words of a context and the option words of a connection: every
// bit with its value, and one set of accessors over both. A setting is named
// once (Option) with the bit it has in each word; the context's and the
// connection's setters, the copy into a new connection and every reader go
// through the same table, so the two words cannot drift apart.
#ifndef TIRN_TLS_CORE_OPTIONS_H
#define TIRN_TLS_CORE_OPTIONS_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "core/records.h"

namespace tirn {

// Context flag words (SslContext::flags, sendFlags, featureFlags).
namespace ContextFlags {
// 16-bit word.
constexpr uint16_t kVerifyPeer = 0x0001;
constexpr uint16_t kVerifyNone = 0x0002;
constexpr uint16_t kFailNoCert = 0x0004;
constexpr uint16_t kFailNoCertExceptPsk = 0x0008;
constexpr uint16_t kSessionCacheOff = 0x0010;
constexpr uint16_t kNoFlush = 0x0020;
constexpr uint16_t kCertSendMask = 0x00c0; // certificate sending mode, bits 6-7
constexpr uint16_t kEccKey = 0x0200;
constexpr uint16_t kDhParams = 0x0400;
constexpr uint16_t kReserved11 = 0x0800;
constexpr uint16_t kEcdsaCert = 0x1000;
constexpr uint16_t kStaticEccKey = 0x2000;
constexpr uint16_t kPartialWrite = 0x4000;
constexpr uint16_t kQuietShutdown = 0x8000;
// First 8-bit word (sendFlags).
constexpr uint8_t kGroupMessages = 0x01;
// Second 8-bit word (featureFlags).
constexpr uint8_t kExtendedMasterSecret = 0x01;
constexpr uint8_t kPreferPeerOrder = 0x02;
constexpr uint8_t kTls13NoDhe = 0x08;
constexpr uint8_t kMutualAuth = 0x10;
constexpr uint8_t kDhValidated = 0x20;
constexpr uint8_t kEtmDisallowed = 0x40;
} // namespace ContextFlags

// Connection option words (SslConnection::options, options16, options8).
namespace ConnectionOptions {
// 32-bit word.
constexpr uint32_t kCertSendMask = 0x3;
constexpr uint32_t kSessionCacheOff = 0x4;
constexpr uint32_t kNoFlush = 0x8;
constexpr uint32_t kSideMask = 0x30;
constexpr uint32_t kSideClient = 0x10;
constexpr uint32_t kVerifyPeer = 0x40;
constexpr uint32_t kVerifyNone = 0x80;
constexpr uint32_t kFailNoCert = 0x100;
constexpr uint32_t kFailNoCertExceptPsk = 0x200;
constexpr uint32_t kDowngrade = 0x400;
constexpr uint32_t kResuming = 0x800;
constexpr uint32_t kHaveSessionId = 0x1000;
constexpr uint32_t kTls = 0x2000;
constexpr uint32_t kTls11 = 0x4000;
constexpr uint32_t kTls13 = 0x8000;
constexpr uint32_t kDatagram = 0x10000;
constexpr uint32_t kTransportReset = 0x20000;
constexpr uint32_t kClosed = 0x40000;
constexpr uint32_t kCloseNotifyReceived = 0x80000;
constexpr uint32_t kCloseNotifySent = 0x100000;
constexpr uint32_t kCompression = 0x200000;
constexpr uint32_t kEccKey = 0x800000;
constexpr uint32_t kDhParams = 0x1000000;
constexpr uint32_t kReserved25 = 0x2000000;
constexpr uint32_t kEcdsaCert = 0x8000000;
constexpr uint32_t kStaticEccKey = 0x10000000;
constexpr uint32_t kPeerCertSeen = 0x20000000;
constexpr uint32_t kPeerCertVerifySeen = 0x40000000;
constexpr uint32_t kPsk = 0x80000000;
// 16-bit word.
constexpr uint16_t kAnonymous = 0x1;
constexpr uint16_t kTls13NoDhe = 0x2;
constexpr uint16_t kAlertQueued = 0x4;
constexpr uint16_t kPartialWrite = 0x8;
constexpr uint16_t kQuietShutdown = 0x10;
constexpr uint16_t kStopAfterServerHello = 0x20;
constexpr uint16_t kGroupMessages = 0x40;
constexpr uint16_t kKeepArrays = 0x80;
constexpr uint16_t kOwnRng = 0x100;
constexpr uint16_t kExtendedMasterSecret = 0x200;
constexpr uint16_t kLegacyChaChaPoly = 0x400;
constexpr uint16_t kUserGroups = 0x1000;
constexpr uint16_t kKeepResources = 0x2000;
constexpr uint16_t kPreferPeerOrder = 0x4000;
constexpr uint16_t kMutualAuth = 0x8000;
// 8-bit word; starts at kDhKeyTest.
constexpr uint8_t kDhKeyTest = 0x2;
constexpr uint8_t kDhValidated = 0x4;
constexpr uint8_t kEtmDisallowed = 0x8;
constexpr uint8_t kEtm = 0x10;
constexpr uint8_t kEtmRead = 0x20;
constexpr uint8_t kEtmWrite = 0x40;
constexpr uint8_t kInitial8 = kDhKeyTest;
} // namespace ConnectionOptions

// Every setting of the two words. Most are one bit; CertSendMode and Side
// are fields of two bits (Side: kSideClient or kSideServer).
enum class Option : uint8_t {
    // in both words: a new connection takes the context's value
    VerifyPeer,
    VerifyNone,
    FailNoCert,
    FailNoCertExceptPsk,
    SessionCacheOff,
    NoFlush,
    CertSendMode,
    EccKey,
    DhParams,
    Reserved11,
    EcdsaCert,
    StaticEccKey,
    PartialWrite,
    QuietShutdown,
    GroupMessages,
    ExtendedMasterSecret,
    PreferPeerOrder,
    Tls13NoDhe,
    MutualAuth,
    DhValidated,
    EtmDisallowed,
    // the connection's only
    Side,
    Downgrade,
    Resuming,
    HaveSessionId,
    Tls,
    Tls11,
    Tls13,
    Datagram,
    TransportReset,
    Closed,
    CloseNotifyReceived,
    CloseNotifySent,
    Compression,
    PeerCertSeen,
    PeerCertVerifySeen,
    Psk,
    Anonymous,
    AlertQueued,
    StopAfterServerHello,
    KeepArrays,
    OwnRng,
    LegacyChaChaPoly,
    UserGroups,
    KeepResources,
    DhKeyTest,
    Etm,
    EtmRead,
    EtmWrite,
    Count
};

enum class ContextWord : uint8_t { None, Flags, SendFlags, FeatureFlags };
enum class ConnectionWord : uint8_t { Options, Options16, Options8 };

// When a new connection copies a context bit: with the feature word at the
// start of creation, or with the rest of the settings.
enum class CopyStage : uint8_t { None, AtCreation, WithSettings };

struct OptionBits {
    Option option;
    ContextWord ctxWord;
    uint16_t ctxMask;
    ConnectionWord connWord;
    uint32_t connMask;
    CopyStage copy;
};

namespace detail {
namespace CF = ContextFlags;
namespace CO = ConnectionOptions;
using O = Option;
using X = ContextWord;
using W = ConnectionWord;
using S = CopyStage;

// In Option order.
constexpr OptionBits kOptionBits[] = {
    {O::VerifyPeer, X::Flags, CF::kVerifyPeer, W::Options, CO::kVerifyPeer, S::WithSettings},
    {O::VerifyNone, X::Flags, CF::kVerifyNone, W::Options, CO::kVerifyNone, S::WithSettings},
    {O::FailNoCert, X::Flags, CF::kFailNoCert, W::Options, CO::kFailNoCert, S::WithSettings},
    {O::FailNoCertExceptPsk, X::Flags, CF::kFailNoCertExceptPsk, W::Options, CO::kFailNoCertExceptPsk,
     S::WithSettings},
    {O::SessionCacheOff, X::Flags, CF::kSessionCacheOff, W::Options, CO::kSessionCacheOff, S::WithSettings},
    {O::NoFlush, X::Flags, CF::kNoFlush, W::Options, CO::kNoFlush, S::WithSettings},
    {O::CertSendMode, X::Flags, CF::kCertSendMask, W::Options, CO::kCertSendMask, S::WithSettings},
    {O::EccKey, X::Flags, CF::kEccKey, W::Options, CO::kEccKey, S::WithSettings},
    {O::DhParams, X::Flags, CF::kDhParams, W::Options, CO::kDhParams, S::WithSettings},
    {O::Reserved11, X::Flags, CF::kReserved11, W::Options, CO::kReserved25, S::WithSettings},
    {O::EcdsaCert, X::Flags, CF::kEcdsaCert, W::Options, CO::kEcdsaCert, S::WithSettings},
    {O::StaticEccKey, X::Flags, CF::kStaticEccKey, W::Options, CO::kStaticEccKey, S::WithSettings},
    {O::PartialWrite, X::Flags, CF::kPartialWrite, W::Options16, CO::kPartialWrite, S::WithSettings},
    {O::QuietShutdown, X::Flags, CF::kQuietShutdown, W::Options16, CO::kQuietShutdown, S::WithSettings},
    {O::GroupMessages, X::SendFlags, CF::kGroupMessages, W::Options16, CO::kGroupMessages, S::WithSettings},
    {O::ExtendedMasterSecret, X::FeatureFlags, CF::kExtendedMasterSecret, W::Options16, CO::kExtendedMasterSecret,
     S::AtCreation},
    {O::PreferPeerOrder, X::FeatureFlags, CF::kPreferPeerOrder, W::Options16, CO::kPreferPeerOrder, S::AtCreation},
    {O::Tls13NoDhe, X::FeatureFlags, CF::kTls13NoDhe, W::Options16, CO::kTls13NoDhe, S::AtCreation},
    {O::MutualAuth, X::FeatureFlags, CF::kMutualAuth, W::Options16, CO::kMutualAuth, S::AtCreation},
    {O::DhValidated, X::FeatureFlags, CF::kDhValidated, W::Options8, CO::kDhValidated, S::WithSettings},
    {O::EtmDisallowed, X::FeatureFlags, CF::kEtmDisallowed, W::Options8, CO::kEtmDisallowed, S::AtCreation},
    {O::Side, X::None, 0, W::Options, CO::kSideMask, S::None},
    {O::Downgrade, X::None, 0, W::Options, CO::kDowngrade, S::None},
    {O::Resuming, X::None, 0, W::Options, CO::kResuming, S::None},
    {O::HaveSessionId, X::None, 0, W::Options, CO::kHaveSessionId, S::None},
    {O::Tls, X::None, 0, W::Options, CO::kTls, S::None},
    {O::Tls11, X::None, 0, W::Options, CO::kTls11, S::None},
    {O::Tls13, X::None, 0, W::Options, CO::kTls13, S::None},
    {O::Datagram, X::None, 0, W::Options, CO::kDatagram, S::None},
    {O::TransportReset, X::None, 0, W::Options, CO::kTransportReset, S::None},
    {O::Closed, X::None, 0, W::Options, CO::kClosed, S::None},
    {O::CloseNotifyReceived, X::None, 0, W::Options, CO::kCloseNotifyReceived, S::None},
    {O::CloseNotifySent, X::None, 0, W::Options, CO::kCloseNotifySent, S::None},
    {O::Compression, X::None, 0, W::Options, CO::kCompression, S::None},
    {O::PeerCertSeen, X::None, 0, W::Options, CO::kPeerCertSeen, S::None},
    {O::PeerCertVerifySeen, X::None, 0, W::Options, CO::kPeerCertVerifySeen, S::None},
    {O::Psk, X::None, 0, W::Options, CO::kPsk, S::None},
    {O::Anonymous, X::None, 0, W::Options16, CO::kAnonymous, S::None},
    {O::AlertQueued, X::None, 0, W::Options16, CO::kAlertQueued, S::None},
    {O::StopAfterServerHello, X::None, 0, W::Options16, CO::kStopAfterServerHello, S::None},
    {O::KeepArrays, X::None, 0, W::Options16, CO::kKeepArrays, S::None},
    {O::OwnRng, X::None, 0, W::Options16, CO::kOwnRng, S::None},
    {O::LegacyChaChaPoly, X::None, 0, W::Options16, CO::kLegacyChaChaPoly, S::None},
    {O::UserGroups, X::None, 0, W::Options16, CO::kUserGroups, S::None},
    {O::KeepResources, X::None, 0, W::Options16, CO::kKeepResources, S::None},
    {O::DhKeyTest, X::None, 0, W::Options8, CO::kDhKeyTest, S::None},
    {O::Etm, X::None, 0, W::Options8, CO::kEtm, S::None},
    {O::EtmRead, X::None, 0, W::Options8, CO::kEtmRead, S::None},
    {O::EtmWrite, X::None, 0, W::Options8, CO::kEtmWrite, S::None},
};

constexpr bool InOptionOrder()
{
    for (size_t i = 0; i < std::size(kOptionBits); i++)
        if (static_cast<size_t>(kOptionBits[i].option) != i)
            return false;
    return std::size(kOptionBits) == static_cast<size_t>(Option::Count);
}
static_assert(InOptionOrder(), "kOptionBits must list every Option in order");

// One instruction at run time: every option read and write passes here.
constexpr int LowBit(uint32_t mask)
{
    return mask == 0 ? 0 : std::countr_zero(mask);
}

// A field's value out of a word, and a word with the field replaced.
constexpr uint32_t Field(uint32_t word, uint32_t mask)
{
    return (word & mask) >> LowBit(mask);
}

constexpr uint32_t WithField(uint32_t word, uint32_t mask, uint32_t value)
{
    return (word & ~mask) | ((value << LowBit(mask)) & mask);
}

} // namespace detail

constexpr const OptionBits& BitsOf(Option o)
{
    return detail::kOptionBits[static_cast<size_t>(o)];
}

// Reads: 0 or 1 for a bit, the field's value for CertSendMode and Side. An
// option the context has no bit for reads 0 there and its writes change
// nothing.
inline uint32_t GetOption(const SslContext* ctx, Option o)
{
    const OptionBits& b = BitsOf(o);
    switch (b.ctxWord) {
    case ContextWord::Flags: return detail::Field(ctx->flags, b.ctxMask);
    case ContextWord::SendFlags: return detail::Field(ctx->sendFlags, b.ctxMask);
    case ContextWord::FeatureFlags: return detail::Field(ctx->featureFlags, b.ctxMask);
    case ContextWord::None: break;
    }
    return 0;
}

inline uint32_t GetOption(const SslConnection* conn, Option o)
{
    const OptionBits& b = BitsOf(o);
    switch (b.connWord) {
    case ConnectionWord::Options: return detail::Field(conn->options, b.connMask);
    case ConnectionWord::Options16: return detail::Field(conn->options16, b.connMask);
    case ConnectionWord::Options8: return detail::Field(conn->options8, b.connMask);
    }
    return 0;
}

inline void SetOption(SslContext* ctx, Option o, uint32_t value = 1)
{
    const OptionBits& b = BitsOf(o);
    switch (b.ctxWord) {
    case ContextWord::Flags: ctx->flags = static_cast<uint16_t>(detail::WithField(ctx->flags, b.ctxMask, value)); break;
    case ContextWord::SendFlags:
        ctx->sendFlags = static_cast<uint8_t>(detail::WithField(ctx->sendFlags, b.ctxMask, value));
        break;
    case ContextWord::FeatureFlags:
        ctx->featureFlags = static_cast<uint8_t>(detail::WithField(ctx->featureFlags, b.ctxMask, value));
        break;
    case ContextWord::None: break;
    }
}

inline void SetOption(SslConnection* conn, Option o, uint32_t value = 1)
{
    const OptionBits& b = BitsOf(o);
    switch (b.connWord) {
    case ConnectionWord::Options: conn->options = detail::WithField(conn->options, b.connMask, value); break;
    case ConnectionWord::Options16:
        conn->options16 = static_cast<uint16_t>(detail::WithField(conn->options16, b.connMask, value));
        break;
    case ConnectionWord::Options8:
        conn->options8 = static_cast<uint8_t>(detail::WithField(conn->options8, b.connMask, value));
        break;
    }
}

template <typename Object>
bool HasOption(const Object* obj, Option o)
{
    return GetOption(obj, o) != 0;
}

template <typename Object>
void ClearOption(Object* obj, Option o)
{
    SetOption(obj, o, 0);
}

// Puts every context bit of that stage into the connection's words (bits
// already set stay set).
void CopyContextOptions(SslConnection* conn, const SslContext* ctx, CopyStage stage);

// Values of Option::CertSendMode: what our Certificate message carries.
constexpr uint32_t kCertSendNone = 0;
constexpr uint32_t kCertSend = 1;      // our chain
constexpr uint32_t kCertSendEmpty = 2; // no certificate

inline bool IsServerSide(const SslConnection* conn)
{
    return GetOption(conn, Option::Side) != kSideClient;
}

} // namespace tirn

#endif
