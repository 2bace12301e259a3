// Node selection for cloud remotes: the score of a node from its round-trip time, load and
// weight, the TCP round-trip probe, and the Selector that ranks the account's nodes (cached),
// sets aside the unfit ones and picks one. The cloud session feeds it; `nodes` prints it.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "client/cloud/cloud_records.h"
#include "net/http_client.h"

namespace zentu::client {

using RTT = std::chrono::microseconds;

// Why a node may not be picked.
enum class Exclusion { None, Overloaded, Unreachable, JustFailed, OtherRegion };

struct Scored {
  NodeInfo Node;
  RTT Rtt{0};                             // 0 when not measured
  double Score = 0;                       // lower is better; 0 when excluded as overloaded or unreachable
  Exclusion Excluded = Exclusion::None;
};

// Exclusion (None when eligible) and score of a node measured at `rtt`.
std::pair<Exclusion, double> ScoreNode(const NodeInfo& node, RTT rtt);

// Median of three TCP connects (1.5 s limit each); the last error when none succeeded.
Result<RTT> ProbeRTT(const net::Context& ctx, const std::string& addr);

inline constexpr const char* kUnreachable = "không kết nối được";
inline constexpr const char* kJustFailed = "vừa lỗi, tạm bỏ qua";
inline constexpr const char* kNoNodes = "chưa có node nào khả dụng";
// Of the selection texts only these three are translated where they are shown.
inline constexpr const char* kTranslatedNodeTexts[] = {kUnreachable, kJustFailed, kNoNodes};

// The note shown for an excluded node, in the source language (the display translates it);
// `region` is the region that was asked for. Empty for an eligible node.
std::string ExclusionText(const Scored& s, const std::string& region);

class Selector {
 public:
  using FetchFn = std::function<Result<std::vector<NodeInfo>>(const net::Context&)>;
  using ProbeFn = std::function<Result<RTT>(const net::Context&, const std::string& addr)>;

  FetchFn Fetch;
  ProbeFn Prober;  // ProbeRTT when empty
  std::string Prefer;
  std::string Region;
  std::chrono::milliseconds TTL{0};   // 0: 5 minutes
  std::chrono::milliseconds Cool{0};  // 0: 60 seconds

  // The whole ranked list, best first, excluded nodes last; `force` skips the cache.
  Result<std::vector<Scored>> Rank(const net::Context& ctx, bool force);
  Result<Scored> Pick(const net::Context& ctx);
  void Penalize(const std::string& code);

 private:
  std::vector<Scored> apply(std::vector<Scored> list);

  std::mutex mu_;
  std::optional<std::vector<Scored>> cache_;
  std::chrono::steady_clock::time_point at_;
  std::map<std::string, std::chrono::steady_clock::time_point> penal_;
};

}  // namespace zentu::client
