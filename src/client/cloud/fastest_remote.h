// The measurement behind `--remote auto`: every self-hosted remote of the configuration is
// probed at once and the one that answers fastest wins. The run prints the choice.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "client/cloud/nodes.h"
#include "client/config/config.h"

namespace zentu::client {

struct FastestRemote {
  std::string Name;
  RTT Rtt{0};
};

// Probes (ProbeRTT, at most `limit` each) every remote that is not of type "cloud" and has a
// server address; the one with the smallest round-trip time, or nothing when none answered.
std::optional<FastestRemote> FastestSelfHosted(const Config& config,
                                               std::chrono::milliseconds limit = std::chrono::seconds(3));

}  // namespace zentu::client
