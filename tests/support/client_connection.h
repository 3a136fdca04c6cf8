// A fixture holding a TLS 1.2 client context and a connection made from it
// through the public calls, for tests that work on one connection's state
// without a peer.
#pragma once

#include <gtest/gtest.h>

#include "tirnssl/ssl.h"

namespace tirntest {

class ClientConnectionTest : public ::testing::Test {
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
    SslContext* ctx = nullptr;
    SslConnection* conn = nullptr;
};

} // namespace tirntest
