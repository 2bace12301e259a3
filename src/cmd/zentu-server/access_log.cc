/*
 * Builds access-log lines and appends them. Open fixes the destination and the query keys to mask,
 * then calls Reopen. Reopen picks no output ("off"), standard output, or a file opened for append.
 * Line renders one record as ordered JSON, and Write sends that line to the current descriptor.
 */
#include "access_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "base/os_error.h"
#include "base/time_text.h"
#include "logx/mask_query.h"

namespace zentu::serverd {

Result<std::unique_ptr<AccessLog>> AccessLog::Open(const std::string& where, std::vector<std::string> maskKeys) {
  std::unique_ptr<AccessLog> log(new AccessLog());
  log->where_ = where;
  // An empty key list means the default keys from logx.
  log->keys_ = maskKeys.empty() ? logx::kDefaultMaskQueryKeys : std::move(maskKeys);
  if (auto st = log->Reopen(); !st) return st.error();
  return log;
}

AccessLog::~AccessLog() {
  // Descriptors 0 to 2 are the standard streams and are never closed; "stdout" uses 1, and "off"
  // leaves -1.
  if (fd_ > 2) ::close(fd_);
}

Status AccessLog::Reopen() {
  // fd_ stays -1, so Write drops every record.
  if (where_ == "off") return Status();
  if (where_ == "stdout") {
    fd_ = 1;
    return Status();
  }
  int fd = ::open(where_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) return Error("access log " + where_ + ": " + std::string(strerror(errno)));
  // The new file is opened before the old descriptor is closed, so a failed reopen goes on logging
  // to the old file.
  if (fd_ > 2) ::close(fd_);
  fd_ = fd;
  return Status();
}

std::string AccessLog::Line(const server::AccessRecord& r) const {
  nlohmann::ordered_json j = {
      {"time", FormatRFC3339(std::chrono::system_clock::now(), Zone::UTC, 3)},
      {"tunnel", r.Tunnel},
      {"client", r.Client},
      {"visitor", r.VisitorIP},
      {"scheme", r.Scheme},
      {"method", r.Method},
      {"target", r.Target.empty() ? "" : logx::MaskQuery(r.Target, keys_)},
      {"status", r.Status},
      {"bytes_in", r.BytesIn},
      {"bytes_out", r.BytesOut},
      {"duration_ms", std::llround(r.Seconds * 1000)},
  };
  return JSONText(j);
}

void AccessLog::Write(const server::AccessRecord& r) {
  if (fd_ < 0) return;
  std::string line = Line(r) + "\n";
  // One write per line, so lines of a shared file never interleave; a full disk loses lines,
  // never the service.
  for (size_t off = 0; off < line.size();) {
    ssize_t n = ::write(fd_, line.data() + off, line.size() - off);
    // A partial write continues from `off`; an interrupted write is retried; a zero return or any
    // other error drops the rest of the line.
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    off += static_cast<size_t>(n);
  }
}

}  // namespace zentu::serverd
