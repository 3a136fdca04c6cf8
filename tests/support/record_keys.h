// Keys on a connection as if a handshake had just finished, without one: the
// negotiated suite and version, a fixed key block in the key slots, both
// directions' record ciphers keyed, protection on and the handshake marked
// done. The same key block on a client and a server lets them talk.
#pragma once

#include <cstdint>
#include <vector>

#include "core/internal.h"
#include "keys/keys.h"
#include "record/record.h"
#include "tls_pair.h"

namespace tirntest {

struct RecordSuite {
    const char* name;
    uint8_t byte0, byte1;
    bool etm; // encrypt-then-MAC, CBC suites only
    tirn::ProtocolVersion version = tirn::Tls12Version();
};

// Bytes of a key block with every byte depending on its place and seed.
inline std::vector<uint8_t> FixedKeyBlock(size_t n, uint8_t seed = 0x5a)
{
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(seed ^ (i * 29 + (i >> 3)));
    return b;
}

// False when a step fails.
inline bool InstallRecordKeys(SslConnection* conn, const RecordSuite& s, uint8_t seed = 0x5a)
{
    namespace CO = tirn::ConnectionOptions;
    conn->version = s.version;
    conn->suite[0] = s.byte0;
    conn->suite[1] = s.byte1;
    bool ok = tirn::SetCipherSpec(conn) == 0;
    if (s.etm)
        conn->options8 |= CO::kEtm | CO::kEtmRead | CO::kEtmWrite;
    else
        conn->options8 &= static_cast<uint8_t>(~(CO::kEtm | CO::kEtmRead | CO::kEtmWrite));
    const std::vector<uint8_t> block = FixedKeyBlock(tirn::KeyBlockSize(conn->cipherSpec), seed);
    ok = ok && tirn::StoreKeyBlock(conn, block.data(), tirn::kKeysBoth) == 0;
    ok = ok && tirn::SetupRecordCiphers(conn, tirn::kSetupBoth) == 0;
    conn->record.encryptionOn = 1;
    conn->handshakeState = tirn::kHandshakeDone;
    return ok;
}

// Both ends of an in-memory pair keyed alike: each reads what the other
// writes.
inline bool InstallRecordKeys(TlsPair& pair, const RecordSuite& s, uint8_t seed = 0x5a)
{
    return pair.Ok() && InstallRecordKeys(pair.Client(), s, seed)
        && InstallRecordKeys(pair.Server(), s, seed);
}

} // namespace tirntest
