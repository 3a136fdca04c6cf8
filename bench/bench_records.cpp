// TLS 1.2 records of 16 KiB: protecting (the builder, from application data
// into the output buffer) and opening (the reader, in place in the input
// buffer) beside the library's own cipher calls and libcrypto's EVP doing
// the same cipher work on the same bytes: AES-128-GCM, AES-256-GCM,
// ChaCha20-Poly1305 and AES-128-CBC with HMAC-SHA256, MAC then encrypt and
// encrypt-then-MAC. An opened record is put back (outside the timing) before
// the next one, for the record layer and the bare calls alike.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "record_keys.h"
#include "tirncrypt/aes.h"
#include "tirncrypt/chacha.h"
#include "tirncrypt/hmac.h"
#include "tirncrypt/poly1305.h"

namespace {

// Measures one 16 KiB record per iteration three ways: through the record layer, through bare
// cipher calls and through EVP. RecordProtect and RecordOpen work on an Ends pair, whose writer
// seals and whose reader opens; the Bare and Evp functions hold their own cipher state and take
// flags for direction and MAC order. Opening overwrites its input, so one sealed copy is made
// before the loop and copied back with the timer paused. The registrations group the three
// variants of a suite and direction next to each other.
constexpr int kContent = 16384;
// AES-128 takes the first 16 bytes, AES-256, ChaCha20 and HMAC all 32.
constexpr uint8_t kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
    23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
// CBC uses all 16 bytes as its IV; GCM and ChaCha20-Poly1305 use the first 12 as their nonce.
constexpr uint8_t kIv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
// Thirteen bytes, the size of the additional data TLS 1.2 authenticates with a record, so the MAC
// input has a realistic length.
constexpr uint8_t kAad[13] = {0, 0, 0, 0, 0, 0, 0, 1, 23, 3, 3, 64, 0};
// IV, content, MAC and padding of a CBC-SHA256 record: the bytes CBC covers.
constexpr uint32_t kCbcBody = 16 + kContent + 32 + 16;

const tirntest::RecordSuite kGcm128 = {"AES128-GCM", 0xc0, 0x2f, false};
const tirntest::RecordSuite kGcm256 = {"AES256-GCM", 0xc0, 0x30, false};
const tirntest::RecordSuite kChaCha = {"CHACHA20-POLY1305", 0xcc, 0xa8, false};
const tirntest::RecordSuite kCbc = {"AES128-SHA256", 0xc0, 0x27, false};
// Same two suite bytes as kCbc; the last field alone selects encrypt-then-MAC.
const tirntest::RecordSuite kCbcEtm = {"AES128-SHA256 etm", 0xc0, 0x27, true};

// Counts the 16384 content bytes even for CBC, where 16448 bytes pass through the cipher, so
// throughput compares across suites.
void Done(benchmark::State& state)
{
    state.SetBytesProcessed(state.iterations() * kContent);
}

// A keyed client writing to a keyed server.
class Ends {
public:
    // Returns early with ok_ still false if a connection could not be made, so callers check Ok()
    // before they use writer or reader.
    explicit Ends(const tirntest::RecordSuite& s)
    {
        ctx_ = TirnSSL_CTX_New(TirnSSL_Tls12ClientMethod());
        writer = TirnSSL_NewConnection(ctx_);
        reader = TirnSSL_NewConnection(ctx_);
        if (writer == nullptr || reader == nullptr)
            return;
        // Both connections come from one context made with the client method. Clearing the side
        // bits turns this one into the server end, and it happens before the keys go in so that
        // they are installed with the side already settled.
        reader->options &= ~tirn::ConnectionOptions::kSideMask;
        ok_ = tirntest::InstallRecordKeys(writer, s) && tirntest::InstallRecordKeys(reader, s);
    }
    // Ends owns all three objects; the connections are freed before the context they were made
    // from.
    ~Ends()
    {
        TirnSSL_FreeConnection(writer);
        TirnSSL_FreeConnection(reader);
        TirnSSL_CTX_Free(ctx_);
        TirnSSL_Cleanup();
    }
    bool Ok() const { return ok_; }
    SslConnection* writer = nullptr;
    SslConnection* reader = nullptr;

private:
    SslContext* ctx_ = nullptr;
    bool ok_ = false;
};

// Returns the builder's result, which callers take as the record's size when positive and as
// failure otherwise. The output must hold the content plus header, IV or nonce, MAC or tag and
// padding; callers give it 512 bytes beyond kContent.
int Seal(SslConnection* conn, const std::vector<uint8_t>& content, std::vector<uint8_t>& out)
{
    return tirn::BuildRecord(conn, out.data(), static_cast<int>(out.size()), content.data(), kContent,
        tirn::ContentType::kApplicationData, 0, 0, 0, 0);
}

// The records overwrite each other in one output buffer, and the same writer carries on from
// record to record, so nothing needs restoring and the timer is never paused.
void RecordProtect(benchmark::State& state, const tirntest::RecordSuite& suite)
{
    Ends ends(suite);
    if (!ends.Ok()) {
        state.SkipWithError("keys");
        return;
    }
    std::vector<uint8_t> content(kContent, 0x5c), out(kContent + 512);
    for (auto _ : state) {
        if (Seal(ends.writer, content, out) <= 0)
            state.SkipWithError("record build failed");
        benchmark::DoNotOptimize(out.data());
    }
    Done(state);
}

void RecordOpen(benchmark::State& state, const tirntest::RecordSuite& suite)
{
    Ends ends(suite);
    std::vector<uint8_t> content(kContent, 0x5c), sealed(kContent + 512);
    // One record is sealed ahead and then opened again and again. The -1 lets failed keys and a
    // failed build end in the same check below.
    const int size = ends.Ok() ? Seal(ends.writer, content, sealed) : -1;
    // The body lands aligned, as it does when the reader takes the header
    // and the body in two reads.
    constexpr int kAt = 16 - tirn::kRecordHeaderSize;
    // With the 5-byte TLS header kAt is 11, so the body starts at offset 16. The buffer needs
    // those 11 leading bytes on top of the record.
    if (size <= 0 || tirn::GrowInputBuffer(ends.reader, size + kAt, 0) != 0) {
        state.SkipWithError("keys");
        return;
    }
    SslConnection* r = ends.reader;
    for (auto _ : state) {
        state.PauseTiming();
        memcpy(r->input.data + kAt, sealed.data(), static_cast<size_t>(size));
        r->input.index = kAt;
        // An end offset, not a count of unread bytes: the record occupies the range from kAt up to
        // kAt + size.
        r->input.length = kAt + size;
        // The sealed record belongs to sequence number zero, and that number is part of what is
        // authenticated. Without going back to it, the second open of the same bytes would fail.
        r->keys.readSeq = {0, 0};
        state.ResumeTiming();
        // Checking the length too catches a record that opens without an error but yields the
        // wrong amount of content.
        if (tirn::ProcessIncomingRecord(r) != 0 || r->pendingDataSz != kContent)
            state.SkipWithError("record open failed");
        // Drops the opened content, so the next iteration starts with no data pending.
        r->pendingDataSz = 0;
        benchmark::DoNotOptimize(r->pendingData);
    }
    Done(state);
}

// ---- the library's own calls doing the same cipher work ----

void GcmBare(benchmark::State& state, uint32_t keyLen, bool open)
{
    std::vector<uint8_t> in(kContent, 0x5c), out(kContent), sealed(kContent);
    AesState aes;
    tc_AesInit(&aes, nullptr, TC_INVALID_DEVID);
    // The key is set once, outside the loop, so the timing covers the work per record and not the
    // key expansion.
    tc_AesGcmSetKey(&aes, kKey, keyLen);
    uint8_t tag[16];
    // Runs for both directions. When opening, it supplies the ciphertext and the tag that the
    // timed decryptions check against.
    tc_AesGcmEncrypt(&aes, sealed.data(), in.data(), kContent, kIv, 12, tag, 16, kAad, sizeof kAad);
    for (auto _ : state) {
        int ret;
        if (open) {
            state.PauseTiming();
            memcpy(out.data(), sealed.data(), kContent);
            state.ResumeTiming();
            // Decrypts in place, as the record reader does.
            ret = tc_AesGcmDecrypt(
                &aes, out.data(), out.data(), kContent, kIv, 12, tag, 16, kAad, sizeof kAad);
        } else {
            ret = tc_AesGcmEncrypt(
                &aes, out.data(), in.data(), kContent, kIv, 12, tag, 16, kAad, sizeof kAad);
        }
        if (ret != 0)
            state.SkipWithError("GCM call failed");
        benchmark::DoNotOptimize(out.data());
    }
    Done(state);
}

void ChaChaBare(benchmark::State& state, bool open)
{
    std::vector<uint8_t> in(kContent, 0x5c), out(kContent), sealed(kContent);
    ChaChaState chacha;
    Poly1305State poly;
    uint8_t tag[16], expected[16];
    tc_Chacha_SetKey(&chacha, kKey, 32);
    // One whole ChaCha20-Poly1305 record. The MAC covers ciphertext, so opening in place has to
    // compute it from src before the cipher overwrites those bytes, while sealing encrypts first
    // and then reads dst. Opening writes its result to expected and sealing writes to tag.
    const auto pass = [&](uint8_t* dst, const uint8_t* src, bool tagFirst) {
        uint8_t polyKey[32] = {};
        tc_Chacha_SetIV(&chacha, kIv, 0);
        // Encrypting zeros leaves the bare keystream, whose first 32 bytes become the one-time
        // Poly1305 key.
        tc_Chacha_Process(&chacha, polyKey, polyKey, sizeof polyKey);
        // The Poly1305 key took 32 of the 64 bytes of block 0. Setting the counter to 1 discards
        // the rest, so the content starts on a fresh block, as the AEAD construction requires.
        tc_Chacha_SetIV(&chacha, kIv, 1);
        tc_Poly1305SetKey(&poly, polyKey, sizeof polyKey);
        if (tagFirst)
            tc_Poly1305_AeadMac(&poly, kAad, sizeof kAad, src, kContent, expected, 16);
        tc_Chacha_Process(&chacha, dst, src, kContent);
        if (!tagFirst)
            tc_Poly1305_AeadMac(&poly, kAad, sizeof kAad, dst, kContent, tag, 16);
    };
    pass(sealed.data(), in.data(), false);
    for (auto _ : state) {
        if (open) {
            state.PauseTiming();
            memcpy(out.data(), sealed.data(), kContent);
            state.ResumeTiming();
            pass(out.data(), out.data(), true);
            // The tag was left by the sealing pass before the loop. Opening passes write to
            // expected, so it stays valid for later iterations.
            if (memcmp(expected, tag, 16) != 0)
                state.SkipWithError("tag");
        } else {
            pass(out.data(), in.data(), false);
        }
        benchmark::DoNotOptimize(out.data());
    }
    Done(state);
}

// HMAC-SHA256 over header and content, and AES-128-CBC over IV, content,
// MAC and padding; encrypt-then-MAC swaps the order and MACs the
// ciphertext.
void CbcBare(benchmark::State& state, bool etm, bool open)
{
    // The body is 16 + 16384 + 32 + 16 = 16448 bytes, or 1028 whole AES blocks. The computed MAC
    // stays in its own array and is not copied in; the cipher runs over filler of the same length.
    std::vector<uint8_t> in(kCbcBody, 0x5c), out(kCbcBody), sealed(kCbcBody);
    AesState enc, dec;
    tc_AesInit(&enc, nullptr, TC_INVALID_DEVID);
    tc_AesInit(&dec, nullptr, TC_INVALID_DEVID);
    tc_AesSetKey(&enc, kKey, 16, kIv, TC_AES_ENCRYPTION);
    // The IV is given here and not again in the loop. In CBC decryption it affects just the first
    // 16 bytes, which are the record's IV slot, so the content from offset 16 on does not depend
    // on it.
    tc_AesSetKey(&dec, kKey, 16, kIv, TC_AES_DECRYPTION);
    HmacState hmac;
    tc_HmacInit(&hmac, nullptr, TC_INVALID_DEVID);
    uint8_t mac[32];
    // Computes a complete HMAC over the additional data and then n bytes, leaving it in mac. The
    // key is set on every call, so its cost is part of the timing, as it is in CbcEvp.
    const auto hmacOver = [&](const uint8_t* p, uint32_t n) {
        tc_HmacSetKey(&hmac, TC_HASH_TYPE_SHA256, kKey, 32);
        tc_HmacUpdate(&hmac, kAad, sizeof kAad);
        tc_HmacUpdate(&hmac, p, n);
        tc_HmacFinal(&hmac, mac);
    };
    tc_AesCbcEncrypt(&enc, sealed.data(), in.data(), kCbcBody);
    for (auto _ : state) {
        if (open) {
            state.PauseTiming();
            memcpy(out.data(), sealed.data(), kCbcBody);
            state.ResumeTiming();
            // Encrypt-then-MAC covers the ciphertext, so it must be computed before the in-place
            // decryption destroys it. The other order covers plaintext and has to wait until
            // decryption is done.
            if (etm)
                hmacOver(out.data(), kCbcBody);
            tc_AesCbcDecrypt(&dec, out.data(), out.data(), kCbcBody);
            if (!etm)
                hmacOver(out.data() + 16, kContent);
        } else {
            // The offset of 16 skips the IV, and kContent leaves out the MAC and padding, so the
            // hash covers the content alone.
            if (!etm)
                hmacOver(in.data() + 16, kContent);
            tc_AesCbcEncrypt(&enc, out.data(), in.data(), kCbcBody);
            if (etm)
                hmacOver(out.data(), kCbcBody);
        }
        benchmark::DoNotOptimize(mac);
        benchmark::DoNotOptimize(out.data());
    }
    Done(state);
}

// ---- libcrypto ----

void AeadEvp(benchmark::State& state, const EVP_CIPHER* cipher, bool open)
{
    std::vector<uint8_t> in(kContent, 0x5c), out(kContent), sealed(kContent);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    uint8_t tag[16];
    int len;
    EVP_EncryptInit_ex(ctx, cipher, nullptr, kKey, kIv);
    // A null output pointer makes EVP treat the input as additional data, which has to go in
    // before the content.
    EVP_EncryptUpdate(ctx, nullptr, &len, kAad, sizeof kAad);
    EVP_EncryptUpdate(ctx, sealed.data(), &len, in.data(), kContent);
    EVP_EncryptFinal_ex(ctx, sealed.data() + len, &len);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag);
    // Fixes cipher, key and direction for the loop. The init inside the loop passes -1 and a null
    // key, which keeps all of these and changes the IV alone, so key expansion is not timed.
    EVP_CipherInit_ex(ctx, cipher, nullptr, kKey, nullptr, open ? 0 : 1);
    for (auto _ : state) {
        if (open) {
            state.PauseTiming();
            memcpy(out.data(), sealed.data(), kContent);
            state.ResumeTiming();
        }
        EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, kIv, -1);
        EVP_CipherUpdate(ctx, nullptr, &len, kAad, sizeof kAad);
        EVP_CipherUpdate(ctx, out.data(), &len, open ? out.data() : in.data(), kContent);
        if (open)
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, tag);
        // Final writes no bytes for these AEAD ciphers, so out needs no room past kContent. When
        // opening, this is the step that checks the tag, which is why the tag is set just before
        // it.
        if (EVP_CipherFinal_ex(ctx, out.data() + len, &len) <= 0)
            state.SkipWithError("EVP AEAD failed");
        if (!open)
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag);
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    Done(state);
}

void CbcEvp(benchmark::State& state, bool etm, bool open)
{
    std::vector<uint8_t> in(kCbcBody, 0x5c), out(kCbcBody), sealed(kCbcBody);
    EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(enc, EVP_aes_128_cbc(), nullptr, kKey, kIv, 1);
    EVP_CipherInit_ex(dec, EVP_aes_128_cbc(), nullptr, kKey, kIv, 0);
    // The body already counts its padding and is a whole number of blocks. With EVP's own padding
    // on, encryption would write an extra block beyond the buffer and decryption would hold back
    // the last one.
    EVP_CIPHER_CTX_set_padding(enc, 0);
    EVP_CIPHER_CTX_set_padding(dec, 0);
    EVP_MAC* hmacType = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* hmac = EVP_MAC_CTX_new(hmacType);
    char digest[] = "SHA256";
    // A length of 0 makes OpenSSL measure the digest name itself, and the end entry terminates the
    // list.
    const OSSL_PARAM params[]
        = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
    uint8_t mac[32];
    size_t macLen;
    const auto hmacOver = [&](const uint8_t* p, size_t n) {
        EVP_MAC_init(hmac, kKey, 32, params);
        EVP_MAC_update(hmac, kAad, sizeof kAad);
        EVP_MAC_update(hmac, p, n);
        EVP_MAC_final(hmac, mac, &macLen, sizeof mac);
    };
    int len;
    EVP_CipherUpdate(enc, sealed.data(), &len, in.data(), kCbcBody);
    for (auto _ : state) {
        if (open) {
            state.PauseTiming();
            memcpy(out.data(), sealed.data(), kCbcBody);
            state.ResumeTiming();
            // Puts the IV back without touching the key, so each record starts from the same
            // chaining state.
            EVP_CipherInit_ex(dec, nullptr, nullptr, nullptr, kIv, -1);
            if (etm)
                hmacOver(out.data(), kCbcBody);
            EVP_CipherUpdate(dec, out.data(), &len, out.data(), kCbcBody);
            if (!etm)
                hmacOver(out.data() + 16, kContent);
        } else {
            EVP_CipherInit_ex(enc, nullptr, nullptr, nullptr, kIv, -1);
            if (!etm)
                hmacOver(in.data() + 16, kContent);
            EVP_CipherUpdate(enc, out.data(), &len, in.data(), kCbcBody);
            if (etm)
                hmacOver(out.data(), kCbcBody);
        }
        benchmark::DoNotOptimize(mac);
        benchmark::DoNotOptimize(out.data());
    }
    EVP_MAC_CTX_free(hmac);
    EVP_MAC_free(hmacType);
    EVP_CIPHER_CTX_free(enc);
    EVP_CIPHER_CTX_free(dec);
    Done(state);
}

} // namespace

BENCHMARK_CAPTURE(RecordProtect, BM_RecordAes128GcmProtect_Tirn, kGcm128);
// The arguments after the row name are the key length in bytes and whether to open. The function
// name is put before the row name in the report, which matters when filtering.
BENCHMARK_CAPTURE(GcmBare, BM_RecordAes128GcmProtect_Bare, 16, false);
BENCHMARK_CAPTURE(AeadEvp, BM_RecordAes128GcmProtect_OpenSSL, EVP_aes_128_gcm(), false);
BENCHMARK_CAPTURE(RecordOpen, BM_RecordAes128GcmOpen_Tirn, kGcm128);
BENCHMARK_CAPTURE(GcmBare, BM_RecordAes128GcmOpen_Bare, 16, true);
BENCHMARK_CAPTURE(AeadEvp, BM_RecordAes128GcmOpen_OpenSSL, EVP_aes_128_gcm(), true);

BENCHMARK_CAPTURE(RecordProtect, BM_RecordAes256GcmProtect_Tirn, kGcm256);
BENCHMARK_CAPTURE(GcmBare, BM_RecordAes256GcmProtect_Bare, 32, false);
BENCHMARK_CAPTURE(AeadEvp, BM_RecordAes256GcmProtect_OpenSSL, EVP_aes_256_gcm(), false);
BENCHMARK_CAPTURE(RecordOpen, BM_RecordAes256GcmOpen_Tirn, kGcm256);
BENCHMARK_CAPTURE(GcmBare, BM_RecordAes256GcmOpen_Bare, 32, true);
BENCHMARK_CAPTURE(AeadEvp, BM_RecordAes256GcmOpen_OpenSSL, EVP_aes_256_gcm(), true);

BENCHMARK_CAPTURE(RecordProtect, BM_RecordChaChaPolyProtect_Tirn, kChaCha);
BENCHMARK_CAPTURE(ChaChaBare, BM_RecordChaChaPolyProtect_Bare, false);
BENCHMARK_CAPTURE(AeadEvp, BM_RecordChaChaPolyProtect_OpenSSL, EVP_chacha20_poly1305(), false);
BENCHMARK_CAPTURE(RecordOpen, BM_RecordChaChaPolyOpen_Tirn, kChaCha);
BENCHMARK_CAPTURE(ChaChaBare, BM_RecordChaChaPolyOpen_Bare, true);
BENCHMARK_CAPTURE(AeadEvp, BM_RecordChaChaPolyOpen_OpenSSL, EVP_chacha20_poly1305(), true);

BENCHMARK_CAPTURE(RecordProtect, BM_RecordAes128CbcSha256Protect_Tirn, kCbc);
// The two flags are encrypt-then-MAC and open, in that order, for both CbcBare and CbcEvp.
BENCHMARK_CAPTURE(CbcBare, BM_RecordAes128CbcSha256Protect_Bare, false, false);
BENCHMARK_CAPTURE(CbcEvp, BM_RecordAes128CbcSha256Protect_OpenSSL, false, false);
BENCHMARK_CAPTURE(RecordOpen, BM_RecordAes128CbcSha256Open_Tirn, kCbc);
BENCHMARK_CAPTURE(CbcBare, BM_RecordAes128CbcSha256Open_Bare, false, true);
BENCHMARK_CAPTURE(CbcEvp, BM_RecordAes128CbcSha256Open_OpenSSL, false, true);

BENCHMARK_CAPTURE(RecordProtect, BM_RecordAes128CbcSha256EtmProtect_Tirn, kCbcEtm);
BENCHMARK_CAPTURE(CbcBare, BM_RecordAes128CbcSha256EtmProtect_Bare, true, false);
BENCHMARK_CAPTURE(CbcEvp, BM_RecordAes128CbcSha256EtmProtect_OpenSSL, true, false);
BENCHMARK_CAPTURE(RecordOpen, BM_RecordAes128CbcSha256EtmOpen_Tirn, kCbcEtm);
BENCHMARK_CAPTURE(CbcBare, BM_RecordAes128CbcSha256EtmOpen_Bare, true, true);
BENCHMARK_CAPTURE(CbcEvp, BM_RecordAes128CbcSha256EtmOpen_OpenSSL, true, true);
