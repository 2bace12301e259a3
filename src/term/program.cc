/*
 * Runs a model's message loop on a raw terminal. RunProgram installs the signal watch, makes a
 * wake pipe tied to the stop signal, opens the raw terminal and hands them to a Loop. Run polls
 * the input, the signal pipe and the wake pipe in one call, and feeds each key, resize and fired
 * timer to the model's Update. apply turns each returned Cmd into a quit or a pending Timer and
 * marks the screen dirty. Frames are drawn at most once per frameInterval, and the poll timeout
 * wakes the loop for the next timer or frame.
 */
#include "term/program.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "base/format.h"
#include "base/os_error.h"
#include "term/keys.h"
#include "term/renderer.h"
#include "term/signals.h"
#include "term/terminal.h"

namespace zentu::term {

Cmd Cmd::Quit() {
  Cmd c;
  c.quit_ = true;
  return c;
}

Cmd Cmd::After(std::chrono::milliseconds delay, MakeMsg make) {
  Cmd c;
  c.delay_ = delay;
  c.make_ = std::move(make);
  return c;
}

namespace {

using Steady = std::chrono::steady_clock;

// Wakes the loop from another thread (a raised stop signal). It outlives the loop when the
// signal keeps its callback, so writes after the loop has ended go nowhere.
class Waker {
 public:
  Waker() {
    int fds[2];
    // If pipe2 fails, both descriptors stay -1, ok() is false, and RunProgram stops before any
    // polling.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) readFd_ = fds[0], writeFd_ = fds[1];
  }
  ~Waker() { Close(); }
  bool ok() const { return readFd_ >= 0; }
  int fd() const { return readFd_; }
  void Wake() {
    // The lock pairs with Close, so a wake raised from another thread never writes to a descriptor
    // that Close has just closed. On a full non-blocking pipe the write simply fails, and the pipe
    // already holds a wake-up.
    std::lock_guard lock(mu_);
    if (writeFd_ >= 0) (void)!::write(writeFd_, "x", 1);
  }
  void Drain() {
    char buf[64];
    // Reads until the non-blocking pipe is empty, so one poll wake-up clears every pending byte.
    while (::read(readFd_, buf, sizeof buf) > 0) {
    }
  }
  void Close() {
    std::lock_guard lock(mu_);
    if (writeFd_ >= 0) ::close(writeFd_), ::close(readFd_);
    writeFd_ = readFd_ = -1;
  }

 private:
  std::mutex mu_;
  int readFd_ = -1;
  int writeFd_ = -1;
};

struct Timer {
  Steady::time_point due;
  Cmd::MakeMsg make;
};

class Loop {
 public:
  Loop(Model& model, const ProgramOptions& opt, SignalWatch& signals, Waker& waker)
      : model_(model), opt_(opt), signals_(signals), waker_(waker), renderer_(opt.outFd) {}

  Status Run() {
    Size size = TerminalSize(opt_.outFd).value_or(Size{});
    renderer_.Resize(size);
    // The size message goes before Init, and only when the size is known (width above 0). A Quit
    // from either ends the run without an error before anything is drawn.
    if (size.width > 0 && apply(model_.Update(WindowSizeMsg{size.width, size.height}))) return {};
    if (apply(model_.Init())) return {};
    for (;;) {
      if (opt_.stop && opt_.stop->Cancelled()) return {};
      auto now = Steady::now();
      // With frameInterval 100ms and a frame drawn at t=0, an update at t=30 is drawn at t=100,
      // when timeout() wakes the poll.
      if (dirty_ && now - lastFrame_ >= opt_.frameInterval) {
        dirty_ = false;
        lastFrame_ = now;
        if (Status st = renderer_.Draw(model_.View()); !st) return st;
      }
      pollfd fds[3] = {{opt_.inFd, POLLIN, 0}, {signals_.fd(), POLLIN, 0}, {waker_.fd(), POLLIN, 0}};
      int n = ::poll(fds, 3, timeout(now));
      // On EINTR, n is negative, so every branch below that tests n > 0 is skipped and only the
      // timers are checked.
      if (n < 0 && errno != EINTR) return Error("terminal: poll: " + ErrnoText(errno));
      if (n > 0 && (fds[1].revents & POLLIN)) {
        for (int sig : signals_.Drain()) {
          if (EndsProgram(sig)) return Error(Sprintf("program ended by signal: %s", SignalName(sig)));
          if (auto s = TerminalSize(opt_.outFd)) {
            renderer_.Resize(*s);
            dirty_ = true;
            if (apply(model_.Update(WindowSizeMsg{s->width, s->height}))) return {};
          }
        }
      }
      if (n > 0 && (fds[2].revents & POLLIN)) waker_.Drain();
      if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
        char buf[4096];
        ssize_t got = ::read(opt_.inFd, buf, sizeof buf);
        if (got == 0) return Error("terminal: input closed");
        if (got < 0 && errno != EINTR && errno != EAGAIN) return Error("terminal: read: " + ErrnoText(errno));
        // A read that failed with EAGAIN or EINTR decodes an empty view, so it gives no keys.
        for (const std::string& key : DecodeKeys(std::string_view(buf, got > 0 ? size_t(got) : 0)))
          if (apply(model_.Update(KeyMsg{key}))) return {};
      }
      if (fireTimers()) return {};
    }
  }

 private:
  // Follows a command; true when it ends the loop.
  bool apply(Cmd cmd) {
    dirty_ = true;
    if (cmd.quit()) return true;
    if (cmd.timer()) timers_.push_back({Steady::now() + cmd.delay(), cmd.timer()});
    return false;
  }

  bool fireTimers() {
    auto now = Steady::now();
    // Timers set by the messages delivered here wait for the next round.
    std::vector<Timer> due;
    // Timers not yet due stay in front, in their order. Due ones are moved out before delivery, so
    // timers that apply adds during delivery wait for a later round. Sorting by due time delivers
    // them in firing order, and ties keep insertion order.
    auto mid = std::stable_partition(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.due > now; });
    std::move(mid, timers_.end(), std::back_inserter(due));
    timers_.erase(mid, timers_.end());
    std::stable_sort(due.begin(), due.end(), [](const Timer& a, const Timer& b) { return a.due < b.due; });
    for (Timer& t : due)
      if (apply(model_.Update(t.make(std::chrono::system_clock::now())))) return true;
    return false;
  }

  // Milliseconds until the next timer or the next allowed frame; -1 when nothing is due.
  int timeout(Steady::time_point now) const {
    std::optional<Steady::time_point> next;
    for (const Timer& t : timers_)
      if (!next || t.due < *next) next = t.due;
    if (dirty_) {
      auto frame = lastFrame_ + opt_.frameInterval;
      if (!next || frame < *next) next = frame;
    }
    if (!next) return -1;
    // Rounding up turns a 0.4ms wait into 1ms rather than 0, so the loop does not spin. Overdue
    // points give 0, and the wait is capped at one minute.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
  }

  Model& model_;
  const ProgramOptions& opt_;
  SignalWatch& signals_;
  Waker& waker_;
  Renderer renderer_;
  std::vector<Timer> timers_;
  bool dirty_ = true;
  Steady::time_point lastFrame_{};
};

}  // namespace

Status RunProgram(Model& model, const ProgramOptions& options) {
  auto signals = SignalWatch::Install();
  if (!signals) return signals.error();
  auto waker = std::make_shared<Waker>();
  if (!waker->ok()) return Error("terminal: pipe: " + ErrnoText(errno));
  // The callback holds the Waker by shared_ptr, so it can outlive this call. CloseOnExit closes it
  // on every return, and later wakes then write nothing.
  if (options.stop) options.stop->OnCancel([waker] { waker->Wake(); });
  struct CloseOnExit {
    Waker& w;
    ~CloseOnExit() { w.Close(); }
  } closeWaker{*waker};
  auto terminal = RawTerminal::Open(options.inFd, options.outFd, options.altScreen);
  if (!terminal) return terminal.error();
  Loop loop(model, options, **signals, *waker);
  // The terminal is restored after Run returns, whatever status it returned.
  Status result = loop.Run();
  (*terminal)->Restore();
  return result;
}

}  // namespace zentu::term
