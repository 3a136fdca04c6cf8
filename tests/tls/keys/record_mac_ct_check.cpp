// Constant-time check of the CBC record HMAC, run under valgrind memcheck:
// the MAC key, the record bytes and the content length (which comes from
// the secret padding byte) are marked undefined, so a branch or an address
// that depends on them fails the run. Only the finished MAC is made
// defined, to compare it with the same MAC over defined inputs. Exits 77
// (skipped) without valgrind.
#include <cstdio>
#include <string>
#include <vector>

#include "internal/cpu.h"
#include "keys/ct_hmac.h"

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define TIRN_HAVE_MEMCHECK 1
#endif

#ifdef TIRN_HAVE_MEMCHECK
namespace {

int failures = 0;

template <typename H>
void Check(const char* name)
{
    std::vector<uint8_t> key(H::kDigest);
    for (size_t i = 0; i < key.size(); i++)
        key[i] = static_cast<uint8_t>(0xa5 ^ i);
    for (uint32_t readable : {40u, 300u, 1500u}) {
        for (uint32_t pad : {0u, 17u, 255u}) {
            std::vector<uint8_t> record(readable + H::kDigest + 1);
            for (size_t i = 0; i < record.size(); i++)
                record[i] = static_cast<uint8_t>(i * 7 + 1);
            uint8_t header[tirn::ctmac::kHeaderSize] = {0, 0, 0, 0, 0, 0, 0, 9, 23, 3, 3, 0, 0};
            uint8_t want[64], got[64];
            const uint32_t content = readable - (pad < readable ? pad : readable);
            tirn::ctmac::RecordHmac<H>(key.data(), H::kDigest, header, record.data(), readable, content, want);

            uint32_t secretContent = content;
            VALGRIND_MAKE_MEM_UNDEFINED(key.data(), key.size());
            VALGRIND_MAKE_MEM_UNDEFINED(record.data(), record.size());
            VALGRIND_MAKE_MEM_UNDEFINED(&secretContent, sizeof secretContent);
            VALGRIND_MAKE_MEM_UNDEFINED(header + 11, 2); // the length field carries it too
            tirn::ctmac::RecordHmac<H>(key.data(), H::kDigest, header, record.data(), readable, secretContent, got);
            VALGRIND_MAKE_MEM_DEFINED(got, H::kDigest);
            VALGRIND_MAKE_MEM_DEFINED(key.data(), key.size());
            VALGRIND_MAKE_MEM_DEFINED(header, sizeof header);
            if (std::string(reinterpret_cast<char*>(got), H::kDigest) !=
                std::string(reinterpret_cast<char*>(want), H::kDigest)) {
                fprintf(stderr, "wrong MAC: %s readable %u pad %u\n", name, readable, pad);
                failures++;
            }
        }
    }
}

} // namespace
#endif

int main()
{
#ifndef TIRN_HAVE_MEMCHECK
    puts("built without valgrind/memcheck.h: constant-time check skipped");
    return 77;
#else
    if (!RUNNING_ON_VALGRIND) {
        puts("not running under valgrind: constant-time check skipped");
        return 77;
    }
    tirn::cpu::SetFeatureMask(0);
    Check<tirn::ctmac::Sha1Digest>("SHA-1");
    Check<tirn::ctmac::Sha256Digest>("SHA-256");
    Check<tirn::ctmac::Sha384Digest>("SHA-384");
    printf("record MAC constant-time check: %d wrong results\n", failures);
    return failures == 0 ? 0 : 1;
#endif
}
