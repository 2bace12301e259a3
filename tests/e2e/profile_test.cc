// `zentu profile` against the fake control plane: what push sends (only the chosen tunnels,
// nothing secret or machine-bound), list, pull into an existing configuration, rm, the usage
// errors, names that must stay one path segment, and `start --profile`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

#include "account_fixture.h"
#include "support/child.h"

namespace zentu::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Fixture for the profile tests: each test starts its server and writes the same three tunnels,
// web, api and db, so every push, pull and list result can be compared against known declarations.
class Profile : public AccountTest {
 protected:
  void SetUp() override {
    StartServer();
    // web carries the fields a push must drop (auth, ip_policy, remote, url) next to ones it keeps
    // (subdomain, allow_ip); api sets remote_port 0 and tls_passthrough false, neither of which
    // appears in the pushed JSON; db is left out of the first push.
    WriteBothRemotes(
        "tunnels:\n"
        "  web:\n    addr: 3000\n    subdomain: w\n    auth: user:secret\n    ip_policy: office\n"
        "    remote: local\n    url: https://fixed.example\n    allow_ip: [10.0.0.0/8]\n"
        "  api:\n    proto: http\n    addr: 127.0.0.1:4000\n    remote_port: 0\n    tls_passthrough: false\n"
        "  db:\n    proto: tcp\n    addr: 5432\n    remote_port: 15432\n");
  }
};

TEST_F(Profile, PushSendsOnlyTheChosenTunnelsWithoutSecrets) {
  auto r = Run({"profile", "push", "work", "web", "api"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The count is of the tunnels named on the command line, here web and api, not of the three in
  // the config.
  EXPECT_EQ(r.out, "Pushed profile \"work\" (2 tunnels). Note: Basic Auth passwords are not synced.\n");
  // Tunnels are stored in key order (api before web), web gains proto "http" though it declared
  // none, and its addr stays the string "3000".
  EXPECT_EQ(APIGet("/api/v1/profiles"),
            R"({"profiles":[{"name":"work","tunnels":{"api":{"proto":"http","addr":"127.0.0.1:4000"},)"
            R"("web":{"proto":"http","addr":"3000","subdomain":"w","allow_ip":["10.0.0.0/8"]}}}]})"
            "\n");

  auto list = Run({"profile", "list"});
  ASSERT_EQ(list.status, 0) << list.err;
  // The name sits in a fixed-width column followed by the tunnel names in sorted order, joined by
  // ", "; the later list checks show the same column for longer names.
  EXPECT_EQ(list.out, "work                 api, web\n");
}

TEST_F(Profile, PullReplacesSameNamedDeclarationsWholeAndKeepsOthers) {
  // Only web and db are pushed, so api exists only in the local config and shows what a pull
  // leaves alone.
  ASSERT_EQ(Run({"profile", "push", "work", "web", "db"}).status, 0);
  // The pushed web loses its secrets on the way; the local one keeps them until the pull.
  ASSERT_THAT(ReadText(ConfigPath()), HasSubstr("user:secret"));
  // Pull replaces web and db whole, so fields the profile never held (auth, ip_policy, url)
  // disappear from the local web rather than being merged back.
  auto r = Run({"profile", "pull", "work"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Pulled profile \"work\" into " + ConfigPath() + " (2 tunnels).\n");
  const std::string cfg = ReadText(ConfigPath());
  EXPECT_THAT(cfg, Not(HasSubstr("user:secret")));
  EXPECT_THAT(cfg, Not(HasSubstr("office")));
  EXPECT_THAT(cfg, Not(HasSubstr("fixed.example")));
  EXPECT_THAT(cfg, HasSubstr("127.0.0.1:4000"));  // api was not in the profile and stays
  // db's remote_port survives the round trip through the profile.
  EXPECT_THAT(cfg, HasSubstr("15432"));

  // Profile names match case-sensitively: "Work" does not find "work", and the miss exits 1
  // pointing at profile list.
  auto wrongCase = Run({"profile", "pull", "Work"});
  EXPECT_EQ(wrongCase.status, 1);
  EXPECT_EQ(wrongCase.err, "error: no profile \"Work\" on your account (see: zentu profile list)\n");
}

TEST_F(Profile, UsageErrorsAndRemove) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Every case exits 1 with the exact stderr shown; a tunnel filter that matches nothing reports
  // an empty config, "." and ".." are refused before any request, and an unknown name reaches the
  // server and comes back as its not_found code.
  const std::vector<Case> cases = {
      {{"profile"}, "error: usage: zentu profile list|push <name> [tunnel...]|pull <name>|rm <name>\n"},
      {{"profile", "rm"}, "error: usage: zentu profile rm <name>\n"},
      {{"profile", "rm", "a", "b"}, "error: usage: zentu profile rm <name>\n"},
      {{"profile", "pull"}, "error: usage: zentu profile pull <name>\n"},
      {{"profile", "push"}, "error: usage: zentu profile push <name> [tunnel...]\n"},
      {{"profile", "show"}, "error: invalid profile command: show\n"},
      {{"profile", "push", "work", "nosuch"}, "error: no tunnels in the config to push (declare a 'tunnels:' section)\n"},
      {{"profile", "rm", ".."}, "error: invalid profile name: \"..\"\n"},
      {{"profile", "push", ".", "web"}, "error: invalid profile name: \".\"\n"},
      {{"profile", "rm", "never-pushed"}, "error: not_found: no such profile\n"},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.status, 1) << c.args.back();
    EXPECT_EQ(r.err, c.err);
  }
  // With no tunnel names, push sends every tunnel in the config.
  ASSERT_EQ(Run({"profile", "push", "work"}).status, 0);
  auto rm = Run({"profile", "rm", "work"});
  ASSERT_EQ(rm.status, 0) << rm.err;
  EXPECT_EQ(rm.out, "Profile deleted work\n");
  // After the only profile is removed, list prints the empty-account hint instead of a table.
  EXPECT_EQ(Run({"profile", "list"}).out, "No profiles yet. Create one with: zentu profile push <name>\n");
}

TEST_F(Profile, NamesStayOnePathSegment) {
  // Unescaped, "../me" would reach another endpoint of the API.
  for (const std::string name : {"../me", "a b/c?d"}) {
    // Slashes, spaces and "?" are accepted in names and must arrive as a single escaped path
    // segment.
    auto r = Run({"profile", "push", name, "api"});
    ASSERT_EQ(r.status, 0) << name << ": " << r.err;
  }
  // list prints the names raw, in sorted order, each padded to the same column as "work" above.
  EXPECT_EQ(Run({"profile", "list"}).out, "../me                api\na b/c?d              api\n");
  // Removing "../me" deletes just that profile; the other stays listed, so the escaped name
  // reached no other endpoint.
  ASSERT_EQ(Run({"profile", "rm", "../me"}).status, 0);
  EXPECT_EQ(Run({"profile", "list"}).out, "a b/c?d              api\n");
}

TEST_F(Profile, StartRunsOnlyTheNamedTunnelsOfTheProfile) {
  // All three tunnels are pushed, and the trailing "api" after --profile selects just one of them
  // to run.
  ASSERT_EQ(Run({"profile", "push", "work"}).status, 0);
  Child z(ZENTU_BIN, {"start", "--profile", "work", "api", "--ui", "json"}, Opts(), dir.path(), "start");
  // The status line names the one remote in use, "local".
  ASSERT_TRUE(z.WaitOut("status: online (local)")) << z.Out() << z.Err();
  ASSERT_TRUE(z.WaitOut("tunnel api: http://")) << z.Out();
  EXPECT_THAT(z.Out(), Not(HasSubstr("tunnel web")));
  EXPECT_THAT(z.Out(), Not(HasSubstr("tunnel db")));
  z.Signal(SIGINT);
  EXPECT_EQ(z.Wait(), 0);

  // An unknown profile fails before anything starts, with the same message as pull.
  auto missing = Run({"start", "--profile", "missing"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "error: no profile \"missing\" on your account (see: zentu profile list)\n");
}

TEST_F(Profile, StartRefusesABadValueAndNamesTheProfile) {
  // The CRLF host_header is stored in the profile without complaint and refused only when start
  // validates it, with the error prefixed by the profile and tunnel names.
  WriteBothRemotes("tunnels:\n  evil:\n    addr: 3000\n    host_header: \"a\\r\\nX-Injected: 1\"\n");
  ASSERT_EQ(Run({"profile", "push", "bad"}).status, 0);
  auto r = Run({"start", "--profile", "bad", "--ui", "json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "error: profile \"bad\": tunnel \"evil\": host_header \"a\\r\\nX-Injected: 1\": must not contain control "
            "characters\n");
}

}  // namespace
}  // namespace zentu::testing
