// The run's live state: status, labels, open tunnels, traffic counters, the most recent
// requests, a per-second histogram for the requests-per-minute figure, subscribers that
// receive every finished request and watchers told of every change of the state. The engine
// writes it; the displays read copies.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zentu::client {

using Clock = std::chrono::system_clock;

struct TunnelInfo {
  std::string Name;
  std::string Proto;
  std::string Local;
  std::string URL;
};

using HeaderMap = std::map<std::string, std::string>;

// One finished HTTP request or TCP connection.
struct Request {
  Clock::time_point Time;
  std::string Tunnel;
  std::string ID;
  std::string Proto;
  std::string Method;
  std::string Path;
  int Status = 0;
  std::chrono::nanoseconds Dur{0};
  int64_t Bytes = 0;
  int64_t In = 0;
  std::string From;
  std::string Err;
  // Shared between copies and never changed after the request is recorded; null for TCP.
  std::shared_ptr<const HeaderMap> Header;
};

struct Snapshot {
  std::string Status;
  std::string Remote;
  std::string Server;
  std::string ServerVer;
  std::chrono::nanoseconds RTT{0};
  Clock::time_point Since;
  std::vector<TunnelInfo> Tunnels;
  int64_t Total = 0;
  int64_t Active = 0;
  int64_t In = 0;
  int64_t Out = 0;
  int PerMin = 0;
  std::vector<Request> Recent;
  int64_t Dropped = 0;
  std::string LogFile;
  std::string LastError;
  std::string Node;
  std::string Region;
  std::string Inspect;  // the local inspector's URL; empty when it is off
};

// A bounded queue of requests: the hub puts without waiting, a display takes with a time limit.
class RequestQueue {
 public:
  explicit RequestQueue(size_t capacity) : capacity_(capacity) {}
  // False when the queue is full.
  bool TryPush(const Request& r);
  // The next request, waiting at most `wait`; nullopt when none arrived in time.
  std::optional<Request> Pop(std::chrono::milliseconds wait);
  size_t size() const;

 private:
  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Request> items_;
};

// Tells one reader that the hub's state (status, labels, tunnels, inspector) changed. Changes
// that come while the reader is busy merge into one: it then reads the state once, whole.
class ChangeFeed {
 public:
  // Waits at most `wait` for a change; true when one came (and takes it).
  bool Wait(std::chrono::milliseconds wait);
  // Takes a pending change without waiting.
  bool Take() { return Wait(std::chrono::milliseconds(0)); }
  // Wakes a waiting reader for good: Wait returns false at once from now on.
  void Close();

 private:
  friend class Hub;
  void notify();

  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false;
  bool closed_ = false;
};

class Hub {
 public:
  static constexpr size_t kRing = 20;
  static constexpr size_t kBuckets = 60;

  Hub(std::string remote, std::string server, std::string logFile);

  void SetStatus(const std::string& status, const std::string& detail);
  void SetServer(const std::string& version);
  void SetServerLabel(const std::string& remote, const std::string& server);
  void SetNode(const std::string& node, const std::string& region, std::chrono::nanoseconds rtt);
  void SetRTT(std::chrono::nanoseconds rtt);
  void SetInspect(const std::string& url);
  void SetTunnels(const std::vector<TunnelInfo>& list) { SetTunnelsOf("", list); }
  // Replaces the open tunnels of one owner (a remote's engine) and keeps the others': a run
  // with several remotes shares one hub. Tunnels are listed by owner name, then in the
  // owner's order.
  void SetTunnelsOf(const std::string& owner, const std::vector<TunnelInfo>& list);
  void ConnOpen() { active_.fetch_add(1, std::memory_order_relaxed); }
  void ConnClose() { active_.fetch_sub(1, std::memory_order_relaxed); }
  void AddRequest(const Request& r);
  std::shared_ptr<RequestQueue> Subscribe(size_t capacity);
  // Calls `watch` with every request as it is added, on the adding thread: for counters that
  // are cheaper to bump than a copy of the request is to queue. It must not block.
  void OnRequest(std::function<void(const Request&)> watch);
  // A feed of state changes; the first Wait returns at once, so a reader starts from the
  // state as it is.
  std::shared_ptr<ChangeFeed> WatchChanges();
  Snapshot TakeSnapshot() const;  // the design's Snapshot()
  void Clear();

  // Clock used by Snapshot's per-minute figure; tests move it.
  void SetNowForTest(std::function<Clock::time_point()> now) { now_ = std::move(now); }

 private:
  // Runs `change` on the state under the lock, then tells the watchers.
  template <class Fn>
  void change(Fn&& fn);

  mutable std::mutex mu_;
  Snapshot s_;
  std::map<std::string, std::vector<TunnelInfo>> tunnelsOf_;
  std::array<Request, kRing> ring_;
  uint64_t n_ = 0;
  std::array<int64_t, kBuckets> buckets_{};
  std::array<int64_t, kBuckets> stamps_{};
  // Replaced whole when one is added, so that AddRequest takes a reference instead of a copy.
  std::shared_ptr<const std::vector<std::shared_ptr<RequestQueue>>> subs_ =
      std::make_shared<std::vector<std::shared_ptr<RequestQueue>>>();
  std::shared_ptr<const std::vector<std::function<void(const Request&)>>> onRequest_ =
      std::make_shared<std::vector<std::function<void(const Request&)>>>();
  std::vector<std::shared_ptr<ChangeFeed>> watchers_;
  std::atomic<int64_t> active_{0};
  std::function<Clock::time_point()> now_ = [] { return Clock::now(); };
};

std::shared_ptr<Hub> NewHub(std::string remote, std::string server, std::string logFile);

}  // namespace zentu::client
