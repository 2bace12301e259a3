// zentu killed with SIGKILL at random moments while it writes its state files: afterwards
// each file holds either its old or its new content, complete, never a mix or a cut-off
// text. Runs alternate between two versions of each file so that both directions are hit.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "support/tunnel_fixture.h"

namespace zentu::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr int kKills = 50;

// Starts the program, kills it after `delay`, and waits for its end.
void killAfter(const std::string& program, const std::vector<std::string>& args, const ProcessOptions& opts,
               const TempDir& dir, std::chrono::microseconds delay) {
  Child c(program, args, opts, dir.path(), "victim");
  std::this_thread::sleep_for(delay);
  c.Signal(SIGKILL);
  ASSERT_TRUE(c.Wait(10s).has_value());
}

// How long a run of the program takes until `done` holds (it is then ended with SIGTERM).
std::chrono::microseconds timeUntil(const std::string& program, const std::vector<std::string>& args,
                                    const ProcessOptions& opts, const TempDir& dir, const std::function<bool()>& done) {
  auto start = Clock::now();
  Child c(program, args, opts, dir.path(), "timed");
  EXPECT_TRUE(Child::WaitFor(done, 20s)) << c.Err();
  auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  c.Signal(SIGTERM);
  c.Wait();
  return took;
}

class StateFilesUnderKill : public TunnelTest {
 protected:
  std::mt19937 rng{1216};
  ProcessOptions opts;

  void SetUp() override {
    TunnelTest::SetUp();
    opts.env = ZentuEnv(dir);
  }

  // A random moment within the first `span` (and a little beyond) of a run.
  std::chrono::microseconds anyMomentOf(std::chrono::microseconds span) {
    return std::chrono::microseconds(std::uniform_int_distribution<long>(0, span.count() * 5 / 4)(rng));
  }
};

TEST_F(StateFilesUnderKill, CredentialsAndConfigAreOldOrNew) {
  // `remote add` stores the token in credentials.json and the remote in config.yml.
  auto add = [&](int v) {
    return std::vector<std::string>{"remote", "add", "spare", "--server", "127.0.0.1:" + std::to_string(40000 + v),
                                    "--token", "token-" + std::to_string(v), "--insecure"};
  };
  const std::string creds = dir.file("cfg/credentials.json"), config = dir.file("cfg/config.yml");
  std::string credsOf[2], configOf[2];
  std::chrono::microseconds took{0};
  for (int v : {0, 1}) {
    auto start = Clock::now();
    auto r = RunProcess(ZENTU_BIN, add(v), opts);
    took = std::max(took, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start));
    ASSERT_EQ(r.status, 0) << r.err;
    credsOf[v] = ReadText(creds);
    configOf[v] = ReadText(config);
  }
  ASSERT_NE(credsOf[0], credsOf[1]);
  ASSERT_NE(configOf[0], configOf[1]);

  for (int i = 0; i < kKills; ++i) {
    killAfter(ZENTU_BIN, add(i % 2), opts, dir, anyMomentOf(took));
    std::string c = ReadText(creds), y = ReadText(config);
    ASSERT_TRUE(c == credsOf[0] || c == credsOf[1]) << "kill " << i << ": credentials.json is\n" << c;
    ASSERT_TRUE(y == configOf[0] || y == configOf[1]) << "kill " << i << ": config.yml is\n" << y;
  }
}

TEST_F(StateFilesUnderKill, TargetsAreOldOrNew) {
  // A run that asks for a fresh name first forgets the stored one (the file becomes an empty
  // object), then stores the name it received soon after it is online; each run gets another.
  const std::vector<std::string> args = {"http", std::to_string(localHTTP), "--ui", "none", "--new-subdomain"};
  const std::string targets = dir.file("cfg/targets.json");
  auto subdomainIn = [](const std::string& text) {
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_object() || doc.size() != 1 || !doc.begin().value().is_object()) return std::string();
    const auto& entry = doc.begin().value();
    if (!entry.contains("updated")) return std::string();
    return entry.value("subdomain", "");
  };
  auto took = timeUntil(ZENTU_BIN, args, opts, dir, [&] { return !subdomainIn(ReadText(targets)).empty(); });
  for (int i = 0; i < kKills; ++i) {
    std::string before = ReadText(targets);
    killAfter(ZENTU_BIN, args, opts, dir, anyMomentOf(took));
    std::string after = ReadText(targets);
    if (after == before) continue;
    auto doc = nlohmann::json::parse(after, nullptr, false);
    if (doc.is_object() && doc.empty()) continue;
    std::string sub = subdomainIn(after);
    ASSERT_FALSE(sub.empty()) << "kill " << i << ": targets.json is\n" << after;
    ASSERT_NE(sub, subdomainIn(before)) << after;
  }
}

TEST_F(StateFilesUnderKill, UpdateCheckCacheIsOldOrNew) {
  // A zentu with a release key checks for a new version at the start of a run (here against
  // a closed port) and rewrites update-check.json. Each run starts with a stale cache.
  ProcessOptions keyed = opts;
  keyed.env["ZENTU_NO_UPDATE_CHECK"] = std::nullopt;
  keyed.env["ZENTU_UPDATE_URL"] = "http://127.0.0.1:1/rel";
  const std::string cache = dir.file("cfg/update-check.json");
  const std::string stale = R"({"checked":1,"latest":"0.0.1"})";
  const std::vector<std::string> args = {"http", std::to_string(localHTTP), "--ui", "none"};
  WriteText(cache, stale);
  auto took = timeUntil(ZENTU_KEYED_BIN, args, keyed, dir, [&] { return ReadText(cache) != stale; });
  for (int i = 0; i < kKills; ++i) {
    WriteText(cache, stale);
    killAfter(ZENTU_KEYED_BIN, args, keyed, dir, anyMomentOf(took));
    std::string after = ReadText(cache);
    if (after == stale) continue;
    auto doc = nlohmann::json::parse(after, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << "kill " << i << ": update-check.json is\n" << after;
    ASSERT_TRUE(doc["checked"].is_number_integer() && doc["checked"].get<int64_t>() > 1) << after;
    ASSERT_TRUE(doc["latest"].is_string()) << after;
  }
}

}  // namespace
}  // namespace zentu::testing
