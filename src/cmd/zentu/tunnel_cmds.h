// The commands that open tunnels: `http` and `tcp` declare one tunnel from flags, `start` opens
// the tunnels of the configuration or of a project file.
#pragma once

#include <string>
#include <vector>

namespace zentu::cli {

void cmdTunnel(const std::string& proto, const std::vector<std::string>& args);
void cmdStart(const std::vector<std::string>& args);

// Splits at commas, trims white space, drops empty pieces.
std::vector<std::string> splitCSV(const std::string& text);

}  // namespace zentu::cli
