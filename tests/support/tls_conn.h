// A fixture with a TLS 1.2 client context and one connection made from it,
// both released (and the library stopped again) after each test.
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
