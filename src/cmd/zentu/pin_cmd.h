// `zentu pin <host[:port]>`: prints the SPKI pins of a server's certificate chain for
// `login --api-pin`. Its table entry is in commands.cc.
#pragma once

#include <string>
#include <vector>

namespace zentu::cli {

void cmdPin(const std::vector<std::string>& args);

}  // namespace zentu::cli
