// Built for AArch64 with a cross compiler and run under emulation: the ARMv8
// SHA-1 and SHA-256 paths against published digests and against the
// portable code, with the feature mask forcing each path. No test framework
// is available for the target, so failures are printed and counted.
#include <cstdio>
#include <cstring>
#include <string>

#include "internal/cpu.h"
#include "hash/hash_blocks.h"
#include "tirncrypt/sha.h"
#include "tirncrypt/sha256.h"

namespace {

// Goes up by one per failed check and is never reset, so a single run reports every mismatch and
// main can turn the total into the exit status.
int failures = 0;

std::string Hex(const uint8_t* p, size_t n)
{
    std::string s;
    // Two hex digits plus the terminating NUL that snprintf writes.
    char b[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

void Expect(bool ok, const std::string& what)
{
    if (!ok) {
        printf("FAIL: %s\n", what.c_str());
        failures++;
    }
}

// S is deduced from the three function pointers, which must therefore agree on one state type. The
// message is fed in repeat times as separate updates, and len picks how many digest bytes are
// compared.
template <typename S>
std::string Digest(int (*init)(S*), int (*update)(S*, const uint8_t*, uint32_t), int (*fin)(S*, uint8_t*),
                   size_t len, const std::string& msg, size_t repeat)
{
    S s;
    init(&s);
    for (size_t i = 0; i < repeat; i++)
        update(&s, reinterpret_cast<const uint8_t*>(msg.data()), static_cast<uint32_t>(msg.size()));
    // Sized for SHA-256, the longest digest used here; a len above 32 would read past the end.
    uint8_t out[32];
    fin(&s, out);
    return Hex(out, len);
}

} // namespace

int main()
{
    // Both paths must give the same digests, so a matching digest cannot show which one ran; the
    // reported features are checked on their own.
    const uint32_t detected = tirn::cpu::DetectedFeatures();
    Expect((detected & tirn::cpu::kArmSha1) && (detected & tirn::cpu::kArmSha2),
           "the emulated CPU reports the SHA instructions");

    // 56 bytes: with the 0x80 byte and the 8-byte length that makes 65, so the padding spills into
    // a second block.
    const std::string m448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    for (uint32_t mask : {~0u, 0u}) {
        tirn::cpu::SetFeatureMask(mask);
        const std::string path = mask ? "hardware" : "portable";
        Expect(Digest(tc_Sha256Init, tc_Sha256Update, tc_Sha256Final, 32, "abc", 1) ==
                   "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
               path + " SHA-256 abc");
        Expect(Digest(tc_Sha256Init, tc_Sha256Update, tc_Sha256Final, 32, m448, 1) ==
                   "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
               path + " SHA-256 448 bits");
        // 1000 updates of 1000 bytes. As 1000 is 15 * 64 + 40, updates mostly start in the middle
        // of a block, which also tests the carrying over of partial input.
        Expect(Digest(tc_Sha256Init, tc_Sha256Update, tc_Sha256Final, 32, std::string(1000, 'a'), 1000) ==
                   "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
               path + " SHA-256 million a");
        Expect(Digest(tc_Sha224Init, tc_Sha224Update, tc_Sha224Final, 28, "abc", 1) ==
                   "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7",
               path + " SHA-224 abc");
        Expect(Digest(tc_Sha1Init, tc_Sha1Update, tc_Sha1Final, 20, "abc", 1) ==
                   "a9993e364706816aba3e25717850c26c9cd0d89d",
               path + " SHA-1 abc");
        Expect(Digest(tc_Sha1Init, tc_Sha1Update, tc_Sha1Final, 20, m448, 1) ==
                   "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
               path + " SHA-1 448 bits");
        Expect(Digest(tc_Sha1Init, tc_Sha1Update, tc_Sha1Final, 20, std::string(1000, 'a'), 1000) ==
                   "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
               path + " SHA-1 million a");
    }
    tirn::cpu::SetFeatureMask(~0u);

    // Many blocks at once, hardware against portable.
    uint8_t data[64 * 9];
    // Gives 7, 138, 13 and so on; each byte differs from the one 64 places earlier by 192 modulo
    // 256, so handling neighbouring blocks in the wrong order changes the result.
    for (size_t i = 0; i < sizeof data; i++)
        data[i] = static_cast<uint8_t>(i * 131 + 7);
    // 9 blocks use up data exactly; a larger count needs a larger array.
    for (size_t blocks : {1, 2, 9}) {
        // The block functions update the state in place, so each side needs its own copy with
        // equal starting words.
        uint32_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        tirn::Sha256BlocksPortable(a, data, blocks);
        tirn::Sha256BlocksArm(b, data, blocks);
        Expect(memcmp(a, b, sizeof a) == 0, "SHA-256 blocks " + std::to_string(blocks));
        uint32_t c[5] = {1, 2, 3, 4, 5}, d[5] = {1, 2, 3, 4, 5};
        tirn::Sha1BlocksPortable(c, data, blocks);
        tirn::Sha1BlocksArm(d, data, blocks);
        Expect(memcmp(c, d, sizeof c) == 0, "SHA-1 blocks " + std::to_string(blocks));
    }
    printf("%s: %d failures\n", failures ? "FAILED" : "passed", failures);
    // Returns 1 rather than the count, since an exit status keeps only its low 8 bits and 256
    // failures would look like success.
    return failures ? 1 : 0;
}
