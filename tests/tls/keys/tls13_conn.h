// A TLS 1.3 connection of either side with a TLS 1.3 suite's cipher parameters in
// place, for the key-schedule, record and key-share tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "core/internal.h"
#include "hex.h"
#include "keys/keys.h"
#include "tirnssl/ssl.h"

namespace tirntest {

enum class Tls13Suite { Aes128GcmSha256, Aes256GcmSha384, ChaCha20Poly1305Sha256 };

// The suite's cipher parameters, as the suite choice would set them.
inline void SetTls13CipherSpec(SslConnection* conn, Tls13Suite suite)
{
    conn->suite[0] = 0x13;
    conn->suite[1] = suite == Tls13Suite::Aes128GcmSha256   ? 0x01
                     : suite == Tls13Suite::Aes256GcmSha384 ? 0x02
                                                            : 0x03;
    ASSERT_EQ(tirn::SetCipherSpec(conn), 0);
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
            tirn::SetOption(conn_, tirn::Option::Side, tirn::kSideServer);
        if (conn_ != nullptr)
            SetTls13CipherSpec(conn_, suite);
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

    // Feeds a handshake message into the transcript hashes.
    void AddToTranscript(const Bytes& message) const
    {
        ASSERT_EQ(tirn::UpdateTranscript(conn_, message.data(), static_cast<uint32_t>(message.size())), 0);
    }

private:
    SslContext* ctx_ = nullptr;
    SslConnection* conn_ = nullptr;
};

} // namespace tirntest
