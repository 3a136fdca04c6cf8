// A constant table of error texts over a contiguous code range, built at
// compile time from a list of {code, text}; codes without a text read as the
// given unknown text. Shared by the crypto and TLS error texts.
#ifndef TIRN_BASE_CODE_TEXTS_H
#define TIRN_BASE_CODE_TEXTS_H

#include <array>
#include <cstddef>

namespace tirn {

struct CodeText {
    int code;
    const char* text;
};

template <int First, int Last>
class CodeTextTable {
public:
    static constexpr size_t kSize = static_cast<size_t>(Last - First + 1);

    template <size_t N>
    constexpr CodeTextTable(const CodeText (&texts)[N], const char* unknown) : unknown_(unknown), table_{}
    {
        for (auto& slot : table_)
            slot = unknown;
        for (const CodeText& entry : texts)
            table_[static_cast<size_t>(entry.code - First)] = entry.text;
    }

    // The text of any int code: outside the range, the unknown text.
    constexpr const char* operator[](int code) const
    {
        if (code < First || code > Last)
            return unknown_;
        return table_[static_cast<size_t>(code - First)];
    }

private:
    const char* unknown_;
    std::array<const char*, kSize> table_;
};

} // namespace tirn

#endif
