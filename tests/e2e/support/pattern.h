// The bytes the local service sends for /bytes/N and /chunked/N, so that a test can check a
// body that went through a tunnel without keeping a copy of it.
#pragma once

#include <cstdint>
#include <string>

namespace zentu::testing {

// The pattern repeats after this many bytes.
inline constexpr uint64_t kPatternPeriod = 52;

// n bytes of the pattern starting at offset off.
inline std::string Pattern(uint64_t off, uint64_t n) {
  std::string out(n, '\0');
  for (uint64_t i = 0; i < n; ++i) out[i] = static_cast<char>('a' + (off + i) % 26 + ((off + i) / 26 % 2) * ('A' - 'a'));
  return out;
}

}  // namespace zentu::testing
