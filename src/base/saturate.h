// Counters that add values taken from outside input (a declared Content-Length, byte counts)
// stop at the largest value instead of overflowing: a running total never turns negative.
#pragma once

#include <cstdint>
#include <limits>

namespace zentu {

// a + b, held within the range of int64_t.
inline int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// An unsigned count as int64_t, at most its largest value.
inline int64_t SaturatingInt64(uint64_t v) {
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  return static_cast<int64_t>(v > kMax ? kMax : v);
}

}  // namespace zentu
