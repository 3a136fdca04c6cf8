// Whole handshakes under faults: TLS 1.2 and TLS 1.3 between our client and
// our server over the in-memory pair, full and resumed, with and without a
// client certificate, on P-256 ECDSA chains (the fastest credentials) and
// with both generators in a fixed state, so every run of a scenario sends
// the same bytes until a fault changes them. What a finished handshake
// negotiated, down to the bytes of one protected record each way, is its
// outcome: a run under a fault that still finishes must match the clean
// run's outcome exactly.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "alloc.h"
#include "core/internal.h"
#include "fixed_rng.h"
#include "tirnssl/data.h"
#include "tirnssl/info.h"
#include "tirnssl/session.h"
#include "tls13_pair.h"

namespace faulttest {

using tirntest::DriveResult;
using tirntest::Side;
using tirntest::StepResult;
using tirntest::TlsPair;

struct Scenario {
    const char* name;
    bool tls13;
    bool resumed;
    bool clientAuth;
};

// TLS 1.3 has no resumption here: no tickets, no pre-shared keys.
constexpr Scenario kScenarios[] = {
    {"Tls12Full", false, false, false},   {"Tls12FullClientCert", false, false, true},
    {"Tls12Resumed", false, true, false}, {"Tls12ResumedClientCert", false, true, true},
    {"Tls13Full", true, false, false},    {"Tls13FullClientCert", true, false, true},
};

constexpr uint8_t kGenerator[2] = {1, 2}; // fixed generator state per side

inline const char* SideName(Side s)
{
    return s == Side::Client ? "Client" : "Server";
}

// What a finished handshake agreed on, as both sides see it.
struct Outcome {
    std::string version[2], suite[2], curve[2];
    int reused[2] = {};
    int peerKey[2] = {};             // the peer's certificate key is in place
    std::vector<uint8_t> record[2];  // one protected record each side sent after the handshake
    bool dataArrived = false;        // and the other side read it back
    bool operator==(const Outcome&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Outcome& o)
{
    for (int i = 0; i < 2; i++)
        os << (i == 0 ? "client " : " server ") << o.version[i] << " " << o.suite[i] << " " << o.curve[i]
           << " reused " << o.reused[i] << " peer key " << o.peerKey[i] << " record " << o.record[i].size()
           << " bytes";
    return os << (o.dataArrived ? " data arrived" : " data lost");
}

// One scenario's pair, readied up to the handshake under test: for a
// resumed one the first handshake has run clean and the client holds its
// session.
class ScenarioPair {
public:
    explicit ScenarioPair(const Scenario& s) : s_(s)
    {
        tls13test::Config c;
        c.suite = s.tls13 ? "TLS13-AES128-GCM-SHA256" : "ECDHE-ECDSA-AES128-GCM-SHA256";
        c.family = "p256";
        c.clientAuth = s.clientAuth;
        pair_ = std::make_unique<TlsPair>(s.tls13 ? TirnSSL_Tls13ClientMethod() : TirnSSL_Tls12ClientMethod(),
                                          s.tls13 ? TirnSSL_Tls13ServerMethod() : TirnSSL_Tls12ServerMethod(),
                                          tls13test::ContextsFor(c));
        ok_ = Prepare();
        if (ok_ && s.resumed) {
            ok_ = Handshake().Finished();
            SslSession* session = ok_ ? TirnSSL_GetSession(Client()) : nullptr;
            ok_ = session != nullptr && pair_->Reconnect() && Prepare() && TirnSSL_SetSession(Client(), session) == 1;
        }
    }

    bool Ok() const { return ok_; }
    TlsPair& operator*() { return *pair_; }
    TlsPair* operator->() { return pair_.get(); }
    SslConnection* Client() const { return pair_->Client(); }
    SslConnection* Server() const { return pair_->Server(); }

    // Both machines to the end; around each step of a side, before(side)
    // and after(side) when given.
    DriveResult Handshake(const std::function<void(Side, bool)>& around = nullptr, int rounds = 400)
    {
        auto step = [&](Side side) {
            if (around)
                around(side, true);
            const StepResult r = tls13test::HandshakeStep(pair_->Conn(side), side == Side::Client);
            if (around)
                around(side, false);
            return r;
        };
        return tirntest::Drive([&] { return step(Side::Client); }, [&] { return step(Side::Server); }, rounds);
    }

    // What the finished handshake agreed on; a record each way carries it.
    Outcome Describe()
    {
        Outcome o;
        static const uint8_t kData[] = "fault sweep check";
        o.dataArrived = true;
        for (Side side : {Side::Client, Side::Server}) {
            const int i = side == Side::Client ? 0 : 1;
            SslConnection* conn = pair_->Conn(side);
            o.version[i] = TirnSSL_GetVersionName(conn);
            o.suite[i] = TirnSSL_GetCurrentCipherName(conn);
            const char* curve = TirnSSL_GetCurveName(conn);
            o.curve[i] = curve != nullptr ? curve : "";
            o.reused[i] = TirnSSL_SessionReused(conn);
            o.peerKey[i] = conn->handshake.peerEccDsaKeyPresent;
            const size_t before = pair_->Log(side).size();
            o.dataArrived = o.dataArrived && TirnSSL_write(conn, kData, sizeof kData) == static_cast<int>(sizeof kData);
            o.record[i].assign(pair_->Log(side).begin() + static_cast<long>(before), pair_->Log(side).end());
            uint8_t got[sizeof kData] = {};
            int n = -1;
            SslConnection* peer = pair_->Conn(tirntest::Peer(side));
            for (int tries = 0; tries < 4 && n <= 0; tries++)
                n = TirnSSL_read(peer, got, sizeof got);
            o.dataArrived = o.dataArrived && n == static_cast<int>(sizeof kData) && memcmp(got, kData, sizeof kData) == 0;
        }
        return o;
    }

private:
    bool Prepare()
    {
        if (!pair_->Ok())
            return false;
        tirntest::FixRng(Client(), kGenerator[0]);
        tirntest::FixRng(Server(), kGenerator[1]);
        int group = 23;
        return !s_.tls13 || TirnSSL_SetGroups(Client(), &group, 1) == 1;
    }

    Scenario s_;
    std::unique_ptr<TlsPair> pair_;
    bool ok_ = false;
};

// A clean run of the scenario: its outcome and the bytes each side sent in
// the handshake under test.
struct CleanRun {
    Outcome outcome;
    std::vector<uint8_t> log[2];
};

inline CleanRun Clean(const Scenario& s)
{
    CleanRun c;
    ScenarioPair p(s);
    EXPECT_TRUE(p.Ok());
    if (!p.Ok())
        return c;
    const DriveResult r = p.Handshake();
    EXPECT_TRUE(r.Finished()) << "client " << p.Client()->error << ", server " << p.Server()->error;
    c.log[0] = p->Log(Side::Client);
    c.log[1] = p->Log(Side::Server);
    c.outcome = p.Describe();
    EXPECT_TRUE(c.outcome.dataArrived);
    return c;
}

// A code a failed handshake call may leave stored: anything but none and
// the two would-block classes.
inline bool Fatal(int code)
{
    return code != 0 && code != TIRNSSL_ERR_WANT_READ && code != TIRNSSL_ERR_WANT_WRITE;
}

// The offset sweeps run every offset in the default build; the sanitizer
// build is several times slower, so there they take every kStride-th one.
// The allocation sweeps are short enough to run whole everywhere.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kStride = 7;
#else
constexpr int kStride = 1;
#endif

// The points of one shard: shard, shard + shards, ... below count, and of
// those every stride-th.
inline std::vector<long> Points(long count, int shard, int shards, int stride = 1)
{
    std::vector<long> out;
    for (long p = shard; p < count; p += shards)
        if ((p / shards) % stride == 0)
            out.push_back(p);
    return out;
}

// A case: scenario, side (whose allocations fail, or whose bytes are cut or
// changed), shard.
using Row = std::tuple<int, Side, int>;

// "Tls12Full_Client_3": the test name of a scenario, side and shard.
inline std::string RowName(const ::testing::TestParamInfo<Row>& info)
{
    const auto& [scenario, side, shard] = info.param;
    return std::string(kScenarios[scenario].name) + "_" + SideName(side) + "_" + std::to_string(shard);
}

// Every scenario with each side, in shards.
inline auto EveryScenario(int shards)
{
    return ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kScenarios))),
                              ::testing::Values(Side::Client, Side::Server), ::testing::Range(0, shards));
}

// A sweep over the byte offsets of what one side sends in the handshake
// under test: the clean run first, then a counting allocator that only
// watches for blocks left behind.
class OffsetSweep : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override
    {
        CHAINS_OR_SKIP();
        int index = 0;
        std::tie(index, from_, shard_) = GetParam();
        scenario_ = kScenarios[index];
        clean_ = Clean(scenario_);
        ASSERT_FALSE(clean_.log[from_ == Side::Client ? 0 : 1].empty());
        alloc_.Arm(false);
    }

    size_t Length() const { return clean_.log[from_ == Side::Client ? 0 : 1].size(); }
    std::vector<long> Offsets(int shards) const { return Points(static_cast<long>(Length()), shard_, shards, kStride); }

    Scenario scenario_ {};
    Side from_ = Side::Client;
    int shard_ = 0;
    CleanRun clean_;
    tirntest::CountingAllocator alloc_;
};

} // namespace faulttest
