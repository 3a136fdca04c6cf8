// PEM to DER over arbitrary text: every content type, stepping through the
// input by the consumed count the way a bundle loader does.
#include <cstdint>
#include <cstring>

#include "codec/der_buffer.h"
#include "codec/pem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    static const int kTypes[] = {0, 1, 2, 4, 5, 6, 10, 11, 12, 14, 15, 20, 21, 23};
    for (int type : kTypes) {
        uint32_t offset = 0;
        // Each type starts again at offset 0 and takes at most 8 blocks, which bounds the work on
        // an input with many small ones.
        for (int block = 0; block < 8 && offset < size; block++) {
            PemDecodeInfo info{};
            DerBuffer* der = nullptr;
            int format = 0;
            const int ret = tirn::PemToDer(data + offset, static_cast<uint32_t>(size - offset), type, &der, nullptr,
                                           &info, &format);
            if (ret == 0 && (der == nullptr || der->length > size))
                __builtin_trap();
            // A failed call must leave no buffer behind, since a caller may not free one after an
            // error.
            if (ret != 0 && der != nullptr)
                __builtin_trap();
            tirn::FreeDerBuffer(&der);
            // The count is used after a failed block too, so later blocks are still reached. Zero
            // would repeat the same spot; with size 100 and offset 60, a count of 50 exceeds the
            // 40 left and stops the loop.
            if (info.consumed == 0 || info.consumed > size - offset)
                break;
            offset += info.consumed;
        }
    }
    uint8_t out[256];
    tc_PrivateKeyPemToDer(data, static_cast<int>(size), out, sizeof out, "pw");
    tc_CertPemToDer(data, static_cast<int>(size), out, sizeof out, 0);
    return 0;
}
