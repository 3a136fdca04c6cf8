// Method constructors: which protocol version and side an application
// wants, and whether a lower version may be negotiated.
#include "core/internal.h"
#include "tirncrypt/memory.h"

namespace tirn {

// Resets the four fields to a client method pinned to one version. The pointer is used unchecked,
// so it must not be null, and a caller wanting a server or a downgrade sets those fields
// afterwards.
void InitSslMethod(SslMethod* method, ProtocolVersion version)
{
    method->major = version.major;
    method->minor = version.minor;
    method->side = kSideClient;
    method->downgrade = 0;
}

namespace {

// Null when the allocation fails. Otherwise the caller owns the object, as no pointer to it is
// kept here.
SslMethod* NewMethod(ProtocolVersion version, uint8_t side, uint8_t downgrade)
{
    auto* m = static_cast<SslMethod*>(TirnSSL_Malloc(sizeof(SslMethod)));
    if (m == nullptr)
        return nullptr;
    // Must run before the two assignments below: it writes the client side and downgrade 0, and
    // would turn a server method into a client one.
    InitSslMethod(m, version);
    m->side = side;
    m->downgrade = downgrade;
    return m;
}

} // namespace
} // namespace tirn

// Each use defines a plain function and an Ex twin that ignores its heap argument. Arguments are
// pasted after tirn::, so rows give unqualified names.
#define TIRN_METHOD(name, version, side, downgrade)                                                       \
    SslMethod* name(void) { return tirn::NewMethod(tirn::version(), tirn::side, downgrade); }              \
    SslMethod* name##Ex(void* heap)                                                                        \
    {                                                                                                      \
        (void)heap;                                                                                        \
        return tirn::NewMethod(tirn::version(), tirn::side, downgrade);                                    \
    }

extern "C" {

// TirnSSL_Tls12ServerMethod, for example, yields major 3, minor 3, kSideServer, downgrade 0.
TIRN_METHOD(TirnSSL_TlsClientMethod, Tls13Version, kSideClient, 1)
TIRN_METHOD(TirnSSL_AnyVersionClientMethod, Tls13Version, kSideClient, 1)
TIRN_METHOD(TirnSSL_Tls11ClientMethod, Tls11Version, kSideClient, 0)
TIRN_METHOD(TirnSSL_Tls12ClientMethod, Tls12Version, kSideClient, 0)
TIRN_METHOD(TirnSSL_Tls13ClientMethod, Tls13Version, kSideClient, 0)
TIRN_METHOD(TirnSSL_TlsServerMethod, Tls13Version, kSideServer, 1)
TIRN_METHOD(TirnSSL_AnyVersionServerMethod, Tls13Version, kSideServer, 1)
TIRN_METHOD(TirnSSL_Tls11ServerMethod, Tls11Version, kSideServer, 0)
TIRN_METHOD(TirnSSL_Tls12ServerMethod, Tls12Version, kSideServer, 0)
TIRN_METHOD(TirnSSL_Tls13ServerMethod, Tls13Version, kSideServer, 0)

} // extern "C"

#undef TIRN_METHOD
