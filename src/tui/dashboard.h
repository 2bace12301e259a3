// The full-screen dashboard of a run in the "tui" display mode: header with status, remote,
// ping and uptime, the open tunnels, traffic, the 20 most recent requests and a detail view of
// one of them. The run orchestration calls Run on the main thread when stdout is a terminal.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/cancel.h"
#include "base/result.h"
#include "client/core/hub.h"
#include "term/program.h"
#include "term/style.h"

namespace zentu::tui {

struct RunOptions {
  // --no-color: no colours on the dashboard either (bold and reverse video stay). NO_COLOR in
  // the environment does the same.
  bool noColor = false;
  // Close the dashboard as soon as `cancel` is raised by someone else too (a signal caught by
  // the run, a fatal engine error). When false, only the user's quit or a signal that reaches
  // the dashboard closes it, and after a fatal engine error it stays with the last state.
  bool closeOnCancel = true;
  // The terminal. Keys are read from /dev/tty when inFd is not a terminal.
  int inFd = 0;
  int outFd = 1;
};

// Shows the dashboard of `hub` until the user quits ("q", "ctrl+c"), SIGINT, SIGTERM or SIGHUP
// arrives, or (with closeOnCancel) `cancel` is raised. Raises `cancel` on every way out,
// exceptions included, and returns the terminal's error (none on a quit or a cancellation;
// "program ended by signal: …" after a signal). The terminal is always put back.
Status Run(client::Hub& hub, const std::string& version, CancelSignal& cancel, const RunOptions& options = {});

// The timer message of the dashboard: when it fired.
struct tickMsg {
  std::chrono::system_clock::time_point at;
};

inline constexpr std::chrono::milliseconds kTickInterval{100};

// The dashboard's fixed styles for one colour profile.
struct Styles {
  explicit Styles(term::ColorProfile profile);
  term::ColorProfile profile;
  term::Style dim, green, blue, yellow, red, bold, reverse;
  // A panel of width w: content and padding, border not counted.
  term::Style box(int w) const;
};

// The dashboard's state and its Init, Update and View. Update and View run on the loop's thread
// only; the hub is read through snapshots and changed only by Clear.
class model : public term::Model {
 public:
  // Starts with a first snapshot of `hub` in place.
  model(client::Hub& hub, std::function<void()> cancel, std::string version, term::ColorProfile profile);

  term::Cmd Init() override;
  term::Cmd Update(const term::Msg& msg) override;
  std::string View() const override;

  // "● online" in green, "◌ connecting" or "◐ reconnecting" in yellow, else "○ stopped" in red.
  std::string statusStyled(const std::string& status) const;
  // "TCP" (blue) or "ERR" (red) for TCP; else the status, coloured by its class.
  std::string codeStyled(const client::Request& r) const;
  // The lines of the detail panel for one request, headers sorted by name.
  std::string detailView(const client::Request& r) const;

  client::Hub& hub;
  std::function<void()> cancel;
  std::string version;
  int width = 100;
  client::Snapshot snap;
  bool paused = false;
  int sel = 0;
  bool detail = false;
  // The clock of the uptime figure; tests set it.
  std::function<client::Clock::time_point()> now = [] { return client::Clock::now(); };

 private:
  std::string topPanel(int w) const;
  std::string requestTable(int w, int p) const;
  std::string footer(int w) const;

  Styles st_;
};

}  // namespace zentu::tui
