// The handshake hooks of the record layer: the TLS 1.0-1.2 and TLS 1.3
// dispatchers, TLS 1.3 record protection and the handshake front.
#include "handshake/tls13.h"
#include "record/protect13.h"
#include "record/record.h"
#include "tirnssl/error.h"

namespace tirn {
namespace {

constexpr HandshakeHooks kDefaults = {DispatchHandshakeMessage, DispatchTls13Message, UnprotectTls13Record,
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
