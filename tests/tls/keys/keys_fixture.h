// A client connection to put keys, suites and transcripts on, without a
// handshake: tests set the negotiated suite and version directly.
#pragma once

#include "client_connection.h"
#include "core/internal.h"
#include "keys/suites.h"

namespace tirntest {

class KeysConnection : public ClientConnectionTest {
protected:
    // Negotiates a suite at a version as if a handshake had chosen it.
    void UseSuite(uint8_t b0, uint8_t b1, tirn::ProtocolVersion v = tirn::Tls12Version())
    {
        conn->version = v;
        conn->suite[0] = b0;
        conn->suite[1] = b1;
        ASSERT_EQ(tirn::SetCipherSpec(conn), 0);
    }
    void BeServer() { tirn::SetOption(conn, tirn::Option::Side, tirn::kSideServer); }
    void BeClient() { tirn::SetOption(conn, tirn::Option::Side, tirn::kSideClient); }
};

} // namespace tirntest
