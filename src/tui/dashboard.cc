/*
 * Sets up the dashboard's styles and model, reacts to its messages and runs it. The model takes a
 * hub snapshot when it is built and again on each tick unless paused. Init starts the timer chain,
 * and each tick returns the next tick, so the chain lives on for as long as Update keeps returning
 * it. Keys change the selection, pause, detail view or clear the hub; quitting raises cancel
 * before asking the program to quit. Run builds the program options, reads keys from /dev/tty when
 * input is not a terminal, and uses two scope guards to close the tty and raise cancel on every
 * way out.
 */
#include "tui/dashboard.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/platform.h"

namespace zentu::tui {

Styles::Styles(term::ColorProfile p)
    : profile(p),
      dim(term::Style(p).Foreground(245)),
      green(term::Style(p).Foreground(42)),
      blue(term::Style(p).Foreground(75)),
      yellow(term::Style(p).Foreground(221)),
      red(term::Style(p).Foreground(203)),
      bold(term::Style(p).Bold()),
      reverse(term::Style(p).Reverse()) {}

// Border colour 240 and one blank column on each side, so the text gets w - 2 cells inside the
// border.
term::Style Styles::box(int w) const { return term::Style(profile).RoundedBorder(240).Padding(0, 1).Width(w); }

model::model(client::Hub& h, std::function<void()> c, std::string v, term::ColorProfile profile)
    : hub(h), cancel(std::move(c)), version(std::move(v)), snap(h.TakeSnapshot()), st_(profile) {}

namespace {

term::Cmd nextTick() {
  // The scheduled callback turns the firing time into a tickMsg, which Update receives.
  return term::Cmd::After(kTickInterval, [](std::chrono::system_clock::time_point at) { return term::Msg(tickMsg{at}); });
}

}  // namespace

term::Cmd model::Init() { return nextTick(); }

term::Cmd model::Update(const term::Msg& msg) {
  if (msg.As<tickMsg>()) {
    // Ticks go on while paused, so unpausing picks up again without a new Init.
    if (!paused) snap = hub.TakeSnapshot();
    return nextTick();
  }
  if (auto size = msg.As<term::WindowSizeMsg>()) {
    // Only the width is kept; the view does not use the height.
    width = size->width;
    return {};
  }
  auto key = msg.As<term::KeyMsg>();
  if (!key) return {};
  const std::string& k = key->name;
  if (k == "q" || k == "ctrl+c") {
    cancel();
    return term::Cmd::Quit();
  }
  if (k == "p") {
    paused = !paused;
    // Unpausing refreshes at once instead of waiting up to one tick.
    if (!paused) snap = hub.TakeSnapshot();
  } else if (k == "c") {
    hub.Clear();
    snap = hub.TakeSnapshot();
    // The selection is reset because the list of recent requests was just emptied.
    sel = 0;
  } else if (k == "up" || k == "k") {
    if (sel > 0) --sel;
  } else if (k == "down" || k == "j") {
    // With an empty list the bound is -1, so the selection does not move.
    if (sel < static_cast<int>(snap.Recent.size()) - 1) ++sel;
  } else if (k == "enter") {
    // Enter toggles the flag; View shows the detail panel only while sel points into the list.
    detail = !detail;
  } else if (k == "esc") {
    detail = false;
  }
  return {};
}

Status Run(client::Hub& hub, const std::string& version, CancelSignal& cancel, const RunOptions& options) {
  // Raised on every way out, a thrown exception included: the run must stop with the display.
  struct CancelOnExit {
    CancelSignal& c;
    ~CancelOnExit() { c.Cancel(); }
  } cancelOnExit{cancel};

  // Nothing here depends on the terminal's background: the palette is the same on light and dark.
  model m(hub, [&cancel] { cancel.Cancel(); }, version, term::DetectColorProfile(options.noColor));

  term::ProgramOptions po;
  po.inFd = options.inFd;
  po.outFd = options.outFd;
  po.altScreen = true;
  // A null stop means the program does not watch cancel, so only keys and signals end it.
  po.stop = options.closeOnCancel ? &cancel : nullptr;
  po.frameInterval = kTickInterval;
  int tty = -1;
  if (!IsTerminal(po.inFd)) {
    tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    // If /dev/tty cannot be opened, inFd stays as given.
    if (tty >= 0) po.inFd = tty;
  }
  struct CloseOnExit {
    int fd;
    ~CloseOnExit() {
      if (fd >= 0) ::close(fd);
    }
  } closeTty{tty};
  return term::RunProgram(m, po);
}

}  // namespace zentu::tui
