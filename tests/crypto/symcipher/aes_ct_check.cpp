// Constant-time check of AES and GHASH, run under valgrind memcheck: keys,
// IVs, additional data and messages are marked undefined, so any branch or
// memory address that depends on them is reported as a use of uninitialised
// data and fails the run. Results are made defined only to compare them with
// published vectors. Every path valgrind can run is checked: the portable
// code, AES-NI with its two GCM passes (SSE) and with the stitched pass
// (AVX). Valgrind runs no VAES or VPCLMULQDQ, so the 256- and 512-bit paths
// are left out; they are the same GCM kernel as the AVX one, at other widths.
#include <cstdio>
#include <string>

#include "aes_vectors.h"
#include "ct.h"
#include "hex.h"
#include "internal/cpu.h"
#include "tirncrypt/aes.h"

namespace {

using tirntest::Bytes;
using tirntest::FromHex;
using tirntest::ct::Declassify;
using tirntest::ct::Expect;
using tirntest::ct::MarkSecret;

Bytes Secret(const char* hex)
{
    Bytes b = FromHex(hex);
    MarkSecret(b.data(), b.size());
    return b;
}

bool Same(Bytes& got, const Bytes& want)
{
    Declassify(got.data(), got.size());
    return got == want;
}

uint32_t Len(const Bytes& b)
{
    return static_cast<uint32_t>(b.size());
}

// Both schedules from a secret key; one call over four blocks, then one
// block per call, then 20 blocks (whole groups of eight and a rest) there
// and back.
void Cbc(const std::string& path, const tirntest::CbcVector& v)
{
    const std::string name = path + " CBC key " + v.key;
    const Bytes iv = Secret(tirntest::kSp800Iv), plain = Secret(tirntest::kSp800Plain);
    const Bytes key = Secret(v.key), want = FromHex(v.cipher);
    AesState enc, dec;
    tc_AesInit(&enc, nullptr, TC_INVALID_DEVID);
    tc_AesInit(&dec, nullptr, TC_INVALID_DEVID);
    Expect(tc_AesSetKey(&enc, key.data(), Len(key), iv.data(), TC_AES_ENCRYPTION) == 0, name);
    Expect(tc_AesSetKey(&dec, key.data(), Len(key), iv.data(), TC_AES_DECRYPTION) == 0, name);

    Bytes out(plain.size()), back(plain.size());
    tc_AesCbcEncrypt(&enc, out.data(), plain.data(), Len(plain));
    tc_AesCbcDecrypt(&dec, back.data(), out.data(), Len(out));
    Expect(Same(out, want), name + " encrypt");
    Expect(Same(back, FromHex(tirntest::kSp800Plain)), name + " decrypt");

    tc_AesSetIV(&enc, iv.data());
    for (size_t off = 0; off < plain.size(); off += 16)
        tc_AesCbcEncrypt(&enc, out.data() + off, plain.data() + off, 16);
    Expect(Same(out, want), name + " block by block");

    Bytes longer(320), sealed(320), opened(320);
    for (size_t i = 0; i < longer.size(); i++)
        longer[i] = static_cast<uint8_t>(i * 29 + 3);
    const Bytes clear = longer;
    MarkSecret(longer.data(), longer.size());
    tc_AesSetIV(&enc, iv.data());
    tc_AesSetIV(&dec, iv.data());
    tc_AesCbcEncrypt(&enc, sealed.data(), longer.data(), Len(longer));
    tc_AesCbcDecrypt(&dec, opened.data(), sealed.data(), Len(sealed));
    Expect(Same(opened, clear), name + " 20 blocks");
}

// GCM submission cases with 12-, 8- and 60-byte IVs; then messages of
// several counter groups and a part, sealed twice so the second pass gives
// the plaintext back.
void Gcm(const std::string& path)
{
    const char* k = "feffe9928665731c6d6a8f9467308308";
    const char* p = "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
                    "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39";
    const char* a = "feedfacedeadbeeffeedfacedeadbeefabaddad2";
    const struct {
        const char *key, *iv, *ct, *tag;
    } cases[] = {
        {k, "cafebabefacedbaddecaf888",
         "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa05"
         "1ba30b396a0aac973d58e091",
         "5bc94fbc3221a5db94fae95ae7121a47"},
        {k, "cafebabefacedbad",
         "61353b4c2806934a777ff51fa22a4755699b2a714fcdc6f83766e5f97b6c742373806900e49f24b22b097544d4896b42"
         "4989b5e1ebac0f07c23f4598",
         "3612d2e79e3b0785561be14aaca2fccb"},
        {k,
         "9313225df88406e555909c5aff5269aa6a7a9538534f7da1e4c303d2a318a728"
         "c3c0c95156809539fcf0e2429a6b525416aedbf5a0de6a57a637b39b",
         "8ce24998625615b603a033aca13fb894be9112a5c3a211a8ba262a3cca7e2ca701e4a9a4fba43c90ccdcb281d48c7c6f"
         "d62875d2aca417034c34aee5",
         "619cc5aefffe0bfa462af43c1699d050"},
        {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838"
         "c5f61e6393ba7a0abcc9f662",
         "76fc6ece0f4e1768cddf8853bb2d551b"},
    };
    for (const auto& c : cases) {
        const std::string name = path + " GCM key " + c.key + " iv " + c.iv;
        const Bytes key = Secret(c.key), iv = Secret(c.iv), aad = Secret(a), pt = Secret(p);
        AesState aes;
        tc_AesInit(&aes, nullptr, TC_INVALID_DEVID);
        Expect(tc_AesGcmSetKey(&aes, key.data(), Len(key)) == 0, name);
        Bytes ct(pt.size()), tag(16);
        Expect(tc_AesGcmEncrypt(&aes, ct.data(), pt.data(), Len(pt), iv.data(), Len(iv), tag.data(), Len(tag),
                                aad.data(), Len(aad)) == 0,
               name);
        Expect(Same(ct, FromHex(c.ct)), name + " ciphertext");
        Expect(Same(tag, FromHex(c.tag)), name + " tag");
    }

    const Bytes key = Secret(k), iv = Secret("cafebabefacedbaddecaf888"), aad = Secret(a);
    for (size_t len : {3 * 128 + 37, 9 * 128 + 80}) {
        Bytes msg(len), sealed(msg.size()), again(msg.size()), tag(16);
        for (size_t i = 0; i < msg.size(); i++)
            msg[i] = static_cast<uint8_t>(i * 13 + 7);
        const Bytes clear = msg;
        MarkSecret(msg.data(), msg.size());
        AesState aes;
        tc_AesInit(&aes, nullptr, TC_INVALID_DEVID);
        tc_AesGcmSetKey(&aes, key.data(), Len(key));
        tc_AesGcmEncrypt(&aes, sealed.data(), msg.data(), Len(msg), iv.data(), Len(iv), tag.data(), Len(tag),
                         aad.data(), Len(aad));
        tc_AesGcmEncrypt(&aes, again.data(), sealed.data(), Len(sealed), iv.data(), Len(iv), tag.data(), Len(tag),
                         aad.data(), Len(aad));
        Expect(Same(again, clear), path + " GCM counter groups");
    }
}

struct Path {
    const char* name;
    uint32_t mask;
};

} // namespace

int main()
{
    return tirntest::ct::Run("AES", [] {
        using namespace tirn::cpu;
        constexpr uint32_t aesni = kAesNi | kPclmul | kSsse3 | kSse41;
        for (Path path : {Path{"portable", 0}, Path{"aesni", aesni}, Path{"aesni_avx", aesni | kAvx}}) {
            if ((DetectedFeatures() & path.mask) != path.mask) {
                printf("%s: impossible on this machine: the CPU lacks its features\n", path.name);
                continue;
            }
            SetFeatureMask(path.mask);
            tirntest::ct::Section(std::string(path.name) + " AES-CBC and AES-GCM", [&] {
                for (const auto& v : tirntest::kSp800Cbc)
                    Cbc(path.name, v);
                Gcm(path.name);
            });
        }
        SetFeatureMask(~0u);
    });
}
