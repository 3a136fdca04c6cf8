// The public switches of the TLS 1.3 handshake: key exchange with a
// pre-shared key and no (EC)DHE, kept though pre-shared keys are not built
// (the ClientHello reader clears it again, and the key schedule never
// reads it), and a server switch without effect.
#include "core/internal.h"
#include "record/record.h"
#include "tirncrypt/error.h"
#include "tirnssl/error.h"
#include "tirnssl/tls13.h"

using namespace tirn;

namespace {

bool MethodTls13(const SslMethod* m)
{
    return m != nullptr && IsAtLeastTls13(VersionValue({m->major, m->minor}));
}

} // namespace

extern "C" {

int TirnSSL_CTX_SetPskWithoutDhe(SslContext* ctx)
{
    if (ctx == nullptr || !MethodTls13(ctx->method))
        return TC_ERR_BAD_ARG;
    SetOption(ctx, Option::Tls13NoDhe);
    return 0;
}

int TirnSSL_SetPskWithoutDhe(SslConnection* conn)
{
    if (conn == nullptr || !IsTls13Connection(conn))
        return TC_ERR_BAD_ARG;
    SetOption(conn, Option::Tls13NoDhe);
    return 0;
}

int TirnSSL_CTX_SetTls13ServerFlag(SslContext* ctx)
{
    if (ctx == nullptr || !MethodTls13(ctx->method))
        return TC_ERR_BAD_ARG;
    return ctx->method->side == kSideServer ? 0 : TIRNSSL_ERR_SIDE;
}

int TirnSSL_SetTls13ServerFlag(SslConnection* conn)
{
    if (conn == nullptr || !IsTls13Connection(conn))
        return TC_ERR_BAD_ARG;
    return IsServerSide(conn) ? 0 : TIRNSSL_ERR_SIDE;
}

} // extern "C"
