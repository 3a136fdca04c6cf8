// The option table behind the context's and the connection's words: every
// setting at the bit it must have, no two settings on one bit, and fields
// that read and write as values.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/internal.h"

namespace {

using tirn::ConnectionWord;
using tirn::ContextWord;
using tirn::Option;

// The bits each setting keeps in the two words.
struct Expected {
    // The option also serves as the label for failures, since the loops below trace its number.
    Option option;
    ContextWord ctxWord;
    // Zero goes with ContextWord::None, for settings that only a connection keeps.
    uint16_t ctxMask;
    ConnectionWord connWord;
    // The mask is already in place within connWord, and its position need not match the context's:
    // VerifyPeer is 0x0001 in one and 0x40 in the other.
    uint32_t connMask;
};
constexpr ContextWord F = ContextWord::Flags, S = ContextWord::SendFlags, X = ContextWord::FeatureFlags,
                      N = ContextWord::None;
constexpr ConnectionWord W32 = ConnectionWord::Options, W16 = ConnectionWord::Options16,
                         W8 = ConnectionWord::Options8;
// One row per option. Most masks are a single bit, but CertSendMode and Side are two bits wide, so
// their values run from 0 to 3.
constexpr Expected kExpected[] = {
    {Option::VerifyPeer, F, 0x0001, W32, 0x40},
    {Option::VerifyNone, F, 0x0002, W32, 0x80},
    {Option::FailNoCert, F, 0x0004, W32, 0x100},
    {Option::FailNoCertExceptPsk, F, 0x0008, W32, 0x200},
    {Option::SessionCacheOff, F, 0x0010, W32, 0x4},
    {Option::NoFlush, F, 0x0020, W32, 0x8},
    {Option::CertSendMode, F, 0x00c0, W32, 0x3},
    {Option::EccKey, F, 0x0200, W32, 0x800000},
    {Option::DhParams, F, 0x0400, W32, 0x1000000},
    {Option::Reserved11, F, 0x0800, W32, 0x2000000},
    {Option::EcdsaCert, F, 0x1000, W32, 0x8000000},
    {Option::StaticEccKey, F, 0x2000, W32, 0x10000000},
    {Option::PartialWrite, F, 0x4000, W16, 0x8},
    {Option::QuietShutdown, F, 0x8000, W16, 0x10},
    {Option::GroupMessages, S, 0x01, W16, 0x40},
    {Option::ExtendedMasterSecret, X, 0x01, W16, 0x200},
    {Option::PreferPeerOrder, X, 0x02, W16, 0x4000},
    {Option::Tls13NoDhe, X, 0x08, W16, 0x2},
    {Option::MutualAuth, X, 0x10, W16, 0x8000},
    {Option::DhValidated, X, 0x20, W8, 0x4},
    {Option::EtmDisallowed, X, 0x40, W8, 0x8},
    {Option::Side, N, 0, W32, 0x30},
    {Option::Downgrade, N, 0, W32, 0x400},
    {Option::Resuming, N, 0, W32, 0x800},
    {Option::HaveSessionId, N, 0, W32, 0x1000},
    {Option::Tls, N, 0, W32, 0x2000},
    {Option::Tls11, N, 0, W32, 0x4000},
    {Option::Tls13, N, 0, W32, 0x8000},
    {Option::Datagram, N, 0, W32, 0x10000},
    {Option::TransportReset, N, 0, W32, 0x20000},
    {Option::Closed, N, 0, W32, 0x40000},
    {Option::CloseNotifyReceived, N, 0, W32, 0x80000},
    {Option::CloseNotifySent, N, 0, W32, 0x100000},
    {Option::Compression, N, 0, W32, 0x200000},
    {Option::PeerCertSeen, N, 0, W32, 0x20000000},
    {Option::PeerCertVerifySeen, N, 0, W32, 0x40000000},
    {Option::Psk, N, 0, W32, 0x80000000},
    {Option::Anonymous, N, 0, W16, 0x1},
    {Option::AlertQueued, N, 0, W16, 0x4},
    {Option::StopAfterServerHello, N, 0, W16, 0x20},
    {Option::KeepArrays, N, 0, W16, 0x80},
    {Option::OwnRng, N, 0, W16, 0x100},
    {Option::LegacyChaChaPoly, N, 0, W16, 0x400},
    {Option::UserGroups, N, 0, W16, 0x1000},
    {Option::KeepResources, N, 0, W16, 0x2000},
    {Option::DhKeyTest, N, 0, W8, 0x2},
    {Option::Etm, N, 0, W8, 0x10},
    {Option::EtmRead, N, 0, W8, 0x20},
    {Option::EtmWrite, N, 0, W8, 0x40},
};

TEST(OptionTable, EveryOptionSitsOnItsBits)
{
    // An option added without a row here changes the count and stops the test before any row is
    // compared.
    ASSERT_EQ(std::size(kExpected), static_cast<size_t>(Option::Count));
    for (const Expected& e : kExpected) {
        const tirn::OptionBits& b = tirn::BitsOf(e.option);
        SCOPED_TRACE(static_cast<int>(e.option));
        EXPECT_EQ(b.ctxWord, e.ctxWord);
        EXPECT_EQ(b.ctxMask, e.ctxMask);
        EXPECT_EQ(b.connWord, e.connWord);
        EXPECT_EQ(b.connMask, e.connMask);
    }
}

// The masks come from BitsOf, and kExpected only supplies the count. The casts rely on options
// being numbered from 0 without gaps.
TEST(OptionTable, NoTwoOptionsShareABit)
{
    // Starting j at i + 1 visits each pair once and never compares an option with itself.
    for (size_t i = 0; i < std::size(kExpected); i++)
        for (size_t j = i + 1; j < std::size(kExpected); j++) {
            const tirn::OptionBits& a = tirn::BitsOf(static_cast<Option>(i));
            const tirn::OptionBits& b = tirn::BitsOf(static_cast<Option>(j));
            // Equal masks in different words are no clash: NoFlush and PartialWrite both use 0x8,
            // one in Options and the other in Options16.
            if (a.connWord == b.connWord) {
                EXPECT_EQ(a.connMask & b.connMask, 0u) << i << " " << j;
            }
            // None is not a word, so two options without context bits have nothing to share.
            if (a.ctxWord == b.ctxWord && a.ctxWord != ContextWord::None) {
                EXPECT_EQ(a.ctxMask & b.ctxMask, 0) << i << " " << j;
            }
        }
}

// Writing one option changes that option alone, in a context and in a
// connection, and a field keeps the value written to it.
TEST(OptionTable, WritesTouchOneOptionOnly)
{
    // Starting from all zeros exposes a write that sets a foreign bit, and starting from all ones
    // exposes one that clears it.
    for (uint32_t start : {0u, 0xffffffffu}) {
        SslConnection conn{};
        SslContext ctx{};
        conn.options = start;
        conn.options16 = static_cast<uint16_t>(start);
        conn.options8 = static_cast<uint8_t>(start);
        ctx.flags = static_cast<uint16_t>(start);
        ctx.sendFlags = static_cast<uint8_t>(start);
        ctx.featureFlags = static_cast<uint8_t>(start);
        // Both copies must be taken before the first write, as every later comparison and restore
        // reads from them.
        const SslConnection connBefore = conn;
        const SslContext ctxBefore = ctx;
        for (const Expected& e : kExpected) {
            SCOPED_TRACE(static_cast<int>(e.option));
            // Picks a value that differs from the current one, so the write must change something.
            // From all ones, VerifyPeer reads nonzero, 0 is written, and options becomes
            // 0xffffffbf.
            const uint32_t value = tirn::GetOption(&conn, e.option) != 0 ? 0 : 1;
            tirn::SetOption(&conn, e.option, value);
            EXPECT_EQ(tirn::GetOption(&conn, e.option), value);
            tirn::SetOption(&ctx, e.option, value);
            // An option with no context word must read as 0 there, even right after a write of 1.
            EXPECT_EQ(tirn::GetOption(&ctx, e.option), e.ctxWord == N ? 0 : value);
            for (const Expected& other : kExpected) {
                if (other.option == e.option)
                    continue;
                EXPECT_EQ(tirn::GetOption(&conn, other.option), tirn::GetOption(&connBefore, other.option));
                EXPECT_EQ(tirn::GetOption(&ctx, other.option), tirn::GetOption(&ctxBefore, other.option));
            }
            // Putting the old value back keeps the snapshots valid for the next option; otherwise
            // this change would be reported as a stray one.
            tirn::SetOption(&conn, e.option, tirn::GetOption(&connBefore, e.option));
            tirn::SetOption(&ctx, e.option, tirn::GetOption(&ctxBefore, e.option));
        }
        // Comparing whole words also covers bits that belong to no option, such as 0x0100 in
        // flags, which the loop over options cannot see.
        EXPECT_EQ(conn.options, connBefore.options);
        EXPECT_EQ(conn.options16, connBefore.options16);
        EXPECT_EQ(conn.options8, connBefore.options8);
        EXPECT_EQ(ctx.flags, ctxBefore.flags);
        EXPECT_EQ(ctx.sendFlags, ctxBefore.sendFlags);
        EXPECT_EQ(ctx.featureFlags, ctxBefore.featureFlags);
    }

    SslConnection conn{};
    // The order makes each write clear bits as well as set them: going from 3 to 1 must drop the
    // upper bit, where merely OR-ing would leave 3. Ending on 0 leaves the word empty for the Side
    // checks.
    for (uint32_t mode : {3u, 1u, 2u, 0u}) {
        tirn::SetOption(&conn, Option::CertSendMode, mode);
        EXPECT_EQ(tirn::GetOption(&conn, Option::CertSendMode), mode);
        // The field starts at bit 0 and the rest of the word is zero, so word and value are equal.
        EXPECT_EQ(conn.options, mode);
    }
    tirn::SetOption(&conn, Option::Side, tirn::kSideClient);
    EXPECT_FALSE(tirn::IsServerSide(&conn));
    // The value written is unshifted, while this constant is its form within the word, under mask
    // 0x30.
    EXPECT_EQ(conn.options, tirn::ConnectionOptions::kSideClient);
    // Written over the client value, so the old side must be replaced, not merged.
    tirn::SetOption(&conn, Option::Side, tirn::kSideServer);
    EXPECT_TRUE(tirn::IsServerSide(&conn));
}

} // namespace
