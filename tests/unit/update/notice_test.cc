// The notice as a run sees it: printed at the start, printed again by the returned function,
// and nothing at all (no file, no request) when switched off or without a usable key.
#include "update/notice.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "base/base64.h"
#include "i18n/i18n.h"
#include "release_fixture.h"

namespace zentu::update {
namespace {

namespace fs = std::filesystem;

// Each test starts with the "vi" locale, both environment switches cleared and a newly published
// signed 2.0.0 manifest, which is newer than the configured 1.2.3.
class NoticeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::Set("vi");
    unsetenv("ZENTU_NO_UPDATE_CHECK");
    unsetenv("ZENTU_UPDATE_URL");
    // The process id keeps parallel runs apart, and removing the directory first lets the quiet
    // test treat its existence as proof that something was written.
    dir_ = fs::temp_directory_path() / ("zentu-notice-run-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    // The key must be the fixture signer's, or the manifest's signature would not verify.
    s_.releaseKey = Base64Encode(rel_.signer.publicKey());
    s_.defaultBase = rel_.base();
    s_.installURL = "https://get.example/install.sh";
    s_.version = "1.2.3";
    s_.cachePath = (dir_ / "update-check.json").string();
    rel_.publish(manifestText("2.0.0", "https://x/y", std::string(64, 'a'), 1));
  }
  void TearDown() override {
    unsetenv("ZENTU_NO_UPDATE_CHECK");
    unsetenv("ZENTU_UPDATE_URL");
    fs::remove_all(dir_);
  }

  ReleaseServer rel_;
  NoticeSettings s_;
  fs::path dir_;
};

TEST_F(NoticeTest, PrintedAtStartAndAgainByTheReturnedFunction) {
  const std::string want =
      "\n⬆  Có phiên bản zentu mới: 2.0.0 (đang dùng 1.2.3)\n"
      "   Cập nhật:  zentu update\n"
      "   hoặc:      curl -fsSL https://get.example/install.sh | sh\n\n";
  std::ostringstream out;
  // Notice prints right away and returns a function that prints the same block again.
  auto again = Notice(s_, out);
  EXPECT_EQ(out.str(), want);
  again();
  EXPECT_EQ(out.str(), want + want);
}

TEST_F(NoticeTest, UpdateURLFromEnvironmentReplacesTheDefault) {
  ReleaseServer other;
  other.publish(manifestText("3.0.0", "https://x/y", std::string(64, 'a'), 1));
  s_.releaseKey = Base64Encode(other.signer.publicKey());
  // The other server signs with its own key, so the settings key is switched to it.
  setenv("ZENTU_UPDATE_URL", other.base().c_str(), 1);
  std::ostringstream out;
  Notice(s_, out);
  EXPECT_NE(out.str().find("3.0.0"), std::string::npos);
  // No request reached the default server.
  EXPECT_TRUE(rel_.http.requests().empty());
}

TEST_F(NoticeTest, QuietWhenSwitchedOffOrWithoutKey) {
  struct Case {
    const char* what;
    const char* noCheck;
    // The key field replaces s_.releaseKey for each case.
    std::string key;
  } cases[] = {
      {"switched off", "1", s_.releaseKey},
      {"no key", nullptr, ""},
      {"bad key", nullptr, "c2hvcnQ="},
  };
  for (const auto& c : cases) {
    // The switch is set or cleared on every pass so that one case does not leak into the next.
    if (c.noCheck) setenv("ZENTU_NO_UPDATE_CHECK", c.noCheck, 1);
    else unsetenv("ZENTU_NO_UPDATE_CHECK");
    s_.releaseKey = c.key;
    std::ostringstream out;
    auto again = Notice(s_, out);
    again();
    EXPECT_EQ(out.str(), "") << c.what;
    // The cache directory is never created.
    EXPECT_FALSE(fs::exists(dir_)) << c.what;
  }
  // No case sent any request.
  EXPECT_TRUE(rel_.http.requests().empty());
}

}  // namespace
}  // namespace zentu::update
