// The one reassembler, through the record reader behind stand-in
// dispatchers: two messages back to back, cut into records at every byte or
// in records of a few bytes, reach the dispatcher of the connection's
// version whole, once each and in order; a record of another type inside a
// message is unexpected_message; in TLS 1.3 nothing may follow, in its
// record, a message after which the keys change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader_fixture.h"
#include "tirncrypt/error.h"

using namespace readertest;

namespace {

namespace H = tirn::HandshakeType;

struct Version {
    const char* name;
    bool tls13;
};
const Version kVersions[] = {{"TLS 1.2", false}, {"TLS 1.3", true}};

class Reassembly : public Reader {
protected:
    void Start(const Version& v)
    {
        TearDown();
        SetUp();
        if (v.tls13)
            BeTls13();
    }
    // The content in records whose bodies end at the cuts.
    void FeedCut(const Bytes& content, const std::vector<size_t>& cuts)
    {
        size_t from = 0;
        for (size_t to : cuts) {
            Feed(Record(kHs, Bytes(content.begin() + static_cast<long>(from), content.begin() + static_cast<long>(to))));
            from = to;
        }
        records = cuts.size();
    }
    // Reads every record fed: 0 from each.
    void ReadAll(const std::string& what)
    {
        for (size_t i = 0; i < records; i++)
            ASSERT_EQ(Read(), 0) << what << ", record " << i;
    }
    void ExpectDispatched(const std::vector<Bytes>& messages, bool tls13, const std::string& what)
    {
        ASSERT_EQ(dispatched.size(), messages.size()) << what;
        for (size_t i = 0; i < messages.size(); i++) {
            EXPECT_EQ(dispatched[i].type, messages[i][0]) << what;
            EXPECT_EQ(dispatched[i].body, Bytes(messages[i].begin() + 4, messages[i].end())) << what;
            EXPECT_EQ(dispatched[i].tls13, tls13) << what;
        }
        EXPECT_FALSE(tirn::HandshakeFragmentPending(conn)) << what;
    }

    size_t records = 0;
};

const Bytes kFirst = Message(H::kServerHello, 70);
const Bytes kSecond = Message(H::kCertificate, 300, 0x20);
const Bytes kBoth = Join({kFirst, kSecond});

TEST_F(Reassembly, TwoMessagesCutAtEveryByte)
{
    for (const Version& v : kVersions) {
        for (size_t cut = 1; cut < kBoth.size(); cut++) {
            const std::string what = std::string(v.name) + ", cut at " + std::to_string(cut);
            Start(v);
            FeedCut(kBoth, {cut, kBoth.size()});
            ReadAll(what);
            ExpectDispatched({kFirst, kSecond}, v.tls13, what);
        }
    }
}

TEST_F(Reassembly, TwoMessagesInRecordsOfAFewBytes)
{
    for (const Version& v : kVersions) {
        for (size_t size : {1, 2, 3, 5}) {
            const std::string what = std::string(v.name) + ", records of " + std::to_string(size);
            Start(v);
            std::vector<size_t> cuts;
            for (size_t at = size; at < kBoth.size(); at += size)
                cuts.push_back(at);
            cuts.push_back(kBoth.size());
            FeedCut(kBoth, cuts);
            ReadAll(what);
            ExpectDispatched({kFirst, kSecond}, v.tls13, what);
        }
    }
}

// A message whose header claims more than a handshake message may hold is
// refused as soon as the header is whole, wherever it was cut.
TEST_F(Reassembly, TheSizeLimitHoldsForACutHeader)
{
    for (const Version& v : kVersions) {
        Start(v);
        FeedCut({H::kCertificate, 0, 0x48, 0x1f}, {2, 4}); // 18463 bytes
        EXPECT_EQ(Read(), 0) << v.name;
        EXPECT_EQ(Read(), TIRNSSL_ERR_MESSAGE_TOO_LARGE) << v.name;
        EXPECT_TRUE(dispatched.empty()) << v.name;
    }
}

TEST_F(Reassembly, ARecordOfAnotherTypeInsideAMessage)
{
    struct Row {
        const char* name;
        uint8_t type;
        Bytes body;
    };
    const Row rows[] = {
        {"ChangeCipherSpec", kCcs, {1}},
        {"alert", kAlert, {1, 0}},
        {"application data", kData, {}},
    };
    for (const Version& v : kVersions) {
        for (const Row& row : rows) {
            for (size_t cut : {2, 40}) { // in the header, in the body
                const std::string what = std::string(v.name) + ", " + row.name + " after " + std::to_string(cut);
                Start(v);
                Feed(Record(kHs, Bytes(kSecond.begin(), kSecond.begin() + static_cast<long>(cut))));
                Feed(Record(row.type, row.body));
                EXPECT_EQ(Read(), 0) << what;
                EXPECT_EQ(Read(), TIRNSSL_ERR_OUT_OF_ORDER) << what;
                EXPECT_TRUE(SentAlert(tirn::AlertDescription::kUnexpectedMessage)) << what;
                EXPECT_TRUE(dispatched.empty()) << what;
                EXPECT_EQ(conn->alertCount, 0) << what << ": the record is not read";
            }
        }
    }
}

TEST_F(Reassembly, NothingFollowsAKeyChangeInItsRecord)
{
    struct Row {
        const char* name;
        Bytes first;
        uint8_t serverState; // after the first message (the stand-in changes none)
        bool refused;
    };
    const Row rows[] = {
        {"Finished", Message(H::kFinished, 32), 0, true},
        {"KeyUpdate", Message(H::kKeyUpdate, 1), 0, true},
        {"ServerHello", Message(H::kServerHello, 40), tirn::ServerState::kServerHello, true},
        {"a retry's ServerHello", Message(H::kServerHello, 40), tirn::ServerState::kHelloRetryRequest, false},
        {"EncryptedExtensions", Message(H::kEncryptedExtensions, 2), 0, false},
    };
    const Bytes next = Message(H::kCertificate, 10);
    for (const Row& row : rows) {
        for (bool gathered : {false, true}) {
            const std::string what = std::string(row.name) + (gathered ? ", gathered" : ", in place");
            Start(kVersions[1]);
            conn->serverState = row.serverState;
            const Bytes both = Join({row.first, next});
            FeedCut(both, gathered ? std::vector<size_t> {3, both.size()} : std::vector<size_t> {both.size()});
            if (gathered) {
                EXPECT_EQ(Read(), 0) << what;
            }
            if (row.refused) {
                EXPECT_EQ(Read(), TIRNSSL_ERR_OUT_OF_ORDER) << what;
                EXPECT_TRUE(SentAlert(tirn::AlertDescription::kUnexpectedMessage)) << what;
                EXPECT_EQ(dispatched.size(), 1u) << what;
            } else {
                EXPECT_EQ(Read(), 0) << what;
                EXPECT_EQ(dispatched.size(), 2u) << what;
            }
            // In a record of its own the next message is fine.
            Start(kVersions[1]);
            conn->serverState = row.serverState;
            FeedCut(both, {row.first.size(), both.size()});
            ReadAll(what + ", then a record of its own");
            EXPECT_EQ(dispatched.size(), 2u) << what;
        }
    }
    // TLS 1.2 has no such rule: a ChangeCipherSpec record changes its keys.
    Start(kVersions[0]);
    FeedCut(Join({Message(H::kFinished, 12), next}), {12 + 4 + next.size()});
    EXPECT_EQ(Read(), 0);
    EXPECT_EQ(dispatched.size(), 2u);
}

} // namespace
