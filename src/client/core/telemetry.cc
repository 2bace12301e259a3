/*
 * Buffers connection events in memory, filtered by Level. Add filters, stamps and appends each
 * event, and Take drains the buffer in the order the events arrived.
 */
#include "client/core/telemetry.h"

namespace zentu::client {

void Telemetry::Add(ConnEvent ev) {
  if (Level.empty() || Level == "off") return;
  // "basic" keeps only session.closed and error events. Any level other than empty, "off" or
  // "basic" keeps every event.
  if (Level == "basic" && ev.Event != "session.closed" && ev.Event != "error") return;
  if (ev.TS == std::chrono::system_clock::time_point{}) ev.TS = std::chrono::system_clock::now();
  std::lock_guard lock(mu_);
  while (buf_.size() >= kMaxEvents) buf_.pop_front();
  buf_.push_back(std::move(ev));
}

std::vector<ConnEvent> Telemetry::Take() {
  std::lock_guard lock(mu_);
  // The events are moved out and the buffer is cleared under the same lock, so no Add falls
  // between the two steps.
  std::vector<ConnEvent> out(std::make_move_iterator(buf_.begin()), std::make_move_iterator(buf_.end()));
  buf_.clear();
  return out;
}

}  // namespace zentu::client
