/*
 * Builds and recognizes rotated-log names of the form prefix, stamp, extension; lists the matching
 * backups newest first; and prunes and compresses them. The stamp is UTC to the millisecond with
 * '-' in place of ':', and ParseStamp reverses that to read the time back. MillBackups relies on
 * the order from ListBackups: it walks from newest to oldest, so the count limit removes the
 * oldest backups.
 */
#include "logx/backups.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <optional>
#include <set>
#include <string_view>

#include "base/env.h"
#include "logx/gzip_file.h"

namespace zentu::logx {
namespace {

constexpr std::string_view kGzSuffix = ".gz";
// "2006-01-02T15-04-05.000": digits everywhere except these positions.
constexpr std::string_view kStampShape = "dddd-dd-ddTdd-dd-dd.ddd";

struct NameParts {
  std::string dir;
  std::string prefix;  // file name without its extension, plus '-'
  std::string ext;     // extension with its dot, or empty
};

// Only the last dot of the base name splits off the extension: "zentu.log" gives prefix "zentu-"
// and ext ".log", while "zentu" gives prefix "zentu-" and an empty ext.
NameParts SplitLogPath(const std::string& logPath) {
  NameParts p;
  size_t slash = logPath.rfind('/');
  std::string base = slash == std::string::npos ? logPath : logPath.substr(slash + 1);
  p.dir = DirName(logPath);
  size_t dot = base.rfind('.');
  if (dot != std::string::npos) {
    p.ext = base.substr(dot);
    base.resize(dot);
  }
  p.prefix = base + "-";
  return p;
}

std::optional<SysTime> ParseStamp(std::string_view s) {
  if (s.size() != kStampShape.size()) return std::nullopt;
  for (size_t i = 0; i < s.size(); ++i) {
    bool digit = s[i] >= '0' && s[i] <= '9';
    if (kStampShape[i] == 'd' ? !digit : s[i] != kStampShape[i]) return std::nullopt;
  }
  std::string rfc(s);
  // Positions 13 and 16 are the dashes after the hours and minutes; with ':' there and a trailing
  // 'Z', "2024-05-01T10-20-30.456" becomes "2024-05-01T10:20:30.456Z".
  rfc[13] = ':';
  rfc[16] = ':';
  rfc += 'Z';
  auto t = ParseRFC3339(rfc);
  if (!t) return std::nullopt;
  return *t;
}

std::optional<Backup> ParseBackup(const NameParts& parts, const std::string& name) {
  // The plain form is tried first; for "zentu-<stamp>.log.gz" the ".log" suffix fails the end
  // check, and the ".log.gz" try then matches.
  for (bool compressed : {false, true}) {
    std::string suffix = parts.ext + (compressed ? std::string(kGzSuffix) : "");
    if (name.size() < parts.prefix.size() + suffix.size()) continue;
    if (name.compare(0, parts.prefix.size(), parts.prefix) != 0) continue;
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    std::string_view stamp(name);
    stamp = stamp.substr(parts.prefix.size(), name.size() - parts.prefix.size() - suffix.size());
    if (auto t = ParseStamp(stamp)) return Backup{JoinPath({parts.dir, name}), *t, compressed};
  }
  return std::nullopt;
}

std::string Uncompressed(const Backup& b) {
  return b.Compressed ? b.Path.substr(0, b.Path.size() - kGzSuffix.size()) : b.Path;
}

}  // namespace

std::string BackupName(const std::string& logPath, SysTime t) {
  NameParts parts = SplitLogPath(logPath);
  auto ms = std::chrono::floor<std::chrono::milliseconds>(t);
  time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(ms));
  struct tm tmv;
  gmtime_r(&secs, &tmv);
  char stamp[40];
  strftime(stamp, sizeof stamp, "%Y-%m-%dT%H-%M-%S", &tmv);
  // Before the epoch the remainder is negative: for t = -0.5 s the floored second is 23:59:59, and
  // -500 + 1000 gives ".500".
  long milli = static_cast<long>((ms.time_since_epoch() % std::chrono::seconds(1)).count());
  if (milli < 0) milli += 1000;
  char frac[24];
  snprintf(frac, sizeof frac, ".%03ld", milli);
  return JoinPath({parts.dir, parts.prefix + stamp + frac + parts.ext});
}

std::vector<Backup> ListBackups(const std::string& logPath) {
  NameParts parts = SplitLogPath(logPath);
  std::vector<Backup> out;
  DIR* d = opendir(parts.dir.c_str());
  if (!d) return out;
  while (struct dirent* e = readdir(d)) {
    if (auto b = ParseBackup(parts, e->d_name)) out.push_back(std::move(*b));
  }
  closedir(d);
  std::sort(out.begin(), out.end(), [](const Backup& a, const Backup& b) {
    if (a.Time != b.Time) return a.Time > b.Time;
    // With equal times, a ".gz" path sorts before its plain twin, because the longer string
    // compares greater.
    return a.Path > b.Path;
  });
  return out;
}

void MillBackups(const std::string& logPath, const MillRules& rules, SysTime now) {
  std::vector<Backup> keep;
  std::set<std::string> counted;  // a backup and its compressed copy are one rotation
  // Limits below 1 are raised to 1, so the count rule never deletes the newest rotation and the
  // age window is at least one day.
  SysTime cutoff = now - std::chrono::hours(24) * std::max(rules.MaxAgeDays, 1);
  for (Backup& b : ListBackups(logPath)) {
    counted.insert(Uncompressed(b));
    // Counting by uncompressed path lets a backup and its .gz share one slot; with MaxBackups 2
    // and rotations A, B, C listed newest first, C's files are the first deleted.
    bool tooMany = counted.size() > static_cast<size_t>(std::max(rules.MaxBackups, 1));
    if (tooMany || b.Time < cutoff) {
      ::unlink(b.Path.c_str());
      continue;
    }
    keep.push_back(std::move(b));
  }
  if (!rules.Compress) return;
  for (const Backup& b : keep) {
    if (b.Compressed) continue;
    // An interrupted earlier attempt may have left a partial .gz: it is written again.
    if (GzipFile(b.Path, b.Path + std::string(kGzSuffix))) ::unlink(b.Path.c_str());
  }
}

}  // namespace zentu::logx
