// Real handshakes in which one side cuts one of its messages into two
// records, at every byte of it, header included: the client's ClientHello
// and the server's Certificate in TLS 1.2 and TLS 1.3, a KeyUpdate after a
// TLS 1.3 handshake and a HelloRequest after a TLS 1.2 one. Each handshake
// completes, so both Finished checks passed over transcripts that hold the
// whole message, and data then crosses. Plain records are cut on the wire;
// protected ones are sealed in pieces by the sender under its own keys.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "handshake_pair.h"
#include "handshake/tls13.h"
#include "record/protect13.h"
#include "record/record.h"
#include "tls13_pair.h"

namespace {

using tirntest::Bytes;
using tirntest::Side;

constexpr uint8_t kHs = tirn::ContentType::kHandshake;
namespace H = tirn::HandshakeType;

// The records of a piece of the wire, or none when it holds a part of one.
std::vector<Bytes> SplitRecords(const Bytes& wire)
{
    std::vector<Bytes> records;
    size_t at = 0;
    while (at + 5 <= wire.size()) {
        const size_t n = (size_t {wire[at + 3]} << 8) | wire[at + 4];
        if (at + 5 + n > wire.size())
            return {};
        records.emplace_back(wire.begin() + static_cast<long>(at), wire.begin() + static_cast<long>(at + 5 + n));
        at += 5 + n;
    }
    return at == wire.size() ? records : std::vector<Bytes> {};
}

// A plain record's content as two records with its header's type and
// version, cut after cut bytes.
Bytes CutRecord(const Bytes& record, size_t cut)
{
    Bytes out;
    for (auto [from, to] : {std::pair {size_t {5}, 5 + cut}, std::pair {5 + cut, record.size()}}) {
        const size_t n = to - from;
        out.insert(out.end(), {record[0], record[1], record[2], static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
        out.insert(out.end(), record.begin() + static_cast<long>(from), record.begin() + static_cast<long>(to));
    }
    return out;
}

// Cuts the first plain handshake record of side whose content starts with
// a message of type, on its way to the peer.
tirntest::InFlightHook CutOnTheWire(Side side, uint8_t type, size_t cut)
{
    auto done = std::make_shared<bool>(false);
    return [=](Side from, size_t, std::vector<uint8_t>& bytes) {
        if (*done || from != side)
            return;
        Bytes out;
        for (const Bytes& r : SplitRecords(bytes)) {
            const bool target = !*done && r[0] == kHs && r.size() > 5 + cut && r[5] == type;
            const Bytes piece = target ? CutRecord(r, cut) : r;
            *done = *done || target;
            out.insert(out.end(), piece.begin(), piece.end());
        }
        if (*done)
            bytes = out;
    };
}

// TLS 1.3: the sender seals the first handshake record of its connection
// whose content starts with a message of the type as two records (cut 0:
// as one, only its size is noted).
struct SealCut {
    const SslConnection* who = nullptr;
    uint8_t type = 0;
    size_t cut = 0;
    bool done = false;
    size_t size = 0;
};
SealCut sealCut;

int CuttingProtect(SslConnection* conn, uint8_t* out, int outSize, const uint8_t* in, int inSize, int type, int hash,
                   int sizeOnly)
{
    if (sizeOnly != 0 || sealCut.done || conn != sealCut.who || type != kHs || inSize == 0 || in[0] != sealCut.type)
        return tirn::ProtectTls13Record(conn, out, outSize, in, inSize, type, hash, sizeOnly);
    sealCut.done = true;
    sealCut.size = static_cast<size_t>(inSize);
    if (sealCut.cut == 0 || sealCut.cut >= sealCut.size)
        return tirn::ProtectTls13Record(conn, out, outSize, in, inSize, type, hash, sizeOnly);
    const Bytes content(in, in + inSize); // in may lie inside out
    const int cut = static_cast<int>(sealCut.cut);
    const int first = tirn::ProtectTls13Record(conn, out, outSize, content.data(), cut, type, hash, 0);
    if (first < 0)
        return first;
    const int second
        = tirn::ProtectTls13Record(conn, out + first, outSize - first, content.data() + cut, inSize - cut, type, hash, 0);
    return second < 0 ? second : first + second;
}

constexpr tirn::HandshakeHooks kCuttingHooks = {tirn::DispatchHandshakeMessage, tirn::DispatchTls13Message,
                                                tirn::UnprotectTls13Record, CuttingProtect, tirn::NegotiateHandshake};

class SplitMessages : public ::testing::Test {
protected:
    void SetUp() override { tirn::SetHandshakeHooks(&kCuttingHooks); }
    void TearDown() override
    {
        tirn::SetHandshakeHooks(nullptr);
        sealCut = SealCut();
    }
};

// The size of the first message of type that side sends in a handshake.
size_t MessageSize(const std::vector<uint8_t>& log, uint8_t type)
{
    for (const Bytes& r : SplitRecords(log))
        if (r[0] == kHs && r.size() >= 9 && r[5] == type)
            return 4 + ((size_t {r[6]} << 16) | (size_t {r[7]} << 8) | r[8]);
    return 0;
}

const Bytes kData(3000, 0x5c);

hstest::Config Tls12Config()
{
    hstest::Config c;
    c.serverKey = hstest::Key::Ec;
    c.suites = "ECDHE-ECDSA-AES128-GCM-SHA256";
    c.dh = false; // an ECDHE suite: no DH parameters to load and test each time
    return c;
}

// A TLS 1.2 handshake with the message cut on the wire, then data both ways.
void Tls12Cut(Side side, uint8_t type, size_t cut)
{
    tirntest::TlsPair pair(hstest::Contexts(Tls12Config()));
    ASSERT_TRUE(pair.Ok());
    pair.SetHook(CutOnTheWire(side, type, cut));
    ASSERT_TRUE(hstest::Handshake(pair).Finished()) << "cut at " << cut << ": " << pair.Client()->error << " "
                                                    << pair.Server()->error;
    ASSERT_TRUE(hstest::Carry(pair, Side::Client, kData)) << cut;
    ASSERT_TRUE(hstest::Carry(pair, Side::Server, kData)) << cut;
}

// A TLS 1.3 handshake with the message cut: plain ones on the wire, sealed
// ones by the sender.
void Tls13Cut(Side side, uint8_t type, size_t cut)
{
    tls13test::Pair pair(tls13test::Config {});
    ASSERT_TRUE(pair.Ok());
    if (type == H::kClientHello)
        pair->SetHook(CutOnTheWire(side, type, cut));
    else
        sealCut = {pair->Conn(side), type, cut, false, 0};
    ASSERT_TRUE(tls13test::Handshake(*pair).Finished()) << "cut at " << cut << ": " << pair.Client()->error << " "
                                                        << pair.Server()->error;
    EXPECT_TRUE(type == H::kClientHello || sealCut.done) << cut;
    ASSERT_TRUE(tls13test::Transfer(*pair, Side::Client, kData)) << cut;
    ASSERT_TRUE(tls13test::Transfer(*pair, Side::Server, kData)) << cut;
}

// The size of the message in a handshake nobody cuts.
size_t Tls12Size(Side side, uint8_t type)
{
    tirntest::TlsPair pair(hstest::Contexts(Tls12Config()));
    EXPECT_TRUE(pair.Ok() && hstest::Handshake(pair).Finished());
    return MessageSize(pair.Log(side), type);
}

TEST_F(SplitMessages, Tls12ClientHelloAtEveryByte)
{
    const size_t size = Tls12Size(Side::Client, H::kClientHello);
    ASSERT_GT(size, 50u);
    for (size_t cut = 1; cut < size; cut++)
        ASSERT_NO_FATAL_FAILURE(Tls12Cut(Side::Client, H::kClientHello, cut));
}

TEST_F(SplitMessages, Tls12CertificateAtEveryByte)
{
    const size_t size = Tls12Size(Side::Server, H::kCertificate);
    ASSERT_GT(size, 300u);
    for (size_t cut = 1; cut < size; cut++)
        ASSERT_NO_FATAL_FAILURE(Tls12Cut(Side::Server, H::kCertificate, cut));
}

TEST_F(SplitMessages, Tls13ClientHelloAtEveryByte)
{
    tls13test::Pair pair(tls13test::Config {});
    ASSERT_TRUE(pair.Ok() && tls13test::Handshake(*pair).Finished());
    const size_t size = MessageSize(pair->Log(Side::Client), H::kClientHello);
    ASSERT_GT(size, 50u);
    for (size_t cut = 1; cut < size; cut++)
        ASSERT_NO_FATAL_FAILURE(Tls13Cut(Side::Client, H::kClientHello, cut));
}

TEST_F(SplitMessages, Tls13CertificateAtEveryByte)
{
    // Sealed: the size is what the server seals.
    ASSERT_NO_FATAL_FAILURE(Tls13Cut(Side::Server, H::kCertificate, 0));
    const size_t size = sealCut.size;
    ASSERT_GT(size, 300u);
    for (size_t cut = 1; cut < size; cut++)
        ASSERT_NO_FATAL_FAILURE(Tls13Cut(Side::Server, H::kCertificate, cut));
}

// A KeyUpdate that asks for the peer's: the server reads it cut at every
// byte, moves its reading keys, answers, and data crosses under the new
// keys both ways.
TEST_F(SplitMessages, Tls13KeyUpdateAtEveryByte)
{
    for (size_t cut = 1; cut < 5; cut++) {
        tls13test::Pair pair(tls13test::Config {});
        ASSERT_TRUE(pair.Ok() && tls13test::Handshake(*pair).Finished());
        sealCut = {pair.Client(), H::kKeyUpdate, cut, false, 0};
        EXPECT_GE(TirnSSL_UpdateKeys(pair.Client()), 1) << cut;
        EXPECT_TRUE(sealCut.done) << cut;
        ASSERT_TRUE(tls13test::Transfer(*pair, Side::Client, kData)) << cut;
        ASSERT_TRUE(tls13test::Transfer(*pair, Side::Server, kData)) << cut;
        int pending = -1;
        EXPECT_EQ(TirnSSL_KeyUpdatePending(pair.Client(), &pending), 0);
        EXPECT_EQ(pending, 0) << cut << ": the server's answer came";
        sealCut = SealCut();
    }
}

// A HelloRequest after a TLS 1.2 handshake, its header cut at every byte in
// protected records: the client answers no_renegotiation and goes on.
TEST_F(SplitMessages, Tls12HelloRequestAtEveryByte)
{
    const uint8_t helloRequest[4] = {H::kHelloRequest, 0, 0, 0};
    for (int cut = 1; cut < 4; cut++) {
        tirntest::TlsPair pair(hstest::Contexts(Tls12Config()));
        ASSERT_TRUE(pair.Ok() && hstest::Handshake(pair).Finished());
        SslConnection* server = pair.Server();
        ASSERT_EQ(tirn::ReserveOutput(server, 200), 0);
        for (auto [from, to] : {std::pair {0, cut}, std::pair {cut, 4}}) {
            tirn::IoBuffer& out = server->output;
            const int n = tirn::BuildRecord(server, out.data + out.index + out.length,
                                            out.size - out.index - out.length, helloRequest + from, to - from, kHs, 0,
                                            0, 0, 0);
            ASSERT_GT(n, 0) << cut;
            out.length += n;
        }
        ASSERT_EQ(tirn::FlushOutput(server), 0);
        ASSERT_TRUE(hstest::Carry(pair, Side::Server, kData)) << cut;
        EXPECT_EQ(pair.Client()->alertSent.level, tirn::AlertLevel::kWarning) << cut;
        EXPECT_EQ(pair.Client()->alertSent.description, tirn::AlertDescription::kNoRenegotiation) << cut;
        ASSERT_TRUE(hstest::Carry(pair, Side::Client, kData)) << cut;
    }
}

} // namespace
