// The record MAC: header and sequence numbers, the MAC hook against an
// outside HMAC, and the constant-time CBC form against the plain HMAC with
// its compression-call count.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hex.h"
#include "keys/ct_hmac.h"
#include "keys/record_mac.h"
#include "keys_fixture.h"
#include "process.h"
#include "tirncrypt/error.h"
#include "tirncrypt/hmac.h"
#include "tirnssl/keys.h"

using tirntest::Bytes;
using tirntest::FromHex;
using tirntest::ToHex;

namespace {

// macSz is both the length of the MAC key the tests build and the number of output bytes they
// compare.
struct MacCase {
    const char* name;
    HashType type;
    uint32_t macSz;
};
const MacCase kMacs[] = {
    {"SHA-1", TC_HASH_TYPE_SHA, 20},
    {"SHA-256", TC_HASH_TYPE_SHA256, 32},
    {"SHA-384", TC_HASH_TYPE_SHA384, 48},
};

// Successive bytes step by 31, which is odd, so 256 neighbouring bytes all differ, and i >> 8
// shifts the next run. With seed 7 the bytes start 7, 38, 69, and byte 256 is 8 rather than 7
// again, so a read off by one whole 256-byte run still changes the MAC.
Bytes Pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(seed + 31 * i + (i >> 8));
    return b;
}

// The reference MAC goes through the streaming HMAC calls, with header and data as two updates.
// Only n bytes of data are hashed, so a caller can pass a whole CBC record and its content size,
// and the MAC and padding behind the content stay out.
Bytes PlainHmac(HashType type, const Bytes& key, const uint8_t* header, const uint8_t* data, uint32_t n)
{
    HmacState h;
    Bytes out(static_cast<size_t>(tc_HmacDigestSize(type)));
    EXPECT_EQ(tc_HmacInit(&h, nullptr, -2), 0);
    EXPECT_EQ(tc_HmacSetKey(&h, type, key.data(), static_cast<uint32_t>(key.size())), 0);
    EXPECT_EQ(tc_HmacUpdate(&h, header, tirn::kMacHeaderSize), 0);
    EXPECT_EQ(tc_HmacUpdate(&h, data, n), 0);
    EXPECT_EQ(tc_HmacFinal(&h, out.data()), 0);
    return out;
}

// A decrypted CBC record: content, MAC, pad + 1 bytes of the pad value.
Bytes CbcRecord(uint32_t contentSz, uint32_t macSz, uint32_t pad)
{
    // The MAC field is filled with pattern bytes, not a valid MAC. The tests compare computed
    // digests and never check the one in the record.
    Bytes r = Pattern(contentSz + macSz, 7);
    // The extra byte is the padding length itself: pad 0 still appends one 0x00, and pad 255
    // appends 256 bytes of 0xff.
    r.insert(r.end(), pad + 1, static_cast<uint8_t>(pad));
    return r;
}

// Sequence number, type and version are fixed, so between two records only the size field differs.
void Header(uint8_t* h, uint32_t size)
{
    const uint8_t seq[8] = {0, 0, 0, 1, 2, 3, 4, 5};
    tirn::WriteMacHeader(h, seq, 23, tirn::Tls12Version(), size);
}

// Counts the compression calls of a digest.
template <typename H>
struct Counting : H {
    // One counter exists per digest type H and it outlives a call, so it has to be cleared before
    // a measurement.
    static inline long calls = 0;
    // This hides H::Blocks by name, so only code instantiated with Counting<H> is counted. A
    // single call over n blocks adds n, which makes the total independent of how the blocks are
    // grouped into calls.
    static void Blocks(typename H::Word* cv, const uint8_t* p, size_t n)
    {
        calls += static_cast<long>(n);
        H::Blocks(cv, p, n);
    }
};

// Calls the RecordHmac template directly, because the run-time entry point takes a hash type and
// leaves no way to put in the counting digest.
template <typename H>
long CountedMac(const Bytes& key, const uint8_t* header, const Bytes& record, uint32_t readable, uint32_t contentSz,
                uint8_t* out)
{
    Counting<H>::calls = 0;
    tirn::ctmac::RecordHmac<Counting<H>>(key.data(), static_cast<uint32_t>(key.size()), header, record.data(),
                                         readable, contentSz, out);
    return Counting<H>::calls;
}

} // namespace

TEST(ConstantTimeMac, EqualsPlainHmacForEveryPadding)
{
    // The lengths sit on both sides of a 64-byte block, with an empty record and the 16384-byte
    // TLS maximum at the ends. Three hashes, nine lengths and 256 paddings make 6912 records.
    const uint32_t lengths[] = {0, 1, 55, 56, 63, 64, 100, 1000, 16384};
    for (const MacCase& m : kMacs) {
        const Bytes key = Pattern(m.macSz, 99);
        for (uint32_t len : lengths) {
            for (uint32_t pad = 0; pad <= 255; pad++) {
                SCOPED_TRACE(std::string(m.name) + " length " + std::to_string(len) + " pad " +
                             std::to_string(pad));
                const Bytes rec = CbcRecord(len, m.macSz, pad);
                uint8_t h[tirn::kMacHeaderSize];
                Header(h, len);
                uint8_t out[64];
                // The readable size is the record without the MAC and the final padding length
                // byte, the most the content could be. For SHA-1, length 100 and pad 15 the record
                // has 136 bytes, and 136 - 20 - 1 = 115 = len + pad.
                ASSERT_EQ(tirn::ConstantTimeRecordHmac(m.type, key.data(), m.macSz, h, rec.data(), len + pad, len,
                                                       out),
                          0);
                ASSERT_EQ(ToHex(out, m.macSz), ToHex(PlainHmac(m.type, key, h, rec.data(), len)));
            }
        }
    }
}

// For a record of a given length the padding is secret: every padding must
// cost the same compression calls (and give the right MAC).
TEST(ConstantTimeMac, SameCompressionCallsForEveryPadding)
{
    // These are readable sizes, content plus pad. From 255 upwards all 256 paddings fit, and at
    // 255 the largest one leaves empty content.
    const uint32_t recordLengths[] = {255, 256, 300, 447, 1000, 4096 + 17, 16384 + 255};
    // The unnamed first argument only carries the digest type into the lambda; its value is not
    // used.
    const auto check = [&]<typename H>(H, const MacCase& m) {
        const Bytes key = Pattern(m.macSz, 3);
        for (uint32_t readable : recordLengths) {
            // A count cannot be negative, so -1 marks that pad 0 has yet to set the baseline.
            long expected = -1;
            for (uint32_t pad = 0; pad <= 255 && pad <= readable; pad++) {
                SCOPED_TRACE(std::string(m.name) + " readable " + std::to_string(readable) + " pad " +
                             std::to_string(pad));
                // Content shrinks as the padding grows, so the record keeps its size: readable 300
                // gives content 300 at pad 0 and 45 at pad 255.
                const uint32_t content = readable - pad;
                const Bytes rec = CbcRecord(content, m.macSz, pad);
                uint8_t h[tirn::kMacHeaderSize];
                Header(h, content);
                uint8_t out[64];
                const long calls = CountedMac<H>(key, h, rec, readable, content, out);
                if (expected < 0)
                    expected = calls;
                ASSERT_EQ(calls, expected);
                // The MAC is checked as well, since a steady call count alone would also pass for
                // a wrong result.
                ASSERT_EQ(ToHex(out, m.macSz), ToHex(PlainHmac(m.type, key, h, rec.data(), content)));
            }
        }
    };
    // The kMacs index must name the same hash as the digest type, or the key length and the
    // reference HMAC would not match.
    check(tirn::ctmac::Sha1Digest{}, kMacs[0]);
    check(tirn::ctmac::Sha256Digest{}, kMacs[1]);
    check(tirn::ctmac::Sha384Digest{}, kMacs[2]);
}

TEST(ConstantTimeMac, RefusesWhatItCannotDo)
{
    const Bytes key(32, 1);
    const Bytes rec(64, 0);
    uint8_t h[tirn::kMacHeaderSize] = {};
    uint8_t out[64];
    // Each of the three calls has one unacceptable argument: an unsupported hash, a size one above
    // the limit, then a null record.
    EXPECT_EQ(tirn::ConstantTimeRecordHmac(TC_HASH_TYPE_MD5, key.data(), 16, h, rec.data(), 10, 5, out),
              TC_ERR_BAD_ARG);
    // The buffer holds only 64 bytes, so the size has to be refused before any data is read.
    EXPECT_EQ(tirn::ConstantTimeRecordHmac(TC_HASH_TYPE_SHA256, key.data(), 32, h, rec.data(),
                                           tirn::kMaxMacData + 1, 5, out),
              TC_ERR_BAD_ARG);
    EXPECT_EQ(tirn::ConstantTimeRecordHmac(TC_HASH_TYPE_SHA256, key.data(), 32, h, nullptr, 10, 5, out),
              TC_ERR_BAD_ARG);
}

class RecordMac : public tirntest::KeysConnection {};

// The hook's MAC over header || data against Python's hmac, for writing and
// for verifying, on both sides: catches header layout, secret direction and
// hash choice.
TEST_F(RecordMac, HookMatchesPythonHmac)
{
    const std::string py = tirntest::Python();
    if (py.empty())
        TIRN_MISSING() << "no python3";
    // The two suite bytes select the hash that hashlib is asked for by name. Between them the rows
    // cover client and server, both writing and verifying.
    struct Case {
        uint8_t b0, b1;
        const char* hash;
        bool server;
        int verify;
    } cases[] = {
        {0xc0, 0x13, "sha1", false, 0},   {0xc0, 0x13, "sha1", true, 1},    {0xc0, 0x27, "sha256", false, 1},
        {0xc0, 0x27, "sha256", true, 0}, {0xc0, 0x28, "sha384", false, 0}, {0xc0, 0x28, "sha384", true, 1},
    };
    std::string script = "import hmac,hashlib\n";
    std::vector<std::string> ours;
    for (const Case& c : cases) {
        UseSuite(c.b0, c.b1);
        if (c.server)
            BeServer();
        else
            BeClient();
        // The two secrets differ, so taking the wrong direction's secret changes the MAC. 48 bytes
        // are enough for the longest key used, SHA-384's.
        const Bytes cw = Pattern(48, 1);
        const Bytes sw = Pattern(48, 2);
        memcpy(conn->keys.clientWriteMacSecret, cw.data(), cw.size());
        memcpy(conn->keys.serverWriteMacSecret, sw.data(), sw.size());
        // Both counters are set again for each case because the hook advances the one it uses;
        // distinct values expose a mix-up.
        conn->keys.readSeq = {0x01020304, 0x05060708};
        conn->keys.writeSeq = {0x0a0b0c0d, 0x0e0f1011};
        const Bytes data = Pattern(300, 5);
        uint8_t out[64];
        ASSERT_EQ(conn->macHook(conn, out, data.data(), 300, -1, 22, c.verify, c.verify), 0);
        const uint32_t hs = conn->cipherSpec.hashSize;
        ours.push_back(ToHex(out, hs));
        // The peer's secret when verifying: a server verifies what the client wrote.
        const bool clientSecret = c.server == (c.verify == 1);
        const std::string seq = c.verify ? "0102030405060708" : "0a0b0c0d0e0f1011";
        // The client's secret applies when a client writes or a server verifies, cut to the hash
        // size. The message spells out the header by hand: sequence number, 16 for type 22,
        // version 0303, and 012c for 300 bytes. Python's fromhex skips the space inside it.
        script += "k=bytes.fromhex('" + ToHex(Bytes((clientSecret ? cw : sw).begin(),
                                                    (clientSecret ? cw : sw).begin() + hs)) +
                  "')\nm=bytes.fromhex('" + seq + "16030301 2c" + ToHex(data) + "')\nprint(hmac.new(k,m,hashlib." +
                  c.hash + ").hexdigest())\n";
    }
    tirntest::ScratchDir dir;
    const tirntest::CommandResult r = tirntest::RunCommand(py + " " + dir.Write("mac.py", script));
    ASSERT_EQ(r.status, 0);
    std::string expected;
    // Python's print ends each digest with a newline, so ours are joined the same way and all six
    // are compared at once.
    for (const std::string& o : ours)
        expected += o + "\n";
    EXPECT_EQ(r.output, expected);
}

// The verifying hook with a padding length takes the constant-time path;
// it must give the writer's MAC for the same content and sequence number.
TEST_F(RecordMac, VerifyingFormAgreesWithWritingForm)
{
    for (const auto& [b0, b1] : {std::pair{0xc0, 0x13}, {0xc0, 0x27}, {0xc0, 0x28}}) {
        UseSuite(static_cast<uint8_t>(b0), static_cast<uint8_t>(b1));
        const uint32_t hs = conn->cipherSpec.hashSize;
        // One secret serves both halves, as the client writes with it and the server verifies with
        // it.
        memcpy(conn->keys.clientWriteMacSecret, Pattern(64, 9).data(), 64);
        BeServer(); // a server verifies with the client's secret
        for (uint32_t pad : {0u, 1u, 15u, 200u, 255u}) {
            const Bytes rec = CbcRecord(777, hs, pad);
            uint8_t written[64];
            uint8_t verified[64];
            BeClient();
            // The MAC covers the sequence number, so writer and verifier must start from the same
            // value, and it is set anew for each padding because the calls move it on.
            conn->keys.writeSeq = {0, 41};
            ASSERT_EQ(conn->macHook(conn, written, rec.data(), 777, -1, 23, 0, 0), 0);
            BeServer();
            conn->keys.readSeq = {0, 41};
            ASSERT_EQ(conn->macHook(conn, verified, rec.data(), 777, static_cast<int>(pad), 23, 1, 1), 0);
            EXPECT_EQ(ToHex(written, hs), ToHex(verified, hs)) << "pad " << pad;
        }
    }
}

// A padding byte larger than the record allows makes the size negative; the
// hook must stay inside the record (ASan watches) and give some MAC.
TEST_F(RecordMac, BogusPaddingStaysInsideTheRecord)
{
    UseSuite(0xc0, 0x13);
    for (uint32_t len : {21u, 32u, 100u}) {
        // The heap buffer has exactly len bytes, so a read past its end is one ASan can report.
        Bytes rec(len, 0xff);
        const int pad = 255;
        // For len 100 this is 100 - 20 - 255 - 1 = -176, which wraps to 4294967120. The 20 is the
        // SHA-1 MAC; len 21 is a record of just a MAC and one padding byte.
        const uint32_t size = len - 20 - static_cast<uint32_t>(pad) - 1; // wraps
        uint8_t out[20];
        // Success is expected even here, and no digest is compared since such a size has no
        // meaningful MAC.
        EXPECT_EQ(conn->macHook(conn, out, rec.data(), size, pad, 23, 1, 1), 0);
    }
}

TEST_F(RecordMac, EveryCallTakesOneSequenceNumberOfItsDirection)
{
    UseSuite(0xc0, 0x2f);
    // The low word is at its maximum, so one increment has to carry into the high word: {0,
    // 0xffffffff} becomes {1, 0}.
    conn->keys.readSeq = {0, 0xffffffff};
    conn->keys.writeSeq = {7, 8};
    uint8_t h[tirn::kMacHeaderSize];
    ASSERT_EQ(TirnSSL_BuildMacHeader(conn, h, 0x1234, 23, 1), 0);
    // The header holds the number from before the increment, then type 17 (23), version 0303 and
    // size 1234.
    EXPECT_EQ(ToHex(h, sizeof h), "00000000ffffffff17030312" "34");
    EXPECT_EQ(conn->keys.readSeq.hi, 1u);
    EXPECT_EQ(conn->keys.readSeq.lo, 0u);
    EXPECT_EQ(conn->keys.writeSeq.lo, 8u);

    // The counters must survive the change of suite: the values expected below continue from 8 and
    // 0.
    UseSuite(0xc0, 0x27);
    uint8_t mac[32];
    const uint8_t data[3] = {1, 2, 3};
    ASSERT_EQ(conn->macHook(conn, mac, data, 3, -1, 23, 0, 0), 0);
    EXPECT_EQ(conn->keys.writeSeq.lo, 9u);
    ASSERT_EQ(conn->macHook(conn, mac, data, 3, -1, 23, 1, 1), 0);
    // Pad 0 takes the constant-time path and the call before it the plain one; each must use up
    // one read number, giving 2.
    ASSERT_EQ(conn->macHook(conn, mac, data, 3, 0, 23, 1, 1), 0);
    EXPECT_EQ(conn->keys.readSeq.lo, 2u);
    EXPECT_EQ(conn->keys.writeSeq.lo, 9u);

    EXPECT_EQ(TirnSSL_BuildMacHeader(nullptr, h, 1, 23, 1), TC_ERR_BAD_ARG);
    EXPECT_EQ(TirnSSL_BuildMacHeader(conn, nullptr, 1, 23, 1), TC_ERR_BAD_ARG);
}

TEST_F(RecordMac, HashTypeAndSecretQueries)
{
    // Algorithm values without a MAC hash give -1, while a null connection gives the bad-argument
    // error instead.
    const std::pair<uint8_t, int> rows[] = {{1, TC_HASH_TYPE_MD5},    {2, TC_HASH_TYPE_SHA}, {3, -1},
                                            {4, TC_HASH_TYPE_SHA256}, {5, TC_HASH_TYPE_SHA384}, {6, -1},
                                            {0, -1},                  {255, -1}};
    for (const auto& [mac, type] : rows) {
        conn->cipherSpec.macAlgorithm = mac;
        EXPECT_EQ(TirnSSL_GetMacHashType(conn), type) << int(mac);
    }
    EXPECT_EQ(TirnSSL_GetMacHashType(nullptr), TC_ERR_BAD_ARG);

    // client: writes with its own secret, verifies with the server's
    EXPECT_EQ(TirnSSL_MacSecret(conn, 0), conn->keys.clientWriteMacSecret);
    // Pointers are compared, so the query must return the connection's own field and not a copy.
    EXPECT_EQ(TirnSSL_MacSecret(conn, 1), conn->keys.serverWriteMacSecret);
    BeServer();
    EXPECT_EQ(TirnSSL_MacSecret(conn, 0), conn->keys.serverWriteMacSecret);
    EXPECT_EQ(TirnSSL_MacSecret(conn, 1), conn->keys.clientWriteMacSecret);
    EXPECT_EQ(TirnSSL_MacSecret(nullptr, 0), nullptr);
}

// The SSL 3.0 MAC every connection starts with, against a model of its
// definition: hash(secret || pad2 || hash(secret || pad1 || seq || type ||
// length || data)).
TEST_F(RecordMac, Ssl3MacMatchesItsDefinition)
{
    const std::string py = tirntest::Python();
    if (py.empty())
        TIRN_MISSING() << "no python3";
    EXPECT_EQ(conn->macHook, tirn::Ssl3RecordMac);
    std::string script = "import hashlib\n";
    std::string ours;
    for (const auto& [mac, name, sz, padSz] : {std::tuple{1, "md5", 16, 48}, {2, "sha1", 20, 40}}) {
        // No suite is applied in this test, so the MAC algorithm and pad size are set by hand.
        conn->cipherSpec.macAlgorithm = static_cast<uint8_t>(mac);
        conn->cipherSpec.padSize = static_cast<uint8_t>(padSz);
        memcpy(conn->keys.clientWriteMacSecret, Pattern(64, 4).data(), 64);
        conn->keys.writeSeq = {0, 5};
        const Bytes data = Pattern(70, 8);
        uint8_t out[20];
        ASSERT_EQ(tirn::Ssl3RecordMac(conn, out, data.data(), 70, -1, 23, 0, 0), 0);
        ours += ToHex(out, static_cast<size_t>(sz)) + "\n";
        const std::string k = ToHex(Pattern(64, 4).data(), static_cast<size_t>(sz));
        // The hashed bytes are sequence number 5, type 17 (23) and length 0046 (70); unlike the
        // TLS header there is no version. The doubled backslashes leave the \x36 and \x5c escapes
        // for Python to read.
        script += std::string("H=hashlib.") + name + "\nk=bytes.fromhex('" + k + "')\np=" + std::to_string(padSz) +
                  "\ni=H(k+b'\\x36'*p+bytes.fromhex('000000000000000517""0046" + ToHex(data) +
                  "')).digest()\nprint(H(k+b'\\x5c'*p+i).hexdigest())\n";
    }
    tirntest::ScratchDir dir;
    const tirntest::CommandResult r = tirntest::RunCommand(py + " " + dir.Write("ssl3.py", script));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.output, ours);
}
