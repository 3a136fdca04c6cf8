// The TLS 1.0-1.2 key schedule against OpenSSL's TLS1-PRF (run at test
// time), Finished data against handshakes recorded between OpenSSL's server
// and client (vectors/record_tls12_handshakes.sh), and the SSL 3.0 forms
// against a model of their definition.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hex.h"
#include "keys/key_schedule12.h"
#include "keys/record_mac.h"
#include "keys/transcript.h"
#include "keys_fixture.h"
#include "process.h"
#include "tirncrypt/error.h"
#include "tirncrypt/hash.h"
#include "tirnssl/error.h"
#include "tirnssl/keys.h"

using tirntest::Bytes;
using tirntest::FromHex;
using tirntest::ToHex;

namespace {

// Deterministic test bytes, so that a failure can be repeated. Seed 1 gives 17, 20, 23 and so on,
// modulo 256, and different seeds start at different bytes, so swapped inputs show up in the
// result.
Bytes Pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(seed * 17 + 3 * i);
    return b;
}

Bytes Cat(const Bytes& a, const Bytes& b)
{
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The digest OpenSSL's TLS1-PRF needs for a tls12 flag and MAC number.
const char* PrfDigest(int tls12, int mac)
{
    // Before TLS 1.2 the PRF is fixed, so the suite's MAC number plays no part.
    if (!tls12)
        return "MD5-SHA1";
    // In TLS 1.2 only the SHA-384 suites change the PRF hash. A SHA-1 suite, number 2, uses
    // SHA-256 here.
    return mac == 5 ? "SHA384" : "SHA256";
}

// PRF(secret, label, seed) by `openssl kdf`, lower-case hex.
std::string OpenSslPrf(const char* digest, const Bytes& secret, const std::string& label, const Bytes& seed,
                       size_t length)
{
    // The PRF runs over label and seed joined. OpenSSL appends its seed options in the order
    // given, so the label has to come first. It is quoted because labels contain spaces.
    const std::string cmd = "openssl kdf -keylen " + std::to_string(length) + " -kdfopt digest:" + digest +
                            " -kdfopt hexsecret:" + ToHex(secret) + " -kdfopt seed:'" + label +
                            "' -kdfopt hexseed:" + ToHex(seed) + " TLS1-PRF 2>/dev/null";
    const tirntest::CommandResult r = tirntest::RunCommand(cmd);
    std::string hex;
    for (char c : r.output) {
        // Drops separators and line ends and lowers the case, to match ToHex. If the command
        // prints nothing the result is empty, which fails the comparison.
        if (isxdigit(static_cast<unsigned char>(c)))
            hex += static_cast<char>(tolower(c));
    }
    return hex;
}

bool HaveOpenSsl()
{
    return tirntest::HaveProgram("openssl");
}

struct PrfForm {
    const char* what;
    int tls12;
    int mac;
};
const PrfForm kForms[] = {
    {"TLS 1.2, SHA-1 suite (SHA-256 PRF)", 1, 2},
    {"TLS 1.2, SHA-256", 1, 4},
    {"TLS 1.2, SHA-384", 1, 5},
    {"TLS 1.0/1.1 MD5/SHA-1", 0, 2},
};

} // namespace

TEST(StatelessDerivations, MatchOpenSslPrf)
{
    if (!HaveOpenSsl())
        TIRN_MISSING() << "no openssl";
    const Bytes pre = Pattern(48, 1);
    // For 65 bytes each half is 33 long: bytes 0 to 32 key the MD5 part and bytes 32 to 64 the
    // SHA-1 part. Only the form before TLS 1.2 splits the secret.
    const Bytes odd = Pattern(65, 9); // an odd secret splits with a shared middle byte
    const Bytes ra = Pattern(32, 2);
    const Bytes rb = Pattern(32, 3);
    const Bytes master = Pattern(48, 4);
    for (const PrfForm& f : kForms) {
        SCOPED_TRACE(f.what);
        const char* d = PrfDigest(f.tls12, f.mac);
        uint8_t out[192];
        ASSERT_EQ(TirnSSL_DeriveMasterSecret(out, 48, pre.data(), 48, ra.data(), rb.data(), f.tls12, f.mac), 0);
        // The master secret is seeded with the client's random first and the server's second.
        EXPECT_EQ(ToHex(out, 48), OpenSslPrf(d, pre, "master secret", Cat(ra, rb), 48));
        ASSERT_EQ(TirnSSL_DeriveMasterSecret(out, 48, odd.data(), 65, ra.data(), rb.data(), f.tls12, f.mac), 0);
        EXPECT_EQ(ToHex(out, 48), OpenSslPrf(d, odd, "master secret", Cat(ra, rb), 48));
        // These are the lengths of MD5 with SHA-1, of SHA-256 and of SHA-384. Each is tried with
        // each PRF form, so the derivation takes the length it is given and does not infer one
        // from the form.
        for (size_t hashSz : {36u, 32u, 48u}) {
            const Bytes hash = Pattern(hashSz, 5);
            ASSERT_EQ(TirnSSL_DeriveExtendedMasterSecret(out, 48, pre.data(), 48, hash.data(),
                                                         static_cast<uint32_t>(hashSz), f.tls12, f.mac),
                      0);
            EXPECT_EQ(ToHex(out, 48), OpenSslPrf(d, pre, "extended master secret", hash, 48));
        }
        // Some of these lengths end inside a PRF block: 40 bytes from SHA-256 are one full block
        // of 32 and 8 bytes of the next. 192 fills the output buffer exactly.
        for (uint32_t len : {40u, 104u, 136u, 192u}) {
            // The randoms change places here: the key block is seeded with the server's first. The
            // call takes them in the order in which they are hashed.
            ASSERT_EQ(TirnSSL_DeriveKeyBlock(out, len, master.data(), 48, rb.data(), ra.data(), f.tls12, f.mac), 0);
            EXPECT_EQ(ToHex(out, len), OpenSslPrf(d, master, "key expansion", Cat(rb, ra), len));
        }
    }
    uint8_t out[48];
    // A missing random or hash must be refused, since a derivation without it would no longer be
    // bound to the handshake.
    EXPECT_EQ(TirnSSL_DeriveMasterSecret(out, 48, pre.data(), 48, nullptr, rb.data(), 1, 4), TC_ERR_BAD_ARG);
    EXPECT_EQ(TirnSSL_DeriveKeyBlock(out, 48, master.data(), 48, ra.data(), nullptr, 1, 4), TC_ERR_BAD_ARG);
    EXPECT_EQ(TirnSSL_DeriveExtendedMasterSecret(out, 48, pre.data(), 48, nullptr, 32, 1, 4), TC_ERR_BAD_ARG);
}

class KeySchedule : public tirntest::KeysConnection {
protected:
    // Fills in what a key exchange would leave behind: both randoms, the pre-master secret and its
    // length. The master secret is left alone, and preSz has to fit the connection's pre-master
    // buffer.
    void SetSecrets(uint32_t preSz)
    {
        tirn::HandshakeSecrets* hs = conn->secrets;
        memcpy(hs->clientRandom, Pattern(32, 11).data(), 32);
        memcpy(hs->serverRandom, Pattern(32, 12).data(), 32);
        memcpy(hs->preMaster, Pattern(preSz, 13).data(), preSz);
        hs->preMasterSz = static_cast<int32_t>(preSz);
    }
    Bytes ClientRandom() const { return Bytes(conn->secrets->clientRandom, conn->secrets->clientRandom + 32); }
    Bytes ServerRandom() const { return Bytes(conn->secrets->serverRandom, conn->secrets->serverRandom + 32); }
    // Returns a copy, like the two above, so a value taken earlier stays valid after the secrets
    // change or are freed.
    Bytes Master() const { return Bytes(conn->secrets->masterSecret, conn->secrets->masterSecret + 48); }
};

// Master secret and key block on a connection, the key block split into
// the slots: a CBC suite with MAC secrets, AEAD suites without them.
TEST_F(KeySchedule, MasterSecretAndKeySlots)
{
    if (!HaveOpenSsl())
        TIRN_MISSING() << "no openssl";
    struct Case {
        const char* what;
        uint8_t b0, b1;
        tirn::ProtocolVersion v;
        bool ems;
    } cases[] = {
        {"TLS 1.2 CBC SHA-1", 0xc0, 0x13, {3, 3}, false},
        {"TLS 1.2 GCM SHA-384, extended", 0xc0, 0x30, {3, 3}, true},
        {"TLS 1.2 ChaCha20, extended", 0xcc, 0xa8, {3, 3}, true},
        {"TLS 1.1 CBC, extended", 0xc0, 0x14, {3, 2}, true},
    };
    const Bytes transcript = Pattern(700, 21);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The suite and version come first, because they decide which hash and PRF the later calls
        // use.
        UseSuite(c.b0, c.b1, c.v);
        ASSERT_EQ(tirn::InitHandshakeHashes(conn), 0);
        // Fed in two pieces but compared below with a hash over all 700 bytes at once, so the
        // split must make no difference.
        ASSERT_EQ(tirn::UpdateTranscript(conn, transcript.data(), 300), 0);
        ASSERT_EQ(tirn::UpdateTranscript(conn, transcript.data() + 300, 400), 0);
        SetSecrets(32);
        const Bytes pre(conn->secrets->preMaster, conn->secrets->preMaster + 32);
        tirn::SetOption(conn, tirn::Option::ExtendedMasterSecret, c.ems ? 1 : 0);
        // Fills the slots with a marker, so that a slot the derivation skips can be told from one
        // it set to zero.
        memset(&conn->keys, 0xee, sizeof conn->keys);
        // This one call computes the master secret and also splits the key block into the slots;
        // no separate derivation follows.
        ASSERT_EQ(tirn::MakeMasterSecret(conn), 0);

        const int tls12 = c.v.minor >= 3;
        const char* d = PrfDigest(tls12, conn->cipherSpec.macAlgorithm);
        Bytes sessionHash;
        if (!tls12) {
            // TLS 1.1 hashes the handshake with MD5 and SHA-1 side by side: 16 bytes, then 20,
            // making 36.
            sessionHash = Bytes(36);
            tc_Md5Hash(transcript.data(), 700, sessionHash.data());
            tc_Sha1Hash(transcript.data(), 700, sessionHash.data() + 16);
        } else {
            sessionHash = Bytes(conn->cipherSpec.macAlgorithm == 5 ? 48 : 32);
            tc_Hash(sessionHash.size() == 48 ? TC_HASH_TYPE_SHA384 : TC_HASH_TYPE_SHA256, transcript.data(), 700,
                    sessionHash.data(), static_cast<uint32_t>(sessionHash.size()));
        }
        // The extended form replaces the two randoms with the hash of the handshake so far, so the
        // transcript has to be fed in before the master secret is made.
        const std::string master = c.ems ? OpenSslPrf(d, pre, "extended master secret", sessionHash, 48)
                                         : OpenSslPrf(d, pre, "master secret", Cat(ClientRandom(), ServerRandom()), 48);
        EXPECT_EQ(ToHex(Master()), master);
        // The key exchanges zero the pre-master secret themselves.
        EXPECT_EQ(ToHex(conn->secrets->preMaster, 32), ToHex(pre));

        const tirn::CipherSpec& cs = conn->cipherSpec;
        const size_t kbSz = tirn::KeyBlockSize(cs);
        // Starts from the connection's master secret, which the check above has already compared
        // with OpenSSL's.
        const Bytes kb = FromHex(OpenSslPrf(d, Master(), "key expansion", Cat(ServerRandom(), ClientRandom()), kbSz));
        ASSERT_EQ(kb.size(), kbSz);
        const bool aead = cs.cipherType == tirn::kCipherTypeAead;
        // AEAD suites authenticate with the cipher itself, so their key block holds no MAC secrets
        // and begins with the client's key.
        const size_t mac = aead ? 0 : cs.hashSize;
        size_t at = 0;
        // Compares one slot with the next n bytes of the block and moves on, so the calls below
        // must keep the block's order. For suite C0 14 with its 20-byte MAC secrets, 32-byte keys
        // and 16-byte IVs, the slots start at 0, 20, 40, 72, 104 and 120, and the block ends at
        // 136.
        const auto part = [&](const uint8_t* slot, size_t n) {
            EXPECT_EQ(ToHex(slot, n), ToHex(kb.data() + at, n));
            at += n;
        };
        part(conn->keys.clientWriteMacSecret, mac);
        part(conn->keys.serverWriteMacSecret, mac);
        part(conn->keys.clientWriteKey, cs.keySize);
        part(conn->keys.serverWriteKey, cs.keySize);
        part(conn->keys.clientWriteIv, cs.ivSize);
        part(conn->keys.serverWriteIv, cs.ivSize);
        if (aead) {
            // The marker survives in the MAC slot, so it was not written, while the explicit
            // counter was reset to zero for the new keys.
            EXPECT_EQ(conn->keys.clientWriteMacSecret[0], 0xee);
            EXPECT_EQ(ToHex(conn->keys.aeadExplicitCounter, 8), "0000000000000000");
        }
    }
}

// The one-side forms the TLS 1.3 schedule uses.
TEST_F(KeySchedule, StoreKeyBlockOneSide)
{
    UseSuite(0x13, 0x01, tirn::Tls13Version());
    memset(&conn->keys, 0, sizeof conn->keys);
    const Bytes block = Pattern(28, 30); // server key (16) || server IV (12)
    // With one side named, the block holds that side's material alone and is read from its start.
    // The same 28 bytes therefore serve for the client below.
    EXPECT_EQ(tirn::StoreKeyBlock(conn, block.data(), tirn::kKeysServer), 0);
    EXPECT_EQ(ToHex(conn->keys.serverWriteKey, 16), ToHex(block.data(), 16));
    EXPECT_EQ(ToHex(conn->keys.serverWriteIv, 12), ToHex(block.data() + 16, 12));
    // The client's slot is still zero, so storing one side leaves the other alone.
    EXPECT_EQ(ToHex(conn->keys.clientWriteKey, 16), std::string(32, '0'));
    EXPECT_EQ(tirn::StoreKeyBlock(conn, block.data(), tirn::kKeysClient), 0);
    EXPECT_EQ(ToHex(conn->keys.clientWriteKey, 16), ToHex(block.data(), 16));
}

TEST_F(KeySchedule, ExporterMatchesOpenSslAndNeedsTheSecrets)
{
    if (!HaveOpenSsl())
        TIRN_MISSING() << "no openssl";
    UseSuite(0xc0, 0x30);
    SetSecrets(32);
    // The master secret is planted directly, since the exporter needs only it, the two randoms and
    // the PRF of the suite.
    memcpy(conn->secrets->masterSecret, Pattern(48, 40).data(), 48);
    uint8_t out[64];
    // The exporter is seeded with the client's random first, unlike the key block, so the order in
    // the expected value matters.
    ASSERT_EQ(TirnSSL_DeriveKeyingMaterial(conn, out, 64, "EXPERIMENTAL keys"), 0);
    EXPECT_EQ(ToHex(out, 64), OpenSslPrf("SHA384", Master(), "EXPERIMENTAL keys",
                                         Cat(ClientRandom(), ServerRandom()), 64));
    UseSuite(0xc0, 0x14, tirn::Tls11Version());
    // At TLS 1.1 the same secrets go through the MD5 and SHA-1 PRF, so the version decides the
    // exporter's hash.
    ASSERT_EQ(TirnSSL_DeriveKeyingMaterial(conn, out, 20, "EXPERIMENTAL keys"), 0);
    EXPECT_EQ(ToHex(out, 20), OpenSslPrf("MD5-SHA1", Master(), "EXPERIMENTAL keys",
                                         Cat(ClientRandom(), ServerRandom()), 20));

    EXPECT_EQ(TirnSSL_DeriveKeyingMaterial(nullptr, out, 20, "x"), TC_ERR_BAD_ARG);
    EXPECT_EQ(TirnSSL_DeriveKeyingMaterial(conn, out, 20, nullptr), TC_ERR_BAD_ARG);
    // This PRF exporter does not apply to TLS 1.3, whose exporter is built on HKDF, so the version
    // alone is enough for a refusal.
    conn->version = tirn::Tls13Version();
    EXPECT_EQ(TirnSSL_DeriveKeyingMaterial(conn, out, 20, "x"), TC_ERR_BAD_ARG);
    // Back to a version the exporter accepts, so the next refusal shows the missing secrets.
    conn->version = tirn::Tls12Version();
    tirn::FreeHandshakeSecrets(conn, 1);
    ASSERT_EQ(conn->secrets, nullptr);
    EXPECT_EQ(TirnSSL_DeriveKeyingMaterial(conn, out, 20, "x"), TC_ERR_BAD_ARG);
    // The other steps of the schedule read the same secrets, so after the release each of them
    // must refuse and not follow a null pointer.
    EXPECT_EQ(tirn::DeriveKeyBlock(conn), TC_ERR_BAD_ARG);
    EXPECT_EQ(tirn::MakeMasterSecret(conn), TC_ERR_BAD_ARG);
    EXPECT_EQ(tirn::ComputeFinishedData(conn, out, tirn::kClientSender), TC_ERR_BAD_ARG);
}

TEST_F(KeySchedule, HandshakeHashForms)
{
    const Bytes transcript = Pattern(333, 50);
    struct Case {
        const char* what;
        uint8_t b0, b1;
        tirn::ProtocolVersion v;
        HashType type;
        uint32_t size;
    } cases[] = {
        {"TLS 1.2 GCM-SHA384 takes SHA-384", 0xc0, 0x30, {3, 3}, TC_HASH_TYPE_SHA384, 48},
        {"TLS 1.2 CBC-SHA takes SHA-256, the PRF hash", 0xc0, 0x13, {3, 3}, TC_HASH_TYPE_SHA256, 32},
        {"TLS 1.1 takes MD5 || SHA-1", 0xc0, 0x13, {3, 2}, TC_HASH_TYPE_MD5_SHA, 36},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseSuite(c.b0, c.b1, c.v);
        ASSERT_EQ(tirn::InitHandshakeHashes(conn), 0);
        // Two pieces, and the hash taken twice: digests come from copies.
        ASSERT_EQ(tirn::UpdateTranscript(conn, transcript.data(), 100), 0);
        uint8_t out[48];
        // The length goes in as the room in the buffer and comes back as the digest's size. It has
        // to be set again before the second call, or that call would see the smaller size.
        uint32_t len = sizeof out;
        ASSERT_EQ(tirn::TakeHandshakeHash(conn, out, &len), 0);
        ASSERT_EQ(tirn::UpdateTranscript(conn, transcript.data() + 100, 233), 0);
        len = sizeof out;
        ASSERT_EQ(tirn::TakeHandshakeHash(conn, out, &len), 0);
        ASSERT_EQ(len, c.size);
        uint8_t want[48];
        // The expected hash covers all 333 bytes, so it matches only if taking the first hash
        // after 100 bytes left the running state untouched.
        ASSERT_EQ(tc_Hash(c.type, transcript.data(), 333, want, sizeof want), 0);
        EXPECT_EQ(ToHex(out, len), ToHex(want, c.size));
        // The buffer must have room for 48 bytes, the longest form, even when the suite's own hash
        // has only 32 or 36.
        uint32_t small = 47;
        EXPECT_EQ(tirn::TakeHandshakeHash(conn, out, &small), TC_ERR_BAD_ARG);
    }
    // Once the running hashes are freed, both adding to the transcript and reading it are refused.
    tirn::FreeHandshakeHashes(conn);
    uint8_t byte = 0;
    EXPECT_EQ(tirn::UpdateTranscript(conn, &byte, 1), TC_ERR_BAD_ARG);
    uint32_t len = 48;
    uint8_t out[48];
    EXPECT_EQ(tirn::TakeHandshakeHash(conn, out, &len), TC_ERR_BAD_ARG);
}

// The message and record forms hash what sits behind their headers.
TEST_F(KeySchedule, TranscriptFromRecordAndMessage)
{
    UseSuite(0xc0, 0x2f);
    const Bytes record = Pattern(5 + 4 + 60, 60); // record header, handshake header, body
    ASSERT_EQ(tirn::InitHandshakeHashes(conn), 0);
    // The length passed includes the 5-byte record header, but hashing starts behind it and covers
    // bytes 5 to 68, the handshake header and body.
    ASSERT_EQ(tirn::UpdateTranscriptFromRecord(conn, record.data(), 5 + 64, 0), 0);
    uint8_t a[48], b[48];
    uint32_t la = 48, lb = 48;
    ASSERT_EQ(tirn::TakeHandshakeHash(conn, a, &la), 0);
    // Starting again empties the transcript, so the second digest does not include the first
    // message.
    ASSERT_EQ(tirn::InitHandshakeHashes(conn), 0);
    // The pointer and length name the 60-byte body, yet the 4 bytes in front of it are hashed as
    // well. A caller must therefore pass a body that still has its handshake header directly
    // before it in memory.
    ASSERT_EQ(tirn::UpdateTranscriptFromMessage(conn, record.data() + 9, 60), 0);
    ASSERT_EQ(tirn::TakeHandshakeHash(conn, b, &lb), 0);
    uint8_t want[32];
    tc_Sha256Hash(record.data() + 5, 64, want);
    EXPECT_EQ(ToHex(a, la), ToHex(want, 32));
    EXPECT_EQ(ToHex(b, lb), ToHex(want, 32));
    // Four bytes can't hold a record header, and taking 5 off such a length would wrap around.
    EXPECT_EQ(tirn::UpdateTranscriptFromRecord(conn, record.data(), 4, 0), TC_ERR_BAD_ARG);
}

namespace {

struct Recording {
    std::string flag, suite, master;
    std::vector<Bytes> messages;
};

// Reads words separated by white space. Each "handshake" opens a new entry, and the master secret
// and messages that follow are stored in the latest one, so that keyword must come first. A file
// that can't be opened gives an empty list.
std::vector<Recording> LoadRecordings()
{
    std::ifstream in(std::string(TIRN_SOURCE_DIR) + "/tests/tls/keys/vectors/tls12_handshakes.txt");
    std::vector<Recording> out;
    std::string word;
    while (in >> word) {
        if (word == "handshake") {
            out.emplace_back();
            in >> out.back().flag >> out.back().suite;
        } else if (word == "master") {
            in >> out.back().master;
        } else if (word == "message") {
            std::string hex;
            in >> hex;
            out.back().messages.push_back(FromHex(hex));
        }
    }
    return out;
}

} // namespace

// Replays recorded handshakes into the transcript: at each Finished our
// verify data for that side must equal what OpenSSL sent.
TEST_F(KeySchedule, FinishedOfRecordedHandshakes)
{
    const std::vector<Recording> recs = LoadRecordings();
    // Without this count a missing vector file would leave the loop with nothing to do and the
    // test would pass.
    ASSERT_EQ(recs.size(), 4u);
    for (const Recording& r : recs) {
        SCOPED_TRACE(r.flag + " " + r.suite);
        uint8_t b0, b1, flags;
        ASSERT_EQ(tirn::GetSuiteByShortName(r.suite.c_str(), &b0, &b1, &flags), 0);
        UseSuite(b0, b1, r.flag == "-tls1_1" ? tirn::Tls11Version() : tirn::Tls12Version());
        ASSERT_EQ(tirn::InitHandshakeHashes(conn), 0);
        const Bytes master = FromHex(r.master);
        ASSERT_EQ(master.size(), 48u);
        // The recorded master secret is put in place directly. No key exchange is replayed,
        // because verify data depends only on this secret, the transcript, the sender and the PRF.
        memcpy(conn->secrets->masterSecret, master.data(), 48);
        int finished = 0;
        for (const Bytes& m : r.messages) {
            constexpr uint8_t kFinished = 20;
            if (m[0] == kFinished) {
                uint8_t out[tirn::kFinishedSize];
                // The client finishes first in a full handshake.
                const uint8_t* sender = finished == 0 ? tirn::kClientSender : tirn::kServerSender;
                // This must run before the message joins the transcript, as a Finished does not
                // cover itself. The server's does cover the client's, which the update below has
                // added by then.
                ASSERT_EQ(tirn::ComputeFinishedData(conn, out, sender), 0);
                EXPECT_EQ(ToHex(out, sizeof out), ToHex(m.data() + 4, m.size() - 4));
                finished++;
            }
            // The stored message starts with its 4-byte header, so the body passed here has the
            // header in front of it, as this form needs.
            ASSERT_EQ(tirn::UpdateTranscriptFromMessage(conn, m.data() + 4, static_cast<uint32_t>(m.size() - 4)), 0);
        }
        // Ensures that both comparisons really took place; a recording without Finished messages
        // would otherwise pass.
        EXPECT_EQ(finished, 2);
    }
}

TEST_F(KeySchedule, ExtendedMasterSecretSwitches)
{
    EXPECT_EQ(TirnSSL_CTX_DisableExtendedMasterSecret(nullptr), TC_ERR_BAD_ARG);
    EXPECT_EQ(TirnSSL_DisableExtendedMasterSecret(nullptr), TC_ERR_BAD_ARG);
    EXPECT_TRUE(tirn::HasOption(conn, tirn::Option::ExtendedMasterSecret)); // on for client connections
    EXPECT_EQ(TirnSSL_DisableExtendedMasterSecret(conn), 1);
    EXPECT_FALSE(tirn::HasOption(conn, tirn::Option::ExtendedMasterSecret));
    // The switch on the context is tested through a new connection, since the one in the fixture
    // has already been switched off by itself.
    EXPECT_EQ(TirnSSL_CTX_DisableExtendedMasterSecret(ctx), 1);
    SslConnection* later = TirnSSL_NewConnection(ctx);
    ASSERT_NE(later, nullptr);
    EXPECT_FALSE(tirn::HasOption(later, tirn::Option::ExtendedMasterSecret));
    TirnSSL_FreeConnection(later);
}

// SSL 3.0 (no method negotiates it, the code still selects it) against a
// Python model of RFC 6101: master secret, key block, Finished and the
// pre-master wipe.
TEST_F(KeySchedule, Ssl3Forms)
{
    const std::string py = tirntest::Python();
    if (py.empty())
        TIRN_MISSING() << "no python3";
    UseSuite(0xc0, 0x14, {3, 0});
    ASSERT_FALSE(tirn::HasOption(conn, tirn::Option::Tls));
    SetSecrets(48);
    // Copied now because MakeMasterSecret releases the buffer in this version, and the model still
    // needs the bytes.
    const Bytes pre(conn->secrets->preMaster, conn->secrets->preMaster + 48);
    ASSERT_EQ(tirn::InitHandshakeHashes(conn), 0);
    const Bytes transcript = Pattern(90, 70);
    ASSERT_EQ(tirn::UpdateTranscript(conn, transcript.data(), 90), 0);
    ASSERT_EQ(tirn::MakeMasterSecret(conn), 0);
    // Unlike the TLS forms, which leave the pre-master secret to the key exchange, this path gives
    // it up itself and clears both pointer and length.
    EXPECT_EQ(conn->secrets->preMaster, nullptr);
    EXPECT_EQ(conn->secrets->preMasterSz, 0);
    uint8_t fin[tirn::kSsl3FinishedSize];
    ASSERT_EQ(tirn::ComputeFinishedData(conn, fin, tirn::kServerSender), 0);
    const tirn::CipherSpec& cs = conn->cipherSpec;
    // Must match the script's output exactly: three lines with the master secret, the key block
    // and the Finished data. The slots are joined in the order in which the block is cut up.
    const std::string ours = ToHex(Master()) + "\n" + ToHex(conn->keys.clientWriteMacSecret, 20) +
                             ToHex(conn->keys.serverWriteMacSecret, 20) + ToHex(conn->keys.clientWriteKey, 32) +
                             ToHex(conn->keys.serverWriteKey, 32) + ToHex(conn->keys.clientWriteIv, 16) +
                             ToHex(conn->keys.serverWriteIv, 16) + "\n" + ToHex(fin, sizeof fin) + "\n";
    // Round i hashes a letter repeated i + 1 times, A, BB, CCC and so on, before the secret and
    // the randoms, and yields 16 bytes. Three rounds make the 48-byte master secret. The key block
    // needs 2 x (32 + 20 + 16) = 136 bytes, so nine rounds give 144 and the last 8 are cut off.
    // The Finished joins an MD5 part with 48 pad bytes and a SHA-1 part with 40.
    const std::string script = "import hashlib\n"
                               "h=bytes.fromhex\n"
                               "pre=h('" + ToHex(pre) + "')\ncr=h('" + ToHex(ClientRandom()) + "')\nsr=h('" +
                               ToHex(ServerRandom()) + "')\nt=h('" + ToHex(transcript) + "')\n"
                               "def rnd(sec,i,a,b):\n"
                               "  s=hashlib.sha1(bytes([65+i])*(i+1)+sec+a+b).digest()\n"
                               "  return hashlib.md5(sec+s).digest()\n"
                               "ms=b''.join(rnd(pre,i,cr,sr) for i in range(3))\n"
                               "n=2*(" + std::to_string(cs.keySize + cs.hashSize + cs.ivSize) + ")\n"
                               "kb=b''.join(rnd(ms,i,sr,cr) for i in range((n+15)//16))[:n]\n"
                               "def fin(H,p):\n"
                               "  i=H(t+b'SRVR'+ms+b'\\x36'*p).digest()\n"
                               "  return H(ms+b'\\x5c'*p+i).digest()\n"
                               "print(ms.hex())\nprint(kb.hex())\n"
                               "print((fin(hashlib.md5,48)+fin(hashlib.sha1,40)).hex())\n";
    // The directory has to stay in scope until the script in it has run.
    tirntest::ScratchDir dir;
    const tirntest::CommandResult r = tirntest::RunCommand(py + " " + dir.Write("ssl3.py", script));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.output, ours);

    UseSuite(0xc0, 0x28, {3, 0}); // 2 x (32 + 48 + 16) bytes: more than nine pieces
    // 192 bytes would take 12 rounds of 16, where the suite above just fits with nine. The call
    // reports an error and does not deliver a shorter block.
    EXPECT_EQ(tirn::DeriveSsl3KeyBlock(conn), TIRNSSL_ERR_KEY_ROUNDS);
}
