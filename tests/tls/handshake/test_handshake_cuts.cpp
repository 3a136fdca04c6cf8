// Cut connections: the handshakes of the fault scenarios with one direction
// of the transport closed after every byte offset of what that side sends
// (the peer reads what came before the cut, then finds the transport
// closed). Every run must stop with the reading side holding the socket
// code (a closed transport in a handshake), within the drive's bound, and
// leave no block.
#include <sstream>
#include <tuple>

#include "fault_pair.h"

namespace faulttest {
namespace {

constexpr int kShards = 2;

class CutConnections : public OffsetSweep {};

TEST_P(CutConnections, EveryOffsetStopsTheReaderWithACode)
{
    const Side reader = tirntest::Peer(from_);
    for (const long at : Offsets(kShards)) {
        const size_t cut = static_cast<size_t>(at);
        {
            ScenarioPair p(scenario_);
            ASSERT_TRUE(p.Ok());
            bool closed = false;
            p->SetHook([&](Side who, size_t offset, std::vector<uint8_t>& bytes) {
                if (who != from_)
                    return;
                if (closed) {
                    bytes.clear();
                    return;
                }
                if (offset + bytes.size() >= cut) {
                    bytes.resize(cut - offset);
                    closed = true;
                    p->Close(from_);
                }
            });
            const DriveResult r = p.Handshake();
            const int code = p->Conn(reader)->error;
            EXPECT_FALSE(r.Finished()) << "finished with the transport cut after byte " << cut;
            EXPECT_TRUE(r.failed) << "no side failed with the transport cut after byte " << cut;
            EXPECT_EQ(code, TIRNSSL_ERR_SOCKET)
                << "cut after byte " << cut << " of " << Length() << ": " << TirnSSL_ErrorString(code, nullptr);
            EXPECT_EQ(TirnSSL_IsHandshakeDone(p->Conn(reader)), 0);
        }
        EXPECT_EQ(alloc_.Live(), 0) << "blocks left with the transport cut after byte " << cut;
        if (HasFailure())
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryOffset, CutConnections, EveryScenario(kShards), RowName);

} // namespace
} // namespace faulttest
