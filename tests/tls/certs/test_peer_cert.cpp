// A peer certificate's description and its names: set-up, release of what
// they own, and a second release that finds nothing.
#include <gtest/gtest.h>

#include <cstring>

#include "alloc.h"
#include "certs/peer_cert.h"
#include "codec/der_buffer.h"
#include "tirncrypt/memory.h"

namespace {

// Copies the text, with its NUL, into a block from TirnSSL_Malloc, so the release functions under
// test can own and free it and the block shows up in the allocator's live count.
char* HeapText(const char* text)
{
    auto* p = static_cast<char*>(TirnSSL_Malloc(strlen(text) + 1));
    strcpy(p, text);
    return p;
}

TEST(PeerCert, NamesStartInlineAndFreeOnlyTheirHeapText)
{
    tirntest::CountingAllocator alloc;
    int heapToken = 0;
    tirn::CertName name;
    // The 0x5a fill makes each zero seen below the work of the set-up call and not of memory that
    // happened to be clear.
    memset(&name, 0x5a, sizeof(name));
    tirn::InitCertNameBuffer(&name, 77, &heapToken);
    EXPECT_EQ(name.name, name.staticName);
    EXPECT_EQ(name.sz, 0);
    EXPECT_EQ(name.dynamicName, 0);
    EXPECT_EQ(name.heap, &heapToken);
    EXPECT_EQ(name.staticName[0], 0);
    EXPECT_EQ(name.staticName[tirn::kCertNameSize - 1], 0);

    // Inline text is not the heap's.
    strcpy(name.staticName, "inline");
    // With dynamicName at 0, name still points into the record itself, so a release that passed it
    // to the allocator would count as a foreign free.
    tirn::FreeCertNameBuffer(&name);
    EXPECT_EQ(alloc.ForeignFrees(), 0);

    name.name = HeapText("a name longer than its record would like");
    // The pointer alone does not transfer ownership; the flag has to be set with it for the
    // release to free the text.
    name.dynamicName = 1;
    tirn::FreeCertNameBuffer(&name);
    EXPECT_EQ(name.name, name.staticName);
    EXPECT_EQ(name.dynamicName, 0);
    // The release before this one reset the pointer and the flag, which is what leaves this call
    // nothing to free.
    tirn::FreeCertNameBuffer(&name);
    tirn::FreeCertNameBuffer(nullptr);
    EXPECT_EQ(alloc.Live(), 0);
    EXPECT_EQ(alloc.ForeignFrees(), 0);
}

TEST(PeerCert, ReleaseFreesEverythingItOwnsOnce)
{
    tirntest::CountingAllocator alloc;
    int heapToken = 0;
    tirn::PeerCert cert;
    memset(&cert, 0x5a, sizeof(cert));
    tirn::InitPeerCertRecord(&cert, 3, &heapToken);
    EXPECT_EQ(cert.value, 3);
    EXPECT_EQ(cert.heap, &heapToken);
    EXPECT_EQ(cert.issuer.name, cert.issuer.staticName);
    EXPECT_EQ(cert.subject.name, cert.subject.staticName);
    EXPECT_EQ(cert.issuer.heap, &heapToken);
    EXPECT_EQ(cert.pubKey, nullptr);
    EXPECT_EQ(cert.derCert, nullptr);
    EXPECT_EQ(cert.altNames, nullptr);

    // One name on the heap and one inline, so a single record release has to treat its two names
    // differently.
    cert.issuer.name = HeapText("issuer");
    cert.issuer.dynamicName = 1;
    strcpy(cert.subject.staticName, "subject"); // inline: stays
    cert.pubKey = static_cast<uint8_t*>(TirnSSL_Malloc(65));
    cert.pubKeySz = 65;
    cert.sig = static_cast<uint8_t*>(TirnSSL_Malloc(72));
    cert.sigSz = 72;
    ASSERT_EQ(tirn::AllocDerBuffer(&cert.derCert, 100, TC_DER_CERT, &heapToken), 0);
    ASSERT_EQ(tirn::PushNameEntry(&cert.altNames, tirn::kNameDns, reinterpret_cast<const uint8_t*>("a.test"), 6), 0);
    // A second entry makes the release walk the whole list; freeing only the head would leave a
    // live block behind.
    ASSERT_EQ(tirn::PushNameEntry(&cert.altNames, tirn::kNameDns, reinterpret_cast<const uint8_t*>("b.test"), 6), 0);

    tirn::FreePeerCertRecord(&cert);
    EXPECT_EQ(alloc.Live(), 0);
    EXPECT_EQ(cert.issuer.name, cert.issuer.staticName);
    EXPECT_EQ(cert.pubKey, nullptr);
    // The size is cleared with its pointer, so no length of 65 outlives the freed key.
    EXPECT_EQ(cert.pubKeySz, 0u);
    EXPECT_EQ(cert.sig, nullptr);
    EXPECT_EQ(cert.derCert, nullptr);
    EXPECT_EQ(cert.altNames, nullptr);
    // This repeat depends on the pointers cleared above; a stale one would be freed twice.
    tirn::FreePeerCertRecord(&cert);
    tirn::FreePeerCertRecord(nullptr);
    EXPECT_EQ(alloc.Live(), 0);
    EXPECT_EQ(alloc.ForeignFrees(), 0);
}

} // namespace
