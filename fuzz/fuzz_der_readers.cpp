// Walks arbitrary bytes as nested DER and runs every reader at every element
// with the element's end as maxIndex. The bytes from maxIndex on are
// poisoned, so any read past the bound is a sanitizer report; results that
// claim content beyond the bound trap.
#include <sanitizer/asan_interface.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "tirncrypt/asn.h"

namespace {

struct Buffer {
    uint8_t* data;
    uint32_t size;
};

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

// Only [0, end) is readable while the readers run.
void Bound(const Buffer& b, uint32_t end)
{
    ASAN_UNPOISON_MEMORY_REGION(b.data, b.size);
    ASAN_POISON_MEMORY_REGION(b.data + end, b.size - end);
}

void CheckHeader(int ret, uint32_t before, uint32_t after, uint32_t end)
{
    if (ret >= 0) {
        Check(after > before && after <= end);
        Check(uint64_t{after} + static_cast<uint32_t>(ret) <= end);
    } else {
        Check(after == before);
    }
}

const int kKinds[] = {TC_OID_HASH,      TC_OID_SIGNATURE,      TC_OID_KEY,        TC_OID_CURVE,
                      TC_OID_BLOCK_CIPHER, TC_OID_CERT_EXTENSION, TC_OID_EXT_KEY_USAGE, TC_OID_ANY};

void ReadAllAt(const Buffer& b, uint32_t at, uint32_t end)
{
    const uint8_t* in = b.data;
    int len = 0;
    uint32_t i = at;
    using HeaderReader = int (*)(const uint8_t*, uint32_t*, int*, uint32_t);
    for (HeaderReader r : {ReadSequenceHeader, ReadSetHeader, ReadOctetStringHeader, ReadDerLength}) {
        i = at;
        int ret = r(in, &i, &len, end);
        CheckHeader(ret, at, i, end);
    }
    i = at;
    int ret = ReadSequenceHeaderChecked(in, &i, &len, end, 0);
    Check(ret < 0 ? i == at : i <= end);

    i = at;
    if (ReadOidHeader(in, &i, &len, end) == 0)
        Check(i <= end && uint64_t{i} + static_cast<uint32_t>(len) <= end);
    i = at;
    if (ReadIntegerHeader(in, &i, &len, end) == 0)
        Check(i <= end && uint64_t{i} + static_cast<uint32_t>(len) <= end);
    i = at;
    int version = 0;
    if (ReadVersionByte(in, &i, &version, end) >= 0)
        Check(i == at + 3 && i <= end);
    for (int zero : {0, 1}) {
        i = at;
        uint8_t unused = 0;
        if (ReadBitStringHeader(in, &i, &len, end, zero, &unused) == 0)
            Check(i <= end && uint64_t{i} + static_cast<uint32_t>(len) <= end && unused <= 7);
    }
    for (int kind : kKinds) {
        uint32_t sum = 0;
        i = at;
        ret = ReadOid(in, &i, &sum, kind, end);
        Check(i <= end);
        i = at;
        ret = ReadAlgorithmIdentifier(in, &i, &sum, kind, end);
        Check(ret < 0 ? i == at : i <= end);
    }
    BigInt a;
    i = at;
    if (ReadDerInteger(&a, in, &i, end) == 0)
        Check(i <= end);
    uint8_t serial[32];
    i = at;
    if (tc_SerialNumberDecode(in, &i, serial, &len, end) == 0)
        Check(i <= end && len <= 32);
    uint8_t tag = 0;
    i = at;
    if (ReadDerTag(in, &i, &tag, end) == 0)
        Check(i == at + 1);
}

void Walk(const Buffer& b, uint32_t at, uint32_t end, int depth)
{
    while (at < end && depth < 24) {
        Bound(b, end);
        ReadAllAt(b, at, end);
        uint32_t i = at + 1;
        int len = 0;
        if (ReadDerLength(b.data, &i, &len, end) < 0)
            return;
        uint8_t tag = b.data[at];
        uint32_t contentEnd = i + static_cast<uint32_t>(len);
        // Constructed elements and strings that often wrap DER are entered.
        if ((tag & 0x20) != 0 || tag == 0x04)
            Walk(b, i, contentEnd, depth + 1);
        else if (tag == 0x03 && len > 1)
            Walk(b, i + 1, contentEnd, depth + 1);
        at = contentEnd;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > (1u << 20))
        return 0;
    // An exact-size copy: the end of the input is the end of the block.
    Buffer b{static_cast<uint8_t*>(malloc(size)), static_cast<uint32_t>(size)};
    memcpy(b.data, data, size);
    Walk(b, 0, b.size, 0);
    // Every start index against the whole input as well.
    for (uint32_t at = 1; at < b.size && at < 64; at++) {
        Bound(b, b.size);
        ReadAllAt(b, at, b.size);
    }
    ASAN_UNPOISON_MEMORY_REGION(b.data, b.size);
    free(b.data);
    return 0;
}
