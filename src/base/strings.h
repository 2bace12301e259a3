// Small text helpers that Go code takes from its strings package: trimming white space and
// ASCII case folding. Used where outside input is read (manifests, headers, keys).
#pragma once

#include <string>
#include <string_view>

namespace zentu {

// `s` without leading and trailing ASCII white space (space, \t, \n, \v, \f, \r).
std::string_view TrimSpace(std::string_view s);
// ASCII letters in lower case; other bytes as they are.
std::string ToLowerASCII(std::string_view s);
// Equal when ASCII letters are compared without regard to case.
bool EqualFoldASCII(std::string_view a, std::string_view b);

}  // namespace zentu
