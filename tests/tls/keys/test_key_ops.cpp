// The handshakes' key operations: Wycheproof's RSA PKCS#1 v1.5, RSA-PSS,
// ECDSA and ECDH point files through the wrappers (no invalid case taken,
// no valid one refused), the fault check after signing, and the size, hash
// and curve checks in front of the primitives.
#include <gtest/gtest.h>

#include <string>

#include "client_connection.h"
#include "core/internal.h"
#include "hex.h"
#include "keys/key_ops.h"
#include "keys/suites.h"
#include "rng.h"
#include "tirncrypt/asn.h"
#include "tirncrypt/dh.h"
#include "tirncrypt/ecc.h"
#include "tirncrypt/error.h"
#include "tirncrypt/hash.h"
#include "tirncrypt/key_codecs.h"
#include "tirncrypt/rsa.h"
#include "tls/certs/creds.h"
#include "vectors.h"

using tirntest::Bytes;
using tirntest::HexField;
using tirntest::Json;

namespace {

// Checks the signing, verifying and key agreement wrappers in two ways: against published vectors,
// where a tally compares each verdict with the one its file expects, and against keys loaded or
// generated here, where exact error codes and lengths count. Vector messages are hashed by the
// name their group gives, and for PKCS#1 v1.5 the digest is wrapped again before it reaches the
// wrapper. The fixture's conn carries the generator and also the state some wrappers read or
// write, such as the ECC verify result and the recorded curve, so tests set those fields before a
// call whose effect on them they check. Vector files that are absent are collected and reported
// after the others have run.
uint32_t Len(const Bytes& b)
{
    return static_cast<uint32_t>(b.size());
}

// Holds an RsaKey for one scope, so the key is freed even when a fatal assertion leaves a test
// early.
struct Rsa {
    RsaKey key{};
    // EXPECT and not ASSERT, because a fatal assertion returns from the function and gtest does
    // not allow that in a constructor.
    Rsa() { EXPECT_EQ(tc_RsaKeyInit(&key, nullptr, -2), 0); }
    ~Rsa() { tc_RsaKeyFree(&key); }
};

// The same scope guard for an ECC key. Declared inside a loop it gives each case a fresh key, so
// nothing from an earlier import is left in it.
struct Ecc {
    EccKey key{};
    Ecc() { EXPECT_EQ(tc_EccKeyInit(&key, nullptr, -2), 0); }
    ~Ecc() { tc_EccKeyFree(&key); }
};

// Ties together the three names one hash has here: the text in the vector files, the crypto
// library's type and the TLS number that the RSA wrappers take.
struct HashInfo {
    const char* name;
    int hashType;
    int tlsHash;
};

// The first entry is also what HashNamed returns for a name it does not know.
constexpr HashInfo kHashes[] = {
    {"SHA-224", TC_HASH_TYPE_SHA224, tirn::HashAlgorithm::kSha224},
    {"SHA-256", TC_HASH_TYPE_SHA256, tirn::HashAlgorithm::kSha256},
    {"SHA-384", TC_HASH_TYPE_SHA384, tirn::HashAlgorithm::kSha384},
    {"SHA-512", TC_HASH_TYPE_SHA512, tirn::HashAlgorithm::kSha512},
};

// An unknown name marks the test as failed but does not stop it, so a valid reference still has to
// be returned.
const HashInfo& HashNamed(const std::string& name)
{
    for (const HashInfo& h : kHashes)
        if (name == h.name)
            return h;
    ADD_FAILURE() << "hash " << name;
    return kHashes[0];
}

// The buffer starts at the largest digest size and is then cut to the size of the hash, for
// example to 32 bytes for SHA-256. Callers rely on this, since they pass the vector's size on as
// the digest length.
Bytes Digest(int hashType, const Bytes& msg)
{
    Bytes out(TC_MAX_DIGEST_SIZE);
    EXPECT_EQ(tc_Hash(hashType, msg.data(), Len(msg), out.data(), Len(out)), 0);
    out.resize(static_cast<size_t>(tc_HashGetDigestSize(hashType)));
    return out;
}

// Wraps a digest in the ASN.1 structure that names its hash, which is what a PKCS#1 v1.5 signature
// holds. The largest in the table is SHA-512 with 19 bytes of prefix and 64 of digest, 83 in all,
// so 100 is enough.
Bytes DigestInfo(int hashType, const Bytes& digest)
{
    Bytes out(100);
    const int n = tc_DigestInfoEncode(out.data(), digest.data(), Len(digest), tc_HashTypeToOidSum(hashType));
    EXPECT_GT(n, 0);
    out.resize(static_cast<size_t>(n));
    return out;
}

using KeyOps = tirntest::ClientConnectionTest;

// One Wycheproof RSA signature file through TlsRsaVerifySignature: what
// the handshake compares against is the DigestInfo (v1.5) or the digest
// (PSS) of the message.
void RunRsaFile(SslConnection* conn, const std::string& file, const Json& doc, int sigAlgo)
{
    tirntest::WycheproofTally tally(file, doc, {tirntest::kRejectsMissingNull});
    for (const Json& group : doc.at("testGroups")) {
        // Hash and public key belong to the group and are set up once for all its tests.
        const HashInfo& h = HashNamed(group.at("sha").get<std::string>());
        Rsa rsa;
        const Bytes der = HexField(group, "publicKeyDer");
        uint32_t idx = 0;
        // A fatal assertion returns from this function only, which is why it must return void. A
        // key that cannot be decoded ends the file before its tally is checked.
        ASSERT_EQ(tc_RsaPublicKeyDecode(der.data(), &idx, &rsa.key, Len(der)), 0);
        for (const Json& tc : group.at("tests")) {
            const Bytes digest = Digest(h.hashType, HexField(tc, "msg"));
            const Bytes expected = tirn::IsPssSignature(sigAlgo) ? digest : DigestInfo(h.hashType, digest);
            Bytes sig = HexField(tc, "sig");
            sig.push_back(0); // never an empty buffer; the length says what counts
            const int ret = tirn::TlsRsaVerifySignature(conn, sig.data(), Len(sig) - 1, expected.data(),
                                                        Len(expected), sigAlgo, h.tlsHash, &rsa.key);
            // Any code but 0 counts as a refusal; the code goes into the note so that a wrong
            // verdict can be traced.
            tally.Record(tc, ret == 0, "ret " + std::to_string(ret));
        }
    }
    tally.Check();
}

TEST_F(KeyOps, WycheproofRsaPkcs1v15)
{
    // The braces make an initializer list whose array lives as long as this variable, so it can be
    // handed on safely by name.
    const auto files = {"rsa_signature_2048_sha224_test.json", "rsa_signature_2048_sha256_test.json",
                        "rsa_signature_2048_sha384_test.json", "rsa_signature_2048_sha512_test.json"};
    // The lambda reaches conn through the captured fixture. kRsa is not a PSS algorithm, so
    // RunRsaFile builds a DigestInfo for each message.
    const std::string missing = tirntest::EachWycheproof(
        files, [&](const char* file, const Json& doc) { RunRsaFile(conn, file, doc, tirn::SignatureAlgorithm::kRsa); });
    // Comes last, so that the files that are present have been run by the time an absent one is
    // reported.
    TIRN_MISSING_VECTORS(missing);
}

// The PSS files whose parameters a TLS scheme names: MGF1 over the
// signature's hash with a salt as long as the digest (RFC 8446 4.2.3). The
// SHA-1 and zero-salt files describe signatures no TLS peer may send.
TEST_F(KeyOps, WycheproofRsaPss)
{
    // The last number in each name is the salt length, 32 bytes for SHA-256 and 48 for SHA-384,
    // equal to the digest in both.
    const auto files = {"rsa_pss_2048_sha256_mgf1_32_test.json", "rsa_pss_2048_sha384_mgf1_48_test.json"};
    const std::string missing = tirntest::EachWycheproof(
        files, [&](const char* file, const Json& doc) { RunRsaFile(conn, file, doc, tirn::kSigRsaPss); });
    TIRN_MISSING_VECTORS(missing);
}

// The two vector files of one curve. Only the ECDH test needs curveId: the ECDSA public keys name
// their curve in their DER, while the ECDH files give bare points and scalars.
struct CurveFile {
    const char* ecdsa;
    const char* ecdh;
    int curveId;
};

constexpr CurveFile kCurveFiles[] = {
    {"ecdsa_secp224r1_sha224_test.json", "ecdh_secp224r1_ecpoint_test.json", TC_ECC_SECP224R1},
    {"ecdsa_secp256r1_sha256_test.json", "ecdh_secp256r1_ecpoint_test.json", TC_ECC_SECP256R1},
    {"ecdsa_secp384r1_sha384_test.json", "ecdh_secp384r1_ecpoint_test.json", TC_ECC_SECP384R1},
    {"ecdsa_secp521r1_sha512_test.json", "ecdh_secp521r1_ecpoint_test.json", TC_ECC_SECP521R1},
};

// Every case counts: a signature that is not strict DER is refused, so
// the BER-encoded ones fail as their files expect.
TEST_F(KeyOps, WycheproofEcdsa)
{
    std::string missing;
    for (const CurveFile& f : kCurveFiles) {
        SCOPED_TRACE(f.ecdsa);
        auto loaded = tirntest::LoadWycheproof(f.ecdsa);
        // An absent file does not end the test; its name is noted and the next curve runs. The
        // list stays empty when all files were found.
        if (!loaded) {
            missing += std::string(" ") + f.ecdsa;
            continue;
        }
        // A reference into loaded, which therefore has to stay alive for the rest of this round.
        const Json& doc = *loaded;
        tirntest::WycheproofTally tally(f.ecdsa, doc);
        for (const Json& group : doc.at("testGroups")) {
            const HashInfo& h = HashNamed(group.at("sha").get<std::string>());
            Ecc ecc;
            const Bytes der = HexField(group, "publicKeyDer");
            uint32_t idx = 0;
            ASSERT_EQ(tc_EccPublicKeyDecode(der.data(), &idx, &ecc.key, Len(der)), 0);
            for (const Json& tc : group.at("tests")) {
                const Bytes digest = Digest(h.hashType, HexField(tc, "msg"));
                Bytes sig = HexField(tc, "sig");
                // -1 is neither result the wrapper may leave, so the check below shows that this
                // very call wrote the field and that it is not left from the case before.
                conn->handshake.eccVerifyResult = -1;
                // An empty vector may have a null data pointer. The digest's address stands in for
                // it with length 0, so it is the length that makes the wrapper refuse.
                const int ret = tirn::TlsEccVerify(conn, sig.empty() ? digest.data() : sig.data(), Len(sig),
                                                   digest.data(), Len(digest), &ecc.key);
                // The field and the return value must agree in every case: 1 for an accepted
                // signature, 0 for each refused one, malformed ones included.
                EXPECT_EQ(conn->handshake.eccVerifyResult, ret == 0 ? 1 : 0);
                // A bad encoding and a wrong signature must give the same code, so the caller has
                // a single refusal to handle.
                EXPECT_TRUE(ret == 0 || ret == TIRNSSL_ERR_VERIFY_SIGNATURE) << ret;
                tally.Record(tc, ret == 0, "ret " + std::to_string(ret));
            }
        }
        tally.Check();
    }
    TIRN_MISSING_VECTORS(missing);
}

TEST_F(KeyOps, WycheproofEcdhPoints)
{
    std::string missing;
    for (const CurveFile& f : kCurveFiles) {
        SCOPED_TRACE(f.ecdh);
        auto loaded = tirntest::LoadWycheproof(f.ecdh);
        if (!loaded) {
            missing += std::string(" ") + f.ecdh;
            continue;
        }
        const Json& doc = *loaded;
        tirntest::WycheproofTally tally(f.ecdh, doc, {tirntest::kRejectsCompressed});
        for (const Json& group : doc.at("testGroups")) {
            for (const Json& tc : group.at("tests")) {
                const Bytes pub = HexField(tc, "public");
                const Bytes priv = HexField(tc, "private");
                // The private values are big-endian integers that may carry leading zeros. A
                // 33-byte value that starts with 00 is imported as 32 bytes; the bound keeps the
                // last byte even when all are zero, and an empty value leaves skip at 0.
                size_t skip = 0;
                while (skip + 1 < priv.size() && priv[skip] == 0)
                    skip++;
                Ecc own, peer;
                // No public part is passed, since the agreement needs only the private scalar on
                // this side.
                ASSERT_EQ(tc_EccImportPrivateKeyForCurve(priv.data() + skip, Len(priv) - static_cast<uint32_t>(skip),
                                                         nullptr, 0, &own.key, f.curveId),
                          0);
                // What the handshake does with a peer's key_exchange bytes.
                int ret = pub.empty() ? TC_ERR_BAD_ARG
                                      : tc_EccImportX963ForCurve(pub.data(), Len(pub), &peer.key, f.curveId);
                uint8_t out[TC_ECC_MAX_SIZE];
                // Goes in as the capacity and comes back as the length written.
                uint32_t outLen = sizeof(out);
                // A point that fails to import never reaches the agreement, and the import's code
                // stays as the verdict. It does not matter which of the two steps refuses a bad
                // point.
                if (ret == 0)
                    ret = tirn::TlsEccSharedSecret(conn, &own.key, &peer.key, out, &outLen);
                // Success alone is not enough: the secret must match too, so wrong output for a
                // valid case is recorded as a refusal and shows up in the tally. The output is
                // read only when ret is 0, because it may be unset otherwise.
                tally.Record(tc, ret == 0 && Bytes(out, out + outLen) == HexField(tc, "shared"),
                             "ret " + std::to_string(ret));
            }
        }
        tally.Check();
    }
    TIRN_MISSING_VECTORS(missing);
}

TEST_F(KeyOps, PssHashNumbers)
{
    // For refused hashes the row expects -1 in both outputs, the value they are given before the
    // call.
    struct Row {
        int tlsHash;
        int ret, hashType, mgf;
    };
    const Row rows[] = {
        {tirn::HashAlgorithm::kSha256, 0, TC_HASH_TYPE_SHA256, TC_MGF1_SHA256},
        {tirn::HashAlgorithm::kSha384, 0, TC_HASH_TYPE_SHA384, TC_MGF1_SHA384},
        {tirn::HashAlgorithm::kSha512, 0, TC_HASH_TYPE_SHA512, TC_MGF1_SHA512},
        {tirn::HashAlgorithm::kSha1, TC_ERR_BAD_ARG, -1, -1},
        {tirn::HashAlgorithm::kSha224, TC_ERR_BAD_ARG, -1, -1},
        {7, TC_ERR_BAD_ARG, -1, -1},
    };
    for (const Row& r : rows) {
        // Set afresh for each row, so a refusal that wrote to an output, or a success that left
        // one alone, would be noticed.
        int hashType = -1, mgf = -1;
        EXPECT_EQ(tirn::TlsPssHashParams(r.tlsHash, &hashType, &mgf), r.ret) << r.tlsHash;
        EXPECT_EQ(hashType, r.hashType) << r.tlsHash;
        EXPECT_EQ(mgf, r.mgf) << r.tlsHash;
    }
    int hashType = 0;
    // The mask function's output may be null when a caller wants the hash alone.
    EXPECT_EQ(tirn::TlsPssHashParams(tirn::HashAlgorithm::kSha384, &hashType, nullptr), 0);
    EXPECT_EQ(hashType, TC_HASH_TYPE_SHA384);
}

// A private RSA key of the generated credentials, with the connection's
// generator for blinding.
class RsaSigning : public KeyOps {
protected:
    void SetUp() override
    {
        // The base goes first because the key below is given the generator of its connection.
        KeyOps::SetUp();
        CREDS_OR_SKIP();
        const Bytes der = credtest::File("rsa.p1.der");
        uint32_t idx = 0;
        ASSERT_EQ(tc_RsaPrivateKeyDecode(der.data(), &idx, &rsa.key, Len(der)), 0);
        ASSERT_EQ(tc_RsaSetRng(&rsa.key, conn->rng), 0);
    }
    // gtest builds a new fixture object for each test, so each test signs with a freshly decoded
    // key.
    Rsa rsa;
};

// Sign, then the fault check on a copy: 0 for the signature as made, a
// failure for one flipped bit anywhere, and the scheme's fault code for the
// signature over other data than was meant.
TEST_F(RsaSigning, SignatureFaultCheck)
{
    const Bytes digest = Digest(TC_HASH_TYPE_SHA256, tirntest::FromText("server key exchange"));
    struct Row {
        int sigAlgo;
        Bytes signedData;
        // The code SignCheck gives when the signature opens correctly but holds other data.
        int fault;
    };
    // PKCS#1 v1.5 signs a DigestInfo that the caller has built, while both PSS rows pass the bare
    // digest, since the hash is a parameter of the scheme. The fault code differs between the two
    // kinds as well.
    const Row rows[] = {
        {tirn::SignatureAlgorithm::kRsa, DigestInfo(TC_HASH_TYPE_SHA256, digest), TIRNSSL_ERR_RSA_SIGNATURE_FAULT},
        {tirn::kSigRsaPss, digest, TIRNSSL_ERR_VERIFY_CERT},
        {tirn::kSigRsaPssPss, digest, TIRNSSL_ERR_VERIFY_CERT},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.sigAlgo);
        // The buffer has the largest size a signature may have; sigLen takes that in and brings
        // the real length back.
        Bytes sig(tirn::kMaxRsaSignature);
        uint32_t sigLen = Len(sig);
        ASSERT_EQ(tirn::TlsRsaSign(conn, r.signedData.data(), Len(r.signedData), sig.data(), &sigLen, r.sigAlgo,
                                   tirn::HashAlgorithm::kSha256, &rsa.key),
                  0);
        // The signature is as long as the modulus, 256 bytes for a 2048-bit key.
        ASSERT_EQ(sigLen, 256u);
        sig.resize(sigLen);

        // Each call gets its own copy, so whatever opening does to the buffer cannot reach the
        // next check.
        Bytes copy = sig;
        EXPECT_EQ(tirn::TlsRsaSignCheck(conn, copy.data(), sigLen, r.signedData.data(), Len(r.signedData), r.sigAlgo,
                                        tirn::HashAlgorithm::kSha256, &rsa.key),
                  0);
        // The peer's view of the same signature.
        copy = sig;
        EXPECT_EQ(tirn::TlsRsaVerifySignature(conn, copy.data(), sigLen, r.signedData.data(), Len(r.signedData),
                                              r.sigAlgo, tirn::HashAlgorithm::kSha256, &rsa.key),
                  0);
        // A damaged signature mostly fails to open at all, with the
        // opening's code.
        for (size_t at : {size_t{0}, sig.size() / 2, sig.size() - 1}) {
            // Restored in each round so that exactly one bit is wrong, at byte 0, 128 or 255.
            copy = sig;
            copy[at] ^= 0x10;
            EXPECT_LT(tirn::TlsRsaSignCheck(conn, copy.data(), sigLen, r.signedData.data(), Len(r.signedData),
                                            r.sigAlgo, tirn::HashAlgorithm::kSha256, &rsa.key),
                      0)
                << at;
        }
        // Here the signature is genuine and the expected data differs in its last bit. It
        // therefore opens, and only the comparison can fail, which leads to one exact code instead
        // of any negative one. In the v1.5 row the last byte belongs to the digest, so the
        // structure around it stays intact.
        Bytes other = r.signedData;
        other.back() ^= 1;
        copy = sig;
        EXPECT_EQ(tirn::TlsRsaSignCheck(conn, copy.data(), sigLen, other.data(), Len(other), r.sigAlgo,
                                        tirn::HashAlgorithm::kSha256, &rsa.key),
                  r.fault);
        copy = sig;
        // The verifier reports the same mismatch with one code for all three schemes, unlike the
        // check after signing.
        EXPECT_EQ(tirn::TlsRsaVerifySignature(conn, copy.data(), sigLen, other.data(), Len(other), r.sigAlgo,
                                              tirn::HashAlgorithm::kSha256, &rsa.key),
                  TIRNSSL_ERR_VERIFY_SIGNATURE);
    }
}

TEST_F(RsaSigning, SizeAndHashChecks)
{
    const Bytes digest = Digest(TC_HASH_TYPE_SHA256, tirntest::FromText("m"));
    // One byte above the limit, so that the oversized length tried near the end still lies within
    // real memory.
    Bytes sig(tirn::kMaxRsaSignature + 1);
    uint32_t sigLen = tirn::kMaxRsaSignature;
    // PSS only over SHA-256, SHA-384 and SHA-512.
    EXPECT_EQ(tirn::TlsRsaSign(conn, digest.data(), Len(digest), sig.data(), &sigLen, tirn::kSigRsaPss,
                               tirn::HashAlgorithm::kSha1, &rsa.key),
              TC_ERR_BAD_ARG);
    // A refused call must leave the length as it was and not report a size for a signature that
    // was never made.
    EXPECT_EQ(sigLen, tirn::kMaxRsaSignature);
    uint8_t* opened = nullptr;
    // The buffer holds no signature yet; the hash has to be refused before its content matters.
    EXPECT_EQ(tirn::TlsRsaVerify(conn, sig.data(), 256, &opened, tirn::kSigRsaPss, tirn::HashAlgorithm::kSha224,
                                 &rsa.key),
              TC_ERR_BAD_ARG);
    // An output too small for the modulus.
    sigLen = 255;
    EXPECT_LT(tirn::TlsRsaSign(conn, digest.data(), Len(digest), sig.data(), &sigLen,
                               tirn::SignatureAlgorithm::kRsa, 0, &rsa.key),
              0);
    // The failed call leaves the capacity untouched here too.
    EXPECT_EQ(sigLen, 255u);

    sigLen = 256;
    // A real signature for the length checks that follow, so that nothing but the length is wrong
    // with them.
    ASSERT_EQ(tirn::TlsRsaSign(conn, digest.data(), Len(digest), sig.data(), &sigLen, tirn::kSigRsaPss,
                               tirn::HashAlgorithm::kSha256, &rsa.key),
              0);
    // The same integer with a leading zero byte, or cut short, is another
    // length than the modulus: refused before it is opened.
    Bytes longer(1, 0);
    longer.insert(longer.end(), sig.begin(), sig.begin() + 256);
    EXPECT_EQ(tirn::TlsRsaVerifySignature(conn, longer.data(), 257, digest.data(), Len(digest), tirn::kSigRsaPss,
                                          tirn::HashAlgorithm::kSha256, &rsa.key),
              TC_ERR_BUFFER);
    EXPECT_EQ(tirn::TlsRsaVerifySignature(conn, sig.data(), 255, digest.data(), Len(digest), tirn::kSigRsaPss,
                                          tirn::HashAlgorithm::kSha256, &rsa.key),
              TC_ERR_BUFFER);
    // The check after signing has its own upper bound, the largest signature size; one byte more
    // is refused.
    EXPECT_EQ(tirn::TlsRsaSignCheck(conn, sig.data(), tirn::kMaxRsaSignature + 1, digest.data(), Len(digest),
                                    tirn::kSigRsaPss, tirn::HashAlgorithm::kSha256, &rsa.key),
              TC_ERR_BUFFER);
    // The length is a valid one, so only the null pointer can be the reason for this code.
    EXPECT_EQ(tirn::TlsRsaSignCheck(conn, nullptr, 256, digest.data(), Len(digest), tirn::kSigRsaPss,
                                    tirn::HashAlgorithm::kSha256, &rsa.key),
              TC_ERR_BAD_ARG);
}

// PKCS#1 v1.5 encryption both ways with the connection's generator.
TEST_F(RsaSigning, EncryptDecrypt)
{
    // 48 bytes is the length of a TLS premaster secret. With the 11 bytes that the padding needs
    // at least, it fits easily into the 256 of the modulus.
    Bytes secret(48, 0x33);
    secret[0] = 3;
    Bytes ct(256);
    uint32_t ctLen = Len(ct);
    ASSERT_EQ(tirn::TlsRsaEncrypt(conn, secret.data(), Len(secret), ct.data(), &ctLen, &rsa.key), 0);
    ASSERT_EQ(ctLen, 256u);
    // Decryption hands back a pointer instead of filling a buffer of the caller's. The test does
    // not free it and reads the result before ct is used again.
    uint8_t* out = nullptr;
    uint32_t outLen = 0;
    ASSERT_EQ(tirn::TlsRsaDecrypt(conn, ct.data(), ctLen, &out, &outLen, &rsa.key), 0);
    EXPECT_EQ(Bytes(out, out + outLen), secret);
    // A ciphertext has to be as long as the modulus; 200 bytes are refused by length.
    EXPECT_EQ(tirn::TlsRsaDecrypt(conn, ct.data(), 200, &out, &outLen, &rsa.key), TC_ERR_BUFFER);
}

TEST_F(KeyOps, EcdsaSignAndVerify)
{
    Ecc key;
    // 48 is the field size of P-384 in bytes and has to fit the curve named beside it.
    ASSERT_EQ(tc_EccGenerateKey(conn->rng, 48, &key.key, TC_ECC_SECP384R1), 0);
    const Bytes digest = Digest(TC_HASH_TYPE_SHA384, tirntest::FromText("certificate verify"));
    // Room for two integers of the largest field size and their DER framing: at most 3 bytes for
    // the sequence, 2 for each integer and 1 for each sign byte, 9 in all, so 16 is enough.
    uint8_t sig[2 * TC_ECC_MAX_SIZE + 16];
    uint32_t sigLen = sizeof(sig);
    ASSERT_EQ(tirn::TlsEccSign(conn, digest.data(), Len(digest), sig, &sigLen, &key.key), 0);
    EXPECT_EQ(tirn::TlsEccVerify(conn, sig, sigLen, digest.data(), Len(digest), &key.key), 0);
    EXPECT_EQ(conn->handshake.eccVerifyResult, 1);
    Bytes other = digest;
    other[0] ^= 1;
    EXPECT_EQ(tirn::TlsEccVerify(conn, sig, sigLen, other.data(), Len(other), &key.key),
              TIRNSSL_ERR_VERIFY_SIGNATURE);
    // The refused check has to overwrite the 1 that the good one left.
    EXPECT_EQ(conn->handshake.eccVerifyResult, 0);
    // A length-form variant of the same signature is not DER.
    Bytes ber(sig, sig + sigLen);
    // The change below is only a pure length-form variant when the length is a single byte. For
    // P-384 the content is at most 2 * (2 + 49) = 102 bytes, under the limit of 128.
    ASSERT_LT(ber[1], 0x80);
    // A header of 30 66 becomes 30 81 66: the same length in a longer form, which BER allows and
    // DER does not.
    ber.insert(ber.begin() + 1, 0x81);
    EXPECT_EQ(tirn::TlsEccVerify(conn, ber.data(), Len(ber), digest.data(), Len(digest), &key.key),
              TIRNSSL_ERR_VERIFY_SIGNATURE);
    // An empty signature gives the same refusal as a wrong one.
    EXPECT_EQ(tirn::TlsEccVerify(conn, sig, 0, digest.data(), Len(digest), &key.key), TIRNSSL_ERR_VERIFY_SIGNATURE);
}

// ECDH keys must share a curve; the output must hold the field.
TEST_F(KeyOps, EcdhChecks)
{
    // Two keys on P-256 that can agree and one on P-384 that fits neither.
    Ecc a, b, c;
    ASSERT_EQ(tc_EccGenerateKey(conn->rng, 32, &a.key, TC_ECC_SECP256R1), 0);
    ASSERT_EQ(tc_EccGenerateKey(conn->rng, 32, &b.key, TC_ECC_SECP256R1), 0);
    ASSERT_EQ(tc_EccGenerateKey(conn->rng, 48, &c.key, TC_ECC_SECP384R1), 0);
    uint8_t ab[TC_ECC_MAX_SIZE], ba[TC_ECC_MAX_SIZE];
    uint32_t abLen = sizeof(ab), baLen = sizeof(ba);
    ASSERT_EQ(tirn::TlsEccSharedSecret(conn, &a.key, &b.key, ab, &abLen), 0);
    ASSERT_EQ(tirn::TlsEccSharedSecret(conn, &b.key, &a.key, ba, &baLen), 0);
    // Each side combines its own private key with the other's public one, so equal output shows
    // that both arrive at one secret.
    EXPECT_EQ(Bytes(ab, ab + abLen), Bytes(ba, ba + baLen));
    // The secret is the x coordinate at full field width, 32 bytes for P-256.
    EXPECT_EQ(abLen, 32u);
    uint32_t len = sizeof(ab);
    EXPECT_EQ(tirn::TlsEccSharedSecret(conn, &a.key, &c.key, ab, &len), TC_ERR_ECC_BAD_ARG);
    // One byte less than the field needs.
    len = 31;
    EXPECT_EQ(tirn::TlsEccSharedSecret(conn, &a.key, &b.key, ab, &len), TC_ERR_BUFFER);
    // Initialised but without a curve. It gives another code than two keys on different curves do.
    Ecc empty;
    len = sizeof(ab);
    EXPECT_EQ(tirn::TlsEccSharedSecret(conn, &a.key, &empty.key, ab, &len), TC_ERR_BAD_ARG);
}

// The new key's curve: the peer's, else the recorded curve, else by size;
// it is recorded and the negotiated group is cleared.
TEST_F(KeyOps, EphemeralKeyCurve)
{
    Ecc peer;
    ASSERT_EQ(tc_EccGenerateKey(conn->rng, 48, &peer.key, TC_ECC_SECP384R1), 0);
    // withPeer and the two fields of the connection are the inputs; curveId is the curve the new
    // key must have.
    struct Row {
        bool withPeer;
        int32_t recorded;
        uint16_t keySize;
        int curveId;
    };
    // Only here to supply the number under which the library knows P-521.
    Ecc p521;
    ASSERT_EQ(tc_EccGenerateKey(conn->rng, 66, &p521.key, TC_ECC_SECP521R1), 0);
    // The first rows hold conflicting hints so that the order shows. With a P-384 peer, P-521
    // recorded and size 32 the peer wins; without the peer the recorded P-521 wins. With 0
    // recorded the size decides, 32 giving P-256 and 48 giving P-384.
    const Row rows[] = {
        {true, static_cast<int32_t>(p521.key.dp->oidSum), 32, TC_ECC_SECP384R1},
        {false, static_cast<int32_t>(p521.key.dp->oidSum), 32, TC_ECC_SECP521R1},
        {false, 0, 32, TC_ECC_SECP256R1},
        {false, 0, 48, TC_ECC_SECP384R1},
    };
    for (const Row& r : rows) {
        Ecc key;
        conn->eccCurveId = r.recorded;
        conn->ecdheKeySz = r.keySize;
        // Any group but 0 will do, so that the clearing checked below is visible.
        conn->group = tirn::NamedGroup::kX25519;
        ASSERT_EQ(tirn::TlsEccMakeKey(conn, &key.key, r.withPeer ? &peer.key : nullptr), 0);
        EXPECT_EQ(key.key.dp->id, r.curveId);
        // The choice is written back, so later steps on this connection see the curve really used,
        // also when it came from the peer or the size.
        EXPECT_EQ(conn->eccCurveId, static_cast<int32_t>(key.key.dp->oidSum));
        EXPECT_EQ(conn->group, 0);
    }
    Ecc key;
    // A recorded value that names no curve is an error; the wrapper does not fall back to the key
    // size.
    conn->eccCurveId = 12345;
    EXPECT_LT(tirn::TlsEccMakeKey(conn, &key.key, nullptr), 0);
}

// DH agreement over ffdhe2048: both sides agree, and a peer value outside
// 2..p-2 is refused by either check before the agreement runs.
TEST_F(KeyOps, DhAgreement)
{
    const DhGroupParams* g = tc_DhGetFfdhe2048();
    ASSERT_NE(g, nullptr);
    DhKey dh{};
    ASSERT_EQ(tc_DhKeyInit(&dh, nullptr, -2), 0);
    // Only the prime and the generator are loaded. One dh object can serve both sides because each
    // key pair goes out to its own buffers.
    ASSERT_EQ(tc_DhSetKey(&dh, g->prime, g->primeLength, g->generator, g->generatorLength), 0);
    uint8_t privA[256], pubA[256], privB[256], pubB[256];
    uint32_t privALen = sizeof(privA), pubALen = sizeof(pubA), privBLen = sizeof(privB), pubBLen = sizeof(pubB);
    ASSERT_EQ(tirn::TlsDhGenerateKeyPair(conn, &dh, privA, &privALen, pubA, &pubALen), 0);
    ASSERT_EQ(tirn::TlsDhGenerateKeyPair(conn, &dh, privB, &privBLen, pubB, &pubBLen), 0);
    uint8_t ab[256], ba[256];
    uint32_t abLen = sizeof(ab), baLen = sizeof(ba);
    // The last two arguments choose the check on the peer's value: null and 0 here, the explicit
    // prime in the call after it. Both forms must let a good value through.
    ASSERT_EQ(tirn::TlsDhAgree(conn, &dh, privA, privALen, pubB, pubBLen, ab, &abLen, nullptr, 0), 0);
    ASSERT_EQ(tirn::TlsDhAgree(conn, &dh, privB, privBLen, pubA, pubALen, ba, &baLen, g->prime, g->primeLength), 0);
    EXPECT_EQ(Bytes(ab, ab + abLen), Bytes(ba, ba + baLen));

    // The next lines read 256 bytes and index the last one, so a group of another size has to stop
    // the test here.
    ASSERT_EQ(g->primeLength, 256u);
    Bytes pMinusOne(g->prime, g->prime + 256);
    // The prime is odd, so taking 1 from the last byte never borrows from the one before.
    pMinusOne[255] = static_cast<uint8_t>(pMinusOne[255] - 1);
    // With 1 the secret would be 1, and with p-1 it would be 1 or p-1, whatever the private key
    // is. Such values must never reach a key schedule.
    const Bytes one = {1};
    // The cast gives both pointers one type, which a braced list in a range loop needs.
    for (const Bytes* bad : {&one, static_cast<const Bytes*>(&pMinusOne)}) {
        for (bool byPrime : {false, true}) {
            uint32_t len = sizeof(ab);
            // Each value is tried without and with the explicit prime, so that both checks are
            // shown to refuse it.
            EXPECT_EQ(tirn::TlsDhAgree(conn, &dh, privA, privALen, bad->data(), Len(*bad), ab, &len,
                                       byPrime ? g->prime : nullptr, byPrime ? g->primeLength : 0),
                      TIRNSSL_ERR_PEER_KEY_DECODE);
        }
    }
    uint32_t len = sizeof(ab);
    // A missing DH key gives the same code as a bad peer value.
    EXPECT_EQ(tirn::TlsDhAgree(conn, nullptr, privA, privALen, pubB, pubBLen, ab, &len, nullptr, 0),
              TIRNSSL_ERR_PEER_KEY_DECODE);
    tc_DhKeyFree(&dh);
}

} // namespace
