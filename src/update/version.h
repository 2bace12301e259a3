// Release version numbers: MAJOR.MINOR.PATCH with an optional leading "v" and an optional tag
// after the first "-" or "+". Used by the manifest check (downgrade refusal) and the notice.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zentu::update {

struct Version {
  std::string tag;  // text after the first "-" or "+", without it; empty when there is none
  int64_t major = 0;
  int64_t minor = 0;
  int64_t patch = 0;
};

// Parses a version; the error is `phiên bản không hợp lệ: "<core>"`.
Result<Version> parse(std::string_view text);

// -1, 0 or +1 as a is older than, equal to or newer than b. Numbers decide first; with equal
// numbers a version without a tag is the newer one, and two tags compare byte by byte.
Result<int> CompareVersions(std::string_view a, std::string_view b);

}  // namespace zentu::update
