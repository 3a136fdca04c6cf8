// DH parameters on contexts and server connections: OpenSSL's files in
// both forms, the RFC 7919 group, the size limits, primes that fail, and
// failures that must leave the earlier parameters in place.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "alloc.h"
#include "creds.h"
#include "tirncrypt/error.h"

namespace {

using namespace credtest;
using tirntest::FromHex;
using O = tirn::Option;

// RFC 7919, Appendix A.1: the ffdhe2048 prime.
const char* const kFfdhe2048 =
    "FFFFFFFF FFFFFFFF ADF85458 A2BB4A9A AFDC5620 273D3CF1"
    "D8B9C583 CE2D3695 A9E13641 146433FB CC939DCE 249B3EF9"
    "7D2FE363 630C75D8 F681B202 AEC4617A D3DF1ED5 D5FD6561"
    "2433F51F 5F066ED0 85636555 3DED1AF3 B557135E 7F57C935"
    "984F0C70 E0E68B77 E2A689DA F3EFE872 1DF158A1 36ADE735"
    "30ACCA4F 483A797A BC0AB182 B324FB61 D108A94B B2C8E3FB"
    "B96ADAB7 60D7F468 1D4F42A3 DE394DF4 AE56EDE7 6372BB19"
    "0B07A7C8 EE0A6D70 9E02FCE1 CDF7E2EC C03404CD 28342F61"
    "9172FE9C E98583FF 8E4F1232 EEF28183 C3FE3B1B 4C6FAD73"
    "3BB5FCBC 2EC22005 C58EF183 7D1683B2 C6F34A26 C1B2EFFA"
    "886B4238 61285C97 FFFFFFFF FFFFFFFF";

// Builds one DER element from tag, length and content. Lengths below 128 take a single byte, up to
// 255 they take 0x81 and one byte, and above that 0x82 and two bytes. A content of 515 bytes
// (0x0203) is therefore written with the length 82 02 03. The content must stay below 65536 bytes,
// as two bytes hold no more.
Bytes Der(uint8_t tag, const Bytes& content)
{
    Bytes out{tag};
    const size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else if (n < 0x100) {
        out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
    } else {
        out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// DER SEQUENCE { INTEGER p, INTEGER g } of unsigned values.
Bytes DhParamsDer(const Bytes& p, const Bytes& g)
{
    // DER integers are signed. A value whose top bit is set, such as a prime starting with 0xff,
    // needs a zero byte in front or it would read as negative. This makes a 514-byte value of 0xff
    // bytes 515 bytes of content.
    auto integer = [](Bytes v) {
        if (!v.empty() && (v[0] & 0x80))
            v.insert(v.begin(), 0);
        return Der(0x02, v);
    };
    return Der(0x30, credtest::Cat(integer(p), integer(g)));
}

// Unsigned big-endian product, for a composite without small factors.
Bytes Multiply(const Bytes& a, const Bytes& b)
{
    // Column sums come first and carries later. A column holds at most min(a, b) products of 255 *
    // 255, so two 256-byte numbers reach about 16.6 million, far inside 32 bits.
    std::vector<uint32_t> acc(a.size() + b.size(), 0);
    // With the most significant byte first, byte i times byte j has its low part at i + j + 1.
    // Index 0 receives no product and is filled by the last carry alone.
    for (size_t i = 0; i < a.size(); i++)
        for (size_t j = 0; j < b.size(); j++)
            acc[i + j + 1] += uint32_t{a[i]} * b[j];
    Bytes out(acc.size());
    uint32_t carry = 0;
    // Goes from the lowest byte upwards, keeping 8 bits and passing on the rest. For 0xff * 0xff
    // the sums are {0, 65025}; 65025 is 0xfe01, so out[1] is 0x01 and the carry 0xfe becomes
    // out[0]. The result always has a.size() + b.size() bytes, with a leading zero if the product
    // is shorter.
    for (size_t k = acc.size(); k-- > 0;) {
        const uint32_t v = acc[k] + carry;
        out[k] = static_cast<uint8_t>(v);
        carry = v >> 8;
    }
    return out;
}

// The prime of a parameter file as `openssl asn1parse` prints it.
Bytes OpensslPrime(const std::string& name)
{
    const auto r = tirntest::RunCommand("openssl asn1parse -in '" + Path(name) + "'");
    // The prime comes before the generator in the sequence, so the first INTEGER is the one
    // wanted.
    const size_t integer = r.output.find("INTEGER");
    // The search starts at the type name because the same output line has colons before it. If the
    // name was not found the search starts at npos and finds nothing, so one test after the three
    // searches is enough.
    const size_t colon = r.output.find(':', integer);
    const size_t end = r.output.find('\n', colon);
    if (integer == std::string::npos || colon == std::string::npos)
        return Bytes();
    return FromHex(r.output.substr(colon + 1, end - colon - 1));
}

// Returns a copy, so a value taken before a load can still be compared after the load has replaced
// the context's buffer. Empty means that no prime is set.
Bytes Prime(const SslContext* ctx)
{
    return ctx->dhP == nullptr ? Bytes() : Bytes(ctx->dhP, ctx->dhP + ctx->dhPSz);
}

// The connection keeps its parameters in the handshake state, apart from the context's fields.
Bytes Prime(const SslConnection* conn)
{
    const tirn::HandshakeState& hs = conn->handshake;
    return hs.dhP == nullptr ? Bytes() : Bytes(hs.dhP, hs.dhP + hs.dhPSz);
}

// Takes the suite 0x00 0x9f as the sign that DHE is on offer. Suites are two bytes each, so the
// step of two keeps the second byte of one suite from being matched with the first byte of the
// next.
bool OffersDhe(const SslConnection* conn)
{
    for (int i = 0; i + 1 < conn->handshake.suites->suiteSz; i += 2)
        if (conn->handshake.suites->suites[i] == 0x00 && conn->handshake.suites->suites[i + 1] == 0x9f)
            return true;
    return false;
}

// Every test here starts from a context with the RSA certificate and key already loaded, so the
// tests themselves only deal with the parameters.
class DhParams : public credtest::ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be asked for here before the context is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(credtest::LoadPair(ctx_, "rsa.crt.pem", "rsa.p8.pem"));
    }
};

} // namespace

TEST_F(DhParams, Ffdhe2048EqualsRfc7919)
{
    const Bytes rfc = FromHex(kFfdhe2048);
    for (const auto& [file, format] : {std::pair{"ffdhe2048.pem", kPem}, std::pair{"ffdhe2048.der", kDer}}) {
        SCOPED_TRACE(file);
        // Each format gets a new context, so the DER round cannot pass on parameters left by the
        // PEM round.
        Context ctx(TirnSSL_Tls12ServerMethod());
        ASSERT_TRUE(credtest::LoadPair(ctx, "rsa.crt.pem", "rsa.p8.pem"));
        // Made before the context has parameters: it first shows the suite list without DHE, and
        // later shows that setting parameters on the connection itself adds the suite.
        Connection plain(ctx);
        ASSERT_NE(plain.get(), nullptr);
        EXPECT_FALSE(OffersDhe(plain)) << "no DHE without parameters";

        EXPECT_EQ(TirnSSL_CTX_SetDhParamsFile(ctx, Path(file).c_str(), format), 1);
        EXPECT_EQ(Prime(ctx.get()), rfc);
        EXPECT_EQ(Bytes(ctx->dhG, ctx->dhG + ctx->dhGSz), Bytes{2});
        EXPECT_TRUE(tirn::HasOption(ctx.get(), O::DhParams));
        // Loading into a context tests the prime at once and records that. The same load into a
        // connection below only leaves the key test switched on.
        EXPECT_TRUE(tirn::HasOption(ctx.get(), O::DhValidated));

        EXPECT_EQ(TirnSSL_SetDhParamsFile(plain, Path(file).c_str(), format), 1);
        EXPECT_EQ(Prime(plain.get()), rfc);
        EXPECT_TRUE(tirn::HasOption(plain.get(), O::DhParams));
        EXPECT_TRUE(tirn::HasOption(plain.get(), O::DhKeyTest));
        EXPECT_FALSE(tirn::HasOption(plain.get(), O::DhValidated)) << "the handshake tests a connection's prime";
        EXPECT_TRUE(OffersDhe(plain));

        // A connection made now takes the context's tested parameters.
        Connection later(ctx);
        ASSERT_NE(later.get(), nullptr);
        EXPECT_EQ(Prime(later.get()), rfc);
        EXPECT_TRUE(tirn::HasOption(later.get(), O::DhValidated));
    }
}

TEST_F(DhParams, OpensslPrimesLoadIntoBothForms)
{
    for (const char* name : {"dh1024", "dh2048"}) {
        SCOPED_TRACE(name);
        const std::string pem = std::string(name) + ".pem";
        const std::string der = std::string(name) + ".der";
        // The expected value comes from the openssl tool and not from the library's own parser, so
        // a parsing mistake cannot hide on both sides of the comparison.
        const Bytes expected = OpensslPrime(pem);
        // Stops if the tool's output could not be read, since the comparisons below would then
        // mean nothing.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(TirnSSL_CTX_SetDhParamsFile(ctx_, Path(pem).c_str(), kPem), 1);
        EXPECT_EQ(Prime(ctx_), expected);
        const Bytes derBytes = File(der);
        EXPECT_EQ(TirnSSL_CTX_SetDhParamsBuffer(ctx_, derBytes.data(), Size(derBytes), kDer), 1);
        EXPECT_EQ(Prime(ctx_), expected);

        Connection conn(ctx_);
        ASSERT_NE(conn.get(), nullptr);
        const Bytes pemBytes = File(pem);
        EXPECT_EQ(TirnSSL_SetDhParamsBuffer(conn, pemBytes.data(), Size(pemBytes), kPem), 1);
        EXPECT_EQ(Prime(conn.get()), expected);
        EXPECT_EQ(TirnSSL_SetDhParamsFile(conn, Path(der).c_str(), kDer), 1);
        EXPECT_EQ(Prime(conn.get()), expected);
    }
}

// The limits are tested on the whole value: 65544 does not wrap to 8.
TEST_F(DhParams, SizeLimitsAreRangeTestedInFull)
{
    Connection conn(ctx_);
    ASSERT_NE(conn.get(), nullptr);
    // Pairs each setter with the field it writes, so that the same rows run against all four
    // limits. The lambdas hold references to conn and the fixture, and must not outlive this test.
    struct Setter {
        const char* what;
        std::function<int(int)> set;
        std::function<uint16_t()> get;
    } setters[] = {
        {"context min", [&](int b) { return TirnSSL_CTX_SetMinDhKeySize(ctx_, b); }, [&] { return ctx_->minDhKeySz; }},
        {"context max", [&](int b) { return TirnSSL_CTX_SetMaxDhKeySize(ctx_, b); }, [&] { return ctx_->maxDhKeySz; }},
        {"connection min", [&](int b) { return TirnSSL_SetMinDhKeySize(conn, b); }, [&] { return conn->minDhKeySz; }},
        {"connection max", [&](int b) { return TirnSSL_SetMaxDhKeySize(conn, b); }, [&] { return conn->maxDhKeySz; }},
    };
    // The order of the rows matters, because a refused value must leave what the row before it
    // stored. 16000 bits store 2000 bytes, and the next four rows, all refused, still expect 2000.
    // 16008 is one byte too many, and 1020 is not a whole number of bytes. Zero is accepted and
    // stored as 0.
    struct Row {
        int bits;
        int ret;
        uint16_t stored; // bytes afterwards
    } rows[] = {
        {16000, 1, 2000}, {16008, TC_ERR_BAD_ARG, 2000}, {1020, TC_ERR_BAD_ARG, 2000}, {65544, TC_ERR_BAD_ARG, 2000},
        {-8, TC_ERR_BAD_ARG, 2000}, {2048, 1, 256},      {0, 1, 0},                     {1024, 1, 128},
    };
    // Each setter runs the full list, so a minimum ends at 128 bytes. The maximum that follows
    // still accepts 0, which shows that the two limits are not compared with each other when they
    // are set.
    for (const Setter& s : setters) {
        for (const Row& r : rows) {
            EXPECT_EQ(s.set(r.bits), r.ret) << s.what << " " << r.bits;
            EXPECT_EQ(s.get(), r.stored) << s.what << " " << r.bits;
        }
    }
    // The sizes here are valid, so the refusal can only come from the null pointer.
    EXPECT_EQ(TirnSSL_CTX_SetMinDhKeySize(nullptr, 1024), TC_ERR_BAD_ARG);
    EXPECT_EQ(TirnSSL_SetMaxDhKeySize(nullptr, 1024), TC_ERR_BAD_ARG);
}

// Whatever fails leaves the context's earlier parameters as they were.
TEST_F(DhParams, RefusedParametersLeaveTheEarlierOnes)
{
    // The baseline for the whole test: a 1024-bit prime with a generator of one byte, which every
    // refused load must leave in place.
    ASSERT_EQ(TirnSSL_CTX_SetDhParamsFile(ctx_, Path("dh1024.pem").c_str(), kPem), 1);
    const Bytes p1024 = Prime(ctx_);
    const Bytes a = FromHex(credtest::Text("prime_a.hex"));
    const Bytes b = FromHex(credtest::Text("prime_b.hex"));
    const Bytes two{2};
    // Has the same 128 bytes as the accepted prime, so it passes the size limits and is left for
    // the prime test to refuse.
    const Bytes composite = Multiply(a, b);
    const Bytes allOnes(128, 0xff); // 2^1024 - 1, divisible by 3
    // A square has no small factors for trial division to find.
    const Bytes p2048 = OpensslPrime("dh2048.pem");
    // 256 bytes squared give 512. A 2048-bit number is at least 2^2047, so its square is at least
    // 2^4094 and the top byte cannot be zero; the assertions below confirm both.
    const Bytes p4096 = Multiply(p2048, p2048);
    ASSERT_EQ(p4096.size(), 512u);
    ASSERT_NE(p4096[0], 0);
    // Just above the 512 bytes that the decoder takes. Its refusal is a format error, not a size
    // or prime error.
    const Bytes p4112(514, 0xff);
    const Bytes der4096 = DhParamsDer(p4096, two);
    const Bytes der4112 = DhParamsDer(p4112, two);
    // A sequence that ends after its first INTEGER, so there is no generator to read.
    const Bytes noG = {0x30, 0x03, 0x02, 0x01, 0x05};
    const Bytes certPem = File("rsa.crt.pem");
    const Bytes dh2048 = File("dh2048.pem");
    tirntest::ScratchDir scratch;
    const std::string empty = scratch.Write("empty.pem", "");

    // The load is a function so that it runs inside the loop and not while the table is built; the
    // state of the context can then be checked after each row.
    struct Row {
        const char* what;
        std::function<int()> load;
        int expect;
    };
    // Two rows pass sizes that do not match the buffer. 65536 + 128 would become 128 if cut to 16
    // bits, which is the true size of p1024, so the load would succeed. Such sizes must be refused
    // before the prime is read, since the buffer holds only 128 bytes.
    const std::vector<Row> rows = {
        {"2048-bit prime above a 1024-bit maximum",
         [&] {
             // The maximum is lowered for this load only. It is then raised to 4096 because a
             // later row needs its 4096-bit value to get past the size limit and reach the prime
             // test. The result is saved first so that restoring the limit does not hide it.
             TirnSSL_CTX_SetMaxDhKeySize(ctx_, 1024);
             const int ret = TirnSSL_CTX_SetDhParamsBuffer(ctx_, dh2048.data(), Size(dh2048), kPem);
             TirnSSL_CTX_SetMaxDhKeySize(ctx_, 4096);
             return ret;
         },
         TIRNSSL_ERR_DH_KEY_SIZE},
        {"512-bit prime", [&] { return TirnSSL_CTX_SetDhParams(ctx_, a.data(), Size(a), two.data(), 1); },
         TIRNSSL_ERR_DH_KEY_SIZE},
        {"a size that wraps at 16 bits",
         [&] { return TirnSSL_CTX_SetDhParams(ctx_, p1024.data(), 65536 + 128, two.data(), 1); },
         TIRNSSL_ERR_DH_KEY_SIZE},
        {"negative size", [&] { return TirnSSL_CTX_SetDhParams(ctx_, p1024.data(), -128, two.data(), 1); },
         TIRNSSL_ERR_DH_KEY_SIZE},
        {"product of two primes",
         [&] { return TirnSSL_CTX_SetDhParams(ctx_, composite.data(), Size(composite), two.data(), 1); },
         TC_ERR_DH_CHECK_PUBLIC},
        {"2^1024 - 1", [&] { return TirnSSL_CTX_SetDhParams(ctx_, allOnes.data(), 128, two.data(), 1); },
         TC_ERR_DH_CHECK_PUBLIC},
        {"4096 bits: beyond the prime test",
         [&] { return TirnSSL_CTX_SetDhParamsBuffer(ctx_, der4096.data(), Size(der4096), kDer); }, -2},
        {"514-byte prime", [&] { return TirnSSL_CTX_SetDhParamsBuffer(ctx_, der4112.data(), Size(der4112), kDer); },
         TIRNSSL_ERR_BAD_FORMAT},
        {"no generator", [&] { return TirnSSL_CTX_SetDhParamsBuffer(ctx_, noG.data(), Size(noG), kDer); },
         TIRNSSL_ERR_BAD_FORMAT},
        {"format 3", [&] { return TirnSSL_CTX_SetDhParamsBuffer(ctx_, dh2048.data(), Size(dh2048), 3); },
         TIRNSSL_ERR_BAD_FORMAT},
        {"format 0", [&] { return TirnSSL_CTX_SetDhParamsBuffer(ctx_, dh2048.data(), Size(dh2048), 0); },
         TIRNSSL_ERR_BAD_FORMAT},
        {"certificate as parameters",
         [&] { return TirnSSL_CTX_SetDhParamsBuffer(ctx_, certPem.data(), Size(certPem), kPem); },
         TC_ERR_ASN_NO_PEM_HEADER},
        {"empty file", [&] { return TirnSSL_CTX_SetDhParamsFile(ctx_, empty.c_str(), kPem); }, TIRNSSL_ERR_BAD_FILE},
        {"missing file", [&] { return TirnSSL_CTX_SetDhParamsFile(ctx_, (empty + "x").c_str(), kPem); },
         TIRNSSL_ERR_BAD_FILE},
        {"null path", [&] { return TirnSSL_CTX_SetDhParamsFile(ctx_, nullptr, kPem); }, TC_ERR_BAD_ARG},
        {"null context", [&] { return TirnSSL_CTX_SetDhParamsFile(nullptr, empty.c_str(), kPem); }, TC_ERR_BAD_ARG},
        {"null prime", [&] { return TirnSSL_CTX_SetDhParams(ctx_, nullptr, 128, two.data(), 1); }, TC_ERR_BAD_ARG},
        {"empty generator", [&] { return TirnSSL_CTX_SetDhParams(ctx_, p1024.data(), 128, two.data(), 0); },
         TC_ERR_BAD_ARG},
    };
    // Checking after every row names the load that did the damage, and also shows that each row
    // starts from the same parameters.
    for (const Row& r : rows) {
        EXPECT_EQ(r.load(), r.expect) << r.what;
        EXPECT_EQ(Prime(ctx_), p1024) << r.what;
        EXPECT_EQ(ctx_->dhGSz, 1u) << r.what;
    }

    // A connection's prime is tested by the handshake, not here: a 4096-bit
    // one is taken (512 bytes fit), 514 bytes are not.
    Connection conn(ctx_);
    ASSERT_NE(conn.get(), nullptr);
    // The same bytes were refused by the context above. They are a square and so not prime, which
    // shows that the connection's setter runs no prime test.
    EXPECT_EQ(TirnSSL_SetDhParamsBuffer(conn, der4096.data(), Size(der4096), kDer), 1);
    EXPECT_EQ(conn->handshake.dhPSz, 512u);
    EXPECT_EQ(TirnSSL_SetDhParamsBuffer(conn, der4112.data(), Size(der4112), kDer), TIRNSSL_ERR_BAD_FORMAT);
    // The size limits do apply to a connection at once: 64 bytes are refused, and the 512-byte
    // prime from before stays.
    EXPECT_EQ(TirnSSL_SetDhParams(conn, a.data(), Size(a), two.data(), 1), TIRNSSL_ERR_DH_KEY_SIZE);
    EXPECT_EQ(conn->handshake.dhPSz, 512u);
    EXPECT_EQ(Prime(ctx_), p1024) << "the connection's parameters are its own";

    // Client connections take no parameters.
    Context client(TirnSSL_Tls12ClientMethod());
    Connection cconn(client);
    ASSERT_NE(cconn.get(), nullptr);
    EXPECT_EQ(TirnSSL_SetDhParams(cconn, p1024.data(), Size(p1024), two.data(), 1), TIRNSSL_ERR_SIDE);
    const Bytes dh1024 = File("dh1024.der");
    EXPECT_EQ(TirnSSL_SetDhParamsBuffer(cconn, dh1024.data(), Size(dh1024), kDer), TIRNSSL_ERR_SIDE);
    // Both refusals must leave the client without a prime, not with one that is stored but unused.
    EXPECT_EQ(cconn->handshake.dhP, nullptr);
    // Without a connection there is no side to test, so the answer is the argument error and not
    // the side error.
    EXPECT_EQ(TirnSSL_SetDhParams(nullptr, p1024.data(), Size(p1024), two.data(), 1), TC_ERR_BAD_ARG);
    EXPECT_EQ(TirnSSL_SetDhParamsBuffer(nullptr, dh1024.data(), Size(dh1024), kDer), TC_ERR_BAD_ARG);
    EXPECT_EQ(TirnSSL_SetDhParamsFile(nullptr, Path("dh1024.der").c_str(), kDer), TC_ERR_BAD_ARG);
}

TEST_F(DhParams, KeyTestSwitchAndSizeQuery)
{
    Connection conn(ctx_);
    ASSERT_NE(conn.get(), nullptr);
    EXPECT_TRUE(tirn::HasOption(conn.get(), O::DhKeyTest)) << "on by default";
    EXPECT_EQ(TirnSSL_SetEnableDhKeyTest(conn, 0), 1);
    EXPECT_FALSE(tirn::HasOption(conn.get(), O::DhKeyTest));
    // Any value other than zero switches the test on, not just 1.
    EXPECT_EQ(TirnSSL_SetEnableDhKeyTest(conn, 5), 1);
    EXPECT_TRUE(tirn::HasOption(conn.get(), O::DhKeyTest));
    EXPECT_EQ(TirnSSL_SetEnableDhKeyTest(nullptr, 1), TC_ERR_BAD_ARG);
    // New parameters of a connection are tested again.
    EXPECT_EQ(TirnSSL_SetEnableDhKeyTest(conn, 0), 1);
    // Loading parameters undoes the switch set just before, so a caller who wants the test off has
    // to switch it off after the load.
    EXPECT_EQ(TirnSSL_SetDhParamsFile(conn, Path("dh1024.pem").c_str(), kPem), 1);
    EXPECT_TRUE(tirn::HasOption(conn.get(), O::DhKeyTest));

    EXPECT_EQ(TirnSSL_GetDhKeySize(conn), 0);
    // Written directly because no handshake runs here. The field counts bytes and the query
    // answers in bits: 256 * 8 = 2048. Before a key size is known the query gives 0.
    conn->dhKeySz = 256;
    EXPECT_EQ(TirnSSL_GetDhKeySize(conn), 2048);
    EXPECT_EQ(TirnSSL_GetDhKeySize(nullptr), TC_ERR_BAD_ARG);
}

// New parameters are made in full before the old ones go: an allocation
// failure anywhere leaves the old ones, and nothing leaks.
TEST_F(DhParams, AllocationFailuresKeepTheEarlierParameters)
{
    const Bytes ffdhe = File("ffdhe2048.pem");
    const Bytes dh1024 = File("dh1024.der");
    // The body builds and frees everything itself, so no state passes from one run to the next.
    // Any step may fail, so failing to create the context or to load the first parameters just
    // ends the run without an error.
    const long points = tirntest::AllocationFailureSweep([&](long) {
        SslContext* ctx = TirnSSL_CTX_New(TirnSSL_Tls12ServerMethod());
        if (ctx == nullptr)
            return;
        if (TirnSSL_CTX_SetDhParamsBuffer(ctx, dh1024.data(), Size(dh1024), kDer) == 1) {
            const Bytes before = Prime(ctx);
            // The replacement may also succeed, when the failure falls elsewhere; only a failed
            // one must show the old prime and generator.
            if (TirnSSL_CTX_SetDhParamsBuffer(ctx, ffdhe.data(), Size(ffdhe), kPem) != 1) {
                EXPECT_EQ(Prime(ctx), before);
                EXPECT_EQ(ctx->dhGSz, 1u);
            }
        }
        TirnSSL_CTX_Free(ctx);
    });
    // Without at least one point the expectations in the sweep would have proved nothing.
    EXPECT_GT(points, 0);

    const Bytes rsaCert = File("rsa.crt.der");
    const Bytes rsaKey = File("rsa.p8.der");
    // The same for a connection. The certificate and key are loaded first, and conn stays null if
    // any step before it fails, so the parameter part is then skipped.
    const long connPoints = tirntest::AllocationFailureSweep([&](long) {
        SslContext* ctx = TirnSSL_CTX_New(TirnSSL_Tls12ServerMethod());
        if (ctx == nullptr)
            return;
        SslConnection* conn = nullptr;
        if (TirnSSL_CTX_UseCertificateBuffer(ctx, rsaCert.data(), Size(rsaCert), kDer) == 1 &&
            TirnSSL_CTX_UsePrivateKeyBuffer(ctx, rsaKey.data(), Size(rsaKey), kDer) == 1)
            conn = TirnSSL_NewConnection(ctx);
        if (conn != nullptr && TirnSSL_SetDhParamsBuffer(conn, dh1024.data(), Size(dh1024), kDer) == 1) {
            const Bytes before = Prime(conn);
            const int ret = TirnSSL_SetDhParamsBuffer(conn, ffdhe.data(), Size(ffdhe), kPem);
            // The input is valid, so running out of memory is the one acceptable reason for
            // failure; a format or size error here would be a wrong report.
            EXPECT_TRUE(ret == 1 || ret == TC_ERR_MEMORY) << ret;
            if (ret != 1) {
                EXPECT_EQ(Prime(conn), before);
                EXPECT_EQ(conn->handshake.dhGSz, 1u);
                // The first load gave the connection buffers of its own. The ownership mark must
                // be kept together with them, or the connection would no longer be known as their
                // owner.
                EXPECT_EQ(conn->handshake.dhOwned, 1);
            }
        }
        // Reached on every path once the context exists, also with a null conn. The connection
        // goes before the context it was made from.
        TirnSSL_FreeConnection(conn);
        TirnSSL_CTX_Free(ctx);
    });
    EXPECT_GT(connPoints, 0);
}
