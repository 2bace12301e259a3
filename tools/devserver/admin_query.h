// Targets of admin requests ("/kick?client=c-1&reason=bye"): the path and the decoded query
// parameters. The admin endpoint dispatches on them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zentu::devserver {

struct AdminTarget {
  std::string path;
  std::map<std::string, std::string> params;  // the last value of a repeated key wins

  std::string Get(const std::string& key, const std::string& def = "") const;
  // A non-negative integer parameter; `def` when absent, nothing when malformed.
  std::optional<long long> Int(const std::string& key, long long def) const;
};

// Nothing when the percent-encoding is broken.
std::optional<AdminTarget> ParseAdminTarget(std::string_view target);

}  // namespace zentu::devserver
