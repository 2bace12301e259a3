/*
 * A once-only cancel flag guarded by one mutex; waiters sleep on its condition variable and
 * registered callbacks run once when it is raised.
 */
#include "base/cancel.h"

namespace zentu {

void CancelSignal::Cancel() {
  std::vector<std::function<void()>> run;
  {
    std::lock_guard lock(mu_);
    if (cancelled_) return;
    cancelled_ = true;
    run.swap(callbacks_);
  }
  cv_.notify_all();
  // Callbacks run after the lock is released, so they may call back into the signal.
  for (auto& fn : run) fn();
}

bool CancelSignal::Cancelled() const {
  std::lock_guard lock(mu_);
  return cancelled_;
}

bool CancelSignal::WaitFor(std::chrono::milliseconds d) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, d, [&] { return cancelled_; });
}

void CancelSignal::OnCancel(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (!cancelled_) {
      callbacks_.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

}  // namespace zentu
