// Shared fixtures of the RSA tests: keys, the PKCS#1 and NIST vector files
// of the cryptography-vectors package, OpenSSL-made keys and DigestInfo.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hex.h"
#include "process.h"
#include "rsa_key_text.h"
#include "tirncrypt/hash.h"
#include "tirncrypt/rsa.h"

namespace tirntest {

inline uint32_t Len(const Bytes& b)
{
    return static_cast<uint32_t>(b.size());
}

// A key record initialised and freed with the fixture.
class TestKey {
public:
    TestKey() { tc_RsaKeyInit(&key_, nullptr, TC_INVALID_DEVID); }
    // Delegating first means the record is initialised before loading. A failed load is recorded
    // but does not stop the test, which then runs on with that key.
    explicit TestKey(const RsaComponents& c) : TestKey() { EXPECT_TRUE(LoadRsaKey(&key_, c)); }
    ~TestKey() { tc_RsaKeyFree(&key_); }
    // A copy would hold the same record contents, and both destructors would free them.
    TestKey(const TestKey&) = delete;
    TestKey& operator=(const TestKey&) = delete;
    RsaKey* operator->() { return &key_; }
    RsaKey* get() { return &key_; }
    int Bits() const { return mp_bit_length(&key_.n); }
    // Modulus length in whole bytes, the block size of the RSA calls: 128 for a 1024-bit key.
    uint32_t K() const { return static_cast<uint32_t>(mp_unsigned_bin_size(&key_.n)); }

private:
    RsaKey key_;
};

// Folder of the cryptography-vectors package's RSA files, or "".
inline std::string RsaVectorsDir()
{
    // The static initialiser runs once per process, so Python is started at most once however many
    // tests ask.
    static const std::string dir = [] {
        std::string base;
        const std::string py = Python();
        if (!py.empty()) {
            CommandResult r = RunCommand(
                py + " -c 'import cryptography_vectors,os;print(os.path.dirname(cryptography_vectors.__file__))'"
                     " 2>/dev/null");
            if (r.status == 0)
                base = r.output.substr(0, r.output.find('\n'));
        }
        const std::string rsa = base + "/asymmetric/RSA";
        // Without the test for an empty base, a failed lookup would probe /asymmetric/RSA at the
        // root of the file system.
        return !base.empty() && std::filesystem::is_directory(rsa) ? rsa : std::string();
    }();
    return dir;
}

// Declares var in the caller's scope for the lines that follow, so it expands to several
// statements and cannot be the body of an if without braces. The closing static_assert takes the
// caller's semicolon.
#define TIRN_RSA_VECTORS_OR_SKIP(var, rel)                                                          \
    const std::string var = ::tirntest::RsaVectorsDir().empty() ? std::string()                      \
                                                                : ::tirntest::RsaVectorsDir() + "/" + rel; \
    if (var.empty() || !std::filesystem::is_regular_file(var)) {                                       \
        TIRN_MISSING() << "python3-cryptography-vectors not installed (" << rel << ")";                  \
    }                                                                                                  \
    static_assert(true)

// "# Label:" followed by hex lines, in file order.
using Labelled = std::vector<std::pair<std::string, Bytes>>;

// Works in two passes: the text under each label is joined first and decoded afterwards, since a
// value may run over several lines and its digit count is known only at the end.
inline Labelled ReadLabelledHex(const std::string& path)
{
    std::vector<std::pair<std::string, std::string>> text;
    std::ifstream in(path);
    std::string line;
    bool collecting = false;
    while (std::getline(in, line)) {
        // Trailing blanks and carriage returns must go first, or the test for a final colon would
        // miss labels.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (line.rfind("# ", 0) == 0 && line.back() == ':') {
            // Drops the leading "# " and the colon: "# Salt:" has 7 characters, so 4 are taken
            // from position 2, giving "Salt".
            text.emplace_back(line.substr(2, line.size() - 3), std::string{});
            collecting = true;
            continue;
        }
        const bool hexLine = !line.empty() && line.find_first_not_of("0123456789abcdefABCDEF ") == std::string::npos;
        // Blank lines do not end a value. Any other line that is not hex does, and hex after it is
        // ignored until the next label.
        if (collecting && hexLine)
            text.back().second += line;
        else if (!line.empty())
            collecting = false;
    }
    Labelled out;
    for (auto& [label, hex] : text) {
        std::erase(hex, ' ');
        // Spaces are already gone, so the parity counts digits only: "10001" becomes "010001", the
        // bytes 01 00 01.
        if (hex.size() % 2 != 0)
            hex.insert(hex.begin(), '0'); // "10001" is a public exponent
        out.emplace_back(label, FromHex(hex));
    }
    return out;
}

// PKCS#1 example files: every key with its cases (message, the random
// bytes used, the result).
struct Pkcs1Case {
    // random holds the salt of a signature or the seed of an encryption, and stays empty if the
    // file lists neither.
    Bytes message, random, output;
};
struct Pkcs1Example {
    RsaComponents key;
    std::vector<Pkcs1Case> cases;
};

// Fills one key field by field until "Coefficient" completes it, then hangs the cases that follow
// on that key. A message opens a case; the salt, seed or result after it goes to the newest one.
// Such labels are dropped while there is no key or case to hold them.
inline std::vector<Pkcs1Example> ReadPkcs1Examples(const std::string& path)
{
    std::vector<Pkcs1Example> out;
    RsaComponents key;
    for (auto& [label, bytes] : ReadLabelledHex(path)) {
        if (label == "Modulus")
            key.n = bytes;
        else if (label == "Public exponent" || (label == "Exponent" && key.e.empty()))
            key.e = bytes;
        else if (label == "Exponent")
            key.d = bytes;
        else if (label == "Prime 1")
            key.p = bytes;
        else if (label == "Prime 2")
            key.q = bytes;
        else if (label == "Prime exponent 1")
            key.dP = bytes;
        else if (label == "Prime exponent 2")
            key.dQ = bytes;
        else if (label == "Coefficient") {
            key.u = bytes;
            out.push_back({key, {}});
            // Emptying e matters: the first "Exponent" of a key goes to e only while e is empty,
            // and the next one to d. With the old value left in place, the following key's public
            // exponent would be stored as d.
            key = RsaComponents{};
        } else if (!out.empty() && (label == "Message" || label == "Message to be signed"))
            out.back().cases.push_back({bytes, {}, {}});
        else if (!out.empty() && !out.back().cases.empty() && (label == "Salt" || label == "Seed"))
            out.back().cases.back().random = bytes;
        else if (!out.empty() && !out.back().cases.empty() && (label == "Signature" || label == "Encryption"))
            out.back().cases.back().output = bytes;
    }
    return out;
}

// NIST response files: every case's fields merged over its section's.
using RspCase = std::map<std::string, std::string>;

// section holds values that last over several cases, current those of the case being read. A case
// has no end marker, so it is emitted when something that starts a new one appears.
inline std::vector<RspCase> ReadRsp(const std::string& path)
{
    std::vector<RspCase> out;
    RspCase section, current;
    std::ifstream in(path);
    std::string line;
    auto flush = [&] {
        if (!current.empty()) {
            // Fields of the case are laid over a copy of the section, so they win over equal names
            // and the section stays unchanged for later cases.
            RspCase merged = section;
            for (auto& [k, v] : current)
                merged[k] = v;
            out.push_back(merged);
            // Emptying it makes a repeated flush harmless, as when a header and a new n follow
            // each other.
            current.clear();
        }
    };
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            flush();
            const size_t eq = line.find(" = ");
            if (eq != std::string::npos)
                section[line.substr(0, eq) + "]"] = line.substr(eq + 3, line.size() - eq - 4);
            continue;
        }
        const size_t eq = line.find(" = ");
        // Trailing spaces were trimmed above, so a field with an empty value no longer contains "
        // = " and is left out of its case.
        if (eq == std::string::npos)
            continue;
        const std::string name = line.substr(0, eq);
        const std::string value = line.substr(eq + 3);
        if (name == "n" || name == "p" || name == "q") {
            // The finished case must be merged before the section changes, or it would get the
            // next key's n, p or q.
            flush();
            section[name] = value;
        } else {
            // SHAAlg opens a new case, so it has to come first among the case's own fields.
            if (name == "SHAAlg")
                flush();
            current[name] = value;
        }
    }
    // Nothing follows the last case to push it out.
    flush();
    return out;
}

// The hash type for "SHA1", "SHA-256", "sha384" and the like; 0 if unknown.
inline int HashTypeNamed(std::string name)
{
    std::string n;
    // Dropping dashes and raising case maps "SHA-256" and "sha256" to the same name. The cast is
    // needed because toupper is undefined for negative char values.
    for (char c : name)
        if (c != '-')
            n += static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (n == "SHA1")
        return TC_HASH_TYPE_SHA;
    if (n == "SHA224")
        return TC_HASH_TYPE_SHA224;
    if (n == "SHA256")
        return TC_HASH_TYPE_SHA256;
    if (n == "SHA384")
        return TC_HASH_TYPE_SHA384;
    if (n == "SHA512")
        return TC_HASH_TYPE_SHA512;
    return 0;
}

inline Bytes Digest(int hashType, const Bytes& msg)
{
    Bytes out(64);
    const int size = tc_HashGetDigestSize(hashType);
    EXPECT_GT(size, 0);
    EXPECT_EQ(tc_Hash(hashType, msg.data(), Len(msg), out.data(), Len(out)), 0);
    // The checks above do not stop the function, so a negative size could get here and would
    // become an enormous length when cast.
    out.resize(size > 0 ? static_cast<size_t>(size) : 0);
    return out;
}

// DER DigestInfo of a digest (the fixed prefixes of PKCS#1).
inline Bytes DigestInfo(int hashType, const Bytes& digest)
{
    // Each prefix ends with the digest length and has the length of the rest as its second byte.
    // For SHA-256 these are 0x20 = 32 and 0x31 = 49, which is 17 more prefix bytes plus the 32 of
    // the digest. The digest passed in must therefore have exactly the size of its type.
    static const std::map<int, const char*> prefixes = {
        {TC_HASH_TYPE_SHA, "3021300906052b0e03021a05000414"},
        {TC_HASH_TYPE_SHA224, "302d300d06096086480165030402040500041c"},
        {TC_HASH_TYPE_SHA256, "3031300d060960864801650304020105000420"},
        {TC_HASH_TYPE_SHA384, "3041300d060960864801650304020205000430"},
        {TC_HASH_TYPE_SHA512, "3051300d060960864801650304020305000440"},
    };
    // A hash type outside the table makes at() throw std::out_of_range.
    Bytes out = FromHex(prefixes.at(hashType));
    out.insert(out.end(), digest.begin(), digest.end());
    return out;
}

// An OpenSSL-made key pair on disk, with its components.
struct OpenSslKey {
    int bits = 0;
    // Both strings are file paths for use on openssl command lines, not key text.
    std::string pem;    // private key
    std::string pubPem; // public key
    RsaComponents components;
};

// Makes a key with `openssl genrsa` in dir; nullopt when openssl fails.
inline std::optional<OpenSslKey> MakeOpenSslKey(const ScratchDir& dir, int bits)
{
    OpenSslKey k;
    k.bits = bits;
    // The name depends only on the size, so a second key of the same size in the same folder
    // replaces the first.
    k.pem = dir.Path() + "/k" + std::to_string(bits) + ".pem";
    k.pubPem = dir.Path() + "/p" + std::to_string(bits) + ".pem";
    if (RunCommand("openssl genrsa -out " + k.pem + " " + std::to_string(bits) + " 2>/dev/null").status != 0 ||
        RunCommand("openssl rsa -in " + k.pem + " -pubout -out " + k.pubPem + " 2>/dev/null").status != 0)
        return std::nullopt;
    CommandResult text = RunCommand("openssl rsa -in " + k.pem + " -text -noout 2>/dev/null");
    auto c = ParseOpenSslKeyText(text.output);
    if (text.status != 0 || !c)
        return std::nullopt;
    k.components = *c;
    return k;
}

// Any type not listed, not just SHA-512, comes out as "sha512".
inline std::string OpenSslHashName(int hashType)
{
    switch (hashType) {
    case TC_HASH_TYPE_SHA:
        return "sha1";
    case TC_HASH_TYPE_SHA224:
        return "sha224";
    case TC_HASH_TYPE_SHA256:
        return "sha256";
    case TC_HASH_TYPE_SHA384:
        return "sha384";
    default:
        return "sha512";
    }
}

} // namespace tirntest

namespace tirntest {

// width is a minimum: shorter numbers are padded to it, longer ones keep their full length and are
// never cut.
inline Bytes BigBytes(const BigInt& a, size_t width = 0)
{
    const size_t n = static_cast<size_t>(mp_unsigned_bin_size(&a));
    Bytes out(width > n ? width : n);
    mp_to_unsigned_bin_fixed(&a, out.data(), static_cast<int>(out.size()));
    return out;
}

inline BigInt BigOf(const Bytes& b)
{
    BigInt a;
    mp_init(&a);
    EXPECT_EQ(mp_read_unsigned_bin(&a, b.data(), static_cast<int>(b.size())), 0);
    return a;
}

// The whole private key from its primes and public exponent.
inline RsaComponents KeyFromPrimes(const Bytes& p, const Bytes& q, const Bytes& e)
{
    // For p = 11, q = 3, e = 3: n = 33, phi = 10 * 2 = 20, d = 7 since 3 * 7 = 21, dP = 7 mod 10 =
    // 7, dQ = 7 mod 2 = 1, and u = 4 since 3 * 4 = 12 is 1 modulo 11. e must share no factor with
    // phi, or d does not exist.
    BigInt P = BigOf(p), Q = BigOf(q), E = BigOf(e), N{}, P1{}, Q1{}, phi{}, d{}, dP{}, dQ{}, u{};
    EXPECT_EQ(mp_mul(&P, &Q, &N), 0);
    EXPECT_EQ(mp_sub_digit(&P, 1, &P1), 0);
    EXPECT_EQ(mp_sub_digit(&Q, 1, &Q1), 0);
    EXPECT_EQ(mp_mul(&P1, &Q1, &phi), 0);
    EXPECT_EQ(mp_inv_mod(&E, &phi, &d), 0);
    EXPECT_EQ(ReduceModulo(&d, &P1, &dP), 0);
    EXPECT_EQ(ReduceModulo(&d, &Q1, &dQ), 0);
    // u is the inverse of q modulo p, so exchanging the primes gives a different key record.
    EXPECT_EQ(mp_inv_mod(&Q, &P, &u), 0);
    return RsaComponents{BigBytes(N), e, BigBytes(d), p, q, BigBytes(dP), BigBytes(dQ), BigBytes(u)};
}

// Raw RSA on a k-byte block with the key's n and e (public) or d (private),
// for crafting inputs the padding calls would never make.
inline Bytes RawRsa(const RsaComponents& key, const Bytes& block, bool priv)
{
    // The private direction uses d alone, so the key needs no primes. A block at or above n as a
    // number does not survive a round trip, because results are reduced modulo n.
    BigInt x = BigOf(block), n = BigOf(key.n), exp = BigOf(priv ? key.d : key.e), y{};
    EXPECT_EQ(mp_exp_mod(&x, &exp, &n, &y), 0);
    // Padding to the modulus length keeps leading zero bytes, which a block needs to have its full
    // k bytes.
    return BigBytes(y, key.n.size());
}

} // namespace tirntest
