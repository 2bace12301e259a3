/*
 * Starts programs with posix_spawn from a SpawnArgs holding the argument and environment vectors;
 * RunProcess collects all output through pipes until the program exits, while Child uses the same
 * vectors for background runs. TempDir gives each test a directory removed at its end, and
 * ReadText and WriteText move whole files in and out of it.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zentu::testing {

SpawnArgs::SpawnArgs(const std::string& program, const std::vector<std::string>& args, const ProcessOptions& opts) {
  std::map<std::string, std::string> env;
  // Only these variables come through from the parent; the sanitizer options stay so instrumented
  // builds keep their settings.
  for (const char* keep : {"PATH", "HOME", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = getenv(keep)) env[keep] = v;
  for (const auto& [k, v] : opts.env) {
    // A value sets the variable, std::nullopt removes it, even from the kept base.
    if (v) env[k] = *v;
    else env.erase(k);
  }
  for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
  // The pointers are taken only after envText is complete, since growing the vector could move the
  // strings they point into.
  for (auto& s : envText) envp.push_back(s.data());
  envp.push_back(nullptr);
  // argv[0] is the program path itself.
  argText.push_back(program);
  argText.insert(argText.end(), args.begin(), args.end());
  for (auto& s : argText) argv.push_back(s.data());
  argv.push_back(nullptr);
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& opts) {
  int inPipe[2], outPipe[2], errPipe[2];
  // The pipes are close-on-exec so no stray copy stays open in the child; dup2 onto 0, 1 and 2
  // clears that flag for the copies it makes.
  if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");

  SpawnArgs sa(program, args, opts);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  if (!opts.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd.c_str());
  pid_t pid;
  int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, sa.argv.data(), sa.envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent closes the child's ends, so its reads see end of file once the child and any
  // descendants holding the pipes have closed them.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) throw std::runtime_error("spawn " + program + ": " + strerror(rc));

  // Feed stdin, then read both outputs until they close or the time limit passes.
  signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  // With no input the child reads end of file at once.
  if (opts.stdinText.empty()) close(inPipe[1]), inPipe[1] = -1;
  ProcessResult res;
  auto deadline = std::chrono::steady_clock::now() + opts.timeout;
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen || inPipe[1] >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // At the deadline the child is killed, and the waitpid below reaps it, giving status 137.
      kill(pid, SIGKILL);
      break;
    }
    pollfd fds[3];
    int n = 0;
    if (outOpen) fds[n++] = {outPipe[0], POLLIN, 0};
    if (errOpen) fds[n++] = {errPipe[0], POLLIN, 0};
    if (inPipe[1] >= 0) fds[n++] = {inPipe[1], POLLOUT, 0};
    // An interrupted poll just goes round the loop again.
    if (poll(fds, n, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == inPipe[1]) {
        ssize_t w = write(inPipe[1], opts.stdinText.data() + written, opts.stdinText.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // After a short write the rest waits for the next POLLOUT; a failed write, such as EPIPE
        // when the child stopped reading, closes its stdin.
        if (w < 0 || written == opts.stdinText.size()) close(inPipe[1]), inPipe[1] = -1;
        continue;
      }
      char buf[65536];
      // read returns 0 at end of file, also after POLLHUP, and that marks the stream closed.
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      std::string& sink = fds[i].fd == outPipe[0] ? res.out : res.err;
      if (r > 0) sink.append(buf, static_cast<size_t>(r));
      else (fds[i].fd == outPipe[0] ? outOpen : errOpen) = false;
    }
  }
  if (inPipe[1] >= 0) close(inPipe[1]);
  close(outPipe[0]);
  close(errPipe[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  res.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return res;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "zentu-test-XXXXXX").string();
  // mkdtemp replaces the X's in place and creates the directory.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Errors are ignored so the destructor never throws.
  std::filesystem::remove_all(path_, ec);
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace zentu::testing
