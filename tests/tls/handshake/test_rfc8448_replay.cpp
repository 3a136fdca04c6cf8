// RFC 8448 section 3 (simple 1-RTT handshake, TLS_AES_128_GCM_SHA256)
// replayed through the in-memory pair, our client and our server each in
// the role the trace gives it.
//
// The trace's key exchange is x25519, which the library does not build, so
// neither hello can be written or read by us: each side starts where the
// hellos would have left it, with the trace's ClientHello and ServerHello
// (and, on the server, the trace's EncryptedExtensions, Certificate and
// CertificateVerify) in its transcript, the trace's shared secret as its
// (EC)DHE secret and its handshake keys made by the library's own schedule.
// From there both machines run as in any handshake:
// - the client reads the trace's protected server flight (one record:
//   EncryptedExtensions, the trace's RSA certificate, its RSA-PSS
//   CertificateVerify, Finished) through the record reader, reassembler
//   and dispatcher, checks the signature and the Finished, and writes its
//   own Finished, which must be the trace's record byte for byte;
// - the server writes its Finished (its record, which the pair replaces
//   with the trace's server flight on the way, must open under the trace's
//   server handshake key to the trace's Finished) and accepts the client's;
// - both then hold the trace's application traffic secrets, and the
//   application records each side writes (the 50 bytes 00..31 hex; the server at
//   sequence 1, after the ticket the trace's server sent and the library
//   does not build) are the trace's records byte for byte, read by the
//   other side.
// Section 5 (HelloRetryRequest) is not replayed: its bytes are not held here.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/internal.h"
#include "handshake/tls13.h"
#include "hex.h"
#include "keys/key_schedule13.h"
#include "keys/keys.h"
#include "keys/transcript.h"
#include "record/record.h"
#include "tirncrypt/aes.h"
#include "tirncrypt/error.h"
#include "tirncrypt/hash.h"
#include "tirnssl/ca_manager.h"
#include "tirnssl/data.h"
#include "tirnssl/error.h"
#include "tls/handshake/tls13_pair.h"
#include "tls/keys/rfc8448_trace.h"
#include "tls_pair.h"

namespace {

using tirntest::Bytes;
using tirntest::FromHex;
using tirntest::Side;
using tirntest::ToHex;

constexpr uint32_t kRandomOffset = 6; // type, length, legacy_version

void Hash(SslConnection* conn, const char* message)
{
    const Bytes m = FromHex(message);
    ASSERT_EQ(tirn::UpdateTranscript(conn, m.data(), static_cast<uint32_t>(m.size())), 0);
}

// The trace's suite, randoms and hellos.
void Hellos(SslConnection* conn)
{
    conn->suite[0] = 0x13;
    conn->suite[1] = 0x01;
    ASSERT_EQ(tirn::SetCipherSpec(conn), 0);
    const Bytes ch = FromHex(rfc8448::kClientHello);
    const Bytes sh = FromHex(rfc8448::kServerHello);
    memcpy(conn->secrets->clientRandom, ch.data() + kRandomOffset, 32);
    memcpy(conn->secrets->serverRandom, sh.data() + kRandomOffset, 32);
    Hash(conn, rfc8448::kClientHello);
    Hash(conn, rfc8448::kServerHello);
    conn->clientState = tirn::ClientState::kHello;
    conn->serverState = tirn::ServerState::kServerHello;
}

// The handshake keys, in the order the side's own machine makes them.
void HandshakeKeys(SslConnection* conn, bool client)
{
    const Bytes shared = FromHex(rfc8448::kSharedSecret);
    if (client) {
        ASSERT_EQ(tirn::SetTls13SharedSecret(conn, shared), 0);
        ASSERT_EQ(tirn::ComputeEarlySecret(conn), 0);
    } else {
        ASSERT_EQ(tirn::ComputeEarlySecret(conn), 0);
        ASSERT_EQ(tirn::SetTls13SharedSecret(conn, shared), 0);
    }
    ASSERT_EQ(tirn::ComputeHandshakeSecret(conn), 0);
    ASSERT_EQ(tirn::ExpandTrafficSecrets(conn, tirn::kSecretHandshake, tirn::kDirectionBoth, 1), 0);
    ASSERT_EQ(tirn::SetupRecordCiphers(conn, tirn::kSetupBoth), 0);
    conn->record.encryptionOn = 1;
}

// The client as reading the trace's ServerHello would have left it.
void ClientAfterServerHello(SslConnection* conn)
{
    Hellos(conn);
    HandshakeKeys(conn, true);
    conn->receivedMessages |= tirn::Received::kServerHelloOne;
    conn->connectState = tirn::Connect13::kReadServerFlight;
}

// The server as writing the trace's flight up to its CertificateVerify
// would have left it.
void ServerBeforeFinished(SslConnection* conn)
{
    Hellos(conn);
    HandshakeKeys(conn, false);
    for (const char* m : {rfc8448::kEncryptedExtensions, rfc8448::kCertificate, rfc8448::kCertificateVerify})
        Hash(conn, m);
    conn->receivedMessages |= tirn::Received::kClientHelloOne;
    conn->serverState = tirn::ServerState::kCertificateVerify;
    conn->acceptState = tirn::Accept13::kSendFinished;
}

// The client verifies nothing: the trace's certificate expired in 2026.
bool Contexts(Side side, SslContext* ctx)
{
    if (side == Side::Client) {
        TirnSSL_CTX_SetVerify(ctx, TIRN_VERIFY_NONE, nullptr);
        return true;
    }
    return tirntest::StandInCredentials(side, ctx);
}

// The plaintext of one TLS 1.3 AES-128-GCM record at sequence 0, opened
// with the crypto layer alone; empty when it does not open.
Bytes OpenRecord(const Bytes& record, const char* keyHex, const char* ivHex)
{
    const Bytes key = FromHex(keyHex);
    const Bytes iv = FromHex(ivHex);
    if (record.size() < 5 + 16)
        return {};
    const uint32_t sz = static_cast<uint32_t>(record.size() - 5 - 16);
    Bytes plain(sz);
    AesState aes;
    int ret = tc_AesInit(&aes, nullptr, TC_INVALID_DEVID);
    if (ret == 0)
        ret = tc_AesGcmSetKey(&aes, key.data(), static_cast<uint32_t>(key.size()));
    if (ret == 0)
        ret = tc_AesGcmDecrypt(&aes, plain.data(), record.data() + 5, sz, iv.data(), static_cast<uint32_t>(iv.size()),
                               record.data() + 5 + sz, 16, record.data(), 5);
    tc_AesFree(&aes);
    return ret == 0 ? plain : Bytes{};
}

Bytes Tail(const std::vector<uint8_t>& log, size_t from)
{
    return from <= log.size() ? Bytes(log.begin() + static_cast<long>(from), log.end()) : Bytes{};
}

struct Replay {
    tirntest::TlsPair pair{TirnSSL_Tls13ClientMethod(), TirnSSL_Tls13ServerMethod(), Contexts};
    Bytes ourServerFinished; // the server's record, before the pair replaced it

    // Sets both sides up; the server's first record reaches the client as
    // the trace's server flight.
    void Start(const char* clientExtra, const char* serverExtra)
    {
        ASSERT_TRUE(pair.Ok());
        ClientAfterServerHello(pair.Client());
        ServerBeforeFinished(pair.Server());
        // a transcript that has drifted from the trace after the keys
        if (clientExtra != nullptr)
            Hash(pair.Client(), clientExtra);
        if (serverExtra != nullptr)
            Hash(pair.Server(), serverExtra);
        pair.SetHook([this](Side from, size_t, std::vector<uint8_t>& bytes) {
            if (from == Side::Server && ourServerFinished.empty()) {
                ourServerFinished = bytes;
                bytes = FromHex(rfc8448::kServerHandshakeRecord);
            }
        });
    }
};

int FatalAlert(const SslConnection* conn)
{
    return conn->alertSent.level == tirn::AlertLevel::kFatal ? conn->alertSent.description : -1;
}

std::vector<uint8_t> Counting(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = static_cast<uint8_t>(i);
    return v;
}

void SimpleOneRtt(bool hampered)
{
    Replay r;
    ASSERT_NO_FATAL_FAILURE(r.Start(nullptr, nullptr));
    tirntest::TlsPair& pair = r.pair;
    // a would-block on every other send and one-byte receives, for the
    // handshake
    for (Side s : {Side::Client, Side::Server})
        pair.Faults(s) = hampered ? tirntest::PairFaults{0, 2, 1, 0} : tirntest::PairFaults{};
    const tirntest::DriveResult d = tls13test::Handshake(pair);
    ASSERT_TRUE(d.Finished()) << "client " << pair.Client()->error << " server " << pair.Server()->error;
    for (Side s : {Side::Client, Side::Server}) {
        EXPECT_EQ(pair.InjectedBlocks(s) > 0, hampered);
        pair.Faults(s) = {};
    }

    // the client's Finished: the trace's record, and nothing else was sent
    EXPECT_EQ(ToHex(pair.Log(Side::Client)), ToHex(FromHex(rfc8448::kClientFinishedRecord)));
    // the server's Finished opens under the trace's server handshake key
    // to the trace's Finished (inner type 22)
    EXPECT_EQ(ToHex(Bytes(r.ourServerFinished.begin(), r.ourServerFinished.begin() + 5)), "1703030035");
    EXPECT_EQ(ToHex(OpenRecord(r.ourServerFinished, rfc8448::kServerHandshakeKey, rfc8448::kServerHandshakeIv)),
              std::string(rfc8448::kServerFinished) + "16");
    for (SslConnection* conn : {pair.Client(), pair.Server()}) {
        SCOPED_TRACE(conn == pair.Client() ? "client" : "server");
        EXPECT_TRUE(tirn::HandshakeComplete(conn));
        EXPECT_EQ(ToHex(conn->clientTrafficSecret, 32), ToHex(FromHex(rfc8448::kClientApplicationTraffic)));
        EXPECT_EQ(ToHex(conn->serverTrafficSecret, 32), ToHex(FromHex(rfc8448::kServerApplicationTraffic)));
    }

    // application data both ways: the trace's records
    const std::vector<uint8_t> data = Counting(50);
    struct Way {
        Side from;
        const char* record;
    };
    // The trace's server sent a NewSessionTicket at sequence 0; tickets are
    // not built, so both ends of that direction skip its number.
    pair.Server()->keys.writeSeq = {0, 1};
    pair.Client()->keys.readSeq = {0, 1};
    for (const Way& w : {Way{Side::Client, rfc8448::kClientApplicationRecord},
                         Way{Side::Server, rfc8448::kServerApplicationRecord}}) {
        SCOPED_TRACE(w.from == Side::Client ? "client to server" : "server to client");
        const size_t before = pair.Log(w.from).size();
        ASSERT_EQ(TirnSSL_write(pair.Conn(w.from), data.data(), 50), 50);
        EXPECT_EQ(ToHex(Tail(pair.Log(w.from), before)), ToHex(FromHex(w.record)));
        std::vector<uint8_t> got(64);
        ASSERT_EQ(TirnSSL_read(pair.Conn(tirntest::Peer(w.from)), got.data(), 64), 50);
        got.resize(50);
        EXPECT_EQ(got, data);
    }
}

TEST(Rfc8448Replay, SimpleOneRttBothSidesByteForByte)
{
    for (bool hampered : {false, true}) {
        SCOPED_TRACE(hampered ? "would-block and one-byte receives" : "whole records");
        SimpleOneRtt(hampered);
    }
}

// The same replay with one side's transcript off the trace by one message
// after the handshake keys: the check that covers the transcript refuses.
TEST(Rfc8448Replay, TranscriptOffTheTraceIsRefused)
{
    // a one-byte handshake message nobody sent
    constexpr const char* kStray = "0f000000";
    struct Row {
        const char* name;
        bool client; // whose transcript drifts
        Side refuser;
        int code;
        int alert;
    };
    const Row rows[] = {
        // the trace's RSA-PSS signature no longer covers the client's transcript
        {"client: CertificateVerify", true, Side::Client, TIRNSSL_ERR_VERIFY_SIGNATURE, 51},
        // our client's Finished (the trace's) does not match the server's
        {"server: client Finished", false, Side::Server, TIRNSSL_ERR_VERIFY_FINISHED, 51},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Replay r;
        ASSERT_NO_FATAL_FAILURE(r.Start(row.client ? kStray : nullptr, row.client ? nullptr : kStray));
        const tirntest::DriveResult d = tls13test::Handshake(r.pair);
        EXPECT_TRUE(d.failed);
        SslConnection* conn = r.pair.Conn(row.refuser);
        EXPECT_EQ(conn->error, row.code);
        EXPECT_EQ(FatalAlert(conn), row.alert);
        EXPECT_FALSE(tirn::HandshakeComplete(conn));
    }
}

// The trace's ClientHello offers an x25519 share only, with secp256r1 among
// its groups: read by our server through the pair in place of our client's
// hello, it draws a HelloRetryRequest for secp256r1, and the server's
// transcript restarts as message_hash(ClientHello) || HelloRetryRequest.
TEST(Rfc8448Replay, TraceClientHelloDrawsARetryForSecp256r1)
{
    tirntest::TlsPair pair(TirnSSL_Tls13ClientMethod(), TirnSSL_Tls13ServerMethod(), Contexts);
    ASSERT_TRUE(pair.Ok());
    const Bytes ch = FromHex(rfc8448::kClientHello);
    pair.SetHook([&](Side from, size_t, std::vector<uint8_t>& bytes) {
        if (from != Side::Client)
            return;
        bytes = {0x16, 0x03, 0x01, 0x00, static_cast<uint8_t>(ch.size())};
        bytes.insert(bytes.end(), ch.begin(), ch.end());
    });
    EXPECT_EQ(TirnSSL_connect(pair.Client()), -1);
    EXPECT_EQ(TirnSSL_accept(pair.Server()), -1);
    ASSERT_EQ(pair.Server()->error, TIRNSSL_ERR_WANT_READ);

    // one plaintext record holding the retry
    const std::vector<uint8_t>& out = pair.Log(Side::Server);
    ASSERT_GE(out.size(), 9u);
    const Bytes hrr(out.begin() + 5, out.end());
    EXPECT_EQ(ToHex(Bytes(out.begin(), out.begin() + 5)), "160303" + ToHex(Bytes{0, static_cast<uint8_t>(hrr.size())}));
    // (the extensions in the order our writer puts them)
    const std::string expected = std::string("02000034") + "0303" + ToHex(tirn::kHelloRetryRandom, 32) +
                                 "00"            // the ClientHello's empty legacy_session_id echoed
                                 "1301"          // the first suite offered
                                 "00"            // compression
                                 "000c"          // extensions
                                 "003300020017"  // key_share: selected_group secp256r1
                                 "002b00020304"; // supported_versions: TLS 1.3
    EXPECT_EQ(ToHex(hrr), expected);

    uint8_t entry[4 + 32] = {254, 0, 0, 32};
    ASSERT_EQ(tc_Sha256Hash(ch.data(), static_cast<uint32_t>(ch.size()), entry + 4), 0);
    Bytes transcript(entry, entry + sizeof entry);
    transcript.insert(transcript.end(), hrr.begin(), hrr.end());
    uint8_t want[32];
    ASSERT_EQ(tc_Sha256Hash(transcript.data(), static_cast<uint32_t>(transcript.size()), want), 0);
    uint8_t got[32];
    ASSERT_EQ(tirn::Tls13TranscriptHash(pair.Server(), {TC_HASH_TYPE_SHA256, 32}, got), 0);
    EXPECT_EQ(ToHex(got, 32), ToHex(want, 32));
}

} // namespace
