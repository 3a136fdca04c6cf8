// TLS 1.3 record protection: RFC 8448's records byte for byte, ChaCha20-
// Poly1305 and AES-256-GCM records against Python's AEADs, the nonce at
// sequence edges, refusals and their alerts, ChaCha20-Poly1305 records on
// every code path, and records through the reader and writer.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "../keys/rfc8448_trace.h"
#include "../keys/tls13_conn.h"
#include "crypto/symcipher/cipher_paths.h"
#include "hex.h"
#include "keys/key_schedule13.h"
#include "process.h"
#include "record/protect13.h"
#include "record/record.h"
#include "tirncrypt/error.h"
#include "tirnssl/data.h"
#include "tirnssl/error.h"

using namespace tirntest;

namespace {

// Bytes a connection sends, and bytes it is to receive.
struct Wire {
    // What the connection under test wrote, appended in order and kept until a test clears it, so
    // a check on one record has to clear it first or cut that record from the end.
    Bytes sent;
    Bytes incoming;
    // Offset in incoming of the next byte to hand out. A test that replaces incoming after some of
    // it was read must set this back to 0.
    size_t read = 0;
};

// Accepts the whole buffer on every call, so the code under test meets neither a partial write nor
// a blocked one.
int CaptureSend(SslConnection*, char* buf, int size, void* ctx)
{
    auto* w = static_cast<Wire*>(ctx);
    w->sent.insert(w->sent.end(), buf, buf + size);
    return size;
}

// Hands out incoming from the read offset on. Once it is used up the answer is would-block, not an
// error or an end of stream, so a connection that reads too far just finds nothing more.
int FeedReceive(SslConnection*, char* buf, int size, void* ctx)
{
    auto* w = static_cast<Wire*>(ctx);
    const size_t left = w->incoming.size() - w->read;
    if (left == 0)
        return TIRN_IO_WOULD_BLOCK;
    // A call gets at most what it asked for and the rest stays for the next call, so records
    // placed one after another in incoming can be read piece by piece.
    const size_t n = std::min(left, static_cast<size_t>(size));
    memcpy(buf, w->incoming.data() + w->read, n);
    w->read += n;
    return static_cast<int>(n);
}

// A TLS 1.3 connection whose record keys are installed for both
// directions, from given traffic secrets or key slots.
class Keyed {
public:
    // The connection keeps a pointer to the wire member, so a Keyed must stay where it was built.
    // The wire is declared before the connection and is therefore destroyed after it.
    Keyed(bool client, Tls13Suite suite) : c_(client, suite)
    {
        TirnSSL_SSLSetIOSend(c_.get(), CaptureSend);
        TirnSSL_SetIOWriteCtx(c_.get(), &wire);
        TirnSSL_SSLSetIORecv(c_.get(), FeedReceive);
        TirnSSL_SetIOReadCtx(c_.get(), &wire);
    }
    // Keys from the traffic secrets, then installed.
    void FromSecrets(const Bytes& clientSecret, const Bytes& serverSecret)
    {
        // The length copied is that of the secret given: 32 bytes for the SHA-256 suites and 48
        // for the SHA-384 one. Both sides receive both secrets, the client's first.
        memcpy(c_->clientTrafficSecret, clientSecret.data(), clientSecret.size());
        memcpy(c_->serverTrafficSecret, serverSecret.data(), serverSecret.size());
        // Keys and IVs have to be derived before Install sets up the ciphers. A failed ASSERT
        // returns from this helper only, so the calling test runs on without installed keys.
        ASSERT_EQ(tirn::ExpandTrafficSecrets(c_.get(), 0, tirn::kDirectionBoth, 1), 0);
        Install();
    }
    // Expects the connection's key slots to be filled already. The encryptionOn switch is separate
    // from the ciphers: a test can clear it afterwards to get plaintext alerts while records are
    // still opened with the installed keys.
    void Install()
    {
        ASSERT_EQ(tirn::SetupRecordCiphers(c_.get(), tirn::kSetupBoth), 0);
        c_->record.encryptionOn = 1;
    }
    SslConnection* get() const { return c_.get(); }
    SslConnection* operator->() const { return c_.get(); }
    Wire wire;

private:
    Tls13Conn c_;
};

// Seals content as one record at the connection's current write sequence number, which moves on by
// one. Tests that need a certain nonce set writeSeq just before the call.
Bytes Protect(SslConnection* conn, const Bytes& content, int type)
{
    // Header 5, content, inner type byte 1, tag 16: ten bytes of content make a record of 32, and
    // empty content makes one of 22.
    Bytes out(content.size() + 5 + 1 + 16);
    // an empty content still needs a place to be read from
    const uint8_t* in = content.empty() ? out.data() + 5 : content.data();
    // The last argument is 0 to seal for real; with 1 the function only reports the size, as the
    // size checks in EdgesAndRefusals show.
    const int n = tirn::ProtectTls13Record(conn, out.data(), static_cast<int>(out.size()), in,
                                           static_cast<int>(content.size()), type, 0, 0);
    EXPECT_EQ(n, static_cast<int>(out.size()));
    return out;
}

// The inner plaintext of a whole record, opened in place; empty on failure.
Bytes Unprotect(SslConnection* conn, Bytes record, int* result = nullptr)
{
    // The record came in by value, so opening it in place changes this copy and not the caller's
    // bytes. The header is passed separately because it is authenticated as additional data.
    const int ret = tirn::UnprotectTls13Record(conn, record.data() + 5, record.data() + 5,
                                               static_cast<uint16_t>(record.size() - 5), record.data(), 5);
    if (result != nullptr)
        *result = ret;
    // An opened record holds at least its inner type byte, so an empty result can only mean
    // failure, even for empty content.
    if (ret != 0)
        return {};
    // Only the tag is cut off. The inner type byte stays at the end, which is why callers compare
    // with the content followed by 22 or 23.
    return Bytes(record.begin() + 5, record.end() - 16);
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Byte i is seed + 13 * i modulo 256, so seed 1 gives 1, 14, 27. As 13 is odd, the values repeat
// only after 256 bytes, and misplaced blocks within that span show up in a comparison.
Bytes Pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(seed + i * 13);
    return b;
}

// A plaintext alert record: type 0x15, version 03 03, length 2, then level 2 (fatal) and
// description 0x14, which is 20, bad_record_mac.
const Bytes kAlertBadRecordMac = FromHex("150303000202 14");

// Decoding and encoding again gives a fixture the same text form as ToHex output, so the two can
// be compared as strings.
std::string Hex(const char* fixture)
{
    return ToHex(FromHex(fixture));
}

} // namespace

// Each record is checked in both directions: one side must seal exactly the trace's bytes, and the
// other must open the trace's record, not the one just sealed. An error shared by sealing and
// opening therefore cannot cancel out.
TEST(Tls13Record, Rfc8448RecordsByteForByte)
{
    using namespace rfc8448;
    // The trace puts these four messages into a single record, so they are joined before sealing.
    const Bytes serverFlight = Cat({FromHex(kEncryptedExtensions), FromHex(kCertificate), FromHex(kCertificateVerify),
                                    FromHex(kServerFinished)});
    for (bool handshake : {true, false}) {
        SCOPED_TRACE(handshake ? "handshake keys" : "application keys");
        // A new pair for each round, so that the sequence numbers used with the handshake keys do
        // not carry over to the application keys.
        Keyed server(false, Tls13Suite::Aes128GcmSha256);
        Keyed client(true, Tls13Suite::Aes128GcmSha256);
        for (Keyed* k : {&server, &client})
            k->FromSecrets(FromHex(handshake ? kClientHandshakeTraffic : kClientApplicationTraffic),
                           FromHex(handshake ? kServerHandshakeTraffic : kServerApplicationTraffic));
        if (handshake) {
            EXPECT_EQ(ToHex(Protect(server.get(), serverFlight, 22)), Hex(kServerHandshakeRecord));
            EXPECT_EQ(ToHex(Unprotect(client.get(), FromHex(kServerHandshakeRecord))),
                      ToHex(Cat({serverFlight, Bytes{22}})));
            EXPECT_EQ(ToHex(Protect(client.get(), FromHex(kClientFinished), 22)), Hex(kClientFinishedRecord));
            EXPECT_EQ(ToHex(Unprotect(server.get(), FromHex(kClientFinishedRecord))),
                      ToHex(Cat({FromHex(kClientFinished), Bytes{22}})));
            continue;
        }
        Bytes counting(50);
        for (int i = 0; i < 50; i++)
            counting[i] = static_cast<uint8_t>(i);
        EXPECT_EQ(ToHex(Protect(client.get(), counting, 23)), Hex(kClientApplicationRecord));
        EXPECT_EQ(ToHex(Unprotect(server.get(), FromHex(kClientApplicationRecord))),
                  ToHex(Cat({counting, Bytes{23}})));
        // the trace's server record follows a ticket at sequence 0
        server->keys.writeSeq = {0, 1};
        // The reader's number must match the writer's, as it enters the nonce and is not sent in
        // the record.
        client->keys.readSeq = {0, 1};
        EXPECT_EQ(ToHex(Protect(server.get(), counting, 23)), Hex(kServerApplicationRecord));
        EXPECT_EQ(ToHex(Unprotect(client.get(), FromHex(kServerApplicationRecord))),
                  ToHex(Cat({counting, Bytes{23}})));
        // in place: the content already behind the header
        server->keys.writeSeq = {0, 1};
        // Sealing above moved the write sequence to 2, hence the reset to 1. The input pointer is
        // the output's own body, so the content must be encrypted where it lies and still give the
        // trace's record.
        Bytes rec(5 + 50 + 1 + 16);
        memcpy(rec.data() + 5, counting.data(), 50);
        ASSERT_EQ(tirn::ProtectTls13Record(server.get(), rec.data(), static_cast<int>(rec.size()), rec.data() + 5,
                                           50, 23, 0, 0),
                  static_cast<int>(rec.size()));
        EXPECT_EQ(ToHex(rec), Hex(kServerApplicationRecord));
    }
}

// For each suite one Python process handles every case: it seals the same content for comparison
// with our record, and opens the record we sealed. The lines it prints are then matched up by
// order alone.
TEST(Tls13Record, AeadRecordsEqualPythonBothWays)
{
    const std::string py = Python();
    if (py.empty() || RunCommand(py + " -c 'import cryptography' 2>/dev/null").status != 0)
        TIRN_MISSING() << "python3 with cryptography not found";
    struct Suite {
        Tls13Suite suite;
        const char* aead;
        size_t secretSize;
    };
    // Empty content, both sides of a 16-byte block, and the largest content a record may carry,
    // 16384. The inner type byte shifts the boundaries by one: 15 bytes of content fill exactly
    // one block.
    const std::vector<size_t> lengths = {0, 1, 15, 16, 17, 255, 16383, 16384};
    // Pairs of high and low half. {1, 0} fails if the high half is left out of the nonce, and the
    // last pair has a different value in each byte, so a wrong byte order shows as well.
    const std::vector<std::pair<uint32_t, uint32_t>> sequences = {{0, 0}, {0, 1}, {1, 0}, {0x12345678, 0x9abcdef0}};
    for (const Suite& s : {Suite{Tls13Suite::ChaCha20Poly1305Sha256, "ChaCha20Poly1305", 32},
                           Suite{Tls13Suite::Aes256GcmSha384, "AESGCM", 48}}) {
        SCOPED_TRACE(s.aead);
        Keyed client(true, s.suite);
        Keyed server(false, s.suite);
        const Bytes cs = Pattern(s.secretSize, 1), ss = Pattern(s.secretSize, 2);
        client.FromSecrets(cs, ss);
        server.FromSecrets(cs, ss);
        const int keySize = client->cipherSpec.keySize;
        // Python seals with the client's write key and opens what we seal.
        std::ostringstream script;
        // The script builds the nonce by itself: the sequence number as 8 big-endian bytes behind
        // 4 zero bytes, XORed with the IV. The header it authenticates counts the type byte and
        // the tag, so empty content gives length 1 + 16 = 17. Empty data is written as "-",
        // because split() would drop an empty field.
        script << "import sys\nfrom cryptography.hazmat.primitives.ciphers.aead import " << s.aead << "\n"
               << "key=bytes.fromhex('" << ToHex(client->keys.clientWriteKey, keySize) << "')\n"
               << "iv=bytes.fromhex('" << ToHex(client->keys.clientWriteIv, 12) << "')\n"
               << "a=" << s.aead << "(key)\n"
               << "for line in sys.stdin:\n"
               << "  op,seq,data=line.split()\n"
               << "  n=bytes(x^y for x,y in zip(iv,bytes(4)+int(seq).to_bytes(8,'big')))\n"
               << "  d=bytes.fromhex(data) if data!='-' else b''\n"
               << "  if op=='seal':\n"
               << "    inner=d+bytes([23])\n"
               << "    h=bytes([23,3,3])+(len(inner)+16).to_bytes(2,'big')\n"
               << "    print((h+a.encrypt(n,inner,h)).hex())\n"
               << "  else:\n"
               << "    print(a.decrypt(n,d[5:],d[:5]).hex())\n";
        ScratchDir dir;
        const std::string path = dir.Write("aead.py", script.str());
        std::string input;
        std::vector<Bytes> ours;
        for (auto [hi, lo] : sequences) {
            for (size_t len : lengths) {
                // The script takes the two halves as one 64-bit number: {1, 0} becomes 4294967296.
                const std::string seq = std::to_string((uint64_t{hi} << 32) | lo);
                const Bytes content = Pattern(len, static_cast<uint8_t>(len));
                // Set for every case, since each Protect call advances the counter.
                client->keys.writeSeq = {hi, lo};
                ours.push_back(Protect(client.get(), content, 23));
                // Two input lines per case, seal before open; the reading loop below relies on
                // this order and on the same nesting of sequences and lengths.
                input += "seal " + seq + " " + (len > 0 ? ToHex(content) : "-") + "\n";
                input += "open " + seq + " " + ToHex(ours.back()) + "\n";
            }
        }
        CommandResult r = RunCommand(py + " " + path, input);
        // A record that Python cannot authenticate raises an exception there, so it shows up here
        // as a nonzero status with the traceback in the message.
        ASSERT_EQ(r.status, 0) << r.output;
        std::istringstream out(r.output);
        size_t i = 0;
        for (auto [hi, lo] : sequences) {
            for (size_t len : lengths) {
                SCOPED_TRACE("sequence " + std::to_string(hi) + ":" + std::to_string(lo) + " length " +
                             std::to_string(len));
                std::string sealed, opened;
                ASSERT_TRUE(std::getline(out, sealed));
                ASSERT_TRUE(std::getline(out, opened));
                const Bytes content = Pattern(len, static_cast<uint8_t>(len));
                // With key, nonce and header fixed, these AEADs are deterministic, so the two
                // records must be equal byte for byte, tag included.
                EXPECT_EQ(sealed, ToHex(ours[i]));
                EXPECT_EQ(opened, ToHex(Cat({content, Bytes{23}})));
                // Our own reader then opens Python's record, under the sequence number it was
                // sealed with.
                server->keys.readSeq = {hi, lo};
                EXPECT_EQ(ToHex(Unprotect(server.get(), FromHex(sealed))), ToHex(Cat({content, Bytes{23}})));
                i++;
            }
        }
    }
}

// The checks share one pair of connections per suite and build on each other's state: rec, sealed
// at sequence {1, 0}, serves all the refusals, and each step sets the counters it depends on.
TEST(Tls13Record, EdgesAndRefusals)
{
    for (Tls13Suite suite : {Tls13Suite::Aes128GcmSha256, Tls13Suite::ChaCha20Poly1305Sha256}) {
        SCOPED_TRACE(suite == Tls13Suite::Aes128GcmSha256 ? "AES-128-GCM" : "ChaCha20-Poly1305");
        Keyed client(true, suite);
        Keyed server(false, suite);
        const Bytes cs = Pattern(32, 3), ss = Pattern(32, 4);
        client.FromSecrets(cs, ss);
        server.FromSecrets(cs, ss);
        // plaintext alerts: the server has not switched its writing on
        server->record.encryptionOn = 0;
        const Bytes content = Pattern(40, 9);

        // the high half of the sequence number reaches the nonce
        client->keys.writeSeq = {1, 0};
        const Bytes rec = Protect(client.get(), content, 23);
        EXPECT_EQ(client->keys.writeSeq.hi, 1u);
        EXPECT_EQ(client->keys.writeSeq.lo, 1u);
        // The low halves agree and only the high half differs, so a nonce made from the low half
        // alone would open this record.
        server->keys.readSeq = {0, 0};
        int ret = 0;
        EXPECT_TRUE(Unprotect(server.get(), rec, &ret).empty());
        EXPECT_EQ(ret, TIRNSSL_ERR_VERIFY_MAC);
        EXPECT_EQ(ToHex(server.wire.sent), ToHex(kAlertBadRecordMac));
        // a failed record leaves the sequence advanced
        EXPECT_EQ(server->keys.readSeq.lo, 1u);
        server->keys.readSeq = {1, 0};
        // The earlier failure did not disable the read keys: with the right number the same record
        // opens.
        EXPECT_EQ(ToHex(Unprotect(server.get(), rec)), ToHex(Cat({content, Bytes{23}})));

        struct Bad {
            const char* what;
            size_t at;     // byte to flip, or npos
            size_t cutTo;  // body length to keep, or npos
        };
        const size_t npos = std::string::npos;
        // Offset 2 is the low byte of the header's version, which is not encrypted but is covered
        // by the tag. A body of 15 bytes is one short of a tag, so there is nothing to verify; it
        // gets the same error and alert as a wrong tag.
        for (const Bad& b : {Bad{"last tag byte", rec.size() - 1, npos}, Bad{"first ciphertext byte", 5, npos},
                             Bad{"header (additional data)", 2, npos}, Bad{"body shorter than the tag", npos, 15},
                             Bad{"empty body", npos, 0}}) {
            SCOPED_TRACE(b.what);
            Bytes bad = rec;
            if (b.at != npos)
                bad[b.at] ^= 1;
            if (b.cutTo != npos)
                bad.resize(5 + b.cutTo);
            server.wire.sent.clear();
            server->keys.readSeq = {1, 0};
            // each row on a connection that has sent no alert yet
            tirn::ClearOption(server.get(), tirn::Option::AlertQueued);
            server->alertSent = {-1, -1};
            // A copy for the comparison after the call. The function is called directly here
            // because Unprotect works on its own copy and would hide a changed buffer.
            const Bytes body(bad.begin() + 5, bad.end());
            EXPECT_EQ(tirn::UnprotectTls13Record(server.get(), bad.data() + 5, bad.data() + 5,
                                                 static_cast<uint16_t>(bad.size() - 5), bad.data(), 5),
                      TIRNSSL_ERR_VERIFY_MAC);
            EXPECT_EQ(ToHex(server.wire.sent), ToHex(kAlertBadRecordMac));
            // nothing was written over the record
            EXPECT_EQ(ToHex(bad.data() + 5, bad.size() - 5), ToHex(body));
        }

        // sizes and buffers
        uint8_t out[64];
        SslConnection* c = client.get();
        // Asking for the size takes no buffers: 10 bytes of content plus header 5, type 1 and tag
        // 16 make 32.
        EXPECT_EQ(tirn::ProtectTls13Record(c, nullptr, 0, nullptr, 10, 23, 0, 1), 10 + 22);
        // An output buffer together with the size request is refused, as is a missing output
        // buffer without one.
        EXPECT_EQ(tirn::ProtectTls13Record(c, out, 64, content.data(), 10, 23, 0, 1), TC_ERR_BAD_ARG);
        EXPECT_EQ(tirn::ProtectTls13Record(c, nullptr, 0, content.data(), 10, 23, 0, 0), TC_ERR_BAD_ARG);
        // One byte less than the 32 needed.
        EXPECT_EQ(tirn::ProtectTls13Record(c, out, 31, content.data(), 10, 23, 0, 0), TC_ERR_BUFFER);
        // The buffer has room for the whole record, so the refusal comes from the content alone,
        // which is one byte over 16384.
        Bytes big(16385 + 22);
        EXPECT_EQ(tirn::ProtectTls13Record(
                      c, big.data(), static_cast<int>(big.size()), big.data() + 5, 16385, 23, 0, 0),
            TIRNSSL_ERR_INPUT_TOO_LARGE);

        // the last sequence number is never used: the counter would wrap
        client->keys.writeSeq = {0xffffffffu, 0xfffffffeu};
        // The number before the last still works and moves the counter to all ones. The next call
        // refuses and leaves it there, since wrapping to 0 would reuse nonces under the same key.
        EXPECT_EQ(tirn::ProtectTls13Record(c, out, 64, content.data(), 10, 23, 0, 0), 32);
        EXPECT_EQ(tirn::ProtectTls13Record(c, out, 64, content.data(), 10, 23, 0, 0), TIRNSSL_ERR_ENCRYPT);
        EXPECT_EQ(client->keys.writeSeq.lo, 0xffffffffu);
        server->keys.readSeq = {0xffffffffu, 0xffffffffu};
        server.wire.sent.clear();
        tirn::ClearOption(server.get(), tirn::Option::AlertQueued);
        server->alertSent = {-1, -1};
        EXPECT_TRUE(Unprotect(server.get(), rec, &ret).empty());
        EXPECT_EQ(ret, TIRNSSL_ERR_VERIFY_MAC);
        EXPECT_EQ(ToHex(server.wire.sent), ToHex(kAlertBadRecordMac));
        // Unlike a record with a wrong tag, which advances the counter, a record refused at the
        // last number leaves it in place, so it cannot wrap to 0.
        EXPECT_EQ(server->keys.readSeq.lo, 0xffffffffu);

        // no keys installed for writing
        client->writeCipher.setUp = 0;
        EXPECT_EQ(tirn::ProtectTls13Record(c, out, 64, content.data(), 10, 23, 0, 0), TIRNSSL_ERR_ENCRYPT);
    }
}

// The tests run once for each ChaCha20 code path; the parameter's feature mask selects the path
// under test.
class Tls13ChaChaPath : public PathTest {
protected:
    std::vector<CipherPath> Paths() const override { return ChaChaPaths(); }
};

// Each path seals the records the portable code seals and opens them in
// place; a record changed anywhere is refused and left as it came, also where
// the cipher and the MAC run in one pass.
TEST_P(Tls13ChaChaPath, RecordsAsThePortableCodeMakesThem)
{
    const Bytes cs = Pattern(32, 11), ss = Pattern(32, 12);
    // The type byte is encrypted with the content, so 63 fills exactly one 64-byte ChaCha20 block,
    // 511 fills eight, and 512 runs one byte into a ninth.
    for (size_t len : {0, 1, 63, 511, 512, 1000, 4113, 16383, 16384}) {
        SCOPED_TRACE("length " + std::to_string(len));
        const Bytes content = Pattern(len, static_cast<uint8_t>(len));
        Keyed client(true, Tls13Suite::ChaCha20Poly1305Sha256);
        Keyed server(false, Tls13Suite::ChaCha20Poly1305Sha256);
        client.FromSecrets(cs, ss);
        server.FromSecrets(cs, ss);
        // With no CPU features allowed the portable code runs, and its record is the reference for
        // the path under test.
        tirn::cpu::SetFeatureMask(0);
        client->keys.writeSeq = {0, 7};
        const Bytes expected = Protect(client.get(), content, 23);
        tirn::cpu::SetFeatureMask(GetParam().mask);
        // Back to 7, because the reference record moved the counter to 8; another nonce would
        // change every byte.
        client->keys.writeSeq = {0, 7};
        const Bytes rec = Protect(client.get(), content, 23);
        EXPECT_EQ(ToHex(rec), ToHex(expected));
        server->keys.readSeq = {0, 7};
        EXPECT_EQ(ToHex(Unprotect(server.get(), rec)), ToHex(Cat({content, Bytes{23}})));
        // A header byte, the first byte of the body, one near the middle and the last tag byte.
        // For empty content the second and third are the same byte.
        for (size_t at : {size_t{2}, size_t{5}, 5 + len / 2, rec.size() - 1}) {
            Bytes bad = rec;
            bad[at] ^= 0x20;
            const Bytes body(bad.begin() + 5, bad.end());
            // Each refused record advances the counter, so without this reset the later rows would
            // fail for their sequence number and not for the changed byte.
            server->keys.readSeq = {0, 7};
            tirn::ClearOption(server.get(), tirn::Option::AlertQueued);
            server->alertSent = {-1, -1};
            EXPECT_EQ(tirn::UnprotectTls13Record(server.get(), bad.data() + 5, bad.data() + 5,
                                                 static_cast<uint16_t>(bad.size() - 5), bad.data(), 5),
                      TIRNSSL_ERR_VERIFY_MAC)
                << "byte " << at;
            EXPECT_EQ(ToHex(bad.data() + 5, bad.size() - 5), ToHex(body)) << "byte " << at;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, Tls13ChaChaPath, ::testing::ValuesIn(ChaChaPaths()), PathName);

// The records share one run of sequence numbers: the written message takes 0, the padded record 1
// and the damaged one 2. The server has to read them in that order.
TEST(Tls13Record, ThroughTheWriterAndReader)
{
    Keyed client(true, Tls13Suite::ChaCha20Poly1305Sha256);
    Keyed server(false, Tls13Suite::ChaCha20Poly1305Sha256);
    const Bytes cs = Pattern(32, 5), ss = Pattern(32, 6);
    client.FromSecrets(cs, ss);
    server.FromSecrets(cs, ss);
    // Marked as done so that the write and read calls go to application data instead of starting a
    // handshake.
    for (Keyed* k : {&client, &server})
        (*k)->handshakeState = tirn::kHandshakeDone;

    const Bytes message = Pattern(1000, 7);
    ASSERT_EQ(TirnSSL_write(client.get(), message.data(), 1000), 1000);
    // header 17 03 03, length = content + type + tag
    ASSERT_EQ(client.wire.sent.size(), 5u + 1000 + 1 + 16);
    // The outer type is 0x17 whatever the record holds, and the length 0x03f9 is 1017 = 1000 + 1 +
    // 16.
    EXPECT_EQ(ToHex(Bytes(client.wire.sent.begin(), client.wire.sent.begin() + 5)), "17030303f9");

    // an inner plaintext with zero padding after its type: the writer
    // adds none, so the zeros go in as content and type 0 closes them
    const Bytes padded = Cat({Pattern(20, 8), Bytes{23}, Bytes(29, 0)});
    // The inner plaintext is 50 bytes, 20 of content, the type 23 and 29 zeros, followed by the
    // closing type 0. The reader has to go back over 30 zeros to find 23, and deliver the 20 bytes
    // before it.
    Bytes manual(5 + padded.size() + 1 + 16);
    ASSERT_EQ(tirn::ProtectTls13Record(client.get(), manual.data(), static_cast<int>(manual.size()), padded.data(),
                                       static_cast<int>(padded.size()), 0, 0, 0),
              static_cast<int>(manual.size()));
    server.wire.incoming = Cat({client.wire.sent, manual});
    Bytes got(2000);
    // The buffer has room for both records, yet a read returns the content of one; the second
    // record is left for the next call.
    ASSERT_EQ(TirnSSL_read(server.get(), got.data(), 2000), 1000);
    EXPECT_EQ(ToHex(got.data(), 1000), ToHex(message));
    ASSERT_EQ(TirnSSL_read(server.get(), got.data(), 2000), 20);
    EXPECT_EQ(ToHex(got.data(), 20), ToHex(Pattern(20, 8)));

    // a flipped tag ends the connection with -305 and bad_record_mac
    ASSERT_EQ(TirnSSL_write(client.get(), message.data(), 100), 100);
    // The client's sent bytes still hold the first message, so the newest record, 122 bytes, is
    // cut from the end.
    Bytes last(client.wire.sent.end() - (5 + 100 + 1 + 16), client.wire.sent.end());
    last.back() ^= 0x80;
    server.wire.incoming = last;
    server.wire.read = 0;
    server.wire.sent.clear();
    EXPECT_EQ(TirnSSL_read(server.get(), got.data(), 2000), -1);
    EXPECT_EQ(server->error, TIRNSSL_ERR_VERIFY_MAC);
    ASSERT_EQ(server.wire.sent.size(), 5u + 2 + 1 + 16); // the alert, protected
    // The length 0x13 is 19: two alert bytes, the type and the tag. From outside, the alert looks
    // like application data.
    EXPECT_EQ(ToHex(Bytes(server.wire.sent.begin(), server.wire.sent.begin() + 5)), "1703030013");
    // The server's counter already stands one past the alert, so the client needs the number
    // before it to open the record.
    client->keys.readSeq = server->keys.writeSeq;
    client->keys.readSeq.lo--;
    // Fatal, then 0x14 for bad_record_mac, and last the inner type 0x15 that marks an alert.
    EXPECT_EQ(ToHex(Unprotect(client.get(), server.wire.sent)), "02" "14" "15");

    // past 2^14 + 256 body bytes: record_overflow before any decryption
    Keyed reader(false, Tls13Suite::ChaCha20Poly1305Sha256);
    reader.FromSecrets(cs, ss);
    reader->handshakeState = tirn::kHandshakeDone;
    reader->writeCipher.setUp = 0; // its alert goes out in the clear
    // The length 0x4101 is 16641, one more than 16384 + 256. The zero body would not authenticate
    // either, so getting the buffer error and not the MAC error shows that the length is checked
    // first.
    reader.wire.incoming = Cat({FromHex("1703034101"), Bytes(16641, 0)});
    EXPECT_EQ(TirnSSL_read(reader.get(), got.data(), 2000), -1);
    EXPECT_EQ(reader->error, TIRNSSL_ERR_BUFFER);
    // Level 2 (fatal) and description 0x16, which is 22, record_overflow.
    EXPECT_EQ(ToHex(reader.wire.sent), "15030300020216");
}
