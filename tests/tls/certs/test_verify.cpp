// Judging a peer certificate: host-name patterns after RFC 6125 (the
// wildcard rules, addresses, case), alternative names over the common
// name on generated certificates, addresses against iPAddress names in
// every written form, the public host checks, the domain name
// a connection keeps (failing closed without memory), and the verify
// callbacks' verdicts with what each callback sees.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "alloc.h"
#include "certs/verify.h"
#include "chains.h"
#include "client_connection.h"
#include "core/internal.h"
#include "crypto/x509/der_builder.h"
#include "x509/x509.h"
#include "tirncrypt/error.h"
#include "tirnssl/host_check.h"

using tirntest::Bytes;

namespace {

struct PatternRow {
    const char* pattern;
    const char* name;
    int match;
};

TEST(HostMatch, PatternTable)
{
    const PatternRow rows[] = {
        // exact names, any case
        {"a.b.c", "a.b.c", 1},
        {"A.b.C", "a.B.c", 1},
        {"a.b.c", "a.b.cd", 0},
        {"a.b.c", "a.b", 0},
        {"a.b.c", "xa.b.c", 0},
        {"127.0.0.1", "127.0.0.1", 1},
        {"::1", "::1", 1},
        // a wildcard is the whole left-most label, two labels after it
        {"*.b.c", "a.b.c", 1},
        {"*.b.c", "A.B.C", 1},
        {"*.B.C", "a.b.c", 1},
        {"*.example.com", "www.example.com", 1},
        {"*.b.c", "x.a.b.c", 0},
        {"*.b.c", "b.c", 0},
        {"*.b.c", ".b.c", 0},
        {"*.b.c", "a.b.cc", 0},
        {"a*.b.c", "abc.b.c", 0},
        {"a*.b.c", "a.b.c", 0},
        {"*a.b.c", "ba.b.c", 0},
        {"a.*.c", "a.b.c", 0},
        {"*.*.c", "a.b.c", 0},
        {"**.b.c", "a.b.c", 0},
        {"*", "com", 0},
        {"*", "a", 0},
        {"*.com", "example.com", 0},
        {"*.", "a.", 0},
        {"*.b..c", "a.b..c", 0},
        {"*.b.c.", "a.b.c.", 0},
        // never for an address
        {"*.0.0.1", "127.0.0.1", 0},
        {"*.1.1.1", "1.1.1.1", 0},
        {"*.b.c", "fe80::1.b.c", 0},
    };
    for (const PatternRow& r : rows)
        EXPECT_EQ(tirn::MatchNamePattern(r.pattern, static_cast<int>(strlen(r.pattern)), r.name), r.match)
            << r.pattern << " ~ " << r.name;
}

TEST(HostMatch, PatternBounds)
{
    // Only the pattern's given length counts; a NUL inside it never
    // matches, nor does an empty or missing pattern.
    EXPECT_EQ(tirn::MatchNamePattern("a.b.cX", 5, "a.b.c"), 1);
    EXPECT_EQ(tirn::MatchNamePattern("a.b\0c", 5, "a.b"), 0);
    EXPECT_EQ(tirn::MatchNamePattern("*.b\0.c", 6, "a.b"), 0);
    EXPECT_EQ(tirn::MatchNamePattern("a", 0, ""), 0);
    EXPECT_EQ(tirn::MatchNamePattern(nullptr, 3, "a"), 0);
    EXPECT_EQ(tirn::MatchNamePattern("a", 1, nullptr), 0);
}

// A certificate, parsed only, and the public object over its DER.
class ParsedCert {
public:
    explicit ParsedCert(Bytes der) : der_(std::move(der))
    {
        buffer_ = DerBuffer{der_.data(), nullptr, static_cast<uint32_t>(der_.size()), TC_DER_CERT, 0};
        tirn::InitDecodedCert(&cert_, der_.data(), static_cast<uint32_t>(der_.size()), nullptr);
        ok_ = tirn::ParseAndVerifyCert(&cert_, TC_DER_CERT, tirn::kCertParseOnly, nullptr) == 0;
    }
    // A generated one, by name.
    explicit ParsedCert(const char* name) : ParsedCert(chaintest::Der(name)) {}
    ~ParsedCert() { tirn::FreeDecodedCert(&cert_); }
    ParsedCert(const ParsedCert&) = delete;
    ParsedCert& operator=(const ParsedCert&) = delete;
    bool Ok() const { return ok_; }
    const DecodedCert* get() const { return &cert_; }
    SslCertificate* Public() { return &public_; }

private:
    Bytes der_;
    DerBuffer buffer_{};
    SslCertificate public_{&buffer_};
    DecodedCert cert_;
    bool ok_ = false;
};

TEST(HostMatch, AltNamesOverCommonName)
{
    CHAINS_OR_SKIP();
    struct Row {
        const char* cert;
        const char* host;
        int ret;
    };
    const Row rows[] = {
        // SAN DNS:*.b.c, DNS:Exact.Example, DNS:127.0.0.1, URI; CN cn.example
        {"host.san", "a.b.c", 0},
        {"host.san", "EXACT.example", 0},
        // an address is never a DNS name, even one that reads the same
        {"host.san", "127.0.0.1", TIRNSSL_ERR_DOMAIN_MISMATCH},
        {"host.san", "x.a.b.c", TIRNSSL_ERR_DOMAIN_MISMATCH},
        {"host.san", "cn.example", TIRNSSL_ERR_DOMAIN_MISMATCH},
        {"host.san", "uri.example", TIRNSSL_ERR_DOMAIN_MISMATCH},
        {"host.san", "127.0.0.2", TIRNSSL_ERR_DOMAIN_MISMATCH},
        // no SAN: the common name
        {"host.cn", "cn-only.example", 0},
        {"host.cn", "other.example", TIRNSSL_ERR_DOMAIN_MISMATCH},
        {"host.wildcn", "a.wild.example", 0},
        {"host.wildcn", "wild.example", TIRNSSL_ERR_DOMAIN_MISMATCH},
        // a SAN of another kind still rules the common name out
        {"host.uri", "uri-cn.example", TIRNSSL_ERR_DOMAIN_MISMATCH},
        // SAN IP:127.0.0.1, CN 127.0.0.1: the address by its iPAddress name
        {"host.ip", "127.0.0.1", 0},
        {"host.ip", "127.0.0.2", TIRNSSL_ERR_DOMAIN_MISMATCH},
    };
    for (const Row& r : rows) {
        ParsedCert cert(r.cert);
        ASSERT_TRUE(cert.Ok()) << r.cert;
        EXPECT_EQ(tirn::CheckHostAgainstCert(cert.get(), r.host), r.ret) << r.cert << " " << r.host;
    }
    // A host name is no address, whatever the certificate holds.
    ParsedCert cn("host.cn");
    EXPECT_EQ(tirn::CheckIpAgainstCert(cn.get(), "cn-only.example"), TIRNSSL_ERR_DOMAIN_MISMATCH);
    ParsedCert san("host.san");
    EXPECT_EQ(tirn::CheckHostAgainstCert(nullptr, "a.b.c"), TC_ERR_BAD_ARG);
    EXPECT_EQ(tirn::CheckHostAgainstCert(san.get(), nullptr), TC_ERR_BAD_ARG);
}

// A certificate with these GeneralNames in its subjectAltName (none: no
// such extension) and this common name.
Bytes WithNames(const x509test::Bytes& altNames, const std::string& commonName)
{
    x509test::CertBuilder b;
    b.subject = x509test::Seq({x509test::Cn(commonName)});
    if (!altNames.empty())
        b.Extensions({x509test::Extension("551D11", false, x509test::Tlv(0x30, altNames))});
    return b.Build();
}

x509test::Bytes Ip(const char* hex) { return x509test::Tlv(0x87, tirntest::FromHex(hex)); }
x509test::Bytes Dns(const char* name) { return x509test::Tlv(0x82, x509test::Text(name)); }

constexpr const char* kV4Loopback = "7F000001";
constexpr const char* kV4Mapped = "00000000000000000000FFFF7F000001";
constexpr const char* kV6Loopback = "00000000000000000000000000000001";
constexpr const char* kV6Doc = "20010DB8000000000000000000000001";

// Address references meet iPAddress names only, byte for byte: never a
// DNS name or common name that reads the same, never across the IPv4 and
// IPv6 forms, never a text that is not a plain address.
TEST(HostMatch, AddressesAgainstIpNames)
{
    struct Row {
        const char* what;
        x509test::Bytes altNames;
        const char* commonName;
        const char* address;
        bool match;
    };
    const Row rows[] = {
        {"IPv4", Ip(kV4Loopback), "x", "127.0.0.1", true},
        {"IPv4, another address", Ip(kV4Loopback), "x", "127.0.0.2", false},
        {"IPv4 name, IPv4-mapped reference", Ip(kV4Loopback), "x", "::ffff:127.0.0.1", false},
        {"IPv4-mapped name", Ip(kV4Mapped), "x", "::ffff:127.0.0.1", true},
        {"IPv4-mapped name, hex reference", Ip(kV4Mapped), "x", "::FFFF:7f00:1", true},
        {"IPv4-mapped name, IPv4 reference", Ip(kV4Mapped), "x", "127.0.0.1", false},
        {"IPv6", Ip(kV6Loopback), "x", "::1", true},
        {"IPv6, every group written", Ip(kV6Loopback), "x", "0:0:0:0:0:0:0:1", true},
        {"IPv6, another address", Ip(kV6Loopback), "x", "::2", false},
        {"IPv6, other letter case", Ip(kV6Doc), "x", "2001:DB8::1", true},
        {"the second of two names", x509test::Cat({Ip("0A000001"), Dns("a.example"), Ip(kV4Loopback)}), "x",
         "127.0.0.1", true},
        {"DNS name equal to the text", Dns("127.0.0.1"), "x", "127.0.0.1", false},
        {"DNS wildcard over it", Dns("*.0.0.1"), "x", "127.0.0.1", false},
        {"common name equal to the text", {}, "127.0.0.1", "127.0.0.1", false},
        {"common name beside another address", Ip("0A000001"), "127.0.0.1", "127.0.0.1", false},
        {"IPv6 common name", {}, "::1", "::1", false},
        {"short form", Ip(kV4Loopback), "x", "127.1", false},
        {"leading zero", Ip(kV4Loopback), "x", "127.0.0.01", false},
        {"trailing blank", Ip(kV4Loopback), "x", "127.0.0.1 ", false},
        {"brackets", Ip(kV6Loopback), "x", "[::1]", false},
        {"zone id", Ip(kV6Loopback), "x", "::1%lo", false},
    };
    for (const Row& r : rows) {
        ParsedCert cert(WithNames(r.altNames, r.commonName));
        ASSERT_TRUE(cert.Ok()) << r.what;
        const int ret = r.match ? 0 : TIRNSSL_ERR_DOMAIN_MISMATCH;
        EXPECT_EQ(tirn::CheckIpAgainstCert(cert.get(), r.address), ret) << r.what;
        // A host check handed an address checks it as one.
        EXPECT_EQ(tirn::CheckHostAgainstCert(cert.get(), r.address), ret) << r.what;
        EXPECT_EQ(TirnSSL_CertCheckIpAddress(cert.Public(), r.address), r.match ? 1 : 0) << r.what;
        EXPECT_EQ(TirnSSL_CertCheckHostName(cert.Public(), r.address, 0, 0), r.match ? 1 : 0) << r.what;
    }
    // Host names still go to the DNS names beside the addresses.
    ParsedCert both(WithNames(x509test::Cat({Ip(kV4Loopback), Dns("localhost")}), "x"));
    EXPECT_EQ(tirn::CheckHostAgainstCert(both.get(), "localhost"), 0);
    EXPECT_EQ(tirn::CheckIpAgainstCert(both.get(), "localhost"), TIRNSSL_ERR_DOMAIN_MISMATCH);
    // An iPAddress name of another length is no address: the certificate
    // does not parse, so it matches nothing.
    ParsedCert odd(WithNames(Ip("7F00000100"), "127.0.0.1"));
    EXPECT_FALSE(odd.Ok());
    EXPECT_EQ(TirnSSL_CertCheckIpAddress(odd.Public(), "127.0.0.1"), 0);
    EXPECT_EQ(tirn::CheckIpAgainstCert(nullptr, "127.0.0.1"), TC_ERR_BAD_ARG);
    EXPECT_EQ(tirn::CheckIpAgainstCert(both.get(), nullptr), TC_ERR_BAD_ARG);
}

TEST(HostMatch, AltNameListVerdicts)
{
    CHAINS_OR_SKIP();
    ParsedCert san("host.san"), cn("host.cn");
    ASSERT_TRUE(san.Ok() && cn.Ok());
    int checkCn = -1;
    EXPECT_EQ(tirn::MatchAltNameList(san.get(), "a.b.c", &checkCn), 1);
    EXPECT_EQ(checkCn, 0);
    checkCn = -1;
    EXPECT_EQ(tirn::MatchAltNameList(san.get(), "nowhere.example", &checkCn), -1); // *.b.c was there
    EXPECT_EQ(checkCn, 0);
    checkCn = -1;
    EXPECT_EQ(tirn::MatchAltNameList(cn.get(), "cn-only.example", &checkCn), 0);
    EXPECT_EQ(checkCn, 1);
}

TEST(HostMatch, PublicChecks)
{
    CHAINS_OR_SKIP();
    Bytes der = chaintest::Der("host.san");
    DerBuffer buffer{der.data(), nullptr, static_cast<uint32_t>(der.size()), TC_DER_CERT, 0};
    SslCertificate cert{&buffer};
    EXPECT_EQ(TirnSSL_CertCheckHostName(&cert, "a.b.c", 5, 0), 1);
    EXPECT_EQ(TirnSSL_CertCheckHostName(&cert, "a.b.c", 0, 0), 1); // the length is not read
    EXPECT_EQ(TirnSSL_CertCheckHostName(&cert, "a.b.c", 5, 4), 0);
    EXPECT_EQ(TirnSSL_CertCheckHostName(&cert, "cn.example", 10, 0), 0);
    EXPECT_EQ(TirnSSL_CertCheckHostName(&cert, nullptr, 0, 0), 0);
    EXPECT_EQ(TirnSSL_CertCheckHostName(nullptr, "a.b.c", 5, 0), 0);
    // DNS:127.0.0.1 is no address name
    EXPECT_EQ(TirnSSL_CertCheckIpAddress(&cert, "127.0.0.1"), 0);
    EXPECT_EQ(TirnSSL_CertCheckIpAddress(&cert, "a.b.c"), 0);
    ParsedCert ip("host.ip");
    EXPECT_EQ(TirnSSL_CertCheckIpAddress(ip.Public(), "127.0.0.1"), 1);
    EXPECT_EQ(TirnSSL_CertCheckIpAddress(ip.Public(), "127.0.0.2"), 0);
    EXPECT_EQ(TirnSSL_CertCheckIpAddress(ip.Public(), nullptr), 0);
    SslCertificate none{nullptr};
    EXPECT_EQ(TirnSSL_CertCheckHostName(&none, "a.b.c", 5, 0), 0);
    // A certificate that does not parse matches nothing.
    der.resize(der.size() / 2);
    buffer.length = static_cast<uint32_t>(der.size());
    EXPECT_EQ(TirnSSL_CertCheckHostName(&cert, "a.b.c", 5, 0), 0);
}

using DomainName = tirntest::ClientConnectionTest;

TEST_F(DomainName, KeptAndReplaced)
{
    tirntest::CountingAllocator alloc;
    EXPECT_EQ(TirnSSL_CheckDomainName(nullptr, "a"), 0);
    EXPECT_EQ(TirnSSL_CheckDomainName(conn, nullptr), 0);
    const long before = alloc.Live();
    ASSERT_EQ(TirnSSL_CheckDomainName(conn, "first.example"), 1);
    ASSERT_EQ(TirnSSL_CheckDomainName(conn, "second.example"), 1);
    EXPECT_STREQ(conn->domainName, "second.example");
    EXPECT_EQ(conn->domainNameSz, strlen("second.example"));
    EXPECT_EQ(alloc.Live(), before + 1);
}

// Without memory for the copy the call fails, and the connection
// remembers that a check was asked for instead of checking nothing.
TEST_F(DomainName, FailsClosedWithoutMemory)
{
    tirntest::CountingAllocator alloc;
    ASSERT_EQ(TirnSSL_CheckDomainName(conn, "old.example"), 1);
    alloc.FailAt(1);
    EXPECT_EQ(TirnSSL_CheckDomainName(conn, "localhost"), 0);
    alloc.FailAt(0);
    EXPECT_EQ(conn->domainName, nullptr);
    EXPECT_EQ(conn->domainCheckFailed, 1);
    EXPECT_EQ(conn->error, TIRNSSL_ERR_MEMORY);
    ASSERT_EQ(TirnSSL_CheckDomainName(conn, "localhost"), 1);
    EXPECT_EQ(conn->domainCheckFailed, 0);
}

// ---- verify callbacks ----

struct Seen {
    int calls = 0;
    int preverify = -1;
    void* arg = nullptr;
    int error = 0;
    int index = -1;
    int length = -1;
    const ChainEntry* chain = nullptr;
    std::string name;
};

Seen managerSeen, ownSeen;
int managerVerdict = 1, ownVerdict = 1;

void Record(Seen& s, int preverify, VerifyStore* store)
{
    s.calls++;
    s.preverify = preverify;
    s.arg = store->callbackArg;
    s.error = store->verifyError;
    s.index = store->chainIndex;
    s.length = store->chainLength;
    s.chain = store->chain;
    s.name = store->commonName;
    // What one callback writes does not reach the next.
    store->verifyError = 12345;
    store->commonName[0] = '!';
}

int ManagerCallback(int preverify, VerifyStore* store)
{
    Record(managerSeen, preverify, store);
    return managerVerdict;
}

int OwnCallback(int preverify, VerifyStore* store)
{
    Record(ownSeen, preverify, store);
    return ownVerdict;
}

class Callbacks : public tirntest::ClientConnectionTest {
protected:
    void SetUp() override
    {
        ClientConnectionTest::SetUp();
        managerSeen = ownSeen = Seen();
        cm = ctx->caManager;
        TirnSSL_SetVerifyContext(conn, &ownArg);
    }
    int Run(int error, bool withConn = true)
    {
        args = {entries, 2, 1, nullptr, false};
        return tirn::RunVerifyCallbacks(cm, withConn ? conn : nullptr, error, &args);
    }
    CaManager* cm = nullptr;
    int ownArg = 0;
    ChainEntry entries[2] = {};
    tirn::VerifyArgs args{};
};

// 0 = no callback, 1 = accepts, 2 = rejects.
TEST_F(Callbacks, Verdicts)
{
    struct Row {
        int manager, own;
        int error;
        bool verifyNone;
        int result;
        bool vetoed;
        int managerCalls, ownCalls;
    };
    constexpr int kNoSigner = TC_ERR_ASN_NO_SIGNER;
    const Row rows[] = {
        {0, 0, kNoSigner, false, kNoSigner, false, 0, 0},
        {0, 1, 0, false, 0, false, 0, 0}, // nothing to judge
        {0, 1, kNoSigner, false, 0, false, 0, 1},
        {0, 2, kNoSigner, false, kNoSigner, true, 0, 1},
        {0, 1, kNoSigner, true, kNoSigner, false, 0, 0}, // verify-none: no pass
        {1, 0, kNoSigner, false, 0, false, 1, 0},
        {2, 0, 0, false, TIRNSSL_ERR_VERIFY_CERT, true, 1, 0},
        {1, 1, 0, false, 0, false, 1, 1},
        // one rejection wins over the other's acceptance
        {2, 1, 0, false, TIRNSSL_ERR_VERIFY_CERT, true, 1, 1},
        {2, 1, kNoSigner, false, TIRNSSL_ERR_VERIFY_CERT, true, 1, 1},
        {1, 2, kNoSigner, false, TIRNSSL_ERR_VERIFY_CERT, true, 1, 1},
        {2, 2, kNoSigner, false, kNoSigner, true, 1, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.manager << r.own << " " << r.error << " " << r.verifyNone);
        managerSeen = ownSeen = Seen();
        TirnSSL_CaManagerSetVerify(cm, r.manager ? ManagerCallback : nullptr);
        managerVerdict = r.manager == 1;
        ownVerdict = r.own == 1;
        conn->verifyCallback = r.own ? OwnCallback : nullptr;
        tirn::SetOption(conn, tirn::Option::VerifyNone, r.verifyNone);
        EXPECT_EQ(Run(r.error), r.result);
        EXPECT_EQ(args.vetoed, r.vetoed);
        EXPECT_EQ(managerSeen.calls, r.managerCalls);
        EXPECT_EQ(ownSeen.calls, r.ownCalls);
    }
    TirnSSL_CaManagerSetVerify(cm, nullptr);
}

TEST_F(Callbacks, WhatEachCallbackSees)
{
    TirnSSL_CaManagerSetVerify(cm, ManagerCallback);
    managerVerdict = ownVerdict = 1;
    conn->verifyCallback = OwnCallback;
    EXPECT_EQ(Run(TC_ERR_ASN_AFTER_DATE), 0);
    for (const Seen* s : {&managerSeen, &ownSeen}) {
        EXPECT_EQ(s->preverify, 0);
        EXPECT_EQ(s->error, TC_ERR_ASN_AFTER_DATE);
        EXPECT_EQ(s->index, 1);
        EXPECT_EQ(s->length, 2);
        EXPECT_EQ(s->chain, entries);
        EXPECT_EQ(s->name, ""); // no certificate decoded
    }
    // Each its own argument: the manager, and the connection's context.
    EXPECT_EQ(managerSeen.arg, cm);
    EXPECT_EQ(ownSeen.arg, &ownArg);
    // Without a connection, the manager's callback alone.
    managerSeen = ownSeen = Seen();
    EXPECT_EQ(Run(0, false), 0);
    EXPECT_EQ(managerSeen.preverify, 1);
    EXPECT_EQ(ownSeen.calls, 0);
    TirnSSL_CaManagerSetVerify(cm, nullptr);
    EXPECT_EQ(tirn::RunVerifyCallbacks(nullptr, conn, 0, &args), TC_ERR_BAD_ARG);
}

TEST_F(Callbacks, CommonNameCutTo255)
{
    const std::string longName(300, 'n');
    DecodedCert cert{};
    cert.commonName = longName.c_str();
    cert.commonNameLen = static_cast<int32_t>(longName.size());
    conn->verifyCallback = OwnCallback;
    ownVerdict = 1;
    args = {entries, 1, 0, &cert, false};
    EXPECT_EQ(tirn::RunVerifyCallbacks(cm, conn, TC_ERR_ASN_NO_SIGNER, &args), 0);
    EXPECT_EQ(ownSeen.name, std::string(tirn::kMaxCallbackName, 'n'));
}

} // namespace
