// The CA manager's store: adding, finding and unloading CAs, its key-size
// and CA tests, callbacks and references, and the verification settings.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>

#include "alloc.h"
#include "certs/ca_manager.h"
#include "codec/der_buffer.h"
#include "x509/x509.h"
#include "tirncrypt/error.h"
#include "tirnssl/credentials.h"
#include "x509/fixtures.h"

namespace {

using tirntest::Bytes;

// Adds CAs straight to a manager's store and checks which records the lookups then give back. Add
// copies a fixture certificate into a buffer and hands it over to AddCa; Find decodes the same
// certificate and looks it up by key id and by name hash, demanding one answer from both. Tests
// lower or raise the manager's key minimums in its fields and unload between cases, because a CA
// that is already there is not stored again. The settings tests further down need no fixture and
// make their own contexts, connections and managers.
class CaStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = x509test::FixtureDir();
        if (dir_.empty())
            TIRN_MISSING() << x509test::kFixturesMissing;
        cm_ = TirnSSL_CaManagerNew();
        ASSERT_NE(cm_, nullptr);
    }
    // Runs after a skipped or failed SetUp too, when cm_ is still null; the free call takes null.
    void TearDown() override { TirnSSL_CaManagerFree(cm_); }

    Bytes Cert(const std::string& name) const { return x509test::ReadBytes(dir_ + "/single/" + name + ".der"); }

    // The defaults stand for a CA the application trusts, added with verification. Tests override
    // them to reach the rules for learned CAs or to leave out verification.
    int Add(const std::string& name, int caType = tirn::kCaTrustedByUser, int mode = tirn::kCertVerify)
    {
        const Bytes der = Cert(name);
        DerBuffer* buf = nullptr;
        EXPECT_EQ(tirn::AllocDerBuffer(&buf, static_cast<uint32_t>(der.size()), TC_DER_CA_CERT, nullptr), 0);
        memcpy(buf->data, der.data(), der.size());
        // AddCa gets the address of the pointer because it takes the buffer over and clears the
        // pointer. That holds when it refuses the CA too, so Add never frees the buffer itself.
        const int ret = tirn::AddCa(cm_, &buf, caType, mode);
        EXPECT_EQ(buf, nullptr) << "AddCa releases the buffer";
        return ret;
    }

    // The stored CA whose certificate is name.
    SignerRecord* Find(const std::string& name) const
    {
        const Bytes der = Cert(name);
        DecodedCert cert;
        tirn::InitDecodedCert(&cert, der.data(), static_cast<uint32_t>(der.size()), nullptr);
        // Parse-only, so that a certificate that is expired or has no known signer can still be
        // used as a search key.
        EXPECT_EQ(tirn::ParseAndVerifyCert(&cert, TC_DER_CA_CERT, tirn::kCertParseOnly, nullptr), 0);
        SignerRecord* s = tirn::FindCaByKeyId(cm_, cert.subjectKeyId);
        // Compares the two lookups with each other: for a CA that is absent both must give null,
        // not just one of them.
        EXPECT_EQ(tirn::FindCaByNameHash(cm_, cert.subjectHash), s);
        tirn::FreeDecodedCert(&cert);
        return s;
    }

    int Count() const { return x509test::CountSigners(cm_); }

    std::string dir_;
    CaManager* cm_ = nullptr;
};

} // namespace

// A second add of the same CA succeeds without storing a second record, which the count of 1
// shows. The rest checks the fields taken from the certificate, the row a record lands in, and the
// empty store after unloading.
TEST_F(CaStore, AddFindAndUnload)
{
    EXPECT_EQ(Add("ca-p256"), 0);
    EXPECT_EQ(Add("ca-p256"), 0);
    EXPECT_EQ(Count(), 1);
    SignerRecord* s = Find("ca-p256");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->keyOid, 518u);
    // In bytes, not bits: P-256 gives 256 / 8 = 32.
    EXPECT_EQ(s->keySize, 32);
    EXPECT_EQ(s->maxPathLen, 127);
    EXPECT_EQ(s->flags, tirn::kSignerSelfSigned);
    EXPECT_EQ(s->keyUsage, tirn::kKeyUsageKeyCertSign | 0x02); // keyCertSign and cRLSign
    EXPECT_EQ(s->caType, tirn::kCaTrustedByUser);
    EXPECT_STREQ(s->name, "Tirn Root");
    EXPECT_EQ(tirn::IsCaKnown(cm_, s->subjectKeyIdHash), 1);

    // Row 10 is reached by the name-hash walk too.
    EXPECT_EQ(Add("ca-row10"), 0);
    SignerRecord* ten = Find("ca-row10");
    ASSERT_NE(ten, nullptr);
    EXPECT_EQ(tirn::CaRowOf(ten->subjectKeyIdHash), 10);
    // The row number is computed from the hash of the key id, and this certificate's key id leads
    // to row 10. The record is the first one in that row.
    EXPECT_EQ(cm_->rows[10], ten);

    EXPECT_EQ(TirnSSL_CaManagerUnloadCas(cm_), 1);
    EXPECT_EQ(Count(), 0);
    EXPECT_EQ(Find("ca-p256"), nullptr);
    EXPECT_EQ(TirnSSL_CaManagerUnloadCas(nullptr), TC_ERR_BAD_ARG);
    EXPECT_EQ(TirnSSL_CTX_UnloadCas(nullptr), TC_ERR_BAD_ARG);
    EXPECT_EQ(tirn::IsCaKnown(nullptr, s->subjectKeyIdHash), 0);
    EXPECT_EQ(tirn::FindCaByNameHash(nullptr, s->subjectKeyIdHash), nullptr);
}

// Every case is added parse-only, so no signer has to be in the store and the CA test alone
// decides. The same not-a-ca certificate is refused as a learned CA and accepted as one the
// application trusts.
TEST_F(CaStore, CaTestAppliesToLearnedCas)
{
    struct Case {
        const char* cert;
        int caType;
        int ret;
    } cases[] = {
        {"not-a-ca", tirn::kCaLearned, TIRNSSL_ERR_NOT_CA},
        {"not-a-ca", tirn::kCaTrustedByUser, 0},
        {"ca-issued-no-keycertsign", tirn::kCaLearned, TIRNSSL_ERR_NOT_CA},
        // self-issued or not (RFC 5280 6.1.4 (n))
        {"ca-self-no-keycertsign", tirn::kCaLearned, TIRNSSL_ERR_NOT_CA},
        {"ca-issued", tirn::kCaLearned, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Add(c.cert, c.caType, tirn::kCertParseOnly), c.ret) << c.cert << " type " << c.caType;
        // Ties the store to the result: a CA is found exactly when the call gave 0, so a refused
        // one leaves no record behind.
        EXPECT_EQ(Find(c.cert) != nullptr, c.ret == 0) << c.cert;
        TirnSSL_CaManagerUnloadCas(cm_);
    }
}

TEST_F(CaStore, KeySizesAndDates)
{
    // A 1024-bit modulus is 128 bytes: the default minimum lets it in.
    EXPECT_EQ(Add("ca-rsa1024"), 0);
    TirnSSL_CaManagerUnloadCas(cm_);
    // The minimum is kept in bytes. 1024 / 8 = 128, one less than the 129 asked for here.
    cm_->minRsaKeySz = 129;
    EXPECT_EQ(Add("ca-rsa1024"), TIRNSSL_ERR_RSA_KEY_SIZE);
    // The key refused just above goes in under parse-only: the size test belongs to verification.
    EXPECT_EQ(Add("ca-rsa1024", tirn::kCaTrustedByUser, tirn::kCertParseOnly), 0);
    TirnSSL_CaManagerUnloadCas(cm_);
    cm_->minRsaKeySz = -8; // only a stored value with bit 15 set gets here
    // A negative minimum does not count as no minimum. Read as 16 unsigned bits, -8 is 65528, far
    // above the 128 bytes of this key.
    EXPECT_EQ(Add("ca-rsa1024"), TIRNSSL_ERR_RSA_KEY_SIZE);

    // P-224 is 28 bytes, the default minimum; its encoded key is far longer.
    EXPECT_EQ(Add("ca-p224"), 0);
    TirnSSL_CaManagerUnloadCas(cm_);
    // One more than the 28 bytes of P-224 and less than the 32 of P-256, so one setting refuses
    // the first curve and accepts the second.
    cm_->minEccKeySz = 29;
    EXPECT_EQ(Add("ca-p224"), TIRNSSL_ERR_ECC_KEY_SIZE);
    EXPECT_EQ(Add("ca-p256"), 0);

    // A key that passes does not clear a date error.
    EXPECT_EQ(Add("ca-expired"), TC_ERR_ASN_AFTER_DATE);
    EXPECT_EQ(Find("ca-expired"), nullptr);
    // The same expired certificate is stored once the mode leaves out the dates, so the refusal
    // above was due to the date alone.
    EXPECT_EQ(Add("ca-expired", tirn::kCaTrustedByUser, tirn::kCertVerifyNoDates), 0);
    EXPECT_NE(Find("ca-expired"), nullptr);
}

// A key whose usage leaves out keyCertSign verifies its own certificate (a
// trusted self-signed certificate) but no other; CertPaths refuses what
// such a CA issued.
TEST_F(CaStore, KeyWithoutCertSignVerifiesItselfOnly)
{
    EXPECT_EQ(Add("ca-self-no-keycertsign"), 0);
    const Bytes self = Cert("ca-self-no-keycertsign");
    // The store holds this one CA, so the certificate can have been confirmed by its own key only.
    EXPECT_EQ(TirnSSL_CaManagerVerifyBuffer(cm_, self.data(), static_cast<long>(self.size()), TIRN_FORMAT_DER), 1);
}

// A learned CA keeps its validity: outside it the lookups pass it over, and
// the duplicate test too, so a renewed certificate of it can be learned.
// One the application loaded stays until unloaded.
TEST_F(CaStore, LearnedCaOutsideItsValidityIsAbsent)
{
    EXPECT_EQ(Add("ca-expired", tirn::kCaLearned, tirn::kCertParseOnly), 0);
    // The record is in the store although Find gives null on the next line: the lookups pass it
    // over, they do not remove it.
    EXPECT_EQ(Count(), 1);
    EXPECT_EQ(Find("ca-expired"), nullptr);
    // Walks the rows directly, since the lookups will not return this record. With a single CA
    // stored, one row at most is not null.
    const SignerRecord* stored = nullptr;
    for (const SignerRecord* row : cm_->rows)
        stored = row != nullptr ? row : stored;
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(tirn::IsCaKnown(cm_, stored->subjectKeyIdHash), 0);
    // A second record for the same key id goes in, because the duplicate test does not count the
    // expired learned one. Hence the count of 2.
    EXPECT_EQ(Add("ca-expired", tirn::kCaTrustedByUser, tirn::kCertParseOnly), 0);
    EXPECT_EQ(Count(), 2);
    // Both records match the certificate by key id and by name; the lookups must skip the learned
    // one and return the one the application loaded.
    SignerRecord* s = Find("ca-expired");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->caType, tirn::kCaTrustedByUser);

    TirnSSL_CaManagerUnloadCas(cm_);
    EXPECT_EQ(Add("ca-p256", tirn::kCaLearned, tirn::kCertParseOnly), 0);
    s = Find("ca-p256");
    ASSERT_NE(s, nullptr);
    // 0x18 is the ASN.1 tag of GeneralizedTime. In certificates the two-digit years of UTCTime end
    // at 2049, so 2090 needs the longer form.
    EXPECT_EQ(s->notAfter.format, 0x18); // 2090: a GeneralizedTime
    // Making a string from the field relies on a zero byte after the 15 characters of the time.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s->notAfter.text)), "20900101000000Z");
}

namespace {

// The callback is not told which manager called it, so the test leaves the manager here before it
// sets the callback.
CaManager* gCallbackManager = nullptr;
int gCallbackType = 0;
int gCallbackLength = 0;
// IsCaKnown gives 0 or 1, so -1 shows that the callback has not run yet.
int gCallbackKnown = -1;

// Notes the type and size it is given, then decodes the certificate and asks the manager for it
// while the add is still under way.
void CacheCallback(const uint8_t* der, int derSz, int caType)
{
    gCallbackType = caType;
    gCallbackLength = derSz;
    // Lookups from the callback must not deadlock: it runs outside the lock.
    DecodedCert cert;
    tirn::InitDecodedCert(&cert, der, static_cast<uint32_t>(derSz), nullptr);
    tirn::ParseAndVerifyCert(&cert, TC_DER_CA_CERT, tirn::kCertParseOnly, nullptr);
    // A result of 1 means that the CA was already stored when the callback was called, not merely
    // about to be.
    gCallbackKnown = tirn::IsCaKnown(gCallbackManager, cert.subjectKeyId);
    tirn::FreeDecodedCert(&cert);
}

} // namespace

TEST_F(CaStore, CacheCallbackSeesEveryNewCa)
{
    SslContext* ctx = TirnSSL_CTX_New(TirnSSL_Tls12ServerMethod());
    ASSERT_NE(ctx, nullptr);
    // The callback is set through a context, so the fixture's own manager is exchanged for the
    // context's. The old one is freed first, as cm_ is the only pointer to it.
    TirnSSL_CaManagerFree(cm_);
    cm_ = TirnSSL_CTX_GetCaManager(ctx);
    // GetCaManager lends the manager without a reference. This one keeps it alive after the
    // context is gone and pairs with the free in TearDown.
    TirnSSL_CaManagerAddReference(cm_);
    gCallbackManager = cm_;
    TirnSSL_CTX_SetCaCacheCallback(ctx, CacheCallback);
    EXPECT_EQ(Add("ca-issued", tirn::kCaLearned, tirn::kCertParseOnly), 0);
    EXPECT_EQ(gCallbackType, tirn::kCaLearned);
    EXPECT_EQ(gCallbackLength, static_cast<int>(Cert("ca-issued").size()));
    EXPECT_EQ(gCallbackKnown, 1);
    // Cleared so that the check after the second add does not see the type left by the first.
    gCallbackType = 0;
    EXPECT_EQ(Add("ca-issued"), 0); // already there: nothing new to tell
    EXPECT_EQ(gCallbackType, 0);
    EXPECT_EQ(TirnSSL_CTX_UnloadCas(ctx), 1);
    TirnSSL_CTX_Free(ctx); // the test still holds a reference
    // Two references became one when the context gave up its own; the manager could not be read
    // here otherwise.
    EXPECT_EQ(cm_->refCount, 1);
    // There is no result to test: the call only has to cope with a null context.
    TirnSSL_CTX_SetCaCacheCallback(nullptr, CacheCallback);
}

TEST_F(CaStore, AllocationFailuresLeakNothing)
{
    const Bytes der = Cert("ca-issued");
    tirntest::AllocationFailureSweep([&](long) {
        CaManager* cm = TirnSSL_CaManagerNew();
        if (cm == nullptr)
            return;
        DerBuffer* buf = nullptr;
        // When this allocation fails there is no buffer for AddCa to take, and the manager is all
        // that has to be freed. When it succeeds, AddCa releases the buffer whatever it returns.
        if (tirn::AllocDerBuffer(&buf, static_cast<uint32_t>(der.size()), TC_DER_CA_CERT, nullptr) == 0) {
            memcpy(buf->data, der.data(), der.size());
            const int ret = tirn::AddCa(cm, &buf, tirn::kCaLearned, tirn::kCertParseOnly);
            EXPECT_TRUE(ret == 0 || ret == TC_ERR_MEMORY || ret == TIRNSSL_ERR_MEMORY) << ret;
        }
        TirnSSL_CaManagerFree(cm);
    });
    DerBuffer* buf = nullptr;
    ASSERT_EQ(tirn::AllocDerBuffer(&buf, 1, TC_DER_CA_CERT, nullptr), 0);
    // The buffer is taken over even when the manager is null, so a caller must not free it after a
    // rejected argument either.
    EXPECT_EQ(tirn::AddCa(nullptr, &buf, tirn::kCaLearned, 0), TC_ERR_BAD_ARG);
    EXPECT_EQ(buf, nullptr);
}

// Checks the settings where they are stored, on a server context and connection first and on a
// client pair afterwards. The two sides are needed because mutual authentication can be required
// by a server only.
TEST(CaManagerSettings, VerifyModesDepthAndSizes)
{
    using tirn::HasOption;
    using tirn::Option;
    SslContext* ctx = TirnSSL_CTX_New(TirnSSL_Tls12ServerMethod());
    ASSERT_NE(ctx, nullptr);
    // A server connection needs credentials with data.
    ASSERT_EQ(tirn::AllocDerBuffer(&ctx->certificate, 8, TC_DER_CERT, nullptr), 0);
    // Eight bytes that are no real key or certificate are enough: making a connection asks for
    // buffers with data, and nothing here parses them.
    ASSERT_EQ(tirn::AllocDerBuffer(&ctx->privateKey, 8, TC_DER_PRIVATE_KEY, nullptr), 0);
    SslConnection* server = TirnSSL_NewConnection(ctx);
    ASSERT_NE(server, nullptr);
    struct Case {
        // As the rows show, 1 turns on VerifyPeer, 2 FailNoCert and 8 FailNoCertExceptPsk, while
        // VerifyNone belongs to mode 0 alone. So 9 = 1 + 8 gives the first and the last, and 4
        // gives none of the four.
        int mode;
        bool peer, none, failNoCert, failExceptPsk;
    } cases[] = {{0, false, true, false, false}, {1, true, false, false, false}, {3, true, false, true, false},
                 {9, true, false, false, true},  {4, false, false, false, false}, {2, false, false, true, false}};
    VerifyCallback cb = [](int, VerifyStore*) { return 1; };
    // The context's and the connection's calls set the same four options.
    auto check = [](const auto* obj, const Case& c) {
        EXPECT_EQ(HasOption(obj, Option::VerifyPeer), c.peer) << c.mode;
        EXPECT_EQ(HasOption(obj, Option::VerifyNone), c.none) << c.mode;
        EXPECT_EQ(HasOption(obj, Option::FailNoCert), c.failNoCert) << c.mode;
        EXPECT_EQ(HasOption(obj, Option::FailNoCertExceptPsk), c.failExceptPsk) << c.mode;
    };
    // All rows use the same two objects, so a call must also clear what the row before it set:
    // mode 3 turns FailNoCert on, and mode 9 after it expects it off.
    for (const Case& c : cases) {
        TirnSSL_CTX_SetVerify(ctx, c.mode, cb);
        check(ctx, c);
        EXPECT_EQ(ctx->verifyCallback, cb);
        TirnSSL_SetVerify(server, c.mode, cb);
        check(server, c);
        EXPECT_EQ(server->verifyCallback, cb);
    }
    TirnSSL_FreeConnection(server);
    TirnSSL_CTX_SetVerify(ctx, 1, nullptr);
    EXPECT_EQ(ctx->verifyCallback, nullptr);

    TirnSSL_CTX_SetVerifyDepth(ctx, 2);
    EXPECT_EQ(ctx->verifyDepth, 2);
    TirnSSL_CTX_SetVerifyDepth(ctx, 10);
    TirnSSL_CTX_SetVerifyDepth(ctx, -1);
    // Both 10 and -1 were out of range and were ignored without a word, so the 2 set before them
    // is still there.
    EXPECT_EQ(ctx->verifyDepth, 2);
    // The getter answers 9 while the field holds 2: it does not report the depth that was set.
    EXPECT_EQ(TirnSSL_CTX_GetVerifyDepth(ctx), 9);
    EXPECT_EQ(TirnSSL_CTX_GetVerifyDepth(nullptr), TC_ERR_BAD_ARG);

    // A size must not be negative and must be a whole number of bytes. 2048 becomes 256; 1020
    // leaves a remainder of 4 and is refused; 32760, the largest multiple of 8 a short can hold,
    // becomes 4095; 0 is allowed.
    struct Size {
        short bits;
        int ret;
    } sizes[] = {{2048, 1}, {1020, TC_ERR_BAD_ARG}, {-8, TC_ERR_BAD_ARG}, {32760, 1}, {0, 1}};
    for (const Size& s : sizes) {
        // Kept so that a refused size can be shown to leave the old minimum in place.
        const uint16_t before = ctx->minRsaKeySz;
        EXPECT_EQ(TirnSSL_CTX_SetMinRsaKeySize(ctx, s.bits), s.ret) << s.bits;
        EXPECT_EQ(ctx->minRsaKeySz, s.ret == 1 ? s.bits / 8 : before);
        // The manager has its own signed copy of the minimum, which CA loading goes by, so it has
        // to follow the context's value after each call.
        EXPECT_EQ(ctx->caManager->minRsaKeySz, static_cast<int16_t>(ctx->minRsaKeySz));
        EXPECT_EQ(TirnSSL_CTX_SetMinEccKeySize(ctx, s.bits), s.ret) << s.bits;
    }
    EXPECT_EQ(TirnSSL_CTX_SetMinRsaKeySize(nullptr, 8), TC_ERR_BAD_ARG);

    // 3 turns the option on and 2 turns it off, which fits a test of the lowest bit and not one
    // for a non-zero value.
    EXPECT_EQ(TirnSSL_CTX_RequireMutualAuth(ctx, 3), 0);
    EXPECT_TRUE(HasOption(ctx, Option::MutualAuth));
    EXPECT_EQ(TirnSSL_CTX_RequireMutualAuth(ctx, 2), 0);
    EXPECT_FALSE(HasOption(ctx, Option::MutualAuth));
    TirnSSL_CTX_Free(ctx);

    SslContext* client = TirnSSL_CTX_New(TirnSSL_Tls12ClientMethod());
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(TirnSSL_CTX_RequireMutualAuth(client, 1), TIRNSSL_ERR_SIDE);
    EXPECT_FALSE(HasOption(client, Option::MutualAuth));
    TirnSSL_CTX_SetVerifyDepth(client, 2);
    SslConnection* conn = TirnSSL_NewConnection(client);
    ASSERT_NE(conn, nullptr);
    // The connection took the depth over from its context when it was made; a change to the
    // context has to come before that to count.
    EXPECT_EQ(conn->verifyDepth, 2);
    EXPECT_EQ(TirnSSL_GetVerifyDepth(conn), 9);
    EXPECT_EQ(TirnSSL_GetVerifyDepth(nullptr), TC_ERR_BAD_ARG);
    EXPECT_EQ(TirnSSL_SetMinRsaKeySize(conn, 1024), 1);
    EXPECT_EQ(conn->minRsaKeySz, 128);
    EXPECT_EQ(client->minRsaKeySz, 128);
    EXPECT_EQ(TirnSSL_SetMinEccKeySize(conn, 7), TC_ERR_BAD_ARG);
    // Mode 4 leaves both VerifyPeer and VerifyNone off, yet the callback is stored all the same:
    // the callback does not depend on the mode.
    TirnSSL_SetVerify(conn, 4, cb);
    EXPECT_FALSE(HasOption(conn, Option::VerifyPeer));
    EXPECT_FALSE(HasOption(conn, Option::VerifyNone));
    EXPECT_EQ(conn->verifyCallback, cb);
    TirnSSL_SetVerify(conn, 0, nullptr);
    EXPECT_TRUE(HasOption(conn, Option::VerifyNone));
    int token = 0;
    TirnSSL_SetVerifyContext(conn, &token);
    EXPECT_EQ(conn->verifyCtx, &token);
    TirnSSL_VerifyNoOp(conn, 1);
    EXPECT_EQ(TirnSSL_RequireMutualAuth(conn, 1), TIRNSSL_ERR_SIDE);
    EXPECT_FALSE(HasOption(conn, Option::MutualAuth));
    // The same connection seen as a server's.
    tirn::SetOption(conn, Option::Side, tirn::kSideServer);
    // The call that gave TIRNSSL_ERR_SIDE a moment ago succeeds now that the side has been
    // changed, so the side is read at the time of the call. Changing the option spares the test a
    // second connection with credentials.
    EXPECT_EQ(TirnSSL_RequireMutualAuth(conn, 1), 0);
    EXPECT_TRUE(HasOption(conn, Option::MutualAuth));
    EXPECT_EQ(TirnSSL_RequireMutualAuth(conn, 0), 0);
    EXPECT_FALSE(HasOption(conn, Option::MutualAuth));
    // The side goes back to what it was, so that the connection is freed as the client it was made
    // as.
    tirn::SetOption(conn, Option::Side, tirn::kSideClient);
    TirnSSL_FreeConnection(conn);
    TirnSSL_CTX_Free(client);
}

TEST(CaManagerSettings, FeatureSwitchesAndReferences)
{
    CaManager* cm = TirnSSL_CaManagerNew();
    ASSERT_NE(cm, nullptr);
    // All bits are on, so that each bit a call clears can be seen in the end.
    cm->featureFlags = 0xFF;
    EXPECT_EQ(TirnSSL_CaManagerEnableFeatureA(cm), TC_ERR_NOT_COMPILED_IN);
    EXPECT_EQ(TirnSSL_CaManagerDisableFeatureA(cm), 1);
    EXPECT_EQ(TirnSSL_CaManagerEnableFeatureB(cm), TC_ERR_NOT_COMPILED_IN);
    EXPECT_EQ(TirnSSL_CaManagerDisableFeatureB(cm), 1);
    // 0xFF - 0xFA = 5, so the two disable calls cleared the bits worth 1 and 4. The refused enable
    // calls changed nothing.
    EXPECT_EQ(cm->featureFlags, 0xFA);
    EXPECT_EQ(TirnSSL_CaManagerEnableFeatureA(nullptr), TC_ERR_BAD_ARG);
    EXPECT_EQ(TirnSSL_CaManagerDisableFeatureB(nullptr), TC_ERR_BAD_ARG);
    // The four stubs share one signature, so one loop covers them. A null manager is noticed
    // before the answer that the feature is not compiled in.
    for (auto stub : {TirnSSL_CaManagerFeatureStub1, TirnSSL_CaManagerFeatureStub2, TirnSSL_CaManagerFeatureStub3,
                      TirnSSL_CaManagerFeatureStub4}) {
        EXPECT_EQ(stub(cm), TC_ERR_NOT_COMPILED_IN);
        EXPECT_EQ(stub(nullptr), TC_ERR_BAD_ARG);
    }
    VerifyCallback cb = [](int, VerifyStore*) { return 0; };
    TirnSSL_CaManagerSetVerify(cm, cb);
    EXPECT_EQ(cm->verifyCallback, cb);
    TirnSSL_CaManagerSetVerify(nullptr, cb);

    EXPECT_EQ(TirnSSL_CaManagerAddReference(cm), 1);
    EXPECT_EQ(TirnSSL_CaManagerAddReference(nullptr), 0);
    // The manager holds two references at this point, so this free only lowers the count and the
    // field can still be read. The next one destroys it.
    TirnSSL_CaManagerFree(cm);
    EXPECT_EQ(cm->refCount, 1);
    TirnSSL_CaManagerFree(cm);
    TirnSSL_CaManagerFree(nullptr);
}
