// Trusted CAs from buffers, files and directories, the CA manager's own
// loaders and verify calls, and the manager's verify callback, which judges
// a CA before it is stored.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "alloc.h"
#include "certs/ca_manager.h"
#include "certs/credentials.h"
#include "creds.h"
#include "x509/fixtures.h"
#include "tirncrypt/error.h"

namespace {

using namespace credtest;

// Loads CAs through the context's and the manager's calls and checks both the returned code and
// what the manager holds afterwards. The base fixture makes ctx_; SetUp borrows its manager as cm_
// and reads three DER certificates, which serve both as loader input and as keys for Known. The
// store keeps its CAs from one load to the next within a test, so tests unload before a step whose
// count matters. The callback tests share gLog: Judge writes what it saw there and takes its
// answer from there.
class CaLoading : public credtest::ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        // A skip or a fatal failure inside the base SetUp only returns from that function. Without
        // this test the lines below would go on with a context that may not have been made.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Borrowed: no reference is taken here and none is given back, so cm_ is good only as long
        // as ctx_ lives.
        cm_ = TirnSSL_CTX_GetCaManager(ctx_);
        root_ = File("root.der");
        inter_ = File("inter.der");
        leaf_ = File("leaf.der");
    }
    // A count catches what Known cannot: an extra CA that the test did not think to look for.
    int Count() const { return x509test::CountSigners(cm_); }

    CaManager* cm_ = nullptr;
    Bytes root_, inter_, leaf_;
};

// What the manager's verify callback saw and answers.
struct CallbackLog {
    int calls = 0;
    // Starts at -1, which is neither of the values 0 and 1 the tests expect, so a callback that
    // never ran cannot pass for a refusal.
    int preverify = -1;
    int error = 0;
    std::string name;
    Bytes der;
    int chainLength = 0;
    void* arg = nullptr;
    // Returned by Judge: 1 accepts, 0 refuses. A fresh CallbackLog puts it back to 1, so a test
    // sets its answer after the reset.
    int answer = 1;
};
// Judge is a plain function and gets no test object, so what it saw has to travel through a
// global.
CallbackLog gLog;

// Answers with gLog.answer and ignores preverify, so a test can make the callback disagree with
// the library's own verdict in either direction.
int Judge(int preverify, VerifyStore* store)
{
    gLog.calls++;
    gLog.preverify = preverify;
    gLog.error = store->verifyError;
    gLog.name = store->commonName;
    gLog.chainLength = store->chainLength;
    // Copies the bytes instead of keeping the pointer, because the tests compare them after the
    // load has returned. Entry 0 must exist; the tests expect a chain length of 1.
    gLog.der.assign(store->chain[0].der, store->chain[0].der + store->chain[0].length);
    gLog.arg = store->callbackArg;
    return gLog.answer;
}

} // namespace

// Expects result 1 as long as something was loaded, and an error code or 0 when nothing was. The
// count taken again at the end shows that none of the failing calls added a CA.
TEST_F(CaLoading, PemBundlesAreTakenCertificateByCertificate)
{
    // The middle certificate is damaged: the other two still load.
    std::string broken = credtest::Text("leaf.pem");
    // Replaces the fifth character after the first line break. An asterisk is outside the base64
    // alphabet, so the BEGIN and END lines stay whole and only the body fails to decode.
    broken[broken.find('\n') + 5] = '*';
    const Bytes bundle = Of(credtest::Text("root.pem") + broken + credtest::Text("inter.pem"));
    EXPECT_EQ(TirnSSL_CTX_LoadCaBuffer(ctx_, bundle.data(), Size(bundle), kPem), 1);
    EXPECT_TRUE(Known(cm_, root_));
    EXPECT_TRUE(Known(cm_, inter_));
    EXPECT_FALSE(Known(cm_, leaf_));
    EXPECT_EQ(Count(), 2);

    // Only damaged or no certificates: the last code.
    const Bytes junk = Of(broken);
    EXPECT_EQ(TirnSSL_CTX_LoadCaBuffer(ctx_, junk.data(), Size(junk), kPem), TC_ERR_BUFFER);
    const Bytes text = Of("no certificate here\n");
    EXPECT_EQ(TirnSSL_CTX_LoadCaBuffer(ctx_, text.data(), Size(text), kPem), TC_ERR_ASN_NO_PEM_HEADER);
    // A length of zero is answered with 0, while text without a PEM header gets a code of its own.
    EXPECT_EQ(TirnSSL_CTX_LoadCaBuffer(ctx_, text.data(), 0, kPem), 0);
    EXPECT_EQ(TirnSSL_CTX_LoadCaBuffer(nullptr, bundle.data(), Size(bundle), kPem), TC_ERR_BAD_ARG);
    // The bytes are good DER that loads elsewhere in this test class; the format value 7 alone
    // causes the refusal.
    EXPECT_EQ(TirnSSL_CTX_LoadCaBuffer(ctx_, root_.data(), Size(root_), 7), TIRNSSL_ERR_BAD_FORMAT);
    EXPECT_EQ(Count(), 2);
}

// A CA chain adds its CAs and leaves the chain the endpoint sends alone.
TEST_F(CaLoading, CaChainsNeverTouchTheOwnChain)
{
    // The context gets a certificate, a chain and a key before the snapshot, so that a CA load
    // which replaced or cleared them would show in the comparison.
    ASSERT_EQ(TirnSSL_CTX_UseCertificateChainFile(ctx_, Path("chain.pem").c_str()), 1);
    ASSERT_EQ(TirnSSL_CTX_UsePrivateKeyFile(ctx_, Path("rsa.p8.pem").c_str(), kPem), 1);
    const credtest::Held before = credtest::HeldBy(ctx_);
    // DER certificates can simply be joined: the length inside each one tells where the next
    // begins.
    const Bytes three = credtest::Cat(credtest::Cat(root_, inter_), leaf_);

    EXPECT_EQ(TirnSSL_CTX_LoadCaChainBuffer(ctx_, three.data(), Size(three), kDer), 1);
    EXPECT_TRUE(Known(cm_, root_));
    EXPECT_TRUE(Known(cm_, inter_));
    EXPECT_TRUE(Known(cm_, leaf_)) << "an end-entity certificate the application trusts";
    EXPECT_TRUE(credtest::HeldBy(ctx_) == before);

    // Empties the store, so that the count of 3 below comes from the next call alone.
    EXPECT_EQ(TirnSSL_CTX_UnloadCas(ctx_), 1);
    EXPECT_EQ(TirnSSL_CTX_LoadCaBufferWithFlags(ctx_, three.data(), Size(three), kDer, 1, 0), 1);
    EXPECT_EQ(Count(), 3);
    EXPECT_TRUE(credtest::HeldBy(ctx_) == before);

    // Without the chain switch only the first certificate of DER input.
    EXPECT_EQ(TirnSSL_CTX_UnloadCas(ctx_), 1);
    // Still 1, although two more certificates follow the root in the buffer: input left over after
    // the first one is not an error here.
    EXPECT_EQ(TirnSSL_CTX_LoadCaBuffer(ctx_, three.data(), Size(three), kDer), 1);
    EXPECT_EQ(Count(), 1);
    EXPECT_TRUE(Known(cm_, root_));

    // A connection has no CA store of its own.
    credtest::Connection conn(ctx_);
    ASSERT_NE(conn.get(), nullptr);
    // With a null context and only a connection given, a CA has no manager to go to. The second
    // call repeats this for three certificates with the chain argument set, so both forms are
    // covered.
    EXPECT_EQ(tirn::ProcessCredentialBuffer(nullptr, root_.data(), Size(root_), kDer, TC_DER_CA_CERT, conn, nullptr,
                                            0, 1),
              TC_ERR_BAD_ARG);
    EXPECT_EQ(tirn::ProcessCredentialBuffer(nullptr, three.data(), Size(three), kDer, TC_DER_CA_CERT, conn, nullptr,
                                            1, 1),
              TC_ERR_BAD_ARG);
}

// Covers a directory under three flag settings, then a file combined with a directory, then
// missing or unusable locations. The directory's order is not fixed, so the checks on the stored
// CAs carry more weight than the exact code.
TEST_F(CaLoading, FilesAndDirectories)
{
    tirntest::ScratchDir dir;
    dir.Write("root.pem", credtest::Text("root.pem"));
    dir.Write("inter.pem", credtest::Text("inter.pem"));
    // A readable file that is no certificate gives the flags something to pass over or to report.
    dir.Write("junk.txt", "not a certificate\n");
    const std::string d = dir.Path();
    struct Row {
        int flags;
        bool loads; // 1 is the result
    } rows[] = {{0, false}, {TIRN_LOAD_CA_IGNORE_ERRORS, true}, {TIRN_LOAD_CA_PEM_ONLY, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.flags);
        EXPECT_EQ(TirnSSL_CTX_UnloadCas(ctx_), 1);
        const int ret = TirnSSL_CTX_LoadCaLocationsWithFlags(ctx_, nullptr, d.c_str(), r.flags);
        if (r.loads) {
            EXPECT_EQ(ret, 1);
        } else {
            // The junk file counts as a failure; where the walk meets it
            // decides between 0 and its code.
            EXPECT_TRUE(ret == 0 || ret == TC_ERR_ASN_NO_PEM_HEADER) << ret;
        }
        // Holds for the failing row as well: a result other than 1 does not mean that nothing was
        // stored, because the good files load despite the junk beside them.
        EXPECT_TRUE(Known(cm_, root_));
        EXPECT_TRUE(Known(cm_, inter_));
    }

    // A file and a directory together; a failing file stops the walk.
    tirntest::ScratchDir only;
    only.Write("inter.pem", credtest::Text("inter.pem"));
    EXPECT_EQ(TirnSSL_CTX_UnloadCas(ctx_), 1);
    EXPECT_EQ(TirnSSL_CTX_LoadCaLocations(ctx_, Path("root.pem").c_str(), only.Path().c_str()), 1);
    EXPECT_EQ(Count(), 2);
    EXPECT_EQ(TirnSSL_CTX_UnloadCas(ctx_), 1);
    EXPECT_EQ(TirnSSL_CTX_LoadCaLocations(ctx_, (d + "/none.pem").c_str(), only.Path().c_str()),
              TIRNSSL_ERR_BAD_FILE);
    // Zero although the directory holds a loadable inter.pem: the file is handled first, and its
    // failure ends the call before the directory is read.
    EXPECT_EQ(Count(), 0);
    EXPECT_EQ(TirnSSL_CTX_LoadCaLocations(ctx_, Path("root.pem").c_str(), nullptr), 1);
    // No location at all and a null context both give 0 here, whereas the buffer loader answers
    // TC_ERR_BAD_ARG for a null context.
    EXPECT_EQ(TirnSSL_CTX_LoadCaLocations(ctx_, nullptr, nullptr), 0);
    EXPECT_EQ(TirnSSL_CTX_LoadCaLocations(nullptr, Path("root.pem").c_str(), nullptr), 0);
    EXPECT_EQ(TirnSSL_CTX_LoadCaLocations(ctx_, nullptr, (d + "/none").c_str()), TC_ERR_BAD_PATH);

    // DER files are no CA files: skipped under PEM-only, nothing loaded.
    tirntest::ScratchDir ders;
    ders.Write("root.der", credtest::Text("root.der"));
    EXPECT_EQ(TirnSSL_CTX_LoadCaLocationsWithFlags(ctx_, nullptr, ders.Path().c_str(), TIRN_LOAD_CA_PEM_ONLY), 0);
    // Without the flag the same file is tried as PEM, and its missing header becomes the result
    // instead of the 0 above.
    EXPECT_EQ(TirnSSL_CTX_LoadCaLocationsWithFlags(ctx_, nullptr, ders.Path().c_str(), 0), TC_ERR_ASN_NO_PEM_HEADER);
}

// A link to nothing ends the walk with -244 when the walk meets it last;
// the CAs beside it load either way.
TEST_F(CaLoading, DirectoriesWithBrokenLinks)
{
    tirntest::ScratchDir dir;
    dir.Write("root.pem", credtest::Text("root.pem"));
    // symlink does not check its target, so the link is made although gone.pem does not exist. The
    // walk then finds a name it cannot follow.
    ASSERT_EQ(symlink((dir.Path() + "/gone.pem").c_str(), (dir.Path() + "/dangling.pem").c_str()), 0);
    const int ret = TirnSSL_CTX_LoadCaLocations(ctx_, nullptr, dir.Path().c_str());
    // Directory entries come in no fixed order, so the link may be met before or after root.pem.
    // Both results are accepted; the lookup of the root is the check that must hold either way.
    EXPECT_TRUE(ret == 1 || ret == TC_ERR_BAD_PATH) << ret;
    EXPECT_TRUE(Known(cm_, root_));

    tirntest::ScratchDir links;
    ASSERT_EQ(symlink((links.Path() + "/gone.pem").c_str(), (links.Path() + "/dangling.pem").c_str()), 0);
    // With the link alone in the directory nothing can load, so 1 is no longer among the accepted
    // results.
    const int none = TirnSSL_CTX_LoadCaLocations(ctx_, nullptr, links.Path().c_str());
    EXPECT_TRUE(none == 0 || none == TC_ERR_BAD_PATH) << none;
}

// The callback's verdict comes before the store, and the result says what
// was stored.
TEST_F(CaLoading, ManagerCallbackJudgesBeforeAnythingIsStored)
{
    TirnSSL_CaManagerSetVerify(cm_, Judge);
    struct Row {
        const char* what;
        int minRsaBits; // the manager's RSA minimum
        int answer;
        int expect;
        bool stored;
        // What the callback is shown. A refusal hands this error back when there is one; a refusal
        // of a CA without an error becomes TIRNSSL_ERR_VERIFY_CERT.
        int seenError;
    } rows[] = {
        {"clean CA, accepted", 1024, 1, 1, true, 0},
        {"clean CA, refused", 1024, 0, TIRNSSL_ERR_VERIFY_CERT, false, 0},
        {"small key, accepted", 4096, 1, 1, true, TIRNSSL_ERR_RSA_KEY_SIZE},
        {"small key, refused", 4096, 0, TIRNSSL_ERR_RSA_KEY_SIZE, false, TIRNSSL_ERR_RSA_KEY_SIZE},
    };
    // One certificate serves all four rows. Its key passes a minimum of 1024 bits and fails one of
    // 4096, so the setting alone makes it small.
    const Bytes ca = File("rsa.crt.der");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(TirnSSL_CTX_UnloadCas(ctx_), 1);
        ASSERT_EQ(TirnSSL_CTX_SetMinRsaKeySize(ctx_, static_cast<short>(r.minRsaBits)), 1);
        // The reset comes before the answer is set, since a fresh log answers 1. It also makes the
        // expected single call count for this row alone.
        gLog = CallbackLog{};
        gLog.answer = r.answer;
        EXPECT_EQ(TirnSSL_CTX_LoadCaBuffer(ctx_, ca.data(), Size(ca), kDer), r.expect);
        EXPECT_EQ(Known(cm_, ca), r.stored);
        EXPECT_EQ(gLog.calls, 1);
        EXPECT_EQ(gLog.error, r.seenError);
        // The callback's first argument follows the error: 1 when there was none, 0 when the key
        // was too small.
        EXPECT_EQ(gLog.preverify, r.seenError == 0 ? 1 : 0);
        EXPECT_EQ(gLog.der, ca) << "the callback sees the DER";
        EXPECT_EQ(gLog.name, "Tirn rsa");
        EXPECT_EQ(gLog.chainLength, 1);
        EXPECT_EQ(gLog.arg, cm_);
    }
    // Back to a minimum the fixtures pass, so that the refusals below stem from the callback's
    // answer and not from a key size.
    ASSERT_EQ(TirnSSL_CTX_SetMinRsaKeySize(ctx_, 1024), 1);

    // Also for PEM input, and for every CA of a chain.
    gLog = CallbackLog{};
    gLog.answer = 0;
    EXPECT_EQ(TirnSSL_CTX_UnloadCas(ctx_), 1);
    const Bytes pem = File("root.pem");
    EXPECT_EQ(TirnSSL_CTX_LoadCaBuffer(ctx_, pem.data(), Size(pem), kPem), TIRNSSL_ERR_VERIFY_CERT);
    // The input was PEM, yet the callback was given the decoded bytes, equal to the DER file.
    EXPECT_EQ(gLog.der, root_);
    const Bytes two = credtest::Cat(root_, inter_);
    EXPECT_EQ(TirnSSL_CTX_LoadCaChainBuffer(ctx_, two.data(), Size(two), kDer), TIRNSSL_ERR_VERIFY_CERT);
    EXPECT_EQ(Count(), 0);
    EXPECT_EQ(TirnSSL_CTX_LoadCaLocations(ctx_, Path("root.pem").c_str(), nullptr), TIRNSSL_ERR_VERIFY_CERT);
    EXPECT_EQ(Count(), 0);

    // An own certificate with a small key: the callback may accept it, and
    // then it is what the context holds.
    ASSERT_EQ(TirnSSL_CTX_UseCertificateFile(ctx_, Path("ec.crt.pem").c_str(), kPem), 1);
    ASSERT_EQ(TirnSSL_CTX_SetMinRsaKeySize(ctx_, 4096), 1);
    const Bytes own = File("rsa.crt.der");
    gLog = CallbackLog{};
    gLog.answer = 0;
    EXPECT_EQ(TirnSSL_CTX_UseCertificateBuffer(ctx_, own.data(), Size(own), kDer), TIRNSSL_ERR_RSA_KEY_SIZE);
    // The EC certificate loaded first is still in place: a refused replacement must leave the
    // context with what it had.
    EXPECT_EQ(Of(ctx_->certificate), File("ec.crt.der"));
    gLog.answer = 1;
    EXPECT_EQ(TirnSSL_CTX_UseCertificateBuffer(ctx_, own.data(), Size(own), kDer), 1);
    EXPECT_EQ(Of(ctx_->certificate), own);
    // Input that does not decode is never turned into success.
    EXPECT_EQ(TirnSSL_CTX_UseCertificateBuffer(ctx_, own.data(), 10, kDer), TC_ERR_ASN_PARSE);
    TirnSSL_CaManagerSetVerify(cm_, nullptr);
}

// Builds trust step by step in a manager that belongs to no context. The root confirms the
// intermediate, the leaf fails until the intermediate is loaded, and then it verifies from a
// buffer or a file.
TEST_F(CaLoading, ManagerLoadersAndVerifyCalls)
{
    CaManager* cm = TirnSSL_CaManagerNew();
    ASSERT_NE(cm, nullptr);
    const Bytes rootPem = File("root.pem");
    const Bytes leafPem = File("leaf.pem");
    EXPECT_EQ(TirnSSL_CaManagerLoadCaBuffer(cm, rootPem.data(), Size(rootPem), kPem), 1);
    EXPECT_EQ(TirnSSL_CaManagerVerifyBuffer(cm, inter_.data(), Size(inter_), kDer), 1);
    // The leaf's issuer is the intermediate, which was verified above but not stored: verifying a
    // certificate does not add it. The same leaf passes once inter.pem is loaded.
    EXPECT_EQ(TirnSSL_CaManagerVerifyBuffer(cm, leafPem.data(), Size(leafPem), kPem), TC_ERR_ASN_NO_SIGNER);
    EXPECT_EQ(TirnSSL_CaManagerLoadCaLocations(cm, Path("inter.pem").c_str(), nullptr), 1);
    EXPECT_EQ(TirnSSL_CaManagerVerifyFile(cm, Path("leaf.pem").c_str(), kPem), 1);
    EXPECT_EQ(TirnSSL_CaManagerVerifyFile(cm, Path("leaf.der").c_str(), kDer), 1);
    EXPECT_EQ(TirnSSL_CaManagerVerifyFile(cm, Path("none.pem").c_str(), kPem), TIRNSSL_ERR_BAD_FILE);
    // Good DER announced as PEM: the bytes are not tried in the other format.
    EXPECT_EQ(TirnSSL_CaManagerVerifyBuffer(cm, root_.data(), Size(root_), kPem), TC_ERR_ASN_NO_PEM_HEADER);
    EXPECT_EQ(cm->refCount, 1) << "the loaders borrow the manager";
    EXPECT_TRUE(Known(cm, root_));
    EXPECT_TRUE(Known(cm, inter_));

    // The manager's callback judges the verification result.
    TirnSSL_CaManagerSetVerify(cm, Judge);
    gLog = CallbackLog{};
    gLog.answer = 0;
    EXPECT_EQ(TirnSSL_CaManagerVerifyBuffer(cm, leafPem.data(), Size(leafPem), kPem), TIRNSSL_ERR_VERIFY_CERT);
    EXPECT_EQ(gLog.preverify, 1);
    EXPECT_EQ(gLog.der, leaf_);
    EXPECT_EQ(TirnSSL_CaManagerUnloadCas(cm), 1);
    gLog.answer = 1;
    // The store was just emptied, so the leaf has no signer. The accepting callback turns that
    // failure into 1, while the log still shows the error it was asked about.
    EXPECT_EQ(TirnSSL_CaManagerVerifyBuffer(cm, leafPem.data(), Size(leafPem), kPem), 1);
    EXPECT_EQ(gLog.error, TC_ERR_ASN_NO_SIGNER);
    // The last argument is an error the caller already has. The callback is shown that code, not
    // the missing signer that the empty store would otherwise lead to.
    EXPECT_EQ(tirn::VerifyCertBuffer(cm, leaf_.data(), Size(leaf_), kDer, TIRNSSL_ERR_RSA_KEY_SIZE), 1);
    EXPECT_EQ(gLog.error, TIRNSSL_ERR_RSA_KEY_SIZE);
    TirnSSL_CaManagerFree(cm);

    // For a null manager the loaders answer -1, while the verify call answers TC_ERR_BAD_ARG.
    EXPECT_EQ(TirnSSL_CaManagerLoadCaBuffer(nullptr, rootPem.data(), Size(rootPem), kPem), -1);
    EXPECT_EQ(TirnSSL_CaManagerLoadCaLocations(nullptr, Path("root.pem").c_str(), nullptr), -1);
    EXPECT_EQ(TirnSSL_CaManagerVerifyBuffer(nullptr, leaf_.data(), Size(leaf_), kDer), TC_ERR_BAD_ARG);
}

// Runs each loader many times while allocations fail. A run may end in success or in one of the
// listed refusals, and it must free its own manager whatever the result.
TEST_F(CaLoading, AllocationFailuresLeakNothing)
{
    const Bytes bundle = Of(credtest::Text("root.pem") + credtest::Text("inter.pem"));
    const Bytes two = credtest::Cat(root_, inter_);
    const Bytes leafPem = File("leaf.pem");
    tirntest::ScratchDir dir;
    dir.Write("root.pem", Text("root.pem"));
    dir.Write("inter.pem", Text("inter.pem"));
    const std::string dirPath = dir.Path();
    struct Loader {
        const char* what;
        // std::function lets lambdas with different captures share one row type.
        std::function<int(CaManager*)> load;
    };
    const std::vector<Loader> loaders = {
        {"PEM bundle", [&](CaManager* cm) { return TirnSSL_CaManagerLoadCaBuffer(cm, bundle.data(), Size(bundle), kPem); }},
        {"CA file", [](CaManager* cm) { return TirnSSL_CaManagerLoadCaLocations(cm, Path("chain.pem").c_str(), nullptr); }},
        {"CA directory", [&](CaManager* cm) { return TirnSSL_CaManagerLoadCaLocations(cm, nullptr, dirPath.c_str()); }},
        {"verify", [&](CaManager* cm) {
             // A failure may have cost a CA; then there is nothing to verify against.
             TirnSSL_CaManagerLoadCaBuffer(cm, bundle.data(), Size(bundle), kPem);
             if (!Known(cm, root_) || !Known(cm, inter_))
                 return -1;
             return TirnSSL_CaManagerVerifyBuffer(cm, leafPem.data(), Size(leafPem), kPem);
         }},
    };
    for (const Loader& l : loaders) {
        SCOPED_TRACE(l.what);
        const long points = tirntest::AllocationFailureSweep([&](long) {
            // Made anew in each run, so that a failure in creating the manager is swept as well; a
            // null result then ends the run with nothing to free.
            CaManager* cm = TirnSSL_CaManagerNew();
            if (cm == nullptr)
                return;
            const int ret = l.load(cm);
            // A signature check that runs out of memory reads as a failed
            // confirmation: still a refusal.
            EXPECT_TRUE(ret == 1 || ret == 0 || ret == -1 || ret == TC_ERR_MEMORY || ret == TIRNSSL_ERR_MEMORY ||
                        ret == TIRNSSL_ERR_BAD_FILE || ret == TC_ERR_ASN_SIG_CONFIRM)
                << ret;
            TirnSSL_CaManagerFree(cm);
        });
        // Zero points would mean that no allocation was ever made to fail, and the loop would have
        // shown nothing.
        EXPECT_GT(points, 0);
    }
    // A context's chain of CAs under the same sweep.
    tirntest::AllocationFailureSweep([&](long) {
        SslContext* ctx = TirnSSL_CTX_New(TirnSSL_Tls12ServerMethod());
        if (ctx == nullptr)
            return;
        const int ret = TirnSSL_CTX_LoadCaChainBuffer(ctx, two.data(), Size(two), kDer);
        // A narrower set than for the manager's loaders: 0, -1 and the file and signature codes
        // are not accepted from this call.
        EXPECT_TRUE(ret == 1 || ret == TC_ERR_MEMORY || ret == TIRNSSL_ERR_MEMORY) << ret;
        TirnSSL_CTX_Free(ctx);
    });
}
