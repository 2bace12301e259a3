// Node selection with an injected node list and prober: the score formula, exclusions and
// their order, region and preferred-node rules, the cache and penalties; the real TCP probe
// against a loopback listener and a closed port.
#include "client/cloud/nodes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../../support/http_test_server.h"

namespace zentu::client {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// ControlAddr is the code plus ":7000", which lets the fixture's prober recover the code by
// cutting at the colon.
NodeInfo node(std::string code, double load, int64_t weight = 0, std::string region = "eu") {
  NodeInfo n;
  n.Code = code;
  n.ControlAddr = code + ":7000";
  n.Load = load;
  n.Weight = weight;
  n.Region = std::move(region);
  return n;
}

TEST(Nodes, ScoreNode) {
  struct Case {
    double load;
    int64_t weight;
    RTT rtt;
    std::string excluded;
    double score;
  };
  const std::vector<Case> cases = {
      {0.5, 100, 40ms, "", 40},        {0.75, 80, 40ms, "", 80},     {0.9, 0, 1ms, "quá tải (90%)", 0},
      {0.934, 0, 1ms, "quá tải (93%)", 0}, {0.6, 0, 10ms, "", 10},   {0.2, 1, 0ms, "", 49.5},
      {0.2, 0, 0ms, "", 0},            {0.2, -5, 0ms, "", 0},        {0.2, 0, RTT(1234), "", 1.234},
  };
  for (const auto& c : cases) {
    Scored s{node("a", c.load, c.weight), c.rtt};
    std::tie(s.Excluded, s.Score) = ScoreNode(s.Node, c.rtt);
    // With an empty region, ExclusionText gives only the exclusion reason, empty for an eligible
    // node.
    EXPECT_EQ(ExclusionText(s, ""), c.excluded) << c.load;
    EXPECT_DOUBLE_EQ(s.Score, c.score) << c.load << " " << c.weight;
  }
}

// A selector over a fixed list: each code's RTT in ms, or -1 for unreachable.
struct Fixture {
  std::vector<NodeInfo> list;
  // A value of -1 makes the prober return a refused dial error. A code missing from the map makes
  // rtt.at throw, so every listed node needs an entry.
  std::map<std::string, int> rtt;
  // Counts Fetch calls, so a test can tell a cached ranking from a fresh fetch.
  std::atomic<int> fetches{0};
  Selector sel;

  Fixture() {
    sel.Fetch = [this](const net::Context&) -> Result<std::vector<NodeInfo>> {
      ++fetches;
      return list;
    };
    sel.Prober = [this](const net::Context&, const std::string& addr) -> Result<RTT> {
      int ms = rtt.at(addr.substr(0, addr.find(':')));
      if (ms < 0) return Error("dial tcp " + addr + ": connect: connection refused");
      return RTT(std::chrono::milliseconds(ms));
    };
  }
  std::vector<std::string> order() {
    std::vector<std::string> out;
    auto ranked = sel.Rank(net::Context{}, false);
    // Each entry reads "code|reason", with an empty reason for eligible nodes.
    for (const auto& s : *ranked) out.push_back(s.Node.Code + "|" + ExclusionText(s, sel.Region));
    return out;
  }
};

// D and A are eligible and ordered by RTT (20, then 40), followed by overloaded B and unreachable
// C. Pick returns the first eligible node, and fetches stays at 1.
TEST(Nodes, RankOrdersEligibleFirstAndKeepsFetchOrderAmongEqualScores) {
  Fixture f;
  f.list = {node("A", 0.2), node("B", 0.95), node("C", 0.1), node("D", 0.1)};
  f.rtt = {{"A", 40}, {"B", 25}, {"C", -1}, {"D", 20}};
  EXPECT_EQ(f.order(), (std::vector<std::string>{"D|", "A|", "B|quá tải (95%)", "C|không kết nối được"}));
  auto picked = f.sel.Pick(net::Context{});
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->Node.Code, "D");
  EXPECT_EQ(f.fetches, 1);  // the second ranking came from the cache
}

// Region "eu" matches the node marked "EU", so the comparison ignores case. Prefer can pick a node
// that is overloaded (B) or outside the region (C), but an unreachable node (U) or an unknown code
// (Z) gives an error.
TEST(Nodes, RegionAndPreferRules) {
  Fixture f;
  f.list = {node("A", 0.2, 0, "EU"), node("B", 0.95, 0, "us"), node("C", 0.1, 0, "us"), node("U", 0.1, 0, "eu")};
  f.rtt = {{"A", 40}, {"B", 25}, {"C", 5}, {"U", -1}};
  f.sel.Region = "eu";
  EXPECT_EQ(f.order(), (std::vector<std::string>{"A|", "B|quá tải (95%)", "U|không kết nối được", "C|ngoài vùng eu"}))
      << "excluded nodes are ordered by score too: C keeps its measured 5";

  struct Case {
    std::string prefer, want;  // want: picked code, or the error
  };
  const std::vector<Case> cases = {{"B", "B"}, {"C", "C"}, {"U", "node \"U\" không kết nối được"},
                                   {"Z", "node \"Z\" không tồn tại hoặc không khả dụng cho gói của bạn"}};
  for (const auto& c : cases) {
    f.sel.Prefer = c.prefer;
    auto p = f.sel.Pick(net::Context{});
    EXPECT_EQ(p ? p->Node.Code : p.error().text(), c.want);
  }
}

// With nothing eligible, the error text depends on whether a region is set. A failing Fetch passes
// its error text through Rank unchanged.
TEST(Nodes, NothingEligible) {
  Fixture f;
  f.list = {node("A", 0.99)};
  f.rtt = {{"A", 1}};
  EXPECT_EQ(f.sel.Pick(net::Context{}).error().text(), "chưa có node nào khả dụng");
  f.sel.Region = "ap";
  EXPECT_EQ(f.sel.Pick(net::Context{}).error().text(), "không có node khả dụng trong vùng \"ap\"");
  f.sel.Fetch = [](const net::Context&) -> Result<std::vector<NodeInfo>> { return Error("unauthorized (HTTP 401)"); };
  EXPECT_EQ(f.sel.Rank(net::Context{}, true).error().text(), "unauthorized (HTTP 401)");
}

// Penalize drops the cache, so the next Pick fetches again and skips A. After Cool (200ms) has
// passed, A is eligible again and wins on its 10ms RTT.
TEST(Nodes, PenaltyDropsTheCacheAndExpires) {
  Fixture f;
  f.list = {node("A", 0.1), node("B", 0.1)};
  f.rtt = {{"A", 10}, {"B", 30}};
  f.sel.Cool = 200ms;
  EXPECT_EQ(f.sel.Pick(net::Context{})->Node.Code, "A");
  f.sel.Penalize("A");
  EXPECT_EQ(f.sel.Pick(net::Context{})->Node.Code, "B");
  EXPECT_EQ(f.fetches, 2);  // the penalty made it fetch and probe again
  EXPECT_EQ(f.order(), (std::vector<std::string>{"B|", "A|vừa lỗi, tạm bỏ qua"}));
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(f.sel.Pick(net::Context{})->Node.Code, "A");
}

TEST(Nodes, ProbeRTT) {
  zentu::testing::HttpTestServer srv;
  auto ok = ProbeRTT(net::Context{}, "127.0.0.1:" + std::to_string(srv.port()));
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_GT(ok->count(), 0);
  // The inner server's port is closed once it leaves its scope, so the second probe is refused and
  // reads as a standard dial failure.
  int closed;
  {
    zentu::testing::HttpTestServer gone;
    closed = gone.port();
  }
  auto refused = ProbeRTT(net::Context{}, "127.0.0.1:" + std::to_string(closed));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "dial tcp 127.0.0.1:" + std::to_string(closed) + ": connect: connection refused");
}

}  // namespace
}  // namespace zentu::client
