// The reporter's task and flush (see telemetry.h).
#include <algorithm>

#include "client/core/telemetry.h"

namespace zentu::client {

void Telemetry::flush(const net::Context& ctx) {
  std::vector<ConnEvent> taken = Take();
  // Groups in order of first appearance; events keep their order within a group.
  std::vector<std::pair<std::string, std::vector<ConnEvent>>> groups;
  for (auto& ev : taken) {
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == ev.ServerUID; });
    if (it == groups.end()) it = groups.insert(groups.end(), {ev.ServerUID, {}});
    it->second.push_back(std::move(ev));
  }
  for (auto& [uid, events] : groups) {
    if (Send(ctx, Remote, uid, events)) continue;
    // Not sent: back in front of what arrived meanwhile, and the newest kMaxEvents kept.
    std::lock_guard lock(mu_);
    buf_.insert(buf_.begin(), std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
    while (buf_.size() > kMaxEvents) buf_.pop_front();
  }
}

void Telemetry::Run(const CancelSignal& stop, std::chrono::milliseconds interval) {
  if (!Send || Level.empty() || Level == "off") return;
  while (!stop.WaitFor(interval)) flush(net::Context{std::nullopt, &stop});
  flush(net::Context::WithTimeout(kFinalFlush));
}

}  // namespace zentu::client
