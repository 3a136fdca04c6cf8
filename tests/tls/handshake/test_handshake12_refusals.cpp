// Handshakes that must fail, made so by changing bytes in flight between
// our client and our server: each case gets its alert and its code, and
// nothing that comes after the failure is taken (the failing side keeps its
// code and its place on every later call).
#include "flight.h"
#include "handshake_pair.h"
#include "wrong_signing.h"

#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>

#include "handshake/handshake.h"
#include "record/record.h"
#include "tirncrypt/error.h"
#include "tirnssl/info.h"
#include "tirnssl/session.h"

namespace hstest {
namespace {

bool HaveCredentials()
{
    return !credtest::Dir().empty();
}

#define NEED_CREDENTIALS()                                                                                   \
    if (!HaveCredentials())                                                                                  \
    TIRN_MISSING() << "openssl is needed to make the credentials"

// The side failed with code after sending a fatal alert of description,
// and a later call fails the same way without moving on.
void ExpectRefused(TlsPair& pair, Side side, int code, int description)
{
    SslConnection* conn = pair.Conn(side);
    EXPECT_EQ(conn->error, code);
    EXPECT_EQ(conn->alertSent.level, tirn::AlertLevel::kFatal);
    EXPECT_EQ(conn->alertSent.description, description);
    EXPECT_EQ(TirnSSL_IsHandshakeDone(conn), 0);
    const uint8_t connect = conn->connectState, accept = conn->acceptState;
    const uint32_t received = conn->receivedMessages;
    EXPECT_EQ(side == Side::Client ? TirnSSL_connect(conn) : TirnSSL_accept(conn), -1);
    EXPECT_EQ(conn->error, code);
    EXPECT_EQ(conn->connectState, connect);
    EXPECT_EQ(conn->acceptState, accept);
    EXPECT_EQ(conn->receivedMessages, received);
}

Bytes Point65()
{
    Bytes b(66, 0x11);
    b[0] = 65;
    b[1] = 0x04;
    return b;
}

// A ClientHello body of TLS 1.2 with n suites of c0 2f.
Bytes ClientHelloBody(size_t suites)
{
    Bytes b = {3, 3};
    b.insert(b.end(), 32, 0x5a);
    b.push_back(0); // session id
    b.push_back(static_cast<uint8_t>((suites * 2) >> 8));
    b.push_back(static_cast<uint8_t>(suites * 2));
    for (size_t i = 0; i < suites; i++) {
        b.push_back(0xc0);
        b.push_back(0x2f);
    }
    b.push_back(1);
    b.push_back(0);
    return b;
}

// The certificate it carries must be proved with the key of the
// transcript up to the ClientKeyExchange: one that comes first is refused,
// whatever it signs.
TEST(Handshake12Refusals, CertificateVerifyBeforeClientKeyExchange)
{
    NEED_CREDENTIALS();
    Config c;
    c.clientKey = Key::Ec;
    c.verifyClient = true;
    TlsPair pair(Contexts(c));
    ASSERT_TRUE(pair.Ok());
    Bytes held;
    pair.SetHook(PlainRecords(pair, [&](Side from, Bytes& bytes) {
        if (from != Side::Client)
            return;
        if (IsPlainMessage(bytes, tirn::HandshakeType::kClientKeyExchange)) {
            held = bytes;
            bytes.clear();
        } else if (IsPlainMessage(bytes, tirn::HandshakeType::kCertificateVerify)) {
            bytes.insert(bytes.end(), held.begin(), held.end());
        }
    }));
    EXPECT_FALSE(Handshake(pair).Finished());
    ExpectRefused(pair, Side::Server, TIRNSSL_ERR_OUT_OF_ORDER, tirn::AlertDescription::kUnexpectedMessage);
    EXPECT_FALSE(tirn::HasOption(pair.Server(), tirn::Option::PeerCertVerifySeen));
}

// A ClientKeyExchange is only taken once our ServerKeyExchange is out: one
// that shares the ClientHello's record is refused before we answer at all.
TEST(Handshake12Refusals, ClientKeyExchangeBeforeServerHelloDone)
{
    NEED_CREDENTIALS();
    Config c;
    TlsPair pair(Contexts(c));
    ASSERT_TRUE(pair.Ok());
    pair.SetHook(PlainRecords(pair, [&](Side from, Bytes& bytes) {
        if (from == Side::Client && IsPlainMessage(bytes, tirn::HandshakeType::kClientHello))
            AppendMessage(bytes, tirn::HandshakeType::kClientKeyExchange, Point65());
    }));
    EXPECT_FALSE(Handshake(pair).Finished());
    ExpectRefused(pair, Side::Server, TIRNSSL_ERR_OUT_OF_ORDER, tirn::AlertDescription::kUnexpectedMessage);
    // The server sent its alert and nothing else.
    const Bytes alert = {21, 3, 3, 0, 2, 2, tirn::AlertDescription::kUnexpectedMessage};
    EXPECT_EQ(pair.Log(Side::Server), alert);
}

// A Finished that decrypts but does not match the transcript: the server
// refuses it and keeps no session (it stores one only with its own
// Finished). The transcripts differ in a suite the server does not take;
// without the extended master secret the keys still agree.
TEST(Handshake12Refusals, WrongFinished)
{
    NEED_CREDENTIALS();
    Config c;
    c.context = [](Side side, SslContext* ctx) {
        TirnSSL_CTX_SetCipherList(ctx, side == Side::Client
                                           ? "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384"
                                           : "ECDHE-RSA-AES128-GCM-SHA256");
        if (side == Side::Client)
            TirnSSL_CTX_DisableExtendedMasterSecret(ctx);
    };
    TlsPair pair(Contexts(c));
    ASSERT_TRUE(pair.Ok());
    pair.SetHook(PlainRecords(pair, [&](Side from, Bytes& bytes) {
        if (from != Side::Client || !IsPlainMessage(bytes, tirn::HandshakeType::kClientHello))
            return;
        const size_t suites = kHelloSessionIdLength + 1 + bytes[kHelloSessionIdLength] + 2;
        ASSERT_EQ(bytes[suites + 2], 0xc0);
        ASSERT_EQ(bytes[suites + 3], 0x30);
        bytes[suites + 3] = 0x2c;
    }));
    EXPECT_FALSE(Handshake(pair).Finished());
    ExpectRefused(pair, Side::Server, TIRNSSL_ERR_VERIFY_FINISHED, tirn::AlertDescription::kDecryptError);
    EXPECT_EQ(TirnSSL_GetSession(pair.Server()), nullptr);
}

// 151 suites: one more than a ClientHello may offer.
TEST(Handshake12Refusals, OversizedSuiteList)
{
    NEED_CREDENTIALS();
    for (const size_t suites : {size_t{150}, size_t{151}}) {
        Config c;
        TlsPair pair(Contexts(c));
        ASSERT_TRUE(pair.Ok());
        pair.SetHook(PlainRecords(pair, [&](Side from, Bytes& bytes) {
            if (from == Side::Client && IsPlainMessage(bytes, tirn::HandshakeType::kClientHello))
                bytes = PlainRecord(tirn::HandshakeType::kClientHello, ClientHelloBody(suites));
        }));
        EXPECT_FALSE(Handshake(pair).Finished());
        if (suites == 150) {
            // Taken: the server answered with its flight.
            EXPECT_NE(pair.Server()->serverState, 0);
            continue;
        }
        ExpectRefused(pair, Side::Server, TIRNSSL_ERR_BUFFER, tirn::AlertDescription::kDecodeError);
    }
}

// One extension of a type per hello: a second one, of a type we read or
// not, is refused with illegal_parameter by whichever side gets it.
TEST(Handshake12Refusals, RepeatedHelloExtensions)
{
    NEED_CREDENTIALS();
    struct Row {
        const char* what;
        Side from;
        Bytes extension; // empty: the hello's first one
        int copies;      // added at the end of its block
    };
    const Row rows[] = {
        {"the ClientHello's first extension again", Side::Client, {}, 1},
        {"two server_name extensions", Side::Client, {0, 0, 0, 8, 0, 6, 0, 0, 3, 'a', 'b', 'c'}, 2},
        {"500 more supported_groups extensions", Side::Client, {0, 10, 0, 4, 0, 2, 0, 23}, 500},
        {"the ServerHello's first extension again", Side::Server, {}, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Config c;
        c.suites = "ECDHE-RSA-AES128-GCM-SHA256";
        TlsPair pair(Contexts(c));
        ASSERT_TRUE(pair.Ok());
        pair.SetHook([&r](Side from, size_t, Bytes& bytes) {
            const bool client = r.from == Side::Client;
            const uint8_t type = client ? tirn::HandshakeType::kClientHello : tirn::HandshakeType::kServerHello;
            if (from != r.from || !IsPlainMessage(bytes, type))
                return;
            const Bytes add = r.extension.empty() ? FirstHelloExtension(bytes, client) : r.extension;
            for (int i = 0; i < r.copies; i++)
                AddHelloExtension(bytes, client, add);
        });
        EXPECT_FALSE(Handshake(pair).Finished());
        ExpectRefused(pair, tirntest::Peer(r.from), TIRNSSL_ERR_SECURITY_PARAMETER,
                      tirn::AlertDescription::kIllegalParameter);
    }
}

// A server that requires a client certificate and gets an empty list.
TEST(Handshake12Refusals, RequiredClientCertificateMissing)
{
    NEED_CREDENTIALS();
    Config c;
    c.verifyClient = true;
    TlsPair pair(Contexts(c));
    ASSERT_TRUE(pair.Ok());
    EXPECT_FALSE(Handshake(pair).Finished());
    ExpectRefused(pair, Side::Server, TIRNSSL_ERR_NO_PEER_CERT, tirn::AlertDescription::kHandshakeFailure);
}

// Chains that do not verify under the side's trusted CAs: the client's at
// the server, the server's at the client.
TEST(Handshake12Refusals, ChainsThatDoNotVerify)
{
    NEED_CREDENTIALS();
    for (const Side refusing : {Side::Server, Side::Client}) {
        Config c;
        c.clientKey = Key::Rsa;
        c.verifyClient = true;
        // The refusing side trusts only a key the peer does not hold.
        (refusing == Side::Server ? c.serverTrusts : c.clientTrusts) = "ec384.crt.pem";
        TlsPair pair(Contexts(c));
        ASSERT_TRUE(pair.Ok());
        EXPECT_FALSE(Handshake(pair).Finished());
        ExpectRefused(pair, refusing, TC_ERR_ASN_NO_SIGNER, tirn::AlertDescription::kUnknownCa);
    }
}

// A fatal failure whose alert could not be sent at once: the next call
// sends it, and the code stays.
TEST(Handshake12Refusals, QueuedAlertLeavesOnTheNextCall)
{
    NEED_CREDENTIALS();
    Config c;
    TlsPair pair(Contexts(c));
    ASSERT_TRUE(pair.Ok());
    pair.Faults(Side::Server).sendBlockEvery = 2;
    pair.SetHook(PlainRecords(pair, [&](Side from, Bytes& bytes) {
        if (from == Side::Client && IsPlainMessage(bytes, tirn::HandshakeType::kClientHello))
            bytes = PlainRecord(tirn::HandshakeType::kClientHello, ClientHelloBody(151));
    }));
    ASSERT_EQ(TirnSSL_connect(pair.Client()), -1);
    ASSERT_EQ(TirnSSL_accept(pair.Server()), -1);
    EXPECT_EQ(pair.Server()->error, TIRNSSL_ERR_BUFFER);
    EXPECT_TRUE(pair.Log(Side::Server).empty());
    EXPECT_EQ(TirnSSL_accept(pair.Server()), -1);
    EXPECT_EQ(pair.Server()->error, TIRNSSL_ERR_BUFFER);
    const Bytes alert = {21, 3, 3, 0, 2, 2, tirn::AlertDescription::kDecodeError};
    EXPECT_EQ(pair.Log(Side::Server), alert);
    EXPECT_EQ(TirnSSL_connect(pair.Client()), -1);
    EXPECT_EQ(pair.Client()->error, TIRNSSL_ERR_FATAL_ALERT);
}

// A client that sent a certificate must prove it holds the key before its
// ChangeCipherSpec.
TEST(Handshake12Refusals, CertificateWithoutCertificateVerify)
{
    NEED_CREDENTIALS();
    Config c;
    c.clientKey = Key::Rsa;
    c.verifyClient = true;
    TlsPair pair(Contexts(c));
    ASSERT_TRUE(pair.Ok());
    pair.SetHook(PlainRecords(pair, [&](Side from, Bytes& bytes) {
        if (from == Side::Client && IsPlainMessage(bytes, tirn::HandshakeType::kCertificateVerify))
            bytes.clear();
    }));
    EXPECT_FALSE(Handshake(pair).Finished());
    EXPECT_EQ(pair.Server()->error, TIRNSSL_ERR_PEER_CERT_VERIFY_NEEDED);
    EXPECT_EQ(TirnSSL_IsHandshakeDone(pair.Server()), 0);
    EXPECT_EQ(TirnSSL_accept(pair.Server()), -1);
    EXPECT_EQ(pair.Server()->error, TIRNSSL_ERR_PEER_CERT_VERIFY_NEEDED);
}

// The downgrade sentinel of RFC 8446 section 4.1.3 in a TLS 1.2
// ServerHello: "DOWNGRD" and 1 tells a client that offered TLS 1.3 that the
// server could do 1.3, "DOWNGRD" and 0 that it could do 1.2; either is a
// downgrade the client refuses, and it takes nothing after it. A TLS 1.2
// client has only the second to refuse.
TEST(Handshake12Refusals, DowngradeSentinel)
{
    NEED_CREDENTIALS();
    struct Row {
        const char* what;
        bool negotiating; // the client offers TLS 1.3 (else a TLS 1.2 client)
        char last;
        bool refused;
    };
    const Row rows[] = {
        {"TLS 1.3 offer, 1.3 sentinel", true, 1, true},
        {"TLS 1.3 offer, 1.2 sentinel", true, 0, true},
        {"TLS 1.3 offer, other last byte", true, 2, false},
        {"TLS 1.2 client, 1.2 sentinel", false, 0, true},
        {"TLS 1.2 client, 1.3 sentinel", false, 1, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Config c;
        TlsPair pair(r.negotiating ? TirnSSL_AnyVersionClientMethod() : TirnSSL_Tls12ClientMethod(),
                     TirnSSL_Tls12ServerMethod(), Contexts(c));
        ASSERT_TRUE(pair.Ok());
        pair.SetHook(PlainRecords(pair, [&](Side from, Bytes& bytes) {
            if (from == Side::Server && IsPlainMessage(bytes, tirn::HandshakeType::kServerHello)) {
                memcpy(bytes.data() + kHelloRandom + 24, "DOWNGRD", 7);
                bytes[kHelloRandom + 31] = static_cast<uint8_t>(r.last);
            }
        }));
        const bool finished = Handshake(pair).Finished();
        if (!r.refused) {
            // Not a sentinel to this client: only the changed random makes
            // the Finished checks fail later.
            EXPECT_NE(pair.Client()->error, TIRNSSL_ERR_VERSION);
            continue;
        }
        EXPECT_FALSE(finished);
        ExpectRefused(pair, Side::Client, TIRNSSL_ERR_VERSION, tirn::AlertDescription::kIllegalParameter);
        // What the client sent after the ServerHello is its alert alone.
        const Bytes& sent = pair.Log(Side::Client);
        ASSERT_GE(sent.size(), 7u);
        const Bytes tail(sent.end() - 7, sent.end());
        EXPECT_EQ(tail[0], 21);
        EXPECT_EQ(tail[5], tirn::AlertLevel::kFatal);
        EXPECT_EQ(tail[6], tirn::AlertDescription::kIllegalParameter);
    }
}

// A status response nobody asked for ends the handshake.
TEST(Handshake12Refusals, CertificateStatus)
{
    NEED_CREDENTIALS();
    Config c;
    TlsPair pair(Contexts(c));
    ASSERT_TRUE(pair.Ok());
    pair.SetHook(PlainRecords(pair, [&](Side from, Bytes& bytes) {
        if (from == Side::Server && IsPlainMessage(bytes, tirn::HandshakeType::kCertificate))
            AppendMessage(bytes, 22, {1, 0, 0, 1, 0x30});
    }));
    EXPECT_FALSE(Handshake(pair).Finished());
    ExpectRefused(pair, Side::Client, TIRNSSL_ERR_BUFFER,
                  tirn::AlertDescription::kBadCertificateStatusResponse);
}

// ---- signatures that do not verify ----

// The signature pairs the client offers, in place of its defaults: which
// one the server signs with.
void Offer(SslConnection* client, std::initializer_list<uint8_t> pairs)
{
    client->handshake.suites->pairSz = static_cast<uint16_t>(pairs.size());
    std::copy(pairs.begin(), pairs.end(), client->handshake.suites->pairs);
}

// A peer that signs wrongly is refused at the message that carries the
// signature, with decrypt_error: the ServerKeyExchange by the client, the
// client's CertificateVerify by the server. A flipped byte in flight
// cannot show this, since the changed transcript fails the Finished
// anyway; here everything else the signer sends is sound. Each row runs
// first with sound signatures, which must finish.
TEST(Handshake12Refusals, SignaturesThatDoNotVerify)
{
    NEED_CREDENTIALS();
    const std::initializer_list<uint8_t> pkcs1 = {4, 1}, pss = {8, 4}, ecdsa = {4, 3};
    struct Row {
        const char* what;
        const char* suite;
        Side signer;
        Key key; // the signer's
        std::initializer_list<uint8_t> pairs; // the client offers
        uint8_t minor = 3;
    };
    const Row rows[] = {
        {"ServerKeyExchange, ECDHE, RSA PKCS#1 v1.5", "ECDHE-RSA-AES128-GCM-SHA256", Side::Server, Key::Rsa,
            pkcs1},
        {"ServerKeyExchange, ECDHE, RSA-PSS", "ECDHE-RSA-AES128-GCM-SHA256", Side::Server, Key::Rsa, pss},
        {"ServerKeyExchange, ECDHE, ECDSA", "ECDHE-ECDSA-AES128-GCM-SHA256", Side::Server, Key::Ec, ecdsa},
        {"ServerKeyExchange, DHE, RSA PKCS#1 v1.5", "DHE-RSA-AES128-GCM-SHA256", Side::Server, Key::Rsa,
            pkcs1},
        {"ServerKeyExchange, DHE, RSA-PSS", "DHE-RSA-AES128-GCM-SHA256", Side::Server, Key::Rsa, pss},
        {"ServerKeyExchange of TLS 1.1, MD5 and SHA-1", "ECDHE-RSA-AES128-SHA", Side::Server, Key::Rsa, {},
            2},
        {"client CertificateVerify, RSA", "ECDHE-RSA-AES128-GCM-SHA256", Side::Client, Key::Rsa, {}},
        {"client CertificateVerify, ECDSA", "ECDHE-RSA-AES128-GCM-SHA256", Side::Client, Key::Ec, {}},
    };
    for (const Row& r : rows) {
        for (const bool sound : {true, false}) {
            for (const BadSigning bad : {BadSigning::OtherKey, BadSigning::OtherData}) {
                if (sound && bad == BadSigning::OtherData)
                    continue;
                SCOPED_TRACE(
                    std::string(r.what) + (sound ? ", sound" : std::string(", with ") + Describe(bad)));
                Config c;
                c.suites = r.suite;
                (r.signer == Side::Server ? c.serverKey : c.clientKey) = r.key;
                c.verifyClient = r.signer == Side::Client;
                c.context = [&](Side side, SslContext* ctx) {
                    if (!sound && bad == BadSigning::OtherKey && side == r.signer) {
                        const std::string other
                            = credtest::Path(r.key == Key::Rsa ? "rsa2.p8.pem" : "ec2.p8.pem");
                        ASSERT_EQ(TirnSSL_CTX_UsePrivateKeyFile(ctx, other.c_str(), credtest::kPem), 1);
                    }
                };
                TlsPair pair(r.minor == 2 ? TirnSSL_Tls11ClientMethod() : TirnSSL_Tls12ClientMethod(),
                    r.minor == 2 ? TirnSSL_Tls11ServerMethod() : TirnSSL_Tls12ServerMethod(), Contexts(c));
                ASSERT_TRUE(pair.Ok());
                if (r.pairs.size() > 0)
                    Offer(pair.Client(), r.pairs);
                SignsOtherData::Made() = 0;
                std::optional<SignsOtherData> wrong;
                if (!sound && bad == BadSigning::OtherData)
                    wrong.emplace(pair.Conn(r.signer));
                const bool finished = Handshake(pair).Finished();
                if (sound) {
                    EXPECT_TRUE(finished);
                    continue;
                }
                EXPECT_FALSE(finished);
                if (bad == BadSigning::OtherData) {
                    EXPECT_EQ(SignsOtherData::Made(), 1);
                }
                const Side refuser = tirntest::Peer(r.signer);
                const int code
                    = refuser == Side::Client ? int {TIRNSSL_ERR_VERIFY_SIGNATURE} : int {TC_ERR_SIG_VERIFY};
                ExpectRefused(pair, refuser, code, tirn::AlertDescription::kDecryptError);
                // Refused at the signature: the refuser never got to its own
                // ChangeCipherSpec.
                EXPECT_FALSE(SentChangeCipherSpec(pair.Log(refuser), pair.Log(refuser).size()));
            }
        }
    }
}

// A protected handshake message of the sender's after the handshake.
void SendProtected(SslConnection* from, uint8_t type, const Bytes& body)
{
    Bytes message = {type, 0, 0, 0};
    Put24(message, 1, body.size());
    message.insert(message.end(), body.begin(), body.end());
    uint8_t out[2048];
    const int n = tirn::BuildRecord(from, out, sizeof out, message.data(), static_cast<int>(message.size()),
                                    tirn::ContentType::kHandshake, 0, 0, 0, 0);
    ASSERT_GT(n, 0);
    ASSERT_EQ(from->sendCallback(from, reinterpret_cast<char*>(out), n, from->writeIoCtx), n);
}

// Renegotiation is never taken: a second ClientHello, protected under the
// session's keys, ends the connection, and later reads keep failing.
TEST(Handshake12Refusals, RenegotiationAttempt)
{
    NEED_CREDENTIALS();
    Config c;
    TlsPair pair(Contexts(c));
    ASSERT_TRUE(pair.Ok());
    ASSERT_TRUE(Handshake(pair).Finished());
    SendProtected(pair.Client(), tirn::HandshakeType::kClientHello, ClientHelloBody(1));
    uint8_t buf[64];
    EXPECT_EQ(TirnSSL_read(pair.Server(), buf, sizeof buf), -1);
    EXPECT_EQ(pair.Server()->error, TIRNSSL_ERR_DUPLICATE_MESSAGE);
    EXPECT_EQ(pair.Server()->alertSent.description, tirn::AlertDescription::kUnexpectedMessage);
    EXPECT_EQ(pair.Server()->alertSent.level, tirn::AlertLevel::kFatal);
    const uint8_t data[] = {1, 2, 3};
    TirnSSL_write(pair.Client(), data, sizeof data);
    EXPECT_EQ(TirnSSL_read(pair.Server(), buf, sizeof buf), -1);
    EXPECT_EQ(pair.Server()->error, TIRNSSL_ERR_DUPLICATE_MESSAGE);
}

// A server's HelloRequest, however often it comes, gets a warning
// no_renegotiation and the connection goes on.
TEST(Handshake12Refusals, HelloRequestAfterTheHandshake)
{
    NEED_CREDENTIALS();
    Config c;
    TlsPair pair(Contexts(c));
    ASSERT_TRUE(pair.Ok());
    ASSERT_TRUE(Handshake(pair).Finished());
    for (int i = 0; i < 2; i++) {
        SendProtected(pair.Server(), tirn::HandshakeType::kHelloRequest, {});
        uint8_t buf[64];
        EXPECT_EQ(TirnSSL_read(pair.Client(), buf, sizeof buf), -1);
        EXPECT_EQ(pair.Client()->error, TIRNSSL_ERR_WANT_READ);
        EXPECT_EQ(pair.Client()->alertSent.level, tirn::AlertLevel::kWarning);
        EXPECT_EQ(pair.Client()->alertSent.description, tirn::AlertDescription::kNoRenegotiation);
    }
    EXPECT_TRUE(Carry(pair, Side::Server, {1, 2, 3, 4}));
    EXPECT_TRUE(Carry(pair, Side::Client, {5, 6, 7}));
}

// RFC 7627 section 5.3 at the server: a session made with the extended
// master secret resumes only for a hello that offers it again, and one
// offered without it is refused; a session made without it, offered with
// it, gets a full handshake (and the new session has it). Without it on
// both connections the session resumes as it was.
TEST(Handshake12Refusals, ResumptionAndTheExtendedMasterSecret)
{
    NEED_CREDENTIALS();
    enum class Then { Resumed, Full, Refused };
    struct Row {
        const char* what;
        bool made; // the session was made with it
        bool offered; // the resuming hello offers it
        Then then;
    };
    const Row rows[] = {
        {"made with it, offered with it", true, true, Then::Resumed},
        {"made with it, offered without it", true, false, Then::Refused},
        {"made without it, offered with it", false, true, Then::Full},
        {"made without it, offered without it", false, false, Then::Resumed},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Config c;
        TlsPair pair(Contexts(c));
        ASSERT_TRUE(pair.Ok());
        if (!r.made) {
            ASSERT_EQ(TirnSSL_DisableExtendedMasterSecret(pair.Client()), 1);
        }
        ASSERT_TRUE(Handshake(pair).Finished());
        SslSession* session = TirnSSL_GetSession(pair.Client());
        ASSERT_NE(session, nullptr);
        ASSERT_TRUE(pair.Reconnect());
        ASSERT_EQ(TirnSSL_SetSession(pair.Client(), session), 1);
        if (!r.offered) {
            ASSERT_EQ(TirnSSL_DisableExtendedMasterSecret(pair.Client()), 1);
        }
        const bool finished = Handshake(pair).Finished();
        if (r.then == Then::Refused) {
            EXPECT_FALSE(finished);
            ExpectRefused(
                pair, Side::Server, TIRNSSL_ERR_EMS_REQUIRED, tirn::AlertDescription::kHandshakeFailure);
            EXPECT_EQ(TirnSSL_connect(pair.Client()), -1);
            EXPECT_EQ(pair.Client()->error, TIRNSSL_ERR_FATAL_ALERT);
            continue;
        }
        ASSERT_TRUE(finished);
        const int reused = r.then == Then::Resumed ? 1 : 0;
        EXPECT_EQ(TirnSSL_SessionReused(pair.Client()), reused);
        EXPECT_EQ(TirnSSL_SessionReused(pair.Server()), reused);
        EXPECT_EQ(TirnSSL_GetSession(pair.Server())->extendedMasterSecret, r.offered ? 1 : 0);
        EXPECT_TRUE(Carry(pair, Side::Client, {1, 2, 3}));
    }
}

// The resumed session goes on with its own suite and its own extended
// master secret state: a ServerHello that changes either is refused.
void ResumeWithServerHello(const std::function<void(Bytes&)>& edit)
{
    Config c;
    c.suites = "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384";
    TlsPair pair(Contexts(c));
    ASSERT_TRUE(pair.Ok());
    ASSERT_TRUE(Handshake(pair).Finished());
    SslSession* session = TirnSSL_GetSession(pair.Client());
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(pair.Reconnect());
    ASSERT_EQ(TirnSSL_SetSession(pair.Client(), session), 1);
    pair.SetHook(PlainRecords(pair, [&](Side from, Bytes& bytes) {
        if (from == Side::Server && IsPlainMessage(bytes, tirn::HandshakeType::kServerHello))
            edit(bytes);
    }));
    EXPECT_FALSE(Handshake(pair).Finished());
    ExpectRefused(pair, Side::Client, TIRNSSL_ERR_BAD_SUITE, tirn::AlertDescription::kIllegalParameter);
}

TEST(Handshake12Refusals, ResumptionWithAnotherSuite)
{
    NEED_CREDENTIALS();
    ResumeWithServerHello([](Bytes& hello) {
        const size_t suite = kHelloSessionIdLength + 1 + hello[kHelloSessionIdLength];
        ASSERT_EQ(hello[suite + 1], 0x2f);
        hello[suite + 1] = 0x30;
    });
}

TEST(Handshake12Refusals, ResumptionWithoutExtendedMasterSecret)
{
    NEED_CREDENTIALS();
    ResumeWithServerHello([](Bytes& hello) {
        const size_t block = kHelloSessionIdLength + 1 + hello[kHelloSessionIdLength] + 3;
        const Bytes ems = {0x00, 0x17, 0x00, 0x00};
        auto at = std::search(hello.begin() + static_cast<std::ptrdiff_t>(block + 2), hello.end(), ems.begin(),
                              ems.end());
        ASSERT_NE(at, hello.end());
        const size_t length = static_cast<size_t>((hello[block] << 8) | hello[block + 1]);
        Cut(hello, static_cast<size_t>(at - hello.begin()), ems.size());
        Put16(hello, block, length - ems.size());
    });
}

} // namespace
} // namespace hstest
