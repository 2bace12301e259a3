// Naming and upkeep of rotated log files: "zentu.log" rotated at 2024-05-01 10:20:30.456 UTC
// becomes "zentu-2024-05-01T10-20-30.456.log" (plus ".gz" once compressed). The rotator names
// backups with these helpers and prunes and compresses them after each rotation.
#pragma once

#include <string>
#include <vector>

#include "base/time_text.h"

namespace zentu::logx {

struct Backup {
  std::string Path;
  SysTime Time;  // rotation time read back from the name
  bool Compressed = false;
};

// The backup name of `logPath` for a rotation at `t` (UTC, milliseconds).
std::string BackupName(const std::string& logPath, SysTime t);

// Backups of `logPath` found in its directory, newest first. Other files are ignored.
std::vector<Backup> ListBackups(const std::string& logPath);

struct MillRules {
  int MaxBackups = 1;  // rotated files kept (a file and its .gz count once)
  int MaxAgeDays = 1;  // older backups are deleted
  bool Compress = false;
};

// Deletes backups beyond the count (oldest first) and older than the age limit, then
// compresses the remaining uncompressed ones when asked. Failures are skipped silently.
void MillBackups(const std::string& logPath, const MillRules& rules, SysTime now);

}  // namespace zentu::logx
