// One memory figure of a running process from /proc/<pid>/status, for tests that watch how
// much memory a zentu process takes.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

namespace zentu::testing {

// The value in KiB of a field such as "VmRSS" (resident now) or "VmHWM" (peak resident);
// 0 once the process is gone.
inline long ProcStatusKB(pid_t pid, const std::string& field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return 0;
}

}  // namespace zentu::testing
