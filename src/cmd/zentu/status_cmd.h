// `zentu status`: the local configuration in a few lines and, when a cloud remote is set up,
// the account and the tunnels that the service reports online, wherever they run.
#pragma once

#include <string>
#include <vector>

namespace zentu::cli {

void cmdStatus(const std::vector<std::string>& args);

}  // namespace zentu::cli
