/*
 * Turns byte counts and durations into short texts for people, picking the unit by size.
 */
#include "tui/human.h"

#include "base/format.h"
#include "base/time_text.h"

namespace zentu::tui {

std::string HumanBytes(int64_t n) {
  if (n < 1024) return Sprintf("%d B", n);
  static const char* units[] = {"B", "KB", "MB", "GB", "TB"};
  double v = static_cast<double>(n);
  size_t u = 0;
  // The bound on u keeps the index inside units. For example, 1536 divides once to give v 1.5 and
  // u 1, which prints "1.5 KB".
  while (v >= 1024 && u + 1 < std::size(units)) {
    v /= 1024;
    ++u;
  }
  return Sprintf("%.1f %s", v, units[u]);
}

std::string humanDur(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  if (d < milliseconds(1)) return "<1 ms";
  if (d < seconds(1)) return Sprintf("%d ms", duration_cast<milliseconds>(d).count());
  if (d < seconds(60)) return Sprintf("%.1f s", duration<double>(d).count());
  // Round to whole seconds, halves away from zero, then the compact h/m/s form.
  int64_t ns = d.count();
  // Adding half a second before the integer division rounds the value: 89.6 s becomes 90 and 89.4
  // s stays 89. Here d is at least 60 s, so it is never negative.
  int64_t secs = (ns + 500'000'000) / 1'000'000'000;
  return FormatDuration(seconds(secs));
}

}  // namespace zentu::tui
