// Tampered bytes: the full TLS 1.2 and TLS 1.3 handshakes of the fault
// scenarios with one byte in flight inverted, for every offset of what
// each side sends (one run per offset). The handshake must fail, the side
// that found the change holding a code and sending an alert that its peer
// then fails on; or, at the few offsets a table names (the version in a
// plain hello's record header), finish with exactly the clean outcome, the
// keys shown by the same protected record bytes. A changed record length may leave
// both sides waiting for bytes that never come: then the transport is
// closed and both must fail with a code.
#include <sstream>
#include <tuple>

#include "fault_pair.h"

namespace faulttest {
namespace {

constexpr int kShards = 4;

// The only bytes whose change may leave the handshake as it was: the
// version in the header of a record nobody authenticates and the reader
// takes as it comes. A server takes the ClientHello's as it comes (RFC 5246
// appendix E.1, RFC 8446 section 5.1), and a TLS 1.3 client ignores the
// record version of the plain ServerHello (RFC 8446 section 5.1). Any other
// offset where a change has no effect is a byte nothing checks, and fails.
struct Harmless {
    bool tls13Only;
    Side from;
    size_t offset; // in what the side sends
};
constexpr Harmless kHarmless[] = {
    {false, Side::Client, 1}, // ClientHello record header: version, major
    {false, Side::Client, 2}, // and minor
    {true, Side::Server, 1},  // ServerHello record header under TLS 1.3
    {true, Side::Server, 2},
};

// The side that failed first, having found the change.
Side Finder(const ScenarioPair& p)
{
    return Fatal(p.Client()->error) ? Side::Client : Side::Server;
}

// Lets the other side read what the finder sent; true when it fails too.
bool PeerFails(ScenarioPair& p, Side other)
{
    SslConnection* conn = p->Conn(other);
    for (int i = 0; i < 8; i++) {
        uint8_t buf[64];
        const int ret = TirnSSL_IsHandshakeDone(conn) ? TirnSSL_read(conn, buf, sizeof buf)
                                                      : (other == Side::Client ? TirnSSL_connect(conn)
                                                                               : TirnSSL_accept(conn));
        if (ret <= 0 && Fatal(conn->error))
            return true;
    }
    return false;
}

class TamperedBytes : public OffsetSweep {};

TEST_P(TamperedBytes, EveryOffsetFailsWithAnAlertOrChangesNothing)
{
    std::vector<size_t> harmless, stalled;
    for (const long at : Offsets(kShards)) {
        const size_t flip = static_cast<size_t>(at);
        {
            ScenarioPair p(scenario_);
            ASSERT_TRUE(p.Ok());
            p->SetHook([&](Side who, size_t offset, std::vector<uint8_t>& bytes) {
                if (who == from_ && flip >= offset && flip < offset + bytes.size())
                    bytes[flip - offset] ^= 0xff;
            });
            DriveResult r = p.Handshake();
            if (!r.Finished() && !r.failed) {
                stalled.push_back(flip);
                p->Close(Side::Client);
                p->Close(Side::Server);
                r = p.Handshake();
                EXPECT_TRUE(r.failed) << "byte " << flip << ": still waiting with the transport closed";
                EXPECT_TRUE(Fatal(p.Client()->error) || Fatal(p.Server()->error));
            } else if (r.Finished()) {
                harmless.push_back(flip);
                EXPECT_EQ(p.Describe(), clean_.outcome) << "byte " << flip << " changed and the handshake finished";
            } else {
                const Side finder = Finder(p);
                AlertHistory alerts;
                TirnSSL_GetAlertHistory(p->Conn(finder), &alerts);
                EXPECT_GE(alerts.sentDescription, 0) << "byte " << flip << ": " << SideName(finder) << " failed with "
                                                     << p->Conn(finder)->error << " and sent no alert";
                EXPECT_TRUE(PeerFails(p, tirntest::Peer(finder)))
                    << "byte " << flip << ": the peer of " << SideName(finder) << " went on after its alert";
            }
        }
        EXPECT_EQ(alloc_.Live(), 0) << "blocks left with byte " << flip << " changed";
        if (HasFailure())
            break;
    }
    std::vector<size_t> expected;
    for (const long at : Offsets(kShards))
        for (const Harmless& h : kHarmless)
            if ((scenario_.tls13 || !h.tls13Only) && h.from == from_ && h.offset == static_cast<size_t>(at))
                expected.push_back(h.offset);
    EXPECT_EQ(harmless, expected) << "the offsets where a change had no effect";
    std::ostringstream summary;
    summary << Length() << " bytes; changes without effect at";
    for (size_t h : harmless)
        summary << " " << h;
    summary << "; stalled at";
    for (size_t h : stalled)
        summary << " " << h;
    printf("%s\n", summary.str().c_str());
}

// Full handshakes only: a resumed one runs no message a full one lacks.
INSTANTIATE_TEST_SUITE_P(EveryOffset, TamperedBytes,
                         ::testing::Combine(::testing::Values(0, 1, 4, 5), ::testing::Values(Side::Client, Side::Server),
                                            ::testing::Range(0, kShards)),
                         RowName);

} // namespace
} // namespace faulttest
