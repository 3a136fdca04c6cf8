// RSA-2048: v1.5 signing (CRT, blinded), v1.5 verification and OAEP
// decryption, beside libcrypto on the same key.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstring>
#include <vector>

#include "tirncrypt/hash.h"
#include "tirncrypt/random.h"
#include "tirncrypt/rsa.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One OpenSSL-made key, loaded into both libraries.
struct BenchKey {
    EVP_PKEY* pkey = nullptr;
    RsaKey key;
    // Handed to the key by address at the end of the constructor, so it lives beside the key and
    // is freed after it.
    RngState rng;
    // Stays false when a set-up step returns early. The cases that use key check it before they
    // sign or decrypt.
    bool ok = false;

    BenchKey()
    {
        // Comes before the first possible return, so the destructor has an initialised key to
        // free.
        tc_RsaKeyInit(&key, nullptr, TC_INVALID_DEVID);
        pkey = EVP_RSA_gen(2048);
        if (pkey == nullptr || tc_InitRng(&rng) != 0)
            return;
        // This list and dst run in parallel: entry i here is loaded into entry i there, so the two
        // orders must match. The last five values are the CRT parts used by private operations.
        const char* names[] = {OSSL_PKEY_PARAM_RSA_N,        OSSL_PKEY_PARAM_RSA_E,
                               OSSL_PKEY_PARAM_RSA_D,        OSSL_PKEY_PARAM_RSA_FACTOR1,
                               OSSL_PKEY_PARAM_RSA_FACTOR2,  OSSL_PKEY_PARAM_RSA_EXPONENT1,
                               OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
        BigInt* dst[] = {&key.n, &key.e, &key.d, &key.p, &key.q, &key.dP, &key.dQ, &key.u};
        for (int i = 0; i < 8; i++) {
            // Starting from null makes OpenSSL allocate the number, which then has to be freed
            // here.
            BIGNUM* bn = nullptr;
            if (EVP_PKEY_get_bn_param(pkey, names[i], &bn) != 1)
                return;
            // Passes the value on as big-endian bytes without leading zeros. The usual public
            // exponent 65537, for example, becomes the three bytes 01 00 01.
            Bytes b(static_cast<size_t>(BN_num_bytes(bn)));
            BN_bn2bin(bn, b.data());
            BN_free(bn);
            if (mp_read_unsigned_bin(dst[i], b.data(), static_cast<int>(b.size())) != 0)
                return;
        }
        key.type = TC_RSA_KEY_PRIVATE;
        ok = tc_RsaSetRng(&key, &rng) == 0;
    }
    ~BenchKey()
    {
        tc_RsaKeyFree(&key);
        tc_FreeRng(&rng);
        EVP_PKEY_free(pkey);
    }
};

// The key is generated on the first call and then shared, so both libraries work on the same
// numbers. The cases call this before their loops, which keeps key generation out of the timing.
BenchKey& Key()
{
    static BenchKey k;
    return k;
}

Bytes Sha256(const char* text)
{
    Bytes d(32);
    tc_Sha256Hash(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(strlen(text)), d.data());
    return d;
}

// DigestInfo of a SHA-256 digest, as libcrypto builds it inside its sign.
Bytes DigestInfo(const Bytes& digest)
{
    static const uint8_t prefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    // The 19 prefix bytes and a 32-byte digest make 51 bytes, the length the verify case expects
    // to get back.
    Bytes out(sizeof prefix + digest.size());
    memcpy(out.data(), prefix, sizeof prefix);
    memcpy(out.data() + sizeof prefix, digest.data(), digest.size());
    return out;
}

// Returns a context for v1.5 with SHA-256, set up to sign or to verify, or null if a step fails;
// the caller frees it. The init call comes first because padding and digest can be set only once
// the operation is known. With the digest set, libcrypto adds the DigestInfo itself, so its cases
// pass the bare 32-byte hash.
EVP_PKEY_CTX* SignCtx(bool sign)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(Key().pkey, nullptr);
    if ((sign ? EVP_PKEY_sign_init(ctx) : EVP_PKEY_verify_init(ctx)) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) != 1) {
        EVP_PKEY_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

void BM_Rsa2048Sign_Tirn(benchmark::State& state)
{
    BenchKey& k = Key();
    const Bytes di = DigestInfo(Sha256("benchmark"));
    Bytes sig(256);
    for (auto _ : state) {
        // A signature is as long as the modulus, 2048 / 8 = 256 bytes, so any other result counts
        // as failure.
        if (!k.ok || tc_RsaSign(di.data(), static_cast<uint32_t>(di.size()), sig.data(), 256, &k.key, &k.rng) != 256)
            state.SkipWithError("sign failed");
        benchmark::DoNotOptimize(sig.data());
    }
}
BENCHMARK(BM_Rsa2048Sign_Tirn)->Unit(benchmark::kMicrosecond);

void BM_Rsa2048Sign_OpenSSL(benchmark::State& state)
{
    EVP_PKEY_CTX* ctx = SignCtx(true);
    const Bytes digest = Sha256("benchmark");
    Bytes sig(256);
    for (auto _ : state) {
        // Holds the capacity on the way in and the signature size on the way out, so it is set
        // again for each call.
        size_t len = sig.size();
        if (ctx == nullptr || EVP_PKEY_sign(ctx, sig.data(), &len, digest.data(), digest.size()) != 1)
            state.SkipWithError("sign failed");
        benchmark::DoNotOptimize(sig.data());
    }
    EVP_PKEY_CTX_free(ctx);
}
BENCHMARK(BM_Rsa2048Sign_OpenSSL)->Unit(benchmark::kMicrosecond);

void BM_Rsa2048Verify_Tirn(benchmark::State& state)
{
    BenchKey& k = Key();
    const Bytes di = DigestInfo(Sha256("benchmark"));
    Bytes sig(256), out(256);
    // Signs once before the loop, so the private operation stays out of the verification figure.
    if (!k.ok || tc_RsaSign(di.data(), static_cast<uint32_t>(di.size()), sig.data(), 256, &k.key, &k.rng) != 256) {
        state.SkipWithError("sign failed");
        return;
    }
    for (auto _ : state) {
        // The call gives back the recovered DigestInfo rather than a verdict, so comparing it with
        // the expected bytes completes the verification and is timed with it.
        const int n = tc_RsaVerify(sig.data(), 256, out.data(), 256, &k.key);
        if (n != static_cast<int>(di.size()) || memcmp(out.data(), di.data(), di.size()) != 0)
            state.SkipWithError("verify failed");
    }
}
BENCHMARK(BM_Rsa2048Verify_Tirn)->Unit(benchmark::kMicrosecond);

void BM_Rsa2048Verify_OpenSSL(benchmark::State& state)
{
    // Signing and verifying need separate contexts, since a context is initialised for one
    // operation.
    EVP_PKEY_CTX* sctx = SignCtx(true);
    EVP_PKEY_CTX* ctx = SignCtx(false);
    const Bytes digest = Sha256("benchmark");
    Bytes sig(256);
    size_t len = sig.size();
    if (sctx == nullptr || ctx == nullptr || EVP_PKEY_sign(sctx, sig.data(), &len, digest.data(), digest.size()) != 1)
        state.SkipWithError("sign failed");
    for (auto _ : state) {
        if (EVP_PKEY_verify(ctx, sig.data(), len, digest.data(), digest.size()) != 1)
            state.SkipWithError("verify failed");
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_CTX_free(sctx);
}
BENCHMARK(BM_Rsa2048Verify_OpenSSL)->Unit(benchmark::kMicrosecond);

void BM_Rsa2048OaepDecrypt_Tirn(benchmark::State& state)
{
    BenchKey& k = Key();
    const Bytes msg(32, 0x5A);
    Bytes ct(256), out(256);
    // OAEP with SHA-256 leaves room for 256 - 2 * 32 - 2 = 190 bytes in a 2048-bit key, so the
    // 32-byte message fits.
    if (!k.ok || tc_RsaPublicEncryptPadded(msg.data(), 32, ct.data(), 256, &k.key, &k.rng, TC_RSA_PAD_OAEP,
                                           TC_HASH_TYPE_SHA256, TC_MGF1_SHA256, nullptr, 0) != 256) {
        state.SkipWithError("encrypt failed");
        return;
    }
    for (auto _ : state) {
        // The result goes to a separate buffer, so the ciphertext stays intact for the next
        // iteration.
        if (tc_RsaPrivateDecryptPadded(ct.data(), 256, out.data(), 256, &k.key, TC_RSA_PAD_OAEP, TC_HASH_TYPE_SHA256,
                                       TC_MGF1_SHA256, nullptr, 0) != 32)
            state.SkipWithError("decrypt failed");
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Rsa2048OaepDecrypt_Tirn)->Unit(benchmark::kMicrosecond);

void BM_Rsa2048OaepDecrypt_OpenSSL(benchmark::State& state)
{
    // Sets both hashes explicitly, because OpenSSL's default for OAEP is SHA-1 and the ciphertext
    // would then not match the other case's parameters. It works on a context that already has its
    // operation, hence the order of calls below.
    auto oaep = [](EVP_PKEY_CTX* ctx) {
        return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
               EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) == 1 &&
               EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) == 1;
    };
    EVP_PKEY_CTX* ectx = EVP_PKEY_CTX_new(Key().pkey, nullptr);
    EVP_PKEY_CTX* dctx = EVP_PKEY_CTX_new(Key().pkey, nullptr);
    const Bytes msg(32, 0x5A);
    Bytes ct(256), out(256);
    size_t ctLen = ct.size();
    if (EVP_PKEY_encrypt_init(ectx) != 1 || !oaep(ectx) ||
        EVP_PKEY_encrypt(ectx, ct.data(), &ctLen, msg.data(), msg.size()) != 1 || EVP_PKEY_decrypt_init(dctx) != 1 ||
        !oaep(dctx))
        state.SkipWithError("set-up failed");
    for (auto _ : state) {
        // Reset for every call, since decryption replaces the capacity with the message length.
        size_t len = out.size();
        if (EVP_PKEY_decrypt(dctx, out.data(), &len, ct.data(), ctLen) != 1 || len != 32)
            state.SkipWithError("decrypt failed");
        benchmark::DoNotOptimize(out.data());
    }
    EVP_PKEY_CTX_free(ectx);
    EVP_PKEY_CTX_free(dctx);
}
BENCHMARK(BM_Rsa2048OaepDecrypt_OpenSSL)->Unit(benchmark::kMicrosecond);

} // namespace
