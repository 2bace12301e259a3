/*
 * Holds a run's live state behind one mutex and fans out its changes. Each setter goes through
 * change(), which edits s_ under mu_ and then notifies the ChangeFeeds outside the lock.
 * AddRequest records into the ring and the per-second buckets under the lock, then calls the
 * OnRequest watchers and pushes to subscriber queues outside it. TakeSnapshot copies the state and
 * derives the per-minute count and the newest-first recent list.
 */
#include "client/core/hub.h"

#include "base/saturate.h"

namespace zentu::client {
namespace {

// Returns whole seconds since the clock's epoch; duration_cast truncates toward zero.
int64_t UnixSeconds(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

bool RequestQueue::TryPush(const Request& r) {
  {
    std::lock_guard lock(mu_);
    // A full queue returns false at once rather than waiting, and AddRequest counts that as
    // dropped.
    if (items_.size() >= capacity_) return false;
    items_.push_back(r);
  }
  // The notify comes after the lock is released, so the woken Pop need not block on mu_ again.
  cv_.notify_one();
  return true;
}

std::optional<Request> RequestQueue::Pop(std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  // The predicate guards against spurious wakeups. A false result means the time ran out with the
  // queue still empty.
  if (!cv_.wait_for(lock, wait, [&] { return !items_.empty(); })) return std::nullopt;
  Request r = std::move(items_.front());
  items_.pop_front();
  return r;
}

size_t RequestQueue::size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

Hub::Hub(std::string remote, std::string server, std::string logFile) {
  s_.Status = "connecting";
  s_.Remote = std::move(remote);
  s_.Server = std::move(server);
  s_.LogFile = std::move(logFile);
}

std::shared_ptr<Hub> NewHub(std::string remote, std::string server, std::string logFile) {
  return std::make_shared<Hub>(std::move(remote), std::move(server), std::move(logFile));
}

bool ChangeFeed::Wait(std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  // The result of wait_for is not used; both flags are rechecked below. Closed wins, so after
  // Close the call returns false even when a change is pending.
  cv_.wait_for(lock, wait, [&] { return pending_ || closed_; });
  if (closed_ || !pending_) return false;
  // Clearing the flag makes several notifies that arrive before one Wait collapse into a single
  // true.
  pending_ = false;
  return true;
}

void ChangeFeed::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

void ChangeFeed::notify() {
  {
    std::lock_guard lock(mu_);
    pending_ = true;
  }
  cv_.notify_all();
}

template <class Fn>
void Hub::change(Fn&& fn) {
  std::vector<std::shared_ptr<ChangeFeed>> watchers;
  {
    std::lock_guard lock(mu_);
    fn();
    // The watcher list is copied under mu_ and notified after mu_ is released, so each feed's own
    // lock is never taken while the hub's lock is held.
    watchers = watchers_;
  }
  for (const auto& w : watchers) w->notify();
}

void Hub::SetStatus(const std::string& status, const std::string& detail) {
  change([&] {
    s_.Status = status;
    // "online" stamps Since and clears LastError. A non-empty detail is applied afterwards, so a
    // detail passed along with "online" is still kept.
    if (status == "online") {
      s_.Since = now_();
      s_.LastError.clear();
    }
    if (!detail.empty()) s_.LastError = detail;
  });
}

void Hub::SetServer(const std::string& version) {
  change([&] { s_.ServerVer = version; });
}

void Hub::SetInspect(const std::string& url) {
  change([&] { s_.Inspect = url; });
}

void Hub::SetServerLabel(const std::string& remote, const std::string& server) {
  change([&] {
    s_.Remote = remote;
    s_.Server = server;
  });
}

void Hub::SetNode(const std::string& node, const std::string& region, std::chrono::nanoseconds rtt) {
  change([&] {
    s_.Node = node;
    s_.Region = region;
    // A zero or negative rtt leaves the previous RTT in place.
    if (rtt > std::chrono::nanoseconds(0)) s_.RTT = rtt;
  });
}

void Hub::SetRTT(std::chrono::nanoseconds rtt) {
  change([&] { s_.RTT = rtt; });
}

void Hub::SetTunnelsOf(const std::string& owner, const std::vector<TunnelInfo>& list) {
  change([&] {
    tunnelsOf_[owner] = list;
    s_.Tunnels.clear();
    // The list is rebuilt from the map on every call, so it is ordered by owner name. The "" owner
    // used by SetTunnels sorts first.
    for (const auto& [name, tunnels] : tunnelsOf_) s_.Tunnels.insert(s_.Tunnels.end(), tunnels.begin(), tunnels.end());
  });
}

void Hub::AddRequest(const Request& r) {
  std::shared_ptr<const std::vector<std::shared_ptr<RequestQueue>>> subs;
  std::shared_ptr<const std::vector<std::function<void(const Request&)>>> onRequest;
  {
    std::lock_guard lock(mu_);
    // Request k, counted from 0, goes to slot k % 20. For example, after 25 requests the slots
    // hold requests 5 to 24.
    ring_[n_ % kRing] = r;
    ++n_;
    ++s_.Total;
    // Request sizes may be what a visitor declared: the totals stop at their largest value.
    s_.In = SaturatingAdd(s_.In, r.In);
    s_.Out = SaturatingAdd(s_.Out, r.Bytes);
    int64_t sec = UnixSeconds(r.Time);
    // The double modulo keeps the index within 0 to 59 even for negative seconds: -1 gives 59. A
    // slot whose stamp belongs to a different second is reset first, so second 125 reuses slot 5
    // and clears the count left by second 65.
    size_t i = static_cast<size_t>(((sec % 60) + 60) % 60);
    if (stamps_[i] != sec) {
      stamps_[i] = sec;
      buckets_[i] = 0;
    }
    ++buckets_[i];
    // The pointer lists are taken under the lock. Subscribe and OnRequest install new vectors
    // rather than changing these, so the loops below read a fixed list.
    subs = subs_;
    onRequest = onRequest_;
  }
  for (const auto& w : *onRequest) w(r);
  // Never wait for a subscriber: a full queue counts as dropped.
  for (const auto& q : *subs) {
    // Each failed push retakes mu_ just to bump the Dropped count.
    if (!q->TryPush(r)) {
      std::lock_guard lock(mu_);
      ++s_.Dropped;
    }
  }
}

std::shared_ptr<RequestQueue> Hub::Subscribe(size_t capacity) {
  auto q = std::make_shared<RequestQueue>(capacity);
  std::lock_guard lock(mu_);
  // The list is copied, extended and swapped in, so that AddRequest can keep reading its old
  // pointer unchanged.
  auto next = std::make_shared<std::vector<std::shared_ptr<RequestQueue>>>(*subs_);
  next->push_back(q);
  subs_ = std::move(next);
  return q;
}

void Hub::OnRequest(std::function<void(const Request&)> watch) {
  std::lock_guard lock(mu_);
  auto next = std::make_shared<std::vector<std::function<void(const Request&)>>>(*onRequest_);
  next->push_back(std::move(watch));
  onRequest_ = std::move(next);
}

std::shared_ptr<ChangeFeed> Hub::WatchChanges() {
  auto feed = std::make_shared<ChangeFeed>();
  // pending_ is set before the feed is registered, so the first Wait returns true at once.
  feed->pending_ = true;
  std::lock_guard lock(mu_);
  watchers_.push_back(feed);
  return feed;
}

Snapshot Hub::TakeSnapshot() const {
  std::lock_guard lock(mu_);
  Snapshot out = s_;
  out.Active = active_.load(std::memory_order_relaxed);
  int64_t t = UnixSeconds(now_());
  int per = 0;
  for (size_t i = 0; i < kBuckets; ++i)
    if (stamps_[i] != 0 && t - stamps_[i] < 60) per += static_cast<int>(buckets_[i]);
  out.PerMin = per;
  size_t count = std::min<uint64_t>(n_, kRing);
  out.Recent.reserve(count);
  // This walks newest first. For example, with n_ = 25, k = 0 reads slot 24 % 20 = 4, which holds
  // request 24.
  for (size_t k = 0; k < count; ++k) out.Recent.push_back(ring_[(n_ - 1 - k) % kRing]);
  return out;
}

void Hub::Clear() {
  std::lock_guard lock(mu_);
  // Only the ring count is reset, so Recent comes back empty. Total, In, Out, Dropped and the
  // per-minute buckets are left as they were.
  n_ = 0;
}

}  // namespace zentu::client
