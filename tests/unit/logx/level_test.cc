/*
 * Checks level names and numbers, Config defaults and the file switch, and ExpandHome. Named
 * levels sit four apart, from DEBUG at -4 to ERROR at 8, with TRACE at -8. Names match without
 * regard to case.
 */
#include "logx/level.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "logx/config.h"
#include "env_guard.h"
#include "logx/expand_home.h"

namespace zentu::logx {
namespace {

TEST(Level, ParseAndPrint) {
  struct {
    const char* name;
    int number;
    const char* printed;
  } cases[] = {
      {"error", 8, "ERROR"}, {"WARN", 4, "WARN"},    {"Warning", 4, "WARN"},   {"info", 0, "INFO"},
      {"", 0, "INFO"},       {"verbose", 0, "INFO"}, {"debug", -4, "DEBUG"}, {"TRACE", -8, "DEBUG-4"},
  };
  // ParseLevel falls back to INFO for unknown or empty names, so only IsLevelName tells them apart
  // from a real info.
  for (const auto& c : cases) {
    Level l = ParseLevel(c.name);
    EXPECT_EQ(static_cast<int>(l), c.number) << c.name;
    EXPECT_EQ(LevelString(l), c.printed) << c.name;
  }
}

TEST(Level, KnownNames) {
  for (const char* name : {"error", "WARN", "Warning", "info", "debug", "TRACE"}) EXPECT_TRUE(IsLevelName(name)) << name;
  for (const char* name : {"", "verbose", "warn ", "inf"}) EXPECT_FALSE(IsLevelName(name)) << name;
}

TEST(Level, BetweenNamedLevels) {
  // A value between names prints as the nearest named level below plus the gap. For example, 7 is
  // WARN (4) plus 3, and -1 is DEBUG (-4) plus 3.
  EXPECT_EQ(LevelString(static_cast<Level>(2)), "INFO+2");
  EXPECT_EQ(LevelString(static_cast<Level>(-1)), "DEBUG+3");
  EXPECT_EQ(LevelString(static_cast<Level>(7)), "WARN+3");
  EXPECT_EQ(LevelString(static_cast<Level>(12)), "ERROR+4");
}

TEST(Config, Defaults) {
  Config c;
  c.MaxSizeMB = 0;
  c.MaxFiles = -3;
  // Defaults fills empty strings and replaces zero or negative sizes and counts; values already
  // set, as in kept below, stay.
  c.Defaults();
  EXPECT_EQ(c.Level, "info");
  EXPECT_EQ(c.Format, "text");
  EXPECT_EQ(c.MaxSizeMB, 10);
  EXPECT_EQ(c.MaxFiles, 5);
  EXPECT_EQ(c.MaxAgeDays, 7);

  Config kept{"/x.log", "debug", "json", 2, 3, 4, false, false};
  kept.Defaults();
  EXPECT_EQ(kept.Level, "debug");
  EXPECT_EQ(kept.Format, "json");
  EXPECT_EQ(kept.MaxSizeMB, 2);
  EXPECT_EQ(kept.MaxFiles, 3);
  EXPECT_EQ(kept.MaxAgeDays, 4);
}

TEST(Config, FileEnabled) {
  Config c;
  for (const char* file : {"/var/log/z.log", "~", "OFF"}) {
    c.File = file;
    // Only the exact lowercase off and the empty string turn the file off; OFF and a lone ~ are
    // file names.
    EXPECT_TRUE(c.FileEnabled()) << file;
  }
  for (const char* file : {"off", ""}) {
    c.File = file;
    EXPECT_FALSE(c.FileEnabled()) << file;
  }
}

TEST(ExpandHome, OnlyLeadingTildeSlash) {
  testing::EnvGuard guard("HOME");
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(ExpandHome("~/logs/t.log"), "/home/u/logs/t.log");
  EXPECT_EQ(ExpandHome("~"), "~");
  EXPECT_EQ(ExpandHome("~bob/t.log"), "~bob/t.log");
  EXPECT_EQ(ExpandHome("/var/~/t.log"), "/var/~/t.log");
  EXPECT_EQ(ExpandHome("logs/t.log"), "logs/t.log");
}

}  // namespace
}  // namespace zentu::logx
