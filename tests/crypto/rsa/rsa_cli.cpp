// Test-only command line over the RSA calls, for the OpenSSL interop script.
// Keys come from `openssl rsa -text -noout` listings.
//
//   rsa_cli sign    KEYTEXT v15|pss HASH           < digest  > signature
//   rsa_cli verify  KEYTEXT v15|pss HASH SIGFILE   < digest  (exit 0 when valid)
//   rsa_cli encrypt KEYTEXT v15|oaep HASH LABELHEX < message > ciphertext
//   rsa_cli decrypt KEYTEXT v15|oaep HASH LABELHEX < ciphertext > message
//
// HASH is sha1, sha224, sha256, sha384 or sha512; LABELHEX may be "-" for
// no label. Failures print the library's code on stderr and exit 1.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "rsa/rsa_pad.h"
#include "rsa_key_text.h"
#include "tirncrypt/asn.h"
#include "tirncrypt/error.h"
#include "tirncrypt/hash.h"
#include "tirncrypt/random.h"
#include "tirncrypt/rsa.h"

using tirntest::KeyBytes;

namespace {

// Stream buffer iterators take every byte as it is, where formatted extraction would skip
// whitespace and damage a binary digest or ciphertext. A file that did not open gives an empty
// result.
KeyBytes ReadAll(std::istream& in)
{
    return KeyBytes(std::istreambuf_iterator<char>(in), {});
}

// Returns 0 for an unknown name, which main turns into exit status 2.
int HashNamed(const std::string& name)
{
    const std::pair<const char*, int> names[] = {{"sha1", TC_HASH_TYPE_SHA},
                                                 {"sha224", TC_HASH_TYPE_SHA224},
                                                 {"sha256", TC_HASH_TYPE_SHA256},
                                                 {"sha384", TC_HASH_TYPE_SHA384},
                                                 {"sha512", TC_HASH_TYPE_SHA512}};
    for (auto [n, t] : names)
        if (name == n)
            return t;
    return 0;
}

// Returns 1 so that a caller can report and leave main in one statement. The text goes to stderr
// because stdout carries the binary result.
int Fail(const char* what, int code)
{
    fprintf(stderr, "%s: %d (%s)\n", what, code, tc_GetErrorString(code));
    return 1;
}

// len must not be negative, since the cast would turn it into a huge size; main checks for
// negative results before it calls this.
void Write(const uint8_t* data, int len)
{
    fwrite(data, 1, static_cast<size_t>(len), stdout);
}

} // namespace

int main(int argc, char** argv)
{
    // Exit status 2 marks bad usage or failed setup, and 1 a failed operation, so a script can
    // tell a rejected signature from a wrong call.
    if (argc < 5) {
        fprintf(stderr, "usage: rsa_cli sign|verify|encrypt|decrypt KEYTEXT v15|pss|oaep HASH [arg]\n");
        return 2;
    }
    const std::string op = argv[1], pad = argv[3];
    const int hash = HashNamed(argv[4]);
    std::ifstream keyFile(argv[2]);
    std::stringstream keyText;
    keyText << keyFile.rdbuf();
    auto components = tirntest::ParseOpenSslKeyText(keyText.str());
    if (!components || hash == 0) {
        fprintf(stderr, "bad key listing or hash name\n");
        return 2;
    }
    RsaKey key;
    RngState rng;
    // The order matters: the record is initialised before components are loaded into it, and the
    // generator before the key is tied to it. The decrypt call below has no generator parameter,
    // so the key's own is the one it can reach.
    if (tc_RsaKeyInit(&key, nullptr, TC_INVALID_DEVID) != 0 || !tirntest::LoadRsaKey(&key, *components) ||
        tc_InitRng(&rng) != 0 || tc_RsaSetRng(&key, &rng) != 0)
        return 2;
    const uint32_t k = static_cast<uint32_t>(tc_RsaOutputSize(&key));
    const KeyBytes input = ReadAll(std::cin);
    // Sign and encrypt are told k bytes, verify and decrypt k + 1, so the buffer fits the larger.
    // A 2048-bit key gives k = 256 and a buffer of 257.
    KeyBytes out(k + 1);
    int ret = 0;

    if (op == "sign" || op == "verify") {
        // The longest case is SHA-512, with 19 prefix bytes and a 64-byte digest, 83 in all.
        KeyBytes digestInfo(100);
        const int diLen = tc_DigestInfoEncode(digestInfo.data(), input.data(), static_cast<uint32_t>(input.size()),
                                              static_cast<uint32_t>(tc_HashGetOidSum(hash)));
        if (diLen < 0)
            return Fail("DigestInfo", diLen);
        // Cut to the encoded length, because v1.5 signing covers the whole vector and verification
        // compares its size.
        digestInfo.resize(static_cast<size_t>(diLen));
        if (op == "sign") {
            // PSS takes the bare digest, v1.5 the DigestInfo around it. A padding name other than
            // "pss" selects v1.5.
            ret = pad == "pss" ? tc_RsaPssSign(input.data(), static_cast<uint32_t>(input.size()), out.data(), k,
                                               hash, tirn::MapHashToMgf(hash), &key, &rng)
                               : tc_RsaSign(digestInfo.data(), static_cast<uint32_t>(digestInfo.size()), out.data(),
                                            k, &key, &rng);
            if (ret < 0)
                return Fail("sign", ret);
            Write(out.data(), ret);
        } else {
            if (argc < 6)
                return 2;
            std::ifstream sigFile(argv[5], std::ios::binary);
            const KeyBytes sig = ReadAll(sigFile);
            if (pad == "pss") {
                // The expected digest goes in with the signature, so the comparison happens inside
                // the call; the v1.5 branch gets the recovered bytes back and compares them
                // itself.
                ret = tc_RsaPssVerifyCheck(sig.data(), static_cast<uint32_t>(sig.size()), out.data(), k + 1,
                                           input.data(), static_cast<uint32_t>(input.size()), hash, tirn::MapHashToMgf(hash),
                                           &key);
                if (ret < 0)
                    return Fail("verify", ret);
            } else {
                ret = tc_RsaVerify(sig.data(), static_cast<uint32_t>(sig.size()), out.data(), k + 1, &key);
                if (ret < 0)
                    return Fail("verify", ret);
                // The lengths are compared first, so memcmp reads no further than both buffers
                // reach.
                if (static_cast<size_t>(ret) != digestInfo.size() || memcmp(out.data(), digestInfo.data(), ret) != 0)
                    return Fail("verify: DigestInfo differs", -1);
            }
            printf("verified\n");
        }
    } else if (op == "encrypt" || op == "decrypt") {
        const std::string labelHex = argc > 5 ? argv[5] : "-";
        // A missing argument was already replaced by "-", so both spellings give an empty label,
        // passed on as a null pointer with length 0.
        const KeyBytes label = labelHex == "-" ? KeyBytes{} : tirntest::HexBytes(labelHex);
        const int padType = pad == "oaep" ? TC_RSA_PAD_OAEP : TC_RSA_PAD_V15;
        const uint8_t* l = label.empty() ? nullptr : label.data();
        const uint32_t lLen = static_cast<uint32_t>(label.size());
        if (op == "encrypt")
            ret = tc_RsaPublicEncryptPadded(input.data(), static_cast<uint32_t>(input.size()), out.data(), k, &key,
                                            &rng, padType, hash, tirn::MapHashToMgf(hash), l, lLen);
        else
            ret = tc_RsaPrivateDecryptPadded(input.data(), static_cast<uint32_t>(input.size()), out.data(), k + 1,
                                             &key, padType, hash, tirn::MapHashToMgf(hash), l, lLen);
        // Only negative values are failures here; a result of 0 is an empty message and writes
        // nothing.
        if (ret < 0)
            return Fail(op.c_str(), ret);
        Write(out.data(), ret);
    } else {
        return 2;
    }
    tc_RsaKeyFree(&key);
    tc_FreeRng(&rng);
    return 0;
}
