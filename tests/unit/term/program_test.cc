// The loop on a real pseudo-terminal: keys in, screens out, the terminal put back on every way out.
#include "term/program.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "term/renderer.h"

namespace zentu::term {
namespace {

using namespace std::chrono_literals;

// A pseudo-terminal whose output is collected by a reader thread.
class Pty {
 public:
  // Opens an 80 by 24 pseudo-terminal and starts a thread that appends everything written to the
  // slave side to out_ until a read on the master fails.
  Pty() {
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 24;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty");
    reader_ = std::thread([this] {
      char buf[4096];
      // Each chunk is appended under mu_, because Output reads the same string from the test
      // thread.
      for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) {
        std::lock_guard lock(mu_);
        out_.append(buf, size_t(n));
      }
    });
  }
  // The slave is closed first so that the reader's blocking read ends and join can return.
  ~Pty() {
    ::close(slave);
    reader_.join();  // the read fails once the slave side is closed
    ::close(master);
  }
  // Writes to the master, which the program on the slave side reads as typed input.
  void Type(const std::string& s) { ASSERT_EQ(::write(master, s.data(), s.size()), ssize_t(s.size())); }
  // Returns a copy taken under the lock, so callers can search it while the reader keeps
  // appending.
  std::string Output() {
    std::lock_guard lock(mu_);
    return out_;
  }
  // Waits until the output holds `text`.
  bool WaitFor(const std::string& text, std::chrono::milliseconds limit = 3s) {
    // Polls every 5 ms until the text appears or the time limit passes.
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (Output().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Reads the slave's local modes, such as ICANON and ECHO, to see whether the program changed the
  // terminal or put it back.
  tcflag_t LocalFlags() {
    termios t{};
    tcgetattr(slave, &t);
    return t.c_lflag;
  }

  int master = -1, slave = -1;

 private:
  std::thread reader_;
  std::mutex mu_;
  std::string out_;
};

// Records the keys and sizes it receives and counts ticks. It quits on q, changes its screen on x
// and throws on !.
struct TestModel : Model {
  std::vector<std::string> keys;
  std::vector<WindowSizeMsg> sizes;
  std::atomic<int> ticks{0};
  std::string text = "first screen";
  bool tick = true;

  // Schedules a string message 10 ms later. Update schedules the next one on each tick, so ticks
  // go on until the loop ends.
  Cmd next() {
    return Cmd::After(10ms, [](std::chrono::system_clock::time_point) { return Msg(std::string("tick")); });
  }
  // With tick false, Init returns an empty command and no timer starts.
  Cmd Init() override { return tick ? next() : Cmd(); }
  Cmd Update(const Msg& msg) override {
    if (auto k = msg.As<KeyMsg>()) {
      keys.push_back(k->name);
      if (k->name == "q") return Cmd::Quit();
      if (k->name == "x") text = "second screen";
      if (k->name == "!") throw std::runtime_error("boom");
    } else if (auto s = msg.As<WindowSizeMsg>()) {
      sizes.push_back(*s);
    } else if (msg.As<std::string>()) {
      ++ticks;
      return next();
    }
    return {};
  }
  std::string View() const override { return text + "\n"; }
};

// Each test gets its own pty and model. The program reads and writes the slave side with a 1 ms
// frame interval.
class Loop : public ::testing::Test {
 protected:
  Pty pty;
  TestModel model;
  ProgramOptions opts() {
    ProgramOptions o;
    o.inFd = o.outFd = pty.slave;
    o.frameInterval = 1ms;
    return o;
  }
  // Checks that the local flags match those from before the run and canonical mode is back. It
  // also checks that the cursor was shown again and the alternate screen was left.
  void expectRestored(tcflag_t before) {
    EXPECT_EQ(pty.LocalFlags(), before);
    EXPECT_TRUE(pty.LocalFlags() & ICANON);
    EXPECT_TRUE(pty.WaitFor("\x1b[?25h\x1b[?1049l"));
  }
};

// While running, the terminal is in raw mode without echo or signals and on the alternate screen.
// Keys arrive as names, with an escape before q read as alt+q, and the first size is the pty's 80
// by 24.
TEST_F(Loop, DeliversSizeAndKeysUntilQuit) {
  tcflag_t before = pty.LocalFlags();
  auto done = std::async(std::launch::async, [&] { return RunProgram(model, opts()); });
  ASSERT_TRUE(pty.WaitFor("first screen"));
  EXPECT_FALSE(pty.LocalFlags() & (ICANON | ECHO | ISIG));
  EXPECT_NE(pty.Output().find("\x1b[?1049h"), std::string::npos);
  // Waits up to about 300 ms for the first tick.
  for (int i = 0; i < 300 && model.ticks == 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_GT(model.ticks.load(), 0);  // the timer of Init fired
  // The two writes may be read together, yet the keys must still come out as a, up, alt+q, then q.
  pty.Type("a\x1b[A\x1bq");
  pty.Type("q");
  ASSERT_EQ(done.wait_for(3s), std::future_status::ready);
  EXPECT_TRUE(done.get().ok());
  EXPECT_EQ(model.keys, (std::vector<std::string>{"a", "up", "alt+q", "q"}));
  ASSERT_FALSE(model.sizes.empty());
  EXPECT_EQ(model.sizes[0].width, 80);
  EXPECT_EQ(model.sizes[0].height, 24);
  expectRestored(before);
}

TEST_F(Loop, WritesOnlyAChangedScreen) {
  auto done = std::async(std::launch::async, [&] { return RunProgram(model, opts()); });
  ASSERT_TRUE(pty.WaitFor("first screen"));
  // Ticks keep arriving every 10 ms, but the text stays: nothing more is written.
  int ticks = model.ticks;
  std::this_thread::sleep_for(150ms);
  // More than five ticks in 150 ms show the timer is running, so an output size that stays the
  // same means unchanged frames are not written.
  EXPECT_GT(model.ticks.load(), ticks + 5);
  size_t settled = pty.Output().size();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(pty.Output().size(), settled);
  pty.Type("x");
  ASSERT_TRUE(pty.WaitFor("second screen"));
  pty.Type("q");
  ASSERT_TRUE(done.get().ok());
}

// Cancel is called from the test thread; the loop must end with success and with the terminal
// restored.
TEST_F(Loop, StopSignalFromAnotherThreadEndsTheLoop) {
  CancelSignal stop;
  auto o = opts();
  o.stop = &stop;
  tcflag_t before = pty.LocalFlags();
  auto done = std::async(std::launch::async, [&] { return RunProgram(model, o); });
  ASSERT_TRUE(pty.WaitFor("first screen"));
  stop.Cancel();
  ASSERT_EQ(done.wait_for(3s), std::future_status::ready);
  EXPECT_TRUE(done.get().ok());
  expectRestored(before);
}

// Counts calls of the handler installed before the run; a handler without captures can only reach
// a global.
std::atomic<int> previousHandlerCalls{0};

// The program must pass SIGTERM on to the handler it found and report the signal as an error. When
// it ends it must put that handler back, which swapping the old one in shows.
TEST_F(Loop, TerminationSignalEndsWithAnErrorAndKeepsTheOldHandler) {
  struct sigaction act {}, old{};
  act.sa_handler = [](int) { ++previousHandlerCalls; };
  sigaction(SIGTERM, &act, &old);
  tcflag_t before = pty.LocalFlags();
  auto done = std::async(std::launch::async, [&] { return RunProgram(model, opts()); });
  ASSERT_TRUE(pty.WaitFor("first screen"));
  kill(getpid(), SIGTERM);
  ASSERT_EQ(done.wait_for(3s), std::future_status::ready);
  Status st = done.get();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(), "program ended by signal: terminated");
  EXPECT_EQ(previousHandlerCalls.load(), 1);
  struct sigaction now {};
  // Reinstalling old hands back the handler in place, which must be the test's own, not one the
  // program set.
  sigaction(SIGTERM, &old, &now);
  EXPECT_EQ(now.sa_handler, act.sa_handler);  // ours is gone again
  expectRestored(before);
}

// After TIOCSWINSZ sets 120 by 30 and SIGWINCH arrives, the model gets a second size. q then ends
// the loop, so exactly two sizes are recorded.
TEST_F(Loop, WindowChangeSendsTheNewSize) {
  auto done = std::async(std::launch::async, [&] { return RunProgram(model, opts()); });
  ASSERT_TRUE(pty.WaitFor("first screen"));
  winsize ws{};
  ws.ws_col = 120;
  ws.ws_row = 30;
  ioctl(pty.master, TIOCSWINSZ, &ws);
  raise(SIGWINCH);  // the pty is not this process's controlling terminal, so send it ourselves
  pty.Type("q");
  ASSERT_TRUE(done.get().ok());
  ASSERT_EQ(model.sizes.size(), 2u);
  EXPECT_EQ(model.sizes[1].width, 120);
  EXPECT_EQ(model.sizes[1].height, 30);
}

// An exception from Update reaches the caller through the future, and the terminal is still
// restored.
TEST_F(Loop, ExceptionFromTheModelRestoresTheTerminal) {
  tcflag_t before = pty.LocalFlags();
  auto done = std::async(std::launch::async, [&] { return RunProgram(model, opts()); });
  ASSERT_TRUE(pty.WaitFor("first screen"));
  pty.Type("!");
  ASSERT_EQ(done.wait_for(3s), std::future_status::ready);
  EXPECT_THROW(done.get(), std::runtime_error);
  expectRestored(before);
}

// A pipe is not a terminal, so RunProgram returns an error status.
TEST_F(Loop, FailsWithoutATerminal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ProgramOptions o;
  o.inFd = fds[0];
  o.outFd = fds[1];
  Status st = RunProgram(model, o);
  EXPECT_FALSE(st.ok());
  close(fds[0]);
  close(fds[1]);
}

// The frame writer, on a pipe: changed lines only, whole screens after a resize, cut to the window.
TEST(Renderer, WritesChangedLinesOnly) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Sets the read end non-blocking and reads until it is empty, so each call returns only what the
  // last Draw wrote.
  auto drain = [&] {
    std::string s;
    char buf[4096];
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) s.append(buf, size_t(n));
    return s;
  };
  Renderer r(fds[1]);
  // In a 5 by 3 window each line is cut to 5 cells and only the first 3 lines are drawn.
  r.Resize({5, 3});
  ASSERT_TRUE(r.Draw("abcdefgh\nsecond\nthird\nfourth\n").ok());
  // The first frame clears the screen, then writes each line at its row, followed by a reset and
  // an erase to the end of the line.
  EXPECT_EQ(drain(), "\x1b[2J\x1b[1;1Habcde\x1b[0m\x1b[K\x1b[2;1Hsecon\x1b[0m\x1b[K\x1b[3;1Hthird\x1b[0m\x1b[K");
  ASSERT_TRUE(r.Draw("abcdefgh\nsecond\nthird\nfourth\n").ok());
  // An identical frame writes nothing.
  EXPECT_EQ(drain(), "");
  ASSERT_TRUE(r.Draw("abcdefgh\nSECOND\n").ok());
  EXPECT_EQ(drain(), "\x1b[2;1HSECON\x1b[0m\x1b[K\x1b[3;1H\x1b[J");
  // Resize, even to the same size, makes the next frame start with a full clear.
  r.Resize({5, 3});
  ASSERT_TRUE(r.Draw("abcdefgh\nSECOND\n").ok());
  EXPECT_EQ(drain().rfind("\x1b[2J", 0), 0u);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace zentu::term
