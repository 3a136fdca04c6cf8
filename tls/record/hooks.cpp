// The handshake hooks of the record layer. TLS 1.3 record protection is in
// place; until a handshake layer fills the others, each refuses: the record
// layer then works only on connections that a test has keyed by hand.
#include "record/protect13.h"
#include "record/record.h"
#include "tirnssl/error.h"

namespace tirn {
namespace {

int NoDispatch12(SslConnection*, uint8_t*, uint32_t*, uint8_t, uint32_t, uint32_t)
{
    return TIRNSSL_ERR_NOT_READY;
}

int NoReassemble13(SslConnection*, uint8_t*, uint32_t*, uint32_t)
{
    return TIRNSSL_ERR_NOT_READY;
}

int NoNegotiate(SslConnection*)
{
    return TIRNSSL_ERR_NOT_READY;
}

constexpr HandshakeHooks kDefaults = {NoDispatch12, NoReassemble13, UnprotectTls13Record, ProtectTls13Record,
                                       NoNegotiate};

const HandshakeHooks* active = &kDefaults;

} // namespace

const HandshakeHooks& Hooks()
{
    return *active;
}

void SetHandshakeHooks(const HandshakeHooks* hooks)
{
    active = hooks != nullptr ? hooks : &kDefaults;
}

} // namespace tirn
