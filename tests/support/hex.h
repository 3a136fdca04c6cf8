// Hex conversion for test fixtures.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tirntest {

using Bytes = std::vector<uint8_t>;

// Decodes hex text; whitespace and ':' are ignored. An odd digit count or a
// non-hex character aborts the test program (fixtures are static data).
Bytes FromHex(std::string_view hex);
std::string ToHex(std::span<const uint8_t> data);
std::string ToHex(const uint8_t* data, size_t len);
Bytes FromText(std::string_view text);

} // namespace tirntest
