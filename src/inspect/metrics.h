// The inspector's /metrics page in the Prometheus text format: counters gathered from the
// hub's finished requests and status changes, gauges read from the hub when asked.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "client/core/hub.h"

namespace zentu::inspect {

class Metrics {
 public:
  // Upper bounds of the request-duration histogram, in seconds.
  static constexpr std::array<double, 11> kBuckets{0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

  void Observe(const client::Request& r);
  // Counts a reconnect each time the status turns to "reconnecting".
  void SawStatus(const std::string& status);
  std::string Text(const client::Snapshot& s, const std::map<std::string, int64_t>& open) const;

 private:
  struct PerTunnel {
    std::array<int64_t, 10> classes{};  // requests by status / 100
    std::array<int64_t, kBuckets.size()> buckets{};
    int64_t count = 0;
    double sum = 0;
    int64_t in = 0, out = 0;
  };
  mutable std::mutex mu_;
  std::map<std::string, PerTunnel> tunnels_;
  std::string lastStatus_;
  int64_t reconnects_ = 0;
};

}  // namespace zentu::inspect
