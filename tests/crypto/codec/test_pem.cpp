// PEM to DER: every content type against OpenSSL's own DER output, the
// private-key label fallbacks, bundles and the error codes.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "alloc.h"
#include "codec/der_buffer.h"
#include "codec/pem.h"
#include "process.h"
#include "tirncrypt/error.h"

namespace {

using tirntest::RunCommand;

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Converted {
    int ret = 0;
    std::string der;
    int keyFormat = -1;
    uint32_t consumed = 0;
};

Converted Convert(const std::string& pem, int type)
{
    Converted c;
    DerBuffer* der = reinterpret_cast<DerBuffer*>(1);
    PemDecodeInfo info{};
    c.ret = tc_PemToDer(reinterpret_cast<const uint8_t*>(pem.data()), static_cast<uint32_t>(pem.size()), type, &der,
                        nullptr, &info, &c.keyFormat);
    c.consumed = info.consumed;
    if (c.ret == 0) {
        EXPECT_EQ(der->type, type);
        c.der.assign(reinterpret_cast<const char*>(der->data), der->length);
    } else {
        EXPECT_EQ(der, nullptr);
    }
    tc_DerBufferFree(&der);
    return c;
}

// Keys, certificates and parameters made once per run by OpenSSL.
class PemFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!tirntest::HaveProgram("openssl"))
            return;
        dir_ = new tirntest::ScratchDir();
        const std::string script = "cd '" + dir_->Path() + "' && "
            "openssl genrsa -traditional -out rsa1.pem 1024 && "
            "openssl pkey -in rsa1.pem -out rsa8.pem && "
            "openssl pkey -in rsa1.pem -pubout -out rsapub.pem && "
            "openssl ecparam -name prime256v1 -genkey -out ecparam.pem && "
            "openssl pkey -in ecparam.pem -out ec8.pem && "
            "openssl pkcs8 -topk8 -v2 aes-128-cbc -in rsa1.pem -passout pass:secret -out enc.pem && "
            "openssl req -x509 -new -key ecparam.pem -subj /CN=pem-one -days 1 -out cert1.pem && "
            "openssl req -x509 -new -key rsa1.pem -subj /CN=pem-two -days 1 -out cert2.pem && "
            "openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out dh.pem";
        ready_ = RunCommand("(" + script + ") >/dev/null 2>&1").status == 0;
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override
    {
        if (!ready_)
            TIRN_MISSING() << "openssl is missing or could not make the fixtures";
    }
    static std::string Path(const std::string& name) { return dir_->Path() + "/" + name; }
    static std::string File(const std::string& name) { return ReadFile(Path(name)); }
    static std::string Openssl(const std::string& args)
    {
        auto r = RunCommand("cd '" + dir_->Path() + "' && openssl " + args + " 2>/dev/null");
        EXPECT_EQ(r.status, 0) << args;
        return r.output;
    }

    static inline tirntest::ScratchDir* dir_ = nullptr;
    static inline bool ready_ = false;
};

} // namespace

TEST_F(PemFiles, EveryTypeMatchesOpensslDer)
{
    const std::string certDer = Openssl("x509 -in cert1.pem -outform DER");
    const std::string rsaDer = Openssl("rsa -in rsa1.pem -traditional -outform DER");
    const std::string ecDer = Openssl("ec -in ecparam.pem -outform DER");
    const std::string encDer = Openssl("asn1parse -in enc.pem -noout -out /dev/stdout");
    const std::string pubDer = Openssl("pkey -pubin -in rsapub.pem -outform DER");
    const std::string dhDer = Openssl("dhparam -in dh.pem -outform DER");
    ASSERT_FALSE(certDer.empty() || rsaDer.empty() || ecDer.empty() || encDer.empty());
    constexpr int kUntouched = -1;
    struct Case {
        const char* file;
        int type;
        const std::string& der;
        int keyFormat;
    } cases[] = {
        {"cert1.pem", TC_DER_CERT, certDer, kUntouched},
        {"cert1.pem", TC_DER_CA_CERT, certDer, kUntouched},
        {"cert1.pem", TC_DER_TRUSTED_PEER_CERT, certDer, kUntouched},
        {"rsa1.pem", TC_DER_PRIVATE_KEY, rsaDer, kUntouched},
        {"rsa1.pem", TC_DER_RSA_KEY, rsaDer, kUntouched},
        // the EC PARAMETERS block in front is passed over
        {"ecparam.pem", TC_DER_PRIVATE_KEY, ecDer, 518},
        {"ecparam.pem", TC_DER_EC_PRIVATE_KEY, ecDer, kUntouched},
        {"ecparam.pem", TC_DER_ECC_KEY, ecDer, kUntouched},
        // encrypted PKCS#8 passes through still encrypted
        {"enc.pem", TC_DER_PRIVATE_KEY, encDer, kUntouched},
        {"enc.pem", TC_DER_PKCS8_ENCRYPTED_KEY, encDer, kUntouched},
        {"rsapub.pem", TC_DER_PUBLIC_KEY, pubDer, kUntouched},
        {"rsapub.pem", TC_DER_RSA_PUBLIC_KEY, pubDer, kUntouched},
        {"dh.pem", TC_DER_DH_PARAMS, dhDer, kUntouched},
        // PKCS#8 is stripped to the traditional key, named by its algorithm
        {"rsa8.pem", TC_DER_PRIVATE_KEY, rsaDer, 645},
        {"rsa8.pem", TC_DER_PKCS8_KEY, rsaDer, 645},
        {"rsa8.pem", TC_DER_PKCS8_PRIVATE_KEY, rsaDer, 645},
    };
    for (const Case& c : cases) {
        const Converted got = Convert(File(c.file), c.type);
        ASSERT_EQ(got.ret, 0) << c.file << " type " << c.type;
        EXPECT_EQ(got.der, c.der) << c.file << " type " << c.type;
        EXPECT_EQ(got.keyFormat, c.keyFormat) << c.file << " type " << c.type;
    }
}

TEST_F(PemFiles, Pkcs8EcKeyIsStrippedAndTheRestWiped)
{
    // OpenSSL's PKCS#8 EC key holds an ECPrivateKey without the curve, so
    // the inner key is the tail of the PKCS#8 DER.
    const std::string pkcs8 = Openssl("asn1parse -in ec8.pem -noout -out /dev/stdout");
    bool clean = true;
    tirntest::ReleaseWatch watch([&](const uint8_t* block, size_t size) {
        for (size_t i = sizeof(DerBuffer); i < size; i++)
            clean &= block[i] == 0;
    });
    const Converted got = Convert(File("ec8.pem"), TC_DER_PRIVATE_KEY);
    ASSERT_EQ(got.ret, 0);
    EXPECT_EQ(got.keyFormat, 518);
    ASSERT_LT(got.der.size(), pkcs8.size());
    EXPECT_EQ(pkcs8.substr(pkcs8.size() - got.der.size()), got.der);
    EXPECT_EQ(got.der[0], '\x30');
    // Released key buffers hold nothing, not even the vacated PKCS#8 tail.
    EXPECT_TRUE(clean);
}

TEST_F(PemFiles, PrivateKeyRequestAcceptsDsaAndRefusesCertificates)
{
    const std::string dsa = "-----BEGIN DSA PRIVATE KEY-----\nMAMCAQA=\n-----END DSA PRIVATE KEY-----\n";
    const Converted got = Convert(dsa, TC_DER_PRIVATE_KEY);
    ASSERT_EQ(got.ret, 0);
    EXPECT_EQ(got.der, std::string("\x30\x03\x02\x01\x00", 5));
    EXPECT_EQ(Convert(dsa, TC_DER_RSA_KEY).ret, TC_ERR_ASN_NO_PEM_HEADER);
    EXPECT_EQ(Convert(File("cert1.pem"), TC_DER_PRIVATE_KEY).ret, TC_ERR_ASN_NO_PEM_HEADER);
    EXPECT_EQ(Convert(File("rsa1.pem"), TC_DER_CERT).ret, TC_ERR_ASN_NO_PEM_HEADER);
}

TEST_F(PemFiles, ConsumedStepsThroughABundle)
{
    const std::string one = File("cert1.pem");
    const std::string two = File("cert2.pem");
    ASSERT_EQ(one.back(), '\n');
    const std::string crlfOne = [&] {
        std::string s;
        for (char ch : one)
            s += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        return s;
    }();
    const std::string der2 = Openssl("x509 -in cert2.pem -outform DER");
    for (const std::string& first : {one, crlfOne, crlfOne + std::string(1, '\0'), one + "\n\r\n"}) {
        const std::string bundle = first + two + "trailing text\n";
        const Converted a = Convert(bundle, TC_DER_CERT);
        ASSERT_EQ(a.ret, 0);
        ASSERT_EQ(a.consumed, first.size());
        const Converted b = Convert(bundle.substr(a.consumed), TC_DER_CERT);
        ASSERT_EQ(b.ret, 0);
        EXPECT_EQ(b.der, der2);
        EXPECT_EQ(b.consumed, two.size());
        EXPECT_EQ(Convert(bundle.substr(a.consumed + b.consumed), TC_DER_CERT).ret, TC_ERR_ASN_NO_PEM_HEADER);
    }
}

TEST_F(PemFiles, CopyOutsWipeTheirTemporaryKey)
{
    const std::string pem = File("rsa1.pem");
    const std::string der = Openssl("rsa -in rsa1.pem -traditional -outform DER");
    // A released block must not hold a run of the key's bytes.
    const std::string probe = der.substr(der.size() / 2, 32);
    bool leaked = false;
    tirntest::ReleaseWatch watch([&](const uint8_t* block, size_t size) {
        leaked |= std::string(reinterpret_cast<const char*>(block), size).find(probe) != std::string::npos;
    });
    std::string out(4096, '\0');
    const int n = tc_PrivateKeyPemToDer(reinterpret_cast<const uint8_t*>(pem.data()), static_cast<int>(pem.size()),
                                        reinterpret_cast<uint8_t*>(out.data()), static_cast<int>(out.size()), "pw");
    ASSERT_EQ(n, static_cast<int>(der.size()));
    EXPECT_EQ(out.substr(0, der.size()), der);
    EXPECT_EQ(tc_PrivateKeyPemToDer(reinterpret_cast<const uint8_t*>(pem.data()), static_cast<int>(pem.size()),
                                    reinterpret_cast<uint8_t*>(out.data()), n - 1, nullptr),
              TC_ERR_BAD_ARG);
    EXPECT_FALSE(leaked);
    EXPECT_EQ(watch.Live(), 0);

    const std::string cert = File("cert2.pem");
    const std::string certDer = Openssl("x509 -in cert2.pem -outform DER");
    const auto* c = reinterpret_cast<const uint8_t*>(cert.data());
    const int cSz = static_cast<int>(cert.size());
    auto* o = reinterpret_cast<uint8_t*>(out.data());
    EXPECT_EQ(tc_CertPemToDer(c, cSz, o, 4096, TC_DER_CERT), static_cast<int>(certDer.size()));
    EXPECT_EQ(out.substr(0, certDer.size()), certDer);
    EXPECT_EQ(tc_CertPemToDer(c, cSz, o, 4096, TC_DER_CA_CERT), static_cast<int>(certDer.size()));
    EXPECT_EQ(tc_CertPemToDer(c, cSz, o, static_cast<int>(certDer.size()) - 1, TC_DER_CERT), TC_ERR_BAD_ARG);
    for (int type : {8, 1, 15, 22})
        EXPECT_EQ(tc_CertPemToDer(c, cSz, o, 4096, type), TC_ERR_BAD_ARG) << type;
    EXPECT_EQ(tc_CertPemToDer(nullptr, cSz, o, 4096, 0), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_CertPemToDer(c, cSz, nullptr, 4096, 0), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_CertPemToDer(c, cSz, o, 0, 0), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_PrivateKeyPemToDer(c, cSz, o, 4096, nullptr), TC_ERR_ASN_NO_PEM_HEADER);
}

TEST(Pem, Failures)
{
    const std::string head = "-----BEGIN CERTIFICATE-----\n";
    const std::string foot = "-----END CERTIFICATE-----\n";
    struct Case {
        std::string pem;
        int type;
        int ret;
    } cases[] = {
        {head + "QUJD\n", TC_DER_CERT, TC_ERR_BUFFER},             // no footer
        {head + foot, TC_DER_CERT, TC_ERR_BUFFER},                 // empty body
        {head + "QU*D\n" + foot, TC_DER_CERT, TC_ERR_BUFFER},      // bad Base64
        {head + "QUJD\rQUJD\n" + foot, TC_DER_CERT, TC_ERR_BUFFER}, // lone CR
        {"-----BEGIN CERTIFICATE----\nQUJD\n" + foot, TC_DER_CERT, TC_ERR_ASN_NO_PEM_HEADER},
        {head + "QUJD\n" + foot, 3, TC_ERR_BAD_ARG},
        {head + "QUJD\n" + foot, 7, TC_ERR_BAD_ARG},
        {head + "QUJD\n" + foot, 8, TC_ERR_BAD_ARG},
        {head + "QUJD\n" + foot, TC_DER_DETECT_CERT, TC_ERR_BAD_ARG},
        {head + "QUJD\n" + foot, -1, TC_ERR_BAD_ARG},
        {std::string(head.data(), 10) + std::string(1, '\0') + head + "QUJD\n" + foot, TC_DER_CERT,
         TC_ERR_ASN_NO_PEM_HEADER}, // the search stops at a NUL
    };
    tirntest::CountingAllocator alloc;
    for (const Case& c : cases) {
        const Converted got = Convert(c.pem, c.type);
        EXPECT_EQ(got.ret, c.ret) << c.pem;
        EXPECT_EQ(alloc.Live(), 0) << c.pem;
    }
    // Without a footer all the input counts as consumed.
    EXPECT_EQ(Convert(head + "QUJD\n", TC_DER_CERT).consumed, head.size() + 5);
    EXPECT_EQ(Convert(head + "QUJD\n" + foot, TC_DER_CERT).der, "ABC");

    const std::string pem = head + "QUJD\n" + foot;
    EXPECT_EQ(tc_PemToDer(reinterpret_cast<const uint8_t*>(pem.data()), static_cast<uint32_t>(pem.size()), 0,
                          nullptr, nullptr, nullptr, nullptr),
              TC_ERR_BAD_ARG);
    // A body that does not fit in memory leaves no buffer behind.
    alloc.FailAt(1);
    EXPECT_EQ(Convert(pem, TC_DER_CERT).ret, TC_ERR_MEMORY);
    EXPECT_EQ(alloc.Live(), 0);
}

TEST(Pem, HeaderFooterOfEveryLabelledType)
{
    struct Case {
        int type;
        const char* label;
    } cases[] = {{0, "CERTIFICATE"},     {1, "RSA PRIVATE KEY"}, {2, "DH PARAMETERS"},   {4, "X509 CRL"},
                 {5, "CERTIFICATE"},     {6, "EC PRIVATE KEY"},  {10, "EC PRIVATE KEY"}, {11, "RSA PRIVATE KEY"},
                 {12, "PUBLIC KEY"},     {14, "PUBLIC KEY"},     {15, "CERTIFICATE"},    {20, "PRIVATE KEY"},
                 {21, "ENCRYPTED PRIVATE KEY"}, {23, "PRIVATE KEY"}};
    for (const Case& c : cases) {
        const char* header = nullptr;
        const char* footer = nullptr;
        ASSERT_EQ(tc_PemGetHeaderFooter(c.type, &header, &footer), 0) << c.type;
        EXPECT_EQ(std::string(header), std::string("-----BEGIN ") + c.label + "-----");
        EXPECT_EQ(std::string(footer), std::string("-----END ") + c.label + "-----");
        EXPECT_EQ(tc_PemGetHeaderFooter(c.type, nullptr, nullptr), 0);
    }
    for (int type : {-1, 3, 7, 8, 9, 13, 16, 22, 24})
        EXPECT_EQ(tc_PemGetHeaderFooter(type, nullptr, nullptr), TC_ERR_BAD_ARG) << type;
}

TEST(Pem, CopyPemPasswordIsStrncpy)
{
    char buf[8];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(tirn::CopyPemPassword(buf, 8, 0, const_cast<char*>("abc")), 3);
    EXPECT_EQ(std::string(buf, 8), std::string("abc\0\0\0\0\0", 8));
    EXPECT_EQ(tirn::CopyPemPassword(buf, 4, 0, const_cast<char*>("abcdefgh")), 4);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    EXPECT_EQ(tirn::CopyPemPassword(buf, 8, 0, nullptr), 0);
}
