// `zentu doctor`: checks the local set-up (configuration, token storage, update key, each
// remote's reachability and certificate trust, log directory) and prints one line per finding.
// It changes nothing.
#pragma once

#include <string>
#include <vector>

namespace zentu::cli {

void cmdDoctor(const std::vector<std::string>& args);

// The address doctor probes for a remote: a self-hosted remote's server; for a cloud remote
// the host of its API base with its port, or 443 when the URL names none (the server field
// when the base is not a URL).
std::string doctorProbeAddr(const std::string& type, const std::string& server, const std::string& api);

}  // namespace zentu::cli
