// The chain matrix: certificate chains made at test time, each verified the
// way a peer chain is (trust anchor loaded, intermediates farthest first and
// learned, then the leaf) and compared with `openssl verify`.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <vector>

#include "alloc.h"
#include "certs/ca_manager.h"
#include "codec/der_buffer.h"
#include "x509/x509.h"
#include "process.h"
#include "tirncrypt/error.h"
#include "x509/fixtures.h"

namespace {

using tirntest::Bytes;

// Runs stored certificate chains through the library and compares the resulting codes. VerifyChain
// carries a single verdict through the anchor, the intermediates and the leaf, with 0 meaning go
// on, so the first error skips the remaining steps and becomes the answer. One test repeats a few
// chains under six verify modes and once more with the last certificate typed as a CA; the other
// takes each chain in the manifest and holds its code against the recorded one and, where the
// program exists, against openssl's exit status. Chains and file lists run anchor first, leaf
// last, and the helpers depend on that order.
DerBuffer* ToDer(const Bytes& der, int type)
{
    DerBuffer* out = nullptr;
    EXPECT_EQ(tirn::AllocDerBuffer(&out, static_cast<uint32_t>(der.size()), type, nullptr), 0);
    memcpy(out->data, der.data(), der.size());
    return out;
}

// The library's verdict on a chain given trust anchor first; the leaf is
// parsed as leafType under leafMode.
int VerifyChain(const std::vector<Bytes>& chain, int leafMode = tirn::kCertVerify, int leafType = TC_DER_CERT)
{
    CaManager* cm = TirnSSL_CaManagerNew();
    DerBuffer* anchor = ToDer(chain.front(), TC_DER_CA_CERT);
    int verdict = tirn::AddCa(cm, &anchor, tirn::kCaTrustedByUser, tirn::kCertVerify);
    // AddCa reports success as 1 and the parse calls as 0. Mapping 1 to 0 lets one variable drive
    // both the loop and the leaf step, while error codes pass through unchanged.
    verdict = verdict == 1 ? 0 : verdict;
    const size_t last = chain.size() - 1;
    // Handles only what lies between anchor and leaf: four certificates give i = 1 and 2, and one
    // or two give no pass at all.
    for (size_t i = 1; verdict == 0 && i < last; i++) {
        DecodedCert cert;
        tirn::InitDecodedCert(&cert, chain[i].data(), static_cast<uint32_t>(chain[i].size()), nullptr);
        // Set after the init and before the parse, which has to see it.
        cert.flags |= tirn::CertFlags::kIntermediate;
        verdict = tirn::ParseCertKeepCopies(&cert, TC_DER_CERT, tirn::kCertVerify, cm);
        // An intermediate whose subject key identifier the manager already holds is not added a
        // second time.
        if (verdict == 0 && !tirn::IsCaKnown(cm, cert.subjectKeyId)) {
            DerBuffer* der = ToDer(chain[i], TC_DER_CA_CERT);
            // The parse above already verified this certificate against cm, so the add only
            // parses. It is handed cert.signer, so it has to come before cert is freed.
            const int added = tirn::AddCa(cm, &der, tirn::kCaLearned, tirn::kCertParseOnly, cert.signer);
            verdict = added == 1 ? 0 : added;
        }
        // Reached after a failed parse or add too, because the loop condition is tested only
        // afterwards.
        tirn::FreeDecodedCert(&cert);
    }
    if (verdict == 0) {
        DecodedCert leaf;
        tirn::InitDecodedCert(&leaf, chain[last].data(), static_cast<uint32_t>(chain[last].size()), nullptr);
        verdict = tirn::ParseAndVerifyCert(&leaf, leafType, leafMode, cm);
        tirn::FreeDecodedCert(&leaf);
    }
    // Goes last, once each DecodedCert parsed against this manager has been freed.
    TirnSSL_CaManagerFree(cm);
    return verdict;
}

bool OpensslAccepts(const std::string& dir, const std::vector<std::string>& pems)
{
    std::string cmd = "cd '" + dir + "' && openssl verify -CAfile " + pems.front();
    // For root.pem, a.pem and leaf.pem this writes a.pem into leaf.pem.untrusted and passes that
    // file with -untrusted. With two files there is nothing in between and the short command
    // stands.
    if (pems.size() > 2) {
        std::string inter = "cat";
        for (size_t i = 1; i + 1 < pems.size(); i++)
            inter += " " + pems[i];
        cmd = "cd '" + dir + "' && " + inter + " > " + pems.back() + ".untrusted && openssl verify -CAfile " +
              pems.front() + " -untrusted " + pems.back() + ".untrusted";
    }
    // The parts are joined with &&, so a failing cd or cat also counts as a refusal.
    return tirntest::RunCommand(cmd + " " + pems.back() + " >/dev/null 2>&1").status == 0;
}

std::vector<Bytes> LoadChain(const std::string& dir, const nlohmann::json& files)
{
    std::vector<Bytes> chain;
    for (const auto& f : files)
        chain.push_back(x509test::ReadBytes(dir + "/" + std::string(f)));
    return chain;
}

} // namespace

TEST(X509Chains, VerifyModesChooseTheChecks)
{
    X509_FIXTURES_OR_SKIP(dir);
    const auto manifest = nlohmann::json::parse(x509test::ReadFile(dir + "/manifest.json"));
    auto chainOf = [&](const std::string& name) {
        for (const auto& c : manifest["chains"])
            if (c["name"] == name)
                return LoadChain(dir, c["chain"]);
        ADD_FAILURE() << "no chain " << name;
        return std::vector<Bytes>{};
    };
    constexpr int kSig = TC_ERR_ASN_SIG_CONFIRM, kNc = TC_ERR_NAME_CONSTRAINT, kExp = TC_ERR_ASN_AFTER_DATE,
                  kNone = TC_ERR_ASN_NO_SIGNER;
    constexpr int kCrit = TC_ERR_ASN_CRITICAL_EXT;
    // asCa: the chain's last certificate read as a CA certificate, where
    // nothing beyond the certificate itself is checked.
    struct Case {
        const char* chain;
        // Indexed by the numeric verify mode. The expired leaf passes in modes 0 and 5 only, while
        // the bad signature is reported in 1, 3 and 5 only.
        int byMode[6];
        int asCa;
    } cases[] = {
        {"ecdsa-p256-bad-signature", {0, kSig, 0, kSig, 0, kSig}, 0},
        {"nc-excluded-subdomain", {0, kNc, 0, kNc, kNc, kNc}, 0},
        {"leaf-expired", {0, kExp, kExp, kExp, kExp, 0}, kExp},
        {"unknown-issuer", {0, kNone, kNone, kNone, kNone, kNone}, 0},
        {"leaf-unknown-critical", {kCrit, kCrit, kCrit, kCrit, kCrit, kCrit}, kCrit},
        {"depth-3", {0, 0, 0, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        const std::vector<Bytes> chain = chainOf(c.chain);
        for (int mode = 0; mode <= 5; mode++)
            EXPECT_EQ(VerifyChain(chain, mode), c.byMode[mode]) << c.chain << " mode " << mode;
        EXPECT_EQ(VerifyChain(chain, tirn::kCertVerify, TC_DER_CA_CERT), c.asCa) << c.chain << " as a CA";
    }
}

TEST(X509Chains, MatrixAgreesWithOpenssl)
{
    X509_FIXTURES_OR_SKIP(dir);
    const bool haveOpenssl = tirntest::HaveProgram("openssl");
    const auto manifest = nlohmann::json::parse(x509test::ReadFile(dir + "/manifest.json"));
    tirntest::CountingAllocator alloc;
    for (const auto& c : manifest["chains"]) {
        const std::string name = c["name"];
        std::vector<Bytes> chain;
        std::vector<std::string> pems;
        for (const auto& f : c["chain"]) {
            const std::string file = f;
            chain.push_back(x509test::ReadBytes(dir + "/" + file));
            // Swaps a four-character suffix: a.der has 5 characters, keeps 1 and becomes a.pem.
            pems.push_back(file.substr(0, file.size() - 4) + ".pem");
        }
        const int expect = c["expect"];
        EXPECT_EQ(VerifyChain(chain), expect) << name;
        EXPECT_EQ(alloc.Live(), 0) << name;
        if (haveOpenssl) {
            const bool differs = c.contains("differs");
            // A "differs" entry flips the expectation: with expect 0 openssl must refuse, with an
            // error code it must accept. An entry that no longer differs therefore fails as well.
            EXPECT_EQ(OpensslAccepts(dir, pems), (expect == 0) != differs)
                << name << (differs ? std::string(" (expected to differ: ") + std::string(c["differs"]) + ")" : "");
        }
    }
    if (!haveOpenssl)
        TIRN_MISSING() << "openssl not found: the verdicts were not held against openssl verify";
}
