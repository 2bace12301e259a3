/*
 * Expands a leading "~/" to the home directory and returns any other path unchanged.
 */
#include "logx/expand_home.h"

#include "base/env.h"

namespace zentu::logx {

std::string ExpandHome(std::string_view path) {
  if (path.substr(0, 2) != "~/") return std::string(path);
  auto home = HomeDir();
  if (!home) return std::string(path);
  return JoinPath({*home, path.substr(2)});
}

}  // namespace zentu::logx
