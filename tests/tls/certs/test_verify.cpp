// Judging a peer certificate: host-name patterns after RFC 6125 (the
// wildcard rules, addresses, case), alternative names over the common
// name on generated certificates, the public host checks, the domain name
// a connection keeps (failing closed without memory), and the verify
// callbacks' verdicts with what each callback sees.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "alloc.h"
#include "certs/verify.h"
#include "chains.h"
#include "client_connection.h"
#include "core/internal.h"
#include "internal/x509.h"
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

// A generated certificate, parsed.
class ParsedCert {
public:
    explicit ParsedCert(const std::string& name) : der_(chaintest::Der(name))
    {
        tirn::InitDecodedCert(&cert_, der_.data(), static_cast<uint32_t>(der_.size()), nullptr);
        ok_ = tirn::ParseAndVerifyCert(&cert_, TC_DER_CERT, tirn::kCertParseOnly, nullptr) == 0;
    }
    ~ParsedCert() { tirn::FreeDecodedCert(&cert_); }
    ParsedCert(const ParsedCert&) = delete;
    ParsedCert& operator=(const ParsedCert&) = delete;
    bool Ok() const { return ok_; }
    const DecodedCert* get() const { return &cert_; }
    Bytes& Der() { return der_; }

private:
    Bytes der_;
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
        {"host.san", "127.0.0.1", 0},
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
        {"host.ip", "127.0.0.1", TIRNSSL_ERR_DOMAIN_MISMATCH},
    };
    for (const Row& r : rows) {
        ParsedCert cert(r.cert);
        ASSERT_TRUE(cert.Ok()) << r.cert;
        EXPECT_EQ(tirn::CheckHostAgainstCert(cert.get(), r.host), r.ret) << r.cert << " " << r.host;
        EXPECT_EQ(tirn::CheckIpAgainstCert(cert.get(), r.host), r.ret) << r.cert << " " << r.host;
    }
    ParsedCert san("host.san");
    EXPECT_EQ(tirn::CheckHostAgainstCert(nullptr, "a.b.c"), TC_ERR_BAD_ARG);
    EXPECT_EQ(tirn::CheckHostAgainstCert(san.get(), nullptr), TC_ERR_BAD_ARG);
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
    EXPECT_EQ(TirnSSL_CertCheckIpAddress(&cert, "127.0.0.1"), 1);
    EXPECT_EQ(TirnSSL_CertCheckIpAddress(&cert, "127.0.0.2"), 0);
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
