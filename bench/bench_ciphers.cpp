// AES-GCM, AES-CBC and ChaCha20-Poly1305 beside libcrypto's EVP forms, one
// message per iteration with its own IV (13 bytes of additional data, as a
// TLS record has). The *Portable_Tirn runs force the portable paths.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <vector>

#include "cpu_cap.h"
#include "symcipher/chacha_poly.h"
#include "internal/cpu.h"
#include "tirncrypt/aes.h"
#include "tirncrypt/chacha.h"
#include "tirncrypt/poly1305.h"

namespace {

// Times sealing, opening and CBC on equal terms: both libraries get the same key, IV and filler
// plaintext, with keys loaded before the timed loop and the IV supplied anew inside it. Every run
// owns a Buffers pair and its own cipher state. AEAD opening runs seal one message first, because
// an open succeeds only with a matching tag. Tirn runs also create a PathMask ahead of any key
// set-up, so that set-up and loop see the same CPU feature mask. The registrations at the end
// choose direction, path and message sizes.
constexpr uint8_t kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                              17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
// CBC uses all 16 bytes as its first chaining block, while the GCM calls take the first 12.
// Reusing one IV under one key is acceptable only because nothing here is kept secret.
constexpr uint8_t kIv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
// These bytes are authenticated but not encrypted. Their cost is the same for each message size,
// so it weighs more on the 64-byte runs, and Done leaves them out of the byte count.
constexpr uint8_t kAad[13] = {0, 0, 0, 0, 0, 0, 0, 1, 23, 3, 3, 64, 0};

// in starts as the plaintext and out as zeros. The names fit the sealing direction; an AEAD open
// reads its ciphertext from out.
struct Buffers {
    std::vector<uint8_t> in, out;
    explicit Buffers(int64_t n) : in(static_cast<size_t>(n), 0x5c), out(static_cast<size_t>(n)) {}
};

// Restores the run's cap when a portable run ends.
struct PathMask {
    // A mask of 0 permits no CPU feature. A normal run applies benchcap::Mask() instead, so a cap
    // chosen for the whole program still holds.
    explicit PathMask(bool portable) { tirn::cpu::SetFeatureMask(portable ? 0 : benchcap::Mask()); }
    ~PathMask() { tirn::cpu::SetFeatureMask(benchcap::Mask()); }
};

// Call after the loop, when the iteration count is final: 1000 iterations at 1024 bytes report
// 1,024,000 bytes, from which the library derives throughput.
void Done(benchmark::State& state)
{
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The message the open runs take, sealed once by libcrypto.
void EvpSeal(const EVP_CIPHER* cipher, const uint8_t* in, uint8_t* out, int n, uint8_t tag[16])
{
    EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
    int len;
    EVP_EncryptInit_ex(enc, cipher, nullptr, kKey, kIv);
    // A null output buffer tells EVP that the input is additional data; it has to be fed before
    // the first byte of the message.
    EVP_EncryptUpdate(enc, nullptr, &len, kAad, sizeof(kAad));
    EVP_EncryptUpdate(enc, out, &len, in, n);
    EVP_EncryptFinal_ex(enc, out + len, &len);
    // The tag exists only once EVP_EncryptFinal_ex has run, so it is fetched last.
    EVP_CIPHER_CTX_ctrl(enc, EVP_CTRL_AEAD_GET_TAG, 16, tag);
    EVP_CIPHER_CTX_free(enc);
}

void GcmTirn(benchmark::State& state, uint32_t keyLen, bool decrypt, bool portable)
{
    PathMask mask(portable);
    Buffers b(state.range(0));
    const uint32_t n = static_cast<uint32_t>(b.in.size());
    AesState aes;
    tc_AesInit(&aes, nullptr, TC_INVALID_DEVID);
    tc_AesGcmSetKey(&aes, kKey, keyLen);
    uint8_t tag[16];
    // This seal fills b.out and tag for the decrypting runs. Encrypting runs simply produce the
    // same bytes again.
    tc_AesGcmEncrypt(&aes, b.out.data(), b.in.data(), n, kIv, 12, tag, 16, kAad, sizeof(kAad));
    for (auto _ : state) {
        // Decryption goes from b.out into b.in and so writes the original plaintext back; the
        // ciphertext stays intact and every iteration opens the same message.
        const int ret = decrypt ? tc_AesGcmDecrypt(&aes, b.in.data(), b.out.data(), n, kIv, 12, tag, 16, kAad,
                                                   sizeof(kAad))
                                : tc_AesGcmEncrypt(&aes, b.out.data(), b.in.data(), n, kIv, 12, tag, 16, kAad,
                                                   sizeof(kAad));
        if (ret != 0)
            state.SkipWithError("GCM call failed");
        benchmark::DoNotOptimize(b.out.data());
    }
    Done(state);
}

// libcrypto's EVP AEAD: sealing, or opening from the sealed copy into the
// other buffer, or (inPlace) opening a fresh copy of it in place.
void AeadOpenssl(benchmark::State& state, const EVP_CIPHER* cipher, bool decrypt, bool inPlace)
{
    Buffers b(state.range(0));
    const int n = static_cast<int>(b.in.size());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Loads the cipher, key and direction without an IV; the loop supplies that part for each
    // message.
    EVP_CipherInit_ex(ctx, cipher, nullptr, kKey, nullptr, decrypt ? 0 : 1);
    uint8_t tag[16];
    EvpSeal(cipher, b.in.data(), b.out.data(), n, tag);
    // Opening in place destroys the ciphertext in b.out, so a copy is kept to restore it from.
    const std::vector<uint8_t> sealed = b.out;
    for (auto _ : state) {
        int len;
        // Null cipher and key keep what was loaded, and -1 keeps the direction; only the IV is
        // set, which starts a new message without repeating the key schedule.
        EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, kIv, -1);
        EVP_CipherUpdate(ctx, nullptr, &len, kAad, sizeof(kAad));
        if (decrypt) {
            uint8_t* const dst = inPlace ? b.out.data() : b.in.data();
            // The copy is inside the timed loop, and ChaChaPolyTirn makes the same copy, so the
            // two in-place figures stay comparable.
            if (inPlace)
                std::copy(sealed.begin(), sealed.end(), b.out.begin());
            EVP_CipherUpdate(ctx, dst, &len, b.out.data(), n);
            // When opening, the expected tag must be in place before the final call, because that
            // call makes the comparison and reports a mismatch.
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, tag);
            if (EVP_CipherFinal_ex(ctx, dst + len, &len) <= 0)
                state.SkipWithError("AEAD open failed");
        } else {
            EVP_CipherUpdate(ctx, b.out.data(), &len, b.in.data(), n);
            EVP_CipherFinal_ex(ctx, b.out.data() + len, &len);
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag);
        }
        benchmark::DoNotOptimize(b.out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    Done(state);
}

void GcmOpenssl(benchmark::State& state, const EVP_CIPHER* cipher, bool decrypt)
{
    // Not in place, to match GcmTirn, which also opens into the other buffer.
    AeadOpenssl(state, cipher, decrypt, false);
}

void CbcTirn(benchmark::State& state, bool decrypt, bool portable)
{
    PathMask mask(portable);
    Buffers b(state.range(0));
    const uint32_t n = static_cast<uint32_t>(b.in.size());
    AesState aes;
    tc_AesInit(&aes, nullptr, TC_INVALID_DEVID);
    // The direction belongs to key set-up, so one AesState serves either encryption or decryption
    // for the whole run.
    tc_AesSetKey(&aes, kKey, 16, kIv, decrypt ? TC_AES_DECRYPTION : TC_AES_ENCRYPTION);
    for (auto _ : state) {
        // CBC carries its last ciphertext block forward as the next chaining value. Setting the IV
        // again makes each iteration a separate message rather than a continuation.
        tc_AesSetIV(&aes, kIv);
        // Decryption is fed the 0x5c filler, not real ciphertext. CBC has no tag to fail, so any
        // whole number of 16-byte blocks can be decrypted at the usual cost.
        if (decrypt)
            tc_AesCbcDecrypt(&aes, b.out.data(), b.in.data(), n);
        else
            tc_AesCbcEncrypt(&aes, b.out.data(), b.in.data(), n);
        benchmark::DoNotOptimize(b.out.data());
    }
    Done(state);
}

void CbcOpenssl(benchmark::State& state, bool decrypt)
{
    Buffers b(state.range(0));
    const int n = static_cast<int>(b.in.size());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, kKey, kIv, decrypt ? 0 : 1);
    // With padding on, encryption would owe an extra block at the end and decryption would hold
    // back the last one. With it off and lengths in whole blocks, the update call handles
    // everything and no final call is needed.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (auto _ : state) {
        int len;
        EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, kIv, -1);
        EVP_CipherUpdate(ctx, b.out.data(), &len, b.in.data(), n);
        benchmark::DoNotOptimize(b.out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    Done(state);
}

// The RFC 8439 AEAD from the library calls, as the TLS record layer runs it:
// sealing, or opening in place (each iteration copies the sealed message
// back first, as libcrypto's run does).
void ChaChaPolyTirn(benchmark::State& state, bool portable, bool open)
{
    PathMask mask(portable);
    Buffers b(state.range(0));
    const uint32_t n = static_cast<uint32_t>(b.in.size());
    ChaChaState chacha;
    Poly1305State poly;
    uint8_t polyKey[32], tag[16], sealedTag[16];
    tc_Chacha_SetKey(&chacha, kKey, 32);
    // Starts one message: keystream from block 0 becomes the one-time Poly1305 key, then the
    // counter is set to 1 for the message itself. polyKey must be zeroed first, since encrypting
    // zeros yields the bare keystream, while leftovers of the previous key would be mixed in.
    const auto keyed = [&] {
        for (uint8_t& k : polyKey)
            k = 0;
        tc_Chacha_SetIV(&chacha, kIv, 0);
        tc_Chacha_Process(&chacha, polyKey, polyKey, sizeof(polyKey));
        tc_Chacha_SetIV(&chacha, kIv, 1);
        tc_Poly1305SetKey(&poly, polyKey, sizeof(polyKey));
    };
    // One seal ahead of the loop gives the opening runs their ciphertext and sealedTag; sealing
    // iterations write to tag, so the reference is not overwritten.
    keyed();
    tirn::chacha::AeadSeal(&chacha, &poly, kAad, sizeof(kAad), b.in.data(), b.out.data(), n, sealedTag);
    const std::vector<uint8_t> sealed = b.out;
    for (auto _ : state) {
        // A Poly1305 key serves a single message, so the derivation is repeated and timed each
        // time; libcrypto's AEAD likewise derives it within each message.
        keyed();
        if (open) {
            std::copy(sealed.begin(), sealed.end(), b.out.begin());
            if (tirn::chacha::AeadOpen(&chacha, &poly, kAad, sizeof(kAad), b.out.data(), n, sealedTag) != 0)
                state.SkipWithError("ChaCha20-Poly1305 open failed");
        } else {
            tirn::chacha::AeadSeal(&chacha, &poly, kAad, sizeof(kAad), b.in.data(), b.out.data(), n, tag);
            benchmark::DoNotOptimize(tag);
        }
        benchmark::DoNotOptimize(b.out.data());
    }
    Done(state);
}

// Opening as the record layer does: in place.
void ChaChaPolyOpenssl(benchmark::State& state, const EVP_CIPHER* cipher, bool open)
{
    AeadOpenssl(state, cipher, open, true);
}

// All three sizes are multiples of 16, as the CBC runs require: 64 bytes are 4 blocks and 16384
// are 1024.
void Sizes(benchmark::internal::Benchmark* b)
{
    b->Arg(64)->Arg(1024)->Arg(16384);
}

} // namespace

// The arguments after the name are key length in bytes, decrypt, portable.
BENCHMARK_CAPTURE(GcmTirn, BM_Aes128GcmEncrypt_Tirn, 16, false, false)->Apply(Sizes);
BENCHMARK_CAPTURE(GcmOpenssl, BM_Aes128GcmEncrypt_OpenSSL, EVP_aes_128_gcm(), false)->Apply(Sizes);
BENCHMARK_CAPTURE(GcmTirn, BM_Aes128GcmDecrypt_Tirn, 16, true, false)->Apply(Sizes);
BENCHMARK_CAPTURE(GcmOpenssl, BM_Aes128GcmDecrypt_OpenSSL, EVP_aes_128_gcm(), true)->Apply(Sizes);
BENCHMARK_CAPTURE(GcmTirn, BM_Aes256GcmEncrypt_Tirn, 32, false, false)->Apply(Sizes);
BENCHMARK_CAPTURE(GcmOpenssl, BM_Aes256GcmEncrypt_OpenSSL, EVP_aes_256_gcm(), false)->Apply(Sizes);
BENCHMARK_CAPTURE(GcmTirn, BM_Aes256GcmDecrypt_Tirn, 32, true, false)->Apply(Sizes);
BENCHMARK_CAPTURE(GcmOpenssl, BM_Aes256GcmDecrypt_OpenSSL, EVP_aes_256_gcm(), true)->Apply(Sizes);
BENCHMARK_CAPTURE(CbcTirn, BM_Aes128CbcEncrypt_Tirn, false, false)->Apply(Sizes);
BENCHMARK_CAPTURE(CbcOpenssl, BM_Aes128CbcEncrypt_OpenSSL, false)->Apply(Sizes);
BENCHMARK_CAPTURE(CbcTirn, BM_Aes128CbcDecrypt_Tirn, true, false)->Apply(Sizes);
BENCHMARK_CAPTURE(CbcOpenssl, BM_Aes128CbcDecrypt_OpenSSL, true)->Apply(Sizes);
// Here the flags come in the order portable, open, the reverse of GcmTirn's decrypt, portable. So
// false, true further down is an open on the normal path, and true, false is a portable seal.
BENCHMARK_CAPTURE(ChaChaPolyTirn, BM_ChaCha20Poly1305_Tirn, false, false)->Apply(Sizes);
BENCHMARK_CAPTURE(ChaChaPolyOpenssl, BM_ChaCha20Poly1305_OpenSSL, EVP_chacha20_poly1305(), false)->Apply(Sizes);
BENCHMARK_CAPTURE(ChaChaPolyTirn, BM_ChaCha20Poly1305Open_Tirn, false, true)->Apply(Sizes);
BENCHMARK_CAPTURE(ChaChaPolyOpenssl, BM_ChaCha20Poly1305Open_OpenSSL, EVP_chacha20_poly1305(), true)->Apply(Sizes);

// Portable runs have no libcrypto twin; they are read against the Tirn runs above that have the
// same key length and direction.
BENCHMARK_CAPTURE(GcmTirn, BM_Aes128GcmEncryptPortable_Tirn, 16, false, true)->Apply(Sizes);
BENCHMARK_CAPTURE(GcmTirn, BM_Aes128GcmDecryptPortable_Tirn, 16, true, true)->Apply(Sizes);
BENCHMARK_CAPTURE(CbcTirn, BM_Aes128CbcEncryptPortable_Tirn, false, true)->Apply(Sizes);
BENCHMARK_CAPTURE(CbcTirn, BM_Aes128CbcDecryptPortable_Tirn, true, true)->Apply(Sizes);
BENCHMARK_CAPTURE(ChaChaPolyTirn, BM_ChaCha20Poly1305Portable_Tirn, true, false)->Apply(Sizes);
