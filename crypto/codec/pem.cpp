// PEM to DER: finds the first block of a content type, decodes its Base64
// body into one DerBuffer and strips a PKCS#8 wrapper from private keys.
#include "codec/pem.h"

#include <string.h>

#include "codec/der_buffer.h"
#include "internal/util.h"
#include "tirncrypt/base64.h"
#include "tirncrypt/error.h"
#include "tirncrypt/key_codecs.h"
#include "tirncrypt/port.h"

namespace tirn {
namespace {

// A BEGIN and END line pair. The code below tells labels apart by the address of these constants,
// not by comparing text, so each label must keep a single object.
struct PemArmour {
    const char* header;
    const char* footer;
};

// Adjacent string literals join at compile time, so header and footer are built from the same
// label.
#define TIRN_PEM_LABEL(label) PemArmour{"-----BEGIN " label "-----", "-----END " label "-----"}
constexpr PemArmour kCertificate = TIRN_PEM_LABEL("CERTIFICATE");
constexpr PemArmour kRsaPrivateKey = TIRN_PEM_LABEL("RSA PRIVATE KEY");
constexpr PemArmour kDhParams = TIRN_PEM_LABEL("DH PARAMETERS");
constexpr PemArmour kCrl = TIRN_PEM_LABEL("X509 CRL");
constexpr PemArmour kEcPrivateKey = TIRN_PEM_LABEL("EC PRIVATE KEY");
constexpr PemArmour kPublicKey = TIRN_PEM_LABEL("PUBLIC KEY");
constexpr PemArmour kPrivateKey = TIRN_PEM_LABEL("PRIVATE KEY");
constexpr PemArmour kEncryptedPrivateKey = TIRN_PEM_LABEL("ENCRYPTED PRIVATE KEY");
constexpr PemArmour kDsaPrivateKey = TIRN_PEM_LABEL("DSA PRIVATE KEY");
#undef TIRN_PEM_LABEL

// A private-key request also accepts these labels, tried in this order.
constexpr const PemArmour* kPrivateKeyFallbacks[] = {&kPrivateKey, &kEncryptedPrivateKey, &kEcPrivateKey,
                                                     &kDsaPrivateKey};

// The key format reported for an EC PRIVATE KEY header; otherwise that output takes the algorithm
// sum found by UnwrapPkcs8Key.
constexpr int kEccKeySum = 518;

// Several types share a label, and an unknown type gives null, which callers turn into
// TC_ERR_BAD_ARG.
const PemArmour* ArmourOf(int type)
{
    switch (type) {
    case TC_DER_CERT:
    case TC_DER_CA_CERT:
    case TC_DER_TRUSTED_PEER_CERT:
        return &kCertificate;
    // Both ask for the RSA label first, but only TC_DER_PRIVATE_KEY goes on to the fallbacks in
    // PemToDer.
    case TC_DER_PRIVATE_KEY:
    case TC_DER_RSA_KEY:
        return &kRsaPrivateKey;
    case TC_DER_DH_PARAMS:
        return &kDhParams;
    case TC_DER_CRL:
        return &kCrl;
    case TC_DER_EC_PRIVATE_KEY:
    case TC_DER_ECC_KEY:
        return &kEcPrivateKey;
    case TC_DER_PUBLIC_KEY:
    case TC_DER_RSA_PUBLIC_KEY:
        return &kPublicKey;
    case TC_DER_PKCS8_KEY:
    case TC_DER_PKCS8_PRIVATE_KEY:
        return &kPrivateKey;
    case TC_DER_PKCS8_ENCRYPTED_KEY:
        return &kEncryptedPrivateKey;
    default:
        return nullptr;
    }
}

const char* Find(const uint8_t* from, uint32_t n, const char* needle)
{
    return mystrnstr(reinterpret_cast<const char*>(from), needle, n);
}

bool IsLineBreak(uint8_t c) { return c == '\r' || c == '\n'; }

// The DER of the first block of type into a temporary buffer, then into
// out; the temporary buffer is released (wiped when it held a key).
int CopyOut(const uint8_t* pem, int pemSz, uint8_t* out, int outSz, int type, PemDecodeInfo* info)
{
    DerBuffer* der = nullptr;
    int ret = PemToDer(pem, static_cast<uint32_t>(pemSz), type, &der, nullptr, info, nullptr);
    if (ret == 0) {
        // A result larger than the caller's buffer is refused whole; nothing is cut short. On
        // success the return value is the byte count.
        if (der->length > static_cast<uint32_t>(outSz)) {
            ret = TC_ERR_BAD_ARG;
        } else {
            memcpy(out, der->data, der->length);
            ret = static_cast<int>(der->length);
        }
    }
    FreeDerBuffer(&der);
    return ret;
}

} // namespace

int CopyPemPassword(char* buf, int size, int /*rwflag*/, void* password)
{
    if (password == nullptr)
        return 0;
    if (buf == nullptr || size <= 0)
        return 0;
    const char* pw = static_cast<const char*>(password);
    const size_t len = strlen(pw);
    // No terminator is written when the password fills the buffer, so the returned count is
    // needed. For "abcde", size 4 stores abcd and answers 4, while size 8 stores five characters,
    // pads with three zeros and answers 5.
    strncpy(buf, pw, static_cast<size_t>(size));
    return len < static_cast<size_t>(size) ? static_cast<int>(len) : size;
}

// On success *der is a new buffer that the caller must free; on failure it is null. info and
// keyFormat are optional, and may have been set even though a later step fails.
int PemToDer(const uint8_t* pem, uint32_t pemSz, int type, DerBuffer** der, void* heap, PemDecodeInfo* info,
             int* keyFormat)
{
    if (der != nullptr)
        *der = nullptr;
    const PemArmour* armour = ArmourOf(type);
    if (armour == nullptr || pem == nullptr)
        return TC_ERR_BAD_ARG;

    // The type's own label is searched through the whole text first, so an RSA block wins over a
    // PKCS#8 block that stands before it.
    const char* headerAt = Find(pem, pemSz, armour->header);
    if (headerAt == nullptr && type == TC_DER_PRIVATE_KEY) {
        for (const PemArmour* fallback : kPrivateKeyFallbacks) {
            headerAt = Find(pem, pemSz, fallback->header);
            if (headerAt != nullptr) {
                // The armour must change with the header, because the body offset, the footer
                // search and the unwrapping below depend on it.
                armour = fallback;
                break;
            }
        }
    }
    if (headerAt == nullptr)
        return TC_ERR_ASN_NO_PEM_HEADER;

    const auto* text = reinterpret_cast<const char*>(pem);
    // "-----BEGIN PUBLIC KEY-----" has 26 characters, so at offset 0 with one newline after it the
    // body starts at 27.
    uint32_t bodyStart = static_cast<uint32_t>(headerAt - text) + static_cast<uint32_t>(strlen(armour->header));
    while (bodyStart < pemSz && IsLineBreak(pem[bodyStart]))
        bodyStart++;
    // This label itself names the key kind. If the body turns out to be wrapped in PKCS#8, the sum
    // found there replaces this value.
    if (type == TC_DER_PRIVATE_KEY && armour == &kEcPrivateKey && keyFormat != nullptr)
        *keyFormat = kEccKeySum;

    const char* footerAt = Find(pem + bodyStart, pemSz - bodyStart, armour->footer);
    if (footerAt == nullptr) {
        // With no footer there is no next block to point to, so the entire input counts as
        // consumed.
        if (info != nullptr)
            info->consumed = pemSz;
        return TC_ERR_BUFFER;
    }
    const uint32_t footerStart = static_cast<uint32_t>(footerAt - text);
    if (info != nullptr) {
        // consumed runs past the footer, its line breaks and one terminating zero, to where a next
        // block could start. It is set before decoding, so a caller can step over a block whose
        // body does not decode.
        uint32_t next = footerStart + static_cast<uint32_t>(strlen(armour->footer));
        while (next < pemSz && IsLineBreak(pem[next]))
            next++;
        if (next < pemSz && pem[next] == 0)
            next++;
        info->consumed = next;
    }

    const uint32_t bodySz = footerStart - bodyStart;
    // A footer directly after the header means an empty body, which is refused before anything is
    // allocated.
    if (footerStart <= bodyStart || bodySz > pemSz)
        return TC_ERR_BUFFER;
    if (der == nullptr)
        return TC_ERR_BAD_ARG;

    DerBuffer* out = nullptr;
    // Base64 turns four characters into at most three bytes, so a buffer of the body's text size
    // has room: 64 characters give 48 bytes.
    int ret = AllocDerBuffer(&out, bodySz, type, heap);
    if (ret != 0)
        return ret;
    // Passed in as the room in the buffer and read back as the number of bytes decoded.
    uint32_t decoded = bodySz;
    if (Base64_Decode(pem + bodyStart, bodySz, out->data, &decoded) != 0) {
        // Nothing half-filled is handed back: the caller has no buffer to free.
        FreeDerBuffer(&out);
        return TC_ERR_BUFFER;
    }
    out->length = decoded;

    if (armour == &kPrivateKey || armour == &kEcPrivateKey) {
        uint32_t idx = 0;
        uint32_t algorithm = 0;
        // A failed unwrap is no error here: an EC key without a wrapper keeps its DER as decoded.
        const int inner = UnwrapPkcs8Key(out->data, &idx, out->length, &algorithm);
        if (inner > 0 && uint64_t{idx} + static_cast<uint32_t>(inner) <= out->length) {
            const uint32_t innerLen = static_cast<uint32_t>(inner);
            memmove(out->data, out->data + idx, innerLen);
            // What the wrapper held beyond the key must not outlive it.
            SecureZero(out->data + innerLen, out->length - innerLen);
            out->length = innerLen;
            if (keyFormat != nullptr)
                *keyFormat = static_cast<int>(algorithm);
        }
    }
    *der = out;
    return 0;
}

} // namespace tirn

extern "C" {

int tc_PemGetHeaderFooter(int type, const char** header, const char** footer)
{
    // For TC_DER_PRIVATE_KEY this answers the RSA label, not the fallbacks. The strings are static
    // constants and must not be freed.
    const tirn::PemArmour* armour = tirn::ArmourOf(type);
    if (armour == nullptr)
        return TC_ERR_BAD_ARG;
    if (header != nullptr)
        *header = armour->header;
    if (footer != nullptr)
        *footer = armour->footer;
    return 0;
}

int tc_PemToDer(const uint8_t* pem, uint32_t pemSz, int type, DerBuffer** der, void* heap, PemDecodeInfo* info,
                int* keyFormat)
{
    return tirn::PemToDer(pem, pemSz, type, der, heap, info, keyFormat);
}

int tc_PrivateKeyPemToDer(const uint8_t* pem, int pemSz, uint8_t* out, int outSz, const char* password)
{
    // CopyOut casts both sizes to unsigned, where -1 would become 4294967295, so negatives are
    // stopped here.
    if (pem == nullptr || out == nullptr || outSz <= 0 || pemSz < 0)
        return TC_ERR_BAD_ARG;
    PemDecodeInfo info{};
    info.passwordCallback = tirn::CopyPemPassword;
    // The cast drops const to fit the userdata field; CopyPemPassword only reads the string, and
    // answers 0 when it is null.
    info.passwordUserdata = const_cast<char*>(password);
    return tirn::CopyOut(pem, pemSz, out, outSz, TC_DER_PRIVATE_KEY, &info);
}

int tc_CertPemToDer(const uint8_t* pem, int pemSz, uint8_t* out, int outSz, int type)
{
    // Other types are refused even if PemToDer knows them, so this call cannot hand out a key.
    if (pem == nullptr || out == nullptr || outSz <= 0 || pemSz < 0 ||
        (type != TC_DER_CERT && type != TC_DER_CA_CERT))
        return TC_ERR_BAD_ARG;
    return tirn::CopyOut(pem, pemSz, out, outSz, type, nullptr);
}

} // extern "C"
