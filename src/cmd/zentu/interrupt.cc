#include "cmd/zentu/interrupt.h"

#include <pthread.h>
#include <signal.h>

#include <ctime>

namespace zentu::cli {
namespace {

sigset_t interruptSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

// The signals are blocked in this thread (and so in the waiter, which inherits the mask) and
// taken with sigtimedwait, so no handler runs in the middle of a curl call.
InterruptCancel::InterruptCancel() {
  sigset_t set = interruptSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  waiter_ = std::thread([this, set] {
    const timespec tick{0, 100 * 1000 * 1000};
    while (!done_) {
      if (sigtimedwait(&set, nullptr, &tick) > 0) {
        cancel_.Cancel();
        return;
      }
    }
  });
}

InterruptCancel::~InterruptCancel() {
  done_ = true;
  waiter_.join();
  sigset_t set = interruptSet();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace zentu::cli
