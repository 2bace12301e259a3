// Byte counts and durations for people, shared by the dashboard and the line outputs.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace zentu::tui {

// "1023 B", "1.5 KB", "1.0 MB"; values of 1024 TB and more stay in TB.
std::string HumanBytes(int64_t n);
// "<1 ms", "999 ms", "1.0 s", "1m2s", "1h2m3s".
std::string humanDur(std::chrono::nanoseconds d);

}  // namespace zentu::tui
