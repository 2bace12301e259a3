// Bytes as lower-case hexadecimal digits and back: digests, fingerprints, random tokens.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zentu {

std::string HexLower(const unsigned char* bytes, size_t n);
inline std::string HexLower(std::string_view bytes) {
  return HexLower(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}
// The bytes of an even run of hexadecimal digits (either case); nullopt for anything else.
std::optional<std::string> HexDecode(std::string_view digits);

}  // namespace zentu
