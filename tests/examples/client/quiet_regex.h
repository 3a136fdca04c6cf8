// <regex> for the client's tests, included before anything else: GCC 12
// warns of a maybe-uninitialized std::function inside the standard regex
// headers in sanitizer builds, a false positive in those headers, which
// are read here with that warning off.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <functional>
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
