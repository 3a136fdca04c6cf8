// The TLS 1.0-1.2 message parsers on their own: a valid body of each kind
// is read whole; every shorter body and every length field inflated to its
// largest value is refused or read within its bytes (each body is parsed
// from a block of exactly its size, so a read past it is an error under the
// sanitizers); and the fields come out as written.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "handshake/messages.h"
#include "keys/suites.h"
#include "tirnssl/error.h"

namespace {

using Bytes = std::vector<uint8_t>;
using tirn::ByteView;

// Parses a body; 0 with *used, or a code.
using Parser = std::function<int(ByteView body, uint32_t* used)>;

// One length prefix inside a body: the offset of its first byte and how many bytes it spans.
// InflatedLengthsAreRefused overwrites exactly these bytes, so an offset that is off by one would
// corrupt a neighbouring field instead.
struct LengthField {
    size_t at;
    int width;
};

// A table row for the parameterised tests: a valid body, the parser that reads it, and where its
// length prefixes sit. The offsets are counted by hand, so a change to the body must be matched in
// its lengths.
struct Message {
    const char* name;
    Bytes body;
    Parser parse;
    std::vector<LengthField> lengths;
};

Bytes Random()
{
    // Parentheses matter here: this is 32 copies of 0xa5, while braces would make a two-byte
    // vector. The fixed value keeps each run the same.
    return Bytes(32, 0xa5);
}

// Joins the parts in order. A braced part is a list of byte values, so {32} is the single length
// byte 32, whereas Bytes(32, 7) is 32 bytes of 7.
Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Two suites, one compression method and two empty extensions; the extension block's length of 8
// counts two entries of four bytes each.
const Bytes kClientHello = Concat({{3, 3}, Random(), {32}, Bytes(32, 7), {0, 4, 0xc0, 0x2f, 0x00, 0xff}, {1, 0},
                                   {0, 8, 0x00, 0x17, 0, 0, 0x00, 0x16, 0, 0}});
const Bytes kServerHello =
    Concat({{3, 3}, Random(), {32}, Bytes(32, 9), {0xc0, 0x2f, 0}, {0, 5, 0xff, 0x01, 0, 1, 0}});
const Bytes kDhParams = Concat({{0, 3, 1, 2, 3}, {0, 1, 2}, {0, 2, 9, 9}, {4, 1, 0, 3, 0xaa, 0xbb, 0xcc}});
// The first eight bytes are the key exchange parameters (curve type 3, group 23, a four-byte
// point), then come the two scheme bytes and a signature with its two-byte length.
const Bytes kEcdhParams = Concat({{3, 0, 23, 4, 4, 1, 2, 3}, {8, 4, 0, 2, 0x30, 0}});
// Without TLS 1.2 there are no scheme bytes, so the signature's length follows the point directly,
// at offset 6 rather than 8.
const Bytes kEcdhParamsTls11 = Concat({{3, 0, 24, 2, 4, 1}, {0, 1, 0x30}});
const Bytes kCertificateRequest = {1, 64, 0, 4, 4, 1, 4, 3, 0, 6, 0, 1, 0x30, 0, 1, 0x31};
const Bytes kCertificateRequestTls11 = {2, 1, 64, 0, 0};
const Bytes kKeyExchangeEcdhe = {3, 4, 1, 2};
const Bytes kKeyExchangeDhe = {0, 2, 7, 7};
const Bytes kCertificateVerify = {4, 1, 0, 3, 1, 2, 3};

int Hello(ByteView b, uint32_t* used)
{
    tirn::ClientHelloMsg m;
    return tirn::ParseClientHello(b, &m, used);
}

int ServerHello(ByteView b, uint32_t* used)
{
    tirn::ServerHelloMsg m;
    return tirn::ParseServerHello(b, &m, used);
}

Parser KeyExchange(uint8_t kea, bool tls12)
{
    // The capture is by value because the returned parser is kept in kMessages and runs long after
    // kea and tls12 have gone out of scope.
    return [=](ByteView b, uint32_t* used) {
        tirn::ServerKeyExchangeMsg m;
        return tirn::ParseServerKeyExchange(b, kea, false, tls12, &m, used);
    };
}

Parser Request(bool tls12)
{
    return [=](ByteView b, uint32_t* used) {
        tirn::CertificateRequestMsg m;
        return tirn::ParseCertificateRequest(b, tls12, &m, used);
    };
}

Parser ClientKeyExchange(uint8_t kea)
{
    return [=](ByteView b, uint32_t* used) {
        tirn::ClientKeyExchangeMsg m;
        return tirn::ParseClientKeyExchange(b, kea, &m, used);
    };
}

int Verify(ByteView b, uint32_t* used)
{
    tirn::CertificateVerifyMsg m;
    return tirn::ParseCertificateVerify(b, true, &m, used);
}

// Must stay below the bodies it copies, since objects in one source file are initialised in the
// order they are defined. For ClientHello the offsets come out as 2 + 32 = 34 for the session id,
// 34 + 1 + 32 = 67 for the suites, 67 + 2 + 4 = 73 for compression and 73 + 1 + 1 = 75 for the
// extensions.
const Message kMessages[] = {
    {"ClientHello", kClientHello, Hello, {{34, 1}, {67, 2}, {73, 1}, {75, 2}}},
    {"ServerHello", kServerHello, ServerHello, {{34, 1}, {70, 2}}},
    {"DheServerKeyExchange", kDhParams, KeyExchange(tirn::kKeaDhe, true), {{0, 2}, {5, 2}, {8, 2}, {14, 2}}},
    {"EcdheServerKeyExchange", kEcdhParams, KeyExchange(tirn::kKeaEcdhe, true), {{3, 1}, {10, 2}}},
    {"EcdheServerKeyExchangeTls11", kEcdhParamsTls11, KeyExchange(tirn::kKeaEcdhe, false), {{3, 1}, {6, 2}}},
    {"CertificateRequest", kCertificateRequest, Request(true), {{0, 1}, {2, 2}, {8, 2}, {10, 2}, {13, 2}}},
    {"CertificateRequestTls11", kCertificateRequestTls11, Request(false), {{0, 1}, {3, 2}}},
    {"EcdheClientKeyExchange", kKeyExchangeEcdhe, ClientKeyExchange(tirn::kKeaEcdhe), {{0, 1}}},
    {"DheClientKeyExchange", kKeyExchangeDhe, ClientKeyExchange(tirn::kKeaDhe), {{0, 2}}},
    {"CertificateVerify", kCertificateVerify, Verify, {{2, 2}}},
};

int ParseCopy(const Message& m, const Bytes& body, uint32_t* used)
{
    // An exact heap block: one byte read past it is caught.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[body.size() > 0 ? body.size() : 1]);
    std::copy(body.begin(), body.end(), copy.get());
    return m.parse({copy.get(), static_cast<uint32_t>(body.size())}, used);
}

class Messages12 : public ::testing::TestWithParam<Message> {};

TEST_P(Messages12, WholeBodyIsReadToItsEnd)
{
    const Message& m = GetParam();
    uint32_t used = 0;
    ASSERT_EQ(ParseCopy(m, m.body, &used), 0);
    // A return of 0 is not enough: a parser that stopped early and left trailing bytes would show
    // up only here.
    EXPECT_EQ(used, m.body.size());
}

TEST_P(Messages12, TruncatedBodiesStayInside)
{
    const Message& m = GetParam();
    // Runs from the empty body up to one byte short of the whole. ClientHello cut to 75 bytes, for
    // instance, ends right after its compression methods.
    for (size_t n = 0; n < m.body.size(); n++) {
        const Bytes cut(m.body.begin(), m.body.begin() + static_cast<std::ptrdiff_t>(n));
        uint32_t used = 0;
        const int ret = ParseCopy(m, cut, &used);
        // A shorter body may still be a whole message (a hello without its
        // extension block); then it is read to its end and no further.
        if (ret == 0)
            EXPECT_LE(used, n) << "length " << n;
        else
            EXPECT_LT(ret, 0);
    }
}

TEST_P(Messages12, InflatedLengthsAreRefused)
{
    const Message& m = GetParam();
    for (const LengthField& f : m.lengths) {
        // A fresh copy for each field, so that just one length is wrong at a time. The value
        // becomes 255 or 65535, more than any of these short bodies holds.
        Bytes body = m.body;
        for (int i = 0; i < f.width; i++)
            body[f.at + static_cast<size_t>(i)] = 0xff;
        uint32_t used = 0;
        EXPECT_LT(ParseCopy(m, body, &used), 0) << "length at " << f.at;
    }
}

// GoogleTest builds test names from this, so each name in kMessages must be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Kinds, Messages12, ::testing::ValuesIn(kMessages),
                         [](const ::testing::TestParamInfo<Message>& i) { return std::string(i.param.name); });

// The fields as they came, and what the parsers refuse by value.
TEST(Messages12Fields, ClientHello)
{
    tirn::ClientHelloMsg m;
    uint32_t used = 0;
    ASSERT_EQ(tirn::ParseClientHello({kClientHello.data(), static_cast<uint32_t>(kClientHello.size())}, &m, &used),
              0);
    EXPECT_EQ(m.version.major, 3);
    EXPECT_EQ(m.version.minor, 3);
    EXPECT_EQ(m.sessionId.size, 32u);
    // Sizes are in bytes, not entries: two suites of two bytes each.
    EXPECT_EQ(m.suites.size, 4u);
    EXPECT_EQ(m.compression.size, 1u);
    EXPECT_TRUE(m.hasExtensions);
    EXPECT_EQ(m.extensions.size, 8u);
}

TEST(Messages12Fields, SuiteListLimits)
{
    // 300 bytes is the longest list accepted here, 302 is even but over the limit, and 3 cannot be
    // split into two-byte suites. The body really carries that many bytes, so the refusals are not
    // due to truncation.
    for (const size_t bytes : {size_t{300}, size_t{302}, size_t{3}}) {
        Bytes b = Concat({{3, 3}, Random(), {0}, {static_cast<uint8_t>(bytes >> 8), static_cast<uint8_t>(bytes)},
                          Bytes(bytes, 0x2f), {1, 0}});
        tirn::ClientHelloMsg m;
        uint32_t used = 0;
        const int ret = tirn::ParseClientHello({b.data(), static_cast<uint32_t>(b.size())}, &m, &used);
        EXPECT_EQ(ret, bytes == 300 ? 0 : TIRNSSL_ERR_BUFFER) << bytes << " bytes of suites";
    }
}

TEST(Messages12Fields, ServerKeyExchangeCurveTypeAndScheme)
{
    Bytes explicitCurve = kEcdhParams;
    // Only the curve type changes, from 3 to 1, so the specific code shows that this byte was what
    // got refused.
    explicitCurve[0] = 1;
    tirn::ServerKeyExchangeMsg m;
    uint32_t used = 0;
    EXPECT_EQ(tirn::ParseServerKeyExchange({explicitCurve.data(), static_cast<uint32_t>(explicitCurve.size())},
                                           tirn::kKeaEcdhe, false, true, &m, &used),
              TIRNSSL_ERR_ECC_CURVE_TYPE);
    ASSERT_EQ(tirn::ParseServerKeyExchange({kEcdhParams.data(), static_cast<uint32_t>(kEcdhParams.size())},
                                           tirn::kKeaEcdhe, false, true, &m, &used),
              0);
    EXPECT_EQ(m.group, 23);
    // Curve type, two group bytes, the point's length byte and its four bytes: 1 + 2 + 1 + 4 = 8,
    // stopping before the scheme.
    EXPECT_EQ(m.params.size, 8u);
    // 08 04: RSA-PSS with an RSA key and SHA-256.
    EXPECT_EQ(m.scheme.sig, tirn::kSigRsaPss);
    EXPECT_EQ(m.scheme.hash, 4);
}

TEST(Messages12Fields, SchemeBytes)
{
    struct Row {
        uint8_t first, second;
        tirn::SigScheme scheme;
    };
    // Two layouts: with 4 or 5 first, the bytes are hash then signature; with 8 first, the second
    // byte selects both, so 8, 9 gives hash 4 and 8, 11 gives hash 6.
    const Row rows[] = {
        {4, 1, {4, tirn::SignatureAlgorithm::kRsa}},      {5, 3, {5, tirn::SignatureAlgorithm::kEcdsa}},
        {8, 4, {4, tirn::kSigRsaPss}},                    {8, 6, {6, tirn::kSigRsaPss}},
        {8, 9, {4, tirn::kSigRsaPssPss}},                 {8, 11, {6, tirn::kSigRsaPssPss}},
    };
    for (const Row& r : rows) {
        const tirn::SigScheme s = tirn::DecodeScheme(r.first, r.second);
        EXPECT_EQ(s.hash, r.scheme.hash);
        EXPECT_EQ(s.sig, r.scheme.sig);
        // Encoding back must restore the original pair, which fails if two schemes are merged
        // while decoding.
        uint8_t back[2];
        tirn::EncodeScheme(s, back);
        EXPECT_EQ(back[0], r.first);
        EXPECT_EQ(back[1], r.second);
    }
}

TEST(Messages12Fields, CertificateVerifySignatureLimit)
{
    for (const size_t size : {size_t{512}, size_t{513}}) {
        // The length is written high byte first: 512 becomes 2, 0 and 513 becomes 2, 1. Both
        // bodies are complete, so only the size limit tells them apart.
        Bytes b = {4, 1, static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
        b.insert(b.end(), size, 1);
        tirn::CertificateVerifyMsg m;
        uint32_t used = 0;
        EXPECT_EQ(tirn::ParseCertificateVerify({b.data(), static_cast<uint32_t>(b.size())}, true, &m, &used),
                  size == 512 ? 0 : TIRNSSL_ERR_BUFFER);
    }
}

TEST(Messages12Fields, FinishedSize)
{
    const Bytes twelve(12, 1), eleven(11, 1), thirteen(13, 1);
    ByteView v;
    EXPECT_EQ(tirn::ParseFinished({twelve.data(), 12}, 12, &v), 0);
    EXPECT_EQ(tirn::ParseFinished({eleven.data(), 11}, 12, &v), TIRNSSL_ERR_BUFFER);
    // A longer body is refused too, rather than read as twelve bytes with one left over.
    EXPECT_EQ(tirn::ParseFinished({thirteen.data(), 13}, 12, &v), TIRNSSL_ERR_BUFFER);
}

} // namespace
