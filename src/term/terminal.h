// The terminal of a full-screen program: raw keyboard input, the alternate screen and a hidden
// cursor, all put back as they were when the program ends, however it ends. Used by the loop
// of the runtime (program.h).
#pragma once

#include <memory>
#include <optional>

#include "base/result.h"

namespace zentu::term {

struct Size {
  int width = 0;
  int height = 0;
};

// The size of the terminal behind `fd`, or nullopt when it is not a terminal or reports 0x0.
std::optional<Size> TerminalSize(int fd);

class RawTerminal {
 public:
  // Switches `inFd` to raw input (no echo, no line editing, no signals from keys, no output
  // processing), then on `outFd` enters the alternate screen when asked, clears it and hides
  // the cursor. Fails when `inFd` is not a terminal.
  static Result<std::unique_ptr<RawTerminal>> Open(int inFd, int outFd, bool altScreen);

  // Puts everything back. Safe to call more than once; the destructor calls it, and so does
  // the process's exit if the terminal is still raw then.
  void Restore();
  ~RawTerminal();

  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

 private:
  struct Saved;
  explicit RawTerminal(std::unique_ptr<Saved> saved);
  std::unique_ptr<Saved> saved_;
};

}  // namespace zentu::term
