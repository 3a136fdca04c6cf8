// End-to-end constant-time check of the private-key operations and the
// symmetric primitives through their public calls, run under valgrind
// memcheck: every private value and the random generator's state are
// marked undefined, so any jump or memory address that depends on them is
// reported with its file and line (debug info, --track-origins). The
// library declassifies verdicts only (a tag or padding accepted, a key or a
// draw usable); results are declassified here, after each call, to compare
// them. Every operation runs on the portable path and again on the
// hardware paths valgrind can run (AES-NI, PCLMULQDQ, AVX2, BMI2/ADX; not
// SHA-NI, VAES or AVX-512).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ct.h"
#include "hex.h"
#include "symcipher/chacha_poly.h"
#include "internal/cpu.h"
#include "tirncrypt/aead_chacha_poly.h"
#include "tirncrypt/aes.h"
#include "tirncrypt/dh.h"
#include "tirncrypt/ecc.h"
#include "tirncrypt/error.h"
#include "tirncrypt/hash.h"
#include "tirncrypt/hmac.h"
#include "tirncrypt/key_codecs.h"
#include "tirncrypt/poly1305.h"
#include "tirncrypt/random.h"
#include "tirncrypt/rsa.h"

namespace {

using namespace tirntest::ct;
using tirntest::Bytes;
using tirntest::FromHex;

// Runs public-key, cipher, MAC and generator calls with their secrets marked undefined, so that
// memcheck sees a branch or address that depends on them. main() picks a CPU feature mask and
// calls one function per algorithm family; these prepare inputs, mark what must stay secret, and
// call the library inside Section() blocks. Outputs are declassified there before Expect() looks
// at them, because the comparison itself would otherwise be reported. Some later sections reuse
// secrets or outputs from earlier ones, so their order matters.
uint32_t Len(const Bytes& b)
{
    return static_cast<uint32_t>(b.size());
}

// The bytes depend only on length and seed, so a second call rebuilds the expected plaintext
// without reading the copy that is marked secret. With seed 0x3C the first two bytes are 0x3C and
// 0x5B; i >> 3 adds one more every 8 bytes, so byte 8 is 0x3C + 248 + 1, cut to 0x35.
Bytes Pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(seed + 31 * i + (i >> 3));
    return b;
}

// Marks the copy and leaves the argument defined. Only the contents become secret; the length
// stays public, so loops may be bounded by it.
Bytes SecretCopy(const Bytes& b)
{
    Bytes s = b;
    MarkSecret(s.data(), s.size());
    return s;
}

// A generator whose state is secret: everything it draws is secret too.
class SecretRng {
public:
    SecretRng()
    {
        // Seeding runs before the marks, so only later draws work on secret state. After a failed
        // start nothing is marked, and callers must look at ok() before they use get().
        ok_ = tc_InitRng(&rng_) == 0;
        if (ok_) {
            MarkSecret(rng_.drbg->V);
            MarkSecret(rng_.drbg->C);
            MarkSecret(rng_.drbg->lastBlock);
        }
    }
    ~SecretRng() { tc_FreeRng(&rng_); }
    SecretRng(const SecretRng&) = delete;
    SecretRng& operator=(const SecretRng&) = delete;
    bool ok() const { return ok_; }
    RngState* get() { return &rng_; }

private:
    RngState rng_{};
    bool ok_ = false;
};

// A 2048-bit key made by OpenSSL for this check.
constexpr const char* kRsaKeyDer =
    "308204a40201000282010100b326db80266e69485dd20ad93d99a441881dc1a92c60f3930a194de5248b2488974ee1a3"
    "ef1536ae5c3cacb35b94ce0be542459196bba9dec4c005193ffbe0d2d9c44005ef5baedee81f5bea5e30853b9a562755"
    "a6402abed5a8dbd308acca0f76cf4cff92427e51e409f6f943f577d624583f66441f6787728cae067587957d142fae08"
    "079fb1552023e7c9be7da2275464c2707eccb70436726328e22c1016550aaa83a81379dd96271acdaf067fd859ded590"
    "b7f8f7d6f7d5e31cdeba3ac7fcc80503f5d15a649094e4d44778f4fe138f1b557651732e18892c1829a3b773972304c8"
    "3763983fcbd25c472ce843cb9a0eb9938541caa01f57904260f1f5ab02030100010282010030eb49e1bedcc45bf1de82"
    "7eda8ec326efcbac4f8d223630aeffc4e0eeaf1dfd3c4fda5660d90a92e6f5dc74a76bc52dc35eeacf3bf927840076ac"
    "8dbe0681d82185b0b3ce2ddb5cdbc6805b4977f75194adb4d4f2ee2f9de78ad1e7d8c511f1d20ffe270561a9cba3b8c2"
    "db42dedae7bb09ebd9f97d17d0890b7813a4712ef4c09d841e13f725844c1595e870daa395d9ee58ef4cfabb44193820"
    "26454a89013217183b5fa05958dc448f876bbeea5b8d39f4493b2ae966d1e767520ea664575c7c26bcd51f7229f3c161"
    "4b3d765f6bc7eaf7bce38543b42e0ef4d72775e063e9e24a22804cc5899bca20701fcef71b2c5f7a28310950d860153d"
    "f7d129dff502818100eb5aab331417aaf4c67a78aaef84054f4fded84018ce7b5e780b492f5aa8400ebd74beb0325d89"
    "3e55e7c954a84d91b96c3c2e79378deb716113861287f73912f3aaecc50b0566c3f68bc92c92fcb23c7ea00b235422ab"
    "9d9c07f763a645c926205ee7b3570a636f512556e96b5fe16554fecfc3f71668a8e78abde2b8c0359f02818100c2de0e"
    "49fd1b03079cfa1bd781dc80974eba96b73667f95bf6eb6f2bd78343c8dcb632497ea079a9e0cdbe944f444a67938e13"
    "0b3c4b5e500a715976f1e9099075a21dc2bc2fa5ee023928a2aa7857c10e063ff868765c23c6de645192d66ef79b5ecf"
    "7ff94580cc6d16f2c0615244ccc645bab54f3f63ea66c6e439cdaa0c7502818100c3c20baa15a9460208e0af63868b6a"
    "1b3914e30c1556119957021422762681f980ae0d39e2fa98002855fdc913a049785045926632c631b2818b4ab6392f71"
    "e28898800db9080a1d2f01c017fa3e8345fc10c492e3155f675df3e65a955f705aed0be36ef113ebf7182895acdb29ca"
    "018dfbcff6709bcbfbc9734653c155e68302818055331d704017c55558cf09c949e00ce11aecfde4910718c19ace0947"
    "53ecf28029f0074096fab6f70d71277854c7f8f81c4dac09e78cd4698e874ca472d47ef808569f487b5b21e354598568"
    "c9bbe0326a5d552ed90d96ef958dbab2e7ce95a9f0e69d36c8d8189e48bc15db0332231e9d39f38e3e5deae39b982e45"
    "0fa4dfd902818100b84ade004a7698baeefff11ca949f21e57599f36f86de7e4e302cb1cbbf35ad295fde8b5b67bd41d"
    "0ee80dee6b557f4e33f1ad5839cd9133973bc10b15d69b6bb31fa6ae512649a756181120f01d470fa7e268b4b73f7f24"
    "f8080387806f386e0240650b376909d54fced522d78c68affcf60d0774bc7d9967dca4ff70dec1f4";

// The whole private key is secret; only the sizes of p and q (the widths
// the arithmetic runs at) and the public n and e are not.
void MarkRsaKeySecret(RsaKey* key)
{
    // These four are marked as whole objects, digit count included; for p and q the call below
    // covers just the digit array, which leaves their used counts defined.
    for (BigInt* v : {&key->d, &key->dP, &key->dQ, &key->u})
        MarkSecret(*v);
    for (BigInt* v : {&key->p, &key->q})
        MarkSecret(v->digits, sizeof v->digits);
}

// Two generators are in play: the secret one serves the key and the signatures, while pub makes
// the ciphertexts, which are public anyway. The key is marked only after decoding, so the DER
// parse itself runs on defined bytes and is not part of the check.
void Rsa(const std::string& path)
{
    const Bytes der = FromHex(kRsaKeyDer);
    RsaKey key;
    tc_RsaKeyInit(&key, nullptr, TC_INVALID_DEVID);
    uint32_t index = 0;
    SecretRng rng;
    RngState pub{};
    bool ready = tc_RsaPrivateKeyDecode(der.data(), &index, &key, Len(der)) == 0 && rng.ok() &&
                 tc_InitRng(&pub) == 0 && tc_RsaSetRng(&key, rng.get()) == 0;
    Expect(ready, "RSA key and generators");
    if (!ready)
        return;
    MarkRsaKeySecret(&key);
    const uint32_t k = 256;
    const Bytes msg = Pattern(48, 0x3C);
    uint8_t hash[32];
    tc_Sha256Hash(msg.data(), Len(msg), hash);

    Section(path + " RSA-2048 sign, PKCS#1 v1.5", [&] {
        uint8_t sig[k], back[k];
        // The 48 bytes are signed as given, with no hash in front, so tc_RsaVerify has to recover
        // exactly those bytes and return 48.
        int ret = tc_RsaSign(msg.data(), Len(msg), sig, k, &key, rng.get());
        Declassify(ret);
        Declassify(sig, k);
        Expect(ret == static_cast<int>(k) && tc_RsaVerify(sig, k, back, k, &key) == static_cast<int>(msg.size()) &&
                   memcmp(back, msg.data(), msg.size()) == 0,
               path + " v1.5 signature verifies");
    });
    Section(path + " RSA-2048 sign, PSS", [&] {
        uint8_t sig[k], back[k];
        int ret = tc_RsaPssSign(hash, sizeof hash, sig, k, TC_HASH_TYPE_SHA256, TC_MGF1_SHA256, &key, rng.get());
        Declassify(ret);
        Declassify(sig, k);
        Expect(ret == static_cast<int>(k) &&
                   tc_RsaPssVerifyCheck(sig, k, back, k, hash, sizeof hash, TC_HASH_TYPE_SHA256, TC_MGF1_SHA256,
                                        &key) > 0,
               path + " PSS signature verifies");
    });

    struct Padding {
        const char* name;
        int padType;
    };
    // 48 bytes fit both paddings in a 256-byte block: PKCS#1 v1.5 leaves 256 - 11 = 245 bytes and
    // OAEP with SHA-256 leaves 256 - 2 * 32 - 2 = 190.
    for (Padding pad : {Padding{"PKCS#1 v1.5", TC_RSA_PAD_V15}, Padding{"OAEP", TC_RSA_PAD_OAEP}}) {
        const int hashType = pad.padType == TC_RSA_PAD_OAEP ? TC_HASH_TYPE_SHA256 : TC_HASH_TYPE_NONE;
        const int mgf = pad.padType == TC_RSA_PAD_OAEP ? TC_MGF1_SHA256 : TC_MGF1_NONE;
        uint8_t ct[k];
        Expect(tc_RsaPublicEncryptPadded(msg.data(), Len(msg), ct, k, &key, &pub, pad.padType, hashType, mgf,
                                         nullptr, 0) == static_cast<int>(k),
               path + " RSA encryption");
        Section(path + " RSA-2048 decrypt, " + pad.name, [&] {
            uint8_t out[k];
            int ret = tc_RsaPrivateDecryptPadded(ct, k, out, k, &key, pad.padType, hashType, mgf, nullptr, 0);
            Declassify(ret);
            Declassify(out, msg.size());
            Expect(ret == static_cast<int>(msg.size()) && memcmp(out, msg.data(), msg.size()) == 0,
                   path + " " + pad.name + " decrypts");
            uint8_t inPlace[k];
            memcpy(inPlace, ct, k);
            uint8_t* opened = nullptr;
            ret = tc_RsaPrivateDecryptInPlacePadded(inPlace, k, &opened, &key, pad.padType, hashType, mgf, nullptr, 0);
            Declassify(ret);
            // The pointer is declassified apart from the buffer: where the message starts can
            // follow from the decrypted padding, so its value may be secret as well.
            Declassify(opened);
            Declassify(inPlace, k);
            Expect(ret == static_cast<int>(msg.size()) && opened != nullptr &&
                       memcmp(opened, msg.data(), msg.size()) == 0,
                   path + " " + pad.name + " decrypts in place");
            // A ciphertext that opens to a bad block: refused, in the same time.
            uint8_t bad[k];
            memcpy(bad, ct, k);
            // One flipped bit in the last byte makes the private operation yield an unrelated
            // block. Only a negative return is asked for, with no particular error code.
            bad[k - 1] ^= 0x01;
            ret = tc_RsaPrivateDecryptPadded(bad, k, out, k, &key, pad.padType, hashType, mgf, nullptr, 0);
            Declassify(ret);
            Expect(ret < 0, path + " " + pad.name + " refuses a changed ciphertext");
        });
    }
    tc_FreeRng(&pub);
    tc_RsaKeyFree(&key);
}

struct Curve {
    const char* name;
    int id;
};

constexpr Curve kCurves[] = {
    {"secp224r1", TC_ECC_SECP224R1}, {"prime239v1", TC_ECC_PRIME239V1}, {"secp256r1", TC_ECC_SECP256R1},
    {"secp384r1", TC_ECC_SECP384R1}, {"secp521r1", TC_ECC_SECP521R1},
};

// A key pair made from a public generator, its scalar then marked secret.
bool PeerKey(EccKey* key, RngState* rng, int id)
{
    // Nothing is marked here: the scalar stays defined until Ecc() marks mine.k, after it has
    // computed the reference secret. The public generator attached here is replaced on mine at
    // that point too.
    tc_EccKeyInit(key, nullptr, TC_INVALID_DEVID);
    return tc_EccGenerateKey(rng, 0, key, id) == 0 && tc_EccSetRng(key, rng) == 0;
}

// mine is the key whose scalar turns secret; peer stays defined throughout and supplies both the
// reference secret and the wrong key for the signature check. The sections run in a fixed order,
// because the last one declassifies mine.
void Ecc(const std::string& path, const Curve& c)
{
    const std::string name = path + " " + c.name;
    SecretRng rng;
    RngState pub{};
    EccKey mine, peer;
    bool ready = rng.ok() && tc_InitRng(&pub) == 0 && PeerKey(&mine, &pub, c.id) && PeerKey(&peer, &pub, c.id);
    Expect(ready, name + " keys");
    if (!ready)
        return;
    const int size = tc_EccKeySize(&mine);

    Section(name + " key generation", [&] {
        EccKey fresh;
        tc_EccKeyInit(&fresh, nullptr, TC_INVALID_DEVID);
        int ret = tc_EccGenerateKey(rng.get(), 0, &fresh, c.id);
        Declassify(ret);
        Declassify(fresh);
        Expect(ret == 0 && tc_EccCheckKey(&fresh) == 0, name + " generated key checks");
        tc_EccKeyFree(&fresh);
    });

    uint8_t want[TC_ECC_MAX_SIZE];
    uint32_t wantLen = sizeof want;
    // Computed from peer's scalar and mine's point while both are still defined. ECDH gives both
    // sides the same value, so this is what the secret run has to produce.
    Expect(tc_EccSharedSecret(&peer, &mine, want, &wantLen) == 0, name + " reference secret");
    MarkSecret(mine.k);
    tc_EccSetRng(&mine, rng.get());
    Section(name + " ECDH", [&] {
        uint8_t out[TC_ECC_MAX_SIZE];
        uint32_t outLen = sizeof out;
        int ret = tc_EccSharedSecret(&mine, &peer, out, &outLen);
        Declassify(ret);
        Declassify(outLen);
        Declassify(out, sizeof out);
        Expect(ret == 0 && outLen == wantLen && memcmp(out, want, wantLen) == 0, name + " shared secrets agree");
    });

    // The same scalar imported from secret bytes.
    Section(name + " private key import, ECDH", [&] {
        uint8_t d[TC_ECC_MAX_SIZE];
        uint32_t dLen = sizeof d;
        EccKey imported;
        tc_EccKeyInit(&imported, nullptr, TC_INVALID_DEVID);
        // Exporting a secret scalar gives secret bytes in d, so the import starts from undefined
        // data. Each step runs only if the ones before it returned 0, and ret is tested before it
        // is declassified: a status that depended on the scalar could be reported at these tests.
        int ret = tc_EccExportPrivate(&mine, d, &dLen);
        ret = ret != 0 ? ret : tc_EccImportPrivateKeyForCurve(d, dLen, nullptr, 0, &imported, c.id);
        ret = ret != 0 ? ret : tc_EccSetRng(&imported, rng.get());
        uint8_t out[TC_ECC_MAX_SIZE];
        uint32_t outLen = sizeof out;
        ret = ret != 0 ? ret : tc_EccSharedSecret(&imported, &peer, out, &outLen);
        Declassify(ret);
        Declassify(outLen);
        Declassify(out, sizeof out);
        Expect(ret == 0 && outLen == wantLen && memcmp(out, want, wantLen) == 0, name + " imported key agrees");
        tc_EccKeyFree(&imported);
    });

    Section(name + " ECDSA sign", [&] {
        const Bytes hash = Pattern(static_cast<size_t>(size), 0x51);
        // DER adds at most 9 bytes to the two integers, 3 for the outer header and 3 for each
        // integer's header and zero pad, so 16 spare bytes are enough.
        uint8_t sig[2 * TC_ECC_MAX_SIZE + 16];
        uint32_t sigLen = sizeof sig;
        int ret = tc_EccSignHash(hash.data(), Len(hash), sig, &sigLen, rng.get(), &mine);
        Declassify(ret);
        Declassify(sigLen);
        Declassify(sig, sizeof sig);
        int valid = 0;
        // A wrong key is not an error of the call: it returns 0 and puts the verdict in valid.
        // peer is defined, so this check needs no release of mine.
        Expect(ret == 0 && tc_EccVerifyHash(sig, sigLen, hash.data(), Len(hash), &valid, &peer) == 0 && valid == 0,
               name + " signature does not verify under another key");
        // tc_EccVerifyHash takes the whole key, so the secret scalar is released with it. A
        // section that needs the scalar of mine to be secret has to come before this line.
        Declassify(mine);
        Expect(ret == 0 && tc_EccVerifyHash(sig, sigLen, hash.data(), Len(hash), &valid, &mine) == 0 && valid == 1,
               name + " signature verifies");
    });
    tc_EccKeyFree(&mine);
    tc_EccKeyFree(&peer);
    tc_FreeRng(&pub);
}

// The private value is drawn in the first section and used by the later ones. It is never marked
// by hand: it is secret because the generator's state is. The public value is declassified on the
// way, which lets the reference secret below be computed from defined data.
void Dh(const std::string& path)
{
    const DhGroupParams* g = tc_DhGetFfdhe2048();
    DhKey key;
    SecretRng rng;
    RngState pub{};
    bool ready = rng.ok() && tc_InitRng(&pub) == 0 && tc_DhKeyInit(&key, nullptr, TC_INVALID_DEVID) == 0 &&
                 tc_DhSetKey(&key, g->prime, g->primeLength, g->generator, g->generatorLength) == 0;
    uint8_t peerPriv[256], peerPub[256], priv[256], mine[256];
    uint32_t peerPrivLen = sizeof peerPriv, peerPubLen = sizeof peerPub, privLen = sizeof priv, mineLen = sizeof mine;
    ready = ready && tc_DhGenerateKeyPair(&key, &pub, peerPriv, &peerPrivLen, peerPub, &peerPubLen) == 0;
    Expect(ready, path + " DH group and peer");
    if (!ready)
        return;

    Section(path + " DH ffdhe2048 key generation", [&] {
        int ret = tc_DhGenerateKeyPair(&key, rng.get(), priv, &privLen, mine, &mineLen);
        Declassify(ret);
        Declassify(privLen);
        Declassify(mineLen);
        Declassify(mine, sizeof mine);
        Expect(ret == 0 && privLen == 29 && tc_DhCheckPublicValue(&key, mine, mineLen) == 0,
               path + " DH key pair");
    });
    Section(path + " DH ffdhe2048 private-value and pair checks", [&] {
        int ret = tc_DhCheckPrivateValue(&key, priv, privLen);
        Declassify(ret);
        int pair = tc_DhCheckKeyPair(&key, mine, mineLen, priv, privLen);
        Declassify(pair);
        Expect(ret == 0 && pair == 0, path + " DH key checks");
    });
    uint8_t want[256];
    uint32_t wantLen = sizeof want;
    // The peer's side of the agreement, from its defined private value and our released public
    // one; the call in the next section must reach the same bytes from the other side.
    Expect(tc_DhAgree(&key, want, &wantLen, peerPriv, peerPrivLen, mine, mineLen) == 0, path + " DH reference");
    Section(path + " DH ffdhe2048 agree", [&] {
        uint8_t out[256];
        uint32_t outLen = sizeof out;
        int ret = tc_DhAgree(&key, out, &outLen, priv, privLen, peerPub, peerPubLen);
        Declassify(ret);
        Declassify(outLen);
        Declassify(out, sizeof out);
        Expect(ret == 0 && outLen == wantLen && memcmp(out, want, wantLen) == 0, path + " DH secrets agree");
    });
    tc_DhKeyFree(&key);
    tc_FreeRng(&pub);
}

void AesGcm(const std::string& path)
{
    Section(path + " AES-GCM seal and open", [&] {
        for (uint32_t keyLen : {16u, 32u}) {
            const Bytes key = SecretCopy(Pattern(keyLen, 0x11)), iv = Pattern(12, 0x22);
            // 421 bytes of plaintext are 26 blocks of 16 and 5 more, and 20 bytes of aad are one
            // block and 4, so whole blocks and a partial tail are both covered. The IV is left
            // defined.
            const Bytes aad = SecretCopy(Pattern(20, 0x33)), plain = SecretCopy(Pattern(3 * 128 + 37, 0x44));
            AesState aes;
            tc_AesInit(&aes, nullptr, TC_INVALID_DEVID);
            Bytes sealed(plain.size()), opened(plain.size());
            uint8_t tag[16];
            int ret = tc_AesGcmSetKey(&aes, key.data(), keyLen);
            ret = ret != 0 ? ret
                           : tc_AesGcmEncrypt(&aes, sealed.data(), plain.data(), Len(plain), iv.data(), Len(iv), tag,
                                              sizeof tag, aad.data(), Len(aad));
            // Ciphertext and tag go on the wire.
            Declassify(sealed.data(), sealed.size());
            Declassify(tag, sizeof tag);
            ret = ret != 0 ? ret
                           : tc_AesGcmDecrypt(&aes, opened.data(), sealed.data(), Len(sealed), iv.data(), Len(iv), tag,
                                              sizeof tag, aad.data(), Len(aad));
            Declassify(ret);
            Declassify(opened.data(), opened.size());
            // The expected text is built anew, since plain is still marked and comparing with it
            // would be reported.
            Expect(ret == 0 && opened == Pattern(plain.size(), 0x44), path + " GCM opens");
            // A single changed bit must give the authentication error itself. The same flip
            // further down restores the right tag before the GMAC call uses it.
            tag[3] ^= 0x20;
            ret = tc_AesGcmDecrypt(&aes, opened.data(), sealed.data(), Len(sealed), iv.data(), Len(iv), tag,
                                   sizeof tag, aad.data(), Len(aad));
            Declassify(ret);
            Expect(ret == TC_ERR_AES_GCM_AUTH, path + " GCM refuses a changed tag");
            tag[3] ^= 0x20;
            // GMAC authenticates the aad alone, while this tag also covers 421 bytes of
            // ciphertext. The same key, IV and aad therefore still give another tag, and this one
            // has to be refused.
            ret = tc_GmacVerify(key.data(), keyLen, iv.data(), Len(iv), aad.data(), Len(aad), tag, sizeof tag);
            Declassify(ret);
            Expect(ret != 0, path + " GMAC refuses the GCM tag");
            tc_AesFree(&aes);
        }
    });
}

void ChaChaPoly(const std::string& path)
{
    Section(path + " ChaCha20-Poly1305 seal and open", [&] {
        const Bytes key = SecretCopy(Pattern(32, 0x55)), nonce = Pattern(12, 0x66);
        const Bytes aad = SecretCopy(Pattern(13, 0x77)), plain = SecretCopy(Pattern(600, 0x88));
        Bytes sealed(plain.size()), opened(plain.size());
        uint8_t tag[16];
        int ret = tc_ChaCha20Poly1305_Encrypt(key.data(), nonce.data(), aad.data(), Len(aad), plain.data(),
                                              Len(plain), sealed.data(), tag);
        Declassify(sealed.data(), sealed.size());
        Declassify(tag, sizeof tag);
        ret = ret != 0 ? ret
                       : tc_ChaCha20Poly1305_Decrypt(key.data(), nonce.data(), aad.data(), Len(aad), sealed.data(),
                                                     Len(sealed), tag, opened.data());
        Declassify(ret);
        Declassify(opened.data(), opened.size());
        Expect(ret == 0 && opened == Pattern(plain.size(), 0x88), path + " ChaCha20-Poly1305 opens");
        tag[0] ^= 1;
        ret = tc_ChaCha20Poly1305_Decrypt(key.data(), nonce.data(), aad.data(), Len(aad), sealed.data(), Len(sealed),
                                          tag, opened.data());
        Declassify(ret);
        Expect(ret == TC_ERR_MAC_COMPARE, path + " ChaCha20-Poly1305 refuses a changed tag");
    });
    // The record layer's sealing and opening calls: long enough for the
    // passes that run ChaCha20 and Poly1305 side by side where the CPU has
    // them.
    Section(path + " ChaCha20-Poly1305 record seal and open", [&] {
        const Bytes key = SecretCopy(Pattern(32, 0x5A)), nonce = Pattern(12, 0x6B);
        const Bytes aad = SecretCopy(Pattern(13, 0x7C)), plain = SecretCopy(Pattern(1500, 0x8D));
        Bytes sealed(plain.size()), reference(plain.size());
        // polyKey starts as zeros because ChaCha20 XORs its keystream into the buffer; what stays
        // is plain keystream, taken at counter 0, and it serves as the Poly1305 key. The record's
        // data uses counter 1 onwards.
        uint8_t polyKey[32] = {}, tag[16], want[16];
        ChaChaState chacha;
        Poly1305State poly;
        int ret = tc_Chacha_SetKey(&chacha, key.data(), 32) | tc_Chacha_SetIV(&chacha, nonce.data(), 0) |
                  tc_Chacha_Process(&chacha, polyKey, polyKey, 32) | tc_Chacha_SetIV(&chacha, nonce.data(), 1) |
                  tc_Poly1305SetKey(&poly, polyKey, 32);
        // The combined call has to match the same record built from separate ChaCha20 and Poly1305
        // calls, which fill reference and want just below.
        ret |= tirn::chacha::AeadSeal(&chacha, &poly, aad.data(), Len(aad), plain.data(), sealed.data(), Len(plain),
                                      tag);
        // Sealing has moved both states on, so the counter and the one-time key are set again for
        // the reference, and once more ahead of each open.
        ret |= tc_Chacha_SetIV(&chacha, nonce.data(), 1) | tc_Poly1305SetKey(&poly, polyKey, 32) |
               tc_Chacha_Process(&chacha, reference.data(), plain.data(), Len(plain)) |
               tc_Poly1305_AeadMac(&poly, aad.data(), Len(aad), reference.data(), Len(reference), want, 16);
        Declassify(sealed.data(), sealed.size());
        Declassify(reference.data(), reference.size());
        Declassify(tag, sizeof tag);
        Declassify(want, sizeof want);
        Expect(ret == 0 && sealed == reference && memcmp(tag, want, 16) == 0, path + " record seal as the calls");

        // And opened in place the same way: with the right tag, then with a
        // changed one, which leaves the ciphertext.
        Bytes data = sealed;
        ret = tc_Chacha_SetIV(&chacha, nonce.data(), 1) | tc_Poly1305SetKey(&poly, polyKey, 32);
        ret |= tirn::chacha::AeadOpen(&chacha, &poly, aad.data(), Len(aad), data.data(), Len(data), tag);
        Declassify(data.data(), data.size());
        Expect(ret == 0 && data == Pattern(1500, 0x8D), path + " record open");
        data = sealed;
        tag[3] ^= 1;
        ret = tc_Chacha_SetIV(&chacha, nonce.data(), 1) | tc_Poly1305SetKey(&poly, polyKey, 32);
        // The open's code is assigned and not OR-ed into ret, so it can be compared with
        // TC_ERR_MAC_COMPARE exactly.
        if (ret == 0)
            ret = tirn::chacha::AeadOpen(&chacha, &poly, aad.data(), Len(aad), data.data(), Len(data), tag);
        Declassify(data.data(), data.size());
        Expect(ret == TC_ERR_MAC_COMPARE && data == sealed, path + " record open refuses a changed tag");
    });
    Section(path + " Poly1305", [&] {
        // 333 bytes are 20 blocks of 16 and 13 more, and the cut at byte 100 falls 4 bytes into a
        // block. The second state therefore has to carry a partial block from one update to the
        // next.
        const Bytes key = SecretCopy(Pattern(32, 0x99)), msg = SecretCopy(Pattern(333, 0xAA));
        Poly1305State a, b;
        uint8_t whole[16], parts[16];
        int ret = tc_Poly1305SetKey(&a, key.data(), 32) | tc_Poly1305Update(&a, msg.data(), Len(msg)) |
                  tc_Poly1305Final(&a, whole);
        ret |= tc_Poly1305SetKey(&b, key.data(), 32) | tc_Poly1305Update(&b, msg.data(), 100) |
               tc_Poly1305Update(&b, msg.data() + 100, Len(msg) - 100) | tc_Poly1305Final(&b, parts);
        Declassify(whole, sizeof whole);
        Declassify(parts, sizeof parts);
        Expect(ret == 0 && memcmp(whole, parts, 16) == 0, path + " Poly1305 in parts");
    });
}

void Hmac(const std::string& path)
{
    Section(path + " HMAC", [&] {
        for (HashType type : {TC_HASH_TYPE_SHA, TC_HASH_TYPE_SHA256, TC_HASH_TYPE_SHA384, TC_HASH_TYPE_SHA512}) {
            // 20 bytes are shorter than every hash block here; 200 are longer than even the
            // 128-byte blocks of SHA-384 and SHA-512, and HMAC hashes such a key down first. Both
            // ways of handling a secret key are run.
            for (size_t keyLen : {20u, 200u}) {
                const Bytes key = SecretCopy(Pattern(keyLen, 0xBB)), data = SecretCopy(Pattern(300, 0xCC));
                HmacState h;
                uint8_t mac[64], again[64];
                int ret = tc_HmacInit(&h, nullptr, TC_INVALID_DEVID) |
                          tc_HmacSetKey(&h, type, key.data(), static_cast<uint32_t>(keyLen)) |
                          tc_HmacUpdate(&h, data.data(), Len(data)) | tc_HmacFinal(&h, mac);
                // The same state is keyed again without a new tc_HmacInit, and the 300 bytes go in
                // as 7 and 293, so the first update leaves a partial block behind.
                ret |= tc_HmacSetKey(&h, type, key.data(), static_cast<uint32_t>(keyLen)) |
                       tc_HmacUpdate(&h, data.data(), 7) | tc_HmacUpdate(&h, data.data() + 7, Len(data) - 7) |
                       tc_HmacFinal(&h, again);
                tc_HmacFree(&h);
                Declassify(mac, sizeof mac);
                Declassify(again, sizeof again);
                // Only the digest's length is compared, 20 bytes for SHA-1 for instance; what
                // follows in the 64-byte buffers is not part of the MAC.
                Expect(ret == 0 && memcmp(mac, again, static_cast<size_t>(tc_HmacDigestSize(type))) == 0,
                       path + " HMAC in parts");
            }
        }
    });
}

void Drbg(const std::string& path)
{
    Section(path + " DRBG generate and reseed", [&] {
        SecretRng rng;
        uint8_t a[100], b[100], c[100];
        const Bytes entropy = SecretCopy(Pattern(48, 0xDD));
        int ret = rng.ok() ? 0 : -1;
        // Two requests (the second runs the continuous test against the
        // first), a reseed, and one more.
        ret = ret != 0 ? ret : tc_RNG_GenerateBlock(rng.get(), a, sizeof a);
        ret = ret != 0 ? ret : tc_RNG_GenerateBlock(rng.get(), b, sizeof b);
        ret = ret != 0 ? ret : tc_RNG_Reseed(rng.get(), entropy.data(), Len(entropy));
        ret = ret != 0 ? ret : tc_RNG_GenerateBlock(rng.get(), c, sizeof c);
        // All three blocks come from secret state, so they are released before memcmp looks at
        // them. No fixed output is expected, only that neighbouring draws differ.
        Declassify(a, sizeof a);
        Declassify(b, sizeof b);
        Declassify(c, sizeof c);
        Expect(ret == 0 && memcmp(a, b, sizeof a) != 0 && memcmp(b, c, sizeof b) != 0, path + " DRBG output");
    });
}

struct Path {
    const char* name;
    // Features the library may use: 0 turns all optional ones off, ~0u keeps whatever was
    // detected.
    uint32_t mask;
};

} // namespace

// The features valgrind hides are added once, before any mask is set; each pass then narrows the
// detected set. The exit code is the one Run() returns.
int main()
{
    return tirntest::ct::Run("end-to-end", [] {
        // valgrind hides ADX from CPUID but runs it.
        if (tirntest::ct::HostHasFlags({"adx", "bmi2"}))
            tirn::cpu::AddDetectedFeatures(tirn::cpu::kAdx | tirn::cpu::kBmi2);
        for (Path path : {Path{"portable", 0}, Path{"hardware", ~0u}}) {
            // Set before any call of the pass, because it decides which implementations the calls
            // below choose; the line printed next records the features that were in effect.
            tirn::cpu::SetFeatureMask(path.mask);
            printf("%s path, CPU features %#x\n", path.name, tirn::cpu::Features());
            Rsa(path.name);
            for (const Curve& c : kCurves)
                Ecc(path.name, c);
            Dh(path.name);
            AesGcm(path.name);
            ChaChaPoly(path.name);
            Hmac(path.name);
            Drbg(path.name);
        }
        tirn::cpu::SetFeatureMask(~0u);
    });
}
