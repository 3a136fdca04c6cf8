// The record reader's test bench: records and handshake messages as bytes,
// a wire whose bytes arrive when the test says so, and a connection (a
// TLS 1.2 client unless a test makes it another) that reads from it behind
// the stand-in handshake hooks, with a peer keyed alike to seal records.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <vector>

#include "hex.h"
#include "record_hooks.h"
#include "record_keys.h"

namespace readertest {

using tirntest::Bytes;
using tirntest::RecordSuite;

namespace CO = tirn::ConnectionOptions;

constexpr uint8_t kCcs = tirn::ContentType::kChangeCipherSpec;
constexpr uint8_t kAlert = tirn::ContentType::kAlert;
constexpr uint8_t kHs = tirn::ContentType::kHandshake;
constexpr uint8_t kData = tirn::ContentType::kApplicationData;

inline Bytes Record(uint8_t type, const Bytes& body, tirn::ProtocolVersion v = tirn::Tls12Version())
{
    // The length goes in as two bytes, high byte first: a 300-byte body gives 0x01, 0x2c. Nothing
    // is checked against a record limit, so a test can frame any body.
    Bytes r
        = {type, v.major, v.minor, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
    r.insert(r.end(), body.begin(), body.end());
    return r;
}

inline Bytes Message(uint8_t type, size_t size, uint8_t fill = 0x41)
{
    Bytes m = {
        type, static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
    // The body counts up from fill and wraps after 0xff, so a lost or misplaced byte shows.
    // Message(2, 4) is 2, 0, 0, 4, 0x41, 0x42, 0x43, 0x44.
    for (size_t i = 0; i < size; i++)
        m.push_back(static_cast<uint8_t>(fill + i));
    return m;
}

inline Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The peer's side of the wire: bytes arrive when the test says so, and
// every request and everything we send is kept.
struct Wire {
    Bytes in;
    // Index of the next byte to hand out; it never passes in.size(), or the subtraction in
    // WireRecv would wrap.
    size_t pos = 0;
    size_t available = SIZE_MAX; // bytes that have arrived and not been read
    // The size of every receive request, those that got nothing included.
    std::vector<int> asked;
    Bytes out;

    // Replaces the allowance rather than adding to it.
    void Arrive(size_t n) { available = n; }
};

inline int WireRecv(SslConnection*, char* buf, int size, void* ctx)
{
    auto* w = static_cast<Wire*>(ctx);
    w->asked.push_back(size);
    // With 10 bytes unread, 3 available and 5 asked for, 3 are given; the next call then blocks
    // until Arrive is called again.
    const size_t n = std::min({w->in.size() - w->pos, w->available, static_cast<size_t>(size)});
    // Running dry looks like a slow peer, not like a closed transport.
    if (n == 0)
        return TIRN_IO_WOULD_BLOCK;
    memcpy(buf, w->in.data() + w->pos, n);
    w->pos += n;
    // SIZE_MAX stands for no limit and must not be counted down.
    if (w->available != SIZE_MAX)
        w->available -= n;
    return static_cast<int>(n);
}

inline int WireSend(SslConnection*, char* buf, int size, void* ctx)
{
    auto* w = static_cast<Wire*>(ctx);
    w->out.insert(w->out.end(), buf, buf + size);
    return size;
}

using tirntest::StandInTls13Record;

inline std::vector<tirntest::LoggedMessage>& dispatched = tirntest::StandInLog().messages;
inline std::deque<int>& dispatchResults = tirntest::StandInLog().results;

constexpr uint8_t kFiller = 0xee;

class Reader : public ::testing::Test {
protected:
    void SetUp() override { Open(TirnSSL_Tls12ClientMethod()); }
    void TearDown() override
    {
        Close();
        tirn::SetHandshakeHooks(nullptr);
        tirntest::StandInLog().Clear();
        // A test may call TearDown and SetUp in a loop for a fresh connection per case, so no old
        // bytes may remain.
        wire = Wire();
    }
    void Open(SslMethod* method)
    {
        ctx = TirnSSL_CTX_New(method);
        ASSERT_NE(ctx, nullptr);
        conn = TirnSSL_NewConnection(ctx);
        ASSERT_NE(conn, nullptr);
        TirnSSL_SSLSetIORecv(conn, WireRecv);
        TirnSSL_SSLSetIOSend(conn, WireSend);
        // The connection holds the address of the member, so assigning a new Wire later keeps this
        // pointer good.
        TirnSSL_SetIOReadCtx(conn, &wire);
        TirnSSL_SetIOWriteCtx(conn, &wire);
        tirn::SetHandshakeHooks(&tirntest::kStandInHooks);
    }
    void Close()
    {
        TirnSSL_FreeConnection(peer);
        TirnSSL_FreeConnection(conn);
        TirnSSL_CTX_Free(peerCtx);
        TirnSSL_CTX_Free(ctx);
        // Nulled because Close can run twice in one test: once from BeTls13 and again from
        // TearDown.
        peer = conn = nullptr;
        peerCtx = ctx = nullptr;
        TirnSSL_Cleanup();
    }
    // A TLS 1.3 client in the middle of its handshake.
    void BeTls13()
    {
        // Call BeTls13 before Protect, because closing here frees the peer and the keyed
        // connection.
        Close();
        wire = Wire();
        Open(TirnSSL_Tls13ClientMethod());
        conn->version = tirn::Tls13Version();
        conn->connectState = 5;
    }
    // Both ends keyed alike; the peer (a server) builds what we read.
    void Protect(const RecordSuite& s)
    {
        ASSERT_TRUE(tirntest::InstallRecordKeys(conn, s));
        peerCtx = TirnSSL_CTX_New(TirnSSL_Tls12ClientMethod());
        ASSERT_NE(peerCtx, nullptr);
        peer = TirnSSL_NewConnection(peerCtx);
        ASSERT_NE(peer, nullptr);
        // The peer's context comes from the client method; without its side bits the connection
        // acts as the server, whose write keys are those conn reads with.
        peer->options &= ~CO::kSideMask;
        ASSERT_TRUE(tirntest::InstallRecordKeys(peer, s));
    }
    Bytes Sealed(uint8_t type, const Bytes& content)
    {
        Bytes out(content.size() + 400);
        static const uint8_t none = 0;
        const int n = tirn::BuildRecord(peer, out.data(), static_cast<int>(out.size()),
            content.empty() ? &none : content.data(), static_cast<int>(content.size()), type, 0, 0, 0, 0);
        EXPECT_GT(n, 0);
        out.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return out;
    }
    void Feed(const Bytes& b) { wire.in.insert(wire.in.end(), b.begin(), b.end()); }
    int Read() { return tirn::ProcessIncomingRecord(conn); }
    bool SentAlert(uint8_t description) const
    {
        // The record type is readable even in a protected TLS 1.2 record. Only the first byte sent
        // is looked at, so this holds only when the alert is the first thing written.
        return conn->alertSent.level == tirn::AlertLevel::kFatal && conn->alertSent.description == description
            && !wire.out.empty() && wire.out[0] == kAlert;
    }
    void Done()
    {
        conn->handshakeState = tirn::kHandshakeDone;
    }

    SslContext* ctx = nullptr;
    SslConnection* conn = nullptr;
    SslContext* peerCtx = nullptr;
    SslConnection* peer = nullptr;
    Wire wire;
};

inline const RecordSuite kGcm = {"AES128-GCM", 0xc0, 0x2f, false};
inline const RecordSuite kCbc = {"AES128-SHA256", 0xc0, 0x27, false};
// Same suite bytes as kCbc; the last flag alone selects encrypt-then-MAC.
inline const RecordSuite kCbcEtm = {"AES128-SHA256 etm", 0xc0, 0x27, true};
inline const RecordSuite kChaCha = {"CHACHA20-POLY1305", 0xcc, 0xa8, false};

} // namespace readertest
