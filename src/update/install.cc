#include "update/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "base/env.h"
#include "base/format.h"
#include "base/os_error.h"

namespace zentu::update {
namespace {

// Go's LinkError form: "<op> <old> <new>: <reason>".
Error linkError(std::string_view op, const std::string& from, const std::string& to, int err) {
  return Error::System(Sprintf("%s %s %s: %s", op, from, to, ErrnoText(err)), std::error_code(err, std::generic_category()));
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Removes the file on every way out unless released.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  std::string path_;
};

// Creates "<dir>/<prefix><random number>" exclusively with owner-only permissions; never
// reuses an existing name.
Result<int> createExclusive(const std::string& dir, const std::string& prefix, std::string* path) {
  std::random_device rd;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    *path = JoinPath({dir, prefix + std::to_string(rd())});
    int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return PathError("open", *path, errno);
  }
  return PathError("open", *path, EEXIST);
}

// Makes renames in `dir` durable; a failure here changes nothing that is visible.
void syncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Sets the mode, syncs and closes `fd` (always closed on return).
Status closeFile(int fd, const std::string& path, mode_t mode) {
  auto fail = [&](std::string_view op, int err) {
    ::close(fd);
    return Status(PathError(op, path, err));
  };
  if (::fchmod(fd, mode) != 0) return fail("chmod", errno);
  // On disk before the rename, so a crash right after it never leaves an empty executable.
  if (::fsync(fd) != 0) return fail("sync", errno);
  if (::close(fd) != 0) return PathError("close", path, errno);
  return {};
}

}  // namespace

Status CopyFile(const std::string& src, const std::string& dst) {
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return PathError("open", src, errno);
  struct stat st;
  int statErr = ::fstat(in, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EISDIR;
  if (statErr) {
    ::close(in);
    return PathError("read", src, statErr);
  }
  std::string tmpPath;
  auto out = createExclusive(DirName(dst), ".zentu-copy-", &tmpPath);
  if (!out) {
    ::close(in);
    return out.error();
  }
  TempFile tmp(tmpPath);
  auto fail = [&](Error err) {
    ::close(in);
    ::close(*out);
    return Status(std::move(err));
  };
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(PathError("read", src, errno));
    }
    if (!writeAll(*out, std::string_view(buf, static_cast<size_t>(n)))) return fail(PathError("write", tmpPath, errno));
  }
  ::close(in);
  if (Status s = closeFile(*out, tmpPath, st.st_mode & 07777); !s) return s;
  if (::rename(tmpPath.c_str(), dst.c_str()) != 0) return linkError("rename", tmpPath, dst, errno);
  tmp.release();
  return {};
}

Status Install(const std::string& exePath, const std::function<Status(const WriteFn& write)>& fill) {
  const std::string dir = DirName(exePath);
  std::string tmpPath;
  auto fd = createExclusive(dir, ".zentu-update-", &tmpPath);
  if (!fd) return Errorf("không ghi được vào %s (cần quyền ghi): %w", dir, fd.error());
  TempFile tmp(tmpPath);
  const WriteFn write = [&](std::string_view data) -> Status {
    if (!writeAll(*fd, data)) return PathError("write", tmpPath, errno);
    return {};
  };
  if (Status filled = fill(write); !filled) {
    ::close(*fd);
    return filled;
  }
  if (Status s = closeFile(*fd, tmpPath, 0755); !s) return s;

  // The previous executable stays reachable as .bak without ever leaving its path.
  const std::string bak = exePath + ".bak";
  ::unlink(bak.c_str());
  if (::link(exePath.c_str(), bak.c_str()) != 0) {
    int linkErr = errno;
    if (Status s = CopyFile(exePath, bak); !s) {
      // Nothing has changed but a possibly removed old .bak; say why the backup failed.
      if (linkErr == ENOENT) return linkError("link", exePath, bak, linkErr);
      return s;
    }
  }
  if (::rename(tmpPath.c_str(), exePath.c_str()) != 0) return linkError("rename", tmpPath, exePath, errno);
  tmp.release();
  syncDir(dir);
  return {};
}

}  // namespace zentu::update
