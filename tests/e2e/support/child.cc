/*
 * Runs a program in the background with stdin from /dev/null and stdout and stderr in files, so a
 * test can poll what it has written so far through Out and Err. Its exit status is collected once
 * by a non-blocking waitpid in Running and cached in status_. Signal, Wait and the destructor all
 * check that cache, so a reaped pid is never signalled again.
 */
#include "child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

namespace zentu::testing {

Child::Child(const std::string& program, const std::vector<std::string>& args, const ProcessOptions& opts,
             const std::string& dir, const std::string& name)
    : outPath_(dir + "/" + name + ".out"), errPath_(dir + "/" + name + ".err") {
  SpawnArgs sa(program, args, opts);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Each descriptor is opened in the child; O_TRUNC empties a file left by an earlier Child of the
  // same name, so old output can't satisfy a wait.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!opts.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd.c_str());
  // posix_spawn, not posix_spawnp: program must be a path, since PATH is not searched.
  int rc = posix_spawn(&pid_, program.c_str(), &fa, nullptr, sa.argv.data(), sa.envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("spawn " + program + ": " + strerror(rc));
}

Child::~Child() {
  if (Running()) {
    kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(10));
  }
}

bool Child::WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // cond is tried before the deadline is checked, so a zero timeout still tests it once; between
    // tries the loop sleeps 20 ms.
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool Child::WaitOut(const std::string& text, std::chrono::milliseconds timeout) const {
  return WaitFor([&] { return Out().find(text) != std::string::npos; }, timeout);
}

std::string Child::WaitOutGroup(const std::regex& re, std::chrono::milliseconds timeout) const {
  std::string found;
  WaitFor(
      [&] {
        std::smatch m;
        std::string out = Out();
        if (!std::regex_search(out, m, re)) return false;
        found = m[1];
        return true;
      },
      timeout);
  return found;
}

bool Child::WaitErr(const std::string& text, std::chrono::milliseconds timeout) const {
  return WaitFor([&] { return Err().find(text) != std::string::npos; }, timeout);
}

void Child::Signal(int sig) const {
  // Once reaped, the pid may belong to another process, so nothing is sent after status_ is set.
  if (!status_) kill(pid_, sig);
}

bool Child::Running() {
  if (status_) return false;
  int st = 0;
  if (waitpid(pid_, &st, WNOHANG) == pid_) {
    // A death by signal maps to 128 plus its number, e.g. SIGKILL (9) gives 137.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

std::optional<int> Child::Wait(std::chrono::milliseconds timeout) {
  WaitFor([&] { return !Running(); }, timeout);
  return status_;
}

}  // namespace zentu::testing
