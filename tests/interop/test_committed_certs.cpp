// The committed test credentials (certs/) as the library reads them: each
// certificate verifies under the CA it is meant for and carries the names
// (localhost, and the loopback addresses as iPAddress names) and purpose a
// handshake checks, each key belongs to its certificate, the
// chain file holds leaf and intermediate, the DH file is ffdhe2048. The
// interop rows check the same files with openssl and gnutls; this catches
// a file the library itself would refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "certs/ca_manager.h"
#include "codec/der_buffer.h"
#include "x509/x509.h"
#include "tirncrypt/dh.h"
#include "tirncrypt/error.h"
#include "tirncrypt/key_codecs.h"
#include "tirncrypt/pem.h"
#include "x509/fixtures.h"

namespace {

std::string CertPath(const std::string& name)
{
    return std::string(TIRN_SOURCE_DIR) + "/certs/" + name;
}

// The block-th PEM block of the type in the file, or null.
DerBuffer* PemBlock(const std::string& name, int type, int block = 0)
{
    const tirntest::Bytes pem = x509test::ReadBytes(CertPath(name));
    uint32_t offset = 0;
    DerBuffer* der = nullptr;
    for (int i = 0; i <= block; i++) {
        tirn::FreeDerBuffer(&der);
        PemDecodeInfo info{};
        if (offset >= pem.size() ||
            tc_PemToDer(pem.data() + offset, static_cast<uint32_t>(pem.size() - offset), type, &der, nullptr, &info,
                        nullptr) != 0)
            return nullptr;
        offset += info.consumed;
    }
    return der;
}

// A parsed certificate and the buffer it points into.
struct Cert {
    explicit Cert(const std::string& name) : der(PemBlock(name, TC_DER_CERT))
    {
        if (der != nullptr)
            tirn::InitDecodedCert(&cert, der->data, der->length, nullptr);
    }
    ~Cert()
    {
        tirn::FreeDecodedCert(&cert);
        tirn::FreeDerBuffer(&der);
    }
    Cert(const Cert&) = delete;
    Cert& operator=(const Cert&) = delete;
    DerBuffer* der;
    DecodedCert cert{};
};

// The verdict on a certificate with the anchors loaded as the example
// programs load their CA files (trusted by the user).
int VerifyUnder(const std::vector<std::string>& anchors, const std::string& name)
{
    CaManager* cm = TirnSSL_CaManagerNew();
    int verdict = 0;
    for (const std::string& a : anchors) {
        DerBuffer* der = PemBlock(a, TC_DER_CA_CERT);
        const int added = der == nullptr ? -1 : tirn::AddCa(cm, &der, tirn::kCaTrustedByUser, tirn::kCertVerify);
        if (added != 1)
            verdict = added;
    }
    Cert c(name);
    if (verdict == 0)
        verdict = c.der == nullptr ? -1 : tirn::ParseAndVerifyCert(&c.cert, TC_DER_CERT, tirn::kCertVerify, cm);
    TirnSSL_CaManagerFree(cm);
    return verdict;
}

bool HasDnsName(const DecodedCert& cert, const char* name)
{
    for (const NameEntry* e = cert.dnsNames; e != nullptr; e = e->next)
        if (std::strcmp(e->name, name) == 0)
            return true;
    return false;
}

bool HasIpName(const DecodedCert& cert, const tirntest::Bytes& address)
{
    for (const NameEntry* e = cert.ipNames; e != nullptr; e = e->next)
        if (tirntest::Bytes(e->name, e->name + e->length) == address)
            return true;
    return false;
}

struct Leaf {
    const char* cert;
    const char* key;
    std::vector<std::string> anchors; // the CA files it verifies under
    uint8_t purpose;                  // extended key usage the peer checks
};

const Leaf kLeaves[] = {
    {"server-cert.pem", "server-key.pem", {"ca-cert.pem"}, tirn::ExtKeyUsage::kServerAuth},
    {"server-ecc.pem", "ecc-key.pem", {"ca-cert.pem"}, tirn::ExtKeyUsage::kServerAuth},
    // the example server's default CA file is this certificate itself
    {"client-cert.pem", "client-key.pem", {"client-cert.pem"}, tirn::ExtKeyUsage::kClientAuth},
    {"client-rsa-cert.pem", "client-rsa-key.pem", {"ca-cert.pem"}, tirn::ExtKeyUsage::kClientAuth},
    {"client-ecc-cert.pem", "client-ecc-key.pem", {"ca-cert.pem"}, tirn::ExtKeyUsage::kClientAuth},
    {"server-ecc384-cert.pem", "server-ecc384-key.pem", {"ca-ecc384-cert.pem"}, tirn::ExtKeyUsage::kServerAuth},
    {"server-int-cert.pem", "server-int-key.pem", {"int-ca-cert.pem"}, tirn::ExtKeyUsage::kServerAuth},
};

} // namespace

TEST(CommittedCerts, LeavesVerifyCarryTheTestNamesAndMatchTheirKeys)
{
    for (const Leaf& l : kLeaves) {
        EXPECT_EQ(VerifyUnder(l.anchors, l.cert), 0) << l.cert;
        Cert c(l.cert);
        ASSERT_NE(c.der, nullptr) << l.cert;
        ASSERT_EQ(tirn::ParseAndVerifyCert(&c.cert, TC_DER_CERT, tirn::kCertParseOnly, nullptr), 0) << l.cert;
        EXPECT_TRUE(HasDnsName(c.cert, "localhost")) << l.cert;
        // The loopback addresses as addresses, not as DNS names.
        EXPECT_TRUE(HasIpName(c.cert, {127, 0, 0, 1})) << l.cert;
        EXPECT_TRUE(HasIpName(c.cert, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})) << l.cert;
        EXPECT_FALSE(HasDnsName(c.cert, "127.0.0.1")) << l.cert;
        EXPECT_EQ(c.cert.extKeyUsage, l.purpose) << l.cert;
        EXPECT_TRUE(c.cert.keyUsage & tirn::kKeyUsageDigitalSignature) << l.cert;
        DerBuffer* key = PemBlock(l.key, TC_DER_PRIVATE_KEY);
        ASSERT_NE(key, nullptr) << l.key;
        EXPECT_EQ(tc_CertCheckPrivateKey(key->data, key->length, &c.cert), 1) << l.key;
        tirn::FreeDerBuffer(&key);
    }
}

TEST(CommittedCerts, CasVerifyAndTheDefaultsDoNotCrossTrust)
{
    EXPECT_EQ(VerifyUnder({"ca-cert.pem"}, "int-ca-cert.pem"), 0);
    for (const char* root : {"ca-cert.pem", "ca-ecc384-cert.pem", "client-cert.pem"})
        EXPECT_EQ(VerifyUnder({root}, root), 0) << root;
    // The self-signed client certificate is trusted only where it is
    // loaded itself; the test root does not vouch for it, nor it for the
    // servers.
    EXPECT_EQ(VerifyUnder({"ca-cert.pem"}, "client-cert.pem"), TC_ERR_ASN_NO_SIGNER);
    EXPECT_EQ(VerifyUnder({"client-cert.pem"}, "server-cert.pem"), TC_ERR_ASN_NO_SIGNER);
    // What the example client trusts by default covers both default servers.
    EXPECT_EQ(VerifyUnder({"ca-cert.pem", "server-ecc.pem"}, "server-cert.pem"), 0);
    EXPECT_EQ(VerifyUnder({"ca-cert.pem", "server-ecc.pem"}, "server-ecc.pem"), 0);
}

TEST(CommittedCerts, ChainFileIsLeafThenIntermediate)
{
    const char* parts[] = {"server-int-cert.pem", "int-ca-cert.pem"};
    for (int i = 0; i < 2; i++) {
        DerBuffer* fromChain = PemBlock("server-int-chain.pem", TC_DER_CERT, i);
        DerBuffer* alone = PemBlock(parts[i], TC_DER_CERT);
        ASSERT_NE(fromChain, nullptr);
        ASSERT_NE(alone, nullptr);
        EXPECT_EQ(tirntest::Bytes(fromChain->data, fromChain->data + fromChain->length),
                  tirntest::Bytes(alone->data, alone->data + alone->length))
            << parts[i];
        tirn::FreeDerBuffer(&fromChain);
        tirn::FreeDerBuffer(&alone);
    }
    EXPECT_EQ(PemBlock("server-int-chain.pem", TC_DER_CERT, 2), nullptr);
}

TEST(CommittedCerts, DhFileIsFfdhe2048)
{
    DerBuffer* der = PemBlock("dh2048.pem", TC_DER_DH_PARAMS);
    ASSERT_NE(der, nullptr);
    uint8_t p[512], g[512];
    uint32_t pLen = sizeof(p), gLen = sizeof(g);
    ASSERT_EQ(tc_DhParamsDecodeRaw(der->data, der->length, p, &pLen, g, &gLen), 0);
    const DhGroupParams* ff = tc_DhGetFfdhe2048();
    EXPECT_EQ(tirntest::Bytes(p, p + pLen), tirntest::Bytes(ff->prime, ff->prime + ff->primeLength));
    EXPECT_EQ(tirntest::Bytes(g, g + gLen), tirntest::Bytes(ff->generator, ff->generator + ff->generatorLength));
    tirn::FreeDerBuffer(&der);
}

TEST(CommittedCerts, ProbeFileExists)
{
    EXPECT_FALSE(x509test::ReadFile(CertPath("ntru-key.raw")).empty());
}
