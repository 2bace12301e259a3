/*
 * Probes, one thread per remote, each configured remote that is not of type "cloud" and has a
 * server, and returns the fastest one that answered. Threads append to a shared list under one
 * mutex. All of them are joined before the list is read.
 */
#include "client/cloud/fastest_remote.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace zentu::client {

std::optional<FastestRemote> FastestSelfHosted(const Config& config, std::chrono::milliseconds limit) {
  std::mutex mu;
  std::vector<FastestRemote> reports;  // in order of arrival
  std::vector<std::thread> probes;
  for (const auto& [name, remote] : config.Remotes) {
    if (remote.Type == "cloud" || remote.Server.empty()) continue;
    probes.emplace_back([&, name = name, server = remote.Server] {
      auto rtt = ProbeRTT(net::Context::WithTimeout(limit), server);
      std::lock_guard lock(mu);
      // RTT 0 marks a failed probe, so a real reading is raised to at least 1 µs.
      reports.push_back({name, rtt ? std::max(*rtt, RTT{1}) : RTT{0}});  // 0 means unreachable
    });
  }
  for (auto& t : probes) t.join();
  std::optional<FastestRemote> best;
  for (const auto& r : reports)
    if (r.Rtt > RTT{0} && (!best || r.Rtt < best->Rtt)) best = r;
  return best;
}

}  // namespace zentu::client
