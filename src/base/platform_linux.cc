/*
 * Linux versions of the platform helpers, built on POSIX calls and /proc. A failure gives "",
 * nullopt or false, or is ignored, and never becomes an error.
 */
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/resource.h>
#include <unistd.h>

#include "base/platform.h"

namespace zentu {

std::string OSArch() {
#if defined(__x86_64__)
  const char* arch = "amd64";
#elif defined(__aarch64__)
  const char* arch = "arm64";
#elif defined(__i386__)
  const char* arch = "386";
#elif defined(__arm__)
  const char* arch = "arm";
#else
  const char* arch = "unknown";
#endif
  return std::string("linux/") + arch;
}

std::string Hostname() {
  char buf[HOST_NAME_MAX + 1] = {};
  // The buffer starts zeroed and one byte is held back, so the name stays terminated even when
  // gethostname cuts it short without a terminator.
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

bool IsTerminal(int fd) { return isatty(fd) == 1; }

std::optional<std::string> ExecutablePath() {
  char buf[PATH_MAX];
  // readlink writes no terminator, so the string is built from the n bytes it returns.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

void RaiseOpenFileLimit() {
  struct rlimit rl;
  // The limit is raised only when the soft value is below the hard one; whether setrlimit succeeds
  // is not checked.
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}

bool OpenURLHandler(const std::string& url) {
  // The handler's chatter would mix into the command's output.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child's standard output and error go to /dev/null; its standard input is inherited.
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::string prog = "xdg-open";
  char* argv[] = {prog.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid;
  // posix_spawnp searches PATH for xdg-open and passes the current environment. The child is never
  // waited for, so success means only that it was started.
  int rc = posix_spawnp(&pid, prog.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0;
}

}  // namespace zentu
