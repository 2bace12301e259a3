// Connection events of self-hosted remotes and the reporter that collects them in memory
// and sends them in batches, one per server, to the user's account. Engines call Add; it
// never blocks on the network and never fails. The run drives the reporter's task (Run).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/result.h"
#include "net/http_client.h"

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

  // Delivers one batch: the events of one server uid, in order.
  using SendFn = std::function<Status(const net::Context&, const std::string& remote, const std::string& serverUID,
                                      const std::vector<ConnEvent>& events)>;
  // The final flush when the task stops.
  static constexpr std::chrono::seconds kFinalFlush{5};

  std::string Level;   // "off", "basic" or "standard"; empty behaves as "off"
  std::string Remote;  // sent as "remote" with every batch
  SendFn Send;

  // Keeps the event according to Level. Safe from any thread.
  void Add(ConnEvent ev);
  // Takes every waiting event, oldest first, leaving none.
  std::vector<ConnEvent> Take();

  // The reporting task: a flush every `interval` until `stop` is raised, then a last flush
  // within kFinalFlush. Returns at once without Send or when the level is off.
  void Run(const CancelSignal& stop, std::chrono::milliseconds interval);
  // Sends what is waiting, one batch per server uid; a batch that fails goes back in front
  // of the buffer for the next flush (still at most kMaxEvents).
  void flush(const net::Context& ctx);

 private:
  std::mutex mu_;  // guards buf_ only; never held while sending
  std::deque<ConnEvent> buf_;
};

// Add on a reporter that may be absent.
inline void Report(Telemetry* t, ConnEvent ev) {
  if (t) t->Add(std::move(ev));
}

}  // namespace zentu::client
