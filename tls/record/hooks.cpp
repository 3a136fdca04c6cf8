// The handshake hooks of the record layer. Until a handshake layer fills
// them, each refuses: the record layer then works only on connections that
// a test has keyed by hand.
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

int NoUnprotect13(SslConnection*, uint8_t*, const uint8_t*, uint16_t, const uint8_t*, uint16_t)
{
    return TIRNSSL_ERR_NOT_READY;
}

int NoProtect13(SslConnection*, uint8_t*, int, const uint8_t*, int, int, int, int)
{
    return TIRNSSL_ERR_NOT_READY;
}

int NoNegotiate(SslConnection*)
{
    return TIRNSSL_ERR_NOT_READY;
}

constexpr HandshakeHooks kDefaults = {NoDispatch12, NoReassemble13, NoUnprotect13, NoProtect13, NoNegotiate};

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
