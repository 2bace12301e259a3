// A run-wide cancellation signal for code on plain threads (the displays, prompts): set once,
// observed by polling or by waiting with a time limit. Coroutines use Asio's cancellation.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace zentu {

class CancelSignal {
 public:
  // Raises the signal (only the first call counts) and runs the registered callbacks.
  void Cancel();
  bool Cancelled() const;
  // Waits until cancelled or `d` has passed; true when cancelled.
  bool WaitFor(std::chrono::milliseconds d) const;
  // Runs `fn` on cancellation (at once when already cancelled).
  void OnCancel(std::function<void()> fn);

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool cancelled_ = false;
  std::vector<std::function<void()>> callbacks_;
};

}  // namespace zentu
