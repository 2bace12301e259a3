// The model-update-view loop of full-screen programs. A model receives messages (keys, window
// sizes, its own timer messages) in Update, answers with a command (nothing, quit, a one-shot
// timer), and describes the whole screen as text in View; the loop owns the terminal and writes
// the screen whenever that text changes. The dashboard runs on it, on the main thread.
#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <string>

#include "base/cancel.h"
#include "base/result.h"

namespace zentu::term {

// A key press, by name (see keys.h): "q", "ctrl+c", "alt+q", "up", "enter", "esc", ...
struct KeyMsg {
  std::string name;
};

// The terminal's size, sent first and after every change.
struct WindowSizeMsg {
  int width = 0;
  int height = 0;
};

// Any message: the two above or a model's own type.
class Msg {
 public:
  template <class T>
  Msg(T value) : value_(std::move(value)) {}
  // The message as a T, or nullptr when it is another type.
  template <class T>
  const T* As() const {
    return std::any_cast<T>(&value_);
  }

 private:
  std::any value_;
};

// What the model asks of the loop after a message.
class Cmd {
 public:
  using MakeMsg = std::function<Msg(std::chrono::system_clock::time_point firedAt)>;

  // Nothing to do.
  Cmd() = default;
  // End the loop; RunProgram then returns without an error.
  static Cmd Quit();
  // Deliver make(time it fired) once, after `delay`.
  static Cmd After(std::chrono::milliseconds delay, MakeMsg make);

  bool quit() const { return quit_; }
  const MakeMsg& timer() const { return make_; }
  std::chrono::milliseconds delay() const { return delay_; }

 private:
  bool quit_ = false;
  std::chrono::milliseconds delay_{0};
  MakeMsg make_;
};

class Model {
 public:
  virtual ~Model() = default;
  virtual Cmd Init() = 0;
  virtual Cmd Update(const Msg& msg) = 0;
  virtual std::string View() const = 0;
};

struct ProgramOptions {
  int inFd = 0;
  int outFd = 1;
  // Draw in the alternate screen, so that the shell's screen comes back unchanged at the end.
  bool altScreen = true;
  // The loop ends, without an error, once this is raised (by anyone).
  CancelSignal* stop = nullptr;
  // View is asked at most once per interval; only a changed text is written.
  std::chrono::milliseconds frameInterval{100};
};

// Runs the loop until the model quits, `stop` is raised, SIGINT, SIGTERM or SIGHUP arrives, the
// input ends or the terminal fails. The terminal is put back on every way out, exceptions from
// the model included (they propagate). Errors: the terminal could not be set up or written, the
// input ended, or a signal ended the program ("program ended by signal: terminated").
Status RunProgram(Model& model, const ProgramOptions& options);

}  // namespace zentu::term
