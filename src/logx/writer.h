// Destination of encoded log lines: the rotating file, a standard-error writer supplied by the
// caller, or a test's buffer. The logger hands each whole line to Write in one call.
#pragma once

#include <cstddef>
#include <string_view>

namespace zentu::logx {

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of `data`; false when it (or part of it) was lost. Never throws.
  virtual bool Write(std::string_view data) = 0;
};

// Writes as much of `data` to `fd` as the system takes (retrying short writes and EINTR);
// returns the number of bytes written.
size_t WriteAll(int fd, std::string_view data);

// Writes to a file descriptor it does not own (for example 2, standard error).
class FdWriter : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  bool Write(std::string_view data) override;

 private:
  int fd_;
};

}  // namespace zentu::logx
