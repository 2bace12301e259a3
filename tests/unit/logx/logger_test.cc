/*
 * Exercises the Logger that New builds from a Config and an optional extra Writer; New also
 * returns a closer, which writes out anything still held. Capture stands in for that writer and
 * keeps each Write call as one element, so tests can count writes as well as read lines.
 * StderrOnly turns the file off and stderr on, so the capture is the only output. The tests cover
 * level filtering, line shape, With chains, held records, discarding, file paths and modes, and
 * writes from many threads.
 */
#include "logx/logger.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "env_guard.h"
#include "temp_dir.h"

namespace zentu::logx {
namespace {

using testing::EnvGuard;
using testing::TempDir;

// Collects what the logger writes, one Write call per element.
class Capture : public Writer {
 public:
  // The mutex lets writes() take a copy while another thread writes. Each view is copied into a
  // string before the call returns.
  bool Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    writes_.emplace_back(data);
    return true;
  }
  std::vector<std::string> writes() {
    std::lock_guard lock(mu_);
    return writes_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> writes_;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Config StderrOnly(std::string level, std::string format = "text") {
  Config c;
  c.File = "off";
  c.Level = std::move(level);
  c.Format = std::move(format);
  c.Stderr = true;
  return c;
}

TEST(Logger, LevelFilter) {
  struct {
    const char* level;
    std::vector<std::string> shown;
  } cases[] = {
      {"TRACE", {"DEBUG-4", "DEBUG", "INFO", "WARN", "ERROR"}},
      {"debug", {"DEBUG", "INFO", "WARN", "ERROR"}},
      {"nonsense", {"INFO", "WARN", "ERROR"}},
      {"warning", {"WARN", "ERROR"}},
      {"error", {"ERROR"}},
  };
  for (const auto& c : cases) {
    auto out = std::make_shared<Capture>();
    auto [log, closer] = New(StderrOnly(c.level), out);
    log.Trace("t");
    log.Debug("d");
    log.Info("i");
    log.Warn("w");
    log.Error("e");
    closer();
    std::vector<std::string> levels;
    for (const std::string& line : out->writes()) {
      std::smatch m;
      // Each write must be one whole text line with a level field; the capture group reads the
      // printed level.
      ASSERT_TRUE(std::regex_search(line, m, std::regex(" level=(\\S+) "))) << line;
      levels.push_back(m[1]);
    }
    EXPECT_EQ(levels, c.shown) << c.level;
    // Debug is enabled exactly when four or more levels were shown, that is at the debug and trace
    // settings.
    EXPECT_EQ(log.Enabled(Level::Debug), c.shown.size() >= 4) << c.level;
  }
}

TEST(Logger, TextLine) {
  auto out = std::make_shared<Capture>();
  auto [log, closer] = New(StderrOnly("info"), out);
  log.Info("tunnel.ready", {{"name", "web"}, {"url", "https://web.example.test"}, {"wait", std::chrono::seconds(90)}});
  auto lines = out->writes();
  ASSERT_EQ(lines.size(), 1u);
  std::regex shape(
      "time=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d) level=INFO msg=tunnel.ready "
      "name=web url=https://web.example.test wait=1m30s\n");
  EXPECT_TRUE(std::regex_match(lines[0], shape)) << lines[0];
}

TEST(Logger, JSONFormatIgnoresCase) {
  auto out = std::make_shared<Capture>();
  auto [log, closer] = New(StderrOnly("info", "JSON"), out);
  log.Warn("connection.lost", {{"err", Error("EOF")}, {"attempt", 3}});
  auto lines = out->writes();
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].back(), '\n');
  auto j = nlohmann::ordered_json::parse(lines[0]);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  // ordered_json keeps the record's key order: time, level and msg first, then the attrs in the
  // order given.
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "level", "msg", "err", "attempt"}));
  EXPECT_EQ(j["level"], "WARN");
  EXPECT_EQ(j["msg"], "connection.lost");
  EXPECT_EQ(j["err"], "EOF");
  EXPECT_EQ(j["attempt"], 3);
}

TEST(Logger, WithSharesOutputAndPrependsAttrs) {
  auto out = std::make_shared<Capture>();
  auto [log, closer] = New(StderrOnly("info"), out);
  Logger remote = log.With("remote", "home lab");
  Logger tunnel = remote.With({{"tunnel", "web"}, {"port", 8080}});
  tunnel.Info("stream.open", {{"from", "127.0.0.1:5000"}});
  log.Info("plain");
  auto lines = out->writes();
  ASSERT_EQ(lines.size(), 2u);
  // The chain adds remote, then tunnel and port, ahead of the call's own from, while log itself
  // gains none of them.
  EXPECT_NE(lines[0].find(" msg=stream.open remote=\"home lab\" tunnel=web port=8080 from=127.0.0.1:5000\n"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find(" msg=plain\n"), std::string::npos) << lines[1];
}

TEST(Logger, HeldRecordsGoOutTogetherInOrderWhenTheLastHoldEnds) {
  auto out = std::make_shared<Capture>();
  auto [log, closer] = New(StderrOnly("info"), out);
  Logger other = log.With("remote", "r");
  auto first = log.Hold();
  auto second = other.Hold();
  log.Info("one");
  other.Info("two");
  // second is still open, so all three records, from two loggers sharing one output, stay back.
  first.reset();
  log.Info("three");
  EXPECT_TRUE(out->writes().empty());
  second.reset();
  log.Info("four");  // nothing held any more: written at once
  auto writes = out->writes();
  // The three held records went out as one Write, in order, and four went out on its own.
  ASSERT_EQ(writes.size(), 2u);
  size_t one = writes[0].find("msg=one"), two = writes[0].find("msg=two"), three = writes[0].find("msg=three");
  EXPECT_TRUE(one < two && two < three && three != std::string::npos) << writes[0];
  EXPECT_NE(writes[1].find("msg=four"), std::string::npos);

  // A long burst does not pile up in memory.
  auto hold = log.Hold();
  // The hold covers 2000 lines of over 100 bytes each. More than two writes before the hold ends
  // shows that held output is released as it grows.
  for (int i = 0; i < 2000; ++i) log.Info("burst", {{"pad", std::string(100, 'x')}});
  EXPECT_GT(out->writes().size(), 2u);
  hold.reset();
  std::string all;
  for (const auto& w : out->writes()) all += w;
  size_t lines = 0;
  for (size_t at = 0; (at = all.find("msg=burst", at)) != std::string::npos; ++at) ++lines;
  // Every burst line arrives exactly once across the early writes and the final flush.
  EXPECT_EQ(lines, 2000u);
  EXPECT_EQ(Logger().Hold(), nullptr);

  // The end of the run writes what is still held.
  auto open = log.Hold();
  log.Info("last");
  size_t before = out->writes().size();
  closer();
  // closer writes the still-held record as one more Write, even though open is never reset.
  ASSERT_EQ(out->writes().size(), before + 1);
  EXPECT_NE(out->writes().back().find("msg=last"), std::string::npos);
}

TEST(Logger, NoOutputDiscards) {
  auto out = std::make_shared<Capture>();
  Config noStderr = StderrOnly("trace");
  noStderr.Stderr = false;
  auto [quiet, closeQuiet] = New(noStderr, out);
  quiet.Error("dropped");
  EXPECT_TRUE(out->writes().empty());
  // With no output at all, Enabled is false even at Error. Here stderr is off; below, the writer
  // is null; last, the logger is default-built.
  EXPECT_FALSE(quiet.Enabled(Level::Error));

  auto [none, closeNone] = New(StderrOnly("trace"), nullptr);
  EXPECT_FALSE(none.Enabled(Level::Error));
  none.With("k", 1).Error("dropped");
  closeNone();
  EXPECT_FALSE(Logger().Enabled(Level::Error));
}

TEST(Logger, FileUnderHome) {
  TempDir home;
  EnvGuard guard("HOME");
  setenv("HOME", home.path().c_str(), 1);
  Config c;
  c.File = "~/logs/t.log";
  // A leading ~/ expands against HOME, and the missing logs directory is created. The checks
  // expect it at 0750 and the file at 0600.
  auto [log, closer] = New(c, nullptr);
  log.Info("hello", {{"n", 1}});
  closer();
  std::string got = ReadAll(home.file("logs/t.log"));
  EXPECT_NE(got.find(" level=INFO msg=hello n=1\n"), std::string::npos) << got;
  struct stat st;
  ASSERT_EQ(stat(home.file("logs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  ASSERT_EQ(stat(home.file("logs/t.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Logger, LoneTildeIsAFileName) {
  TempDir dir;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  Config c;
  c.File = "~";
  auto [log, closer] = New(c, nullptr);
  log.Info("hello");
  closer();
  // A lone ~ is not expanded, so the file named ~ lands in the working directory.
  std::string got = ReadAll(dir.file("~"));
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_NE(got.find("msg=hello"), std::string::npos);
}

TEST(Logger, UnusableFileIsSilentAndOtherOutputsStillWrite) {
  TempDir dir;
  std::ofstream(dir.file("blocker")) << "a file where a directory must be";
  auto out = std::make_shared<Capture>();
  Config c = StderrOnly("info");
  c.File = dir.file("blocker/logs/t.log");
  auto [log, closer] = New(c, out);
  log.Info("one");
  log.Info("two");
  closer();
  // The blocked file path fails quietly, the capture still gets both records, and nothing is
  // created at that path.
  EXPECT_EQ(out->writes().size(), 2u);
  struct stat st;
  EXPECT_NE(stat(c.File.c_str(), &st), 0);
}

TEST(Logger, ConcurrentRecordsStayWhole) {
  TempDir dir;
  Config c;
  c.File = dir.file("t.log");
  c.Format = "json";
  auto [log, closer] = New(c, nullptr);
  constexpr int kThreads = 8, kEach = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log = log, t] {
      Logger mine = log.With("thread", t);
      for (int i = 0; i < kEach; ++i) mine.Info("tick", {{"i", i}, {"pad", std::string(50 + i % 40, 'x')}});
    });
  }
  for (auto& th : threads) th.join();
  closer();
  std::istringstream lines(ReadAll(c.File));
  std::vector<int> perThread(kThreads);
  for (std::string line; std::getline(lines, line);) {
    // Eight threads of 400 records with varying padding share one file. Each line must parse as
    // JSON and each thread's count must reach 400, so no record is split or lost.
    auto j = nlohmann::json::parse(line);  // throws on a torn line
    ++perThread.at(j["thread"].get<int>());
  }
  for (int n : perThread) EXPECT_EQ(n, kEach);
}

}  // namespace
}  // namespace zentu::logx
