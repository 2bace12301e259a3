// Installing a release: a download bounded by the signed size, digest, then size, then the swap
// beside the executable, which keeps the previous file as .bak and never leaves the
// executable's path empty or half written.
#include "update/apply.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "release_fixture.h"
#include "update/install.h"

namespace zentu::update {
namespace {

namespace fs = std::filesystem;
using zentu::testing::Route;

// Reads the file as raw bytes; a missing file gives an empty string.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// The temporary stream is closed at the end of its statement, so chmod then sets the mode exactly,
// whatever the umask.
void writeFile(const std::string& path, const std::string& data, mode_t mode = 0755) {
  std::ofstream(path, std::ios::binary) << data;
  ::chmod(path.c_str(), mode);
}
// st is zeroed, so a failed stat yields inode 0.
ino_t inodeOf(const std::string& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_ino;
}
mode_t modeOf(const std::string& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  // Keeps the permission, setuid, setgid and sticky bits only.
  return st.st_mode & 07777;
}

class ApplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and the test name keep concurrent runs and different tests out of each other's
    // directories. remove_all clears anything left by an earlier run.
    dir_ = fs::temp_directory_path() / ("zentu-apply-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    exe_ = (dir_ / "zentu").string();
    writeFile(exe_, "old executable");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Serves data at /rel/<name> and returns a release whose URL, digest and size all match it.
  // Tests then spoil one field. A distinct name gives each payload its own route.
  Release releaseOf(const std::string& data, const std::string& name = "zentu-new") {
    rel_.http.route("/rel/" + name, {200, data, {}, Route::Mode::Whole});
    Release r;
    r.manifest.Version = "9.9.9";
    r.Key = PlatformKey();
    r.asset = {rel_.base() + "/" + name, SHA256Hex(data), static_cast<int64_t>(data.size())};
    return r;
  }
  Status apply(const Release& r) { return Apply(net::Context::WithTimeout(std::chrono::seconds(10)), nullptr, r, exe_); }
  // Files in the directory besides the executable and its backup.
  std::vector<std::string> strays() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      std::string n = e.path().filename().string();
      if (n != "zentu" && n != "zentu.bak") out.push_back(n);
    }
    return out;
  }

  ReleaseServer rel_;
  fs::path dir_;
  std::string exe_;
};

TEST_F(ApplyTest, ReplacesExecutableAndKeepsPreviousAsBak) {
  const ino_t oldInode = inodeOf(exe_);
  Release r = releaseOf("new executable v1");
  r.asset.SHA256 = SHA256Hex("new executable v1");
  // Upper-casing the expected digest checks that the hex comparison ignores case.
  for (char& c : r.asset.SHA256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));  // either case
  ASSERT_TRUE(apply(r).ok());
  EXPECT_EQ(readAll(exe_), "new executable v1");
  EXPECT_EQ(modeOf(exe_), 0755u);
  EXPECT_EQ(readAll(exe_ + ".bak"), "old executable");
  EXPECT_EQ(inodeOf(exe_ + ".bak"), oldInode);  // the previous file itself, linked, not copied
  EXPECT_TRUE(strays().empty());

  // A second update replaces the earlier backup.
  ASSERT_TRUE(apply(releaseOf("new executable v2", "v2")).ok());
  EXPECT_EQ(readAll(exe_), "new executable v2");
  EXPECT_EQ(readAll(exe_ + ".bak"), "new executable v1");
  EXPECT_TRUE(strays().empty());
}

TEST_F(ApplyTest, RefusalsLeaveExecutableUntouched) {
  // Served for the cut-short case, whose announced size of 14 is more than "partial" delivers.
  rel_.http.route("/rel/short", {200, "partial", {}, Route::Mode::Short});
  struct Case {
    const char* what;
    Release r;
    std::string err;
  } cases[] = {
      {"digest", [&] { auto r = releaseOf("payload", "a"); r.asset.SHA256 = SHA256Hex("other"); return r; }(),
       "SHA-256 của tệp tải về không khớp manifest đã ký — từ chối"},
      {"size", [&] { auto r = releaseOf("payload", "b"); r.asset.Size = 8; return r; }(), "kích thước tệp không khớp manifest"},
      {"longer than signed", [&] { auto r = releaseOf("payload", "e"); r.asset.Size = 3; return r; }(),
       "kích thước tệp không khớp manifest"},
      {"404", [&] { auto r = releaseOf("x", "c"); r.asset.URL = rel_.base() + "/missing"; return r; }(),
       rel_.base() + "/missing: HTTP 404"},
      {"cut short",
       [&] {
         auto r = releaseOf("x", "d");
         r.asset.URL = rel_.base() + "/short";
         r.asset.Size = 14;  // as announced
         return r;
       }(),
       "Get \"" + rel_.base() + "/short\": unexpected EOF"},
  };
  for (const auto& c : cases) {
    Status st = apply(c.r);
    ASSERT_FALSE(st.ok()) << c.what;
    EXPECT_EQ(st.error().text(), c.err) << c.what;
    // Each refusal must leave the old executable, create no backup and leave no temporary file.
    EXPECT_EQ(readAll(exe_), "old executable") << c.what;
    EXPECT_FALSE(fs::exists(exe_ + ".bak")) << c.what;
    EXPECT_TRUE(strays().empty()) << c.what;
  }
}

TEST_F(ApplyTest, EndlessDownloadStopsOneBytePastTheSignedSize) {
  // Serves 64 KiB blocks without end. Only the byte cap can stop the download, well within the
  // 10-second timeout.
  rel_.http.route("/rel/endless", {200, std::string(64 << 10, 'x'), {}, Route::Mode::Endless});
  Release r = releaseOf("x");
  r.asset.URL = rel_.base() + "/endless";
  r.asset.Size = 100000;
  int64_t most = 0;
  Status st = Apply(net::Context::WithTimeout(std::chrono::seconds(10)), nullptr, r, exe_,
                    [&](int64_t received, int64_t) { most = std::max(most, received); });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(), "kích thước tệp không khớp manifest");
  // The progress callback's highest count is 100001, so reading stops one byte past the signed
  // 100000. That extra byte shows the body is longer than signed.
  EXPECT_EQ(most, 100001);
  EXPECT_EQ(readAll(exe_), "old executable");
  EXPECT_TRUE(strays().empty());
}

TEST_F(ApplyTest, SizeZeroOrLessIsNotCompared) {
  // With Size 0 or -1 the length is not compared, but releaseOf still supplies the matching
  // digest.
  Release r = releaseOf("payload");
  r.asset.Size = 0;
  ASSERT_TRUE(apply(r).ok());
  r = releaseOf("payload 2");
  r.asset.Size = -1;
  ASSERT_TRUE(apply(r).ok());
  EXPECT_EQ(readAll(exe_), "payload 2");
}

TEST_F(ApplyTest, TemporaryFileFailureNamesTheDirectory) {
  // A file where the directory must be: refused even for root, unlike missing permissions.
  const std::string notDir = (dir_ / "plain-file").string();
  writeFile(notDir, "x");
  // The executable's directory is a regular file, so creating the temporary file beside it fails
  // with "not a directory".
  exe_ = notDir + "/zentu";
  Status st = apply(releaseOf("payload"));
  ASSERT_FALSE(st.ok());
  // rfind at position 0 is a prefix test. The text names the directory, then gives the open error
  // for the temporary file.
  EXPECT_EQ(st.error().text().rfind("không ghi được vào " + notDir + " (cần quyền ghi): open " + notDir +
                                        "/.zentu-update-",
                                    0),
            0u)
      << st.error().text();
  EXPECT_NE(st.error().text().find(": not a directory"), std::string::npos);
}

TEST_F(ApplyTest, FailedBackupLeavesExecutableAndNoTemporaryFile) {
  // A non-empty directory named like the backup can be neither removed nor replaced.
  fs::create_directories(exe_ + ".bak/keep");
  Status st = apply(releaseOf("payload"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(readAll(exe_), "old executable");
  // The mode is checked as well as the content, so the failed swap must not have touched the
  // file's permissions.
  EXPECT_EQ(modeOf(exe_), 0755u);
  EXPECT_TRUE(strays().empty());
}

TEST_F(ApplyTest, CopyFileKeepsContentAndMode) {
  // Mode 0750, unlike the fixture's 0755, shows that the copy carries the source's mode.
  writeFile(exe_, std::string(200000, 'z'), 0750);
  ASSERT_TRUE(CopyFile(exe_, exe_ + ".bak").ok());
  EXPECT_EQ(readAll(exe_ + ".bak"), std::string(200000, 'z'));
  EXPECT_EQ(modeOf(exe_ + ".bak"), 0750u);
  // A different inode shows a real copy, unlike the hard-linked backup Apply makes.
  EXPECT_NE(inodeOf(exe_ + ".bak"), inodeOf(exe_));
  EXPECT_TRUE(strays().empty());
  // Copying from a directory fails at the read, and the text names the source path.
  Status st = CopyFile(dir_.string(), exe_ + ".bak");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(), "read " + dir_.string() + ": is a directory");
}

}  // namespace
}  // namespace zentu::update
