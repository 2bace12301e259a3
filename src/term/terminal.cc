/*
 * Puts a terminal into raw mode and takes it back out. Open saves the original termios in a Saved
 * record and applies raw settings. It then registers a process-exit hook once, records the new
 * RawTerminal as the active one under a mutex, and writes the screen set-up sequences. Restore
 * writes reset sequences and reapplies the saved termios, at most once per terminal. The
 * destructor unregisters the terminal before restoring it, and the exit hook restores whichever
 * terminal is still registered.
 */
#include "term/terminal.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "base/os_error.h"

namespace zentu::term {

struct RawTerminal::Saved {
  int inFd;
  int outFd;
  bool altScreen;
  termios original;
  // Set by the first Restore, so the destructor and the exit hook never restore the same terminal
  // twice.
  bool restored = false;
};

namespace {

// The open raw terminal, if any: put back at process exit (a die() on another thread while
// the dashboard is open would otherwise leave the shell unusable).
std::mutex gActiveMu;
// Only the most recently opened terminal; read and written under gActiveMu.
RawTerminal* gActive = nullptr;

void restoreActiveAtExit() {
  std::lock_guard lock(gActiveMu);
  if (gActive) gActive->Restore();
}

void writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    // Interrupted writes are retried, and partial writes continue from where they stopped.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the terminal is gone: nothing more to put back on screen
    s.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::optional<Size> TerminalSize(int fd) {
  winsize ws{};
  // A zero width or height is treated the same as a failed query.
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return std::nullopt;
  return Size{ws.ws_col, ws.ws_row};
}

Result<std::unique_ptr<RawTerminal>> RawTerminal::Open(int inFd, int outFd, bool altScreen) {
  termios original{};
  if (::tcgetattr(inFd, &original) != 0) return Error("terminal: " + ErrnoText(errno));
  termios raw = original;
  raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~OPOST;
  raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  // read() waits for at least one byte and uses no inter-byte timer.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // On failure nothing has been registered yet, so there is nothing to put back.
  if (::tcsetattr(inFd, TCSANOW, &raw) != 0) return Error("terminal: " + ErrnoText(errno));

  static std::once_flag atExit;
  // call_once registers the exit hook a single time, however many terminals are opened.
  std::call_once(atExit, [] { std::atexit(restoreActiveAtExit); });

  auto saved = std::make_unique<Saved>(Saved{inFd, outFd, altScreen, original});
  std::unique_ptr<RawTerminal> t(new RawTerminal(std::move(saved)));
  {
    std::lock_guard lock(gActiveMu);
    gActive = t.get();
  }
  writeAll(outFd, std::string(altScreen ? "\x1b[?1049h" : "") + "\x1b[2J\x1b[H\x1b[?25l");
  return t;
}

RawTerminal::RawTerminal(std::unique_ptr<Saved> saved) : saved_(std::move(saved)) {}

void RawTerminal::Restore() {
  if (saved_->restored) return;
  saved_->restored = true;
  // Without the alternate screen a CRLF is written before the saved settings return; output
  // processing is still off at that point, so a bare "\n" would not return the carriage.
  writeAll(saved_->outFd, std::string("\x1b[0m\x1b[?25h") + (saved_->altScreen ? "\x1b[?1049l" : "\r\n"));
  ::tcsetattr(saved_->inFd, TCSANOW, &saved_->original);
}

RawTerminal::~RawTerminal() {
  {
    std::lock_guard lock(gActiveMu);
    // Only clears the registration when it still points here, so destroying an older terminal
    // leaves a newer one registered.
    if (gActive == this) gActive = nullptr;
  }
  Restore();
}

}  // namespace zentu::term
