// Checks the AES code path of another architecture, run under emulation: the
// published vectors through every path, then the accelerated path against
// the portable one (checked on the build machine against the outside
// oracles) over random keys, IVs and lengths. Exit status 0 when all agree.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "symcipher/aes_backend.h"
#include "internal/cpu.h"
#include "tirncrypt/aes.h"

// The random-IV calls are not exercised here.
extern "C" int tc_RNG_GenerateBlock(RngState*, uint8_t*, uint32_t)
{
    // Nonzero, so a call that did reach this function would see an error rather than take an
    // unfilled buffer for random bytes.
    return -199;
}

namespace {

using Bytes = std::vector<uint8_t>;
// Raised by Expect and turned into the exit status at the end of main.
int failures = 0;

Bytes Hex(const char* s)
{
    Bytes b;
    // Takes two digits at a time, so "69c4" gives 69 and c4. A single digit left at the end is
    // dropped.
    for (size_t i = 0; s[i] && s[i + 1]; i += 2)
        b.push_back(static_cast<uint8_t>(std::stoi(std::string(s + i, 2), nullptr, 16)));
    return b;
}

// Counts and prints but does not stop, so one run lists every mismatch.
void Expect(bool ok, const std::string& what)
{
    if (!ok) {
        failures++;
        std::printf("FAIL %s\n", what.c_str());
    }
}

struct Gcm {
    int ret;
    Bytes ct, tag;
};

// Encrypts, then opens the result again with the same state and checks that the plaintext returns.
// The feature mask is not touched here, so both directions run under whatever the caller has set.
Gcm Seal(const Bytes& key, const Bytes& iv, const Bytes& aad, const Bytes& pt)
{
    AesState aes;
    tc_AesInit(&aes, nullptr, TC_INVALID_DEVID);
    tc_AesGcmSetKey(&aes, key.data(), static_cast<uint32_t>(key.size()));
    Gcm g{0, Bytes(pt.size()), Bytes(16)};
    g.ret = tc_AesGcmEncrypt(&aes, g.ct.data(), pt.data(), static_cast<uint32_t>(pt.size()), iv.data(),
                             static_cast<uint32_t>(iv.size()), g.tag.data(), 16, aad.data(),
                             static_cast<uint32_t>(aad.size()));
    Bytes back(pt.size());
    const int open = tc_AesGcmDecrypt(&aes, back.data(), g.ct.data(), static_cast<uint32_t>(pt.size()), iv.data(),
                                      static_cast<uint32_t>(iv.size()), g.tag.data(), 16, aad.data(),
                                      static_cast<uint32_t>(aad.size()));
    Expect(open == 0 && back == pt, "GCM round trip");
    return g;
}

// Sets up a new state on each call, so no chaining value carries over from an earlier one. The
// input must be whole 16-byte blocks, and dir selects both the key setup and the operation.
Bytes Cbc(const Bytes& key, const Bytes& iv, const Bytes& in, int dir)
{
    AesState aes;
    tc_AesInit(&aes, nullptr, TC_INVALID_DEVID);
    tc_AesSetKey(&aes, key.data(), static_cast<uint32_t>(key.size()), iv.data(), dir);
    Bytes out(in.size());
    if (dir == TC_AES_DECRYPTION)
        tc_AesCbcDecrypt(&aes, out.data(), in.data(), static_cast<uint32_t>(in.size()));
    else
        tc_AesCbcEncrypt(&aes, out.data(), in.data(), static_cast<uint32_t>(in.size()));
    return out;
}

// The argument only labels the messages; the caller must set the feature mask first.
void Vectors(const char* path)
{
    const std::string p = path;
    // With a zero IV, CBC over a single block equals the bare block cipher, which is what the FIPS
    // 197 examples give.
    const Bytes zero(16, 0);
    Expect(Cbc(Hex("000102030405060708090a0b0c0d0e0f"), zero, Hex("00112233445566778899aabbccddeeff"), 0) ==
               Hex("69c4e0d86a7b0430d8cdb78070b4c55a"),
           p + " FIPS 197 C.1");
    Expect(Cbc(Hex("000102030405060708090a0b0c0d0e0f1011121314151617"), zero,
               Hex("dda97ca4864cdfe06eaf70a0ec0d7191"), 1) == Hex("00112233445566778899aabbccddeeff"),
           p + " FIPS 197 C.2 decrypt");
    // Two blocks, so the second one also checks the chaining.
    Expect(Cbc(Hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"),
               Hex("000102030405060708090a0b0c0d0e0f"),
               Hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"), 0) ==
               Hex("f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"),
           p + " SP 800-38A F.2.5");
    // The 8-byte IV makes GCM derive its first counter block through GHASH, which a 12-byte IV
    // would not. The 60-byte plaintext ends in a partial block of 12.
    const Gcm g = Seal(Hex("feffe9928665731c6d6a8f9467308308"), Hex("cafebabefacedbad"),
                       Hex("feedfacedeadbeeffeedfacedeadbeefabaddad2"),
                       Hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2"
                           "449a6b525b16aedf5aa0de657ba637b39"));
    Expect(g.ct == Hex("61353b4c2806934a777ff51fa22a4755699b2a714fcdc6f83766e5f97b6c742373806900e49f24b22b097544d4"
                       "896b424989b5e1ebac0f07c23f4598") &&
               g.tag == Hex("3612d2e79e3b0785561be14aaca2fccb"),
           p + " GCM test case 5");
}

} // namespace

int main()
{
    tirn::cpu::SetFeatureMask(~0u);
    const bool accelerated = tirn::aes::ArmCeBackend() != nullptr;
    std::printf("accelerated path %s\n", accelerated ? "present" : "absent");
    // Without this failure, a build lacking the accelerated path could compare the portable code
    // with itself and report success.
    Expect(accelerated, "the accelerated path is not available here");
    Vectors("accelerated");
    tirn::cpu::SetFeatureMask(0);
    Vectors("portable");

    // The fixed seed gives the same cases on every run, so a reported case number can be
    // reproduced.
    std::mt19937 rng(2024);
    auto random = [&](size_t n) {
        Bytes b(n);
        for (auto& x : b)
            x = static_cast<uint8_t>(rng());
        return b;
    };
    for (int i = 0; i < 400; i++) {
        // Key sizes rotate through 16, 24 and 32 bytes. IVs have 1 to 40 bytes and additional data
        // 0 to 69, so the empty case can occur.
        const Bytes key = random(16 + 8 * (i % 3)), iv = random(1 + rng() % 40), aad = random(rng() % 70);
        // The plaintext has 0 to 1199 bytes, while the CBC input is a multiple of 16, from 16 to
        // 640.
        const Bytes pt = random(rng() % 1200), cbcIv = random(16), blocks = random(16 * (1 + rng() % 40));
        // The portable results are computed and kept first; the same inputs are then run again
        // with all features allowed.
        tirn::cpu::SetFeatureMask(0);
        const Gcm slow = Seal(key, iv, aad, pt);
        const Bytes slowEnc = Cbc(key, cbcIv, blocks, 0), slowDec = Cbc(key, cbcIv, blocks, 1);
        tirn::cpu::SetFeatureMask(~0u);
        const Gcm fast = Seal(key, iv, aad, pt);
        Expect(fast.ct == slow.ct && fast.tag == slow.tag, "GCM paths differ, case " + std::to_string(i));
        Expect(Cbc(key, cbcIv, blocks, 0) == slowEnc && Cbc(key, cbcIv, blocks, 1) == slowDec,
               "CBC paths differ, case " + std::to_string(i));
    }
    std::printf("%d failures\n", failures);
    return failures == 0 ? 0 : 1;
}
