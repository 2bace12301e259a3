// `zentu doctor`: a good set-up ends with the no-problems line; failed checks are ⚠ lines and
// leave the summary out; a configuration that cannot be read stops after its line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "account_fixture.h"

namespace zentu::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

using Doctor = AccountTest;

TEST_F(Doctor, GoodSetUpHasNoProblems) {
  StartServer();
  WriteBothRemotes();
  std::filesystem::create_directories(dir.file("state"));
  // The copy of zentu built with a release key.
  auto r = Run({"doctor"}, ZENTU_KEYED_BIN);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, MatchesRegex("zentu diagnostics " ZENTU_VERSION "\n"
                                  "  ✔ loaded configuration " + ConfigPath() + "\n"
                                  "  ℹ no OS keychain available — token stored in a 0600 file\n"
                                  "  ✔ build with an update verification key\n"
                                  "  ✔ remote cloud \\(" + srv->cloud + "\\) reachable, RTT [0-9]+ ms\n"
                                  "  ✔ remote local \\(" + srv->control + "\\) reachable, RTT [0-9]+ ms\n"
                                  "  ✔ log directory: " + dir.file("state") + "\n"
                                  "No problems.\n"));
}

TEST_F(Doctor, ProblemsAreWarnedAndLeaveOutTheSummary) {
  WriteConfig("remotes:\n"
              "  bad:\n    server: 127.0.0.1:1\n    insecure: true\n"
              "  cloud:\n    type: cloud\n    api: http://127.0.0.1/api\n"
              "  plain:\n    server: 127.0.0.1:1\n");
  auto r = Run({"doctor"});  // the ordinary build has no release key
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("  ⚠ this build has no embedded release key — `zentu update` will refuse\n"
                               "  ⚠ remote bad (127.0.0.1:1) could not connect: "));
  EXPECT_THAT(r.out, HasSubstr("\n  ⚠ remote bad use --insecure (certificate not verified)\n"));
  EXPECT_THAT(r.out, HasSubstr(" remote cloud (127.0.0.1:443) "));  // the API host on the default port
  EXPECT_THAT(r.out, HasSubstr("\n  ℹ remote plain verified with a public CA (fingerprint not pinned)\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("remote bad verified")));
  EXPECT_THAT(r.out, Not(HasSubstr("No problems.")));
}

TEST_F(Doctor, UnreadableConfigurationStopsAfterItsLine) {
  WriteConfig("remotes: [\n");
  auto r = Run({"doctor"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, MatchesRegex("zentu diagnostics " ZENTU_VERSION "\n  ⚠ could not read configuration: [^\n]+\n"));

  std::filesystem::remove(ConfigPath());  // a missing file is an empty configuration
  auto missing = Run({"doctor"});
  EXPECT_THAT(missing.out, HasSubstr("  ✔ loaded configuration " + ConfigPath() + "\n"));
  EXPECT_THAT(missing.out, HasSubstr("  ℹ no remote yet (zentu login or zentu remote add)\n"));
}

}  // namespace
}  // namespace zentu::testing
