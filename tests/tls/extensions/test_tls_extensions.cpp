// Hello extensions: the default ClientHello blocks byte for byte, sizes
// against what is written over many settings, the ServerHello answers
// (encrypt_then_mac only for block suites, the empty renegotiation_info),
// the parser's refusals with their codes and alerts, the supported_versions
// pre-scan, key shares from ClientHello to shared secret (with a retry), and
// what a flood of supported_groups ids costs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "alloc.h"
#include "core/internal.h"
#include "extensions/extension.h"
#include "hex.h"
#include "keys/groups.h"
#include "keys/key_share.h"
#include "keys/suites.h"
#include "tirncrypt/error.h"
#include "tirnssl/error.h"
#include "tirnssl/keys.h"
#include "tirnssl/ssl.h"

using namespace tirntest;
using tirn::ExtensionMessage::kCertificate;
using tirn::ExtensionMessage::kCertificateRequest;
using tirn::ExtensionMessage::kClientHello;
using tirn::ExtensionMessage::kEncryptedExtensions;
using tirn::ExtensionMessage::kHelloRetryRequest;
using tirn::ExtensionMessage::kServerHello;
namespace ET = tirn::ExtensionType;

namespace {

// ---- wire helpers ----

Bytes Cat(std::initializer_list<Bytes> parts)
{
    // The result is built in a fresh vector, so the target of an assignment may also be one of the
    // parts, as in expected = Cat({expected, more}).
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Be16(size_t v)
{
    // High byte first, as TLS writes integers. Only the low 16 bits survive, so a length passed in
    // must not exceed 0xffff.
    return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

Bytes Vec16(const Bytes& inner)
{
    // The prefix counts bytes, not entries: two group ids give 0004.
    return Cat({Be16(inner.size()), inner});
}

Bytes Ext(uint16_t type, const Bytes& body)
{
    // Type, body length, body. A list inside the body has a length of its own, so callers write
    // Ext(type, Vec16(list)): one group id 0017 becomes 000a 0004 0002 0017, where 4 covers the
    // inner length and the id, and 2 the id alone.
    return Cat({Be16(type), Vec16(body)});
}

Bytes Repeat(uint8_t b, size_t n)
{
    // The value comes first in this helper and the count second, the reverse of the vector
    // constructor it calls.
    return Bytes(n, b);
}

Bytes Repeated(const Bytes& part, size_t n)
{
    Bytes out;
    for (size_t i = 0; i < n; i++)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The extension types of a written block, in order.
std::vector<uint16_t> TypesOf(const Bytes& block)
{
    std::vector<uint16_t> types;
    // The first two bytes are the block's own length. From there each step reads a four-byte
    // header and jumps over it and the body: 0017 0000 at i = 2 moves i to 6.
    size_t i = 2;
    while (i + 4 <= block.size()) {
        types.push_back(static_cast<uint16_t>((block[i] << 8) | block[i + 1]));
        i += 4 + ((block[i + 2] << 8) | block[i + 3]);
    }
    // The walk must end exactly on the last byte; a wrong length would stop it short or carry it
    // past the end. An empty block fails here as well, because i starts at 2, so a caller whose
    // block may be empty has to test for that first.
    EXPECT_EQ(i, block.size()) << ToHex(block);
    return types;
}

// The body of one extension of a written block, or empty.
Bytes BodyOf(const Bytes& block, uint16_t type)
{
    // The first match wins. An absent extension and one with an empty body both come back as an
    // empty vector, so the presence of a type such as encrypt_then_mac has to be looked up with
    // TypesOf. The lengths are used as they stand, so the block must be well formed.
    for (size_t i = 2; i + 4 <= block.size();) {
        const size_t n = (block[i + 2] << 8) | block[i + 3];
        if (((block[i] << 8) | block[i + 1]) == type)
            return Bytes(
                block.begin() + static_cast<long>(i + 4), block.begin() + static_cast<long>(i + 4 + n));
        i += 4 + n;
    }
    return {};
}

// Group and length of a ClientHello block's first key share.
std::string FirstShareHeader(const Bytes& block)
{
    // The body is a two-byte list length, then for each share a group, a key length and the key.
    // Bytes 2 to 5 are therefore the first share's header, for example 00170041 for a 65-byte
    // secp256r1 point. Fewer than 6 bytes means there is no share, whether the extension is absent
    // or its list is 0000.
    const Bytes ks = BodyOf(block, tirn::ExtensionType::kKeyShare);
    return ks.size() < 6 ? std::string("none") : ToHex(Bytes(ks.begin() + 2, ks.begin() + 6));
}

// ---- endpoints ----

enum class Method { Tls11, Tls12, Tls13, Any };

// Any leaves the switch and reaches the return below it. With no default label, a compiler that
// checks enum switches can point out an enumerator added later without a case.
SslMethod* ClientMethod(Method m)
{
    switch (m) {
    case Method::Tls11:
        return TirnSSL_Tls11ClientMethod();
    case Method::Tls12:
        return TirnSSL_Tls12ClientMethod();
    case Method::Tls13:
        return TirnSSL_Tls13ClientMethod();
    case Method::Any:
        break;
    }
    return TirnSSL_AnyVersionClientMethod();
}

// A connection of either side without credentials: a server is a client
// connection turned round, with a server's defaults (no extended master
// secret until a ClientHello asks for it).
class Endpoint {
public:
    // A failure is not reported here: ctx or conn stays null and Ready() tells the test, which
    // also lets the allocation sweep build endpoints while allocations fail. The extension list is
    // not filled in either; a test that needs the default extensions calls PopulateExtensions
    // itself, after changing the settings it wants to try.
    Endpoint(Method m, bool server)
    {
        ctx = TirnSSL_CTX_New(ClientMethod(m));
        if (ctx != nullptr)
            conn = TirnSSL_NewConnection(ctx);
        if (conn != nullptr && server) {
            tirn::SetOption(conn, tirn::Option::Side, tirn::kSideServer);
            tirn::ClearOption(conn, tirn::Option::ExtendedMasterSecret);
        }
    }
    // The connection is freed before the context it was made from. Both calls are made even if
    // construction stopped early, so they are then passed null.
    ~Endpoint()
    {
        TirnSSL_FreeConnection(conn);
        TirnSSL_CTX_Free(ctx);
        TirnSSL_Cleanup();
    }
    // The endpoint owns ctx and conn, and a copy would free them a second time.
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    bool Ready() const { return conn != nullptr; }

    // A request or response block: its size, then the block written into
    // exactly that room; a byte less must be refused.
    Bytes Block(bool request, uint8_t msg)
    {
        // The size functions and the write functions are separate code that has to agree. Asking
        // for the size first and then writing with exactly that much room makes a mismatch in
        // either direction fail, and since each block in these tests goes through here, the
        // agreement is checked on every use.
        uint32_t size = 0;
        const int sized = request ? tirn::GetExtensionRequestSize(conn, msg, &size)
                                  : tirn::GetExtensionResponseSize(conn, msg, &size);
        EXPECT_EQ(sized, 0);
        // The writer is told size, not size + 1; the spare byte only keeps the array from being
        // empty when there is no block to write.
        std::unique_ptr<uint8_t[]> out(new uint8_t[size + 1]);
        uint32_t written = 0;
        const int ret = request ? tirn::WriteExtensionRequest(conn, out.get(), size, msg, &written)
                                : tirn::WriteExtensionResponse(conn, out.get(), size, msg, &written);
        EXPECT_EQ(ret, 0);
        EXPECT_EQ(written, size);
        // Skipped for an empty block, because size is unsigned and size - 1 would wrap round to a
        // huge room instead of one that is too small.
        if (size > 0) {
            uint32_t none = 0;
            const int shortRet = request
                ? tirn::WriteExtensionRequest(conn, out.get(), size - 1, msg, &none)
                : tirn::WriteExtensionResponse(conn, out.get(), size - 1, msg, &none);
            EXPECT_EQ(shortRet, TIRNSSL_ERR_BUILD_MESSAGE);
            EXPECT_EQ(none, 0u);
            // the refused write may not have disturbed the first one's bytes
            const int again = request ? tirn::WriteExtensionRequest(conn, out.get(), size, msg, &none)
                                      : tirn::WriteExtensionResponse(conn, out.get(), size, msg, &none);
            EXPECT_EQ(again, 0);
        }
        // For a block that is not empty these bytes come from the last of the writes, so a test
        // comparing them also checks that writing can be repeated on the same connection and does
        // not use up its state.
        return Bytes(out.get(), out.get() + size);
    }
    Bytes Request(uint8_t msg) { return Block(true, msg); }
    Bytes Response(uint8_t msg) { return Block(false, msg); }

    // Parses a block body from a heap copy of exactly its size, so a read
    // past it is caught under the sanitizers.
    int Parse(const Bytes& body, uint8_t msg)
    {
        // The copy gets an extra byte only when the body is empty. For any other size the byte
        // after the body already lies outside the allocation.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[body.size() + (body.empty() ? 1 : 0)]);
        // data() of an empty vector may be null, and memcpy does not accept a null pointer even
        // for zero bytes.
        if (!body.empty())
            memcpy(copy.get(), body.data(), body.size());
        // The length is a 16-bit argument, so a body may have at most 0xffff bytes. The largest in
        // the tables has 0xfff6: 0xfff0 bytes of group ids, the list length and the extension
        // header.
        return tirn::ParseExtensions(conn, copy.get(), static_cast<uint16_t>(body.size()), msg, &peer);
    }
    int PreScan(const Bytes& body, uint8_t msg, int* found)
    {
        std::unique_ptr<uint8_t[]> copy(new uint8_t[body.size() + 1]);
        if (!body.empty())
            memcpy(copy.get(), body.data(), body.size());
        return tirn::PreScanSupportedVersions(
            conn, copy.get(), static_cast<uint16_t>(body.size()), msg, found);
    }

    // A whole request block without its length, as a peer would parse it.
    static Bytes BodyOfBlock(const Bytes& block)
    {
        // The writers put a two-byte total in front of the extensions, while Parse and PreScan
        // take the extensions alone. An empty block, as written for SSL 3.0, gives an empty body.
        return block.size() < 2 ? Bytes {} : Bytes(block.begin() + 2, block.end());
    }

    // Looks in the connection's own list only; a node that belongs to the context is not found.
    tirn::TlsExtension* Node(int32_t type) const { return tirn::FindExtension(conn->handshake.extensions, type); }
    // The tables use -1 for a connection that has sent no alert.
    int SentAlert() const { return conn->alertSent.description; }

    SslContext* ctx = nullptr;
    SslConnection* conn = nullptr;
    // Receives the signature pairs that the parser reads. It has to be given for a ClientHello and
    // a CertificateRequest, while a ServerHello is parsed without it.
    tirn::SslSuites peer {};
};

// Two bytes per pair, in the order sent. The order is part of what is tested, since blocks are
// compared byte for byte. The six pairs starting with 08 are the RSA-PSS ones, and kTls11Pairs is
// this list without them.
const Bytes kDefaultPairs
    = FromHex("0603 0503 0403 0203 0806 080b 0805 080a 0804 0809 0601 0501 0401 0301 0201");
const Bytes kTls11Pairs = FromHex("0603 0503 0403 0203 0601 0501 0401 0301 0201");
// The order in which the groups are offered, with secp521r1 first. The default key share is
// nevertheless for 0017, secp256r1, the third entry.
const Bytes kDefaultGroups = FromHex("0019 0018 0017 0015 0100");

// ---- ClientHello blocks ----

struct ClientHelloCase {
    const char* name;
    Method method;
    // Types in wire order. It drives the building of the expected bytes and is compared again
    // after the second populate.
    std::vector<uint16_t> order;
    // One length byte, then two-byte versions with the highest first: 06 0304 0303 0302 offers TLS
    // 1.3, 1.2 and 1.1, and 02 0304 offers TLS 1.3 alone.
    Bytes versions; // supported_versions body, when sent
    Bytes pairs; // signature_algorithms list
    // False for the client that speaks TLS 1.3 only, whose hello has no use for point formats; a
    // client that may fall back still sends them.
    bool pointFormats;
};

// Nodes are pushed at the head of the list, which fixes the wire order;
// extended_master_secret is appended last.
const ClientHelloCase kClientHellos[] = {
    {"Tls13Only", Method::Tls13,
        {ET::kKeyShare, ET::kSupportedVersions, ET::kSignatureAlgorithms, ET::kSupportedGroups,
            ET::kEncryptThenMac},
        FromHex("020304"), kDefaultPairs, false},
    {"Tls13WithDowngrade", Method::Any,
        {ET::kKeyShare, ET::kSupportedVersions, ET::kSignatureAlgorithms, ET::kEcPointFormats,
            ET::kSupportedGroups, ET::kEncryptThenMac, ET::kExtendedMasterSecret},
        FromHex("06030403030302"), kDefaultPairs, true},
    {"Tls12", Method::Tls12,
        {ET::kSignatureAlgorithms, ET::kEcPointFormats, ET::kSupportedGroups, ET::kEncryptThenMac,
            ET::kExtendedMasterSecret},
        {}, kDefaultPairs, true},
    {"Tls11", Method::Tls11,
        {ET::kSignatureAlgorithms, ET::kEcPointFormats, ET::kSupportedGroups, ET::kEncryptThenMac,
            ET::kExtendedMasterSecret},
        {}, kTls11Pairs, true},
};

class ClientHelloBlock : public ::testing::TestWithParam<ClientHelloCase> { };

TEST_P(ClientHelloBlock, ByteForByte)
{
    const ClientHelloCase& c = GetParam();
    Endpoint client(c.method, false);
    ASSERT_TRUE(client.Ready());
    // Has to run before a block is requested: it puts the default nodes in the list and, for TLS
    // 1.3, makes the key whose public half goes into key_share. The false says that this is the
    // client side.
    ASSERT_EQ(tirn::PopulateExtensions(client.conn, false), 0);
    const Bytes block = client.Request(kClientHello);
    ASSERT_GE(block.size(), 2u);

    // our P-256 share: an uncompressed point of 65 bytes
    Bytes keyShare;
    // The public point differs from run to run, so it cannot stand in the table. The fixed parts
    // are spelled out instead, list length 0045 = 4 + 65, group 0017 and key length 0041, and only
    // the point is taken over from the block under test.
    const Bytes ks = BodyOf(block, ET::kKeyShare);
    if (!ks.empty()) {
        ASSERT_EQ(ks.size(), 2u + 4u + 65u);
        // Offset 6 is the first byte of the key, after the list length, the group and the key
        // length; 04 marks an uncompressed point.
        EXPECT_EQ(ks[6], 0x04);
        keyShare = Ext(ET::kKeyShare, Cat({FromHex("0045 0017 0041"), Bytes(ks.begin() + 6, ks.end())}));
    }
    Bytes expected;
    for (uint16_t type : c.order) {
        switch (type) {
        case ET::kKeyShare:
            expected = Cat({expected, keyShare});
            break;
        case ET::kSupportedVersions:
            expected = Cat({expected, Ext(type, c.versions)});
            break;
        case ET::kSignatureAlgorithms:
            expected = Cat({expected, Ext(type, Vec16(c.pairs))});
            break;
        case ET::kEcPointFormats:
            // The extension whole: type, body length 2, one format, and format 0 for uncompressed.
            expected = Cat({expected, FromHex("000b 0002 0100")});
            break;
        case ET::kSupportedGroups:
            expected = Cat({expected, Ext(type, Vec16(kDefaultGroups))});
            break;
        case ET::kEncryptThenMac:
            expected = Cat({expected, FromHex("0016 0000")});
            break;
        case ET::kExtendedMasterSecret:
            expected = Cat({expected, FromHex("0017 0000")});
            break;
        default:
            // FAIL returns from the test, so a type put in the table without a case here stops the
            // comparison instead of being left out of it.
            FAIL();
        }
    }
    // Vec16 adds the total length that the writer puts in front of the extensions.
    EXPECT_EQ(ToHex(block), ToHex(Vec16(expected)));
    EXPECT_EQ(c.pointFormats, !BodyOf(block, ET::kEcPointFormats).empty());

    // A second ClientHello (after a retry) keeps the first one's order.
    ASSERT_EQ(tirn::PopulateExtensions(client.conn, false), 0);
    // Since the whole list of types is compared, this also shows that populating again adds no
    // second node of a type.
    EXPECT_EQ(TypesOf(client.Request(kClientHello)), c.order);
}

// gtest allows only letters, digits and underscores in these names and needs each one to be unique
// within the table.
INSTANTIATE_TEST_SUITE_P(Defaults, ClientHelloBlock, ::testing::ValuesIn(kClientHellos),
    [](const auto& row) { return std::string(row.param.name); });

// Which groups a hello offers, and which group its first share is for.
struct GroupsCase {
    const char* name;
    Method method;
    // A plain function pointer, so the lambdas capture nothing and get the endpoint as their
    // argument. They return nothing because ASSERT_EQ needs a void function; when one fails it
    // ends only the lambda, and the test goes on.
    void (*set)(Endpoint& e);
    // List length, then ids: 000400190018 is four bytes holding 0019 and 0018.
    const char* groups; // supported_groups body
    // The key length follows from the curve, as an uncompressed point is 1 byte plus two
    // coordinates: 1 + 2 * 66 = 133 = 0x85 for secp521r1 and 1 + 2 * 48 = 97 = 0x61 for secp384r1.
    // A TLS 1.2 hello has no share and gives none.
    const char* share; // first key share's group and length
};

const GroupsCase kGroupsCases[] = {
    // the application's list, shared for its first group that can have one
    {"ApplicationList", Method::Tls13,
        [](Endpoint& e) {
            int ids[] = {tirn::NamedGroup::kSecp521r1, tirn::NamedGroup::kSecp384r1};
            ASSERT_EQ(TirnSSL_SetGroups(e.conn, ids, 2), 1);
        },
        "000400190018", "00190085"},
    // one group added by hand: the share is for it, not for a group the
    // hello does not list (a server refuses such a share)
    {"OneGroupByHand", Method::Tls13,
        [](Endpoint& e) { ASSERT_EQ(TirnSSL_UseSupportedGroup(e.conn, tirn::NamedGroup::kSecp384r1), 1); },
        "00020018", "00180061"},
    // the context's groups come after the connection's nodes
    {"ContextGroups", Method::Tls12,
        [](Endpoint& e) { ASSERT_EQ(TirnSSL_CTX_UseSupportedGroup(e.ctx, tirn::NamedGroup::kSecp256r1), 1); },
        "00020017", "none"},
    // a type in both lists is taken once, from the connection's
    {"ConnectionOverContext", Method::Tls13,
        [](Endpoint& e) {
            // The context asks for secp256r1 and the connection for secp384r1. The two lists are
            // not merged: the connection's node hides the context's, so 0017 must not show up in
            // the result.
            ASSERT_EQ(TirnSSL_CTX_UseSupportedGroup(e.ctx, tirn::NamedGroup::kSecp256r1), 1);
            ASSERT_EQ(TirnSSL_UseSupportedGroup(e.conn, tirn::NamedGroup::kSecp384r1), 1);
        },
        "00020018", "00180061"},
};

class OfferedGroups : public ::testing::TestWithParam<GroupsCase> { };

TEST_P(OfferedGroups, AndTheirShare)
{
    const GroupsCase& c = GetParam();
    Endpoint client(c.method, false);
    ASSERT_TRUE(client.Ready());
    // The groups have to be chosen before the extensions are populated, since that step makes the
    // key share for a group in the list and brings in the default groups when none were chosen.
    c.set(client);
    ASSERT_EQ(tirn::PopulateExtensions(client.conn, false), 0);
    const Bytes block = client.Request(kClientHello);
    const std::vector<uint16_t> types = TypesOf(block);
    // The writer goes through the connection's list and the context's, and a type held by both
    // must still go out once.
    EXPECT_EQ(std::count(types.begin(), types.end(), ET::kSupportedGroups), 1);
    EXPECT_EQ(ToHex(BodyOf(block, ET::kSupportedGroups)), c.groups);
    EXPECT_EQ(FirstShareHeader(block), c.share);
}

INSTANTIATE_TEST_SUITE_P(Cases, OfferedGroups, ::testing::ValuesIn(kGroupsCases),
    [](const auto& row) { return std::string(row.param.name); });

// Shares its suite name with the parameterised tests above without clashing, because those are
// registered under the prefix Defaults/. Each block uses a fresh client, so the settings do not
// mix.
TEST(ClientHelloBlock, SettingsChangeWhatIsOffered)
{
    {
        // no pairs, no encrypt-then-MAC, no extended master secret, no shares
        Endpoint client(Method::Any, false);
        ASSERT_TRUE(client.Ready());
        // With no pairs left the signature_algorithms extension is dropped altogether rather than
        // sent with an empty list.
        client.conn->handshake.suites->pairSz = 0;
        tirn::SetOption(client.conn, tirn::Option::EtmDisallowed);
        ASSERT_EQ(TirnSSL_DisableExtendedMasterSecret(client.conn), 1);
        ASSERT_EQ(TirnSSL_NoKeyShares(client.conn), 1);
        ASSERT_EQ(tirn::PopulateExtensions(client.conn, false), 0);
        const Bytes block = client.Request(kClientHello);
        // key_share now stands last instead of first. TirnSSL_NoKeyShares put its node in the list
        // before the populate step ran, and the later nodes were pushed in front of it.
        EXPECT_EQ(TypesOf(block),
            (std::vector<uint16_t> {
                ET::kSupportedVersions, ET::kEcPointFormats, ET::kSupportedGroups, ET::kKeyShare}));
        // An empty list is not the same as no extension: 0000 still tells a TLS 1.3 server that
        // the client takes part in key exchange, and lets it name a group in a HelloRetryRequest.
        EXPECT_EQ(ToHex(BodyOf(block, ET::kKeyShare)), "0000");
    }
    {
        // a held signature_algorithms_cert list goes back out in a TLS 1.3 hello
        Endpoint client(Method::Tls13, false);
        ASSERT_TRUE(client.Ready());
        // The size is in bytes, so 4 means the two pairs 0403 and 0804. On the wire they follow
        // their own length, 0004.
        client.conn->handshake.sigAlgsCertSz = 4;
        memcpy(client.conn->handshake.sigAlgsCert, "\x04\x03\x08\x04", 4);
        ASSERT_EQ(tirn::PopulateExtensions(client.conn, false), 0);
        EXPECT_EQ(ToHex(BodyOf(client.Request(kClientHello), ET::kSignatureAlgorithmsCert)), "000404030804");
    }
    {
        // SSL 3.0 carries no extensions at all
        Endpoint client(Method::Tls12, false);
        ASSERT_TRUE(client.Ready());
        ASSERT_EQ(tirn::PopulateExtensions(client.conn, false), 0);
        // Lowered only after the nodes were made, so it is the version alone that keeps them out.
        // The result is no block at all, not even the two bytes of a zero length.
        client.conn->version.minor = 0;
        EXPECT_TRUE(client.Request(kClientHello).empty());
    }
}

// ---- sizes against what is written ----

// A server that parsed a ClientHello offering everything, at any version,
// then every block either side writes.
TEST(ExtensionBlockSizes, EqualWhatIsWrittenOverSettings)
{
    long combinations = 0;
    for (Method m : {Method::Tls11, Method::Tls12, Method::Tls13, Method::Any}) {
        // Five independent switches, one per bit, give all 32 mixes for each method. For example
        // bits = 5 turns off the extended master secret and the key shares and leaves the rest
        // alone.
        for (int bits = 0; bits < 32; bits++) {
            const bool noEms = bits & 1, noEtm = bits & 2, noShares = bits & 4, certList = bits & 8,
                       userGroups = bits & 16;
            Endpoint client(m, false);
            ASSERT_TRUE(client.Ready());
            if (noEms)
                TirnSSL_DisableExtendedMasterSecret(client.conn);
            if (noEtm)
                tirn::SetOption(client.conn, tirn::Option::EtmDisallowed);
            // Called only for the two methods that include TLS 1.3, the versions that have key
            // shares.
            if (noShares && m != Method::Tls11 && m != Method::Tls12)
                TirnSSL_NoKeyShares(client.conn);
            if (certList) {
                client.conn->handshake.sigAlgsCertSz = 2;
                client.conn->handshake.sigAlgsCert[0] = 4;
                client.conn->handshake.sigAlgsCert[1] = 3;
            }
            if (userGroups)
                TirnSSL_UseSupportedGroup(client.conn, tirn::NamedGroup::kSecp384r1);
            ASSERT_EQ(tirn::PopulateExtensions(client.conn, false), 0);
            // The result is needed as the server's input, but the check that matters is made
            // inside Request, which compares the announced size with the bytes written.
            const Bytes hello = client.Request(kClientHello);

            Endpoint server(m, true);
            ASSERT_TRUE(server.Ready());
            ASSERT_EQ(tirn::PopulateExtensions(server.conn, true), 0);
            ASSERT_EQ(tirn::NoteRenegotiationScsv(server.conn), 0);
            // The clients here signal secure renegotiation with the SCSV and not with this
            // extension. It is appended by hand in its empty form, a single zero byte, so that the
            // parser meets it too.
            const Bytes body
                = Cat({Endpoint::BodyOfBlock(hello), Ext(ET::kRenegotiationInfo, FromHex("00"))});
            int found = 0;
            // The pre-scan settles the version and so has to come before Parse, which decides by
            // version which extensions it reads and which it passes over.
            if (m == Method::Tls13 || m == Method::Any) {
                ASSERT_EQ(server.PreScan(body, kClientHello, &found), 0);
            }
            ASSERT_EQ(server.Parse(body, kClientHello), 0) << ToHex(body);
            int retry = 0;
            // A TLS 1.3 answer needs its key share chosen before it can be sized. Whether a retry
            // came out is not looked at, because the blocks of both a ServerHello and a
            // HelloRetryRequest are written below either way.
            if (server.conn->version.minor >= tirn::kTls13Minor) {
                ASSERT_EQ(tirn::ChooseKeyShare(server.conn, &retry), 0);
            }
            // Below TLS 1.3 this gives the suites c0 01, c0 13 and c0 2f, since the suite decides
            // whether encrypt_then_mac is answered. Under TLS 1.3 the second byte is forced to 01,
            // so all three rounds use 13 01.
            for (const uint8_t suite1 : {0x01, 0x13, 0x2f}) {
                server.conn->suite[0] = server.conn->version.minor >= tirn::kTls13Minor ? 0x13 : 0xc0;
                server.conn->suite[1] = server.conn->suite[0] == 0x13 ? 0x01 : suite1;
                const bool tls13 = server.conn->version.minor >= tirn::kTls13Minor;
                // The returned bytes are dropped on purpose; the comparison of size and content
                // length happens inside the call.
                server.Response(kServerHello);
                if (tls13) {
                    for (uint8_t msg : {kHelloRetryRequest, kEncryptedExtensions, kCertificate})
                        server.Response(msg);
                    server.Request(kCertificateRequest);
                }
                combinations++;
            }
        }
    }
    // 384 rounds in all, which confirms that no loop ran short.
    EXPECT_EQ(combinations, 4 * 32 * 3);
}

// ---- ServerHello answers below TLS 1.3 ----

struct AnswerCase {
    const char* name;
    Bytes hello; // the client's extensions
    // Stands for the signalling suite 00ff, which a client may send in place of an empty
    // renegotiation_info.
    bool scsv; // the SCSV among its suites
    uint8_t suite[2];
    Bytes answer; // the ServerHello block, length included
};

// The default TLS 1.2 offer, spelled out so that the server tests do not depend on the client's
// writer. It has to stay below kDefaultPairs and kDefaultGroups, because objects in one file are
// initialised in the order of their definitions.
const Bytes kTls12Offer = Cat({Ext(ET::kSignatureAlgorithms, Vec16(kDefaultPairs)), FromHex("000b 0002 0100"),
    Ext(ET::kSupportedGroups, Vec16(kDefaultGroups)), FromHex("0016 0000 0017 0000")});

// The leading length can be checked by hand: ff01 takes 5 bytes, 000b takes 6 and 0017 takes 4,
// together 15 = 0x0f. The CBC suite adds 4 for 0016 and reaches 0x13. The last row shows that an
// extension nobody knows, and a server name the server does not use, get no answer and leave no
// block.
const AnswerCase kAnswers[] = {
    // an AEAD suite gets no encrypt_then_mac back (RFC 7366 section 3)
    {"GcmSuiteNoEtm", Cat({kTls12Offer, FromHex("ff01 0001 00")}), false, {0xc0, 0x2f},
        FromHex("000f ff01000100 000b00020100 00170000")},
    {"ChaChaSuiteNoEtm", kTls12Offer, true, {0xcc, 0xa8}, FromHex("000f 000b00020100 ff01000100 00170000")},
    {"CbcSuiteEtm", Cat({kTls12Offer, FromHex("ff01 0001 00")}), false, {0xc0, 0x13},
        FromHex("0013 ff01000100 00160000 000b00020100 00170000")},
    // no curve in the suite: no point formats
    {"DheCbcSuite", kTls12Offer, false, {0x00, 0x33}, FromHex("0008 00160000 00170000")},
    {"ScsvAlone", {}, true, {0xc0, 0x2f}, FromHex("0005 ff01000100")},
    {"NothingToAnswer", FromHex("0000 0000 1234 0002 abcd"), false, {0xc0, 0x2f}, {}},
};

class ServerHelloAnswer : public ::testing::TestWithParam<AnswerCase> { };

TEST_P(ServerHelloAnswer, Tls12)
{
    const AnswerCase& c = GetParam();
    Endpoint server(Method::Tls12, true);
    ASSERT_TRUE(server.Ready());
    if (c.scsv) {
        // Noted before the populate step, so its node ends up behind those pushed later. That is
        // why ff01 follows 000b in the ChaCha answer but leads in the rows where the client sent
        // the extension itself.
        ASSERT_EQ(tirn::NoteRenegotiationScsv(server.conn), 0);
    }
    ASSERT_EQ(tirn::PopulateExtensions(server.conn, true), 0);
    ASSERT_EQ(server.Parse(c.hello, kClientHello), 0);
    // Set after parsing, where a server would have picked its suite, and before SetCipherSpec,
    // which works from these two bytes. The suite then decides about encrypt_then_mac and the
    // point formats.
    server.conn->suite[0] = c.suite[0];
    server.conn->suite[1] = c.suite[1];
    ASSERT_EQ(tirn::SetCipherSpec(server.conn), 0);
    EXPECT_EQ(ToHex(server.Response(kServerHello)), ToHex(c.answer));
    // Secure renegotiation counts as agreed exactly when the answer carries renegotiation_info,
    // whether the client asked by extension or by SCSV.
    EXPECT_EQ(server.conn->peerSecureRenegotiation, !BodyOf(c.answer, ET::kRenegotiationInfo).empty());
    // encrypt-then-MAC is in force only where it was answered
    const std::vector<uint16_t> types = c.answer.empty() ? std::vector<uint16_t> {} : TypesOf(c.answer);
    // encrypt_then_mac has an empty body, which BodyOf cannot tell from an absent extension, so
    // the types are searched instead.
    const bool etmAnswered = std::find(types.begin(), types.end(), ET::kEncryptThenMac) != types.end();
    // Parsing the offer has already set this option, so for an AEAD suite it must have been taken
    // back by now. If it stayed set, the server would use a mode that it never announced to the
    // client.
    EXPECT_EQ(tirn::HasOption(server.conn, tirn::Option::Etm), etmAnswered);
}

INSTANTIATE_TEST_SUITE_P(Answers, ServerHelloAnswer, ::testing::ValuesIn(kAnswers),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ServerHelloAnswer, ClientTakesTheAnswer)
{
    Endpoint client(Method::Tls12, false);
    ASSERT_TRUE(client.Ready());
    ASSERT_EQ(tirn::PopulateExtensions(client.conn, false), 0);
    EXPECT_TRUE(tirn::SendsRenegotiationScsv(client.conn));
    // renegotiation_info in its empty form and the two extensions without a body, all of which
    // this client had offered or signalled.
    ASSERT_EQ(client.Parse(FromHex("ff01 0001 00 0016 0000 0017 0000"), kServerHello), 0);
    EXPECT_EQ(client.conn->peerSecureRenegotiation, 1);
    EXPECT_TRUE(tirn::HasOption(client.conn, tirn::Option::Etm));
    EXPECT_TRUE(tirn::HasOption(client.conn, tirn::Option::ExtendedMasterSecret));
    // a ServerHello that does not answer the extended master secret turns it off
    ASSERT_EQ(client.Parse(FromHex("ff01 0001 00"), kServerHello), 0);
    EXPECT_FALSE(tirn::HasOption(client.conn, tirn::Option::ExtendedMasterSecret));
}

TEST(Renegotiation, WhoSendsTheScsv)
{
    struct Row {
        Method method;
        bool server;
        bool sends;
    };
    // A client that speaks TLS 1.3 only has no use for the signal, while one that may end up on an
    // older version sends it. The server row shows that the side counts as well as the version.
    for (const Row& r :
        {Row {Method::Tls13, false, false}, Row {Method::Any, false, true}, Row {Method::Tls12, false, true},
            Row {Method::Tls11, false, true}, Row {Method::Any, true, false}}) {
        Endpoint e(r.method, r.server);
        ASSERT_TRUE(e.Ready());
        EXPECT_EQ(tirn::SendsRenegotiationScsv(e.conn), r.sends) << static_cast<int>(r.method);
    }
    const Bytes withScsv = FromHex("c02f 00ff 1301");
    // The bytes 00 and ff are neighbours here too, but belong to two suites, 0100 and ff00. A
    // search that did not move two bytes at a time would report a match.
    const Bytes without = FromHex("c02f 0100 ff00");
    EXPECT_TRUE(tirn::HasRenegotiationScsv(withScsv.data(), withScsv.size()));
    EXPECT_FALSE(tirn::HasRenegotiationScsv(without.data(), without.size()));
    EXPECT_FALSE(tirn::HasRenegotiationScsv(withScsv.data(), 3)); // 00 ff only as a whole suite
}

// ---- the parser's refusals ----

enum class Who {
    Tls13Server, // parsing a TLS 1.3 ClientHello
    Tls12Server,
    Tls11Server,
    Tls13Client, // after its default ClientHello: a share for secp256r1
    Tls12Client,
    Tls12ClientNoEtm,
};

struct ParseCase {
    const char* name;
    Who who;
    // The same bytes can be fine in one message and refused in another, so the message is part of
    // each case.
    uint8_t msg;
    Bytes block;
    // 0 marks a block that must be accepted; the table holds such rows next to the refusals to
    // show where the line runs.
    int code;
    int alertSent; // by the call itself, else -1
};

// A valid TLS 1.3 ClientHello needs key_share and signature_algorithms.
const Bytes kTls13Needs = FromHex("000d 0004 0002 0403 0033 0002 0000");
// Right length and leading byte, but made-up coordinates, so the framing checks let it through and
// the refusal has to come from the check of the point itself. The row with a trailing byte uses it
// to show that the length is judged before that.
const Bytes kP256Point = Cat({FromHex("04"), Repeat(0x11, 64)});

// Rows are read from the outside in: in 000a 0004 0004 0017 the type is followed by a body of 4
// bytes, whose list claims 4 bytes although only 2 are left. In 000a 0006 0002 0017 0018 the list
// is shorter than its body, which is refused as well, so a list has to fill its body exactly.
std::vector<ParseCase> ParseCases()
{
    constexpr int kBuf = TIRNSSL_ERR_BUFFER;
    constexpr int kNot = TIRNSSL_ERR_EXTENSION_NOT_ALLOWED;
    constexpr int kRepeat = TIRNSSL_ERR_SECURITY_PARAMETER;
    // An unassigned type with a body, so passing over it also means skipping three bytes correctly
    // to find the next header.
    const Bytes unknown = FromHex("7a7a 0003 010203");
    // A type of its own, so that both unknown ones can stand in one block without counting as a
    // repeat.
    const Bytes otherUnknown = FromHex("7a7b 0000");
    // Three kinds of rows depend on more than their bytes. The Tls13Client rows rely on the share
    // made for secp256r1: 0018 is listed but has no share, so a ServerHello naming it is refused,
    // and a retry for 0017 is refused because it was already shared. The ignored rows carry bodies
    // that would be malformed in another version, which shows they are not read at all. The repeat
    // rows expect a refusal even for types that are unknown or ignored.
    return {
        // framing: nothing of the block is used when its lengths do not hold
        {"OneByte", Who::Tls12Server, kClientHello, FromHex("00"), kBuf, -1},
        {"ThreeByteHeader", Who::Tls12Server, kClientHello, FromHex("000a00"), kBuf, -1},
        {"BodyCutShort", Who::Tls12Server, kClientHello, FromHex("000a 0004 0002 00"), kBuf, -1},
        {"LengthPastBlock", Who::Tls12Server, kClientHello, FromHex("000d 00ff 0002 0403"), kBuf, -1},
        {"LengthIntoNextHeader", Who::Tls12Server, kClientHello, FromHex("0016 0002 0000 00 17"), kBuf, -1},
        {"GoodThenCut", Who::Tls13Server, kClientHello, Cat({kTls13Needs, FromHex("0017 00")}), kBuf, -1},
        // supported_groups
        {"GroupsBodyOne", Who::Tls12Server, kClientHello, FromHex("000a 0001 00"), kBuf, -1},
        {"GroupsOddBody", Who::Tls12Server, kClientHello, FromHex("000a 0003 0001 17"), kBuf, -1},
        {"GroupsListPastBody", Who::Tls12Server, kClientHello, FromHex("000a 0004 0004 0017"), kBuf, -1},
        {"GroupsListShortOfBody", Who::Tls12Server, kClientHello, FromHex("000a 0006 0002 0017 0018"), kBuf,
            -1},
        {"GroupsInRetry", Who::Tls13Client, kHelloRetryRequest, FromHex("000a 0004 0002 0017"), kNot, -1},
        {"GroupsInCertEntry", Who::Tls13Client, kCertificate, FromHex("000a 0004 0002 0017"), kNot, -1},
        {"GroupsInTls12Ee", Who::Tls12Client, kEncryptedExtensions, FromHex("000a 0004 0002 0017"), kNot, -1},
        {"GroupsInTls12ServerHello", Who::Tls12Client, kServerHello, FromHex("000a 0004 0002 0017"), kBuf,
            -1},
        // ec_point_formats
        {"FormatsCountPastBody", Who::Tls12Server, kClientHello, FromHex("000b 0002 0200"), kBuf, -1},
        {"FormatsEmptyBody", Who::Tls12Server, kClientHello, FromHex("000b 0000"), kBuf, -1},
        {"FormatsIgnoredInTls13", Who::Tls13Server, kClientHello, Cat({kTls13Needs, FromHex("000b 0000")}), 0,
            -1},
        // signature_algorithms
        {"PairsBodyTwo", Who::Tls12Server, kClientHello, FromHex("000d 0002 0000"), kBuf, -1},
        {"PairsOddList", Who::Tls12Server, kClientHello, FromHex("000d 0005 0003 040305"), kBuf, -1},
        {"PairsListPastBody", Who::Tls12Server, kClientHello, FromHex("000d 0004 0004 0403"), kBuf, -1},
        {"PairsInEe", Who::Tls13Client, kEncryptedExtensions, FromHex("000d 0004 0002 0403"), kNot, -1},
        {"PairsInTls12ServerHello", Who::Tls12Client, kServerHello, FromHex("000d 0004 0002 0403"), kBuf, -1},
        {"PairsIgnoredBelowTls12", Who::Tls11Server, kClientHello, FromHex("000d 0002 0000"), 0, -1},
        // encrypt_then_mac
        {"EtmWithBody", Who::Tls12Server, kClientHello, FromHex("0016 0001 00"), kBuf, -1},
        {"EtmNotOffered", Who::Tls12ClientNoEtm, kServerHello, FromHex("0016 0000"),
            TIRNSSL_ERR_MESSAGE_ORDER, -1},
        {"EtmInTls12Ee", Who::Tls12Client, kEncryptedExtensions, FromHex("0016 0000"),
            TIRNSSL_ERR_MESSAGE_ORDER, -1},
        {"EtmIgnoredInTls13", Who::Tls13Client, kEncryptedExtensions, FromHex("0016 0001 00"), 0, -1},
        // extended_master_secret
        {"EmsWithBody", Who::Tls12Server, kClientHello, FromHex("0017 0001 00"), kBuf, -1},
        // signature_algorithms_cert
        {"CertPairsBodyThree", Who::Tls13Server, kClientHello,
            Cat({kTls13Needs, FromHex("0032 0003 000104")}), kBuf, -1},
        {"CertPairsInServerHello", Who::Tls13Client, kServerHello, FromHex("0032 0004 0002 0403"), kNot, -1},
        {"CertPairsIgnoredInTls12", Who::Tls12Server, kClientHello, FromHex("0032 0001 00"), 0, -1},
        // key_share in a ClientHello
        {"SharesListPastBody", Who::Tls13Server, kClientHello, FromHex("000d 0004 0002 0403 0033 0002 0005"),
            kBuf, -1},
        {"ShareEntryCut", Who::Tls13Server, kClientHello,
            FromHex("000d 0004 0002 0403 0033 0005 0003 0017 00"), kBuf, -1},
        {"ShareKeyExchangeCut", Who::Tls13Server, kClientHello,
            FromHex("000d 0004 0002 0403 0033 0008 0006 0017 0004 0102"), kBuf, -1},
        {"ShareEmptyKeyExchange", Who::Tls13Server, kClientHello,
            FromHex("000d 0004 0002 0403 0033 0006 0004 0017 0000"), TIRNSSL_ERR_SECURITY_PARAMETER, -1},
        {"ShareEmptyAfterGoodOne", Who::Tls13Server, kClientHello,
            Cat({FromHex("000d 0004 0002 0403 0033 000b 0009 001d 0001 aa 0018 0000")}),
            TIRNSSL_ERR_SECURITY_PARAMETER, -1},
        {"SharesInEe", Who::Tls13Client, kEncryptedExtensions, FromHex("0033 0002 0000"), kNot, -1},
        {"SharesIgnoredInTls12", Who::Tls12Server, kClientHello, FromHex("0033 0001 00"), 0, -1},
        // key_share in a ServerHello
        {"ServerShareOneByte", Who::Tls13Client, kServerHello, FromHex("0033 0001 00"), kBuf, -1},
        {"ServerShareGroupNotOffered", Who::Tls13Client, kServerHello,
            Ext(ET::kKeyShare, Cat({FromHex("0018 0061"), Repeat(4, 97)})), TIRNSSL_ERR_KEY_SHARE_NOT_OFFERED,
            -1},
        {"ServerShareGroupNotListed", Who::Tls13Client, kServerHello, FromHex("0033 0005 0016 0001 04"),
            TIRNSSL_ERR_KEY_SHARE_NOT_OFFERED, -1},
        {"ServerShareEmpty", Who::Tls13Client, kServerHello, FromHex("0033 0004 0017 0000"), kBuf, -1},
        {"ServerShareLengthPastBody", Who::Tls13Client, kServerHello, FromHex("0033 0006 0017 0041 0400"),
            kBuf, -1},
        {"ServerShareTrailingByte", Who::Tls13Client, kServerHello,
            Ext(ET::kKeyShare, Cat({FromHex("0017 0041"), kP256Point, FromHex("00")})), kBuf, -1},
        {"ServerShareNotOnCurve", Who::Tls13Client, kServerHello,
            Ext(ET::kKeyShare, Cat({FromHex("0017 0041"), kP256Point})), TIRNSSL_ERR_ECC_PEER_KEY, -1},
        // key_share in a HelloRetryRequest
        {"RetryGroupThreeBytes", Who::Tls13Client, kHelloRetryRequest, FromHex("0033 0003 001800"), kBuf, -1},
        {"RetryGroupAlreadyShared", Who::Tls13Client, kHelloRetryRequest, FromHex("0033 0002 0017"),
            TIRNSSL_ERR_KEY_SHARE_NOT_OFFERED, -1},
        {"RetryGroupNotListed", Who::Tls13Client, kHelloRetryRequest, FromHex("0033 0002 001e"),
            TIRNSSL_ERR_KEY_SHARE_NOT_OFFERED, -1},
        // renegotiation_info: only the empty form of an initial handshake
        {"RenegotiatedDataInHello", Who::Tls12Server, kClientHello, FromHex("ff01 0002 0100"),
            TIRNSSL_ERR_RENEGOTIATION, tirn::AlertDescription::kHandshakeFailure},
        {"RenegotiatedDataInServerHello", Who::Tls12Client, kServerHello,
            FromHex("ff01 000d 0c 0102030405060708090a0b0c"), TIRNSSL_ERR_RENEGOTIATION,
            tirn::AlertDescription::kHandshakeFailure},
        {"RenegotiationLengthShort", Who::Tls12Server, kClientHello, FromHex("ff01 0002 0000"), kBuf, -1},
        {"RenegotiationEmptyBody", Who::Tls12Server, kClientHello, FromHex("ff01 0000"), kBuf, -1},
        {"RenegotiationIgnoredInTls13", Who::Tls13Server, kClientHello,
            Cat({kTls13Needs, FromHex("ff01 0002 0100")}), 0, -1},
        // a TLS 1.3 ClientHello without what it must carry
        {"Tls13HelloWithoutShares", Who::Tls13Server, kClientHello, FromHex("000d 0004 0002 0403"),
            TIRNSSL_ERR_INCOMPLETE_DATA, -1},
        {"Tls13HelloWithoutPairs", Who::Tls13Server, kClientHello, FromHex("0033 0002 0000"),
            TIRNSSL_ERR_INCOMPLETE_DATA, -1},
        {"Tls12HelloEmpty", Who::Tls12Server, kClientHello, {}, 0, -1},
        // unknown types are passed over in every message
        {"UnknownInTls13Hello", Who::Tls13Server, kClientHello, Cat({unknown, kTls13Needs, otherUnknown}), 0, -1},
        {"UnknownInTls12Hello", Who::Tls12Server, kClientHello, Cat({unknown, FromHex("0005 0000")}), 0, -1},
        {"UnknownInServerHello", Who::Tls12Client, kServerHello, unknown, 0, -1},
        {"UnknownInRetry", Who::Tls13Client, kHelloRetryRequest, unknown, 0, -1},
        {"UnknownInEe", Who::Tls13Client, kEncryptedExtensions, unknown, 0, -1},
        {"UnknownInCertEntry", Who::Tls13Client, kCertificate, Cat({unknown, FromHex("0005 0000")}), 0, -1},
        {"UnknownInRequest", Who::Tls13Client, kCertificateRequest,
            Cat({unknown, FromHex("000d 0004 0002 0403")}), 0, -1},
        // one extension of a type per block: a repeat is refused before any
        // of the block is used, known type or not, in every message
        {"RepeatedPairs", Who::Tls12Server, kClientHello, FromHex("000d 0004 0002 0403 000d 0004 0002 0804"),
            kRepeat, -1},
        {"RepeatedRenegotiation", Who::Tls12Server, kClientHello, FromHex("ff01 0001 00 ff01 0001 00"),
            kRepeat, -1},
        {"RepeatedRetryShare", Who::Tls13Client, kHelloRetryRequest, FromHex("0033 0002 0018 0033 0002 0018"),
            kRepeat, -1},
        {"TwoServerNames", Who::Tls12Server, kClientHello,
            FromHex("0000 0008 0006 000003 616263 0000 0008 0006 000003 646566"), kRepeat, -1},
        {"ManySupportedGroups", Who::Tls13Server, kClientHello,
            Cat({kTls13Needs, Repeated(FromHex("000a 0004 0002 0017"), 500)}), kRepeat, -1},
        {"RepeatApart", Who::Tls13Server, kClientHello,
            Cat({FromHex("0017 0000"), kTls13Needs, unknown, FromHex("0017 0000")}), kRepeat, -1},
        {"RepeatedUnknown", Who::Tls12Server, kClientHello, Cat({unknown, unknown}), kRepeat, -1},
        {"RepeatedIgnoredType", Who::Tls13Server, kClientHello, Cat({kTls13Needs, FromHex("000b 0000 000b 0000")}),
            kRepeat, -1},
        {"RepeatedInServerHello", Who::Tls12Client, kServerHello, FromHex("0017 0000 0017 0000"), kRepeat, -1},
        {"RepeatedInEe", Who::Tls13Client, kEncryptedExtensions, Cat({unknown, unknown}), kRepeat, -1},
        {"RepeatedInRequest", Who::Tls13Client, kCertificateRequest,
            FromHex("000d 0004 0002 0403 000d 0004 0002 0403"), kRepeat, -1},
        // framing is judged first: a cut block that also repeats is malformed
        {"RepeatThenCut", Who::Tls12Server, kClientHello, FromHex("0017 0000 0017 0000 000a 00"), kBuf, -1},
        {"DistinctTypesPass", Who::Tls12Server, kClientHello, FromHex("0017 0000 0016 0000 000b 0002 0100"), 0,
            -1},
        // oversized lists are cut to what is kept, or refused by their framing
        {"GroupsAtBlockLimit", Who::Tls12Server, kClientHello,
            Ext(ET::kSupportedGroups, Vec16(Repeat(0x17, 0xfff0))), 0, -1},
        {"PairsListOverBlock", Who::Tls12Server, kClientHello, FromHex("000d 0006 ffff 0403 0401"), kBuf, -1},
    };
}

std::unique_ptr<Endpoint> MakeParser(Who who)
{
    std::unique_ptr<Endpoint> e;
    switch (who) {
    case Who::Tls13Server:
        e = std::make_unique<Endpoint>(Method::Tls13, true);
        break;
    case Who::Tls12Server:
        e = std::make_unique<Endpoint>(Method::Tls12, true);
        break;
    case Who::Tls11Server:
        e = std::make_unique<Endpoint>(Method::Tls11, true);
        break;
    case Who::Tls13Client:
        e = std::make_unique<Endpoint>(Method::Tls13, false);
        break;
    case Who::Tls12Client:
    case Who::Tls12ClientNoEtm:
        e = std::make_unique<Endpoint>(Method::Tls12, false);
        break;
    }
    // Handed back as it is, so that the test's own assertion reports it. The pointer itself is
    // never null, as each enumerator builds an endpoint.
    if (!e->Ready())
        return e;
    // Set before the populate step, which would otherwise add the encrypt_then_mac offer, and the
    // server's answer would then be in order.
    if (who == Who::Tls12ClientNoEtm)
        tirn::SetOption(e->conn, tirn::Option::EtmDisallowed);
    const bool server = who == Who::Tls13Server || who == Who::Tls12Server || who == Who::Tls11Server;
    // For the TLS 1.3 client this step also creates the secp256r1 key that the rows with a server
    // share are judged against.
    EXPECT_EQ(tirn::PopulateExtensions(e->conn, server), 0);
    return e;
}

class ParseRefusal : public ::testing::TestWithParam<ParseCase> { };

TEST_P(ParseRefusal, CodeAndAlert)
{
    const ParseCase& c = GetParam();
    // Declared outside the inner block so that it outlives the endpoint. By the time Live() is
    // read the endpoint is gone, and whatever a refused block left allocated shows up in the
    // count.
    CountingAllocator alloc;
    {
        std::unique_ptr<Endpoint> e = MakeParser(c.who);
        ASSERT_TRUE(e->Ready());
        EXPECT_EQ(e->Parse(c.block, c.msg), c.code) << ToHex(c.block);
        EXPECT_EQ(e->SentAlert(), c.alertSent);
        // what the caller sends: never a second alert after the call's own
        if (c.alertSent >= 0) {
            EXPECT_EQ(tirn::ExtensionFailureAlert(c.code), -1);
        }
    }
    EXPECT_EQ(alloc.Live(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, ParseRefusal, ::testing::ValuesIn(ParseCases()),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ParseRefusal, AlertsForTheCaller)
{
    namespace AD = tirn::AlertDescription;
    struct Row {
        int code;
        int alert;
    };
    // -1 tells the caller to send nothing. Besides success that is the result for the version and
    // renegotiation codes, whose alerts go out from the failing call itself.
    for (const Row& r : {Row {0, -1}, Row {TIRNSSL_ERR_BUFFER, AD::kDecodeError},
             Row {TIRNSSL_ERR_EXTENSION_NOT_ALLOWED, AD::kIllegalParameter},
             Row {TIRNSSL_ERR_SECURITY_PARAMETER, AD::kIllegalParameter},
             Row {TIRNSSL_ERR_KEY_SHARE_NOT_OFFERED, AD::kIllegalParameter},
             Row {TIRNSSL_ERR_ECC_PEER_KEY, AD::kIllegalParameter},
             Row {TIRNSSL_ERR_MESSAGE_ORDER, AD::kUnsupportedExtension},
             Row {TIRNSSL_ERR_INCOMPLETE_DATA, AD::kMissingExtension}, Row {TIRNSSL_ERR_VERSION, -1},
             Row {TIRNSSL_ERR_RENEGOTIATION, -1}, Row {TC_ERR_MEMORY, AD::kInternalError}})
        EXPECT_EQ(tirn::ExtensionFailureAlert(r.code), r.alert) << r.code;
}

TEST(ParseRefusal, ArgumentsAndRequiredSuites)
{
    Endpoint e(Method::Tls12, true);
    ASSERT_TRUE(e.Ready());
    // A real address with length 0, so that in each call only the argument under test is wrong.
    const uint8_t b = 0;
    EXPECT_EQ(tirn::ParseExtensions(nullptr, &b, 0, kClientHello, &e.peer), TC_ERR_BAD_ARG);
    EXPECT_EQ(tirn::ParseExtensions(e.conn, nullptr, 0, kClientHello, &e.peer), TC_ERR_BAD_ARG);
    EXPECT_EQ(tirn::ParseExtensions(e.conn, &b, 0, kClientHello, nullptr), TC_ERR_BAD_ARG);
    EXPECT_EQ(tirn::ParseExtensions(e.conn, &b, 0, kCertificateRequest, nullptr), TC_ERR_BAD_ARG);
    // A ServerHello brings no signature pairs to store, so here the suites may be null, unlike in
    // the two messages above.
    EXPECT_EQ(tirn::ParseExtensions(e.conn, &b, 0, kServerHello, nullptr), 0);
    // 3 is not one of the messages that carry extensions, and is refused even with an empty block.
    EXPECT_EQ(tirn::ParseExtensions(e.conn, &b, 0, 3, &e.peer), TC_ERR_BAD_ARG);
}

// ---- what the parser keeps ----

TEST(ParsedExtensions, PairListsAreCutToWhatIsKept)
{
    Endpoint server(Method::Tls12, true);
    ASSERT_TRUE(server.Ready());
    // 20 pairs: the first 18 are kept; the RSA-PSS bits come from all 20
    Bytes pairs;
    for (int i = 0; i < 18; i++)
        pairs = Cat({pairs, FromHex("0403")});
    // The two RSA-PSS pairs are placed at positions 19 and 20, just behind the part that is kept.
    pairs = Cat({pairs, FromHex("0806 080a")});
    ASSERT_EQ(server.Parse(Ext(ET::kSignatureAlgorithms, Vec16(pairs)), kClientHello), 0);
    EXPECT_EQ(server.peer.pairSz, tirn::kPairListSize);
    EXPECT_EQ(ToHex(Bytes(server.peer.pairs, server.peer.pairs + server.peer.pairSz)),
        ToHex(Bytes(pairs.begin(), pairs.begin() + tirn::kPairListSize)));
    // Bits 6 and 10 come from 0806 and 080a, which are not in the stored list, so the scheme bits
    // must be gathered before the list is cut.
    EXPECT_EQ(server.conn->handshake.pssSchemes, (1u << 6) | (1u << 10));

    // The list for certificates is read in TLS 1.3 only, hence a second server, and its hello
    // needs the mandatory extensions to be accepted.
    Endpoint tls13(Method::Tls13, true);
    ASSERT_TRUE(tls13.Ready());
    ASSERT_EQ(
        tls13.Parse(Cat({kTls13Needs, Ext(ET::kSignatureAlgorithmsCert, Vec16(pairs))}), kClientHello), 0);
    EXPECT_EQ(tls13.conn->handshake.sigAlgsCertSz, tirn::kPairListSize);
    EXPECT_EQ(memcmp(tls13.conn->handshake.sigAlgsCert, pairs.data(), tirn::kPairListSize), 0);
}

TEST(ParsedExtensions, WritingPairsRecordsTheOfferedRsaPss)
{
    Endpoint client(Method::Tls12, false);
    ASSERT_TRUE(client.Ready());
    ASSERT_EQ(tirn::PopulateExtensions(client.conn, false), 0);
    // Cleared after the populate step, so that any bit seen below was set by writing the hello.
    client.conn->handshake.pssSchemes = 0;
    client.Request(kClientHello);
    // 08 04-06 and 08 09-0b of the default list
    EXPECT_EQ(client.conn->handshake.pssSchemes, 0x0e70);
}

TEST(ParsedExtensions, ClientHelloOptionsAndAnswers)
{
    Endpoint server(Method::Tls12, true);
    ASSERT_TRUE(server.Ready());
    // The point format list holds two formats, 01 and 02, and leaves out 00, the uncompressed one.
    // The server has not been populated, so the nodes looked at below come from parsing alone.
    ASSERT_EQ(
        server.Parse(Cat({FromHex("000b 0003 02 0102"), FromHex("0016 0000 0017 0000")}), kClientHello), 0);
    EXPECT_TRUE(tirn::HasOption(server.conn, tirn::Option::ExtendedMasterSecret));
    EXPECT_TRUE(tirn::HasOption(server.conn, tirn::Option::Etm));
    // uncompressed is answered whatever formats were listed
    tirn::TlsExtension* pf = server.Node(ET::kEcPointFormats);
    ASSERT_NE(pf, nullptr);
    // respond marks the node for the ServerHello; a node without it is not part of the answer.
    EXPECT_EQ(pf->respond, 1);
    auto* formats = static_cast<tirn::PointFormatNode*>(pf->data);
    ASSERT_NE(formats, nullptr);
    EXPECT_EQ(formats->format, tirn::kPointFormatUncompressed);
    EXPECT_EQ(formats->next, nullptr);

    // with encrypt-then-MAC disallowed the offer is not taken up
    Endpoint strict(Method::Tls12, true);
    ASSERT_TRUE(strict.Ready());
    tirn::SetOption(strict.conn, tirn::Option::EtmDisallowed);
    // Disallowed is not an error: the offer is accepted as well formed, but sets no option and
    // leaves no node that could be answered.
    ASSERT_EQ(strict.Parse(FromHex("0016 0000"), kClientHello), 0);
    EXPECT_FALSE(tirn::HasOption(strict.conn, tirn::Option::Etm));
    EXPECT_EQ(strict.Node(ET::kEncryptThenMac), nullptr);
}

// An 18 KB ClientHello full of supported_groups ids: no allocation, and
// only ids a group uses are kept, once each, in the peer's order.
TEST(ParsedExtensions, GroupFloodCostsNoAllocation)
{
    Endpoint server(Method::Tls12, true);
    ASSERT_TRUE(server.Ready());
    Bytes ids;
    for (int i = 0; i < 9000; i++) {
        // secp384r1 comes up nine times, at 7, 1007 and so on to 8007, and ffdhe2048 once, at
        // 8500. All other ids run between 0x1000 and 0x3327. A parser that looked only at the
        // start of the list would miss the second group.
        const uint16_t id = i % 1000 == 7 ? tirn::NamedGroup::kSecp384r1
            : i == 8500                   ? tirn::NamedGroup::kFfdhe2048
                                          : static_cast<uint16_t>(0x1000 + i);
        ids = Cat({ids, Be16(id)});
    }
    const Bytes block = Ext(ET::kSupportedGroups, Vec16(ids));
    long allocations = 0;
    {
        // Installed around the parse alone, because building the server and the block allocates a
        // lot. The count is copied out before the allocator goes away.
        CountingAllocator alloc;
        ASSERT_EQ(server.Parse(block, kClientHello), 0);
        allocations = alloc.Allocations();
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(server.Node(ET::kSupportedGroups), nullptr); // ours stay ours
    // Nine mentions of secp384r1 fill one place, and it stands first because the peer named it
    // first.
    ASSERT_EQ(server.conn->handshake.peerGroupCount, 2);
    EXPECT_EQ(server.conn->handshake.peerGroups[0], tirn::NamedGroup::kSecp384r1);
    EXPECT_EQ(server.conn->handshake.peerGroups[1], tirn::NamedGroup::kFfdhe2048);
}

// ---- the supported_versions pre-scan ----

struct PreScanCase {
    const char* name;
    Method method;
    bool server;
    // The lowest minor version the endpoint may fall back to. With 3, a hello that offers only
    // 0302 is refused although the method itself would allow TLS 1.1.
    uint8_t minDowngrade;
    uint8_t msg;
    Bytes block;
    int code;
    // Tells whether the extension was met, not whether it was good: it is 1 for a malformed body
    // too, and 0 when the block breaks off before it.
    int found;
    // Stays 4 whenever the call is refused; only an accepted downgrade lowers it.
    uint8_t minor; // the version afterwards
    int alertSent;
};

std::vector<PreScanCase> PreScanCases()
{
    namespace AD = tirn::AlertDescription;
    constexpr int kV = TIRNSSL_ERR_VERSION;
    constexpr int kBuf = TIRNSSL_ERR_BUFFER;
    // The server does not go by the client's order. 0304 wins even behind 0303 or an unknown
    // value, and without it the highest version that is allowed is taken: 0301 0303 0302 gives 3.
    // The pair 7f1c 0302 leaves only TLS 1.1, which the Any method accepts and the TLS 1.3 method
    // refuses. On the client side the body is a single version of exactly two bytes, and anything
    // but 0304 is refused, since a server picks older versions without this extension.
    return {
        {"Tls13Offered", Method::Tls13, true, 1, kClientHello, FromHex("002b 0003 02 0304"), 0, 1, 4, -1},
        {"Tls13AfterGreaseAndLater", Method::Tls13, true, 1, kClientHello,
            FromHex("002b 0007 06 0a0a 0305 0304"), 0, 1, 4, -1},
        {"Tls13AfterLowerOne", Method::Any, true, 1, kClientHello, FromHex("002b 0005 04 0303 0304"), 0, 1, 4,
            -1},
        {"DraftAndTls11NoDowngrade", Method::Tls13, true, 1, kClientHello, FromHex("002b 0005 04 7f1c 0302"),
            kV, 1, 4, AD::kProtocolVersion},
        {"DraftAndTls11Downgrade", Method::Any, true, 1, kClientHello, FromHex("002b 0005 04 7f1c 0302"), 0,
            1, 2, -1},
        {"HighestLowerOne", Method::Any, true, 1, kClientHello, FromHex("002b 0007 06 0301 0303 0302"), 0, 1,
            3, -1},
        {"BelowTheFloor", Method::Any, true, 3, kClientHello, FromHex("002b 0003 02 0302"), kV, 1, 4,
            AD::kProtocolVersion},
        {"EmptyList", Method::Tls13, true, 1, kClientHello, FromHex("002b 0001 00"), kBuf, 1, 4, -1},
        {"EvenBody", Method::Tls13, true, 1, kClientHello, FromHex("002b 0004 03 0304 00"), kBuf, 1, 4, -1},
        {"ListPastBody", Method::Tls13, true, 1, kClientHello, FromHex("002b 0003 04 0304"), kBuf, 1, 4, -1},
        {"Absent", Method::Tls13, true, 1, kClientHello, FromHex("000d 0004 0002 0403"), 0, 0, 4, -1},
        {"HeaderCutBeforeIt", Method::Tls13, true, 1, kClientHello, FromHex("000d 0004 0002"), kBuf, 0, 4,
            -1},
        {"ServerChoseTls13", Method::Tls13, false, 1, kServerHello, FromHex("002b 0002 0304"), 0, 1, 4, -1},
        {"RetryChoseTls13", Method::Any, false, 1, kHelloRetryRequest, FromHex("002b 0002 0304"), 0, 1, 4,
            -1},
        {"ServerChoseTls12", Method::Any, false, 1, kServerHello, FromHex("002b 0002 0303"), kV, 1, 4,
            AD::kIllegalParameter},
        {"ServerChoseUnknown", Method::Tls13, false, 1, kServerHello, FromHex("002b 0002 0305"), kV, 1, 4,
            AD::kIllegalParameter},
        {"ServerChoseOtherMajor", Method::Tls13, false, 1, kServerHello, FromHex("002b 0002 0404"), kV, 1, 4,
            AD::kIllegalParameter},
        {"ServerChoiceThreeBytes", Method::Tls13, false, 1, kServerHello, FromHex("002b 0003 030400"), kBuf,
            1, 4, -1},
    };
}

class PreScan : public ::testing::TestWithParam<PreScanCase> { };

TEST_P(PreScan, SettlesTheVersion)
{
    const PreScanCase& c = GetParam();
    Endpoint e(c.method, c.server);
    ASSERT_TRUE(e.Ready());
    e.conn->minDowngrade = c.minDowngrade;
    // Neither of the values the call may report, so the comparison below also shows that found was
    // written.
    int found = -1;
    EXPECT_EQ(e.PreScan(c.block, c.msg, &found), c.code);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(e.conn->version.minor, c.minor);
    EXPECT_EQ(e.SentAlert(), c.alertSent);
    // Only a server that settled on TLS 1.3 owes an answer; after a downgrade the ServerHello
    // carries no supported_versions.
    if (c.server && c.code == 0 && c.minor == tirn::kTls13Minor && c.found) {
        // the answer goes last in the list, flagged, and only once
        ASSERT_EQ(e.PreScan(c.block, c.msg, &found), 0);
        int count = 0;
        tirn::TlsExtension* last = nullptr;
        // Counts the nodes of this type after two pre-scans of the same block and remembers the
        // tail, since a second hello after a retry goes through the same path.
        for (tirn::TlsExtension* n = e.conn->handshake.extensions; n != nullptr; n = n->next) {
            count += n->type == ET::kSupportedVersions;
            last = n;
        }
        EXPECT_EQ(count, 1);
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->type, ET::kSupportedVersions);
        EXPECT_EQ(last->respond, 1);
        EXPECT_TRUE(tirn::HasOption(e.conn, tirn::Option::Tls13));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PreScan, ::testing::ValuesIn(PreScanCases()),
    [](const auto& row) { return std::string(row.param.name); });

// ---- key shares end to end ----

// The server's side of a TLS 1.3 ClientHello up to its ServerHello or
// HelloRetryRequest block.
Bytes ServerAnswers(Endpoint& server, const Bytes& hello, int* retry)
{
    // The order is fixed: populate, settle the version, parse by that version, then choose a share
    // from what was parsed. Only after that is it known which message to build. The retry test
    // calls this twice on the same server, so each step has to work on a list that is already
    // filled. The checks are EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    int found = 0;
    EXPECT_EQ(tirn::PopulateExtensions(server.conn, true), 0);
    EXPECT_EQ(server.PreScan(hello, kClientHello, &found), 0);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(server.Parse(hello, kClientHello), 0);
    EXPECT_EQ(tirn::ChooseKeyShare(server.conn, retry), 0);
    // A TLS 1.3 suite is set by hand, as no suite negotiation takes place in these tests.
    server.conn->suite[0] = 0x13;
    server.conn->suite[1] = 0x01;
    return server.Response(*retry ? kHelloRetryRequest : kServerHello);
}

Bytes PreMasterOf(SslConnection* conn)
{
    // Valid on the client once it has parsed the ServerHello, and on the server after
    // DeriveKeyShareSecret.
    return Bytes(conn->secrets->preMaster, conn->secrets->preMaster + conn->secrets->preMasterSz);
}

TEST(KeyShares, HelloToSharedSecret)
{
    Endpoint client(Method::Tls13, false);
    Endpoint server(Method::Tls13, true);
    ASSERT_TRUE(client.Ready() && server.Ready());
    ASSERT_EQ(tirn::PopulateExtensions(client.conn, false), 0);
    // Starts at a value the choice cannot report, so the check for 0 shows that it was made.
    int retry = -1;
    const Bytes answer = ServerAnswers(server, Endpoint::BodyOfBlock(client.Request(kClientHello)), &retry);
    ASSERT_EQ(retry, 0);
    // Exactly these two, with supported_versions last, where the pre-scan put its node.
    EXPECT_EQ(TypesOf(answer), (std::vector<uint16_t> {ET::kKeyShare, ET::kSupportedVersions}));
    EXPECT_EQ(ToHex(BodyOf(answer, ET::kSupportedVersions)), "0304");
    const Bytes share = BodyOf(answer, ET::kKeyShare);
    // A server sends one share without a list length around it: group, key length and the 65-byte
    // point, so 69 bytes and not the 71 of the client's list.
    ASSERT_EQ(share.size(), 4u + 65u);
    EXPECT_EQ(ToHex(Bytes(share.begin(), share.begin() + 4)), "00170041");
    // the TLS 1.3 ServerHello carries nothing else, and EncryptedExtensions
    // none of the hello's own
    EXPECT_EQ(ToHex(server.Response(kEncryptedExtensions)), "0000");
    EXPECT_EQ(ToHex(server.Response(kCertificate)), "0000");

    int found = 0;
    const Bytes body = Endpoint::BodyOfBlock(answer);
    // A client pre-scans as well, because the version in the ServerHello decides how the remaining
    // extensions are read.
    ASSERT_EQ(client.PreScan(body, kServerHello, &found), 0);
    ASSERT_EQ(client.Parse(body, kServerHello), 0);
    EXPECT_EQ(client.conn->group, tirn::NamedGroup::kSecp256r1);
    EXPECT_EQ(client.conn->session.group, tirn::NamedGroup::kSecp256r1);
    // The client worked out its secret while parsing the share. The server does so in a step of
    // its own, after its answer was written.
    ASSERT_EQ(tirn::DeriveKeyShareSecret(server.conn), 0);
    // The shared secret is the x coordinate alone, 32 bytes for secp256r1, and both sides must
    // have reached the same one.
    EXPECT_EQ(PreMasterOf(client.conn).size(), 32u);
    EXPECT_EQ(ToHex(PreMasterOf(client.conn)), ToHex(PreMasterOf(server.conn)));
    // our share was used up: the same answer again finds no share of ours
    EXPECT_EQ(client.Parse(body, kServerHello), TIRNSSL_ERR_KEY_SHARE_NOT_OFFERED);
}

TEST(KeyShares, RetryForAnotherGroup)
{
    Endpoint client(Method::Tls13, false);
    Endpoint server(Method::Tls13, true);
    ASSERT_TRUE(client.Ready() && server.Ready());
    ASSERT_EQ(tirn::PopulateExtensions(client.conn, false), 0);
    const Bytes first = client.Request(kClientHello);
    // a server that takes secp384r1 only
    server.conn->groups[0] = tirn::NamedGroup::kSecp384r1;
    // The client lists secp384r1 but sent a share for secp256r1 only. The server thus finds a
    // common group without a usable share, and that is the case for a retry rather than a failure.
    server.conn->groupCount = 1;
    int retry = -1;
    const Bytes hrr = ServerAnswers(server, Endpoint::BodyOfBlock(first), &retry);
    ASSERT_EQ(retry, 1);
    // Two extensions of 6 bytes each give the length 12 = 0x0c. In a retry key_share holds just
    // the group id, with no key.
    EXPECT_EQ(ToHex(hrr), ToHex(FromHex("000c 0033 0002 0018 002b 0002 0304")));
    EXPECT_EQ(ToHex(BodyOf(hrr, ET::kKeyShare)), "0018");
    EXPECT_EQ(ToHex(BodyOf(hrr, ET::kSupportedVersions)), "0304");

    int found = 0;
    ASSERT_EQ(client.PreScan(Endpoint::BodyOfBlock(hrr), kHelloRetryRequest, &found), 0);
    ASSERT_EQ(client.Parse(Endpoint::BodyOfBlock(hrr), kHelloRetryRequest), 0);
    // the same retry again names a group now shared
    EXPECT_EQ(
        client.Parse(Endpoint::BodyOfBlock(hrr), kHelloRetryRequest), TIRNSSL_ERR_KEY_SHARE_NOT_OFFERED);
    // Populating again is what puts the share for the requested group into the second hello.
    ASSERT_EQ(tirn::PopulateExtensions(client.conn, false), 0);
    const Bytes second = client.Request(kClientHello);
    EXPECT_EQ(TypesOf(second), TypesOf(first));
    const Bytes ks = BodyOf(second, ET::kKeyShare);
    // Room for one share only: the first secp256r1 share was replaced, not kept beside the new
    // one. The list length 0065 is 101 = 4 + 97.
    ASSERT_EQ(ks.size(), 2u + 4u + 97u);
    EXPECT_EQ(ToHex(Bytes(ks.begin(), ks.begin() + 6)), "006500180061");

    // The same server now finds the share it asked for, so the flag left at 1 by the first round
    // has to be written back to 0.
    const Bytes answer = ServerAnswers(server, Endpoint::BodyOfBlock(second), &retry);
    ASSERT_EQ(retry, 0);
    ASSERT_EQ(client.Parse(Endpoint::BodyOfBlock(answer), kServerHello), 0);
    EXPECT_EQ(client.conn->group, tirn::NamedGroup::kSecp384r1);
    ASSERT_EQ(tirn::DeriveKeyShareSecret(server.conn), 0);
    // One coordinate of secp384r1 is 48 bytes, which shows that the secret comes from the second
    // group and not from the first share.
    EXPECT_EQ(PreMasterOf(client.conn).size(), 48u);
    EXPECT_EQ(ToHex(PreMasterOf(client.conn)), ToHex(PreMasterOf(server.conn)));
}

TEST(KeyShares, SharesOfUnknownGroupsAreNotKept)
{
    Endpoint server(Method::Tls13, true);
    ASSERT_TRUE(server.Ready());
    Bytes shares;
    // 2000 shares of one byte each for ids from 0x2000 on, none of which the server uses. Storing
    // a slot for each would let a client decide how much memory the server spends.
    for (int i = 0; i < 2000; i++)
        shares = Cat({shares, Be16(0x2000 + i), FromHex("0001 aa")});
    // The same known group twice, with different bytes so that the test can tell which one was
    // kept. One byte is no valid point, but parsing only stores it.
    shares = Cat({shares, FromHex("0017 0001 bb 0017 0001 cc")});
    ASSERT_EQ(
        server.Parse(Cat({FromHex("000d 0004 0002 0403"), Ext(ET::kKeyShare, Vec16(shares))}), kClientHello),
        0);
    tirn::TlsExtension* node = server.Node(ET::kKeyShare);
    ASSERT_NE(node, nullptr);
    auto* slot = static_cast<tirn::KeyShareSlot*>(node->data);
    // one slot: the repeated group's later bytes replaced the earlier ones
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->next, nullptr);
    EXPECT_EQ(slot->group, tirn::NamedGroup::kSecp256r1);
    ASSERT_EQ(slot->peerKeySz, 1);
    EXPECT_EQ(slot->peerKey[0], 0xcc);
}

// ---- the lists ----

TEST(ExtensionLists, PushFindRemoveAndPointFormats)
{
    // Declared first so that it counts every node of the list, including those that are replaced
    // or removed on the way.
    CountingAllocator alloc;
    tirn::TlsExtension* list = nullptr;
    EXPECT_EQ(tirn::AddPointFormat(nullptr, 0), TC_ERR_BAD_ARG);
    EXPECT_EQ(tirn::AddPointFormat(&list, 0), 0);
    // Formats 0, 1 and 0 again leave two entries, since adding one that is already there succeeds
    // without a new entry.
    EXPECT_EQ(tirn::AddPointFormat(&list, 1), 0);
    EXPECT_EQ(tirn::AddPointFormat(&list, 0), 0);
    tirn::TlsExtension* pf = tirn::FindExtension(list, ET::kEcPointFormats);
    ASSERT_NE(pf, nullptr);
    auto* formats = static_cast<tirn::PointFormatNode*>(pf->data);
    ASSERT_NE(formats, nullptr);
    ASSERT_NE(formats->next, nullptr);
    EXPECT_EQ(formats->next->next, nullptr);
    ASSERT_EQ(tirn::PushExtension(&list, ET::kEncryptThenMac, nullptr, nullptr), 0);
    // Pushing a type that the list already holds puts the new node at the head and drops the old
    // one with its data. The new node has no formats, and AddPointFormat refuses to build on such
    // a node.
    ASSERT_EQ(tirn::PushExtension(&list, ET::kEcPointFormats, nullptr, nullptr), 0);
    // the newer node replaced the older one with its formats
    EXPECT_EQ(tirn::AddPointFormat(&list, 0), TC_ERR_BAD_ARG);
    EXPECT_EQ(list->type, ET::kEcPointFormats);
    EXPECT_EQ(list->next->type, ET::kEncryptThenMac);
    EXPECT_EQ(list->next->next, nullptr);
    tirn::RemoveExtension(&list, ET::kEcPointFormats);
    // This type was never added; removing it must leave the list as it is.
    tirn::RemoveExtension(&list, ET::kKeyShare);
    EXPECT_EQ(list->type, ET::kEncryptThenMac);
    // Takes the address of the head so that it can be set to null, and nobody is left with a
    // pointer to freed nodes.
    tirn::FreeExtensionList(&list);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(alloc.Live(), 0);
}

TEST(ExtensionLists, QueriesOverBothLists)
{
    Endpoint e(Method::Tls12, false);
    ASSERT_TRUE(e.Ready());
    // The query covers both lists: nothing is there at first, and a group set on the context alone
    // is enough to change the answer.
    EXPECT_EQ(tirn::IsExtensionMissing(e.conn, ET::kSupportedGroups), 1);
    ASSERT_EQ(TirnSSL_CTX_UseSupportedGroup(e.ctx, tirn::NamedGroup::kSecp256r1), 1);
    EXPECT_EQ(tirn::IsExtensionMissing(e.conn, ET::kSupportedGroups), 0);
    EXPECT_EQ(tirn::ExtensionsUsable(e.conn), 1);
    // Minor version 0 is SSL 3.0, which has no extensions.
    e.conn->version.minor = 0;
    EXPECT_EQ(tirn::ExtensionsUsable(e.conn), 0);
    ASSERT_EQ(tirn::PushExtension(&e.conn->handshake.extensions, ET::kEncryptThenMac, nullptr, nullptr), 0);
    tirn::FlagExtensionResponse(e.conn, ET::kEncryptThenMac);
    tirn::FlagExtensionResponse(e.conn, ET::kKeyShare); // absent: nothing
    EXPECT_EQ(e.Node(ET::kEncryptThenMac)->respond, 1);
    // This call sends its alert itself as well as returning the code, so a caller must not send
    // another one.
    EXPECT_EQ(tirn::RejectUnsupportedExtension(e.conn), TIRNSSL_ERR_EXTENSION_NOT_REQUESTED);
    EXPECT_EQ(e.SentAlert(), tirn::AlertDescription::kUnsupportedExtension);
}

// Every allocation of a client's hello and of a server's parse of it may
// fail: the code says so and nothing is left behind.
TEST(ExtensionLists, AllocationFailures)
{
    // The body is run over and over with a different allocation failing, so it returns quietly
    // wherever a failure is a proper outcome: an endpoint that is not ready or a populate step
    // that gives up. The destructors then have to clean up whatever was half built.
    const long points = AllocationFailureSweep([](long) {
        Endpoint client(Method::Any, false);
        if (!client.Ready())
            return;
        if (tirn::PopulateExtensions(client.conn, false) != 0)
            return;
        uint32_t size = 0;
        // Asserted rather than tolerated: sizing and writing have to succeed once the list is
        // populated, whichever allocation is due to fail.
        ASSERT_EQ(tirn::GetExtensionRequestSize(client.conn, kClientHello, &size), 0);
        std::vector<uint8_t> out(size);
        uint32_t written = 0;
        ASSERT_EQ(tirn::WriteExtensionRequest(client.conn, out.data(), size, kClientHello, &written), 0);
        Endpoint server(Method::Any, true);
        if (!server.Ready())
            return;
        // Drops the block's length and adds an empty renegotiation_info, which the client does not
        // send itself, to take the server through that path too.
        const Bytes body = Cat({Bytes(out.begin() + 2, out.end()), FromHex("ff01 0001 00")});
        int found = 0;
        int ret = server.PreScan(body, kClientHello, &found);
        // Parsing goes on only after a successful pre-scan, because it relies on the version
        // settled there.
        if (ret == 0)
            ret = server.Parse(body, kClientHello);
        // A failed allocation must come back as the memory error and not pass for a fault in the
        // peer's message, which would lead to the wrong alert.
        EXPECT_TRUE(ret == 0 || ret == TC_ERR_MEMORY) << ret;
    });
    // Guards against a sweep that ended after a few allocations and so tested next to nothing.
    EXPECT_GT(points, 5);
}

} // namespace
