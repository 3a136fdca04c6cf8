// Certificate paths as RFC 5280 judges them, made by make_paths.sh with
// openssl: name constraints of every form, self-issued CAs, path lengths
// and unique identifiers. Each path runs through a TLS 1.2 and a TLS 1.3
// handshake over the in-memory pair (the server sends the chain, the
// client trusts the root only) and through TirnSSL_CaManagerVerifyBuffer
// with the CAs loaded, and each verdict is held against `openssl verify`
// on the same chain. Then a CA learned from a chain is no longer used once
// its validity ends.
#include <gtest/gtest.h>

#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "core/internal.h"
#include "generated.h"
#include "process.h"
#include "tirncrypt/error.h"
#include "tirnssl/ca_manager.h"
#include "tirnssl/credentials.h"
#include "tirnssl/error.h"
#include "tirnssl/handshake.h"
#include "tirnssl/ssl.h"
#include "tls_pair.h"

namespace {

using tirntest::Side;
using tirntest::StepResult;
using tirntest::TlsPair;

const std::string& Dir()
{
    static const std::string dir =
        tirntest::HaveProgram("openssl") && tirntest::HaveProgram("python3")
            ? tirntest::GeneratedDir(std::string(TIRN_SOURCE_DIR) + "/tests/tls/certs/make_paths.sh", "sh",
                                     "tls-paths", "done")
            : std::string();
    return dir;
}

#define PATHS_OR_SKIP()                                                                                    \
    if (Dir().empty())                                                                                     \
    TIRN_MISSING() << "openssl or python3 is missing, or make_paths.sh failed (its output is above)"

std::string Pem(const std::string& dir, const std::string& name)
{
    return tirntest::ReadWholeFile(dir + "/" + name + ".pem");
}

const uint8_t* Bytes(const std::string& s)
{
    return reinterpret_cast<const uint8_t*>(s.data());
}

long Size(const std::string& s)
{
    return static_cast<long>(s.size());
}

// ---- one path, three ways ----

struct Path {
    std::string dir;
    std::string leaf;              // what the server presents
    std::vector<std::string> cas;  // its chain, nearest the leaf first; the root is not sent
};

// What the server sends: the leaf and its chain, in one PEM text.
std::string ServerChain(const Path& p)
{
    std::string out = Pem(p.dir, p.leaf);
    for (const std::string& ca : p.cas)
        out += Pem(p.dir, ca);
    return out;
}

bool OpensslAccepts(const Path& p, std::string& output)
{
    std::string cmd = "cd '" + p.dir + "' && ";
    std::string untrusted;
    if (!p.cas.empty()) {
        cmd += "cat";
        for (const std::string& ca : p.cas)
            cmd += " '" + ca + ".pem'";
        untrusted = "'" + p.leaf + ".untrusted'";
        cmd += " > " + untrusted + " && ";
    }
    cmd += "openssl verify -CAfile root.pem " + (untrusted.empty() ? "" : "-untrusted " + untrusted + " ") + "'" +
           p.leaf + ".pem' 2>&1";
    const auto r = tirntest::RunCommand(cmd);
    output = r.output;
    return r.status == 0;
}

StepResult Step(SslConnection* conn, Side side)
{
    const int ret = side == Side::Client ? TirnSSL_connect(conn) : TirnSSL_accept(conn);
    if (ret == 1)
        return StepResult::Done;
    return conn->error == TIRNSSL_ERR_WANT_READ || conn->error == TIRNSSL_ERR_WANT_WRITE ? StepResult::Again
                                                                                          : StepResult::Failed;
}

// The server's credentials for a path: its chain and the leaf's key.
bool ServeChain(SslContext* ctx, const std::string& chain, const std::string& keyPem)
{
    return TirnSSL_CTX_UseCertificateChainBuffer(ctx, Bytes(chain), Size(chain)) == 1 &&
           TirnSSL_CTX_UsePrivateKeyBuffer(ctx, Bytes(keyPem), Size(keyPem), TIRN_FORMAT_PEM) == 1;
}

// A client that trusts the root alone and verifies the server.
bool TrustRoot(SslContext* ctx, const std::string& dir)
{
    const std::string root = Pem(dir, "root");
    TirnSSL_CTX_SetVerify(ctx, TIRN_VERIFY_PEER, nullptr);
    return TirnSSL_CTX_LoadCaBuffer(ctx, Bytes(root), Size(root), TIRN_FORMAT_PEM) == 1;
}

SslMethod* ClientMethod(bool tls13)
{
    return tls13 ? TirnSSL_Tls13ClientMethod() : TirnSSL_Tls12ClientMethod();
}

SslMethod* ServerMethod(bool tls13)
{
    return tls13 ? TirnSSL_Tls13ServerMethod() : TirnSSL_Tls12ServerMethod();
}

// The handshake's result on the client: 0 when both sides finished, else
// the client's error.
int Handshake(TlsPair& pair)
{
    const auto r = tirntest::Drive([&] { return Step(pair.Client(), Side::Client); },
                                   [&] { return Step(pair.Server(), Side::Server); });
    return r.Finished() ? 0 : pair.Client()->error;
}

int HandshakeVerdict(const Path& p, bool tls13)
{
    const std::string chain = ServerChain(p);
    const std::string key = tirntest::ReadWholeFile(p.dir + "/" + p.leaf + ".key");
    TlsPair pair(ClientMethod(tls13), ServerMethod(tls13), [&](Side side, SslContext* ctx) {
        return side == Side::Server ? ServeChain(ctx, chain, key) : TrustRoot(ctx, p.dir);
    });
    if (!pair.Ok()) {
        ADD_FAILURE() << p.leaf << ": the pair could not be made";
        return 1;
    }
    return Handshake(pair);
}

// TirnSSL_CaManagerVerifyBuffer over the leaf with the root and the CAs
// loaded, farthest from the leaf first: 0 or the code.
int LoadedVerdict(const Path& p)
{
    CaManager* cm = TirnSSL_CaManagerNew();
    int ret = 1;
    std::vector<std::string> order{"root"};
    order.insert(order.end(), p.cas.rbegin(), p.cas.rend());
    for (const std::string& name : order) {
        const std::string pem = Pem(p.dir, name);
        if ((ret = TirnSSL_CaManagerLoadCaBuffer(cm, Bytes(pem), Size(pem), TIRN_FORMAT_PEM)) != 1) {
            ADD_FAILURE() << p.leaf << ": " << name << " does not load: " << ret;
            break;
        }
    }
    if (ret == 1) {
        const std::string leaf = Pem(p.dir, p.leaf);
        ret = TirnSSL_CaManagerVerifyBuffer(cm, Bytes(leaf), Size(leaf), TIRN_FORMAT_PEM);
    }
    TirnSSL_CaManagerFree(cm);
    return ret == 1 ? 0 : ret;
}

constexpr int kNc = TC_ERR_NAME_CONSTRAINT;

struct Case {
    const char* leaf;
    std::vector<std::string> cas; // nearest the leaf first
    int handshake;                // the client's verdict, TLS 1.2 and 1.3 alike
    int loaded;                   // TirnSSL_CaManagerVerifyBuffer's with the CAs loaded
    // A loaded CA is a trust anchor: the name constraints of the CAs above
    // it no longer bind what it issued, where openssl verify still walks up
    // to the root. Such a row is held against openssl through handshakes only.
    bool loadedIsAnchor = false;
};

void RunCases(const std::vector<Case>& cases)
{
    ASSERT_EQ(TirnSSL_Init(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.leaf);
        const Path p{Dir(), c.leaf, c.cas};
        std::string output;
        const bool theirs = OpensslAccepts(p, output);
        EXPECT_EQ(theirs, c.handshake == 0) << output;
        for (bool tls13 : {false, true})
            EXPECT_EQ(HandshakeVerdict(p, tls13), c.handshake) << (tls13 ? "TLS 1.3" : "TLS 1.2");
        EXPECT_EQ(LoadedVerdict(p), c.loaded) << "with the CAs loaded";
        if (!c.loadedIsAnchor) {
            EXPECT_EQ(theirs, c.loaded == 0) << output;
        }
    }
    TirnSSL_Cleanup();
}

} // namespace

// Every name form with permitted and excluded subtrees: a certificate that
// carries no name of a constrained form passes; one whose names all lie
// within the permitted subtrees and outside the excluded ones passes; any
// other is refused, and so is a name of a constrained form that no check
// here matches (otherName).
TEST(CertPaths, NameConstraints)
{
    PATHS_OR_SKIP();
    auto under = [](const char* ca) { return std::vector<std::string>{ca}; };
    RunCases({
        // URIs, by their host: ".example.com" admits the hosts below it
        {"nc-uri.inside", under("nc-uri"), 0, 0},
        {"nc-uri.deeper", under("nc-uri"), 0, 0},
        {"nc-uri.apex", under("nc-uri"), kNc, kNc},
        {"nc-uri.outside", under("nc-uri"), kNc, kNc},
        {"nc-uri.one-outside", under("nc-uri"), kNc, kNc},
        {"nc-uri.no-uri", under("nc-uri"), 0, 0},
        {"nc-uri.userinfo", under("nc-uri"), 0, 0},
        {"nc-uri.ip-literal", under("nc-uri"), kNc, kNc},
        // "host.example.com" admits that host alone, in any letter case
        {"nc-urihost.exact", under("nc-urihost"), 0, 0},
        {"nc-urihost.below", under("nc-urihost"), kNc, kNc},
        {"nc-uriexcl.below", under("nc-uriexcl"), kNc, kNc},
        {"nc-uriexcl.apex", under("nc-uriexcl"), 0, 0},
        {"nc-uriexcl.host", under("nc-uriexcl"), kNc, kNc},
        {"nc-uriexcl.host-below", under("nc-uriexcl"), 0, 0},
        // DNS names: a base admits itself and the names below it
        {"nc-dns.inside", under("nc-dns"), 0, 0},
        {"nc-dns.apex", under("nc-dns"), 0, 0},
        {"nc-dns.outside", under("nc-dns"), kNc, kNc},
        {"nc-dns.lookalike", under("nc-dns"), kNc, kNc},
        {"nc-dns.excluded", under("nc-dns"), kNc, kNc},
        {"nc-dns.no-dns", under("nc-dns"), 0, 0},
        {"nc-dns.cn-only", under("nc-dns"), kNc, kNc},
        {"nc-dns.othername", under("nc-dns"), 0, 0},
        // e-mail: a mailbox, a host, a domain (the hosts below it)
        {"nc-email.mailbox", under("nc-email"), 0, 0},
        {"nc-email.mailbox-other", under("nc-email"), kNc, kNc},
        {"nc-email.host", under("nc-email"), 0, 0},
        {"nc-email.host-below", under("nc-email"), kNc, kNc},
        {"nc-email.domain", under("nc-email"), 0, 0},
        {"nc-email.domain-apex", under("nc-email"), kNc, kNc},
        {"nc-email.subject-address", under("nc-email"), kNc, kNc},
        {"nc-email.no-email", under("nc-email"), 0, 0},
        {"nc-emailexcl.below", under("nc-emailexcl"), kNc, kNc},
        {"nc-emailexcl.other", under("nc-emailexcl"), 0, 0},
        // directory names: the subject and directoryName alternative names
        {"nc-dn.inside", under("nc-dn"), 0, 0},
        {"nc-dn.outside", under("nc-dn"), kNc, kNc},
        {"nc-dn.excluded", under("nc-dn"), kNc, kNc},
        {"nc-dn.alt-outside", under("nc-dn"), kNc, kNc},
        // a form not processed here: refused where the certificate has one
        {"nc-other.carried", under("nc-other"), kNc, kNc},
        {"nc-other.none", under("nc-other"), 0, 0},
    });
}

// Self-issued CAs (the name of their issuer, a key of their own), path
// lengths and unique identifiers.
TEST(CertPaths, PathRules)
{
    PATHS_OR_SKIP();
    RunCases({
        // A self-issued CA signs only with keyCertSign (RFC 5280 6.1.4 (n)):
        // a handshake does not learn it, so its leaf has no issuer; loaded,
        // its key usage refuses the leaf.
        {"self-nosign.leaf", {"self-nosign", "ca-a"}, TC_ERR_ASN_NO_SIGNER, TC_ERR_KEY_USAGE},
        {"self-sign.leaf", {"self-sign", "ca-a"}, 0, 0},
        // Path lengths count the CAs between, never the end certificate,
        // whatever its cA bit, nor a self-issued CA.
        {"len0.ca-leaf", {"len0"}, 0, 0},
        {"len0.sub.leaf", {"len0.sub", "len0"}, TC_ERR_ASN_PATH_LEN_SIGNER, TC_ERR_ASN_PATH_LEN_SIGNER},
        {"len0.self.leaf", {"len0.self", "len0"}, 0, 0},
        // Name constraints skip a self-issued CA inside the path, not the
        // certificates below it, nor a self-issued certificate that ends it.
        {"dn.self.leaf", {"dn.self", "dn"}, 0, 0},
        {"dn.self.outside", {"dn.self", "dn"}, kNc, 0, true},
        {"dn.self-leaf", {"dn"}, kNc, kNc},
        // issuerUniqueID and subjectUniqueID are stepped over
        {"uid.leaf", {"uid"}, 0, 0},
    });
}

// A CA learned from a peer's chain serves later chains within its validity
// only; once it has ended the CA counts as absent, and the same CA renewed
// on its key is learned again.
TEST(CertPaths, LearnedCaExpires)
{
    PATHS_OR_SKIP();
    ASSERT_EQ(TirnSSL_Init(), 1);
    const tirntest::ScratchDir tmp;
    // Long enough for two handshakes of each version, short enough to wait.
    const time_t end = time(nullptr) + 6;
    struct tm utc;
    char date[32];
    ASSERT_NE(gmtime_r(&end, &utc), nullptr);
    ASSERT_GT(strftime(date, sizeof date, "%Y%m%d%H%M%SZ", &utc), 0u);
    const auto made = tirntest::RunCommand("sh '" + std::string(TIRN_SOURCE_DIR) + "/tests/tls/certs/make_short_lived.sh' '" +
                                           tmp.Path() + "/out' '" + Dir() + "' " + date + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string dir = tmp.Path() + "/out";
    const std::string leaf = Pem(dir, "leaf");
    const std::string key = tirntest::ReadWholeFile(dir + "/leaf.key");
    const std::string withInter = leaf + Pem(dir, "inter");
    const std::string withRenewed = leaf + Pem(dir, "renewed");

    std::vector<std::unique_ptr<TlsPair>> pairs;
    for (bool tls13 : {false, true}) {
        pairs.push_back(std::make_unique<TlsPair>(ClientMethod(tls13), ServerMethod(tls13), [&](Side side, SslContext* ctx) {
            return side == Side::Server ? ServeChain(ctx, withInter, key) : TrustRoot(ctx, Dir());
        }));
        ASSERT_TRUE(pairs.back()->Ok());
    }
    // The next connection of a pair, its server sending this chain.
    auto next = [](TlsPair& pair, const std::string& chain) {
        if (!pair.Reconnect() ||
            TirnSSL_UseCertificateChainBuffer(pair.Server(), Bytes(chain), Size(chain)) != 1)
            return 1;
        return Handshake(pair);
    };
    for (auto& pair : pairs) {
        EXPECT_EQ(Handshake(*pair), 0);
        EXPECT_EQ(next(*pair, leaf), 0) << "the learned CA verifies the leaf alone";
    }
    ASSERT_LT(time(nullptr), end) << "too slow for the CA's validity: the first handshakes ran after it ended";
    while (time(nullptr) <= end)
        usleep(100 * 1000);
    for (auto& pair : pairs) {
        EXPECT_EQ(next(*pair, leaf), TC_ERR_ASN_NO_SIGNER) << "the expired CA is not used";
        EXPECT_EQ(next(*pair, withInter), TC_ERR_ASN_NO_SIGNER) << "nor learned again";
        EXPECT_EQ(next(*pair, withRenewed), 0);
        EXPECT_EQ(next(*pair, leaf), 0) << "the renewed CA is learned";
    }
    pairs.clear();
    TirnSSL_Cleanup();
}
