// A client connection to put keys, suites and transcripts on, without a
// handshake: tests set the negotiated suite and version directly.
#pragma once

#include <gtest/gtest.h>

#include "internal.h"
#include "keys/suites.h"
#include "tirnssl/ssl.h"

namespace tirntest {

class KeysConnection : public ::testing::Test {
protected:
    void SetUp() override
    {
        ctx = TirnSSL_CTX_New(TirnSSL_Tls12ClientMethod());
        ASSERT_NE(ctx, nullptr);
        conn = TirnSSL_NewConnection(ctx);
        ASSERT_NE(conn, nullptr);
    }
    void TearDown() override
    {
        TirnSSL_FreeConnection(conn);
        TirnSSL_CTX_Free(ctx);
        TirnSSL_Cleanup();
    }
    // Negotiates a suite at a version as if a handshake had chosen it.
    void UseSuite(uint8_t b0, uint8_t b1, tirn::ProtocolVersion v = tirn::Tls12Version())
    {
        conn->version = v;
        conn->suite[0] = b0;
        conn->suite[1] = b1;
        ASSERT_EQ(tirn::SetCipherSpec(conn), 0);
    }
    void BeServer()
    {
        conn->options &= ~tirn::ConnectionOptions::kSideMask;
    }
    SslContext* ctx = nullptr;
    SslConnection* conn = nullptr;
};

} // namespace tirntest
