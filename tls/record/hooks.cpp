// The handshake hooks of the record layer: the TLS 1.0-1.2 dispatcher and
// the handshake front, TLS 1.3 record protection; the TLS 1.3 reassembly
// refuses until the TLS 1.3 handshake fills it.
#include "handshake/handshake.h"
#include "record/protect13.h"
#include "record/record.h"
#include "tirnssl/error.h"

namespace tirn {
namespace {

int NoReassemble13(SslConnection*, uint8_t*, uint32_t*, uint32_t)
{
    return TIRNSSL_ERR_NOT_READY;
}

constexpr HandshakeHooks kDefaults = {DispatchHandshakeMessage, NoReassemble13, UnprotectTls13Record,
                                       ProtectTls13Record, NegotiateHandshake};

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
