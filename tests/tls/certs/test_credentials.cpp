// Credential loading: own certificates, chains and keys in every container
// format OpenSSL writes, key-size minimums, the key match, bad input that
// must leave the earlier credential in use, and the wiping of key files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "alloc.h"
#include "certs/credentials.h"
#include "creds.h"
#include "rng.h"
#include "tirncrypt/error.h"
#include "tirncrypt/key_codecs.h"
#include "tirncrypt/rsa.h"

namespace {

using namespace credtest;
using O = tirn::Option;

// Each test body runs between a library init and its cleanup, so no test has to call either.
// GoogleTest makes a fresh fixture for each test, so nothing but files and library globals can
// pass from one test to the next.
class Credentials : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Placed in SetUp rather than in each test: when SetUp skips or fails fatally, GoogleTest
        // does not run the body, so no body has to ask whether its input files exist.
        CREDS_OR_SKIP();
        ASSERT_EQ(TirnSSL_Init(), 1);
    }
    void TearDown() override { TirnSSL_Cleanup(); }
};

// Calls the internal loader rather than a public one, with the context as the target and no
// connection, so a test sees the exact error code. The verify mode comes from the context, as it
// decides whether a certificate's key size is checked.
int LoadBuffer(SslContext* ctx, const Bytes& b, int format, int type, int userChain = 0)
{
    return tirn::ProcessCredentialBuffer(ctx, b.data(), Size(b), format, type, nullptr, nullptr, userChain,
                                         tirn::LoadVerifyMode(ctx));
}

// The file counterpart of LoadBuffer. The public file loaders turn a failure into 0; this one
// keeps the code, so an empty file shows as TIRNSSL_ERR_BAD_FILE here and as 0 through
// TirnSSL_CTX_UseCertificateFile.
int LoadFile(SslContext* ctx, const std::string& path, int format, int type, int userChain = 0)
{
    return tirn::ProcessCredentialFile(ctx, path.c_str(), format, type, nullptr, userChain,
                                       tirn::LoadVerifyMode(ctx));
}

} // namespace

// Each row is loaded twice, from files into a context and from memory into a connection, so both
// the two input routes and the two kinds of store are held to the same expectations.
TEST_F(Credentials, EveryContainerFormatLoadsAndMatchesItsCertificate)
{
    struct Row {
        const char* cert;
        int certFormat;
        const char* key;
        int keyFormat;
        // Compared with the low six bits of keyDesc: 1 in the RSA rows, 3 in the EC rows.
        uint8_t keyType;
        // In bytes: 256 for the 2048-bit RSA key, 32 for the 256-bit curve, 48 for ec384.
        int keySize;
        // A null entry skips the comparison of the stored bytes; the key must still match its
        // certificate.
        const char* traditional; // the key as the store must hold it, when known
    } rows[] = {
        {"rsa.crt.pem", kPem, "rsa.p8.pem", kPem, 1, 256, "rsa.p1.der"},
        {"rsa.crt.pem", kPem, "rsa.p1.pem", kPem, 1, 256, "rsa.p1.der"},
        {"rsa.crt.der", kDer, "rsa.p8.der", kDer, 1, 256, "rsa.p1.der"},
        {"rsa.crt.der", kDer, "rsa.p1.der", kDer, 1, 256, "rsa.p1.der"},
        {"rsa.crt.der", kDer, "rsa.p8.der", kRaw, 1, 256, "rsa.p1.der"},
        {"ec.crt.pem", kPem, "ec.p8.pem", kPem, 3, 32, nullptr},
        {"ec.crt.pem", kPem, "ec.sec1.pem", kPem, 3, 32, "ec.sec1.der"},
        {"ec.crt.der", kDer, "ec.p8.der", kDer, 3, 32, nullptr},
        {"ec.crt.der", kDer, "ec.sec1.der", kDer, 3, 32, "ec.sec1.der"},
        {"ec384.crt.pem", kPem, "ec384.p8.der", kDer, 3, 48, nullptr},
        {"ecparam.crt.pem", kPem, "ecparam.pem", kPem, 3, 32, nullptr},
        {"leaf.pem", kPem, "rsa.p8.pem", kPem, 1, 256, "rsa.p1.der"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.cert) + " + " + r.key);
        // The raw row hands in rsa.p8.der yet expects rsa.p1.der in the store, so the wrapper
        // comes off in this format too. Only the key type and size are not compared for it.
        const bool raw = r.keyFormat == kRaw;
        // Files into a context.
        {
            Context ctx(TirnSSL_Tls12ServerMethod());
            EXPECT_EQ(TirnSSL_CTX_UseCertificateFile(ctx, Path(r.cert).c_str(), r.certFormat), 1);
            EXPECT_EQ(TirnSSL_CTX_UsePrivateKeyFile(ctx, Path(r.key).c_str(), r.keyFormat), 1);
            EXPECT_EQ(TirnSSL_CTX_CheckPrivateKey(ctx), 1);
            if (!raw) {
                // The mask leaves the two high bits of keyDesc out of the comparison, so a row
                // says nothing about them.
                EXPECT_EQ(ctx->keyDesc & 0x3f, r.keyType);
                EXPECT_EQ(ctx->keySize, r.keySize);
            }
            if (r.traditional != nullptr) {
                EXPECT_EQ(Of(ctx->privateKey), File(r.traditional)) << "PKCS#8 wrapper removed exactly";
            }
            // A DER row is its own reference. For a PEM row DerTwin names the DER file of the same
            // certificate, and an empty name means there is none to compare with.
            const std::string der = r.certFormat == kDer ? std::string(r.cert) : credtest::DerTwin(r.cert);
            if (!der.empty()) {
                EXPECT_EQ(Of(ctx->certificate), File(der));
            }
        }
        // Buffers into a connection of a context that holds other ones.
        {
            Context ctx(TirnSSL_Tls12ServerMethod());
            // The context starts with a different RSA pair than any row loads. A connection load
            // that wrote through to the context would therefore show in the last check of this
            // block.
            ASSERT_TRUE(credtest::LoadPair(ctx, "rsa2.crt.pem", "rsa2.p8.pem"));
            Connection conn(ctx);
            ASSERT_NE(conn.get(), nullptr);
            const Bytes cert = File(r.cert);
            const Bytes key = File(r.key);
            EXPECT_EQ(TirnSSL_UseCertificateBuffer(conn, cert.data(), Size(cert), r.certFormat), 1);
            EXPECT_EQ(TirnSSL_UsePrivateKeyBuffer(conn, key.data(), Size(key), r.keyFormat), 1);
            if (!raw) {
                EXPECT_EQ(conn->handshake.keyDesc & 0x3f, r.keyType);
            }
            if (r.traditional != nullptr) {
                EXPECT_EQ(Of(conn->handshake.privateKey), File(r.traditional));
            }
            EXPECT_EQ(Of(ctx->privateKey), File("rsa2.p1.der")) << "the context keeps its own key";
        }
    }
    // The same DER certificate through the connection's context-free form.
    Context ctx(TirnSSL_Tls12ClientMethod());
    Connection conn(ctx);
    const Bytes der = File("ec.crt.der");
    EXPECT_EQ(TirnSSL_UseCertificateDerBuffer(conn, der.data(), Size(der)), 1);
    EXPECT_EQ(Of(conn->handshake.certificate), der);
    // This form reports bad arguments as 0, not as a negative code. The null buffer below comes
    // with size 1, so a check for an empty size alone would not refuse it.
    EXPECT_EQ(TirnSSL_UseCertificateDerBuffer(nullptr, der.data(), Size(der)), 0);
    EXPECT_EQ(TirnSSL_UseCertificateDerBuffer(conn, nullptr, 1), 0);
}

// Loading does not compare a certificate with the key already held; only
// TirnSSL_CTX_CheckPrivateKey does. That is why both loads of a mismatched row must return 1 and
// the refusal comes from the check.
TEST_F(Credentials, MismatchedPairsAreRefused)
{
    struct Row {
        const char* cert;
        const char* key;
        // The expected result of the check. The two rows with 1 guard against a check that refuses
        // everything; leaf.pem carries the same key as rsa.crt.pem, so rsa.p1.pem fits it.
        int match;
    } rows[] = {
        {"rsa.crt.pem", "rsa2.p8.pem", 0}, {"ec.crt.pem", "ec2.p8.pem", 0},  {"rsa.crt.pem", "ec.p8.pem", 0},
        {"ec.crt.pem", "rsa.p8.pem", 0},   {"leaf.pem", "rsa.p1.pem", 1},    {"ec2.crt.der", "ec2.sec1.pem", 1},
    };
    for (const Row& r : rows) {
        Context ctx(TirnSSL_Tls12ServerMethod());
        // The rows mix PEM and DER files, so the format is taken from the file name.
        EXPECT_EQ(TirnSSL_CTX_UseCertificateFile(ctx, Path(r.cert).c_str(), credtest::FormatOf(r.cert)), 1);
        EXPECT_EQ(TirnSSL_CTX_UsePrivateKeyFile(ctx, Path(r.key).c_str(), credtest::FormatOf(r.key)), 1);
        EXPECT_EQ(TirnSSL_CTX_CheckPrivateKey(ctx), r.match) << r.cert << " + " << r.key;
    }
    Context ctx(TirnSSL_Tls12ServerMethod());
    // A missing context, an empty context and a certificate without its key all give 0, the same
    // answer as a mismatch, so a caller cannot tell these cases apart by the result.
    EXPECT_EQ(TirnSSL_CTX_CheckPrivateKey(nullptr), 0);
    EXPECT_EQ(TirnSSL_CTX_CheckPrivateKey(ctx), 0);
    EXPECT_EQ(TirnSSL_CTX_UseCertificateFile(ctx, Path("rsa.crt.pem").c_str(), kPem), 1);
    EXPECT_EQ(TirnSSL_CTX_CheckPrivateKey(ctx), 0) << "certificate without key";
}

// Every bad load gives its code and leaves a loaded context as it was.
TEST_F(Credentials, BadInputKeepsTheEarlierCredentials)
{
    tirntest::ScratchDir scratch;
    const std::string crt = credtest::Text("rsa.crt.pem");
    const std::string empty = scratch.Write("empty.pem", "");
    // Cut right before the footer: the header and the whole body are still there, so the only
    // thing wrong is the absent end line.
    const std::string noFooter = scratch.Write("nofooter.pem", crt.substr(0, crt.find("-----END")));
    std::string badBase64 = crt;
    // The first newline ends the header line, so 10 places on is the tenth character of the first
    // body line. Header and footer stay intact, and the failure has to come from decoding the
    // body.
    badBase64[crt.find('\n') + 10] = '*'; // no Base64 character
    const std::string damaged = scratch.Write("damaged.pem", badBase64);
    // 4194305 is 4 * 1024 * 1024 + 1. The padding makes up the difference to the certificate's own
    // size, so the file starts with a loadable certificate and only its length can be the reason
    // for refusal.
    const std::string over = scratch.Write("over.pem", crt + std::string(4194305 - crt.size(), '\n'));
    const Bytes der = File("rsa.crt.der");
    // The outer length still promises the full certificate while only 100 bytes follow, which the
    // parser must notice before it reads past the end.
    const Bytes cutDer(der.begin(), der.begin() + 100);
    const Bytes keyDer = File("rsa.p1.der");
    const Bytes cutKey(keyDer.begin(), keyDer.begin() + 200);
    // Complete as DER, unlike the cut key above: a SEQUENCE of three bytes holding one INTEGER.
    // The two therefore end in different codes, TIRNSSL_ERR_BAD_FILE here and TC_ERR_ASN_PARSE for
    // the cut one.
    const Bytes junkKey = {0x30, 0x03, 0x02, 0x01, 0x00};
    const Bytes dh = File("ffdhe2048.pem");

    Context ctx(TirnSSL_Tls12ServerMethod());
    ASSERT_TRUE(credtest::LoadPair(ctx, "rsa.crt.pem", "rsa.p8.pem"));
    // Replaces the certificate with the chain's leaf, which has the same key as rsa.crt.pem, and
    // adds a chain. The context now holds all three parts, so damage to any of them can show, and
    // the pair still matches at the end.
    ASSERT_EQ(TirnSSL_CTX_UseCertificateChainFile(ctx, Path("chain.pem").c_str()), 1);
    // Taken after the last good load; every row is compared with this one snapshot.
    const credtest::Held before = credtest::HeldBy(ctx);
    constexpr int cert = TC_DER_CERT;
    constexpr int key = TC_DER_PRIVATE_KEY;

    struct Row {
        const char* what;
        // A callable, so that the load runs in the loop below and not while the table is built.
        // The lambdas refer to the locals above, which outlive the table.
        std::function<int()> load;
        int expect;
    };
    // The codes keep the kinds of failure apart: broken PEM text gives TC_ERR_BUFFER, intact PEM
    // of another kind TC_ERR_ASN_NO_PEM_HEADER, cut DER TC_ERR_ASN_PARSE, and a key that is
    // encrypted or of an unsupported type TIRNSSL_ERR_BAD_FILE. A row that goes through a public
    // file loader expects 0 instead.
    const std::vector<Row> rows = {
        {"empty file", [&] { return LoadFile(ctx, empty, kPem, cert); }, TIRNSSL_ERR_BAD_FILE},
        {"missing file", [&] { return LoadFile(ctx, scratch.Path() + "/none", kPem, cert); }, TIRNSSL_ERR_BAD_FILE},
        {"directory", [&] { return LoadFile(ctx, scratch.Path(), kPem, cert); }, TIRNSSL_ERR_BAD_FILE},
        {"null path", [&] { return tirn::ProcessCredentialFile(ctx, nullptr, kPem, cert, nullptr, 0, 1); }, TIRNSSL_ERR_BAD_FILE},
        {"4 MiB and one byte", [&] { return LoadFile(ctx, over, kPem, cert); }, TIRNSSL_ERR_BAD_FILE},
        {"public loader on an empty file", [&] { return TirnSSL_CTX_UseCertificateFile(ctx, empty.c_str(), kPem); }, 0},
        {"PEM without footer", [&] { return LoadFile(ctx, noFooter, kPem, cert); }, TC_ERR_BUFFER},
        {"PEM with a damaged body", [&] { return LoadFile(ctx, damaged, kPem, cert); }, TC_ERR_BUFFER},
        {"truncated DER certificate", [&] { return LoadBuffer(ctx, cutDer, kDer, cert); }, TC_ERR_ASN_PARSE},
        {"key DER as certificate", [&] { return LoadBuffer(ctx, keyDer, kDer, cert); }, TIRNSSL_ERR_BAD_FILE},
        {"key PEM as certificate", [&] { return LoadFile(ctx, Path("rsa.p1.pem"), kPem, cert); }, TC_ERR_ASN_NO_PEM_HEADER},
        {"certificate PEM as key", [&] { return LoadFile(ctx, Path("rsa.crt.pem"), kPem, key); }, TC_ERR_ASN_NO_PEM_HEADER},
        {"truncated DER key", [&] { return LoadBuffer(ctx, cutKey, kDer, key); }, TC_ERR_ASN_PARSE},
        {"SEQUENCE that is no key", [&] { return LoadBuffer(ctx, junkKey, kDer, key); }, TIRNSSL_ERR_BAD_FILE},
        {"encrypted PKCS#8 PEM", [&] { return LoadFile(ctx, Path("rsa.enc.pem"), kPem, key); }, TIRNSSL_ERR_BAD_FILE},
        {"encrypted PKCS#8 DER", [&] { return LoadFile(ctx, Path("rsa.enc.der"), kDer, key); }, TIRNSSL_ERR_BAD_FILE},
        {"Ed25519 PKCS#8 PEM", [&] { return LoadFile(ctx, Path("ed.p8.pem"), kPem, key); }, TIRNSSL_ERR_BAD_FILE},
        {"Ed25519 PKCS#8 DER", [&] { return LoadFile(ctx, Path("ed.p8.der"), kDer, key); }, TIRNSSL_ERR_BAD_FILE},
        {"1016-bit RSA key", [&] { return LoadFile(ctx, Path("rsa1016.p8.pem"), kPem, key); }, TIRNSSL_ERR_RSA_KEY_SIZE},
        {"1016-bit RSA certificate", [&] { return LoadFile(ctx, Path("rsa1016.crt.pem"), kPem, cert); }, TIRNSSL_ERR_RSA_KEY_SIZE},
        {"format 0", [&] { return LoadBuffer(ctx, der, 0, cert); }, TIRNSSL_ERR_BAD_FORMAT},
        {"format 4", [&] { return LoadBuffer(ctx, der, 4, cert); }, TIRNSSL_ERR_BAD_FORMAT},
        {"DH parameters as a credential", [&] { return LoadBuffer(ctx, dh, kPem, TC_DER_DH_PARAMS); }, TIRNSSL_ERR_BAD_CONTENT},
        {"detect in a key file", [&] { return LoadFile(ctx, Path("rsa.p8.pem"), kPem, TC_DER_DETECT_CERT); }, TIRNSSL_ERR_BAD_CONTENT},
        {"no context and no connection", [&] { return tirn::ProcessCredentialBuffer(nullptr, der.data(), Size(der), kDer, cert, nullptr, nullptr, 0, 1); }, TC_ERR_BAD_ARG},
        {"negative size", [&] { return TirnSSL_CTX_UseCertificateBuffer(ctx, der.data(), -1, kDer); }, TC_ERR_BAD_ARG},
        {"empty raw key", [&] { return TirnSSL_CTX_UsePrivateKeyBuffer(ctx, der.data(), 0, kRaw); }, TC_ERR_ASN_PARSE},
        {"single certificate and text as a chain", [&] { return LoadBuffer(ctx, Of(crt + "trailing text\n"), kPem, cert, 1); }, TC_ERR_ASN_NO_PEM_HEADER},
    };
    // All rows share one context. A load that changes it fails its own row and the ones after it,
    // so the first message is the one to look at.
    for (const Row& r : rows) {
        EXPECT_EQ(r.load(), r.expect) << r.what;
        EXPECT_TRUE(credtest::HeldBy(ctx) == before) << r.what << " changed the context";
    }
    EXPECT_EQ(TirnSSL_CTX_CheckPrivateKey(ctx), 1);
    Connection conn(ctx);
    ASSERT_NE(conn.get(), nullptr) << "the context is still ready for a server connection";
    // The new connection must start with the key the context kept, not with leftovers of a failed
    // load.
    EXPECT_EQ(Of(conn->handshake.privateKey), Of(ctx->privateKey));
}

TEST_F(Credentials, FilesUpToFourMiBLoad)
{
    tirntest::ScratchDir scratch;
    const std::string crt = credtest::Text("rsa.crt.pem");
    // Exactly 4 * 1024 * 1024 = 4194304 bytes, the largest size accepted; the next file is one
    // byte longer. The filler is plain text after the footer.
    const std::string exact = scratch.Write("exact.pem", crt + std::string(4194304 - crt.size(), 'x'));
    const std::string over = scratch.Write("over.pem", crt + std::string(4194305 - crt.size(), 'x'));
    Context ctx(TirnSSL_Tls12ServerMethod());
    EXPECT_EQ(TirnSSL_CTX_UseCertificateFile(ctx, exact.c_str(), kPem), 1);
    // The filler is ignored for a single certificate: the store holds the DER of the certificate
    // and nothing more. Loaded as a chain, the same kind of trailing text after one certificate is
    // an error.
    EXPECT_EQ(Of(ctx->certificate), File("rsa.crt.der"));
    EXPECT_EQ(TirnSSL_CTX_UseCertificateFile(ctx, over.c_str(), kPem), 0);
    // Completes the pair, so that a server connection can be made from this context.
    ASSERT_EQ(TirnSSL_CTX_UsePrivateKeyFile(ctx, Path("rsa.p8.pem").c_str(), kPem), 1);
    Connection conn(ctx);
    ASSERT_NE(conn.get(), nullptr);
    EXPECT_EQ(TirnSSL_UseCertificateFile(conn, over.c_str(), kPem), 0);
    // A null connection gives TC_ERR_BAD_ARG although the file itself would load; the oversized
    // file above gives the file loader's plain 0.
    EXPECT_EQ(TirnSSL_UseCertificateFile(nullptr, exact.c_str(), kPem), TC_ERR_BAD_ARG);
}

// A key load that fails leaves the earlier key in place and usable by the
// next connection; a reload never touches what a live connection holds.
TEST_F(Credentials, FailedKeyLoadLeavesAHandshakeReadyContext)
{
    Context ctx(TirnSSL_Tls12ServerMethod());
    ASSERT_TRUE(credtest::LoadPair(ctx, "rsa.crt.pem", "rsa.p8.pem"));
    const Bytes junk = {0x30, 0x03, 0x02, 0x01, 0x00};
    // Three failures in a row, each for another reason: a key below the minimum size, DER that is
    // no key, and an encrypted key. The buffer loader returns its code, the file loaders return 0.
    EXPECT_EQ(TirnSSL_CTX_UsePrivateKeyFile(ctx, Path("rsa1016.p8.pem").c_str(), kPem), 0);
    EXPECT_EQ(TirnSSL_CTX_UsePrivateKeyBuffer(ctx, junk.data(), Size(junk), kDer), TIRNSSL_ERR_BAD_FILE);
    EXPECT_EQ(TirnSSL_CTX_UsePrivateKeyFile(ctx, Path("rsa.enc.pem").c_str(), kPem), 0);
    EXPECT_EQ(TirnSSL_CTX_CheckPrivateKey(ctx), 1);

    // Made only after the failed loads, so it receives whatever they left in the context.
    Connection conn(ctx);
    ASSERT_NE(conn.get(), nullptr);
    ASSERT_EQ(Of(conn->handshake.privateKey), File("rsa.p1.der"));
    // The key the connection got signs, and the certificate's key opens it.
    RsaKey priv;
    ASSERT_EQ(tc_RsaKeyInit(&priv, nullptr, -2), 0);
    uint32_t idx = 0;
    const DerBuffer* key = conn->handshake.privateKey;
    // Decodes the bytes the connection holds, not the file, so the signature below proves that
    // this very copy is usable.
    ASSERT_EQ(tc_RsaPrivateKeyDecode(key->data, &idx, &priv, key->length), 0);
    tirntest::TestRng rng;
    const uint8_t msg[20] = {1, 2, 3};
    uint8_t sig[256];
    // The signature is as long as the modulus, 2048 / 8 = 256 bytes, which is also the size of the
    // buffer.
    EXPECT_EQ(tc_RsaSign(msg, sizeof(msg), sig, sizeof(sig), &priv, rng.get()), 256);
    RsaKey pub;
    ASSERT_EQ(tc_RsaKeyInit(&pub, nullptr, -2), 0);
    DecodedCert cert;
    tirn::InitDecodedCert(&cert, conn->handshake.certificate->data, conn->handshake.certificate->length, nullptr);
    ASSERT_EQ(tirn::ParseCertUpToKey(&cert, tirn::kCertParseOnly), 0);
    // The private key's decoding took the offset by address and may have moved it. The public key
    // starts at the beginning of its own buffer, so the offset goes back to 0.
    idx = 0;
    ASSERT_EQ(tc_RsaPublicKeyDecode(cert.publicKey, &idx, &pub, cert.pubKeySize), 0);
    uint8_t* opened = nullptr;
    // The result is the length of the message opened from the signature, 20 bytes as signed. The
    // certificate's key can do this only if it belongs to the private key used above. The work is
    // done inside sig, which no longer holds the signature afterwards.
    EXPECT_EQ(tc_RsaVerifyInPlace(sig, sizeof(sig), &opened, &pub), static_cast<int>(sizeof(msg)));
    tirn::FreeDecodedCert(&cert);
    tc_RsaKeyFree(&pub);
    tc_RsaKeyFree(&priv);

    // Reloading the context leaves the connection's credentials alone.
    const Bytes connCert = Of(conn->handshake.certificate);
    // The new pair is of another key type, so a connection that shared the context's buffers could
    // not still show the old bytes. connCert is a copy taken before this load for the same reason.
    ASSERT_TRUE(credtest::LoadPair(ctx, "ec.crt.pem", "ec.p8.pem"));
    EXPECT_EQ(Of(conn->handshake.certificate), connCert);
    EXPECT_EQ(Of(conn->handshake.privateKey), File("rsa.p1.der"));
}

// The first certificate of the input becomes the context's certificate; the ones after it go to
// certChain, each behind a three-byte length as in a TLS Certificate message.
TEST_F(Credentials, ChainsAreStoredInWireForm)
{
    const Bytes leaf = File("leaf.der");
    const Bytes inter = File("inter.der");
    // Built from the intermediate alone, since the leaf is not part of certChain.
    const Bytes wire = credtest::WireChain({inter});
    const std::string chainPem = credtest::Text("chain.pem");
    const Bytes chainDer = File("chain.der");

    struct Row {
        const char* what;
        Bytes input;
        int format;
    } rows[] = {
        {"PEM", Of(chainPem), kPem},
        {"PEM with trailing text", Of(chainPem + "some trailing text\n"), kPem},
        {"DER", chainDer, kDer},
    };
    for (const Row& r : rows) {
        Context ctx(TirnSSL_Tls12ServerMethod());
        EXPECT_EQ(TirnSSL_CTX_UseCertificateChainBufferFormat(ctx, r.input.data(), Size(r.input), r.format), 1)
            << r.what;
        EXPECT_EQ(Of(ctx->certificate), leaf) << r.what;
        EXPECT_EQ(Of(ctx->certChain), wire) << r.what;
        // Counts the certificates after the leaf, so an input of two gives 1.
        EXPECT_EQ(ctx->chainCount, 1) << r.what;
    }

    // Nine chain certificates fit the prefix room, ten do not.
    Bytes nine = leaf;
    // The same intermediate nine times over: the loader stores what it is given and does not look
    // for duplicates.
    for (int i = 0; i < 9; i++)
        nine = credtest::Cat(nine, inter);
    const Bytes ten = credtest::Cat(nine, inter);
    Context ctx(TirnSSL_Tls12ServerMethod());
    EXPECT_EQ(TirnSSL_CTX_UseCertificateChainBufferFormat(ctx, nine.data(), Size(nine), kDer), 1);
    EXPECT_EQ(ctx->chainCount, 9);
    // Each entry takes its DER size plus 3 bytes of length. The leaf adds nothing here.
    EXPECT_EQ(ctx->certChain->length, 9 * (inter.size() + 3));
    // One certificate too many is an error, not a shortened chain, and the count of nine from the
    // load before must survive it.
    EXPECT_EQ(TirnSSL_CTX_UseCertificateChainBufferFormat(ctx, ten.data(), Size(ten), kDer), TC_ERR_BUFFER);
    EXPECT_EQ(ctx->chainCount, 9);

    // A later chain without chain certificates leaves none of the old one.
    EXPECT_EQ(TirnSSL_CTX_UseCertificateChainFile(ctx, Path("chain.pem").c_str()), 1);
    EXPECT_EQ(TirnSSL_CTX_UseCertificateChainFile(ctx, Path("rsa.crt.pem").c_str()), 1);
    EXPECT_EQ(ctx->certChain, nullptr);
    EXPECT_EQ(ctx->chainCount, 0);
    // A plain certificate load keeps the chain.
    EXPECT_EQ(TirnSSL_CTX_UseCertificateChainFile(ctx, Path("chain.pem").c_str()), 1);
    // The counterpart to the case above: only the chain loaders replace certChain. After a plain
    // certificate load the caller still sends the old chain with the new certificate.
    EXPECT_EQ(TirnSSL_CTX_UseCertificateFile(ctx, Path("leaf.pem").c_str(), kPem), 1);
    EXPECT_EQ(Of(ctx->certChain), wire);

    // Into a connection: its own chain; the context keeps its own.
    Context other(TirnSSL_Tls12ServerMethod());
    // This context is given no chain, so the null check further down shows that the connection's
    // load stayed in the connection.
    ASSERT_TRUE(credtest::LoadPair(other, "rsa.crt.pem", "rsa.p8.pem"));
    Connection conn(other);
    ASSERT_NE(conn.get(), nullptr);
    EXPECT_EQ(TirnSSL_UseCertificateChainFile(conn, Path("chain.pem").c_str()), 1);
    EXPECT_EQ(Of(conn->handshake.certChain), wire);
    EXPECT_EQ(conn->handshake.chainCount, 1);
    EXPECT_EQ(other->certChain, nullptr);
    EXPECT_EQ(TirnSSL_UseCertificateChainFileFormat(conn, Path("chain.der").c_str(), kDer), 1);
    // This function takes no format and reads PEM, so the same DER chain that the format-aware
    // loader accepted has no header to find.
    EXPECT_EQ(TirnSSL_UseCertificateChainBuffer(conn, chainDer.data(), Size(chainDer)), TC_ERR_ASN_NO_PEM_HEADER);
    EXPECT_EQ(TirnSSL_UseCertificateChainBuffer(nullptr, chainDer.data(), Size(chainDer)), TC_ERR_BAD_ARG);
}

TEST_F(Credentials, KeySizeMinimums)
{
    Context ctx(TirnSSL_Tls12ServerMethod());
    const std::string rsa1016Key = Path("rsa1016.p8.pem");
    const std::string rsa1016Cert = Path("rsa1016.crt.pem");
    // With the default minimum both the key and the certificate of 1016 bits are refused. Lowering
    // the minimum to exactly 1016 admits both, so the limit itself is allowed.
    EXPECT_EQ(TirnSSL_CTX_UsePrivateKeyFile(ctx, rsa1016Key.c_str(), kPem), 0);
    EXPECT_EQ(TirnSSL_CTX_UseCertificateFile(ctx, rsa1016Cert.c_str(), kPem), 0);
    ASSERT_EQ(TirnSSL_CTX_SetMinRsaKeySize(ctx, 1016), 1);
    EXPECT_EQ(TirnSSL_CTX_UsePrivateKeyFile(ctx, rsa1016Key.c_str(), kPem), 1);
    EXPECT_EQ(TirnSSL_CTX_UseCertificateFile(ctx, rsa1016Cert.c_str(), kPem), 1);
    // The size is held in bytes, while the minimum is set in bits: 1016 / 8 = 127.
    EXPECT_EQ(ctx->keySize, 127);

    // 264 bits is more than P-256 offers.
    ASSERT_EQ(TirnSSL_CTX_SetMinEccKeySize(ctx, 264), 1);
    // A 256-bit key falls short of 264 and is refused, alone or inside a certificate; the 384-bit
    // certificate passes. LoadFile is used to see the code, which the public file loader would
    // hide.
    EXPECT_EQ(LoadFile(ctx, Path("ec.p8.pem"), kPem, TC_DER_PRIVATE_KEY), TIRNSSL_ERR_ECC_KEY_SIZE);
    EXPECT_EQ(LoadFile(ctx, Path("ec.crt.pem"), kPem, TC_DER_CERT), TIRNSSL_ERR_ECC_KEY_SIZE);
    EXPECT_EQ(LoadFile(ctx, Path("ec384.crt.pem"), kPem, TC_DER_CERT), 1);

    // A connection's own minimum decides its loads.
    Context strict(TirnSSL_Tls12ServerMethod());
    ASSERT_TRUE(credtest::LoadPair(strict, "rsa.crt.pem", "rsa.p8.pem"));
    Connection conn(strict);
    ASSERT_NE(conn.get(), nullptr);
    // The connection starts out as strict as its context. Its own lower minimum then admits the
    // key, while the context, tried again last, still refuses it.
    EXPECT_EQ(TirnSSL_UsePrivateKeyFile(conn, rsa1016Key.c_str(), kPem), 0);
    ASSERT_EQ(TirnSSL_SetMinRsaKeySize(conn, 1016), 1);
    EXPECT_EQ(TirnSSL_UsePrivateKeyFile(conn, rsa1016Key.c_str(), kPem), 1);
    EXPECT_EQ(TirnSSL_CTX_UsePrivateKeyFile(strict, rsa1016Key.c_str(), kPem), 0);

    // Verifying nothing, a certificate's key is not held to a minimum; a
    // private key still is.
    Context lax(TirnSSL_Tls12ServerMethod());
    // Has to come before the loads, because the verify mode is read when a certificate is loaded.
    TirnSSL_CTX_SetVerify(lax, TIRN_VERIFY_NONE, nullptr);
    EXPECT_EQ(TirnSSL_CTX_UseCertificateFile(lax, Path("rsa512.crt.pem").c_str(), kPem), 1);
    EXPECT_EQ(TirnSSL_CTX_UsePrivateKeyFile(lax, Path("rsa512.p8.pem").c_str(), kPem), 0);
}

// A server's suites and capability flags describe what it now holds.
TEST_F(Credentials, ServerLoadsRebuildSuitesAndFlags)
{
    // The suites are stored as a flat list of two-byte codes, so the search moves two bytes at a
    // time. The bound on i + 1 keeps it inside the list even if the size were odd.
    auto offers = [](const SslConnection* c, uint8_t a, uint8_t b) {
        for (int i = 0; i + 1 < c->handshake.suites->suiteSz; i += 2)
            if (c->handshake.suites->suites[i] == a && c->handshake.suites->suites[i + 1] == b)
                return true;
        return false;
    };
    Context ctx(TirnSSL_Tls12ServerMethod());
    ASSERT_TRUE(credtest::LoadPair(ctx, "rsa.crt.pem", "rsa.p8.pem"));
    Connection conn(ctx);
    ASSERT_NE(conn.get(), nullptr);
    // In this test 0xc0 0x2f is the suite that goes with an RSA credential and 0xc0 0x2b the one
    // that goes with an ECC credential; each switch of credentials must swap them.
    EXPECT_TRUE(offers(conn, 0xc0, 0x2f));
    EXPECT_FALSE(offers(conn, 0xc0, 0x2b));
    EXPECT_EQ(TirnSSL_UseCertificateFile(conn, Path("ec.crt.pem").c_str(), kPem), 1);
    EXPECT_EQ(TirnSSL_UsePrivateKeyFile(conn, Path("ec.p8.pem").c_str(), kPem), 1);
    EXPECT_TRUE(offers(conn, 0xc0, 0x2b));
    EXPECT_FALSE(offers(conn, 0xc0, 0x2f)) << "no RSA signing with a static ECC key";
    EXPECT_TRUE(tirn::HasOption(conn.get(), O::EccKey));
    EXPECT_TRUE(tirn::HasOption(conn.get(), O::EcdsaCert));
    EXPECT_TRUE(tirn::HasOption(conn.get(), O::StaticEccKey));
    EXPECT_FALSE(tirn::HasOption(ctx.get(), O::EccKey)) << "the context is untouched";

    // Back to RSA: nothing of the ECC credential stays in the flags.
    EXPECT_EQ(TirnSSL_UseCertificateFile(conn, Path("rsa.crt.pem").c_str(), kPem), 1);
    // The checks follow only after both parts are replaced. Between the two loads the connection
    // holds an RSA certificate with an ECC key, a state this test makes no claim about.
    EXPECT_EQ(TirnSSL_UsePrivateKeyFile(conn, Path("rsa.p8.pem").c_str(), kPem), 1);
    for (O o : {O::EccKey, O::EcdsaCert, O::StaticEccKey})
        EXPECT_FALSE(tirn::HasOption(conn.get(), o));
    EXPECT_TRUE(offers(conn, 0xc0, 0x2f));
    EXPECT_FALSE(offers(conn, 0xc0, 0x2b));

    // The same switch on the context itself: the ECC flags must appear with the ECC pair and be
    // cleared again by the RSA pair, not merely added to.
    ASSERT_TRUE(credtest::LoadPair(ctx, "ec.crt.pem", "ec.p8.pem"));
    for (O o : {O::EccKey, O::EcdsaCert, O::StaticEccKey})
        EXPECT_TRUE(tirn::HasOption(ctx.get(), o));
    ASSERT_TRUE(credtest::LoadPair(ctx, "rsa.crt.pem", "rsa.p8.pem"));
    for (O o : {O::EccKey, O::EcdsaCert, O::StaticEccKey})
        EXPECT_FALSE(tirn::HasOption(ctx.get(), o));

    // ECDSA with SHA-224 signs as ECDSA too.
    ASSERT_EQ(TirnSSL_CTX_UseCertificateFile(ctx, Path("ec.sha224.crt.pem").c_str(), kPem), 1);
    EXPECT_TRUE(tirn::HasOption(ctx.get(), O::EcdsaCert));

    // A client connection's suites do not follow its certificate.
    Context client(TirnSSL_Tls12ClientMethod());
    Connection cconn(client);
    ASSERT_NE(cconn.get(), nullptr);
    // A copy of the struct, not of the pointer. A pointer would show the list as it is after the
    // load, and the comparison could never fail.
    const tirn::SslSuites suites = *cconn->handshake.suites;
    EXPECT_EQ(TirnSSL_UseCertificateFile(cconn, Path("rsa.crt.pem").c_str(), kPem), 1);
    EXPECT_EQ(memcmp(&suites, cconn->handshake.suites, sizeof(suites)), 0);
}

// Every readable file in certs/ loads as what it holds.
TEST_F(Credentials, EveryFileInCertsLoads)
{
    const std::filesystem::path dir = std::filesystem::path(TIRN_SOURCE_DIR) / "certs";
    int loaded = 0;
    // Looks at the top level of the directory only; subdirectories are passed over.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.is_regular_file())
            continue;
        const std::string path = entry.path().string();
        const std::string text = tirntest::ReadWholeFile(path);
        Context ctx(TirnSSL_Tls12ServerMethod());
        SCOPED_TRACE(path);
        // Certificates are tested for first, so a file with both a certificate and a key is loaded
        // as a chain and its key is not tried.
        if (text.find("-----BEGIN CERTIFICATE-----") != std::string::npos) {
            EXPECT_EQ(TirnSSL_CTX_UseCertificateChainFile(ctx, path.c_str()), 1);
            // Each certificate file must also serve as a source of CAs, so a file added to certs/
            // has to pass both loaders.
            EXPECT_EQ(TirnSSL_CTX_LoadCaLocations(ctx, path.c_str(), nullptr), 1);
        } else if (text.find("PRIVATE KEY-----") != std::string::npos) {
            // The pattern leaves out the start of the label, so it finds plain, RSA and EC keys
            // alike. It would find an encrypted key too, which the loader refuses, so such a file
            // in certs/ fails this test.
            EXPECT_EQ(TirnSSL_CTX_UsePrivateKeyFile(ctx, path.c_str(), kPem), 1);
        } else if (text.find("-----BEGIN DH PARAMETERS-----") != std::string::npos) {
            EXPECT_EQ(TirnSSL_CTX_SetDhParamsFile(ctx, path.c_str(), kPem), 1);
        } else {
            continue;
        }
        loaded++;
    }
    // Without this an empty directory would pass with nothing tested.
    if (loaded == 0)
        TIRN_MISSING() << "certs/ holds no credentials yet";
}

// Key files pass through buffers that are wiped before they are released,
// on success and on failure.
TEST_F(Credentials, KeyFileBuffersAreWiped)
{
    const std::string pem = credtest::Text("rsa.p8.pem");
    ASSERT_GT(pem.size(), tirn::kStackFileSize) << "the file must take the heap path";
    // 48 characters from the start of a line past the middle of the file. PEM lines have 64
    // characters, so the sample has no line break and lies well inside the encoded key.
    const std::string line = pem.substr(pem.find('\n', pem.size() / 2) + 1, 48);
    const Bytes der = File("rsa.p1.der");
    const Bytes secret(der.begin() + 300, der.begin() + 332); // inside the private exponent
    long seen = 0;
    {
        // Called with each block as it is released, while its content can still be read.
        // std::search returns the end of the range when nothing is found, so equality with the end
        // means the secret is absent.
        tirntest::ReleaseWatch watch([&](const uint8_t* block, size_t size) {
            const auto* text = reinterpret_cast<const char*>(block);
            seen++;
            EXPECT_EQ(std::search(text, text + size, line.begin(), line.end()), text + size) << "PEM text";
            EXPECT_EQ(std::search(block, block + size, secret.begin(), secret.end()), block + size) << "key bytes";
        });
        // Declared after the watch and so destroyed before it; the release of the key the context
        // still holds is watched as well.
        Context ctx(TirnSSL_Tls12ServerMethod());
        ASSERT_EQ(TirnSSL_CTX_UsePrivateKeyFile(ctx, Path("rsa.p8.pem").c_str(), kPem), 1);
        // The second load replaces the first key, which brings the release of a stored key under
        // the watch and not only that of file buffers.
        ASSERT_EQ(TirnSSL_CTX_UsePrivateKeyFile(ctx, Path("rsa.p8.pem").c_str(), kPem), 1);
        ASSERT_EQ(TirnSSL_CTX_UsePrivateKeyFile(ctx, Path("rsa.p8.der").c_str(), kDer), 1);
        // With a minimum of 4096 the 2048-bit key is refused only after its file has been read and
        // decoded, so the failure path has secrets to wipe.
        ASSERT_EQ(TirnSSL_CTX_SetMinRsaKeySize(ctx, 4096), 1);
        EXPECT_EQ(TirnSSL_CTX_UsePrivateKeyFile(ctx, Path("rsa.p8.pem").c_str(), kPem), 0);
    }
    // The checks live in the callback. If it were not called, the test would pass without having
    // looked at anything.
    EXPECT_GT(seen, 3);
}

// Allocation failures in any loader leave no leak and the earlier
// credentials in place.
TEST_F(Credentials, AllocationFailuresLeaveTheEarlierState)
{
    const Bytes chain = File("chain.pem");
    const Bytes keyDer = File("ec.p8.der");
    struct Loader {
        const char* what;
        // Takes the context as an argument because every round of the sweep builds a new one.
        std::function<int(SslContext*)> load;
    };
    const std::vector<Loader> loaders = {
        {"certificate file", [](SslContext* c) { return TirnSSL_CTX_UseCertificateFile(c, Path("leaf.pem").c_str(), kPem); }},
        {"key file", [](SslContext* c) { return TirnSSL_CTX_UsePrivateKeyFile(c, Path("ec.sec1.pem").c_str(), kPem); }},
        {"PKCS#8 DER key", [&](SslContext* c) { return TirnSSL_CTX_UsePrivateKeyBuffer(c, keyDer.data(), Size(keyDer), kDer); }},
        {"chain", [&](SslContext* c) { return TirnSSL_CTX_UseCertificateChainBuffer(c, chain.data(), Size(chain)); }},
        {"chain file", [](SslContext* c) { return TirnSSL_CTX_UseCertificateChainFile(c, Path("chain.pem").c_str()); }},
    };
    for (const Loader& l : loaders) {
        SCOPED_TRACE(l.what);
        const long points = tirntest::AllocationFailureSweep([&](long) {
            SslContext* ctx = TirnSSL_CTX_New(TirnSSL_Tls12ServerMethod());
            // The failing allocation may be one of the context's own. That is a valid outcome, and
            // there is nothing to free.
            if (ctx == nullptr)
                return;
            // The failure may also strike while the first pair loads. Then there is no earlier
            // state to compare with, and the round only checks that everything is freed.
            if (credtest::LoadPair(ctx, "rsa.crt.pem", "rsa.p8.pem")) {
                const credtest::Held before = credtest::HeldBy(ctx);
                const int ret = l.load(ctx);
                // Depending on the loader, a failed allocation shows as 0 or as TC_ERR_MEMORY; 1
                // means the load got through. Other codes would blame the input for a lack of
                // memory.
                EXPECT_TRUE(ret == 1 || ret == 0 || ret == TC_ERR_MEMORY) << ret;
                // Compared only after a failure, since a successful load is meant to change what
                // the context holds.
                if (ret != 1) {
                    EXPECT_TRUE(credtest::HeldBy(ctx) == before);
                }
            }
            TirnSSL_CTX_Free(ctx);
        });
        // A loader for which the sweep finds no allocation to fail has not been tested.
        EXPECT_GT(points, 0);
    }
}
