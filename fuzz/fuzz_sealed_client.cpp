// The client's readers after the key switch: the server's handshake
// messages from its ChangeCipherSpec (TLS 1.2) or its EncryptedExtensions
// (TLS 1.3) on come from the input, sealed under the real keys of a real
// handshake with our server (fuzz/sealed_fuzz.h). The first byte picks the
// version, client authentication and the suite. The seeds are the server's
// own messages in every mode (corpus/sealed_client, remade as
// fuzz/CMakeLists.txt says).
#include <cstddef>
#include <cstdint>

#include "sealed_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    sealfuzz::RunInput(data, size, true);
    return 0;
}
