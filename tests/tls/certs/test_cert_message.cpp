// The Certificate message: our writers' records (fragmenting over 16380
// bytes, the TLS 1.3 entry blocks, resumption after a would-block, the
// transcript), the split of malformed messages, and the reader over chains
// of depth 1 to 3 in RSA-2048, P-256 and P-384 made by openssl: verdicts
// equal to `openssl verify`'s, the leaf's checks, learned and
// callback-accepted CAs, and one fatal alert per failure.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "alloc.h"
#include "certs/ca_manager.h"
#include "certs/cert_message.h"
#include "chains.h"
#include "creds.h"
#include "core/internal.h"
#include "codec/der_buffer.h"
#include "x509/x509.h"
#include "keys/key_state.h"
#include "keys/keys.h"
#include "keys/suites.h"
#include "keys/transcript.h"
#include "process.h"
#include "keys/key_schedule13.h"
#include "record/protect13.h"
#include "record/record.h"
#include "record_keys.h"
#include "tls/keys/tls13_conn.h"
#include "tirncrypt/ecc.h"
#include "tirncrypt/error.h"
#include "tirncrypt/hash.h"
#include "tirncrypt/rsa.h"
#include "tirnssl/error.h"
#include "tirnssl/host_check.h"

using chaintest::Body;
using chaintest::Certs;
using chaintest::Der;
using tirntest::Bytes;

namespace {

namespace AD = tirn::AlertDescription;

// ---- the wire of one connection ----

// What a connection's send callback took, with a would-block on chosen
// calls.
struct Wire {
    // Holds what the callback accepted and nothing from a blocked call, so runs with and without
    // blocking can be compared byte for byte.
    Bytes sent;
    // Counts blocked calls too, so the numbers in blockOn are attempts to send and not records
    // delivered.
    int calls = 0;
    std::vector<int> blockOn; // call numbers (1 = the first) that block
};

// Takes the whole buffer or nothing. Partial writes are not played through here, so a record is on
// the wire in full or not at all.
int Capture(SslConnection*, char* buf, int size, void* ioCtx)
{
    auto* w = static_cast<Wire*>(ioCtx);
    // Counted before the comparison, which makes the first call number 1.
    w->calls++;
    for (int n : w->blockOn)
        if (n == w->calls)
            return TIRN_IO_WOULD_BLOCK;
    w->sent.insert(w->sent.end(), buf, buf + size);
    return size;
}

// The content is what follows the five header bytes. In a TLS 1.3 record it still ends with the
// inner type byte, which Message removes.
struct Record {
    uint8_t type;
    Bytes content;
};

// Cuts a byte stream at the record headers. Bytes 3 and 4 of a header hold the length, high byte
// first: 00 02 means two bytes of content, so the next header starts 7 bytes after this one.
std::vector<Record> Records(const Bytes& wire)
{
    std::vector<Record> out;
    size_t at = 0;
    // Stops when fewer than five bytes are left. The check after the loop then reports any
    // remainder as an incomplete header.
    while (at + 5 <= wire.size()) {
        const size_t n = (wire[at + 3] << 8) | wire[at + 4];
        EXPECT_LE(at + 5 + n, wire.size());
        // A failed expectation does not stop the function, so the end is held to the size of the
        // wire; a record that claims too much is reported and not read past.
        out.push_back({wire[at], Bytes(wire.begin() + static_cast<long>(at) + 5,
                                       wire.begin() + static_cast<long>(std::min(at + 5 + n, wire.size())))});
        at += 5 + n;
    }
    EXPECT_EQ(at, wire.size());
    return out;
}

// The fatal alerts among the records sent.
std::vector<int> FatalAlerts(const Bytes& wire)
{
    std::vector<int> out;
    // An alert in the clear is two bytes, the level and then the description, and the description
    // is what the tests compare.
    for (const Record& r : Records(wire))
        if (r.type == tirn::ContentType::kAlert && r.content.size() == 2 && r.content[0] == tirn::AlertLevel::kFatal)
            out.push_back(r.content[1]);
    return out;
}

// Our TLS 1.3 records in the clear: the inner plaintext (content, then its
// type) behind an application-data header, no tag. What the writer asks of
// record protection, and nothing more.
int ClearProtect13(SslConnection* conn, uint8_t* out, int outSize, const uint8_t* in, int inSize, int type,
                   int hashOutput, int sizeOnly)
{
    // Five header bytes, the content and one byte for the inner type. 100 bytes of content make a
    // record of 106, whose length field says 101.
    const int size = 5 + inSize + 1;
    // Asked for the size alone, the function must neither write nor hash. Hashing here would put
    // the content into the transcript a second time when the record is really made.
    if (sizeOnly)
        return size;
    if (outSize < size || inSize > tirn::kMaxRecordPlaintext)
        return TC_ERR_BUFFER;
    // Hashed before the move below, which may overwrite the input when the two buffers overlap.
    // The type byte and the header stay out of the transcript.
    if (hashOutput && tirn::UpdateTranscript(conn, in, static_cast<uint32_t>(inSize)) != 0)
        return TC_ERR_BAD_ARG;
    // memmove allows for input that already lies in the output buffer. The type byte and the
    // header are written afterwards, so they cannot spoil content that has not been moved yet.
    memmove(out + 5, in, static_cast<size_t>(inSize));
    out[5 + inSize] = static_cast<uint8_t>(type);
    out[0] = tirn::ContentType::kApplicationData;
    out[1] = 3;
    out[2] = 3;
    // The length field covers the inner type byte as well, hence the + 1.
    out[3] = static_cast<uint8_t>((inSize + 1) >> 8);
    out[4] = static_cast<uint8_t>(inSize + 1);
    return size;
}

// This and the next three functions fill hooks that the tests using kClearHooks have no need of.
// They answer with an error, so that reaching one of them shows up in the result.
int Refuse12(SslConnection*, uint8_t*, uint32_t*, uint8_t, uint32_t, uint32_t)
{
    return TC_ERR_BAD_ARG;
}
int Refuse13(SslConnection*, uint8_t*, uint32_t*, uint8_t, uint32_t, uint32_t)
{
    return TC_ERR_BAD_ARG;
}
int RefuseOpen(SslConnection*, uint8_t*, const uint8_t*, uint16_t, const uint8_t*, uint16_t)
{
    return TC_ERR_BAD_ARG;
}
int RefuseNegotiate(SslConnection*)
{
    return TC_ERR_BAD_ARG;
}

// Protection of outgoing TLS 1.3 records is the one hook here that does any work. The entries go
// by position, so the order must match the members of HandshakeHooks.
constexpr tirn::HandshakeHooks kClearHooks = {Refuse12, Refuse13, RefuseOpen, ClearProtect13, RefuseNegotiate};

// The handshake messages of the records: their contents joined (for TLS
// 1.3 records without the inner type byte).
Bytes Message(const std::vector<Record>& records)
{
    Bytes out;
    for (const Record& r : records) {
        Bytes c = r.content;
        // In TLS 1.3 the last byte of each record is the type and not part of the message. Left
        // in, it would end up in the middle of the body wherever a message continues in the next
        // record.
        if (r.type == tirn::ContentType::kApplicationData) {
            EXPECT_EQ(c.back(), tirn::ContentType::kHandshake);
            c.pop_back();
        } else {
            EXPECT_EQ(r.type, tirn::ContentType::kHandshake);
        }
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

// Hashes in one step, as a reference for the running digests a connection keeps.
Bytes Sha256(const Bytes& b)
{
    Bytes out(32);
    EXPECT_EQ(tc_Hash(TC_HASH_TYPE_SHA256, b.data(), static_cast<uint32_t>(b.size()), out.data(), 32), 0);
    return out;
}

enum class Version { Tls12, Tls13 };

SslMethod* MethodFor(Version v, bool server)
{
    if (v == Version::Tls13)
        return server ? TirnSSL_Tls13ServerMethod() : TirnSSL_Tls13ClientMethod();
    return server ? TirnSSL_Tls12ServerMethod() : TirnSSL_Tls12ClientMethod();
}

// One endpoint: its context and connection, its wire.
class Endpoint {
public:
    // A constructor cannot use the ASSERT macros, which return from the function. A failure
    // therefore leaves conn_ null, and Ok() tells the test about it.
    Endpoint(Version v, bool server) : version_(v)
    {
        ctx_ = TirnSSL_CTX_New(MethodFor(v, server));
        // A server connection is made only with the context's credentials.
        if (ctx_ != nullptr && server &&
            (TirnSSL_CTX_UseCertificateFile(ctx_, chaintest::Path("p256.leaf1.pem").c_str(), TIRN_FORMAT_PEM) != 1 ||
             TirnSSL_CTX_UsePrivateKeyFile(ctx_, chaintest::Path("p256.leaf.key").c_str(), TIRN_FORMAT_PEM) != 1))
            return;
        if (ctx_ != nullptr)
            conn_ = TirnSSL_NewConnection(ctx_);
        if (conn_ != nullptr) {
            // As the hellos leave it: the transcript digests are TLS's.
            tirn::SetOption(conn_, tirn::Option::Tls);
            // The connection keeps a pointer to wire_ inside this object, so the object must stay
            // where it is as long as the connection may send.
            TirnSSL_SSLSetIOSend(conn_, Capture);
            TirnSSL_SetIOWriteCtx(conn_, &wire_);
        }
    }
    ~Endpoint()
    {
        // The connection goes before the context it was made from. Either one may be null here
        // when the constructor gave up early.
        TirnSSL_FreeConnection(conn_);
        TirnSSL_CTX_Free(ctx_);
    }
    // A copy would free both handles twice, and its connection would go on sending into the other
    // object's wire_.
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    bool Ok() const { return conn_ != nullptr; }
    SslConnection* conn() const { return conn_; }
    SslContext* ctx() const { return ctx_; }
    Wire& wire() { return wire_; }
    bool Tls13() const { return version_ == Version::Tls13; }

    // Own certificate and chain from PEM files, leaf first.
    bool UseChain(std::initializer_list<std::string> names)
    {
        // Joined in the order given, with no separator between the PEM blocks. The caller puts the
        // leaf first, since it is the one the endpoint presents as its own.
        Bytes pem;
        for (const std::string& n : names) {
            const Bytes p = chaintest::Pem(n);
            pem.insert(pem.end(), p.begin(), p.end());
        }
        return TirnSSL_UseCertificateChainBuffer(conn_, pem.data(), static_cast<long>(pem.size())) == 1;
    }
    int Write()
    {
        return Tls13() ? tirn::WriteTls13CertificateMessage(conn_) : tirn::WriteCertificateMessage(conn_);
    }
    // Reads a message body from an exact-size heap copy (so a read past it
    // is caught), at an offset inside a larger input.
    int Read(const Bytes& body, uint32_t* endIndex = nullptr)
    {
        // Three bytes of filler come before the body, so a reader that ignored the index would
        // start in junk. After a complete read the index stands at 3 plus the size of the body.
        std::vector<uint8_t> input(3, 0xee);
        input.insert(input.end(), body.begin(), body.end());
        uint32_t index = 3;
        const int ret = tirn::ReadCertificateMessage(conn_, input.data(), &index,
                                                     static_cast<uint32_t>(body.size()));
        if (endIndex != nullptr)
            *endIndex = index;
        return ret;
    }

private:
    Version version_;
    SslContext* ctx_ = nullptr;
    SslConnection* conn_ = nullptr;
    Wire wire_;
};

// The body of the one message the records hold, header checked.
Bytes BodyOf(const Bytes& message)
{
    EXPECT_GE(message.size(), 4u);
    // The expectation above only reports a short message. This return keeps the lines below from
    // indexing past its end.
    if (message.size() < 4)
        return {};
    EXPECT_EQ(message[0], tirn::HandshakeType::kCertificate);
    // The length is three bytes, high byte first: 00 01 02 means 258. It does not count the four
    // header bytes.
    const size_t n = (message[1] << 16) | (message[2] << 8) | message[3];
    EXPECT_EQ(n + 4, message.size());
    return Bytes(message.begin() + 4, message.end());
}

// Gives each test an initialised library and the clear hooks, so that TLS 1.3 records can be read
// without any keys. The hooks are set for the whole process and not per connection, so they are
// taken out again after each test.
class CertMessage : public ::testing::Test {
protected:
    void SetUp() override
    {
        CHAINS_OR_SKIP();
        ASSERT_EQ(TirnSSL_Init(), 1);
        tirn::SetHandshakeHooks(&kClearHooks);
    }
    void TearDown() override
    {
        tirn::SetHandshakeHooks(nullptr);
        TirnSSL_Cleanup();
    }
};

// ---- splitting a message ----

struct SplitRow {
    const char* what;
    Bytes body;
    bool tls13;
    // The most certificates the caller will take. The row that allows 20 and still fails with ten
    // shows that a limit of the parser's own applies as well.
    int maxEntries;
    int ret;
};

// Starts from two good bodies and alters one length at a time, so that the check belonging to that
// length has to catch it. The good and the empty rows show that the parser does not simply refuse
// everything.
TEST(CertificateList, MalformedMessages)
{
    const Bytes cert = {0x30, 0x03, 0x02, 0x01, 0x07}; // the split does not parse certificates
    const std::vector<Bytes> one = {cert};
    const Bytes good12 = Body(one, false);
    const Bytes good13 = Body(one, true);
    Bytes longList = good12;
    // The good TLS 1.2 body is 00 00 08, then 00 00 05 and the five bytes of the certificate.
    // Raising byte 2 announces a list of 9 bytes where 8 are present.
    longList[2] += 1;
    Bytes shortList = good12;
    // Now the list is said to be 7 bytes long, and the one entry of 3 + 5 = 8 does not fit in it.
    shortList[2] -= 1;
    Bytes certPast = good12;
    // Byte 5 is the low byte of the certificate's length. It becomes 6, while the list has room
    // for 5.
    certPast[5] += 1;
    // A list of three bytes that holds nothing but a certificate length of zero. An empty list is
    // allowed, an empty entry is not.
    const Bytes emptyCert = {0, 0, 3, 0, 0, 0};
    Bytes ctx13 = good13;
    // In TLS 1.3 the body starts with the length of the request context. One context byte goes in
    // behind it and the length becomes 1, so the body is well formed and is refused for having a
    // context at all, with a code of its own.
    ctx13.insert(ctx13.begin() + 1, 0xaa);
    ctx13[0] = 1;
    // Announces a context of five bytes with two bytes left in the body.
    Bytes ctxPast = {5, 0, 0};
    Bytes extPast13 = good13;
    extPast13[extPast13.size() - 1] = 1; // entry block length 1 with nothing behind it
    // 18463 bytes of list: one more than a handshake message holds.
    Bytes huge = {0x00, 0x48, 0x1f};
    // 0x00481f is 18463, and that many bytes follow the length, so the list does not run past its
    // body.
    huge.resize(3 + 18463, 0);
    const std::vector<Bytes> ten(10, cert), three(3, cert);
    // The TLS 1.3 body read as TLS 1.2 begins with 00 00 00, an empty list, with 11 more bytes
    // behind it, so it is refused for what is left over.
    const SplitRow rows[] = {
        {"good", good12, false, 9, 0},
        {"good 1.3", good13, true, 9, 0},
        {"empty list", {0, 0, 0}, false, 9, 0},
        {"empty list 1.3", {0, 0, 0, 0}, true, 9, 0},
        {"no body", {}, false, 9, TIRNSSL_ERR_BUFFER},
        {"no body 1.3", {}, true, 9, TIRNSSL_ERR_BUFFER},
        {"list length cut", {0, 0}, false, 9, TIRNSSL_ERR_BUFFER},
        {"list longer than body", longList, false, 9, TIRNSSL_ERR_BUFFER},
        {"list shorter than body", shortList, false, 9, TIRNSSL_ERR_BUFFER},
        {"certificate past the list", certPast, false, 9, TIRNSSL_ERR_BUFFER},
        {"empty certificate", emptyCert, false, 9, TIRNSSL_ERR_BUFFER},
        {"list over 18462", huge, false, 9, TIRNSSL_ERR_BUFFER},
        {"request context", ctx13, true, 9, TIRNSSL_ERR_CERT_CONTEXT},
        {"context past the body", ctxPast, true, 9, TIRNSSL_ERR_BUFFER},
        {"entry block past the list", extPast13, true, 9, TIRNSSL_ERR_BUFFER},
        {"1.3 body read as 1.2", good13, false, 9, TIRNSSL_ERR_BUFFER},
        {"ten certificates", Body(ten, false), false, 9, TIRNSSL_ERR_CHAIN_DEPTH},
        {"ten certificates, more allowed", Body(ten, false), false, 20, TIRNSSL_ERR_CHAIN_DEPTH},
        {"three over depth 2", Body(three, true), true, 2, TIRNSSL_ERR_CHAIN_DEPTH},
        {"depth 0", good12, false, 0, TIRNSSL_ERR_CHAIN_DEPTH},
    };
    for (const SplitRow& r : rows) {
        tirn::CertificateList list;
        // An exact-size heap copy: a read past it is caught.
        std::vector<uint8_t> body(r.body);
        EXPECT_EQ(tirn::ParseCertificateList(body.empty() ? nullptr : body.data(), static_cast<uint32_t>(body.size()),
                                             r.tls13, r.maxEntries, &list),
                  r.ret)
            << r.what;
    }
    tirn::CertificateList list;
    ASSERT_EQ(tirn::ParseCertificateList(good13.data(), static_cast<uint32_t>(good13.size()), true, 9, &list), 0);
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(Bytes(list.entries[0].der, list.entries[0].der + list.entries[0].length), cert);
    EXPECT_EQ(list.extensions[0].length, 0);
}

// Every cut of a valid message is refused, never read past.
TEST(CertificateList, EveryTruncation)
{
    const Bytes cert(40, 0x30);
    for (bool tls13 : {false, true}) {
        const Bytes body = Body({cert, cert}, tls13);
        // Stops one short of the full size, so each cut lacks at least the last byte. The full
        // sizes are 3 + 2 * 43 = 89 bytes for TLS 1.2 and 1 + 3 + 2 * 45 = 94 for TLS 1.3.
        for (size_t n = 0; n < body.size(); n++) {
            std::vector<uint8_t> cut(body.begin(), body.begin() + static_cast<long>(n));
            tirn::CertificateList list;
            const int ret = tirn::ParseCertificateList(cut.empty() ? nullptr : cut.data(),
                                                       static_cast<uint32_t>(n), tls13, 9, &list);
            EXPECT_EQ(ret, TIRNSSL_ERR_BUFFER) << tls13 << " " << n;
        }
    }
}

// Hands over the block without the two-byte length that stands before it in a message. An
// extension is two bytes of type, two of length and then its data.
TEST(CertificateList, EntryExtensionBlocks)
{
    struct Row {
        const char* what;
        Bytes block;
        int ret;
    };
    // Form comes before content: in the row with a cut repeat, the second type 5 announces three
    // bytes where one is left, and it is the cut that is reported, not the repeat.
    const Row rows[] = {
        {"empty", {}, 0},
        {"unknown type skipped", {0x12, 0x34, 0, 2, 9, 9}, 0},
        {"status_request and another", {0, 5, 0, 1, 0, 0, 18, 0, 0}, 0},
        {"header cut", {0, 5, 0}, TIRNSSL_ERR_BUFFER},
        {"body past the block", {0, 5, 0, 3, 1, 2}, TIRNSSL_ERR_BUFFER},
        // one rule for every extension block: a repeat is illegal_parameter
        {"repeated type", {0, 5, 0, 0, 0x12, 0x34, 0, 0, 0, 5, 0, 0}, TIRNSSL_ERR_SECURITY_PARAMETER},
        {"repeated type after a cut one", {0, 5, 0, 0, 0, 5, 0, 3, 1}, TIRNSSL_ERR_BUFFER},
        {"supported_groups", {0, 10, 0, 0}, TIRNSSL_ERR_EXTENSION_NOT_ALLOWED},
        {"signature_algorithms", {0, 13, 0, 0}, TIRNSSL_ERR_EXTENSION_NOT_ALLOWED},
        {"signature_algorithms_cert", {0, 50, 0, 0}, TIRNSSL_ERR_EXTENSION_NOT_ALLOWED},
        {"key_share", {0, 51, 0, 0}, TIRNSSL_ERR_EXTENSION_NOT_ALLOWED},
    };
    for (const Row& r : rows) {
        std::vector<uint8_t> block(r.block);
        EXPECT_EQ(tirn::ParseCertEntryExtensions(nullptr, block.empty() ? nullptr : block.data(),
                                                 static_cast<uint16_t>(block.size())),
                  r.ret)
            << r.what;
    }
    // A block of 16382 distinct types is walked once.
    Bytes many;
    // The types start at 0x100, clear of the small numbers such as 10, 13, 50 and 51 that the rows
    // above show to be refused. At four bytes each the block is 65528 bytes, just under what its
    // 16-bit size can express.
    for (int t = 0; t < 16382; t++) {
        many.push_back(static_cast<uint8_t>((t + 0x100) >> 8));
        many.push_back(static_cast<uint8_t>(t + 0x100));
        many.push_back(0);
        many.push_back(0);
    }
    EXPECT_EQ(tirn::ParseCertEntryExtensions(nullptr, many.data(), static_cast<uint16_t>(many.size())), 0);
    // Repeats the very first type at the far end of the block, so the search for repeats has to
    // span all of it. The size of 65532 still fits in 16 bits.
    many.insert(many.end(), {0x01, 0x00, 0, 0});
    EXPECT_EQ(tirn::ParseCertEntryExtensions(nullptr, many.data(), static_cast<uint16_t>(many.size())),
              TIRNSSL_ERR_SECURITY_PARAMETER);
}

// ---- our writers into our reader ----

// family, depth (certificates sent), version
using ChainCase = std::tuple<std::string, int, Version>;

// Adds the parameters to the CertMessage fixture, so its hooks and library setup surround each
// combination too.
class Chains : public CertMessage, public ::testing::WithParamInterface<ChainCase> {};

// Names the certificates from the leaf upwards, in the order they are sent. The root is left out,
// because the client has to hold it already.
std::vector<std::string> ChainNames(const std::string& f, int depth)
{
    switch (depth) {
    case 1: return {f + ".leaf1"};
    case 2: return {f + ".leaf2", f + ".inter1"};
    default: return {f + ".leaf3", f + ".inter2", f + ".inter1"};
    }
}

// A server writes its chain, the records are taken apart and joined again, and a client that
// trusts the root alone reads the result. The bytes are also compared with a body built straight
// from the DER files, so that writer and reader cannot agree on a shared mistake.
TEST_P(Chains, WrittenMessageVerifies)
{
    const auto& [family, depth, version] = GetParam();
    const std::vector<std::string> names = ChainNames(family, depth);
    Endpoint server(version, true), client(version, false);
    ASSERT_TRUE(server.Ok() && client.Ok());
    // UseChain takes an initializer list, which cannot be made from a vector at run time, so each
    // length has its own call.
    if (names.size() == 1)
        ASSERT_TRUE(server.UseChain({names[0]}));
    else if (names.size() == 2)
        ASSERT_TRUE(server.UseChain({names[0], names[1]}));
    else
        ASSERT_TRUE(server.UseChain({names[0], names[1], names[2]}));
    ASSERT_EQ(server.Write(), 0);
    EXPECT_EQ(server.conn()->serverState, tirn::ServerState::kCertificate);
    // Zero says that the message is finished. Anything else would make the next call carry on from
    // there.
    EXPECT_EQ(server.conn()->handshake.fragmentOffset, 0);
    const Bytes message = Message(Records(server.wire().sent));
    const Bytes body = BodyOf(message);

    // The body is the certificates in order, with empty entry blocks.
    std::vector<Bytes> certs;
    for (const std::string& n : names)
        certs.push_back(Der(n));
    EXPECT_EQ(body, Body(certs, server.Tls13()));

    ASSERT_EQ(chaintest::Trust(client.ctx(), family + ".root"), 1);
    // The name has to be set before the read, as it is compared with the leaf while the message is
    // processed.
    ASSERT_EQ(TirnSSL_CheckDomainName(client.conn(), "localhost"), 1);
    uint32_t end = 0;
    EXPECT_EQ(client.Read(body, &end), 0);
    // The 3 is the filler that Endpoint::Read puts in front, so this means that the body was
    // consumed exactly.
    EXPECT_EQ(end, 3 + body.size());
    EXPECT_EQ(client.conn()->serverState, tirn::ServerState::kCertificate);
    EXPECT_TRUE(tirn::HasOption(client.conn(), tirn::Option::PeerCertSeen));
    EXPECT_TRUE(client.wire().sent.empty()); // no alert
    if (family == "rsa") {
        EXPECT_EQ(client.conn()->handshake.peerRsaKeyPresent, 1);
        // The modulus size in bytes: 2048 / 8 = 256.
        EXPECT_EQ(tc_RsaOutputSize(client.conn()->handshake.peerRsaKey), 256);
    } else {
        ASSERT_EQ(client.conn()->handshake.peerEccDsaKeyPresent, 1);
        // The sizes are in bytes: 256 / 8 = 32 and 384 / 8 = 48.
        EXPECT_EQ(tc_EccKeySize(client.conn()->handshake.peerEccDsaKey), family == "p256" ? 32 : 48);
        EXPECT_EQ(client.conn()->eccCurveId, static_cast<int32_t>(client.conn()->handshake.peerEccDsaKey->dp->oidSum));
    }
}

// Three families, three depths and two versions make 18 runs.
INSTANTIATE_TEST_SUITE_P(FamiliesDepthsVersions, Chains,
                         ::testing::Combine(::testing::Values("rsa", "p256", "p384"), ::testing::Values(1, 2, 3),
                                            ::testing::Values(Version::Tls12, Version::Tls13)),
                         [](const ::testing::TestParamInfo<ChainCase>& p) {
                             // Gives names such as p256_depth2_tls13 in place of plain numbers.
                             // They use letters, digits and underscores only, which gtest requires
                             // of test names.
                             return std::get<0>(p.param) + "_depth" + std::to_string(std::get<1>(p.param)) +
                                    (std::get<2>(p.param) == Version::Tls13 ? "_tls13" : "_tls12");
                         });

// A leaf over 16380 bytes: the first record carries the header and 16380
// body bytes, the next the rest; the transcript holds the message once.
TEST_F(CertMessage, LargeLeafSpansRecords)
{
    // With a smaller fixture the message would fit in one record and the test would show nothing
    // about splitting.
    ASSERT_GT(Der("rsa.big").size(), 16380u);
    for (Version v : {Version::Tls12, Version::Tls13}) {
        SCOPED_TRACE(v == Version::Tls13 ? "1.3" : "1.2");
        Endpoint server(v, true), client(v, false);
        ASSERT_TRUE(server.UseChain({"rsa.big", "rsa.inter1"}));
        ASSERT_EQ(server.Write(), 0);
        const std::vector<Record> records = Records(server.wire().sent);
        ASSERT_EQ(records.size(), 2u);
        const size_t inner = server.Tls13() ? 1 : 0;
        // The four bytes of the handshake header and 16380 of the body fill a record's 16384
        // bytes. The inner type byte of TLS 1.3 comes on top of them.
        EXPECT_EQ(records[0].content.size(), 16384 + inner);
        const Bytes message = Message(records);
        // What is left after the first 16384 bytes of the message, again with one more byte in TLS
        // 1.3.
        EXPECT_EQ(records[1].content.size(), message.size() - 16384 + inner);
        tirn::HandshakeDigests d;
        ASSERT_EQ(tirn::SnapshotCertVerifyDigests(server.conn(), &d), 0);
        // The joined message holds no record headers and no inner type bytes, so equal hashes mean
        // that neither got into the transcript and that no part was hashed twice.
        EXPECT_EQ(Bytes(d.sha256, d.sha256 + 32), Sha256(message));

        ASSERT_EQ(chaintest::Trust(client.ctx(), "rsa.root"), 1);
        EXPECT_EQ(client.Read(BodyOf(message)), 0);
    }
}

// A would-block after a record: the call answers -327, and the next one
// goes on with the next record; the bytes equal a run without blocking.
TEST_F(CertMessage, ResumesAfterWouldBlock)
{
    for (Version v : {Version::Tls12, Version::Tls13}) {
        Endpoint plain(v, true), blocked(v, true);
        ASSERT_TRUE(plain.UseChain({"rsa.big", "rsa.inter1"}) && blocked.UseChain({"rsa.big", "rsa.inter1"}));
        ASSERT_EQ(plain.Write(), 0);
        // The first attempt blocks and the second sends record one; the third and fourth block and
        // the fifth sends record two. Three attempts blocked, so Write has to be called four
        // times.
        blocked.wire().blockOn = {1, 3, 4};
        int calls = 0, ret;
        // The count goes up only when the call would block, so it ends at 3 although there were
        // four calls. The limit of 10 ends the loop should the message never be finished.
        while ((ret = blocked.Write()) == TIRNSSL_ERR_WANT_WRITE && ++calls < 10)
            EXPECT_NE(blocked.conn()->handshake.fragmentOffset, 0);
        EXPECT_EQ(ret, 0);
        EXPECT_EQ(calls, 3);
        // Neither a lost nor a repeated record would pass here, since the blocked run must put the
        // same bytes on the wire.
        EXPECT_EQ(blocked.wire().sent, plain.wire().sent);
        tirn::HandshakeDigests a, b;
        ASSERT_EQ(tirn::SnapshotCertVerifyDigests(plain.conn(), &a), 0);
        ASSERT_EQ(tirn::SnapshotCertVerifyDigests(blocked.conn(), &b), 0);
        // The repeated calls must not hash a record again, or the two transcripts would part.
        EXPECT_EQ(Bytes(a.sha256, a.sha256 + 32), Bytes(b.sha256, b.sha256 + 32));
        EXPECT_EQ(blocked.conn()->handshake.fragmentOffset, 0);
    }
}

// With messages grouped nothing is flushed: every record waits in the
// output buffer.
TEST_F(CertMessage, GroupedMessagesWait)
{
    Endpoint server(Version::Tls12, true);
    ASSERT_TRUE(server.UseChain({"rsa.big", "rsa.inter1"}));
    ASSERT_EQ(TirnSSL_SetGroupMessages(server.conn()), 1);
    ASSERT_EQ(server.Write(), 0);
    EXPECT_TRUE(server.wire().sent.empty());
    // More than one full record with its header, so the second record is waiting in the buffer as
    // well and not just the first.
    EXPECT_GT(server.conn()->output.length, 16384 + 5);
    ASSERT_EQ(tirn::FlushOutput(server.conn()), 0);
    EXPECT_EQ(Records(server.wire().sent).size(), 2u);
}

// A TLS 1.3 entry's two-byte block never straddles two records.
TEST_F(CertMessage, EmptyBlockNeverSplit)
{
    Endpoint server(Version::Tls13, true);
    ASSERT_TRUE(server.UseChain({"p256.leaf2", "p256.inter1"}));
    // An own certificate whose block would start at the first record's
    // last byte (the writer sends certificates as they are).
    SslConnection* conn = server.conn();
    // The certificate from UseChain is released first, because the allocation below puts a new
    // buffer into the same pointer.
    tirn::FreeDerBuffer(&conn->handshake.certificate);
    // Ahead of the certificate come 4 bytes of handshake header, 1 of context length, 3 of list
    // length and 3 of certificate length, 11 in all. 16384 - 11 - 1 = 16372 bytes of certificate
    // leave one free byte for a block that needs two.
    const uint32_t certLen = 16384 - (4 + 1 + 3 + 3) - 1;
    ASSERT_EQ(tirn::AllocDerBuffer(&conn->handshake.certificate, certLen, TC_DER_CERT, nullptr), 0);
    memset(conn->handshake.certificate->data, 0x5c, certLen);
    ASSERT_EQ(server.Write(), 0);
    const std::vector<Record> records = Records(server.wire().sent);
    ASSERT_EQ(records.size(), 2u);
    // 16383 bytes of message and the inner type byte. The writer gives up the last free byte and
    // puts the whole block at the start of the next record.
    EXPECT_EQ(records[0].content.size(), 16383u + 1);
    const Bytes body = BodyOf(Message(records));
    // Context length, list length, then for each of the two certificates its length, its bytes and
    // its empty block of two. The total shows that the gap in the first record added no byte to
    // the message.
    EXPECT_EQ(body.size(), 1 + 3 + 3 + certLen + 2 + 3 + Der("p256.inter1").size() + 2);
}

// Tells apart an endpoint that lacks a certificate, which is an error, a client that answers with
// an empty list on purpose, and suites that skip the message and still report success.
TEST_F(CertMessage, SendsEmptyOrNothing)
{
    for (Version v : {Version::Tls12, Version::Tls13}) {
        Endpoint client(v, false);
        // No own certificate.
        EXPECT_EQ(client.Write(), TIRNSSL_ERR_BUFFER);
        EXPECT_TRUE(client.wire().sent.empty());
        // A client answering a CertificateRequest without one.
        tirn::SetOption(client.conn(), tirn::Option::CertSendMode, tirn::kCertSendEmpty);
        ASSERT_EQ(client.Write(), 0);
        // Type 11 and a three-byte length, then the body. An empty TLS 1.2 list is three zero
        // bytes; TLS 1.3 puts the zero length of the context before it, which makes four.
        const Bytes expected = v == Version::Tls13 ? Bytes{11, 0, 0, 4, 0, 0, 0, 0} : Bytes{11, 0, 0, 3, 0, 0, 0};
        EXPECT_EQ(Message(Records(client.wire().sent)), expected);
        // serverState follows what the server has sent, so a client that writes its own
        // Certificate must not move it.
        EXPECT_NE(client.conn()->serverState, tirn::ServerState::kCertificate);
    }
    // Anonymous and PSK suites have no Certificate.
    Endpoint server(Version::Tls12, true);
    // The server has a chain to send, so the silence below is due to the suite and not to a
    // missing certificate.
    ASSERT_TRUE(server.UseChain({"p256.leaf2"}));
    tirn::SetOption(server.conn(), tirn::Option::Anonymous);
    EXPECT_EQ(server.Write(), 0);
    // Cleared before the next option is set, so that the PSK case stands on its own.
    tirn::ClearOption(server.conn(), tirn::Option::Anonymous);
    tirn::SetOption(server.conn(), tirn::Option::Psk);
    EXPECT_EQ(server.Write(), 0);
    EXPECT_TRUE(server.wire().sent.empty());
}

// The reader takes exactly its message: in a protected record the index
// stops before the record's trailer and, with encrypt-then-MAC, its MAC,
// which are the record layer's.
TEST_F(CertMessage, IndexStopsAtTheEndOfTheMessage)
{
    const Bytes body = Body(Certs({"p256.leaf1"}), false);
    for (bool etm : {false, true}) {
        Endpoint client(Version::Tls12, false);
        ASSERT_EQ(chaintest::Trust(client.ctx(), "p256.root"), 1);
        SslConnection* conn = client.conn();
        // Marks the connection as protected without making a cipher, by filling in just the sizes
        // a reader might wrongly skip. Were it to do so, the index would end 12 bytes too far, or
        // 44 with the MAC of 32.
        conn->record.encryptionOn = 1;
        conn->readCipher.setUp = 1;
        conn->record.trailerLength = 12;
        conn->cipherSpec.hashSize = 32;
        tirn::SetOption(conn, tirn::Option::EtmRead, etm);
        uint32_t end = 0;
        ASSERT_EQ(client.Read(body, &end), 0);
        EXPECT_EQ(end, 3 + body.size());
        conn->readCipher.setUp = 0; // nothing of it was made
    }
}

// ---- through real record protection ----

// Bytes a connection is to receive.
struct Incoming {
    Bytes data;
    size_t read = 0;
};

// Gives out the stored bytes in pieces of whatever size is asked for and says would-block when
// none are left, so the connection does not take the end of the data for a closed peer.
int Feed(SslConnection*, char* buf, int size, void* ioCtx)
{
    auto* in = static_cast<Incoming*>(ioCtx);
    const size_t n = std::min(in->data.size() - in->read, static_cast<size_t>(size));
    if (n == 0)
        return TIRN_IO_WOULD_BLOCK;
    memcpy(buf, in->data.data() + in->read, n);
    in->read += n;
    return static_cast<int>(n);
}

// Shows how often a whole message was handed on: a reassembled one must arrive once, not once for
// each record.
int certificateReads = 0;
// The TLS 1.0-1.2 dispatcher's part for a Certificate: our reader.
int ReadingDispatch12(SslConnection* conn, uint8_t* input, uint32_t* index, uint8_t type, uint32_t size, uint32_t)
{
    // Nothing but a Certificate is expected in these tests, so any other type counts as an error
    // and ends the run.
    if (type != tirn::HandshakeType::kCertificate)
        return TC_ERR_BAD_ARG;
    certificateReads++;
    return tirn::ReadCertificateMessage(conn, input, index, size);
}

// TLS 1.3 records sealed with AES-128-GCM open on the peer to our message.
TEST_F(CertMessage, Tls13RecordsOpenOnThePeer)
{
    // Takes out the clear hooks that SetUp put in, so that the writer uses the library's own
    // record protection.
    tirn::SetHandshakeHooks(nullptr);
    Endpoint server(Version::Tls13, true), client(Version::Tls13, false);
    ASSERT_TRUE(server.UseChain({"rsa.big", "rsa.inter1"}));
    // Both ends get the same two secrets, which makes the server's write keys the client's read
    // keys. The secrets differ from each other, so mixing up the directions would make the records
    // fail to open.
    const Bytes clientSecret(32, 0x11), serverSecret(32, 0x22);
    for (SslConnection* c : {server.conn(), client.conn()}) {
        tirntest::SetTls13CipherSpec(c, tirntest::Tls13Suite::Aes128GcmSha256);
        memcpy(c->clientTrafficSecret, clientSecret.data(), 32);
        memcpy(c->serverTrafficSecret, serverSecret.data(), 32);
        // The order matters: the suite fixes the key sizes, the secrets are expanded into keys,
        // the ciphers are made from those keys, and only then is encryption switched on.
        ASSERT_EQ(tirn::ExpandTrafficSecrets(c, 0, tirn::kDirectionBoth, 1), 0);
        ASSERT_EQ(tirn::SetupRecordCiphers(c, tirn::kSetupBoth), 0);
        c->record.encryptionOn = 1;
    }
    ASSERT_EQ(server.Write(), 0);
    Bytes message;
    const Bytes wire = server.wire().sent;
    size_t at = 0;
    int records = 0;
    while (at + 5 <= wire.size()) {
        const size_t n = (wire[at + 3] << 8) | wire[at + 4];
        ASSERT_LE(at + 5 + n, wire.size());
        Bytes record(wire.begin() + static_cast<long>(at), wire.begin() + static_cast<long>(at + 5 + n));
        EXPECT_EQ(record[0], tirn::ContentType::kApplicationData);
        // Opened in place, with the five header bytes as the authenticated data. The records must
        // be taken in the order they were sent, because the nonce depends on the record's sequence
        // number.
        ASSERT_EQ(tirn::UnprotectTls13Record(client.conn(), record.data() + 5, record.data() + 5,
                                             static_cast<uint16_t>(n), record.data(), 5),
                  0);
        // Without the 16 bytes of the GCM tag, what remains is the content and its type byte,
        // which is the last one.
        const size_t inner = n - 16;
        EXPECT_EQ(record[5 + inner - 1], tirn::ContentType::kHandshake);
        message.insert(message.end(), record.begin() + 5, record.begin() + static_cast<long>(5 + inner - 1));
        at += 5 + n;
        records++;
    }
    EXPECT_EQ(at, wire.size());
    EXPECT_EQ(records, 2);
    const Bytes body = BodyOf(message);
    EXPECT_EQ(body, Body(Certs({"rsa.big", "rsa.inter1"}), true));
    client.conn()->record.encryptionOn = 0; // the body is read from here, not from a record
    ASSERT_EQ(chaintest::Trust(client.ctx(), "rsa.root"), 1);
    EXPECT_EQ(client.Read(body), 0);
}

// With TLS 1.2 protection on (AES-GCM, and CBC with encrypt-then-MAC),
// the records pass the peer's record reader, which hands the message to
// our reader: in place when it fits one record, reassembled when not.
TEST_F(CertMessage, Tls12ProtectedRecordsReachThePeersReader)
{
    // Only the first entry does work here that the clear hooks leave out: it passes a finished
    // Certificate message on to the reader.
    constexpr tirn::HandshakeHooks hooks = {ReadingDispatch12, Refuse13, RefuseOpen, ClearProtect13,
                                            RefuseNegotiate};
    tirn::SetHandshakeHooks(&hooks);
    const tirntest::RecordSuite suites[] = {{"gcm", 0xc0, 0x2f, false}, {"cbc_etm", 0xc0, 0x27, true}};
    for (const tirntest::RecordSuite& suite : suites) {
        for (const char* leaf : {"rsa.leaf2", "rsa.big"}) {
            SCOPED_TRACE(std::string(suite.name) + " " + leaf);
            Endpoint server(Version::Tls12, true), client(Version::Tls12, false);
            ASSERT_TRUE(server.UseChain({leaf, "rsa.inter1"}));
            ASSERT_TRUE(tirntest::InstallRecordKeys(server.conn(), suite));
            ASSERT_TRUE(tirntest::InstallRecordKeys(client.conn(), suite));
            ASSERT_EQ(server.Write(), 0);
            ASSERT_EQ(chaintest::Trust(client.ctx(), "rsa.root"), 1);
            Incoming in{server.wire().sent};
            TirnSSL_SSLSetIORecv(client.conn(), Feed);
            TirnSSL_SetIOReadCtx(client.conn(), &in);
            // Starts again for each pair of suite and leaf, so that the expected single read
            // belongs to this pair.
            certificateReads = 0;
            int ret = 0;
            // Goes on until all input is taken, as a message over several records needs more than
            // one pass. The limit of 10 stops it if the input is never used up.
            for (int i = 0; i < 10 && in.read < in.data.size(); i++)
                if ((ret = tirn::ProcessIncomingRecord(client.conn())) != 0)
                    break;
            EXPECT_EQ(ret, 0);
            EXPECT_EQ(in.read, in.data.size());
            EXPECT_EQ(certificateReads, 1);
            EXPECT_EQ(client.conn()->serverState, tirn::ServerState::kCertificate);
            EXPECT_EQ(client.conn()->handshake.peerRsaKeyPresent, 1);
        }
    }
}

// ---- the reader's verdicts against openssl's ----

struct OpensslVerdict {
    bool ok;
    std::string output;
};

// Gives openssl the same three parts the client gets: the root as trusted, the intermediate as
// untrusted, since the peer merely sends it, and the leaf to judge. Its exit status is the
// verdict, and the error text is captured from both output streams.
OpensslVerdict OpensslVerify(const std::string& family, const std::string& leaf)
{
    const auto r = tirntest::RunCommand("openssl verify -CAfile '" + chaintest::Path(family + ".root.pem") +
                                        "' -untrusted '" + chaintest::Path(family + ".inter1.pem") + "' '" +
                                        chaintest::Path(leaf + ".pem") + "' 2>&1");
    return {r.status == 0, r.output};
}

// Has openssl judge each leaf and expects the reader to agree in both protocol versions. A refusal
// must also name the same cause, checked by openssl's error number on one side and the return code
// and alert on the other.
TEST_F(CertMessage, VerdictsMatchOpensslVerify)
{
    struct Case {
        const char* leaf;
        int ret;
        const char* opensslError;
        int alert;
    };
    // The space after each number belongs to the text searched for: without it "error 7" would
    // also match a longer number such as 79.
    const Case cases[] = {
        {"leaf2", 0, "", -1},
        {"expired", TC_ERR_ASN_AFTER_DATE, "error 10 ", AD::kCertificateExpired},
        {"wrong", TC_ERR_ASN_NO_SIGNER, "error 20 ", AD::kUnknownCa},
        {"badsig", TC_ERR_ASN_SIG_CONFIRM, "error 7 ", AD::kBadCertificate},
    };
    for (const char* family : {"rsa", "p256", "p384"}) {
        for (const Case& c : cases) {
            const std::string leaf = std::string(family) + "." + c.leaf;
            SCOPED_TRACE(leaf);
            // Asked once per leaf, because the verdict on a chain does not depend on the protocol
            // version that carried it.
            const OpensslVerdict theirs = OpensslVerify(family, leaf);
            for (Version v : {Version::Tls12, Version::Tls13}) {
                Endpoint client(v, false);
                ASSERT_EQ(chaintest::Trust(client.ctx(), std::string(family) + ".root"), 1);
                const int ours = client.Read(Body(Certs({leaf, std::string(family) + ".inter1"}), client.Tls13()));
                EXPECT_EQ(ours == 0, theirs.ok) << theirs.output;
                EXPECT_EQ(ours, c.ret);
                EXPECT_NE(theirs.output.find(c.opensslError), std::string::npos) << theirs.output;
                const std::vector<int> alerts = FatalAlerts(client.wire().sent);
                if (c.alert < 0) {
                    EXPECT_TRUE(alerts.empty());
                } else {
                    // The comparison with a list of one covers both the kind of alert and the fact
                    // that there is no second one.
                    EXPECT_EQ(alerts, std::vector<int>{c.alert});
                    EXPECT_EQ(client.conn()->error, c.ret);
                    EXPECT_TRUE(tirn::HasOption(client.conn(), tirn::Option::Closed));
                }
            }
        }
    }
}

// ---- learning CAs ----

int acceptCalls = 0;
// Accepts whatever it is asked about and counts the questions, which tells the tests how many
// certificates reached a callback.
int AcceptAll(int, VerifyStore*)
{
    acceptCalls++;
    return 1;
}

bool KnownCa(CaManager* cm, const std::string& name)
{
    return credtest::Known(cm, Der(name));
}

// An intermediate the library verified serves later connections.
TEST_F(CertMessage, VerifiedIntermediateIsLearned)
{
    Endpoint first(Version::Tls12, false);
    ASSERT_EQ(chaintest::Trust(first.ctx(), "p256.root"), 1);
    // Trusting the root does not bring in the intermediate, so finding it afterwards can only come
    // from the read in between.
    EXPECT_FALSE(KnownCa(first.ctx()->caManager, "p256.inter1"));
    ASSERT_EQ(first.Read(Body(Certs({"p256.leaf2", "p256.inter1"}), false)), 0);
    EXPECT_TRUE(KnownCa(first.ctx()->caManager, "p256.inter1"));
    // The same context's next connection needs no intermediate.
    SslConnection* next = TirnSSL_NewConnection(first.ctx());
    ASSERT_NE(next, nullptr);
    // The leaf travels alone this time. It verifies only because the manager, shared through the
    // context, has kept its issuer.
    const Bytes body = Body(Certs({"p256.leaf2"}), false);
    uint32_t index = 0;
    EXPECT_EQ(tirn::ReadCertificateMessage(next, body.data(), &index, static_cast<uint32_t>(body.size())), 0);
    TirnSSL_FreeConnection(next);
}

// A CA only a callback accepted verifies the chain it came in, and no
// other: it never joins the shared store.
TEST_F(CertMessage, CallbackAcceptedCaServesItsChainOnly)
{
    Endpoint first(Version::Tls12, false);
    acceptCalls = 0;
    // Set on this connection and not on the context, so the second connection below has no
    // callback that could accept the CA again.
    TirnSSL_SetVerify(first.conn(), TIRN_VERIFY_PEER, AcceptAll);
    EXPECT_EQ(first.Read(Body(Certs({"p256.evilleaf", "p256.evil"}), false)), 0);
    // Asked about the CA only: the leaf verified against it.
    EXPECT_EQ(acceptCalls, 1);
    // The first read succeeded, yet the shared store must not have gained the CA, since other
    // connections of this context look there.
    EXPECT_FALSE(KnownCa(first.ctx()->caManager, "p256.evil"));

    SslConnection* next = TirnSSL_NewConnection(first.ctx());
    ASSERT_NE(next, nullptr);
    // The same leaf without its CA. Had the first read left the CA behind in any place the
    // connections share, this would verify.
    const Bytes body = Body(Certs({"p256.evilleaf"}), false);
    uint32_t index = 0;
    EXPECT_EQ(tirn::ReadCertificateMessage(next, body.data(), &index, static_cast<uint32_t>(body.size())),
              TC_ERR_ASN_NO_SIGNER);
    TirnSSL_FreeConnection(next);
}

// A callback that accepts everything takes an expired leaf; without one it
// fails. Every allocation failure on the way fails cleanly.
TEST_F(CertMessage, CallbackAcceptsExpiredLeaf)
{
    Endpoint client(Version::Tls13, false);
    ASSERT_EQ(chaintest::Trust(client.ctx(), "p384.root"), 1);
    const Bytes body = Body(Certs({"p384.expired", "p384.inter1"}), true);
    TirnSSL_SetVerify(client.conn(), TIRN_VERIFY_PEER, AcceptAll);
    acceptCalls = 0;
    EXPECT_EQ(client.Read(body), 0);
    // One question only, for the leaf: the intermediate verifies against the trusted root, so
    // nobody had to be asked about it.
    EXPECT_EQ(acceptCalls, 1);
    // The key of an accepted leaf is taken over like that of a verified one, since the handshake
    // needs it from here on.
    EXPECT_EQ(client.conn()->handshake.peerEccDsaKeyPresent, 1);
}

// Every allocation on the way may fail: the read fails cleanly, with
// nothing left behind.
TEST_F(CertMessage, AllocationFailures)
{
    const Bytes body = Body(Certs({"rsa.leaf3", "rsa.inter2", "rsa.inter1"}), false);
    int succeeded = 0;
    const long points = tirntest::AllocationFailureSweep([&](long) {
        Endpoint client(Version::Tls12, false);
        // A failure during setup ends the run early. It counts neither as a success nor as a
        // failed read.
        if (!client.Ok() || chaintest::Trust(client.ctx(), "rsa.root") != 1)
            return;
        const int ret = client.Read(body);
        // The reader gives 0 or a negative code; a positive value would be neither success nor an
        // error.
        EXPECT_LE(ret, 0);
        succeeded += ret == 0;
        // At most one and not exactly one: a successful run sends none, and memory for the alert
        // itself may be lacking.
        EXPECT_LE(FatalAlerts(client.wire().sent).size(), 1u);
    });
    EXPECT_GT(points, 10);
    // Only the run in which nothing failed may succeed. A second success would mean that a failed
    // allocation was passed over without notice.
    EXPECT_EQ(succeeded, 1);
}

// ---- the leaf's checks ----

struct LeafRow {
    const char* what;
    Version version;
    // The side that reads the message, so the certificate belongs to the opposite one: a row with
    // true judges a client's certificate.
    bool server;
    const char* leaf;
    int ret;
};

TEST_F(CertMessage, LeafChecks)
{
    // The fixtures are used with both sides or with and without a suite, so that a refusal can be
    // traced to the role and not to the certificate. ku.nosig, for one, is accepted by a TLS 1.2
    // client whose suite is still unknown.
    const LeafRow rows[] = {
        // keyUsage without digitalSignature: TLS 1.3 always signs with it, and
        // so does a TLS 1.2 client certificate
        {"ku 1.3 client", Version::Tls13, false, "ku.nosig", TIRNSSL_ERR_KEY_USAGE_SIGN},
        {"ku 1.3 server", Version::Tls13, true, "ku.nosig", TIRNSSL_ERR_KEY_USAGE_SIGN},
        {"ku 1.2 server", Version::Tls12, true, "ku.nosig", TIRNSSL_ERR_KEY_USAGE_SIGN},
        {"ku 1.2 client, no suite yet", Version::Tls12, false, "ku.nosig", 0},
        // extendedKeyUsage must name the peer's side
        {"eku client at a client", Version::Tls12, false, "eku.client", TIRNSSL_ERR_EXT_KEY_USAGE},
        {"eku server at a client", Version::Tls12, false, "eku.server", 0},
        {"eku server at a server", Version::Tls13, true, "eku.server", TIRNSSL_ERR_EXT_KEY_USAGE},
        {"eku client at a server", Version::Tls13, true, "eku.client", 0},
        // a version 1 client certificate
        {"v1 at a server", Version::Tls12, true, "v1", TC_ERR_ASN_VERSION},
        {"v1 at a client", Version::Tls12, false, "v1", 0},
    };
    for (const LeafRow& r : rows) {
        Endpoint end(r.version, r.server);
        ASSERT_EQ(chaintest::Trust(end.ctx(), "p256.root"), 1);
        EXPECT_EQ(end.Read(Body(Certs({r.leaf}), end.Tls13())), r.ret) << r.what;
        EXPECT_EQ(FatalAlerts(end.wire().sent).size(), r.ret == 0 ? 0u : 1u) << r.what;
    }
    // A TLS 1.2 client whose suite signs with ECDSA needs digitalSignature;
    // one with static ECDH does not.
    for (bool staticEcdh : {false, true}) {
        Endpoint end(Version::Tls12, false);
        ASSERT_EQ(chaintest::Trust(end.ctx(), "p256.root"), 1);
        // No hello has run, so the suite's two fields are filled in by hand. The signature
        // algorithm alone makes digitalSignature necessary, and static ECDH lifts that again
        // because such a suite does not sign with the key.
        end.conn()->cipherSpec.sigAlgo = tirn::SignatureAlgorithm::kEcdsa;
        end.conn()->cipherSpec.staticEcdh = staticEcdh;
        EXPECT_EQ(end.Read(Body(Certs({"ku.nosig"}), false)), staticEcdh ? 0 : TIRNSSL_ERR_KEY_USAGE_SIGN);
    }
}

TEST_F(CertMessage, HostNameAndKeySizes)
{
    struct Row {
        const char* what;
        const char* domain;
        // Put into domainCheckFailed, the mark of a name that could not be stored. The read must
        // then fail even though there is no name to compare, or the missing check would go
        // unnoticed.
        bool failDomain;
        bool verifyNone;
        // In bits, as the setters take them; 0 asks for no minimum. 384 bits are 48 bytes, which a
        // P-256 key with its 32 does not reach.
        int minRsaBits, minEccBits;
        const char* family;
        int ret;
    };
    const Row rows[] = {
        {"host matches", "localhost", false, false, 0, 0, "p256", 0},
        {"host by address", "127.0.0.1", false, false, 0, 0, "p256", 0},
        {"host mismatch", "other.example", false, false, 0, 0, "p256", TIRNSSL_ERR_DOMAIN_MISMATCH},
        {"host wildcard refused", "x.localhost", false, false, 0, 0, "p256", TIRNSSL_ERR_DOMAIN_MISMATCH},
        {"lost domain name", nullptr, true, false, 0, 0, "p256", TIRNSSL_ERR_MEMORY},
        {"no check without verification", "other.example", false, true, 0, 0, "p256", 0},
        {"ECC key too small", nullptr, false, false, 0, 384, "p256", TIRNSSL_ERR_ECC_KEY_SIZE},
        {"ECC key large enough", nullptr, false, false, 0, 384, "p384", 0},
        {"RSA key too small", nullptr, false, false, 3072, 0, "rsa", TIRNSSL_ERR_RSA_KEY_SIZE},
        {"RSA key large enough", nullptr, false, false, 2048, 0, "rsa", 0},
    };
    for (const Row& r : rows) {
        Endpoint end(Version::Tls12, false);
        ASSERT_EQ(chaintest::Trust(end.ctx(), std::string(r.family) + ".root"), 1);
        if (r.domain != nullptr) {
            ASSERT_EQ(TirnSSL_CheckDomainName(end.conn(), r.domain), 1);
        }
        end.conn()->domainCheckFailed = r.failDomain;
        if (r.verifyNone)
            TirnSSL_SetVerify(end.conn(), TIRN_VERIFY_NONE, nullptr);
        // Set on the connection after it was made, so these limits apply to the leaf it reads and
        // leave the context as it was.
        ASSERT_EQ(TirnSSL_SetMinRsaKeySize(end.conn(), static_cast<short>(r.minRsaBits)), 1);
        ASSERT_EQ(TirnSSL_SetMinEccKeySize(end.conn(), static_cast<short>(r.minEccBits)), 1);
        EXPECT_EQ(end.Read(Body(Certs({std::string(r.family) + ".leaf1"}), false)), r.ret) << r.what;
    }
}

// ---- no certificate, too many, bad messages ----

TEST_F(CertMessage, EmptyList)
{
    struct Row {
        const char* what;
        Version version;
        bool server;
        bool mutualAuth;
        bool failNoCert;
        int ret;
        int alert;
    };
    // The alert depends on version and side. A server that insists on a certificate sends
    // handshake_failure in TLS 1.2 and certificate_required in TLS 1.3, and a TLS 1.3 client
    // treats an empty list from a server as a message it cannot decode.
    const Row rows[] = {
        {"server, required, 1.2", Version::Tls12, true, true, false, TIRNSSL_ERR_NO_PEER_CERT, AD::kHandshakeFailure},
        {"server, required, 1.3", Version::Tls13, true, true, false, TIRNSSL_ERR_NO_PEER_CERT,
         AD::kCertificateRequired},
        {"server, fail-no-cert, 1.3", Version::Tls13, true, false, true, TIRNSSL_ERR_NO_PEER_CERT,
         AD::kCertificateRequired},
        {"server, fail-no-cert, 1.2 (checked later)", Version::Tls12, true, false, true, 0, -1},
        {"server, optional", Version::Tls13, true, false, false, 0, -1},
        {"client, 1.2", Version::Tls12, false, false, false, TIRNSSL_ERR_NO_PEER_CERT, AD::kHandshakeFailure},
        {"client, 1.3", Version::Tls13, false, false, false, TIRNSSL_ERR_NO_PEER_CERT, AD::kDecodeError},
    };
    for (const Row& r : rows) {
        Endpoint end(r.version, r.server);
        if (r.mutualAuth) {
            ASSERT_EQ(TirnSSL_RequireMutualAuth(end.conn(), 1), 0);
        }
        tirn::SetOption(end.conn(), tirn::Option::FailNoCert, r.failNoCert);
        // The body is well formed and merely has no entries, so the decision falls after the
        // split, on what this side requires.
        EXPECT_EQ(end.Read(Body({}, end.Tls13())), r.ret) << r.what;
        const std::vector<int> alerts = FatalAlerts(end.wire().sent);
        if (r.alert < 0)
            EXPECT_TRUE(alerts.empty()) << r.what;
        else
            EXPECT_EQ(alerts, std::vector<int>{r.alert}) << r.what;
    }
}

TEST_F(CertMessage, BadMessagesGetOneAlert)
{
    const Bytes leaf = Der("p256.leaf1");
    Bytes cutCert = leaf;
    // The certificate loses its last ten bytes before the body is built, so the lengths in the
    // message agree with it. The length inside the DER is what no longer fits, and the split
    // cannot notice that.
    cutCert.resize(leaf.size() - 10);
    Bytes junk(200, 0x30);
    struct Row {
        const char* what;
        Version version;
        Bytes body;
        int verifyDepth;
        int ret;
        int alert;
    };
    // The rows fail at different stages. 00 01 00 announces a list of 256 bytes with two behind it
    // and fails in the split, as do the bad context and the long chains; the cut and junk
    // certificates pass the split and fail when they are decoded.
    const Row rows[] = {
        {"truncated list", Version::Tls12, Bytes{0, 1, 0, 0, 0}, 9, TIRNSSL_ERR_BUFFER, AD::kDecodeError},
        {"empty entry", Version::Tls12, Bytes{0, 0, 3, 0, 0, 0}, 9, TIRNSSL_ERR_BUFFER, AD::kDecodeError},
        {"context", Version::Tls13, Bytes{1, 7, 0, 0, 0}, 9, TIRNSSL_ERR_CERT_CONTEXT, AD::kIllegalParameter},
        {"ten certificates", Version::Tls12, Body(std::vector<Bytes>(10, leaf), false), 9, TIRNSSL_ERR_CHAIN_DEPTH,
         AD::kBadCertificate},
        {"over the verify depth", Version::Tls13, Body(Certs({"p256.leaf3", "p256.inter2", "p256.inter1"}), true), 2,
         TIRNSSL_ERR_CHAIN_DEPTH, AD::kBadCertificate},
        {"leaf cut short", Version::Tls12, Body({cutCert}, false), 9, TC_ERR_ASN_PARSE, AD::kBadCertificate},
        {"leaf of junk", Version::Tls13, Body({junk}, true), 9, TC_ERR_ASN_PARSE, AD::kBadCertificate},
        {"CA of junk", Version::Tls12, Body({leaf, junk}, false), 9, TC_ERR_ASN_PARSE, AD::kBadCertificate},
    };
    for (const Row& r : rows) {
        Endpoint end(r.version, false);
        ASSERT_EQ(chaintest::Trust(end.ctx(), "p256.root"), 1);
        // The connection took over its depth when it was made, so changing the context alone would
        // come too late; the next line sets the connection's copy as well.
        TirnSSL_CTX_SetVerifyDepth(end.ctx(), r.verifyDepth);
        end.conn()->verifyDepth = static_cast<uint8_t>(r.verifyDepth);
        EXPECT_EQ(end.Read(r.body), r.ret) << r.what;
        EXPECT_EQ(FatalAlerts(end.wire().sent), std::vector<int>{r.alert}) << r.what;
        // The code stays on the connection too, where it can be read after the call has returned.
        EXPECT_EQ(end.conn()->error, r.ret) << r.what;
        // A second failure on the closed connection sends nothing more.
        EXPECT_EQ(end.Read(r.body), r.ret) << r.what;
        EXPECT_EQ(FatalAlerts(end.wire().sent).size(), 1u) << r.what;
    }
}

// Two failing CAs, then a failing leaf: still one alert, for the verdict
// that ends the read.
TEST_F(CertMessage, OneAlertForManyFailures)
{
    Endpoint client(Version::Tls12, false);
    // Nothing trusted: every certificate lacks its signer.
    const int ret = client.Read(Body(Certs({"rsa.leaf3", "rsa.inter2", "rsa.inter1"}), false));
    EXPECT_EQ(ret, TC_ERR_ASN_NO_SIGNER);
    EXPECT_EQ(FatalAlerts(client.wire().sent), std::vector<int>{AD::kUnknownCa});
}

TEST_F(CertMessage, ServerRefusesCertificateAfterHandshake)
{
    Endpoint server(Version::Tls13, true);
    // Puts the connection into the state after a finished handshake without running one. The chain
    // is sound, so the time of its arrival is the only thing wrong with it.
    server.conn()->handshakeState = tirn::kHandshakeDone;
    EXPECT_EQ(server.Read(Body(Certs({"p256.leaf2"}), true)), TIRNSSL_ERR_CERT_CONTEXT);
    // The alert names the unexpected message, although the code returned is the one otherwise used
    // for a bad request context.
    EXPECT_EQ(FatalAlerts(server.wire().sent), std::vector<int>{AD::kUnexpectedMessage});
}

// A manager callback that rejects wins over the connection's acceptance.
int RejectAll(int, VerifyStore*)
{
    // Refuses even a certificate that verified, because it does not look at the verdict it is
    // given.
    return 0;
}

TEST_F(CertMessage, ManagerVetoWins)
{
    Endpoint client(Version::Tls12, false);
    ASSERT_EQ(chaintest::Trust(client.ctx(), "p256.root"), 1);
    TirnSSL_CaManagerSetVerify(client.ctx()->caManager, RejectAll);
    TirnSSL_SetVerify(client.conn(), TIRN_VERIFY_PEER, AcceptAll);
    // The leaf verifies against the trusted root and the connection's callback accepts everything,
    // so the refusal can only be the manager's.
    EXPECT_EQ(client.Read(Body(Certs({"p256.leaf1"}), false)), TIRNSSL_ERR_VERIFY_CERT);
    EXPECT_EQ(FatalAlerts(client.wire().sent), std::vector<int>{AD::kBadCertificate});
    TirnSSL_CaManagerSetVerify(client.ctx()->caManager, nullptr);
}

// A CA the callback vetoed ends the read at the leaf with the CA's verdict.
TEST_F(CertMessage, CaVetoEndsAtTheLeaf)
{
    Endpoint client(Version::Tls12, false);
    ASSERT_EQ(chaintest::Trust(client.ctx(), "p256.root"), 1);
    // Here the refusing callback belongs to the connection. It leaves the failed CA's own error
    // standing, so the read ends with the missing signer and not with TIRNSSL_ERR_VERIFY_CERT.
    TirnSSL_SetVerify(client.conn(), TIRN_VERIFY_PEER, RejectAll);
    // p256.other is a root nobody trusts, sent above a good chain.
    EXPECT_EQ(client.Read(Body(Certs({"p256.leaf2", "p256.inter1", "p256.other"}), false)), TC_ERR_ASN_NO_SIGNER);
    // The alert also follows the CA's verdict, although the leaf and its intermediate lead to the
    // trusted root without the extra certificate.
    EXPECT_EQ(FatalAlerts(client.wire().sent), std::vector<int>{AD::kUnknownCa});
}

} // namespace
