// An advisory lock on a lock file, held for the life of the object. Serialises the
// read-modify-write cycles of the state files across processes (two `login` runs at once).
#pragma once

#include <string>

namespace zentu {

class FileLock {
 public:
  // Blocks until the lock on `path` (created 0600 when missing) is held. When the file cannot
  // be opened the lock is not held and `held()` is false; callers go on without it.
  explicit FileLock(const std::string& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace zentu
