/*
 * Wraps the client library's configuration load and locked update for the commands, adding
 * warnings for unknown keys and ending the process on errors.
 */
#include "cmd/zentu/config_file.h"

#include <iostream>
#include <set>
#include <utility>
#include <vector>

#include "cmd/zentu/cli.h"
#include "i18n/i18n.h"

namespace zentu::cli {

Result<client::Config> readConfig(const std::string& path) {
  std::vector<std::string> unknown;
  auto cfg = client::LoadConfig(path, {.unknownKeys = &unknown});
  // A process-wide record of warned (path, key) pairs; emplace reports false for a pair seen
  // before, so reloading a file prints nothing new.
  static std::set<std::pair<std::string, std::string>> warned;
  for (const auto& key : unknown)
    if (warned.emplace(path, key).second)
      std::cerr << i18n::T("cảnh báo: %s: khóa không rõ %q bị bỏ qua", path, key) << "\n" << std::flush;
  return cfg;
}

client::Config readConfigOrDie(const std::string& path) {
  auto cfg = readConfig(path);
  if (!cfg) die("%v", cfg.error());
  return std::move(*cfg);
}

client::Config updateConfig(const std::string& path, const std::function<Status(client::Config&)>& change) {
  auto cfg = client::UpdateConfig(path, change);
  if (!cfg) die("%v", cfg.error());
  return std::move(*cfg);
}

}  // namespace zentu::cli
