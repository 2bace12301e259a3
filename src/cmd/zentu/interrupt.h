// A cancel signal raised by Ctrl+C or a termination signal, for commands that block in a
// network call on the main thread (login's wait for approval). Scoped: the signals' earlier
// handling comes back when it ends.
#pragma once

#include <atomic>
#include <thread>

#include "base/cancel.h"

namespace zentu::cli {

class InterruptCancel {
 public:
  InterruptCancel();
  ~InterruptCancel();
  InterruptCancel(const InterruptCancel&) = delete;
  InterruptCancel& operator=(const InterruptCancel&) = delete;

  const CancelSignal& signal() const { return cancel_; }

 private:
  CancelSignal cancel_;
  std::atomic<bool> done_{false};
  std::thread waiter_;
};

}  // namespace zentu::cli
