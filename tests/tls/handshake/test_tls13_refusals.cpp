// TLS 1.3 handshakes between our client and server with one thing changed:
// the plaintext hellos rewritten on the wire, or a protected handshake
// message rewritten just before it is sealed (so the record itself is
// sound and the message's reader must object). Each row names the side
// that must refuse, its code and the one fatal alert it sends; a refused
// handshake stays refused on the next call.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/internal.h"
#include "flight.h"
#include "handshake/tls13.h"
#include "record/protect13.h"
#include "record/record.h"
#include "tirncrypt/ecc.h"
#include "tirncrypt/error.h"
#include "tls13_pair.h"
#include "wrong_signing.h"

namespace {

using tirntest::Bytes;
using tirntest::Side;
using tls13test::Config;
using tls13test::Pair;
namespace AD = tirn::AlertDescription;

constexpr uint8_t kHs = tirn::ContentType::kHandshake;

// ---- rewriting a protected message before it is sealed ----

using ContentEdit = std::function<void(Bytes& content)>;

// At most one side is tampered with at a time. The default who of null matches no live connection,
// so a cleared Tamper makes the hook behave as the library's own function.
struct Tamper {
    const SslConnection* who = nullptr;
    ContentEdit edit;
};
// TamperingProtect goes into the hook table as a plain function and can carry no state of its own,
// so its target and edit live here. It holds a raw pointer into a Pair, so it has to be set after
// that Pair is built and cleared when the Pair is done.
Tamper tamper;

// Record protection as the library does it, after the edit of the side
// being tampered with; an edit may only shorten what the record holds.
int TamperingProtect(SslConnection* conn, uint8_t* out, int outSize, const uint8_t* in, int inSize, int type,
                     int hash, int sizeOnly)
{
    // A sizeOnly call goes straight to the library function. Letting it reach the edit would use
    // up a once-only edit from OnMessage before the real message is sealed.
    if (sizeOnly == 0 && conn == tamper.who && type == kHs && tamper.edit) {
        // The edit works on a copy, so the caller's input buffer keeps the original message.
        Bytes content(in, in + inSize);
        tamper.edit(content);
        // The caller sized its output for inSize bytes, so a result that grew is dropped and the
        // original message is sealed instead. The handshake would then finish and the row fail,
        // which is why replacement messages in the rows must be no longer than what they replace.
        if (static_cast<int>(content.size()) <= inSize)
            return tirn::ProtectTls13Record(conn, out, outSize, content.data(), static_cast<int>(content.size()),
                                            type, hash, 0);
    }
    return tirn::ProtectTls13Record(conn, out, outSize, in, inSize, type, hash, sizeOnly);
}

// The protecting slot alone is swapped. The other four entries are the library's own functions, so
// both peers read and dispatch messages as usual.
constexpr tirn::HandshakeHooks kTamperHooks = {tirn::DispatchHandshakeMessage, tirn::DispatchTls13Message,
                                               tirn::UnprotectTls13Record, TamperingProtect,
                                               tirn::NegotiateHandshake};

// Applies edit to the first message of type (once).
ContentEdit OnMessage(uint8_t type, std::function<void(Bytes&)> edit)
{
    // std::function copies its closure, for example when a row's edit is assigned to tamper. The
    // flag is shared so that the copies agree on whether the edit has already run.
    auto done = std::make_shared<bool>(false);
    return [=](Bytes& content) {
        // The type is compared with the first byte of the content, so a message is found when it
        // opens what is being sealed, not when it follows another one there.
        if (!*done && !content.empty() && content[0] == type) {
            *done = true;
            edit(content);
        }
    };
}

// Puts the four-byte handshake header, type and 24-bit length, before a body. The length is
// computed from the body, so a message built here is consistent; rows that need a wrong length
// spell out their bytes instead.
Bytes Message(uint8_t type, const Bytes& body)
{
    Bytes m = {type, static_cast<uint8_t>(body.size() >> 16), static_cast<uint8_t>(body.size() >> 8),
               static_cast<uint8_t>(body.size())};
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

// Replaces a message by another that fits where it was.
std::function<void(Bytes&)> ReplaceBy(Bytes other)
{
    return [other](Bytes& content) { content = other; };
}

// ---- rewriting the plaintext hellos on the wire ----

bool IsRetry(const Bytes& body)
{
    // The random follows the two version bytes, so it ends at byte 34. A HelloRetryRequest has the
    // same message type as a ServerHello and is told apart by this fixed random.
    return body.size() >= 34 && memcmp(body.data() + 2, tirn::kHelloRetryRandom, 32) == 0;
}

// A record holding one hello: its body, or empty for anything else.
Bytes HelloBody(const Bytes& piece, uint8_t type)
{
    // Nine bytes are the five of the record header and the four of the message header, so byte 5
    // is the message type.
    if (piece.size() < 9 || piece[0] != kHs || piece[5] != type)
        return {};
    const size_t size = (size_t {piece[6]} << 16) | (piece[7] << 8) | piece[8];
    // The message has to fill the piece exactly. A hello followed by another message or record, or
    // cut over several records, gives the empty result, so hooks built on this leave such pieces
    // alone.
    if (piece.size() != 9 + size)
        return {};
    return Bytes(piece.begin() + 9, piece.end());
}

// Wraps message bytes in plaintext handshake records, cut into at most the given number of pieces,
// which must be at least 1. It does not look at message boundaries, so two messages passed as one
// buffer share a record.
Bytes Records(const Bytes& message, size_t pieces = 1)
{
    Bytes out;
    // Rounds up so that nothing is left over: 100 bytes in 3 pieces give a step of 34 and records
    // of 34, 34 and 32 bytes. An empty message gives no record, since the loop never starts.
    const size_t step = (message.size() + pieces - 1) / pieces;
    for (size_t at = 0; at < message.size(); at += step) {
        const size_t n = std::min(step, message.size() - at);
        out.insert(out.end(), {kHs, 3, 3, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
        out.insert(out.end(), message.begin() + static_cast<long>(at), message.begin() + static_cast<long>(at + n));
    }
    return out;
}

// One extension without its wire header. PutExtensions derives the length from data, so an edit
// may change the size of data freely.
struct Extension {
    uint16_t type;
    Bytes data;
};

// Appends the extension block, its length first.
void PutExtensions(Bytes& body, const std::vector<Extension>& extensions)
{
    // Collected apart from the body because the block's total length has to be written before its
    // first entry.
    Bytes ext;
    for (const Extension& e : extensions) {
        ext.insert(ext.end(),
            {static_cast<uint8_t>(e.type >> 8), static_cast<uint8_t>(e.type),
                static_cast<uint8_t>(e.data.size() >> 8), static_cast<uint8_t>(e.data.size())});
        ext.insert(ext.end(), e.data.begin(), e.data.end());
    }
    body.insert(body.end(), {static_cast<uint8_t>(ext.size() >> 8), static_cast<uint8_t>(ext.size())});
    body.insert(body.end(), ext.begin(), ext.end());
}

// The extensions of a block that starts at at (its length first).
std::vector<Extension> GetExtensions(const Bytes& body, size_t at)
{
    std::vector<Extension> out;
    // The first step skips the block's own length, and the walk then runs to the end of the body,
    // so the block must be the last thing in it. Entry lengths are taken as they stand, which asks
    // for a well-formed hello such as the peers here produce.
    for (at += 2; at + 4 <= body.size();) {
        const uint16_t type = static_cast<uint16_t>((body[at] << 8) | body[at + 1]);
        const size_t n = static_cast<size_t>((body[at + 2] << 8) | body[at + 3]);
        out.push_back({type,
            Bytes(body.begin() + static_cast<long>(at + 4), body.begin() + static_cast<long>(at + 4 + n))});
        at += 4 + n;
    }
    return out;
}

// The ServerHello's parts around its extensions.
struct ServerHelloParts {
    Bytes head; // version, random, session id
    Bytes suite;
    uint8_t compression = 0;
    std::vector<Extension> extensions;
};

// Takes a ServerHello body apart at offsets that depend on the session id. With an empty id, head
// is bytes 0 to 34, the suite 35 and 36, compression 37, and the extension block's length starts
// at 38.
ServerHelloParts Split(const Bytes& body)
{
    ServerHelloParts p;
    // Two version bytes and 32 random bytes come first, so byte 34 is the session id's length.
    const size_t sid = body[34];
    p.head.assign(body.begin(), body.begin() + 35 + static_cast<long>(sid));
    size_t at = 35 + sid;
    p.suite = {body[at], body[at + 1]};
    p.compression = body[at + 2];
    p.extensions = GetExtensions(body, at + 3);
    return p;
}

// Inverse of Split. The extension lengths are computed anew, but the session id's length byte is
// part of head, so an edit that changes the id must set that byte itself.
Bytes Join(const ServerHelloParts& p)
{
    Bytes body = p.head;
    body.insert(body.end(), p.suite.begin(), p.suite.end());
    body.push_back(p.compression);
    PutExtensions(body, p.extensions);
    return body;
}

using HelloEdit = std::function<void(ServerHelloParts&)>;

// Rewrites the server's (real) ServerHello.
tirntest::InFlightHook OnServerHello(HelloEdit edit)
{
    // A HelloRetryRequest passes unchanged, so in a handshake with a retry the edit still lands on
    // the ServerHello that follows it. Message and Records rebuild both outer lengths after the
    // edit.
    return [edit](Side from, size_t, Bytes& piece) {
        const Bytes body = HelloBody(piece, tirn::HandshakeType::kServerHello);
        if (from != Side::Server || body.empty() || IsRetry(body))
            return;
        ServerHelloParts p = Split(body);
        edit(p);
        piece = Records(Message(tirn::HandshakeType::kServerHello, Join(p)));
    };
}

// The ClientHello's parts around its suites and extensions.
struct ClientHelloParts {
    Bytes head; // version, random, session id
    Bytes suites;
    Bytes compression; // with its length byte
    std::vector<Extension> extensions;
};

// Unlike a ServerHello, suites and compression are lists with lengths of two bytes and one byte.
// With an empty session id and one suite, the suites' length is at 35, the suite at 37,
// compression at 39 and 40, and the extensions start at 41.
ClientHelloParts SplitClientHello(const Bytes& body)
{
    ClientHelloParts p;
    size_t at = 35 + body[34];
    p.head.assign(body.begin(), body.begin() + static_cast<long>(at));
    const size_t suites = static_cast<size_t>((body[at] << 8) | body[at + 1]);
    p.suites.assign(
        body.begin() + static_cast<long>(at + 2), body.begin() + static_cast<long>(at + 2 + suites));
    at += 2 + suites;
    // One more than the length byte says, because that byte is kept in front of the methods and
    // Join can then append the field as it is.
    p.compression.assign(
        body.begin() + static_cast<long>(at), body.begin() + static_cast<long>(at + 1 + body[at]));
    p.extensions = GetExtensions(body, at + p.compression.size());
    return p;
}

Bytes Join(const ClientHelloParts& p)
{
    Bytes body = p.head;
    body.insert(
        body.end(), {static_cast<uint8_t>(p.suites.size() >> 8), static_cast<uint8_t>(p.suites.size())});
    body.insert(body.end(), p.suites.begin(), p.suites.end());
    body.insert(body.end(), p.compression.begin(), p.compression.end());
    PutExtensions(body, p.extensions);
    return body;
}

// The base point of a curve, uncompressed: a sound public value on it.
Bytes BasePoint(int curveId)
{
    // The table may end with a null entry or one whose id is -1. Null is tested first, since the
    // id is read through the same pointer.
    for (int i = 0; tc_EccGetCurveParams(i) != nullptr && tc_EccGetCurveParams(i)->id != -1; i++) {
        const EccCurveParams* c = tc_EccGetCurveParams(i);
        if (c->id != curveId)
            continue;
        // 0x04 marks an uncompressed point, followed by x and y. For P-256 that is 1 + 32 + 32 =
        // 65 bytes, the size the retry test asserts.
        Bytes point = {0x04};
        for (const char* xy : {c->gx, c->gy}) {
            const Bytes v = tirntest::FromHex(xy);
            point.insert(point.end(), v.begin(), v.end());
        }
        return point;
    }
    // An unknown curve gives an empty point, so callers have to check the size before using it.
    return {};
}

// ---- the rows ----

struct Expect {
    Side refuser;
    int code;
    int alert; // -1: none
};

// What the refusing side ended with, in the same terms as Expect. alert is -1 when no fatal alert
// was sent.
struct Outcome {
    bool failed;
    int code;
    int alert;
};

// Fixture that installs the tampering hook for a test and holds the shared check of a refusal.
// Tests build their Pair, set tamper or a wire hook on it, then call ExpectRefused, which drives
// the handshake itself; a handshake run earlier would leave nothing to refuse.
class Refusals : public ::testing::Test {
protected:
    // Without an edit in tamper the hooks act as the library does, so tests that rewrite just the
    // wire can share this fixture.
    void SetUp() override { tirn::SetHandshakeHooks(&kTamperHooks); }
    void TearDown() override
    {
        // The hooks are not tied to one connection, so they are taken out again here. Clearing
        // tamper matters too after an ASSERT has left a loop early, as it would otherwise keep a
        // pointer to a connection that is gone.
        tirn::SetHandshakeHooks(nullptr);
        tamper = {};
    }

    // Runs the handshake; what the refusing side stored and sent.
    static Outcome Run(Pair& pair, Side refuser)
    {
        // The drive may end because either side failed, so the stored code and alert are then read
        // from the side the test names, not from whichever failed first. An alert below fatal
        // level counts as none.
        const tirntest::DriveResult r = tls13test::Handshake(*pair);
        SslConnection* conn = pair->Conn(refuser);
        return {r.failed, conn->error, conn->alertSent.level == tirn::AlertLevel::kFatal ? conn->alertSent.description
                                                                                          : -1};
    }

    static void ExpectRefused(Pair& pair, const Expect& e)
    {
        const Outcome o = Run(pair, e.refuser);
        EXPECT_TRUE(o.failed);
        EXPECT_EQ(o.code, e.code);
        EXPECT_EQ(o.alert, e.alert);
        // once refused, always refused: no later call completes it
        SslConnection* conn = pair->Conn(e.refuser);
        // The same entry point is called again by role. It has to fail without replacing the first
        // error code, which the next lines compare once more.
        const int again = e.refuser == Side::Client ? TirnSSL_connect(conn) : TirnSSL_accept(conn);
        EXPECT_EQ(again, -1);
        EXPECT_EQ(conn->error, e.code);
        EXPECT_FALSE(tirn::HandshakeComplete(conn));
        // Application data must be refused as well: a write may not slip out under keys from a
        // handshake that never completed.
        uint8_t byte = 0;
        EXPECT_LT(TirnSSL_write(conn, &byte, 1), 0);
    }
};

// Each row gets a new pair with RSA certificates, and one message of one side is edited before
// sealing. The reader can decrypt the record, so the code and alert show which check on the
// message itself objected.
TEST_F(Refusals, ProtectedMessagesRewritten)
{
    CHAINS_OR_SKIP();
    struct Row {
        const char* name;
        bool clientAuth;
        Side tampered;
        ContentEdit edit;
        Expect expect;
        int group = 23; // 24 makes the server send its groups in EncryptedExtensions
    };
    // a CertificateVerify's scheme bytes, then its signature
    auto scheme = [](uint8_t a, uint8_t b) {
        // The message header takes bytes 0 to 3, so the scheme is bytes 4 and 5. The signature
        // stays as made, and the scheme must be refused before it counts.
        return [a, b](Bytes& m) {
            m[4] = a;
            m[5] = b;
        };
    };
    // Replacements are placed where the original's size and turn suit them. The overrunning block
    // announces 5 bytes with none following. The key_share and repeated-type messages take 12 and
    // 14 bytes, more than the 6 of an EncryptedExtensions with no entries, hence group 24. The
    // second EncryptedExtensions stands in for a CertificateRequest, which needs clientAuth. A
    // client Finished of 32 zero bytes in place of CertificateVerify must be refused for its
    // order, not its contents.
    const Row rows[] = {
        {"Finished with a wrong last byte", false, Side::Server,
         OnMessage(20, [](Bytes& m) { m.back() ^= 1; }), {Side::Client, TIRNSSL_ERR_VERIFY_FINISHED, AD::kDecryptError}},
        {"Finished one byte short", false, Side::Server,
         OnMessage(20, [](Bytes& m) { m = Message(20, Bytes(m.begin() + 4, m.end() - 1)); }),
         {Side::Client, TIRNSSL_ERR_BUFFER, AD::kDecodeError}},
        {"the client's Finished with a wrong byte", false, Side::Client,
         OnMessage(20, [](Bytes& m) { m[4] ^= 0x80; }), {Side::Server, TIRNSSL_ERR_VERIFY_FINISHED, AD::kDecryptError}},
        {"EncryptedExtensions whose block runs over", false, Side::Server,
         OnMessage(8, ReplaceBy({8, 0, 0, 2, 0, 5})), {Side::Client, TIRNSSL_ERR_BUFFER, AD::kDecodeError}},
        {"EncryptedExtensions with a key_share", false, Side::Server,
         OnMessage(8, ReplaceBy(Message(8, {0, 6, 0, 51, 0, 2, 0, 23}))),
         {Side::Client, TIRNSSL_ERR_EXTENSION_NOT_ALLOWED, AD::kIllegalParameter}, 24},
        {"EncryptedExtensions with one type twice", false, Side::Server,
         OnMessage(8, ReplaceBy(Message(8, {0, 8, 0x7a, 0x7a, 0, 0, 0x7a, 0x7a, 0, 0}))),
         {Side::Client, TIRNSSL_ERR_SECURITY_PARAMETER, AD::kIllegalParameter}, 24},
        {"a KeyUpdate before our Finished", false, Side::Server, OnMessage(8, ReplaceBy({24, 0, 0, 1, 1})),
         {Side::Client, TIRNSSL_ERR_OUT_OF_ORDER, AD::kUnexpectedMessage}},
        {"EncryptedExtensions twice", true, Side::Server, OnMessage(13, ReplaceBy({8, 0, 0, 2, 0, 0})),
         {Side::Client, TIRNSSL_ERR_DUPLICATE_MESSAGE, AD::kUnexpectedMessage}},
        {"CertificateRequest after the Certificate", false, Side::Server,
         OnMessage(15, ReplaceBy(Message(13, {0, 0, 8, 0, 13, 0, 4, 0, 2, 4, 3}))),
         {Side::Client, TIRNSSL_ERR_OUT_OF_ORDER, AD::kUnexpectedMessage}},
        {"a message type never taken", false, Side::Server, OnMessage(8, ReplaceBy({12, 0, 0, 2, 0, 0})),
         {Side::Client, TIRNSSL_ERR_MESSAGE_ORDER, AD::kUnexpectedMessage}},
        {"CertificateVerify with PKCS#1 v1.5", false, Side::Server, OnMessage(15, scheme(4, 1)),
         {Side::Client, TIRNSSL_ERR_SECURITY_PARAMETER, AD::kIllegalParameter}},
        {"CertificateVerify with an RSA-PSS key's scheme", false, Side::Server, OnMessage(15, scheme(8, 9)),
         {Side::Client, TIRNSSL_ERR_SECURITY_PARAMETER, AD::kIllegalParameter}},
        {"CertificateVerify with a flipped signature byte", false, Side::Server,
         OnMessage(15, [](Bytes& m) { m.back() ^= 1; }),
         {Side::Client, TIRNSSL_ERR_VERIFY_SIGNATURE, AD::kDecryptError}},
        {"the client's Certificate unasked for", false, Side::Client,
         OnMessage(20, ReplaceBy(Message(11, {0, 0, 0, 0}))),
         {Side::Server, TIRNSSL_ERR_OUT_OF_ORDER, AD::kUnexpectedMessage}},
        {"the client's certificate without its CertificateVerify", true, Side::Client,
         OnMessage(15, [](Bytes& m) { m = Message(20, Bytes(32, 0)); }),
         {Side::Server, TIRNSSL_ERR_OUT_OF_ORDER, AD::kUnexpectedMessage}},
        {"a flipped byte in the client's signature", true, Side::Client,
         OnMessage(15, [](Bytes& m) { m[m.size() / 2] ^= 1; }),
         {Side::Server, TIRNSSL_ERR_VERIFY_SIGNATURE, AD::kDecryptError}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Config s;
        s.family = "rsa";
        s.clientAuth = row.clientAuth;
        s.group = row.group;
        Pair pair(s);
        ASSERT_TRUE(pair.Ok());
        // Set once the pair exists, because the target is named by its connection's address.
        tamper = {pair->Conn(row.tampered), row.edit};
        ExpectRefused(pair, row.expect);
        // Cleared before the pair goes out of scope, since a connection of the next pair could get
        // the same address and match while it is being set up.
        tamper = {};
    }
}

// A CertificateVerify made wrongly, by either side, is refused with
// decrypt_error: signed with a key the certificate does not hold, or over
// another transcript. Nothing else is changed, so with the signature
// taken the handshake would finish, as each row's sound run does.
TEST_F(Refusals, CertificateVerifySignedWrongly)
{
    CHAINS_OR_SKIP();
    using hstest::BadSigning;
    for (const std::string family : {"rsa", "p256", "p384"}) {
        for (const Side signer : {Side::Server, Side::Client}) {
            // Run 0 signs properly, run 1 uses another key and run 2 signs other data. The value
            // of bad means nothing in run 0 and is not acted on there.
            for (const int run : {0, 1, 2}) {
                const bool sound = run == 0;
                const BadSigning bad = run == 1 ? BadSigning::OtherKey : BadSigning::OtherData;
                SCOPED_TRACE(family + (signer == Side::Server ? ", server" : ", client")
                    + (sound ? ", sound" : std::string(", with ") + hstest::Describe(bad)));
                Config s;
                s.family = family;
                // A client sends a CertificateVerify only when asked for a certificate, so the
                // client rows need clientAuth to have a signature to spoil.
                s.clientAuth = signer == Side::Client;
                s.context = [&](Side side, SslContext* ctx) {
                    // Only the signer's context is changed. The other key belongs to the same
                    // family, so the scheme still suits the certificate and the signature check is
                    // what has to object.
                    if (!sound && bad == BadSigning::OtherKey && side == signer) {
                        const std::string other = chaintest::Path(family + ".inter1.key");
                        EXPECT_EQ(TirnSSL_CTX_UsePrivateKeyFile(ctx, other.c_str(), TIRN_FORMAT_PEM), 1);
                    }
                };
                Pair pair(s);
                ASSERT_TRUE(pair.Ok());
                if (sound) {
                    EXPECT_TRUE(tls13test::Handshake(*pair).Finished());
                    continue;
                }
                // Made only for the other-data run, and declared here so that it lasts through
                // ExpectRefused. Coming after pair, it is destroyed before the connection it was
                // given.
                std::optional<hstest::SignsOtherData> wrong;
                if (bad == BadSigning::OtherData)
                    wrong.emplace(pair->Conn(signer));
                ExpectRefused(
                    pair, {tirntest::Peer(signer), TIRNSSL_ERR_VERIFY_SIGNATURE, AD::kDecryptError});
            }
        }
    }
}

TEST_F(Refusals, EcdsaSchemeMustFitTheCurve)
{
    CHAINS_OR_SKIP();
    Config s; // P-256 certificates
    Pair pair(s);
    ASSERT_TRUE(pair.Ok());
    // An ECDSA scheme in TLS 1.3 fixes curve and hash together, so 05 03 belongs to P-384 and
    // cannot go with a P-256 key. The signature bytes are untouched, and the expected code is for
    // the scheme, not for a failed signature.
    tamper = {pair.Server(), OnMessage(15, [](Bytes& m) { m[4] = 5; })}; // 05 03: ECDSA with SHA-384
    ExpectRefused(pair, {Side::Client, TIRNSSL_ERR_SECURITY_PARAMETER, AD::kIllegalParameter});
}

TEST_F(Refusals, ServerHellosRewritten)
{
    CHAINS_OR_SKIP();
    // Leaves out an extension of the given type; Join then writes a block whose length matches
    // what remains.
    auto drop = [](uint16_t type) {
        return [type](ServerHelloParts& p) {
            std::erase_if(p.extensions, [type](const Extension& e) { return e.type == type; });
        };
    };
    // Adds an exact copy at the end of the block, so the repetition itself is the one thing to
    // object to.
    auto twice = [](uint16_t type) {
        return [type](ServerHelloParts& p) {
            for (const Extension& e : p.extensions)
                if (e.type == type) {
                    p.extensions.push_back(e);
                    // Appending may move the vector's storage and end the validity of the loop's
                    // iterators, so the loop must be left at once.
                    return;
                }
        };
    };
    struct Row {
        const char* name;
        HelloEdit edit;
        Expect expect;
    };
    // The suite 13 02 is a TLS 1.3 suite the client did not list, while c0 2f is from TLS 1.2, and
    // the codes differ accordingly. For the group row, byte 1 of key_share is the low byte of the
    // group, so 23 becomes 24 with the share left alone. The session id row counts on an empty id:
    // it sets the length byte to 32 and appends 32 bytes, growing head from 35 to 67.
    const Row rows[] = {
        {"a suite we did not offer", [](ServerHelloParts& p) { p.suite = {0x13, 0x02}; },
         {Side::Client, TIRNSSL_ERR_SUITE_NOT_OFFERED, AD::kIllegalParameter}},
        {"a TLS 1.2 suite", [](ServerHelloParts& p) { p.suite = {0xc0, 0x2f}; },
         {Side::Client, TIRNSSL_ERR_SECURITY_PARAMETER, AD::kIllegalParameter}},
        {"a group we offered no share for",
         [](ServerHelloParts& p) {
             for (Extension& e : p.extensions)
                 if (e.type == 51)
                     e.data[1] = 24;
         },
         {Side::Client, TIRNSSL_ERR_KEY_SHARE_NOT_OFFERED, AD::kIllegalParameter}},
        {"no key_share", drop(51), {Side::Client, TIRNSSL_ERR_INCOMPLETE_DATA, AD::kMissingExtension}},
        {"a session id we did not send",
         [](ServerHelloParts& p) {
             p.head[34] = 32;
             p.head.insert(p.head.end(), 32, 7);
         },
         {Side::Client, TIRNSSL_ERR_SECURITY_PARAMETER, AD::kIllegalParameter}},
        {"compression", [](ServerHelloParts& p) { p.compression = 1; },
         {Side::Client, TIRNSSL_ERR_SECURITY_PARAMETER, AD::kIllegalParameter}},
        {"no supported_versions", drop(43), {Side::Client, TIRNSSL_ERR_VERSION, AD::kProtocolVersion}},
        {"supported_versions twice", twice(43), {Side::Client, TIRNSSL_ERR_SECURITY_PARAMETER, AD::kIllegalParameter}},
        {"key_share twice", twice(51), {Side::Client, TIRNSSL_ERR_SECURITY_PARAMETER, AD::kIllegalParameter}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Config s;
        Pair pair(s);
        ASSERT_TRUE(pair.Ok());
        // Cuts the client's offer to one suite, so that 13 02 in the first row is truly not
        // offered.
        ASSERT_EQ(TirnSSL_SetCipherList(pair.Client(), "TLS13-AES128-GCM-SHA256"), 1);
        pair->SetHook(OnServerHello(row.edit));
        ExpectRefused(pair, row.expect);
    }
}

// The server's retry is kept and then sent again in place of its real ServerHello. The client thus
// meets two HelloRetryRequests in one handshake and must refuse the second as a duplicate.
TEST_F(Refusals, SecondRetry)
{
    CHAINS_OR_SKIP();
    Config s;
    s.retry = true;
    Pair pair(s);
    ASSERT_TRUE(pair.Ok());
    Bytes retry;
    pair->SetHook([&retry](Side from, size_t, Bytes& piece) {
        const Bytes body = HelloBody(piece, tirn::HandshakeType::kServerHello);
        if (from != Side::Server || body.empty())
            return;
        // The retry comes before the real ServerHello, so the kept record is filled by the time it
        // is needed.
        if (IsRetry(body))
            retry = piece;
        else
            piece = retry;
    });
    ExpectRefused(pair, {Side::Client, TIRNSSL_ERR_DUPLICATE_MESSAGE, AD::kUnexpectedMessage});
}

TEST_F(Refusals, PlaintextFraming)
{
    CHAINS_OR_SKIP();
    struct Row {
        const char* name;
        Side from;
        std::function<void(Bytes&)> edit; // of the side's first flight
        Expect expect;
    };
    // The two ClientHello rows send the same bytes twice, but the code depends on whether the copy
    // shares the first one's record or has its own. The 20000-byte ServerHello carries just 4 body
    // bytes after a length of 0x4e20, so it must be refused on the announced length alone, without
    // waiting for the rest.
    const Row rows[] = {
        {"the ClientHello twice in its record", Side::Client,
         [](Bytes& p) {
             const Bytes once = Message(1, HelloBody(p, 1));
             Bytes twice = once;
             twice.insert(twice.end(), once.begin(), once.end());
             p = Records(twice);
         },
         {Side::Server, TIRNSSL_ERR_OUT_OF_ORDER, AD::kUnexpectedMessage}},
        {"the ClientHello again in a plaintext record", Side::Client, [](Bytes& p) {
             // Copied first because a vector may not be given iterators into itself as the range
             // to insert.
             const Bytes copy = p;
             p.insert(p.end(), copy.begin(), copy.end());
         },
         {Side::Server, TIRNSSL_ERR_HEADER_PARSE, AD::kUnexpectedMessage}},
        {"a ServerHello of 20000 bytes", Side::Server,
         [](Bytes& p) { p = {kHs, 3, 3, 0, 8, 2, 0, 0x4e, 0x20, 3, 3, 0, 0}; },
         {Side::Client, TIRNSSL_ERR_MESSAGE_TOO_LARGE, AD::kDecodeError}},
        {"a message after the ServerHello in its record", Side::Server,
         [](Bytes& p) {
             const Bytes body = HelloBody(p, tirn::HandshakeType::kServerHello);
             Bytes both = Message(2, body);
             // A plaintext EncryptedExtensions shares the ServerHello's record. Keys change after
             // the ServerHello, so nothing may follow it within that record.
             both.insert(both.end(), {8, 0, 0, 2, 0, 0});
             p = Records(both);
         },
         {Side::Client, TIRNSSL_ERR_OUT_OF_ORDER, AD::kUnexpectedMessage}},
        {"a bad tag on the first protected record", Side::Server,
         [](Bytes& p) {
             // The authentication tag closes a protected record, so one flipped bit in the last
             // byte makes opening it fail. The header is left alone.
             if (p.size() > 5 && p[0] == tirn::ContentType::kApplicationData)
                 p.back() ^= 1;
         },
         {Side::Client, TIRNSSL_ERR_VERIFY_MAC, AD::kBadRecordMac}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Config s;
        Pair pair(s);
        ASSERT_TRUE(pair.Ok());
        auto done = std::make_shared<bool>(false);
        // The expected code picks how a row's target is found: the tag row waits for a protected
        // record and the others for a hello. A new row expecting TIRNSSL_ERR_VERIFY_MAC would be
        // matched the same way.
        const bool protectedEdit = row.expect.code == TIRNSSL_ERR_VERIFY_MAC;
        pair->SetHook([&row, done, protectedEdit](Side from, size_t, Bytes& piece) {
            const bool hello = !HelloBody(piece, from == Side::Client ? 1 : 2).empty();
            const bool target = protectedEdit ? piece.size() > 5 && piece[0] == tirn::ContentType::kApplicationData
                                              : hello;
            // Pieces from the other side, or ones that do not match, leave done unset, so the edit
            // waits for the first fitting piece and runs once.
            if (*done || from != row.from || !target)
                return;
            *done = true;
            row.edit(piece);
        });
        ExpectRefused(pair, row.expect);
    }
}

// After a HelloRetryRequest the second ClientHello must bring a share for
// the group the retry named and keep to the suite it named: whatever else
// comes is refused with illegal_parameter there, before any key is made.
// The server prefers P-384, the client lists P-384 and P-256 with no
// share, so the retry asks for P-384; a sound second hello finishes.
TEST_F(Refusals, SecondClientHelloMustAnswerTheRetry)
{
    CHAINS_OR_SKIP();
    using ClientHelloEdit = std::function<void(ClientHelloParts&)>;
    // Rewrites the client's list of shares in place, its two-byte length first. With no entries
    // the extension stays but holds an empty list, 0 0, so it is not a missing extension that is
    // tested.
    auto shares = [](Bytes entries) {
        return [entries](ClientHelloParts& p) {
            for (Extension& e : p.extensions)
                if (e.type == 51) {
                    e.data
                        = {static_cast<uint8_t>(entries.size() >> 8), static_cast<uint8_t>(entries.size())};
                    e.data.insert(e.data.end(), entries.begin(), entries.end());
                }
        };
    };
    // One entry of the list: group 23, a length of 65, then the point.
    Bytes p256Share = {0, 23, 0, 65};
    // A base point lies on its curve, so the server can find no fault with the share itself. It
    // has to refuse because the group is not the one it asked for.
    const Bytes g = BasePoint(TC_ECC_SECP256R1);
    ASSERT_EQ(g.size(), 65u);
    p256Share.insert(p256Share.end(), g.begin(), g.end());
    struct Row {
        const char* name;
        ClientHelloEdit edit; // null: the hello as sent
    };
    const Row rows[] = {
        {"as sent", nullptr},
        {"no share", shares({})},
        {"a sound share for another group the client lists", shares(p256Share)},
        {"a suite list that leaves out the retry's suite",
            [](ClientHelloParts& p) {
                // AES-256 is on both sides' lists, so this hello would be fine on its own. It is
                // wrong only because the retry already named another suite.
                p.suites = {0x13, 0x02};
            }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Config s;
        s.suite = "TLS13-AES128-GCM-SHA256:TLS13-AES256-GCM-SHA384";
        s.retry = true;
        Pair pair(s);
        ASSERT_TRUE(pair.Ok());
        int groups[] = {24, 23};
        ASSERT_EQ(TirnSSL_SetGroups(pair.Client(), groups, 2), 1);
        ASSERT_EQ(TirnSSL_SetGroups(pair.Server(), groups, 2), 1);
        int hellos = 0;
        pair->SetHook([&](Side from, size_t, Bytes& piece) {
            const Bytes body = HelloBody(piece, tirn::HandshakeType::kClientHello);
            // The order of the tests matters: hellos counts client hellos alone, and it is raised
            // before the null edit is looked at, so the sound row can also check that there were
            // two.
            if (from != Side::Client || body.empty() || ++hellos != 2 || !row.edit)
                return;
            ClientHelloParts p = SplitClientHello(body);
            row.edit(p);
            piece = Records(Message(tirn::HandshakeType::kClientHello, Join(p)));
        });
        if (!row.edit) {
            EXPECT_TRUE(tls13test::Handshake(*pair).Finished());
            // Two hellos prove that a retry really took place. Without one, the refusals in the
            // other rows would say nothing about answering it.
            EXPECT_EQ(hellos, 2);
            EXPECT_EQ(pair.Server()->group, 24);
            continue;
        }
        ExpectRefused(pair, {Side::Server, TIRNSSL_ERR_KEY_SHARE_NOT_OFFERED, AD::kIllegalParameter});
        // Refused while reading that hello: after the retry only the alert
        // went out, in plaintext.
        std::vector<uint8_t> types;
        const Bytes& sent = pair->Log(Side::Server);
        // Steps from record to record by the length in header bytes 3 and 4; a record of 90 bytes
        // moves at on by 95. The log holds what the server sent, so any protected record would
        // show up as an extra type.
        for (size_t at = 0; at + 5 <= sent.size();
             at += 5 + static_cast<size_t>((sent[at + 3] << 8) | sent[at + 4]))
            types.push_back(sent[at]);
        EXPECT_EQ(types, (std::vector<uint8_t> {kHs, tirn::ContentType::kAlert}));
    }
}

// Hellos cut into several records are gathered and taken once.
TEST_F(Refusals, HellosOverSeveralRecordsComplete)
{
    CHAINS_OR_SKIP();
    // With a retry, both ClientHellos, the HelloRetryRequest and the ServerHello are cut up, since
    // HelloBody takes the retry for a server hello too.
    for (bool retry : {false, true}) {
        Config s;
        s.retry = retry;
        Pair pair(s);
        ASSERT_TRUE(pair.Ok());
        pair->SetHook([](Side from, size_t, Bytes& piece) {
            const Bytes body = HelloBody(piece, from == Side::Client ? 1 : 2);
            if (!body.empty())
                piece = Records(Message(from == Side::Client ? 1 : 2, body), 3);
        });
        const tirntest::DriveResult r = tls13test::Handshake(*pair);
        EXPECT_TRUE(r.Finished()) << pair.Client()->error << " " << pair.Server()->error;
    }
}

// One extension of a type per ClientHello (RFC 8446 section 4.2): a copy
// of any of them, or a second one of a type never read, is refused with
// illegal_parameter before the server answers at all.
TEST_F(Refusals, RepeatedClientHelloExtensions)
{
    CHAINS_OR_SKIP();
    struct Row {
        const char* name;
        Bytes extension; // empty: the hello's first one again
        int copies;
    };
    // Extensions are given with their type and length bytes. In the server_name, the 3-byte name
    // with its type and length makes a list of 6, and the list's own length makes 8. It is added
    // twice, so the row does not depend on what the client sends itself. The last row adds 500
    // times 8 bytes, which tries the check on a long list.
    const Row rows[] = {
        {"the first extension again", {}, 1},
        {"two server_name extensions", {0, 0, 0, 8, 0, 6, 0, 0, 3, 'a', 'b', 'c'}, 2},
        {"500 more supported_groups extensions", {0, 10, 0, 4, 0, 2, 0, 23}, 500},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Config s;
        Pair pair(s);
        ASSERT_TRUE(pair.Ok());
        pair->SetHook([&row](Side from, size_t, Bytes& piece) {
            if (from != Side::Client || HelloBody(piece, tirn::HandshakeType::kClientHello).empty())
                return;
            // The extension is taken from the piece before anything is added, so the copies are of
            // the hello as the client sent it.
            const Bytes add = row.extension.empty() ? hstest::FirstHelloExtension(piece, true) : row.extension;
            for (int i = 0; i < row.copies; i++)
                hstest::AddHelloExtension(piece, true, add);
        });
        ExpectRefused(pair, {Side::Server, TIRNSSL_ERR_SECURITY_PARAMETER, AD::kIllegalParameter});
        // The whole log is compared: one alert record with a 2-byte payload, level 2 for fatal and
        // the description. A hello sent before the refusal would make it differ.
        EXPECT_EQ(pair->Log(Side::Server), Bytes({21, 3, 3, 0, 2, 2, AD::kIllegalParameter}));
    }
}

// A HelloRetryRequest must change something (RFC 8446 section 4.1.4): with
// no group in common there is none to name, and the server refuses the
// hello with handshake_failure instead of asking again.
TEST_F(Refusals, NoGroupInCommonGetsNoRetry)
{
    CHAINS_OR_SKIP();
    struct Row {
        const char* name;
        int clientGroup;
        bool clientShares;
        std::vector<int> serverGroups;
    };
    // In the first row the client brings a share the server cannot use, in the second no share at
    // all. Either could lead to a retry if a group were shared, so they check that the server
    // looks for one before asking.
    const Row rows[] = {
        {"a share of a group the server does not take", 23, true, {24, 25}},
        {"no share, no group in common", 25, false, {23, 24}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Config s;
        s.group = row.clientGroup;
        s.retry = !row.clientShares;
        Pair pair(s);
        ASSERT_TRUE(pair.Ok());
        // A copy, because the row is const and TirnSSL_SetGroups is given a pointer to plain int.
        std::vector<int> ids = row.serverGroups;
        ASSERT_EQ(TirnSSL_SetGroups(pair.Server(), ids.data(), static_cast<int>(ids.size())), 1);
        ExpectRefused(pair, {Side::Server, TIRNSSL_ERR_MATCH_SUITE, AD::kHandshakeFailure});
        EXPECT_EQ(pair->Log(Side::Server), Bytes({21, 3, 3, 0, 2, 2, AD::kHandshakeFailure}));
        // The client must learn of the refusal too: a further connect call fails with the code for
        // a received fatal alert, and the description is the one the server sent.
        EXPECT_EQ(TirnSSL_connect(pair.Client()), -1);
        EXPECT_EQ(pair.Client()->error, TIRNSSL_ERR_FATAL_ALERT);
        EXPECT_EQ(pair.Client()->alertReceived.description, AD::kHandshakeFailure);
    }
}

// TLS 1.3 records carry a version to be ignored (RFC 8446 section 5.1):
// plaintext records with any version bytes still make a handshake, both
// ways, after the hellos too. (Protected records' headers are their
// additional data, so they cannot be rewritten.)
TEST_F(Refusals, RecordVersionsAreIgnored)
{
    CHAINS_OR_SKIP();
    enum class Where { ServerHello, CcsAfterServerHello, CcsBeforeClientFinished, SecondClientHello };
    struct Row {
        const char* name;
        Where where;
    };
    const Row rows[] = {
        {"the ServerHello's record", Where::ServerHello},
        {"a ChangeCipherSpec after the ServerHello", Where::CcsAfterServerHello},
        {"a ChangeCipherSpec before the client's Finished", Where::CcsBeforeClientFinished},
        {"the second ClientHello's record", Where::SecondClientHello},
    };
    const uint8_t versions[][2] = {{3, 1}, {3, 0}, {2, 0}, {254, 254}, {3, 4}};
    for (const Row& row : rows) {
        for (const auto& v : versions) {
            SCOPED_TRACE(std::string(row.name) + " as " + std::to_string(v[0]) + "." + std::to_string(v[1]));
            Config s;
            // A second ClientHello exists only after a retry; the other rows run without one.
            s.retry = row.where == Where::SecondClientHello;
            Pair pair(s);
            ASSERT_TRUE(pair.Ok());
            auto done = std::make_shared<bool>(false);
            auto clientHellos = std::make_shared<int>(0);
            pair->SetHook([&row, &v, done, clientHellos](Side from, size_t, Bytes& piece) {
                if (*done || piece.size() < 5)
                    return;
                // A complete record of its own: type, the version under test, a length of 1 and
                // the single byte 1.
                const Bytes ccs = {tirn::ContentType::kChangeCipherSpec, v[0], v[1], 0, 1, 1};
                const bool serverHello = from == Side::Server && !HelloBody(piece, 2).empty();
                const bool clientHello = from == Side::Client && !HelloBody(piece, 1).empty();
                *clientHellos += clientHello ? 1 : 0;
                switch (row.where) {
                case Where::ServerHello:
                    if (!serverHello)
                        return;
                    piece[1] = v[0];
                    piece[2] = v[1];
                    break;
                case Where::CcsAfterServerHello:
                    if (!serverHello)
                        return;
                    piece.insert(piece.end(), ccs.begin(), ccs.end());
                    break;
                case Where::CcsBeforeClientFinished:
                    // The client's first protected piece carries its Finished here, as no client
                    // certificate is asked for. The extra record goes in front, leaving the
                    // protected bytes as they were.
                    if (from != Side::Client || piece[0] != tirn::ContentType::kApplicationData)
                        return;
                    piece.insert(piece.begin(), ccs.begin(), ccs.end());
                    break;
                case Where::SecondClientHello:
                    // The counter is raised for each hello from the client before this test, so
                    // the first one passes and the second is changed.
                    if (!clientHello || *clientHellos != 2)
                        return;
                    piece[1] = v[0];
                    piece[2] = v[1];
                    break;
                }
                *done = true;
            });
            const tirntest::DriveResult r = tls13test::Handshake(*pair);
            // Shows that the edit was really applied. A hook that never found its piece would let
            // the handshake finish and prove nothing.
            EXPECT_TRUE(*done);
            ASSERT_TRUE(r.Finished()) << "client " << pair.Client()->error << ", server " << pair.Server()->error;
            // Data in both directions shows that the two sides also agree on their traffic keys
            // afterwards.
            EXPECT_TRUE(tls13test::Transfer(*pair, Side::Client, Bytes(3000, 0x5a)));
            EXPECT_TRUE(tls13test::Transfer(*pair, Side::Server, Bytes(3000, 0xa5)));
        }
    }
}

// ---- key updates ----

class KeyUpdates : public Refusals {
protected:
    void SetUp() override
    {
        Refusals::SetUp();
        // Checked before the pair is built, because building it needs the certificate chains.
        if (chaintest::Dir().empty())
            TIRN_MISSING() << "the openssl command line is needed to make the test chains";
        pair_ = std::make_unique<Pair>(Config{});
        ASSERT_TRUE(pair_->Ok());
        ASSERT_TRUE(tls13test::Handshake(**pair_).Finished());
    }
    // Held by pointer because it can be built only once SetUp has made its checks. TearDown clears
    // tamper before the fixture, and the pair with it, is destroyed.
    std::unique_ptr<Pair> pair_;
};

// The request bytes of the KeyUpdates a side sends.
ContentEdit Capture(std::vector<int>* requests)
{
    // A KeyUpdate is a 4-byte header and one request byte, 5 bytes in all. The message is left
    // unchanged; the vector must outlive the time this edit is in tamper.
    return [requests](Bytes& m) {
        if (m.size() == 5 && m[0] == 24)
            requests->push_back(m[4]);
    };
}

TEST_F(KeyUpdates, RequestsAndAnswers)
{
    Pair& pair = *pair_;
    std::vector<int> sent;
    tamper = {pair.Client(), Capture(&sent)};
    EXPECT_EQ(TirnSSL_UpdateKeys(pair.Client()), TIRNSSL_UPDATE_KEYS_DONE);
    EXPECT_EQ(TirnSSL_UpdateKeys(pair.Client()), TIRNSSL_UPDATE_KEYS_DONE);
    // The first update asks for an answer and the second does not, since a request is still open.
    // Both move the client's own keys.
    EXPECT_EQ(sent, (std::vector<int>{1, 0})) << "the second one waits for the first's answer";
    int pending = 0;
    EXPECT_EQ(TirnSSL_KeyUpdatePending(pair.Client(), &pending), 0);
    EXPECT_EQ(pending, 1);

    std::vector<int> answered;
    // Watching moves from the client to the server, so answered holds just what the server sends
    // from here on.
    tamper = {pair.Server(), Capture(&answered)};
    // The order matters: the server has to read the client's data to meet the two KeyUpdates ahead
    // of it, and the client has to read from the server to see the answer and clear its pending
    // mark.
    ASSERT_TRUE(tls13test::Transfer(*pair, Side::Client, Bytes(100, 1)));
    ASSERT_TRUE(tls13test::Transfer(*pair, Side::Server, Bytes(100, 2)));
    EXPECT_EQ(answered, (std::vector<int>{0})) << "one answer, asking for nothing";
    EXPECT_EQ(TirnSSL_KeyUpdatePending(pair.Server(), &pending), 0);
    EXPECT_EQ(pending, 0);
    EXPECT_EQ(TirnSSL_KeyUpdatePending(pair.Client(), &pending), 0);
    EXPECT_EQ(pending, 0);
}

TEST_F(KeyUpdates, IllegalRequestValue)
{
    Pair& pair = *pair_;
    // The value is changed before sealing, so the record opens properly at the server and the
    // refusal is for the request byte, where 0 and 1 are the legal values.
    tamper = {pair.Client(), [](Bytes& m) {
                  if (m.size() == 5 && m[0] == 24)
                      m[4] = 2;
              }};
    EXPECT_EQ(TirnSSL_UpdateKeys(pair.Client()), TIRNSSL_UPDATE_KEYS_DONE);
    uint8_t b = 0;
    // The client's call succeeded, so the fault comes to light only when the server reads.
    EXPECT_LT(TirnSSL_read(pair.Server(), &b, 1), 0);
    EXPECT_EQ(pair.Server()->error, TIRNSSL_ERR_SECURITY_PARAMETER);
    EXPECT_EQ(pair.Server()->alertSent.description, AD::kIllegalParameter);
}

TEST_F(KeyUpdates, PublicCallsRefuseWhatIsNotTls13)
{
    EXPECT_EQ(TirnSSL_UpdateKeys(nullptr), TC_ERR_BAD_ARG);
    int pending = 0;
    EXPECT_EQ(TirnSSL_KeyUpdatePending(pair_->Client(), nullptr), TC_ERR_BAD_ARG);
    EXPECT_EQ(TirnSSL_KeyUpdatePending(nullptr, &pending), TC_ERR_BAD_ARG);
    // A connection made for TLS 1.2 is a bad argument to these calls whatever its state, unlike
    // the TLS 1.3 one below, which is merely not ready yet.
    SslContext* ctx = TirnSSL_CTX_New(TirnSSL_Tls12ClientMethod());
    SslConnection* conn = TirnSSL_NewConnection(ctx);
    EXPECT_EQ(TirnSSL_UpdateKeys(conn), TC_ERR_BAD_ARG);
    EXPECT_EQ(TirnSSL_KeyUpdatePending(conn, &pending), TC_ERR_BAD_ARG);
    TirnSSL_FreeConnection(conn);
    TirnSSL_CTX_Free(ctx);
    // before the handshake our keys may not move
    Pair fresh(Config{});
    ASSERT_TRUE(fresh.Ok());
    EXPECT_EQ(TirnSSL_UpdateKeys(fresh.Client()), TIRNSSL_ERR_NOT_READY);
}

} // namespace

namespace {

// A client that offered TLS 1.3 and settles at TLS 1.2 goes on in the
// older machine, and refuses a random that says the server could have
// done better (RFC 8446 section 4.1.3).
TEST_F(Refusals, DowngradeToTls12)
{
    CHAINS_OR_SKIP();
    Config s;
    // One suite for each version, so the client can offer TLS 1.3 and still find common ground
    // with a TLS 1.2 server.
    s.suite = "TLS13-AES128-GCM-SHA256:ECDHE-ECDSA-AES128-GCM-SHA256";
    for (bool sentinel : {false, true}) {
        SCOPED_TRACE(sentinel ? "with the sentinel" : "plain");
        Pair pair(s, TirnSSL_AnyVersionClientMethod(), TirnSSL_Tls12ServerMethod());
        ASSERT_TRUE(pair.Ok());
        if (sentinel) {
            pair->SetHook([](Side from, size_t, Bytes& piece) {
                // Checks just the start of the piece, not that the ServerHello fills it as
                // HelloBody would, so messages following in the same piece do not matter. 9 + 34
                // bytes reach to the end of the random.
                if (from != Side::Server || piece.size() < 9 + 34 || piece[0] != kHs || piece[5] != 2)
                    return;
                static const uint8_t kMark[8] = {'D', 'O', 'W', 'N', 'G', 'R', 'D', 1};
                // The mark takes the last 8 of the 32 random bytes: after 9 header bytes, 2 of
                // version and 24 of random it covers bytes 35 to 42, within the 43 checked above.
                memcpy(piece.data() + 9 + 2 + 24, kMark, sizeof kMark);
            });
            ExpectRefused(pair, {Side::Client, TIRNSSL_ERR_VERSION, AD::kIllegalParameter});
            continue;
        }
        ASSERT_TRUE(tls13test::Handshake(*pair).Finished())
            << "client " << pair.Client()->error << " server " << pair.Server()->error;
        // 3 is what TirnSSL_GetVersion gives for TLS 1.2, so this confirms that the handshake
        // settled there and did not merely finish.
        EXPECT_EQ(TirnSSL_GetVersion(pair.Client()), 3);
        ASSERT_TRUE(tls13test::Transfer(*pair, Side::Client, Bytes(1000, 5)));
    }
}

TEST_F(Refusals, Tls13OnlyClientAgainstTls12Server)
{
    CHAINS_OR_SKIP();
    Config s;
    s.suite = "TLS13-AES128-GCM-SHA256:ECDHE-ECDSA-AES128-GCM-SHA256";
    Pair pair(s, TirnSSL_Tls13ClientMethod(), TirnSSL_Tls12ServerMethod());
    ASSERT_TRUE(pair.Ok());
    // Uses Run in place of ExpectRefused, so it checks the failure and the stored code but sets no
    // expectation for the alert.
    const Outcome o = Run(pair, Side::Client);
    EXPECT_TRUE(o.failed);
    EXPECT_EQ(o.code, TIRNSSL_ERR_VERSION) << "stored, not only returned";
}

} // namespace
