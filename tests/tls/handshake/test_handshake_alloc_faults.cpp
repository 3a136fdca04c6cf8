// Allocation failures over whole handshakes: for each scenario and each
// side, the N-th allocation that side makes during the handshake fails, for
// every N up to the count of a clean run. Every run must end with the
// failing side holding the out-of-memory code, or finish with exactly the clean outcome
// (a failure the library may survive, such as a cache entry, changes
// nothing the peers agreed on); no block may stay live once both
// connections and their contexts are gone. Sharded so the cases run in
// parallel.
#include <map>
#include <sstream>
#include <tuple>

#include "fault_pair.h"
#include "tirncrypt/error.h"

namespace faulttest {
namespace {

constexpr int kShards = 1; // a whole side sweeps in well under a second

// A failed allocation is reported as such, except inside the crypto
// layer's signature checks, which report it as a signature that does not
// check out (the certificate's signature, ECDSA verification's scalar
// buffers): the handshake still stops, with the refusal's code.
bool MemoryCode(int code)
{
    switch (code) {
    case TC_ERR_MEMORY:
    case TIRNSSL_ERR_MEMORY:
    case TC_ERR_ASN_SIG_CONFIRM:
    case TC_ERR_SIG_VERIFY:
    case TIRNSSL_ERR_VERIFY_SIGNATURE:
        return true;
    default:
        return false;
    }
}

class AllocationFaults : public ::testing::TestWithParam<Row> {};

TEST_P(AllocationFaults, EveryFailureEndsWithACodeOrTheCleanOutcome)
{
    CHAINS_OR_SKIP();
    const int index = std::get<0>(GetParam());
    const Side side = std::get<1>(GetParam());
    const int shard = std::get<2>(GetParam());
    const Scenario& s = kScenarios[index];
    tirntest::CountingAllocator alloc;
    alloc.Arm(false);
    auto arm = [&](Side who, bool before) { alloc.Arm(before && who == side); };

    Outcome clean;
    long count = 0;
    {
        ScenarioPair p(s);
        ASSERT_TRUE(p.Ok());
        alloc.FailAt(0);
        ASSERT_TRUE(p.Handshake(arm).Finished());
        count = alloc.Attempts();
        clean = p.Describe();
        ASSERT_TRUE(clean.dataArrived);
    }
    ASSERT_EQ(alloc.Live(), 0) << "a clean run leaves blocks";
    ASSERT_GT(count, 0);

    std::map<int, int> codes;
    int survived = 0;
    for (const long n : Points(count, shard, kShards)) {
        const long failAt = n + 1;
        {
            ScenarioPair p(s);
            ASSERT_TRUE(p.Ok());
            const long refused = alloc.Refused();
            alloc.FailAt(failAt);
            const DriveResult r = p.Handshake(arm);
            alloc.Arm(false);
            ASSERT_EQ(alloc.Refused(), refused + 1) << "allocation " << failAt << " of " << count << " was never asked for";
            const int code = p->Conn(side)->error;
            if (r.Finished()) {
                survived++;
                EXPECT_EQ(p.Describe(), clean) << "finished with allocation " << failAt << " failing";
            } else {
                EXPECT_TRUE(r.failed) << "no side failed or finished with allocation " << failAt << " failing";
                EXPECT_TRUE(MemoryCode(code)) << "allocation " << failAt << " failed and the side stored " << code;
                codes[code]++;
            }
        }
        EXPECT_EQ(alloc.Live(), 0) << "blocks left with allocation " << failAt << " failing";
        EXPECT_EQ(alloc.ForeignFrees(), 0);
        if (HasFailure())
            break;
    }
    std::ostringstream summary;
    summary << count << " allocations, " << survived << " failures survived; codes:";
    for (const auto& [code, times] : codes)
        summary << " " << code << " x" << times;
    RecordProperty("summary", summary.str());
    printf("%s\n", summary.str().c_str());
}

INSTANTIATE_TEST_SUITE_P(Sweep, AllocationFaults, EveryScenario(kShards), RowName);

} // namespace
} // namespace faulttest
