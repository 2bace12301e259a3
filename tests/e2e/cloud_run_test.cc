// Tunnel runs through a cloud remote against the dev server as edge node and fake control
// plane: ticket and node, "no_node" and the ticket's own address, a revoked login, several
// holders of one rotating refresh token, and `--remote auto` over self-hosted remotes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

#include "support/cloud_fixture.h"
#include "support/tmux.h"

namespace zentu::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

class CloudRun : public CloudTest {};

TEST_F(CloudRun, TicketNodeVisitorAndNodeOnTheDashboard) {
  StartServer();
  SignIn();
  // The dashboard's remote line names the node; plain and JSON lines do not.
  Tmux tmux;
  ASSERT_TRUE(tmux.available()) << "tmux is not installed";
  std::string unset, set;
  for (const auto& [name, value] : Options().env) {
    if (value) set += " " + ShellQuote(name + "=" + *value);
    else unset += " -u " + ShellQuote(name);
  }
  tmux.Start("env" + unset + set + " " + ShellQuote(ZENTU_BIN) + " http " + std::to_string(localHTTP) +
                 " --remote cloud --subdomain viacloud; echo \"exit=$?\"; sleep 60",
             100, 30);
  std::string screen;
  ASSERT_TRUE(tmux.WaitScreen(Shows("● online"), 30s, &screen)) << screen;
  EXPECT_TRUE(Contains(screen, "cloud · node dev (local)")) << screen;

  auto visit = Curl({"-H", "Host: viacloud." + server->domain, "http://" + server->http + "/1k"});
  EXPECT_EQ(visit.out.size(), 1024u) << visit.out;
  EXPECT_THAT(server->AdminGet("/cloud/tickets"), HasSubstr(R"("issued":{"dev":1})"));
  tmux.Keys("q");
  ASSERT_TRUE(tmux.WaitScreen(Shows("exit=0"), 10s, &screen)) << screen;
}

TEST_F(CloudRun, RefusedAndFailedNodesSitOutAndTheTicketsAddressIsDialled) {
  StartServer();
  SignIn();
  // In rank order: alpha refuses its ticket once; beta's tickets name a closed port, so the
  // connection fails; gamma is listed at an address that is no tunnel server (the admin
  // listener) while its tickets name the real one; delta cannot be reached at all.
  const std::string listed = server->admin;
  server->Admin("/cloud/nodes", R"([{"code":"alpha","control_addr":"self"},
      {"code":"beta","control_addr":")" + listed + R"(","ticket_addr":")" + ClosedAddr() + R"(","weight":90},
      {"code":"gamma","control_addr":")" + listed + R"(","ticket_addr":"self","weight":10},
      {"code":"delta","control_addr":")" + ClosedAddr() + R"("}])");
  server->Admin("/cloud/no-node?node=alpha&count=1");
  auto z = Start({"http", std::to_string(localHTTP), "--remote", "cloud", "--ui", "json"});
  std::string url = WaitURL(*z);
  ASSERT_FALSE(url.empty()) << z->Out() << z->Err();
  EXPECT_EQ(Visit(url, "/1k").out.size(), 1024u);
  EXPECT_THAT(z->Out(), HasSubstr("node alpha chưa sẵn sàng, sẽ thử node khác"));
  EXPECT_THAT(server->AdminGet("/cloud/tickets"), HasSubstr(R"("issued":{"beta":1,"gamma":1})"));
  EXPECT_THAT(z->Out(), ::testing::Not(HasSubstr("gamma")));  // JSON lines do not name nodes
  z->Signal(SIGINT);
  EXPECT_EQ(z->Wait(), 0);
}

TEST_F(CloudRun, ForcedAndRegionFilteredNodes) {
  StartServer();
  SignIn();
  server->Admin("/cloud/nodes", R"([{"code":"near","control_addr":"self","region":"us"},
      {"code":"far","control_addr":"self","region":"EU","weight":1}])");
  auto z = Start({"http", std::to_string(localHTTP), "--remote", "cloud", "--ui", "json", "--region", "eu"});
  ASSERT_FALSE(WaitURL(*z).empty()) << z->Out() << z->Err();
  EXPECT_THAT(server->AdminGet("/cloud/tickets"), HasSubstr(R"("issued":{"far":1})"));
  z->Signal(SIGINT);
  EXPECT_EQ(z->Wait(), 0);

  // A node that does not exist is retried, not fatal: the run is stopped from outside.
  auto n = Start({"http", std::to_string(localHTTP), "--remote", "cloud", "--ui", "json", "--node", "nosuch"}, "n");
  ASSERT_TRUE(n->WaitOut("không tồn tại hoặc không khả dụng cho gói của bạn")) << n->Out() << n->Err();
  n->Signal(SIGINT);
  EXPECT_EQ(n->Wait(), 0);
}

TEST_F(CloudRun, RevokedLoginStopsTheRun) {
  StartServer();
  SignIn();
  auto z = Start({"http", std::to_string(localHTTP), "--remote", "cloud", "--ui", "json"});
  ASSERT_FALSE(WaitURL(*z).empty()) << z->Out() << z->Err();
  server->Admin("/cloud/revoke-all");
  server->Admin("/drop-all");
  EXPECT_EQ(z->Wait(30s), 1) << z->Out();
  EXPECT_THAT(z->Err(), HasSubstr("error: login_required: thiết bị đã bị thu hồi hoặc phiên hết hạn — chạy `zentu login`"));

  // At the start, a refresh token that no longer works ends the run the same way.
  auto again = Run({"http", std::to_string(localHTTP), "--remote", "cloud", "--ui", "json"});
  EXPECT_EQ(again.status, 1);
  EXPECT_THAT(again.err, HasSubstr("error: login_required: phiên đăng nhập không còn hiệu lực — chạy `zentu login`: device revoked"));
}

// The engine's session, the telemetry reporter's session and whoami in another process all
// start from the one stored refresh token, which each refresh rotates. Access tokens live
// 31 s here, so every pass refreshes.
TEST_F(CloudRun, SharedRefreshTokenSurvivesRotationsByOthers) {
  StartServer({"--cloud-access-ttl", "31"});
  SignIn();
  WriteText(dir.file("zentu.yml"), "tunnels:\n"
                                   "  viacloud:\n    addr: " + std::to_string(localHTTP) + "\n    remote: cloud\n"
                                   "  direct:\n    addr: " + std::to_string(localHTTP) + "\n    remote: local\n");
  auto clients = [&] {
    std::string state = server->AdminGet("/state");
    int n = 0;
    for (size_t at = 0; (at = state.find("\"client_id\"", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  auto z = Start({"start", "--ui", "json"});
  ASSERT_TRUE(Child::WaitFor([&] { return clients() == 2; }, 30s)) << z->Out() << z->Err();
  for (int round = 1; round <= 3; ++round) {
    auto who = Run({"whoami"});  // rotates the stored token behind the run's back
    ASSERT_EQ(who.status, 0) << who.err;
    server->Admin("/drop-all");
    // A new ticket means the engine's session refreshed with the newest stored token.
    const std::string issued = R"("issued":{"dev":)" + std::to_string(round + 1) + "}";
    ASSERT_TRUE(Child::WaitFor([&] { return server->AdminGet("/cloud/tickets").find(issued) != std::string::npos; }, 30s))
        << "round " << round << "\n" << z->Out() << z->Err();
    ASSERT_TRUE(Child::WaitFor([&] { return clients() == 2; }, 30s)) << server->AdminGet("/state");
  }
  server->Admin("/cloud/events/clear");
  z->Signal(SIGINT);
  EXPECT_EQ(z->Wait(), 0) << z->Err();
  // The reporter's session, still holding the first token, found the newest one too.
  EXPECT_THAT(server->AdminGet("/cloud/events"), HasSubstr(R"("event":"session.closed")"));
}

TEST_F(CloudRun, AutoPicksTheReachableSelfHostedRemote) {
  StartServer();
  WriteZentuConfig(dir, {{"good", server.get()}}, "good",
                   "  dead:\n    server: " + ClosedAddr() + "\n  sky:\n    type: cloud\n");
  WriteText(dir.file("cfg/credentials.json"), R"({"good":"test-token","dead":"x","sky":"y"})");
  auto z = Start({"http", std::to_string(localHTTP), "--remote", "auto", "--ui", "json"});
  ASSERT_FALSE(WaitURL(*z).empty()) << z->Out() << z->Err();
  EXPECT_TRUE(std::regex_search(z->Err(), std::regex(R"(^remote auto → good \(\d+ ms\)\n)"))) << z->Err();
  z->Signal(SIGINT);
  EXPECT_EQ(z->Wait(), 0);

  WriteZentuConfig(dir, {}, "dead", "  dead:\n    server: " + ClosedAddr() + "\n");
  auto none = Run({"http", std::to_string(localHTTP), "--remote", "auto"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "error: --remote auto: no self-hosted remote could be reached\n");
}

}  // namespace
}  // namespace zentu::testing
