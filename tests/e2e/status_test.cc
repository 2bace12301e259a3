// `zentu status`: the local lines alone, a cloud token that the service refuses (reported
// inside the output, status 0), and the account's online tunnels.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

#include "account_fixture.h"
#include "support/child.h"

namespace zentu::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

using Status = AccountTest;

// With no remotes configured, status prints only the single version, default remote and telemetry
// line.
TEST_F(Status, WithoutRemotesOneLine) {
  WriteConfig("telemetry: diagnostic\n");
  auto r = Run({"status"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "zentu " ZENTU_VERSION " · default remote: (not set) · telemetry: standard\n");
}

TEST_F(Status, RefusedCloudTokenIsReportedInTheOutput) {
  StartServer();
  WriteConfig("default_remote: cloud\ntelemetry: basic\nremotes:\n  cloud:\n    type: cloud\n    api: " + API() +
              "\n  a-remote-with-a-long-name:\n    server: 127.0.0.1:7000\n");
  // The stored refresh token was never issued by the service, so the account lookup fails; status
  // still exits 0 and reports the refusal as a parenthesized line after the remote list.
  WriteText(dir.file("cfg/credentials.json"), R"({"cloud": "rt_not-issued-here"})");
  auto r = Run({"status"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "zentu " ZENTU_VERSION " · default remote: cloud · telemetry: basic\n"
                   "  - a-remote-with-a-long-name self-hosted 127.0.0.1:7000\n"
                   "  - cloud        cloud    " + API() + "\n"
                   "  (could not get account info: login_required: phiên đăng nhập không còn hiệu lực — chạy `zentu login`: "
                   "unknown refresh token )\n");
}

TEST_F(Status, ListsTheAccountsOnlineTunnels) {
  StartServer();
  WriteBothRemotes();
  auto none = Run({"status"});
  ASSERT_EQ(none.status, 0) << none.err;
  // Before any tunnel runs, the account section reports that none is running.
  EXPECT_THAT(none.out, HasSubstr("Account: dev@zentu.localhost · plan free\n  No tunnels running.\n"));

  Child z(ZENTU_BIN, {"tcp", "22", "--ui", "json"}, Opts(), dir.path(), "run");
  ASSERT_TRUE(z.WaitOut("tunnel tcp-22: tcp://")) << z.Out() << z.Err();
  auto r = Run({"status"});
  EXPECT_EQ(r.status, 0) << r.err;
  // MatchesRegex must match the whole output, so the leading (.|\n)* skips the lines above the
  // account section.
  EXPECT_THAT(r.out, MatchesRegex("(.|\n)*Account: dev@zentu.localhost · plan free\n"
                                  "  ● tcp-22         tcp   tcp://[^ ]+:[0-9]+ \\(dev\\)\n"));
  // SIGINT ends the tunnel, which is expected to exit with status 0.
  z.Signal(SIGINT);
  EXPECT_EQ(z.Wait(), 0);
}

}  // namespace
}  // namespace zentu::testing
