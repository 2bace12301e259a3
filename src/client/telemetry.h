// Connection events of self-hosted remotes and the reporter that collects them in memory
// until the reporting task sends them to the user's account. Engines call Add; it never
// blocks on the network and never fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace zentu::client {

// One connection milestone. A zero TS means "now" and is filled in by Add.
struct ConnEvent {
  std::chrono::system_clock::time_point TS{};
  std::string Event;  // connect.start, tcp.connected, tls.ok, auth.ok, error, tunnel.open, net.lost, session.closed
  std::string ErrorCode;
  int64_t DurMS = 0;
  int64_t RTTMS = 0;
  std::string Tunnel;
  std::string Remote;
  std::string ServerUID;
};

class Telemetry {
 public:
  // Events kept between flushes; the oldest is dropped to make room.
  static constexpr size_t kMaxEvents = 1000;

  std::string Level;   // "off", "basic" or "standard"; empty behaves as "off"
  std::string Remote;  // sent as "remote" with every batch

  // Keeps the event according to Level. Safe from any thread.
  void Add(ConnEvent ev);
  // Takes every waiting event, oldest first, leaving none.
  std::vector<ConnEvent> Take();

 private:
  std::mutex mu_;  // guards buf_ only; never held while sending
  std::deque<ConnEvent> buf_;
};

// Add on a reporter that may be absent.
inline void Report(Telemetry* t, ConnEvent ev) {
  if (t) t->Add(std::move(ev));
}

}  // namespace zentu::client
