// The Certificate message reader over arbitrary bytes from the peer. The
// first byte picks the connection: bit 0 TLS 1.3, bit 1 the server side,
// bit 2 verify-none, bit 3 a verify callback that accepts everything, bit 4
// mutual authentication, bits 5-7 lower the verify depth. Then a 2-byte
// length and that many bytes of a DER CA certificate the context trusts
// (none for length 0), and the message body, read from an exact-size copy.
// The seeds are chains the tests make, with their roots.
#include <cstdint>
#include <cstring>
#include <vector>

#include "certs/cert_message.h"
#include "core/internal.h"
#include "record/record.h"
#include "tirnssl/ca_manager.h"
#include "tirnssl/credentials.h"
#include "tirnssl/host_check.h"
#include "tirnssl/ssl.h"

namespace {

int Discard(SslConnection*, char*, int size, void*)
{
    return size;
}

int AcceptAll(int, VerifyStore*)
{
    return 1;
}

bool started = [] { return TirnSSL_Init() == 1; }();

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!started || size < 3 || size > (1u << 20))
        return 0;
    const uint8_t mode = data[0];
    const size_t caLen = (size_t{data[1]} << 8) | data[2];
    if (3 + caLen > size)
        return 0;
    const bool tls13 = mode & 0x01, server = mode & 0x02;
    SslContext* ctx = TirnSSL_CTX_New(tls13 ? TirnSSL_Tls13ClientMethod() : TirnSSL_Tls12ClientMethod());
    if (ctx == nullptr)
        return 0;
    if (caLen > 0)
        TirnSSL_CTX_LoadCaBuffer(ctx, data + 3, static_cast<long>(caLen), TIRN_FORMAT_DER);
    SslConnection* conn = TirnSSL_NewConnection(ctx);
    if (conn == nullptr) {
        TirnSSL_CTX_Free(ctx);
        return 0;
    }
    TirnSSL_SSLSetIOSend(conn, Discard);
    tirn::SetOption(conn, tirn::Option::Tls);
    // A server reads its client's certificate: the same connection on the
    // other side (a server one could not be made without credentials).
    if (server)
        tirn::SetOption(conn, tirn::Option::Side, tirn::kSideServer);
    if (mode & 0x04)
        TirnSSL_SetVerify(conn, TIRN_VERIFY_NONE, nullptr);
    if (mode & 0x08)
        TirnSSL_SetVerify(conn, TIRN_VERIFY_PEER, AcceptAll);
    if (server && (mode & 0x10))
        tirn::SetOption(conn, tirn::Option::MutualAuth);
    conn->verifyDepth = static_cast<uint8_t>(9 - (mode >> 5));
    TirnSSL_CheckDomainName(conn, "localhost");

    const std::vector<uint8_t> body(data + 3 + caLen, data + size);
    uint32_t index = 0;
    tirn::ReadCertificateMessage(conn, body.empty() ? data : body.data(), &index,
                                 static_cast<uint32_t>(body.size()));
    TirnSSL_FreeConnection(conn);
    TirnSSL_CTX_Free(ctx);
    return 0;
}
