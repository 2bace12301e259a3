/*
 * Starts a child with posix_spawn and redirects its standard output into a pipe whose read end the
 * object keeps. ReadLine takes bytes from that pipe, and Wait polls waitpid until the child exits
 * or a deadline passes, killing it after the deadline. The destructor reaps the child if Wait was
 * never called and closes the pipe.
 */
#include "peer_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

extern char** environ;

namespace zentu::yamux::interop {

PeerProcess::PeerProcess(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These actions run in the child only: the write end becomes its standard output, and both
  // original pipe descriptors are closed there.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end, so ReadLine can see end-of-file once the child's standard
  // output closes.
  close(fds[1]);
  out_ = fds[0];
  if (rc != 0) {
    close(out_);
    throw std::runtime_error("cannot start " + argv[0]);
  }
}

PeerProcess::~PeerProcess() {
  // A zero limit means a child that is still running is killed and reaped at once.
  if (!reaped_) Wait(std::chrono::milliseconds(0));
  if (out_ >= 0) close(out_);
}

// Reads one byte per call, so nothing past the line feed is taken from the pipe. End-of-file or an
// error before any byte gives an empty line.
std::string PeerProcess::ReadLine() {
  std::string line;
  char c;
  while (read(out_, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

int PeerProcess::Wait(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    // WNOHANG lets the loop check the deadline between 10 ms sleeps.
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      // After SIGKILL, the blocking waitpid reaps the child.
      waitpid(pid_, &status, 0);
      reaped_ = true;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  reaped_ = true;
  // A child ended by a signal also reports -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zentu::yamux::interop
