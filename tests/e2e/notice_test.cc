// The new-version notice of a real run against the dev server: shown from a fresh cache without
// asking the release server, a silent release server costs the run at most the check's bound,
// and ZENTU_NO_UPDATE_CHECK turns the whole thing off. The zentu here is built with a release
// key of the tests (a build without a key never shows the notice).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "../support/http_test_server.h"
#include "support/tunnel_fixture.h"

namespace zentu::testing {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

const std::string kNotice = "⬆  A new zentu version is available: 99.0.0 (you have " ZENTU_VERSION ")\n"
                            "   Update:  zentu update\n";

int64_t nowSeconds() { return duration_cast<seconds>(system_clock::now().time_since_epoch()).count(); }

size_t count(const std::string& s, const std::string& part) {
  size_t n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
  return n;
}

// A release server that takes connections and never answers.
class Notice : public TunnelTest {
 protected:
  HttpTestServer silent;
  std::string cache;

  void SetUp() override {
    TunnelTest::SetUp();
    silent.route("/rel/manifest.json", {200, "", {}, Route::Mode::Stall});
    silent.route("/rel/manifest.json.sig", {200, "", {}, Route::Mode::Stall});
    cache = dir.file("cfg/update-check.json");
  }

  void writeCache(int64_t checked, const std::string& latest) {
    WriteText(cache, nlohmann::json{{"checked", checked}, {"latest", latest}}.dump());
  }

  std::unique_ptr<Child> run(bool check) {
    ProcessOptions opts;
    opts.env = ZentuEnv(dir);
    if (check) opts.env["ZENTU_NO_UPDATE_CHECK"] = std::nullopt;
    opts.env["ZENTU_UPDATE_URL"] = silent.url("/rel");
    return std::make_unique<Child>(ZENTU_KEYED_BIN, std::vector<std::string>{"http", std::to_string(localHTTP), "--ui", "plain"},
                                   opts, dir.path(), "zentu");
  }
};

TEST_F(Notice, FreshCacheShowsTheNoticeAtStartAndAfterANormalEnd) {
  writeCache(nowSeconds() - 60, "99.0.0");
  std::string before = ReadText(cache);
  auto z = run(true);
  ASSERT_FALSE(WaitURL(*z).empty()) << z->Err();
  EXPECT_EQ(z->Err().rfind("\n" + kNotice, 0), 0u) << z->Err();
  z->Signal(SIGINT);
  EXPECT_EQ(z->Wait(), 0);
  EXPECT_EQ(count(z->Err(), kNotice), 2u) << z->Err();
  EXPECT_TRUE(z->Err().ends_with(kNotice + "   or:      curl -fsSL " ZENTU_INSTALL_URL " | sh\n\n")) << z->Err();
  EXPECT_TRUE(silent.requests().empty());
  EXPECT_EQ(ReadText(cache), before);
}

TEST_F(Notice, SilentReleaseServerDelaysTheRunOnlyBrieflyAndCachesNoVersion) {
  auto started = steady_clock::now();
  auto z = run(true);
  ASSERT_FALSE(WaitURL(*z).empty()) << z->Err();
  EXPECT_LT(steady_clock::now() - started, 4s);
  EXPECT_FALSE(silent.requests().empty());
  auto doc = nlohmann::json::parse(ReadText(cache));
  EXPECT_EQ(doc["latest"], "");
  EXPECT_NEAR(doc["checked"].get<int64_t>(), nowSeconds(), 30);
  struct stat st{};
  ASSERT_EQ(::stat(cache.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  z->Signal(SIGINT);
  EXPECT_EQ(z->Wait(), 0);
  EXPECT_EQ(z->Err().find("⬆"), std::string::npos) << z->Err();
}

// A stale cache naming a newer version: reading it would ask the server, rewrite the cache,
// and (the server being silent) still print the version it names.
TEST_F(Notice, NoUpdateCheckReadsWritesAndPrintsNothing) {
  writeCache(nowSeconds() - 48 * 3600, "99.0.0");
  std::string before = ReadText(cache);
  auto z = run(false);
  ASSERT_FALSE(WaitURL(*z).empty()) << z->Err();
  z->Signal(SIGINT);
  EXPECT_EQ(z->Wait(), 0);
  EXPECT_EQ(z->Err().find("⬆"), std::string::npos) << z->Err();
  EXPECT_TRUE(silent.requests().empty());
  EXPECT_EQ(ReadText(cache), before);
  std::filesystem::remove(cache);

  auto fresh = run(false);
  ASSERT_FALSE(WaitURL(*fresh).empty()) << fresh->Err();
  fresh->Signal(SIGINT);
  EXPECT_EQ(fresh->Wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(cache));
  EXPECT_TRUE(silent.requests().empty());
}

}  // namespace
}  // namespace zentu::testing
