// Constant-time check of the CBC record HMAC: the MAC key, the record bytes
// and the content length (which comes from the secret padding byte) are
// secret, so a branch or an address that depends on them fails the run.
// Only the finished MAC is declassified, to compare it with the same MAC
// over public inputs.
#include <cstring>
#include <string>
#include <vector>

#include "ct.h"
#include "internal/cpu.h"
#include "keys/ct_hmac.h"

namespace {

using tirntest::ct::Declassify;
using tirntest::ct::MarkSecret;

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
            MarkSecret(key.data(), key.size());
            MarkSecret(record.data(), record.size());
            MarkSecret(secretContent);
            MarkSecret(header + 11, 2); // the length field carries it too
            tirn::ctmac::RecordHmac<H>(key.data(), H::kDigest, header, record.data(), readable, secretContent, got);
            Declassify(got, H::kDigest);
            Declassify(key.data(), key.size());
            Declassify(header, sizeof header);
            tirntest::ct::Expect(memcmp(got, want, H::kDigest) == 0,
                                 std::string(name) + " readable " + std::to_string(readable) + " pad " +
                                     std::to_string(pad));
        }
    }
}

} // namespace

int main()
{
    return tirntest::ct::Run("record MAC", [] {
        tirn::cpu::SetFeatureMask(0);
        Check<tirn::ctmac::Sha1Digest>("SHA-1");
        Check<tirn::ctmac::Sha256Digest>("SHA-256");
        Check<tirn::ctmac::Sha384Digest>("SHA-384");
    });
}
