/*
 * Measures TCP connect times and ranks cloud nodes for selection. ProbeRTT takes the median of
 * three non-blocking connects. Selector::Rank fetches the node list, probes every node on its own
 * thread, scores each with ScoreNode and caches that unmarked list under mu_ for the TTL. apply
 * runs on every Rank, cache hits included: it marks penalized and other-region nodes and sorts
 * eligible nodes first. Pick reads the ranking, and Penalize stores a cool-down deadline and drops
 * the cache so the next Rank probes again.
 */
#include "client/cloud/nodes.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <thread>

#include "base/format.h"
#include "base/host_port.h"
#include "base/net_error.h"
#include "base/strings.h"

namespace zentu::client {
namespace {

using Clock = std::chrono::steady_clock;
// With three attempts of up to 1.5 s each, one probe can take about 4.5 s, unless the context
// deadline ends it sooner.
constexpr auto kProbeConnectLimit = std::chrono::milliseconds(1500);
constexpr int kProbeAttempts = 3;

// One TCP connect to addr within `limit` (and the context's deadline and cancel signal).
Result<RTT> connectOnce(const net::Context& ctx, const std::string& addr, std::chrono::milliseconds limit) {
  auto hp = SplitHostPort(addr);
  if (!hp) return hp.error();
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  // Only the first resolved address is tried; any lookup failure is reported as host unreachable,
  // whatever the resolver code was.
  if (int rc = getaddrinfo(hp->first.c_str(), hp->second.c_str(), &hints, &res); rc != 0 || !res)
    return LookupError(hp->first, std::make_error_code(std::errc::host_unreachable));
  // The wait ends at whichever comes first, now + limit or the context deadline.
  auto end = Clock::now() + limit;
  if (ctx.deadline && *ctx.deadline < end) end = *ctx.deadline;
  const auto start = Clock::now();
  // The socket is non-blocking, so connect returns at once with EINPROGRESS and poll below does
  // the waiting.
  int fd = ::socket(res->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  std::error_code ec;
  if (fd < 0) ec = std::error_code(errno, std::system_category());
  else if (::connect(fd, res->ai_addr, res->ai_addrlen) != 0 && errno != EINPROGRESS)
    ec = std::error_code(errno, std::system_category());
  // The address list is freed only after connect has used res->ai_addr.
  freeaddrinfo(res);
  // Waits in short slices so that a raised cancel signal ends the probe quickly.
  while (!ec) {
    if (ctx.cancel && ctx.cancel->Cancelled()) {
      ec = std::make_error_code(std::errc::operation_canceled);
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left <= std::chrono::milliseconds(0)) {
      ec = TimeoutError();
      break;
    }
    pollfd p{fd, POLLOUT, 0};
    // Each slice is at most 50 ms: with 1200 ms left poll waits 50, with 30 ms left it waits 30.
    int n = ::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 50)));
    // EINTR leaves ec clear, so the loop simply polls again.
    if (n < 0 && errno != EINTR) ec = std::error_code(errno, std::system_category());
    // Writability only means the connect finished; SO_ERROR tells whether it succeeded or was
    // refused.
    if (n > 0) {
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) ec = std::error_code(err, std::system_category());
      break;
    }
  }
  // Elapsed time is taken on every path, but it is returned only when no error was recorded.
  auto took = std::chrono::duration_cast<RTT>(Clock::now() - start);
  if (fd >= 0) ::close(fd);
  if (ec) return DialError(addr, ec);
  return took;
}

}  // namespace

// Load is a fraction turned into a percent; at 90% or more the node is excluded. The score is RTT
// in ms, plus 2 per percent of load above 60, plus 0.5 per weight point below 100 for weights
// 1–99. Example: 20 ms, load 0.7 and weight 80 give 20 + 20 + 10 = 50.
std::pair<Exclusion, double> ScoreNode(const NodeInfo& node, RTT rtt) {
  const double load = 100 * node.Load;
  if (load >= 90) return {Exclusion::Overloaded, 0};
  double score = static_cast<double>(rtt.count()) / 1000.0;
  if (load > 60) score += 2 * (load - 60);
  if (node.Weight >= 1 && node.Weight <= 99) score += 0.5 * static_cast<double>(100 - node.Weight);
  return {Exclusion::None, score};
}

// An eligible node falls through to the empty string.
std::string ExclusionText(const Scored& s, const std::string& region) {
  switch (s.Excluded) {
    case Exclusion::None: break;
    // The load is shown as a whole percent, e.g. 0.934 prints 93%.
    case Exclusion::Overloaded: return Sprintf("quá tải (%.0f%%)", 100 * s.Node.Load);
    case Exclusion::Unreachable: return kUnreachable;
    case Exclusion::JustFailed: return kJustFailed;
    case Exclusion::OtherRegion: return "ngoài vùng " + region;
  }
  return "";
}

// The attempts run one after another. Failures are dropped and the median of the successes is
// returned. With two successes, size/2 picks the larger one: {30, 50} gives 50.
Result<RTT> ProbeRTT(const net::Context& ctx, const std::string& addr) {
  std::vector<RTT> times;
  std::optional<Error> last;
  for (int i = 0; i < kProbeAttempts; ++i) {
    auto r = connectOnce(ctx, addr, kProbeConnectLimit);
    if (r) times.push_back(*r);
    else last = r.error();
  }
  // times is empty only when every attempt failed, so last is always set here.
  if (times.empty()) return *last;
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

Result<std::vector<Scored>> Selector::Rank(const net::Context& ctx, bool force) {
  // A TTL of 0 or less falls back to five minutes.
  const auto ttl = TTL.count() > 0 ? TTL : std::chrono::milliseconds(std::chrono::minutes(5));
  {
    std::unique_lock lock(mu_);
    // On a cache hit the list is copied and the lock released before apply, because apply locks
    // the non-recursive mu_ itself.
    if (!force && cache_ && Clock::now() - at_ < ttl) {
      auto copy = *cache_;
      lock.unlock();
      return apply(std::move(copy));
    }
  }
  // Fetch and probing run without the lock, so two concurrent Rank calls may both probe.
  auto nodes = Fetch(ctx);
  if (!nodes) return nodes.error();
  // list is sized up front so each thread writes only its own slot and needs no lock; the threads
  // capture by reference and are joined before list is used.
  std::vector<Scored> list(nodes->size());
  std::vector<std::thread> probes;
  for (size_t i = 0; i < nodes->size(); ++i) {
    probes.emplace_back([&, i] {
      Scored& s = list[i];
      s.Node = (*nodes)[i];
      auto rtt = Prober ? Prober(ctx, s.Node.ControlAddr) : ProbeRTT(ctx, s.Node.ControlAddr);
      // An unreachable node keeps Rtt 0 and Score 0.
      if (!rtt) {
        s.Excluded = Exclusion::Unreachable;
        return;
      }
      s.Rtt = *rtt;
      std::tie(s.Excluded, s.Score) = ScoreNode(s.Node, s.Rtt);
    });
  }
  for (auto& t : probes) t.join();
  {
    std::lock_guard lock(mu_);
    // The cache holds the list before penalty and region marks, so later penalties and the current
    // Region still apply to cached reads.
    cache_ = list;
    at_ = Clock::now();
  }
  return apply(std::move(list));
}

// Penalty and region marks apply only to nodes that are otherwise eligible, so an overloaded or
// unreachable node keeps its own reason. A penalty counts only while its deadline is in the
// future; expired entries stay in penal_ but have no effect.
std::vector<Scored> Selector::apply(std::vector<Scored> list) {
  {
    std::lock_guard lock(mu_);
    const auto now = Clock::now();
    for (auto& s : list) {
      auto p = penal_.find(s.Node.Code);
      if (s.Excluded == Exclusion::None && p != penal_.end() && p->second > now) s.Excluded = Exclusion::JustFailed;
      // An empty Region disables the check; regions are compared case-insensitively for ASCII.
      if (s.Excluded == Exclusion::None && !Region.empty() && ToLowerASCII(s.Node.Region) != ToLowerASCII(Region))
        s.Excluded = Exclusion::OtherRegion;
    }
  }
  // Eligible nodes come before excluded ones, and each group is ordered by score. stable_sort
  // keeps the fetch order when scores tie.
  std::stable_sort(list.begin(), list.end(), [](const Scored& a, const Scored& b) {
    const bool aOK = a.Excluded == Exclusion::None, bOK = b.Excluded == Exclusion::None;
    if (aOK != bOK) return aOK;
    return a.Score < b.Score;
  });
  return list;
}

// When Prefer is set, that node is returned even if it is overloaded, penalized or outside the
// region; only an unreachable one is refused. Otherwise the first eligible node wins, and the
// error names the region when one was asked for.
Result<Scored> Selector::Pick(const net::Context& ctx) {
  auto ranked = Rank(ctx, false);
  if (!ranked) return ranked.error();
  if (!Prefer.empty()) {
    for (const auto& s : *ranked) {
      if (s.Node.Code != Prefer) continue;
      if (s.Excluded == Exclusion::Unreachable) return Error(Sprintf("node %q không kết nối được", Prefer));
      return s;
    }
    return Error(Sprintf("node %q không tồn tại hoặc không khả dụng cho gói của bạn", Prefer));
  }
  for (const auto& s : *ranked)
    if (s.Excluded == Exclusion::None) return s;
  if (!Region.empty()) return Error(Sprintf("không có node khả dụng trong vùng %q", Region));
  return Error(kNoNodes);
}

void Selector::Penalize(const std::string& code) {
  // A Cool of 0 means 60 s. A repeated call moves the deadline out to now + cool, and clearing the
  // cache makes the next Rank fetch and probe again.
  const auto cool = Cool.count() > 0 ? Cool : std::chrono::milliseconds(std::chrono::seconds(60));
  std::lock_guard lock(mu_);
  penal_[code] = Clock::now() + cool;
  cache_.reset();
}

}  // namespace zentu::client
