// The cached check behind the new-version notice: when the cache answers, when the server is
// asked, what is remembered after success and failure, and the time bound.
#include "update/latest_newer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "release_fixture.h"

namespace zentu::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zentu::testing::Route;

// Unix seconds, the unit of the cache's "checked" field.
int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(NewerOrEmpty, OnlyValidNewerVersions) {
  // The first version is returned only when both parse and it is strictly newer. "v1.2.3" equals
  // 1.2.3, so it gives "".
  EXPECT_EQ(newerOrEmpty("1.3.0", "1.2.3"), "1.3.0");
  EXPECT_EQ(newerOrEmpty("v1.2.3", "1.2.3"), "");
  EXPECT_EQ(newerOrEmpty("1.2.2", "1.2.3"), "");
  EXPECT_EQ(newerOrEmpty("", "1.2.3"), "");
  EXPECT_EQ(newerOrEmpty("garbage", "1.2.3"), "");
  EXPECT_EQ(newerOrEmpty("1.3.0", "garbage"), "");
}

class LatestNewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zentu-notice-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    // The cfg directory is not created here, so LatestNewer must make it; its mode is checked
    // later.
    cache_ = (dir_ / "cfg" / "update-check.json").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  void writeCache(const std::string& text) {
    fs::create_directories(dir_ / "cfg");
    std::ofstream(cache_) << text;
  }
  std::string cacheText() const {
    std::ifstream in(cache_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string latest(const std::string& base, std::chrono::milliseconds timeout = 1500ms) {
    // The running version is fixed at 1.2.3.
    return LatestNewer(base, rel_.signer.publicKey(), "1.2.3", cache_, timeout);
  }
  // A base URL where nothing answers.
  std::string deadBase() {
    // The server is destroyed when this returns, so the URL points at a server that is no longer
    // running.
    zentu::testing::HttpTestServer gone;
    return gone.url("/rel");
  }

  ReleaseServer rel_;
  fs::path dir_;
  std::string cache_;
};

TEST_F(LatestNewerTest, FreshCacheAnswersWithoutNetwork) {
  rel_.publish(manifestText("9.0.0", "https://x/y", std::string(64, 'a'), 1));
  struct Case {
    std::string cache;
    std::string want;
  } cases[] = {
      {"{\"checked\":" + std::to_string(now() - 3600) + ",\"latest\":\"1.4.0\"}", "1.4.0"},
      {"{\"checked\":" + std::to_string(now() + 86400) + ",\"latest\":\"1.4.0\"}", "1.4.0"},  // future: fresh
      {"{\"checked\":" + std::to_string(now() - 60) + ",\"latest\":\"1.2.3\"}", ""},          // already updated
      {"{\"checked\":" + std::to_string(now() - 60) + ",\"latest\":\"not a version\"}", ""},
      {"{\"checked\":" + std::to_string(now() - 60) + ",\"latest\":\"\"}", ""},
  };
  for (const auto& c : cases) {
    writeCache(c.cache);
    EXPECT_EQ(latest(rel_.base()), c.want) << c.cache;
    EXPECT_EQ(cacheText(), c.cache) << "a cache answer rewrites nothing";
  }
  // None of the cache answers reached the server.
  EXPECT_TRUE(rel_.http.requests().empty());
}

TEST_F(LatestNewerTest, CheckResultIsCachedCompactly) {
  rel_.publish(manifestText("1.5.0", "https://x/y", std::string(64, 'a'), 1));
  const int64_t before = now();
  EXPECT_EQ(latest(rel_.base()), "1.5.0");
  std::string text = cacheText();
  ASSERT_EQ(text.rfind("{\"checked\":", 0), 0u) << text;
  // substr(11) skips `{"checked":`, which is 11 characters, leaving the timestamp digits.
  const int64_t checked = std::stoll(text.substr(11));
  EXPECT_GE(checked, before);
  EXPECT_LE(checked, now());
  EXPECT_EQ(text.substr(text.find(',')), ",\"latest\":\"1.5.0\"}");
  struct stat st{};
  ASSERT_EQ(::stat(cache_.c_str(), &st), 0);
  // The cache file is created 0600 inside a 0700 directory.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir_ / "cfg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The running version is the latest: remembered as such, no notice.
  rel_.publish(manifestText("1.2.3", "https://x/y", std::string(64, 'a'), 1));
  // Removing the cache forces a real check.
  fs::remove(cache_);
  EXPECT_EQ(latest(rel_.base()), "");
  EXPECT_NE(cacheText().find("\"latest\":\"1.2.3\""), std::string::npos);
}

TEST_F(LatestNewerTest, FailedCheckCachesEmptyAndIsNotRetried) {
  const std::string dead = deadBase();
  EXPECT_EQ(latest(dead), "");
  // A failed check is recorded as an empty latest version.
  EXPECT_NE(cacheText().find("\"latest\":\"\""), std::string::npos);
  // Within 12 hours the cache answers, even though a server is now there.
  rel_.publish(manifestText("9.0.0", "https://x/y", std::string(64, 'a'), 1));
  EXPECT_EQ(latest(rel_.base()), "");
  EXPECT_TRUE(rel_.http.requests().empty());

  // A downgrade offer is a failure too.
  rel_.publish(manifestText("1.0.0", "https://x/y", std::string(64, 'a'), 1));
  // Without a cache the 1.0.0 offer is fetched, refused and recorded as empty, like a network
  // failure.
  fs::remove(cache_);
  EXPECT_EQ(latest(rel_.base()), "");
  EXPECT_NE(cacheText().find("\"latest\":\"\""), std::string::npos);
}

TEST_F(LatestNewerTest, FailureKeepsANewerVersionFromAStaleCache) {
  // At 13 hours the entry is stale, so the server is asked. When that fails the cached newer 1.4.0
  // is still returned, and "checked" is renewed.
  writeCache("{\"checked\":" + std::to_string(now() - 13 * 3600) + ",\"latest\":\"1.4.0\"}");
  const int64_t before = now();
  EXPECT_EQ(latest(deadBase()), "1.4.0");
  std::string text = cacheText();
  EXPECT_GE(std::stoll(text.substr(11)), before);
  EXPECT_EQ(text.substr(text.find(',')), ",\"latest\":\"1.4.0\"}");
  // A corrupt cache counts as none.
  writeCache("{\"checked\":\"soon\",\"latest\":\"1.4.0\"}");
  EXPECT_EQ(latest(deadBase()), "");
}

TEST_F(LatestNewerTest, SilentServerIsBoundedByTheTimeout) {
  // The route never answers, so only the 300 ms timeout can end the call. The 3 s bound leaves
  // room for slow machines.
  rel_.http.route("/rel/manifest.json", {200, "", {}, Route::Mode::Stall});
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(latest(rel_.base(), 300ms), "");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  EXPECT_NE(cacheText().find("\"latest\":\"\""), std::string::npos);
}

TEST_F(LatestNewerTest, NoCachePathNoFile) {
  rel_.publish(manifestText("1.5.0", "https://x/y", std::string(64, 'a'), 1));
  // An empty cache path still checks the server but writes nothing: not even the test directory is
  // created.
  EXPECT_EQ(LatestNewer(rel_.base(), rel_.signer.publicKey(), "1.2.3", "", 1500ms), "1.5.0");
  EXPECT_FALSE(fs::exists(dir_));
}

}  // namespace
}  // namespace zentu::update
