// Prometheus metrics of the server in the text exposition format, and the small HTTP endpoint
// on the admin address (loopback by default) that serves them at /metrics.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zentu::server {
struct State;
}

namespace zentu::serverd {

// Counts the core does not keep: those of the executable around it.
struct DaemonCounts {
  uint64_t reloads = 0, reloadFailures = 0;
  uint64_t accessLines = 0;
};

std::string MetricsText(const server::State& st, const DaemonCounts& d);

// Serves one connection of the admin address: GET /metrics, anything else 404.
boost::asio::awaitable<void> ServeMetrics(std::function<std::string()> text, boost::asio::ip::tcp::socket sock);

}  // namespace zentu::serverd
