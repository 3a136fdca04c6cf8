// Every heap block that holds a secret is wiped before it is released: each
// case runs the calls that make and drop such a block under the release
// watch, which keeps a copy of every freed block, and then searches those
// copies for the secret's bytes (known once the case has run). A case also
// names the size of the block it is about and checks that one was released,
// so a block that moved to the stack or changed size shows instead of
// passing unseen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "alloc.h"
#include "generated.h"
#include "hex.h"
#include "rng.h"
#include "skip.h"
#include "tirncrypt/der_buffer.h"
#include "tirncrypt/dh.h"
#include "tirncrypt/ecc.h"
#include "tirncrypt/key_codecs.h"
#include "tirncrypt/pem.h"
#include "tirncrypt/random.h"
#include "tirncrypt/rsa.h"
#include "tls/handshake/handshake_pair.h"
#include "tls/handshake/tls13_pair.h"

namespace {

using tirntest::Bytes;

// What one case leaves to look for: secrets whose bytes must be in no
// released block, and the size of the block the case is about; or why it
// could not run.
struct Found {
    std::vector<Bytes> secrets;
    size_t blockSize = 0;
    std::string missing;
};

Found Make(std::vector<Bytes> secrets, size_t blockSize)
{
    Found f;
    f.secrets = std::move(secrets);
    f.blockSize = blockSize;
    return f;
}

Found Missing(const char* why)
{
    Found f;
    f.missing = why;
    return f;
}

struct Released {
    std::vector<Bytes> blocks;
    // A block a case knows by its address as a secret's own, whose value
    // the case cannot learn: it must come back all zeros.
    std::function<bool(const uint8_t*)> secretBlock;
    int secretBlocks = 0;
    int unwiped = 0;
};

using Run = std::function<Found(Released&)>;

Bytes ReadFile(const std::string& name)
{
    const std::string s = tirntest::ReadWholeFile(std::string(TIRN_SOURCE_DIR) + "/certs/" + name);
    return Bytes(s.begin(), s.end());
}

// The DER of a PEM private key in certs/, through the library's decoder.
Bytes KeyDer(const std::string& name, int type)
{
    const Bytes pem = ReadFile(name);
    DerBuffer* der = nullptr;
    PemDecodeInfo info{};
    int format = 0;
    EXPECT_EQ(tc_PemToDer(pem.data(), static_cast<uint32_t>(pem.size()), type, &der, nullptr, &info, &format), 0)
        << name;
    Bytes out;
    if (der != nullptr)
        out.assign(der->data, der->data + der->length);
    tc_DerBufferFree(&der);
    return out;
}

Bytes Big(const BigInt& a)
{
    Bytes b(static_cast<size_t>(mp_unsigned_bin_size(&a)));
    mp_to_unsigned_bin(&a, b.data());
    return b;
}

Found RsaDecryption(Released&)
{
    const Bytes der = KeyDer("server-key.pem", TC_DER_PRIVATE_KEY);
    RsaKey key;
    tc_RsaKeyInit(&key, nullptr, TC_INVALID_DEVID);
    uint32_t index = 0;
    EXPECT_EQ(tc_RsaPrivateKeyDecode(der.data(), &index, &key, static_cast<uint32_t>(der.size())), 0);
    tirntest::TestRng rng;
    tc_RsaSetRng(&key, rng.get());
    const Bytes message = tirntest::FromText("the plaintext of an RSA decryption, secret");
    const uint32_t k = static_cast<uint32_t>(mp_unsigned_bin_size(&key.n));
    Bytes ct(k), pt(k);
    EXPECT_EQ(tc_RsaPublicEncrypt(message.data(), static_cast<uint32_t>(message.size()), ct.data(), k, &key,
                                  rng.get()),
              static_cast<int>(k));
    EXPECT_EQ(tc_RsaPrivateDecrypt(ct.data(), k, pt.data(), k, &key), static_cast<int>(message.size()));
    Found f = Make({message, Big(key.d), Big(key.p)}, k);
    tc_RsaKeyFree(&key);
    return f;
}

Found PrivateKeyDer(Released&)
{
    // The DER buffer tc_PemToDer fills and tc_DerBufferFree releases.
    const Bytes der = KeyDer("server-key.pem", TC_DER_PRIVATE_KEY);
    return Make({der}, 0);
}

Found EccPrivateValue(Released&)
{
    tirntest::TestRng rng;
    EccKey* own = tc_EccKeyNew(nullptr);
    EccKey* peer = tc_EccKeyNew(nullptr);
    EXPECT_EQ(tc_EccGenerateKey(rng.get(), 32, own, TC_ECC_SECP256R1), 0);
    EXPECT_EQ(tc_EccGenerateKey(rng.get(), 32, peer, TC_ECC_SECP256R1), 0);
    tc_EccSetRng(own, rng.get());
    uint8_t secret[32];
    uint32_t secretLength = sizeof secret;
    EXPECT_EQ(tc_EccSharedSecret(own, peer, secret, &secretLength), 0);
    uint8_t scalar[32];
    uint32_t scalarLength = sizeof scalar;
    EXPECT_EQ(tc_EccExportPrivate(own, scalar, &scalarLength), 0);
    uint8_t peerScalar[32];
    uint32_t peerLength = sizeof peerScalar;
    EXPECT_EQ(tc_EccExportPrivate(peer, peerScalar, &peerLength), 0);
    tc_EccKeyDelete(own);
    tc_EccKeyDelete(peer);
    return Make({Bytes(scalar, scalar + scalarLength), Bytes(peerScalar, peerScalar + peerLength),
                 Bytes(secret, secret + secretLength)},
                sizeof(EccKey));
}

// The private value's draw (q's size + 8 random bytes) reduces to it: any
// released block of that size that still reduces to it is the draw.
Found DhPrivateValue(Released& released)
{
    // RFC 5114 group 3 takes the path with q; its q is 256 bits.
    static const char* kP =
        "87A8E61DB4B6663CFFBBD19C651959998CEEF608660DD0F25D2CEED4435E3B00E00DF8F1D61957D4FAF7DF4561B2AA30"
        "16C3D91134096FAA3BF4296D830E9A7C209E0C6497517ABD5A8A9D306BCF67ED91F9E6725B4758C022E0B1EF4275BF7B"
        "6C5BFC11D45F9088B941F54EB1E59BB8BC39A0BF12307F5C4FDB70C581B23F76B63ACAE1CAA6B7902D52526735488A0E"
        "F13C6D9A51BFA4AB3AD8347796524D8EF6A167B5A41825D967E144E5140564251CCACB83E6B486F6B3CA3F7971506026"
        "C0B857F689962856DED4010ABD0BE621C3A3960A54E710C375F26375D7014103A4B54330C198AF126116D2276E11715F"
        "693877FAD7EF09CADB094AE91E1A1597";
    static const char* kG =
        "3FB32C9B73134D0B2E77506660EDBD484CA7B18F21EF205407F4793A1A0BA12510DBC15077BE463FFF4FED4AAC0BB555"
        "BE3A6C1B0C6B47B1BC3773BF7E8C6F62901228F8C28CBB18A55AE31341000A650196F931C77A57F2DDF463E5E9EC144B"
        "777DE62AAAB8A8628AC376D282D6ED3864E67982428EBC831D14348F6F2F9193B5045AF2767164E1DFC967C1FB3F2E55"
        "A4BD1BFFE83B9C80D052B985D182EA0ADB2A3B7313D3FE14C8484B1E052588B9B7D2BBD2DF016199ECD06E1557CD0915"
        "B3353BBB64E0EC377FD028370DF92B52C7891428CDC67EB6184B523D1DB246C32F63078490F00EF8D647D148D4795451"
        "5E2327CFEF98C582664B4C0F6CC41659";
    static const char* kQ = "8CF83642A709A097B447997640129DA299B1A47D1EB3750BA308B0FE64F5FBD3";
    const Bytes p = tirntest::FromHex(kP), g = tirntest::FromHex(kG), q = tirntest::FromHex(kQ);
    DhKey key;
    tc_DhKeyInit(&key, nullptr, TC_INVALID_DEVID);
    EXPECT_EQ(tc_DhSetKeyWithQ(&key, p.data(), static_cast<uint32_t>(p.size()), g.data(),
                               static_cast<uint32_t>(g.size()), q.data(), static_cast<uint32_t>(q.size())),
              0);
    tirntest::TestRng rng;
    uint8_t priv[256], pub[256];
    uint32_t privLength = sizeof priv, pubLength = sizeof pub;
    EXPECT_EQ(tc_DhGenerateKeyPair(&key, rng.get(), priv, &privLength, pub, &pubLength), 0);
    tc_DhKeyFree(&key);
    // x = draw mod (q - 1) + 1
    BigInt x, qMinusOne, draw, reduced;
    mp_init(&x);
    mp_init(&qMinusOne);
    mp_init(&draw);
    mp_init(&reduced);
    mp_read_unsigned_bin(&x, priv, static_cast<int>(privLength));
    mp_read_unsigned_bin(&qMinusOne, q.data(), static_cast<int>(q.size()));
    mp_sub_digit(&qMinusOne, 1, &qMinusOne);
    mp_sub_digit(&x, 1, &x);
    const size_t drawSize = q.size() + 8;
    Found f = Make({Bytes(priv, priv + privLength)}, drawSize);
    for (const Bytes& block : released.blocks) {
        if (block.size() != drawSize)
            continue;
        mp_read_unsigned_bin(&draw, block.data(), static_cast<int>(block.size()));
        mp_div(&draw, &qMinusOne, nullptr, &reduced);
        if (mp_cmp(&reduced, &x) == 0)
            f.secrets.push_back(block); // found in the clear: reported as the secret it is
    }
    return f;
}

Found Drbg(Released&)
{
    RngState* rng = tc_NewRng(nullptr, 0, nullptr);
    EXPECT_NE(rng, nullptr);
    if (rng == nullptr)
        return {};
    uint8_t out[64];
    EXPECT_EQ(tc_RNG_GenerateBlock(rng, out, sizeof out), 0);
    Found f = Make({Bytes(rng->drbg->V, rng->drbg->V + sizeof rng->drbg->V),
                    Bytes(rng->drbg->C, rng->drbg->C + sizeof rng->drbg->C)},
                   sizeof(DrbgState));
    tc_DeleteRng(rng);
    return f;
}

Bytes Of(const uint8_t* p, size_t n)
{
    return Bytes(p, p + n);
}

// A TLS 1.2 ECDHE handshake: the pre-master lives in its own block, known
// by its address as it is released (its value is gone by then), and the
// keys stay in the connection until it is released.
Found Tls12Secrets(Released& released)
{
    if (credtest::Dir().empty())
        return Missing("openssl is missing, or make_creds.sh failed (its output is above)");
    Found f;
    {
        hstest::Config config;
        config.suites = "ECDHE-RSA-AES128-GCM-SHA256";
        tirntest::TlsPair pair(TirnSSL_Tls12ClientMethod(), TirnSSL_Tls12ServerMethod(), hstest::Contexts(config));
        EXPECT_TRUE(pair.Ok());
        released.secretBlock = [&](const uint8_t* block) {
            for (SslConnection* c : {pair.Client(), pair.Server()})
                if (c != nullptr && c->secrets != nullptr && block == c->secrets->preMaster)
                    return true;
            return false;
        };
        EXPECT_TRUE(hstest::Handshake(pair, 200000).Finished());
        released.secretBlock = nullptr;
        EXPECT_EQ(released.secretBlocks, 2) << "the pre-master blocks of both sides";
        // The handshake's own secrets are gone by its end; the keys stay.
        for (SslConnection* c : {pair.Client(), pair.Server()}) {
            EXPECT_EQ(c->secrets, nullptr);
            f.secrets.push_back(Of(c->keys.clientWriteKey, 16));
            f.secrets.push_back(Of(c->keys.serverWriteKey, 16));
        }
    }
    f.blockSize = tirn::kPreMasterSize;
    return f;
}

// A TLS 1.3 handshake: the traffic secrets as the connections hold them.
Found Tls13Secrets(Released&)
{
    if (chaintest::Dir().empty())
        return Missing("openssl is missing, or make_chains.sh failed (its output is above)");
    Found f;
    tls13test::Pair pair(tls13test::Config{});
    EXPECT_TRUE(pair.Ok());
    EXPECT_TRUE(tls13test::Handshake(*pair).Finished());
    for (SslConnection* c : {pair.Client(), pair.Server()}) {
        f.secrets.push_back(Of(c->clientTrafficSecret, 32));
        f.secrets.push_back(Of(c->serverTrafficSecret, 32));
    }
    f.blockSize = sizeof(SslConnection);
    return f;
}

struct Case {
    const char* what;
    Run run;
};

// Looks for any 16 bytes of the secret in a row (or all of a shorter one).
bool Holds(const Bytes& block, const Bytes& secret)
{
    const size_t window = std::min<size_t>(16, secret.size());
    for (size_t at = 0; at + window <= secret.size(); at += window) {
        if (std::search(block.begin(), block.end(), secret.begin() + static_cast<long>(at),
                        secret.begin() + static_cast<long>(at + window)) != block.end())
            return true;
    }
    return false;
}

} // namespace

TEST(SecretWipes, NoReleasedBlockHoldsTheSecret)
{
    const Case cases[] = {
        {"RSA decryption (operation buffer, padding, key)", RsaDecryption},
        {"private-key DER buffer", PrivateKeyDer},
        {"ECC private values and ECDH secret", EccPrivateValue},
        {"DH private value draw", DhPrivateValue},
        {"DRBG state", Drbg},
        {"TLS 1.2 pre-master, master secret and keys", Tls12Secrets},
        {"TLS 1.3 traffic secrets", Tls13Secrets},
    };
    std::string missing;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Released released;
        Found found;
        {
            tirntest::ReleaseWatch watch([&](const uint8_t* block, size_t size) {
                released.blocks.emplace_back(block, block + size);
                if (released.secretBlock && released.secretBlock(block)) {
                    released.secretBlocks++;
                    released.unwiped += std::any_of(block, block + size, [](uint8_t v) { return v != 0; });
                }
            });
            found = c.run(released);
        }
        if (!found.missing.empty()) {
            missing += std::string(" ") + c.what + ": " + found.missing + ";";
            continue;
        }
        EXPECT_EQ(released.unwiped, 0) << "secret blocks released unwiped";
        ASSERT_FALSE(found.secrets.empty());
        if (found.blockSize != 0) {
            EXPECT_TRUE(std::any_of(released.blocks.begin(), released.blocks.end(),
                                    [&](const Bytes& b) { return b.size() == found.blockSize; }))
                << "no block of " << found.blockSize << " bytes was released";
        }
        for (size_t s = 0; s < found.secrets.size(); s++) {
            // A secret of zeros is a field the case read before it was set.
            ASSERT_TRUE(std::any_of(found.secrets[s].begin(), found.secrets[s].end(), [](uint8_t v) { return v; }))
                << "secret " << s << " is all zeros";
            for (size_t b = 0; b < released.blocks.size(); b++) {
                EXPECT_FALSE(Holds(released.blocks[b], found.secrets[s]))
                    << "secret " << s << " in released block " << b << " of " << released.blocks[b].size()
                    << " bytes";
            }
        }
    }
    if (!missing.empty())
        TIRN_MISSING() << "cases not run:" << missing;
}
