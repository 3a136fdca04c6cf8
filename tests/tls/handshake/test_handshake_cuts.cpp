// Cut connections: the handshakes of the fault scenarios with one direction
// of the transport closed after every byte offset of what that side sends
// (the peer reads what came before the cut, then finds the transport
// closed). Every run must stop with the reading side holding the socket
// code (a handshake's closed transport), within the drive's bound, and leave no block.
#include <sstream>
#include <tuple>

#include "fault_pair.h"

namespace faulttest {
namespace {

constexpr int kShards = 2;

using Row = std::tuple<int, Side, int>; // scenario, side whose sending is cut, shard

class CutConnections : public ::testing::TestWithParam<Row> {};

TEST_P(CutConnections, EveryOffsetStopsTheReaderWithACode)
{
    CHAINS_OR_SKIP();
    const auto [index, from, shard] = GetParam();
    const Scenario& s = kScenarios[index];
    const CleanRun clean = Clean(s);
    const size_t length = clean.log[from == Side::Client ? 0 : 1].size();
    ASSERT_GT(length, 0u);
    tirntest::CountingAllocator alloc; // only watches for blocks left behind
    alloc.Arm(false);
    const Side reader = tirntest::Peer(from);
    for (const long at : Points(static_cast<long>(length), shard, kShards)) {
        const size_t cut = static_cast<size_t>(at);
        {
            ScenarioPair p(s);
            ASSERT_TRUE(p.Ok());
            bool closed = false;
            p->SetHook([&](Side who, size_t offset, std::vector<uint8_t>& bytes) {
                if (who != from)
                    return;
                if (closed) {
                    bytes.clear();
                    return;
                }
                if (offset + bytes.size() >= cut) {
                    bytes.resize(cut - offset);
                    closed = true;
                    p->Close(from);
                }
            });
            const DriveResult r = p.Handshake();
            const int code = p->Conn(reader)->error;
            EXPECT_FALSE(r.Finished()) << "finished with the transport cut after byte " << cut;
            EXPECT_TRUE(r.failed) << "no side failed with the transport cut after byte " << cut;
            EXPECT_EQ(code, TIRNSSL_ERR_SOCKET)
                << "cut after byte " << cut << " of " << length << ": " << TirnSSL_ErrorString(code, nullptr);
            EXPECT_EQ(TirnSSL_IsHandshakeDone(p->Conn(reader)), 0);
        }
        EXPECT_EQ(alloc.Live(), 0) << "blocks left with the transport cut after byte " << cut;
        if (HasFailure())
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryOffset, CutConnections,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kScenarios))),
                                            ::testing::Values(Side::Client, Side::Server),
                                            ::testing::Range(0, kShards)),
                         RowName<Row>);

} // namespace
} // namespace faulttest
