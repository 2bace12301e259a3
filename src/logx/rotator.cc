#include "logx/rotator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/env.h"
#include "base/fs.h"
#include "base/os_error.h"
#include "logx/backups.h"
#include "logx/expand_home.h"

namespace zentu::logx {
namespace {

constexpr mode_t kLogDirMode = 0750;
constexpr mode_t kLogFileMode = 0600;
// Rotations within one millisecond would share a backup name; later ones move on by a
// millisecond instead of overwriting a backup. Bounded so a strange directory cannot stall us.
constexpr int kMaxNameTries = 1000;

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

Rotator::Rotator(RotatorOptions opts) : opts_(std::move(opts)) {}

Rotator::~Rotator() { Close(); }

bool Rotator::Write(std::string_view data) {
  std::lock_guard lock(mu_);
  if (fd_ < 0 && !openLocked(data.size())) return false;
  if (size_ > 0 && size_ + static_cast<int64_t>(data.size()) > opts_.MaxBytes && !rotateLocked()) return false;
  size_t n = WriteAll(fd_, data);
  size_ += static_cast<int64_t>(n);
  return n == data.size();
}

void Rotator::Close() {
  // Held across the join so that no write can start a new upkeep thread meanwhile.
  std::lock_guard lock(mu_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
  stopMillLocked();
}

bool Rotator::openLocked(size_t nextWrite) {
  // The directory may have gone since NewRotator; a failure shows as a failed open.
  (void)MkdirAll(DirName(opts_.Path), kLogDirMode);
  int fd = ::open(opts_.Path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kLogFileMode);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  size_ = st.st_size;
  if (size_ > 0 && size_ + static_cast<int64_t>(nextWrite) > opts_.MaxBytes) return rotateLocked();
  return true;
}

bool Rotator::rotateLocked() {
  ::close(fd_);
  fd_ = -1;
  size_ = 0;
  SysTime t = std::chrono::system_clock::now();
  std::string backup = BackupName(opts_.Path, t);
  for (int i = 0; i < kMaxNameTries && (Exists(backup) || Exists(backup + ".gz")); ++i) {
    t += std::chrono::milliseconds(1);
    backup = BackupName(opts_.Path, t);
  }
  // When the rename fails the old file is reopened for appending: it grows past the limit
  // rather than losing what it holds.
  bool renamed = ::rename(opts_.Path.c_str(), backup.c_str()) == 0;
  int fd = ::open(opts_.Path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kLogFileMode);
  if (fd < 0) return false;
  struct stat st;
  fd_ = fd;
  size_ = ::fstat(fd, &st) == 0 ? st.st_size : 0;
  if (renamed) requestMillLocked();
  return true;
}

void Rotator::requestMillLocked() {
  if (!mill_.joinable()) {
    millStop_ = false;
    mill_ = std::thread([this] { millLoop(); });
  }
  std::lock_guard lock(millMu_);
  millPending_ = true;
  millCv_.notify_one();
}

void Rotator::millLoop() {
  MillRules rules{opts_.MaxBackups, opts_.MaxAgeDays, opts_.Compress};
  std::unique_lock lock(millMu_);
  for (;;) {
    millCv_.wait(lock, [this] { return millPending_ || millStop_; });
    if (millPending_) {
      millPending_ = false;
      lock.unlock();
      MillBackups(opts_.Path, rules, std::chrono::system_clock::now());
      lock.lock();
      continue;
    }
    return;  // stop requested and nothing pending
  }
}

void Rotator::stopMillLocked() {
  if (!mill_.joinable()) return;
  {
    std::lock_guard lock(millMu_);
    millStop_ = true;
    millCv_.notify_one();
  }
  mill_.join();
}

std::shared_ptr<Rotator> NewRotator(const Config& config) {
  if (!config.FileEnabled()) return nullptr;
  RotatorOptions opts;
  opts.Path = ExpandHome(config.File);
  opts.MaxBytes = int64_t{std::max(config.MaxSizeMB, 1)} * 1024 * 1024;
  opts.MaxBackups = std::max(config.MaxFiles, 1);
  opts.MaxAgeDays = std::max(config.MaxAgeDays, 1);
  opts.Compress = config.Compress;
  (void)MkdirAll(DirName(opts.Path), kLogDirMode);
  return std::make_shared<Rotator>(std::move(opts));
}

Status CheckFile(const Config& config) {
  if (!config.FileEnabled()) return {};
  const std::string path = ExpandHome(config.File);
  if (Status made = MkdirAll(DirName(path), kLogDirMode); !made) return made;
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kLogFileMode);
  if (fd < 0) return PathError("open", path, errno);
  ::close(fd);
  return {};
}

}  // namespace zentu::logx
