// The server's readers after the key switch: the client's handshake
// messages after its ClientHello (TLS 1.2: Certificate, ClientKeyExchange,
// CertificateVerify and, under the keys, Finished) or from its Certificate
// on (TLS 1.3, all sealed) come from the input, sealed under the real keys
// of a real handshake with our client (fuzz/sealed_fuzz.h). The first byte
// picks the version, client authentication and the suite. The seeds are
// the client's own messages in every mode (corpus/sealed_server, remade as
// fuzz/CMakeLists.txt says).
#include <cstddef>
#include <cstdint>

#include "sealed_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    sealfuzz::RunInput(data, size, false);
    return 0;
}
