/*
 * Reads and writes whole files and creates directory trees, reporting failures through PathError
 * with the operation and the path the caller gave. WriteFileAtomic resolves symlinks with
 * ResolveLinks, writes a hidden temporary file beside the target with WriteAll, flushes it and
 * renames it over the target, so readers see either the old or the new contents. ReadFile caps how
 * much it reads, and MkdirAll creates missing parents before the child.
 */
#include "base/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/env.h"
#include "base/os_error.h"

namespace zentu {
namespace {

// Follows a chain of symlinks at `path` so that the final target is replaced, not the link.
std::string ResolveLinks(const std::string& path) {
  std::string cur = path;
  // At most 40 links are followed; a missing or non-link path ends the walk, so a dangling link
  // gets the new file created at its target.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return cur;
    char buf[PATH_MAX];
    ssize_t n = readlink(cur.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return cur;
    std::string target(buf, static_cast<size_t>(n));
    // A relative link target is resolved against the directory holding the link.
    cur = target.front() == '/' ? target : JoinPath({DirName(cur), target});
  }
  return cur;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      // Interrupted writes are retried, and short writes continue from where they stopped.
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode, ModePolicy policy) {
  const std::string target = ResolveLinks(path);
  const std::string dir = DirName(target);
  mode_t finalMode = mode;
  struct stat st;
  if (stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return PathError("open", path, EISDIR);
    // 07777 keeps the setuid, setgid and sticky bits along with the permissions.
    if (policy == ModePolicy::KeepExisting) finalMode = st.st_mode & 07777;
  }
  size_t slash = target.rfind('/');
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // The temporary file sits in the target's directory so the rename stays on one file system.
  std::string tmpl = JoinPath({dir, "." + base + ".tmp-XXXXXX"});
  int fd = mkstemp(tmpl.data());
  if (fd < 0) return PathError("open", path, errno);
  auto fail = [&](int err) {
    close(fd);
    unlink(tmpl.c_str());
    return Status(PathError("write", path, err));
  };
  if (fchmod(fd, finalMode) != 0) return fail(errno);
  if (!WriteAll(fd, data)) return fail(errno);
  // Data reaches the disk before the rename, so the name never points at unwritten contents.
  if (fsync(fd) != 0) return fail(errno);
  if (close(fd) != 0) {
    int err = errno;
    unlink(tmpl.c_str());
    return PathError("write", path, err);
  }
  if (rename(tmpl.c_str(), target.c_str()) != 0) {
    int err = errno;
    unlink(tmpl.c_str());
    return PathError("rename", path, err);
  }
  // Make the rename itself durable.
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A failure to open or flush the directory does not fail the write; the file is already in
  // place.
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return {};
}

Result<std::string> ReadFile(const std::string& path, size_t maxBytes) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return PathError("open", path, errno);
  struct stat st;
  // Opening a directory read-only succeeds, so it is rejected here with EISDIR.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    return PathError("read", path, EISDIR);
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      return PathError("read", path, err);
    }
    if (n == 0) break;
    // EFBIG as soon as the total would pass maxBytes, before that chunk is kept.
    if (out.size() + static_cast<size_t>(n) > maxBytes) {
      close(fd);
      return PathError("read", path, EFBIG);
    }
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

bool IsNotExist(const Error& err) { return asSystem(err) == std::errc::no_such_file_or_directory; }

Status MkdirAll(const std::string& path, mode_t mode) {
  if (path.empty()) return {};
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return PathError("mkdir", path, ENOTDIR);
  }
  std::string parent = DirName(path);
  // Recursion stops at ".", "/" or when DirName no longer shortens the path.
  if (parent != path && parent != "." && parent != "/") {
    Status s = MkdirAll(parent, mode);
    if (!s) return s;
  }
  // EEXIST is accepted since another process may create the directory in between.
  if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return PathError("mkdir", path, errno);
  return {};
}

}  // namespace zentu
