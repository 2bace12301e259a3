/*
 * Exercises the size-based Rotator and its backup helpers in scratch directories. A write that
 * would take the live file past MaxBytes first renames that file to a timestamped backup and
 * starts a new one. The tests cover the floors that NewRotator applies, which backups survive and
 * what they hold, appending to an existing file, oversized writes, gzip compression, and age
 * pruning that spares names not matching the pattern. They also cover failure on an unusable
 * directory, CheckFile's error texts, concurrent writers and the round trip of backup names.
 */
#include "logx/rotator.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "logx/backups.h"
#include "temp_dir.h"

namespace zentu::logx {
namespace {

using testing::TempDir;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  // The stream buffer is copied wholesale, so the bytes come back exactly as stored, line feeds
  // included.
  ss << in.rdbuf();
  return ss.str();
}

// File names in `dir`, sorted.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  // Only the last path component is kept, so comparisons don't depend on the temporary directory's
  // random name.
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // directory_iterator yields entries in no set order. Sorting makes results comparable, and for
  // timestamped backup names it also puts older rotations first.
  std::sort(out.begin(), out.end());
  return out;
}

// A 40-byte record: "record NN" padded with dots.
std::string Record(int n) {
  std::string s = "record " + std::to_string(n);
  // Padding to 39 characters plus the line feed makes every record 40 bytes. For example,
  // Record(7) is "record 7" followed by 31 dots and "\n".
  s.resize(39, '.');
  return s + "\n";
}

// Options with a byte limit small enough to rotate after a few records. The age limit is seven
// days, and the age test lowers it to one.
RotatorOptions Small(const std::string& path, int64_t maxBytes, int backups) {
  RotatorOptions o;
  o.Path = path;
  o.MaxBytes = maxBytes;
  o.MaxBackups = backups;
  o.MaxAgeDays = 7;
  return o;
}

// Both "off" and an empty path give no rotator. Zero limits are raised to one MiB, one backup and
// one day, and the missing parent directories are created.
TEST(Rotator, NewRotatorAppliesFloors) {
  TempDir dir;
  Config c;
  c.File = "off";
  EXPECT_EQ(NewRotator(c), nullptr);
  c.File = "";
  EXPECT_EQ(NewRotator(c), nullptr);

  c.File = dir.file("a/b/t.log");  // MaxSizeMB, MaxFiles and MaxAgeDays all 0
  auto r = NewRotator(c);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->options().MaxBytes, 1 << 20);
  EXPECT_EQ(r->options().MaxBackups, 1);
  EXPECT_EQ(r->options().MaxAgeDays, 1);
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("a/b")));

  c.MaxSizeMB = 3;
  // MaxSizeMB counts mebibytes, so 3 becomes 3 << 20, which is 3145728 bytes.
  EXPECT_EQ(NewRotator(c)->options().MaxBytes, 3 << 20);
}

TEST(Rotator, RotatesAtLimitAndKeepsNewestBackups) {
  TempDir dir;
  // With a 100-byte limit, a third 40-byte record would reach 120 bytes, so each file holds two
  // records. Ten records make five files, and only the live file and the two newest backups
  // remain.
  Rotator r(Small(dir.file("zentu.log"), 100, 2));  // two 40-byte records per file
  for (int i = 1; i <= 10; ++i) ASSERT_TRUE(r.Write(Record(i)));
  r.Close();

  auto names = Names(dir.path());
  ASSERT_EQ(names.size(), 3u);
  // Backup names put the rotation time, down to milliseconds, between the stem and the extension.
  std::regex backup("zentu-\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d\\.\\d{3}\\.log");
  EXPECT_TRUE(std::regex_match(names[0], backup)) << names[0];
  EXPECT_TRUE(std::regex_match(names[1], backup)) << names[1];
  EXPECT_EQ(names[2], "zentu.log");
  // Names sort by rotation time, so the older backup comes first; records 1-6 are gone.
  EXPECT_EQ(ReadAll(dir.file(names[0])), Record(5) + Record(6));
  EXPECT_EQ(ReadAll(dir.file(names[1])), Record(7) + Record(8));
  EXPECT_EQ(ReadAll(dir.file("zentu.log")), Record(9) + Record(10));
}

TEST(Rotator, AppendsToExistingFile) {
  TempDir dir;
  // The existing 40-byte record counts toward the limit, so the second write is the one that
  // triggers rotation.
  std::ofstream(dir.file("t.log")) << Record(0);
  Rotator r(Small(dir.file("t.log"), 100, 5));
  ASSERT_TRUE(r.Write(Record(1)));
  ASSERT_TRUE(r.Write(Record(2)));  // would reach 120 bytes: rotates first
  r.Close();
  auto backups = ListBackups(dir.file("t.log"));
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(ReadAll(backups[0].Path), Record(0) + Record(1));
  EXPECT_EQ(ReadAll(dir.file("t.log")), Record(2));
}

// The 250-byte write is over the limit on its own. The expected files show that it is not split:
// the file holding record 1 is rotated out, the big write fills a file of its own, and record 2
// rotates that one out in turn.
TEST(Rotator, OversizedWriteGoesOutWhole) {
  TempDir dir;
  Rotator r(Small(dir.file("t.log"), 100, 5));
  std::string big(250, 'b');
  ASSERT_TRUE(r.Write(Record(1)));
  ASSERT_TRUE(r.Write(big));
  ASSERT_TRUE(r.Write(Record(2)));
  r.Close();
  auto backups = ListBackups(dir.file("t.log"));  // newest first
  ASSERT_EQ(backups.size(), 2u);
  EXPECT_EQ(ReadAll(backups[0].Path), big);
  EXPECT_EQ(ReadAll(backups[1].Path), Record(1));
  EXPECT_EQ(ReadAll(dir.file("t.log")), Record(2));
}

TEST(Rotator, CompressesBackupsWithGzip) {
  TempDir dir;
  RotatorOptions o = Small(dir.file("t.log"), 100, 5);
  o.Compress = true;
  Rotator r(o);
  // The single 80-byte write fits. The next 40 bytes would reach 120, so exactly one backup is
  // made, and it holds records 1 and 2.
  ASSERT_TRUE(r.Write(Record(1) + Record(2)));
  ASSERT_TRUE(r.Write(Record(3)));
  r.Close();  // waits for the compression

  auto backups = ListBackups(dir.file("t.log"));
  ASSERT_EQ(backups.size(), 1u);
  ASSERT_TRUE(backups[0].Compressed);
  EXPECT_EQ(backups[0].Path.substr(backups[0].Path.size() - 7), ".log.gz");
  gzFile gz = gzopen(backups[0].Path.c_str(), "rb");
  ASSERT_NE(gz, nullptr);
  EXPECT_EQ(gzdirect(gz), 0);  // really compressed, not passed through
  char buf[256];
  int n = gzread(gz, buf, sizeof buf);
  gzclose(gz);
  // std::max keeps a negative return from gzread out of the string length.
  EXPECT_EQ(std::string(buf, std::max(n, 0)), Record(1) + Record(2));
  EXPECT_EQ(Names(dir.path()).size(), 2u);  // the .gz and the live file, no leftovers
}

TEST(Rotator, DeletesBackupsPastTheAgeLimit) {
  TempDir dir;
  // Only the first two names match the millisecond-stamped backup pattern for t.log, with or
  // without .gz. The expected survivors show that the notes file, a different stem and a stamp
  // without milliseconds are all left in place.
  for (const char* name : {"t-2000-01-01T00-00-00.000.log", "t-2000-01-02T00-00-00.000.log.gz",
                           "t-notes.log", "other.log", "t-2000-01-01T00-00-00.log"})
    std::ofstream(dir.file(name)) << "old";
  // A 50-byte limit makes the second record rotate, so at least one rotation happens during the
  // test.
  RotatorOptions o = Small(dir.file("t.log"), 50, 10);
  o.MaxAgeDays = 1;
  Rotator r(o);
  ASSERT_TRUE(r.Write(Record(1)));
  ASSERT_TRUE(r.Write(Record(2)));
  r.Close();
  auto names = Names(dir.path());
  std::vector<std::string> others;
  for (const auto& n : names)
    if (!std::regex_match(n, std::regex("t-\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d\\.\\d{3}\\.log"))) others.push_back(n);
  EXPECT_EQ(others, (std::vector<std::string>{"other.log", "t-2000-01-01T00-00-00.log", "t-notes.log", "t.log"}));
  EXPECT_EQ(names.size(), others.size() + 1);  // plus the new backup
}

TEST(Rotator, UnusableDirectoryFailsQuietly) {
  TempDir dir;
  std::ofstream(dir.file("blocker")) << "x";
  Rotator r(Small(dir.file("blocker/logs/t.log"), 100, 1));
  EXPECT_FALSE(r.Write(Record(1)));
  EXPECT_FALSE(r.Write(Record(2)));
  r.Close();
}

TEST(Rotator, CheckFileReportsAnUnusablePath) {
  TempDir dir;
  std::ofstream(dir.file("blocker")) << "x";
  Config c;
  c.File = dir.file("blocker/logs/t.log");
  Status blocked = CheckFile(c);
  ASSERT_FALSE(blocked.ok());
  // The error names the step that failed and the path that blocked it, in the form "mkdir <path>:
  // not a directory".
  EXPECT_EQ(blocked.error().text(), "mkdir " + dir.file("blocker") + ": not a directory");
  c.File = dir.path();
  ASSERT_FALSE(CheckFile(c).ok());
  EXPECT_EQ(CheckFile(c).error().text(), "open " + dir.path() + ": is a directory");

  // On success CheckFile creates the missing parent directories and the file itself, as the exists
  // check shows.
  c.File = dir.file("new/logs/t.log");
  EXPECT_TRUE(CheckFile(c).ok());
  EXPECT_TRUE(std::filesystem::exists(c.File));
  c.File = "off";
  EXPECT_TRUE(CheckFile(c).ok());
}

TEST(Rotator, ConcurrentWritersLoseNothing) {
  TempDir dir;
  // Many rotations within one millisecond: every one must get its own backup.
  Rotator r(Small(dir.file("t.log"), 400, 100000));
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&r, t] {
      for (int i = 0; i < kEach; ++i) r.Write(Record(t * kEach + i));
    });
  for (auto& th : threads) th.join();
  r.Close();
  std::vector<bool> seen(kThreads * kEach);
  for (const auto& name : Names(dir.path())) {
    std::istringstream in(ReadAll(dir.file(name)));
    for (std::string line; std::getline(in, line);) {
      ASSERT_EQ(line.size(), 39u) << line;
      // The number starts after "record " and stoi stops at the first dot. at() throws on an
      // out-of-range number instead of writing past the vector.
      seen.at(std::stoi(line.substr(7))) = true;
    }
  }
  // A record is marked only once however often it is seen, so a duplicate cannot hide a lost
  // record.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), kThreads * kEach);
}

TEST(Backups, NamesRoundTrip) {
  SysTime t = SysTime(std::chrono::seconds(1714558830)) + std::chrono::milliseconds(456);  // 2024-05-01T10:20:30.456Z
  EXPECT_EQ(BackupName("/var/log/zentu.log", t), "/var/log/zentu-2024-05-01T10-20-30.456.log");
  // Without an extension, the timestamp is appended after a hyphen.
  EXPECT_EQ(BackupName("/var/log/trace", t), "/var/log/trace-2024-05-01T10-20-30.456");

  TempDir dir;
  // For a live file named x.gz, ".gz" is taken as its extension, so the compressed backup's name
  // ends in ".gz.gz".
  std::ofstream(BackupName(dir.file("x.gz"), t)) << "";
  std::ofstream(BackupName(dir.file("x.gz"), t + std::chrono::seconds(1)) + ".gz") << "";
  // ListBackups returns the newest backup first and marks compressed ones, even when the live
  // file's own name ends in .gz.
  auto list = ListBackups(dir.file("x.gz"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[0].Compressed);
  EXPECT_EQ(list[0].Time, t + std::chrono::seconds(1));
  EXPECT_FALSE(list[1].Compressed);
  EXPECT_EQ(list[1].Time, t);
}

}  // namespace
}  // namespace zentu::logx
