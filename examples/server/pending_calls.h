// REMOVE once the TLS 1.3 handshake is in the library: TirnSSL_UpdateKeys
// and TirnSSL_CTX_SetPskWithoutDhe come with it. Each wrapper makes the
// library's call when a public header declares it, and otherwise fails the
// way a failed call would, so the program builds at every stage. Replace
// each Pending... call by the library's name and delete this header.
#pragma once

#include "tirnssl/ssl.h"
#if __has_include("tirnssl/tls13.h")
#include "tirnssl/tls13.h"
#endif

// The arguments are template parameters, so a missing declaration only
// makes the requires-expression false.
template <class Connection>
int PendingUpdateKeys(Connection* conn)
{
    if constexpr (requires { TirnSSL_UpdateKeys(conn); })
        return TirnSSL_UpdateKeys(conn);
    else
        return -1;
}

template <class Context>
int PendingSetPskWithoutDhe(Context* ctx)
{
    if constexpr (requires { TirnSSL_CTX_SetPskWithoutDhe(ctx); })
        return TirnSSL_CTX_SetPskWithoutDhe(ctx);
    else
        return -1;
}
