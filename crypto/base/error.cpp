// Texts of the crypto error codes.
#include "tirncrypt/error.h"

#include <array>
#include <string.h>

namespace {

constexpr const char* kUnknown = "unknown error number";
constexpr int kFirstCode = TC_ERR_MIN; // table index 0
constexpr size_t kTableSize = TC_ERR_MAX - TC_ERR_MIN + 1;
static_assert(kTableSize == 179);

struct CodeText {
    int code;
    const char* text;
};

constexpr CodeText kTexts[] = {
#define TC_ERROR(name, code, text) {code, text},
#include "tirncrypt/error_list.h"
#undef TC_ERROR
};

constexpr std::array<const char*, kTableSize> BuildTable()
{
    std::array<const char*, kTableSize> table{};
    for (auto& slot : table)
        slot = kUnknown;
    for (const CodeText& entry : kTexts)
        table[static_cast<size_t>(entry.code - kFirstCode)] = entry.text;
    return table;
}

constexpr std::array<const char*, kTableSize> kTable = BuildTable();

} // namespace

extern "C" {

const char* tc_GetErrorString(int error)
{
    const long index = static_cast<long>(error) - kFirstCode;
    if (index < 0 || index >= static_cast<long>(kTableSize))
        return kUnknown;
    return kTable[static_cast<size_t>(index)];
}

void tc_CopyErrorString(int error, char* buffer)
{
    if (buffer == nullptr)
        return;
    strncpy(buffer, tc_GetErrorString(error), TC_ERROR_STRING_MAX);
    buffer[TC_ERROR_STRING_MAX - 1] = '\0';
}

} // extern "C"
