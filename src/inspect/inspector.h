// The local inspector of a run: a small HTTP server on a loopback address that lists the
// open tunnels, the captured HTTP requests (with replay), a live event stream, metrics and
// a web page. It serves on the run's I/O executor, one coroutine per client connection.
// Built by the run orchestration when the inspector is not off.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "client/config/config.h"
#include "client/core/hub.h"
#include "inspect/store.h"

namespace zentu::inspect {

// The default address and how many ports after it are tried when it is busy.
inline constexpr std::string_view kDefaultHost = "127.0.0.1";
inline constexpr uint16_t kDefaultPort = 4040;
inline constexpr int kDefaultTries = 10;

// Where to listen, from --inspect, ZENTU_INSPECT or the inspect: key.
struct ListenPlan {
  bool off = false;
  std::string host;             // an IP literal
  std::vector<uint16_t> ports;  // tried in order; 0 lets the system choose
};

// "" gives the default, "off" turns it off; otherwise host:port with a loopback host
// (127.0.0.1, [::1], localhost). Anything else is an error naming the value.
Result<ListenPlan> PlanListen(std::string_view value);

struct Settings {
  bool reveal = false;  // show secret header values
  size_t bodyLimit = kDefaultBodyLimit;
  size_t keep = kDefaultKeep;
};

class Inspector {
 public:
  Inspector(const boost::asio::any_io_executor& ex, std::shared_ptr<client::Hub> hub,
            std::vector<client::TunnelSpec> tunnels, Settings settings);
  ~Inspector();
  Inspector(const Inspector&) = delete;
  Inspector& operator=(const Inspector&) = delete;

  // What the forwarders hand their exchanges to.
  std::shared_ptr<Store> store() const;
  // Binds the first free address of the plan and gives its URL ("http://127.0.0.1:4040").
  Result<std::string> Listen(const ListenPlan& plan);
  // Serves on the executor until Stop.
  void Start();
  // Closes the listener and every client connection; safe from any thread.
  void Stop();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace zentu::inspect
