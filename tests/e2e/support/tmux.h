// A private tmux server for end-to-end tests of the dashboard: runs a command in a window of
// a given size, reads the screen, presses keys, and checks that the terminal was put back.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "process.h"

namespace zentu::testing {

// One tmux server of our own (its own socket in a temporary directory, no configuration)
// with one window "dash".
class Tmux {
 public:
  Tmux();
  ~Tmux();
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  bool available() const { return !tmux_.empty(); }

  // Starts `command` (a shell command line) in a window of width x height.
  void Start(const std::string& command, int width, int height);
  ProcessResult Run(std::vector<std::string> args);
  std::string Screen();
  // A tmux format such as "#{alternate_on}" for the window.
  std::string Format(const std::string& f);
  void Keys(const std::string& key);
  void Resize(int width, int height);
  std::string file(const std::string& name) const { return dir_.file(name); }

  // Polls the screen until `ok` holds for it, or false at the deadline; *last gets the last screen.
  bool WaitScreen(const std::function<bool(const std::string&)>& ok,
                  std::chrono::milliseconds limit = std::chrono::seconds(5), std::string* last = nullptr);

 private:
  std::string tmux_;
  TempDir dir_;
  std::string socket_;
  bool started_ = false;
};

std::vector<std::string> Lines(const std::string& s);
bool Contains(const std::string& s, const std::string& part);
// A screen condition: the text is on it.
std::function<bool(const std::string&)> Shows(const std::string& part);
// The top border of the dashboard's box for a box width W.
std::string TopBorder(int W);
// Quotes a word for sh.
std::string ShellQuote(const std::string& word);

// After the program in the window has ended (the screen shows `stty -a` output): the primary
// screen is back, the cursor is shown and no raw mode is left.
void ExpectTerminalRestored(Tmux& tmux, const std::string& screen);

}  // namespace zentu::testing
