// The cloud side of a tunnel run: the remote that `--remote auto` stands for, the session
// behind each cloud remote's engine, and the telemetry reporter of the self-hosted remotes.
// Called by run().
#pragma once

#include <memory>
#include <string>

#include "client/config/config.h"
#include "client/config/options.h"
#include "client/core/telemetry.h"
#include "cmd/zentu/cli.h"

namespace zentu::cli {

// The self-hosted remote that answers fastest; prints the choice on stderr; dies when none
// answers.
std::string pickFastestRemote(const client::Config& config);

// Gives a cloud remote's engine its own session: the resolver (node from --node, else the
// remote's node; region from --region), the failure hook and the hub's node line. `token`
// is the stored refresh token or authtoken; rotated refresh tokens go back to the store.
void wireCloudRemote(client::Options& o, const std::string& token, const Common& common);

// The run's reporter, or null when reporting is off or no cloud remote holds a device login
// (a web-issued authtoken never serves). `remotes` is the run's sorted, comma-joined names.
std::shared_ptr<client::Telemetry> newReporter(const client::Config& config, const std::string& remotes);

// The reporting level of a configuration: its `telemetry` when off, basic or standard, else
// standard.
std::string telemetryLevel(const client::Config& config);

}  // namespace zentu::cli
