// Token store and sticky subdomains: exact file formats, permissions, failures, and no lost
// updates when several processes change the files at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "client/config/keystore.h"
#include "client/config/sticky.h"

namespace zentu::client {
namespace {

// Reads the whole file in binary so the exact bytes, including a missing trailing newline, can be
// compared.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Spit(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Keeps only the permission bits, so the result compares directly with octal literals such as
// 0600.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

class StateFiles : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so tmpl must be a writable array; each test gets its
    // own directory.
    char tmpl[] = "/tmp/zentu-state-XXXXXX";
    dir = mkdtemp(tmpl);
    // Points the config at a subdirectory that does not exist yet, so tests also see it created
    // with mode 0700.
    setenv("ZENTU_CONFIG_DIR", (dir + "/cfg").c_str(), 1);
    // ZENTU_TOKEN overrides every LoadToken, as the end of TokenStoreSpecialEntriesAndCorruptFiles
    // shows, so it is cleared first.
    unsetenv("ZENTU_TOKEN");
    unsetenv("ZENTU_CREDENTIAL_STORE");
  }
  void TearDown() override {
    unsetenv("ZENTU_CONFIG_DIR");
    unsetenv("ZENTU_TOKEN");
    std::filesystem::remove_all(dir);
  }
};

// The store is JSON indented by two spaces, keys in sorted order, with no trailing newline;
// deleting the last entry leaves {}, and deleting an unknown name still succeeds.
TEST_F(StateFiles, TokenStoreFormatAndPermissions) {
  auto missing = LoadToken("home");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(),
            "chưa có token cho remote \"home\" — chạy: zentu remote add home --server ... --token ...");

  ASSERT_TRUE(SaveToken("home", "s3cret").ok());
  EXPECT_EQ(Slurp(credPath()), "{\n  \"home\": \"s3cret\"\n}");
  EXPECT_EQ(ModeOf(credPath()), 0600u);
  EXPECT_EQ(ModeOf(dir + "/cfg"), 0700u);

  ASSERT_TRUE(SaveToken("cloud", "r1").ok());
  ASSERT_TRUE(SaveToken("home", "s4").ok());
  EXPECT_EQ(Slurp(credPath()), "{\n  \"cloud\": \"r1\",\n  \"home\": \"s4\"\n}");
  EXPECT_EQ(*LoadToken("home"), "s4");

  ASSERT_TRUE(DeleteToken("nosuch").ok());
  ASSERT_TRUE(DeleteToken("cloud").ok());
  ASSERT_TRUE(DeleteToken("home").ok());
  EXPECT_EQ(Slurp(credPath()), "{}");
  // With ZENTU_CREDENTIAL_STORE unset, no keystore name is reported.
  EXPECT_EQ(KeystoreName(), "");
}

// An empty token counts as missing; @keychain marks a token held by the OS store, which fails to
// load here but whose entry can still be deleted from the file.
TEST_F(StateFiles, TokenStoreSpecialEntriesAndCorruptFiles) {
  std::filesystem::create_directories(dir + "/cfg");
  Spit(credPath(), R"({"a": "", "k": "@keychain"})");
  EXPECT_FALSE(LoadToken("a").ok());
  auto kc = LoadToken("k");
  ASSERT_FALSE(kc.ok());
  EXPECT_EQ(kc.error().text(), "token của \"k\" nằm trong kho hệ điều hành nhưng không truy cập được");
  ASSERT_TRUE(DeleteToken("k").ok());
  EXPECT_EQ(Slurp(credPath()), "{\n  \"a\": \"\"\n}");

  // Each malformed store (wrong top-level type, non-string value, empty, truncated) makes save,
  // load and delete all fail, with the load error prefixed by the file path, and leaves the bytes
  // unchanged.
  for (const char* bad : {"[]", R"({"a": 1})", "", "{"}) {
    Spit(credPath(), bad);
    EXPECT_FALSE(SaveToken("x", "y").ok()) << bad;
    auto load = LoadToken("x");
    ASSERT_FALSE(load.ok()) << bad;
    EXPECT_EQ(load.error().text().rfind(credPath() + ": ", 0), 0u) << load.error().text();  // names the file
    EXPECT_FALSE(DeleteToken("x").ok()) << bad;
    EXPECT_EQ(Slurp(credPath()), bad) << "a corrupt store is never overwritten";
  }
  // The environment variable wins for any remote name, even with a corrupt file on disk.
  setenv("ZENTU_TOKEN", "from-env", 1);
  EXPECT_EQ(*LoadToken("anything"), "from-env");
}

// An existing 0644 file must be tightened to 0600 on save, not only newly created files.
TEST_F(StateFiles, TokenStoreTightensModeOfExistingFile) {
  std::filesystem::create_directories(dir + "/cfg");
  Spit(credPath(), "{}");
  chmod(credPath().c_str(), 0644);
  ASSERT_TRUE(SaveToken("home", "t").ok());
  EXPECT_EQ(ModeOf(credPath()), 0600u);
}

// Eight forked processes each save ten distinct names at the same time; every name must survive,
// which holds only if concurrent read-modify-write cycles don't overwrite one another.
TEST_F(StateFiles, ConcurrentProcessesLoseNoToken) {
  constexpr int kProcs = 8;
  std::vector<pid_t> pids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = fork();
    // The child reports failure through its exit status, and _exit skips exit-time handlers in the
    // forked copy of the test process.
    if (pid == 0) {
      for (int i = 0; i < 10; ++i)
        if (!SaveToken("r" + std::to_string(p) + "-" + std::to_string(i), "t").ok()) _exit(1);
      _exit(0);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_EQ(WEXITSTATUS(st), 0);
  }
  for (int p = 0; p < kProcs; ++p)
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(LoadToken("r" + std::to_string(p) + "-" + std::to_string(i)).ok());
}

// Keys look like remote|protocol|address; a missing key reads as an empty string, and deleting
// with no file does not create one; each entry stores the subdomain plus an updated timestamp.
TEST_F(StateFiles, StickySubdomains) {
  EXPECT_EQ(StickyGet("home|http|127.0.0.1:3000"), "");
  StickyDel("nothing");
  EXPECT_FALSE(std::filesystem::exists(stickyPath()));

  StickySet("home|http|127.0.0.1:3000", "quiet-river-42");
  StickySet("work|http|127.0.0.1:3000", "bold-fox-7");
  EXPECT_EQ(StickyGet("home|http|127.0.0.1:3000"), "quiet-river-42");
  EXPECT_EQ(StickyGet("work|http|127.0.0.1:3000"), "bold-fox-7");
  EXPECT_EQ(ModeOf(stickyPath()), 0600u);
  std::string before = Slurp(stickyPath());
  EXPECT_EQ(before.rfind("{\n  \"home|http|127.0.0.1:3000\": {\n    \"subdomain\": \"quiet-river-42\",\n    \"updated\": \"", 0), 0u)
      << before;
  // Setting the same value again must not rewrite the file, so the updated field keeps its old
  // value.
  StickySet("home|http|127.0.0.1:3000", "quiet-river-42");
  EXPECT_EQ(Slurp(stickyPath()), before) << "same subdomain: file untouched";

  StickyDel("work|http|127.0.0.1:3000");
  EXPECT_EQ(StickyGet("work|http|127.0.0.1:3000"), "");
  EXPECT_EQ(StickyGet("home|http|127.0.0.1:3000"), "quiet-river-42");

  // A corrupt file reads as empty, and the next set starts a fresh map, dropping the old entries.
  Spit(stickyPath(), "{corrupt");
  EXPECT_EQ(StickyGet("home|http|127.0.0.1:3000"), "");
  StickySet("a", "b");
  EXPECT_EQ(StickyGet("a"), "b");
  EXPECT_EQ(StickyGet("home|http|127.0.0.1:3000"), "");
}

// Returns the first label of the URL's host: an IP literal, a host with no dot, an empty first
// label or a non-URL all give an empty result, and user info is skipped.
TEST(Sticky, SubdomainOfURL) {
  struct {
    const char* url;
    const char* want;
  } cases[] = {
      {"https://quiet-river-42.zentu.dev", "quiet-river-42"},
      {"http://a.b.c:8080/x?y", "a"},
      {"http://localhost:8080/", ""},
      {"http://.example.com/", ""},
      {"tcp://host.example:5000", "host"},
      {"not a url", ""},
      {"http://user@x.y/", "x"},
      {"http://[::1]:80/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SubdomainOfURL(c.url), c.want) << c.url;
}

}  // namespace
}  // namespace zentu::client
