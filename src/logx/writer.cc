/*
 * Writes to a file descriptor until every byte is written or write fails, and FdWriter's success
 * test compares that count with the input's size.
 */
#include "logx/writer.h"

#include <unistd.h>

#include <cerrno>

namespace zentu::logx {

size_t WriteAll(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

bool FdWriter::Write(std::string_view data) { return WriteAll(fd_, data) == data.size(); }

}  // namespace zentu::logx
