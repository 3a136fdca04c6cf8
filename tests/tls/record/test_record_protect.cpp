// Record protection against an independent record layer (Python's
// cryptography, tests/tls/record/record_oracle.py): for every suite family
// the records we write open there and the records it writes open here, with
// the same keys and sequence numbers, at the lengths where padding, blocks
// and the record limit change; the RFC 8439 AEAD vector; sizes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "hex.h"
#include "process.h"
#include "record_keys.h"
#include "tirncrypt/chacha.h"
#include "tirncrypt/error.h"
#include "tirncrypt/poly1305.h"
#include "tirnssl/data.h"

using tirntest::Bytes;
using tirntest::FromHex;
using tirntest::RecordSuite;
using tirntest::ToHex;

namespace {

// The lengths lie on both sides of a 16-byte block and at the largest content a record may hold.
// Their number and order matter as well: starting from kFirstSequence, 0x1fffffffc, the records of
// 0, 1, 15 and 16 bytes use up the low word, and the record of 17 bytes is the first one at
// 0x200000000. With fewer than five lengths the carry would not be reached.
constexpr int kLengths[] = {0, 1, 15, 16, 17, 255, 16383, 16384};
// Crosses the carry from the low into the high word of the sequence.
constexpr uint64_t kFirstSequence = (uint64_t {1} << 32) + 0xfffffffcu;

struct Family {
    RecordSuite suite;
    const char* cipher; // the oracle's name
    // Empty for the AEAD suites, for which Keys() sends an empty MAC key as well.
    const char* hash;
};

// The position of a row joins the request's cases, the kept contents and the oracle's answers,
// which are all looked up by the same index. OutputSizes also takes the first row for its argument
// checks.
const Family kFamilies[] = {
    {{"AES128-SHA", 0xc0, 0x13, false}, "cbc", "sha1"},
    {{"AES128-SHA etm", 0xc0, 0x13, true}, "cbc", "sha1"},
    {{"AES256-SHA256", 0x00, 0x6b, false}, "cbc", "sha256"},
    {{"AES128-SHA256 etm", 0xc0, 0x27, true}, "cbc", "sha256"},
    {{"AES256-SHA384", 0xc0, 0x28, false}, "cbc", "sha384"},
    {{"AES256-SHA384 etm", 0xc0, 0x28, true}, "cbc", "sha384"},
    {{"AES128-SHA TLS 1.1", 0xc0, 0x13, false, tirn::Tls11Version()}, "cbc", "sha1"},
    {{"AES256-SHA TLS 1.0 chained", 0xc0, 0x14, false, {3, 1}}, "cbc", "sha1"},
    {{"AES128-SHA TLS 1.0 etm", 0xc0, 0x13, true, {3, 1}}, "cbc", "sha1"},
    {{"AES128-GCM", 0xc0, 0x2f, false}, "gcm", ""},
    {{"AES256-GCM", 0xc0, 0x30, false}, "gcm", ""},
    {{"CHACHA20-POLY1305", 0xcc, 0xa8, false}, "chacha", ""},
    {{"CHACHA20-POLY1305-OLD", 0xcc, 0x13, false}, "chacha_old", ""},
};

// Since 13 is odd, i * 13 runs through all 256 byte values before it repeats; i >> 9 then shifts
// the pattern by one every 512 bytes. Byte 512 is therefore seed + 1 and not seed again, so data
// moved by 512 bytes shows up in a comparison.
Bytes Content(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 9));
    return b;
}

// Receive callback over bytes queued by the test.
struct Wire {
    Bytes bytes;
    // Must not pass bytes.size(), or the unsigned subtraction in WireRecv wraps; whoever replaces
    // bytes sets this back to 0.
    size_t pos = 0;
};

int WireRecv(SslConnection*, char* buf, int size, void* ctx)
{
    auto* w = static_cast<Wire*>(ctx);
    const size_t left = w->bytes.size() - w->pos;
    // An empty queue is reported as "nothing yet" and not as 0 bytes, so a reader that asks for
    // too much gets a would-block result.
    if (left == 0)
        return TIRN_IO_WOULD_BLOCK;
    const size_t n = std::min(left, static_cast<size_t>(size));
    memcpy(buf, w->bytes.data() + w->pos, n);
    w->pos += n;
    return static_cast<int>(n);
}

// Owns a client context and one connection with the suite's record keys installed, so that records
// can be built and read without a handshake. Setup failures are not thrown but leave Ok() false,
// which a test checks before it uses the connection.
class Connection {
public:
    explicit Connection(const RecordSuite& s)
    {
        ctx_ = TirnSSL_CTX_New(TirnSSL_Tls12ClientMethod());
        conn_ = ctx_ != nullptr ? TirnSSL_NewConnection(ctx_) : nullptr;
        if (conn_ != nullptr) {
            ok_ = tirntest::InstallRecordKeys(conn_, s);
            TirnSSL_SSLSetIORecv(conn_, WireRecv);
            // The connection keeps the address of wire, so this object has to stay where it is for
            // as long as the connection reads.
            TirnSSL_SetIOReadCtx(conn_, &wire);
        }
    }
    // The connection goes before the context it was made from. The wire member is destroyed only
    // after this body has run, so the read context outlives the connection.
    ~Connection()
    {
        TirnSSL_FreeConnection(conn_);
        TirnSSL_CTX_Free(ctx_);
        TirnSSL_Cleanup();
    }
    bool Ok() const { return ok_; }
    SslConnection* get() const { return conn_; }
    SslConnection* operator->() const { return conn_; }
    Wire wire;

private:
    SslContext* ctx_ = nullptr;
    SslConnection* conn_ = nullptr;
    bool ok_ = false;
};

// The high word comes first: kFirstSequence becomes {1, 0xfffffffc}.
tirn::SequenceNumber Sequence(uint64_t v)
{
    return {static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)};
}

// One direction's keys as the oracle takes them.
nlohmann::json Keys(const SslConnection* conn, bool client)
{
    const tirn::KeyMaterial& k = conn->keys;
    const tirn::CipherSpec& cs = conn->cipherSpec;
    // An AEAD suite has no separate MAC key, so the oracle gets an empty string for it. The other
    // lengths come from the cipher spec, so just the bytes the suite uses are sent.
    const bool aead = cs.cipherType == tirn::kCipherTypeAead;
    return {
        {"enc", ToHex(client ? k.clientWriteKey : k.serverWriteKey, cs.keySize)},
        {"mac", aead ? "" : ToHex(client ? k.clientWriteMacSecret : k.serverWriteMacSecret, cs.hashSize)},
        {"iv", ToHex(client ? k.clientWriteIv : k.serverWriteIv, cs.ivSize)},
    };
}

// Returns what the builder returns. On success the record is cut to that length, and on failure it
// is left empty, so callers check the count before they use the bytes.
int Build(SslConnection* conn, const Bytes& content, Bytes* record)
{
    // Room for header, IV, MAC and padding: the largest overhead among the OutputSizes rows is 85
    // bytes, for SHA-384 without content.
    record->assign(content.size() + 400, 0);
    static const uint8_t none = 0; // the builder takes a buffer even for no bytes
    const int n = tirn::BuildRecord(conn, record->data(), static_cast<int>(record->size()),
        content.empty() ? &none : content.data(), static_cast<int>(content.size()),
        tirn::ContentType::kApplicationData, 0, 0, 0, 0);
    record->resize(n > 0 ? static_cast<size_t>(n) : 0);
    return n;
}

} // namespace

TEST(RecordProtection, EveryFamilyBothWaysAgainstTheOracle)
{
    if (tirntest::Python().empty())
        TIRN_MISSING() << "no python3 for the record oracle";
    // The cases of all families are gathered into one request, so the Python script runs once for
    // the whole test.
    nlohmann::json request = {{"cases", nlohmann::json::array()}};
    std::vector<std::vector<Bytes>> contents;
    for (const Family& f : kFamilies) {
        Connection conn(f.suite);
        ASSERT_TRUE(conn.Ok()) << f.suite.name;
        // Set before the first record is built; the oracle is told only this starting number and
        // the order of the items.
        conn->keys.writeSeq = Sequence(kFirstSequence);
        nlohmann::json open = nlohmann::json::array(), seal = nlohmann::json::array();
        std::vector<Bytes> mine;
        for (int len : kLengths) {
            const Bytes content = Content(static_cast<size_t>(len), static_cast<uint8_t>(len));
            Bytes record;
            const int n = Build(conn.get(), content, &record);
            ASSERT_GT(n, 0) << f.suite.name << " length " << len;
            // The size announced beforehand must be exactly the size built, not just an upper
            // bound.
            EXPECT_EQ(n, TirnSSL_GetOutputSize(conn.get(), len)) << f.suite.name << " length " << len;
            open.push_back({{"type", 23}, {"record", ToHex(record)}});
            seal.push_back({{"type", 23}, {"content", ToHex(content)}});
            mine.push_back(content);
        }
        contents.push_back(mine);
        // The connection is a client, so its own records open under the client write keys, while
        // the oracle seals with the server write keys, which are the ones a client reads with.
        request["cases"].push_back({
            {"cipher", f.cipher},
            {"hash", f.hash},
            {"etm", f.suite.etm},
            {"version", {f.suite.version.major, f.suite.version.minor}},
            {"open", {{"keys", Keys(conn.get(), true)}, {"seq", kFirstSequence}, {"items", open}}},
            {"seal", {{"keys", Keys(conn.get(), false)}, {"seq", kFirstSequence}, {"items", seal}}},
        });
    }

    tirntest::ScratchDir dir;
    const std::string script = std::string(TIRN_SOURCE_DIR) + "/tests/tls/record/record_oracle.py";
    const tirntest::CommandResult r
        = tirntest::RunCommand(tirntest::Python() + " '" + script + "'", request.dump());
    // Stops here with the script's output as the message; parsing the text of a failed run as JSON
    // would hide the cause.
    ASSERT_EQ(r.status, 0) << r.output;
    const nlohmann::json answer = nlohmann::json::parse(r.output);

    for (size_t c = 0; c < std::size(kFamilies); c++) {
        const Family& f = kFamilies[c];
        const nlohmann::json& got = answer["cases"][c];
        for (size_t i = 0; i < std::size(kLengths); i++) {
            const std::string opened = got["opened"][i].get<std::string>();
            // Compared as a bool so that a mismatch prints the first 40 hex digits and not two
            // strings of up to 32768.
            EXPECT_TRUE(opened == ToHex(contents[c][i]))
                << f.suite.name << ": our record of " << kLengths[i] << " bytes: " << opened.substr(0, 40);
        }

        // The oracle's records, one after the other through the reader.
        Connection conn(f.suite);
        // This is a second connection, while the oracle sealed with keys taken from the first, so
        // InstallRecordKeys has to give the same keys for the same suite each time.
        ASSERT_TRUE(conn.Ok());
        conn->keys.readSeq = Sequence(kFirstSequence);
        // The records go through one connection in the order they were sealed: the sequence number
        // runs on from record to record, and in the chained TLS 1.0 suite the IV is the last
        // ciphertext block of the record before.
        for (size_t i = 0; i < std::size(kLengths); i++) {
            const std::string name
                = std::string(f.suite.name) + ": oracle record of " + std::to_string(kLengths[i]);
            conn.wire.bytes = FromHex(got["sealed"][i].get<std::string>());
            conn.wire.pos = 0;
            ASSERT_EQ(tirn::ProcessIncomingRecord(conn.get()), 0) << name;
            const Bytes& want = contents[c][i];
            ASSERT_EQ(conn->pendingDataSz, static_cast<int>(want.size())) << name;
            // An empty vector may have a null data pointer, which memcmp must not be given even
            // for zero bytes.
            if (!want.empty()) {
                EXPECT_EQ(memcmp(conn->pendingData, want.data(), want.size()), 0) << name;
            }
            EXPECT_EQ(conn.wire.pos, conn.wire.bytes.size()) << name << ": nothing read past the record";
            // Takes the place of an application reading the data, so that the next record starts
            // with nothing pending.
            conn->pendingDataSz = 0;
        }
    }
}

// Sizes of records of n content bytes, by the padding rule: a CBC record
// whose explicit IV, content, MAC and pad-length byte fill whole blocks gets
// one more block of padding.
TEST(RecordProtection, OutputSizes)
{
    struct Row {
        RecordSuite suite;
        int n;
        int size;
    };
    // Each sum is header, explicit IV or nonce, content, MAC or tag, then padding with its length
    // byte. For the first row 16 + 20 + 1 = 37 bytes round up to 48, which leaves 12 after the
    // MAC. TLS 1.0 has no explicit IV, so there 20 + 1 rounds up to 32.
    const Row rows[] = {
        {{"AES128-SHA", 0xc0, 0x13, false}, 0, 5 + 16 + 20 + 12},
        {{"AES128-SHA256", 0xc0, 0x27, false}, 0, 5 + 16 + 32 + 16},
        {{"AES256-SHA384", 0xc0, 0x28, false}, 0, 5 + 16 + 48 + 16},
        {{"AES128-SHA256", 0xc0, 0x27, false}, 15,
            5 + 16 + 48 + 16}, // 16 + 15 + 32 + 1 = 64: a whole block more
        {{"AES128-SHA256", 0xc0, 0x27, false}, 14, 5 + 16 + 48}, // 63 + 1 byte of padding
        {{"AES128-SHA256 etm", 0xc0, 0x27, true}, 15, 5 + 16 + 32 + 32}, // 16 + 15 + 1 = 32: one block more
        {{"AES128-SHA256", 0xc0, 0x27, false}, 16384, 5 + 16 + 16384 + 32 + 16},
        {{"AES128-SHA TLS 1.0", 0xc0, 0x13, false, {3, 1}}, 0, 5 + 20 + 12},
        {{"AES128-GCM", 0xc0, 0x2f, false}, 0, 5 + 8 + 16},
        {{"AES128-GCM", 0xc0, 0x2f, false}, 16384, 5 + 8 + 16384 + 16},
        {{"CHACHA20-POLY1305", 0xcc, 0xa8, false}, 0, 5 + 16},
    };
    for (const Row& row : rows) {
        Connection conn(row.suite);
        ASSERT_TRUE(conn.Ok());
        EXPECT_EQ(TirnSSL_GetOutputSize(conn.get(), row.n), row.size) << row.suite.name << " n = " << row.n;
    }
    Connection conn(kFamilies[0].suite);
    EXPECT_EQ(TirnSSL_GetOutputSize(conn.get(), 16385), TIRNSSL_ERR_INPUT_TOO_LARGE);
    EXPECT_EQ(TirnSSL_GetOutputSize(conn.get(), -1), TC_ERR_BAD_ARG);
    EXPECT_EQ(TirnSSL_GetOutputSize(nullptr, 0), TC_ERR_BAD_ARG);
    // Comes last because it changes the connection: from here on even a valid length is refused.
    conn->handshakeState = 0;
    EXPECT_EQ(TirnSSL_GetOutputSize(conn.get(), 0), TC_ERR_BAD_ARG) << "before the handshake is done";
}

// RFC 8439 2.8.2: the ChaCha20-Poly1305 AEAD of the record cipher (one-time
// key from block 0, data from block 1, the AEAD tag) with the vector's
// inputs; and the open refuses the vector with its tag changed.
TEST(RecordProtection, Rfc8439AeadVector)
{
    const Bytes key = FromHex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    const Bytes nonce = FromHex("070000004041424344454647");
    const Bytes ad = FromHex("50515253c0c1c2c3c4c5c6c7");
    // 114 bytes, which is one 64-byte ChaCha20 block and 50 bytes of the next, so the block
    // counter has to advance. Neither this length nor the 12 bytes of additional data is a
    // multiple of 16, so the tag also depends on the zero fill between the parts.
    const std::string text
        = "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for "
          "the future, sunscreen would be it.";
    const Bytes cipher = FromHex("d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca"
                                 "9671282fafb69da92728b1a71de0a9e060"
                                 "b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b"
                                 "4831d7bc3ff4def08e4b7a9de576d26586"
                                 "cec64b6116");
    const Bytes tag = FromHex("1ae10b594f09e26a7e902ecbd0600691");

    ChaChaState chacha = {};
    Poly1305State poly = {};
    ASSERT_EQ(tc_Chacha_SetKey(&chacha, key.data(), 32), 0);
    const auto* plain = reinterpret_cast<const uint8_t*>(text.data());
    const auto size = static_cast<uint32_t>(text.size());
    Bytes out(size), back(size);
    uint8_t got[16];
    ASSERT_EQ(tirn::ChaChaPolySeal(
                  &chacha, &poly, false, nonce.data(), ad.data(), 12, plain, out.data(), size, got),
        0);
    EXPECT_EQ(ToHex(out), ToHex(cipher));
    EXPECT_EQ(ToHex(got, 16), ToHex(tag));
    // Runs on the states the seal has just used, with the key set only once; the nonce passed in
    // must be enough to start over.
    ASSERT_EQ(tirn::ChaChaPolyOpen(&chacha, &poly, false, nonce.data(), ad.data(), 12, cipher.data(),
                  back.data(), size, tag.data()),
        0);
    EXPECT_EQ(std::string(back.begin(), back.end()), text);

    Bytes bad = tag;
    bad[15] ^= 1;
    // The successful open left the text in this buffer. It is cleared so that the last check can
    // tell whether the refused open wrote anything.
    std::fill(back.begin(), back.end(), 0);
    EXPECT_EQ(tirn::ChaChaPolyOpen(&chacha, &poly, false, nonce.data(), ad.data(), 12, cipher.data(),
                  back.data(), size, bad.data()),
        TIRNSSL_ERR_VERIFY_MAC);
    EXPECT_EQ(back, Bytes(size, 0)) << "nothing decrypted under a wrong tag";
}

// The padding checks at every pad length, with each byte of the padding
// changed in turn: any change fails, and the byte just in front of the
// padding is no part of it.
TEST(RecordProtection, EveryPaddingByteCounts)
{
    for (int pad = 0; pad < 256; pad++) {
        // With 0 bytes in front, the padding starts at the first byte of the buffer, which is the
        // tightest case for the scan.
        for (int before : {0, 1, 7, 40}) {
            Bytes plain(static_cast<size_t>(before), 0x99);
            // A pad length of p means p + 1 bytes of value p: pad 3 after 7 bytes gives 11 bytes,
            // the last four of them 3.
            plain.insert(plain.end(), static_cast<size_t>(pad) + 1, static_cast<uint8_t>(pad));
            const int n = static_cast<int>(plain.size());
            ASSERT_EQ(tirn::CheckEtmPadding(plain.data(), n), 0) << "pad " << pad << " after " << before;
            // Stops before the last byte, which is the pad length itself; changing that would
            // describe another padding and not a damaged one.
            for (int at = before; at < n - 1; at++) {
                plain[static_cast<size_t>(at)] ^= 0x20;
                ASSERT_EQ(tirn::CheckEtmPadding(plain.data(), n), TIRNSSL_ERR_DECRYPT)
                    << "pad " << pad << " at " << at;
                plain[static_cast<size_t>(at)] ^= 0x20;
            }
            if (before > 0) {
                // The value differs from the padding for every pad, also at 255, where it wraps to
                // 0.
                plain[static_cast<size_t>(before) - 1] = static_cast<uint8_t>(pad + 1);
                EXPECT_EQ(tirn::CheckEtmPadding(plain.data(), n), 0) << "pad " << pad;
            }
        }
        // One byte short: pad bytes of value pad, where pad + 1 are needed. Pad 0 is left out
        // because the buffer would be empty.
        Bytes tooLong(static_cast<size_t>(pad), static_cast<uint8_t>(pad));
        if (pad > 0) {
            EXPECT_EQ(tirn::CheckEtmPadding(tooLong.data(), pad), TIRNSSL_ERR_DECRYPT) << "pad " << pad;
        }
    }
}

TEST(RecordProtection, MacThenEncryptPaddingAndMacAtEveryPadLength)
{
    Connection conn({"AES128-SHA256", 0xc0, 0x27, false});
    ASSERT_TRUE(conn.Ok());
    const int mac = 32;
    const Bytes content = Content(21, 3);
    for (int pad = 0; pad < 256; pad++) {
        Bytes plain = content;
        plain.resize(content.size() + mac);
        // Kept from before the MAC is made and put back before each check, so that every MAC is
        // computed over the same sequence number even if a call moves it on.
        const tirn::SequenceNumber seq = conn->keys.readSeq;
        ASSERT_EQ(
            conn->macHook(conn.get(), plain.data() + content.size(), content.data(), 21, -1, 23, 1, 1), 0);
        plain.insert(plain.end(), static_cast<size_t>(pad) + 1, static_cast<uint8_t>(pad));
        const int n = static_cast<int>(plain.size());
        const auto check = [&] {
            conn->keys.readSeq = seq;
            return tirn::CheckPaddingAndMac(conn.get(), plain.data(), plain.back(), mac, n, 23);
        };
        ASSERT_EQ(check(), 0) << "pad " << pad;
        // Each byte of MAC and padding in turn; a pad length that claims
        // the MAC and content too.
        for (int at = 21; at < n - 1; at++) {
            plain[static_cast<size_t>(at)] ^= 0x04;
            ASSERT_EQ(check(), TIRNSSL_ERR_VERIFY_MAC) << "pad " << pad << " at " << at;
            plain[static_cast<size_t>(at)] ^= 0x04;
        }
        // The claimed length is pad + 53, so with its length byte the padding would cover the
        // whole plaintext: for pad 0, all 54 bytes. From pad 203 on the value is held at 255. Pad
        // 255 is skipped because its last byte would not change.
        if (pad < 255) {
            plain.back() = static_cast<uint8_t>(pad + 21 + mac < 256 ? pad + 21 + mac : 255);
            EXPECT_EQ(check(), TIRNSSL_ERR_VERIFY_MAC) << "pad " << pad;
        }
    }
}
