/*
 * Turns SIGINT, SIGTERM, SIGHUP and SIGWINCH into bytes on a non-blocking self-pipe. The handler
 * writes the signal number as one byte, then calls the handler that was installed before it. Only
 * one SignalWatch may exist at a time, marked by gWriteFd. Its destructor puts back the handlers
 * it replaced, and Drain returns the numbers queued since the last call.
 */
#include "term/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/os_error.h"

namespace zentu::term {
namespace {

constexpr int kWatched[] = {SIGINT, SIGTERM, SIGHUP, SIGWINCH};

// Atomic so the handler can read it without a lock; -1 means nothing is watching.
std::atomic<int> gWriteFd{-1};
struct sigaction gPrevious[NSIG];
bool gInstalled[NSIG];

void onSignal(int sig, siginfo_t* info, void* context) {
  // errno is saved because write may change it under the code the signal interrupted.
  int savedErrno = errno;
  int fd = gWriteFd.load();
  if (fd >= 0) {
    unsigned char b = static_cast<unsigned char>(sig);
    (void)!::write(fd, &b, 1);  // a full pipe already holds a wake-up
  }
  const struct sigaction& prev = gPrevious[sig];
  if (prev.sa_flags & SA_SIGINFO) {
    if (prev.sa_sigaction) prev.sa_sigaction(sig, info, context);
  } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN && prev.sa_handler != nullptr) {
    prev.sa_handler(sig);
  }
  errno = savedErrno;
}

}  // namespace

Result<std::unique_ptr<SignalWatch>> SignalWatch::Install() {
  if (gWriteFd.load() >= 0) return Error("terminal: signals are already watched");
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return Error("terminal: pipe: " + ErrnoText(errno));
  std::unique_ptr<SignalWatch> w(new SignalWatch(fds[0], fds[1]));
  gWriteFd.store(fds[1]);
  for (int sig : kWatched) {
    struct sigaction prev {};
    ::sigaction(sig, nullptr, &prev);
    gInstalled[sig] = false;
    // A signal the process already ignores stays ignored, such as SIGHUP under nohup. SIGWINCH is
    // always watched, because resize messages depend on it.
    if (sig != SIGWINCH && !(prev.sa_flags & SA_SIGINFO) && prev.sa_handler == SIG_IGN) continue;
    gPrevious[sig] = prev;
    struct sigaction act {};
    act.sa_sigaction = onSignal;
    act.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&act.sa_mask);
    ::sigaction(sig, &act, nullptr);
    gInstalled[sig] = true;
  }
  return w;
}

SignalWatch::~SignalWatch() {
  for (int sig : kWatched)
    if (gInstalled[sig]) ::sigaction(sig, &gPrevious[sig], nullptr);
  // The handlers are put back before the descriptor is cleared and the pipe closed.
  gWriteFd.store(-1);
  ::close(writeFd_);
  ::close(readFd_);
}

std::vector<int> SignalWatch::Drain() {
  std::vector<int> out;
  unsigned char buf[64];
  for (;;) {
    ssize_t n = ::read(readFd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // An empty pipe fails with EAGAIN and ends the drain, as does a closed one.
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

bool EndsProgram(int sig) { return sig == SIGINT || sig == SIGTERM || sig == SIGHUP; }

const char* SignalName(int sig) {
  switch (sig) {
    case SIGINT: return "interrupt";
    case SIGTERM: return "terminated";
    case SIGHUP: return "hangup";
    case SIGWINCH: return "window changed";
    default: return "signal";
  }
}

}  // namespace zentu::term
