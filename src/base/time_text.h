// Durations and time stamps as text: the compact unit form of log attributes ("2m0s", "1.5s",
// "153.2ms"), duration parsing with the same units, and RFC 3339 stamps for logs and the wire.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zentu {

using Nanos = std::chrono::nanoseconds;
using SysTime = std::chrono::system_clock::time_point;

// "0s", "1ns", "1.5µs", "153.2ms", "1.5s", "2m0s", "1h2m3.5s", with a leading '-' when negative.
std::string FormatDuration(Nanos d);

// Parses "300ms", "-1.5h", "2h45m"; units ns, us, µs, μs, ms, s, m, h; a bare "0" is allowed.
// Errors read like `time: invalid duration "x"`.
Result<Nanos> ParseDuration(std::string_view s);

enum class Zone { UTC, Local };

// RFC 3339. fracDigits 0..9 writes exactly that many fractional digits; -1 writes up to nine
// and drops trailing zeros (and the dot when nothing is left).
std::string FormatRFC3339(SysTime t, Zone zone, int fracDigits = -1);
// The same appended to `out`: a log line or request line built in one string.
void AppendRFC3339(std::string& out, SysTime t, Zone zone, int fracDigits = -1);

// Accepts RFC 3339 with any number of fractional digits and a Z or ±hh:mm offset.
Result<SysTime> ParseRFC3339(std::string_view s);

}  // namespace zentu
