// TLS 1.3 key schedule: RFC 8448's simple 1-RTT trace, SHA-384 labels
// against `openssl kdf`, key updates, the Finished MAC and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hex.h"
#include "keys/key_schedule13.h"
#include "process.h"
#include "rfc8448_trace.h"
#include "tirncrypt/error.h"
#include "tirncrypt/hash.h"
#include "tirnssl/error.h"
#include "tls13_conn.h"

using namespace tirntest;

namespace {

std::string Hex(const uint8_t* p, size_t n)
{
    return ToHex(p, n);
}

// Sends the fixture through bytes and back, so both sides of a comparison are printed by ToHex and
// differ only if the bytes do.
std::string Hex(const char* fixture)
{
    return ToHex(FromHex(fixture));
}

// The trace's schedule from either side: both must derive the same bytes.
void RunSimpleTrace(bool client)
{
    SCOPED_TRACE(client ? "client" : "server");
    Tls13Conn c(client);
    ASSERT_NE(c.get(), nullptr);
    SslConnection* conn = c.get();
    tirn::HandshakeSecrets* hs = conn->secrets;

    // Each step reads what the one before left in the secrets: early secret, salt, handshake
    // secret, salt, master secret. The calls can't be reordered.
    ASSERT_EQ(tirn::ComputeEarlySecret(conn), 0);
    EXPECT_EQ(Hex(hs->tls13Secret, 32), Hex(rfc8448::kEarlySecret));
    uint8_t salt[32];
    // The last argument is a MAC number; 4 selects SHA-256, as the rows of HashByIdTable show, and
    // so a 32-byte salt.
    ASSERT_EQ(tirn::ComputeDerivedSalt(conn, salt, hs->tls13Secret, 4), 0);
    EXPECT_EQ(Hex(salt, 32), Hex(rfc8448::kDerivedForHandshake));

    ASSERT_EQ(tirn::SetTls13SharedSecret(conn, FromHex(rfc8448::kSharedSecret)), 0);
    // The shared secret and the handshake secret use the same buffer. The extract reads preMaster
    // and writes its result over it, after which preMasterSz is the hash length.
    ASSERT_EQ(tirn::ComputeHandshakeSecret(conn), 0);
    EXPECT_EQ(hs->preMasterSz, 32);
    EXPECT_EQ(Hex(hs->preMaster, 32), Hex(rfc8448::kHandshakeSecret));
    ASSERT_EQ(tirn::ComputeDerivedSalt(conn, salt, hs->preMaster, 4), 0);
    EXPECT_EQ(Hex(salt, 32), Hex(rfc8448::kDerivedForMaster));

    // Traffic secrets cover the transcript as it stands at the call, so both hellos must be in
    // before the expansion and no later message may be.
    c.AddToTranscript(FromHex(rfc8448::kClientHello));
    c.AddToTranscript(FromHex(rfc8448::kServerHello));
    ASSERT_EQ(tirn::ExpandTrafficSecrets(conn, tirn::kSecretHandshake, tirn::kDirectionBoth, 1), 0);
    EXPECT_EQ(Hex(conn->clientTrafficSecret, 32), Hex(rfc8448::kClientHandshakeTraffic));
    EXPECT_EQ(Hex(conn->serverTrafficSecret, 32), Hex(rfc8448::kServerHandshakeTraffic));
    EXPECT_EQ(Hex(conn->keys.clientWriteKey, 16), Hex(rfc8448::kClientHandshakeKey));
    EXPECT_EQ(Hex(conn->keys.serverWriteKey, 16), Hex(rfc8448::kServerHandshakeKey));
    EXPECT_EQ(Hex(conn->keys.clientWriteIv, 12), Hex(rfc8448::kClientHandshakeIv));
    EXPECT_EQ(Hex(conn->keys.serverWriteIv, 12), Hex(rfc8448::kServerHandshakeIv));

    // The Finished keys come from the handshake traffic secrets, so they must be derived before
    // the application secrets overwrite those. They go into the MAC secret slots.
    ASSERT_EQ(tirn::DeriveFinishedKeys(conn, tirn::kSideSelectBoth), 0);
    EXPECT_EQ(Hex(conn->keys.clientWriteMacSecret, 32), Hex(rfc8448::kClientFinishedKey));
    EXPECT_EQ(Hex(conn->keys.serverWriteMacSecret, 32), Hex(rfc8448::kServerFinishedKey));

    // The server's Finished covers the messages up to CertificateVerify but not itself. That is
    // why it joins the transcript only after its MAC has been computed.
    for (const char* m : {rfc8448::kEncryptedExtensions, rfc8448::kCertificate, rfc8448::kCertificateVerify})
        c.AddToTranscript(FromHex(m));
    uint8_t mac[64];
    uint32_t macSz = 0;
    ASSERT_EQ(tirn::ComputeFinishedMac(conn, conn->keys.serverWriteMacSecret, mac, &macSz), 0);
    ASSERT_EQ(macSz, 32u);
    // The fixture is a whole handshake message. Eight hex digits are its 4-byte header, one byte
    // of type and three of length, and the MAC is what follows.
    EXPECT_EQ(Hex(mac, macSz), Hex(rfc8448::kServerFinished).substr(8));
    c.AddToTranscript(FromHex(rfc8448::kServerFinished));

    // the client's verify_data covers the same transcript as the
    // application secrets (through the server's Finished)
    ASSERT_EQ(tirn::ComputeFinishedMac(conn, conn->keys.clientWriteMacSecret, mac, &macSz), 0);
    EXPECT_EQ(Hex(mac, macSz), Hex(rfc8448::kClientFinished).substr(8));

    ASSERT_EQ(tirn::ComputeMasterSecret(conn), 0);
    EXPECT_EQ(Hex(hs->masterSecret, 32), Hex(rfc8448::kMasterSecret));
    // the handshake secret is gone once the master secret stands
    EXPECT_EQ(Hex(hs->preMaster, 32), std::string(64, '0'));
    EXPECT_EQ(hs->preMasterSz, 0);

    // The application secrets land in the same fields that held the handshake ones. The client's
    // Finished is not added before this call, because these secrets end at the server's Finished.
    ASSERT_EQ(tirn::ExpandTrafficSecrets(conn, tirn::kSecretApplication, tirn::kDirectionBoth, 1), 0);
    EXPECT_EQ(Hex(conn->clientTrafficSecret, 32), Hex(rfc8448::kClientApplicationTraffic));
    EXPECT_EQ(Hex(conn->serverTrafficSecret, 32), Hex(rfc8448::kServerApplicationTraffic));
    EXPECT_EQ(Hex(conn->keys.clientWriteKey, 16), Hex(rfc8448::kClientApplicationKey));
    EXPECT_EQ(Hex(conn->keys.serverWriteKey, 16), Hex(rfc8448::kServerApplicationKey));
    EXPECT_EQ(Hex(conn->keys.clientWriteIv, 12), Hex(rfc8448::kClientApplicationIv));
    EXPECT_EQ(Hex(conn->keys.serverWriteIv, 12), Hex(rfc8448::kServerApplicationIv));
}

// One `openssl kdf` run; "" when it fails.
std::string OpensslKdf(const std::string& args)
{
    // Keeps the hex digits and lowers their case, so openssl's "AB:CD" becomes "abcd" and compares
    // directly with ToHex. A failed run gives an empty string, which equals no derived value.
    CommandResult r = RunCommand("openssl kdf " + args + " 2>/dev/null");
    if (r.status != 0)
        return "";
    std::string hex;
    for (char ch : r.output)
        if (isxdigit(static_cast<unsigned char>(ch)))
            hex += static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    return hex;
}

// HKDF-Expand-Label by openssl. The prefix ends in a space that belongs to the label, so the shell
// quotes around it must stay. An empty context is still passed, as empty data.
std::string Sha384ExpandLabel(const std::string& secretHex, const std::string& label, const std::string& contextHex,
                              int length)
{
    return OpensslKdf("-keylen " + std::to_string(length) +
                      " -kdfopt digest:SHA384 -kdfopt mode:EXPAND_ONLY -kdfopt hexkey:" + secretHex +
                      " -kdfopt 'prefix:tls13 ' -kdfopt 'label:" + label + "'" +
                      (contextHex.empty() ? std::string(" -kdfopt hexdata:") : " -kdfopt hexdata:" + contextHex) +
                      " TLS13-KDF");
}

// HKDF-Extract by openssl: the salt is the HMAC key, and the input secret goes in as the KDF's
// key. The output is 48 bytes, the length of SHA-384.
std::string Sha384Extract(const std::string& saltHex, const std::string& keyHex)
{
    return OpensslKdf("-keylen 48 -kdfopt digest:SHA384 -kdfopt mode:EXTRACT_ONLY -kdfopt hexkey:" + keyHex +
                      " -kdfopt hexsalt:" + saltHex + " HKDF");
}

} // namespace

TEST(Tls13KeySchedule, Rfc8448SimpleOneRttFromBothSides)
{
    // A fatal assertion inside the helper returns only from the helper, so the server's run still
    // takes place when the client's stops early.
    RunSimpleTrace(true);
    RunSimpleTrace(false);
}

TEST(Tls13KeySchedule, Sha384LabelsEqualOpensslTls13Kdf)
{
    if (!HaveProgram("openssl"))
        TIRN_MISSING() << "openssl not found";
    Tls13Conn c(false, Tls13Suite::Aes256GcmSha384);
    ASSERT_NE(c.get(), nullptr);
    SslConnection* conn = c.get();
    tirn::HandshakeSecrets* hs = conn->secrets;
    // 96 digits are 48 zero bytes, one SHA-384 length. They are the input secret for the early
    // secret, as there is no PSK, and again for the master secret.
    const std::string zeros(96, '0');
    // The "derived" steps take the hash of an empty transcript as context, which for this suite is
    // SHA-384 of no input.
    const std::string emptyHash = ToHex(FromHex(
        "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"));

    ASSERT_EQ(tirn::ComputeEarlySecret(conn), 0);
    // One zero byte is as good as 48 as a salt, because HMAC pads a short key with zeros up to its
    // block size.
    const std::string early = Sha384Extract("00", zeros);
    ASSERT_FALSE(early.empty());
    EXPECT_EQ(Hex(hs->tls13Secret, 48), early);

    Bytes shared(97); // a P-384-sized secret would do; any length is IKM
    for (size_t i = 0; i < shared.size(); i++)
        shared[i] = static_cast<uint8_t>(0xa5 ^ (i * 7));
    ASSERT_EQ(tirn::SetTls13SharedSecret(conn, shared), 0);
    ASSERT_EQ(tirn::ComputeHandshakeSecret(conn), 0);
    // The expected values are chained from openssl's own results, not from ours, so a wrong step
    // can't carry its error into the value it is compared with.
    const std::string salt1 = Sha384ExpandLabel(early, "derived", emptyHash, 48);
    const std::string handshake = Sha384Extract(salt1, ToHex(shared));
    EXPECT_EQ(Hex(hs->preMaster, 48), handshake);

    c.AddToTranscript(FromText("client hello, then server hello"));
    uint8_t th[48];
    tirn::Tls13Hash hash{TC_HASH_TYPE_SHA384, 48};
    // The context is taken from our transcript code at the same point where the expansion below
    // reads it. This test therefore checks labels and lengths, while the recorded trace covers the
    // transcript hash.
    ASSERT_EQ(tirn::Tls13TranscriptHash(conn, hash, th), 0);
    ASSERT_EQ(tirn::ExpandTrafficSecrets(conn, tirn::kSecretHandshake, tirn::kDirectionBoth, 1), 0);
    const std::string chs = Sha384ExpandLabel(handshake, "c hs traffic", Hex(th, 48), 48);
    const std::string shs = Sha384ExpandLabel(handshake, "s hs traffic", Hex(th, 48), 48);
    EXPECT_EQ(Hex(conn->clientTrafficSecret, 48), chs);
    EXPECT_EQ(Hex(conn->serverTrafficSecret, 48), shs);
    // This suite has a 32-byte key but a 12-byte IV, and both expand from the traffic secret with
    // an empty context.
    EXPECT_EQ(Hex(conn->keys.clientWriteKey, 32), Sha384ExpandLabel(chs, "key", "", 32));
    EXPECT_EQ(Hex(conn->keys.serverWriteKey, 32), Sha384ExpandLabel(shs, "key", "", 32));
    EXPECT_EQ(Hex(conn->keys.clientWriteIv, 12), Sha384ExpandLabel(chs, "iv", "", 12));
    EXPECT_EQ(Hex(conn->keys.serverWriteIv, 12), Sha384ExpandLabel(shs, "iv", "", 12));
    ASSERT_EQ(tirn::DeriveFinishedKeys(conn, tirn::kSideSelectBoth), 0);
    EXPECT_EQ(Hex(conn->keys.clientWriteMacSecret, 48), Sha384ExpandLabel(chs, "finished", "", 48));
    EXPECT_EQ(Hex(conn->keys.serverWriteMacSecret, 48), Sha384ExpandLabel(shs, "finished", "", 48));

    c.AddToTranscript(FromText("encrypted extensions .. server finished"));
    // The transcript has grown, so the hash is taken again; the old one would give the wrong
    // context for the application secrets.
    ASSERT_EQ(tirn::Tls13TranscriptHash(conn, hash, th), 0);
    ASSERT_EQ(tirn::ComputeMasterSecret(conn), 0);
    const std::string master = Sha384Extract(Sha384ExpandLabel(handshake, "derived", emptyHash, 48), zeros);
    EXPECT_EQ(Hex(hs->masterSecret, 48), master);
    // The client and server secrets differ only in their label, since both use the same master
    // secret and the same hash.
    ASSERT_EQ(tirn::ExpandTrafficSecrets(conn, tirn::kSecretApplication, tirn::kDirectionBoth, 1), 0);
    const std::string cap = Sha384ExpandLabel(master, "c ap traffic", Hex(th, 48), 48);
    const std::string sap = Sha384ExpandLabel(master, "s ap traffic", Hex(th, 48), 48);
    EXPECT_EQ(Hex(conn->clientTrafficSecret, 48), cap);
    EXPECT_EQ(Hex(conn->serverTrafficSecret, 48), sap);

    // a server's own direction is the server's; its successor is
    // "traffic upd" over the secret itself
    ASSERT_EQ(tirn::ExpandTrafficSecrets(conn, tirn::kSecretKeyUpdate, tirn::kDirectionOwn, 1), 0);
    const std::string sap1 = Sha384ExpandLabel(sap, "traffic upd", "", 48);
    EXPECT_EQ(Hex(conn->serverTrafficSecret, 48), sap1);
    // The peer's direction keeps its old secret: each side updates its sending keys on its own,
    // and a moved receiving secret would no longer fit what the peer sends.
    EXPECT_EQ(Hex(conn->clientTrafficSecret, 48), cap);
    EXPECT_EQ(Hex(conn->keys.serverWriteKey, 32), Sha384ExpandLabel(sap1, "key", "", 32));
    EXPECT_EQ(Hex(conn->keys.serverWriteIv, 12), Sha384ExpandLabel(sap1, "iv", "", 12));
}

TEST(Tls13KeySchedule, KeyUpdateMovesOnlyTheNamedDirection)
{
    struct Row {
        bool client;
        int direction;
        bool clientMoves, serverMoves;
    };
    // Own and peer depend on the side. Own is the client's secret on a client and the server's on
    // a server, so the same direction value moves different fields in the first and third rows.
    const Row rows[] = {
        {true, tirn::kDirectionOwn, true, false},   {true, tirn::kDirectionPeer, false, true},
        {false, tirn::kDirectionOwn, false, true},  {false, tirn::kDirectionPeer, true, false},
        {true, tirn::kDirectionBoth, true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.client ? "client" : "server") + " direction " + std::to_string(r.direction));
        Tls13Conn c(r.client);
        SslConnection* conn = c.get();
        const Bytes cap = FromHex(rfc8448::kClientApplicationTraffic);
        const Bytes sap = FromHex(rfc8448::kServerApplicationTraffic);
        // The traffic secrets are planted directly and no schedule is run, so the update can draw
        // on nothing but these two fields.
        memcpy(conn->clientTrafficSecret, cap.data(), 32);
        memcpy(conn->serverTrafficSecret, sap.data(), 32);
        // a key update needs no handshake secrets: they are gone by then
        tirn::FreeHandshakeSecrets(conn, 0);
        ASSERT_EQ(tirn::ExpandTrafficSecrets(conn, tirn::kSecretKeyUpdate, r.direction, 1), 0);
        EXPECT_EQ(Hex(conn->clientTrafficSecret, 32) != ToHex(cap), r.clientMoves);
        EXPECT_EQ(Hex(conn->serverTrafficSecret, 32) != ToHex(sap), r.serverMoves);
        // the next generation's key comes from the moved secret, the other
        // side's slot is left alone
        uint8_t key[16];
        // In the row that moves both directions this picks the client's secret, so the key check
        // covers the client only; the server's move is shown by its changed secret above.
        const uint8_t* moved = r.clientMoves ? conn->clientTrafficSecret : conn->serverTrafficSecret;
        ASSERT_EQ(tirn::HkdfExpandLabel(TC_HASH_TYPE_SHA256, std::span<const uint8_t>(moved, 32), "key", {}, key), 0);
        EXPECT_EQ(Hex(r.clientMoves ? conn->keys.clientWriteKey : conn->keys.serverWriteKey, 16), Hex(key, 16));
        if (!(r.clientMoves && r.serverMoves)) {
            // The fresh connection's key slots are still zero, so zeros here prove that the other
            // side's key was not written.
            EXPECT_EQ(Hex(r.clientMoves ? conn->keys.serverWriteKey : conn->keys.clientWriteKey, 16),
                      std::string(32, '0'));
        }
    }
    // two generations of the trace's client secret chain as the RFC says
    Tls13Conn c(true);
    memcpy(c->clientTrafficSecret, FromHex(rfc8448::kClientApplicationTraffic).data(), 32);
    ASSERT_EQ(tirn::ExpandTrafficSecrets(c.get(), tirn::kSecretKeyUpdate, tirn::kDirectionOwn, 0), 0);
    uint8_t next[32];
    // The output length comes from the size of the array: 32 bytes make a new secret, while the
    // 16-byte array above makes a key.
    ASSERT_EQ(tirn::HkdfExpandLabel(TC_HASH_TYPE_SHA256, FromHex(rfc8448::kClientApplicationTraffic), "traffic upd",
                                    {}, next),
              0);
    EXPECT_EQ(Hex(c->clientTrafficSecret, 32), Hex(next, 32));
}

TEST(Tls13KeySchedule, NoKeysFromPublicDataAndOtherRefusals)
{
    // All the checks below share this connection and depend on their order, as each starts from
    // the state the last one left.
    Tls13Conn c(true);
    SslConnection* conn = c.get();
    tirn::HandshakeSecrets* hs = conn->secrets;
    const int bad = TC_ERR_BAD_ARG;
    const int noShare = TIRNSSL_ERR_KEY_SHARE_GROUP;

    ASSERT_EQ(tirn::ComputeEarlySecret(conn), 0);
    // the fresh pre-master buffer (512 zero bytes) is no shared secret
    EXPECT_EQ(tirn::ComputeHandshakeSecret(conn), noShare);
    EXPECT_EQ(tirn::ExpandTrafficSecrets(conn, tirn::kSecretHandshake, tirn::kDirectionBoth, 1), noShare);
    EXPECT_EQ(tirn::ComputeMasterSecret(conn), noShare);
    EXPECT_EQ(tirn::ExpandTrafficSecrets(conn, tirn::kSecretApplication, tirn::kDirectionBoth, 1), noShare);
    EXPECT_EQ(tirn::SetTls13SharedSecret(conn, {}), bad);
    // The buffer holds 512 bytes, so 513 can't fit, and an empty secret is refused as well.
    EXPECT_EQ(tirn::SetTls13SharedSecret(conn, Bytes(513, 1)), bad);
    // a shared secret whose length was cleared does not fall back to zeros
    ASSERT_EQ(tirn::SetTls13SharedSecret(conn, Bytes(32, 7)), 0);
    // Only the length is cleared and the 32 bytes stay in the buffer. The length is what says
    // whether a secret is present.
    hs->preMasterSz = 0;
    EXPECT_EQ(tirn::ComputeHandshakeSecret(conn), noShare);
    ASSERT_EQ(tirn::SetTls13SharedSecret(conn, Bytes(32, 7)), 0);
    ASSERT_EQ(tirn::ComputeHandshakeSecret(conn), 0);
    // the schedule moves forward only: no second extract over the result
    EXPECT_EQ(tirn::ComputeHandshakeSecret(conn), noShare);
    // The application secrets need the master secret, which has not been computed at this point.
    EXPECT_EQ(tirn::ExpandTrafficSecrets(conn, tirn::kSecretApplication, tirn::kDirectionBoth, 1), noShare);

    EXPECT_EQ(tirn::ExpandTrafficSecrets(conn, tirn::kSecretHandshake, 0, 1), bad);
    EXPECT_EQ(tirn::ExpandTrafficSecrets(conn, tirn::kSecretHandshake, 4, 1), bad);
    // Type 7 names no secret. With a final argument of 0 it is refused, while with 1, as below, it
    // succeeds and derives keys from the traffic secret already stored.
    EXPECT_EQ(tirn::ExpandTrafficSecrets(conn, 7, tirn::kDirectionBoth, 0), bad);
    EXPECT_EQ(tirn::ExpandTrafficSecrets(nullptr, tirn::kSecretKeyUpdate, tirn::kDirectionBoth, 1), bad);
    // another type re-derives the keys of the secrets in place
    memset(conn->clientTrafficSecret, 0x11, 32);
    ASSERT_EQ(tirn::ExpandTrafficSecrets(conn, 7, tirn::kDirectionOwn, 1), 0);
    uint8_t key[16];
    ASSERT_EQ(tirn::HkdfExpandLabel(TC_HASH_TYPE_SHA256, Bytes(32, 0x11), "key", {}, key), 0);
    EXPECT_EQ(Hex(conn->keys.clientWriteKey, 16), Hex(key, 16));

    uint8_t out[64];
    uint32_t outSz = 0;
    EXPECT_EQ(tirn::ComputeDerivedSalt(conn, out, hs->tls13Secret, 2), TC_ERR_HASH_TYPE);
    conn->version.minor = tirn::kTls12Minor;
    EXPECT_EQ(tirn::ComputeDerivedSalt(conn, out, hs->tls13Secret, 4), TIRNSSL_ERR_VERSION);
    // The version is put back so that the refusals below come from their own causes.
    conn->version.minor = tirn::kTls13Minor;
    EXPECT_EQ(tirn::ComputeFinishedMac(conn, nullptr, out, &outSz), bad);
    conn->cipherSpec.macAlgorithm = 2;
    // The Finished MAC reports a MAC number without a TLS 1.3 hash as a bad argument, whereas the
    // schedule calls below report it as a hash type error.
    EXPECT_EQ(tirn::ComputeFinishedMac(conn, conn->keys.clientWriteMacSecret, out, &outSz), bad);
    EXPECT_EQ(tirn::ComputeEarlySecret(conn), TC_ERR_HASH_TYPE);
    EXPECT_EQ(tirn::ExpandTrafficSecrets(conn, tirn::kSecretKeyUpdate, tirn::kDirectionBoth, 1), TC_ERR_HASH_TYPE);
    EXPECT_EQ(tirn::ComputeEarlySecret(nullptr), bad);
    tirn::FreeHandshakeSecrets(conn, 0);
    // A valid hash is set again, so the two refusals that follow can come only from the freed
    // secrets. A key update still works in that state, as the test above shows.
    conn->cipherSpec.macAlgorithm = 4;
    EXPECT_EQ(tirn::ComputeEarlySecret(conn), bad);
    EXPECT_EQ(tirn::ExpandTrafficSecrets(conn, tirn::kSecretHandshake, tirn::kDirectionBoth, 1), bad);
}

TEST(Tls13KeySchedule, HashByIdTable)
{
    const Bytes data = FromText("abc");
    struct Row {
        int id;
        // The functions return the digest length on success and an error code otherwise; the test
        // separates the two by the sign.
        int result;
        const char* digestHex;
    };
    const Row rows[] = {
        {4, 32, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {5, 48, "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {6, 64, "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
                "454d4423643ce80e2a9ac94fa54ca49f"},
        {2, TC_ERR_BAD_ARG, nullptr},
        {7, TC_ERR_BAD_ARG, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.id);
        uint8_t out[64];
        EXPECT_EQ(tirn::HashById(out, data.data(), 3, r.id), r.result);
        if (r.digestHex != nullptr) {
            EXPECT_EQ(Hex(out, static_cast<size_t>(r.result)), r.digestHex);
        }
        // in place: the digest of the whole input over its start
        Bytes buf(64);
        // 64 bytes is the longest digest in the table, so each of them fits over the start of this
        // input.
        for (size_t i = 0; i < buf.size(); i++)
            buf[i] = static_cast<uint8_t>(i);
        // The call overwrites its input, so a copy is kept to compute the expected digest from.
        const Bytes input = buf;
        EXPECT_EQ(tirn::HashInPlaceById(buf.data(), 64, r.id), r.result);
        if (r.result > 0) {
            ASSERT_EQ(tirn::HashById(out, input.data(), 64, r.id), r.result);
            EXPECT_EQ(Hex(buf.data(), static_cast<size_t>(r.result)), Hex(out, static_cast<size_t>(r.result)));
            // an input shorter than the digest cannot take it
            EXPECT_EQ(tirn::HashInPlaceById(buf.data(), 3, r.id), TC_ERR_BUFFER);
        }
    }
}
