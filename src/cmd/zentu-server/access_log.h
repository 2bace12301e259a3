// The access log: one JSON line per visitor connection (time, tunnel, client, visitor
// address, method, target with its query masked, status, bytes, duration), to standard output
// or appended to a file that is opened again on SIGHUP (for log rotation).
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "server/hooks.h"

namespace zentu::serverd {

class AccessLog {
 public:
  // "stdout", "off" or a file path.
  static Result<std::unique_ptr<AccessLog>> Open(const std::string& where, std::vector<std::string> maskKeys);
  ~AccessLog();

  // The line of one record, without its line feed.
  std::string Line(const server::AccessRecord& r) const;
  void Write(const server::AccessRecord& r);
  // Opens the file again (after a rotation moved it away).
  Status Reopen();

 private:
  AccessLog() = default;
  std::string where_;
  std::vector<std::string> keys_;
  int fd_ = -1;
};

}  // namespace zentu::serverd
