/*
 * Streams a file through zlib into a new gzip file in 64 KiB reads and deletes the output on any
 * failure.
 */
#include "logx/gzip_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <vector>

#include "base/os_error.h"

namespace zentu::logx {

Status GzipFile(const std::string& src, const std::string& dst) {
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return PathError("open", src, errno);
  int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    // errno is saved first because close may overwrite it.
    int err = errno;
    ::close(in);
    return PathError("open", dst, err);
  }
  gzFile gz = gzdopen(out, "wb");
  if (!gz) {
    ::close(out);
    ::close(in);
    ::unlink(dst.c_str());
    return Error("gzip " + dst + ": cannot start compression");
  }
  std::vector<char> buf(64 * 1024);
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    // A read interrupted by a signal is retried rather than treated as an error.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    // gzwrite returns the number of uncompressed bytes it took; anything short of n is a failure.
    if (gzwrite(gz, buf.data(), static_cast<unsigned>(n)) != static_cast<int>(n)) {
      ok = false;
      break;
    }
  }
  // gzclose flushes the trailer and closes `out`; a failure there means a truncated file.
  ok = gzclose(gz) == Z_OK && ok;
  ::close(in);
  if (!ok) {
    ::unlink(dst.c_str());
    return Error("gzip " + src + ": compression failed");
  }
  return {};
}

}  // namespace zentu::logx
