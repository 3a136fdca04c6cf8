// A server connection fed arbitrary bytes as the client's flights. The
// first byte picks the mode (TLS 1.2 only or TLS 1.3 offered, RSA or ECDSA
// credentials, client authentication on or off, default or CBC/DHE
// suites); the rest arrives through the receive callback while
// TirnSSL_accept runs until it stops wanting more. The seeds are real
// client flights of our own client against this same server
// (fuzz/handshake_seeds.cpp), so the input reaches the later states of the
// handshake.
#include <cstddef>
#include <cstdint>

#include "handshake_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return hsfuzz::RunInput(data, size, true);
}
