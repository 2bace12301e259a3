// Home-directory expansion of configured log paths ("~/logs/t.log"). Used by the rotator; the
// displays show the path as written.
#pragma once

#include <string>
#include <string_view>

namespace zentu::logx {

// Replaces a leading "~/" with the home directory. "~" alone, "~user/..." and every path when
// the home directory is unknown come back unchanged.
std::string ExpandHome(std::string_view path);

}  // namespace zentu::logx
