// The size-rotating log file writer: appends records to the log file, renames it to a
// timestamped backup when the next write would pass the size limit, and prunes (and
// optionally gzips) the backups on a background thread. Built by NewRotator for the logger.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/result.h"
#include "logx/config.h"
#include "logx/writer.h"

namespace zentu::logx {

struct RotatorOptions {
  std::string Path;             // the log file, "~" already expanded
  int64_t MaxBytes = 1 << 20;   // rotate before a write would take the file past this size
  int MaxBackups = 1;           // rotated files kept
  int MaxAgeDays = 1;           // rotated files older than this are deleted
  bool Compress = false;        // gzip rotated files
};

class Rotator : public Writer {
 public:
  explicit Rotator(RotatorOptions opts);
  ~Rotator() override;
  Rotator(const Rotator&) = delete;
  Rotator& operator=(const Rotator&) = delete;

  // Opens the file at the first call; a write larger than the limit still goes out whole
  // (into a fresh file). False when the record was lost.
  bool Write(std::string_view data) override;
  // Closes the file and waits for pending backup upkeep. A later Write opens the file again.
  void Close();

  const RotatorOptions& options() const { return opts_; }

 private:
  bool openLocked(size_t nextWrite);
  bool rotateLocked();
  void requestMillLocked();
  void millLoop();
  void stopMillLocked();

  const RotatorOptions opts_;

  std::mutex mu_;  // guards the file and the upkeep thread's lifetime
  int fd_ = -1;
  int64_t size_ = 0;
  std::thread mill_;

  std::mutex millMu_;  // guards the flags the upkeep thread waits on
  std::condition_variable millCv_;
  bool millPending_ = false;
  bool millStop_ = false;
};

// The rotating writer for config.File, or nullptr when the file is disabled. The directory
// is created (0750) here; when that fails the writes fail later, silently.
std::shared_ptr<Rotator> NewRotator(const Config& config);

// Creates the directory and opens (creating) config.File for appending once, as the rotator
// will, so that a caller can report an unusable path instead of losing every record. OK when
// the file is off.
Status CheckFile(const Config& config);

}  // namespace zentu::logx
