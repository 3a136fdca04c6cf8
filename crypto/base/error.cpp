// Texts of the crypto error codes.
#include "tirncrypt/error.h"

#include <string.h>

#include "base/code_texts.h"

namespace {

// Builds the code-to-text table at compile time from the shared error list and serves lookups from
// it.
constexpr tirn::CodeText kTexts[] = {
#define TC_ERROR(name, code, text) {code, text},
#include "tirncrypt/error_list.h"
#undef TC_ERROR
};

constexpr tirn::CodeTextTable<TC_ERR_MIN, TC_ERR_MAX> kTable(kTexts, "unknown error number");
static_assert(decltype(kTable)::kSize == 179);

} // namespace

extern "C" {

const char* tc_GetErrorString(int error)
{
    return kTable[error];
}

void tc_CopyErrorString(int error, char* buffer)
{
    if (buffer == nullptr)
        return;
    strncpy(buffer, tc_GetErrorString(error), TC_ERROR_STRING_MAX);
    // strncpy writes no NUL when the text fills the buffer, so the last byte is set here.
    buffer[TC_ERROR_STRING_MAX - 1] = '\0';
}

} // extern "C"
