// A TLS 1.3 connection of either side with a TLS 1.3 suite's cipher spec in
// place, for the key-schedule, record and key-share tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "hex.h"
#include "internal.h"
#include "tirnssl/ssl.h"

namespace tirntest {

enum class Tls13Suite { Aes128GcmSha256, Aes256GcmSha384, ChaCha20Poly1305Sha256 };

inline void SetTls13CipherSpec(SslConnection* conn, Tls13Suite suite)
{
    tirn::CipherSpec& cs = conn->cipherSpec;
    cs.cipherType = tirn::kCipherTypeAead;
    cs.ivSize = 12;
    cs.tagSize = 16;
    cs.blockSize = 16;
    switch (suite) {
    case Tls13Suite::Aes128GcmSha256:
        cs.bulkCipher = tirn::kCipherAesGcm, cs.keySize = 16, cs.macAlgorithm = 4, cs.hashSize = 32;
        break;
    case Tls13Suite::Aes256GcmSha384:
        cs.bulkCipher = tirn::kCipherAesGcm, cs.keySize = 32, cs.macAlgorithm = 5, cs.hashSize = 48;
        break;
    case Tls13Suite::ChaCha20Poly1305Sha256:
        cs.bulkCipher = tirn::kCipherChaChaPoly, cs.keySize = 32, cs.macAlgorithm = 4, cs.hashSize = 32;
        break;
    }
}

class Tls13Conn {
public:
    explicit Tls13Conn(bool client, Tls13Suite suite = Tls13Suite::Aes128GcmSha256)
    {
        // A server connection would need credentials only to pick suites,
        // which these tests set themselves: a client connection turned round.
        ctx_ = TirnSSL_CTX_New(TirnSSL_Tls13ClientMethod());
        if (ctx_ != nullptr)
            conn_ = TirnSSL_NewConnection(ctx_);
        if (conn_ != nullptr && !client)
            conn_->options &= ~tirn::ConnectionOptions::kSideMask;
        if (conn_ != nullptr) {
            conn_->options |= tirn::ConnectionOptions::kTls13;
            SetTls13CipherSpec(conn_, suite);
        }
    }
    ~Tls13Conn()
    {
        TirnSSL_FreeConnection(conn_);
        TirnSSL_CTX_Free(ctx_);
        TirnSSL_Cleanup();
    }
    Tls13Conn(const Tls13Conn&) = delete;
    Tls13Conn& operator=(const Tls13Conn&) = delete;

    SslConnection* get() const { return conn_; }
    SslConnection* operator->() const { return conn_; }
    SslContext* ctx() const { return ctx_; }

    // Feeds a handshake message into both TLS 1.3 transcript hashes.
    void AddToTranscript(const Bytes& message) const
    {
        ASSERT_EQ(tc_Sha256Update(&conn_->hashes->sha256, message.data(), static_cast<uint32_t>(message.size())), 0);
        ASSERT_EQ(tc_Sha384Update(&conn_->hashes->sha384, message.data(), static_cast<uint32_t>(message.size())), 0);
    }

private:
    SslContext* ctx_ = nullptr;
    SslConnection* conn_ = nullptr;
};

} // namespace tirntest
