// A tunnel run: picks the remote of every tunnel, reuses remembered subdomains, sets up the log,
// the live state hub and the display, runs one engine per remote, and stops everything on a
// signal, a quit of the dashboard or the first fatal engine error.
#pragma once

#include <vector>

#include "client/config/config.h"
#include "cmd/zentu/cli.h"

namespace zentu::cli {

// Returns after a clean stop (status 0); ends the process with status 1 on a setup error or
// after printing the first engine error.
void run(client::Config config, const Common& common, std::vector<client::TunnelSpec> tunnels);

}  // namespace zentu::cli
