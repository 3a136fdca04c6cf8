// Constant-time check of the CBC record check under valgrind memcheck: the
// decrypted record (content, MAC, padding and its length byte) and the MAC
// key are secret, so the padding scan, the constant-time MAC and the
// extraction of the received MAC may neither branch on them nor use them
// in an address. Only the verdict is made public, to compare it with what
// it should be. MAC then encrypt with SHA-1, SHA-256 and SHA-384 at pad
// lengths 0, 15 and 255, good and with a bad padding byte or MAC; the
// encrypt-then-MAC padding check likewise.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/internal.h"
#include "ct.h"
#include "internal/util.h"
#include "keys/keys.h"
#include "record/record.h"
#include "tirncrypt/hmac.h"

namespace {

using tirntest::ct::Declassify;
using tirntest::ct::Expect;
using tirntest::ct::MarkSecret;

struct Hash {
    const char* name;
    uint8_t macAlgorithm;
    HashType type;
    int size;
};

const Hash kHashes[] = {
    {"SHA-1", tirn::HashAlgorithm::kSha1, TC_HASH_TYPE_SHA, 20},
    {"SHA-256", tirn::HashAlgorithm::kSha256, TC_HASH_TYPE_SHA256, 32},
    {"SHA-384", tirn::HashAlgorithm::kSha384, TC_HASH_TYPE_SHA384, 48},
};

enum class Fault { None, Padding, Mac };

// The reading side of a client: the MAC the peer (a server) wrote is checked
// with the server's write MAC secret and the read sequence.
SslConnection* Reader(const Hash& h)
{
    auto* conn = static_cast<SslConnection*>(calloc(1, sizeof(SslConnection)));
    conn->options = tirn::ConnectionOptions::kSideClient | tirn::ConnectionOptions::kTls
        | tirn::ConnectionOptions::kTls11;
    conn->version = tirn::Tls12Version();
    conn->cipherSpec.macAlgorithm = h.macAlgorithm;
    conn->cipherSpec.hashSize = static_cast<uint8_t>(h.size);
    conn->macHook = tirn::TlsRecordMac;
    for (int i = 0; i < h.size; i++)
        conn->keys.serverWriteMacSecret[i] = static_cast<uint8_t>(0xa0 + i);
    conn->keys.readSeq = {0, 7};
    return conn;
}

// content || MAC || pad + 1 bytes of value pad, as decryption leaves it.
std::vector<uint8_t> Decrypted(SslConnection* conn, const Hash& h, size_t contentSize, int pad, Fault fault)
{
    std::vector<uint8_t> r(contentSize);
    for (size_t i = 0; i < contentSize; i++)
        r[i] = static_cast<uint8_t>(i * 11 + 3);
    uint8_t seq[tirn::kSequenceSize], header[tirn::kMacHeaderSize];
    tirn::StoreBe32(seq, conn->keys.readSeq.hi);
    tirn::StoreBe32(seq + 4, conn->keys.readSeq.lo);
    tirn::WriteMacHeader(
        header, seq, tirn::ContentType::kApplicationData, conn->version, static_cast<uint32_t>(contentSize));
    HmacState hmac;
    uint8_t mac[64];
    tc_HmacInit(&hmac, nullptr, -2);
    tc_HmacSetKey(&hmac, h.type, conn->keys.serverWriteMacSecret, static_cast<uint32_t>(h.size));
    tc_HmacUpdate(&hmac, header, sizeof header);
    tc_HmacUpdate(&hmac, r.data(), static_cast<uint32_t>(r.size()));
    tc_HmacFinal(&hmac, mac);
    r.insert(r.end(), mac, mac + h.size);
    r.insert(r.end(), static_cast<size_t>(pad) + 1, static_cast<uint8_t>(pad));
    if (fault == Fault::Mac)
        r[contentSize + 3] ^= 0x40;
    if (fault == Fault::Padding && pad > 0)
        r[r.size() - 2] ^= 0x01;
    return r;
}

void MacThenEncrypt()
{
    for (const Hash& h : kHashes)
        for (size_t contentSize : {size_t {0}, size_t {100}, size_t {1000}})
            for (int pad : {0, 15, 255})
                for (Fault fault : {Fault::None, Fault::Padding, Fault::Mac}) {
                    if (fault == Fault::Padding && pad == 0)
                        continue;
                    SslConnection* conn = Reader(h);
                    std::vector<uint8_t> record = Decrypted(conn, h, contentSize, pad, fault);
                    const int length = static_cast<int>(record.size());
                    MarkSecret(record.data(), record.size());
                    MarkSecret(conn->keys.serverWriteMacSecret, sizeof conn->keys.serverWriteMacSecret);
                    const int padLength = record.back();
                    int ret = tirn::CheckPaddingAndMac(
                        conn, record.data(), padLength, h.size, length, tirn::ContentType::kApplicationData);
                    Declassify(ret);
                    const std::string what = std::string(h.name) + " content " + std::to_string(contentSize)
                        + " pad " + std::to_string(pad) + " fault " + std::to_string(static_cast<int>(fault));
                    Expect(ret == (fault == Fault::None ? 0 : TIRNSSL_ERR_VERIFY_MAC), what);
                    free(conn);
                }
}

void EncryptThenMac()
{
    for (size_t contentSize : {size_t {0}, size_t {31}, size_t {1000}})
        for (int pad : {0, 15, 255})
            for (bool bad : {false, true}) {
                if (bad && pad == 0)
                    continue;
                std::vector<uint8_t> plain(contentSize, 0x5c);
                plain.insert(plain.end(), static_cast<size_t>(pad) + 1, static_cast<uint8_t>(pad));
                if (bad)
                    plain[plain.size() - 2] ^= 0x80;
                MarkSecret(plain.data(), plain.size());
                int ret = tirn::CheckEtmPadding(plain.data(), static_cast<int>(plain.size()));
                Declassify(ret);
                Expect(ret == (bad ? TIRNSSL_ERR_DECRYPT : 0),
                    "encrypt-then-MAC content " + std::to_string(contentSize) + " pad "
                        + std::to_string(pad));
            }
    // A pad length the plaintext cannot hold.
    std::vector<uint8_t> plain(16, 0);
    plain.back() = 255;
    MarkSecret(plain.data(), plain.size());
    int ret = tirn::CheckEtmPadding(plain.data(), 16);
    Declassify(ret);
    Expect(ret == TIRNSSL_ERR_DECRYPT, "encrypt-then-MAC pad 255 in 16 bytes");
}

} // namespace

int main()
{
    return tirntest::ct::Run("CBC record check", [] {
        MacThenEncrypt();
        EncryptThenMac();
    });
}
