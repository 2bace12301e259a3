// The signals that a full-screen program must see: SIGINT, SIGTERM and SIGHUP end it, so that
// the terminal is put back before the process goes on, and SIGWINCH reports a new window size.
// Each signal is written to a pipe that the loop of the runtime polls.
#pragma once

#include <memory>
#include <vector>

#include "base/result.h"

namespace zentu::term {

class SignalWatch {
 public:
  // Installs the handlers. A handler that was installed before for one of these signals is
  // still called after ours (the run's own signal handling keeps working); a signal that was
  // ignored stays ignored. Only one watch may exist at a time.
  static Result<std::unique_ptr<SignalWatch>> Install();
  // Puts the previous handlers back.
  ~SignalWatch();

  // Readable when a signal has arrived.
  int fd() const { return readFd_; }
  // The signals that arrived since the last call, in order.
  std::vector<int> Drain();

  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

 private:
  SignalWatch(int readFd, int writeFd) : readFd_(readFd), writeFd_(writeFd) {}
  int readFd_;
  int writeFd_;
};

// True for the signals that end the program (SIGINT, SIGTERM, SIGHUP).
bool EndsProgram(int sig);
// "interrupt", "terminated", "hangup", "window changed".
const char* SignalName(int sig);

}  // namespace zentu::term
