// `zentu telemetry [status|on|off|basic|standard]`: shows and sets how much of the connection
// milestones of self-hosted remotes is sent to the user's account. Its table entry is in commands.cc.
#pragma once

#include <string>
#include <vector>

namespace zentu::cli {

void cmdTelemetry(const std::vector<std::string>& args);

}  // namespace zentu::cli
