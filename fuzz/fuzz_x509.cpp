// The certificate parser over arbitrary DER: a parse-only pass, then the
// name-constraint check of what was parsed against a CA holding one base of
// each form (one the check does not process among them), as excluded and as
// permitted subtrees.
#include <cstdint>
#include <cstring>

#include "x509/x509.h"

namespace {

NameConstraintEntry Base(int type, const char* text, NameConstraintEntry* next)
{
    return NameConstraintEntry{next, reinterpret_cast<uint8_t*>(const_cast<char*>(text)),
                               static_cast<int32_t>(strlen(text)), type};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    DecodedCert cert;
    tirn::InitDecodedCert(&cert, data, static_cast<uint32_t>(size), nullptr);
    const int ret = tirn::ParseCertKeepCopies(&cert, 0, tirn::kCertParseOnly, nullptr);
    if (ret == 0 || ret == -160) {
        NameConstraintEntry other = Base(0, "x", nullptr);
        NameConstraintEntry uri = Base(6, ".example.com", &other);
        NameConstraintEntry dir = Base(4, "\x31\x0b\x30\x09\x06\x03\x55\x04\x06\x13\x02XX", &uri);
        NameConstraintEntry mail = Base(1, ".example.com", &dir);
        NameConstraintEntry dns = Base(2, "example.com", &mail);
        SignerRecord signer{};
        signer.excludedNames = &dns;
        tirn::CheckNameConstraints(&signer, &cert);
        signer.excludedNames = nullptr;
        signer.permittedNames = &dns;
        tirn::CheckNameConstraints(&signer, &cert);
    }
    tirn::FreeDecodedCert(&cert);
    return 0;
}
