// TLS 1.3 key shares: Wycheproof ECDH points through the shared-secret
// step, FFDHE against `openssl pkeyutl -derive`, bad peer values, the
// server's choice and HelloRetryRequest decision, and both sides agreeing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "alloc.h"
#include "hex.h"
#include "keys/groups.h"
#include "keys/key_schedule13.h"
#include "keys/key_share.h"
#include "process.h"
#include "tirncrypt/dh.h"
#include "tirncrypt/ecc.h"
#include "tirncrypt/error.h"
#include "tirnssl/error.h"
#include "tirnssl/ssl.h"
#include "tls13_conn.h"
#include "vectors.h"

using namespace tirntest;

namespace {

// Head of the connection's list of key share slots, kept in the data of its key_share extension.
// Null stands for two cases: no such extension, or one whose list is empty. The tests that need to
// tell them apart call FindExtension themselves.
tirn::KeyShareSlot* Slots(SslConnection* conn)
{
    tirn::TlsExtension* node = tirn::FindExtension(conn->handshake.extensions, tirn::ExtensionType::kKeyShare);
    return node != nullptr ? static_cast<tirn::KeyShareSlot*>(node->data) : nullptr;
}

size_t SlotCount(SslConnection* conn)
{
    size_t n = 0;
    for (tirn::KeyShareSlot* s = Slots(conn); s != nullptr; s = s->next)
        n++;
    return n;
}

Bytes Cat2(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A copy of the secret as far as preMasterSz says it is filled, so it stays valid when the
// connection goes away and a wrong length shows up as a mismatch.
Bytes PreMaster(SslConnection* conn)
{
    return Bytes(conn->secrets->preMaster, conn->secrets->preMaster + conn->secrets->preMasterSz);
}

// Our slot for the group holding the given private scalar, and the peer's
// bytes: the key_share form Wycheproof's ecpoint files use.
int EcdhThroughKeyShare(SslConnection* conn, uint16_t group, int curveId, const Bytes& priv, const Bytes& peer)
{
    tirn::KeyShareSlot* slot = nullptr;
    // The length parameter is 16 bits wide. The clamp keeps an overlong vector overlong: without
    // it 65536 bytes would wrap to a length of 0.
    const uint16_t len = static_cast<uint16_t>(std::min<size_t>(peer.size(), 0xffff));
    // A zero length with a null pointer is also the form the other tests use to make a share of
    // our own, so an empty peer value goes down that path rather than being stored as peer bytes.
    int ret = tirn::UseKeyShare(conn, group, len, peer.empty() ? nullptr : peer.data(), &slot);
    if (ret != 0)
        return ret;
    void* key = nullptr;
    EXPECT_EQ(tirn::AllocKeyObject(conn, tirn::kKeyEcc, &key), 0);
    EXPECT_EQ(tc_EccImportPrivateKeyForCurve(priv.data(), static_cast<uint32_t>(priv.size()), nullptr, 0,
                                             static_cast<EccKey*>(key), curveId),
              0);
    // The slot may already hold a key, so the old one is released before the pointer is
    // overwritten. From here the slot holds the imported key, and the secret is computed with the
    // vector's scalar instead of a random one.
    tirn::ReleaseKeyObject(tirn::kKeyEcc, &slot->key);
    slot->key = key;
    return tirn::ComputeKeyShareSecret(conn, slot);
}

// Cuts leading zero bytes only while the value is longer than size. With size 32, a 33-byte scalar
// starting 00 becomes 32 bytes, a 32-byte one starting 00 keeps its zero, and a 33-byte one with a
// nonzero first byte stays too long.
Bytes StripLeadingZero(Bytes b, size_t size)
{
    while (b.size() > size && b.front() == 0)
        b.erase(b.begin());
    return b;
}

// Runs each vector of the file on a server connection of its own and hands the outcome to the
// tally, which judges it once at the end. The size is the scalar length in bytes; group is the
// number used in TLS and curveId the library's own name for the same curve, so the two must be
// passed as a matching pair.
void RunWycheproofEcdh(const char* file, uint16_t group, int curveId, size_t size)
{
    TIRN_LOAD_WYCHEPROOF_OR_SKIP(json, file);
    WycheproofTally tally(file, json, {tirntest::kRejectsCompressed});
    for (const Json& g : json["testGroups"]) {
        for (const Json& t : g["tests"]) {
            // A new connection per vector: the stage and slot checks below would otherwise see
            // what the vector before left behind.
            Tls13Conn c(false);
            const Bytes peer = HexField(t, "public");
            const Bytes priv = StripLeadingZero(HexField(t, "private"), size);
            const int ret = EcdhThroughKeyShare(c.get(), group, curveId, priv, peer);
            bool accepted = ret == 0;
            std::string detail = "code " + std::to_string(ret);
            if (accepted) {
                // A return of 0 is not enough. The secret must equal the expected bytes and the
                // key schedule must have moved to the shared-secret stage; a wrong secret is
                // recorded as not accepted.
                accepted = ToHex(PreMaster(c.get())) == ToHex(HexField(t, "shared")) &&
                           c->secrets->tls13Stage == tirn::kStageSharedSecret;
                detail = "secret " + ToHex(PreMaster(c.get()));
            } else {
                // refused with the bad-peer-key code, and nothing kept
                if (ret != TIRNSSL_ERR_ECC_PEER_KEY)
                    detail += " (expected -352)", accepted = true;
                EXPECT_EQ(c->secrets->tls13Stage, tirn::kStageNone) << t["tcId"];
            }
            // These hold after success and after refusal alike: the compute step leaves neither
            // the peer's key nor our own in the slot, and no peer key on the connection.
            EXPECT_EQ(Slots(c.get())->peerKey, nullptr);
            EXPECT_EQ(Slots(c.get())->key, nullptr);
            EXPECT_EQ(c->handshake.peerEccKey, nullptr);
            tally.Record(t, accepted, detail);
        }
    }
    tally.Check();
}

// A DER SubjectPublicKeyInfo of an ffdhe2048 public value, in the form
// openssl writes one (dhKeyAgreement with p and g).
Bytes DerLength(size_t n)
{
    // DER short form: lengths below 128 are a single byte. Longer ones are written as 82 and two
    // big-endian bytes, so 257 gives 82 01 01. Lengths above 65535 do not fit this form.
    if (n < 0x80)
        return {static_cast<uint8_t>(n)};
    return {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
}

Bytes Der(uint8_t tag, const Bytes& content)
{
    Bytes out{tag};
    const Bytes len = DerLength(content.size());
    out.insert(out.end(), len.begin(), len.end());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// Encodes a big-endian unsigned value, which must have at least one byte. DER integers are signed
// and minimal: a leading zero goes only if the next byte is below 0x80, and one is put in front if
// the top bit is set. So 00 00 85 loses one zero and is written 02 02 00 85, while 85 alone gains
// one and gives the same bytes.
Bytes DerInteger(Bytes v)
{
    while (v.size() > 1 && v[0] == 0 && v[1] < 0x80)
        v.erase(v.begin());
    if (v[0] >= 0x80)
        v.insert(v.begin(), 0);
    return Der(0x02, v);
}

// Builds SEQUENCE { SEQUENCE { OID, SEQUENCE { p, g } }, BIT STRING { INTEGER y } } from the
// inside out, because each DER header needs the finished length of its content.
Bytes FfdheSpki(const Bytes& y)
{
    const DhGroupParams* p = tc_DhGetFfdhe2048();
    const Bytes prime(p->prime, p->prime + p->primeLength);
    Bytes params = DerInteger(prime);
    const Bytes g = DerInteger({2});
    params.insert(params.end(), g.begin(), g.end());
    Bytes alg = FromHex("06092a864886f70d010301"); // dhKeyAgreement
    const Bytes seq = Der(0x30, params);
    alg.insert(alg.end(), seq.begin(), seq.end());
    // The first content byte of a BIT STRING counts the unused bits in its last byte; the INTEGER
    // fills whole bytes, so it is 0.
    Bytes bits{0};
    const Bytes yi = DerInteger(y);
    bits.insert(bits.end(), yi.begin(), yi.end());
    Bytes spki = Der(0x30, alg);
    const Bytes bs = Der(0x03, bits);
    spki.insert(spki.end(), bs.begin(), bs.end());
    return Der(0x30, spki);
}

// The last INTEGER of openssl's public-key DER: the public value.
Bytes PublicValueOf(const std::string& der)
{
    const Bytes d(der.begin(), der.end());
    // BIT STRING { 00, INTEGER y } closes the structure; y is 256 or 257 bytes
    for (size_t i = d.size() - 256; i-- > 0;) {
        // The pattern 02 82 can also turn up by chance inside the value or the prime. Only a
        // header whose length reaches exactly to the end of the buffer is taken: a 257-byte
        // integer must start 261 bytes before the end, a 256-byte one 260.
        if (d[i] == 0x02 && d[i + 1] == 0x82) {
            const size_t len = (size_t{d[i + 2]} << 8) | d[i + 3];
            if (i + 4 + len == d.size()) {
                Bytes y(d.begin() + static_cast<long>(i + 4), d.end());
                // Brings the integer to the fixed 256 bytes a key share carries: the sign byte of
                // a 257-byte integer is dropped, a shorter value is padded with zeros on the left.
                while (y.size() > 256)
                    y.erase(y.begin());
                y.insert(y.begin(), 256 - y.size(), 0);
                return y;
            }
        }
    }
    return {};
}

// The exit status is not looked at here; a file that could not be read shows up in the caller's
// comparison.
Bytes ReadFile(const std::string& path)
{
    CommandResult r = RunCommand("cat '" + path + "'");
    return Bytes(r.output.begin(), r.output.end());
}

} // namespace

TEST(KeyShareVectors, WycheproofP256)
{
    RunWycheproofEcdh("ecdh_secp256r1_ecpoint_test.json", 23, TC_ECC_SECP256R1, 32);
}

TEST(KeyShareVectors, WycheproofP384)
{
    RunWycheproofEcdh("ecdh_secp384r1_ecpoint_test.json", 24, TC_ECC_SECP384R1, 48);
}

TEST(KeyShareVectors, WycheproofP521)
{
    // 521 bits do not fill whole bytes: 66 bytes are 528 bits, so the scalar has seven spare bits
    // at the top.
    RunWycheproofEcdh("ecdh_secp521r1_ecpoint_test.json", 25, TC_ECC_SECP521R1, 66);
}

TEST(KeyShareVectors, FfdheEqualsOpensslDeriveWithALeadingZeroCase)
{
    if (!HaveProgram("openssl"))
        TIRN_MISSING() << "openssl not found";
    ScratchDir dir;
    const std::string a = dir.Path() + "/a.pem";
    ASSERT_EQ(RunCommand("openssl genpkey -algorithm DH -pkeyopt group:ffdhe2048 -out " + a + " 2>/dev/null").status,
              0);
    CommandResult pub = RunCommand("openssl pkey -in " + a + " -pubout -outform DER 2>/dev/null");
    ASSERT_EQ(pub.status, 0);
    const Bytes peer = PublicValueOf(pub.output);
    ASSERT_EQ(peer.size(), 256u);

    // Our shares until one meets a secret with a zero first byte (about one
    // in 256): each secret is found through the library, then checked by
    // openssl with our public value as the peer key.
    const DhGroupParams* params = tc_DhGetFfdhe2048();
    DhKey key;
    ASSERT_EQ(tc_DhKeyInit(&key, nullptr, -2), 0);
    // This key only carries the group, p and the one-byte generator; the private value is passed
    // in with each agreement below.
    ASSERT_EQ(tc_DhSetKey(&key, params->prime, 256, params->generator, 1), 0);
    int checked = 0;
    bool zeroSeen = false;
    // Ends once a leading-zero secret has been seen and at least two secrets were checked. At one
    // chance in 256 per try, 4000 tries all miss with a probability of about 2 in ten million.
    for (int tries = 0; tries < 4000 && !(zeroSeen && checked >= 2); tries++) {
        Tls13Conn c(true);
        tirn::KeyShareSlot* slot = nullptr;
        ASSERT_EQ(tirn::UseKeyShare(c.get(), 256, 0, nullptr, &slot), 0);
        ASSERT_EQ(slot->publicSz, 256u);
        EXPECT_LE(slot->keySz, tirn::kFfdhePrivateSize);
        const Bytes ours(slot->publicValue, slot->publicValue + 256);
        uint8_t quick[256];
        uint32_t quickSz = sizeof quick;
        // A cheap look at the secret, with no openssl process started. It reads the slot's private
        // value, so it has to come before the compute step, which lets go of that value.
        ASSERT_EQ(tc_DhAgree(&key, quick, &quickSz, slot->privateValue, static_cast<uint32_t>(slot->keySz),
                             peer.data(), 256),
                  0);
        // The library's agreement drops leading zero bytes and reports the shorter size, which is
        // how the rare case is recognised. TLS 1.3 needs the full 256 bytes, so the key share step
        // has to put the zeros back.
        const bool leadingZero = quickSz < 256;
        if (!leadingZero && checked >= 1)
            continue;
        // A second call for the same group adds the peer's value to the slot that already holds
        // our private value. If it made a new pair instead, openssl's result for the public value
        // saved above would differ.
        ASSERT_EQ(tirn::UseKeyShare(c.get(), 256, 256, peer.data(), &slot), 0);
        ASSERT_EQ(tirn::ComputeKeyShareSecret(c.get(), slot), 0);
        const Bytes secret = PreMaster(c.get());
        ASSERT_EQ(secret.size(), 256u);
        EXPECT_EQ(c->dhKeySz, 256);
        if (leadingZero) {
            EXPECT_EQ(secret[0], 0);
        }
        const Bytes der = FfdheSpki(ours);
        const std::string spki = dir.Write("b.der", std::string(der.begin(), der.end()));
        const std::string out = dir.Path() + "/z.bin";
        // Without dh_pad openssl strips leading zeros from its output, and the case this test
        // looks for would give 255 bytes against our 256.
        ASSERT_EQ(RunCommand("openssl pkeyutl -derive -inkey " + a + " -peerkey " + spki +
                             " -peerform DER -pkeyopt dh_pad:1 -out " + out + " 2>&1")
                      .status,
                  0);
        EXPECT_EQ(ToHex(ReadFile(out)), ToHex(secret));
        checked++;
        zeroSeen = zeroSeen || leadingZero;
    }
    tc_DhKeyFree(&key);
    EXPECT_TRUE(zeroSeen) << "no secret with a leading zero byte in 4000 tries";
}

TEST(KeyShareVectors, BadPeerValuesComputeNothing)
{
    const DhGroupParams* params = tc_DhGetFfdhe2048();
    const Bytes p(params->prime, params->prime + 256);
    Bytes pMinus1 = p;
    // The prime is odd, so taking one from the last byte never borrows from the byte before it.
    pMinus1[255] -= 1;
    Bytes one(256, 0);
    one[255] = 1;
    Bytes two(256, 0);
    two[255] = 2;
    Bytes good256;
    {
        Tls13Conn other(false);
        tirn::KeyShareSlot* s = nullptr;
        ASSERT_EQ(tirn::UseKeyShare(other.get(), 23, 0, nullptr, &s), 0);
        good256.assign(s->publicValue, s->publicValue + s->publicSz);
    }
    Bytes offCurve = good256;
    // The uncompressed point is 04, then X in bytes 1 to 32 and Y in bytes 33 to 64. Flipping the
    // lowest bit of Y keeps the length and prefix right, so only the curve equation can refuse it.
    offCurve[64] ^= 1;
    Bytes compressed(good256.begin(), good256.begin() + 33);
    // Prefix 02 with the X of a real point names a point that exists, whichever sign the original
    // Y had. The refusal is therefore about the compressed form, not about a bad coordinate.
    compressed[0] = 0x02;
    Bytes wrongPrefix = good256;
    wrongPrefix[0] = 0x05;
    struct Row {
        const char* what;
        uint16_t group;
        Bytes peer;
        int code;
    };
    // The code depends on the group as well as the fault: x25519 and the FFDHE groups give the
    // decode error, the rest the ECC peer key error, even for an unknown group. The 257-byte FFDHE
    // row carries the value 2, which lies inside the range between 1 and p-1, so its length alone
    // is at fault.
    const std::vector<Row> rows = {
        {"P-256 point one byte short", 23, Bytes(good256.begin(), good256.end() - 1), TIRNSSL_ERR_ECC_PEER_KEY},
        {"P-256 point one byte long", 23, Cat2(good256, Bytes{0}), TIRNSSL_ERR_ECC_PEER_KEY},
        {"P-384 share given a P-256 point", 24, good256, TIRNSSL_ERR_ECC_PEER_KEY},
        {"point at infinity", 23, Bytes{0}, TIRNSSL_ERR_ECC_PEER_KEY},
        {"compressed point", 23, compressed, TIRNSSL_ERR_ECC_PEER_KEY},
        {"wrong prefix", 23, wrongPrefix, TIRNSSL_ERR_ECC_PEER_KEY},
        {"off the curve", 23, offCurve, TIRNSSL_ERR_ECC_PEER_KEY},
        {"all zero point", 23, Cat2(Bytes{4}, Bytes(64, 0)), TIRNSSL_ERR_ECC_PEER_KEY},
        {"x25519", 29, Bytes(32, 9), TIRNSSL_ERR_PEER_KEY_DECODE},
        {"unknown group", 26, good256, TIRNSSL_ERR_ECC_PEER_KEY},
        {"FFDHE without parameters", 257, Bytes(384, 5), TIRNSSL_ERR_PEER_KEY_DECODE},
        {"FFDHE 255 bytes", 256, Bytes(255, 5), TIRNSSL_ERR_PEER_KEY_DECODE},
        {"FFDHE 257 bytes", 256, Cat2(Bytes{0}, two), TIRNSSL_ERR_PEER_KEY_DECODE},
        {"FFDHE 0", 256, Bytes(256, 0), TIRNSSL_ERR_PEER_KEY_DECODE},
        {"FFDHE 1", 256, one, TIRNSSL_ERR_PEER_KEY_DECODE},
        {"FFDHE p-1", 256, pMinus1, TIRNSSL_ERR_PEER_KEY_DECODE},
        {"FFDHE p", 256, p, TIRNSSL_ERR_PEER_KEY_DECODE},
        {"FFDHE all ones", 256, Bytes(256, 0xff), TIRNSSL_ERR_PEER_KEY_DECODE},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Tls13Conn c(true);
        tirn::KeyShareSlot* slot = nullptr;
        // Where we can make a share, our key pair is put in the slot first, so the refusal has
        // something to clean up. For the other groups the slot holds the peer's bytes alone.
        const bool ours = tirn::IsKeyShareGroup(r.group);
        if (ours) {
            ASSERT_EQ(tirn::UseKeyShare(c.get(), r.group, 0, nullptr, &slot), 0);
        }
        // Storing the peer's bytes succeeds for every row; they are not judged until the secret is
        // computed.
        ASSERT_EQ(tirn::UseKeyShare(c.get(), r.group, static_cast<uint16_t>(r.peer.size()), r.peer.data(), &slot), 0);
        EXPECT_EQ(tirn::ComputeKeyShareSecret(c.get(), slot), r.code);
        EXPECT_EQ(c->secrets->tls13Stage, tirn::kStageNone);
        // The first 64 bytes of the secret buffer must still be zero, 128 hex digits, so a refused
        // value leaves no partial result there.
        EXPECT_EQ(ToHex(Bytes(c->secrets->preMaster, c->secrets->preMaster + 64)), std::string(128, '0'));
        EXPECT_EQ(slot->peerKey, nullptr);
        EXPECT_EQ(slot->privateValue, nullptr);
        EXPECT_EQ(slot->key, nullptr);
        // the schedule refuses to go on without a secret
        ASSERT_EQ(tirn::ComputeEarlySecret(c.get()), 0);
        EXPECT_EQ(tirn::ComputeHandshakeSecret(c.get()), TIRNSSL_ERR_KEY_SHARE_GROUP);
    }
    // A connection with no slots at all gets the same refusal from the step that finds the slot by
    // itself.
    Tls13Conn c(true);
    EXPECT_EQ(tirn::DeriveKeyShareSecret(c.get()), TIRNSSL_ERR_KEY_SHARE_GROUP);
}

TEST(KeyShare, MakingShares)
{
    Tls13Conn c(true);
    SslConnection* conn = c.get();
    struct Row {
        uint16_t group;
        int code;
        uint32_t publicSz;
    };
    // An uncompressed point is one prefix byte and two coordinates: 1 + 2*32 = 65, 1 + 2*48 = 97
    // and 1 + 2*66 = 133. An FFDHE share is as long as the prime, 256 bytes. Groups that cannot be
    // used split into two codes, -174 for 29 and 30 and -173 for the others.
    for (const Row& r : {Row{23, 1, 65}, Row{24, 1, 97}, Row{25, 1, 133}, Row{256, 1, 256}, Row{29, -174, 0},
                         Row{30, -174, 0}, Row{21, -173, 0}, Row{22, -173, 0}, Row{26, -173, 0}, Row{257, -173, 0}}) {
        SCOPED_TRACE(r.group);
        EXPECT_EQ(TirnSSL_UseKeyShare(conn, r.group), r.code);
        tirn::KeyShareSlot* s = Slots(conn);
        // All rows share one connection, so the slots pile up and the right one is found by group.
        // A failed request leaves a slot too, with no public value in it.
        while (s != nullptr && s->group != r.group)
            s = s->next;
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->publicSz, r.publicSz);
        if (r.code != 1) {
            EXPECT_EQ(s->publicValue, nullptr);
            continue;
        }
        if (r.group != 256) {
            EXPECT_EQ(s->publicValue[0], 0x04);
            EXPECT_EQ(conn->eccCurveId, static_cast<int32_t>(tirn::FindGroupInfo(r.group)->oidSum));
        }
        // a second request reuses the share
        const uint8_t* before = s->publicValue;
        EXPECT_EQ(TirnSSL_UseKeyShare(conn, r.group), 1);
        EXPECT_EQ(s->publicValue, before);
    }
    EXPECT_EQ(TirnSSL_UseKeyShare(nullptr, 23), TC_ERR_BAD_ARG);
    ASSERT_EQ(TirnSSL_NoKeyShares(conn), 1);
    EXPECT_EQ(SlotCount(conn), 0u);
    // The list is empty but the extension itself stays, which Slots cannot show because it returns
    // null either way.
    EXPECT_NE(tirn::FindExtension(conn->handshake.extensions, tirn::ExtensionType::kKeyShare), nullptr);
    EXPECT_EQ(TirnSSL_NoKeyShares(nullptr), TC_ERR_BAD_ARG);
    // Changing the side on the same connection shows that the refusal comes from the role alone:
    // the same call has just succeeded as a client.
    tirn::SetOption(conn, tirn::Option::Side, tirn::kSideServer);
    EXPECT_EQ(TirnSSL_NoKeyShares(conn), TIRNSSL_ERR_SIDE);
}

TEST(KeyShare, ServerChoiceAndRetryName)
{
    // a client's shares for the groups it names
    Bytes point;
    {
        Tls13Conn c(true);
        tirn::KeyShareSlot* s = nullptr;
        ASSERT_EQ(tirn::UseKeyShare(c.get(), 24, 0, nullptr, &s), 0);
        point.assign(s->publicValue, s->publicValue + s->publicSz);
    }
    struct Share {
        uint16_t group;
        size_t size;
    };
    struct Row {
        const char* what;
        std::vector<int> ours; // empty: default preference
        std::vector<uint16_t> peerGroups;
        std::vector<Share> shares;
        int code;
        int retry;
        uint16_t chosen;
    };
    // Each row gives our list, the groups the peer names, its shares, then the expected code,
    // retry flag and group. In the second row 25 is our first choice and the peer lists it, but
    // sent no share for it; 24 is next and has one, so it wins without a retry. A retry comes up
    // only when a common group exists and none of the common groups has a share.
    const std::vector<Row> rows = {
        {"first of our preference among the shares", {}, {24, 23}, {{24, 97}, {23, 65}}, 0, 0, 23},
        {"our order, not theirs", {25, 24}, {23, 24, 25}, {{23, 65}, {24, 97}}, 0, 0, 24},
        {"x25519 only: retry for P-256", {}, {29, 23}, {{29, 32}}, 0, 1, 23},
        {"share for a group not listed", {}, {23}, {{24, 97}}, TIRNSSL_ERR_KEY_SHARE_NOT_OFFERED, 0, 0},
        // our list names 24, the peer's does not: neither its share nor a
        // retry may take it
        {"our group the peer never listed", {24, 23}, {23, 29}, {{29, 32}}, 0, 1, 23},
        // a retry would change nothing: none is asked for
        {"no group in common", {}, {21, 29}, {{29, 32}}, TIRNSSL_ERR_KEY_SHARE_NOT_OFFERED, 0, 0},
        {"no group in common, no shares", {24}, {23, 25}, {}, TIRNSSL_ERR_KEY_SHARE_NOT_OFFERED, 0, 0},
        {"no shares at all", {}, {25}, {}, 0, 1, 25},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Tls13Conn c(false);
        SslConnection* conn = c.get();
        if (!r.ours.empty()) {
            std::vector<int> ids = r.ours;
            ASSERT_EQ(TirnSSL_SetGroups(conn, ids.data(), static_cast<int>(ids.size())), 1);
        }
        for (uint16_t g : r.peerGroups)
            tirn::AddPeerGroup(conn, g);
        for (const Share& s : r.shares) {
            Bytes bytes = point;
            // The P-384 point is cut or filled up to the share's size: 65 of its 97 bytes serve as
            // the P-256 share. These are not valid points for other groups, which does no harm
            // here because the choice does not compute a secret.
            bytes.resize(s.size, 4);
            ASSERT_EQ(tirn::UseKeyShare(conn, s.group, static_cast<uint16_t>(s.size), bytes.data(), nullptr), 0);
        }
        // With no extension list whatever, ChooseKeyShare refuses at once, as the bare connection
        // at the end shows. Another extension lets this row get as far as the retry decision.
        if (r.shares.empty() && conn->handshake.extensions == nullptr) {
            ASSERT_EQ(TirnSSL_UseSupportedGroup(conn, 25), 1); // some list, no key_share
        }
        // Starts at a value no row expects, so a path that returns without setting the flag fails
        // the check, refusals included.
        int retry = -1;
        EXPECT_EQ(tirn::ChooseKeyShare(conn, &retry), r.code);
        EXPECT_EQ(retry, r.retry);
        if (r.chosen == 0)
            continue;
        // The choice cuts the list down to the chosen slot, which now has our public value. The
        // peer's bytes are there only when it sent a share for that group; after a retry decision
        // they are still to come.
        ASSERT_EQ(SlotCount(conn), 1u);
        tirn::KeyShareSlot* s = Slots(conn);
        EXPECT_EQ(s->group, r.chosen);
        EXPECT_NE(s->publicValue, nullptr);
        EXPECT_EQ(r.retry == 0, s->peerKey != nullptr);
        EXPECT_TRUE(tirn::FindExtension(conn->handshake.extensions, tirn::ExtensionType::kKeyShare)->respond);
        // a second call keeps the choice
        EXPECT_EQ(tirn::ChooseKeyShare(conn, &retry), 0);
    }
    Tls13Conn bare(false);
    int retry = 0;
    EXPECT_EQ(tirn::ChooseKeyShare(bare.get(), &retry), TIRNSSL_ERR_KEY_SHARE_NOT_OFFERED);
    EXPECT_EQ(retry, 0);
    EXPECT_EQ(bare->groupCount, 0); // nothing filled in before the early refusal
}

TEST(KeyShare, BothSidesAgreeAndTheRetryShareIsReused)
{
    // The server accepts just the group under test while the client always opens with P-256. Group
    // 23 thus agrees at once, and 24, 25 and 256 each go through a retry.
    for (uint16_t group : {23, 24, 25, 256}) {
        SCOPED_TRACE(group);
        Tls13Conn client(true), server(false);
        // first ClientHello: a P-256 share only unless the server takes it
        ASSERT_EQ(TirnSSL_UseKeyShare(client.get(), 23), 1);
        int ids[] = {group};
        ASSERT_EQ(TirnSSL_SetGroups(server.get(), ids, 1), 1);
        for (uint16_t g : {23, 24, 25, 256})
            tirn::AddPeerGroup(server.get(), g);
        tirn::KeyShareSlot* cs = Slots(client.get());
        ASSERT_EQ(tirn::UseKeyShare(server.get(), 23, static_cast<uint16_t>(cs->publicSz), cs->publicValue, nullptr),
                  0);
        int retry = 0;
        ASSERT_EQ(tirn::ChooseKeyShare(server.get(), &retry), 0);
        EXPECT_EQ(retry, group == 23 ? 0 : 1);
        if (retry) {
            // the retry names the group; the client's second hello shares it
            const uint8_t* serverShare = Slots(server.get())->publicValue;
            // The P-256 slot has to go first: the head of the client's list is then the share for
            // the new group. It also frees the slot cs points to, which is why cs is fetched again
            // below.
            ASSERT_EQ(tirn::EmptyKeyShares(client.get()), 0);
            ASSERT_EQ(TirnSSL_UseKeyShare(client.get(), group), 1);
            cs = Slots(client.get());
            ASSERT_EQ(tirn::UseKeyShare(server.get(), group, static_cast<uint16_t>(cs->publicSz), cs->publicValue,
                                        nullptr),
                      0);
            ASSERT_EQ(tirn::ChooseKeyShare(server.get(), &retry), 0);
            EXPECT_EQ(retry, 0);
            // The server made its key pair when it decided on the retry. The same pointer after
            // the second choice means the pair was kept and the client's new share was added to
            // it.
            EXPECT_EQ(Slots(server.get())->publicValue, serverShare);
        }
        tirn::KeyShareSlot* ss = Slots(server.get());
        ASSERT_EQ(tirn::UseKeyShare(client.get(), group, static_cast<uint16_t>(ss->publicSz), ss->publicValue,
                                    nullptr),
                  0);
        ASSERT_EQ(tirn::DeriveKeyShareSecret(server.get()), 0);
        ASSERT_EQ(tirn::DeriveKeyShareSecret(client.get()), 0);
        EXPECT_EQ(ToHex(PreMaster(client.get())), ToHex(PreMaster(server.get())));
        // The secret has a fixed length for each group, 256 bytes for FFDHE and the curve's size
        // otherwise, with leading zeros kept.
        EXPECT_EQ(PreMaster(client.get()).size(), group == 256 ? 256u : tirn::FindGroupInfo(group)->curveSize);
    }
}

TEST(KeyShare, FfdhePrivateValueNeverReleasedInTheClear)
{
    Bytes privateValue;
    size_t seen = 0;
    // Looks through each block as it is released for the private value at any offset, so a copy
    // inside a larger buffer counts too.
    ReleaseWatch watch([&](const uint8_t* block, size_t size) {
        // The empty check matters before the first value is known: a search for nothing matches at
        // the start of a block and would count every release.
        if (privateValue.empty() || size < privateValue.size())
            return;
        if (std::search(block, block + size, privateValue.begin(), privateValue.end()) != block + size)
            seen++;
    });
    // Two ways for the private value to end: used up by computing the secret, or freed unused with
    // the extension list. Both connections go out of scope in each round, so their own releases
    // are watched as well before the count is checked.
    for (bool compute : {true, false}) {
        SCOPED_TRACE(compute ? "after the secret" : "freed with the list");
        Tls13Conn client(true), server(false);
        tirn::KeyShareSlot* s = nullptr;
        ASSERT_EQ(tirn::UseKeyShare(client.get(), 256, 0, nullptr, &s), 0);
        privateValue.assign(s->privateValue, s->privateValue + s->keySz);
        if (compute) {
            tirn::KeyShareSlot* peer = nullptr;
            ASSERT_EQ(tirn::UseKeyShare(server.get(), 256, 0, nullptr, &peer), 0);
            ASSERT_EQ(tirn::UseKeyShare(client.get(), 256, 256, peer->publicValue, &s), 0);
            ASSERT_EQ(tirn::ComputeKeyShareSecret(client.get(), s), 0);
        } else {
            tirn::FreeExtensionList(&client->handshake.extensions);
        }
    }
    EXPECT_EQ(seen, 0u);
}
